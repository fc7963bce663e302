/*
 * Builds and sends the DMX packets of the pixel map's network destinations over Art-Net, KiNET and
 * sACN. FindOrCreateUniverse constructs a universe from an address text, and the constructor
 * parses that text, lays out the packet header and then picks the network interface. On each run
 * the DMX bytes are written straight into the packet through `dmx_`, and send() merges console
 * input, skips unchanged data, and paces and transmits. Art-Net poll replies gather in a shared,
 * locked table, from which universes that are not locked take unicast targets in place of
 * broadcast. Addresses are kept in host byte order until SendDatagram.
 */
#include "pixelmap/PixelMapUniverse.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

#include "control/DmxInputReceiver.h"
#include "control/DmxInputStore.h"
#include "control/NetworkInterfaceManager.h"
#include "control/NetworkInterfaces.h"
#include "core/HostTime.h"
#include "core/LogPrintf.h"
#include "core/StringFormat.h"
#include "core/TnLog.h"
#include "core/UserDefaults.h"
#include "core/ValueNumbers.h"
#include "pixelmap/PixelMapDrops.h"
#include "pixelmap/PixelMapPrefs.h"
#include "pixelmap/PixelMapState.h"

namespace zelo {
namespace {

std::mutex gSettingsLock;
PixelMapNetSettings gSettings;
PixelMapDrops gShortPollReplies;  // ArtPollReplies too short for their ports
// Null means that the interface manager's own list is used. A set pointer is not owned here.
std::atomic<const NetworkInterfaceList*> gInterfaceList{nullptr};

std::mutex gPollLock;
PollTable gPoll;

std::mutex gSacnTableLock;
// Filled as sACN universes are constructed and read when the sACN socket opens, so the universes
// must exist before the socket does.
std::map<std::string, uint32_t> gSacnInterfaces;  // "%08x:%d" -> multicast group

// -1 means closed. Closing swaps in -1 first, so two callers cannot both close the same
// descriptor.
std::atomic<int> gTxSocket{-1};
std::atomic<int> gSacnSocket{-1};

// The template that PrepareSacnSyncPacket fills; SendSacnSync patches its sequence and universe
// under the lock before each sending.
uint8_t gSacnSync[kSacnSyncBytes];
uint8_t gSacnSyncSequence = 0;
std::mutex gSacnSyncLock;

constexpr uint8_t kArtNetId[8] = {'A', 'r', 't', '-', 'N', 'e', 't', 0};
constexpr uint8_t kKinetMagic[4] = {0x04, 0x01, 0xDC, 0x4A};
constexpr uint8_t kAcnId[12] = {'A', 'S', 'C', '-', 'E', '1', '.', '1', '7', 0, 0, 0};
constexpr uint16_t kArtNetVersion = 14;
constexpr uint16_t kArtPollReplyOpCode = 0x2100;
constexpr size_t kPollReplyNumPortsOffset = 172;
constexpr size_t kPollReplyPortTypesOffset = 174;
constexpr size_t kPollReplySwOutOffset = 190;
constexpr size_t kPollReplyNetSwitchOffset = 18;
constexpr size_t kPollReplySubSwitchOffset = 19;
constexpr int kPollReplyMaxPorts = 4;
constexpr uint8_t kPortTypeOutput = 0x80;

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return s;
}

std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

// Searching resumes after the inserted text, so a replacement is not scanned again. `from` must
// not be empty, or the loop would not end.
void ReplaceAll(std::string& s, const std::string& from, const std::string& to) {
  for (size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += to.size()) s.replace(at, from.size(), to);
}

void PutBE16(uint8_t* p, unsigned v) {
  p[0] = uint8_t(v >> 8);
  p[1] = uint8_t(v);
}
void PutBE32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}
void PutLE16(uint8_t* p, unsigned v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}

// The integer value of a universe key: a first non-digit (when the key is
// longer than that) is skipped, then the leading number.
int UniverseKeyNumber(const std::string& key) {
  std::string_view v(key);
  // The length test keeps a one-character key such as "0" whole. A key without a readable number
  // gives 0.
  if (v.size() > 1 && !std::isdigit(static_cast<unsigned char>(v[0]))) v.remove_prefix(1);
  return TextInt32(v).value_or(0);
}

// An interface by its user-visible name, case ignored.
bool InterfaceByNameIgnoringCase(const NetworkInterfaceList* list, const std::string& name, uint32_t* address,
                                 uint32_t* mask) {
  const std::string wanted = Lower(name);
  if (wanted == "local" || wanted == "localhost") {
    *address = kLoopbackAddressHost;
    *mask = 0xFFFFFFFFu;
    return true;
  }
  if (!list) return false;
  for (const NetworkInterfaceEntry& e : list->interfaces) {
    if (Lower(e.userVisibleName) != wanted) continue;
    *address = static_cast<uint32_t>(e.ipAddr);
    *mask = static_cast<uint32_t>(e.ipMask);
    return true;
  }
  return false;
}

// Tries the address forms from the most to the least specific: "... subnet", dotted quad, plain
// decimal number, interface name. Returns false when none fits.
bool ParseSingle(const std::string& raw, const NetworkInterfaceList* list, ParsedDestination* out) {
  std::string text = Trim(raw);
  if (text.empty()) return false;
  const std::string lower = Lower(text);
  static const std::string kSubnet = "subnet";
  // A bare "subnet" has no address part and falls through to the interface names.
  if (lower.size() > kSubnet.size() && lower.ends_with(kSubnet)) {
    std::string head = Trim(lower.substr(0, lower.size() - kSubnet.size()));
    ReplaceAll(head, "xxx", "255");
    ReplaceAll(head, "x", "255");
    const std::optional<uint32_t> quad = ParseIPv4Quad(head);
    if (!quad) return false;
    out->bySubnet = true;
    out->address = *quad;
    return true;
  }
  if (const std::optional<uint32_t> quad = ParseIPv4Quad(text)) {
    out->address = *quad;
    return true;
  }
  // A whole 32-bit address written in decimal, the form AddressText gives a numeric setting:
  // 2130706433 is 127.0.0.1. Larger numbers are clamped to 0xFFFFFFFF.
  if (std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); })) {
    const uint64_t v = TextUInt64(text).value_or(0);
    out->address = static_cast<uint32_t>(std::min<uint64_t>(v, 0xFFFFFFFFu));
    return true;
  }
  uint32_t address = 0, mask = 0;
  if (!InterfaceByNameIgnoringCase(list, text, &address, &mask)) return false;
  out->byName = true;
  out->interfaceAddress = address;
  out->interfaceMask = mask;
  out->address = address | ~mask;
  return true;
}

