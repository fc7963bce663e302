// The outputs map as real widgets offscreen, drawn through the render core on
// the headless device with the pixels read back: the frame's colours, the
// out-of-bounds band and the mini-map; the map in a real Outputs editor with
// synthesized wheel, gesture, mouse and key events; the overlay's child
// window.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPointingDevice>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabWidget>
#include <QTest>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <cmath>

#include "app/PrefStore.h"
#include "core/Prefs.h"
#include "outputs/model/MixRectangle.h"
#include "render/gpu/RenderContext.h"
#include "testkit/TempDir.h"
#include "ui/outputs/GLOverlayView.h"
#include "ui/outputs/MapItems.h"
#include "ui/outputs/OutputsMapRenderer.h"
#include "ui/outputs/ZvMixBaseUI.h"
#include "ui/outputs/ZvOutputsMapView.h"
#include "ui/toolkit/ZeloHudWindow.h"

namespace {

using namespace zelo;
using namespace zelo::outputsmap;

struct Px {
  int r, g, b;
};

Px At(const QImage& img, int x, int y) {
  const QRgb c = img.pixel(x, y);
  return {qRed(c), qGreen(c), qBlue(c)};
}

::testing::AssertionResult Near(Px got, Px want, int tolerance = 3) {
  if (std::abs(got.r - want.r) <= tolerance && std::abs(got.g - want.g) <= tolerance &&
      std::abs(got.b - want.b) <= tolerance)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "(" << got.r << ", " << got.g << ", " << got.b << ") is not (" << want.r
                                       << ", " << want.g << ", " << want.b << ")";
}

int Byte(double v) { return int(std::lround(v * 255)); }

class MapRendering : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ZeloInitRenderContext(); }
  void SetUp() override { ASSERT_TRUE(OutputsMapRenderer::available()) << "no EGL device: the render context is off"; }
};

MapDrawItem Item(int mixIndex, Rect2D r, Rgba colour) {
  MapDrawItem i;
  i.mixIndex = mixIndex;
  i.worldrect = i.worldBounds = r;
  i.worldVerts = {Point2D{r.x, r.y}, {r.x, r.maxY()}, {r.maxX(), r.maxY()}, {r.maxX(), r.y}};
  i.colour = colour;
  i.colourId = 300;  // no label: the fill's colour is all there is
  return i;
}

// A 200 x 100 world in a 400 x 300 view, laid out into g: one item inside,
// one reaching past the right edge, the first selected.
MapFrameInput TwoItemsInAView(MapGeometry& g) {
  g.overlayViewMargin = 10;
  const Rect2D v{0, 0, 400, 300};
  EXPECT_EQ(LayoutPass(g, {400, 300}, v, {0, 0, 200, 100}), LayoutOutcome::Done);
  CalculateDrawableRects(g);
  CalculateMiniMapRect(g, v);  // twice: the mini-map fits the previous extent
  CalculateMiniMapRect(g, v);
  MapFrameInput in;
  in.geometry = &g;
  in.visible = in.shown = v;
  in.worldRect = {0, 0, 200, 100};
  in.items = {Item(1, {10, 10, 40, 40}, {1, 0, 0, 1}), Item(2, {150, 60, 51, 30}, {0, 1, 0, 1})};
  in.selected = 1;
  return in;
}

