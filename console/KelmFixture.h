#pragma once
// The engine's fixtures: kelm::Generic (a fixture built from a console
// generic profile table) and kelm::DmxFixture, the concrete fixture that the
// cue model's fixture cells build, tick and destroy.
//
// A cell fills a FixtureBuildInfo and a GenericProfileTable (both outlive
// the fixture), then `new kelm::DmxFixture(info, info.fixtureNumber)`:
// allocation goes through ZeroNew, a null answer means no fixture, and a
// constructor that throws frees its block. Once per play tick the cell calls
// Tick() then RunScriptStep(); it deletes the fixture when it reconfigures.
//
// Play-tick thread only (or under the play-thread lock); ticks never
// allocate.
#include <cstdint>

#include "console/KelmFocus3D.h"
#include "console/KelmOutputManagers.h"
#include "console/KelmParam.h"
#include "console/ProfileParamEntry.h"

struct DmxMergeFrame;

namespace kelm {

// A start, douse or reset script: a count of 16-bit steps.
//   0x0000-0x3FFF  DMX write: channel offset in the high byte, value in the low
//   0x4000-0x7FFF  wait: the low 14 bits in ticks
//   0x8000-0xBFFF  long wait: the low 14 bits in seconds
//   0xC000-0xFFFE  no action
//   0xFFFF         end of script
struct DmxScript {
  uint32_t count = 0;
  const uint16_t* steps = nullptr;
};

constexpr uint16_t kScriptEnd = 0xFFFF;
constexpr int kScriptMaxEntries = 59;

// A fixture's console generic profile in memory, filled by name (never a
// file or wire format).
struct GenericProfileTable {
  uint16_t profileNumber = 0;
  uint16_t focusType = 0;          // 1 or 2 for a 3D focus; set to 2 by a pan or tilt entry
  uint16_t focusGeometry[4] = {};  // pan zero, tilt zero, pan range, tilt range (degrees)
  uint8_t shutterOpen = 0;
  uint8_t shutterClosed = 0;
  uint16_t channelCount = 0;
  DmxScript startScript;
  DmxScript douseScript;
  DmxScript resetScript;
  uint32_t entryCount = 0;                            // 1 to 59
  ProfileParamEntry entries[kScriptMaxEntries] = {};  // by parameter id, intensity first
};

// The record with which a cell asks for a fixture; read by the constructor
// only.
struct FixtureBuildInfo {
  uint16_t fixtureNumber = 0;
  uint8_t invertTilt = 0;
  uint8_t invertPan = 0;
  uint8_t swapPanTilt = 0;
  uint8_t passive = 0;  // parameters built, DMX never initialised, reset or resumed
  uint32_t initWord = 0;
  const GenericProfileTable* profile = nullptr;
  uint16_t dmxBase = 0;  // 0-based slot of the first channel
  uint8_t separateIntensity = 0;
  uint16_t intensityAddress = 0;
  DmxMergeFrame* intensityFrame = nullptr;
  DmxMergeFrame* dmxFrame = nullptr;
};

// A fixture with a generic profile table: owns its parameters and their
// output managers.
class Generic : public Fixture {
 public:
  Generic(const FixtureBuildInfo& info, uint16_t number);
  ~Generic() override;

  void Configure(uint8_t invertTilt, uint8_t invertPan, uint8_t swap, uint16_t number) override;
  void Tick() override;
  uint8_t ParamFlags(int position) const override;
  void OutputAll() override;
  bool HasConsoleData() const override;
  void ApplyParamCommand(const VMsg& instruction, int id) override;
  void ApplyParamCommandIfPresent(const VMsg& instruction, int id) override;
  void ApplyShutterCommand(const VMsg& instruction) override;
  void ApplyParam14Command(const VMsg& instruction) override;
  void ApplyParam15Command(const VMsg& instruction) override;
  void ApplyParam18Command(const VMsg& instruction) override;
  void ApplyParam19Command(const VMsg& instruction) override;
  void ApplyParam16Command(const VMsg& instruction) override;
  void ApplyParam20Command(const VMsg& instruction) override;
  const GenericProfileTable* GetGenericProfile() const override;
  void SetGenericProfile(const GenericProfileTable* table) override;

  // The table entry of a parameter position, or null.
  const ProfileParamEntry* Entry(int position) const;

  const GenericProfileTable* profile = nullptr;
  int16_t entryIndex[kFixtureParamSlots] = {};
  // The parameters of ids 5 and above in id order, then null.
  LParam* tickList[kFixtureParamSlots + 1] = {};
  GenOutputMgr* managers[kFixtureParamSlots] = {};
  // The 3D focus type: the table's, 2 once a pan or tilt entry is built.
  uint16_t focusType = 0;

 protected:
  // ApplyParamCommand's steps after the instruction; shutter: its effect
  // always returns to the home value and there is no snap.
  void FinishParamCommand(LParam& p, const ProfileParamEntry& e, const VMsg& instruction, int result,
                          bool shutter);
};

enum : uint8_t { kScriptNone = 0, kScriptStart = 1, kScriptDouse = 2, kScriptReset = 3 };

class DmxFixture : public Generic {
 public:
  DmxFixture(const FixtureBuildInfo& info, uint16_t fixtureNumber);
  ~DmxFixture() override;

  void ResetToDefaults() override;
  void RunScriptStep() override;
  void Reset(uint8_t runScript) override;
  void LampControl(const VMsg& command) override;
  void Resume() override;
  void Suspend() override;

  // Starts script 1 (start), 2 (douse) or 3 (reset).
  void RunDmxScript(uint8_t id);
  bool CheckScript();
  // Reports what is wrong with a table's scripts; true when nothing is.
  static bool ValidateScripts(const GenericProfileTable& table);
  // Whether entry i writes its DMX channel itself: a later entry on the
  // same channel without the priority bit takes it over.
  static bool DrivesChannel(const GenericProfileTable& table, int entryIndex);

  DmxMergeFrame* dmxFrame = nullptr;
  uint16_t dmxBase = 0;
  uint8_t channelCount = 0;
  uint8_t scriptId = kScriptNone;
  uint8_t scriptStep = 0;
  uint8_t scriptLength = 0;
  int32_t scriptWait = 0;

 private:
  const DmxScript* Script(uint8_t id) const;
  // The fixture's channels from dmxBase set to 0 (release: the slots leave
  // the engine).
  void ZeroChannels(bool release);
};

}  // namespace kelm
