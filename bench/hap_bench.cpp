// Hap frame decoding: a one-chunk frame through HapFrameDecode against plain
// snappy into the same buffer, and 8- and 16-chunk frames through the
// parallel chunk callback against the same chunks uncompressed one after
// another. Frames are a 1920 x 1080 pattern of DXT1 and DXT5 blocks.
#include <benchmark/benchmark.h>
#include <snappy.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench/InstructionCount.h"
#include "media/HapFrame.h"

using namespace zelo::media;

namespace {

using Bytes = std::vector<uint8_t>;
constexpr uint32_t kWidth = 1920, kHeight = 1080;

// Blocks of a smooth pattern with some noise, so snappy has work to do.
Bytes blockPlane(uint32_t blockBytes) {
  const uint32_t blocks = (kWidth / 4) * ((kHeight + 3) / 4);
  Bytes plane(size_t(blocks) * blockBytes);
  uint32_t seed = 12345;
  for (uint32_t b = 0; b < blocks; ++b) {
    for (uint32_t i = 0; i < blockBytes; ++i) {
      seed = seed * 1103515245u + 12345u;
      const uint8_t smooth = uint8_t((b % 480) / 2 + i * 3);
      plane[size_t(b) * blockBytes + i] = (seed >> 28) == 0 ? uint8_t(seed >> 16) : smooth;
    }
  }
  return plane;
}

void put(Bytes& out, uint32_t length, uint8_t type) {
  if (length < (1u << 24)) {
    out.insert(out.end(), {uint8_t(length), uint8_t(length >> 8), uint8_t(length >> 16), type});
  } else {
    out.insert(out.end(), {0, 0, 0, type, uint8_t(length), uint8_t(length >> 8), uint8_t(length >> 16),
                           uint8_t(length >> 24)});
  }
}

struct Frame {
  Bytes bytes;
  std::vector<std::string> chunks;  // snappy blocks, in order
  size_t plainLength = 0;
};

Frame makeFrame(uint32_t blockBytes, int chunkCount) {
  const Bytes plane = blockPlane(blockBytes);
  Frame f;
  f.plainLength = plane.size();
  const size_t step = (plane.size() + chunkCount - 1) / chunkCount;
  for (size_t at = 0; at < plane.size(); at += step) {
    std::string packed;
    snappy::Compress(reinterpret_cast<const char*>(plane.data() + at), std::min(step, plane.size() - at),
                     &packed);
    f.chunks.push_back(std::move(packed));
  }
  const uint8_t format = blockBytes == 8 ? 0x0B : 0x0E;
  if (chunkCount == 1) {
    put(f.bytes, uint32_t(f.chunks[0].size()), uint8_t(0xB0 | format));
    f.bytes.insert(f.bytes.end(), f.chunks[0].begin(), f.chunks[0].end());
    return f;
  }
  Bytes instructions;
  put(instructions, uint32_t(f.chunks.size()), 0x02);
  instructions.insert(instructions.end(), f.chunks.size(), 0x0B);
  put(instructions, uint32_t(f.chunks.size() * 4), 0x03);
  for (const std::string& c : f.chunks) {
    const uint32_t n = uint32_t(c.size());
    instructions.insert(instructions.end(),
                        {uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), uint8_t(n >> 24)});
  }
  Bytes body;
  put(body, uint32_t(instructions.size()), 0x01);
  body.insert(body.end(), instructions.begin(), instructions.end());
  for (const std::string& c : f.chunks) body.insert(body.end(), c.begin(), c.end());
  put(f.bytes, uint32_t(body.size()), uint8_t(0xC0 | format));
  f.bytes.insert(f.bytes.end(), body.begin(), body.end());
  return f;
}

