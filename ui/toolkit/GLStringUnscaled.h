#pragma once
// Text labels that keep their natural pixel size in zoomed GL views (the
// outputs map): the text, optionally rotated, mirrored or embossed, is
// rendered once into a picture, uploaded into a rectangle texture only when
// it changed, and drawn as a quad whose size undoes the view's scale,
// anchored to a point of the scaled item. With automatic font sizing a
// mini-size copy is kept too and drawn when the full-size label does not
// fit inside the item's quadrilateral.
//
// Pictures are painted with QPainter into 8-bit RGBA images (alpha
// premultiplied, last; the top row first) and uploaded on the caller's
// current GL context through platform/gpu/RectangleTextures.h. GL 4.5 core
// has no fixed-function quad: the owner supplies the quad drawer, which
// gets the texture and the rectangle. Whether a corner lies inside the item
// is asked of the outputs editor's ZeloPointInPolygon through a hook that
// main registers. The texture name belongs to the owner. Rotations,
// corners and anchors are in the label's own coordinates (y up, as the
// view's), and the label maths below are plain functions. Called on the
// thread whose GL context the owner draws with.
#include <QImage>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/RectHelpers.h"
#include "ui/toolkit/AttributedString.h"
#include "ui/toolkit/Color.h"

namespace zelo {

// ---- The label maths ----

// (cos, -sin, sin, cos), exact for quarter turns.
struct RotationMatrix2D {
  double m[4] = {1, 0, 0, 1};
  double cosine() const { return m[0]; }
  double sine() const { return m[2]; }
};
RotationMatrix2D LabelRotationMatrix(double degrees);

using Quad = std::array<Point2D, 4>;

// Where a text of the size goes in its picture.
struct LabelGeometry {
  Size2D size;           // the picture: the text's size, or a square of side w + h when turned
  Point2D midPoint;      // half the size
  Size2D origSize;       // the text's size, rounded outwards to whole points
  Quad attrStrVerts{};   // the text's corners in the picture, after the rotation
  Point2D rotationOffset;  // where the text is drawn in a turned picture
  bool turned = false;
  bool empty() const { return !(size.width > 0) || !(size.height > 0); }
};
LabelGeometry LayoutLabel(Size2D textSize, const RotationMatrix2D& rotation, bool turned);

// The item's centre and the anchor modes of the drawing.
enum LabelAnchor : uint32_t {
  kLabelAnchorCentre = 0,
  kLabelAnchorSecondCorner = 6,
  kLabelAnchorCornerBase = 1000,  // + i: the label's centre on the item's corner i
};

// The point-in-polygon test of the outputs editor (even-odd, against the
// polygon's bounding-box minimum); registered by main.
using PointInPolygonFunction = bool (*)(const Point2D* points, int count, double x, double y, Point2D minimum);
void SetPointInPolygonHook(PointInPolygonFunction f);
PointInPolygonFunction PointInPolygonHook();
// Whether the point lies inside the quadrilateral (through the hook; true
// without one, so the full-size label stays).
bool PointInQuad(const Quad& quad, Point2D point);

// One rendering of a label.
class CoreGLStringUnscaled {
 public:
  LabelGeometry geometry;
  QImage image;  // null for a text of zero size
  Size2D size() const { return geometry.size; }
};

// What the owner draws: the texture, the quad in the item's scaled
// coordinates (its unscaled rectangle divided by the scale factors), the
// texture rectangle in pixels (0, 0, width, height on the quad's corners)
// and the colour, blended with source alpha and one minus source alpha,
// filtered linearly.
struct LabelQuad {
  uint32_t texture = 0;
  Rect2D unscaledRect;
  Rect2D scaledRect;
  Size2D textureSize;
  std::array<float, 4> color{1, 1, 1, 1};
};
using LabelQuadDrawer = std::function<void(const LabelQuad& quad)>;

class GLStringUnscaled {
 public:
  static constexpr double kMiniFontSize = 9;  // the system font of the mini control size

  GLStringUnscaled();
  ~GLStringUnscaled();

  // Renders again when the text (empty: "<no name>"), the background, the
  // rotation or a mirror flag changed; the text colour alone does not count.
  void updateWithString(const std::string& text, const ColorRef& background, const ColorRef& foreground,
                        double rotation);

