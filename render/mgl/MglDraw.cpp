/*
 * Turns immediate-mode vertices and indexed draws into commands on a context's render encoder.
 * Most setters only record into the context or its uniform block, and mglDrawIndexed later
 * combines the matrices, picks pipeline, sampler and textures, and sends the whole block. The
 * viewport, the scissor and the start of a depth prepass reach the encoder at once. mglBegin,
 * mglTexCoord2f and mglVertex2f gather vertices on the CPU; mglEnd copies them with generated
 * indices into a shared arena and draws through mglDrawIndexed. Translate, scale and rotate work
 * through currentMatrix, so a matrix mode has to be chosen before them.
 */
#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/LogPrintf.h"
#include "render/gpu/RenderContext.h"
#include "render/mgl/MglContext.h"
#include "render/objects/Maths.h"

using namespace zelo::gpu;

namespace {

constexpr uint32_t kDefaultPipelineKey = 0x40000;
constexpr uint32_t kImmediateFloorBytes = 262144;
constexpr uint32_t kImmediateStepBytes = 65536;
constexpr uint32_t kQuadVertexBytes = 128;
constexpr uint32_t kQuadBytes = 152;  // four vertices and six indices
constexpr uint64_t kArenaBytes = 4u << 20;
// The winding of front faces as the 3D objects' meshes reach the target
// through a camera (whose projection flips y for top-down targets).
constexpr Winding kMglFrontFace = Winding::CounterClockwise;

mglContext* resolve(mglContext* cx) {
  return cx ? cx : mglCurrentContext();
}

// Multiplies on the right, so the latest call acts on vertices first: a translation by 10 followed
// by a scale of 2 takes x = 3 to 16. With no current matrix the call has no effect.
void multiplyCurrent(mglContext* cx, const ZeloMat4& by) {
  if (!cx->currentMatrix) return;
  ZeloMat4 cur;
  std::memcpy(cur.m, cx->currentMatrix, sizeof cur.m);
  ZeloMat4 r = MatrixMultiply(cur, by);
  std::memcpy(cx->currentMatrix, r.m, sizeof r.m);
}

// The texture matrix lives inside the uniform block, so a write to it needs no further step before
// a draw; the other three are combined by prepareMatrices. An unknown mode gives null, which
// callers have to test.
float* matrixOf(mglContext* cx, int mode) {
  switch (mode) {
    case kMglModelView:
      return cx->modelview;
    case kMglProjection:
      return cx->projection;
    case kMglTexture:
    case kMglTextureAlias:
      return cx->uniforms.texMatrix;
    case kMglView:
      return cx->view;
    default:
      return nullptr;
  }
}

// Matrix calls leave uniforms.mvp stale, so this must run before a draw or a texel check reads it.
// The product is projection times view times modelview.
void prepareMatrices(mglContext* cx) {
  ZeloMat4 p, v, m;
  std::memcpy(p.m, cx->projection, 64);
  std::memcpy(v.m, cx->view, 64);
  std::memcpy(m.m, cx->modelview, 64);
  ZeloMat4 mvp = MatrixMultiply(MatrixMultiply(p, v), m);
  std::memcpy(cx->uniforms.mvp, mvp.m, 64);
  // The normal matrix is the upper 3x3 of modelview alone, each column padded to four floats; the
  // view matrix does not enter it.
  for (int c = 0; c < 3; ++c) {
    for (int r = 0; r < 3; ++r) cx->uniforms.normalMatrix[c * 4 + r] = cx->modelview[c * 4 + r];
    cx->uniforms.normalMatrix[c * 4 + 3] = 0;
  }
}

// The state table's first index is 0 with the depth test on and 1 with it off. A stencil mode
// outside 0 to 3 leaves the encoder's previous state in force.
void prepareDepthStencil(mglContext* cx) {
  if (cx->stencilMode < 0 || cx->stencilMode > 3 || !cx->encoder) return;
  cx->encoder->setDepthStencilState(ZeloDepthStencilStates[cx->depthTest ? 0 : 1][cx->stencilMode]);
  if (cx->stencilMode != 0) cx->encoder->setStencilReference(cx->stencilRef);
}

// Pipelines whose vertex stage is mgl's own (positions through mvp, texture
// coordinates through the texture matrix) and whose fragment stage samples
// unit 0 at the interpolated coordinate.
bool samplesAtVertexCoordinates(uint32_t key) {
  // Only bits 16 to 23 decide, so the blend and colour-write bits that drawKey adds higher up do
  // not disturb the match. The default key 0x40000 gives 4, which is accepted.
  switch ((key >> 16) & 0xFF) {
    case 2:
    case 3:
    case 4:
    case 5:
    case 10:
    case 15:
      return true;
    default:
      return false;
  }
}

// Bounds the CPU time spent walking vertices for one draw; a longer draw simply counts as not
// matching.
constexpr uint32_t kTexelCheckMostIndices = 8192;
constexpr double kTexelTolerance = 1.0 / 4096;

// Distance to the nearest whole number: 2.75 gives 0.25.
double offGrid(double v) {
  return std::fabs(v - std::round(v));
}

// True when the draw puts every pixel centre it covers on a texel centre of
// unit 0: texture coordinates (in texels) are the window position, mirrored
// or not, plus a whole offset, at every vertex, and the vertices share one
// clip w (no perspective). A linear filter there gives the texel itself, as
// the nearest one does, for a good deal more work on a software rasteriser.
bool drawsTexelPerPixel(const mglContext* cx, const BufferPtr& buffer, uint32_t indexCount,
                        uint32_t indexOffset, int32_t baseVertex) {
  // Each false from here on only means the draw keeps a linear filter, so doubtful input is turned
  // down. The indices are read as 32-bit values, hence the multiple of four.
  if (!buffer || indexCount < 3 || indexCount > kTexelCheckMostIndices || indexOffset % 4 != 0) return false;
  const size_t length = buffer->length();
  // The first test keeps the unsigned subtraction in the second from wrapping.
  if (indexOffset > length || (length - indexOffset) / 4 < indexCount) return false;
  const auto* bytes = static_cast<const uint8_t*>(buffer->contents());
  if (!bytes) return false;
  const auto* indices = reinterpret_cast<const uint32_t*>(bytes + indexOffset);
  const float* m = cx->uniforms.mvp;
  const float* t = cx->uniforms.texMatrix;
  const double vx = cx->viewport[0], vy = cx->viewport[1], vw = cx->viewport[2], vh = cx->viewport[3];
  // The mirroring argument below holds only for a viewport with whole edges and sizes.
  if (vw <= 0 || vh <= 0 || offGrid(vx) != 0 || offGrid(vy) != 0 || offGrid(vw) != 0 || offGrid(vh) != 0)
    return false;
  double w0 = 0, x0 = 0, y0 = 0, u0 = 0, v0 = 0;
  int sx = 0, sy = 0;
  for (uint32_t i = 0; i < indexCount; ++i) {
    // Summed in signed 64 bits so that a negative baseVertex or a huge index is caught by the
    // range test instead of wrapping.
    const int64_t at = static_cast<int64_t>(indices[i]) + baseVertex;
    if (at < 0 || static_cast<uint64_t>(at + 1) * sizeof(MglVertex) > length) return false;
    MglVertex p;
    std::memcpy(&p, bytes + static_cast<size_t>(at) * sizeof(MglVertex), sizeof p);
    const double cxp = double(m[0]) * p.x + double(m[4]) * p.y + double(m[8]) * p.z + m[12];
    const double cyp = double(m[1]) * p.x + double(m[5]) * p.y + double(m[9]) * p.z + m[13];
    const double cwp = double(m[3]) * p.x + double(m[7]) * p.y + double(m[11]) * p.z + m[15];
    // Written as a negated comparison so that a NaN is turned down along with zero, before the
    // divisions by w.
    if (!(std::fabs(cwp) > 0)) return false;
    // Window position with y counted from either edge: mirroring about a
    // whole viewport keeps pixel centres on pixel centres.
    const double x = vx + (cxp / cwp + 1) * vw / 2;
    // With a viewport at 0 and 200 high, a y/w of -0.5 lands at 0 + 0.5 * 200 / 2 = 50.
    const double y = vy + (cyp / cwp + 1) * vh / 2;
    const double u = double(t[0]) * p.s + double(t[4]) * p.t + t[12];
    const double v = double(t[1]) * p.s + double(t[5]) * p.t + t[13];
    if (i == 0) {
      w0 = cwp, x0 = x, y0 = y, u0 = u, v0 = v;
      continue;
    }
    // Unequal w would make the interpolation between vertices perspective, and then matching at
    // the vertices would say nothing about the pixels between them.
    if (std::fabs(cwp - w0) > 1e-6 * std::fabs(w0)) return false;
    const double dx = x - x0, dy = y - y0, du = u - u0, dv = v - v0;
    // The first vertex at least half a pixel away from vertex 0 on an axis fixes that axis's
    // direction: dx = 100 with du = 100 gives 1, with du = -100 gives -1. Later vertices must
    // agree with it.
    if (sx == 0 && std::fabs(dx) >= 0.5) sx = (du > 0) == (dx > 0) ? 1 : -1;
    if (sy == 0 && std::fabs(dy) >= 0.5) sy = (dv > 0) == (dy > 0) ? 1 : -1;
    // Texels must advance exactly as far as pixels do: 100 pixels across 50 texels misses by 50
    // and fails.
    if (std::fabs(du - (sx ? sx : 1) * dx) > kTexelTolerance ||
        std::fabs(dv - (sy ? sy : 1) * dy) > kTexelTolerance)
      return false;
  }
  if (sx == 0 || sy == 0) return false;  // covers no whole pixel across: not worth it
  // The steps match by now, so only the offset at vertex 0 is left to check. Unmirrored, x0 = 10
  // with u0 = 3 leaves -7 and passes; u0 = 3.5 leaves -6.5, which would put pixel centres on texel
  // edges.
  return offGrid(u0 - sx * x0) <= kTexelTolerance && offGrid(v0 - sy * y0) <= kTexelTolerance;
}

// Packs the per-draw state into the pipeline key: blend mode in bits 24 to 27, colour writes off
// in bit 29. The default key with blend mode 2 becomes 0x02040000, and 0x22040000 with colour
// writes off.
uint32_t drawKey(const mglContext* cx) {
  return (cx->pipelineKey ? cx->pipelineKey : kDefaultPipelineKey) | (cx->colourWritesOff ? 0x20000000u : 0u) |
         ((static_cast<uint32_t>(cx->blendMode) & 0xF) << 24);
}

}  // namespace

