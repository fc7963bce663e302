/*
 * Runs external commands under a time limit, finds the user's folders, and counts and logs
 * exceptions. Uncaught exceptions arrive through the terminate handler and caught ones through
 * reportCaughtException; both end in exceptionHandlerShouldLogException, which updates one
 * mutex-guarded state and decides what to log. The fatal flag set there is later taken by
 * checkForFatalException. installExceptionLogger has to run first: until then the mask is 0, so
 * caught exceptions are dropped, and the terminate handler is not in place.
 */
#include "core/VTaskManager.h"

#include <cxxabi.h>
#include <execinfo.h>
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <typeinfo>
#include <vector>

#include "core/Clocks.h"
#include "core/LogFolders.h"
#include "core/MacRoman.h"
#include "core/SystemLog.h"
#include "core/TnLog.h"

#ifndef ZELO_DEVELOPER_USER
#define ZELO_DEVELOPER_USER ""
#endif

extern char** environ;

namespace {

constexpr int64_t kShellTimeoutMs = 1000;
constexpr int kShellPollMs = 1;
constexpr useconds_t kShellStopStepUs = 100000;  // between interrupt, terminate and kill
constexpr int kStackFrames = 40;
constexpr unsigned kNonFatalLogLimit = 10;
constexpr double kNonFatalQuietSeconds = 300;
constexpr unsigned kTopLevelLogLimit = 10;
constexpr unsigned kOtherExceptionBits = kLogOtherExceptionMask | kHandleOtherExceptionMask;
constexpr unsigned kTopLevelBits = kLogTopLevelExceptionMask | kHandleTopLevelExceptionMask;

std::atomic<bool> gMainThreadSet{false};
pthread_t gMainThread{};

struct LoggerState {
  std::mutex mutex;
  unsigned mask = 0;
  bool installed = false;
  unsigned nonFatalCount = 0;
  double lastNonFatal = 0;
  unsigned topLevelCount = 0;
  bool fatal = false;
  bool fatalReported = false;
  std::string developerUser = ZELO_DEVELOPER_USER;
  std::terminate_handler previousTerminate = nullptr;
};

// Allocated once and never freed, so the state is still valid when an exception ends the program
// during static destruction.
LoggerState& logger() {
  static LoggerState* s = new LoggerState;
  return *s;
}

// Per thread, so a report in progress on one thread does not suppress reports from another.
thread_local int tNesting = 0;

// __cxa_demangle returns a malloc'd buffer that the caller must free, or null on failure, in which
// case the mangled name is used.
std::string demangledName(const std::type_info& type) {
  int status = 0;
  char* demangled = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
  std::string name = (status == 0 && demangled) ? demangled : type.name();
  std::free(demangled);
  return name;
}

double wallSeconds() {
  WallClockTime t;
  if (!ReadWallClock(t)) return 0;
  return static_cast<double>(t.seconds) + t.microseconds / 1e6;
}

// Splits at each pair of spaces, so a single space stays inside an argument: "-a  b c  d" gives
// "-a", "b c" and "d". Four spaces in a row give an empty argument between their neighbours.
std::vector<std::string> splitArguments(const std::string& argument) {
  std::vector<std::string> out;
  if (argument.empty()) return out;
  size_t start = 0;
  while (true) {
    const size_t at = argument.find("  ", start);
    if (at == std::string::npos) {
      out.push_back(argument.substr(start));
      break;
    }
    out.push_back(argument.substr(start, at - start));
    start = at + 2;
  }
  return out;
}

// Needs a non-blocking descriptor: EAGAIN is what ends the loop while a writer still holds the
// pipe open. A read error other than EINTR or EAGAIN counts as the end.
bool drainPipe(int fd, std::string& out) {  // false once the pipe is at its end
  char buf[16384];
  while (true) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) {
      out.append(buf, static_cast<size_t>(n));
      continue;
    }
    if (n == 0) return false;
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK;
  }
}

// ECHILD counts as finished too, since there is then no child left to wait for and the caller
// would otherwise poll until the time-out.
bool reaped(pid_t pid) {
  int status = 0;
  const pid_t r = waitpid(pid, &status, WNOHANG);
  return r == pid || (r < 0 && errno == ECHILD);
}

void terminateHandler() {
  VTaskManager& tm = VTaskManager::instance();
  if (std::exception_ptr e = std::current_exception()) {
    tm.exceptionHandlerShouldLogException(
        DescribeException(e), kLogUncaughtExceptionMask | kHandleUncaughtExceptionMask | kTopLevelBits);
  } else {
    tm.exceptionHandlerShouldLogException(
        {"std::terminate", "called without an active exception"},
        kLogUncaughtExceptionMask | kHandleUncaughtExceptionMask | kTopLevelBits);
  }
  tm.printStackTrace(nullptr);
  // abort does not flush stdio buffers, so pending output has to be written here.
  std::fflush(stdout);
  std::terminate_handler previous = logger().previousTerminate;
  // The comparison with this handler prevents endless recursion.
  if (previous && previous != &terminateHandler) previous();
  std::abort();
}

}  // namespace

