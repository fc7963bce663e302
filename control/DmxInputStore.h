#pragma once
// The input-universe store: the latest DMX frames received per universe, for
// Art-Net and for sACN, as an eight-entry queue per universe.
//
// One receiver thread writes (StoreDmxDatagram); the frame driver reads each
// universe it uses as a queue, other readers (patch view, displays, plug-ins)
// read the latest frame. An entry is complete before the write index and the
// latest pointer move to it (release / acquire), so a reader that follows
// them never sees a half-written frame. The receiver never rewrites the
// entry the frame driver reads: with seven frames unread a new frame is
// dropped and counted.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace zelo {

enum DmxInputProtocolKind : int { kDmxProtocolArtNet = 0, kDmxProtocolSacn = 1 };

// The protocol argument of DmxInputUniverse.
enum DmxReadProtocol : int {
  kDmxReadCurrentWithBase = 0,
  kDmxReadCurrent = -1,
  kDmxReadArtNet = 1,
  kDmxReadSacn = 2,
};

inline constexpr int kArtNetMaxUniverse = 32767;
inline constexpr int kSacnMinUniverse = 1;
inline constexpr int kSacnMaxUniverse = 63999;
inline constexpr int kArtNetTableSize = 32768;
inline constexpr int kSacnTableSize = 64000;
inline constexpr size_t kDmxChannelCount = 512;
inline constexpr uint32_t kDmxQueueEntries = 8;
inline constexpr size_t kDmxPacketCapacity = 776;  // bytes kept of a datagram; larger ones are dropped
inline constexpr uint64_t kDmxSourceFreshNs = 5'000'000'000;

// Art-Net ArtDmx and E1.31 data packet layout.
inline constexpr uint16_t kArtDmxOpCode = 0x5000;
inline constexpr size_t kArtDmxHeaderSize = 18;
inline constexpr size_t kArtDmxMinChannels = 2;
inline constexpr size_t kSacnStartCodeOffset = 125;
inline constexpr size_t kSacnDataOffset = 126;

struct DmxFrameEntry {
  uint64_t receiveTime = 0;       // HostTimeNs
  uint32_t sender = 0;            // IPv4, network byte order
  const uint8_t* data = nullptr;  // the 512 channels inside packet; null: no frame
  uint8_t packet[kDmxPacketCapacity] = {};
};

struct DmxInputUniverseRecord {
  std::atomic<DmxFrameEntry*> latest{nullptr};
  std::atomic<uint32_t> writeIndex{0};
  std::atomic<int32_t> readIndex{0};
  DmxFrameEntry entries[kDmxQueueEntries];
};

// 1 selects sACN, anything else Art-Net (the start value).
void SetDmxInputProtocol(int protocol);
int DmxInputProtocol();
// Stored when valid for the current protocol (Art-Net 0..32767, sACN
// 1..63999), else ignored.
void SetDmxBaseUniverse(int universe);
int DmxBaseUniverse();

// The 512 channels of a universe, or null. protocol: a DmxReadProtocol.
// With drained given the read is a queued read (the frame driver's): the
// read index moves one entry towards the write index and drained says
// whether it has caught up. Without it the latest frame is read. The outputs
// are 0 (drained false) whenever the result is null; the sender is in host
// byte order. The universe's record is allocated on first access.
const uint8_t* DmxInputUniverse(int universe, int protocol, uint64_t* receiveTime, bool* drained,
                                uint32_t* sender);
// The sender (host order) of the latest frame of a universe of the current
// protocol (no base added) when it is at most 5 s old, else 0.
uint32_t DmxInputSourceAddress(int universe);
// The record of a universe when it was ever accessed, without allocating.
const DmxInputUniverseRecord* FindDmxInputRecord(int tableProtocol, int universe);

// What a datagram is, once its checks passed.
struct DmxPacketInfo {
  int protocol = kDmxProtocolArtNet;
  int universe = 0;
  size_t dataOffset = 0;
  size_t channels = 0;  // carried by the packet; the rest of the 512 read 0
};

enum class DmxDatagramKind { kArtDmx, kSacnData, kNotDmx, kMalformed, kTooLarge };

// Classifies a datagram: an ArtDmx ("Art-Net\0", OpCode 0x5000, length 2..512
// inside the datagram, Port-Address <= 32767) or an E1.31 data packet
// (preamble, identifier, vectors, DMP address type, start code 0, property
// count inside the datagram, universe 1..63999). Other Art-Net and E1.31
// packets are kNotDmx; broken ones kMalformed.
DmxDatagramKind ClassifyDmxDatagram(const uint8_t* bytes, size_t size, DmxPacketInfo* info);

// The receiver's per-datagram step: checks the datagram and queues it in the
// table of its own protocol. False when it was not stored (not DMX, broken,
// too large or the queue full); drops are counted and logged.
bool StoreDmxDatagram(const uint8_t* bytes, size_t size, uint32_t senderNetworkOrder, uint64_t nowNs);

struct DmxInputCounters {
  uint64_t stored = 0;
  uint64_t notDmx = 0;
  uint64_t malformed = 0;
  uint64_t tooLarge = 0;
  uint64_t queueFull = 0;
};
DmxInputCounters GetDmxInputCounters();

}  // namespace zelo
