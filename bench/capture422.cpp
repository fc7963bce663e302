// The capture path's 4:2:2 conversion: Convert422ChromaFirst of a 1920 x 1080
// '2vuy' frame against swscale's uyvy422 -> bgra of the same frame, in the
// same binary.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "inputs/DeckLinkInput.h"
#include "inputs/VideoInput.h"

extern "C" {
#include <libswscale/swscale.h>
}

namespace {

constexpr int kW = 1920, kH = 1080;

std::vector<uint8_t> Frame() {
  // Packed 4:2:2 takes two bytes a pixel, since two neighbours share one chroma pair: 1920 x 1080
  // x 2 = 4147200 bytes.
  std::vector<uint8_t> f(static_cast<size_t>(kW) * kH * 2);
  // The remainder is at most 219, so bytes stay within 16 to 235 and the cast never wraps; i = 17
  // gives 221 % 220 = 1, hence 17.
  for (size_t i = 0; i < f.size(); ++i) f[i] = static_cast<uint8_t>(16 + (i * 13) % 220);
  return f;
}

void BM_Convert422ChromaFirst(benchmark::State& state) {
  const std::vector<uint8_t> src = Frame();
  std::vector<uint8_t> dst(static_cast<size_t>(kW) * kH * 4);
  zelo::InputFrameDesc d;
  d.pixels = src.data();
  d.destination = dst.data();
  // Rows are tightly packed: 3840 bytes in, 7680 out, matching the buffer sizes above.
  d.srcRowBytes = kW * 2;
  d.dstRowBytes = kW * 4;
  d.width = kW;
  d.height = kH;
  d.hdColour = 1;
  for (auto _ : state) {
    zelo::Convert422ChromaFirst(d);
    benchmark::DoNotOptimize(dst.data());
  }
}
BENCHMARK(BM_Convert422ChromaFirst)->Unit(benchmark::kMillisecond);

void BM_SwscaleUyvyToBgra(benchmark::State& state) {
  const std::vector<uint8_t> src = Frame();
  std::vector<uint8_t> dst(static_cast<size_t>(kW) * kH * 4);
  // Made before the loop, so its setup is not timed; equal sizes leave only the format conversion.
  SwsContext* sws =
      sws_getContext(kW, kH, AV_PIX_FMT_UYVY422, kW, kH, AV_PIX_FMT_BGRA, SWS_POINT, nullptr, nullptr, nullptr);
  // Both formats are packed, so only plane 0 has a pointer and stride.
  const uint8_t* in[4] = {src.data(), nullptr, nullptr, nullptr};
  const int inStride[4] = {kW * 2, 0, 0, 0};
  uint8_t* out[4] = {dst.data(), nullptr, nullptr, nullptr};
  const int outStride[4] = {kW * 4, 0, 0, 0};
  for (auto _ : state) {
    sws_scale(sws, in, inStride, 0, kH, out, outStride);
    benchmark::DoNotOptimize(dst.data());
  }
  sws_freeContext(sws);
}
BENCHMARK(BM_SwscaleUyvyToBgra)->Unit(benchmark::kMillisecond);

}  // namespace
