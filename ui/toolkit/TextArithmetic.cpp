/*
 * Evaluates a typed text of two operands and one operator and formats the result as text.
 * EvaluateArithmetic drops spaces and grouping separators, picks the operator, splits there,
 * checks the characters of both pieces and reads each with ReadPiece. ApplyArithmetic runs it with
 * the process-wide grouping, logs a success and hands back the typed text otherwise. Until
 * SetArithmeticGrouping is called the grouping is kOther, which strips no separator.
 */
#include "ui/toolkit/TextArithmetic.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <vector>

#include "core/LogPrintf.h"
#include "ui/toolkit/EditingServices.h"

namespace zelo {

namespace {

DigitGrouping gGrouping = DigitGrouping::kOther;

// The longest leading number of the piece: a sign, digits, the decimal
// point and digits. An empty piece reads as 0.
double ReadPiece(const std::string& piece, char decimalPoint) {
  size_t i = 0;
  std::string number;
  if (i < piece.size() && (piece[i] == '-' || piece[i] == '+')) number += piece[i++];
  bool digits = false, point = false;
  for (; i < piece.size(); ++i) {
    const char c = piece[i];
    if (c >= '0' && c <= '9') {
      number += c;
      digits = true;
    } else if (c == decimalPoint && !point) {
      number += '.';
      point = true;
    } else {
      break;
    }
  }
  // A piece without digits counts as 0, which is what makes a leading minus work: "-5" splits into
  // "" and "5" and gives 0 - 5 = -5.
  if (!digits) return 0;
  return std::strtod(number.c_str(), nullptr);
}

std::vector<std::string> Split(const std::string& s, char op) {
  // Starting with one empty piece means n operators give n + 1 pieces, so "5*" yields "5" and ""
  // rather than a single piece.
  std::vector<std::string> pieces(1);
  for (char c : s) {
    if (c == op)
      pieces.emplace_back();
    else
      pieces.back() += c;
  }
  return pieces;
}

}  // namespace

std::optional<std::string> EvaluateArithmetic(std::string_view text, DigitGrouping grouping) {
  std::string clean;
  for (char c : text) {
    if (c == ' ') continue;
    if (grouping == DigitGrouping::kComma && c == ',') continue;
    if (grouping == DigitGrouping::kFullStop && c == '.') continue;
    clean += c;
  }
  char op = 0;
  // The order decides where the split falls. In "2*-3" the * is found first and the minus stays a
  // sign, giving -6; in "-2+5" the + wins over the minus, giving 3.
  for (char candidate : {'^', '*', '/', '+', '-'}) {
    if (clean.find(candidate) != std::string::npos) {
      op = candidate;
      break;
    }
  }
  if (!op) return std::nullopt;
  const std::vector<std::string> pieces = Split(clean, op);
  // The operator was found, so there are at least two pieces and pieces[1] below exists. More than
  // two, as in "1-2-3", is refused.
  if (pieces.size() > 2) return std::nullopt;
  // Where the full stop groups, the comma is the decimal point.
  const char decimalPoint = grouping == DigitGrouping::kFullStop ? ',' : '.';
  // The other operators are not in this set, so "2^3*4" is refused at its second piece "3*4".
  const std::string allowed = std::string("0123456789-") + decimalPoint;
  for (const std::string& p : pieces)
    if (p.find_first_not_of(allowed) != std::string::npos) return std::nullopt;
  const double a = ReadPiece(pieces[0], decimalPoint), b = ReadPiece(pieces[1], decimalPoint);
  double r = 0;
  switch (op) {
    case '^':
      r = std::pow(a, b);
      break;
    case '*':
      r = a * b;
      break;
    case '/':
      // A division by zero is no value: the text stays as typed.
      if (b == 0) return std::nullopt;
      r = a / b;
      break;
    case '+':
      r = a + b;
      break;
    default:
      r = a - b;
      break;
  }
  // Catches powers without a real result, such as (-8)^0.5, and overflow to infinity. The bound
  // also keeps the output well inside the 64-byte buffer.
  if (!std::isfinite(r) || std::fabs(r) > 1e15) return std::nullopt;
  char out[64];
  if (r != std::trunc(r))
    std::snprintf(out, sizeof out, "%f", r);
  else
    std::snprintf(out, sizeof out, "%.0f", std::trunc(r) == 0 ? 0.0 : std::trunc(r));  // never "-0"
  return std::string(out);
}

void SetArithmeticGrouping(DigitGrouping grouping) { gGrouping = grouping; }
DigitGrouping ArithmeticGrouping() { return gGrouping; }

std::string ApplyArithmetic(const std::string& text) {
  const std::optional<std::string> result = EvaluateArithmetic(text, gGrouping);
  if (!result) return text;
  const std::string line = "textViewArithmetic: " + text + " = " + *result;
  LogLine(line.c_str());
  Editing().showStatusText(line, Color::colorWithCalibratedRed(0, 1, 0, 1));
  return *result;
}

std::string FixedDecimals(double value, int digits) {
  char out[80];
  // Without the clamp a negative precision would count as absent to printf and give six decimals.
  std::snprintf(out, sizeof out, "%.*f", std::clamp(digits, 0, 15), value);
  return out;
}

}  // namespace zelo
