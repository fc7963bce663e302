#include <benchmark/benchmark.h>

#include <chrono>

#include "platform/NotificationCenter.h"
#include "platform/PixelBuffer.h"
#include "platform/WorkQueue.h"

using namespace zelo;
using namespace std::chrono_literals;

// One job handed to a serial queue and waited for: the cost a caller pays
// for a synchronous hop onto a device queue.
static void BM_SerialQueueRoundTrip(benchmark::State& state) {
  SerialQueue q("bench.serial");
  int n = 0;
  for (auto _ : state) q.sync([&] { ++n; });
  benchmark::DoNotOptimize(n);
}
BENCHMARK(BM_SerialQueueRoundTrip);

// A batch of jobs on the shared pool and a bounded wait for all of them, as
// the frame's media update does once per frame.
static void BM_PoolGroupRoundTrip(benchmark::State& state) {
  auto& pool = WorkerPool::shared();
  const int jobs = static_cast<int>(state.range(0));
  for (auto _ : state) {
    WorkGroup group;
    for (int i = 0; i < jobs; ++i) pool.async(group, [] { benchmark::ClobberMemory(); });
    if (!group.waitFor(1000ms)) state.SkipWithError("pool wait timed out");
  }
  state.SetItemsProcessed(state.iterations() * jobs);
}
BENCHMARK(BM_PoolGroupRoundTrip)->Arg(1)->Arg(24);

static void BM_PostToOneObserver(benchmark::State& state) {
  NotificationCenter center;
  int n = 0;
  center.addObserver("BenchNotification", [&](const Notification&) { ++n; });
  for (auto _ : state) center.post("BenchNotification");
  benchmark::DoNotOptimize(n);
}
BENCHMARK(BM_PostToOneObserver);

// A 1080p BGRA frame from a pool, locked and unlocked, as a decoder takes one.
static void BM_PooledFrame(benchmark::State& state) {
  auto pool =
      PixelBufferPool::create(PixelFormat::BGRA32, 1920, 1080, {.surfaceBacked = state.range(0) != 0});
  for (auto _ : state) {
    auto b = pool->makeBuffer();
    b->lock(LockMode::ReadWrite);
    benchmark::DoNotOptimize(b->baseAddress());
    b->unlock(LockMode::ReadWrite);
  }
}
BENCHMARK(BM_PooledFrame)->Arg(0)->Arg(1);
