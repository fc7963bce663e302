/*
 * Handles how the process ends, restarts and hears signals. Early start-up records the image and
 * installs the handlers, which work from file-scope state prepared beforehand. An ordered relaunch
 * is first stored as a request with its fallback command; RelaunchInPlace takes that request at
 * the very end, tries execve on the recorded image and spawns the fallback if that fails.
 * Interrupt and terminate signals travel as bytes through a pipe to the watcher on the Qt event
 * loop, whereas a memory fault reports itself, forks the prepared command and exits.
 */
#include "app/ProcessLifecycle.h"

#include <dirent.h>
#include <execinfo.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <unistd.h>
#include <QTimer>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/RenderGate.h"
#include "core/LogPrintf.h"

extern char** environ;

namespace zelo {
namespace {

// The crash handler's prepared state: fixed storage, written once at
// installation, only read inside the handler.
constexpr size_t kMaxCrashArgs = 8;
constexpr size_t kCrashArgBytes = 1024;
char gCrashArgStorage[kMaxCrashArgs][kCrashArgBytes];
// The extra slot holds the null that execve needs after the last argument, even when all eight are
// used.
char* gCrashArgv[kMaxCrashArgs + 1];
char gCrashLine[256];
size_t gCrashLineLength = 0;
// Cleared while InstallCrashHandler rewrites the arguments, so a crash during a repeated
// installation is still reported but does not start a half-written command.
volatile sig_atomic_t gCrashHandlerArmed = 0;
// Takes the log's place on standard output, so the descriptor is never
// reused for another file while the other threads run out.
int gDevNull = -1;

constexpr int kCrashBacktraceDepth = 48;

// Fixed-size text assembly for the handler: no allocation, no locale, no
// stdio.
struct CrashText {
  char buffer[256];
  size_t length = 0;
  void add(const char* text) {
    while (*text && length < sizeof buffer) buffer[length++] = *text++;
  }
  // Digits are produced lowest first and copied back in reverse: 305 is collected as 5, 0, 3. The
  // do loop lets zero print as "0".
  void addDecimal(unsigned long long v) {
    char digits[24];
    int n = 0;
    do {
      digits[n++] = static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v && n < 24);
    while (n && length < sizeof buffer) buffer[length++] = digits[--n];
  }
  void addHex(uintptr_t v) {
    add("0x");
    char digits[2 * sizeof v];
    int n = 0;
    do {
      digits[n++] = "0123456789abcdef"[v & 0xf];
      v >>= 4;
    } while (v && n < static_cast<int>(sizeof digits));
    while (n && length < sizeof buffer) buffer[length++] = digits[--n];
  }
};

// Which signal, where and on which thread, then the raw return addresses
// (symbolised later with addr2line against the binary).
void WriteCrashDetails(int sig, const siginfo_t* info) {
  CrashText t;
  t.add("\n### ");
  t.add(sig == SIGBUS ? "SIGBUS" : "SIGSEGV");
  t.add(" at address ");
  t.addHex(info ? reinterpret_cast<uintptr_t>(info->si_addr) : 0);
  t.add(" (code ");
  // si_code can be negative, as for a signal sent by tgkill; through unsigned, -6 is logged as
  // 4294967290.
  t.addDecimal(info ? static_cast<unsigned>(info->si_code) : 0);
  t.add(") in thread ");
  t.addDecimal(static_cast<unsigned long long>(gettid()));
  char name[17] = {};
  if (prctl(PR_GET_NAME, name, 0, 0, 0) == 0) {
    t.add(" '");
    t.add(name);
    t.add("'");
  }
  t.add("\n");
  ssize_t ignored = write(STDOUT_FILENO, t.buffer, t.length);
  (void)ignored;
  void* frames[kCrashBacktraceDepth];
  const int depth = backtrace(frames, kCrashBacktraceDepth);
  if (depth > 0) backtrace_symbols_fd(frames, depth, STDOUT_FILENO);
}

void CrashHandler(int sig, siginfo_t* info, void*) {
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  // Default handling comes back before anything else, so a second fault while reporting ends the
  // process instead of entering this handler again.
  sigaction(SIGBUS, &dfl, nullptr);
  sigaction(SIGSEGV, &dfl, nullptr);
  WriteCrashDetails(sig, info);
  if (gCrashLineLength) {
    ssize_t ignored = write(STDOUT_FILENO, gCrashLine, gCrashLineLength);
    (void)ignored;
  }
  if (gDevNull >= 0)
    dup2(gDevNull, STDOUT_FILENO);
  else
    close(STDOUT_FILENO);
  SetQuittingFromSignalHandler();
  if (gCrashHandlerArmed && gCrashArgv[0]) {
    // _Fork skips the pthread_atfork handlers that fork would run, which could wait for locks held
    // by the crashed thread.
    const pid_t pid = _Fork();
    if (pid == 0) {
      setsid();
      execve(gCrashArgv[0], gCrashArgv, environ);
      _exit(127);
    }
  }
  sleep(kCrashRelaunchSleepSeconds);
  // _exit skips exit handlers and static destructors, which could hang or fault again on damaged
  // state.
  _exit(1);
}

// The image a relaunch in place starts again.
struct ProcessImage {
  std::string executable;
  std::vector<std::string> arguments;
  std::vector<std::string> environment;
  sigset_t signalMask{};
  // True only with both a path and at least one argument, which is why ExecProgramInPlace may
  // assign to arguments[0].
  bool recorded = false;
};
ProcessImage gImage;
std::atomic<bool> gRelaunchInPlace{false};
std::vector<std::string> gRelaunchFallback;

// The pointers lead into the strings' own buffers, so the vector passed in must stay alive and
// unchanged until execve has been called.
std::vector<char*> PointersTo(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (std::string& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// Descriptors a new image must not inherit (sockets bound to the show's
// ports, the log file, pipes): all of them above standard error.
void CloseDescriptorsOnExec() {
  // Descriptors are marked, not closed, so they remain usable if execve fails. Where the kernel
  // refuses this call, the walk over /proc/self/fd does the same one by one.
  if (close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
  std::vector<int> fds;
  if (DIR* dir = opendir("/proc/self/fd")) {
    while (const dirent* e = readdir(dir)) {
      // The entries "." and ".." become 0 here and are dropped by the test for descriptors above
      // standard error.
      const int fd = std::atoi(e->d_name);
      if (fd > STDERR_FILENO && fd != dirfd(dir)) fds.push_back(fd);
    }
    closedir(dir);
  }
  for (int fd : fds) fcntl(fd, F_SETFD, fcntl(fd, F_GETFD) | FD_CLOEXEC);
}

int gSignalPipe[2] = {-1, -1};
volatile std::sig_atomic_t gQuitSignalled = 0;

void OnQuitSignal(int sig) {
  gQuitSignalled = 1;
  // write may change errno, which the interrupted code could be about to read.
  const int saved = errno;
  const unsigned char b = static_cast<unsigned char>(sig);
  ssize_t ignored = write(gSignalPipe[1], &b, 1);
  (void)ignored;
  errno = saved;
}

}  // namespace

void RecordProcessImage(int argc, const char* const* argv, const char* const* envp) {
  gImage = {};
  char path[PATH_MAX];
  // readlink adds no terminator, so the string is built from the returned length.
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n > 0) gImage.executable.assign(path, static_cast<size_t>(n));
  for (int i = 0; i < argc && argv && argv[i]; ++i) gImage.arguments.emplace_back(argv[i]);
  for (size_t i = 0; envp && envp[i]; ++i) gImage.environment.emplace_back(envp[i]);
  // With a null new set this call changes nothing and just reads the current mask.
  pthread_sigmask(SIG_SETMASK, nullptr, &gImage.signalMask);
  gImage.recorded = !gImage.executable.empty() && !gImage.arguments.empty();
}

void RequestRelaunchInPlace(std::vector<std::string> fallback) {
  // The command is stored before the flag is raised, so whoever sees the request also finds its
  // fallback.
  gRelaunchFallback = std::move(fallback);
  gRelaunchInPlace = true;
}

bool RelaunchInPlaceRequested() {
  return gRelaunchInPlace.load();
}

void RelaunchInPlace() {
  // Taking the request and clearing it in one step makes a second call do nothing.
  if (!gRelaunchInPlace.exchange(false)) return;
  int error = ENOENT;
  if (gImage.recorded) {
    // execve throws away unwritten stdio buffers, so they are flushed while this image still
    // exists.
    std::fflush(nullptr);
    CloseDescriptorsOnExec();
    // The signal mask survives execve; without this, signals blocked since start-up would stay
    // blocked in the new run.
    pthread_sigmask(SIG_SETMASK, &gImage.signalMask, nullptr);
    std::vector<char*> argv = PointersTo(gImage.arguments);
    std::vector<char*> envp = PointersTo(gImage.environment);
    execve(gImage.executable.c_str(), argv.data(), envp.data());
    error = errno;
  }
  std::fprintf(stderr, "### relaunch in place of '%s' failed (%s), starting the relauncher\n",
               gImage.executable.c_str(), std::strerror(error));
  SpawnDetached(gRelaunchFallback);
}

void ExecProgramInPlace(const std::string& program, std::string* error) {
  if (!gImage.recorded) {
    if (error) *error = "the process image was not recorded";
    return;
  }
  std::vector<std::string> arguments = gImage.arguments;
  arguments[0] = program;
  std::vector<std::string> environment = gImage.environment;
  std::fflush(nullptr);
  CloseDescriptorsOnExec();
  sigset_t current;
  pthread_sigmask(SIG_SETMASK, &gImage.signalMask, &current);
  std::vector<char*> argv = PointersTo(arguments);
  std::vector<char*> envp = PointersTo(environment);
  execve(program.c_str(), argv.data(), envp.data());
  const int failed = errno;
  // After a failed execve this process carries on, so it gets back the mask it had before the
  // attempt.
  pthread_sigmask(SIG_SETMASK, &current, nullptr);
  if (error) *error = std::strerror(failed);
}

std::vector<std::string> MakeRelaunchCommand(const std::string& resourcePath, const std::string& program) {
  return {resourcePath + "/relauncher", "-d", std::to_string(kRelaunchDelaySeconds), "-p", program};
}

int SpawnDetached(const std::vector<std::string>& argv) {
  if (argv.empty()) return -1;
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  pid_t pid = -1;
  // posix_spawn returns the error number instead of setting errno, and takes args[0] as a path
  // without searching PATH.
  const int rc = posix_spawn(&pid, args[0], nullptr, &attr, args.data(), environ);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    LogPrintf("### relauncher did not start (%s): %s\n", std::strerror(rc), argv[0].c_str());
    return -1;
  }
  return pid;
}

void InstallCrashHandler(const std::vector<std::string>& relaunchArgv, const std::string& programName) {
  gCrashHandlerArmed = 0;
  size_t n = 0;
  for (; n < relaunchArgv.size() && n < kMaxCrashArgs; ++n) {
    std::snprintf(gCrashArgStorage[n], kCrashArgBytes, "%s", relaunchArgv[n].c_str());
    gCrashArgv[n] = gCrashArgStorage[n];
  }
  gCrashArgv[n] = nullptr;
  const int len =
      std::snprintf(gCrashLine, sizeof gCrashLine, "\n### %s crashed, relaunching\n", programName.c_str());
  // snprintf returns the length it wanted, not what fitted: a name of 300 characters gives 327,
  // and 255 is kept.
  gCrashLineLength = len > 0 ? std::min(static_cast<size_t>(len), sizeof gCrashLine - 1) : 0;
  if (gDevNull < 0) gDevNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
  // The first backtrace loads the unwinder (which allocates): done here, so
  // the handler's own call only walks the stack.
  void* warm[1];
  backtrace(warm, 1);
  gCrashHandlerArmed = 1;
  struct sigaction sa {};
  sa.sa_sigaction = CrashHandler;
  sigemptyset(&sa.sa_mask);
  // SA_NODEFER leaves the signal unblocked inside the handler, and SA_SIGINFO supplies the
  // faulting address.
  sa.sa_flags = SA_NODEFER | SA_SIGINFO;
  sigaction(SIGBUS, &sa, nullptr);
  sigaction(SIGSEGV, &sa, nullptr);
}

void RemoveCrashHandler() {
  gCrashHandlerArmed = 0;
  signal(SIGBUS, SIG_DFL);
  signal(SIGSEGV, SIG_DFL);
}

bool QuitSignalPending() {
  return gQuitSignalled != 0;
}

bool InstallQuitSignalHandler() {
  // The early start-up call and the watcher's constructor both come here; the second finds the
  // pipe made and keeps any bytes waiting in it.
  if (gSignalPipe[0] >= 0) return true;
  // Non-blocking matters at both ends: the handler cannot hang on a full pipe, and readSignal's
  // loop ends once the pipe is empty.
  if (pipe2(gSignalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    LogPrintf("### signal pipe: %s\n", std::strerror(errno));
    return false;
  }
  struct sigaction sa {};
  sa.sa_handler = OnQuitSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  return true;
}

SignalWatcher::SignalWatcher(std::string programName, std::function<void(int sig)> quit, QObject* parent)
    : QObject(parent), programName_(std::move(programName)), quit_(std::move(quit)) {
  // On failure notifier_ stays null, so installed() is false and the destructor leaves the signal
  // handling alone.
  if (!InstallQuitSignalHandler()) return;
  // A signal that came during start-up is waiting in the pipe: the notifier
  // fires for it as soon as the event loop runs.
  notifier_ = new QSocketNotifier(gSignalPipe[0], QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, [this] { readSignal(); });
}

SignalWatcher::~SignalWatcher() {
  if (!notifier_) return;
  signal(SIGINT, SIG_DFL);
  signal(SIGTERM, SIG_DFL);
}

void SignalWatcher::readSignal() {
  unsigned char sig = 0;
  while (read(gSignalPipe[0], &sig, 1) == 1) {
    LogPrintf("\n%s - received %s signal\n", programName_.c_str(), sig == SIGTERM ? "SIGTERM" : "SIGINT");
    // Each byte read schedules its own quit call. With the watcher as context, a pending call is
    // dropped if the watcher is destroyed first.
    QTimer::singleShot(kSigIntQuitDelayMs, this, [this, sig] {
      if (quit_) quit_(sig);
    });
  }
}

}  // namespace zelo
