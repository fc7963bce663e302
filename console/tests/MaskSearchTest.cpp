/*
 * Checks the search for set bits in a 256-bit mask whose bytes run backwards, so bit 0 is in the
 * last byte. FindFirstMaskBit starts a walk and FindNextMaskBit continues it until the count is
 * returned.
 */
#include "console/MaskSearch.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct Mask {
  uint8_t bytes[kMaskSearchBytes] = {};
  explicit Mask(std::initializer_list<int> bits) {
    // Bit 21 lands in byte 31 - 2 = 29 as 1 << 5.
    for (int i : bits) bytes[31 - i / 8] |= static_cast<uint8_t>(1u << (i % 8));
  }
};

// A count of 20 covers three whole bytes, so bit 21 is still found but bit 24 is not.
TEST(MaskSearch, FirstBitLooksAtWholeBytes) {
  struct Case {
    std::vector<int> bits;
    int count, first;
  } cases[] = {
      {{}, 20, 20},      {{21}, 20, 21},    {{24}, 20, 20}, {{0}, 20, 0}, {{5, 9}, 256, 5},
      {{255}, 256, 255}, {{255}, 300, 255}, {{}, 300, 256}, {{3}, 0, 0},  {{3}, -4, 0},
  };
  for (const Case& c : cases) {
    Mask m({});
    for (int b : c.bits) m.bytes[31 - b / 8] |= static_cast<uint8_t>(1u << (b % 8));
    EXPECT_EQ(FindFirstMaskBit(m.bytes, c.count), c.first) << c.count;
  }
}

TEST(MaskSearch, NextBitContinuesAfterThePreviousOne) {
  Mask m({1, 2, 9, 40, 255});
  std::vector<int> found;
  for (int i = FindFirstMaskBit(m.bytes, 256); i < 256; i = FindNextMaskBit(m.bytes, i, 256))
    found.push_back(i);
  EXPECT_EQ(found, (std::vector<int>{1, 2, 9, 40, 255}));
  EXPECT_EQ(FindNextMaskBit(m.bytes, 40, 41), 41);
  EXPECT_EQ(FindNextMaskBit(m.bytes, 2, 12), 9);
  EXPECT_EQ(FindNextMaskBit(m.bytes, 255, 256), 256);
  EXPECT_EQ(FindNextMaskBit(m.bytes, -1, 256), 1);
}

}  // namespace
