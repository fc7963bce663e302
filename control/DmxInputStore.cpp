#include "control/DmxInputStore.h"

#include <arpa/inet.h>

#include <cstring>
#include <mutex>

#include "core/HostTime.h"
#include "core/LogPrintf.h"

namespace zelo {
namespace {

std::atomic<int> gProtocol{kDmxProtocolArtNet};
std::atomic<int> gBaseUniverse{0};

std::atomic<DmxInputUniverseRecord*> gArtNetTable[kArtNetTableSize];
std::atomic<DmxInputUniverseRecord*> gSacnTable[kSacnTableSize];
std::mutex gAllocationLock;

struct DropCounter {
  std::atomic<uint64_t> count{0};
  std::atomic<uint64_t> lastLogNs{0};
};
std::atomic<uint64_t> gStored{0};
std::atomic<uint64_t> gNotDmx{0};
DropCounter gMalformed, gTooLarge, gQueueFull;
constexpr uint64_t kDropRelogNs = 1'000'000'000;

const uint8_t kArtNetId[8] = {'A', 'r', 't', '-', 'N', 'e', 't', 0};
const uint8_t kSacnId[12] = {'A', 'S', 'C', '-', 'E', '1', '.', '1', '7', 0, 0, 0};
constexpr uint16_t kSacnPreambleSize = 0x0010;
constexpr uint32_t kSacnRootVectorData = 0x00000004;
constexpr uint32_t kSacnFramingVectorData = 0x00000002;
constexpr uint8_t kSacnDmpVector = 0x02;
constexpr uint8_t kSacnAddressType = 0xA1;
constexpr size_t kSacnUniverseOffset = 113;
constexpr size_t kSacnPropertyCountOffset = 123;

uint16_t Be16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] << 8 | p[1]);
}
uint32_t Be32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
         static_cast<uint32_t>(p[2]) << 8 | p[3];
}

bool UniverseInTable(int tableProtocol, int universe) {
  if (tableProtocol == kDmxProtocolSacn) return universe >= kSacnMinUniverse && universe <= kSacnMaxUniverse;
  return universe >= 0 && universe <= kArtNetMaxUniverse;
}

std::atomic<DmxInputUniverseRecord*>& Slot(int tableProtocol, int universe) {
  return tableProtocol == kDmxProtocolSacn ? gSacnTable[universe] : gArtNetTable[universe];
}

// The universe's record, allocated zero-filled on first access (never
// freed). The universe must be in range.
DmxInputUniverseRecord* RecordFor(int tableProtocol, int universe) {
  auto& slot = Slot(tableProtocol, universe);
  DmxInputUniverseRecord* record = slot.load(std::memory_order_acquire);
  if (record) return record;
  std::lock_guard lock(gAllocationLock);
  record = slot.load(std::memory_order_relaxed);
  if (!record) {
    record = new DmxInputUniverseRecord();
    slot.store(record, std::memory_order_release);
  }
  return record;
}

void NoteDrop(DropCounter& counter, const char* what, uint64_t nowNs) {
  const uint64_t n = counter.count.fetch_add(1, std::memory_order_relaxed) + 1;
  const uint64_t last = counter.lastLogNs.load(std::memory_order_relaxed);
  // Once at the first drop, then at most once a second with the count.
  if (n == 1 || nowNs - last >= kDropRelogNs) {
    counter.lastLogNs.store(nowNs, std::memory_order_relaxed);
    LogPrintf("DMX input: dropped %s (%llu dropped so far)\n", what, static_cast<unsigned long long>(n));
  }
}

DmxDatagramKind ClassifyArtNet(const uint8_t* bytes, size_t size, DmxPacketInfo* info) {
  const uint16_t opCode = static_cast<uint16_t>(bytes[8] | bytes[9] << 8);  // little-endian
  if (opCode != kArtDmxOpCode) return DmxDatagramKind::kNotDmx;
  if (size < kArtDmxHeaderSize) return DmxDatagramKind::kMalformed;
  const size_t length = Be16(bytes + 16);
  if (length < kArtDmxMinChannels || length > kDmxChannelCount || kArtDmxHeaderSize + length > size) {
    return DmxDatagramKind::kMalformed;
  }
  const int portAddress = bytes[15] << 8 | bytes[14];
  if (portAddress > kArtNetMaxUniverse) return DmxDatagramKind::kMalformed;
  info->protocol = kDmxProtocolArtNet;
  info->universe = portAddress;
  info->dataOffset = kArtDmxHeaderSize;
  info->channels = length;
  return DmxDatagramKind::kArtDmx;
}

