/*
 * Turns the scroll view's size and the world rectangle to show into document geometry, then
 * answers zoom, wheel, mini-map, glide and cursor questions from it. LayoutPass,
 * CalculateMiniMapRect and CalculateDrawableRects write the shared MapGeometry; the other
 * functions only read it or work from their arguments. CalculateDrawableRects needs a finished
 * LayoutPass, whose frame, top margin and drawable size it reads. The mini-map calculation in turn
 * reads the bounds left by the previous CalculateDrawableRects, so one pass feeds the next.
 * VisRectAnimator alone keeps state of its own between calls.
 */
#include "ui/outputs/OutputsMapGeometry.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace zelo::outputsmap {

namespace {

bool Finite(double v) { return std::isfinite(v); }
// Clamped before the cast, since converting a double outside int's range is undefined behaviour.
int TruncInt(double v) { return Finite(v) ? static_cast<int>(std::clamp(std::trunc(v), -1e9, 1e9)) : 0; }

}  // namespace

bool RectsIntersect(const Rect2D& a, const Rect2D& b) {
  if (a.isEmpty() || b.isEmpty()) return false;
  return a.x < b.maxX() && b.x < a.maxX() && a.y < b.maxY() && b.y < a.maxY();
}

// The right and bottom edges are outside, so a point on the border of two adjacent rectangles
// belongs to one of them.
bool PointInRect(const Point2D& p, const Rect2D& r) {
  return p.x >= r.x && p.x < r.maxX() && p.y >= r.y && p.y < r.maxY();
}

bool IsFinite(const Rect2D& r) { return Finite(r.x) && Finite(r.y) && Finite(r.width) && Finite(r.height); }

double MarginPercent(double contentHeight, int overlayMargin) {
  const float c = static_cast<float>(contentHeight);
  const float free = c - 2.0f * static_cast<float>(overlayMargin);
  // Written as a negation so that NaN also takes this exit. A height of 600 with a margin of 50
  // leaves 500 free and gives 1.2.
  if (!(free > 0) || !std::isfinite(c)) return 1;
  return static_cast<double>(c / free);
}

// ---- Layout ----

LayoutOutcome LayoutPass(MapGeometry& g, Size2D content, const Rect2D& v, const Rect2D& metaUnion) {
  const Size2D c{static_cast<float>(content.width), static_cast<float>(content.height)};
  // Tested before the size check, which would report NaN as TooSmall through IsFinite. Both early
  // returns leave g untouched.
  if (std::isnan(v.width) || std::isnan(v.height) || std::isnan(c.width) || std::isnan(c.height))
    return LayoutOutcome::NotANumber;
  if (v.width < 1 || v.height < 1 || !IsFinite(v)) return LayoutOutcome::TooSmall;
  g.metaUnionRect = metaUnion;
  g.marginPct = MarginPercent(c.height, g.overlayViewMargin);
  const Rect2D frame{0, 0, v.width, v.height};
  const Rect2D fit = AspectFitRect(metaUnion.width, metaUnion.height, frame);
  g.drawableSizeWithMargins = {g.zoomFactor * fit.width, g.zoomFactor * fit.height};
  Rect2D r, box;
  g.shrinkSteps = 0;
  // Looks for a content area clear of the mini-map's corner: centred first, then moved to the
  // bottom, then smaller by a factor of 1.025 per round. marginPct keeps the final divisor, so
  // drawableSize shrinks along with the area.
  for (;;) {
    const double m = g.marginPct;
    g.drawableSize = {g.zoomFactor / m * fit.width, g.zoomFactor / m * fit.height};
    CalculateMiniMapRect(g, v);
    r = CenterSizeInRect(c.width / m, c.height / m, frame);
    // Shifted by v.x because r is placed in a frame at the origin, while miniMapRect is in
    // document coordinates.
    box = {g.miniMapRect.x - v.x - 5, 0, g.miniMapRect.width,
           std::max<double>(g.overlayViewMargin, g.miniMapRect.height) + 5};
    if (!RectsIntersect(r, box)) break;
    // Leaves 2.5% of the view's height below the area: a height of 300 in a view of 400 gives y =
    // 90.
    r.y = v.height - (r.height + 0.025 * v.height);
    if (!RectsIntersect(r, box)) break;
    // The shrinking ends once the area is under one point.
    if (r.width < 1 || r.height < 1 || g.shrinkSteps > 1000) break;
    g.marginPct *= 1.025;
    ++g.shrinkSteps;
  }
  // A fraction of the view's height, not a percentage. With r.y = 90, a box 105 high and a view of
  // 400 it is 95 / 400 = 0.2375.
  g.topMarginPercent = std::min(box.height, r.y + 5) / v.height;
  const double w = Finite(g.drawableSizeWithMargins.width) ? g.drawableSizeWithMargins.width : c.width;
  const double h = Finite(g.drawableSizeWithMargins.height) ? g.drawableSizeWithMargins.height : c.height;
  g.fullsizeFrame = IntegralRect({0, 0, std::max(c.width, w), std::max(c.height, h)});
  CalculateMiniMapRect(g, v);
  const double rsz = g.drawableSize.width / metaUnion.width;
  // A world rectangle without width gives no usable ratio, and the previous zoomedSize then stays.
  // Otherwise this is document points per world pixel: 960 points for 1920 pixels give 0.5.
  if (Finite(rsz) && rsz > 0) {
    g.realSourceZoomFactor = rsz;
    if (!(g.zoomedSize == Size2D{rsz, rsz})) {
      g.zoomedSize = {rsz, rsz};
      g.needsFullRedraw = true;
    }
  }
  return LayoutOutcome::Done;
}

