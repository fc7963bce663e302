// Mix output rendering and the output render of a frame, read back from the
// screens' targets: master choice and colours, placement, models and the
// keystone grid, HUD pages, output completion and teardown, and the source
// textures of layers and mixes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>

#include "render/mgl/TextBuffer.h"
#include "render/objects/ProjectionSurface.h"
#include "render/scene/GlobalMaster.h"
#include "render/scene/MixOutput.h"
#include "render/scene/OutputScreen.h"
#include "render/scene/RenderingPass.h"
#include "render/scene/SceneOutputs.h"
#include "render/tests/MasterTestSupport.h"
#include "render/tests/RenderTestSupport.h"
#include "render/tests/TestMixes.h"

using rendertest::Bgra;
using rendertest::TestMix;
using ::testing::HasSubstr;

namespace {

constexpr int kWorldW = 8, kWorldH = 6;

// An output screen drawing into an image of its own.
class TestScreen : public ZeloOutputScreen {
 public:
  TestScreen(std::shared_ptr<zelo::RenderMix> mix, uint32_t w, uint32_t h)
      : mix_(std::move(mix)), target(w, h) {}
  bool isUpdating() override { return updating; }
  void beginOutput(ZeloRenderingPass*) override {
    ++begins;
    cx = mglSetImageContext(&target.image);
  }
  void endOutput(mglContextProgress* p) override {
    std::lock_guard l(m);
    ends.push_back(p ? p->ident : 0);
    outstandingAtEnd = p && p->pass ? p->pass->outputsOutstanding : -1;
    cv.notify_all();
  }
  mglContext* mgl_context() override { return cx; }
  std::shared_ptr<zelo::RenderMix> mixRect() override { return mix_; }
  bool screenIsTearingDown() override { return tearingDown; }
  void drawOverlay() override { ++overlays; }
  zelo::gpu::TexturePtr curr_mtl_texture() override { return shown; }
  bool waitForEnds(size_t n) {
    std::unique_lock l(m);
    return cv.wait_for(l, std::chrono::seconds(10), [&] { return ends.size() >= n; });
  }

