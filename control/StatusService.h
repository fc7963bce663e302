#pragma once
// The status service: how this program knows the other servers of its kind
// and its own server as the network sees it. It listens for the servers'
// CITP location messages, keeps one server object per name, polls each
// running server somebody is interested in for its general status and its
// preferences, reads the replies (StatusReader.h) and the daemons' file-
// transfer status, notices when a server falls silent, and sends
// preference reads and writes, remote commands and daemon commands.
//
// The process's service is made on first use of instance(), which starts
// its two receive threads ("ZvO_Control_Status citpThread", "...
// networkThread") and its 0.5 s main-loop timer. Everything but the
// receiving runs on the main thread: each accepted datagram is handed to
// the main thread, and its thread waits for it (at most 2 s; a datagram the
// main thread did not take by then is dropped).
//
// Traffic comes from anyone: the receive filter needs 10 bytes for
// "ZvOStat", 24 for "CITP", 36 for "MFTP"; location messages are read only
// inside the received length; "MFTT" fields need 63 bytes. The server list
// holds at most Options::maxServers: when it is full, a new name takes the
// place of a server that has lost contact and that no client marked active
// (the longest lost first); with none such, the location message is dropped
// and counted ("### location message of a new server ... dropped", at most a
// line a second). So a flood of forged names costs a bounded list, a
// constant per datagram and no thread of its own (product-name reads are
// queued, ZeloObject.h).
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "app/MainLoopTimer.h"
#include "control/DropCounter.h"
#include "control/MultiPartMessages.h"
#include "control/StatusReader.h"
#include "control/ZeloObject.h"
#include "core/Value.h"
#include "platform/NotificationCenter.h"

class ZeloNetworkInterface;

namespace zelo {

inline constexpr const char* kZeloStatusChangeNotification = "ZeloStatusChangeNotification";
inline constexpr const char* kZeloRemoteNotification = "ZeloRemoteNotification";
inline constexpr const char* kZeloDaemonProcessName = "ZeloDaemon";

// Change bits of the service.
enum StatusServiceChange : uint32_t {
  kServiceAddresses = 0x01,
  kServiceRunningState = 0x02,
  kServiceImages = 0x04,
  kServicePrefs = 0x08,
  kServiceServers = 0x10,
  kServiceInterfaces = 0x40,
  kServiceContent = 0x80,
};

// One received datagram as the receive threads pass it on.
inline constexpr size_t kReceiveRecordDatagramBytes = 65792;
inline constexpr size_t kInterfaceNameBytes = 32;
struct ReceivedDatagram {
  uint32_t length = 0;
  uint32_t senderAddress = 0;  // host order
  uint16_t senderPort = 0;
  char interfaceName[kInterfaceNameBytes] = {};  // "" when the system did not say
  std::vector<uint8_t> datagram;
};

// The receive path: one datagram with the name of the interface it came in
// on (IP_PKTINFO); the length or a negative error.
long ReceiveWithInterface(int socket, uint8_t* buffer, size_t size, uint32_t* senderAddress, uint16_t* senderPort,
                          char* interfaceName, size_t nameSize);
// Whether a datagram is one the service reads.
bool FilterStatusDatagram(const uint8_t* datagram, size_t length);

// A socket, never descriptor 0 (someone closed it: logged and skipped).
int SafeSocket(int family, int type, int protocol);
void SafeCloseSocket(int fd);

// Without "ZeloOstrel on " and then "Zelo on " in front.
std::string StripServerNamePrefix(const std::string& name);
// The stripped name, with " (address)" when wanted and known.
std::string ServerDisplayName(const ZeloObject& server, bool withAddress);

class ZvO_Control_Status : public StatusReaderHost, public ServerMessenger {
 public:
  struct Options {
    ZeloNetworkInterface* networkInterface = nullptr;  // the process's manager by default
    bool startTimer = true;
    bool startThreads = true;
    std::string daemonProcessName = kZeloDaemonProcessName;
    // The most servers the list holds (a real network has a few dozen).
    size_t maxServers = 256;
  };

