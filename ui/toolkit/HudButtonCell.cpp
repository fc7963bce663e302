/*
 * Draws push, flat, check box, radio and symbol buttons from one kind of cell, which three Qt
 * widgets hold and paint through. On a paint the widget copies its state into the cell, and
 * drawWithFrame then chooses a route by look, image and bezel style. A bezel method lays out and
 * fills the shape and hands the title and image to shared methods. Textured bezels and symbols can
 * be drawn once into an image, looked up by a key of the cell's state, and copied later. Along the
 * way the cell records what it drew in a trace.
 */
#include "ui/toolkit/HudButtonCell.h"

#include <QEnterEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <cmath>

#include "ui/toolkit/GraphicsContext.h"
#include "ui/toolkit/ImageTransforms.h"
#include "ui/toolkit/StretchDrawing.h"
#include "ui/toolkit/StretchImage.h"
#include "ui/toolkit/TextDrawing.h"
#include "ui/toolkit/UIDrawThrottle.h"
#include "ui/toolkit/WindowAdditions.h"
#include "ui/toolkit/ZVColor.h"

namespace zelo {

namespace {

QRectF Q(const Rect2D& r) { return ToQRectF(r); }

QPainterPath RoundedPath(const Rect2D& r, double radius) {
  QPainterPath p;
  p.addRoundedRect(Q(r), radius, radius);
  return p;
}

// The capsule of the round rect and rounded bezels: half circles of radius
// h / 2 at both ends, their centres half a point low.
QPainterPath CapsulePath(const Rect2D& f) {
  // For a 60 x 20 frame at the origin r is 10 and cy 10.5. Qt measures arcs counterclockwise from
  // three o'clock, so the first arc runs from the top (10, 0.5) round the left side to (10, 20.5),
  // and the second from (50, 20.5) round the right side back to the top.
  const double r = f.height / 2, cy = f.y + r + 0.5;
  QPainterPath p;
  p.moveTo(f.x + r, cy - r);
  p.arcTo(QRectF(f.x, cy - r, 2 * r, 2 * r), 90, 180);
  p.lineTo(f.x + f.width - r, cy + r);
  p.arcTo(QRectF(f.x + f.width - 2 * r, cy - r, 2 * r, 2 * r), 270, 180);
  p.closeSubpath();
  return p;
}

void Gradient90(QPainter& p, const GradientRef& g, const QPainterPath& path) {
  if (g) DrawGradient(p, *g, path, 90);
}

// The dark overlay button's three contrast greys, made once.
const GradientRef& DarkButtonGradient() {
  static const GradientRef g = std::make_shared<const Gradient>(std::vector<GradientStop>{
      {Color::colorWithContrastWhite(40 / 255.0, 1), 0},
      {Color::colorWithContrastWhite(32 / 255.0, 1), 0.25},
      {Color::colorWithContrastWhite(28 / 255.0, 1), 1}});
  return g;
}

// The flat button with an image: grey highlight to the solid fill, once.
const GradientRef& FlatImageGradient(const HudTheme& t) {
  static const GradientRef g = Gradient::withColors(t.grayCellHighlightColor(), t.normalSolidFill());
  return g;
}

QPainter::CompositionMode ModeOf(int op) {
  return op == kCompositePlusLighter ? QPainter::CompositionMode_Plus : QPainter::CompositionMode_SourceOver;
}

bool IsTemplateImage(const QImage& image) { return image.text("template") == "1"; }

Size2D ImageSize(const QImage& image) {
  // Sizes are in points: 40 pixels at a device pixel ratio of 2 count as 20. The fallback to 1
  // avoids a division by zero.
  const double dpr = image.devicePixelRatio() > 0 ? image.devicePixelRatio() : 1;
  return {image.width() / dpr, image.height() / dpr};
}

// Callers compare lengths in UTF-16 units, so a character outside the basic plane counts as two
// and does not pass a test for one character.
std::u16string Utf16(const std::string& s) { return QString::fromStdString(s).toStdU16String(); }

// A text drawn at its own size with its top-left at the point.
void DrawTextAt(QPainter& p, const AttributedString& text, double x, double y) {
  const Size2D s = SizeOfText(text);
  DrawAttributedString(p, text, QRectF(x, y, s.width + 1, s.height));
}

// The hover glow's shadow stand-in: the picture in the shadow colour spread
// a point around (the blur is approximated).
void DrawGlow(QPainter& p, const QImage& image, const QRectF& at, const ColorRef& color) {
  const QImage glow = TintedImageWithColor(image, color);
  p.save();
  p.setOpacity(0.35);
  // The four copies overlap and add up: where all are opaque they cover 1 - 0.65 * 0.65 * 0.65 *
  // 0.65, about 0.82, while a spot reached by one copy stays at 0.35.
  for (QPointF d : {QPointF(-1, 0), QPointF(1, 0), QPointF(0, -1), QPointF(0, 1)})
    p.drawImage(at.translated(d), glow);
  p.restore();
}

}  // namespace

// ---- HudButtonCell ----

HudButtonCell::HudButtonCell() { setButtonType(kMomentaryPushInButton); }

HudThemeRef HudButtonCell::cellTheme() const { return HudThemeManager::keyedManager().theme(themeKey_); }

void HudButtonCell::setHudButtonType(uint32_t type) {
  // The type is stored first because setImage tints by it. Tinting restarts from the kept
  // originals, so a new tint is not laid over an earlier one.
  hudButtonType_ = type;
  if (type & kHudButtonTintingKinds) {
    setImage(originalImage_);
    setAlternateImage(originalAlternateImage_);
  } else if (type & HudButtonTitleImage) {
    originalImage_ = image_ = QImage();
  }
}

void HudButtonCell::setPushOnPushOffButton() {
  hudButtonType_ = HudButtonPushOnPushOff;
  setButtonType(kToggleButton);
}

void HudButtonCell::setButtonType(int type) {
  if (type == kSwitchButton) hudButtonType_ = HudButtonCheckBox;
  if (type == kRadioButton) hudButtonType_ = HudButtonRadio;
  buttonType_ = type;
  // The masks the platform gives each type.
  switch (type) {
    // highlightsBy tells how a press shows and showsStateBy how the on state shows. alternateLook
    // and the bezel methods choose by the pair, so both are set together.
    case kMomentaryLightButton:
      highlightsBy = kChangeGrayCellMask | kChangeBackgroundCellMask;
      showsStateBy = 0;
      break;
    case kPushOnPushOffButton:
    case kOnOffButton:
      highlightsBy = kChangeGrayCellMask | kChangeBackgroundCellMask;
      showsStateBy = kChangeGrayCellMask | kChangeBackgroundCellMask;
      break;
    case kToggleButton:
      highlightsBy = kPushInCellMask | kContentsCellMask;
      showsStateBy = kContentsCellMask;
      break;
    case kSwitchButton:
    case kRadioButton:
      highlightsBy = kContentsCellMask;
      showsStateBy = kContentsCellMask;
      break;
    case kMomentaryChangeButton:
      highlightsBy = kContentsCellMask;
      showsStateBy = 0;
      break;
    default:  // momentary push-in
      highlightsBy = kPushInCellMask | kChangeGrayCellMask;
      showsStateBy = 0;
      break;
  }
}

void HudButtonCell::setShowsBorderOnlyWhileMouseInside(bool on) {
  // The hover flag is cleared too, so the border stays hidden until the next mouseEntered, even if
  // the pointer is already over the button.
  mouseInside_ = false;
  showsBorderOnlyWhileMouseInside_ = on;
}

// Returns whether the look depends on the pointer, so that the widget repaints just then. The
// equality test matches the one in texturedBody: a flat look combined with other flags does not
// count as flat.
bool HudButtonCell::mouseEntered() {
  mouseInside_ = true;
  return showsBorderOnlyWhileMouseInside_ || hudButtonType_ == HudButtonFlat;
}

bool HudButtonCell::mouseExited() {
  mouseInside_ = false;
  return showsBorderOnlyWhileMouseInside_ || hudButtonType_ == HudButtonFlat;
}

// Both title caches are dropped: a colour set with setAttributedColor is lost here and has to be
// set again afterwards. The UTF-16 copy feeds the symbol character of the cache key.
void HudButtonCell::setTitle(std::string title) {
  title_ = std::move(title);
  title16_ = Utf16(title_);
  attributedTitle_.reset();
  plainTitle_.reset();
}

AttributedStringRef HudButtonCell::attributedTitle() const {
  if (attributedTitle_) return attributedTitle_;
  // The plain title in the cell's font, made again only when either changes.
  const FontSpec f = font ? *font : AttributedString::titleFont();
  if (!plainTitle_ || plainTitleFont_ != f) {
    auto t = std::make_shared<MutableAttributedString>(title_);
    t->setFont(f);
    plainTitle_ = t;
    plainTitleFont_ = f;
  }
  return plainTitle_;
}

void HudButtonCell::setAttributedColor(const ColorRef& color) {
  auto t = AttributedString::attrStringWithColor(title_, color);
  t->setFont(font ? *font : AttributedString::titleFont());
  attributedTitle_ = t;
}

QImage HudButtonCell::tinted(const QImage& image) const {
  if (image.isNull()) return image;
  if (hudButtonType_ & (HudButtonTintDefault | HudButtonDark)) return TintedImageWithColor(image, Color::defaultTextColor());
  if (hudButtonType_ & HudButtonTintRed) return TintedImageWithColor(image, Color::redColor());
  return image;
}

void HudButtonCell::setImage(const QImage& image) {
  originalImage_ = image;
  image_ = tinted(image);
}

void HudButtonCell::setAlternateImage(const QImage& image) {
  originalAlternateImage_ = image;
  alternateImage_ = tinted(image);
}

// Tells whether the title's colour should give way to the theme's. A missing colour, the system
// control text colour and dark colours do; a ZVColor or one from a custom colour space stays. Dark
// means that no channel is above 0.5: grey 0.4 is replaced, while pure blue (0, 0, 1) is kept for
// its blue channel.
bool HudButtonCell::needDefaultTextColor(const AttributedString& title) const {
  const ColorRef c = title.color();
  if (!c) return true;
  if (dynamic_cast<const ZVColor*>(c.get())) return false;
  const std::string d = c->description();
  if (d.rfind("NSCustomColorSpace", 0) == 0) return false;
  if (d == "NSNamedColorSpace System controlTextColor") return true;
  const ColorRef rgb = c->colorUsingColorSpaceName(kDeviceRGBColorSpace);
  double r = 0, g = 0, b = 0;
  if (rgb) {
    rgb->getRed(&r, &g, &b, nullptr);
  } else if (c->numberOfComponents() == 2) {
    r = g = b = c->whiteComponent();
  } else {
    return true;
  }
  return !(r > 0.5 || g > 0.5 || b > 0.5);
}

// The first two cases belong to cells that show their on state, the last to cells that show a
// press alone. The number 12 is the bits 4 and 8 together. With both masks at 12, state 1 gives
// true, while a mixed state of -1 or a mere press gives false.
bool HudButtonCell::alternateLook() const {
  const bool on = state == 1;
  if (showsStateBy == 12 && (highlightsBy & 4) && (highlightsBy & 8) && on) return true;
  if (showsStateBy == 1 && highlightsBy == 3 && on) return true;
  return showsStateBy == 0 && highlightsBy != 0 && highlighted;
}

QImage HudButtonCell::imageToDraw(int* op) {
  // Tinting waits for the first draw, and the flag stops it from being repeated. drawWithFrame
  // calls this before a bezel builds its cache key, so the type in that key already carries the
  // flag on the first draw and stays the same on the next.
  if ((hudButtonType_ & kHudButtonTintingKinds) && !(hudButtonType_ & HudButtonImagesTinted)) {
    setImage(originalImage_);
    setAlternateImage(originalAlternateImage_);
    hudButtonType_ |= HudButtonImagesTinted;
  }
  int o = kCompositeSourceOver;
  QImage chosen = image_;
  if (alternateLook()) {
    // Without an alternate image the normal one is kept and lightened by adding it to what lies
    // beneath.
    if (!alternateImage_.isNull())
      chosen = alternateImage_;
    else
      o = kCompositePlusLighter;
  }
  if (op) *op = o;
  return chosen;
}

Rect2D HudButtonCell::titleRectForBounds(const Rect2D& b) const {
  if (hudButtonType_ & (HudButtonCheckBox | HudButtonRadio)) {
    // A regular indicator of 13 and a gap of 6 make 19, so bounds of 100 x 18 leave {19, 0, 81,
    // 18} for the title.
    const double indicator = controlSize == kControlSizeRegular ? 13 : controlSize == kControlSizeSmall ? 11 : 9;
    const double left = indicator + 6;
    return {b.x + left, b.y, std::max(0.0, b.width - left), b.height};
  }
  const double inset = bordered ? 4 : 0;
  Rect2D r{b.x + inset, b.y, std::max(0.0, b.width - 2 * inset), b.height};
  if (!image_.isNull() && imagePosition == kImageLeft) {
    // The image takes at most a square as high as the bounds. Bordered bounds of 100 x 20 with a
    // 32-wide image on the left give x = 4 + 20 + 2 = 26 and a width of 92 - 22 = 70.
    const double iw = std::min(ImageSize(image_).width, b.height);
    r.x += iw + 2;
    r.width = std::max(0.0, r.width - iw - 2);
  } else if (!image_.isNull() && imagePosition == kImageRight) {
    r.width = std::max(0.0, r.width - std::min(ImageSize(image_).width, b.height) - 2);
  }
  return r;
}

Rect2D HudButtonCell::imageRectForBounds(const Rect2D& b) const {
  const double inset = bordered && imagePosition == kImageOnly ? 3 : 0;
  const Rect2D in{b.x + inset, b.y + inset, std::max(0.0, b.width - 2 * inset), std::max(0.0, b.height - 2 * inset)};
  const double side = std::min(in.height, ImageSize(image_).width > 0 ? ImageSize(image_).width : in.height);
  switch (imagePosition) {
    case kImageLeft:
      return {in.x + 2, in.y, side, in.height};
    case kImageRight:
      return {in.maxX() - side - 2, in.y, side, in.height};
    default:
      return in;
  }
}

ButtonState HudButtonCell::keyFor(bool cache, bool isMatrix) const {
  // Value-initialised, so that fields not set below are zero and equal cells give equal keys.
  ButtonState k{};
  k.hudButtonType = hudButtonType_;
  k.cache = cache;
  k.isMatrixOrTable = isMatrix;
  k.hasImage = !image_.isNull();
  k.mouseInside = mouseInside_;
  // The rest from the cell.
  k.isBordered = bordered;
  k.showsBorderOnlyWhileMouseInside = showsBorderOnlyWhileMouseInside_;
  k.isEnabled = enabled;
  k.isHighlighted = highlighted;
  k.state = PackedButtonState(state);
  k.symbolChar = SymbolCharOfTitle(hudButtonType_, title16_);
  k.bezelStyle = bezelStyle;
  k.highlightsBy = highlightsBy;
  k.showsStateBy = showsStateBy;
  // The colour enters as its address: two equal colours in separate objects make different key
  // values.
  k.customBackgroundColor = backgroundColor.get();
  k.controlSize = uint64_t(controlSize);
  return k;
}

void HudButtonCell::drawWithFrame(QPainter& painter, Rect2D frame, const CellView& view) {
  ThrottleUIDraw();
  // Cleared before the size test, so a frame with nothing to draw leaves an empty trace rather
  // than the last one. The negated tests below also turn away NaN sizes.
  trace_ = {};
  if (!(frame.width > 0) || !(frame.height > 0)) return;
  const bool inMatrix = view.isMatrixOrTable();
  // A row taller than the cell's own height is drawn into at its top; a cellHeight of 0 sets no
  // limit.
  if (inMatrix && cellHeight > 0 && frame.height > cellHeight) frame.height = cellHeight;
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, true);
  GraphicsContext::Scope scope(&painter);
  // Symbols leave before imageToDraw, as they build their own picture. Each early return restores
  // the painter itself to match the save above.
  if (hudButtonType_ & kHudButtonSymbolKinds) {
    trace_.path = ButtonDrawTrace::kSymbol;
    drawSymbolInFrame(painter, frame, view);
    painter.restore();
    return;
  }
  int op = kCompositeSourceOver;
  const QImage img = imageToDraw(&op);
  if (hudButtonType_ & HudButtonTitleImage) {
    trace_.path = ButtonDrawTrace::kTitleImage;
    drawImage(painter, img, frame, &view, op);
    painter.restore();
    return;
  }
  // An image of exactly the frame's size replaces the bezel; any other size goes on to the bezel
  // switch.
  if (imagePosition == kImageOnly && !img.isNull() && ImageSize(img) == frame.size()) {
    trace_.path = ButtonDrawTrace::kImageOnly;
    drawImage(painter, img, frame, &view, op);
    painter.restore();
    return;
  }
  trace_.path = ButtonDrawTrace::kBezel;
  switch (bezelStyle) {
    case 1:
      drawRoundedButtonInFrame(painter, frame, view);
      break;
    case 5:  // disclosure: the plain look, a small triangle
    {
      trace_.bezel = 5;
      QPainterPath tri;
      const double cx = frame.x + frame.width / 2, cy = frame.y + frame.height / 2;
      if (state == 1) {
        tri.moveTo(cx - 4, cy - 2);
        tri.lineTo(cx + 4, cy - 2);
        tri.lineTo(cx, cy + 3);
      } else {
        tri.moveTo(cx - 2, cy - 4);
        tri.lineTo(cx + 3, cy);
        tri.lineTo(cx - 2, cy + 4);
      }
      tri.closeSubpath();
      FillPath(painter, tri, cellTheme()->textColor());
      break;
    }
    case 8:
    case 11:
      drawTexturedRoundedButtonInFrame(painter, frame, true, inMatrix, view);
      break;
    case 12:
      drawRoundRectButtonInFrame(painter, frame, view);
      break;
    default:
      drawSmallSquareButtonInFrame(painter, frame, view);
      break;
  }
  // The bezel methods skip the image for these two looks, so the indicator is drawn here. For a
  // plain check box or radio look drawImage turns to drawCheckInFrame before it tests for a null
  // image, so none is needed.
  if (hudButtonType_ & (HudButtonCheckBox | HudButtonRadio)) drawImage(painter, img, frame, &view, op);
  painter.restore();
}

