// The outputs editor's point-in-polygon test: convex and concave items,
// points on either side, degenerate polygons.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "ui/outputs/PointInPolygon.h"

namespace {

using zelo::Point2D;

bool Inside(const std::vector<Point2D>& poly, double x, double y) {
  Point2D minimum = poly.empty() ? Point2D{} : poly[0];
  for (const Point2D& p : poly) {
    minimum.x = std::min(minimum.x, p.x);
    minimum.y = std::min(minimum.y, p.y);
  }
  return zelo::ZeloPointInPolygon(poly.data(), int(poly.size()), x, y, minimum);
}

TEST(ZeloPointInPolygon, EvenOddAgainstTheBoundingBox) {
  const std::vector<Point2D> square{{0, 0}, {0, 10}, {10, 10}, {10, 0}};
  // A keystoned output: a quadrilateral leaning right.
  const std::vector<Point2D> keystone{{20, 5}, {35, 40}, {90, 45}, {80, 0}};
  // An L: the notch at the top right is outside.
  const std::vector<Point2D> ell{{0, 0}, {0, 30}, {10, 30}, {10, 10}, {30, 10}, {30, 0}};
  struct Case {
    const char* what;
    const std::vector<Point2D>* poly;
    double x, y;
    bool inside;
  };
  const Case cases[] = {
      {"square centre", &square, 5, 5, true},
      {"square, right of it", &square, 15, 5, false},
      {"square, above it", &square, 5, 12, false},
      {"square, left of the box", &square, -3, 4, false},
      {"keystone middle", &keystone, 55, 22, true},
      {"keystone, left of the leaning edge", &keystone, 24, 30, false},
      {"keystone, just inside that edge", &keystone, 32, 30, true},
      {"L, foot", &ell, 25, 5, true},
      {"L, upright", &ell, 5, 25, true},
      {"L, notch", &ell, 20, 20, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Inside(*c.poly, c.x, c.y), c.inside);
  }
}

TEST(ZeloPointInPolygon, TooFewPointsContainNothing) {
  EXPECT_FALSE(Inside({}, 0, 0));
  EXPECT_FALSE(Inside({{0, 0}, {10, 10}}, 5, 5));
  EXPECT_FALSE(zelo::ZeloPointInPolygon(nullptr, 4, 1, 1, {}));
}

}  // namespace

namespace {

using zelo::Point2D;

TEST(ZeloSegmentsIntersect, TouchingAndCollinearSegmentsCount) {
  struct Case {
    const char* what;
    double a[4], b[4];
    bool crosses;
  };
  const Case cases[] = {
      {"an X", {0, 0, 10, 10}, {0, 10, 10, 0}, true},
      {"parallel", {0, 0, 10, 0}, {0, 1, 10, 1}, false},
      {"an end on the other", {0, 0, 10, 0}, {5, 0, 5, 7}, true},
      {"the other's line missed", {0, 0, 10, 0}, {12, -1, 12, 1}, false},
      {"collinear, apart", {0, 0, 1, 0}, {5, 0, 9, 0}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(zelo::ZeloSegmentsIntersect(c.a[0], c.a[1], c.a[2], c.a[3], c.b[0], c.b[1], c.b[2], c.b[3]), c.crosses);
  }
}

TEST(ZeloPointInPolygon, ARayThroughAVertexCountsBothEdges) {
  // The ray from (3, 4) to (-1, 0) runs through the corner (1, 2): it touches
  // the two edges that meet there, an even count, although (3, 4) is inside.
  const Point2D poly[] = {{1, 2}, {10, 0}, {10, 10}, {0, 10}};
  EXPECT_FALSE(zelo::ZeloPointInPolygon(poly, 4, 3, 4, {0, 0}));
  EXPECT_TRUE(zelo::ZeloPointInPolygon(poly, 4, 5, 5, {0, 0}));
  EXPECT_FALSE(zelo::ZeloPointInPolygon(poly, 0, 5, 5, {0, 0}));
}

TEST(ZeloPointInLineFrame, AcrossAndAlongTheSegment) {
  const Point2D up[2] = {{2, 3}, {2, 13}};
  const Point2D right[2] = {{0, 0}, {10, 0}};
  const Point2D degenerate[2] = {{1, 1}, {1, 1}};
  struct Case {
    const char* what;
    const Point2D* segment;
    Point2D p, expected;
  };
  const Case cases[] = {
      {"P at S0", up, {2, 3}, {0, 0}},
      {"along +y: P - S0", up, {5, 7}, {3, 4}},
      {"along +x: across is -y", right, {4, 3}, {-3, 4}},
      {"a degenerate segment", degenerate, {4, 5}, {0, 5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Point2D r = zelo::ZeloPointInLineFrame(c.segment, c.p);
    EXPECT_NEAR(r.x, c.expected.x, 1e-5);
    EXPECT_NEAR(r.y, c.expected.y, 1e-5);
  }
}

TEST(ZeloProjectPointOnLine, QuarterTurnsAreExact) {
  // Each angle's unit vector u shows in the foot of P = L + (1, 1): F = P -
  // (u . (1, 1)) u, which is exactly (0, 1) + L for u = (1, 0) and so on.
  const Point2D l{10, 20};
  const Point2D p{11, 21};
  struct Case {
    double degrees;
    Point2D foot;
  };
  const Case cases[] = {
      {0, {10, 21}},  {360, {10, 21}}, {180, {10, 21}}, {90, {11, 20}},
      {270, {11, 20}}, {-90, {11, 20}}, {450, {11, 20}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.degrees);
    double distance = -1;
    const Point2D f = zelo::ZeloProjectPointOnLine(&distance, p, c.degrees, l);
    EXPECT_EQ(f, c.foot);  // exact: no rounding of a sine or cosine
    EXPECT_EQ(distance, 1);
  }
  // 45 degrees: the line runs along (-1, 1) through L; P projects onto L.
  const Point2D f = zelo::ZeloProjectPointOnLine(nullptr, p, 45, l);
  EXPECT_NEAR(f.x, 10, 1e-12);
  EXPECT_NEAR(f.y, 20, 1e-12);
}

}  // namespace
