// A layer's picture drawn into the default mixes of the Player: the real
// mixes model under the render core's background and model drawing, read
// back from the global surface and from the show output's screen.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "control/DisplayObject.h"
#include "outputs/tests/MixTestSupport.h"
#include "render/objects/TnBackground.h"
#include "render/objects/TnModel.h"
#include "render/scene/MixOutput.h"
#include "render/scene/OutputScreen.h"
#include "render/scene/TnScene.h"
#include "render/tests/ObjectTestSupport.h"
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

// ---- The show output wherever its mix sits on the global surface ----

// An output screen drawing into an image of its own.
class ImageScreen : public ZeloOutputScreen {
 public:
  ImageScreen(uint32_t w, uint32_t h) : target(w, h) {}
  bool isUpdating() override { return true; }
  void beginOutput(ZeloRenderingPass*) override { cx = mglSetImageContext(&target.image); }
  void endOutput(mglContextProgress*) override {}
  mglContext* mgl_context() override { return cx; }
  std::shared_ptr<zelo::RenderMix> mixRect() override { return zelo::RenderMixAtIndex(2); }
  bool screenIsTearingDown() override { return false; }
  rendertest::TestImage target;
  mglContext* cx = nullptr;
};

// Where the show output (mix 002), the mix the layer draws into and the
// divider of the preview strip (mix 042, when there is one) lie.
struct Placement {
  const char* name;
  const char* world;   // mix 000
  const char* output;  // mix 002 and the layer's mix
  int layerMix;
  const char* divider = nullptr;
};

// The layer's picture: a still (its upper half red, its lower half blue)
// drawn flat, or on a flat model seen through the default camera; both
// camera-centred, off the mix's centre and at half size; or no layer.
enum class Scene { kStill, kModel, kNothing };

class ShowOutputPlacement : public MixDrawing {
 protected:
  static constexpr int kOutputW = 1920, kOutputH = 1080;

  void SetUp() override {
    MixDrawing::SetUp();
    ZeloGlobalMasterLevel = 1.0f;
    SetIntPref("layercount", 3);
    rect = objecttest::LoadTopo(dir, "screen.topo", Value::dictionary({{"type", "rect"}}));
    ASSERT_TRUE(rect && rect->initDone());
    std::vector<uint8_t> texels(320 * 180 * 4);
    for (int y = 0; y < 180; ++y)
      for (int x = 0; x < 320; ++x) {
        // Rows from the picture's bottom: blue, then red (BGRA).
        const uint8_t bgra[2][4] = {{255, 0, 0, 255}, {0, 0, 255, 255}};
        std::copy_n(bgra[y < 90 ? 0 : 1], 4, &texels[(y * 320 + x) * 4]);
      }
    picture.width = 320;
    picture.height = 180;
    picture.texture =
        ZeloMetalDevice->newTexture({zelo::gpu::kPixelFormatBGRA8, 320, 180, zelo::gpu::kUsageShaderRead});
    ASSERT_TRUE(picture.texture->replaceRegion(0, 0, 320, 180, texels.data(), 320 * 4));
  }

