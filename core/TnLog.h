#pragma once
// The application log.
//
// One line: "HH:MM:SS.mmm -<level> [<source>] text". Levels 0 verbose,
// 1 debug (the start level), 2 info, 3 warning, 4 error; a line below the
// current level is dropped. A flood filter drops lines that repeat too often
// and later reports how many were dropped ("... Message repeated N times ...").
// The main log object opens a per-run file in its folder and makes it the
// process's standard output, so every later printf and LogPrintf lands there
// too; with "-x" on the command line the log stays on standard output and a
// Debug menu is offered instead.
//
// Level, flood filter, hour cache and flags are process-wide and shared by all
// TnLog objects; one mutex guards them, and each line is one write to stdout.
// Callable from any thread.
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/StringFormat.h"

enum LogLevel : int { kLogVerbose = 0, kLogDebug = 1, kLogInfo = 2, kLogWarning = 3, kLogError = 4 };

// Writes one line: tag and source may be null or empty; the text gets a
// newline unless it ends with one. Returns 0 when written or dropped by the
// level test, -1 when the flood filter dropped it, -2 for a null or empty text
// (null also writes "!!NULL log string!!" to the system log). The text is
// written as it stands ("%" is not special); bytes that are not UTF-8 are read
// as Mac OS Roman.
int LogWriteLine(const char* tag, const char* source, bool checkFlood, int level, const char* text);

int CurrentLogLevel();
// The level tag: "v", "d", "i", "w", "e" for 0 to 4, "" for any other level.
const char* LogLevelTag(int level);

// Formatted line at a level ("%@" allowed), no source, with the flood check.
template <typename... Args>
void LogAtLevel(int level, const char* format, const Args&... args) {
  if (level < CurrentLogLevel()) return;
  const std::string text = StringWithFormat(format, args...);
  LogWriteLine(LogLevelTag(level), nullptr, true, level, text.c_str());
}

// The same without the flood check.
template <typename... Args>
void LogAtLevelAllowingFlood(int level, const char* format, const Args&... args) {
  if (level < CurrentLogLevel()) return;
  const std::string text = StringWithFormat(format, args...);
  LogWriteLine(LogLevelTag(level), nullptr, false, level, text.c_str());
}

// Called once per drawing pass: inside a graphics-error window (opened from
// the Debug menu) logs one pending graphics error with the label.
void LogGLErrors(const char* label);

// True when a debugger (tracer) is attached to this process.
bool AmIBeingDebugged();
// The same from a process-status file of the kernel's format; an unreadable
// file logs a line and answers false.
bool AmIBeingDebugged(const char* statusPath);

// ---- Upward hooks, registered by the application at start-up ----

enum MenuModifier : unsigned { kMenuCommand = 1, kMenuControl = 2, kMenuShift = 4, kMenuOption = 8 };

struct DebugMenuItem {
  std::string title;
  std::string key;  // key equivalent, "" for none
  unsigned modifiers = 0;
  std::function<void()> action;
  std::function<bool()> isOn;  // the item's check state; empty when it shows none
};

// The application's main menu. Without a hook (or without hasMainMenu) the
// Debug menu is never added.
struct MainMenuHook {
  std::function<bool()> hasMainMenu;
  std::function<bool(const std::string& title)> hasItemTitled;
  std::function<void(const std::string& title, const std::vector<DebugMenuItem>& items)> addSubmenu;
};
void SetMainMenuHook(MainMenuHook hook);

// The pending graphics error of the render core: 0 when none.
using GLErrorReader = unsigned (*)();
void SetGLErrorReader(GLErrorReader reader);

// The application core's full-screen flag.
using FullScreenModeQuery = bool (*)();
void SetFullScreenModeQuery(FullScreenModeQuery query);
bool IsFullScreenMode();

// The program that shows a log file (run with the file as its one argument,
// no shell); "xdg-open" by default.
void SetLogViewerProgram(const std::string& program);
std::string LogViewerProgram();
// Starts the viewer on the file without waiting; false when it cannot start.
bool OpenInLogViewer(const std::string& path);

// ---- The log object ----

class TnLog {
 public:
  TnLog();   // no file, no logging tag
  ~TnLog();  // flushes; gives standard output back when this object took it
  TnLog(const TnLog&) = delete;
  TnLog& operator=(const TnLog&) = delete;

