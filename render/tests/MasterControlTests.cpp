// Output masters: colour controls, keystone and blend modes, camera flags,
// picture placement, shutter modes and the master look-up.
#include <gtest/gtest.h>

#include "app/ControlRecords.h"
#include "render/scene/GlobalMaster.h"
#include "render/scene/MasterStartup.h"
#include "render/tests/MasterTestSupport.h"

namespace {

using mastertest::Block;

// fx must stay declared before m, because m is bound by dereferencing the master that the
// constructor of fx creates.
class MasterControl : public ::testing::Test {
 protected:
  mastertest::MasterFixture fx;
  ZeloMasterControl& m = *fx.master;
};

TEST_F(MasterControl, FullGainsMultiplyByTwoAndLiftByHalf) {
  Block blk;
  // Words 1, 3 and 5 are the gains of the three colours. 65535 gives a factor of 2 and a lift of
  // 0.5; the default 32767 gives a factor of 1, as the next test shows.
  for (size_t at : {1, 3, 5}) blk.set16(at, 65535);
  m.updateDMX(blk.b);
  const renderColours* c = m.getRenderColours(nullptr);
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(c->multiply[i], 2.0f, 1e-3);
    EXPECT_NEAR(c->add[i], 0.5f, 1e-3);
  }
  EXPECT_FLOAT_EQ(c->multiply[3], 1.0f);
  EXPECT_FLOAT_EQ(c->add[3], 0.0f);
  EXPECT_NEAR(c->bri, 0.0f, 1e-6);
  EXPECT_NEAR(c->cst, 1.0f, 1e-6);
}

TEST_F(MasterControl, IntensityZeroClearsAlphaAndLiftsButKeepsGains) {
  Block blk;
  blk.b[0] = 0;
  blk.set16(1, 65535);
  m.updateDMX(blk.b);
  const renderColours* c = m.getRenderColours(nullptr);
  EXPECT_EQ(c->multiply[3], 0.0f);
  // The full red gain would lift by 0.5, but intensity 0 clears that lift along with the alpha.
  // The factor of 2 in multiply[0] stays.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(c->add[i], 0.0f);
  EXPECT_NEAR(c->multiply[0], 2.0f, 1e-3);
  EXPECT_NEAR(c->multiply[1], 1.0f, 1e-6);
}

TEST_F(MasterControl, SecondMasterMultipliesGainsAndAddsBrightness) {
  ZeloMasterControl other("2");
  Block a, b;
  a.b[0] = 128;
  b.b[0] = 128;
  // The brightness word is centred on 32767: (65534 - 32767) / 32767 = 1. The contrast word reads
  // as a factor, 16383 / 32767, or about 0.5.
  b.set16(7, 65534);  // brightness +1
  b.set16(9, 16383);  // contrast about 0.5
  m.updateDMX(a.b);
  other.updateDMX(b.b);
  const renderColours* c = m.getRenderColours(&other);
  // The intensities multiply: 0.502 * 0.502 is about 0.252. The first master's brightness of 0 and
  // contrast of 1 leave the second one's values as the result.
  EXPECT_NEAR(c->multiply[3], (128 / 255.0f) * (128 / 255.0f), 1e-5);
  EXPECT_NEAR(c->bri, 1.0f, 1e-4);
  EXPECT_NEAR(c->cst, 0.5f, 1e-3);
}

