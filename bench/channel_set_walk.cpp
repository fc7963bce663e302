// The walk the OSC feedback and every editor refresh make over a selection:
// a full patch (64 root fixtures of 5 leaves each) walked with
// ChannelSetFirstSpec / ChannelSetNextSpec, each leaf's plane looked up and
// one record read, against a loop over a precomputed vector of the same 320
// plane pointers reading the same record. Goal: at most 3 times the
// reference; the walk allocates nothing ("allocations" stays 0).
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bench/AllocationCounter.h"
#include "show/FixtureCell.h"
#include "show/StatusArray.h"

namespace {

using zelo::Dictionary;
using zelo::FixtureCell;
using zelo::Value;

constexpr int kRoots = 64;

// Owns everything the cells were given addresses of. Members are destroyed in reverse order, so
// the cell containers release their cells before the entries, the lock and the locations go; keep
// them declared after those three.
struct Patch {
  DmxLocationList locations;
  std::recursive_mutex lock;
  // Each entry has its own heap block, so the raw pointer handed to its cell stays good when this
  // vector grows.
  std::vector<std::unique_ptr<Value>> entries;
  std::map<std::string, std::shared_ptr<FixtureCell>> byName;
  std::vector<std::shared_ptr<FixtureCell>> roots;
  std::vector<const zelo::StatusPlane*> planes;

  // Makes one cell and registers it under its name, which must be unique here, as a repeated name
  // would replace the earlier map entry. An empty parent marks a root and leaves out both Parent
  // and Sibling.
  std::shared_ptr<FixtureCell> make(const std::string& name, int fixId, const std::string& parent, int sibling) {
    Dictionary e{{"Name", name},
                 {"Location", Value(Dictionary{{"Protocol", "ArtNet"}, {"Universe", 1}, {"DmxAddressOneBased", 1}})}};
    if (!parent.empty()) {
      e["Parent"] = parent;
      e["Sibling"] = sibling;
    }
    zelo::Array params;
    // Server cells get an empty parameter list. The others get one parameter with ID 7, the same
    // number as the entry index both timed loops read.
    if (fixId != zelo::kFixIdServer)
      params.push_back(Value(Dictionary{{"ID", 7}, {"Name", "Opacity"}, {"Type", 1}}));
    const Value p(Dictionary{{"Type", "Layer"}, {"FixID", fixId}, {"Channels", 8}, {"Parameters", Value(params)}});
    entries.push_back(std::make_unique<Value>(Value(std::move(e))));
    auto cell = std::make_shared<FixtureCell>(entries.back().get(), p, &locations, &lock, std::nullopt);
    byName[name] = cell;
    return cell;
  }

  Patch() {
    zelo::CueModelHooks hooks;
    // The lambda keeps a pointer to this patch, so the patch must stay in place while the hooks
    // are installed.
    hooks.fixtureWithName = [this](const std::string& n) -> FixtureCell* {
      auto it = byName.find(n);
      return it == byName.end() ? nullptr : it->second.get();
    };
    zelo::SetCueModelHooks(hooks);
    std::vector<FixtureCell*> raw;
    for (int r = 1; r <= kRoots; ++r) {
      const std::string server = "S" + std::to_string(r);
      auto root = make(server, zelo::kFixIdServer, "", 0);
      const std::pair<int, int> parts[] = {{zelo::kFixIdGlobalMaster, 0}, {zelo::kFixIdOutputMaster, 1},
                                           {zelo::kFixIdLayer, 2},        {zelo::kFixIdLayer, 3},
                                           {zelo::kFixIdLayer, 4}};
      for (const auto& [id, sibling] : parts)
        root->addChildFixture(make(server + " " + std::to_string(sibling), id, server, sibling), root);
      root->introduceChildrenToParent(root);
      // Roots are numbered from 1, while the walks take a parentID of 0 as their end.
      root->setFixIndex(r);
      roots.push_back(root);
      raw.push_back(root.get());
    }
    zelo::DStatusArray::initWithRootFixtures(raw);
    zelo::ChannelSetBuildFromFixtures(raw);
    const zelo::DChannelBits& set = zelo::PatchedChannelSet();
    // Collected with the same walk that is timed below, so the reference loop visits the same
    // planes in the same order.
    for (zelo::DChannelSpec s = zelo::ChannelSetFirstSpec(set); s.parentID != 0; s = zelo::ChannelSetNextSpec(set, s))
      planes.push_back(zelo::DStatusArray::statusForChannelSpec(s));
  }
  // The installed hook reads byName, so it is replaced before that map is destroyed.
  ~Patch() { zelo::SetCueModelHooks({}); }
};

// Built on the first call and then shared, so both benchmarks read the same planes whichever runs
// first.
Patch& ThePatch() {
  static Patch patch;
  return patch;
}

void BM_WalkPatchedSet(benchmark::State& state) {
  Patch& patch = ThePatch();
  const zelo::DChannelBits& set = zelo::PatchedChannelSet();
  const long before = benchalloc::gAllocations.load();
  int leaves = 0;
  for (auto _ : state) {
    uint32_t sum = 0;
    // Restarted on each pass, so the counter reports one walk rather than a total over the
    // iterations.
    leaves = 0;
    for (zelo::DChannelSpec s = zelo::ChannelSetFirstSpec(set); s.parentID != 0;
         s = zelo::ChannelSetNextSpec(set, s)) {
      const zelo::StatusPlane* plane = zelo::DStatusArray::statusForChannelSpec(s);
      if (plane->valid) sum += plane->entries[7].changeCount;
      ++leaves;
    }
    benchmark::DoNotOptimize(sum);
  }
  // Read before the counters below are inserted: each insertion allocates.
  const long allocations = benchalloc::gAllocations.load() - before;
  state.counters["leaves"] = leaves;
  state.counters["planes"] = static_cast<double>(patch.planes.size());
  state.counters["allocations"] = static_cast<double>(allocations);
}
BENCHMARK(BM_WalkPatchedSet);

void BM_ReferencePlaneVector(benchmark::State& state) {
  Patch& patch = ThePatch();
  const std::vector<const zelo::StatusPlane*>& planes = patch.planes;
  for (auto _ : state) {
    uint32_t sum = 0;
    for (const zelo::StatusPlane* plane : planes) {
      // The same validity test as in the walk, which leaves the way a plane is reached as the
      // difference between the loops.
      if (plane->valid) sum += plane->entries[7].changeCount;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.counters["planes"] = static_cast<double>(planes.size());
}
BENCHMARK(BM_ReferencePlaneVector);

}  // namespace