pthread_t MainThreadHandle() {
  return gMainThread;
}

bool IsMainThread() {
  return gMainThreadSet.load(std::memory_order_acquire) && pthread_equal(pthread_self(), gMainThread);
}

std::string RealHomeFolder() {
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* found = nullptr;
  const int rc = getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found);
  if (rc == 0 && found && found->pw_dir && *found->pw_dir) return found->pw_dir;
  const char* home = std::getenv("HOME");
  LogAtLevel(kLogError, "RealHomeFolder: no user database entry for uid %u (%s), using $HOME '%s'\n",
             static_cast<unsigned>(getuid()), rc ? std::strerror(rc) : "not found", home ? home : "");
  return home ? home : "";
}

bool IsSandboxed() {
  static const bool sandboxed = [] {
    const std::string real = RealHomeFolder();
    const std::string home = HomeFolder();
    if (real == home) return false;
    LogAtLevel(kLogInfo, "running in sandbox %@ vs. %@", real, home);
    return true;
  }();
  return sandboxed;
}

VTaskManager& VTaskManager::instance() {
  static VTaskManager* shared = new VTaskManager;
  return *shared;
}

VTaskManager::VTaskManager() {
  bool expected = false;
  // Set once: the first creator is the main thread.
  if (!gMainThreadSet.load(std::memory_order_acquire)) {
    gMainThread = pthread_self();
    gMainThreadSet.compare_exchange_strong(expected, true, std::memory_order_release);
  }
}

std::string VTaskManager::unixShellCommand(const std::string& launchPath, const std::string& argument) {
  std::vector<std::string> args = splitArguments(argument);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(launchPath.c_str()));
  // argv points into launchPath and args, so neither may change until posix_spawn has returned.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    SystemLog("!!!!!!!! ERROR, shell command threw exception: %@ %@ (%s)", launchPath, argument,
              std::strerror(errno));
    return {};
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The duplicate made by dup2 does not inherit close-on-exec, so the command keeps its standard
  // output while both original pipe ends close at exec.
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, launchPath.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent must drop its write end, or the pipe would never report its end.
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    SystemLog("!!!!!!!! ERROR, shell command threw exception: %@ %@ (%s)", launchPath, argument,
              std::strerror(rc));
    return {};
  }
  fcntl(fds[0], F_SETFL, fcntl(fds[0], F_GETFL) | O_NONBLOCK);

  // Read while waiting, so an output larger than the pipe never stalls it.
  std::string output;
  bool pipeOpen = true;
  bool exited = false;
  const uint64_t launched = GetWallClockMilliseconds();
  while (!exited) {
    if (pipeOpen) {
      pollfd p{fds[0], POLLIN, 0};
      poll(&p, 1, kShellPollMs);
      pipeOpen = drainPipe(fds[0], output);
    } else {
      // At its end the pipe makes poll return at once, so a sleep keeps this loop from spinning.
      usleep(kShellPollMs * 1000);
    }
    exited = reaped(pid);
    if (!exited && GetWallClockMilliseconds() - launched > static_cast<uint64_t>(kShellTimeoutMs)) break;
  }
  // Escalates from SIGINT to SIGTERM to SIGKILL, 100 ms apart, so a command that ignores the first
  // two ends about 1.2 s after launch. Each step checks for the exit first, because a reaped pid
  // may already belong to another process. Output read so far is discarded.
  if (!exited) {
    kill(pid, SIGINT);
    usleep(kShellStopStepUs);
    if (!reaped(pid)) {
      kill(pid, SIGTERM);
      usleep(kShellStopStepUs);
      if (!reaped(pid)) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
      }
    }
    close(fds[0]);
    LogAtLevel(kLogError, "ERROR, shell command timed out: %@ %@", launchPath, argument);
    return {};
  }
  // What the command wrote just before it ended; children it left behind may
  // hold the pipe open, so take only what is there.
  if (pipeOpen) drainPipe(fds[0], output);
  close(fds[0]);
  return Utf8OrMacRoman(output);
}

std::string VTaskManager::libraryPath() const {
  // A relative XDG_DATA_HOME is ignored and the default folder used.
  if (const char* data = std::getenv("XDG_DATA_HOME"); data && data[0] == '/') return data;
  return HomeFolder() + "/.local/share";
}

void VTaskManager::setDeveloperUserName(const std::string& name) {
  LoggerState& s = logger();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.developerUser = name;
}