TEST_F(MasterControl, KeystoneCurveCodes) {
  struct Case {
    uint8_t code;
    bool active, grid, vignette;
    int curve;
  } cases[] = {{0, false, false, true, 2}, {1, true, false, true, 1}, {3, true, false, true, 3},
               {4, true, false, false, 4}, {12, true, true, true, 2}, {14, true, true, false, 4},
               {99, true, false, true, 2}};
  // Codes 12 and 14 give the curves of 2 and 4 with the grid added, the unknown code 99 falls back
  // to curve 2, and 0 switches the keystone off. The same master runs through all rows, so each
  // block must also overwrite the flags left by the row before.
  for (const Case& c : cases) {
    Block blk;
    blk.b[51] = c.code;
    blk.b[52] = 254;
    blk.b[53] = 255;
    m.updateDMX(blk.b);
    SCOPED_TRACE(static_cast<int>(c.code));
    EXPECT_EQ(m.keystone_active, c.active);
    EXPECT_EQ(m.keystoneGrid, c.grid);
    EXPECT_EQ(m.vignette_active, c.vignette);
    EXPECT_EQ(m.vignParams()[0].curve, c.curve);
    EXPECT_EQ(m.vignParams()[0].edge_id, 1);
    EXPECT_EQ(m.vignParams()[1].edge_id, 4);
    EXPECT_NEAR(m.vignParams()[0].amount, 0.5f, 1e-6);
    EXPECT_NEAR(m.vignParams()[0].power, 1.0f, 1e-6);
  }
}

TEST_F(MasterControl, KeystoneCornersTakeTheirSignsAndLinearityCentres) {
  Block blk;
  blk.set16(57, 65535);  // corner 1 x: point 2 x = +1
  blk.set16(59, 65535);  // corner 1 y: point 2 y = -1
  blk.set16(65, 0);      // corner 3 x: point 1 x = +32767/32768
  m.updateDMX(blk.b);
  const MasterPoint* p = m.keystonePoints();
  EXPECT_NEAR(p[2].x, 1.0, 1e-4);
  EXPECT_NEAR(p[2].y, -1.0, 1e-4);
  // Each word is read as (word - 32767) / 32768 and then given its corner's sign. 65535 reaches
  // exactly 1, but 0 only reaches 32767 / 32768, here positive because the x of this corner is
  // negated.
  EXPECT_NEAR(p[1].x, 32767 / 32768.0, 1e-6);
  EXPECT_EQ(p[0].x, 0.0);
  // Point 4 is a linearity point, not a corner: its default word means the middle, 0.5, and not 0.
  EXPECT_NEAR(p[4].x, 0.5, 1e-9);
  EXPECT_NEAR(p[4].y, 0.5, 1e-9);
}

TEST_F(MasterControl, CameraEnable255ClearsValidFlagsEvenWhenBytesChange) {
  Block blk;
  blk.b[23] = 0;
  m.updateDMX(blk.b);
  EXPECT_TRUE(m.matrixValid && m.viewMatrixValid && m.projectionMatrixValid);
  blk.b[23] = 255;
  // A camera value changes in the same block that switches the camera off. The change must not
  // bring the valid flags back.
  blk.set16(24, 40000);
  m.updateDMX(blk.b);
  EXPECT_FALSE(m.matrixValid || m.viewMatrixValid || m.projectionMatrixValid);
  blk.b[23] = 0;
  // Only byte 23 differs from the block before, yet the flags return and the view matrix counts as
  // changed.
  m.updateDMX(blk.b);
  EXPECT_TRUE(m.matrixValid);
  EXPECT_TRUE(m.viewMatrixChanged);
}

TEST_F(MasterControl, PictureScaleRotationPositionAndTextureOffset) {
  Block blk;
  blk.set16(43, 65535);
  blk.set16(45, 65535);
  // 16384 steps from the centre are one unit of position, while the texture offset in word 47
  // counts single steps, so 10 above the centre is 10.0. Word 43 runs from a scale of 1 at the
  // centre to 4 at 65535.
  blk.set16(39, 32767 + 16384);
  blk.set16(47, 32767 + 10);
  m.updateDMX(blk.b);
  EXPECT_NEAR(m.output_scale, 4.0f, 1e-4);
  EXPECT_NEAR(m.output_rotation, 180.0f, 0.01f);
  EXPECT_NEAR(m.output_position.x, 1.0, 1e-9);
  EXPECT_EQ(m.tex_offset.x, 10.0);
  blk.set16(43, 32767);
  m.updateDMX(blk.b);
  EXPECT_NEAR(m.output_scale, 1.0f, 1e-6);
}

