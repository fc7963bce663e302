/*
 * Turns loosely typed dictionary values into numbers, booleans and strings. The Of functions
 * convert a single value and return nothing for an unsuitable kind; the versions taking a key look
 * the value up and turn both a missing key and an unsuitable kind into 0 or false. Texts go
 * through two leading-number parsers that stop at the first character that does not fit.
 */
#include "show/ShowDataValue.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace {

std::string_view TrimLeading(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\n'))
    text.remove_prefix(1);
  return text;
}

int64_t LeadingInteger(std::string_view text) {
  text = TrimLeading(text);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  int64_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') break;
    const int digit = c - '0';
    // Tests before multiplying, so n never overflows: a text beyond the 64-bit range stops at the
    // nearest limit, while 9223372036854775807 itself still passes.
    if (n > (std::numeric_limits<int64_t>::max() - digit) / 10) return negative ? INT64_MIN : INT64_MAX;
    n = n * 10 + digit;
  }
  return negative ? -n : n;
}

double LeadingDouble(std::string_view text) {
  text = TrimLeading(text);
  // std::from_chars accepts a minus sign but no plus, so "+1.5" would otherwise read as 0.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  double d = 0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), d);
  // Covers numbers out of range as well as texts without one: "1e999" gives 0, whereas the integer
  // parser stops at its limit.
  if (result.ec != std::errc()) return 0;
  return d;
}

}  // namespace

std::optional<int64_t> ShowDataIntegerOf(const zelo::Value& value) {
  if (value.isNumber() || value.isBool()) return value.intValue();
  if (const std::string* s = value.asString()) return LeadingInteger(*s);
  return std::nullopt;
}

std::optional<double> ShowDataDoubleOf(const zelo::Value& value) {
  if (value.isNumber() || value.isBool()) return value.doubleValue();
  if (const std::string* s = value.asString()) return LeadingDouble(*s);
  return std::nullopt;
}

std::optional<bool> ShowDataBoolOf(const zelo::Value& value) {
  if (value.isBool() || value.isNumber()) return value.boolValue();
  if (const std::string* s = value.asString()) {
    const std::string_view t = TrimLeading(*s);
    // Only the first letter counts. "No" and "false" fall through to the integer parser, find no
    // digits and read as false.
    if (!t.empty() && (t.front() == 'Y' || t.front() == 'y' || t.front() == 'T' || t.front() == 't'))
      return true;
    return LeadingInteger(t) != 0;
  }
  return std::nullopt;
}

int64_t ShowDataInteger(const zelo::Value& dict, std::string_view key) {
  const zelo::Value* v = dict.find(key);
  return v ? ShowDataIntegerOf(*v).value_or(0) : 0;
}

double ShowDataDouble(const zelo::Value& dict, std::string_view key) {
  const zelo::Value* v = dict.find(key);
  return v ? ShowDataDoubleOf(*v).value_or(0) : 0;
}

bool ShowDataBool(const zelo::Value& dict, std::string_view key) {
  const zelo::Value* v = dict.find(key);
  return v ? ShowDataBoolOf(*v).value_or(false) : false;
}

std::optional<std::string> ShowDataString(const zelo::Value& dict, std::string_view key) {
  const zelo::Value* v = dict.find(key);
  if (!v) return std::nullopt;
  // Numbers are not turned into text; they give nothing, just like a missing key.
  if (const std::string* s = v->asString()) return *s;
  return std::nullopt;
}

std::string ShortestFloatText(float value) {
  char buf[32];
  const auto result = std::to_chars(buf, buf + sizeof buf, value);
  // std::to_chars writes no terminating zero, so the length comes from the returned end pointer.
  return std::string(buf, result.ptr);
}
