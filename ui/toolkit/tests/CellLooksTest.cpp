// The look records, caches and geometry of the themed cells, without a
// display: keys, cache rules and the rectangles the drawing follows.
#include <gtest/gtest.h>

#include <QPainter>

#include "ui/toolkit/CellLooks.h"
#include "ui/toolkit/StretchImage.h"

namespace {

using namespace zelo;

// Checks the themed cells by calling their cache and layout functions directly with frames and
// state records. The cache tests count entries and drawing calls to show when an image is shared,
// stretched, redrawn or refused. The geometry tests then feed in simple frames and compare the
// rectangles, arrows and text positions with sums written out term by term, so a failing line
// shows which offset moved. The button image cache is shared by the process, so its test empties
// it before counting.
TEST(ButtonLookCache, SmallFramesAreDrawnDirectlyAndAlikeKeysShareAnEntry) {
  ButtonImageCache().clearForTesting();
  ButtonState key;
  key.hudButtonType = HudButtonFlat;
  key.cache = 1;
  key.isEnabled = 1;
  // Each size fails in one direction only, 15 in width and 9 in height, so either one alone is
  // enough to refuse the cache.
  for (Size2D small : {Size2D{15, 22}, Size2D{80, 9}}) {
    // The call writes into the record it is given, so each size starts from a fresh copy with
    // caching on.
    ButtonState k = key;
    EXPECT_EQ(ButtonImageFor(k, small), nullptr);
    EXPECT_EQ(k.cache, 0) << "the caller's record is told to draw directly";
  }
  EXPECT_EQ(ButtonImageCache().size(), 0u);
  ButtonState a = key, b = key;
  ButtonImage* first = ButtonImageFor(a, {80, 22});
  ButtonImage* second = ButtonImageFor(b, {120, 30});
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first, second) << "the key holds no size";
  EXPECT_EQ(ButtonImageCache().size(), 1u);
  // Background colours count by identity: two equal but distinct objects
  // make two entries.
  int red1 = 0, red2 = 0;
  ButtonState c = key, d = key;
  c.customBackgroundColor = &red1;
  d.customBackgroundColor = &red2;
  EXPECT_NE(ButtonImageFor(c, {80, 22}), ButtonImageFor(d, {80, 22}));
  // One entry for the shared key and one for each background object.
  EXPECT_EQ(ButtonImageCache().size(), 3u);
  // The size is large enough here, so the null comes from the record's own cache setting.
  ButtonState uncached = key;
  uncached.cache = 0;
  EXPECT_EQ(ButtonImageFor(uncached, {80, 22}), nullptr);
}

// Follows one slot through four requests. Width 80 fills it, 120 keeps the image, 60 drops it and
// draws again, and 40 with dropping switched off keeps the 60 wide one. That makes two drawings,
// which the counter confirms apart from the reported flag.
TEST(ButtonLookCache, ALargerImageIsDroppedAndASmallerOneStretched) {
  std::unique_ptr<StretchImage> slot;
  int draws = 0;
  auto draw = [&](QPainter& p) {
    ++draws;
    p.fillRect(QRectF(0, 0, 4, 4), Qt::white);
  };
  bool drew = false;
  FillCachedLook(slot, 8, 8, {80, 22}, true, draw, &drew);
  EXPECT_TRUE(drew);
  // The flag is still true from the first call, so the function must write false itself when it
  // reuses an image.
  FillCachedLook(slot, 8, 8, {120, 22}, true, draw, &drew);
  EXPECT_FALSE(drew) << "a larger frame stretches the image";
  EXPECT_EQ(slot->width(), 80);
  FillCachedLook(slot, 8, 8, {60, 22}, true, draw, &drew);
  EXPECT_TRUE(drew) << "a smaller frame redraws at its size";
  EXPECT_EQ(slot->width(), 60);
  FillCachedLook(slot, 8, 30, {40, 22}, false, draw, &drew);
  EXPECT_FALSE(drew) << "caches that never drop keep their first image";
  EXPECT_EQ(draws, 2);
}

TEST(ButtonLookCache, SymbolCharacterAndPackedState) {
  EXPECT_EQ(SymbolCharOfTitle(HudButtonSymbolSquare, u"\uFF0D"), 0xFF0D);
  EXPECT_EQ(SymbolCharOfTitle(HudButtonSymbolSquare, u"\uFF0D\uFF0B"), 0) << "two characters: no glyph";
  EXPECT_EQ(SymbolCharOfTitle(0, u"x"), 0) << "only the symbol kinds have one";
  // -1 becomes 3, the value of its two low bits in two's complement, so the packed state is not
  // negative.
  EXPECT_EQ(PackedButtonState(-1), 3);
  EXPECT_EQ(PackedButtonState(1), 1);
}

