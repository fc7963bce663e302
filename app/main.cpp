// ZeloPlayer entry point: the process is prepared, the log opened, then the
// application object, the preference store, the controller with its timer,
// the render thread and its 60 Hz frame source come up; SIGINT and SIGTERM
// quit through the same terminate path as the Quit command.
#include <sys/stat.h>
#include <unistd.h>
#include <QMetaObject>
#include <QSocketNotifier>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/AppController.h"
#include "app/AppServices.h"
#include "app/DebugMenu.h"
#include "app/EventCatcher.h"
#include "app/PrefStore.h"
#include "app/ProcessSetup.h"
#include "app/RenderGate.h"
#include "app/StatusLine.h"
#include "console/ConsoleLibrary.h"
#include "console/VLog.h"
#include "core/LogFolders.h"
#include "core/LogPrintf.h"
#include "core/ProcessArguments.h"
#include "core/TnLog.h"
#include "core/UserDefaults.h"
#include "core/VTaskManager.h"
#include "effects/ZeloEffects.h"
#include "inputs/TimecodeReader.h"
#include "inputs/timecode/NetworkTimecode.h"
#include "outputs/DisplayLinkStandIn.h"
#include "outputs/model/MixRectangle.h"
#include "platform/WorkQueue.h"
#include "render/gpu/RenderContext.h"
#include "ui/player/PatchState.h"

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

// The main log, open for the life of the process.
TnLog* gMainLog = nullptr;
zelo::AppController* gController = nullptr;
std::atomic<uint64_t> gFrames{0};

// The log comes first: everything after it (Qt included) writes into the
// per-run file. The main thread is recorded before any other thread exists.
void startLogging(int argc, char** argv) {
  SetProcessArguments(argc, argv);
  VTaskManager::instance();
  zelo::MainQueue::setMainThread();
  // No main menu yet: the main window registers its menu bar when it exists.
  InstallDebugMenuHook(nullptr);
  gMainLog = new TnLog;
  gMainLog->initWithPath(DefaultLogFolder(), "%s %s r%s [%d] starting up...\n", kAppName,
                         zelo::ShortVersionString(), zelo::BuildVersionString(), static_cast<int>(getpid()));
  TnLog::setLogLevel(kLogVerbose);
  gMainLog->setLoggingTag("Zelo");
  VTaskManager::instance().installExceptionLogger();
}

bool isFullScreen() {
  return gController && gController->isInFullScreenMode();
}

}  // namespace

int main(int argc, char** argv) {
  chooseHeadlessPlatformIfNeeded();
  zelo::PrepareProcess();
  startLogging(argc, argv);
  // Console log texts go through the console library's sink from here on.
  InitConsoleLibrary();

  zelo::ZeloApplication app(argc, argv);
  QApplication::setApplicationName(kAppName);
  zelo::ApplyDarkAppearance(app);
  // Closures for the main thread land on the Qt event loop.
  zelo::MainQueue::setDispatcher(
      [&app](zelo::Closure job) { QMetaObject::invokeMethod(&app, std::move(job), Qt::QueuedConnection); });

  // The support folder must exist before anything is kept in it.
  zelo::GetSupportFolder();

  zelo::PrefStore prefs;
  SetPrefsProvider(&prefs);
  zelo::PrefStoreHooks prefHooks;
  prefHooks.dmxUniverse = zelo::GetDmxUniverse;
  prefs.setHooks(prefHooks);
  prefs.clearSaveMark();
  zelo::InitPatchPrefs();
  zelo::SetServerAlias(GetPrefString("alias"));
  zelo::SetCameraSyncConfigured(GetIntPref("cam_sync") > 0);

  zelo::AppController controller(prefs);
  gController = &controller;
  zelo::AppHooks hooks;
  hooks.terminate = [] { QApplication::quit(); };
  controller.setHooks(hooks);
  zelo::StatusLine statusLine(controller.window().statusText());
  zelo::SetStatusLine(&statusLine);
  // Console warnings and errors reach the status line from any thread.
  SetStatusTextHook([](const char* text) { zelo::ShowStatusText(std::string(text)); });
  SetFullScreenModeQuery(isFullScreen);

  // Timecode: this server is the network timecode master; the linear
  // timecode reader listens on the chosen audio input ("None" when unset).
  SetNetworkTimecodeMaster(true);
  StartTimecodeReader(GetPrefString("audioInputUID"));

  zelo::EventCatcherHooks catcherHooks;
  catcherHooks.isInFullScreenMode = isFullScreen;
  // The output screens' cursor manager registers here once it exists.
  catcherHooks.fullScreenCursorManagement = [] {};
  app.catcher().setHooks(catcherHooks);

  zelo::StatusRecordHooks statusHooks;
  statusHooks.dmxUniverse = zelo::GetDmxUniverse;
  statusHooks.dmxProfile = zelo::GetDmxProfile;
  statusHooks.dmxMasterCount = zelo::GetDmxMasterCount;
  statusHooks.isFullScreen = isFullScreen;
  zelo::SetStatusRecordHooks(statusHooks);

  // The render core reads the mixes and their cameras through the model
  // registered here, before the render thread starts.
  zelo::MixRectangles::shared().registerWithRenderer();

  // The render core's device and shared GPU objects, once, before any screen
  // or layer exists. Without a device rendering stays off.
  ZeloInitRenderContext();

  // The render thread first; it waits for its gate until frames are offered.
  zelo::FrameHooks frameHooks;
  frameHooks.runDisplayFrame = [] {
    if (gFrames.fetch_add(1) == 0) LogLine("Render thread drawing frames");
  };
  zelo::SetFrameHooks(frameHooks);
  zelo::RenderThread renderThread;
  renderThread.start();
  // Until the output screens drive it, the sync screen's display link is the
  // 60 Hz stand-in, so a server without a display still runs its frames.
  zelo::StandInDisplayLink displayLink;
  displayLink.setCallback(zelo::DisplayLinkRenderTick);
  displayLink.start();

  controller.armSplash();
  controller.scanForScreens();
  controller.setWindowTitle();
  controller.startAnimationTimer();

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

  // Filters are made by name from here on: the effects library registers its
  // names once, on this thread, before any filter exists.
  ZeloEffectsRegistrar::registerAllFilters();

  const int rc = app.exec();

  // Orderly shutdown: the frame source, then the render thread (it wakes at
  // once on the quitting flag), then what the loop served.
  zelo::SetQuitting(true);
  displayLink.stop();
  renderThread.stop();
  ShutdownTimecodeReader();
  SetStatusTextHook(nullptr);
  zelo::SetStatusLine(nullptr);
  zelo::MainQueue::setDispatcher({});
  SetFullScreenModeQuery(nullptr);
  gController = nullptr;
  if (prefs.saveMark() != 0) SavePrefsFile();
  prefs.userDefaults().synchronize();
  SetPrefsProvider(nullptr);
  gMainLog->i("ZeloPlayer stopped after %llu frames\n", static_cast<unsigned long long>(gFrames.load()));
  gMainLog->flush();
  return rc;
}
