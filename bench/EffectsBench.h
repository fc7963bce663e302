#pragma once
// What the effects library's benchmarks share: a BGRA frame (1920 x 1080
// unless a benchmark asks for another size) and a target of the same size on
// a headless GL device, and a loop that renders one library filter's output
// into the target each iteration. One output is rendered before the timing
// starts, so compiling the kernels on this context is not counted.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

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
      for (auto _ : state) {
        if (!once()) {
          state.SkipWithError("render failed");
          break;
        }
      }
    }
  }
  d->doneCurrent();
}

}  // namespace effects_bench
