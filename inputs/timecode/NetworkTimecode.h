#pragma once
// Network timecode input: timecode datagrams from other servers and local
// senders, and the records of the linear-timecode reader, kept in one
// process-wide record, two tables of per-source records and a table of
// per-layer clocks.
//
// Writers: the sync socket's receive thread (datagrams), the audio thread
// (linear timecode), the render thread (the per-frame refresh). One mutex
// guards every record; it is held only while fields are copied, and readers
// get consistent copies.
#include <cstddef>
#include <cstdint>

struct LtcTimecodeRecord;

struct TimecodeInputRecord {
  uint64_t time = 0;        // ns: the timecode position
  uint64_t arrival = 0;     // ns: host time of arrival
  uint64_t secondTime = 0;  // ns: "TCv4" only
  uint32_t value = 0;       // 0x10000 except for "TCv4", which carries its own
  uint32_t flags = 0;       // bit 7: the sender's flag, or the settling mark
  uint32_t tick = 0;        // reset on every refresh
  uint8_t rateCode = 0;     // 23, 24, 25, 29, 30, 158, 159
  uint8_t lastLoggedSecond = 0;
  uint8_t sourceFlag = 0;
  uint8_t live = 0;
  uint8_t mark = 0;     // written 0 by every update
  uint8_t enabled = 0;  // process-wide record only: network timecode is in use
};

struct LayerClock {
  double time = 0;       // seconds
  uint64_t arrival = 0;  // ns
  uint32_t updates = 0;
  uint32_t value = 0;
};

inline constexpr int kTimecodeSourceTableASize = 32;   // source numbers 1-32
inline constexpr int kTimecodeSourceTableBSize = 191;  // identifiers 1-191
inline constexpr int kFirstLocalOnlySource = 128;      // 128-191 only from 127.0.0.1
inline constexpr int kLayerClockCount = 64;
inline constexpr uint64_t kTimecodeLiveWindowNs = 200'000'000;
inline constexpr uint32_t kLoopbackAddress = 0x7F000001;  // host order

// A consistent copy of the process-wide record.
TimecodeInputRecord GetTimecodeInput();
// Entries by source number (1-32) and identifier (1-191); a zero record
// outside those ranges.
TimecodeInputRecord GetTimecodeSourceA(int number);
TimecodeInputRecord GetTimecodeSourceB(int identifier);
LayerClock GetLayerClock(int index);

// One datagram as the sync socket received it (sender IPv4 in host order,
// arrival host time in ns). Short or malformed datagrams are dropped with a
// rate-limited log line.
void DispatchTimecodePacket(const uint8_t* packet, size_t length, uint32_t sender, uint64_t arrival);
// "TCAT", "TCRD" and "TCv4"; returns 1 when a record was updated, 0 when
// the packet was ignored, -1 when it was too short.
int HandleTimecodePacket(const uint8_t* packet, size_t length, bool local, uint64_t arrival);
// "TLCS"; the same results.
int HandleLayerClockPacket(const uint8_t* packet, size_t length);
// A master player of this server publishes its position into the layer
// table (source number 1-32) or the group table (identifier 1-191) the way a
// "TCv4" packet would, stamped with the host time its position holds for
// (which may lie a frame ahead). The record's rate code, source flag and mark
// are cleared; it counts as a layer or group record at once. False when the
// number and identifier name no entry.
bool PublishLocalSyncRecord(int number, int identifier, uint64_t time, uint64_t arrival, uint64_t secondTime,
                            uint32_t value);
// A record of the linear-timecode reader (audio thread).
void HandleLtcTimecodeRecord(const LtcTimecodeRecord& record, uint64_t arrival);

// Once per media-engine tick.
void RefreshTimecodeSourceStates();
void RefreshTimecodeSourceStatesAt(uint64_t now);

// Network packets (not the local reader) update the process-wide record.
void SetNetworkTimecodeMaster(bool master);
// While the timecode receive path runs, records stay live for 200 ms.
void SetTimecodeReceiveEnabled(bool enabled);

void SetTimeBase(uint64_t ns);
uint64_t GetTimeBase();
bool TimeBaseIsSet();
uint64_t TimeBaseSetHostTime();

void SetTimecodeInputSelector(int selector);
int TimecodeInputSelector();

// ---- Upward hooks, registered at start-up ----

// The render core's tracking receiver gets every datagram kind that is not
// timecode (kind = the first four bytes, big-endian).
using TrackingPacketHook = void (*)(const uint8_t* packet, size_t length, uint32_t kind, uint32_t sender,
                                    uint64_t arrival);
void SetTrackingPacketHook(TrackingPacketHook hook);
// Network time: whether linear timecode is the time source, and the
// reference setter that gives back the resulting time base.
using LtcTimeSourceQuery = bool (*)();
using TimeReferenceHook = uint64_t (*)(uint64_t remoteNs, uint64_t localHostNs);
void SetLtcTimeSourceHooks(LtcTimeSourceQuery query, TimeReferenceHook setReference);
// The audio output removes finished voices after each refresh.
using FinishedVoicesHook = void (*)();
void SetFinishedVoicesHook(FinishedVoicesHook hook);

// Zeroes every record, switch and hook (start-up and tests).
void ResetNetworkTimecodeState();
