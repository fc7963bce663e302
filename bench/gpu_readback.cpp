// Clear and read back a target on the headless GL device: what a frame costs
// when its pixels come back to the host (thumbnails, tests, pixel mapping).
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "platform/gpu/GLDevice.h"
#include "platform/gpu/GLResources.h"

namespace {

// Times one clear and one read-back per iteration on a device that is created on first use and
// kept in a static for later runs. Each run makes the context current, builds its own target in
// the size given by its arguments, and releases the context at the end.
zelo::gpu::GLDevice* benchDevice() {
  static std::unique_ptr<zelo::gpu::GLDevice> device = zelo::gpu::GLDevice::create();
  return device.get();
}

void BM_ClearAndReadBack(benchmark::State& state) {
  using namespace zelo::gpu;
  GLDevice* device = benchDevice();
  if (!device || !device->makeCurrent()) {
    state.SkipWithError("no GL device");
    return;
  }
  const int width = static_cast<int>(state.range(0));
  const int height = static_cast<int>(state.range(1));
  {
    // The block closes before doneCurrent(), so the texture and framebuffer go while their context
    // is still current.
    Texture tex = Texture::create(width, height, TextureFormat::RGBA8);
    Framebuffer fb = Framebuffer::create(tex);
    std::vector<uint8_t> pixels(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
    float level = 0.0f;
    for (auto _ : state) {
      // The colour changes every frame; level may pass 1 by up to one step before it restarts at
      // 0.
      level = level > 1.0f ? 0.0f : level + 0.01f;
      fb.clear({level, 0.5f, 1.0f - level, 1.0f});
      if (!readPixels(fb, {0, 0, width, height}, ReadFormat::RGBA8, pixels.data(), pixels.size())) {
        state.SkipWithError("read-back failed");
        break;
      }
      benchmark::DoNotOptimize(pixels.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(pixels.size()));
  }
  device->doneCurrent();
}
BENCHMARK(BM_ClearAndReadBack)->Args({64, 36})->Args({1920, 1080})->Unit(benchmark::kMicrosecond);

}  // namespace
