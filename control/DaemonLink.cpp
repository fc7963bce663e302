/*
 * Tells a daemon on the same machine about this server through two property-list files in a
 * folder, one for state and one for the content database. A main-loop timer drives tick, which
 * looks for the daemon, prepares the folder, refreshes the mix pictures and writes the files.
 * Hooks supply the live data, some with fallbacks when unset. The content file is written before
 * the state, because the state carries the stamp of the last content file that was written.
 */
#include "control/DaemonLink.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "app/AppServices.h"
#include "control/DaemonState.h"
#include "control/NetworkInterfaces.h"
#include "control/ServerClock.h"
#include "control/StatusService.h"
#include "core/LogPrintf.h"
#include "core/Prefs.h"
#include "core/PropertyList.h"

namespace zelo {

namespace fs = std::filesystem;
namespace ds = daemonstate;

namespace {

constexpr double kTickSeconds = 0.5;
constexpr double kDaemonCheckSeconds = 5.0;
constexpr double kPictureSeconds = 1.0;

// Only presence matters, so room for one id is enough; results 0 and -5 both count as running.
bool DaemonProcessRuns() {
  pid_t ids[1];
  int count = 0;
  const int rc = FindProcessesByName(kZeloDaemonProcessName, ids, 1, &count);
  return rc == 0 || rc == -5;
}

// The generation keeps stamps distinct within one second: time 0 and generation 7 give
// "1970-01-01T00:00:00Z #7".
std::string StampText(double now, int64_t generation) {
  const std::time_t t = static_cast<std::time_t>(now);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char text[64];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return std::string(text) + " #" + std::to_string(generation);
}

}  // namespace

DaemonLink::DaemonLink(std::string folder, DaemonLinkHooks hooks)
    : folder_(folder.empty() ? ds::DefaultFolder() : std::move(folder)), hooks_(std::move(hooks)) {}

DaemonLink::~DaemonLink() {
  // The timer's callback holds this object's bare pointer, so it must end first; that also keeps a
  // tick from overwriting the final state. That state is written only if a running one was.
  stop();
  if (writes_ > 0) write(ds::kStateFile, stateAt(0, false));
}

void DaemonLink::start() {
  if (timer_) return;
  timer_ = StartRepeatingMainLoopTimer(kTickSeconds, [this] { tick(ServerNow()); });
}

void DaemonLink::stop() {
  StopMainLoopTimer(timer_);
  timer_ = 0;
}

void DaemonLink::tick(double now) {
  if (now >= nextCheck_) {
    // Counted from now rather than from the previous due time, so a stall leads to one check, not
    // a burst. After a check at 100.0 the ticks before 105.0 reuse present_.
    nextCheck_ = now + kDaemonCheckSeconds;
    const bool present = hooks_.daemonPresent ? hooks_.daemonPresent() : DaemonProcessRuns();
    if (present != present_) {
      present_ = present;
      if (present)
        LogPrintf("Daemon link: a daemon runs on this machine; server state in %s\n", folder_.c_str());
    }
  }
  if (!present_ || !prepareFolder()) return;
  if (now >= nextPictures_) {
    nextPictures_ = now + kPictureSeconds;
    if (hooks_.refreshMixImages) hooks_.refreshMixImages();
  }
  writeContentIfChanged(now);
  if (write(ds::kStateFile, stateAt(now, true))) ++writes_;
}

Value DaemonLink::stateAt(double now, bool running) {
  // Both structs are written as raw bytes, so a change of their size has to stop the build until
  // the daemon's constants agree.
  static_assert(sizeof(ServerStatusRecord) == ds::kStatusBytes && sizeof(LayerDetail) == ds::kLayerDetailBytes);
  ServerStatusRecord record{};
  LayerDetail details[3]{};
  LayerMediaStatus entries[3]{};
  if (running) {
    FillServerStatusRecord(record);
    if (hooks_.layers) hooks_.layers(details, entries);
    record.flex_data = 0;
    // Replaces whatever the fill call put there; without a layers hook the entries are zero.
    for (int i = 0; i < 3; ++i) record.flex_layer_stats[i] = entries[i];
  }
  int major = 0, minor = 0;
  GetAppVersion(major, minor);
  // At shutdown the preferences may be gone: the quit state needs none.
  const int collection = !running                   ? 0
                         : hooks_.contentCollection ? hooks_.contentCollection()
                                                    : GetIntPref("content_group");
  // Three entries go out in every state, zeroed when not running.
  Array layers;
  for (const LayerDetail& d : details) layers.push_back(Value::data(&d, sizeof d));
  Array pictures;
  if (running && hooks_.mixImages) {
    for (DaemonMixImage& m : hooks_.mixImages())
      pictures.push_back(Value::dictionary({{"mix", m.mix},
                                            {"width", m.width},
                                            {"height", m.height},
                                            {"sourceWidth", m.sourceWidth},
                                            {"sourceHeight", m.sourceHeight},
                                            {"data", Value(std::move(m.jpeg))}}));
  }
  // The name and product hooks are called for the quit state too, so they must still work when the
  // link is destroyed. Only the low byte of the collection is kept: 257 goes out as 1.
  return Value::dictionary({
      {ds::kPid, static_cast<int64_t>(getpid())},
      {ds::kRunning, running},
      {ds::kTime, now},
      {ds::kName, hooks_.name ? hooks_.name() : "Zelo on " + CopyComputerName()},
      {ds::kProduct, hooks_.product ? hooks_.product() : BundleName()},
      {ds::kVersionMajor, major},
      {ds::kVersionMinor, minor},
      {ds::kStatus, Value::data(&record, sizeof record)},
      {ds::kLayers, Value(std::move(layers))},
      {ds::kMixImages, Value(std::move(pictures))},
      {ds::kContentCollection, collection & 0xFF},
      {ds::kContentTimeStamp, contentStamp_},
  });
}

// Either outcome is remembered: a refused folder is not tried again by this object, and its error
// is logged once.
bool DaemonLink::prepareFolder() {
  if (folderReady_) return true;
  if (folderRefused_) return false;
  std::error_code ec;
  fs::create_directories(folder_, ec);
  // An existing folder gives no error from create_directories, so stat has to check its kind and
  // owner.
  struct stat st {};
  if (ec || stat(folder_.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) {
    // Another user's folder would hand them what this server tells its daemon.
    LogPrintf("ERROR: daemon folder %s cannot be used (%s): the daemon is not told of this server\n",
              folder_.c_str(), ec ? ec.message().c_str() : "not a folder of this user");
    folderRefused_ = true;
    return false;
  }
  // Applies to a folder that already existed as well, whose mode may have been wider.
  chmod(folder_.c_str(), 0700);
  folderReady_ = true;
  return true;
}

void DaemonLink::writeContentIfChanged(double now) {
  if (!hooks_.contentGeneration || !hooks_.contentDatabase) return;
  const int64_t generation = hooks_.contentGeneration();
  // Any difference counts, including a generation that went down.
  if (contentGeneration_ == generation) return;
  Value database = hooks_.contentDatabase();
  // A database that is not a dictionary becomes an empty one, so it can still carry a stamp.
  if (!database.isDictionary()) database = Value(Dictionary{});
  const std::string stamp = StampText(now, generation);
  database.set("DatabaseTimestamp", stamp);
  // Generation and stamp are kept only after success, so a failed write is tried again on the next
  // tick and the state goes on naming the earlier file.
  if (!write(ds::kContentFile, database)) return;
  contentGeneration_ = generation;
  contentStamp_ = stamp;
}

bool DaemonLink::write(const std::string& file, const Value& plist) {
  // Whole files for the daemon to read, without a flush to disk: the state
  // is rewritten every half second and means nothing after a crash.
  const std::optional<Data> bytes = writePropertyList(plist, PlistFormat::Binary, file);
  std::string error;
  const fs::path path = fs::path(folder_) / file;
  // Kept in the same folder so that the rename stays on one file system and replaces the old file
  // in one step.
  const std::string temporary = path.string() + ".tmp";
  if (!bytes) {
    error = "cannot serialise";
  } else {
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    bool whole = fd >= 0;
    // A write may take only part: if 4096 of 10000 bytes go out, the next call starts at 4096 with
    // 5904 left. An interrupted call is repeated.
    for (size_t at = 0; whole && at < bytes->size();) {
      const ssize_t n = ::write(fd, bytes->data() + at, bytes->size() - at);
      if (n < 0 && errno == EINTR) continue;
      whole = n > 0;
      if (whole) at += static_cast<size_t>(n);
    }
    if (!whole) error = std::strerror(errno);
    // Close can report a delayed write error, so it counts as a failure; an earlier error keeps
    // its own text.
    if (fd >= 0 && close(fd) != 0 && whole) error = std::strerror(errno), whole = false;
    if (whole && rename(temporary.c_str(), path.c_str()) != 0) error = std::strerror(errno);
    if (!error.empty()) unlink(temporary.c_str());
  }
  if (error.empty()) {
    lastError_.clear();
    return true;
  }
  // An unchanged error is not logged again on every tick. A successful write of either file clears
  // the remembered text.
  if (error != lastError_) LogPrintf("### daemon link: %s not written: %s\n", path.c_str(), error.c_str());
  lastError_ = error;
  return false;
}

}  // namespace zelo
