// ZE_TimecodeBurnin on a 1920 x 1080 BGRA frame, output and render, with a
// new text every frame, against the framework rendering ZEDummy on the same
// frame into the same target: what the burn-in costs over the least a
// library filter costs (goal: at most 2 times).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "effects/ZeloEffects.h"
#include "platform/gpu/GLDevice.h"
#include "platform/gpu/GLHeaders.h"
#include "platform/gpu/GLResources.h"
#include "platform/imagefilter/ImageContext.h"

namespace {

constexpr int kWidth = 1920, kHeight = 1080;
constexpr std::uint64_t kFrameNs = 33333334;  // one frame at 30 per second

struct Setup {
  std::unique_ptr<zelo::gpu::GLDevice> device;
  zelo::gpu::Texture frame, target;
  bool ok = false;
};

Setup& setup() {
  static Setup s = [] {
    Setup s;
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

void run(benchmark::State& state, const char* name, bool burnin) {
  Setup& s = setup();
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
      std::uint64_t timecode = 3723500000000;
      for (auto _ : state) {
        if (burnin) filter->setValue("inputTimecode", double(timecode += kFrameNs));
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

void BM_TimecodeBurnin(benchmark::State& state) {
  run(state, "ZE_TimecodeBurnin", true);
}
BENCHMARK(BM_TimecodeBurnin)->Unit(benchmark::kMillisecond);

void BM_DummyReference(benchmark::State& state) {
  run(state, "ZEDummy", false);
}
BENCHMARK(BM_DummyReference)->Unit(benchmark::kMillisecond);

}  // namespace
