#pragma once
// What the heads-up pages read of the output screen they describe: its mix,
// format, rate, genlock answers and statistics records, without Qt. The
// render core hands a page the screen as its own adapter (outputs/screens
// RenderScreenBridge), which answers these for the live ZeloScreen; tests
// give pages screens of their own.
//
// Threads: read on the render thread while the output render holds the
// output-context lock, so a screen rebuild cannot run meanwhile.
#include <cstdint>
#include <optional>
#include <string>

#include "outputs/screens/ZeloDisplayLink.h"

namespace zelo {

struct OutputTimingHUDStats {
  bool valid = false;
  uint64_t frameNumber = 0;
  uint64_t renderBegin = 0, renderCompleteFrameStart = 0, renderComplete = 0;
  uint64_t renderDuration = 0, renderDurationMax = 0;
  uint32_t renderCompleteCount = 0;
  bool outputTimingValid = false;
  uint64_t outputTiming[6] = {};
};

struct OutputHUDStats {
  int32_t valid = 0;
  int32_t mixIndex = 0;
  int32_t screenType = 0;
  int32_t syncGroup = 0;
  double refreshHz = 0;
  double framePeriodMs = 0;
  int32_t counterValid = 0;
  uint64_t counter = 0;
  // A network stream's frames, beside its rate.
  int32_t secondCounterValid = 0;
  uint64_t secondCounter = 0;
  std::string label;
  // The video output's counts.
  int32_t droppedSubmissions = 0, frameErrors = 0, dropsPerSecond = 0, errorsPerSecond = 0;
  bool playbackStarted = false, lockToMaster = false, rateCompatible = false;
  bool activelyLocked = false, hardwareReferenceLocked = false;
  int32_t statusCode = 0;
  std::string statusText;
};

struct HudSize {
  double width = 0, height = 0;
};

class ZeloHudScreenInfo {
 public:
  virtual ~ZeloHudScreenInfo() = default;
  virtual std::string mixName() const = 0;
  // The mix rectangle's display number and size.
  virtual int32_t mixScreenIndex() const = 0;
  virtual HudSize mixSize() const = 0;
  virtual int32_t mixIndex() const = 0;
  virtual HudSize bounds() const = 0;
  // 1 underscan, 2 overscan, 3 anamorphic, other centre.
  virtual int32_t fitMode() const = 0;
  // 0 display, 1 capture card, 2 network stream or shared texture.
  virtual int32_t screenType() const = 0;
  virtual bool isNDI() const = 0;
  virtual HudSize screenActualOutputSize() const = 0;
  virtual double deckLinkOutputRefresh() const = 0;
  virtual double ndiOutputRefresh() const = 0;
  // The chosen sync screen (its display link opens the render gate), and
  // the mix's own sync-screen setting.
  virtual bool isSyncScreen() const = 0;
  virtual bool sync_screen() const = 0;
  virtual bool decklinkOutputActive() const = 0;
  virtual bool isBmdGenlockMaster() const = 0;
  virtual bool isBmdGenlockAttemptLockToMaster() const = 0;
  virtual bool isBmdGenlockRateCompatible() const = 0;
  virtual bool isBmdGenlockActivelyLocked() const = 0;
  virtual bool isBmdHardwareReferenceLocked() const = 0;
  // The display link's status; none for a screen without a link.
  virtual std::optional<ScreenStatus> screenStatus() const = 0;
  virtual OutputHUDStats outputHUDStats() const = 0;
  virtual OutputTimingHUDStats outputTimingHUDStats() const = 0;
};

}  // namespace zelo
