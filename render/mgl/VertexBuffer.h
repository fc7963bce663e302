#pragma once
// GPU vertex buffers: 32-byte vertices (16-byte for vertex type 1, 48-byte
// for type 2, the image remap's: colour, position, texture coordinate)
// followed by 32-bit indices, with the attributes the mgl draws read, and
// regular grids with a triangle-strip range and a serpentine line range.
// mglDrawVertexBuffer draws type 2 through pipeline row 9.
#include <cstdint>
#include <memory>

#include "platform/gpu/Metal.h"

struct mglContext;

// What the pixel mapper hands a preview of one mapper: its captured image,
// its mask, the source's size and the sampled region (left, top, right,
// bottom in source pixels).
struct ZeloPixmapPrevis {
  zelo::gpu::TexturePtr map_texture;
  zelo::gpu::TexturePtr mask_texture;
  float screen_size[2] = {0, 0};
  float bounding_rect[4] = {0, 0, 0, 0};
};

inline constexpr int kVertexType32 = 0;
inline constexpr int kVertexType16 = 1;
inline constexpr int kVertexType48 = 2;
uint32_t ZeloVertexStride(int type);  // 0 for an unknown type

class ZeloVertexBuffer {
 public:
  ZeloVertexBuffer() = default;
  // A copy sharing original's storage; original must outlive it.
  static std::unique_ptr<ZeloVertexBuffer> copyVertexBuffer(ZeloVertexBuffer* original);
  void setOriginal(ZeloVertexBuffer* original);
  void setSize(uint32_t n);
  void update() {}  // storage is coherent: CPU writes need no announcement
  void* contents() const;
  void loadWithVertexType(int type, const void* vertices, uint32_t vertexCount, const uint32_t* indices,
                          uint32_t indexCount);

  zelo::gpu::BufferPtr buffer;
  uint32_t size = 0;
  uint32_t indexbase = 0, indexcnt = 0;
  uint32_t gridbase = 0, gridcnt = 0;
  bool managed = false;
  int32_t primitive = 0;
  int32_t grid_primitive = 2;
  bool verbose = false;
  int32_t shader = 0;
  int32_t blendingMode = 0;
  uint32_t blend_mode = 0;
  bool grid = false;
  bool use_depth = false;
  double obj_size[4] = {0, 0, 0, 0};
  double tex_size[2] = {0, 0};
  ZeloVertexBuffer* source = nullptr;
};

std::unique_ptr<ZeloVertexBuffer> ZeloMakeGridVertexBuffer(uint32_t columns, uint32_t rows, bool managed);

zelo::gpu::PrimitiveType ZeloPrimitiveFor(int32_t primitive);
void mglDrawVertexBuffer(ZeloVertexBuffer* vb, mglContext* cx = nullptr);
void mglDrawVertexBufferElements(ZeloVertexBuffer* vb, mglContext* cx = nullptr);
void mglDrawVertexBufferGrid(ZeloVertexBuffer* vb, mglContext* cx = nullptr);
void mglDrawShaderVertexBuffer(ZeloVertexBuffer* vb, mglContext* cx = nullptr);
