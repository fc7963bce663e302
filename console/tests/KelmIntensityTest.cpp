/*
 * Drives an intensity parameter with manual levels, instructions, stored entries and submasters,
 * and checks both what it holds and what it puts out. A percent becomes a level, Tick plays the
 * delay and fade, and currentOutput shows the result. In mode 0 the parameter plays its layers, in
 * mode 1 submasters compete in a table, and mode 2 is the fader-scaled playback. Values are set on
 * behalf of gPlaybackContext.submaster, which therefore has to be assigned before the call.
 * Releasing the last submaster leads back to mode 0.
 */
#include <gtest/gtest.h>

#include <vector>

#include "console/BufferStream.h"
#include "console/tests/KelmRig.h"
#include "core/ParamMask128.h"

using namespace kelm;

namespace {

struct IntensityRig : ::testing::Test {
  kelmtest::TestFixture fixture;
  kelmtest::Frame frame;
  // Declared before the parameter, so that it is destroyed after the parameter that uses it.
  std::unique_ptr<DmxOutputMgrInten> mgr;
  std::unique_ptr<GenParamInten> inten;
  uint8_t idle = 0;

  void SetUp() override {
    kelmtest::ResetEngineGlobals();
    ParamSetup s = kelmtest::MakeSetup(fixture, frame, 0, 5);
    mgr = std::make_unique<DmxOutputMgrInten>(s, true);
    s.outputManager = mgr.get();
    inten = std::make_unique<GenParamInten>(s);
    fixture.intensity = inten.get();
    fixture.SetParam(0, inten.get());
  }
  // Times are tagged words in these tests: 0x4000 plus hundredths of a second, or 0x8000 plus
  // whole seconds. 0x4032 is thus 500 ms, and the tick counts are chosen to outlast or to split
  // such fades.
  void Tick(uint32_t ms = 100, int times = 1) {
    SetPlayTickMilliseconds(ms);
    for (int i = 0; i < times; ++i) inten->Tick(&idle, true);
  }
  int Send(uint8_t code, int16_t percent) {
    VMsgMax m(kCmdManualCommand, code, 0, 0);
    m.SetLength(40);
    m.PutWord(0, 1);
    m.PutWord(4, static_cast<uint16_t>(percent));
    return inten->HandleInstruction(m, 1);
  }
  // The percent byte of a state report.
  uint8_t Report() {
    uint8_t bytes[16] = {};
    VByteCursor c(bytes, sizeof bytes, true);
    // Makes the last report differ from any level used here, so that a report is written even if
    // nothing has changed.
    inten->lastReported = 0xFFFF;
    inten->WriteIntensityExtras(c);
    return bytes[2];
  }
};

TEST_F(IntensityRig, ManualPercentsGiveLevelsAndZeroCodes) {
  struct Case {
    int percent;
    uint16_t level;
    int8_t zeroCode;
    uint8_t reported;
  } cases[] = {{50, 128, -1, 50}, {100, 255, -1, 100}, {0, 0, -2, 254}, {-1, 0, -1, 255}, {1, 3, -1, 1}};
  // Percents are rounded to the nearest level: 50 gives 127.5 and so 128, 1 gives 2.55 and so 3.
  // Two kinds of zero share level 0 and differ in zeroCode, and the report sends that code as an
  // unsigned byte: -2 as 254, -1 as 255.
  for (const Case& c : cases) {
    inten->SetManualLevel(c.percent, kTaggedNoTime);
    Tick();
    EXPECT_EQ(inten->activeRecord->level, c.level) << c.percent;
    EXPECT_EQ(inten->currentOutput, c.level) << c.percent;
    EXPECT_EQ(inten->zeroCode, c.zeroCode) << c.percent;
    EXPECT_EQ(Report(), c.reported) << c.percent;
    EXPECT_EQ(inten->mode, 0);
  }
}

TEST_F(IntensityRig, FallingValuesUseTheDownTimes) {
  inten->SetManualLevel(80, kTaggedNoTime);
  Tick();
  ParamValueRecord& r = *inten->activeRecord;
  r.delay = 0x4001;
  r.fade = 0x4002;
  inten->downDelay = 0x4005;
  inten->downFade = 0x4032;
  // 80 to 40 percent is a fall, so the down pair is used, while the rise to 90 takes the times of
  // the record. Three seconds are enough for either.
  Send(1, 40);
  EXPECT_EQ(inten->lastDelay, 0x4005);
  EXPECT_EQ(inten->lastFade, 0x4032);
  Tick(1000, 3);
  EXPECT_EQ(inten->currentOutput, 102);
  Send(1, 90);
  EXPECT_EQ(inten->lastDelay, 0x4001);
  EXPECT_EQ(inten->lastFade, 0x4002);
  Tick(1000, 3);
  EXPECT_EQ(inten->currentOutput, 230);

  // The dynamic-limit codes mean nothing to an intensity.
  for (uint8_t code : {4, 5, 6, 7}) {
    EXPECT_EQ(Send(code, 10), 0);
    Tick(1000);
    EXPECT_EQ(inten->activeRecord->level, 230) << int{code};
    EXPECT_EQ(inten->currentOutput, 230) << int{code};
  }
}

TEST_F(IntensityRig, OutCodesReportTheirZeroCode) {
  inten->SetManualLevel(60, kTaggedNoTime);
  Tick();
  Send(51, 0);
  Tick();
  EXPECT_EQ(inten->currentOutput, 0);
  // Codes 51 and 52 are told apart by the zero they report, 254 against 255. Code 50 goes to full
  // in between.
  EXPECT_EQ(Report(), 254);
  Send(50, 0);
  Tick();
  EXPECT_EQ(inten->currentOutput, 255);
  Send(52, 0);
  Tick();
  EXPECT_EQ(Report(), 255);
}

TEST_F(IntensityRig, SubmastersShareTheTableAndTheTopLayerWins) {
  gSubmasterTable[3].layerIndex = 2;
  for (auto [s, percent] : {std::pair{1, 30}, {2, 60}}) {
    gPlaybackContext.submaster = static_cast<uint16_t>(s);
    inten->SetManualLevel(percent, kTaggedNoTime);
  }
  EXPECT_EQ(inten->mode, 1);
  Tick();
  // Submasters 1 and 2 compete by value and 60 percent, level 153, wins. Submaster 3 then wins
  // with just 26 because its layer is higher: the layer is compared before the level.
  EXPECT_EQ(inten->currentOutput, 153);
  gPlaybackContext.submaster = 3;
  inten->SetManualLevel(10, kTaggedNoTime);
  Tick();
  EXPECT_EQ(inten->currentOutput, 26);
  EXPECT_EQ(inten->activeRecord->ownerSub & 0xFF, 3);
}

TEST_F(IntensityRig, TheOutputPassesTheMasterAndTheCurve) {
  uint8_t curve[256];
  for (int i = 0; i < 256; ++i) curve[i] = static_cast<uint8_t>(255 - i);
  inten->SetCurve(curve);
  inten->SetManualLevel(100, kTaggedNoTime);
  Tick();
  fixture.masterLevel = 128;
  // The master comes first: full at master 128 gives 128, and the curve turns that into 127. In
  // the other order the inverted curve would make 0 of full, and the master would leave it at 0.
  EXPECT_EQ(inten->OutputLevel8(), curve[128]);
  EXPECT_EQ(inten->OutputLevel16(), curve[128] << 8);
}

TEST_F(IntensityRig, ASixteenBitWinnerKeepsItsFractionThroughTheCurve) {
  gPlaybackContext.submaster = 1;
  inten->SetManualLevel(80, 0x8005);  // a 5 s fade keeps the winner fading
  Tick();
  // The table must still be fading, or the comparison below would not show a position between two
  // levels.
  ASSERT_EQ(inten->mode, 1);
  ASSERT_NE(inten->table->fadingMask, 0u);
  EXPECT_EQ(inten->OutputLevel16(), inten->table->WinnerPosition16() >> 8);

  uint8_t half[256];
  for (int i = 0; i < 256; ++i) half[i] = static_cast<uint8_t>(i / 2);
  inten->SetCurve(half);
  IntensitySubEntry& w = inten->table->entries[1];
  w.position = 0x00648000;  // 100.5
  w.throughFader = 0;
  w.fader = 255;
  // The curve works on the whole part, 100 to 50. The fraction, 128 of 256, is scaled in the same
  // proportion, five tenths, so the result is 12800 + 64.
  EXPECT_EQ(inten->OutputLevel16(), (50 << 8) + 5 * 128 / 10);
}

TEST_F(IntensityRig, StoredEntriesCarryDownTimesAndNoBlockAfterAPresetByteOfSevenOrMore) {
  // F: preset, effect bit, no delay or fade; the byte after the preset is 0x40.
  const uint8_t entry[] = {0x40 | 0x80 | 0x08 | 0x20, 5, 0x40, 0x32, 0x40, 0x64};
  VByteCursor c(const_cast<uint8_t*>(entry), sizeof entry, true);
  // The effect bit is set, but the byte after preset 5 is 0x40. Being 7 or more it cannot start an
  // effect block, so it is read as the high byte of the down delay 0x4032.
  ASSERT_EQ(inten->ApplyStoredEntry(c), 1);
  EXPECT_EQ(c.BytesLeft(), 0u);
  EXPECT_EQ(inten->downDelay, 0x4032);
  EXPECT_EQ(inten->downFade, 0x4064);
  EXPECT_EQ(inten->activeRecord->effect.kind, kEffectNone);

  // Every cut of a full entry is refused and changes nothing.
  const uint8_t full[] = {0x80, 50,   0x40, 0x05, 0x40, 0x10, 2,    0x01, 0xF4,
                          0x00, 0x20, 0x00, 0x00, 0x40, 0x07, 0x40, 0x08};
  // The full entry has 17 bytes: flags, percent, delay, fade, a 7-byte effect block, down delay
  // and down fade. Each shorter length must leave the values of the first entry in place, so
  // everything is read before anything is stored.
  for (size_t cut = 0; cut < sizeof full; ++cut) {
    std::vector<uint8_t> block(full, full + cut);
    VByteCursor in(block.data(), static_cast<uint16_t>(cut), true);
    EXPECT_EQ(inten->ApplyStoredEntry(in), 0) << cut;
    EXPECT_EQ(in.overflow, 1) << cut;
    EXPECT_EQ(inten->downDelay, 0x4032) << cut;
    EXPECT_EQ(inten->activeRecord->fade, kTaggedNoTime) << cut;
  }
  VByteCursor in(const_cast<uint8_t*>(full), sizeof full, true);
  ASSERT_EQ(inten->ApplyStoredEntry(in), 1);
  EXPECT_EQ(inten->activeRecord->delay, 0x4005);
  EXPECT_EQ(inten->downDelay, 0x4007);
  EXPECT_EQ(inten->downFade, 0x4008);
}

TEST_F(IntensityRig, CopyMessagesCarryPercentDownTimesAndPalettesUnchanged) {
  inten->SetManualLevel(40, kTaggedNoTime);
  Tick();
  inten->downDelay = 0x4011;
  inten->downFade = 0x4022;
  ParamMask128 mask;
  mask.Set(0);
  auto m = inten->BuildParamMessage(1, true, true, mask, false);
  // The message holds the percent, converted back from level 102, and not the level itself.
  EXPECT_EQ(m->Word(34), 40);
  EXPECT_EQ(m->Word(30), 0x4011);
  EXPECT_EQ(m->Word(32), 0x4022);
  EXPECT_EQ(m->Word(8), 1);
  EXPECT_EQ(m->Word(6), 40);

  inten->activeRecord->paletteRef = 1500;
  m = inten->BuildParamMessage(1, true, true, mask, false);
  EXPECT_EQ(m->Word(8), 5);
  // A palette number shares the word with the percent but must not go through the percent
  // conversion, so 1500 arrives as it is.
  EXPECT_EQ(m->Word(6), 1500);
}

TEST_F(IntensityRig, LeavingTheTableKeepsWhatIsOnStage) {
  for (auto [sub, percent] : {std::pair{1, 30}, {2, 60}}) {
    gPlaybackContext.submaster = static_cast<uint16_t>(sub);
    inten->SetManualLevel(percent, kTaggedNoTime);
  }
  Tick();
  ASSERT_EQ(inten->currentOutput, 153);

  // Releasing one submaster hands over to the other.
  bool released = true;
  inten->ReleaseSubmaster(2, kTaggedNoTime, released);
  EXPECT_FALSE(released);
  Tick();
  // 30 percent of submaster 1, 76.5 rounded up.
  EXPECT_EQ(inten->currentOutput, 77);
  EXPECT_EQ(inten->mode, 1);

  // The last one fades the intensity out in its time, back on the layers.
  inten->ReleaseSubmaster(1, 0x8001, released);
  EXPECT_TRUE(released);
  EXPECT_EQ(inten->mode, 0);
  Tick(500);
  EXPECT_GT(inten->currentOutput, 0);
  EXPECT_LT(inten->currentOutput, 77);
  Tick(500, 3);
  EXPECT_EQ(inten->currentOutput, 0);

  // Clearing every reference empties the table and keeps the level.
  gPlaybackContext.submaster = 3;
  inten->SetManualLevel(40, kTaggedNoTime);
  Tick();
  ASSERT_EQ(inten->mode, 1);
  inten->ClearAllRefs();
  EXPECT_EQ(inten->mode, 0);
  EXPECT_EQ(inten->table->activeMask, 0u);
  Tick(100, 2);
  EXPECT_EQ(inten->currentOutput, 102);
}

TEST_F(IntensityRig, PresetInstructionsTakePercentsAndZeroCodes) {
  struct Case {
    uint16_t flags;
    int16_t value, fallback;
    uint16_t level;
    int8_t zeroCode;
  } cases[] = {
      {0, 50, 0, 128, 0}, {0, -2, 0, 0, -2}, {4, 10, 100, 255, 0}, {4, 10, -1, 0, -1}, {0, 300, 0, 255, 0}};
  // Flag 4 takes the value from offset 34 in place of the one at offset 6, so 10 with a fallback
  // of 100 gives full. 300 percent is held at 255. The preset reference is set anew in each round
  // to show that it gets cleared.
  for (const Case& c : cases) {
    CommBuffer m(kCmdCopyChannel, kCopyChannelSubcode, 0, 0);
    m.SetLength(kCopyChannelLength);
    m.PutWord(4, c.flags);
    m.PutWord(6, static_cast<uint16_t>(c.value));
    m.PutWord(34, static_cast<uint16_t>(c.fallback));
    inten->activeRecord->presetRef = 9;
    inten->ApplyPresetInstruction(m);
    EXPECT_EQ(inten->activeRecord->level, c.level) << c.value;
    EXPECT_EQ(inten->zeroCode, c.zeroCode) << c.value;
    EXPECT_EQ(inten->activeRecord->presetRef, 0);
  }
}

TEST_F(IntensityRig, CueEntriesGoThroughTheTableAndAZeroReleasesTheSubmaster) {
  // No delay or fade; the down times equal them.
  uint8_t forty[] = {0x3C, 40};
  uint8_t zero[] = {0x3C, 0};
  bool released = true;
  gPlaybackContext.submaster = 1;
  VByteCursor a(forty, sizeof forty, true);
  ASSERT_EQ(inten->ReadCueEntry(a, 12, released), 1);
  EXPECT_FALSE(released);
  EXPECT_EQ(inten->mode, 1);
  Tick();
  EXPECT_EQ(inten->currentOutput, 102);
  EXPECT_EQ(inten->activeRecord->cueRef, 12);

  VByteCursor b(zero, sizeof zero, true);
  ASSERT_EQ(inten->ReadCueEntry(b, 13, released), 1);
  EXPECT_TRUE(released);
  // The zero takes submaster 1 out of the table instead of competing there at level 0, and as it
  // was the last one, the layers take over.
  EXPECT_EQ(inten->mode, 0);
  Tick();
  EXPECT_EQ(inten->currentOutput, 0);

  // A cut entry changes nothing.
  VByteCursor cut(forty, 1, true);
  EXPECT_EQ(inten->ReadCueEntry(cut, 14, released), 0);
  EXPECT_EQ(cut.overflow, 1);
  EXPECT_EQ(inten->mode, 0);
}

TEST_F(IntensityRig, PresetEntriesHoldAPercentAndNoTimes) {
  // Flag byte 0 would announce times in a cue entry. A preset entry has none, so both bytes are
  // used up after the percent.
  uint8_t half[] = {0x00, 50};
  VByteCursor c(half, sizeof half, true);
  ASSERT_EQ(inten->ReadPresetEntry(c, 7, 0, false), 1);
  EXPECT_EQ(c.BytesLeft(), 0u);
  Tick();
  EXPECT_EQ(inten->currentOutput, 128);
  EXPECT_EQ(inten->activeRecord->presetRef, 7);

  // An explicit zero with an effect block drops the effect and keeps -2.
  uint8_t out[] = {0x80, 0xFE, 2, 0x01, 0xF4, 0x00, 0x20, 0x00, 0x00};
  VByteCursor d(out, sizeof out, true);
  ASSERT_EQ(inten->ReadPresetEntry(d, 8, 0, false), 1);
  // The 7-byte effect block is dropped but still has to be consumed, or the next entry would be
  // read from the wrong place.
  EXPECT_EQ(d.BytesLeft(), 0u);
  Tick(1000);
  EXPECT_EQ(inten->currentOutput, 0);
  EXPECT_EQ(inten->zeroCode, -2);
  EXPECT_EQ(inten->activeRecord->effect.kind, kEffectNone);
}

}  // namespace

