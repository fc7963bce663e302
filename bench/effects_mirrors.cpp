// The quarter mirror (its kernel, then the mixer) and the quick blur at its
// largest distance on a 1920 x 1080 BGRA frame, and the spin of a 4096 x 2160
// frame through its shrunk path, each output and render against the
// framework rendering ZEDummy on the same frame into the same target (goals:
// at most 2 times for the mirror, 3 for the blur, 4 for the spin).
#include "bench/EffectsBench.h"

namespace {

void BM_MirrorsQuarter(benchmark::State& state) {
  effects_bench::run(state, "ZEMirrors", [](zelo::ifx::Filter& f) { f.setValue("inputMode", 9.0); });
}
BENCHMARK(BM_MirrorsQuarter)->Unit(benchmark::kMillisecond);

void BM_QuickBlur2(benchmark::State& state) {
  effects_bench::run(state, "ZEQuickBlur2", [](zelo::ifx::Filter& f) { f.setValue("inputBlur", 0.4); });
}
BENCHMARK(BM_QuickBlur2)->Unit(benchmark::kMillisecond);

void BM_DummyReference(benchmark::State& state) {
  effects_bench::run(state, "ZEDummy");
}
BENCHMARK(BM_DummyReference)->Unit(benchmark::kMillisecond);

void BM_SpinLarge(benchmark::State& state) {
  effects_bench::run(state, "ZE_Spin_Z", [](zelo::ifx::Filter& f) { f.setValue("inputSpin", 0.6); }, nullptr,
                     4096, 2160);
}
BENCHMARK(BM_SpinLarge)->Unit(benchmark::kMillisecond);

void BM_DummyReferenceLarge(benchmark::State& state) {
  effects_bench::run(state, "ZEDummy", nullptr, nullptr, 4096, 2160);
}
BENCHMARK(BM_DummyReferenceLarge)->Unit(benchmark::kMillisecond);

// The same goals as paired ratios: the filter and ZEDummy take turns, so a
// changing load falls on both (run with LP_NUM_THREADS=0 to count CPU time).
void BM_MirrorsQuarterAgainstDummy(benchmark::State& state) {
  effects_bench::runAgainstDummy(state, "ZEMirrors", [](zelo::ifx::Filter& f) { f.setValue("inputMode", 9.0); });
}
BENCHMARK(BM_MirrorsQuarterAgainstDummy)->Unit(benchmark::kMillisecond);

void BM_QuickBlur2AgainstDummy(benchmark::State& state) {
  effects_bench::runAgainstDummy(state, "ZEQuickBlur2", [](zelo::ifx::Filter& f) { f.setValue("inputBlur", 0.4); });
}
BENCHMARK(BM_QuickBlur2AgainstDummy)->Unit(benchmark::kMillisecond);

void BM_SpinLargeAgainstDummy(benchmark::State& state) {
  effects_bench::runAgainstDummy(state, "ZE_Spin_Z", [](zelo::ifx::Filter& f) { f.setValue("inputSpin", 0.6); },
                                 4096, 2160);
}
BENCHMARK(BM_SpinLargeAgainstDummy)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
