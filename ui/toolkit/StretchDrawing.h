#pragma once
// Pictures drawn stretched, fitted and flipped: the nine parts of a picture
// drawn into any rectangle without distorting its corners (the geometry is
// core/RectHelpers.h), the aspect fit of a picture, a vertically mirrored
// draw, and a diagnostic dump of a painter.
#include <QImage>
#include <QPainter>
#include <array>
#include <memory>

#include "core/RectHelpers.h"

namespace zelo {

// The nine parts of a picture, in the order of StretchPart.
struct StretchImageParts {
  std::array<QImage, kStretchPartCount> parts;
};

std::unique_ptr<StretchImageParts> CreateStretchImageParts(const QImage& image, double capWidth, double capHeight);

// Draws the parts into the frame (top-down coordinates). A non-zero flip
// height mirrors the drawing vertically within that height (y becomes
// flipHeight - y), in a saved painter state. The picture's width is not
// needed by the drawing.
void DrawStretchImageParts(const StretchImageParts& parts, QPainter& painter, int flipHeight, double width,
                           double height, double capWidth, double capHeight, const Rect2D& frame);

// AspectFitRectIntegral with the given size, or the picture's pixel size when
// the width is 0 (a null picture has the zero size).
Rect2D AspectFitRectForImage(const QImage* image, double width, double height, const Rect2D& frame);
// AspectFitRectIntegral with the picture's size.
Rect2D AspectFitRectForNSImage(const QImage& image, const Rect2D& frame);

// The picture filling the rectangle with its rows in reverse order.
void DrawCGImageFlipped(QPainter& painter, const QImage& image, const Rect2D& rect);

// Logs the painter's state: "DumpCGContext flipped %d, op %d, attrs %@", the
// transform when it is not the identity and the clip's bounding box. With
// no painter, the current one (GraphicsContext.h); nothing without either.
void DumpCGContext(QPainter* painter);

}  // namespace zelo
