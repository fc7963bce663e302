// One play tick of the default server's cells (global master, output
// master, three layers) through the cells, against the same engine
// fixtures ticked alone: the cells' own share of the tick, which must stay
// small (goal: at most 1.5 times the engine alone).
#include <benchmark/benchmark.h>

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

Value param(int ident, int paramId, int channel) {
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
                          {"VProfileDict", Value(Dictionary{{"parentDmxOffset", 0}, {"dmxChannelCount", 20}})}});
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

}  // namespace
