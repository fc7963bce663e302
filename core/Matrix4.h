#pragma once
// Single-precision 4 x 4 matrices and 3-vectors in the fixed-function style
// the render core's texture control uses. Matrices are 16 floats in column
// order: element (row r, column c) is m[c * 4 + r], the translation sits at
// 12, 13, 14.

namespace zelo {

void SetIdentityMatrix4(float m[16]);
// out = a * b; out may be a or b.
void MultiplyMatrix4(float out[16], const float a[16], const float b[16]);
// m = T(x, y, z) * m
void TranslateMatrix4(float m[16], float x, float y, float z);
// m = S(x, y, z) * m
void ScaleMatrix4(float m[16], float x, float y, float z);
// m = m * R, R the rotation by degrees about (x, y, z), the axis taken as given.
void RotateMatrixAboutAxis(float m[16], float degrees, float x, float y, float z);
// m = m * F, the perspective frustum.
void MakeFrustumMatrix4(float m[16], float left, float right, float bottom, float top, float nearZ,
                        float farZ);
// Frustum from a vertical field of view in degrees.
void MakePerspectiveMatrix4(float m[16], float fovYDegrees, float aspect, float nearZ, float farZ);
// out = the orthographic projection (replaces the contents).
void MakeOrthographicMatrix(float out[16], float left, float right, float bottom, float top, float nearZ,
                            float farZ);
// m = m * L * T(-eye).
void MakeLookAtMatrix4(float m[16], float eyeX, float eyeY, float eyeZ, float centreX, float centreY,
                       float centreZ, float upX, float upY, float upZ);
// Scales to length 1; a zero vector stays zero.
void NormalizeVector3(float v[3]);
// out = a x b; out may be a or b.
void CrossVector3(float out[3], const float a[3], const float b[3]);
// Writes the matrix row by row to the log.
void PrintMatrix4(const float m[16], const char* name);

}  // namespace zelo
