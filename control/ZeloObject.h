#pragma once
// One server of our kind as this program sees it over the network: its
// addresses and ports, its running state, the general status it last
// reported, its layers, output masters and mixes, its preferences kept up
// to date by polling, the pictures it sends back, its content database, and
// change counters that user-interface clients compare with their own copies
// (ChangeIncrementsDict) to know what to redraw.
//
// The status service (StatusService.h) makes one per server name and keeps
// it for the process. Everything runs on the main thread, except the
// content transfers and the product-name read, which run on threads of
// their own, touch only the fields under the object's lock and hand their
// results back to the main thread.
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/PlayerLayerStatus.h"
#include "app/StatusRecords.h"
#include "control/StatusMessages.h"
#include "control/ZeloImage.h"
#include "core/Value.h"

namespace zelo {

class ZeloObject;

// Change flags of addChanges: one counter each.
enum ServerChangeFlag : uint32_t {
  kChangeAddress = 0x01,
  kChangeState = 0x02,
  kChangeImage = 0x04,
  kChangePrefsDict = 0x08,
  kChangeServer = 0x10,
  kChangeGeneralStatusMajor = 0x20,
  kChangeNetwork = 0x40,
  kChangeName = 0x80,
};
// Changes that want a fresh general status.
inline constexpr uint32_t kChangesWaitingForStatus = 0xD3;
void AddServerChanges(ServerChanges& changes, uint32_t flags);

inline constexpr int kServerLayerImages = 32;
inline constexpr int kServerMasterImages = 2;
inline constexpr int kServerLayerStats = 32;
inline constexpr int kServerDetailLayers = 3;
inline constexpr int kServerStatusCounters = kStatusCounterCount;
inline constexpr size_t kProductNameBytes = 64;

inline constexpr const char* kZeloPrefIncrNotification = "kZeloPref_IncrNotification";
inline constexpr const char* kZeloThumbnailDataNotification = "ZeloThumbnailDataNotification";
inline constexpr const char* kZeloDatabaseEntryNotification = "ZeloDatabaseEntryNotification";
inline constexpr const char* kZeloDatabaseFolderEntryNotification = "ZeloDatabaseFolderEntryNotification";
inline constexpr const char* kZeloSyncCleanUpNotification = "ZeloSyncCleanUpNotification";

// A mix of the mixes model, as the server object hands it on.
struct RemoteMix {
  int32_t mixIndex = 0;
  std::string name;
};

// What the server model needs of the layers above, registered by the
// program at start-up: the application-wide mixes model and the alert.
struct ServerModelHooks {
  // Gives the model a server's "mixes"; whether the model changed.
  std::function<bool(const Value& mixes)> applyRemoteMixes;
  // The model's mixes, sorted.
  std::function<std::vector<RemoteMix>()> sortedMixRectangles;
  // An informational alert with one button.
  std::function<void(const std::string& message, const std::string& informative, const std::string& button)>
      informationalAlert;
};
void SetServerModelHooks(ServerModelHooks hooks);

// What a server object sends through: the status service, once it exists.
class ServerMessenger {
 public:
  virtual ~ServerMessenger() = default;
  // The get-preference message (opcode 18) to the server.
  virtual void getPrefValue(const std::string& name, ZeloObject& server) = 0;
  // A ready-made status message to the server's status port; what the send
  // returned.
  virtual int sendMsg(const uint8_t* bytes, size_t length, ZeloObject& server) = 0;
};
void SetServerMessenger(ServerMessenger* messenger);
ServerMessenger* CurrentServerMessenger();

// Something a client hangs on a server (a patch destination), found by tag.
class ZeloDestination {
 public:
  virtual ~ZeloDestination() = default;
  virtual int tag() const = 0;
};

// One polled preference.
struct PollEntry {
  double prefWanted = 0;   // the date a client last asked
  double lastPollDate = 0;  // the date of the last request sent
  int pollType = 0;        // 0 ordinary, 2 kept and watched ("mixes")
};
inline constexpr int kPollOrdinary = 0;
inline constexpr int kPollWatched = 2;

class ZeloObject : public std::enable_shared_from_this<ZeloObject> {
 public:
  ZeloObject();
  explicit ZeloObject(const std::string& name);
  ~ZeloObject();
  ZeloObject(const ZeloObject&) = delete;
  ZeloObject& operator=(const ZeloObject&) = delete;

