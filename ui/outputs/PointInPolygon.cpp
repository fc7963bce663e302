/*
 * Answers plane-geometry questions on plain coordinates. The crossing test rests on the sign of
 * one side value, and the polygon test feeds it every edge together with one fixed segment and
 * takes the parity of the hits. The other two functions resolve a point along the axes of a
 * segment or a line.
 */
#include "ui/outputs/PointInPolygon.h"

#include <cmath>

namespace zelo {

namespace {

// The side value of q against the line through u1 and u2.
double Side(double u1x, double u1y, double u2x, double u2y, double qx, double qy) {
  // Only the sign matters, as the size grows with the segment's length: for (0, 0) to (2, 0) and q
  // = (1, 3) this gives -6.
  return (u2y - u1y) * qx + (u1x - u2x) * qy + (u2x * u1y - u1x * u2y);
}

bool SameStrictSide(double a, double b) { return (a > 0 && b > 0) || (a < 0 && b < 0); }

}  // namespace

bool ZeloSegmentsIntersect(double a1x, double a1y, double a2x, double a2y, double b1x, double b1y, double b2x,
                           double b2y) {
  if (SameStrictSide(Side(a1x, a1y, a2x, a2y, b1x, b1y), Side(a1x, a1y, a2x, a2y, b2x, b2y))) return false;
  if (SameStrictSide(Side(b1x, b1y, b2x, b2y, a1x, a1y), Side(b1x, b1y, b2x, b2y, a2x, a2y))) return false;
  return true;
}

bool ZeloPointInPolygon(const Point2D* points, int count, double x, double y, Point2D minimum) {
  if (!points || count <= 0) return false;
  const double rx = minimum.x - 1, ry = minimum.y;
  int crossings = 0;
  for (int i = 0; i < count; ++i) {
    const Point2D a = points[i];
    const Point2D b = points[(i + 1) % count];
    if (ZeloSegmentsIntersect(a.x, a.y, b.x, b.y, x, y, rx, ry)) ++crossings;
  }
  return crossings % 2 == 1;
}

Point2D ZeloPointInLineFrame(const Point2D segment[2], Point2D p) {
  const double dx = p.x - segment[0].x, dy = p.y - segment[0].y;
  const double squared = dx * dx + dy * dy;
  if (squared == 0) return {0, 0};
  const double ex = segment[1].x - segment[0].x, ey = segment[1].y - segment[0].y;
  // The cross and dot products give the angle without normalising the segment: for (0, 0) to (0,
  // 5) and p = (3, 4) they are 15 and 20, r is 5, and the result is (3, 4).
  const double theta = std::atan2(dx * ey - ex * dy, ex * dx + ey * dy);
  const double r = static_cast<double>(std::sqrt(static_cast<float>(squared)));
  return {r * std::sin(theta), r * std::cos(theta)};
}

Point2D ZeloProjectPointOnLine(double* distance, Point2D p, double degrees, Point2D l) {
  double ux, uy;
  const double half = std::fmod(degrees, 180);
  const double whole = std::fmod(degrees, 360);
  if (std::fabs(half) == 90) {
    ux = 0;
    // At 270 half is 90 and whole is 270, so uy is -1; at -90 both are -90 and uy is -1 too.
    uy = std::fabs(whole) == 270 ? half / -90 : half / 90;
  } else if (half == 0) {
    uy = 0;
    ux = whole == 0 ? 1 : -1;
  } else {
    const double radians = degrees * M_PI / 180;
    ux = std::cos(radians);
    uy = std::sin(radians);
  }
  const double along = (p.x - l.x) * ux + (p.y - l.y) * uy;
  const Point2D foot{p.x - along * ux, p.y - along * uy};
  if (distance) *distance = std::hypot(l.x - foot.x, l.y - foot.y);
  return foot;
}

}  // namespace zelo
