// The output half of a frame at 1920 x 1080 on the headless device: a
// video texture's read-back into a '2vuy' shared surface against a plain read
// of the same BGRA texture into a pixel-pack buffer, and a mix drawn onto a
// screen without a model against one plain mgl quad of that size.
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <mutex>
#include <vector>

#include "app/PrefStore.h"
#include "control/DmxProfiles.h"
#include "core/Prefs.h"
#include "platform/gpu/GLHeaders.h"
#include "render/gpu/MTLImage.h"
#include "render/gpu/RenderContext.h"
#include "render/gpu/VideoTexture.h"
#include "render/mgl/MglContext.h"
#include "render/objects/RenderMixes.h"
#include "render/scene/MasterControl.h"
#include "render/scene/MixOutput.h"
#include "render/scene/OutputScreen.h"
#include "render/scene/RenderingPass.h"
#include "render/tests/TestMixes.h"

namespace {

// Times two output steps, each beside a plain GPU operation of the same size. The four benchmarks
// start from a 1920 x 1080 image whose bytes are all 0x80, and each iteration lasts until its
// result is ready: the video texture signals through a callback, the plain read maps its buffer,
// and the drawing loops wait on their command buffer. The mix needs more around it: preferences,
// DMX records and a master control are set up before its loop.
constexpr uint32_t kW = 1920, kH = 1080;

// Owns the image for its scope. The context is deleted before the image it draws into is released.
struct Image {
  ZeloMTLImage image;
  explicit Image(int kind = 1) {
    image.kind = kind;
    ZeloMTLImage::setupWithSize(&image, kW, kH, 0);
    std::vector<uint8_t> px(static_cast<size_t>(kW) * kH * 4, 0x80);
    ZeloMTLImage::uploadRegion(&image, 0, 0, kW, kH, px.data());
  }
  ~Image() {
    mglDeleteContext(&image);
    ReleaseZeloMTLImage(&image);
  }
};

// On false the run is already marked as skipped, so the caller only has to return.
bool deviceReady(benchmark::State& state) {
  ZeloInitRenderContext();
  if (!ZeloMetalInUse) state.SkipWithError("no GPU device");
  return ZeloMetalInUse;
}

// Counts finished read-backs. The count is never reset, so a signal that comes before the wait is
// not lost: wait(3) returns at once when count is already 3.
struct Signal {
  std::mutex m;
  std::condition_variable cv;
  int count = 0;
  void wait(int n) {
    std::unique_lock l(m);
    cv.wait(l, [&] { return count >= n; });
  }
};

void BM_VideoTextureTo2vuy(benchmark::State& state) {
  if (!deviceReady(state)) return;
  Image src;
  video_texture vt;
  video_texture::setupTexture(&vt, kW, kH, ZeloFourCC("2vuy"), 2);
  Signal done;
  vt.refcon = &done;
  // Captures nothing and finds the counter through refcon. The lock pairs with the one in wait,
  // which reads the same count.
  vt.onReadback = [](video_texture*, void* r) {
    auto* s = static_cast<Signal*>(r);
    std::lock_guard l(s->m);
    ++s->count;
    s->cv.notify_all();
  };
  int n = 0;
  for (auto _ : state) {
    video_texture::processToIOSurface(&vt, &src.image);
    done.wait(++n);
  }
  // Counts the four-byte source pixels, not the two-byte '2vuy' ones, so the rate compares
  // directly with the plain read.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kW * kH * 4);
}
// Wall time, because work done on other threads is missing from this thread's CPU time.
BENCHMARK(BM_VideoTextureTo2vuy)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PlainReadIntoPackBuffer(benchmark::State& state) {
  if (!deviceReady(state)) return;
  Image src;
  const unsigned name = src.image.texture->name();
  const size_t bytes = static_cast<size_t>(kW) * kH * 4;
  GLuint pbo = 0;
  ZeloMetalDevice->runOnGPUThread([&] {
    glCreateBuffers(1, &pbo);
    glNamedBufferStorage(pbo, static_cast<GLsizeiptr>(bytes), nullptr, GL_MAP_READ_BIT);
  });
  for (auto _ : state) {
    ZeloMetalDevice->runOnGPUThread([&] {
      // With a pack buffer bound, the last argument of glGetTextureImage is an offset into it, so
      // null means its start.
      glBindBuffer(GL_PIXEL_PACK_BUFFER, pbo);
      glGetTextureImage(name, 0, GL_BGRA, GL_UNSIGNED_BYTE, static_cast<GLsizei>(bytes), nullptr);
      glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
      // Mapping for reading makes GL finish the transfer first, so that wait is part of the
      // measured time.
      const void* p = glMapNamedBufferRange(pbo, 0, static_cast<GLsizeiptr>(bytes), GL_MAP_READ_BIT);
      benchmark::DoNotOptimize(p);
      glUnmapNamedBuffer(pbo);
    });
  }
  ZeloMetalDevice->runOnGPUThread([&] { glDeleteBuffers(1, &pbo); });
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
}
BENCHMARK(BM_PlainReadIntoPackBuffer)->Unit(benchmark::kMillisecond)->UseRealTime();

// The output screen of the mix benchmark: an image of the mix's size.
class BenchScreen : public ZeloOutputScreen {
 public:
  explicit BenchScreen(std::shared_ptr<zelo::RenderMix> mix) : mix_(std::move(mix)) {}
  bool isUpdating() override { return true; }
  // Must run before mgl_context is used, since cx is null until then and is set anew for each
  // frame.
  void beginOutput(ZeloRenderingPass*) override { cx = mglSetImageContext(&target.image); }
  void endOutput(mglContextProgress*) override {}
  mglContext* mgl_context() override { return cx; }
  std::shared_ptr<zelo::RenderMix> mixRect() override { return mix_; }
  bool screenIsTearingDown() override { return false; }
  std::shared_ptr<zelo::RenderMix> mix_;
  Image target;
  mglContext* cx = nullptr;
};

void BM_RenderMixOnScreen(benchmark::State& state) {
  if (!deviceReady(state)) return;
  // Registered by address, so it has to stay alive until the provider is set back to null at the
  // end.
  zelo::PrefStore prefs;
  SetPrefsProvider(&prefs);
  SetIntPref("DMX_MasterCount", 1);
  zelo::AllocateDmxControlRecords();
  ZeloMasterControl::removeAllMasterControls();
  ZeloMasterControl* master = ZeloMasterControl::ZeloAddMasterControl("1");
  {
    // The inner block closes first, so the screen, the pass and the images are gone before the
    // masters are removed.
    Image world;
    // Mix 001 over the whole surface, an output on master 1.
    auto mix = rendertest::TestMix::make(1, 0, 0, kW, kH, kH);
    mix->master = 1;
    mix->output = true;
    BenchScreen screen(mix);
    ZeloRenderingPass pass;
    pass.globalTexture = world.image.texture;
    for (auto _ : state) {
      screen.beginOutput(&pass);
      mglContextProgress* p = RenderMixOnScreen(mix, false, master, &screen, &pass);
      auto cb = screen.cx->commandBuffer;
      mglEndContext(screen.cx);
      cb->waitUntilCompleted();
      // Comes after the wait, when the GPU has finished the frame this progress belongs to.
      ZeloRenderingPass::Release(&pass, p, false);
    }
  }
  ZeloMasterControl::removeAllMasterControls();
  SetPrefsProvider(nullptr);
}
BENCHMARK(BM_RenderMixOnScreen)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PlainMglQuad(benchmark::State& state) {
  if (!deviceReady(state)) return;
  Image world, target;
  for (auto _ : state) {
    mglContext* cx = mglSetImageContext(&target.image);
    mglSetTexture(world.image.texture, 0, cx);
    mglBegin(kMglQuads, cx);
    // Texel coordinates, then the position. Row 0 goes to y = 1 and row 1080 to y = -1, which puts
    // the picture's first row at the top.
    const float corners[4][4] = {{0, 0, -1, 1}, {0, kH, -1, -1}, {kW, kH, 1, -1}, {kW, 0, 1, 1}};
    for (const auto& c : corners) {
      mglTexCoord2f(cx, c[0], c[1]);
      mglVertex2f(cx, c[2], c[3]);
    }
    mglEnd(cx);
    auto cb = cx->commandBuffer;
    mglEndContext(cx);
    cb->waitUntilCompleted();
  }
}
BENCHMARK(BM_PlainMglQuad)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
