/*
 * Builds the list of usable IPv4 ports from the system's address table and answers questions about
 * it. ScanNetworkInterfaces fills the entries, the name map and the port records in one shared
 * order, so a position found in one fits the others. Most look-ups read that stored list;
 * CheckInterfaceChanges and BSDNameForAddress ask the system afresh. The socket helpers turn a
 * port name into an address through the list, then bind and join. Addresses stay in host order and
 * are swapped to network order where a socket structure is filled.
 */
#include "control/NetworkInterfaces.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/LogPrintf.h"
#include "platform/NetworkAddresses.h"

namespace {

bool HasPrefixNoCase(const std::string& text, const char* prefix) {
  const size_t n = std::strlen(prefix);
  return text.size() >= n && strncasecmp(text.c_str(), prefix, n) == 0;
}

// The order the operator sees names in: case-insensitive, then by bytes so
// the order is total.
bool NameLess(const std::string& a, const std::string& b) {
  // Names equal but for case, such as "ETH0" and "eth0", fall through to the byte comparison,
  // which puts "ETH0" first.
  const int c = strcasecmp(a.c_str(), b.c_str());
  return c != 0 ? c < 0 : a < b;
}

sockaddr_in MakeAddress(uint32_t address, uint16_t port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  sa.sin_addr.s_addr = htonl(address);
  return sa;
}

void LogOptionFailure(const char* option, int result) {
  LogPrintf("      setsockopt(%s) returned %d\n", option, result);
  LogPrintf("        errno = %d\n", errno);
}

}  // namespace

std::string NetworkPortRecord::BsdName() const {
  return std::string(bsdName, strnlen(bsdName, kBsdNameSize));
}

// Only the start of the name counts: "en" takes in "eno1" and "wl" takes in "wlan0", while "lo" is
// refused.
bool IsUsableInterfaceName(const std::string& name) {
  // "br" covers "bridge".
  for (const char* prefix : {"en", "eth", "wl", "vlan", "br"})
    if (HasPrefixNoCase(name, prefix)) return true;
  return false;
}

bool ScanNetworkInterfaces(NetworkInterfaceList& list) {
  // 1. One entry per IPv4 address of a usable interface. The operator's name
  // for a port is its interface name.
  std::vector<NetworkInterfaceEntry> interfaces;
  for (const zelo::InterfaceAddress& a : zelo::ListInterfaceAddresses()) {
    // CheckInterfaceChanges applies the same test and must go on doing so: it compares its number
    // of matched addresses with the number of ports made here.
    if (!a.hasIPv4 || !IsUsableInterfaceName(a.name)) continue;
    NetworkInterfaceEntry e;
    e.bsdName = a.name;
    e.userVisibleName = a.name;
    e.index = static_cast<int32_t>(a.index);
    e.ipAddr = static_cast<int32_t>(a.address);
    e.ipMask = static_cast<int32_t>(a.netmask);
    interfaces.push_back(std::move(e));
  }

  // 2. Names made unique in list order.
  std::map<std::string, int> nameIndex;
  // With three addresses on "eth0" the first keeps its name. The second finds it taken and becomes
  // "eth0 1"; the third finds both taken and becomes "eth0 2". The names follow the order in which
  // the system lists the addresses.
  for (size_t i = 0; i < interfaces.size(); ++i) {
    std::string name = interfaces[i].userVisibleName;
    if (nameIndex.count(name)) {
      for (int n = 1;; ++n) {
        std::string candidate = name + " " + std::to_string(n);
        if (!nameIndex.count(candidate)) {
          name = std::move(candidate);
          break;
        }
      }
    }
    interfaces[i].userVisibleName = name;
    nameIndex[name] = static_cast<int>(i);
  }

  // 3. The records follow the entries; seen counts stay with their slot.
  list.nameIndex = std::move(nameIndex);
  list.interfaces = std::move(interfaces);
  list.count = static_cast<int32_t>(list.interfaces.size());
  // Resizing keeps the existing records, and with them seenCount and previousSeenCount, which the
  // loop below leaves alone while it rewrites the other fields. A slot new to the list starts with
  // both counts at 0.
  list.ports.resize(list.interfaces.size());
  for (size_t i = 0; i < list.interfaces.size(); ++i) {
    const NetworkInterfaceEntry& e = list.interfaces[i];
    NetworkPortRecord& r = list.ports[i];
    // Clearing the whole field first keeps the tail of a longer earlier name from showing up in
    // BsdName.
    std::memset(r.bsdName, 0, sizeof(r.bsdName));
    std::memcpy(r.bsdName, e.bsdName.data(), std::min(e.bsdName.size(), kBsdNameSize));
    r.flags = 0;
    r.conflictingPort = -1;
    r.userVisibleName = e.userVisibleName;
    r.address = static_cast<uint32_t>(e.ipAddr);
    r.mask = static_cast<uint32_t>(e.ipMask);
    r.interfaceIndex = e.index;
  }

  // 4. Each address masked with its own mask.
  bool conflict = false;
  for (size_t i = 0; i < list.ports.size(); ++i) {
    for (size_t j = i + 1; j < list.ports.size(); ++j) {
      NetworkPortRecord& a = list.ports[i];
      NetworkPortRecord& b = list.ports[j];
      if ((a.address & a.mask) != (b.address & b.mask)) continue;
      a.flags |= kPortSharesSubnet;
      b.flags |= kPortSharesSubnet;
      a.conflictingPort = static_cast<int16_t>(j);
      b.conflictingPort = static_cast<int16_t>(i);
      conflict = true;
    }
  }

  if (list.verbose) {
    LogPrintf("  Found %d Network Interfaces:\n", list.count);
    for (const NetworkPortRecord& r : list.ports)
      LogPrintf("     Addr:%s Mask:%08x Name:'%s'\n", IPv4String(r.address).c_str(), r.mask,
                r.userVisibleName.c_str());
  }
  return conflict;
}

