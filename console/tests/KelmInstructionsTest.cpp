/*
 * Feeds single instructions to a general parameter and checks the level, times, effect or limits
 * they change. Send builds the message and returns the result of ApplyParamInstruction, which in
 * these tests is 1 for a level, 4 for an effect, 6 for times and 0 where none of these changed.
 * Wave and Rebuild prepare the parameter, the latter with other wheel settings.
 */
#include <gtest/gtest.h>

#include "console/tests/ConsoleLogRecorder.h"
#include "console/tests/KelmRig.h"

using namespace kelm;
using kelmtest::Rig;

namespace {

struct Instructions : Rig {
  // An instruction whose operands start at payload offset 4.
  int Send(uint8_t code, int16_t value, std::initializer_list<std::pair<int, uint16_t>> more = {}) {
    // The first operand sits at payload offset 4 and the offsets in more count from there, so {2,
    // word} lands at offset 6.
    VMsgMax m(kCmdManualCommand, code, 0, 0);
    m.SetLength(40);
    m.PutWord(0, 1);
    m.PutWord(4, static_cast<uint16_t>(value));
    for (const auto& [offset, word] : more) m.PutWord(4 + offset, word);
    return param->ApplyParamInstruction(m);
  }
  void Rebuild(uint8_t wheelStep, uint8_t options) {
    kelm::ParamSetup s = kelmtest::MakeSetup(fixture, frame, 8, 10);
    s.wheelStep = wheelStep;
    s.options = options;
    // The old parameter was built on the old output manager, so it is destroyed before that
    // manager is replaced.
    param.reset();
    mgr = std::make_unique<DmxOutputMgr8bit>(s, false, nullptr, true);
    s.outputManager = mgr.get();
    param = std::make_unique<GenParam>(s);
  }
  void Wave(uint16_t level, uint16_t flags = 0) {
    param->JumpToLevel(level);
    param->activeRecord->effect.kind = kEffectWave;
    param->activeRecord->effect.flags = flags;
  }
};

// With option 0x10 a wheel step of 3 means three clicks per level, without it three levels per
// click. Fine clicks count sixteenths and carry the rest: three times 5 is 15 and moves nothing,
// the fourth makes 20 and moves one level. Option 0x02 wraps to the opposite end and not by the
// excess, so 250 + 10 gives 0 and not 5.
TEST_F(Instructions, WheelsStepAccumulateAndWrap) {
  struct Step {
    uint8_t code;
    int16_t value;
    uint16_t expect;
  };
  struct Case {
    const char* name;
    uint8_t wheelStep, options;
    uint16_t start;
    std::vector<Step> steps;
  } cases[] = {
      {"coarse, accumulating by 3", 3, 0x10, 100, {{3, 1, 100}, {3, 1, 100}, {3, 1, 101}, {3, 1, 101}}},
      {"coarse, plain steps", 3, 0x00, 100, {{3, 2, 106}, {3, -1, 103}}},
      {"coarse, inverted", 1, 0x01, 100, {{3, 5, 95}}},
      {"fine, whole sixteenths", 1, 0, 100, {{34, 20, 101}, {34, -40, 99}}},
      {"fine, accumulating", 1, 0, 100, {{34, 5, 100}, {34, 5, 100}, {34, 5, 100}, {34, 5, 101}}},
      {"coarse past the top", 10, 0, 250, {{3, 1, 255}}},
      {"coarse wraps past the top", 10, 0x02, 250, {{3, 1, 0}}},
      {"relative wraps past the top", 1, 0x02, 250, {{2, 10, 0}}},
      {"relative stops at the top", 1, 0, 250, {{2, 10, 255}}},
      {"relative wraps below the bottom", 1, 0x02, 5, {{2, -10, 255}}},
  };
  for (const Case& c : cases) {
    Rebuild(c.wheelStep, c.options);
    param->JumpToLevel(c.start);
    int i = 0;
    for (const Step& s : c.steps) {
      EXPECT_EQ(Send(s.code, s.value), 1);
      TickMs(10000);
      EXPECT_EQ(param->activeRecord->level, s.expect) << c.name << " step " << i++;
    }
  }
}

TEST_F(Instructions, AutoFitSizesTheEffectToTheRoomLeft) {
  ConsoleLogRecorder log;
  Wave(100);
  EXPECT_EQ(Send(22, 0), 4);
  // A centred effect is bounded by its smaller side: 100 below against 155 above, so the size is 2
  // * 100. One-sided downwards from 200, the whole 200 below is used.
  EXPECT_EQ(param->activeRecord->effect.size, 200);

  Wave(200, kEffectOneSidedDown);
  EXPECT_EQ(Send(22, 0), 4);
  EXPECT_EQ(param->activeRecord->effect.size, 200);

  // Centred at the top: no room on one side.
  Wave(255);
  param->activeRecord->effect.size = 33;
  EXPECT_EQ(Send(22, 0), 0);
  EXPECT_EQ(param->activeRecord->effect.size, 33);
  ASSERT_EQ(log.count("Cannot auto-fit"), 1);
  for (const auto& [kind, text] : log.entries())
    if (text.find("auto-fit") != std::string::npos) {
      EXPECT_EQ(kind, 132);
      EXPECT_EQ(text, "Note: Cannot auto-fit Dynamic Size because of bias");
    }
}

TEST_F(Instructions, SizesArePinnedToTheirRange) {
  struct Case {
    uint8_t code;
    int16_t value;
    int16_t expect;
  } cases[] = {{18, 2000, 1024}, {18, -5, 0}, {18, 300, 300}, {19, 900, 1024}, {20, -2000, 0}};
  // A stored level effect, so that no wave start puts its default size in.
  for (const Case& c : cases) {
    Wave(100);
    param->activeRecord->effect.kind = kEffectLevel;
    param->activeRecord->effect.size = 500;
    EXPECT_EQ(Send(c.code, c.value), 4);
    EXPECT_EQ(param->activeRecord->effect.size, c.expect) << int{c.code} << " " << c.value;
  }
  // Without an effect a size edit is refused.
  Build(8, 10);
  EXPECT_EQ(Send(18, 10), 0);
  EXPECT_EQ(param->activeRecord->effect.size, 0);
}

TEST_F(Instructions, FinishingALevelCollapsesTheLayersIntoTheBase) {
  // Submaster 4 plays on layer 3, so the parameter has a layer above the base before the manual
  // level arrives. The submaster is set back to 0 before Send to make that level a manual one.
  gSubmasterTable[4].layerIndex = 3;
  gPlaybackContext.submaster = 4;
  param->SetPlaybackValue(150, kTaggedNoTime, kTaggedNoTime, 4, 1);
  ASSERT_EQ(param->topLayer, 3);
  param->activeRecord->paletteRef = 12;
  param->activeRecord->cueRef = 9;
  gPlaybackContext.submaster = 0;
  EXPECT_EQ(Send(1, 60), 1);
  EXPECT_EQ(param->topLayer, 0);
  // The active pointer must move down together with the top layer, or later edits would go to a
  // layer no longer in use.
  EXPECT_EQ(param->activeRecord, &param->layers[0]);
  EXPECT_EQ(param->layers[0].level, 60);
  EXPECT_EQ(param->layers[0].paletteRef, 0);
  EXPECT_EQ(param->layers[0].cueRef, 0);
  EXPECT_EQ(param->layers[0].ownerSub, 0);
  for (int i = 1; i < kLayerCount; ++i) EXPECT_EQ(param->layers[i].inUse, 0) << i;
  EXPECT_EQ(param->goalPending, 1);
}

TEST_F(Instructions, TimesTakeCodesAndNudgesKeepTheirForm) {
  param->activeRecord->fade = 0x4064;
  param->activeRecord->delay = 0xA00A;         // eased
  EXPECT_EQ(Send(9, 0x10, {{2, 0x8002}}), 6);  // a delay below 0x4000 is not a code
  EXPECT_EQ(param->activeRecord->delay, 0xA00A);
  EXPECT_EQ(param->activeRecord->fade, 0x8002);
  EXPECT_EQ(param->changeFlags & (kChangeDelay | kChangeFade), kChangeDelay | kChangeFade);

  EXPECT_EQ(Send(42, 5), 6);
  // A nudge changes the number and keeps the tag bits: 0xA00A + 5 is 0xA00F. Going below zero, as
  // 2 - 200 does, removes the time altogether.
  EXPECT_EQ(param->activeRecord->delay, 0xA00F);
  EXPECT_EQ(Send(41, -200), 6);
  EXPECT_EQ(param->activeRecord->fade, kTaggedNoTime);
}

TEST_F(Instructions, DynamicLimitsNeedTheirState) {
  EXPECT_EQ(Send(4, 0), 0);
  param->InitDynamicState();
  ASSERT_NE(param->dynamicState, nullptr);
  ParamDynamicState& state = *param->dynamicState;
  param->JumpToLevel(40);
  EXPECT_EQ(Send(7, 0), 0);
  // Code 7 stores the current level as the high limit and code 5 goes back to it. The jump to 10
  // in between makes the return visible.
  EXPECT_EQ(state.highLimit, 40);
  param->JumpToLevel(10);
  EXPECT_EQ(Send(5, 0), 1);
  EXPECT_EQ(param->activeRecord->level, 40);
}

TEST_F(Instructions, ACopyMessageTakesTimesEffectAndLevel) {
  CommBuffer m(kCmdCopyChannel, kCopyChannelSubcode, 0, 0);
  m.SetLength(kCopyChannelLength);
  m.PutWord(4, 0x100 | 0x200);
  m.PutWord(6, 123);
  m.PutWord(8, 1);  // a level
  m.PutWord(16, 0x4005);
  m.PutWord(18, 0x4032);
  m.PutWord(20, kEffectWave);
  m.PutWord(22, 800);
  m.PutWord(24, 5000);
  m.PutWord(26, 45);
  EXPECT_EQ(param->ApplyInstruction(m), 1);
  const ParamValueRecord& r = *param->activeRecord;
  EXPECT_EQ(r.level, 123);
  EXPECT_EQ(r.delay, 0x4005);
  EXPECT_EQ(r.fade, 0x4032);
  EXPECT_EQ(r.effect.kind, kEffectWave);
  EXPECT_EQ(r.effect.period, 800);
  // Values from a message are pinned like manual edits: 5000 becomes 1024.
  EXPECT_EQ(r.effect.size, 1024);
  EXPECT_EQ(r.effect.startPhase, 45);
}

}  // namespace