  // The process's service, made (once) on first use.
  static ZvO_Control_Status& instance();
  static ZvO_Control_Status& defaultObject() { return instance(); }
  // The process's service when it was made, else none.
  static ZvO_Control_Status* existing();

  // A service of its own (tests); the process's is instance().
  explicit ZvO_Control_Status(Options options);
  ~ZvO_Control_Status() override;
  ZvO_Control_Status(const ZvO_Control_Status&) = delete;
  ZvO_Control_Status& operator=(const ZvO_Control_Status&) = delete;

  // Texts joined and split at vertical tabs.
  static std::string combinedStrings(const std::vector<std::string>& texts);
  static std::vector<std::string> separatedStrings(const std::string& text);
  static bool setPrefValue(const std::string& value, const std::string& key, Value& entry) {
    return SetPrefValueForKeyInItem(value, key, entry);
  }
  // A ready-made message to the server's status port through the process's
  // service; -1 when it does not exist.
  static int sendMsgToZelo(const uint8_t* bytes, size_t length, ZeloObject& server);

  // ---- State ----
  const std::map<std::string, std::shared_ptr<ZeloObject>>& zeloes() const { return zeloes_; }
  const std::vector<std::string>& current() const { return current_; }
  uint32_t changes() const { return changes_; }
  void clearChanges(uint32_t bits) { changes_ &= ~bits; }
  ZeloNetworkInterface& networkInterface() { return *net_; }
  bool daemonRunning() const { return daemonRunning_; }
  double plocTimeout() const { return plocTimeout_; }
  void setPlocTimeout(double seconds) { plocTimeout_ = seconds; }
  bool plocReport() const { return plocReport_; }
  void setPlocReport(bool on) { plocReport_ = on; }
  std::shared_ptr<ZvMsgNotificationDataCollector> collector() const;
  void setCollectorMgr(std::shared_ptr<ZvMsgNotificationDataCollector> collector);
  std::vector<std::string> visibleManagers() const { return {}; }
  std::string managerIdentity() const { return {}; }
  static void setVerboseMode(bool on);
  const std::string& localZelo() const { return localZelo_; }
  uint32_t loopcount() const { return loopcount_; }
  bool socketsValid() const { return sktValid_.load(); }
  int udpSocket() const { return udpSocket_.load(); }
  int citpSocket() const { return citpSocket_.load(); }
  // Datagrams the receive threads handed over (tests wait for them).
  uint64_t handedOver() const { return handedOver_.load(); }

  // ---- Servers ----
  std::shared_ptr<ZeloObject> zeloObjectForName(const std::string& name) const;
  std::shared_ptr<ZeloObject> zeloObjectForAddress(uint32_t address) const;
  std::shared_ptr<ZeloObject> zeloObjectForAddress(uint32_t address, bool local) override;
  std::shared_ptr<ZeloObject> addZeloForName(const std::string& name);
  // Makes a server object made elsewhere known under its name (nothing when
  // the name is taken), so that its replies are read as its own.
  void addZelo(std::shared_ptr<ZeloObject> server);

  // ---- The tick ----
  void startupTimerIfNeeded();
  void stopTimerAndCloseSockets();
  void closeSockets();
  void timerProc();
  uint32_t runStatus();
  bool checkForDaemon();
  void scanForInterfaces();
  void refreshAllZeloStatus();
  void updateAddresses();
  void zeloChangedAddress(const std::string& name, uint32_t address);

  // ---- Messages ----
  // On the main thread: a datagram the filter passed.
  void incomingMessage(const ReceivedDatagram& record);
  void handleMessage(const uint8_t* message, bool local, uint32_t clientAddress, uint32_t realAddress,
                     const std::string& interfaceName, size_t length);
  int processStatusMessage(const uint8_t*, uint32_t) { return 0; }

