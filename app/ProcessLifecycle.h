#pragma once
// What the process does around quitting: the relaunch in place at the end of
// an ordered quit, the separate "relauncher" program that the crash handler
// starts after a bus error or segmentation fault, and the interrupt and
// terminate signals, which quit through the normal terminate path on the
// main thread.
#include <QObject>
#include <QSocketNotifier>
#include <functional>
#include <string>
#include <vector>

namespace zelo {

inline constexpr int kRelaunchDelaySeconds = 5;
inline constexpr int kCrashRelaunchSleepSeconds = 2;
inline constexpr int kSigIntQuitDelayMs = 250;

// {"<resources>/relauncher", "-d", "5", "-p", "<executable>"}.
std::vector<std::string> MakeRelaunchCommand(const std::string& resourcePath, const std::string& program);
// Starts the command detached (its own session), without a shell; the pid,
// or -1 (logged) when it did not start.
int SpawnDetached(const std::vector<std::string>& argv);

// The process as it was started: executable, arguments, environment and
// signal mask, taken at the top of main before anything changes them.
void RecordProcessImage(int argc, const char* const* argv, const char* const* envp);
// An ordered quit that relaunches asks for the relaunch here; the process
// replaces its image at its very end, after the shutdown, so the new run has
// the same process id and parent (a supervisor keeps it), the same
// arguments and the same environment. `fallback` (the relauncher command) is
// started instead when the image cannot be replaced.
void RequestRelaunchInPlace(std::vector<std::string> fallback);
bool RelaunchInPlaceRequested();
// Every descriptor above standard error closes on exec, the recorded signal
// mask comes back, then execve of the recorded image. Returns only when that
// failed, after one line on standard error (the log is closed by then) and
// the start of the fallback.
void RelaunchInPlace();
// Another program (a newer version of this one) in place of this process
// at once, with the recorded arguments and environment: the same process
// id, so a supervisor keeps it. Returns only when that failed, with errno's
// text in *error.
void ExecProgramInPlace(const std::string& program, std::string* error);

// The crash handler for SIGBUS and SIGSEGV. Everything it needs is prepared
// here, so the handler itself only makes async-signal-safe calls: default
// handling back, the signal, faulting address, thread and return addresses
// and one fixed line written to the log descriptor, the log
// closed, the quitting flag raised, fork and execve of the relaunch command,
// two seconds' sleep, _exit(1).
void InstallCrashHandler(const std::vector<std::string>& relaunchArgv, const std::string& programName);
void RemoveCrashHandler();

// SIGINT and SIGTERM: the handler writes one byte to a pipe; the main thread
// logs "\n%s - received SIGINT signal\n" (or SIGTERM) and 0.25 s later hands
// the signal to the quit it was given.
//
// True from the moment such a signal arrived: long work on the main thread
// (a show load) asks this between its steps and stops early, so that the
// quit is not kept waiting.
bool QuitSignalPending();
// The handler alone, from the first moments of the process: a signal during
// start-up is kept (and QuitSignalPending is true) until the watcher, made
// late in start-up, takes it. False when the pipe cannot be made.
bool InstallQuitSignalHandler();
class SignalWatcher : public QObject {
  Q_OBJECT
 public:
  // quit runs on the main thread after the delay, with the signal.
  SignalWatcher(std::string programName, std::function<void(int sig)> quit, QObject* parent = nullptr);
  ~SignalWatcher() override;
  bool installed() const { return notifier_ != nullptr; }

 private:
  void readSignal();

  std::string programName_;
  std::function<void(int sig)> quit_;
  QSocketNotifier* notifier_ = nullptr;
};

}  // namespace zelo
