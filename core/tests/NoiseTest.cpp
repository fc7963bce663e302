/*
 * Fixes the values and visiting order of the noise table, the window of the running average and
 * the exact bytes of the indicator texts. Each cursor keeps its own phase, so two cursors that are
 * reset give the same sequence whatever they were used for before.
 */
#include "core/Noise.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace zelo;

TEST(Noise, TableAndCursors) {
  const float* t = NoiseTable();
  EXPECT_EQ(t[0], 1285.0f / 32767.0f);
  EXPECT_EQ(t[1], 2570.0f / 32767.0f);
  for (uint32_t i = 0; i < kNoiseTableSize; ++i) {
    ASSERT_GT(t[i], 0.0f) << i;
    ASSERT_LE(t[i], 1.0f) << i;
  }

  NoiseCursor a, b;
  ResetNoiseGenerator(a);
  // A reset cursor yields entry 11 first, not entry 0.
  EXPECT_EQ(NextNoiseValue(a), t[11]);
  for (int i = 0; i < 500; ++i) NextNoiseValue(a);
  ResetNoiseGenerator(a);
  ResetNoiseGenerator(b);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(NextNoiseValue(a), NextNoiseValue(b));

  // Step 11 is odd, so the cursor visits every entry before it comes back.
  ResetNoiseGenerator(a);
  for (uint32_t i = 0; i < kNoiseTableSize; ++i) NextNoiseValue(a);
  EXPECT_EQ(a.phase % kNoiseTableSize, 0u);
  EXPECT_EQ(NextNoiseValue(a), t[11]);
}

TEST(RunningAverage, WindowOfFour) {
  RunningAverage avg;
  EXPECT_EQ(avg.Value(), 0);
  avg.Add(4);
  avg.Add(8);
  EXPECT_EQ(avg.Value(), 6);
  for (int s : {12, 16, 20}) avg.Add(s);
  // The first sample has left the window: (8 + 12 + 16 + 20) / 4 = 14.
  EXPECT_EQ(avg.Value(), 14);

  RunningAverage two(2), clamped(9), one(0);
  for (int s : {-3, -4, -6}) {
    two.Add(s);
    one.Add(s);
  }
  EXPECT_EQ(two.Value(), -5);  // truncated towards zero
  // A requested size of 0 acts as a window of one, so the latest sample is the average.
  EXPECT_EQ(one.Value(), -6);
  for (int s : {1, 2, 3, 4, 5}) clamped.Add(s);
  EXPECT_EQ(clamped.Value(), 3);
}

TEST(IndicatorTexts, MacRomanBytes) {
  EXPECT_STREQ(GetTripleBulletText(), "\xA5\xA5\xA5");
  EXPECT_EQ(std::strlen(GetDoubleBulletText()), 2u);
  EXPECT_STREQ(GetBulletText(), "\xA5");
  EXPECT_STREQ(GetEllipsisText(), "\xC9");
}
