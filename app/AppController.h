#pragma once
// The window-side application controller: its own window with the tab view,
// the start-up splash, the 30 Hz animation timer that does the main thread's
// housekeeping and runs the queued application commands, and the hooks
// through which it reaches the layers above (render, media, outputs,
// control), which ZeloPlayer's main registers.
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QScreen>
#include <QMenuBar>
#include <QObject>
#include <QPointF>
#include <QRect>
#include <QSizeF>
#include <QTabWidget>
#include <QWindow>
#include <QTimer>
#include <QWidget>
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/AppMirrors.h"
#include "app/ControllerKeys.h"
#include "core/Value.h"
#include "ui/toolkit/HudTabView.h"
#include "ui/toolkit/OverlayView.h"
#include "ui/toolkit/ZeloSplashScreen.h"
#include "ui/toolkit/ZeloHudWindow.h"
#include "platform/NotificationCenter.h"

namespace zelo {

class MediaKeyStore;
class OscHeartbeat;
class PrefStore;
class SignalWatcher;
class UserDefaults;

// A video capture device as the device layer lists it.
struct CaptureDeviceInfo {
  std::string name;      // the localized name
  std::string uniqueId;  // stable across launches
  std::string manufacturer;
  bool hasVideo = true;
  std::string busInfo;  // where the device is plugged in
};

// The capture-card driver interface's version: its text and the number with
// major, minor, patch and build in one byte each, major highest.
// The capture-card output of the seed mixes: the device and mode the
// machine settings chose, and the mode's size (480 x 270 when the device does
// not list it), as the player's default layout gives its mix.
struct SeedCardOutput {
  uint64_t uid = 0;
  std::string mode;
  double width = 480, height = 270;
};

struct CaptureCardVersion {
  std::string text;
  uint64_t packed = 0;
};
inline constexpr uint64_t PackCaptureCardVersion(int major, int minor, int patch, int build) {
  return (static_cast<uint64_t>(major & 0xFF) << 24) | (static_cast<uint64_t>(minor & 0xFF) << 16) |
         (static_cast<uint64_t>(patch & 0xFF) << 8) | static_cast<uint64_t>(build & 0xFF);
}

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
  // Replaces the controller's own live dispatcher (tests record with it).
  std::function<void(const std::string& key, const std::string& text)> setLivePreference;
  // Ends the application through its terminate path (default: quit the
  // event loop).
  std::function<void()> terminate;
  // The document side's answer to a quit request (unset: quit); asked
  // before anything is marked as quitting.
  std::function<bool()> shouldTerminate;
  // SIGTERM: the document side's quit without a question (unset: none).
  std::function<void()> quitWithoutAsking;

