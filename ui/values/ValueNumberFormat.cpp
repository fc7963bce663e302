/*
 * Turns numbers into field text and field text back into numbers. The float reader takes the
 * number at the start of a text and gives 0 when there is none, while numberForText accepts a text
 * as a whole or refuses it. setFormat splits a pattern into a prefix and digit counts, which
 * textForNumber prints with; parsing uses just the prefix. Printing multiplies and parsing divides
 * by the same multiplier, so the limits always apply to the stored value.
 */
#include "ui/values/ValueNumberFormat.h"

#include <algorithm>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

#include "core/ValueNumbers.h"

namespace zelo {

namespace {

bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}
bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

std::string_view trimmed(std::string_view t) {
  while (!t.empty() && isBlank(t.front())) t.remove_prefix(1);
  while (!t.empty() && isBlank(t.back())) t.remove_suffix(1);
  return t;
}

}  // namespace

NumberSeparators UserNumberSeparators() {
  return NumberSeparators{};
}

std::string LocalizedFixed(double value, int decimals) {
  if (!std::isfinite(value)) return value != value ? "nan" : (value < 0 ? "-inf" : "inf");
  // The largest double has 309 integer digits, which leaves room for more than 80 decimals;
  // snprintf cuts off longer text.
  char buffer[400];
  std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
  std::string text = buffer;
  const NumberSeparators sep = UserNumberSeparators();
  if (sep.decimal != '.')
    if (const size_t at = text.find('.'); at != std::string::npos) text[at] = sep.decimal;
  return text;
}

int FieldTextIntValue(std::string_view text) {
  return TextInt32(text).value_or(0);
}

// Scans by hand for the extent of the number, then converts that part alone. " -12.5e+ %" gives
// -12.5: the exponent has no digits and is left out with the rest.
double FieldTextFloatValue(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && isBlank(text[i])) ++i;
  const size_t start = i;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  const size_t digitsFrom = i;
  while (i < text.size() && isDigit(text[i])) ++i;
  bool any = i > digitsFrom;
  if (i < text.size() && text[i] == '.') {
    ++i;
    const size_t fraction = i;
    while (i < text.size() && isDigit(text[i])) ++i;
    any = any || i > fraction;
  }
  // A lone sign or point holds no digit and counts as no number.
  if (!any) return 0;
  // An exponent only when digits follow it.
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    size_t j = i + 1;
    if (j < text.size() && (text[j] == '+' || text[j] == '-')) ++j;
    if (j < text.size() && isDigit(text[j])) {
      while (j < text.size() && isDigit(text[j])) ++j;
      i = j;
    }
  }
  std::string number(text.substr(start, i - start));
  const bool negative = !number.empty() && number[0] == '-';
  // from_chars refuses a leading plus, so the sign is taken off here and put back on the result.
  if (!number.empty() && (number[0] == '+' || number[0] == '-')) number.erase(0, 1);
  double v = 0;
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), v);
  (void)end;
  if (error == std::errc::result_out_of_range) {
    // Too large (or too small) for a double: the largest float, or 0.
    const bool tiny = number.find("e-") != std::string::npos || number.find("E-") != std::string::npos;
    v = tiny ? 0 : FLT_MAX;
  } else if (error != std::errc()) {
    return 0;
  }
  // v is still a magnitude here, so this one test caps both signs: -1e300 becomes -FLT_MAX.
  if (v > FLT_MAX) v = FLT_MAX;
  return negative ? -v : v;
}

long long SaturatingInteger(double value) {
  if (value != value) return 0;
  // Just under 2^63 (about 9.223e18), because converting a double outside the long long range is
  // undefined. Inside it the cast drops the fraction: -2.7 gives -2.
  constexpr double kMax = 9.2e18;
  if (value >= kMax) return static_cast<long long>(kMax);
  if (value <= -kMax) return -static_cast<long long>(kMax);
  return static_cast<long long>(value);
}

// Each part is reset first, so a format can be set again. "##0.000" gives no prefix, one required
// integer digit and three decimals; whatever follows the fraction digits is ignored.
void ValueNumberFormat::setFormat(std::string_view pattern) {
  pattern_ = std::string(pattern);
  prefix_.clear();
  size_t i = 0;
  while (i < pattern.size() && pattern[i] != '#' && pattern[i] != '0') prefix_ += pattern[i++];
  minIntegerDigits_ = 0;
  while (i < pattern.size() && (pattern[i] == '#' || pattern[i] == '0')) {
    if (pattern[i] == '0') ++minIntegerDigits_;
    ++i;
  }
  fractionDigits_ = 0;
  if (i < pattern.size() && pattern[i] == '.') {
    ++i;
    while (i < pattern.size() && (pattern[i] == '0' || pattern[i] == '#')) {
      ++fractionDigits_;
      ++i;
    }
  }
}

