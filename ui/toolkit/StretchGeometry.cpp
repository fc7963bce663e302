/*
 * Works out, as plain numbers, which source columns of a horizontally stretched picture go where;
 * the caller does the drawing. The ends keep their pixel widths and a narrow column between them
 * fills the rest. The functions that take an x and a width raise that width to fit both ends,
 * while the one that takes a frame does not.
 */
#include "ui/toolkit/StretchGeometry.h"

#include <algorithm>
#include <cmath>

namespace zelo {

namespace {
constexpr int kMinCap = 8;          // pixels
constexpr int kTallCapThreshold = 9;  // a quarter of the height from this up
}  // namespace

StretchCaps StretchImageCaps(int leftWidth, int rightWidth, int w, int h) {
  StretchCaps caps;
  // Ends of 10 + 10 give 20 on a picture 100 wide and 10 on one 40 wide; at 20 wide the quarter is
  // 5, raised to 8.
  caps.width = std::max(kMinCap, std::min(leftWidth + rightWidth, w / 4));
  // Integer division: a height of 36 gives 9, 35 gives 8, and 20 gives the least cap, 8.
  caps.height = h / 4 >= kTallCapThreshold ? h / 4 : kMinCap;
  return caps;
}

std::vector<StretchPiece> EndPieces(const Rect2D& frame, unsigned flags, int left, int right, int w, int h) {
  std::vector<StretchPiece> pieces;
  if (flags == 0) return pieces;
  const double x = std::trunc(frame.x);
  const double width = std::trunc(frame.width);
  if (flags & 2) pieces.push_back({{0, 0, double(left), double(h)}, {x, frame.y, double(left), double(h)}});
  if (left + right < width)
    pieces.push_back({{double(left + 1), 0, 1, double(h)}, {x + left, frame.y, width - left, double(h)}});
  if (flags & 4)
    pieces.push_back({{double(w - right), 0, double(right), double(h)}, {x, frame.y, double(right), double(h)}});
  return pieces;
}

std::vector<StretchPiece> ThreePieces(double x, double d, int left, int right, int w, int h) {
  const int minWidth = left + right;
  d = std::max(d, double(minWidth));
  std::vector<StretchPiece> pieces;
  pieces.push_back({{0, 0, double(left), double(h)}, {x, 0, double(left), double(h)}});
  // Ends of 5 + 5 at x 0 over a width of 30: the column covers 5 to 25 and the right end starts at
  // 25.
  if (d > minWidth) pieces.push_back({{double(left + 1), 0, 1, double(h)}, {x + left, 0, d - minWidth, double(h)}});
  pieces.push_back({{double(w - right), 0, double(right), double(h)}, {x + d - right, 0, double(right), double(h)}});
  return pieces;
}

std::vector<TextureQuad> TextureQuads(double x, double d, unsigned flags, int left, int right, int w, int extraX,
                                      int extraWidth, bool normalised) {
  const int minWidth = left + right;
  d = std::max(d, double(minWidth));
  const double e = x + d;
  // A picture width of 0 falls back to pixels instead of dividing by zero.
  const double divisor = normalised && w > 0 ? double(w) : 1.0;
  auto quad = [&](double x0, double x1, double s0, double s1) {
    return TextureQuad{x0, x1, s0 / divisor, s1 / divisor};
  };
  std::vector<TextureQuad> quads;
  quads.push_back(quad(e - right, e, w - right, w));
  quads.push_back(quad(x, x + left, 0, left));
  if (d > minWidth) {
    // Both s values are equal, so one texture position is spread over the whole gap.
    quads.push_back(quad(x + left, e - right, left + 2, left + 2));
    // Added after the stretched quad, so drawing in list order puts it on top.
    if (flags != 0 && extraX > 0)
      quads.push_back(quad(e - right - extraWidth, e - right, extraX, extraX + extraWidth));
  }
  return quads;
}

}  // namespace zelo