  // ---- Start-up and the live table reach the layers above through these;
  // an unregistered one does nothing. ----
  // Process: the log object is released (closed) at the end of termination.
  std::function<void()> releaseLog;
  // Threads: the render thread of the frame gate.
  std::function<void()> startRenderThread;
  // Render core.
  std::function<bool()> initRenderContext;  // true when a GPU device exists
  std::function<void(int)> setRenderFrameDivision;
  std::function<void(bool)> setFrameDivisionTimeSync;
  std::function<void(double visual, double background)> setPositionScale;
  std::function<void(const std::string& definition)> addMasterControl;
  std::function<void(bool)> setDoubleBuffered;
  std::function<void(bool)> dmxPanicOpensDimmer;
  std::function<void()> prepareMediaScan;
  std::function<void()> registerAllFilters;
  // Control: the display object (true when made), the white-square flag,
  // the DMX-to-OSC converter, the remote access server, interface look-up,
  // the record-reset countdown.
  std::function<bool()> constructDisplayObject;
  std::function<void(int)> setDeathToTheWhite;
  std::function<void(const std::string& lines, const std::string& interface)> dmx2oscStart;
  std::function<void()> dmx2oscStop;
  std::function<void()> remoteAccessShutdown;
  std::function<std::optional<uint32_t>(const std::string& name)> interfaceAddressByName;
  std::function<std::string()> computerName;  // default: the host name
  std::function<void(int)> setRecordResetCountdown;
  // Media library and player engine.
  std::function<void()> initMediaLibrary;
  std::function<void()> loadPlayerPrefs;
  std::function<void()> loadMediaLibraryPrefs;
  std::function<void(const std::string& uid)> selectAudioOutput;
  std::function<void(int)> setClickTrackMode;
  std::function<void(const std::string&)> setPlaybackEaseValues;
  std::function<void()> saveMediaLibraryInfo;
  std::function<void()> stopImageSequencePreparation;
  std::function<void()> shutdownMediaEngine;
  // Mixes and output screens.
  std::function<void()> prepareScreens;
  std::function<void()> installDisplayLinkCallback;
  std::function<void(bool)> setHideCursorEvenWhenInactive;
  std::function<void(double)> setDefaultWindowScale;
  std::function<void()> recalculateMixes;
  std::function<void(const Value& mixes)> configureMixes;
  std::function<std::string()> mixesDirectSummary;
  std::function<void(const Value& mixes)> applyRemoteMixChanges;
  std::function<void()> saveMixesIfModified;
  std::function<void()> killCaptureCardScreens;
  // The capture-card output interfaces (the device list of the outputs).
  std::function<Value()> decklinkOutputInterfaces;
  std::function<void()> stopSharedTextureOutputs;
  std::function<void()> savePlayerWindowPosition;
  // Live inputs, audio and devices.
  std::function<void(bool)> setAutoResetCameras;
  std::function<void(bool)> setAutoFormatDisable;
  std::function<void(int)> setAudioOutputChannelCount;
  std::function<void(bool)> setNetworkTimecodeMaster;
  std::function<void()> startAudioDeviceListMonitoring;
  std::function<Value(bool output)> audioDeviceList;
  std::function<std::string(const std::string& uid, bool output)> audioDeviceNameForUID;
  std::function<std::vector<CaptureDeviceInfo>()> listCaptureDevices;
  std::function<void()> startDeviceMonitor;
  std::function<bool(std::function<void()> task)> queueDeviceMonitorTask;  // false: no queue
  std::function<void()> checkDeviceChanges;                                // the monitor task
  std::function<void()> saveDeviceSources;       // "avkitHistoryLive", after each check
  std::function<void()> saveDeviceSourcesAsync;  // the same, queued (start-up)
  std::function<void()> refreshAVFoundationInputs;
  std::function<std::shared_ptr<void>(int index)> videoInputPreview;
  std::function<std::string(int input)> videoInputDescription;
  std::function<void(const std::string& key, const Value& value)> applyVideoInputPref;  // render thread
  std::function<void(const Value& names)> initSyphonSystem;
  std::function<void(const Value& names)> setNdiSources;
  std::function<std::optional<std::vector<std::string>>()> listSyphonSourceNames;
  std::function<std::optional<std::vector<std::string>>()> listNdiSourceNames;
  std::function<void()> shutdownNdiReceivers;
  std::function<std::optional<CaptureCardVersion>()> captureCardVersion;
  std::function<void(double rate, const std::string& name)> readFpsSetting;
  // Pixel mapper.
  std::function<void(const std::string&)> setAmberWhitePoint;
  std::function<void(const std::string&)> setRgbw2WhiteTuning;
  std::function<void(const std::string&)> setLimeWhitePoint;
  // Loads the selected pixel map ("pixmap_file_index"), main thread; does
  // nothing while "pixmap_enable" is 0.
  std::function<void()> loadPixelMap;
  // Patch.
  std::function<void()> initPatchPrefs;
  // The patch controller's start-up: the machine's control protocol and
  // universe become the preferences the DMX input is configured from.
  std::function<void()> createPatchController;
  // The image-remap editor goes into its tab page (start-up step 42).
  std::function<void(QWidget* tabPage)> showImageRemapEditor;
  std::function<void(int)> selectDmxProfile;
  std::function<void(int)> setUniverse;
  std::function<void(int)> setDmxProtocol;
  std::function<void(int)> setNumLayers;
  std::function<void(int)> setDmxMasterCount;
  std::function<void()> playerPrepareForQuit;
  // Keyboard modifiers at this moment (default: Qt's).
  std::function<Qt::KeyboardModifiers()> keyboardModifiers;

