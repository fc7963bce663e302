/*
 * Drives one GenParam through layered playback, construction and message building, and checks its
 * output value, its active record and the message words. The layer tests build on Rig, which
 * resets the engine globals and makes a parameter at address 10; Play then puts a submaster's
 * value on its layer, and TickMs moves time on. SetPlaybackValue and ReleaseLayer run against the
 * shared gPlaybackContext and gSubmasterTable, so the table entries and the context's submaster
 * have to be in place before those calls. The message tests write the active record directly and
 * read back what BuildParamMessage makes of it.
 */
#include <gtest/gtest.h>

#include "console/tests/KelmRig.h"
#include "core/ParamMask128.h"

using namespace kelm;
using kelmtest::Rig;

namespace {

struct Layers : Rig {
  // Submaster 3 plays on layer 2 at half speed, submaster 4 on layer 5.
  void SetUp() override {
    // The base SetUp has to run first: it puts the whole submaster table back to defaults and
    // would wipe the four settings below.
    Rig::SetUp();
    gSubmasterTable[3].layerIndex = 2;
    gSubmasterTable[3].ratePercent = 50;
    gSubmasterTable[4].layerIndex = 5;
    gSubmasterTable[4].ratePercent = 100;
  }
  // Sets the context's submaster as a recall would, then hands over the value. The tag is 1000
  // plus the submaster, so activeTagRef shows whose value is active: 1003 for submaster 3, 1004
  // for submaster 4.
  void Play(uint16_t submaster, uint16_t level, TaggedTime delay, TaggedTime fade) {
    gPlaybackContext.submaster = submaster;
    param->SetPlaybackValue(level, delay, fade, submaster, 1000u + submaster);
  }
};

TEST_F(Layers, TheHighestLayerDrivesAndItsReleaseFallsBackToTheLowerOne) {
  Play(3, 100, 0x4005, 0x4064);
  TickMs(2000, 2);  // the delay, then the fade
  EXPECT_EQ(param->currentOutput, 100);
  Play(4, 200, kTaggedNoTime, kTaggedNoTime);
  EXPECT_EQ(param->topLayer, 5);
  EXPECT_EQ(param->currentOutput, 200);
  EXPECT_EQ(param->activeTagRef, 1004u);

  // Releasing the lower layer while layer 5 is on top changes nothing.
  gPlaybackContext.submaster = 0;
  param->ReleaseLayer(3, kSearchLayer, false, kTaggedNoTime);
  EXPECT_EQ(param->topLayer, 5);
  TickMs(100);
  EXPECT_EQ(param->currentOutput, 200);

  // Back: layer 2 again (a fresh value), then release layer 5.
  Play(3, 100, 0x4005, 0x4064);
  // Layer 5 still covers layer 2, so the new value is only stored and the output stays at 200.
  EXPECT_EQ(param->currentOutput, 200);
  gPlaybackContext.submaster = 0;
  // The fallback works out layer 2's times with submaster 3's rate; the context's own rate must
  // come out of the release unchanged.
  const uint16_t rateBefore = gPlaybackContext.rate;
  EXPECT_EQ(param->ReleaseLayer(4, kSearchLayer, false, kTaggedNoTime), 0);
  EXPECT_EQ(param->topLayer, 2);
  EXPECT_EQ(param->activeRecord, &param->layers[2]);
  // Layer 2's own delay and fade, at its submaster's half speed.
  EXPECT_EQ(param->lastDelay, 0x400A);
  // At 50 percent the times double: 5 hundredths (0x4005) become 10 (0x400A), and 100 hundredths
  // (0x4064) become 200 (0xC8), a fade of 2 s.
  EXPECT_EQ(param->lastFade, 0x40C8);
  EXPECT_EQ(param->activeTagRef, 1003u);
  EXPECT_EQ(gPlaybackContext.rate, rateBefore);
  TickMs(100);  // the delay
  // One second is half of the 2 s fade from 200 to 100, so the output has to lie strictly between
  // the two.
  TickMs(1000);
  EXPECT_GT(param->currentOutput, 100);
  EXPECT_LT(param->currentOutput, 200);
  TickMs(1000);
  EXPECT_EQ(param->currentOutput, 100);
}

// With no lower layer to fall back to, ReleaseLayer returns 1 and the value moves to record 0, so
// the output doesn't jump. The last argument reports whether a fade to 0 was started, which
// happens only in the second half, where the released value is 0.
TEST_F(Layers, ReleasingTheOnlyLayerKeepsItsValueAndFadesAZeroOut) {
  Play(4, 150, kTaggedNoTime, kTaggedNoTime);
  // Starts as true so that the check below proves the call wrote false.
  bool fadingOut = true;
  EXPECT_EQ(param->ReleaseLayer(4, 5, false, 0x4064, &fadingOut), 1);
  EXPECT_FALSE(fadingOut);
  EXPECT_EQ(param->topLayer, 0);
  EXPECT_EQ(param->currentOutput, 150);
  EXPECT_EQ(param->layers[0].level, 150);

  // The same with a value of 0 on the way down: a fade to 0 in the given time.
  Play(4, 0, kTaggedNoTime, 0x8005);
  // 0x8005 is a 5 s fade from 150, so after 1 s the output is still well above 0 when the layer is
  // released.
  TickMs(1000);
  ASSERT_GT(param->currentOutput, 0);
  EXPECT_EQ(param->ReleaseLayer(4, kSearchLayer, false, 0x4064, &fadingOut), 1);
  EXPECT_TRUE(fadingOut);
  EXPECT_EQ(param->lastFade, 0x4064);
  TickMs(1000);
  EXPECT_EQ(param->currentOutput, 0);
}

// A value set with submaster 0 belongs to no layer: it wins over layers 2 and 5 and empties their
// records. A later release of submaster 4 finds nothing, returns 0 and leaves the output at 60.
TEST_F(Layers, ManualValueClearsEveryLayer) {
  Play(3, 100, kTaggedNoTime, kTaggedNoTime);
  Play(4, 200, kTaggedNoTime, kTaggedNoTime);
  gPlaybackContext.submaster = 0;
  param->SetPlaybackValue(60, kTaggedNoTime, kTaggedNoTime, 0, 0);
  EXPECT_EQ(param->topLayer, 0);
  EXPECT_EQ(param->currentOutput, 60);
  for (const ParamValueRecord& r : param->layers) EXPECT_EQ(r.inUse, 0);
  EXPECT_EQ(param->ReleaseLayer(4, kSearchLayer, false, kTaggedNoTime), 0);
  EXPECT_EQ(param->currentOutput, 60);
}

// selectDepth counts nested selections. The first SelectLayer moves activeRecord to the layer of
// the context's submaster (3, so layer 2); the inner deselect only lowers the count, and the one
// that brings it to 0 returns to the top layer, 5.
TEST_F(Layers, SelectionNestsAndOnlyTheOutermostDeselectRestoresTheTop) {
  Play(4, 200, kTaggedNoTime, kTaggedNoTime);
  gPlaybackContext.submaster = 3;
  param->SelectLayer(false);
  EXPECT_EQ(param->activeRecord, &param->layers[2]);
  param->SelectLayer(false);
  param->DeselectLayer(false);
  EXPECT_EQ(param->activeRecord, &param->layers[2]);
  param->DeselectLayer(false);
  EXPECT_EQ(param->activeRecord, &param->layers[5]);
  EXPECT_EQ(param->selectDepth, 0);
}

TEST_F(Layers, LayerIndexesStayInsideTheTable) {
  gSubmasterTable[5].layerIndex = 200;  // bad table data reads as the top layer
  Play(5, 90, kTaggedNoTime, kTaggedNoTime);
  EXPECT_EQ(param->topLayer, 10);
  // Pushing the scratch record from the top layer keeps the top at 10.
  param->SelectLayer(true);
  param->ReleaseLayer(0, 0, true, kTaggedNoTime);
  EXPECT_LE(param->topLayer, 10);
  // Layer 42 is outside the table, so the release is refused with 0 instead of indexing the
  // records.
  EXPECT_EQ(param->ReleaseLayer(5, 42, false, kTaggedNoTime), 0);
}

TEST(KelmParamConstruction, WithoutAnOutputManagerItReportsAndKeepsRunning) {
  kelmtest::ResetEngineGlobals();
  // Must follow the reset, which replaces the text ring; the link has to be up for the report to
  // be queued.
  gConsoleTextRing.linkWord = 1;
  kelmtest::TestFixture fixture;
  kelmtest::Frame frame;
  ParamSetup s = kelmtest::MakeSetup(fixture, frame, 8, 10);
  GenParam p(s);
  const std::vector<std::string> texts = kelmtest::DrainConsoleText();
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0], "All parameters must have an output manager");
  p.PlanMove(200, kTaggedNoTime, 0x8001, kTimingUnchanged);
  SetPlayTickMilliseconds(500);
  // Four ticks of 500 ms make 2 s, twice the 1 s fade (0x8001), so the move is finished. The value
  // is still tracked up to 200 without a manager, but nothing reaches the frame.
  for (int i = 0; i < 4; ++i) p.Tick(true);
  p.TickForced();
  p.Output();
  p.OutputTimingIndex(200, 10);
  EXPECT_EQ(p.currentOutput, 200);
  for (uint8_t v : frame.values) ASSERT_EQ(v, 0);
  EXPECT_EQ(frame.changed, 0);
}

