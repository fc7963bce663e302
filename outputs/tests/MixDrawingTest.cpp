// A layer's picture drawn into the default mixes of the Player: the real
// mixes model under the render core's background drawing, read back from
// the global surface.
#include <gtest/gtest.h>

#include "control/DisplayObject.h"
#include "outputs/tests/MixTestSupport.h"
#include "render/objects/TnBackground.h"
#include "render/tests/SceneTestSupport.h"

namespace {

using logtest::CaptureStdout;
using rendertest::Box;
using rendertest::Drawn;
using zelo::Value;

class MixDrawing : public mixtest::MixFixture {
 protected:
  static void SetUpTestSuite() { ZeloInitRenderContext(); }
  void SetUp() override {
    MixFixture::SetUp();
    ASSERT_TRUE(ZeloMetalInUse) << "no EGL device: the render context is off";
    ZeloRenderingPass::Init(&pass, 0);
    deck.frame = true;
  }
  void TearDown() override {
    zelo::SetRenderMixHooks({});
    MixFixture::TearDown();
  }
  ZeloRenderingPass pass;
  scenetest::FakeDeck deck;
};

// The Player's program layers draw into mix 031, which lies over the show
// output (mix 002) on the right of the global surface: a camera-centred
// picture at the centre position lands at that mix's centre.
TEST_F(MixDrawing, AProgramLayerLandsOnTheShowOutput) {
  auto mix = [](const char* rect, Value extra = Value::dictionary()) {
    extra.set("rect", rect);
    return extra;
  };
  {
    CaptureStdout out;
    model.configureWithDictionary(Value::dictionary({
        {"000", mix("0,0,3860,1080", Value::dictionary({{"ui_autoresize_raster", "1"}}))},
        {"002", mix("1940,0,1920,1080", Value::dictionary({{"is_output", "1"}}))},
        {"030", mix("0,0,1920,1080")},
        {"031", mix("1940,0,1920,1080")},
        {"032", mix("0,270,1920,1080")},
    }));
    out.take();
  }
  model.registerWithRenderer();
  const zelo::MixRect world = zelo::RenderWorldRect();
  const int w = static_cast<int>(world.width), h = static_cast<int>(world.height);
  scenetest::GlobalSurface surface(w, h);

  TnBackground b;
  b.SetLevel(255);
  b.SetType(10);  // camera-centred, fit inside, clipped to its mix
  b.currentMix = zelo::RenderMixAtIndex(31);
  ASSERT_TRUE(b.currentMix);
  const std::vector<uint8_t> red(320 * 180 * 4, 0xFF);
  ZeloTextureSpec spec;
  spec.width = 320;
  spec.height = 180;
  spec.target = kTextureRectangleTarget;
  spec.texture =
      ZeloMetalDevice->newTexture({zelo::gpu::kPixelFormatBGRA8, 320, 180, zelo::gpu::kUsageShaderRead});
  ASSERT_TRUE(spec.texture->replaceRegion(0, 0, 320, 180, red.data(), 320 * 4));

  mglContext* cx = surface.open(&pass);
  ASSERT_NE(cx, nullptr);
  b.Draw(&pass, &deck, spec, false);
  zelo::gpu::CommandBufferPtr cb = cx->commandBuffer;
  mglEndContext(cx);
  cb->waitUntilCompleted();
  const Box box = Drawn(surface.pixels(), w, h);
  ASSERT_FALSE(box.empty()) << "world " << w << " x " << h;
  const zelo::MixRect m = zelo::RenderMixAtIndex(31)->worldrect();
  EXPECT_NEAR(box.cx(), m.x + m.width / 2, 2) << "world " << w << " x " << h;
  EXPECT_NEAR(box.cy(), m.y + m.height / 2, 2) << "world " << w << " x " << h;
}

}  // namespace