  // Opens the per-run file in folder (see setLoggingPath), then writes the
  // message whatever the level; with "-x" logs that it stays on stdout and
  // adds the Debug menu.
  template <typename... Args>
  void initWithPath(const std::string& folder, const char* format, const Args&... args) {
    setLoggingPath(folder);
    finishInitWithPath(folder, StringWithFormat(format, args...));
  }
  // Writes the message with no level tag; opens no file.
  template <typename... Args>
  void initWithMessage(const char* format, const Args&... args) {
    writeFormatted(nullptr, true, kLogError, StringWithFormat(format, args...));
  }

  // Opens "<folder>/yyyy-MM-dd_HH.mm.ss.txt" (creating the folder, else the
  // alternate "<XDG state home>/<last component>") and makes it standard output.
  // No file with "-x". Either way standard output is left line-buffered
  // (LineBufferStandardOutput). Returns true when a file was opened.
  bool setLoggingPath(const std::string& folder);

  std::string loggingTag() const;
  void setLoggingTag(const std::string& tag);

  // 0 to 4; other values are ignored.
  static void setLogLevel(int level);

  template <typename... Args>
  void v(const char* format, const Args&... args) {
    atLevel(kLogVerbose, format, args...);
  }
  template <typename... Args>
  void d(const char* format, const Args&... args) {
    atLevel(kLogDebug, format, args...);
  }
  template <typename... Args>
  void i(const char* format, const Args&... args) {
    atLevel(kLogInfo, format, args...);
  }
  template <typename... Args>
  void w(const char* format, const Args&... args) {
    atLevel(kLogWarning, format, args...);
  }
  template <typename... Args>
  void e(const char* format, const Args&... args) {
    writeFormatted("e", true, kLogError, StringWithFormat(format, args...));
  }
  template <typename... Args>
  void errorDev(const char* format, const Args&... args) {
    e(format, args...);
  }
  // Always written, tag "d", without the flood check.
  template <typename... Args>
  void debugFlood(const char* format, const Args&... args) {
    writeFormatted("d", false, kLogError, StringWithFormat(format, args...));
  }
  // Always written (no level test) with the given tag, with the flood check.
  template <typename... Args>
  void logLevel(const char* tag, const char* format, const Args&... args) {
    writeFormatted(tag, true, kLogError, StringWithFormat(format, args...));
  }
  // The tag of the level, this object's source, the level test; returns
  // LogWriteLine's result.
  int levelCheckFloodLog(int level, bool checkFlood, const char* text);

  // Class-level entries: no source.
  template <typename... Args>
  static void log(int level, const char* format, const Args&... args) {
    LogAtLevel(level, format, args...);
  }
  template <typename... Args>
  static void logAllowingFlood(int level, const char* format, const Args&... args) {
    LogAtLevelAllowingFlood(level, format, args...);
  }
  // The folder of the file last opened ("" before any).
  static std::string logFolder();
  // The full path of the file last tried ("" before any).
  static std::string lastLogFilePath();

  void flush();
  // Writes due repeat reports.
  void checkFlood();
  // Flushes and opens the last log file in the log viewer.
  void showLogInConsole();
  void addDebugMenuIfNeeded();

  // Level 0 when it was not 0, else 1; showState (when given) gets whether the
  // level is now 0.
  static void toggleVerbose(const std::function<void(bool)>& showState = {});
  static void toggleAllowFlood(const std::function<void(bool)>& showState = {});
  static void logGLErrorsFor10seconds();
  static void logGLErrorsFor5minutes();
  static bool allowFlood();
  static bool standardOutputMode();

 private:
  template <typename... Args>
  void atLevel(int level, const char* format, const Args&... args) {
    if (level < CurrentLogLevel()) return;
    writeFormatted(LogLevelTag(level), true, level, StringWithFormat(format, args...));
  }
  void writeFormatted(const char* tag, bool checkFlood, int level, const std::string& text);
  void finishInitWithPath(const std::string& folder, const std::string& message);

  int savedStdOut_ = -1;  // descriptor 1 as it was before this object redirected it
  bool openedFile_ = false;
  mutable std::mutex tagMutex_;
  std::string loggingTag_;
};
