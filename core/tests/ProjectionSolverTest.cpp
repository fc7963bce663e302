/*
 * Checks the solver that derives a projection matrix from pairs of scene and view points given as
 * text. A test fills in a request, solves it and sends scene points through the result to see
 * where they land. A plane needs four usable pairs and a camera six. With a view size the pixels
 * are scaled to the range -1 to 1 on both axes. The SVD and transpose helpers are also tested by
 * themselves.
 */
#include "core/ProjectionSolver.h"

#include <gtest/gtest.h>

#include <cstdio>

using namespace zelo;

namespace {
// The format keeps six significant digits, so computed view points are slightly rounded on their
// way through text. The wider tolerance of the camera test leaves room for that.
std::string text2(double a, double b) {
  char s[64];
  std::snprintf(s, sizeof s, "%g,%g", a, b);
  return s;
}
std::string text3(double a, double b, double c) {
  char s[96];
  std::snprintf(s, sizeof s, "%g,%g,%g", a, b, c);
  return s;
}
// (x, y, z, 1) through a column-order result, divided by w.
std::array<double, 2> apply(const ProjectionMatrix& m, double x, double y, double z = 0) {
  const double w = m[3] * x + m[7] * y + m[11] * z + m[15];
  return {(m[0] * x + m[4] * y + m[8] * z + m[12]) / w, (m[1] * x + m[5] * y + m[9] * z + m[13]) / w};
}

ProjectionRequest rectangleToView(int mode, double w, double h) {
  ProjectionRequest r;
  r.mode = mode;
  r.viewWidth = w;
  r.viewHeight = h;
  r.points = {{text3(0, 0, 0), text2(0, 0)},
              {text3(4, 0, 0), text2(640, 0)},
              {text3(4, 3, 0), text2(640, 480)},
              {text3(0, 3, 0), text2(0, 480)},
              {text3(9, 9, 0), text2(1, 1)}};  // beyond the fourth: ignored
  return r;
}
}  // namespace

TEST(ProjectionSolver, RectangleCornersReachTheViewCorners) {
  auto m = SolveProjection(rectangleToView(kProjectionModePlane, 640, 480));
  ASSERT_TRUE(m);
  // Each row holds scene x and y, then the expected result: pixel 0 becomes -1, and 640 or 480
  // becomes 1.
  const double corners[4][4] = {{0, 0, -1, -1}, {4, 0, 1, -1}, {4, 3, 1, 1}, {0, 3, -1, 1}};
  for (const auto& c : corners) {
    auto v = apply(*m, c[0], c[1]);
    EXPECT_NEAR(v[0], c[2], 1e-4);
    EXPECT_NEAR(v[1], c[3], 1e-4);
  }
  // A projective matrix is fixed only up to a common factor, and the solver settles it by making
  // the last entry 1.
  EXPECT_FLOAT_EQ((*m)[15], 1.0f);

  auto rows = SolveProjection(rectangleToView(kProjectionModePlane | kProjectionModeRowOrder, 640, 480));
  ASSERT_TRUE(rows);
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_NEAR((*rows)[r * 4 + c], (*m)[c * 4 + r], 1e-5);

  // Without a view size the result stays in pixels relative to the view origin.
  auto pixels = SolveProjection(rectangleToView(kProjectionModePlane, 0, 0));
  ASSERT_TRUE(pixels);
  auto far = apply(*pixels, 4, 3);
  EXPECT_NEAR(far[0], 640, 1e-2);
  EXPECT_NEAR(far[1], 480, 1e-2);

  EXPECT_FALSE(SolveProjection(rectangleToView(2, 640, 480)));
}

TEST(ProjectionSolver, KeystonedPlane) {
  ProjectionRequest r;
  r.viewWidth = 200;
  r.viewHeight = 100;
  // The mode keeps its default, which has to be the plane one, since four pairs are too few for a
  // camera.
  r.points = {{"0,0,0", "20,10"}, {"1,0,0", "180,0"}, {"1,1,0", "200,100"}, {"0,1,0", "0,90"}};
  auto m = SolveProjection(r);
  ASSERT_TRUE(m);
  auto v = apply(*m, 1, 0);
  // The corner (1, 0) is paired with pixel (180, 0): 2 * 180 / 200 - 1 = 0.8 across and 2 * 0 /
  // 100 - 1 = -1 for the other axis.
  EXPECT_NEAR(v[0], 0.8, 1e-4);
  EXPECT_NEAR(v[1], -1.0, 1e-4);
  v = apply(*m, 0, 1);
  EXPECT_NEAR(v[0], -1.0, 1e-4);
  EXPECT_NEAR(v[1], 0.8, 1e-4);
}

