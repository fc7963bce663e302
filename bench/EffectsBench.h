#pragma once
// What the effects library's benchmarks share: a BGRA frame (1920 x 1080
// unless a benchmark asks for another size) and a target of the same size on
// a headless GL device, and a loop that renders one library filter's output
// into the target each iteration. One output is rendered before the timing
// starts, so compiling the kernels on this context is not counted.
#include <benchmark/benchmark.h>

#include <time.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "bench/InstructionCount.h"
#include "effects/ZeloEffects.h"
#include "platform/gpu/GLDevice.h"
#include "platform/gpu/GLHeaders.h"
#include "platform/gpu/GLResources.h"
#include "platform/imagefilter/ImageContext.h"

namespace effects_bench {

constexpr int kWidth = 1920, kHeight = 1080;

struct Frame {
  zelo::gpu::Texture frame, target;
  int width = 0, height = 0;
  bool ok = false;
};

// The device, current on the calling thread while a benchmark runs.
inline zelo::gpu::GLDevice* device() {
  static std::unique_ptr<zelo::gpu::GLDevice> d = [] {
    auto made = zelo::gpu::GLDevice::create();
    if (made && made->makeCurrent()) {
      ZeloEffectsRegistrar::registerAllFilters();
      made->doneCurrent();
    }
    return made;
  }();
  return d.get();
}

// A frame and target of this size; made with the device current.
inline Frame& frame(int width = kWidth, int height = kHeight) {
  static std::map<std::pair<int, int>, Frame> frames;
  Frame& s = frames[{width, height}];
  if (s.ok) return s;
  std::vector<std::uint8_t> bgra(std::size_t(width) * height * 4);
  for (std::size_t i = 0; i < bgra.size(); ++i) bgra[i] = std::uint8_t(i % 4 == 3 ? 255 : (i * 7) % 251);
  s.frame = zelo::gpu::Texture::create(width, height, zelo::gpu::TextureFormat::RGBA8);
  glBindTexture(GL_TEXTURE_2D, s.frame.id());
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, GL_BGRA, GL_UNSIGNED_BYTE, bgra.data());
  s.target = zelo::gpu::Texture::create(width, height, zelo::gpu::TextureFormat::RGBA8);
  s.width = width, s.height = height;
  s.ok = s.frame && s.target;
  return s;
}

// Renders filter `name` (defaults set, then `setUp`) over the frame into the
// target every iteration; `beforeEach` runs before each output.
inline void run(benchmark::State& state, const char* name,
                const std::function<void(zelo::ifx::Filter&)>& setUp = nullptr,
                const std::function<void(zelo::ifx::Filter&)>& beforeEach = nullptr, int width = kWidth,
                int height = kHeight) {
  zelo::gpu::GLDevice* d = device();
  if (!d || !d->makeCurrent()) {
    state.SkipWithError("no GL device");
    return;
  }
  Frame& s = frame(width, height);
  {
    auto ctx = zelo::ifx::ImageContext::createForCurrentContext();
    auto filter = zelo::ifx::filterWithName(name);
    if (!s.ok || !ctx || !filter) {
      state.SkipWithError("no frame, context or filter");
    } else {
      filter->setDefaults();
      filter->setValue("inputImage", zelo::ifx::Image::fromTexture(s.frame.id(), width, height, nullptr));
      if (setUp) setUp(*filter);
      auto once = [&] {
        if (beforeEach) beforeEach(*filter);
        bool ok = ctx->render(filter->outputImage(), {s.target.id(), width, height});
        glFinish();
        return ok;
      };
      if (!once()) state.SkipWithError("render failed");
      bench::CountedLoop counted;
      for (auto _ : state) {
        if (!once()) {
          state.SkipWithError("render failed");
          break;
        }
      }
      counted.done(state.iterations());
    }
  }
  d->doneCurrent();
}

// Seconds of this thread's CPU time. With LP_NUM_THREADS=0 llvmpipe draws
// on the calling thread, so this counts the rendering itself, whatever else
// the machine is doing.
inline double threadSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}
inline double wallSeconds() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Filter `name` and ZEDummy on the same frame into the same target, one of
// each every iteration, so that both see the same load; the counters are the
// ratios of their summed times ("cpu_ratio" on this thread's CPU time,
// "wall_ratio" on the clock). `render` replaces the filter's output and
// render when given (a capture that draws no output, say); it returns false
// on failure. `beforeEach` runs before each of the filter's outputs.
inline void runAgainstDummy(benchmark::State& state, const char* name,
                            const std::function<void(zelo::ifx::Filter&)>& setUp = nullptr,
                            int width = kWidth, int height = kHeight,
                            const std::function<bool(zelo::ifx::Filter&)>& render = nullptr,
                            const std::function<void(zelo::ifx::Filter&)>& beforeEach = nullptr) {
  zelo::gpu::GLDevice* d = device();
  if (!d || !d->makeCurrent()) {
    state.SkipWithError("no GL device");
    return;
  }
  Frame& s = frame(width, height);
  {
    auto ctx = zelo::ifx::ImageContext::createForCurrentContext();
    auto filter = zelo::ifx::filterWithName(name), dummy = zelo::ifx::filterWithName("ZEDummy");
    if (!s.ok || !ctx || !filter || !dummy) {
      state.SkipWithError("no frame, context or filter");
    } else {
      const auto input = zelo::ifx::Image::fromTexture(s.frame.id(), width, height, nullptr);
      filter->setDefaults();
      filter->setValue("inputImage", input);
      dummy->setValue("inputImage", input);
      if (setUp) setUp(*filter);
      auto draw = [&](zelo::ifx::Filter& f, bool custom) {
        if (beforeEach && &f == filter.get()) beforeEach(f);
        bool ok = custom ? render(f) : ctx->render(f.outputImage(), {s.target.id(), width, height});
        glFinish();
        return ok;
      };
      double cpu[2] = {0, 0}, wall[2] = {0, 0};
      bool ok = draw(*filter, bool(render)) && draw(*dummy, false);
      for (auto _ : state) {
        if (!ok) break;
        for (int which = 0; which < 2; ++which) {
          const double c0 = threadSeconds(), w0 = wallSeconds();
          ok = ok && (which == 0 ? draw(*filter, bool(render)) : draw(*dummy, false));
          cpu[which] += threadSeconds() - c0;
          wall[which] += wallSeconds() - w0;
        }
      }
      if (!ok) state.SkipWithError("render failed");
      if (cpu[1] > 0) state.counters["cpu_ratio"] = cpu[0] / cpu[1];
      if (wall[1] > 0) state.counters["wall_ratio"] = wall[0] / wall[1];
    }
  }
  d->doneCurrent();
}

}  // namespace effects_bench
