/*
 * Turns typed text into numbers and numbers into text. ParseLocaleNumber rewrites the input into a
 * plain string with "." as its point and is the base of both other parsers. NumberFormat::parse
 * adds the multiplier and the range check, and ClampTypedValue then chooses the value to use when
 * that check failed.
 */
#include "ui/toolkit/NumberFormatter.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace zelo {

std::optional<double> ParseLocaleNumber(const std::string& text, const NumberLocale& locale, bool grouping) {
  size_t i = 0, n = text.size();
  while (i < n && text[i] == ' ') ++i;
  while (n > i && text[n - 1] == ' ') --n;
  std::string plain;
  if (i < n && (text[i] == '-' || text[i] == '+')) plain += text[i++];
  bool digits = false, point = false;
  for (; i < n; ++i) {
    const char c = text[i];
    if (c >= '0' && c <= '9') {
      plain += c;
      digits = true;
    } else if (c == locale.decimalPoint && !point) {
      plain += '.';
      point = true;
    } else if (grouping && c == locale.groupingSeparator && digits && !point && i + 1 < n &&
               text[i + 1] >= '0' && text[i + 1] <= '9') {
      // Group lengths are not checked, so "1,2" reads as 12.
      continue;
    } else {
      return std::nullopt;
    }
  }
  if (!digits) return std::nullopt;
  const double v = std::strtod(plain.c_str(), nullptr);
  if (!std::isfinite(v)) return std::nullopt;
  return v;
}

std::optional<double> ParseOnDemand(const std::string& text, const NumberLocale& locale) {
  if (auto v = ParseLocaleNumber(text, locale, false)) return v;
  if (locale.groupingSeparator == ',' && text.find(',') != std::string::npos) {
    std::string kept;
    // "$1,234" fails the plain parse and is read here as "1234".
    for (char c : text)
      if ((c >= '0' && c <= '9') || c == '.') kept += c;
    NumberLocale plain = locale;
    plain.decimalPoint = '.';
    if (auto v = ParseLocaleNumber(kept, plain, true)) return v;
  }
  return std::nullopt;
}

std::string PlainNumberText(double value) {
  char out[64];
  for (int digits = 1; digits <= 17; ++digits) {
    std::snprintf(out, sizeof out, "%.*g", digits, value);
    if (std::strtod(out, nullptr) == value) break;
  }
  std::string s = out;
  // 100 already reads back from one digit, as "1e+02", so it is printed again without an exponent.
  if (s.find('e') != std::string::npos) {
    std::snprintf(out, sizeof out, "%.0f", value);
    s = out;
  }
  return s == "-0" ? "0" : s;
}

std::optional<double> NumberFormat::parse(const std::string& text, const NumberLocale& locale,
                                          std::string* error) const {
  if (error) error->clear();
  std::optional<double> v = ParseLocaleNumber(text, locale, true);
  if (!v) {
    if (error) *error = "Invalid number";
    return std::nullopt;
  }
  const double value = multiplier != 0 ? *v / multiplier : *v;
  if ((minimum && value < *minimum) || (maximum && value > *maximum)) {
    if (error) *error = "Number out of range";
  }
  // A value out of range is still returned, so callers must look at `error` too. With multiplier
  // 100, "50" gives 0.5.
  return value;
}

std::string NumberFormat::format(double value) const {
  char out[64];
  std::snprintf(out, sizeof out, "%.*f", fractionDigits < 0 ? 0 : fractionDigits > 15 ? 15 : fractionDigits,
                value * multiplier);
  return out;
}

std::optional<double> ClampTypedValue(double v, const NumberFormat& f) {
  if (f.minimum && v <= *f.minimum) return *f.minimum;
  if (f.maximum && v >= *f.maximum) {
    // `v` is the number as typed, before division. With a maximum of 1, 50 becomes 0.5, while 150
    // gives 1.5 and falls through to the maximum.
    if (f.multiplier == 100) {
      const double fraction = v / 100;
      if (f.minimum && fraction <= *f.minimum) return *f.minimum;
      if (fraction < *f.maximum) return fraction;
    }
    return *f.maximum;
  }
  return std::nullopt;
}

}  // namespace zelo