void HudButtonCell::drawPlainTitle(QPainter& p, const AttributedString& title, const Rect2D& rect) {
  const Size2D s = SizeOfText(title);
  // Alignment 2 centres, 1 sets to the right and other values to the left. A title wider than the
  // rectangle starts at its left edge: 120 centred in 100 would start at -10, which is raised to
  // 0, so the end is what gets cut.
  double x = rect.x;
  if (alignment == 2) x = rect.x + (rect.width - s.width) / 2;
  if (alignment == 1) x = rect.maxX() - s.width;
  x = std::max(rect.x, x);
  const double y = rect.y + (rect.height - s.height) / 2;
  const Rect2D drawn{std::round(x), std::round(y), std::min(s.width, rect.width) + 1, s.height};
  p.save();
  // The clip is strict at the sides but has 2 points more above and below, so a line slightly
  // taller than the rectangle is not cut.
  p.setClipRect(Q(rect).adjusted(0, -2, 0, 2));
  DrawAttributedString(p, title, Q(drawn));
  p.restore();
  trace_.titleRect = drawn;
}

Rect2D HudButtonCell::drawTitle(QPainter& p, const AttributedStringRef& given, const Rect2D& frame,
                                const CellView& view) {
  (void)view;
  if (!(frame.width > 0) || !(frame.height > 0) || !given) return frame;
  AttributedStringRef title = given;
  const bool altShown = (showsStateBy == 0 && highlightsBy == 1 && highlighted) ||
                        (showsStateBy == 1 && highlightsBy == 3 && state == 1);
  if (altShown && !alternateTitle.empty()) {
    // The alternate text takes the attributes at the start of the normal title, so font and colour
    // carry over.
    auto alt = std::make_shared<MutableAttributedString>(alternateTitle, title->attributesAt(0));
    title = alt;
  }
  // An empty title must leave here, as the test below reads u[0].
  if (title->length() == 0) return frame;
  const std::u16string u = Utf16(title->string());
  // Up to three UTF-16 units that begin above 0xA0 count as a symbol: a lone check mark (0x2713)
  // does, "OK" does not, as its O is 0x4F. A short word that starts with an accented capital such
  // as 0xC9 does too.
  if (u.size() <= 3 && u[0] > 0xA0) {
    // A symbol: centred at its own size.
    trace_.symbolTitle = true;
    auto copy = title->mutableCopy();
    if (u.size() == 1) {
      const ColorRef c = title->color();
      // A symbol of one unit gets the default text colour if it has no colour, a system control
      // colour or a white value of 0. Another colour is kept, and so is that of a longer symbol.
      bool replace = !c;
      if (c) {
        const std::string d = c->description();
        replace = d.rfind("NSNamedColorSpace System control", 0) == 0 || d.find("WhiteColorSpace 0 ") != std::string::npos ||
                  d.rfind("Catalog color: System controlTextColor", 0) == 0 ||
                  (IsWhiteColorSpaceName(c->colorSpaceName()) && c->whiteComponent() == 0);
      }
      if (replace) copy->setColor(Color::defaultTextColor());
    }
    const Size2D s = SizeOfText(*copy);
    Rect2D f = frame;
    if (s.height < f.height) f.y -= 2;
    Rect2D r = CenterSizeInRect(s.width, s.height, f);
    r.x = std::trunc(r.x + 0.5);
    DrawAttributedString(p, *copy, QRectF(r.x, r.y, s.width + 1, s.height));
    trace_.titleDrawn = true;
    trace_.titleText = copy->string();
    trace_.titleColor = copy->color();
    trace_.titleRect = r;
    return frame;
  }
  // The changes go to a copy, as the title can be the one the cell keeps. A disabled cell's text
  // colour overrides even a colour the title brought along.
  auto copy = title->mutableCopy();
  copy->setShadow(nullptr);
  const HudThemeRef t = cellTheme();
  if (!enabled)
    copy->setColor(t->disabledTextColor());
  else if (needDefaultTextColor(*copy))
    copy->setColor(t->textColor());
  drawPlainTitle(p, *copy, frame);
  trace_.titleDrawn = true;
  trace_.titleText = copy->string();
  trace_.titleColor = copy->color();
  return trace_.titleRect;
}