void CalculateMiniMapRect(MapGeometry& g, const Rect2D& v) {
  if (!(v.width >= 1) || !(v.height >= 1) || !IsFinite(v)) return;
  const Rect2D fit = AspectFitRect(g.drawableSizeWithMargins.width, g.drawableSizeWithMargins.height, v);
  if (!IsFinite(fit) || fit.width <= 0 || fit.height <= 0) return;
  // Each divisor says how many times the mini-map's side fits into the fitted rectangle's, and the
  // mouse factors later multiply by it. For a view of 800 x 600 and a fit of 800 x 450, the height
  // starts at 112, under a quarter of the view; divisor Y becomes 4 * 450 / 600 = 3 and the height
  // 150.
  g.miniMapDivisorX = g.miniMapDivisorY = 4;
  g.miniWidth = TruncInt(fit.width * 0.25);
  g.miniHeight = TruncInt(fit.height / 4);
  if (v.width * 0.25 > g.miniWidth) {
    g.miniMapDivisorX = 4 * fit.width / v.width;
    g.miniWidth = TruncInt(fit.width / g.miniMapDivisorX);
  }
  if (v.height * 0.25 > g.miniHeight) {
    g.miniMapDivisorY = 4 * fit.height / v.height;
    g.miniHeight = TruncInt(fit.height / g.miniMapDivisorY);
  }
  if (g.miniHeight < 40) g.miniMapDivisorY = 4;
  g.miniHeight = TruncInt(fit.height / g.miniMapDivisorY);
  // Read before this call rewrites miniExpandedRect below, so a change of adjBounds reaches the
  // two Actual rectangles only on the following call.
  Size2D e = g.miniExpandedRect.size();
  const Rect2D& d = g.drawableMetaRect;
  if (v.width > d.width && d.width > 0) {
    e = {e.width * d.width / v.width, e.height * d.width / v.width};
  } else if (v.height > d.height && d.height > 0) {
    e = {e.width * d.height / v.height, e.height * d.height / v.height};
  }
  g.miniMapRect = {v.x + v.width - g.miniWidth, v.y, double(g.miniWidth), double(g.miniHeight)};
  g.miniMapRectActual = AspectFitRect(e.width, e.height, g.miniMapRect);
  g.miniViewPort = {v.width - g.miniWidth - 2, v.height - g.miniHeight - 2, double(g.miniWidth), double(g.miniHeight)};
  const Rect2D& a = g.adjBounds;
  g.miniExpandedRect = {a.x - a.width * 0.025, a.y - a.height * 0.025, a.width * 1.05, a.height * 1.05};
  g.miniViewPortActual = AspectFitRect(e.width, e.height, g.miniViewPort);
}

