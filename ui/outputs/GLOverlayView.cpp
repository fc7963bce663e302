/*
 * Floats a borderless window over a widget and keeps it aligned and in front. updateVisible is the
 * entry: showing places the window and attaches it to the parent, hiding detaches it again. While
 * it is attached, eventFilter answers moves and resizes of the parent with place(), and changes of
 * stacking with a raise deferred to the event loop. The filters stay installed after a detach, so
 * their handlers test isAttached() first.
 */
#include "ui/outputs/GLOverlayView.h"

#include <QEvent>
#include <QPainter>
#include <QTimer>
#include <QToolTip>
#include <QWindow>

#include "ui/outputs/ZvOutputsMapView.h"
#include "ui/toolkit/Color.h"
#include "ui/toolkit/GraphicsContext.h"

namespace zelo {

GLOverlayView::GLOverlayView(QWidget* relativeView, QRect frame, int margin, bool isParentModal)
    : relativeView_(relativeView), margin_(margin) {
  (void)isParentModal;  // a tool window keeps working beside a modal dialog either way
  // The view is its own borderless window: the parent window owns it while
  // it is attached, the controller once it is detached.
  windowFlags_ = Qt::Tool | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus;
  setWindowFlags(windowFlags_);
  childWindow_ = this;
  setObjectName("GLOverlayView");
  setAttribute(Qt::WA_TranslucentBackground);
  setAttribute(Qt::WA_ShowWithoutActivating);
  resize(frame.size());
  // Without tracking, move events would arrive only while a button is held, and mouseMoveEvent
  // could not restore the arrow during plain hovering.
  setMouseTracking(true);
}

GLOverlayView::~GLOverlayView() {
  // Both pointers are guarded and turn null when their object is destroyed, so it does not matter
  // which side goes first.
  if (parentWindow_) parentWindow_->removeEventFilter(this);
  if (parentHandle_) parentHandle_->removeEventFilter(this);
}

void GLOverlayView::place() {
  if (!relativeView_) return;
  if (!parentWindow_) {
    parentWindow_ = relativeView_->window();
    if (parentWindow_) parentWindow_->installEventFilter(this);
  }
  // The parent's own window: a raise of it (through its widget or not)
  // exposes the part of it the overlay covered.
  if (parentWindow_ && !parentHandle_ && parentWindow_->windowHandle()) {
    // windowHandle() is null until the native window exists, so each place() tries again until a
    // handle has been found and filtered.
    parentHandle_ = parentWindow_->windowHandle();
    parentHandle_->installEventFilter(this);
  }
  const QPoint o = relativeView_->mapToGlobal(QPoint(0, 0));
  // A relative view whose corner is at (400, 300) on screen, with a margin of 10, puts the overlay
  // at (410, 310).
  childWindow_->move(o.x() + margin_, o.y() + margin_);
}

void GLOverlayView::parentWindowResized() { place(); }

void GLOverlayView::resetCursorRects() {
  ++cursorResets_;
  setCursor(Qt::ArrowCursor);
}

void GLOverlayView::updateVisible(bool visible, bool force) {
  if (!force && visible == isVisible_) return;
  resetCursorRects();
  isVisible_ = visible;
  if (visible) {
    if (!childWindow_->parentWidget()) {
      place();
      if (parentWindow_) {
        const QPoint at = childWindow_->pos();
        // Passing the flags keeps this a separate window that merely has an owner. The overload
        // without flags would clear them and embed the overlay in the parent. Changing the parent
        // also hides the widget, hence the position saved before and the show() after.
        childWindow_->setParent(parentWindow_, windowFlags_);
        childWindow_->move(at);
      }
    }
    childWindow_->show();
    childWindow_->raise();
  } else {
    childWindow_->hide();
    const QPoint at = childWindow_->pos();
    childWindow_->setParent(nullptr, windowFlags_);
    childWindow_->move(at);
  }
  // The first call that gets past the early return never redraws the relative view, as initDone_
  // is set below. Show, hide, show therefore gives one redisplay, at the second show.
  if (isVisible_ && initDone_ && relativeView_) {
    ++relativeRedisplays_;
    relativeView_->update();
  }
  initDone_ = true;
}

void GLOverlayView::keepAboveParent() {
  if (raisePending_) return;
  raisePending_ = true;
  // Waiting for the event loop lets the parent finish its own raise first, and several requests in
  // one turn collapse into one. The overlay may have been hidden or detached meanwhile, so the
  // state is tested again.
  QTimer::singleShot(0, this, [this] {
    raisePending_ = false;
    if (isVisible_ && isAttached() && childWindow_->isVisible()) childWindow_->raise();
  });
}

bool GLOverlayView::eventFilter(QObject* watched, QEvent* event) {
  // While attached the overlay moves with its parent window and stays above
  // it.
  if (watched == parentWindow_ && isAttached()) {
    switch (event->type()) {
      case QEvent::Move:
      case QEvent::Resize:
        place();
        break;
      case QEvent::Show:
      case QEvent::WindowActivate:
      case QEvent::ZOrderChange:
        keepAboveParent();
        break;
      default:
        break;
    }
  }
  if (watched == parentHandle_ && isAttached() && event->type() == QEvent::Expose) keepAboveParent();
  return QWidget::eventFilter(watched, event);
}

void GLOverlayView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  // Source mode replaces pixels together with their alpha. In the default mode a transparent fill
  // would leave the old contents standing.
  p.setCompositionMode(QPainter::CompositionMode_Source);
  p.fillRect(rect(), Qt::transparent);
  QColor backing = ToQColor(Color::darkStrokeColor());
  backing.setAlphaF(0.9f);
  // Direct children only, because their geometry is in this view's coordinates; a deeper child's
  // is relative to its own parent.
  for (QWidget* child : findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
    if (child->isVisible()) p.fillRect(child->geometry(), backing);
}

void GLOverlayView::mouseMoveEvent(QMouseEvent* event) {
  setCursor(Qt::ArrowCursor);
  QWidget::mouseMoveEvent(event);
}

void GLOverlayView::leaveEvent(QEvent* event) {
  QToolTip::hideText();
  QWidget::leaveEvent(event);
}

OutputsEditorViewFactory MakeOutputsEditorViewFactory() {
  OutputsEditorViewFactory f;
  f.makeMapView = [] { return static_cast<OutputsMapViewOps*>(new ZvOutputsMapView); };
  f.makeOverlayView = [](QWidget* relativeTo, QRect frame, int margin, bool modal) -> GLOverlayViewOps* {
    // Without a relative view there is no overlay, so a caller must expect null.
    if (!relativeTo) return nullptr;
    return new GLOverlayView(relativeTo, frame, margin, modal);
  };
  return f;
}

}  // namespace zelo