// The universe number fills the low 16 bits of the group address. With a prefix whose low half is
// clear, universe 258 (0x0102) gives a group ending in .1.2.
uint32_t MulticastFor(int universe) {
  return GetPixelMapNetSettings().sacnMulticastPrefix | (static_cast<uint32_t>(universe) & 0xFFFF);
}

// Takes address and port in host byte order. Returns the bytes sent or a negative errno; a closed
// socket (-1) gives -EBADF without a system call.
int SendDatagram(int fd, const uint8_t* bytes, size_t length, uint32_t address, uint16_t port) {
  if (fd < 0) return -EBADF;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(address);
  const ssize_t n = sendto(fd, bytes, length, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  if (n < 0) return -errno;
  return static_cast<int>(n);
}

// Keeps the inter-packet delay between two datagrams of the pixel mapper.
void PaceTransmit() {
  PixelMapState& s = PM();
  // Microseconds to nanoseconds; a negative setting counts as no delay. With 200 µs, the next
  // datagram is due 200000 ns after the last recorded one.
  const uint64_t delay = static_cast<uint64_t>(std::max(0, s.interPacketDelayUs)) * 1000;
  if (delay == 0) return;
  const uint64_t due = s.lastTransmitNs.load(std::memory_order_relaxed) + delay;
  uint64_t now = HostTimeNs();
  if (now < due) {
    WaitUntilHostTimeNs(due);
    // Records at least the due time even if the wait returned slightly early, so the spacing of
    // the following datagrams does not shrink.
    now = std::max(due, HostTimeNs());
  }
  s.lastTransmitNs.store(now, std::memory_order_relaxed);
}

// Opens a sending socket on a port chosen by the system. Only a failing socket() gives -1; bind
// and option errors are logged and the descriptor is still returned.
int OpenUdpSocket(const char* prefix, int bufferBytes) {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = 0;
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) LogPrintf("%s bind error %d\n", prefix, errno);
  const int on = 1;
  // Without this option the system refuses datagrams to broadcast addresses, which Art-Net output
  // and polling use.
  if (setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0)
    LogPrintf("%s SO_BROADCAST error %d\n", prefix, errno);
  if (setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &bufferBytes, sizeof bufferBytes) != 0)
    LogPrintf("%s SO_SNDBUF error %d\n", prefix, errno);
  return fd;
}

ZeloPixelMapUniverse* Unusable() {
  PixelMapState& s = PM();
  // Created on first use. Passing no dictionary keeps it out of the count of universes without an
  // interface.
  if (!s.unusable) s.unusable = std::make_shared<ZeloPixelMapUniverse>(nullptr, "0");
  return s.unusable.get();
}

const Value* FindIgnoringCase(const Value& dict, const std::string& key) {
  const Dictionary* d = dict.asDictionary();
  if (!d) return nullptr;
  // An exact key wins over one that differs only in case. The result points into the dictionary
  // and lasts only as long as that entry does.
  if (auto it = d->find(key); it != d->end()) return &it->second;
  const std::string wanted = Lower(key);
  for (const auto& [k, v] : *d)
    if (Lower(k) == wanted) return &v;
  return nullptr;
}

std::string AddressText(const Value& v) {
  if (const std::string* s = v.asString()) return *s;
  if (v.isNumber()) return std::to_string(v.uintValue(static_cast<uint64_t>(v.intValue())));
  return "";
}

}  // namespace

void SetPixelMapNetSettings(const PixelMapNetSettings& settings) {
  std::lock_guard lock(gSettingsLock);
  gSettings = settings;
}

PixelMapNetSettings GetPixelMapNetSettings() {
  std::lock_guard lock(gSettingsLock);
  return gSettings;
}

// Reads the ports without installing them; SetPixelMapNetSettings does that. A missing key
// silently keeps the default, while a value that is not a number from 1 to 65535 is logged and the
// default kept.
PixelMapNetSettings PixelMapNetSettingsFrom(const UserDefaults& defaults) {
  PixelMapNetSettings s;
  auto port = [&](const char* key, uint16_t& into) {
    const Value v = defaults.value(key);
    if (v.isNull()) return;
    const int64_t n = v.intValue(-1);
    if (v.isNumber() && n > 0 && n <= 0xFFFF) {
      into = static_cast<uint16_t>(n);
    } else {
      LogPrintf("### setting '%s' is no port number, %d kept\n", key, into);
    }
  };
  port("pixmapArtNetPort", s.artNetPort);
  port("pixmapKinetPort", s.kinetPort);
  port("pixmapSacnPort", s.sacnPort);
  port("pixmapQxPort", s.qxPort);
  return s;
}

// Stores the pointer, not a copy, so the list must outlive its use here. Null goes back to the
// interface manager's list.
void SetPixelMapInterfaceList(const NetworkInterfaceList* list) {
  gInterfaceList.store(list);
}

const NetworkInterfaceList* PixelMapInterfaceList() {
  if (const NetworkInterfaceList* list = gInterfaceList.load()) return list;
  return &ZeloNetworkInterface::networkInterface().list();
}

void PixelMapRefreshInterfaces() {
  // A list set from outside replaces scanning altogether.
  if (gInterfaceList.load()) return;
  ZeloNetworkInterface& manager = ZeloNetworkInterface::networkInterface();
  if (manager.portCount() == 0) manager.scanForInterfaces();
}

