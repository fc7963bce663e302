/*
 * Gives the rest of the program its folders, version, status counters and process lookups, and
 * fills the status record from them. Counters are raised from any thread through atomics; each
 * record filled then reports one counter type, in rotation. The report bookkeeping has its own
 * mutex, while the hooks and alias share another, and both are copied out before the hooks are
 * called. File paths are built on the support folder, which is created on first use, and failing
 * to create it ends the process.
 */
#include "app/AppServices.h"

#include <dirent.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "app/Alerts.h"
#include "app/AppController.h"
#include "app/MainThread.h"
#include "core/BigEndian.h"
#include "core/LogPrintf.h"
#include "core/Prefs.h"
#include "core/SystemLog.h"
#include "platform/NotificationCenter.h"

#ifndef ZELO_VERSION
#define ZELO_VERSION "0.0.0"
#endif
#ifndef ZELO_BUILD
#define ZELO_BUILD ZELO_VERSION
#endif

namespace zelo {
namespace fs = std::filesystem;
namespace {

std::string DataHome() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  // A relative XDG_DATA_HOME is ignored, as the XDG base directory rules ask. Without HOME the
  // folder lands under /tmp.
  if (xdg && xdg[0] == '/') return xdg;
  const char* home = std::getenv("HOME");
  return std::string(home ? home : "/tmp") + "/.local/share";
}

// Raised without a lock. The three variables that follow record what has been reported and are
// used under gReportMutex.
std::atomic<uint64_t> gCounters[kStatusCounterTypes];
uint64_t gReported[kStatusCounterTypes];
uint8_t gChangeCounts[kStatusCounterTypes];
int gReportCursor = 0;
std::mutex gReportMutex;
StatusRecordHooks gStatusHooks;
std::string gAlias;
std::mutex gStatusMutex;

// A missing hook counts as 0, so a record can be filled before the hooks are set.
int Call(const std::function<int()>& f) {
  return f ? f() : 0;
}

// The output size of mix "001": its "rect" as [x, y, w, h] or "{{x,y},{w,h}}".
bool MixOutputSize(int& w, int& h) {
  // On failure w and h keep the caller's values, so they must be set beforehand.
  const Value mixes = GetPrefObject("mixes");
  const Value& rect = mixes["001"]["rect"];
  if (rect.isArray() && rect.size() == 4) {
    w = static_cast<int>(rect[2].doubleValue());
    h = static_cast<int>(rect[3].doubleValue());
    return true;
  }
  double x, y, fw, fh;
  // Blanks in the format match any run of white space, even none: "{{0,0},{1280,720}}" gives 1280
  // by 720. All four numbers must be read for the text to count.
  if (const std::string* s = rect.asString();
      s && std::sscanf(s->c_str(), " { { %lf , %lf } , { %lf , %lf } }", &x, &y, &fw, &fh) == 4) {
    w = static_cast<int>(fw);
    h = static_cast<int>(fh);
    return true;
  }
  return false;
}

}  // namespace

// Returns an empty string on success and the reason otherwise. A folder that already exists is a
// success.
std::string CreateSupportFolder(const std::string& path) {
  std::error_code ec;
  fs::create_directories(path, ec);
  if (ec || !fs::is_directory(path)) return ec ? ec.message() : "not a folder";
  return {};
}

std::string GetSupportFolder() {
  // Made once per folder: a change of the data home (tests) makes the new one.
  static std::mutex mutex;
  static std::string made;
  const std::string path = DataHome() + "/Zelo";
  // Held through creation and the alert, so threads asking at the same time do not both try to
  // create the folder.
  std::lock_guard lock(mutex);
  if (path == made) return made;
  const std::string error = CreateSupportFolder(path);
  if (!error.empty()) {
    SystemLog("ERROR: could not create application support path");
    LogPrintf("ERROR: could not create application support path %s: %s\n", path.c_str(), error.c_str());
    RunAppAlert("ERROR", "Cannot create support folder. Check permissions?\n" + path, {"Exit"});
    // Nothing can be kept without it: an error status, so a supervisor sees
    // the failure.
    std::fflush(nullptr);
    // _Exit runs no static destructors or exit handlers and need not flush streams, which is why
    // they are flushed just before.
    std::_Exit(1);
  }
  made = path;
  return made;
}