TEST_F(MapRendering, BackgroundSurfaceItemsBandAndMiniMap) {
  MapGeometry g;
  MapFrameInput in = TwoItemsInAView(g);
  const MapFrame f = BuildMapFrame(in);
  OutputsMapRenderer renderer;
  const QImage img = renderer.render(f, 400, 300);
  ASSERT_FALSE(img.isNull());
  const double s = f.scale;
  const auto view = [&](double wx, double wy) {
    return QPoint(int(g.drawableMetaRect.x + wx * s), int(g.drawableMetaRect.y + wy * s));
  };
  // The background outside the surface (below it, left of the mini-map).
  EXPECT_TRUE(Near(At(img, 5, 295), {38, 38, 38}));
  // The surface in black.
  const QPoint black = view(100, 20);
  EXPECT_TRUE(Near(At(img, black.x(), black.y()), {0, 0, 0}));
  // Its blue outline at the top-left corner (one pixel wide).
  const QPoint corner = view(0, 50);
  bool blue = false;
  for (int dx = -1; dx <= 1; ++dx)
    if (At(img, corner.x() + dx, corner.y()).b > 200) blue = true;
  EXPECT_TRUE(blue);
  // The unselected item: red at alpha 0.35 over black.
  const QPoint red = view(30, 30);
  EXPECT_TRUE(Near(At(img, red.x(), red.y()), {Byte(0.35), 0, 0}));
  // The selected one: green at 0.94.
  const QPoint green = view(170, 75);
  EXPECT_TRUE(Near(At(img, green.x(), green.y()), {0, Byte(0.94), 0}));
  // Past the edge: the red band (0.8, 0, 0, 0.5) over the background.
  const QPoint band = view(200, 75) + QPoint(2, 0);
  EXPECT_TRUE(Near(At(img, band.x(), band.y()), {Byte(0.8 * 0.5 + 0.15 * 0.5), Byte(0.15 * 0.5), Byte(0.15 * 0.5)}, 4));
  // Far outside the band the background again.
  const QPoint beyond = view(200, 75) + QPoint(int(std::ceil(6 * s)) + 4, 0);
  EXPECT_TRUE(Near(At(img, beyond.x(), beyond.y()), {38, 38, 38}));
  // The mini-map in the top-right corner: its background and its frames.
  const Rect2D& mini = g.miniMapRect;
  bool miniBackground = false, white = false, orange = false;
  for (int y = int(mini.y); y < int(mini.maxY()); ++y)
    for (int x = int(mini.x); x < int(mini.maxX()); ++x) {
      const Px p = At(img, x, y);
      if (Near(p, {26, 26, 26}, 1)) miniBackground = true;
      if (Near(p, {255, 255, 255}, 2)) white = true;
      if (p.r > 230 && std::abs(p.g - Byte(0.56965)) < 30 && p.b < 40) orange = true;
    }
  EXPECT_TRUE(miniBackground);
  // The whole map is visible: the visible part's frame covers the white one.
  EXPECT_FALSE(white);
  EXPECT_TRUE(orange) << "top-left of the mini-map: " << At(img, int(mini.x) + 2, int(mini.y) + 2).r << ","
                      << At(img, int(mini.x) + 2, int(mini.y) + 2).g << "," << At(img, int(mini.x) + 2, int(mini.y) + 2).b;

  // The lists were recorded once for the map and once for the mini-map;
  // drawing the frame again replays them to the same picture.
  const size_t recorded = renderer.listRecordings();
  EXPECT_EQ(recorded, 4u);
  EXPECT_EQ(renderer.render(f, 400, 300), img);
  EXPECT_EQ(renderer.listRecordings(), recorded);
  // A frame recorded afresh replaces the recordings it does not hold.
  EXPECT_EQ(renderer.render(BuildMapFrame(in), 400, 300), img);
  EXPECT_EQ(renderer.listRecordings(), 2 * recorded);
  EXPECT_EQ(renderer.keptRecordings(), recorded);
}

