/*
 * Runs the main-thread side of the application: it builds the control window and the splash,
 * listens for notifications, and drives the rest from a repeating timer. Each tick of
 * animationTimerFired moves the splash, screen rescan and full-screen switch forward by comparing
 * stored times with the clock, then issueCommand takes at most one word from the command ring.
 * Work that belongs to other layers goes through hooks_, where an unset hook is skipped or
 * replaced by a local fallback. The scene starts when the splash closes, and screen rescans and
 * full-screen switches wait for that.
 */
#include "app/AppController.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <thread>
#include <tuple>

#include "app/Alerts.h"
#include "app/AppCommandRing.h"
#include "app/AppServices.h"
#include "app/MainThread.h"
#include "app/MediaKeyStore.h"
#include "app/OscHeartbeat.h"
#include "app/PrefStore.h"
#include "app/ProcessLifecycle.h"
#include "app/RenderGate.h"
#include "app/ScreenInventory.h"
#include "core/HostTime.h"
#include "core/LogPrintf.h"
#include "core/Prefs.h"
#include "core/UserDefaults.h"
#include "core/VTaskManager.h"
#include "core/Value.h"
#include "platform/NotificationCenter.h"
#include "platform/gpu/TextureRecycle.h"
#include "ui/toolkit/HudButtonCell.h"

extern char** environ;