// Applies the same two tests by which mglDrawIndexed picks the nearest sampler, so the answer
// holds only until a matrix, the viewport, the key, the texture or the vertices change. It
// rewrites the context's mvp on the way.
bool mglDrawSamplesTexelCentres(mglContext* cx, uint32_t indexCount, uint32_t indexOffset, const BufferPtr& buffer,
                                int32_t baseVertex) {
  cx = resolve(cx);
  if (!cx || !cx->tex) return false;
  prepareMatrices(cx);
  return samplesAtVertexCoordinates(drawKey(cx)) &&
         drawsTexelPerPixel(cx, buffer ? buffer : cx->immediateBuffer, indexCount, indexOffset, baseVertex);
}

// Both inputs are copied before out is written, so out may be the same array as a or b.
void ZeloMatrixMultiply(float* out, const float* a, const float* b) {
  ZeloMat4 x, y;
  std::memcpy(x.m, a, 64);
  std::memcpy(y.m, b, 64);
  ZeloMat4 r = MatrixMultiply(x, y);
  std::memcpy(out, r.m, 64);
}

// Vertices and indices come from one buffer, the last mglEnd's when none is given. indexOffset
// counts bytes from the buffer's start, while baseVertex counts whole vertices and is added to
// each index.
void mglDrawIndexed(mglContext* cx, uint32_t indexCount, uint32_t indexOffset, const BufferPtr& buffer,
                    PrimitiveType primitive, int32_t baseVertex) {
  cx = resolve(cx);
  if (!cx || !cx->encoder) return;
  const BufferPtr& buf = buffer ? buffer : cx->immediateBuffer;
  prepareMatrices(cx);
  cx->uniforms.drawFlag = 1;
  cx->uniforms.vignettesOn = (cx->vign || cx->vignY) ? 1 : 0;
  const uint32_t key = drawKey(cx);
  if (!mglSelectPipeline(cx, key)) {
    LogPrintf("setGraphicsPipeLine %08x failed\n", key);
    return;
  }
  MtlRenderEncoder* e = cx->encoder;
  // Without a clip inside the target, corners, an alpha test that could
  // fire or vignettes, the draw runs the lean fragment variant.
  const MglUniforms& u = cx->uniforms;
  const float tw = static_cast<float>(cx->width ? cx->width : cx->targetTexture->width());
  const float th = static_cast<float>(cx->height ? cx->height : cx->targetTexture->height());
  // The clip rectangle holds edges, not a size, so one running from 0 to the target's full width
  // and height does not count as clipping.
  const bool clips = u.clipCornersOn != 0 || u.clipRect[0] > 0 || u.clipRect[1] > 0 || u.clipRect[2] < tw ||
                     u.clipRect[3] < th;
  // A negative alpha factor or offset counts too, since it can take alpha below a threshold of 0.
  const bool alphaTest = u.alphaThreshold > 0 || u.colourMultiply[3] < 0 || u.colourAdd[3] < 0;
  e->setLeanFragments(!clips && !alphaTest && !cx->vign && !cx->vignY);
  prepareDepthStencil(cx);
  e->setCullMode(cx->cullBack ? CullMode::Back : CullMode::None, kMglFrontFace);
  // The cheap key test comes before the vertex walk, so pipelines that cannot qualify never pay
  // for it. Mip filtering is used only when the texture has more than one level.
  const SamplerPtr& texSampler =
      !cx->tex ? ZeloSamplerEdgeLinearPixel
      : (samplesAtVertexCoordinates(key) && drawsTexelPerPixel(cx, buf, indexCount, indexOffset, baseVertex))
          ? ZeloSamplerZeroNearestPixel
      : cx->tex->mipLevels() > 1 ? ZeloSamplerZeroLinearMipPixel
                                 : ZeloSamplerZeroLinearPixel;
  e->setFragmentSampler(texSampler, 0);
  e->setFragmentSampler(ZeloSamplerEdgeLinear, 1);
  // Units 0 to 2 get a texture at every draw, with the white texel standing in for an unset one,
  // so nothing bound by an earlier draw lingers.
  e->setFragmentTexture(cx->tex ? cx->tex : ZeloWhiteTexel, 0);
  e->setFragmentTexture(cx->vign ? cx->vign : ZeloWhiteTexel, 1);
  e->setFragmentTexture(cx->vignY ? cx->vignY : ZeloWhiteTexel, 2);
  e->setUniformBytes(&cx->uniforms, sizeof cx->uniforms);
  // Bound from byte 0 whatever the draw; baseVertex selects the start, which lets all draws from
  // one arena keep the same binding.
  e->setVertexBuffer(buf, 0, 2);
  e->drawIndexed(primitive, indexCount, buf, indexOffset, baseVertex);
  // A blend mode lasts for one draw and must be set again before the next that needs it.
  cx->blendMode = 0;
  cx->spare = false;
}

