/*
 * Cuts a picture into nine parts and paints them back into a frame, and also fits, mirrors and
 * logs. The cap sizes go into both the cutting and the placing, so a caller passes the same caps
 * to both to keep the corners undistorted. The drawing functions leave the painter's transform and
 * hints as they found them.
 */
#include "ui/toolkit/StretchDrawing.h"

#include <cmath>

#include "core/LogPrintf.h"
#include "ui/toolkit/GraphicsContext.h"

namespace zelo {

std::unique_ptr<StretchImageParts> CreateStretchImageParts(const QImage& image, double capWidth, double capHeight) {
  auto parts = std::make_unique<StretchImageParts>();
  const auto rects = StretchPartSourceRects(image.width(), image.height(), capWidth, capHeight);
  for (int k = 0; k < kStretchPartCount; ++k) {
    const Rect2D& r = rects[size_t(k)];
    if (r.isEmpty()) continue;  // a picture smaller than its caps has no such part
    // A deep copy, so the parts stay valid after the source picture is gone.
    parts->parts[size_t(k)] = image.copy(int(r.x), int(r.y), int(r.width), int(r.height));
  }
  return parts;
}

void DrawStretchImageParts(const StretchImageParts& parts, QPainter& painter, int flipHeight, double /*width*/,
                           double height, double capWidth, double capHeight, const Rect2D& frame) {
  if (flipHeight != 0) {
    painter.save();
    // With a flip height of 20, y 5 lands at 15. The translation has to come before the scale,
    // which would otherwise negate the offset too.
    painter.translate(0, flipHeight);
    painter.scale(1, -1);
  }
  const bool smooth = painter.testRenderHint(QPainter::SmoothPixmapTransform);
  // Keeps stretched parts from blending at the edges where they meet. The hint is put back by hand
  // below because the painter is saved only when flipping.
  painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
  for (const StretchPlacement& p : StretchPartPlacements(height, capWidth, capHeight, frame)) {
    const QImage& part = parts.parts[size_t(p.part)];
    if (p.destination.isEmpty() || part.isNull()) continue;
    painter.drawImage(ToQRectF(p.destination), part);
  }
  painter.setRenderHint(QPainter::SmoothPixmapTransform, smooth);
  if (flipHeight != 0) painter.restore();
}

Rect2D AspectFitRectForImage(const QImage* image, double width, double height, const Rect2D& frame) {
  const double w = image && !image->isNull() ? image->width() : 0;
  const double h = image && !image->isNull() ? image->height() : 0;
  return AspectFitRectForImageSize(w, h, width, height, frame);
}

Rect2D AspectFitRectForNSImage(const QImage& image, const Rect2D& frame) {
  return AspectFitRectIntegral(image.width(), image.height(), frame);
}

void DrawCGImageFlipped(QPainter& painter, const QImage& image, const Rect2D& rect) {
  if (image.isNull() || rect.isEmpty()) return;
  painter.save();
  // Mirrors about the rectangle's own middle, so it maps onto itself: with y 10 and height 20, y
  // becomes 40 - y, and 10 and 30 change places.
  painter.translate(0, rect.y * 2 + rect.height);
  painter.scale(1, -1);
  painter.drawImage(ToQRectF(rect), image);
  painter.restore();
}

void DumpCGContext(QPainter* painter) {
  if (!painter) painter = GraphicsContext::current();
  if (!painter || !painter->isActive()) return;
  const QTransform t = painter->transform();
  // A positive m22 means that y runs down the device, logged as flipped 1.
  LogPrintf("DumpCGContext flipped %d, op %d, attrs %s\n", t.m22() > 0 ? 1 : 0, int(painter->compositionMode()),
            ("renderHints " + std::to_string(int(painter->renderHints()))).c_str());
  if (!t.isIdentity())
    LogPrintf("   tfm a %f b %f c %f d %f tx %f ty %f\n", t.m11(), t.m12(), t.m21(), t.m22(), t.dx(), t.dy());
  // clipBoundingRect is empty without a clip, so the viewport is logged then.
  const QRectF clip = painter->hasClipping() ? painter->clipBoundingRect() : QRectF(painter->viewport());
  LogPrintf("   clip {{%g, %g}, {%g, %g}}\n", clip.x(), clip.y(), clip.width(), clip.height());
}

}  // namespace zelo
