/*
 * Converts universe numbers to and from letters, counting in base 26 with digits 1 to 26 and no
 * zero.
 */
#include "console/DmxUniverse.h"

namespace {

bool IsAsciiLetter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

int LetterNumber(char c) {
  const char upper = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  return upper - 'A' + 1;
}

}  // namespace

uint16_t DmxUniverse::ParseLetters(std::string_view text, size_t* letters) {
  size_t n = 0;
  while (n < text.size() && IsAsciiLetter(text[n])) ++n;
  if (letters) *letters = n;
  if (n == 1) return static_cast<uint16_t>(LetterNumber(text[0]));
  // "AB" gives 1 * 26 + 2 = 28.
  if (n == 2)
    return static_cast<uint16_t>(LetterNumber(text[0]) * kLettersInAlphabet + LetterNumber(text[1]));
  return 0;
}

std::string DmxUniverse::Format() const {
  if (value_ == 0) return "-";
  if (value_ > kLastLetteredUniverse) return std::to_string(value_);
  const int n = value_ - 1;
  if (value_ <= kLettersInAlphabet) return std::string(1, static_cast<char>('A' + n));
  std::string text;
  // Going back from 28, n is 27: 27 / 26 = 1 gives 'A' and 27 % 26 = 1 gives 'B'.
  text += static_cast<char>('A' - 1 + n / kLettersInAlphabet);
  text += static_cast<char>('A' + n % kLettersInAlphabet);
  return text;
}