  // ---- Preferences and commands ----
  void getPrefValue(const std::string& name, ZeloObject& server) override;
  int sendMsg(const uint8_t* bytes, size_t length, ZeloObject& server) override;
  void setPref(const std::string& name, const std::string& value, ZeloObject& server, uint16_t flags = 0);
  void requestLayerDetail(int layer, ZeloObject& server);
  void sendZeloRemoteCommand(uint32_t command, const std::string& server);
  void sendZeloRemoteCommand(uint32_t command, const std::string& server, const uint8_t* data, size_t length);
  void forceSendZeloRemoteCommand(uint32_t command, uint32_t address);
  void sendZeloDaemonCommand(uint32_t command, const std::string& server);
  // A text goes with its NUL, data as its bytes, anything else with no data.
  void sendZeloDaemonCommand(uint32_t command, const Value& data, const std::string& server);
  void setupRemoteNotificationHandler();
  // The handler: userInfo "type" 1 reads "prefName" of "fixtureName", 2
  // writes "prefValue" to it.
  void ZeloRemoteNotification(const Value& userInfo);

  // ---- StatusReaderHost ----
  void setChanges(uint32_t bits) override { changes_ |= bits; }
  ZvMsgNotificationDataCollector& collectorMgr() override;
  bool verbose() const override;

 private:
  struct Receiver {
    std::thread thread;
    std::mutex useLock;  // held while the thread uses its socket
    const char* name = "";
  };

  void openSockets();
  void receiveLoop(Receiver& receiver, std::atomic<int>& socket);
  void handOver(const ReceivedDatagram& record);
  void handleLocation(const uint8_t* m, size_t length, uint32_t clientAddress, uint32_t realAddress,
                      const std::string& interfaceName);
  void sendTo(const StatusBytes& message, uint32_t address, uint16_t port);
  // The address index follows a server's address (0: none); addresses_ is
  // kept from it, the last name of an address in name order winning.
  void reindexAddress(const std::string& name, uint32_t from, uint32_t to);
  void refreshAddressKey(uint32_t address);
  void noteCurrent(const std::string& name);
  void noteLost(const std::string& name);
  // Removes the longest-lost server no client is interested in; false when
  // there is none.
  bool makeRoomForNewServer();

  Options options_;
  ZeloNetworkInterface* net_;
  std::atomic<int> citpSocket_{-1};
  std::atomic<int> udpSocket_{-1};
  std::atomic<bool> sktValid_{false};
  std::map<std::string, std::shared_ptr<ZeloObject>> zeloes_;
  std::map<std::string, std::shared_ptr<ZeloObject>> addresses_;
  std::string localZelo_;
  std::vector<std::string> current_;
  std::unordered_set<std::string> currentNames_;
  std::map<uint32_t, std::set<std::string>> namesByAddress_;
  std::map<uint64_t, std::string> lostInOrder_;  // servers out of current, by when they were lost
  std::unordered_map<std::string, uint64_t> lostSequence_;
  uint64_t nextLost_ = 0;
  DropCounter droppedLocations_;
  uint64_t loggedDrops_ = 0;
  MainLoopTimerId updateTimer_ = 0;
  bool timerStarted_ = false;
  double plocTimeout_ = 5.0;
  bool plocReport_ = false;
  uint32_t loopcount_ = 0;
  uint32_t changes_ = 0;
  int32_t daemonPid_ = 0;
  bool daemonRunning_ = false;
  mutable std::mutex collectorLock_;
  std::shared_ptr<ZvMsgNotificationDataCollector> collectorMgr_;
  double previousRun_ = 0;
  double holdOff_ = 0;

  Receiver citpReceiver_, networkReceiver_;
  std::atomic<bool> stop_{false};
  std::mutex idleLock_;
  std::condition_variable idle_;
  std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
  std::atomic<uint64_t> handedOver_{0};
  ScopedObserver remoteObserver_;
};

}  // namespace zelo
