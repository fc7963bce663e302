#pragma once
// A layer's off-screen target: one GPU image into which the layer's frame is
// rendered with its colour controls and transition applied, before the layer
// draws it into the mixes. The legacy texture and framebuffer names are kept
// (always 0) for the dump and the texture descriptor.
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/gpu/Metal.h"
#include "platform/imagefilter/Image.h"

struct ZeloMTLImage;
struct TnFrameBufferObject;

// GL's rectangle-texture target, which every layer texture descriptor names.
inline constexpr uint32_t kTextureRectangleTarget = 34037;

// A texture handed from a layer to whatever draws it.
struct ZeloTextureSpec {
  uint32_t width = 0, height = 0;
  uint32_t glName = 0;
  uint32_t secondId = 0;
  uint32_t target = 0;
  zelo::gpu::TexturePtr texture;
  // The texture holds the picture upside down (its row 0 is the picture's
  // top row), as the layer's frame buffer shows it without a copy: only a
  // draw that puts every pixel on a texel centre shows it as the copy would.
  // Any other draw takes TnFrameBufferObject::Upright first. Only the
  // layer's own drawing is handed such a texture.
  bool flipped = false;
  TnFrameBufferObject* frameBuffer = nullptr;  // where the upright copy is made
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
  // The shown texture holds the picture upside down; `picture` is kept to be
  // rendered into the image when something needs it upright, on the command
  // buffer it was made on while that is still open.
  bool directFlipped = false;
  zelo::ifx::Image picture;
  std::weak_ptr<zelo::gpu::MtlCommandBuffer> pictureCommandBuffer;
  std::thread::id pictureThread;
  // The shown texture and the copy made from it are read by the render
  // thread, the media update and the completion thread (the peeks).
  std::mutex lock;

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
  // transform, kernel or colour conversion over it), or such a texture
  // turned upside down over its own height (a movie frame whose rows come
  // top first): rendering it at its own extent would copy the same texels,
  // so the texture itself is shown this frame, with the size and visibility
  // RenderImage would give. False, and nothing changed, for any other
  // picture. commandBuffer is where an upright copy of a turned texture
  // goes when something asks for one before it is committed.
  static bool ShowTexture(TnFrameBufferObject* fbo, const zelo::ifx::Image& image,
                          const zelo::gpu::CommandBufferPtr& commandBuffer = nullptr);
  // The upright texture of the frame: the shown texture when it is upright,
  // else the image's (rendered from the shown turned texture first when
  // that has not been done yet).
  static void GetTexture(TnFrameBufferObject* fbo, ZeloTextureSpec* spec);
  // The texture for the layer's own drawing: the shown texture as it is,
  // turned or not (spec->flipped).
  static void GetDrawTexture(TnFrameBufferObject* fbo, ZeloTextureSpec* spec);
  // A flipped spec replaced by the upright texture of its frame buffer;
  // any other left as it is.
  static void Upright(ZeloTextureSpec* spec);
  static void Dump(const TnFrameBufferObject* fbo);
  static void ReleaseDynamic(TnFrameBufferObject*) {}
  static void Destroy(TnFrameBufferObject*) {}
};
