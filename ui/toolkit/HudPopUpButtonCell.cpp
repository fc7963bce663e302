/*
 * Draws a themed pop-up control from plain state fields and hosts it in a combo box. The widget
 * copies its state into the cell on each paint, and drawWithFrame then lays down the body with its
 * arrows, the title and the image, in that order, noting the results in a trace record. The body
 * goes through a shared picture cache or straight to the painter, depending on the view kind and
 * the frame size. Opening and closing the menu flips a flag that the next paint hands to the cell
 * as its highlighted state.
 */
#include "ui/toolkit/HudPopUpButtonCell.h"

#include <QAbstractItemView>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStandardItemModel>
#include <cmath>

#include "core/HostTime.h"
#include "platform/NotificationCenter.h"
#include "ui/toolkit/GraphicsContext.h"
#include "ui/toolkit/StretchImage.h"
#include "ui/toolkit/TextDrawing.h"
#include "ui/toolkit/UIDrawThrottle.h"

namespace zelo {

namespace {
QRectF Q(const Rect2D& r) { return ToQRectF(r); }
}  // namespace

HudThemeRef HudPopUpButtonCell::cellTheme() const { return HudThemeManager::keyedManager().theme(themeKey_); }

bool HudPopUpButtonCell::setAttributedColor(const ColorRef& color) {
  if (color == attributedColor_) return false;
  attributedColor_ = color;
  return true;
}

// Width is left out of the key because the cached picture is stretched to the frame's width.
PopUpState HudPopUpButtonCell::keyFor(int height) const {
  PopUpState k;
  k.isBordered = bordered;
  k.controlSize = uint32_t(controlSize);
  k.isEnabled = enabled;
  k.backgroundStyle = backgroundStyle;
  k.height = height;
  k.pullsDown = pullsDown;
  return k;
}

// The order of the tests sets the priority: disabled beats everything, then a disabled selected
// item, then highlighting. With a highlighted control whose selected item is disabled, the title
// gets the placeholder colour while the arrows get the selection colour.
ColorRef HudPopUpButtonCell::stateColor(bool forTitle) const {
  const HudThemeRef t = cellTheme();
  if (!enabled) return t->disabledTextColor();
  if (forTitle && !selectedItemEnabled) return t->placeholderTextColor();
  if (highlighted) return keyWindow ? t->selectionTextActiveColor() : t->selectionTextInActiveColor();
  return t->textColor();
}

// R is both input and output: the lowered style shrinks it, and the arrows here and the caller's
// image rectangle then use the smaller body. An unbordered cell draws its arrows alone.
void HudPopUpButtonCell::drawBody(QPainter& p, const Rect2D& frame, Rect2D& R) {
  if (bordered) {
    if (backgroundStyle == 3) {
      // Takes a point off the top and the bottom: a body at y 2 with height 22 goes into the
      // rounding as y 3 with height 20.
      R = IntegralRect({R.x, R.y + 1, R.width, R.height - 2});
      HudTheme::drawTimelineControl(p, Q(frame), Q(R), 0);
    } else {
      const HudThemeRef object = theme();
      const ControlState control{enabled, controlSize};
      QPainterPath path;
      path.addRoundedRect(Q(R), 2, 2);
      HudTheme::drawControl(p, control, path, *object);
      p.save();
      // The same rounded path is drawn again under a clip, so the band keeps the body's right
      // corners but has a straight left edge. For a body 100 wide at x 0 it starts at 84.5.
      p.setClipRect(QRectF(R.x + R.width - 15.5, R.y, 15.5, R.height));
      HudTheme::drawDarkerControl(p, control, path, *object);
      p.restore();
    }
  }
  drawArrowsInRect(p, R);
}

void HudPopUpButtonCell::drawWithFrame(QPainter& p, const Rect2D& F, CellViewKind view) {
  ThrottleUIDraw();
  trace_ = {};
  // Written as negated comparisons so that NaN sizes are turned away too. The trace is already
  // cleared, so lastDraw() reports nothing drawn.
  if (!(F.width > 0) || !(F.height > 0)) return;
  p.save();
  p.setRenderHint(QPainter::Antialiasing, true);
  GraphicsContext::Scope scope(&p);
  const bool inTable = view == CellViewKind::kTable;
  // At the minimum width of 40 the caps of 8 and 30 still leave 2 points to stretch.
  const bool cachedPath = !inTable && view != CellViewKind::kMatrix && F.height >= 10 && F.width >= 40;

  PopUpHeights& heights = LastPopUpHeights();
  // The cell height is taken over only when the whole-number frame height changes: going from 22.0
  // to 22.9 keeps the stored value.
  if (int(F.height) != heights.frameHeight) {
    heights.frameHeight = int(F.height);
    heights.cellHeight = int(cellHeight);
  }
  Rect2D R = PopUpBodyRect(F, controlSize, heights.cellHeight, inTable, OSVersionAtLeast10_14());
  bool bodyAdjusted = false;
  if (cachedPath) {
    PopUpImage& entry = PopUpImageCache().entryFor(keyFor(int(F.height)));
    bool drew = false;
    FillCachedLook(entry.backgroundImg, 8, 30, {std::floor(F.width), std::floor(F.height)}, false,
                   [&](QPainter& cp) {
                     cp.setRenderHint(QPainter::Antialiasing, true);
                     GraphicsContext::Scope inner(&cp);
                     // Moves the frame's corner to the picture's origin, so the cached look does
                     // not depend on where the control sits.
                     cp.translate(-F.x, -F.y);
                     drawBody(cp, F, R);
                   },
                   &drew);
    bodyAdjusted = drew;
    trace_.cached = true;
    trace_.drewImage = drew;
    entry.backgroundImg->drawCGImageInFrame(F, p);
  } else {
    drawBody(p, F, R);
    bodyAdjusted = true;
  }
  // The image rectangle uses the body as the drawing above left it: a
  // lowered body reused from the cache keeps its unadjusted rectangle.
  (void)bodyAdjusted;
  trace_.bodyRect = R;

  // An empty title ends the drawing here, before the image step as well.
  if (title.empty()) {
    p.restore();
    return;
  }
  auto text = std::make_shared<MutableAttributedString>(title);
  text->setFont(font ? *font : AttributedString::titleFont());
  text->setColor(attributedColor_ ? attributedColor_ : stateColor(true));
  // A bordered cell centres its title in a height 2 points smaller. With F.y 0, height 26 and text
  // 16 high, H is 24 and the title's top is 12 - 8 - 1 = 3.
  const double H = bordered ? F.height - 2 : F.height;
  const double arrows = controlSize >= 0 && controlSize <= 3 ? 15 : 0;
  double limit = PopUpTitleLimit(F.width, controlSize, rightAligned);
  AttributedStringRef shown = text;
  if (SizeOfText(*text).width > limit) {
    shown = ShrinkAndTrimToWidth(text, limit, {0, 0});
    trace_.titleShortened = true;
  }
  double titleX = F.x + 5;
  const Rect2D imageRect{R.x, R.y + 2, R.width - arrows, R.height - 4};
  if (!image.isNull()) {
    // kNoImage shifts the title just as kImageLeft does, matching drawImage, which places both at
    // the left edge.
    if (imagePosition == kNoImage || imagePosition == kImageLeft) titleX += 6 + image.width();
    if (imagePosition == kImageOnly) limit = 0;
  }
  // Measured again because trimming may have replaced the text.
  const double th = SizeOfText(*shown).height;
  const Rect2D titleRect{titleX, F.y + H / 2 - th / 2 - 1, std::max(0.0, limit), th};
  if (limit > 0) DrawInRectEmbossed(p, *shown, Q(titleRect));
  trace_.titleDrawn = true;
  trace_.titleText = shown->string();
  trace_.titleColor = shown->color();
  trace_.titleRect = titleRect;
  trace_.titleLimit = limit;
  drawImage(p, image, imageRect);
  p.restore();
}

void HudPopUpButtonCell::drawArrowsInRect(QPainter& p, const Rect2D& body) {
  const std::vector<Triangle> arrows = PopUpArrows(body, controlSize, bordered, pullsDown);
  const ColorRef color = stateColor(false);
  for (const Triangle& t : arrows) {
    QPainterPath path;
    path.moveTo(t[0][0], t[0][1]);
    path.lineTo(t[1][0], t[1][1]);
    path.lineTo(t[2][0], t[2][1]);
    path.closeSubpath();
    FillPath(p, path, color);
  }
  trace_.arrows = int(arrows.size());
  trace_.arrowColor = color;
}

void HudPopUpButtonCell::drawImage(QPainter& p, const QImage& given, const Rect2D& G) {
  if (given.isNull()) return;
  QImage I = given;
  // The alternate picture is used in two cases: a cell that shows no state while it is
  // highlighted, or one that shows its state through its contents while state is 1. With the
  // default masks only the first can apply.
  if (!alternateImage.isNull() && ((showsStateBy == 0 && highlightsBy == kContentsCellMask && highlighted) ||
                                   (showsStateBy == kContentsCellMask && highlightsBy == 3 && state == 1)))
    I = alternateImage;
  double w = I.width(), h = I.height();
  // Only shrinks, keeping the proportions: a 40 by 32 image in a rectangle 16 high becomes 20 by
  // 16. Width alone is not limited.
  if (h > G.height && h > 0) {
    w = w * G.height / h;
    h = G.height;
  }
  // Centred on both axes first; the switch below replaces x only, so the vertical centring holds
  // for all positions.
  Rect2D r = IntegralRect({G.x + (G.width - w) / 2, G.y + (G.height - h) / 2, w, h});
  switch (imagePosition) {
    case kNoImage:
    case kImageLeft:
      r.x = G.x + 6;
      break;
    case kImageOnly:
      r.x = G.x + (G.width - r.width) / 2;
      break;
    case kImageRight:
      r.x = G.x + G.width - r.width - 8;
      break;
    case kImageAbove:
    case kImageBelow:
    case kImageOverlaps:
      break;
    default:
      r.x = G.x + 5;
      break;
  }
  p.save();
  // Source-atop paints only where the target already has pixels. The save and restore keep this
  // mode and the opacity from leaking into later drawing.
  p.setCompositionMode(QPainter::CompositionMode_SourceAtop);
  p.setOpacity(enabled ? 1.0 : cellTheme()->disabledAlphaValue());
  p.drawImage(Q(r), I);
  p.restore();
  trace_.imageDrawn = true;
  trace_.imageRect = r;
}

// ---- HudPopUpButton ----

HudPopUpButton::HudPopUpButton(QWidget* parent) : QComboBox(parent) {}

void HudPopUpButton::setAttributedColor(const std::optional<QColor>& color) {
  // No colour becomes null, which hands the title back to the state colours.
  const ColorRef c =
      color ? Color::colorWithDeviceRed(color->redF(), color->greenF(), color->blueF(), color->alphaF()) : nullptr;
  if (cell_.setAttributedColor(c)) update();
}

void HudPopUpButton::showPopup() {
  NotificationCenter::defaultCenter().post(kPopUpButtonWillPopUpNotification, this);
  // The menu's disabled entries in the theme's disabled text colour, flat:
  // the platform style etches them in its light colour, which on the dark
  // look reads as bright as the enabled entries.
  if (QAbstractItemView* list = view()) {
    QPalette pal = list->palette();
    const QColor dim = ToQColor(ZeloHudTheme::instance()->disabledTextColor());
    for (QPalette::ColorRole role : {QPalette::Text, QPalette::WindowText, QPalette::ButtonText})
      pal.setColor(QPalette::Disabled, role, dim);
    pal.setColor(QPalette::Disabled, QPalette::Light, Qt::transparent);
    list->setPalette(pal);
  }
  open_ = true;
  update();
  QComboBox::showPopup();
}

void HudPopUpButton::hidePopup() {
  open_ = false;
  update();
  QComboBox::hidePopup();
}

void HudPopUpButton::paintEvent(QPaintEvent*) {
  cell_.enabled = isEnabled();
  cell_.highlighted = open_;
  cell_.keyWindow = isActiveWindow();
  cell_.title = currentText().toStdString();
  const QVariant size = property("controlSize");
  // Without the property the cell keeps the size it already has.
  if (size.isValid()) cell_.controlSize = size.toInt();
  // Reset on each paint, so an item model of another class, or no current item, counts as enabled.
  cell_.selectedItemEnabled = true;
  if (auto* items = qobject_cast<QStandardItemModel*>(model()))
    if (QStandardItem* it = items->item(currentIndex())) cell_.selectedItemEnabled = it->isEnabled();
  const QIcon icon = currentIndex() >= 0 ? itemIcon(currentIndex()) : QIcon();
  // A null image makes drawImage return at once and leaves the title unshifted.
  cell_.image = icon.isNull() ? QImage() : icon.pixmap(iconSize()).toImage();
  QPainter p(this);
  cell_.drawWithFrame(p, ToRect2D(QRectF(rect())), CellViewKind::kButton);
}

}  // namespace zelo