// MakeSetup's resolution is 255, so a low value of 128 is 50.2 percent and is held as 50.
TEST(KelmParamConstruction, IntensityLowValueIsHeldInPercent) {
  kelmtest::ResetEngineGlobals();
  kelmtest::TestFixture fixture;
  kelmtest::Frame frame;
  ParamSetup s = kelmtest::MakeSetup(fixture, frame, 0, 1);
  s.lowValue = 128;
  DmxOutputMgrInten mgr(s, true);
  s.outputManager = &mgr;
  GenParamInten intensity(s);
  EXPECT_EQ(intensity.lowLimit, 50);
  EXPECT_EQ(intensity.speedUnit, 1);
  // The manager existed before the parameter, so this back pointer can only have been set while
  // the parameter was constructed.
  EXPECT_EQ(mgr.param, &intensity);
}

struct Messages : Rig {};

TEST_F(Messages, CopyMessageHeaderAndValue) {
  gPlaybackContext.sourceConsole = 3;
  fixture.profileNumber = 77;
  // Writing the record directly skips SetPlaybackValue, so the times go into the message just as
  // given, without rate scaling.
  ParamValueRecord& r = *param->activeRecord;
  r.level = 140;
  r.delay = 0x4005;
  r.fade = 0x8002;
  r.effect.kind = kEffectWave;
  r.effect.period = 1500;
  r.effect.size = 90;
  r.effect.flags = 0x1000;
  r.effect.startPhase = 45;
  ParamMask128 mask;
  mask.Set(8);
  std::unique_ptr<CommBuffer> m = param->BuildParamMessage(0xF3, true, false, mask, false);
  EXPECT_EQ(m->Id(), 51);
  EXPECT_EQ(m->Source(), 0);
  EXPECT_EQ(m->Subcode(), 2);
  // The destination is 9000 plus the source console set above, 3.
  EXPECT_EQ(m->Destination(), 9003);
  EXPECT_EQ(m->Length(), 36);
  EXPECT_EQ(m->Guard(), 0xAA);
  EXPECT_EQ(m->Word(0), 0xF3);
  EXPECT_EQ(m->Word(4), 0x104);
  EXPECT_EQ(m->Word(6), 140);
  EXPECT_EQ(m->Word(8), 1);
  EXPECT_EQ(m->Word(14), 77);
  EXPECT_EQ(m->Word(16), 0x4005);
  EXPECT_EQ(m->Word(18), 0x8002);
  EXPECT_EQ(m->Word(20), 2);
  EXPECT_EQ(m->Word(22), 1500);
  EXPECT_EQ(m->Word(24), 90);
  // Flags and start phase share one word: 0x1000 with 45 in the low bits gives 0x102D.
  EXPECT_EQ(m->Word(26), 0x1000 | 45);
  EXPECT_EQ(m->Word(30), 0x4000);
  EXPECT_EQ(m->Word(32), 0x4000);
  EXPECT_EQ(m->Word(34), 140);

  // With the second argument false and the third true, the same record goes out under ID 191 with
  // a source of 7, and word 4 changes from 0x104 to 0x204.
  m = param->BuildParamMessage(1, false, true, mask, true);
  EXPECT_EQ(m->Id(), 191);
  EXPECT_EQ(m->Source(), 7);
  EXPECT_EQ(m->Word(4), 0x204);
}