  // ---- Identity and addresses ----
  std::string name() const;
  void setName(const std::string& name);
  std::string description() const;
  // "a.b.c.d", "" for address 0.
  std::string addressString() const;
  uint32_t address() const { return address_; }
  uint32_t realEthernetAddress() const { return realEthernetAddress_; }
  void setAddress(uint32_t address, uint32_t realEthernetAddress);
  // The duplicate-name warning after eleven quick address changes.
  std::optional<std::string> addressChangeWarning();
  uint16_t tcpPort() const { return tcpPort_; }
  void setTcpPort(uint16_t port) { tcpPort_ = port; }
  uint16_t mftpTcpPort() const { return mftpTcpPort_; }
  void setMftpTcpPort(uint16_t port) { mftpTcpPort_ = port; }
  bool isRunning() const { return isRunning_; }
  void setIsRunning(bool running) { isRunning_ = running; }
  bool active() const { return active_; }
  void setActive(bool active) { active_ = active; }
  bool isReachable() const { return isReachable_; }
  void setIsReachable(bool reachable) { isReachable_ = reachable; }
  bool isLocalIP() const { return isLocalIP_; }
  void setIsLocalIP(bool local) { isLocalIP_ = local; }
  bool isInWindow() const { return isInWindow_; }
  double lastPLoc() const { return lastPLoc_; }
  void setLastPLoc(double date) { lastPLoc_ = date; }
  bool lastPLocValid() const { return lastPLocValid_; }
  void setLastPLocValid(bool valid) { lastPLocValid_ = valid; }

  // ---- Interfaces ----
  const std::optional<std::string>& ethIfName() const { return ethIfName_; }
  void setEthIfName(const std::optional<std::string>& name);
  // Records the interface a location message came in on (nothing: forget
  // them all); 0x41 when the set of interfaces changed, else 0.
  uint32_t updateEthIfNames(const std::optional<std::string>& name);
  double multipleInterfaces() const { return multipleInterfaces_; }
  uint32_t otherSideSubnetMask() const { return otherSideSubnetMask_; }
  void setOtherSideSubnetMask(uint32_t mask);
  // 16 when the state changed, else 0.
  uint32_t updateQuarantineState(uint8_t state);

  // ---- Changes ----
  void addChanges(uint32_t flags);
  ServerChanges changes() const { return changes_; }

  // ---- General status ----
  void setGeneralStatus(const ServerStatusRecord& record);
  // YES once when a status was waited for.
  bool setGeneralStatusArrived(double date);
  // The date the status last arrived (0: none); asking marks the server
  // active.
  double generalStatusArrived();
  void setLayerDetailStatus(const LayerDetail& detail, int layer);
  // 0, or -1 with the record zeroed (no such layer, no status yet).
  int layerProgressInfo(LayerProgressInfo* out, int layer);
  const ServerStatusRecord& getGeneralStatusPtr() const { return generalStatus_; }
  const LayerMediaStatus& layerStats(int i) const { return layerStats_[i]; }
  const LayerDetail& layerDetail(int i) const { return layerDetail_[i]; }
  int generalStatusProfile() const { return generalStatus_.profile; }
  int layerCount() const { return generalStatus_.layercount; }

  // ---- Derived values ----
  bool isVersionAtLeast(int major, int minor) const;
  void getVersion(int* major, int* minor) const;
  std::optional<std::string> userDefinedName() const;
  std::string zeloVariant() const;
  int DMX_MasterCount() const;
  bool isBackup() const;
  uint32_t rxTimeCode() const;
  uint32_t dmxSourceIP() const;
  Size2D sizeOfScreen() const;
  int dimmerLevelForOutput(bool second) const;
  int groupNumberForScreen(int screen) const;
  int numberOfIOModules() const;
  std::string profileName() const;
  // 1 layer count, 2 profile, 3 universe; nothing otherwise or before a status.
  std::optional<double> valueFor(int kind) const;
  // 1 level (0-1), 2 media folder, 3 media file, 4 position, 5 length,
  // 6 in point, 7 out point (seconds).
  std::optional<double> valueFor(int kind, int layer) const;
  uint64_t pref_IncrForType(int type) const;
  std::string productName() const;
  void setProductName(const std::string& name);