// Compares how often each recorded interface turns up now with how often it did in the previous
// call. A new record has seenCount 0, so the first call finds 1 against 0 and returns true; the
// second finds 1 against 1. An empty list returns false whatever the system holds.
bool CheckInterfaceChanges(NetworkInterfaceList& list) {
  if (list.ports.empty()) return false;
  for (NetworkPortRecord& r : list.ports) {
    r.previousSeenCount = r.seenCount;
    r.seenCount = 0;
  }
  bool changed = false;
  size_t matched = 0;
  for (const zelo::InterfaceAddress& a : zelo::ListInterfaceAddresses()) {
    if (!a.hasIPv4 || !IsUsableInterfaceName(a.name)) continue;
    // The live name is cut to the record's field size, or a longer name would never match its own
    // record.
    auto it = std::find_if(list.ports.begin(), list.ports.end(), [&](const NetworkPortRecord& r) {
      return r.BsdName() == a.name.substr(0, kBsdNameSize);
    });
    if (it == list.ports.end()) {
      changed = true;
      break;
    }
    // The search returns the first record of a name, so two addresses on "eth0" both count there:
    // it reaches 2 and the second record stays at 0, the same in each call. Only the first address
    // seen is compared with that record, since the second would differ from it by nature.
    if (++it->seenCount == 1 && (it->address != a.address || it->mask != a.netmask)) changed = true;
    ++matched;
  }
  for (const NetworkPortRecord& r : list.ports)
    if (r.seenCount != r.previousSeenCount) changed = true;
  // Keeps the change reported until a rescan. After a port vanishes the next call sees 0 against
  // 1, but the one after sees 0 against 0, and only the total still differs.
  if (matched != list.ports.size()) changed = true;
  return changed;
}

// Both outputs are written on failure too, as 0, so a caller never reads a stale value. "Local" is
// matched with exact case and works even with a null list.
int InterfaceAddressByName(const NetworkInterfaceList* list, const char* name, uint32_t* address,
                           uint32_t* mask) {
  uint32_t a = 0, m = 0;
  int status = -1;
  if (name && std::strcmp(name, kLocalPortName) == 0) {
    a = kLoopbackAddressHost;
    m = 0xFFFFFFFFu;
    status = 0;
  } else if (name && list && list->count > 0) {
    auto it = list->nameIndex.find(name);
    if (it != list->nameIndex.end() && it->second >= 0 &&
        static_cast<size_t>(it->second) < list->interfaces.size()) {
      a = static_cast<uint32_t>(list->interfaces[it->second].ipAddr);
      m = static_cast<uint32_t>(list->interfaces[it->second].ipMask);
      status = 0;
    }
  }
  if (address) *address = a;
  if (mask) *mask = m;
  return status;
}

std::optional<std::string> InterfaceDisplayName(const NetworkInterfaceList* list, int position) {
  if (!list || position < 0 || position >= list->count) return std::nullopt;
  return list->interfaces[position].userVisibleName;
}

