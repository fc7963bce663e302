#pragma once
// Where a patched server's DMX lives, and for Art-Net the frame itself.
//
// A fixture's "Location" dictionary names a protocol, address, port and
// universe. For every Art-Net universe the show keeps one location whose
// frame is a whole ArtDmx packet in memory: the fixtures of that universe
// write their channel values straight into its data area, the play tick
// copies the server's own block from it and backup servers copy it. Nothing
// here sends: the packet's length field and the sending belong to the output
// side.
//
// Locations are made and updated on the main thread (patching, play-gate
// start); their data is written and read on the render thread. Both happen
// under the play-thread lock, so the list itself takes no lock.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "console/DmxMergeFrame.h"
#include "core/Value.h"

namespace zelo {
class PlaythreadQueue;
}
class DmxLocation;

enum NetworkProtocol : int32_t {
  kProtocolInvalid = 0,
  kProtocolArtNet = 1,
  kProtocolShowControl = 2,
  kProtocolSerialOverEthernet = 3,
  kProtocolSerialOverEthernetTcp = 4,
  kProtocolSacn = 5,
  kProtocolOsc = 6,
};

inline constexpr int32_t kArtNetLocationPort = 6454;
inline constexpr int32_t kArtNetLocationMaxUniverse = 32767;
inline constexpr int kDmxLocationSlots = DmxMergeFrame::kSlots;
// Where a location without a readable address sends.
inline constexpr uint32_t kDefaultLocationAddress = 0x7F000001;  // 127.0.0.1

// An ArtDmx packet as the Art-Net standard lays it out.
struct ArtDmxPacket {
  char id[8];         // "Art-Net" and a zero byte
  uint8_t opCodeLow;  // OpDmx 0x5000, low byte first
  uint8_t opCodeHigh;
  uint8_t protocolVersionHigh;
  uint8_t protocolVersionLow;
  uint8_t sequence;
  uint8_t physical;
  uint8_t subUniverse;  // low 8 bits of the universe
  uint8_t net;          // bits 8-15 of the universe
  uint8_t lengthHigh;   // data length, high byte first; set by the sender
  uint8_t lengthLow;
  uint8_t data[kDmxLocationSlots];
};
static_assert(sizeof(ArtDmxPacket) == 530);
inline constexpr size_t kArtDmxPacketBytes = sizeof(ArtDmxPacket);
inline constexpr size_t kArtDmxHeaderBytes = offsetof(ArtDmxPacket, data);
static_assert(kArtDmxHeaderBytes == 18);

// The packet of a new location of a universe: header filled, length 0, data 0.
ArtDmxPacket MakeArtDmxPacket(int32_t universe);

// A location as parsed from its dictionary. Two locations are the same when
// protocol, universe, address and port agree.
struct NetworkLocationRecord {
  int32_t protocol = kProtocolInvalid;
  int32_t universe = 0;  // "Universe" + "UniverseOffsetV4"
  uint32_t address = 0;  // IPv4, host order
  int32_t port = 0;
  uint8_t disableArtnet = 0;
  uint8_t passthroughArtnet = 0;
  uint8_t passthroughSACN = 0;
  int32_t passthroughUniverse = 0;  // "passthroughArtnetUniv" + "UniverseOffsetV4"
  uint8_t protocolDisconnect = 0;

  bool sameLocation(const NetworkLocationRecord& o) const {
    return protocol == o.protocol && universe == o.universe && address == o.address && port == o.port;
  }
};

// Fills the record from a location dictionary (cleared first). An unknown
// protocol, or an Art-Net universe outside 0-32767, is logged and leaves
// protocol 0.
void ParseNetworkLocation(NetworkLocationRecord& record, const zelo::Value& dict);

