#pragma once
// The arithmetic entry of the editable fields: a typed text of two operands
// and one of ^ * / + - is evaluated and its result replaces the text.
//
// Operators are tried in the order ^ * / + -; spaces are removed, and so is
// the locale's grouping separator. Where the full stop groups digits, the
// comma is the decimal point ("1,5*2" is 3; "1.000+1" is 1001). A text that
// is no such expression, a division by zero, and a result that is no finite
// number stay exactly as typed. Plain C++; the caller says how the locale
// groups digits.
#include <optional>
#include <string>
#include <string_view>

namespace zelo {

enum class DigitGrouping { kOther, kComma, kFullStop };

// The result text ("%f" for a fractional result, the whole number otherwise),
// or none when the text stays as typed.
std::optional<std::string> EvaluateArithmetic(std::string_view text, DigitGrouping grouping);

// EvaluateArithmetic with the grouping the process found for its locale
// (SetArithmeticGrouping); an evaluated entry is logged
// "textViewArithmetic: <text> = <result>" and shown on the status line in
// green. Returns the result, or the text unchanged.
std::string ApplyArithmetic(const std::string& text);
void SetArithmeticGrouping(DigitGrouping grouping);
DigitGrouping ArithmeticGrouping();

// The value with exactly that many decimals ("2.50"): the precision digits
// of an arithmetic result.
std::string FixedDecimals(double value, int digits);

}  // namespace zelo
