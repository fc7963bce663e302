/*
 * Plans moves on console parameters, advances them by chosen amounts of milliseconds and checks
 * the resulting output, the fixed-point state and the DMX slot. The Moves tests work on the one
 * parameter their rig builds: plan, tick, compare. Two longer runs tick a whole row of parameters
 * side by side, one against a stored hash and one against a second run that takes the slower write
 * path. Tick interval, playback context and submaster table are globals, so both long runs reset
 * the engine before they build anything.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <new>
#include <vector>

#include "console/tests/KelmRig.h"

using namespace kelm;
using kelmtest::Rig;

namespace {

struct Moves : Rig {};

// The output is kept in 16.16 fixed point and the step is rounded down: (200 << 16) / 2000 ms =
// 6553.6, kept as 6553. After 500 ms the position is 3276500, which is 49.99 levels and reads as
// 49.
TEST_F(Moves, StraightFadeStepsInFixedPointAndLandsOnTime) {
  param->PlanMove(200, kTaggedNoTime, 0x8002, kTimingUnchanged);
  EXPECT_EQ(param->stepPerMs, 6553u);
  EXPECT_EQ(param->fadeLeftMs, 2000);
  TickMs(500);
  EXPECT_EQ(param->currentOutput, 49);
  EXPECT_EQ(frame.values[10], 49);
  TickMs(500, 2);
  EXPECT_LT(param->currentOutput, 200);
  TickMs(500);
  EXPECT_EQ(param->currentOutput, 200);
  // Two thousand steps of 6553 add up to 13106000, short of 200 << 16 = 13107200. The last tick
  // therefore has to set the goal itself; adding one more step would end at 199.
  EXPECT_EQ(param->position, 200u << 16);
}

TEST_F(Moves, EasedFadeIsSlowestAtItsEndsAndLandsExactly) {
  // The low bits 0x64 are 100 hundredths, so ten ticks of 100 ms cover the fade exactly and the
  // tenth must land.
  param->PlanMove(200, kTaggedNoTime, 0xA064, kTimingUnchanged);
  EXPECT_TRUE(param->moveFlags & kMoveEased);
  std::vector<int> steps;
  int before = param->currentOutput;
  for (int i = 0; i < 10; ++i) {
    TickMs(100);
    steps.push_back(param->currentOutput - before);
    before = param->currentOutput;
    if (i < 9) {
      EXPECT_LT(param->currentOutput, 200) << "tick " << i;
    }
  }
  EXPECT_EQ(param->currentOutput, 200);
  // Only the shape is checked: the first step is smaller than the fifth, and the ninth smaller
  // than the sixth. The exact curve values are left to the hash further down.
  EXPECT_LT(steps.front(), steps[4]);
  EXPECT_LT(steps[8], steps[5]);
}

TEST_F(Moves, SpeedCodeGivesTheFadeTimeOfItsDistance) {
  // From 0 to 100 at speed 5 takes 2000 ms, or 50 levels a second. A speed code has no duration
  // until the distance is known, so the time comes out of the plan.
  param->PlanMove(100, kTaggedNoTime, 0xC005, kTimingUnchanged);
  EXPECT_EQ(param->fadeLeftMs, 2000);
  param->PlanMove(100, kTaggedNoTime, 0xC000, kTimingUnchanged);  // speed 0: no fade
  EXPECT_EQ(param->currentOutput, 100);
}

TEST_F(Moves, RateScalingOfTheContext) {
  struct Case {
    TaggedTime fade;
    TaggedTime planned;
  } cases[] = {
      {0x4064, 0x40C8},  // 1.00 s -> 2.00 s
      {0xC010, 0xC008},  // speed 16 -> 8
      {0x6000, 0x80A3},  // 81.92 s -> 163 s: past 16383 hundredths, whole seconds
      {0x9FFF, 0x9FFF},  // at most 8191 s
      {0x8005, 0x800A},
  };
  // A rate of 512 doubles times and halves speeds, so 256 stands for unchanged. Doubling 0x6000
  // (8192 hundredths) gives 16384, one more than 14 bits hold, and the code changes to whole
  // seconds: 163.84 is cut to 163, or 0xA3.
  for (const Case& c : cases) {
    SetUp();
    gPlaybackContext.rate = 512;
    gPlaybackContext.timingMode = kTimingScaled;
    param->PlanMove(200, kTaggedNoTime, c.fade, kTimingScaled);
    EXPECT_EQ(param->lastFade, c.planned) << std::hex << c.fade;
  }
  // With the at-once mode the five-second fade is dropped, and the goal is reached inside PlanMove
  // without a tick.
  SetUp();
  gPlaybackContext.rate = 512;
  param->PlanMove(200, kTaggedNoTime, 0x8005, kTimingAtOnce);
  EXPECT_EQ(param->currentOutput, 200);
}

TEST_F(Moves, InvalidTimingStateIsReportedOnceAndActsAsUnscaled) {
  gConsoleTextRing.linkWord = 1;
  gPlaybackContext.rate = 512;
  param->PlanMove(100, kTaggedNoTime, 0x4064, 4);
  // The doubled rate must not show here: an unknown state keeps the code as given, 100 hundredths
  // or 1000 ms.
  EXPECT_EQ(param->lastFade, 0x4064);
  EXPECT_EQ(param->fadeLeftMs, 1000);
  // A second, different bad state must stay silent, so the report is limited per run of the engine
  // and not per state value.
  param->PlanMove(50, kTaggedNoTime, 0x4064, 7);
  const std::vector<std::string> texts = kelmtest::DrainConsoleText();
  ASSERT_EQ(texts.size(), 1u);
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // test; the rest of the message is free to change.
  EXPECT_EQ(texts[0].rfind("invalid timing state in move, recalling Beam", 0), 0u) << texts[0];
}

TEST_F(Moves, DelayHoldsTheOutputAndTheTimedOutputGoesOnceWhenTheFadeStarts) {
  kelmtest::CountingMgr counting;
  // The counting manager takes the place of the real one to record timed outputs. It is a local
  // and param belongs to the test fixture, so the real manager has to be put back before the body
  // ends.
  param->outputMgr = &counting;
  param->PlanMove(200, 0x8001, 0x8001, kTimingUnchanged);
  EXPECT_EQ(counting.timed, 0);
  for (int i = 0; i < 3; ++i) {
    TickMs(250);
    EXPECT_EQ(param->currentOutput, 0);
  }
  EXPECT_EQ(counting.timed, 0);
  // The fourth 250 ms tick uses up the one-second delay. Only now is the fixture told the goal of
  // 200 and the fade time, 100 hundredths; the 1000 ms that follow must not repeat it.
  TickMs(250);
  EXPECT_EQ(counting.timed, 1);
  EXPECT_EQ(counting.lastValue, 200);
  EXPECT_EQ(counting.lastHundredths, 100);
  TickMs(250, 4);
  EXPECT_EQ(counting.timed, 1);
  EXPECT_EQ(param->currentOutput, 200);
  param->outputMgr = mgr.get();
}

TEST_F(Moves, RepeatedIdenticalPlanChangesNothing) {
  param->PlanMove(200, kTaggedNoTime, 0x8002, kTimingUnchanged);
  TickMs(500);
  // 1500 ms remain at this point. A plan that restarted the fade would put 2000 back and work out
  // a new step from level 49.
  const int32_t left = param->fadeLeftMs;
  const uint32_t position = param->position, step = param->stepPerMs;
  param->PlanMove(200, kTaggedNoTime, 0x8002, kTimingUnchanged);
  EXPECT_EQ(param->fadeLeftMs, left);
  EXPECT_EQ(param->position, position);
  EXPECT_EQ(param->stepPerMs, step);
}

TEST_F(Moves, SubmasterHoldFreezesAndReleaseResumesTheRemainingFade) {
  // The record must belong to submaster 3 for the hold call with that number to reach this
  // parameter.
  gSubmasterTable[3].layerIndex = 0;
  param->activeRecord->ownerSub = 3;
  param->PlanMove(200, kTaggedNoTime, 0x8002, kTimingUnchanged);
  TickMs(500);
  const uint16_t held = param->currentOutput;
  param->OnSubmasterHold(3, true);
  // The held 2000 ms would be more than enough to finish the fade. After the release 1500 ms are
  // still due, so two ticks of 500 stay below the goal and the third lands on it.
  TickMs(500, 4);
  EXPECT_EQ(param->currentOutput, held);
  param->OnSubmasterHold(3, false);
  TickMs(500, 2);
  EXPECT_LT(param->currentOutput, 200);
  TickMs(500);
  EXPECT_EQ(param->currentOutput, 200);
}

TEST_F(Moves, StartMovePastTheFadeLandsOnTheGoalInOneCall) {
  SetPlayTickMilliseconds(40);
  // Starts at 20 with 5000 ms already elapsed, well past the two-second fade. The tick interval is
  // global, so catching up must leave both of its fields at the 40 ms set before, or the following
  // ticks would run at a wrong length.
  EXPECT_EQ(param->StartMove(180, kTaggedNoTime, 0x8002, kTimingUnchanged, 20, 5000, false), 180);
  EXPECT_EQ(gTickInterval.countdownMs, 40u);
  EXPECT_EQ(gTickInterval.fadeStepMs, 40u);
  // Part-way in: a second of a two-second fade from 0 to 200.
  EXPECT_EQ(param->StartMove(200, kTaggedNoTime, 0x8002, kTimingUnchanged, 0, 1000, true), 99);
  // The last argument asks for a start on hold: the level is worked out for the elapsed second,
  // then the move waits there.
  EXPECT_TRUE(param->moveFlags & kMoveStartHold);
}

TEST_F(Moves, ExtremeTickIntervalsNeitherDivideByZeroNorOverflow) {
  // Delay and fade are one hundredth each, 10 ms. Ticks of 0 ms must use up none of the delay, and
  // ticks far longer than both must still end on the goal.
  param->PlanMove(200, 0x4001, 0x4001, kTimingUnchanged);
  TickMs(0, 3);
  EXPECT_EQ(param->currentOutput, 0);
  EXPECT_EQ(param->delayLeftMs, 10);
  TickMs(600000);  // a ten-minute stall
  TickMs(600000);
  EXPECT_EQ(param->currentOutput, 200);

  Build(8, 10, 65535);  // a 16-bit range: the step of a long tick saturates
  param->PlanMove(65535, kTaggedNoTime, 0x4002, kTimingUnchanged);
  // The step is 65535 * 65536 / 20 ms = 214745088 per ms. Multiplied by 4000000 ms it is far
  // beyond 32 bits, and a wrapped product would leave the output at some arbitrary level.
  SetPlayTickMilliseconds(4000000);
  gTickInterval.countdownMs = 1;  // the fade is not over; the step must not wrap
  param->Tick(true);
  EXPECT_EQ(param->currentOutput, 65535);
}

TEST_F(Moves, JumpAndGoalRespectTheLimits) {
  param->highLimit = 180;
  param->lowLimit = 20;
  // Without delay or fade the goal applies at once, so the clamped value can be read with no tick:
  // 250 becomes 180 and 5 becomes 20.
  param->SetGoal(250, kTaggedNoTime, kTaggedNoTime, false);
  EXPECT_EQ(param->currentOutput, 180);
  param->SetGoal(5, kTaggedNoTime, kTaggedNoTime, false);
  EXPECT_EQ(param->currentOutput, 20);
  param->JumpToLevel(90);
  EXPECT_EQ(param->currentOutput, 90);
  EXPECT_TRUE(param->moveFlags & kMoveAtGoal);
  EXPECT_EQ(frame.values[10], 90);
}

// Every field the tick moves, and the frame, folded tick by tick over a
// mix of moves (straight, eased and speed fades both ways, every wave shape
// and wave flag, a wide wave, a wave under a fade, a blind record, a delay,
// a random walk, a hold) and tick intervals: the fingerprint pins the values
// the tick produces, so that a faster tick cannot change one of them.
TEST(KelmTickTrace, TheUsualAndGeneralTicksProduceTheSameValuesAsEver) {
  kelmtest::ResetEngineGlobals();
  kelmtest::TestFixture fixture;
  kelmtest::Frame frame;
  kelmtest::OwnManagerParams params;
  auto add = [&](uint16_t resolution = 255) -> GenParam& {
    // The current count serves as the address, so the parameters take slots 0, 1, 2 and so on in
    // the order they are added.
    return params.add(kelmtest::MakeSetup(fixture, frame, 8, static_cast<uint16_t>(params.size()), resolution));
  };
  auto wave = [&](uint16_t flags, uint16_t level, int16_t size, int32_t period, uint16_t resolution = 255) {
    GenParam& p = add(resolution);
    ParamValueRecord& r = *p.activeRecord;
    r.effect.kind = kEffectWave;
    r.effect.flags = flags;
    r.effect.size = r.effect.baseSize = size;
    r.effect.basePeriod = r.effect.period = period;
    p.JumpToLevel(level);
    return &p;
  };
  add().PlanMove(255, kTaggedNoTime, 0x40C8, kTimingUnchanged);
  {
    GenParam& p = add();
    p.JumpToLevel(250);
    p.PlanMove(10, kTaggedNoTime, 0x4064, kTimingUnchanged);
  }
  add().PlanMove(200, kTaggedNoTime, 0xA0C8, kTimingUnchanged);
  {
    GenParam& p = add();
    p.JumpToLevel(240);
    p.PlanMove(3, kTaggedNoTime, 0xA032, kTimingUnchanged);
  }
  add().PlanMove(150, kTaggedNoTime, 0xC007, kTimingUnchanged);
  for (int shape : {0, 1, 2, 4, 5, 6, 7})
    wave(static_cast<uint16_t>(shape << kEffectShapeShift), 128, 100, 2000);
  wave(kEffectBackwards, 100, 60, 700);
  wave(kEffectEasedSpeed, 120, 90, 1500);
  wave(kEffectOneSidedUp, 40, 120, 900);
  wave(kEffectOneSidedDown | kEffectBackwards, 220, 80, 333);
  wave(0, 30000, 500, 1200, 65535);
  wave(0, 60, 40, 3)->PlanMove(200, kTaggedNoTime, 0x4096, kTimingUnchanged);
  add().SetGoal(180, kTaggedNoTime, 0x4064, true);
  add().PlanMove(200, 0x4032, 0x4064, kTimingUnchanged);
  {
    GenParam& p = add();
    ParamValueRecord& r = *p.activeRecord;
    r.effect.kind = kEffectRandom;
    r.effect.size = r.effect.baseSize = 70;
    r.effect.basePeriod = r.effect.period = 400;
    p.JumpToLevel(128);
  }
  {
    GenParam& p = add();
    p.PlanMove(90, kTaggedNoTime, 0x4064, kTimingUnchanged);
    p.moveFlags |= kMoveStartHold;
  }

  // Xor a byte, then multiply, in the manner of FNV-1a. Every value is widened to 64 bits and fed
  // as eight bytes, lowest first, so the field widths do not affect the hash.
  uint64_t hash = 1469598103934665603ull;
  auto fold = [&](int64_t v) {
    for (int i = 0; i < 8; ++i) {
      hash ^= static_cast<uint64_t>(v >> (8 * i)) & 0xFF;
      hash *= 1099511628211ull;
    }
  };
  // One round is 318 ms and 4000 ticks make 500 rounds, 159 seconds. The zero and the 250 are
  // there to reach the general path next to the usual short ticks.
  const uint32_t intervals[] = {1, 3, 16, 40, 1, 0, 250, 7};
  for (int tick = 0; tick < 4000; ++tick) {
    SetPlayTickMilliseconds(intervals[tick % 8]);
    // Cleared before each tick, so the hash also records in which ticks something was written.
    frame.changed = 0;
    for (kelmtest::OwnManagerParam& q : params) {
      LParam& p = *q.p;
      p.Tick(true);
      for (int64_t v :
           {int64_t{p.currentOutput}, int64_t{p.position}, int64_t{p.targetOutput}, int64_t{p.moveFlags},
            int64_t{p.fadeLeftMs}, int64_t{p.delayLeftMs}, int64_t{p.lastChange}, int64_t{p.changeFlags},
            int64_t{p.mixLevel}, int64_t{p.runningEffect.phase}, int64_t{p.runningEffect.offset},
            int64_t{p.runningEffect.phaseCarry}, int64_t{p.runningEffect.currentSize}, int64_t{p.curvePhase},
            p.curveLast})
        fold(v);
    }
    for (uint8_t v : frame.values) fold(v);
    fold(frame.changed);
  }
  // Adding or reordering parameters, other intervals or another folded field change this number as
  // much as a changed tick does. The random walk has to draw the same numbers in every run for it
  // to hold.
  EXPECT_EQ(hash, 16285808189917372331ull);
}

// The tick writes a plain 8-bit manager's slot through what it kept of the
// manager. A run in which every tick first counts a change of write targets
// (so that every write goes through the manager itself) must leave the same
// frame after every tick, also while managers are replaced, swapped, taken
// away and copied over, while the frame is pointed at other buffers, and
// for stored effects that block the write.
std::vector<std::vector<uint8_t>> TickFramesOfAMixedRig(bool everyWriteThroughTheManager) {
  kelmtest::ResetEngineGlobals();
  kelmtest::TestFixture fixture;
  kelmtest::Frame frame;
  uint8_t otherValues[512] = {};
  uint8_t otherChanged = 0;
  kelmtest::OwnManagerParams params;
  auto add = [&](uint8_t flags2 = 0, bool enabled = true) -> GenParam& {
    ParamSetup s = kelmtest::MakeSetup(fixture, frame, 8, static_cast<uint16_t>(params.size()));
    s.flags2 = flags2;
    return params.add(s, enabled);
  };
  auto withEffect = [](GenParam& p, uint8_t kind, int16_t size, int32_t period, uint16_t level) {
    ParamValueRecord& r = *p.activeRecord;
    r.effect.kind = kind;
    r.effect.size = r.effect.baseSize = size;
    r.effect.basePeriod = r.effect.period = period;
    p.JumpToLevel(level);
  };
  add().PlanMove(255, kTaggedNoTime, 0x40C8, kTimingUnchanged);      // 0 straight
  add().PlanMove(200, kTaggedNoTime, 0xA064, kTimingUnchanged);      // 1 eased
  withEffect(add(), kEffectWave, 100, 700, 128);                     // 2 wave
  withEffect(add(), kEffectRandom, 60, 300, 100);                    // 3 random walk
  add().PlanMove(90, 0x4032, 0x4064, kTimingUnchanged);              // 4 delay, then a fade
  withEffect(add(), kEffectLevel, 0, 500, 77);                       // 5 stored: not written
  withEffect(add(kFlagWriteWithEffect), kEffectStored, 0, 500, 66);  // 6 stored, written anyway
  add(0, false).PlanMove(150, kTaggedNoTime, 0x4064, kTimingUnchanged);  // 7 not patched
  add().JumpToLevel(40);                                                 // 8 at its goal
  GenParam& held = add();                                                // 9 held, then released
  held.PlanMove(180, kTaggedNoTime, 0x4064, kTimingUnchanged);
  held.moveFlags |= kMoveStartHold;

  // Slot 300 lies outside the row of parameters, so whatever appears there came through the spare
  // manager.
  ParamSetup spareSetup = kelmtest::MakeSetup(fixture, frame, 8, 300);
  DmxOutputMgr8bit spare(spareSetup, false, nullptr, true);
  spare.param = params[1].p.get();
  spare.AttachFixture(&fixture);

  std::vector<std::vector<uint8_t>> frames;
  const uint32_t intervals[] = {1, 7, 16, 3, 40};
  for (int tick = 0; tick < 160; ++tick) {
    switch (tick) {
      case 30: {  // a new manager on another slot, made where the old one was
        // Rebuilding in place keeps the address of the manager while its slot changes from 0 to
        // 200. Anything the tick kept that is checked by pointer alone would go on writing slot 0.
        DmxOutputMgr8bit* const m = params[0].mgr.get();
        std::destroy_at(m);
        std::construct_at(m, kelmtest::MakeSetup(fixture, frame, 8, 200), false, nullptr, true);
        m->param = params[0].p.get();
        m->AttachFixture(&fixture);
        break;
      }
      case 40: {  // a new manager elsewhere
        GenParam& p = *params[4].p;
        params[4].mgr = std::make_unique<DmxOutputMgr8bit>(kelmtest::MakeSetup(fixture, frame, 8, 210), false,
                                                           nullptr, true);
        params[4].mgr->param = &p;
        params[4].mgr->AttachFixture(&fixture);
        p.outputMgr = params[4].mgr.get();
        break;
      }
      case 50:  // another existing manager, no manager made or destroyed
        params[1].p->outputMgr = &spare;
        break;
      case 70:
        params[1].p->outputMgr = params[1].mgr.get();
        // For ten ticks this parameter has no manager at all, and ticking it must simply write
        // nothing.
        params[8].p->outputMgr = nullptr;
        break;
      case 80:
        params[8].p->outputMgr = params[8].mgr.get();
        // 1072 ms have passed and as many are left, enough for the whole one-second fade that was
        // held back.
        params[9].p->moveFlags &= ~kMoveStartHold;
        break;
      case 100:
        params[8].p->CopyState(*params[2].p);
        break;
      case 120:
        params[2].p->StopEffect(false);
        params[5].p->StopEffect(false);
        break;
      case 130:
        // The manager stays as it is and only the buffer under the frame changes, so a kept slot
        // address would be stale.
        frame.frame.SetSources(otherValues, nullptr, nullptr);
        break;
      case 145:
        frame.frame.Init(frame.values, &otherChanged);
        break;
      default:
        break;
    }
    SetPlayTickMilliseconds(intervals[tick % 5]);
    frame.changed = otherChanged = 0;
    for (kelmtest::OwnManagerParam& q : params) {
      // Called before every single parameter, not once per tick, so that no write in this run can
      // use what was kept.
      if (everyWriteThroughTheManager) DmxWriteTargetsChanged();
      q.p->Tick(true);
    }
    // Layout of a snapshot: bytes 0 to 511 are the frame, 512 to 1023 the other buffer, 1024 the
    // first changed flag and 1025 the second.
    std::vector<uint8_t> seen(std::begin(frame.values), std::end(frame.values));
    seen.insert(seen.end(), std::begin(otherValues), std::end(otherValues));
    seen.push_back(frame.changed);
    seen.push_back(otherChanged);
    frames.push_back(std::move(seen));
  }
  return frames;
}

TEST(KelmTickPlainWrite, WritesWhatTheManagerWritesTickByTick) {
  const std::vector<std::vector<uint8_t>> kept = TickFramesOfAMixedRig(false);
  const std::vector<std::vector<uint8_t>> managed = TickFramesOfAMixedRig(true);
  ASSERT_EQ(kept.size(), managed.size());
  // Equal runs alone would prove little, since two runs that write nothing are equal too; the
  // checks after the loop rule that out.
  for (size_t t = 0; t < kept.size(); ++t) ASSERT_EQ(kept[t], managed[t]) << "tick " << t;
  // The run did write: the moved slot, the spare's and the blocked one.
  EXPECT_EQ(kept.back()[0], kept[29][0]) << "the first slot is left once its manager moved";
  EXPECT_NE(kept.back()[200], 0);
  EXPECT_NE(kept.back()[210], 0);
  // The spare is in use from tick 50 to 69, or 670 to 938 ms, while the one-second eased fade is
  // still moving.
  EXPECT_NE(kept[69][300], 0);
  EXPECT_EQ(kept[60][5], 0) << "a stored level effect blocks the write";
  EXPECT_EQ(kept[60][6], 66);
  EXPECT_EQ(kept.back()[7], 0);
  EXPECT_NE(kept[140][512 + 200], 0) << "written into the other buffer";
  EXPECT_EQ(kept[140][1024], 1);
  EXPECT_EQ(kept.back()[1025], 1) << "the changed flag the frame was given last";
}

}  // namespace

namespace {

// Codes from 0x4000 carry hundredths in 14 bits, so 0x7FFF is 16383 hundredths or 163830 ms. From
// 0x8000 to 0xBFFF the low 13 bits are whole seconds, at most 8191. A speed has no duration
// without a distance, and a code below 0x4000 holds no time; both read as 0.
TEST(KelmDelayCodes, EveryTimedFormReadsAsMilliseconds) {
  struct Case {
    TaggedTime code;
    int32_t ms;
  } cases[] = {{0x4000, 0},    {0x4064, 1000},    {0x7FFF, 163830}, {0x8001, 1000}, {0x9FFF, 8191000},
               {0xA005, 5000}, {0xBFFF, 8191000}, {0xC005, 0},      {0x1234, 0}};
  for (const Case& c : cases) EXPECT_EQ(DelayCodeMs(c.code), c.ms) << std::hex << c.code;
}

}  // namespace
