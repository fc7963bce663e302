/*
 * Paints a label into pictures, uploads the one in use and places it as a quad over a scaled item.
 * updateWithString paints the full-size picture, plus a mini one when autosizing, and marks the
 * texture stale. drawGLunscaled then sets scale and centre, has updateGLTextureIfNeeded choose the
 * picture and upload it, works out the offset and passes the quad on through finishDrawItemText.
 * The order matters, because later steps read the scale, centre, offset and choice of picture from
 * members set by earlier ones.
 */
#include "ui/toolkit/GLStringUnscaled.h"

#include <QPainter>
#include <algorithm>
#include <atomic>
#include <cmath>

#include "core/LogPrintf.h"
#include "platform/gpu/RectangleTextures.h"
#include "ui/toolkit/TextDrawing.h"

namespace zelo {

namespace {

std::atomic<PointInPolygonFunction> gPointInPolygon{nullptr};

Point2D Add(Point2D a, Point2D b) { return {a.x + b.x, a.y + b.y}; }
Point2D Sub(Point2D a, Point2D b) { return {a.x - b.x, a.y - b.y}; }
Point2D Mid(Point2D a, Point2D b) { return {(a.x + b.x) / 2, (a.y + b.y) / 2}; }

bool SameColor(const ColorRef& a, const ColorRef& b) {
  // Two missing colours are equal, and a missing one differs from a present one; past this line
  // both can be dereferenced.
  if (!a || !b) return !a && !b;
  return a == b || a->isEqual(*b);
}

}  // namespace

// ---- The label maths ----

RotationMatrix2D LabelRotationMatrix(double degrees) {
  RotationMatrix2D r;
  if (degrees == 0) return r;
  const double m180 = std::fmod(degrees, 180), m360 = std::fmod(degrees, 360);
  double c, s;
  // fmod keeps the sign, so quarter turns come out exact both ways: 270 gives m180 = 90 and m360 =
  // 270, hence s = 90 / -90 = -1, and -90 gives s = -90 / 90 = -1 too. std::cos would leave a tiny
  // residue instead of 0.
  if (std::fabs(m180) == 90) {
    c = 0;
    s = std::fabs(m360) == 270 ? m180 / -90 : m180 / 90;
  } else if (m180 == 0) {
    s = 0;
    c = m360 == 0 ? 1 : -1;
  } else {
    c = std::cos(degrees * M_PI / 180);
    s = std::sin(degrees * M_PI / 180);
  }
  r.m[0] = c;
  r.m[1] = -s;
  r.m[2] = s;
  r.m[3] = c;
  return r;
}

LabelGeometry LayoutLabel(Size2D textSize, const RotationMatrix2D& rotation, bool turned) {
  LabelGeometry g;
  const Rect2D text = IntegralRect({0, 0, textSize.width, textSize.height});
  const double w = text.width, h = text.height;
  g.origSize = {w, h};
  g.attrStrVerts = {Point2D{text.x, text.y}, Point2D{text.x, text.y + h}, Point2D{text.x + w, text.y + h},
                    Point2D{text.x + w, text.y}};
  g.turned = turned;
  // A square of side w + h holds the text at any angle, since its diagonal is never longer than
  // that. A turned 40 by 10 text gets a 50 by 50 picture with its midpoint at (25, 25).
  g.size = turned ? Size2D{w + h, w + h} : Size2D{w, h};
  g.midPoint = {g.size.width / 2, g.size.height / 2};
  // The negated comparisons also catch a NaN side.
  if (!(w > 0) || !(h > 0)) {
    g.size = {};
    g.midPoint = {};
    return g;
  }
  if (turned) {
    // Centres the text in the square: (w + h) / 2 - w / 2 is h / 2, and likewise w / 2 downwards.
    // The 40 by 10 text starts at (5, 20).
    g.rotationOffset = {h / 2, w / 2};
    const double c = rotation.cosine(), s = rotation.sine();
    for (Point2D& v : g.attrStrVerts) {
      const double x = v.x - w / 2, y = v.y - h / 2;
      // Turns each corner about the text's centre, then moves it to the picture's. At 90 degrees,
      // corner (0, 0) of the 40 by 10 text is (-20, -5) from the centre and lands on (20, 45).
      v = {x * c + y * s + g.midPoint.x, -x * s + y * c + g.midPoint.y};
    }
  }
  return g;
}

void SetPointInPolygonHook(PointInPolygonFunction f) { gPointInPolygon.store(f); }
PointInPolygonFunction PointInPolygonHook() { return gPointInPolygon.load(); }

bool PointInQuad(const Quad& quad, Point2D point) {
  // Loaded once, so the pointer that is checked is the one that is called.
  const PointInPolygonFunction f = gPointInPolygon.load();
  if (!f) return true;
  Point2D minimum = quad[0];
  for (const Point2D& p : quad) {
    minimum.x = std::min(minimum.x, p.x);
    minimum.y = std::min(minimum.y, p.y);
  }
  return f(quad.data(), int(quad.size()), point.x, point.y, minimum);
}

// ---- The label ----

GLStringUnscaled::GLStringUnscaled() = default;
GLStringUnscaled::~GLStringUnscaled() = default;

const CoreGLStringUnscaled* GLStringUnscaled::inUse() const {
  // Null until the first updateWithString has made the records.
  return usingMiniSize_ && miniGlString_ ? miniGlString_.get() : glString_.get();
}

Size2D GLStringUnscaled::currentSize() const {
  const CoreGLStringUnscaled* use = inUse();
  return use ? use->size() : currentSize_;
}

void GLStringUnscaled::updateWithString(const std::string& text, const ColorRef& background,
                                        const ColorRef& foreground, double rotation) {
  const std::string shown = text.empty() ? std::string("<no name>") : text;
  bool changed = !hasString_ || shown != string_;
  changed |= !SameColor(background, backgroundColor_);
  changed |= rotation != rotation_;
  // The mirror flags are compared with those of the current rendering.
  for (auto [wanted, drawn] : {std::pair{flipHorizontal_, &flipHorizontalDrawn_},
                               std::pair{flipVertical_, &flipVerticalDrawn_},
                               std::pair{flipHorizontalAndVertical_, &flipHorizontalAndVerticalDrawn_}}) {
    // All three flags are gone through even after a change is found, so that each drawn copy is up
    // to date for the next comparison.
    if (wanted != *drawn) {
      changed = true;
      *drawn = wanted;
    }
  }
  // Font size, embossed colour and autosizing are not compared: setting them shows only at the
  // next rendering.
  if (!changed) return;

  rotation_ = rotation;
  rotate2dMtx_ = LabelRotationMatrix(rotation);
  backgroundColor_ = background;
  string_ = shown;
  hasString_ = true;
  if (!glString_) glString_ = std::make_unique<CoreGLStringUnscaled>();
  if (!miniGlString_) miniGlString_ = std::make_unique<CoreGLStringUnscaled>();
  // Both pictures are dropped first, so no mini picture of an older text survives when autosizing
  // is off.
  glString_->image = QImage();
  miniGlString_->image = QImage();

  MutableAttributedStringRef attributed =
      AttributedString::attrStringWithColor(shown, foreground ? foreground : Color::defaultTextColor());
  if (fontSize_ != 0) attributed->setFontSize(fontSize_);
  if (background) attributed->setBackgroundColor(background);
  imageWithAttrString(*attributed, rotation, *glString_);
  usingMiniSize_ = false;
  currentSize_ = glString_->size();
  if (autosizeFont_) {
    // Changes the size in place on the string just painted, so the full-size picture has to be
    // made before this.
    attributed->setFontSize(kMiniFontSize);
    imageWithAttrString(*attributed, rotation, *miniGlString_);
  }
  ++renders_;
  glTextureUpdateNeeded_ = true;
}

const QImage& GLStringUnscaled::imageWithAttrString(const AttributedString& text, double rotation,
                                                    CoreGLStringUnscaled& record) {
  const bool turned = rotation != 0 || flipHorizontal_ || flipVertical_ || flipHorizontalAndVertical_;
  record.geometry = LayoutLabel(SizeOfText(text), LabelRotationMatrix(rotation), turned);
  record.image = QImage();
  if (record.geometry.empty()) return record.image;
  const LabelGeometry& g = record.geometry;
  QImage image(int(std::ceil(g.size.width)), int(std::ceil(g.size.height)), QImage::Format_RGBA8888_Premultiplied);
  if (image.isNull()) return record.image;  // no bitmap: the texture stays as it was
  image.fill(Qt::transparent);
  {
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setRenderHint(QPainter::TextAntialiasing, true);
    Point2D at{0, 0};
    if (turned) {
      const double half = g.size.width / 2;
      // The picture is square, so one half serves both axes. QPainter applies the latest call
      // first: the text is moved to the origin, turned, mirrored and moved back to the centre.
      p.translate(half, half);
      if (flipHorizontal_)
        p.scale(-1, 1);
      else if (flipVertical_)
        p.scale(1, -1);
      else if (flipHorizontalAndVertical_)
        p.scale(-1, -1);
      // Turning is anticlockwise as the label is seen; the picture's rows
      // run top-down, so the painter turns the other way, except under a
      // single mirror.
      p.rotate(flipHorizontal_ || flipVertical_ ? rotation : -rotation);
      p.translate(-half, -half);
      at = g.rotationOffset;
      rotationOffset_ = at;
    }
    const QRectF box(at.x, at.y, g.origSize.width, g.origSize.height);
    if (embossedColor_) {
      TextAttributes look;
      look.foreground = embossedColor_;
      look.font = text.font();
      MutableAttributedStringRef emboss = text.attrStringWithAttributes(look);
      // The two shifted copies go down first, so the text itself ends up on top of them.
      DrawAttributedString(p, *emboss, box.translated(1, 2));
      DrawAttributedString(p, *emboss, box.translated(2, 1));
    }
    DrawAttributedString(p, text, box);
  }
  // The block above has ended the painter, which must be finished with the image before it is
  // moved away.
  record.image = std::move(image);
  return record.image;
}

void GLStringUnscaled::updateGLTextureIfNeeded(uint32_t texture, const std::optional<Quad>& verts,
                                               const Rect2D& rect) {
  (void)rect;
  if (!glString_ || glString_->image.isNull()) return;
  const LabelGeometry& full = glString_->geometry;
  // A provisional offset with the full-size label centred on the item, used for the hit test;
  // drawGLunscaled replaces it.
  currentDrawAtOffset_ = Sub(unscaledCenter_, full.midPoint);
  hitTestVert_ = Add(full.attrStrVerts[0], currentDrawAtOffset_);
  if (verts && autosizeFont_ && miniGlString_ && !miniGlString_->image.isNull()) {
    // Tests the full-size corner even while the mini picture is in use, so the label returns to
    // full size once it fits again.
    const bool fits = PointInQuad(*verts, hitTestVert_);
    // Equal values mean the choice is out of date: it fits but the mini one is used, or it does
    // not fit and the full one is.
    if (fits == usingMiniSize_) {
      usingMiniSize_ = !fits;
      glTextureUpdateNeeded_ = true;
    }
  }
  currentSize_ = inUse()->size();
  if (!glTextureUpdateNeeded_) return;
  // Cleared before the checks below, so an oversized label is logged once for each change and not
  // at every draw.
  glTextureUpdateNeeded_ = false;
  const QImage& image = inUse()->image;
  if (image.isNull()) return;
  const int largest = gpu::MaxRectangleTextureSize();
  if (largest > 0 && (image.width() > largest || image.height() > largest)) {
    LogPrintf("ERROR: label '%s' of %dx%d pixels exceeds the largest texture side %d, not uploaded\n",
              string_.c_str(), image.width(), image.height(), largest);
    return;
  }
  gpu::UploadRectangleTexture(texture, gpu::kPixelFormatRGBA, image.width(), image.height(),
                              size_t(image.bytesPerLine()), image.constBits());
  gpu::SetRectangleTextureSampling(texture, false);
  gpu::UnbindRectangleTexture();
  ++uploads_;
}

void GLStringUnscaled::drawGLunscaled(uint32_t texture, const Rect2D& scaledRect, const std::optional<Quad>& verts,
                                      uint32_t constraints, Point2D indention, float scaleFactorX, float scaleFactorY,
                                      const std::optional<std::array<float, 4>>& colorMultiplier) {
  if (!glString_ || glString_->image.isNull()) return;
  const double sx = scaleFactorX, sy = scaleFactorY;
  scaleX_ = sx;
  scaleY_ = sy;
  // From here on positions are in unscaled pixels. With sx = 0.5, an item at x = 100 and 200 wide
  // becomes x = 50 and 100 wide, with its centre at 100.
  const Rect2D r{scaledRect.x * sx, scaledRect.y * sy, scaledRect.width * sx, scaledRect.height * sy};
  unscaledCenter_ = {r.x + r.width / 2, r.y + r.height / 2};
  std::optional<Quad> item;
  if (verts) {
    item = *verts;
    for (Point2D& p : *item) p = {p.x * sx, p.y * sy};
  }
  updateGLTextureIfNeeded(texture, item, r);
  // Read after the update, which may have switched pictures.
  const CoreGLStringUnscaled* use = inUse();
  const LabelGeometry& g = use->geometry;
  Point2D offset = Sub(unscaledCenter_, g.midPoint);
  if (item && constraints == kLabelAnchorSecondCorner) {
    offset = Sub((*item)[1], g.attrStrVerts[1]);
  } else if (item && constraints >= kLabelAnchorCornerBase && constraints < kLabelAnchorCornerBase + 4) {
    offset = Sub((*item)[constraints - kLabelAnchorCornerBase], g.midPoint);
  } else if (item && constraints == kLabelAnchorCentre && autosizeFont_ && usingMiniSize_) {
    // Reached when even the mini label, centred, has its first corner outside the item.
    if (!PointInQuad(*item, Add(g.attrStrVerts[0], offset))) {
      // Along the item's first edge instead, at its middle.
      offset = Sub(Mid((*item)[0], (*item)[1]), Mid(g.attrStrVerts[0], g.attrStrVerts[1]));
      indention.x += 2;
    }
  }
  if (indention.x != 0 || indention.y != 0) {
    // Turns the indention as the label's corners are turned, so it follows the text: at 90 degrees
    // (2, 0) becomes (0, -2).
    const double c = rotate2dMtx_.cosine(), s = rotate2dMtx_.sine();
    offset = Add(offset, {indention.x * c + indention.y * s, -indention.x * s + indention.y * c});
  }
  // Drops the fraction towards zero to keep the offset on whole pixels: 10.7 becomes 10 and -10.7
  // becomes -10.
  offset = {std::trunc(offset.x), std::trunc(offset.y)};
  currentDrawAtOffset_ = offset;
  for (size_t i = 0; i < drawnAttrStrVerts_.size(); ++i) drawnAttrStrVerts_[i] = Add(g.attrStrVerts[i], offset);
  finishDrawItemText(texture, colorMultiplier);
}

void GLStringUnscaled::finishDrawItemText(uint32_t texture, const std::optional<std::array<float, 4>>& colorMultiplier) {
  if (!drawer_ || !glString_ || inUse()->image.isNull()) return;
  LabelQuad q;
  q.texture = texture;
  q.textureSize = currentSize();
  q.unscaledRect = IntegralRect({currentDrawAtOffset_.x, currentDrawAtOffset_.y, q.textureSize.width,
                                 q.textureSize.height});
  // Undoes the view's scale, so neither factor may be zero.
  q.scaledRect = {q.unscaledRect.x / scaleX_, q.unscaledRect.y / scaleY_, q.unscaledRect.width / scaleX_,
                  q.unscaledRect.height / scaleY_};
  if (colorMultiplier) q.color = *colorMultiplier;
  drawer_(q);
}

}  // namespace zelo