// The check box test comes first, so a check box in a matrix keeps its square. Other looks in a
// matrix, or a call without a view, get the round indicator, and the rest draw the picture itself.
void HudButtonCell::drawImage(QPainter& p, const QImage& image, const Rect2D& frame, const CellView* view, int op) {
  if (hudButtonType_ == HudButtonCheckBox) {
    drawCheckInFrame(p, frame, false, view);
    return;
  }
  if (!view || view->kind == CellViewKind::kMatrix || hudButtonType_ == HudButtonRadio) {
    drawCheckInFrame(p, frame, true, view);
    return;
  }
  if (image.isNull()) return;
  if (IsTemplateImage(image)) {
    p.drawImage(Q(imageRectForBounds(view->bounds)), image);
    return;
  }
  const double fraction = enabled ? 1.0 : double(float(cellTheme()->disabledAlphaValue()));
  const Size2D is = ImageSize(image);
  Rect2D target;
  // Image-only, title-image and symbol pictures keep their own size when scaling is off or they
  // already match the frame. The rest are fitted, in proportion, into the image rectangle of the
  // view's bounds.
  if ((imagePosition == kImageOnly || (hudButtonType_ & (HudButtonTitleImage | kHudButtonSymbolKinds))) &&
      (imageScaling == kScaleNone || is == frame.size())) {
    if (is == frame.size())
      target = {0, 0, is.width, is.height};
    else
      target = {frame.x + frame.width / 2 - is.width / 2, frame.y + frame.height / 2 - is.height / 2, is.width,
                is.height};
  } else {
    target = AspectFitRectForNSImage(image, imageRectForBounds(view->bounds));
  }
  // Adding brightens whatever lies beneath, so a fill goes under the image first to give the sum a
  // known base.
  if (op == kCompositePlusLighter)
    FillRect(p, Q(target), backgroundColor ? backgroundColor : Color::boxFillColor());
  p.save();
  p.setOpacity(fraction);
  p.setCompositionMode(ModeOf(op));
  p.drawImage(Q(target), image);
  p.restore();
  trace_.imageDrawn = true;
  trace_.imageOp = op;
  trace_.imageFraction = fraction;
  trace_.imageRect = target;
}

