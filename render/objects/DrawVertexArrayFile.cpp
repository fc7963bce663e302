/*
 * Draws a vertex-array image by walking its records in order. A vertex record replaces the current
 * vertex list, and each index record that follows draws from it with one indexed call. When the
 * object's gobo values apply, a vertex record also sets up a texture matrix that places the
 * texture over that record's extent. The texture matrix and the vignette texture are saved before
 * the walk and put back after it, so failures inside the loop leave it with break rather than
 * return.
 */
#include "render/objects/DrawVertexArrayFile.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "control/DisplayObject.h"
#include "core/LogPrintf.h"
#include "render/gpu/RenderContext.h"
#include "render/mgl/MglContext.h"
#include "render/objects/Maths.h"
#include "render/objects/TnVisualObject.h"
#include "render/objects/VertexArrayImage.h"

namespace {

constexpr int kGoboRest = 127;
constexpr double kScaleStep = -0.015748031496062992;  // -2 / 127
constexpr double kRotationStep = 1.40625;             // degrees a step
constexpr double kOffsetStep = 0.0078125;             // 1 / 128
constexpr int kQuerySize = 2;
constexpr int kQueryGoboValues = 10;

// Position offset (floats) of a layout, and its texture offset (-1: none).
int PositionFloats(uint32_t layout) {
  // The offset is the number of floats packed ahead of the position: two for texture coordinates
  // and three for a normal, so kGlT2FN3FV3F gives 5. Layouts not listed are read as starting with
  // the position.
  switch (layout) {
    case zelo::kGlN3FV3F:
      return 3;
    case zelo::kGlT2FV3F:
      return 2;
    case zelo::kGlT2FN3FV3F:
      return 5;
    default:
      return 0;
  }
}
bool HasTexture(uint32_t layout) {
  return layout == zelo::kGlT2FV3F || layout == zelo::kGlT2FN3FV3F;
}

// Works on the texture matrix itself, whichever matrix mode is selected, and does nothing when the
// context yields no pointer.
void Multiply(mglContext* cx, const ZeloMat4& m) {
  float* cur = mglMatrixPointer(kMglTexture, cx);
  if (cur) ZeloMatrixMultiply(cur, cur, m.m);
}

}  // namespace

// The scale is exponential and falls as S rises: 0 gives exp(2), about 7.39, 127 gives 1 and 254
// gives exp(-2), about 0.135. R = 191 turns by 64 x 1.40625 = 90 degrees. X = 127 gives the
// centre, 0.5, and X = 255 gives 1.5.
GoboTransform GoboTransformFromValues(int S, int R, int X, int Y) {
  GoboTransform g;
  g.factor = std::exp((S - kGoboRest) * kScaleStep);
  g.rotation = (R - kGoboRest) * kRotationStep;
  g.xOffset = (X - kGoboRest) * kOffsetStep + 0.5;
  g.yOffset = (Y - kGoboRest) * kOffsetStep + 0.5;
  return g;
}