uint32_t InterfaceForAddress(const NetworkInterfaceList* list, uint32_t address, uint32_t* mask,
                             std::string* name) {
  if (!list) return 0;
  for (const NetworkInterfaceEntry& e : list->interfaces) {
    const uint32_t ip = static_cast<uint32_t>(e.ipAddr), m = static_cast<uint32_t>(e.ipMask);
    if (((address ^ ip) & m) != 0) continue;
    if (mask) *mask = m;
    if (name) *name = e.userVisibleName;
    return ip;
  }
  return 0;
}

std::optional<std::string> InterfaceNameForAddressString(const NetworkInterfaceList* list, const char* text) {
  if (!list) return std::nullopt;
  uint32_t address = 0;
  if (text) {
    unsigned a, b, c, d;
    char tail;
    if (std::sscanf(text, "%u.%u.%u.%u%c", &a, &b, &c, &d, &tail) != 4 || a > 255 || b > 255 || c > 255 ||
        d > 255)
      return std::nullopt;
    address = (a << 24) | (b << 16) | (c << 8) | d;
  }
  for (const NetworkInterfaceEntry& e : list->interfaces)
    if (static_cast<uint32_t>(e.ipAddr) == address) return e.userVisibleName;
  return std::nullopt;
}

std::vector<std::string> SortedInterfaceNames(const NetworkInterfaceList* list) {
  std::vector<std::string> names;
  if (!list) return names;
  for (const NetworkInterfaceEntry& e : list->interfaces) names.push_back(e.userVisibleName);
  std::sort(names.begin(), names.end(), NameLess);
  return names;
}

std::vector<std::string> ConflictingInterfaceNames(const NetworkInterfaceList* list) {
  std::vector<std::string> names;
  if (!list) return names;
  for (const NetworkPortRecord& r : list->ports)
    if (r.flags & kPortSharesSubnet) names.push_back(r.userVisibleName);
  std::sort(names.begin(), names.end(), NameLess);
  return names;
}

// The pointer goes into the list's own vector, so it must not be kept across a scan or a clear.
const NetworkPortRecord* PortRecordAtIndex(const NetworkInterfaceList* list, int position) {
  if (!list || position < 0 || position >= list->count) return nullptr;
  return &list->ports[position];
}

// Several addresses of one interface share its index; the first record in list order is returned.
const NetworkPortRecord* PortRecordForIfIndex(const NetworkInterfaceList* list, int32_t interfaceIndex) {
  if (!list) return nullptr;
  for (const NetworkPortRecord& r : list->ports)
    if (r.interfaceIndex == interfaceIndex) return &r;
  return nullptr;
}

bool IsLocalInterfaceAddress(const NetworkInterfaceList* list, uint32_t address) {
  if (address == kLoopbackAddressHost) return true;
  if (!list) return false;
  for (const NetworkPortRecord& r : list->ports)
    if (r.address == address) return true;
  return false;
}

bool IsReachableAddress(const NetworkInterfaceList* list, uint32_t address) {
  if (address == kLoopbackAddressHost) return true;
  if (!list) return false;
  for (const NetworkPortRecord& r : list->ports)
    if (((address ^ r.address) & r.mask) == 0) return true;
  return false;
}

// Address 0 is refused before the search, and the buffer is left as it was on failure. With size 4
// the name "eth0" comes back as "eth".
bool BSDNameForAddress(uint32_t address, char* buffer, size_t size) {
  if (address == 0 || !buffer || size == 0) return false;
  for (const zelo::InterfaceAddress& a : zelo::ListInterfaceAddresses()) {
    if (!a.hasIPv4 || a.address != address) continue;
    const size_t n = std::min(a.name.size(), size - 1);
    std::memcpy(buffer, a.name.data(), n);
    buffer[n] = '\0';
    return true;
  }
  return false;
}

std::string IPv4String(uint32_t address) {
  char text[16];
  std::snprintf(text, sizeof(text), "%u.%u.%u.%u", (address >> 24) & 0xFF, (address >> 16) & 0xFF,
                (address >> 8) & 0xFF, address & 0xFF);
  return text;
}

std::string CopyComputerName() {
  return zelo::ReadHostName();
}

void InterfaceListClear(NetworkInterfaceList& list) {
  // The verbose setting outlives the reset. Everything else goes, the seen counts included.
  const bool verbose = list.verbose;
  list = NetworkInterfaceList{};
  list.verbose = verbose;
}

