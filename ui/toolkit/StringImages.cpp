/*
 * Renders text, badges and gear icons into pictures. The plain text functions all end in
 * ImageWithAttrString, which sizes its canvas from the measured text. A badge is planned first
 * (text, colours, layout) and then drawn on a temporary StretchImage, which is locked, painted,
 * unlocked and read out. The gears are built on first use and kept.
 */
#include "ui/toolkit/StringImages.h"

#include <QPainter>
#include <QPainterPath>
#include <mutex>

#include "ui/toolkit/GraphicsContext.h"
#include "ui/toolkit/ResourcePictures.h"
#include "ui/toolkit/StretchImage.h"
#include "ui/toolkit/TextDrawing.h"

namespace zelo {

namespace {

// Read while a badge is planned (layout, embossing) and again while it is drawn (flip), so it must
// not change between the two.
bool gSuppressFlip = false;

// Ends the drawing begun by lockFocusAndClear, so the painter from that call is finished with
// here. QImage shares its pixels by reference count, so the result outlives a temporary
// StretchImage.
QImage Finish(StretchImage& image) {
  image.unlockFocusAndDraw(false);
  return image.nsImage().isNull() ? image.cgImageRef() : image.nsImage();
}

void FillTriangle(QPainter& p, QPointF a, QPointF b, QPointF c, const ColorRef& color) {
  QPainterPath path;
  path.moveTo(a);
  path.lineTo(b);
  path.lineTo(c);
  path.closeSubpath();
  FillPath(p, path, color);
}

}  // namespace

QImage ImageWithString(std::string_view text, const ColorRef& color) { return ImageWithString(text, color, 0, false); }

QImage ImageWithString(std::string_view text, const ColorRef& color, int fontSize, bool embossed) {
  auto s = AttributedString::attrStringWithColor(text, color ? color : Color::defaultTextColor());
  if (fontSize != 0) s->setFontSize(fontSize);
  return ImageWithAttrString(*s, embossed);
}

QImage ImageWithAttrString(const AttributedString& text, bool embossed) {
  if (text.length() == 0) return {};
  const Size2D size = SizeOfText(text);
  const Rect2D r = IntegralRect({0, 0, size.width, size.height});
  // Written as "not greater than 0" so that a NaN size is refused along with zero and negative
  // ones.
  if (!(r.width > 0) || !(r.height > 0)) return {};
  QImage image = MakeCanvas(int(r.width), int(r.height));
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing, true);
  const QRectF R = ToQRectF(r);
  if (embossed) {
    // A copy, because the caller's text must keep its own colour for the final draw. Both shades
    // go down first so that the text lies on top of them.
    auto shade = text.mutableCopy();
    shade->setColor(Color::blackColor()->blendedColorWithFraction(0.3, text.color() ? text.color() : Color::blackColor()));
    // One right and two down, two right and one down.
    DrawAttributedString(p, *shade, R.translated(1, 2));
    DrawAttributedString(p, *shade, R.translated(2, 1));
  }
  DrawAttributedString(p, text, R);
  return image;
}

void SetSuppressFlipImageWithCircledString(bool on) { gSuppressFlip = on; }
bool SuppressFlipImageWithCircledString() { return gSuppressFlip; }

// Takes only the string and the colour from the given text; its font is replaced. An empty text
// keeps the default colour.
CircledStringPlan PlanCircledString(const AttributedString& given, int fontSize) {
  CircledStringPlan plan;
  ColorRef color = Color::defaultTextColor();
  if (given.length() > 0) {
    const ColorRef first = given.color();
    // Black is tested only for a colour that differs from the default, so text in the default
    // colour never makes a black badge, even if that default is itself black.
    if (first && !first->isEqual(*Color::defaultTextColor())) {
      color = first;
      plan.black = first->isEqual(*Color::blackColor());
    }
  }
  plan.text = AttributedString::attrStringWithColor(given.string(), color);
  // Counts UTF-16 units, not bytes: a precomposed é is two bytes in UTF-8 but one here, while an
  // emoji stored as a surrogate pair counts as two and is treated as a longer label.
  const bool one = QString::fromStdString(given.string()).size() == 1;
  if (one) {
    static const FontSpec bold = BoldSystemFontOfSize(11);
    plan.text->setFont(bold);
  } else {
    plan.text->setFontSize(fontSize);
  }
  // Measured after the font is set, since the layout is built from this size.
  const Size2D ts = SizeOfText(*plan.text);
  plan.layout = LayOutCircledString(ts.width, ts.height, fontSize, one, gSuppressFlip);
  plan.embossed = !plan.black && !gSuppressFlip;
  plan.outlineColor = plan.black ? Color::blackColor() : Color::colorWithContrastWhite(200 / 255.0, 1);
  return plan;
}

