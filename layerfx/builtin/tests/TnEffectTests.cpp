// The layer's transition slot and the transition curves of visual objects.
#include <gtest/gtest.h>

#include <cmath>

#include "layerfx/builtin/TnEffect.h"
#include "platform/imagefilter/ImageContext.h"
#include "testkit/GLFixture.h"

namespace {

using zelo::ifx::Image;

// Checks the transition curves as plain numbers first, then the slot that loads a transition and
// draws it. Each curve case gives a type, a side and a progress, and expects the amount with which
// that side counts. A slot takes parameter bytes whether or not something is loaded, but it yields
// a picture only after a successful SelectTransition. The last test therefore loads a number,
// renders both ends of the fade through a GL context and reads the pixels back.
TEST(TransitionAmount, BuiltInCurvesAndTheLinearPlugIn) {
  struct Case {
    uint32_t type;
    bool incoming;
    float c, expected;
  };
  const Case cases[] = {
      {0, false, 0.3f, 1.0f},
      {1, true, 0.3f, 0.3f},
      {1, false, 0.3f, 0.7f},
      {250, true, 0.5f, std::pow(0.5f, 0.4545f)},
      {251, false, 0.3f, 1.0f},
      {251, true, 0.3f, 0.3f},
      {252, true, 0.1f, 0.4f},
      {252, false, 0.1f, 1.0f},
      {253, false, 0.75f, 0.5f},
      {254, true, 1.0f, 1.0f},
      {254, false, 1.0f, std::cos(3.1459f) * 0.5f + 0.5f},
      {255, false, 0.25f, 0.75f},
      {7, true, 0.3f, 1.0f},
      {300, true, 0.3f, 1.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    EXPECT_NEAR(GetTransitionAmount(c.type, c.incoming, c.c), c.expected, 1e-5);
  }
}

TEST(TransitionSlot, OnlyTransitionNumbersOneTo249Load) {
  TnEffect slot;
  for (int n : {0, -1, 250, 255, 1000}) {
    EXPECT_FALSE(slot.SelectTransition(n, true)) << n;
    EXPECT_FALSE(slot.loaded());
  }
  EXPECT_FALSE(slot.SelectEffect(12, false));
  EXPECT_FALSE(slot.Select3DEffect(12));
  // Byte 0 is the effect number and bytes 1 to 5 are the values, so the 12 must not turn up among
  // the modifiers.
  const uint8_t block[6] = {12, 1, 2, 3, 4, 5};
  slot.ApplyDmxBlock(block);
  // A null block keeps the values of the block before it, which the two checks below rely on.
  slot.ApplyDmxBlock(nullptr);
  EXPECT_EQ(slot.modifiers()[0], 1);
  EXPECT_EQ(slot.modifiers()[4], 5);
  EXPECT_FALSE(slot.ProcessTransition(Image::solid({1, 0, 0, 1}), Image::solid({0, 1, 0, 1}), 0.5f));
  EXPECT_FALSE(slot.ProcessImage(Image::solid({1, 0, 0, 1})));  // nothing loaded: the owner keeps its image
}

TEST(TransitionSlot, ParameterValuesOfBlocksAndTenByteExtensions) {
  TnEffect slot;
  const uint8_t ten[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  slot.SetControlValues(ten, 10);
  EXPECT_EQ(slot.parameterValues()[9], 10);
  const uint8_t block[6] = {3, 11, 12, 13, 14, 15};
  slot.ApplyDmxBlock(block);  // values 5..9 become 0
  EXPECT_EQ(slot.parameterValues(), (std::array<int32_t, 10>{11, 12, 13, 14, 15, 0, 0, 0, 0, 0}));
  slot.SetControlValues(ten, 40);  // the count is clamped to 10
  EXPECT_EQ(slot.GetParameterValue(4), 5);
  EXPECT_EQ(slot.GetParameterValue(5), 0);
  EXPECT_EQ(slot.GetParameterValue(-1), 0);
  // A null array clears the values, unlike a null block: value 0 goes from 1 to 0.
  slot.SetControlValues(nullptr, 10);
  EXPECT_EQ(slot.parameterValues()[0], 0);
}

class TransitionSlotDrawing : public testkit::GLFixture {};

TEST_F(TransitionSlotDrawing, TheCrossfadeMovesFromOutgoingToIncoming) {
  auto ctx = zelo::ifx::ImageContext::createForCurrentContext();
  ASSERT_TRUE(ctx);
  TnEffect slot;
  ASSERT_TRUE(slot.SelectTransition(5, true));
  // A solid has no bounds of its own, so both are cropped to the 4 x 4 pixels read back.
  const Image out = Image::solid({1, 0, 0, 1}).cropped({0, 0, 4, 4});
  const Image in = Image::solid({0, 0, 1, 1}).cropped({0, 0, 4, 4});
  for (float progress : {0.0f, 1.0f}) {
    SCOPED_TRACE(progress);
    const Image t = slot.ProcessTransition(out, in, progress);
    ASSERT_TRUE(t);
    uint8_t px[4 * 4 * 4] = {};
    // 16 is the row length in bytes: 4 pixels of 4 bytes.
    ASSERT_TRUE(ctx->render(t, px, 16, zelo::ifx::MemoryFormat::RGBA8, {0, 0, 4, 4}));
    EXPECT_NEAR(px[0], progress == 0 ? 255 : 0, 2);  // red
    EXPECT_NEAR(px[2], progress == 0 ? 0 : 255, 2);  // blue
  }
}

}  // namespace
