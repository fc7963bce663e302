// The drawing helpers of the themes: header bands, control bodies, inset
// boxes, the rounded timeline field, underlines, edge frames and the colours
// of a field editor. All draw in the painter's top-down coordinates.
#include <QLineEdit>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QVariant>
#include <QWidget>
#include <cmath>
#include <exception>
#include <memory>

#include "core/LogPrintf.h"
#include "ui/toolkit/GraphicsContext.h"
#include "ui/toolkit/HudTheme.h"
#include "ui/toolkit/StretchImage.h"

namespace zelo {

namespace {

// Paints header bands, control bodies, inset boxes, fields, lines and edge frames from theme
// gradients, strokes and shadows, and sets the palette of a field editor. Where a shape has both a
// fill and an outline, the outline is stroked after the fill, because the fill would otherwise
// cover the inner half of the stroke. A rectangle passed along with a view is the area to repaint,
// while the layout comes from the whole view. The timeline field's image and two shadow colours
// are made on first use and kept between calls.
constexpr double kHeaderBand = 20;      // points
constexpr double kInsetRadius = 4;      // points
constexpr double kSmallFieldHeight = 10;  // points: below this a field is drawn directly
constexpr double kSmallFieldWidth = 18;

HudThemeRef GradientTheme() { return HudThemeManager::keyedManager().theme("gradientTheme"); }

// With a view, the layout follows its full rectangle, so a partial repaint puts the band where a
// full one does. Without a view, r serves as both layout and repaint area.
QRectF BoundsOf(const QRectF& r, const QWidget* view) { return view ? QRectF(view->rect()) : r; }

}  // namespace

// A null control gives the default state. The size comes from the dynamic property "controlSize",
// and a control without it keeps the default size.
ControlState ControlStateOf(const QWidget* control) {
  ControlState s;
  if (!control) return s;
  s.enabled = control->isEnabled();
  const QVariant size = control->property("controlSize");
  if (size.isValid()) s.controlSize = size.toInt();
  return s;
}

// Splits the bounds at 20 points: a view 50 high gets a gradient band of 20 and a plain fill of 30
// below it. At 20 or less the gradient covers the whole height.
void HudTheme::drawDefaultGradient(QPainter& painter, const QRectF& r, const QWidget* view) {
  const QRectF bounds = BoundsOf(r, view);
  const HudThemeRef t = GradientTheme();
  QRectF band = bounds;
  if (bounds.height() > kHeaderBand) {
    band.setHeight(kHeaderBand);
    const QRectF rest(bounds.x(), bounds.y() + kHeaderBand, bounds.width(), bounds.height() - kHeaderBand);
    // Only the part inside r is filled, whereas the band below is drawn whole once r touches it,
    // so that the gradient keeps its full run.
    FillRect(painter, rest.intersected(r), t->headerFillColor());
  }
  if (band.intersects(r))
    if (GradientRef g = t->defaultGradient()) DrawGradient(painter, *g, band, 90);
  FrameRectWithWidth(painter, bounds, 1, t->darkStrokeColor());
}

void HudTheme::drawGradient(QPainter& painter, const GradientRef& gradient, const QRectF& r, const QSizeF& corner,
                            const QWidget* view) {
  if (!gradient) return;
  const QRectF bounds = BoundsOf(r, view);
  QRectF band = bounds;
  if (bounds.height() > corner.height()) {
    band.setHeight(kHeaderBand);
    // The rest reaches the corner height into the band, so the band's lower
    // corners stay square.
    const QRectF rest(bounds.x(), bounds.y() + kHeaderBand - corner.height(), bounds.width(),
                      bounds.height() - kHeaderBand + corner.height());
    // The end colour of the gradient continues below the band. This fill must come before the
    // band, which is then painted over the strip they share.
    FillRect(painter, rest.intersected(r), gradient->interpolatedColorAtLocation(1.0));
  }
  if (band.intersects(r)) {
    QPainterPath path;
    path.addRoundedRect(band, corner.width(), corner.height());
    DrawGradient(painter, *gradient, path, 90);
  }
}

void HudTheme::drawControl(QPainter& painter, const ControlState& c, const QPainterPath& path, const HudTheme& t) {
  // This first stroke is there to cast the shadow, the mini one for control size 2. The gradient
  // then covers whatever falls inside the path, and the last stroke restores the outline without a
  // second shadow.
  StrokePath(painter, path, t.darkStrokeColor(), 1, c.controlSize == 2 ? t.miniDropShadow() : t.dropShadow());
  const GradientRef g = c.enabled ? t.controlGradient() : t.disabledNormalGradient();
  if (g) DrawGradient(painter, *g, path, 90);
  StrokePath(painter, path, c.enabled ? t.darkStrokeColor() : t.disabledStrokeColor(), 1);
}

// Unlike drawControl it casts no shadow, so a single stroke after the fill is enough. A disabled
// control shares the gradient and stroke of the other disabled bodies.
void HudTheme::drawDarkerControl(QPainter& painter, const ControlState& c, const QPainterPath& path,
                                 const HudTheme& t) {
  const GradientRef g = c.enabled ? t.blackControlGradient() : t.disabledNormalGradient();
  if (g) DrawGradient(painter, *g, path, 90);
  StrokePath(painter, path, c.enabled ? t.darkerStrokeColor() : t.disabledStrokeColor(), 1);
}

void HudTheme::drawMiniControl(QPainter& painter, const ControlState& c, const QPainterPath& path,
                               const HudTheme& t) {
  const GradientRef g = c.enabled ? t.controlGradient() : t.disabledNormalGradient();
  if (g) DrawGradient(painter, *g, path, 90);
  StrokePath(painter, path, c.enabled ? t.darkStrokeColor() : t.disabledStrokeColor(), 1);
}

void HudTheme::drawInsetBoxInRect(QPainter& painter, const QRectF& r, bool flipped) {
  drawInsetBoxInRect(painter, r, flipped, nullptr, false, true);
}

void HudTheme::drawInsetBoxInRect(QPainter& painter, const QRectF& r, bool flipped, const ColorRef& background,
                                  bool squareBottom, bool drawShadow) {
  const ColorRef fill = background ? background : Color::normalSolidFill();
  // The half point puts a stroke of width 1 on whole pixels. With a shadow, the sides move in one
  // point more, leaving a free column at each side for the vertical lines drawn at the end.
  const QRectF i = r.adjusted(drawShadow ? 1.5 : 0.5, 0.5, drawShadow ? -1.5 : -0.5, -0.5);
  QPainterPath path;
  if (!squareBottom) {
    path.addRoundedRect(i, kInsetRadius, kInsetRadius);
  } else {
    const double L = i.x(), R = i.x() + i.width();
    const double B = flipped ? i.y() + i.height() : i.y();
    const double T = flipped ? i.y() : i.y() + i.height();
    // One path serves both directions by changing the sign of s. For r of 100 by 40 at the origin,
    // with shadow and flipped, T is 0.5, B is 39.5 and A is 4.5. Unflipped, T is 39.5, B is 0.5
    // and A is 35.5.
    const double s = flipped ? 1 : -1;  // from the top edge into the box
    const double A = T + kInsetRadius * s;
    const double d = 2 * kInsetRadius;
    // arcTo takes the upper left of the corner's square. That is T itself when the box extends to
    // larger y, and T - 8 when it extends to smaller y.
    const double cornerY = std::min(T, T + d * s);
    path.moveTo(L, B);
    path.lineTo(R, B);
    path.lineTo(R, A);
    // Qt measures angles counterclockwise from three o'clock. The sweep of 90 or -90 leads from
    // the right edge to the T edge, and the second arc continues from there to the left edge.
    path.arcTo(QRectF(R - d, cornerY, d, d), 0, 90 * s);
    path.lineTo(L + kInsetRadius, T);
    path.arcTo(QRectF(L, cornerY, d, d), flipped ? 90 : 270, 90 * s);
    path.lineTo(L, B);
    path.closeSubpath();
  }
  static const ColorRef shadowWithFill = Color::colorWithContrastWhite(62 / 255.0, 1);
  static const ColorRef shadowPlain = Color::colorWithContrastWhite(100 / 255.0, 1);
  ShadowRef shadow;
  // The offset changes sign with flipped, and the shadow colour depends on whether the caller gave
  // a background.
  if (drawShadow) shadow = MakeShadow(background ? shadowWithFill : shadowPlain, 0, 2, flipped ? 2 : -2);
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, true);
  FillPath(painter, path, fill, shadow);
  painter.restore();
  StrokePath(painter, path, Color::darkStrokeColor(), 1);
  if (drawShadow) {
    const ColorRef line = Color::colorWithContrastWhite((background ? 50 : 62) / 255.0, 1);
    // The side lines start 4 below r's top, and the max keeps their height from going negative in
    // a very low box.
    FrameRectWithWidth(painter, QRectF(r.x(), r.y() + 4, 1, std::max(0.0, r.height() - 10)), 1, line);
    FrameRectWithWidth(painter, QRectF(r.x() + r.width() - 1, r.y() + 4, 1, std::max(0.0, r.height() - 12)), 1,
                       line);
  }
}

