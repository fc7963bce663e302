/*
 * Writes time-stamped log lines to standard output and can turn standard output into a per-run
 * file. Ordinary and debug lines meet in writeLine, which knows nothing of files, so replacing the
 * descriptor is enough to move them. initWithPath keeps a copy of the old descriptor before
 * replacing it, and the destructor puts that copy back. Buffered text has to be flushed before
 * each switch, or it would come out in the wrong place.
 */
#include "core/LogPrintf.h"

#include <fcntl.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "core/HourCache.h"
#include "core/LogFolders.h"
#include "core/MacRoman.h"
#include "core/ProcessArguments.h"
#include "core/SystemLog.h"
#include "core/TnLog.h"

namespace fs = std::filesystem;

namespace {

constexpr int kLogPrintfBufferBytes = 5000;
constexpr int kLogDebugCStringBytes = 512;

// Never destroyed: any static destructor may still log.
HourCache& printfCache() {
  static HourCache* c = new HourCache;
  return *c;
}
HourCache& lineCache() {
  static HourCache* c = new HourCache;
  return *c;
}
HourCache& debugCache() {
  static HourCache* c = new HourCache;
  return *c;
}

std::atomic<bool> gDebugEnabled{true};
std::atomic<bool> gRequireAborts{true};

void writeLine(const TimeOfDay& t, const char* mark, const char* text, const char* end) {
  // Declared outside the branch because text may point into it until fprintf returns.
  std::string converted;
  if (!IsValidUtf8(text)) {
    converted = MacRomanToUtf8(text);
    text = converted.c_str();
  }
  // The whole line goes out in one call: stdio locks the stream per call, so lines from several
  // threads do not mix.
  std::fprintf(stdout, "%02d:%02d:%02d.%03d%s%s%s", t.hour, t.minute, t.second, t.millisecond, mark, text,
               end);
}

}  // namespace

int LogPrintf(const char* format, ...) {
  if (!format) return 0;
  char text[kLogPrintfBufferBytes];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  writeLine(printfCache().now(), " ", text, "");
  return 0;
}

int LogLine(const char* text) {
  if (!text) return 0;
  writeLine(lineCache().now(), " ", text, "\n");
  return 0;
}

bool LogDebugEnabled() {
  // Relaxed order is enough, as the flag publishes no other data.
  return gDebugEnabled.load(std::memory_order_relaxed);
}
void SetLogDebugEnabled(bool enabled) {
  gDebugEnabled.store(enabled, std::memory_order_relaxed);
}
void SetRequireAborts(bool aborts) {
  gRequireAborts.store(aborts, std::memory_order_relaxed);
}

void LogDebugText(const std::string& text) {
  if (!LogDebugEnabled()) return;
  writeLine(debugCache().now(), "D ", text.c_str(), "\n");
}

void LogDebugFormatFailed() {
  static const char kText[] = "ERROR: exception caught while attempting log";
  std::fputs(kText, stdout);
  std::fflush(stdout);
  ssize_t ignored = write(STDERR_FILENO, kText, sizeof kText - 1);
  (void)ignored;
}

void LogDebugCString(const char* tag, const char* file, int line, const char* format, ...) {
  if (!LogDebugEnabled() || !format) return;
  char text[kLogDebugCStringBytes];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  // The finished text is passed as an argument, not as the format, so a "%" in it is not read as a
  // directive a second time.
  LogDebugAt(tag, file, line, "%@", Utf8OrMacRoman(text));
}

void RequireFailed(const char* tag, const char* expression, int line) {
  // The message depends on the debug flag, but the abort below does not.
  LogDebugAt(tag, "", line, "Failed, requires '%s'", expression ? expression : "");
  if (gRequireAborts.load(std::memory_order_relaxed)) {
    // abort need not flush stdio buffers, so without this the reason for the failure could be
    // lost.
    std::fflush(stdout);
    std::abort();
  }
}

// ---- ZeloPrintfLog ----

ZeloPrintfLog::~ZeloPrintfLog() {
  flush();
  // -1 means that no copy was saved, so there is nothing to put back.
  if (savedStdOut_ >= 0) {
    std::fflush(stdout);
    dup2(savedStdOut_, STDOUT_FILENO);
    close(savedStdOut_);
  }
}

void LineBufferStandardOutput() {
  std::fflush(stdout);
  std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
}

bool ZeloPrintfLog::initWithPath(const std::string& folder) {
  if (ProcessArgumentsContain("-x")) {
    LineBufferStandardOutput();
    LogLine("Logging to stdout because of '-x' command-line argument");
    return false;
  }
  std::error_code ec;
  // An empty folder counts as missing and is not created; it goes on to the alternate folder.
  bool exists = !folder.empty() && fs::is_directory(folder, ec);
  if (!exists && !folder.empty()) {
    fs::create_directories(folder, ec);
    exists = fs::is_directory(folder, ec);
  }
  std::string useFolder = folder;
  std::string alternate;
  if (!exists) {
    fs::path p = fs::path(folder).lexically_normal();
    std::string last = p.filename().string();
    // A trailing slash leaves the filename empty: "/logs/show/" gives "show" only through its
    // parent path.
    if (last.empty()) last = p.parent_path().filename().string();
    alternate = (fs::path(XdgStateHome()) / last).string();
    fs::create_directories(alternate, ec);
    useFolder = alternate;
  }
  logPath_ = (fs::path(useFolder) / (LogFileStamp() + ".txt")).string();
  const int fd = open(logPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  bool opened = false;
  if (fd >= 0) {
    std::fflush(stdout);
    // Saved once only: a second call would otherwise keep the earlier log file as the output to
    // restore.
    if (savedStdOut_ < 0) savedStdOut_ = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
    // dup2 clears close-on-exec on its copy, so child processes still inherit standard output,
    // though not fd itself.
    dup2(fd, STDOUT_FILENO);
    close(fd);
    LineBufferStandardOutput();
    opened = true;
  } else {
    LineBufferStandardOutput();
    SystemLog("### Error: ZeloPrintfLog can't write to '%s'\n", useFolder);
    SystemLog("### Logging to stdout instead\n");
  }
  // Logged after the switch, so the notice lands in the new file when one was opened.
  if (!alternate.empty()) LogPrintf("!!!! Error: Logging to alternate folder '%s'\n", alternate.c_str());
  return opened;
}

void ZeloPrintfLog::flush() {
  std::fflush(stdout);
}

void ZeloPrintfLog::showLogInConsole() {
  flush();
  OpenInLogViewer(logPath_);
}