std::string SupportFilePath(const std::string& name) {
  std::string path = GetSupportFolder();
  // "show.json" and "/show.json" therefore name the same file in the support folder; a leading
  // slash does not make the path absolute.
  if (!name.starts_with('/')) path += '/';
  return path + name;
}

char* SupportFilePath(const std::string& name, char* buffer, size_t capacity) {
  if (!buffer || capacity == 0) return buffer;
  const std::string path = SupportFilePath(name);
  // One byte is kept for the terminator. A longer path is cut without notice: with a capacity of
  // 8, only its first 7 bytes remain.
  const size_t n = std::min(path.size(), capacity - 1);
  std::memcpy(buffer, path.data(), n);
  buffer[n] = 0;
  return buffer;
}

std::string GetBundlePath() {
  std::error_code ec;
  // On Linux this link points to the running executable, so the result is the program file itself,
  // not a folder. An unreadable link gives an empty string.
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : exe.string();
}

std::string GetResourcePath() {
  // A non-empty variable wins. Otherwise /opt/zelo/player leads to /opt/zelo/resources, and an
  // unknown executable to "resources" relative to the working directory.
  if (const char* env = std::getenv("ZELO_RESOURCES_DIR"); env && *env) return env;
  const std::string exe = GetBundlePath();
  return exe.empty() ? std::string("resources") : (fs::path(exe).parent_path() / "resources").string();
}

std::string GetContentRootPath() {
  const char* env = std::getenv("ZELO_CONTENT_ROOT");
  return env && *env ? std::string(env) : std::string();
}
std::string ArchiveZeloSettingsFolder() {
  return {};
}
std::string ArchiveAllSettingsFolder() {
  return {};
}
std::string MediaInfoPlistPath() {
  return {};
}
std::string ModelInfoPlistPath() {
  return {};
}
std::string ShaderFolderPath() {
  return {};
}
void MediaScanStartHook(int) {}
void GetDefaultScreenOffset(int& x, int& y) {
  x = y = 0;
}

std::string BundleName() {
  return "ZeloPlayer";
}

