#pragma once
// The render core's GPU image: one colour texture, an optional depth-stencil
// texture and the bookkeeping the drawing contexts and outputs need. Textures
// an image gives up go to the buffer cleanup, never straight away, since
// command buffers in flight may still use them.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/PixelBuffer.h"
#include "platform/SharedSurface.h"
#include "platform/gpu/Metal.h"
#include "platform/imagefilter/Image.h"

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
  zelo::PixelBufferRef pixelBuffer;   // owned by the image
  zelo::SharedSurfaceRef surface;     // behind the texture of kinds 0 and 4
  zelo::PixelBufferRef pixelBuffer2;  // owner-defined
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
  // Makes a shader-read texture from the pixels of a bitmap context: R 8-bit
  // for one byte a pixel, else RGBA 8-bit. Answers 1 (the log tells what was
  // made); 0 only for a null image or a context without pixels.
  struct BitmapContext {
    uint32_t width = 0, height = 0;
    uint32_t bitsPerPixel = 32;
    size_t bytesPerRow = 0;
    const void* data = nullptr;
  };
  static int setupWithCGContext(ZeloMTLImage* image, const BitmapContext& context);
  // Sizes the image to rect (x, y, width, height) and renders the working-
  // space rectangle of ciImage into its texture on the command buffer with
  // the global image context: working y = rect y lands in texel row 0. The
  // format is the image's "pixelFormat" property, else the texture's.
  static void renderCIImage(ZeloMTLImage* image, const zelo::ifx::Image& ciImage,
                            const zelo::gpu::CommandBufferPtr& commandBuffer, double x, double y,
                            double width, double height);
};

// Owns one image record: releases it when the holder goes.
class ZeloMTLImageWrapper {
 public:
  static std::shared_ptr<ZeloMTLImageWrapper> createMTLImageWrapper();
  ~ZeloMTLImageWrapper();
  ZeloMTLImage* mtlImage() const { return image_.get(); }
  std::shared_ptr<const void> rawImage() const { return std::atomic_load(&rawImage_); }
  void setRawImage(std::shared_ptr<const void> raw) { std::atomic_store(&rawImage_, std::move(raw)); }

 private:
  ZeloMTLImageWrapper() : image_(new ZeloMTLImage) {}
  std::unique_ptr<ZeloMTLImage> image_;
  std::shared_ptr<const void> rawImage_;
};

// Hands the colour texture to the cleanup and lets go of the rest (depth
// texture, pixel buffer, surface); the record itself stays the caller's.
void ReleaseZeloMTLImage(ZeloMTLImage* image);

// A texture on plane 0 of a surface (shader read and write, render target),
// kept in step with it: RGBA 8-bit when the surface's format is 'RGBA' or 70
// with 4 bytes an element, RGBA 16-bit for 'RGBA' or 110 with other sizes,
// BGRA 8-bit otherwise. Null without a surface or a device, or (logged) when
// the surface's rows cannot hold that format.
zelo::gpu::TexturePtr ZeloTextureForIOSurface(const zelo::SharedSurfaceRef& surface);
// A texture on one plane, by its bytes an element: 1 R 8-bit, 2 RG 8-bit;
// with sixteenBit 2 R 16-bit, 4 RG 16-bit; no texture for other sizes or a
// plane the surface does not have.
zelo::gpu::TexturePtr ZeloTextureForIOSurfacePlane(const zelo::SharedSurfaceRef& surface, uint32_t plane,
                                                   bool sixteenBit);

// An image-filter image of a pixel buffer. 's4as' and 'v0a8' buffers are
// composited from their luma, chroma and (third plane) alpha with the
// matrices of keys 0x111 and 0x101 and gamma 2.2, then flipped upright;
// packed RGB and 4:2:2 buffers are read as they are, except BGRA and RGBA
// ones whose pixels are fixed: those go up once, into a texture the image
// keeps. Null (logged) for other formats, or planar ones without a device.
zelo::ifx::Image ZeloCIImageFromPixelBuffer(const zelo::PixelBufferRef& buffer);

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
