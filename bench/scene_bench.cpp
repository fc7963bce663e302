// One whole frame of the scene (control update and render) with three layers
// of 1920 x 1080 stills on a 1920 x 1080 global surface, against the same
// three textures drawn as plain mgl quads on that surface.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/PrefStore.h"
#include "bench/BenchPrefs.h"
#include "core/Prefs.h"
#include "media/TnMediaItem.h"
#include "render/gpu/MTLImage.h"
#include "render/gpu/RenderContext.h"
#include "render/mgl/MglContext.h"
#include "render/objects/Maths.h"
#include "render/objects/RenderMixes.h"
#include "render/scene/RenderingPass.h"
#include "render/scene/SceneFrameHooks.h"
#include "render/scene/TnLayer.h"
#include "render/scene/TnScene.h"

using namespace zelo::gpu;

namespace {

constexpr int kWidth = 1920, kHeight = 1080, kLayers = 3;

// A deck showing one still.
class StillDeck : public zelo::TnMediaItem {
 public:
  explicit StillDeck(TexturePtr t) : texture_(std::move(t)) {}
  // The selection is ignored: the picture was fixed when the deck was constructed, and opening
  // only marks it as having a frame.
  bool OpenMedia(const zelo::MediaSelection&, const std::array<uint8_t, 4>&, uint64_t) override {
    open_ = true;
    return true;
  }
  zelo::ifx::Image GetOutputImage(bool, bool) override {
    return zelo::ifx::Image::fromTexture(texture_->name(), texture_->width(), texture_->height(), texture_);
  }
  bool HasFrame() const override { return open_; }

