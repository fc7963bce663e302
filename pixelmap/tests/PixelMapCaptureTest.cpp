// Whole runs on the headless GL device: a layer's 16-bit texture captured by
// the sampling kernel, sampled and sent, and the demo's red still through
// KiNET DMXOUT with the pixel map the program test uses.
#include "core/HostTime.h"
#include "pixelmap/tests/PixmapTestKit.h"
#include "platform/gpu/Metal.h"
#include "render/gpu/RenderContext.h"
#include "render/scene/SceneOutputs.h"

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

}  // namespace
}  // namespace pmtest