  // The show output's screen after one frame of the scene in that placement,
  // the divider's outline drawn over the layers as every frame does; the
  // global surface too when asked.
  std::vector<uint8_t> showOutput(const Placement& p, Scene scene,
                                  std::vector<uint8_t>* surfacePixels = nullptr) {
    {
      logtest::CaptureStdout out;
      Value mixes = Value::dictionary({
          {"000", Value::dictionary({{"rect", p.world}})},
          {"002", Value::dictionary({{"rect", p.output}, {"is_output", "1"}})},
      });
      char key[8];
      std::snprintf(key, sizeof key, "%03d", p.layerMix);
      mixes.set(key, Value::dictionary({{"rect", p.output}}));
      if (p.divider) mixes.set("042", Value::dictionary({{"rect", p.divider}}));
      model.configureWithDictionary(mixes);
      out.take();
    }
    model.registerWithRenderer();
    ZeloForgetMixOutputState();
    const zelo::MixRect world = zelo::RenderWorldRect();
    const int w = static_cast<int>(world.width), h = static_cast<int>(world.height);
    EXPECT_EQ(zelo::RectText(world), zelo::RectText(zelo::MixRect{0, 0, double(w), double(h)})) << p.name;
    scenetest::GlobalSurface surface(w, h, true);
    mglContext* cx = surface.open(&pass);
    EXPECT_NE(cx, nullptr);
    if (!cx) return {};
    pass.ownProgress.context = cx;
    pass.ownProgress.pass = &pass;
    const std::shared_ptr<zelo::RenderMix> mix = zelo::RenderMixAtIndex(p.layerMix);
    EXPECT_TRUE(mix) << p.name;
    const uint16_t right = 32767 + 6000, up = 32767 - 5000, half = 32767 - 3300;
    if (scene == Scene::kStill) {
      TnBackground b;
      b.SetLevel(255);
      b.SetType(10);  // camera-centred, fit inside, clipped to its mix
      b.SetPosition(right, up, 32767);
      b.SetOverallScale(half);
      b.currentMix = mix;
      ZeloTextureSpec spec = picture;
      spec.target = kTextureRectangleTarget;
      b.Draw(&pass, &deck, spec, false);
    } else if (scene == Scene::kModel) {
      TnModel m;
      m.SetLevel(255);
      m.SetType(10);
      m.SetPosition(right, up, 32767);
      m.SetOverallScale(half);
      m.object3D = rect;
      m.loaded = true;
      m.currentMix = mix;
      m.Draw(&pass, &deck, picture, false);
    }
    TnScene::DrawMixOutline(cx, world);
    zelo::gpu::CommandBufferPtr cb = cx->commandBuffer;
    mglEndContext(cx);
    cb->waitUntilCompleted();
    if (surfacePixels) *surfacePixels = surface.pixels();

    ImageScreen screen(kOutputW, kOutputH);
    screen.beginOutput(&pass);
    mglContextProgress* progress =
        RenderMixOnScreen(zelo::RenderMixAtIndex(2), false, nullptr, &screen, &pass);
    EXPECT_NE(progress, nullptr);
    if (!progress || !screen.cx) return {};
    cb = screen.cx->commandBuffer;
    mglEndContext(screen.cx);
    cb->waitUntilCompleted();
    ZeloRenderingPass::Release(&pass, progress, false);
    std::vector<uint8_t> px = rendertest::readBack(screen.target.image.texture);
    mglDeleteContext(&screen.target.image);
    return px;
  }

  testkit::TempDir dir;
  std::shared_ptr<zelo::Zelo3DObject> rect;
  ZeloTextureSpec picture;
};

// How many pixels differ by more than a little in some channel.
int DifferingPixels(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  int n = 0;
  for (size_t i = 0; i + 3 < a.size() && i + 3 < b.size(); i += 4)
    for (size_t k = 0; k < 4; ++k)
      if (std::abs(a[i + k] - b[i + k]) > 48) {
        ++n;
        break;
      }
  return n;
}

std::string Where(const std::vector<uint8_t>& px, int w, int h) {
  const Box b = Drawn(px, w, h);
  char text[96];
  std::snprintf(text, sizeof text, "drawn %d x %d about (%.1f, %.1f)", b.width(), b.height(), b.cx(), b.cy());
  return text;
}

