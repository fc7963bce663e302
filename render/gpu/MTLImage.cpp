#include "render/gpu/MTLImage.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "core/LogPrintf.h"
#include "layerfx/builtin/BuiltinFilters.h"
#include "platform/imagefilter/ImageContext.h"
#include "render/gpu/BufferCleanup.h"
#include "render/gpu/RenderContext.h"
#include "render/gpu/TextureCache.h"

using namespace zelo::gpu;

namespace {
constexpr uint32_t kUsageAll = kUsageShaderRead | kUsageShaderWrite | kUsageRenderTarget;
constexpr uint32_t kMatrixKey16BitPlanes = 0x111;
constexpr uint32_t kMatrixKey8BitPlanes = 0x101;
constexpr float kPlanarGamma = 2.2f;
}  // namespace

TexturePtr ZeloTextureForIOSurface(const zelo::SharedSurfaceRef& surface) {
  if (!surface || !ZeloMetalInUse) return nullptr;
  const uint32_t code = surface->pixelFormat();
  const uint32_t bpe = surface->bytesPerElement();
  uint32_t format = kPixelFormatBGRA8;
  if (code == zelo::fourCC("RGBA") || code == kPixelFormatRGBA8 || code == kPixelFormatRGBA16) {
    if (bpe == 4 && code != kPixelFormatRGBA16)
      format = kPixelFormatRGBA8;
    else if (bpe != 4 && code != kPixelFormatRGBA8)
      format = kPixelFormatRGBA16;
  }
  return ZeloMetalDevice->newTextureOnSurface(
      {format, static_cast<int>(surface->width()), static_cast<int>(surface->height()), kUsageAll}, surface,
      0);
}

TexturePtr ZeloTextureForIOSurfacePlane(const zelo::SharedSurfaceRef& surface, uint32_t plane,
                                        bool sixteenBit) {
  if (!surface || !ZeloMetalInUse || plane >= surface->planeCount()) return nullptr;
  const uint32_t bpe = surface->bytesPerElementOfPlane(plane);
  uint32_t format = kPixelFormatInvalid;
  if (sixteenBit)
    format = bpe == 2 ? kPixelFormatR16 : bpe == 4 ? kPixelFormatRG16 : kPixelFormatInvalid;
  else
    format = bpe == 1 ? kPixelFormatR8 : bpe == 2 ? kPixelFormatRG8 : kPixelFormatInvalid;
  if (format == kPixelFormatInvalid) {
    LogPrintf("### surface %u plane %u: %u bytes an element has no plane texture format\n", surface->id(),
              plane, bpe);
    return nullptr;
  }
  return ZeloMetalDevice->newTextureOnSurface({format, static_cast<int>(surface->widthOfPlane(plane)),
                                               static_cast<int>(surface->heightOfPlane(plane)), kUsageAll},
                                              surface, plane);
}

void ZeloPurgeTexture(const TexturePtr& texture, bool purge) {
  BufferCleanup::shared().bufferCleanup(texture, purge);
}

int ZeloMTLImage::setupWithSize(ZeloMTLImage* im, uint32_t width, uint32_t height, uint32_t format) {
  if (!im) return 0;
  if (width == im->width && height == im->height && format == im->formatRequest && im->texture) return 0;
  im->pixelBuffer.reset();
  if (im->texture) ZeloPurgeTexture(im->texture, false);
  im->texture.reset();
  im->depthTexture.reset();
  im->surface.reset();
  im->rendered = false;
  im->width = width;
  im->height = height;
  im->formatRequest = format;
  im->pixelFormat = im->deepColour ? kPixelFormatRGBA16 : kPixelFormatBGRA8;
  if (!ZeloMetalInUse) return 1;
  const int w = static_cast<int>(width), h = static_cast<int>(height);
  switch (im->kind & 0xFFF) {
    case 0:
    case 4: {
      zelo::SurfaceProperties props;
      props.width = width;
      props.height = height;
      props.bytesPerElement = im->deepColour ? 8 : 4;
      props.pixelFormat = im->pixelFormat;
      im->surface = zelo::SharedSurface::create(props);
      if (im->surface) im->texture = ZeloTextureForIOSurface(im->surface);
      break;
    }
    case 1:
    case 2:
    case 3:
      im->texture = ZeloMetalDevice->newTexture({im->pixelFormat, w, h, kUsageAll});
      if (im->texture) {
        im->texture->setTracked(true);
        ++ZeloTrackedTextureCount;
      }
      break;
    default:
      break;
  }
  if (im->texture && !im->label.empty()) im->texture->setLabel(im->label);
  if (im->hasDepth) {
    im->depthTexture = ZeloMetalDevice->newTexture({kPixelFormatDepth32FStencil8, w, h, kUsageAll});
    LogPrintf("  has_depth: depth_tex %p\n", static_cast<void*>(im->depthTexture.get()));
  }
  return 1;
}