void CalculateDrawableRects(MapGeometry& g) {
  g.adjBounds = {0, 0, g.fullsizeFrame.width, g.fullsizeFrame.height};
  const float t = static_cast<float>(g.topMarginPercent * g.adjBounds.height);
  if (std::isfinite(t)) {
    g.adjBounds.y += t;
    g.adjBounds.height -= t;
  }
  // Centred in what the top margin leaves: 400 points at 0.2375 lose 95 at the top, leaving 305.
  Rect2D d = CenterSizeInRect(g.drawableSize.width, g.drawableSize.height, g.adjBounds);
  if (!IsFinite(d)) d = {};
  // Only the size is truncated, after centring; the origin may stay fractional.
  d.width = std::trunc(d.width);
  d.height = std::trunc(d.height);
  g.drawableMetaRect = d;
}

// ---- Zoom ----

double ZoomTarget(double v, bool isAbsolute, double current) {
  if (!Finite(v)) return current;
  if (isAbsolute) return std::min(std::fabs(v), kMaxZoom);
  // The later tests override the earlier ones. At zoom 2, v = -0.05 gives 1.9 and v = 12 gives
  // 2.6.
  double step = v == 0 ? 0.1 : std::min(std::fabs(v), 0.1);
  if (std::fabs(v) > 8) step = 0.3;
  if (std::fabs(v) > 20) step = 0.5;
  return v < 0 ? (1 - step) * current : (1 + step) * current;
}

double ClampZoom(double z) { return Finite(z) ? std::clamp(z, kMinZoom, kMaxZoom) : kMinZoom; }

Point2D ZoomKeepFocusOrigin(const Point2D& f, const Rect2D& v0, const Rect2D& v1, double oldZoom, double newZoom,
                            double a0, double a1, double d1) {
  if (!(oldZoom > 0) || !(v0.width > 0) || !(v0.height > 0)) return {1, 1};
  // The scaled focus minus its old fraction of the view. With f.x = 300, a view 400 wide starting
  // at 200 and zoom 1 to 2, this is 600 - 0.25 * 400 = 500.
  double x = f.x * newZoom / oldZoom - (f.x - v0.x) / v0.width * v1.width;
  double y = f.y * newZoom / oldZoom - (f.y - v0.y) / v0.height * v1.height - (a0 - a1) * d1;
  if (!Finite(x)) x = 1;
  if (!Finite(y)) y = 1;
  return {std::max(1.0, x), std::max(1.0, y)};
}

double ZoomSliderValue(const MapGeometry& g, double viewWidth) {
  return viewWidth > 0 ? g.fullsizeFrame.width / viewWidth : 0;
}

// ---- Mini-map points ----

Point2D MiniMapMousePt(const MapGeometry& g, const Point2D& p) {
  const Rect2D& a = g.miniMapRectActual;
  return {p.x - a.x, p.y - a.y + a.height * g.topMarginPercent};
}

double MiniMapMouseFactorX(const MapGeometry& g) {
  if (!(g.miniMapRectActual.width > 0)) return 0;
  // Undoes the mini-map's steps in reverse: the fit inside its box, the divisor, then the zoom. A
  // box of 200 with 160 used, divisor 4 and zoom 2 makes one mini-map point 10 document points.
  return g.miniMapRect.width / g.miniMapRectActual.width * g.miniMapDivisorX * g.zoomFactor;
}

double MiniMapMouseFactorY(const MapGeometry& g) {
  if (!(g.miniMapRectActual.height > 0)) return 0;
  return (1 - g.topMarginPercent) * g.miniMapRect.height / g.miniMapRectActual.height * g.miniMapDivisorY *
         g.zoomFactor;
}