  // Uploads when needed and draws through the quad drawer: scaledRect is the
  // item's rectangle, verts its corners (scaled coordinates) or none.
  void drawGLunscaled(uint32_t texture, const Rect2D& scaledRect, const std::optional<Quad>& verts,
                      uint32_t constraints, Point2D indention, float scaleFactorX, float scaleFactorY,
                      const std::optional<std::array<float, 4>>& colorMultiplier = std::nullopt);
  // The upload step alone (corners and rectangle unscaled).
  void updateGLTextureIfNeeded(uint32_t texture, const std::optional<Quad>& verts, const Rect2D& rect);
  // Renders the text into the record; the record's picture, null for none.
  const QImage& imageWithAttrString(const AttributedString& text, double rotation, CoreGLStringUnscaled& record);
  // The quad at the current offset.
  void finishDrawItemText(uint32_t texture, const std::optional<std::array<float, 4>>& colorMultiplier);

  void setQuadDrawer(LabelQuadDrawer drawer) { drawer_ = std::move(drawer); }

  // ---- Properties ----
  const std::string& string() const { return string_; }
  const ColorRef& backgroundColor() const { return backgroundColor_; }
  double rotation() const { return rotation_; }
  const RotationMatrix2D& rotate2dMtx() const { return rotate2dMtx_; }
  Point2D rotationOffset() const { return rotationOffset_; }
  const ColorRef& embossedColor() const { return embossedColor_; }
  void setEmbossedColor(const ColorRef& c) { embossedColor_ = c; }
  int32_t fontSize() const { return fontSize_; }
  void setFontSize(int32_t size) { fontSize_ = size; }
  bool autosizeFont() const { return autosizeFont_; }
  void setAutosizeFont(bool on) { autosizeFont_ = on; }
  bool flipHorizontal() const { return flipHorizontal_; }
  void setFlipHorizontal(bool on) { flipHorizontal_ = on; }
  bool flipVertical() const { return flipVertical_; }
  void setFlipVertical(bool on) { flipVertical_ = on; }
  bool flipHorizontalAndVertical() const { return flipHorizontalAndVertical_; }
  void setFlipHorizontalAndVertical(bool on) { flipHorizontalAndVertical_ = on; }

  // The size of the rendering in use (the mini one while it is used).
  Size2D currentSize() const;
  bool usingMiniSize() const { return usingMiniSize_; }
  Point2D unscaledCenter() const { return unscaledCenter_; }
  Point2D currentDrawAtOffset() const { return currentDrawAtOffset_; }
  const Quad& drawnAttrStrVerts() const { return drawnAttrStrVerts_; }
  Point2D hitTestVert() const { return hitTestVert_; }
  bool glTextureUpdateNeeded() const { return glTextureUpdateNeeded_; }
  const CoreGLStringUnscaled* glString() const { return glString_.get(); }
  const CoreGLStringUnscaled* miniGlString() const { return miniGlString_.get(); }

  // How often the text was rendered and uploaded: for checks.
  int renderCount() const { return renders_; }
  int uploadCount() const { return uploads_; }

 private:
  const CoreGLStringUnscaled* inUse() const;

  std::string string_;
  bool hasString_ = false;
  ColorRef backgroundColor_;
  std::unique_ptr<CoreGLStringUnscaled> glString_;
  double rotation_ = 0;
  RotationMatrix2D rotate2dMtx_;
  Point2D rotationOffset_;
  ColorRef embossedColor_;
  int32_t fontSize_ = 0;
  bool autosizeFont_ = false;
  std::unique_ptr<CoreGLStringUnscaled> miniGlString_;
  bool usingMiniSize_ = false;
  bool flipHorizontal_ = false, flipVertical_ = false, flipHorizontalAndVertical_ = false;
  bool flipHorizontalDrawn_ = false, flipVerticalDrawn_ = false, flipHorizontalAndVerticalDrawn_ = false;
  Size2D currentSize_;
  Point2D unscaledCenter_;
  Point2D currentDrawAtOffset_;
  Quad drawnAttrStrVerts_{};
  Point2D hitTestVert_;
  bool glTextureUpdateNeeded_ = false;
  LabelQuadDrawer drawer_;
  int renders_ = 0;
  int uploads_ = 0;
  double scaleX_ = 1, scaleY_ = 1;
};

}  // namespace zelo
