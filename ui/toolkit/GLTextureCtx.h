#pragma once
// A small off-screen canvas: lock it, draw with a QPainter (the lock makes it
// the current context), unlock it, and take the result as a picture;
// optionally the pixels also fill the currently bound 2D texture.
//
// The canvas is ARGB32 premultiplied, top-down, made at the first lock and
// kept for later ones; each lock clears it. Lock and unlock pair. Main thread.
#include <QImage>
#include <QPainter>
#include <array>
#include <memory>
#include <optional>

#include "core/RectHelpers.h"
#include "ui/toolkit/GraphicsContext.h"
#include "ui/toolkit/StretchDrawing.h"

namespace zelo {

class GLTextureCtx {
 public:
  // Each side rounded up to a whole pixel; nothing is allocated yet.
  GLTextureCtx(double width, double height);
  virtual ~GLTextureCtx();
  GLTextureCtx(const GLTextureCtx&) = delete;
  GLTextureCtx& operator=(const GLTextureCtx&) = delete;

  double width() const { return width_; }
  double height() const { return height_; }
  Rect2D imageRect() const { return {0, 0, width_, height_}; }

  // Starts drawing: the canvas, cleared, with antialiasing and smooth
  // scaling on. Returns its painter (also the current context) until the
  // unlock; none for a canvas without pixels.
  QPainter* lockFocusAndClear();
  // The canvas is top-down already, so drawing that asks for top-down
  // coordinates needs no change.
  void flipContext() {}
  QPainter* painter() const { return painter_.get(); }
  // Ends drawing: the canvas becomes the result. With upload, its pixels
  // also fill the texture bound to GL_TEXTURE_2D of the caller's current GL
  // context. Without a lock before, nothing changes.
  void unlockFocusAndDraw(bool upload);

  // The last results; null pictures before the first unlock.
  const QImage& cgImageRef() const { return cgImage_; }
  const QImage& nsImage() const { return nsImage_; }
  void setNsImage(QImage image) { nsImage_ = std::move(image); }

 protected:
  // A cached stretched layer of one frame size.
  struct Layer {
    Size2D size;
    QImage image;
  };
  static constexpr int kCachedLayers = 5;

  double width_, height_;
  QImage offscreenBitmap_;
  std::unique_ptr<QPainter> painter_;
  std::optional<GraphicsContext::Scope> current_;
  QImage cgImage_;
  QImage nsImage_;
  // Stretch images keep their parts and layers here.
  std::unique_ptr<StretchImageParts> cgImageFrags_;
  std::optional<QImage> defaultCgLayer_;
  std::array<Layer, kCachedLayers> cgLayerRefs_;
  bool lockFocusFlipped_ = false;
};

}  // namespace zelo
