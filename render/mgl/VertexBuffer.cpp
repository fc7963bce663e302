/*
 * Allocates vertex-and-index buffers, fills them from caller data or with a regular grid, and
 * draws them through an mgl context. A buffer is sized first and then written through its contents
 * pointer: vertices at offset 0, 32-bit indices after them, with byte offsets kept beside the
 * counts for the draws. Apart from the grid draw, which takes the context as it stands, the draw
 * calls put their settings into the context, issue one indexed draw and restore the pipeline key.
 */
#include "render/mgl/VertexBuffer.h"

#include <cstring>
#include <vector>

#include "core/LogPrintf.h"
#include "render/gpu/RenderContext.h"
#include "render/mgl/MglContext.h"

using namespace zelo::gpu;

namespace {
constexpr uint32_t kSharedFloorBytes = 262144;
constexpr uint32_t kSharedStepBytes = 65536;
constexpr uint32_t kManagedStepBytes = 4096;
}  // namespace

PrimitiveType ZeloPrimitiveFor(int32_t p) {
  switch (p) {
    case 1:
      return PrimitiveType::Triangle;
    case 2:
      return PrimitiveType::LineStrip;
    case 3:
      return PrimitiveType::Line;
    default:
      return PrimitiveType::TriangleStrip;
  }
}

std::unique_ptr<ZeloVertexBuffer> ZeloVertexBuffer::copyVertexBuffer(ZeloVertexBuffer* original) {
  auto copy = std::make_unique<ZeloVertexBuffer>();
  copy->setOriginal(original);
  return copy;
}

// Takes over the handle and ranges as they are now; a later reallocation of the original does not
// reach the copy. Drawing attributes such as primitive and shader are not copied. Setting source
// is what stops setSize from replacing the shared storage.
void ZeloVertexBuffer::setOriginal(ZeloVertexBuffer* original) {
  if (!original) return;
  source = original;
  buffer = original->buffer;
  indexbase = original->indexbase;
  indexcnt = original->indexcnt;
  gridbase = original->gridbase;
  gridcnt = original->gridcnt;
  size = original->size;
}

// Reallocation drops the old contents, so callers fill the buffer afterwards. Managed sizes round
// up to whole 4096-byte steps (5000 gives 8192) and reallocate on each call. Shared sizes start at
// 262144 and then go to the next step above n, even from an exact multiple (262144 gives 327680),
// and a buffer already that large is kept.
void ZeloVertexBuffer::setSize(uint32_t n) {
  if (source) return;
  uint64_t capacity;
  if (managed) {
    capacity = (static_cast<uint64_t>(n) + kManagedStepBytes - 1) / kManagedStepBytes * kManagedStepBytes;
  } else {
    capacity = n < kSharedFloorBytes
                   ? kSharedFloorBytes
                   : (static_cast<uint64_t>(n) + kSharedStepBytes) / kSharedStepBytes * kSharedStepBytes;
    if (size >= capacity) return;
  }
  buffer.reset();
  size = 0;
  // size is 32 bits wide, so a larger capacity is refused; size then stays 0, which is how callers
  // detect the failure.
  if (ZeloMetalInUse && capacity > 0 && capacity <= UINT32_MAX) {
    buffer = ZeloMetalDevice->newBuffer(capacity);
    if (buffer) size = static_cast<uint32_t>(capacity);
  }
}

void* ZeloVertexBuffer::contents() const {
  return (ZeloMetalInUse && buffer) ? buffer->contents() : nullptr;
}

uint32_t ZeloVertexStride(int type) {
  switch (type) {
    case kVertexType32: return 32;
    case kVertexType16: return 16;
    case kVertexType48: return 48;
    default: return 0;
  }
}

