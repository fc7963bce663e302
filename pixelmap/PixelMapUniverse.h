#pragma once
// One output universe of the pixel mapper: 512 channels inside the wire
// packet of its protocol (ArtDmx, KiNET DMXOUT or PORTOUT, E1.31 data), its
// destinations and interface, and an optional channel merge from DMX input.
// Also the other packets the pixel mapper sends (ArtSync, ArtPoll, the E1.31
// synchronisation packet), its sockets and the ArtPoll discovery of nodes.
//
// Universes are made while a pixel map loads (main thread, under the pixel
// mapper's lock), written by the sampling on the work queue and sent by the
// transmission, which runs only once every sampling of the run is done.
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "control/SocketHelpers.h"
#include "core/Value.h"
#include "pixelmap/PixelMapRecords.h"

struct NetworkInterfaceList;

namespace zelo {

class UserDefaults;

enum PixelMapProtocol : int {
  kPixmapProtocolNone = -1,
  kPixmapArtNet = 0,
  kPixmapKinetDmxOut = 1,
  kPixmapKinetPortOut = 2,
  kPixmapSacn = 4,
};

inline constexpr size_t kArtDmxPacketBytes = 530;
inline constexpr size_t kKinetDmxOutBytes = 533;
inline constexpr size_t kKinetPortOutBytes = 536;
inline constexpr size_t kSacnDataBytes = 638;
inline constexpr size_t kSacnSyncBytes = 49;
inline constexpr size_t kArtSyncBytes = 14;
inline constexpr size_t kArtPollBytes = 18;
inline constexpr size_t kPixmapPacketCapacity = kSacnDataBytes;
inline constexpr int kPixmapMaxUnicast = 4;
inline constexpr int kPollNodesPerUniverse = 16;
inline constexpr int kArtNetUniverses = 32768;
inline constexpr int kMaxArtSyncTargets = 3;
inline constexpr uint64_t kUnchangedRepeatNs = 999'999'999;
inline constexpr int kTxSocketBufferBytes = 262144;
inline constexpr int kSacnSocketBufferBytes = 4194304;
inline constexpr int kSacnDefaultPriority = 100;
inline constexpr int kSacnMaxPriority = 200;
inline constexpr size_t kAliasSourceNameBytes = 60;
inline constexpr size_t kComputerSourceNameBytes = 63;

// Where the packets go: the ports and the multicast prefix are settings with
// their protocols' numbers as defaults (tests point them at free ports).
struct PixelMapNetSettings {
  uint16_t artNetPort = 6454;
  uint16_t kinetPort = 6038;
  uint16_t sacnPort = 5568;
  uint16_t qxPort = 1750;
  uint32_t sacnMulticastPrefix = 0xEFFF0000;  // 239.255.0.0: universe high and low bytes follow
};
void SetPixelMapNetSettings(const PixelMapNetSettings& settings);
PixelMapNetSettings GetPixelMapNetSettings();
// The defaults with the ports the machine's user defaults set:
// "pixmapArtNetPort", "pixmapKinetPort", "pixmapSacnPort", "pixmapQxPort"
// (numbers 1..65535). A value that does not read is logged and its default
// kept.
PixelMapNetSettings PixelMapNetSettingsFrom(const UserDefaults& defaults);

// The interface list the destinations are resolved against; by default the
// process's network-interface manager (main thread).
void SetPixelMapInterfaceList(const NetworkInterfaceList* list);
const NetworkInterfaceList* PixelMapInterfaceList();
// Scans the manager's interfaces when no list was set and it has none yet.
void PixelMapRefreshInterfaces();

const char* PixelMapProtocolName(int protocol);
// -1 for a name that is none of "Art-Net", "KiNET_DMXOUT", "KiNET_PORTOUT",
// "sACN" (case ignored).
int PixelMapProtocolFromName(const std::string& name);

struct ParsedDestination {
  uint32_t address = 0;  // host order; 0 when the text gave none
  bool byName = false;
  bool bySubnet = false;
  bool locked = false;
  int unicastCount = 0;
  uint32_t unicast[kPixmapMaxUnicast] = {0, 0, 0, 0};
  uint32_t interfaceAddress = 0, interfaceMask = 0;  // for a name
};
// A number, a dotted quad, "<address> subnet" (xxx and x read 255), an
// interface name (its broadcast address; "Local" is 127.0.0.1/32), or up to
// four of these joined with "+".
ParsedDestination ParseDestinationAddress(const std::string& text, const NetworkInterfaceList* list);
// FormatIPv4 is the server network's (control/SocketHelpers.h).
std::optional<uint32_t> ParseIPv4Quad(const std::string& text);

// The merge of input channels into an output universe, by output channel.
struct UniverseMergeSpec {
  uint16_t srcUniv[kUniverseChannels + 1] = {};
  uint16_t srcAddr[kUniverseChannels + 1] = {};
  GroupRecord* group[kUniverseChannels + 1] = {};
  uint16_t lowest = 0, highest = 0;
};

struct PollTable;

class ZeloPixelMapUniverse {
 public:
  // A null dictionary makes the unusable universe ("0.0.0.0", no protocol).
  ZeloPixelMapUniverse(const Value* dictionary, const std::string& universeKey);
  ZeloPixelMapUniverse(const ZeloPixelMapUniverse&) = delete;
  ZeloPixelMapUniverse& operator=(const ZeloPixelMapUniverse&) = delete;