// Large fields share one stretchable image, drawn at the first large request and then stretched to
// each frame. A small field with no options is drawn straight into the painter, as is any small
// field that comes before the image exists. Small fields with options use the image once there is
// one.
void HudTheme::drawTimelineControl(QPainter& painter, const QRectF& r, const QRectF& s, uint32_t options) {
  static std::unique_ptr<StretchImage> cached;  // made once, at the first large request's size
  const double w = s.width(), h = s.height();
  // Either dimension is enough: a field 100 by 9 is small, and so is one 17 by 30.
  const bool small = h < kSmallFieldHeight || w < kSmallFieldWidth;
  if (!cached || (small && options == 0)) {
    std::unique_ptr<StretchImage> image;
    QPainter* target = &painter;
    double y0 = s.y(), H = h, W = w;
    const std::shared_ptr<ZeloHudTheme> theme = ZeloHudTheme::instance();
    if (!small) {
      // The image leaves 2 points above and below the field for its edge. A field 100 by 20 gives
      // an image of 102 by 24 with the outline starting at y 2, which the final draw offsets by
      // starting at s.y() - 2.
      image = std::make_unique<StretchImage>(8, 8, int(w + 2), int(h + 4));
      // This setting is shared by the whole theme, so it has to be switched back once the image is
      // finished.
      ZeloHudTheme::setFlipShadow(true);
      target = image->lockFocusAndClear();
      y0 = 2;
      W = w + 2;
    }
    if (target) {
      target->save();
      target->setRenderHint(QPainter::Antialiasing, true);
      QPainterPath outer;
      outer.addRoundedRect(QRectF(0.5, y0, W - 1, H), 2, 2);
      StrokePath(*target, outer, theme->selectionHighlightActiveColor(), 0.5);
      FillPath(*target, outer, Color::textFillColor());
      target->save();
      QPainterPath inner;
      inner.addRoundedRect(QRectF(0.5, y0 + 0.5, W - 1, 0.5).adjusted(2.5, 0, -2.5, 0), 2, 2);
      StrokePath(*target, inner, theme->darkerStrokeColor(), 0.3);
      target->restore();
      StrokePath(*target, outer, theme->rowOutlineColor(), 0.5);
      target->restore();
    }
    // No image was made on this path, so the return must come before the image is used.
    if (small) return;
    image->unlockFocusAndDraw(false);
    ZeloHudTheme::setFlipShadow(false);
    cached = std::move(image);
  }
  cached->drawCGImageInFrame({r.x(), s.y() - 2, r.width(), s.height() + 4}, options, painter);
}

