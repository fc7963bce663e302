#pragma once
// What the effects library's benchmarks share: a 1920 x 1080 BGRA frame and
// a target of the same size on a headless GL device, and a loop that renders
// one library filter's output into the target each iteration.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "effects/ZeloEffects.h"
#include "platform/gpu/GLDevice.h"
#include "platform/gpu/GLHeaders.h"
#include "platform/gpu/GLResources.h"
#include "platform/imagefilter/ImageContext.h"

namespace effects_bench {

constexpr int kWidth = 1920, kHeight = 1080;

struct Frame {
  std::unique_ptr<zelo::gpu::GLDevice> device;
  zelo::gpu::Texture frame, target;
  bool ok = false;
};

inline Frame& frame() {
  static Frame s = [] {
    Frame s;
    s.device = zelo::gpu::GLDevice::create();
    if (!s.device || !s.device->makeCurrent()) return s;
    std::vector<std::uint8_t> bgra(std::size_t(kWidth) * kHeight * 4);
    for (std::size_t i = 0; i < bgra.size(); ++i) bgra[i] = std::uint8_t(i % 4 == 3 ? 255 : (i * 7) % 251);
    s.frame = zelo::gpu::Texture::create(kWidth, kHeight, zelo::gpu::TextureFormat::RGBA8);
    glBindTexture(GL_TEXTURE_2D, s.frame.id());
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kWidth, kHeight, GL_BGRA, GL_UNSIGNED_BYTE, bgra.data());
    s.target = zelo::gpu::Texture::create(kWidth, kHeight, zelo::gpu::TextureFormat::RGBA8);
    s.ok = s.frame && s.target;
    ZeloEffectsRegistrar::registerAllFilters();
    s.device->doneCurrent();
    return s;
  }();
  return s;
}

// Renders filter `name` (defaults set, then `setUp`) over the frame into the
// target every iteration; `beforeEach` runs before each output.
inline void run(benchmark::State& state, const char* name,
                const std::function<void(zelo::ifx::Filter&)>& setUp = nullptr,
                const std::function<void(zelo::ifx::Filter&)>& beforeEach = nullptr) {
  Frame& s = frame();
  if (!s.ok || !s.device->makeCurrent()) {
    state.SkipWithError("no GL device");
    return;
  }
  {
    auto ctx = zelo::ifx::ImageContext::createForCurrentContext();
    auto filter = zelo::ifx::filterWithName(name);
    if (!ctx || !filter) {
      state.SkipWithError("no filter");
    } else {
      filter->setDefaults();
      filter->setValue("inputImage", zelo::ifx::Image::fromTexture(s.frame.id(), kWidth, kHeight, nullptr));
      if (setUp) setUp(*filter);
      for (auto _ : state) {
        if (beforeEach) beforeEach(*filter);
        if (!ctx->render(filter->outputImage(), {s.target.id(), kWidth, kHeight})) {
          state.SkipWithError("render failed");
          break;
        }
        glFinish();
      }
    }
  }
  s.device->doneCurrent();
}

}  // namespace effects_bench
