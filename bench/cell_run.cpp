// One play tick of the default server's cells (global master, output
// master, three layers) through the cells, against the same engine
// fixtures ticked alone: the cells' own share of the tick, which must stay
// small (goal: at most 1.5 times the engine alone). Beside it the recall of
// an 80-value cue into one cell, which must allocate nothing (the
// "allocations" counter stays 0).
#include <benchmark/benchmark.h>

#include "bench/AllocationCounter.h"

#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "console/KelmFixture.h"
#include "console/TickInterval.h"
#include "show/FixtureCell.h"

namespace {

using zelo::Data;
using zelo::Dictionary;
using zelo::FixtureCell;
using zelo::Value;

Value param(int ident, int paramId, int channel, int channelCount = 20) {
  ProfileParamEntry e{};
  e.mParamID = static_cast<uint8_t>(paramId);
  e.mDmxChannelOffset = static_cast<int8_t>(channel);
  e.mEncoderMaxVal = 255;
  e.mExtraDMXAddressOffset = -1;
  Data bytes(sizeof e);
  std::memcpy(bytes.data(), &e, sizeof e);
  return Value(Dictionary{{"ID", ident},
                          {"Name", "P" + std::to_string(ident)},
                          {"Type", 1},
                          {"DmxAddressOneBased", channel + 1},
                          {"mEncoderSensitivity", Value(bytes)},
                          {"VProfileDict", Value(Dictionary{{"parentDmxOffset", 0}, {"dmxChannelCount", channelCount}})}});
}

struct DefaultServer {
  DmxLocationList locations;
  std::recursive_mutex lock;
  std::vector<std::unique_ptr<Value>> entries;
  std::vector<std::shared_ptr<FixtureCell>> cells;

  DefaultServer() {
    SetPlayTickMilliseconds(16);
    const int fixIds[] = {zelo::kFixIdGlobalMaster, zelo::kFixIdOutputMaster, zelo::kFixIdLayer, zelo::kFixIdLayer,
                          zelo::kFixIdLayer};
    for (int i = 0; i < 5; ++i) {
      zelo::Array params;
      for (int p = 0; p < 20; ++p) params.push_back(param(p + 1, p + 1 == 1 ? 1 : p + 5, p));
      Value profile(Dictionary{{"FixID", fixIds[i]}, {"Type", "Layer"}, {"Parameters", Value(params)}});
      entries.push_back(std::make_unique<Value>(Dictionary{
          {"Name", "Layer " + std::to_string(i)},
          {"Location", Value(Dictionary{{"Protocol", "ArtNet"}, {"Universe", 1}, {"DmxAddressOneBased", 1 + 30 * i}})}}));
      cells.push_back(std::make_shared<FixtureCell>(entries.back().get(), profile, &locations, &lock, std::nullopt));
    }
  }
};

void BM_CellsTick(benchmark::State& state) {
  DefaultServer server;
  for (auto _ : state) {
    for (auto& c : server.cells) c->runFixture(0x10);
  }
}
BENCHMARK(BM_CellsTick);

void BM_EngineFixturesAlone(benchmark::State& state) {
  DefaultServer server;
  for (auto _ : state) {
    for (auto& c : server.cells) {
      for (int i = 0; kelm::DmxFixture* f = c->engineFixture(i); ++i) {
        f->Tick();
        f->RunScriptStep();
      }
    }
  }
}
BENCHMARK(BM_EngineFixturesAlone);

// A cue record of 8-bit values without timing, one per ident from 1.
Data cueOf(uint16_t fixId, int count, int value) {
  Data d = {0, 0, static_cast<uint8_t>(fixId & 0xFF), static_cast<uint8_t>(fixId >> 8)};
  for (int ident = 1; ident <= count; ++ident) {
    const uint16_t w[5] = {10, static_cast<uint16_t>(ident << 5 | 1), 0, 0, static_cast<uint16_t>(value)};
    for (uint16_t x : w) {
      d.push_back(static_cast<uint8_t>(x & 0xFF));
      d.push_back(static_cast<uint8_t>(x >> 8));
    }
  }
  d.insert(d.end(), {0, 0, 0, 0});
  d[0] = static_cast<uint8_t>(d.size() & 0xFF);
  d[1] = static_cast<uint8_t>(d.size() >> 8);
  return d;
}

void BM_Recall80Values(benchmark::State& state) {
  constexpr int kValues = 80;
  SetPlayTickMilliseconds(16);
  DmxLocationList locations;
  std::recursive_mutex lock;
  zelo::Array params;
  // The first 50 drive engine parameters (the engine's parameter ids end
  // below 60), the others are values without a channel.
  for (int p = 0; p < kValues; ++p) {
    if (p < 50) {
      params.push_back(param(p + 1, p == 0 ? 1 : p + 5, p, 50));
    } else {
      params.push_back(Value(Dictionary{{"ID", p + 1}, {"Name", "P" + std::to_string(p + 1)}, {"Type", 1}}));
    }
  }
  const Value profile(Dictionary{{"FixID", static_cast<int>(zelo::kFixIdLayer)}, {"Type", "Layer"}, {"Parameters", Value(params)}});
  Value entry(Dictionary{
      {"Name", "Layer 1"},
      {"Location", Value(Dictionary{{"Protocol", "ArtNet"}, {"Universe", 1}, {"DmxAddressOneBased", 1}})}});
  FixtureCell cell(&entry, profile, &locations, &lock, std::nullopt);
  const Data low = cueOf(zelo::kFixIdLayer, kValues, 10), high = cueOf(zelo::kFixIdLayer, kValues, 200);
  const ZvCueData a(low.data(), low.size()), b(high.data(), high.size());
  // Warm up: the first recall may size what later ones reuse.
  cell.executeCueEvent(&a, kTCValInvalid, 0, 0);
  cell.executeCueEvent(&b, kTCValInvalid, 0, 0);
  const long before = benchalloc::gAllocations.load();
  bool flip = false;
  for (auto _ : state) {
    benchmark::DoNotOptimize(cell.executeCueEvent(flip ? &a : &b, kTCValInvalid, 0, 0));
    flip = !flip;
  }
  state.counters["allocations"] = static_cast<double>(benchalloc::gAllocations.load() - before);
}
BENCHMARK(BM_Recall80Values);

}  // namespace