const char* PixelMapProtocolName(int protocol) {
  switch (protocol) {
    case kPixmapArtNet: return "Art-Net";
    case kPixmapKinetDmxOut: return "KiNET_DMXOUT";
    case kPixmapKinetPortOut: return "KiNET_PORTOUT";
    case kPixmapSacn: return "sACN";
    default: return "None";
  }
}

int PixelMapProtocolFromName(const std::string& name) {
  const std::string n = Lower(name);
  if (n == "art-net") return kPixmapArtNet;
  if (n == "kinet_dmxout") return kPixmapKinetDmxOut;
  if (n == "kinet_portout") return kPixmapKinetPortOut;
  if (n == "sacn") return kPixmapSacn;
  return kPixmapProtocolNone;
}

std::optional<uint32_t> ParseIPv4Quad(const std::string& text) {
  in_addr a{};
  if (inet_pton(AF_INET, Trim(text).c_str(), &a) != 1) return std::nullopt;
  return ntohl(a.s_addr);
}

// "a+b+c" names several unicast targets and locks the destination against poll results. Without a
// plus sign there is just one address and the unicast list stays empty.
ParsedDestination ParseDestinationAddress(const std::string& text, const NetworkInterfaceList* list) {
  ParsedDestination out;
  if (text.find('+') == std::string::npos) {
    if (!ParseSingle(text, list, &out)) out = ParsedDestination{};
    return out;
  }
  out.locked = true;
  size_t at = 0;
  while (at <= text.size()) {
    const size_t plus = text.find('+', at);
    const std::string part = text.substr(at, plus == std::string::npos ? std::string::npos : plus - at);
    ParsedDestination one;
    // The first part that cannot be read ends the list, and the parts before it are kept. This
    // also ends a text with a trailing plus, whose last part is empty.
    if (!ParseSingle(part, list, &one)) break;
    if (out.unicastCount == 0) {
      const bool locked = out.locked;
      out = one;
      out.locked = locked;
      out.unicastCount = 0;
    }
    // Targets beyond kPixmapMaxUnicast are dropped, so this list cannot reach the count at which
    // send() turns to broadcast.
    if (out.unicastCount < kPixmapMaxUnicast) out.unicast[out.unicastCount++] = one.address;
    if (plus == std::string::npos) break;
    at = plus + 1;
  }
  return out;
}

// ---- The universe ----

ZeloPixelMapUniverse::ZeloPixelMapUniverse(const Value* dict, const std::string& universeKey) {
  dmx_ = spare_;
  std::string address = "0.0.0.0";
  if (dict) {
    const Value& protocol = (*dict)["protocol"];
    if (const std::string* name = protocol.asString())
      protocol_ = PixelMapProtocolFromName(*name);
    else if (protocol.isNumber())
      protocol_ = static_cast<int>(protocol.intValue(-1));
    // A number that is no known protocol becomes "none", which leaves the universe without a
    // packet.
    if (protocol_ != kPixmapArtNet && protocol_ != kPixmapKinetDmxOut && protocol_ != kPixmapKinetPortOut &&
        protocol_ != kPixmapSacn)
      protocol_ = kPixmapProtocolNone;
    port_ = ValueInt32((*dict)["port"]);
    address = AddressText((*dict)["ip_address"]);
    srcKey_ = (*dict)["copy"].stringValue();
  }
  univ_ = UniverseKeyNumber(universeKey);
  addressString_ = address;
  const std::string lower = Lower(address);
  isNone_ = lower == "none";
  // Must be set before setupNetworkAddress, which uses it for the fallback address and for the
  // KiNET check in preparePacket.
  isLocalLoopback_ = lower == "local" || lower == "localhost" || lower == "127.0.0.1";
  setupNetworkAddress(address);
  // Kept before resolveInterface runs, because that quotes it in the subnet mask warning.
  if (bySubnet_ && !isLocalLoopback_) subnetDescription_ = address;
  resolveInterface();
  // Needs both earlier steps: preparePacket has set the multicast address and resolveInterface the
  // interface address.
  if (protocol_ == kPixmapSacn) RegisterSacnInterface(*this, ifAddr_);
  if (protocol_ == kPixmapArtNet && ipAddr_ != bcAddr_) locked_ = true;
  if (!interfaceName_ && dict) ++PM().universesWithoutInterface;
}

// Starts from a clean state, so it can run again after a network change. It also rebuilds the
// packet, which clears the DMX data, and it leaves the broadcast address 0 until resolveInterface
// is called.
void ZeloPixelMapUniverse::setupNetworkAddress(const std::string& address) {
  std::fill(std::begin(unicast_), std::end(unicast_), 0u);
  unicastCount_ = 0;
  locked_ = byName_ = bySubnet_ = false;
  ipAddr_ = bcAddr_ = mcAddr_ = 0;
  const ParsedDestination d = ParseDestinationAddress(address, PixelMapInterfaceList());
  ipAddr_ = d.address;
  byName_ = d.byName;
  bySubnet_ = d.bySubnet;
  locked_ = d.locked;
  unicastCount_ = d.unicastCount;
  std::copy(std::begin(d.unicast), std::end(d.unicast), std::begin(unicast_));
  if (isLocalLoopback_ && ipAddr_ == 0) ipAddr_ = kLoopbackAddressHost;
  preparePacket();
}