  // ---- The controller window, its menus and keys ----
  // The display object's start-up frame count (leaving the outputs tab).
  std::function<void(int frames)> setDisplayStartupCountdown;
  // The render core's texture peek on the first layer: the rectangle (x, y,
  // width, height) until the host time expiryNs.
  std::function<void(const float rect[4], uint64_t expiryNs)> armLayerPeek;
  // The application log in the log viewer.
  std::function<void()> showLogInConsole;
  // The keyboard shortcuts of the menus as text (the hot-key summary).
  std::function<std::string()> hotKeySummary;
  // The clip player's key handler, first to see every key down.
  std::function<void(QKeyEvent*)> playerKeyDown;
  // The display of the output a window belongs to (none: not an output's).
  std::function<QScreen*(const QWindow* window)> screenOfOutputWindow;
  // The screen under the mouse pointer (default: Qt's).
  std::function<QScreen*()> screenUnderMouse;
  // Whether a modal window is open (default: Qt's).
  std::function<bool()> modalWindowOpen;
  // The output screens arranged from a top-left origin; their overlays.
  std::function<void(int32_t group, double x, double y)> arrangeScreensWithTopLeftOrigin;
  std::function<void(bool on)> showOverlayOnAllScreens;
  // The document side's preferences window.
  std::function<void()> showPreferences;
};

// The tab view and fields of the controller's own window.
// The main window: a themed window that takes part in draw throttling.
class ControllerWindow : public ZeloHudWindow {
  Q_OBJECT
 public:
  static constexpr int kBaseWidth = 660;
  static constexpr int kBaseHeight = 384;
  // The size the window starts at: its tabs' layouts (the outputs list and
  // maps, the remap editor's outline and preview) need more room than the
  // window description's 660 x 384. Limited to the main display's visible
  // frame, in whose middle the window starts.
  static constexpr int kStartWidth = 1180;
  static constexpr int kStartHeight = 820;
  static constexpr const char* kTabIdentifier = "tabIdentifier";
  static constexpr int kTagBringHere = 60;
  static constexpr int kTagSendHome = 61;
  static constexpr int kTagMediaReport = 51;

  explicit ControllerWindow(QWidget* parent = nullptr);
  QTabWidget* tabs() const { return tabs_; }
  QLabel* mediaErrors() const { return mediaErrors_; }
  QLabel* statusText() const { return statusText_; }
  QLabel* version() const { return version_; }
  QMenuBar* menuBar() const { return menuBar_; }
  QMenu* appMenu() const { return appMenu_; }
  // The frame-division combo box ("toUpdateCombo": items 1 and 2).
  QComboBox* updateCombo() const { return updateCombo_; }
  // The preview view ("openGLView") mouse positions are reported in.
  QWidget* previewView() const { return previewView_; }
  // Key events that reach the window itself.
  void setKeyHandler(std::function<bool(QKeyEvent*, bool down)> handler) { keyHandler_ = std::move(handler); }

  // The tab's identifier (-1 for none).
  int tabIdentifier(int index) const;
  void addTab(QWidget* page, const QString& label, int identifier);
  // A callout overlay with the title and an OK button under the first tab
  // ("toTabSelects"); OK or Esc closes it. None when the title is
  // silenced for this run.
  OverlayView* addOverlay(const QString& title);
  // Asked when the window is to close (its close button or a close request):
  // false keeps it open. Without a handler it closes.
  void setCloseRequestHandler(std::function<bool()> handler) { closeRequest_ = std::move(handler); }

 protected:
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;

 private:
  std::function<bool()> closeRequest_;
  std::function<bool(QKeyEvent*, bool)> keyHandler_;
  QComboBox* updateCombo_;
  QWidget* previewView_;
  HudTabView* tabs_;
  QLabel* mediaErrors_;
  QLabel* statusText_;
  QLabel* version_;
  QMenuBar* menuBar_;
  QMenu* appMenu_;
};


