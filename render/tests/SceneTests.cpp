// The scene's control update and frame, with a test play tick, fake decks and
// a small global surface.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <mutex>
#include <thread>

#include "app/ControlRecords.h"
#include "control/DmxProfiles.h"
#include "control/ZeloValueNode.h"
#include "core/HostTime.h"
#include "core/tests/LogTestSupport.h"
#include "layerfx/builtin/BuiltinFilters.h"
#include "render/scene/TnScene.h"
#include "render/tests/SceneTestSupport.h"

namespace {

using ::testing::HasSubstr;
using namespace scenetest;

int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class Scene : public rendertest::RenderTest {
 protected:
  void SetUp() override {
    RenderTest::SetUp();
    SetSceneFrameHooks({});
    zelo::AllocateDmxControlRecords();
    *zelo::DmxLayerControlBlock() = zelo::LayerControlBlock{};
    *zelo::DmxGlobalControlRecord() = zelo::GlobalControlRecord{};
  }
  void TearDown() override { SetSceneFrameHooks({}); }

  // A play tick that copies records into the block.
  void installTick(int reportedSize = kPlayTickBytes) {
    hooks.playTick = [this, reportedSize](uint64_t, uint8_t* block, int* size) {
      ++ticks;
      std::memcpy(block, tickBlock, sizeof tickBlock);
      *size = reportedSize;
    };
    SetSceneFrameHooks(hooks);
  }

  // Starts the scene, lets its first clip's deck take over and shows image
  // on it; the deck.
  FakeDeck* showOnFirstLayer(TnScene& scene, const Image& image) {
    scene.Start();
    scene.Render(0);
    scene.UpdateControls(true);  // level 255: the layer is visible
    scene.Render(0);             // the first clip's deck takes over
    FakeDeck* deck = Fake(scene.LayerAt(0)->CurrentDeck());
    deck->frame = true;
    deck->image = image;
    return deck;
  }

  ScenePrefs prefs{1};
  FakeDecks decks;
  SceneFrameHooks hooks;
  uint8_t tickBlock[kPlayTickBytes] = {};
  int ticks = 0;
};

TEST_F(Scene, NothingRunsBeforeStart) {
  installTick();
  TnScene scene;
  scene.UpdateControls(true);
  scene.Render(0);
  EXPECT_EQ(ticks, 0);
  EXPECT_EQ(scene.LayerAt(0), nullptr);
  EXPECT_EQ(scene.submittedPasses(), 0u);
  scene.SetType(5);
  EXPECT_FALSE(scene.changed());  // only a started scene notes a new type
  scene.Start();
  EXPECT_TRUE(scene.changed());
  scene.UpdateControls(true);
  EXPECT_EQ(ticks, 1);
}

TEST_F(Scene, ControlUpdateWaitsForThePreviousPassAndGivesUpAfterAThousandPolls) {
  installTick();
  TnScene scene;
  scene.Start();
  scene.setPassCounters(1, 0);
  std::thread finisher([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    scene.setPassCounters(1, 1);
  });
  {
    logtest::CaptureStdout out;
    scene.UpdateControls(true);
    finisher.join();
    EXPECT_THAT(out.take(), ::testing::ContainsRegex("waited [0-9]+ms for previous render pass to finish"));
  }
  EXPECT_EQ(ticks, 1);

  scene.setPassCounters(7, 3);
  logtest::CaptureStdout out;
  scene.UpdateControls(true);
  EXPECT_THAT(out.take(), HasSubstr("timed out waiting for previous render pass to finish"));
  EXPECT_EQ(ticks, 1);  // the update was skipped
  EXPECT_EQ(scene.completedPasses(), 7u);
}

TEST_F(Scene, FirstRenderMakesTheLayerAndItsStatusNodeOnce) {
  TnScene scene;
  scene.Start();
  logtest::CaptureStdout out;
  scene.Render(0);
  scene.Render(0);
  EXPECT_EQ(Count(out.take(), "setupLayerStats 1"), 1);
  TnLayer* layer = scene.LayerAt(0);
  ASSERT_NE(layer, nullptr);
  EXPECT_EQ(layer->layerIndex, 0);
  EXPECT_EQ(scene.LayerAt(1), nullptr);
  ValueTreeLock lock;
  EXPECT_EQ(ZeloValueTreeFind("status/layers/layer1", false), layer);

  // More than the three records of the tick are never used.
  SetIntPref("layercount", 5);
  EXPECT_EQ(TnScene::LayerCount(), 3);
}

TEST_F(Scene, ASceneThatGoesTakesItsLayersOutOfTheStatusTree) {
  {
    TnScene first;
    first.Start();
    first.Render(0);
  }
  {
    ValueTreeLock lock;
    EXPECT_EQ(ZeloValueTreeFind("status/layers/layer1", false), nullptr);
  }
  TnScene second;
  second.Start();
  second.Render(0);
  ValueTreeLock lock;
  EXPECT_EQ(ZeloValueTreeFind("status/layers/layer1", false), second.LayerAt(0));
}

TEST_F(Scene, ApplyRecordsFalseAppliesOnlyTheMediaSelection) {
  int globalCalls = 0;
  hooks.globalMasterProcessDMX = [&](const uint8_t* record, uint64_t) {
    ++globalCalls;
    EXPECT_EQ(record[0], 255);  // intensity and master volume are full
    EXPECT_EQ(record[4], 255);
  };
  installTick();
  TnScene scene;
  scene.Start();
  scene.Render(0);
  TnLayer* layer = scene.LayerAt(0);
  ASSERT_NE(layer, nullptr);
  tickBlock[0] = 200;  // level
  tickBlock[11] = 2;   // library
  tickBlock[12] = 9;   // file
  scene.UpdateControls(false);
  EXPECT_TRUE(layer->mediaChanged);
  EXPECT_EQ(layer->selection.fileNumber, 0x0209);
  EXPECT_TRUE(layer->firstRecord);  // no full record yet
  EXPECT_EQ(globalCalls, 0);
  scene.UpdateControls(true);
  EXPECT_FALSE(layer->firstRecord);
  EXPECT_EQ(layer->lastRecord[0], 200);
  EXPECT_EQ(Fake(layer->Deck(1))->opened.fileNumber, 0x0209);
  EXPECT_EQ(globalCalls, 1);
}

TEST_F(Scene, OnlyAMasterWhoseBlockLiesInsideTheRecordGetsOne) {
  SetIntPref("DMX_MasterCount", 4);
  zelo::SelectDmxProfile(nullptr, zelo::kFirstDmxProfile);
  ASSERT_EQ(zelo::DmxOutputMasterCount(), 4);
  const int indexes[] = {0, 1, 2, 4, 5};
  std::vector<std::pair<int, const uint8_t*>> blocks;
  hooks.masterControlCount = [] { return 5; };
  hooks.masterControlIndex = [&](int i) { return indexes[i]; };
  hooks.masterControlUpdateDMX = [&](int i, const uint8_t* b) { blocks.push_back({i, b}); };
  installTick();
  TnScene scene;
  scene.Start();
  scene.UpdateControls(true);
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].first, 1);
  EXPECT_EQ(blocks[0].second, zelo::DmxGlobalControlRecord()->bytes + 50);
}