// Lays out the fixed header for the protocol and points `dmx_` at the channel data inside the
// packet. A universe that cannot be sent keeps length 0 and `dmx_` on the spare buffer, so writers
// have a valid target either way. Header fields not written below stay zero from the fill.
void ZeloPixelMapUniverse::preparePacket() {
  pkt_.fill(0);
  dmx_ = spare_;
  length_ = 0;
  switch (protocol_) {
    case kPixmapArtNet: {
      if (univ_ < 0 || univ_ > kArtNetMaxUniverse) {
        protocol_ = kPixmapProtocolNone;
        break;
      }
      uint8_t* p = pkt_.data();
      std::memcpy(p, kArtNetId, 8);
      PutLE16(p + 8, kArtDmxOpCode);
      PutBE16(p + 10, kArtNetVersion);
      // The 15-bit universe is split low byte first: 0x0123 stores 0x23 here and 0x01 in the next
      // byte. The range check above keeps the high byte within its limit.
      p[14] = uint8_t(univ_ & 0xFF);
      p[15] = uint8_t(univ_ >> 8);
      PutBE16(p + 16, kUniverseChannels);
      dmx_ = p + kArtDmxHeaderSize;
      length_ = kArtDmxPacketBytes;
      break;
    }
    case kPixmapKinetDmxOut: {
      // KiNET has no broadcast or multicast fallback here, so without an address the protocol is
      // dropped.
      if (ipAddr_ == 0 && !isLocalLoopback_) {
        protocol_ = kPixmapProtocolNone;
        break;
      }
      uint8_t* p = pkt_.data();
      std::memcpy(p, kKinetMagic, 4);
      PutLE16(p + 4, 1);
      PutLE16(p + 6, 0x0101);
      std::memset(p + 16, 0xFF, 4);
      p[20] = 0;  // start code
      dmx_ = p + 21;
      length_ = kKinetDmxOutBytes;
      break;
    }
    case kPixmapKinetPortOut: {
      if (ipAddr_ == 0 && !isLocalLoopback_) {
        protocol_ = kPixmapProtocolNone;
        break;
      }
      uint8_t* p = pkt_.data();
      std::memcpy(p, kKinetMagic, 4);
      PutLE16(p + 4, 2);
      PutLE16(p + 6, 0x0108);
      std::memset(p + 12, 0xFF, 4);
      p[16] = uint8_t(port_);
      PutLE16(p + 20, kUniverseChannels);
      dmx_ = p + 24;
      // Port 0 stands for the power supply itself: it is never transmitted, but
      // FindOrCreateUniverse takes its address for the supply's ports.
      length_ = port_ == 0 ? 0 : static_cast<int>(kKinetPortOutBytes);
      break;
    }
    case kPixmapSacn: {
      uint8_t* p = pkt_.data();
      PutBE16(p + 0, 0x0010);
      std::memcpy(p + 4, kAcnId, 12);
      // Each sACN layer stores the flags 0x7 in the top four bits and, below them, the byte count
      // from its own offset to the packet end. In a 638-byte packet this one is 638 - 16 = 622,
      // giving 0x726E.
      PutBE16(p + 16, 0x7000 | (kSacnDataBytes - 16));
      PutBE32(p + 18, 4);
      const std::array<uint8_t, 16> cid = PixelMapCid();
      std::memcpy(p + 22, cid.data(), 16);
      PutBE16(p + 38, 0x7000 | (kSacnDataBytes - 38));
      PutBE32(p + 40, 2);
      const std::string name = PixelMapSourceName();
      // A longer name is cut; after a shorter one the field stays zero.
      std::memcpy(p + 44, name.data(), std::min<size_t>(name.size(), kComputerSourceNameBytes));
      p[108] = uint8_t(PM().sacnPriority);
      const int sync = PM().sacnSyncUniverse;
      // Universe 0 means no synchronisation, so a setting outside the valid range is sent as 0.
      PutBE16(p + 109, sync >= kSacnMinUniverse && sync <= kSacnMaxUniverse ? sync : 0);
      p[112] = 0x20;
      PutBE16(p + 113, static_cast<unsigned>(univ_));
      PutBE16(p + 115, 0x7000 | (kSacnDataBytes - 115));
      p[117] = 0x02;
      p[118] = 0xA1;
      PutBE16(p + 119, 0);
      PutBE16(p + 121, 1);
      // One more than the channels, because the start code in front of them is counted too.
      PutBE16(p + 123, kUniverseChannels + 1);
      p[125] = 0;
      dmx_ = p + kSacnDataOffset;
      length_ = kSacnDataBytes;
      mcAddr_ = MulticastFor(univ_);
      break;
    }
    default:
      break;
  }
}

// Finds the interface that reaches the destination and derives the broadcast address from it.
// Without one, the interface fields and the broadcast address are cleared, and description()
// reports it as not found.
void ZeloPixelMapUniverse::resolveInterface() {
  uint32_t mask = 0;
  std::string name;
  uint32_t found = 0;
  if ((ipAddr_ >> 24) == 127 || isLocalLoopback_) {
    found = kLoopbackAddressHost;
    mask = 0xFFFFFFFFu;
    name = kLocalPortName;
  } else if (ipAddr_ != 0) {
    found = InterfaceForAddress(PixelMapInterfaceList(), ipAddr_, &mask, &name);
  }
  subnetMaskWarning_.clear();
  if (found == 0) {
    ifAddr_ = ifMask_ = bcAddr_ = 0;
    interfaceName_.reset();
    return;
  }
  ifAddr_ = found;
  ifMask_ = mask;
  interfaceName_ = name;
  bcAddr_ = ifAddr_ | ~ifMask_;
  if (bySubnet_ && bcAddr_ != ipAddr_) {
    subnetMaskWarning_ = StringWithFormat("Error: subnet mask %@ does not match Pixel Map '%@'",
                                          FormatIPv4(ifMask_), subnetDescription_.empty() ? addressString_
                                                                                          : subnetDescription_);
    LogAtLevel(kLogError, "%@", subnetMaskWarning_);
  }
}

