#include "ui/outputs/PointInPolygon.h"

namespace zelo {

namespace {

// Which side of the line a-b the point c lies on (positive: left).
double Side(Point2D a, Point2D b, Point2D c) { return (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x); }

// Whether segments p-q and a-b cross: each one's ends lie on opposite sides
// of the other (an end exactly on the other's line counts as one side).
bool Cross(Point2D p, Point2D q, Point2D a, Point2D b) {
  const bool abSplitsPq = (Side(a, b, p) > 0) != (Side(a, b, q) > 0);
  const bool pqSplitsAb = (Side(p, q, a) > 0) != (Side(p, q, b) > 0);
  return abSplitsPq && pqSplitsAb;
}

}  // namespace

bool ZeloPointInPolygon(const Point2D* points, int count, double x, double y, Point2D minimum) {
  if (!points || count < 3) return false;
  const Point2D from{minimum.x - 1, minimum.y};
  const Point2D to{x, y};
  bool inside = false;
  for (int i = 0; i < count; ++i) {
    const Point2D a = points[i];
    const Point2D b = points[(i + 1) % count];
    if (Cross(from, to, a, b)) inside = !inside;
  }
  return inside;
}

}  // namespace zelo
