#pragma once
// The arithmetic of editing on the outputs maps, without a display: the
// key-stone cell grid and its drag, the snap core with its line lists, the
// drag step (delta, orthogonal constraint, corner rule, rounding and
// limits, child offsets), the corner-handle hit test and the snap buttons'
// modifier rules. ZvMixBaseUI feeds these from the model and the map views
// and applies what they answer.
//
// World coordinates are pixels of the global surface, y downward; the
// key-stone frame spans -1 to +1 across the output with y upward.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/RectHelpers.h"
#include "core/Value.h"

namespace zelo::mapedit {

using Corners = std::array<Point2D, 4>;

// ---- Key-stone cells ----
// Cell n (1 to 9) has column (n - 1) mod 3 and row (n - 1) div 3; its key
// is "%03d.%03d" of column and row, its default position (column - 1,
// row - 1); a cell below 1 has no key and the position (-1, -1).
Point2D DefaultPositionForCell(int cell);
std::optional<std::string> KeystoneKeyForCell(int cell);
// The default position plus the stored offset; a value that is not two
// finite numbers separated by a comma counts as no offset.
Point2D PointForCell(const Value& keystone, int cell);
// Stores point - default as "%0.3f,%0.3f"; a point that is not finite is
// not stored.
void SetPointForCell(Value& keystone, Point2D point, int cell);
Point2D Tween(const Value& keystone, double fraction, int p1, int p2);
// Cells 2, 8, 4, 6 and then 5 from the corners; with isCentre the
// linearity is clamped to [0, 1] and stored under "linearity".
void FivePointAdjust(Value& keystone, Point2D& linearity, bool isCentre);
// A fresh key-stone dictionary: {"fivepoint": "1"}.
Value DefaultKeystoneDict();
// The five-point rule of a key-stone: on while it carries "fivepoint" = "1"
// (every fresh one does), so that a corner drag moves the edge midpoints
// and the centre with it and the output keeps straight edges. Its linearity
// is the stored "linearity" (each part clamped to 0 to 1), else the even
// (0.5, 0.5): the midpoints half way between their corners.
struct FivePointRule {
  bool on = false;
  Point2D linearity{0.5, 0.5};
};
FivePointRule FivePointRuleOf(const Value& keystone);
// A mix's projection as a dictionary (a new empty one when it is none or
// not a dictionary), and its key-stone (the "warp" entry when that is a
// dictionary, else a fresh one).
Value ProjectionOf(const Value& projection);
Value KeystoneOf(const Value& projection);

// The cell and key-stone control point a corner bit drags (1 upper left:
// cell 7 and point 0; 2 lower left: 1 and 6; 4 lower right: 3 and 8; 8 upper
// right: 9 and 2); none for no corner.
struct CornerCell {
  int cell = 0;
  int controlPoint = 0;
};
std::optional<CornerCell> CornerCellFor(uint64_t cornerBit);

// One step of a corner drag: tracking state 1 takes the whole delta as the
// increment (and becomes 2), state 2 the delta minus the last one. The
// cell's offset moves by (2 dx / width, -2 dy / height), stored "%0.4f,%0.4f";
// then the five-point rule when asked. The new projection, or none when the
// step has no corner or the output has no size (nothing changes).
struct KeystoneDrag {
  int trackingState = 1;
  Point2D trackingDelta;
  bool fivePointMode = false, isCentre = false;
  Point2D linearity;
};
std::optional<Value> KeystoneDragStep(const Value& projection, uint64_t cornerBit, Point2D delta, Size2D worldSize,
                                      KeystoneDrag& drag);

// ---- Snapping ----
// Rotations of exactly 0, 90, 180 and 360 degrees count as not rotated.
bool IsRotated(double degrees);
// The rectangles of a mix whose edges take part: the first (given) and, for
// a rotated mix outside the selected-output map, four spans between its
// diagonal corners.
std::vector<Rect2D> PopulateMixRects(const Rect2D& first, const Rect2D& worldBounds, int mapType, double rotation,
                                     const Corners& verts);
// The snap distance in world pixels (op 1 snap, 0 show).
double SnapDistance(int op, int snapMode, double zoom);

struct SnapCandidate {
  std::vector<Rect2D> rects;  // from PopulateMixRects
  bool container = false;     // the parent or the global surface
  bool globalSurface = false;
};
struct SnapRequest {
  int op = 1;  // 1 snap, 0 show lines
  int mapType = 0;
  double zoom = 1;  // the view's realSourceZoomFactor
  int snapMode = 0;
  bool hasParent = false;  // the moving mix has a parent
  double rotation = 0;
  Corners verts{};
  std::vector<Rect2D> moving;  // the first is the rectangle to snap
  std::vector<SnapCandidate> candidates;  // in order
};
struct SnapResult {
  Rect2D rect;
  std::vector<std::string> snapLines, parentLines, orangeLines;  // "{{x, y}, {w, h}}"
};
SnapResult CoreSnap(const SnapRequest& request);

// ---- The snap and orthogonal buttons ----
// Button states: 1 on, 0 off, -1 mixed (a held key inverts the preference).
struct SnapButtons {
  int snap = 0, ortho = 0;
};
// Whether a button is drawn lit: on, or mixed while its preference is off.
bool SnapButtonLit(int state, bool preference);
// During a press: Control (Qt's Meta) mixes the snap button, Shift the
// orthogonal one. The answer is whether to snap now.
bool ShouldSnap(bool preference, int snapState);
// The orthogonal constraint is active when the preference is on and the
// button is not mixed, or it is off and the button is mixed.
bool OrthoActive(bool preference, int orthoState);

// ---- Dragging ----
// The delta of a drag: (mouse - start) / zoom (1 when 0), / 2 while Command
// is held.
Point2D DragDelta(Point2D mouse, Point2D start, double zoom, bool command);
// The orthogonal constraint on a rotated mix (not a multiple of 90):
// the mouse projected onto the mix's two axes through the start point, the
// nearer projection (the first on a tie).
Point2D OrthoProjection(Point2D mouse, Point2D start, double rotation);
// Rounds halves away from zero in single precision, as the model keeps
// rectangles.
double RoundPixel(double v);
// The corner rule on the world bounds: 1 shrinks the size by the delta (the
// origin follows), 2 shrinks the width and grows the height (the origin
// follows x), 4 grows the size (the origin stays), 8 grows the width and
// shrinks the height (the origin follows y); no corner moves the origin by
// the whole delta. The rectangle with its new size, and the part of the
// delta its origin is to move by.
struct CornerStep {
  Rect2D rect;
  Point2D originDelta;
};
CornerStep ApplyCorner(Rect2D bounds, uint64_t cornerBit, Point2D delta);
// The limit of a dragged rectangle: the usable area grown by the larger
// side of the bounds, united with the bounds' size at (-m, -m).
Rect2D DragLimit(const Rect2D& uiMaxRect, const Rect2D& bounds);
// The clamp of a child's offset: the whole part of bounds size + usable
// size + 2 per axis.
Point2D ClampOffset(Point2D offset, Size2D bounds, Size2D usable);

// ---- The corner handles ----
// The corner bit (1, 2, 4, 8 for corners 0 to 3) whose elliptic handle of
// that size holds the point, or 0; a handle without size is never hit.
uint64_t CornerHandleAt(const Corners& corners, Point2D p, Size2D handle);

}  // namespace zelo::mapedit
