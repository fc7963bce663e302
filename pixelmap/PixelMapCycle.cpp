// The one-time set-up, the busy counter, the switches, reset and clear, and
// the status text of the pixel mapper.
#include "pixelmap/PixelMapCycle.h"

#include <cstring>
#include <mutex>

#include "app/ScreenLock.h"
#include "control/DmxInputStore.h"
#include "core/HostTime.h"
#include "core/LogPrintf.h"
#include "core/Prefs.h"
#include "core/StringFormat.h"
#include "core/TnLog.h"
#include "pixelmap/PixelMapPrefs.h"
#include "pixelmap/PixelMapState.h"
#include "pixelmap/ZeloPixelMapper.h"

namespace zelo {
namespace {

// Keeps the mapper's shared state consistent while runs, resets and status calls overlap.
// mapperLock covers the tables, busyLock the count of work in flight, and errorLock the error and
// mismatch fields, while the switches are atomics set without a lock. Set-up fills in the start
// values once. Clearing takes mapperLock, waits for the busy count to reach 0 and then takes the
// screen lock, in that order. The status text reads the same state and returns at the first
// condition that applies.
constexpr int kMasterDisable = 255;
constexpr int kMasterNoCmy = 254;
constexpr uint64_t kNsPerSecond = 1'000'000'000;

}  // namespace

void PixelMapSetup() {
  PixelMapState& s = PM();
  std::lock_guard lock(s.mapperLock);
  if (s.setUpDone) return;
  for (auto& layer : s.qxLayers) layer.reset();
  // About 30 updates a second (1000 / 30 is 33) until SetPixelMapUpdateRate stores another step.
  s.elapsedStepMs.store(33);
  s.artPollDisabled = PixmapArtPollDisabled();
  LogPrintf("gArtPollDisable %d\n", s.artPollDisabled ? 1 : 0);
  {
    std::lock_guard busy(s.busyLock);
    s.busy = 0;
  }
  s.setUpDone = true;
  OpenPixelMapTxSocket();
  PrepareSacnSyncPacket();
}

void PixelMapBusyIncrement() {
  PixelMapState& s = PM();
  std::lock_guard lock(s.busyLock);
  ++s.busy;
}

int PixelMapBusyDecrement() {
  PixelMapState& s = PM();
  std::lock_guard lock(s.busyLock);
  // An unmatched decrement leaves the count at 0; a negative count would keep the wait in
  // ClearAllPixelMappers, which ends only at exactly 0, from finishing.
  if (s.busy > 0) --s.busy;
  return s.busy;
}

int PixelMapBusyCount() {
  PixelMapState& s = PM();
  std::lock_guard lock(s.busyLock);
  return s.busy;
}

void StopPixelMappers(const std::vector<ZeloPixelMapper*>& mappers) {
  for (ZeloPixelMapper* m : mappers) {
    if (!m) continue;
    LogPrintf("stopping %s\n", m->description().c_str());
    m->reset();
  }
}

void StopPixelMapper(ZeloPixelMapper* m) {
  if (m) LogPrintf("stop one: %s\n", m->description().c_str());
}

// Resets the mappers in place: unlike ClearAllPixelMappers, it keeps the mapper list, the
// universes and the merge and track tables.
void ResetAllPixelMappers() {
  PixelMapState& s = PM();
  std::lock_guard lock(s.mapperLock);
  if (s.verbose.load()) LogPrintf("ZeloPixelMapper +resetAll\n");
  for (auto& m : s.mappers) m->reset();
  s.totalPixelCount = 0;
}

void ClearAllPixelMappers() {
  PixelMapState& s = PM();
  std::lock_guard lock(s.mapperLock);
  // No run may be in flight while the tables go: the sampling and the
  // transmission read them without a lock.
  while (PixelMapBusyCount() != 0) WaitUntilHostTimeNs(HostTimeNs() + 1'000'000);
  std::unique_lock<std::recursive_timed_mutex> screens(gScreenLock, std::defer_lock);
  // Keeps trying until the lock is held. The first six failed seconds pass silently; from the
  // seventh on, each failed try logs an error.
  for (int attempt = 1; !screens.try_lock_for(std::chrono::seconds(1)); ++attempt)
    if (attempt > kScreenLockAttempts)
      LogAtLevel(kLogError, "[PixelMap] ERROR: timeout attempting to reset PixelMapping (gScreenLock)");
  s.mappers.clear();
  for (auto& layer : s.qxLayers)
    if (layer) s.mappers.push_back(layer);  // the Qx layer mappers stay, unconfigured
  for (auto& layer : s.qxLayers)
    if (layer) layer->setValid(false);
  s.universes.clear();
  s.universesWithoutInterface = 0;
  s.totalPixelCount = 0;
  ClosePixelMapSacnSocket();
  s.sacnPriority = kSacnDefaultPriority;
  // Groups go back to neutral in place: full levels, and a control address of 0, which makes
  // UpdateGroupsAndTracking skip them.
  for (GroupRecord& g : s.groups) {
    g.controlAddress = g.controlUniverse = g.controlValue = 0;
    g.memberCount = 0;
    g.intensity = g.red = g.green = g.blue = g.white = 1.0f;
    g.override = false;
  }
  // The table keeps its size, but with a capacity of 0 FindOrAddMergeSource adds nothing until
  // ResizeMergeArray has run again.
  for (MergeSource& m : s.merges) m = MergeSource{};
  s.mergeUsed = 0;
  s.mergeCapacity = 0;
  s.lastMerge = -1;
  s.mergeKeys.clear();
  s.tracks.clear();
  SetDmxInputSubscriptions(kDmxReaderPixelMapper, {});
  s.errors.clear();
  {
    // PixelMapStatusText changes these fields under the same lock.
    std::lock_guard e(s.errorLock);
    s.mismatchNs = 0;
    s.mismatchCountdown = 0;
  }
  s.incompatible = false;
}

// ---- Switches ----

void SetPixelMapMasterControl(int v) {
  PixelMapState& s = PM();
  // One value drives both switches: 255 disables the output, 254 sets noCmy, and any other value
  // clears both, whatever the separate setters stored before.
  s.outputDisabled.store(v == kMasterDisable);
  s.noCmy.store(v == kMasterNoCmy);
}

void SetPixMapDisable(bool disable) {
  PM().outputDisabled.store(disable);
}

void SetNoCmyOutput(bool on) {
  PM().noCmy.store(on);
}

void SetPixelMapMasterLevel(int v) {
  PM().masterLevel.store(static_cast<float>(v) / 255.0f);
}

void SetPixelMapUpdateRate(int rate, float) {
  // The step is in whole milliseconds, so a rate of 40 gives 25. A rate of 0 or less keeps the
  // current step and avoids a division by zero.
  if (rate > 0) PM().elapsedStepMs.store(1000 / rate);
}

void EnablePixelMapTrace(bool on) {
  PM().trace.store(on);
}

void PerformArtPoll() {
  // The table is emptied before the poll goes out, so no answer to this poll is wiped.
  ClearPollTable();
  ZeloPixelMapper::performPoll();
}

void PixelMapCheckNetworkChanges() {
  PixelMapState& s = PM();
  bool changed = false;
  {
    std::lock_guard lock(s.mapperLock);
    // The call stands left of the || so that every universe is checked; the other way round, the
    // first change would skip the rest.
    for (auto& [key, u] : s.universes) changed = u->checkNetworkChanges() || changed;
  }
  // The poll starts after mapperLock is released.
  if (changed && !PixmapArtPollDisabled()) PerformArtPoll();
}

void SetPixelMapInterface(const std::string& name) {
  ParsedDestination d = ParseDestinationAddress(name, PixelMapInterfaceList());
  LogPrintf("setInterface %s %08x, %08x\n", name.c_str(), d.interfaceAddress, d.interfaceMask);
  LogPrintf("   broadcast is %08x\n", d.interfaceAddress | ~d.interfaceMask);
}

void AutoPlaceBlackoutEnable(int uniqueId, bool allContexts) {
  PixelMapState& s = PM();
  s.autoPlaceId.store(uniqueId);
  s.autoPlaceAll.store(allContexts);
  LogPrintf("PixMap auto-place blackout enabled: unique_id=%d allContexts=%d\n", uniqueId, allContexts ? 1 : 0);
}

void AutoPlaceBlackoutClear() {
  PixelMapState& s = PM();
  LogPrintf("PixMap auto-place blackout cleared: unique_id=%d allContexts=%d\n", s.autoPlaceId.load(),
            s.autoPlaceAll.load() ? 1 : 0);
  s.autoPlaceId.store(-1);
  s.autoPlaceAll.store(false);
}

bool AutoPlaceBlackoutActive(int uniqueId) {
  PixelMapState& s = PM();
  if (s.autoPlaceAll.load()) return true;
  const int id = s.autoPlaceId.load();
  // The cleared id is -1, so the test for id >= 0 keeps a caller's own -1 from matching it.
  return id >= 0 && id == uniqueId;
}

// ---- Status text ----

std::string PixelMapStatusText() {
  PixelMapState& s = PM();
  std::lock_guard lock(s.mapperLock);
  if (s.incompatible) return "ERROR: Pixel Mapping incompatible version";
  if (PixmapEnabled() == 0) return "Pixel Mapping disabled";
  if (s.mappers.empty()) return "ALERT: Pixel Mapping no pixels patched";
  if (s.outputDisabled.load()) return "ALERT: Pixel Mapping output disabled by DMX";
  if (PixmapIsBackup()) return "ALERT: Pixel Mapping output disabled (backup mode)";
  const uint64_t now = HostTimeNs();
  {
    std::lock_guard e(s.errorLock);
    // Old messages expire when the status is read: a subnet warning after 3 seconds, a send error
    // after 4.
    if (!s.subnetWarning.empty() && now - s.subnetWarningNs > kSubnetWarningNs) s.subnetWarning.clear();
    if (s.sendErrno != 0 && now - s.sendErrorNs > kSendErrorNs) s.sendErrno = 0;
    if (s.sendErrno != 0) {
      // A subnet warning is shown only while a send error is current, and then replaces the errno
      // text.
      if (!s.subnetWarning.empty()) return StringWithFormat("ERROR: Pixel Mapping %@", s.subnetWarning);
      return StringWithFormat("ERROR: Pixel Mapping error %d (%s) on %@", s.sendErrno, std::strerror(s.sendErrno),
                              s.sendErrorInterface);
    }
    if (s.mismatchNs != 0) {
      if (now - s.mismatchNs > kMismatchNs) {
        s.mismatchNs = 0;
        s.mismatchCountdown = 0;
      } else {
        // The countdown drops at most once per host second, however often the status is read. From
        // 5 it falls to 4, which still shows the alert, then to 3, which hides it.
        const uint64_t second = now / kNsPerSecond;
        if (second != s.mismatchLastSecond) {
          s.mismatchLastSecond = second;
          --s.mismatchCountdown;
        }
        if (s.mismatchCountdown > 3) return "ALERT: Pixel Mapping file mismatch.  Need Rescan?";
      }
    }
  }
  bool any = false, onlyLoopback = true;
  const ZeloPixelMapUniverse* first = nullptr;
  for (const auto& [key, u] : s.universes) {
    if (u->isNone()) continue;
    any = true;
    if (u->isLocalLoopback()) continue;
    onlyLoopback = false;
    // The first universe with a real, non-loopback destination, in map order, supplies the
    // interface named below.
    if (!first) first = u.get();
  }
  if (!any) return "ALERT: Pixel Mapping has no destinations";
  if (onlyLoopback) return StringWithFormat("Pixel Mapping %d pixels on Local Loopback only!", s.totalPixelCount);
  // first is set here: some universe has a destination and not all of them are loopback.
  if (!first->interfaceName())
    return StringWithFormat("ERROR: Pixel Map Interface for '%@' not found!", first->addressString());
  std::string name = *first->interfaceName();
  if (first->bySubnet() && !first->subnetDescription().empty())
    name = StringWithFormat("%@  (%@)", name, first->subnetDescription());
  return StringWithFormat("Pixel Mapping %d pixels on %@", s.totalPixelCount, name);
}

}  // namespace zelo