// Returns the size of the last datagram, 0 when there is nothing to send, -1 when the packet has
// no length, or a negative errno. A universe skipped as unchanged returns its packet length, as if
// it had been sent.
int ZeloPixelMapUniverse::send(int transmitSocket) {
  PixelMapState& s = PM();
  // Comes before the unchanged test below, so that a changed input channel marks this run as a
  // change.
  if (mergeSpec_) merge();
  const uint64_t run = s.runStartNs.load(std::memory_order_relaxed);
  // A universe that copies another takes all channels from the source's buffer, replacing whatever
  // was in its own.
  if (srcPtr_ && std::memcmp(dmx_, srcPtr_, kUniverseChannels) != 0) {
    std::memcpy(dmx_, srcPtr_, kUniverseChannels);
    lastChange_ = run;
  }
  // Unchanged data is held back until more than kUnchangedRepeatNs has passed, unless constant
  // update is on.
  if (!PixmapConstantUpdate() && lastChange_ != run && run - lastChange_ <= kUnchangedRepeatNs) return length_;
  // Also marks the time of this sending, so the repeat interval is counted from here.
  lastChange_ = run;
  if (fixcount_ == 0) return 0;
  const PixelMapNetSettings net = GetPixelMapNetSettings();
  int fd = -1;
  uint16_t port = 0;
  uint32_t ip = ipAddr_;
  switch (protocol_) {
    case kPixmapArtNet:
      fd = ArtNetSocket();
      port = net.artNetPort;
      // Runs from 1 to 255 and skips 0, which in Art-Net tells receivers that sequence numbers are
      // not used.
      sequence_ = sequence_ == 255 ? 1 : uint8_t(sequence_ + 1);
      pkt_[12] = sequence_;
      break;
    case kPixmapKinetDmxOut:
    case kPixmapKinetPortOut:
      fd = transmitSocket;
      port = net.kinetPort;
      break;
    case kPixmapSacn:
      fd = PixelMapSacnSocket();
      port = net.sacnPort;
      ++sequence_;
      pkt_[111] = sequence_;
      // Priority and synchronisation universe are written again at each sending, so changed
      // settings apply without rebuilding the packet.
      pkt_[108] = uint8_t(s.sacnPriority);
      PutBE16(pkt_.data() + 109, s.sacnSyncUniverse >= kSacnMinUniverse && s.sacnSyncUniverse <= kSacnMaxUniverse
                                     ? s.sacnSyncUniverse
                                     : 0);
      // A destination given as an interface or subnet means multicast for sACN; a plain address is
      // sent to directly.
      if (byName_ || bySubnet_) ip = mcAddr_;
      break;
    default:
      return 0;
  }
  if (length_ == 0) return -1;
  uint32_t targets[kPixmapMaxUnicast];
  int count = 0;
  // Three cases: no unicast list uses the one main address, a list that fits is sent to one by
  // one, and a count above the limit, which poll results can produce, goes to the broadcast
  // address instead.
  if (unicastCount_ == 0) {
    if (isNone_) return 0;
    if (isLocalLoopback_ && protocol_ != kPixmapSacn) ip = kLoopbackAddressHost;
    if (ip == 0) return 0;
    targets[count++] = ip;
  } else if (unicastCount_ <= kPixmapMaxUnicast) {
    for (int i = 0; i < unicastCount_; ++i) targets[count++] = unicast_[i];
  } else {
    if (bcAddr_ == 0) return 0;
    targets[count++] = bcAddr_;
  }
  int sent = 0;
  for (int i = 0; i < count; ++i) {
    PaceTransmit();
    const int n = SendDatagram(fd, pkt_.data(), static_cast<size_t>(length_), targets[i], port);
    // The first failure ends the sending, so later targets get nothing in this run. The errno is
    // kept as a positive number and returned as a negative one.
    if (n < 0) {
      error_ = -n;
      return n;
    }
    sent = n;
  }
  // Remembers each broadcast address once per list for the ArtSync that follows the data. Only
  // successful sendings get here.
  if (protocol_ == kPixmapArtNet && s.artSyncEnable && bcAddr_ != 0) {
    std::lock_guard lock(s.artSyncLock);
    if (std::find(s.artSyncTargets.begin(), s.artSyncTargets.end(), bcAddr_) == s.artSyncTargets.end() &&
        s.artSyncTargets.size() < kMaxArtSyncTargets)
      s.artSyncTargets.push_back(bcAddr_);
  }
  return sent;
}

// Routes input channels to output channels. Both addresses are 1-based: indexes {0, 1} with
// destination 10 and source 1 make channel 10 follow input 1 and channel 11 follow input 2. A
// later call for the same output channel replaces the earlier route. The group pointer is not
// owned and must stay valid as long as the routes.
void ZeloPixelMapUniverse::addMergeBits(const std::vector<int>& indexes, int destAddr, int srcUniv, int srcAddr,
                                        GroupRecord* group) {
  if (!mergeSpec_) mergeSpec_ = std::make_unique<UniverseMergeSpec>();
  UniverseMergeSpec& m = *mergeSpec_;
  for (int d : indexes) {
    const int out = d + destAddr, in = d + srcAddr;
    if (out < 1 || in < 1) continue;
    // Stops instead of skipping, so the indexes should ascend; anything after the first one past
    // the last channel is ignored.
    if (out > kUniverseChannels || in > kUniverseChannels) break;
    m.srcUniv[out] = static_cast<uint16_t>(srcUniv);
    m.srcAddr[out] = static_cast<uint16_t>(in);
    m.group[out] = group;
    // A lowest channel of 0 means that no route exists yet.
    if (m.lowest == 0 || out < m.lowest) m.lowest = static_cast<uint16_t>(out);
    if (out > m.highest) m.highest = static_cast<uint16_t>(out);
  }
}

// Lists each source universe once, in the order of the output channels. With no routes the lowest
// channel is 0 and the loop does not start.
std::vector<int> ZeloPixelMapUniverse::mergeSourceUniverses() const {
  std::vector<int> out;
  if (!mergeSpec_) return out;
  for (int ch = mergeSpec_->lowest; ch >= 1 && ch <= mergeSpec_->highest && ch <= kUniverseChannels; ++ch)
    if (mergeSpec_->srcAddr[ch] != 0 &&
        std::find(out.begin(), out.end(), mergeSpec_->srcUniv[ch]) == out.end())
      out.push_back(mergeSpec_->srcUniv[ch]);
  return out;
}

