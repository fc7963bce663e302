// The linear-timecode decoder against libltc's decoder on the same 25 fps
// signal, 512 samples per call.
#include <benchmark/benchmark.h>
#include <ltc.h>

#include <vector>

#include "inputs/timecode/LtcDecoder.h"
#include "inputs/timecode/tests/LtcSignal.h"

namespace {

// Feeds one generated signal, kBuffer samples at a time, to DecodeLtcBuffer and to libltc,
// starting over at its end, and reports samples per second for each.
constexpr size_t kBuffer = 512;

// Trimmed to whole buffers so that at + kBuffer never passes the end: 480,000 samples would become
// 937 * 512 = 479,744.
const std::vector<float>& Signal() {
  static const std::vector<float> signal = [] {
    std::vector<float> s = ltctest::MakeLtcSignal({.fps = 25, .hours = 1, .durationSeconds = 10});
    s.resize(s.size() / kBuffer * kBuffer);
    return s;
  }();
  return signal;
}

void BM_DecodeLtcBuffer(benchmark::State& state) {
  const std::vector<float>& signal = Signal();
  LtcDecoderState decoder;
  size_t at = 0;
  uint64_t t = 1'000'000'000;
  for (auto _ : state) {
    const float* channels[1] = {signal.data() + at};
    DecodeLtcBuffer(kBuffer, channels, 1, decoder, t);
    // 512 samples at 48 kHz last 10,666,666 ns.
    t += 10'666'666;
    at = (at + kBuffer) % signal.size();
  }
  benchmark::DoNotOptimize(decoder.frame);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kBuffer));
}
BENCHMARK(BM_DecodeLtcBuffer);

void BM_LibltcDecoder(benchmark::State& state) {
  // A copy, because libltc takes a non-const pointer.
  std::vector<float> signal = Signal();
  // 48,000 / 25 = 1920 samples per timecode frame; 32 is the queue length.
  LTCDecoder* decoder = ltc_decoder_create(1920, 32);
  LTCFrameExt frame;
  size_t at = 0;
  ltc_off_t position = 0;
  for (auto _ : state) {
    // The queue is drained after each write, so decoded frames do not pile up.
    ltc_decoder_write_float(decoder, signal.data() + at, kBuffer, position);
    while (ltc_decoder_read(decoder, &frame)) benchmark::DoNotOptimize(frame);
    position += kBuffer;
    at = (at + kBuffer) % signal.size();
  }
  ltc_decoder_free(decoder);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kBuffer));
}
BENCHMARK(BM_LibltcDecoder);

}  // namespace
