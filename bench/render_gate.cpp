// The render gate's wake-up against a bare condition-variable round trip,
// and a preference read while another thread writes against a mutex-guarded
// hash map. Goals: both within 1.5x of their bare counterparts.
#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

#include "app/PrefStore.h"
#include "app/RenderGate.h"
#include "core/Prefs.h"

namespace {

// The frame tells the ticking thread it ran.
struct Ack {
  std::mutex m;
  std::condition_variable cv;
  // A running total guarded by m, not a flag: a frame that finishes before the wait begins is
  // still counted, so its wake-up cannot be lost.
  uint64_t frames = 0;
  void done() {
    {
      std::lock_guard lock(m);
      ++frames;
    }
    cv.notify_one();
  }
  // Returns at once if the count has already reached n; otherwise it sleeps until done() raises
  // it. Callers pass 1, 2, 3 and so on, one higher per round trip.
  void waitFor(uint64_t n) {
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return frames >= n; });
  }
};

void BM_GateTickToRenderWake(benchmark::State& state) {
  zelo::ResetRenderGate();
  Ack ack;
  zelo::RenderThread thread;
  thread.start([&] {
    ack.done();
    return true;
  });
  uint64_t n = 0;
  for (auto _ : state) {
    zelo::OfferRenderGateTick(zelo::kGateDisplayLink);
    ack.waitFor(++n);
  }
  thread.stop();
  zelo::ResetRenderGate();
}
// Timed by the wall clock, since the ticking thread spends much of a round trip asleep and its CPU
// time would leave that out.
BENCHMARK(BM_GateTickToRenderWake)->UseRealTime();

void BM_BareConditionVariableRoundTrip(benchmark::State& state) {
  std::mutex m;
  std::condition_variable cv;
  uint64_t stamp = 0;
  bool quit = false;
  Ack ack;
  std::thread waiter([&] {
    uint64_t seen = 0;
    for (;;) {
      std::unique_lock lock(m);
      // Comparing stamp with seen catches a tick raised before this thread got back to waiting,
      // and ignores spurious wake-ups.
      cv.wait(lock, [&] { return stamp != seen || quit; });
      if (quit) return;
      seen = stamp;
      // m is released before the acknowledgement, so the ticking thread, once woken, does not find
      // it still held when it raises the next stamp.
      lock.unlock();
      ack.done();
    }
  });
  uint64_t n = 0;
  for (auto _ : state) {
    {
      std::lock_guard lock(m);
      ++stamp;
    }
    cv.notify_all();
    ack.waitFor(++n);
  }
  {
    std::lock_guard lock(m);
    // Set under m so that the waiter cannot check its predicate, miss the change and then sleep
    // through the notify.
    quit = true;
  }
  cv.notify_all();
  waiter.join();
}
BENCHMARK(BM_BareConditionVariableRoundTrip)->UseRealTime();

constexpr int kKeys = 200;

void BM_GetIntPrefWhileWriting(benchmark::State& state) {
  zelo::PrefStore store;
  SetPrefsProvider(&store);
  // Filled before the writer starts, so key42 exists from the first read.
  for (int i = 0; i < kKeys; ++i) SetIntPref("key" + std::to_string(i), i);
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    int i = 0;
    while (!stop.load(std::memory_order_relaxed)) {
      SetIntPref("key" + std::to_string(i % kKeys), i);
      ++i;
    }
  });
  int64_t sum = 0;
  for (auto _ : state) benchmark::DoNotOptimize(sum += GetIntPref("key42"));
  stop.store(true);
  writer.join();
  // The provider is a local, so it is unhooked before it goes out of scope, and only after the
  // writer has joined.
  SetPrefsProvider(nullptr);
}
BENCHMARK(BM_GetIntPrefWhileWriting);

void BM_MutexHashMapWhileWriting(benchmark::State& state) {
  std::mutex m;
  std::unordered_map<std::string, int> map;
  for (int i = 0; i < kKeys; ++i) map["key" + std::to_string(i)] = i;
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    int i = 0;
    while (!stop.load(std::memory_order_relaxed)) {
      // The key is built before the lock is taken, which keeps string work out of the time the
      // reader may be blocked.
      const std::string key = "key" + std::to_string(i++ % kKeys);
      std::lock_guard lock(m);
      map[key] = i;
    }
  });
  int64_t sum = 0;
  const std::string key = "key42";
  for (auto _ : state) {
    std::lock_guard lock(m);
    auto it = map.find(key);
    benchmark::DoNotOptimize(sum += it == map.end() ? 0 : it->second);
  }
  stop.store(true);
  writer.join();
}
BENCHMARK(BM_MutexHashMapWhileWriting);

}  // namespace