namespace {

TEST_F(IntensityRig, ScaleAndJumpLeavesTheTableAtTheScaledLevel) {
  gPlaybackContext.submaster = 1;
  inten->SetManualLevel(60, kTaggedNoTime);
  Tick();
  ASSERT_EQ(inten->mode, 1);
  ASSERT_EQ(inten->currentOutput, 153);
  inten->ScaleAndJump(128);
  EXPECT_EQ(inten->mode, 0);
  // 153 * 128 / 255 is 76.8 and is cut to 76. The output frame has it without a tick.
  EXPECT_EQ(inten->currentOutput, 153 * 128 / 255);
  EXPECT_EQ(frame.values[5], 153 * 128 / 255);

  inten->JumpToLevel(200);
  inten->ScaleAndJump(255);  // 255 keeps the level
  EXPECT_EQ(inten->currentOutput, 200);
  inten->ScaleAndJump(51);
  EXPECT_EQ(inten->currentOutput, 40);
}

TEST_F(IntensityRig, AFaderScaledReleaseFadesFromWhatWasOnStage) {
  // Engine option 1, together with a submaster fed by a console fader, selects mode 2. The fader
  // at 128 brings full down to 128 on stage.
  gConsoleTable.engineOptions |= 1;
  gSubmasterTable[1].sourceConsole = 1;
  gConsoleTable.faderLevel[1][1] = 128;
  gPlaybackContext.submaster = 1;
  inten->SetManualLevel(100, kTaggedNoTime);
  Tick();
  ASSERT_EQ(inten->mode, 2);
  ASSERT_EQ(frame.values[5], 128);
  bool released = false;
  inten->ReleaseSubmaster(1, 0x4000 + 100, released);
  EXPECT_TRUE(released);
  EXPECT_EQ(inten->mode, 0);
  EXPECT_EQ(inten->currentOutput, 128);  // no jump to the unscaled 255
  Tick(500);
  EXPECT_GT(inten->currentOutput, 0);
  EXPECT_LT(inten->currentOutput, 128);
  Tick(500, 2);
  EXPECT_EQ(inten->currentOutput, 0);
}

TEST_F(IntensityRig, FaderScaledMovesTakeUpOrDownTimes) {
  inten->activeRecord->level = 200;
  // The down pair comes first and the up pair second. Rising from 0 to 200 takes the second fade,
  // 200 hundredths or 2000 ms, and falling to 10 takes the first, 1000 ms.
  inten->PlanFaderScaled(kTaggedNoTime, 0x4000 + 100, kTaggedNoTime, 0x4000 + 200);
  EXPECT_EQ(inten->mode, 2);
  EXPECT_EQ(inten->fadeLeftMs, 2000);
  inten->JumpToLevel(200);
  inten->activeRecord->level = 10;
  inten->PlanFaderScaled(kTaggedNoTime, 0x4000 + 100, kTaggedNoTime, 0x4000 + 200);
  EXPECT_EQ(inten->fadeLeftMs, 1000);
}

TEST_F(IntensityRig, TheLastReleaseStepsTheLayersDownBeforeTheFade) {
  gSubmasterTable[1].layerIndex = 1;
  gSubmasterTable[2].layerIndex = 2;
  for (int sub : {1, 2}) {
    gPlaybackContext.submaster = static_cast<uint16_t>(sub);
    inten->SetManualLevel(50, kTaggedNoTime);
  }
  Tick();
  ASSERT_EQ(inten->topLayer, 2);
  bool released = false;
  inten->ReleaseSubmaster(2, 0x4000 + 100, released);
  EXPECT_FALSE(released);
  inten->ReleaseSubmaster(1, 0x4000 + 100, released);
  EXPECT_TRUE(released);
  // The active record must be the base layer before the fade is planned, since the layers of the
  // released submasters no longer hold a value to play.
  EXPECT_EQ(inten->topLayer, 0);
  EXPECT_EQ(inten->activeRecord, &inten->layers[0]);
  Tick(500, 3);
  EXPECT_EQ(inten->currentOutput, 0);
}

TEST_F(IntensityRig, CopyFromTakesTheWinnerAsALayerLevel) {
  gPlaybackContext.submaster = 1;
  inten->SetManualLevel(60, kTaggedNoTime);
  Tick();
  inten->downFade = 0x4033;
  uint8_t halves[256];
  for (int i = 0; i < 256; ++i) halves[i] = static_cast<uint8_t>(i / 2);
  inten->SetCurve(halves);

  kelmtest::TestFixture other;
  ParamSetup s = kelmtest::MakeSetup(other, frame, 0, 9);
  DmxOutputMgrInten m(s, true);
  s.outputManager = &m;
  GenParamInten copy(s);
  copy.CopyFrom(*inten);
  // The source is in table mode and the copy is not: it gets the winning level, 153, on its own
  // layer and belongs to no submaster.
  EXPECT_EQ(copy.mode, 0);
  EXPECT_EQ(copy.activeRecord->level, 153);
  EXPECT_EQ(copy.currentOutput, 153);
  EXPECT_EQ(copy.downFade, 0x4033);
  EXPECT_EQ(copy.curve[100], 50);
  // The output manager stays the copy's own. With the one of the source, the copy would write to
  // the other fixture's output.
  EXPECT_EQ(copy.outputMgr, &m);
}

}  // namespace