 private:
  TexturePtr texture_;
};

// Mix 000 only: the whole surface.
class SurfaceMix : public zelo::RenderMix {
 public:
  int32_t mixIndex() const override { return 0; }
  zelo::MixRect rect() const override { return {0, 0, kWidth, kHeight}; }
  zelo::MixRect worldrect() override { return rect(); }
  zelo::MixRect camerarect() override { return rect(); }
  std::array<zelo::MixPoint, 4> texVerts() override { return {}; }
  std::array<zelo::MixPoint, 4> worldVerts() override { return {}; }
  zelo::MixRect mixCamBounds() override { return rect(); }
  zelo::MixRect mixWorldBounds() override { return rect(); }
  zelo::MixPoint camCentre() override { return {kWidth / 2.0, kHeight / 2.0}; }
  float mixRotation() const override { return 0; }
  uint32_t parent() const override { return 0; }
  uint32_t masterNum() const override { return 0; }
  std::vector<std::shared_ptr<zelo::RenderMix>> multiMixes() const override { return {}; }
  zelo::Value matrixControls() const override { return {}; }
  // Both matrices report invalid and the setters below discard what they are given, so this stays
  // so however many frames are drawn.
  bool projectionMatrixValid() override { return false; }
  bool viewMatrixValid() override { return false; }
  void setProjectionMatrixValid(bool) override {}
  void setViewMatrixValid(bool) override {}
  zelo::MixMatrixValues matrixProjection() const override { return {}; }
  zelo::MixMatrixValues matrixView() const override { return {}; }
  void setMatrixProjection(const float*, bool) override {}
  void setMatrixView(const float*, bool) override {}
};

// Makes one flat texture per layer. The fill byte is 60, 120, then 180, and memset writes it to
// the alpha channel too, so the stills are translucent as well as grey.
std::vector<TexturePtr> Stills() {
  std::vector<TexturePtr> out;
  std::vector<uint8_t> px(static_cast<size_t>(kWidth) * kHeight * 4);
  for (int i = 0; i < kLayers; ++i) {
    std::memset(px.data(), 60 + 60 * i, px.size());
    TexturePtr t = ZeloMetalDevice->newTexture({kPixelFormatBGRA8, kWidth, kHeight, kUsageShaderRead});
    t->replaceRegion(0, 0, kWidth, kHeight, px.data(), kWidth * 4);
    out.push_back(t);
  }
  return out;
}

// Preferences of a throw-away home.
std::unique_ptr<zelo::PrefStore> BenchPrefs() {
  return ThrowAwayBenchPrefs("/tmp/scene_bench_XXXXXX", kLayers);
}

void BM_SceneFrameThreeStills(benchmark::State& state) {
  ZeloInitRenderContext();
  // Checked only after the context is initialised. Leaving here is clean-up free, because no hook
  // or factory has been installed yet.
  if (!ZeloMetalInUse) {
    state.SkipWithError("no GPU device");
    return;
  }
  auto prefs = BenchPrefs();
  const std::vector<TexturePtr> stills = Stills();
  auto mix = std::make_shared<SurfaceMix>();
  zelo::RenderMixHooks mixHooks;
  // The mix is captured by value, so the hook shares ownership of it; an index other than 0 gets
  // null.
  mixHooks.mixAtIndex = [mix](int32_t i) -> std::shared_ptr<zelo::RenderMix> {
    return i == 0 ? mix : nullptr;
  };
  mixHooks.worldRect = [] { return zelo::MixRect{0, 0, kWidth, kHeight}; };
  mixHooks.worldAspect = [] { return double(kWidth) / kHeight; };
  // A constant generation tells the scene that the global surface is the same one from frame to
  // frame.
  mixHooks.globalSurfaceGeneration = [] { return uint64_t{1}; };
  zelo::SetRenderMixHooks(mixHooks);
  int made = 0;
  // Two consecutive decks share a still: calls 0 and 1 get still 0, calls 2 and 3 still 1, calls 4
  // and 5 still 2, and call 6 starts again at 0. The lambda refers to locals, so the factory has
  // to be removed before this function returns.
  SetMediaItemFactory([&] { return std::make_unique<StillDeck>(stills[(made++ / 2) % kLayers]); });

  ZeloMTLImage surface;
  surface.kind = 1;
  ZeloMTLImage::setupWithSize(&surface, kWidth, kHeight, 0);
  // One tick's control data, zeroed and then filled with a record per layer, kLayerRecordBytes
  // apart. Bytes not set below stay 0.
  uint8_t block[kPlayTickBytes] = {};
  for (int l = 0; l < kLayers; ++l) {
    uint8_t* r = block + l * kLayerRecordBytes;
    r[0] = 255;
    // Writes the byte pairs 1-2, 3-4, up to 9-10; the next line does the same for the ten pairs
    // from 27-28 to 45-46. Read high byte first, 0x7F 0xFF is 32767, the middle of the 16-bit
    // range.
    for (int at = 1; at <= 9; at += 2) r[at] = 0x7F, r[at + 1] = 0xFF;
    for (int at : {27, 29, 31, 33, 35, 37, 39, 41, 43, 45}) r[at] = 0x7F, r[at + 1] = 0xFF;
    r[47] = r[48] = r[49] = 127;
    r[11] = 1;
    // Gives the layers different selections, 1, 2 and 3.
    r[12] = static_cast<uint8_t>(l + 1);
    r[51] = 1;
  }
  SceneFrameHooks hooks;
  // Hands out the same block at every tick, so the control values do not change between frames.
  // block is held by reference and must outlive the hook.
  hooks.playTick = [&block](uint64_t, uint8_t* out, int* size) {
    std::memcpy(out, block, sizeof block);
    *size = kPlayTickBytes;
  };
  hooks.beginOutput = [&surface](ZeloRenderingPass* pass) {
    pass->globalContext = mglSetImageContext(&surface);
    pass->globalTexture = surface.texture;
    // Puts the origin at the centre of the surface: x runs from -960 to 960 and y from 540 to
    // -540. The 16 floats are then copied over the global projection matrix.
    const ZeloMat4 p = MatrixOrtho(-kWidth / 2.0f, kWidth / 2.0f, kHeight / 2.0f, -kHeight / 2.0f, -1, 1);
    std::copy(p.m, p.m + 16, ZeloGlobalProjectionMatrix());
  };
  SetSceneFrameHooks(hooks);

  TnScene scene;
  scene.Start();
  // Three untimed frames keep first-use work, such as making the decks, out of the measurement.
  for (int warm = 0; warm < 3; ++warm) {
    scene.UpdateControls(true);
    scene.Render(0);
  }
  for (auto _ : state) {
    scene.UpdateControls(true);
    scene.Render(0);
  }
  // The last pass must be over before the teardown: the hooks and the factory refer to locals of
  // this function, and the surface it draws on is deleted below.
  scene.WaitForPreviousPass();
  SetSceneFrameHooks({});
  SetMediaItemFactory({});
  zelo::SetRenderMixHooks({});
  mglDeleteContext(&surface);
  // Unhooked here while prefs is still alive; the store itself goes when the function returns.
  SetPrefsProvider(nullptr);
}
BENCHMARK(BM_SceneFrameThreeStills)->Unit(benchmark::kMillisecond)->UseRealTime();

// The lower bound for the scene's frame: the same stills and surface size, with no layers,
// controls or mixes in between.
void BM_PlainQuadsThreeStills(benchmark::State& state) {
  ZeloInitRenderContext();
  if (!ZeloMetalInUse) {
    state.SkipWithError("no GPU device");
    return;
  }
  const std::vector<TexturePtr> stills = Stills();
  ZeloMTLImage surface;
  surface.kind = 1;
  ZeloMTLImage::setupWithSize(&surface, kWidth, kHeight, 0);
  for (auto _ : state) {
    // Fetched anew for each frame, because mglEndContext closes the previous frame's context at
    // the end of the loop body.
    mglContext* cx = mglSetImageContext(&surface);
    mglMatrixMode(kMglProjection, cx);
    mglPixelMatrix(kWidth, -kHeight, cx);
    for (const TexturePtr& t : stills) {
      mglSetTexture(t, 0, cx);
      mglColor4f(cx, 1, 1, 1, 1);
      mglBegin(7, cx);
      // Texture coordinates and vertices are both given in pixels, with equal values at each
      // corner, so a still maps one to one onto the surface.
      mglTexCoord2f(cx, 0, 0);
      mglVertex2f(cx, 0, 0);
      mglTexCoord2f(cx, kWidth, 0);
      mglVertex2f(cx, kWidth, 0);
      mglTexCoord2f(cx, kWidth, kHeight);
      mglVertex2f(cx, kWidth, kHeight);
      mglTexCoord2f(cx, 0, kHeight);
      mglVertex2f(cx, 0, kHeight);
      mglEnd(cx);
    }
    // Taken before the context is ended, while cx can still be read; the local reference then
    // keeps the buffer for the wait.
    CommandBufferPtr cb = cx->commandBuffer;
    mglEndContext(cx);
    // Waiting inside the loop makes the time cover the drawing itself, not just the recording of
    // its commands, and lets no frames queue up.
    cb->waitUntilCompleted();
  }
  mglDeleteContext(&surface);
}
BENCHMARK(BM_PlainQuadsThreeStills)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
