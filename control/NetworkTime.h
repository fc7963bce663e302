#pragma once
// The network clock shared by the servers of a show, and the time master's
// service that multicasts "ZvTS" packets.
//
// All times are host-clock nanoseconds (HostTimeNs). Network time is local
// time minus the clock offset. Until a sample arrives the offset is the local
// time of the clock's first use minus one hour. Samples ("ZvTS" packets of
// the sync source, or references from timecode) pass a 64-sample filter; the
// drift of the local clock against the network (the scale, in ppm) is learned
// from the same samples and kept across runs in the user default
// "zelo_time_scale".
//
// Clock state is atomic words: ZeloTimeFromLocal is called on the render
// thread every frame without a lock; samples come from one receiving thread
// at a time.
//
// The service (SetZeloTimeInterface) makes this server the time master. The
// program does not start it; a follower takes its samples from the sync
// socket.
#include <sys/time.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// ---- Where the sync traffic goes: the multicast group and UDP port of
// network time, player sync and timecode sync. A setting so tests can keep
// traffic on 127.0.0.1. Host order. ----
inline constexpr uint32_t kDefaultSyncGroup = 0xEFC05443;  // 239.192.84.67
inline constexpr uint16_t kDefaultSyncPort = 6438;
inline constexpr int kSyncMulticastTtl = 8;
struct SyncEndpoint {
  uint32_t group = kDefaultSyncGroup;
  uint16_t port = kDefaultSyncPort;
};
SyncEndpoint GetSyncEndpoint();
void SetSyncEndpoint(SyncEndpoint endpoint);

// ---- The "ZvTS" packet (72 bytes, big-endian) ----
inline constexpr size_t kZeloTimePacketSize = 72;
inline constexpr size_t kZeloTimeUuidField = 40;
struct ZeloTimePacket {
  uint32_t sequence = 0;
  uint32_t loopDelay = 0;   // ns, low 32 bits; 0 without a new measurement
  uint32_t measuredOn = 0;  // sequence number the loop delay was measured on
  int64_t sendTime = 0;     // sender's host time
  int64_t networkTime = 0;  // sender's network time at sending
  char uuid[kZeloTimeUuidField] = {};
};
void EncodeZeloTimePacket(const ZeloTimePacket& packet, uint8_t out[kZeloTimePacketSize]);
// False for a datagram shorter than 72 bytes or without the magic.
bool DecodeZeloTimePacket(const uint8_t* data, size_t length, ZeloTimePacket* packet);

// ---- The "DIVs" datagram (64 bytes) ----
inline constexpr size_t kDivsPacketSize = 64;
void EncodeDivsPacket(uint32_t a, uint32_t b, uint32_t c, uint64_t v, const char* uuid40,
                      uint8_t out[kDivsPacketSize]);
// Socket -1: the service socket; address 0: the group when the service was
// started. Nothing is sent without a socket. Returns the sendto result.
int SendDivsPacket(int socket, uint32_t address, uint32_t a, uint32_t b, uint32_t c, uint64_t v);

// ---- The clock ----
struct ZeloTimeSample {
  int64_t local = 0;
  int64_t remote = 0;
  int64_t offset = 0;  // local minus remote
  double drift = 0;    // a ratio minus 1
};
inline constexpr int kZeloTimeFilterLength = 64;
inline constexpr int64_t kZeloTimeResetThresholdNs = 200'000'000;
inline constexpr int64_t kZeloTimeDriftIntervalNs = 1'000'000'000;
inline constexpr int64_t kZeloTimeUnsyncedLeadNs = 3600'000'000'000;
inline constexpr double kZeloTimeScaleLimitPpm = 100.0;
inline constexpr int32_t kZeloTimeSourcePackets = 0;
inline constexpr int32_t kZeloTimeSourceReference = 1;

int64_t ZeloTimeFromLocal(int64_t local);
int64_t ZeloTimeToLocal(int64_t network);
bool ZeloTimeIsSynced();
double ZeloTimeScale();
int64_t ZeloTimeOffset();
int64_t ZeloTimeSetReference(int64_t remote, int64_t local);
// One "ZvTS" datagram with its kernel receive stamp (wall clock; may be
// null). Datagrams under 72 bytes are logged and ignored. Returns the offset.
int64_t ZeloTimeHandlePacket(const uint8_t* data, size_t length, const timeval* stamp);
int64_t ZeloTimeFilter(int64_t remote, int64_t local, int32_t source);
// Stores the learned scale (at quit, from the media engine's shutdown).
void ZeloTimeSaveScale();

struct RoundedMilliseconds {
  int64_t milliseconds = 0;
  double seconds = 0;
};
// Truncates toward zero.
RoundedMilliseconds RoundToMilliseconds(double seconds);

// The machine's identity: /etc/machine-id as upper-case 8-4-4-4-12.
void CopyPlatformUUID(char* buffer, size_t size);
// "" when the text is not 32 hex digits.
std::string FormatPlatformUUID(std::string_view machineId);
// Where the machine id is read from (tests point it at a file of their own);
// the next read uses it.
void SetMachineIdPath(const std::string& path);

// Back to the state of a fresh process: no first use, empty filter, the
// service's packet state cleared (it keeps its threads). Tests only need it
// between cases.
void ResetZeloTimeState();

// ---- The time-master service ----
// "Local" is 127.0.0.1; other names are ports of the interface manager. An
// address of 0 leaves the service stopped.
void SetZeloTimeInterface(const std::string& portName);
void SetZeloTimeVerbose(bool verbose);
int ZeloTimeSocket();