std::optional<std::string> ValueNumberFormat::textForNumber(double value) const {
  if (!std::isfinite(value)) return std::nullopt;
  // Tested on the stored value, before the multiplier and before rounding, so 0.001 is still
  // printed as a number.
  if (zeroSymbol && value == 0) return *zeroSymbol;
  double shown = multiplier ? value * *multiplier : value;
  if (!std::isfinite(shown)) return std::nullopt;
  std::string digits = LocalizedFixed(std::fabs(shown), fractionDigits_);
  // A value that rounds to zero prints without its sign.
  bool allZero = true;
  // With one decimal, -0.04 becomes "0.0" and not "-0.0".
  for (char c : digits)
    if (isDigit(c) && c != '0') allZero = false;
  const NumberSeparators sep = UserNumberSeparators();
  size_t point = digits.find(sep.decimal);
  if (point == std::string::npos) point = digits.size();
  // "#" integer digits: a leading 0 is dropped unless a '0' asks for it.
  if (minIntegerDigits_ == 0 && point == 1 && digits[0] == '0' && point < digits.size()) digits.erase(0, 1);
  // A minimum of three digits turns "7.5" into "007.5", with point going from 1 to 3. After a
  // dropped leading 0 point is one too large, but the minimum is then 0 and the loop does not run.
  while (static_cast<int>(point) < minIntegerDigits_) {
    digits.insert(0, "0");
    ++point;
  }
  // The sign follows the prefix, as in "E-5.00", which is the order numberForText reads them in.
  return prefix_ + (shown < 0 && !allZero ? "-" : "") + digits;
}

// *value is written only when the result is true, so a refused text leaves the caller's value
// alone.
bool ValueNumberFormat::numberForText(std::string_view text, std::optional<double>* value) const {
  std::string_view t = trimmed(text);
  if (t.empty()) {
    *value = std::nullopt;
    return true;
  }
  double v = 0;
  // The symbol stands for a stored 0, which still has to pass the range check below.
  if (zeroSymbol && t == *zeroSymbol) {
    v = 0;
  } else {
    if (!prefix_.empty() && t.substr(0, prefix_.size()) == prefix_) t = trimmed(t.substr(prefix_.size()));
    bool negative = false;
    if (!t.empty() && (t.front() == '-' || t.front() == '+')) {
      negative = t.front() == '-';
      t.remove_prefix(1);
    }
    const NumberSeparators sep = UserNumberSeparators();
    std::string plain;
    bool digits = false, point = false, fraction = false;
    for (size_t i = 0; i < t.size(); ++i) {
      const char c = t[i];
      if (isDigit(c)) {
        digits = true;
        // Without fractions "5.00" is still accepted and "5.01" refused. This judges the typed
        // digits, before the multiplier divides them.
        if (point && c != '0') fraction = true;
        plain += c;
      } else if (c == sep.decimal && !point) {
        point = true;
        plain += '.';
      } else if (sep.grouping && c == *sep.grouping && !point && i > 0 && i + 1 < t.size() && isDigit(t[i - 1]) &&
                 isDigit(t[i + 1])) {
        // grouping between digits of the integer part
      } else {
        return false;
      }
    }
    if (!digits) return false;
    if (!allowsFractions && fraction) return false;
    const auto [end, error] = std::from_chars(plain.data(), plain.data() + plain.size(), v);
    (void)end;
    if (error != std::errc() || !std::isfinite(v)) return false;
    if (negative) v = -v;
    if (multiplier) {
      if (*multiplier == 0) return false;
      v /= *multiplier;
    }
    if (!std::isfinite(v)) return false;
  }
  // Dividing by a multiplier leaves rounding dust: a value within it of a
  // limit is that limit.
  auto near = [](double a, double b) { return std::fabs(a - b) <= 1e-9 * std::max(1.0, std::fabs(b)); };
  // For a maximum of 100 the tolerance is 1e-7: 100.00000005 becomes 100, and 100.001 is refused.
  if (minimum && v < *minimum) {
    if (!near(v, *minimum)) return false;
    v = *minimum;
  }
  if (maximum && v > *maximum) {
    if (!near(v, *maximum)) return false;
    v = *maximum;
  }
  *value = v;
  return true;
}

}  // namespace zelo