TEST(ButtonGeometry, BezelFrames) {
  const Rect2D f{10, 20, 100, 22};
  // Textured, regular: origin +0.5, width -3, height -4, y +1; style 8 one
  // point lower and its title one higher than style 11.
  const TexturedBezelLayout s11 = TexturedBezelFrame(f, true, kControlSizeRegular, 11, false);
  // 10 + 0.5, 20 + 0.5 + 1, 100 - 3 and 22 - 4.
  EXPECT_EQ(s11.frame, (Rect2D{10.5, 21.5, 97, 18}));
  EXPECT_EQ(s11.titleOffset, 0);
  const TexturedBezelLayout s8 = TexturedBezelFrame(f, true, kControlSizeRegular, 8, false);
  EXPECT_EQ(s8.frame.height, 17);
  EXPECT_EQ(s8.titleOffset, -1);
  EXPECT_EQ(TexturedBezelFrame(f, true, kControlSizeRegular, 11, true).frame.y, 23.5) << "in a table 2 lower";
  // With the first flag off the frame comes back untouched.
  EXPECT_EQ(TexturedBezelFrame(f, false, kControlSizeRegular, 11, false).frame, f);
  // Round rect, mini: y +1, height -5. Rounded, small: origin +4.5, width
  // -9, height -12.
  EXPECT_EQ(RoundRectBezelFrame(f, true, kControlSizeMini), (Rect2D{11.5, 21, 97, 17}));
  EXPECT_EQ(RoundedBezelFrame(f, kControlSizeSmall), (Rect2D{14.5, 24.5, 91, 10}));
}

TEST(ButtonGeometry, CheckBoxAndRadioIndicators) {
  IndicatorPlacement plainView;
  plainView.view = IndicatorViewKind::kOther;
  plainView.viewBoundsHeight = 20;
  // 0.5, plus 0 for centring, plus 2 because the frame is higher than 16,
  // plus 2 for the regular size.
  const Rect2D box = CheckIndicatorBox({0, 0, 20, 20}, false, kControlSizeRegular, kImageLeft, plainView);
  EXPECT_EQ(box.y, 4.5);
  EXPECT_EQ(box.width, 13);
  EXPECT_EQ(box.height, 12);
  // Same frame and size as above; only the radio flag raises the height from 12 to 13.
  EXPECT_EQ(CheckIndicatorBox({0, 0, 20, 20}, true, kControlSizeRegular, kImageLeft, plainView).height, 13)
      << "a radio box is as high as it is wide";
  EXPECT_EQ(CheckMarkWidth(kControlSizeMini), 1.5);
  EXPECT_EQ(CheckMarkWidth(kControlSizeSmall), 2);
  EXPECT_EQ(CheckMarkWidth(kControlSizeRegular), 2);
  IndicatorPlacement table;
  table.view = IndicatorViewKind::kTable;
  EXPECT_EQ(CheckIndicatorBox({0, 0, 20, 16}, false, kControlSizeSmall, kImageLeft, table).y, 0.5 + 1 + 3);
  // 30 wide, less the 13 of the box and a gap of 1.5, gives 15.5. Adding the frame's x of 40 would
  // give 55.5.
  EXPECT_EQ(CheckIndicatorBox({40, 0, 30, 16}, false, kControlSizeRegular, kImageRight, table).x, 30 - 13 - 1.5)
      << "image right counts from 0, not from the frame";
}

TEST(SliderGeometry, ACentredTrackCountsTheOriginOnce) {
  // A frame not at the origin (a table cell): the track centres on the frame.
  const Rect2D frame{0, 100, 200, 20};
  // The frame's top 100 plus half its height, less half the track's 5, plus 0.5 gives 108.
  // Counting the origin twice would put the track at 208, which a frame at 0 could not reveal.
  const Rect2D regular = HorizontalTrackRect(frame, kControlSizeRegular, 0, 0);
  EXPECT_EQ(regular.y, 100 + 10 - 2.5 + 0.5);
  EXPECT_EQ(regular.height, 5);
  const Rect2D vertical = VerticalTrackRect({100, 0, 20, 200}, kControlSizeRegular, 0, 0);
  EXPECT_EQ(vertical.x, 100 + 10 - 2.5 + 0.5);
  // The mini size has its own terms, 2 and 1 in place of 2.5 and 0.5, and lands at 109.
  EXPECT_EQ(VerticalTrackRect({100, 0, 20, 200}, kControlSizeMini, 0, 0).x, 100 + 10 - 2 + 1);
  // Tick marks above put the track near the bottom, below near the top.
  EXPECT_EQ(HorizontalTrackRect(frame, kControlSizeRegular, 5, 1).y, 100 + 20 - 10 + 0.5);
  // Only the last argument differs from the line before, and it moves the track from 110.5 up to
  // 105.5.
  EXPECT_EQ(HorizontalTrackRect(frame, kControlSizeRegular, 5, 0).y, 100 + 5 + 0.5);
}

TEST(SliderGeometry, KnobShapesFollowTheTickMarks) {
  const Rect2D above = HorizontalKnobRect({0, 0, 19, 25}, kControlSizeRegular, 5, 1);
  EXPECT_EQ(above, (Rect2D{-1, 2, 15, 19})) << "a 15 x 19 pointer";
  // The body is what remains of the pointer's rectangle without its tip and sides: 7 by 18.
  const Rect2D body = KnobBodyBelowTicks(HorizontalKnobRect({0, 0, 19, 22}, kControlSizeRegular, 5, 0));
  EXPECT_EQ(body.width, 7);
  EXPECT_EQ(body.height, 18);
  // Without tick marks the knob is as wide as it is high.
  EXPECT_EQ(HorizontalKnobRect({0, 0, 19, 22}, kControlSizeRegular, 0, 0), (Rect2D{3, 3, 15, 15}));
}