  std::shared_ptr<zelo::RenderMix> mix_;
  rendertest::TestImage target;
  mglContext* cx = nullptr;
  bool updating = true, tearingDown = false;
  int begins = 0, overlays = 0;
  zelo::gpu::TexturePtr shown;
  std::mutex m;
  std::condition_variable cv;
  std::vector<uint32_t> ends;
  int outstandingAtEnd = -2;
};

// A model that records what the output render asks of it.
struct RecordingModel : MixProjectionModel {
  static inline std::vector<zelo::Value> configs;
  static inline std::vector<std::pair<int, bool>> draws;  // (corner x of the first corner, grid)
  std::array<zelo::MixPoint, 4> corners{};
  void updateTexCoords(const std::array<zelo::MixPoint, 4>& c) override { corners = c; }
  void updateKeystone(const MasterPoint*) override {}
  void updateVignette(const VignetteParams*, double, double) override {}
  void draw(mglContextProgress*, bool grid, uint64_t) override {
    draws.emplace_back(static_cast<int>(corners[0].x), grid);
  }
};

class OutputRender : public rendertest::RenderTest {
 protected:
  void SetUp() override {
    RenderTest::SetUp();
    // The global surface: pixel (x, y) is (B, G, R) = (30 x, 40 y, 200).
    std::vector<uint8_t> px(kWorldW * kWorldH * 4);
    for (int y = 0; y < kWorldH; ++y)
      for (int x = 0; x < kWorldW; ++x) {
        uint8_t* p = &px[(y * kWorldW + x) * 4];
        p[0] = static_cast<uint8_t>(30 * x);
        p[1] = static_cast<uint8_t>(40 * y);
        p[2] = 200;
        p[3] = 255;
      }
    ZeloMTLImage::uploadRegion(&world.image, 0, 0, kWorldW, kWorldH, px.data());
    pass.globalTexture = world.image.texture;
    ZeloGlobalMasterLevel = 1.0f;
    RecordingModel::configs.clear();
    RecordingModel::draws.clear();
    ZeloForgetMixOutputState();
  }
  void TearDown() override {
    ZeloSetMixProjectionModelFactory(nullptr);
    ZeloSetScreenListProvider(nullptr);
    ZeloSetHudFactory(nullptr);
    ZeloSetSceneSourceHooks({});
  }
  std::shared_ptr<TestMix> addMix(int32_t index, double x, double y, double w, double h, uint32_t master) {
    auto m = TestMix::make(index, x, y, w, h, kWorldH);
    m->master = master;
    m->output = true;
    mixes.mixes[index] = m;
    return m;
  }
  // Renders mix on a screen of its size, ends the context and reads back.
  std::vector<uint8_t> renderOne(const std::shared_ptr<TestMix>& mix, ZeloMasterControl* screenMaster) {
    TestScreen screen(mix, static_cast<uint32_t>(mix->r.width), static_cast<uint32_t>(mix->r.height));
    screen.beginOutput(&pass);
    mglContextProgress* p = RenderMixOnScreen(mix, false, screenMaster, &screen, &pass);
    EXPECT_NE(p, nullptr);
    lastPipelineKey = screen.cx ? screen.cx->pipelineKey : 0;
    auto cb = screen.cx->commandBuffer;
    mglEndContext(screen.cx);
    cb->waitUntilCompleted();
    ZeloRenderingPass::Release(&pass, p, false);
    auto px = rendertest::readBack(screen.target.image.texture);
    mglDeleteContext(&screen.target.image);
    return px;
  }
  static void useRecordingModels() {
    ZeloSetMixProjectionModelFactory([](const zelo::Value& config) -> std::unique_ptr<MixProjectionModel> {
      RecordingModel::configs.push_back(config);
      return std::make_unique<RecordingModel>();
    });
  }
  mastertest::MasterFixture fx;
  rendertest::TestMixModel mixes{kWorldW, kWorldH};
  rendertest::TestImage world{kWorldW, kWorldH};
  ZeloRenderingPass pass;
  uint32_t lastPipelineKey = 0;
};

TEST_F(OutputRender, MixShowsItsPartOfTheGlobalSurface) {
  auto mix = addMix(1, 4, 0, 4, 3, 1);
  for (int mode : {0, 1, 2}) {
    SetIntPref("color_control_mode", mode);
    const auto px = renderOne(mix, fx.master);
    SCOPED_TRACE(mode);
    EXPECT_EQ(lastPipelineKey, mode == 1 ? 0x20000u : mode == 2 ? 0x30000u : 0x50000u);
    if (mode != 0) continue;
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 4; ++x) {
        const Bgra p = rendertest::pixel(px, 4, x, y);
        EXPECT_NEAR(p[0], 30 * (x + 4), 1) << x << "," << y;
        EXPECT_NEAR(p[1], 40 * y, 1) << x << "," << y;
        EXPECT_NEAR(p[2], 200, 1);
      }
  }
  EXPECT_EQ(mix->liveOffset, (zelo::MixPoint{0, 0}));
}

TEST_F(OutputRender, MissingOwnMasterDrawsWithTheScreenMastersColoursAndNoKeystone) {
  useRecordingModels();
  mastertest::Block blk;
  blk.set16(1, 0);  // red gain 0
  blk.b[51] = 1;    // keystone on
  fx.master->updateDMX(blk.b);
  auto mix = addMix(1, 0, 0, 4, 3, 5);  // master 5 does not exist
  const auto px = renderOne(mix, fx.master);
  EXPECT_EQ(rendertest::pixel(px, 4, 1, 1)[2], 0);
  EXPECT_NEAR(rendertest::pixel(px, 4, 1, 1)[0], 30, 1);
  EXPECT_TRUE(RecordingModel::configs.empty());
  // Its own master: the keystone model is built from the mix's corners.
  mix->master = 1;
  renderOne(mix, nullptr);
  ASSERT_EQ(RecordingModel::configs.size(), 1u);
  EXPECT_EQ(RecordingModel::configs[0]["texverts"]["topleft"].stringValue(), "{0, 6}");
}

