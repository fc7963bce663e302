// The visual-object base, the spin control, frame-buffer holders and the
// pixel-buffer attributes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

#include "control/ParamRamp.h"
#include "core/tests/LogTestSupport.h"
#include "render/gpu/PixelBufferAttributes.h"
#include "render/objects/TnBackground.h"
#include "render/objects/TnModel.h"
#include "render/scene/RenderSupport.h"
#include "render/scene/TnFrameBufferObject.h"
#include "render/tests/SceneTestSupport.h"

namespace {

using ::testing::HasSubstr;

// 32767 is the centre of the 16-bit range and must give exactly zero, hence EXPECT_EQ there
// instead of a tolerance. The range is not symmetric: 65535 lies 32768 steps above the centre and
// 0 only 32767 below, so the low end is compared with a tolerance.
TEST(VisualObject, CentreGivesExactZeroAndScalesFollowTheirCurves) {
  TnModel model;
  model.SetPosition(32767, 32767, 32767);
  model.SetRotation16(32767, 32767, 32767);
  EXPECT_EQ(model.posX, 0.0);
  EXPECT_EQ(model.posY, 0.0);
  EXPECT_EQ(model.posZ, 0.0);
  EXPECT_EQ(model.rotX, 0.0);
  EXPECT_EQ(model.rotZ, 0.0);
  model.SetPosition(65535, 0, 65535);
  // The same input of 65535 gives 10 on x and 500 on z, so each axis has its own range.
  EXPECT_DOUBLE_EQ(model.posX, 10.0);
  EXPECT_DOUBLE_EQ(model.posZ, 500.0);
  EXPECT_NEAR(model.posY, -10.0, 1e-3);

  TnBackground background;
  background.SetPosition(65535, 32767, 0);
  EXPECT_DOUBLE_EQ(background.posX, 2000.0);
  EXPECT_EQ(background.posY, 0.0);

  model.SetScale(0, 65535, 32767);
  // The low ends are exponentials: exp(-4.6) is about 0.01 for an axis scale, exp(-6.9) about
  // 0.001 for the overall scale. Neither reaches zero.
  EXPECT_NEAR(model.scaleX, std::exp(-4.6), 1e-5);
  EXPECT_NEAR(model.scaleY, 99.5, 0.05);
  EXPECT_EQ(model.scaleZ, 1.0);
  model.SetOverallScale(0);
  EXPECT_NEAR(model.overallScale, std::exp(-6.9), 1e-6);
}

TEST(VisualObject, TypeTableSetsTheFitFlags) {
  struct Case {
    int type;
    bool centred, fit, clip;
    int fitMode;
  };
  const Case cases[] = {
      {0, false, false, true, kFitNone},    {1, true, false, false, kFitNone},
      {4, true, false, true, kFitWidth},    {9, true, false, false, kFitInside},
      {14, true, true, true, kFitWidth},    {21, false, false, false, kFitWidth},
      {28, false, false, true, kFitInside}, {35, false, true, false, kFitStretch},
      {38, false, true, true, kFitInside},  {39, false, false, false, kFitNone},
      {255, false, false, false, kFitNone},
  };
  // One object goes through all the types, so a flag left over from the previous type would fail
  // the next case.
  TnBackground b;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    b.SetType(c.type);
    EXPECT_EQ(b.camera_centred, c.centred);
    EXPECT_EQ(b.fit_to_mix, c.fit);
    EXPECT_EQ(b.clip_to_mix, c.clip);
    EXPECT_EQ(b.fit_mode, c.fitMode);
  }
}

// Slots 0 to 3 exist. A block for slot 4 must leave all stored blocks untouched; slot 3 then shows
// that the block's first byte is stored and its last byte, 5, arrives as modifier 4.
TEST(VisualObject, EffectSlotFourIsIgnoredAndUnknownCallbacksAnswerMinusOne) {
  TnBackground b;
  const uint8_t block[6] = {7, 1, 2, 3, 4, 5};
  b.SetEffect(block, 4);
  for (const auto& stored : b.effectBlocks) EXPECT_EQ(stored[0], 0);
  b.SetEffect(block, 3);
  EXPECT_EQ(b.effectBlocks[3][0], 7);
  EXPECT_EQ(b.effects[3].modifiers()[4], 5);
  EXPECT_EQ(b.EffectSlot(4), nullptr);

  zelo::VisualHostRecord record;
  b.SetDrawOrder(5);
  EXPECT_EQ(TnVisualObject::ParameterCallback(&b, record, 14), 0);
  // The callback does not hand back the bare draw order: 5 set above is read as 7.
  EXPECT_EQ(record.words[0], 7u);
  logtest::CaptureStdout out;
  EXPECT_EQ(TnVisualObject::ParameterCallback(&b, record, 99), -1);
  EXPECT_THAT(out.take(), HasSubstr("TnModel: Unknown callback 99"));
}

