/*
 * Paints a small set of themed widgets and a table header cell, and lets the user pick a colour in
 * the colour well. Colours are fetched from the theme during painting, so a new theme key shows at
 * the next repaint. The header view hands each section to its cell object, which draws fill,
 * borders and title. Painting passes through the draw throttle before the widget or cell draws,
 * and for the header this happens per section.
 */
#include "ui/toolkit/HudViews.h"

#include <QColorDialog>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>

#include "ui/toolkit/GraphicsContext.h"
#include "ui/toolkit/UIDrawThrottle.h"

namespace zelo {

HudView::HudView(QWidget* parent) : QWidget(parent) {}

void HudView::paintEvent(QPaintEvent* event) {
  ThrottleUIDraw();
  QPainter p(this);
  // The view's own colour wins, then the theme's box fill, then the general box fill if the theme
  // has none.
  const ColorRef c = background_ ? background_ : HudThemeManager::keyedManager().theme(themeKey_)->boxFillColor();
  FillRect(p, QRectF(event->rect()), c ? c : Color::boxFillColor());
}

HudLabel::HudLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {}

// A null colour returns the label to the theme's text colour.
void HudLabel::setTextColor(const ColorRef& color) {
  color_ = color;
  update();
}

void HudLabel::paintEvent(QPaintEvent* event) {
  ThrottleUIDraw();
  QPalette pal = palette();
  // QLabel draws its text from the palette, so the colour has to be in place before the base class
  // paints.
  pal.setColor(QPalette::WindowText, ToQColor(color_ ? color_ : theme()->textColor()));
  setPalette(pal);
  QLabel::paintEvent(event);
}

HudThemeRef HudTableViewHeaderCell::cellTheme() const { return HudThemeManager::keyedManager().theme(themeKey_); }

const char* HudTableViewHeaderCell::fillName(State state) {
  switch (state) {
    case kPushed:
      return "tableHeaderCellPushedFill";
    case kSelected:
      return "tableHeaderCellSelectedFill";
    default:
      return "tableHeaderCellNormalFill";
  }
}

// Draws the fill first, then the borders, then the title. For a frame of 80 by 20 at the origin,
// the right border is at x 79 from y 2 to 18, and the bottom line covers y 19 to 20.
void HudTableViewHeaderCell::drawWithFrame(QPainter& p, const Rect2D& frame, const QString& title, State state,
                                           int alignment) const {
  ThrottleUIDraw();
  if (frame.isEmpty()) return;
  const HudThemeRef t = cellTheme();
  const QRectF r = ToQRectF(frame);
  const GradientRef g = state == kPushed     ? t->tableHeaderCellPushedFill()
                        : state == kSelected ? t->tableHeaderCellSelectedFill()
                                             : t->tableHeaderCellNormalFill();
  if (g) DrawGradient(p, *g, r, 90);
  FillRect(p, QRectF(r.right() - 1, r.top() + 2, 1, r.height() - 4), t->tableHeaderCellBorderColor());
  FillRect(p, QRectF(r.left(), r.bottom() - 1, r.width(), 1), t->darkStrokeColor());
  if (title.isEmpty()) return;
  p.save();
  p.setPen(ToQColor(state == kSelected ? t->cellSelectedTextColor() : t->textColor()));
  // Vertical centring is added here, so alignment should carry horizontal flags only. The title
  // keeps 4 points clear at each side.
  p.drawText(r.adjusted(4, 0, -4, 0), int(Qt::AlignVCenter) | alignment, title);
  p.restore();
}

HudTableHeaderView::HudTableHeaderView(Qt::Orientation orientation, QWidget* parent)
    : QHeaderView(orientation, parent) {}

void HudTableHeaderView::paintEvent(QPaintEvent* event) {
  {
    // The inner block ends this painter before the base class opens its own on the same viewport,
    // since Qt allows one active painter per device. The base class then calls paintSection for
    // the visible sections, over this background.
    QPainter p(viewport());
    if (GradientRef g = cell_.cellTheme()->tableHeaderCellNormalFill()) DrawGradient(p, *g, QRectF(viewport()->rect()), 90);
  }
  QHeaderView::paintEvent(event);
}

void HudTableHeaderView::paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const {
  if (!painter || !rect.isValid()) return;
  const QString title = model() ? model()->headerData(logicalIndex, orientation()).toString() : QString();
  const bool pressed = false;
  // Only a horizontal header shows selection, and Qt reports a column as selected only when all
  // its rows are.
  const bool selected = selectionModel() && orientation() == Qt::Horizontal
                            ? selectionModel()->isColumnSelected(logicalIndex, rootIndex())
                            : false;
  // The model's value may mix vertical and horizontal flags, and the mask keeps the horizontal
  // ones: right plus vertical centre, 130, becomes 2. With no model or no horizontal flag, the
  // title goes left.
  const int alignment = model() ? model()->headerData(logicalIndex, orientation(), Qt::TextAlignmentRole).toInt() : 0;
  cell_.drawWithFrame(*painter, ToRect2D(QRectF(rect)), title,
                      pressed    ? HudTableViewHeaderCell::kPushed
                      : selected ? HudTableViewHeaderCell::kSelected
                                 : HudTableViewHeaderCell::kNormal,
                      alignment & Qt::AlignHorizontal_Mask ? alignment & Qt::AlignHorizontal_Mask : Qt::AlignLeft);
}

HudTableCornerView::HudTableCornerView(QWidget* parent) : QWidget(parent) {}

void HudTableCornerView::paintEvent(QPaintEvent*) {
  ThrottleUIDraw();
  QPainter p(this);
  const HudThemeRef t = theme();
  if (GradientRef g = t->tableHeaderCellNormalFill()) DrawGradient(p, *g, QRectF(rect()), 90);
  // Uses the same colour and bottom row as the header cell, so the line runs on into the corner.
  FillRect(p, QRectF(0, height() - 1, width(), 1), t->darkStrokeColor());
}

HudColorWell::HudColorWell(QWidget* parent) : QWidget(parent), color_(Color::whiteColor()) {}

// Null becomes white, as in the constructor, so painting and the dialog need no null check. The
// signal goes out on each call, even from code or with an unchanged colour.
void HudColorWell::setColor(const ColorRef& color) {
  color_ = color ? color : Color::whiteColor();
  update();
  emit colorChanged();
}

void HudColorWell::paintEvent(QPaintEvent*) {
  ThrottleUIDraw();
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing, true);
  const HudThemeRef t = theme();
  const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  QPainterPath outer;
  outer.addRoundedRect(r, 3, 3);
  if (GradientRef g = isEnabled() ? t->controlGradient() : t->disabledNormalGradient()) DrawGradient(p, *g, outer, 90);
  StrokePath(p, outer, t->darkStrokeColor(), 1);
  // The swatch sits 4 points inside the outline: at the hinted size of 44 by 23 it measures 35 by
  // 14.
  FillRect(p, r.adjusted(4, 4, -4, -4), color_);
  FrameRectWithWidth(p, r.adjusted(4, 4, -4, -4), 1, t->darkStrokeColor());
}

void HudColorWell::mouseReleaseEvent(QMouseEvent* event) {
  // Releasing outside the well cancels the click.
  if (!isEnabled() || !rect().contains(event->position().toPoint())) return;
  auto* dialog = new QColorDialog(ToQColor(color_), this);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  // colorSelected comes only when the user accepts, so cancelling keeps the old colour. Passing
  // this as context drops the connection if the well is destroyed first.
  connect(dialog, &QColorDialog::colorSelected, this, [this](const QColor& c) {
    setColor(Color::colorWithDeviceRed(c.redF(), c.greenF(), c.blueF(), c.alphaF()));
  });
  // open() returns at once, so the dialog must live on the heap; it deletes itself on closing.
  dialog->open();
}

}  // namespace zelo