TEST_F(OutputRender, StaleDmxUnderATestModeGivesIdentityColours) {
  mastertest::Block blk;
  blk.set16(1, 0);
  fx.master->updateDMX(blk.b);
  auto mix = addMix(1, 0, 0, 4, 3, 1);
  EXPECT_EQ(rendertest::pixel(renderOne(mix, fx.master), 4, 1, 1)[2], 0);
  zelo::ZeloKeyboardTestModes().mode[0].store(true);  // nothing was received: stale
  EXPECT_NEAR(rendertest::pixel(renderOne(mix, fx.master), 4, 1, 1)[2], 200, 1);
  mastertest::receiveDmxNow();
  EXPECT_EQ(rendertest::pixel(renderOne(mix, fx.master), 4, 1, 1)[2], 0);
}

TEST_F(OutputRender, RotationZeroAndScaleZeroChangeNothing) {
  auto mix = addMix(1, 2, 1, 4, 4, 1);
  const auto plain = renderOne(mix, nullptr);
  fx.master->output_rotation = 0;
  fx.master->output_scale = 0;
  EXPECT_EQ(renderOne(mix, nullptr), plain);
  fx.master->output_scale = 0.5f;  // the picture shrinks about the centre
  const auto half = renderOne(mix, nullptr);
  EXPECT_EQ(rendertest::pixel(half, 4, 0, 0)[3], 0);
  EXPECT_EQ(rendertest::pixel(half, 4, 1, 1)[3], 255);
}

