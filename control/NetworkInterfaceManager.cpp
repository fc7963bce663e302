/*
 * Keeps one record of the machine's network interfaces and answers questions about names,
 * addresses and subnets from it. A scan refreshes the record, reports a new address conflict and,
 * when change notices are wanted, starts a check that repeats on the main queue. That check posts
 * a notification when something changed but does not scan again; a caller wanting fresh data calls
 * scanForInterfaces. Building the pop-up scans first, while the plain lookups use the record as it
 * stands.
 */
#include "control/NetworkInterfaceManager.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <mutex>

#include "core/LogPrintf.h"
#include "platform/NotificationCenter.h"
#include "platform/WorkQueue.h"

namespace {

constexpr const char* kBundleName = "ZeloPlayer";
constexpr auto kPortCheckInterval = std::chrono::seconds(1);

std::mutex gNoticeMutex;
NetworkNoticeHook gNoticeHook;

void ShowNotice(const std::string& heading) {
  LogPrintf("%s\n", heading.c_str());
  // The hook is copied under the lock and called outside it, so a hook may itself call
  // SetNetworkNoticeHook without a deadlock.
  NetworkNoticeHook hook;
  {
    std::lock_guard lock(gNoticeMutex);
    hook = gNoticeHook;
  }
  if (hook) hook(heading);
}

// The watch lives as long as the process; it re-arms itself on the main
// queue once a second.
void SchedulePortCheck(ZeloNetworkInterface* manager) {
  // The pointer is captured as it is, so the manager must never be destroyed once the watch runs.
  zelo::MainQueue::after(kPortCheckInterval, [manager] {
    manager->portCheck();
    // Armed again only after the check is done, so checks do not overlap and a slow one just
    // delays the next.
    SchedulePortCheck(manager);
  });
}

}  // namespace

void SetNetworkNoticeHook(NetworkNoticeHook hook) {
  std::lock_guard lock(gNoticeMutex);
  gNoticeHook = std::move(hook);
}

ZeloNetworkInterface& ZeloNetworkInterface::networkInterface() {
  // Never deleted, so the timer's pointer stays valid up to the end of the process.
  static ZeloNetworkInterface* instance = new ZeloNetworkInterface;
  return *instance;
}

ZeloNetworkInterface::ZeloNetworkInterface() = default;
ZeloNetworkInterface::~ZeloNetworkInterface() = default;

void ZeloNetworkInterface::setVerbose(bool verbose) {
  verbose_ = verbose;
  netInfo_.verbose = verbose;
}

void ZeloNetworkInterface::scanForInterfaces() {
  // The old state is kept so that a lasting conflict is shown once, not at every scan.
  const bool before = conflict_;
  conflict_ = ScanNetworkInterfaces(netInfo_);
  portCount_ = netInfo_.count;
  if (conflict_ && !before && !suppressWarnings_) {
    std::string heading = std::string(kBundleName) + ": Network IP Address Conflict:";
    for (const std::string& name : ConflictingInterfaceNames(&netInfo_)) heading += " - " + name;
    ShowNotice(heading);
  }
  // The result is not used here: changeCount_ goes up with each scan, whether anything changed or
  // not.
  CheckInterfaceChanges(netInfo_);
  ++changeCount_;
  if (notifyPortChanges_ && !watchStarted_) startChangeWatch();
}

void ZeloNetworkInterface::startChangeWatch() {
  // Never reset, which keeps later scans from starting a second chain of timers beside the first.
  watchStarted_ = true;
  SchedulePortCheck(this);
}

bool ZeloNetworkInterface::checkForInterfaceChanges() {
  if (!CheckInterfaceChanges(netInfo_)) return false;
  ++changeCount_;
  // Forgetting the conflict lets the next scan show its notice again if the addresses still clash
  // after the change.
  conflict_ = false;
  return true;
}

void ZeloNetworkInterface::portCheck() {
  if (!checkForInterfaceChanges()) return;
  LogLine("changed");
  zelo::NotificationCenter::defaultCenter().post(kPortsHaveChangedNotification, this);
}

// Lists the top items first, then the interfaces in sorted order, leaving out titles already
// present. With no selection given, the model's selected index keeps its initial value.
NetworkPopUpModel ZeloNetworkInterface::loadNetworkPopUp(const std::string* select,
                                                         const std::vector<std::string>& topItems) {
  scanForInterfaces();
  NetworkPopUpModel model;
  // Interface entries are titled "name: address", so a bare interface name can match only a top
  // item. A top item named like an interface therefore hides that interface.
  auto hasTitle = [&](const std::string& title) {
    for (const NetworkPopUpItem& item : model.items)
      if (item.title == title) return true;
    return false;
  };
  int chosen = -1;
  // Goes up with each item added, so it is the index the next item will get. Skipped duplicates
  // must not count, or the selection would point too far down.
  int count = 0;
  for (const std::string& title : topItems) {
    if (hasTitle(title)) continue;
    model.items.push_back({title, true});
    if (select && title == *select) chosen = count;
    ++count;
  }
  for (const std::string& name : SortedInterfaceNames(&netInfo_)) {
    if (hasTitle(name)) continue;
    // Compared with the name alone, so a selection still matches after the interface got another
    // address.
    if (select && name == *select) chosen = count;
    uint32_t address = 0;
    InterfaceAddressByName(&netInfo_, name.c_str(), &address, nullptr);
    model.items.push_back({name + ": " + IPv4String(address), true});
    ++count;
  }
  if (select) {
    if (chosen < 0) {
      // A selection that matches nothing is added at the end, with false where the other items
      // have true, and selected, so that it stays visible in the list.
      model.items.push_back({*select, false});
      model.selected = static_cast<int>(model.items.size()) - 1;
    } else {
      model.selected = chosen;
    }
  }
  return model;
}

