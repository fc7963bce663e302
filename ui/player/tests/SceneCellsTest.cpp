// The scene table's cells and row fills: the adjusted cell frame, the
// check boxes' override look, the slider's tick marks, knob and bar and its
// drag that ends with its edit, the preview cell's thumbnail, button and
// countdown, and the precedence of the row backgrounds.
#include "ui/player/SceneCells.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPainter>
#include <QTest>

#include "ui/player/ScenesView.h"
#include "ui/toolkit/Color.h"
#include "ui/toolkit/GraphicsContext.h"
#include "ui/toolkit/HudTheme.h"

using namespace zelo;

namespace {

QImage Canvas() {
  QImage image(200, 100, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::black);
  return image;
}

// The take column's button, set up as the table's delegate sets it up: its
// title sits in the middle of the cell, whatever the column's width.
TEST(SceneCells, TheTakeButtonsTitleIsCentred) {
  HudButtonCell take;
  take.setTitle("take");
  take.bordered = true;
  take.setButtonType(kMomentaryPushInButton);
  take.imagePosition = kNoImage;
  CellView view;
  view.kind = CellViewKind::kTable;
  view.bounds = {0, 0, 200, 100};
  for (double width : {44.0, 48.0, 70.0}) {
    QImage image = Canvas();
    QPainter p(&image);
    const Rect2D frame{10, 10, width, 20};
    take.drawWithFrame(p, frame, view);
    const Rect2D t = take.lastDraw().titleRect;
    ASSERT_TRUE(take.lastDraw().titleDrawn) << width;
    const double left = t.x - frame.x, right = frame.maxX() - (t.x + t.width - 1);
    EXPECT_LE(std::abs(left - right), 2.0) << "in " << width << ": " << left << " left of the title, " << right << " right";
  }
}

TEST(SceneCells, CellFramesLeaveTheSeparatorAndAudioStripsFree) {
  DScenesDrawingRowStatus s;
  EXPECT_EQ(AdjustCellFrame({0, 10, 50, 20}, s, 20), (Rect2D{0, 10, 50, 20}));
  EXPECT_EQ(s.rowHeight, 20) << "an empty status takes the base height";
  s.drawingRowWithSeparator = true;
  EXPECT_EQ(AdjustCellFrame({0, 10, 50, 40}, s, 20), (Rect2D{0, 30, 50, 20}));
  s.drawingRowWithAudioSidecar = true;
  EXPECT_EQ(AdjustCellFrame({0, 10, 50, 60}, s, 20), (Rect2D{0, 30, 50, 20})) << "the middle band of three";
  s.drawingRowWithSeparator = false;
  EXPECT_EQ(AdjustCellFrame({0, 10, 50, 40}, s, 20), (Rect2D{0, 10, 50, 20}));
}

// The override look (olive border, disabled fill): a freeze or loop cell
// whenever its row loops, the link cell also when its row freezes.
TEST(SceneCells, CheckBoxesOfLoopingOrFreezingRowsShowTheOverride) {
  struct Case {
    bool link, loop, freeze, override;
  };
  const Case cases[] = {{false, false, false, false}, {false, true, false, true},  {false, false, true, false},
                        {true, false, false, false},  {true, true, false, true},   {true, false, true, true}};
  const HudThemeRef theme = HudThemeManager::keyedManager().theme("gradientTheme");
  for (const Case& c : cases) {
    LoopFreezeLinkCell cell;
    cell.setIsLinkCell(c.link);
    cell.state = 1;
    DScenesDrawingRowStatus status;
    status.drawingRowWithLoop = c.loop;
    status.drawingRowWithFreeze = c.freeze;
    QImage image = Canvas();
    QPainter p(&image);
    CellView view;
    view.kind = CellViewKind::kTable;
    cell.drawWithFrame(p, {10, 10, 26, 20}, view, &status);
    const auto& t = cell.lastCheck();
    const std::string what = std::string(c.link ? "link" : "loop") + (c.loop ? " loop" : "") + (c.freeze ? " freeze" : "");
    EXPECT_EQ(t.override, c.override) << what;
    EXPECT_EQ(t.fill, c.override ? "disabledNormalGradient" : "controlGradient") << what;
    ASSERT_TRUE(t.border) << what;
    const QColor border = ToQColor(t.border);
    if (c.override) {
      EXPECT_NEAR(border.redF(), 0.3, 0.01) << what;
      EXPECT_NEAR(border.blueF(), 0.0, 0.01) << what;
      EXPECT_EQ(ToQColor(t.markColor), ToQColor(theme->disabledTextColor())) << what;
    } else {
      EXPECT_EQ(ToQColor(t.markColor), ToQColor(theme->strokeColor())) << what;
    }
    EXPECT_EQ(t.mark, "check");
  }
  // Without a row status the cell draws as an ordinary box.
  LoopFreezeLinkCell cell;
  QImage image = Canvas();
  QPainter p(&image);
  cell.drawWithFrame(p, {10, 10, 26, 20}, CellView{}, nullptr);
  EXPECT_FALSE(cell.lastCheck().override);
  EXPECT_EQ(cell.lastCheck().mark, "");
}

TEST(SceneCells, SliderTickMarksKnobAndBar) {
  ClipListSliderCell cell;
  EXPECT_EQ(cell.homeVal(), -1);
  EXPECT_EQ(cell.numberOfTickMarks, 0);
  cell.setHomeVal(-1);
  EXPECT_EQ(cell.numberOfTickMarks, 0);
  cell.bounds = {0, 0, 120, 20};
  // Three marks without a home value: taller, shifted each its own way.
  cell.numberOfTickMarks = 3;
  for (int i = 0; i < 3; ++i) {
    const Rect2D base = cell.rectOfTickMark(i);
    const Rect2D r = cell.rectOfTickMarkAtIndex(i);
    EXPECT_EQ(r.height, 9) << i;
    EXPECT_EQ(r.y, base.y + 13) << "marks below the bar go lower";
    EXPECT_EQ(r.x - base.x, (std::array<double, 3>{1.5, -0.5, -4})[i]) << i;
  }
  cell.tickMarkPosition = 1;
  EXPECT_EQ(cell.rectOfTickMarkAtIndex(0).y, cell.rectOfTickMark(0).y - 1) << "above: one point higher";
  // A home value keeps the platform's marks.
  cell.setHomeVal(0);
  EXPECT_EQ(cell.numberOfTickMarks, 3);
  EXPECT_EQ(cell.rectOfTickMarkAtIndex(2), cell.rectOfTickMark(2));

  struct Shape {
    int size;
    bool ticks, above;
    Rect2D r;
  };
  const Rect2D k{10, 20, 19, 22};
  const Shape knobs[] = {{kControlSizeRegular, true, false, {9, 20, 15, 19}},
                        {kControlSizeRegular, true, true, {9, 26, 15, 19}},
                        {kControlSizeRegular, false, false, {13, 23, 15, 15}},
                        {kControlSizeSmall, true, true, {11, 21, 11, 13}},
                        {kControlSizeSmall, false, false, {12, 22, 11, 11}},
                        {kControlSizeMini, true, false, {11, 21, 9, 9}},
                        {kControlSizeMini, false, false, {12, 21, 9, 9}}};
  for (const Shape& c : knobs) EXPECT_EQ(ClipListKnobRect(k, c.size, c.ticks, c.above), c.r) << c.size << c.ticks;
  const Rect2D b{0, 0, 100, 20};
  const Shape bars[] = {{kControlSizeRegular, true, false, {0, 5.5, 100, 5}},
                      {kControlSizeRegular, false, false, {0, 8, 100, 5}},
                      {kControlSizeSmall, true, true, {0.5, 12.5, 99, 5}},
                      {kControlSizeSmall, true, false, {0.5, 2.5, 99, 5}},
                      {kControlSizeSmall, false, false, {0.5, 8, 99, 5}},
                      {kControlSizeMini, true, true, {0.5, 14.5, 99, 3}},
                      {kControlSizeMini, true, false, {0.5, 2.5, 99, 3}},
                      {kControlSizeMini, false, false, {0.5, 8.5, 99, 3}}};
  for (const Shape& c : bars) EXPECT_EQ(ClipListBarRect(b, c.size, c.ticks, c.above), c.r) << c.size << c.ticks;

  // The cell draws in a frame 5 narrower, the knob 3 lower than the base's.
  ClipListSliderCell drawn;
  drawn.minValue = -255;
  drawn.maxValue = 255;
  drawn.value = 0;
  QImage image = Canvas();
  QPainter p(&image);
  drawn.drawWithFrame(p, {0, 0, 120, 22});
  EXPECT_EQ(drawn.bounds.width, 115);
  EXPECT_EQ(drawn.lastKnobRect().y, drawn.knobRect().y + 3);
  EXPECT_TRUE(drawn.lastShapes().barFill);
}

class Target : public ClipListSliderTarget {
 public:
  void captureScenesToBeEdited() override { ++captures; }
  std::optional<int32_t> abortEditingIncrement() const override { return recorded; }
  int captures = 0;
  std::optional<int32_t> recorded;
};

// The drag goes on while the list's counter has moved on since the target
// recorded it, and stops once they are equal.
TEST(SceneCells, ASliderDragEndsOnceItsEditWasCancelled) {
  ClipListSlider slider;
  slider.setRange(-255, 255);
  slider.resize(200, 22);
  slider.show();
  Target target;
  int32_t listCounter = 5;
  slider.setTarget(&target);
  slider.setControllerIncrement([&] { return listCounter; });
  target.recorded = 4;
  QTest::mousePress(&slider, Qt::LeftButton, {}, QPoint(100, 11));
  EXPECT_EQ(target.captures, 1) << "the press captures the scenes";
  QTest::mouseMove(&slider, QPoint(120, 11));
  EXPECT_FALSE(slider.trackingStopped());
  target.recorded = 5;  // the edit was cancelled at the list's current count
  QTest::mouseMove(&slider, QPoint(150, 11));
  EXPECT_TRUE(slider.trackingStopped());
  EXPECT_FALSE(slider.isSliderDown());
  const int value = slider.value();
  QTest::mouseMove(&slider, QPoint(190, 11));
  EXPECT_EQ(slider.value(), value) << "no further change";
  QTest::mouseRelease(&slider, Qt::LeftButton, {}, QPoint(190, 11));
}

TEST(SceneCells, PreviewCellPlacesThumbnailButtonAndCountdown) {
  QImage thumb(40, 20, QImage::Format_ARGB32_Premultiplied);
  thumb.fill(Qt::red);
  DScenePreview value;
  value.imageRef = thumb;
  DScenePreviewCell cell;
  QImage image = Canvas();
  QPainter p(&image);
  DScenesDrawingRowStatus status;
  // 15 points wide: the thumbnail has the whole frame.
  cell.drawInteriorWithFrame(p, {0, 0, 15, 20}, &value, status, 20, false);
  ASSERT_TRUE(cell.lastDraw().thumbnail);
  EXPECT_EQ(cell.lastDraw().thumbnail->x, 0);
  EXPECT_FALSE(cell.lastDraw().button) << "not selected";
  // Wider: the first 20 points stay free for the button.
  status = {};
  cell.drawInteriorWithFrame(p, {0, 0, 80, 20}, &value, status, 20, true);
  EXPECT_GE(cell.lastDraw().thumbnail->x, 20);
  ASSERT_TRUE(cell.lastDraw().button);
  EXPECT_EQ(*cell.lastDraw().button, (Rect2D{18, 0, 20, 20}));
  EXPECT_EQ(cell.lastDraw().buttonOpacity, 0.5);
  DScenePreviewCell::setHighlightingButton(true);
  status = {};
  cell.drawInteriorWithFrame(p, {0, 0, 80, 20}, &value, status, 20, true);
  EXPECT_EQ(cell.lastDraw().buttonOpacity, 1.0);
  DScenePreviewCell::setHighlightingButton(false);
  // An audio warning goes into the strip under the frame; the countdown
  // in the middle of it.
  DScenePreview warned;
  warned.audioWarnImageRef = thumb;
  status = {};
  status.drawingRowWithAudioSidecar = true;
  status.drawingAutoFollowTimeLeft = 3600;
  cell.drawInteriorWithFrame(p, {0, 0, 80, 40}, &warned, status, 20, false);
  ASSERT_TRUE(cell.lastDraw().audioWarning);
  EXPECT_GE(cell.lastDraw().audioWarning->y, 20);
  EXPECT_EQ(cell.lastDraw().countdown, "60m");
  EXPECT_FALSE(cell.lastDraw().thumbnail);
}

// ---- Row backgrounds ----

TEST(SceneRowBackgroundTest, PrecedenceOfWarningProgramPreviewAndTake) {
  using F = SceneRowFill;
  DScenesViewController::TableState s;
  s.warningRows = {1};
  s.programRow = 2;
  s.takeManualRow = 4;
  const Rect2D q{0, 0, 100, 20};
  auto fills = [&](int64_t row, std::set<int64_t> selected) {
    s.selectedRowIndexes = std::move(selected);
    return SceneRowBackground(row, q, s, true);
  };
  const Rect2D in2{2, 2, 96, 16}, v2{0, 2, 100, 16}, v5{0, 5, 100, 10};
  EXPECT_EQ(fills(1, {}), (std::vector<F>{{F::kWarningFrame, q}, {F::kWarningFill, in2}}));
  EXPECT_EQ(fills(1, {1}), (std::vector<F>{{F::kWarningFrame, q}, {F::kWarningFillSelected, in2}}))
      << "a selected warning row: the darker fill";
  EXPECT_EQ(fills(2, {}), (std::vector<F>{{F::kProgram, q}}));
  EXPECT_EQ(fills(2, {2}), (std::vector<F>{{F::kProgram, q}, {F::kPreview, v2}}));
  s.takeManualRow = 2;
  EXPECT_EQ(fills(2, {}), (std::vector<F>{{F::kProgram, q}, {F::kTake, v2}}));
  s.takeManualRow = 4;
  EXPECT_EQ(fills(3, {3}), (std::vector<F>{{F::kPreview, q}}));
  EXPECT_EQ(fills(4, {4}), (std::vector<F>{{F::kTake, q}, {F::kPreview, v5}}));
  EXPECT_EQ(fills(4, {}), (std::vector<F>{{F::kTake, q}}));
  EXPECT_EQ(fills(5, {}), (std::vector<F>{{F::kStripe1, q}}));
  EXPECT_EQ(fills(6, {}), (std::vector<F>{{F::kStripe0, q}}));
  EXPECT_TRUE(SceneRowBackground(6, q, s, false).empty()) << "no stripes";
}

}  // namespace
