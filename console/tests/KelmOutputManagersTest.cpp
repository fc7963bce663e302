/*
 * Checks how output managers turn a parameter's level into bytes of a 512-slot DMX frame: which
 * slots are written, read back and marked as owned, and when a write is skipped or passed on. A
 * test builds a setup, makes the manager, stores it in the setup and then builds the parameter
 * from it, so that JumpToLevel or Output reaches the frame through the manager. Later groups add a
 * timing channel shared by a ring of managers, and an intensity that works with colours and a
 * shutter.
 */
#include <gtest/gtest.h>

#include "console/tests/KelmRig.h"

using namespace kelm;
using kelmtest::Frame;
using kelmtest::MakeSetup;
using kelmtest::TestFixture;

namespace {

struct Managers : ::testing::Test {
  TestFixture fixture;
  Frame frame;
  void SetUp() override { kelmtest::ResetEngineGlobals(); }
};

TEST_F(Managers, SixteenBitValuesGoToTheCoarseAndFineSlots) {
  // With no fine address the low byte goes to the next slot. Address 0 is a real fine address, not
  // a missing one. At 511 the next slot would be 512, so the fine byte is dropped while the coarse
  // one is still written.
  struct Case {
    uint16_t address, fine;
    int coarseSlot, fineSlot;
  } cases[] = {
      {20, kNoFineAddress, 20, 21}, {20, 40, 20, 40}, {20, 0, 20, 0}, {511, kNoFineAddress, 511, -1}};
  for (const Case& c : cases) {
    Frame f;
    ParamSetup s = MakeSetup(fixture, f, 8, c.address, 65535);
    s.fineAddress = c.fine;
    DmxOutputMgr16bit mgr(s, true);
    // Has to be set before the parameter is built from this setup, or its output would have no
    // manager to go through.
    s.outputManager = &mgr;
    GenParam p(s);
    p.JumpToLevel(0x1234);
    EXPECT_EQ(f.values[c.coarseSlot], 0x12);
    if (c.fineSlot >= 0) {
      EXPECT_EQ(f.values[c.fineSlot], 0x34);
      EXPECT_EQ(mgr.ReadBack(), 0x1234);
    }
    EXPECT_EQ(f.changed, 1);
    mgr.MarkOwned(1);
    EXPECT_TRUE(f.frame.IsSlotOwned(c.coarseSlot));
    if (c.fineSlot >= 0) {
      EXPECT_TRUE(f.frame.IsSlotOwned(c.fineSlot));
    }
    mgr.MarkOwned(0);
    EXPECT_FALSE(f.frame.IsSlotOwned(c.coarseSlot));
  }
}

TEST_F(Managers, PanAndTiltSwapTheirChannels) {
  ParamSetup ps = MakeSetup(fixture, frame, 1, 30, 65535);
  ps.options = kOption16BitAxis;
  DmxOutputMgrPan panMgr(ps, nullptr, true, true);
  ps.outputManager = &panMgr;
  GenParam pan(ps);
  ParamSetup ts = MakeSetup(fixture, frame, 2, 32, 65535);
  ts.options = kOption16BitAxis;
  // Built with the pan parameter, the tilt manager finds the pan manager through it and links both
  // ways, so pan must exist first.
  DmxOutputMgrTilt tiltMgr(ts, &pan, true, true);
  ts.outputManager = &tiltMgr;
  GenParam tilt(ts);
  EXPECT_EQ(panMgr.partner, &tiltMgr);
  EXPECT_EQ(tiltMgr.partner, &panMgr);

  pan.JumpToLevel(0xAB01);
  tilt.JumpToLevel(0x0C02);
  EXPECT_EQ(frame.values[32], 0xAB);
  EXPECT_EQ(frame.values[33], 0x01);
  EXPECT_EQ(frame.values[30], 0x0C);
  EXPECT_EQ(frame.values[31], 0x02);

  // Ownership is not swapped: the pan manager marks its own slots 30 and 31, although pan's value
  // went to 32 and 33.
  panMgr.MarkOwned(1);
  EXPECT_TRUE(frame.frame.IsSlotOwned(30));
  EXPECT_TRUE(frame.frame.IsSlotOwned(31));
}

TEST_F(Managers, AnEightBitManagerWritesOneSlotAndRespectsStoredEffects) {
  ParamSetup s = MakeSetup(fixture, frame, 8, 511);
  DmxOutputMgr8bit mgr(s, false, nullptr, true);
  s.outputManager = &mgr;
  GenParam p(s);
  p.JumpToLevel(77);
  EXPECT_EQ(frame.values[511], 77);
  mgr.MarkOwned(1);
  EXPECT_TRUE(frame.frame.IsSlotOwned(511));

  // A stored effect the engine does not compute leaves the slot alone.
  p.activeRecord->effect.kind = kEffectLevel;
  // The level is set directly, so the Output call below is the only thing that could overwrite the
  // 77.
  p.currentOutput = 10;
  p.Output();
  EXPECT_EQ(frame.values[511], 77);

  // Read-back prefers the merged output.
  uint8_t merged[512] = {};
  merged[511] = 9;
  frame.frame.SetSources(frame.values, nullptr, merged);
  EXPECT_EQ(mgr.ReadBack(), 9);
  EXPECT_EQ(mgr.ReadTimingChannel(), 0);
}

TEST_F(Managers, AddressesOutsideTheFrameAreSkipped) {
  // Both the level slot and the timing channel fall on 600, past the last slot 511. Writes, reads
  // and ownership marks each have to check the range for themselves.
  ParamSetup s = MakeSetup(fixture, frame, 8, 600);
  s.timingKind = 1;
  s.timingOffset = 200;
  s.dmxBase = 400;  // timing channel at 600
  DmxOutputMgr8bit mgr(s, false, nullptr, true);
  s.outputManager = &mgr;
  GenParam p(s);
  p.JumpToLevel(50);
  p.OutputTimed(50, 500);
  EXPECT_EQ(frame.changed, 0);
  EXPECT_EQ(mgr.ReadBack(), 0);
  EXPECT_EQ(mgr.ReadTimingChannel(), 0);
  mgr.MarkOwned(1);
  mgr.MarkTimingOwned(1);
  for (int w = 0; w < DmxMergeFrame::kMaskWords; ++w) EXPECT_EQ(frame.frame.sourceMask[w], 0u);
}

// 255 stands for one hundredth, and -1 says that a time above 31000 hundredths has no byte. The
// way back is coarser: 150 gives byte 7, which reads as 100, so a time does not survive the round
// trip.
TEST(KelmTimingChannel, BytesForMoveTimesAndBack) {
  struct Case {
    int32_t hundredths;
    int byte;
  } cases[] = {{0, 0},       {1, 255},     {2, 1},      {15, 1},     {16, 2},     {73, 3},
               {98, 4},      {150, 7},     {1100, 55},  {5000, 152}, {6001, 178}, {10000, 200},
               {30612, 253}, {31000, 253}, {31001, -1}, {-5, 0}};
  for (const Case& c : cases) EXPECT_EQ(TimingByteForHundredths(c.hundredths), c.byte) << c.hundredths;
  for (int b = 5; b <= 7; ++b) EXPECT_EQ(TimingByteHundredths(static_cast<uint8_t>(b)), 100);
  EXPECT_EQ(TimingByteHundredths(253), 31000);
  EXPECT_EQ(TimingByteHundredths(254), 1);
  EXPECT_EQ(TimingByteHundredths(255), 0);
}

struct TimingRing : Managers {
  // Two parameters on one timing channel at slot 100.
  std::unique_ptr<DmxOutputMgr8bit> mgrA, mgrB;
  // Declared after the managers and so destroyed before them; the parameters never outlive the
  // manager they point to.
  std::unique_ptr<GenParam> a, b;
  void SetUp() override {
    Managers::SetUp();
    for (int i = 0; i < 2; ++i) {
      ParamSetup s = MakeSetup(fixture, frame, static_cast<uint8_t>(8 + i), static_cast<uint16_t>(10 + i));
      s.timingKind = 1;
      s.timingOffset = 100;
      auto& mgr = i == 0 ? mgrA : mgrB;
      mgr = std::make_unique<DmxOutputMgr8bit>(s, false, nullptr, true);
      s.outputManager = mgr.get();
      (i == 0 ? a : b) = std::make_unique<GenParam>(s);
    }
    // The ring is closed, so starting from either manager a walk reaches every user of the
    // channel.
    mgrA->ringNext = mgrB.get();
    mgrB->ringNext = mgrA.get();
  }
};

TEST_F(TimingRing, AFixtureMovesItselfAtTheTimingByteOrGoesDirect) {
  a->currentOutput = 20;
  b->currentOutput = 30;
  mgrB->OutputTimed(90, 150);
  EXPECT_EQ(mgrB->direct, 1);  // a has asked for no time yet
  // Now both have asked for 150 hundredths, byte 7, and the channel can serve them together. That
  // also takes the other manager out of direct mode.
  mgrA->OutputTimed(200, 150);
  EXPECT_EQ(mgrA->direct, 0);
  EXPECT_EQ(mgrB->direct, 0);
  EXPECT_EQ(frame.values[10], 200);  // the goals, for the fixture to move to
  EXPECT_EQ(frame.values[11], 90);
  EXPECT_EQ(frame.values[100], 7);
  // b asks a different time: the ring can no longer share the channel.
  mgrB->OutputTimed(90, 5000);
  // 5000 hundredths would need byte 152 against the 7 of the other manager. Both go back to
  // sending their current levels, 20 and 30, and the console does the fading.
  EXPECT_EQ(mgrA->direct, 1);
  EXPECT_EQ(mgrB->direct, 1);
  EXPECT_EQ(frame.values[10], 20);
  EXPECT_EQ(frame.values[11], 30);
  EXPECT_EQ(frame.values[100], 255);
  EXPECT_EQ(mgrA->ReadTimingChannel(), 255);
  // A running effect sends current values too.
  a->moveFlags |= kMoveEffectRuns;
  mgrA->OutputTimed(200, 150);
  EXPECT_EQ(mgrA->direct, 1);
}

TEST_F(TimingRing, MovesLongerThanTheChannelCanSayGoDirect) {
  // Gives the partner the byte that 31000 will produce, so the ring agrees and only the length of
  // the move decides the outcome.
  mgrB->timingByte = 253;
  mgrA->OutputTimed(200, 31000);
  EXPECT_EQ(frame.values[100], 253);
  EXPECT_EQ(mgrA->direct, 0);
  a->currentOutput = 44;
  // One hundredth more has no byte, so the current level 44 is sent in place of the goal 200.
  mgrA->OutputTimed(200, 31001);
  EXPECT_EQ(mgrA->direct, 1);
  EXPECT_EQ(frame.values[10], 44);
  EXPECT_EQ(frame.values[100], 255);
}

struct IntensityManagers : Managers {
  std::unique_ptr<DmxOutputMgrInten> intenMgr;
  std::unique_ptr<GenParamInten> intensity;
  void BuildIntensity(uint16_t address, uint8_t flags2 = 0, uint16_t lowValue = 0) {
    ParamSetup s = MakeSetup(fixture, frame, 0, address);
    s.flags2 = flags2;
    s.lowValue = lowValue;
    intenMgr = std::make_unique<DmxOutputMgrInten>(s, true);
    s.outputManager = intenMgr.get();
    intensity = std::make_unique<GenParamInten>(s);
    // The fixture has to know the intensity both by its own pointer and as parameter 0, since
    // other managers look it up there.
    fixture.intensity = intensity.get();
    fixture.SetParam(0, intensity.get());
  }
};

TEST_F(IntensityManagers, LevelRangeInvertAndSixteenBit) {
  BuildIntensity(5);
  intensity->JumpToLevel(128);
  EXPECT_EQ(frame.values[5], 128);
  fixture.flags[0] = kOptionInvert;
  intensity->Output();
  EXPECT_EQ(frame.values[5], 127);
  fixture.flags[0] = 0;
  // The master scales the level: 255 * 128 / 255 = 128.
  fixture.masterLevel = 128;
  intensity->JumpToLevel(255);
  EXPECT_EQ(frame.values[5], 128);
  fixture.masterLevel = 255;

  BuildIntensity(510, kFlag16BitIntensity);
  intensity->JumpToLevel(200);
  EXPECT_EQ(frame.values[510], 200);
  EXPECT_EQ(frame.values[511], 0);
  // The inversion covers all 16 bits: 200 is 0xC800, and 0xFFFF - 0xC800 = 0x37FF, which puts 55
  // in the coarse slot and 0xFF in the fine one.
  fixture.flags[0] = kOptionInvert;
  intensity->Output();
  EXPECT_EQ(frame.values[510], 0xFF - 200);
  EXPECT_EQ(frame.values[511], 0xFF);

  BuildIntensity(511, kFlag16BitIntensity);  // the fine byte would fall at 512
  intensity->JumpToLevel(90);
}

TEST_F(IntensityManagers, ColoursThatFollowIntensityAreScaledByIt) {
  fixture.flags[0] = 0x20;
  BuildIntensity(5);
  ParamSetup s = MakeSetup(fixture, frame, 4, 6);  // Blue
  DmxOutputMgr8bit blueMgr(s, false, intensity.get(), true);
  s.outputManager = &blueMgr;
  GenParam blue(s);
  // The intensity finds its followers through the fixture, so Blue has to be registered for the
  // hand-over to reach it.
  fixture.SetParam(4, &blue);
  EXPECT_EQ(blueMgr.followsIntensity, 1);
  intensity->JumpToLevel(128);
  blue.JumpToLevel(200);
  // 200 * 128 / 255 is rounded down to 100.
  EXPECT_EQ(frame.values[6], 200 * 128 / 255);
  // The intensity's own output hands over to its followers.
  frame.values[5] = 0;
  intensity->JumpToLevel(255);
  EXPECT_EQ(frame.values[6], 200);
  EXPECT_EQ(frame.values[5], 0);

  ParamSetup gs = MakeSetup(fixture, frame, 13, 7);  // Gobo does not follow
  DmxOutputMgr8bit goboMgr(gs, false, intensity.get(), true);
  gs.outputManager = &goboMgr;
  GenParam gobo(gs);
  EXPECT_EQ(goboMgr.followsIntensity, 0);
}

TEST_F(IntensityManagers, HandOversThatComeBackEndThere) {
  // Blue shares the intensity's channel and parks at its low limit; the
  // intensity hands over to its followers, Blue among them.
  fixture.flags[0] = 0x40;
  BuildIntensity(5);
  ParamSetup s = MakeSetup(fixture, frame, 4, 5);
  s.options = kOptionParkAtLow;
  DmxOutputMgr8bit blueMgr(s, true, intensity.get(), true);
  s.outputManager = &blueMgr;
  GenParam blue(s);
  fixture.SetParam(4, &blue);
  // Parked Blue hands back, and the intensity writes its own level into the
  // shared channel instead of handing over again.
  blue.JumpToLevel(0);
  frame.values[5] = 0;
  // Each of the two managers may pass the write to the other. Without an end to that, this call
  // would recurse forever; here the intensity has to write 200 itself.
  intensity->JumpToLevel(200);
  EXPECT_EQ(frame.values[5], 200);
  frame.values[5] = 0;
  intensity->Output();
  EXPECT_EQ(frame.values[5], 200);

  // A shutter master that parks at its low limit hands back to an
  // intensity that is not patched.
  fixture.flags[0] = 0;
  BuildIntensity(8);
  // With the intensity disabled and the shutter parked neither side has anything to write, so the
  // call must return and leave slot 8 at 0.
  intenMgr->enabled = 0;
  ParamSetup ms = MakeSetup(fixture, frame, 12, 8);
  ms.options = kOptionParkAtLow;
  DmxOutputMgr8bit shutterMgr(ms, true, intensity.get(), true);
  ms.outputManager = &shutterMgr;
  GenParam shutter(ms);
  intenMgr->SetMaster(&shutter);
  shutter.JumpToLevel(0);
  intensity->JumpToLevel(100);
  EXPECT_EQ(frame.values[8], 0);
}

TEST_F(IntensityManagers, ReAddressingClearsTheOldSlot) {
  BuildIntensity(5);
  intensity->JumpToLevel(100);
  Frame other;
  // Moving the manager clears slot 5 in the old frame, which would otherwise keep the light at
  // 100, and sends the current level to the new slot without another Output call.
  intenMgr->SetAddress(&other.frame, 9);
  EXPECT_EQ(frame.values[5], 0);
  EXPECT_EQ(other.values[9], 100);
}

}  // namespace