DmxDatagramKind ClassifySacn(const uint8_t* bytes, size_t size, DmxPacketInfo* info) {
  if (size < kSacnDataOffset) return DmxDatagramKind::kMalformed;
  if (Be16(bytes + 2) != 0) return DmxDatagramKind::kMalformed;  // post-amble size
  // Synchronisation, discovery and other framing layers carry no levels.
  if (Be32(bytes + 18) != kSacnRootVectorData || Be32(bytes + 40) != kSacnFramingVectorData) {
    return DmxDatagramKind::kNotDmx;
  }
  if (bytes[117] != kSacnDmpVector || bytes[118] != kSacnAddressType || Be16(bytes + 119) != 0 ||
      Be16(bytes + 121) != 1) {
    return DmxDatagramKind::kMalformed;
  }
  const size_t count = Be16(bytes + kSacnPropertyCountOffset);  // start code + channels
  if (count < 1 || count > kDmxChannelCount + 1 || kSacnStartCodeOffset + count > size) {
    return DmxDatagramKind::kMalformed;
  }
  const int universe = Be16(bytes + kSacnUniverseOffset);
  if (universe < kSacnMinUniverse || universe > kSacnMaxUniverse) return DmxDatagramKind::kMalformed;
  if (bytes[kSacnStartCodeOffset] != 0) return DmxDatagramKind::kNotDmx;  // alternate start codes
  info->protocol = kDmxProtocolSacn;
  info->universe = universe;
  info->dataOffset = kSacnDataOffset;
  info->channels = count - 1;
  return DmxDatagramKind::kSacnData;
}

}  // namespace

void SetDmxInputProtocol(int protocol) {
  gProtocol.store(protocol == 1 ? kDmxProtocolSacn : kDmxProtocolArtNet, std::memory_order_relaxed);
}

int DmxInputProtocol() {
  return gProtocol.load(std::memory_order_relaxed);
}

void SetDmxBaseUniverse(int universe) {
  if (UniverseInTable(DmxInputProtocol(), universe)) gBaseUniverse.store(universe, std::memory_order_relaxed);
}

int DmxBaseUniverse() {
  return gBaseUniverse.load(std::memory_order_relaxed);
}

const uint8_t* DmxInputUniverse(int universe, int protocol, uint64_t* receiveTime, bool* drained,
                                uint32_t* sender) {
  if (receiveTime) *receiveTime = 0;
  if (drained) *drained = false;
  if (sender) *sender = 0;
  int table = 0;
  switch (protocol) {
    case kDmxReadCurrentWithBase:
      table = DmxInputProtocol();
      universe += DmxBaseUniverse();
      break;
    case kDmxReadCurrent:
      table = DmxInputProtocol();
      break;
    case kDmxReadArtNet:
      table = kDmxProtocolArtNet;
      break;
    case kDmxReadSacn:
      table = kDmxProtocolSacn;
      break;
    default:
      return nullptr;
  }
  if (!UniverseInTable(table, universe)) return nullptr;
  DmxInputUniverseRecord* record = RecordFor(table, universe);

  const DmxFrameEntry* entry = nullptr;
  bool caughtUp = false;
  if (drained) {
    const uint32_t write = record->writeIndex.load(std::memory_order_acquire);
    int32_t read = record->readIndex.load(std::memory_order_relaxed);
    if (static_cast<uint32_t>(read) != write) {
      read = static_cast<int32_t>((static_cast<uint32_t>(read) + 1) % kDmxQueueEntries);
      record->readIndex.store(read, std::memory_order_release);
    }
    caughtUp = static_cast<uint32_t>(read) == write;
    entry = &record->entries[read];
  } else {
    entry = record->latest.load(std::memory_order_acquire);
  }
  if (!entry || !entry->data) return nullptr;
  if (receiveTime) *receiveTime = entry->receiveTime;
  if (sender) *sender = ntohl(entry->sender);
  if (drained) *drained = caughtUp;
  return entry->data;
}