// Starts a new vertex list and drops one left unfinished. Modes of 10 and above are stored as no
// primitive.
void mglBegin(int mode, mglContext* cx) {
  cx = resolve(cx);
  if (!cx) return;
  cx->primitive = mode >= kMglNoPrimitive ? kMglNoPrimitive : mode;
  cx->vertices.clear();
  cx->texCoordSet = false;
  cx->texCoord[0] = cx->texCoord[1] = 0;
}

void mglTexCoord2f(mglContext* cx, float s, float t) {
  cx = resolve(cx);
  if (!cx) return;
  cx->texCoord[0] = s;
  cx->texCoord[1] = t;
  cx->texCoordSet = true;
}

// Takes the texture coordinate current at this moment, so mglTexCoord2f has to come before the
// vertex it belongs to; one coordinate serves every vertex until the next is set.
void mglVertex2f(mglContext* cx, float x, float y) {
  cx = resolve(cx);
  if (!cx) return;
  cx->vertices.push_back({x, y, 0, 1, cx->texCoord[0], cx->texCoord[1], {0, 0}});
}

// Draws quads only; other modes discard their vertices. Vertices beyond a multiple of four are
// ignored, so seven make one quad. immediateBuffer is dropped first, so after an early return
// there is no old buffer for a draw to fall back on.
void mglEnd(mglContext* cx) {
  cx = resolve(cx);
  if (!cx) return;
  cx->immediateBuffer.reset();
  cx->immediateCapacity = 0;
  const uint32_t quads = cx->primitive == kMglQuads ? static_cast<uint32_t>(cx->vertices.size() / 4) : 0;
  if (quads == 0 || !ZeloMetalDevice) {
    cx->vertices.clear();
    return;
  }
  const uint64_t need = static_cast<uint64_t>(quads) * kQuadBytes;
  // Rounds up in 64 KiB steps above a 256 KiB floor: 2000 quads need 304000 bytes and get 327680.
  // The figure affects a new arena's size only once it passes kArenaBytes.
  const uint64_t capacity = need < kImmediateFloorBytes
                                ? kImmediateFloorBytes
                                : (need + kImmediateStepBytes) / kImmediateStepBytes * kImmediateStepBytes;
  cx->immediateCapacity = static_cast<uint32_t>(capacity);
  if (!cx->immediateArena || cx->arenaUsed + need > cx->immediateArena->length()) {
    // The context lets go of the full arena before the search below, because its own reference
    // would count in use_count. The pool still keeps the buffer alive.
    cx->immediateArena.reset();
    cx->arenaUsed = 0;
    const uint64_t arenaBytes = std::max<uint64_t>(capacity, kArenaBytes);
    // A pool buffer that no command buffer holds any more.
    for (BufferPtr& b : cx->immediatePool) {
      if (b.use_count() == 1 && b->length() >= arenaBytes) {
        cx->immediateArena = b;
        break;
      }
    }
    if (!cx->immediateArena) {
      cx->immediateArena = ZeloMetalDevice->newBuffer(arenaBytes);
      // The quads are lost, but with no arena set the next mglEnd tries again.
      if (!cx->immediateArena) {
        cx->vertices.clear();
        return;
      }
      cx->immediatePool.push_back(cx->immediateArena);
    }
  }
  cx->immediateBuffer = cx->immediateArena;
  cx->immediateOffset = cx->arenaUsed;
  // Rounded to whole 32-byte vertices because the next draw's offset has to convert exactly to a
  // base vertex: one quad takes 152 bytes, reserves 160, and the next draw starts at vertex 5.
  cx->arenaUsed += static_cast<uint32_t>((need + 31) / 32 * 32);
  auto* base = static_cast<uint8_t*>(cx->immediateBuffer->contents()) + cx->immediateOffset;
  auto* v = reinterpret_cast<MglVertex*>(base);
  for (uint32_t i = 0; i < quads * 4; ++i) {
    v[i] = cx->vertices[i];
    v[i].w = 1;
  }
  // The indices follow directly after the vertices, 128 bytes on for each quad, in the same
  // reservation.
  auto* idx = reinterpret_cast<uint32_t*>(base + quads * kQuadVertexBytes);
  uint32_t n = 0;
  for (uint32_t q = 0; q < quads; ++q) {
    const uint32_t c = q * 4;
    // Corners arrive in order round the quad, but a strip needs the last two swapped. With several
    // quads the first and last index of each are doubled, and the resulting empty triangles
    // separate them: two quads give 0 0 1 3 2 2 4 4 5 7 6 6.
    if (quads > 1) idx[n++] = c;
    idx[n++] = c;
    idx[n++] = c + 1;
    idx[n++] = c + 3;
    idx[n++] = c + 2;
    if (quads > 1) idx[n++] = c + 2;
  }
  // With an arena offset of 160 and one quad, the indices start at byte 288 and the base vertex is
  // 5.
  mglDrawIndexed(cx, n, cx->immediateOffset + quads * kQuadVertexBytes, cx->immediateBuffer,
                 PrimitiveType::TriangleStrip, static_cast<int32_t>(cx->immediateOffset / sizeof(MglVertex)));
  cx->vertices.clear();
}

