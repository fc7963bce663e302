#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#include "bench/AllocationCounter.h"
#include "console/DmxMergeFrame.h"
#include "console/KelmFixture.h"
#include "console/PlaybackContext.h"
#include "console/TickInterval.h"

// One full fixture cell: 20 DMX fixtures of intensity, 16-bit pan and tilt
// and eight 8-bit parameters, half of every kind fading. BM_FixtureTick runs
// each fixture's Tick and RunScriptStep; BM_DirectTick ticks the same
// parameters of an identical cell straight, in the fixture's order.
// Goal: the fixture layer costs at most 1.25 times the direct ticks, with no
// allocation in the timed loop (the "allocations" counter must stay 0).

namespace {

constexpr int kFixtures = 20;
constexpr int kChannels = 13;  // intensity, pan 2, tilt 2, eight 8-bit

ProfileParamEntry entry(uint8_t id, int8_t offset, uint16_t max, uint8_t flags = 0, int8_t fine = -1) {
  ProfileParamEntry e;
  e.mParamID = id;
  e.mDmxChannelOffset = offset;
  e.mEncoderMaxVal = max;
  e.mParamFlags = flags;
  e.mExtraDMXAddressOffset = fine;
  e.mEncoderSensitivity = 1;
  return e;
}

struct CellRig {
  uint8_t values[512] = {};
  uint8_t changed = 0;
  DmxMergeFrame frame;
  kelm::GenericProfileTable table;
  std::vector<std::unique_ptr<kelm::DmxFixture>> fixtures;

  CellRig() {
    ResetPlaybackContext();
    SetPlayTickMilliseconds(20);
    frame.Init(values, &changed);
    table.channelCount = kChannels;
    table.entries[table.entryCount++] = entry(1, 0, 255);
    table.entries[table.entryCount++] = entry(2, 1, 65535, kParamFlag16Bit, 2);
    table.entries[table.entryCount++] = entry(3, 3, 65535, kParamFlag16Bit, 4);
    for (uint8_t k = 0; k < 8; ++k)
      table.entries[table.entryCount++] = entry(static_cast<uint8_t>(5 + k), static_cast<int8_t>(5 + k), 255);
    for (int f = 0; f < kFixtures; ++f) {
      kelm::FixtureBuildInfo info;
      info.fixtureNumber = static_cast<uint16_t>(f + 1);
      info.profile = &table;
      info.dmxBase = static_cast<uint16_t>(f * kChannels);
      info.dmxFrame = info.intensityFrame = &frame;
      fixtures.emplace_back(new kelm::DmxFixture(info, info.fixtureNumber));
      int n = 0;
      for (kelm::LParam* p : fixtures.back()->params) {
        if (!p || p == fixtures.back()->focus3D) continue;
        if (n++ % 2 == 0) p->PlanMove(p->highLimit, kTaggedNoTime, 0x9FFF, kTimingUnchanged);  // 8191 s
      }
    }
  }
};

void BM_FixtureTick(benchmark::State& state) {
  CellRig cell;
  const long before = benchalloc::gAllocations.load();
  for (auto _ : state) {
    for (auto& f : cell.fixtures) {
      f->Tick();
      f->RunScriptStep();
    }
    benchmark::DoNotOptimize(cell.values);
  }
  state.counters["allocations"] = static_cast<double>(benchalloc::gAllocations.load() - before);
  state.SetItemsProcessed(state.iterations() * kFixtures);
}
BENCHMARK(BM_FixtureTick);

void BM_DirectTick(benchmark::State& state) {
  CellRig cell;
  struct Direct {
    kelm::Intensity* intensity;
    uint8_t* idle;
    std::vector<kelm::LParam*> others;
  };
  std::vector<Direct> direct;
  for (auto& f : cell.fixtures) {
    Direct d{f->intensity, &f->changePending, {}};
    for (int i = 1; i < kelm::kFixtureParamSlots; ++i)
      if (f->params[i] && f->params[i] != f->focus3D) d.others.push_back(f->params[i]);
    direct.push_back(std::move(d));
  }
  const long before = benchalloc::gAllocations.load();
  for (auto _ : state) {
    for (Direct& d : direct) {
      d.intensity->Tick(d.idle, true);
      for (kelm::LParam* p : d.others) p->Tick(true);
    }
    benchmark::DoNotOptimize(cell.values);
  }
  state.counters["allocations"] = static_cast<double>(benchalloc::gAllocations.load() - before);
  state.SetItemsProcessed(state.iterations() * kFixtures);
}
BENCHMARK(BM_DirectTick);

}  // namespace
