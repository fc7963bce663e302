// A key, a colour correction and the two chained built-ins of
// ZEHueSaturationValue on a 1920 x 1080 BGRA frame, output and render,
// against the framework rendering ZEDummy on the same frame into the same
// target (goals: at most 1.5 times for the single kernels, 2.5 times for the
// chain).
#include "bench/EffectsBench.h"

namespace {

void BM_ChromaKeyRGB(benchmark::State& state) {
  effects_bench::run(state, "ZEChromaKeyRGB", [](zelo::ifx::Filter& f) {
    f.setValue("inputGreen", 1.0);
    f.setValue("inputTolerance", 0.3);
    f.setValue("inputAmount", 1.0);
  });
}
BENCHMARK(BM_ChromaKeyRGB)->Unit(benchmark::kMillisecond);

void BM_ColorBrightContrast(benchmark::State& state) {
  effects_bench::run(state, "ZEColorBrightContrast", [](zelo::ifx::Filter& f) {
    f.setValue("inputRed", 200.0);
    f.setValue("inputContrast", 150.0);
  });
}
BENCHMARK(BM_ColorBrightContrast)->Unit(benchmark::kMillisecond);

void BM_HueSaturationValue(benchmark::State& state) {
  effects_bench::run(state, "ZEHueSaturationValue", [](zelo::ifx::Filter& f) {
    f.setValue("inputHue", 0.7);
    f.setValue("inputSaturation", 0.6);
  });
}
BENCHMARK(BM_HueSaturationValue)->Unit(benchmark::kMillisecond);

void BM_DummyReference(benchmark::State& state) {
  effects_bench::run(state, "ZEDummy");
}
BENCHMARK(BM_DummyReference)->Unit(benchmark::kMillisecond);

}  // namespace
