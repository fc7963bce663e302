/*
 * Turns camera parameters into projection and view matrices, and offers in-place helpers for bare
 * 16-float matrices. A setup is normally reset first, then changed, then handed to
 * CameraProjection and CameraView. Matrix products act on points from right to left, so the factor
 * multiplied in last is applied first.
 */
#include "render/objects/Camera.h"

#include <cmath>
#include <cstring>

#include "core/LogPrintf.h"

void CameraReset(CameraSetup* s) {
  std::memset(s, 0, sizeof *s);
  s->eye[2] = 1;
  s->fov = 90;
}

ZeloMat4 CameraProjection(const CameraSetup& s, float a) {
  ZeloMat4 p =
      (s.offsetX != 0 || s.offsetY != 0) ? MatrixTranslation(s.offsetX, s.offsetY, 0) : MatrixIdentity();
  // Each unit of astigmatism halves or doubles the aspect: 1 turns 1.6 into 0.8, and -1 turns it
  // into 3.2.
  if (s.astigmatism != 0) a *= std::pow(2.0f, -s.astigmatism);
  if (!s.ortho) {
    // Half the height of the near plane at distance 0.1: a field of view of 90 degrees gives tan
    // 45 x 0.1 = 0.1.
    const float k = std::tan(static_cast<float>(DegreesToRadians(s.fov / 2))) * 0.1f;
    p = MatrixMultiply(p, MatrixFrustum(-a * k, a * k, -k, k, 0.1f, 500));
  }
  return MatrixMultiply(p, MatrixScale(1, -1, 1));
}

ZeloMat4 CameraView(const CameraSetup& s) {
  // The roll stands leftmost, so it turns the picture after the look-at has been applied.
  ZeloMat4 v = MatrixRotation(static_cast<float>(s.upAngle * 3.141592653589793 / 180), 0, 0, 1);
  if (!s.ortho) {
    const float up[3] = {0, 1, 0};
    v = MatrixMultiply(v, MatrixLookAt(s.eye, s.lookAt, up));
  }
  if (s.shearX != 0) {
    ZeloMat4 sx = MatrixIdentity();
    // Element (2, 0) adds shearX times x to z before the look-at: with 0.5, a point at x = 2 moves
    // by 1 in z.
    sx.m[2] = s.shearX;
    v = MatrixMultiply(v, sx);
  }
  if (s.shearY != 0) {
    ZeloMat4 sy = MatrixIdentity();
    sy.m[6] = s.shearY;
    v = MatrixMultiply(v, sy);
  }
  return v;
}

void CameraEyeDirection(const CameraSetup& s, CameraMatrix* out) {
  if (!out) return;
  const float d[3] = {s.eye[0] - s.lookAt[0], s.eye[1] - s.lookAt[1], s.eye[2] - s.lookAt[2]};
  const float len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
  // When eye and target coincide the direction is zero instead of a division by zero.
  for (int i = 0; i < 3; ++i) out->eyeDirection[i] = len > 0 ? d[i] / len : 0;
  out->eyeDistance = len;
}

void CameraLog(const char* title, const CameraSetup& s) {
  LogPrintf("%s:\n", title ? title : "");
  LogPrintf(" eye    %f,%f,%f\n", s.eye[0], s.eye[1], s.eye[2]);
  LogPrintf(" lookat %f,%f,%f\n", s.lookAt[0], s.lookAt[1], s.lookAt[2]);
  LogPrintf(" fov %f up_vec %f\n", s.fov, s.upAngle);
}

void MatrixSetIdentity(float m[16]) {
  ZeloMat4 i = MatrixIdentity();
  std::memcpy(m, i.m, 64);
}

void MatrixTranslateInPlace(float m[16], float x, float y, float z) {
  // Equals multiplying by a translation on the right: only column 3 changes, and it is built from
  // the three columns left untouched.
  for (int r = 0; r < 4; ++r) m[12 + r] += x * m[r] + y * m[4 + r] + z * m[8 + r];
}

void MatrixRotateInPlace(float m[16], float degrees, float x, float y, float z) {
  ZeloMat4 a;
  std::memcpy(a.m, m, 64);
  ZeloMat4 r = MatrixMultiply(a, MatrixRotation(static_cast<float>(degrees * 0.017453292519943295), x, y, z));
  std::memcpy(m, r.m, 48);  // column 3 stays
}

// The translation is expected in m[3], m[7] and m[11]. The inputs are copied first because p is
// overwritten.
void MatrixTransformPoint(const float m[16], double p[3]) {
  const double x = p[0], y = p[1], z = p[2];
  const float xs = static_cast<float>(m[0] * x + m[1] * y + m[2] * z + m[3]);
  const float ys = static_cast<float>(m[4] * x + m[5] * y + m[6] * z + m[7]);
  const float zs = static_cast<float>(m[8] * x + m[9] * y + m[10] * z + m[11]);
  const float w = static_cast<float>(m[12] * x + m[13] * y + m[14] * z + m[15]);
  p[0] = xs / w;
  p[1] = ys / w;
  p[2] = zs / w;
}
