/*
 * Turns timecode from datagrams and from the linear-timecode reader into shared records that other
 * threads read as copies. DispatchTimecodePacket sorts datagrams by their first four bytes: the
 * timecode kinds go to parsers that check the length before reading fields, most other kinds to
 * the tracking hook. HandleLtcTimecodeRecord writes the same process-wide record, and gMaster
 * decides whether the network or that reader owns it. Writers only stamp times;
 * RefreshTimecodeSourceStatesAt later derives the live marks from those stamps, so it has to run
 * regularly. Hooks and log output run with gMutex released, since that mutex is not recursive.
 */
#include "inputs/timecode/NetworkTimecode.h"

#include <atomic>
#include <cstring>
#include <mutex>

#include "core/HostTime.h"
#include "core/LogPrintf.h"
#include "inputs/timecode/LtcDecoder.h"
#include "inputs/timecode/TimecodeSettings.h"

namespace {

constexpr uint32_t kUnitValue = 0x10000;
constexpr uint32_t kSenderFlagBit = 0x80;
constexpr size_t kKindBytes = 4;
// Each minimum length covers the highest byte its parser reads, so a parser that reads further
// needs a larger constant here.
constexpr size_t kTcatBytes = 37;  // the flags byte at 36
constexpr size_t kTcrdBytes = 37;
constexpr size_t kTcv4Bytes = 32;
constexpr size_t kTlcsHeaderBytes = 8;
constexpr size_t kTlcsEntryBytes = 8;
constexpr uint64_t kDropLogIntervalNs = 1'000'000'000;

std::mutex gMutex;  // every record below
TimecodeInputRecord gInput;
// One slot more than the number of sources lets the wire number serve directly as the index; slot
// 0 is never handed out.
TimecodeInputRecord gTableA[kTimecodeSourceTableASize + 1];  // index = source number
TimecodeInputRecord gTableB[kTimecodeSourceTableBSize + 1];  // index = identifier
LayerClock gLayerClocks[kLayerClockCount];
uint64_t gTimeBase = 0;
uint8_t gTimeBaseSet = 0;
uint64_t gTimeBaseSetAt = 0;
int gSelector = 0;

std::atomic<bool> gMaster{false};
std::atomic<TrackingPacketHook> gTrackingHook{nullptr};
std::atomic<LtcTimeSourceQuery> gTimeSourceQuery{nullptr};
std::atomic<TimeReferenceHook> gTimeReferenceHook{nullptr};
std::atomic<FinishedVoicesHook> gFinishedVoicesHook{nullptr};

// Dropped datagrams: one line per second at most, with the count since.
std::mutex gDropMutex;
uint64_t gLastDropLog = 0;
uint32_t gDropsSinceLog = 0;

void LogDropped(const char* kind, size_t length, size_t needed) {
  std::lock_guard guard(gDropMutex);
  ++gDropsSinceLog;
  const uint64_t now = HostTimeNs();
  if (gLastDropLog && now - gLastDropLog < kDropLogIntervalNs) return;
  LogPrintf("Timecode: dropped a %.4s datagram of %zu bytes (needs %zu); %u dropped since the last report\n",
            kind, length, needed, gDropsSinceLog);
  gLastDropLog = now;
  gDropsSinceLog = 0;
}

uint32_t Be32(const uint8_t* p) {
  // The casts come before the shifts because a byte promotes to signed int, where a shift by 24
  // could reach the sign bit.
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
         static_cast<uint32_t>(p[2]) << 8 | p[3];
}
uint64_t Be64(const uint8_t* p) {
  return static_cast<uint64_t>(Be32(p)) << 32 | Be32(p + 4);
}
uint64_t Be48(const uint8_t* p) {
  return static_cast<uint64_t>(p[0]) << 40 | static_cast<uint64_t>(p[1]) << 32 | Be32(p + 2);
}

bool KindIs(const uint8_t* p, const char* kind) {
  return std::memcmp(p, kind, kKindBytes) == 0;
}

// The table entry a packet names: source numbers 1-32 pick table A,
// otherwise identifiers 1-191 table B (128 and up only from this host).
// Null when the packet names neither; `refused` when it names a local-only
// identifier from elsewhere.
TimecodeInputRecord* TableEntry(int number, int identifier, bool local, bool& refused) {
  // The caller must hold gMutex for as long as it uses the returned pointer. A valid number wins
  // over the identifier: number 5 with identifier 9 touches only entry 5 of table A.
  refused = false;
  if (number >= 1 && number <= kTimecodeSourceTableASize) return &gTableA[number];
  if (identifier >= 1 && identifier <= kTimecodeSourceTableBSize) {
    if (identifier >= kFirstLocalOnlySource && !local) {
      // Reported apart from a plain null so that HandleTcrd can ignore the packet instead of
      // letting it fall through to the process-wide record.
      refused = true;
      return nullptr;
    }
    return &gTableB[identifier];
  }
  return nullptr;
}

int HandleTcat(const uint8_t* p, size_t length, uint64_t arrival) {
  if (length < kTcatBytes) {
    LogDropped("TCAT", length, kTcatBytes);
    return -1;
  }
  // TCAT and TCRD exclude each other through this preference: TCAT is used only while it is on,
  // TCRD only while it is off.
  if (!NetworkTimecodeSourcePref() || !gMaster) return 0;
  const int hours = p[6], minutes = p[7], seconds = p[8], frames = p[9], type = p[10];
  double time;
  uint8_t rateCode;
  if (type == 2) {
    // Drop-frame labels become a frame count: 1798 per minute, plus 2 for every full ten minutes,
    // which drop no labels. The division by 10 must stay an integer one. 00:01:00:02 gives 2 +
    // 1798 + 1 = 1801 frames, and at 1.001/30 s each that is about 60.093 s.
    time = (30.0 * seconds + frames + 2 * ((60 * hours + minutes) / 10) + 1798.0 * minutes +
            107880.0 * hours + 1) *
           1.001 / 30;
    rateCode = 158;
  } else {
    const double rate = type == 0 ? 24 : type == 1 ? 25 : 30;
    // A double rate keeps the fraction: 10 frames at 25 fps add 0.4 s. The compensation preference
    // changes only the rate code below, not this time.
    time = frames / rate + seconds + 60.0 * minutes + 3600.0 * hours;
    if (type == 0)
      rateCode = ArtTimecodeRateComp() ? 23 : 24;
    else if (type == 1)
      rateCode = 25;
    else
      rateCode = ArtTimecodeRateComp() ? 29 : 30;
  }
  std::lock_guard guard(gMutex);
  // Fields are written one by one rather than by replacing the record, because enabled and
  // lastLoggedSecond belong to other functions and must survive a packet.
  gInput.time = static_cast<uint64_t>(time * 1e9);
  gInput.arrival = arrival;
  gInput.secondTime = 0;
  gInput.value = kUnitValue;
  // Replaces bit 7 only; the other flag bits keep their values.
  gInput.flags = (gInput.flags & ~kSenderFlagBit) | (p[36] & kSenderFlagBit);
  gInput.sourceFlag = 0;
  gInput.mark = 0;
  gInput.rateCode = rateCode;
  return 1;
}

int HandleTcrd(const uint8_t* p, size_t length, bool local, uint64_t arrival) {
  if (length < kTcrdBytes) {
    LogDropped("TCRD", length, kTcrdBytes);
    return -1;
  }
  if (NetworkTimecodeSourcePref()) return 0;
  // The wire value counts units of 512 ns, so 1953125 becomes exactly one second.
  const uint64_t time = Be64(p + 16) * 512;
  std::lock_guard guard(gMutex);
  bool refused = false;
  // A packet that names a table entry is stored whether or not the network is master. The entry's
  // rate code is left as it was.
  if (TimecodeInputRecord* entry = TableEntry(p[12], p[13], local, refused)) {
    entry->time = time;
    entry->arrival = arrival;
    entry->secondTime = 0;
    entry->mark = 0;
    entry->value = Be32(p + 28);
    entry->sourceFlag = p[6] != 0;
    return 1;
  }
  // Reached only when no entry was named; the process-wide record then accepts the packet only
  // while the network is master.
  if (refused || !gMaster) return 0;
  gInput.time = time;
  gInput.arrival = arrival;
  gInput.secondTime = 0;
  gInput.value = kUnitValue;
  gInput.flags = (gInput.flags & ~kSenderFlagBit) | (p[36] & kSenderFlagBit);
  gInput.sourceFlag = 0;
  gInput.mark = 0;
  gInput.rateCode = (p[10] == 30 && Tc30Is2997()) ? 29 : p[10];
  return 1;
}

// Byte 4 selects the target: 1 is the process-wide record, 0 a table entry, and other values are
// ignored. Unlike the two older-style handlers' process-wide updates, this one leaves the flags
// alone and takes value and second time from the packet.
int HandleTcv4(const uint8_t* p, size_t length, bool local, uint64_t arrival) {
  if (length < kTcv4Bytes) {
    LogDropped("TCv4", length, kTcv4Bytes);
    return -1;
  }
  const uint8_t kind = p[4];
  std::lock_guard guard(gMutex);
  TimecodeInputRecord* record = nullptr;
  if (kind == 1) {
    if (!gMaster) return 0;
    record = &gInput;
  } else if (kind == 0) {
    bool refused = false;
    // The number and identifier bytes lie in the opposite order to TCRD, where the number comes
    // first. A refused identifier needs no separate test, since null ends in the same return.
    record = TableEntry(p[7], p[6], local, refused);
  }
  if (!record) return 0;
  record->time = Be64(p + 16);
  record->arrival = arrival;
  record->secondTime = Be64(p + 24);
  record->value = Be32(p + 8);
  record->rateCode = p[5];
  record->sourceFlag = 0;
  record->mark = 0;
  return 1;
}

const char* RateName(uint8_t code) {
  switch (code) {
    case 23:
      return "23.98 fps";
    case 24:
      return "24 fps";
    case 25:
      return "25 fps";
    case 29:
      return "29.97 ndf";
    case 30:
      return "30 ndf";
    case 158:
      return "29.97 df";
    case 159:
      return "30 df";
    default:
      LogPrintf("fmt %02x\n", code);
      return "????";
  }
}

}  // namespace