void BM_HapFrameDecode(benchmark::State& state) {
  const Frame f = makeFrame(uint32_t(state.range(0)), int(state.range(1)));
  Bytes out(f.plainLength);
  bench::CountedLoop counted;
  for (auto _ : state) {
    uint32_t format = 0;
    size_t used = 0;
    const int r = HapFrameDecode(f.bytes.data(), f.bytes.size(), 0, HapRunChunksInParallel, nullptr,
                                 out.data(), out.size(), &used, &format);
    if (r != 0) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(out.data());
  }
  counted.done(state.iterations());
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(f.plainLength));
}

// The baseline: the same snappy blocks uncompressed one after another.
void BM_PlainSnappy(benchmark::State& state) {
  const Frame f = makeFrame(uint32_t(state.range(0)), int(state.range(1)));
  Bytes out(f.plainLength);
  bench::CountedLoop counted;
  for (auto _ : state) {
    char* dst = reinterpret_cast<char*>(out.data());
    for (const std::string& c : f.chunks) {
      size_t n = 0;
      snappy::GetUncompressedLength(c.data(), c.size(), &n);
      snappy::RawUncompress(c.data(), c.size(), dst);
      dst += n;
    }
    benchmark::DoNotOptimize(out.data());
  }
  counted.done(state.iterations());
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(f.plainLength));
}

// What the machine itself allows: the same chunks on bare threads, one each,
// that never sleep and take their next chunk as soon as the caller counts a
// new round, with no pool, queue or wake-up between them. Each round moves
// every chunk to another thread, as a pool hands them out, so no thread
// finds its chunk's bytes in its own cache. Not a goal: the parallel row's
// ceiling on this machine, printed beside it.
void BM_SpinningThreadsSnappy(benchmark::State& state) {
  const Frame f = makeFrame(uint32_t(state.range(0)), int(state.range(1)));
  const int n = int(f.chunks.size());
  std::vector<size_t> at(size_t(n) + 1, 0);
  for (int k = 0; k < n; ++k) {
    size_t length = 0;
    snappy::GetUncompressedLength(f.chunks[size_t(k)].data(), f.chunks[size_t(k)].size(), &length);
    at[size_t(k) + 1] = at[size_t(k)] + length;
  }
  Bytes out(f.plainLength);
  const auto decode = [&](int k) {
    const std::string& c = f.chunks[size_t(k)];
    snappy::RawUncompress(c.data(), c.size(), reinterpret_cast<char*>(out.data() + at[size_t(k)]));
  };
  std::atomic<int> round{0}, done{0};
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < n - 1; ++t) {
    threads.emplace_back([&, t] {
      int seen = 0;
      while (!stop.load(std::memory_order_relaxed)) {
        const int r = round.load(std::memory_order_acquire);
        if (r == seen) continue;
        seen = r;
        if (stop.load(std::memory_order_relaxed)) break;
        decode((t + r) % n);
        done.fetch_add(1, std::memory_order_acq_rel);
      }
    });
  }
  for (auto _ : state) {
    done.store(0, std::memory_order_relaxed);
    const int r = round.fetch_add(1, std::memory_order_acq_rel) + 1;
    decode((n - 1 + r) % n);
    while (done.load(std::memory_order_acquire) < n - 1) {
    }
    benchmark::DoNotOptimize(out.data());
  }
  stop.store(true);
  round.fetch_add(1, std::memory_order_release);
  for (std::thread& t : threads) t.join();
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(f.plainLength));
}

// Arguments: block bytes (8 DXT1, 16 DXT5), chunk count.
BENCHMARK(BM_HapFrameDecode)
    ->Args({8, 1})
    ->Args({16, 1})
    ->Args({8, 8})
    ->Args({16, 8})
    ->Args({8, 16})
    ->Args({16, 16})
    ->UseRealTime();
BENCHMARK(BM_PlainSnappy)
    ->Args({8, 1})
    ->Args({16, 1})
    ->Args({8, 8})
    ->Args({16, 8})
    ->Args({8, 16})
    ->Args({16, 16})
    ->UseRealTime();
BENCHMARK(BM_SpinningThreadsSnappy)->Args({8, 8})->Args({16, 8})->UseRealTime();

}  // namespace
