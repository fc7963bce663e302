// The scene list's per-tick entry (executeCueForTime) over a 1000-scene list,
// against a binary search of the same cue times: the goal is at most 3x the
// search, with no allocation per tick ("allocations" counter).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include "app/PlaythreadLock.h"
#include "bench/AllocationCounter.h"
#include "core/Value.h"
#include "show/ScenesPlaythread.h"
#include "ui/player/ScenesViewController.h"

namespace {

constexpr int kScenes = 1000;

struct SceneListFixture {
  SceneListFixture() {
    zelo::Value scenes = zelo::Value::dictionary();
    for (int i = 0; i < kScenes; ++i) {
      zelo::Value s = zelo::Value::dictionary();
      s.set("uniqueID", zelo::Value(std::to_string(1000 + i)));
      s.set("sortIndex", zelo::Value(std::to_string(i)));
      s.set("cueNum", zelo::Value(std::to_string(i + 1)));
      scenes.set(std::to_string(1000 + i), s);
    }
    zelo::DScenesViewController::instance().setScenes(scenes, &zelo::PlaythreadLock());
    for (int i = 0; i < kScenes; ++i) cueTimes.push_back(i * 2.5);
  }
  std::vector<double> cueTimes;
};

SceneListFixture& Fixture() {
  static SceneListFixture f;
  return f;
}

void BM_ExecuteCueForTime(benchmark::State& state) {
  Fixture();
  zelo::DScenesViewController& table = zelo::DScenesViewController::instance();
  std::lock_guard<std::recursive_mutex> guard(zelo::PlaythreadLock());
  double t = 0;
  const long before = benchalloc::gAllocations.load();
  for (auto _ : state) {
    t += 1.0 / 60;
    if (t > kScenes * 2.5) t = 0;
    table.executeCueForTime(TCValFromSeconds(t), 0x1, true);
  }
  state.counters["allocations"] =
      benchmark::Counter(double(benchalloc::gAllocations.load() - before), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_ExecuteCueForTime);

// The reference: finding the cue due at the same time by binary search.
void BM_BinarySearchOfCueTimes(benchmark::State& state) {
  const std::vector<double>& times = Fixture().cueTimes;
  double t = 0;
  for (auto _ : state) {
    t += 1.0 / 60;
    if (t > kScenes * 2.5) t = 0;
    auto it = std::upper_bound(times.begin(), times.end(), t);
    benchmark::DoNotOptimize(it);
  }
}
BENCHMARK(BM_BinarySearchOfCueTimes);

}  // namespace