// An output that would draw the whole surface texel for texel through
// neutral colours over transparent black copies the surface's texels (and
// leaves out the clear the copy replaces); any other output draws. The
// pixels are the drawn ones either way (the first column is translucent, so
// a copy over an opaque clear would show), whatever the screen held before.
TEST_F(OutputRender, AWholeSurfaceOutputAtRestCopiesTheSurfaceWithTheDrawnPixels) {
  std::vector<uint8_t> px(kWorldW * kWorldH * 4);
  for (int y = 0; y < kWorldH; ++y)
    for (int x = 0; x < kWorldW; ++x) {
      uint8_t* p = &px[(y * kWorldW + x) * 4];
      const bool translucent = x == 0;
      p[0] = static_cast<uint8_t>(30 * x);
      p[1] = static_cast<uint8_t>(translucent ? 20 * y : 40 * y);
      p[2] = translucent ? 100 : 200;
      p[3] = translucent ? 128 : 255;
    }
  ZeloMTLImage::uploadRegion(&world.image, 0, 0, kWorldW, kWorldH, px.data());
  struct Case {
    const char* name;
    double x, y, w, h;  // the mix, drawn on a screen of its size
    std::function<void()> set;
    float clearAlpha;
    bool copied;
  };
  const Case cases[] = {
      {"the whole surface at rest", 0, 0, kWorldW, kWorldH, [] {}, 0, true},
      {"a part of the surface", 4, 0, 4, 3, [] {}, 0, false},
      {"red gain 0", 0, 0, kWorldW, kWorldH,
       [this] {
         mastertest::Block blk;
         blk.set16(1, 0);
         fx.master->updateDMX(blk.b);
       },
       0, false},
      {"HSV colour controls", 0, 0, kWorldW, kWorldH, [] { SetIntPref("color_control_mode", 1); }, 0, false},
      {"output scale 0.5", 0, 0, kWorldW, kWorldH, [this] { fx.master->output_scale = 0.5f; }, 0, false},
      {"a target cleared to opaque black", 0, 0, kWorldW, kWorldH, [] {}, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    mastertest::Block rest;
    fx.master->updateDMX(rest.b);
    fx.master->output_scale = 0;
    SetIntPref("color_control_mode", 0);
    c.set();
    auto mix = addMix(1, c.x, c.y, c.w, c.h, 1);
    auto draw = [&](bool copy) {
      SetOutputSurfaceCopy(copy);
      TestScreen screen(mix, static_cast<uint32_t>(c.w), static_cast<uint32_t>(c.h));
      screen.target.image.clearColour[3] = c.clearAlpha;
      // The screen still holds an older picture: none of it may show.
      const std::vector<uint8_t> stale(size_t(c.w * c.h * 4), 0x5A);
      ZeloMTLImage::uploadRegion(&screen.target.image, 0, 0, int(c.w), int(c.h), stale.data());
      screen.beginOutput(&pass);
      const uint64_t before = OutputSurfaceCopies();
      mglContextProgress* p = RenderMixOnScreen(mix, false, nullptr, &screen, &pass);
      EXPECT_NE(p, nullptr);
      const bool copied = OutputSurfaceCopies() != before;
      auto cb = screen.cx->commandBuffer;
      mglEndContext(screen.cx);
      cb->waitUntilCompleted();
      ZeloRenderingPass::Release(&pass, p, false);
      auto out = rendertest::readBack(screen.target.image.texture);
      mglDeleteContext(&screen.target.image);
      return std::pair{out, copied};
    };
    const auto [drawn, drawnCopied] = draw(false);
    const auto [shown, copied] = draw(true);
    EXPECT_FALSE(drawnCopied);
    EXPECT_EQ(copied, c.copied);
    EXPECT_EQ(shown, drawn);
  }
  SetOutputSurfaceCopy(true);
  // The copied picture is the surface's, row for row.
  auto mix = addMix(1, 0, 0, kWorldW, kWorldH, 1);
  mastertest::Block rest;
  fx.master->updateDMX(rest.b);
  fx.master->output_scale = 0;
  SetIntPref("color_control_mode", 0);
  EXPECT_EQ(renderOne(mix, nullptr), px);
}

// An effect that passes its image through, counting its work.
struct PassThroughEffect : MasterEffect {
  static inline int applied = 0;
  bool selectEffect(int number, bool) override { return number == 1; }
  void applyDmx(const uint8_t*) override {}
  void clear() override {}
  zelo::ifx::Image apply(const zelo::ifx::Image& image) override {
    ++applied;
    return image;
  }
};

TEST_F(OutputRender, EffectsRunOnTheMixsRegion) {
  ZeloSetMasterEffectFactory([] { return std::make_unique<PassThroughEffect>(); });
  mastertest::Block blk;
  blk.b[11] = 1;  // effect 1 in slot 1
  fx.master->updateDMX(blk.b);
  ASSERT_TRUE(fx.master->effects_active);
  auto mix = addMix(1, 4, 2, 4, 3, 1);
  const auto px = renderOne(mix, nullptr);
  ZeloSetMasterEffectFactory(nullptr);
  EXPECT_GE(PassThroughEffect::applied, 1);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x) {
      const Bgra p = rendertest::pixel(px, 4, x, y);
      EXPECT_NEAR(p[0], 30 * (x + 4), 2) << x << "," << y;
      EXPECT_NEAR(p[1], 40 * (y + 2), 2) << x << "," << y;
    }
}

