#pragma once
// Video capture devices: the V4L2 nodes of the machine (name and bus info
// from VIDIOC_QUERYCAP) and the test-pattern stand-in device, and the device
// monitor that watches /dev and posts a notification for every device that
// comes or goes.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/AppController.h"
#include "platform/WorkQueue.h"

namespace zelo {

// The stand-in device that every machine has.
CaptureDeviceInfo TestPatternDevice();

// The video-capture nodes "video*" under devRoot, then the test-pattern
// device. Nodes that cannot be opened or queried are left out.
std::vector<CaptureDeviceInfo> ListCaptureDevices(const std::string& devRoot = "/dev");

// Watches devRoot with inotify; a node that appears or goes makes it list the
// devices again and post AppController::kDeviceConnectedNotification or
// kDeviceDisconnectedNotification (user info: the CaptureDeviceInfo) for each
// difference. Its serial queue runs the checks that follow such an event.
class CaptureDeviceMonitor {
 public:
  using Lister = std::function<std::vector<CaptureDeviceInfo>()>;

  explicit CaptureDeviceMonitor(std::string devRoot = "/dev", Lister lister = {});
  ~CaptureDeviceMonitor();
  CaptureDeviceMonitor(const CaptureDeviceMonitor&) = delete;
  CaptureDeviceMonitor& operator=(const CaptureDeviceMonitor&) = delete;

  // False (logged) when the folder cannot be watched.
  bool startMonitoring();
  void stop();
  bool isStopping() const { return stopping_.load(); }
  // Runs task on the monitor's queue unless the monitor is stopping by then.
  bool queueTask(std::function<void()> task);

 private:
  void run();
  void rescan();

  const std::string devRoot_;
  Lister lister_;
  std::vector<CaptureDeviceInfo> known_;
  std::atomic<bool> stopping_{false};
  int inotify_ = -1;
  int wake_[2] = {-1, -1};
  std::thread thread_;
  std::unique_ptr<SerialQueue> queue_;
};

}  // namespace zelo
