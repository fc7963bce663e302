/*
 * Turns a text into a time-stamped line on standard output, and can point standard output at a
 * per-run file so that plain printf output lands there too. Formatted log calls meet in
 * LogWriteLine, which tests the level, builds the prefix, converts text that is not UTF-8 and
 * then, under one process-wide mutex, runs the flood filter and prints. The filter has no timer:
 * repeat counts come out when a later line or checkFlood finds the interval over. The mutex is not
 * recursive, so code that holds it must not log.
 */
#include "core/TnLog.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "core/Clocks.h"
#include "core/HourCache.h"
#include "core/LogFolders.h"
#include "core/LogPrintf.h"
#include "core/MacRoman.h"
#include "core/ProcessArguments.h"
#include "core/SystemLog.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

// Tag and source share this room; snprintf cuts a longer pair, so the prefix cannot overrun.
constexpr int kPrefixBytes = 100;
constexpr int kStartChars = 14;     // the start test compares this many characters
// The first line of a run sets the start and the next 49 raise the counter to 49, so 50 lines pass
// this test and the 51st is dropped.
constexpr int kStartRunLimit = 49;  // lines sharing their start, beyond which they drop
constexpr int kSlotCount = 100;
constexpr int kSlotTextBytes = 256;  // 254 characters are kept
constexpr int kSlotTextChars = 254;
// Lines that differ only after their 49th character count as the same line, and the report shows
// the first of them.
constexpr int kSlotCompareChars = 49;
constexpr int kSlotPassLimit = 2;  // an identical line is written twice
constexpr int kReportIntervalSeconds = 5;
constexpr int kStartDropRuns = 8;  // distinct starts counted between two reports
constexpr double kGLWindowShortSeconds = 10;
constexpr double kGLWindowLongSeconds = 300;
constexpr const char* kStdoutArgument = "-x";

struct FloodSlot {
  int count = 0;
  char text[kSlotTextBytes] = {};
};

struct StartDropRun {
  int count = 0;
  char start[kStartChars + 1] = {};
};

// Everything the log objects share. `mutex` guards the flood filter, the hour
// cache and the file paths; the level and flags are atomics so the level test
// costs no lock.
struct LogShared {
  std::mutex mutex;
  HourCache hourCache;
  char previousStart[kStartChars + 1] = {};
  int repeatCounter = 0;
  FloodSlot slots[kSlotCount];
  StartDropRun startDrops[kStartDropRuns];
  int64_t lastReportTime = 0;
  std::string lastLogFilePath;
  std::string logFolder;
  std::string viewerProgram = "xdg-open";
  std::vector<pid_t> viewerChildren;
  MainMenuHook menuHook;
};

LogShared& shared() {
  static LogShared* s = new LogShared;  // lives to the very end: other statics may log on exit
  return *s;
}

// Both writers, setLogLevel and toggleVerbose, keep this within 0 to 4. Calls that must write
// whatever the level depend on that: they pass kLogError, which no setting can exceed.
std::atomic<int> gLevel{kLogDebug};
std::atomic<bool> gStdoutMode{false};
std::atomic<bool> gAllowFlood{false};
// End of the graphics-error window in wall-clock seconds; 0 means that no window is open.
std::atomic<double> gGLWindowEnd{0};
std::atomic<GLErrorReader> gGLErrorReader{nullptr};
std::atomic<FullScreenModeQuery> gFullScreenQuery{nullptr};

bool endsWithNewline(const char* text, size_t len) {
  return len > 0 && text[len - 1] == '\n';
}

// The whole line goes out in one fprintf, which holds the stream's lock, so a printf from another
// thread cannot land inside it. Example: "09:05:07.042 -i [net] ready".
void writeStampedLocked(const TimeOfDay& t, const char* prefix, const char* middle, const char* text) {
  const size_t len = std::strlen(text);
  std::fprintf(stdout, "%02d:%02d:%02d.%03d %s%s%s%s", t.hour, t.minute, t.second, t.millisecond, prefix,
               middle, text, endsWithNewline(text, len) ? "" : "\n");
}

