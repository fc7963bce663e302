// The arithmetic of editing on the outputs maps, without a display: the
// key-stone cells and their drag, the snap core and its line lists, the
// drag helpers, the corner handles and the button rules.
#include <gtest/gtest.h>

#include <cmath>

#include "render/objects/Zelo3DObject.h"
#include "ui/outputs/MapEditing.h"

namespace {

using namespace zelo;
using namespace zelo::mapedit;

// ---- Key-stone cells ----

TEST(KeystoneCells, KeysDefaultsAndStoredValues) {
  struct Case {
    int cell;
    const char* key;
    Point2D position;
  };
  const Case cases[] = {{1, "000.000", {-1, -1}}, {3, "002.000", {1, -1}}, {5, "001.001", {0, 0}},
                        {7, "000.002", {-1, 1}},  {9, "002.002", {1, 1}}};
  for (const Case& c : cases) {
    EXPECT_EQ(KeystoneKeyForCell(c.cell), std::optional<std::string>(c.key)) << c.cell;
    EXPECT_EQ(DefaultPositionForCell(c.cell), c.position) << c.cell;
  }
  EXPECT_FALSE(KeystoneKeyForCell(0));
  EXPECT_EQ(DefaultPositionForCell(-3), (Point2D{-1, -1}));
  // Values that are not two finite numbers read as the default position.
  const Value dict = Value::dictionary({{"000.000", "0.5,0.25"},
                                        {"002.000", "0.5"},
                                        {"001.001", "nan,1"},
                                        {"000.002", "a,b"},
                                        {"002.002", Value(int64_t(3))}});
  EXPECT_EQ(PointForCell(dict, 1), (Point2D{-0.5, -0.75}));
  for (int cell : {3, 5, 7, 9, 2}) EXPECT_EQ(PointForCell(dict, cell), DefaultPositionForCell(cell)) << cell;
  EXPECT_EQ(PointForCell(Value("not a dictionary"), 1), (Point2D{-1, -1}));
  // A point stored and read back to three decimals; nothing non-finite is
  // written.
  Value k = DefaultKeystoneDict();
  SetPointForCell(k, {0.12345, 1.98765}, 9);
  EXPECT_EQ(k["002.002"].stringValue(), "-0.877,0.988");
  EXPECT_NEAR(PointForCell(k, 9).x, 0.123, 1e-12);
  EXPECT_NEAR(PointForCell(k, 9).y, 1.988, 1e-12);
  SetPointForCell(k, {INFINITY, 0}, 1);
  EXPECT_EQ(k.find("000.000"), nullptr);
  // Projections and their "warp" entry that are not dictionaries count as none.
  EXPECT_EQ(KeystoneOf(Value::dictionary({{"warp", "text"}})), DefaultKeystoneDict());
  EXPECT_EQ(ProjectionOf(Value(Array{})), Value::dictionary());
}

TEST(KeystoneCells, TheFivePointRuleDerivesTheEdgesAndTheCentre) {
  Value k = Value::dictionary({{"000.000", "0.000,0.000"}, {"002.000", "0.200,0.000"},
                               {"000.002", "0.000,0.000"}, {"002.002", "0.200,0.000"}});
  Point2D linearity{0.5, 0.5};
  FivePointAdjust(k, linearity, false);
  EXPECT_EQ(k.find("linearity"), nullptr);
  // Cell 2 half way between 1 and 3: (0.1, -1) = default (0, -1) + (0.1, 0).
  EXPECT_EQ(k["001.000"].stringValue(), "0.100,0.000");
  EXPECT_EQ(k["001.002"].stringValue(), "0.100,0.000");
  EXPECT_EQ(k["000.001"].stringValue(), "0.000,0.000");
  EXPECT_EQ(k["002.001"].stringValue(), "0.200,0.000");
  EXPECT_EQ(k["001.001"].stringValue(), "0.100,0.000");  // from the new 4 and 6
  // The centre clamps and stores the linearity.
  Point2D wild{1.5, -2};
  FivePointAdjust(k, wild, true);
  EXPECT_EQ(wild, (Point2D{1, 0}));
  EXPECT_EQ(k["linearity"].stringValue(), "1.000,0.000");
}

TEST(KeystoneCells, ACornerDragMovesItsCellAndADragBackRestoresIt) {
  // The upper-left handle 10 right and 10 down on a 100 x 50 output.
  KeystoneDrag drag;
  std::optional<Value> p = KeystoneDragStep(Value(), 1, {10, 10}, {100, 50}, drag);
  ASSERT_TRUE(p);
  const Value& warp = (*p)["warp"];
  EXPECT_EQ(warp["000.002"].stringValue(), "0.2000,-0.4000");
  EXPECT_EQ(warp["fivepoint"].stringValue(), "1");  // a fresh key-stone
  EXPECT_EQ(drag.trackingState, 2);
  // Later steps add the increments; back at the start every offset is back.
  p = KeystoneDragStep(*p, 1, {30, -5}, {100, 50}, drag);
  EXPECT_EQ((*p)["warp"]["000.002"].stringValue(), "0.6000,0.2000");
  p = KeystoneDragStep(*p, 1, {0, 0}, {100, 50}, drag);
  EXPECT_EQ((*p)["warp"]["000.002"].stringValue(), "0.0000,0.0000");
  // The four corners and their cells and control points.
  struct Case {
    uint64_t bit;
    int cell, point;
  };
  for (const Case& c : {Case{1, 7, 0}, Case{2, 1, 6}, Case{4, 3, 8}, Case{8, 9, 2}}) {
    ASSERT_TRUE(CornerCellFor(c.bit)) << c.bit;
    EXPECT_EQ(CornerCellFor(c.bit)->cell, c.cell);
    EXPECT_EQ(CornerCellFor(c.bit)->controlPoint, c.point);
  }
  // No corner, or an output without size: nothing changes.
  KeystoneDrag none;
  EXPECT_FALSE(KeystoneDragStep(Value(), 0, {10, 10}, {100, 50}, none));
  EXPECT_FALSE(CornerCellFor(3));
  EXPECT_FALSE(KeystoneDragStep(Value(), 1, {10, 10}, {0, 50}, none));
  EXPECT_FALSE(KeystoneDragStep(Value(), 1, {NAN, 10}, {100, 50}, none));
  // The five-point rule runs after the step when asked.
  KeystoneDrag five;
  five.fivePointMode = true;
  p = KeystoneDragStep(Value(), 4, {10, 0}, {100, 50}, five);
  EXPECT_TRUE((*p)["warp"].find("001.000"));
}

TEST(KeystoneCells, TheFivePointRuleIsTheKeystonesOwnSwitch) {
  struct Case {
    Value keystone;
    bool on;
    Point2D linearity;
  };
  const Case cases[] = {
      {Value(), false, {0.5, 0.5}},
      {DefaultKeystoneDict(), true, {0.5, 0.5}},
      {Value::dictionary({{"fivepoint", "0"}}), false, {0.5, 0.5}},
      {Value::dictionary({{"fivepoint", Value(int64_t(1))}}), true, {0.5, 0.5}},
      {Value::dictionary({{"fivepoint", "1"}, {"linearity", "0.250,2"}}), true, {0.25, 1}},
      {Value::dictionary({{"fivepoint", "1"}, {"linearity", "garbage"}}), true, {0.5, 0.5}},
  };
  for (const Case& c : cases) {
    const FivePointRule rule = FivePointRuleOf(c.keystone);
    EXPECT_EQ(rule.on, c.on);
    EXPECT_EQ(rule.linearity, c.linearity);
  }
}

// The surface the output renders through, built from the projection a
// corner drag wrote: with the five-point rule every edge of the 12 x 12
// grid stays on the line between its two corners, evenly spaced.
TEST(KeystoneCells, ACornerDragUnderTheFivePointRuleKeepsTheSurfaceEdgesStraight) {
  for (uint64_t corner : {1u, 2u, 4u, 8u}) {
    KeystoneDrag drag;
    const FivePointRule rule = FivePointRuleOf(DefaultKeystoneDict());
    drag.fivePointMode = rule.on;
    drag.linearity = rule.linearity;
    const std::optional<Value> p = KeystoneDragStep(Value(), corner, {30, -12}, {100, 50}, drag);
    ASSERT_TRUE(p);
    auto surface = Zelo3DObject::make();
    surface->configureWithDictionary(*p);
    const uint32_t C = surface->cols(), R = surface->rows();
    ASSERT_EQ(C, 12u);
    const auto at = [&](uint32_t i, uint32_t j) {
      const ObjVertex& v = surface->vertices()[j * (C + 1) + i];
      return Point2D{v.x, v.y};
    };
    // Bottom, top, left and right edges: each vertex at its share of the
    // way between the edge's ends.
    const auto straight = [&](auto vertexAt, uint32_t n) {
      const Point2D a = vertexAt(0), b = vertexAt(n);
      double worst = 0;
      for (uint32_t k = 0; k <= n; ++k) {
        const Point2D v = vertexAt(k);
        const double t = double(k) / n;
        worst = std::max(worst, std::hypot(v.x - (a.x + t * (b.x - a.x)), v.y - (a.y + t * (b.y - a.y))));
      }
      return worst;
    };
    EXPECT_LT(straight([&](uint32_t k) { return at(k, 0); }, C), 1e-5) << corner;
    EXPECT_LT(straight([&](uint32_t k) { return at(k, R); }, C), 1e-5) << corner;
    EXPECT_LT(straight([&](uint32_t k) { return at(0, k); }, R), 1e-5) << corner;
    EXPECT_LT(straight([&](uint32_t k) { return at(C, k); }, R), 1e-5) << corner;
    // The dragged corner itself moved (by 0.6 of the frame across).
    double moved = 0;
    for (const auto& [i, j] : {std::pair{0u, 0u}, {C, 0u}, {0u, R}, {C, R}}) {
      const Point2D v = at(i, j);
      moved = std::max(moved, std::abs(std::abs(v.x) - 1));
    }
    EXPECT_NEAR(moved, 0.6, 1e-4) << corner;
  }
  // Without the rule the dragged cell alone bends the edges it spans.
  KeystoneDrag alone;
  const std::optional<Value> bent = KeystoneDragStep(Value(), 1, {30, 0}, {100, 50}, alone);
  auto surface = Zelo3DObject::make();
  surface->configureWithDictionary(*bent);
  const uint32_t C = surface->cols();
  const ObjVertex& first = surface->vertices()[0];
  const ObjVertex& middle = surface->vertices()[C / 2];
  const ObjVertex& last = surface->vertices()[C];
  EXPECT_GT(std::abs(middle.x - (first.x + last.x) / 2), 0.01);
}

// ---- Snapping ----

TEST(Snapping, TheDistanceByZoomAndMode) {
  struct Case {
    int op, mode;
    double zoom, expected;
  };
  const Case cases[] = {{1, 0, 1, 5},   {0, 0, 1, 1.5},  {1, 0, 10, 0.14}, {0, 0, 10, 0.14}, {1, 0, 0.5, 10},
                        {1, 2, 1, 1.5}, {1, 3, 1, 0.4}, {1, 4, 1, 0.04}};
  for (const Case& c : cases) EXPECT_NEAR(SnapDistance(c.op, c.mode, c.zoom), c.expected, 1e-12) << c.op << c.mode << c.zoom;
  for (double r : {0.0, 90.0, 180.0, 360.0}) EXPECT_FALSE(IsRotated(r)) << r;
  for (double r : {270.0, 30.0, -90.0}) EXPECT_TRUE(IsRotated(r)) << r;
}

SnapCandidate Box(Rect2D r, bool container = false, bool surface = false) {
  SnapCandidate c;
  c.rects = {r};
  c.container = container;
  c.globalSurface = surface;
  return c;
}

SnapRequest Moving(Rect2D r) {
  SnapRequest in;
  in.moving = {r};
  in.verts = {Point2D{r.x, r.y}, {r.x, r.maxY()}, {r.maxX(), r.maxY()}, {r.maxX(), r.y}};
  return in;
}

TEST(Snapping, ContainersWinAndTheEarlierSiblingWinsATie) {
  // The left edge 3 from the parent's and 1 from a sibling's: the parent.
  SnapRequest in = Moving({103, 300, 50, 50});
  in.candidates = {Box({100, 0, 800, 1000}, true), Box({102, 500, 50, 50})};
  EXPECT_EQ(CoreSnap(in).rect.x, 100);
  // Two siblings each 2 away (one to the left, one to the right): the first.
  SnapRequest two = Moving({500, 500, 50, 50});
  two.candidates = {Box({0, 0, 4000, 4000}, true), Box({502, 700, 50, 50}), Box({498, 800, 50, 50})};
  two.candidates[0].rects = {{-10000, -10000, 1, 1}};  // far away
  EXPECT_EQ(CoreSnap(two).rect.x, 502);
  // Nothing within reach: unchanged; snap mode 1 never snaps.
  SnapRequest far = Moving({500, 500, 50, 50});
  far.candidates = {Box({0, 0, 10, 10})};
  EXPECT_EQ(CoreSnap(far).rect, (Rect2D{500, 500, 50, 50}));
  in.snapMode = 1;
  EXPECT_EQ(CoreSnap(in).rect.x, 103);
  in.snapMode = 0;
  in.zoom = 0;
  EXPECT_EQ(CoreSnap(in).rect.x, 103);
}

TEST(Snapping, ShowingFillsTheThreeListsAndFixedModesShowNothing) {
  // Aligned with the parent on the left, with a sibling on the top, and
  // 1 away from another sibling's right edge.
  SnapRequest in = Moving({100, 200, 50, 50});
  in.op = 0;
  in.candidates = {Box({100, 0, 800, 1000}, true), Box({400, 200, 60, 60}), Box({600, 600, 51, 10})};
  in.candidates[2].rects[0] = {49, 600, 100.5, 10};  // right edge 149.5: 0.5 from ours
  const SnapResult r = CoreSnap(in);
  EXPECT_EQ(r.rect, (Rect2D{100, 200, 50, 50}));
  EXPECT_NE(std::find(r.parentLines.begin(), r.parentLines.end(), "{{100, 0}, {1, 1000}}"), r.parentLines.end());
  EXPECT_NE(std::find(r.snapLines.begin(), r.snapLines.end(), "{{100, 200}, {360, 1}}"), r.snapLines.end());
  EXPECT_FALSE(r.orangeLines.empty());
  for (int mode : {2, 3, 4}) {
    in.snapMode = mode;
    const SnapResult fixed = CoreSnap(in);
    EXPECT_TRUE(fixed.snapLines.empty() && fixed.parentLines.empty() && fixed.orangeLines.empty()) << mode;
  }
}

TEST(Snapping, ARotatedMixBringsItsCornerSpans) {
  const Rect2D b{0, 0, 100, 100};
  const Corners v{Point2D{50, 0}, {0, 50}, {50, 100}, {100, 50}};
  EXPECT_EQ(PopulateMixRects(b, b, 0, 0, v).size(), 1u);
  EXPECT_EQ(PopulateMixRects(b, b, 1, 45, v).size(), 1u);  // not on the selected-output map
  const std::vector<Rect2D> r = PopulateMixRects(b, b, 0, 270, v);
  ASSERT_EQ(r.size(), 5u);
  EXPECT_EQ(r[1], (Rect2D{50, 0, 0, 100}));
  EXPECT_EQ(r[2], (Rect2D{0, 0, 100, 100}));
  EXPECT_EQ(r[3], (Rect2D{0, 0, 100, 100}));
  EXPECT_EQ(r[4], (Rect2D{0, 50, 100, 0}));
}

// ---- Buttons and dragging ----

TEST(MapDragging, ButtonsDeltasCornersAndLimits) {
  // Control (mixed) turns snapping on when it is off and off when it is on.
  EXPECT_TRUE(ShouldSnap(true, 1));
  EXPECT_FALSE(ShouldSnap(true, -1));
  EXPECT_TRUE(ShouldSnap(false, -1));
  EXPECT_FALSE(ShouldSnap(false, 0));
  EXPECT_TRUE(SnapButtonLit(-1, false));
  EXPECT_FALSE(SnapButtonLit(-1, true));
  EXPECT_TRUE(OrthoActive(true, 1));
  EXPECT_FALSE(OrthoActive(true, -1));
  EXPECT_TRUE(OrthoActive(false, -1));
  // The delta: by the zoom (1 for none), by 2 with Command at any zoom.
  EXPECT_EQ(DragDelta({30, 20}, {10, 10}, 0.5, false), (Point2D{40, 20}));
  EXPECT_EQ(DragDelta({30, 20}, {10, 10}, 0, false), (Point2D{20, 10}));
  EXPECT_EQ(DragDelta({30, 20}, {10, 10}, 0.25, true), (Point2D{10, 5}));
  // Halves away from zero.
  EXPECT_EQ(RoundPixel(2.5), 3);
  EXPECT_EQ(RoundPixel(-2.5), -3);
  EXPECT_EQ(RoundPixel(2.49), 2);
  // The corner rule.
  const Rect2D b{10, 10, 100, 50};
  const Point2D d{5, 4};
  EXPECT_EQ(ApplyCorner(b, 0, d).rect, b);
  EXPECT_EQ(ApplyCorner(b, 0, d).originDelta, d);
  EXPECT_EQ(ApplyCorner(b, 1, d).rect, (Rect2D{10, 10, 95, 46}));
  EXPECT_EQ(ApplyCorner(b, 1, d).originDelta, d);
  EXPECT_EQ(ApplyCorner(b, 2, d).rect, (Rect2D{10, 10, 95, 54}));
  EXPECT_EQ(ApplyCorner(b, 2, d).originDelta, (Point2D{5, 0}));
  EXPECT_EQ(ApplyCorner(b, 4, d).rect, (Rect2D{10, 10, 105, 54}));
  EXPECT_EQ(ApplyCorner(b, 4, d).originDelta, (Point2D{0, 0}));
  EXPECT_EQ(ApplyCorner(b, 8, d).rect, (Rect2D{10, 10, 105, 46}));
  EXPECT_EQ(ApplyCorner(b, 8, d).originDelta, (Point2D{0, 4}));
  // The limit and the offset clamp.
  EXPECT_EQ(DragLimit({0, 0, 16384, 16384}, {0, 0, 100, 50}), (Rect2D{-100, -100, 16584, 16584}));
  EXPECT_EQ(ClampOffset({1e9, -1e9}, {100, 50}, {800, 600}), (Point2D{902, -652}));
  EXPECT_EQ(ClampOffset({NAN, 3}, {100, 50}, {800, 600}), (Point2D{0, 3}));
}

TEST(MapDragging, TheOrthogonalConstraintFollowsARotatedMixsAxes) {
  // At 30 degrees a move along the mix's own x axis stays on it.
  const double a = 30 * M_PI / 180;
  const Point2D start{100, 100};
  const Point2D along{start.x + 50 * std::cos(a) + 3 * -std::sin(a), start.y + 50 * std::sin(a) + 3 * std::cos(a)};
  const Point2D p = OrthoProjection(along, start, 30);
  EXPECT_NEAR(p.x, start.x + 50 * std::cos(a), 1e-9);
  EXPECT_NEAR(p.y, start.y + 50 * std::sin(a), 1e-9);
}

TEST(MapDragging, TheCornerHandlesAreEllipses) {
  const Corners c{Point2D{0, 0}, {0, 100}, {200, 100}, {200, 0}};
  EXPECT_EQ(CornerHandleAt(c, {3, 3}, {20, 10}), 1u);
  EXPECT_EQ(CornerHandleAt(c, {0, 96}, {20, 10}), 2u);
  EXPECT_EQ(CornerHandleAt(c, {195, 99}, {20, 10}), 4u);
  EXPECT_EQ(CornerHandleAt(c, {200, 5}, {20, 10}), 0u);  // on the ellipse's edge: outside
  EXPECT_EQ(CornerHandleAt(c, {8, 4}, {20, 10}), 0u);    // inside the box, outside the ellipse
  EXPECT_EQ(CornerHandleAt(c, {0, 0}, {0, 0}), 0u);      // no handle drawn yet
}

}  // namespace