// Word 8 says what word 6 refers to: a palette (4 or 5), a preset (3), the plain level (1) or
// nothing (0). A palette in range is taken first, then the preset, then the level; in the second
// palette range 1000 is taken off, so 1012 is sent as 12.
TEST_F(Messages, ReferenceKindByPaletteAndPreset) {
  struct Case {
    uint8_t index;
    uint16_t palette, preset;
    bool inMask;
    uint16_t kind, value;
  } cases[] = {
      {4, 12, 0, true, 4, 12},        // Color_1 with a palette
      {30, 2999, 0, true, 4, 2999},   // Color_8
      {8, 1012, 0, true, 5, 12},      // Beam: the second palette range
      {8, 3000, 0x4005, true, 3, 5},  // no palette above 2999: the preset's low 14 bits
      {8, 0, 0, true, 1, 33},         // the level
      {8, 12, 0, false, 0, 0},        // not in the mask
  };
  for (const Case& c : cases) {
    Build(c.index, 10);
    ParamValueRecord& r = *param->activeRecord;
    r.level = 33;
    r.paletteRef = c.palette;
    r.presetRef = c.preset;
    ParamMask128 mask;
    if (c.inMask) mask.Set(c.index);
    std::unique_ptr<CommBuffer> m = param->BuildParamMessage(0, false, false, mask, false);
    EXPECT_EQ(m->Word(8), c.kind) << int(c.index) << " " << c.palette;
    EXPECT_EQ(m->Word(6), c.value) << int(c.index) << " " << c.palette;
  }
}

// The source sits at address 20 of another frame. After the copy the target plays the source's
// layer 5 value, but its manager and fixture are still its own, so Output writes 120 to slot 10 of
// the rig's frame.
TEST_F(Messages, CopyStateTakesTheOtherRecordsButKeepsItsOwnManager) {
  kelmtest::TestFixture other;
  kelmtest::Frame otherFrame;
  ParamSetup s = kelmtest::MakeSetup(other, otherFrame, 8, 20);
  DmxOutputMgr8bit otherMgr(s, false, nullptr, true);
  s.outputManager = &otherMgr;
  GenParam source(s);
  gSubmasterTable[4].layerIndex = 5;
  gPlaybackContext.submaster = 4;
  source.SetPlaybackValue(120, kTaggedNoTime, kTaggedNoTime, 4, 9);
  param->CopyState(source);
  EXPECT_EQ(param->activeRecord, &param->layers[5]);
  EXPECT_EQ(param->outputMgr, mgr.get());
  EXPECT_EQ(param->fixture, &fixture);
  EXPECT_EQ(param->currentOutput, 120);
  param->Output();
  EXPECT_EQ(frame.values[10], 120);
}

}  // namespace
