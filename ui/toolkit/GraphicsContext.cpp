/*
 * Turns the toolkit's colours, gradients and shadows into Qt painter calls. A scope makes a
 * painter current for its lifetime, and the colours' set methods change the brush and pen of that
 * painter, or do nothing when there is none. The drawing functions take their painter as an
 * argument instead. The fill and stroke functions skip a null colour, while a gradient stop
 * without one becomes transparent.
 */
#include "ui/toolkit/GraphicsContext.h"

#include <QLinearGradient>
#include <algorithm>
#include <cmath>

#include "ui/toolkit/ZVColor.h"

namespace zelo {

namespace {

// One pointer per thread, so a scope does not change the current painter of another thread.
thread_local QPainter* gCurrentPainter = nullptr;

// NaN and both infinities give 0, so an infinite value does not become 1.
double Unit(double v) { return std::isfinite(v) ? std::clamp(v, 0.0, 1.0) : 0.0; }

QLinearGradient LinearGradient(const Gradient& gradient, const QRectF& bounds, double angle) {
  const double radians = angle * M_PI / 180;
  const QPointF direction(std::cos(radians), std::sin(radians));
  // Half the rectangle's extent along the direction, so the end colours land on its edges or
  // corners. For 100 x 20, angle 0 gives 50 and angle 90 gives 10.
  const double half =
      (std::abs(bounds.width() * direction.x()) + std::abs(bounds.height() * direction.y())) / 2;
  const QPointF centre = bounds.center();
  QLinearGradient g(centre - direction * half, centre + direction * half);
  for (const GradientStop& stop : gradient.stops()) g.setColorAt(Unit(stop.location), ToQColor(stop.color));
  return g;
}

}  // namespace

QColor ToQColor(const Color& color) {
  float c[4];
  color.getGLfloats(c);
  return QColor::fromRgbF(float(Unit(c[0])), float(Unit(c[1])), float(Unit(c[2])), float(Unit(c[3])));
}

QColor ToQColor(const ColorRef& color) { return color ? ToQColor(*color) : QColor(Qt::transparent); }

QColor ToQColor(const CGColorRef& color) {
  if (!color) return QColor(Qt::transparent);
  const std::vector<double>& c = color->components;
  // Four components are read as RGB and alpha, two as white and alpha.
  if (c.size() == 4) return QColor::fromRgbF(float(Unit(c[0])), float(Unit(c[1])), float(Unit(c[2])), float(Unit(c[3])));
  if (c.size() == 2) return QColor::fromRgbF(float(Unit(c[0])), float(Unit(c[0])), float(Unit(c[0])), float(Unit(c[1])));
  return QColor(Qt::transparent);
}

QPainter* GraphicsContext::current() { return gCurrentPainter; }

// The previous painter is kept so that scopes nest. They must end in reverse order, or a painter
// whose scope is over becomes current again.
GraphicsContext::Scope::Scope(QPainter* painter) : previous_(gCurrentPainter) { gCurrentPainter = painter; }
GraphicsContext::Scope::~Scope() { gCurrentPainter = previous_; }

// ---- Colours on the current context ----

void Color::set() const {
  setFill();
  setStroke();
}

void Color::setFill() const {
  if (QPainter* p = GraphicsContext::current()) p->setBrush(ToQColor(*this));
}

void Color::setStroke() const {
  if (QPainter* p = GraphicsContext::current()) {
    // The pen is copied and recoloured, so its width and style survive.
    QPen pen = p->pen();
    pen.setColor(ToQColor(*this));
    p->setPen(pen);
  }
}

void ZVColor::set() const {
  setFill();
  setStroke();
}

void ZVColor::setFill() const {
  if (QPainter* p = GraphicsContext::current()) p->setBrush(ToQColor(drawingColor()));
}

void ZVColor::setStroke() const {
  if (QPainter* p = GraphicsContext::current()) {
    QPen pen = p->pen();
    pen.setColor(ToQColor(drawingColor()));
    p->setPen(pen);
  }
}

// ---- Drawing ----

void FillRect(QPainter& painter, const QRectF& rect, const ColorRef& color, QPainter::CompositionMode mode) {
  if (!color || rect.isEmpty()) return;
  painter.save();
  painter.setCompositionMode(mode);
  painter.fillRect(rect, ToQColor(color));
  painter.restore();
}

void FrameRectWithWidth(QPainter& painter, const QRectF& r, double w, const ColorRef& color,
                        QPainter::CompositionMode mode) {
  if (!color || !(r.width() > 0) || !(r.height() > 0) || !(w > 0)) return;
  // The side strips run between the top and bottom ones, so a translucent colour is not laid twice
  // in the corners: a 20 x 10 frame of width 2 has sides 6 high.
  const double wx = std::min(w, r.width()), wy = std::min(w, r.height());
  FillRect(painter, QRectF(r.x(), r.y(), r.width(), wy), color, mode);
  FillRect(painter, QRectF(r.x(), r.bottom() - wy, r.width(), wy), color, mode);
  FillRect(painter, QRectF(r.x(), r.y() + wy, wx, r.height() - 2 * wy), color, mode);
  FillRect(painter, QRectF(r.right() - wx, r.y() + wy, wx, r.height() - 2 * wy), color, mode);
}

void DrawGradient(QPainter& painter, const Gradient& gradient, const QRectF& rect, double angle) {
  if (gradient.stops().empty() || rect.isEmpty()) return;
  painter.fillRect(rect, LinearGradient(gradient, rect, angle));
}

void DrawGradient(QPainter& painter, const Gradient& gradient, const QPainterPath& path, double angle) {
  if (gradient.stops().empty() || path.isEmpty()) return;
  painter.fillPath(path, LinearGradient(gradient, path.boundingRect(), angle));
}

QPointF ShadowOffset(const Shadow& shadow) { return {shadow.offsetX, -shadow.offsetY}; }

void StrokePath(QPainter& painter, const QPainterPath& path, const ColorRef& color, double width,
                const ShadowRef& shadow) {
  painter.save();
  painter.setBrush(Qt::NoBrush);
  if (shadow && shadow->color) {
    painter.setPen(QPen(ToQColor(shadow->color), width));
    painter.drawPath(path.translated(ShadowOffset(*shadow)));
  }
  if (color) {
    painter.setPen(QPen(ToQColor(color), width));
    painter.drawPath(path);
  }
  painter.restore();
}

void FillPath(QPainter& painter, const QPainterPath& path, const ColorRef& color, const ShadowRef& shadow) {
  if (shadow && shadow->color) painter.fillPath(path.translated(ShadowOffset(*shadow)), ToQColor(shadow->color));
  if (color) painter.fillPath(path, ToQColor(color));
}

QImage MakeCanvas(int width, int height) {
  // Negative sizes become 0, which gives a null image. The fill is needed because a new QImage
  // starts with undefined pixels.
  QImage image(std::max(width, 0), std::max(height, 0), QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  return image;
}

}  // namespace zelo
