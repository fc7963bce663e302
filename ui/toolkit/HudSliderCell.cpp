/*
 * Paints a linear slider as tick marks, track and knob, and supplies the QSlider that uses this
 * painting. Before each paint the widget's state is copied into the cell, whose draw() derives all
 * geometry from bounds, range and value. The horizontal track and knob go through the slider image
 * cache and are stretched into place, while the vertical ones are painted directly. What was
 * drawn, and by which route, is noted in a trace that each draw() clears first.
 */
#include "ui/toolkit/HudSliderCell.h"

#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

#include "ui/toolkit/GraphicsContext.h"
#include "ui/toolkit/StretchImage.h"
#include "ui/toolkit/UIDrawThrottle.h"

namespace zelo {

namespace {

QRectF Q(const Rect2D& r) { return ToQRectF(r); }

// Takes dx and dy off both sides, so the width shrinks by twice dx and the height by twice dy.
Rect2D Inset(const Rect2D& r, double dx, double dy) { return {r.x + dx, r.y + dy, r.width - 2 * dx, r.height - 2 * dy}; }

QPainterPath Rounded(const Rect2D& r, double rx, double ry) {
  QPainterPath p;
  p.addRoundedRect(Q(r), rx, ry);
  return p;
}

// The knob's pointer toward tick marks above: seven points.
QPainterPath PointerUp(const Rect2D& k) {
  QPainterPath p;
  const double x = k.x, y = k.y, w = k.width, h = k.height;
  p.moveTo(x + w / 2, y + 1);
  p.lineTo(x + w, y + h / 2 - 2);
  p.lineTo(x + w, y + h - 2);
  p.lineTo(x + w - 2, y + h);
  p.lineTo(x + 2, y + h);
  p.lineTo(x, y + h - 2);
  p.lineTo(x, y + h / 2 - 2);
  p.closeSubpath();
  return p;
}

// A vertical knob's pointer, its tip at the middle of the side facing the
// tick marks (left for position 1, right for 0), corners cut by 2.
QPainterPath PointerSide(const Rect2D& k, bool left) {
  QPainterPath p;
  const double x = k.x, y = k.y, w = k.width, h = k.height;
  if (left) {
    p.moveTo(x + 1, y + h / 2);
    p.lineTo(x + w / 2 - 2, y);
    p.lineTo(x + w - 2, y);
    p.lineTo(x + w, y + 2);
    p.lineTo(x + w, y + h - 2);
    p.lineTo(x + w - 2, y + h);
    p.lineTo(x + w / 2 - 2, y + h);
  } else {
    p.moveTo(x + w - 1, y + h / 2);
    p.lineTo(x + w / 2 + 2, y + h);
    p.lineTo(x + 2, y + h);
    p.lineTo(x, y + h - 2);
    p.lineTo(x, y + 2);
    p.lineTo(x + 2, y);
    p.lineTo(x + w / 2 + 2, y);
  }
  p.closeSubpath();
  return p;
}

QPainterPath Oval(const Rect2D& r) {
  QPainterPath p;
  p.addEllipse(Q(r));
  return p;
}

// Built once on first use and shared afterwards; it fills the highlighted horizontal knob.
const ColorRef& LightGray() {
  static const ColorRef c = Color::colorWithCalibratedWhite(2.0 / 3.0, 1);
  return c;
}

}  // namespace

HudThemeRef HudSliderCell::cellTheme() const { return HudThemeManager::keyedManager().theme(themeKey_); }

// Value and width are left out: the value only moves the knob, and the width is covered by
// stretching. The height is cut to a whole number, so 22.2 and 22.9 share an entry. Track and knob
// pass their own heights and may therefore land in different entries.
HorizSliderState HudSliderCell::keyFor(double frameHeight) const {
  HorizSliderState k;
  k.controlSize = uint32_t(controlSize);
  k.isEnabled = enabled;
  k.isHighlighted = highlighted;
  k.focusRingType = focusRingType;
  k.tickMarkPosition = uint64_t(tickMarkPosition);
  k.numberOfTickMarks = numberOfTickMarks;
  k.barYoffset = barYoffset;
  k.imageHeight = int32_t(frameHeight);
  return k;
}

// The area the track is laid out in, and for a horizontal slider also the base for knob travel and
// tick marks. Bounds 200 wide at x 0 give a bar from 3 to 197.
Rect2D HudSliderCell::barRect() const {
  Rect2D r = bounds;
  if (inTable) {
    r.y += tickMarkPosition != 0 ? 4 : -2;
    r.height += 4;
  }
  if (!vertical) {
    r.x += 3;
    r.width -= 6;
  }
  if (barYoffset != 0) {
    // Moves the top edge and keeps the bottom one where it was.
    r.y += barYoffset;
    r.height -= barYoffset;
  }
  return r;
}

Rect2D HudSliderCell::knobRect() const {
  // An empty or reversed range gives 0 instead of a division by zero, and a value outside the
  // range stops at the nearer end.
  const double span = maxValue > minValue ? std::clamp((value - minValue) / (maxValue - minValue), 0.0, 1.0) : 0;
  const double thick = tickMarkPosition == 1 ? 25 : 22;
  Rect2D k;
  if (!vertical) {
    const Rect2D bar = barRect();
    k.width = 19;
    k.height = thick;
    // The knob's left edge travels over the bar less the knob's own width. With a bar at 3 and 194
    // wide, the travel is 175, so a value of 25 in 0 to 100 puts the knob at 3 + 43.75 = 46.75.
    k.x = bar.x + span * std::max(0.0, bar.width - k.width);
    k.y = bounds.y + (bounds.height - k.height) / 2;
    if (k.y < 0) k.y = 0;
  } else {
    k.width = thick;
    k.height = 19;
    k.x = bounds.x + (bounds.width - k.width) / 2;
    // y grows downward, so the span is turned round to put the maximum at the top.
    k.y = bounds.y + (1 - span) * std::max(0.0, bounds.height - k.height);
  }
  if (barYoffset != 0) k.y += 6;
  return k;
}

// Marks line up with the knob's centre, hence the knob length of 19 and its half, 9.5; the last
// 0.5 centres the mark, which is 1 thick. On a bar at 3 and 194 wide with five marks, index 1
// starts at 55.75 and is centred on 56.25, just where a knob at a quarter of the range has its
// centre. A single mark sits in the middle, and the max() keeps the count from being zero.
Rect2D HudSliderCell::rectOfTickMark(int index) const {
  const int n = std::max(1, numberOfTickMarks);
  if (!vertical) {
    const Rect2D bar = barRect();
    const double travel = std::max(0.0, bar.width - 19);
    const double x = bar.x + 9.5 + (n > 1 ? index * travel / (n - 1) : travel / 2) - 0.5;
    const double y = tickMarkPosition == 1 ? bounds.y + 1 : bounds.maxY() - 5;
    return {x, y, 1, 4};
  }
  const double travel = std::max(0.0, bounds.height - 19);
  const double y = bounds.y + 9.5 + (n > 1 ? index * travel / (n - 1) : travel / 2) - 0.5;
  const double x = tickMarkPosition == 1 ? bounds.x + 1 : bounds.maxX() - 5;
  return {x, y, 4, 1};
}

void HudSliderCell::draw(QPainter& p) {
  ThrottleUIDraw();
  trace_ = {};
  if (bounds.isEmpty()) return;
  p.save();
  p.setRenderHint(QPainter::Antialiasing, true);
  GraphicsContext::Scope scope(&p);
  // Marks come first and the knob last, so the track covers the marks and the knob covers both
  // where they overlap.
  if (numberOfTickMarks > 0) drawTickMarks(p);
  drawBarInside(p, barRect());
  drawKnob(p, knobRect());
  p.restore();
}

void HudSliderCell::drawBarInside(QPainter& p, const Rect2D& bar) {
  trace_.barRect = bar;
  // Other slider types leave only the bar rectangle in the trace; drawKnob() skips them as well.
  if (sliderType != kLinearSlider) return;
  trace_.trackDrawn = true;
  if (vertical) {
    trace_.trackDirect = true;
    drawVerticalBarInFrame(p, bar);
    return;
  }
  if (bar.height < 4 || bar.width < 20) {
    trace_.trackDirect = true;
    // Subtracting barYoffset undoes the shift that barRect() made, while the reduced height stays.
    drawHorizontalBarInFrame(p, {bar.x, bar.y - barYoffset, bar.width, bar.height});
    return;
  }
  HorizSliderImage& entry = SliderImageCache().entryFor(keyFor(bar.height));
  // The track's shape and fill reach the trace from inside this lambda, so they stay unset in a
  // draw that finds the image already made.
  FillCachedLook(entry.sliderTrackImg, 8, 30, {std::floor(bar.width), std::floor(bar.height)}, false,
                 [&](QPainter& cp) {
                   cp.setRenderHint(QPainter::Antialiasing, true);
                   if (inTable)
                     drawHorizontalBarInFrame(cp, {0, tickMarkPosition == 1 ? -17.0 : -5.0, bar.width, bar.height + 10});
                   else
                     drawHorizontalBarInFrame(cp, {bar.x, bar.y - barYoffset, bar.width, bar.height});
                 });
  trace_.trackCached = true;
  entry.sliderTrackImg->drawCGImageInFrame(bar, p);
}

void HudSliderCell::drawKnob(QPainter& p, const Rect2D& knob) {
  if (sliderType != kLinearSlider) return;
  trace_.knobDrawn = true;
  if (vertical) {
    trace_.knobRect = knob;
    drawVerticalKnobInFrame(p, knob);
    return;
  }
  // The 19 wide knob of knobRect() gives 15 here, and its height is 22 or 25, so draw() goes on to
  // the cache. The direct branch serves smaller rectangles.
  const double w = knob.width - 4;
  if (w < 4 || knob.height < 4) {
    trace_.knobRect = {knob.x, knob.y, w, knob.height};
    drawHorizontalKnobInFrame(p, {knob.x, knob.y, w, knob.height});
    return;
  }
  HorizSliderImage& entry = SliderImageCache().entryFor(keyFor(knob.height));
  FillCachedLook(entry.sliderKnobImg, 8, 30, {std::floor(w), std::floor(knob.height)}, false, [&](QPainter& cp) {
    cp.setRenderHint(QPainter::Antialiasing, true);
    drawHorizontalKnobInFrame(cp, {0, 0, w, knob.height});
  });
  trace_.knobCached = true;
  // thumbOffsetX moves only the place where the image is drawn, not the image itself, so it needs
  // no part in the key.
  trace_.knobRect = {knob.x + thumbOffsetX, knob.y, knob.width, knob.height};
  entry.sliderKnobImg->drawCGImageInFrame(trace_.knobRect, p);
}

void HudSliderCell::drawTickMarks(QPainter& p) {
  const ColorRef c = Color::veryDimTextColor();
  for (int i = 0; i < numberOfTickMarks; ++i) {
    Rect2D r = rectOfTickMark(i);
    // Lifts a mark that would cross the bottom edge to 3 above it. In a vertical slider 8 high the
    // first mark would span 9 to 10, and it moves to 4.
    if (r.maxY() > bounds.maxY()) r.y = bounds.maxY() - r.height - 3;
    FrameRectWithWidth(p, Q(r), 1, c);
    ++trace_.ticksDrawn;
  }
}

// The outline is stroked after the fill so that it stays on top. Only the enabled track gets the
// theme's shadow.
void HudSliderCell::drawHorizontalBarInFrame(QPainter& p, const Rect2D& frame) {
  const HudThemeRef t = cellTheme();
  const Rect2D r = HorizontalTrackRect(frame, controlSize, numberOfTickMarks, tickMarkPosition);
  trace_.trackShape = r;
  const QPainterPath path = Rounded(r, 2, 2);
  if (enabled) {
    trace_.trackFill = t->sliderTrackColor();
    FillPath(p, path, t->sliderTrackColor(), t->sliderTrackShadow());
    StrokePath(p, path, t->darkStrokeColor(), 1);
  } else {
    trace_.trackFill = t->disabledSliderTrackColor();
    FillPath(p, path, t->disabledSliderTrackColor());
    StrokePath(p, path, t->disabledStrokeColor(), 1);
  }
}

// Never cached, so the trace gets shape and fill on each call. The colours are the same whether or
// not the slider is enabled.
void HudSliderCell::drawVerticalBarInFrame(QPainter& p, const Rect2D& frame) {
  const HudThemeRef t = cellTheme();
  const Rect2D r = VerticalTrackRect(frame, controlSize, numberOfTickMarks, tickMarkPosition);
  trace_.trackShape = r;
  trace_.trackFill = t->sliderTrackColor();
  const QPainterPath path = Rounded(r, 2, 2);
  FillPath(p, path, t->sliderTrackColor());
  StrokePath(p, path, t->darkStrokeColor(), 1);
}

// The knob is two nested shapes: the outer one in the stroke colour shows as a thin rim around the
// inner one. With tick marks at position 1 it is a pointer, with other marks a rounded body, and
// without marks an oval.
void HudSliderCell::drawHorizontalKnobInFrame(QPainter& p, const Rect2D& frame) {
  const HudThemeRef t = theme();
  const Rect2D k = HorizontalKnobRect(frame, controlSize, numberOfTickMarks, tickMarkPosition);
  QPainterPath outer, inner;
  if (numberOfTickMarks > 0 && tickMarkPosition == 1) {
    outer = PointerUp(k);
    inner = PointerUp(Inset(k, 1, 0.5));
    trace_.knobForm = "pointer";
    trace_.knobShape = k;
  } else if (numberOfTickMarks > 0) {
    const Rect2D body = KnobBodyBelowTicks(k);
    outer = Rounded(body, 3, 3);
    inner = Rounded(Inset(body, 1, 0.5), 2, 3);
    trace_.knobForm = "rounded";
    trace_.knobShape = body;
  } else {
    outer = Oval(k);
    inner = Oval(Inset(k, 1, 1));
    trace_.knobForm = "oval";
    trace_.knobShape = k;
  }
  if (enabled) {
    p.save();
    // Keeps the focus ring, drawn as the fill's shadow, inside the frame. The restore lifts the
    // clip again before the inner shape is filled.
    p.setClipRect(Q(frame));
    const bool ring = highlighted && (focusRingType == 0 || focusRingType == 2) && !inTable;
    FillPath(p, outer, t->darkStrokeColor(), ring ? t->focusRing() : nullptr);
    p.restore();
    FillPath(p, inner, highlighted ? LightGray() : Color::grayColor());
  } else {
    FillPath(p, outer, t->disabledStrokeColor());
    if (GradientRef g = t->disabledKnobColor()) DrawGradient(p, *g, inner, 90);
  }
}

// Builds the same rim from two nested shapes, but paints straight to the widget without a clip,
// and its enabled knob takes a theme gradient instead of a flat grey. The pointer's side follows
// tickMarkPosition.
void HudSliderCell::drawVerticalKnobInFrame(QPainter& p, const Rect2D& frame) {
  const HudThemeRef t = cellTheme();
  const Rect2D k = VerticalKnobRect(frame, controlSize, numberOfTickMarks, tickMarkPosition);
  trace_.knobShape = k;
  QPainterPath outer, inner;
  if (numberOfTickMarks > 0) {
    outer = PointerSide(k, tickMarkPosition == 1);
    inner = PointerSide(Inset(k, 1, 1), tickMarkPosition == 1);
    trace_.knobForm = "pointer";
  } else {
    outer = Oval(k);
    inner = Oval(Inset(k, 1, 1));
    trace_.knobForm = "oval";
  }
  if (enabled) {
    const bool ring = highlighted && (focusRingType == 0 || focusRingType == 2);
    FillPath(p, outer, t->darkStrokeColor(), ring ? t->focusRing() : nullptr);
    if (GradientRef g = highlighted ? t->highlightKnobColor() : t->knobColor()) DrawGradient(p, *g, inner, 90);
  } else {
    FillPath(p, outer, t->disabledStrokeColor());
    if (GradientRef g = t->disabledKnobColor()) DrawGradient(p, *g, inner, 90);
  }
}

// ---- HudSlider ----

void SyncSliderCell(HudSliderCell& cell, const QSlider& s) {
  cell.vertical = s.orientation() == Qt::Vertical;
  cell.enabled = s.isEnabled();
  // The highlighted look, focus ring included, lasts while the user holds the knob down.
  cell.highlighted = s.isSliderDown();
  cell.minValue = s.minimum();
  cell.maxValue = s.maximum();
  cell.value = s.value();
  cell.bounds = ToRect2D(QRectF(s.rect()));
  const QVariant size = s.property("controlSize");
  if (size.isValid()) cell.controlSize = size.toInt();
  switch (s.tickPosition()) {
    case QSlider::NoTicks:
      cell.numberOfTickMarks = 0;
      break;
    default: {
      // Without a tick interval the page step is used, raised to at least 1 so that the division
      // below cannot fail.
      const int interval = s.tickInterval() > 0 ? s.tickInterval() : std::max(1, s.pageStep());
      // Both ends count, hence the + 1: 0 to 100 by 25 gives 5 marks. The division rounds down, so
      // a step of 30 gives 4.
      cell.numberOfTickMarks = (s.maximum() - s.minimum()) / interval + 1;
      // Marks on both sides also end up as 0, so they are drawn on one side only.
      cell.tickMarkPosition = s.tickPosition() == QSlider::TicksAbove ? 1 : 0;  // TicksAbove is TicksLeft
      break;
    }
  }
}

HudSlider::HudSlider(Qt::Orientation orientation, QWidget* parent) : QSlider(orientation, parent) {}

// Only the painting is replaced; input and value handling stay with QSlider.
void HudSlider::paintEvent(QPaintEvent*) {
  SyncSliderCell(cell_, *this);
  QPainter p(this);
  cell_.draw(p);
}

}  // namespace zelo
