#include "render/gpu/MTLImage.h"

#include <map>
#include <mutex>

#include "core/LogPrintf.h"
#include "render/gpu/BufferCleanup.h"
#include "render/gpu/RenderContext.h"

using namespace zelo::gpu;

namespace {
constexpr uint32_t kUsageAll = kUsageShaderRead | kUsageShaderWrite | kUsageRenderTarget;
}

void ZeloPurgeTexture(const TexturePtr& texture, bool purge) {
  BufferCleanup::shared().bufferCleanup(texture, purge);
}

int ZeloMTLImage::setupWithSize(ZeloMTLImage* im, uint32_t width, uint32_t height, uint32_t format) {
  if (!im) return 0;
  if (width == im->width && height == im->height && format == im->formatRequest && im->texture) return 0;
  if (im->texture) ZeloPurgeTexture(im->texture, false);
  im->texture.reset();
  im->depthTexture.reset();
  im->rendered = false;
  im->width = width;
  im->height = height;
  im->formatRequest = format;
  im->pixelFormat = im->deepColour ? kPixelFormatRGBA16 : kPixelFormatBGRA8;
  if (!ZeloMetalInUse) return 1;
  const int w = static_cast<int>(width), h = static_cast<int>(height);
  switch (im->kind & 0xFFF) {
    case 0:
    case 4:
      // Surface-backed images get a texture of their own until shared
      // surfaces exist; readers use the texture.
      im->texture = ZeloMetalDevice->newTexture({im->pixelFormat, w, h, kUsageAll});
      break;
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
