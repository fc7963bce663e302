// The operator's run at the outputs editor's key-stone: the show output
// selected on the Outputs map, the editor in key-stone mode, corners of the
// output moved on the selected-output map and one put back with the reset.
// The shared texture "Output" carries the mix's part of the surface, not
// the key-stoned picture, so the output's own window is read back: on the
// test's X server it is a real window, grabbed from the screen.
#include <gtest/gtest.h>

#include "app/PrefStore.h"
#include "app/AppController.h"
#include "app/program/tests/OperatorFixture.h"
#include "app/program/tests/TextFitWalk.h"
#include "core/PropertyList.h"
#include "render/windows/OutputWindow.h"
#include "ui/outputs/GLOverlayView.h"
#include "ui/outputs/MapItems.h"
#include "ui/outputs/MixItemView.h"
#include "ui/outputs/OutputsMapDrawList.h"
#include "ui/outputs/ZvOutputsMapView.h"

namespace {

using namespace operatorrun;

// The key-stone cells of the two corners moved ("%03d.%03d", column and row
// with y up): upper left and lower right.
constexpr const char* kUpperLeftCell = "000.002";
constexpr const char* kLowerRightCell = "002.000";

// The projection's "warp" of a mix (the show output's) in the model the
// editor edits and on the render side.
zelo::Value ModelWarp(int mixIndex = 2) {
  const auto m = zelo::MixRectangles::shared().mixRectangleAtIndex(mixIndex);
  return m ? m->projectionDictionary()["warp"] : zelo::Value();
}
zelo::Value RenderedWarp() {
  for (const auto& m : zelo::RenderAllMixes())
    if (m && m->mixIndex() == 2) return m->projectionDictionary()["warp"];
  return zelo::Value();
}
// A cell's x (or y) offset, NaN without one.
double CellX(const zelo::Value& warp, const char* cell, bool y = false) {
  const zelo::Value* v = warp.isDictionary() ? warp.find(cell) : nullptr;
  if (!v || !v->isString()) return std::nan("");
  const std::string text = v->stringValue();
  const size_t comma = text.find(',');
  return std::atof(y ? (comma == std::string::npos ? "nan" : text.c_str() + comma + 1) : text.c_str());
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

// How far the picture's left edge (the first pixel of each row, from the
// left, that is not dark) strays from the straight line through its first
// and last rows, over rows from 10 % to 90 % of the height; -1 when a row
// holds no picture.
double LeftEdgeBend(const QImage& image) {
  if (image.isNull()) return -1;
  std::vector<QPointF> edge;
  for (int y = image.height() / 10; y <= image.height() * 9 / 10; y += std::max(1, image.height() / 40)) {
    int x = 0;
    while (x < image.width() && IsDark(WindowPixel(image, (x + 0.5) / image.width(), (y + 0.5) / image.height())))
      ++x;
    if (x == image.width()) return -1;
    edge.emplace_back(x, y);
  }
  const QPointF a = edge.front(), b = edge.back();
  double most = 0;
  for (const QPointF& p : edge) {
    const double t = (p.y() - a.y()) / (b.y() - a.y());
    most = std::max(most, std::abs(p.x() - (a.x() + t * (b.x() - a.x()))));
  }
  return most;
}

// A corner handle of the selected output dragged on the selected-output
// map by a fraction of the output's drawn width; false when no handle of
// that corner is under its drawn corner (main thread).
bool DragCorner(uint64_t cornerBit, double byWidth, int mixIndex = 2) {
  zelo::ZvMixBaseUI* e = OutputsEditor(true);
  std::shared_ptr<zelo::MixRectangle> selected;
  zelo::ZvOutputsMapViewItem* item = e->selectedItem(&selected);
  auto* map = dynamic_cast<zelo::ZvOutputsMapView*>(e->toSelectedOutputMapView());
  if (!item || !map || !selected || selected->mixIndex() != mixIndex) return false;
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
    // The five-point rule moves the edge cells beside the corner half as
    // far: the left edge runs straight from the moved corner down to the
    // corner at rest.
    EXPECT_LT(LeftEdgeBend(upperLeft), 4) << "the window's left edge is bent";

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

// ---- One display ----

// The walk of the controller window and of the outputs editors' overlays
// (windows of their own over the maps).
std::string TextProblems() {
  std::vector<std::string> problems = textfit::Walk(Operator::child("toWindow"));
  for (bool outputs : {true, false})
    if (zelo::ZvMixBaseUI* e = OutputsEditor(outputs))
      for (zelo::GLOverlayViewOps* o : {e->glOverlayView(), e->glOverlayViewWarp()})
        if (QWidget* w = o ? o->widget() : nullptr; w && w->isVisible())
          for (std::string& p : textfit::Walk(w)) problems.push_back(std::move(p));
  return textfit::Lines(problems);
}

// The item names the Mixes map draws that print over each other.
std::string OverprintedNames() {
  auto* map = dynamic_cast<zelo::ZvOutputsMapView*>(OutputsEditor(false)->toMapView());
  if (!map) return "no map";
  std::vector<const zelo::outputsmap::DrawOp*> names;
  for (const zelo::outputsmap::DrawOp& op : map->lastFrame().itemsList)
    if (op.kind == zelo::outputsmap::DrawOp::Label && op.text != "Flip") names.push_back(&op);
  std::string out;
  for (size_t i = 0; i < names.size(); ++i)
    for (size_t j = i + 1; j < names.size(); ++j) {
      const zelo::Rect2D a = names[i]->rect, b = names[j]->rect;
      if (a.x < b.maxX() && b.x < a.maxX() && a.y < b.maxY() && b.y < a.maxY())
        out += "\"" + names[i]->text + "\" over \"" + names[j]->text + "\"; ";
    }
  return out;
}

// The mode bar (layout / keystone / warp / reset) as the screen shows it:
// the share of the keystone button's pixels that the screen shows
// otherwise (covered, or not shown). Its rounded corners show the map
// through the translucent overlay: shown, a tenth of them may differ.
constexpr double kShown = 0.2;
double ModeBarCovered() {
  zelo::ZvMixBaseUI* e = OutputsEditor(true);
  return e ? ShareCoveredOnScreen(e->toEditKeystoneButton()) : 1;
}

// The operator at one display works the Outputs and Mixes tabs: the Zelo
// window opens inside the screen at its start size with every text of its
// tabs fitting; "Add One Output" puts the new output on display 1, its
// window behind the operator's windows without the focus, and the mode bar
// stays shown, as after a key-stone corner drag on the new output, whose
// edges stay straight on the map with the handles on the moved corners;
// the Window menu brings the output window and the Zelo window forward.
TEST_F(OneDisplayRun, OutputsEditorAddsAnOutputBehindTheOperatorsWindows) {
  if (!onX()) GTEST_SKIP() << "the windows are read from the screen: no X server";
  const bool ran = run({show().string()}, [&](Operator& op) {
    ASSERT_TRUE(op.waitForLog("closing splashScreen", kStartLimit));
    ASSERT_TRUE(ShowControllerWindow(op, false));
    // Inside the screen, at the size it starts at.
    EXPECT_TRUE(op.until([] {
      QWidget* w = Operator::child("toWindow");
      return QGuiApplication::primaryScreen()->availableGeometry().contains(w->frameGeometry()) &&
             w->size() == QSize(zelo::ControllerWindow::kStartWidth, zelo::ControllerWindow::kStartHeight);
    })) << op.onMain([] {
      const QRect g = Operator::child("toWindow")->frameGeometry();
      std::ostringstream out;
      out << g.x() << "," << g.y() << " " << g.width() << "x" << g.height();
      return out.str();
    });

    // The Mixes tab: its own rows (no preference list), every text fitting,
    // no mix name printed over another on its map.
    ASSERT_TRUE(op.onMain([] { return Operator::clickTab(Tabs(), "Mixes"); }));
    EXPECT_TRUE(op.until([] {
      auto* map = dynamic_cast<zelo::ZvOutputsMapView*>(OutputsEditor(false)->toMapView());
      return map && !map->lastFrame().itemsList.empty() && TextProblems().empty();
    })) << op.onMain(TextProblems);
    EXPECT_EQ(op.onMain(OverprintedNames), "");
    EXPECT_FALSE(op.onMain([] {
      for (QWidget* w : Operator::child("toWindow")->findChildren<QWidget*>())
        if (w->isVisible() && std::string(w->metaObject()->className()).find("RemoteControlList") != std::string::npos)
          return true;
      return false;
    })) << "the preference list shows in the Mixes tab";
    op.onMain([&op] { SaveScreenOf(op, Operator::child("toWindow"), "zelo-mixes"); });

    // The Outputs tab.
    ASSERT_TRUE(op.onMain([] { return Operator::clickTab(Tabs(), "Outputs"); }));
    EXPECT_TRUE(op.until([] { return ModeBarCovered() < kShown && TextProblems().empty(); }))
        << "mode bar covered " << op.onMain(ModeBarCovered) << op.onMain(TextProblems);
    op.onMain([&op] { SaveScreenOf(op, Operator::child("toWindow"), "zelo-outputs"); });

    // "Add One Output": output 003 on display 1, its window behind the
    // operator's, the focus where it was, the mode bar still shown.
    op.onMain([] { ClickEditSegment(true, 0); });
    ASSERT_TRUE(op.choosePopup("Add One Output"));
    ASSERT_TRUE(op.until([] {
      const auto m = zelo::MixRectangles::shared().mixRectangleAtIndex(3);
      zelo::ZeloOutputWindowMetal* w = zelo::ZeloOutputWindowForIndex(3);
      return m && w && w->Window() && w->Window()->isExposed();
    }, 60s)) << "no window for the new output";
    EXPECT_EQ(op.onMain([] { return zelo::MixRectangles::shared().mixRectangleAtIndex(3)->screen_index(); }), 1);
    EXPECT_TRUE(op.until([] {
      return ModeBarCovered() < kShown && ShareCoveredOnScreen(Operator::menuBar()) < 0.05 &&
             ShareCoveredOnScreen(Tabs()->tabBar()) < 0.05;
    })) << "mode bar covered " << op.onMain(ModeBarCovered) << ", player menus covered "
        << op.onMain([] { return ShareCoveredOnScreen(Operator::menuBar()); }) << ", tabs covered "
        << op.onMain([] { return ShareCoveredOnScreen(Tabs()->tabBar()); });
    EXPECT_TRUE(op.onMain([] {
      QWindow* focus = QGuiApplication::focusWindow();
      return focus && focus == Operator::child("toWindow")->windowHandle();
    })) << "the focus went to "
        << op.onMain([] { return QGuiApplication::focusWindow() ? QGuiApplication::focusWindow()->title().toStdString() : "none"; });
    op.onMain([&op] { SaveScreenOf(op, Operator::child("toWindow"), "zelo-outputs-added"); });

    // A key-stone corner drag on the new output (selected by the add).
    op.onMain([] { Operator::click(OutputsEditor(true)->toEditKeystoneButton()); });
    ASSERT_TRUE(op.until([] { return OutputsEditor(true)->editKeystoneWarpMode() == 2; }));
    ASSERT_TRUE(op.until([] { return DragCorner(1, 0.25, 3); }, 20s)) << "no upper-left handle on the map";
    ASSERT_TRUE(op.until([] { return std::abs(CellX(ModelWarp(3), kUpperLeftCell) - 0.5) < 0.05; }))
        << op.onMain([] { return zelo::PrefObjectDescription(ModelWarp(3)); });
    // The edge cells beside it went half as far: its edges stay straight.
    EXPECT_NEAR(op.onMain([] { return CellX(ModelWarp(3), "001.002"); }), 0.25, 0.03);
    EXPECT_NEAR(op.onMain([] { return CellX(ModelWarp(3), "000.001"); }), 0.25, 0.03);
    EXPECT_TRUE(op.until([] { return ModeBarCovered() < kShown; })) << "the mode bar went after the drag";
    // The map draws the key-stone's mesh, its first corner where the
    // upper-left handle sits.
    const std::string mesh = op.onMain([] {
      auto* map = dynamic_cast<zelo::ZvOutputsMapView*>(OutputsEditor(true)->toSelectedOutputMapView());
      std::optional<zelo::Point2D> corner, handle;
      for (const zelo::outputsmap::DrawOp& op : map->lastFrame().itemsList) {
        if (!corner && op.kind == zelo::outputsmap::DrawOp::Segment && op.colour == zelo::outputsmap::kKeystoneMeshColour)
          corner = op.pts[0];
        if (!handle && op.kind == zelo::outputsmap::DrawOp::Label && op.text == "\u25EF")
          handle = zelo::Point2D{op.rect.x + op.rect.width / 2, op.rect.y + op.rect.height / 2};
      }
      if (!corner || !handle) return std::string("no mesh or no handle");
      const zelo::Rect2D r = MapItemOf(true, 3)->drawable_mix_worldrect(zelo::kSelectedOutputMapType);
      std::ostringstream out;
      if (std::abs(corner->x - handle->x) > 1 || std::abs(corner->y - handle->y) > 1)
        out << "the handle " << handle->x << "," << handle->y << " is off the mesh corner " << corner->x << ","
            << corner->y << "; ";
      (void)r;
      return out.str();
    });
    EXPECT_EQ(mesh, "");
    op.onMain([&op] { SaveScreenOf(op, Operator::child("toWindow"), "zelo-outputs-keystone"); });

    // A drag past the map's edge moves that corner only: the other outputs
    // and their warps stay as they were.
    const auto others = [] {
      std::ostringstream out;
      for (const auto& [index, r] : ModelMixes())
        if (index != 3) out << index << ":" << r.x << "," << r.y << "," << r.width << "," << r.height << " "
                            << zelo::PrefObjectDescription(ModelWarp(index)) << "; ";
      return out.str();
    };
    const std::string before = op.onMain(others);
    ASSERT_TRUE(op.until([] { return DragCorner(4, 1.5, 3); }, 20s)) << "no lower-right handle on the map";
    EXPECT_TRUE(op.until([] { return std::isfinite(CellX(ModelWarp(3), kLowerRightCell)); }))
        << op.onMain([] { return zelo::PrefObjectDescription(ModelWarp(3)); });
    EXPECT_EQ(op.onMain(others), before);

    // The Window menu lists the new output window and brings it forward,
    // then the Zelo window back over it.
    const QString outputTitle = op.onMain([] { return zelo::ZeloOutputWindowForIndex(3)->Window()->title(); });
    ASSERT_TRUE(op.chooseMenu(Operator::menuBar, "Window", outputTitle)) << outputTitle.toStdString();
    EXPECT_TRUE(op.until([] { return ShareCoveredOnScreen(Tabs()->tabBar()) > 0.5; }))
        << "the output window did not come forward";
    const QString zeloTitle = op.onMain([] { return Operator::child("toWindow")->windowTitle(); });
    ASSERT_TRUE(op.chooseMenu(Operator::menuBar, "Window", zeloTitle));
    EXPECT_TRUE(op.until([] { return ShareCoveredOnScreen(Tabs()->tabBar()) < 0.05; }))
        << "the Zelo window did not come back";
  });
  EXPECT_TRUE(ran);
}

}  // namespace
