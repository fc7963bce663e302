#pragma once
// A picture with fixed left and right ends that draws at any size without
// distorting its ends: the rounded bodies of buttons, pop-ups, sliders,
// boxes, panels and the field frame of the text fields.
//
// The owner draws the picture once (lock, draw, unlock without upload) and
// then draws it into frames, usually on every draw of a control. A frame of
// the picture's own size uses the unstretched layer; other sizes are drawn
// from the nine parts into one of five cached layers, and once all five
// hold other sizes, directly into the destination every time. Redrawing the
// picture does not refresh the layers: make a new stretch image instead.
#include <cstdint>
#include <vector>

#include "ui/toolkit/GLTextureCtx.h"
#include "ui/toolkit/StretchGeometry.h"

namespace zelo {

class StretchImage : public GLTextureCtx {
 public:
  StretchImage(int leftWidth, int rightWidth, int totalWidth, int height);

  int leftWidth() const { return leftWidth_; }
  int rightWidth() const { return rightWidth_; }
  int minWidth() const { return minWidth_; }
  int extraX() const { return extraX_; }
  int extraWidth() const { return extraWidth_; }
  uint32_t glTexture() const { return glTexture_; }
  void setGlTexture(uint32_t texture) { glTexture_ = texture; }
  void setExtraX(int x, int width) {
    extraX_ = x;
    extraWidth_ = width;
  }
  void setLockFocusFlipped(bool flipped) { lockFocusFlipped_ = flipped; }

  // The cap sizes of the nine-part drawing of this picture.
  StretchCaps caps() const;

  // The main path: the picture in the frame, through the layer cache.
  void drawCGImageInFrame(const Rect2D& frame, QPainter& painter);
  // The same into the current context (GraphicsContext.h).
  void drawCGImageInFrame(const Rect2D& frame);
  // The unstretched layer at the frame's origin when it exists, else the
  // main path.
  void drawDefaultImageInFrame(const Rect2D& frame, QPainter& painter);
  // The field frame's end pieces (flags 0: the main path).
  void drawCGImageInFrame(const Rect2D& frame, uint32_t optionFlags, QPainter& painter);
  void drawCGImageInFrame(const Rect2D& frame, uint32_t optionFlags);
  // Three pieces over a destination width: copy compositing without flags,
  // source-over with them.
  void drawNSImage(QPainter& painter, double x, double destWidth, uint32_t extraFlags);

  // The texture path: the quads an owner keeping the picture in a texture
  // draws (x in points, s in texels or, after setupTextureMatrix, divided
  // by the picture width).
  void setupTextureMatrix() { textureMatrixScaled_ = true; }
  void resetTextureMatrix() { textureMatrixScaled_ = false; }
  std::vector<TextureQuad> drawGLTexture(double x, double destWidth, uint32_t extraFlags) const;

  // How the last drawCGImageInFrame drew: for checks of the cache.
  enum class LastDraw { kNone, kDefaultLayer, kCachedLayer, kDirect };
  LastDraw lastDraw() const { return lastDraw_; }
  int cachedLayerCount() const;

 private:
  void drawPieces(QPainter& painter, const std::vector<StretchPiece>& pieces,
                  QPainter::CompositionMode mode) const;

  int leftWidth_, rightWidth_, minWidth_;
  int extraX_ = -1, extraWidth_ = -1;
  uint32_t glTexture_ = 0;
  bool textureMatrixScaled_ = false;
  LastDraw lastDraw_ = LastDraw::kNone;
};

}  // namespace zelo
