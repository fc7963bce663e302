/*
 * Sorts incoming Art-Net and sACN datagrams and keeps their channel levels per universe, in lazily
 * allocated rings found through one pointer table per protocol. StoreDmxDatagram classifies a
 * datagram, drops it unless a subscription or the control range wants its universe, then fills the
 * next ring entry and moves the write index and the latest pointer. DmxInputUniverse subscribes
 * the universes it is asked for, so a first read usually finds nothing and later frames are kept.
 * Queued reads and CopyLatestDmxFrame share the ring's lock with the writer, while plain latest
 * reads rely on the latest pointer being published after the entry is complete.
 */
#include "control/DmxInputStore.h"

#include <arpa/inet.h>

#include <cstring>
#include <mutex>

#include "control/DropCounter.h"
#include "core/HostTime.h"
#include "core/LogPrintf.h"

namespace zelo {
namespace {

std::atomic<int> gProtocol{kDmxProtocolArtNet};
std::atomic<int> gBaseUniverse{0};

// A slot stays null until RecordFor fills it, and it then keeps the same pointer, so a loaded
// record pointer stays valid without a lock.
std::atomic<DmxInputUniverseRecord*> gArtNetTable[kArtNetTableSize];
std::atomic<DmxInputUniverseRecord*> gSacnTable[kSacnTableSize];
std::mutex gAllocationLock;

// DmxInputReader bits per universe; changed under gSubscriptionLock.
std::atomic<uint8_t> gArtNetReaders[kArtNetTableSize];
std::atomic<uint8_t> gSacnReaders[kSacnTableSize];
std::mutex gSubscriptionLock;
// Remembers which universes carry a reader's bit, so replacing the list clears just those instead
// of scanning both tables.
std::vector<DmxUniverseRef> gSubscribed[8];  // per reader bit
// The converter's bit is left out on purpose: a universe that only the converter wants must not
// cause a record to be allocated.
constexpr uint8_t kRecordReaders = kDmxReaderPatch | kDmxReaderPixelMapper | kDmxReaderDirect;
// The frame driver's slots: the base universe and the eight after it.
constexpr int kControlUniverses = 9;

std::atomic<uint64_t> gStored{0};
std::atomic<uint64_t> gNotDmx{0};
// Unlike the two plain counters above, these also decide when a drop is logged, through NoteDrop.
DropCounter gMalformed, gTooLarge, gTerminated, gNotRead, gOverwritten;
// Frames of universes nothing reads are normal on a busy network: said seldom.
constexpr uint64_t kNotReadRelogNs = 10'000'000'000;

const uint8_t kArtNetId[8] = {'A', 'r', 't', '-', 'N', 'e', 't', 0};

uint16_t Be16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

// Guards the array indexing: Slot, Readers, RecordFor and MarkReader do no range check of their
// own, so a universe must pass here first. A protocol value other than sACN is treated as Art-Net,
// the same choice Slot and Readers make.
bool UniverseInTable(int tableProtocol, int universe) {
  if (tableProtocol == kDmxProtocolSacn) return universe >= kSacnMinUniverse && universe <= kSacnMaxUniverse;
  return universe >= 0 && universe <= kArtNetMaxUniverse;
}

std::atomic<DmxInputUniverseRecord*>& Slot(int tableProtocol, int universe) {
  return tableProtocol == kDmxProtocolSacn ? gSacnTable[universe] : gArtNetTable[universe];
}

std::atomic<uint8_t>& Readers(int tableProtocol, int universe) {
  return tableProtocol == kDmxProtocolSacn ? gSacnReaders[universe] : gArtNetReaders[universe];
}

// Turns a single reader bit into its index in gSubscribed: 0x04 gives 2. With several bits set the
// lowest wins, and with none the loop ends at 7, which is still inside the array.
int ReaderIndex(DmxInputReader reader) {
  int i = 0;
  while (i < 7 && !(reader & (1u << i))) ++i;
  return i;
}

// With base universe 10 the control universes are 10 to 18. This is worked out afresh on each
// call, so a new base or protocol counts from the next frame without touching subscriptions.
bool IsControlUniverse(int tableProtocol, int universe) {
  if (tableProtocol != gProtocol.load(std::memory_order_relaxed)) return false;
  const int offset = universe - gBaseUniverse.load(std::memory_order_relaxed);
  return offset >= 0 && offset < kControlUniverses;
}

// The universe's record, allocated zero-filled on first need (never
// freed). The universe must be in range.
DmxInputUniverseRecord* RecordFor(int tableProtocol, int universe) {
  auto& slot = Slot(tableProtocol, universe);
  DmxInputUniverseRecord* record = slot.load(std::memory_order_acquire);
  if (record) return record;
  std::lock_guard lock(gAllocationLock);
  // Looks again under the lock, since another thread may have allocated the record between the
  // first load and here; without this, one of the two records and its frames would be lost.
  record = slot.load(std::memory_order_relaxed);
  if (!record) {
    record = new DmxInputUniverseRecord();
    // The release pairs with the acquire loads of the slot, so a thread that sees the pointer also
    // sees a fully constructed record.
    slot.store(record, std::memory_order_release);
  }
  return record;
}

void NoteDrop(DropCounter& counter, const char* what, uint64_t nowNs, uint64_t relogNs = kDropRelogNs) {
  // A nonzero result means a log line is due and is the number printed; on zero the drop is
  // counted silently, which keeps a flood of bad packets from flooding the log.
  if (const uint64_t n = counter.count(nowNs, relogNs)) {
    LogPrintf("DMX input: dropped %s (%llu dropped so far)\n", what, static_cast<unsigned long long>(n));
  }
}

// Reads the OpCode at bytes 8 and 9 unchecked, so the caller must have made sure of at least 10
// bytes. The info is filled only once every check has passed.
DmxDatagramKind ClassifyArtNet(const uint8_t* bytes, size_t size, DmxPacketInfo* info) {
  const uint16_t opCode = static_cast<uint16_t>(bytes[8] | bytes[9] << 8);  // little-endian
  // Tested before the header size, so a short Art-Net packet of another type counts as not DMX
  // rather than as malformed.
  if (opCode != kArtDmxOpCode) return DmxDatagramKind::kNotDmx;
  if (size < kArtDmxHeaderSize) return DmxDatagramKind::kMalformed;
  const size_t length = Be16(bytes + 16);
  // The claimed length must also fit what really arrived: 512 channels need a datagram of at least
  // 530 bytes. Longer datagrams pass, and the surplus is ignored.
  if (length < kArtDmxMinChannels || length > kDmxChannelCount || kArtDmxHeaderSize + length > size) {
    return DmxDatagramKind::kMalformed;
  }
  // The low byte comes first here, unlike the length: bytes 14 and 15 holding 2 and 1 give
  // universe 258. A set top bit in byte 15 gives 32768 or more and is refused below.
  const int portAddress = bytes[15] << 8 | bytes[14];
  if (portAddress > kArtNetMaxUniverse) return DmxDatagramKind::kMalformed;
  info->protocol = kDmxProtocolArtNet;
  info->universe = portAddress;
  info->dataOffset = kArtDmxHeaderSize;
  info->channels = length;
  return DmxDatagramKind::kArtDmx;
}

DmxDatagramKind ClassifySacn(const uint8_t* bytes, size_t size, DmxPacketInfo* info) {
  SacnPacketInfo sacn;
  const SacnPacketKind kind = CheckSacnPacket({bytes, size}, &sacn);
  if (kind == SacnPacketKind::kMalformed) return DmxDatagramKind::kMalformed;
  if (kind == SacnPacketKind::kNotData) return DmxDatagramKind::kNotDmx;
  // Filled for a terminated stream as well, so the caller can still learn which universe ended.
  info->protocol = kDmxProtocolSacn;
  info->universe = sacn.universe;
  info->dataOffset = kSacnDataOffset;
  info->channels = sacn.channels;
  return kind == SacnPacketKind::kStreamTerminated ? DmxDatagramKind::kSacnTerminated
                                                   : DmxDatagramKind::kSacnData;
}

// Sets or clears a reader's bit on a universe. Under gSubscriptionLock.
void MarkReader(const DmxUniverseRef& ref, DmxInputReader reader, bool on) {
  auto& bits = Readers(ref.first, ref.second);
  if (on) {
    bits.fetch_or(reader, std::memory_order_release);
  } else {
    // The complement is computed as an int and cut back to a byte: clearing 0x04 masks with 0xFB,
    // which leaves the other readers' bits alone.
    bits.fetch_and(static_cast<uint8_t>(~reader), std::memory_order_release);
  }
}

}  // namespace

void SetDmxInputProtocol(int protocol) {
  gProtocol.store(protocol == 1 ? kDmxProtocolSacn : kDmxProtocolArtNet, std::memory_order_relaxed);
}

int DmxInputProtocol() {
  return gProtocol.load(std::memory_order_relaxed);
}

// The range is that of the protocol in force at the call, so the protocol has to be set first:
// 40000 is accepted under sACN but ignored under Art-Net.
void SetDmxBaseUniverse(int universe) {
  if (UniverseInTable(DmxInputProtocol(), universe)) gBaseUniverse.store(universe, std::memory_order_relaxed);
}

int DmxBaseUniverse() {
  return gBaseUniverse.load(std::memory_order_relaxed);
}

// A universe listed twice is harmless, because setting or clearing the same bit again changes
// nothing. Records of universes no longer listed stay allocated.
void SetDmxInputSubscriptions(DmxInputReader reader, const std::vector<DmxUniverseRef>& universes) {
  std::lock_guard lock(gSubscriptionLock);
  std::vector<DmxUniverseRef>& current = gSubscribed[ReaderIndex(reader)];
  for (const DmxUniverseRef& ref : current) MarkReader(ref, reader, false);
  current.clear();
  for (const DmxUniverseRef& ref : universes) {
    if (!UniverseInTable(ref.first, ref.second)) continue;
    MarkReader(ref, reader, true);
    current.push_back(ref);
  }
}

bool SubscribeDmxInputUniverse(DmxInputReader reader, int tableProtocol, int universe) {
  if (!UniverseInTable(tableProtocol, universe)) return false;
  std::lock_guard lock(gSubscriptionLock);
  // Returning early keeps repeated calls from growing the reader's list with duplicates.
  if (Readers(tableProtocol, universe).load(std::memory_order_relaxed) & reader) return true;
  MarkReader({tableProtocol, universe}, reader, true);
  gSubscribed[ReaderIndex(reader)].push_back({tableProtocol, universe});
  return true;
}

uint8_t DmxInputReaders(int tableProtocol, int universe) {
  if (!UniverseInTable(tableProtocol, universe)) return 0;
  return Readers(tableProtocol, universe).load(std::memory_order_acquire);
}

bool DmxInputUniverseKept(int tableProtocol, int universe) {
  // The range test is repeated for the control case because IsControlUniverse ignores table
  // limits: with an Art-Net base of 32765, universe 32768 has offset 3 but no slot.
  return (DmxInputReaders(tableProtocol, universe) & kRecordReaders) != 0 ||
         (UniverseInTable(tableProtocol, universe) && IsControlUniverse(tableProtocol, universe));
}

const uint8_t* DmxInputUniverse(int universe, int protocol, uint64_t* receiveTime, bool* drained,
                                uint32_t* sender) {
  // Cleared up front so that each null return below leaves the outputs at zero and false.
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
  // Checked after the base is added, since the sum can leave the table even when both parts are
  // valid.
  if (!UniverseInTable(table, universe)) return nullptr;
  DmxInputUniverseRecord* record = RecordFor(table, universe);
  // Testing the bit first means the subscription lock is taken only until the universe is
  // subscribed, not on each read.
  if (!(Readers(table, universe).load(std::memory_order_relaxed) & kDmxReaderDirect)) {
    SubscribeDmxInputUniverse(kDmxReaderDirect, table, universe);
  }

  if (!drained) {
    const DmxFrameEntry* entry = record->latest.load(std::memory_order_acquire);
    if (!entry || !entry->data) return nullptr;
    if (receiveTime) *receiveTime = entry->receiveTime;
    if (sender) *sender = ntohl(entry->sender);
    return entry->data;
  }
  std::lock_guard lock(record->queueLock);
  // From now on frames pushed out of this ring count as overwritten; before a first queued read
  // nobody was waiting for them.
  record->queueRead = true;
  const uint32_t write = record->writeIndex.load(std::memory_order_relaxed);
  int32_t read = record->readIndex.load(std::memory_order_relaxed);
  // The read index names the entry taken last, so it moves before the read, wrapping from 7 to 0.
  // When nothing is unread it stays, and the same frame is returned again with drained true.
  if (static_cast<uint32_t>(read) != write) {
    read = static_cast<int32_t>((static_cast<uint32_t>(read) + 1) % kDmxQueueEntries);
    record->readIndex.store(read, std::memory_order_relaxed);
  }
  const DmxFrameEntry& entry = record->entries[read];
  // Entry 0 is where both indexes start, but the first frame goes to entry 1, so a queued read
  // before any frame finds no data here.
  if (!entry.data) return nullptr;
  // There is one held copy and one read index per universe, so the returned channels last until
  // the next queued read of it, and two queued readers would take frames from each other.
  DmxHeldFrame& held = record->held;
  held.receiveTime = entry.receiveTime;
  held.sender = entry.sender;
  std::memcpy(held.channels, entry.data, kDmxChannelCount);
  if (receiveTime) *receiveTime = held.receiveTime;
  if (sender) *sender = ntohl(held.sender);
  *drained = static_cast<uint32_t>(read) == write;
  return held.channels;
}

uint32_t DmxInputSourceAddress(int universe) {
  const int table = DmxInputProtocol();
  if (!UniverseInTable(table, universe)) return 0;
  const DmxInputUniverseRecord* record = Slot(table, universe).load(std::memory_order_acquire);
  if (!record) return 0;
  const DmxFrameEntry* entry = record->latest.load(std::memory_order_acquire);
  if (!entry || !entry->data) return 0;
  const uint64_t now = HostTimeNs();
  // The first comparison keeps the unsigned subtraction from wrapping when a frame is stamped just
  // after now was taken; such a frame counts as fresh.
  if (now > entry->receiveTime && now - entry->receiveTime > kDmxSourceFreshNs) return 0;
  return ntohl(entry->sender);
}

bool CopyLatestDmxFrame(int universe, uint8_t* out, uint64_t* receiveTime, uint32_t* sender) {
  if (receiveTime) *receiveTime = 0;
  if (sender) *sender = 0;
  const int table = DmxInputProtocol();
  if (!out || !UniverseInTable(table, universe)) return false;
  DmxInputUniverseRecord* record = Slot(table, universe).load(std::memory_order_acquire);
  if (!record) return false;
  std::lock_guard lock(record->queueLock);
  // Loaded under the lock because the receiver moves this pointer under the same lock, so the
  // pointer, levels, time and sender belong to one frame.
  const DmxFrameEntry* entry = record->latest.load(std::memory_order_acquire);
  if (!entry || !entry->data) return false;
  std::memcpy(out, entry->data, kDmxChannelCount);
  if (receiveTime) *receiveTime = entry->receiveTime;
  if (sender) *sender = ntohl(entry->sender);
  return true;
}

const DmxInputUniverseRecord* FindDmxInputRecord(int tableProtocol, int universe) {
  if (!UniverseInTable(tableProtocol, universe)) return nullptr;
  return Slot(tableProtocol, universe).load(std::memory_order_acquire);
}

DmxDatagramKind ClassifyDmxDatagram(const uint8_t* bytes, size_t size, DmxPacketInfo* info) {
  if (!bytes) return DmxDatagramKind::kNotDmx;
  // Comes before any look at the content, so an oversized datagram of any protocol is reported as
  // too large. It also guarantees that the copy in StoreDmxDatagram fits the entry's packet
  // buffer.
  if (size > kDmxPacketCapacity) return DmxDatagramKind::kTooLarge;
  // Ten bytes cover the identifier, including its closing zero, and the OpCode that ClassifyArtNet
  // reads at once.
  if (size >= 10 && std::memcmp(bytes, kArtNetId, sizeof kArtNetId) == 0)
    return ClassifyArtNet(bytes, size, info);
  if (LooksLikeSacn({bytes, size})) return ClassifySacn(bytes, size, info);
  return DmxDatagramKind::kNotDmx;
}

bool StoreDmxDatagram(const uint8_t* bytes, size_t size, uint32_t senderNetworkOrder, uint64_t nowNs,
                      DmxDatagramKind* kindOut, DmxPacketInfo* infoOut) {
  DmxPacketInfo info;
  const DmxDatagramKind kind = ClassifyDmxDatagram(bytes, size, &info);
  if (kindOut) *kindOut = kind;
  // For datagrams that fail their checks this may hold just the defaults, Art-Net universe 0, so a
  // caller must look at the kind first.
  if (infoOut) *infoOut = info;
  switch (kind) {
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
    case DmxDatagramKind::kSacnTerminated:
      // Its source stops sending; the levels already held stay.
      NoteDrop(gTerminated, "an sACN stream-terminated packet, its levels ignored", nowNs);
      return false;
  }
  // Must stay ahead of RecordFor, which allocates: frames of unwanted universes would otherwise
  // each create a ring.
  if (!DmxInputUniverseKept(info.protocol, info.universe)) {
    NoteDrop(gNotRead, "a DMX frame of a universe nothing reads", nowNs, kNotReadRelogNs);
    return false;
  }
  DmxInputUniverseRecord* record = RecordFor(info.protocol, info.universe);
  std::lock_guard lock(record->queueLock);
  const uint32_t write = record->writeIndex.load(std::memory_order_relaxed);
  const uint32_t next = (write + 1) % kDmxQueueEntries;
  const uint32_t read = static_cast<uint32_t>(record->readIndex.load(std::memory_order_relaxed));
  // Equal indexes mean nothing unread, so one entry is given up to tell full from empty. With
  // write at 7 and read at 0, next wraps to 0: read moves to 1, giving up the frame there, entry 0
  // is refilled, and entries 2 to 7 and 0 are the seven unread.
  if (next == read) {
    // Seven frames unread: the oldest of them goes, and the entry the
    // reader took last (it has its own copy) takes the new frame.
    // A universe that nobody drains is read for its latest frame only.
    record->readIndex.store(static_cast<int32_t>((read + 1) % kDmxQueueEntries), std::memory_order_relaxed);
    if (record->queueRead) NoteDrop(gOverwritten, "the oldest of seven unread DMX frames of a universe", nowNs);
  }
  DmxFrameEntry& entry = record->entries[next];
  entry.receiveTime = nowNs;
  entry.sender = senderNetworkOrder;
  // The whole datagram is copied, then the tail is cleared: an ArtDmx packet with 100 channels has
  // levels at 18 to 117, and the 412 bytes from 118 to 529 become 0, including leftovers of the
  // entry's previous frame.
  std::memcpy(entry.packet, bytes, size);
  // Channels the packet lacks read 0.
  std::memset(entry.packet + info.dataOffset + info.channels, 0, kDmxChannelCount - info.channels);
  entry.data = entry.packet + info.dataOffset;
  record->writeIndex.store(next, std::memory_order_release);
  // Comes after the entry is complete, with release order, because latest-frame readers take no
  // lock and follow this pointer straight to the data.
  record->latest.store(&entry, std::memory_order_release);
  gStored.fetch_add(1, std::memory_order_relaxed);
  return true;
}

// The counters are read one after another while the receiver may be running, so the totals need
// not belong to one instant.
DmxInputCounters GetDmxInputCounters() {
  DmxInputCounters c;
  c.stored = gStored.load(std::memory_order_relaxed);
  c.notDmx = gNotDmx.load(std::memory_order_relaxed);
  c.malformed = gMalformed.total();
  c.tooLarge = gTooLarge.total();
  c.terminated = gTerminated.total();
  c.notRead = gNotRead.total();
  c.overwritten = gOverwritten.total();
  return c;
}

}  // namespace zelo
