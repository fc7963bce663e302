#include "inputs/CaptureDevices.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "core/LogPrintf.h"
#include "core/ThreadNames.h"
#include "platform/NotificationCenter.h"
#include "platform/VideoCapture.h"

namespace zelo {
namespace fs = std::filesystem;
namespace {

constexpr const char* kMonitorThreadName = "ZeloCaptureDeviceMonitor";
constexpr size_t kEventBufferBytes = 4096;

bool SameDevice(const CaptureDeviceInfo& a, const CaptureDeviceInfo& b) {
  return a.uniqueId == b.uniqueId && a.name == b.name;
}

CaptureDeviceInfo InfoOf(const CaptureDevice& d) {
  return {d.localizedName(), d.uniqueID(), d.manufacturer(), true, d.busInfo()};
}

}  // namespace

CaptureDeviceInfo TestPatternDevice() {
  const TestPatternSettings defaults;
  if (CaptureDevicePtr d = CaptureDeviceWithUniqueID(defaults.uniqueID, "/nonexistent")) return InfoOf(*d);
  return {defaults.name, defaults.uniqueID, "Zelo", true, defaults.busInfo};
}

std::vector<CaptureDeviceInfo> ListCaptureDevices(const std::string& devRoot) {
  std::vector<CaptureDeviceInfo> out;
  for (const CaptureDevicePtr& d : CaptureDevices(devRoot)) out.push_back(InfoOf(*d));
  return out;
}

CaptureDeviceMonitor::CaptureDeviceMonitor(std::string devRoot, Lister lister)
    : devRoot_(std::move(devRoot)), lister_(std::move(lister)) {
  if (!lister_) lister_ = [root = devRoot_] { return ListCaptureDevices(root); };
}

CaptureDeviceMonitor::~CaptureDeviceMonitor() {
  stop();
}

bool CaptureDeviceMonitor::startMonitoring() {
  if (thread_.joinable()) return true;
  inotify_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (inotify_ < 0 || inotify_add_watch(inotify_, devRoot_.c_str(), IN_CREATE | IN_DELETE | IN_ATTRIB) < 0 ||
      pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
    LogPrintf("### capture devices: cannot watch %s (%s)\n", devRoot_.c_str(), std::strerror(errno));
    if (inotify_ >= 0) close(inotify_);
    inotify_ = -1;
    return false;
  }
  known_ = lister_();
  queue_ = std::make_unique<SerialQueue>("ZeloCaptureDeviceChecks");
  thread_ = std::thread([this] { run(); });
  return true;
}

void CaptureDeviceMonitor::stop() {
  stopping_.store(true);
  if (thread_.joinable()) {
    const char b = 0;
    ssize_t ignored = write(wake_[1], &b, 1);
    (void)ignored;
    thread_.join();
  }
  if (queue_) queue_->shutdown();
  for (int* fd : {&inotify_, &wake_[0], &wake_[1]})
    if (*fd >= 0) {
      close(*fd);
      *fd = -1;
    }
}

bool CaptureDeviceMonitor::queueTask(std::function<void()> task) {
  if (stopping_.load() || !queue_) return false;
  queue_->async([this, task = std::move(task)] {
    if (!stopping_.load()) task();
  });
  return true;
}

void CaptureDeviceMonitor::run() {
  SetCurrentThreadName(kMonitorThreadName);
  alignas(inotify_event) char buffer[kEventBufferBytes];
  while (!stopping_.load()) {
    pollfd fds[2] = {{inotify_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (stopping_.load() || (fds[1].revents & POLLIN)) return;
    bool videoNode = false;
    for (;;) {
      const ssize_t n = read(inotify_, buffer, sizeof buffer);
      if (n <= 0) break;
      for (ssize_t at = 0; at < n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
        if (e->len > 0 && std::strncmp(e->name, "video", 5) == 0) videoNode = true;
        at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      }
    }
    if (videoNode) rescan();
  }
}

void CaptureDeviceMonitor::rescan() {
  const std::vector<CaptureDeviceInfo> now = lister_();
  NotificationCenter& center = NotificationCenter::defaultCenter();
  for (const CaptureDeviceInfo& d : known_)
    if (std::none_of(now.begin(), now.end(), [&](const CaptureDeviceInfo& o) { return SameDevice(d, o); }))
      center.post(AppController::kDeviceDisconnectedNotification, nullptr, d);
  for (const CaptureDeviceInfo& d : now)
    if (std::none_of(known_.begin(), known_.end(),
                     [&](const CaptureDeviceInfo& o) { return SameDevice(d, o); }))
      center.post(AppController::kDeviceConnectedNotification, nullptr, d);
  known_ = now;
}

}  // namespace zelo
