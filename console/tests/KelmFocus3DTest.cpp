/*
 * Checks the 3D focus arithmetic, which turns a point in space into pan and tilt levels and back
 * again. The lookup tables and FixedLength are tested on their own, the rest on a rig with one
 * moving head. A point is refused until Patch has supplied the axes of the fixture, so Patch comes
 * before aiming. The solvers leave their answer in panOut and tiltOut, and tests that call one
 * directly load it into pan and tilt themselves before converting back. Later tests carry the
 * point through messages, change reports, and cue, preset and recorded entries.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "console/KelmFixture.h"
#include "console/KelmFocus3D.h"
#include "console/tests/ConsoleLogRecorder.h"
#include "console/tests/KelmFixtureRig.h"

using namespace kelm;
using kelmtest::Cell;
using kelmtest::Instruction;
using kelmtest::TableEntry;

namespace {

TEST(Focus3DTables, SqrtAndAngleTablesHoldTheirAnchors) {
  const uint16_t* s = SqrtTable();
  // Entry i is 32768 * sqrt(1 + i / 512), cut to an integer: entry 1 works out at 32799.98 and
  // reads 32799, and entry 512 is 32768 times the root of 2.
  EXPECT_EQ(s[0], 32768);
  EXPECT_EQ(s[1], 32799);
  EXPECT_EQ(s[2], 32831);
  EXPECT_EQ(s[512], 46340);
  EXPECT_EQ(s[513], 46363);
  // The index is the ratio times 512 and the value is degrees times 65536. Acos at 256 is
  // acos(0.5), 60 degrees, so 60 * 65536 = 3932160.
  struct Row {
    const uint32_t* table;
    uint32_t at0, at256, at512;
  } rows[] = {
      {AcosTable(), 5898240, 3932160, 0},
      {AtanTable(), 0, 1740967, 2949120},
      {AcotTable(), 5898240, 4157272, 2949120},
      {AsinTable(), 0, 1966080, 5898240},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(r.table[0], r.at0);
    EXPECT_EQ(r.table[256], r.at256);
    EXPECT_EQ(r.table[512], r.at512);
  }
  // Lookups interpolate, and ratios above 1.0 read the last entry.
  EXPECT_EQ(AngleLookup(AcosTable(), 32768), 3932160);
  // A lookup takes its ratio with 65536 as 1.0, so 70000 is beyond the table and gets entry 512,
  // which for acos is 0 degrees.
  EXPECT_EQ(AngleLookup(AcosTable(), 70000), 0);
  // One table entry covers 128 units of ratio, so 64 more than entry 256 lies halfway to entry
  // 257.
  EXPECT_NEAR(AngleLookup(AtanTable(), 32768 + 64), (AtanTable()[256] + AtanTable()[257]) / 2.0, 1);
}

TEST(Focus3DTables, FixedLengthKeepsFractionBitsForSmallVectors) {
  // The length is scaled by the returned shift: 5 comes back as 80 with shift 4, and a caller has
  // to shift it down again before using it as a distance.
  const FixedLengthResult small = FixedLength(3, 4, 0);
  EXPECT_EQ(small.shift, 4);
  EXPECT_EQ(small.length, 5u << 4);
  const FixedLengthResult large = FixedLength(30000, 0, 0);
  EXPECT_EQ(large.shift, 0);
  EXPECT_NEAR(large.length, 30000, 2);
  // Three squares of 32767 add up to 3221028867, which is too large for a signed 32-bit sum but
  // still fits an unsigned one.
  const FixedLengthResult far = FixedLength(32767, -32767, 32767);  // the largest squared sum
  EXPECT_NEAR(far.length, 32767 * std::sqrt(3.0), 8);
  EXPECT_EQ(FixedLength(0, 0, 0).length, 0u);
}

// A 16-bit moving head of 540 by 270 degrees with the fixture at the origin,
// its first axis along x and its second along y.
struct Focus : ::testing::Test {
  // Members are destroyed in reverse order, so the fixture goes before the cell it was built from.
  Cell cell;
  std::unique_ptr<DmxFixture> fixture;
  // This pointer and the two below lead into the fixture and are valid only while it lives.
  Focus3D* focus = nullptr;
  LParam* pan = nullptr;
  LParam* tilt = nullptr;

  void SetUp() override {
    kelmtest::ResetEngineGlobals();
    cell.AddMover();
    // Pan centre, tilt centre, pan range and tilt range, the order in which the Focus3D
    // constructor takes them further down. They must be in the table before Build, because the
    // focus works out its turn values from them while being built.
    const uint16_t geometry[4] = {32768, 32768, 540, 270};
    std::copy(std::begin(geometry), std::end(geometry), cell.table.focusGeometry);
    fixture = cell.Build(0);
    focus = fixture->focus3D;
    pan = fixture->Param(kIndexPan);
    tilt = fixture->Param(kIndexTilt);
    ASSERT_NE(focus, nullptr);
  }
  void Patch() {
    Focus3DPatch p;
    // 32767 is the largest 16-bit component, so both axes have full length. The components not
    // named here stay 0.
    p.ax = 32767;
    p.by = 32767;
    focus->SetPatch(p);
    ASSERT_EQ(focus->Status(), kPatchValid);
  }
  // The id selects the target: an index plus 1 for a parameter or the whole focus, or kCodeFocusX,
  // Y or Z for one coordinate. Negative operands travel as two's complement, so -200 is sent as
  // 65336.
  int Send(int id, uint8_t code, int16_t a, int16_t b = 0, int16_t c = 0) {
    auto m = Instruction(code, {{0, 1},
                                {4, static_cast<uint16_t>(a)},
                                {6, static_cast<uint16_t>(b)},
                                {8, static_cast<uint16_t>(c)}});
    return focus->HandleInstruction(*m, id);
  }
  void Aim(int16_t x, int16_t y, int16_t z) { Send(kIndexFocus3D + 1, 43, x, y, z); }
};

TEST_F(Focus, TurnValuesOfAWidePan) {
  // 540 degrees are spread over 65535 steps, so a full turn takes 65535 * 360 / 540 = 43690 steps
  // and half a turn 21845.
  EXPECT_EQ(focus->fullTurn, 43690);
  // The range has 21845 steps more than a full turn. Half of that is 10922, and the tolerance of
  // 10 on top gives 10932.
  EXPECT_EQ(focus->overlap, 10932);
  EXPECT_EQ(focus->tolerance, 10);
  EXPECT_FLOAT_EQ(focus->halfTurn, 21845.0f);
  EXPECT_EQ(focus->focusType, 2);
}

TEST_F(Focus, APointAlongTheFirstAxisKeepsThePanAndCentresTheTilt) {
  Patch();
  pan->JumpToLevel(1000);
  tilt->JumpToLevel(5000);
  Aim(1000, 0, 0);
  // The beam lies along the pan axis here, so turning the pan would not move it: any pan level is
  // right and the current one is kept.
  EXPECT_EQ(pan->activeRecord->level, 1000);
  EXPECT_EQ(tilt->activeRecord->level, 32768);
  EXPECT_EQ(focus->coordinatesSet, 1);
}

TEST_F(Focus, TypeTwoStaysWithinToleranceAndIgnoresAnUnchangedPoint) {
  Patch();
  focus->X.value = 500;
  focus->Y.value = 400;
  focus->Z.value = 300;
  focus->SolveType2(30000, 30000);
  const int32_t p = focus->panOut, t = focus->tiltOut;
  // Shows that the first solve really moved the pan. Otherwise the comparisons below would pass
  // without anything having been solved.
  EXPECT_NE(p, 30000);

  // The same point again, even from elsewhere: nothing is solved.
  focus->SolveType2(1000, 1000);
  EXPECT_EQ(focus->panOut, p);
  EXPECT_EQ(focus->tiltOut, t);

  // Solved afresh a few steps away from the solution: the fixture stays.
  focus->lastX = kNoLastPoint;
  // Offsets of 4 and 3 steps are inside the tolerance of 10, so the starting levels come back as
  // the answer instead of the exact solution.
  focus->SolveType2(p + 4, t - 3);
  EXPECT_EQ(focus->panOut, p + 4);
  EXPECT_EQ(focus->tiltOut, t - 3);
}

TEST_F(Focus, CodeFiftyOneFlipsThePanAndMirrorsTheTilt) {
  struct Case {
    uint16_t from, to;
  } panCases[] = {{40000, 18155}, {32768, 10923}, {10000, 31845}, {0, 21845}};
  // The pan moves by half a turn, 21845 steps, towards the side with room: 40000 goes down to
  // 18155, while 10000 goes up to 31845.
  for (const Case& c : panCases) {
    pan->JumpToLevel(c.from);
    Send(kIndexPan + 1, 51, 0);
    EXPECT_EQ(pan->activeRecord->level, c.to) << c.from;
  }
  // The tilt becomes 65536 minus its level. Level 0 would give 65536, which does not fit 16 bits,
  // so it ends at 65535.
  Case tiltCases[] = {{40000, 25536}, {1000, 64536}, {0, 65535}};
  for (const Case& c : tiltCases) {
    tilt->JumpToLevel(c.from);
    Send(kIndexTilt + 1, 51, 0);
    EXPECT_EQ(tilt->activeRecord->level, c.to) << c.from;
  }
}

TEST_F(Focus, SolvedPointsConvertBackToThemselves) {
  Patch();
  for (const auto& [x, y, z] :
       {std::tuple{300, 200, 100}, std::tuple{200, -250, 150}, std::tuple{100, 50, -300},
        std::tuple{30000, 30000, 30000}}) {  // products beyond 32 bits
    focus->X.value = static_cast<int16_t>(x);
    focus->Y.value = static_cast<int16_t>(y);
    focus->Z.value = static_cast<int16_t>(z);
    // Clears the memory of the last point, so that each case is really solved, starting from the
    // pan and tilt the previous case left behind.
    focus->lastX = kNoLastPoint;
    focus->SolveType2(pan->activeRecord->level, tilt->activeRecord->level);
    pan->JumpToLevel(static_cast<uint16_t>(focus->panOut));
    tilt->JumpToLevel(static_cast<uint16_t>(focus->tiltOut));
    focus->recomputeDistance = 1;
    focus->ComputeFocusPoint();
    // One pan or tilt step is about 1/8000 of the distance.
    const double slack = 3 + std::sqrt(1.0 * x * x + 1.0 * y * y + 1.0 * z * z) / 2000;
    // The slack grows with the distance: about 3.2 for the first point, 374 units away, and about
    // 29 for the last, nearly 52000 away.
    EXPECT_NEAR(focus->X.value, x, slack) << x << "," << y << "," << z;
    EXPECT_NEAR(focus->Y.value, y, slack) << x << "," << y << "," << z;
    EXPECT_NEAR(focus->Z.value, z, slack) << x << "," << y << "," << z;
  }
}

TEST_F(Focus, TypeOneAimsBothWaysAndDrivesABehindTargetToAnEnd) {
  // A second focus of type 1 on the same pan and tilt parameters. The solver is called directly,
  // so its results are read from this object and not from the rig's focus.
  Focus3D one(fixture.get(), pan, tilt, 1, 32768, 32768, 540, 270, 0, 0);
  one.InitDynamicState();
  Focus3DPatch p;
  p.ax = 32767;
  p.by = 32767;
  one.SetPatch(p);
  struct Case {
    int16_t x, y;
    int32_t pan;
  } behind[] = {{-1000, 500, 0}, {-1000, -500, 65535}};
  // With the first axis along x, a negative x lies behind the fixture. The sign of y decides which
  // end of the pan range is taken.
  for (const Case& c : behind) {
    one.X.value = c.x;
    one.Y.value = c.y;
    one.Z.value = 0;
    one.SolveType1();
    EXPECT_EQ(one.panOut, c.pan) << c.y;
  }
  // In front: the solution converts back to the point.
  one.X.value = 400;
  one.Y.value = -150;
  one.Z.value = 120;
  one.SolveType1();
  pan->JumpToLevel(static_cast<uint16_t>(one.panOut));
  tilt->JumpToLevel(static_cast<uint16_t>(one.tiltOut));
  one.X.value = 1;  // set, so the distance is taken from the point
  one.Y.value = one.Z.value = 0;
  // The point is now (1, 0, 0), so the original coordinates can come back only from pan, tilt and
  // this distance, about 443.7.
  one.distance = std::sqrt(400.0f * 400 + 150 * 150 + 120 * 120);
  one.ComputeFocusPoint();
  EXPECT_NEAR(one.X.value, 400, 3);
  EXPECT_NEAR(one.Y.value, -150, 3);
  EXPECT_NEAR(one.Z.value, 120, 3);
  // A target at the fixture itself leaves pan and tilt where they are.
  one.X.value = one.Y.value = one.Z.value = 0;
  one.SolveType1();
  // A zero vector has no direction to solve for, so the answer is the current levels.
  EXPECT_EQ(one.panOut, pan->activeRecord->level);
  EXPECT_EQ(one.tiltOut, tilt->activeRecord->level);
}

TEST_F(Focus, CoordinateInstructionsSaturateAndNeedPatchData) {
  ConsoleLogRecorder log;
  pan->JumpToLevel(1234);
  Aim(100, 100, 100);
  // Without a patch the point is dropped as a whole: one message is logged, the pan stays, and the
  // coordinate remains unset.
  EXPECT_EQ(log.entries().size(), 1u);
  EXPECT_EQ(log.entries()[0],
            (ConsoleLogRecorder::Entry{130, "luminaire received no 3D position patch information"}));
  EXPECT_EQ(pan->activeRecord->level, 1234);
  EXPECT_EQ(focus->X.value, kCoordinateUnset);

  Patch();
  Aim(32000, 0, 0);
  // Code 2 is relative: 32000 + 1000 = 33000 does not fit a signed 16-bit value and stops at
  // 32767.
  Send(kCodeFocusX, 2, 1000);
  EXPECT_EQ(focus->X.value, 32767);
  // 0x8000 is -32768 and is pulled up to -32767, so the range is the same on both sides of zero.
  auto copy = Instruction(8, {{4, 0}, {6, 0x8000}, {8, 1}});
  focus->HandleInstruction(*copy, kCodeFocusY);
  EXPECT_EQ(focus->Y.value, -32767);
  // Stores keep a coordinate and recall it.
  Send(kCodeFocusZ, 1, 250);
  // Code 6 stores the current 250 and code 4 brings it back. The -40 in between shows that the
  // recall really changes the value.
  Send(kCodeFocusZ, 6, 0);
  Send(kCodeFocusZ, 1, -40);
  Send(kCodeFocusZ, 4, 0);
  EXPECT_EQ(focus->Z.value, 250);
}

TEST_F(Focus, AZeroAxisIsRefusedEveryTimeAndTheRecordIsLeftAlone) {
  ConsoleLogRecorder log;
  Focus3DPatch p;
  p.bx = 32767;  // axis A all zero
  // The second round makes sure that a repeated bad patch is checked and logged again, not skipped
  // as already known.
  for (int i = 0; i < 2; ++i) {
    focus->SetPatch(p);
    EXPECT_EQ(focus->Status(), kPatchInvalid);
  }
  // SetPatch must not write its own results into the caller's record.
  EXPECT_EQ(p.az, 0);
  EXPECT_EQ(log.count("console sent invalid 3D patch information to luminaire"), 2);
  EXPECT_FALSE(fixture->HasConsoleData());
}

TEST_F(Focus, CoordinateMessagesReferToASharedPreset) {
  Patch();
  Aim(100, 200, 300);
  ParamMask128 mask;
  mask.Set(kIndexPan);
  mask.Set(kIndexTilt);
  pan->activeRecord->presetRef = 12;
  tilt->activeRecord->presetRef = 12;
  auto linked = focus->BuildMessages(0, false, false, mask, true);
  // One message each for pan and tilt, followed by X, Y and Z from index 2.
  ASSERT_EQ(linked.size(), 5u);
  for (int k = 0; k < 3; ++k) {
    const CommBuffer& m = *linked[2 + k];
    EXPECT_EQ(m.Word(0), kCodeFocusX + k);
    // Flag 4 with the coordinate at offset 34 gives the receiver a value beside the preset number,
    // the same layout ApplyPresetInstruction reads in the intensity tests.
    EXPECT_EQ(m.Word(4), 4);
    EXPECT_EQ(m.Word(6), 12);
    EXPECT_EQ(m.Word(8), 3);
    EXPECT_EQ(m.Word(34), 100 * (k + 1));
    EXPECT_EQ(m.Id(), kMsgCopyChannelToMac);
    EXPECT_EQ(m.Source(), 3);
  }
  tilt->activeRecord->presetRef = 13;
  auto apart = focus->BuildMessages(0, false, false, mask, false);
  ASSERT_EQ(apart.size(), 5u);
  // Pan and tilt no longer name the same preset, so there is none the point could refer to, and
  // the coordinate itself, 200 for Y, is sent as a plain value.
  EXPECT_EQ(apart[3]->Word(8), 1);
  EXPECT_EQ(apart[3]->Word(6), 200);
  mask.Set(kIndexTilt, false);
  // The point depends on pan and tilt together. With tilt masked out, just the pan message is
  // left.
  EXPECT_EQ(focus->BuildMessages(0, false, false, mask, false).size(), 1u);
}

TEST_F(Focus, TheTriangleClosesAfterThreeSides) {
  ParamEffectState& e = pan->activeRecord->effect;
  e.size = 100;
  e.startPhase = 0;
  e.basePeriod = 10;
  focus->StartTriangleEffect(kIndexPan);
  // A side of size 100 over 10 ticks gives 10 per tick, and the first side runs along pan alone,
  // so its tilt step is 0.
  EXPECT_EQ(focus->triangleTicksPerSide, 10);
  EXPECT_EQ(focus->triangleSteps[0], 10);
  EXPECT_EQ(focus->triangleSteps[1], 0);
  pan->runningEffect.kind = kEffectFocus;
  pan->runningEffect.offset = tilt->runningEffect.offset = 0;
  for (int i = 0; i < 10; ++i) focus->TickTriangleEffect();
  // Offsets carry 64 units per step of size: 10 ticks of 10 make 100, stored as 6400.
  EXPECT_EQ(pan->runningEffect.offset, 10 * 10 * 64);
  EXPECT_EQ(focus->triangleSide, 2);
  for (int i = 0; i < 20; ++i) focus->TickTriangleEffect();
  // Back at the start, but for the truncated corner (49.99 reads 49).
  EXPECT_LE(std::abs(pan->runningEffect.offset), 10 * 64);
  EXPECT_LE(std::abs(tilt->runningEffect.offset), 10 * 64);
  EXPECT_EQ(focus->triangleSide, 1);
}

// The cells give no focus geometry: every range is 0.
TEST(FocusWithoutGeometry, BuildsAndTicksWithFiniteValues) {
  // With a range of 0 degrees there are no steps per degree to divide by, so these checks look for
  // infinities and NaN in the derived values and in what the ticks make of them.
  kelmtest::ResetEngineGlobals();
  Cell cell;
  cell.AddMover();
  auto f = cell.Build(0);
  Focus3D* focus = f->focus3D;
  ASSERT_NE(focus, nullptr);
  EXPECT_TRUE(std::isfinite(focus->halfTurn));
  EXPECT_TRUE(std::isfinite(focus->panStepsPerRadian));
  EXPECT_TRUE(std::isfinite(focus->tiltStepsPerRadian));
  EXPECT_EQ(focus->fullTurn, 0);
  Focus3DPatch p;
  p.ax = 32767;
  p.by = 32767;
  focus->SetPatch(p);
  auto aim = Instruction(43, {{4, 1000}, {6, 2000}, {8, 3000}});
  focus->HandleInstruction(*aim, kIndexFocus3D + 1);
  EXPECT_GE(focus->panOut, 0);
  EXPECT_LE(focus->panOut, 65535);
  focus->ComputeFocusPoint();
  ParamEffectState& e = f->Param(kIndexPan)->activeRecord->effect;
  e.basePeriod = 5;
  focus->StartTriangleEffect(kIndexPan);
  SetPlayTickMilliseconds(20);
  for (int i = 0; i < 10; ++i) {
    f->Tick();
    f->RunScriptStep();
  }
  EXPECT_TRUE(std::isfinite(focus->distance));
}

}  // namespace

namespace {

TEST_F(Focus, ReportsAndEntriesCarryThePoint) {
  Patch();
  Aim(100, -200, 300);
  uint8_t bytes[256] = {};
  VByteCursor report(bytes, sizeof bytes, true);
  ParamMask128 mask;
  focus->ReportChanges(report, mask);
  ASSERT_TRUE(mask.Test(kIndexFocus3D));
  EXPECT_EQ(focus->changeFlags, 0);
  const uint8_t* end = report.cursor;
  // The point is the last thing written, as three big-endian words, so it is read backwards from
  // the cursor. A negative coordinate needs the cast, since the joined bytes alone would read
  // 65336.
  EXPECT_EQ(end[-6] << 8 | end[-5], 100);
  EXPECT_EQ(static_cast<int16_t>(end[-4] << 8 | end[-3]), -200);
  EXPECT_EQ(end[-2] << 8 | end[-1], 300);
  // Nothing new: no point again.
  ParamMask128 again;
  focus->ReportChanges(report, again);
  EXPECT_FALSE(again.Test(kIndexFocus3D));

  uint8_t stored[256] = {};
  VByteCursor entries(stored, sizeof stored, true);
  ParamMask128 both;
  both.Set(kIndexPan);
  both.Set(kIndexTilt);
  // WriteEntries also edits the caller's mask: it adds the focus bit when the point is written and
  // removes it in the call further down, where the bit is still set from here.
  EXPECT_EQ(focus->WriteEntries(entries, both, 0), 0x80);
  EXPECT_TRUE(both.Test(kIndexFocus3D));
  EXPECT_EQ(entries.cursor[-2] << 8 | entries.cursor[-1], 300);
  // Mode 1 with pan on a preset writes the masked entries without the point.
  pan->activeRecord->presetRef = 4;
  VByteCursor plain(stored, sizeof stored, true);
  EXPECT_EQ(focus->WriteEntries(plain, both, 1), 0);
  EXPECT_FALSE(both.Test(kIndexFocus3D));
}

TEST_F(Focus, CopyFromTakesTheOtherFocusWithItsPanAndTilt) {
  Patch();
  Aim(100, 200, 300);
  Cell other;
  other.AddMover();
  const uint16_t geometry[4] = {32768, 32768, 540, 270};
  std::copy(std::begin(geometry), std::end(geometry), other.table.focusGeometry);
  auto copyFixture = other.Build(20);
  Focus3D* copy = copyFixture->focus3D;
  copy->CopyFrom(*focus, copyFixture.get());
  EXPECT_EQ(copy->Status(), kPatchValid);
  EXPECT_EQ(copy->Z.value, 300);
  // The copy keeps its own parameters and takes over their values. Pointers taken from the source
  // would make it drive the other fixture.
  EXPECT_EQ(copy->pan, copyFixture->Param(kIndexPan));
  EXPECT_EQ(copy->pan->activeRecord->level, pan->activeRecord->level);
  EXPECT_EQ(copy->fixture, copyFixture.get());
}

}  // namespace

namespace {

// Big-endian words, as a swapping cursor reads them on this host.
void PutBig(std::vector<uint8_t>& b, uint16_t v) {
  b.push_back(static_cast<uint8_t>(v >> 8));
  b.push_back(static_cast<uint8_t>(v & 0xFF));
}

ParamMask128 PanTiltMask(bool point) {
  ParamMask128 m;
  m.Set(kIndexPan);
  m.Set(kIndexTilt);
  if (point) m.Set(kIndexFocus3D);
  return m;
}

// Short pan and tilt entries (16-bit levels) and the point.
std::vector<uint8_t> PointGroup(uint16_t panLevel, uint16_t tiltLevel, int16_t x, int16_t y, int16_t z) {
  // The group is 12 bytes long: a flag byte and a level word for pan, the same for tilt, then
  // three coordinate words.
  std::vector<uint8_t> b;
  b.push_back(0);
  PutBig(b, panLevel);
  b.push_back(0);
  PutBig(b, tiltLevel);
  for (int16_t v : {x, y, z}) PutBig(b, static_cast<uint16_t>(v));
  return b;
}

TEST_F(Focus, CueEntriesWithThePointSetPanTiltAndCoordinatesForTheCue) {
  std::vector<uint8_t> bytes = PointGroup(30000, 20000, 100, -200, 300);
  VByteCursor in(bytes.data(), static_cast<uint16_t>(bytes.size()), true);
  EXPECT_FALSE(focus->ReadCueEntries(in, 12, PanTiltMask(true), PanTiltMask(false)));
  EXPECT_EQ(in.cursor, bytes.data() + bytes.size());
  EXPECT_EQ(pan->activeRecord->level, 30000);
  EXPECT_EQ(tilt->activeRecord->level, 20000);
  EXPECT_EQ(pan->activeRecord->cueRef, 12);
  EXPECT_EQ(pan->activeRecord->presetRef, 0);
  EXPECT_EQ(focus->focusValid, 1);
  EXPECT_EQ(focus->X.value, 100);
  EXPECT_EQ(focus->Y.value, -200);
  EXPECT_EQ(focus->Z.value, 300);
}

TEST_F(Focus, ATruncatedPointGroupChangesNothing) {
  const uint16_t panBefore = pan->activeRecord->level;
  const uint16_t tiltBefore = tilt->activeRecord->level;
  std::vector<uint8_t> bytes = PointGroup(30000, 20000, 100, -200, 300);
  // With 11 of 12 bytes, pan and tilt are complete and could be read. They must still stay
  // untouched, so the whole group has to be read before anything is applied.
  bytes.resize(bytes.size() - 1);  // Z cut short
  for (bool cue : {true, false}) {
    VByteCursor in(bytes.data(), static_cast<uint16_t>(bytes.size()), true);
    if (cue)
      focus->ReadCueEntries(in, 12, PanTiltMask(true), PanTiltMask(false));
    else
      focus->ApplyPresetEntries(in, 5, PanTiltMask(true), PanTiltMask(false), false);
    EXPECT_EQ(in.overflow, 1);
    EXPECT_EQ(pan->activeRecord->level, panBefore);
    EXPECT_EQ(tilt->activeRecord->level, tiltBefore);
    EXPECT_EQ(focus->X.value, kCoordinateUnset);
  }
}

TEST_F(Focus, CueEntriesWithoutThePointAreValueEntriesOfPanAndTilt) {
  // Set beforehand to show that entries without a point clear it, as the old coordinates no longer
  // match the new pan.
  focus->focusValid = 1;
  // Pan only, at 1000, no times: flags "no delay" and "no fade".
  std::vector<uint8_t> bytes = {0x28};
  PutBig(bytes, 1000);
  ParamMask128 stored;
  stored.Set(kIndexPan);
  VByteCursor in(bytes.data(), static_cast<uint16_t>(bytes.size()), true);
  // Tilt is wanted but not in the cue.
  EXPECT_TRUE(focus->ReadCueEntries(in, 9, stored, PanTiltMask(false)));
  EXPECT_EQ(pan->activeRecord->level, 1000);
  EXPECT_EQ(pan->cueNumber, 9);
  EXPECT_EQ(focus->focusValid, 0);
}

TEST_F(Focus, RecordedEntriesCopyPanTiltAndThePointWhenTheFixtureKeepsIt) {
  std::vector<uint8_t> bytes;
  for (uint16_t level : {1000, 2000}) {
    bytes.push_back(0x28);
    PutBig(bytes, level);
  }
  for (int16_t v : {7, 8, 9}) PutBig(bytes, static_cast<uint16_t>(v));
  uint8_t outBytes[64] = {};
  for (uint8_t flags : {0x00, 0x80}) {
    fixture->focusFlags = flags;
    VByteCursor in(bytes.data(), static_cast<uint16_t>(bytes.size()), true);
    VByteCursor out(outBytes, sizeof outBytes, true);
    EXPECT_TRUE(focus->WriteRecordedEntries(out, in, 0));
    const size_t entries = 6;
    // Without flag 0x80 the reader stops after the two 3-byte entries and leaves the six
    // coordinate bytes unread.
    EXPECT_EQ(in.cursor - bytes.data(), static_cast<long>(flags ? bytes.size() : entries));
    EXPECT_EQ(out.cursor - outBytes, in.cursor - bytes.data());
    if (flags) {
      EXPECT_EQ(out.cursor[-1], 9);
      EXPECT_EQ(out.cursor[-3], 8);
    }
  }
  // The point missing from the input: reported, not made up.
  fixture->focusFlags = 0x80;
  // 8 bytes hold both entries and just 2 of the 6 coordinate bytes.
  VByteCursor in(bytes.data(), 8, true);
  VByteCursor out(outBytes, sizeof outBytes, true);
  EXPECT_FALSE(focus->WriteRecordedEntries(out, in, 0));
  EXPECT_EQ(in.overflow, 1);
}

}  // namespace