void HudButtonCell::drawImageHighlighted(QPainter& p, const QImage& image, const Rect2D& frame,
                                         const CellView& view) {
  if (image.isNull()) return;
  const HudThemeRef t = cellTheme();
  // The glow's colour is taken from the first cell that glows.
  static const ColorRef glow = t->rowOutlineColor();
  p.save();
  if (bezelStyle == 6) FrameRectWithWidth(p, Q(frame), 1, t->rowOutlineColor());
  const Rect2D r = AspectFitRectForNSImage(image, imageRectForBounds(view.bounds));
  DrawGlow(p, image, Q(r), glow);
  p.setCompositionMode(QPainter::CompositionMode_Plus);
  p.drawImage(Q(r), image);
  p.restore();
}

// ---- Bezels ----

void HudButtonCell::texturedBody(QPainter& p, const Rect2D& frame, bool isMatrix, bool inTable, double* titleOffset) {
  const HudThemeRef t = theme();
  // A border that shows only on hover is laid out as if present, so the body keeps its place when
  // the pointer comes and goes.
  const TexturedBezelLayout layout =
      TexturedBezelFrame(frame, bordered || showsBorderOnlyWhileMouseInside_, controlSize, bezelStyle, inTable);
  if (titleOffset) *titleOffset = layout.titleOffset;
  trace_.bezelFrame = layout.frame;
  const QPainterPath path = RoundedPath(layout.frame, 4.5);
  const bool flat = hudButtonType_ == HudButtonFlat;
  // A flat button at rest without an image is just an outline; the pointer or an image takes it on
  // to the steps below.
  if (flat && image_.isNull() && !mouseInside_) {
    StrokePath(p, path, t->darkStrokeColor(), 1);
    trace_.outlineOnly = true;
    trace_.outline = "darkStrokeColor";
    return;
  }
  const bool shadowed = enabled && !isMatrix;
  // The shadowed stroke goes under the fill, which then covers the part that falls inside the
  // shape.
  if (shadowed && bordered)
    StrokePath(p, path, t->darkStrokeColor(), 1, hudButtonType_ & HudButtonDark ? t->darkerShadow() : t->dropShadow());
  // A flat button that is disabled or in a matrix gets no fill.
  if (!(flat && !shadowed)) {
    GradientRef g;
    const bool on = state == 1;
    // The first case that holds wins. A pressed dark button therefore takes the pushed gradient
    // rather than its greys, and a background colour counts just for an enabled cell that none of
    // the earlier cases claims.
    if (!enabled) {
      g = t->disabledNormalGradient();
      trace_.fill = "disabledNormalGradient";
    } else if (hudButtonType_ == HudButtonPushOnPushOff) {
      g = on ? t->pushedComplexGradient() : t->controlGradient();
      trace_.fill = on ? "pushedComplexGradient" : "controlGradient";
    } else if (showsStateBy == 12 && (highlightsBy & 4) && (highlightsBy & 8)) {
      g = on ? t->highlightGradient() : t->controlGradient();
      trace_.fill = on ? "highlightGradient" : "controlGradient";
    } else if (highlighted) {
      g = t->pushedComplexGradient();
      trace_.fill = "pushedComplexGradient";
    } else if (hudButtonType_ & HudButtonDark) {
      g = DarkButtonGradient();
      trace_.fill = "darkButtonGradient";
    } else if (flat && !image_.isNull()) {
      g = FlatImageGradient(*t);
      trace_.fill = "flatImageGradient";
    } else if (backgroundColor) {
      g = Gradient::withColors(backgroundColor, t->normalSolidFill());
      trace_.fill = "backgroundColor";
    } else {
      g = t->controlGradient();
      trace_.fill = "controlGradient";
    }
    Gradient90(p, g, path);
  }
  // Stroked after the fill, which has covered the inner half of any earlier line. Dark wins over
  // the hover border when both are set.
  if (bordered) {
    ColorRef c = t->darkStrokeColor();
    trace_.outline = "darkStrokeColor";
    if (hudButtonType_ & HudButtonDark) {
      c = t->darkerStrokeColor();
      trace_.outline = "darkerStrokeColor";
    } else if (showsBorderOnlyWhileMouseInside_) {
      c = t->rowOutlineColor();
      trace_.outline = "rowOutlineColor";
    }
    StrokePath(p, path, c, 1);
  }
}