  // ---- Preferences ----
  const Value& prefsDict() const { return prefsDict_; }
  Value& mutablePrefsDict() { return prefsDict_; }
  void setPrefsDict(Value dictionary);
  uint32_t prefUpdates() const { return prefUpdates_; }
  bool needsPrefUpdate() const { return needsPrefUpdate_; }
  void setNeedsPrefUpdate(bool needed) { needsPrefUpdate_ = needed; }
  const std::map<std::string, PollEntry>& polledPrefs() const { return polledPrefs_; }
  // The preference's entry when its value is current, else nothing with the
  // reason in error; asks the server when a request is due.
  const Value* addPolledPref(const std::string& name, std::string* error, int type);
  // Once per status tick; holdOff 0 is none.
  void updatePolledPrefsWithGracePeriod(double holdOff);
  void anticipatePrefUpdates();
  double anticipatingPrefUpdates() const { return anticipatingPrefUpdates_; }
  StatusRequest request() const { return {kRequestGeneral, 0, 0}; }

  // ---- Mixes ----
  std::optional<std::vector<RemoteMix>> sortedMixes();
  std::optional<std::vector<RemoteMix>> cachedSortedMixes();
  // Calls add (title, tag) for every mix above 0; whether sortedMixes has any.
  bool populateMixesForMenu(const std::function<void(const std::string& title, int tag)>& add);
  std::optional<std::string> mixName(int mix);
  std::optional<std::string> cachedMixName(int mix);
  void rereadMixesIfWanted();
  uint32_t cachedSortedMixesIncrement() const { return cachedSortedMixesIncrement_; }

  // ---- Images ----
  std::shared_ptr<ZeloImage> layerImageAtIndex(int i);
  std::shared_ptr<ZeloImage> DMX_MasterImageAtIndex(int i);
  std::shared_ptr<ZeloImage> mixImageAtIndex(int i);
  std::shared_ptr<ZeloImage> imageWithRequest(const StatusRequest& request);
  std::shared_ptr<ZeloImage> imageWithRequest2(const StatusRequest& request);
  std::shared_ptr<ZeloImage> freshImageWithRequest(const StatusRequest& request);
  void imageRequest_V4(StatusRequest* request, int layer, int output, int mix, int universe) const;
  uint32_t mixImagesMax() const { return mixImagesMax_; }

  // ---- Destinations ----
  const std::vector<std::shared_ptr<ZeloDestination>>& destinations();
  std::shared_ptr<ZeloDestination> destinationWithTag(int tag) const;
  void addDestination(const std::shared_ptr<ZeloDestination>& destination);
  void removeDestination(const std::shared_ptr<ZeloDestination>& destination);
  void removeAllDestinations();

  // ---- Content and product name ----
  // "MFTT" fields; the service sets its bit 0x80 when this returns true (a
  // new collection).
  bool readFileTransferStatus(const uint8_t* message, size_t length);
  uint32_t daemonVersion() const { return daemonVersion_; }
  uint32_t zeloVersion() const { return zeloVersion_; }
  uint16_t progressSecs() const { return progressSecs_; }
  uint16_t progressMax() const { return progressMax_; }
  void setProgress(uint16_t secs, uint16_t max) {
    progressSecs_ = secs;
    progressMax_ = max;
  }
  int32_t collectionID() const { return collectionID_; }
  void updateContentDatabase();
  void fetchThumbnailData(const std::array<uint8_t, 8>& identifier);
  void fetchThumbnailData(int kind, int folder, int file);
  void fetchDatabaseEntry(const std::array<uint8_t, 8>& identifier);
  void fetchDatabaseFolderEntry(const std::array<uint8_t, 8>& identifier);
  void cleanUpAfterSync();
  // The transfer itself ({"opcode": "0" ... "4", "file": 8-byte data}); on
  // the calling thread (the fetches start it on threads of their own).
  void updateWithTCP(const Value& request);
  bool needsContentUpdate() const;
  bool contentDatabaseValid() const;
  Value contentDatabase() const;
  void setContentDatabase(Value database);
  std::string contentTimeStamp() const;
  void setContentTimeStamp(const std::string& stamp);
  bool isUpdating() const { return isUpdating_.load(); }
  std::string fullPathToFile(const std::string& path) const;
  static std::string fullPathToFile(const std::string& path, const Value& database);
  // After every location message: the product-name read when wanted, queued
  // for the readers; with no room in their queue, needsProductUpdate stays
  // set for the next location message.
  void doProductUpdate();
  void productUpdateTCP();
  bool needsProductUpdate() const { return needsProductUpdate_; }
  void setNeedsProductUpdate(bool needed) { needsProductUpdate_ = needed; }
  // Posts the dictionary's "notificationName" with this object and the
  // dictionary (main thread).
  void postNotification(const Value& dictionary);
  // How many transfers and reads of this object still run (tests wait).
  int transfersRunning() const { return transfers_.load(); }