TEST_F(MapRendering, SnapLinesAreStippledAndTheSelectedOutputMapShowsOnlyItsTitle) {
  MapGeometry g;
  const Rect2D v{0, 0, 200, 100};
  ASSERT_EQ(LayoutPass(g, {200, 100}, v, {0, 0, 200, 100}), LayoutOutcome::Done);
  CalculateDrawableRects(g);
  MapFrameInput in;
  in.geometry = &g;
  in.visible = in.shown = v;
  in.mapType = 1;
  in.worldRect = {0, 0, 200, 100};
  in.items = {Item(1, {10, 10, 40, 40}, {1, 0, 0, 1})};
  OutputsMapRenderer renderer;
  QImage img = renderer.render(BuildMapFrame(in), 200, 100);
  ASSERT_FALSE(img.isNull());
  // Nothing but background and the title.
  int red = 0;
  for (int y = 0; y < 100; ++y)
    for (int x = 0; x < 200; ++x)
      if (At(img, x, y).r > 100 && At(img, x, y).g < 60) ++red;
  EXPECT_EQ(red, 0);

  // A horizontal green snap line on the main map: runs of two pixels on,
  // two off.
  in.mapType = 0;
  in.selected = -1;
  in.items.clear();
  in.snapLines = {"{{0, 50}, {200, 1}}"};
  img = renderer.render(BuildMapFrame(in), 200, 100);
  const double s = g.drawableMetaRect.width / 200;
  const int y = int(g.drawableMetaRect.y + 50 * s);
  std::string pattern;
  for (int x = int(g.drawableMetaRect.x) + 8; x < int(g.drawableMetaRect.x) + 24; ++x) {
    int best = 0;
    for (int dy = -1; dy <= 1; ++dy) best = std::max(best, At(img, x, y + dy).g);
    pattern += best > 150 ? '#' : '.';
  }
  EXPECT_NE(pattern.find("##..##"), std::string::npos) << pattern;
  EXPECT_EQ(pattern.find("###"), std::string::npos) << pattern;
}

TEST_F(MapRendering, TheLabelsOfARecordedListLookAsTheFrameDrawsThemItself) {
  // Each label twice: drawn by the frame on the left, replayed from the
  // items list (its labels in one texture) on the right. Forty labels of
  // several lengths fill more than one row of that texture.
  MapFrame f;
  f.globalListId = 1;
  f.itemsListId = 2;
  const auto op = [](DrawOp::Kind kind) {
    DrawOp o;
    o.kind = kind;
    return o;
  };
  DrawOp viewport = op(DrawOp::Viewport), ortho = op(DrawOp::Ortho);
  viewport.rect = ortho.rect = {0, 0, 800, 600};
  f.frame = {viewport, ortho};
  std::vector<Rect2D> left;
  for (int i = 0; i < 40; ++i) {
    DrawOp label = op(DrawOp::Label);
    label.text = std::string(size_t(3 + i % 9), char('a' + i % 26)) + std::to_string(i);
    const Size2D size = LabelSize(label.text, 10);
    // Whole pixels, and every fourth one between pixels.
    const double shift = i % 4 == 0 ? 0.5 : 0;
    label.rect = {10 + 130.0 * (i % 3) + shift, 10 + 20.0 * (i / 3) + shift, size.width, size.height};
    label.colour = {1, 0.9f, 0.8f, 1};
    label.background = {0.2f, 0.3f, 0.9f, i % 2 ? 0.94f : 0.35f};
    f.frame.push_back(label);
    left.push_back(label.rect);
    label.rect.x += 400;
    f.itemsList.push_back(label);
    // Geometry between the labels, in the same batch.
    DrawOp quad = op(DrawOp::Quad);
    quad.pts = {{label.rect.x, label.rect.maxY() + 1}, {label.rect.x, label.rect.maxY() + 2},
                {label.rect.x + 20, label.rect.maxY() + 2}, {label.rect.x + 20, label.rect.maxY() + 1}};
    quad.colour = {0, 1, 0, 0.5f};
    f.itemsList.push_back(quad);
  }
  f.frame.push_back(op(DrawOp::ReplayItems));
  OutputsMapRenderer renderer;
  const QImage img = renderer.render(f, 800, 600);
  ASSERT_FALSE(img.isNull());
  int worst = 0, lit = 0;
  for (const Rect2D& r : left)
    for (int y = int(r.y); y < int(std::ceil(r.maxY())); ++y)
      for (int x = int(r.x); x < int(std::ceil(r.maxX())); ++x) {
        const Px a = At(img, x, y), b = At(img, x + 400, y);
        worst = std::max({worst, std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b)});
        if (a.r > 200) ++lit;
      }
  EXPECT_GT(lit, 400);  // the texts are there
  EXPECT_LE(worst, 1);
}

