/*
 * Keeps players in step with other machines and with timecode. Datagrams pass a header and source
 * check, then wait in a queue for a worker, which turns changed load, take and command times into
 * calls of the command hook. Separately, ChooseSyncRecord picks the record a player has to follow
 * and ChasePosition moves the player towards it, while PublishMasterPosition sends out the
 * position of a master. Where two locks are held together, gPacketMutex is taken before
 * gTimesMutex.
 */
#include "media/PlayerSync.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <deque>
#include <limits>
#include <mutex>

#include "app/RenderGate.h"
#include "control/NetworkTime.h"
#include "control/SyncSocket.h"
#include "control/ZeloValueNode.h"
#include "core/HostTime.h"
#include "core/LogPrintf.h"
#include "core/TnLog.h"
#include "inputs/timecode/NetworkTimecode.h"
#include "media/Player.h"
#include "media/PlayerEngine.h"
#include "platform/WorkQueue.h"

namespace zelo::media {

namespace {

constexpr int64_t kNs = 1'000'000'000;
constexpr int64_t kStaleChaseRecordNs = 100'000'000;  // modes 136-138 let go of an older record
// The smallest change of the layer level in one pass; at this step a full fade takes 60 passes.
constexpr double kFadeStepFloorSeconds = 0.0167;
// Seconds of playback before the end at which the fade-out begins, slightly more than the one
// second a full ramp covers.
constexpr double kFadeLookAheadSeconds = 1.1;
constexpr int64_t kZeloTimeErrorNs = kNs;
constexpr const char* kHeaderStart = "ZeloPlaySync[";

// ---- Player-sync receive state ----
std::mutex gPacketMutex;  // header, source, last packet time, last payload
char gGroup = '_';
// Built from gGroup when that packet arrives; afterwards SetPlayerSyncGroup patches the group
// character in place.
std::string gHeader;  // empty until the first packet
uint32_t gSource = 0;
int64_t gLastPacketTime = 0;
std::string gLastPayload;

std::mutex gTimesMutex;  // the last load, take and command times
// -1 means no time has been seen since the last reset, so the next payload only sets the starting
// point.
double gLastLoad = -1, gLastTake = -1, gLastCommand = -1;

std::atomic<int64_t> gSyncOffset{0};
std::atomic<bool> gSynced{false};
std::atomic<int64_t> gSourceTimeAt{0};

// Accepted payloads wait here for the worker pool; one job at a time drains
// them, so they are handled in the order they came.
std::mutex gPendingMutex;
std::deque<std::string> gPending;
// Guarded by gPendingMutex; true from the moment a job is requested until that job finds the queue
// empty.
bool gDraining = false;
std::atomic<uint64_t> gHandled{0};

void DrainPayloads() {
  for (;;) {
    std::string payload;
    {
      std::lock_guard lock(gPendingMutex);
      if (gPending.empty()) {
        // Cleared under the same lock that found the queue empty. A payload pushed later therefore
        // sees false and starts a new job, and none is left stranded.
        gDraining = false;
        return;
      }
      payload = std::move(gPending.front());
      gPending.pop_front();
    }
    // Runs without the lock, so the receiver can go on queuing while a command is handled.
    HandlePlayerSyncPayload(payload);
    gHandled.fetch_add(1);
  }
}

void QueuePayload(std::string payload) {
  {
    std::lock_guard lock(gPendingMutex);
    gPending.push_back(std::move(payload));
    if (gDraining) return;
    gDraining = true;
  }
  WorkerPool::shared().async(DrainPayloads);
}

std::mutex gHookMutex;
SynchronizedCommandHook gCommandHook;

// The hook is copied under the lock and called outside it, so it may itself call
// SetSynchronizedCommandHook without a deadlock. A hook being replaced can still run once more
// from such a copy.
void Schedule(zelo::Value command) {
  SynchronizedCommandHook hook;
  {
    std::lock_guard lock(gHookMutex);
    hook = gCommandHook;
  }
  if (hook) hook(command);
}

// Group A gives "ZeloPlaySync[A]:", with the group at index 13, the index SetPlayerSyncGroup
// overwrites.
std::string BuildHeader(char group) {
  std::string h = kHeaderStart;
  h += group;
  h += "]:";
  return h;
}

// Takes gTimesMutex, so the caller must not hold it. ReceivePlayerSyncPacket calls this with
// gPacketMutex held, which fixes the order of the two locks.
void ResetCommandTimes() {
  std::lock_guard lock(gTimesMutex);
  gLastLoad = gLastTake = gLastCommand = -1;
}

// A member's number; a missing member (or one that is no number) reads 0.
double MemberNumber(ZeloValueNode* node, const char* name) {
  // Parsed text need not be an object, so the kind is checked before a child is looked up.
  const ZeloValueNode* m = node->Kind() == ValueKind::kObject ? node->Child(name, false) : nullptr;
  return m && m->Kind() == ValueKind::kNumber ? m->Number() : 0.0;
}

// The numbers are read as f32; a sender's number beyond its range saturates.
float ToFloat(double v) {
  constexpr double kMax = std::numeric_limits<float>::max();
  // NaN has to be caught first because clamp would pass it through, and converting a double
  // outside the float range is undefined.
  return static_cast<float>(std::isnan(v) ? 0.0 : std::clamp(v, -kMax, kMax));
}

// A numeric command is turned into its text form; other kinds and a missing member give an empty
// string.
std::string MemberText(ZeloValueNode* node, const char* name) {
  const ZeloValueNode* m = node->Kind() == ValueKind::kObject ? node->Child(name, false) : nullptr;
  if (!m) return {};
  if (m->Kind() == ValueKind::kString) return m->Text();
  if (m->Kind() == ValueKind::kNumber) return FormatValueNumber(m->Number());
  return {};
}

// Maps the input's field names to those the chase uses: tick becomes kind, which selects the
// position arithmetic in ChasePositionAt, mark becomes stopped and sourceFlag becomes hold.
SyncRecord FromTimecodeRecord(const TimecodeInputRecord& r) {
  SyncRecord s;
  s.position = static_cast<int64_t>(r.time);
  s.localTime = static_cast<int64_t>(r.arrival);
  s.networkTime = static_cast<int64_t>(r.secondTime);
  s.speed = static_cast<int32_t>(r.value);
  s.flags = r.flags;
  s.kind = static_cast<int32_t>(r.tick);
  s.rateCode = r.rateCode;
  s.stopped = r.mark;
  s.live = r.live;
  s.hold = r.sourceFlag;
  return s;
}

// A player without options counts as group 0, which pairs players by layer instead of by group.
int32_t SyncGroupOf(const qt_player* p) {
  return p->options ? p->options->option[1] : 0;
}

// Option 0: a timecode offset in 30-fps frames, 127 meaning none.
int32_t TimecodeOffsetOf(const qt_player* p) {
  return p->options ? p->options->option[0] : 127;
}

// A time in ns kept well inside the 64-bit range, so sums of two stay in it.
int64_t ClampNs(double ns) {
  constexpr double kLimit = 4.0e18;
  // Written as a negated comparison so that NaN lands here too; a plain ns <= -kLimit would let it
  // through to an undefined conversion.
  if (!(ns > -kLimit)) return static_cast<int64_t>(-kLimit);
  if (ns > kLimit) return static_cast<int64_t>(kLimit);
  return static_cast<int64_t>(ns);
}

// Without a layer or a fade service the level reads as full, so a fade-in has nothing to do.
float LayerFadeLevel(qt_player* p) {
  const PlayerServices& s = GetPlayerServices();
  return p->layer && s.modeFadeLevel ? s.modeFadeLevel(p->layer) : 1.0f;
}

void SetLayerFadeLevel(qt_player* p, float level) {
  const PlayerServices& s = GetPlayerServices();
  if (p->layer && s.setModeFadeLevel) s.setModeFadeLevel(p->layer, level);
}

}  // namespace

// ---- Receiving ----

void ReceiveSyncSourceTime(const uint8_t* packet, size_t length, const timeval* stamp, uint32_t sender) {
  {
    std::lock_guard lock(gPacketMutex);
    // Only the source chosen by ReceivePlayerSyncPacket may set the clock offset; 0 means none has
    // been chosen yet.
    if (gSource == 0 || sender != gSource) return;
  }
  if (!packet || length < kZeloTimePacketSize) {
    LogAtLevel(kLogWarning, "playersync: network-time datagram of %d bytes from the sync source ignored",
               static_cast<int>(length));
    return;
  }
  // The offset is stored before the flag, so whoever sees gSynced true also finds an offset in
  // place.
  gSyncOffset.store(ZeloTimeHandlePacket(packet, length, stamp));
  gSynced.store(true);
  gSourceTimeAt.store(static_cast<int64_t>(HostTimeNs()));
}

void SetPlayerSyncGroup(char group) {
  {
    std::lock_guard lock(gPacketMutex);
    gGroup = group;
    // Before the first packet there is no header to patch; BuildHeader will pick up the new group
    // then.
    if (gHeader.size() == kPlayerSyncHeaderSize) gHeader[13] = group;
  }
  LogPrintf("updatePlayerSyncGroup: %.1s\n", &group);
  // The first payload of the new group then only sets the starting times instead of firing an old
  // command.
  ResetCommandTimes();
}

char PlayerSyncGroup() {
  std::lock_guard lock(gPacketMutex);
  return gGroup;
}

// Checks the header, settles who the source is and drops repeats, all under gPacketMutex, then
// queues the payload after releasing it.
void ReceivePlayerSyncPacket(const uint8_t* packet, size_t length, uint32_t sender) {
  if (!packet || length < kPlayerSyncHeaderSize) return;
  const int64_t now = static_cast<int64_t>(HostTimeNs());
  std::string payload;
  {
    std::lock_guard lock(gPacketMutex);
    if (gHeader.empty()) {
      gHeader = BuildHeader(gGroup);
      LogPrintf("playersync header: %s\n", gHeader.c_str());
    }
    if (std::memcmp(packet, gHeader.data(), kPlayerSyncHeaderSize) != 0) return;
    if (sender != gSource) {
      // Another sender takes over only once the current source has been silent for
      // kSyncSourceSilenceNs; the first sender is accepted at once.
      if (gSource != 0 && now - gLastPacketTime < kSyncSourceSilenceNs) return;
      LogPrintf("switching sync source to %08x\n", sender);
      ResetCommandTimes();
    }
    gSource = sender;
    // Updated before the repeat check below, so a source that keeps sending the same payload still
    // counts as present.
    gLastPacketTime = now;
    // The payload is text: it ends at the datagram's end or its first 0 byte.
    const char* text = reinterpret_cast<const char*>(packet) + kPlayerSyncHeaderSize;
    payload.assign(text, strnlen(text, length - kPlayerSyncHeaderSize));
    if (payload == gLastPayload) return;
    gLastPayload = payload;
  }
  QueuePayload(std::move(payload));
}

// Fires a command when its time differs from the last one seen; the time serves as the command's
// identity and need not grow. After a reset, a loadtime of 12.5 is only remembered, and a
// following 14.0 schedules a load.
void HandlePlayerSyncPayload(const std::string& text) {
  ZeloValueNode* node = new ZeloValueNode();
  node->Parse(text);
  const double loadTime = MemberNumber(node, "loadtime");
  const double takeTime = MemberNumber(node, "taketime");
  const double commandTime = MemberNumber(node, "cmdtime");
  const float load = ToFloat(MemberNumber(node, "load"));
  const float take = ToFloat(MemberNumber(node, "take"));
  const std::string command = MemberText(node, "cmd");
  // Everything needed has been copied out by now; the node must not be used after this.
  node->Release();

  // The decisions are made under the lock and acted on after it, because Schedule runs a hook that
  // may take its time or ask for the sync status, which needs the same lock.
  bool scheduleLoad = false, scheduleTake = false, scheduleCommand = false;
  {
    std::lock_guard lock(gTimesMutex);
    if (loadTime != gLastLoad) {
      const double previous = gLastLoad;
      gLastLoad = loadTime;
      // A negative load number schedules nothing, yet its time is remembered, so it is not looked
      // at again.
      scheduleLoad = previous >= 0 && load >= 0;
    }
    if (takeTime != gLastTake) {
      const double previous = gLastTake;
      gLastTake = takeTime;
      scheduleTake = previous >= 0;
    }
    if (commandTime != gLastCommand) {
      const double previous = gLastCommand;
      gLastCommand = commandTime;
      scheduleCommand = previous >= 0;
    }
  }
  if (scheduleLoad)
    Schedule(zelo::Value::dictionary(
        {{"cmd", zelo::Value("load")}, {"load", zelo::Value(load)}, {"time", zelo::Value(loadTime)}}));
  if (scheduleTake)
    Schedule(zelo::Value::dictionary(
        {{"cmd", zelo::Value("take")}, {"take", zelo::Value(take)}, {"time", zelo::Value(takeTime)}}));
  if (scheduleCommand)
    Schedule(zelo::Value::dictionary({{"cmd", zelo::Value(command)}, {"time", zelo::Value(commandTime)}}));
}

void SetSynchronizedCommandHook(SynchronizedCommandHook hook) {
  std::lock_guard lock(gHookMutex);
  gCommandHook = std::move(hook);
}

void InstallPlayerSyncReceivers() {
  SetPlayerSyncReceiveHooks(ReceivePlayerSyncPacket, ReceiveSyncSourceTime);
}

// Each group is read under its own lock, so the parts may come from slightly different moments.
PlayerSyncStatus GetPlayerSyncStatus() {
  PlayerSyncStatus s;
  {
    std::lock_guard lock(gPacketMutex);
    s.source = gSource;
    s.lastPacketTime = gLastPacketTime;
    s.header = gHeader;
    s.lastPayload = gLastPayload;
  }
  {
    std::lock_guard lock(gTimesMutex);
    s.lastLoadTime = gLastLoad;
    s.lastTakeTime = gLastTake;
    s.lastCommandTime = gLastCommand;
  }
  s.offset = gSyncOffset.load();
  s.synced = gSynced.load();
  s.payloadsHandled = gHandled.load();
  return s;
}

int64_t SyncSourceOffset() {
  return gSyncOffset.load();
}
bool SyncSourceSynced() {
  return gSynced.load();
}

// Returns the receive state to its start values; queued payloads, the handled count and the
// command hook are kept.
void ResetPlayerSyncState() {
  {
    std::lock_guard lock(gPacketMutex);
    gGroup = '_';
    gHeader.clear();
    gSource = 0;
    gLastPacketTime = 0;
    gLastPayload.clear();
  }
  ResetCommandTimes();
  gSyncOffset.store(0);
  gSynced.store(false);
  gSourceTimeAt.store(0);
}

// ---- Masters and slaves ----

bool ChooseSyncRecord(qt_player* p, SyncRecord* scratch) {
  // Answers false, with scratch untouched, when there is nothing to follow in this pass. The
  // source depends on the mode: the timecode input, a layer's or group's sync record, or a network
  // layer clock.
  PlayerPositionState& t = p->timing;
  // ChasePositionAt sets both guards when it asks for a reload; no record is handed out until they
  // are cleared.
  if (t.kioskGuard || t.reloadGuard) return false;
  const uint32_t tens = t.effectiveTens;
  const int32_t g = SyncGroupOf(p);
  if (tens == 13 || tens == 19) {
    *scratch = FromTimecodeRecord(GetTimecodeInput());
    return true;
  }
  if (tens == 14 || ((tens == 15 || tens == 16) && t.slave)) {
    TimecodeInputRecord r;
    if (g == 0) {
      const int32_t layer = p->layerIndex.load();
      if (layer < 0 || layer >= kLayerSyncRecords) return false;
      // Layer records are numbered from 1, so layer 0 reads record 1.
      r = GetTimecodeSourceA(layer + 1);
    } else if (g >= 1 && g <= kGroupSyncRecords) {
      r = GetTimecodeSourceB(g);
    } else {
      return false;
    }
    const SyncRecord s = FromTimecodeRecord(r);
    // A stopped record, an inactive player or a running activation countdown gives nothing to
    // chase.
    if (!t.active || t.activationCountdown != 0 || s.stopped) return false;
    *scratch = s;
    return true;
  }
  if (g <= kGroupSyncRecords) return false;
  const LayerClock e = GetLayerClock(g & kNetworkSyncGroupMask);
  const bool hold = e.value != 0;
  // An unchanged update count means this entry has been used already; a hold is passed on in every
  // pass regardless.
  if (static_cast<int32_t>(e.updates) == t.lastNetworkCounter && !hold) return false;
  SyncRecord s;
  s.position = static_cast<int64_t>(e.time * 1e9) + t.start;
  // The entry's arrival is when its time held: the chase measures the time
  // gone since from it (a record without one would count from boot).
  s.localTime = static_cast<int64_t>(e.arrival);
  s.live = 1;
  s.speed = t.signedSpeed;
  s.hold = hold ? 1 : 0;
  // Kind 2 keeps ChasePositionAt from subtracting timecodeStart and from the 1001/1000 stretch.
  s.kind = 2;
  t.lastNetworkCounter = static_cast<int32_t>(e.updates);
  *scratch = s;
  return true;
}

// Only an active master in tens 15 or 16 publishes. Group 0 uses the slot of its layer, counted
// from 1; other groups use slot 0 and their group number.
void PublishMasterPosition(qt_player* p) {
  PlayerPositionState& t = p->timing;
  if ((t.effectiveTens != 15 && t.effectiveTens != 16) || t.slave || !t.active) return;
  const int32_t g = SyncGroupOf(p);
  const int32_t slot = g == 0 ? p->layerIndex.load() + 1 : 0;
  // 0 tells the receiver there is no network time; ChasePositionAt then goes by the local receive
  // time.
  const int64_t networkTime = SyncSourceSynced() ? ZeloTimeFromLocal(t.lastUpdateTime.load()) : 0;
  // Sent relative to the in point, so a slave adds its own start.
  const int64_t position = t.position.load() - t.start;
  SendTimecodeSync(slot, g, position, networkTime, t.inIndex, t.speedFactor,
                   static_cast<int>(t.effectiveTens));
  // Stamped one frame ahead: a slave on this machine that reads the record a frame later counts no
  // time gone.
  const uint64_t localTime = HostTimeNs() + FramePeriodNs();
  // Groups above kGroupSyncRecords and a layer outside the range are sent but get no local record.
  if (slot >= 1 && slot <= kLayerSyncRecords)
    PublishLocalSyncRecord(slot, 0, static_cast<uint64_t>(position), localTime,
                           static_cast<uint64_t>(networkTime), static_cast<uint32_t>(t.speedFactor));
  else if (slot == 0 && g >= 1 && g <= kGroupSyncRecords)
    PublishLocalSyncRecord(0, g, static_cast<uint64_t>(position), localTime,
                           static_cast<uint64_t>(networkTime), static_cast<uint32_t>(t.speedFactor));
}

// Supplies the two clocks: the host time is compared with the record's local time, the middle of
// the frame with its network time.
int ChasePosition(qt_player* p, const SyncRecord& r) {
  return ChasePositionAt(p, r, static_cast<int64_t>(HostTimeNs()), static_cast<int64_t>(FrameMidTimeNs()));
}

// Works out where the player should be and either nudges its speed, jumps or restores a position.
// Answers 1 when the position is pinned to the start or end or the record is not running, else 0.
int ChasePositionAt(qt_player* p, const SyncRecord& r, int64_t hostNow, int64_t renderMid) {
  PlayerPositionState& t = p->timing;
  enum class Action { kNone, kAdjust, kRestore };
  Action action = Action::kNone;
  int answer = 0;
  int64_t position = t.position.load();
  int64_t target = position;
  // Kept because the steps below may change t.chasing before the reload test of mode 138 needs it.
  const bool chasingAtEntry = t.chasing != 0;
  const uint32_t m = t.effectiveMode;

  // 1. Time gone since the record's position held: by the network clock when
  // the record has a network time that agrees with ours, else by its local
  // receive time.
  // Records come from the network: their times may be anything, so the sums
  // are taken wide.
  int64_t elapsed = 0;
  bool useLocal = r.networkTime == 0;
  if (!useLocal) {
    const __int128 e = __int128(renderMid) - (__int128(r.networkTime) + SyncSourceOffset());
    // A difference of a second or more is put down to clocks that disagree, and the local receive
    // time is used instead.
    if (e >= kZeloTimeErrorNs || e <= -kZeloTimeErrorNs) {
      LogPrintf("ZeloTime error: %0.3fs\n", double(e) * 1e-9);
      useLocal = true;
    } else {
      elapsed = static_cast<int64_t>(e);
    }
  }
  if (useLocal) {
    elapsed = ClampNs(double(hostNow) - double(r.localTime));
    if (r.networkTime != 0) LogPrintf("### Error: ZeloTime invalid: %0.3f\n", double(r.networkTime) * 1e-9);
  }

  // 2.
  const bool timecodeSlave = t.effectiveTens == 13 || t.effectiveTens == 19;
  t.timecodeFlags = timecodeSlave ? (t.timecodeFlags | kTimecodeFlagSlaveOfTimecode)
                                  : (t.timecodeFlags & ~kTimecodeFlagSlaveOfTimecode);

  // 3. Modes 135-138 keep a chase going on their own terms.
  bool fadeOnly = false;
  if (m >= 136 && m <= 138) {
    if (hostNow - r.localTime > kStaleChaseRecordNs && t.chasing) {
      // With a record this old the correction is dropped and steps 4 to 6 are skipped, so the clip
      // runs on at its own speed.
      t.chaseCorrection = 0;
      fadeOnly = true;
    }
  } else if (m == 135) {
    if (t.chasing) {
      // Once mode 135 is chasing, later records no longer steer it. Only a timecode before
      // timecodeStart sends it back to the start and ends the chase, so that it can begin again.
      t.chaseCorrection = 0;
      if (r.position < t.timecodeStart) {
        position = t.start;
        t.chasing = 0;
        answer = 1;
      }
      fadeOnly = true;
    }
  } else {
    // The other modes earn the flag anew in each pass, from a record that has changed.
    t.chasing = 0;
  }

  if (!fadeOnly) {
    if (r.hold) {
      // 4.
      t.positionAfterUpdate = r.position;
      action = Action::kRestore;
    } else if (r.live) {
      // 5.
      const double offset = double(TimecodeOffsetOf(p) - 127) * kTimecodeOffsetFrameNs;
      // From now on a record that is not live leaves the player where it is instead of sending it
      // to the start.
      t.seenRunning = 1;
      __int128 a = r.position;
      bool changed = false;
      if (r.kind == 1) {
        if (!(a == t.lastChaseTimecode && t.speedFactor == r.speed)) {
          t.lastChaseTimecode = r.position;
          t.speedFactor = r.speed;
          // Time gone is scaled to clip time by the 16.16 speed: 40 ms at 32768 (half speed) adds
          // 20 ms. Without audio it is left out.
          elapsed = p->audio ? static_cast<int64_t>((__int128(elapsed) * r.speed) / 65536) : 0;
          changed = true;
        }
      } else {
        changed = a != t.lastChaseTimecode;
        t.lastChaseTimecode = r.position;
        if (r.kind != 2) {
          a -= t.timecodeStart;
          // These rates run slower than their nominal count, so 60 s of timecode is 60.06 s of
          // real time.
          if (r.rateCode == 29 || r.rateCode == 23) a = a * 1001 / 1000;
        }
      }
      // Time into the clip; adding the start gives the target position. A negative value means the
      // timecode has not reached the clip yet.
      const int64_t chased = ClampNs(double(a) + double(elapsed) + offset);
      target = ClampNs(double(t.start) + double(chased));
      if (chased < 0) {
        position = t.start;
        t.chasing = 0;
        answer = 1;
      } else if (target >= t.end) {
        position = t.end;
        answer = 1;
      } else if (changed) {
        // A repeated record causes no adjustment, so between updates the position is left to
        // normal playback.
        t.chasing = 1;
        action = Action::kAdjust;
      }
      // This flag asks for the adjustment even when the record repeats.
      if (r.flags & kSyncFlagAdjustAlways) action = Action::kAdjust;
    } else {
      // 6.
      answer = 1;
      // Before any live record has been seen the player waits at its start; later it keeps
      // positionAfterUpdate.
      if (!t.seenRunning) t.positionAfterUpdate = t.start;
      action = Action::kRestore;
    }
  }

  // 7. Modes 133 and 137 fade the layer in while the chase runs and out at
  // its ends.
  if ((m == 133 || m == 137) && p->layer) {
    // The step equals the seconds between the two positions, so a full fade covers about one
    // second of playback: 40 ms apart gives 0.04, or 25 passes. The floor keeps the fade moving
    // while the position stands still or runs back.
    const double s = std::max(double(position - t.positionAfterUpdate) * 1e-9, kFadeStepFloorSeconds);
    float level = LayerFadeLevel(p);
    const float before = level;
    if (r.live && t.active) {
      // The look-ahead follows the speed: 1.1 s of clip at 65536, 0.55 s at half speed.
      const double ahead = double(t.appliedSpeed) / 65536.0 * kFadeLookAheadSeconds * 1e9;
      if (double(position) + ahead >= double(t.end) || position == t.start) {
        if (level > 0) level = static_cast<float>(std::max(0.0, level - s));
      } else if (position > t.start && level < 1) {
        level = static_cast<float>(std::min(1.0, level + s));
      }
    } else if (level > 0) {
      level = static_cast<float>(std::max(0.0, level - s));
    }
    if (level != before) SetLayerFadeLevel(p, level);
  }

  // 8.
  if (action == Action::kAdjust) {
    const double d = double(target - position) * 1e-9;
    // A small error is worked off through the speed, which avoids a visible jump; below
    // kChaseMinimumSpeed or outside the window the code goes on to a reload or a jump.
    if (t.speedFactor >= kChaseMinimumSpeed && d >= -kChaseNudgeWindowSeconds &&
        d <= kChaseNudgeWindowSeconds) {
      if (position > t.end) {
        position = t.end;
        answer = 1;
      } else if (position < t.start) {
        position = t.start;
        answer = 1;
      } else if (answer == 0) {
        // The correction grows with speed and error: at 65536 and an error of 0.01 s it is 2621. A
        // player pinned to an end gets none.
        t.chaseCorrection = static_cast<int32_t>(double(t.speedFactor) * d * 4);
      }
    } else if (t.kioskGuard) {
      // A file switch is under way: leave the position alone.
    } else if (m == 138 && chasingAtEntry && t.reloadGuard == 0) {
      // Too far off: this mode loads the same file again rather than jump.
      const PlayerServices& s = GetPlayerServices();
      if (p->layer && s.requestFile) s.requestFile(p->layer, p->mediaRecNumber, false);
      // Both guards stop ChooseSyncRecord, so the reload is not requested again in the next pass.
      // Clearing the layer comes after the request, which still needs it.
      t.kioskGuard = 1;
      t.reloadGuard = 1;
      p->layer = nullptr;
    } else {
      position = target;
    }
  } else if (action == Action::kRestore) {
    position = t.positionAfterUpdate;
  }
  // The work above was done on a local copy, so other threads see only the final position.
  t.position.store(position);
  return answer;
}

}  // namespace zelo::media
