/*
 * Themes the parts of a Qt scroll area: scroll bars drawn with gradients, a clip view that fills
 * itself, and a scroll view that paints its own background and focus ring. Painting is split, with
 * the scroll view handling its own paint events in event() and leaving the viewport's to the
 * viewport. Focus changes and window activation both lead to checkFocusRing, which keeps the flag
 * that focusRingColor turns into a colour. Presses and drags go to a delegate when it implements
 * the matching interface.
 */
#include "ui/toolkit/HudScrollView.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QStyleOptionSlider>

#include "ui/toolkit/GraphicsContext.h"
#include "ui/toolkit/UIDrawThrottle.h"
#include "ui/toolkit/WindowAdditions.h"

namespace zelo {

// ---- HudScroller ----

HudScroller::HudScroller(Qt::Orientation orientation, QWidget* parent) : QScrollBar(orientation, parent) {}

// A panel window wins over everything else; after that the nearest ancestor with a themeKey
// property decides. The search starts at the parent, so a key set on the scroller itself is not
// read.
HudThemeRef HudScroller::theme() const {
  HudThemeManager& themes = HudThemeManager::keyedManager();
  if (WindowIsPanel(window())) return themes.theme("flatTheme");
  for (const QWidget* w = parentWidget(); w; w = w->parentWidget()) {
    const QVariant key = w->property("themeKey");
    if (key.isValid()) return themes.theme(key.toString().toStdString());
  }
  return themes.theme("gradientTheme");
}

void HudScroller::paintEvent(QPaintEvent*) {
  ThrottleUIDraw();
  const HudThemeRef t = theme();
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing, true);
  const bool vertical = orientation() == Qt::Vertical;
  const double across = vertical ? 0 : 90;  // gradients run across the bar
  if (GradientRef track = t->scrollerTrackGradient()) DrawGradient(p, *track, QRectF(rect()), across);
  QStyleOptionSlider opt;
  initStyleOption(&opt);
  for (QStyle::SubControl arrow : {QStyle::SC_ScrollBarAddLine, QStyle::SC_ScrollBarSubLine}) {
    const QRect r = style()->subControlRect(QStyle::CC_ScrollBar, &opt, arrow, this);
    const bool pushed = isSliderDown() == false && (opt.activeSubControls & arrow) && (opt.state & QStyle::State_Sunken);
    const GradientRef g = pushed ? t->scrollerArrowPushedGradient() : t->scrollerArrowNormalGradient();
    if (g && !r.isEmpty()) DrawGradient(p, *g, QRectF(r), across);
  }
  const QRect knob = style()->subControlRect(QStyle::CC_ScrollBar, &opt, QStyle::SC_ScrollBarSlider, this);
  // With nothing to scroll the range is empty and only the track and arrows are drawn.
  if (!knob.isEmpty() && maximum() > minimum()) {
    QPainterPath path;
    const QRectF k = QRectF(knob).adjusted(1.5, 1.5, -1.5, -1.5);
    // Half the shorter side gives fully round ends: a knob 15 by 60 is inset to 12 by 57 and gets
    // a radius of 6.
    const double radius = std::min(k.width(), k.height()) / 2;
    path.addRoundedRect(k, radius, radius);
    if (GradientRef g = t->scrollerKnobGradient()) DrawGradient(p, *g, path, across);
    StrokePath(p, path, t->scrollerStroke(), 1);
  }
}

// ---- HudClipView ----

HudClipView::HudClipView(QWidget* parent) : ClipView(parent) { setAttribute(Qt::WA_OpaquePaintEvent, true); }

// The view is marked opaque, so Qt does not erase beneath it and the whole dirty rectangle must be
// filled here. Source mode replaces the old pixels, alpha included, instead of blending over them.
void HudClipView::paintEvent(QPaintEvent* event) {
  ThrottleUIDraw();
  const ColorRef c = drawsBackground() && backgroundColor() ? backgroundColor() : GetSuperviewColor(this);
  QPainter p(this);
  FillRect(p, event->rect(), c, QPainter::CompositionMode_Source);
}

// ---- HudScrollView ----

HudScrollView::HudScrollView(QWidget* parent) : QScrollArea(parent) {
  setFrameShape(QFrame::NoFrame);
  // The scroll area takes ownership of the viewport and both bars. The viewport must be in place
  // before drops are enabled on it below.
  setViewport(new ClipView);
  setVerticalScrollBar(new HudScroller(Qt::Vertical));
  setHorizontalScrollBar(new HudScroller(Qt::Horizontal));
  setAcceptDrops(true);
  viewport()->setAcceptDrops(true);
  connect(qApp, &QApplication::focusChanged, this, [this] { checkFocusRing(); });
}

// Disconnects before the base destructors run; a focus change while they tear down the children
// would otherwise call checkFocusRing on a partly destroyed object.
HudScrollView::~HudScrollView() { disconnect(qApp, nullptr, this, nullptr); }

// Gives the class name, the address in hex and the geometry in the parent's coordinates, ending
// for example in {{0, 0}, {200, 100}}.
QString HudScrollView::description() const {
  const QRect f = geometry();
  return QString("<%1: %2> {{%3, %4}, {%5, %6}}")
      .arg(metaObject()->className())
      .arg(quintptr(this), 0, 16)
      .arg(f.x())
      .arg(f.y())
      .arg(f.width())
      .arg(f.height());
}