TimecodeInputRecord GetTimecodeInput() {
  std::lock_guard guard(gMutex);
  return gInput;
}

TimecodeInputRecord GetTimecodeSourceA(int number) {
  // Slot 0 exists in the array but is rejected like every other number out of range.
  if (number < 1 || number > kTimecodeSourceTableASize) return {};
  std::lock_guard guard(gMutex);
  return gTableA[number];
}

TimecodeInputRecord GetTimecodeSourceB(int identifier) {
  if (identifier < 1 || identifier > kTimecodeSourceTableBSize) return {};
  std::lock_guard guard(gMutex);
  return gTableB[identifier];
}

LayerClock GetLayerClock(int index) {
  if (index < 0 || index >= kLayerClockCount) return {};
  std::lock_guard guard(gMutex);
  return gLayerClocks[index];
}

void DispatchTimecodePacket(const uint8_t* packet, size_t length, uint32_t sender, uint64_t arrival) {
  if (!packet || length < kKindBytes) {
    LogDropped("????", length, kKindBytes);
    return;
  }
  // Consumed here without a log line, so this kind never reaches the tracking hook.
  if (KindIs(packet, "CSVR")) return;
  if (KindIs(packet, "TCAT") || KindIs(packet, "TCRD") || KindIs(packet, "TCv4")) {
    HandleTimecodePacket(packet, length, sender == kLoopbackAddress, arrival);
    return;
  }
  if (KindIs(packet, "TLCS")) {
    HandleLayerClockPacket(packet, length);
    return;
  }
  // The pointer is loaded once, so the hook that was tested is the one called even if another
  // thread replaces it meanwhile.
  if (TrackingPacketHook hook = gTrackingHook.load()) hook(packet, length, Be32(packet), sender, arrival);
}