TEST_F(MapRendering, ARepeatedMainMapStartsFromItsKeptPictureAndTheRestStillChanges) {
  // The frame of the first test: an item past the surface's edge (its clip
  // uses the stencil, in the map and in the mini-map) and a selected one.
  MapGeometry g;
  MapFrameInput in = TwoItemsInAView(g);
  in.items[0].colourId = 1;  // labelled
  in.items[0].name = "left";
  in.snapLines = {"{{100, 0}, {1, 100}}"};
  const auto fresh = [](const MapFrame& f) { return OutputsMapRenderer().render(f, 400, 300); };
  const MapFrame f = BuildMapFrame(in);
  const QImage reference = fresh(f);
  ASSERT_FALSE(reference.isNull());
  OutputsMapRenderer renderer;
  // Drawn, then kept once it repeats, then started from.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(renderer.render(f, 400, 300), reference) << "frame " << i;
  EXPECT_EQ(renderer.keptPictureUses(), 1u);

  // Only the rest changes (the mini-map's visible part moves), the lists
  // kept as the view keeps them: the kept picture under the new rest.
  in.visible.x = 60;
  MapFrame moved = BuildMapFrame(in);
  moved.globalList = f.globalList;
  moved.itemsList = f.itemsList;
  moved.globalListId = f.globalListId;
  moved.itemsListId = f.itemsListId;
  const QImage movedPicture = renderer.render(moved, 400, 300);
  EXPECT_EQ(renderer.keptPictureUses(), 2u);
  EXPECT_EQ(movedPicture, fresh(moved));
  EXPECT_NE(movedPicture, reference);

  // Another selection brings new lists: drawn anew, the old picture unused.
  in.selected = 0;
  const MapFrame reselected = BuildMapFrame(in);
  const QImage picture = renderer.render(reselected, 400, 300);
  EXPECT_EQ(renderer.keptPictureUses(), 2u);
  EXPECT_EQ(picture, fresh(reselected));
  const double s = reselected.scale;
  const QPoint first(int(g.drawableMetaRect.x + 15 * s), int(g.drawableMetaRect.y + 45 * s));
  EXPECT_TRUE(Near(At(picture, first.x(), first.y()), {Byte(0.94), 0, 0}));

  // A rest that tests the stencil the part left, before clearing it: never
  // started from a picture, which keeps no stencil.
  const auto op = [](DrawOp::Kind kind, std::vector<Point2D> pts = {}, Rgba colour = {1, 1, 1, 1}) {
    DrawOp o;
    o.kind = kind;
    o.pts = std::move(pts);
    o.colour = colour;
    return o;
  };
  MapFrame masked;
  masked.globalListId = 100;
  masked.itemsListId = 101;
  DrawOp viewport = op(DrawOp::Viewport), ortho = op(DrawOp::Ortho);
  viewport.rect = ortho.rect = {0, 0, 400, 300};
  masked.itemsList = {op(DrawOp::StencilClear), op(DrawOp::StencilWrite, {{0, 100}, {0, 0}, {100, 0}, {100, 100}}),
                      op(DrawOp::StencilOff)};
  masked.frame = {viewport, ortho, op(DrawOp::ReplayGlobal), op(DrawOp::ReplayItems), op(DrawOp::StencilEqual),
                  op(DrawOp::Quad, {{0, 300}, {0, 0}, {400, 0}, {400, 300}}, {1, 0, 0, 1}), op(DrawOp::StencilOff),
                  op(DrawOp::StencilClear)};
  OutputsMapRenderer maskRenderer;
  for (int i = 0; i < 3; ++i) {
    const QImage img = maskRenderer.render(masked, 400, 300);
    ASSERT_FALSE(img.isNull());
    EXPECT_TRUE(Near(At(img, 50, 50), {255, 0, 0})) << "frame " << i;
    EXPECT_TRUE(Near(At(img, 200, 200), {38, 38, 38})) << "frame " << i;
  }
  EXPECT_EQ(maskRenderer.keptPictureUses(), 0u);
}