std::string DateDescription() {
  const std::time_t t = std::time(nullptr);
  std::tm tm{};
  // The _r form fills the local tm, so threads do not share localtime's static buffer.
  localtime_r(&t, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S %z", &tm);
  return buf;
}

const std::string& ShortVersionString() {
  static const std::string v = ZELO_VERSION;
  return v;
}
const std::string& BuildVersionString() {
  static const std::string v = ZELO_BUILD;
  return v;
}

void ParseAppVersion(const std::string& text, int& major, int& minor) {
  major = minor = 0;
  // One number is enough: "v2" gives 2 and 0, "v14.3.1" gives 14 and 3. Text without the "v" is
  // read by the second attempt, and text that fits neither form leaves both at 0.
  if (std::sscanf(text.c_str(), "v%d.%d", &major, &minor) >= 1) return;
  major = minor = 0;
  std::sscanf(text.c_str(), "%d.%d", &major, &minor);
}

void GetAppVersion(int& major, int& minor) {
  ParseAppVersion(ShortVersionString(), major, minor);
}

size_t CopyShortVersionString(char* buffer, size_t length) {
  const std::string& v = ShortVersionString();
  // No terminator is written, so callers must use the returned count or clear the buffer first. A
  // version longer than the buffer is cut.
  const size_t n = std::min(v.size(), length);
  if (buffer && n) std::memcpy(buffer, v.data(), n);
  return n;
}

std::atomic<int32_t>& SnapshotRequestCounter() {
  static std::atomic<int32_t> counter{0};
  return counter;
}

void IncrementStatusCounter(int type, bool notify) {
  if (type < 0 || type >= kStatusCounterTypes) return;
  // fetch_add returns the old value, so adding 1 gives this call's own number even when several
  // threads count at once.
  const uint64_t value = gCounters[type].fetch_add(1) + 1;
  if (!notify) return;
  Value info = Value::dictionary(
      {{"notificationName", "kZeloPref_IncrNotification"}, {"type", type}, {"statusIncrement", value}});
  // Observers are called on the main thread whichever thread counted. The lambda owns a copy of
  // info, whose notification name was set just above, so the lookup finds it.
  PostToMainThread([info] {
    NotificationCenter::defaultCenter().post(*info.find("notificationName")->asString(),
                                             AppController::instance(), info);
  });
}

// Each call moves to the next counter type and returns how often that type was found changed, not
// how far it rose: five increments between two visits add 1. The count is one byte and wraps from
// 255 to 0, so a reader should look for a difference, not a larger number.
int NextStatusCounterChange(int& index) {
  std::lock_guard lock(gReportMutex);
  gReportCursor = gReportCursor >= kStatusCounterTypes - 1 ? 0 : gReportCursor + 1;
  const uint64_t now = gCounters[gReportCursor].load();
  if (now != gReported[gReportCursor]) {
    gChangeCounts[gReportCursor]++;
    gReported[gReportCursor] = now;
  }
  index = gReportCursor;
  return gChangeCounts[gReportCursor];
}

void ResetStatusCounters() {
  // The same lock as in NextStatusCounterChange, so a report does not compare a cleared counter
  // with an old reported value.
  std::lock_guard lock(gReportMutex);
  for (int i = 0; i < kStatusCounterTypes; ++i) {
    gCounters[i].store(0);
    gReported[i] = 0;
    gChangeCounts[i] = 0;
  }
  gReportCursor = 0;
}

void SetStatusRecordHooks(StatusRecordHooks hooks) {
  std::lock_guard lock(gStatusMutex);
  gStatusHooks = std::move(hooks);
}

void SetServerAlias(const std::string& alias) {
  std::lock_guard lock(gStatusMutex);
  // Cut here to the alias length, counted in bytes, so GetServerAlias returns the shortened text
  // too.
  gAlias = alias.substr(0, kStatusAliasLength);
}

std::string GetServerAlias() {
  std::lock_guard lock(gStatusMutex);
  return gAlias;
}

void FillServerStatusRecord(ServerStatusRecord& r) {
  StatusRecordHooks hooks;
  std::string alias;
  {
    // Only the copying is locked. The hooks run afterwards, so one that calls SetServerAlias or
    // SetStatusRecordHooks does not deadlock.
    std::lock_guard lock(gStatusMutex);
    hooks = gStatusHooks;
    alias = gAlias;
  }
  // The change count keeps its low seven bits and the top bit marks a backup: a count of 130 on a
  // backup gives 0x82.
  r.flags = static_cast<uint8_t>((Call(hooks.screensConfigurationChangeCount) & 0x7F) |
                                 (GetIntPref("zelo_is_backup") ? 0x80 : 0));
  r.usb_stat = 0;
  const auto universe = static_cast<uint16_t>(Call(hooks.dmxUniverse));
  // Unlike the big-endian fields below, the low byte goes first: universe 300 (0x012C) is stored
  // as 0x2C, 0x01.
  r.universe[0] = static_cast<uint8_t>(universe);  // little-endian
  r.universe[1] = static_cast<uint8_t>(universe >> 8);
  r.profile = static_cast<uint8_t>(Call(hooks.dmxProfile));
  r.is_windowed = hooks.isFullScreen && hooks.isFullScreen() ? 0 : 1;
  // These stand when mix "001" has no rect that MixOutputSize can read.
  int w = 1920, h = 1080;
  MixOutputSize(w, h);
  PutBE16(r.width, static_cast<unsigned>(w));
  PutBE16(r.height, static_cast<unsigned>(h));
  PutBE32(r.dmxSrcIp, hooks.dmxInputSourceAddress ? hooks.dmxInputSourceAddress() : 0);
  r.reserved[0] = r.reserved[1] = 0;
  const TimecodeRecord tc = hooks.timecode ? hooks.timecode() : TimecodeRecord{};
  // All bits set means that there is no valid timecode.
  uint32_t tcWord = 0xFFFFFFFF;
  if (tc.valid) {
    // The time is in 1/256 second, so 1.5 s gives 384; zero and negative times give 0. Bit 31 is
    // kept free for the flag taken from rateAndFlags.
    const float scaled = static_cast<float>(tc.seconds) * 256.0f;
    const uint32_t ticks = scaled > 0 ? static_cast<uint32_t>(scaled) & 0x7FFFFFFF : 0;
    tcWord = ticks | ((tc.rateAndFlags & 0x80) ? 0x80000000u : 0);
  }
  PutBE32(r.tc_value, tcWord);
  r.layercount = static_cast<uint8_t>(Call(hooks.profileLayerCount));
  r.overlap = r.portrait = 0;
  int major, minor;
  GetAppVersion(major, minor);
  r.vMajor = static_cast<uint8_t>(major);
  r.vMinor = static_cast<uint8_t>(minor);
  r.group0 = 0;
  r.group1 = static_cast<uint8_t>(GetIntPref("content_group"));
  r.group2 = static_cast<uint8_t>(GetIntPref("content_group2"));
  r.prefUpdates = GetPrefsGeneration();
  int index = 0;
  // Moves the rotation on, so filling a record has a side effect. The index and the count belong
  // together, and a full round of types takes kStatusCounterTypes records.
  const int changes = NextStatusCounterChange(index);
  r._pref_incr_t = static_cast<uint8_t>(index);
  r.DMX_MasterCount = static_cast<uint8_t>(Call(hooks.dmxMasterCount));
  r._pref_incr = static_cast<uint8_t>(changes);
  // Cleared first because the copy adds no terminator. A version that fills the field has no zero
  // byte at its end.
  std::memset(r.version, 0, sizeof r.version);
  CopyShortVersionString(r.version, sizeof r.version);
  std::memset(r.alias, 0, sizeof r.alias);
  if (!alias.empty()) std::memcpy(r.alias, alias.data(), std::min(alias.size(), sizeof r.alias));
}

// Returns 0 when matches were found, -1 for none, -2 for bad arguments, -3 when procRoot cannot be
// opened (with errno in *error) and -5 when there were more matches than capacity. After -5, out
// still holds the first ones.
int FindProcessesByName(const char* name, pid_t* out, int capacity, int* count, int* error,
                        const char* procRoot) {
  if (!name || !out || !count || capacity <= 0) return -2;
  *count = 0;
  DIR* dir = opendir(procRoot);
  if (!dir) {
    if (error) *error = errno;
    return -3;
  }
  // The kernel keeps 15 characters of a command name.
  const std::string wanted = std::string(name).substr(0, 15);
  bool overflow = false;
  while (dirent* e = readdir(dir)) {
    char* end = nullptr;
    const long pid = std::strtol(e->d_name, &end, 10);
    // Only entries named entirely by a positive number are processes; "self" or "12abc" is
    // skipped.
    if (pid <= 0 || *end != 0) continue;
    std::ifstream in(std::string(procRoot) + "/" + e->d_name + "/comm");
    std::string comm;
    if (!std::getline(in, comm)) continue;  // the process ended meanwhile
    if (comm != wanted) continue;
    if (*count < capacity)
      out[(*count)++] = static_cast<pid_t>(pid);
    else
      overflow = true;
  }
  closedir(dir);
  if (overflow) return -5;
  return *count > 0 ? 0 : -1;
}

pid_t GetProcessIdByName(const char* name) {
  // Room for two, so that a second process of the same name is noticed: two matches give a count
  // of 2, three give -5, and both return -1 instead of picking one.
  pid_t ids[2];
  int count = 0;
  const int rc = FindProcessesByName(name, ids, 2, &count);
  return rc == 0 && count == 1 ? ids[0] : -1;
}

void ReportException(int code, int p1, int p2) {
  // Without a controller the report is dropped.
  if (AppController* c = AppController::instance()) c->handleException(code, p1, p2);
}

}  // namespace zelo
