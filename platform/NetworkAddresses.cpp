/*
 * Reports the interface addresses and the host name, from a replaceable source or, when none is
 * set, from the kernel. The Set functions store a source and the read functions copy it out under
 * one shared mutex, then call the copy unlocked.
 */
#include "platform/NetworkAddresses.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <unistd.h>

#include <climits>
#include <mutex>

namespace zelo {
namespace {

std::mutex gSourceMutex;
InterfaceAddressSource gAddressSource;
HostNameSource gHostNameSource;

// getifaddrs lists addresses, not interfaces, so one name can appear several times, and an entry
// may carry no address at all.
std::vector<InterfaceAddress> KernelInterfaceAddresses() {
  std::vector<InterfaceAddress> list;
  ifaddrs* head = nullptr;
  if (getifaddrs(&head) != 0) return list;
  for (ifaddrs* it = head; it; it = it->ifa_next) {
    if (!it->ifa_name) continue;
    InterfaceAddress entry;
    entry.name = it->ifa_name;
    entry.index = if_nametoindex(it->ifa_name);
    if (it->ifa_addr && it->ifa_addr->sa_family == AF_INET) {
      entry.hasIPv4 = true;
      entry.address = ntohl(reinterpret_cast<const sockaddr_in*>(it->ifa_addr)->sin_addr.s_addr);
      if (it->ifa_netmask && it->ifa_netmask->sa_family == AF_INET)
        entry.netmask = ntohl(reinterpret_cast<const sockaddr_in*>(it->ifa_netmask)->sin_addr.s_addr);
    }
    list.push_back(std::move(entry));
  }
  freeifaddrs(head);
  return list;
}

std::string KernelHostName() {
  char name[HOST_NAME_MAX + 1] = {};
  // The last byte is held back and stays zero, which ends the name even if the call truncates it.
  if (gethostname(name, sizeof(name) - 1) != 0) return {};
  return name;
}

}  // namespace

std::vector<InterfaceAddress> ListInterfaceAddresses() {
  InterfaceAddressSource source;
  {
    std::lock_guard lock(gSourceMutex);
    // Calling a copy after unlocking lets a source use the Set functions itself without a
    // deadlock.
    source = gAddressSource;
  }
  return source ? source() : KernelInterfaceAddresses();
}

std::string ReadHostName() {
  HostNameSource source;
  {
    std::lock_guard lock(gSourceMutex);
    source = gHostNameSource;
  }
  return source ? source() : KernelHostName();
}

void SetInterfaceAddressSource(InterfaceAddressSource source) {
  std::lock_guard lock(gSourceMutex);
  gAddressSource = std::move(source);
}

void SetHostNameSource(HostNameSource source) {
  std::lock_guard lock(gSourceMutex);
  gHostNameSource = std::move(source);
}

}  // namespace zelo