void HudTheme::drawUnderline(QPainter& painter, const QRectF& r, const QRectF& dirty) {
  const QRectF line = QRectF(r.x(), r.height() - 0.3, r.width(), 0.3).intersected(dirty);
  // An empty intersection has width 0, and the negated test also turns away a width that is not a
  // number.
  if (!(line.width() > 0)) return;
  // Source mode replaces the pixels beneath instead of blending, so repeated repaints do not
  // darken the line.
  FrameRectWithWidth(painter, line, 0.3, ZeloHudTheme::instance()->rowOutlineColor(),
                     QPainter::CompositionMode_Source);
}

// The bits of m choose the edges: 1 left, 2 right, 4 bottom, 8 top, so 5 draws left and bottom. t
// is the thickness, and flipped decides which end of the y range counts as the bottom. Each strip
// lies inside r and runs the full side, so neighbours overlap at the corners.
void HudTheme::frameRect(QPainter& painter, const QRectF& r, uint32_t m, bool flipped, double t,
                         const ColorRef& color) {
  if (r.width() == 0) return;
  const double bottomY = flipped ? r.y() + r.height() - t : r.y();
  const double topY = flipped ? r.y() : r.y() + r.height() - t;
  if (m & 1) FrameRectWithWidth(painter, QRectF(r.x(), r.y(), t, r.height()), t, color);
  if (m & 2) FrameRectWithWidth(painter, QRectF(r.x() + r.width() - t, r.y(), t, r.height()), t, color);
  if (m & 4) FrameRectWithWidth(painter, QRectF(r.x(), bottomY, r.width(), t), t, color);
  if (m & 8) FrameRectWithWidth(painter, QRectF(r.x(), topY, r.width(), t), t, color);
}

