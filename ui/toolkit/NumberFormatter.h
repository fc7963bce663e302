#pragma once
// Numbers typed into the editable fields, read as the locale writes them,
// and the number formatter of fields that have one (a range, a multiplier
// for percentages, decimals). Plain C++: the locale comes in as its two
// separators and its name.
#include <optional>
#include <string>

namespace zelo {

struct NumberLocale {
  std::string name = "en_US";
  char decimalPoint = '.';
  char groupingSeparator = ',';
};

// The formatter's parse: an optional sign, digits, the locale's decimal
// point and digits, blanks around; with `grouping`, the grouping separator
// between digits too. None for anything else.
std::optional<double> ParseLocaleNumber(const std::string& text, const NumberLocale& locale, bool grouping);

// The on-demand parse of the editable fields: the plain parse; when that
// fails, the locale groups with "," and the text holds one, every character
// but "0123456789." is dropped and it is read again with grouping. None
// when both fail (the caller logs).
std::optional<double> ParseOnDemand(const std::string& text, const NumberLocale& locale);

// A number's plain text: "." as the decimal point, no grouping, the
// shortest digits that read back ("1234", "0.5").
std::string PlainNumberText(double value);

// The number formatter of a field.
struct NumberFormat {
  std::optional<double> minimum, maximum;
  double multiplier = 1;  // 100 shows a fraction as a percentage
  int fractionDigits = 0;

  // The value of a text (divided by the multiplier); none for no number.
  // `error` says why a number was refused (out of range), else stays empty.
  std::optional<double> parse(const std::string& text, const NumberLocale& locale, std::string* error) const;
  std::string format(double value) const;
};

// What the editable text delegate commits for a typed value v whose parse
// reported an error: the minimum at or below it, the maximum at or above it
// (for a percentage formatter v / 100 when that lies below the maximum, or
// the minimum when it is at or below that); none for a value in range (left
// as typed).
std::optional<double> ClampTypedValue(double v, const NumberFormat& format);

}  // namespace zelo
