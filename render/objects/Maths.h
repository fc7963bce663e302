#pragma once
// 4 x 4 single-precision matrices in column order (element (r, c) at c x 4 + r,
// points multiplied as columns on the right), depth 0 to 1; double-precision
// quaternions (x, y, z, w) for the legacy model transforms. All pure, writing
// into caller storage.
struct ZeloMat4 {
  float m[16];
};

double DegreesToRadians(double degrees);
ZeloMat4 MatrixIdentity();
ZeloMat4 MatrixFromColumns(const float c0[4], const float c1[4], const float c2[4], const float c3[4]);
// 3 x 3 row by row from three columns.
void Matrix3FromColumns(float out[9], const float c0[3], const float c1[3], const float c2[3]);
ZeloMat4 MatrixTranslation(float x, float y, float z);
ZeloMat4 MatrixScale(float x, float y, float z);
// Radians, counter-clockwise looking down the axis; the axis is normalised.
ZeloMat4 MatrixRotation(float angle, float x, float y, float z);
ZeloMat4 MatrixOrtho(float l, float r, float b, float t, float n, float f);
ZeloMat4 MatrixFrustum(float l, float r, float b, float t, float n, float f);
ZeloMat4 MatrixLookAt(const float eye[3], const float target[3], const float up[3]);
ZeloMat4 MatrixMultiply(const ZeloMat4& a, const ZeloMat4& b);  // a x b
// m := R x m, R given as three rows, m 3 x 3 row by row.
void PreMultiplyMatrix3x3(const float r0[3], const float r1[3], const float r2[3], float m[9]);

struct ZeloQuaternion {
  double x, y, z, w;
};
ZeloQuaternion QuaternionIdentity();
// Rotation about x, then y, then z (degrees).
ZeloQuaternion QuaternionFromEuler(double x, double y, double z);
ZeloMat4 QuaternionToMatrix(const ZeloQuaternion& q);
