// The image-remap preview: its navigation arithmetic, description, grid,
// universe blocks and picture loading without a display; its frame buffers
// and its drawing through the render core on the headless device, pixels
// read back; the preview inside the image-remap editor.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QNativeGestureEvent>
#include <QPointingDevice>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>

#include "core/tests/LogTestSupport.h"
#include "imageremap/RemapDrawing.h"
#include "outputs/model/MixRectangle.h"
#include "render/gpu/RenderContext.h"
#include "testkit/TempDir.h"
#include "ui/player/MultiScreenFBO.h"
#include "ui/player/OpenGLView.h"
#include "ui/player/RemapPreview.h"

namespace {

using namespace zelo;

RemapPreviewState State(Size2D view, Size2D canvas) {
  RemapPreviewState s;
  s.viewSize = view;
  s.canvas = canvas;
  return s;
}

TEST(RemapPreview, TheZoomStaysWithinItsLimits) {
  // Buttons, wheel, pinch and absolute zooms, from zooms near both ends.
  struct Case {
    const char* what;
    double start;
    std::function<void(RemapPreviewState&)> act;
    double expected;
  };
  const Case cases[] = {
      {"in by 1.1", 1, [](RemapPreviewState& s) { s.setScale(1); }, 1.1},
      {"out by 0.9", 1, [](RemapPreviewState& s) { s.setScale(2); }, 0.9},
      {"reset", 3, [](RemapPreviewState& s) { s.setScale(3); }, 1},
      {"in at the top", 10, [](RemapPreviewState& s) { s.setScale(1); }, 10},
      {"out at the bottom", 0.05, [](RemapPreviewState& s) { s.setScale(2); }, 0.05},
      {"pinch out", 10, [](RemapPreviewState& s) { s.magnify(0.5); }, 10},
      {"pinch in", 0.05, [](RemapPreviewState& s) { s.magnify(-0.5); }, 0.05},
      {"pinch step", 1, [](RemapPreviewState& s) { s.magnify(0.5); }, 1.02},
      {"wheel small", 1, [](RemapPreviewState& s) { s.zoom(0.05, false, false, false, {}); }, 1.05},
      {"wheel 10", 1, [](RemapPreviewState& s) { s.zoom(10, false, false, false, {}); }, 1.3},
      {"wheel 25", 1, [](RemapPreviewState& s) { s.zoom(-25, false, false, false, {}); }, 0.5},
      {"wheel at the bottom", 0.05, [](RemapPreviewState& s) { s.zoom(-25, false, false, false, {}); }, 0.05},
      {"absolute 15", 1, [](RemapPreviewState& s) { s.zoom(15, false, true, false, {}); }, 10},
      {"absolute 0", 1, [](RemapPreviewState& s) { s.zoom(0, false, true, false, {}); }, 0.05},
      {"not a number", 2, [](RemapPreviewState& s) { s.zoom(NAN, false, true, false, {}); }, 2},
      {"infinite pinch", 2, [](RemapPreviewState& s) { s.magnify(INFINITY); }, 2},
      // realSourceZoomFactor is never set: it reads as 1, not 0.
      {"source zoom", 2, [](RemapPreviewState& s) { s.setRealSourceZoomFactor(1.5); }, 3},
      // A canvas far larger than the view fits at the least zoom.
      {"fit huge", 1, [](RemapPreviewState& s) { s.canvas = {16384, 16384}; s.setScale(0); }, 0.05},
      {"fit in a tiny view", 1, [](RemapPreviewState& s) { s.viewSize = {4, 4}; s.setScale(0); }, 0.05},
  };
  for (const Case& c : cases) {
    RemapPreviewState s = State({400, 300}, {200, 100});
    s.zoomFactor = c.start;
    c.act(s);
    EXPECT_NEAR(s.zoomFactor, c.expected, 1e-9) << c.what;
    EXPECT_TRUE(std::isfinite(s.origin.x) && std::isfinite(s.origin.y)) << c.what;
  }
}

TEST(RemapPreview, FittingCentresTheCanvasAndAButtonZoomKeepsTheCentre) {
  RemapPreviewState s = State({408, 308}, {800, 200});
  s.setScale(0);
  EXPECT_DOUBLE_EQ(s.zoomFactor, 0.5);  // (408 - 8) / 800
  EXPECT_TRUE(s.fitted);
  EXPECT_EQ(s.origin, (Point2D{4, 104}));
  // A preload size is fitted from zoom 1.
  RemapPreviewState p = State({408, 308}, {800, 200});
  p.zoomFactor = 3;
  p.preload = {200, 150};
  p.fit();
  EXPECT_DOUBLE_EQ(p.zoomFactor, 2);
  EXPECT_EQ(p.origin, (Point2D{4, 4}));
  // A fitted view whose zoom moved away by more than 0.05 goes back to 1.
  p.preload = {};
  p.canvas = {100, 100};
  p.fit();
  EXPECT_DOUBLE_EQ(p.zoomFactor, 1);
  EXPECT_FALSE(p.fitted);
  EXPECT_EQ(p.origin, (Point2D{0, 0}));
  // Zooming about the view centre.
  s.adjustScale(1);
  EXPECT_FALSE(s.fitted);
  EXPECT_EQ(s.origin, (Point2D{204 - 2 * 200, 154 - 2 * 50}));
}

TEST(RemapPreview, PanningKeepsTwentyPointsOfALargeCanvasInView) {
  RemapPreviewState s = State({400, 300}, {2000, 1000});
  s.mouseDown({100, 100});
  s.mouseDragged({5000, 5000});
  s.boundsCheck();
  EXPECT_EQ(s.origin, (Point2D{380, 280}));
  s.mouseDown({0, 0});
  s.mouseDragged({-10000, -10000});
  s.boundsCheck();
  EXPECT_EQ(s.origin, (Point2D{20 - 2000, 20 - 1000}));
  // The wheel: a notch moves a tenth of the height, precise deltas an
  // eightieth; momentum moves nothing but keeps the centre as the focus.
  s.origin = {0, 0};
  RemapPreviewWheel w;
  w.dy = 1;
  s.scrollWheel(w);
  EXPECT_EQ(s.origin, (Point2D{0, -30}));
  w.precise = true;
  w.dx = 8;
  w.dy = 8;
  s.scrollWheel(w);
  EXPECT_EQ(s.origin, (Point2D{40, -60}));
  w.precise = false;
  w.shift = true;
  s.scrollWheel(w);
  EXPECT_EQ(s.origin, (Point2D{0, -60}));
  w.shift = false;
  w.momentum = true;
  s.scrollWheel(w);
  EXPECT_EQ(s.origin, (Point2D{0, -60}));
  EXPECT_EQ(s.persistentFocusPt, (Point2D{200, 150}));
  // Option or Command zooms at the mouse: the canvas point under it stays.
  RemapPreviewWheel z;
  z.dy = 3;
  z.optionOrCommand = true;
  z.mouse = Point2D{100, 100};
  s.origin = {0, 0};
  s.scrollWheel(z);
  EXPECT_NEAR(s.zoomFactor, 1.1, 1e-12);
  EXPECT_NEAR(s.origin.x, 100 - 100 * 1.1, 1e-9);
  EXPECT_NEAR(s.origin.y, 100 - 100 * 1.1, 1e-9);
}

TEST(RemapPreview, TheDescriptionAndTheHighlight) {
  EXPECT_EQ(RemapPreviewDescription(0.5, std::nullopt), "Preview Scale 0.50");
  RemapPreviewHighlight h;
  h.screen = {10, 20};
  h.texture = {30.4, 40.6};
  EXPECT_EQ(RemapPreviewDescription(1.25, h),
            "Preview Scale 1.25  |  Screen at (10,20)  |  Texture at (30,41)");
  // World 1000 x 500 shown on a 500 x 250 canvas; centred points get half
  // the canvas added; no selected vertex stays none.
  RemapPreviewHighlight r;
  r.flags = 1;
  r.screen = {100, -50};
  const RemapPreviewHighlight c = HighlightInCanvas(r, {0, 0, 1000, 500}, {500, 250});
  EXPECT_EQ(c.screen, (Point2D{300, 100}));
  EXPECT_EQ(c.selected.x, -99999);
  r.flags = 0;
  r.selected = {200, 100};
  EXPECT_EQ(HighlightInCanvas(r, {0, 0, 1000, 500}, {500, 250}).selected, (Point2D{100, 50}));
}

TEST(RemapPreview, TheGridHasLinesEveryTenAndAHundredAndLabelsAtTheCrossings) {
  EXPECT_TRUE(BuildRemapGrid(0, 0).lines.empty());
  EXPECT_TRUE(BuildRemapGrid(100, 0).labels.empty());
  const RemapGrid g = BuildRemapGrid(250, 120);
  size_t minor = 0, major = 0;
  for (const RemapGridLine& l : g.lines) (l.major ? major : minor)++;
  EXPECT_EQ(minor, 24u + 11u);  // x = 10 ... 240, y = 10 ... 110
  EXPECT_EQ(major, 3u + 2u);    // x = 0, 100, 200; d = 0, 100 from the top
  ASSERT_EQ(g.labels.size(), 12u);
  EXPECT_EQ(g.labels[0].text, "x =0");
  EXPECT_EQ(g.labels[0].at, (Point2D{5, 120 - 14}));
  EXPECT_EQ(g.labels[3].text, "y =100");
  EXPECT_EQ(g.labels[3].at, (Point2D{5, 120 - 100 - 26}));
  EXPECT_EQ(g.labels[11].text, "y =100");
  EXPECT_EQ(g.labels[11].at.x, 205);
}

TEST(RemapPreview, UniverseBlocksAreAlwaysFiveHundredAndTwelveBytes) {
  const Value blocks = Value::dictionary({{"00001", Value(Data{1, 2, 3})},
                                          {"00002", Value(Data(600, 7))},
                                          {"00003", Value("not data")}});
  const auto kept = RemapUniverseBlocks(blocks);
  const uint8_t* one = RemapUniverseData(kept, 1);
  ASSERT_NE(one, nullptr);
  EXPECT_EQ(one[2], 3);
  EXPECT_EQ(one[511], 0);  // zero-padded
  ASSERT_NE(RemapUniverseData(kept, 2), nullptr);
  EXPECT_EQ(kept.at("00002").size(), 512u);  // extra bytes dropped
  EXPECT_EQ(RemapUniverseData(kept, 3), nullptr);
  EXPECT_EQ(RemapUniverseData(kept, 4), nullptr);
}

TEST(RemapPreview, PicturesThatDoNotReadOrAreTooLargeAreRefused) {
  testkit::TempDir dir;
  const std::string good = (dir.path() / "good.png").string();
  QImage picture(4, 2, QImage::Format_RGBA8888);
  picture.fill(Qt::red);
  picture.setPixelColor(0, 0, Qt::blue);  // the top-left pixel
  ASSERT_TRUE(picture.save(QString::fromStdString(good)));
  const std::optional<RemapPicture> p = LoadRemapPicture(good);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->width, 4);
  EXPECT_EQ(p->height, 2);
  // Row 0 is the bottom row: the blue pixel is in the last row.
  EXPECT_EQ(p->rgba[size_t(4 * 4) + 2], 255);
  EXPECT_EQ(p->rgba[0], 255);