  void setupNetworkAddress(const std::string& address);
  void resolveInterface();
  // Bytes sent; the length when skipped as unchanged; 0 when not sent; -1
  // for a zero-length packet; -errno on a failed send.
  int send(int transmitSocket);
  void merge();
  void addMergeBits(const std::vector<int>& indexes, int destAddr, int srcUniv, int srcAddr, GroupRecord* group);
  void processPollResults(const PollTable& table);
  bool checkNetworkChanges();
  void copyDestAddress(const ZeloPixelMapUniverse& other);
  void incrementFixtureCount() { ++fixcount_; }
  uint8_t* dmx() { return dmx_; }
  uint64_t* timeStampPtr() { return &lastChange_; }
  std::string description() const;

  int protocol() const { return protocol_; }
  int universe() const { return univ_; }
  int port() const { return port_; }
  int length() const { return length_; }
  uint32_t destAddress() const { return ipAddr_; }
  uint32_t ipAddress() const { return ipAddr_; }
  uint32_t broadcastAddress() const { return bcAddr_; }
  uint32_t multicastAddress() const { return mcAddr_; }
  uint32_t ifAddress() const { return ifAddr_; }
  uint32_t ifMask() const { return ifMask_; }
  bool locked() const { return locked_; }
  bool byName() const { return byName_; }
  bool bySubnet() const { return bySubnet_; }
  int unicastCount() const { return unicastCount_; }
  const uint32_t* unicastAddresses() const { return unicast_; }
  void setAddress(const std::string& address) { setupNetworkAddress(address); }
  const std::string& srcKey() const { return srcKey_; }
  const uint8_t* srcPtr() const { return srcPtr_; }
  void setSrcPtr(const uint8_t* source) { srcPtr_ = source; }
  const std::optional<std::string>& interfaceName() const { return interfaceName_; }
  int error() const { return error_; }
  void clearError() { error_ = 0; }
  int fixtureCount() const { return fixcount_; }
  bool isNone() const { return isNone_; }
  bool isLocalLoopback() const { return isLocalLoopback_; }
  const std::string& addressString() const { return addressString_; }
  const std::string& subnetDescription() const { return subnetDescription_; }
  const std::string& subnetMaskWarning() const { return subnetMaskWarning_; }
  const uint8_t* packet() const { return pkt_.data(); }
  bool hasMerge() const { return mergeSpec_ != nullptr; }
  // The input universes the merge reads.
  std::vector<int> mergeSourceUniverses() const;

 private:
  void preparePacket();