// ---- The map in a real editor ----

class CountingOutputs : public ZvOutputsUI {
 public:
  void doNotAllowMirrorSelection() override { ++noMirror; }
  void updateShowSnapLines(bool show, QObject*) override { snapShows.push_back(show); }
  bool handleMainMapMouseDown(Point2D, QObject*) override {
    ++presses;
    return false;
  }
  int noMirror = 0, presses = 0;
  std::vector<bool> snapShows;
};

class OutputsMap : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ZeloInitRenderContext(); }
  void SetUp() override {
    SetPrefsProvider(&prefs);
    SetOutputsEditorViewFactory(MakeOutputsEditorViewFactory());
    MixRectangles::shared().configureWithDictionary(Value::dictionary(
        {{"000", Value::dictionary({{"rect", "0,0,3840,1080"}, {"name", "global surface"}})},
         {"001", Value::dictionary({{"rect", "0,0,1920,1080"}, {"name", "Left"}, {"is_output", "1"}, {"screen_index", "1"}})},
         {"003",
          Value::dictionary({{"rect", "1920,0,1920,1080"}, {"name", "Right"}, {"is_output", "1"}, {"screen_index", "2"}})}}));
    editor = std::make_unique<CountingOutputs>();
    tabs.addTab(new QWidget, "General");
    tabs.addTab(page, "Outputs & Mixes");
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(editor->getBaseView());
    tabs.resize(1200, 800);
    tabs.setCurrentWidget(page);
    tabs.show();
    editor->setShownInTab(&tabs, page);
    editor->updateOutputList();
    QApplication::processEvents();
    map = dynamic_cast<ZvOutputsMapView*>(editor->toMapView());
    selectedMap = dynamic_cast<ZvOutputsMapView*>(editor->toSelectedOutputMapView());
  }
  void TearDown() override {
    editor.reset();
    SetOutputsEditorViewFactory({});
    SetPrefsProvider(nullptr);
  }

  void wheel(ZvOutputsMapView* m, QPoint at, QPoint angle, Qt::KeyboardModifiers mods,
             Qt::ScrollPhase phase = Qt::NoScrollPhase, QPoint pixel = {}) {
    QWheelEvent e(at, m->mapToGlobal(at), pixel, angle, Qt::NoButton, mods, phase, false);
    QApplication::sendEvent(m, &e);
  }

  testkit::TempHome home;
  PrefStore prefs;
  QTabWidget tabs;
  QWidget* page = new QWidget;
  std::unique_ptr<CountingOutputs> editor;
  ZvOutputsMapView* map = nullptr;
  ZvOutputsMapView* selectedMap = nullptr;
};