namespace {

TEST_F(IntensityRig, PercentEntriesRoundTripWithTheirDownTimes) {
  ParamValueRecord& r = *inten->activeRecord;
  r.delay = 0x4005;
  r.fade = 0x4006;
  inten->downDelay = 0x4007;
  inten->downFade = 0x4006;
  uint8_t bytes[64] = {};
  VByteCursor out(bytes, sizeof bytes, false);
  ASSERT_EQ(inten->WriteEntry(out, 1, 40), 1);
  // Flags: down fade equals the fade (bit 4); percent; delay; fade; down delay.
  ASSERT_EQ(out.cursor - bytes, 8);
  EXPECT_EQ(bytes[0], 0x10);
  EXPECT_EQ(bytes[1], 40);

  VByteCursor in(bytes, 8, false);
  EXPECT_EQ(inten->ReadRecordedEntry(in), 0);
  EXPECT_EQ(inten->recorded.level, 40);
  EXPECT_EQ(inten->recorded.delay, 0x4005);
  // In the recorded state, delay2 and fade2 hold the down times. The down fade is filled in from
  // the fade although the entry does not contain it.
  EXPECT_EQ(inten->recorded.delay2, 0x4007);
  EXPECT_EQ(inten->recorded.fade2, 0x4006);

  uint8_t copy[64] = {};
  VByteCursor from(bytes, 8, false), to(copy, sizeof copy, false);
  ASSERT_EQ(inten->CopyEntry(to, from, 1), 1);
  EXPECT_EQ(std::vector<uint8_t>(copy, copy + 8), std::vector<uint8_t>(bytes, bytes + 8));

  // Only the down times differ from what is recorded: the comparison sees it.
  inten->recorded.compare = 1;
  r.level = 102;  // 40 percent
  inten->CompareRecorded(out);
  EXPECT_EQ(inten->recorded.levelDiffers, 0);
  // The down times still match at this point, so the difference found below can come just from the
  // changed down delay.
  EXPECT_EQ(inten->recorded.otherDiffers, 0);
  inten->downDelay = 0x4009;
  inten->CompareRecorded(out);
  EXPECT_EQ(inten->recorded.otherDiffers, 1);
}

TEST_F(IntensityRig, PercentEntriesCarryPresetsAndRespectAFullCursor) {
  inten->activeRecord->presetRef = 300;
  uint8_t bytes[64] = {};
  VByteCursor out(bytes, sizeof bytes, false);
  ASSERT_EQ(inten->WriteEntry(out, 1, 40), 1);
  // 0x40 marks a preset, and the lowest two bits hold the upper part of its number: 300 is 1 * 256
  // + 44, so the flags carry 1 and the next byte 44.
  EXPECT_EQ(bytes[0] & 0x43, 0x41);
  EXPECT_EQ(bytes[1], 300 & 0xFF);

  uint8_t small[4] = {0xEE, 0xEE, 0xEE, 0xEE};
  VByteCursor full(small, sizeof small, false);
  EXPECT_EQ(inten->WriteEntry(full, 0, 40), 0);
  EXPECT_EQ(full.overflow, 1);
  // The room is checked before the first byte is written, so a full cursor is left without half an
  // entry.
  EXPECT_EQ(small[0], 0xEE);
}

TEST_F(IntensityRig, EntryTimesAreReadOnTheirOwnAndChecked) {
  uint8_t bytes[] = {0x40, 0x07};
  VByteCursor c(bytes, sizeof bytes, true);  // big-endian words
  inten->ReadIntensityTimes(c, 0x20);        // the fade is absent
  EXPECT_EQ(inten->activeRecord->delay, 0x4007);
  // An absent time is set to the no-time code and does not keep its old value. A time that is cut
  // short, as in the next block, leaves the old one alone.
  EXPECT_EQ(inten->activeRecord->fade, kTaggedNoTime);
  EXPECT_EQ(c.delay, 0x4007);
  EXPECT_EQ(c.overflow, 0);

  VByteCursor shortBlock(bytes, 1, false);
  inten->activeRecord->delay = 0x4001;
  inten->ReadIntensityTimes(shortBlock, 0);
  EXPECT_EQ(shortBlock.overflow, 1);
  EXPECT_EQ(inten->activeRecord->delay, 0x4001);  // left as it was

  // A stored explicit zero (-2) is reported by the recorded-state reader.
  uint8_t zero[] = {0x3C, 0xFE};
  VByteCursor z(zero, sizeof zero, false);
  EXPECT_EQ(inten->ReadRecordedEntry(z), 1);
}

}  // namespace

