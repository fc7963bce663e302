// ZE_TimecodeBurnin on a 1920 x 1080 BGRA frame, output and render, with a
// new text every frame, against the framework rendering ZEDummy on the same
// frame into the same target: what the burn-in costs over the least a
// library filter costs (goal: at most 2 times).
#include "bench/EffectsBench.h"

namespace {

constexpr std::uint64_t kFrameNs = 33333334;  // one frame at 30 per second

void BM_TimecodeBurnin(benchmark::State& state) {
  std::uint64_t timecode = 3723500000000;
  effects_bench::run(state, "ZE_TimecodeBurnin", nullptr, [&](zelo::ifx::Filter& f) {
    f.setValue("inputTimecode", double(timecode += kFrameNs));
  });
}
BENCHMARK(BM_TimecodeBurnin)->Unit(benchmark::kMillisecond);

void BM_DummyReference(benchmark::State& state) {
  effects_bench::run(state, "ZEDummy");
}
BENCHMARK(BM_DummyReference)->Unit(benchmark::kMillisecond);

// The goal as a paired ratio: the burn-in and ZEDummy take turns, so a
// changing load falls on both (run with LP_NUM_THREADS=0 to count CPU time).
void BM_TimecodeBurninAgainstDummy(benchmark::State& state) {
  std::uint64_t timecode = 3723500000000;
  effects_bench::runAgainstDummy(
      state, "ZE_TimecodeBurnin", nullptr, effects_bench::kWidth, effects_bench::kHeight, nullptr,
      [&](zelo::ifx::Filter& f) { f.setValue("inputTimecode", double(timecode += kFrameNs)); });
}
BENCHMARK(BM_TimecodeBurninAgainstDummy)->Unit(benchmark::kMillisecond);

}  // namespace
