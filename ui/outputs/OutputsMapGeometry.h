#pragma once
// The outputs map's arithmetic, free of widgets and GL: the layout pass that
// turns the world rectangle to show into document geometry (document size,
// drawable area, top margin, mini-map rectangles), zoom steps and the scroll
// that keeps a focus point in place, the wheel's decision, the glide of the
// shown rectangle, the mini-map's point conversions, the cursor choice and the
// selected-output map's focus point for a selection.
//
// Document coordinates are points of the map's flipped document view (y
// down); world coordinates are pixels of the global surface. A world point p
// lies at drawableMetaRect origin + zoomedSize x p. Non-finite inputs never
// reach an integer conversion: a pass that would need one is skipped.
#include <optional>
#include <string>

#include "core/RectHelpers.h"

namespace zelo::outputsmap {

inline constexpr double kMinZoom = 1;
inline constexpr double kMaxZoom = 10;
// The frame a map takes when its visible rectangle is not a number.
inline constexpr Rect2D kFallbackFrame{0, 0, 500, 100};

// NSIntersectsRect: both rectangles have area and overlap (touching edges do
// not count).
bool RectsIntersect(const Rect2D& a, const Rect2D& b);
bool PointInRect(const Point2D& p, const Rect2D& r);
bool IsFinite(const Rect2D& r);

// The part of the map view's state that the layout pass, the mini-map and
// the zoom read and write.
struct MapGeometry {
  double zoomFactor = 1;
  double realSourceZoomFactor = 1;
  Size2D zoomedSize;
  Size2D drawableSize;
  Size2D drawableSizeWithMargins;
  Rect2D fullsizeFrame;
  Rect2D adjBounds;
  Rect2D drawableMetaRect;
  Rect2D metaUnionRect;
  int overlayViewMargin = 0;
  double marginPct = 1;
  double topMarginPercent = 0;
  // Mini-map.
  Rect2D miniMapRect, miniMapRectActual, miniViewPort, miniExpandedRect, miniViewPortActual;
  int miniWidth = 0, miniHeight = 0;
  double miniMapDivisorX = 4, miniMapDivisorY = 4;
  // Set when zoomedSize changes in a layout pass.
  bool needsFullRedraw = true;
  // How many shrinking steps the last layout pass took (for its callers'
  // logs and tests).
  int shrinkSteps = 0;
};

// marginPct for a content height and the overlay margin: C / (C - 2 m), or 1
// when that would divide by zero or turn negative.
double MarginPercent(double contentHeight, int overlayMargin);

enum class LayoutOutcome { Done, TooSmall, NotANumber };

// The layout pass. content: the scroll view's content size C; visible: the
// document view's visible rectangle V; metaUnion: the delegate's world
// rectangle. NotANumber: the caller sets its frame to kFallbackFrame.
LayoutOutcome LayoutPass(MapGeometry& g, Size2D content, const Rect2D& visible, const Rect2D& metaUnion);
// The mini-map rectangles for the visible rectangle (nothing when it has no
// area).
void CalculateMiniMapRect(MapGeometry& g, const Rect2D& visible);
// adjBounds and drawableMetaRect from fullsizeFrame, the top margin and
// drawableSize.
void CalculateDrawableRects(MapGeometry& g);

// ---- Zoom ----
// The zoom a request asks for before the 1..10 limit: absolute gives
// min(|v|, 10); relative a step of min(|v|, 0.1) (0.1 for 0; 0.3 above 8,
// 0.5 above 20) down for v < 0, else up. A value that is not a number keeps
// the zoom.
double ZoomTarget(double value, bool isAbsolute, double current);
double ClampZoom(double z);
// The scroll origin that keeps the focus point f at its place in the view
// after a zoom from oldZoom to newZoom (v0, v1: visible rectangles before and
// after; a0, a1: (fullsize height - D) / D before and after, D1 the fitted
// height after). Both coordinates at least 1.
Point2D ZoomKeepFocusOrigin(const Point2D& f, const Rect2D& v0, const Rect2D& v1, double oldZoom, double newZoom,
                            double a0, double a1, double d1);
// The zoom slider's value: document width over view width (0 without width).
double ZoomSliderValue(const MapGeometry& g, double viewWidth);

// ---- Mini-map points ----
Point2D MiniMapMousePt(const MapGeometry& g, const Point2D& p);
double MiniMapMouseFactorX(const MapGeometry& g);
double MiniMapMouseFactorY(const MapGeometry& g);
// The document point a mini-map point stands for.
Point2D MiniMapFocus(const MapGeometry& g, const Point2D& p);

// ---- The wheel ----
struct WheelInput {
  double dx = 0, dy = 0, dz = 0;
  bool commandOrOption = false, shift = false;
  bool momentum = false;  // a non-zero momentum phase
  bool precise = false;   // precise deltas or touches active
  bool inMiniMap = false;
  Rect2D visible;
};
struct WheelPlan {
  enum Kind { Nothing, Zoom, Scroll, FocusOnly } kind = Nothing;
  double zoomBy = 0;     // Zoom: the relative value
  Rect2D scrollTo;       // Scroll: the rectangle to show
  bool animateOff = false;
};
// What a wheel event does (the mini-map's re-focus is the caller's).
WheelPlan PlanScrollWheel(const WheelInput& in);

// ---- The glide of the shown rectangle ----
class VisRectAnimator {
 public:
  // The rectangle to show this frame for the requested one; drawableSize:
  // the drawableMetaRect size now; allowAnimate: the view's flag, cleared
  // when the glide snaps or ends.
  Rect2D animate(const Rect2D& requested, Size2D drawableSize, bool& allowAnimate);
  bool animating() const { return animating_; }

 private:
  bool initialized_ = false, animating_ = false;
  Size2D goalSize_, prevZoomSize_;
  Point2D current_, goal_, step_;
  int frames_ = 0;
};

// ---- The cursor ----
enum class CursorKind { Arrow, OpenHand, ClosedHand, Coordinates, Keep };
struct CursorInput {
  Point2D p;
  int mapType = 0;
  bool miniMapMouseDown = false;
  bool mouseMovedEvent = false;
  Rect2D visible;
  bool hasSelection = false;
  bool insideSelection = false;
  Point2D selectionPixel;  // the point in pixels of the selected mix
};
struct CursorChoice {
  CursorKind kind = CursorKind::Arrow;
  // Coordinates: the world position (empty on map type 1) and, inside the
  // selected item, its pixel position.
  std::string worldText, pixelText;
};
CursorChoice ChooseCursor(const MapGeometry& g, const CursorInput& in);
// "%d\n%d" of a point truncated to integers ("0" for a non-finite part).
std::string CoordinateText(const Point2D& p);

// ---- Mirroring into the selected-output map ----
bool ShouldMirror(bool hasSelection, bool mirrorNow, bool anyMapHandlingPress);
// The persistent focus point for the item's rectangle on the selected-output
// map in a scroll view of the content size.
Point2D MirrorFocusPoint(const Rect2D& itemRect, Size2D content);

}  // namespace zelo::outputsmap
