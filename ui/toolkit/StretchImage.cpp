/*
 * Draws one picture into frames of any size and keeps finished drawings by size. The plain path
 * tries the cached layers, then the unstretched picture, then stretches nine parts into a free
 * slot or straight into the painter. The flagged and three-piece draws work from nsImage_ and
 * bypass those layers, and the texture path only returns quads. The forms without a painter do
 * nothing when there is no current context.
 */
#include "ui/toolkit/StretchImage.h"

#include <cmath>

namespace zelo {

StretchImage::StretchImage(int leftWidth, int rightWidth, int totalWidth, int height)
    : GLTextureCtx(totalWidth, height),
      leftWidth_(leftWidth),
      rightWidth_(rightWidth),
      minWidth_(leftWidth + rightWidth) {}

StretchCaps StretchImage::caps() const {
  return StretchImageCaps(leftWidth_, rightWidth_, cgImage_.width(), cgImage_.height());
}

int StretchImage::cachedLayerCount() const {
  int n = 0;
  for (const Layer& l : cgLayerRefs_) n += l.image.isNull() ? 0 : 1;
  return n;
}

void StretchImage::drawCGImageInFrame(const Rect2D& frame, QPainter& painter) {
  const QPointF origin(frame.x, frame.y);
  const Size2D size = frame.size();
  // The common case first: a frame of a size already cached.
  for (const Layer& layer : cgLayerRefs_) {
    // Slots fill from the front, so the first empty one ends the search.
    if (layer.image.isNull()) break;
    if (layer.size == size) {
      painter.drawImage(origin, layer.image);
      lastDraw_ = LastDraw::kCachedLayer;
      return;
    }
  }
  // Reset before the early return below, so a call that draws nothing does not report the previous
  // call's path.
  lastDraw_ = LastDraw::kNone;
  if (cgImage_.isNull() || frame.isEmpty()) return;  // nothing drawn yet, or nowhere to draw
  const double w = cgImage_.width(), h = cgImage_.height();
  if (!defaultCgLayer_) {
    // Layers are dropped when the default layer is first taken, so that every cached size comes
    // from the same picture as defaultCgLayer_.
    for (Layer& l : cgLayerRefs_) l = Layer{};
    defaultCgLayer_ = cgImage_;
  }
  if (size.width == w && size.height == h) {
    painter.drawImage(origin, *defaultCgLayer_);
    lastDraw_ = LastDraw::kDefaultLayer;
    return;
  }
  const StretchCaps c = caps();
  // Cut once and reused. The caps are worked out anew on each call and match these parts as long
  // as cgImage_ keeps its size.
  if (!cgImageFrags_) cgImageFrags_ = CreateStretchImageParts(cgImage_, c.width, c.height);
  for (Layer& layer : cgLayerRefs_) {
    if (!layer.image.isNull()) continue;
    layer.size = size;
    // Rounded up so that a partial last pixel has room: 30.5 by 20 gets a canvas of 31 by 20,
    // while the parts are laid out over the exact 30.5.
    layer.image = MakeCanvas(int(std::ceil(size.width)), int(std::ceil(size.height)));
    QPainter p(&layer.image);
    DrawStretchImageParts(*cgImageFrags_, p, 0, w, h, c.width, c.height, {0, 0, size.width, size.height});
    // Painting on the layer has to end before the layer serves as a source.
    p.end();
    painter.drawImage(origin, layer.image);
    lastDraw_ = LastDraw::kCachedLayer;
    return;
  }
  DrawStretchImageParts(*cgImageFrags_, painter, 0, w, h, c.width, c.height, frame);
  lastDraw_ = LastDraw::kDirect;
}

void StretchImage::drawCGImageInFrame(const Rect2D& frame) {
  if (QPainter* p = GraphicsContext::current()) drawCGImageInFrame(frame, *p);
}

void StretchImage::drawDefaultImageInFrame(const Rect2D& frame, QPainter& painter) {
  // The layer is drawn at its own size, whatever the frame's size. It exists only after the main
  // path has run past its cache lookup with a picture and a non-empty frame.
  if (defaultCgLayer_) {
    painter.drawImage(QPointF(frame.x, frame.y), *defaultCgLayer_);
    return;
  }
  drawCGImageInFrame(frame, painter);
}

void StretchImage::drawPieces(QPainter& painter, const std::vector<StretchPiece>& pieces,
                              QPainter::CompositionMode mode) const {
  if (nsImage_.isNull()) return;
  painter.save();
  painter.setCompositionMode(mode);
  painter.setOpacity(1);
  for (const StretchPiece& p : pieces) {
    // An end width of 0 yields an empty piece, skipped here.
    if (p.destination.isEmpty() || p.source.isEmpty()) continue;
    painter.drawImage(ToQRectF(p.destination), nsImage_, ToQRectF(p.source));
  }
  painter.restore();
}

void StretchImage::drawCGImageInFrame(const Rect2D& frame, uint32_t flags, QPainter& painter) {
  if (flags == 0) {
    drawCGImageInFrame(frame, painter);
    return;
  }
  drawPieces(painter, EndPieces(frame, flags, leftWidth_, rightWidth_, nsImage_.width(), nsImage_.height()),
             QPainter::CompositionMode_SourceOver);
}

void StretchImage::drawCGImageInFrame(const Rect2D& frame, uint32_t flags) {
  if (QPainter* p = GraphicsContext::current()) drawCGImageInFrame(frame, flags, *p);
}

void StretchImage::drawNSImage(QPainter& painter, double x, double destWidth, uint32_t flags) {
  // Copy compositing replaces the destination's alpha as well, so transparent pixels of the
  // picture erase what lies beneath them.
  drawPieces(painter, ThreePieces(x, destWidth, leftWidth_, rightWidth_, nsImage_.width(), nsImage_.height()),
             flags ? QPainter::CompositionMode_SourceOver : QPainter::CompositionMode_Source);
}

std::vector<TextureQuad> StretchImage::drawGLTexture(double x, double destWidth, uint32_t flags) const {
  return TextureQuads(x, destWidth, flags, leftWidth_, rightWidth_, int(width_), extraX_, extraWidth_,
                      textureMatrixScaled_);
}

}  // namespace zelo