void ZeloMTLImage::uploadRegion(ZeloMTLImage* im, int x, int y, int width, int height, const void* pixels) {
  if (!im || !im->texture || width <= 0) return;
  im->texture->replaceRegion(x, y, width, height, pixels, static_cast<size_t>(width) * 4);
}

int ZeloMTLImage::setupWithCGContext(ZeloMTLImage* im, const BitmapContext& c) {
  if (!im || !c.data) return 0;
  const uint32_t bytesPerPixel = c.bitsPerPixel / 8;
  im->kind = 1;
  im->pixelFormat = bytesPerPixel == 1 ? kPixelFormatR8 : kPixelFormatRGBA8;
  LogPrintf("ZeloMTLImage::setupWithCGContext %d x %d, %d bpp, %d bpr\n", int(c.width), int(c.height),
            int(bytesPerPixel), int(c.bytesPerRow));
  LogPrintf(" fmt %d\n", int(im->pixelFormat));
  if (im->texture) ZeloPurgeTexture(im->texture, false);
  im->texture.reset();
  im->width = c.width;
  im->height = c.height;
  if (ZeloMetalInUse) {
    im->texture = ZeloMetalDevice->newTexture(
        {im->pixelFormat, int(c.width), int(c.height), zelo::gpu::kUsageShaderRead});
    if (im->texture) {
      im->texture->replaceRegion(0, 0, int(c.width), int(c.height), c.data, c.bytesPerRow);
      if (!im->label.empty()) im->texture->setLabel(im->label);
    }
  }
  LogPrintf("  tex %p\n", static_cast<void*>(im->texture.get()));
  return 1;
}

void ZeloMTLImage::setLabel(ZeloMTLImage* im, const std::string& label) {
  if (!im) return;
  im->label = label;
  if (im->texture) im->texture->setLabel(label);
}

void ReleaseZeloMTLImage(ZeloMTLImage* im) {
  if (!im) return;
  if (im->texture) ZeloPurgeTexture(im->texture, false);
  im->texture.reset();
  im->depthTexture.reset();
  im->pixelBuffer.reset();
  im->surface.reset();
}

void ZeloMTLImage::renderCIImage(ZeloMTLImage* im, const zelo::ifx::Image& ciImage,
                                 const CommandBufferPtr& commandBuffer, double x, double y, double width,
                                 double height) {
  if (!im) return;
  uint32_t format = 0;
  if (ciImage) {
    if (auto f = zelo::ifx::integerProperty(ciImage.properties(), "pixelFormat");
        f && *f > 0 && *f <= 0xFFFFFFFF)
      format = static_cast<uint32_t>(*f);
  }
  if (format == 0 && im->texture) format = im->texture->pixelFormat();
  // A rectangle of no whole pixels or more than a texture holds makes no texture.
  const double kMaxSide = 65536;
  const uint32_t w = width >= 1 && width < kMaxSide ? static_cast<uint32_t>(width) : 0;
  const uint32_t h = height >= 1 && height < kMaxSide ? static_cast<uint32_t>(height) : 0;
  setupWithSize(im, w, h, format);
  if (!ZeloMetalInUse || !ciImage || !im->texture || !commandBuffer || !ZeloGlobalCIContext) return;
  TexturePtr target = im->texture;
  zelo::ifx::Image image = ciImage;
  commandBuffer->encodeCustom(
      [image, target, x, y] {
        ZeloGlobalCIContext->render(image, {target->name(), target->width(), target->height()}, x, y);
      },
      {target});
  im->rendered = true;
}

std::shared_ptr<ZeloMTLImageWrapper> ZeloMTLImageWrapper::createMTLImageWrapper() {
  return std::shared_ptr<ZeloMTLImageWrapper>(new ZeloMTLImageWrapper);
}

ZeloMTLImageWrapper::~ZeloMTLImageWrapper() {
  ReleaseZeloMTLImage(image_.get());
}

