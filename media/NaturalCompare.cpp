/*
 * Orders strings with digit runs compared by numeric value and other characters without regard to
 * case, so "clip9" comes before "Clip10".
 */
#include "media/NaturalCompare.h"

#include <cctype>

namespace zelo {

namespace {
bool isDigit(char c) {
  return c >= '0' && c <= '9';
}
}  // namespace

int NaturalCompare(std::string_view a, std::string_view b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (isDigit(a[i]) && isDigit(b[j])) {
      while (i < a.size() && a[i] == '0') ++i;
      while (j < b.size() && b[j] == '0') ++j;
      size_t ei = i, ej = j;
      while (ei < a.size() && isDigit(a[ei])) ++ei;
      while (ej < b.size() && isDigit(b[ej])) ++ej;
      // Without leading zeros the longer run is the larger number.
      if (ei - i != ej - j) return ei - i < ej - j ? -1 : 1;
      // Runs of equal length are decided by their first differing digit, so long numbers cannot
      // overflow.
      for (; i < ei; ++i, ++j)
        if (a[i] != b[j]) return a[i] < b[j] ? -1 : 1;
      // Both indexes are now past equal numbers; "a007" and "a7" compare as 0.
      continue;
    }
    const int ca = std::tolower(static_cast<unsigned char>(a[i]));
    const int cb = std::tolower(static_cast<unsigned char>(b[j]));
    if (ca != cb) return ca < cb ? -1 : 1;
    ++i;
    ++j;
  }
  if (i < a.size()) return 1;
  if (j < b.size()) return -1;
  return 0;
}

}  // namespace zelo
