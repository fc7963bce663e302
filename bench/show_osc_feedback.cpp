// The OSC feedback pass of a layer cell whose values did not move
// (updateOscFeedbackTasks without force), against a loop that compares as
// many cached 32-bit values in the same binary. Goal: at most 3 times the
// reference. Nothing may be sent ("sent" stays 0).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "show/FixtureCell.h"
#include "show/OscFeedbackCache.h"

namespace {

using zelo::Dictionary;
using zelo::FixtureCell;
using zelo::Value;

// A layer of the size of the server's own: 80 parameters, idents spread
// over 1 ... 160 as the profiles number them, of the three value types.
constexpr int kParams = 80;

struct FeedbackLayer {
  DmxLocationList locations;
  std::recursive_mutex lock;
  Value entry{Dictionary{{"Name", "Player Layer 1"},
                         {"Location", Value(Dictionary{{"Protocol", "ArtNet"}, {"Universe", 1}, {"DmxAddressOneBased", 1}})}}};
  std::shared_ptr<FixtureCell> cell;
  std::unique_ptr<zelo::OscFeedbackCache> cache;
  int64_t sent = 0;

  FeedbackLayer() {
    zelo::Array params;
    for (int p = 0; p < kParams; ++p) {
      const int type = p % 10 == 0 ? kCueValueLibraryFile : (p % 4 == 0 ? kCueValue16Bit : kCueValue8Bit);
      params.push_back(Value(Dictionary{{"ID", 1 + 2 * p}, {"Name", "P" + std::to_string(p)}, {"Type", type}}));
    }
    const Value profile(Dictionary{{"FixID", static_cast<int>(zelo::kFixIdLayer)}, {"Type", "Layer"},
                                   {"Parameters", Value(params)}});
    cell = std::make_shared<FixtureCell>(&entry, profile, &locations, &lock, std::nullopt);
    cache = std::make_unique<zelo::OscFeedbackCache>(cell->controllersMaxIndex());
    for (const zelo::CueValueController* c : cell->controlList()) {
      zelo::OscFeedbackEntry* e = cache->entry(c->controlIdent);
      e->valuePrefixLength = 16;
      e->address = "/zh/server1/layer1/p";
    }
    zelo::CellOscFeedbackHooks hooks;
    hooks.isOutputtingFeedback = [] { return true; };
    hooks.setupPrefixForPath = [](const std::string&, zelo::OscFeedbackEntry& e) {
      e.valuePrefixLength = 16;
      return true;
    };
    hooks.sendParamFeedback = [this](zelo::OscFeedbackEntry&, float, float) { ++sent; };
    zelo::SetCellOscFeedbackHooks(hooks);
    cell->updateOscFeedbackTasks(*cache, true);  // every value out once
    sent = 0;
  }
  ~FeedbackLayer() { zelo::SetCellOscFeedbackHooks({}); }
};

void BM_UnchangedLayerFeedback(benchmark::State& state) {
  FeedbackLayer layer;
  for (auto _ : state) {
    layer.cell->updateOscFeedbackTasks(*layer.cache, false);
    benchmark::ClobberMemory();
  }
  state.counters["sent"] = static_cast<double>(layer.sent);
}
BENCHMARK(BM_UnchangedLayerFeedback);

// The reference: as many cached values compared with the live ones.
void BM_CompareCachedValues(benchmark::State& state) {
  std::vector<int32_t> cached(kParams), live(kParams);
  for (int i = 0; i < kParams; ++i) cached[i] = live[i] = i * 3;
  for (auto _ : state) {
    int changed = 0;
    for (int i = 0; i < kParams; ++i) {
      benchmark::DoNotOptimize(live[i]);
      if (live[i] != cached[i]) ++changed;
    }
    benchmark::DoNotOptimize(changed);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_CompareCachedValues);

}  // namespace
