#pragma once
// Rectangle helpers shared by the views, image views and previews: fitting a
// content size into a frame with its aspect ratio kept, centring a size in a
// rectangle, and the nine-part table of a stretched picture.
//
// Rectangles are (x, y, width, height) in points. The helpers do not care
// which way y grows, except where a function says so.
#include <array>

namespace zelo {

struct Point2D {
  double x = 0, y = 0;
  bool operator==(const Point2D&) const = default;
};

struct Size2D {
  double width = 0, height = 0;
  bool operator==(const Size2D&) const = default;
};

struct Rect2D {
  double x = 0, y = 0, width = 0, height = 0;

  double maxX() const { return x + width; }
  double maxY() const { return y + height; }
  Size2D size() const { return {width, height}; }
  bool isEmpty() const { return !(width > 0) || !(height > 0); }
  bool operator==(const Rect2D&) const = default;
};

// The smallest rectangle of whole points that holds r (origin rounded down,
// far edges rounded up); an empty rectangle gives the zero rectangle.
Rect2D IntegralRect(const Rect2D& r);
// The overlap of a and b; the zero rectangle when they do not meet.
Rect2D IntersectRects(const Rect2D& a, const Rect2D& b);

// The content (width x height) fitted into the frame with its aspect ratio
// kept and centred in the other direction, the shrunk side rounded to the
// nearest point and the result passed through IntegralRect. A content
// without area gives the frame's origin with zero size.
Rect2D AspectFitRectIntegral(double width, double height, const Rect2D& frame);
// The same fit without any rounding.
Rect2D AspectFitRect(double width, double height, const Rect2D& frame);
// AspectFitRectIntegral with the given size, or with the picture's pixel size
// when the given width is 0 (a missing picture has the zero size).
Rect2D AspectFitRectForImageSize(double pixelWidth, double pixelHeight, double width, double height,
                                 const Rect2D& frame);

// A rectangle of the size whose x moves right by half the free width when the
// size is narrower than the rectangle (else stays at the rectangle's x) and
// whose y moves by half the free height (also when that is negative); both
// origin coordinates truncated to whole points.
Rect2D CenterSizeInRect(double width, double height, const Rect2D& rect);

// ---- The nine parts of a stretched picture ----
//
// A picture W x H with a cap width cw and cap height ch is cut into nine
// parts; source rectangles are in picture pixels with the origin at the
// top-left corner, rows counted downwards.
enum StretchPart : int {
  kStretchTopLeft = 0,     // (0, 0, cw, ch)
  kStretchTopRight = 1,    // (W - cw, 0, cw, ch)
  kStretchTopEdge = 2,     // (cw, 0, 1, ch): stretched across
  kStretchLeftBand = 3,    // (0, ch, cw, H - ch)
  kStretchRightBand = 4,   // (W - cw, ch, cw, H - ch)
  kStretchMiddleBand = 5,  // (cw, ch, 1, H - ch): stretched across
  kStretchRowLeft = 6,     // (0, ch, cw, 1): stretched down
  kStretchRowRight = 7,    // (W - cw, ch, cw, 1): stretched down
  kStretchCentre = 8,      // (cw, ch, 1, 1): stretched both ways
  kStretchPartCount = 9
};

std::array<Rect2D, kStretchPartCount> StretchPartSourceRects(double width, double height, double capWidth,
                                                             double capHeight);

// Where each part goes when the picture (height H) is drawn into the frame,
// in top-down coordinates (y grows downwards): the top row (ch high) at the
// frame's top, the picture's lower part (H - ch high, never stretched
// vertically) at its bottom, and the row at ch stretched over the gap between
// when the frame is taller than the picture. The middle parts are only drawn
// when the frame is wider than twice the cap width. Parts left out have an
// empty destination; the picture's width is not needed. The order of the
// table is the drawing order: a frame lower than the picture lets its lower
// part overlap the top row.
struct StretchPlacement {
  StretchPart part;
  Rect2D destination;
};
std::array<StretchPlacement, kStretchPartCount> StretchPartPlacements(double pictureHeight, double capWidth,
                                                                      double capHeight, const Rect2D& frame);

}  // namespace zelo
