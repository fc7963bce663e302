#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "render/FrameDivision.h"

namespace {

class FrameDivisionTest : public ::testing::Test {
 protected:
  void SetUp() override { ZeloResetFrameDivision(); }
  void TearDown() override { ZeloResetFrameDivision(); }

  // "x" for a tick that starts a frame, "." for a skipped one.
  static std::string run(int ticks, uint64_t start = 1'000, uint64_t step = 16'666'667) {
    std::string out;
    for (int i = 0; i < ticks; ++i) {
      const uint64_t t = start + static_cast<uint64_t>(i) * step;
      const uint64_t answer = ZeloFrameDivisionGate(t);
      EXPECT_TRUE(answer == 0 || answer == t);
      out += answer ? 'x' : '.';
    }
    return out;
  }
};

TEST_F(FrameDivisionTest, OutOfRangeDivisionsFallBackToOne) {
  for (int n : {0, 9, -3, 100}) {
    ZeloSetFrameDivision(n);
    EXPECT_EQ(ZeloFrameDivision(), 1) << n;
  }
  ZeloSetFrameDivision(8);
  EXPECT_EQ(ZeloFrameDivision(), 8);
}

TEST_F(FrameDivisionTest, OneTickInNStartsAFrame) {
  struct Case {
    int n;
    const char* pattern;
  };
  const std::vector<Case> cases = {
      {1, ".xxxxxx"},
      {2, "..x.x.x.x"},
      {3, "...x..x..x"},
  };
  for (const Case& c : cases) {
    ZeloResetFrameDivision();
    ZeloSetFrameDivision(c.n);
    EXPECT_EQ(run(static_cast<int>(std::string(c.pattern).size())), c.pattern) << "N = " << c.n;
  }
}

TEST_F(FrameDivisionTest, SkippedTicksSampleNetworkTimeAtMostOnceASecond) {
  // N = 1 never skips after the first tick: no sample, even with the switch on.
  ZeloSetFrameDivisionTimeSync(true);
  run(200);
  EXPECT_EQ(ZeloFrameDivisionTimeSamples(), 0u);

  // N = 2 at 120 Hz for 3 s: one skipped tick a second takes the sample.
  ZeloResetFrameDivision();
  ZeloSetFrameDivisionTimeSync(true);
  ZeloSetFrameDivision(2);
  run(360, 2'000'000'000, 8'333'333);
  EXPECT_EQ(ZeloFrameDivisionTimeSamples(), 3u);

  // The switch off: none.
  ZeloResetFrameDivision();
  ZeloSetFrameDivision(2);
  run(360, 2'000'000'000, 8'333'333);
  EXPECT_EQ(ZeloFrameDivisionTimeSamples(), 0u);
}

TEST_F(FrameDivisionTest, OneShotAdjustmentShiftsThePhaseOnce) {
  ZeloSetFrameDivision(3);
  EXPECT_EQ(run(4), "...x");
  ZeloAdjustFrameDivisionCounter(1);
  // The shift lands after the next tick: it skips, then the counter is one
  // ahead, so the next frame comes a tick early; then the cadence holds.
  EXPECT_EQ(run(7), ".x..x..");
}

}  // namespace
