// Writing a show to the binary property-list form, as the working copy is
// written at every load and quit: shows of 100,000 and 200,000 scenes shaped
// like the demo show (a scene dictionary of texts per scene, a cue record per
// scene on each of three layers).
//
// Goals: BM_WriteShow/200000 within 2.5x BM_WriteShow/100000 (the write is
// linear in the show), and BM_WriteShow/100000 within 3x
// BM_CopyAndSortReference/100000 (copying the written bytes with memcpy and
// sorting the show's strings table, the least a writer that stores each text
// once must do). BM_ReadShow is the load's side, for comparison.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "bench/InstructionCount.h"
#include "core/PropertyList.h"
#include "core/Value.h"

namespace {

using zelo::Array;
using zelo::Data;
using zelo::Dictionary;
using zelo::Value;

// A cue record of four 8-bit values (the demo's layout: a 4-byte header,
// 10-byte value records, 4 zero bytes).
Data cueRecord(int scene, int layer) {
  Data d(4 + 4 * 10 + 4, 0);
  d[0] = uint8_t(d.size());
  d[2] = 0xE3;
  d[3] = 0x23;
  for (int v = 0; v < 4; ++v) {
    uint8_t* r = d.data() + 4 + v * 10;
    r[0] = 10;
    r[2] = uint8_t((6 + v) << 5 | 1);
    r[8] = uint8_t(scene + layer * 7 + v);
    r[9] = uint8_t(scene >> 8);
  }
  return d;
}

Value showOf(int scenes) {
  Dictionary sceneList;
  std::map<std::string, Dictionary> layerScenes;
  for (int i = 0; i < scenes; ++i) {
    const std::string uid = std::to_string(1000 + i);
    sceneList[uid] = Value(Dictionary{{"uniqueID", uid},
                                      {"sortIndex", std::to_string(i)},
                                      {"cueNum", std::to_string(i + 1)},
                                      {"name", "Scene " + std::to_string(i + 1)},
                                      {"fadeInTime", "0"},
                                      {"fadeOutTime", i % 10 ? "0" : "1.5"},
                                      {"linkEnable", "0"},
                                      {"loopEnable", i % 2 ? "1" : "0"},
                                      {"freeze", "0"},
                                      {"useAudioDuration", "0"},
                                      {"playSpeed", "1"},
                                      {"filenum", std::to_string(257 + i % 300)}});
    for (int layer = 1; layer <= 3; ++layer)
      layerScenes["Player Layer " + std::to_string(layer)][uid] = Value(cueRecord(i, layer));
  }
  Dictionary fixtures;
  for (auto& [name, records] : layerScenes)
    fixtures[name] = Value(Dictionary{{"Name", name},
                                      {"Parent", "Player"},
                                      {"FixtureLibraryWithVProfilesRef", "Zelo Layer V4 Player"},
                                      {"ScenesMain", Value(std::move(records))}});
  return Value(Dictionary{{"Data", Dictionary{{"kZvProfilesVersion", 4033},
                                              {"kZvShowMode", "kZvShowSceneMode"},
                                              {"DataByFixtureName", Value(std::move(fixtures))},
                                              {"ScenesMain", Value(std::move(sceneList))}}}});
}

const Value& cachedShow(int scenes) {
  static std::map<int, Value> shows;
  auto it = shows.find(scenes);
  if (it == shows.end()) it = shows.emplace(scenes, showOf(scenes)).first;
  return it->second;
}

void BM_WriteShow(benchmark::State& state) {
  const Value& show = cachedShow(int(state.range(0)));
  size_t bytes = 0;
  bench::CountedLoop counted;
  for (auto _ : state) {
    std::string error;
    auto out = zelo::serializePropertyList(show, zelo::PlistFormat::Binary, &error);
    if (!out) {
      state.SkipWithError(error.c_str());
      return;
    }
    bytes = out->size();
    benchmark::DoNotOptimize(out->data());
  }
  counted.done(state.iterations());
  state.counters["bytes"] = double(bytes);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}
BENCHMARK(BM_WriteShow)->Arg(100000)->Arg(200000)->Unit(benchmark::kMillisecond)->UseRealTime();

// The written bytes copied and the strings table (every distinct text, key
// or value, in the order the writer stores them) sorted.
void BM_CopyAndSortReference(benchmark::State& state) {
  const Value& show = cachedShow(int(state.range(0)));
  const Data written = *zelo::serializePropertyList(show, zelo::PlistFormat::Binary, nullptr);
  // The strings table as the writer holds it: each distinct text, key or
  // value once, in the order the walk of the show first meets it.
  std::vector<std::string_view> table;
  {
    std::unordered_set<std::string_view> seen;
    auto add = [&](std::string_view s) {
      if (seen.insert(s).second) table.push_back(s);
    };
    std::function<void(const Value&)> walk = [&](const Value& v) {
      if (const std::string* s = v.asString()) add(*s);
      if (const Array* a = v.asArray())
        for (const Value& item : *a) walk(item);
      if (const Dictionary* d = v.asDictionary())
        for (const auto& [k, item] : *d) {
          add(k);
          walk(item);
        }
    };
    walk(show);
  }
  Data copy(written.size());
  bench::CountedLoop counted;
  for (auto _ : state) {
    std::memcpy(copy.data(), written.data(), written.size());
    std::vector<std::string_view> sorted = table;
    std::sort(sorted.begin(), sorted.end());
    benchmark::DoNotOptimize(copy.data());
    benchmark::DoNotOptimize(sorted.data());
  }
  counted.done(state.iterations());
  state.counters["strings"] = double(table.size());
}
BENCHMARK(BM_CopyAndSortReference)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReadShow(benchmark::State& state) {
  const Data written =
      *zelo::serializePropertyList(cachedShow(int(state.range(0))), zelo::PlistFormat::Binary, nullptr);
  for (auto _ : state) {
    auto v = zelo::parsePropertyList(written, nullptr);
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(BM_ReadShow)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
