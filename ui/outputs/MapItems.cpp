/*
 * Keeps the view-space geometry and name label of each mix per map type, and turns a mouse point
 * back into pixels of the mix. The item's methods reach that state through drawable(), which
 * creates it on first use, so they never meet a null drawable. Layout has to store the polygon and
 * pixel sizes before a hit test can give useful coordinates.
 */
#include "ui/outputs/MapItems.h"

#include <cmath>

#include "core/StringFormat.h"
#include "ui/outputs/MixItemView.h"
#include "ui/outputs/PointInPolygon.h"
#include "ui/toolkit/GLStringUnscaled.h"

namespace zelo {

namespace {

bool InRect(const Rect2D& r, Point2D p) { return p.x >= r.x && p.x < r.maxX() && p.y >= r.y && p.y < r.maxY(); }

// A view-point distance in pixels of the mix; 0 while the axis has no size.
double InPixels(double points, double pixelSize) {
  // NaN compares unequal to 0 and passes the first test, so isfinite has to catch it.
  if (!(pixelSize != 0) || !std::isfinite(pixelSize)) return 0;
  const double v = points / pixelSize;
  return std::isfinite(v) ? v : 0;
}

}  // namespace

MapTypeDrawable::MapTypeDrawable() = default;
MapTypeDrawable::~MapTypeDrawable() = default;

GLStringUnscaled& MapTypeDrawable::ensureNameGLString() {
  if (!nameGLString_) nameGLString_ = std::make_unique<GLStringUnscaled>();
  return *nameGLString_;
}

ZvOutputsMapViewItem::ZvOutputsMapViewItem() = default;

ZvOutputsMapViewItem::~ZvOutputsMapViewItem() {
  // The QPointer turns null if a Qt parent has already deleted the row, which prevents a second
  // delete.
  if (mixItemView_) delete mixItemView_.data();
}

MapTypeDrawable& ZvOutputsMapViewItem::drawable(int mapType) {
  std::unique_ptr<MapTypeDrawable>& d = mapType == kSelectedOutputMapType ? drawableSelOutput_ : drawable_;
  if (!d) d = std::make_unique<MapTypeDrawable>();
  return *d;
}

// The size is that of one mix pixel in view points: 0.1 at zoom 2 stores 0.2, and a point 30 away
// then lies 150 pixels in.
void ZvOutputsMapViewItem::setPixelSizes(Size2D size, double zoom, int mapType) {
  basePixelSize_ = size;
  drawable(mapType).zoomedPixelSize = {size.width * zoom, size.height * zoom};
}

void ZvOutputsMapViewItem::updateStrings(const ColorRef& background, float rotation) {
  drawable(kSelectedOutputMapType);
  drawable(kMainMapType);
  // Without a row or name field, both labels are rebuilt from an empty text.
  const std::string text = mixItemView_ && mixItemView_->toName() ? mixItemView_->toName()->text().toStdString() : "";
  GLStringUnscaled& main = drawable(kMainMapType).ensureNameGLString();
  main.setAutosizeFont(true);
  main.updateWithString(text, background, nullptr, rotation);
  GLStringUnscaled& selected = drawable(kSelectedOutputMapType).ensureNameGLString();
  selected.setAutosizeFont(true);
  selected.updateWithString(text, background, nullptr, 0);
}

Point2D ZvOutputsMapViewItem::pixelForMousePt(Point2D point, bool* isInside, int mapType) {
  MapTypeDrawable& d = drawable(mapType);
  Rect2D bounds;
  Point2D polygon[4];
  if (mapType == kSelectedOutputMapType) {
    const Rect2D& r = d.drawable_mix_worldrect;
    bounds = r;
    // Corner order matters: corners 0 and 1 form the left edge, which sets the axes for the result
    // below.
    polygon[0] = {r.x, r.y};
    polygon[1] = {r.x, r.y + r.height};
    polygon[2] = {r.x + r.width, r.y + r.height};
    polygon[3] = {r.x + r.width, r.y};
  } else {
    bounds = d.drawableBounds;
    for (int i = 0; i < 4; ++i) polygon[i] = {d.drawable_worldVerts[i].x, d.drawable_worldVerts[i].y};
  }
  const bool inside = InRect(bounds, point) &&
                      ZeloPointInPolygon(polygon, 4, point.x, point.y, {bounds.x, bounds.y}) && d.didDraw != 0;
  if (isInside) *isInside = inside;
  // The position is worked out for outside points too, so callers need isInside to tell them
  // apart.
  const Point2D edge[2] = {polygon[0], polygon[1]};
  const Point2D inFrame = ZeloPointInLineFrame(edge, point);
  return {InPixels(inFrame.x, d.zoomedPixelSize.width), InPixels(inFrame.y, d.zoomedPixelSize.height)};
}

void ZvOutputsMapViewItem::setMixItemView(MixItemView* row) {
  // Setting the same row again must not delete it.
  if (mixItemView_ && mixItemView_ != row) delete mixItemView_.data();
  mixItemView_ = row;
}

std::string ZvOutputsMapViewItem::description() const {
  return StringWithFormat("<ZvOutputsMapViewItem: %p> %d", static_cast<const void*>(this), unique_ui_color_id);
}

}  // namespace zelo
