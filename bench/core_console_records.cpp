/*
 * Times pairs of loops that do equal work, one through the project's own type or function and one
 * through the library's. The set benchmarks each build a fresh HalfFull, whose fixed seed gives
 * the same channels to both kinds of set, so union, count and walk can be compared pair by pair.
 * The text benchmarks share two constant names that force a full-length compare. Inputs pass
 * through DoNotOptimize inside the count, walk and text loops, which stops the compiler from
 * computing a result once and reusing it.
 */
#include <benchmark/benchmark.h>

#include <strings.h>
#include <bitset>
#include <cstring>
#include <random>

#include "core/ChannelSet.h"
#include "core/VString.h"

// DMX channel sets against std::bitset<512> doing the same work, and the
// console compare against strncasecmp.

namespace {

struct HalfFull {
  DmxChannelSet a, b;
  std::bitset<512> ba, bb;
  HalfFull() {
    std::mt19937 rng(7);
    // Each channel takes two draws, the first for a and ba, the second for b and bb. The low bit
    // decides, so about 256 of the channels 0 to 511 end up in each set.
    for (int i = 0; i < 512; ++i) {
      if (rng() & 1) a.Set(i), ba.set(static_cast<size_t>(i));
      if (rng() & 1) b.Set(i), bb.set(static_cast<size_t>(i));
    }
  }
};

void BM_DmxSetUnion(benchmark::State& state) {
  HalfFull f;
  for (auto _ : state) {
    // After the first pass a already contains b, so later passes leave the value as it is but
    // still do the whole union.
    f.a |= f.b;
    benchmark::DoNotOptimize(f.a);
  }
}
BENCHMARK(BM_DmxSetUnion);

void BM_BitsetUnion(benchmark::State& state) {
  HalfFull f;
  for (auto _ : state) {
    f.ba |= f.bb;
    benchmark::DoNotOptimize(f.ba);
  }
}
BENCHMARK(BM_BitsetUnion);

void BM_DmxSetCount(benchmark::State& state) {
  HalfFull f;
  for (auto _ : state) {
    benchmark::DoNotOptimize(f.a);
    benchmark::DoNotOptimize(f.a.Count());
  }
}
BENCHMARK(BM_DmxSetCount);

void BM_BitsetCount(benchmark::State& state) {
  HalfFull f;
  for (auto _ : state) {
    benchmark::DoNotOptimize(f.ba);
    benchmark::DoNotOptimize(f.ba.count());
  }
}
BENCHMARK(BM_BitsetCount);

void BM_DmxSetWalk(benchmark::State& state) {
  HalfFull f;
  for (auto _ : state) {
    benchmark::DoNotOptimize(f.a);
    int sum = 0;
    // The walk ends on a negative channel, since 0 is a valid one. The bitset walk ends on 512
    // instead, the value libstdc++ returns when no bit is left.
    for (int i = f.a.FirstChannel(); i >= 0; i = f.a.NextChannel(i)) sum += i;
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_DmxSetWalk);

void BM_BitsetWalk(benchmark::State& state) {
  HalfFull f;
  for (auto _ : state) {
    benchmark::DoNotOptimize(f.ba);
    int sum = 0;
    for (size_t i = f.ba._Find_first(); i < 512; i = f.ba._Find_next(i)) sum += static_cast<int>(i);
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_BitsetWalk);

const char kNameA[] = "Layer 12 Colour Wheel Fine Modes";  // 32 characters, differing in the last
const char kNameB[] = "LAYER 12 COLOUR WHEEL FINE MODEX";

void BM_CompareTextNoCase(benchmark::State& state) {
  const auto* a = reinterpret_cast<const uint8_t*>(kNameA);
  const auto* b = reinterpret_cast<const uint8_t*>(kNameB);
  for (auto _ : state) {
    // Hiding the pointers keeps the compiler from folding the compare of two known constants.
    benchmark::DoNotOptimize(a);
    benchmark::DoNotOptimize(b);
    benchmark::DoNotOptimize(CompareTextNoCase(a, b, 32, 32));
  }
}
BENCHMARK(BM_CompareTextNoCase);

void BM_Strncasecmp(benchmark::State& state) {
  const char* a = kNameA;
  const char* b = kNameB;
  for (auto _ : state) {
    benchmark::DoNotOptimize(a);
    benchmark::DoNotOptimize(b);
    benchmark::DoNotOptimize(strncasecmp(a, b, 32));
  }
}
BENCHMARK(BM_Strncasecmp);

}  // namespace
