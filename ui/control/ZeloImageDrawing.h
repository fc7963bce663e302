#pragma once
// Drawing a server's picture (ZeloImage) with Qt: the picture as a QImage
// over its premultiplied RGBA pixels, drawn into a rectangle, upside down
// when the flag says the context is flipped.
#include <QImage>
#include <QPainter>
#include <QRectF>

#include "control/ZeloImage.h"

namespace zelo {

// A deep copy of the picture; a null image for none.
QImage ZeloImageToQImage(const RgbaImage* picture);
// Nothing without a picture.
void DrawZeloImage(QPainter& painter, ZeloImage& image, const QRectF& rect, bool flipped);

}  // namespace zelo