QImage ImageWithCircledString(std::string_view text, int fontSize, const ColorRef& fill) {
  return ImageWithCircledString(AttributedString(std::string(text)), fontSize, fill);
}

QImage ImageWithCircledString(const AttributedString& text, int fontSize, const ColorRef& fill) {
  const CircledStringPlan plan = PlanCircledString(text, fontSize);
  const CircledStringLayout& l = plan.layout;
  if (l.width <= 0 || l.height <= 0) return {};
  StretchImage image(0, 0, l.width, l.height);
  QPainter* p = image.lockFocusAndClear();
  if (!p) return {};
  // Has to follow the same switch as the plan, whose positions were laid out for that orientation.
  // The block below ends the context scope before Finish unlocks the painter.
  if (!gSuppressFlip) image.flipContext();
  {
    GraphicsContext::Scope scope(p);
    QPainterPath outline;
    if (l.circle)
      outline.addEllipse(ToQRectF(l.outline));
    else
      outline.addRoundedRect(ToQRectF(l.outline), l.radius, l.radius);
    // Filled before stroking: in the other order the fill would cover the inner half of the
    // outline.
    if (fill) FillPath(*p, outline, fill);
    StrokePath(*p, outline, plan.outlineColor, 2);
    const Size2D ts = SizeOfText(*plan.text);
    const QRectF at(l.textX, l.textY, ts.width + 1, ts.height);
    if (plan.embossed)
      DrawInRectEmbossed(*p, *plan.text, at);
    else
      DrawAttributedString(*p, *plan.text, at);
  }
  return Finish(image);
}

// Later calls ignore their rectangle and return the same object, so a change made through the
// reference reaches every user. The height comes from the gear picture, or is 16 without one.
StretchImage& GearWithDownArrow(const Rect2D& rect) {
  static std::once_flag loaded;
  static QImage gear;
  std::call_once(loaded, [] { gear = LoadResourcePicture("ZLR_Gear.png", true); });
  static std::unique_ptr<StretchImage> shared;
  if (shared) return *shared;
  const double gw = gear.width(), gh = gear.isNull() ? 16 : gear.height();
  shared = std::make_unique<StretchImage>(0, 0, std::max(1, int(rect.width)), int(gh));
  if (QPainter* p = shared->lockFocusAndClear()) {
    if (!gear.isNull()) p->drawImage(QRectF(0, 0, gw, gh), gear);
    // For a 16 x 16 gear the base runs from (13.6, 8) to (25.4, 8) with the tip at (19.5, 14),
    // overlapping the gear by 2.4. Without a gear, gw is 0 and the arrow moves to the left edge.
    FillTriangle(*p, {gw - 2.4, gh / 2}, {gw + 9.4, gh / 2}, {gw + 3.5, gh / 2 + 6}, Color::defaultTextColor());
  }
  shared->unlockFocusAndDraw(false);
  return *shared;
}

const QImage& GearWithDownArrowSmall() {
  // A static initialiser runs once; the StretchImage inside is only a canvas and goes away after
  // Finish.
  static const QImage made = [] {
    StretchImage image(0, 0, 15, 18);
    const QImage gear = LoadResourcePicture("Gear.png", true);
    const double gw = gear.width(), gh = gear.isNull() ? 12 : gear.height();
    if (QPainter* p = image.lockFocusAndClear()) {
      if (!gear.isNull()) p->drawImage(QRectF(0, 0, gw, gh), gear);
      // The base is 5 wide and the arrow 3 tall, overlapping the gear's right edge by 1.
      FillTriangle(*p, {gw - 1, gh / 2 + 1.5}, {gw + 4, gh / 2 + 1.5}, {gw + 1.5, gh / 2 + 4.5}, Color::defaultTextColor());
    }
    return Finish(image);
  }();
  return made;
}

}  // namespace zelo
