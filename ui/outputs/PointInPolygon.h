#pragma once
// The plane geometry of the outputs editor: the segment-crossing test, the
// even-odd point-in-polygon test built on it (the map items are
// quadrilaterals), a point expressed in the frame of a segment, and the foot
// of a point on a line given by a point and an angle. No state, no
// allocation. The unscaled text labels of the toolkit reach the polygon test
// through SetPointInPolygonHook, which main registers.
#include "core/RectHelpers.h"

namespace zelo {

// True when segment a1-a2 and segment b1-b2 cross or touch. A side value of
// exactly zero counts as touching: an end on the other segment's line, and
// any two collinear segments (even apart), give true.
bool ZeloSegmentsIntersect(double a1x, double a1y, double a2x, double a2y, double b1x, double b1y, double b2x,
                           double b2y);

// Whether the point (x, y) lies inside the polygon of count points (the last
// joined to the first): the segment from the point to (minimum.x - 1,
// minimum.y), one unit left of the bounding box at its origin row, touches an
// odd number of edges. minimum is the bounding box's origin. A ray through a
// vertex touches both edges that meet there and counts both. A count of 0 or
// less (or no points) gives false.
bool ZeloPointInPolygon(const Point2D* points, int count, double x, double y, Point2D minimum);

// P in the frame of the segment S0 -> S1: y along the segment from S0
// (positive towards S1), x across it (positive clockwise of the direction in
// a y-up frame). The distance is taken in single precision. P equal to S0
// gives (0, 0); a degenerate segment gives (0, |P - S0|).
Point2D ZeloPointInLineFrame(const Point2D segment[2], Point2D p);

// The foot of P on the line through L that runs perpendicular to the
// direction of the angle (degrees): for 0 the vertical line through L. Sines
// and cosines are exact at multiples of 90 degrees. With distance given, it
// receives |L - foot|.
Point2D ZeloProjectPointOnLine(double* distance, Point2D p, double degrees, Point2D l);

}  // namespace zelo
