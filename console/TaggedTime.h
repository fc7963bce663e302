#pragma once
// Tagged times: every time in console data (delay, fade, move time) is one
// 16-bit code whose two top bits choose the form.
//
//   0x0000-0x3FFF  none: no time, reads as 0
//   0x4000-0x7FFF  hundredths of a second, 0..16383 (0x4000 itself: a jump)
//   0x8000-0x9FFF  whole seconds, 0..8191
//   0xA000-0xBFFF  a flagged number 0..8191 (as a move time: n hundredths on an eased curve)
//   0xC000-0xFFFF  special: 14 bits whose meaning the user decides (as a move time: a speed)
#include <cstdint>

using TaggedTime = uint16_t;

constexpr TaggedTime kTaggedNoTime = 0x4000;
constexpr TaggedTime kTaggedHundredths = 0x4000;
constexpr TaggedTime kTaggedSeconds = 0x8000;
constexpr TaggedTime kTaggedFlagged = 0xA000;
constexpr TaggedTime kTaggedSpecial = 0xC000;
constexpr TaggedTime kTaggedLongest = 0x9FFF;  // 8191 s
constexpr int32_t kTaggedLongestHundredths = 819100;
constexpr uint16_t kTaggedMaxSeconds = 8191;
constexpr uint16_t kTaggedMaxHundredths = 16383;
// Playback rate at normal speed.
constexpr uint16_t kNormalRate = 1024;

// Hundredths to a code: 0 or less is 0x4000; above 819100 is 0x9FFF; up to
// 8191 with allowCount the flagged form; up to 16383 and not whole seconds
// the hundredths form; otherwise whole seconds (remainder dropped).
TaggedTime EncodeTaggedTime(int32_t hundredths, bool allowCount);
// Hundredths of a code (the flagged form gives its number and sets *isCount);
// the none and special forms give 0. *isCount is cleared first.
int32_t DecodeTaggedTime(TaggedTime code, bool* isCount = nullptr);

// The descriptor stream's variants: unsigned, so 0 is 0x8000 (0xA000 with
// allowCount) and anything above 819100 is 0x9FFF.
TaggedTime EncodeDescriptorTime(uint32_t hundredths, bool allowCount);
// Any code with bits 15 and 13 set gives 0 and sets *isCount.
int32_t DecodeDescriptorTime(TaggedTime code, bool* isCount = nullptr);

// The canonical code for comparing cue records: no-time codes become 0,
// whole-second hundredths become seconds, flagged codes 0xA000, special codes stay.
TaggedTime NormalizeTaggedTime(TaggedTime code);

inline bool IsSpecialTaggedCode(TaggedTime code) {
  return code >= 0xC000;
}
inline bool IsTimedTaggedCode(TaggedTime code) {
  return code >= 0x4000 && code <= 0xBFFF;
}

// Scales one code by a playback rate (1024 = normal speed; a smaller rate is
// slower, so times grow and speeds shrink). 0x4000 and a rate of 0 leave the
// code alone. Speeds: v * rate / 1024, at most 0x3FFF. Hundredths: value *
// 1024 / rate, turning into seconds (at most 0x9FFF) above 16383. Seconds and
// flagged codes keep their form, capped at 8191. No-time codes keep their
// form, capped at 0x3FFF.
TaggedTime ScaleTaggedTimeByRate(TaggedTime code, uint16_t rate);
