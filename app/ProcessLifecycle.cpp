#include "app/ProcessLifecycle.h"

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>
#include <QTimer>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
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
char* gCrashArgv[kMaxCrashArgs + 1];
char gCrashLine[256];
size_t gCrashLineLength = 0;
volatile sig_atomic_t gCrashHandlerArmed = 0;
// Takes the log's place on standard output, so the descriptor is never
// reused for another file while the other threads run out.
int gDevNull = -1;

void CrashHandler(int) {
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(SIGBUS, &dfl, nullptr);
  sigaction(SIGSEGV, &dfl, nullptr);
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
    const pid_t pid = _Fork();
    if (pid == 0) {
      setsid();
      execve(gCrashArgv[0], gCrashArgv, environ);
      _exit(127);
    }
  }
  sleep(kCrashRelaunchSleepSeconds);
  _exit(1);
}

int gSignalPipe[2] = {-1, -1};

void OnQuitSignal(int sig) {
  const int saved = errno;
  const unsigned char b = static_cast<unsigned char>(sig);
  ssize_t ignored = write(gSignalPipe[1], &b, 1);
  (void)ignored;
  errno = saved;
}

}  // namespace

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
  gCrashLineLength = len > 0 ? std::min(static_cast<size_t>(len), sizeof gCrashLine - 1) : 0;
  if (gDevNull < 0) gDevNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
  gCrashHandlerArmed = 1;
  struct sigaction sa {};
  sa.sa_handler = CrashHandler;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_NODEFER;
  sigaction(SIGBUS, &sa, nullptr);
  sigaction(SIGSEGV, &sa, nullptr);
}

void RemoveCrashHandler() {
  gCrashHandlerArmed = 0;
  signal(SIGBUS, SIG_DFL);
  signal(SIGSEGV, SIG_DFL);
}

SignalWatcher::SignalWatcher(std::string programName, std::function<void()> quit, QObject* parent)
    : QObject(parent), programName_(std::move(programName)), quit_(std::move(quit)) {
  if (gSignalPipe[0] < 0 && pipe2(gSignalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    LogPrintf("### signal pipe: %s\n", std::strerror(errno));
    return;
  }
  notifier_ = new QSocketNotifier(gSignalPipe[0], QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, [this] { readSignal(); });
  struct sigaction sa {};
  sa.sa_handler = OnQuitSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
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
    QTimer::singleShot(kSigIntQuitDelayMs, this, [this] {
      if (quit_) quit_();
    });
  }
}

}  // namespace zelo