namespace {

// The compositor takes row 0 as (Cb to G, Cb to B, Cr to R, Cr to G) and row
// 1 as (luma offset, luma scale, chroma centre); our matrix rows are
// (Cr to R, Cb to G, Cr to G, Cb to B) and (luma offset, chroma centre,
// luma scale, chroma scale), its coefficients already scaled for range.
void compositorMatrix(const ZeloColourMatrix& m, float out[16]) {
  const float* c = m.m;
  const float* range = m.m + 4;
  const float values[16] = {c[1], c[3], c[0], c[2], range[0], range[2], range[1], 0, 0, 0, 0, 0, 0, 0, 0, 0};
  std::copy(values, values + 16, out);
}

zelo::ifx::Image planeImage(const zelo::PixelBufferRef& buffer, uint32_t plane, bool sixteenBit) {
  if (plane >= buffer->planeCount()) return {};
  TexturePtr t = ZeloTextureCache->textureForPixelBuffer(buffer, plane, sixteenBit);
  if (!t) return {};
  // The image keeps both: a pooled buffer must not take a new frame while
  // an image of its texture waits to be drawn.
  auto keep = std::make_shared<std::pair<TexturePtr, zelo::PixelBufferRef>>(t, buffer);
  return zelo::ifx::Image::fromTexture(t->name(), t->width(), t->height(), keep);
}

// An image over texel rows top first (row 0 at y = 0) turned upright within
// its own extent.
zelo::ifx::Image upright(const zelo::ifx::Image& image) {
  if (!image) return {};
  const zelo::ifx::Rect e = image.extent();
  return image.transformed(
      zelo::ifx::Affine::scale(1, -1).then(zelo::ifx::Affine::translation(0, e.y + e.maxY())));
}

// A buffer whose pixels are fixed, uploaded once into a texture of its own
// that the image keeps: drawn every frame, it costs no upload after the
// first. The rows go up bottom first, as the image filter's textures run,
// so that the picture is the texture as it stands: a layer draws it from
// that texture, scaled or not, with no copy of it a frame.
zelo::ifx::Image uploadedOnce(const zelo::PixelBufferRef& buffer) {
  const bool rgba = buffer->format() == zelo::PixelFormat::RGBA32;
  if (!ZeloMetalInUse || !(rgba || buffer->format() == zelo::PixelFormat::BGRA32)) return {};
  const int w = static_cast<int>(buffer->width()), h = static_cast<int>(buffer->height());
  TexturePtr t =
      ZeloMetalDevice->newTexture({rgba ? kPixelFormatRGBA8 : kPixelFormatBGRA8, w, h, kUsageShaderRead, true});
  if (!t || !buffer->lock(zelo::LockMode::ReadOnly)) return {};
  constexpr int kBandRows = 256;
  const size_t rowBytes = static_cast<size_t>(w) * 4;
  std::vector<uint8_t> band(rowBytes * static_cast<size_t>(std::min(h, kBandRows)));
  const auto* base = static_cast<const uint8_t*>(buffer->baseAddress());
  bool ok = base != nullptr;
  for (int y = 0; ok && y < h; y += kBandRows) {  // y: the texture's row
    const int rows = std::min(kBandRows, h - y);
    for (int r = 0; r < rows; ++r)
      std::memcpy(band.data() + static_cast<size_t>(r) * rowBytes,
                  base + static_cast<size_t>(h - 1 - y - r) * buffer->bytesPerRow(), rowBytes);
    ok = t->replaceRegion(0, y, w, rows, band.data(), rowBytes);
  }
  buffer->unlock(zelo::LockMode::ReadOnly);
  if (!ok) return {};
  t->generateMipmaps();
  return zelo::ifx::Image::fromTexture(t->name(), w, h, t);
}

}  // namespace