namespace {

// Accepts an object that implements the protocol, has a valid "themeKey" property, or has a cell
// with one. A missing "cell" property converts to a null pointer and gives false.
bool AnswersThemeKey(QObject* o) {
  if (!o) return false;
  if (dynamic_cast<HudThemeKeyProtocol*>(o)) return true;
  if (o->property("themeKey").isValid()) return true;
  // A control whose cell carries the key.
  const QVariant cell = o->property("cell");
  QObject* c = cell.value<QObject*>();
  return c && c->property("themeKey").isValid();
}

void SetColor(QPalette& p, QPalette::ColorGroup g, QPalette::ColorRole role, const QColor& c) {
  if (p.color(g, role) != c) p.setColor(g, role, c);
}

}  // namespace

// Handles the three Qt text editors; any other widget, or null, returns untouched. Margins are set
// for each of them, but colours only when the edited object answers to a theme key.
void HudTheme::setupFieldEditorColors(const HudTheme& t, QWidget* editor, QWidget* window, QObject* object) {
  try {
    auto* line = qobject_cast<QLineEdit*>(editor);
    auto* text = qobject_cast<QTextEdit*>(editor);
    auto* plain = qobject_cast<QPlainTextEdit*>(editor);
    if (!line && !text && !plain) return;
    if (line) line->setTextMargins(2, 0, 2, 0);
    if (text) text->document()->setDocumentMargin(2);
    if (plain) plain->document()->setDocumentMargin(2);
    if (!AnswersThemeKey(object)) return;
    QPalette p = editor->palette();
    for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive}) {
      SetColor(p, g, QPalette::Text, ToQColor(t.textColor()));
      SetColor(p, g, QPalette::Base, ToQColor(t.cellEditingFillColor()));
    }
    if (!editor->autoFillBackground()) editor->setAutoFillBackground(true);
    // A null window counts as inactive. The selection colours go only into the palette group that
    // matches the window's state.
    const bool key = window && window->isActiveWindow();
    const QColor highlight =
        ToQColor(key ? t.selectionHighlightActiveColor() : t.selectionHighlightInActiveColor());
    const QColor selected = ToQColor(key ? t.selectionTextActiveColor() : t.selectionTextInActiveColor());
    const QPalette::ColorGroup group = key ? QPalette::Active : QPalette::Inactive;
    if (p.color(group, QPalette::Highlight) != highlight) {
      p.setColor(group, QPalette::Highlight, highlight);
      p.setColor(group, QPalette::HighlightedText, selected);
    }
    // p is a copy, so none of the colours reach the editor before this call.
    editor->setPalette(p);
  } catch (const std::exception& e) {
    // A standard exception ends here, so the caller carries on with whatever was applied before
    // it.
    LogPrintf("caught exception in setupFieldEditorColors %s\n", e.what());
  }
}

}  // namespace zelo