Point2D MiniMapFocus(const MapGeometry& g, const Point2D& p) {
  const Point2D q = MiniMapMousePt(g, p);
  return {q.x * MiniMapMouseFactorX(g), q.y * MiniMapMouseFactorY(g)};
}

// ---- The wheel ----

WheelPlan PlanScrollWheel(const WheelInput& in) {
  WheelPlan plan;
  // The axes are summed, so deltas that cancel out, such as 3 and -3, do nothing.
  const double s = in.dx + in.dy + in.dz;
  if (s == 0 || !Finite(s)) return plan;
  // Decided before momentum, so a momentum event over the mini-map still zooms.
  if (in.inMiniMap || in.commandOrOption) {
    plan.kind = WheelPlan::Zoom;
    plan.zoomBy = s;
    plan.animateOff = !in.inMiniMap;
    return plan;
  }
  if (in.momentum) {
    plan.kind = WheelPlan::FocusOnly;
    return plan;
  }
  Rect2D v = in.visible;
  // A tenth of the width is the fixed step for both directions, vertical included.
  const double step = v.width / 10;
  const double d = s > 0 ? -step : step;
  if (in.precise) {
    if (in.shift) {
      v.x += d;
    } else {
      // Precise deltas move by eightieths of the view: dy = 8 in a height of 400 scrolls by -40.
      // The result is not limited to the document here.
      v.x += in.dx * v.width / -80;
      v.y += in.dy * v.height / -80;
    }
  } else if (in.shift) {
    v.x += d;
  } else {
    v.y += d;
  }
  plan.kind = WheelPlan::Scroll;
  plan.scrollTo = v;
  return plan;
}

// ---- The glide ----

Rect2D VisRectAnimator::animate(const Rect2D& r, Size2D drawableSize, bool& allowAnimate) {
  if (!initialized_) {
    initialized_ = true;
    goalSize_ = {};
    prevZoomSize_ = drawableSize;
    current_ = goal_ = {r.x, r.y};
    step_ = {};
    frames_ = 0;
  }
  // Snaps instead of gliding. The distance is the difference of the coordinate sums, so opposite
  // moves in x and y cancel, and a running glide also ends here once under 10 remain. The first
  // call always snaps, because current_ was just set to the request.
  if (!allowAnimate || !(r.size() == goalSize_) || std::fabs(r.x + r.y - current_.x - current_.y) < 10 ||
      !IsFinite(r)) {
    goalSize_ = r.size();
    animating_ = false;
    frames_ = 0;
    step_ = {};
    allowAnimate = false;
    current_ = goal_ = {r.x, r.y};
    return r;
  }
  // Positions are document points, so a new drawable size rescales them: 100 becomes 200 when the
  // width doubles.
  if (!(drawableSize == prevZoomSize_)) {
    if (prevZoomSize_.width != 0 && prevZoomSize_.height != 0) {
      const double fx = drawableSize.width / prevZoomSize_.width, fy = drawableSize.height / prevZoomSize_.height;
      current_ = {current_.x * fx, current_.y * fy};
      goal_ = {goal_.x * fx, goal_.y * fy};
    }
    prevZoomSize_ = drawableSize;
  }
  // A new goal restarts the glide; this frame still shows the starting position, and movement
  // begins with the next call.
  if (std::trunc(goal_.x) != std::trunc(r.x) || std::trunc(goal_.y) != std::trunc(r.y)) {
    frames_ = 0;
    animating_ = true;
    goal_ = {r.x, r.y};
    const auto stepFor = [](double goal, double& current) {
      // A quarter of the way plus one point: 0 to 400 starts with 101. Longer trips are capped at
      // 500 and start 1000 short of the goal, so 0 to 5000 jumps to 4000 first.
      double s = (goal - current) * 0.25;
      s += s < 0 ? -1 : 1;
      if (s > 500) {
        s = 500;
        current = goal - 1000;
      } else if (s < -500) {
        s = -500;
        current = goal + 1000;
      }
      return s;
    };
    step_.x = stepFor(goal_.x, current_.x);
    step_.y = stepFor(goal_.y, current_.y);
    return {current_.x, current_.y, r.width, r.height};
  }
  if (std::trunc(current_.x) == std::trunc(goal_.x) && std::trunc(current_.y) == std::trunc(goal_.y)) {
    allowAnimate = false;
    animating_ = false;
    return {current_.x, current_.y, r.width, r.height};
  }
  const int n = frames_++;
  const auto advance = [n](double& current, double& step, double goal) {
    if (n > 0 && std::fabs(step) > 20) step *= 0.8;
    current += step;
    // Stops an overshoot, also on an axis already at its goal, where the step is still 1.
    if ((step > 0 && current > goal) || (step < 0 && current < goal)) current = goal;
  };
  advance(current_.x, step_.x, goal_.x);
  advance(current_.y, step_.y, goal_.y);
  // The fifth moving frame lands on the goal whatever distance is left.
  if (n >= 4) {
    current_ = goal_;
    animating_ = false;
    allowAnimate = false;
  }
  return {current_.x, current_.y, r.width, r.height};
}