TEST(PopUpGeometry, ArrowsBodyAndTitleLimit) {
  EXPECT_EQ(PopUpArrows({0, 0, 100, 20}, kControlSizeRegular, true, true).size(), 1u) << "a pull-down: one arrow";
  // Indexes below are arrow, point, then x or y. The third points lie at 4 and 16, equally far
  // from the middle height of 10.
  const auto two = PopUpArrows({0, 0, 100, 20}, kControlSizeRegular, true, false);
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[0][2][1], 10 - 2 * 2.0 - 2) << "pointing away from each other";
  EXPECT_EQ(two[1][2][1], 10 + 2 * 2.0 + 2);
  // The arrow box is 15 wide, so its middle is at 92.5, and the first point lies 2.5 left of it at
  // 90.
  EXPECT_EQ(two[0][0][0], 100 - 7.5 - 2.5) << "centred in the 15-point arrow box";
  // The arrow box and a margin are taken from the width, leaving 77, or 75 when the flag widens
  // the margin to 10.
  EXPECT_EQ(PopUpTitleLimit(100, kControlSizeRegular, false), 100 - 15 - 8);
  EXPECT_EQ(PopUpTitleLimit(100, kControlSizeRegular, true), 100 - 15 - 10);
  const Rect2D body = PopUpBodyRect({0, 0, 100, 26}, kControlSizeSmall, 22, false, true);
  EXPECT_EQ(body, (Rect2D{0.5, 1.5, 97, 16}));
  EXPECT_EQ(PopUpBodyRect({0, 0, 100, 26}, kControlSizeRegular, 26, true, false).y, 0.5 - 2 + 1);
  // The height is part of the comparison, and setting it back to 0 restores equality because 0 is
  // its default.
  PopUpState a, b;
  b.height = 23;
  EXPECT_FALSE(a == b);
  b.height = 0;
  EXPECT_TRUE(a == b);
}

TEST(SegmentGeometry, SelectedSegmentsAreRoundedOnTheirOuterSideOnly) {
  const Rect2D inner{1.5, 0.5, 297, 21};
  const SegmentPath first = SelectedSegmentPath({1.5, 0.5, 99, 21}, inner, kSegmentStyleRounded, 0, 3, true);
  EXPECT_TRUE(first.roundLeft);
  EXPECT_FALSE(first.roundRight);
  const SegmentPath middle = SelectedSegmentPath({100.5, 0.5, 99, 21}, inner, kSegmentStyleRounded, 1, 3, true);
  EXPECT_FALSE(middle.roundLeft || middle.roundRight);
  // The segment runs to 299.5 and the inner frame to 298.5; the cut falls on the whole number
  // below, 298.
  const SegmentPath last = SelectedSegmentPath({199.5, 0.5, 100, 21}, inner, kSegmentStyleRounded, 2, 3, true);
  EXPECT_TRUE(last.roundRight);
  EXPECT_EQ(last.rect.maxX(), 298) << "cut at the inner frame's whole end";
  EXPECT_EQ(SelectedSegmentPath({199.5, 0.5, 98, 21}, inner, kSegmentStyleSmallSquare, 2, 3, false).rect.width, 95)
      << "a last square segment without text is 3 narrower";
  // A fresh record does not stand for segment 0, so a look of the whole control cannot be taken
  // for that of its first segment.
  SegCellState whole, one;
  one.segment = 0;
  EXPECT_FALSE(whole == one);
}

TEST(BadgeGeometry, OneCharacterIsACircleLongerTextsAPill) {
  // A text 7 wide gets 14 of room around it, which makes 21 by 20, yet the outline must still be
  // square to draw a circle.
  const CircledStringLayout one = LayOutCircledString(7, 13, 12, true, false);
  EXPECT_TRUE(one.circle);
  EXPECT_EQ(one.width, 7 + 14);
  EXPECT_EQ(one.height, 13 + 7);
  EXPECT_EQ(one.outline.width, one.outline.height);
  // The longer text gets only 7 extra, so 14 also ends at 21 wide: the shape depends on the flag
  // and not on the width.
  const CircledStringLayout two = LayOutCircledString(14, 13, 10, false, false);
  EXPECT_FALSE(two.circle);
  EXPECT_EQ(two.width, 14 + 7);
  EXPECT_EQ(two.textX, 3.0 + 2) << "small type moves right by 2";
  const CircledStringLayout plain = LayOutCircledString(14, 13, 10, false, true);
  EXPECT_EQ(plain.textY, two.textY - 0.99 + 1) << "unflipped: 1 down, no small-type nudge";
  // The frame ends at 180; the 12 wide image stops 2 short of that, so it starts at 166.
  EXPECT_EQ(TabImageX({100, 0, 80, 20}, 12), 166);
}

}  // namespace