bool DrawVertexArrayFile(std::span<const uint8_t> image, TnVisualObject* object, bool transform,
                         const float* maskMatrix, const VertexArraySecondTexture* second, mglContext* cx) {
  // An explicit context wins, then the object's own, then the thread's current one.
  if (!cx && object) cx = object->DrawingContext();
  if (!cx) cx = mglCurrentContext();
  if (!cx || !ZeloMetalDevice) return false;

  GoboTransform g;
  bool transformed = false;
  if (object && transform) {
    zelo::VisualHostRecord size;
    TnVisualObject::ParameterCallback(object, size, kQuerySize);
    zelo::VisualHostRecord values;
    int v[4] = {kGoboRest, kGoboRest, kGoboRest, kGoboRest};
    // If the query for the values fails, the neutral 127s stay. Whether a placement is used at all
    // depends on the first word of the size query.
    if (TnVisualObject::ParameterCallback(object, values, kQueryGoboValues) == 0)
      for (int i = 0; i < 4; ++i) v[i] = static_cast<int>(static_cast<int64_t>(values.words[i]));
    if (size.words[0] != 0) {
      transformed = true;
      g = GoboTransformFromValues(v[0], v[1], v[2], v[3]);
    }
  }
  const zelo::VtxaWalk walk = zelo::WalkVertexArrayImage(image);
  // A rejected image returns before any drawing state has been changed, so there is nothing to
  // restore.
  if (!walk.accepted) return false;

  if (!cx->currentMatrix) mglMatrixMode(kMglModelView, cx);
  float savedTexture[16];
  mglGetMatrix(kMglTexture, savedTexture, cx);
  const zelo::gpu::TexturePtr savedVignette = cx->vign;
  const zelo::gpu::TexturePtr texture = mglGetTexture(0, cx);
  // Without a bound texture the size counts as 1 x 1, which keeps the coordinates in the range 0
  // to 1.
  const double texW = texture ? texture->width() : 1, texH = texture ? texture->height() : 1;

  std::vector<MglVertex> verts;
  bool haveVertices = false, texRangeSeen = false, drew = false;
  for (const zelo::VtxaChunk& c : walk.chunks) {
    if (c.tag == zelo::kVtxaTagIndex) {
      zelo::VtxaIndices list;
      // An index list ahead of the first vertex record has nothing to refer to and is skipped.
      if (!haveVertices) continue;
      if (!zelo::ReadVtxaIndices(image, c, list) || list.type != zelo::kGlUnsignedInt) {
        LogPrintf("### vertex-array image: an index list does not fit its record, not drawn\n");
        break;
      }
      std::vector<uint32_t> idx;
      zelo::gpu::PrimitiveType primitive = zelo::gpu::PrimitiveType::Triangle;
      const uint32_t n = list.count;
      bool inRange = true;
      // Every index is checked before a buffer is made, so the draw cannot reach past the
      // vertices. An empty list passes here and is skipped further down.
      for (uint32_t i = 0; i < n; ++i) inRange = inRange && list.at(i) < verts.size();
      if (!inRange) {
        LogPrintf("### vertex-array image: an index names no vertex, not drawn\n");
        break;
      }
      switch (list.primitive) {
        case zelo::kGlTriangles:
          for (uint32_t i = 0; i < n; ++i) idx.push_back(list.at(i));
          break;
        case zelo::kGlTriangleStrip:
          primitive = zelo::gpu::PrimitiveType::TriangleStrip;
          for (uint32_t i = 0; i < n; ++i) idx.push_back(list.at(i));
          break;
        case zelo::kGlTriangleFan:
          // Fans become separate triangles around the first index: 0 1 2 3 4 gives (0 1 2), (0 2
          // 3) and (0 3 4). Writing the test as k + 1 < n keeps the unsigned count from wrapping
          // for short lists.
          for (uint32_t k = 1; k + 1 < n; ++k) idx.insert(idx.end(), {list.at(0), list.at(k), list.at(k + 1)});
          break;
        case zelo::kGlQuads:
          // Each quad is split along its first diagonal: 0 1 2 3 gives 0 1 2 and 0 2 3. Leftover
          // indices are dropped, so a list of 10 yields two quads.
          for (uint32_t q = 0; q + 3 < n; q += 4)
            idx.insert(idx.end(),
                       {list.at(q), list.at(q + 1), list.at(q + 2), list.at(q), list.at(q + 2), list.at(q + 3)});
          break;
        default:
          break;
      }
      if (idx.empty()) continue;
      // Each index list gets its own buffer, holding the whole current vertex list followed by the
      // indices. The vertex byte count is therefore also the byte offset of the indices.
      const size_t vertexBytes = verts.size() * sizeof(MglVertex);
      zelo::gpu::BufferPtr buffer = ZeloMetalDevice->newBuffer(vertexBytes + idx.size() * 4);
      if (!buffer || !buffer->contents()) break;
      auto* base = static_cast<uint8_t*>(buffer->contents());
      std::memcpy(base, verts.data(), vertexBytes);
      std::memcpy(base + vertexBytes, idx.data(), idx.size() * 4);
      mglDrawIndexed(cx, static_cast<uint32_t>(idx.size()), static_cast<uint32_t>(vertexBytes), buffer, primitive);
      drew = true;
    } else if (c.tag == zelo::kVtxaTagVertex) {
      zelo::VtxaVertices vx;
      if (!zelo::ReadVtxaVertices(image, c, vx) || vx.stride == 0) {
        LogPrintf("### vertex-array image: vertex record of format %04X does not fit, not drawn\n", vx.layout);
        break;
      }
      // With a mask matrix in a transformed draw, the image's own texture coordinates are ignored
      // and positions are used in their place.
      const bool ownTexture = HasTexture(vx.layout) && !(transformed && maskMatrix);
      // The matrix is rebuilt for each vertex record because the extent differs. Without a mask, a
      // texture-range record met earlier leaves the texture matrix as it was.
      if (transformed && (maskMatrix || !texRangeSeen)) {
        const double ex = vx.xMax - vx.xMin, ey = vx.yMax - vx.yMin;
        // Read from the last call to the first, as in OpenGL: centre the extent on the origin,
        // rotate, scale the extent to the factor, shift by the offsets, then flip and scale to
        // texels. With neutral values xMin goes to 0, xMax to texW, yMin to texH and yMax to 0. A
        // mask matrix acts before all of these.
        mglMatrixMode(kMglTexture, cx);
        mglLoadIdentity(cx);
        // Texture coordinates in texels of the bound texture, whose bottom
        // row comes first.
        mglTranslatef(cx, 0, static_cast<float>(texH), 0);
        mglScalef(cx, static_cast<float>(texW), static_cast<float>(-texH), 1);
        mglTranslatef(cx, static_cast<float>(g.xOffset), static_cast<float>(g.yOffset), 0);
        // An extent of zero, as in a straight line, uses the factor alone to avoid dividing by
        // zero.
        mglScalef(cx, static_cast<float>(ex != 0 ? g.factor / ex : g.factor),
                  static_cast<float>(ey != 0 ? g.factor / ey : g.factor), 1);
        if (g.rotation != 0)
          Multiply(cx, MatrixRotation(static_cast<float>(DegreesToRadians(g.rotation)), 0, 0, 1));
        mglTranslatef(cx, static_cast<float>(-(vx.xMax + vx.xMin) / 2), static_cast<float>(-(vx.yMax + vx.yMin) / 2),
                      0);
        if (maskMatrix) {
          ZeloMat4 m;
          std::memcpy(m.m, maskMatrix, sizeof m.m);
          Multiply(cx, m);
        }
      }
      const int p = PositionFloats(vx.layout);
      const int floats = static_cast<int>(vx.stride / 4);
      const double ex = vx.xMax - vx.xMin, ey = vx.yMax - vx.yMin;
      verts.assign(vx.count, MglVertex{});
      std::vector<float> f(static_cast<size_t>(floats));
      for (uint32_t i = 0; i < vx.count; ++i) {
        // The vertex is copied into floats first, since the image's bytes need not be aligned for
        // float access.
        std::memcpy(f.data(), vx.data.data() + static_cast<size_t>(i) * vx.stride, vx.stride);
        MglVertex& out = verts[i];
        out.x = f[p];
        out.y = f[p + 1];
        out.z = vx.layout == zelo::kGlV2F ? 0 : f[p + 2];
        out.w = 1;
        if (ownTexture) {
          out.s = f[0];
          out.t = f[1];
        } else if (transformed) {
          // The position serves as texture coordinate, and the texture matrix set up above does
          // the placing.
          out.s = out.x;
          out.t = out.y;
        }
        if (second) {
          // Maps an extent centred on the origin to 0..1: with an extent of 4, x = -2 gives 0 and
          // x = 2 gives 1.
          out.spare[0] = static_cast<float>(ex != 0 ? 0.5 + out.x / ex : 0.5);
          out.spare[1] = static_cast<float>(ey != 0 ? 0.5 + out.y / ey : 0.5);
        }
      }
      if (second) mglSetVignetteTexture(second->texture, cx);
      haveVertices = true;
    } else if (c.tag == zelo::kVtxaTagTexRange) {
      // Affects only the vertex records that come after this one.
      texRangeSeen = true;
    } else {
      LogPrintf("unknown item '%.4s' %d bytes\n", reinterpret_cast<const char*>(image.data() + c.offset + 4),
                static_cast<int>(c.length));
    }
  }
  // Only logged: what the earlier records drew stands, and the result still tells whether anything
  // was drawn.
  if (walk.malformed) LogPrintf("### vertex-array image: a record runs past its %zu bytes\n", image.size());
  mglSetVignetteTexture(savedVignette, cx);
  if (transformed) mglLoadMatrixf(savedTexture, kMglTexture, cx);
  // The matrix mode is left at model-view, whatever it was on entry.
  mglMatrixMode(kMglModelView, cx);
  return drew;
}

// The words are plain addresses, so the image, the mask and the second texture must stay alive for
// the whole call. No context is passed on, so DrawVertexArrayFile picks the object's or the
// current one.
uint32_t DrawVertexArrayFileForHost(TnVisualObject* object, zelo::VisualHostRecord& r, int kind) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(r.words[0]));
  const size_t length = static_cast<size_t>(r.words[1]);
  if (!bytes || length == 0) return zelo::kVisualHostNoAnswer;
  const auto* mask = reinterpret_cast<const float*>(static_cast<uintptr_t>(r.words[2]));
  const auto* second = reinterpret_cast<const VertexArraySecondTexture*>(static_cast<uintptr_t>(r.words[3]));
  return DrawVertexArrayFile({bytes, length}, object, kind == 257, mask, second) ? 0 : zelo::kVisualHostNoAnswer;
}
