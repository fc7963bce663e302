// A live input's frame path: videoInput::PushFrame of a 1920 x 1080 '2vuy'
// frame (the keep-alive and snapshot checks, the texture set-up, the upload,
// the swap) against a plain upload of the same bytes into a texture of the
// same size and format. Goal: PushFrame within 1.3x of the plain upload.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "inputs/VideoInput.h"
#include "media/MediaServices.h"
#include "platform/gpu/Metal.h"
#include "render/gpu/RenderContext.h"
#include "render/gpu/VideoTexture.h"

namespace {

using namespace zelo;
constexpr int kW = 1920, kH = 1080;
constexpr uint32_t kFourCC2vuy = 0x32767579;

bool Gpu() {
  static const bool ready = [] {
    ZeloInitRenderContext();
    return ZeloMetalInUse && ZeloMetalDevice;
  }();
  return ready;
}

std::vector<uint8_t> Frame() {
  std::vector<uint8_t> bytes(static_cast<size_t>(kW) * kH * 2);
  uint32_t seed = 11;
  for (uint8_t& b : bytes) {
    seed = seed * 1103515245u + 12345u;
    b = static_cast<uint8_t>(seed >> 16);
  }
  return bytes;
}

void BM_PushFrame(benchmark::State& state) {
  if (!Gpu()) {
    state.SkipWithError("no GPU device");
    return;
  }
  const std::vector<uint8_t> bytes = Frame();
  InputFrameDesc d;
  d.pixels = bytes.data();
  d.srcRowBytes = kW * 2;
  d.width = kW;
  d.height = kH;
  d.pixelFormat = kFourCC2vuy;
  d.hdColour = 1;
  d.ready = 1;
  d.dataBytes = bytes.size();
  auto in = std::make_unique<videoInput>();
  in->SetInputNumber(kFirstVideoInput);
  in->active = true;
  uint64_t t = 1;
  for (auto _ : state) {
    {
      std::lock_guard lock(GlobalMediaLock());
      benchmark::DoNotOptimize(in->GetCurrentFrame());
    }
    in->PushFrame(d, t++);
  }
  in->ReleaseFrames();
}
BENCHMARK(BM_PushFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PlainUpload(benchmark::State& state) {
  if (!Gpu()) {
    state.SkipWithError("no GPU device");
    return;
  }
  const std::vector<uint8_t> bytes = Frame();
  // Two textures written in turn, as the input's pair is.
  gpu::TexturePtr textures[2];
  for (auto& tex : textures)
    tex = ZeloMetalDevice->newTexture({gpu::kPixelFormatRG8, kW, kH, gpu::kUsageShaderRead});
  int next = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(textures[next]->replaceRegion(0, 0, kW, kH, bytes.data(), kW * 2));
    next ^= 1;
  }
}
BENCHMARK(BM_PlainUpload)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
