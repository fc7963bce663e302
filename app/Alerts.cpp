/*
 * Puts alerts, file panels and printing to the operator through one replaceable presenter and
 * hands the answers back as plain numbers and paths. A caller's texts become an AlertRequest,
 * CurrentAlertPresenter() picks the installed presenter or the built-in Qt one, and the built-in
 * one shows a dialog or, without a display, logs the request and answers at once. The critical
 * show alert builds on this: it makes a tagged request, runs it, and acts on the tag through hooks
 * registered beforehand. The silenced messages are guarded by a mutex and the flags are atomic,
 * while the main window getter and the critical hooks are plain globals without a lock.
 */
#include "app/Alerts.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QFileDialog>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <map>
#include <memory>
#include <mutex>

#if defined(QT_FEATURE_xcb) && QT_CONFIG(xcb)
#include <xcb/xcb.h>
#endif

#include "app/StatusLine.h"
#include "core/LogPrintf.h"
#include "core/TnLog.h"

namespace zelo {

// A set of bits, zero while the program runs normally. RunCriticalShowAlert tests it for non-zero,
// so the 0x4 that AppController::terminate sets keeps that alert from showing as well.
std::atomic<int> gWantsToQuit{0};

namespace {

// A missing application object counts as headless, so an alert raised before it exists is logged.
// It is tested first because the platform name means something only once there is an application.
bool Headless() {
  return !qApp || QGuiApplication::platformName() == QLatin1String("offscreen");
}

// For the log: {"OK", "Cancel"} gives 'OK', 'Cancel'. A request without buttons gives an empty
// list here even though it is answered as an OK.
std::string ButtonList(const AlertRequest& r) {
  std::string list;
  for (const std::string& b : r.buttons) list += (list.empty() ? "" : ", ") + ("'" + b + "'");
  return list;
}

// Decided button by button: with tags {1} and two buttons, the first answers 1 and the second
// 1001. Keep tags as long as buttons, or the two kinds of number mix.
int ResponseFor(const AlertRequest& r, size_t index) {
  return index < r.tags.size() ? r.tags[index] : kAlertFirstButton + static_cast<int>(index);
}

// A title as a Qt button or check box shows it: "&" marks a mnemonic
// there, so a title's own ampersands ("Save & Quit") are doubled.
QString ControlTitle(const std::string& title) {
  return QString::fromStdString(title).replace(QLatin1Char('&'), QStringLiteral("&&"));
}

// Called afresh for each alert, so no window pointer is held between alerts. May be empty.
std::function<QWidget*()> gMainWindow;

// Over the modal window, else over the main window while it is shown, else
// on its own.
QWidget* AlertParent() {
  if (QWidget* modal = QApplication::activeModalWidget()) return modal;
  QWidget* main = gMainWindow ? gMainWindow() : nullptr;
  return main && main->isVisible() ? main : nullptr;
}

// Puts the window on top of the X server's stacking. Without a window
// manager the server stacks windows as they are mapped, and Qt's raise()
// leaves the stacking alone.
void RestackOnTop(QWidget* window) {
#if defined(QT_FEATURE_xcb) && QT_CONFIG(xcb)
  // In a build with xcb, other platforms leave here without any restacking; the raise() below
  // belongs to builds without xcb.
  if (!window || QGuiApplication::platformName() != QLatin1String("xcb")) return;
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  if (!x11 || !x11->connection()) return;
  // No sibling is named in the value mask, so the mode applies to the whole stack and puts the
  // window at its top.
  const uint32_t above = XCB_STACK_MODE_ABOVE;
  xcb_configure_window(x11->connection(), static_cast<xcb_window_t>(window->winId()),
                       XCB_CONFIG_WINDOW_STACK_MODE, &above);
  // xcb buffers requests; without the flush the restack could sit unsent until something else
  // writes to the connection.
  xcb_flush(x11->connection());
#else
  if (window) window->raise();
#endif
}

// Keeps an alert above the application's other windows while it is shown:
// one mapped after it (a screen rebuild's output windows, the player window
// shown again) would cover it, with nobody to bring it back. Every other
// window of ours that is shown or exposed puts the alert back on top, once
// the event loop has sent that window's own requests.
class KeepOnTop final : public QObject {
 public:
  // The alert is the parent, so this object goes away with it, and Qt drops the event filter when
  // the object is destroyed.
  explicit KeepOnTop(QWidget* alert) : QObject(alert), alert_(alert) { qApp->installEventFilter(this); }

