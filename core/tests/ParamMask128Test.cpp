/*
 * Checks how a 128-bit mask converts to and from its packed form of 1 to 16 bytes, and how set
 * slots are searched. Slot 0 is the lowest bit of bytes[15], and slots rise towards bytes[0],
 * whose top two bits are the flags 126 and 127. In packed form the flags ride in the first byte,
 * whatever the length.
 */
#include "core/ParamMask128.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Positions count down to 1 at the last byte; the second argument marks the first byte out, which
// takes the flags.
std::vector<uint8_t> pack(const ParamMask128& m, int n) {
  std::vector<uint8_t> out;
  for (int p = n; p >= 1; --p) out.push_back(m.PackedByte(p, p == n));
  return out;
}

TEST(ParamMask128, UnpackAndPackTwoBytes) {
  const uint8_t packed[] = {0xC1, 0x05};
  ParamMask128 m;
  m.Unpack(packed, 2);
  // 0xC1 is split: its top two bits go to bytes[0] and the remaining 0x01 becomes slot 8.
  EXPECT_EQ(m.bytes[0], 0xC0);
  EXPECT_EQ(m.bytes[14], 0x01);
  EXPECT_EQ(m.bytes[15], 0x05);
  for (int slot = 0; slot < 126; ++slot) EXPECT_EQ(m.Test(slot), slot == 0 || slot == 2 || slot == 8) << slot;
  EXPECT_TRUE(m.Test(126));
  EXPECT_TRUE(m.Test(127));
  EXPECT_EQ(pack(m, 2), (std::vector<uint8_t>{0xC1, 0x05}));
}

TEST(ParamMask128, FullWidthPackKeepsTheFlags) {
  ParamMask128 m;
  m.bytes[0] = 0xC0 | 0x21;  // both flags and slots 120, 125
  m.bytes[7] = 0x80;
  m.bytes[15] = 0x01;
  std::vector<uint8_t> bytes = pack(m, 16);
  EXPECT_EQ(bytes[0], 0xE1);
  ParamMask128 back;
  back.Unpack(bytes.data(), 16);
  EXPECT_EQ(back, m);
}

TEST(ParamMask128, CountsOutsideOneToSixteenDoNothing) {
  const uint8_t packed[17] = {0xFF, 0xFF};
  for (int n : {0, -1, 17}) {
    ParamMask128 m;
    m.Unpack(packed, n);
    EXPECT_EQ(m, ParamMask128{}) << n;
  }
}

TEST(ParamMask128, Searches) {
  ParamMask128 m;
  m.Set(3);
  m.Set(40);
  // The result is one more than the highest slot, which leaves 0 free to mean none.
  EXPECT_EQ(m.HighestParam(), 41);
  EXPECT_EQ(m.FirstParam(59), 3);
  EXPECT_EQ(m.NextParam(3, 59), 40);
  // The count passed in doubles as the answer when no further slot is set.
  EXPECT_EQ(m.NextParam(40, 59), 59);
  EXPECT_EQ(m.FirstParam(3), 59);  // slot 3 is not below the count

  ParamMask128 high;
  for (int s = 59; s < 128; ++s) high.Set(s);
  EXPECT_EQ(high.HighestParam(), 0);
  EXPECT_EQ(ParamMask128{}.HighestParam(), 0);

  const ParamMask128& inUse = ParamMask128::InUseMask();
  EXPECT_EQ(inUse.HighestParam(), 59);
  EXPECT_TRUE(inUse.Test(58));
  EXPECT_FALSE(inUse.Test(59));
}

}  // namespace
