// The controller's menu items (by tag), the Command-Q double release and
// the developer keys: once Control-Command-F1 armed them, the function keys
// cycle the key debug value the render core substitutes, and F7 steps the
// three mix debug modes.
#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QDesktopServices>
#include <QUrl>
#include <filesystem>
#include <QGuiApplication>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QWindow>

#include "app/Alerts.h"
#include "app/AppCommandRing.h"
#include "app/AppServices.h"
#include "app/AppController.h"
#include "app/HelpText.h"
#include "app/PrefStore.h"
#include "app/RenderDebugState.h"
#include "app/WindowMenu.h"
#include "core/HostTime.h"
#include "core/LogPrintf.h"
#include "core/Prefs.h"
#include "core/UserDefaults.h"
#include "ui/toolkit/KeyNames.h"

namespace zelo {

namespace {

constexpr uint64_t kLayerPeekNs = 500'000'000;
// Both ends are included, so the reset looks at the eight inputs 241 to 248.
constexpr int kFirstHistoryInput = 241, kLastHistoryInput = 248;
constexpr QPoint kMovedWindowOffset(100, 100);

// Command is the Ctrl key here, Control the Meta key.
constexpr Qt::KeyboardModifier kCommand = Qt::ControlModifier;
constexpr Qt::KeyboardModifier kControl = Qt::MetaModifier;

// The texts of one device-history reset and the keys it works on. The pointers refer to string
// literals, so a copy of the struct stays valid after the function that made it returns.
struct HistoryReset {
  const char* historyKey;
  const char* sourceType;
  const char* message;
  const char* informative;
};

// Tags other than the Blackmagic one fall through to the AVCapture texts, so a third kind of
// history needs its own branch here.
HistoryReset HistoryResetFor(int tag) {
  if (tag == AppController::kTagResetDecklinkHistory)
    return {"decklinkHistory", "Blackmagic", "Are you sure you want to reset the Blackmagic device history?",
            "Resetting the Blackmagic device history will delete all video input configuration data for "
            "Blackmagic devices.\n\nWARNING: Pressing OK will cause the Zelo application to quit immediately, "
            "after which you must relaunch Zelo and reconfigure all Blackmagic inputs!"};
  return {"avkitHistory", "AVFoundation", "Are you sure you want to reset the AVCapture device history?",
          "Resetting the AVCapture device history will delete all video input configuration data for "
          "AVCapture (USB) devices.\n\nWARNING: Pressing OK will cause the Zelo application to quit "
          "immediately, after which you must relaunch Zelo and reconfigure all AVCapture inputs!"};
}

}  // namespace

// Wires the items already in the application menu by the start of their text, then adds the other
// menus, whose items carry a tag. A reworded About, Hold or Quit item would lose its action
// without any error. Run it once per window: a second run would add the menus again and connect
// each action twice.
void AppController::installControllerMenus() {
  QMenuBar* bar = window_->menuBar();
  QMenu* app = window_->appMenu();
  for (QAction* a : app->actions()) {
    if (a->text().startsWith("About"))
      connect(a, &QAction::triggered, this, [this] { showAboutBox(); });
    else if (a->text().startsWith("Hold")) {
      a->setCheckable(true);
      holdCommandQ_ = GetPrefString("mustHoldCommandQEnabled") == "1";
      // Set before the connect below; setChecked doesn't emit triggered in any case, so restoring
      // the state doesn't write the preference back.
      a->setChecked(holdCommandQ_);
      connect(a, &QAction::triggered, this, [this, a] { mustHoldCommandQ(a); });
    } else if (a->text().startsWith("Quit")) {
      // The application's Quit: the show's questions first, as every quit.
      connect(a, &QAction::triggered, this, [this] { terminate(); });
    }
  }
  QAction* prefs = new QAction("Preferences...", app);
  prefs->setObjectName("toPreferencesMenuitem");
  // Goes in before the second item, so right after the first; with fewer than two items the null
  // makes insertAction append.
  app->insertAction(app->actions().size() > 1 ? app->actions()[1] : nullptr, prefs);
  connect(prefs, &QAction::triggered, this, [this] {
    if (hooks_.showPreferences) hooks_.showPreferences();
  });

  // Adds an item whose click goes to menuAction with its tag. The tag is captured by value, as the
  // lambda runs long after this function has returned.
  auto item = [this](QMenu* menu, const QString& title, int tag) {
    QAction* a = menu->addAction(title);
    a->setProperty("tag", tag);
    connect(a, &QAction::triggered, this, [this, tag] { menuAction(tag); });
    return a;
  };
  QMenu* view = bar->addMenu("View");
  item(view, "Full Screen", kTagFullScreen);
  item(view, "Bring Window Here", kTagBringKeyWindowHere);
  item(view, "Send Window Home", kTagSendKeyWindowHome);
  QMenu* media = bar->addMenu("Media");
  item(media, "Rescan Media", kTagRescanMedia);
  item(media, "Media Report", ControllerWindow::kTagMediaReport);
  QMenu* tools = bar->addMenu("Tools");
  item(tools, "Show Log", kTagShowLog);
  item(tools, "Art-Net Capture", kTagArtNetCapture);
  item(tools, "Peek Layer Textures", kTagLayerPeek);
  tools->addSeparator();
  item(tools, "Reset Blackmagic Device History...", kTagResetDecklinkHistory);
  item(tools, "Reset AVCapture Device History...", kTagResetAvkitHistory);
  // The windows' list, as the platform's Window menu gives it: the
  // controller window is ordered out once the splash closes, and comes
  // back from here.
  InstallWindowMenu(bar);
  AddWindowMenuWindow(window_);
  QMenu* help = bar->addMenu("Help");
  // These two go to helpMenuAction instead of menuAction, since they open files found at run time.
  for (auto [title, tag] : {std::pair{"Zelo User Manual", kTagZeloManual}, {"Remote User Manual", kTagRemoteManual}}) {
    QAction* a = help->addAction(title);
    a->setProperty("tag", tag);
    connect(a, &QAction::triggered, this, [this, tag] { helpMenuAction(tag); });
  }
  // The menus' keyboard shortcuts in a help panel.
  QAction* shortcuts = help->addAction("Keyboard Shortcuts");
  connect(shortcuts, &QAction::triggered, this, [this] {
    // The temporary string behind c_str() lives only until ShowHelpText returns.
    if (hooks_.hotKeySummary) ShowHelpText(hooks_.hotKeySummary().c_str(), "Keyboard Shortcuts");
  });
  // Checked each time the menu opens, so manuals added or removed while the application runs are
  // noticed. The shortcuts item has no tag, so its property reads as 0.
  connect(help, &QMenu::aboutToShow, this, [this, help] {
    for (QAction* a : help->actions()) a->setEnabled(validateMenuItem(a->property("tag").toInt()));
  });
}

// Does more than answer: for a manual's tag it scans both folders again and refills zeloManuals_
// and remoteManuals_, which helpMenuAction then reads. Other tags are enabled without touching the
// disk.
bool AppController::validateMenuItem(int tag) {
  if (tag != kTagZeloManual && tag != kTagRemoteManual) return true;
  const std::string program =
      manualFolder_.empty() ? std::filesystem::path(GetBundlePath()).parent_path().string() : manualFolder_;
  zeloManuals_ = ManualFiles(program, {"Zelo v", "User Manual"});
  remoteManuals_ = ManualFiles(utilitiesFolder_, {"Remote", "User Manual"});
  return !(tag == kTagZeloManual ? zeloManuals_ : remoteManuals_).empty();
}

// Opens the first name, in sorted order, of the list that validateMenuItem last filled; before any
// validation the lists have nothing to open and the result is empty. With open false it only gives
// the path.
std::string AppController::helpMenuAction(int tag, bool open) {
  const std::vector<std::string>& list = tag == kTagZeloManual ? zeloManuals_ : remoteManuals_;
  if (list.empty() || (tag != kTagZeloManual && tag != kTagRemoteManual)) return {};
  // The lists hold bare file names, so this must pick the folder the same way validateMenuItem
  // did, or the path would point to a file that isn't there.
  const std::string folder = tag == kTagZeloManual
                                 ? (manualFolder_.empty()
                                        ? std::filesystem::path(GetBundlePath()).parent_path().string()
                                        : manualFolder_)
                                 : utilitiesFolder_;
  const std::string path = (std::filesystem::path(folder) / list.front()).string();
  if (open) QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(path)));
  return path;
}