int HandleTimecodePacket(const uint8_t* packet, size_t length, bool local, uint64_t arrival) {
  if (!packet || length < kKindBytes) return -1;
  if (KindIs(packet, "TCAT")) return HandleTcat(packet, length, arrival);
  if (KindIs(packet, "TCRD")) return HandleTcrd(packet, length, local, arrival);
  if (KindIs(packet, "TCv4")) return HandleTcv4(packet, length, local, arrival);
  return 0;
}

int HandleLayerClockPacket(const uint8_t* p, size_t length) {
  if (!p || length < kTlcsHeaderBytes) {
    LogDropped("TLCS", length, kTlcsHeaderBytes);
    return -1;
  }
  const size_t count = static_cast<size_t>(p[4]) << 8 | p[5];
  // The whole list is checked before any clock changes, so a truncated packet updates nothing.
  // Three entries need 8 + 3 × 8 = 32 bytes.
  const size_t needed = kTlcsHeaderBytes + kTlcsEntryBytes * count;
  if (length < needed) {
    LogDropped("TLCS", length, needed);
    return -1;
  }
  const uint64_t now = HostTimeNs();
  std::lock_guard guard(gMutex);
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* e = p + kTlcsHeaderBytes + kTlcsEntryBytes * i;
    // The mask keeps the index within the 64 clocks; 64 wraps to clock 0. If an index occurs
    // twice, the later entry wins and both count as updates.
    LayerClock& clock = gLayerClocks[e[0] & 0x3F];
    // 48-bit fixed point with 16 fraction bits: 0x18000 is 1.5 s. A double holds all 48 bits
    // exactly.
    clock.time = static_cast<double>(Be48(e + 2)) / 65536.0;
    clock.value = e[1];
    clock.arrival = now;
    ++clock.updates;
  }
  return count ? 1 : 0;
}

