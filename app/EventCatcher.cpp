/*
 * Stands between Qt and the widgets: the application's notify() hands each event to the catcher,
 * which may refuse it, end text edits or pass on Escape around the real dispatch. Exceptions that
 * escape come back to notify() and are reported to stderr and a log. The excluded widget and the
 * cancelled Escape are kept in file-wide variables, which other code sets through the catcher's
 * methods while events are being handled.
 */
#include "app/EventCatcher.h"

#include <fcntl.h>
#include <unistd.h>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/Clocks.h"
#include "core/TnLog.h"

namespace zelo {
namespace {

EventCatcher* gCatcher = nullptr;
// A guarded pointer, so it turns null when the widget is deleted.
QPointer<QWidget> gExcluded;
// Set by escKeyCancellingTextEdit() during a dispatch and read right after it, to tell whether a
// text edit used up the Escape.
bool gEscapeCancelled = false;

bool IsChildWindowOf(QWidget* window, QWidget* ancestor) {
  // Starts at the parent, so a window does not count as its own child.
  for (QWidget* w = window ? window->parentWidget() : nullptr; w; w = w->parentWidget())
    if (w->window() == ancestor) return true;
  return false;
}

// The events an operator makes: presses, releases, drags, keys, wheel turns
// and the shortcuts they trigger. A shortcut goes to its action, which is no
// widget; the others count once they reach their widget.
bool IsUserInputEvent(QObject* receiver, QEvent* event) {
  switch (event->type()) {
    case QEvent::Shortcut:
      return true;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::KeyPress:
    case QEvent::Wheel:
      return receiver->isWidgetType();
    case QEvent::MouseMove:
      // A move counts as input just while a button is held, which makes it a drag.
      return receiver->isWidgetType() && static_cast<QMouseEvent*>(event)->buttons() != Qt::NoButton;
    default:
      return false;
  }
}

}  // namespace

bool IsTextEditor(const QWidget* w) {
  return qobject_cast<const QLineEdit*>(w) || qobject_cast<const QTextEdit*>(w) ||
         qobject_cast<const QPlainTextEdit*>(w) || qobject_cast<const QAbstractSpinBox*>(w);
}

EventCatcher::EventCatcher() {
  gCatcher = this;
}
EventCatcher::~EventCatcher() {
  // A catcher created later may have taken the place; it must stay registered.
  if (gCatcher == this) gCatcher = nullptr;
}
EventCatcher* EventCatcher::instance() {
  return gCatcher;
}

void EventCatcher::setExcludedResponder(QWidget* responder) {
  gExcluded = responder;
}
void EventCatcher::escKeyCancellingTextEdit() {
  gEscapeCancelled = true;
}

bool EventCatcher::sendEvent(QObject* receiver, QEvent* event, const std::function<bool()>& dispatch) {
  gEscapeCancelled = false;
  // A refused event is never dispatched, and true tells Qt that it was handled.
  if (receiver && hooks_.allowEvent && IsUserInputEvent(receiver, event) &&
      !hooks_.allowEvent(receiver, event))
    return true;
  // Events reach a window first and then its widget: act once, on the widget.
  if (!receiver || !receiver->isWidgetType()) return dispatch();
  switch (event->type()) {
    case QEvent::MouseMove:
    case QEvent::Enter:
    case QEvent::Leave:
    case QEvent::HoverMove:
      if (hooks_.fullScreenCursorManagement)
        hooks_.fullScreenCursorManagement();
      else
        LogAtLevel(kLogError, "fullscreen cursor management broken!");
      break;
    case QEvent::KeyPress:
    case QEvent::KeyRelease: {
      checkViewFocus(receiver, event);
      auto* key = static_cast<QKeyEvent*>(event);
      // The application cannot be hidden while the outputs are full screen.
      if (key->key() == Qt::Key_H && (key->modifiers() & Qt::ControlModifier) && hooks_.isInFullScreenMode &&
          hooks_.isInFullScreenMode())
        return true;
      // The focused widget gets Escape first. The keyDown hook follows only when no text edit was
      // cancelled by it, so one press does not both end an edit and act on the main window.
      if (pendingEscape_) {
        pendingEscape_ = false;
        const bool handled = dispatch();
        const bool cancelled = gEscapeCancelled;
        gEscapeCancelled = false;
        if (!cancelled && hooks_.keyDown) hooks_.keyDown(key);
        return handled;
      }
      break;
    }
    case QEvent::MouseButtonPress:
      checkViewFocus(receiver, event);
      break;
    default:
      break;
  }
  const bool handled = dispatch();
  gEscapeCancelled = false;
  return handled;
}

void EventCatcher::checkViewFocus(QObject* receiver, QEvent* event) {
  // Reset at each check, so a pending Escape belongs to the current event alone.
  pendingEscape_ = false;
  if (event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    // The mainWindowIsKey hook, when set, replaces the comparison with the active window.
    const bool mainIsKey = hooks_.mainWindowIsKey ? hooks_.mainWindowIsKey()
                                                  : (hooks_.mainWindow && hooks_.mainWindow() &&
                                                     QApplication::activeWindow() == hooks_.mainWindow());
    if (key->key() == Qt::Key_Escape && mainIsKey) pendingEscape_ = true;
    return;
  }
  if (event->type() != QEvent::MouseButtonPress) return;
  auto* mouse = static_cast<QMouseEvent*>(event);
  if (mouse->button() != Qt::LeftButton) return;
  endEditsForClick(qobject_cast<QWidget*>(receiver), mouse);
}

// Ends the text edits of all top-level windows except the one the click belongs to. The first part
// decides which editor is kept, the loop takes the focus from the others.
void EventCatcher::endEditsForClick(QWidget* clicked, QMouseEvent* mouse) {
  QWidget* window = clicked ? clicked->window() : nullptr;
  QWidget* kept = nullptr;
  if (window) {
    QWidget* f = window->focusWidget();
    // The exclusion lasts while its widget has the focus; once another has it, it is dropped.
    if (f && f != gExcluded) gExcluded = nullptr;
    if (f && IsTextEditor(f)) {
      const QPoint global = mouse->globalPosition().toPoint();
      bool inside = f->rect().contains(f->mapFromGlobal(global));
      // For an editable combo box the whole box counts as inside, its arrow included, not just the
      // line edit.
      if (auto* combo = qobject_cast<QComboBox*>(f->parentWidget()))
        inside = inside || combo->rect().contains(combo->mapFromGlobal(global));
      if (inside) {
        // The excluded editor survives a click on another widget of its window, but not one on the
        // window's bare background.
        kept = f;
      } else if (clicked != window && f == gExcluded) {
        kept = f;
      }
    }
  }
  for (QWidget* w : QApplication::topLevelWidgets()) {
    QWidget* r = w->focusWidget();
    if (!r || !IsTextEditor(r) || r == kept) continue;
    // A click into a child window (a palette, a panel) keeps every edit.
    if (IsChildWindowOf(window, w)) return;
    // Taking the focus away ends the edit and commits its text.
    r->clearFocus();
  }
}

void EventCatcher::reportException(const std::exception& e) {
  reportException(std::string(e.what()));
}

void EventCatcher::reportException(const std::string& description) {
  const std::string report = "*** Exception caught: " + description + "\n";
  std::fputs(report.c_str(), stderr);
  ++reportCount_;
  const uint64_t now = GetWallClockMilliseconds();
  // The first kCaptureBurst reports are all let through, later ones only when kCaptureIntervalMs
  // has passed since the last one let through. Those held back have still been written to stderr
  // above.
  if (reportCount_ > kCaptureBurst && now - lastCaptureMs_ < kCaptureIntervalMs) return;
  lastCaptureMs_ = now;
  // Stops a report raised while another is being captured from redirecting stderr a second time.
  if (captureNesting_ > 0) return;
  ++captureNesting_;
  // Empties the buffer while stderr is still the real one, or older output would land in the pipe.
  std::fflush(stderr);
  int fds[2];
  if (pipe(fds) != 0) {
    std::fputs("Failed to log exception.  Will not retry.\n", stderr);
    // Leaves captureNesting_ raised, so later reports stop at the test above and no capture is
    // tried again.
    return;
  }
  const int saved = dup(STDERR_FILENO);
  dup2(fds[1], STDERR_FILENO);
  std::fputs(report.c_str(), stderr);
  // Must come before stderr is restored, so that buffered text still goes into the pipe.
  std::fflush(stderr);
  dup2(saved, STDERR_FILENO);
  close(saved);
  // With the write ends closed, reading stops at the end of the data. Should another process still
  // hold one, the non-blocking mode set next ends the loop with EAGAIN, which does not count as a
  // failure.
  close(fds[1]);
  fcntl(fds[0], F_SETFL, O_NONBLOCK);
  std::string captured;
  char buf[512];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) captured.append(buf, static_cast<size_t>(n));
  const bool failed = n < 0 && errno != EAGAIN && errno != EWOULDBLOCK;
  if (close(fds[0]) != 0 || failed) {
    std::fputs("Failed to log exception.  Will not retry.\n", stderr);
    return;
  }
  if (!exceptionLog_) exceptionLog_ = std::make_unique<TnLog>();
  exceptionLog_->e("%@", captured);
  --captureNesting_;
}

ZeloApplication::ZeloApplication(int& argc, char** argv) : QApplication(argc, argv) {}

// Exceptions are caught here, since they must not travel on through Qt's event loop. The event
// then counts as not handled.
bool ZeloApplication::notify(QObject* receiver, QEvent* event) {
  try {
    return catcher_.sendEvent(receiver, event, [&] { return QApplication::notify(receiver, event); });
  } catch (const std::exception& e) {
    catcher_.reportException(e);
  } catch (...) {
    catcher_.reportException(std::string("unknown exception"));
  }
  return false;
}

}  // namespace zelo