// Writes the due repeat lines and starts the counting afresh. Called with the
// mutex held.
void floodReportLocked(LogShared& s, const TimeOfDay& t) {
  char middle[64];
  for (FloodSlot& slot : s.slots) {
    // The count includes the two copies that were written: a count of 5 reports "repeated 3
    // times", while 1 or 2 means nothing was dropped.
    if (slot.count >= kSlotPassLimit + 1) {
      std::snprintf(middle, sizeof middle, "... Message repeated %d times ... ", slot.count - kSlotPassLimit);
      writeStampedLocked(t, "", middle, slot.text);
    }
    slot.count = 0;
    slot.text[0] = '\0';
  }
  // Lines dropped for sharing their start are reported with that start.
  for (StartDropRun& run : s.startDrops) {
    if (run.count > 0) {
      // These runs count dropped lines only, so nothing is subtracted here, unlike for the slots.
      std::snprintf(middle, sizeof middle, "... Message repeated %d times ... ", run.count);
      writeStampedLocked(t, "", middle, run.start);
    }
    run = StartDropRun{};
  }
  // With the start forgotten, the next line begins a new run even if it starts like the last one.
  s.previousStart[0] = '\0';
  s.repeatCounter = 0;
}

void countStartDropLocked(LogShared& s, const char* start) {
  for (StartDropRun& run : s.startDrops) {
    // Runs fill from the front and are emptied together, so the first zero count ends the used
    // part and the search can stop there.
    if (run.count == 0) {
      std::strncpy(run.start, start, kStartChars);
      run.start[kStartChars] = '\0';
      run.count = 1;
      return;
    }
    if (std::strncmp(run.start, start, kStartChars) == 0) {
      ++run.count;
      return;
    }
  }
  ++s.startDrops[kStartDropRuns - 1].count;  // more starts than runs: the last one takes the rest
}

// The stamp step: the time of day, due repeat reports, and whether text (when
// given) is to be dropped. Called with the mutex held.
bool stampAndFloodCheckLocked(LogShared& s, const char* text, TimeOfDay& t) {
  WallClockTime now;
  // A clock that cannot be read gives a zero time; the line is still written.
  if (!ReadWallClock(now)) now = WallClockTime{};
  t = s.hourCache.timeOfDay(now);
  // Unsigned difference: a clock set back also makes a report due.
  if (s.lastReportTime == 0 ||
      static_cast<uint64_t>(now.seconds - s.lastReportTime) > static_cast<uint64_t>(kReportIntervalSeconds)) {
    // The interval must be exceeded: after a report at second 100, a call at 105 does nothing and
    // one at 106 reports. The very first call finds empty counters and just sets the time.
    s.lastReportTime = now.seconds;
    // Reporting comes before the test of text, so the old counts are printed ahead of the new
    // line, and that line is judged against fresh counters.
    floodReportLocked(s, t);
  }
  // With flood checking disabled nothing is counted, but counts gathered earlier have still been
  // reported above.
  if (!text || gAllowFlood.load(std::memory_order_relaxed)) return false;

  const size_t len = std::strlen(text);
  if (std::strncmp(text, s.previousStart, kStartChars) == 0) {
    // Only a report clears this counter. A line with another start changes previousStart but
    // leaves the count, so matches from several runs within one interval add up.
    if (++s.repeatCounter > kStartRunLimit) {
      countStartDropLocked(s, s.previousStart);
      return true;
    }
  }
  std::strncpy(s.previousStart, text, kStartChars);
  s.previousStart[kStartChars] = '\0';

  for (FloodSlot& slot : s.slots) {
    // Slots are taken in order, so the first free one proves that the text is new in this
    // interval. It is stored without its prefix, so equal texts from different tags or sources
    // share a slot.
    if (slot.count == 0) {
      std::strncpy(slot.text, text, kSlotTextChars);
      slot.text[kSlotTextChars] = '\0';
      slot.count = 1;
      return false;
    }
    const size_t slotLen = strnlen(slot.text, kSlotCompareChars);
    if (slotLen <= len && std::strncmp(slot.text, text, kSlotCompareChars) == 0) {
      // The second copy gives 2 > 2, false, and is written; the third gives 3 > 2 and is dropped.
      return ++slot.count > kSlotPassLimit;
    }
  }
  // All slots hold other texts, so this one is written uncounted until a report empties the table.
  return false;
}

double wallSeconds() {
  WallClockTime t;
  if (!ReadWallClock(t)) return 0;
  return static_cast<double>(t.seconds) + t.microseconds / 1e6;
}

// A trailing slash leaves an empty file name after normalising, so the parent is asked: both
// "/var/log/app" and "/var/log/app/" give "app".
std::string lastComponent(const std::string& folder) {
  fs::path p = fs::path(folder).lexically_normal();
  std::string name = p.filename().string();
  if (name.empty()) name = p.parent_path().filename().string();
  return name;
}

