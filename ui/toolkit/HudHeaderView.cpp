/*
 * Paints a themed bar and routes its mouse input to one delegate object, which is cast to the
 * drag, menu or menu-action interface at the moment of use, so a delegate may implement just some
 * of them. A press stores the start point and clears the drag flag; moves with a button held
 * measure from that point. Moves without a button drive the cursor and tool tip, which leaving the
 * bar resets. hitTest and passLabelsThrough express one rule about text children, so they must
 * change together.
 */
#include "ui/toolkit/HudHeaderView.h"

#include <QChildEvent>
#include <QContextMenuEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <cmath>

#include "ui/toolkit/ContextualMenuCursor.h"
#include "ui/toolkit/GraphicsContext.h"
#include "ui/toolkit/HudTheme.h"
#include "ui/toolkit/UIDrawThrottle.h"
#include "ui/toolkit/WindowAdditions.h"
#include "ui/toolkit/ZeloHudWindow.h"

namespace zelo {

namespace {

bool IsEditable(const QWidget* w) {
  const auto* edit = qobject_cast<const QLineEdit*>(w);
  return edit && !edit->isReadOnly();
}

bool IsTextField(const QWidget* w) { return qobject_cast<const QLabel*>(w) || qobject_cast<const QLineEdit*>(w); }

}  // namespace

HudHeaderView::HudHeaderView(QWidget* parent) : QWidget(parent) { setMouseTracking(true); }

void HudHeaderView::setDelegate(QObject* delegate) { delegate_ = delegate; }

void HudHeaderView::setIsBorderless(bool on) {
  borderless_ = on;
  update();
}

void HudHeaderView::setIsZeroOpacity(bool on) {
  zeroOpacity_ = on;
  update();
}

void HudHeaderView::setBackgroundColor(const ColorRef& color) {
  background_ = color;
  update();
}

// Gives null both for a delegate without the menu interface and for one already destroyed, since
// the QPointer then reads as null.
RightClickMenuProtocol* HudHeaderView::menuDelegate() const {
  return dynamic_cast<RightClickMenuProtocol*>(delegate_.data());
}

ColorRef HudHeaderView::frameColor() const {
  const HudThemeRef t = theme();
  return WindowIsPanel(window()) ? t->darkerStrokeColor() : t->darkStrokeColor();
}

void HudHeaderView::paintEvent(QPaintEvent* event) {
  if (zeroOpacity_) return;
  ThrottleUIDraw();
  // The theme colour is stored, so later paints reuse it; setting a null background makes the next
  // paint fetch it again.
  if (!background_) background_ = theme()->headerFillColor();
  QPainter p(this);
  if (borderless_) {
    FillRect(p, event->rect(), background_);
    return;
  }
  // The frame follows the whole bar, so a partial repaint clips rather than framing the dirty
  // rectangle, which would leave lines in the middle.
  if (event->rect() != rect()) p.setClipRect(event->rect());
  FillRect(p, rect(), background_);
  FrameRectWithWidth(p, rect(), 1, frameColor());
}

void HudHeaderView::mousePressEvent(QMouseEvent* event) {
  startPt_ = event->position();
  mouseDragged_ = false;
  QWidget::mousePressEvent(event);
  // Must come after the base call, because QWidget's handler ignores the event.
  event->accept();  // the header follows the press
}

void HudHeaderView::mouseMoveEvent(QMouseEvent* event) {
  if (event->buttons() != Qt::NoButton) {
    if (!delegate_) {
      QWidget::mouseMoveEvent(event);
      return;
    }
    const QPointF p = event->position();
    if (!mouseDragged_) {
      // A move of 5 across and 2 down gives 7 and is dropped; 5 and 3 give 8 and start the drag.
      const float distance = float(std::abs(p.x() - startPt_.x()) + std::abs(p.y() - startPt_.y()));
      if (distance < kDragStartDistance) return;
      mouseDragged_ = true;
    }
    // Once dragging, the distance is no longer tested: further moves reach the delegate even back
    // near the start, with the original press point.
    if (auto* d = dynamic_cast<DragFromProtocol*>(delegate_.data())) d->dragFromView(this, startPt_, event);
    return;
  }
  // Moving over the header.
  if (infoBarToolTip_)
    if (auto* w = dynamic_cast<ToolTipWindowProtocol*>(window())) w->setToolTipInfo(*infoBarToolTip_, nullptr);
  if (menuDelegate()) setCursor(ContextualMenuCursor());
  QWidget::mouseMoveEvent(event);
}

void HudHeaderView::enterEvent(QEnterEvent*) {
  if (menuDelegate()) setCursor(ContextualMenuCursor());
}

void HudHeaderView::leaveEvent(QEvent* event) {
  setCursor(Qt::ArrowCursor);
  if (infoBarToolTip_)
    if (auto* w = dynamic_cast<ToolTipWindowProtocol*>(window())) w->setToolTipInfo(std::nullopt, nullptr);
  QWidget::leaveEvent(event);
}

QMenu* HudHeaderView::menuForEvent(QContextMenuEvent* event) {
  if (RightClickMenuProtocol* d = menuDelegate()) return d->menuForEvent(event, this);
  return nullptr;
}

void HudHeaderView::contextMenuEvent(QContextMenuEvent* event) {
  if (QMenu* menu = menuForEvent(event)) {
    menu->popup(event->globalPos());
    event->accept();
    return;
  }
  QWidget::contextMenuEvent(event);
}

void HudHeaderView::menuAction(QObject* sender) {
  if (auto* d = dynamic_cast<MenuActionDelegate*>(delegate_.data())) d->menuAction(sender);
}

QWidget* HudHeaderView::hitTest(const QPoint& point) {
  if (!rect().contains(point)) return nullptr;
  QWidget* hit = childAt(point);
  if (!hit) return this;
  // Only direct text children are mapped to the header; a label nested inside another child is
  // returned as itself.
  if (hit->parentWidget() == this && IsTextField(hit)) return IsEditable(hit) ? hit : this;
  return hit;
}

// Qt's delivery follows hitTest: presses on a label go to the header.
void HudHeaderView::passLabelsThrough() {
  for (QWidget* w : findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
    if (IsTextField(w)) w->setAttribute(Qt::WA_TransparentForMouseEvents, !IsEditable(w));
}

void HudHeaderView::childEvent(QChildEvent* event) {
  QWidget::childEvent(event);
  // ChildAdded can arrive while the child is still being constructed, when the casts to QLabel or
  // QLineEdit fail; ChildPolished comes later and catches it.
  if (event->type() == QEvent::ChildAdded || event->type() == QEvent::ChildPolished) passLabelsThrough();
}

}  // namespace zelo
