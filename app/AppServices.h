#pragma once
// Small services of the application core: the support folder and paths in
// it, version texts, the server part of the status message with its change
// counters, finding running processes by name, and the content paths of this
// build.
#include <sys/types.h>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "app/StatusRecords.h"
#include "core/Value.h"

namespace zelo {

// "<XDG data home>/Zelo", created with its parents on first use. When it
// cannot be created the operator is told and the process exits with status 1.
std::string GetSupportFolder();
// The creation step alone: "" when the folder exists or was made, else the
// reason.
std::string CreateSupportFolder(const std::string& path);
// The support folder, a slash and the name (no second slash for a name that
// begins with one).
std::string SupportFilePath(const std::string& name);
// The same cut to a buffer of that capacity (terminated); returns buffer.
char* SupportFilePath(const std::string& name, char* buffer, size_t capacity);

// "resources/" beside the executable, or $ZELO_RESOURCES_DIR.
std::string GetResourcePath();
// The executable: what relaunching starts and command 46 logs.
std::string GetBundlePath();
// The content root ($ZELO_CONTENT_ROOT); "" when unset, and the paths below
// it then take their "folder missing" branch.
std::string GetContentRootPath();
// Folders of this build that do not exist here: all "".
std::string ArchiveZeloSettingsFolder();
std::string ArchiveAllSettingsFolder();
std::string MediaInfoPlistPath();
std::string ModelInfoPlistPath();
std::string ShaderFolderPath();
void MediaScanStartHook(int starting);
void GetDefaultScreenOffset(int& x, int& y);

// The application's name as the log and the quit lines give it.
std::string BundleName();
// The current date as the shutdown line gives it: "yyyy-MM-dd HH:mm:ss +zzzz".
std::string DateDescription();

// The version texts of the build.
const std::string& ShortVersionString();
const std::string& BuildVersionString();
// The revision, date and user of the build (app/BuildInfo.cpp); each at
// most 255 bytes, "" when the build did not know it.
const std::string& BuildRevisionString();
const std::string& BuildDateString();
const std::string& BuildUserString();
void GetAppVersion(int& major, int& minor);
// "v%d.%d", else "%d.%d"; 0.0 when neither reads.
void ParseAppVersion(const std::string& text, int& major, int& minor);
size_t CopyShortVersionString(char* buffer, size_t length);

// ---- Status counters ----
inline constexpr int kStatusCounterTypes = 13;
// Any thread. Types above 12 are ignored. With notify,
// "kZeloPref_IncrNotification" is posted on the main thread with the
// controller as object and the Value dictionary {"notificationName", "type",
// "statusIncrement"} as user info.
void IncrementStatusCounter(int type, bool notify);
// ---- Snapshots ----
// The program-wide snapshot request counter: every live source takes one
// snapshot of its next frame for each new value it sees. Raise it by one
// to ask for a snapshot of every source.
std::atomic<int32_t>& SnapshotRequestCounter();

// Advances the report cursor and answers the counter's change count.
int NextStatusCounterChange(int& index);
void ResetStatusCounters();

// ---- The server block of the status message ----
inline constexpr size_t kServerStatusBlockSize = sizeof(ServerStatusRecord);
inline constexpr size_t kStatusVersionLength = sizeof(ServerStatusRecord::version);
inline constexpr size_t kStatusAliasLength = sizeof(ServerStatusRecord::alias);

struct TimecodeRecord {
  bool valid = false;
  double seconds = 0;
  uint32_t rateAndFlags = 0;
};

// What the block reads from the layers above.
struct StatusRecordHooks {
  std::function<int()> screensConfigurationChangeCount;
  std::function<int()> dmxUniverse;
  std::function<int()> dmxProfile;
  std::function<int()> dmxMasterCount;
  std::function<int()> profileLayerCount;
  std::function<uint32_t()> dmxInputSourceAddress;  // host order, 0 when stale
  std::function<TimecodeRecord()> timecode;
  std::function<bool()> isFullScreen;
};
void SetStatusRecordHooks(StatusRecordHooks hooks);
// The alias as kept at start-up (at most 60 bytes are kept).
void SetServerAlias(const std::string& alias);
std::string GetServerAlias();
// Fills the fields this server owns; the caller has zeroed the record.
void FillServerStatusRecord(ServerStatusRecord& record);

// ---- Processes ----
// Ids of processes whose 15-character command name equals the first 15
// characters of name. 0 found, -1 none, -2 a missing argument or capacity 0,
// -3 the process list unreadable (error = errno), -5 more than capacity.
int FindProcessesByName(const char* name, pid_t* out, int capacity, int* count, int* error = nullptr,
                        const char* procRoot = "/proc");
// The single running process of that name, else -1 (also for several).
pid_t GetProcessIdByName(const char* name);

// A render exception from the scene step: logs "exception %d", leaves full
// screen and shows the log tab.
void ReportException(int code, int p1, int p2);

}  // namespace zelo
