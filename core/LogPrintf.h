#pragma once
// Time-stamped diagnostic lines on standard output (the per-run log file once
// the application log has redirected standard output into it).
//
// Each entry keeps its own hour cache, so the local time is worked out at
// most once an hour; each line is one write to stdout. Callable from any
// thread.
#include <string>

#include "core/StringFormat.h"

// Formats into a 5000-byte buffer (the text is cut at 4999 characters) and
// writes "HH:MM:SS.mmm text". No newline is added: end the format with "\n".
// Returns 0.
int LogPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Writes "HH:MM:SS.mmm text\n"; a null text writes nothing. The text is written
// as it stands. Returns 0.
int LogLine(const char* text);

// Debug lines of the fixture model, written only while debug lines are
// enabled: "HH:MM:SS.mmmD text\n". Tag, file and line are not printed. The
// format allows "%@".
void LogDebugText(const std::string& text);
void LogDebugFormatFailed();
bool LogDebugEnabled();
template <typename... Args>
void LogDebugAt(const char* tag, const char* file, int line, const char* format, const Args&... args) {
  (void)tag;
  (void)file;
  (void)line;
  if (!LogDebugEnabled()) return;
  std::string text;
  try {
    text = StringWithFormat(format, args...);
  } catch (...) {
    LogDebugFormatFailed();
    return;
  }
  LogDebugText(text);
}

// A C printf format cut at 512 bytes, read as UTF-8 else Mac OS Roman.
void LogDebugCString(const char* tag, const char* file, int line, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

// Makes standard output line-buffered, as the log writes it: each line one
// write, at once. Called wherever the log stays on standard output ("-x", or
// no file could be opened) as well as on the per-run file: a file or pipe
// would otherwise get the log in blocks cut anywhere, with the direct writes
// of others to the same descriptor (stderr lines) landing inside a line, and
// the last lines held back while the program is idle.
void LineBufferStandardOutput();

void SetLogDebugEnabled(bool enabled);  // initially enabled
void SetRequireAborts(bool aborts);     // initially set

// Writes "Failed, requires '<expression>'" as a debug line, then aborts when
// the require-aborts flag is set.
void RequireFailed(const char* tag, const char* expression, int line);

// A plain log-file owner: the per-run file "yyyy-MM-dd_HH.mm.ss.txt" in a
// folder becomes standard output (not with "-x"), without levels or flood
// filter.
class ZeloPrintfLog {
 public:
  ZeloPrintfLog() = default;
  ~ZeloPrintfLog();  // flushes and gives standard output back
  ZeloPrintfLog(const ZeloPrintfLog&) = delete;
  ZeloPrintfLog& operator=(const ZeloPrintfLog&) = delete;

  // Returns true when a file was opened.
  bool initWithPath(const std::string& folder);
  void flush();
  void showLogInConsole();
  const std::string& logPath() const { return logPath_; }

 private:
  int savedStdOut_ = -1;
  std::string logPath_;
};
