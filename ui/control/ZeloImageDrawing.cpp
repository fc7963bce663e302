/*
 * Copies a premultiplied RGBA picture into a QImage and paints it into a rectangle, mirrored
 * vertically on request.
 */
#include "ui/control/ZeloImageDrawing.h"

namespace zelo {

QImage ZeloImageToQImage(const RgbaImage* picture) {
  if (!picture || picture->width <= 0 || picture->height <= 0) return {};
  const QImage view(picture->pixels.data(), picture->width, picture->height, picture->width * 4,
                    QImage::Format_RGBA8888_Premultiplied);
  // The view only borrows the pixel buffer, so the copy keeps the result valid after the picture
  // is gone.
  return view.copy();
}

void DrawZeloImage(QPainter& painter, ZeloImage& image, const QRectF& rect, bool flipped) {
  const QImage picture = ZeloImageToQImage(image.cg_image());
  if (picture.isNull()) return;
  painter.save();
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  if (flipped) {
    // The rectangle is given in a context whose y runs upward.
    painter.translate(0, rect.top() + rect.bottom());
    // With top 10 and bottom 30, y maps to 40 - y: the rectangle lands on itself, mirrored.
    painter.scale(1, -1);
  }
  painter.drawImage(rect, picture);
  painter.restore();
}

}  // namespace zelo
