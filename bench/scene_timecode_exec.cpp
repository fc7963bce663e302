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
    // The play heads of the ticks, made once: the tick receives its time,
    // it does not build it.
    for (double t = 0; t <= kScenes * 2.5; t += 1.0 / 60) {
      tickSeconds.push_back(t);
      tickTimes.push_back(TCValFromSeconds(t));
    }
  }
  std::vector<double> cueTimes;
  std::vector<double> tickSeconds;
  std::vector<TCVal> tickTimes;
};

SceneListFixture& Fixture() {
  static SceneListFixture f;
  return f;
}

void BM_ExecuteCueForTime(benchmark::State& state) {
  const std::vector<TCVal>& times = Fixture().tickTimes;
  zelo::DScenesViewController& table = zelo::DScenesViewController::instance();
  std::lock_guard<std::recursive_mutex> guard(zelo::PlaythreadLock());
  size_t i = 0;
  const long before = benchalloc::gAllocations.load();
  for (auto _ : state) {
    table.executeCueForTime(times[i], 0x1, true);
    if (++i == times.size()) i = 0;
  }
  state.counters["allocations"] =
      benchmark::Counter(double(benchalloc::gAllocations.load() - before), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_ExecuteCueForTime);

// The reference: finding the cue due at the same time by binary search.
void BM_BinarySearchOfCueTimes(benchmark::State& state) {
  const std::vector<double>& times = Fixture().cueTimes;
  const std::vector<double>& ticks = Fixture().tickSeconds;
  size_t i = 0;
  for (auto _ : state) {
    auto it = std::upper_bound(times.begin(), times.end(), ticks[i]);
    benchmark::DoNotOptimize(it);
    if (++i == ticks.size()) i = 0;
  }
}
BENCHMARK(BM_BinarySearchOfCueTimes);

}  // namespace