  const std::string wide = (dir.path() / "wide.png").string();
  ASSERT_TRUE(QImage(16385, 1, QImage::Format_RGB32).save(QString::fromStdString(wide)));
  const std::string truncated = (dir.path() / "truncated.png").string();
  {
    QFile in(QString::fromStdString(good));
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    const QByteArray bytes = in.readAll();
    std::ofstream(truncated, std::ios::binary).write(bytes.constData(), bytes.size() / 2);
  }
  logtest::FloodFilterOff flood;
  logtest::CaptureStdout out;
  EXPECT_FALSE(LoadRemapPicture(wide));
  EXPECT_FALSE(LoadRemapPicture(truncated));
  EXPECT_FALSE(LoadRemapPicture((dir.path() / "missing.png").string()));
  const std::string log = out.take();
  EXPECT_NE(log.find("larger than 16384"), std::string::npos) << log;
  EXPECT_NE(log.find("cannot read image"), std::string::npos) << log;
}

TEST(RemapPreviewView, WheelAndPinchEventsZoomWithinTheLimits) {
  openGLview view;
  view.resize(400, 300);
  view.setSize({200, 100});
  const auto wheel = [&](QPoint angle, QPoint pixel, Qt::KeyboardModifiers mods) {
    QWheelEvent e(QPointF(200, 150), view.mapToGlobal(QPointF(200, 150)), pixel, angle, Qt::NoButton, mods,
                  Qt::NoScrollPhase, false);
    QApplication::sendEvent(&view, &e);
  };
  // A notch with Ctrl (Command) zooms by a tenth.
  wheel({0, 120}, {}, Qt::ControlModifier);
  EXPECT_NEAR(view.zoomFactor(), 1.1, 1e-9);
  // Twenty big steps in never pass 10, out never pass 0.05.
  for (int i = 0; i < 20; ++i) wheel({0, 120 * 30}, {}, Qt::AltModifier);
  EXPECT_DOUBLE_EQ(view.zoomFactor(), 10);
  for (int i = 0; i < 400; ++i) {  // 0.98 a step
    QNativeGestureEvent pinch(Qt::ZoomNativeGesture, QPointingDevice::primaryPointingDevice(), 2, QPointF(10, 10),
                              QPointF(10, 10), view.mapToGlobal(QPointF(10, 10)), -0.5, {}, 0);
    QApplication::sendEvent(&view, &pinch);
  }
  EXPECT_DOUBLE_EQ(view.zoomFactor(), 0.05);
  // A plain notch pans a tenth of the height; the canvas stays reachable.
  const Point2D before = view.state().origin;
  wheel({0, -120}, {}, Qt::NoModifier);
  EXPECT_NEAR(view.state().origin.y, std::clamp(before.y + 30, 20 - 100 * 0.05, 300.0 - 20), 1e-9);
}

