/*
 * Computes rectangles for drawing pictures: aspect fits, centring, and source and destination
 * tables for a picture cut into nine parts. The public aspect fits all go through Fit, and the
 * integral ones pass its result on to IntegralRect. The functions are pure and share no state.
 */
#include "core/RectHelpers.h"

#include <algorithm>
#include <cmath>

namespace zelo {

namespace {

bool Finite(double v) { return std::isfinite(v); }

// Steps 1 to 3 of the fit: the content shrunk to the frame, then the frame
// narrowed in one direction to the content's aspect. `round` rounds the
// narrowed side to the nearest point.
Rect2D Fit(double w, double h, const Rect2D& frame, bool round) {
  const double fw = frame.width, fh = frame.height;
  // Without a usable frame or content size there is no aspect to work with, so the frame comes
  // back unchanged.
  if (!Finite(w) || !Finite(h) || !Finite(fw) || !Finite(fh) || frame.isEmpty()) return frame;
  // Height first, then width, each scaling the other side along. Content 400 x 200 in a 100 x 100
  // frame becomes 200 x 100, then 100 x 50; with aspect 2 the result is 100 high / 2 = 50, moved
  // down by 25.
  if (h > fh) {
    w = w * fh / h;
    h = fh;
  }
  if (w > fw) {
    h = h * fw / w;
    w = fw;
  }
  // Nothing to fit: an empty rectangle at the frame's origin, never a
  // division by zero.
  if (!(w > 0) || !(h > 0)) return {frame.x, frame.y, 0, 0};
  const double aspect = w / h;
  // Only the aspect counts from here, so content smaller than the frame is enlarged to fill it in
  // one direction.
  Rect2D r = frame;
  if (fw > fh * aspect) {
    r.width = round ? std::trunc(fh * aspect + 0.5) : fh * aspect;
    r.x += (fw - r.width) / 2;
  } else if (fw < fh * aspect) {
    r.height = round ? std::trunc(fw / aspect + 0.5) : fw / aspect;
    r.y += (fh - r.height) / 2;
  }
  return r;
}

}  // namespace

Rect2D IntegralRect(const Rect2D& r) {
  if (r.isEmpty() || !Finite(r.x) || !Finite(r.y) || !Finite(r.width) || !Finite(r.height)) return {};
  // Rounds the edges, not the size: x = 0.5 with width 1 spans 0.5 to 1.5 and becomes 0 to 2.
  const double x0 = std::floor(r.x), y0 = std::floor(r.y);
  return {x0, y0, std::ceil(r.maxX()) - x0, std::ceil(r.maxY()) - y0};
}

Rect2D IntersectRects(const Rect2D& a, const Rect2D& b) {
  const double x0 = std::max(a.x, b.x), y0 = std::max(a.y, b.y);
  const double x1 = std::min(a.maxX(), b.maxX()), y1 = std::min(a.maxY(), b.maxY());
  if (!(x1 > x0) || !(y1 > y0)) return {};
  return {x0, y0, x1 - x0, y1 - y0};
}

Rect2D AspectFitRectIntegral(double width, double height, const Rect2D& frame) {
  const Rect2D fitted = Fit(width, height, frame, true);
  // IntegralRect would turn an empty result into the zero rectangle and lose the frame's origin.
  if (fitted.isEmpty()) return fitted;
  return IntegralRect(fitted);
}

Rect2D AspectFitRect(double width, double height, const Rect2D& frame) { return Fit(width, height, frame, false); }

Rect2D AspectFitRectForImageSize(double pixelWidth, double pixelHeight, double width, double height,
                                 const Rect2D& frame) {
  if (width == 0) return AspectFitRectIntegral(pixelWidth, pixelHeight, frame);
  return AspectFitRectIntegral(width, height, frame);
}

Rect2D CenterSizeInRect(double width, double height, const Rect2D& rect) {
  double x = rect.x, y = rect.y;
  // Sizes too wide stay at the left edge, while sizes too high stick out equally above and below.
  if (width < rect.width) x += (rect.width - width) / 2;
  y += (rect.height - height) / 2;
  return {std::trunc(x), std::trunc(y), width, height};
}

std::array<Rect2D, kStretchPartCount> StretchPartSourceRects(double w, double h, double cw, double ch) {
  // The order must match the StretchPart values, which index this table.
  return {{
      {0, 0, cw, ch},
      {w - cw, 0, cw, ch},
      {cw, 0, 1, ch},
      {0, ch, cw, h - ch},
      {w - cw, ch, cw, h - ch},
      {cw, ch, 1, h - ch},
      {0, ch, cw, 1},
      {w - cw, ch, cw, 1},
      {cw, ch, 1, 1},
  }};
}

std::array<StretchPlacement, kStretchPartCount> StretchPartPlacements(double pictureHeight, double cw, double ch,
                                                                      const Rect2D& frame) {
  const double x = frame.x, y = frame.y, fw = frame.width, fh = frame.height;
  const double middle = fw - 2 * cw;  // the stretched width
  const double gap = fh - pictureHeight;  // the stretched height
  // For a picture 20 high with ch = 8 in a frame 50 high at y = 0, gap is 30, lower 12 and lowerY
  // 38: the top row covers 0 to 8, the stretched row 8 to 38, the lower part 38 to 50.
  const double lower = pictureHeight - ch;
  const double lowerY = y + fh - lower;
  const double right = x + fw - cw;
  auto across = [&](double top, double height) {
    return middle > 0 ? Rect2D{x + cw, top, middle, height} : Rect2D{};
  };
  auto row = [&](Rect2D r) { return gap > 0 ? r : Rect2D{}; };
  return {{
      {kStretchTopLeft, {x, y, cw, ch}},
      {kStretchTopRight, {right, y, cw, ch}},
      {kStretchTopEdge, across(y, ch)},
      {kStretchLeftBand, {x, lowerY, cw, lower}},
      {kStretchRightBand, {right, lowerY, cw, lower}},
      {kStretchMiddleBand, across(lowerY, lower)},
      {kStretchRowLeft, row({x, y + ch, cw, gap})},
      {kStretchRowRight, row({right, y + ch, cw, gap})},
      {kStretchCentre, row(across(y + ch, gap))},
  }};
}

}  // namespace zelo
