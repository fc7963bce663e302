#pragma once
// The machine's IPv4 interface addresses and host name, read from the kernel
// (getifaddrs, gethostname). Tests replace the source with a list of their
// own so the interface scan and its conflict checks run on known ports.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace zelo {

struct InterfaceAddress {
  std::string name;      // kernel interface name ("eth0", "wlp2s0", ...)
  uint32_t index = 0;    // interface index (if_nametoindex), 0 when unknown
  bool hasIPv4 = false;  // the entry carries an IPv4 address
  uint32_t address = 0;  // host order
  uint32_t netmask = 0;  // host order, 0 when the kernel gave none
};

// Every address entry of every interface, in the kernel's order; entries
// without an IPv4 address have hasIPv4 false. Empty when the read fails.
std::vector<InterfaceAddress> ListInterfaceAddresses();
// The host name; "" when it cannot be read.
std::string ReadHostName();

// Replaces the sources (an empty function restores the kernel's).
using InterfaceAddressSource = std::function<std::vector<InterfaceAddress>()>;
using HostNameSource = std::function<std::string()>;
void SetInterfaceAddressSource(InterfaceAddressSource source);
void SetHostNameSource(HostNameSource source);

}  // namespace zelo
