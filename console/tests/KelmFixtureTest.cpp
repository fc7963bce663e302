/*
 * Drives DmxFixture through an in-memory DMX frame. A Cell collects table entries, Build turns
 * them into a fixture, and calls such as Tick, RunScriptStep or a console instruction are judged
 * by the frame bytes, parameter records and text they leave. Entries must be added before Build,
 * because construction reads them and writes the home values at once; lamp and reset scripts can
 * still be swapped later, as the fixture reads them through the table. The fixture points into its
 * Cell, so the Cell is declared first and outlives it. The tests also change process-wide state,
 * such as the tick length and the submaster table, so the engine globals are reset before each
 * test that builds a fixture.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <stdexcept>

#include "console/KelmFixture.h"
#include "console/tests/ConsoleLogRecorder.h"
#include "console/tests/KelmFixtureRig.h"

using namespace kelm;
using kelmtest::Cell;
using kelmtest::TableEntry;

namespace {

struct Fixtures : ::testing::Test {
  void SetUp() override { kelmtest::ResetEngineGlobals(); }
};

TEST_F(Fixtures, ConstructionBringsEveryChannelToItsHomeValueAndFadesReachTheFrame) {
  Cell cell;
  cell.AddMover();
  // Base 10 with eight channels covers slots 10 to 17, so 9 and 18 are the nearest slots outside
  // and show a store that is off by one.
  cell.frame.values[9] = cell.frame.values[18] = 0xEE;
  auto f = cell.Build(10);
  ASSERT_NE(f->intensity, nullptr);
  ASSERT_NE(f->focus3D, nullptr);
  EXPECT_EQ(f->Param(kIndexFocus3D), f->focus3D);
  const uint8_t* v = cell.frame.values;
  EXPECT_EQ(v[10], 200);
  EXPECT_EQ(v[11], 0x12);
  EXPECT_EQ(v[12], 0x34);
  EXPECT_EQ(v[13], 0x56);
  EXPECT_EQ(v[14], 0x78);
  EXPECT_EQ(v[15], 77);
  EXPECT_EQ(v[9], 0xEE);  // the neighbours' channels are not touched
  EXPECT_EQ(v[18], 0xEE);
  EXPECT_EQ(cell.frame.changed, 1);

  // A one-second fade on pan, ticked at 20 ms, reaches the frame tick by tick.
  SetPlayTickMilliseconds(20);
  LParam* pan = f->Param(kIndexPan);
  // The time word is a tag, 0x4000, plus 100 units of 10 ms, which makes the 1000 ms fade.
  pan->SetGoal(0x2234, 0, 0x4000 + 100, false);
  int previous = 0x1234;
  // The fade needs 50 ticks of 20 ms. The ten further ticks check that the value stays at its goal
  // instead of running past it.
  for (int i = 0; i < 60; ++i) {
    f->Tick();
    f->RunScriptStep();
    // The two bytes must be compared as one number: from 0x12FF to 0x1300 the fine byte falls
    // although the pan rises.
    const int now = v[11] << 8 | v[12];
    EXPECT_GE(now, previous);
    if (i == 0) {
      EXPECT_GT(now, 0x1234);
    }
    previous = now;
  }
  EXPECT_EQ(previous, 0x2234);
}

TEST_F(Fixtures, APassiveFixtureBuildsItsParametersButWritesNoDmx) {
  Cell cell;
  cell.AddMover();
  // Must be set before Build, since the constructor already writes the home values 200 and 77,
  // which would show in the frame.
  cell.info.passive = 1;
  auto f = cell.Build(10);
  ASSERT_NE(f->intensity, nullptr);
  ASSERT_NE(f->focus3D, nullptr);
  f->intensity->JumpToLevel(255);
  f->Param(4)->JumpToLevel(9);
  f->Resume();
  f->ResetToDefaults();
  for (uint8_t v : cell.frame.values) EXPECT_EQ(v, 0);
  EXPECT_EQ(cell.frame.changed, 0);
  EXPECT_EQ(f->effectSets, nullptr);
}

// A filter code holds the mask byte in its high half and the bit in its low half. The first eight
// present parameters take bits 0 to 7 of byte 15 and the ninth starts byte 14. The 3D focus takes
// a bit too, though no entry names it: pan and tilt bring it in as 0x0F08, so id 13 gets 0x0F10.
// An absent parameter has code 0.
TEST_F(Fixtures, FilterCodesNumberThePresentParametersFromByteFifteenUp) {
  Cell cell;
  cell.table.channelCount = 16;
  cell.AddMover();
  // Cutting the count to 3 drops Blue, and the next Add writes over its entry.
  cell.table.entryCount = 3;  // intensity, pan, tilt
  cell.Add(TableEntry(13, 6));
  auto f = cell.Build();
  const FunctionFilter& filter = f->filter;
  EXPECT_EQ(filter.codes[0], 0x0F01);
  EXPECT_EQ(filter.codes[1], 0x0F02);
  EXPECT_EQ(filter.codes[2], 0x0F04);
  EXPECT_EQ(filter.codes[3], 0x0F08);
  EXPECT_EQ(filter.codes[12], 0x0F10);
  EXPECT_EQ(filter.codes[4], 0);
  EXPECT_EQ(filter.maskBytes, 1);
  EXPECT_EQ(filter.extendedBytes, 1);
  EXPECT_EQ(filter.allMask.bytes[15], 0x1F);
  // Positions 0, 1, 2 and 12 in the base mask (the 3D focus never).
  EXPECT_EQ(__builtin_bswap32(filter.baseMask), 0x1007u);

  Cell nine;
  nine.table.channelCount = 16;
  nine.AddMover();
  nine.table.entryCount = 3;
  // Ids 13 to 17 land on offsets 6 to 10, within the 16 channels. With intensity, pan, tilt and
  // the 3D focus they make nine parameters, one more than a mask byte holds.
  for (uint8_t id : {13, 14, 15, 16, 17}) nine.Add(TableEntry(id, static_cast<int8_t>(id - 7)));
  auto g = nine.Build();
  EXPECT_EQ(g->filter.codes[16], 0x0E01);  // the ninth parameter
  EXPECT_EQ(g->filter.maskBytes, 2);
  EXPECT_EQ(g->filter.extendedBytes, 2);
}

// Param takes an index one below the table id, so ids 5, 9 and 30 are Param(4), Param(8) and
// Param(29). Intensity, pan, tilt and the 3D focus stay out of the list, and a null follows its
// last entry.
TEST_F(Fixtures, TickListHoldsIdsFiveAndAboveInIdOrder) {
  Cell cell;
  cell.table.channelCount = 16;
  cell.AddMover();
  cell.Add(TableEntry(9, 6));
  cell.Add(TableEntry(30, 7));
  auto f = cell.Build();
  EXPECT_EQ(f->tickList[0], f->Param(4));
  EXPECT_EQ(f->tickList[1], f->Param(8));
  EXPECT_EQ(f->tickList[2], f->Param(29));
  EXPECT_EQ(f->tickList[3], nullptr);
}

TEST_F(Fixtures, IntensityRunsFirstAndAnIdleCountdownStopsTheMaskedWaves) {
  Cell cell;
  cell.AddMover();
  auto f = cell.Build();
  LParam* blue = f->Param(4);
  blue->activeRecord->effect.kind = kEffectWave;
  blue->runningEffect.kind = kEffectWave;
  // Blue's code is 0x0F10: the high half picks byte 15 and the low half sets bit 0x10. Without
  // this bit Blue would not count as a masked parameter.
  f->changeMask.bytes[f->filter.codes[4] >> 8] = static_cast<uint8_t>(f->filter.codes[4]);
  // The intensity sits at an explicit 0: its tick counts the pending change
  // down to 1, and then the masked parameters stop their waves.
  f->intensity->JumpToLevel(0);
  f->intensity->zeroCode = -2;
  f->changePending = 3;
  SetPlayTickMilliseconds(20);
  f->Tick();
  EXPECT_EQ(f->changePending, 2);
  EXPECT_EQ(blue->runningEffect.kind, kEffectWave);
  // The intensity's tick takes the count from 2 to 1, and because it runs first, the same fixture
  // tick sees the 1, stops Blue's wave and ends at 0. A caller therefore sees 3, 2, 0.
  f->Tick();
  EXPECT_EQ(f->changePending, 0);
  EXPECT_EQ(blue->runningEffect.kind, kEffectNone);
}

TEST_F(Fixtures, SuspendedFixturesDoNothingAndResumeZeroesTheirChannels) {
  Cell cell;
  cell.AddMover();
  static const uint16_t kStart[] = {0x0177};
  cell.table.startScript = {1, kStart};
  auto f = cell.Build(10);
  SetPlayTickMilliseconds(20);
  LParam* pan = f->Param(kIndexPan);
  pan->SetGoal(0x3000, 0, 0x4000 + 100, false);
  f->Tick();
  const uint8_t afterOne = cell.frame.values[11];
  const uint32_t fadeLeft = pan->fadeLeftMs;
  // Marks the fixture's eight slots as owned, so that the check after Resume shows the ownership
  // being given up.
  for (int k = 0; k < 8; ++k) cell.frame.frame.SetSlotOwned(10 + k, true);

  f->Suspend();
  auto lamp = kelmtest::Instruction(0, {});
  lamp->SetSubcode(1);
  f->LampControl(*lamp);  // starts, but nothing runs while suspended
  f->Suspend();           // and suspending again clears it
  for (int i = 0; i < 5; ++i) {
    f->Tick();
    f->RunScriptStep();
  }
  EXPECT_EQ(cell.frame.values[11], afterOne);
  EXPECT_EQ(pan->fadeLeftMs, fadeLeft);
  EXPECT_EQ(cell.frame.values[11], afterOne);

  // Cleared because construction and the first tick have already set it; the 1 found below must
  // come from Resume.
  cell.frame.changed = 0;
  // The record holds 150, yet the output after Resume is 0: resuming does not replay the stored
  // level.
  f->intensity->activeRecord->level = 150;
  f->Resume();
  for (int k = 0; k < 8; ++k) {
    EXPECT_EQ(cell.frame.values[10 + k], 0) << k;
    EXPECT_FALSE(cell.frame.frame.IsSlotOwned(10 + k)) << k;
  }
  EXPECT_EQ(cell.frame.changed, 1);
  EXPECT_EQ(f->intensity->currentOutput, 0);
  EXPECT_FALSE(f->Suspended());
}

// Each case has its own Cell in its own block, and the log is cleared in between so that the
// counts belong to one fault. An unsuitable first entry, a 3D id, an offset past the channels and
// an unknown id are each reported, and what was built before the fault remains usable.
TEST_F(Fixtures, TableFaultsAreLoggedAndBuildingGoesOnAsFarAsItCan) {
  ConsoleLogRecorder log;
  {
    Cell cell;  // first entry not intensity
    cell.Add(TableEntry(5, 0, 255, 10));
    auto f = cell.Build();
    EXPECT_EQ(log.count("Invalid fixture \\P42.  Intensity MUST be first parameter."), 1);
    EXPECT_NE(f->intensity, nullptr);
    EXPECT_EQ(f->Param(4), nullptr);
  }
  log.clear();
  {
    Cell cell;  // a 3D entry is skipped; pan and tilt still get their focus
    cell.AddMover();
    // Replaces Blue in place, since AddMover put it at index 3; the entry count stays 4 until the
    // next Add.
    cell.table.entries[3] = TableEntry(4, 5);
    cell.Add(TableEntry(6, 6));
    auto f = cell.Build();
    EXPECT_EQ(log.count("generic fixture \\P42 has 3D param id 4"), 1);
    EXPECT_EQ(log.count("The 3D parameter should not be in the generic profile."), 1);
    ASSERT_NE(f->focus3D, nullptr);
    EXPECT_NE(f->Param(5), nullptr);
  }
  log.clear();
  {
    Cell cell;  // an offset of channelCount stops the build; the earlier ones work
    cell.AddMover();
    // With eight channels the valid offsets are 0 to 7. Id 7 after it has a good offset but is not
    // built either, because building ends at the first bad one.
    cell.Add(TableEntry(6, 8));
    cell.Add(TableEntry(7, 6));
    auto f = cell.Build();
    EXPECT_EQ(log.count("BAD! fixture \\P42, param id 6"), 1);
    EXPECT_EQ(log.count("has DMX chan offset 8 greater than total # of chans 8"), 1);
    EXPECT_EQ(f->Param(5), nullptr);
    EXPECT_EQ(f->Param(6), nullptr);
    ASSERT_NE(f->Param(4), nullptr);
    f->Param(4)->JumpToLevel(99);
    EXPECT_EQ(cell.frame.values[15], 99);
  }
  log.clear();
  {
    Cell cell;  // an intensity beyond the fixture's channels is built but writes nothing
    // Base 10 plus offset 9 is slot 19, which holds a marker to show that the home value 200 is
    // not stored there.
    cell.Add(TableEntry(1, 9, 255, 200));
    cell.frame.values[19] = 0xEE;
    auto f = cell.Build(10);
    EXPECT_EQ(log.count("BAD! fixture \\P42, param id 1"), 1);
    ASSERT_NE(f->intensity, nullptr);
    EXPECT_EQ(cell.frame.values[19], 0xEE);
  }
  log.clear();
  {
    Cell cell;  // an invalid id stops the build
    cell.AddMover();
    cell.Add(TableEntry(60, 6));
    cell.Add(TableEntry(7, 7));
    auto f = cell.Build();
    EXPECT_EQ(log.count("generic fixture \\P42 has invalid param id 60"), 1);
    EXPECT_EQ(f->Param(6), nullptr);
    EXPECT_NE(f->Param(4), nullptr);
  }
}

TEST_F(Fixtures, TheLastEntryWithoutPriorityDrivesASharedChannel) {
  struct Case {
    uint8_t laterFlags;
    int8_t laterOffset;
    bool earlierDrives, laterDrives;
  } cases[] = {
      {0, 5, false, true},                  // the later one takes the channel
      {kParamFlagPriority, 5, true, true},  // with bit 7 the earlier keeps it
      {0, 6, true, true},                   // different channels
      {0, -1, true, false},                 // no channel drives nothing
  };
  for (const Case& c : cases) {
    Cell cell;
    cell.Add(TableEntry(1, 0));
    cell.Add(TableEntry(5, 5));
    cell.Add(TableEntry(6, c.laterOffset, 255, 0, c.laterFlags));
    // The second argument is the index of an entry in the table, not its id: 1 is the entry for id
    // 5 and 2 the one for id 6.
    EXPECT_EQ(DmxFixture::DrivesChannel(cell.table, 1), c.earlierDrives) << int(c.laterOffset);
    EXPECT_EQ(DmxFixture::DrivesChannel(cell.table, 2), c.laterDrives) << int(c.laterOffset);
  }
  // In a built fixture only the driver writes the shared slot.
  Cell cell;
  cell.Add(TableEntry(1, 0));
  cell.Add(TableEntry(5, 5, 255, 30));
  cell.Add(TableEntry(6, 5, 255, 60));
  auto f = cell.Build(10);
  EXPECT_EQ(cell.frame.values[15], 60);
  // Id 5 lost the channel to the later id 6, so its jump changes its own state but leaves slot 15
  // at 60.
  f->Param(4)->JumpToLevel(11);
  EXPECT_EQ(cell.frame.values[15], 60);
  f->Param(5)->JumpToLevel(22);
  EXPECT_EQ(cell.frame.values[15], 22);
}

TEST_F(Fixtures, AFineChannelCountsFromTheFirstChannelOn) {
  Cell cell;
  cell.Add(TableEntry(1, 1));
  // The fine byte need not follow the coarse one. Coarse goes to slot 0 and fine to slot 5;
  // storing it right after the coarse byte would overwrite the intensity at slot 1.
  cell.Add(TableEntry(9, 0, 65535, 0xABCD, kParamFlag16Bit, 5));
  auto f = cell.Build(0);
  EXPECT_EQ(cell.frame.values[0], 0xAB);
  EXPECT_EQ(cell.frame.values[5], 0xCD);
  EXPECT_EQ(cell.frame.values[1], 0);  // the intensity's channel, untouched by the fine byte
}

TEST_F(Fixtures, StoresBeyondTheUniverseAreSkipped) {
  Cell cell;
  cell.AddMover();
  // Channel 7 from base 508 is slot 515, so this script step also has to be dropped.
  static const uint16_t kStart[] = {0x0755};
  cell.table.startScript = {1, kStart};
  auto f = cell.Build(508);  // channels 4 to 7 lie beyond slot 511
  EXPECT_EQ(cell.frame.values[508], 200);
  EXPECT_EQ(cell.frame.values[511], 0x56);
  auto lamp = kelmtest::Instruction(1, {});
  f->LampControl(*lamp);
  for (int i = 0; i < 3; ++i) f->RunScriptStep();
  f->Resume();
  f->ResetToDefaults();
  // A slot number that wrapped at 512 would put a byte here, for example the tilt's fine byte
  // 0x78.
  EXPECT_EQ(cell.frame.values[0], 0);
}

// Places a four-channel fixture on slots 20 to 23, with id 5 at slot 21 (home 9) and id 6 at slot
// 22 (home 0x55). The cell is declared before f, so f is destroyed while its table and frame still
// exist. The table keeps just a pointer to the script words, which is why the tests hold them in
// static arrays.
struct Scripts : Fixtures {
  Cell cell;
  std::unique_ptr<DmxFixture> f;
  void Build(const uint16_t* start, uint32_t n, const uint16_t* douse = nullptr, uint32_t m = 0) {
    cell.Add(TableEntry(1, 0));
    cell.Add(TableEntry(5, 1, 255, 9));
    cell.Add(TableEntry(6, 2, 255, 0x55));
    cell.table.channelCount = 4;
    cell.table.startScript = {n, start};
    cell.table.douseScript = {m, douse};
    f = cell.Build(20);
  }
  // 1 asks for the start script and 2 for the douse script.
  void Lamp(uint8_t which) {
    auto m = kelmtest::Instruction(which, {});
    f->LampControl(*m);
  }
};

TEST_F(Scripts, WritesAndWaitsTakeOneTickEach) {
  // A plain step has the channel in its high byte and the value in its low byte: 0x0110 writes
  // 0x10 to channel 1, slot 21. 0x4003 waits three ticks. The call that reads the wait does
  // nothing more, two calls count it down, and the third ends it and performs the next write. The
  // end of the script is noticed one call after the last step.
  static const uint16_t kStart[] = {0x0110, 0x4003, 0x0200};
  Build(kStart, 3);
  ASSERT_EQ(cell.frame.values[22], 0x55);
  Lamp(1);
  EXPECT_EQ(f->scriptId, kScriptStart);
  f->RunScriptStep();  // 1
  EXPECT_EQ(cell.frame.values[21], 0x10);
  f->RunScriptStep();  // 2: the wait is read
  EXPECT_EQ(f->scriptWait, 3);
  f->RunScriptStep();  // 3
  f->RunScriptStep();  // 4
  EXPECT_EQ(cell.frame.values[22], 0x55);
  f->RunScriptStep();  // 5
  EXPECT_EQ(cell.frame.values[22], 0);
  EXPECT_EQ(f->scriptId, kScriptStart);
  f->RunScriptStep();  // 6: the end
  EXPECT_EQ(f->scriptId, kScriptNone);
}

TEST_F(Scripts, ALampCommandWaitsForAShortWaitAndInterruptsALongOne) {
  ConsoleLogRecorder log;
  static const uint16_t kShort[] = {0x4000 | 100, 0x0101};
  static const uint16_t kDouse[] = {0x0120};
  Build(kShort, 2, kDouse, 1);
  Lamp(1);
  f->RunScriptStep();
  // The wait of 100 ticks is short enough to be let run, so the douse request leaves the start
  // script in place.
  Lamp(2);
  EXPECT_EQ(log.count("Waiting for current start/douse/reset to finish (1 of 2 steps)"), 1);
  EXPECT_EQ(f->scriptId, kScriptStart);

  // 300 seconds at 20 ms ticks: 15000 ticks, more than may be waited out.
  static const uint16_t kLong[] = {0x8000 | 300, 0x0101};
  cell.table.startScript = {2, kLong};
  // Drops the running script by hand; otherwise its short wait would hold back the next start
  // command as well.
  f->scriptId = kScriptNone;
  SetPlayTickMilliseconds(20);
  Lamp(1);
  f->RunScriptStep();
  EXPECT_EQ(f->scriptWait, 15000);
  Lamp(2);
  EXPECT_EQ(log.count("Interrupting start/douse/reset wait time of 300 seconds"), 1);
  EXPECT_EQ(f->scriptId, kScriptDouse);
  f->RunScriptStep();
  EXPECT_EQ(cell.frame.values[21], 0x20);
}

TEST_F(Scripts, LongWaitsCountSecondsInPlayTicks) {
  // 0x8002 waits two seconds, which become 100 ticks of 20 ms when the step is read. The tick
  // length therefore has to be set before that call.
  static const uint16_t kStart[] = {0x8002, 0x0111};
  Build(kStart, 2);
  SetPlayTickMilliseconds(20);
  Lamp(1);
  f->RunScriptStep();
  EXPECT_EQ(f->scriptWait, 100);
  for (int i = 0; i < 99; ++i) f->RunScriptStep();
  EXPECT_NE(cell.frame.values[21], 0x11);
  f->RunScriptStep();
  EXPECT_EQ(cell.frame.values[21], 0x11);
}

TEST_F(Scripts, WritesStayWithinTheFixturesChannels) {
  ConsoleLogRecorder log;
  // Channel 4 is one past the last of four channels, so its write is dropped and the script goes
  // on to channel 3, the last valid one. Validation reports the first step but not the second.
  static const uint16_t kStart[] = {0x0433, 0x0344};
  Build(kStart, 2);
  Lamp(1);
  f->RunScriptStep();
  f->RunScriptStep();
  EXPECT_EQ(cell.frame.values[24], 0);  // the next fixture's first channel
  EXPECT_EQ(cell.frame.values[23], 0x44);
  EXPECT_FALSE(DmxFixture::ValidateScripts(cell.table));
  EXPECT_EQ(log.count("Profile Start script step DMX chan 4 > MAX 4.  \\P42"), 1);
  EXPECT_EQ(log.count("DMX chan 3"), 0);
}

TEST_F(Scripts, ValidationReportsCorruptScripts) {
  ConsoleLogRecorder log;
  static const uint16_t kOk[] = {0x0101, 0x4010, 0x8005};
  Build(kOk, 3);
  EXPECT_TRUE(DmxFixture::ValidateScripts(cell.table));
  // 0x80FF is a wait of 255 seconds, reported as 255000 ms. 0xC001 carries both wait bits at once,
  // and 0xFFFF is the end step, unexpected here because another step follows it.
  static const uint16_t kBad[] = {0x80FF, 0xC001, 0xFFFF, 0x0101};
  cell.table.startScript = {4, kBad};
  cell.table.douseScript = {2, nullptr};
  EXPECT_FALSE(DmxFixture::ValidateScripts(cell.table));
  EXPECT_EQ(log.count("Possible corrupt Start script time 255000 millisecs. \\P42."), 1);
  EXPECT_EQ(log.count("Corrupt Start script step 0xc001. \\P42."), 1);
  EXPECT_EQ(log.count("Unexpected end of Start script, step 0x65535 \\P42."), 1);
  EXPECT_EQ(log.count("Corrupt Start script step 0xffff. \\P42."), 1);
  EXPECT_EQ(log.count("Corrupt Douse script"), 0);  // the check ended at the end step
}

TEST_F(Scripts, AResetScriptResetsBeforeItsFirstStepAndAfterItsLast) {
  static const uint16_t kReset[] = {0x0199};
  // The length 0 leaves the start script empty; the reset script is installed after construction
  // and is found when Reset runs.
  Build(kReset, 0);
  cell.table.resetScript = {1, kReset};
  f->Param(4)->JumpToLevel(1);
  f->Reset(1);
  f->Param(4)->JumpToLevel(2);
  f->RunScriptStep();  // resets, then writes 0x99 over Blue's channel
  // Script steps write to the frame and bypass the parameter: Blue's output is its home value 9
  // again while its slot holds 0x99, until the closing reset writes 9 there.
  EXPECT_EQ(f->Param(4)->currentOutput, 9);
  EXPECT_EQ(cell.frame.values[21], 0x99);
  f->RunScriptStep();  // the end: reset once more
  EXPECT_EQ(cell.frame.values[21], 9);
  EXPECT_EQ(f->scriptId, kScriptNone);
}

// ---- Allocation ----

struct Huge : ZeroNew {
  // A new expression skips the constructor when an operator new declared noexcept returns null.
  // The abort makes it plain if the constructor runs after all.
  Huge() { std::abort(); }
  char bytes[ZeroNew::kMaxBytes + 1];
};

struct Thrower : ZeroNew {
  // Throws after the block has been allocated, so the language calls the matching operator delete
  // before passing the exception on.
  Thrower() { throw std::runtime_error("no"); }
  char bytes[4096];
};

// Has no initializers and is created without parentheses, so the language sets none of its
// members; the zeros come from operator new.
struct Plain : ZeroNew {
  int a;
  char b[64];
};

TEST(ZeroNewTest, OversizedGivesNullWithoutConstructingAndBlocksStartZeroed) {
  EXPECT_EQ(ZeroNew::operator new(ZeroNew::kMaxBytes + 1), nullptr);
  Huge* h = new Huge;
  EXPECT_EQ(h, nullptr);
  EXPECT_THROW(new Thrower, std::runtime_error);  // the block is freed (the leak check sees it)
  Plain* p = new Plain;
  EXPECT_EQ(p->a, 0);
  for (char c : p->b) EXPECT_EQ(c, 0);
  delete p;
}

TEST(ZeroNewTest, AFixtureBuildsInABlockOfItsOwn) {
  // This test does not use the Fixtures class, so it has to reset the globals itself before it
  // builds a fixture.
  kelmtest::ResetEngineGlobals();
  Cell cell;
  cell.AddMover();
  cell.info.fixtureNumber = 4;
  cell.info.profile = &cell.table;
  cell.info.dmxFrame = cell.info.intensityFrame = &cell.frame.frame;
  void* block = ZeroNew::operator new(sizeof(DmxFixture));
  ASSERT_NE(block, nullptr);
  DmxFixture* f = new (block) DmxFixture(cell.info, 4);
  EXPECT_EQ(f->consoleNumber, 4);
  delete f;  // the deleting destructor frees the block
}

// ---- Console operations ----

TEST_F(Fixtures, FramingInstructionsPermuteTheEightBlades) {
  Cell cell;
  cell.table.channelCount = 16;
  cell.Add(TableEntry(1, 0));
  // Ids 40 to 47 take channels 1 to 8 and home values 10 to 80, so each level tells which blade it
  // came from.
  for (uint8_t id = 40; id <= 47; ++id)
    cell.Add(TableEntry(id, static_cast<int8_t>(id - 39), 255, static_cast<uint16_t>((id - 39) * 10)));
  auto f = cell.Build(0);
  auto m = kelmtest::Instruction(55, {{0, 1}});
  f->PermuteFraming(39, 55, 0);
  // Operation 55 moves each level two blades up and wraps round: blade 0 gets the 70 of blade 6,
  // and blade 2 gets the 10 of blade 0.
  const int expected[8] = {70, 80, 10, 20, 30, 40, 50, 60};
  for (int k = 0; k < 8; ++k) EXPECT_EQ(f->Param(39 + k)->activeRecord->level, expected[k]) << k;
  f->PermuteFraming(39, 54, 0);  // any other operation does nothing
  for (int k = 0; k < 8; ++k) EXPECT_EQ(f->Param(39 + k)->activeRecord->level, expected[k]) << k;
}

TEST_F(Fixtures, PanTiltStateNeedsBothAxes) {
  Cell cell;
  cell.Add(TableEntry(1, 0));
  cell.Add(TableEntry(2, 1, 65535, 0x1234, kParamFlag16Bit, 2));
  auto f = cell.Build();
  EXPECT_EQ(f->focus3D, nullptr);
  // The nines show whether a refused call wrote into the caller's buffer.
  uint16_t out[5] = {9, 9, 9, 9, 9};
  EXPECT_FALSE(f->GetPanTiltState(out));
  EXPECT_EQ(out[0], 9);

  Cell both;
  both.AddMover();
  auto g = both.Build();
  ASSERT_TRUE(g->GetPanTiltState(out));
  EXPECT_EQ(out[0], 3);
  EXPECT_EQ(out[1], 65535);
  EXPECT_EQ(out[2], 0x1234);
  EXPECT_EQ(out[4], 0x5678);
}

TEST_F(Fixtures, ShutterCommandsOpenAndCloseAtOnce) {
  Cell cell;
  cell.Add(TableEntry(1, 0));
  cell.Add(TableEntry(13, 1, 255, 0));
  // The two levels come from the table and differ from the home value 0, so each command is
  // visible in slot 1. No tick runs, which shows the write is immediate.
  cell.table.shutterOpen = 240;
  cell.table.shutterClosed = 5;
  auto f = cell.Build(0);
  auto open = kelmtest::Instruction(51, {});
  f->RouteParamInstruction(*open, 13);
  EXPECT_EQ(cell.frame.values[1], 240);
  auto close = kelmtest::Instruction(52, {});
  f->RouteParamInstruction(*close, 13);
  EXPECT_EQ(cell.frame.values[1], 5);
}

TEST_F(Fixtures, AReferencedPresetWithoutEntriesReadsNothing) {
  Cell cell;
  cell.AddMover();
  auto f = cell.Build();
  f->presetInProgress = 5;
  // The mask says the preset holds every parameter, so nothing counts as missing. What is lacking
  // is the entry data, since no block was given to the cursor.
  f->presetStoredMask = f->filter.allMask;
  f->ApplyPresetReference(5, f->filter.allMask, 0, 4, 0);
  EXPECT_EQ(f->presetPosition, 0);
  EXPECT_EQ(f->Param(4)->activeRecord->level, 77);
}

TEST_F(Fixtures, MissingPresetParametersAreReportedOncePerMessage) {
  Cell cell;
  cell.table.channelCount = 16;
  cell.AddMover();
  cell.Add(TableEntry(9, 6));
  auto f = cell.Build();
  uint8_t block[4] = {};
  f->entryCursor.Wrap(block, sizeof block);
  f->presetInProgress = 8;
  f->presetStoredMask = ParamMask128{};  // the preset holds nothing
  f->cueNumber = 12;
  gPlaybackContext.recallKind = kRecallSubmaster;
  gConsoleTextRing.linkWord = 1;
  const ParamMask128 all = f->filter.allMask;
  // Positions 0 to 4 are handled and presetPosition is left one past them, at 5, which is where
  // the next call picks up to reach 9.
  f->ApplyPresetReference(8, all, 0, 4, 0);  // intensity, the pan/tilt group, Blue
  EXPECT_EQ(f->presetPosition, 5);
  f->ApplyPresetReference(8, all, 0, 8, 0);  // continues with Beam
  EXPECT_EQ(f->presetPosition, 9);
  f->presetPosition = 0;
  f->ApplyPresetReference(8, all, 0, 8, 0);  // read again within the same message: no repeats
  // Drained once after all three calls, so a text repeated by the second pass would be counted
  // twice.
  const std::vector<std::string> texts = kelmtest::DrainConsoleText();
  auto count = [&](const std::string& s) {
    int n = 0;
    for (const std::string& t : texts) n += t.find(s) != std::string::npos;
    return n;
  };
  EXPECT_EQ(count("\\I12: Intensity not stored in referenced Preset 8"), 1);
  EXPECT_EQ(count("\\I12: Pan/Tilt not available from referenced Preset 8"), 1);
  EXPECT_EQ(count("\\I12: Blue not available from referenced Preset 8"), 1);
  EXPECT_EQ(count("\\I12: Beam not available from referenced Preset 8"), 1);
  // The record keeps the preset number with bit 15 set, here for a parameter the preset had no
  // value for.
  EXPECT_EQ(f->Param(4)->activeRecord->presetRef, 0x8000 | 8);
}

}  // namespace

namespace {

TEST_F(Fixtures, ConsoleDataIsForgottenByAStopAndTheDefaultsModeHoldsTheMaster) {
  Cell cell;
  cell.AddMover();
  auto f = cell.Build();
  uint8_t curve[256] = {};
  f->intensity->SetCurve(curve);
  Focus3DPatch p;
  p.ax = 32767;
  p.by = 32767;
  f->SetFocusPatch(p);
  EXPECT_TRUE(f->HasConsoleData());
  f->Param(4)->activeRecord->presetRef = 7;
  f->Stop();
  EXPECT_FALSE(f->HasConsoleData());
  EXPECT_EQ(f->focus3D->Status(), kPatchNone);
  EXPECT_EQ(f->Param(4)->activeRecord->presetRef, 0);
  EXPECT_EQ(f->stateFlags & kFixtureStoppedByConsole, kFixtureStoppedByConsole);

  // Removes the stopped bit that Stop left behind, so the second half begins with a fixture that
  // is not stopped.
  f->stateFlags = 0;
  f->intensity->JumpToLevel(200);
  f->SetDefaultsMode(1);
  f->IntensityMasterCommand(0x4000 + 100);  // ignored in the defaults mode
  EXPECT_EQ(f->intensity->fadeLeftMs, 0);
  // Mode 2 lets the master through again: the same word that mode 1 ignored now starts a 1000 ms
  // fade.
  f->SetDefaultsMode(2);
  f->IntensityMasterCommand(0x4000 + 100);
  EXPECT_EQ(f->intensity->fadeLeftMs, 1000);
}

TEST_F(Fixtures, ConsoleMasksAndMessagesUseTheFilterOrder) {
  Cell cell;
  cell.table.channelCount = 16;
  cell.AddMover();
  cell.Add(TableEntry(9, 6));
  auto f = cell.Build();
  ParamMask128 console;
  console.Set(8);  // Beam: the fifth present parameter
  // The console numbers mask bits by parameter position, the fixture by filter code. Position 8
  // becomes 0x20 because intensity, pan, tilt, the 3D focus and Blue take bits 0x01 to 0x10.
  const ParamMask128 mask = f->ConsoleMaskToFixtureMask(console);
  EXPECT_EQ(mask.bytes[15], 0x20);
  for (int i : {0, 1, 2, 3, 4}) console.Set(i);
  EXPECT_EQ(f->ConsoleMaskToFixtureMask(console), f->filter.allMask);

  EXPECT_EQ(f->BuildParamMessages(mask, false).size(), 1u);
  // Everything: intensity, pan and tilt (no coordinates set), Blue, Beam.
  EXPECT_EQ(f->BuildParamMessages(f->filter.allMask, false).size(), 5u);
}

TEST_F(Fixtures, CopyFromTakesAnotherFixturesState) {
  Cell a, b;
  a.AddMover();
  b.AddMover();
  auto from = a.Build(0);
  auto to = b.Build(20);
  from->Param(4)->JumpToLevel(123);
  from->consoleMask = 5;
  from->effectSets[3] = 99;
  to->CopyFrom(*from);
  EXPECT_EQ(to->Param(4)->currentOutput, 123);
  EXPECT_EQ(to->consoleMask, 5u);
  EXPECT_EQ(to->effectSets[3], 99);
  EXPECT_NE(to->effectSets, from->effectSets);  // each fixture frees its own table
}

}  // namespace

namespace {

TEST_F(Fixtures, ConsoleMessagesAreObeyedOnlyFromEnabledConsoles) {
  Cell cell;
  cell.AddMover();
  auto f = cell.Build(0);
  // Builds a command from the given source address: word 0 is the parameter id, with 0 meaning
  // that a mask follows, and the value sits at offset 4.
  auto set = [](uint16_t source, uint16_t word0, int16_t value) {
    auto m = std::make_unique<VMsgMax>(kCmdManualCommand, 1, source, 0);
    m->SetLength(40);
    m->PutWord(0, word0);
    m->PutWord(4, static_cast<uint16_t>(value));
    return m;
  };
  auto fromThree = set(kConsoleAddressBase + 3, 5, 40);
  f->HandleConsoleMessage(*fromThree);  // console 3 is not enabled
  EXPECT_EQ(f->Param(4)->activeRecord->level, 77);
  f->SetConsoleEnabled(3, true);
  f->HandleConsoleMessage(*fromThree);
  EXPECT_EQ(f->Param(4)->activeRecord->level, 40);

  // Word 0 of 0: the parameters of the mask at offset 2 (Blue and id 6).
  auto masked = set(kConsoleAddressBase + 3, 0, 0);
  // The 16 mask bytes fill offsets 2 to 17 and push the value from offset 4 to 20. The 0 passed to
  // the helper lands inside the mask and leaves those bytes clear.
  masked->PutWord(20, 12);  // the operand block follows the mask
  uint8_t* mask = masked->Payload() + 2;
  mask[15] = 0x10;  // position 4
  f->HandleConsoleMessage(*masked);
  EXPECT_EQ(f->Param(4)->activeRecord->level, 12);

  f->presetInProgress = 9;
  // A cue message ends the preset in progress, so its number is cleared.
  VMsgMax cue(kCmdCue, 0, 0, 0);
  f->HandleConsoleMessage(cue);
  EXPECT_EQ(f->presetInProgress, 0);
}

}  // namespace

namespace {

TEST_F(Fixtures, EffectSetsAreStoredOnceThenCompared) {
  ConsoleLogRecorder log;
  Cell cell;
  cell.AddMover();
  auto f = cell.Build();
  gConsoleTextRing.linkWord = 1;
  // Each message carries 1000 bytes, or 500 words: half 0 fills the table from index 0 and half 1
  // from index 500. Once both have arrived no set is wanted any more.
  for (uint8_t half : {0, 1}) {
    VMsgMax m(56, half, 0, 0);
    m.SetLength(1000);
    m.PutWord(0, static_cast<uint16_t>(100 + half));
    EXPECT_TRUE(f->DownloadEffectSets(m));
  }
  EXPECT_EQ(f->effectSets[0], 100);
  EXPECT_EQ(f->effectSets[500], 101);
  EXPECT_EQ(f->effectSetsWanted, 0);
  // The second half is already stored, so a differing copy is compared rather than taken: 101
  // stays, the mismatch is counted and the console is told.
  VMsgMax changed(56, 1, 0, 0);
  changed.SetLength(1000);
  changed.PutWord(0, 7);
  f->DownloadEffectSets(changed);
  EXPECT_EQ(f->effectSets[500], 101);
  EXPECT_EQ(f->mismatchCount, 1);
  EXPECT_EQ(kelmtest::DrainConsoleText(),
            std::vector<std::string>{"lights' effect set 2 does not match show file"});
  VMsgMax shortOne(56, 0, 0, 0);
  shortOne.SetLength(10);
  EXPECT_FALSE(f->DownloadEffectSets(shortOne));
  EXPECT_EQ(log.count("effect set download for fixture 3 dropped"), 1);
}

}  // namespace

namespace {

TEST_F(Fixtures, ConsoleEffectStepsDriveTheirParametersOnTheStepTimer) {
  Cell cell;
  cell.AddMover();
  auto f = cell.Build(0);
  SubmasterState& e = gSubmasterTable[2];
  e.steps = std::make_unique<SubmasterEffectStep[]>(2);
  // Index of the last of the two steps; after it the effect goes back to the first.
  e.lastStep = 1;
  e.endStep = 1;
  e.effectParamMask[15] = 0x10;  // Blue
  for (int k = 0; k < 2; ++k) {
    SubmasterEffectStep& s = e.steps[k];
    s = SubmasterEffectStep{};
    // The action code is the parameter id, here Blue, and the argument is its level: 40 in the
    // first step and 80 in the second.
    s.actions[0] = 5;
    s.arguments[0] = static_cast<uint16_t>(40 * (k + 1));
    s.timeA = kTaggedNoTime;
    s.content = 1;
    s.stepTimeMs = 100;
  }
  // 77 is 4d in hexadecimal, as the console text prints it. The first action of the step is still
  // carried out, so Blue reaches 80.
  e.steps[1].actions[1] = 77;  // not an action: reported, ends the step
  gConsoleTextRing.linkWord = 1;
  gPlaybackContext.submaster = 2;
  f->RunEffectStep(2, 1);
  EXPECT_EQ(f->Param(4)->activeRecord->level, 40);
  // Submaster 2 uses bit 1, so the timer bits count from submaster 1.
  EXPECT_EQ(f->effectTimerMask, 2u);
  SetPlayTickMilliseconds(20);
  for (int i = 0; i < 4; ++i) f->Tick();
  EXPECT_EQ(f->Param(4)->activeRecord->level, 40);
  f->Tick();  // 100 ms: the second step
  EXPECT_EQ(f->Param(4)->activeRecord->level, 80);
  EXPECT_EQ(kelmtest::DrainConsoleText(), std::vector<std::string>{"invalid effect action code 4d"});
  // Five ticks of 20 ms make up the 100 ms step time again.
  for (int i = 0; i < 5; ++i) f->Tick();  // and round again
  EXPECT_EQ(f->Param(4)->activeRecord->level, 40);
  // The submaster table is global, so the steps would otherwise stay in it after the test ends.
  e.steps.reset();
}

}  // namespace
