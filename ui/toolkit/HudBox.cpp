/*
 * Paints a group box whose look follows the title position: a rounded panel with a shadow for 2
 * and 3, a plain fill otherwise, then the title if there is one. Position 2 draws its panel into a
 * background image that later paints copy. That image is made again after the size changes or
 * setTitlePosition drops it. Position 3 draws the same panel straight onto the widget.
 */
#include "ui/toolkit/HudBox.h"

#include <QFontMetricsF>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <cmath>

#include "ui/toolkit/GraphicsContext.h"
#include "ui/toolkit/HudTheme.h"
#include "ui/toolkit/StretchImage.h"
#include "ui/toolkit/UIDrawThrottle.h"
#include "ui/toolkit/WindowAdditions.h"

namespace zelo {

namespace {

// The panel's shadow, one per title position (made once): calibrated white
// 97/255, no blur, two points right and two down.
const ShadowRef& PanelShadow(int position) {
  static const ShadowRef atTop = MakeShadow(Color::colorWithCalibratedWhite(97 / 255.0, 1), 0, 2, -2);
  static const ShadowRef belowTop = MakeShadow(Color::colorWithCalibratedWhite(97 / 255.0, 1), 0, 2, -2);
  return position == 2 ? atTop : belowTop;
}

}  // namespace

HudBox::HudBox(QWidget* parent) : HudBox(QString(), parent) {}

HudBox::HudBox(const QString& title, QWidget* parent) : QGroupBox(title, parent) {
  const HudThemeRef t = HudThemeManager::keyedManager().theme(themeKey_);
  borderColor = t->darkStrokeColor();
  shadowColor = Color::blackColor();
  color1 = color2 = t->normalSolidFill();
  // In position 3 the panel leaves part of the widget unpainted, so Qt has to paint the parent
  // behind it.
  setAttribute(Qt::WA_OpaquePaintEvent, isOpaque());
}

HudBox::~HudBox() = default;

void HudBox::setTitlePosition(int position) {
  titlePosition_ = position;
  setAttribute(Qt::WA_OpaquePaintEvent, isOpaque());
  backgroundImg_.reset();
  update();
}

Rect2D HudBox::panelRect() const {
  // A 200 x 100 box in position 2 gives {2, 15, 198, 84}, which ends 1 point above the bottom.
  const double w = width(), h = height();
  // Moved right 2 and up 1 from the bottom edge, 2 narrower and 16 lower:
  // the top 15 points are the title's.
  if (titlePosition_ == 2 || titlePosition_ == 3) return {2, 15, w - 2, h - 16};
  return {0, 0, w, h};
}

ColorRef HudBox::panelColor() const {
  return WindowIsPanel(window()) ? Color::darkerStrokeColor() : Color::boxFillColor();
}

Rect2D HudBox::titleRectForDrawing() const {
  const QFontMetricsF m(font());
  const double w = width(), h = height();
  Rect2D r{8, 0, std::max(0.0, w - 16), m.height()};
  if (titlePosition_ >= 4) r.y = h - m.height();
  const double needed =
      m.boundingRect(QRectF(0, 0, r.width, 1e6), Qt::TextWordWrap, title()).height();
  if (needed > r.height) {
    r.height = needed;
    // A title that wraps at the bottom grows upwards. With lines of 16 in a height of 100, three
    // lines need 48, so y goes from 84 to 84 - 32 = 52.
    if (r.maxY() > h) r.y -= r.maxY() - h;
  }
  if (titlePosition_ == 3) r.y += 4;
  return r;
}

void HudBox::drawPanel(QPainter& p, const QRectF& panel, bool) const {
  const HudThemeRef t = theme();
  QPainterPath path;
  // The half-point inset puts the 1-point outline on whole pixels.
  path.addRoundedRect(panel.adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
  p.save();
  FillPath(p, path, panelColor(), PanelShadow(titlePosition_));
  p.restore();
  StrokePath(p, path, t->darkStrokeColor(), 1);
}

void HudBox::resizeEvent(QResizeEvent* event) {
  QGroupBox::resizeEvent(event);
  update();
}

void HudBox::paintEvent(QPaintEvent* event) {
  ThrottleUIDraw();
  const HudThemeRef t = theme();
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing, true);
  GraphicsContext::Scope scope(&p);
  const QRectF bounds(rect());
  const QRectF dirty(event->rect());
  if (bounds.isEmpty()) return;
  if (titlePosition_ == 2) {
    if (backgroundImg_ && (backgroundImg_->width() != std::ceil(bounds.width()) ||
                           backgroundImg_->height() != std::ceil(bounds.height())))
      backgroundImg_.reset();
    if (!backgroundImg_) {
      backgroundImg_ = std::make_unique<StretchImage>(0, 0, int(bounds.width()), int(bounds.height()));
      if (QPainter* bp = backgroundImg_->lockFocusAndClear()) {
        GraphicsContext::Scope inner(bp);
        // The panel does not reach every edge, so the whole image is filled first to keep the
        // promise of opaque painting.
        FillRect(*bp, bounds, t->normalSolidFill());
        drawPanel(*bp, ToQRectF(panelRect()), false);
      }
      backgroundImg_->unlockFocusAndDraw(false);
      ++backgroundImagesMade_;
    }
    if (dirty == bounds) {
      backgroundImg_->drawCGImageInFrame(ToRect2D(bounds), p);
    } else {
      // Only the dirty part is copied.
      p.save();
      // Source mode replaces the widget's pixels instead of blending with what was there.
      p.setCompositionMode(QPainter::CompositionMode_Source);
      p.drawImage(dirty, backgroundImg_->cgImageRef(), dirty);
      p.restore();
    }
  } else if (titlePosition_ == 3) {
    drawPanel(p, ToQRectF(panelRect()), false);
  } else {
    FillRect(p, bounds, t->boxFillColor());
  }
  if (titlePosition_ != 0 && !title().isEmpty()) {
    const Rect2D r = titleRectForDrawing();
    p.setPen(ToQColor(t->textColor()));
    p.setFont(font());
    p.drawText(ToQRectF(r), Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, title());
  }
}

}  // namespace zelo
