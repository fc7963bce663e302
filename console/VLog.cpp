/*
 * Sends console log texts to the application log, the system log and the status line. VLog first
 * drops empty and repeated texts, then decodes the rest, and routeOf picks the one route that
 * decides tag, level and destinations. The state shared by threads is atomic: the status hook, the
 * suppress preference and the flag that lets one fatal error through.
 */
#include "console/VLog.h"

#include <atomic>
#include <cstring>
#include <mutex>

#include "core/ChannelSet.h"
#include "core/Clocks.h"
#include "core/MacRoman.h"
#include "core/SystemLog.h"
#include "core/TnLog.h"
#include "core/UserDefaults.h"
#include "core/VLogFrontEnds.h"
#include "core/VTaskManager.h"

namespace {

constexpr const char* kSuppressKey = "sSuppressVLog";
constexpr const char* kWarningPrefix = "Warning:";

std::atomic<StatusTextHook> gStatusHook{nullptr};
// Set once and never cleared; atomic so that two threads never both report
// "the first" fatal error.
std::atomic<bool> gSuppressRead{false};
std::atomic<bool> gSuppress{false};
std::atomic<bool> gFatalReported{false};
std::mutex gSuppressMutex;

enum class Route { kWarning, kError, kQuiet, kFatal, kInfo, kDebug };

// The order of tests matters, as the prefix beats the bits. Kind 130 has low six bits 2 and is an
// error; 34 has not, and ends as information; 8 has no bit of 0x17 and is debug.
Route routeOf(int kind, const char* text) {
  if (std::strncmp(text, kWarningPrefix, std::strlen(kWarningPrefix)) == 0) return Route::kWarning;
  if ((kind & 0x3F) == 2) return Route::kError;
  if ((kind & 0x1F) == 3) return Route::kQuiet;
  if ((kind & 0x1F) == 6) return Route::kFatal;
  return (kind & 0x17) ? Route::kInfo : Route::kDebug;
}

bool suppressed() {
  if (!gSuppressRead.load(std::memory_order_acquire)) {
    std::lock_guard<std::mutex> lock(gSuppressMutex);
    if (!gSuppressRead.load(std::memory_order_relaxed)) {
      gSuppress.store(zelo::UserDefaults::standard().boolValue(kSuppressKey, false));
      // Stored after the value with release order, so a thread that sees this flag without taking
      // the lock also sees the preference.
      gSuppressRead.store(true, std::memory_order_release);
    }
  }
  return gSuppress.load();
}

void showStatus(const std::string& text) {
  if (StatusTextHook hook = gStatusHook.load(std::memory_order_acquire)) hook(text.c_str());
}

}  // namespace

void VLog(int kind, const char* text) {
  if (!text) {
    SystemLogWrite("!!NULL log string!!");
    return;
  }
  if (!*text) return;
  if (VLogCheckFlood(kind, text, GetUptimeMilliseconds())) return;
  // Every byte string decodes: what is not UTF-8 is read as Mac OS Roman.
  const std::string line = Utf8OrMacRoman(text);

  const char* tag = "i";
  int level = kLogInfo;
  switch (routeOf(kind, text)) {
    case Route::kWarning:
      SystemLogWrite(line);
      if (!suppressed()) showStatus(line);
      tag = "w";
      level = kLogWarning;
      break;
    case Route::kError: {
      const std::string shown = "ERROR: " + line;
      SystemLogWrite(shown);
      if (!suppressed()) showStatus(shown);
      tag = "e";
      level = kLogError;
      break;
    }
    case Route::kQuiet:
      // Without a pending exception the line still reaches the application log below.
      if (FatalExceptionPending()) SystemLogWrite("Log: " + line);
      break;
    case Route::kFatal:
      // exchange returns the old value, so just one thread sees false. Later fatal errors go to
      // the application log only.
      if (!gFatalReported.exchange(true)) {
        const std::string shown = "FATAL ERROR: " + line;
        SystemLogWrite(shown);
        showStatus(shown);
      }
      tag = "e";
      level = kLogError;
      break;
    case Route::kInfo:
      SystemLogWrite("Log: " + line);
      break;
    case Route::kDebug:
      SystemLogWrite("Log: " + line);
      tag = "d";
      level = kLogDebug;
      break;
  }
  LogWriteLine(tag, nullptr, false, level, line.c_str());
}

void VLogDmxChannelSet(const char* prefix, const DmxChannelSet& set, int kind) {
  ConsoleChannelSet channels;
  // Copied channel by channel because VLogChannelSet is given a ConsoleChannelSet; a negative
  // channel ends the walk.
  for (int i = set.FirstChannel(); i >= 0; i = set.NextChannel(i)) channels.Set(i, true);
  VLogChannelSet(prefix, channels, kind);
}

void SetStatusTextHook(StatusTextHook hook) {
  gStatusHook.store(hook, std::memory_order_release);
}