// The alias mode clears currentMatrix instead of selecting the texture matrix, so matrix calls
// that require a current matrix do nothing until another mode is chosen.
void mglMatrixMode(int mode, mglContext* cx) {
  cx = resolve(cx);
  if (!cx) return;
  cx->matrixMode = mode;
  cx->currentMatrix = matrixOf(cx, mode == kMglTextureAlias ? -1 : mode);
}

void mglLoadIdentity(mglContext* cx) {
  cx = resolve(cx);
  if (!cx || !cx->currentMatrix) return;
  ZeloMat4 i = MatrixIdentity();
  std::memcpy(cx->currentMatrix, i.m, 64);
}

// The mode argument picks the destination, whatever mode is current, and the current mode stays as
// it was. Some current matrix must still have been selected.
void mglLoadMatrixf(const float* m, int mode, mglContext* cx) {
  cx = resolve(cx);
  if (!cx || !cx->currentMatrix || !m) return;
  if (float* dst = matrixOf(cx, mode)) std::memcpy(dst, m, 64);
}

void mglGetMatrix(int mode, float* out, mglContext* cx) {
  cx = resolve(cx);
  if (!cx || !cx->currentMatrix || !out) return;
  if (float* src = matrixOf(cx, mode)) std::memcpy(out, src, 64);
}