bool PublishLocalSyncRecord(int number, int identifier, uint64_t time, uint64_t arrival, uint64_t secondTime,
                            uint32_t value) {
  std::lock_guard guard(gMutex);
  bool refused = false;
  // Passing true for local opens identifiers 128 and up to this host's own players.
  TimecodeInputRecord* record = TableEntry(number, identifier, true, refused);
  if (!record) return false;
  record->time = time;
  record->arrival = arrival;
  record->secondTime = secondTime;
  record->value = value;
  record->rateCode = 0;
  record->sourceFlag = 0;
  record->mark = 0;
  // Set here so the record counts before the next refresh; the datagram handlers leave the tick to
  // that refresh.
  record->tick = 1;
  return true;
}

void HandleLtcTimecodeRecord(const LtcTimecodeRecord& r, uint64_t arrival) {
  (void)arrival;  // the record's own sync time is its arrival
  // Read once, so the record update and the log line below agree even if the switch changes in
  // between.
  const bool master = gMaster;
  bool logNow = false;
  {
    std::lock_guard guard(gMutex);
    if (!master) {
      gInput.time = r.frameTime;
      gInput.arrival = r.syncHostTime;
      gInput.mark = 0;
      gInput.value = kUnitValue;
      gInput.sourceFlag = 0;
      // Under pull-down the whole rates map to their slower neighbours, 30 to 29 and 24 to 23.
      if (!r.pulledDown) {
        gInput.rateCode = r.rateCode;
      } else if (r.rateCode == 30) {
        gInput.rateCode = 29;
      } else if (r.rateCode == 24) {
        gInput.rateCode = 23;
      }
      gInput.flags = (gInput.flags & ~kSenderFlagBit) | (r.settling ? kSenderFlagBit : 0);
    }
    // The reader delivers many records per second, so a line needs a changed second, and then only
    // seconds ending in 5 qualify: 5, 15, 25 and so on.
    if (ShowTimecodeInfo() && r.seconds != gInput.lastLoggedSecond) {
      gInput.lastLoggedSecond = r.seconds;
      logNow = r.seconds % 10 == 5;
    }
  }
  // Logging waits until the lock is released; GetTimecodeInput below takes gMutex again and would
  // deadlock inside the block.
  if (logNow) {
    const double nominal = r.nsPerFrame != 0 ? 1e9 / r.nsPerFrame : 1e9;
    // Deviation in parts per million: 25.001 measured against 25 nominal gives 40.
    const double error = (r.measuredRate / nominal - 1) * 1'000'000;
    // While the network is master the shared record may hold the network's rate, so the reader's
    // own code is named instead.
    const uint8_t code = master ? r.rateCode : GetTimecodeInput().rateCode;
    const char* name = RateName(code);
    // Bit 7 marks the drop-frame codes: 158 and 159 have it, 24, 25 and 30 do not.
    const char* df = (r.rateCode & 0x80) ? "df:YES" : "df:NO ";
    const char* compensated = r.pulledDown ? " (compensated)" : "";
    if (r.rateCode & 0x80) {
      LogPrintf("TC: '%s' nominal:%f, actual:%f, err:%0.0f ppm, dropped:%d, %s%s\n", name, nominal,
                r.measuredRate, error, r.droppedFrames, df, compensated);
    } else {
      LogPrintf("TC: '%s' nominal:%f, actual:%f, err:%0.0f ppm, %s%s\n", name, nominal, r.measuredRate, error,
                df, compensated);
    }
  }
  const LtcTimeSourceQuery isTimeSource = gTimeSourceQuery.load();
  const TimeReferenceHook setReference = gTimeReferenceHook.load();
  if (isTimeSource && setReference && isTimeSource()) {
    // The hook runs without gMutex, so it may call this module's getters; only its result is
    // stored under the lock.
    const uint64_t base = setReference(r.adjustedTime, r.syncHostTime);
    const uint64_t now = HostTimeNs();
    std::lock_guard guard(gMutex);
    gTimeBase = base;
    gTimeBaseSet = 1;
    gTimeBaseSetAt = now;
  }
}

