/*
 * Builds and releases an off-screen render target kept for one owner, size and format. Bind
 * compares a request with what was last built, drops the old textures before making new ones, and
 * stores the new size and format only once the needed textures exist. GetTexture then hands out
 * the colour texture. Callers look at inited after Bind, because false is also the answer when
 * nothing had to change.
 */
#include "ui/player/MultiScreenFBO.h"

#include "core/LogPrintf.h"
#include "render/gpu/RenderContext.h"
#include "render/mgl/MglContext.h"

namespace zelo {

namespace {

// Lets go of the image's textures and of the drawing context made on it.
void Forget(ZeloMTLImage& image) {
  // The drawing context goes before the textures, since it was made on this image.
  mglDeleteContext(&image);
  ReleaseZeloMTLImage(&image);
  image.width = image.height = 0;
  image.hasDepth = false;
}

}  // namespace

MultiScreenFBO::MultiScreenFBO() { image.kind = 1; }

MultiScreenFBO::~MultiScreenFBO() { Forget(image); }

void MultiScreenFBO::Init(MultiScreenFBO& fbo) {
  Forget(fbo.image);
  fbo.inited = false;
  fbo.isVisible = true;
  fbo.width = fbo.height = fbo.format = 0;
  fbo.textureWidth = fbo.textureHeight = 0;
  fbo.lastWidth = fbo.lastHeight = 0;
  fbo.context = nullptr;
}

bool MultiScreenFBO::Bind(MultiScreenFBO& fbo, const void* context, int width, int height, int format) {
  // A failed build leaves inited false, so the same request is tried again on the next call
  // instead of being taken as already done.
  if (fbo.inited && fbo.context == context && fbo.width == width && fbo.height == height && fbo.format == format)
    return false;
  Forget(fbo.image);
  fbo.inited = false;
  if (format != 0 && format != 1) return false;
  fbo.context = context;
  // A 0 x 0 frame buffer is none (nothing to draw into yet), not a failure.
  if (width == 0 && height == 0) return false;
  uint32_t status = 0;
  if (width < 1 || height < 1 || width > kFboMostSide || height > kFboMostSide || !ZeloMetalInUse) {
    status = kFboIncompleteAttachment;
  } else {
    fbo.image.hasDepth = format == 0;
    ZeloMTLImage::setupWithSize(&fbo.image, uint32_t(width), uint32_t(height), 0);
    if (!fbo.image.texture) status = kFboIncompleteAttachment;
    else if (format == 0 && !fbo.image.depthTexture) status = kFboMissingAttachment;
  }
  if (status != 0) {
    LogPrintf("FBO setup error %04x (%d x %d)\n", status, width, height);
    Forget(fbo.image);
    return false;
  }
  fbo.width = width;
  fbo.height = height;
  fbo.format = format;
  fbo.inited = true;
  fbo.textureWidth = width;
  fbo.textureHeight = height;
  return true;
}

MultiScreenFBOTexture MultiScreenFBO::GetTexture(const MultiScreenFBO& fbo) {
  if (!fbo.inited || !fbo.isVisible) return {};
  return {fbo.image.texture, fbo.textureWidth, fbo.textureHeight, kRemapTextureRectangle};
}

}  // namespace zelo