// Points into the context itself, so writes through it show at the next draw and it must not
// outlive the context.
float* mglMatrixPointer(int mode, mglContext* cx) {
  cx = resolve(cx);
  return cx ? matrixOf(cx, mode) : nullptr;
}

void mglTranslatef(mglContext* cx, float x, float y, float z) {
  cx = resolve(cx);
  if (cx) multiplyCurrent(cx, MatrixTranslation(x, y, z));
}

void mglScalef(mglContext* cx, float x, float y, float z) {
  cx = resolve(cx);
  if (cx) multiplyCurrent(cx, MatrixScale(x, y, z));
}

void mglRotateAxis(int axis, mglContext* cx, float degrees) {
  cx = resolve(cx);
  if (!cx || axis < 0 || axis > 2) return;
  const float a = static_cast<float>(DegreesToRadians(degrees));
  multiplyCurrent(cx, MatrixRotation(a, axis == 0, axis == 1, axis == 2));
}

void mglRotateGL(mglContext* cx, float degrees, float x, float y, float z) {
  LogLine("mglRotateGL(float ang, float x, float y, float z, mglContextRef cx) is UNTESTED!");
  if (!cx) return;
  multiplyCurrent(cx, MatrixRotation(static_cast<float>(DegreesToRadians(degrees)), x, y, z));
}

