// Backgrounds drawn onto a small global surface and read back.
#include <gtest/gtest.h>

#include <vector>

#include "control/DisplayObject.h"
#include "render/objects/TnBackground.h"
#include "render/tests/SceneTestSupport.h"

namespace {

using namespace scenetest;
using rendertest::Bgra;
using rendertest::Box;
using rendertest::Drawn;

// A w x h BGRA texture: its first rows (the picture's bottom) in bottom, the
// rest in top.
ZeloTextureSpec Picture(int w, int h, Bgra top, Bgra bottom) {
  std::vector<uint8_t> texels(static_cast<size_t>(w) * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) std::copy_n((y < h / 2 ? bottom : top).begin(), 4, &texels[(y * w + x) * 4]);
  ZeloTextureSpec spec;
  spec.width = w;
  spec.height = h;
  spec.target = kTextureRectangleTarget;
  spec.texture =
      ZeloMetalDevice->newTexture({zelo::gpu::kPixelFormatBGRA8, w, h, zelo::gpu::kUsageShaderRead});
  EXPECT_TRUE(spec.texture->replaceRegion(0, 0, w, h, texels.data(), static_cast<size_t>(w) * 4));
  return spec;
}

constexpr Bgra kRed{0, 0, 255, 255};
constexpr Bgra kBlue{255, 0, 0, 255};
constexpr Bgra kGreen{0, 255, 0, 255};
constexpr Bgra kNothing{0, 0, 0, 0};

class Background : public rendertest::RenderTest {
 protected:
  void SetUp() override {
    RenderTest::SetUp();
    ZeloRenderingPass::Init(&pass, 0);
    deck.frame = true;
  }
  // Opens the surface, runs the draws, waits for the GPU, reads back.
  template <class F>
  std::vector<uint8_t> render(GlobalSurface& surface, F draws) {
    mglContext* cx = surface.open(&pass);
    EXPECT_NE(cx, nullptr);
    draws();
    zelo::gpu::CommandBufferPtr cb = cx->commandBuffer;
    mglEndContext(cx);
    cb->waitUntilCompleted();
    return surface.pixels();
  }
  void prepare(TnBackground& b, int type) {
    b.SetLevel(255);
    b.SetType(type);
    b.currentMix = zelo::RenderMixAtIndex(0);
  }