TEST_F(OutputsMap, IsLaidOutDrawnAndZoomedByTheWheel) {
  ASSERT_TRUE(map && selectedMap);
  ASSERT_TRUE(map->isVisible());
  map->updateContext();
  map->calculateDrawableRects();
  const QImage img = map->drawFrame();
  ASSERT_FALSE(img.isNull());
  EXPECT_EQ(map->lastFrame().didDraw, (std::vector<int>{1, 1}));
  EXPECT_EQ(editor->mapViewItems()[0]->didDraw(kMainMapType), 1);
  EXPECT_TRUE(Near(At(img, 2, img.height() - 2), {38, 38, 38}));
  // The cached lists: a second frame with nothing changed records nothing.
  const int recordings = map->listRecordings();
  map->drawFrame();
  EXPECT_EQ(map->listRecordings(), recordings);
  map->setNeedsFullRedraw();
  map->drawFrame();
  EXPECT_EQ(map->listRecordings(), recordings + 1);

  const QPoint centre(int(map->documentVisibleRect().width / 2), int(map->documentVisibleRect().height / 2));
  wheel(map, centre, {0, 3 * 120}, Qt::ControlModifier);
  EXPECT_NEAR(map->zoomFactor(), 1.1, 1e-9);
  wheel(map, centre, {0, 10 * 120}, Qt::ControlModifier);
  EXPECT_NEAR(map->zoomFactor(), 1.1 * 1.3, 1e-9);
  // Zoomed in, the document grew and a plain wheel notch scrolls a tenth of
  // the visible width.
  QApplication::processEvents();
  QScrollArea* scroll = qobject_cast<QScrollArea*>(map->parentWidget()->parentWidget());
  ASSERT_NE(scroll, nullptr);
  scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
  const Rect2D before = map->documentVisibleRect();
  wheel(map, centre, {0, 120}, Qt::NoModifier);
  EXPECT_NEAR(map->documentVisibleRect().y, std::max(0.0, before.y - std::trunc(before.width / 10)), 1);
  // Momentum moves nothing but stores the centre.
  const Rect2D now = map->documentVisibleRect();
  wheel(map, centre, {0, 120}, Qt::NoModifier, Qt::ScrollMomentum, {0, 40});
  EXPECT_EQ(map->documentVisibleRect(), now);
  EXPECT_NEAR(map->persistentFocusPt().y * map->zoomFactor(), now.y + now.height / 2, 1e-6);
  // The slider value: document over view width.
  EXPECT_NEAR(ZoomSliderValue(map->geometry(), map->documentVisibleRect().width),
              map->geometry().fullsizeFrame.width / map->documentVisibleRect().width, 1e-9);

  // The selected-output map never zooms, yet tells the controller.
  selectedMap->updateContext();
  wheel(selectedMap, {10, 10}, {0, 3 * 120}, Qt::ControlModifier);
  EXPECT_EQ(selectedMap->zoomFactor(), 1);
  EXPECT_EQ(editor->noMirror, 1);
  QNativeGestureEvent pinch(Qt::ZoomNativeGesture, QPointingDevice::primaryPointingDevice(), 2, QPointF(10, 10),
                            QPointF(10, 10), selectedMap->mapToGlobal(QPointF(10, 10)), 0.5, {}, 0);
  QApplication::sendEvent(selectedMap, &pinch);
  EXPECT_EQ(selectedMap->zoomFactor(), 1);
  EXPECT_EQ(editor->noMirror, 2);
}

TEST_F(OutputsMap, ASelectionMadeAfterRepeatedFramesShows) {
  ASSERT_TRUE(map);
  map->updateContext();
  map->calculateDrawableRects();
  const auto& items = editor->mapViewItems();
  ASSERT_EQ(items.size(), 2u);
  editor->setSelectedItem(items[0].get());
  // Unchanged frames: the map's picture is kept and started from.
  QImage img;
  for (int i = 0; i < 3; ++i) img = map->drawFrame();
  ASSERT_FALSE(img.isNull());
  const Rect2D d = map->geometry().drawableMetaRect;
  const double s = map->lastFrame().scale;
  const QPoint right(int(d.x + (1920 + 200) * s), int(d.y + 200 * s));
  const Px before = At(img, right.x(), right.y());
  editor->setSelectedItem(items[1].get());
  const QImage after = map->drawFrame();
  // The right output is chosen now: drawn at 0.94 where it was at 0.35.
  const Px now = At(after, right.x(), right.y());
  EXPECT_GT(now.r + now.g + now.b, 2 * (before.r + before.g + before.b));
  EXPECT_EQ(after, OutputsMapRenderer().render(map->lastFrame(), after.width(), after.height()));
}