void ZeloPixelMapUniverse::merge() {
  if (!mergeSpec_ || mergeSpec_->lowest == 0) return;
  PixelMapState& s = PM();
  const uint64_t run = s.runStartNs.load(std::memory_order_relaxed);
  const UniverseMergeSpec& m = *mergeSpec_;
  int lookedUp = -1;
  const uint8_t* input = nullptr;
  for (int ch = m.lowest; ch <= m.highest && ch <= kUniverseChannels; ++ch) {
    // Input channels count from 1, so 0 marks a channel without a route, which keeps its pixel
    // data.
    if (m.srcAddr[ch] == 0) continue;
    uint8_t& out = dmx_[ch - 1];
    const bool merging = s.groupsAlwaysMergeNonPixels || (m.group[ch] && m.group[ch]->override);
    if (merging) {
      // Neighbouring channels mostly share a source, so the input is looked up only when the
      // universe number changes.
      if (m.srcUniv[ch] != lookedUp) {
        lookedUp = m.srcUniv[ch];
        input = DmxInputUniverse(lookedUp, kDmxReadCurrent, nullptr, nullptr, nullptr);
      }
      // Without input data the channel keeps its last value instead of dropping to zero.
      if (!input) continue;
      const uint8_t v = input[m.srcAddr[ch] - 1];
      if (out != v) {
        out = v;
        lastChange_ = run;
      }
    } else if (out != 0) {
      out = 0;
      lastChange_ = run;
    }
  }
}

// Replaces the broadcast with the nodes that reported this universe. If none lies in the
// interface's subnet the count becomes 0 and send() falls back to the main address, which for an
// unlocked Art-Net universe is the broadcast address.
void ZeloPixelMapUniverse::processPollResults(const PollTable& table) {
  if (locked_ || protocol_ != kPixmapArtNet || univ_ < 0 || univ_ >= kArtNetUniverses ||
      table.entries.empty())
    return;
  const PollTable::Entry& e = table.entries[univ_];
  // The count may exceed the nodes actually stored.
  const int stored = std::min(e.count, kPollNodesPerUniverse);
  int inSubnet = 0;
  for (int i = 0; i < stored; ++i) {
    const uint32_t node = e.nodes[i];
    if (((node ^ ifAddr_) & ifMask_) != 0) continue;
    if (inSubnet < kPixmapMaxUnicast) unicast_[inSubnet] = node;
    // Counts on past the end of the list on purpose: a count above kPixmapMaxUnicast makes send()
    // use broadcast.
    ++inSubnet;
  }
  unicastCount_ = inSubnet;
}

// Parses the address again against the current interfaces and returns true only if the interface
// address or mask changed. Even when it returns false, the packet has been rebuilt with cleared
// channels and targets found by polling are gone.
bool ZeloPixelMapUniverse::checkNetworkChanges() {
  const uint32_t oldAddr = ifAddr_, oldMask = ifMask_;
  const bool wasLocked = locked_;
  setupNetworkAddress(addressString_);
  resolveInterface();
  // setupNetworkAddress has reset the lock to what the text alone implies, so the earlier lock is
  // restored here.
  if (protocol_ == kPixmapArtNet) locked_ = wasLocked || ipAddr_ != bcAddr_;
  if (oldAddr == ifAddr_ && oldMask == ifMask_) return false;
  LogPrintf("changed: %s\n", description().c_str());
  return true;
}

// Takes over the addressing only; protocol, universe number, packet contents and interface name
// stay as they are.
void ZeloPixelMapUniverse::copyDestAddress(const ZeloPixelMapUniverse& o) {
  std::copy(std::begin(o.unicast_), std::end(o.unicast_), std::begin(unicast_));
  unicastCount_ = o.unicastCount_;
  locked_ = o.locked_;
  byName_ = o.byName_;
  bySubnet_ = o.bySubnet_;
  ipAddr_ = o.ipAddr_;
  bcAddr_ = o.bcAddr_;
  mcAddr_ = o.mcAddr_;
  ifAddr_ = o.ifAddr_;
  ifMask_ = o.ifMask_;
}

std::string ZeloPixelMapUniverse::description() const {
  const char* type = "???";
  switch (protocol_) {
    case kPixmapArtNet: type = "Art-Net"; break;
    case kPixmapKinetDmxOut: type = "KiNET DMXOUT"; break;
    case kPixmapKinetPortOut: type = port_ == 0 ? "KiNET PORTOUT (PSU)" : "KiNET PORTOUT"; break;
    case kPixmapSacn: type = "sACN"; break;
    default: break;
  }
  std::string d = StringWithFormat("pixmap destination type: %s \r    Univ: %d", type, univ_);
  if (!srcKey_.empty())
    d += srcPtr_ ? StringWithFormat("\r (copy of '%@')", srcKey_) : StringWithFormat(" (FAILED copy of '%@')", srcKey_);
  if (locked_) d += "\r    Destination is immutable, will not respond to ArtPoll";
  if (isLocalLoopback_)
    d += "\r    Network Interface Local Loopback!";
  else if (!interfaceName_)
    d += "\r    Network Interface not found!";
  if (protocol_ == kPixmapKinetPortOut && port_ != 0) d += StringWithFormat("\r    Port: %d", port_);
  if (unicastCount_ > 0 && unicastCount_ <= kPixmapMaxUnicast) {
    for (int i = 0; i < unicastCount_; ++i) d += "\r    IP: " + FormatIPv4(unicast_[i]);
  } else {
    // Shows the address that send() would choose for sACN: the multicast group for a name or
    // subnet, otherwise the plain address.
    const uint32_t shown = protocol_ == kPixmapSacn && (byName_ || bySubnet_) ? mcAddr_ : ipAddr_;
    d += "\r    IP: " + FormatIPv4(shown);
  }
  if (protocol_ == kPixmapSacn) {
    d += StringWithFormat("\r    SyncUniv: %i", static_cast<int>(pkt_[109] << 8 | pkt_[110]));
    d += StringWithFormat("\r    Options: %i", static_cast<int>(pkt_[112]));
  }
  return d;
}

// ---- Universe table ----