// The show output shows the same picture whether its mix is the whole
// global surface, lies below the player's preview strip (where the default
// layout puts it), at the top of a taller surface, or right of the preview
// mix (the seeded mixes): the layers and the models' camera are composed in
// the mix's own rectangle, wherever it sits and however large the surface,
// and the divider's outline stays out of it.
TEST_F(ShowOutputPlacement, TheShowOutputShowsTheSamePictureWhereverItsMixSits) {
  const Placement reference{"the whole surface", "0,0,1920,1080", "0,0,1920,1080", 31};
  const Placement others[] = {
      {"below the preview strip", "0,0,1920,1350", "0,270,1920,1080", 32, "480,0,10,270"},
      {"at the top of a taller surface", "0,0,1920,1350", "0,0,1920,1080", 32},
      {"right of the preview mix", "0,0,3860,1080", "1940,0,1920,1080", 31, "1920,0,20,1080"},
  };
  for (Scene scene : {Scene::kStill, Scene::kModel}) {
    const char* what = scene == Scene::kStill ? "still" : "model";
    const std::vector<uint8_t> expected = showOutput(reference, scene);
    ASSERT_EQ(expected.size(), size_t{kOutputW} * kOutputH * 4) << what;
    // The picture is there, away from the centre and smaller than the output,
    // with its red half above its blue half.
    const Box box = Drawn(expected, kOutputW, kOutputH);
    ASSERT_FALSE(box.empty()) << what;
    EXPECT_GT(box.width(), 100) << what << ": " << Where(expected, kOutputW, kOutputH);
    EXPECT_LT(box.height(), kOutputH - 100) << what << ": " << Where(expected, kOutputW, kOutputH);
    EXPECT_GT(box.cx(), kOutputW / 2 + 20) << what << ": " << Where(expected, kOutputW, kOutputH);
    const rendertest::Bgra top = rendertest::pixel(expected, kOutputW, int(box.cx()), box.y0 + 4);
    const rendertest::Bgra bottom = rendertest::pixel(expected, kOutputW, int(box.cx()), box.y1 - 4);
    EXPECT_GT(top[2], 200) << what << ": red above";
    EXPECT_GT(bottom[0], 200) << what << ": blue below";
    for (const Placement& p : others) {
      const std::vector<uint8_t> shown = showOutput(p, scene);
      ASSERT_EQ(shown.size(), expected.size()) << what << " " << p.name;
      // The same pixels, but for the odd pixel of an edge.
      EXPECT_LT(DifferingPixels(expected, shown), box.width() + box.height())
          << what << " " << p.name << ": " << Where(shown, kOutputW, kOutputH) << ", expected "
          << Where(expected, kOutputW, kOutputH);
    }
  }
}

// The divider's outline (grey, 10 pixels wide) lies on mix 042 wherever the
// layout puts it: between the preview mixes at the top of the surface, or
// between the preview mix and the show output of the seeded mixes.
TEST_F(ShowOutputPlacement, TheDividersOutlineLiesOnItsMix) {
  const Placement placements[] = {
      {"the default layout", "0,0,1920,1350", "0,270,1920,1080", 32, "480,0,10,270"},
      {"the seeded mixes", "0,0,3860,1080", "1940,0,1920,1080", 31, "1920,0,20,1080"},
  };
  for (const Placement& p : placements) {
    SCOPED_TRACE(p.name);
    std::vector<uint8_t> surface;
    const std::vector<uint8_t> shown = showOutput(p, Scene::kNothing, &surface);
    EXPECT_TRUE(Drawn(shown, kOutputW, kOutputH).empty()) << Where(shown, kOutputW, kOutputH);
    const zelo::MixRect world = zelo::RenderWorldRect();
    const int w = static_cast<int>(world.width), h = static_cast<int>(world.height);
    ASSERT_EQ(surface.size(), size_t(w) * h * 4);
    const zelo::MixRect divider = zelo::RenderMixAtIndex(42)->worldrect();
    const Box box = Drawn(surface, w, h);
    EXPECT_EQ(box.x0, int(divider.x));
    EXPECT_EQ(box.y0, int(divider.y));
    EXPECT_EQ(box.width(), int(divider.width));
    EXPECT_EQ(box.height(), int(divider.height));
    // Its left edge, down its middle: the outline's grey.
    const rendertest::Bgra grey =
        rendertest::pixel(surface, w, int(divider.x) + 2, int(divider.y + divider.height / 2));
    EXPECT_NEAR(grey[2], 76, 3);
    EXPECT_NEAR(grey[1], 76, 3);
  }
}

}  // namespace
