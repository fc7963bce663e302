#pragma once
// The render core's compute kernels: sampling rendered images for the pixel
// mapper and status snapshots, copying texture regions, peeking at textures
// and shared surfaces, and the read-backs of video textures.
//
// GL mapping: every kernel is a GLSL compute shader of the default library.
// Its declared local size stands for the thread execution width (x) and the
// maximum threads per threadgroup (x times y); dispatches round up to whole
// groups and every kernel checks its bounds. Texture n of an encoder is
// texture unit n and image unit n.
#include <cstdint>
#include <functional>
#include <string>

#include "platform/SharedSurface.h"
#include "platform/gpu/Metal.h"

struct ZeloMTLImage;
struct ZeloShaderLibrary;

inline constexpr size_t kComputeParamBytes = 112;
// The serial queue every read-back completion is handed to.
inline constexpr const char* kDecklinkOutputQueue = "com.zelo.decklink.output";

struct ZeloKernelSpec {
  uint32_t key;
  uint32_t values[2];
  const char* function;
};
// The kernel table row of a key; null when none.
const ZeloKernelSpec* ZeloKernelSpecForKey(uint32_t key);
// Created on first request and cached; null (logged) for a key without a
// row or a kernel that does not build.
zelo::gpu::ComputePipelinePtr getComputePipelineState(uint32_t key);
// The queue every pass of this file commits to.
zelo::gpu::CommandQueuePtr ZeloComputeQueue();
// Groups of the kernel's size covering width x height.
zelo::gpu::Size3 ZeloThreadgroupsFor(uint32_t width, uint32_t height, const zelo::gpu::MtlComputePipeline* p);
void ZeloDispatchGrid(uint32_t width, uint32_t height, const zelo::gpu::ComputePipelinePtr& pipeline,
                      zelo::gpu::MtlComputeEncoder* encoder);
// Adds the kernels to the shader library.
void ZeloAddComputeFunctions(ZeloShaderLibrary& library);

struct ZeloCopyRect {
  double x = 0, y = 0, width = 0, height = 0;
};

// The 112-byte sampling block.
struct ZeloSamplingParams {
  int32_t origin[2];
  int32_t step[2];
  float scale[2];
  uint8_t pad[8];
  uint8_t mode;
  uint8_t rest[79];
};
static_assert(sizeof(ZeloSamplingParams) == kComputeParamBytes);
ZeloSamplingParams ZeloMakeSamplingParams(const ZeloCopyRect& rect, uint32_t imageWidth, uint32_t imageHeight,
                                          bool flipped, uint32_t sourceHeight, uint8_t mode);

using ZeloComputeCallback = void (*)(void* refcon, zelo::gpu::MtlCommandBuffer* buffer);
// False (and the callback never runs) when nothing was committed.
bool renderPixmapContext(ZeloMTLImage* image, const zelo::gpu::TexturePtr& source, uint8_t mode,
                         ZeloComputeCallback callback, void* refcon, const ZeloCopyRect& rect);
void renderStatusContext(ZeloMTLImage* image, const zelo::gpu::TexturePtr& source,
                         ZeloComputeCallback callback, void* refcon, const ZeloCopyRect& rect);
// Encodes a copy of rect (origin: the top-left texel, rows down) rotated by
// angle radians into *slot, replacing the slot's texture when its size or
// format differ. The caller commits.
void ZeloCopyTextureRegion(const zelo::gpu::TexturePtr& source, zelo::gpu::TexturePtr* slot,
                           const zelo::gpu::CommandBufferPtr& commandBuffer, double angle,
                           const ZeloCopyRect& rect);

// ---- Peeks

struct ZeloPeekRequest {
  zelo::gpu::TexturePtr texture;
  zelo::SharedSurfaceRef surface;
  int32_t userValue = 0;
  int32_t x = 0, y = 0, width = 0, height = 0;
  std::string name;
  uint8_t flags = 0;  // bit 0: the source is upside down
  uint32_t userWord = 0;
};
struct ZeloPeekResult {
  int32_t userValue = 0;
  uint32_t userWord = 0;
  zelo::SharedSurfaceRef sample;
  int32_t x = 0, y = 0, width = 0, height = 0;
  uint32_t bytesPerPixel = 0;
  uint32_t order = 0;  // 'BGRA' or 'RGBA'
  std::string name;
  bool fromSurface = false;
};
using ZeloPeekCallback = std::function<void(const ZeloPeekResult&)>;
inline constexpr uint32_t kFourCCBGRA = 0x42475241;  // 'BGRA'
inline constexpr uint32_t kFourCCRGBA = 0x52474241;  // 'RGBA'

// False (logged) when the request is refused; otherwise the callback (or
// ZeloLogPeekResult) runs when the GPU is done.
bool mtl_texture_peek(const ZeloPeekRequest& request, ZeloPeekCallback callback);
// lockFlag 0: the source is locked read-only here; otherwise the caller
// holds its lock. Runs the callback before returning.
bool io_surface_peek(const ZeloPeekRequest& request, int lockFlag, ZeloPeekCallback callback);
// The text ZeloLogPeekResult logs.
std::string ZeloFormatPeekResult(const ZeloPeekResult& result);
void ZeloLogPeekResult(const ZeloPeekResult& result);
