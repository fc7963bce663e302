#pragma once
// The remap preview's off-screen frame buffer: a colour texture, with a
// depth-and-stencil buffer in format 0, made through the render core for one
// owner (the view whose drawing uses it) at one size. Bind builds it when
// owner, size or format changed; a buffer that cannot be made is logged
// ("FBO setup error %04x (%d x %d)") and stays unusable, and its texture
// descriptor falls back to an empty 256 x 256 one.
//
// Main thread, with the render context up (ZeloMetalInUse).
#include <cstdint>

#include "platform/gpu/Metal.h"
#include "render/gpu/MTLImage.h"

namespace zelo {

// The rectangle-texture target the descriptor names.
inline constexpr uint32_t kRemapTextureRectangle = 34037;
// Status codes of a buffer that could not be made: no colour attachment
// (the size is outside 1..16384 or the device refused it), no depth and
// stencil attachment.
inline constexpr uint32_t kFboIncompleteAttachment = 0x8CD6;
inline constexpr uint32_t kFboMissingAttachment = 0x8CD7;
inline constexpr int kFboMostSide = 16384;

struct MultiScreenFBOTexture {
  gpu::TexturePtr texture;  // none for the empty descriptor
  int32_t width = 256, height = 256;
  uint32_t target = kRemapTextureRectangle;
};

struct MultiScreenFBO {
  bool inited = false;
  bool isVisible = true;
  int32_t width = 0, height = 0;
  int32_t format = 0;  // 0 colour with depth and stencil, 1 colour only
  int32_t textureWidth = 0, textureHeight = 0;
  int32_t lastWidth = 0, lastHeight = 0;
  const void* context = nullptr;  // the owner its textures were made for
  ZeloMTLImage image;

  MultiScreenFBO();
  ~MultiScreenFBO();
  MultiScreenFBO(const MultiScreenFBO&) = delete;
  MultiScreenFBO& operator=(const MultiScreenFBO&) = delete;

  // Not inited, visible, everything else empty.
  static void Init(MultiScreenFBO& fbo);
  // True when the buffer was (re)built. A buffer that is not usable
  // afterwards answers false; `inited` tells.
  static bool Bind(MultiScreenFBO& fbo, const void* context, int width, int height, int format);
  static MultiScreenFBOTexture GetTexture(const MultiScreenFBO& fbo);
};

}  // namespace zelo
