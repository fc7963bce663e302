/*
 * Packs cue numbers into 32-bit values and writes them back as text, in two separate layouts. For
 * the list-and-hundredths layout, CueSpecFromText splits the text into tokens and range-checks the
 * sum, and CueSpecToString takes the packed value apart again; the VString functions only wrap
 * these two. The raw 16.16 pair keeps the typed fraction as a plain integer, so the digit count
 * passed in decides how that integer is read. No state is kept, and 0 doubles as the answer for
 * text that cannot be packed.
 */
#include "core/CueText.h"

#include <cstdio>
#include <vector>

#include "core/TextUtil.h"
#include "core/VString.h"

namespace zelo {

namespace {
constexpr uint32_t kMax16 = 0xFFFF;
constexpr uint64_t kTokenValueCap = 10'000'000;  // above any valid list or cue

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// A digit token's value, capped so a long run never wraps; 0 for anything else.
uint64_t tokenValue(std::string_view t) {
  uint64_t v = 0;
  for (char c : t) {
    if (!isDigit(c)) return 0;
    v = v * 10 + static_cast<uint64_t>(c - '0');
    // The cap survives the caller's factor of 100: 10,000,000 becomes 1,000,000,000, which fits 64
    // bits and then fails the range check.
    if (v > kTokenValueCap) return kTokenValueCap;
  }
  return v;
}
}  // namespace

std::string CueSpecToString(uint32_t v, bool s, bool h) {
  if (v == 0) return "";
  std::string out;
  // Above the 20-bit mask there is a list number: 3 << 20 | 1250 gives "3-", then 1250 / 100 = 12
  // and 1250 % 100 = 50, so "3-12.5" with short fractions.
  if (v > kCueNumberMask && !h) out += std::to_string(v >> kCueListShift) + "-";
  const uint32_t cue = v & kCueNumberMask;
  out += std::to_string(cue / 100);
  const uint32_t f = cue % 100;
  if (!s || f != 0) {
    out += '.';
    out += static_cast<char>('0' + f / 10);
    if (!(s && f % 10 == 0)) out += static_cast<char>('0' + f % 10);
  }
  return out;
}

std::string StringFromCueSpec(uint32_t spec) {
  return CueSpecToString(spec, true, false);
}

uint32_t CueSpecFromText(std::string_view text) {
  // Digits do not continue a word here: "12a" is two tokens.
  std::vector<std::string_view> tokens;
  const auto parts = VString::Tokenize(text, false);
  for (const auto& t : parts) tokens.push_back(t.View());
  size_t pos = 0;
  uint64_t list = 0;
  if (tokens.size() >= 3 && tokens[1] == "-") {
    list = tokenValue(tokens[0]);
    pos = 2;
  }
  uint64_t cue = 0;
  // Text such as ".75" starts with the point, so the whole part stays 0.
  if (pos < tokens.size() && tokens[pos] != ".") {
    cue = tokenValue(tokens[pos]) * 100;
    ++pos;
  }
  if (pos + 1 < tokens.size() && tokens[pos] == ".") {
    const std::string_view f = tokens[pos + 1];
    // One digit means tenths and two mean hundredths: "12.5" is 1200 + 50, "12.05" is 1200 + 5.
    if (f.size() == 1)
      cue += 10 * tokenValue(f);
    else if (f.size() == 2)
      cue += tokenValue(f);
    else
      return 0;
  }
  if (list > kMaxCueList || cue < 1 || cue > kMaxCueHundredths) return 0;
  return static_cast<uint32_t>(list << kCueListShift | cue);
}

uint32_t ToCueSpecRaw16x16(std::string_view text, int digits) {
  uint64_t whole = 0, fraction = 0;
  int fractionDigits = 0;
  bool inFraction = false;
  for (unsigned char c : text) {
    if (c == '.' || c == ',') {
      if (inFraction) break;
      inFraction = true;
      continue;
    }
    if (!isDigit(static_cast<char>(c))) break;
    uint64_t& n = inFraction ? fraction : whole;
    n = n * 10 + (c - '0');
    if (n > kMax16) return 0;  // would wrap into another cue
    if (inFraction) ++fractionDigits;
  }
  // Pads to thousandths, so that "4.5" and "4.500" both store 500.
  if (digits >= 3 && fractionDigits <= 3)
    for (int i = fractionDigits; i < 3; ++i) fraction *= 10;
  if (fraction > kMax16) return 0;
  return static_cast<uint32_t>(whole << 16 | fraction);
}

std::string StringFromCueSpecRaw16x16(uint16_t w, uint16_t f, int d) {
  char buf[32];
  if (f == 0) {
    std::snprintf(buf, sizeof buf, "%d", w);
    return buf;
  }
  // The width restores leading zeroes that the integer lost: 4 and 50 with three digits print as
  // "4.050".
  switch (d) {
    case 2:
      std::snprintf(buf, sizeof buf, "%d.%02d", w, f);
      break;
    case 3:
      std::snprintf(buf, sizeof buf, "%d.%03d", w, f);
      break;
    case 4:
      std::snprintf(buf, sizeof buf, "%d.%04d", w, f);
      break;
    default:
      std::snprintf(buf, sizeof buf, "%d.%d", w, f);
      // With one digit the trailing zeroes stay: 4 and 50 give "4.50".
      if (d == 1) return buf;
  }
  return StringByRemovingTrailingZeroes(buf);
}

}  // namespace zelo

namespace zelo {

VStr255 CueSpecToVString(uint32_t spec, bool shortFractions, bool hideList) {
  const std::string text = CueSpecToString(spec, shortFractions, hideList);
  return VStr255(text.data(), static_cast<int>(text.size()));
}

uint32_t CueSpecFromString(const VString& text) {
  return CueSpecFromText(text.View());
}

}  // namespace zelo