void ZeloVertexBuffer::loadWithVertexType(int type, const void* vertices, uint32_t count,
                                          const uint32_t* indices, uint32_t indexCount) {
  const uint64_t stride = ZeloVertexStride(type);
  if (stride == 0) {
    LogPrintf("loadWithVertexType - unknown type (%d)\n", type);
    return;
  }
  // Summed in 64 bits so that large counts cannot wrap before the range check: 100 vertices of 32
  // bytes and 300 indices need 3200 + 1200 = 4400 bytes.
  const uint64_t bytes = count * stride + static_cast<uint64_t>(indexCount) * 4;
  if (bytes > UINT32_MAX) {
    LogPrintf("loadWithVertexType - %u vertices and %u indices do not fit one buffer\n", count, indexCount);
    return;
  }
  setSize(static_cast<uint32_t>(bytes));
  auto* base = static_cast<uint8_t*>(contents());
  // Catches a failed allocation and also a copy, which setSize leaves alone, when its shared
  // storage is too small. The old index range stays in place. A copy with enough room writes into
  // the storage it shares.
  if (!base || size < bytes) return;
  indexbase = static_cast<uint32_t>(count * stride);
  indexcnt = indexCount;
  // A null source pointer still reserves its range, which the caller can fill through contents().
  if (vertices) std::memcpy(base, vertices, count * stride);
  if (indices) std::memcpy(base + indexbase, indices, indexCount * 4ull);
}

std::unique_ptr<ZeloVertexBuffer> ZeloMakeGridVertexBuffer(uint32_t C, uint32_t R, bool managed) {
  auto vb = std::make_unique<ZeloVertexBuffer>();
  vb->managed = managed;
  // The caller gets an object even when the size is refused, but one without storage and with zero
  // counts.
  if (C == 0 || R == 0 || C > 4096 || R > 4096) {
    LogPrintf("### grid vertex buffer of %u x %u cells not made\n", C, R);
    return vb;
  }
  std::vector<float> verts;
  verts.reserve((C + 1) * (R + 1) * 8);
  for (uint32_t i = 0; i <= R; ++i)
    for (uint32_t j = 0; j <= C; ++j) {
      // The last column and row are set to exactly 1 rather than left to the division, so the
      // grid's edges land exactly on 1.
      const float u = j == C ? 1.0f : static_cast<float>(j) / C,
                  v = i == R ? 1.0f : static_cast<float>(i) / R;
      const float p[8] = {2 * u - 1, 2 * v - 1, 0, 0, u, v, 0, 0};
      verts.insert(verts.end(), p, p + 8);
    }
  auto at = [C](uint32_t i, uint32_t j) { return i * (C + 1) + j; };
  std::vector<uint32_t> main, lines;
  for (uint32_t i = 0; i < R; ++i) {
    // Repeating the first index of a row and the last of the one before joins the rows through
    // zero-area triangles. Each full row with its repeats takes 2(C + 1) + 2 indices, an even
    // number, so the winding is the same in every row. One column by two rows gives 0 2 1 3 3 2 2
    // 4 3 5 5.
    if (i > 0) main.push_back(at(i, 0));
    for (uint32_t j = 0; j <= C; ++j) {
      main.push_back(at(i, j));
      main.push_back(at(i + 1, j));
    }
    main.push_back(main.back());
  }
  bool forward = true;
  // Rows alternate in direction so that one line strip can trace them. For 2 x 2 cells the rows
  // give 0 1 2 5 4 3 6 7 8 and the columns go on from there with 8 5 2 1 4 7 6 3 0.
  for (uint32_t i = 0; i <= R; ++i, forward = !forward)
    for (uint32_t k = 0; k <= C; ++k) lines.push_back(at(i, forward ? k : C - k));
  bool down = forward;  // the columns continue the alternation of the rows
  for (uint32_t k = 0; k <= C; ++k, down = !down) {
    const uint32_t j = C - k;
    for (uint32_t r = 0; r <= R; ++r) lines.push_back(at(down ? r : R - r, j));
  }
  const uint32_t vertexBytes = static_cast<uint32_t>(verts.size() * 4);
  vb->setSize(vertexBytes + static_cast<uint32_t>((main.size() + lines.size()) * 4));
  auto* base = static_cast<uint8_t*>(vb->contents());
  if (!base) return vb;
  std::memcpy(base, verts.data(), vertexBytes);
  // Bases are byte offsets and counts are in indices. A 1 x 1 grid has 4 x 32 = 128 vertex bytes,
  // so indexbase is 128, indexcnt 5, gridbase 128 + 20 = 148 and gridcnt 8.
  vb->indexbase = vertexBytes;
  vb->indexcnt = static_cast<uint32_t>(main.size());
  std::memcpy(base + vb->indexbase, main.data(), main.size() * 4);
  vb->gridbase = vb->indexbase + vb->indexcnt * 4;
  vb->gridcnt = static_cast<uint32_t>(lines.size());
  std::memcpy(base + vb->gridbase, lines.data(), lines.size() * 4);
  vb->update();
  vb->buffer->setLabel("VertexBuffer");
  return vb;
}

