#pragma once
// The process-wide manager of the machine's network ports: one scanned list,
// a once-only notice when two ports share a subnet, the items of the port
// pop-up menus, address questions and multicast sockets on a chosen port.
//
// Every method runs on the main thread (the change watch included).
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "control/NetworkInterfaces.h"

inline constexpr const char* kPortsHaveChangedNotification =
    "ZeloNetworkInterfacePortsHaveChangedNotification";

// One item of a port pop-up menu; the user interface copies these into its
// own control.
struct NetworkPopUpItem {
  std::string title;
  bool enabled = true;
};
struct NetworkPopUpModel {
  std::vector<NetworkPopUpItem> items;
  int selected = -1;  // -1: nothing selected
};

// The conflict notice goes to the operator through this hook (the
// application registers its alert); it is always logged too.
using NetworkNoticeHook = std::function<void(const std::string& heading)>;
void SetNetworkNoticeHook(NetworkNoticeHook hook);

class ZeloNetworkInterface {
 public:
  static ZeloNetworkInterface& networkInterface();
  // A fresh manager (tests; the program uses the singleton).
  ZeloNetworkInterface();
  ~ZeloNetworkInterface();
  ZeloNetworkInterface(const ZeloNetworkInterface&) = delete;
  ZeloNetworkInterface& operator=(const ZeloNetworkInterface&) = delete;

  bool verbose() const { return verbose_; }
  void setVerbose(bool verbose);
  bool suppressWarnings() const { return suppressWarnings_; }
  void setSuppressWarnings(bool suppress) { suppressWarnings_ = suppress; }
  bool notifyPortChanges() const { return notifyPortChanges_; }
  void setNotifyPortChanges(bool notify) { notifyPortChanges_ = notify; }
  int32_t portCount() const { return portCount_; }
  int32_t changeCount() const { return changeCount_; }
  bool conflict() const { return conflict_; }
  const NetworkInterfaceList& list() const { return netInfo_; }

  void scanForInterfaces();
  bool checkForInterfaceChanges();
  // The change watch's step: logs "changed" and posts the notification.
  void portCheck();
  NetworkPopUpModel loadNetworkPopUp(const std::string* select, const std::vector<std::string>& topItems);

  const NetworkPortRecord* portDescriptionForInterface(int32_t interfaceIndex) const;
  const NetworkPortRecord* portDescriptionForInterfaceNumber(int position) const;
  bool isLocalAddress(uint32_t address) const;
  bool isReachable(uint32_t address) const;
  uint32_t convertLocalAddress(uint32_t address) const;
  std::optional<std::string> getPortName(int position) const;
  // The port's address, 0 when none ("Local" gives 127.0.0.1).
  uint32_t getInterfaceAddress(const std::string& name, uint32_t* mask = nullptr) const;
  bool getBSDInterfaceNameForPortName(const std::string& name, char* outName, size_t maxLen) const;
  int multicastSocketForInterface(const char* portName, uint16_t port, uint32_t group, uint32_t* addressOut,
                                  bool receiveAll) const;
  int addMulticastAddresses(const std::vector<uint32_t>& groups, int socket) const;
  std::optional<std::string> subnetStringForPort(const NetworkPortRecord* record) const;
  static std::string subnetStringForIP(uint32_t address, uint32_t mask);

 private:
  void startChangeWatch();

  bool verbose_ = false;
  bool notifyPortChanges_ = false;
  bool conflict_ = false;
  bool suppressWarnings_ = false;
  int32_t portCount_ = 0;
  bool watchStarted_ = false;
  int32_t changeCount_ = 1;
  NetworkInterfaceList netInfo_;
};