  // The content-editor message of opcode 22 (24 with set).
  void sendContentEditorMessage(const std::string& text, bool set);

  // ---- Class-wide ----
  // Whether a notification's object is a server object alive now (any
  // thread).
  static bool isServerObject(const void* object);
  static void setLiveImageFeedbackEnabled(bool on);
  static bool isLiveImageFeedbackEnabled();
  static void setFeedbackSpeedup(bool on);
  static bool isFeedbackSpeedup();
  static int numberOfOutputsForProfile_V3(int profile) { return (void)profile, 1; }
  static constexpr int kMaxProfileType = 24;
  // The compatibility class of a profile type; 0 for none (and above 24).
  static int profileCompatibility(int profile);
  // The shared class of two types, else 0.
  static int profileIsCompatible(int profile1, int profile2);
  static int profileLayerLimitHelmic(int profile, const std::string& variant);
  static int profileOutputLimitHelmic(int profile);
  // The variant name development builds announce.
  static constexpr const char* kDevelopmentVariant = "Zelo Developer";
  // Tests: the feedback alert shows again.
  static void resetFeedbackAlertForTesting();

 private:
  // False when nothing was started.
  bool startTransfer(Value request);
  // False when the thread could not start (logged, the job dropped).
  bool runDetached(std::function<void()> job);

  mutable std::mutex lock_;  // name, product name, content database and time stamp
  ServerChanges changes_;
  uint32_t address_ = 0;
  uint32_t realEthernetAddress_ = 0;
  uint16_t tcpPort_ = 0;
  uint16_t mftpTcpPort_ = 0;
  bool isRunning_ = false;
  bool active_ = false;
  bool isReachable_ = false;
  std::optional<std::string> ethIfName_;
  std::map<std::string, double> ethIfNames_;
  double multipleInterfaces_ = 0;
  std::string name_;
  bool isInWindow_ = false;
  std::shared_ptr<ZeloImage> layerImages_[kServerLayerImages];
  std::shared_ptr<ZeloImage> masterImages_[kServerMasterImages];
  double mixImagesWanted_ = 0;
  std::vector<std::shared_ptr<ZeloImage>> mixImages_;
  uint32_t mixImagesMax_ = 0;
  uint32_t mixImagesMaxPrevious_ = 0;
  ServerStatusRecord generalStatus_{};
  LayerMediaStatus layerStats_[kServerLayerStats]{};
  double generalStatusArrived_ = 0;
  uint8_t prefIncr_[kServerStatusCounters] = {};
  uint64_t statusIncrement_[kServerStatusCounters] = {};
  LayerDetail layerDetail_[kServerLayerStats]{};
  double lastPLoc_ = 0;
  bool lastPLocValid_ = false;
  Value prefsDict_;
  uint32_t prefUpdates_ = 0;
  std::map<std::string, PollEntry> polledPrefs_;
  std::vector<std::shared_ptr<ZeloDestination>> destinations_;
  char userDefinedName_[sizeof(ServerStatusRecord::alias)] = {};
  char productName_[kProductNameBytes] = {};
  bool needsPrefUpdate_ = false;
  bool needsProductUpdate_ = false;
  std::atomic<bool> isUpdating_{false};
  int32_t collectionID_ = -1;
  std::string contentTimeStamp_;
  uint16_t progressSecs_ = 0, progressMax_ = 0;
  uint32_t otherSideSubnetMask_ = 0;
  uint32_t zeloVersion_ = 0, daemonVersion_ = 0;
  Value contentDatabase_;
  bool isLocalIP_ = false;
  uint8_t quarantineState_ = 0;
  double anticipatingPrefUpdates_ = 0;
  std::optional<std::vector<RemoteMix>> cachedSortedMixes_;
  bool cachedSortedMixesNeedsUpdate_ = false;
  uint32_t cachedSortedMixesIncrement_ = 0;
  uint32_t addressChangeCount_ = 0;
  double addressChangeTime_ = 0;
  uint32_t oldAddr_ = 0;
  std::atomic<int> transfers_{0};
};

}  // namespace zelo
