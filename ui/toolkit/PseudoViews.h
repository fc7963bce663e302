#pragma once
// The pseudo views of the value editors, on the path this platform takes:
// the switch (PseudoViewsActive) is off, so hosted controls are real child
// widgets, a pseudo view's subviews and superview are its real children and
// parent, a pseudo view draws nothing of its own and repaints are Qt's.
//
// What stays is the root's hover routing and the tool-tip table: moving
// from one control to another sends the first mouse-exited and the second
// mouse-entered, the owner of a control left behind hears
// cancelEncoderTarget, and the window's info bar shows the control's help
// text (skipped while the show may not be drawn). Controls under a root keep
// their tips in the table, away from Qt's tool tips. Main thread (a tip set
// on another thread is handed to the main thread).
#include <QPointer>
#include <QWidget>
#include <optional>
#include <vector>

#include "ui/toolkit/Color.h"

namespace zelo {

// On only for systems older than 10.14; the OS test answers 10.14 or later
// here, so it stays off.
extern bool PseudoViewsActive;
void UpdatePseudoViewsActive();

// A view that draws its dirty rectangles itself when the window's display
// pass reaches it.
class DirtyRectProtocol {
 public:
  virtual ~DirtyRectProtocol() = default;
  // False while it cannot draw yet; it stays queued.
  virtual bool canDraw() const = 0;
  // Draws; true while more is left to draw (it stays queued).
  virtual bool drawDirtyRects() = 0;
  // Views under a pseudo root view are queued at the front.
  virtual bool hasSuperPseudoRootView() const = 0;
};

}  // namespace zelo

namespace zelo {

// Owners of hosted controls that drop an encoder's hold when the hover
// leaves one of their controls (the value editors).
class EncoderTargetOwner {
 public:
  virtual ~EncoderTargetOwner() = default;
  virtual void cancelEncoderTarget() = 0;
};

// Controls with a help text of their own for the info bar.
class InfobarToolTipProtocol {
 public:
  virtual ~InfobarToolTipProtocol() = default;
  virtual std::optional<QString> infobarToolTipText(ColorRef* color) const = 0;
};

class PseudoRootView;

class PseudoView : public QWidget {
  Q_OBJECT
 public:
  explicit PseudoView(QWidget* parent = nullptr);
  // Hosts the view: here, a real child, shown.
  void addSubview(QWidget* view);
  std::vector<QWidget*> pseudoSubviews() const;
  std::vector<QWidget*> reversedPseudoSubviews() const;
  PseudoView* pseudoSuperview() const;
  // The root above (or this view), none without one.
  PseudoRootView* onscreenRoot() const;
};

class PseudoRootView : public PseudoView {
  Q_OBJECT
 public:
  explicit PseudoRootView(QWidget* parent = nullptr);
  ~PseudoRootView() override;

  QWidget* hoverView() const { return hover_; }
  void setHoverView(QWidget* view);
  // A tip changed for a view: shown when the view is the hover view.
  void toolTipChanged(const std::optional<QString>& text, const ColorRef& color, QWidget* view);
  void setRootInfoBarToolTip(const std::optional<QString>& text) { rootTip_ = text; }

 signals:
  // The hover moved: the first view was left (mouse-exited), then the
  // second entered.
  void hoverChanged(QWidget* from, QWidget* to);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void childEvent(QChildEvent* event) override;

 private:
  void watch(QObject* object);
  void showInfo(QWidget* view);
  QPointer<QWidget> hover_;
  std::optional<QString> rootTip_;
  bool clearing_ = false;
};

// The tool-tip table. A view under a root (or any pseudo view, or any view
// while the capture is raised) keeps its tip here and its root hears of the
// change; others get Qt's tool tip. None removes the entry.
void SetPseudoToolTip(QWidget* view, const std::optional<QString>& text);
std::optional<QString> PseudoToolTip(const QWidget* view);
void SetPseudoToolTipCapture(int on);

}  // namespace zelo