// The transition type decides who fades: 255 with progress 0.25 takes a background down to 0.75,
// while type 7 leaves it at full level. The model with type 1 follows the progress itself and
// draws at 0.25.
TEST(VisualObject, TransitionFadesOnlyBuiltInCurvesOfABackground) {
  TnBackground b;
  b.SetLevel(255);
  b.SetTransition(0, 0, 255, 0.25);
  b.ApplyColour(nullptr);
  EXPECT_NEAR(b.drawnLevel, 0.75, 1e-6);
  b.SetTransition(1, 0, 7, 0.25);  // a plug-in type fades models only
  b.ApplyColour(nullptr);
  EXPECT_NEAR(b.drawnLevel, 1.0, 1e-6);
  TnModel m;
  m.SetLevel(255);
  m.SetTransition(1, 0, 1, 0.25);  // plug-in 1: linear
  m.ApplyColour(nullptr);
  EXPECT_NEAR(m.drawnLevel, 0.25, 1e-6);
}

TEST(SpinRotation, SpeedsAndRest) {
  // The ends are squares of the distance from the rest zone over 40: code 0 is 126 steps below
  // 126, (126 / 40)^2 = 9.9225, and 255 is 127 steps above 128, (127 / 40)^2 = 10.080625.
  EXPECT_DOUBLE_EQ(SpinRotationControl::SpeedOf(0), -9.9225);
  EXPECT_DOUBLE_EQ(SpinRotationControl::SpeedOf(255), 10.080625);
  EXPECT_EQ(SpinRotationControl::SpeedOf(126), 0.0);
  EXPECT_EQ(SpinRotationControl::SpeedOf(128), 0.0);

  SpinRotationControl spin;  // the ramp clock has its origin from here on
  zelo::RampClockUpdateAt(zelo::RampClockOrigin() + 1'000'000'000);
  spin.Update(0, 127, 127, 0);
  // The speed is in turns per second and the rate in degrees per second, here -3572.1. Half a
  // second turns about -1786 degrees, nearly five turns, so the result has to be wrapped.
  EXPECT_FLOAT_EQ(spin.ramp(0).rate, static_cast<float>(-9.9225 * 360));
  // Half a second on: the angle has turned and wrapped inside +-180.
  zelo::RampClockUpdateAt(zelo::RampClockOrigin() + 1'500'000'000);
  const float turned = spin.Update(0, 127, 127, 0)[0];
  EXPECT_GE(turned, -180.0f);
  EXPECT_LE(turned, 180.0f);
  EXPECT_NE(turned, 0.0f);
  // A repeated value keeps the speed.
  const double startedAt = spin.ramp(0).startTime;
  // A ramp restarted at each repeated value would get a new start time, which is what the
  // comparison catches.
  spin.Update(0, 127, 127, 0);
  EXPECT_EQ(spin.ramp(0).startTime, startedAt);
  // 126 holds the angle where it is.
  const float held = spin.Update(126, 127, 127, 0)[0];
  zelo::RampClockUpdateAt(zelo::RampClockOrigin() + 2'000'000'000);
  EXPECT_FLOAT_EQ(spin.Update(126, 127, 127, 0)[0], held);
  // 127 with fade time 0 returns to rest at once.
  EXPECT_EQ(spin.Update(127, 127, 127, 0)[0], 0.0f);
}

// Spins for 10 ms at 10.080625 turns per second, about 36 degrees, so that there is an angle to
// fade back from. The clock is set by hand throughout, so no real time passes.
TEST(SpinRotation, RestFadesOverTheFadeTime) {
  SpinRotationControl spin;
  zelo::RampClockUpdateAt(zelo::RampClockOrigin() + 1'000'000'000);
  spin.Update(255, 127, 127, 0);
  zelo::RampClockUpdateAt(zelo::RampClockOrigin() + 1'010'000'000);
  const float moving = spin.Update(255, 127, 127, 0)[0];
  ASSERT_NE(moving, 0.0f);
  // Finds the first time code of at least 100 ms, so the fade is long enough to be seen under way;
  // the search stops at 255 at the latest.
  int code = 1;
  while (code < 255 && ZeloDmxTimeValue(code) < 100) ++code;
  spin.Update(127, 127, 127, static_cast<uint32_t>(code));
  EXPECT_NE(spin.angles()[0], 0.0f);  // still on the way back
  // The fade time is in milliseconds and the clock in nanoseconds, hence the factor 1e6. One more
  // millisecond puts the clock past the end of the fade.
  zelo::RampClockUpdateAt(zelo::RampClockOrigin() + 1'010'000'000 +
                          static_cast<uint64_t>(ZeloDmxTimeValue(code) * 1e6) + 1'000'000);
  EXPECT_EQ(spin.Update(127, 127, 127, static_cast<uint32_t>(code))[0], 0.0f);
}

class FrameBuffers : public rendertest::RenderTest {};

// Takes a frame buffer through its states: no image, an image given an empty picture (logged, not
// visible), then a real picture. Only the last fills the spec.
TEST_F(FrameBuffers, NilImageIsLoggedAndDescriptorNamesTheRectangleTarget) {
  TnFrameBufferObject fbo;
  ZeloTextureSpec spec;
  spec.width = 9;
  TnFrameBufferObject::GetTexture(&fbo, &spec);
  EXPECT_EQ(spec.texture, nullptr);  // no image yet: the other fields stay
  EXPECT_EQ(spec.width, 9u);

  TnFrameBufferObject::CreateImage(&fbo);
  zelo::gpu::CommandQueuePtr queue = ZeloMetalDevice->newCommandQueue();
  zelo::gpu::CommandBufferPtr cb = ZeloNewCommandBuffer(queue, "test");
  {
    logtest::CaptureStdout out;
    TnFrameBufferObject::RenderImage(&fbo, cb, zelo::ifx::Image());
    EXPECT_THAT(out.take(), HasSubstr("***pImage is empty rect!"));
  }
  EXPECT_EQ(fbo.isVisible, 0);
  TnFrameBufferObject::RenderImage(&fbo, cb, scenetest::Solid(1, 0, 0, 8, 4));
  cb->commit();
  // The texture is read back below, so the GPU must have finished writing it.
  cb->waitUntilCompleted();
  EXPECT_EQ(fbo.isVisible, 1);
  TnFrameBufferObject::GetTexture(&fbo, &spec);
  EXPECT_EQ(spec.target, kTextureRectangleTarget);
  EXPECT_EQ(spec.target, 34037u);
  EXPECT_EQ(spec.width, 8u);
  EXPECT_EQ(spec.height, 4u);
  ASSERT_TRUE(spec.texture);
  // The picture is solid red; in B, G, R, A order that is 0, 0, 255, 255.
  EXPECT_EQ(rendertest::pixel(rendertest::readBack(spec.texture), 8, 3, 2),
            (rendertest::Bgra{0, 0, 255, 255}));
}

// Both objects are rendered after the preference has gone back to 0, yet the first stays at 16
// bits: the depth is settled by the time CreateImage returns, not at rendering.
TEST_F(FrameBuffers, DeepColourGivesSixteenBits) {
  scenetest::ScenePrefs prefs;
  SetIntPref("useDeepColor", 1);
  TnFrameBufferObject deep;
  TnFrameBufferObject::CreateImage(&deep);
  SetIntPref("useDeepColor", 0);
  TnFrameBufferObject plain;
  TnFrameBufferObject::CreateImage(&plain);
  zelo::gpu::CommandQueuePtr queue = ZeloMetalDevice->newCommandQueue();
  zelo::gpu::CommandBufferPtr cb = ZeloNewCommandBuffer(queue, "test");
  TnFrameBufferObject::RenderImage(&deep, cb, scenetest::Solid(1, 1, 1, 4, 4));
  TnFrameBufferObject::RenderImage(&plain, cb, scenetest::Solid(1, 1, 1, 4, 4));
  cb->commit();
  cb->waitUntilCompleted();
  ASSERT_TRUE(deep.image->texture && plain.image->texture);
  EXPECT_EQ(deep.image->texture->pixelFormat(), zelo::gpu::kPixelFormatRGBA16);
  EXPECT_EQ(plain.image->texture->pixelFormat(), zelo::gpu::kPixelFormatBGRA8);
}

TEST(PixelBufferAttributes, OneDictionaryWithTheBgraFormat) {
  const zelo::Value& a = ZeloPixelBufferAttributesBGRA();
  // The same address twice shows that the dictionary is shared and not built anew for each call.
  EXPECT_EQ(&a, &ZeloPixelBufferAttributesBGRA());
  EXPECT_EQ(a["PixelFormatType"].intValue(), 0x42475241);
  EXPECT_TRUE(a[ZeloPixelBufferMetalKey].boolValue());
  EXPECT_TRUE(a["IOSurfaceProperties"].isDictionary());
}

}  // namespace