  // Destination block.
  uint32_t unicast_[kPixmapMaxUnicast] = {0, 0, 0, 0};
  int unicastCount_ = 0;
  bool locked_ = false;
  bool byName_ = false, bySubnet_ = false;
  uint32_t ipAddr_ = 0, bcAddr_ = 0, mcAddr_ = 0, ifAddr_ = 0, ifMask_ = 0;
  int univ_ = 0, protocol_ = kPixmapProtocolNone, port_ = 0, length_ = 0;
  uint64_t lastChange_ = 0;
  uint8_t sequence_ = 0;
  alignas(8) std::array<uint8_t, kPixmapPacketCapacity> pkt_{};
  uint8_t spare_[kUniverseChannels] = {};  // channels of a universe without a packet

  std::string srcKey_;
  std::optional<std::string> interfaceName_;
  std::string addressString_;
  std::string subnetDescription_;
  std::string subnetMaskWarning_;
  const uint8_t* srcPtr_ = nullptr;
  uint8_t* dmx_ = nullptr;
  int error_ = 0;
  int fixcount_ = 0;
  bool isNone_ = false;
  bool isLocalLoopback_ = false;
  std::unique_ptr<UniverseMergeSpec> mergeSpec_;
};

using UniverseTable = std::map<std::string, std::shared_ptr<ZeloPixelMapUniverse>>;

// The universe of a table key ("Art-Net.3", "sACN.12", "KiNET_PORTOUT.5.2"),
// made from the address or the default destination of the protocol on first
// use; the shared unusable universe (reported "Universe not found: %@") when
// it cannot be made.
ZeloPixelMapUniverse* FindOrCreateUniverse(const std::string& universeKey, const std::string& protocolName,
                                           const Value* address);
// Links the copy universes of the table to their sources.
void FinaliseUniverses(UniverseTable& table);
// Sends ArtPoll to the distinct broadcast addresses of the Art-Net universes.
void PerformPoll(UniverseTable& table);

// The ArtPoll node table: per Art-Net universe the count and up to 16 node
// addresses, and the time of the last poll activity.
struct PollTable {
  struct Entry {
    int32_t count = 0;
    uint32_t nodes[kPollNodesPerUniverse] = {};
  };
  std::vector<Entry> entries;  // kArtNetUniverses once used
  uint64_t lastActivity = 0;
};
// An ArtPollReply from the Art-Net socket (the "dmx_input" thread): its
// output ports are noted as nodes of their universes. Checked and bounded;
// anything else is dropped.
void ProcessArtPollReply(const uint8_t* packet, size_t length, uint32_t sender);
void RecordPollReplyNode(int universe, uint32_t sender);
// Empties the node table.
void ClearPollTable();
// A copy of the node table and its activity time, taken under its lock.
PollTable CopyPollTable();
uint64_t PollActivityTime();
void ForgetPollActivity();

void RegisterSacnInterface(const ZeloPixelMapUniverse& universe, uint32_t interfaceAddress);
// Closes and reopens the E1.31 socket on the interface of the sACN universes.
int OpenPixelMapSacnSocket();
// Closes it and forgets the interfaces of the sACN universes.
void ClosePixelMapSacnSocket();
int PixelMapSacnSocket();
// The transmit socket (KiNET, Qx): opened once.
int OpenPixelMapTxSocket();
void ClosePixelMapTxSocket();
int PixelMapTxSocket();

// Sends a packet through control/'s Art-Net socket to the Art-Net port
// setting: bytes sent, or -errno.
int SendArtNetPacket(const uint8_t* bytes, size_t length, uint32_t address);

// The packets of the synchronisation step.
void BuildArtSync(uint8_t out[kArtSyncBytes]);
void BuildArtPoll(uint8_t out[kArtPollBytes]);
// The constant part (root and framing layers, CID) of the E1.31
// synchronisation packet; the sequence and universe are filled when sent.
void PrepareSacnSyncPacket();
// Advances the sequence and sends the synchronisation packet of the universe
// to its multicast group. The send's errno, 0 when sent.
int SendSacnSync(int syncUniverse);

}  // namespace zelo