 protected:
  // Watches without consuming: the result is false in all cases, so the events reach their
  // windows. A burst of windows costs one restack, because pending_ blocks further timers until
  // the queued one has run.
  bool eventFilter(QObject* watched, QEvent* event) override {
    // isWindowType() is true for a QWindow and false for a QWidget, so a window is noticed through
    // its native handle. The alert's own handle is left out, since its own expose events would
    // otherwise queue restacks again and again.
    if ((event->type() == QEvent::Show || event->type() == QEvent::Expose) && watched->isWindowType() &&
        watched != alert_->windowHandle() && !pending_) {
      pending_ = true;
      // Passing this as the context object cancels the call if the alert is destroyed before the
      // timer fires.
      QTimer::singleShot(0, this, [this] {
        pending_ = false;
        // The alert may have been closed or hidden between the event and this call.
        if (alert_->isVisible()) RestackOnTop(alert_);
      });
    }
    return false;
  }

 private:
  QWidget* alert_;
  bool pending_ = false;
};

}  // namespace

// The caller owns the box: runAlert holds it in a unique_ptr, beginSheet lets it delete itself on
// close. All buttons get the same role because Qt groups buttons by role; with a single role their
// order stays that of the request, and AnswerOf depends on that to turn a position into a
// response.
QMessageBox* MakeAlertBox(const AlertRequest& r, QWidget* parent) {
  auto* box = new QMessageBox(parent);
  box->setText(QString::fromStdString(r.message));
  box->setInformativeText(QString::fromStdString(r.informative));
  box->setIcon(r.style == AlertStyle::Critical        ? QMessageBox::Critical
               : r.style == AlertStyle::Informational ? QMessageBox::Information
                                                      : QMessageBox::Warning);
  // A box needs a button to be answered, so an empty list becomes a single OK, which then has
  // index 0.
  const std::vector<std::string> titles = r.buttons.empty() ? std::vector<std::string>{"OK"} : r.buttons;
  for (size_t i = 0; i < titles.size(); ++i) {
    QPushButton* b = box->addButton(ControlTitle(titles[i]), QMessageBox::ActionRole);
    if (i == 0) box->setDefaultButton(b);
    // The default of -1 matches no index, which leaves the handling of Escape to Qt.
    if (static_cast<int>(i) == r.escapeButton) box->setEscapeButton(b);
  }
  // The box takes ownership of the check box. Without one, AnswerOf reports the alert as not
  // suppressed.
  if (!r.suppressionTitle.empty()) box->setCheckBox(new QCheckBox(ControlTitle(r.suppressionTitle)));
  // Not leaked: the box is its parent and deletes it.
  new KeepOnTop(box);
  return box;
}

namespace {

// The answer of the button pressed. An alert whose event loop ended with
// no button pressed (the application quit under it) answers none of them;
// the critical show alert then continues, as without a display.
AlertAnswer AnswerOf(const QMessageBox& box, const AlertRequest& r) {
  AlertAnswer answer{r.criticalShowAlert ? kTagContinue : kAlertNotAnswered, false};
  const QList<QAbstractButton*> buttons = box.buttons();
  // The position in the box is the index in the request. With tags {1, 2, 10}, a press on the
  // third button gives i = 2 and the response 10.
  for (qsizetype i = 0; i < buttons.size(); ++i)
    if (box.clickedButton() == buttons[i]) answer.response = ResponseFor(r, static_cast<size_t>(i));
  answer.suppressed = box.checkBox() && box.checkBox()->isChecked();
  return answer;
}

// Each method asks Headless() at the time of the call, so one object serves both kinds of run.
// Without a display, alerts get an answer and panels count as cancelled.
class DefaultPresenter final : public AlertPresenter {
 public:
  AlertAnswer runAlert(const AlertRequest& r) override {
    if (Headless()) {
      // No one can answer: the alert is logged and takes the answer that
      // lets the run go on.
      size_t index = 0;
      if (r.criticalShowAlert) {
        for (size_t i = 0; i < r.tags.size(); ++i)
          if (r.tags[i] == kTagContinue) index = i;
      }
      // An ordinary alert keeps index 0, its first button, so put the harmless choice first:
      // {"Cancel", "Reset"} without tags answers 1000, the Cancel. For a critical alert with tags
      // {1, 2, 10} the loop gives index 2 and the response 10.
      const int response = r.buttons.empty() ? kAlertFirstButton : ResponseFor(r, index);
      // A critical show alert without a way to continue is left unanswered:
      // none of its buttons is pressed, and the log says so.
      const bool unanswered = r.criticalShowAlert && response != kTagContinue;
      const std::string answer = unanswered ? "nothing (no button pressed)"
                                            : "'" + (r.buttons.empty() ? std::string("OK") : r.buttons[index]) + "'";
      LogPrintf("Alert (no display): '%s' '%s' [%s] answered %s\n", r.message.c_str(), r.informative.c_str(),
                ButtonList(r).c_str(), answer.c_str());
      // The caller still gets the continue tag, so RunCriticalShowAlert returns without saving,
      // relaunching or exiting.
      if (unanswered) return {kTagContinue, false};
      return {response, false};
    }
    const std::unique_ptr<QMessageBox> box(MakeAlertBox(r, AlertParent()));
    box->exec();
    return AnswerOf(*box, r);
  }

