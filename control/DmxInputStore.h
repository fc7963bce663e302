#pragma once
// The input-universe store: the latest DMX frames received per universe, for
// Art-Net and for sACN, as an eight-entry ring per universe.
//
// Only universes that something reads have a record: the frame driver's
// control universes (the base universe of the current protocol and the
// eight after it), the universes a reader subscribed to, and every universe
// read through DmxInputUniverse from its first read on. Frames of other
// universes are counted and dropped before anything is allocated, so a
// sender on every universe costs no memory. Records are kept for the life of
// the process (readers may hold their frames).
//
// One receiver thread writes (StoreDmxDatagram); the frame driver reads each
// universe it uses as a queue, other readers (patch view, displays, plug-ins)
// read the latest frame. An entry is complete before the write index and the
// latest pointer move to it (release / acquire). The ring overwrites: with
// seven frames unread a new frame pushes the oldest unread one out, and the
// latest pointer is always the newest frame. The queued reader gets a copy
// of its frame, so the receiver may reuse that entry while the frame driver
// still decodes it.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

#include "control/SacnPacket.h"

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

struct DmxFrameEntry {
  uint64_t receiveTime = 0;       // HostTimeNs
  uint32_t sender = 0;            // IPv4, network byte order
  const uint8_t* data = nullptr;  // the 512 channels inside packet; null: no frame
  uint8_t packet[kDmxPacketCapacity] = {};
};

// The frame the queued reader took last, copied out of the ring.
struct DmxHeldFrame {
  uint64_t receiveTime = 0;
  uint32_t sender = 0;  // network byte order
  uint8_t channels[kDmxChannelCount] = {};
};

struct DmxInputUniverseRecord {
  std::atomic<DmxFrameEntry*> latest{nullptr};
  std::atomic<uint32_t> writeIndex{0};
  std::atomic<int32_t> readIndex{0};
  DmxFrameEntry entries[kDmxQueueEntries];
  // Taken by the receiver around an entry's fill and by the queued read
  // around its copy; the latest-frame readers do not take it.
  std::mutex queueLock;
  DmxHeldFrame held;
  bool queueRead = false;  // a queued reader drains it (under queueLock)
};

// Who reads a universe. Each subscribed universe gets its record with its
// first frame; the converter's universes get none (it is handed datagrams).
enum DmxInputReader : uint8_t {
  kDmxReaderPatch = 0x01,        // the sACN universe list ("sACN_universes")
  kDmxReaderPixelMapper = 0x02,  // universes the pixel mapper takes in
  kDmxReaderDirect = 0x04,       // DmxInputUniverse's callers, from their first read on
  kDmxReaderConverter = 0x08,    // the DMX-to-OSC converter's tap: datagrams, no record
};
// (table protocol, universe): kDmxProtocolArtNet or kDmxProtocolSacn.
using DmxUniverseRef = std::pair<int, int>;
// Replaces the universes a reader subscribes to; refs out of range are
// left out. The control universes need no subscription.
void SetDmxInputSubscriptions(DmxInputReader reader, const std::vector<DmxUniverseRef>& universes);
// Adds one universe to a reader's subscriptions; false out of range.
bool SubscribeDmxInputUniverse(DmxInputReader reader, int tableProtocol, int universe);
// The readers subscribed to a universe (DmxInputReader bits), 0 out of range.
uint8_t DmxInputReaders(int tableProtocol, int universe);
// Whether the store keeps the frames of a universe (control, or a reader
// that reads records).
bool DmxInputUniverseKept(int tableProtocol, int universe);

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
// Copies the latest frame of a universe of the current protocol (no base
// added) into out (512 bytes) under the universe's queue lock, so the
// receiver cannot refill that entry meanwhile; false when it has none. The
// receive time (HostTimeNs) and sender (host order) are set when given.
// Allocates nothing.
bool CopyLatestDmxFrame(int universe, uint8_t* out, uint64_t* receiveTime, uint32_t* sender);
// The record of a universe when it was ever accessed, without allocating.
const DmxInputUniverseRecord* FindDmxInputRecord(int tableProtocol, int universe);

// What a datagram is, once its checks passed.
struct DmxPacketInfo {
  int protocol = kDmxProtocolArtNet;
  int universe = 0;
  size_t dataOffset = 0;
  size_t channels = 0;  // carried by the packet; the rest of the 512 read 0
};

enum class DmxDatagramKind { kArtDmx, kSacnData, kNotDmx, kMalformed, kTooLarge, kSacnTerminated };

// Classifies a datagram: an ArtDmx ("Art-Net\0", OpCode 0x5000, length 2..512
// inside the datagram, Port-Address <= 32767) or an E1.31 data packet
// (CheckSacnPacket). Other Art-Net and E1.31 packets are kNotDmx; broken ones
// kMalformed; an sACN packet that ends its stream kSacnTerminated (with the
// universe in info).
DmxDatagramKind ClassifyDmxDatagram(const uint8_t* bytes, size_t size, DmxPacketInfo* info);

// The receiver's per-datagram step: checks the datagram and queues it in the
// table of its own protocol. False when it was not stored (not DMX, broken,
// too large, a terminated stream or a universe nothing reads); drops are
// counted and logged. kind and info, when given, receive the classification.
bool StoreDmxDatagram(const uint8_t* bytes, size_t size, uint32_t senderNetworkOrder, uint64_t nowNs,
                      DmxDatagramKind* kind = nullptr, DmxPacketInfo* info = nullptr);

struct DmxInputCounters {
  uint64_t stored = 0;
  uint64_t notDmx = 0;
  uint64_t malformed = 0;
  uint64_t tooLarge = 0;
  uint64_t terminated = 0;   // sACN stream-terminated packets
  uint64_t notRead = 0;      // frames of universes nothing reads
  uint64_t overwritten = 0;  // unread frames pushed out of a full ring
};
DmxInputCounters GetDmxInputCounters();

}  // namespace zelo