ZeloPixelMapUniverse* FindOrCreateUniverse(const std::string& universeKey, const std::string& protocolName,
                                           const Value* address) {
  PixelMapState& s = PM();
  const std::string key = protocolName + "." + universeKey;
  if (auto it = s.universes.find(key); it != s.universes.end()) return it->second.get();
  const int protocol = PixelMapProtocolFromName(protocolName);
  const int number = UniverseKeyNumber(universeKey);
  bool inRange = protocol != kPixmapProtocolNone;
  if (protocol == kPixmapArtNet) inRange = number >= 0 && number <= kArtNetMaxUniverse;
  if (protocol == kPixmapSacn) inRange = number >= kSacnMinUniverse && number <= kSacnMaxUniverse;
  if (inRange) {
    const Value* addr = address && !address->isNull() ? address : FindIgnoringCase(s.defaultDestinations, protocolName);
    Value dict(Dictionary{});
    dict.set("protocol", Value(protocolName));
    const size_t dot = universeKey.find('.');
    // A key such as "7.3" means port 3 of supply 7.
    if (protocol == kPixmapKinetPortOut && dot != std::string::npos)
      dict.set("port", Value(TextInt32(universeKey.substr(dot + 1)).value_or(0)));
    if (addr && !AddressText(*addr).empty()) {
      dict.set("ip_address", Value(AddressText(*addr)));
      auto u = std::make_shared<ZeloPixelMapUniverse>(&dict, universeKey);
      s.universes[key] = u;
      return u.get();
    }
    if (protocol == kPixmapKinetPortOut && dot != std::string::npos) {
      const std::string supply = universeKey.substr(0, dot);
      // The supply must already be in the table, so it has to be created before its ports.
      if (auto it = s.universes.find(protocolName + "." + supply); it != s.universes.end()) {
        dict.set("ip_address", Value(it->second->addressString()));
        auto u = std::make_shared<ZeloPixelMapUniverse>(&dict, supply);
        s.universes[key] = u;
        return u.get();
      }
    }
  }
  s.errors.push_back(StringWithFormat("Universe not found: %@", key));
  return Unusable();
}

// Links copies to their sources, so it has to run once the table is complete. The link is a bare
// pointer into the source's packet, so the source must live as long as its copies send.
void FinaliseUniverses(UniverseTable& table) {
  for (auto& [key, u] : table) {
    if (u->srcKey().empty()) continue;
    auto it = table.find(u->srcKey());
    if (it == table.end() || it->second == u) continue;
    u->setSrcPtr(it->second->dmx());
    // A copy may have no fixtures of its own, and send() drops a universe whose count is 0.
    u->incrementFixtureCount();
  }
}

// Sends one ArtPoll per distinct broadcast address, however many universes share it. The activity
// time is set even if no poll went out.
void PerformPoll(UniverseTable& table) {
  std::vector<uint32_t> sent;
  uint8_t poll[kArtPollBytes];
  BuildArtPoll(poll);
  const uint16_t port = GetPixelMapNetSettings().artNetPort;
  for (auto& [key, u] : table) {
    if (u->protocol() != kPixmapArtNet || (u->ifAddress() == 0 && u->ifMask() == 0)) continue;
    const uint32_t bc = u->ifAddress() | ~u->ifMask();
    if (std::find(sent.begin(), sent.end(), bc) != sent.end()) continue;
    sent.push_back(bc);
    LogPrintf("# ArtPOLL - polling: %08x\n", bc);
    SendDatagram(ArtNetSocket(), poll, sizeof poll, bc, port);
  }
  std::lock_guard lock(gPollLock);
  gPoll.lastActivity = HostTimeNs();
}

// ---- ArtPoll replies ----

void ProcessArtPollReply(const uint8_t* p, size_t length, uint32_t sender) {
  if (!p || length < 10 || std::memcmp(p, kArtNetId, 8) != 0 || (p[8] | p[9] << 8) != kArtPollReplyOpCode) return;
  // A reply too short to hold the port count is taken as having 0 ports; it then fails the length
  // test below and is counted as dropped.
  const int declared = length >= kPollReplyPortTypesOffset
                           ? p[kPollReplyNumPortsOffset] << 8 | p[kPollReplyNumPortsOffset + 1]
                           : 0;
  const int ports = std::min(declared, kPollReplyMaxPorts);
  // Guarantees that every port byte read below lies inside the datagram. The port types come
  // before these bytes, so they are covered too.
  if (length < kPollReplySwOutOffset + static_cast<size_t>(ports)) {
    if (const uint64_t drops = gShortPollReplies.count(HostTimeNs()))
      LogPrintf("### pixmap ArtPollReply of %zu bytes from %s dropped: too short%s\n", length,
                FormatIPv4(sender).c_str(), DropsSinceText(drops).c_str());
    return;
  }
  if (PixmapArtPollDisabled()) return;
  const int net = p[kPollReplyNetSwitchOffset] & 0x7F, sub = p[kPollReplySubSwitchOffset] & 0x0F;
  for (int i = 0; i < ports; ++i) {
    if (!(p[kPollReplyPortTypesOffset + i] & kPortTypeOutput)) continue;
    // Net, subnet and port switch form the 15-bit universe: net 1, subnet 2 and switch 3 give
    // 0x123, or 291.
    RecordPollReplyNode(net << 8 | sub << 4 | (p[kPollReplySwOutOffset + i] & 0x0F), sender);
  }
}

void RecordPollReplyNode(int universe, uint32_t sender) {
  if (universe < 0 || universe >= kArtNetUniverses) return;
  std::lock_guard lock(gPollLock);
  // The table gets its full size with the first valid node, so an empty one means that nothing has
  // been recorded yet.
  if (gPoll.entries.empty()) gPoll.entries.resize(kArtNetUniverses);
  gPoll.lastActivity = HostTimeNs();
  PollTable::Entry& e = gPoll.entries[universe];
  const int stored = std::min(e.count, kPollNodesPerUniverse);
  for (int i = 0; i < stored; ++i)
    if (e.nodes[i] == sender) return;
  if (e.count < kPollNodesPerUniverse) e.nodes[e.count] = sender;
  // Goes on counting when all node slots are full, so readers must limit the count before using it
  // as an index, as processPollResults does.
  ++e.count;
}