void HudButtonCell::drawTexturedRoundedButtonInFrame(QPainter& p, const Rect2D& frame, bool cache, bool isMatrix,
                                                     const CellView& view) {
  trace_.bezel = bezelStyle == 8 ? 8 : 11;
  ButtonState key = keyFor(cache, isMatrix);
  ButtonImage* entry = ButtonImageFor(key, frame.size());
  const bool inTable = isMatrix && view.kind == CellViewKind::kTable;
  double titleOffset = 0;
  if (key.cache && entry) {
    bool drew = false;
    // The look is drawn from the origin at whole-point size, so a 60.5 x 22 frame uses a 60 x 22
    // look, which is then placed in the real frame.
    StretchImage& img = FillCachedLook(entry->img, 8, 8, {std::floor(frame.width), std::floor(frame.height)}, true,
                                       [&](QPainter& cp) {
                                         cp.setRenderHint(QPainter::Antialiasing, true);
                                         texturedBody(cp, {0, 0, std::floor(frame.width), std::floor(frame.height)},
                                                      isMatrix, inTable, &titleOffset);
                                       },
                                       &drew);
    // The body did not run when a stored picture was reused, so the title offset it would have set
    // is taken from the same layout function.
    if (!drew) titleOffset = TexturedBezelFrame(frame, bordered || showsBorderOnlyWhileMouseInside_, controlSize,
                                                bezelStyle, inTable)
                                 .titleOffset;
    trace_.cached = true;
    trace_.drewCacheImage = drew;
    if (mouseInside_ || !showsBorderOnlyWhileMouseInside_) {
      img.drawCGImageInFrame(frame, p);
      trace_.bezelShown = true;
    }
  } else {
    // Drawn directly; a matrix lays it out from the origin.
    Rect2D at = frame;
    if (isMatrix) {
      p.save();
      p.translate(frame.x, frame.y);
      at.x = at.y = 0;
    }
    texturedBody(p, at, isMatrix, inTable, &titleOffset);
    if (isMatrix) p.restore();
    trace_.bezelShown = true;
  }
  Rect2D f = frame;
  if (hudButtonType_ == HudButtonFlat) f.y -= 2;
  const AttributedStringRef title = attributedTitle();
  if (imagePosition != kImageOnly && title->length() > 0) {
    Rect2D tr;
    if (imagePosition >= kImageLeft && imagePosition <= kImageAbove) {
      tr = titleRectForBounds(view.kind == CellViewKind::kNone ? frame : view.bounds);
    } else {
      tr = f;
      if (inTable) {
        // Centred in the cell: the rect narrows to the title on both sides,
        // so that a centred title is not moved right a second time.
        const double shift = std::max(0.0, std::trunc((f.width - SizeOfText(*title).width) / 2));
        // With a frame 100 wide and a title of 41.5, shift is trunc(29.25) = 29 and 42 points are
        // left for the title.
        tr.x += shift;
        tr.width = std::max(0.0, tr.width - 2 * shift);
        tr.y += 1;
      }
    }
    tr.y += titleOffset;
    drawTitle(p, title, tr, view);
  }
  if (imagePosition != kNoImage && !(hudButtonType_ & (HudButtonCheckBox | HudButtonRadio)))
    drawImage(p, imageToDraw(nullptr), f, &view, kCompositeSourceOver);
}

void HudButtonCell::drawRoundRectButtonInFrame(QPainter& p, const Rect2D& frame, const CellView& view) {
  trace_.bezel = 12;
  const HudThemeRef t = cellTheme();
  const Rect2D f = RoundRectBezelFrame(frame, bordered, controlSize);
  trace_.bezelFrame = f;
  trace_.bezelShown = true;
  const QPainterPath path = CapsulePath(f);
  // Three layers: this stroke brings the shadow, the gradient covers the inside, and the second
  // stroke below restores the outline.
  if (bordered) StrokePath(p, path, t->darkStrokeColor(), 1, enabled ? t->dropShadow() : nullptr);
  GradientRef g;
  if (!enabled) {
    g = t->disabledNormalGradient();
    trace_.fill = "disabledNormalGradient";
  } else if (showsStateBy == 12 && (highlightsBy & 4) && (highlightsBy & 8)) {
    // Cells that show their state this way look at state alone, so a press does not change the
    // fill until the state does.
    g = state == 1 ? t->highlightGradient() : t->controlGradient();
    trace_.fill = state == 1 ? "highlightGradient" : "controlGradient";
  } else {
    g = highlighted ? t->pushedGradient() : t->controlGradient();
    trace_.fill = highlighted ? "pushedGradient" : "controlGradient";
  }
  Gradient90(p, g, path);
  if (bordered) StrokePath(p, path, t->darkStrokeColor(), 1);
  const AttributedStringRef title = attributedTitle();
  if (imagePosition != kImageOnly && title->length() > 0) drawTitle(p, title, {f.x, f.y + 1, f.width, f.height}, view);
  if (imagePosition != kNoImage && !(hudButtonType_ & (HudButtonCheckBox | HudButtonRadio)))
    drawImage(p, imageToDraw(nullptr), f, &view, kCompositeSourceOver);
}

void HudButtonCell::drawRoundedButtonInFrame(QPainter& p, const Rect2D& frame, const CellView& view) {
  trace_.bezel = 1;
  const HudThemeRef t = cellTheme();
  const Rect2D f = RoundedBezelFrame(frame, controlSize);
  trace_.bezelFrame = f;
  trace_.bezelShown = true;
  ColorRef fill;
  if (!enabled) {
    fill = t->disabledNormalSolidFill();
    trace_.fill = "disabledNormalSolidFill";
  } else if (showsStateBy == 12 && (highlightsBy & 4) && (highlightsBy & 8)) {
    fill = state == 1 ? t->highlightSolidFill() : t->normalSolidFill();
    trace_.fill = state == 1 ? "highlightSolidFill" : "normalSolidFill";
  } else {
    fill = highlighted ? t->pushedSolidFill() : t->normalSolidFill();
    trace_.fill = highlighted ? "pushedSolidFill" : "normalSolidFill";
  }
  FillPath(p, CapsulePath(f), fill);
  const AttributedStringRef title = attributedTitle();
  if (imagePosition != kImageOnly && title->length() > 0)
    drawTitle(p, title, view.kind == CellViewKind::kNone ? Rect2D{} : titleRectForBounds(view.bounds), view);
  if (imagePosition != kNoImage && !(hudButtonType_ & (HudButtonCheckBox | HudButtonRadio)))
    drawImage(p, imageToDraw(nullptr), f, &view, kCompositeSourceOver);
}