// ---- Through the render core ----

class RemapPreviewDrawing : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ZeloInitRenderContext(); }
  void SetUp() override { ASSERT_TRUE(ZeloMetalInUse) << "no EGL device: the render context is off"; }
};

QRgb At(const QImage& img, int x, int y) { return img.pixel(x, y); }

bool NearGrey(QRgb c, double level, int tolerance = 3) {
  const int v = int(std::lround(level * 255));
  return std::abs(qRed(c) - v) <= tolerance && std::abs(qGreen(c) - v) <= tolerance &&
         std::abs(qBlue(c) - v) <= tolerance;
}

TEST_F(RemapPreviewDrawing, AFrameBufferThatCannotBeMadeIsLoggedAndNotUsed) {
  MultiScreenFBO fbo;
  logtest::FloodFilterOff flood;
  logtest::CaptureStdout out;
  EXPECT_FALSE(MultiScreenFBO::Bind(fbo, this, 0, 100, 0));
  EXPECT_FALSE(fbo.inited);
  EXPECT_FALSE(MultiScreenFBO::Bind(fbo, this, 20000, 10, 1));
  const std::string log = out.take();
  EXPECT_NE(log.find("FBO setup error 8cd6 (0 x 100)"), std::string::npos) << log;
  EXPECT_NE(log.find("FBO setup error 8cd6 (20000 x 10)"), std::string::npos) << log;
  // A 0 x 0 buffer is none: nothing bound, nothing logged.
  logtest::CaptureStdout none0;
  EXPECT_FALSE(MultiScreenFBO::Bind(fbo, this, 0, 0, 0));
  EXPECT_FALSE(fbo.inited);
  EXPECT_EQ(none0.take(), "");
  const MultiScreenFBOTexture none = MultiScreenFBO::GetTexture(fbo);
  EXPECT_FALSE(none.texture);
  EXPECT_EQ(none.width, 256);
  EXPECT_EQ(none.height, 256);
  // A good one is built once per owner, size and format.
  EXPECT_TRUE(MultiScreenFBO::Bind(fbo, this, 64, 32, 0));
  EXPECT_TRUE(fbo.inited);
  EXPECT_FALSE(MultiScreenFBO::Bind(fbo, this, 64, 32, 0));
  EXPECT_TRUE(MultiScreenFBO::Bind(fbo, this, 64, 32, 1));
  const MultiScreenFBOTexture t = MultiScreenFBO::GetTexture(fbo);
  EXPECT_TRUE(t.texture);
  EXPECT_EQ(t.width, 64);
  EXPECT_EQ(t.target, kRemapTextureRectangle);
  // A format the buffer does not know binds nothing.
  EXPECT_FALSE(MultiScreenFBO::Bind(fbo, this, 64, 32, 2));
  EXPECT_FALSE(fbo.inited);
}

