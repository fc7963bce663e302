#pragma once
// The outputs editor's point-in-polygon test (the map items are
// quadrilaterals): even-odd against the polygon's bounding box. The unscaled
// text labels of the toolkit reach it through SetPointInPolygonHook, which
// main registers.
#include "core/RectHelpers.h"

namespace zelo {

// Whether the point (x, y) lies inside the polygon of count points (the last
// joined to the first): the segment from (minimum.x - 1, minimum.y), just
// outside the bounding box, to the point crosses an odd number of edges.
// minimum is the bounding box's minimum corner. Fewer than 3 points: false.
bool ZeloPointInPolygon(const Point2D* points, int count, double x, double y, Point2D minimum);

}  // namespace zelo