// WNOHANG returns 0 for a viewer that still runs, which stays listed. A reaped child or an error
// is removed. Waiting by pid leaves the exit status of the program's other children alone.
void reapViewersLocked(LogShared& s) {
  std::erase_if(s.viewerChildren, [](pid_t pid) { return waitpid(pid, nullptr, WNOHANG) != 0; });
}

}  // namespace

int CurrentLogLevel() {
  return gLevel.load(std::memory_order_relaxed);
}

const char* LogLevelTag(int level) {
  static const char* const kTags[] = {"v", "d", "i", "w", "e"};
  return (level >= 0 && level <= 4) ? kTags[level] : "";
}

// The level test comes first, so a null text below the current level returns 0 without a system
// log entry.
int LogWriteLine(const char* tag, const char* source, bool checkFlood, int level, const char* text) {
  if (level < CurrentLogLevel()) return 0;
  if (!text) {
    SystemLogWrite("!!NULL log string!!");
    return -2;
  }
  if (!*text) return -2;

  char prefix[kPrefixBytes];
  prefix[0] = '\0';
  if (tag && *tag) std::snprintf(prefix, sizeof prefix, "-%s ", tag);
  if (source && *source) {
    const size_t used = std::strlen(prefix);
    // The first snprintf leaves at most 99 characters, so at least one byte remains here for the
    // terminator.
    std::snprintf(prefix + used, sizeof prefix - used, "[%s] ", source);
  }

  // Declared outside the test because text may point into it until the line is written.
  std::string converted;
  if (!IsValidUtf8(text)) {
    converted = MacRomanToUtf8(text);
    text = converted.c_str();
  }

  LogShared& s = shared();
  std::lock_guard<std::mutex> lock(s.mutex);
  TimeOfDay t;
  // Passing null skips the drop test, yet the line still gets its stamp and can still trigger a
  // due report.
  if (stampAndFloodCheckLocked(s, checkFlood ? text : nullptr, t)) return -1;
  writeStampedLocked(t, prefix, "", text);
  return 0;
}

void LogGLErrors(const char* label) {
  const double end = gGLWindowEnd.load(std::memory_order_relaxed);
  if (end == 0) return;
  // The first call after the end closes the window, so later drawing passes return at the zero
  // test without reading the clock.
  if (wallSeconds() > end) {
    gGLWindowEnd.store(0, std::memory_order_relaxed);
    return;
  }
  GLErrorReader reader = gGLErrorReader.load(std::memory_order_acquire);
  const unsigned error = reader ? reader() : 0;
  if (error == 0) return;
  if (IsFullScreenMode()) {
    LogAtLevelAllowingFlood(kLogDebug, "%s glGetError 0x%04x ( isInFullScreenMode() )\n", label ? label : "",
                            error);
  } else {
    LogAtLevelAllowingFlood(kLogDebug, "%s glGetError 0x%04x\n", label ? label : "", error);
  }
}

bool AmIBeingDebugged() {
  return AmIBeingDebugged("/proc/self/status");
}

bool AmIBeingDebugged(const char* statusPath) {
  std::ifstream in(statusPath);
  if (!in) {
    LogAtLevel(kLogWarning, "AmIBeingDebugged: can't read '%s' (%s), assuming no debugger\n", statusPath,
               std::strerror(errno));
    return false;
  }
  std::string line;
  while (std::getline(in, line)) {
    // The number starts after the 10 characters of "TracerPid:"; atol skips the blank before it.
    // "TracerPid: 0" means no tracer, any other pid means one is attached.
    if (line.rfind("TracerPid:", 0) == 0) return std::atol(line.c_str() + 10) != 0;
  }
  LogAtLevel(kLogWarning, "AmIBeingDebugged: no TracerPid in '%s', assuming no debugger\n", statusPath);
  return false;
}

void SetMainMenuHook(MainMenuHook hook) {
  LogShared& s = shared();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.menuHook = std::move(hook);
}

void SetGLErrorReader(GLErrorReader reader) {
  gGLErrorReader.store(reader, std::memory_order_release);
}

void SetFullScreenModeQuery(FullScreenModeQuery query) {
  gFullScreenQuery.store(query, std::memory_order_release);
}

bool IsFullScreenMode() {
  FullScreenModeQuery q = gFullScreenQuery.load(std::memory_order_acquire);
  return q ? q() : false;
}

void SetLogViewerProgram(const std::string& program) {
  LogShared& s = shared();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.viewerProgram = program;
}

std::string LogViewerProgram() {
  LogShared& s = shared();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.viewerProgram;
}

