// The outputs map's arithmetic and its draw list, without a display: zoom
// steps, the layout pass and its shrinking loop, the mini-map, the glide,
// the wheel, the cursor choice, the mirror focus point, and the frame's
// items, colours, clips, snap lines and titles.
#include <gtest/gtest.h>

#include <QString>

#include <cmath>

#include "ui/outputs/OutputsMapDrawList.h"
#include "ui/outputs/OutputsMapGeometry.h"

namespace {

using namespace zelo;
using namespace zelo::outputsmap;

// Each row gives the current zoom, an input value and whether it is absolute. ZoomTarget proposes
// a zoom and ClampZoom bounds it, so only the pair's combined result is checked.
TEST(OutputsMapZoom, StepsAndLimits) {
  struct Case {
    double zoom, value;
    bool absolute;
    double expected;
  };
  // From zoom 2, relative values 3, 10 and 25 expect factors 1.1, 1.3 and 1.5, while 0.05 from
  // zoom 1 is applied as is. A relative 0 still steps up, 3 to 3.3. Results stay within 1 and 10:
  // an absolute 15 gives 10. NaN or infinity keeps the current zoom, and an absolute -2 counts as
  // 2.
  const Case cases[] = {
      {1, 0.05, false, 1.05}, {1, -0.05, false, 1},  {1, 15, true, 10},     {2, 3, false, 2.2},
      {2, 10, false, 2.6},    {2, 25, false, 3},     {2, -25, false, 1},    {10, 1, false, 10},
      {3, 0, false, 3.3},     {3, NAN, false, 3},    {3, INFINITY, true, 3}, {5, -2, true, 2},
  };
  for (const Case& c : cases)
    EXPECT_NEAR(ClampZoom(ZoomTarget(c.value, c.absolute, c.zoom)), c.expected, 1e-9)
        << c.zoom << " by " << c.value << (c.absolute ? " absolute" : "");
}

TEST(OutputsMapZoom, TheFocusStaysAndTheSliderShowsDocumentOverView) {
  // Doubling the zoom with the focus at the view's centre keeps it there.
  const Point2D o = ZoomKeepFocusOrigin({200, 150}, {0, 0, 400, 300}, {0, 0, 400, 300}, 1, 2, 0, 0, 300);
  // At zoom 2 the focus (200, 150) lies at (400, 300) in the document. Taking off half the 400 x
  // 300 view leaves the origin (200, 150).
  EXPECT_EQ(o, (Point2D{200, 150}));
  // With the zoom unchanged and the focus near the corner, the origin is expected at (1, 1), not
  // at zero or below.
  EXPECT_EQ(ZoomKeepFocusOrigin({10, 10}, {0, 0, 400, 300}, {0, 0, 400, 300}, 1, 1, 0, 0, 300), (Point2D{1, 1}));
  MapGeometry g;
  g.fullsizeFrame = {0, 0, 1200, 300};
  // The slider value is the document width over the view width, 1200 / 400 = 3. The next check
  // passes a width of zero, which must give 0 instead of a division by zero.
  EXPECT_DOUBLE_EQ(ZoomSliderValue(g, 400), 3);
  EXPECT_EQ(ZoomSliderValue(g, 0), 0);
}

TEST(OutputsMapLayout, TheMarginFactorStaysPositive) {
  // The factor is height / (height - 2 * margin), here 100 / (100 - 40). Once twice the margin
  // reaches the height, the formula breaks down and the factor is 1.
  EXPECT_NEAR(MarginPercent(100, 20), 100.0 / 60, 1e-6);
  EXPECT_EQ(MarginPercent(40, 20), 1);  // would divide by zero
  EXPECT_EQ(MarginPercent(30, 20), 1);  // would turn negative
  EXPECT_EQ(MarginPercent(NAN, 20), 1);
}

TEST(OutputsMapLayout, TheAreaShrinksUntilItMissesTheMiniMapBox) {
  MapGeometry g;
  g.overlayViewMargin = 28;
  const Rect2D v{0, 0, 400, 300};
  ASSERT_EQ(LayoutPass(g, {400, 300}, v, {0, 0, 1920, 1080}), LayoutOutcome::Done);
  // The mini-map: top-right, a quarter of the visible size.
  EXPECT_EQ(g.miniMapRect, (Rect2D{300, 0, 100, 75}));
  // The same box as miniMapRect, but with y counted from the bottom and both coordinates moved by
  // 2: x is 300 - 2 = 298, y is 300 - 75 - 2 = 223.
  EXPECT_EQ(g.miniViewPort, (Rect2D{298, 223, 100, 75}));
  // Without at least one shrinking step, the check below that goes one step back would prove
  // nothing about the loop.
  ASSERT_GT(g.shrinkSteps, 0);
  // The loop starts from 300 / (300 - 56), about 1.23, and multiplies by 1.025 per step. The area
  // first clears the box after six steps, at about 1.426.
  const double m0 = MarginPercent(300, 28);
  EXPECT_NEAR(g.marginPct, m0 * std::pow(1.025, g.shrinkSteps), 1e-9);
  // The box to be missed is the mini-map moved 5 to the left and reaching 5 below it: x 295, width
  // 100, height max(28, 75) + 5 = 80.
  const Rect2D box{g.miniMapRect.x - 5, 0, g.miniMapRect.width, std::max(28.0, g.miniMapRect.height) + 5};
  // Recomputes independently where the area lands for a margin factor: first centred in the view,
  // then lowered to 2.5 % of the view height (7.5) above the bottom. The pair tells whether each
  // placement hits the box.
  const auto placed = [&](double m) {
    Rect2D r = CenterSizeInRect(400 / m, 300 / m, {0, 0, 400, 300});
    const bool centred = RectsIntersect(r, box);
    r.y = 300 - (r.height + 0.025 * 300);
    return std::pair{centred, RectsIntersect(r, box)};
  };
  // At about 1.426 the area is 210.4 high and its top is at 82.1, below the box's end at 80. One
  // step earlier it is 215.7 high with its top at 76.8 and still overlaps, so the loop must stop
  // at the first factor that fits.
  EXPECT_EQ(placed(g.marginPct).second, false);
  EXPECT_EQ(placed(g.marginPct / 1.025), (std::pair{true, true}));
  // The drawn world and the zoom it gives.
  EXPECT_NEAR(g.drawableSize.width, 400 / g.marginPct, 1e-9);
  // The zoom is the drawn width over the world's width: about 280.5 / 1920 = 0.146.
  EXPECT_NEAR(g.realSourceZoomFactor, g.drawableSize.width / 1920, 1e-12);
  EXPECT_TRUE(g.needsFullRedraw);
  EXPECT_EQ(g.fullsizeFrame, (Rect2D{0, 0, 400, 300}));
  // Needs the sizes LayoutPass has just stored in g, so it has to run after it. It cuts the drawn
  // width to whole pixels.
  CalculateDrawableRects(g);
  EXPECT_GE(g.adjBounds.y, 1);
  EXPECT_EQ(g.drawableMetaRect.width, std::trunc(g.drawableSize.width));
}

// The same geometry goes through a failing pass, a too small one and a good one. This shows that a
// NaN is not left behind in g to spoil later layouts.
TEST(OutputsMapLayout, ANotANumberRectangleFallsBackAndLaterPassesWork) {
  MapGeometry g;
  EXPECT_EQ(LayoutPass(g, {400, 300}, {0, 0, NAN, 300}, {0, 0, 1920, 1080}), LayoutOutcome::NotANumber);
  EXPECT_EQ(LayoutPass(g, {400, 300}, {0, 0, 0.5, 300}, {0, 0, 1920, 1080}), LayoutOutcome::TooSmall);
  EXPECT_EQ(LayoutPass(g, {400, 300}, {0, 0, 400, 300}, {0, 0, 1920, 1080}), LayoutOutcome::Done);
  EXPECT_GT(g.realSourceZoomFactor, 0);
  // A world without width leaves the zoom as it was.
  const double before = g.realSourceZoomFactor;
  // The zoom is the drawn width divided by the world's width, so a width of 0 would make it
  // infinite. The pass still reports Done and keeps the last usable zoom.
  EXPECT_EQ(LayoutPass(g, {400, 300}, {0, 0, 400, 300}, {0, 0, 0, 1080}), LayoutOutcome::Done);
  EXPECT_EQ(g.realSourceZoomFactor, before);
  // A view at most twice the margin high.
  MapGeometry small;
  // Twice the margin is 56, more than the view's height of 50, so the starting factor falls back
  // to 1 instead of turning negative.
  small.overlayViewMargin = 28;
  EXPECT_EQ(LayoutPass(small, {400, 50}, {0, 0, 400, 50}, {0, 0, 1920, 1080}), LayoutOutcome::Done);
  EXPECT_TRUE(std::isfinite(small.marginPct));
  EXPECT_GE(small.marginPct, 1);
}

// The flag passed to animate is both input and output: the caller sets it to permit a glide, and
// the animator clears it once the target is reached.
TEST(OutputsMapGlide, NearAtOnceFarWithinSixFrames) {
  VisRectAnimator a;
  bool allow = false;
  const Size2D d{400, 300};
  // The first call has no earlier rectangle to glide from and shows its target directly.
  EXPECT_EQ(a.animate({0, 0, 400, 300}, d, allow), (Rect2D{0, 0, 400, 300}));
  allow = true;
  // A move of 5 points is near enough to jump, and the jump uses up the permission. It has to be
  // set again before the far move below.
  EXPECT_EQ(a.animate({5, 0, 400, 300}, d, allow), (Rect2D{5, 0, 400, 300}));
  EXPECT_FALSE(allow);
  allow = true;
  const Rect2D far{305, 0, 400, 300};
  double last = 5;
  int frames = 0;
  Rect2D shown;
  // The glide must land exactly on the target, since the loop compares for equality. The limit of
  // 20 frames turns a glide that never lands into a failure instead of a hang. No frame may step
  // back.
  do {
    shown = a.animate(far, d, allow);
    ++frames;
    EXPECT_GE(shown.x, last);
    last = shown.x;
  } while (shown.x != far.x && frames < 20);
  EXPECT_LE(frames, 6);
  // At least three frames are required, so a plain jump to the far target would fail here.
  EXPECT_GT(frames, 2);
  EXPECT_FALSE(a.animating());
  EXPECT_FALSE(allow);
}

TEST(OutputsMapWheel, WhatAnEventDoes) {
  const Rect2D v{100, 200, 400, 300};
  WheelInput plain;
  plain.dy = 1;
  plain.visible = v;
  WheelPlan p = PlanScrollWheel(plain);
  ASSERT_EQ(p.kind, WheelPlan::Scroll);
  // The step is 400 / 10 = 40 even though the scroll is vertical. A positive dy lowers y, 200 - 40
  // = 160.
  EXPECT_EQ(p.scrollTo, (Rect2D{100, 160, 400, 300}));  // a tenth of the width, up
  plain.dy = -1;
  EXPECT_EQ(PlanScrollWheel(plain).scrollTo, (Rect2D{100, 240, 400, 300}));
  // Copied from plain after its dy became -1, as are the inputs below. Shift turns that notch
  // sideways, so x goes from 100 to 140 and y stays.
  WheelInput shift = plain;
  shift.shift = true;
  EXPECT_EQ(PlanScrollWheel(shift).scrollTo, (Rect2D{140, 200, 400, 300}));
  WheelInput precise = plain;
  precise.precise = true;
  precise.dx = 8;
  precise.dy = 8;
  // Equal precise deltas of 8 move x by 40 and y by 30, in proportion to the view's width and
  // height. Notches use the width for both axes.
  EXPECT_EQ(PlanScrollWheel(precise).scrollTo, (Rect2D{60, 170, 400, 300}));
  WheelInput momentum = plain;
  momentum.momentum = true;
  EXPECT_EQ(PlanScrollWheel(momentum).kind, WheelPlan::FocusOnly);
  WheelInput zoom = plain;
  zoom.commandOrOption = true;
  zoom.dy = 3;
  p = PlanScrollWheel(zoom);
  EXPECT_EQ(p.kind, WheelPlan::Zoom);
  EXPECT_EQ(p.zoomBy, 3);
  // Over the mini-map a wheel event zooms without any modifier key.
  WheelInput mini = plain;
  mini.inMiniMap = true;
  EXPECT_EQ(PlanScrollWheel(mini).kind, WheelPlan::Zoom);
  // All deltas are zero here, so there is neither a scroll nor a zoom to plan.
  WheelInput none;
  EXPECT_EQ(PlanScrollWheel(none).kind, WheelPlan::Nothing);
}

TEST(OutputsMapCursor, WhatLiesUnderTheMouse) {
  MapGeometry g;
  g.miniMapRect = {300, 0, 100, 75};
  g.drawableMetaRect = {20, 100, 200, 100};
  // Half a view point per world unit. A world coordinate is the mouse position less the drawn
  // area's origin, divided by this: (70 - 20) / 0.5 = 100 and (150 - 100) / 0.5 = 100.
  g.zoomedSize = {0.5, 0.5};
  const Rect2D visible{0, 0, 400, 300};
  struct Case {
    Point2D p;
    int mapType;
    bool miniDown, moved, sel, inside;
    CursorKind kind;
    const char* world;
    const char* pixel;
  };
  // The point (250, 250) lies outside the drawn area, yet inside the selection it still gets
  // coordinates: (250 - 20) / 0.5 = 460 and (250 - 100) / 0.5 = 300. Map type 1 shows no world
  // text. Outside the visible part, a mouse-moved event keeps the cursor, while another event sets
  // the arrow.
  const Case cases[] = {
      {{350, 20}, 0, false, false, false, false, CursorKind::OpenHand, "", ""},
      {{350, 20}, 0, true, false, false, false, CursorKind::ClosedHand, "", ""},
      {{70, 150}, 0, false, false, false, false, CursorKind::Coordinates, "100\n100", ""},
      {{70, 150}, 0, false, false, true, true, CursorKind::Coordinates, "100\n100", "7\n9"},
      {{70, 150}, 1, false, false, true, true, CursorKind::Coordinates, "", "7\n9"},
      {{250, 250}, 0, false, false, true, true, CursorKind::Coordinates, "460\n300", "7\n9"},
      {{250, 250}, 0, false, false, true, false, CursorKind::Arrow, "", ""},
      {{250, 250}, 0, false, true, false, false, CursorKind::Arrow, "", ""},
      {{450, 250}, 0, false, true, false, false, CursorKind::Keep, "", ""},
      {{450, 250}, 0, false, false, false, false, CursorKind::Arrow, "", ""},
  };
  for (const Case& c : cases) {
    CursorInput in;
    in.p = c.p;
    in.mapType = c.mapType;
    in.miniMapMouseDown = c.miniDown;
    in.mouseMovedEvent = c.moved;
    in.visible = visible;
    in.hasSelection = c.sel;
    in.insideSelection = c.inside;
    // The fractions are cut off, not rounded: 7.9 and 9.2 print as 7 and 9.
    in.selectionPixel = {7.9, 9.2};
    const CursorChoice got = ChooseCursor(g, in);
    EXPECT_EQ(got.kind, c.kind) << c.p.x << "," << c.p.y << " type " << c.mapType;
    EXPECT_EQ(got.worldText, c.world) << c.p.x << "," << c.p.y;
    EXPECT_EQ(got.pixelText, c.pixel) << c.p.x << "," << c.p.y;
  }
}

TEST(OutputsMapMirror, TheFocusPointOfASelection) {
  EXPECT_EQ(MirrorFocusPoint({200, 0, 40, 20}, {300, 200}).x, 220);
  // The selection's centre is at 70, nearer to the edge than half the view's width. The focus is
  // held at 300 / 2 = 150 so that the view does not start before zero.
  EXPECT_EQ(MirrorFocusPoint({50, 0, 40, 20}, {300, 200}).x, 150);
  // Wider than the view: the centre of the widened rectangle.
  EXPECT_EQ(MirrorFocusPoint({100, 0, 400, 20}, {300, 200}).x, 375);
  // With the first argument false, even mirror-now has no effect.
  EXPECT_FALSE(ShouldMirror(false, true, false));
  EXPECT_TRUE(ShouldMirror(true, false, false));
  EXPECT_FALSE(ShouldMirror(true, false, true));  // during a press
  EXPECT_TRUE(ShouldMirror(true, true, true));    // mirror-now
}

// ---- The draw list ----

MapDrawItem Item(int mixIndex, Rect2D r) {
  MapDrawItem i;
  i.mixIndex = mixIndex;
  i.worldrect = r;
  i.worldBounds = r;
  // Corners run top-left, bottom-left, bottom-right, top-right. The checks on corner indices and
  // on a quad's first point rely on this order.
  i.worldVerts = {Point2D{r.x, r.y}, {r.x, r.maxY()}, {r.maxX(), r.maxY()}, {r.maxX(), r.y}};
  i.colour = {1, 0, 0, 1};
  i.colourId = mixIndex;
  i.name = "mix " + std::to_string(mixIndex);
  return i;
}

TEST(OutputsMapDrawing, WhichItemsAreDrawnAndInWhichOrder) {
  std::vector<MapDrawItem> items = {Item(1, {0, 0, 10, 10}), Item(2, {0, 0, 10, 10}), Item(3, {0, 0, 10, 10}),
                                    Item(4, {0, 0, 10, 10})};
  items[1].hidden = true;
  items[2].hasChildOutputs = true;
  items[2].allChildOutputsHaveSameRotation = false;
  ItemPlan p = PlanItems(items, 0, 0);
  // The order holds positions in the item list, not mix indices, and still includes items that are
  // not drawn. The draw state is likewise indexed by position.
  EXPECT_EQ(p.order, (std::vector<int>{1, 2, 3, 0}));  // the selection last
  // Item 1 is hidden and item 2 has child outputs of differing rotation, so both get state 0. Once
  // the children share a rotation, item 2 is drawn.
  EXPECT_EQ(p.drawState, (std::vector<int>{1, 0, 0, 1}));
  items[2].allChildOutputsHaveSameRotation = true;
  EXPECT_EQ(PlanItems(items, -1, 0).drawState, (std::vector<int>{1, 0, 1, 1}));

  // The Mixes map: a multi-mix is never drawn, its members follow it.
  std::vector<MapDrawItem> mixes = {Item(1, {}), Item(2, {}), Item(3, {}), Item(4, {})};
  mixes[2].isMultiMix = true;
  mixes[0].isMultiMixMember = true;
  mixes[3].isMultiMixMember = true;
  p = PlanItems(mixes, 2, 2);
  // The selected multi-mix at position 2 comes after the ordinary mix, and its members 0 and 3
  // follow it so that they are drawn on top.
  EXPECT_EQ(p.order, (std::vector<int>{1, 2, 0, 3}));
  EXPECT_EQ(p.drawState, (std::vector<int>{1, 1, 0, 1}));

  // The selected-output map: the selection, its parent, and its siblings as
  // context.
  std::vector<MapDrawItem> family = {Item(10, {}), Item(11, {}), Item(12, {}), Item(20, {})};
  // Children are named by mix index (11, 12), while the resulting order uses positions 1 and 2.
  family[0].children = {11, 12};
  family[1].parentMix = 10;
  family[1].parentChildren = {11, 12};
  p = PlanItems(family, 1, 1);
  // State 1 is a normal item, 2 is context and 0 is left out. With output 11 selected, its parent
  // 10 is normal, its sibling 12 is context and the unrelated 20 is left out.
  EXPECT_EQ(p.drawState, (std::vector<int>{1, 1, 2, 0}));
  p = PlanItems(family, 0, 1);
  EXPECT_EQ(p.order, (std::vector<int>{3, 0, 1, 2}));  // the children after the parent
  EXPECT_EQ(p.drawState, (std::vector<int>{1, 2, 2, 0}));
}

TEST(OutputsMapDrawing, FillAlphaAndOutlines) {
  const Rgba c{0.2f, 0.4f, 0.6f, 1};
  struct Case {
    ItemStyleInput in;
    float alpha;
    Rgba outline;
  };
  const Rgba chosenOutline{0.85098f, 0.85098f, 0.85098f, 1};
  ItemStyleInput chosen;
  chosen.chosen = true;
  ItemStyleInput zoomedIn = chosen;
  // The more transparent fill needs enough zoom as well as the pixel size: with the same 41 x 41,
  // a zoomed width of 5 gives 0.82 but 4 stays at 0.94.
  zoomedIn.zoomedPixelSize = {41, 41};
  zoomedIn.zoomedSizeWidth = 5;
  ItemStyleInput notZoomedEnough = zoomedIn;
  notZoomedEnough.zoomedSizeWidth = 4;
  ItemStyleInput dimmed = chosen;
  dimmed.dimmedOutput = true;
  ItemStyleInput other;
  ItemStyleInput context;
  context.context = true;
  ItemStyleInput dimmedOther;
  dimmedOther.dimmedOutput = true;
  ItemStyleInput member = other;
  member.multiMixMember = true;
  ItemStyleInput memberEdit = member;
  memberEdit.multiMixEditMode = true;
  // The nudge outline fades with the countdown, from white at 10 to two-thirds grey at 3, while
  // the fill keeps its alpha.
  ItemStyleInput nudged = chosen;
  nudged.selected = true;
  nudged.nudgeCountDown = 10;
  ItemStyleInput nudgedLater = nudged;
  nudgedLater.nudgeCountDown = 3;
  const Case cases[] = {
      {chosen, 0.94f, chosenOutline},
      {zoomedIn, 0.82f, chosenOutline},
      {notZoomedEnough, 0.94f, chosenOutline},
      {dimmed, 0.6f, chosenOutline},
      {other, 0.35f, {0.35f, 0.35f, 0.35f, 0.35f}},
      {context, 0.1f, {0.35f, 0.35f, 0.35f, 0.1f}},
      {dimmedOther, 0.1f, {0.35f, 0.35f, 0.35f, 0.35f}},
      {member, 0.35f, {0, 0.6667f, 0, 1}},
      {memberEdit, 0.35f, {0, 1, 0, 1}},
      {nudged, 0.94f, {1, 1, 1, 1}},
      {nudgedLater, 0.94f, {0.6667f, 0.6667f, 0.6667f, 1}},
  };
  int n = 0;
  for (const Case& k : cases) {
    const ItemStyle s = StyleItem(c, k.in);
    EXPECT_FLOAT_EQ(s.fill[3], k.alpha) << "case " << n;
    EXPECT_EQ(s.outline, k.outline) << "case " << n;
    EXPECT_EQ(s.fill[0], c[0]);
    ++n;
  }
  EXPECT_FALSE(StyleItem(c, chosen).hasLabelMultiplier);
  // The label of a context item is as faint as its fill, at alpha 0.1. Another unchosen item's
  // label keeps 0.7 although its fill is at 0.35.
  EXPECT_EQ(StyleItem(c, context).labelMultiplier, (Rgba{0.7f, 0.7f, 0.7f, 0.1f}));
  EXPECT_EQ(StyleItem(c, other).labelMultiplier, (Rgba{0.7f, 0.7f, 0.7f, 0.7f}));
}

TEST(OutputsMapDrawing, TheOutOfBoundsBand) {
  // 1 pixel past the right edge of a 100-wide surface, 3 view points = 2
  // world pixels: the band reaches 2 further.
  const double grow = std::trunc(3 / 1.5);
  // Corners 2 and 3 form the right edge, at 101 on a surface that ends at 100. Only these two may
  // move out, to 101 + 2 = 103.
  const Corners c{Point2D{90, 10}, {90, 20}, {101, 20}, {101, 10}};
  const Corners moved = GrowOutOfBounds(c, {0, 0, 100, 50}, {90, 10, 11, 10}, grow);
  EXPECT_EQ(moved[2].x, 103);
  EXPECT_EQ(moved[3].x, 103);
  EXPECT_EQ(moved[0].x, 90);
  EXPECT_EQ(moved[0].y, 10);  // far from the other edges
  // Outside the surface: x 100..103, three pixels.
  EXPECT_EQ(moved[2].x - 100, 3);
}

TEST(OutputsMapDrawing, SnapLinesMergeAndKeepTheirPatterns) {
  const std::vector<Rect2D> parsed =
      ParseSnapLines({"{{10, 0}, {1, 50}}", "{{10, 40}, {1, 30}}", "{{0, 5}, {80, 1}}", "garbage", "{{nan, 1}, {1, 1}}"});
  // Text that is no rectangle and a rectangle holding a NaN are both dropped, which leaves three
  // of the five.
  ASSERT_EQ(parsed.size(), 3u);
  // The first two lines share x 10 and overlap, covering 0 to 50 and 40 to 70, so they join into 0
  // to 70. The list keeps its length, so positions still match the input.
  const std::vector<Rect2D> merged = MergeSnapLines(parsed);
  EXPECT_EQ(merged[0], (Rect2D{10, 0, 1, 70}));  // the union
  EXPECT_EQ(merged[1], (Rect2D{10, 0, 1, 70}));  // absorbed, drawn again
  EXPECT_EQ(merged[2], (Rect2D{0, 5, 80, 1}));
  DrawList out;
  AppendSnapLines(out, parsed, kSnapGreen, true);
  AppendSnapLines(out, {{0, 0, 5, 1}}, kSnapOrange, false);
  ASSERT_EQ(out.size(), 4u);
  // The bits of 0x3333 give two pixels on and two off, those of 0x7777 three on and one off, so
  // the two kinds of line differ in pattern as well as colour.
  EXPECT_EQ(out[0].stipple, 0x3333);
  // A rectangle taller than wide becomes one vertical line along its left edge, drawn from the
  // bottom up. A wide one runs from left to right along its top.
  EXPECT_EQ(out[0].pts, (std::vector<Point2D>{{10, 70}, {10, 0}}));
  EXPECT_EQ(out[2].pts, (std::vector<Point2D>{{0, 5}, {80, 5}}));
  EXPECT_EQ(out[3].stipple, 0x7777);
}

// Runs the steps in the order they depend on each other: the layout pass sets the sizes from which
// the drawable rectangles are then taken.
MapGeometry LaidOut(Rect2D world) {
  MapGeometry g;
  g.overlayViewMargin = 28;
  LayoutPass(g, {400, 300}, {0, 0, 400, 300}, world);
  CalculateDrawableRects(g);
  CalculateMiniMapRect(g, {0, 0, 400, 300});
  return g;
}

size_t CountLabels(const DrawList& list, const std::string& text) {
  size_t n = 0;
  for (const DrawOp& op : list)
    if (op.kind == DrawOp::Label && op.text == text) ++n;
  return n;
}

TEST(OutputsMapDrawing, TheFrame) {
  const MapGeometry g = LaidOut({0, 0, 1920, 1080});
  MapFrameInput in;
  in.geometry = &g;
  in.visible = in.shown = {0, 0, 400, 300};
  in.worldRect = {0, 0, 1920, 1080};
  in.items = {Item(1, {0, 0, 960, 1080}), Item(2, {960, 0, 960, 1080}), Item(3, {0, 0, 10, 10})};
  in.items[2].colourId = 256;
  // 52 is the least height that shows "Flip". Both large items get it, so the single label counted
  // below can only be due to the selection.
  in.items[1].drawableHeight = 52;
  in.items[0].drawableHeight = 52;
  in.selected = 1;
  MapFrame f = BuildMapFrame(in);
  EXPECT_EQ(f.didDraw, (std::vector<int>{1, 1, 1}));
  EXPECT_EQ(CountLabels(f.itemsList, "mix 1"), 1u);
  EXPECT_EQ(CountLabels(f.itemsList, "mix 3"), 0u);  // identity 256
  EXPECT_EQ(CountLabels(f.itemsList, "Flip"), 1u);   // the selection only
  EXPECT_EQ(CountLabels(f.frame, kGlobalSurfaceTitle), 1u);
  EXPECT_EQ(CountLabels(f.frame, kSnapLegend1), 0u);
  // The surface: black, outlined blue.
  ASSERT_EQ(f.globalList.size(), 2u);
  EXPECT_EQ(f.globalList[0].colour, kSurfaceFill);
  EXPECT_EQ(f.globalList[1].colour, kSurfaceOutline);
  // The selection's fill is the last quad of the items.
  const DrawOp* lastFill = nullptr;
  // Later quads cover earlier ones, so the last fill found is the one on top. Its first corner
  // identifies the item.
  for (const DrawOp& op : f.itemsList)
    if (op.kind == DrawOp::Quad) lastFill = &op;
  ASSERT_NE(lastFill, nullptr);
  EXPECT_EQ(lastFill->pts[0], (Point2D{960, 0}));
  // The title sits at the bottom.
  for (const DrawOp& op : f.frame) {
    if (op.kind == DrawOp::Label && op.text == kGlobalSurfaceTitle) {
      EXPECT_EQ(op.rect.maxY(), 300);
    }
  }

  // A short selection shows no "Flip"; snap lines bring the legend.
  in.items[1].drawableHeight = 51;
  // Orange lines alone are enough to bring up both legend texts.
  in.snapOrangeLines = {"{{5, 5}, {1, 100}}"};
  f = BuildMapFrame(in);
  EXPECT_EQ(CountLabels(f.itemsList, "Flip"), 0u);
  EXPECT_EQ(CountLabels(f.frame, kSnapLegend1), 1u);
  EXPECT_EQ(CountLabels(f.frame, kSnapLegend2), 1u);
}

// A frame of a map type over a 1920 x 1080 world shown 400 x 300.
MapFrameInput FrameOver(const MapGeometry& g, int mapType) {
  MapFrameInput in;
  in.mapType = mapType;
  // The input holds a pointer to the geometry, so g must outlive it.
  in.geometry = &g;
  in.visible = in.shown = {0, 0, 400, 300};
  in.worldRect = {0, 0, 1920, 1080};
  return in;
}

// Neighbouring mixes of the Mixes map (a wide one, a 10-pixel divider, a
// wide one): each name keeps inside its item, at full size where it fits,
// else smaller or shortened, else not at all; none prints over another.
TEST(OutputsMapDrawing, ItemNamesKeepInsideTheirItems) {
  const MapGeometry g = LaidOut({0, 0, 1920, 1080});
  MapFrameInput in = FrameOver(g, 0);
  // At the layout's zoom of about 0.146, the items are roughly 102, 1.5, 44 and 133 points wide.
  // This makes one case each of a name that fits, none, a shortened one and another that fits.
  in.items = {Item(30, {0, 0, 700, 270}), Item(42, {700, 0, 10, 270}), Item(33, {710, 0, 300, 270}),
              Item(34, {1010, 0, 910, 270})};
  in.items[0].name = "Preview Mix";
  in.items[1].name = "Divider Mix";
  in.items[2].name = "Program Mix With A Long Name";
  in.items[3].name = "Output Mix";
  const MapFrame f = BuildMapFrame(in);
  std::vector<const DrawOp*> labels;
  for (const DrawOp& op : f.itemsList)
    if (op.kind == DrawOp::Label) labels.push_back(&op);
  ASSERT_EQ(labels.size(), 3u) << "the divider is too narrow for any name";
  EXPECT_EQ(labels[0]->text, "Preview Mix");
  EXPECT_EQ(labels[0]->fontSize, 11);
  // The ellipsis takes several bytes in UTF-8, so the text is converted to a QString to compare
  // its last character.
  EXPECT_TRUE(QString::fromStdString(labels[1]->text).endsWith(QChar(0x2026))) << labels[1]->text;
  EXPECT_TRUE(std::string("Program Mix With A Long Name").starts_with(labels[1]->text.substr(0, 4)));
  EXPECT_EQ(labels[2]->text, "Output Mix");
  // Leaves out the divider, which has no label, so that labels and items pair up by index.
  const std::vector<Rect2D> items = {in.items[0].worldrect, in.items[2].worldrect, in.items[3].worldrect};
  for (size_t i = 0; i < labels.size(); ++i) {
    const Rect2D& r = labels[i]->rect;
    EXPECT_GE(r.x, items[i].x) << labels[i]->text;
    EXPECT_LE(r.maxX(), items[i].maxX()) << labels[i]->text;
    if (i > 0) EXPECT_LE(labels[i - 1]->rect.maxX(), r.x) << labels[i - 1]->text << " over " << labels[i]->text;
  }
}

// On the Mixes map an output's faint name under its mixes' names goes; one
// clear of them stays.
TEST(OutputsMapDrawing, AnOutputsFaintNameUnderAMixsNameGoes) {
  const MapGeometry g = LaidOut({0, 0, 1920, 1080});
  MapFrameInput in = FrameOver(g, 2);
  // The first two items share the same rectangle, so their names would fall on the same spot. The
  // third fills the lower half, clear of both.
  in.items = {Item(1, {0, 0, 1920, 540}), Item(2, {0, 0, 1920, 540}), Item(3, {0, 540, 1920, 540})};
  in.items[0].isOutput = in.items[2].isOutput = true;
  in.items[0].name = "Show Output - NO DMX Master";
  in.items[1].name = "Output Mix";
  in.items[2].name = "Side Output";
  const MapFrame f = BuildMapFrame(in);
  EXPECT_EQ(CountLabels(f.itemsList, "Output Mix"), 1u);
  EXPECT_EQ(CountLabels(f.itemsList, "Show Output - NO DMX Master"), 0u);
  EXPECT_EQ(CountLabels(f.itemsList, "Side Output"), 1u);
}

TEST(OutputsMapDrawing, TheSelectedOutputMap) {
  const MapGeometry g = LaidOut({0, 0, 960, 1080});
  MapFrameInput in;
  in.mapType = 1;
  in.geometry = &g;
  in.visible = in.shown = {0, 0, 400, 300};
  in.worldRect = {0, 0, 1920, 1080};
  in.items = {Item(1, {0, 0, 960, 1080}), Item(2, {960, 0, 960, 1080})};
  MapFrame f = BuildMapFrame(in);
  // Without a selection this map has nothing to show: the frame ends after its title and no item
  // is marked as drawn.
  EXPECT_TRUE(f.stoppedEarly);
  EXPECT_EQ(f.didDraw, (std::vector<int>{0, 0}));
  EXPECT_TRUE(f.itemsList.empty());
  EXPECT_EQ(CountLabels(f.frame, kSelectedOutputTitle), 1u);
  for (const DrawOp& op : f.frame) {
    if (op.kind == DrawOp::Label && op.text == kSelectedOutputTitle) {
      // Under the mode bar over the map's top edge.
      EXPECT_EQ(op.rect.y, g.overlayViewMargin);
    }
  }

  in.selected = 0;
  f = BuildMapFrame(in);
  EXPECT_FALSE(f.stoppedEarly);
  EXPECT_TRUE(f.globalList.empty());  // no surface on this map
  EXPECT_FALSE(f.drewKeystoneHandles);
  // Handles need this mode, a selection and map type 1 together. The last check returns to type 0
  // with the mode still set and expects none.
  in.editKeystoneWarpMode = 2;
  f = BuildMapFrame(in);
  EXPECT_TRUE(f.drewKeystoneHandles);
  EXPECT_EQ(CountLabels(f.itemsList, "\u25EF"), 4u);
  EXPECT_GT(KeystoneHandleSize().width, 0);
  // A key-stone's moved corners carry the handles.
  in.keystoneCorners = Corners{Point2D{5, 5}, {0, 1080}, {960, 1080}, {960, 0}};
  f = BuildMapFrame(in);
  // A handle is centred on its corner, so the label's middle is compared with x = 5. The other
  // three corners lie at 0 or 960 and cannot match by accident.
  bool onMoved = false;
  for (const DrawOp& op : f.itemsList)
    if (op.kind == DrawOp::Label && op.text == "\u25EF" && std::fabs(op.rect.x + op.rect.width / 2 - 5) < 1e-9)
      onMoved = true;
  EXPECT_TRUE(onMoved);
  in.mapType = 0;
  f = BuildMapFrame(in);
  EXPECT_FALSE(f.drewKeystoneHandles);
}

}  // namespace
