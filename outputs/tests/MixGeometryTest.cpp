// Corner vertices, bounds, the outline buffer, matrix validity and the
// rectangle helpers.
#include <cmath>
#include <cstring>

#include "outputs/tests/MixTestSupport.h"

namespace {

using logtest::CaptureStdout;
using zelo::MixPoint;
using zelo::MixRect;
using zelo::MixRectangles;
using zelo::Value;

class MixGeometryTest : public mixtest::MixFixture {
 protected:
  // A 1920 x 1080 global surface and one mix.
  std::shared_ptr<zelo::MixRectangle> onSurface(const char* rect, Value extra = Value::dictionary()) {
    Value entry = extra;
    entry.set("rect", rect);
    CaptureStdout out;
    model.configureWithDictionary(
        Value::dictionary({{"000", Value::dictionary({{"rect", "0,0,1920,1080"}})}, {"033", entry}}));
    out.take();
    return mix(33);
  }
};

TEST_F(MixGeometryTest, UnrotatedMixOnTheSurface) {
  auto m = onSurface("100,50,800,600");
  const auto tex = m->texVerts();
  EXPECT_EQ(tex[0], (MixPoint{100, 1030}));
  EXPECT_EQ(tex[1], (MixPoint{100, 430}));
  EXPECT_EQ(tex[2], (MixPoint{900, 430}));
  EXPECT_EQ(tex[3], (MixPoint{900, 1030}));
  EXPECT_EQ(m->worldVerts()[0], (MixPoint{100, 50}));
  EXPECT_EQ(m->mixWorldBounds(), (MixRect{100, 50, 800, 600}));
  EXPECT_EQ(m->mixCamBounds(), (MixRect{100, 430, 800, 600}));
  EXPECT_EQ(m->camerarect(), (MixRect{100, 430, 800, 600}));
  EXPECT_EQ(m->camCentre(), (MixPoint{500, 730}));
  EXPECT_FALSE(m->mask_id());
  const auto g = m->geometry();
  EXPECT_EQ(g.showverts[0], (MixPoint{104, 1026}));  // inset by the default weight of 4
  EXPECT_EQ(g.showverts[2], (MixPoint{896, 434}));
}

TEST_F(MixGeometryTest, RotationAndContentShift) {
  auto quarter = onSurface("100,50,800,600", Value::dictionary({{"mix_rotation", "90"}}));
  const auto tex = quarter->texVerts();
  // Centre (500, 730); the corner offset (-400, 300) turned a quarter.
  EXPECT_EQ(tex[0], (MixPoint{800, 1130}));
  EXPECT_EQ(quarter->mixCamBounds(), (MixRect{200, 330, 600, 800}));
  EXPECT_FALSE(quarter->mask_id());

  auto slanted = onSurface("0,0,800,800", Value::dictionary({{"mix_rotation", "45"}}));
  EXPECT_EQ(slanted->mask_id(), std::optional<std::string>("1131x1131:45.00"));
  for (const MixPoint& p : slanted->texVerts()) {
    EXPECT_EQ(p.x * 256, std::round(p.x * 256));  // on the 1/256 grid
  }
  MixPoint p{1, 0};
  slanted->transformFromWorld(p);
  EXPECT_NEAR(p.x, std::sqrt(0.5), 1e-6);
  EXPECT_NEAR(p.y, -std::sqrt(0.5), 1e-6);
  slanted->transformToWorld(p);
  EXPECT_NEAR(p.x, 1, 1e-6);
  EXPECT_NEAR(p.y, 0, 1e-6);

  auto shifted = onSurface("0,0,200,100", Value::dictionary({{"mix_offset", "10.0,5.0"}}));
  EXPECT_EQ(shifted->texVerts()[0], (MixPoint{10, 1075}));

  // Below the surface: the bounds are the corners' true extremes.
  auto low = onSurface("0,1000,100,200");
  EXPECT_EQ(low->mixCamBounds(), (MixRect{0, -120, 100, 200}));
  EXPECT_EQ(low->geometry().cam_miny, -120.0f);
}

TEST_F(MixGeometryTest, ChildrenSitInTheirParent) {
  CaptureStdout out;
  model.configureWithDictionary(Value::dictionary({
      {"000", Value::dictionary({{"rect", "0,0,1920,1080"}})},
      {"033", Value::dictionary({{"rect", "200,100,800,600"}})},
      {"034", Value::dictionary({{"rect", "10,10,100,100"}, {"parent", "33"}, {"is_output", "1"}})},
      {"035", Value::dictionary({{"rect", "1,2,10,10"}, {"parent", "34"}})},
  }));
  out.take();
  EXPECT_EQ(mix(34)->worldrect(), (MixRect{210, 110, 100, 100}));
  EXPECT_EQ(mix(35)->worldrect(), (MixRect{211, 112, 10, 10}));
  EXPECT_TRUE(mix(33)->geometry().renderChildren);
  EXPECT_TRUE(mix(33)->hasChildOutputs());

  // Moving the parent moves the whole subtree on next use.
  mix(33)->setRect({300, 100, 800, 600});
  EXPECT_EQ(mix(35)->worldrect(), (MixRect{311, 112, 10, 10}));
}

TEST_F(MixGeometryTest, OutlineWeightAndBuffer) {
  struct Case {
    int pref;
    int mixNumber;
    double weight;
  };
  for (const Case& c : {Case{0, 33, 4}, Case{6, 33, 6}, Case{6, 42, 10}, Case{0, 42, 10}}) {
    SetIntPref("mix_hud_lineweight", c.pref);
    model.addNewMix(100, 100, 0, false, 0, c.mixNumber);
    model.recalculateAll();
    EXPECT_EQ(mix(c.mixNumber)->geometry().outlineWeight, c.weight) << c.pref << " " << c.mixNumber;
  }
  SetIntPref("mix_hud_lineweight", 0);
  model.recalculateAll();

  auto m = onSurface("100,50,800,600");
  uint32_t vertices = 0, indices = 0;
  const zelo::Data buffer = m->outlineVertices(&vertices, &indices);
  ASSERT_EQ(buffer.size(), 296u);
  EXPECT_EQ(vertices, 8u);
  EXPECT_EQ(indices, 10u);
  float xy[2];
  std::memcpy(xy, buffer.data() + 4 * 32, sizeof xy);  // vertex 4: the first inset corner
  EXPECT_EQ(xy[0], 104.0f);
  EXPECT_EQ(xy[1], 1026.0f);
  for (size_t i = 8; i < 32; ++i) EXPECT_EQ(buffer[32 + i], 0) << i;
  uint32_t strip[10];
  std::memcpy(strip, buffer.data() + 256, sizeof strip);
  EXPECT_EQ(std::vector<uint32_t>(strip, strip + 10), (std::vector<uint32_t>{0, 4, 1, 5, 2, 6, 3, 7, 0, 4}));

  m->setRect({0, 0, 800, 600});  // refilled after a change
  std::memcpy(xy, m->outlineVertices().data(), sizeof xy);
  EXPECT_EQ(xy[0], 0.0f);
}

TEST_F(MixGeometryTest, RectangleHelpers) {
  EXPECT_EQ(MixRectangles::isRectInvalid({0, 0, 500, 700}, {800, 600}, {0, 0, 16384, 16384}),
            std::optional<std::string>("width must be at least 800"));
  EXPECT_EQ(MixRectangles::isRectInvalid({0, 0, 900, 500}, {800, 600}, {0, 0, 16384, 16384}),
            std::optional<std::string>("height must be at least 600"));
  EXPECT_EQ(
      MixRectangles::isRectInvalid({10, 0, 1000, 600}, {800, 600}, {0, 0, 1000, 1000}),
      std::optional<std::string>("{{10, 0}, {1000, 600}} does not fit within bounds {{0, 0}, {1000, 1000}}"));
  EXPECT_FALSE(MixRectangles::isRectInvalid({0, 0, 800, 600}, {800, 600}, {0, 0, 1000, 1000}));

  EXPECT_EQ(MixRectangles::constrainRectSize({-10, 5, 2000, 50}, {1, 100}, {0, 0, 1000, 1000}),
            (MixRect{0, 5, 1000, 100}));
  EXPECT_EQ(model.constrainRectOrigin({900, -20, 300, 10}, {1, 1}, {0, 0, 1000, 1000}),
            (MixRect{700, 0, 300, 10}));

  // The global surface keeps within what a GPU can make.
  EXPECT_FALSE(model.setWorldRect({0, 0, 20000, 900}));
  EXPECT_EQ(model.worldRect(), (MixRect{0, 0, 16384, 900}));
  EXPECT_FALSE(model.setWorldRect({0, 0, 100, 100}));
  EXPECT_EQ(model.worldRect(), (MixRect{0, 0, 800, 600}));
  EXPECT_EQ(model.uiMaxRect(), (MixRect{0, 0, 800, 600}));
  model.setUiAutoresizeSurface(true);
  EXPECT_EQ(model.uiMaxRect(), (MixRect{0, 0, 16384, 16384}));
}

TEST_F(MixGeometryTest, AutoresizeFollowsTheMixes) {
  CaptureStdout out;
  model.configureWithDictionary(Value::dictionary({
      {"000", Value::dictionary({{"rect", "0,0,1920,1080"}, {"ui_autoresize_raster", "1"}})},
      {"033", Value::dictionary({{"rect", "0,0,2000.5,700"}})},
  }));
  const auto generation = model.globalSurfaceGeneration();
  EXPECT_FALSE(model.performAutoresizeGlobalSurfaceIfNeeded());
  EXPECT_EQ(model.worldRect(), (MixRect{0, 0, 2016, 700}));  // 2001 up to a multiple of 16
  EXPECT_GT(model.globalSurfaceGeneration(), generation);

  mix(33)->setRect({0, 0, 30000, 700});
  EXPECT_FALSE(model.performAutoresizeGlobalSurfaceIfNeeded());
  EXPECT_EQ(model.worldRect().width, 16384);
  out.take();
}

TEST_F(MixGeometryTest, MatrixValidityFollowsTheGlobalSurface) {
  auto m = onSurface("0,0,100,100");
  m->projectionMatrixValid();  // take in the current generation
  m->setProjectionMatrixValid(true);
  EXPECT_TRUE(m->projectionMatrixValid());
  mix(0)->recalculate();  // the world changed
  EXPECT_FALSE(m->projectionMatrixValid());
  EXPECT_FALSE(m->projectionMatrixValid());  // the flag was cleared with it
  m->setProjectionMatrixValid(true);
  EXPECT_TRUE(m->projectionMatrixValid());

  float values[20];
  for (int i = 0; i < 20; ++i) values[i] = static_cast<float>(i + 1);
  m->setMatrixView(values, false);
  EXPECT_EQ(m->matrixView()[15], 16.0f);
  EXPECT_EQ(m->matrixView()[16], 0.0f);  // the eye part only with the flag
  m->setMatrixView(values, true);
  EXPECT_EQ(m->matrixView()[19], 20.0f);
  m->setMatrixView(nullptr, true);
  EXPECT_EQ(m->matrixView()[19], 20.0f);

  m->setViewMatrixValid(true);
  m->setMatrixControls(Value::dictionary({{"camera", Value::dictionary()}}));
  EXPECT_FALSE(m->viewMatrixValid());
  EXPECT_TRUE(m->hasMatrix());
}

TEST(MixOutlineDrawing, PointsAlongTheEdges) {
  EXPECT_EQ(zelo::MixMidPoint({0, 0}, {10, 4}), (MixPoint{5, 2}));
  const auto falling = zelo::MixDrawPoints({64, 10}, {0, 0});  // sorted by x
  ASSERT_EQ(falling.size(), 65u);
  EXPECT_EQ(falling.front(), (MixPoint{0, 0}));
  EXPECT_EQ(falling[1], (MixPoint{1, 10.0 / 64}));
  EXPECT_EQ(falling.back(), (MixPoint{64, 10}));
  const auto rising = zelo::MixDrawPoints({64, 0}, {0, 64});  // rises in y: sorted by y
  EXPECT_EQ(rising.front(), (MixPoint{64, 0}));

  // A square: every edge is as long as the others, so each gives every second point.
  const std::array<MixPoint, 4> square{{{0, 64}, {0, 0}, {64, 0}, {64, 64}}};
  EXPECT_EQ(zelo::MixOutlinePoints(square, false).size(), 4u);
  EXPECT_EQ(zelo::MixOutlinePoints(square, true).size(), 4u * 33);
  // Wider than high: the two short sides thin out to every fourth point.
  const std::array<MixPoint, 4> wide{{{0, 64}, {0, 0}, {128, 0}, {128, 64}}};
  EXPECT_EQ(zelo::MixOutlinePoints(wide, true).size(), 17u + 33 + 17 + 33);
}

}  // namespace