zelo::ifx::Image ZeloCIImageFromPixelBuffer(const zelo::PixelBufferRef& buffer) {
  if (!buffer) return {};
  const zelo::PixelFormat format = buffer->format();
  if (buffer->pixelsFixed()) {
    if (zelo::ifx::Image once = uploadedOnce(buffer)) return once;
  }
  if (format != zelo::PixelFormat::YUV444Alpha16 && format != zelo::PixelFormat::YUV420Alpha8) {
    zelo::ifx::MemoryFormat memory;
    switch (format) {
      case zelo::PixelFormat::BGRA32:
        memory = zelo::ifx::MemoryFormat::BGRA8;
        break;
      case zelo::PixelFormat::ARGB32:
        memory = zelo::ifx::MemoryFormat::ARGB8;
        break;
      case zelo::PixelFormat::RGBA32:
        memory = zelo::ifx::MemoryFormat::RGBA8;
        break;
      case zelo::PixelFormat::UYVY422:
        memory = zelo::ifx::MemoryFormat::UYVY422;
        break;
      default:
        LogPrintf("### no image for a pixel buffer of format %s\n",
                  zelo::pixelFormatName(static_cast<uint32_t>(format)).c_str());
        return {};
    }
    // The image reads the memory when it is drawn: the buffer stays locked
    // (for reading) and alive for as long as the image.
    if (!buffer->lock(zelo::LockMode::ReadOnly)) return {};
    std::shared_ptr<const void> keep(buffer.get(),
                                     [buffer](const void*) { buffer->unlock(zelo::LockMode::ReadOnly); });
    return zelo::ifx::Image::fromMemory(buffer->baseAddress(), static_cast<int>(buffer->width()),
                                        static_cast<int>(buffer->height()), buffer->bytesPerRow(), memory,
                                        keep);
  }
  if (!ZeloMetalInUse || !ZeloTextureCache) return {};
  const bool sixteen = format == zelo::PixelFormat::YUV444Alpha16;
  const uint32_t key = sixteen ? kMatrixKey16BitPlanes : kMatrixKey8BitPlanes;
  zelo::ifx::Image luma = planeImage(buffer, 0, sixteen);
  if (!luma) return {};
  zelo::ifx::Image chroma = planeImage(buffer, 1, sixteen);
  zelo::ifx::Image alpha = planeImage(buffer, 2, sixteen);
  float matrix[16];
  compositorMatrix(ZeloYCbCrMatrixForKey(key), matrix);
  static std::mutex compositorLock;
  static zelo::builtin::ZeloPlanarCompositor* compositor = nullptr;
  zelo::ifx::Image result, fused;
  {
    std::lock_guard guard(compositorLock);
    if (!compositor) compositor = new zelo::builtin::ZeloPlanarCompositor;
    result = compositor->compositImage(luma, chroma, alpha, matrix, kPlanarGamma);
    // The same picture from planes turned upright each on its own: the
    // compositor reads chroma at the luma position scaled by the planes'
    // size ratio, which turning over keeps, so its pass draws the upright
    // picture straight into whatever draws it, with no picture of its own
    // to turn over afterwards.
    fused = compositor->compositImage(upright(luma), upright(chroma), upright(alpha), matrix, kPlanarGamma);
  }
  if (!result) return {};
  // Texel row 0 (the picture's top) sits at y = 0; turn it upright.
  result = upright(result);
  return fused ? result.drawnAs(fused) : result;
}

ZeloColourMatrix ZeloYCbCrMatrixForKey(uint32_t key) {
  static std::mutex lock;
  static std::map<uint32_t, ZeloColourMatrix> cache;
  std::lock_guard guard(lock);
  if (auto it = cache.find(key); it != cache.end()) return it->second;
  float c[4];
  switch (key & 0xF) {
    case 1:
    case 14:
      c[0] = 1.5748f, c[1] = -0.1873f, c[2] = -0.4681f, c[3] = 1.8556f;
      break;
    case 2:
      c[0] = 1.4746f, c[1] = -0.164553f, c[2] = -0.571350f, c[3] = 1.8814f;
      break;
    default:
      c[0] = 1.402f, c[1] = -0.344136f, c[2] = -0.714136f, c[3] = 1.772f;
      break;
  }
  float range[4] = {0.0f, 0.5f, 1.0f, 1.0f};
  if (key & 0x100) {
    range[0] = 0.0627451f;
    range[1] = 0.5013f;
    range[2] = 1.1643835f;
    range[3] = 1.1383928f;
  }
  if (key & 0x10) range[1] = 0.5f;
  if (key & 0x100)
    for (float& v : c) v *= range[3];
  ZeloColourMatrix m{
      {c[0], c[1], c[2], c[3], range[0], range[1], range[2], range[3], 0, 0, 1, 0, 0, 0, 0, 1}};
  LogPrintf("created colour matrix for key %08x:\n", key);
  for (int r = 0; r < 4; ++r)
    LogPrintf("  %f %f %f %f\n", m.m[r * 4], m.m[r * 4 + 1], m.m[r * 4 + 2], m.m[r * 4 + 3]);
  cache[key] = m;
  return m;
}
