#pragma once
// The number format under the value editors' formatter: a format pattern
// ("####0", "##0", "##0.000", "##0.0", "###0.00", "E###0.00"), a minimum and
// a maximum checked on the stored value, a multiplier (printing multiplies,
// parsing divides), whether fractions are allowed and a zero symbol. Only
// what the value fields use; plain C++.
//
// Numbers are read and written with the separators of the user's locale
// (UserNumberSeparators), the one place that says what "%0.2f in the user's
// locale" means.
#include <optional>
#include <string>
#include <string_view>

namespace zelo {

struct NumberSeparators {
  char decimal = '.';
  std::optional<char> grouping;  // none: numbers are written without grouping
};
// The separators of the user's locale: "." and none.
NumberSeparators UserNumberSeparators();
// The value with that many decimals in the user's locale ("%0.2f").
std::string LocalizedFixed(double value, int decimals);

// Reading numbers the way the platform's text values do: leading blanks, a
// sign, digits; the float form also a "." fraction and an exponent. A text
// without a number gives 0; an integer saturates at the 32-bit limits and a
// float at the largest finite float, so no reader hands on an infinity.
int FieldTextIntValue(std::string_view text);
double FieldTextFloatValue(std::string_view text);
// A double held to the 64-bit integer range (NaN gives 0).
long long SaturatingInteger(double value);

class ValueNumberFormat {
 public:
  ValueNumberFormat() { setFormat("####0"); }
  virtual ~ValueNumberFormat() = default;

  // A literal prefix, '#' and '0' digits, optionally "." and '0' fraction
  // digits ("E###0.00": prefix "E", two decimals).
  void setFormat(std::string_view pattern);
  const std::string& format() const { return pattern_; }
  const std::string& prefix() const { return prefix_; }
  int fractionDigits() const { return fractionDigits_; }

  std::optional<double> minimum, maximum;
  std::optional<double> multiplier;
  bool allowsFractions = true;
  std::optional<std::string> zeroSymbol;

  // The text of a stored value (multiplied first); none for a number that
  // is not finite.
  std::optional<std::string> textForNumber(double value) const;
  // The stored value of a text: the prefix (optional), a sign, digits and
  // the locale's decimal point, blanks around; divided by the multiplier and
  // checked against the range. An empty text parses to no value. False for
  // anything else.
  bool numberForText(std::string_view text, std::optional<double>* value) const;

 private:
  std::string pattern_;
  std::string prefix_;
  int fractionDigits_ = 0;
  int minIntegerDigits_ = 1;
};

}  // namespace zelo