namespace zelo {
namespace fs = std::filesystem;
namespace {

AppController* gController = nullptr;

// Guards the three hooks below, which may be set on one thread and called on another.
std::mutex gLayerHooksMutex;
std::function<void*()> gDisplaySceneHook;
std::function<void()> gReselectDmxProfileHook;
std::function<void*()> gNetworkStatusHook;

// A position scale below this counts as not set and becomes 1.0.
constexpr float kPositionScaleFloor = 0.1f;
constexpr double kVisualPositionScale = 10.0;
constexpr double kBackgroundPositionScale = 2000.0;
constexpr int kMaxFrameDivision = 8;
constexpr int kFallbackFrameDivision = 2;

// Local time in a form usable as part of a file name, such as 2024-05-01_13.45.09.
std::string DateStamp() {
  const std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d_%H.%M.%S", &tm);
  return buf;
}

// Compares whole path components, so /media/show2/a.sh is not inside /media/show, which a plain
// prefix test would accept. The folder itself is not inside itself. Links and ".." are not
// resolved here, so both paths must be canonical already.
bool InsideFolder(const fs::path& file, const fs::path& folder) {
  auto f = file.begin();
  for (auto d = folder.begin(); d != folder.end(); ++d, ++f) {
    if (d->empty()) continue;  // a trailing slash
    if (f == file.end() || *f != *d) return false;
  }
  return f != file.end();
}

// The splash window; its content arrives at start-up.
ZeloSplashScreen* MakeSplashScreen() {
  ZeloSplashScreen::setBundleShortVersionString(ShortVersionString());
  return new ZeloSplashScreen;
}

}  // namespace

AppMirrors& GetAppMirrors() {
  static AppMirrors mirrors;
  return mirrors;
}

void SetDisplaySceneHook(std::function<void*()> hook) {
  std::lock_guard lock(gLayerHooksMutex);
  gDisplaySceneHook = std::move(hook);
}
// The hook is copied under the lock and called after its release, so a slow hook blocks nobody and
// one that sets a hook itself does not deadlock. Null when no hook is set. The two getters below
// work the same way.
void* GetDisplayScene() {
  std::function<void*()> hook;
  {
    std::lock_guard lock(gLayerHooksMutex);
    hook = gDisplaySceneHook;
  }
  return hook ? hook() : nullptr;
}
void SetReselectDmxProfileHook(std::function<void()> hook) {
  std::lock_guard lock(gLayerHooksMutex);
  gReselectDmxProfileHook = std::move(hook);
}
void ReselectDmxProfile() {
  std::function<void()> hook;
  {
    std::lock_guard lock(gLayerHooksMutex);
    hook = gReselectDmxProfileHook;
  }
  if (hook) hook();
}
void SetNetworkStatusHook(std::function<void*()> hook) {
  std::lock_guard lock(gLayerHooksMutex);
  gNetworkStatusHook = std::move(hook);
}
void* GetNetworkStatus() {
  std::function<void*()> hook;
  {
    std::lock_guard lock(gLayerHooksMutex);
    hook = gNetworkStatusHook;
  }
  return hook ? hook() : nullptr;
}

// Object names and the "tag" property are the contract with the rest of the program: the
// AppController constructor finds the buttons by their tag and routes their clicks. The "Zelo
// Ostrel" in the menu texts is a placeholder that adjustAppMenu replaces.
ControllerWindow::ControllerWindow(QWidget* parent) : ZeloHudWindow(parent, true) {
  setObjectName("toWindow");
  auto* layout = new QVBoxLayout(contentView());
  menuBar_ = new QMenuBar(this);
  appMenu_ = menuBar_->addMenu("Zelo Ostrel");
  appMenu_->addAction("About Zelo Ostrel");
  QAction* dev = appMenu_->addAction("Test (developers only)");
  dev->setObjectName("toTest_Dev_Only_Command_T_Menuitem");
  dev->setVisible(false);
  dev->setEnabled(false);
  appMenu_->addAction(AppController::holdToQuitTitle());
  appMenu_->addAction("Quit Zelo Ostrel");
  layout->setMenuBar(menuBar_);
  tabs_ = new HudTabView(this);
  tabs_->setObjectName("toTabSelects");
  // The description holds every tab; start-up removes those this
  // application does not show. No page of this application shows the log
  // (the Tools menu's "Show Log" opens it), so the description has none.
  addTab(new QWidget, "General", 0);
  addTab(new QWidget, "Network", 1);
  // Identifiers are not positions: this is the third tab, index 2, with identifier 3. Positions
  // shift further when tabs are removed, so look a tab up with tabIdentifier.
  addTab(new QWidget, "Outputs & Mixes", 3);
  addTab(new QWidget, "Shared Textures", 6);
  addTab(new QWidget, "Network Video", 7);
  addTab(new QWidget, "Pixel Map", 8);
  auto* buttons = new QHBoxLayout;
  for (auto [name, title, tag] : {std::tuple{"toBringHere", "Bring Here", kTagBringHere},
                                  std::tuple{"toSendHome", "Send Home", kTagSendHome},
                                  std::tuple{"toMediaReport", "Media Report", kTagMediaReport}}) {
    auto* b = new HudButton(title, this);
    b->setObjectName(name);
    b->setProperty("tag", tag);
    buttons->addWidget(b);
  }
  updateCombo_ = new QComboBox(this);
  updateCombo_->setObjectName("toUpdateCombo");
  updateCombo_->addItems({"1", "2"});
  // Nothing is selected until setFrameDivision has read the preference.
  updateCombo_->setCurrentIndex(-1);
  buttons->addWidget(updateCombo_);
  version_ = new QLabel(this);
  version_->setObjectName("toVersion");
  buttons->addWidget(version_);
  mediaErrors_ = new QLabel(this);
  statusText_ = new QLabel(this);
  statusText_->setObjectName("toStatusText");
  // The preview view ("openGLView"): the scene's place in the window.
  previewView_ = new QWidget(this);
  previewView_->setObjectName("openGLView");
  previewView_->setMinimumHeight(40);
  layout->addWidget(previewView_);
  layout->addWidget(tabs_);
  layout->addLayout(buttons);
  layout->addWidget(mediaErrors_);
  layout->addWidget(statusText_);
  QScreen* screen = QGuiApplication::primaryScreen();
  const QRect visible = screen ? screen->availableGeometry() : QRect(0, 0, kStartWidth, kStartHeight);
  // On a display smaller than the start size the window shrinks to the available area.
  const QSize start(std::min(kStartWidth, visible.width()), std::min(kStartHeight, visible.height()));
  setGeometry(QRect(visible.center() - QPoint(start.width() / 2, start.height() / 2), start));
}

// Moves a frame without resizing it. On a display from 0 to 1920, a frame at x 1800 and 400 wide
// moves to 1520, so its right edge meets the display's.
QRect FrameKeptInside(const QRect& frame, const QRect& visible) {
  if (!visible.isValid()) return frame;
  const auto along = [](int at, int size, int low, int span) {
    // A frame too large for the display is aligned to the left or top edge. The test also keeps
    // std::clamp valid, whose upper bound must not lie below its lower one.
    if (size >= span) return low;
    return std::clamp(at, low, low + span - size);
  };
  return {along(frame.x(), frame.width(), visible.x(), visible.width()),
          along(frame.y(), frame.height(), visible.y(), visible.height()), frame.width(), frame.height()};
}

void ControllerWindow::closeEvent(QCloseEvent* event) {
  // Without a close request handler the window simply closes; a handler that returns false keeps
  // it open.
  if (closeRequest_ && !closeRequest_()) {
    event->ignore();
    return;
  }
  event->accept();
}

void ControllerWindow::keyPressEvent(QKeyEvent* event) {
  // A handler that returns true has used up the key; otherwise the base class handles it as well.
  if (keyHandler_ && keyHandler_(event, true)) return;
  ZeloHudWindow::keyPressEvent(event);
}

void ControllerWindow::keyReleaseEvent(QKeyEvent* event) {
  if (keyHandler_ && keyHandler_(event, false)) return;
  ZeloHudWindow::keyReleaseEvent(event);
}

// -1 for an index without a page and for a page without an identifier.
int ControllerWindow::tabIdentifier(int index) const {
  QWidget* page = tabs_->widget(index);
  const QVariant id = page ? page->property(kTabIdentifier) : QVariant();
  return id.isValid() ? id.toInt() : -1;
}

// The identifier is kept twice, on the page for tabIdentifier and in the tab's item, so add tabs
// through here to keep the two equal.
void ControllerWindow::addTab(QWidget* page, const QString& label, int identifier) {
  page->setProperty(kTabIdentifier, identifier);
  tabs_->addItem(page, std::make_unique<HudTabViewItem>(QVariant(identifier), label));
}

OverlayView* ControllerWindow::addOverlay(const QString& title) {
  OverlayView* overlay = OverlayView::addOverlayViewWithTitle(title.toStdString(), tabs_);
  if (!overlay) return nullptr;
  overlay->setObjectName("overlay");
  overlay->showAtTabViewItem(tabs_, 0);
  overlay->addOkButton();
  return overlay;
}

AppController::AppController(PrefStore& prefs, QObject* parent)
    : QObject(parent),
      prefs_(prefs),
      window_(new ControllerWindow),
      splash_(MakeSplashScreen()),
      wallSeconds_([] { return Date::now().sinceReference; }),
      heartbeat_(std::make_unique<OscHeartbeat>(this)) {
  splash_->setObjectName("toSplashScreen");
  // The newest controller is the one instance() returns.
  gController = this;
  // The name is worked out on request: the server alias, else the hook's computer name, else the
  // host name, else empty.
  heartbeat_->setNameSource([this] {
    const std::string alias = GetServerAlias();
    if (!alias.empty()) return alias;
    if (hooks_.computerName) return hooks_.computerName();
    char host[256] = {};
    // One byte less than the buffer is offered, because a truncated host name may come without its
    // terminating zero.
    return gethostname(host, sizeof host - 1) == 0 ? std::string(host) : std::string();
  });
  selectedTab_ = window_->tabs()->currentIndex();
  // currentChanged reports just the new index; the index left behind comes from selectedTab_.
  connect(window_->tabs(), &QTabWidget::currentChanged, this,
          [this](int index) { tabWillSelect(selectedTab_, index); });
  window_->setKeyHandler([this](QKeyEvent* e, bool down) {
    if (down)
      keyDown(e);
    else
      keyUp(e->key(), e->modifiers());
    // False in all cases, so the window's own key handling still runs after the controller's.
    return false;
  });
  for (QPushButton* b : window_->findChildren<QPushButton*>()) {
    // Buttons without a tag, such as any the tab widget makes for itself, are left alone.
    if (!b->property("tag").isValid()) continue;
    connect(b, &QPushButton::clicked, this,
            [this, b](bool checked) { buttonAction(b->property("tag").toInt(), checked ? 1 : 0); });
  }
}

AppController::~AppController() {
  // First, so that no notification reaches a controller whose windows are already gone.
  observers_.clear();
  // A newer controller may have taken the place; it must stay registered.
  if (gController == this) gController = nullptr;
  delete aboutBox_;
  // The splash and the window were created without a parent, so they are deleted here.
  delete splash_;
  delete window_;
}

AppController* AppController::instance() {
  return gController;
}

void AppController::setHooks(AppHooks hooks) {
  hooks_ = std::move(hooks);
}

// Sets the time at which the animation tick closes the splash. Armed at 100.0 with a splash_time
// of 3, it is 103.0. A preference that is present counts even when it is 0; only a missing one
// gives kSplashSeconds.
void AppController::armSplash() {
  const Value splashTime = GetPrefObject("splash_time");
  splashRelease_ = wallSeconds() + (splashTime.isNull() ? kSplashSeconds : GetFloatPref("splash_time"));
}

void AppController::startAnimationTimer() {
  // A second call must not start a second timer, which would run every step twice as often.
  if (timer_) return;
  timer_ = new QTimer(this);
  timer_->setTimerType(Qt::PreciseTimer);
  connect(timer_, &QTimer::timeout, this, &AppController::animationTimerFired);
  timer_->start(kTimerIntervalMs);
}

void AppController::closeSplash() {
  splash_->hide();
  // Closing the splash again must not start the scene again. The flag is set before the hook runs,
  // and the full-screen step waits for it too.
  if (!sceneStarted_) {
    sceneStarted_ = true;
    if (hooks_.sceneStart) hooks_.sceneStart();
  }
}

// Group 2 in full-screen mode on a backup machine gives "Zelo [2] FULLSCREEN [Backup]".
void AppController::setWindowTitle() {
  QString title = "Zelo";
  const int group = GetIntPref("content_group");
  if (group != 0) title += QString(" [%1]").arg(group);
  if (isInFullScreenMode()) title += " FULLSCREEN";
  if (GetIntPref("zelo_is_backup") != 0) title += " [Backup]";
  window_->setWindowTitle(title);
}

void AppController::scanForScreens() {
  ScanForScreens(ListQtDisplays());
}

void AppController::showMediaErrors(int count) {
  window_->mediaErrors()->setText(QString("Media Errors:%1").arg(count));
}

// Can be called from any thread: off the main thread it posts itself there, since it touches the
// tabs. It does not leave full screen itself but withdraws the wish, which the animation tick acts
// on, and the reported flag makes resizeWindow use the original frame's size.
void AppController::handleException(int code, int p1, int p2) {
  if (!IsMainThread()) {
    PostToMainThread([this, code, p1, p2] { handleException(code, p1, p2); });
    return;
  }
  LogPrintf("exception %d\n", code);
  fullScreenWanted_ = false;
  exceptionReported_ = true;
  if (window_->tabs()->count() > 1) window_->tabs()->setCurrentIndex(1);
}

MediaKeyStore& AppController::mediaKeys() {
  return mediaKeyStore_ ? *mediaKeyStore_ : MediaKeyStore::standard();
}

void AppController::recycleTexture(const Value& info) {
  const Value* name = info.find("texname");
  const Value* context = info.find("context");
  // The name is cast to unsigned below, so the range is checked first: 4294967297 would otherwise
  // wrap to 1 and recycle another texture.
  if (!name || !name->isInteger() || !context || !context->isInteger() || name->intValue() <= 0 ||
      name->intValue() > UINT32_MAX) {
    LogLine("### texture recycle notice without a texture name and context, ignored");
    return;
  }
  gpu::RecycleTextureInContext(static_cast<unsigned>(name->intValue()),
                               static_cast<std::uintptr_t>(context->intValue()));
}

// Call once, since each call adds another set of registrations; they last until the destructor
// clears observers_. Callbacks run on the posting thread unless main-thread delivery is asked for.
void AppController::observeNotifications() {
  NotificationCenter& center = NotificationCenter::defaultCenter();
  auto observe = [&](const char* name, NotificationCenter::Callback callback,
                     Delivery delivery = Delivery::PostingThread) {
    observers_.emplace_back(center, center.addObserver(name, std::move(callback), delivery));
  };
  observe(kWillTerminateNotification, [this](const Notification&) { applicationWillTerminate(); });
  observe(kWillFinishLaunchingNotification,
          [this](const Notification&) { applicationWillFinishLaunching(); });
  observe(
      "ZeloRecycleTextureNotification",
      [this](const Notification& n) {
        // The pointer form of any_cast gives null for a payload of another type instead of
        // throwing, so a malformed notice is logged and ignored.
        if (const Value* info = std::any_cast<Value>(&n.userInfo))
          recycleTexture(*info);
        else
          LogLine("### texture recycle notice without a dictionary, ignored");
      },
      Delivery::MainThread);
  observe("ZeloSaveMixes", [this](const Notification& n) {
    if (const Value* info = std::any_cast<Value>(&n.userInfo))
      saveMixes(*info);
    else
      LogLine("### mixes save without a dictionary, ignored");
  });
  observe("ZeloAudioDeviceListChangedNotification", [this](const Notification&) { audioDeviceChanged(); });
  observe(
      kDeviceConnectedNotification,
      [this](const Notification& n) {
        if (const CaptureDeviceInfo* d = std::any_cast<CaptureDeviceInfo>(&n.userInfo)) deviceConnected(*d);
      },
      Delivery::MainThread);
  observe(
      kDeviceDisconnectedNotification,
      [this](const Notification& n) {
        if (const CaptureDeviceInfo* d = std::any_cast<CaptureDeviceInfo>(&n.userInfo))
          deviceDisconnected(*d);
      },
      Delivery::MainThread);
  observe(
      "ZvRemoteControlListToZeloOstrel",
      [this](const Notification& n) {
        if (const std::string* key = std::any_cast<std::string>(&n.userInfo)) captureConnectionRequest(*key);
      },
      Delivery::MainThread);
}

// Brings a stored division into 1 to 8 and passes it on. A stored 12 becomes 2, which is written
// back to the preferences, while the combo is still given the 12 that was read.
void AppController::setFrameDivision() {
  const int read = GetIntPref("frame_div");
  int division = read;
  if (division < 1 || division > kMaxFrameDivision) {
    division = kFallbackFrameDivision;
    SetIntPref("frame_div", division);
  }
  // The combo shows the value read: 1 or 2 select their item, else none.
  window_->updateCombo()->setCurrentIndex(FrameDivisionComboItem(read).value_or(-1));
  // With a renderer hook set, the local division is not touched.
  if (hooks_.setRenderFrameDivision)
    hooks_.setRenderFrameDivision(division);
  else
    SetLocalFrameDivision(division);
  if (hooks_.setFrameDivisionTimeSync) hooks_.setFrameDivisionTimeSync(GetIntPref("frame_div_master") != 0);
}

// Takes the size from the screen settings plus windowExtra_, or from the original frame after an
// exception. A maximized window is left as it is.
void AppController::resizeWindow() {
  if (!window_->isMaximized()) {
    const QRect old = window_->geometry();
    double width = old.width(), height = old.height();
    if (exceptionReported_) {
      width = origFrame_.width();
      height = origFrame_.height();
    } else {
      selectedScreen_ = 0;
      const Value settings = GetPrefObject("MainScreenSettings");
      const int w = PrefObjectIntValue(settings["window_w"]);
      const int h = PrefObjectIntValue(settings["window_h"]);
      // A size the settings do not give keeps the window's own.
      if (w > 0) width = w + windowExtra_.width();
      if (h > 0) height = h + windowExtra_.height();
    }
    width = std::max(kWindowMinimumWidth, width);
    // Half the change goes to each side: a window at x 100 that grows from 800 to 1000 wide moves
    // to x 0. The top edge stays, so a new height extends downwards.
    const int x = old.x() + static_cast<int>((old.width() - width) / 2);
    // Centred on its old centre, but inside the display it is on: a window
    // widened at a display's edge would otherwise hang off it.
    const QRect frame(x, old.y(), static_cast<int>(width), static_cast<int>(height));
    // The centre can lie on no display, for example after one was unplugged; the primary one is
    // used then.
    QScreen* screen = QGuiApplication::screenAt(old.center());
    if (!screen) screen = QGuiApplication::primaryScreen();
    window_->setGeometry(screen ? FrameKeptInside(frame, screen->availableGeometry()) : frame);
    window_->update();
  }
}

void AppController::setPositionScaling() {
  double scale = GetFloatPref("position_scale");
  // An unset preference reads as a value below the floor and so means normal size. A scale of 0.5
  // gives 5 and 1000 for the hook; 0.05 gives 10 and 2000.
  if (scale < kPositionScaleFloor) scale = 1.0;
  if (hooks_.setPositionScale)
    hooks_.setPositionScale(kVisualPositionScale * scale, kBackgroundPositionScale * scale);
}

void AppController::adjustAppMenu() {
  QMenu* menu = window_->appMenu();
  menu->setTitle("Zelo");
  const QString bundle = QString::fromStdString(BundleName());
  // The texts are changed in place, so any action added to this menu later with the placeholder
  // name needs another call.
  for (QAction* a : menu->actions()) a->setText(a->text().replace("Zelo Ostrel", bundle));
}

void AppController::terminate() {
  // Asked before anything changes, so a refusal leaves gWantsToQuit as it was.
  if (hooks_.shouldTerminate && !hooks_.shouldTerminate()) return;
  // Quit wanted; the relaunch bit is the relaunch's own.
  gWantsToQuit.fetch_or(0x4);
  if (hooks_.terminate)
    hooks_.terminate();
  else
    QCoreApplication::quit();
}

// One tick of the main-thread state machine. splashRelease_, screenRescanTimeNs_ and
// fullScreenDeadlineNs_ are each 0 when their step is idle, and the steps test each other's: no
// rescan while the splash is up, no full-screen switch while either is pending. Keep the order, as
// the splash step sets up the rescan that follows.
void AppController::animationTimerFired() {
  // 1. The splash.
  if (splashRelease_ != 0 && wallSeconds() > splashRelease_) {
    LogLine("closing splashScreen");
    // Zero marks the splash as done, so this step runs once for each armSplash.
    splashRelease_ = 0;
    // Dating the request back shortens the wait in the next step from kRescanDelayNs by
    // kRescanAfterSplashNs.
    screenRescanTimeNs_ = HostTimeNs() - kRescanAfterSplashNs;
    closeSplash();
    window_->hide();
    if (hooks_.rescanWindowsMenu) hooks_.rescanWindowsMenu();
    UserDefaults& defaults = prefs_.userDefaults();
    const std::string restored = defaults.stringValue("RestoredSettingsFromArchive");
    if (!restored.empty()) {
      LogPrintf("%s\n", restored.c_str());
      window_->tabs()->setCurrentIndex(0);
      window_->addOverlay(QString::fromStdString(restored));
      // Removed and written out at once, so that the message is shown on one start and not on the
      // next.
      defaults.remove("RestoredSettingsFromArchive");
      defaults.synchronize();
    }
  }
  // 2. Screen rescan after a display change.
  if (screenRescanTimeNs_ != 0 && splashRelease_ == 0 &&
      HostTimeNs() > screenRescanTimeNs_ + kRescanDelayNs) {
    // Cleared first: the rebuild closes windows in a nested event loop,
    // where this timer fires again.
    screenRescanTimeNs_ = 0;
    scanForScreens();
    if (hooks_.screensCheckConfigurations)
      hooks_.screensCheckConfigurations();
    else
      NotificationCenter::defaultCenter().post("ZeloScreenCheckConfigurationsNotification");
  }
  // 3. Full-screen requests; those made during a switch are ignored.
  if (fullScreenDeadlineNs_ != 0) {
    // Overwriting the wish with the present mode is what drops a request made during a switch,
    // instead of saving it for later.
    fullScreenWanted_ = isInFullScreenMode();
  } else if (fullScreenWanted_ != isInFullScreenMode() && screenRescanTimeNs_ == 0 && splashRelease_ == 0 &&
             sceneStarted_) {
    // Non-zero from here on, before the hooks run, so a tick fired from a nested event loop sees
    // the switch under way. The switch time is added below and therefore counts from the start of
    // the work.
    fullScreenDeadlineNs_ = HostTimeNs();
    const int displays =
        hooks_.displayCount ? hooks_.displayCount() : static_cast<int>(ListQtDisplays().size());
    // With fewer than two displays the mode stays unchanged. The deadline is set all the same, so
    // the next tick resets the wish, and the refusal is logged once instead of on every tick.
    if (displays >= 2) {
      fullScreenMode_.store(fullScreenWanted_);
    } else {
      LogLine("Zelo Player can't enter fullscreen mode, only one connected display!");
    }
    if (isInFullScreenMode()) {
      if (hooks_.goFullscreenOnAllDisplays) hooks_.goFullscreenOnAllDisplays(true);
    } else {
      // The two directions are mirror images. Leaving stops the outputs now and gives up the
      // displays when the switch completes; entering takes the displays now and makes the outputs
      // active when it completes.
      outputsActive_ = false;
    }
    fullScreenDeadlineNs_ += kFullScreenSwitchNs;
    setWindowTitle();
  }
  // 4. The cursor.
  if (GetIntPref("hide_cursor_even_when_inactive") != 0 && hooks_.updateCursorEvenWhenInactive)
    hooks_.updateCursorEvenWhenInactive();
  // 5. Completion of a switch.
  if (fullScreenDeadlineNs_ != 0 && HostTimeNs() > fullScreenDeadlineNs_) {
    fullScreenDeadlineNs_ = 0;
    if (isInFullScreenMode()) {
      outputsActive_ = true;
    } else {
      if (hooks_.goFullscreenOnAllDisplays) hooks_.goFullscreenOnAllDisplays(false);
      // Follows the call that leaves the displays, so the changes are applied once the full-screen
      // state has been given up.
      if (hooks_.applyPendingMixChanges) hooks_.applyPendingMixChanges();
    }
  }
  postApplicationDefinedEvent();
  // One command a tick: ten queued words take ten ticks. A full-screen command handled here is
  // acted on by step 3 of a later tick.
  issueCommand();
  if (hooks_.checkNetworkVideoSources) hooks_.checkNetworkVideoSources();
}

void AppController::postApplicationDefinedEvent() {
  // Keeps the event loop stirring while the application sits idle.
  if (++eventPostCounter_ < kEventPostTicks) return;
  eventPostCounter_ = 0;
  // postEvent takes ownership of the event, so none is created when there is no application to
  // post it to.
  if (QCoreApplication* app = QCoreApplication::instance())
    QCoreApplication::postEvent(app, new QEvent(static_cast<QEvent::Type>(kApplicationDefinedEvent)));
}

// The hook replaces the controller's own setter; the two do not both run.
void AppController::applyLive(const std::string& key, const std::string& text) {
  if (hooks_.setLivePreference)
    hooks_.setLivePreference(key, text);
  else
    setLivePreference(key, text);
}

// Unpacks a role word. For 0x0003023A the code is 0x3A = 58, so the role becomes "1",
// content_group 3 and content_group2 2. A group of 0, or one equal to the current value, is
// neither stored nor applied again.
void AppController::applyBackupRole(int32_t word) {
  const int code = word & 0xFF;
  const std::string role = code == kCmdBackupRoleOff ? "0" : "1";
  SetPrefString("zelo_is_backup", role);
  applyLive("zelo_is_backup", role);
  const int group = (word >> 16) & 0xFF;
  const int group2 = (word >> 8) & 0xFF;
  if (group != 0 && group != GetIntPref("content_group")) {
    SetPrefString("content_group", std::to_string(group));
    applyLive("content_group", std::to_string(group));
  }
  if (group2 != 0 && group2 != GetIntPref("content_group2")) {
    SetPrefString("content_group2", std::to_string(group2));
    applyLive("content_group2", std::to_string(group2));
  }
}

// Starts a script without waiting for it and returns its process id, or -1 with the reason logged.
// The tests run from cheap to costly: ending, media folder, real location, then file type, owner
// and write permissions. A detached thread collects the exit status, which is not reported.
int AppController::runMediaScript(const std::string& path) {
  LogPrintf("Running script at path %s\n", path.c_str());
  const std::string ext = fs::path(path).extension().string();
  const std::string mediaFolder = hooks_.localMediaFolder ? hooks_.localMediaFolder() : std::string();
  auto refuse = [&](const char* why) {
    LogPrintf("### script refused (%s): %s\n", why, path.c_str());
    LogPrintf("  issuing command: %s\n", "");
    return -1;
  };
  // The comparison is case-sensitive, so a file ending in .SH is refused.
  if (ext != ".sh" && ext != ".command") {
    if (ext == ".scpt") LogPrintf("### no runner for the script kind 'scpt' here: %s\n", path.c_str());
    LogPrintf("  issuing command: %s\n", "");
    return -1;
  }
  // Content sync can place files in the media folder, so a script runs only
  // when it is this user's own file, inside the media folder, that nobody
  // else can change.
  if (mediaFolder.empty()) return refuse("no media folder");
  std::error_code ec;
  // Links are resolved before the folder test, so a link inside the media folder that points
  // elsewhere is judged by its target. The later checks and the start itself use this resolved
  // path.
  const fs::path real = fs::canonical(path, ec);
  if (ec) return refuse("missing");
  const fs::path folder = fs::canonical(mediaFolder, ec);
  if (ec || !InsideFolder(real, folder)) return refuse("outside the media folder");
  struct stat st {};
  if (stat(real.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return refuse("not a regular file");
  if (st.st_uid != getuid()) return refuse("not owned by this user");
  if (st.st_mode & (S_IWGRP | S_IWOTH)) return refuse("writable by others");
  LogPrintf("  issuing command: %s\n", real.c_str());
  const std::string file = real.string();
  // The path is passed twice, as the program name and as the first argument, so the script finds
  // its own path in $1.
  char* argv[] = {const_cast<char*>(file.c_str()), const_cast<char*>(file.c_str()), nullptr};
  pid_t pid = -1;
  // The file is executed directly, so it needs its execute permission. posix_spawn returns the
  // error number itself, which is why rc and not errno goes to strerror.
  const int rc = posix_spawn(&pid, file.c_str(), nullptr, nullptr, argv, environ);
  if (rc != 0) {
    LogPrintf("### script did not start (%s): %s\n", std::strerror(rc), file.c_str());
    return -1;
  }
  // Reaped in the background so the script never blocks the main thread.
  std::thread([pid] {
    int status = 0;
    waitpid(pid, &status, 0);
  }).detach();
  return pid;
}

// Runs on each animation tick, and does its housekeeping even with an empty ring: the output
// streams are flushed and the preferences get their chance to be saved before a command, such as a
// quit, is run.
void AppController::issueCommand() {
  std::fflush(nullptr);
  prefs_.saveIfDue(HostTimeNs());
  std::optional<int32_t> next = GetAppCommandRing().pop();
  if (!next) return;
  const int32_t word = *next;
  // The argument for the script, pixel map and timecode commands. It is read when the command
  // runs, not when it was queued, so a change in between takes effect.
  const int control = hooks_.globalMasterControlValue ? hooks_.globalMasterControlValue() : 0;
  // Only the low byte selects the command; the higher bits matter to the backup role words.
  switch (word & 0xFF) {
    case kCmdDumpMediaItems:
      LogLine("\nDumping MediaItem states\n");
      if (hooks_.dumpLayers) hooks_.dumpLayers();
      LogLine("End of MediaItems\n");
      std::fflush(nullptr);
      break;
    case kCmdQuit:
      LogLine("  received Quit command...");
      terminate();
      break;
    case kCmdRestartMachine:
      // A DMX value or a daemon command must never restart the machine.
      LogLine("      Restarting!");
      break;
    case kCmdShutDownMachine:
      LogLine("      Shutting Down!");
      break;
    case kCmdRescanMedia: {
      LogLine("Rescan Media Command");
      // Raised around the scan alone, and lowered before the library change is announced, so
      // listeners do not find the scan still marked busy.
      mediaScanBusy_.store(true);
      if (hooks_.releaseLayerResources) hooks_.releaseLayerResources();
      const int errors = hooks_.scanMediaLibrary ? hooks_.scanMediaLibrary() : 0;
      showMediaErrors(errors);
      mediaScanBusy_.store(false);
      if (hooks_.mediaLibraryChanged) hooks_.mediaLibraryChanged();
      if (hooks_.loadPixelMap) hooks_.loadPixelMap();
      // Comes last: waiters take this as the end of the whole rescan, including the reloaded pixel
      // map.
      RaiseRescanMediaIncrement();
      break;
    }
    case kCmdRelaunch:
      LogPrintf("Relaunching %s\n", GetBundlePath().c_str());
      // Set before terminate(), which may already run code that needs to know a relaunch is
      // wanted.
      relaunch_ = true;
      terminate();
      break;
    case kCmdFullScreenOn:
      // Just records the wish; the animation tick does the switch when no rescan or other switch
      // is in progress.
      fullScreenWanted_ = true;
      break;
    case kCmdFullScreenOff:
      fullScreenWanted_ = false;
      break;
    case kCmdClearKeyDebug:
      if (hooks_.clearKeyDebugValue) hooks_.clearKeyDebugValue();
      break;
    case kCmdNothing56:
    case kCmdNothing60:
      break;
    case kCmdBackupRoleOff:
    case kCmdBackupRoleOn:
      applyBackupRole(word);
      break;
    case kCmdArtNetCapture: {
      const std::string root = GetContentRootPath();
      // The folder is not created here: without it the command does nothing and logs nothing.
      if (root.empty() || !fs::is_directory(root + "/Logs/Zelo")) break;
      const std::string file = root + "/Logs/Zelo/" + DateStamp() + ".ArtNetDump.pcap";
      if (hooks_.writeArtNetCapture) hooks_.writeArtNetCapture(file);
      break;
    }
    case kCmdRunScript: {
      // The control value is used as the file number, so 7 asks for the script numbered 7.
      const std::string path =
          hooks_.mediaFilePath ? hooks_.mediaFilePath(kScriptMediaKind, control) : std::string();
      if (path.empty()) {
        LogPrintf("### no script for file number %d\n", control);
        break;
      }
      runMediaScript(path);
      break;
    }
    case kCmdPixmapFileIndex:
      SetIntPref("pixmap_file_index", control);
      break;
    case kCmdWhiteSquareOff:
    case kCmdWhiteSquareOn: {
      const int on = (word & 0xFF) == kCmdWhiteSquareOn ? 1 : 0;
      applyLive("death_to_the_white_square", std::to_string(on));
      SetIntPref("death_to_the_white_square", on);
      break;
    }
    case kCmdArtTimecodeStream:
      SetIntPref("arttimecode_stream", control);
      break;
    default:
      // Logs the whole word, not the code: 0x0104 has the code 4 but appears as 260.
      LogPrintf("Unknown command: IssueCommand(%d)\n", word);
      break;
  }
}

}  // namespace zelo
