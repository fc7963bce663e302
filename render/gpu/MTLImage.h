#pragma once
// The render core's GPU image: one colour texture, an optional depth-stencil
// texture and the bookkeeping the drawing contexts and outputs need. Textures
// an image gives up go to the buffer cleanup, never straight away, since
// command buffers in flight may still use them.
#include <atomic>
#include <cstdint>
#include <string>

#include "platform/gpu/Metal.h"

struct ZeloRenderingPass;

struct ZeloMTLImage {
  ZeloRenderingPass* renderingPass = nullptr;
  bool valid = true;
  bool rendered = false;
  std::atomic<bool> gpuDone{false};  // written by completion handlers
  bool flag1 = false, flag2 = false, flag3 = false;
  uint64_t user = 0;
  void* owner = nullptr;
  zelo::gpu::TexturePtr texture;
  zelo::gpu::TexturePtr depthTexture;
  std::string label;
  uint32_t reserved = 0;
  uint32_t width = 0, height = 0;
  uint32_t formatRequest = 0;
  // Low 12 bits: 0 and 4 on a surface; 1, 2, 3 private and tracked; other
  // values no colour texture.
  int32_t kind = 0;
  uint32_t pixelFormat = 0;
  bool deepColour = false;
  bool flipped = false;
  bool hasDepth = false;
  float clearColour[4] = {0, 0, 0, 0};

  // 1 when the textures were rebuilt, 0 when size and format are unchanged.
  static int setupWithSize(ZeloMTLImage* image, uint32_t width, uint32_t height, uint32_t format);
  // Replaces a region with 4-byte pixels, width x 4 bytes a row.
  static void uploadRegion(ZeloMTLImage* image, int x, int y, int width, int height, const void* pixels);
  static void setLabel(ZeloMTLImage* image, const std::string& label);
};

// Hands the colour texture to the cleanup and lets go of the rest; the record
// itself stays the caller's.
void ReleaseZeloMTLImage(ZeloMTLImage* image);

// Hands a texture to the buffer cleanup.
void ZeloPurgeTexture(const zelo::gpu::TexturePtr& texture, bool purge);

// The YCbCr to RGB matrix of a key (0x1 BT.709, 0x2 BT.2020, else BT.601;
// 0x100 video range; 0x10 chroma offset exactly 0.5), cached. Rows:
// coefficients (Cr->R, Cb->G, Cr->G, Cb->B), range row, then identity rows
// 3 and 4; 16 floats row by row.
struct ZeloColourMatrix {
  float m[16];
};
ZeloColourMatrix ZeloYCbCrMatrixForKey(uint32_t key);
