/*
 * Draws images into pooled GL textures and hands those textures back as images, so that a filter
 * can reuse a picture in later frames. A FrameSurface owns one texture, overwritten by each draw;
 * an ImageAccumulator takes a fresh one for each store and swaps it in after the render succeeds.
 * The images handed out share ownership of the texture, which returns to its pool when the last
 * holder lets go.
 */
#include "platform/imagefilter/FrameSurface.h"

#include <epoxy/gl.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "platform/imagefilter/GLObjects.h"
#include "platform/imagefilter/ImageContext.h"
#include "platform/imagefilter/Kernel.h"

namespace zelo::ifx {

namespace {
// Whole pixels of a length, truncated toward zero as a signed 32-bit number
// would be; 0 for what no such number holds.
int truncatedPixels(double length) {
  // The negated comparison also catches NaN. 0.9 gives 0 and 1917.6 gives 1917.
  if (!(length >= 1) || length >= double(std::numeric_limits<std::int32_t>::max())) return 0;
  return int(std::trunc(length));
}
}  // namespace

std::shared_ptr<FrameSurface> FrameSurface::create(const Rect& extent) {
  const int w = truncatedPixels(extent.width), h = truncatedPixels(extent.height);
  // The upper bound on w keeps w + 7 below from overflowing int.
  if (w <= 0 || h <= 0 || w > std::numeric_limits<int>::max() - 7) return nullptr;
  // For w = 1917, 1924 with its low three bits cleared gives 1920.
  const int rowPixels = (w + 7) & ~7;
  auto texture = PooledTexture::take(rowPixels, h, GL_RGBA8);
  if (!texture) return nullptr;
  std::shared_ptr<FrameSurface> s(new FrameSurface());
  s->texture_ = std::move(texture);
  return s;
}

int FrameSurface::width() const {
  return texture_->width();
}

int FrameSurface::height() const {
  return texture_->height();
}

bool FrameSurface::draw(ImageContext& context, const Image& image, const Rect& extent) {
  // A texture name belongs to the context it was made on; under another context it could denote a
  // different object.
  if (!image || texture_->glContext() != currentGLContext()) return false;
  SavedGLState keep;
  return context.render(image, TextureTarget{texture_->name(), width(), height()}, extent.x, extent.y);
}

Image FrameSurface::image() {
  return Image::fromTexture(texture_->name(), width(), height(), shared_from_this());
}

std::shared_ptr<ImageAccumulator> ImageAccumulator::create(const Rect& extent, MemoryFormat format) {
  if (extent.isEmpty() || extent.isInfinite() || bytesPerPixel(format) != 4 ||
      format == MemoryFormat::UYVY422) {
    logLine("imagefilter: no accumulator of %.0f x %.0f in that format", extent.width, extent.height);
    return nullptr;
  }
  std::shared_ptr<ImageAccumulator> a(new ImageAccumulator());
  a->extent_ = extent;
  a->pixels_ = extent.integral();
  a->format_ = format;
  return a;
}

ImageAccumulator::~ImageAccumulator() = default;

Image ImageAccumulator::image() const {
  if (!front_) return Image::solid(Colour{0, 0, 0, 0}).cropped(extent_);
  // Texel (0, 0) moves to the whole-pixel origin, then the crop trims the rounding: an extent from
  // 0.5 to 10.5 is stored as pixels 0 to 11.
  return Image::fromTexture(front_->name(), front_->width(), front_->height(), front_)
      .translated(pixels_.x, pixels_.y)
      .cropped(extent_);
}

bool ImageAccumulator::setImage(const Image& image) {
  if (!image) return false;
  if (!currentGLContext()) {
    logLine("imagefilter: accumulator stored to without a GL context current");
    return false;
  }
  SavedGLState keep;
  // The render context is made at the first store and again whenever the caller's GL context has
  // changed.
  if (!context_ || !context_->isCurrent()) {
    context_ = ImageContext::createForCurrentContext();
    if (!context_) return false;
  }
  // A texture of its own each time: the image may read the one in front.
  auto texture = PooledTexture::take(int(pixels_.width), int(pixels_.height), GL_RGBA8);
  if (!texture) {
    logLine("imagefilter: no texture of %.0f x %.0f for an accumulator", pixels_.width, pixels_.height);
    return false;
  }
  if (!context_->render(image, TextureTarget{texture->name(), texture->width(), texture->height()}, pixels_.x,
                        pixels_.y))
    return false;
  if (const auto& slot = image.node()->rendered) {
    auto rendering = std::make_shared<Rendering>();
    rendering->owner = texture;
    rendering->texture = texture->name();
    rendering->width = texture->width();
    rendering->height = texture->height();
    rendering->rect = pixels_;
    rendering->glContext = texture->glContext();
    slot->set(std::move(rendering));
  }
  // Replaced last, so each failure above leaves the old picture in place.
  front_ = std::move(texture);
  return true;
}

void ImageAccumulator::clear() {
  front_.reset();
}

}  // namespace zelo::ifx
