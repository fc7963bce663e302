/*
 * Builds and combines the matrices and quaternions used for cameras and model transforms. The
 * functions keep no state; most return a new value, while the 3 x 3 helpers write into the
 * caller's array. The 4 x 4 builders put a translation in elements 12 to 14, and MatrixMultiply
 * chains them with the right-hand factor acting on points first. Rotation and look-at normalise
 * their axes through the same reciprocal square root, so those vectors must not have zero length.
 */
#include "render/objects/Maths.h"

#include <cmath>

namespace {
constexpr double kPi = 3.141592653589793;

// Reciprocal square root: an estimate refined by one Newton step.
float rsqrtRefined(float v) {
  float e = 1.0f / std::sqrt(v);
  // The step leaves an exact estimate alone: for v = 4, e = 0.5 and the factor is 1.5 - 0.5 x 4 x
  // 0.25 = 1.
  return e * (1.5f - 0.5f * v * e * e);
}
}  // namespace

double DegreesToRadians(double d) {
  return d / 180.0 * kPi;
}

ZeloMat4 MatrixIdentity() {
  return {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}};
}

ZeloMat4 MatrixFromColumns(const float c0[4], const float c1[4], const float c2[4], const float c3[4]) {
  ZeloMat4 r;
  const float* cols[4] = {c0, c1, c2, c3};
  for (int c = 0; c < 4; ++c)
    for (int i = 0; i < 4; ++i) r.m[c * 4 + i] = cols[c][i];
  return r;
}

void Matrix3FromColumns(float out[9], const float c0[3], const float c1[3], const float c2[3]) {
  const float* cols[3] = {c0, c1, c2};
  for (int c = 0; c < 3; ++c)
    for (int r = 0; r < 3; ++r) out[r * 3 + c] = cols[c][r];
}

ZeloMat4 MatrixTranslation(float x, float y, float z) {
  ZeloMat4 r = MatrixIdentity();
  r.m[12] = x;
  r.m[13] = y;
  r.m[14] = z;
  return r;
}

ZeloMat4 MatrixScale(float x, float y, float z) {
  ZeloMat4 r = MatrixIdentity();
  r.m[0] = x;
  r.m[5] = y;
  r.m[10] = z;
  return r;
}

// A quarter turn about z makes column 0 (0, 1, 0), so the x axis goes to the y axis. A zero axis
// yields NaN in the result.
ZeloMat4 MatrixRotation(float angle, float x, float y, float z) {
  const float k = rsqrtRefined(x * x + y * y + z * z);
  x *= k;
  y *= k;
  z *= k;
  const float c = std::cos(angle), s = std::sin(angle), ci = 1 - c;
  return {{c + x * x * ci, x * y * ci + z * s, x * z * ci - y * s, 0,  //
           x * y * ci - z * s, c + y * y * ci, y * z * ci + x * s, 0,  //
           x * z * ci + y * s, y * z * ci - x * s, c + z * z * ci, 0,  //
           0, 0, 0, 1}};
}

// Depth grows with positive z: z = n maps to 0 and z = f to 1. MatrixFrustum instead looks down
// negative z.
ZeloMat4 MatrixOrtho(float l, float r, float b, float t, float n, float f) {
  return {{2 / (r - l), 0, 0, 0, 0, 2 / (t - b), 0, 0, 0, 0, 1 / (f - n), 0, (l + r) / (l - r),
           (t + b) / (b - t), n / (n - f), 1}};
}

// The -1 in element 11 makes w equal to -z. At z = -n the depth is 0, and at z = -f it is f / f =
// 1.
ZeloMat4 MatrixFrustum(float l, float r, float b, float t, float n, float f) {
  return {{2 * n / (r - l), 0, 0, 0, 0, 2 * n / (t - b), 0, 0, (r + l) / (r - l), (t + b) / (t - b),
           -f / (f - n), -1, 0, 0, -f * n / (f - n), 0}};
}

