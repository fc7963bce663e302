#pragma once
// The callout overlay: a small dark callout with a message and a row of
// buttons that floats over a window next to the control it is about,
// instead of a modal alert. It lives in a frameless tool window parented to
// the control's window, so it moves and closes with it, and Esc in that
// window closes it first (ZeloHudWindow::cancelOperation). A message can be
// silenced for the rest of the run with "Don't show this again", and the
// callout can flash.
//
// The usual sequence: addOverlayViewWithTitle, optionally setFlashCount,
// setShowsSuppressionButton(true) and showAtTabViewItem, then addOkButton
// or addButtonWithTitle for each button. Geometry is OverlayLayout.h.
// The message is a selectable label (a themed text field holds one line).
// Main thread only.
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>

#include "ui/toolkit/AttributedString.h"
#include "ui/toolkit/OverlayLayout.h"

class QLabel;

namespace zelo {

class HudButton;
class HudScrollView;
class HudTabView;

class OverlayView : public QWidget {
  Q_OBJECT
 public:
  static constexpr const char* kSuppressionTitle = "Don't show this again";

  explicit OverlayView(QWidget* parent = nullptr);
  ~OverlayView() override;

  // A new overlay next to the view, shown at once; none for no title, a
  // view in no window, or a message silenced for this run. A plain title is
  // drawn in the default text colour; a styled one as it is, keyed by its
  // plain text.
  static OverlayView* addOverlayViewWithTitle(const std::optional<std::string>& title, QWidget* relativeTo);
  static OverlayView* addOverlayViewWithTitle(const AttributedStringRef& title, QWidget* relativeTo);

  // A button of the overlay's row; the row is laid out again. Esc presses
  // one titled "Cancel" or "Later".
  HudButton* addButtonWithTitle(const std::string& title, int tag, std::function<void(HudButton*)> action);
  // "OK", tag 0, dismisses; Esc presses it.
  HudButton* addOkButton();
  void setShowsSuppressionButton(bool on);
  void dontShowThisAgain();
  // Replaces the message, made white.
  void setTitle(const std::string& text);
  // Places the overlay under the label of the tab at index.
  void showAtTabViewItem(HudTabView* tabView, int index);
  // Centres the overlay over its parent window; it is drawn as a plain
  // rounded rectangle from then on.
  void centerInWindow();
  bool isCenteredInWindow() const { return centerInWindow_; }
  // Flashes that many half-periods of 0.2 s; the timer starts at the next draw.
  void setFlashCount(int count);
  int flashCount() const { return flash_.count(); }
  bool flashTimerRunning() const { return timer_ && timer_->isActive(); }
  int flashTimerInterval() const { return timer_ ? timer_->interval() : 0; }
  // The frame's white alpha in force: 0.8, or 0.5 on odd counts while flashing.
  double frameAlpha() const { return flash_.frameAlpha(); }
  // The timer's step.
  void flash();
  // Closes every overlay of the parent window.
  void dismiss();

  // The overlay window (the parent of this view) and the window it belongs to.
  QWidget* overlayWindow() const { return parentWidget(); }
  QWidget* parentWindowOf() const;
  // The message field and, for a tall message, the scroll view around it.
  QLabel* messageField() const { return message_; }
  HudScrollView* scrollView() const { return scroll_; }
  // The buttons in their row order.
  std::vector<HudButton*> buttons() const;
  // The plain message text ("" when there is none).
  std::string messageText() const;

  // Forgets every silenced message (tests).
  static void resetSuppressionTable();
  static bool isSuppressed(const std::string& text);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void layoutButtons();

  bool centerInWindow_ = false;
  OverlayFlash flash_;
  QTimer* timer_ = nullptr;
  QLabel* message_ = nullptr;
  HudScrollView* scroll_ = nullptr;
  std::vector<QPointer<HudButton>> buttons_;
};

// Opens a child window of the window holding the overlay as its content and
// returns it; the window owns it.
QWidget* OpenOverlayChildWindow(QWidget* window, OverlayView* overlay);

}  // namespace zelo