// One configuration with one screen: the texture rectangle shown at
// (10, 20), 100 x 50, on a 200 x 100 canvas.
Value OneScreen() {
  const Value screen = Value::dictionary({{"name", "A"},
                                          {"ortho", "1"},
                                          {"activeRect", "{{10, 20}, {180, 70}}"},
                                          {"texRect", "{{0, 0}, {200, 100}}"}});
  const Value configuration = Value::dictionary(
      {{"texSize", "{200, 100}"}, {"displaySize", "{200, 100}"}, {"screens", Value::array({screen})}});
  return Value::dictionary({{"configurations", Value::array({configuration})}});
}

TEST_F(RemapPreviewDrawing, WithoutAConfigurationOnlyTheGreyIsDrawnAndAZeroGridIsNotBuilt) {
  openGLview view;
  view.resize(160, 120);
  QLabel description;
  view.setDescriptionField(&description);
  view.setTextureSize({0, 0});
  view.setConfig(-1);
  const QImage img = view.drawFrame();
  ASSERT_FALSE(img.isNull());
  for (QPoint p : {QPoint(0, 0), QPoint(80, 60), QPoint(159, 119)}) EXPECT_TRUE(NearGrey(At(img, p.x(), p.y()), 0.4));
  ASSERT_NE(view.gridBuffer(), nullptr);
  EXPECT_FALSE(view.gridBuffer()->inited);
  EXPECT_EQ(description.text(), "Preview Scale 1.00");
}

