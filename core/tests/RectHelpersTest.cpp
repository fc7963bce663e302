// Aspect fits, centring and the nine-part placements.
#include "core/RectHelpers.h"

#include <gtest/gtest.h>

namespace {

using namespace zelo;

TEST(AspectFit, FitsCentresAndRounds) {
  // The size w x h is fitted into the frame. Integral is what AspectFitRectIntegral must return
  // and plain what AspectFitRect must return. They part where the fit isn't whole: for 160 x 90
  // the integral y is (100 - 56) / 2 = 22, the plain one (100 - 56.25) / 2 = 21.875.
  const struct {
    double w, h;
    Rect2D frame, integral, plain;
  } cases[] = {
      {200, 100, {0, 0, 100, 100}, {0, 25, 100, 50}, {0, 25, 100, 50}},
      {100, 200, {0, 0, 100, 100}, {25, 0, 50, 100}, {25, 0, 50, 100}},
      {50, 50, {10, 10, 100, 100}, {10, 10, 100, 100}, {10, 10, 100, 100}},
      // 16:9 into 100 x 100: the height 56.25 rounds to 56.
      {160, 90, {0, 0, 100, 100}, {0, 22, 100, 56}, {0, 21.875, 100, 56.25}},
      // Nothing to fit: an empty rectangle at the frame's origin.
      {0, 0, {5, 5, 100, 100}, {5, 5, 0, 0}, {5, 5, 0, 0}},
      // No frame: the frame itself, never a division by zero.
      {100, 50, {5, 5, 0, 0}, {5, 5, 0, 0}, {5, 5, 0, 0}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AspectFitRectIntegral(c.w, c.h, c.frame), c.integral) << c.w << "x" << c.h;
    EXPECT_EQ(AspectFitRect(c.w, c.h, c.frame), c.plain) << c.w << "x" << c.h;
  }
  // The second size wins when it is given, and the first is used when the second is 0 x 0.
  EXPECT_EQ(AspectFitRectForImageSize(200, 100, 0, 0, {0, 0, 100, 100}), (Rect2D{0, 25, 100, 50}));
  EXPECT_EQ(AspectFitRectForImageSize(200, 100, 100, 200, {0, 0, 100, 100}), (Rect2D{25, 0, 50, 100}));
  EXPECT_EQ(AspectFitRectForImageSize(0, 0, 0, 0, {0, 0, 100, 100}), (Rect2D{0, 0, 0, 0}));
}

TEST(CenterSizeInRect, CentresXOnlyWhenNarrower) {
  // A width of 30 in 20 keeps x at 0, while y is centred even when the height is too large: (20 -
  // 30) / 2 = -5 in the next case.
  EXPECT_EQ(CenterSizeInRect(30, 10, {0, 0, 20, 20}), (Rect2D{0, 5, 30, 10}));
  EXPECT_EQ(CenterSizeInRect(10, 30, {0, 0, 20, 20}), (Rect2D{5, -5, 10, 30}));
  EXPECT_EQ(CenterSizeInRect(5, 5, {1, 1, 10, 10}), (Rect2D{3, 3, 5, 5}));  // 3.5 truncated
}

TEST(IntegralRect, EnclosesInWholePoints) {
  // The right edge 2.5 goes up to 3 and the bottom 4.2 to 5, so the size is measured after the
  // edges are moved outwards.
  EXPECT_EQ(IntegralRect({0.5, 1.2, 2, 3}), (Rect2D{0, 1, 3, 4}));
  EXPECT_EQ(IntegralRect({3, 3, 0, 5}), (Rect2D{}));
  EXPECT_EQ(IntersectRects({0, 0, 10, 10}, {5, 5, 10, 10}), (Rect2D{5, 5, 5, 5}));
  EXPECT_EQ(IntersectRects({0, 0, 10, 10}, {20, 0, 5, 5}), (Rect2D{}));
}

TEST(StretchParts, SourcesAndPlacements) {
  // A 40 x 20 image with caps of 8. The right cap starts at 40 - 8 = 32, and the middle band takes
  // the remaining 20 - 8 = 12 rows.
  const auto src = StretchPartSourceRects(40, 20, 8, 8);
  EXPECT_EQ(src[kStretchTopRight], (Rect2D{32, 0, 8, 8}));
  EXPECT_EQ(src[kStretchMiddleBand], (Rect2D{8, 8, 1, 12}));
  EXPECT_EQ(src[kStretchCentre], (Rect2D{8, 8, 1, 1}));
  const auto tall = StretchPartPlacements(20, 8, 8, {0, 0, 100, 30});
  EXPECT_EQ(tall[kStretchTopEdge].destination, (Rect2D{8, 0, 84, 8}));
  EXPECT_EQ(tall[kStretchMiddleBand].destination, (Rect2D{8, 18, 84, 12}));
  EXPECT_EQ(tall[kStretchCentre].destination, (Rect2D{8, 8, 84, 10}));
  EXPECT_EQ(tall[kStretchRowRight].destination, (Rect2D{92, 8, 8, 10}));
  // A width of 12 is less than two caps of 8, so the top edge vanishes and the right cap starts at
  // 12 - 8 = 4. The height of 20 is used up by 8 + 12, which leaves no row between them.
  const auto low = StretchPartPlacements(20, 8, 8, {0, 0, 12, 20});
  EXPECT_TRUE(low[kStretchTopEdge].destination.isEmpty());
  EXPECT_TRUE(low[kStretchRowLeft].destination.isEmpty());
  EXPECT_EQ(low[kStretchTopRight].destination, (Rect2D{4, 0, 8, 8}));
}

}  // namespace
