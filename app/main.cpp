// ZeloPlayer entry point: the Qt application on the main thread, an orderly
// shutdown on SIGINT and SIGTERM.
#include <QApplication>
#include <QSocketNotifier>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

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

}  // namespace

int main(int argc, char** argv) {
  chooseHeadlessPlatformIfNeeded();
  umask(002);

  QApplication app(argc, argv);
  QApplication::setApplicationName("ZeloPlayer");

  if (pipe(gSignalPipe) != 0) {
    std::perror("pipe");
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
    std::printf("ZeloPlayer stopping on signal %d\n", sig);
    std::fflush(stdout);
    QApplication::quit();
  });

  std::printf("ZeloPlayer starting (effects library %.1f, platform %s)\n", ZeloEffectsVersionNumber,
              QApplication::platformName().toUtf8().constData());
  std::fflush(stdout);

  const int rc = app.exec();
  std::printf("ZeloPlayer stopped\n");
  std::fflush(stdout);
  return rc;
}
