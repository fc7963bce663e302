/*
 * Turns a packed key into a render pipeline. getPipelineState looks in its map first; on a miss it
 * finds the shader row, fills a descriptor, with ZeloBlendStateForMode supplying the blending, and
 * keeps what the device makes of it. The lock is held from lookup to store, so two threads asking
 * for the same new key share one pipeline, and the second waits while it is made. The device and
 * the shader library must be set up before the first useful call.
 */
#include "render/gpu/PipelineTable.h"

#include <map>
#include <mutex>

#include "core/LogPrintf.h"
#include "render/gpu/RenderContext.h"
#include "render/gpu/ShaderLibrary.h"

using namespace zelo::gpu;

namespace {

// The index is compared with bits 16-23 of the key; a row's place in the table means nothing.
struct ShaderRow {
  uint32_t index;
  const char* vertex;
  const char* fragment;
  const char* label;
};

// Numbers without a row, such as 6 or 8, make getPipelineState answer null. Rows 16 and 17 name
// the same functions, yet their keys differ, so each gets a pipeline of its own.
const ShaderRow kRows[] = {
    {1, "windowVertexShader", "windowFragmentShader", "Window Shader"},
    {2, "mglVertexShader", "mglFragmentOutputShaderHSV", "mgl Output Rendering Shader HSV"},
    {3, "mglVertexShader", "mglFragmentOutputShaderYxy", "mgl Output Rendering Shader Yxy"},
    {4, "mglVertexShader", "mglFragmentShader", "mgl GS Rendering Shader"},
    {5, "mglVertexShader", "mglFragmentOutputShaderRGBBC", "mgl Output Rendering Shader RGBBC"},
    {7, "mglVertexShaderText", "mglFragmentShaderText", "mgl HUD Shader"},
    {9, "mglVertMultiScreen", "mglFragMultiScreen", "mgl MultiScreen Shader"},
    {10, "mglVertVTXA", "mglFragVTXA", "mgl Vertex Array Shader"},
    {11, "mgl_V2_T2_VTXA", "mglFragmentRed", "mgl V2_T2 Vertex Array Shader"},
    {15, "mglVertexShader", "mglFragmentShaderBlendModes", "Test shader"},
    {16, "textureVertexShader", "hap_1_5_FragmentShader", "Hap1/Hap5 texture unpack shader"},
    {17, "textureVertexShader", "hap_1_5_FragmentShader", "Hap1/Hap5 texture unpack shader"},
    {18, "textureVertexShader", "hapY_FragmentShader", "HapY texture unpack shader"},
    {19, "textureVertexShader", "hapM_FragmentShader", "HapM texture unpack shader"},
    {20, "textureVertexShader", "hapA_FragmentShader", "HapA texture unpack shader"},
    {32, "textureVertexShader", "v210_FragmentShader", "v210 texture unpack shader"},
};

std::mutex gPipelineLock;

}  // namespace

