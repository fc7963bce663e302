#pragma once
// A DMX universe number as the patch shows it: 0 is "no universe", 1-26 are
// "A".."Z", then two letters ("AA" is 27, "ZZ" 702). Universes past "ZZ" have
// no letter form and are shown as their decimal number.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

class DmxUniverse {
 public:
  static constexpr uint16_t kLettersInAlphabet = 26;
  // "ZZ": the last universe with a letter form.
  static constexpr uint16_t kLastLetteredUniverse =
      kLettersInAlphabet * kLettersInAlphabet + kLettersInAlphabet;

  constexpr DmxUniverse() = default;
  constexpr explicit DmxUniverse(uint16_t value) : value_(value) {}

  void Clear() { value_ = 0; }
  uint16_t Get() const { return value_; }
  void Set(uint16_t value) { value_ = value; }
  bool IsSet() const { return value_ != 0; }

  bool operator==(const DmxUniverse&) const = default;
  // A set universe sorts before "no universe".
  bool operator<(const DmxUniverse& other) const {
    if (value_ == 0) return false;
    return other.value_ == 0 || value_ < other.value_;
  }
  bool operator>(const DmxUniverse& other) const { return other < *this; }

  // The universe of the leading letters of text (case ignored): one or two
  // letters; 0 for none or more than two. *letters (when given) receives how
  // many leading letters there were.
  static uint16_t ParseLetters(std::string_view text, size_t* letters = nullptr);
  // "-" for 0, else the letters.
  std::string Format() const;

 private:
  uint16_t value_ = 0;
};
static_assert(sizeof(DmxUniverse) == 2);
