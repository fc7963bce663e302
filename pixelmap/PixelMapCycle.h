#pragma once
// The pixel mapper's frame cycle: the one-time set-up, the run of every
// rendered frame (captures on the GPU, sampling on the shared worker pool,
// one transmission after the last sampling), the switches the application
// forwards, the reset and clear operations and the status-line text.
//
// The busy counter is the only join of a run: the run counts itself while it
// starts its captures, and each capture in flight counts once; every count is
// dropped exactly once (by the capture's failure, its sampling, or the
// transmission), and the decrement that leaves fewer than two schedules the
// transmission, which drops the run's own count.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct ZeloRenderingPass;

namespace zelo {

class ZeloPixelMapper;

inline constexpr uint64_t kPollTimeoutNs = 1'000'000'000;
inline constexpr uint64_t kMinUpdateNs = 30'000'000;
inline constexpr uint64_t kMinUpdateSlowNs = 38'000'000;
inline constexpr uint64_t kMinUpdateSlowestNs = 54'000'000;
inline constexpr uint64_t kHighlightLifetimeNs = 2'500'000'000;
inline constexpr uint64_t kSubnetWarningNs = 3'000'000'000;
inline constexpr uint64_t kSendErrorNs = 4'000'000'000;
inline constexpr uint64_t kMismatchNs = 6'000'000'000;
inline constexpr int kScreenLockAttempts = 6;

void PixelMapSetup();
void PixelMapBusyIncrement();
// Never below 0; the new count.
int PixelMapBusyDecrement();
int PixelMapBusyCount();

void RunPixelMappers(ZeloRenderingPass* pass);
// The end of a mapper's capture (the GPU's completion): a captured surface
// goes to the sampling on the worker pool; a failed capture, or one whose
// mapper has no image any more, drops the capture's count at once.
void FinishPixelMapCapture(const std::shared_ptr<ZeloPixelMapper>& mapper, bool succeeded);
void WaitAndTransmit();
void StopPixelMappers(const std::vector<ZeloPixelMapper*>& mappers);
void StopPixelMapper(ZeloPixelMapper* mapper);
void ResetAllPixelMappers();
void ClearAllPixelMappers();

void SetPixelMapMasterControl(int value);
void SetPixMapDisable(bool disable);
void SetNoCmyOutput(bool on);
void SetPixelMapMasterLevel(int value);
void SetPixelMapUpdateRate(int rate, float fps);
void EnablePixelMapTrace(bool on);
void PerformArtPoll();
void PixelMapCheckNetworkChanges();
void SetPixelMapInterface(const std::string& name);

std::string PixelMapStatusText();

void AutoPlaceBlackoutEnable(int uniqueId, bool allContexts);
void AutoPlaceBlackoutClear();
bool AutoPlaceBlackoutActive(int uniqueId);

// The three host times a run notes in its render pass: run start, end of the
// last sampling, end of transmission (0 until written), and the rendered
// frame (the display frame count) whose outputs the run captured. `sending`
// is the host time just before the run's first packet left (0 until then).
struct PixelMapRunTimes {
  uint64_t start = 0, sampled = 0, transmitted = 0;
  int frame = -1;
  uint64_t sending = 0;
};
// The run in progress (or the last one started).
PixelMapRunTimes PixelMapLastRunTimes();
// The last run whose universes went on the wire: what a receiver of a DMX
// frame can read to know the rendered frame it was sampled from.
PixelMapRunTimes PixelMapLastTransmittedRun();
// The last runs that went on the wire, oldest first (at most
// kKeptTransmittedRuns). A receiver that stamps its packets on arrival finds
// the run a packet came from as the last one whose `sending` precedes it:
// runs never overlap, since a run is skipped while the last is in flight.
inline constexpr size_t kKeptTransmittedRuns = 64;
std::vector<PixelMapRunTimes> PixelMapTransmittedRuns();

}  // namespace zelo