void mglDrawVertexBufferElements(ZeloVertexBuffer* vb, mglContext* cx) {
  if (!cx) cx = mglCurrentContext();
  if (!cx || !vb) return;
  if (vb->use_depth && !cx->depthTexture) {
    LogLine("vBuffer uses depth, and context doesn't support depth testing");
    return;
  }
  const uint32_t saved = cx->pipelineKey;
  // A shader of 0 keeps the pipeline key the context already has.
  if (vb->shader) cx->pipelineKey = static_cast<uint32_t>(vb->shader);
  cx->blendMode = vb->blendingMode;
  cx->depthTest = vb->use_depth;
  mglDrawIndexed(cx, vb->indexcnt, vb->indexbase, vb->buffer, ZeloPrimitiveFor(vb->primitive));
  if (vb->verbose && cx->pipeline)
    LogPrintf("Vertex Buffer %p rendered with '%s'\n", static_cast<void*>(vb), cx->pipeline->label().c_str());
  cx->pipelineKey = saved;
  cx->depthTest = false;
}

void mglDrawVertexBufferGrid(ZeloVertexBuffer* vb, mglContext* cx) {
  if (!cx) cx = mglCurrentContext();
  if (!cx || !vb) return;
  mglDrawIndexed(cx, vb->gridcnt, vb->gridbase, vb->buffer, ZeloPrimitiveFor(vb->grid_primitive));
}

void mglDrawVertexBuffer(ZeloVertexBuffer* vb, mglContext* cx) {
  // 48-byte vertices through the image-remap shaders (row 9).
  if (!cx) cx = mglCurrentContext();
  if (!cx || !vb) return;
  const uint32_t saved = cx->pipelineKey;
  cx->pipelineKey = 0x90000;
  cx->blendMode = vb->blendingMode & 0xF;
  cx->depthTest = vb->use_depth;
  mglDrawIndexed(cx, vb->indexcnt, vb->indexbase, vb->buffer, PrimitiveType::Triangle);
  cx->pipelineKey = saved;
  cx->depthTest = false;
  cx->spare = false;
  // The blending mode lasts for one draw here: a caller that wants it again must set it before the
  // next call.
  vb->blendingMode = 0;
}

// Unlike mglDrawVertexBufferElements, this uses the shader key even when it is 0, ignores the
// buffer's primitive and leaves the context's blend mode as it was.
void mglDrawShaderVertexBuffer(ZeloVertexBuffer* vb, mglContext* cx) {
  if (!cx) cx = mglCurrentContext();
  if (!cx || !vb) return;
  const uint32_t saved = cx->pipelineKey;
  cx->pipelineKey = static_cast<uint32_t>(vb->shader);
  cx->depthTest = vb->use_depth;
  mglDrawIndexed(cx, vb->indexcnt, vb->indexbase, vb->buffer, PrimitiveType::TriangleStrip);
  cx->pipelineKey = saved;
  cx->depthTest = false;
  cx->spare = false;
}
