// The operator's run at the outputs editor's key-stone: the show output
// selected on the Outputs map, the editor in key-stone mode, corners of the
// output moved on the selected-output map and one put back with the reset.
// The shared texture "Output" carries the mix's part of the surface, not
// the key-stoned picture, so the output's own window is read back: on the
// test's X server it is a real window, grabbed from the screen.
#include <gtest/gtest.h>

#include "app/PrefStore.h"
#include "app/program/tests/OperatorFixture.h"
#include "core/PropertyList.h"
#include "ui/outputs/MapItems.h"
#include "ui/outputs/MixItemView.h"
#include "ui/outputs/ZvOutputsMapView.h"

namespace {

using namespace operatorrun;

// The key-stone cells of the two corners moved ("%03d.%03d", column and row
// with y up): upper left and lower right.
constexpr const char* kUpperLeftCell = "000.002";
constexpr const char* kLowerRightCell = "002.000";

// The projection's "warp" of mix 2 in the model the editor edits and on the
// render side.
zelo::Value ModelWarp() {
  const auto m = zelo::MixRectangles::shared().mixRectangleAtIndex(2);
  return m ? m->projectionDictionary()["warp"] : zelo::Value();
}
zelo::Value RenderedWarp() {
  for (const auto& m : zelo::RenderAllMixes())
    if (m && m->mixIndex() == 2) return m->projectionDictionary()["warp"];
  return zelo::Value();
}
// A cell's x offset, NaN without one.
double CellX(const zelo::Value& warp, const char* cell) {
  const zelo::Value* v = warp.isDictionary() ? warp.find(cell) : nullptr;
  if (!v || !v->isString()) return std::nan("");
  return std::atof(v->stringValue().c_str());
}

// Where the window is read: near the two moved corners, and points the
// warp leaves inside the picture.
struct Probe {
  const char* name;
  double x, y;
};
// The still has a white frame: the corners' points lie inside it.
constexpr Probe kNearUpperLeft{"near the upper left", 0.07, 0.07};
constexpr Probe kNearLowerRight{"near the lower right", 0.93, 0.93};
constexpr Probe kAtRest[] = {
    {"centre", 0.5, 0.5}, {"upper right", 0.9, 0.1}, {"lower left", 0.1, 0.9}, {"left middle", 0.2, 0.6}};

std::string Describe(const QImage& image) {
  std::ostringstream out;
  for (const Probe& p : {kNearUpperLeft, kNearLowerRight, kAtRest[0], kAtRest[1], kAtRest[2], kAtRest[3]})
    out << p.name << " " << WindowPixel(image, p.x, p.y) << "; ";
  return out.str();
}

bool IsDark(const Rgb& c) {
  return c.brightest() < 40;
}

// A corner handle of the selected output dragged on the selected-output
// map by a fraction of the output's drawn width; false when no handle of
// that corner is under its drawn corner (main thread).
bool DragCorner(uint64_t cornerBit, double byWidth) {
  zelo::ZvMixBaseUI* e = OutputsEditor(true);
  std::shared_ptr<zelo::MixRectangle> selected;
  zelo::ZvOutputsMapViewItem* item = e->selectedItem(&selected);
  auto* map = dynamic_cast<zelo::ZvOutputsMapView*>(e->toSelectedOutputMapView());
  if (!item || !map || !selected || selected->mixIndex() != 2) return false;
  const zelo::Rect2D r = item->drawable_mix_worldrect(zelo::kSelectedOutputMapType);
  // The handle sits on the corner as drawn, a point inside the output.
  const QPointF at =
      cornerBit == 1 ? QPointF(r.x + 1, r.y + 1) : QPointF(r.x + r.width - 1, r.y + r.height - 1);
  bool inside = false;
  if (e->keystoneMeshVertexForMousePt({at.x(), at.y()}, &inside, item, zelo::kSelectedOutputMapType) !=
      cornerBit)
    return false;
  const QPoint from = at.toPoint();
  const int step = int(std::lround(r.width * byWidth));
  Operator::drag(map, from, from + QPoint(cornerBit == 1 ? step : -step, 0), 8);
  return true;
}

// The key-stone of the show output as the operator fits it to a screen:
// with the show output selected and the key-stone button pressed, the
// upper left corner dragged a quarter of the output's width to the right on
// the selected-output map warps the output window's picture there (the
// corner's triangle goes dark) and leaves it elsewhere; the lower right
// corner likewise; the reset then takes back only the corner pressed last.
TEST_F(OperatorRun, OutputsEditorKeystonesTheOutputWindow) {
  // The fixture fails without X under CI.
  if (!onX()) GTEST_SKIP() << "the output window is read from the screen: no X server";
  const bool ran = run({show().string()}, [&](Operator& op) {
    ASSERT_TRUE(op.waitForLog("player window: preview attached", kStartLimit));
    op.onMain([] { PlayerWindow()->resize(PlayerWindow()->width(), 1100); });
    // The red still on the show output.
    ASSERT_TRUE(TakeScene(op, "1"));
    OutputReader output;
    ASSERT_TRUE(output.centreUntil([](const Rgb& c) { return c.near(kRed); }));

    // The controller window beside the show output's window, so that the
    // screen shows that window whole.
    ASSERT_TRUE(ShowControllerWindow(op));
    op.onMain([] { Operator::child("toWindow")->move(kBesideShowOutput); });
    ASSERT_TRUE(op.onMain([] { return Operator::clickTab(Tabs(), "Outputs"); }));
    op.settle(1s);
    // The window shows the still to its corners.
    const QImage before = OutputWindowUntil(op, 2, "window-before", [](const QImage& i) {
      return i.width() > 100 && WindowPixel(i, 0.5, 0.5).near(kRed) &&
             WindowPixel(i, kNearUpperLeft.x, kNearUpperLeft.y).near(kRed) &&
             WindowPixel(i, kNearLowerRight.x, kNearLowerRight.y).near(kRed);
    });
    ASSERT_FALSE(before.isNull()) << "the show output's window could not be read";
    ASSERT_TRUE(WindowPixel(before, kNearUpperLeft.x, kNearUpperLeft.y).near(kRed)) << Describe(before);
    ASSERT_TRUE(WindowPixel(before, kNearLowerRight.x, kNearLowerRight.y).near(kRed)) << Describe(before);
    // Where the picture stays as it was.
    const auto atRest = [&before](const QImage& now) {
      std::string moved;
      for (const Probe& p : kAtRest)
        if (!WindowPixel(now, p.x, p.y).near(WindowPixel(before, p.x, p.y)))
          moved += std::string(p.name) + " ";
      return moved;
    };

    // The show output selected on the Outputs map, the key-stone button
    // pressed: the selected-output map shows it with its corner handles.
    ASSERT_TRUE(op.until(
        [] {
          const auto at = MapPointOf(true, 2, zelo::kMainMapType);
          if (!at) return false;
          auto* map = dynamic_cast<zelo::ZvOutputsMapView*>(OutputsEditor(true)->toMapView());
          Operator::click(map, *at);
          std::shared_ptr<zelo::MixRectangle> selected;
          OutputsEditor(true)->selectedItem(&selected);
          return selected && selected->mixIndex() == 2;
        },
        20s))
        << "the show output could not be selected on the map";
    op.onMain([] { Operator::click(OutputsEditor(true)->toEditKeystoneButton()); });
    ASSERT_TRUE(op.until([] { return OutputsEditor(true)->editKeystoneWarpMode() == 2; }));

    // The upper left corner a quarter of the width to the right: its cell
    // takes an offset of half the key-stone frame's width (the frame spans
    // 2 across the output), in the model and on the render side.
    ASSERT_TRUE(op.until([] { return DragCorner(1, 0.25); }, 20s)) << "no upper-left handle on the map";
    EXPECT_TRUE(op.until([] {
      const double x = CellX(ModelWarp(), kUpperLeftCell);
      return std::abs(x - 0.5) < 0.05 && RenderedWarp() == ModelWarp();
    })) << "model "
        << op.onMain([] { return zelo::PrefObjectDescription(ModelWarp()); }) << ", rendered "
        << op.onMain([] { return zelo::PrefObjectDescription(RenderedWarp()); });
    op.onMain([&op] { op.savePng(Operator::child("toWindow"), "outputs-keystone"); });
    const QImage upperLeft = OutputWindowUntil(op, 2, "window-upper-left", [](const QImage& i) {
      return IsDark(WindowPixel(i, kNearUpperLeft.x, kNearUpperLeft.y));
    });
    EXPECT_TRUE(IsDark(WindowPixel(upperLeft, kNearUpperLeft.x, kNearUpperLeft.y)))
        << "the window's upper left did not move: " << Describe(upperLeft);
    EXPECT_TRUE(WindowPixel(upperLeft, kNearLowerRight.x, kNearLowerRight.y).near(kRed))
        << Describe(upperLeft);
    EXPECT_EQ(atRest(upperLeft), "") << Describe(upperLeft);

    // The lower right corner a quarter of the width to the left.
    ASSERT_TRUE(op.until([] { return DragCorner(4, 0.25); }, 20s)) << "no lower-right handle on the map";
    EXPECT_TRUE(op.until([] {
      const double x = CellX(ModelWarp(), kLowerRightCell);
      return std::abs(x + 0.5) < 0.05 && RenderedWarp() == ModelWarp();
    })) << op.onMain([] { return zelo::PrefObjectDescription(RenderedWarp()); });
    const QImage both = OutputWindowUntil(op, 2, "window-both-corners", [](const QImage& i) {
      return IsDark(WindowPixel(i, kNearLowerRight.x, kNearLowerRight.y));
    });
    EXPECT_TRUE(IsDark(WindowPixel(both, kNearLowerRight.x, kNearLowerRight.y))) << Describe(both);
    EXPECT_TRUE(IsDark(WindowPixel(both, kNearUpperLeft.x, kNearUpperLeft.y))) << Describe(both);
    EXPECT_EQ(atRest(both), "") << Describe(both);
    // Beside it, for comparison, the frame "Output" carries meanwhile.
    if (const auto f = output.frame()) OutputReader::savePng(*f, op.artifacts() / "output-both-corners.png");

    // The reset: the corner pressed last goes back, the other stays.
    op.onMain([] { Operator::click(OutputsEditor(true)->toReset()); });
    EXPECT_TRUE(op.until([] {
      const zelo::Value w = ModelWarp();
      return w.isDictionary() && !w.find(kLowerRightCell) && w.find(kUpperLeftCell) && RenderedWarp() == w;
    })) << op.onMain([] { return zelo::PrefObjectDescription(RenderedWarp()); });
    EXPECT_NEAR(op.onMain([] { return CellX(ModelWarp(), kUpperLeftCell); }), 0.5, 0.05);
    const QImage reset = OutputWindowUntil(op, 2, "window-reset", [](const QImage& i) {
      return WindowPixel(i, kNearLowerRight.x, kNearLowerRight.y).near(kRed);
    });
    EXPECT_TRUE(WindowPixel(reset, kNearLowerRight.x, kNearLowerRight.y).near(kRed))
        << "the reset did not take back the lower right corner: " << Describe(reset);
    EXPECT_TRUE(IsDark(WindowPixel(reset, kNearUpperLeft.x, kNearUpperLeft.y)))
        << "the reset took back the upper left corner too: " << Describe(reset);
    EXPECT_EQ(atRest(reset), "") << Describe(reset);
    op.onMain([&op] { op.savePng(Operator::child("toWindow"), "outputs-keystone-reset"); });
  });
  EXPECT_TRUE(ran);
}

}  // namespace
