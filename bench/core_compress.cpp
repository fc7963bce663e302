// compress/decompress of 8 MiB of show-like data against zlib's one-call API.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <random>
#include <vector>

#include "core/DataCompression.h"

namespace {
constexpr size_t kBytes = 8u << 20;

// The bytes are built once, on the first call, and kept for the life of the program, so the four
// benchmarks work on identical data. The fixed seed repeats them from run to run. Apart from the
// noise, byte i is i / 16 cut to eight bits: bytes 32 to 47 hold 2, and the pattern starts again
// after 4096 bytes.
const std::vector<uint8_t>& sample() {
  static const std::vector<uint8_t> bytes = [] {
    std::vector<uint8_t> b(kBytes);
    std::mt19937 rng(3);
    // Runs of repeated records with some noise, like pixel maps and scenes.
    for (size_t i = 0; i < b.size(); ++i)
      b[i] = (rng() % 8 == 0) ? static_cast<uint8_t>(rng()) : (i / 16) & 0xFF;
    return b;
  }();
  return bytes;
}

void BM_Compress(benchmark::State& state) {
  sample();  // built outside the timed loop
  for (auto _ : state) benchmark::DoNotOptimize(zelo::compress(sample()));
  state.SetBytesProcessed(state.iterations() * kBytes);
}
void BM_ZlibCompress2(benchmark::State& state) {
  sample();
  for (auto _ : state) {
    // compressBound gives the worst-case size, so the output fits whatever the data. compress2
    // overwrites size with the length it wrote, hence the fresh value on each pass.
    uLongf size = compressBound(kBytes);
    std::vector<uint8_t> out(size);
    compress2(out.data(), &size, sample().data(), kBytes, Z_DEFAULT_COMPRESSION);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * kBytes);
}
void BM_Decompress(benchmark::State& state) {
  const auto block = *zelo::compress(sample());
  for (auto _ : state) benchmark::DoNotOptimize(zelo::decompress(block));
  state.SetBytesProcessed(state.iterations() * kBytes);
}
void BM_ZlibUncompress(benchmark::State& state) {
  const auto block = *zelo::compress(sample());
  for (auto _ : state) {
    std::vector<uint8_t> out(kBytes);
    uLongf size = kBytes;
    // The block carries four bytes ahead of its zlib stream, so zlib starts at offset 4 with the
    // length cut to match.
    uncompress(out.data(), &size, block.data() + 4, block.size() - 4);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * kBytes);
}
}  // namespace

BENCHMARK(BM_Compress)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZlibCompress2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Decompress)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZlibUncompress)->Unit(benchmark::kMillisecond);