TEST_F(OutputRender, ProjectionDictionariesBuildModels) {
  using zelo::Value;
  const std::array<zelo::MixPoint, 4> corners{{{0, 6}, {0, 3}, {4, 3}, {4, 6}}};
  const Value head = Value::dictionary(
      {{"topo", Value::dictionary({{"type", Value("grid")}, {"size", Value(4)}, {"cols", Value(3)}})},
       {"name", Value("left")}});
  const Value multi = Value::dictionary({{"multihead", Value::array({head, Value::dictionary({})})}});
  const Value config = ZeloMixModelConfiguration(multi, corners);
  EXPECT_EQ(config["name"].stringValue(), "left");
  EXPECT_FALSE(config["topo"].contains("type"));
  EXPECT_FALSE(config["topo"].contains("size"));
  EXPECT_EQ(config["topo"]["cols"].intValue(), 3);
  EXPECT_EQ(config["texverts"]["botright"].stringValue(), "{4, 3}");
  for (const Value& bad :
       {Value::dictionary({{"multihead", Value("x")}}), Value::dictionary({{"multihead", Value::array({})}}),
        Value::dictionary({{"multihead", Value::array({Value(3)})}}), Value("projection")})
    EXPECT_TRUE(ZeloMixModelConfiguration(bad, corners).isNull());

  useRecordingModels();
  auto mix = addMix(1, 0, 0, 4, 3, 1);
  mix->projection = multi;
  renderOne(mix, nullptr);
  renderOne(mix, nullptr);  // the same dictionary: built once
  ASSERT_EQ(RecordingModel::configs.size(), 1u);
  EXPECT_EQ(RecordingModel::configs[0]["name"].stringValue(), "left");
  EXPECT_EQ(mix->topo, multi);
  EXPECT_EQ(RecordingModel::draws.size(), 2u);
  mix->projection = Value();
  renderOne(mix, nullptr);
  EXPECT_TRUE(mix->topo.isNull());
  EXPECT_EQ(RecordingModel::draws.size(), 2u);
}

TEST_F(OutputRender, KeystoneGridHeldByControlValue227) {
  useRecordingModels();
  auto m1 = addMix(1, 0, 0, 4, 3, 1);
  auto m3 = addMix(3, 4, 0, 4, 3, 1);
  m1->projection = m3->projection = zelo::Value::dictionary({{"topo", zelo::Value::dictionary({})}});
  ZeloV4GlobalMaster* gm = ZeloV4GlobalMaster::globalMaster();
  gm->resetControlState();
  uint8_t block[kGlobalBlockBytes] = {};
  block[0] = 255;
  block[1] = 227;
  for (int parameter : {0, 3}) {
    block[2] = static_cast<uint8_t>(parameter);
    gm->processDMX(block, 1000);
    RecordingModel::draws.clear();
    renderOne(m1, nullptr);
    renderOne(m3, nullptr);
    ASSERT_EQ(RecordingModel::draws.size(), 2u);
    EXPECT_EQ(RecordingModel::draws[0].second, parameter == 0);
    EXPECT_TRUE(RecordingModel::draws[1].second);
  }
  gm->resetControlState();
}

// The 3D objects' keystone surface: at rest it shows the same picture as
// the plain quad; with the top-left corner moved a quarter of the width to
// the right the picture follows it and leaves the corner uncovered.
TEST_F(OutputRender, AKeystoneSurfaceMovesThePictureWithItsCorners) {
  zelo::InstallMixProjectionSurfaces();
  auto mix = addMix(1, 0, 0, 8, 6, 1);
  const auto plain = renderOne(mix, nullptr);
  mastertest::Block blk;
  blk.b[51] = 1;  // keystone on
  fx.master->updateDMX(blk.b);
  ASSERT_TRUE(fx.master->keystone_active);
  const auto rest = renderOne(mix, nullptr);
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 8; ++x)
      for (int c = 0; c < 4; ++c)
        EXPECT_NEAR(rendertest::pixel(rest, 8, x, y)[c], rendertest::pixel(plain, 8, x, y)[c], 2) << x << "," << y;
  blk.set16(57, 32767 + 16384);  // corner 1 (top left), x by +0.5 of the -1..1 square
  fx.master->updateDMX(blk.b);
  const auto moved = renderOne(mix, nullptr);
  EXPECT_EQ(rendertest::pixel(moved, 8, 0, 0)[3], 0);
  EXPECT_GT(rendertest::pixel(moved, 8, 0, 5)[3], 128);  // the bottom-left corner stays
  for (auto [x, y] : {std::pair{7, 0}, std::pair{7, 5}}) {
    EXPECT_EQ(rendertest::pixel(moved, 8, x, y)[3], 255);
    EXPECT_NEAR(rendertest::pixel(moved, 8, x, y)[0], rendertest::pixel(plain, 8, x, y)[0], 8);
  }
}

