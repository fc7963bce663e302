#pragma once
// The heads-up pages (see HudWindow.h): output statistics, performance,
// version, output timing and the timecode activity line describe an output
// and the render loop; the DMX page shows one control input universe; the
// two DMX table pages and the lights page belong to the family but no
// selector makes them.
//
// What the pages read of the rest of the program goes through one table of
// services (the clocks, the timecode record, network time, the render
// gate), which tests may point elsewhere; the output screen comes through
// ZeloHudScreenInfo, the DMX input and the player statistics from their
// stores.
#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "inputs/timecode/NetworkTimecode.h"
#include "layerfx/HudWindow.h"

namespace zelo {

struct HudNetworkTime {
  bool valid = false;
  int64_t timeBase = 0;     // ns: network time = frame time - time base
  bool ltcSource = false;   // linear timecode sets the time
  uint32_t masterAddress = 0;  // IPv4 of the time master, host order
};

struct HudServices {
  uint64_t (*frameTimeNs)() = nullptr;  // the frame being rendered
  uint64_t (*nowNs)() = nullptr;
  TimecodeInputRecord (*timecode)() = nullptr;
  HudNetworkTime (*networkTime)() = nullptr;
  int (*renderGateSource)() = nullptr;
  uint64_t (*renderPeriodNs)() = nullptr;  // 0 when none
  int (*frameDivision)() = nullptr;
  bool (*genlockEnabled)() = nullptr;
  bool (*genlockReferenceLocked)() = nullptr;
  double (*levelDb)() = nullptr;
  std::string (*computerName)() = nullptr;
  std::string (*serverAlias)() = nullptr;
  // The "show_hud" value after the debug keys.
  int (*showHudValue)() = nullptr;
  int (*dmxProfile)() = nullptr;
};
// The program's services.
HudServices DefaultHudServices();
// The table the pages read; set by tests (and back with DefaultHudServices()).
HudServices& CurrentHudServices();

// The build texts the version page shows.
std::string HudVersionText();

}  // namespace zelo

class TnScreenStatusHUD : public TnHUDWnd {
 public:
  TnScreenStatusHUD();
  void Update() override;
};

class TnFPSHUD : public TnHUDWnd {
 public:
  TnFPSHUD();
  void Update() override;

 private:
  float hold_ = 0;
  int marker_ = 0;
};

class TnVersionHUD : public TnHUDWnd {
 public:
  TnVersionHUD();
  void Update() override;
  // "Zelo v5 r<revision>", at most 19 characters.
  const char* VersionText() const { return version_.data(); }

 private:
  std::array<char, 84> version_{};
};

class TnOutputTimingHUD : public TnHUDWnd {
 public:
  TnOutputTimingHUD();
  void Update() override;
  // The shared accumulators (tests start from nothing).
  static void ResetAccumulators();
};

class TnActivityHUD : public TnHUDWnd {
 public:
  TnActivityHUD();
  void Update() override;

 private:
  int level_ = 0;
};

class TnDmxHUD : public TnHUDWnd {
 public:
  TnDmxHUD();
  void Update() override;

 private:
  std::array<uint8_t, 512> previous_{};
  std::array<int8_t, 512> marks_{};
  uint64_t lastFrame_ = 0;
};

// The DMX parameter tables of the layer profiles.
class TnObjectHUD : public TnHUDWnd {
 public:
  TnObjectHUD();
  void Update() override;

 protected:
  // texturePage: the effect / 3D-object variant.
  void UpdateTable(bool texturePage);
  std::array<std::array<int, 32>, 14> cache_{};
};

class TnObjectTexHUD : public TnObjectHUD {
 public:
  TnObjectTexHUD();
  void Update() override;
};

class TnLightCamHUD : public TnHUDWnd {
 public:
  TnLightCamHUD();
  void Update() override {}
};

// The parameter tables (tests read them).
std::span<const HudParamDesc> LayerParamTableA();
std::span<const HudParamDesc> LayerParamTableB();
std::span<const HudParamDesc> LayerEffectParamTable();
std::span<const HudParamDesc> LayerObjectParamTable();
