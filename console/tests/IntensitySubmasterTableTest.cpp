/*
 * Checks the table that decides which submaster drives a fixture's intensity. Stores set a level
 * with optional delay and fade times, TickFades moves the entries by one play tick and returns the
 * winning output, and winner and winnerLevel keep the result. Layers, rates and the exclusive byte
 * come from the global gSubmasterTable, so each test starts by resetting the engine globals. Entry
 * n is bit n - 1 of activeMask and fadingMask.
 */
#include "console/IntensitySubmasterTable.h"

#include <gtest/gtest.h>

#include "console/tests/KelmRig.h"

using namespace kelm;

namespace {

struct Table : ::testing::Test {
  kelmtest::TestFixture fixture;
  IntensitySubmasterTable table{&fixture};

  void SetUp() override {
    kelmtest::ResetEngineGlobals();
    SetPlayTickMilliseconds(100);
    // Entries count from 1, and each needs its full rate set here so that the times in the tests
    // pass unscaled.
    for (int s = 1; s <= kSubmasterCount; ++s) gSubmasterTable[static_cast<size_t>(s)].ratePercent = 100;
  }
  // The times go in twice, once in the record and once as the down times, so a falling level uses
  // the same delay and fade as a rising one.
  uint8_t Store(int s, int16_t level, TaggedTime delay = kTaggedNoTime, TaggedTime fade = kTaggedNoTime) {
    ParamValueRecord r;
    r.delay = delay;
    r.fade = fade;
    return table.StoreSubmasterValue(s, level, DownTimes{delay, fade}, 0, 0, r);
  }
  uint8_t Tick(int times = 1) {
    uint8_t out = 0;
    for (int i = 0; i < times; ++i) out = table.TickFades();
    return out;
  }
};

TEST_F(Table, TheHighestOutputOnTheTopLayerWins) {
  Store(1, 102);  // 40 percent
  Store(2, 179);  // 70 percent
  EXPECT_EQ(Tick(), 179);
  EXPECT_EQ(table.winner, 2);
  // Releasing the winner hands the intensity to the next highest entry on the following tick.
  table.ReleaseEntry(2, false);
  EXPECT_EQ(Tick(), 102);
  EXPECT_EQ(table.winner, 1);

  // A higher layer at 10 percent overrides 90 percent below.
  gSubmasterTable[5].layerIndex = 3;
  Store(3, 230);
  Store(5, 26);
  EXPECT_EQ(Tick(), 26);
  EXPECT_EQ(table.winner, 5);
  EXPECT_EQ(table.FindWinner(), 5);
}

TEST_F(Table, OnEqualOutputsAHigherEntryTakesOverOnlyWhenRisingOrAlone) {
  // Entry 1 waits out a delay at 100, so it counts as fading.
  table.startLevel = 100;
  Store(1, 100, 0x8005, 0x4064);
  table.startLevel = -1;
  Store(2, 100);
  EXPECT_EQ(Tick(), 100);
  EXPECT_EQ(table.winner, 1);
  table.entries[2].rising = 1;
  Tick();
  EXPECT_EQ(table.winner, 2);
  table.entries[2].rising = 0;

  // Once nothing else fades, the higher entry wins.
  table.FinishFades();
  Tick();
  EXPECT_EQ(table.winner, 2);
}

TEST_F(Table, ZeroStoresStayToReportTheirCodeOrGo) {
  Store(1, 200);
  Tick();
  // 0x4014 is 20 steps of 10 ms. With 100 ms ticks the fade is over within the three ticks that
  // follow.
  Store(1, -2, kTaggedNoTime, 0x4014);  // 200 ms down
  Tick(3);
  // A negative code keeps the entry active at zero so the code can be reported, whereas a plain 0
  // below drops the entry once its fade ends.
  EXPECT_TRUE(table.activeMask & 1u);
  EXPECT_EQ(table.zeroCode, -2);
  EXPECT_EQ(table.winnerLevel, 0);

  Store(2, 200);
  Tick();
  Store(2, 0, kTaggedNoTime, 0x4014);
  Tick(3);
  EXPECT_FALSE(table.activeMask & 2u);
}

TEST_F(Table, AnEqualStoreChangesNothing) {
  Store(1, 200, kTaggedNoTime, 0x8002);  // 2 s
  // Half a second of the 2 s fade has passed, so a restart by the second store would show in both
  // the time left and the position.
  Tick(5);
  const int32_t left = table.entries[1].fadeLeftMs;
  const uint32_t position = table.entries[1].position;
  ASSERT_GT(left, 0);
  Store(1, 200, kTaggedNoTime, 0x8002);
  EXPECT_EQ(table.entries[1].fadeLeftMs, left);
  EXPECT_EQ(table.entries[1].position, position);
}

TEST_F(Table, RateZeroHoldsAndHalfRateDoublesWhatIsLeft) {
  Store(1, 200, 0x8001, 0x8002);
  Tick(4);  // 600 ms of the delay left
  table.SetEntryRate(1, 0);
  // A held entry leaves the fading mask, and its remaining times stand still until a rate returns.
  EXPECT_FALSE(table.fadingMask & 1u);
  Tick(3);
  EXPECT_EQ(table.entries[1].delayLeftMs, 600);
  table.SetEntryRate(1, 512);
  EXPECT_TRUE(table.fadingMask & 1u);
  // At half rate the remaining 600 ms become 1200, and the untouched 2 s fade becomes 4000 ms.
  EXPECT_EQ(table.entries[1].delayLeftMs, 1200);
  EXPECT_EQ(table.entries[1].fadeLeftMs, 4000);
}

TEST_F(Table, AnExclusiveWinnerTakesTheIntensityAlone) {
  Store(1, 100);
  gSubmasterTable[2].contextByte = 1;
  Store(2, 150);
  EXPECT_EQ(table.FindWinner(), 2 | kWinnerExclusive);
  // Finding the exclusive winner also removed entry 1, so this call changes the table and does not
  // just read it.
  EXPECT_EQ(table.activeMask, 2u);
}

TEST_F(Table, DelaysReadEveryCodeAsTheEngineDoes) {
  Store(1, 100, 0xA005, 0x4064);
  EXPECT_EQ(table.entries[1].delayLeftMs, 5000);
  Store(2, 100, 0x8003, 0x4064);
  EXPECT_EQ(table.entries[2].delayLeftMs, 3000);
}

TEST_F(Table, SubmasterNumbersOutsideTheTableAreIgnored) {
  // 33 is one past the last entry, and 0 is unused because entries count from 1.
  for (int s : {0, -1, 33, 1000}) {
    Store(s, 100);
    table.ReleaseEntry(s, true);
    table.SetHold(s, true);
    table.SetEntryRate(s, 0);
    table.KeepOnly(s);
    table.FaderChanged(s);
  }
  EXPECT_EQ(table.activeMask, 0u);
  EXPECT_EQ(table.fadingMask, 0u);
}

TEST(StepPositions, StopAtTheLimitAlsoOnOverflow) {
  // Adding 2 << 16 here would wrap a 32-bit value round to 0x10000, far below the limit, so the
  // step must notice the overflow and stop at 0xFFFF << 16.
  uint32_t p = 0xFFFF0000u;
  EXPECT_TRUE(StepUp16(p, 0xFFFF, 0x20000));
  EXPECT_EQ(p, 0xFFFF0000u);
  p = 10u << 16;
  EXPECT_FALSE(StepUp16(p, 20, 1u << 16));
  EXPECT_EQ(p, 11u << 16);
  EXPECT_TRUE(StepDown16(p, 0, 0xFFFFFFFFu));
  EXPECT_EQ(p, 0u);
}

}  // namespace