void RefreshTimecodeSourceStates() {
  RefreshTimecodeSourceStatesAt(HostTimeNs());
}

void RefreshTimecodeSourceStatesAt(uint64_t now) {
  {
    std::lock_guard guard(gMutex);
    // With reception disabled the window is zero, so only a record stamped now or ahead stays
    // live.
    const uint64_t window = gInput.enabled ? kTimecodeLiveWindowNs : 0;
    // A record stamped for a moment still ahead (a local master publishes the
    // position of the frame about to show) is as fresh as can be.
    auto isLive = [&](const TimecodeInputRecord& r) {
      // The future test must come first, because the unsigned subtraction would wrap to a huge
      // age. With the 200 ms window, a record that arrived at 1.000 s is live at 1.150 s and no
      // longer at 1.201 s.
      return r.arrival != 0 && (now < r.arrival || now - r.arrival <= window);
    };
    gInput.live = isLive(gInput);
    gInput.tick = 0;
    auto refresh = [&](TimecodeInputRecord& r) {
      // An arrival of 0 means the entry was never written; its tick and flags then stay untouched.
      if (!r.arrival) {
        r.live = 0;
        return;
      }
      r.live = isLive(r);
      r.flags = 0;
      r.tick = 1;
    };
    for (int i = 1; i <= kTimecodeSourceTableASize; ++i) {
      if (gTableA[i].arrival) refresh(gTableA[i]);
    }
    for (int i = 1; i <= kTimecodeSourceTableBSize; ++i) refresh(gTableB[i]);
  }
  // Called after the lock is released, so the hook can read records without deadlocking.
  if (FinishedVoicesHook hook = gFinishedVoicesHook.load()) hook();
}

void SetNetworkTimecodeMaster(bool master) {
  gMaster = master;
}

void SetTimecodeReceiveEnabled(bool enabled) {
  std::lock_guard guard(gMutex);
  // Takes effect on the live marks at the next refresh, which picks its window from this field.
  gInput.enabled = enabled;
}

void SetTimeBase(uint64_t ns) {
  const uint64_t now = HostTimeNs();
  std::lock_guard guard(gMutex);
  gTimeBase = ns;
  gTimeBaseSet = 1;
  gTimeBaseSetAt = now;
}

uint64_t GetTimeBase() {
  std::lock_guard guard(gMutex);
  return gTimeBase;
}

bool TimeBaseIsSet() {
  std::lock_guard guard(gMutex);
  return gTimeBaseSet != 0;
}

uint64_t TimeBaseSetHostTime() {
  std::lock_guard guard(gMutex);
  return gTimeBaseSetAt;
}

void SetTimecodeInputSelector(int selector) {
  std::lock_guard guard(gMutex);
  if (gSelector != selector) gSelector = selector;
}

int TimecodeInputSelector() {
  std::lock_guard guard(gMutex);
  return gSelector;
}

void SetTrackingPacketHook(TrackingPacketHook hook) {
  gTrackingHook.store(hook);
}

// The two pointers are stored separately; HandleLtcTimecodeRecord acts only when it finds both
// set.
void SetLtcTimeSourceHooks(LtcTimeSourceQuery query, TimeReferenceHook setReference) {
  gTimeSourceQuery.store(query);
  gTimeReferenceHook.store(setReference);
}

void SetFinishedVoicesHook(FinishedVoicesHook hook) {
  gFinishedVoicesHook.store(hook);
}

void ResetNetworkTimecodeState() {
  {
    std::lock_guard guard(gMutex);
    // Also clears enabled, so reception must be switched on again after a reset.
    gInput = {};
    for (auto& r : gTableA) r = {};
    for (auto& r : gTableB) r = {};
    for (auto& c : gLayerClocks) c = {};
    gTimeBase = 0;
    gTimeBaseSet = 0;
    gTimeBaseSetAt = 0;
    gSelector = 0;
  }
  gMaster = false;
  gTrackingHook = nullptr;
  gTimeSourceQuery = nullptr;
  gTimeReferenceHook = nullptr;
  gFinishedVoicesHook = nullptr;
  // Taken only after gMutex is released, so the two mutexes are never held together. Zeroing the
  // log time makes the next drop report at once.
  std::lock_guard guard(gDropMutex);
  gLastDropLog = 0;
  gDropsSinceLog = 0;
}
