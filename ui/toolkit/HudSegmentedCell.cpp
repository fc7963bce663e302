/*
 * Paints a row of segments inside one frame and turns presses into selections. The widget copies
 * its enabled state and control size into the cell, which draws the body first, then each
 * segment's background with its image and label on top. Painting and hit testing share
 * rectForSegment(), so both follow one layout. The body and the segment backgrounds go through the
 * image cache under keyFor(), or straight to the painter when they are too small or tinted. Every
 * draw starts a new trace, which lastDraw() hands out.
 */
#include "ui/toolkit/HudSegmentedCell.h"

#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <cmath>

#include "ui/toolkit/GraphicsContext.h"
#include "ui/toolkit/StretchImage.h"
#include "ui/toolkit/TextDrawing.h"
#include "ui/toolkit/UIDrawThrottle.h"

namespace zelo {

namespace {

QRectF Q(const Rect2D& r) { return ToQRectF(r); }

// dx and dy move the shape from the control's coordinates into those of a cache image; a direct
// draw passes 0, 0. If both flags are set, roundLeft wins.
QPainterPath PathOf(const SegmentPath& s, double dx, double dy) {
  const Rect2D r{s.rect.x + dx, s.rect.y + dy, s.rect.width, s.rect.height};
  QPainterPath p;
  if (s.roundLeft) {
    p.addRoundedRect(Q(r), 4, 4);
    p.addRect(QRectF(r.x + 4, r.y, r.width - 4, r.height));
    p = p.simplified();
  } else if (s.roundRight) {
    p.addRoundedRect(Q(r), 4, 4);
    p.addRect(QRectF(r.x, r.y, r.width - 4, r.height));
    p = p.simplified();
  } else {
    p.addRect(Q(r));
  }
  return p;
}

// Any value other than small and mini, unknown ones included, gets 13.
double SystemSizeFor(int controlSize) {
  return controlSize == kControlSizeSmall ? 11 : controlSize == kControlSizeMini ? 9 : 13;
}

}  // namespace

HudThemeRef HudSegmentedCell::cellTheme() const { return HudThemeManager::keyedManager().theme(themeKey_); }

void HudSegmentedCell::setSegmentStyle(int style) {
  if (style == kSegmentStyleRounded || style == kSegmentStyleSmallSquare) segmentStyle_ = style;
}

bool HudSegmentedCell::hasText() const {
  for (const SegmentItem& s : segments)
    if (!s.label.empty()) return true;
  return false;
}

// Segment -1 asks for the body's key. The segment >= 0 test keeps the body from counting as
// selected when selectedSegment is -1 too, and its count stays 0 so that controls with different
// numbers of segments can share one body image.
SegCellState HudSegmentedCell::keyFor(int segment) const {
  SegCellState k;
  k.segmentStyle = segmentStyle_;
  k.segment = segment;
  k.isSelected = segment >= 0 && segment == selectedSegment ? 1 : 0;
  k.segmentCount = segment >= 0 ? segmentCount() : 0;
  k.isEnabled = enabled;
  return k;
}

// Segments with a width of their own keep it, and the others split the rest. With an inner width
// of 197 and three segments, one of them 50 wide, the other two get (197 - 50) / 2 = 73.5 each.
// Once fixed widths use up the frame the share is 0; an index out of range gives an empty
// rectangle.
Rect2D HudSegmentedCell::rectForSegment(int segment, const Rect2D& inner) const {
  double fixed = 0;
  int shared = 0;
  for (const SegmentItem& s : segments) {
    if (s.width > 0)
      fixed += s.width;
    else
      ++shared;
  }
  const double share = shared ? std::max(0.0, inner.width - fixed) / shared : 0;
  double x = inner.x;
  for (int i = 0; i < segmentCount(); ++i) {
    const double w = segments[size_t(i)].width > 0 ? segments[size_t(i)].width : share;
    if (i == segment) return {x, inner.y, w, inner.height};
    x += w;
  }
  return {};
}

int HudSegmentedCell::segmentAt(double x, const Rect2D& frame) const {
  // These insets must stay equal to those in drawWithFrame(), or presses stop matching the drawn
  // segments.
  const Rect2D inner{frame.x + 1.5, frame.y + 0.5, frame.width - 3, frame.height - 3};
  for (int i = 0; i < segmentCount(); ++i) {
    const Rect2D r = rectForSegment(i, inner);
    // The right edge is excluded, so a press on a shared border goes to the segment on its right,
    // and a segment of no width is never hit.
    if (x >= r.x && x < r.maxX()) return i;
  }
  return -1;
}

void HudSegmentedCell::drawWithFrame(QPainter& p, const Rect2D& F) {
  ThrottleUIDraw();
  trace_ = {};
  // The negated comparisons turn away NaN as well as zero and negative sizes.
  if (!(F.width > 0) || !(F.height > 0)) return;
  p.save();
  p.setRenderHint(QPainter::Antialiasing, true);
  GraphicsContext::Scope scope(&p);
  const Rect2D inner{F.x + 1.5, F.y + 0.5, F.width - 3, F.height - 3};
  // Used by both branches below: the cached one shifts by the frame's origin so that the body
  // starts at the image's corner, the direct one paints in place.
  auto body = [&](QPainter& cp, double dx, double dy) {
    QPainterPath path;
    const QRectF r = Q(inner).translated(dx, dy);
    if (segmentStyle_ == kSegmentStyleRounded)
      path.addRoundedRect(r, 4, 4);
    else
      path.addRect(r);
    HudTheme::drawControl(cp, ControlState{enabled, controlSize}, path, *theme());
  };
  // A frame too narrow for the two caps of 8, or lower than 10, is painted directly.
  if (F.height >= 10 && F.width >= 16) {
    SegCellImage& entry = SegCellImageCache().entryFor(keyFor(-1));
    bool drew = false;
    StretchImage& img = FillCachedLook(entry.img, 8, 8, {std::floor(F.width), std::floor(F.height)}, true,
                                       [&](QPainter& cp) {
                                         cp.setRenderHint(QPainter::Antialiasing, true);
                                         GraphicsContext::Scope inner(&cp);
                                         body(cp, -F.x, -F.y);
                                       },
                                       &drew);
    trace_.bodyCached = true;
    trace_.bodyDrawnNow = drew;
    trace_.bodyImageWidth = int(img.width());
    img.drawCGImageInFrame(F, p);
  } else {
    body(p, 0, 0);
  }
  // drawSegment() indexes the trace without a check, so the resize has to come before the loop.
  trace_.segments.resize(size_t(segmentCount()));
  for (int s = 0; s < segmentCount(); ++s) drawSegment(p, s, inner);
  p.restore();
}

void HudSegmentedCell::drawSegmentBackground(QPainter& p, int s, const SegmentPath& path, double dx, double dy) {
  const HudThemeRef t = cellTheme();
  if (s == selectedSegment) {
    const QPainterPath shape = PathOf(path, dx, dy);
    if (GradientRef g = t->pushedGradient()) DrawGradient(p, *g, shape, 90);
    // Painted after the gradient, so an opaque colour hides it and a translucent one tints it.
    if (selectedBgColor) FillPath(p, shape, selectedBgColor);
  }
  if (s != segmentCount() - 1) {
    // Taken from the path's rectangle, so the separator follows the selected segment's adjusted
    // shape. The last segment has none.
    const double X = path.rect.x + path.rect.width + dx;
    QPainterPath line;
    line.moveTo(X, path.rect.y + dy);
    line.lineTo(X, path.rect.maxY() + dy);
    StrokePath(p, line, t->darkerStrokeColor(), 1);
  }
}

void HudSegmentedCell::drawSegment(QPainter& p, int s, const Rect2D& G) {
  SegmentDrawTrace::Segment& tr = trace_.segments[size_t(s)];
  const Rect2D S = rectForSegment(s, G);
  const Rect2D I = IntegralRect(S);
  SegmentPath path{S};
  if (s == selectedSegment) path = SelectedSegmentPath(S, G, segmentStyle_, s, segmentCount(), hasText());
  tr.selected = s == selectedSegment;
  tr.path = path;
  tr.separator = s != segmentCount() - 1;
  tr.separatorX = path.rect.x + path.rect.width;
  // selectedBgColor is not part of keyFor(), so a segment painted with it must stay out of the
  // shared cache.
  const bool direct = I.height < 10 || I.width < 16 || (selectedBgColor && s == selectedSegment);
  if (direct) {
    drawSegmentBackground(p, s, path, 0, 0);
  } else {
    SegCellImage& entry = SegCellImageCache().entryFor(keyFor(s));
    StretchImage& img = FillCachedLook(entry.img, 8, 8, I.size(), true, [&](QPainter& cp) {
      cp.setRenderHint(QPainter::Antialiasing, true);
      GraphicsContext::Scope inner(&cp);
      // Only I's origin is subtracted, which keeps the segment's fractional offset within I.
      drawSegmentBackground(cp, s, path, -I.x, -I.y);
    });
    tr.cached = true;
    img.drawCGImageInFrame(I, p);
  }
  drawInteriorForSegment(p, s, path.rect);
}

void HudSegmentedCell::drawInteriorForSegment(QPainter& p, int s, const Rect2D& S) {
  SegmentDrawTrace::Segment* tr = size_t(s) < trace_.segments.size() ? &trace_.segments[size_t(s)] : nullptr;
  SegmentItem& item = segments[size_t(s)];
  ColorRef color;
  // The selected segment's colour comes first, then the segment's own, then the theme's. The list
  // of own colours may be shorter than the segments or hold null entries. Being disabled overrides
  // all three.
  if (selectedTextColor && s == selectedSegment)
    color = selectedTextColor;
  else if (size_t(s) < segmentTextColors_.size() && segmentTextColors_[size_t(s)])
    color = segmentTextColors_[size_t(s)];
  else
    color = cellTheme()->textColor();
  if (!enabled) color = Color::dimTextColor();
  auto text = std::make_shared<MutableAttributedString>(item.label);
  text->setFont(SystemFontOfSize(SystemSizeFor(controlSize)));
  text->setColor(color);
  const Size2D ts = item.label.empty() ? Size2D{} : SizeOfText(*text);
  if (tr) tr->textColor = color;
  if (item.image.isNull()) {
    Rect2D r{S.x + S.width / 2 - ts.width / 2, S.y + S.height / 2 - ts.height / 2, ts.width, ts.height};
    // A label wider than its segment would start left of the frame: centred text 50 wide in a
    // segment at 1.5 and 40 wide gives -3.5, which becomes 3.
    if (r.x < 3) r.x = 3;
    if (!item.label.empty()) DrawAttributedString(p, *text, QRectF(r.x, r.y, r.width + 1, r.height));
    if (tr) tr->textRect = r;
    return;
  }
  // The scaled copy replaces the item's image, so the next draw at the same height skips this. A
  // segment 21 high gives an image 17 high.
  if (item.imageScaling == 0 && S.height > 4 && item.image.height() != int(S.height - 4)) {
    const double h = S.height - 4;
    item.image = item.image.scaledToHeight(std::max(1, int(h)), Qt::SmoothTransformation);
  }
  const double iw = item.image.width(), ih = item.image.height();
  Rect2D ir;
  if (item.label.empty()) {
    ir = {S.x + S.width / 2 - iw / 2, S.y + S.height / 2 - ih / 2, iw, ih};
  } else {
    // Image, a gap of 5 and label are centred as one group. In a segment 100 wide, an image of 16
    // and a label of 40 make 61, so the image starts 19.5 in and the label 40.5 in.
    ir = {S.x + S.width / 2 - (ts.width + iw + 5) / 2, S.y + S.height / 2 - ih / 2, iw, ih};
  }
  p.save();
  // SourceAtop paints only where something is already drawn, so the body has to be there first.
  // The save and restore keep this mode and the opacity away from the label.
  p.setCompositionMode(QPainter::CompositionMode_SourceAtop);
  p.setOpacity(cellTheme()->alphaValue());
  p.drawImage(Q(ir), item.image);
  p.restore();
  if (tr) {
    tr->imageDrawn = true;
    tr->imageRect = ir;
  }
  if (!item.label.empty()) {
    const Rect2D r{ir.x + iw + 5, S.y + S.height / 2 - ts.height / 2, ts.width, ts.height};
    DrawAttributedString(p, *text, QRectF(r.x, r.y, r.width + 1, r.height));
    if (tr) tr->textRect = r;
  }
}

// ---- HudSegmentedControl ----

HudSegmentedControl::HudSegmentedControl(QWidget* parent) : QWidget(parent) {}

void HudSegmentedControl::setSegments(const std::vector<std::string>& labels) {
  // Selection and text colours are left as they are. A selected index past the new end simply
  // matches no segment.
  cell_.segments.clear();
  for (const std::string& l : labels) cell_.segments.push_back({l, {}, 0, 0});
  updateGeometry();
  update();
}

void HudSegmentedControl::setSelectedSegment(int segment) {
  // The index is not range checked, and no signal is sent; segmentSelected comes only from a
  // press.
  cell_.selectedSegment = segment;
  update();
}

void HudSegmentedControl::setSegmentTextColors(std::vector<ColorRef> colors) {
  cell_.setSegmentTextColors(std::move(colors));
  update();
}

QSize HudSegmentedControl::sizeHint() const { return QSize(std::max(1, cell_.segmentCount()) * 60, 24); }

void HudSegmentedControl::paintEvent(QPaintEvent*) {
  cell_.enabled = isEnabled();
  const QVariant size = property("controlSize");
  // Without the property, the size set on the cell itself stands.
  if (size.isValid()) cell_.controlSize = size.toInt();
  QPainter p(this);
  cell_.drawWithFrame(p, ToRect2D(QRectF(rect())));
}

void HudSegmentedControl::mousePressEvent(QMouseEvent* event) {
  if (!isEnabled()) return;
  const int s = cell_.segmentAt(event->position().x(), ToRect2D(QRectF(rect())));
  if (s < 0) return;
  // The selection is stored before the signal, so slots already read the new value. Pressing the
  // selected segment again emits too.
  setSelectedSegment(s);
  emit segmentSelected(s);
}

}  // namespace zelo