// The state of one received universe passed through to a location; filled
// by the DMX input path.
class PassthroughArtnet {
 public:
  bool enableArtNet = false;
  bool enableSACN = false;
  int univ = 0;
  double lastReceiveTime = 0;
  int lastReceiveSACNpriority = 0;
  double lastReceiveSACNgracePeriod = 0;
  bool stale = true;
  uint8_t* univBuffer = nullptr;    // the received 512 slots
  uint8_t* mergedBuffer = nullptr;  // the merged output
  int status_increment = 0;
  double artnetHubTime = 0;
  bool staleLog = true;
};

class NetworkLocation {
 public:
  explicit NetworkLocation(const NetworkLocationRecord& record) : record(record) {}
  virtual ~NetworkLocation() = default;
  NetworkLocation(const NetworkLocation&) = delete;
  NetworkLocation& operator=(const NetworkLocation&) = delete;

  // Sent with the dictionary whenever the location is found or made for it.
  virtual void applyDictionary(const zelo::Value&) {}
  // The Art-Net location, or nullptr.
  virtual DmxLocation* asArtNet() { return nullptr; }

  std::unique_ptr<NetworkLocation> next;
  NetworkLocationRecord record;
  int32_t writeCount = 0;      // raised by the fixture run on every write
  uint8_t* dmxData = nullptr;  // the 512 slots, nullptr without a frame
  std::shared_ptr<PassthroughArtnet> passthrough;
  uint8_t changed = 1;                        // set by the engine when it writes a value
  std::unique_ptr<DmxMergeFrame> mergeFrame;  // made by the fixture for a 512-slot location
  int32_t dataLength = kDmxLocationSlots;
  uint8_t pending = 0;  // cleared when the play thread starts
};

// The location of one Art-Net universe, with its packet.
class DmxLocation final : public NetworkLocation {
 public:
  explicit DmxLocation(const NetworkLocationRecord& record);
  DmxLocation* asArtNet() override { return this; }

  ArtDmxPacket packet;
  uint8_t blind = 0;
  ArtDmxPacket blindSnapshot{};
};

// The show's locations, newest first, and the output generation that asks
// the play tick for a full DMX output when it changes.
class DmxLocationList {
 public:
  static constexpr int32_t kFirstGeneration = 1;

  DmxLocationList() = default;
  ~DmxLocationList();
  DmxLocationList(const DmxLocationList&) = delete;
  DmxLocationList& operator=(const DmxLocationList&) = delete;

  NetworkLocation* first() const { return first_.get(); }
  // Puts a location at the head of the list and answers it.
  NetworkLocation* addAtHead(std::unique_ptr<NetworkLocation> location);
  // No locations, generation 1.
  void clear();
  size_t count() const;

  int32_t generation = kFirstGeneration;

 private:
  std::unique_ptr<NetworkLocation> first_;
};

// The first location that is the same as the record; its record is then
// replaced by the new one (flags and passthrough universe follow).
NetworkLocation* FindDmxLocation(DmxLocationList& list, const NetworkLocationRecord& record);
// Finds the location of a dictionary, or for Art-Net makes it; nullptr for
// an invalid dictionary and for other protocols that have no location yet.
NetworkLocation* FindOrCreateDmxLocation(DmxLocationList& list, const zelo::Value& dict);
// Copies length bytes (at most 512) of the first Art-Net location's data;
// leaves dest alone when there is none.
void CopyFirstDmxLocationFrame(const DmxLocationList& list, uint8_t* dest, size_t length);

bool IsDmxBlindMode();
// Blind mode freezes what the Art-Net locations show: each keeps a snapshot
// of its packet taken when blind mode starts.
void SetDmxBlindMode(DmxLocationList& list, bool on);

// Start-up: clears the list and makes it and the play-thread queue the ones
// the OSC layer and the fixtures post to.
void RegisterPlaythreadQueue(DmxLocationList& list, zelo::PlaythreadQueue* queue);
zelo::PlaythreadQueue* RegisteredPlaythreadQueue();
DmxLocationList* RegisteredDmxLocationList();