// A mix's own projection ("warp", as the outputs editor writes it with
// zero-padded cell keys) draws through a surface: at rest the picture is
// the plain one, also for a mix that is not as tall as the surface; the
// upper-left cell moved right takes the picture off that corner only.
TEST_F(OutputRender, AMixsOwnWarpKeepsItsPictureAtRestAndMovesTheEditedCorner) {
  zelo::InstallMixProjectionSurfaces();
  auto mix = addMix(1, 4, 0, 4, 3, 1);
  const auto plain = renderOne(mix, nullptr);
  mix->projection = zelo::Value::dictionary({{"warp", zelo::Value::dictionary({{"fivepoint", "1"}})}});
  const auto rest = renderOne(mix, nullptr);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x)
      for (int c = 0; c < 4; ++c)
        EXPECT_NEAR(rendertest::pixel(rest, 4, x, y)[c], rendertest::pixel(plain, 4, x, y)[c], 2) << x << "," << y;
  // Cell 7 (column 0, row 2: the upper left) a whole width to the right.
  mix->projection = zelo::Value::dictionary(
      {{"warp", zelo::Value::dictionary({{"fivepoint", "1"}, {"000.002", "2.0000,0.0000"}})}});
  const auto moved = renderOne(mix, nullptr);
  EXPECT_EQ(rendertest::pixel(moved, 4, 0, 0)[3], 0);
  EXPECT_GT(rendertest::pixel(moved, 4, 0, 2)[3], 128);  // the lower-left corner stays
  for (auto [x, y] : {std::pair{3, 2}}) {
    EXPECT_EQ(rendertest::pixel(moved, 4, x, y)[3], 255);
    EXPECT_NEAR(rendertest::pixel(moved, 4, x, y)[0], rendertest::pixel(plain, 4, x, y)[0], 8);
  }
}

// ---- The output render

struct TestHud : ZeloHud {
  static inline std::vector<int> made;
  std::shared_ptr<ZeloTextBuffer> text{ZeloTextBuffer::CreateTextBuffer(8, 2)};
  int renders = 0;
  void Render(void*) override { ++renders; }
  std::shared_ptr<ZeloTextBuffer> textBuffer() override { return text; }
};