TEST_F(Scene, WrongTickSizeIsLoggedOnceASecondAndSkipsTheLayerRecords) {
  int globalCalls = 0;
  hooks.globalMasterProcessDMX = [&](const uint8_t*, uint64_t) { ++globalCalls; };
  installTick(100);
  TnScene scene;
  scene.Start();
  scene.Render(0);
  tickBlock[0] = 99;
  logtest::CaptureStdout out;
  scene.UpdateControls(true);
  scene.UpdateControls(true);
  EXPECT_EQ(Count(out.take(), "ERROR: play tick returned 100 bytes"), 1);
  EXPECT_TRUE(scene.LayerAt(0)->firstRecord);
  EXPECT_EQ(globalCalls, 2);
}

TEST_F(Scene, StatisticsAreWrittenWhenTheSecondChanges) {
  std::vector<int> frames;
  hooks.writePlayerStats = [&](float mean, float largest, float smallest, int n) {
    EXPECT_LE(smallest, mean);
    EXPECT_LE(mean, largest);
    frames.push_back(n);
  };
  SetSceneFrameHooks(hooks);
  TnScene scene;
  scene.Start();
  const uint64_t second = HostTimeNs() / 1'000'000'000;
  scene.Render(0);
  while (HostTimeNs() / 1'000'000'000 == second) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(frames.empty());
  // The first frame only remembered its second; the next second is written
  // by the first frame of the second after it.
  scene.Render(0);
  const uint64_t next = HostTimeNs() / 1'000'000'000;
  while (HostTimeNs() / 1'000'000'000 == next) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  scene.Render(0);
  ASSERT_FALSE(frames.empty());
  EXPECT_GE(frames.back(), 1);
}

// Order of a frame's steps; the media update marks itself through a deck.
class OrderScene : public TnScene {
 public:
  std::function<void()> onDraw;
  void DrawLayers(int i, ZeloRenderingPass* pass) override {
    if (onDraw) onDraw();
    TnScene::DrawLayers(i, pass);
  }
};

TEST_F(Scene, OneFrameRunsItsStepsInOrder) {
  GlobalSurface surface(32, 18);
  FakeMixes mixes({0, 0, 32, 18});
  std::mutex m;
  std::vector<std::string> steps;
  auto mark = [&](const char* s) {
    std::lock_guard l(m);
    steps.push_back(s);
  };
  hooks.tickMediaEngine = [&] { mark("tick"); };
  hooks.beginOutput = [&](ZeloRenderingPass* pass) {
    mark("begin");
    surface.open(pass);
  };
  hooks.renderOutputs = [&](ZeloRenderingPass*) { mark("outputs"); };
  hooks.purgePlayerFrames = [&] { mark("purge"); };
  hooks.publishSharedTextures = [&](ZeloRenderingPass*) { mark("publish"); };
  hooks.thumbnailStep = [&] { mark("thumbnail"); };
  NeutralColour(tickBlock);
  installTick();
  OrderScene scene;
  scene.onDraw = [&] { mark("layers"); };
  FakeDeck* deck = showOnFirstLayer(scene, Solid(1, 1, 1, 8, 8));
  deck->onUpdate = [&] { mark("media"); };
  steps.clear();
  scene.Render(0);
  const std::vector<std::string> expected = {"tick",    "begin", "media",   "layers",
                                             "outputs", "purge", "publish", "thumbnail"};
  EXPECT_EQ(steps, expected);
  EXPECT_EQ(scene.completedPasses(), scene.submittedPasses());
}

TEST_F(Scene, AMediaUpdateThatNeverSignalsLetsTheFrameGoOn) {
  NeutralColour(tickBlock);
  installTick();
  TnScene scene;
  FakeDeck* deck = showOnFirstLayer(scene, Solid(1, 1, 1, 8, 8));
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> finished{false};
  deck->onUpdate = [&] {
    released.wait();
    finished = true;
  };
  scene.Render(0);  // returns after its bounded wait
  EXPECT_FALSE(finished.load());
  EXPECT_LT(scene.completedPasses(), scene.submittedPasses());
  release.set_value();
  EXPECT_TRUE(scene.WaitForPreviousPass());
  deck->onUpdate = nullptr;
}

// A BGRA picture whose every texel differs: (x * 8, y * 14, x * y, 255).
zelo::gpu::TexturePtr GradientPicture(int w, int h) {
  std::vector<uint8_t> texels(size_t(w) * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = &texels[(size_t(y) * w + x) * 4];
      p[0] = uint8_t(x * 8), p[1] = uint8_t(y * 14), p[2] = uint8_t(x * y), p[3] = 255;
    }
  zelo::gpu::TexturePtr picture =
      ZeloMetalDevice->newTexture({zelo::gpu::kPixelFormatBGRA8, w, h, zelo::gpu::kUsageShaderRead});
  if (!picture || !picture->replaceRegion(0, 0, w, h, texels.data(), size_t(w) * 4)) return nullptr;
  return picture;
}

// A layer whose picture is a whole texture draws that texture rather than a
// copy in its frame buffer, with the same pixels on the global surface; a
// layer read as a source, or a coloured picture, keeps the copy.
TEST_F(Scene, ATexturePictureDrawsItselfWithThePixelsOfTheCopy) {
  constexpr int kW = 32, kH = 18;
  GlobalSurface surface(kW, kH);
  FakeMixes mixes({0, 0, kW, kH});
  hooks.beginOutput = [&](ZeloRenderingPass* pass) { surface.open(pass); };
  NeutralColour(tickBlock);
  // Centred, full size, unturned.
  for (int at : {27, 29, 31, 33, 35, 37, 39, 41, 43, 45}) tickBlock[at] = 0x7F, tickBlock[at + 1] = 0xFF;
  tickBlock[47] = tickBlock[48] = tickBlock[49] = 127;
  tickBlock[11] = 1;
  tickBlock[12] = 1;
  installTick();
  zelo::gpu::TexturePtr picture = GradientPicture(kW, kH);
  ASSERT_TRUE(picture);

  TnScene scene;
  FakeDeck* deck = showOnFirstLayer(scene, Image::fromTexture(picture->name(), kW, kH, picture));
  TnLayer* layer = scene.LayerAt(0);
  auto frame = [&](bool shortcut) {
    SetLayerTextureShortcut(shortcut);
    scene.Render(0);
    EXPECT_TRUE(scene.WaitForPreviousPass());
    ZeloTextureSpec spec;
    layer->GetOutputTexture(&spec);
    return std::pair{surface.pixels(), spec.texture};
  };
  const auto [copied, copy] = frame(false);
  const auto [direct, shown] = frame(true);
  EXPECT_EQ(shown, picture);
  EXPECT_NE(copy, picture);
  EXPECT_EQ(direct, copied);
  // Texel (5, 3) of the picture (the surface's rows run the other way).
  EXPECT_EQ(rendertest::pixel(direct, kW, 5, kH - 1 - 3), (rendertest::Bgra{40, 42, 15, 255}));
  // Under a deck's pass-through, which is drawn as the picture itself.
  deck->image = zelo::builtin::ZeloDoNothingEffect().doNothingToImage(deck->image);
  const auto [passed, passedTexture] = frame(true);
  EXPECT_EQ(passedTexture, picture);
  EXPECT_EQ(passed, copied);

  // Read as a source: the frame buffer is rendered again.
  layer->MarkUsedAsSource();
  const auto [read, readTexture] = frame(true);
  EXPECT_NE(readTexture, picture);
  EXPECT_EQ(read, copied);
  SetLayerTextureShortcut(true);
}

// A picture whose texture holds it upside down (a movie frame stored top row
// first, turned upright by the deck) is drawn from that texture, turned,
// where every pixel of the draw takes one texel whole; a scaled or rotated
// draw, a colour change over the picture and a frame buffer that something
// reads take the copy. The surface
// gets the copy's pixels either way, and a reader the upright copy.
TEST_F(Scene, ATurnedTexturePictureDrawsItselfOnlyWhereEachPixelTakesATexel) {
  constexpr int kW = 32, kH = 18;
  GlobalSurface surface(kW, kH);
  FakeMixes mixes({0, 0, kW, kH});
  hooks.beginOutput = [&](ZeloRenderingPass* pass) { surface.open(pass); };
  zelo::gpu::TexturePtr picture = GradientPicture(kW, kH);
  ASSERT_TRUE(picture);
  const Image turned = Image::fromTexture(picture->name(), kW, kH, picture)
                           .transformed(zelo::ifx::Affine::scale(1, -1).then(zelo::ifx::Affine::translation(0, kH)));

  struct Case {
    const char* name;
    int channel;  // a 16-bit channel set to value, 0 for none
    uint16_t value;
    bool readAsSource;
    bool shown;
  };
  const Case cases[] = {
      {"one to one", 0, 0, false, true},
      {"scaled by the size channel", 33, 0x9FFF, false, false},
      {"rotated by the rotation channel", 41, 0x80FF, false, false},
      {"read as a copy-layer source", 0, 0, true, false},
      {"coloured by the red gain", 1, 0x3FFF, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NeutralColour(tickBlock);
    for (int at : {27, 29, 31, 33, 35, 37, 39, 41, 43, 45}) tickBlock[at] = 0x7F, tickBlock[at + 1] = 0xFF;
    tickBlock[47] = tickBlock[48] = tickBlock[49] = 127;
    tickBlock[11] = 1;
    tickBlock[12] = 1;
    installTick();
    TnScene scene;
    showOnFirstLayer(scene, turned);
    if (c.channel) {
      tickBlock[c.channel] = uint8_t(c.value >> 8);
      tickBlock[c.channel + 1] = uint8_t(c.value);
      scene.UpdateControls(true);
    }
    TnLayer* layer = scene.LayerAt(0);
    struct Frame {
      std::vector<uint8_t> surface, upright;
      bool shown = false;
    };
    auto frame = [&](bool shortcut) {
      SetLayerTextureShortcut(shortcut);
      scene.Render(0);
      EXPECT_TRUE(scene.WaitForPreviousPass());
      Frame f;
      f.surface = surface.pixels();
      f.shown = layer->frameBufferA.direct == picture;
      ZeloTextureSpec spec;
      layer->GetOutputTexture(&spec);
      EXPECT_TRUE(spec.texture && spec.texture != picture && !spec.flipped);
      if (spec.texture) f.upright = rendertest::readBack(spec.texture);
      return f;
    };
    const Frame copied = frame(false);
    if (c.readAsSource) layer->MarkUsedAsSource();
    const Frame drawn = frame(true);
    EXPECT_FALSE(copied.shown);
    EXPECT_EQ(drawn.shown, c.shown);
    EXPECT_EQ(drawn.surface, copied.surface);
    EXPECT_EQ(drawn.upright, copied.upright);
    if (c.channel == 0) {
      // Texel (5, 3) counts rows from the picture's top, as the surface does.
      EXPECT_EQ(rendertest::pixel(drawn.surface, kW, 5, 3), (rendertest::Bgra{40, 42, 15, 255}));
    }
  }
  SetLayerTextureShortcut(true);
}

}  // namespace