// `frame` moved (not resized) to lie inside `visible` where it fits there;
// one larger than `visible` keeps its top-left corner inside it.
QRect FrameKeptInside(const QRect& frame, const QRect& visible);

// The display object's scene, the DMX profile and the network-status
// renderer belong to the layers above; they register these at start-up.
// Unregistered: no scene, nothing re-applied, no renderer.
void SetDisplaySceneHook(std::function<void*()> hook);
void* GetDisplayScene();
void SetReselectDmxProfileHook(std::function<void()> hook);
void ReselectDmxProfile();
void SetNetworkStatusHook(std::function<void*()> hook);
void* GetNetworkStatus();

// The log folder: "$ZELO_CONTENT_ROOT/Logs/ZeloPlayer" when the content
// root's "Logs" folder exists, else "<XDG state home>/ZeloPlayer".
std::string WindowSideLogFolder();

// The process UUID of this run (zero before start-up made it).
std::array<uint8_t, 16> ProcessUuid();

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

  static constexpr double kWindowMinimumWidth = 724;
  // Flags of a display reconfiguration.
  static constexpr uint32_t kDisplayMovedFlag = 0x2;
  static constexpr uint32_t kDisplayAddFlag = 0x10;
  static constexpr uint32_t kDisplayRemoveFlag = 0x20;
  // Notifications of the application's lifecycle and of capture devices
  // (user info: a CaptureDeviceInfo).
  static constexpr const char* kWillFinishLaunchingNotification =
      "ApplicationWillFinishLaunchingNotification";
  static constexpr const char* kWillTerminateNotification = "ApplicationWillTerminateNotification";
  static constexpr const char* kDeviceConnectedNotification = "ZeloCaptureDeviceConnectedNotification";
  static constexpr const char* kDeviceDisconnectedNotification = "ZeloCaptureDeviceDisconnectedNotification";
  static constexpr uint8_t kGenerationMask = 0x3F;

  explicit AppController(PrefStore& prefs, QObject* parent = nullptr);
  ~AppController() override;
  static AppController* instance();

  void setHooks(AppHooks hooks);
  const AppHooks& hooks() const { return hooks_; }
  ControllerWindow& window() { return *window_; }
  ZeloSplashScreen& splash() { return *splash_; }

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
  // True while the "Rescan Media Command" runs (layers ignore new clips).
  bool mediaScanBusy() const { return mediaScanBusy_.load(); }

  // ---- Window-side start-up ----
  // Everything that is not the show document, once, on the main thread,
  // before the first timer tick. The log exists already.
  void startUp();
  bool startedUp() const { return startedUp_; }
  // The schema's built-in entries and the seed mixes (for the start-up and
  // its tests).
  static Value BuiltInSchema();
  static Value SeedMixes(bool networkVideoOutput, bool captureCardOutput, const SeedCardOutput& card = {});
  SeedCardOutput seedCardOutput() const;
  static Value DefaultMixes();
  void setCommandControlHeldAtLaunch(bool held) { commandControlHeld_ = held; }
  bool fullScreenAtLaunchCleared() const { return fullScreenAtLaunchCleared_; }
  const std::vector<std::string>& relaunchCommand() const { return relaunchArgv_; }
  QRect origFrame() const { return origFrame_; }
  QSizeF windowExtraSize() const { return windowExtra_; }
  // The UUID text and whether it was made new this run.
  std::string processUuidText() const { return uuidText_; }
  // "dmx2osc.json" in the support folder, else the preferences.
  void startDmx2OscFromConfig();
  // Step 32: places the window from "window_tdc" when that point lies on a
  // screen.
  void placeWindowFromTopCentre(const std::vector<QRect>& screens);

  // ---- Live preferences ----
  // The one dispatcher of a changed live preference: keeps the mirrors and
  // calls the owner of the setting. Any thread: other threads' changes are
  // handed to the main thread.
  void setLivePreference(const std::string& key, const std::string& text);

  // ---- Window methods ----
  void setFrameDivision();
  void resizeWindow();
  void setPositionScaling();
  void setRHScreenSync(bool off) { rightSyncOff_ = off; }
  bool rightSyncOff() const { return rightSyncOff_; }
  void adjustAppMenu();
  void showFullscreenMode() { setWindowTitle(); }
  // The smallest size the window takes while the selected tab is selected;
  // a proposed size raised to it.
  QSizeF windowWillResize(QSizeF proposed) const;
  // The tab change: leaving the outputs tab (identifier 3) for another
  // resets the display object's start-up frame count to 2.
  void tabWillSelect(int fromIndex, int toIndex);
  void showAboutBox();
  // The about box lost key status: it goes away, its legal text editable.
  void windowDidResignKey(QWidget* window);
  ZeloSplashScreen* aboutBox() const { return aboutBox_; }
  QWidget* legalText() const;
  // The mouse in the preview view's coordinates; (-1, -1) outside it.
  QPointF mousePositionInScene(QPointF mouseInWindow) const;
  QPointF mousePositionInScene() const;
  static std::optional<std::string> getInterfaceNameFromTitle(const std::string& title) {
    return InterfaceNameFromTitle(title);
  }
  void netServiceDidPublish(bool published);

  // ---- Menus and debug keys ----
  static constexpr int kTagFullScreen = 1;
  static constexpr int kTagRescanMedia = 6;
  static constexpr int kTagLayerPeek = 11;
  static constexpr int kTagShowLog = 13;
  static constexpr int kTagArtNetCapture = 14;
  static constexpr int kTagResetDecklinkHistory = 42;
  static constexpr int kTagResetAvkitHistory = 43;
  static constexpr int kTagBringKeyWindowHere = 60;
  static constexpr int kTagSendKeyWindowHome = 61;
  // The menu items of the controller (File and Window menus of its bar).
  void installControllerMenus();
  void menuAction(int tag);
  static constexpr int kTagZeloManual = 101;
  static constexpr int kTagRemoteManual = 102;
  static constexpr const char* kUtilitiesFolder = "/Applications/Zelo Utilities";
  // The manuals' folders (default: the one holding the program, and the
  // utilities folder).
  void setManualFolders(std::string program, std::string utilities) {
    manualFolder_ = std::move(program);
    utilitiesFolder_ = std::move(utilities);
  }
  // Rebuilds both manual lists; whether the item of the tag is enabled.
  bool validateMenuItem(int tag);
  // The manual's path the item opens ("" for none); opened with the
  // desktop's viewer unless told not to.
  std::string helpMenuAction(int tag, bool open = true);
  void mustHoldCommandQ(QAction* item);
  bool holdCommandQ() const { return holdCommandQ_; }
  // The quit key (Command-Q of the design is Ctrl+Q here) and the title of
  // the application menu's item that makes it wait for a held key, named
  // after the binding: "Hold Ctrl+Q to Quit".
  static constexpr QKeyCombination kQuitKey{Qt::ControlModifier, Qt::Key_Q};
  static QString holdToQuitTitle();
  // The device-history reset of tag 42 or 43; done runs after the answer.
  void resetDeviceHistory(int tag);
  void moveKeyWindow(bool bringHere);
  // A key down that reached the controller; true when it acted on it.
  bool keyDown(int key, Qt::KeyboardModifiers modifiers);
  void keyDown(QKeyEvent* event);
  void keyUp(int key, Qt::KeyboardModifiers modifiers);
  bool debugKeysArmed() const { return debugKeysArmed_; }

  // ---- Capture and audio device events ----
  void deviceConnected(const CaptureDeviceInfo& device);
  void deviceDisconnected(const CaptureDeviceInfo& device);
  void logCurrentAVCaptureDevices();
  void audioDeviceChanged();
  // "VideoInput%d": asks for that input's preview.
  void captureConnectionRequest(const std::string& key);
  Value cameraSettings(int input);
  void buttonAction(int tag, int value);

  // ---- Source lists, tabs, displays ----
  void updateSyphonPrefs();
  void refreshNdiSourcesPref();
  void tabManagement();
  void showTabs();
  void onDisplayReconfiguration(uint32_t displayId, uint32_t flags);
  Value describeDisplays() const;

  // ---- Mixes ----
  // The "ZeloSaveMixes" notification's dictionary: "mixes",
  // "_direct_summary", "archive".
  void saveMixes(const Value& info);
  void readMixes();
  void remoteUpdateMixes();

  // ---- Launch check, quit, relaunch ----
  void applicationWillFinishLaunching();
  void prepareForQuit();
  void beginRestoreAllSettings();
  void finishRestoreAllSettings();
  void applicationWillTerminate();
  void sigIntQuit();
  // SIGTERM, a service stop: nobody can answer a question, so the quit
  // takes the quit question's first answer without showing it. An alert
  // already open (left by the operator) ends unanswered with the quit.
  void sigTermQuit();
  // The terminate path for the document side (a quit or a relaunch it chose).
  void requestTerminate() { terminate(); }
  void setRelaunchWanted(bool wanted) { relaunch_ = wanted; }
  // Where "media_key" values go (default: the user's store).
  void setMediaKeyStore(MediaKeyStore* store) { mediaKeyStore_ = store; }
  // Observer of "ZeloRecycleTextureNotification": deletes the texture
  // {"texname", "context"} on the thread that owns its context (at once when
  // that is this thread); a record without both numbers is logged.
  void recycleTexture(const Value& info);

  // ---- OSC heartbeat ----
  void setupOrTeardownOscHeartbeatTimer();
  OscHeartbeat& heartbeat() { return *heartbeat_; }

  // Command 61: runs the script only when it is a regular file inside the
  // local media folder, owned by this user and writable by nobody else.
  // Returns the process id, or -1 when refused or not started.
  int runMediaScript(const std::string& path);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void terminate();
  void applyBackupRole(int32_t word);
  // The live dispatcher, or the hook that replaces it.
  void applyLive(const std::string& key, const std::string& text);
  void postApplicationDefinedEvent();

  PrefStore& prefs_;
  AppHooks hooks_;
  ControllerWindow* window_;
  ZeloSplashScreen* splash_;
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

  // Start-up.
  void seedPreferences();
  void assertControllerDefaults();
  void readMirrors();
  void initDevPrefs();
  void makeProcessIdentity();
  void observeNotifications();
  void refreshSourceList(const char* entryKey, const std::optional<std::vector<std::string>>& names,
                         int counter);
  void advanceGeneration();
  bool applyLiveRow(const std::string& key, const std::string& text);
  void queueDeviceCheck();
  void rememberCaptureDevice(const CaptureDeviceInfo& device, bool connected);

  MediaKeyStore& mediaKeys();

  std::unique_ptr<OscHeartbeat> heartbeat_;
  std::unique_ptr<SignalWatcher> signals_;
  std::vector<QMetaObject::Connection> displayConnections_;
  MediaKeyStore* mediaKeyStore_ = nullptr;
  bool terminated_ = false;
  std::vector<ScopedObserver> observers_;
  std::vector<std::string> relaunchArgv_;
  std::string uuidText_;
  QRect origFrame_;
  QSizeF windowExtra_;
  bool startedUp_ = false;
  bool commandControlHeld_ = false;
  bool fullScreenAtLaunchCleared_ = false;
  bool rightSyncOff_ = false;
  bool quitPrepared_ = false;
  bool devPrefs_ = false;
  int selectedScreen_ = 0;
  QWidget* imageRemapTab_ = nullptr;
  ZeloSplashScreen* aboutBox_ = nullptr;
  int selectedTab_ = -1;
  bool debugKeysArmed_ = false;
  bool holdCommandQ_ = false;
  CommandQReleases commandQ_;
  std::string manualFolder_, utilitiesFolder_ = kUtilitiesFolder;
  std::vector<std::string> zeloManuals_, remoteManuals_;
};

}  // namespace zelo
