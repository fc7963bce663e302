/*
 * Checks the matrix functions mainly by where they send points. Matrices are in column order with
 * the translation in entries 12 to 14, and points count as column vectors. Functions that multiply
 * onto a matrix already there are started from the identity.
 */
#include "core/Matrix4.h"

#include <gtest/gtest.h>

using namespace zelo;

namespace {
struct P {
  float x, y, z;
};
// For rotations and translations w is 1 and the division changes nothing; for a frustum it
// produces the perspective.
P apply(const float m[16], P p) {
  const float w = m[3] * p.x + m[7] * p.y + m[11] * p.z + m[15];
  return {(m[0] * p.x + m[4] * p.y + m[8] * p.z + m[12]) / w,
          (m[1] * p.x + m[5] * p.y + m[9] * p.z + m[13]) / w,
          (m[2] * p.x + m[6] * p.y + m[10] * p.z + m[14]) / w};
}
void expectNear(P a, P b) {
  EXPECT_NEAR(a.x, b.x, 1e-5);
  EXPECT_NEAR(a.y, b.y, 1e-5);
  EXPECT_NEAR(a.z, b.z, 1e-5);
}
}  // namespace

TEST(Matrix4, RotationOrthographicAndLookAt) {
  float m[16];
  SetIdentityMatrix4(m);
  RotateMatrixAboutAxis(m, 90, 0, 0, 1);
  expectNear(apply(m, {1, 0, 0}), {0, 1, 0});

  // This replaces the rotation left in m, so no reset comes first. The range 0 to 2 maps onto -1
  // to 1.
  MakeOrthographicMatrix(m, 0, 2, 0, 2, -1, 1);
  expectNear(apply(m, {2, 2, 0}), {1, 1, 0});
  expectNear(apply(m, {0, 0, 0}), {-1, -1, 0});

  SetIdentityMatrix4(m);
  MakeLookAtMatrix4(m, 0, 0, 5, 0, 0, 0, 0, 1, 0);
  expectNear(apply(m, {0, 0, 0}), {0, 0, -5});
  expectNear(apply(m, {1, 0, 0}), {1, 0, -5});
}

// Translate and scale multiply from the left, rotate and frustum from the right.
TEST(Matrix4, SideOfMultiplication) {
  float m[16];
  SetIdentityMatrix4(m);
  TranslateMatrix4(m, 1, 0, 0);
  // Scaling acts after the translation: 0 moves to 1 and then doubles to 2. In the other order it
  // would end at 1.
  ScaleMatrix4(m, 2, 2, 2);
  expectNear(apply(m, {0, 0, 0}), {2, 0, 0});

  // m = T * R: rotate first, then translate.
  SetIdentityMatrix4(m);
  TranslateMatrix4(m, 10, 0, 0);
  RotateMatrixAboutAxis(m, 90, 0, 0, 1);
  expectNear(apply(m, {1, 0, 0}), {10, 1, 0});

  // A perspective frustum maps the near plane's corner to (1, 1, -1).
  SetIdentityMatrix4(m);
  MakeFrustumMatrix4(m, -1, 1, -1, 1, 1, 10);
  expectNear(apply(m, {1, 1, -1}), {1, 1, -1});
  expectNear(apply(m, {0, 0, -10}), {0, 0, 1});
  float p[16];
  SetIdentityMatrix4(p);
  // Half of 90 degrees has a tangent of 1, so at near distance 1 the view reaches 1 to each side,
  // as in the frustum above.
  MakePerspectiveMatrix4(p, 90, 1, 1, 10);
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(p[i], m[i], 1e-5) << i;
}

TEST(Matrix4, Vectors) {
  float v[3] = {3, 0, 4};
  NormalizeVector3(v);
  EXPECT_NEAR(v[0], 0.6f, 1e-6);
  EXPECT_NEAR(v[2], 0.8f, 1e-6);
  const float x[3] = {1, 0, 0}, y[3] = {0, 1, 0};
  float z[3];
  CrossVector3(z, x, y);
  EXPECT_EQ(z[2], 1.0f);
  // A zero vector has no direction and must stay zero instead of becoming 0 / 0.
  float zero[3] = {0, 0, 0};
  NormalizeVector3(zero);
  EXPECT_EQ(zero[0], 0.0f);
}
