/*
 * Builds a rig whose parameters write through 8-bit output managers into two merge frames, then
 * times passes over it and over a bare stepping loop. The rig plans its fades and starts its waves
 * once, in its constructor, so the timed loop does nothing but tick. The tick list borrows the
 * rig's parameters, so the rig must outlive it. Both rows report their work per parameter, which
 * makes their rates directly comparable.
 */
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#include "bench/AllocationCounter.h"
#include "bench/InstructionCount.h"
#include "console/DmxMergeFrame.h"
#include "console/KelmOutputManagers.h"
#include "console/KelmParam.h"
#include "console/PlaybackContext.h"
#include "console/TickInterval.h"

// One play tick of 1,000 parameters on 8-bit managers over two frames (a
// third in straight fades, a third eased, a third running a sine), against a
// loop that does one 16.16 step and one byte store per parameter.
// Goal: the engine within 12 times the reference, with no allocation in the
// timed loop (the "allocations" counter must stay 0).

namespace {

constexpr int kParams = 1000;
// 500 addresses fit in a frame's 512 slots. Parameter 742, for example, goes to frame 742 / 500 =
// 1 at address 742 % 500 = 242.
constexpr int kPerFrame = kParams / 2;

// The least a parameter's owning fixture can be: its overrides do nothing, since the benchmark
// ticks the parameters itself.
class Show : public kelm::Fixture {
 public:
  Show() : Fixture(false, 1, 1) {}
  void Tick() override {}
  void ResetToDefaults() override {}
  void RunScriptStep() override {}
  bool HasConsoleData() const override { return false; }
  void Suspend() override {}
};

// Parameters are declared last because they are destroyed first, ahead of the managers, frames and
// fixture they were set up with.
struct Engine {
  Show fixture;
  uint8_t values[2][512] = {};
  uint8_t changed[2] = {};
  DmxMergeFrame frames[2];
  std::vector<std::unique_ptr<kelm::DmxOutputMgr8bit>> managers;
  std::vector<std::unique_ptr<kelm::GenParam>> params;

  Engine() {
    ResetPlaybackContext();
    for (int f = 0; f < 2; ++f) frames[f].Init(values[f], &changed[f]);
    for (int i = 0; i < kParams; ++i) {
      kelm::ParamSetup s;
      s.paramIndex = 8;
      s.dmxAddress = static_cast<uint16_t>(i % kPerFrame);
      s.frame = &frames[i / kPerFrame];
      s.fixture = &fixture;
      s.hasEffects = 1;
      managers.push_back(std::make_unique<kelm::DmxOutputMgr8bit>(s, false, nullptr, true));
      s.outputManager = managers.back().get();
      params.push_back(std::make_unique<kelm::GenParam>(s));
      kelm::GenParam& p = *params.back();
      switch (i % 3) {
        case 0:
          p.PlanMove(255, kTaggedNoTime, 0x9FFF, kTimingUnchanged);  // 8191 s
          break;
        case 1:
          p.PlanMove(255, kTaggedNoTime, 0xBFFF, kTimingUnchanged);  // 81.91 s, eased
          break;
        default: {
          // The wave is written straight into the active record, current and base fields alike,
          // before the jump to a level near the middle of the 8-bit range.
          kelm::ParamValueRecord& r = *p.activeRecord;
          r.effect.kind = kelm::kEffectWave;
          r.effect.size = r.effect.baseSize = 100;
          r.effect.basePeriod = r.effect.period = 2000;
          p.JumpToLevel(128);
          break;
        }
      }
    }
  }
};

void BM_ParamTick(benchmark::State& state) {
  Engine engine;
  SetPlayTickMilliseconds(1);
  // The fixture's tick list: its parameters, null-terminated.
  std::vector<kelm::LParam*> list;
  for (auto& p : engine.params) list.push_back(p.get());
  list.push_back(nullptr);
  // Read once the list is complete, so the vector's growth is not counted.
  const long before = benchalloc::gAllocations.load();
  bench::CountedLoop counted;
  for (auto _ : state) {
    kelm::LParam::TickList(list.data(), true);
    benchmark::DoNotOptimize(engine.values);
  }
  counted.done(state.iterations() * kParams);
  state.counters["allocations"] = static_cast<double>(benchalloc::gAllocations.load() - before);
  state.SetItemsProcessed(state.iterations() * kParams);
}
BENCHMARK(BM_ParamTick);

void BM_ReferenceStep(benchmark::State& state) {
  struct Ref {
    // The step is 65536 / 64 = 1024, or 1/64 in 16.16, so the stored byte rises by one every 64
    // passes and wraps to 0 after 256 * 64 = 16,384.
    uint32_t position = 0, step = 0x10000 / 64;
    uint8_t* slot = nullptr;
  };
  static uint8_t values[2][512];
  std::vector<Ref> refs(kParams);
  for (int i = 0; i < kParams; ++i) refs[static_cast<size_t>(i)].slot = &values[i / kPerFrame][i % kPerFrame];
  bench::CountedLoop counted;
  for (auto _ : state) {
    for (Ref& r : refs) {
      r.position += r.step;
      *r.slot = static_cast<uint8_t>(r.position >> 16);
    }
    benchmark::DoNotOptimize(values);
  }
  counted.done(state.iterations() * kParams);
  state.SetItemsProcessed(state.iterations() * kParams);
}
BENCHMARK(BM_ReferenceStep);

}  // namespace
