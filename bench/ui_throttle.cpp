// The UI draw throttle at the top of every themed view's drawing: off,
// against an empty call that is not inlined (goal: within 2x), and at 50 %
// inside the budget, against one wall-clock read (goal: within 5x).
#include <benchmark/benchmark.h>

#include "core/Clocks.h"
#include "ui/toolkit/UIDrawThrottle.h"

namespace {

__attribute__((noinline)) void EmptyCall() { benchmark::ClobberMemory(); }

void BM_EmptyCall(benchmark::State& state) {
  for (auto _ : state) EmptyCall();
}
BENCHMARK(BM_EmptyCall);

void BM_ThrottleOff(benchmark::State& state) {
  zelo::ThrottleActivePercentage = 0;
  for (auto _ : state) {
    zelo::ThrottleUIDraw();
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_ThrottleOff);

void BM_WallClock(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(GetWallClockMicroseconds());
}
BENCHMARK(BM_WallClock);

// Restarted every 1000 draws, far inside the 26 ms budget, so it never sleeps.
void BM_ThrottleHalfInsideBudget(benchmark::State& state) {
  zelo::ThrottleActivePercentage = 50;
  int draws = 0;
  zelo::ThrottleStartPass();
  for (auto _ : state) {
    if (++draws == 1000) {
      draws = 0;
      zelo::ThrottleStartPass();
    }
    zelo::ThrottleUIDraw();
  }
  zelo::ThrottleActivePercentage = 0;
}
BENCHMARK(BM_ThrottleHalfInsideBudget);

}  // namespace
