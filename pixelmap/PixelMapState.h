#pragma once
// The pixel mapper's class-wide state: what one loaded pixel map builds (the
// mappers, universes, group, merge and tracking tables), the transmit
// settings and the switches of the frame cycle. A load replaces the tables
// (clearAll first); the switches are single words read without a lock.
//
// Locks: `mapperLock` (recursive) is held while a load builds or clears the
// tables and while a run starts its captures; `busyLock` guards the busy
// counter; the poll table and the sACN interface table have their own small
// mutexes. Sampling and transmission read the tables without a lock: a
// clear waits until no run is in flight.
#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/Value.h"
#include "pixelmap/PixelMapRecords.h"
#include "pixelmap/PixelMapUniverse.h"

struct ZeloRenderingPass;

namespace zelo {

class ZeloPixelMapper;

struct PixelMapState {
  std::recursive_mutex mapperLock;
  std::mutex busyLock;
  int32_t busy = 0;
  bool setUpDone = false;

  std::vector<std::shared_ptr<ZeloPixelMapper>> mappers;
  bool resort = false;
  UniverseTable universes;
  std::shared_ptr<ZeloPixelMapUniverse> unusable;  // the shared universe that is never sent
  int universesWithoutInterface = 0;
  Value defaultDestinations;  // of the last configured mapper
  Value builtInProfiles;      // array, loaded once
  bool builtInProfilesLoaded = false;
  std::vector<std::string> errors;
  int32_t totalPixelCount = 0;
  std::deque<GroupRecord> groups;  // number of groups + 1, stable addresses
  int32_t groupCount = 0;
  bool groupsAlwaysMergeNonPixels = true;
  std::deque<MergeSource> merges;
  int32_t mergeCapacity = 0;  // usable entries
  int32_t mergeUsed = 0;
  std::vector<int64_t> mergeKeys;
  int32_t lastMerge = -1;
  std::vector<TrackRecord> tracks;
  uint8_t identity[16] = {};
  bool hasIdentity = false;
  int32_t nextIndex = 1;
  std::string lastFilePath;
  int64_t lastFileSize = -1;
  int64_t lastFileTime = -1;
  bool forgetFile = false;
  bool incompatible = false;

  // Transmit settings.
  int32_t interPacketDelayUs = 0;
  uint64_t minUpdateIntervalNs = 30'000'000;
  int32_t sacnPriority = kSacnDefaultPriority;
  bool artSyncEnable = false;
  bool sacnSyncEnable = false;
  int32_t sacnSyncUniverse = 0;
  std::atomic<bool> verbose{false};
  bool artPollDisabled = true;

  // Frame cycle.
  std::atomic<uint64_t> runStartNs{0};
  std::atomic<uint64_t> lastTransmitNs{0};
  std::mutex artSyncLock;
  std::vector<uint32_t> artSyncTargets;  // broadcast addresses of this run

  // Switches (single words, no lock).
  std::atomic<bool> outputDisabled{false};
  bool outputDisabledAtLastRun = false;
  std::atomic<bool> runBlackout{false};
  std::atomic<bool> noCmy{false};
  std::atomic<float> masterLevel{1.0f};
  std::atomic<bool> trace{false};
  std::atomic<int32_t> elapsedStepMs{33};
  std::atomic<int32_t> autoPlaceId{-1};
  std::atomic<bool> autoPlaceAll{false};
  uint64_t lastRunStartNs = 0;
  ZeloRenderingPass* runPass = nullptr;

  // The last send failure of a run (status text).
  std::mutex errorLock;
  int sendErrno = 0;
  uint64_t sendErrorNs = 0;
  std::string sendErrorInterface;
  std::string subnetWarning;
  uint64_t subnetWarningNs = 0;
  // Highlight messages of another mapping.
  uint64_t mismatchNs = 0;
  int mismatchCountdown = 0;
  uint64_t mismatchLastSecond = 0;

  // Qx layer mappers (layers 0..3).
  std::shared_ptr<ZeloPixelMapper> qxLayers[4];
};

PixelMapState& PM();
// The application's built-in fixture profiles, read once.
void LoadBuiltInPixelMapProfiles();

// Whether a run may send: "pixmap_constant_update" and "zelo_is_backup".
bool PixelMapConstantUpdate();

}  // namespace zelo
