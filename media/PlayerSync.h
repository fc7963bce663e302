#pragma once
// Player synchronisation: master players publish their position for their
// layer or sync group, slave players pick a sync record (a layer or group
// master, the external timecode, or a network sync group) and chase it, and
// the player-sync packets of the show's servers turn into synchronised
// player commands.
//
// The layer, group and timecode records are the network timecode input's
// tables (inputs/timecode/NetworkTimecode.h): "TCv4" packets from other
// servers and the local masters write the same entries, and its per-frame
// refresh keeps their liveness. Table A entry n is the layer record of layer
// index n - 1, table B entry g the record of sync group g, the process-wide
// record the timecode record, and the layer clocks the network sync-group
// table (groups above 191, by group & 63).
//
// Threads: ChooseSyncRecord, ChasePosition and PublishMasterPosition run on
// each player thread inside its position update, under the position lock.
// ReceivePlayerSyncPacket and ReceiveSyncSourceTime run on the sync socket's
// receive task; HandlePlayerSyncPayload runs on the shared worker pool. The
// packet lock guards the receive header, the sync source and the last
// payload; the last load, take and command times have a lock of their own.
#include <sys/time.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "core/Value.h"

namespace zelo::media {

struct qt_player;

// One record a slave can follow (all times in ns).
struct SyncRecord {
  int64_t position = 0;     // the master's position from the start of its range
  int64_t localTime = 0;    // host time at which that position held
  int64_t networkTime = 0;  // network time at which it held; 0 when unknown
  int32_t speed = 0;        // 16.16
  uint32_t flags = 0;       // bit 6: every chase step adjusts
  int32_t kind = 0;         // 0 timecode, 1 layer or group, 2 network sync group
  uint8_t rateCode = 0;     // 29: 29.97 fps, 23: 23.976 fps
  uint8_t stopped = 0;      // not followed
  uint8_t live = 0;         // updated within the freshness window
  uint8_t hold = 0;         // the master holds its position
};
static_assert(sizeof(SyncRecord) == 40);

inline constexpr int kLayerSyncRecords = 32;
inline constexpr int kGroupSyncRecords = 191;
inline constexpr int kNetworkSyncGroupMask = 63;
inline constexpr uint32_t kSyncFlagAdjustAlways = 1u << 6;
inline constexpr uint32_t kTimecodeFlagSlaveOfTimecode = 1u << 29;
inline constexpr int64_t kSyncSourceSilenceNs = 2'000'000'000;  // before another sender takes over
inline constexpr int32_t kChaseMinimumSpeed = 0x6000;           // slower players jump, never nudge
inline constexpr double kChaseNudgeWindowSeconds = 0.067;
inline constexpr double kTimecodeOffsetFrameNs = 33333333.3336;  // option 0: one 30-fps frame a step

// ---- Receiving the show's player-sync packets ----

// "ZvTS" from the sync socket: the sync source's packets set the sync offset.
void ReceiveSyncSourceTime(const uint8_t* packet, size_t length, const timeval* stamp, uint32_t sender);
// A "ZeloPlaySync[g]:" datagram (sender in host order; a 0 byte follows it).
void ReceivePlayerSyncPacket(const uint8_t* packet, size_t length, uint32_t sender);
// One accepted payload (compact value-tree text). Accepted packets queue
// their payloads for the shared worker pool, handled one at a time in order.
void HandlePlayerSyncPayload(const std::string& text);
// From the settings: the group character this server follows.
void SetPlayerSyncGroup(char group);
char PlayerSyncGroup();

// The synchronised command entry of the layer above: {"cmd", "time" (seconds
// of network time), "load" or "take"}. Without one commands are dropped.
using SynchronizedCommandHook = std::function<void(const zelo::Value& command)>;
void SetSynchronizedCommandHook(SynchronizedCommandHook hook);

// The sync socket's "Zelo" and "ZvTS" datagrams reach the receivers above
// from here on (the player engine's set-up).
void InstallPlayerSyncReceivers();

struct PlayerSyncStatus {
  uint32_t source = 0;
  int64_t lastPacketTime = 0;
  int64_t offset = 0;
  bool synced = false;
  double lastLoadTime = -1, lastTakeTime = -1, lastCommandTime = -1;
  std::string header;
  std::string lastPayload;
  uint64_t payloadsHandled = 0;
};
PlayerSyncStatus GetPlayerSyncStatus();
// The network-to-local offset of the sync source's last "ZvTS" packet.
int64_t SyncSourceOffset();
bool SyncSourceSynced();
// Back to a fresh process (tests).
void ResetPlayerSyncState();

// ---- Masters and slaves (player thread, under the position lock) ----

// The record the player follows in its effective mode, copied into scratch;
// false for none.
bool ChooseSyncRecord(qt_player* player, SyncRecord* scratch);
// Publishes a master's position: a "TCv4" packet and the local record.
void PublishMasterPosition(qt_player* player);
// Moves the player onto the record's position; 1 in the low byte when the
// position was set to the start or the end (the chase boundary).
int ChasePosition(qt_player* player, const SyncRecord& record);
// The same at a given host time and render mid time.
int ChasePositionAt(qt_player* player, const SyncRecord& record, int64_t hostNow, int64_t renderMid);

}  // namespace zelo::media