// The z axis points from the target back to the eye, x is up cross z and y is z cross x. The eye
// must differ from the target, and up must not be parallel to the line between them. An eye at (0,
// 0, 10) looking at the origin with y up gives identity axes and -10 in element 14.
ZeloMat4 MatrixLookAt(const float eye[3], const float target[3], const float up[3]) {
  float z[3] = {eye[0] - target[0], eye[1] - target[1], eye[2] - target[2]};
  float k = rsqrtRefined(z[0] * z[0] + z[1] * z[1] + z[2] * z[2]);
  for (float& v : z) v *= k;
  float x[3] = {up[1] * z[2] - up[2] * z[1], up[2] * z[0] - up[0] * z[2], up[0] * z[1] - up[1] * z[0]};
  k = rsqrtRefined(x[0] * x[0] + x[1] * x[1] + x[2] * x[2]);
  for (float& v : x) v *= k;
  const float y[3] = {z[1] * x[2] - z[2] * x[1], z[2] * x[0] - z[0] * x[2], z[0] * x[1] - z[1] * x[0]};
  auto dot = [eye](const float* a) { return a[0] * eye[0] + a[1] * eye[1] + a[2] * eye[2]; };
  return {{x[0], y[0], z[0], 0, x[1], y[1], z[1], 0, x[2], y[2], z[2], 0, -dot(x), -dot(y), -dot(z), 1}};
}

ZeloMat4 MatrixMultiply(const ZeloMat4& a, const ZeloMat4& b) {
  // The product is collected in a separate matrix, so the caller may assign it back to a or b.
  ZeloMat4 r;
  for (int c = 0; c < 4; ++c)
    for (int row = 0; row < 4; ++row) {
      float s = 0;
      for (int k = 0; k < 4; ++k) s += a.m[k * 4 + row] * b.m[c * 4 + k];
      r.m[c * 4 + row] = s;
    }
  return r;
}

void PreMultiplyMatrix3x3(const float r0[3], const float r1[3], const float r2[3], float m[9]) {
  const float* R[3] = {r0, r1, r2};
  // Each new row needs all three old rows of m, so m is overwritten only once the product is
  // complete.
  float out[9];
  for (int i = 0; i < 3; ++i)
    for (int c = 0; c < 3; ++c) out[i * 3 + c] = R[i][0] * m[c] + R[i][1] * m[3 + c] + R[i][2] * m[6 + c];
  for (int i = 0; i < 9; ++i) m[i] = out[i];
}

ZeloQuaternion QuaternionIdentity() {
  return {0, 0, 0, 1};
}

ZeloQuaternion QuaternionFromEuler(double x, double y, double z) {
  // Quaternions hold half angles: 90 degrees about x alone gives (0.707, 0, 0, 0.707).
  const double hx = DegreesToRadians(x) / 2, hy = DegreesToRadians(y) / 2, hz = DegreesToRadians(z) / 2;
  const double cx = std::cos(hx), sx = std::sin(hx), cy = std::cos(hy), sy = std::sin(hy), cz = std::cos(hz),
               sz = std::sin(hz);
  // q = qz * qy * qx: x acts first.
  return {sx * cy * cz - cx * sy * sz, cx * sy * cz + sx * cy * sz, cx * cy * sz - sx * sy * cz,
          cx * cy * cz + sx * sy * sz};
}

// Expects a unit quaternion; nothing is normalised here. The elements are laid out row by row, so
// in column order this is the transpose of what MatrixRotation builds: for 90 degrees about z,
// m[1] is -1 here and 1 there.
ZeloMat4 QuaternionToMatrix(const ZeloQuaternion& q) {
  const double x = q.x, y = q.y, z = q.z, w = q.w;
  ZeloMat4 r{};
  r.m[0] = static_cast<float>(1 - 2 * (y * y + z * z));
  r.m[1] = static_cast<float>(2 * (x * y - z * w));
  r.m[2] = static_cast<float>(2 * (x * z + y * w));
  r.m[4] = static_cast<float>(2 * (x * y + z * w));
  r.m[5] = static_cast<float>(1 - 2 * (z * z + x * x));
  r.m[6] = static_cast<float>(2 * (y * z - x * w));
  r.m[8] = static_cast<float>(2 * (x * z - y * w));
  r.m[9] = static_cast<float>(2 * (y * z + x * w));
  r.m[10] = static_cast<float>(1 - 2 * (x * x + y * y));
  r.m[15] = 1;
  return r;
}