class FrameOutputs : public OutputRender {
 protected:
  void SetUp() override {
    OutputRender::SetUp();
    ZeloSetScreenListProvider([this] { return screens; });
    TestHud::made.clear();
    ZeloSetHudFactory([](int page) -> std::unique_ptr<ZeloHud> {
      TestHud::made.push_back(page);
      if (page != 1 && page != 2 && page != 3 && page != 4 && page != 7 && page != 11) return nullptr;
      return std::make_unique<TestHud>();
    });
    gm = ZeloV4GlobalMaster::globalMaster();
    gm->resetControlState();
  }
  std::shared_ptr<TestScreen> addScreen(const std::shared_ptr<TestMix>& mix) {
    auto s = std::make_shared<TestScreen>(mix, 8, 6);
    screens.push_back(s);
    return s;
  }
  // Waits until the completion thread has let go of every frame: the
  // records released and the frames (which hold the screen) deleted.
  void settle(const std::shared_ptr<TestScreen>& screen) {
    for (int i = 0; i < 500 && (pass.outputsOutstanding != 0 || screen.use_count() > 2); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(pass.outputsOutstanding, 0);
    ASSERT_LE(screen.use_count(), 2);
  }
  std::vector<std::shared_ptr<ZeloOutputScreen>> screens;
  ZeloV4GlobalMaster* gm = nullptr;
};

TEST_F(FrameOutputs, BusyOutputContextsRenderNothing) {
  auto screen = addScreen(addMix(1, 0, 0, 4, 3, 1));
  ZeloLockOutputContexts();
  testing::internal::CaptureStdout();
  std::thread([this] { RenderOutputs(&pass); }).join();
  EXPECT_THAT(testing::internal::GetCapturedStdout(), HasSubstr("### Error: output context is busy!"));
  ZeloUnlockOutputContexts();
  EXPECT_EQ(screen->begins, 0);
}

TEST_F(FrameOutputs, CompletionEndsTheOutputAndDrainsTheRecords) {
  auto mix = addMix(1, 0, 0, 4, 3, 1);
  mix->children = true;  // but none: the mix itself is drawn
  auto screen = addScreen(mix);
  RenderOutputs(&pass);
  ASSERT_TRUE(screen->waitForEnds(1));
  EXPECT_EQ(screen->ends[0] & 0xFFFF, 0x0301u);
  EXPECT_EQ(screen->outstandingAtEnd, 1);  // endOutput first, then the release
  EXPECT_EQ(screen->overlays, 1);
  settle(screen);
  mglDeleteContext(&screen->target.image);
}

TEST_F(FrameOutputs, EveryChildOutputRecordIsReleased) {
  auto parent = addMix(1, 0, 0, 8, 6, 1);
  parent->children = true;
  auto a = addMix(2, 0, 0, 4, 3, 1);
  auto b = addMix(3, 4, 0, 4, 3, 1);
  auto notOutput = addMix(40, 0, 3, 4, 3, 1);
  notOutput->output = false;
  a->viewport = {0, 0, 4, 3};
  b->viewport = {4, 0, 4, 3};
  parent->kids = {a, notOutput, b};
  auto screen = addScreen(parent);
  for (int frame = 0; frame < 3; ++frame) {
    RenderOutputs(&pass);
    ASSERT_TRUE(screen->waitForEnds(frame + 1));
    EXPECT_EQ(screen->ends.back() & 0xFF, 3u);  // the last child's record
    settle(screen);
  }
  const auto px = rendertest::readBack(screen->target.image.texture);
  EXPECT_NEAR(rendertest::pixel(px, 8, 5, 1)[0], 150, 1);  // child b shows world (5, 1)
  EXPECT_EQ(rendertest::pixel(px, 8, 1, 4)[3], 0);         // nothing drew the lower half
  mglDeleteContext(&screen->target.image);
}

TEST_F(FrameOutputs, ScreensTearingDownReleaseAtOnceAndFreeTheirBuffers) {
  auto screen = addScreen(addMix(1, 0, 0, 4, 3, 1));
  screen->tearingDown = true;
  // More frames than buffers may be in flight: a kept buffer would block.
  for (int frame = 0; frame < 6; ++frame) {
    RenderOutputs(&pass);
    EXPECT_EQ(pass.outputsOutstanding, 0);
  }
  EXPECT_TRUE(screen->ends.empty());
  mglDeleteContext(&screen->target.image);
}

TEST_F(FrameOutputs, HudSelectorPicksPageAndSubPage) {
  auto mix = addMix(1, 0, 0, 4, 3, 1);
  mix->hud = true;
  auto screen = addScreen(mix);
  gm->processControlChannel(25, 1);
  RenderOutputs(&pass);
  ASSERT_TRUE(screen->waitForEnds(1));
  EXPECT_EQ(screen->currHud(), 2);
  auto* hud = static_cast<TestHud*>(screen->hud());
  ASSERT_NE(hud, nullptr);
  EXPECT_EQ(hud->subPage, 2);
  EXPECT_EQ(hud->width, 4);
  EXPECT_EQ(hud->renders, 1);
  EXPECT_EQ(screen->hudObject(), hud->textBuffer().get());
  EXPECT_STREQ(ZeloHudLabel(2), "FpsHUD");
  // Whoever was handed the grid keeps it past the page's replacement.
  const std::weak_ptr<ZeloTextBuffer> grid = hud->textBuffer();
  std::shared_ptr<ZeloTextBuffer> held = grid.lock();

  gm->processControlChannel(50, 2);
  RenderOutputs(&pass);
  ASSERT_TRUE(screen->waitForEnds(2));
  EXPECT_EQ(screen->currHud(), 5);
  EXPECT_EQ(screen->hud(), nullptr);
  EXPECT_EQ(screen->hudObject(), nullptr);
  EXPECT_FALSE(grid.expired());
  held.reset();
  EXPECT_TRUE(grid.expired());

  zelo::SetKeyDebugValue(71);  // the function keys override the channel
  RenderOutputs(&pass);
  ASSERT_TRUE(screen->waitForEnds(3));
  zelo::ClearKeyDebugValue();
  EXPECT_EQ(screen->currHud(), 7);
  EXPECT_EQ(TestHud::made, (std::vector<int>{2, 5, 7}));
  gm->resetControlState();
  settle(screen);
  mglDeleteContext(&screen->target.image);
}

// ---- Source textures

TEST_F(OutputRender, LayerSources) {
  auto layerTex =
      ZeloMetalDevice->newTexture({zelo::gpu::kPixelFormatBGRA8, 10, 5, zelo::gpu::kUsageShaderRead});
  std::vector<int> used;
  SceneSourceHooks hooks;
  hooks.layerCount = [] { return 3; };
  hooks.layerOutput = [&](int layer, zelo::gpu::TexturePtr* t, int* level) {
    if (layer != 2) return false;
    *t = layerTex;
    *level = 51;
    return true;
  };
  hooks.markUsedAsSource = [&](int layer) { used.push_back(layer); };
  ZeloSetSceneSourceHooks(hooks);
  ZeloSourceCorners corners{};
  zelo::MixRect rect;
  float colour[4] = {};
  bool isScreen = true;
  EXPECT_EQ(ZeloSourceTexture(2, false, &corners, &rect, colour, &isScreen, world.image.texture), layerTex);
  EXPECT_EQ(layerTex->label(), "ZeloLayer");
  const double want[8] = {0, 5, 0, 0, 10, 0, 10, 5};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(corners.xy[i], want[i]);
  EXPECT_EQ(rect, (zelo::MixRect{0, 0, 10, 5}));
  EXPECT_FLOAT_EQ(colour[3], 0.2f);
  EXPECT_FALSE(isScreen);
  EXPECT_EQ(used, std::vector<int>{2});
  for (int bad : {0, 1, 4})
    EXPECT_EQ(ZeloSourceTexture(bad, false, nullptr, nullptr, nullptr, nullptr, nullptr), nullptr);
}

TEST_F(OutputRender, MixSources) {
  auto mix = addMix(1, 4, 0, 4, 3, 1);
  ZeloSourceCorners corners{};
  zelo::MixRect rect;
  bool isScreen = true;
  EXPECT_EQ(ZeloSourceTextureForPass(-1, false, &corners, &rect, nullptr, &isScreen, &pass),
            world.image.texture);
  EXPECT_FALSE(isScreen);
  EXPECT_EQ(corners.xy[0], 4);
  EXPECT_EQ(corners.xy[1], 6);
  EXPECT_EQ(rect, (zelo::MixRect{4, 3, 4, 3}));  // origin: the bottom-left corner
  EXPECT_EQ(ZeloSourceTextureForPass(-9, false, &corners, &rect, nullptr, &isScreen, &pass), nullptr);

  // An output whose screen shows a texture answers that texture.
  auto screen = std::make_shared<TestScreen>(mix, 4, 3);
  screen->shown = screen->target.image.texture;
  ZeloSetScreenListProvider([screen] { return std::vector<std::shared_ptr<ZeloOutputScreen>>{screen}; });
  float colour[4] = {};
  EXPECT_EQ(ZeloSourceTextureForPass(1, true, &corners, &rect, colour, &isScreen, &pass), screen->shown);
  EXPECT_TRUE(isScreen);
  EXPECT_EQ(rect, (zelo::MixRect{0, 0, 4, 3}));
  EXPECT_EQ(corners.xy[1], 3);
  EXPECT_EQ(colour[3], 1.0f);
}

}  // namespace
