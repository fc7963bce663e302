/*
 * Shows the outputs map as a widget that is as large as the zoomed document, and turns mouse,
 * wheel, gesture, key and slider input into scrolling, zooming, cursors and delegate calls. A
 * change of zoom or viewport size runs updateContext, which lays out the geometry and resizes the
 * widget, and then calculateDrawableRects, which places the items from that geometry. The paint
 * event calls drawFrame, which gathers the items, builds a frame, reuses earlier draw lists where
 * it may and renders the visible part into an image. The geometry struct is the state all these
 * steps share, and needsFullRedraw_ tells the next frame to record its item list again. A drag
 * belongs to the delegate from the press it accepts until the release, or until it declines a
 * move.
 */
#include "ui/outputs/ZvOutputsMapView.h"
#include "ui/toolkit/ZeloHudWindow.h"

#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPainter>
#include <QPixmap>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QToolTip>
#include <QWheelEvent>
#include <cmath>

#include "core/LogPrintf.h"
#include "core/TnLog.h"
#include "outputs/model/MixRectangle.h"
#include "render/objects/Zelo3DObject.h"
#include "ui/outputs/MapItems.h"
#include "ui/outputs/MixItemView.h"
#include "ui/outputs/OutputsMapRenderer.h"
#include "ui/toolkit/AppCursors.h"
#include "ui/toolkit/GraphicsContext.h"

