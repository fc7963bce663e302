#pragma once
// The process-wide task manager: shell commands with a time-out, the user's
// folders, the exception logger and stack traces. Its first creation records
// the calling thread as the program's main thread.
#include <pthread.h>
#include <exception>
#include <string>

// Exception-handling mask bits.
enum ExceptionMask : unsigned {
  kLogUncaughtExceptionMask = 0x001,
  kHandleUncaughtExceptionMask = 0x002,
  kLogUncaughtSystemExceptionMask = 0x004,
  kHandleUncaughtSystemExceptionMask = 0x008,
  kLogUncaughtRuntimeErrorMask = 0x010,
  kHandleUncaughtRuntimeErrorMask = 0x020,
  kLogTopLevelExceptionMask = 0x040,
  kHandleTopLevelExceptionMask = 0x080,
  kLogOtherExceptionMask = 0x100,
  kHandleOtherExceptionMask = 0x200,
};
constexpr unsigned kDefaultExceptionMask = 0x0F3;    // uncaught, runtime errors, top level
constexpr unsigned kDeveloperExceptionMask = 0x3F3;  // the same plus caught ("other") exceptions

struct ExceptionReport {
  std::string name;    // the exception's type
  std::string reason;  // its description
};

// The thread that first created a VTaskManager (a default handle before).
pthread_t MainThreadHandle();
bool IsMainThread();

// The home folder of the process's user from the user database; $HOME (with a
// log line) when the lookup fails.
std::string RealHomeFolder();
// True when the user database's home differs from $HOME; computed once.
bool IsSandboxed();

class VTaskManager {
 public:
  static VTaskManager& instance();
  VTaskManager();

  // Runs launchPath with the argument string split at every two spaces (no
  // shell) and returns its standard output; "" when it runs past a second (it
  // is then stopped), cannot start, or writes nothing.
  static std::string unixShellCommand(const std::string& launchPath, const std::string& argument);

  // The user's data folder (XDG data home).
  std::string libraryPath() const;

  // Logs uncaught exceptions (std::terminate) and, when $USER is the developer
  // user, caught exceptions reported through reportCaughtException.
  void installExceptionLogger();
  unsigned exceptionMask() const;
  // The developer user name that widens the mask (a build setting).
  static void setDeveloperUserName(const std::string& name);

  // The logger's decision for one exception; always false (the handler
  // itself logs nothing).
  bool exceptionHandlerShouldLogException(const ExceptionReport& exception, unsigned mask);
  // What guarded handlers call with an exception they caught.
  void reportCaughtException(const std::exception& e);
  void reportCaughtException(const ExceptionReport& e);

  // True once, after the first fatal exception.
  bool checkForFatalException();

  // The current thread's backtrace (at most 40 frames) to stderr and stdout;
  // an exception adds nothing since C++ exceptions carry no trace.
  void printStackTrace(const std::exception* exception);

  bool wasRecentlyStuckOnBreakpoint() const { return false; }
  void relaunch() {}
  void performRelaunchIfWanted() {}
};

// True while a fatal exception is flagged and not yet taken by
// checkForFatalException (the console log and the periodic update read it).
bool FatalExceptionPending();

// The name and description of an exception_ptr (for terminate handlers).
ExceptionReport DescribeException(std::exception_ptr e);
