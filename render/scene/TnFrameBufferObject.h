#pragma once
// A layer's off-screen target: one GPU image into which the layer's frame is
// rendered with its colour controls and transition applied, before the layer
// draws it into the mixes. The legacy texture and framebuffer names are kept
// (always 0) for the dump and the texture descriptor.
#include <cstdint>
#include <memory>

#include "platform/gpu/Metal.h"
#include "platform/imagefilter/Image.h"

struct ZeloMTLImage;

// GL's rectangle-texture target, which every layer texture descriptor names.
inline constexpr uint32_t kTextureRectangleTarget = 34037;

// A texture handed from a layer to whatever draws it.
struct ZeloTextureSpec {
  uint32_t width = 0, height = 0;
  uint32_t glName = 0;
  uint32_t secondId = 0;
  uint32_t target = 0;
  zelo::gpu::TexturePtr texture;
};

struct TnFrameBufferObject {
  uint8_t inited = 0;
  uint8_t isVisible = 0;
  int32_t width = 0, height = 0;
  uint32_t framebuffer = 0;
  uint32_t texture = 0;
  int32_t layerNumber = 0;
  std::unique_ptr<ZeloMTLImage> image;
  // The texture shown in place of the rendered image this frame (see
  // ShowTexture); null after every RenderImage.
  zelo::gpu::TexturePtr direct;

  TnFrameBufferObject();
  ~TnFrameBufferObject();
  TnFrameBufferObject(const TnFrameBufferObject&) = delete;
  TnFrameBufferObject& operator=(const TnFrameBufferObject&) = delete;

  static void Init(TnFrameBufferObject* fbo);
  // An empty one-texture image, 16-bit RGBA with "useDeepColor", else 8-bit.
  static void CreateImage(TnFrameBufferObject* fbo);
  // Renders image at its own extent on commandBuffer; a null or empty image
  // logs "***pImage is empty rect!" and clears isVisible.
  static void RenderImage(TnFrameBufferObject* fbo, const zelo::gpu::CommandBufferPtr& commandBuffer,
                          const zelo::ifx::Image& image);
  // A picture that is a whole 8-bit texture as it stands (no crop,
  // transform, kernel or colour conversion over it): rendering it at its own
  // extent would copy the same texels, so the texture itself is shown this
  // frame, with the size and visibility RenderImage would give. False, and
  // nothing changed, for any other picture.
  static bool ShowTexture(TnFrameBufferObject* fbo, const zelo::ifx::Image& image);
  // The texture to draw: the shown texture when there is one, else the image's.
  static void GetTexture(const TnFrameBufferObject* fbo, ZeloTextureSpec* spec);
  static void Dump(const TnFrameBufferObject* fbo);
  static void ReleaseDynamic(TnFrameBufferObject*) {}
  static void Destroy(TnFrameBufferObject*) {}
};
