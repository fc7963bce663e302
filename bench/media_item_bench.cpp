// One media update of a deck: UpdateFrameImages plus GetOutputImage of a new
// 1920 x 1080 BGRA frame (no effects, no blend), against a memcpy of the
// frame's 8,294,400 bytes. The deck wraps the frame without copying it, so
// the update should cost a small fraction of the copy.
//
// Wrapping and drawing: the same update, then the deck's image drawn on the
// GPU into a 1920 x 1080 target, waited for. A planar 'v0a8' frame (its
// planes on a shared surface, written by the decoder before each frame)
// against a BGRA frame (goal: within 1.5x), and a 'b64a' frame against an
// 'l64r' frame (goal: within 1.1x). Their CPU time is the whole process's
// (the GPU thread and the software rasteriser's threads draw the frame).
#include <benchmark/benchmark.h>

#include <cstring>
#include <mutex>
#include <vector>

#include "bench/InstructionCount.h"
#include "media/MediaRec.h"
#include "media/MediaServices.h"
#include "media/MediaStore.h"
#include "media/Player.h"
#include "media/PlayerEngine.h"
#include "media/TnMediaItem.h"
#include "render/RenderMediaServices.h"
#include "render/gpu/MTLImage.h"
#include "render/gpu/RenderContext.h"

namespace {

using namespace zelo;
using namespace zelo::media;

constexpr uint32_t kWidth = 1920, kHeight = 1080;
constexpr size_t kFrameBytes = size_t(kWidth) * kHeight * 4;
constexpr int kBuffers = 4;

struct Deck {
  TnMediaItem deck;
  qt_player* p = nullptr;
  std::vector<PixelBufferRef> buffers;
  explicit Deck(PixelFormat format = PixelFormat::BGRA32, bool surfaceBacked = false) {
    ClearMediaMap();
    EnsureScanList();
    ResetScanCount();
    MediaRec* r = AllocScanRec();
    r->number = 0x0101;
    r->type = kTypeMovie;
    r->fullPath = "/bench.mov";
    CountScanRec();
    IndexMediaRec(r);
    deck.RegisterHandle();
    p = MakePlayerRecord(deck.handle(), 64, 64);
    MediaSelection sel;
    sel.fileNumber = 0x0101;
    deck.OpenMedia(sel, {}, 0);
    PlayerHandle* h = deck.handle();
    h->open.store(1);
    h->frameState.store(2);
    h->frameWidth.store(kWidth);
    h->frameHeight.store(kHeight);
    p->state.store(kStatePlaying);
    p->timing.frameCount = 1;
    p->timing.framePeriod = 40'000'000;
    p->timing.stopped.store(1);
    for (int i = 0; i < kBuffers; ++i)
      buffers.push_back(PixelBuffer::create(format, kWidth, kHeight, {surfaceBacked}));
  }
  ~Deck() {
    ClearMediaMap();
    ResetScanCount();
  }
  // A new frame 0 in place of the last one. The decoder has just written
  // it: a write lock moves a surface's seed, so its textures take it anew.
  void newFrame(int n) {
    {
      std::lock_guard l(p->frames.lock);
      p->frames.map.clear();
    }
    const PixelBufferRef& b = buffers[n % kBuffers];
    b->lock(LockMode::ReadWrite);
    b->unlock(LockMode::ReadWrite);
    PutPlayerFrame(deck.handle(), PlayerFrame{b, nullptr}, 0, 0, 0);
  }
};

bool EnsureDevice() {
  static bool ready = [] {
    ZeloInitRenderContext();
    if (ZeloMetalInUse) InstallRenderMediaServices();
    return ZeloMetalInUse;
  }();
  return ready;
}

// Wraps a new frame of the format and draws the deck's image into a
// 1920 x 1080 texture, waiting for the GPU.
void WrapAndDraw(benchmark::State& state, PixelFormat format, bool surfaceBacked) {
  if (!EnsureDevice()) {
    state.SkipWithError("no GPU device");
    return;
  }
  Deck d(format, surfaceBacked);
  if (!d.buffers[0]) {
    state.SkipWithError("no pixel buffer of the format");
    return;
  }
  ZeloMTLImage target;
  target.kind = 1;
  target.deepColour = format == PixelFormat::RGBA64 || format == PixelFormat::ARGB64;
  gpu::CommandQueuePtr queue = ZeloMetalDevice->newCommandQueue();
  int n = 0;
  auto once = [&] {
    d.deck.UpdateFrameImages();
    const ifx::Image image = d.deck.GetOutputImage(true, true);
    gpu::CommandBufferPtr cb = queue->commandBuffer();
    ZeloMTLImage::renderCIImage(&target, image, cb, 0, 0, kWidth, kHeight);
    cb->commit();
    cb->waitUntilCompleted();
  };
  d.newFrame(n++);
  once();  // kernels built, textures made
  bench::CountedLoop counted;
  for (auto _ : state) {
    state.PauseTiming();
    d.newFrame(n++);
    state.ResumeTiming();
    once();
  }
  counted.done(state.iterations());
  ReleaseZeloMTLImage(&target);
}

void BM_WrapAndDrawBGRA(benchmark::State& state) {
  WrapAndDraw(state, PixelFormat::BGRA32, false);
}
void BM_WrapAndDrawV0a8(benchmark::State& state) {
  WrapAndDraw(state, PixelFormat::YUV420Alpha8, true);
}
void BM_WrapAndDrawL64r(benchmark::State& state) {
  WrapAndDraw(state, PixelFormat::RGBA64, false);
}
void BM_WrapAndDrawB64a(benchmark::State& state) {
  WrapAndDraw(state, PixelFormat::ARGB64, false);
}
BENCHMARK(BM_WrapAndDrawBGRA)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(BM_WrapAndDrawV0a8)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(BM_WrapAndDrawL64r)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(BM_WrapAndDrawB64a)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

void BM_MediaItemFrameUpdate(benchmark::State& state) {
  Deck d;
  int n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    d.newFrame(n++);
    state.ResumeTiming();
    d.deck.UpdateFrameImages();
    ifx::Image image = d.deck.GetOutputImage(true, true);
    benchmark::DoNotOptimize(image);
  }
}
BENCHMARK(BM_MediaItemFrameUpdate);

void BM_MemcpyOfTheFrame(benchmark::State& state) {
  std::vector<uint8_t> from(kFrameBytes, 7), to(kFrameBytes);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), kFrameBytes);
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_MemcpyOfTheFrame);

}  // namespace