const NetworkPortRecord* ZeloNetworkInterface::portDescriptionForInterface(int32_t interfaceIndex) const {
  return PortRecordForIfIndex(&netInfo_, interfaceIndex);
}

const NetworkPortRecord* ZeloNetworkInterface::portDescriptionForInterfaceNumber(int position) const {
  return PortRecordAtIndex(&netInfo_, position);
}

bool ZeloNetworkInterface::isLocalAddress(uint32_t address) const {
  return IsLocalInterfaceAddress(&netInfo_, address);
}

bool ZeloNetworkInterface::isReachable(uint32_t address) const {
  return IsReachableAddress(&netInfo_, address);
}

// One of this machine's own addresses becomes the loopback address; others pass through unchanged.
uint32_t ZeloNetworkInterface::convertLocalAddress(uint32_t address) const {
  return isLocalAddress(address) ? kLoopbackAddressHost : address;
}

std::optional<std::string> ZeloNetworkInterface::getPortName(int position) const {
  return InterfaceDisplayName(&netInfo_, position);
}

uint32_t ZeloNetworkInterface::getInterfaceAddress(const std::string& name, uint32_t* mask) const {
  // Starts at 0, which getBSDInterfaceNameForPortName takes as "no such interface".
  uint32_t address = 0;
  InterfaceAddressByName(&netInfo_, name.c_str(), &address, mask);
  return address;
}

bool ZeloNetworkInterface::getBSDInterfaceNameForPortName(const std::string& name, char* outName,
                                                          size_t maxLen) const {
  if (!outName || maxLen == 0) return false;
  const uint32_t address = getInterfaceAddress(name);
  // Goes from port name to address to BSD name; address 0 ends it before the second lookup.
  return address != 0 && BSDNameForAddress(address, outName, maxLen);
}

int ZeloNetworkInterface::multicastSocketForInterface(const char* portName, uint16_t port, uint32_t group,
                                                      uint32_t* addressOut, bool receiveAll) const {
  return MulticastSocketForInterface(&netInfo_, port, group, addressOut, portName, receiveAll);
}

// Joins each group on each port and then on loopback: 2 ports and 3 groups make 6 + 3 = 9 joins. A
// refused join is logged and the loop goes on, so the remaining interfaces still get theirs. The
// value returned is that of the last loopback join.
int ZeloNetworkInterface::addMulticastAddresses(const std::vector<uint32_t>& groups, int socket) const {
  int result = 0;
  if (groups.empty()) return 0;
  for (const NetworkPortRecord& r : netInfo_.ports) {
    for (uint32_t group : groups) {
      result = JoinMulticastGroup(socket, group, r.address);
      if (result != 0)
        LogPrintf("  addMulticastAddresses: setsockopt(IP_ADD_MEMBERSHIP) returned %d\n", errno);
    }
  }
  for (uint32_t group : groups) {
    result = JoinMulticastGroup(socket, group, kLoopbackAddressHost);
    if (result != 0)
      LogPrintf("  addMulticastAddress for localhost: setsockopt(IP_ADD_MEMBERSHIP) returned %d\n", errno);
  }
  return result;
}

std::optional<std::string> ZeloNetworkInterface::subnetStringForPort(const NetworkPortRecord* record) const {
  if (!record) return std::nullopt;
  // Handled here because subnetStringForIP has no case for a full mask and would give "?".
  if (record->mask == 0xFFFFFFFFu) return std::string("255.255.255.255");
  return subnetStringForIP(record->address, record->mask);
}

// Shows the octets the mask covers and an x for each other one: a first octet of 10 under
// 0xFF000000 gives "10.x.x.x". Only masks ending on these three octet borders are known;
// 0xFFFFFE00, for one, gives "?".
std::string ZeloNetworkInterface::subnetStringForIP(uint32_t address, uint32_t mask) {
  const unsigned a = (address >> 24) & 0xFF, b = (address >> 16) & 0xFF, c = (address >> 8) & 0xFF;
  // The longest text, three octets of three digits with dots and the x, takes 13 characters and
  // the closing zero.
  char text[24];
  switch (mask) {
    case 0xFF000000u:
      std::snprintf(text, sizeof(text), "%u.x.x.x", a);
      return text;
    case 0xFFFF0000u:
      std::snprintf(text, sizeof(text), "%u.%u.x.x", a, b);
      return text;
    case 0xFFFFFF00u:
      std::snprintf(text, sizeof(text), "%u.%u.%u.x", a, b, c);
      return text;
    default:
      return "?";
  }
}
