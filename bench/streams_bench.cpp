// The copy-mode completion of a capture-card output: a converted 1920 x 1080
// '2vuy' surface copied into a card frame of the stand-in card, against a
// plain memcpy of the same bytes between the same two memories (goal: within
// 1.3 x).
#include <benchmark/benchmark.h>

#include <cstring>

#include "outputs/streams/ZeloVideoOutput.h"
#include "platform/SharedSurface.h"
#include "platform/capturecard/StandInCard.h"

namespace {

// Times two ways of filling a card frame from a surface. Each benchmark builds its own Setup, so
// both start from the same sizes and contents, and both report bytes per second over row bytes
// times height, which makes the rates comparable. The first times the whole copy call; the second
// opens both memories before its loop, so only memcpy is timed.
constexpr uint32_t kW = 1920, kH = 1080;

struct Setup {
  zelo::SharedSurfaceRef surface;
  std::shared_ptr<zelo::card::StandInCard> card;
  zelo::card::VideoFramePtr frame;
  Setup() {
    zelo::SurfaceProperties p;
    // 960 elements of 4 bytes give 3840 bytes of pixels a row, the same as 1920 pixels at 2 bytes.
    p.width = kW / 2;  // two pixels a 4-byte element
    p.height = kH;
    p.bytesPerElement = 4;
    surface = zelo::SharedSurface::create(p);
    surface->lock(zelo::LockMode::ReadWrite);
    std::memset(surface->baseAddress(), 0x5A, surface->bytesPerRow() * kH);
    surface->unlock(zelo::LockMode::ReadWrite);
    zelo::card::StandInCardSpec spec;
    zelo::card::StandInDeviceSpec d;
    d.persistentId = 1;
    spec.devices = {d};
    card = zelo::card::StandInCard::create(spec);
    // The frame takes the surface's row stride, padding included, so one memcpy of stride times
    // height fits both memories.
    card->device(0)->output()->createVideoFrame(kW, kH, static_cast<int32_t>(surface->bytesPerRow()),
                                                zelo::card::kPixelFormat2vuy, 0, &frame);
  }
};

void BM_CopySurfaceToCardFrame(benchmark::State& state) {
  Setup s;
  if (!s.frame) return state.SkipWithError("no card frame");
  for (auto _ : state) {
    const char* reason = zelo::CopySurfaceToCardFrame(s.surface, s.frame, kH);
    benchmark::DoNotOptimize(reason);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * s.surface->bytesPerRow() * kH);
}
BENCHMARK(BM_CopySurfaceToCardFrame)->Unit(benchmark::kMicrosecond);

void BM_MemcpySameBytes(benchmark::State& state) {
  Setup s;
  if (!s.frame) return state.SkipWithError("no card frame");
  std::shared_ptr<zelo::card::VideoBuffer> b = s.frame->videoBuffer();
  void* dst = nullptr;
  // Access is opened before the pointer is fetched and held until the loop ends, since dst is used
  // throughout.
  b->startAccess(zelo::card::kBufferAccessWrite);
  b->getBytes(&dst);
  s.surface->lock(zelo::LockMode::ReadOnly);
  const void* src = s.surface->baseAddress();
  const size_t bytes = static_cast<size_t>(s.surface->bytesPerRow()) * kH;
  for (auto _ : state) {
    std::memcpy(dst, src, bytes);
    // Makes the compiler treat the copied bytes as read, so it cannot drop the repeated memcpy.
    benchmark::ClobberMemory();
  }
  s.surface->unlock(zelo::LockMode::ReadOnly);
  b->endAccess(zelo::card::kBufferAccessWrite);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
}
BENCHMARK(BM_MemcpySameBytes)->Unit(benchmark::kMicrosecond);

}  // namespace
