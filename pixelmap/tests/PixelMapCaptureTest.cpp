// Whole runs on the headless GL device: a layer's 16-bit texture captured by
// the sampling kernel, sampled and sent, and the demo's red still through
// KiNET DMXOUT with the pixel map the program test uses.
#include "core/HostTime.h"
#include "control/DisplayObject.h"
#include "pixelmap/tests/PixmapTestKit.h"
#include "platform/gpu/Metal.h"
#include "render/gpu/RenderContext.h"
#include "render/scene/SceneOutputs.h"
#include "render/tests/RenderTestSupport.h"

namespace pmtest {
namespace {

using zelo::gpu::TexturePtr;

bool WaitIdle() {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < end) {
    if (zelo::PixelMapBusyCount() == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

// A layer texture of w x h, 16-bit RGBA, each texel from fill(x, y) in 8-bit values.
template <class F>
TexturePtr Texture16(int w, int h, F fill) {
  TexturePtr t = ZeloMetalDevice->newTexture({zelo::gpu::kPixelFormatRGBA16, w, h, zelo::gpu::kUsageShaderRead | zelo::gpu::kUsageShaderWrite});
  std::vector<uint16_t> px(size_t(w) * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const std::array<int, 3> c = fill(x, y);
      for (int i = 0; i < 3; ++i) px[(size_t(y) * w + x) * 4 + i] = uint16_t(c[size_t(i)] * 257);
      px[(size_t(y) * w + x) * 4 + 3] = 65535;
    }
  t->replaceRegion(0, 0, w, h, px.data(), size_t(w) * 8);
  return t;
}

class PixelMapCapture : public PixmapTest {
 protected:
  static void SetUpTestSuite() { ZeloInitRenderContext(); }
  void SetUp() override {
    PixmapTest::SetUp();
    ASSERT_TRUE(ZeloMetalInUse) << "no EGL device: the render context is off";
  }
  void TearDown() override {
    WaitIdle();
    ZeloSetSceneSourceHooks({});
    zelo::PM().lastRunStartNs = 0;
    PixmapTest::TearDown();
  }
  void layer(TexturePtr texture) {
    SceneSourceHooks hooks;
    hooks.layerCount = [] { return 3; };
    hooks.layerOutput = [texture](int n, TexturePtr* out, int* level) {
      if (n != 1) return false;
      *out = texture;
      *level = 255;
      return true;
    };
    ZeloSetSceneSourceHooks(hooks);
  }
  void run() {
    zelo::PM().lastRunStartNs = 0;
    zelo::RunPixelMappers(nullptr);
    ASSERT_TRUE(WaitIdle());
  }
};

TEST_F(PixelMapCapture, ALayersTextureIsSampledAndSentOncePerRun) {
  // Left half red, right half 16-bit-exact mid grey; rows alike.
  layer(Texture16(8, 4, [](int x, int) { return x < 4 ? std::array<int, 3>{255, 0, 0} : std::array<int, 3>{0, 128, 64}; }));
  Value f = Fixture(1, "0", "Art-Net", {{1, 1}, {1, 4}, {24, 7}});
  zelo::Array px = *f["pixels"].asArray();
  px[0].set("pix_x", Value(1.0)), px[0].set("pix_y", Value(2.0));
  px[1].set("pix_x", Value(6.0)), px[1].set("pix_y", Value(2.0));
  px[2].set("pix_x", Value(5.0)), px[2].set("pix_y", Value(1.0));
  f.set("pixels", Value(px));
  load(PixelMap({Context({f}, "{8, 4}", 1)}, Destinations("Art-Net", "0", "127.0.0.1")));
  zelo::GetAppMirrors().pixmapConstantUpdate.store(1);  // unchanged data goes out every run too
  for (int runs = 0; runs < 2; ++runs) {
    run();
    auto p = rx_.receive();
    ASSERT_TRUE(p) << runs;
    const std::vector<int> got(p->bytes.begin() + 18, p->bytes.begin() + 18 + 12);
    EXPECT_EQ(got, (std::vector<int>{255, 0, 0, 0, 128, 64, 0, 0, 0x80, 0x80, 0x40, 0x40})) << runs;
    EXPECT_FALSE(rx_.receive(std::chrono::milliseconds(100)));  // once per run
    const zelo::PixelMapRunTimes t = zelo::PixelMapLastRunTimes();
    EXPECT_GT(t.sampled, t.start);
    EXPECT_GE(t.transmitted, t.sampled);
    // The run on the wire is this one, with the frame it captured.
    const zelo::PixelMapRunTimes sent = zelo::PixelMapLastTransmittedRun();
    EXPECT_EQ(sent.start, t.start);
    EXPECT_EQ(sent.frame, zelo::DisplayFrameCount());
    // And the newest of the runs kept, its packets sent after its sampling.
    const std::vector<zelo::PixelMapRunTimes> kept = zelo::PixelMapTransmittedRuns();
    ASSERT_FALSE(kept.empty());
    EXPECT_EQ(kept.back().start, t.start);
    EXPECT_GE(kept.back().sending, t.sampled);
    EXPECT_LE(kept.back().sending, kept.back().transmitted);
    if (runs == 1) EXPECT_GT(kept.back().sending, kept[kept.size() - 2].transmitted) << "the runs overlap";
  }
}

TEST_F(PixelMapCapture, TheDemosRedStillReachesKinetDmxOut) {
  // The still of the demo's first scene, as its layer renders it: the
  // colour inside an 8-pixel white frame, 320 x 180.
  layer(Texture16(320, 180, [](int x, int y) {
    const bool frame = x < 8 || y < 8 || x >= 312 || y >= 172;
    return frame ? std::array<int, 3>{255, 255, 255} : std::array<int, 3>{230, 20, 20};
  }));
  Value f = Fixture(1, "1", "KiNET_DMXOUT", {{1, 1}});
  zelo::Array px = *f["pixels"].asArray();
  px[0].set("pix_x", Value(160.0)), px[0].set("pix_y", Value(90.0));
  f.set("pixels", Value(px));
  load(PixelMap({Context({f}, "{320, 180}", 1)}, Destinations("KiNET_DMXOUT", "1", "127.0.0.1")));
  run();
  auto p = rx_.receive();
  ASSERT_TRUE(p);
  ASSERT_EQ(p->bytes.size(), 533u);
  EXPECT_NEAR(p->bytes[21], 230, 2);
  EXPECT_NEAR(p->bytes[22], 20, 2);
  EXPECT_NEAR(p->bytes[23], 20, 2);
}

// The visualisation on the headless device: a layer of 4 x 2 cells of 9 x 9
// pixels, each its own colour, captured into a 4 x 2 context (one sample a
// cell). Drawn back into an mgl context of the layer's size, the captured
// image covers the layer's region cell for cell; the grey mask uploaded for
// the preview reads back with the ghost level and the white shapes of its
// rectangle and ellipse pixels.
TEST_F(PixelMapCapture, TheVisualisationDrawsTheCaptureBackAndUploadsTheMask) {
  constexpr int kCell = 9, kW = 4 * kCell, kH = 2 * kCell;
  auto colour = [](int cx, int cy) { return std::array<int, 3>{40 + 50 * cx, 30 + 150 * cy, 200 - 40 * cx}; };
  layer(Texture16(kW, kH, [&](int x, int y) { return colour(x / kCell, y / kCell); }));
  Value f = Fixture(1, "0", "Art-Net", {{1, 1}, {1, 4}});
  zelo::Array px = *f["pixels"].asArray();
  px[0].set("pix_shape", Value(0));  // rectangle at (0, 0)
  px[1].set("pix_shape", Value(1));  // ellipse at (1, 0)
  f.set("pixels", Value(px));
  f.set("fix_pixfill", Value(1.0));
  Value ctx = Context({f}, "{4, 2}", 1);
  Value c = ctx["context"];
  c.set("dmx_ghost", Value(0.25));
  ctx.set("context", c);
  load(PixelMap({ctx}, Destinations("Art-Net", "0", "127.0.0.1")));
  run();
  // The capture is flipped: context row 0 is the layer's last row of cells.
  auto p = rx_.receive();
  ASSERT_TRUE(p);
  const std::vector<int> sampled(p->bytes.begin() + 18, p->bytes.begin() + 24);
  std::vector<int> expected;
  for (int cx : {0, 1})
    for (int v : colour(cx, 1)) expected.push_back(v);
  EXPECT_EQ(sampled, expected);

  const std::shared_ptr<zelo::ZeloPixelMapper> m = mapper();
  ASSERT_TRUE(m);
  ASSERT_TRUE(m->captured);
  EXPECT_EQ(m->right - m->left, kW);
  EXPECT_EQ(m->top - m->bot, kH);
  rendertest::TestImage target(kW, kH);
  rendertest::drawInto(target.image, [&](mglContext* cx) { m->drawVisualisation(m->source(), 0, cx); });
  const std::vector<uint8_t> drawn = rendertest::readBack(target.image.texture);
  // Each cell's centre takes its texel alone.
  auto expectCell = [&](int x, int y, int cx, int cy) {
    const std::array<int, 3> want = colour(cx, cy);
    const rendertest::Bgra got = rendertest::pixel(drawn, kW, x, y);
    SCOPED_TRACE(testing::Message() << "cell " << cx << ", " << cy << " at " << x << ", " << y);
    EXPECT_NEAR(got[2], want[0], 1);
    EXPECT_NEAR(got[1], want[1], 1);
    EXPECT_NEAR(got[0], want[2], 1);
    EXPECT_EQ(got[3], 255);
  };
  for (int cy = 0; cy < 2; ++cy)
    for (int cx = 0; cx < 4; ++cx) expectCell(cx * kCell + kCell / 2, cy * kCell + kCell / 2, cx, cy);

  // The mask of the mapper's own source, as the preview's texture holds it.
  const zelo::PrevisMask& mask = m->previsMask[0];
  ASSERT_TRUE(mask.valid);
  ASSERT_TRUE(mask.image && mask.image->texture);
  ASSERT_EQ(mask.image->texture->width(), kW);
  ASSERT_EQ(mask.image->texture->height(), kH);
  std::vector<uint8_t> grey(size_t(kW) * kH);
  ASSERT_TRUE(mask.image->texture->getBytes(grey.data(), kW, 0, 0, kW, kH));
  EXPECT_EQ(grey, m->maskPixels(0));
  auto at = [&](int x, int y) { return int(grey[size_t(y) * kW + x]); };
  EXPECT_EQ(at(4, 4), 255);   // inside the rectangle
  EXPECT_EQ(at(0, 0), 255);   // its corner
  EXPECT_EQ(at(8, 8), 255);   // its far corner
  EXPECT_EQ(at(13, 4), 255);  // the ellipse's centre
  EXPECT_EQ(at(9, 0), 63);    // its cell's corner shows the ghost
  EXPECT_EQ(at(22, 4), 63);   // no pixel in the third cell
  EXPECT_EQ(at(4, 13), 63);   // nor on the second row
}

}  // namespace
}  // namespace pmtest