TEST(ProjectionSolver, CameraFromSixPoints) {
  // A known camera: perspective with focal length 300 looking down -z from (0, 0, 10).
  auto project = [](double x, double y, double z) {
    // Depth is the distance from the camera along its line of sight. The point (1, 1, 1) has depth
    // 9, so its x is 320 + 300 / 9, about 353.33.
    const double depth = 10 - z;
    return std::array<double, 2>{320 + 300 * x / depth, 240 + 300 * y / depth};
  };
  // The points must not all lie in one plane, or they would not determine the camera; here z runs
  // from -1 to 3.
  const double scene[6][3] = {{-1, -1, 0}, {1, -1, 0}, {1, 1, 1}, {-1, 1, 2}, {0, 0.5, -1}, {0.5, 0, 3}};
  ProjectionRequest r;
  r.mode = kProjectionModeCamera;
  r.viewWidth = 640;
  r.viewHeight = 480;
  for (const auto& s : scene) {
    auto p = project(s[0], s[1], s[2]);
    r.points.push_back({text3(s[0], s[1], s[2]), text2(p[0], p[1])});
  }
  auto m = SolveProjection(r);
  ASSERT_TRUE(m);
  // A camera matrix has eleven unknowns up to scale. Five points supply ten equations and the
  // sixth the last one, so only the first five are sure to be matched on both axes.
  for (int i = 0; i < 5; ++i) {  // the sixth point gives one equation only
    auto want = project(scene[i][0], scene[i][1], scene[i][2]);
    auto got = apply(*m, scene[i][0], scene[i][1], scene[i][2]);
    EXPECT_NEAR(got[0], (want[0] - 320) / 320, 1e-3) << i;
    EXPECT_NEAR(got[1], (want[1] - 240) / 240, 1e-3) << i;
  }
}

TEST(ProjectionSolver, TooFewOrCoincidentPointsGiveNothing) {
  auto r = rectangleToView(kProjectionModePlane, 640, 480);
  r.points.resize(3);
  EXPECT_FALSE(SolveProjection(r));

  r = rectangleToView(kProjectionModePlane, 640, 480);
  // With one scene point paired with several view points, no single projection can fit.
  for (auto& p : r.points) p.scenePoint = "2,2,0";
  EXPECT_FALSE(SolveProjection(r));

  r = rectangleToView(kProjectionModePlane, 640, 480);
  // One pair is spoiled on its view side and another on its scene side, which leaves three of the
  // five, one too few.
  r.points[1].viewPoint = "junk";  // skipped: the fifth point stands in
  r.points[4].scenePoint = "bad";
  EXPECT_FALSE(SolveProjection(r));

  r = rectangleToView(kProjectionModeCamera, 640, 480);
  EXPECT_FALSE(SolveProjection(r));  // five points for a camera
}

TEST(ProjectionSolver, SvdAndTranspose) {
  // 2 x 3 in column order: [[3, 0, 0], [0, 4, 0]]
  const double a[6] = {3, 0, 0, 4, 0, 0};
  auto svd = SvdDecompose(a, 2, 3);
  ASSERT_TRUE(svd);
  ASSERT_EQ(svd->s.size(), 2u);
  // Singular values come largest first, so 4 precedes 3 although it stands second on the diagonal.
  // The factors are full size, 2 by 2 and 3 by 3.
  EXPECT_NEAR(svd->s[0], 4, 1e-12);
  EXPECT_NEAR(svd->s[1], 3, 1e-12);
  EXPECT_EQ(svd->u.size(), 4u);
  EXPECT_EQ(svd->vt.size(), 9u);

  double m[6] = {1, 2, 3, 4, 5, 6};  // 2 x 3 in row order
  // Works in place. The flag gives the direction: true turns row order into column order and false
  // turns it back. The counts are those of the same 2 by 3 matrix both times, so they are not
  // swapped for the way back.
  TransposeMatrix(m, 2, 3, true);
  EXPECT_EQ(std::vector<double>(m, m + 6), (std::vector<double>{1, 4, 2, 5, 3, 6}));
  TransposeMatrix(m, 2, 3, false);
  EXPECT_EQ(std::vector<double>(m, m + 6), (std::vector<double>{1, 2, 3, 4, 5, 6}));
}