void HudScrollView::setBackgroundColor(const ColorRef& color) {
  background_ = color;
  update();
}

void HudScrollView::setDrawsBackground(bool draws) {
  drawsBackground_ = draws;
  update();
}

void HudScrollView::setEnableDrawFocusRing(bool on) {
  enableDrawFocusRing_ = on;
  // A one-point edge around the content, where the ring is drawn.
  setViewportMargins(on ? 1 : 0, on ? 1 : 0, on ? 1 : 0, on ? 1 : 0);
  checkFocusRing();
  update();
}

void HudScrollView::setFocusRingAlwaysDark(bool on) {
  focusRingAlwaysDark_ = on;
  update();
}

// Null means no ring at all. With the ring enabled but no focus inside, the dark line is still
// drawn, so focus changes the colour rather than the presence of the frame.
ColorRef HudScrollView::focusRingColor() const {
  if (!enableDrawFocusRing_) return nullptr;
  // Always the theme under the fixed key, not the view's own.
  const HudThemeRef t = HudThemeManager::keyedManager().theme("gradientTheme");
  return shouldDrawFocusRing_ && !focusRingAlwaysDark_ ? t->strokeColor() : t->darkStrokeColor();
}

// Returns true only when the ring's state flips, which is also the only time it repaints. In an
// inactive window no focus widget is looked up, so wanted stays false and a lit ring goes dark.
bool HudScrollView::checkFocusRing() {
  if (!enableDrawFocusRing_) return false;
  const QWidget* win = window();
  QWidget* responder = nullptr;
  bool wanted = false;
  if (win && win->isActiveWindow()) {
    responder = QApplication::focusWidget();
    if (responder == lastResp_.data()) return false;
    wanted = responder && isAncestorOf(responder);
  } else if (!lastResp_) {
    return false;
  }
  if (wanted == shouldDrawFocusRing_) return false;
  shouldDrawFocusRing_ = wanted;
  // Stored only on a flip: moving focus between two widgets inside the view keeps the first one
  // here.
  lastResp_ = responder;
  update();
  return true;
}

void HudScrollView::paintOwn(QPaintEvent* event) {
  ThrottleUIDraw();
  QPainter p(this);
  const ColorRef c = drawsBackground_ && background_ ? background_ : GetSuperviewColor(this);
  // Fills the dirty rectangles one by one rather than their bounding box; the ring must follow, or
  // the fill would cover it.
  for (const QRect& r : event->region()) FillRect(p, r, c, QPainter::CompositionMode_Source);
  if (const ColorRef ring = focusRingColor()) {
    p.save();
    FrameRectWithWidth(p, QRectF(rect()), 1, ring);
    p.restore();
  }
}

bool HudScrollView::event(QEvent* e) {
  // The scroll area's own painting (its edges and what shows through a clip
  // view without background); the viewport paints itself.
  if (e->type() == QEvent::Paint) {
    paintOwn(static_cast<QPaintEvent*>(e));
    // Stops here so that QScrollArea does not paint its own frame over this.
    return true;
  }
  // The ring also depends on the window being active, so activation is checked besides focus
  // changes. The event still goes on to the base class.
  if (e->type() == QEvent::WindowActivate || e->type() == QEvent::WindowDeactivate) checkFocusRing();
  return QScrollArea::event(e);
}

bool HudScrollView::viewportEvent(QEvent* e) {
  // Returning false lets the viewport receive its paint event; the base class would take it over
  // for the scroll area.
  if (e->type() == QEvent::Paint) return false;
  return QScrollArea::viewportEvent(e);
}

void HudScrollView::mousePressEvent(QMouseEvent* e) {
  if (auto* d = dynamic_cast<MouseDownDelegate*>(eventDelegate_.data())) {
    d->mouseDown(e);
    e->accept();
    return;
  }
  QScrollArea::mousePressEvent(e);
}

void HudScrollView::dragEnterEvent(QDragEnterEvent* e) {
  auto* d = dynamic_cast<DragDestinationDelegate*>(eventDelegate_.data());
  // A missing delegate counts as a refusal, the same as one that answers IgnoreAction.
  const Qt::DropAction action = d ? d->draggingEntered(e) : Qt::IgnoreAction;
  if (action == Qt::IgnoreAction) {
    e->ignore();
    return;
  }
  // Followed by accept() and not acceptProposedAction(), which would put the proposed action back
  // in place of the delegate's choice.
  e->setDropAction(action);
  e->accept();
}

void HudScrollView::dragLeaveEvent(QDragLeaveEvent* e) {
  if (auto* d = dynamic_cast<DragDestinationDelegate*>(eventDelegate_.data())) d->draggingExited(e);
}

void HudScrollView::dropEvent(QDropEvent* e) {
  auto* d = dynamic_cast<DragDestinationDelegate*>(eventDelegate_.data());
  // The drop is performed only if the delegate's preparation succeeds; a failure in either step
  // ignores the event.
  if (d && d->prepareForDragOperation(e) && d->performDragOperation(e)) {
    e->acceptProposedAction();
    return;
  }
  e->ignore();
}

void HudScrollView::resizeEvent(QResizeEvent* e) {
  QScrollArea::resizeEvent(e);
  // Both bars are repainted whole, since the knob's size and place depend on how much of the
  // content is visible.
  verticalScrollBar()->update();
  horizontalScrollBar()->update();
}

}  // namespace zelo