void HudButtonCell::drawSmallSquareButtonInFrame(QPainter& p, const Rect2D& frame, const CellView& view) {
  trace_.bezel = 0;
  const HudThemeRef t = cellTheme();
  Rect2D f = frame;
  bool inBounds = false;
  // In a table or another view that is not a matrix, a bordered cell is inset and takes its height
  // from the view's bounds: 100 x 24 at the origin gives {1.5, 0.5, 97, 21}. In a matrix or
  // without a view the frame stays as given.
  if (view.kind != CellViewKind::kNone && view.kind != CellViewKind::kMatrix && bordered) {
    f.x += 1.5;
    f.y += 0.5;
    f.width -= 3;
    f.height = view.bounds.height - 3;
    inBounds = true;
  }
  trace_.bezelFrame = f;
  const QPainterPath path = [&] {
    QPainterPath r;
    r.addRect(Q(f));
    return r;
  }();
  const AttributedStringRef title = attributedTitle();
  const std::u16string u = Utf16(title->string());
  const bool bullet = u.size() == 1 && u[0] == 0x2022;
  const bool circle = u.size() == 1 && u[0] >= 0x2295 && u[0] <= 0x229D;
  trace_.circleMode = circle;
  if (!(circle && !bordered)) {
    p.save();
    // Bezel 6 is finished here with a flat colour, while other bordered styles get a base fill
    // with a shadow and then a gradient and outline on top.
    if (bordered && bezelStyle == 6) {
      if (backgroundColor) {
        FillRect(p, Q(f), backgroundColor);
        if (highlighted) FrameRectWithWidth(p, Q(f), 1, outlineColor ? outlineColor : Color::whiteColor());
        trace_.fill = "backgroundColor";
      } else {
        FillRect(p, Q(f).adjusted(2, 2, -2, -2), t->textFillColor());
        trace_.fill = "textFillColor";
      }
      trace_.bezelShown = true;
    } else if (bordered) {
      FillRect(p, Q(f), t->textFillColor());
      StrokePath(p, path, t->darkStrokeColor(), 1, enabled ? t->dropShadow() : nullptr);
      trace_.bezelShown = true;
    }
    p.restore();
    if (bordered && bezelStyle != 6) {
      GradientRef g;
      if (!enabled) {
        g = t->disabledNormalComplexGradient();
        trace_.fill = "disabledNormalComplexGradient";
      } else if (showsStateBy == 12 && (highlightsBy & 4) && (highlightsBy & 8)) {
        g = state == 1 ? t->highlightComplexGradient() : theme()->controlGradient();
        trace_.fill = state == 1 ? "highlightComplexGradient" : "controlGradient";
      } else if (highlighted) {
        g = t->pushedComplexGradient();
        trace_.fill = "pushedComplexGradient";
      } else if (backgroundColor) {
        g = Gradient::withColors(backgroundColor, t->normalSolidFill());
        trace_.fill = "backgroundColor";
      } else {
        g = theme()->controlGradient();
        trace_.fill = "controlGradient";
      }
      Gradient90(p, g, path);
      StrokePath(p, path, t->darkStrokeColor(), 1);
    }
  }
  if (title->length() > 0 && imagePosition != kImageOnly) {
    if (circle) {
      p.save();
      const Rect2D oval{f.x, f.y + 1, f.width, f.height - 1};
      QPainterPath o;
      o.addEllipse(Q(oval));
      FillPath(p, o, Color::blackColor());
      p.restore();
      trace_.ovalRect = oval;
      // The title frame grows equally on both sides, so it stays centred across, but its middle
      // moves up: a 16 x 16 body at the origin gives {-9, -6, 34, 19}, with its middle at 3.5
      // instead of 8.
      trace_.circleTitleFrame = {f.x - 9, f.y - 6, f.width + 18, f.height + 3};
      drawTitle(p, title, trace_.circleTitleFrame, view);
    } else if (bullet) {
      AttributedStringRef text = title;
      if (needDefaultTextColor(*title)) text = AttributedString::whiteString(title_);
      const Rect2D b = view.kind == CellViewKind::kNone ? frame : view.bounds;
      const Size2D s = SizeOfText(*text);
      // A third of the spare height goes above the bullet, not half: with 20 and 14 it starts at 2
      // rather than 3.
      const Rect2D r{b.x + (b.width - s.width) / 2, b.y + (b.height - s.height) / 3, s.width + 1, s.height};
      DrawAttributedString(p, *text, Q(r));
      trace_.titleDrawn = true;
      trace_.titleRect = r;
      trace_.titleText = text->string();
    } else {
      drawTitle(p, title, titleRectForBounds(inBounds ? view.bounds : f), view);
    }
  }
  if (imagePosition != kNoImage && !(hudButtonType_ & (HudButtonCheckBox | HudButtonRadio))) {
    const QImage img = imageToDraw(nullptr);
    // On hover the glow goes down first, so the normal image drawn next stays on top.
    if (showsBorderOnlyWhileMouseInside_ && mouseInside_) drawImageHighlighted(p, img, f, view);
    drawImage(p, img, f, &view, kCompositeSourceOver);
  }
}

// ---- Check box, radio, symbol and title-image buttons ----

IndicatorPlacement IndicatorPlacementFor(const CellView* view) {
  IndicatorPlacement placement;
  if (!view) {
    placement.view = IndicatorViewKind::kNone;
    return placement;
  }
  placement.viewBoundsHeight = view->bounds.height;
  placement.matrixRows = view->matrixRows;
  placement.matrixIntercellHeight = view->matrixIntercellHeight;
  placement.view = view->kind == CellViewKind::kMatrix  ? IndicatorViewKind::kMatrix
                   : view->kind == CellViewKind::kTable ? IndicatorViewKind::kTable
                   : view->kind == CellViewKind::kNone  ? IndicatorViewKind::kNone
                                                        : IndicatorViewKind::kOther;
  return placement;
}

void HudButtonCell::drawCheckInFrame(QPainter& p, const Rect2D& frame, bool isRadio, const CellView* view) {
  const HudThemeRef t = cellTheme();
  const Rect2D box = CheckIndicatorBox(frame, isRadio, controlSize, imagePosition, IndicatorPlacementFor(view));
  trace_.indicator = true;
  trace_.indicatorRadio = isRadio;
  trace_.indicatorBox = box;
  QPainterPath path;
  if (isRadio)
    path.addEllipse(Q(box));
  else
    path = RoundedPath(box, 2);
  // The shadow is laid down first, for enabled bordered cells. The indicator widgets below set
  // bordered to false, so by default they go straight to the gradient and the ring.
  if (enabled && bordered) StrokePath(p, path, t->strokeColor(), 1, t->dropShadow());
  // The fill shows the press and not the state, which is left to the mark.
  Gradient90(p, !enabled ? t->disabledNormalGradient() : highlighted ? t->highlightGradient() : t->controlGradient(),
             path);
  trace_.ringColor = enabled ? t->strokeColor() : t->grayCellHighlightColor();
  StrokePath(p, path, trace_.ringColor, 1);
  if (state == 1 && isRadio) {
    const double in = RadioDotInset(controlSize);
    QPainterPath dot;
    dot.addEllipse(Q(box).adjusted(in, in, -in, -in));
    trace_.mark = "dot";
    trace_.markColor = enabled ? t->strokeColor() : t->disabledTextColor();
    FillPath(p, dot, trace_.markColor);
  } else if (state == 1) {
    const auto pts = CheckMarkPoints(box);
    QPainterPath mark;
    mark.moveTo(pts[0][0], pts[0][1]);
    mark.lineTo(pts[1][0], pts[1][1]);
    mark.lineTo(pts[2][0], pts[2][1]);
    trace_.mark = "check";
    trace_.markWidth = CheckMarkWidth(controlSize);
    trace_.markColor = enabled ? t->strokeColor() : t->grayCellHighlightColor();
    StrokePath(p, mark, trace_.markColor, trace_.markWidth);
  } else if (state == -1) {
    static const ColorRef disabledMixed = Color::colorWithCalibratedWhite(0.26, 1);
    QPainterPath line;
    line.moveTo(box.x + 3, box.y + box.height / 2);
    line.lineTo(box.x + box.width - 3, box.y + box.height / 2);
    trace_.mark = "mixed";
    trace_.markWidth = 2;
    trace_.markColor = enabled ? t->strokeColor() : disabledMixed;
    StrokePath(p, line, trace_.markColor, 2);
  }
}

