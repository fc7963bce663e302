/*
 * Checks the values a ramp gives at chosen moments, without waiting in real time. A test starts a
 * ramp, moves the shared clock with at(), and calls RampStep to bring the value up to that time.
 * The clock is common to all ramps, so it must be set before a ramp starts as well as before it is
 * stepped.
 */
#include <gtest/gtest.h>

#include "control/ParamRamp.h"

using namespace zelo;

namespace {

// Ramps on a clock the test sets.
class ControlRampTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RampInit(ramp);
    at(0);
  }
  // Seconds count from the clock's origin and become nanoseconds: at(1.5) adds 1,500,000,000. They
  // must not be negative, because the offset is cast to unsigned.
  void at(double seconds) { RampClockUpdateAt(RampClockOrigin() + static_cast<uint64_t>(seconds * 1e9)); }
  ParamRamp ramp;
};

TEST_F(ControlRampTest, LinearAndEasedFades) {
  RampStart(ramp, 0, 1.0f, 2.0);
  at(1);
  EXPECT_FLOAT_EQ(RampStep(ramp), 0.5f);
  at(3);
  EXPECT_FLOAT_EQ(RampStep(ramp), 1.0f);
  EXPECT_TRUE(RampIsIdle(ramp));

  ParamRamp eased;
  RampInit(eased);
  // Puts the clock back from 3 s so that this fade starts at 0 and is half done at 1 s.
  at(0);
  RampStart(eased, kRampEaseOut, 1.0f, 2.0);
  at(1);
  // Half way, easing out gives 1 - (1 - 0.5)^2 = 0.75, where the linear fade gave 0.5.
  EXPECT_FLOAT_EQ(RampStep(eased), 0.75f);

  RampStart(eased, 0, 5.0f, 0);
  EXPECT_EQ(eased.value, 5.0f) << "0 seconds jumps";
  EXPECT_TRUE(RampIsIdle(eased));
}

TEST_F(ControlRampTest, FadeOutAndTheClockNeverRunsBack) {
  RampStartFadeOut(ramp, 2.0);
  at(1.5);
  // The fade-out runs from 1 to 0: 1 - 1.5 / 2 = 0.25.
  EXPECT_FLOAT_EQ(RampStep(ramp), 0.25f);
  RampClockUpdateAt(0);
  EXPECT_EQ(RampClock(), 0.0);
  RampStartFadeOut(ramp, 0);
  EXPECT_EQ(RampStep(ramp), 0.0f);
}

TEST_F(ControlRampTest, CyclingWraps) {
  RampStartCycle(ramp, 0.5f, 0.0f, 360.0f);
  at(1);
  EXPECT_NEAR(RampStep(ramp), 180.0f, 1e-3);
  // Half a cycle per second makes 1.05 cycles at 2.1 s, or 378, which wraps to 18; at 2.6 s, 468
  // wraps to 108.
  at(2.1);
  EXPECT_NEAR(RampStep(ramp), 18.0f, 1e-3);
  at(2.6);
  EXPECT_NEAR(RampStep(ramp), 108.0f, 1e-3);
}

TEST_F(ControlRampTest, DmxInput) {
  const uint8_t full[2] = {0, 0};
  RampSetFromDmx(ramp, full, kRampInverted, kFadeEveryChange, 100.0f, 0);
  EXPECT_FLOAT_EQ(ramp.value, 100.0f) << "inverted 8-bit 0 is full scale";

  ParamRamp z;
  RampInit(z);
  const uint8_t a[2] = {0x80, 0x00};  // 32768: a jump from 0
  RampSetFromDmx(z, a, kZPositionRampMode, kZPositionJumpThreshold, kFullScale16, kZPositionFadeSeconds);
  EXPECT_TRUE(RampIsIdle(z));
  EXPECT_FLOAT_EQ(z.value, 32768.0f);

  // The size of a change is measured from the previous input.
  const uint8_t small[2] = {0x81, 0x00};  // +256
  RampSetFromDmx(z, small, kZPositionRampMode, kZPositionJumpThreshold, kFullScale16, kZPositionFadeSeconds);
  EXPECT_FALSE(RampIsIdle(z)) << "a change of 256 fades";
  at(0.07);
  EXPECT_FLOAT_EQ(RampStep(z), 33024.0f);
  const float before = z.value;
  RampSetFromDmx(z, small, kZPositionRampMode, kZPositionJumpThreshold, kFullScale16, kZPositionFadeSeconds);
  EXPECT_EQ(z.value, before) << "the same bytes again do nothing";
  EXPECT_TRUE(RampIsIdle(z));

  // 0x9000 is 36864, a change of 3840 from 33024.
  const uint8_t large[2] = {0x90, 0x00};
  RampSetFromDmx(z, large, kZPositionRampMode, kZPositionJumpThreshold, kFullScale16, kZPositionFadeSeconds);
  EXPECT_TRUE(RampIsIdle(z)) << "a change above 655 jumps";
  EXPECT_FLOAT_EQ(z.value, 36864.0f);

  ParamRamp x;
  RampInit(x);
  // 65535 from 0 is far beyond the jump threshold used above, yet kFadeEveryChange still makes it
  // fade.
  const uint8_t far[2] = {0xFF, 0xFF};
  RampSetFromDmx(x, far, kPositionRampMode, kFadeEveryChange, kFullScale16, 1.0);
  EXPECT_FALSE(RampIsIdle(x)) << "positions fade every change";
}

}  // namespace