TEST_F(RemapPreviewDrawing, AConfigurationIsDrawnOverTheGridAtTheViewsZoom) {
  // The mixes' world is the canvas: one canvas pixel a world pixel.
  MixRectangles::shared().configureWithDictionary(
      Value::dictionary({{"000", Value::dictionary({{"rect", "0,0,200,100"}, {"name", "surface"}})}}));
  openGLview view;
  view.resize(200, 100);
  const auto data = std::make_shared<const Value>(OneScreen());
  view.setDictionary(data);
  view.incrementDictVersion();
  view.setTextureSize({200, 100});
  view.setSize({200, 100});
  view.mutableState().viewSize = {200, 100};
  view.setConfig(0);
  ASSERT_EQ(view.configIndex(), 0);
  // Zoom 1 at the origin: canvas pixel = view pixel.
  view.mutableState().zoomFactor = 1;
  view.mutableState().origin = {0, 0};
  const QImage img = view.drawFrame();
  ASSERT_FALSE(img.isNull());
  if (const char* dump = std::getenv("ZELO_REMAP_DUMP")) img.save(dump);
  ASSERT_TRUE(view.gridBuffer() && view.gridBuffer()->inited);
  ASSERT_TRUE(view.canvasBuffer().inited);
  // Outside the screen: the canvas's clear (0.2).
  EXPECT_TRUE(NearGrey(At(img, 150, 90), 0.2)) << std::hex << At(img, 150, 90);
  // Inside: the grid's light green (0.9, 1, 0.9) or its lines.
  const QRgb inside = At(img, 55, 42);
  EXPECT_GT(qGreen(inside), 200) << std::hex << inside;
  EXPECT_GE(qGreen(inside), qRed(inside));
  // A picture replaces the grid; an unreadable one leaves it.
  testkit::TempDir dir;
  const std::string red = (dir.path() / "red.png").string();
  QImage picture(200, 100, QImage::Format_RGBA8888);
  picture.fill(Qt::red);
  ASSERT_TRUE(picture.save(QString::fromStdString(red)));
  view.setTexturePath(red);
  ASSERT_TRUE(view.hasPicture());
  const QRgb painted = At(view.drawFrame(), 55, 42);
  EXPECT_GT(qRed(painted), 240);
  EXPECT_LT(qGreen(painted), 20);
  view.setTexturePath((dir.path() / "missing.png").string());
  EXPECT_FALSE(view.hasPicture());
  EXPECT_GT(qGreen(At(view.drawFrame(), 55, 42)), 200);
}

TEST_F(RemapPreviewDrawing, TheRendererAsksForUniversesAndReportsTheHighlight) {
  openGLview view;
  view.setUniverseData(std::map<std::string, std::vector<uint8_t>>{{"00007", {9, 8}}});
  const uint8_t* data = view.universeData(7);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data[0], 9);
  EXPECT_EQ(data[511], 0);
  EXPECT_EQ(view.universeData(8), nullptr);
  RemapHighlightReport report;
  report.x = 12;
  report.y = 34;
  report.u = 5;
  report.v = 6;
  view.takeHighlightReport(report);
  const Value screen = Value::dictionary({{"name", "A"}});
  view.setHighlight(&screen);
  view.resize(100, 100);
  view.drawFrame();
  EXPECT_EQ(view.description(), "Preview Scale 1.00  |  Screen at (12,34)  |  Texture at (5,6)");
  view.setHighlight(nullptr);
  view.drawFrame();
  EXPECT_EQ(view.description(), "Preview Scale 1.00");
}

}  // namespace
