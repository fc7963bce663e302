// The image-remap preview drawn through the render core on the headless
// device, pixels read back: a picture's top lands where the screen's
// texture rectangle says, the simulated universes dim it, the highlight is
// reported and described; the view's zoom limits, the grey of no
// configuration and the refusal of oversized pictures.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <cmath>

#include "render/gpu/RenderContext.h"
#include "testkit/TempDir.h"
#include "ui/player/RemapPreviewView.h"

namespace {

using namespace zelo;

struct Px {
  int r, g, b;
};

Px At(const QImage& img, int x, int y) {
  const QRgb c = img.pixel(x, y);
  return {qRed(c), qGreen(c), qBlue(c)};
}

::testing::AssertionResult Near(Px got, Px want, int tolerance = 4) {
  if (std::abs(got.r - want.r) <= tolerance && std::abs(got.g - want.g) <= tolerance &&
      std::abs(got.b - want.b) <= tolerance)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "(" << got.r << ", " << got.g << ", " << got.b << ") is not (" << want.r
                                       << ", " << want.g << ", " << want.b << ")";
}

// One configuration (texture 100 x 100, canvas 200 x 100) with one screen
// on the canvas's left square showing the texture's top half, dimmed by a
// control on universe 7, channel 1.
Value Data() {
  Value control = Value::dictionary({{"parameter", "4"},
                                     {"format", "2"},
                                     {"scale", "0.003921568627"},
                                     {"offset", "0"},
                                     {"address", "0"},
                                     {"universe", "0"},
                                     {"min_max", "{0, 0}"}});
  Value screen = Value::dictionary({{"ortho", "1"},
                                    {"activeRect", "{{0, 0}, {100, 100}}"},
                                    {"texRect", "{{0, 0}, {100, 50}}"},
                                    {"controls", Value::array({control})}});
  Value configuration = Value::dictionary(
      {{"texSize", "{100, 100}"}, {"displaySize", "{200, 100}"}, {"screens", Value::array({screen})}});
  return Value::dictionary({{"configurations", Value::array({configuration})},
                            {"universes", Value::array({"7"})},
                            {"texGain", "1"},
                            {"posnGain", "1"},
                            {"scale3D", "1"}});
}

class RemapPreview : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ZeloInitRenderContext(); }
  void SetUp() override {
    ASSERT_TRUE(ZeloMetalInUse) << "no EGL device: the render context is off";
    // Red above, blue below (as the file's pixels run, top first).
    QImage picture(100, 100, QImage::Format_RGB32);
    picture.fill(Qt::blue);
    for (int y = 0; y < 50; ++y)
      for (int x = 0; x < 100; ++x) picture.setPixel(x, y, qRgb(255, 0, 0));
    picturePath = (dir.path() / "picture.png").string();
    ASSERT_TRUE(picture.save(QString::fromStdString(picturePath)));
    view.resize(400, 300);
    view.setDictionary(std::make_shared<const Value>(Data()));
    view.setSize(200, 100);
    view.setTextureSize(100, 100);
    view.setTexturePath(picturePath);
  }

  testkit::TempDir dir;
  std::string picturePath;
  openGLview view;
};

TEST_F(RemapPreview, DrawsTheConfigurationTexturedWithThePictureAndDimmedByItsUniverse) {
  std::vector<uint8_t> block(512, 0);
  block[0] = 255;
  view.setUniverseData({{"00007", block}});
  view.setConfig(0);
  const QImage full = view.renderCanvas();
  ASSERT_FALSE(full.isNull());
  ASSERT_EQ(full.size(), QSize(200, 100));
  // The screen shows the picture's red top; right of it the canvas's 0.2.
  EXPECT_TRUE(Near(At(full, 50, 50), {255, 0, 0}));
  EXPECT_TRUE(Near(At(full, 150, 50), {51, 51, 51}));
  // Half the channel, half the red (opaque: the canvas does not show).
  block[0] = 128;
  view.setUniverseData({{"00007", block}});
  const QImage half = view.renderCanvas();
  const Px p = At(half, 50, 50);
  EXPECT_NEAR(p.r, 128, 6) << "red " << p.r;
  // A block shorter than 512 bytes is read as padded with zeros.
  view.setUniverseData({{"00007", std::vector<uint8_t>{255}}});
  ASSERT_NE(view.universeBytes(7), nullptr);
  EXPECT_EQ(view.universeBytes(7)[511], 0);
  EXPECT_EQ(view.universeBytes(8), nullptr);
  // The highlighted screen is reported and described.
  view.setHighlight(std::pair<int, int>(0, 0));
  view.renderCanvas();
  ASSERT_TRUE(view.highlightReport());
  EXPECT_EQ(view.description().rfind("Preview Scale ", 0), 0u);
  EXPECT_NE(view.description().find("  |  Screen at (0,0)  |  Texture at (0,0)"), std::string::npos)
      << view.description();
}

TEST_F(RemapPreview, WithoutAConfigurationOnlyTheGreyShowsAndTheGridStandsInForAPicture) {
  view.setConfig(-1);
  EXPECT_TRUE(view.renderCanvas().isNull());
  view.show();
  const QImage shown = view.grab().toImage();
  EXPECT_TRUE(Near(At(shown, 200, 150), {102, 102, 102}));
  EXPECT_EQ(view.description(), "Preview Scale " + std::string(QString::number(view.zoom(), 'f', 2).toStdString()));
  // No picture: the pale grid textures the screen.
  view.setTexturePath(std::nullopt);
  view.setUniverseData({{"00007", std::vector<uint8_t>(512, 255)}});
  view.setConfig(0);
  const QImage grid = view.renderCanvas();
  ASSERT_FALSE(grid.isNull());
  const Px p = At(grid, 55, 55);
  EXPECT_GT(p.g, p.r) << "the grid is green";
  // A picture larger than 16384 per side is refused; the grid stays.
  QImage wide(16385, 1, QImage::Format_RGB32);
  wide.fill(Qt::red);
  const std::string widePath = (dir.path() / "wide.png").string();
  ASSERT_TRUE(wide.save(QString::fromStdString(widePath)));
  view.setTexturePath(widePath);
  EXPECT_FALSE(view.hasPicture());
  view.setTexturePath((dir.path() / "missing.png").string());
  EXPECT_FALSE(view.hasPicture());
}

TEST_F(RemapPreview, TheZoomStaysWithinItsLimitsAndSizesThatAreNoNumbersDrawNothing) {
  for (int i = 0; i < 100; ++i) view.setScale(1);
  EXPECT_DOUBLE_EQ(view.zoom(), 10);
  for (int i = 0; i < 100; ++i) view.setScale(2);
  EXPECT_DOUBLE_EQ(view.zoom(), 0.05);
  view.setScale(3);
  EXPECT_DOUBLE_EQ(view.zoom(), 1);
  view.setConfig(0);
  view.setSize(NAN, INFINITY);
  EXPECT_TRUE(view.renderCanvas().isNull());
  view.setSize(-5, 100);
  EXPECT_TRUE(view.renderCanvas().isNull());
  view.setTextureSize(NAN, 1e30);
  EXPECT_EQ(view.gridWidth(), 0);
  EXPECT_EQ(view.gridHeight(), 16384);
}

}  // namespace
