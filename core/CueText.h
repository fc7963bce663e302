#pragma once
// Cue numbers. A cue spec is 32 bits: the cue-list number in bits 20 and up
// (0 for none, at most 1000 when typed) and the cue in hundredths in bits 0
// to 19 (1 ... 999999, so cue 12.5 is 1250); 0 means no cue. Written as
// "list-cue.ff" ("3-12.5"). The raw 16.16 form of the cue-list editor keeps
// the whole number in the high and the typed fraction digits in the low 16
// bits.
#include <cstdint>
#include <string>
#include <string_view>

class VString;
class VStr255;

namespace zelo {

inline constexpr uint32_t kCueNumberMask = 0xFFFFF;
inline constexpr int kCueListShift = 20;
inline constexpr uint32_t kMaxCueList = 1000;
inline constexpr uint32_t kMaxCueHundredths = 999999;

// shortFractions drops a zero fraction and a trailing zero digit;
// hideList leaves out the "list-" part.
std::string CueSpecToString(uint32_t spec, bool shortFractions, bool hideList);
// Short fractions, list shown: 0 -> "", 1 -> "0.01", 3 << 20 | 100 -> "3-1".
std::string StringFromCueSpec(uint32_t spec);
// "5" -> 500, "2-12.5" -> 2 << 20 | 1250, ".75" -> 75; 0 for text that is not
// a valid cue ("12.345", "1001-1", "10000").
uint32_t CueSpecFromText(std::string_view text);

// The console library's string forms of the same.
VStr255 CueSpecToVString(uint32_t spec, bool shortFractions, bool hideList);
uint32_t CueSpecFromString(const VString& text);

// "4.5" with three digits -> 4 << 16 | 500; a whole part or fraction above
// 65535 gives 0.
uint32_t ToCueSpecRaw16x16(std::string_view text, int digits);
std::string StringFromCueSpecRaw16x16(uint16_t whole, uint16_t fraction, int digits);

}  // namespace zelo