  void beginSheet(const AlertRequest& r, QWidget* window,
                  std::function<void(const AlertAnswer&)> done) override {
    // Here done runs before beginSheet returns, so a caller must be ready for its callback inside
    // the call. A sheet without a window becomes an ordinary blocking alert.
    if (Headless() || !window) {
      const AlertAnswer answer = runAlert(r);
      if (done) done(answer);
      return;
    }
    QMessageBox* box = MakeAlertBox(r, window);
    box->setWindowModality(Qt::WindowModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // The request and the callback are captured by copy because beginSheet returns while the sheet
    // is still open. The box deletes itself on close, so its pointer must not be kept elsewhere.
    QObject::connect(box, &QMessageBox::finished, box, [box, r, done] {
      if (done) done(AnswerOf(*box, r));
    });
    box->open();
  }

  std::optional<std::string> runSavePanel(const std::string& title) override {
    if (Headless()) {
      LogPrintf("File panel (no display): '%s' cancelled\n", title.c_str());
      return std::nullopt;
    }
    const QString path =
        QFileDialog::getSaveFileName(QApplication::activeWindow(), QString::fromStdString(title));
    // Qt gives an empty string for a cancelled panel.
    if (path.isEmpty()) return std::nullopt;
    return path.toStdString();
  }

  std::optional<std::string> runSavePanel(const std::string& title, const std::string& proposedName) override {
    if (Headless()) return runSavePanel(title);
    // Qt takes the third argument as the start location; a name in it is preselected in the panel.
    const QString path = QFileDialog::getSaveFileName(QApplication::activeWindow(), QString::fromStdString(title),
                                                      QString::fromStdString(proposedName));
    if (path.isEmpty()) return std::nullopt;
    return path.toStdString();
  }

  std::optional<std::string> runOpenPanel(const std::string& message,
                                          const std::vector<std::string>& allowedTypes) override {
    if (Headless()) return AlertPresenter::runOpenPanel(message, allowedTypes);
    QStringList patterns;
    for (const std::string& t : allowedTypes) patterns << QStringLiteral("*.") + QString::fromStdString(t);
    // {"mov", "mp4"} gives the filter "*.mov *.mp4". No types give an empty filter, which limits
    // nothing.
    const QString filter = patterns.isEmpty() ? QString() : patterns.join(QLatin1Char(' '));
    const QString path = QFileDialog::getOpenFileName(QApplication::activeWindow(), QString::fromStdString(message),
                                                      QString(), filter);
    if (path.isEmpty()) return std::nullopt;
    return path.toStdString();
  }

  std::vector<std::string> runFileChoicePanel(const FileChoiceRequest& r, QWidget* window) override {
    if (Headless()) return AlertPresenter::runFileChoicePanel(r, window);
    QStringList patterns;
    for (const std::string& t : r.allowedTypes) patterns << QStringLiteral("*.") + QString::fromStdString(t);
    const QString filter = patterns.isEmpty() ? QString() : patterns.join(QLatin1Char(' '));
    QWidget* parent = window ? window : QApplication::activeWindow();
    const QString title = QString::fromStdString(r.message), folder = QString::fromStdString(r.startFolder);
    QStringList chosen;
    // A cancel in either branch leaves chosen empty, and so the result too.
    if (r.allowsMultipleSelection) {
      chosen = QFileDialog::getOpenFileNames(parent, title, folder, filter);
    } else if (const QString one = QFileDialog::getOpenFileName(parent, title, folder, filter); !one.isEmpty()) {
      chosen << one;
    }
    std::vector<std::string> out;
    for (const QString& c : chosen) out.push_back(c.toStdString());
    return out;
  }

  void printView(QWidget* view, const std::string& jobName) override {
    if (Headless() || !view) {
      AlertPresenter::printView(view, jobName);
      return;
    }
    QPrinter printer(QPrinter::HighResolution);
    printer.setDocName(QString::fromStdString(jobName));
    QPrintDialog dialog(&printer, view->window());
    if (dialog.exec() != QDialog::Accepted) return;
    QPainter painter;
    // The dialog can be accepted and the printer still refuse to start; nothing may be drawn then.
    if (!painter.begin(&printer)) {
      LogPrintf("Print of '%s' could not start\n", jobName.c_str());
      return;
    }
    // The view as drawn on screen, scaled to fit the page.
    const QRect page = printer.pageLayout().paintRectPixels(printer.resolution());
    // The smaller ratio is used so that both sides fit and the proportions hold. A view of 800 x
    // 400 on a page of 4000 x 6000 has ratios 5 and 15, so it prints at 5, as 4000 x 2000. The
    // lower bound of 1 avoids a division by zero for an empty view.
    const double scale = std::min(double(page.width()) / std::max(1, view->width()),
                                  double(page.height()) / std::max(1, view->height()));
    painter.scale(scale, scale);
    view->render(&painter);
    painter.end();
  }
};

// Null means the built-in presenter. The pointer is not owned: whoever installs a presenter keeps
// it alive until it is replaced.
std::atomic<AlertPresenter*> gPresenter{nullptr};
std::mutex gSuppressedMutex;
// Keyed by the message, not the text under it, so silencing a message silences it for all texts.
// Only the presence of a key counts; the value is not read.
std::map<std::string, std::string> gSuppressed;
CriticalAlertHooks gCriticalHooks;
std::atomic<bool> gCriticalShowing{false};
// Set when Save As is chosen with no document open, before the load and save hooks run, so they
// can ask BootstrapSaveAs() which case they are in.
std::atomic<bool> gBootstrapSaveAs{false};

bool ContainsText(const std::string& text, const char* needle) {
  return text.find(needle) != std::string::npos;
}

}  // namespace

// Also the path DefaultPresenter takes without a display, as with the two functions after it.
std::optional<std::string> AlertPresenter::runOpenPanel(const std::string& message,
                                                        const std::vector<std::string>& allowedTypes) {
  (void)allowedTypes;
  LogPrintf("File panel (no display): '%s' cancelled\n", message.c_str());
  return std::nullopt;
}

std::vector<std::string> AlertPresenter::runFileChoicePanel(const FileChoiceRequest& request, QWidget* window) {
  (void)window;
  LogPrintf("File panel (no display): '%s' cancelled\n", request.message.c_str());
  return {};
}

void AlertPresenter::printView(QWidget* view, const std::string& jobName) {
  (void)view;
  LogPrintf("Print (no display): '%s' not printed\n", jobName.c_str());
}

void SetAlertMainWindow(std::function<QWidget*()> mainWindow) {
  gMainWindow = std::move(mainWindow);
}

// Built on first use, so it can be called during start-up from other static code.
AlertPresenter& DefaultAlertPresenter() {
  static DefaultPresenter p;
  return p;
}

void SetAlertPresenter(AlertPresenter* presenter) {
  gPresenter.store(presenter);
}

AlertPresenter& CurrentAlertPresenter() {
  AlertPresenter* p = gPresenter.load();
  return p ? *p : DefaultAlertPresenter();
}

void BeginAlertSheet(const AlertRequest& request, QWidget* window,
                     std::function<void(const AlertAnswer&)> done) {
  CurrentAlertPresenter().beginSheet(request, window, std::move(done));
}

// Sends no tags, so the first button answers 1000 and the second 1001. An alert cut off by the
// application quitting can answer kAlertNotAnswered, 999, so compare with the wanted button
// instead of assuming one was pressed.
int RunAppAlert(const std::string& message, const std::string& informative,
                std::vector<std::string> buttons) {
  AlertRequest r;
  r.message = message;
  r.informative = informative;
  r.buttons = std::move(buttons);
  return CurrentAlertPresenter().runAlert(r).response;
}

int RunAppAlertWithSuppression(const std::string& message, const std::string& informative,
                               std::vector<std::string> buttons, const std::string& suppressionTitle,
                               bool& suppressed) {
  AlertRequest r;
  r.message = message;
  r.informative = informative;
  r.buttons = std::move(buttons);
  r.suppressionTitle = suppressionTitle;
  // suppressed is overwritten in all cases, and is false when the alert was answered without a
  // display.
  const AlertAnswer a = CurrentAlertPresenter().runAlert(r);
  suppressed = a.suppressed;
  return a.response;
}

void AlertWithSuppression(const std::string& message, const std::string& text) {
  // The prefix decides two things: the icon of the alert, and whether the text is logged as an
  // error at the end.
  const bool note = text.starts_with("Note:");
  bool isSuppressed;
  {
    // The lock covers just the lookup. Held across runAlert it could deadlock, since the dialog
    // runs a nested event loop in which another alert may need the same mutex.
    std::lock_guard lock(gSuppressedMutex);
    isSuppressed = gSuppressed.count(message) != 0;
  }
  if (isSuppressed) {
    ShowStatusText(StatusText::colored(QString::fromStdString(text), StatusLine::kWarningColor));
  } else {
    AlertRequest r;
    r.message = message;
    r.informative = text;
    r.buttons = {"OK"};
    r.style = note ? AlertStyle::Informational : AlertStyle::Warning;
    r.suppressionTitle = "Do not show this message again";
    if (CurrentAlertPresenter().runAlert(r).suppressed) {
      std::lock_guard lock(gSuppressedMutex);
      gSuppressed[message] = "1";
    }
  }
  // Reached by shown and silenced alerts alike, so silencing one does not remove it from the log.
  if (!note) LogAtLevel(kLogInfo, "ERROR: %@", text);
}

void ResetSuppressedAlerts() {
  std::lock_guard lock(gSuppressedMutex);
  gSuppressed.clear();
}

void SetCriticalAlertHooks(CriticalAlertHooks hooks) {
  gCriticalHooks = std::move(hooks);
}
bool CriticalAlertShowing() {
  return gCriticalShowing.load();
}
bool BootstrapSaveAs() {
  return gBootstrapSaveAs.load();
}

// Buttons and tags are pushed in pairs, and must stay so, as the answer is looked up by index.
// With options 6 and cont "Skip" the buttons are Save As..., New Show, Reset ALL Preferences, Quit
// Now and Skip, the tags 1, 2, 5, 6 and 10, and escapeButton is 4.
AlertRequest CriticalShowAlertRequest(const std::string& textIn, const std::string& titleIn,
                                      const std::string& cont, int options) {
  std::string title = titleIn.empty() ? "ERROR Loading show file" : titleIn;
  std::string text = textIn.empty() ? "An unknown exception occurred while loading show." : textIn;
  // The sentence is left out when the operator can continue, and when the text is about a show
  // from a newer or older version.
  if (cont.empty() && !ContainsText(text, "newer version") && !ContainsText(text, "older version"))
    text += "\nA crash report was generated.";
  AlertRequest r;
  r.message = title;
  r.style = AlertStyle::Critical;
  r.criticalShowAlert = true;
  r.buttons = {"Save As...", "New Show"};
  r.tags = {kTagSaveAs, kTagNewShow};
  if (options & kCriticalOptionReset) {
    text += "\n\n'Reset ALL Preferences' will clear Player's preferences and unsaved show data.\n";
    r.buttons.push_back("Reset ALL Preferences");
    r.tags.push_back(kTagResetPrefs);
  }
  if (options & kCriticalOptionQuit) {
    r.buttons.push_back("Quit Now");
    r.tags.push_back(kTagQuitNow);
  }
  if (cont == "Cancel") {
    text += "\n\nHit ESC to continue normal startup.";
    r.buttons.push_back("Cancel");
    r.tags.push_back(kTagContinue);
  } else if (!cont.empty()) {
    text += "\n\nHit ESC to " + cont + ".";
    r.buttons.push_back(cont);
    r.tags.push_back(kTagContinue);
    r.escapeButton = static_cast<int>(r.buttons.size()) - 1;
  }
  r.informative = text;
  return r;
}

// Asks, then carries out the answer before returning. The hooks are optional, and an unset one
// skips its step, except exitProcess, which falls back to std::exit.
int RunCriticalShowAlert(const std::string& text, const std::string& title, const std::string& cont,
                         int options) {
  // 0 is not one of the tags, so the caller can tell that nothing was asked.
  if (gWantsToQuit.load() != 0) return 0;
  const AlertRequest r = CriticalShowAlertRequest(text, title, cont, options);
  gCriticalShowing.store(true);
  const int tag = CurrentAlertPresenter().runAlert(r).response;
  // Lowered before the hooks run: the flag covers the question, not the work that follows.
  gCriticalShowing.store(false);
  const CriticalAlertHooks& h = gCriticalHooks;
  // An installed hook may return, which is why each call is followed by a return.
  auto exitWith = [&](int status) {
    if (h.exitProcess)
      h.exitProcess(status);
    else
      std::exit(status);
  };
  auto relaunch = [&] {
    gWantsToQuit.fetch_or(kWantsQuit | kWantsRelaunch);
    if (h.relaunch) h.relaunch();
  };
  try {
    switch (tag) {
      case kTagSaveAs:
        if (gWantsToQuit.load() == 0) gWantsToQuit.store(kWantsQuit);
        // Without a document there is nothing to save yet, so the show data is loaded first. A
        // missing hasDocument hook counts as having a document.
        if (h.hasDocument && !h.hasDocument()) {
          gBootstrapSaveAs.store(true);
          if (h.loadShowData) h.loadShowData();
        }
        if (h.saveAs) h.saveAs();
        // With no document at the start the process ends with status 0 after the save; with one it
        // relaunches.
        if (gBootstrapSaveAs.load()) {
          LogAtLevelAllowingFlood(kLogInfo,
                                  "Zelo Player exiting now.  (bootstrap Save As... dialog completed)");
          exitWith(0);
          return tag;
        }
        relaunch();
        return tag;
      case kTagNewShow:
        // Set ahead of the hook so that code run by newShow already sees the quit under way;
        // relaunch() setting the same bits again changes nothing.
        gWantsToQuit.fetch_or(kWantsQuit | kWantsRelaunch);
        if (h.newShow) h.newShow();
        relaunch();
        return tag;
      case kTagResetPrefs:
        // Cancel comes first, so it is the default button and the answer without a display; only
        // 1001 goes on to the reset. A refusal still returns kTagResetPrefs, with nothing done.
        if (RunAppAlert(
                "Reset Preferences",
                "This will reset all application preferences to defaults and clear unsaved show data.",
                {"Cancel", "Reset Preferences and Unsaved Show Data"}) != kAlertFirstButton + 1)
          return tag;
        if (h.resetPreferences) h.resetPreferences();
        gWantsToQuit.fetch_or(kWantsQuit | kWantsRelaunch);
        relaunch();
        return tag;
      case kTagContinue:
        return tag;
      // Takes Quit Now and also any response that is no known tag, such as one from a presenter
      // that ignores the tags.
      default:
        gWantsToQuit.fetch_or(kWantsRelaunch);
        exitWith(0);
        return tag;
    }
  } catch (...) {
    // An exception out of a hook ends in a relaunch instead of reaching the caller.
    relaunch();
  }
  return tag;
}

}  // namespace zelo
