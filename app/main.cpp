// ZeloPlayer entry point: the Qt application on the main thread, an orderly
// shutdown on SIGINT and SIGTERM.
#include <sys/stat.h>
#include <unistd.h>
#include <QApplication>
#include <QSocketNotifier>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/DebugMenu.h"
#include "core/LogFolders.h"
#include "core/ProcessArguments.h"
#include "core/TnLog.h"
#include "core/VTaskManager.h"
#include "effects/ZeloEffects.h"

namespace {

int gSignalPipe[2] = {-1, -1};

void onTerminateSignal(int sig) {
  const unsigned char b = static_cast<unsigned char>(sig);
  ssize_t ignored = write(gSignalPipe[1], &b, 1);
  (void)ignored;
}

// Without a display the program runs headless: Qt's offscreen platform and
// EGL's surfaceless platform.
void chooseHeadlessPlatformIfNeeded() {
  const bool hasDisplay = std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY");
  if (!hasDisplay && !std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  if (!hasDisplay && !std::getenv("EGL_PLATFORM")) setenv("EGL_PLATFORM", "surfaceless", 1);
}

constexpr const char* kAppName = "ZeloPlayer";
constexpr const char* kShortVersion = "0.1.0";
constexpr const char* kBuildVersion = "1";

// The main log, open for the life of the process.
TnLog* gMainLog = nullptr;

// The log comes first: everything after it (Qt included) writes into the
// per-run file. The main thread is recorded before any other thread exists.
void startLogging(int argc, char** argv) {
  SetProcessArguments(argc, argv);
  VTaskManager::instance();
  // No main menu yet: the main window registers its menu bar when it exists.
  InstallDebugMenuHook(nullptr);
  gMainLog = new TnLog;
  gMainLog->initWithPath(DefaultLogFolder(), "%s %s r%s [%d] starting up...\n", kAppName, kShortVersion,
                         kBuildVersion, static_cast<int>(getpid()));
  TnLog::setLogLevel(kLogVerbose);
  gMainLog->setLoggingTag("Zelo");
  VTaskManager::instance().installExceptionLogger();
}

}  // namespace

int main(int argc, char** argv) {
  chooseHeadlessPlatformIfNeeded();
  umask(002);
  startLogging(argc, argv);

  QApplication app(argc, argv);
  QApplication::setApplicationName("ZeloPlayer");

  if (pipe(gSignalPipe) != 0) {
    gMainLog->e("pipe: %s\n", std::strerror(errno));
    return 1;
  }
  struct sigaction sa {};
  sa.sa_handler = onTerminateSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  QSocketNotifier signalNotifier(gSignalPipe[0], QSocketNotifier::Read);
  QObject::connect(&signalNotifier, &QSocketNotifier::activated, [&] {
    unsigned char sig = 0;
    ssize_t ignored = read(gSignalPipe[0], &sig, 1);
    (void)ignored;
    gMainLog->i("ZeloPlayer stopping on signal %d\n", sig);
    QApplication::quit();
  });

  gMainLog->i("ZeloPlayer starting (effects library %.1f, platform %@)\n", ZeloEffectsVersionNumber,
              QApplication::platformName().toStdString());

  const int rc = app.exec();
  gMainLog->i("ZeloPlayer stopped\n");
  gMainLog->flush();
  return rc;
}
