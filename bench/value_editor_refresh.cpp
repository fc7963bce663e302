// The refresh of a fixture panel whose controllers did not change: update:
// over 60 bound value editors (their deciding model, inside one refresh
// pass as the panel calls it), against reading the same 60 controllers'
// change counts and values directly. The parameters carry edit marks, as
// after a cell's start-up, and one value is off its home, so the panel's
// clear button shows a mark. Each pass ends as the panel's does: the
// members' words merged, the clear button's picture asked for when the word
// changed. Goal: at most 3 times the reference; an unchanged refresh
// allocates nothing ("allocations" stays 0) and composes no picture
// ("imagesComposed" stays 0; "imagesAtSetUp" counts the first pass's).
// Both loops are counted under callgrind as well, the figure that does not
// move with the machine: the reference is one dependent chain of adds, so
// its wall time follows the CPU's add latency and the ratio moves from
// machine to machine more than the counts do.
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bench/AllocationCounter.h"
#include "bench/InstructionCount.h"
#include "show/FixtureCell.h"
#include "show/StatusArray.h"
#include "ui/values/EditorModel.h"
#include "ui/values/PanelRules.h"
#include "ui/values/StatusMarks.h"

namespace {

using zelo::Dictionary;
using zelo::FixtureCell;
using zelo::Value;

constexpr int kEditors = 60;

struct Panel {
  DmxLocationList locations;
  std::recursive_mutex lock;
  std::vector<std::unique_ptr<Value>> entries;
  std::map<std::string, std::shared_ptr<FixtureCell>> byName;
  std::shared_ptr<FixtureCell> server, layer;
  zelo::Array params;
  std::vector<std::unique_ptr<zelo::values::EditorModel>> editors;
  std::vector<zelo::CueValueController*> controllers;
  zelo::DSelection selection{};
  // The panel's merged word and its buffer of member words (kept, as the
  // panel keeps it).
  zelo::DValueStatus panelStatus = 0;
  std::vector<zelo::DValueStatus> words;
  int imagesAtSetUp = 0;

  // One refresh pass as the panel runs it; the number of editors that
  // answered a change.
  int refresh() {
    int changed = 0;
    const zelo::values::RefreshPass pass(&selection);
    words.clear();
    for (const auto& e : editors) {
      changed += e->update(selection) ? 1 : 0;
      words.push_back(e->valueStatus);
    }
    const zelo::DValueStatus merged = zelo::values::MergePanelStatus(layer->loadValueStatus(), words, 0);
    if (merged != panelStatus) {
      panelStatus = merged;
      (void)zelo::values::ClearButtonImage(true, merged);
    }
    return changed;
  }

  std::shared_ptr<FixtureCell> make(const std::string& name, int fixId, const char* parent, int sibling,
                                    const zelo::Array& list) {
    Dictionary e{{"Name", name},
                 {"Location", Value(Dictionary{{"Protocol", "ArtNet"}, {"Universe", 1}, {"DmxAddressOneBased", 1}})}};
    if (parent) {
      e["Parent"] = parent;
      e["Sibling"] = sibling;
    }
    const Value p(Dictionary{{"Type", "Layer"}, {"FixID", fixId}, {"Channels", 80}, {"Parameters", Value(list)}});
    entries.push_back(std::make_unique<Value>(Value(std::move(e))));
    auto cell = std::make_shared<FixtureCell>(entries.back().get(), p, &locations, &lock, std::nullopt);
    byName[name] = cell;
    return cell;
  }

  Panel() {
    zelo::CueModelHooks hooks;
    hooks.fixtureWithName = [this](const std::string& n) -> FixtureCell* {
      auto it = byName.find(n);
      return it == byName.end() ? nullptr : it->second.get();
    };
    zelo::SetCueModelHooks(hooks);
    for (int i = 1; i <= kEditors; ++i)
      params.push_back(Value(Dictionary{{"ID", i}, {"Name", "P" + std::to_string(i)}, {"Type", i % 2 ? 1 : 2}}));
    server = make("S", zelo::kFixIdServer, nullptr, 0, {});
    layer = make("S Layer 1", zelo::kFixIdLayer, "S", 2, params);
    server->addChildFixture(layer, server);
    server->introduceChildrenToParent(server);
    server->setFixIndex(1);
    zelo::DStatusArray::initWithRootFixtures({server.get()});
    for (const Value& p : params) {
      editors.push_back(std::make_unique<zelo::values::EditorModel>());
      editors.back()->bind(p, layer.get(), false, 376);
      controllers.push_back(editors.back()->controller);
    }
    words.reserve(editors.size());
    controllers.front()->SetValue(zelo::kPbSnap, 100, FadeTiming{});
    const int before = zelo::values::ClearButtonImagesComposed();
    refresh();
    imagesAtSetUp = zelo::values::ClearButtonImagesComposed() - before;
  }
  ~Panel() { zelo::SetCueModelHooks({}); }
};

Panel& ThePanel() {
  static Panel panel;
  return panel;
}

void BM_UnchangedPanelRefresh(benchmark::State& state) {
  Panel& panel = ThePanel();
  const long before = benchalloc::gAllocations.load();
  const int imagesBefore = zelo::values::ClearButtonImagesComposed();
  int changed = 0;
  bench::CountedLoop counted;
  for (auto _ : state) {
    changed = panel.refresh();
    benchmark::DoNotOptimize(changed);
  }
  counted.done(state.iterations());
  // Read before the counters below are inserted: each insertion allocates.
  const long allocations = benchalloc::gAllocations.load() - before;
  const int images = zelo::values::ClearButtonImagesComposed() - imagesBefore;
  state.counters["changed"] = changed;
  state.counters["allocations"] = static_cast<double>(allocations);
  state.counters["imagesComposed"] = images;
  state.counters["imagesAtSetUp"] = panel.imagesAtSetUp;
}
BENCHMARK(BM_UnchangedPanelRefresh);

void BM_ReferenceReadControllers(benchmark::State& state) {
  Panel& panel = ThePanel();
  bench::CountedLoop counted;
  for (auto _ : state) {
    double sum = 0;
    for (const zelo::CueValueController* c : panel.controllers) sum += c->LiveChangeCount() + c->CurrentValue();
    benchmark::DoNotOptimize(sum);
  }
  counted.done(state.iterations());
}
BENCHMARK(BM_ReferenceReadControllers);

}  // namespace