void ClearPollTable() {
  std::lock_guard lock(gPollLock);
  // Empties the entries but keeps the table's size and its activity time.
  for (PollTable::Entry& e : gPoll.entries) e = PollTable::Entry{};
}

// Hands out a copy, so universes can evaluate it without holding the lock while replies arrive.
PollTable CopyPollTable() {
  std::lock_guard lock(gPollLock);
  return gPoll;
}

uint64_t PollActivityTime() {
  std::lock_guard lock(gPollLock);
  return gPoll.lastActivity;
}

void ForgetPollActivity() {
  std::lock_guard lock(gPollLock);
  gPoll.lastActivity = 0;
}

// ---- Sockets ----

void RegisterSacnInterface(const ZeloPixelMapUniverse& u, uint32_t interfaceAddress) {
  std::lock_guard lock(gSacnTableLock);
  gSacnInterfaces[StringWithFormat("%08x:%d", interfaceAddress, u.universe())] = u.multicastAddress();
}

// Replaces any open sACN socket. One socket has one outgoing multicast interface, so a single
// interface serves all sACN universes.
int OpenPixelMapSacnSocket() {
  if (const int old = gSacnSocket.exchange(-1); old >= 0) close(old);
  const int fd = OpenUdpSocket(" gACN_skt", kSacnSocketBufferBytes);
  uint32_t chosen = 0;
  {
    std::lock_guard lock(gSacnTableLock);
    // The keys start with fixed-width hexadecimal, so the map runs in address order and the lowest
    // non-zero interface is chosen.
    for (const auto& [key, group] : gSacnInterfaces) {
      const uint32_t iface = static_cast<uint32_t>(std::strtoul(key.substr(0, 8).c_str(), nullptr, 16));
      if (iface == 0) continue;
      if (chosen == 0)
        chosen = iface;
      else if (iface != chosen)
        LogPrintf("[PixMap] Warning - cannot use multiple interfaces for sACN output!\n");
    }
  }
  // With no interface registered the option is left alone, and the system picks the multicast
  // route.
  if (fd >= 0 && chosen != 0) {
    in_addr a{};
    a.s_addr = htonl(chosen);
    if (setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &a, sizeof a) != 0)
      LogPrintf("  gACN_skt setsockopt(IP_MULTICAST_IF) error %d\n", errno);
    if (PM().verbose.load()) LogPrintf("   sACN outgoing interface: %s\n", FormatIPv4(chosen).c_str());
  }
  gSacnSocket.store(fd);
  return fd;
}

// Also forgets the registered interfaces, so sACN universes must register again before the next
// opening can choose one.
void ClosePixelMapSacnSocket() {
  if (const int old = gSacnSocket.exchange(-1); old >= 0) close(old);
  std::lock_guard lock(gSacnTableLock);
  gSacnInterfaces.clear();
}

int PixelMapSacnSocket() {
  return gSacnSocket.load();
}

// Keeps a socket that is already open. After a failure -1 is stored, so the next call tries again.
int OpenPixelMapTxSocket() {
  if (gTxSocket.load() >= 0) return gTxSocket.load();
  const int fd = OpenUdpSocket("gTxSocket", kTxSocketBufferBytes);
  LogPrintf("pixmap socket %d\n", fd);
  gTxSocket.store(fd);
  return fd;
}

void ClosePixelMapTxSocket() {
  const int old = gTxSocket.exchange(-1);
  if (old >= 0) close(old);
}

int PixelMapTxSocket() {
  return gTxSocket.load();
}

int SendArtNetPacket(const uint8_t* bytes, size_t length, uint32_t address) {
  PaceTransmit();
  return SendDatagram(ArtNetSocket(), bytes, length, address, GetPixelMapNetSettings().artNetPort);
}

// ---- Synchronisation and poll packets ----

void BuildArtSync(uint8_t out[kArtSyncBytes]) {
  std::memset(out, 0, kArtSyncBytes);
  std::memcpy(out, kArtNetId, 8);
  PutLE16(out + 8, 0x5200);
  PutBE16(out + 10, kArtNetVersion);
}

void BuildArtPoll(uint8_t out[kArtPollBytes]) {
  std::memset(out, 0, kArtPollBytes);
  std::memcpy(out, kArtNetId, 8);
  PutLE16(out + 8, 0x2000);
  PutBE16(out + 10, kArtNetVersion);
  out[14] = 0x02;
}

// Writes the fixed part of the packet and has to run before the first SendSacnSync, which fills in
// only sequence and universe.
void PrepareSacnSyncPacket() {
  std::lock_guard lock(gSacnSyncLock);
  uint8_t* p = gSacnSync;
  std::memset(p, 0, kSacnSyncBytes);
  PutBE16(p, 0x0010);
  std::memcpy(p + 4, kAcnId, 12);
  PutBE16(p + 16, 0x7000 | (kSacnSyncBytes - 16));
  PutBE32(p + 18, 8);
  const std::array<uint8_t, 16> cid = PixelMapCid();
  std::memcpy(p + 22, cid.data(), 16);
  PutBE16(p + 38, 0x7000 | (kSacnSyncBytes - 38));
  PutBE32(p + 40, 1);
}

// Returns 0 or a positive errno, unlike send(), which returns negative ones.
int SendSacnSync(int syncUniverse) {
  uint8_t packet[kSacnSyncBytes];
  {
    std::lock_guard lock(gSacnSyncLock);
    gSacnSync[44] = ++gSacnSyncSequence;
    PutBE16(gSacnSync + 45, static_cast<unsigned>(syncUniverse));
    // Sends from a private copy, so the lock is not held during the pacing wait and the system
    // call.
    std::memcpy(packet, gSacnSync, sizeof packet);
  }
  const PixelMapNetSettings net = GetPixelMapNetSettings();
  PaceTransmit();
  const int n = SendDatagram(PixelMapSacnSocket(), packet, sizeof packet, MulticastFor(syncUniverse), net.sacnPort);
  return n < 0 ? -n : 0;
}

}  // namespace zelo