// Carries out a tagged menu item. The work is mostly passed on, as a queued application command or
// through a hook, and an unset hook makes the item do nothing.
void AppController::menuAction(int tag) {
  switch (tag) {
    case kTagFullScreen:
      // Only the wish is flipped here; no window changes in this call.
      fullScreenWanted_ = !fullScreenWanted_;
      return;
    case kTagRescanMedia:
      QueueAppCommand(kCmdRescanMedia);
      return;
    // These tags are accepted silently, without the log line the default case writes.
    case 7:
    case 8:
    case 9:
    case 12:
      return;
    case kTagLayerPeek: {
      const float rect[4] = {200, 50, 6, 6};
      // The second argument is a point in host time, not a duration: half a second from now.
      if (hooks_.armLayerPeek) hooks_.armLayerPeek(rect, HostTimeNs() + kLayerPeekNs);
      return;
    }
    case kTagShowLog:
      if (hooks_.showLogInConsole) hooks_.showLogInConsole();
      return;
    case kTagArtNetCapture:
      QueueAppCommand(kCmdArtNetCapture);
      return;
    case kTagResetDecklinkHistory:
    case kTagResetAvkitHistory:
      resetDeviceHistory(tag);
      return;
    case kTagBringKeyWindowHere:
      moveKeyWindow(true);
      return;
    case kTagSendKeyWindowHome:
      moveKeyWindow(false);
      return;
    default:
      LogPrintf("menu tag %d\n", tag);
  }
}