// All coordinates run from 0 to W and H, so the same body serves the cached image and a painter
// moved to the frame.
void HudButtonCell::drawSymbolBody(QPainter& p, double W, double H, uint16_t symbolChar) {
  const HudThemeRef t = cellTheme();
  const std::string text = symbolChar ? QString(QChar(symbolChar)).toStdString() : std::string();
  auto str = std::make_shared<MutableAttributedString>(text);
  str->setColor(Color::dimTextColor());
  str->setFont(BoldSystemFontOfSize(14));
  // Gives the same result as alternateLook, written as a choice between state and press. A change
  // to the mask rules has to reach both, or images and symbols would disagree.
  const bool pressed = (showsStateBy == 12 && (highlightsBy & 4) && (highlightsBy & 8)) ||
                               (showsStateBy == 1 && highlightsBy == 3)
                           ? state == 1
                           : (showsStateBy == 0 && highlightsBy != 0 && highlighted);
  Size2D ts = SizeOfText(*str);
  // A missing symbol is measured as a space, so that the shape still gets a box of one character's
  // size.
  if (!symbolChar) ts = SizeOfText(MutableAttributedString(" ", str->attributesAt(0)));
  Rect2D textRect = CenterSizeInRect(ts.width, ts.height, {0, 0, W, H});
  const Rect2D box = SymbolShapeBox(W, H, textRect);
  QPainterPath shape;
  const uint32_t kind = hudButtonType_ & kHudButtonSymbolKinds;
  if (kind & HudButtonSymbolSquare) {
    shape.addRect(Q(box).adjusted(1, 1, -1, -1));
    trace_.shape = "square";
  } else if (kind & HudButtonSymbolDiamond) {
    const QRectF g = Q(box).adjusted(-1, -1, 1, 1);
    shape.moveTo(g.center().x(), g.top());
    shape.lineTo(g.right(), g.center().y());
    shape.lineTo(g.center().x(), g.bottom());
    shape.lineTo(g.left(), g.center().y());
    shape.closeSubpath();
    trace_.shape = "diamond";
  } else if (kind & HudButtonSymbolCircle) {
    shape.addEllipse(Q(box).adjusted(1, 1, -1, -1).translated(-0.5, 0));
    trace_.shape = "circle";
  }
  if (!shape.isEmpty()) {
    // 0xFF0D, the fullwidth hyphen-minus, has its own grey here and is drawn further down as a bar
    // instead of a glyph.
    if (symbolChar == 0xFF0D) {
      str->setColor(Color::darkStrokeColor());
      trace_.shapeFill = Color::colorWithCalibratedWhite(188 / 255.0, 1);
    } else {
      trace_.shapeFill = ZeloHudTheme::instance()->selectionHighlightInActiveColor();
    }
    FillPath(p, shape, trace_.shapeFill);
    StrokePath(p, shape, Color::darkStrokeColor(), 1);
  }
  textRect.y -= 1;
  const ShadowRef shadow = MakeShadow(Color::blackColor(), 3, 0, 0);
  if (symbolChar == 0xFF0D) {
    // The bar lies at mid-height of the shape, or of the text when there is no shape. For text 14
    // wide it is 11 wide, 2 high and starts 1.5 points in.
    const QRectF bounds = shape.isEmpty() ? Q(textRect) : shape.controlPointRect();
    const QRectF bar(textRect.x + 1.5, bounds.center().y() - 1, textRect.width - 3, 2);
    QPainterPath b;
    b.addRoundedRect(bar, 1, 1);
    trace_.bar = true;
    if (pressed)
      FillPath(p, b, Color::whiteColor(), shadow);
    else
      FillPath(p, b, Color::boxFillColor());
    return;
  }
  if (!symbolChar) return;
  // Two darker copies, 1 point down and to either side, go under the symbol and show as an
  // engraved edge.
  auto engrave = str->mutableCopy();
  engrave->setColor(Color::darkerStrokeColor());
  DrawTextAt(p, *engrave, textRect.x + 1, textRect.y + 1);
  DrawTextAt(p, *engrave, textRect.x - 1, textRect.y + 1);
  if (pressed) str->setColor(Color::whiteColor());
  DrawTextAt(p, *str, textRect.x, textRect.y);
  trace_.titleDrawn = true;
  trace_.titleText = str->string();
  trace_.titleColor = str->color();
}

void HudButtonCell::drawSymbolInFrame(QPainter& p, const Rect2D& frame, const CellView& view) {
  // The kind, the cache and the hover, completed from the cell; neither an
  // image nor a matrix enters a symbol's key.
  ButtonState key = keyFor(true, false);
  key.hasImage = 0;
  ButtonImage* entry = ButtonImageFor(key, frame.size());
  const uint16_t ch = key.symbolChar;
  if (!entry) {
    p.save();
    p.translate(frame.x, frame.y);
    drawSymbolBody(p, frame.width, frame.height, ch);
    p.restore();
    return;
  }
  bool drew = false;
  StretchImage& img = FillCachedLook(entry->img, 8, 8, {std::floor(frame.width), std::floor(frame.height)}, true,
                                     [&](QPainter& cp) {
                                       cp.setRenderHint(QPainter::Antialiasing, true);
                                       drawSymbolBody(cp, std::floor(frame.width), std::floor(frame.height), ch);
                                     },
                                     &drew);
  trace_.cached = true;
  trace_.drewCacheImage = drew;
  const QImage picture = img.nsImage().isNull() ? img.cgImageRef() : img.nsImage();
  // On hover three layers build up: the glow, the picture added over a background fill, and then
  // the normal picture that is drawn in any case.
  if (mouseInside_ && bordered && showsBorderOnlyWhileMouseInside_) {
    static const ColorRef glow = cellTheme()->rowOutlineColor();
    const Size2D s = ImageSize(picture);
    DrawGlow(p, picture, QRectF(frame.x + frame.width / 2 - s.width / 2, frame.y + frame.height / 2 - s.height / 2,
                                s.width, s.height),
             glow);
    drawImage(p, picture, frame, &view, kCompositePlusLighter);
  }
  drawImage(p, picture, frame, &view, kCompositeSourceOver);
}

void HudButtonCell::initImages(const Rect2D& frame) {
  // The picture should show the button at rest, so enabled and highlighted are forced for the
  // drawing and put back at the end.
  const bool wasEnabled = enabled, wasHighlighted = highlighted;
  enabled = true;
  // The text has to be copied before setTitle empties it. From then on it lives in the image, and
  // the empty title keeps it from being drawn a second time.
  const std::string text = title_;
  setTitle("");
  auto attr = AttributedString::attrStringWithColor(text, Color::headerFillColor());
  if (Utf16(text).size() == 1) {
    static const FontSpec bold{"Helvetica", 11, true};
    attr->setFont(bold);
  } else {
    attr->setFontSize(10);
  }
  highlighted = false;
  setImage(drawStringAsImage(attr, frame));
  highlighted = wasHighlighted;
  enabled = wasEnabled;
}

QImage HudButtonCell::drawStringAsImage(const AttributedStringRef& text, const Rect2D& frame) {
  const int W = std::max(1, int(frame.width)), H = std::max(1, int(frame.height));
  StretchImage image(0, 0, W, H);
  QPainter* p = image.lockFocusAndClear();
  // This stays set after the call, unlike the two flags that initImages restores.
  bordered = true;
  if (p) {
    p->setRenderHint(QPainter::Antialiasing, true);
    GraphicsContext::Scope scope(p);
    if (hudButtonType_ & HudButtonTitleImage) {
      // The switch is static and so not tied to this cell. It is turned back right after the body,
      // and nothing between the two calls may return early.
      ZeloHudTheme::setFlipShadow(true);
      texturedBody(*p, {0, 0, double(W), double(H)}, false, false, nullptr);
      ZeloHudTheme::setFlipShadow(false);
    }
    const Rect2D textFrame{0.5, 0, W - 3.0, double(H)};
    const Size2D s = SizeOfText(*text);
    Rect2D textRect = CenterSizeInRect(s.width, s.height, textFrame);
    textRect.height = std::min(textRect.height, H - 6.0);
    const bool one = Utf16(text->string()).size() == 1;
    if (hudButtonType_ & HudButtonTitleImage) {
      const TitleBadge badge = TitleImageBadge(textFrame, textRect, H, one);
      QPainterPath path;
      if (badge.circle)
        path.addEllipse(Q(badge.rect));
      else
        path.addRoundedRect(Q(badge.rect), badge.radius, badge.radius);
      FillPath(*p, path, Color::colorWithContrastWhite(200 / 255.0, 1));
      StrokePath(*p, path, Color::darkStrokeColor(), 1);
      trace_.badgeCircle = badge.circle;
      trace_.badgeRect = badge.rect;
    }
    // The shift comes after the badge was placed, so longer texts move 1 point down within it.
    if (!one) textRect.y += 1;
    trace_.badgeTextRect = textRect;
    if (hudButtonType_ & HudButtonTitleImage) DrawTextAt(*p, *text, textRect.x, textRect.y);
  }
  image.unlockFocusAndDraw(false);
  return image.nsImage().isNull() ? image.cgImageRef() : image.nsImage();
}

