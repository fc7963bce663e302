/*
 * Drives submaster effects from hand-built messages through step loading, step times and fades.
 * stepList and effectInfo lay out payloads as the loaders read them, and entry gives a separate
 * state for submaster 5 of console 1, which the fade cases pair with faderLevel[1][5]. The fixture
 * resets the console table and the playback context before each case. Fade cases set the tick
 * length themselves before the first tick.
 */
#include "console/ConsoleEffect.h"

#include <gtest/gtest.h>

#include <memory>

#include <cstring>
#include <vector>

#include "console/ConsoleLibrary.h"
#include "console/ConsoleTable.h"
#include "console/PlaybackContext.h"
#include "console/TickInterval.h"
#include "console/tests/ConsoleLogRecorder.h"

namespace {

// Content is 1 by default, so a plain step counts as filled; a case sets 0 to get an empty one.
struct WireStep {
  uint8_t flags = 0;
  uint16_t timeA = 0, timeB = 0, content = 1;
};

// A step-list message: subcode, then 26-byte steps from payload offset 2.
std::unique_ptr<VMsgMax> stepList(uint8_t subcode, const std::vector<WireStep>& steps) {
  auto m = std::make_unique<VMsgMax>(58, subcode, 0, 0);
  std::vector<uint8_t> payload(2 + steps.size() * 26, 0);
  for (size_t i = 0; i < steps.size(); ++i) {
    uint8_t* s = payload.data() + 2 + i * 26;
    s[0] = steps[i].flags;
    std::memcpy(s + 20, &steps[i].timeA, 2);
    std::memcpy(s + 22, &steps[i].timeB, 2);
    std::memcpy(s + 24, &steps[i].content, 2);
  }
  m->Append(payload.data(), static_cast<int>(payload.size()));
  return m;
}

// Bytes 0, 1, 6 and 7 of the payload stay zero. The words are copied in host byte order.
std::unique_ptr<VMsgMax> effectInfo(uint16_t rate, uint16_t fadeIn, uint16_t fadeOut, uint16_t recallTime) {
  auto m = std::make_unique<VMsgMax>(57, 4, 0, 0);
  uint8_t payload[18] = {};
  std::memcpy(payload + 2, &rate, 2);
  std::memcpy(payload + 4, &fadeIn, 2);
  std::memcpy(payload + 8, &fadeOut, 2);
  const uint16_t words[3] = {11, 22, 33};
  std::memcpy(payload + 10, words, 6);
  std::memcpy(payload + 16, &recallTime, 2);
  m->Append(payload, sizeof payload);
  return m;
}

class ConsoleEffectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitConsoleLibrary();
    gConsoleTable = ConsoleTable{};
    gPlaybackContext = PlaybackContext{};
  }
  // A fresh entry with its start values, on submaster 5 of console 1.
  SubmasterState entry() {
    SubmasterState e;
    InitConsoleEffect(e);
    e.submasterNumber = 5;
    e.sourceConsole = 1;
    return e;
  }
  ConsoleLogRecorder log;
};

}  // namespace

TEST_F(ConsoleEffectTest, StartUpGivesEveryEntryItsDefaults) {
  for (size_t i = 0; i < gSubmasterTable.size(); ++i) {
    const SubmasterState& s = gSubmasterTable[i];
    EXPECT_EQ(s.submasterNumber, i);
    EXPECT_EQ(s.ratePercent, 100);
    EXPECT_EQ(s.recallTime, 0x4000);
    EXPECT_EQ(s.fadeLevel, 255);
    EXPECT_EQ(s.lastStep, -1);
    EXPECT_EQ(s.endStep, 255);
    EXPECT_EQ(s.effectTable[0], 0xFF);
    EXPECT_EQ(s.effectTable[kEffectTableBytes - 1], 0xFF);
  }
  InitConsoleLibrary();  // a second call changes nothing
  EXPECT_EQ(gSubmasterTable[32].submasterNumber, 32u);
}