// Built from kQuitKey, the key that keyUp compares with, so the title follows a change of the key.
QString AppController::holdToQuitTitle() {
  return "Hold " + KeyText(QKeySequence(kQuitKey)) + " to Quit";
}

void AppController::mustHoldCommandQ(QAction* item) {
  // The item's own toggle already happened when it was triggered from a menu.
  const bool on = item->isCheckable() ? item->isChecked() : !holdCommandQ_;
  // For a checkable item this sets the state it already has; setChecked emits no triggered signal,
  // so this method isn't entered again.
  item->setChecked(on);
  SetPrefString("mustHoldCommandQEnabled", on ? "1" : "0");
  holdCommandQ_ = on;
}

// Asks first and does the work in the answer's callback, so nothing has been changed when this
// method returns without an answer yet.
void AppController::resetDeviceHistory(int tag) {
  const HistoryReset reset = HistoryResetFor(tag);
  AlertRequest request;
  request.message = reset.message;
  request.informative = reset.informative;
  request.buttons = {"OK", "Cancel"};
  request.style = AlertStyle::Critical;
  QWidget* modal = QApplication::activeModalWidget();
  // The sheet goes on a visible modal dialog if there is one, since such a dialog blocks input to
  // the controller window.
  QWidget* on = modal && modal->isVisible() ? modal : static_cast<QWidget*>(window_);
  // reset is captured by copy because it is a local that would be gone if the answer comes after
  // this method returns.
  BeginAlertSheet(request, on, [this, reset](const AlertAnswer& answer) {
    if (answer.response != kAlertFirstButton) return;
    UserDefaults& defaults = prefs_.userDefaults();
    // An existing history is emptied, but a missing key isn't created.
    if (defaults.contains(reset.historyKey)) {
      defaults.set(reset.historyKey, Value::array({}));
      defaults.synchronize();
    }
    for (int n = kFirstHistoryInput; n <= kLastHistoryInput; ++n) {
      const std::string key = "VideoInput" + std::to_string(n);
      const Value input = GetPrefObject(key);
      // type points into input, so input has to stay alive until the comparison below is done.
      const Value* type = input.find("SourceType");
      // Only inputs of the chosen source type are replaced by an empty Value; one with a missing
      // or non-string SourceType is left as it was.
      if (type && type->isString() && type->stringValue() == reset.sourceType) SetPrefObject(key, Value());
    }
    NotePrefsChanged();
    // The alert tells the user to relaunch by hand, so the flag is cleared before the quit starts.
    relaunch_ = false;
    terminate();
  });
}

