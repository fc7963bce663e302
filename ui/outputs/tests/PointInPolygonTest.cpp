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
