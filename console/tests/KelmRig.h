#pragma once
// Small helpers for the parameter-engine tests: a fixture shell, a plain
// 512-slot frame, a parameter on an 8-bit manager, and a reset of the
// process-wide engine state (context, submaster and console tables, tick).
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "console/ConsoleTable.h"
#include "console/DmxMergeFrame.h"
#include "console/KelmOutputManagers.h"
#include "console/KelmParam.h"
#include "console/PlaybackContext.h"
#include "console/SubmasterTable.h"
#include "console/TickInterval.h"

namespace kelmtest {

class TestFixture : public kelm::Fixture {
 public:
  TestFixture() : Fixture(false, 7, 7) {}
  void Tick() override {}
  void ResetToDefaults() override {}
  void RunScriptStep() override {}
  bool HasConsoleData() const override { return false; }
  void Suspend() override {}
  // A position outside the slots reads as 0 instead of reaching past the array.
  uint8_t ParamFlags(int position) const override {
    return position >= 0 && position < kelm::kFixtureParamSlots ? flags[position] : 0;
  }
  uint8_t flags[kelm::kFixtureParamSlots] = {};
};

// The merge frame is given pointers to this object's own array and change byte, so a Frame must
// stay where it was built and not be copied.
struct Frame {
  uint8_t values[512] = {};
  uint8_t changed = 0;
  DmxMergeFrame frame;
  Frame() { frame.Init(values, &changed); }
};

inline void ResetEngineGlobals() {
  ResetPlaybackContext();
  gPlaybackContext.sourceConsole = 0;
  for (SubmasterState& s : gSubmasterTable) s = SubmasterState{};
  gConsoleTable.engineOptions = 0;
  gConsoleTextRing = ConsoleTextRing{};
  kelm::gMixingSwitch = 0;
  kelm::gBogusEffectData = 0;
  SetPlayTickMilliseconds(0);
  // A fixed seed makes the engine's random numbers the same on each run.
  kelm::SeedEngineRandom(1);
}

// Every console text queued while the link is up.
inline std::vector<std::string> DrainConsoleText() {
  std::vector<std::string> texts;
  while (std::unique_ptr<VMsgMax> m = FlushConsoleText())
    texts.emplace_back(reinterpret_cast<const char*>(m->Payload()), m->Length());
  return texts;
}

inline kelm::ParamSetup MakeSetup(TestFixture& f, Frame& frame, uint8_t index, uint16_t address,
                                  uint16_t resolution = 255) {
  kelm::ParamSetup s;
  s.paramIndex = index;
  s.dmxAddress = address;
  s.resolution = resolution;
  s.frame = &frame.frame;
  s.fixture = &f;
  s.hasEffects = 1;
  return s;
}

// Parameters, each on an 8-bit manager of its own.
struct OwnManagerParam {
  // Declared before the parameter, so it is destroyed after it: the parameter holds a pointer to
  // its manager.
  std::unique_ptr<kelm::DmxOutputMgr8bit> mgr;
  std::unique_ptr<kelm::GenParam> p;
};
struct OwnManagerParams : std::vector<OwnManagerParam> {
  // Takes the setup by value because it fills in the manager pointer. The returned reference stays
  // valid when the vector grows, since only the unique_ptrs move, not the parameters.
  kelm::GenParam& add(kelm::ParamSetup s, bool enabled = true) {
    OwnManagerParam q;
    q.mgr = std::make_unique<kelm::DmxOutputMgr8bit>(s, false, nullptr, enabled);
    s.outputManager = q.mgr.get();
    q.p = std::make_unique<kelm::GenParam>(s);
    push_back(std::move(q));
    return *back().p;
  }
};

// One parameter of a fixture on an 8-bit manager.
struct Rig : ::testing::Test {
  TestFixture fixture;
  Frame frame;
  std::unique_ptr<kelm::DmxOutputMgr8bit> mgr;
  std::unique_ptr<kelm::GenParam> param;

  void SetUp() override {
    ResetEngineGlobals();
    Build(8, 10);
  }
  void Build(uint8_t index, uint16_t address, uint16_t resolution = 255) {
    kelm::ParamSetup s = MakeSetup(fixture, frame, index, address, resolution);
    // The old parameter has to go before the next line destroys the manager it points to.
    param.reset();
    mgr = std::make_unique<kelm::DmxOutputMgr8bit>(s, false, nullptr, true);
    s.outputManager = mgr.get();
    param = std::make_unique<kelm::GenParam>(s);
    fixture.SetParam(index, param.get());
  }
  // The time is that of one tick, so TickMs(2000, 2) advances 4 s.
  void TickMs(uint32_t ms, int times = 1) {
    SetPlayTickMilliseconds(ms);
    for (int i = 0; i < times; ++i) param->Tick(true);
  }
};

// Counts what the parameter hands its manager.
struct CountingMgr : kelm::GenOutputMgr {
  CountingMgr() : GenOutputMgr(kelm::ParamSetup{}) {}
  void Output() override { ++outputs; }
  void OutputTimed(uint16_t value, int32_t hundredths) override {
    ++timed;
    lastValue = value;
    lastHundredths = hundredths;
  }
  int outputs = 0;
  int timed = 0;
  uint16_t lastValue = 0;
  // -1 means no timed output has arrived yet.
  int32_t lastHundredths = -1;
};

}  // namespace kelmtest