// Replaces the projection whatever the matrix mode, where OpenGL's glOrtho multiplies the current
// matrix.
void mglOrtho(mglContext* cx, float l, float r, float b, float t, float n, float f) {
  cx = resolve(cx);
  if (!cx) return;
  ZeloMat4 o = MatrixOrtho(l, r, b, t, n, f);
  std::memcpy(cx->projection, o.m, 64);
}

// Replaces the current matrix with one from pixels to the -1 to 1 range. A positive height puts y
// = 0 at -1; a negative one puts it at 1 and runs the other way: width 200 and height -100 take
// (50, 25) to (-0.5, 0.5). z becomes 0.
void mglPixelMatrix(float width, float height, mglContext* cx) {
  cx = resolve(cx);
  if (!cx || !cx->currentMatrix || width == 0 || height == 0) return;
  const float h = height < 0 ? 1.0f : -1.0f;
  ZeloMat4 m = MatrixMultiply(MatrixTranslation(-1, h, 0), MatrixScale(2 / width, 2 / height, 0));
  std::memcpy(cx->currentMatrix, m.m, 64);
}

void mglSetTexture(const TexturePtr& t, int, mglContext* cx) {
  cx = resolve(cx);
  if (cx) cx->tex = t;
}

TexturePtr mglGetTexture(int, mglContext* cx) {
  cx = resolve(cx);
  return cx ? cx->tex : nullptr;
}