bool OpenInLogViewer(const std::string& path) {
  LogShared& s = shared();
  std::string program;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    reapViewersLocked(s);
    // The program is copied and the lock released before the start, because the failure branch
    // logs and would otherwise wait for its own mutex.
    program = s.viewerProgram;
  }
  if (program.empty()) return false;
  // The path is one argument of the viewer: no shell ever reads it.
  char* argv[] = {program.data(), const_cast<char*>(path.c_str()), nullptr};
  pid_t pid = 0;
  // posix_spawnp searches PATH and returns the error number itself, so rc, not errno, feeds
  // strerror.
  const int rc = posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv, environ);
  if (rc != 0) {
    LogAtLevel(kLogError, "Can't start the log viewer '%s': %s\n", program, std::strerror(rc));
    return false;
  }
  std::lock_guard<std::mutex> lock(s.mutex);
  s.viewerChildren.push_back(pid);
  return true;
}

// ---- TnLog ----

TnLog::TnLog() = default;

TnLog::~TnLog() {
  flush();
  if (savedStdOut_ >= 0) {
    // Buffered text must leave while descriptor 1 is still the log file; after dup2 it would go to
    // the restored output.
    std::fflush(stdout);
    dup2(savedStdOut_, STDOUT_FILENO);
    close(savedStdOut_);
    savedStdOut_ = -1;
  }
}

std::string TnLog::loggingTag() const {
  std::lock_guard<std::mutex> lock(tagMutex_);
  return loggingTag_;
}

void TnLog::setLoggingTag(const std::string& tag) {
  std::lock_guard<std::mutex> lock(tagMutex_);
  loggingTag_ = tag;
}

void TnLog::setLogLevel(int level) {
  // Out-of-range values are refused to keep the level within 0 to 4, which always-written lines
  // rely on.
  if (level >= kLogVerbose && level <= kLogError) gLevel.store(level, std::memory_order_relaxed);
}

void TnLog::writeFormatted(const char* tag, bool checkFlood, int level, const std::string& text) {
  // loggingTag returns a copy and frees the tag mutex before LogWriteLine takes the shared one, so
  // the two locks are never nested here.
  const std::string source = loggingTag();
  LogWriteLine(tag, source.c_str(), checkFlood, level, text.c_str());
}

int TnLog::levelCheckFloodLog(int level, bool checkFlood, const char* text) {
  const std::string source = loggingTag();
  return LogWriteLine(LogLevelTag(level), source.c_str(), checkFlood, level, text);
}

// Tries the folder, then creates it, then falls back to a folder of the same last name under the
// state home. Only a successful open redirects standard output; every failure leaves it where it
// was.
bool TnLog::setLoggingPath(const std::string& folder) {
  if (ProcessArgumentsContain(kStdoutArgument)) {
    LineBufferStandardOutput();
    return false;
  }

  std::error_code createError;
  bool exists = !folder.empty() && fs::is_directory(folder, createError);
  if (!exists && !folder.empty()) {
    // Drops what the directory probe may have left, so that the error reported below comes from
    // creating the folder.
    createError.clear();
    fs::create_directories(folder, createError);
    std::error_code ignored;
    exists = fs::is_directory(folder, ignored);
  }
  std::string useFolder = folder;
  std::string alternate;
  if (!exists) {
    const std::string candidate = (fs::path(XdgStateHome()) / lastComponent(folder)).string();
    std::error_code ignored;
    fs::create_directories(candidate, ignored);
    if (fs::is_directory(candidate, ignored)) {
      useFolder = candidate;
      alternate = candidate;
    }
  }

  const std::string path = (fs::path(useFolder) / (LogFileStamp() + ".txt")).string();
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  // Saved at once, since the calls that follow may change errno.
  const int openErrno = errno;
  {
    LogShared& s = shared();
    std::lock_guard<std::mutex> lock(s.mutex);
    // Stored before the result is checked, so lastLogFilePath names the file tried even when
    // opening failed; logFolder changes only on success.
    s.lastLogFilePath = path;
  }
  if (fd < 0) {
    LineBufferStandardOutput();
    std::string reason = createError ? createError.message() : std::string();
    if (reason.empty()) reason = openErrno ? std::strerror(openErrno) : "unknown error";
    SystemLog("### Error: TnLog can't write to '%@' (ERROR: %@)\n", useFolder, reason);
    SystemLog("### Logging to stdout instead\n");
    return false;
  }
  // Text still buffered belongs to the old output and must go out before descriptor 1 changes.
  std::fflush(stdout);
  // Saved once per object: on a second call descriptor 1 is already a log file, and saving that
  // would lose the original output. Close-on-exec keeps the copy out of started programs.
  if (savedStdOut_ < 0) savedStdOut_ = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
  dup2(fd, STDOUT_FILENO);
  close(fd);
  // Whole lines reach the file as they are written, whatever stdout was before.
  LineBufferStandardOutput();
  openedFile_ = true;
  {
    LogShared& s = shared();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.logFolder = useFolder;
  }
  // Printed after the redirection, so the note lands in the new file.
  if (!alternate.empty()) LogPrintf("Logging to alternate folder '%s'\n", alternate.c_str());
  return true;
}

