/*
 * Checks the effects that move a parameter around its level, first as plain calculations on an
 * effect state and then on a parameter that is ticked. A phase counts sixty-fourths of a degree,
 * so a turn is 360 * 64 = 23040 steps. A wave shape turns the phase into a value between -32767
 * and 32767, the size scales that to an offset, and the parameter adds the offset to its level
 * within its limits. The tick length is a global, so tests that advance time set it through
 * SetPlayTickMilliseconds or TickMs.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>

#include "console/KelmEffects.h"
#include "console/tests/KelmRig.h"

using namespace kelm;
using kelmtest::Rig;

namespace {

// The shape shares one word with the option flags, shifted above them. Base size and size start
// equal because scaling by a submaster changes the running size.
ParamEffectState wave(uint8_t shape, int16_t size, uint16_t flags = 0) {
  ParamEffectState e;
  e.kind = kEffectWave;
  e.size = e.baseSize = size;
  e.flags = static_cast<uint16_t>(flags | shape << kEffectShapeShift);
  return e;
}

// Lowest and highest offset over a whole turn.
std::pair<int32_t, int32_t> swing(ParamEffectState e) {
  int32_t lo = INT32_MAX, hi = INT32_MIN;
  // A step of 16 is a quarter of a degree, and it lands exactly on 90 and 270 degrees (5760 and
  // 17280), so the true peaks are sampled.
  for (int p = 0; p < kPhaseTurn; p += 16) {
    e.phase = static_cast<uint16_t>(p);
    const int32_t v = EffectValue(e, kEffectModeAtOnce);
    lo = std::min(lo, v);
    hi = std::max(hi, v);
  }
  return {lo, hi};
}

// A two-sided wave of size 100 spans 100 in total, from -50 to 50. One-sided, the same span lies
// wholly above or below the level.
TEST(KelmWaves, SineSwingsHalfTheSizeEitherSideOrTheWholeSizeOneSided) {
  EXPECT_EQ(swing(wave(kShapeSine, 100)), std::make_pair(-50, 50));
  EXPECT_EQ(swing(wave(kShapeSine, 100, kEffectOneSidedUp)), std::make_pair(0, 100));
  EXPECT_EQ(swing(wave(kShapeSine, 100, kEffectOneSidedDown)), std::make_pair(-100, 0));
}

TEST(KelmWaves, ShapesAtTheirTurningPoints) {
  struct Case {
    uint8_t shape;
    int degree64;
    int32_t w;
  } cases[] = {
      {kShapeSine, 90 * 64, 32767},
      {kShapeSine, 270 * 64, -32767},
      {kShapeSine, 45 * 64, 23170},
      {1, 0, 0},
      {1, 90 * 64, 32767},
      {1, 270 * 64, -32767},
      {1, 45 * 64, 16384},
      {kShapeFallingSaw, 45 * 64, -16384},
      {kShapeFallingSaw, 90 * 64, 32767},
      {kShapeFallingSaw, 270 * 64, 32767},
      {kShapeRisingSaw, 45 * 64, 16384},
      {kShapeRisingSaw, 90 * 64, -32767},
      {kShapeRisingSaw, 270 * 64, -32767},
      {kShapeSquare, 90 * 64 - 1, -32767},
      {kShapeSquare, 90 * 64, 32767},
      {kShapeSquare, 270 * 64 - 1, 32767},
      {kShapeSquare, 270 * 64, -32767},
  };
  // The rows at 90 * 64 - 1 and 270 * 64 - 1 pin the square's edges to a single phase step.
  for (const Case& c : cases) {
    ParamEffectState e = wave(c.shape, 100);
    e.phase = static_cast<uint16_t>(c.degree64);
    EXPECT_EQ(WaveValue(e), c.w) << int(c.shape) << " at " << c.degree64;
  }
  // The square is low before 90 degrees and high from there up to 270, so 10 and 180 degrees give
  // the two halves of its size.
  ParamEffectState square = wave(kShapeSquare, 100);
  square.phase = 10 * 64;
  EXPECT_EQ(EffectValue(square, kEffectModeAtOnce), -50);
  square.phase = 180 * 64;
  EXPECT_EQ(EffectValue(square, kEffectModeAtOnce), 50);
}

// The sine is interpolated between whole degrees in sixty-fourths, the
// fraction rounded toward zero: every phase of a turn, for the plain sine,
// the stepped sine and the plain-sine fast path, against that formula on the
// degree table.
TEST(KelmWaves, SineInterpolationAtEveryPhaseRoundsTowardZero) {
  for (int p = 0; p < kPhaseTurn; ++p) {
    // The last degree of the turn reads entry 360, so the table needs one entry more than there
    // are degrees.
    const int32_t a = gSineDegrees[static_cast<size_t>(p / 64)], b = gSineDegrees[static_cast<size_t>(p / 64 + 1)];
    // Integer division truncates toward zero, which matters on falling stretches: -7 / 64 is 0,
    // while a right shift would give -1.
    const int32_t want = a + (b - a) * (p % 64) / 64;
    for (uint8_t shape : {kShapeSine, kShapeSteppedSine}) {
      ParamEffectState e = wave(shape, 100);
      e.phase = static_cast<uint16_t>(p);
      ASSERT_EQ(WaveValue(e), want) << int(shape) << " at " << p;
    }
    ParamEffectState e = wave(kShapeSine, 100);
    e.phase = static_cast<uint16_t>(p);
    ASSERT_EQ(WaveValue<true>(e), want) << "plain at " << p;
  }
}

// The 16.16 sine of the eased fades: any angle, wrapped into a turn, then
// interpolated between whole degrees with the fraction's product floored.
TEST(KelmWaves, SineAt16WrapsAndInterpolatesBetweenWholeDegrees) {
  constexpr int64_t kTurn16 = int64_t{360} << 16;
  // The range covers two turns on either side of zero, and the odd step makes the fractions vary
  // from one sample to the next.
  for (int64_t v = -2 * kTurn16 - 5; v < 2 * kTurn16; v += 977) {
    int64_t d = v % kTurn16;
    // The remainder of a negative number is negative or zero in C++, so it is lifted into the turn
    // before it can index the table.
    if (d < 0) d += kTurn16;
    const int32_t a = gSineDegrees[static_cast<size_t>(d >> 16)], b = gSineDegrees[static_cast<size_t>((d >> 16) + 1)];
    // Here the shift rounds down, unlike the division used for the phase-based sine. The two
    // roundings must not be exchanged.
    ASSERT_EQ(SineAt16(v), a + static_cast<int32_t>((int64_t{b - a} * (d & 0xFFFF)) >> 16)) << v;
  }
}

TEST(KelmWaves, PhaseAdvanceCarriesItsRemainder) {
  kelmtest::ResetEngineGlobals();
  SetPlayTickMilliseconds(40);
  ParamEffectState e = wave(kShapeSine, 100);
  e.ratedPeriod = 1000;
  // Five ticks of 40 ms are a fifth of the period, so the phase is 23040 / 5 = 4608. One tick is
  // worth 921.6 steps, and dropping the fraction each time would end at 4605.
  for (int i = 0; i < 5; ++i) EffectStep(e, kEffectModeRamp);
  EXPECT_EQ(e.phase, 4608);

  ParamEffectState slow = wave(kShapeSine, 100);
  // At this period a tick is worth 15.36 steps, still enough to move the phase each time.
  slow.ratedPeriod = 60000;
  for (int i = 0; i < 10; ++i) {
    const uint16_t before = slow.phase;
    EffectStep(slow, kEffectModeRamp);
    EXPECT_GT(slow.phase, before) << "tick " << i;
  }

  // Backwards, and a stall of many seconds stays inside one turn.
  ParamEffectState back = wave(kShapeSine, 100, kEffectBackwards);
  back.ratedPeriod = 20;
  // One tick of an hour against a 20 ms period is 180000 turns, so the phase has to be reduced by
  // whole turns rather than by a single subtraction.
  SetPlayTickMilliseconds(3600000);
  EffectStep(back, kEffectModeRamp);
  EXPECT_LT(back.phase, kPhaseTurn);
  back.ratedPeriod = 0;  // a frozen wave does not move
  const uint16_t frozen = back.phase;
  EffectStep(back, kEffectModeRamp);
  EXPECT_EQ(back.phase, frozen);
}

TEST(KelmWaves, RateAndFaderScaleThePeriod) {
  kelmtest::ResetEngineGlobals();
  ParamEffectState e = wave(kShapeSine, 100);
  e.basePeriod = e.period = 1000;
  gSubmasterTable[2].ratePercent = 50;
  RateEffect(e, 2);
  EXPECT_EQ(e.owner, 2);
  // Half the rate doubles the period: 1000 * 100 / 50 = 2000.
  EXPECT_EQ(e.ratedPeriod, 2000);

  gSubmasterTable[2].ratePercent = 100;
  gSubmasterTable[2].mixing = 1;
  gSubmasterTable[2].fadeState = kFadeOut;
  gSubmasterTable[2].fadeLevel = 0;
  RateEffect(e, 2);
  // A mixing submaster faded down to 0 stretches the period to twice its base and no further,
  // while the size does go to 0.
  EXPECT_EQ(e.period, 2000);
  ScaleSizeBySubmaster(e, 2);
  EXPECT_EQ(e.size, 0);
  RateEffect(e, 0);
  // Owner 0 stands for no submaster, so the period is left unscaled.
  EXPECT_EQ(e.ratedPeriod, e.period);
}

TEST(KelmWaves, MergeKeepsTheRunningPhaseMovedByTheNewStart) {
  ParamEffectState running = wave(kShapeSine, 50), incoming = wave(kShapeSine, 80);
  running.startPhase = 10;
  running.phase = 1000;
  incoming.startPhase = static_cast<uint16_t>(-350);  // the same as 10 degrees
  MergeEffect(running, incoming);
  EXPECT_EQ(running.phase, 1000);
  incoming.startPhase = 40;
  MergeEffect(running, incoming);
  // The start moved from 10 to 40 degrees, so the running phase shifts by 30 * 64 = 1920 to 2920
  // instead of starting again.
  EXPECT_EQ(running.phase, 1000 + 30 * 64);
  EXPECT_EQ(running.size, 80);
  // The incoming effect receives the phase too, so both copies agree whichever is used afterwards.
  EXPECT_EQ(incoming.phase, running.phase);
}

TEST(KelmWaves, SwingRunsBetweenTwoLevels) {
  ParamEffectState e;
  SetupSwing(e, 200, 50, 255);
  // The swing starts at the first level and reaches down to the second: 200 - 50 = 150, all on one
  // side.
  EXPECT_TRUE(e.flags & kEffectOneSidedDown);
  EXPECT_EQ(e.size, 150);
  EXPECT_EQ(e.startPhase, 90);
  SetupSwing(e, 1000, 5000, 65535);
  EXPECT_TRUE(e.flags & kEffectOneSidedUp);
  // The state is reused, so the direction flag of the first setup must have been cleared.
  EXPECT_FALSE(e.flags & kEffectOneSidedDown);
  // On a 16-bit range the difference is divided down to effect size units, here 4000 / 63 = 63.
  EXPECT_EQ(e.size, 4000 / 63);
}

struct Effects : Rig {
  // The effect has to be in the active record before JumpToLevel, because the jump is what starts
  // it running.
  void Start(int16_t size, int32_t period, uint16_t level, uint16_t flags = 0) {
    ParamValueRecord& r = *param->activeRecord;
    r.effect = wave(kShapeSine, size, flags);
    r.effect.basePeriod = r.effect.period = period;
    param->JumpToLevel(level);
  }
};

TEST_F(Effects, AWaveOnAParameterMovesItsOutputAroundTheLevel) {
  Start(100, 1000, 100);
  EXPECT_TRUE(param->moveFlags & kMoveEffectRuns);
  int lo = 255, hi = 0;
  // 50 ticks of 40 ms cover two whole turns of the 1000 ms wave.
  for (int i = 0; i < 50; ++i) {
    TickMs(40);
    lo = std::min<int>(lo, param->currentOutput);
    hi = std::max<int>(hi, param->currentOutput);
    ASSERT_EQ(frame.values[10], param->currentOutput);
  }
  // The ideal range is 50 to 150. Ticks are 14.4 degrees apart and can miss the exact peak, hence
  // the small tolerance.
  EXPECT_LE(lo, 52);
  EXPECT_GE(lo, 50);
  EXPECT_GE(hi, 148);
  EXPECT_LE(hi, 150);

  Start(100, 1000, 100, kEffectOneSidedUp);
  hi = 0;
  for (int i = 0; i < 50; ++i) {
    TickMs(40);
    ASSERT_GE(param->currentOutput, 100);
    hi = std::max<int>(hi, param->currentOutput);
  }
  EXPECT_GE(hi, 198);
}

TEST_F(Effects, OffsetsStayInsideTheLimits) {
  param->highLimit = 200;
  Start(100, 1000, 180);
  for (int i = 0; i < 50; ++i) {
    TickMs(40);
    ASSERT_LE(param->currentOutput, 200);
  }
  // Setting the offset by hand tests the clamp alone: 180 + 90 = 270 is cut to 200, and 40 - 90 =
  // -50 is raised to 30.
  param->runningEffect.offset = 90;
  EXPECT_EQ(param->ComputeOutput(), 200);
  param->lowLimit = 30;
  param->activeRecord->level = 40;
  param->runningEffect.offset = -90;
  EXPECT_EQ(param->ComputeOutput(), 30);
}

TEST_F(Effects, StartDefaultsAndRateLimits) {
  Start(0, 5, 100);  // no size, a period below the 20 ms floor
  EXPECT_EQ(param->runningEffect.size, 200);
  EXPECT_EQ(param->runningEffect.ratedPeriod, 20);
  Start(0, 0, 100);
  // A period of 0 in the record takes the 500 ms default, while the 5 ms above was raised to the
  // floor.
  EXPECT_EQ(param->runningEffect.period, 500);
}

TEST_F(Effects, ParametersStartedByOneMessageMoveInStep) {
  kelmtest::Frame other;
  kelm::ParamSetup s = kelmtest::MakeSetup(fixture, other, 9, 11);
  DmxOutputMgr8bit mgr2(s, false, nullptr, true);
  s.outputManager = &mgr2;
  GenParam second(s);
  SetPlayTickMilliseconds(40);
  gPlaybackContext.messageSerial = 17;
  Start(100, 1000, 100);
  second.activeRecord->effect = param->layers[0].effect;
  // The copied phase is cleared, so matching phases can only come from the shared message serial.
  second.activeRecord->effect.phase = 0;
  second.JumpToLevel(100);
  EXPECT_EQ(second.runningEffect.phase, param->runningEffect.phase);
  // A later message starts afresh.
  gPlaybackContext.messageSerial = 18;
  second.activeRecord->effect.startPhase = 90;
  second.activeRecord->effect.kind = kEffectWave;
  // Without a running wave there is no old phase to carry over, so the jump has to begin a new
  // one.
  second.runningEffect.kind = kEffectNone;
  second.JumpToLevel(100);
  // The start of 90 degrees plus one tick: 23040 * 40 / 1000 = 921.6, cut to 921.
  EXPECT_EQ(second.runningEffect.phase, 90 * 64 + 921);
}

TEST_F(Effects, RandomWalkWandersInsideItsSize) {
  ParamValueRecord& r = *param->activeRecord;
  r.effect.kind = kEffectRandom;
  r.effect.size = r.effect.baseSize = 60;
  r.effect.basePeriod = r.effect.period = 400;
  param->JumpToLevel(120);
  int lo = 255, hi = 0;
  for (int i = 0; i < 2000; ++i) {
    TickMs(20);
    lo = std::min<int>(lo, param->currentOutput);
    hi = std::max<int>(hi, param->currentOutput);
  }
  EXPECT_GE(lo, 60);
  EXPECT_LE(hi, 180);
  // The bounds alone would also pass for a value that stands still, so the walk must cover some
  // distance.
  EXPECT_GT(hi - lo, 30);
}

TEST_F(Effects, StoppingAnEffectReplansTheLevel) {
  Start(100, 1000, 100);
  TickMs(40, 5);
  param->StopEffect(true);
  EXPECT_EQ(param->runningEffect.kind, kEffectNone);
  // The next tick brings the output back to the bare level, with no offset left over.
  TickMs(40);
  EXPECT_EQ(param->currentOutput, 100);
  EXPECT_FALSE(param->moveFlags & kMoveEffectRuns);
}

}  // namespace

namespace {

struct PanWaves : kelmtest::Rig {};

TEST_F(PanWaves, ANewLevelUnderARunningWaveMeetsTheWaveAtATurningPoint) {
  Build(kIndexPan, 10, 65535);  // a 16-bit pan: sizes count 64 steps
  ParamValueRecord& r = *param->activeRecord;
  r.effect = wave(kShapeSine, 40);
  r.effect.basePeriod = r.effect.period = 1000;
  param->JumpToLevel(10000);
  TickMs(40, 5);
  param->PlanMove(20000, kTaggedNoTime, 0x8002, kTimingUnchanged);
  EXPECT_EQ(param->runningEffect.kind, kEffectWave);
  EXPECT_TRUE(param->moveFlags & kMoveBounded);
  // Size 40 in steps of 64 is a span of 2560, so the wave turns 1280 either side of the new level.
  const int lo = 20000 - 1280, hi = 20000 + 1280;
  EXPECT_TRUE(param->targetOutput == lo || param->targetOutput == hi) << param->targetOutput;
  EXPECT_GT(param->fadeLeftMs, 100);
  int previous = param->currentOutput;
  for (int i = 0; i < 100; ++i) {
    TickMs(40);
    ASSERT_GE(param->currentOutput, previous - 1280) << "tick " << i;  // no jump back
    previous = param->currentOutput;
  }
  // Once the move has met the wave the bound is lifted, and the output stays within the swing
  // around 20000.
  EXPECT_FALSE(param->moveFlags & kMoveBounded);
  EXPECT_GE(param->currentOutput, lo);
  EXPECT_LE(param->currentOutput, hi);
}

TEST_F(PanWaves, LeavingAWaveForAPlainLevelStopsItAndArrives) {
  Build(kIndexTilt, 10);
  ParamValueRecord& r = *param->activeRecord;
  r.effect = wave(kShapeSine, 40);
  r.effect.basePeriod = r.effect.period = 1000;
  param->JumpToLevel(100);
  TickMs(40, 12);
  // The record loses its effect before the move is planned, which is how PlanMove learns that the
  // new level is a plain one.
  r.effect.kind = kEffectNone;
  param->PlanMove(60, kTaggedNoTime, 0x8001, kTimingUnchanged);
  EXPECT_EQ(param->runningEffect.kind, kEffectNone);
  TickMs(40, 100);
  EXPECT_EQ(param->currentOutput, 60);
  // Neither the braking phase nor the effect may still be marked once the level is reached.
  EXPECT_FALSE(param->moveFlags & (kMoveBraking | kMoveEffectRuns));
}

}  // namespace