TEST_F(OutputsMap, ANewViewSizeLaysTheMapOutAgain) {
  ASSERT_TRUE(map);
  map->updateContext();
  QScrollArea* scroll = qobject_cast<QScrollArea*>(map->parentWidget()->parentWidget());
  ASSERT_NE(scroll, nullptr);
  const double before = map->geometry().fullsizeFrame.width;
  tabs.resize(tabs.width() - 200, tabs.height());
  QApplication::processEvents();
  ASSERT_LT(scroll->viewport()->width(), before);
  EXPECT_EQ(map->geometry().fullsizeFrame.width, scroll->viewport()->width());
  EXPECT_EQ(map->width(), scroll->viewport()->width());
}

TEST_F(OutputsMap, MiniMapPressesStayInTheMapAndOptionWaitsForTheButton) {
  ASSERT_TRUE(map);
  map->updateContext();
  map->calculateDrawableRects();
  map->drawFrame();
  const Rect2D mini = map->geometry().miniMapRect;
  ASSERT_GT(mini.width, 0);
  const QPoint inMini(int(mini.x + mini.width / 2), int(mini.y + mini.height / 2));
  QTest::mousePress(map, Qt::LeftButton, {}, inMini);
  EXPECT_EQ(editor->presses, 0);
  EXPECT_EQ(map->lastCursor().kind, CursorKind::ClosedHand);
  QTest::mouseRelease(map, Qt::LeftButton, {}, inMini);
  EXPECT_EQ(map->lastCursor().kind, CursorKind::OpenHand);
  const Rect2D d = map->geometry().drawableMetaRect;
  const QPoint onMap(int(d.x + 10), int(d.y + d.height / 2));
  QTest::mousePress(map, Qt::LeftButton, {}, onMap);
  EXPECT_EQ(editor->presses, 1);
  EXPECT_FALSE(map->isHandlingMouseDown());
  EXPECT_EQ(map->lastCursor().kind, CursorKind::Coordinates);
  EXPECT_FALSE(map->lastCursor().worldText.empty());
  QTest::mouseRelease(map, Qt::LeftButton, {}, onMap);
  // Option with the button down shows nothing; after the release, once.
  map->flagsChanged(Qt::AltModifier, Qt::LeftButton);
  EXPECT_TRUE(editor->snapShows.empty());
  map->flagsChanged(Qt::AltModifier, Qt::NoButton);
  map->flagsChanged(Qt::AltModifier, Qt::NoButton);
  map->flagsChanged(Qt::NoModifier, Qt::NoButton);
  EXPECT_EQ(editor->snapShows, (std::vector<bool>{true, false}));
  // Leaving sets the arrow.
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(map, &leave);
  EXPECT_EQ(map->cursor().shape(), Qt::ArrowCursor);
}

TEST_F(OutputsMap, AMiniMapDragMovesTheViewOnlyInsideTheMiniMap) {
  ASSERT_TRUE(map);
  map->updateContext();
  map->calculateDrawableRects();
  // Zoomed in, so that the view has somewhere to go.
  map->zoom(4, false, true, false);
  QApplication::processEvents();
  map->drawFrame();
  const auto move = [&](QPoint at) {
    QMouseEvent e(QEvent::MouseMove, at, map->mapToGlobal(at), Qt::NoButton, Qt::LeftButton, {});
    QApplication::sendEvent(map, &e);
    map->drawFrame();  // the mini-map follows the visible part
  };
  const auto inMini = [&](double fx, double fy) {
    const Rect2D m = map->geometry().miniMapRect;
    return QPoint(int(m.x + m.width * fx), int(m.y + m.height * fy));
  };
  ASSERT_GT(map->geometry().miniMapRect.width, 0);
  QTest::mousePress(map, Qt::LeftButton, {}, inMini(0.5, 0.5));
  map->drawFrame();
  EXPECT_EQ(editor->presses, 0);
  const Rect2D centred = map->documentVisibleRect();
  // Inside the mini-map the view follows the mouse.
  move(inMini(0.15, 0.5));
  const Rect2D left = map->documentVisibleRect();
  EXPECT_LT(left.x, centred.x);
  // Out of it, left and below, the view stays where it is.
  const Rect2D m = map->geometry().miniMapRect;
  for (const QPoint out : {QPoint(int(m.x - 30), int(m.y + m.height / 2)), QPoint(int(m.x + m.width / 2), int(m.maxY() + 30))}) {
    move(out);
    EXPECT_EQ(map->documentVisibleRect(), left) << out.x() << ", " << out.y();
  }
  EXPECT_EQ(editor->presses, 0);
  QTest::mouseRelease(map, Qt::LeftButton, {}, inMini(0.5, 0.5));
  // After the release a move moves nothing.
  move(inMini(0.85, 0.5));
  EXPECT_EQ(map->documentVisibleRect(), left);
}

