// The fixture's console-side operations: defaults downloads, change
// reports, preset usage and references, blind preset recalls, and the
// whole-console fixtures.
#include <gtest/gtest.h>

#include <cstring>

#include "console/KelmFixture.h"
#include "console/tests/ConsoleLogRecorder.h"
#include "console/tests/KelmFixtureRig.h"

using namespace kelm;
using kelmtest::Cell;
using kelmtest::TableEntry;

namespace {

struct FixtureConsole : ::testing::Test {
  void SetUp() override {
    kelmtest::ResetEngineGlobals();
    // Console text is collected in a global ring, so it is emptied here to keep the messages of
    // one test out of the next.
    gConsoleTextRing.linkWord = 1;
    kelmtest::DrainConsoleText();
  }
  // The mover with Beam (id 9) at offset 6.
  std::unique_ptr<DmxFixture> Mover(Cell& cell) {
    cell.table.channelCount = 16;
    cell.AddMover();
    cell.Add(TableEntry(9, 6));
    return cell.Build();
  }
};

// One defaults item: the id and a 16-byte block of words base, base + 1, ...
void PutItem(VMsgMax& m, int index, uint16_t id, int16_t base) {
  // An item is 2 bytes of id and 16 of data, 18 in all, packed without gaps.
  const int at = index * kDefaultsItemBytes;
  m.PutWord(at, id);
  for (int w = 0; w < 8; ++w) m.PutWord(at + 2 + 2 * w, static_cast<uint16_t>(base + w));
}

// Words in these messages are stored high byte first, whatever the machine's own order.
uint16_t BigWord(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

TEST_F(FixtureConsole, DefaultsGoToTheirParametersAndTheCoordinateStores) {
  Cell cell;
  auto f = Mover(cell);
  ASSERT_EQ(f->defaultsWanted, 1);
  VMsgMax m(kMsgDownloadParameterDefaults, 4, 0, 0);
  m.SetLength(4 * kDefaultsItemBytes);
  PutItem(m, 0, 5, 10);   // Blue
  PutItem(m, 1, 58, 20);  // the Y store of the 3D focus
  PutItem(m, 2, 30, 0);   // not in this fixture
  PutItem(m, 3, 2, 0);    // pan keeps no dynamic state
  // Items that fit nowhere do not fail the download: the good ones are applied, and the other two
  // are counted and reported.
  EXPECT_TRUE(f->DownloadDefaults(m));
  EXPECT_EQ(f->defaultsWanted, 0);
  const ParamDynamicState& blue = *f->Param(4)->dynamicState;
  EXPECT_EQ(blue.lowLimit, 10);
  // The block's words fill the state in order: word 0 is the low limit, word 1 the high limit, and
  // word 7, here 10 + 7 = 17, lands in spare[5].
  EXPECT_EQ(blue.highLimit, 11);
  EXPECT_EQ(blue.spare[5], 17);
  const CoordinateStore& y = *f->focus3D->Coordinate(kCodeFocusY).store;
  for (int w = 0; w < 8; ++w) EXPECT_EQ(y.words[w], 20 + w);
  EXPECT_EQ(f->focus3D->Coordinate(kCodeFocusX).store->words[0], 0);  // untouched
  EXPECT_EQ(f->mismatchCount, 2);
  const std::vector<std::string> texts = kelmtest::DrainConsoleText();
  EXPECT_NE(std::find(texts.begin(), texts.end(), "invalid param 30 in defaults download"), texts.end());
  // Pan has id 2 but is named by its position, 1, in this message.
  EXPECT_NE(std::find(texts.begin(), texts.end(), "invalid param defaults for param id 1"), texts.end());
}

TEST_F(FixtureConsole, ADefaultsDownloadShorterThanItsItemsIsDropped) {
  ConsoleLogRecorder log;
  Cell cell;
  auto f = Mover(cell);
  const ParamDynamicState before = *f->Param(4)->dynamicState;
  VMsgMax m(kMsgDownloadParameterDefaults, 2, 0, 0);
  // Two items need 36 bytes and 18 + 4 = 22 are present.
  m.SetLength(kDefaultsItemBytes + 4);  // the second item is cut short
  PutItem(m, 0, 5, 10);
  EXPECT_FALSE(f->DownloadDefaults(m));
  // The first item is complete, yet it is not applied either: the length is checked for the whole
  // message before anything is stored.
  EXPECT_EQ(f->Param(4)->dynamicState->lowLimit, before.lowLimit);
  EXPECT_EQ(f->defaultsWanted, 1);  // still asked for
  EXPECT_EQ(log.count("defaults download for fixture 3 dropped: 2 items need 36 bytes, 22 came"), 1);
}

TEST_F(FixtureConsole, WholeConsoleFixturesTakeNoDefaultsAndAnswerWithTheirProfile) {
  for (uint16_t profile : {21, 22}) {
    Cell cell;
    cell.table.profileNumber = profile;
    auto f = Mover(cell);
    VMsgMax m(kMsgDownloadParameterDefaults, 1, 0, 0);
    m.SetLength(kDefaultsItemBytes);
    PutItem(m, 0, 5, 10);
    // The download is accepted and the request cleared, but no item is applied or counted as a
    // mismatch.
    EXPECT_TRUE(f->DownloadDefaults(m));
    EXPECT_EQ(f->defaultsWanted, 0);
    EXPECT_NE(f->Param(4)->dynamicState->lowLimit, 10);
    EXPECT_EQ(f->mismatchCount, 0);

    std::vector<std::unique_ptr<CommBuffer>> out;
    // For these two profiles the return value is the profile number and no buffers are made, so a
    // caller cannot read it as a count of messages. The ordinary fixture below returns its true
    // count.
    EXPECT_EQ(f->BuildParamMessages(f->filter.allMask, false, out), profile);
    EXPECT_TRUE(out.empty());
  }
  Cell cell;
  auto f = Mover(cell);
  std::vector<std::unique_ptr<CommBuffer>> out;
  EXPECT_EQ(f->BuildParamMessages(f->filter.allMask, false, out), 5);
  EXPECT_EQ(out.size(), 5u);
}

TEST_F(FixtureConsole, AFixtureAskingAgainForItsEffectSetsIsLogged) {
  ConsoleLogRecorder log;
  Cell cell;
  auto f = Mover(cell);
  // The effect sets come in two halves, told apart by the message's second field.
  auto download = [&](uint8_t half) {
    VMsgMax m(56, half, 0, 0);
    m.SetLength(1000);
    EXPECT_TRUE(f->DownloadEffectSets(m));
  };
  download(0);
  download(1);
  EXPECT_EQ(log.count("re-requesting Effect Sets"), 0);
  // Raising the flag by hand makes the fixture ask a second time. The log entry appears once for
  // the pair, not once for each half.
  f->effectSetsWanted = 1;  // as a verify request leaves it
  download(0);
  download(1);
  EXPECT_EQ(log.count("Channel 3 re-requesting Effect Sets"), 1);
  EXPECT_EQ(f->effectSetsWanted, 0);
}

TEST_F(FixtureConsole, ChangeReportsCarryTheFixtureAMaskAndTheChangedParameters) {
  Cell cell;
  auto f = Mover(cell);
  uint8_t block[256];
  // The filler makes any byte written past the returned length visible.
  std::memset(block, 0xEE, sizeof block);
  const int first = f->WriteChangeReport(block, sizeof block);
  ASSERT_GT(first, 4);
  EXPECT_LE(first, kChangeReportBytes);
  EXPECT_EQ(BigWord(block), 3);  // consoleNumber
  EXPECT_EQ(block[2], 0);        // not passive
  // Six parameters: one mask byte. Everything but the 3D point (no patch).
  EXPECT_EQ(f->filter.maskBytes, 1);
  // 0x37 has bits 0, 1, 2, 4 and 5 set, one for each position. Bit 3 is the 3D point.
  EXPECT_EQ(block[3], 0x37);
  EXPECT_EQ(block[first], 0xEE);  // nothing past what it says it wrote
  // The report cursor must let go of the caller's block, which may not exist after the call.
  EXPECT_EQ(f->reportCursor.block, nullptr);

  // Only what changed since.
  f->Param(4)->JumpToLevel(150);
  const int second = f->WriteChangeReport(block, sizeof block);
  // Position 4 alone is bit 4, or 0x10. The first report cleared the other changes.
  EXPECT_EQ(block[3], 0x10);
  EXPECT_GT(second, 4);

  f->reportBlocked = 1;
  EXPECT_EQ(f->WriteChangeReport(block, sizeof block), 0);
  f->reportBlocked = 0;
  f->stateFlags = kFixtureDefaultsMode;
  EXPECT_EQ(f->WriteChangeReport(block, sizeof block), 0);
  f->stateFlags = 0;
  // The header is two bytes of number, one for passive and one for the mask, so 3 bytes cannot
  // hold it.
  EXPECT_EQ(f->WriteChangeReport(block, 3), 0);  // no room for the header
}

TEST_F(FixtureConsole, ALargeReportStopsAtItsLimitAndTheRestFollowsNextTime) {
  Cell cell;
  cell.table.channelCount = 40;
  cell.Add(TableEntry(1, 0));
  // Together with the intensity this makes 31 parameters, which need four mask bytes.
  for (uint8_t id = 5; id <= 34; ++id) cell.Add(TableEntry(id, static_cast<int8_t>(id)));
  auto f = cell.Build(0);
  ASSERT_EQ(f->filter.maskBytes, 4);
  for (int i = 4; i < 34; ++i) {
    // Effects give every record its effect block.
    f->Param(i)->activeRecord->effect.kind = 1;
    f->Param(i)->ChangeMask();
  }
  uint8_t block[300];
  uint32_t seen = 0;
  int reports = 0;
  // The loop ends at the first empty mask. The count of six only keeps a report that never empties
  // from hanging the test.
  for (; reports < 6; ++reports) {
    const int n = f->WriteChangeReport(block, sizeof block);
    ASSERT_LE(n, kChangeReportBytes);
    // The mask follows the three header bytes, high byte first, so position 0 is the lowest bit of
    // the last byte.
    const uint32_t mask = static_cast<uint32_t>(block[3]) << 24 | block[4] << 16 | block[5] << 8 | block[6];
    if (mask == 0) break;
    EXPECT_EQ(seen & mask, 0u);  // nothing reported twice
    seen |= mask;
  }
  // Without a split into several reports the limit would not have been tested.
  EXPECT_GT(reports, 1);
  EXPECT_EQ(seen, (1u << 31) - 1);  // all 31 parameters in the end
}

TEST_F(FixtureConsole, PresetUsageGroupsTheMaskedParametersByPreset) {
  Cell cell;
  auto f = Mover(cell);
  f->intensity->activeRecord->presetRef = 0x8000 | 4;  // missing from preset 4: not used
  f->Param(kIndexPan)->activeRecord->presetRef = 7;
  f->Param(4)->activeRecord->presetRef = 4;
  f->Param(8)->activeRecord->presetRef = 4;
  const std::vector<Fixture::PresetUsage> groups = f->CollectPresetUsage(f->filter.allMask);
  ASSERT_EQ(groups.size(), 2u);
  // Groups follow the order in which the parameters first name a preset: pan comes before Blue, so
  // preset 7 leads although 4 is smaller.
  EXPECT_EQ(groups[0].preset, 7);
  EXPECT_EQ(groups[0].mask.bytes[15], 0x02);
  EXPECT_EQ(groups[1].preset, 4);
  // Positions 4 and 5, Blue and Beam, share the preset and so share one group.
  EXPECT_EQ(groups[1].mask.bytes[15], 0x30);
  ParamMask128 blueOnly;
  blueOnly.bytes[15] = 0x10;
  ASSERT_EQ(f->CollectPresetUsage(blueOnly).size(), 1u);

  uint8_t bytes[10] = {};
  VByteCursor out(bytes, sizeof bytes, true);
  EXPECT_EQ(f->WritePresetRefs(out, f->filter.allMask), 5);  // the 3D focus has no reference
  // The order is that of the parameters, with 0 for tilt, which has no preset. The intensity keeps
  // its 0x8000 mark here, unlike in the usage groups above.
  const uint16_t expected[5] = {0x8004, 7, 0, 4, 4};
  for (int k = 0; k < 5; ++k) EXPECT_EQ(BigWord(bytes + 2 * k), expected[k]);
  uint8_t small[6] = {};
  VByteCursor tight(small, sizeof small, true);
  // Three of the five words would fit, but the list is refused as a whole and the cursor stays at
  // the start.
  EXPECT_EQ(f->WritePresetRefs(tight, f->filter.allMask), -1);
  EXPECT_EQ(tight.overflow, 1);
  EXPECT_EQ(tight.cursor, small);
}

TEST_F(FixtureConsole, ManualCommandSeventyThreeRecallsAPresetBlindAndReleasesIt) {
  ConsoleLogRecorder log;
  Cell cell;
  auto f = Mover(cell);
  // The message address below belongs to console 2, so that console is enabled before the recall
  // is sent.
  f->SetConsoleEnabled(2, true);
  // Preset 6 holds Blue at 150: one entry (no times in presets).
  uint8_t preset[2] = {0x00, 150};
  // The cursor is wrapped around this local array, so the array must stay alive while the preset
  // is being recalled.
  f->entryCursor.Wrap(preset, sizeof preset);
  f->presetInProgress = 6;
  f->presetStoredMask.bytes[15] = 0x10;  // Blue, the fifth present parameter
  const int beforeIntensity = cell.frame.values[10];
  SetPlayTickMilliseconds(20);

  VMsgMax recall(kCmdManualCommand, 0, kConsoleAddressBase + 2, 0);
  // Two bytes for the command, two for the preset number and 16 for the parameter mask.
  recall.SetLength(20);
  recall.PutWord(0, kManualRecallPresetBlind);
  recall.PutWord(2, 6);
  uint8_t* mask = recall.Payload() + 4;
  mask[15] = 0x11;  // positions 0 (intensity) and 4 (Blue)
  f->HandleConsoleMessage(recall);
  LParam* blue = f->Param(4);
  // A blind recall switches the parameter to its scratch record, and from then on the output
  // follows that record.
  EXPECT_EQ(blue->scratchActive, 1);
  EXPECT_EQ(blue->activeRecord, &blue->scratch);
  EXPECT_EQ(blue->scratch.level, 150);
  EXPECT_EQ(blue->scratch.presetRef, 6);
  EXPECT_EQ(blue->layers[0].level, 77);  // the live value is kept
  // The intensity was asked for but preset 6 does not hold it. It still goes blind, and its output
  // below does not change.
  EXPECT_EQ(f->intensity->scratchActive, 1);
  EXPECT_EQ(f->Param(8)->scratchActive, 0);  // not asked for
  // The recalled values reach the frame through the ticks, not at the moment the message is
  // handled.
  for (int i = 0; i < 3; ++i) f->Tick();
  EXPECT_EQ(cell.frame.values[15], 150);
  EXPECT_EQ(cell.frame.values[10], beforeIntensity);

  // The second field selects the action: 0 recalls and 1 releases. A release needs no preset
  // number or mask, so two bytes are enough.
  VMsgMax release(kCmdManualCommand, 1, kConsoleAddressBase + 2, 0);
  release.SetLength(2);
  release.PutWord(0, kManualRecallPresetBlind);
  f->HandleConsoleMessage(release);
  EXPECT_EQ(blue->scratchActive, 0);
  EXPECT_EQ(blue->activeRecord, &blue->layers[0]);
  EXPECT_EQ(f->intensity->scratchActive, 0);
  for (int i = 0; i < 3; ++i) f->Tick();
  // The live value was never overwritten, so releasing brings the output back to 77.
  EXPECT_EQ(cell.frame.values[15], 77);

  VMsgMax cut(kCmdManualCommand, 0, kConsoleAddressBase + 2, 0);
  // Six bytes end inside the mask, so the recall is dropped before any parameter goes blind.
  cut.SetLength(6);
  cut.PutWord(0, kManualRecallPresetBlind);
  f->HandleConsoleMessage(cut);
  EXPECT_EQ(log.count("blind preset recall for fixture 3 dropped: 6 bytes"), 1);
  EXPECT_EQ(blue->scratchActive, 0);
}

}  // namespace

namespace {

TEST_F(FixtureConsole, ABlindRecallOfThePanTiltGroupLeavesTheLiveRecordsAlone) {
  Cell cell;
  auto f = Mover(cell);
  f->SetConsoleEnabled(2, true);
  // Preset 6 holds pan, tilt and the point: short entries and X, Y, Z.
  uint8_t preset[] = {0, 0x75, 0x30, 0, 0x4E, 0x20, 0, 1, 0, 2, 0, 3};
  // The entry cursor, the preset number and the stored mask have to agree, because the mask says
  // which parameters the entries belong to, in order.
  f->entryCursor.Wrap(preset, sizeof preset);
  f->presetInProgress = 6;
  f->presetStoredMask.bytes[15] = 0x0E;  // pan, tilt, the 3D focus
  VMsgMax recall(kCmdManualCommand, 0, kConsoleAddressBase + 2, 0);
  recall.SetLength(20);
  recall.PutWord(0, kManualRecallPresetBlind);
  recall.PutWord(2, 6);
  // The mask starts 4 bytes into the payload, and its last byte holds positions 0 to 7.
  recall.Payload()[4 + 15] = 0x02;  // pan only
  f->HandleConsoleMessage(recall);
  LParam* pan = f->Param(kIndexPan);
  LParam* tilt = f->Param(kIndexTilt);
  EXPECT_EQ(pan->activeRecord, &pan->scratch);
  EXPECT_EQ(pan->scratch.level, 30000);
  // The live pan value is untouched while 30000 from the preset sits in the scratch record.
  EXPECT_EQ(pan->layers[0].level, 0x1234);
  // Tilt was not asked for: its blind record holds its live value.
  EXPECT_EQ(tilt->activeRecord, &tilt->scratch);
  EXPECT_EQ(tilt->scratch.level, 0x5678);
  EXPECT_EQ(tilt->layers[0].level, 0x5678);
  // The point is read along with the pan and tilt group, although the mask named pan alone.
  EXPECT_EQ(f->focus3D->Z.value, 3);
}

}  // namespace
