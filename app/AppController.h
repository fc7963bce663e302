#pragma once
// The window-side application controller: its own window with the tab view,
// the start-up splash, the 30 Hz animation timer that does the main thread's
// housekeeping and runs the queued application commands, and the hooks
// through which it reaches the layers above (render, media, outputs,
// control), which ZeloPlayer's main registers.
#include <QLabel>
#include <QObject>
#include <QTabWidget>
#include <QTimer>
#include <QWidget>
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

namespace zelo {

class PrefStore;

struct AppHooks {
  // The display object's scene: started once when the splash closes; whether
  // it exists; slot 4 before a media rescan; the layer dump of command 40.
  std::function<void()> sceneStart;
  std::function<void()> releaseLayerResources;
  std::function<void()> dumpLayers;
  // The media scan, answering its error count; then the library generation
  // and the multi-screen editor are told.
  std::function<int()> scanMediaLibrary;
  std::function<void()> mediaLibraryChanged;
  // Output screens.
  std::function<void()> rescanWindowsMenu;
  std::function<void()> screensCheckConfigurations;
  std::function<int()> displayCount;  // the graphics environment's "displays"; default: Qt's screens
  std::function<void(bool)> goFullscreenOnAllDisplays;
  std::function<void()> applyPendingMixChanges;
  std::function<void()> updateCursorEvenWhenInactive;
  std::function<void()> checkNetworkVideoSources;
  // Control.
  std::function<bool(const std::string& path)> writeArtNetCapture;
  std::function<int()> globalMasterControlValue;
  std::function<void()> clearKeyDebugValue;
  // Media files by media number (kind) and file number; "" when none.
  std::function<std::string(int kind, int fileNumber)> mediaFilePath;
  std::function<std::string()> localMediaFolder;
  // Live application of a changed preference.
  std::function<void(const std::string& key, const std::string& text)> setLivePreference;
  // Ends the application through its terminate path (default: quit the
  // event loop).
  std::function<void()> terminate;
};

// The tab view and fields of the controller's own window.
class ControllerWindow : public QWidget {
  Q_OBJECT
 public:
  explicit ControllerWindow(QWidget* parent = nullptr);
  QTabWidget* tabs() const { return tabs_; }
  QLabel* mediaErrors() const { return mediaErrors_; }
  QLabel* statusText() const { return statusText_; }
  // An overlay with a title and an OK button over the tab view; the OK
  // button closes it.
  QWidget* addOverlay(const QString& title);

 private:
  QTabWidget* tabs_;
  QLabel* mediaErrors_;
  QLabel* statusText_;
};

class AppController : public QObject {
  Q_OBJECT
 public:
  static constexpr int kTimerIntervalMs = 33;  // 1/30 s
  static constexpr double kSplashSeconds = 3.0;
  static constexpr uint64_t kRescanDelayNs = 1'000'000'000;
  static constexpr uint64_t kRescanAfterSplashNs = 900'000'000;
  static constexpr uint64_t kFullScreenSwitchNs = 100'000'000;
  static constexpr int kEventPostTicks = 600;
  static constexpr int kScriptMediaKind = 0x09;
  static constexpr int kApplicationDefinedEvent = 1000 + 15;

  explicit AppController(PrefStore& prefs, QObject* parent = nullptr);
  ~AppController() override;
  static AppController* instance();

  void setHooks(AppHooks hooks);
  const AppHooks& hooks() const { return hooks_; }
  ControllerWindow& window() { return *window_; }
  QWidget& splash() { return *splash_; }

  // Seconds since the reference date; replaceable so tests step time.
  void setWallClock(std::function<double()> clock) { wallSeconds_ = std::move(clock); }
  double wallSeconds() const { return wallSeconds_(); }

  // Start-up: the splash closes after "splash_time" seconds, else 3.
  void armSplash();
  void setSplashRelease(double seconds) { splashRelease_ = seconds; }
  double splashRelease() const { return splashRelease_; }
  void startAnimationTimer();
  void animationTimerFired();
  void issueCommand();

  // Window methods.
  void closeSplash();
  void setWindowTitle();
  void scanForScreens();
  void showMediaErrors(int count);
  void handleException(int code, int p1, int p2);
  bool exceptionReported() const { return exceptionReported_; }

  // Full screen.
  void setFullScreenWanted(bool wanted) { fullScreenWanted_ = wanted; }
  bool fullScreenWanted() const { return fullScreenWanted_; }
  bool isInFullScreenMode() const { return fullScreenMode_.load(); }
  bool outputsActive() const { return outputsActive_; }
  void requestScreenRescan(uint64_t hostNs) { screenRescanTimeNs_ = hostNs; }
  bool relaunchRequested() const { return relaunch_; }
  bool sceneStarted() const { return sceneStarted_; }

  // Command 61: runs the script only when it is a regular file inside the
  // local media folder, owned by this user and writable by nobody else.
  // Returns the process id, or -1 when refused or not started.
  int runMediaScript(const std::string& path);

 private:
  void terminate();
  void applyBackupRole(int32_t word);
  void postApplicationDefinedEvent();

  PrefStore& prefs_;
  AppHooks hooks_;
  ControllerWindow* window_;
  QWidget* splash_;
  QTimer* timer_ = nullptr;
  std::function<double()> wallSeconds_;
  double splashRelease_ = 0;
  uint64_t screenRescanTimeNs_ = 0;
  bool fullScreenWanted_ = false;
  std::atomic<bool> fullScreenMode_{false};
  bool outputsActive_ = false;
  uint64_t fullScreenDeadlineNs_ = 0;
  int eventPostCounter_ = 0;
  bool sceneStarted_ = false;
  bool exceptionReported_ = false;
  bool relaunch_ = false;
  std::atomic<bool> mediaScanBusy_{false};
};

}  // namespace zelo