void ReleaseInterfaceList(NetworkInterfaceList& list) {
  list.nameIndex.clear();
  list.interfaces.clear();
}

int JoinMulticastGroup(int socket, uint32_t group, uint32_t interfaceAddress) {
  ip_mreq mreq{};
  mreq.imr_multiaddr.s_addr = htonl(group);
  mreq.imr_interface.s_addr = htonl(interfaceAddress);
  return setsockopt(socket, IPPROTO_IP, IP_ADD_MEMBERSHIP, &mreq, sizeof(mreq));
}

int CreateMulticastSocket(uint16_t port, uint32_t group, uint32_t interfaceAddress, bool setInterface,
                          bool verbose) {
  if (verbose) LogPrintf("createMulticastSocket for %08x, on port:%08x\n", group, interfaceAddress);
  const int s = socket(AF_INET, SOCK_DGRAM, 0);
  if (s < 0) {
    LogPrintf("    Error opening UDP socket! (%d)\n", errno);
    return -1;
  }
  const int on = 1;
  // Has to come before bind: it lets several sockets hold the same port, and set afterwards it
  // could not help a bind that had already failed.
  int r = setsockopt(s, SOL_SOCKET, SO_REUSEPORT, &on, sizeof(on));
  if (r != 0) LogOptionFailure("SO_REUSEPORT", r);
  // Bound to the wildcard address because on Linux a socket bound to a port's own address does not
  // receive datagrams sent to a group address.
  const sockaddr_in any = MakeAddress(INADDR_ANY, port);
  r = bind(s, reinterpret_cast<const sockaddr*>(&any), sizeof(any));
  if (r != 0) LogPrintf("      bind returned %d\n", r);
  r = setsockopt(s, SOL_SOCKET, SO_BROADCAST, &on, sizeof(on));
  if (r != 0) LogOptionFailure("SO_BROADCAST", r);
  r = JoinMulticastGroup(s, group, interfaceAddress);
  if (r != 0) LogOptionFailure("IP_ADD_MEMBERSHIP", r);
  // Joining a group governs reception only. IP_MULTICAST_IF picks the port that outgoing group
  // packets leave by; without it the system chooses.
  if (setInterface) {
    in_addr ifAddr{};
    ifAddr.s_addr = htonl(interfaceAddress);
    r = setsockopt(s, IPPROTO_IP, IP_MULTICAST_IF, &ifAddr, sizeof(ifAddr));
    if (r != 0) LogOptionFailure("IP_MULTICAST_IF", r);
  }
  return s;
}

int MulticastSocketForInterface(const NetworkInterfaceList* list, uint16_t port, uint32_t group,
                                uint32_t* addressOut, const char* portName, bool receiveAll) {
  uint32_t address = 0;
  // An unknown port name falls back to loopback and still fixes the outgoing interface there. A
  // null name also joins on loopback but leaves the outgoing interface to the system.
  if (!portName || InterfaceAddressByName(list, portName, &address, nullptr) != 0 || address == 0)
    address = kLoopbackAddressHost;
  const int s = CreateMulticastSocket(port, group, address, portName != nullptr, false);
  if (addressOut) *addressOut = address;
  if (receiveAll && list) {
    for (const NetworkPortRecord& r : list->ports) {
      // The socket has already joined on this address, and a second join of the same group on the
      // same interface fails.
      if (s >= 0 && r.address == address) continue;
      const int result = JoinMulticastGroup(s, group, r.address);
      if (result != 0) {
        LogPrintf("  setsockopt(IP_ADD_MEMBERSHIP) for %08x returned %d\n", r.address, result);
        LogPrintf("   errno = %d\n", errno);
      }
    }
  }
  return s;
}

// Without SO_REUSEPORT, bind fails when the port is taken. That is logged and the socket is
// returned all the same, so a result of 0 or more does not prove the port is held.
int CreateBoundUdpSocket(uint16_t port) {
  const int s = socket(AF_INET, SOCK_DGRAM, 0);
  if (s < 0) {
    LogPrintf("    Error opening UDP socket! (%d)\n", errno);
    return -1;
  }
  const sockaddr_in any = MakeAddress(INADDR_ANY, port);
  const int r = bind(s, reinterpret_cast<const sockaddr*>(&any), sizeof(any));
  if (r != 0) LogPrintf("      bind returned %d\n", r);
  return s;
}
