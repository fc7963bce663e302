#pragma once
// A video frame on the GPU: the output side reads rendered pictures back
// into a shared surface in a capture card's or network stream's pixel
// layout; the input side uploads incoming frames (v210 through an unpack
// pass). Made and released by the video inputs and outputs.
#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/SharedSurface.h"
#include "platform/gpu/Metal.h"

struct ZeloMTLImage;
struct ZeloKernelSpec;

constexpr uint32_t ZeloFourCC(const char (&s)[5]) {
  return static_cast<uint32_t>(static_cast<uint8_t>(s[0])) << 24 |
         static_cast<uint32_t>(static_cast<uint8_t>(s[1])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(s[2])) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(s[3]));
}

// RGB to video-range YCbCr, rows applied to (R, G, B, 1).
extern const float ZeloRGBToYCbCr709[16];
extern const float ZeloRGBToYCbCr2020[16];
// The v210 unpack row of the pipeline table.
inline constexpr uint32_t kV210ProcessKey = 0x200000;

// Encodes a copy of the whole of source (level 0) into target, a texture
// of the same size and format; target's surface, when it has one, gets the
// texels once the buffer completes. False (nothing encoded) when they differ.
bool ZeloEncodeTextureCopy(const zelo::gpu::CommandBufferPtr& commandBuffer, const zelo::gpu::TexturePtr& source,
                           const zelo::gpu::TexturePtr& target);

// Live video textures of the process.
int64_t ZeloLiveVideoTextureCount();
// The GPU objects (textures, buffers) the live inputs hold, program-wide.
int64_t ZeloGpuObjectCount();
void ZeloAdjustGpuObjectCount(int64_t delta);

// Colour spaces of input frames.
inline constexpr uint32_t kColourSpaceRec601 = ZeloFourCC("R601");
inline constexpr uint32_t kColourSpaceRec709 = ZeloFourCC("R709");
inline constexpr uint32_t kColourSpaceRec2020 = ZeloFourCC("2020");

struct video_texture {
  video_texture();
  ~video_texture();
  video_texture(const video_texture&) = delete;
  video_texture& operator=(const video_texture&) = delete;

  // Output side: 1 when rebuilt, 0 when size and FourCC are unchanged.
  static int setupTexture(video_texture* vt, uint32_t width, uint32_t height, uint32_t fourcc, int quality);
  // Input side, under ZeloVideoTextureLock.
  static int setupInputTexture(video_texture* vt, uint32_t width, uint32_t height, uint32_t fourcc);
  // One frame of rowBytes per row; refused (logged) when a row is short.
  static bool loadTexture(video_texture* vt, const void* bytes, uint32_t rowBytes);
  static bool loadTextureWithProcessing(video_texture* vt, const void* bytes, uint32_t rowBytes);
  // Reads image into surface with the read-back kernel; onReadback runs on
  // the "com.zelo.decklink.output" queue once the GPU is done. False when
  // nothing was encoded (no surface, texture, kernel or command buffer):
  // then onReadback never runs for this call.
  static bool processToIOSurface(video_texture* vt, ZeloMTLImage* image);

  zelo::gpu::TexturePtr texture;
  zelo::gpu::TexturePtr rawTexture;
  std::vector<uint8_t> rowBuffer;
  zelo::SharedSurfaceRef surface;
  uint32_t fourcc = 0;
  uint32_t pixelFormat = 0;
  uint32_t width = 0, height = 0;
  uint32_t pixelsPerTexel = 0;
  uint32_t rawWidth = 0;
  uint32_t processKey = 0;
  uint32_t rowBytes = 0;
  uint8_t param = 0;
  bool sixteenBit = false;
  bool needsReadback = true;
  bool verbose = false;
  uint32_t readbackKey = 0;
  const ZeloKernelSpec* kernelSpec = nullptr;
  void (*onReadback)(video_texture* vt, void* refcon) = nullptr;
  void* refcon = nullptr;
  std::mutex mutex;
  const float* colourMatrix = nullptr;
  zelo::gpu::BufferPtr bandCounter;  // the '2vuy' kernel's claimed and finished bands

  // Input side: what the frame in the texture is, set by the input that
  // loaded it (under mutex) and handed to the layer's YCbCr conversion.
  int32_t serial = 0;  // changes with every frame; -1 for a texture that never changes
  uint32_t colourSpace = kColourSpaceRec601;
  uint64_t timeStamp = 0;  // host ns of the frame
  int32_t flip = 0;        // rows arrived top first
  float gamma = 2.2f;
  bool deinterlace = false;
  bool fullrange = false;
  bool sRGB = true;
  bool isBMDyuv8 = false;
  bool isNDI = false;

 private:
  bool counted_ = false;
  void releaseTexture();
};
