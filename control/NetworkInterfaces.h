#pragma once
// The machine's usable IPv4 ports: the interface scan with its subnet
// conflict check and change check, address look-ups by port name, and the
// UDP and multicast sockets the protocols open on a chosen port.
//
// A port is one IPv4 address of an interface whose name begins, in any case,
// with "en", "eth", "wl", "vlan", "br" or "bridge". The operator sees it by
// its interface name; a second address of the same interface gets " 1",
// " 2", ... appended. The name "Local" stands for 127.0.0.1/32 in every
// look-up and has no entry in the list.
//
// Scans and look-ups take no lock: a list belongs to one thread (the main
// thread) and must not be rescanned while another thread reads it.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

inline constexpr uint32_t kLoopbackAddressHost = 0x7F000001;  // 127.0.0.1
inline constexpr const char* kLocalPortName = "Local";
inline constexpr size_t kBsdNameSize = 16;

struct NetworkInterfaceEntry {
  std::string bsdName;
  std::string userVisibleName;
  int32_t index = 0;
  int32_t ipAddr = 0;  // host order
  int32_t ipMask = 0;  // host order
};

struct NetworkPortRecord {
  // A fixed field: not terminated when the name has 16 characters. Use
  // BsdName() to read it.
  char bsdName[kBsdNameSize] = {};
  uint8_t flags = 0;  // kPortSharesSubnet
  int16_t conflictingPort = -1;
  std::string userVisibleName;
  uint32_t address = 0;  // host order
  uint32_t mask = 0;     // host order
  int32_t interfaceIndex = 0;
  int32_t previousSeenCount = 0;
  int32_t seenCount = 0;

  std::string BsdName() const;
};
inline constexpr uint8_t kPortSharesSubnet = 0x01;

struct NetworkInterfaceList {
  std::map<std::string, int> nameIndex;  // user-visible name -> list position
  std::vector<NetworkInterfaceEntry> interfaces;
  std::vector<NetworkPortRecord> ports;  // one per interface entry, same order
  int32_t count = 0;
  bool verbose = false;
};

// Interface names whose ports are offered to the operator.
bool IsUsableInterfaceName(const std::string& name);

// Rebuilds the list; true when two ports share a subnet.
bool ScanNetworkInterfaces(NetworkInterfaceList& list);
// True when the current addresses differ from the list. The first call after
// a scan only primes the counts.
bool CheckInterfaceChanges(NetworkInterfaceList& list);

// 0 with address and mask, or -1 with both 0 for an unknown or empty name.
int InterfaceAddressByName(const NetworkInterfaceList* list, const char* name, uint32_t* address,
                           uint32_t* mask);
std::optional<std::string> InterfaceDisplayName(const NetworkInterfaceList* list, int position);
// The first port whose subnet holds the address: its address (0 when none).
uint32_t InterfaceForAddress(const NetworkInterfaceList* list, uint32_t address, uint32_t* mask,
                             std::string* name);
std::optional<std::string> InterfaceNameForAddressString(const NetworkInterfaceList* list, const char* text);
std::vector<std::string> SortedInterfaceNames(const NetworkInterfaceList* list);
std::vector<std::string> ConflictingInterfaceNames(const NetworkInterfaceList* list);
const NetworkPortRecord* PortRecordAtIndex(const NetworkInterfaceList* list, int position);
const NetworkPortRecord* PortRecordForIfIndex(const NetworkInterfaceList* list, int32_t interfaceIndex);
bool IsLocalInterfaceAddress(const NetworkInterfaceList* list, uint32_t address);
bool IsReachableAddress(const NetworkInterfaceList* list, uint32_t address);
// The name of the first IPv4 interface (any name) holding the address, cut
// to size - 1 characters and terminated.
bool BSDNameForAddress(uint32_t address, char* buffer, size_t size);
std::string IPv4String(uint32_t address);
std::string CopyComputerName();
void InterfaceListClear(NetworkInterfaceList& list);
void ReleaseInterfaceList(NetworkInterfaceList& list);

// A UDP socket with SO_REUSEPORT bound to the port on all addresses, joined
// to the group on the interface address; option failures are logged and the
// socket is still returned. -1 when no socket could be made.
int CreateMulticastSocket(uint16_t port, uint32_t group, uint32_t interfaceAddress, bool setInterface,
                          bool verbose);
// The same on the named port (127.0.0.1 without a name or address); with
// receiveAll also joined on every other port of the list.
int MulticastSocketForInterface(const NetworkInterfaceList* list, uint16_t port, uint32_t group,
                                uint32_t* addressOut, const char* portName, bool receiveAll);
int CreateBoundUdpSocket(uint16_t port);
// Joins the group on the local address; the setsockopt result.
int JoinMulticastGroup(int socket, uint32_t group, uint32_t interfaceAddress);