  ZeloRenderingPass pass;
  FakeDeck deck;
};

TEST_F(Background, AStillAppearsAtItsScaledPositionTheRightWayUp) {
  GlobalSurface surface(64, 36);
  FakeMixes mixes({0, 0, 64, 36});
  TnBackground b;
  prepare(b, 1);
  b.SetPosition(32767 + 8192, 32767 - 2048, 32767);  // +500 and -125 reference pixels
  ASSERT_DOUBLE_EQ(b.posX, 500);
  ASSERT_DOUBLE_EQ(b.posY, -125);
  const ZeloTextureSpec spec = Picture(8, 8, kRed, kBlue);
  const auto px = render(surface, [&] { b.Draw(&pass, &deck, spec, false); });
  const Box box = Drawn(px, 64, 36);
  ASSERT_FALSE(box.empty());
  EXPECT_NEAR(box.cx(), 32 + 500 * 64 / 1920.0, 1.0);
  EXPECT_NEAR(box.cy(), 18 - 125 * 36 / 1080.0, 1.0);
  EXPECT_NEAR(box.width(), 8, 1);
  EXPECT_EQ(rendertest::pixel(px, 64, static_cast<int>(box.cx()), box.y0 + 1), kRed);
  EXPECT_EQ(rendertest::pixel(px, 64, static_cast<int>(box.cx()), box.y1 - 1), kBlue);
}

// A camera-centred picture drawn into a mix beside mix 000's centre lands
// in that mix: the right half of a surface for a mix on the right half
// (and is not clipped away by the mix's bounds).
TEST_F(Background, ACameraCentredPictureLandsInItsOwnMix) {
  GlobalSurface surface(64, 18);
  FakeMixes mixes({0, 0, 64, 18});
  mixes.mixes[5] = std::make_shared<FakeMix>(5, zelo::MixRect{32, 0, 32, 18});
  TnBackground b;
  prepare(b, 10);  // camera-centred, clipped to its mix
  ASSERT_TRUE(b.camera_centred);
  b.currentMix = zelo::RenderMixAtIndex(5);
  const ZeloTextureSpec spec = Picture(8, 8, kRed, kRed);
  const Box box = Drawn(render(surface, [&] { b.Draw(&pass, &deck, spec, false); }), 64, 18);
  ASSERT_FALSE(box.empty()) << "clipped away: drawn outside its mix";
  EXPECT_NEAR(box.cx(), 48, 1.0);
  EXPECT_NEAR(box.cy(), 9, 1.0);
}

TEST_F(Background, FitInsideLetterboxes) {
  struct Case {
    int surfaceW, surfaceH, pictureW, pictureH, drawnW, drawnH;
  };
  // 4:3 into 16:9 by height, 16:9 into 4:3 by width.
  for (const Case& c : {Case{64, 36, 40, 30, 48, 36}, Case{48, 36, 64, 36, 48, 27}}) {
    SCOPED_TRACE(c.pictureW);
    GlobalSurface surface(c.surfaceW, c.surfaceH);
    FakeMixes mixes({0, 0, static_cast<double>(c.surfaceW), static_cast<double>(c.surfaceH)});
    TnBackground b;
    prepare(b, 9);
    ASSERT_EQ(b.fit_mode, kFitInside);
    const ZeloTextureSpec spec = Picture(c.pictureW, c.pictureH, kRed, kRed);
    const Box box =
        Drawn(render(surface, [&] { b.Draw(&pass, &deck, spec, false); }), c.surfaceW, c.surfaceH);
    EXPECT_NEAR(box.width(), c.drawnW, 1);
    EXPECT_NEAR(box.height(), c.drawnH, 1);
  }
}

TEST_F(Background, TiltAboutXWarpsTheMeshRows) {
  GlobalSurface surface(64, 36);
  FakeMixes mixes({0, 0, 64, 36});
  TnBackground b;
  prepare(b, 1);
  const ZeloTextureSpec spec = Picture(8, 8, kRed, kRed);
  render(surface, [&] { b.Draw(&pass, &deck, spec, false); });
  ASSERT_NE(b.mesh(), nullptr);
  auto vertex = [&](int i, int j) { return static_cast<const MglVertex*>(b.mesh()->contents())[i * 17 + j]; };
  for (int i = 0; i <= 16; ++i) {
    EXPECT_FLOAT_EQ(vertex(i, 0).x, -1.0f);  // untilted: a plain rectangle
    EXPECT_NEAR(vertex(i, 0).y, -1.0 + 2.0 * i / 16, 1e-6);
  }
  b.SetRotation(90, 0, 0);
  render(surface, [&] { b.Draw(&pass, &deck, spec, false); });
  const auto& c = b.corners();
  for (int i = 0; i <= 16; ++i) {
    const double t = i / 16.0;
    const double warped = 2 * t - t * t;
    EXPECT_NEAR(vertex(i, 0).x, c[0][0] + warped * (c[3][0] - c[0][0]), 1e-5) << i;
  }
}

TEST_F(Background, MaskCodesWriteOrTestTheStencil) {
  struct Case {
    int code;
    bool inside, outside;
  };
  // The mask is written with code 1 (reference 2) over the centre square.
  const Case cases[] = {
      {17, true, false},   // group 2, reference 2: where the mask is
      {18, false, false},  // reference 3: no such mask
      {25, false, true},   // group 3: where it is not
      {9, true, true},     // group 1 draws and writes
      {0, true, true},     // no mask
      {40, true, true},    // above 32: stencil off
  };
  const ZeloTextureSpec red = Picture(8, 8, kRed, kRed);
  const ZeloTextureSpec green = Picture(8, 8, kGreen, kGreen);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    GlobalSurface surface(64, 36, true);
    FakeMixes mixes({0, 0, 64, 36});
    TnBackground writer, tester;
    prepare(writer, 1);
    writer.maskCode = 1;
    prepare(tester, 7);  // stretched over the mix
    tester.maskCode = c.code;
    const auto px = render(surface, [&] {
      writer.Draw(&pass, &deck, red, false);
      tester.Draw(&pass, &deck, green, false);
    });
    EXPECT_EQ(rendertest::pixel(px, 64, 32, 18), c.inside ? kGreen : kNothing);
    EXPECT_EQ(rendertest::pixel(px, 64, 4, 4), c.outside ? kGreen : kNothing);
  }
}

TEST_F(Background, DeathToTheWhiteWithoutAFrameDrawsNothing) {
  GlobalSurface surface(32, 18);
  FakeMixes mixes({0, 0, 32, 18});
  TnBackground b;
  prepare(b, 7);
  deck.frame = false;
  const ZeloTextureSpec spec = Picture(8, 8, kRed, kRed);
  zelo::SetDeathToTheWhite(true);
  const auto none = render(surface, [&] { b.Draw(&pass, &deck, spec, false); });
  zelo::SetDeathToTheWhite(false);
  EXPECT_TRUE(Drawn(none, 32, 18).empty());
  const auto drawn = render(surface, [&] { b.Draw(&pass, &deck, spec, false); });
  EXPECT_FALSE(Drawn(drawn, 32, 18).empty());
}

}  // namespace