namespace zelo {

using namespace outputsmap;

namespace {

// One re-entrancy flag for the layout pass, shared by all maps.
bool gLayoutRunning = false;

Rect2D ToRect(const MixRect& r) { return {r.x, r.y, r.width, r.height}; }

Rgba ToRgba(const QColor& c) { return {float(c.redF()), float(c.greenF()), float(c.blueF()), float(c.alphaF())}; }

// The key-stone surface's grid laid over the item rectangle: the surface
// spans its unwarped bounds across the rectangle, its y up (the frame's)
// where the world's runs down, as the corner handles are moved.
std::vector<Point2D> KeystoneMeshOver(const Zelo3DObject& surface, const Rect2D& r, int* columns) {
  *columns = 0;
  // The raw points give the unwarped bounds and the other points the warped positions. Both must
  // hold (C + 1) * (R + 1) entries, so a 4 by 2 grid needs 15. On a mismatch the mesh is empty and
  // the column count stays 0.
  const std::span<const ObjVertex> v = surface.vertices(), raw = surface.rawVertices();
  const uint32_t C = surface.cols(), R = surface.rows();
  if (C == 0 || R == 0 || v.size() != size_t(C + 1) * (R + 1) || raw.size() != v.size()) return {};
  double x0 = raw[0].x, x1 = raw[0].x, y0 = raw[0].y, y1 = raw[0].y;
  for (const ObjVertex& p : raw) {
    x0 = std::min<double>(x0, p.x);
    x1 = std::max<double>(x1, p.x);
    y0 = std::min<double>(y0, p.y);
    y1 = std::max<double>(y1, p.y);
  }
  // Written as a negated test so that NaN bounds are rejected together with a flat surface. Either
  // would spoil the divisions below.
  if (!(x1 > x0) || !(y1 > y0)) return {};
  std::vector<Point2D> mesh;
  mesh.reserve(v.size());
  // Warped points may land outside the rectangle. With raw x from 0 to 2 and a rectangle from 0 to
  // 100, a point at 2.2 goes to 110. The y term starts from y1, so the surface's highest y meets
  // the rectangle's r.y edge.
  for (const ObjVertex& p : v)
    mesh.push_back({r.x + (p.x - x0) / (x1 - x0) * r.width, r.y + (y1 - p.y) / (y1 - y0) * r.height});
  *columns = int(C);
  return mesh;
}

}  // namespace

ZvOutputsMapView::ZvOutputsMapView(QWidget* parent) : QWidget(parent) {
  setObjectName("ZvOutputsMapView");
  // Without tracking, Qt sends moves only while a button is down, and the cursor could not follow
  // the hovering mouse.
  setMouseTracking(true);
  setFocusPolicy(Qt::ClickFocus);
  // Qt does not clear the background for this widget, so paintEvent has to cover what it exposes,
  // also when there is no image.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setAttribute(Qt::WA_AcceptTouchEvents);
  resize(500, 100);
}

// Defined here because the header only forward-declares OutputsMapRenderer, and the unique_ptr
// needs the complete type to delete it.
ZvOutputsMapView::~ZvOutputsMapView() = default;

void ZvOutputsMapView::setMapType(int type) {
  mapType_ = type;
  needsFullRedraw_ = true;
}

// Climbs the whole parent chain because a scroll area's content is a child of its viewport, not of
// the scroll area itself. Returns null when the map stands on its own, which the callers handle.
QScrollArea* ZvOutputsMapView::scrollArea() const {
  for (QWidget* w = parentWidget(); w; w = w->parentWidget())
    if (auto* s = qobject_cast<QScrollArea*>(w)) return s;
  return nullptr;
}

// In widget coordinates, which are also the document's. The size is capped at the widget's, so a
// map of 300 in a viewport of 500 reports 300. Without a scroll area the whole widget counts as
// visible.
Rect2D ZvOutputsMapView::documentVisibleRect() const {
  QScrollArea* s = scrollArea();
  if (!s) return {0, 0, double(width()), double(height())};
  const QSize port = s->viewport()->size();
  return {double(s->horizontalScrollBar()->value()), double(s->verticalScrollBar()->value()),
          double(std::min(port.width(), width())), double(std::min(port.height(), height()))};
}

// Unlike documentVisibleRect, this is the full viewport size, even where the map is smaller than
// the viewport.
Size2D ZvOutputsMapView::scrollContentSize() const {
  QScrollArea* s = scrollArea();
  if (!s) return {double(width()), double(height())};
  return {double(s->viewport()->width()), double(s->viewport()->height())};
}

// Just the origin of the rectangle is used. The clamp keeps the conversion to int defined for huge
// values, and the scroll bars then limit the position to their own range.
void ZvOutputsMapView::scrollToRect(const Rect2D& r) {
  QScrollArea* s = scrollArea();
  if (!s || !IsFinite(r)) return;
  s->horizontalScrollBar()->setValue(int(std::clamp(r.x, -1e6, 1e6)));
  s->verticalScrollBar()->setValue(int(std::clamp(r.y, -1e6, 1e6)));
}

// ---- Layout ----

void ZvOutputsMapView::updateContext() {
  // A hidden map is not laid out unless prepareFirstFrame asks for it. The flag stops a nested
  // pass, since the resize below can change the scroll bars and come back here through the
  // viewport's resize event. Each return after this point must clear it, or no map would lay out
  // again.
  if ((!isVisible() && !preparing_) || gLayoutRunning) return;
  gLayoutRunning = true;
  QScrollArea* s = scrollArea();
  // A resizable scroll area would set the widget's size itself and undo the resize to the zoomed
  // map below.
  if (s && s->widgetResizable()) s->setWidgetResizable(false);
  // The filter is installed once per viewport. The pointer is a QPointer, so a destroyed viewport
  // reads as null and its successor is picked up here.
  if (s && watchedViewport_ != s->viewport()) {
    watchedViewport_ = s->viewport();
    watchedViewport_->installEventFilter(this);
  }
  const Size2D c = scrollContentSize();
  Rect2D v = documentVisibleRect();
  // The layout needs the whole viewport, so the size capped by documentVisibleRect is replaced
  // while the scroll position is kept.
  if (s) v = {v.x, v.y, c.width, c.height};
  const Rect2D world = delegate_ ? Rect2D(ToRect(delegate_->metaUnionRect(mapType_))) : Rect2D{};
  const LayoutOutcome outcome = LayoutPass(geometry_, c, v, world);
  if (outcome == LayoutOutcome::NotANumber) {
    setGeometry(QRect(0, 0, int(kFallbackFrame.width), int(kFallbackFrame.height)));
    gLayoutRunning = false;
    return;
  }
  if (outcome == LayoutOutcome::TooSmall) {
    gLayoutRunning = false;
    return;
  }
  // The widget is resized when the whole-number size differs, so a change from 800.2 to 800.7
  // causes no resize event. The upper limit keeps the conversion to int in range.
  const Rect2D& f = geometry_.fullsizeFrame;
  if (f.width >= 1 && f.height >= 1 && (int(f.width) != width() || int(f.height) != height()))
    resize(int(std::min(f.width, 1e6)), int(std::min(f.height, 1e6)));
  // The layout's request is moved to the widget's own flag and cleared, so it counts once.
  if (geometry_.needsFullRedraw) {
    needsFullRedraw_ = true;
    geometry_.needsFullRedraw = false;
  }
  // Items receive the new zoom here, before calculateDrawableRects asks them for their
  // zoomedPixelSize. That is why callers run the two in this order.
  if (delegate_)
    for (const auto& item : delegate_->mapViewItems())
      item->setPixelSizes({1, 1}, geometry_.realSourceZoomFactor, mapType_);
  CalculateMiniMapRect(geometry_, documentVisibleRect());
  gLayoutRunning = false;
}

// Positions are the drawable origin plus world units times z, and z comes from the zoomed width
// for both axes. With an origin of 20 and z of 400, a world x of 0.25 lands at 120. Sizes instead
// scale the item's own zoomed pixel size by the rectangle's width and height.
void ZvOutputsMapView::calculateDrawableRects() {
  CalculateDrawableRects(geometry_);
  if (!delegate_) return;
  const Point2D o{geometry_.drawableMetaRect.x, geometry_.drawableMetaRect.y};
  const double z = geometry_.zoomedSize.width;
  for (const auto& item : delegate_->mapViewItems()) {
    const Size2D s = item->zoomedPixelSize(mapType_);
    const auto place = [&](const MixRect& r) {
      return Rect2D{o.x + z * r.x, o.y + z * r.y, s.width * r.width, s.height * r.height};
    };
    item->setDrawableBounds(place(item->mix_world_bounds), mapType_);
    item->setDrawable_mix_worldrect(place(item->mix_worldrect), mapType_);
    MixCorners corners{};
    for (size_t i = 0; i < 4; ++i)
      corners[i] = {o.x + z * item->mix_worldVerts[i].x, o.y + z * item->mix_worldVerts[i].y};
    item->setDrawable_worldVerts(corners, mapType_);
  }
}

void ZvOutputsMapView::contextSizeChanged() {
  const Rect2D v = documentVisibleRect();
  // The old width is a divisor below, so a widget without a width must leave here.
  if (v.width < 1 || width() < 1) return;
  // Read before updateContext, which may resize the widget and so change width().
  const double oldWidth = width();
  updateContext();
  calculateDrawableRects();
  // Passed as a slider zoom so that the scroll origin is worked out again while the slider itself
  // is left alone.
  zoom(geometry_.fullsizeFrame.width / oldWidth, true, true, false);
  savePersistentFocusPt({v.x + v.width / 2, v.y + v.height / 2});
}

void ZvOutputsMapView::setNeedsDisplay(bool needs) {
  if (needs) update();
}

// ---- Zoom ----

void ZvOutputsMapView::savePersistentFocusPt(Point2D p) {
  // The point is stored free of the zoom, so it names the same spot of the map later. A point at
  // 300 with factor 2 is stored as 150, and focusPt returns it as 450 once the factor is 3. A
  // factor of 0 leaves the old point.
  if (geometry_.zoomFactor > 0) persistentFocusPt_ = {p.x / geometry_.zoomFactor, p.y / geometry_.zoomFactor};
}

// Returns the mouse position when it is over the visible map and outside the mini-map, and saves
// it as the persistent point on the way. Otherwise, or when zoom() forces it, the persistent point
// is scaled to the current zoom. Calling it can therefore change state.
Point2D ZvOutputsMapView::focusPt() {
  const QPoint m = mapFromGlobal(QCursor::pos());
  const Point2D p{double(m.x()), double(m.y())};
  if (!PointInRect(p, geometry_.miniMapRect) && PointInRect(p, documentVisibleRect()) && !tempForcePersistentFocusPt_) {
    savePersistentFocusPt(p);
    return p;
  }
  return {persistentFocusPt_.x * geometry_.zoomFactor, persistentFocusPt_.y * geometry_.zoomFactor};
}

// Changes the zoom factor while holding a focus point in place. The focus, visible rectangle and
// heights must be read before updateContext, since that pass overwrites the geometry and resizes
// the widget. The selected-output map does not zoom.
void ZvOutputsMapView::zoom(double value, bool isSlider, bool isAbsolute, bool useMousePt) {
  if (mapType_ == kSelectedOutputMapType) return;
  tempForcePersistentFocusPt_ = !useMousePt;
  const double target = ZoomTarget(value, isAbsolute, geometry_.zoomFactor);
  mouseFocusPt_ = focusPt();
  const Rect2D v0 = documentVisibleRect();
  const double old = geometry_.zoomFactor;
  geometry_.zoomFactor = ClampZoom(target);
  const double h0 = geometry_.fullsizeFrame.height, d0 = geometry_.drawableSizeWithMargins.height;
  updateContext();
  const Rect2D v1 = documentVisibleRect();
  // A zoom that comes neither from the mouse nor from the slider, such as setRealSourceZoomFactor,
  // does not set the scroll position here.
  if (useMousePt || isSlider) {
    const double d1 = geometry_.drawableSizeWithMargins.height;
    // These are the empty space around the drawing as a share of its height, before and after. A
    // frame of 600 around a drawing of 500 gives 0.2. A height of 0 gives 0 instead of a division
    // by zero.
    const double a0 = d0 > 0 ? (h0 - d0) / d0 : 0, a1 = d1 > 0 ? (geometry_.fullsizeFrame.height - d1) / d1 : 0;
    const Point2D o = ZoomKeepFocusOrigin(mouseFocusPt_, v0, v1, old, geometry_.zoomFactor, a0, a1, d1);
    scrollToRect({o.x, o.y, v1.width, v1.height});
  }
  // When the slider is the source it keeps the value the user gave it.
  if (!isSlider) updateZoomSlider();
  calculateDrawableRects();
  // Taken again because the widget may have moved under the mouse and the factor is new. The force
  // flag is cleared after this, so both calls choose the focus by the same rule.
  mouseFocusPt_ = focusPt();
  tempForcePersistentFocusPt_ = false;
  // While Alt shows snap lines, a new zoom factor makes the delegate work them out again.
  if (geometry_.zoomFactor != old && !snapOrangeLines_.empty() && (QApplication::keyboardModifiers() & Qt::AltModifier) &&
      delegate_)
    delegate_->updateShowSnapLines(true, this);
  needsFullRedraw_ = true;
  update();
}

// Converts a real source factor to the map's own scale by ratio. If the real factor is 0.5 at zoom
// 2, asking for 1 gives 4. The negated test also turns away a NaN current factor.
void ZvOutputsMapView::setRealSourceZoomFactor(double factor) {
  if (!(geometry_.realSourceZoomFactor > 0) || !std::isfinite(factor)) return;
  zoom(factor / geometry_.realSourceZoomFactor * geometry_.zoomFactor, false, true, false);
}

void ZvOutputsMapView::setZoomSlider(QSlider* slider) {
  zoomSlider_ = slider;
  if (!slider) return;
  // An interval of the whole range leaves tick marks at the two ends.
  slider->setTickInterval(slider->maximum() - slider->minimum());
  connect(slider, &QSlider::valueChanged, this, [this] { onSliderZoom(); });
}

void ZvOutputsMapView::updateZoomSlider() {
  if (!zoomSlider_ || width() <= 0) return;
  const Rect2D v = documentVisibleRect();
  // Without the blocker, setValue would emit valueChanged and start another zoom through
  // onSliderZoom.
  const QSignalBlocker block(zoomSlider_);
  // The slider holds hundredths as whole numbers: 1.25 becomes 125, and onSliderZoom divides by
  // 100 again.
  zoomSlider_->setValue(int(std::lround(ZoomSliderValue(geometry_, v.width) * 100)));
}

void ZvOutputsMapView::onSliderZoom() {
  if (!zoomSlider_) return;
  setAllowAnimate(false);
  zoom(zoomSlider_->value() / 100.0, true, true, false);
  updateContext();
}

void ZvOutputsMapView::magnify(double magnification) {
  if (magnification == 0 || !std::isfinite(magnification)) return;
  setAllowAnimate(false);
  // zoom() returns at once for this map type, so a pinch there changes no zoom but still tells the
  // delegate.
  if (mapType_ == kSelectedOutputMapType && delegate_) delegate_->doNotAllowMirrorSelection();
  zoom(magnification, false, false, true);
}

// Turns a point on the mini-map into a document point and centres the view on it. Near the edges
// the scroll bars stop the view short of the centre, but the saved focus stays the point that was
// asked for.
void ZvOutputsMapView::focusOnMiniMap(Point2D p) {
  miniMapMouseCurrPt_ = MiniMapMousePt(geometry_, p);
  mouseFocusPt_ = MiniMapFocus(geometry_, p);
  savePersistentFocusPt(mouseFocusPt_);
  const Rect2D v = documentVisibleRect();
  scrollToRect({mouseFocusPt_.x - v.width / 2, mouseFocusPt_.y - v.height / 2, v.width, v.height});
  update();
}

// The flag goes to the animator with each frame. Switching it off repaints at once instead of
// queueing an update, so a visible map has drawn a frame without animation before the caller goes
// on.
void ZvOutputsMapView::setAllowAnimate(bool on) {
  if (on == allowAnimate_) return;
  allowAnimate_ = on;
  if (!on) repaint();
}

void ZvOutputsMapView::wheelEvent(QWheelEvent* event) {
  WheelInput in;
  const QPoint pixel = event->pixelDelta();
  // A pixel delta marks a device that reports exact distances. Other wheels report 120 units per
  // notch, so a delta of 240 becomes 2.
  in.precise = !pixel.isNull();
  if (in.precise) {
    in.dx = pixel.x();
    in.dy = pixel.y();
  } else {
    in.dx = event->angleDelta().x() / 120.0;
    in.dy = event->angleDelta().y() / 120.0;
  }
  const Qt::KeyboardModifiers mods = event->modifiers();
  in.commandOrOption = mods & (Qt::ControlModifier | Qt::AltModifier);
  in.shift = mods & Qt::ShiftModifier;
  in.momentum = event->phase() == Qt::ScrollMomentum;
  in.visible = documentVisibleRect();
  const Point2D p{event->position().x(), event->position().y()};
  in.inMiniMap = PointInRect(p, geometry_.miniMapRect);
  const WheelPlan plan = PlanScrollWheel(in);
  // Accepted even when the plan does nothing, so the event does not travel up to the scroll area
  // and scroll the map there too.
  event->accept();
  switch (plan.kind) {
    case WheelPlan::Nothing:
      return;
    case WheelPlan::Zoom:
      // Zooming over the mini-map first moves the focus to the mouse, but only when the two are
      // more than 20 apart on an axis in mini-map units. Smaller differences keep the current
      // focus. The factors are divisors, so both must be positive.
      if (in.inMiniMap) {
        const Point2D q = MiniMapMousePt(geometry_, p);
        const double fx = MiniMapMouseFactorX(geometry_), fy = MiniMapMouseFactorY(geometry_);
        if (fx > 0 && fy > 0 &&
            (std::fabs(q.x - mouseFocusPt_.x / fx) > 20 || std::fabs(q.y - mouseFocusPt_.y / fy) > 20))
          focusOnMiniMap(p);
      }
      setAllowAnimate(false);
      if (mapType_ == kSelectedOutputMapType && delegate_) delegate_->doNotAllowMirrorSelection();
      zoom(plan.zoomBy, false, false, true);
      return;
    case WheelPlan::Scroll:
      scrollToRect(plan.scrollTo);
      [[fallthrough]];
    case WheelPlan::FocusOnly: {
      // Read after the scroll, so the saved focus is the centre of what is now visible. A later
      // zoom without the mouse then holds that centre.
      const Rect2D v = documentVisibleRect();
      savePersistentFocusPt({v.x + v.width / 2, v.y + v.height / 2});
      update();
      return;
    }
  }
}

bool ZvOutputsMapView::event(QEvent* e) {
  if (e->type() == QEvent::NativeGesture) {
    auto* g = static_cast<QNativeGestureEvent*>(e);
    // Other native gestures are consumed without effect, since the return below covers them all.
    if (g->gestureType() == Qt::ZoomNativeGesture) magnify(g->value());
    return true;
  }
  return QWidget::event(e);
}

bool ZvOutputsMapView::eventFilter(QObject* watched, QEvent* event) {
  // One re-entrancy flag for all maps, as for the layout pass.
  static bool reshaping = false;
  // Laying out can show or hide scroll bars, which resizes the viewport again while this runs. The
  // flag lets that inner event pass without a second layout. The event itself still goes on to the
  // viewport.
  if (watched == watchedViewport_ && event->type() == QEvent::Resize && !reshaping) {
    reshaping = true;
    const Rect2D v = documentVisibleRect();
    if (v.width > 0 && v.height > 0) {
      updateContext();
      calculateDrawableRects();
      update();
    }
    reshaping = false;
  }
  return QWidget::eventFilter(watched, event);
}

// ---- Cursor and mouse ----

void ZvOutputsMapView::chooseCursor(Point2D p, bool mouseMoved) {
  // ChooseCursor works from the geometry's drawable rectangles, so they are brought up to date
  // first.
  CalculateDrawableRects(geometry_);
  CursorInput in;
  in.p = p;
  in.mapType = mapType_;
  in.miniMapMouseDown = miniMapMouseDown_;
  in.mouseMovedEvent = mouseMoved;
  in.visible = documentVisibleRect();
  ZvOutputsMapViewItem* sel = delegate_ ? delegate_->selectedItem(nullptr) : nullptr;
  in.hasSelection = sel != nullptr;
  QColor selColour;
  // Without a selection the pixel and the colour keep their defaults, and hasSelection tells
  // ChooseCursor so.
  if (sel) {
    bool inside = false;
    in.selectionPixel = sel->pixelForMousePt(p, &inside, mapType_);
    in.insideSelection = inside;
    selColour = sel->customColorEnable && sel->customColor ? ToQColor(sel->customColor)
                                                          : ZvMixBaseUI::colorForMix(sel->unique_ui_color_id, nullptr);
  }
  cursor_ = ChooseCursor(geometry_, in);
  switch (cursor_.kind) {
    case CursorKind::Keep:
      return;
    case CursorKind::Arrow:
      setCursor(Qt::ArrowCursor);
      return;
    case CursorKind::OpenHand:
      setCursor(Qt::OpenHandCursor);
      return;
    case CursorKind::ClosedHand:
      setCursor(Qt::ClosedHandCursor);
      return;
    case CursorKind::Coordinates:
      break;
  }
  const QCursor& cross = ZvCrosshairCursor();
  QPixmap base = cross.pixmap();
  // The fallback is a 17 by 17 cross with its lines through pixel 8, the middle.
  if (base.isNull()) {
    base = QPixmap(17, 17);
    base.fill(Qt::transparent);
    QPainter p(&base);
    p.setPen(Qt::white);
    p.drawLine(8, 0, 8, 16);
    p.drawLine(0, 8, 16, 8);
  }
  QFont font;
  font.setPixelSize(10);
  const QFontMetrics metrics(font);
  const auto textSize = [&](const std::string& t) {
    return t.empty() ? QSize() : metrics.size(0, QString::fromStdString(t));
  };
  const QSize s1 = textSize(cursor_.worldText), s2 = textSize(cursor_.pixelText);
  // The picture holds the cross, the world text, a gap of 8 and the pixel text. With text widths
  // of 40 and 30 and a cross of 17, that is 95.
  int w = base.width() + s1.width();
  if (!cursor_.pixelText.empty()) w += s2.width() + 8;
  QPixmap image(std::max(1, w), std::max(1, base.height()));
  image.fill(Qt::transparent);
  {
    // The inner block ends this painter before the pixmap is handed to the cursor.
    QPainter p(&image);
    p.drawPixmap(0, 0, base);
    p.setFont(font);
    const QColor bg(0, 0, 0, int(0.05 * 255));
    if (!cursor_.worldText.empty()) {
      p.fillRect(QRect(base.width(), 0, s1.width(), s1.height()), bg);
      p.setPen(Qt::white);
      p.drawText(QRect(base.width(), -1, s1.width(), s1.height()), 0, QString::fromStdString(cursor_.worldText));
    }
    if (!cursor_.pixelText.empty()) {
      // The selected-output map puts the pixel text right after the cross, while the other maps
      // leave room for the world text and the gap.
      const int x = mapType_ == kSelectedOutputMapType ? base.width() : base.width() + s1.width() + 8;
      // Qt reports a hue of -1 for greys, which fromHsvF does not accept, hence the lower limit.
      // Full value keeps the text bright, so a dark blue item gets bright blue text and a grey one
      // white.
      QColor c = QColor::fromHsvF(std::max(0.0f, selColour.hsvHueF()), selColour.hsvSaturationF(), 1, 1);
      p.fillRect(QRect(x, 0, s2.width(), s2.height()), bg);
      p.setPen(c);
      p.drawText(QRect(x, -1, s2.width(), s2.height()), 0, QString::fromStdString(cursor_.pixelText));
    }
  }
  // The cross was drawn at the picture's origin, so its hot spot still fits the wider picture.
  setCursor(QCursor(image, cross.hotSpot().x(), cross.hotSpot().y()));
}

void ZvOutputsMapView::mousePressEvent(QMouseEvent* event) {
  miniMapMouseDown_ = false;
  const Point2D p{event->position().x(), event->position().y()};
  // The mini-map lies over the map and takes the press first, so the delegate does not see it. The
  // cursor is set by hand because chooseCursor is skipped on this path.
  if (PointInRect(p, geometry_.miniMapRect)) {
    miniMapMouseDown_ = true;
    setCursor(Qt::ClosedHandCursor);
    cursor_.kind = CursorKind::ClosedHand;
    focusOnMiniMap(p);
    return;
  }
  chooseCursor(p, false);
  // The delegate takes the press; a drag it starts goes on with this
  // press's moves, its release and the modifier keys (the keyboard is held
  // meanwhile), and nothing else of the editor runs until it ends.
  isHandlingMouseDown_ = true;
  trackingDrag_ = delegate_ && delegate_->handleMainMapMouseDown(p, this);
  if (trackingDrag_) {
    if (QGuiApplication::platformName() != "offscreen") grabKeyboard();
  } else {
    isHandlingMouseDown_ = false;
  }
}

// Undoes what a press set up. The keyboard is released under the same condition as it was grabbed,
// which must be tested before trackingDrag_ is cleared.
void ZvOutputsMapView::endTracking() {
  if (trackingDrag_ && QGuiApplication::platformName() != "offscreen") releaseKeyboard();
  trackingDrag_ = false;
  isHandlingMouseDown_ = false;
}

void ZvOutputsMapView::mouseMoveEvent(QMouseEvent* event) {
  const Point2D p{event->position().x(), event->position().y()};
  if (trackingDrag_) {
    // A delegate that is gone or returns false ends the drag before the button is released. Later
    // moves then take the ordinary path below.
    if (!(delegate_ && delegate_->handleMainMapMouseDragged(p, event->modifiers(), this))) endTracking();
    return;
  }
  if (event->buttons() & Qt::LeftButton) {
    // A mini-map drag is followed while the mouse is inside it. Outside, the view stays put, and
    // it moves again when the mouse returns with the button still down.
    if (miniMapMouseDown_ && PointInRect(p, geometry_.miniMapRect)) focusOnMiniMap(p);
    return;
  }
  chooseCursor(p, true);
}

void ZvOutputsMapView::mouseReleaseEvent(QMouseEvent* event) {
  miniMapMouseDown_ = false;
  if (trackingDrag_) {
    // The delegate is told before endTracking, so isHandlingMouseDown still reads true during its
    // call.
    if (delegate_) delegate_->handleMainMapMouseUp(this);
    endTracking();
  }
  chooseCursor({event->position().x(), event->position().y()}, false);
}

void ZvOutputsMapView::leaveEvent(QEvent* event) {
  QToolTip::hideText();
  // The window's info-bar tool tip goes with the mouse.
  if (auto* tips = dynamic_cast<ToolTipWindowProtocol*>(window()); tips && tips->toolTipInfo())
    tips->setToolTipInfo(std::nullopt, nullptr);
  setCursor(Qt::ArrowCursor);
  cursor_ = {};
  QWidget::leaveEvent(event);
}

// Acts on changes of Alt alone: showingSnapLines_ remembers the last state, so auto-repeat or
// other keys do not call the delegate again. While the left button is down nothing changes here.
void ZvOutputsMapView::flagsChanged(Qt::KeyboardModifiers modifiers, Qt::MouseButtons buttons) {
  if (buttons & Qt::LeftButton) return;
  const bool option = modifiers & Qt::AltModifier;
  if (option && !showingSnapLines_) {
    showingSnapLines_ = true;
    if (delegate_) delegate_->updateShowSnapLines(true, this);
  } else if (!option && showingSnapLines_) {
    showingSnapLines_ = false;
    if (delegate_) delegate_->updateShowSnapLines(false, this);
  }
}

namespace {

// The modifier a modifier key stands for.
Qt::KeyboardModifiers ModifierOfKey(int key) {
  switch (key) {
    case Qt::Key_Alt:
      return Qt::AltModifier;
    case Qt::Key_Shift:
      return Qt::ShiftModifier;
    case Qt::Key_Control:
      return Qt::ControlModifier;
    case Qt::Key_Meta:
      return Qt::MetaModifier;
    default:
      return Qt::NoModifier;
  }
}

}  // namespace

void ZvOutputsMapView::keyPressEvent(QKeyEvent* event) {
  // The modifiers of a key event need not include the key just pressed, depending on the platform.
  // Adding it gives the state after the press: Shift pressed while Alt is held gives both.
  const Qt::KeyboardModifiers mods = event->modifiers() | ModifierOfKey(event->key());
  if (trackingDrag_) {
    if (delegate_) delegate_->handleMainMapModifiersChanged(mods, this);
    return;
  }
  flagsChanged(mods, QApplication::mouseButtons());
  QWidget::keyPressEvent(event);
}

void ZvOutputsMapView::keyReleaseEvent(QKeyEvent* event) {
  // The released key is taken out for the same reason, so the result is the state after the
  // release.
  const Qt::KeyboardModifiers mods = event->modifiers() & ~ModifierOfKey(event->key());
  if (trackingDrag_) {
    if (delegate_) delegate_->handleMainMapModifiersChanged(mods, this);
    return;
  }
  flagsChanged(mods, QApplication::mouseButtons());
  QWidget::keyReleaseEvent(event);
}

void ZvOutputsMapView::setDragCursor(bool allowed) {
  setCursor(allowed ? Qt::ClosedHandCursor : Qt::ForbiddenCursor);
}

void ZvOutputsMapView::invalidateCursorRects() {
  // The next mouse move chooses the cursor again.
  needsFullRedraw_ = true;
  update();
}

// ---- Drawing ----

void ZvOutputsMapView::clearSnapLines() {
  snapLines_.clear();
  snapParentLines_.clear();
  snapOrangeLines_.clear();
}

// Replaces all three lists at once and schedules no repaint; the caller has to ask for one.
void ZvOutputsMapView::setSnapLines(std::vector<std::string> snap, std::vector<std::string> parent,
                                    std::vector<std::string> orange) {
  snapLines_ = std::move(snap);
  snapParentLines_ = std::move(parent);
  snapOrangeLines_ = std::move(orange);
}

// One timer serves both the nudge countdown and the visible-rectangle animation. Calling this
// while it runs changes nothing.
void ZvOutputsMapView::ensureTimer() {
  if (animateTimer_) return;
  animateTimer_ = new QTimer(this);
  animateTimer_->setInterval(50);
  connect(animateTimer_, &QTimer::timeout, this, [this] { animateTick(); });
  animateTimer_->start();
}

void ZvOutputsMapView::startAnimatingNudgeCountDown() {
  // Ten ticks of 50 ms make about half a second. A new nudge during that time starts the count
  // again.
  animatingNudgeCountDown_ = 10;
  ensureTimer();
  needsFullRedraw_ = true;
  update();
}

void ZvOutputsMapView::animateTick() {
  if (animatingNudgeCountDown_ > 0) {
    const int was = animatingNudgeCountDown_--;
    // Full redraws are needed at the two ends: the first tick takes the count from 10 to 9, the
    // last from 1 to 0. The ticks between request none.
    if (was == 10 || was == 1) {
      needsFullRedraw_ = true;
      update();
    }
  }
  if (animator_.animating()) {
    if (window() && window()->isVisible()) update();
    return;
  }
  // Reached when the animator is at rest. With the countdown over too, the timer has no user left.
  // It is deleted later because this code runs inside its own timeout signal.
  if (animatingNudgeCountDown_ <= 0) {
    animateTimer_->stop();
    animateTimer_->deleteLater();
    animateTimer_ = nullptr;
  }
}

// Makes one entry per map view item in the same order, which lets drawFrame hand the didDraw
// results back by index. An item without a row gets mix index -1 and keeps the defaults for what
// the model would supply. The selected index is -1 when nothing is selected.
std::vector<MapDrawItem> ZvOutputsMapView::drawItems(int* selected) {
  std::vector<MapDrawItem> out;
  *selected = -1;
  if (!delegate_) return out;
  ZvOutputsMapViewItem* sel = delegate_->selectedItem(nullptr);
  MixRectangles& model = MixRectangles::shared();
  for (const auto& item : delegate_->mapViewItems()) {
    MapDrawItem d;
    MixItemView* row = item->mixItemView();
    const std::shared_ptr<MixRectangle> mix = row ? model.mixRectangleAtIndex(row->mixIndex()) : nullptr;
    if (item.get() == sel) *selected = int(out.size());
    d.mixIndex = row ? row->mixIndex() : -1;
    d.isOutput = item->isOutput;
    d.isMultiMixMember = row && row->isMultiMixMember();
    if (mix) {
      d.isMultiMix = mix->multiMix();
      d.hidden = mix->settings().mix_hide;
      d.hasChildOutputs = mix->hasChildOutputs();
      d.allChildOutputsHaveSameRotation = mix->allChildOutputsHaveSameRotation();
      d.parentMix = int(mix->parent());
      for (const auto& c : mix->children()) d.children.push_back(c->mixIndex());
      // A parent of 0 means there is none, so the list of siblings stays empty.
      if (d.parentMix != 0)
        if (const auto parent = model.mixRectangleAtIndex(d.parentMix))
          for (const auto& c : parent->children()) d.parentChildren.push_back(c->mixIndex());
      d.name = mix->name();
    }
    d.worldrect = ToRect(item->mix_worldrect);
    d.worldBounds = ToRect(item->mix_world_bounds);
    d.parentWorldrect = ToRect(item->mix_parent_worldrect);
    for (size_t i = 0; i < 4; ++i) d.worldVerts[i] = {item->mix_worldVerts[i].x, item->mix_worldVerts[i].y};
    d.zoomedPixelSize = item->zoomedPixelSize(mapType_);
    d.drawableHeight = item->drawable_mix_worldrect(mapType_).height;
    const QColor colour = item->customColorEnable && item->customColor
                              ? ToQColor(item->customColor)
                              : ZvMixBaseUI::colorForMix(item->unique_ui_color_id, nullptr);
    d.colour = ToRgba(colour);
    d.colourId = item->unique_ui_color_id;
    d.orientation = item->mix_orientation;
    out.push_back(std::move(d));
  }
  return out;
}

QImage ZvOutputsMapView::drawFrame() {
  const Rect2D v = documentVisibleRect();
  // Must come before the animator, which takes the size of the drawable rectangle computed here.
  calculateDrawableRects();
  const Rect2D shown = animator_.animate(v, geometry_.drawableMetaRect.size(), allowAnimate_);
  const bool sameShown = lastShown_ && *lastShown_ == shown;
  lastShown_ = shown;
  animatedVisRect_ = shown;
  // Twice: the mini-map's content fits the extent of the pass before.
  CalculateMiniMapRect(geometry_, v);
  CalculateMiniMapRect(geometry_, v);
  MapFrameInput in;
  in.mapType = mapType_;
  in.geometry = &geometry_;
  in.visible = v;
  in.shown = shown;
  in.worldRect = ToRect(MixRectangles::shared().worldRect());
  in.items = drawItems(&in.selected);
  in.multiMixEditMode = delegate_ && delegate_->multiMixEditMode();
  in.snapLines = snapLines_;
  in.snapParentLines = snapParentLines_;
  in.snapOrangeLines = snapOrangeLines_;
  in.nudgeCountDown = animatingNudgeCountDown_;
  in.editKeystoneWarpMode = editKeystoneWarpMode_;
  if (mapType_ == kSelectedOutputMapType && editKeystoneWarpMode_ == 2 && in.selected >= 0) {
    // The key-stone moves the handles with its corner offsets.
    const MapDrawItem& sel = in.items[size_t(in.selected)];
    if (const auto mix = MixRectangles::shared().mixRectangleAtIndex(sel.mixIndex)) {
      if (const auto keystone = Zelo3DObject::uiKeystoneForMix(mix)) {
        const Rect2D& r = sel.worldrect;
        // The corners run from the origin along y first: (x, y), (x, maxY), (maxX, maxY), (maxX,
        // y). The moved corners are copied out in the same order.
        std::array<ObjPoint, 4> verts{ObjPoint{r.x, r.y}, {r.x, r.maxY()}, {r.maxX(), r.maxY()}, {r.maxX(), r.y}};
        keystone->uiDraw(nullptr, verts, {r.x, r.y, r.width, r.height});
        Corners moved{};
        for (size_t i = 0; i < 4; ++i) moved[i] = {verts[i].x, verts[i].y};
        in.keystoneCorners = moved;
        in.keystoneMesh = KeystoneMeshOver(*keystone, r, &in.keystoneMeshColumns);
      }
    }
  }
  MapFrame next = BuildMapFrame(in);
  // Lists recorded at another scale cannot be reused.
  if (next.scale != frame_.scale) needsFullRedraw_ = true;
  // Reuse also needs an earlier frame, and neither that frame nor the new one may have stopped
  // early, since its lists may be incomplete.
  const bool keepItems = !needsFullRedraw_ && framesDrawn_ > 0 && !next.stoppedEarly && !frame_.stoppedEarly;
  if (keepItems) {
    next.itemsList = std::move(frame_.itemsList);
    next.itemsListId = frame_.itemsListId;
    next.didDraw = frame_.didDraw;
    // The global list depends on the shown rectangle too, so it is kept just when that has not
    // moved. While the view glides, the item list is reused and the global list is new.
    if (sameShown) {
      next.globalList = std::move(frame_.globalList);
      next.globalListId = frame_.globalListId;
    }
  } else {
    // A frame that stopped early leaves the request standing, so a later frame records the lists
    // again.
    needsFullRedraw_ = next.stoppedEarly ? needsFullRedraw_ : false;
    ++listRecordings_;
  }
  frame_ = std::move(next);
  if (delegate_) {
    const auto& items = delegate_->mapViewItems();
    for (size_t i = 0; i < items.size() && i < frame_.didDraw.size(); ++i) items[i]->setDidDraw(frame_.didDraw[i], mapType_);
  }
  if (OutputsMapRenderer::available()) {
    if (!renderer_) renderer_ = std::make_unique<OutputsMapRenderer>();
    // The picture is as large as the visible part, not the zoomed map, and at least 1 by 1.
    image_ = renderer_->render(frame_, int(std::max(1.0, v.width)), int(std::max(1.0, v.height)));
    LogGLErrors("Outputs UI");
  } else {
    // An empty image makes paintEvent fill the widget with the background colour.
    image_ = {};
  }
  if (framesDrawn_++ == 0) {
    int drawn = 0;
    for (int d : frame_.didDraw) drawn += d != 0;
    LogPrintf("[Outputs] map %d: first frame %d x %d, %d of %zu items drawn%s\n", mapType_, int(v.width),
              int(v.height), drawn, frame_.didDraw.size(), image_.isNull() ? " (no drawing context)" : "");
  }
  // The timer's ticks then request the frames that carry the animation on.
  if (animator_.animating()) ensureTimer();
  return image_;
}

// Does nothing once a frame has been drawn. The preparing_ flag lets updateContext past its
// visibility check and must be cleared afterwards, or a hidden map would go on laying itself out.
void ZvOutputsMapView::prepareFirstFrame() {
  if (framesDrawn_ > 0) return;
  preparing_ = true;
  updateContext();
  calculateDrawableRects();
  drawFrame();
  preparing_ = false;
}

void ZvOutputsMapView::paintEvent(QPaintEvent*) {
  const Rect2D v = documentVisibleRect();
  drawFrame();
  QPainter painter(this);
  if (image_.isNull()) {
    painter.fillRect(rect(), QColor::fromRgbF(kBackgroundColour[0], kBackgroundColour[1], kBackgroundColour[2]));
    return;
  }
  // The widget spans the whole map while the image holds the visible part, so it is drawn at the
  // scroll position.
  painter.drawImage(QPointF(v.x, v.y), image_);
}

}  // namespace zelo