namespace {

TEST_F(IntensityRig, RecordedEntriesAreWrittenOnAsTheyCame) {
  uint8_t bytes[] = {0x80 | 0x08, 55,   0x00, 0x64, 2,    0x00, 0x10, 0x00,
                     0x50,        0x00, 0x00, 0x70, 0x00, 0x40, 0x08};
  // F: effect, no delay; 55 percent; fade; effect block; down delay; down fade.
  VByteCursor in(bytes, sizeof bytes, true);
  uint8_t out[64] = {};
  VByteCursor to(out, sizeof out, true);
  // The input and output hold 15 bytes, copied without conversion: even 0x0064, below the range of
  // tagged times, comes out as it went in.
  ASSERT_EQ(inten->WriteRecordedValue(to, in, 1), 1);
  EXPECT_EQ(to.cursor - out, static_cast<ptrdiff_t>(sizeof bytes));
  EXPECT_EQ(std::vector<uint8_t>(out, out + sizeof bytes), std::vector<uint8_t>(bytes, bytes + sizeof bytes));
  // Six bytes end inside the effect block, after its first two bytes.
  VByteCursor truncated(bytes, 6, true);
  VByteCursor to2(out, sizeof out, true);
  EXPECT_EQ(inten->CopyRecordedEntry(to2, truncated, 1), 0);
  EXPECT_EQ(truncated.overflow, 1);
}

}  // namespace
