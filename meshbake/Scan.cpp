/*
 * Scans numbers and compares text without using the locale for its character tests. The two cursor
 * scanners work on a copy of the cursor and write it back only on success, so a caller can try
 * something else at the same place after a failure. Integers that do not fit are clamped to the
 * nearest limit.
 */
#include "meshbake/Scan.h"

#include <charconv>
#include <climits>
#include <cstdlib>
#include <string>

namespace meshbake {

namespace {
bool isSpace(char ch) {
  return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\v' || ch == '\f' || ch == '\r';
}
// Only ASCII letters change; other bytes pass through as they are.
char lower(char ch) {
  return (ch >= 'A' && ch <= 'Z') ? char(ch - 'A' + 'a') : ch;
}
bool isDigit(char ch) {
  return ch >= '0' && ch <= '9';
}
bool isHexDigit(char ch) {
  return isDigit(ch) || (lower(ch) >= 'a' && lower(ch) <= 'f');
}
}  // namespace

void skipSpace(Cursor& c) {
  while (c.p < c.end && isSpace(*c.p)) ++c.p;
}

bool scanFloat(Cursor& c, float& value) {
  Cursor t = c;
  skipSpace(t);
  bool negative = false;
  if (t.p < t.end && (*t.p == '+' || *t.p == '-')) {
    negative = *t.p == '-';
    ++t.p;
  }
  // The sign is already taken, and from_chars would accept a minus of its own, so "+-5" has to be
  // refused here.
  if (t.p >= t.end || *t.p == '-' || *t.p == '+') return false;
  const char* start = t.p;
  std::chars_format format = std::chars_format::general;
  // from_chars does not know the "0x" prefix, so it is skipped by hand and the hex format chosen.
  if (t.end - t.p > 2 && t.p[0] == '0' && lower(t.p[1]) == 'x' && (isHexDigit(t.p[2]) || t.p[2] == '.')) {
    format = std::chars_format::hex;
    start += 2;
  }
  float parsed = 0;
  auto [ptr, ec] = std::from_chars(start, t.end, parsed, format);
  if (ec == std::errc::invalid_argument) {
    if (format == std::chars_format::hex) {  // "0x" alone reads as the number 0
      parsed = 0;
      // Only the "0" is consumed: "0x.z" yields 0 and leaves the cursor on the "x".
      ptr = t.p + 1;
    } else {
      return false;
    }
  } else if (ec == std::errc::result_out_of_range) {
    // Overflow gives infinity and underflow zero, as strtof does.
    std::string digits(t.p, ptr);
    parsed = std::strtof(digits.c_str(), nullptr);
  }
  value = negative ? -parsed : parsed;
  c.p = ptr;
  return true;
}

bool scanInt(Cursor& c, int& value) {
  Cursor t = c;
  skipSpace(t);
  bool negative = false;
  if (t.p < t.end && (*t.p == '+' || *t.p == '-')) {
    negative = *t.p == '-';
    ++t.p;
  }
  if (t.p >= t.end || !isDigit(*t.p)) return false;
  long long v = 0;
  while (t.p < t.end && isDigit(*t.p)) {
    // Once v is beyond INT_MAX + 1 it stops growing, which keeps it within long long, but the
    // remaining digits are still consumed. "99999999999" stops at 9999999999 and is clamped to
    // 2147483647.
    if (v <= (long long)INT_MAX + 1) v = v * 10 + (*t.p - '0');
    ++t.p;
  }
  if (negative) v = -v;
  if (v > INT_MAX) v = INT_MAX;
  if (v < INT_MIN) v = INT_MIN;
  value = int(v);
  c.p = t.p;
  return true;
}

long long leadingInteger(std::string_view text) {
  Cursor c(text);
  skipSpace(c);
  bool negative = false;
  if (c.p < c.end && (*c.p == '+' || *c.p == '-')) {
    negative = *c.p == '-';
    ++c.p;
  }
  unsigned long long v = 0;
  bool overflow = false;
  while (c.p < c.end && isDigit(*c.p)) {
    unsigned digit = unsigned(*c.p - '0');
    // Tested before multiplying, because an unsigned product would wrap round unnoticed.
    if (v > (ULLONG_MAX - digit) / 10)
      overflow = true;
    else
      v = v * 10 + digit;
    ++c.p;
  }
  if (negative) {
    // The magnitude of LLONG_MIN is one more than LLONG_MAX, so it is returned directly and not by
    // negating a long long.
    if (overflow || v > (unsigned long long)LLONG_MAX + 1) return LLONG_MIN;
    return v == (unsigned long long)LLONG_MAX + 1 ? LLONG_MIN : -(long long)v;
  }
  if (overflow || v > (unsigned long long)LLONG_MAX) return LLONG_MAX;
  return (long long)v;
}

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

bool startsWith(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && text.substr(0, prefix.size()) == prefix;
}

}  // namespace meshbake
