/*
 * Computes key-stone warps, snapping and drag geometry from the values passed in, keeping no state
 * between calls. A corner drag goes through KeystoneDragStep, which reads and writes cell offsets
 * as text in a dictionary and can let FivePointAdjust pull the other cells along; its progress
 * lives in the caller's KeystoneDrag. Snapping runs in CoreSnap, on rectangles of the kind
 * PopulateMixRects makes and within the reach given by SnapDistance. Unusable input mostly yields
 * a neutral answer, such as no offset, an unchanged rectangle or an empty optional.
 */
#include "ui/outputs/MapEditing.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "core/StringFormat.h"
#include "render/objects/RenderMixes.h"
#include "ui/outputs/PointInPolygon.h"

namespace zelo::mapedit {

namespace {

bool Finite(Point2D p) { return std::isfinite(p.x) && std::isfinite(p.y); }

// "x,y" as two finite numbers.
std::optional<Point2D> ParsePair(const Value& v) {
  if (!v.isString()) return std::nullopt;
  const std::string& s = v.stringValue();
  const size_t comma = s.find(',');
  if (comma == std::string::npos) return std::nullopt;
  const std::string a = s.substr(0, comma), b = s.substr(comma + 1);
  char* end = nullptr;
  const double x = std::strtod(a.c_str(), &end);
  // strtod returns 0 when it reads nothing, so the end pointer is what tells a missing number from
  // a real zero. Text after a number is ignored: "0.1,0.2,9" gives (0.1, 0.2).
  if (end == a.c_str()) return std::nullopt;
  const double y = std::strtod(b.c_str(), &end);
  if (end == b.c_str()) return std::nullopt;
  const Point2D p{x, y};
  // strtod also accepts "inf" and "nan", which must not get into the cell arithmetic.
  if (!Finite(p)) return std::nullopt;
  return p;
}

std::string LineText(double x, double y, double w, double h) { return RectText(MixRect{x, y, w, h}); }

}  // namespace

// ---- Key-stone cells ----

Point2D DefaultPositionForCell(int cell) {
  if (cell < 1) return {-1, -1};
  // Cells run from the lower left, row by row: cell 8 gives n = 7, column 1 and row 2, so the
  // position (0, 1), the middle of the top edge, and the key "001.002".
  const int n = cell - 1;
  return {double(n % 3 - 1), double(n / 3 - 1)};
}

std::optional<std::string> KeystoneKeyForCell(int cell) {
  if (cell < 1) return std::nullopt;
  const int n = cell - 1;
  return StringWithFormat("%03d.%03d", n % 3, n / 3);
}

Point2D PointForCell(const Value& keystone, int cell) {
  Point2D p = DefaultPositionForCell(cell);
  const std::optional<std::string> key = KeystoneKeyForCell(cell);
  if (!key || !keystone.isDictionary()) return p;
  // An offset of "0.1,-0.05" stored for cell 9 moves it from (1, 1) to (1.1, 0.95).
  if (const Value* v = keystone.find(*key))
    if (const std::optional<Point2D> offset = ParsePair(*v)) p = {p.x + offset->x, p.y + offset->y};
  return p;
}

void SetPointForCell(Value& keystone, Point2D point, int cell) {
  const std::optional<std::string> key = KeystoneKeyForCell(cell);
  if (!key || !Finite(point)) return;
  // Anything that is not a dictionary is replaced by an empty one, so its former value is lost.
  if (!keystone.isDictionary()) keystone = Value::dictionary();
  const Point2D d = DefaultPositionForCell(cell);
  // Written to three decimals (+ 0.0: a negative zero as 0).
  const auto three = [](double v) { return std::round(v * 1e3) / 1e3 + 0.0; };
  // Rounding comes before formatting because "%0.3f" alone would write -0.0004 as "-0.000".
  keystone.set(*key, Value(StringWithFormat("%0.3f,%0.3f", three(point.x - d.x), three(point.y - d.y))));
}

Point2D Tween(const Value& keystone, double fraction, int p1, int p2) {
  // The fraction runs from the lower-numbered cell whatever the order of the arguments: a quarter
  // of the way between 3 and 1 is the same point as between 1 and 3, at x = -0.5 for unmoved
  // corners.
  const int a = std::min(p1, p2), b = std::max(p1, p2);
  const Point2D pa = PointForCell(keystone, a), pb = PointForCell(keystone, b);
  return {pa.x + fraction * (pb.x - pa.x), pa.y + fraction * (pb.y - pa.y)};
}

// The corners 1, 3, 7 and 9 are read but never written. With linearity (0.5, 0.5) and cell 9
// pulled in to (0.8, 1), cell 8 lands at (-0.1, 1), cell 6 at (0.9, 0) and cell 5 at (-0.05, 0).
void FivePointAdjust(Value& keystone, Point2D& linearity, bool isCentre) {
  if (isCentre) {
    // The test for finite values comes first because clamp would pass a NaN through. The result
    // also goes back to the caller through the reference.
    const auto unit = [](double v) { return std::isfinite(v) ? std::clamp(v, 0.0, 1.0) : 0.0; };
    linearity = {unit(linearity.x), unit(linearity.y)};
    if (!keystone.isDictionary()) keystone = Value::dictionary();
    keystone.set("linearity", Value(StringWithFormat("%0.3f,%0.3f", linearity.x, linearity.y)));
  }
  SetPointForCell(keystone, Tween(keystone, linearity.x, 1, 3), 2);
  SetPointForCell(keystone, Tween(keystone, linearity.x, 7, 9), 8);
  SetPointForCell(keystone, Tween(keystone, linearity.y, 1, 7), 4);
  SetPointForCell(keystone, Tween(keystone, linearity.y, 3, 9), 6);
  // The centre comes last, as it lies between cells 4 and 6 just written; the vertical linearity
  // is already contained in those two.
  SetPointForCell(keystone, Tween(keystone, linearity.x, 4, 6), 5);
}

Value DefaultKeystoneDict() { return Value::dictionary({{"fivepoint", "1"}}); }

FivePointRule FivePointRuleOf(const Value& keystone) {
  FivePointRule rule;
  if (!keystone.isDictionary()) return rule;
  const Value* mark = keystone.find("fivepoint");
  // The mark counts as text "1" or as the number 1; any other value leaves the rule off.
  rule.on = mark && ((mark->isString() && mark->stringValue() == "1") || (mark->isNumber() && mark->doubleValue() == 1));
  if (const Value* linearity = keystone.find("linearity"))
    if (const std::optional<Point2D> l = ParsePair(*linearity))
      rule.linearity = {std::clamp(l->x, 0.0, 1.0), std::clamp(l->y, 0.0, 1.0)};
  return rule;
}

Value ProjectionOf(const Value& projection) {
  return projection.isDictionary() ? projection : Value::dictionary();
}

Value KeystoneOf(const Value& projection) {
  if (projection.isDictionary())
    if (const Value* warp = projection.find("warp"); warp && warp->isDictionary()) return *warp;
  return DefaultKeystoneDict();
}

std::optional<CornerCell> CornerCellFor(uint64_t cornerBit) {
  switch (cornerBit) {
    case 1:
      return CornerCell{7, 0};
    case 2:
      return CornerCell{1, 6};
    case 4:
      return CornerCell{3, 8};
    case 8:
      return CornerCell{9, 2};
    default:
      return std::nullopt;
  }
}

std::optional<Value> KeystoneDragStep(const Value& projection, uint64_t cornerBit, Point2D delta, Size2D worldSize,
                                      KeystoneDrag& drag) {
  const std::optional<CornerCell> corner = CornerCellFor(cornerBit);
  if (!corner || !Finite(delta) || !(worldSize.width > 0) || !(worldSize.height > 0) ||
      !std::isfinite(worldSize.width) || !std::isfinite(worldSize.height))
    return std::nullopt;
  Value working = ProjectionOf(projection);
  Value keystone = KeystoneOf(working);
  Point2D increment = delta;
  // The delta is measured from the start of the drag, but the stored offset already holds the
  // earlier steps. Deltas of 10 and then 25 therefore add 10 and 15, not 35.
  if (drag.trackingState == 2) increment = {delta.x - drag.trackingDelta.x, delta.y - drag.trackingDelta.y};
  drag.trackingDelta = delta;
  drag.trackingState = 2;
  // The control point holds the cell's current offset.
  const Point2D d = DefaultPositionForCell(corner->cell);
  const Point2D at = PointForCell(keystone, corner->cell);
  const Point2D c{at.x - d.x, at.y - d.y};
  // The frame is 2 units across, hence the factor 2, and its y points up, hence the minus. On a
  // 1920 x 1080 output, 96 pixels to the right add 0.1 and 54 pixels down subtract 0.1.
  const Point2D moved{c.x + 2 * increment.x / worldSize.width, c.y - 2 * increment.y / worldSize.height};
  if (!Finite(moved)) return std::nullopt;
  // Written to four decimals (+ 0.0: a negative zero as 0).
  const auto four = [](double v) { return std::round(v * 1e4) / 1e4 + 0.0; };
  // Written directly and not through SetPointForCell, whose three decimals are coarser. The next
  // step reads this text back, and one pixel of a 3840 wide output is only about 0.0005.
  keystone.set(*KeystoneKeyForCell(corner->cell), Value(StringWithFormat("%0.4f,%0.4f", four(moved.x), four(moved.y))));
  // The corner must be stored before this, because the midpoints are computed from the dictionary.
  if (drag.fivePointMode) FivePointAdjust(keystone, drag.linearity, drag.isCentre);
  // The key-stone may be a fresh one that the projection does not hold yet, so it has to be put
  // in.
  working.set("warp", std::move(keystone));
  return working;
}

// ---- Snapping ----

bool IsRotated(double degrees) { return !(degrees == 0 || degrees == 90 || degrees == 180 || degrees == 360); }

std::vector<Rect2D> PopulateMixRects(const Rect2D& first, const Rect2D& b, int mapType, double rotation,
                                     const Corners& v) {
  std::vector<Rect2D> out{first};
  if (mapType == 1 || !IsRotated(rotation)) return out;
  // Takes the horizontal extent from two corners and the vertical one from the bounds, so its left
  // and right edges lie at the corners' x. Corners at x 120 and 480 with bounds at y 50 and height
  // 400 give (120, 50, 360, 400). spanY does the same for the other axis.
  const auto spanX = [&](Point2D p, Point2D q) {
    return Rect2D{std::min(p.x, q.x), b.y, std::fabs(q.x - p.x), b.height};
  };
  const auto spanY = [&](Point2D p, Point2D q) {
    return Rect2D{b.x, std::min(p.y, q.y), b.width, std::fabs(q.y - p.y)};
  };
  out.push_back(spanX(v[0], v[2]));
  out.push_back(spanY(v[0], v[2]));
  out.push_back(spanX(v[1], v[3]));
  out.push_back(spanY(v[1], v[3]));
  return out;
}

double SnapDistance(int op, int snapMode, double zoom) {
  // Modes 2 to 4 have a fixed reach that ignores both zoom and operation.
  if (snapMode == 2) return 1.5;
  if (snapMode == 3) return 0.4;
  if (snapMode == 4) return 0.04;
  const double base = op == 1 ? 5.0 : 1.5;
  // Close up the reach shrinks with the zoom: 0.2 at zoom 7. Otherwise it is at least the base and
  // grows when zoomed out: for snapping 5 at zoom 2 and 10 at zoom 0.5. The zoom must be above
  // zero, which CoreSnap checks before calling.
  if (zoom > 5) return 1.4 / zoom;
  return std::max(base, base / zoom);
}

// Compares the edges of each moving rectangle with those of each candidate, separately per axis.
// With op 1 it gathers one shift per axis and moves the first rectangle; otherwise the rectangle
// stays and the lists of lines are filled.
SnapResult CoreSnap(const SnapRequest& in) {
  SnapResult out;
  // Set before the checks so that a refused request returns its rectangle unchanged.
  out.rect = in.moving.empty() ? Rect2D{} : in.moving.front();
  if (in.moving.empty() || !(in.zoom > 0) || !std::isfinite(in.zoom) || in.snapMode == 1 ||
      (in.op == 0 && in.snapMode != 0))
    return out;
  const bool snap = in.op == 1;
  const bool rotated = IsRotated(in.rotation);
  const bool selectedMap = in.mapType == 1;
  const double T = SnapDistance(in.op, in.snapMode, in.zoom);
  float offset[2] = {0, 0};
  // When snapping, a set flag means a container has claimed the axis, and later hits no longer
  // change its offset. When showing lines, it means a container line was reported. The flags last
  // across candidates, so the order of the candidates matters.
  bool containerFlag[2] = {false, false};
  // Shrinks with each ordinary snap, so the nearest edge wins and a tie keeps the earlier one.
  // When showing lines it stays at the full distance.
  double best[2] = {T, T};

  for (const SnapCandidate& C : in.candidates) {
    const bool many = C.rects.size() > 1 || rotated;
    for (const Rect2D& R : in.moving) {
      for (const Rect2D& Q : C.rects) {
        std::optional<std::string> pending[2];
        for (int axis = 0; axis < 2; ++axis) {
          const double rLow = axis == 0 ? R.x : R.y, rHigh = axis == 0 ? R.maxX() : R.maxY();
          const double qLow = axis == 0 ? Q.x : Q.y, qHigh = axis == 0 ? Q.maxX() : Q.maxY();
          // Candidate edge first, moving edge second. A moving rectangle from 103 to 203 beside a
          // candidate from 0 to 100 matches at the second pair, with a shift of 100 - 103 = -3.
          const std::pair<double, double> pairs[4] = {{qLow, rLow}, {qHigh, rLow}, {qHigh, rHigh}, {qLow, rHigh}};
          // The other axis's extent of both, for the line.
          const double o0 = axis == 0 ? std::min(R.y, Q.y) : std::min(R.x, Q.x);
          const double o1 = axis == 0 ? std::max(R.maxY(), Q.maxY()) : std::max(R.maxX(), Q.maxX());
          for (const auto& [qe, re] : pairs) {
            const double d = qe - re, a = std::fabs(d);
            const std::string line = axis == 0 ? LineText(re, o0, 1, o1 - o0) : LineText(o0, re, o1 - o0, 1);
            // For rotated shapes an edge is dropped when another corner of the moving mix lies
            // nearer to the candidate's edge. With that edge at 100 and the moving one at 103, a
            // corner at 101 rules this pair out.
            if (a < T && many && !selectedMap) {
              bool nearer = false;
              for (const Point2D& v : in.verts) {
                const double c = axis == 0 ? v.x : v.y;
                if (c == re) continue;
                if (std::fabs(qe - c) < a) nearer = true;
              }
              if (nearer) continue;
            }
            // Compared in single precision, so that tiny remainders of double arithmetic still
            // count as touching.
            const bool equal = float(re) == float(qe);
            if (C.container && a < T) {
              if (snap) {
                // The first container edge within reach wins, even over a nearer ordinary edge
                // found before: a container 3 away replaces a hit 1 away.
                if (!containerFlag[axis]) offset[axis] = float(d);
                containerFlag[axis] = true;
              } else if (equal || (many && a < 1.5 && !selectedMap)) {
                out.parentLines.push_back(line);
                containerFlag[axis] = true;
              } else if (!(many && !selectedMap)) {
                // Held back because a later pair of this rectangle may still report an exact
                // container line on the same axis. There is one slot per axis, so the last near
                // edge is the one kept.
                pending[axis] = line;
              }
            } else if (!C.container && a < best[axis]) {
              if (snap) {
                if (!containerFlag[axis]) {
                  offset[axis] = float(d);
                  best[axis] = a;
                }
              } else if (equal || (many && a < 1.5 && !selectedMap)) {
                out.snapLines.push_back(line);
              } else {
                out.orangeLines.push_back(line);
              }
            }
          }
        }
        for (int axis = 0; axis < 2; ++axis) {
          if (!pending[axis]) continue;
          // For a mix with a parent, a near line of the global surface is left out once the axis
          // has a container line. This depends on the parent coming earlier among the candidates.
          if (containerFlag[axis] && C.globalSurface && in.hasParent) continue;
          out.orangeLines.push_back(*pending[axis]);
        }
      }
    }
  }
  // Applied after the loops, so the comparisons above all used the unmoved rectangle.
  if (snap) {
    out.rect.x += double(offset[0]);
    out.rect.y += double(offset[1]);
  }
  return out;
}

// ---- Buttons ----

bool SnapButtonLit(int state, bool preference) { return state == 1 || (state == -1 && !preference); }

// State -1 inverts the preference: no snapping when it is on, snapping when it is off.
bool ShouldSnap(bool preference, int snapState) { return preference ? snapState == 1 : snapState != 0; }

// Unlike ShouldSnap, states 0 and 1 give the same answer here; only -1 departs from the
// preference.
bool OrthoActive(bool preference, int orthoState) {
  return (preference && orthoState != -1) || (!preference && orthoState == -1);
}

// ---- Dragging ----

Point2D DragDelta(Point2D mouse, Point2D start, double zoom, bool command) {
  // Command replaces the zoom and does not add to it: 30 points at zoom 3 give 10, with Command
  // 15.
  double divisor = command ? 2 : zoom;
  if (!(divisor != 0) || !std::isfinite(divisor)) divisor = 1;
  return {(mouse.x - start.x) / divisor, (mouse.y - start.y) / divisor};
}

Point2D OrthoProjection(Point2D mouse, Point2D start, double rotation) {
  const Point2D a = ZeloProjectPointOnLine(nullptr, mouse, rotation, start);
  const Point2D b = ZeloProjectPointOnLine(nullptr, mouse, rotation - 90, start);
  const double da = std::hypot(mouse.x - a.x, mouse.y - a.y), db = std::hypot(mouse.x - b.x, mouse.y - b.y);
  // The axis is chosen anew on each call, so one drag can change from one axis to the other.
  return db < da ? b : a;
}

double RoundPixel(double v) { return double(std::round(float(v))); }

// The returned rectangle keeps the old origin, and the caller has to apply originDelta. For corner
// 8 on (100, 100, 400, 300) with delta (20, 10) the size becomes 420 x 290 and the origin moves by
// (0, 10), so the bottom edge stays at 400.
CornerStep ApplyCorner(Rect2D b, uint64_t corner, Point2D d) {
  switch (corner) {
    case 1:
      return {{b.x, b.y, b.width - d.x, b.height - d.y}, d};
    case 2:
      return {{b.x, b.y, b.width - d.x, b.height + d.y}, {d.x, 0}};
    case 4:
      return {{b.x, b.y, b.width + d.x, b.height + d.y}, {0, 0}};
    case 8:
      return {{b.x, b.y, b.width + d.x, b.height - d.y}, {0, d.y}};
    default:
      return {b, d};
  }
}

Rect2D DragLimit(const Rect2D& max, const Rect2D& b) {
  // Only the size of b counts. A 400 x 300 rectangle in an area of 1920 x 1080 at the origin gives
  // m = 400 and the limit (-400, -400, 2720, 1880).
  const double m = std::max(b.width, b.height);
  Rect2D grown{max.x, max.y, max.width + m, max.height + m};
  const Rect2D corner{-m, -m, b.width, b.height};
  const double x0 = std::min(grown.x, corner.x), y0 = std::min(grown.y, corner.y);
  const double x1 = std::max(grown.maxX(), corner.maxX()), y1 = std::max(grown.maxY(), corner.maxY());
  return {x0, y0, x1 - x0, y1 - y0};
}

Point2D ClampOffset(Point2D o, Size2D bounds, Size2D usable) {
  const double lx = std::trunc(bounds.width + usable.width + 2), ly = std::trunc(bounds.height + usable.height + 2);
  // An offset that is not finite becomes 0. The limit must not be negative, since std::clamp needs
  // its lower bound at or below its upper one.
  const auto clamp = [](double v, double l) { return std::isfinite(v) ? std::clamp(v, -l, l) : 0.0; };
  return {clamp(o.x, lx), clamp(o.y, ly)};
}

// ---- Corner handles ----

uint64_t CornerHandleAt(const Corners& corners, Point2D p, Size2D handle) {
  if (!(handle.width > 0) || !(handle.height > 0)) return 0;
  const float hw = float(handle.width / 2), hh = float(handle.height / 2);
  for (int i = 0; i < 4; ++i) {
    const float ex = std::fabs(float(corners[size_t(i)].x - p.x)) / hw;
    const float ey = std::fabs(float(corners[size_t(i)].y - p.y)) / hh;
    // Distances are scaled by the half sizes, so 1 is the rim of the ellipse and lies outside. For
    // a 20 x 10 handle a point off by (6, 3) gives about 0.85 and hits, while (8, 4) gives about
    // 1.13 and misses. Where handles overlap, the lowest corner number wins.
    if (std::sqrt(ex * ex + ey * ey) < 1.0f) return uint64_t(1) << i;
  }
  return 0;
}

}  // namespace zelo::mapedit
