/*
 * Converts UTF-8 text to Mac OS Roman one code point at a time. nextCodePoint decodes and checks a
 * sequence, then Utf8ToMacRoman searches for the byte that MacRomanCodePoint maps to it; the first
 * failure drops the whole result.
 */
#include "core/MacRomanFromUtf8.h"

#include "core/MacRoman.h"

#include <cstdint>

namespace {

// Next code point of a UTF-8 text, or -1 for a malformed sequence.
long nextCodePoint(std::string_view s, size_t& i) {
  const auto byte = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
  uint8_t b = byte(i);
  int extra;
  long cp;
  if (b < 0x80) {
    ++i;
    return b;
  } else if ((b & 0xE0) == 0xC0) {
    extra = 1, cp = b & 0x1F;
  } else if ((b & 0xF0) == 0xE0) {
    extra = 2, cp = b & 0x0F;
  } else if ((b & 0xF8) == 0xF0) {
    extra = 3, cp = b & 0x07;
  } else {
    return -1;
  }
  if (i + extra >= s.size()) return -1;
  for (int k = 1; k <= extra; ++k) {
    uint8_t c = byte(i + k);
    if ((c & 0xC0) != 0x80) return -1;
    cp = (cp << 6) | (c & 0x3F);
  }
  // Rejects overlong forms: C0 80 decodes to 0, below the 0x80 that a two-byte sequence must
  // reach.
  static constexpr long kMinForLength[4] = {0, 0x80, 0x800, 0x10000};
  if (cp < kMinForLength[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return -1;
  i += 1 + extra;
  return cp;
}

}  // namespace

std::optional<std::string> Utf8ToMacRoman(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size();) {
    long cp = nextCodePoint(utf8, i);
    if (cp < 0) return std::nullopt;
    if (cp < 0x80) {
      out += static_cast<char>(cp);
      continue;
    }
    int found = -1;
    // ASCII is already handled, so the upper 128 bytes are enough: E2 80 A2 decodes to 0x2022, the
    // bullet, found at k = 0x25 and written as A5.
    for (int k = 0; k < 128; ++k)
      if (MacRomanCodePoint(static_cast<uint8_t>(0x80 + k)) == static_cast<char32_t>(cp)) {
        found = k;
        break;
      }
    if (found < 0) return std::nullopt;
    out += static_cast<char>(0x80 + found);
  }
  return out;
}
