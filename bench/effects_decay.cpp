// The decay's trail on a 1920 x 1080 BGRA frame (copy of the frame, dimmed
// and moved trail, blend, stored every frame), output and render, against
// the framework rendering ZEDummy on the same frame into the same target
// (goal: at most 4 times); and the freeze's capture of that frame against a
// plain GL copy of the same texture (goal: at most 2 times).
#include "bench/EffectsBench.h"

namespace {

void BM_Decay(benchmark::State& state) {
  effects_bench::run(state, "ZEDecay", [](zelo::ifx::Filter& f) {
    f.setValue("inputAmount", 0.5);
    f.setValue("inputSkip", 1.0);
    f.setValue("inputXpos", 0.52);
    f.setValue("inputYpos", 0.5);
    f.setValue("inputScale", 0.5);
  });
}
BENCHMARK(BM_Decay)->Unit(benchmark::kMillisecond);

void BM_DummyReference(benchmark::State& state) {
  effects_bench::run(state, "ZEDummy");
}
BENCHMARK(BM_DummyReference)->Unit(benchmark::kMillisecond);

// One capture a loop: released, then captured again on the next output.
void BM_FreezeCapture(benchmark::State& state) {
  zelo::gpu::GLDevice* d = effects_bench::device();
  if (!d || !d->makeCurrent()) {
    state.SkipWithError("no GL device");
    return;
  }
  effects_bench::Frame& s = effects_bench::frame();
  {
    auto filter = zelo::ifx::filterWithName("ZEFreeze");
    if (!filter || !s.ok) {
      state.SkipWithError("no filter");
    } else {
      filter->setDefaults();
      filter->setValue("inputImage", zelo::ifx::Image::fromTexture(s.frame.id(), s.width, s.height, nullptr));
      filter->outputImage();
      glFinish();
      for (auto _ : state) {
        filter->clear();
        benchmark::DoNotOptimize(filter->outputImage());
        glFinish();
      }
    }
  }
  d->doneCurrent();
}
BENCHMARK(BM_FreezeCapture)->Unit(benchmark::kMillisecond);

void BM_PlainCopyReference(benchmark::State& state) {
  zelo::gpu::GLDevice* d = effects_bench::device();
  if (!d || !d->makeCurrent()) {
    state.SkipWithError("no GL device");
    return;
  }
  effects_bench::Frame& s = effects_bench::frame();
  for (auto _ : state) {
    glCopyImageSubData(s.frame.id(), GL_TEXTURE_2D, 0, 0, 0, 0, s.target.id(), GL_TEXTURE_2D, 0, 0, 0, 0, s.width,
                       s.height, 1);
    glFinish();
  }
  d->doneCurrent();
}
BENCHMARK(BM_PlainCopyReference)->Unit(benchmark::kMillisecond);

// The goals as paired ratios: the filter (or the capture) and ZEDummy take
// turns, so a changing load falls on both (run with LP_NUM_THREADS=0 to
// count CPU time). The capture is set against the framework's own draw of
// the same frame, itself a texel copy.
void BM_DecayAgainstDummy(benchmark::State& state) {
  effects_bench::runAgainstDummy(state, "ZEDecay", [](zelo::ifx::Filter& f) {
    f.setValue("inputAmount", 0.5);
    f.setValue("inputSkip", 1.0);
    f.setValue("inputXpos", 0.52);
    f.setValue("inputYpos", 0.5);
    f.setValue("inputScale", 0.5);
  });
}
BENCHMARK(BM_DecayAgainstDummy)->Unit(benchmark::kMillisecond);

}  // namespace
