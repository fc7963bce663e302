#pragma once
// The shader library: GLSL functions found by name, compiled when a pipeline
// first needs them. Every mgl shader reads MglUniforms at uniform binding 1
// and reads its vertices from the buffer at index 2 (as attributes, or from
// the storage buffer at binding 2).
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "platform/gpu/Metal.h"

// The uniform block of every mgl draw, std140.
struct MglUniforms {
  float mvp[16];
  float texMatrix[16];
  float normalMatrix[12];  // three columns of four floats
  float lights[3][5][4];
  int32_t lightFlag;
  int32_t pad0[3];
  float colourMultiply[4];
  float colourAdd[4];
  float clipRect[4];     // x0, y0, x1, y1 in target pixels (rows from the top)
  float colourExtra[2];  // bri, cst; text: origin of the grid in pixels
  float textCell[2];     // text: glyph cell in the sheet, in texels
  float globalLevel;
  int32_t drawFlag;     // 1 ordinary draws; text: zebra stripes
  int32_t flipFlag;     // text: flip rows
  int32_t vignettesOn;  // 1 when a vignette texture is bound
  float clipCorners[6];
  int32_t clipCornersOn;
  float alphaThreshold;
};
static_assert(offsetof(MglUniforms, texMatrix) == 64);
static_assert(offsetof(MglUniforms, normalMatrix) == 128);
static_assert(offsetof(MglUniforms, lights) == 176);
static_assert(offsetof(MglUniforms, lightFlag) == 416);
static_assert(offsetof(MglUniforms, colourMultiply) == 432);
static_assert(offsetof(MglUniforms, colourAdd) == 448);
static_assert(offsetof(MglUniforms, clipRect) == 464);
static_assert(offsetof(MglUniforms, colourExtra) == 480);
static_assert(offsetof(MglUniforms, textCell) == 488);
static_assert(offsetof(MglUniforms, globalLevel) == 496);
static_assert(offsetof(MglUniforms, drawFlag) == 500);
static_assert(offsetof(MglUniforms, flipFlag) == 504);
static_assert(offsetof(MglUniforms, vignettesOn) == 508);
static_assert(offsetof(MglUniforms, clipCorners) == 512);
static_assert(offsetof(MglUniforms, clipCornersOn) == 536);
static_assert(offsetof(MglUniforms, alphaThreshold) == 540);
static_assert(sizeof(MglUniforms) == 544);

struct ZeloShaderLibrary {
  std::map<std::string, zelo::gpu::ShaderFunction> functions;
  // Null when the library has no function of that name.
  const zelo::gpu::ShaderFunction* function(const std::string& name) const;
};

const ZeloShaderLibrary& ZeloShaderLibraryDefault();