// The result is source x source factor, combined by the operation with destination x destination
// factor. In the examples below s and d are source and destination colour and a is source alpha.
BlendState ZeloBlendStateForMode(uint32_t mode) {
  using F = BlendFactor;
  BlendState b;  // mode 0: premultiplied over
  auto set = [&b](F sRGB, F sA, F dRGB, F dA, BlendOp op = BlendOp::Add) {
    b.srcRGB = sRGB;
    b.srcAlpha = sA;
    b.dstRGB = dRGB;
    b.dstAlpha = dA;
    b.opRGB = b.opAlpha = op;
  };
  switch (mode) {
    case 1:
      set(F::One, F::One, F::One, F::One);
      break;
    // s + d(1 - s), a screen: 0.5 on 0.5 gives 0.75.
    case 2:
      set(F::One, F::One, F::OneMinusSourceColor, F::OneMinusSourceAlpha);
      break;
    // sd + d(1 - a), a multiply that keeps the destination where the source is transparent: opaque
    // 0.5 on 0.5 gives 0.25.
    case 3:
      set(F::DestinationColor, F::DestinationAlpha, F::OneMinusSourceAlpha, F::OneMinusSourceAlpha);
      break;
    case 4:
      set(F::OneMinusSourceAlpha, F::OneMinusSourceAlpha, F::OneMinusSourceColor, F::OneMinusSourceAlpha);
      break;
    // s(1 - d) + d(1 - s): a white source inverts the destination, a black one leaves its colour
    // alone.
    case 5:
      set(F::OneMinusDestinationColor, F::OneMinusDestinationAlpha, F::OneMinusSourceColor,
          F::OneMinusSourceAlpha);
      break;
    case 6:
      set(F::OneMinusDestinationColor, F::OneMinusDestinationAlpha, F::OneMinusSourceAlpha,
          F::OneMinusSourceAlpha);
      break;
    case 7:
      set(F::OneMinusSourceColor, F::OneMinusSourceAlpha, F::OneMinusDestinationColor,
          F::OneMinusDestinationAlpha);
      break;
    // Min and Max ignore the factors, so the ones passed here and in mode 9 have no effect.
    case 8:
      set(F::One, F::One, F::One, F::One, BlendOp::Min);
      break;
    case 9:
      set(F::One, F::One, F::One, F::One, BlendOp::Max);
      break;
    // Destination minus source, alpha included: opaque on opaque leaves alpha 0. Mode 11 subtracts
    // the other way round.
    case 10:
      set(F::One, F::One, F::One, F::One, BlendOp::ReverseSubtract);
      break;
    case 11:
      set(F::One, F::One, F::One, F::One, BlendOp::Subtract);
      break;
    case 12:
      set(F::SourceColor, F::SourceColor, F::SourceColor, F::SourceColor);
      break;
    // The source adds no colour; its alpha only erases, so 0.25 leaves three quarters of the
    // destination.
    case 13:
      set(F::Zero, F::Zero, F::OneMinusSourceAlpha, F::OneMinusSourceAlpha);
      break;
    // The source shows where its own alpha is low: s(1 - a) + da.
    case 14:
      set(F::OneMinusSourceAlpha, F::OneMinusSourceAlpha, F::SourceAlpha, F::SourceAlpha);
      break;
    case 15:
      // Without blending the source replaces the destination, alpha too.
      b.enabled = false;
      break;
    default:
      break;
  }
  return b;
}

RenderPipelinePtr getPipelineState(uint32_t key) {
  std::lock_guard lock(gPipelineLock);
  static auto& cache =
      *new std::map<uint32_t, RenderPipelinePtr>;  // never destroyed, like the driver's objects
  if (auto it = cache.find(key); it != cache.end()) return it->second;
  // Key 0x12040050 reads as shader row 4, format 0x50, blend mode 2 and, from bit 28, depth and
  // stencil.
  const uint32_t index = (key >> 16) & 0xFF;
  const ShaderRow* row = nullptr;
  for (const ShaderRow& r : kRows)
    if (r.index == index) row = &r;
  if (!row) {
    LogPrintf("ERROR: pipeline type %08x was not recognised\n", key & 0x00FF0000u);
    return nullptr;
  }
  const uint32_t format = key & 0xFFFF;
  char label[160];
  snprintf(label, sizeof label, "%s [%d]", row->label, static_cast<int>(format));
  LogPrintf("creating pipeline state %s\n", label);
  // This null is not cached, so the same key can succeed once the device and library exist.
  if (!ZeloMetalDevice || !ZeloDefaultLibrary) {
    LogPrintf("getPipelineState: %08x not found!\n", key);
    return nullptr;
  }
  RenderPipelineDescriptor d;
  d.label = label;
  d.vertex = ZeloDefaultLibrary->function(row->vertex);
  d.fragment = ZeloDefaultLibrary->function(row->fragment);
  d.colourFormat = format;
  d.blend = ZeloBlendStateForMode((key >> 24) & 0xF);
  // Only the writes are switched off; the colour format stays in the descriptor.
  d.writeColour = (key & kPipelineNoColourBit) == 0;
  // One combined format serves both attachments, so depth and stencil come together or not at all.
  if (key & kPipelineDepthBit) d.depthFormat = d.stencilFormat = kPixelFormatDepth32FStencil8;
  RenderPipelinePtr p = (d.vertex && d.fragment) ? ZeloMetalDevice->newRenderPipeline(d) : nullptr;
  if (!p) {
    // Failures are not remembered: each further request for this key tries again and logs again.
    LogPrintf("getPipelineState: %08x not found!\n", key);
    return nullptr;
  }
  cache[key] = p;
  return p;
}
