/*
 * Checks the 16-bit time codes in both directions, their descriptor variants, normalizing and rate
 * scaling. The top bits choose the form: 0x4000 holds hundredths, 0x8000 whole seconds, 0xA000 a
 * flagged count and 0xC000 a speed, while codes below 0x4000 carry no time.
 */
#include "console/TaggedTime.h"

#include <gtest/gtest.h>

// Whole seconds take the seconds form, so 100 becomes 0x8001 while 150 stays in hundredths as
// 0x4096. Above 16383 hundredths the seconds form is used anyway, capped at 8191 s. A count of
// 8192 no longer fits 13 bits and becomes hundredths, 0x4000 + 8192 = 0x6000.
TEST(TaggedTime, Encode) {
  struct Case {
    int32_t hundredths;
    bool count;
    TaggedTime code;
  };
  const Case cases[] = {
      {0, false, 0x4000},     {-5, true, 0x4000},     {100, false, 0x8001},    {150, false, 0x4096},
      {16383, false, 0x7FFF}, {16400, false, 0x80A4}, {819100, false, 0x9FFF}, {819101, false, 0x9FFF},
      {5, true, 0xA005},      {8191, true, 0xBFFF},   {8192, true, 0x6000},    {1, false, 0x4001},
  };
  for (const Case& c : cases)
    EXPECT_EQ(EncodeTaggedTime(c.hundredths, c.count), c.code) << c.hundredths << " " << c.count;
}

TEST(TaggedTime, DecodeAndItsFlag) {
  bool flag = true;
  EXPECT_EQ(DecodeTaggedTime(0x8005, &flag), 500);
  EXPECT_FALSE(flag);
  EXPECT_EQ(DecodeTaggedTime(0xA005, &flag), 5);
  EXPECT_TRUE(flag);
  EXPECT_EQ(DecodeTaggedTime(0x4096, &flag), 150);
  EXPECT_FALSE(flag);
  EXPECT_EQ(DecodeTaggedTime(0x3FFF), 0);
  EXPECT_EQ(DecodeTaggedTime(0xC010), 0);
}

// The descriptor forms differ at the edges: zero is 0x8000, not 0x4000, and a flagged code decodes
// to 0 with only the flag set, where DecodeTaggedTime returns 5 for 0xA005.
TEST(TaggedTime, DescriptorVariants) {
  EXPECT_EQ(EncodeDescriptorTime(0, false), 0x8000);
  EXPECT_EQ(EncodeDescriptorTime(0, true), 0xA000);
  EXPECT_EQ(EncodeDescriptorTime(static_cast<uint32_t>(-1), false), 0x9FFF);
  EXPECT_EQ(EncodeDescriptorTime(150, false), 0x4096);
  bool flag = false;
  EXPECT_EQ(DecodeDescriptorTime(0xA005, &flag), 0);
  EXPECT_TRUE(flag);
  EXPECT_EQ(DecodeDescriptorTime(0xE000, &flag), 0);
  EXPECT_TRUE(flag);
  EXPECT_EQ(DecodeDescriptorTime(0x8003, &flag), 300);
  EXPECT_FALSE(flag);
  EXPECT_EQ(DecodeDescriptorTime(0xC005, &flag), 0);
  EXPECT_FALSE(flag);
}

TEST(TaggedTime, Normalize) {
  const std::pair<TaggedTime, TaggedTime> cases[] = {{0x4064, 0x8001}, {0x4065, 0x4065}, {0x4000, 0x8000},
                                                     {0x40C8, 0x8002}, {0xA123, 0xA000}, {0x1234, 0},
                                                     {0xC123, 0xC123}, {0x8005, 0x8005}};
  for (auto [in, out] : cases) EXPECT_EQ(NormalizeTaggedTime(in), out) << std::hex << in;
}

// Times are multiplied by 1024 / rate and speeds by rate / 1024. The caps keep a result inside its
// form: 0x2000 doubled would be 0x4000, a jump, so it stops at 0x3FFF.
TEST(TaggedTime, RateScalingKeepsFormsAndCaps) {
  const struct {
    TaggedTime in;
    uint16_t rate;
    TaggedTime out;
  } cases[] = {
      {0x4064, 512, 0x40C8},   // 1 s at half speed: 2 s
      {0x7FFF, 512, 0x8147},   // 327.66 s: becomes 327 s
      {0x9388, 512, 0x9FFF},   // 5000 s doubled: capped at 8191 s, never a flagged count
      {0xBFFF, 512, 0xBFFF},   // flagged stays flagged, capped
      {0xA064, 2048, 0xA032},  // double speed halves
      {0xC100, 512, 0xC080},   // speeds slow down
      {0xFFFF, 4096, 0xFFFF},  // and are capped
      {0x4000, 512, 0x4000},   // a jump stays a jump
      {0x4064, 0, 0x4064},     // rate 0: no scaling
      {0x2000, 512, 0x3FFF},   // no-time codes keep their form
  };
  for (const auto& c : cases)
    EXPECT_EQ(ScaleTaggedTimeByRate(c.in, c.rate), c.out) << std::hex << c.in << " @" << std::dec << c.rate;
}
