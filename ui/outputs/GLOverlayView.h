#pragma once
// Controls over a map: a frameless, translucent tool window
// that floats over a relative view (the map's scroll view) at a fixed inset
// from its top-left corner. On its first showing after a hiding it is placed
// and becomes a child of the relative view's window, moving with it while
// attached; hiding detaches it. While attached it stays ordered above that
// window, as a child window does: whenever the parent is shown, activated or
// raised (no window manager keeps a tool window above it), the overlay goes
// back on top. Only the controls' frames get a dark backing, the rest stays
// transparent. Main thread only.
#include <QPointer>
#include <QWidget>

#include "ui/outputs/ZvMixBaseUI.h"

namespace zelo {

class GLOverlayView : public QWidget, public GLOverlayViewOps {
  Q_OBJECT
 public:
  // frame: its size is the overlay's; margin: the inset in points.
  GLOverlayView(QWidget* relativeView, QRect frame, int margin, bool isParentModal);
  ~GLOverlayView() override;

  QWidget* widget() override { return this; }
  QWidget* contentView() override { return this; }
  void updateVisible(bool visible, bool force) override;
  void parentWindowResized();

  QWidget* childWindow() const { return childWindow_; }
  QWidget* parentWindowOf() const { return parentWindow_; }
  bool isOverlayVisible() const { return isVisible_; }
  bool isAttached() const { return childWindow_ && childWindow_->parentWidget() != nullptr; }
  int margin() const { return margin_; }
  // How often the cursor rectangles were reset and the relative view asked
  // to redisplay (the effects of updateVisible).
  int cursorResets() const { return cursorResets_; }
  int relativeRedisplays() const { return relativeRedisplays_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  void place();
  void resetCursorRects();
  // Orders the overlay above its parent again, once, from the event loop.
  void keepAboveParent();

  QPointer<QWidget> parentWindow_;
  QPointer<QWindow> parentHandle_;
  bool raisePending_ = false;
  QWidget* childWindow_ = nullptr;  // this view: the window is the view
  QPointer<QWidget> relativeView_;
  bool isVisible_ = false;
  int margin_ = 0;
  bool initDone_ = false;
  Qt::WindowFlags windowFlags_;
  int cursorResets_ = 0, relativeRedisplays_ = 0;
};

// The map views and overlays of the editors (registered by main).
OutputsEditorViewFactory MakeOutputsEditorViewFactory();

}  // namespace zelo
