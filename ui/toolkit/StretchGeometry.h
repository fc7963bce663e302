#pragma once
// The geometry of stretch images, without drawing: the cap sizes of the
// cached nine-part drawing, the pieces of the end-piece and three-piece
// drawings, and the texture quads of the texture path.
#include <vector>

#include "core/RectHelpers.h"

namespace zelo {

struct StretchCaps {
  int width = 8, height = 8;
};
// cw = min(left + right, trunc(W / 4)), at least 8; ch = trunc(H / 4) when
// that is 9 or more, else 8.
StretchCaps StretchImageCaps(int leftWidth, int rightWidth, int pictureWidth, int pictureHeight);

// One piece: a source rectangle of the picture onto a destination.
struct StretchPiece {
  Rect2D source;
  Rect2D destination;
};

// The end pieces of the field frame (option flags other than 0): bit 2 the
// left end at the frame's x, then (any flags) the column at left + 1
// stretched over the rest when the truncated width exceeds left + right,
// bit 4 the right end, also at the frame's x.
std::vector<StretchPiece> EndPieces(const Rect2D& frame, unsigned flags, int leftWidth, int rightWidth,
                                    int pictureWidth, int pictureHeight);

// The three pieces of the image-object drawing at x over a destination
// width (at least left + right): the left end, the column at left + 1
// stretched when wider, the right end.
std::vector<StretchPiece> ThreePieces(double x, double destWidth, int leftWidth, int rightWidth, int pictureWidth,
                                      int pictureHeight);

// A quad of the texture path: x from x0 to x1 (y 0 to 1), texture s from s0
// to s1 (t 0 to 1).
struct TextureQuad {
  double x0, x1, s0, s1;
  bool operator==(const TextureQuad&) const = default;
};
// Right end, left end, the column at left + 2 stretched when the (raised)
// destination is wider than left + right, and with flags the extra piece
// just inside the right end. Texture s is in pixels, or divided by the
// picture width when `normalised` (the texture matrix of setupTextureMatrix).
std::vector<TextureQuad> TextureQuads(double x, double destWidth, unsigned flags, int leftWidth, int rightWidth,
                                      int pictureWidth, int extraX, int extraWidth, bool normalised);

}  // namespace zelo
