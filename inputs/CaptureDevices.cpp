#include "inputs/CaptureDevices.h"

#include <fcntl.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "core/LogPrintf.h"
#include "core/ThreadNames.h"
#include "platform/NotificationCenter.h"

namespace zelo {
namespace fs = std::filesystem;
namespace {

constexpr const char* kMonitorThreadName = "ZeloCaptureDeviceMonitor";
constexpr size_t kEventBufferBytes = 4096;

std::string FieldText(const __u8* field, size_t size) {
  const char* p = reinterpret_cast<const char*>(field);
  return std::string(p, strnlen(p, size));
}

bool SameDevice(const CaptureDeviceInfo& a, const CaptureDeviceInfo& b) {
  return a.uniqueId == b.uniqueId && a.name == b.name;
}

}  // namespace

CaptureDeviceInfo TestPatternDevice() {
  return {"Zelo Test Pattern", "zelo-test-pattern-0", "Zelo", true};
}

std::vector<CaptureDeviceInfo> ListCaptureDevices(const std::string& devRoot) {
  std::vector<std::string> nodes;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(devRoot, ec))
    if (e.path().filename().string().starts_with("video")) nodes.push_back(e.path().string());
  std::sort(nodes.begin(), nodes.end());
  std::vector<CaptureDeviceInfo> out;
  for (const std::string& node : nodes) {
    const int fd = open(node.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    v4l2_capability cap{};
    const bool ok = ioctl(fd, VIDIOC_QUERYCAP, &cap) == 0;
    close(fd);
    if (!ok) continue;
    const uint32_t caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
    if (!(caps & V4L2_CAP_VIDEO_CAPTURE)) continue;  // metadata and output nodes
    CaptureDeviceInfo d;
    d.name = FieldText(cap.card, sizeof cap.card);
    d.uniqueId = FieldText(cap.bus_info, sizeof cap.bus_info) + "#" + fs::path(node).filename().string();
    d.manufacturer = FieldText(cap.driver, sizeof cap.driver);
    d.hasVideo = true;
    out.push_back(std::move(d));
  }
  out.push_back(TestPatternDevice());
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
