// Hap frames unpacked on the GPU: HapToCIImage of a 1920 x 1080 'Hap1',
// 'HapY' and 'HapM' frame (encode, commit, wait) against the same
// full-target quad drawn from an uncompressed BGRA texture of that size with
// pipeline row 1. Goals: 'Hap1' within 2x of the BGRA quad, 'HapY' and
// 'HapM' within 3x.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include "media/HapFrameBuffer.h"
#include "render/gpu/HapImage.h"
#include "render/gpu/PipelineTable.h"
#include "render/gpu/RenderContext.h"
#include "render/gpu/ShaderLibrary.h"

namespace {

using namespace zelo;
constexpr int kW = 1920, kH = 1080;

// A context of the device's share group, current on the benchmark thread,
// for the player's side of a Hap frame (plane uploads).
gpu::GLDevice* PlayerContext() {
  static std::unique_ptr<gpu::GLDevice> context = [] {
    ZeloInitRenderContext();
    auto c = ZeloMetalDevice ? ZeloMetalDevice->createSharedContext() : nullptr;
    if (c) c->makeCurrent();
    return c;
  }();
  return context.get();
}

void Fill(media::HapFrameBuffer::Plane* p) {
  uint32_t seed = 7;
  for (uint32_t i = 0; i < p->length; ++i) {
    seed = seed * 1103515245u + 12345u;
    p->buffer[i] = uint8_t(seed >> 16);
  }
}

void BM_HapToImage(benchmark::State& state) {
  if (!PlayerContext()) {
    state.SkipWithError("no GPU device");
    return;
  }
  static const uint32_t kCodecs[] = {media::kHapCodecRGB, media::kHapCodecYCoCg, media::kHapCodecYCoCgAlpha};
  const uint32_t codec = kCodecs[state.range(0)];
  auto hap = media::HapFrameBuffer::initWithHapType(codec, kW, kH);
  Fill(hap->bufferAtIndex(0));
  if (hap->bufferAtIndex(1)->buffer) Fill(hap->bufferAtIndex(1));
  hap->updateTextures();
  gpu::CommandQueuePtr queue = ZeloMetalDevice->newCommandQueue();
  auto once = [&] {
    gpu::CommandBufferPtr cb = queue->commandBuffer();
    benchmark::DoNotOptimize(HapToCIImage(hap.get(), cb));
    cb->commit();
    cb->waitUntilCompleted();
  };
  once();  // the pipeline and the final texture are made before timing
  for (auto _ : state) once();
  state.SetLabel(codec == media::kHapCodecRGB ? "Hap1" : codec == media::kHapCodecYCoCg ? "HapY" : "HapM");
  hap.reset();  // its plane textures go with the context current
}
BENCHMARK(BM_HapToImage)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

// The reference: row 1 (the window shader) drawing a BGRA texture onto a
// BGRA target of the same size, the same four-vertex strip.
void BM_BgraQuad(benchmark::State& state) {
  if (!PlayerContext()) {
    state.SkipWithError("no GPU device");
    return;
  }
  using namespace gpu;
  const TexturePtr source = ZeloMetalDevice->newTexture({kPixelFormatBGRA8, kW, kH, kUsageShaderRead});
  const TexturePtr target = ZeloMetalDevice->newTexture(
      {kPixelFormatBGRA8, kW, kH, kUsageShaderRead | kUsageShaderWrite | kUsageRenderTarget});
  std::vector<uint8_t> pixels(size_t(kW) * kH * 4, 0x80);
  source->replaceRegion(0, 0, kW, kH, pixels.data(), size_t(kW) * 4);
  RenderPipelinePtr pipeline = getPipelineState(0x10000u | kPixelFormatBGRA8);
  MglUniforms u{};
  for (int i = 0; i < 4; ++i) u.mvp[i * 5] = 1;
  const float corners[4][4] = {{-1, 1, 0, 0}, {-1, -1, 0, 1}, {1, 1, 1, 0}, {1, -1, 1, 1}};
  std::memcpy(u.lights, corners, sizeof corners);
  u.globalLevel = 1;
  CommandQueuePtr queue = ZeloMetalDevice->newCommandQueue();
  auto once = [&] {
    CommandBufferPtr cb = queue->commandBuffer();
    RenderPassDescriptor pass;
    pass.colour = target;
    MtlRenderEncoder* e = cb->renderEncoder(pass);
    e->setPipeline(pipeline);
    e->setUniformBytes(&u, sizeof u);
    e->setFragmentTexture(source, 0);
    e->setFragmentSampler(ZeloSamplerEdgeNearest, 0);
    e->drawPrimitives(PrimitiveType::TriangleStrip, 0, 4);
    e->endEncoding();
    cb->commit();
    cb->waitUntilCompleted();
  };
  once();
  for (auto _ : state) once();
}
BENCHMARK(BM_BgraQuad)->Unit(benchmark::kMillisecond)->UseRealTime();

// Both draws in turn, each timed on its own, so that the load of a shared
// machine falls on both alike: the counter "ratio" is Hap time over BGRA time.
void BM_HapOverBgra(benchmark::State& state) {
  if (!PlayerContext()) {
    state.SkipWithError("no GPU device");
    return;
  }
  using namespace gpu;
  using Clock = std::chrono::steady_clock;
  static const uint32_t kCodecs[] = {media::kHapCodecRGB, media::kHapCodecYCoCg, media::kHapCodecYCoCgAlpha};
  const uint32_t codec = kCodecs[state.range(0)];
  auto hap = media::HapFrameBuffer::initWithHapType(codec, kW, kH);
  Fill(hap->bufferAtIndex(0));
  if (hap->bufferAtIndex(1)->buffer) Fill(hap->bufferAtIndex(1));
  hap->updateTextures();
  const TexturePtr source = ZeloMetalDevice->newTexture({kPixelFormatBGRA8, kW, kH, kUsageShaderRead});
  const TexturePtr target = ZeloMetalDevice->newTexture(
      {kPixelFormatBGRA8, kW, kH, kUsageShaderRead | kUsageShaderWrite | kUsageRenderTarget});
  std::vector<uint8_t> pixels(size_t(kW) * kH * 4, 0x80);
  source->replaceRegion(0, 0, kW, kH, pixels.data(), size_t(kW) * 4);
  RenderPipelinePtr pipeline = getPipelineState(0x10000u | kPixelFormatBGRA8);
  MglUniforms u{};
  for (int i = 0; i < 4; ++i) u.mvp[i * 5] = 1;
  const float corners[4][4] = {{-1, 1, 0, 0}, {-1, -1, 0, 1}, {1, 1, 1, 0}, {1, -1, 1, 1}};
  std::memcpy(u.lights, corners, sizeof corners);
  CommandQueuePtr queue = ZeloMetalDevice->newCommandQueue();
  auto hapOnce = [&] {
    CommandBufferPtr cb = queue->commandBuffer();
    benchmark::DoNotOptimize(HapToCIImage(hap.get(), cb));
    cb->commit();
    cb->waitUntilCompleted();
  };
  auto quadOnce = [&] {
    CommandBufferPtr cb = queue->commandBuffer();
    RenderPassDescriptor pass;
    pass.colour = target;
    MtlRenderEncoder* e = cb->renderEncoder(pass);
    e->setPipeline(pipeline);
    e->setUniformBytes(&u, sizeof u);
    e->setFragmentTexture(source, 0);
    e->setFragmentSampler(ZeloSamplerEdgeNearest, 0);
    e->drawPrimitives(PrimitiveType::TriangleStrip, 0, 4);
    e->endEncoding();
    cb->commit();
    cb->waitUntilCompleted();
  };
  hapOnce();
  quadOnce();
  double hapSeconds = 0, quadSeconds = 0;
  // Which goes first alternates, so neither always meets the other's wake-up.
  bool hapFirst = true;
  for (auto _ : state) {
    const auto a = Clock::now();
    hapFirst ? hapOnce() : quadOnce();
    const auto b = Clock::now();
    hapFirst ? quadOnce() : hapOnce();
    const auto c = Clock::now();
    (hapFirst ? hapSeconds : quadSeconds) += std::chrono::duration<double>(b - a).count();
    (hapFirst ? quadSeconds : hapSeconds) += std::chrono::duration<double>(c - b).count();
    hapFirst = !hapFirst;
  }
  state.counters["ratio"] = quadSeconds > 0 ? hapSeconds / quadSeconds : 0;
  state.SetLabel(codec == media::kHapCodecRGB ? "Hap1" : codec == media::kHapCodecYCoCg ? "HapY" : "HapM");
  hap.reset();
}
BENCHMARK(BM_HapOverBgra)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