TEST_F(OutputsMap, ANudgeShowsTheGreyFrameForAboutHalfASecond) {
  ASSERT_TRUE(map);
  map->startAnimatingNudgeCountDown();
  EXPECT_EQ(map->animatingNudgeCountDown(), 10);
  bool frame = false;
  map->drawFrame();
  for (const DrawOp& op : map->lastFrame().frame)
    if (op.kind == DrawOp::LineLoop && op.colour == kNudgeFrame) frame = true;
  EXPECT_TRUE(frame);
  const bool done = QTest::qWaitFor([&] { return map->animatingNudgeCountDown() == 0; }, 30000);
  EXPECT_TRUE(done);
}

TEST(OutputsMapLeave, LeavingTheViewClearsTheWindowsToolTip) {
  ZeloHudWindow window;
  auto* map = new ZvOutputsMapView(&window);
  window.setToolTipInfo(QString("1920\n1080"), nullptr);
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(map, &leave);
  EXPECT_FALSE(window.toolTipInfo());
  EXPECT_EQ(map->cursor().shape(), Qt::ArrowCursor);
}

// ---- The overlay ----

TEST(GLOverlay, ShowsAttachesHidesAndDetaches) {
  QWidget window;
  window.resize(600, 400);
  window.move(100, 100);
  auto* relative = new QWidget(&window);
  relative->setGeometry(50, 40, 300, 200);
  window.show();
  GLOverlayView overlay(relative, QRect(0, 0, 120, 26), 3, false);
  auto* control = new QWidget(&overlay);
  control->setGeometry(10, 0, 40, 26);
  QWidget* child = overlay.childWindow();
  overlay.updateVisible(true, false);
  EXPECT_TRUE(overlay.isAttached());
  EXPECT_TRUE(child->isVisible());
  EXPECT_EQ(overlay.relativeRedisplays(), 0);  // the first call never redisplays
  EXPECT_EQ(child->pos(), relative->mapToGlobal(QPoint(0, 0)) + QPoint(3, 3));
  const int resets = overlay.cursorResets();
  overlay.updateVisible(true, false);
  EXPECT_EQ(overlay.cursorResets(), resets);  // nothing at all
  overlay.updateVisible(true, true);
  EXPECT_EQ(overlay.cursorResets(), resets + 1);
  EXPECT_EQ(overlay.relativeRedisplays(), 1);
  // Hidden: detached, and the window's moves leave it.
  overlay.updateVisible(false, false);
  EXPECT_FALSE(overlay.isAttached());
  EXPECT_FALSE(child->isVisible());
  const QPoint parked = child->pos();
  window.move(200, 150);
  QApplication::processEvents();
  EXPECT_EQ(child->pos(), parked);
  // Shown again: placed anew.
  overlay.updateVisible(true, false);
  EXPECT_EQ(child->pos(), relative->mapToGlobal(QPoint(0, 0)) + QPoint(3, 3));
  // Only the control's frame is backed.
  const QImage img = overlay.grab().toImage();
  EXPECT_EQ(qAlpha(img.pixel(2, 10)), 0);
  EXPECT_GT(qAlpha(img.pixel(20, 10)), 200);
}

}  // namespace
