#include "render/scene/TnFrameBufferObject.h"

#include <cstdio>

#include "core/LogPrintf.h"
#include "core/Prefs.h"
#include "platform/gpu/Metal.h"
#include "render/gpu/MTLImage.h"

TnFrameBufferObject::TnFrameBufferObject() {
  Init(this);
}

TnFrameBufferObject::~TnFrameBufferObject() {
  if (image) ReleaseZeloMTLImage(image.get());
}

void TnFrameBufferObject::Init(TnFrameBufferObject* fbo) {
  fbo->inited = 0;
  fbo->isVisible = 1;
  fbo->width = fbo->height = 0;
  fbo->framebuffer = 0;
  fbo->texture = 0;
  fbo->image.reset();
}

void TnFrameBufferObject::CreateImage(TnFrameBufferObject* fbo) {
  if (fbo->image) return;
  fbo->image = std::make_unique<ZeloMTLImage>();
  fbo->image->kind = 1;
  fbo->image->deepColour = GetIntPref("useDeepColor") != 0;
  fbo->image->formatRequest =
      fbo->image->deepColour ? zelo::gpu::kPixelFormatRGBA16 : zelo::gpu::kPixelFormatBGRA8;
}

void TnFrameBufferObject::RenderImage(TnFrameBufferObject* fbo,
                                      const zelo::gpu::CommandBufferPtr& commandBuffer,
                                      const zelo::ifx::Image& image) {
  if (!fbo->image) return;
  const zelo::ifx::Rect extent = image ? image.extent() : zelo::ifx::Rect{};
  if (!image || extent.isEmpty() || extent.isInfinite()) {
    LogLine("***pImage is empty rect!");
    fbo->isVisible = 0;
    return;
  }
  fbo->direct.reset();
  ZeloMTLImage* im = fbo->image.get();
  const uint32_t format = im->formatRequest;
  zelo::ifx::Image sized = image;
  if (format) {
    zelo::ifx::Properties p = image.properties();
    p["pixelFormat"] = static_cast<std::int64_t>(format);
    sized = image.withProperties(std::move(p));
  }
  ZeloMTLImage::renderCIImage(im, sized, commandBuffer, extent.x, extent.y, extent.width, extent.height);
  fbo->width = static_cast<int32_t>(im->width);
  fbo->height = static_cast<int32_t>(im->height);
  fbo->isVisible = 1;
}

bool TnFrameBufferObject::ShowTexture(TnFrameBufferObject* fbo, const zelo::ifx::Image& image) {
  if (!fbo->image || !image) return false;
  zelo::gpu::TexturePtr t = image.textureOwner<zelo::gpu::MtlTexture>();
  if (!t || t->name() != image.node()->texture || t->width() != image.node()->width ||
      t->height() != image.node()->height || !(t->usage() & zelo::gpu::kUsageShaderRead))
    return false;
  const uint32_t format = t->pixelFormat();
  if (format != zelo::gpu::kPixelFormatBGRA8 && format != zelo::gpu::kPixelFormatRGBA8) return false;
  fbo->direct = std::move(t);
  fbo->width = fbo->direct->width();
  fbo->height = fbo->direct->height();
  fbo->isVisible = 1;
  return true;
}

void TnFrameBufferObject::GetTexture(const TnFrameBufferObject* fbo, ZeloTextureSpec* spec) {
  if (!spec) return;
  spec->texture.reset();
  if (fbo->direct) {
    spec->width = fbo->direct->width();
    spec->height = fbo->direct->height();
    spec->glName = 0;
    spec->secondId = 0;
    spec->target = kTextureRectangleTarget;
    spec->texture = fbo->direct;
    return;
  }
  if (!fbo->image) return;
  spec->width = fbo->image->width;
  spec->height = fbo->image->height;
  spec->glName = 0;
  spec->secondId = 0;
  spec->target = kTextureRectangleTarget;
  spec->texture = fbo->image->texture;
}

void TnFrameBufferObject::Dump(const TnFrameBufferObject* fbo) {
  LogPrintf("    TnFrameBufferObject: 0x%lx\n", reinterpret_cast<unsigned long>(fbo));
  LogPrintf("      Tex: %d, fb %d\n", static_cast<int>(fbo->texture), static_cast<int>(fbo->framebuffer));
  LogPrintf("      Size: %dx%d\n", fbo->width, fbo->height);
  LogPrintf("      Flags: inited:%d, isVisible:%d\n", fbo->inited, fbo->isVisible);
  std::fputs("\n", stdout);
}
