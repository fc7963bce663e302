// The network clock read on the render thread every frame, against one read
// of the host clock in the same binary: it must cost no more (no lock, no
// allocation).
#include <benchmark/benchmark.h>

#include <cstdint>

#include "control/NetworkTime.h"
#include "core/HostTime.h"

static void BM_HostTimeNs(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(HostTimeNs());
}
BENCHMARK(BM_HostTimeNs);

static void BM_ZeloTimeFromLocal(benchmark::State& state) {
  int64_t local = static_cast<int64_t>(HostTimeNs());
  ZeloTimeFromLocal(local);  // the first use reads the stored scale
  for (auto _ : state) {
    local += 16'666'667;  // one frame at 60 Hz
    benchmark::DoNotOptimize(ZeloTimeFromLocal(local));
  }
}
BENCHMARK(BM_ZeloTimeFromLocal);

// What a frame does: read the host clock and convert it.
static void BM_ZeloTimeFromHostNow(benchmark::State& state) {
  ZeloTimeFromLocal(static_cast<int64_t>(HostTimeNs()));
  for (auto _ : state) benchmark::DoNotOptimize(ZeloTimeFromLocal(static_cast<int64_t>(HostTimeNs())));
}
BENCHMARK(BM_ZeloTimeFromHostNow);