// ---- The cursor ----

std::string CoordinateText(const Point2D& p) {
  char text[48];
  std::snprintf(text, sizeof text, "%d\n%d", TruncInt(p.x), TruncInt(p.y));
  return text;
}

CursorChoice ChooseCursor(const MapGeometry& g, const CursorInput& in) {
  CursorChoice out;
  // Tested first, since the mini-map lies over the map and would otherwise show coordinates.
  if (PointInRect(in.p, g.miniMapRect)) {
    out.kind = in.miniMapMouseDown ? CursorKind::ClosedHand : CursorKind::OpenHand;
    return out;
  }
  const bool overSelection = in.hasSelection && in.insideSelection;
  if (PointInRect(in.p, in.visible) && (PointInRect(in.p, g.drawableMetaRect) || overSelection)) {
    out.kind = CursorKind::Coordinates;
    // Inverts the world-to-document mapping: x = 250 with origin 50 and scale 0.5 is world 400.
    // The size test avoids dividing by zero.
    if (in.mapType != 1 && g.zoomedSize.width > 0 && g.zoomedSize.height > 0) {
      out.worldText = CoordinateText({(in.p.x - g.drawableMetaRect.x) / g.zoomedSize.width,
                                      (in.p.y - g.drawableMetaRect.y) / g.zoomedSize.height});
    }
    if (overSelection) out.pixelText = CoordinateText(in.selectionPixel);
    return out;
  }
  out.kind = in.mouseMovedEvent && !PointInRect(in.p, in.visible) ? CursorKind::Keep : CursorKind::Arrow;
  return out;
}

// ---- Mirroring ----

bool ShouldMirror(bool hasSelection, bool mirrorNow, bool anyMapHandlingPress) {
  if (!hasSelection) return false;
  return mirrorNow || !anyMapHandlingPress;
}

Point2D MirrorFocusPoint(const Rect2D& itemRect, Size2D content) {
  Rect2D r{itemRect.x - 25, itemRect.y, itemRect.width + 50, itemRect.height};
  const auto axis = [](double& origin, double& length, double available) {
    if (length > available) {
      origin += (length - available) / 2;
    } else {
      // Widens the span to the available length around its middle, without starting below 0. In a
      // width of 400, an item at 500, 50 wide, becomes 325 to 725 with focus 525; one at 100 is
      // held at 0 and gives 200.
      origin = std::max(0.0, origin - (available - length) / 2);
      length = available;
    }
  };
  axis(r.x, r.width, content.width);
  axis(r.y, r.height, content.height);
  if (!IsFinite(r)) return {};
  r = IntegralRect(r);
  return {r.x + r.width / 2, r.y + r.height / 2};
}

}  // namespace zelo::outputsmap
