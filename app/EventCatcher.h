#pragma once
// What the application object does with every event before it is
// dispatched: mouse movement for the full-screen cursor, ending text edits
// when the user clicks elsewhere, Escape for the controller's key handler,
// no hiding while the outputs are full screen, and exception reports copied
// into the log.
#include <QApplication>
#include <QPointer>
#include <exception>
#include <functional>
#include <memory>

class QKeyEvent;
class QMouseEvent;
class TnLog;

namespace zelo {

struct EventCatcherHooks {
  std::function<bool()> isInFullScreenMode;
  std::function<bool()> mainWindowIsKey;  // default: the active window is the main window
  std::function<QWidget*()> mainWindow;
  std::function<void(QKeyEvent*)> keyDown;  // the controller's key handler
  std::function<void()> fullScreenCursorManagement;
  // Whether a user event (button, key, wheel, shortcut) may reach its
  // receiver; the timecode transport holds them back while it is engaged.
  // Unset: every event passes.
  std::function<bool(QObject* receiver, QEvent* event)> allowEvent;
};

class EventCatcher {
 public:
  static constexpr int kCaptureBurst = 5;
  static constexpr uint64_t kCaptureIntervalMs = 60'000;

  EventCatcher();
  ~EventCatcher();
  static EventCatcher* instance();

  void setHooks(EventCatcherHooks hooks) { hooks_ = std::move(hooks); }
  const EventCatcherHooks& hooks() const { return hooks_; }
  // The text view whose edit survives clicks on other views of its window.
  static void setExcludedResponder(QWidget* responder);
  // Value editors call this when Escape cancels their edit.
  static void escKeyCancellingTextEdit();

  // The event with the platform's dispatch; returns what the dispatch did
  // (true for a dropped event).
  bool sendEvent(QObject* receiver, QEvent* event, const std::function<bool()>& dispatch);
  // Logs the exception on standard error and, in bursts of five a minute,
  // into the application log.
  void reportException(const std::exception& e);
  void reportException(const std::string& description);
  int exceptionReportCount() const { return reportCount_; }

 private:
  void checkViewFocus(QObject* receiver, QEvent* event);
  void endEditsForClick(QWidget* clicked, QMouseEvent* event);

  EventCatcherHooks hooks_;
  bool pendingEscape_ = false;
  int reportCount_ = 0;
  uint64_t lastCaptureMs_ = 0;
  int captureNesting_ = 0;
  std::unique_ptr<TnLog> exceptionLog_;
};

// The application object: every event passes the catcher first; exceptions
// escaping a handler are reported, never carried through Qt.
class ZeloApplication : public QApplication {
  Q_OBJECT
 public:
  ZeloApplication(int& argc, char** argv);
  bool notify(QObject* receiver, QEvent* event) override;
  EventCatcher& catcher() { return catcher_; }

 private:
  EventCatcher catcher_;
};

// True for the widgets that take a text edit.
bool IsTextEditor(const QWidget* w);

}  // namespace zelo
