#include "render/scene/TnFrameBufferObject.h"

#include <cstdio>

#include "core/LogPrintf.h"
#include "core/Prefs.h"
#include "platform/gpu/Metal.h"
#include "render/gpu/ComputePasses.h"
#include "render/gpu/MTLImage.h"
#include "render/mgl/MglContext.h"

namespace {

// Renders image at its own extent into the frame buffer's image; the caller
// holds the frame buffer's lock and has checked the extent.
void RenderLocked(TnFrameBufferObject* fbo, const zelo::gpu::CommandBufferPtr& commandBuffer,
                  const zelo::ifx::Image& image, const zelo::ifx::Rect& extent) {
  fbo->direct.reset();
  fbo->directFlipped = false;
  fbo->picture = {};
  fbo->pictureCommandBuffer.reset();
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

// The copy a turned shown texture stands for, made once: on the command
// buffer the picture was made on while that is still open on this thread
// (its draws come first), else on one of its own, committed behind
// everything committed so far.
void UprightLocked(TnFrameBufferObject* fbo) {
  if (!fbo->directFlipped || !fbo->image) return;
  const zelo::ifx::Image picture = fbo->picture;
  zelo::gpu::CommandBufferPtr cb = fbo->pictureCommandBuffer.lock();
  bool own = false;
  if (!cb || cb->status() != zelo::gpu::CommandBufferStatus::NotEnqueued ||
      fbo->pictureThread != std::this_thread::get_id()) {
    cb = ZeloNewCommandBuffer(ZeloComputeQueue(), "LayerFrameBuffer");
    own = true;
  }
  if (!cb) return;
  RenderLocked(fbo, cb, picture, picture.extent());
  if (own) cb->commit();
}

// Without an image (and nothing shown) only the texture is cleared.
void SpecOf(const TnFrameBufferObject* fbo, ZeloTextureSpec* spec) {
  spec->texture.reset();
  spec->flipped = false;
  spec->frameBuffer = nullptr;
  if (!fbo->direct && !fbo->image) return;
  spec->glName = 0;
  spec->secondId = 0;
  spec->target = kTextureRectangleTarget;
  if (fbo->direct) {
    spec->width = fbo->direct->width();
    spec->height = fbo->direct->height();
    spec->texture = fbo->direct;
    return;
  }
  spec->width = fbo->image->width;
  spec->height = fbo->image->height;
  spec->texture = fbo->image->texture;
}

// Vertically turned over its own height, as a movie frame stored top row
// first is made upright: (x, y) to (x, height - y).
bool TurnedOverItsHeight(const zelo::ifx::Affine& t, double height) {
  return t.a == 1 && t.b == 0 && t.c == 0 && t.d == -1 && t.tx == 0 && t.ty == height;
}

}  // namespace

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
  std::lock_guard l(fbo->lock);
  if (!image || extent.isEmpty() || extent.isInfinite()) {
    LogLine("***pImage is empty rect!");
    fbo->isVisible = 0;
    return;
  }
  RenderLocked(fbo, commandBuffer, image, extent);
}

bool TnFrameBufferObject::ShowTexture(TnFrameBufferObject* fbo, const zelo::ifx::Image& image,
                                      const zelo::gpu::CommandBufferPtr& commandBuffer) {
  if (!fbo->image || !image) return false;
  // A picture drawn as another (a deck's pass-through) is that other one.
  std::shared_ptr<const zelo::ifx::ImageNode> node = image.node();
  while (node->drawnAs) node = node->drawnAs;
  // The texture itself, or the texture under one vertical turn.
  zelo::ifx::Image texture(node);
  bool flipped = false;
  if (node->kind == zelo::ifx::ImageNode::Kind::Transform && node->input) {
    texture = zelo::ifx::Image(node->input);
    flipped = true;
  }
  zelo::gpu::TexturePtr t = texture.textureOwner<zelo::gpu::MtlTexture>();
  const zelo::ifx::ImageNode* n = texture.node().get();
  if (!t || t->name() != n->texture || t->width() != n->width || t->height() != n->height ||
      !(t->usage() & zelo::gpu::kUsageShaderRead))
    return false;
  if (flipped && (!TurnedOverItsHeight(node->transform, n->height) ||
                  !(node->extent == zelo::ifx::Rect{0, 0, double(n->width), double(n->height)})))
    return false;
  const uint32_t format = t->pixelFormat();
  if (format != zelo::gpu::kPixelFormatBGRA8 && format != zelo::gpu::kPixelFormatRGBA8) return false;
  std::lock_guard l(fbo->lock);
  fbo->direct = std::move(t);
  fbo->directFlipped = flipped;
  fbo->picture = flipped ? image : zelo::ifx::Image();
  fbo->pictureCommandBuffer = flipped ? commandBuffer : nullptr;
  fbo->pictureThread = std::this_thread::get_id();
  fbo->width = fbo->direct->width();
  fbo->height = fbo->direct->height();
  fbo->isVisible = 1;
  return true;
}

void TnFrameBufferObject::GetTexture(TnFrameBufferObject* fbo, ZeloTextureSpec* spec) {
  if (!spec) return;
  std::lock_guard l(fbo->lock);
  UprightLocked(fbo);
  SpecOf(fbo, spec);
}

void TnFrameBufferObject::GetDrawTexture(TnFrameBufferObject* fbo, ZeloTextureSpec* spec) {
  if (!spec) return;
  std::lock_guard l(fbo->lock);
  SpecOf(fbo, spec);
  if (fbo->direct && fbo->directFlipped) {
    spec->flipped = true;
    spec->frameBuffer = fbo;
  }
}

void TnFrameBufferObject::Upright(ZeloTextureSpec* spec) {
  if (!spec || !spec->flipped || !spec->frameBuffer) return;
  GetTexture(spec->frameBuffer, spec);
}

void TnFrameBufferObject::Dump(const TnFrameBufferObject* fbo) {
  LogPrintf("    TnFrameBufferObject: 0x%lx\n", reinterpret_cast<unsigned long>(fbo));
  LogPrintf("      Tex: %d, fb %d\n", static_cast<int>(fbo->texture), static_cast<int>(fbo->framebuffer));
  LogPrintf("      Size: %dx%d\n", fbo->width, fbo->height);
  LogPrintf("      Flags: inited:%d, isVisible:%d\n", fbo->inited, fbo->isVisible);
  std::fputs("\n", stdout);
}
