#include "console/MaskSearch.h"

#include <algorithm>

namespace {

// From bit `start` on, byte by byte while the byte's first bit is below n.
int searchFrom(const uint8_t* mask, int start, int n) {
  for (int bit = start; (bit & ~7) < n; bit = (bit | 7) + 1) {
    const uint8_t byte = static_cast<uint8_t>(mask[kMaskSearchBytes - 1 - bit / 8] >> (bit % 8));
    if (byte) return bit + __builtin_ctz(byte);
  }
  return n;
}

}  // namespace

int FindFirstMaskBit(const uint8_t mask[kMaskSearchBytes], int count) {
  const int n = std::clamp(count, 0, kMaskSearchBits);
  return searchFrom(mask, 0, n);
}

int FindNextMaskBit(const uint8_t mask[kMaskSearchBytes], int previous, int count) {
  const int n = std::clamp(count, 0, kMaskSearchBits);
  const int start = std::max(previous + 1, 0);
  if (start >= n) return n;
  return searchFrom(mask, start, n);
}
