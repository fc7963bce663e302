/*
 * Turns texts and Value objects into numbers and flags. The integer text readers, apart from the
 * strict whole-number one, share a scanner that yields a sign and a saturated magnitude, which
 * each narrows to its own range. The Value readers branch on the stored type: a string goes to the
 * matching text reader, a number or boolean to the accessors of Value. No function keeps state
 * between calls.
 */
#include "core/ValueNumbers.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

namespace zelo {

namespace {

bool isBlank(char c) {
  // isspace accepts only unsigned char values and EOF, so a byte above 0x7F must not reach it as a
  // negative char.
  return std::isspace(static_cast<unsigned char>(c)) != 0;
}
bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// Sign and magnitude of the leading integer, the magnitude saturated at
// 2^64 - 1; nothing when no digit follows the blanks and sign.
struct LeadingInteger {
  bool negative = false;
  uint64_t magnitude = 0;
};

std::optional<LeadingInteger> leadingInteger(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && isBlank(text[i])) ++i;
  LeadingInteger out;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) out.negative = text[i++] == '-';
  if (i >= text.size() || !isDigit(text[i])) return std::nullopt;
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  for (; i < text.size() && isDigit(text[i]); ++i) {
    const uint64_t digit = static_cast<uint64_t>(text[i] - '0');
    // The limit is tested before multiplying, so the product cannot wrap. With 1844674407370955161
    // read so far, a 5 gives exactly 2^64 - 1 and a 6 saturates. Once saturated, the magnitude
    // stays there for all further digits.
    out.magnitude = out.magnitude > (kMax - digit) / 10 ? kMax : out.magnitude * 10 + digit;
  }
  return out;
}

int64_t clampSigned(const LeadingInteger& n) {
  constexpr uint64_t kMaxPositive = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  if (n.negative) {
    // A magnitude of exactly 2^63 also lands here and gets its true value, INT64_MIN; negating it
    // below would first need a positive int64_t that does not exist.
    if (n.magnitude > kMaxPositive) return std::numeric_limits<int64_t>::min();
    return -static_cast<int64_t>(n.magnitude);
  }
  return n.magnitude > kMaxPositive ? std::numeric_limits<int64_t>::max() : static_cast<int64_t>(n.magnitude);
}

int32_t clamp32(int64_t v) {
  if (v > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (v < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(v);
}

}  // namespace

std::optional<int32_t> TextInt32(std::string_view text) {
  const auto n = leadingInteger(text);
  if (!n) return std::nullopt;
  return clamp32(clampSigned(*n));
}

std::optional<int64_t> TextInt64(std::string_view text) {
  const auto n = leadingInteger(text);
  if (!n) return std::nullopt;
  return clampSigned(*n);
}

std::optional<uint64_t> TextUInt64(std::string_view text) {
  const auto n = leadingInteger(text);
  if (!n) return std::nullopt;
  // "-1" becomes 18446744073709551615. The clamp comes first, so a negative text below the signed
  // range gives the bits of INT64_MIN, 2^63.
  if (n->negative) return static_cast<uint64_t>(clampSigned(*n));
  return n->magnitude;
}

std::optional<double> TextDouble(std::string_view text) {
  // strtod needs a terminating zero, which a string_view does not promise.
  const std::string s(text);
  const char* begin = s.c_str();
  char* end = nullptr;
  const double d = std::strtod(begin, &end);
  // end equals begin when no number was read; "1e999" overflows to infinity and is refused too.
  if (end == begin || !std::isfinite(d)) return std::nullopt;
  return d;
}

bool TextBool(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && isBlank(text[i])) ++i;
  while (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
  while (i < text.size() && text[i] == '0') ++i;
  // The first character left decides alone: "-05" reaches the 5 and is true, "0.5" stops at the
  // point and is false, "00" runs out here.
  if (i >= text.size()) return false;
  const char c = text[i];
  return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
}

std::optional<uint32_t> TextWholeNumber(std::string_view text) {
  if (text.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : text) {
    if (!isDigit(c)) return std::nullopt;
    v = v * 10 + static_cast<uint64_t>(c - '0');
    // Testing after each digit keeps v below 2^32 before the next multiplication, so v cannot wrap
    // however long the text is.
    if (v > std::numeric_limits<uint32_t>::max()) return std::nullopt;
  }
  return static_cast<uint32_t>(v);
}

int32_t ValueInt32(const Value& v, int32_t fallback) {
  if (const std::string* s = v.asString()) return TextInt32(*s).value_or(fallback);
  // Must precede intValue, which would clamp an infinity to the integer range instead of giving
  // the fallback.
  if (v.isReal() && !std::isfinite(v.doubleValue())) return fallback;
  if (v.isNumber() || v.isBool()) {
    if (v.isBigUnsigned()) return std::numeric_limits<int32_t>::max();
    return clamp32(v.intValue(fallback));
  }
  return fallback;
}

int64_t ValueInt64(const Value& v, int64_t fallback) {
  if (const std::string* s = v.asString()) return TextInt64(*s).value_or(fallback);
  if (v.isReal() && !std::isfinite(v.doubleValue())) return fallback;
  // Unlike a text, which clamps, 2^63 held as an integer comes out as INT64_MIN.
  if (v.isBigUnsigned()) return static_cast<int64_t>(v.uintValue());  // same bits
  if (v.isNumber() || v.isBool()) return v.intValue(fallback);
  return fallback;
}

uint64_t ValueUInt64(const Value& v, uint64_t fallback) {
  if (const std::string* s = v.asString()) return TextUInt64(*s).value_or(fallback);
  if (v.isReal() && !std::isfinite(v.doubleValue())) return fallback;
  // uintValue would give the fallback for a negative integer; the cast turns -1 into 2^64 - 1,
  // matching the text "-1".
  if (v.isInteger() && !v.isBigUnsigned()) return static_cast<uint64_t>(v.intValue());  // same bits
  if (v.isNumber() || v.isBool()) return v.uintValue(fallback);
  return fallback;
}

double ValueDouble(const Value& v, double fallback) {
  if (const std::string* s = v.asString()) return TextDouble(*s).value_or(fallback);
  if (v.isNumber() || v.isBool()) {
    const double d = v.doubleValue(fallback);
    return std::isfinite(d) ? d : fallback;
  }
  return fallback;
}

bool ValueBool(const Value& v, bool fallback) {
  // A string never yields the fallback: an empty one is false even when the fallback is true.
  if (const std::string* s = v.asString()) return TextBool(*s);
  if (v.isBool() || v.isNumber()) return v.boolValue(fallback);
  return fallback;
}

}  // namespace zelo
