// One media update of a deck: UpdateFrameImages plus GetOutputImage of a new
// 1920 x 1080 BGRA frame (no effects, no blend), against a memcpy of the
// frame's 8,294,400 bytes. The deck wraps the frame without copying it, so
// the update should cost a small fraction of the copy.
#include <benchmark/benchmark.h>

#include <cstring>
#include <mutex>
#include <vector>

#include "media/MediaRec.h"
#include "media/MediaStore.h"
#include "media/Player.h"
#include "media/PlayerEngine.h"
#include "media/TnMediaItem.h"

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
  Deck() {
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
      buffers.push_back(PixelBuffer::create(PixelFormat::BGRA32, kWidth, kHeight));
  }
  ~Deck() {
    ClearMediaMap();
    ResetScanCount();
  }
  // A new frame 0 in place of the last one.
  void newFrame(int n) {
    {
      std::lock_guard l(p->frames.lock);
      p->frames.map.clear();
    }
    PutPlayerFrame(deck.handle(), PlayerFrame{buffers[n % kBuffers], nullptr}, 0, 0, 0);
  }
};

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