// ---- The widgets ----

CellView CellViewOf(const QWidget* widget, CellViewKind kind) {
  CellView v;
  v.kind = kind;
  if (!widget) return v;
  v.bounds = ToRect2D(QRectF(widget->rect()));
  v.inPanel = WindowIsPanel(widget->window());
  v.keyWindow = widget->isActiveWindow();
  return v;
}

void SyncButtonCell(HudButtonCell& cell, const QAbstractButton& b) {
  // The widget is the master for these values: what was set on the cell directly is overwritten at
  // the next paint.
  cell.enabled = b.isEnabled();
  cell.highlighted = b.isDown();
  // A check box can also be partly checked, which becomes -1, the state drawn as a bar.
  if (const auto* box = qobject_cast<const QCheckBox*>(&b))
    cell.state = box->checkState() == Qt::Checked ? 1 : box->checkState() == Qt::PartiallyChecked ? -1 : 0;
  else
    cell.state = b.isChecked() ? 1 : 0;
  const QVariant size = b.property("controlSize");
  if (size.isValid()) cell.controlSize = size.toInt();
  const std::string text = b.text().toStdString();
  // setTitle drops a coloured title, so it runs just when the text differs. A title-image cell is
  // left alone, because initImages emptied its title and copying the text would bring it back.
  if (text != cell.title() && !(cell.hudButtonType() & HudButtonTitleImage)) cell.setTitle(text);
  // The icon fills in while the cell has no image, so an image set on the cell wins.
  if (cell.image().isNull() && !b.icon().isNull() && !(cell.hudButtonType() & HudButtonTitleImage))
    cell.setImage(b.icon().pixmap(b.iconSize()).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied));
}

namespace {

ColorRef ColorFromQColor(const std::optional<QColor>& c) {
  // An absent colour becomes null, which needDefaultTextColor answers with the theme's text
  // colour.
  if (!c) return nullptr;
  return Color::colorWithDeviceRed(c->redF(), c->greenF(), c->blueF(), c->alphaF());
}

template <typename W>
void PaintButton(W* w, HudButtonCell& cell) {
  SyncButtonCell(cell, *w);
  QPainter p(w);
  cell.drawWithFrame(p, ToRect2D(QRectF(w->rect())), CellViewOf(w));
}

}  // namespace

// WA_Hover makes Qt repaint the widget when the pointer enters or leaves.
HudButton::HudButton(QWidget* parent) : QPushButton(parent) { setAttribute(Qt::WA_Hover, true); }

HudButton::HudButton(const QString& title, QWidget* parent) : QPushButton(title, parent) {
  setAttribute(Qt::WA_Hover, true);
  cell_.setTitle(title.toStdString());
}

void HudButton::setHudButtonType(uint32_t type) {
  cell_.setHudButtonType(type);
  update();
}

void HudButton::setPushOnPushOffButton() {
  // Both sides are needed: the cell gets the look, and checkable lets a click change isChecked,
  // which the next paint copies into the cell's state.
  cell_.setPushOnPushOffButton();
  setCheckable(true);
  update();
}

void HudButton::setAttributedColor(const std::optional<QColor>& color) {
  // The order matters: setTitle would drop the colour if it came second. With the text already
  // equal, the next paint leaves the coloured title in place.
  cell_.setTitle(text().toStdString());
  cell_.setAttributedColor(ColorFromQColor(color));
  update();
}

void HudButton::paintEvent(QPaintEvent*) {
  // A title set as an attributed title stays until the plain title changes.
  PaintButton(this, cell_);
}

void HudButton::enterEvent(QEnterEvent* event) {
  if (cell_.mouseEntered()) update();
  QPushButton::enterEvent(event);
}

void HudButton::leaveEvent(QEvent* event) {
  if (cell_.mouseExited()) update();
  QPushButton::leaveEvent(event);
}

namespace {
void SetUpIndicatorCell(HudButtonCell& cell, int type, const QString& title) {
  // The type comes first and sets the look to check box or radio. Bezel style 2 falls to the
  // default route of drawWithFrame, which without a border paints the title alone, and the
  // indicator follows.
  cell.setButtonType(type);
  cell.bezelStyle = 2;
  cell.bordered = false;
  cell.imagePosition = kImageLeft;
  cell.alignment = 0;
  cell.setTitle(title.toStdString());
}
}  // namespace

HudCheckBox::HudCheckBox(QWidget* parent) : HudCheckBox(QString(), parent) {}

HudCheckBox::HudCheckBox(const QString& title, QWidget* parent) : QCheckBox(title, parent) {
  setAttribute(Qt::WA_Hover, true);
  SetUpIndicatorCell(cell_, kSwitchButton, title);
}

void HudCheckBox::setAttributedColor(const std::optional<QColor>& color) {
  cell_.setTitle(text().toStdString());
  cell_.setAttributedColor(ColorFromQColor(color));
  update();
}

QSize HudCheckBox::sizeHint() const {
  // Room for the title as the cell draws it: in the cell's font, on as many
  // lines as it has, right of the indicator.
  const QSize base = QCheckBox::sizeHint();
  if (text().isEmpty()) return base;
  MutableAttributedString title(text().toStdString());
  title.setFont(cell_.font ? *cell_.font : AttributedString::titleFont());
  const Size2D s = SizeOfText(title);
  // The left edge depends on the indicator alone, so the size passed here has no effect: a regular
  // box gives 19.
  const double left = cell_.titleRectForBounds({0, 0, 1000, 100}).x;
  const QSize own(int(std::ceil(left + s.width + kTitleSlack)), int(std::ceil(s.height + kTitleSlack)));
  // The style measures a title of several lines in the widget's font, not
  // the cell's: the cell's measure holds then, at least as tall as the
  // indicator (the title starts 6 points right of it).
  const double indicator = left - 6;
  if (text().contains(u'\n')) return own.expandedTo(QSize(0, int(std::ceil(indicator + kTitleSlack))));
  return base.expandedTo(own);
}

// The hint is also the minimum, so a layout does not squeeze the title.
QSize HudCheckBox::minimumSizeHint() const { return sizeHint(); }

void HudCheckBox::paintEvent(QPaintEvent*) { PaintButton(this, cell_); }

void HudCheckBox::enterEvent(QEnterEvent* event) {
  if (cell_.mouseEntered()) update();
  QCheckBox::enterEvent(event);
}

void HudCheckBox::leaveEvent(QEvent* event) {
  if (cell_.mouseExited()) update();
  QCheckBox::leaveEvent(event);
}

HudRadioButton::HudRadioButton(QWidget* parent) : HudRadioButton(QString(), parent) {}

HudRadioButton::HudRadioButton(const QString& title, QWidget* parent) : QRadioButton(title, parent) {
  setAttribute(Qt::WA_Hover, true);
  SetUpIndicatorCell(cell_, kRadioButton, title);
}

void HudRadioButton::setAttributedColor(const std::optional<QColor>& color) {
  // The cell may still hold an older text until the next paint, so the current one is copied
  // before it is coloured.
  cell_.setTitle(text().toStdString());
  cell_.setAttributedColor(ColorFromQColor(color));
  update();
}

void HudRadioButton::paintEvent(QPaintEvent*) { PaintButton(this, cell_); }

void HudRadioButton::enterEvent(QEnterEvent* event) {
  if (cell_.mouseEntered()) update();
  QRadioButton::enterEvent(event);
}

void HudRadioButton::leaveEvent(QEvent* event) {
  // The flag is cleared before the base class handles the event, so a repaint already sees the
  // pointer as gone.
  if (cell_.mouseExited()) update();
  QRadioButton::leaveEvent(event);
}

}  // namespace zelo
