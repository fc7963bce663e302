/*
 * Turns location dictionaries into records and keeps one shared frame for each distinct Art-Net
 * destination. Parsing yields a record whose protocol stays invalid on failure; the record is
 * compared with the list, and an unmatched Art-Net one adds a location with a prepared packet at
 * the head. Fixtures that resolve to the same destination therefore get the same pointer and write
 * into the same data. The list owns its locations, while the atomics publish the blind flag and
 * borrowed pointers to the registered list and queue.
 */
#include "show/DmxLocation.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include "console/VLog.h"
#include "show/ShowDataValue.h"

namespace {

// Console log kinds.
constexpr int kVLogError = 2;
constexpr int kVLogInfo = 4;

constexpr char kArtNetId[8] = {'A', 'r', 't', '-', 'N', 'e', 't', '\0'};
constexpr uint16_t kOpDmx = 0x5000;
constexpr uint8_t kArtNetProtocolVersion = 14;

std::atomic<bool> gBlindMode{false};
std::atomic<zelo::PlaythreadQueue*> gPlaythreadQueue{nullptr};
std::atomic<DmxLocationList*> gLocationList{nullptr};

bool StartsWith(const std::string& s, std::string_view prefix) {
  return s.compare(0, prefix.size(), prefix) == 0;
}

int32_t RecognizeProtocol(const std::string& name) {
  int32_t kind = kProtocolInvalid;
  if (name == "ArtNet") kind = kProtocolArtNet;
  if (name == "sACN") kind = kProtocolSacn;
  if (name == "ShowControl") kind = kProtocolShowControl;
  if (kind != kProtocolInvalid) return kind;
  // The exact TCP name has to be tested before the prefix, which it also matches; otherwise it
  // would come out as the plain serial kind.
  if (name == "SerialOverEthernet TCP") return kProtocolSerialOverEthernetTcp;
  if (StartsWith(name, "SerialOverEthernet")) return kProtocolSerialOverEthernet;
  if (StartsWith(name, "OSC")) return kProtocolOsc;
  return kProtocolInvalid;
}

uint32_t ParseAddress(const zelo::Value& dict) {
  const auto text = ShowDataString(dict, "IP_addr");
  in_addr parsed{};
  // Missing text, unreadable text and an all-zero address end at the default address. ntohl gives
  // the host order that the record keeps.
  if (!text || inet_pton(AF_INET, text->c_str(), &parsed) != 1) return kDefaultLocationAddress;
  const uint32_t address = ntohl(parsed.s_addr);
  return address == 0 ? kDefaultLocationAddress : address;
}

int32_t ToInt32(int64_t v) {
  return static_cast<int32_t>(
      std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

}  // namespace

ArtDmxPacket MakeArtDmxPacket(int32_t universe) {
  // Value initialisation leaves length and data at zero. Universe 300, or 0x012C, becomes
  // subUniverse 0x2C and net 0x01.
  ArtDmxPacket p{};
  std::memcpy(p.id, kArtNetId, sizeof p.id);
  p.opCodeLow = kOpDmx & 0xFF;
  p.opCodeHigh = kOpDmx >> 8;
  p.protocolVersionHigh = 0;
  p.protocolVersionLow = kArtNetProtocolVersion;
  p.sequence = 1;
  p.physical = 1;
  p.subUniverse = static_cast<uint8_t>(universe & 0xFF);
  p.net = static_cast<uint8_t>((universe >> 8) & 0xFF);
  return p;
}

void ParseNetworkLocation(NetworkLocationRecord& r, const zelo::Value& dict) {
  // Reset first, so that both early returns leave the protocol invalid, which is what
  // FindOrCreateDmxLocation tests.
  r = NetworkLocationRecord{};
  const auto protocolName = ShowDataString(dict, "Protocol");
  const int32_t kind = protocolName ? RecognizeProtocol(*protocolName) : kProtocolInvalid;
  if (kind == kProtocolInvalid) {
    VLogFormat(kVLogError, "Error - Protocol '%@' not valid", protocolName.value_or("(null)"));
    return;
  }
  const int64_t offset = ShowDataInteger(dict, "UniverseOffsetV4");
  // Summed in 64 bits and range-checked before narrowing, so an oversized number is refused for
  // Art-Net rather than clamped. The same offset moves the passthrough universe: base 2 with
  // offset 10 gives 12.
  const int64_t universe = ShowDataInteger(dict, "Universe") + offset;
  if (kind == kProtocolArtNet && (universe < 0 || universe > kArtNetLocationMaxUniverse)) {
    VLogFormat(kVLogError, "Error - Art-Net universe %d not valid (0 to %d)", universe,
               kArtNetLocationMaxUniverse);
    return;
  }
  r.protocol = kind;
  r.universe = ToInt32(universe);
  r.address = ParseAddress(dict);
  // sACN and ShowControl records keep port 0, so the port plays no part in telling their locations
  // apart.
  if (kind == kProtocolArtNet) r.port = kArtNetLocationPort;
  if (kind == kProtocolSerialOverEthernet || kind == kProtocolSerialOverEthernetTcp || kind == kProtocolOsc)
    r.port = ToInt32(ShowDataInteger(dict, "IP_port"));
  r.protocolDisconnect = ShowDataBool(dict, "ProtocolDisconnect");
  r.disableArtnet = ShowDataBool(dict, "DisableArtnet");
  r.passthroughArtnet = ShowDataBool(dict, "enablePassthroughArtnet");
  r.passthroughSACN = ShowDataBool(dict, "enablePassthroughSACN");
  r.passthroughUniverse = ToInt32(ShowDataInteger(dict, "passthroughArtnetUniv") + offset);
}

DmxLocation::DmxLocation(const NetworkLocationRecord& record)
    : NetworkLocation(record), packet(MakeArtDmxPacket(record.universe)) {
  passthrough = std::make_shared<PassthroughArtnet>();
  // Points into this object's own packet. That stays valid because the base class can be neither
  // copied nor assigned, and fixtures derive their own write pointers from it.
  dmxData = packet.data;
  dataLength = kDmxLocationSlots;
}

DmxLocationList::~DmxLocationList() {
  clear();
}

NetworkLocation* DmxLocationList::addAtHead(std::unique_ptr<NetworkLocation> location) {
  if (!location) return nullptr;
  location->next = std::move(first_);
  first_ = std::move(location);
  return first_.get();
}

// Location pointers handed out earlier are dead after this, so a cell that still holds one must be
// given a new location before it is used again.
void DmxLocationList::clear() {
  // Unlinked one by one: a long list must not unwind recursively.
  while (first_) first_ = std::move(first_->next);
  generation = kFirstGeneration;
}

size_t DmxLocationList::count() const {
  size_t n = 0;
  for (const NetworkLocation* l = first_.get(); l; l = l->next.get()) ++n;
  return n;
}

NetworkLocation* FindDmxLocation(DmxLocationList& list, const NetworkLocationRecord& record) {
  for (NetworkLocation* l = list.first(); l; l = l->next.get()) {
    if (l->record.sameLocation(record)) {
      l->record = record;
      return l;
    }
  }
  return nullptr;
}

NetworkLocation* FindOrCreateDmxLocation(DmxLocationList& list, const zelo::Value& dict) {
  NetworkLocationRecord record;
  ParseNetworkLocation(record, dict);
  if (record.protocol == kProtocolInvalid) return nullptr;
  NetworkLocation* location = FindDmxLocation(list, record);
  if (!location && record.protocol == kProtocolArtNet)
    location = list.addAtHead(std::make_unique<DmxLocation>(record));
  if (location) location->applyDictionary(dict);
  return location;
}

void CopyFirstDmxLocationFrame(const DmxLocationList& list, uint8_t* dest, size_t length) {
  if (!dest) return;
  for (NetworkLocation* l = list.first(); l; l = l->next.get()) {
    if (l->record.protocol != kProtocolArtNet || !l->dmxData) continue;
    // Capped at the frame size. When dest is longer, its bytes past 512 keep their old contents.
    std::memcpy(dest, l->dmxData, std::min<size_t>(length, kDmxLocationSlots));
    return;
  }
}

bool IsDmxBlindMode() {
  return gBlindMode.load(std::memory_order_relaxed);
}

void SetDmxBlindMode(DmxLocationList& list, bool on) {
  gBlindMode.store(on, std::memory_order_relaxed);
  for (NetworkLocation* l = list.first(); l; l = l->next.get()) {
    DmxLocation* artNet = l->asArtNet();
    if (!artNet) {
      VLogFormat(kVLogInfo, "Blind mode not implemented for non-artnet devices");
      continue;
    }
    artNet->blind = on ? 1 : 0;
    // A full copy of the packet at this moment. Switching on while already on takes a new copy,
    // and switching off leaves the last one in place.
    if (on) artNet->blindSnapshot = artNet->packet;
  }
}

void RegisterPlaythreadQueue(DmxLocationList& list, zelo::PlaythreadQueue* queue) {
  // Emptied before it is published, so whoever fetches the registered list starts without old
  // locations. Neither pointer is owned here; both objects must outlive their registration.
  list.clear();
  gPlaythreadQueue.store(queue);
  gLocationList.store(&list);
}

zelo::PlaythreadQueue* RegisteredPlaythreadQueue() {
  return gPlaythreadQueue.load();
}

DmxLocationList* RegisteredDmxLocationList() {
  return gLocationList.load();
}
