/*
 * Manages one off-screen picture whose painter exists only between lock and unlock; a set painter_
 * is what marks the canvas as locked.
 */
#include "ui/toolkit/GLTextureCtx.h"

#include <cmath>

#include "platform/gpu/RectangleTextures.h"

namespace zelo {

namespace {
// NaN, infinite and negative sides become 0, which the lock refuses; 12.2 becomes 13.
double WholePixels(double v) { return std::isfinite(v) && v > 0 ? std::ceil(v) : 0; }
}  // namespace

GLTextureCtx::GLTextureCtx(double width, double height) : width_(WholePixels(width)), height_(WholePixels(height)) {}

GLTextureCtx::~GLTextureCtx() {
  if (painter_) painter_->end();
}

QPainter* GLTextureCtx::lockFocusAndClear() {
  // A second lock neither clears the canvas nor nests: the first unlock ends both.
  if (painter_) return painter_.get();  // already locked
  if (width_ < 1 || height_ < 1) return nullptr;
  if (offscreenBitmap_.isNull()) offscreenBitmap_ = QImage(int(width_), int(height_), QImage::Format_ARGB32_Premultiplied);
  offscreenBitmap_.fill(Qt::transparent);
  painter_ = std::make_unique<QPainter>(&offscreenBitmap_);
  painter_->setRenderHint(QPainter::Antialiasing, true);
  painter_->setRenderHint(QPainter::SmoothPixmapTransform, true);
  current_.emplace(painter_.get());
  return painter_.get();
}

void GLTextureCtx::unlockFocusAndDraw(bool upload) {
  if (offscreenBitmap_.isNull()) return;
  if (painter_) {
    painter_->end();
    painter_.reset();
  }
  current_.reset();
  // QImage shares pixels until one side is written to, so the next lock's clearing detaches the
  // canvas and leaves these results intact.
  cgImage_ = offscreenBitmap_;
  nsImage_ = offscreenBitmap_;  // drawn at full opacity: the same pixels
  if (upload) {
    const QImage rgba = offscreenBitmap_.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
    gpu::UploadBound2DTexture(rgba.width(), rgba.height(), rgba.hasAlphaChannel(), rgba.constBits());
  }
}

}  // namespace zelo