uint32_t DmxInputSourceAddress(int universe) {
  const int table = DmxInputProtocol();
  if (!UniverseInTable(table, universe)) return 0;
  const DmxInputUniverseRecord* record = Slot(table, universe).load(std::memory_order_acquire);
  if (!record) return 0;
  const DmxFrameEntry* entry = record->latest.load(std::memory_order_acquire);
  if (!entry || !entry->data) return 0;
  const uint64_t now = HostTimeNs();
  if (now > entry->receiveTime && now - entry->receiveTime > kDmxSourceFreshNs) return 0;
  return ntohl(entry->sender);
}

const DmxInputUniverseRecord* FindDmxInputRecord(int tableProtocol, int universe) {
  if (!UniverseInTable(tableProtocol, universe)) return nullptr;
  return Slot(tableProtocol, universe).load(std::memory_order_acquire);
}

DmxDatagramKind ClassifyDmxDatagram(const uint8_t* bytes, size_t size, DmxPacketInfo* info) {
  if (!bytes) return DmxDatagramKind::kNotDmx;
  if (size > kDmxPacketCapacity) return DmxDatagramKind::kTooLarge;
  if (size >= 10 && std::memcmp(bytes, kArtNetId, sizeof kArtNetId) == 0)
    return ClassifyArtNet(bytes, size, info);
  if (size >= 16 && Be16(bytes) == kSacnPreambleSize &&
      std::memcmp(bytes + 4, kSacnId, sizeof kSacnId) == 0) {
    return ClassifySacn(bytes, size, info);
  }
  return DmxDatagramKind::kNotDmx;
}

bool StoreDmxDatagram(const uint8_t* bytes, size_t size, uint32_t senderNetworkOrder, uint64_t nowNs) {
  DmxPacketInfo info;
  switch (ClassifyDmxDatagram(bytes, size, &info)) {
    case DmxDatagramKind::kArtDmx:
    case DmxDatagramKind::kSacnData:
      break;
    case DmxDatagramKind::kNotDmx:
      gNotDmx.fetch_add(1, std::memory_order_relaxed);
      return false;
    case DmxDatagramKind::kMalformed:
      NoteDrop(gMalformed, "a malformed Art-Net/sACN datagram", nowNs);
      return false;
    case DmxDatagramKind::kTooLarge:
      NoteDrop(gTooLarge, "a datagram over 776 bytes", nowNs);
      return false;
  }
  DmxInputUniverseRecord* record = RecordFor(info.protocol, info.universe);
  const uint32_t write = record->writeIndex.load(std::memory_order_relaxed);
  const uint32_t next = (write + 1) % kDmxQueueEntries;
  // The frame driver may be reading the entry at its read index right now.
  if (next == static_cast<uint32_t>(record->readIndex.load(std::memory_order_acquire))) {
    NoteDrop(gQueueFull, "a DMX frame: seven frames of its universe are still unread", nowNs);
    return false;
  }
  DmxFrameEntry& entry = record->entries[next];
  entry.receiveTime = nowNs;
  entry.sender = senderNetworkOrder;
  std::memcpy(entry.packet, bytes, size);
  // Channels the packet lacks read 0.
  std::memset(entry.packet + info.dataOffset + info.channels, 0, kDmxChannelCount - info.channels);
  entry.data = entry.packet + info.dataOffset;
  record->writeIndex.store(next, std::memory_order_release);
  record->latest.store(&entry, std::memory_order_release);
  gStored.fetch_add(1, std::memory_order_relaxed);
  return true;
}

DmxInputCounters GetDmxInputCounters() {
  DmxInputCounters c;
  c.stored = gStored.load(std::memory_order_relaxed);
  c.notDmx = gNotDmx.load(std::memory_order_relaxed);
  c.malformed = gMalformed.count.load(std::memory_order_relaxed);
  c.tooLarge = gTooLarge.count.load(std::memory_order_relaxed);
  c.queueFull = gQueueFull.count.load(std::memory_order_relaxed);
  return c;
}

}  // namespace zelo
