/*
 * Tells the program when cameras come and go, and logs which port each device sits on. One path is
 * a thread that sleeps on inotify for the device folder, lists the cameras again after a change to
 * a video node and posts the differences as notifications. The other compares a fresh inventory
 * with a cache keyed by unique ID and logs what was removed, added or moved. The cache and the
 * remembered locations share one lock, while a stop flag turns queued work away. Starting fills
 * the cache before the watch begins; stopping empties it but leaves the watch thread running until
 * shutdown.
 */
#include "inputs/devices/DeviceMonitor.h"

#include <cxxabi.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <typeinfo>

#include "core/LogPrintf.h"
#include "core/SystemLog.h"
#include "core/ThreadNames.h"
#include "core/UserDefaults.h"
#include "platform/NotificationCenter.h"
#include "platform/WorkQueue.h"

namespace zelo {
namespace {

constexpr const char* kWatchThreadName = "ZeloCaptureDeviceMonitor";
constexpr const char* kCaptureCardPrefix = "Blackmagic ";
// The largest inotify event is a 16-byte header plus a 255-byte name and its NUL, 272 bytes, so a
// read has room for at least one. A buffer too small for the next event would make read fail.
constexpr size_t kEventBufferBytes = 4096;

// Both fields must match, so a device that keeps its ID but changes its name counts as one device
// gone and another arrived.
bool SameDevice(const CaptureDeviceInfo& a, const CaptureDeviceInfo& b) {
  return a.uniqueId == b.uniqueId && a.name == b.name;
}

// Gate for the cache and the change check: the ID becomes the map key, and the bus text must name
// a port. "USB Bus 1 Port 2" passes, "USB Bus 1" does not.
bool OnAPort(const DeviceInfo& d) {
  return !d.uniqueID.empty() && d.busInfo.find("Port") != std::string::npos;
}

std::string ExceptionName(const std::exception& e) {
  int status = 0;
  // The demangler returns a malloc'd buffer, hence the free below; on failure it returns null,
  // which free accepts, and the mangled name is used.
  char* name = abi::__cxa_demangle(typeid(e).name(), nullptr, nullptr, &status);
  std::string out = status == 0 && name ? name : typeid(e).name();
  std::free(name);
  return out;
}

// The format must hold exactly one %s, as the value is its sole argument.
void LogOptional(const char* format, const std::string& value) {
  if (!value.empty()) LogPrintf(format, value.c_str());
}

}  // namespace

DeviceMonitor::DeviceMonitor(DeviceInventory inventory, UserDefaults* defaults, Lister lister)
    : inventory_(std::move(inventory)),
      defaults_(defaults),
      lister_(std::move(lister)),
      queue_(std::make_unique<SerialQueue>(kDeviceMonitorQueueName)) {
  // The default lister captures this and reads inventory_ at each call, so it is tied to this
  // object's address.
  if (!lister_)
    lister_ = [this] {
      std::vector<CaptureDeviceInfo> out;
      for (const CameraEntry& c : inventory_.cameraEntries())
        out.push_back({c.name, c.uniqueID, c.manufacturer, true, c.busInfo});
      return out;
    };
}

DeviceMonitor::~DeviceMonitor() {
  stopMonitoring();
  shutdown();
}

// ---- Start and stop ----

void DeviceMonitor::startMonitoring() {
  if (isMonitoring_.load()) {
    LogPrintf("Already monitoring...\n");
    return;
  }
  // Cleared first because queueTask refuses work while the flag is set. The sync then makes sure
  // the first cache is complete before the watch starts or a caller goes on.
  isStopping_.store(false);
  queue_->sync([this] { cacheDevices(); });
  isMonitoring_.store(true);
  startWatch();
}

void DeviceMonitor::stopMonitoring() {
  if (!isMonitoring_.load()) return;
  // Set before the sync so that tasks still waiting in the queue skip their work; one already
  // running finishes first, then the cache is cleared. The flag stays set until the next start.
  isStopping_.store(true);
  LogPrintf("\nStopping device monitoring...\n");
  queue_->sync([this] {
    std::lock_guard lock(cacheLock_);
    deviceCache_.clear();
    lastKnownLocations_.clear();
  });
  isMonitoring_.store(false);
}

void DeviceMonitor::shutdown() {
  {
    std::lock_guard lock(watchMutex_);
    // The order matters: the flag is up before the byte wakes poll, so the thread sees it
    // whichever it notices first. A joinable thread implies the pipe was made, so wake_[1] is
    // valid here.
    watchEnding_.store(true);
    if (watchThread_.joinable()) {
      const char b = 0;
      const ssize_t ignored = write(wake_[1], &b, 1);
      (void)ignored;
      watchThread_.join();
    }
    // Descriptors are closed after the join, when the thread can no longer poll or read them.
    // Setting them to -1 lets shutdown run twice, as when the destructor follows an explicit call.
    for (int* fd : {&inotify_, &wake_[0], &wake_[1]})
      if (*fd >= 0) {
        close(*fd);
        *fd = -1;
      }
  }
  isStopping_.store(true);
  queue_->shutdown();
}

// The stop flag is tested twice: here to refuse new work, and again when the task's turn comes,
// since a stop may happen in between. True means queued, not that the task will run.
bool DeviceMonitor::queueTask(std::function<void()> task) {
  if (isStopping_.load()) return false;
  queue_->async([this, task = std::move(task)] {
    if (!isStopping_.load()) task();
  });
  return true;
}

void DeviceMonitor::drainQueue() {
  // The queue is serial, so this empty task returns only after everything queued before it is
  // done.
  queue_->sync([] {});
}

// ---- The watch ----

bool DeviceMonitor::startWatch() {
  std::lock_guard lock(watchMutex_);
  // A thread left from an earlier start is reused, since stopMonitoring does not end it. After
  // shutdown no new one is started, yet the result is still true.
  if (watchThread_.joinable() || watchEnding_.load()) return true;
  const std::string& devRoot = inventory_.roots().dev;
  inotify_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  // IN_ATTRIB reports a later change of permissions or owner on a node that already exists, when a
  // camera may first become readable. IN_MOVE covers renames.
  if (inotify_ < 0 || inotify_add_watch(inotify_, devRoot.c_str(), IN_CREATE | IN_DELETE | IN_ATTRIB | IN_MOVE) < 0 ||
      pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
    LogPrintf("### capture devices: cannot watch %s (%s)\n", devRoot.c_str(), std::strerror(errno));
    if (inotify_ >= 0) close(inotify_);
    inotify_ = -1;
    return false;
  }
  // The baseline is taken after the watch is in place, so a camera plugged in meanwhile still
  // leaves an event to read. Once the thread runs, known_ is used by that thread alone and needs
  // no lock.
  known_ = lister_();
  watchThread_ = std::thread([this] { runWatch(); });
  return true;
}

void DeviceMonitor::runWatch() {
  SetCurrentThreadName(kWatchThreadName);
  // Events are read in place through a cast pointer, so the buffer needs their alignment.
  alignas(inotify_event) char buffer[kEventBufferBytes];
  while (!watchEnding_.load()) {
    pollfd fds[2] = {{inotify_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // The wake pipe is checked before the events, so shutdown does not wait for another rescan.
    if (watchEnding_.load() || (fds[1].revents & POLLIN)) return;
    bool videoNode = false;
    // Reads until the non-blocking descriptor is empty, so a burst of events on several nodes
    // leads to one rescan.
    for (;;) {
      const ssize_t n = read(inotify_, buffer, sizeof buffer);
      if (n <= 0) break;
      for (ssize_t at = 0; at + ssize_t(sizeof(inotify_event)) <= n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
        if (e->len > 0 && std::strncmp(e->name, "video", 5) == 0) videoNode = true;
        // Records vary in length: len counts the name with its NUL padding, so a 16-byte header
        // with len 16 steps 32 bytes. An event without a name has len 0.
        at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      }
    }
    if (videoNode) rescan();
  }
}

// Compares both ways against the old list: first what vanished, then what is new, so a replaced
// device is reported gone before its successor arrives. Runs on the watch thread, and known_ is
// replaced only after both passes have used it.
void DeviceMonitor::rescan() {
  const std::vector<CaptureDeviceInfo> now = lister_();
  NotificationCenter& center = NotificationCenter::defaultCenter();
  for (const CaptureDeviceInfo& d : known_)
    if (std::none_of(now.begin(), now.end(), [&](const CaptureDeviceInfo& o) { return SameDevice(d, o); }))
      center.post(AppController::kDeviceDisconnectedNotification, nullptr, d);
  for (const CaptureDeviceInfo& d : now)
    if (std::none_of(known_.begin(), known_.end(), [&](const CaptureDeviceInfo& o) { return SameDevice(d, o); }))
      center.post(AppController::kDeviceConnectedNotification, nullptr, d);
  known_ = now;
}

// ---- Identity ----

std::string DeviceMonitor::stableIDForDevice(const DeviceInfo& d) {
  if (!d.serialNumber.empty()) return d.serialNumber;
  if (!d.vendorID.empty() && !d.productID.empty()) return d.name + ":" + d.vendorID + ":" + d.productID;
  return d.name;
}

// Looser than OnAPort: "USB Bus 1" is accepted here without a port, while a bare "Thunderbolt" is
// refused.
bool DeviceMonitor::hasValidBusInfo(const DeviceInfo& d) {
  const std::string& b = d.busInfo;
  if (b.empty()) return false;
  for (const char* coarse : {"Software", "Internal", "Wireless", "Thunderbolt", "Unknown", "External"})
    if (b == coarse) return false;
  return b.find("Bus") != std::string::npos || b.find("Port") != std::string::npos;
}

// Video is searched before audio, so a device with both gives its video record. The pointer leads
// into the caller's vectors and lasts only as long as they stay unchanged.
const DeviceInfo* DeviceMonitor::getPrimaryDeviceForName(const std::string& name, const std::vector<DeviceInfo>& audio,
                                                         const std::vector<DeviceInfo>& video) const {
  for (const std::vector<DeviceInfo>* list : {&video, &audio})
    for (const DeviceInfo& d : *list)
      if (d.name == name && hasValidBusInfo(d)) return &d;
  return nullptr;
}

// Returns a copy made under the lock, so the caller can walk it while a check replaces the cache.
std::map<std::string, DeviceInfo> DeviceMonitor::deviceCache() const {
  std::lock_guard lock(cacheLock_);
  return deviceCache_;
}

std::map<std::string, std::string> DeviceMonitor::lastKnownLocations() const {
  std::lock_guard lock(cacheLock_);
  return lastKnownLocations_;
}

// ---- The first inventory and the change check ----

void DeviceMonitor::cacheDevices() {
  std::lock_guard lock(cacheLock_);
  deviceCache_.clear();
  std::vector<DeviceInfo> all = inventory_.getAudioDevices();
  for (DeviceInfo& d : inventory_.getVideoDevices()) all.push_back(std::move(d));
  for (const DeviceInfo& d : all) {
    if (!OnAPort(d)) continue;
    // Video records come after audio ones, so where both carry the same unique ID the video record
    // stays.
    deviceCache_[d.uniqueID] = d;
    lastKnownLocations_[stableIDForDevice(d)] = d.busInfo;
  }
}

// Keeps a failed inventory or log call from escaping into the caller; the cache then stays as the
// last completed check left it.
void DeviceMonitor::checkForChanges() {
  try {
    checkForChangesUnguarded();
  } catch (const std::exception& e) {
    SystemLog("Exception in checkForChanges: %@", std::string(e.what()));
  } catch (...) {
    SystemLog("Exception in checkForChanges: %@", std::string("unknown exception"));
  }
}

void DeviceMonitor::checkForChangesUnguarded() {
  if (isStopping_.load()) return;
  std::map<std::string, DeviceInfo> old;
  std::map<std::string, std::string> remembered;
  {
    // Works on copies so the lock is not held during the slow device scan. The remembered
    // locations are those from before this pass, untouched by the writes below.
    std::lock_guard lock(cacheLock_);
    old = deviceCache_;
    remembered = lastKnownLocations_;
  }
  std::vector<DeviceInfo> all = inventory_.getAudioDevices();
  for (DeviceInfo& d : inventory_.getVideoDevices()) all.push_back(std::move(d));
  std::map<std::string, DeviceInfo> current;
  // The key is safe to read here: std::move is only a cast, and the record is emptied by the
  // assignment, after the key has been used.
  for (DeviceInfo& d : all)
    if (OnAPort(d)) current[d.uniqueID] = std::move(d);

  for (const auto& [id, d] : old) {
    if (current.count(id)) continue;
    if (!d.busInfo.empty()) {
      std::lock_guard lock(cacheLock_);
      // Kept after the device is gone, so that a return on another port can be logged with its old
      // one.
      lastKnownLocations_[stableIDForDevice(d)] = d.busInfo;
    }
    LogPrintf("\n  [DEVICE REMOVED] %s\n", d.name.c_str());
    LogPrintf("  Protocol: %s\n", d.portDetails.c_str());
    LogPrintf("  Bus/Port: %s\n", d.busInfo.c_str());
    LogOptional("  Serial Number: %s\n", d.serialNumber);
  }

  for (const auto& [id, d] : current) {
    const std::string stable = stableIDForDevice(d);
    const auto was = old.find(id);
    bool logged = true;
    if (was != old.end()) {
      // Same ID on the same port is no news, so nothing is logged.
      if (was->second.busInfo == d.busInfo) {
        logged = false;
      } else {
        LogPrintf("\n  [DEVICE ADDED] %s\n", d.name.c_str());
        LogPrintf("  New Port: %s\n", d.busInfo.c_str());
        LogPrintf("  Old Port: %s\n", was->second.busInfo.c_str());
        LogPrintf("  Protocol: %s\n", d.portDetails.c_str());
      }
    } else {
      const auto last = remembered.find(stable);
      // A device never seen, or back where it was, gets the plain form. One remembered at "USB Bus
      // 1 Port 2" and now at "USB Bus 1 Port 4" gets both ports.
      if (last == remembered.end() || last->second == d.busInfo) {
        LogPrintf("\n  [DEVICE ADDED] %s\n", d.name.c_str());
        LogPrintf("  Protocol: %s\n", d.portDetails.c_str());
        LogPrintf("  Bus/Port: %s\n", d.busInfo.c_str());
      } else {
        LogPrintf("\n  [DEVICE ADDED] %s\n", d.name.c_str());
        LogPrintf("  New Port: %s\n", d.busInfo.c_str());
        LogPrintf("  Old Port: %s\n", last->second.c_str());
        LogPrintf("  Protocol: %s\n", d.portDetails.c_str());
      }
    }
    if (logged) {
      LogOptional("  Serial Number: %s\n", d.serialNumber);
      if (d.deviceType == "Video" && d.locationID != d.uniqueID) LogOptional("  Location ID: %s\n", d.locationID);
    }
    std::lock_guard lock(cacheLock_);
    lastKnownLocations_[stable] = d.busInfo;
  }
  // The new cache goes in last, as the baseline of the next check.
  std::lock_guard lock(cacheLock_);
  deviceCache_ = std::move(current);
}

// ---- The camera list ----

void DeviceMonitor::saveAVKitDeviceSources() {
  Array sources;
  for (const DeviceInfo& d : inventory_.getVideoDevices()) {
    if (d.name.starts_with(kCaptureCardPrefix)) continue;
    Value entry = Value::dictionary();
    auto put = [&](const char* key, const std::string& v) {
      // Empty fields are left out of the entry, so readers must expect missing keys.
      if (!v.empty()) entry.set(key, Value(v));
    };
    put("name", d.name);
    put("uniqueID", d.uniqueID);
    put("portDetails", d.portDetails);
    put("busInfo", d.busInfo);
    put("serialNumber", d.serialNumber);
    sources.push_back(std::move(entry));
  }
  // A null pointer means the standard defaults. The list is replaced as a whole, and an empty one
  // is written too.
  UserDefaults& defaults = defaults_ ? *defaults_ : UserDefaults::standard();
  defaults.set("avkitHistoryLive", Value(std::move(sources)));
  defaults.synchronize();
}

void DeviceMonitor::saveAVKitDeviceSourcesAsync() {
  if (isStopping_.load()) return;
  // The flag is tested again inside the task in case a stop came while it waited, and exceptions
  // are logged there because the caller has already gone on.
  queue_->async([this] {
    if (isStopping_.load()) return;
    try {
      saveAVKitDeviceSources();
    } catch (const std::exception& e) {
      SystemLog("Exception in saveAVKitDeviceSources: %@ %@", ExceptionName(e), std::string(e.what()));
    } catch (...) {
      SystemLog("Exception in saveAVKitDeviceSources: %@ %@", std::string("unknown"), std::string("unknown exception"));
    }
  });
}

// ---- The printout ----

void DeviceMonitor::printAllDevices() {
  const std::vector<DeviceInfo> audio = inventory_.getAudioDevices();
  const std::vector<DeviceInfo> video = inventory_.getVideoDevices();
  const std::vector<DeviceInfo> displays = inventory_.getDisplayDevices();
  // Read once, so every audio output is matched against the same list of displays.
  const Value connected = inventory_.getDisplaysFromEDID();
  auto common = [](const DeviceInfo& d) {
    LogPrintf("Device: %s\n", d.name.c_str());
    LogPrintf("  Type: %s %s\n", d.deviceType.c_str(), d.direction.c_str());
    LogPrintf("  Protocol: %s\n", d.portDetails.c_str());
    LogPrintf("  Bus/Port: %s\n", d.busInfo.c_str());
    LogOptional("  Serial Number: %s\n", d.serialNumber);
  };
  LogPrintf("========================================\n");
  LogPrintf("AUDIO DEVICES\n");
  LogPrintf("========================================\n\n");
  for (const DeviceInfo& d : audio) {
    common(d);
    // A display's sound names its display.
    if (d.direction == "Output") {
      const Value display = inventory_.findDisplayForAudioDevice(d, connected);
      // Without a display ID no line is printed. A full line reads "Display: 42 (Main) - Serial:
      // 1234", with the last two parts optional.
      if (const std::string id = display["displayID"].stringValue(); !id.empty()) {
        std::string line = "  Display: " + id;
        if (display["isMain"].boolValue()) line += " (Main)";
        if (const std::string serial = display["serialNumber"].stringValue(); !serial.empty())
          line += " - Serial: " + serial;
        LogPrintf("%s\n", line.c_str());
      }
    }
    LogPrintf("  Unique ID: %s\n", d.uniqueID.c_str());
    LogPrintf("\n");
  }
  LogPrintf("========================================\n");
  LogPrintf("VIDEO DEVICES\n");
  LogPrintf("========================================\n\n");
  // Displays follow the cameras under the same heading and in the same layout.
  for (const std::vector<DeviceInfo>* list : {&video, &displays})
    for (const DeviceInfo& d : *list) {
      common(d);
      if (d.locationID != d.uniqueID) LogOptional("  Location ID: %s\n", d.locationID);
      LogPrintf("  Unique ID: %s\n", d.uniqueID.c_str());
      LogPrintf("\n");
    }
}

}  // namespace zelo