// May be called again: the mask is recomputed but the handler is set once, otherwise
// previousTerminate would become terminateHandler itself. The developer name is compared only
// here, so a later setDeveloperUserName has no effect on the mask until the next call.
void VTaskManager::installExceptionLogger() {
  LoggerState& s = logger();
  std::lock_guard<std::mutex> lock(s.mutex);
  const char* user = std::getenv("USER");
  const bool developer = !s.developerUser.empty() && user && s.developerUser == user;
  s.mask = developer ? kDeveloperExceptionMask : kDefaultExceptionMask;
  if (!s.installed) {
    s.previousTerminate = std::set_terminate(&terminateHandler);
    s.installed = true;
  }
}

unsigned VTaskManager::exceptionMask() const {
  LoggerState& s = logger();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.mask;
}

bool VTaskManager::exceptionHandlerShouldLogException(const ExceptionReport& exception, unsigned mask) {
  // Stops a report raised by the logging below on the same thread from recursing.
  if (tNesting > 0) return false;
  ++tNesting;
  LoggerState& s = logger();
  bool logNonFatal = false;
  bool logUncaught = false;
  {
    // The lock covers only the counting and the decision. Logging happens after its release
    // because the console log reads FatalExceptionPending, which takes the same non-recursive
    // mutex.
    std::lock_guard<std::mutex> lock(s.mutex);
    if (mask & kOtherExceptionBits) {
      ++s.nonFatalCount;
      const double now = wallSeconds();
      // The first nine caught exceptions are logged; from the tenth on, one is logged only if more
      // than 300 seconds have passed since the previous one. The time is updated even for unlogged
      // ones, so an exception every 60 seconds stays silent after the ninth.
      logNonFatal = s.nonFatalCount < kNonFatalLogLimit || now - s.lastNonFatal > kNonFatalQuietSeconds;
      s.lastNonFatal = now;
    } else {
      s.fatal = true;
    }
    // The terminate handler passes the top-level bits, so its reports are logged while this count
    // is below ten.
    if (mask & kTopLevelBits) ++s.topLevelCount;
    logUncaught = exception.name == "NSUncaughtRuntimeErrorException" ||
                  exception.name == "NSUncaughtSystemExceptionException" ||
                  ((mask & kTopLevelBits) && s.topLevelCount < kTopLevelLogLimit);
  }
  if (logNonFatal) {
    LogAtLevel(kLogError, "ERROR: Caught non-fatal exception '%@' %@", exception.name,
               IsMainThread() ? "in main thread" : "in other thread");
    LogAtLevel(kLogError, "ERROR: %@", exception.reason);
  }
  if (logUncaught) {
    LogAtLevel(kLogError, "!!!!!!!!!!!!!! ERROR uncaught exception: %@, reason: %@", exception.name,
               exception.reason);
  }
  --tNesting;
  return false;
}

void VTaskManager::reportCaughtException(const std::exception& e) {
  reportCaughtException(ExceptionReport{demangledName(typeid(e)), e.what()});
}

void VTaskManager::reportCaughtException(const ExceptionReport& e) {
  const unsigned mask = exceptionMask();
  if (!(mask & kOtherExceptionBits)) return;  // caught exceptions are the developer's business only
  // Only the "other" bits are passed on: 0x3F3 becomes 0x300. With the top-level bits left in, a
  // caught exception would also be counted and logged as uncaught.
  exceptionHandlerShouldLogException(e, mask & kOtherExceptionBits);
}

bool VTaskManager::checkForFatalException() {
  LoggerState& s = logger();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (!s.fatal) return false;
  // The flag is cleared even when the answer is false, so a later fatal exception does not stay
  // pending after the first has been reported.
  s.fatal = false;
  if (s.fatalReported) return false;
  s.fatalReported = true;
  return true;
}

bool FatalExceptionPending() {
  LoggerState& s = logger();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.fatal;
}

void VTaskManager::printStackTrace(const std::exception* exception) {
  if (exception) SystemLog("No exception stack trace available... doing backtrace");
  void* frames[kStackFrames];
  const int n = backtrace(frames, kStackFrames);
  backtrace_symbols_fd(frames, n, STDERR_FILENO);
  // backtrace_symbols_fd writes straight to the descriptor, so buffered stdout text must go out
  // first to keep the order.
  std::fflush(stdout);
  backtrace_symbols_fd(frames, n, STDOUT_FILENO);
  SystemLog("end doBacktrace size %lu", static_cast<unsigned long>(n));
}

// Rethrows the exception to learn its dynamic type. A null pointer gives an empty report; a thrown
// int gives the name "int" and an empty reason.
ExceptionReport DescribeException(std::exception_ptr e) {
  ExceptionReport out;
  if (!e) return out;
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    out.name = demangledName(typeid(ex));
    out.reason = ex.what();
  } catch (...) {
    if (const std::type_info* type = abi::__cxa_current_exception_type()) {
      out.name = demangledName(*type);
    } else {
      out.name = "unknown exception";
    }
  }
  return out;
}
