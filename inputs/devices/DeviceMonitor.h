#pragma once
// The device monitor: watches the device folder (inotify on /dev, or the
// folder the setting ZELO_DEV_ROOT names) and posts
// AppController::kDeviceConnectedNotification or
// kDeviceDisconnectedNotification (user info: the CaptureDeviceInfo) for
// every camera that comes or goes, and keeps track of where the audio
// devices and cameras are plugged in: a first inventory when monitoring
// starts, and a change check (queued by the application after each
// notification) that logs which devices were added, removed or moved to
// another port. After every save the camera list is published in the user
// defaults under "avkitHistoryLive".
//
// Threads: the watch runs on a thread of its own; every inventory, check and
// save runs on the serial queue "com.devicemonitor.queue", one at a time.
// startMonitoring and stopMonitoring wait for their job on that queue, so
// they must not be called from it. cacheLock guards deviceCache and
// lastKnownLocations; the check works on copies and takes the lock only for
// each update. stopMonitoring ends the checks only: the watch and the queue
// live until shutdown() (or destruction), for the next startMonitoring.
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/AppController.h"
#include "inputs/devices/DeviceInventory.h"

namespace zelo {

class SerialQueue;
class UserDefaults;

inline constexpr const char* kDeviceMonitorQueueName = "com.devicemonitor.queue";

class DeviceMonitor {
 public:
  // The cameras as the watch compares them, after each change of the folder.
  using Lister = std::function<std::vector<CaptureDeviceInfo>()>;

  // inventory: where devices are read (its roots' dev folder is the one
  // watched); defaults: where "avkitHistoryLive" is written (the standard
  // store when null); lister: the cameras (the inventory's by default).
  explicit DeviceMonitor(DeviceInventory inventory = DeviceInventory(), UserDefaults* defaults = nullptr,
                         Lister lister = {});
  ~DeviceMonitor();
  DeviceMonitor(const DeviceMonitor&) = delete;
  DeviceMonitor& operator=(const DeviceMonitor&) = delete;

  // The first inventory, then change checks; the watch starts with the
  // first call. Logs "Already monitoring..." when already monitoring.
  void startMonitoring();
  void stopMonitoring();
  // Ends the watch and the queue (the program's quit; also the destructor).
  void shutdown();

  void cacheDevices();
  void checkForChanges();
  void saveAVKitDeviceSources();
  void saveAVKitDeviceSourcesAsync();
  // Runs task on the monitor queue unless the monitor is stopping (then, or
  // by the time it runs); false when it was not queued.
  bool queueTask(std::function<void()> task);
  // Waits until every job queued so far has run (tests, quit).
  void drainQueue();

  static std::string stableIDForDevice(const DeviceInfo& device);
  static bool hasValidBusInfo(const DeviceInfo& device);
  const DeviceInfo* getPrimaryDeviceForName(const std::string& name, const std::vector<DeviceInfo>& audio,
                                            const std::vector<DeviceInfo>& video) const;
  void printAllDevices();

  // The cameras as the watch sees them now (any thread): the program's
  // list of capture devices, so that what start-up lists and what the
  // watch reports come from one device folder.
  std::vector<CaptureDeviceInfo> listCaptureDevices() const { return lister_(); }

  const DeviceInventory& inventory() const { return inventory_; }
  std::vector<DeviceInfo> getAudioDevices() const { return inventory_.getAudioDevices(); }
  std::vector<DeviceInfo> getVideoDevices() const { return inventory_.getVideoDevices(); }
  std::vector<DeviceInfo> getDisplayDevices() const { return inventory_.getDisplayDevices(); }

  std::map<std::string, DeviceInfo> deviceCache() const;
  std::map<std::string, std::string> lastKnownLocations() const;
  SerialQueue& monitorQueue() { return *queue_; }
  bool isMonitoring() const { return isMonitoring_.load(); }
  bool isStopping() const { return isStopping_.load(); }

 private:
  bool startWatch();
  void runWatch();
  void rescan();
  void checkForChangesUnguarded();

  DeviceInventory inventory_;
  UserDefaults* defaults_;
  Lister lister_;

  mutable std::recursive_mutex cacheLock_;
  std::map<std::string, DeviceInfo> deviceCache_;           // uniqueID -> device on a port
  std::map<std::string, std::string> lastKnownLocations_;  // stable ID -> busInfo
  std::unique_ptr<SerialQueue> queue_;
  std::atomic<bool> isMonitoring_{false};
  std::atomic<bool> isStopping_{false};

  // The watch.
  std::mutex watchMutex_;
  std::vector<CaptureDeviceInfo> known_;  // watch thread only
  std::atomic<bool> watchEnding_{false};
  int inotify_ = -1;
  int wake_[2] = {-1, -1};
  std::thread watchThread_;
};

}  // namespace zelo