TEST_F(ConsoleEffectTest, StepListsInBlocks) {
  SubmasterState e = entry();
  std::vector<WireStep> ten(10);
  // Index 9 is the tenth and last step.
  ten[9].flags = SubmasterEffectStep::kFlagLinkStep;
  EXPECT_TRUE(LoadEffectSteps(e, *stepList(10, ten)));
  EXPECT_EQ(e.lastStep, 9);
  EXPECT_EQ(e.endStep, 8);  // the last step links, it is not played
  // Subcode 0x81 marks the second block, which starts at step 39 because a full message holds 39.
  // A list of 10 has no such step, so the load is refused and logged.
  EXPECT_FALSE(LoadEffectSteps(e, *stepList(0x81, ten)));
  ASSERT_EQ(log.entries().size(), 1u);
  EXPECT_EQ(log.entries()[0], (ConsoleLogRecorder::Entry{2, "bad effect step 39 vs. 10"}));

  // 100 steps in three messages.
  SubmasterState big = entry();
  // The blocks hold 39, 39 and 22 steps, 100 together; the last one starts at step 78. The first
  // message announces the total, so endStep is 99 before the others arrive.
  std::vector<WireStep> block(39);
  LoadEffectSteps(big, *stepList(100, block));
  EXPECT_EQ(big.endStep, 99);
  EXPECT_EQ(big.steps[38].content, 1);
  EXPECT_EQ(big.steps[39].content, 0);
  LoadEffectSteps(big, *stepList(0x81, block));
  LoadEffectSteps(big, *stepList(0x82, std::vector<WireStep>(22)));
  EXPECT_EQ(big.steps[99].content, 1);
  EXPECT_EQ(big.endStep, 99);
}

TEST_F(ConsoleEffectTest, ShortMessageLoadsOnlyTheStepsItHolds) {
  SubmasterState e = entry();
  // Ten steps are announced and three are held: endStep follows the announcement, while the steps
  // not held stay zero.
  EXPECT_TRUE(LoadEffectSteps(e, *stepList(10, std::vector<WireStep>(3))));
  EXPECT_EQ(e.steps[2].content, 1);
  EXPECT_EQ(e.steps[3].content, 0);
  EXPECT_EQ(e.steps[3].stepTimeMs, 0);
  EXPECT_EQ(e.endStep, 9);

  VMsgSimple empty(58, 4, 0);
  empty.SetLength(200);  // claims payload it does not have
  EXPECT_FALSE(LoadEffectSteps(e, empty));
  EXPECT_EQ(e.lastStep, 3);
}

TEST_F(ConsoleEffectTest, StepTimes) {
  SubmasterState e = entry();
  std::vector<WireStep> steps(3);
  // 0x4005 is 5 hundredths of a second, 50 ms, and 0x8002 is 2 seconds; together they give 2050
  // ms.
  steps[0].timeA = 0x4005;
  steps[0].timeB = 0x8002;
  steps[2].content = 0;
  LoadEffectSteps(e, *stepList(3, steps));
  EXPECT_EQ(e.steps[0].stepTimeMs, 2050);
  EXPECT_EQ(e.steps[1].stepTimeMs, 1);   // both times 0
  EXPECT_EQ(e.steps[2].stepTimeMs, -1);  // empty

  SubmasterEffectStep step{};
  // Rate 512 doubles a time: 0x4064, 100 hundredths, becomes 200, which is 0x40C8.
  gPlaybackContext.rate = 512;
  const std::pair<TaggedTime, TaggedTime> cases[] = {
      {0x4064, 0x40C8}, {0x7FFF, 0x8147}, {0x9388, 0x9FFF}, {0, 0x4000}, {0x4000, 0x4000}};
  for (auto [in, out] : cases) {
    step.timeA = in;
    EXPECT_EQ(StepTime(e, step), out) << std::hex << in;
  }
  step.timeA = 0x4064;
  gPlaybackContext.timingMode = kTimingAtOnce;
  EXPECT_EQ(StepTime(e, step), 0x4000);
  gPlaybackContext.timingMode = kTimingScaled;
  // A rate of 0 leaves the time unscaled.
  gPlaybackContext.rate = 0;
  EXPECT_EQ(StepTime(e, step), 0x4064);
}

