#pragma once
// The Qt side of the colours: QColor conversion, the current drawing
// context that colours set their fill and stroke on, and the gradient,
// shadow and frame drawing the themes use.
//
// Qt painters are top-down: angles are measured in the painter's
// coordinates (90 runs from the top edge to the bottom one) and shadow
// offsets, given y-up, fall below the shape for a negative y.
#include <QColor>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QRectF>

#include "core/RectHelpers.h"
#include "ui/toolkit/Color.h"
#include "ui/toolkit/Gradient.h"

namespace zelo {

// The device-RGB components of the colour; transparent for none.
QColor ToQColor(const ColorRef& color);
QColor ToQColor(const Color& color);
QColor ToQColor(const CGColorRef& color);

inline QRectF ToQRectF(const Rect2D& r) { return {r.x, r.y, r.width, r.height}; }
inline Rect2D ToRect2D(const QRectF& r) { return {r.x(), r.y(), r.width(), r.height()}; }

// The painter that `Color::set`, `setFill` and `setStroke` act on: the
// innermost scope's. Main thread.
class GraphicsContext {
 public:
  static QPainter* current();

  class Scope {
   public:
    explicit Scope(QPainter* painter);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    QPainter* previous_;
  };
};

// Fills with the colour (nothing for none).
void FillRect(QPainter& painter, const QRectF& rect, const ColorRef& color,
              QPainter::CompositionMode mode = QPainter::CompositionMode_SourceOver);
// A frame of that width inside the rectangle, as four strips.
void FrameRectWithWidth(QPainter& painter, const QRectF& rect, double width, const ColorRef& color,
                        QPainter::CompositionMode mode = QPainter::CompositionMode_SourceOver);
// The gradient along the angle (degrees) across the rectangle or path.
void DrawGradient(QPainter& painter, const Gradient& gradient, const QRectF& rect, double angle);
void DrawGradient(QPainter& painter, const Gradient& gradient, const QPainterPath& path, double angle);
// Strokes the path in the colour; with a shadow, first its offset copy in
// the shadow's colour.
void StrokePath(QPainter& painter, const QPainterPath& path, const ColorRef& color, double width,
                const ShadowRef& shadow = nullptr);
// Fills the path; with a shadow, first its offset copy.
void FillPath(QPainter& painter, const QPainterPath& path, const ColorRef& color, const ShadowRef& shadow = nullptr);
// The painter offset of a shadow (y flipped for top-down painters).
QPointF ShadowOffset(const Shadow& shadow);

// ARGB32 premultiplied, cleared to transparent.
QImage MakeCanvas(int width, int height);

}  // namespace zelo
