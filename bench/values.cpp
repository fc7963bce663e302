// Reading and writing a show-sized dictionary: 200 cues of a dozen keys.
#include <benchmark/benchmark.h>

#include "core/Json.h"
#include "core/PropertyList.h"

namespace {

// Times four operations on one generated value: writing it as a binary property list, reading that
// list back, reading it from JSON text, and copying it. Input is built before the timing loop
// starts, so only the operation itself is measured.
zelo::Value showLike() {
  zelo::Array cues;
  for (int i = 0; i < 200; ++i) {
    // The entries mix integers, text, fractions, a flag, a nested array, a date and raw bytes, so
    // several value kinds are covered; the thumbs alone come to 200 x 64 = 12,800 bytes.
    cues.push_back(zelo::Value(zelo::Dictionary{{"number", i},
                                                {"name", "Cue " + std::to_string(i)},
                                                {"fade", 2.5},
                                                {"follow", false},
                                                {"layers", zelo::Array{1, 2, 3, 4, 5, 6, 7, 8}},
                                                {"opacity", 0.75},
                                                {"when", zelo::Date{7.3e8 + i}},
                                                {"thumb", zelo::Data(64, 0x5A)}}));
  }
  return zelo::Value(zelo::Dictionary{{"cues", std::move(cues)}, {"version", 3}});
}

void BM_WriteBinaryPlist(benchmark::State& state) {
  const zelo::Value v = showLike();
  for (auto _ : state) benchmark::DoNotOptimize(zelo::writePropertyList(v, zelo::PlistFormat::Binary));
}
BENCHMARK(BM_WriteBinaryPlist);

void BM_ReadBinaryPlist(benchmark::State& state) {
  const zelo::Data bytes = *zelo::writePropertyList(showLike(), zelo::PlistFormat::Binary);
  for (auto _ : state) benchmark::DoNotOptimize(zelo::readPropertyList(bytes));
}
BENCHMARK(BM_ReadBinaryPlist);

void BM_ReadJson(benchmark::State& state) {
  const std::string text = zelo::writeJson(showLike());
  for (auto _ : state) benchmark::DoNotOptimize(zelo::readJson(text));
}
BENCHMARK(BM_ReadJson);

void BM_CopyValue(benchmark::State& state) {
  const zelo::Value v = showLike();
  for (auto _ : state) {
    // The copy is local to the iteration, so its destruction is timed along with its construction.
    zelo::Value copy = v;
    benchmark::DoNotOptimize(copy);
  }
}
BENCHMARK(BM_CopyValue);

}  // namespace