TEST_F(ConsoleEffectTest, InfoAndReplacedStep) {
  SubmasterState e = entry();
  // Set beforehand to show that new effect information clears it.
  e.recallWordA = 3;
  SetEffectInfo(e, *effectInfo(50, 0x8002, 0x4032, 0));
  EXPECT_EQ(e.recallWordA, 0);
  EXPECT_EQ(e.ratePercent, 50);
  EXPECT_EQ(e.fadeInMs, 2000);
  EXPECT_EQ(e.fadeOutMs, 500);
  EXPECT_EQ(e.recallTime, 0x4000);
  EXPECT_EQ(e.effectParams[2], 33);
  EXPECT_EQ(e.effectMode, 4);
  // Rate 0 switches to manual rate and keeps the earlier 50 percent. A fade-in of 0xC000 is stored
  // as -1, and a recall time other than 0 is kept as sent.
  SetEffectInfo(e, *effectInfo(0, 0xC000, 0, 0x8001));
  EXPECT_EQ(e.manualRate, 1);
  EXPECT_EQ(e.ratePercent, 50);
  EXPECT_EQ(e.fadeInMs, -1);
  EXPECT_EQ(e.recallTime, 0x8001);

  LoadEffectSteps(e, *stepList(2, std::vector<WireStep>(2)));
  // The subcode names the step counting from 1, so 2 replaces steps[1]. Payload byte 2 is the
  // first byte of the step, its flags.
  VMsgMax replace(60, 2, 0, 0);
  uint8_t payload[34] = {};
  payload[2] = 0x7E;
  replace.Append(payload, sizeof payload);
  ReplaceEffectStep(e, replace);
  EXPECT_EQ(e.steps[1].flags, 0x7E);
  replace.SetSubcode(3);  // beyond the list: ignored
  ReplaceEffectStep(e, replace);

  // With the first word 0, the recalled cue comes from the second.
  e.recallWordA = 0;
  e.recallWordB = 8;
  EXPECT_EQ(RecalledCue(e), 8);
}

TEST_F(ConsoleEffectTest, FadeInAtHalfRateRisesSteadilyToTheFader) {
  gConsoleTable.faderLevel[1][5] = 200;
  SubmasterState e = entry();
  e.ratePercent = 50;
  e.fadeInMs = 2000;
  const uint8_t mask[16] = {1};
  // The result points into the entry itself, at its fade-in time. At 50 percent the 2000 ms take
  // 4000 ms.
  int32_t* times = StartEffectFade(e, true, mask);
  EXPECT_EQ(times, &e.fadeInMs);
  EXPECT_EQ(e.fadeState, kFadeIn);
  EXPECT_EQ(e.fadeLeftMs, 4000);
  EXPECT_EQ(e.effectParamMask[0], 1);

  SetPlayTickMilliseconds(500);
  int previous = 0;
  int ticks = 0;
  bool changed = false;
  // The tick limit ends the loop should the fade never finish. Eight ticks to level 200 average 25
  // a tick, so the level can rise each time.
  while (e.fadeState == kFadeIn && ticks < 20) {
    EXPECT_TRUE(EffectFadeTick(e, changed));
    EXPECT_TRUE(changed);
    EXPECT_GT(e.fadeLevel, previous);
    EXPECT_LE(e.fadeLevel, 200);
    previous = e.fadeLevel;
    ++ticks;
  }
  EXPECT_EQ(ticks, 8);  // 4 s of 500 ms ticks
  EXPECT_EQ(e.fadeLevel, 200);
  EXPECT_FALSE(EffectFadeTick(e, changed));
}

TEST_F(ConsoleEffectTest, FadeOutHoldsAndRescale) {
  gConsoleTable.faderLevel[1][5] = 255;
  SubmasterState e = entry();
  // A fade-out time of -1 means there is none, so the start is refused.
  e.fadeOutMs = -1;
  EXPECT_FALSE(StartEffectFadeOut(e));
  e.fadeOutMs = 1000;
  EXPECT_TRUE(StartEffectFadeOut(e));
  SetPlayTickMilliseconds(250);
  bool changed = false;
  EffectFadeTick(e, changed);
  // 255 * 750 / 1000 is 191.25, cut to 191.
  EXPECT_EQ(e.fadeLevel, 191);  // 750 of 1000 ms left
  e.frozen = 1;
  // A frozen fade still reports itself as running, but neither the level nor the time left moves.
  EXPECT_TRUE(EffectFadeTick(e, changed));
  EXPECT_FALSE(changed);
  EXPECT_EQ(e.fadeLeftMs, 750);
  e.frozen = 0;

  RescaleEffectFade(e, 0);  // refused, not a division by zero
  EXPECT_EQ(e.fadeLeftMs, 750);
  // Going from 100 to 50 percent doubles the remaining 750 ms.
  RescaleEffectFade(e, 50);
  EXPECT_EQ(e.fadeLeftMs, 1500);

  // One tick longer than the 1500 ms left must finish the fade at level 0 and not run below it.
  SetPlayTickMilliseconds(5000);
  EffectFadeTick(e, changed);
  EXPECT_EQ(e.fadeState, kFadedOut);
  EXPECT_EQ(e.fadeLevel, 0);
}