TEST_F(MasterControl, ShutterShapesPickModes) {
  struct Case {
    uint8_t shape;
    bool active;
    bool draws;
    int mode, subMode;
  } cases[] = {
      {25, true, true, 2, 5}, {45, true, false, 4, 5}, {5, false, false, 0, 5}, {31, true, true, 3, 1}};
  // The tens digit of the shape is the mode and the units digit the sub-mode: 31 gives 3 and 1.
  // Mode 4 counts as active although drawShutters reports nothing drawn, and mode 0 is not active.
  for (const Case& c : cases) {
    Block blk;
    blk.b[77] = c.shape;
    m.updateDMX(blk.b);
    SCOPED_TRACE(static_cast<int>(c.shape));
    EXPECT_EQ(m.shutter_active, c.active);
    EXPECT_EQ(m.drawShutters(nullptr, 1920, 1080), c.draws);
    EXPECT_EQ(m.shutterSettings().mode, c.mode);
    EXPECT_EQ(m.shutterSettings().subMode, c.subMode);
  }
}

TEST_F(MasterControl, BladeModeTwoTakesAmountAndAngle) {
  Block blk;
  blk.b[77] = 20;
  blk.b[82] = 255;  // shutter 1a: blade 3 amount 1
  blk.b[83] = 127;  // shutter 1b: slope about 0
  blk.b[97] = 0;    // no damping: the ramps jump
  m.updateDMX(blk.b);
  ASSERT_TRUE(m.drawShutters(nullptr, 100, 50));
  EXPECT_NEAR(m.shutterSettings().blades[3].amount, 1.0f, 1e-2);
  EXPECT_NEAR(m.shutterSettings().blades[3].slope, 0.0f, 1e-2);
  // 100 / 50: the aspect comes from the size passed to drawShutters, so the draw has to come
  // before the settings are read.
  EXPECT_NEAR(m.shutterSettings().aspect, 2.0f, 1e-6);
}

TEST_F(MasterControl, InvalidMasterIgnoresItsBlock) {
  ZeloMasterControl* dflt = ZeloMasterControl::defaultMaster();
  EXPECT_FALSE(dflt->valid);
  Block blk;
  blk.b[0] = 0;
  dflt->updateDMX(blk.b);
  // The block asked for intensity 0. The 255 still standing shows that nothing of it was taken.
  EXPECT_EQ(dflt->col_ctls()[0], 255);
}

TEST_F(MasterControl, LookupStopsAtTheProfilesMasterCount) {
  // A second master does exist, so the null for number 2 comes from the fixture's DMX_MasterCount
  // of 1. Numbers start at 1.
  ZeloMasterControl::ZeloAddMasterControl("2");
  EXPECT_EQ(ZeloMasterControl::masterControlNumber(1), &m);
  EXPECT_EQ(ZeloMasterControl::masterControlNumber(2), nullptr);  // the profile has one master
  EXPECT_EQ(ZeloMasterControl::masterControlNumber(0), nullptr);
}

}  // namespace

namespace {

TEST_F(MasterControl, TheGlobalRecordFeedsEveryMaster) {
  zelo::GlobalControlRecord record;
  record.bytes[0] = 255;
  record.bytes[1] = 201;
  uint8_t* block = record.outputMaster(1);
  mastertest::Block blk;
  blk.b[0] = 0;
  std::memcpy(block, blk.b, kMasterBlockBytes);
  // The global master is shared between tests. It is reset before the record so that 201 can only
  // come from byte 1, and again at the end so that the value does not stay behind.
  ZeloV4GlobalMaster::globalMaster()->resetControlState();
  ZeloApplyGlobalControlRecord(&record, 1);
  EXPECT_EQ(m.lev, 0);
  EXPECT_EQ(ZeloV4GlobalMaster::globalMaster()->controlValue(), 201);
  ZeloApplyGlobalControlRecord(nullptr, 2);
  ZeloV4GlobalMaster::globalMaster()->resetControlState();
}

}  // namespace