// Moves the key window to the mouse's screen, or to the screen the hook names for an output
// window. Nothing happens in full screen, without a key window, or when no target screen is found.
void AppController::moveKeyWindow(bool bringHere) {
  if (isInFullScreenMode()) return;
  // The key window: a window of widgets, or an output window (a plain
  // window of the output screens).
  QWidget* widget = QApplication::activeWindow();
  // windowHandle() is null for a widget that has no native window yet, which ends the move below.
  QWindow* key = widget ? widget->windowHandle() : QGuiApplication::focusWindow();
  if (!key) return;
  QScreen* target = nullptr;
  if (bringHere)
    target = hooks_.screenUnderMouse ? hooks_.screenUnderMouse() : QGuiApplication::screenAt(QCursor::pos());
  else if (hooks_.screenOfOutputWindow)
    target = hooks_.screenOfOutputWindow(key);
  // A window already on the target screen keeps its position instead of jumping to the offset.
  if (!target || target == key->screen()) return;
  // Screen geometry is in desktop coordinates, so a screen whose corner is at (1920, 0) puts the
  // window at (2020, 100).
  const QPoint to = target->geometry().topLeft() + kMovedWindowOffset;
  if (widget)
    widget->move(to);
  else
    key->setFramePosition(to);
}

// The player's hook sees each key event first, and whether the debug keys then use the key isn't
// reported back.
void AppController::keyDown(QKeyEvent* event) {
  if (hooks_.playerKeyDown) hooks_.playerKeyDown(event);
  keyDown(event->key(), event->modifiers());
}

bool AppController::keyDown(int key, Qt::KeyboardModifiers modifiers) {
  // Tested before the Command check below, which would otherwise reject the arming chord itself.
  if (key == Qt::Key_F1 && (modifiers & kControl) && (modifiers & kCommand)) {
    debugKeysArmed_ = true;
    return true;
  }
  // With Command held the function keys are left alone even when armed, and false tells the caller
  // the key wasn't used.
  if ((modifiers & kCommand) || !debugKeysArmed_) return false;
  // The keys share one debug value, so changing keys leaves the old cycle: F2 sets 50, then F3
  // finds 50 outside its own cycle and sets 60.
  auto cycle = [](DebugKey k) { SetKeyDebugValue(NextKeyDebugValue(k, KeyDebugValue())); };
  switch (key) {
    case Qt::Key_Escape:
      // Escape clears the value and the test modes but leaves the keys armed, so the next function
      // key works without the chord.
      ClearKeyDebugValue();
      ClearKeyboardTestModes();
      return true;
    case Qt::Key_F2: cycle(DebugKey::F2); return true;
    case Qt::Key_F3: cycle(DebugKey::F3); return true;
    case Qt::Key_F4: cycle(DebugKey::F4); return true;
    case Qt::Key_F6: cycle(DebugKey::F6); return true;
    case Qt::Key_F7: CycleKeyboardTestModes(); return true;
    case Qt::Key_F8: cycle(DebugKey::F8); return true;
    case Qt::Key_F9: cycle(DebugKey::F9); return true;
    case Qt::Key_F10: cycle(DebugKey::F10); return true;
    case Qt::Key_F12: cycle(DebugKey::F12); return true;
    default: return false;
  }
}

void AppController::keyUp(int key, Qt::KeyboardModifiers modifiers) {
  // The mask test passes if at least one of the quit key's modifiers is held; extra modifiers
  // don't matter.
  if (key != kQuitKey.key() || !(modifiers & kQuitKey.keyboardModifiers())) return;
  const bool modal = hooks_.modalWindowOpen ? hooks_.modalWindowOpen() : QApplication::activeModalWidget() != nullptr;
  // Returns before release() is called, so a release during a modal window neither starts nor
  // completes a pair.
  if (modal) return;
  const std::optional<double> interval = commandQ_.release(wallSeconds());
  if (!interval) return;
  LogPrintf("upInterval = %0.2f\n", *interval);
  // Strictly less: two releases 0.3 seconds apart quit, while exactly 0.5 seconds is only logged.
  if (*interval < CommandQReleases::kQuitInterval) {
    fullScreenWanted_ = false;
    // Queued like the menu commands, so the quit isn't carried out inside the key handler.
    QueueAppCommand(kCmdQuit);
  }
}

}  // namespace zelo