void TnLog::finishInitWithPath(const std::string& folder, const std::string& message) {
  // Sent at kLogError to pass the level test, but with a null tag, so the line shows no level.
  writeFormatted(nullptr, true, kLogError, message);
  if (ProcessArgumentsContain(kStdoutArgument)) {
    i("Logging to stdout because of '-x' command-line argument\n");
    // Must be set before the next call, which returns at once while the flag is false.
    gStdoutMode.store(true, std::memory_order_relaxed);
    addDebugMenuIfNeeded();
  } else if (!openedFile_) {
    e("### Error: TnLog can't write to '%s'\n", folder);
    if (gStdoutMode.load(std::memory_order_relaxed)) addDebugMenuIfNeeded();
  }
}

std::string TnLog::logFolder() {
  LogShared& s = shared();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.logFolder;
}

std::string TnLog::lastLogFilePath() {
  LogShared& s = shared();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.lastLogFilePath;
}

void TnLog::flush() {
  std::fflush(stdout);
}

void TnLog::checkFlood() {
  LogShared& s = shared();
  std::lock_guard<std::mutex> lock(s.mutex);
  TimeOfDay t;
  // A null text asks only for due reports; the time it yields is not used.
  stampAndFloodCheckLocked(s, nullptr, t);
}

void TnLog::showLogInConsole() {
  flush();
  OpenInLogViewer(lastLogFilePath());
}

void TnLog::addDebugMenuIfNeeded() {
  if (!gStdoutMode.load(std::memory_order_relaxed)) return;
  MainMenuHook hook;
  {
    LogShared& s = shared();
    std::lock_guard<std::mutex> lock(s.mutex);
    // The hook is copied so that its functions run without the mutex; one that logged while it was
    // held would block for ever.
    hook = s.menuHook;
  }
  if (!hook.hasMainMenu || !hook.addSubmenu || !hook.hasMainMenu()) return;
  // Keeps a second log object from adding the menu again.
  if (hook.hasItemTitled && hook.hasItemTitled("Debug")) return;
  // The items touch only process-wide state, so they outlive any log object.
  std::vector<DebugMenuItem> items;
  items.push_back(
      {"Log Verbose", "", 0, [] { toggleVerbose(); }, [] { return CurrentLogLevel() == kLogVerbose; }});
  items.push_back({"Log Disable Flood Checking", "L", kMenuCommand | kMenuControl | kMenuShift,
                   [] { toggleAllowFlood(); }, [] { return allowFlood(); }});
  items.push_back({"Log GL Errors for 10 seconds", "", 0, [] { logGLErrorsFor10seconds(); }, {}});
  items.push_back({"Log GL Errors for 5 minutes", "", 0, [] { logGLErrorsFor5minutes(); }, {}});
  hook.addSubmenu("Debug", items);
}

void TnLog::toggleVerbose(const std::function<void(bool)>& showState) {
  // The earlier level is not remembered: from 3 the first toggle gives 0 and the second gives 1,
  // not 3.
  const int next = CurrentLogLevel() != kLogVerbose ? kLogVerbose : kLogDebug;
  gLevel.store(next, std::memory_order_relaxed);
  if (showState) showState(next == kLogVerbose);
}

void TnLog::toggleAllowFlood(const std::function<void(bool)>& showState) {
  const bool now = !gAllowFlood.load(std::memory_order_relaxed);
  gAllowFlood.store(now, std::memory_order_relaxed);
  if (showState) showState(now);
}

void TnLog::logGLErrorsFor10seconds() {
  // A new request replaces the old end: at second 1000 it becomes 1010, even if a 5-minute window
  // was open.
  gGLWindowEnd.store(wallSeconds() + kGLWindowShortSeconds);
}
void TnLog::logGLErrorsFor5minutes() {
  gGLWindowEnd.store(wallSeconds() + kGLWindowLongSeconds);
}
bool TnLog::allowFlood() {
  return gAllowFlood.load(std::memory_order_relaxed);
}
bool TnLog::standardOutputMode() {
  return gStdoutMode.load(std::memory_order_relaxed);
}