void mglSetVignetteTexture(const TexturePtr& t, mglContext* cx) {
  cx = resolve(cx);
  if (cx) cx->vign = t;
}

void mglSetVignetteYTexture(const TexturePtr& t, mglContext* cx) {
  cx = resolve(cx);
  if (cx) cx->vignY = t;
}

// Also resets the added colour and the two extra values, undoing an earlier mglSetColorTransform.
// The master level is copied now, so a later change to it shows only after another colour call.
void mglColor4f(mglContext* cx, float r, float g, float b, float a) {
  cx = resolve(cx);
  if (!cx) return;
  MglUniforms& u = cx->uniforms;
  u.colourMultiply[0] = r;
  u.colourMultiply[1] = g;
  u.colourMultiply[2] = b;
  u.colourMultiply[3] = a;
  for (float& v : u.colourAdd) v = 0;
  u.colourExtra[0] = 0;
  u.colourExtra[1] = 1;
  u.globalLevel = ZeloGlobalMasterLevel;
}

void mglColor4fv(const float* rgba, mglContext* cx) {
  if (rgba) mglColor4f(cx, rgba[0], rgba[1], rgba[2], rgba[3]);
}

void mglSetColorTransform(const renderColours* c, mglContext* cx) {
  cx = resolve(cx);
  if (!cx || !c) return;
  std::memcpy(cx->uniforms.colourMultiply, c->multiply, 16);
  std::memcpy(cx->uniforms.colourAdd, c->add, 16);
  cx->uniforms.colourExtra[0] = c->bri;
  cx->uniforms.colourExtra[1] = c->cst;
  cx->uniforms.globalLevel = ZeloGlobalMasterLevel;
}

void mglSetPipelineKey(uint32_t key, mglContext* cx) {
  if (cx) cx->pipelineKey = key;
}

// The rectangle is kept because the texel check computes window positions from it; without an
// encoder nothing is recorded.
void mglViewport(mglContext* cx, double x, double y, double w, double h, double n, double f) {
  cx = resolve(cx);
  if (!cx || !cx->encoder) return;
  cx->encoder->setViewport(x, y, w, h, n, f);
  cx->viewport[0] = x;
  cx->viewport[1] = y;
  cx->viewport[2] = w;
  cx->viewport[3] = h;
}

void mglScissor(mglContext* cx, int x, int y, int w, int h) {
  cx = resolve(cx);
  if (!cx || !cx->encoder || !cx->targetTexture) return;
  // A texture target records no size; its texture's size bounds the scissor.
  const int tw = cx->width ? static_cast<int>(cx->width) : cx->targetTexture->width();
  const int th = cx->height ? static_cast<int>(cx->height) : cx->targetTexture->height();
  // Metal requires the scissor to lie within the target, so the origin is clamped first and the
  // size then cut to what remains: on a target 100 wide, x = 90 with w = 30 leaves 10.
  x = std::max(0, std::min(x, tw));
  y = std::max(0, std::min(y, th));
  if (x + w > tw) w = tw - x;
  if (y + h > th) h = th - y;
  cx->encoder->setScissor(x, y, std::max(0, w), std::max(0, h));
}

// Stored as edges: (10, 20, 30, 40) becomes 10, 20, 40, 60.
void mglSetClipRect(mglContext* cx, float x, float y, float w, float h) {
  cx = resolve(cx);
  if (!cx) return;
  const float r[4] = {x, y, x + w, y + h};
  std::memcpy(cx->uniforms.clipRect, r, sizeof r);
}

