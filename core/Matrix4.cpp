/*
 * Builds and combines 4 x 4 transforms for points taken as column vectors. Translate and scale act
 * from the left by changing rows in place, while rotate, frustum and look-at multiply from the
 * right, so these reach a point before whatever m already held. The perspective and look-at
 * builders go through MultiplyMatrix4 and therefore need a valid m, such as the identity,
 * beforehand. SetIdentityMatrix4 and MakeOrthographicMatrix overwrite their target instead.
 */
#include "core/Matrix4.h"

#include <cmath>
#include <cstring>
#include <numbers>

#include "core/LogPrintf.h"

namespace zelo {

namespace {
constexpr float kDegreesToRadians = std::numbers::pi_v<float> / 180.0f;
inline float& at(float m[16], int row, int col) {
  return m[col * 4 + row];
}
}  // namespace

void SetIdentityMatrix4(float m[16]) {
  std::memset(m, 0, 16 * sizeof(float));
  m[0] = m[5] = m[10] = m[15] = 1.0f;
}

void MultiplyMatrix4(float out[16], const float a[16], const float b[16]) {
  // Collected apart from out, because callers here pass m as both out and a.
  float r[16];
  for (int c = 0; c < 4; ++c)
    for (int row = 0; row < 4; ++row) {
      float sum = 0;
      for (int k = 0; k < 4; ++k) sum += a[k * 4 + row] * b[c * 4 + k];
      r[c * 4 + row] = sum;
    }
  std::memcpy(out, r, sizeof r);
}

void TranslateMatrix4(float m[16], float x, float y, float z) {
  // T * m adds t * (row 3) to rows 0..2.
  for (int c = 0; c < 4; ++c) {
    const float w = at(m, 3, c);
    at(m, 0, c) += x * w;
    at(m, 1, c) += y * w;
    at(m, 2, c) += z * w;
  }
}

void ScaleMatrix4(float m[16], float x, float y, float z) {
  // Column 3 is scaled too, so an existing x translation of 3 becomes 6 with x = 2.
  for (int c = 0; c < 4; ++c) {
    at(m, 0, c) *= x;
    at(m, 1, c) *= y;
    at(m, 2, c) *= z;
  }
}

void RotateMatrixAboutAxis(float m[16], float degrees, float x, float y, float z) {
  const float a = degrees * kDegreesToRadians;
  // The axis must have length 1 for a pure rotation: 90 degrees about (0, 0, 2) would put 2 * 2 *
  // 1 + 0 = 4 on the diagonal.
  const float c = std::cos(a), s = std::sin(a), t = 1.0f - c;
  const float r[3][3] = {// r[j] is column j of R
                         {x * x * t + c, x * y * t + z * s, x * z * t - y * s},
                         {x * y * t - z * s, y * y * t + c, y * z * t + x * s},
                         {x * z * t + y * s, y * z * t - x * s, z * z * t + c}};
  // Each new column mixes the three old ones, so they are copied first. Column 3 keeps its value.
  float old[12];
  std::memcpy(old, m, sizeof old);
  for (int j = 0; j < 3; ++j)
    for (int row = 0; row < 4; ++row)
      m[j * 4 + row] = old[0 * 4 + row] * r[j][0] + old[1 * 4 + row] * r[j][1] + old[2 * 4 + row] * r[j][2];
}

void MakeFrustumMatrix4(float m[16], float l, float r, float b, float t, float n, float f) {
  float fr[16] = {};
  at(fr, 0, 0) = 2 * n / (r - l);
  at(fr, 1, 1) = 2 * n / (t - b);
  at(fr, 0, 2) = (r + l) / (r - l);
  at(fr, 1, 2) = (t + b) / (t - b);
  at(fr, 2, 2) = -(f + n) / (f - n);
  // Makes w = -z, so after the division by w, z = -n lands on -1 and z = -f on 1.
  at(fr, 3, 2) = -1;
  at(fr, 2, 3) = -2 * f * n / (f - n);
  MultiplyMatrix4(m, m, fr);
}

void MakePerspectiveMatrix4(float m[16], float fovYDegrees, float aspect, float n, float f) {
  // Dividing by 360 halves the angle while turning it into radians: 90 degrees with n = 1 gives
  // tan(45 degrees) = 1.
  const float top = std::tan(fovYDegrees * std::numbers::pi_v<float> / 360.0f) * n;
  const float right = top * aspect;
  MakeFrustumMatrix4(m, -right, right, -top, top, n, f);
}

void MakeOrthographicMatrix(float out[16], float l, float r, float b, float t, float n, float f) {
  std::memset(out, 0, 16 * sizeof(float));
  at(out, 0, 0) = 2 / (r - l);
  at(out, 1, 1) = 2 / (t - b);
  at(out, 2, 2) = 2 / (n - f);
  at(out, 3, 3) = 1;
  // With l = 0 and r = 800, x = 0 maps to -1 and x = 800 to 2 - 1 = 1.
  at(out, 0, 3) = (l + r) / (l - r);
  at(out, 1, 3) = (b + t) / (b - t);
  at(out, 2, 3) = (n + f) / (n - f);
}

void MakeLookAtMatrix4(float m[16], float ex, float ey, float ez, float cx, float cy, float cz, float ux,
                       float uy, float uz) {
  float f[3] = {cx - ex, cy - ey, cz - ez};
  NormalizeVector3(f);
  const float up[3] = {ux, uy, uz};
  float s[3];
  CrossVector3(s, f, up);
  NormalizeVector3(s);
  float u[3];
  // s and f are perpendicular unit vectors, so u needs no normalizing. The up vector must not be
  // parallel to the view direction, which would make s zero.
  CrossVector3(u, s, f);
  float l[16] = {};
  for (int c = 0; c < 3; ++c) {
    at(l, 0, c) = s[c];
    at(l, 1, c) = u[c];
    at(l, 2, c) = -f[c];
  }
  at(l, 3, 3) = 1;
  MultiplyMatrix4(m, m, l);
  float tr[16];
  SetIdentityMatrix4(tr);
  tr[12] = -ex;
  tr[13] = -ey;
  tr[14] = -ez;
  // Multiplied in last, so a point is moved by -eye before it is turned.
  MultiplyMatrix4(m, m, tr);
}

void NormalizeVector3(float v[3]) {
  const float len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  if (len == 0) return;
  v[0] /= len;
  v[1] /= len;
  v[2] /= len;
}

void CrossVector3(float out[3], const float a[3], const float b[3]) {
  const float r[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
  std::memcpy(out, r, sizeof r);
}

void PrintMatrix4(const float m[16], const char* name) {
  LogPrintf("\n%s:\n", name ? name : "");
  for (int row = 0; row < 4; ++row)
    LogPrintf("  %f %f %f %f\n%s", m[row], m[4 + row], m[8 + row], m[12 + row], row == 3 ? "\n" : "");
  LogPrintf("\n");
}

}  // namespace zelo
