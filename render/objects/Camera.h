#pragma once
// Camera parameters and their projection and view matrices (column order,
// depth 0 to 1, y flipped for top-down targets).
#include "render/objects/Maths.h"

struct CameraSetup {
  float eye[3];
  float lookAt[3];
  float shearX, shearY;
  float offsetX, offsetY;
  float fov;      // degrees
  float upAngle;  // degrees
  float astigmatism;
  bool ortho;
};

struct CameraMatrix {
  ZeloMat4 matrix;
  float eyeDirection[3];
  float eyeDistance;
};

void CameraReset(CameraSetup* s);
ZeloMat4 CameraProjection(const CameraSetup& s, float aspect);
ZeloMat4 CameraView(const CameraSetup& s);
void CameraEyeDirection(const CameraSetup& s, CameraMatrix* out);
void CameraLog(const char* title, const CameraSetup& s);

void MatrixSetIdentity(float m[16]);
void MatrixTranslateInPlace(float m[16], float x, float y, float z);
void MatrixRotateInPlace(float m[16], float degrees, float x, float y, float z);
// Pairs the point with the stored columns (the transposed matrix), divides by w.
void MatrixTransformPoint(const float m[16], double p[3]);