void mglSetClipCorners(mglContext* cx, const float corners[6]) {
  cx = resolve(cx);
  if (cx && corners) std::memcpy(cx->uniforms.clipCorners, corners, 24);
}

// Turns the corner test off as well, so mglEnableClipCorners has to come after this, not before.
void mglResetClipCorners(mglContext* cx) {
  cx = resolve(cx);
  if (!cx) return;
  const float corners[6] = {0, 0, 0, 65535, 65535, 65535};
  std::memcpy(cx->uniforms.clipCorners, corners, sizeof corners);
  cx->uniforms.clipCornersOn = 0;
}

void mglEnableClipCorners(bool on, mglContext* cx) {
  cx = resolve(cx);
  if (cx) cx->uniforms.clipCornersOn = on;
}

// Takes effect at the next draw. The reference keeps its low eight bits, so 256 becomes 0.
void mglStencil(int mode, int ref, mglContext* cx) {
  cx = resolve(cx);
  if (!cx) return;
  cx->stencilMode = mode;
  cx->stencilRef = static_cast<uint8_t>(ref);
}

void mglColorWritesOff(bool off, mglContext* cx) {
  cx = resolve(cx);
  if (cx) cx->colourWritesOff = off;
}

void mglSetAlphaThreshold(mglContext* cx, float value) {
  cx = resolve(cx);
  if (cx) cx->uniforms.alphaThreshold = value;
}

void mglCullBack(bool on, mglContext* cx) {
  cx = resolve(cx);
  if (cx) cx->cullBack = on;
}

// There is one set of saved values, so prepasses must not nest: a second begin would save the
// prepass state over the caller's.
void mglBeginDepthPrepass(mglContext* cx) {
  cx = resolve(cx);
  if (!cx) return;
  cx->savedStencilMode = cx->stencilMode;
  cx->savedStencilRef = cx->stencilRef;
  cx->savedDepthTest = cx->depthTest;
  cx->savedColourWritesOff = cx->colourWritesOff;
  cx->savedAlphaThreshold = cx->uniforms.alphaThreshold;
  cx->depthPrepass = true;
  cx->depthTest = true;
  cx->stencilMode = 0;
  cx->stencilRef = 0;
  cx->colourWritesOff = true;
  cx->uniforms.alphaThreshold = 0;
  // Applies to the encoder at once, but a following mglDrawIndexed sets both again from the
  // context's fields, with culling taken from cullBack.
  if (cx->encoder) {
    cx->encoder->setDepthStencilState(ZeloDepthStencilStates[0][0]);
    cx->encoder->setCullMode(CullMode::Back, kMglFrontFace);
  }
}

// Restores the context's fields only; the encoder keeps its prepass state until the next
// mglDrawIndexed. Without a matching begin it would bring back whatever was saved last.
void mglEndDepthPrepass(mglContext* cx) {
  cx = resolve(cx);
  if (!cx) return;
  cx->stencilMode = cx->savedStencilMode;
  cx->stencilRef = cx->savedStencilRef;
  cx->depthTest = cx->savedDepthTest;
  cx->colourWritesOff = cx->savedColourWritesOff;
  cx->uniforms.alphaThreshold = cx->savedAlphaThreshold;
  cx->depthPrepass = false;
}

// Each light is 20 floats, 80 bytes. A null light keeps what its slot held, while the flag is
// replaced every time.
void mglSetLights(const float first[20], const float second[20], const float third[20], uint8_t flag,
                  mglContext* cx) {
  cx = resolve(cx);
  if (!cx) return;
  if (first) std::memcpy(cx->uniforms.lights[0], first, 80);
  if (second) std::memcpy(cx->uniforms.lights[1], second, 80);
  if (third) std::memcpy(cx->uniforms.lights[2], third, 80);
  cx->uniforms.lightFlag = flag;
}

void mglClearLights(mglContext* cx) {
  cx = resolve(cx);
  if (!cx) return;
  std::memset(cx->uniforms.lights, 0, sizeof cx->uniforms.lights);
  cx->uniforms.lightFlag = 0;
}
