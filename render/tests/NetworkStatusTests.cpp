// The network status on the headless GPU: a scene whose layer 1 shows a
// still through its real deck and player thread, read back as status
// records, media infos, raw previews and JPEG thumbnails; and the decks'
// copy-output services reaching the output screens.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "app/AppController.h"
#include "control/LayerStatus.h"
#include "core/HostTime.h"
#include "core/ImageLoading.h"
#include "media/MediaServices.h"
#include "media/tests/MediaTestLibrary.h"
#include "media/tests/SequenceTestImages.h"
#include "render/OutputScreens.h"
#include "render/RenderMediaServices.h"
#include "render/scene/SceneOutputs.h"
#include "render/scene/SceneSources.h"
#include "render/scene/TnNetworkStatus.h"
#include "render/scene/TnScene.h"
#include "render/tests/SceneTestSupport.h"
#include "testkit/TempDir.h"

namespace {

using namespace zelo;

// Plays a still through a real scene and checks what the network status makes of it, then covers
// two smaller pieces without a scene: the thumbnail size rule and the decks' route to an output
// screen's copy image. Both scene tests start from showStill, which feeds layer 1 control records
// until its deck has the picture, and then call the status code by hand. The hooks and services
// they set are process-wide, so each test clears what it set. GPU results may arrive late, so
// reads of them are retried a bounded number of times.
constexpr uint8_t kRed = 200, kGreen = 40, kBlue = 20;
// Neither 0 nor a value the tests expect, so a byte left alone can be told from one that was
// zeroed.
constexpr uint8_t kUntouched = 0xA5;

class NetworkStatus : public rendertest::RenderTest {
 protected:
  void SetUp() override {
    RenderTest::SetUp();
    // Starting from empty frame hooks means a step left by an earlier test cannot pass for one
    // installed here.
    SetSceneFrameHooks({});
    InstallRenderMediaServices();
    InstallSceneSourceHooks();
  }
  void TearDown() override {
    // The hook holds this fixture and hands out its scene, so it must be gone before the members
    // are destroyed.
    SetDisplaySceneHook({});
    ZeloSetSceneSourceHooks({});
    SetMediaDeckServices({});
    // The frame step test's hooks refer to locals of its body, which have ended by the time this
    // runs.
    SetNetworkStatusHooks({});
    SetSceneFrameHooks({});
  }

  // Makes the scene's layer 1 and drives it until its deck shows the still.
  TnLayer* showStill() {
    // The three channels are far apart, so a swapped channel order would fail the colour checks.
    mediatest::writePng(dir / "001.png", 16, 16, false, kRed, kGreen, kBlue, 255);
    lib.add(0x0101, kTypeStill, 0, (dir / "001.png").string(), "001.png");
    scene.Start();
    scene.Render(0);
    // Index 0 is layer 1; the layers are counted from zero here.
    TnLayer* layer = scene.LayerAt(0);
    if (!layer) return nullptr;
    SetDisplaySceneHook([this]() -> void* { return &scene; });
    uint8_t r[kLayerRecordBytes] = {};
    scenetest::NeutralColour(r);
    // Bytes 11 and 12 are both 1, the two halves of media number 0x0101 added to the library
    // above.
    r[11] = 1;
    r[12] = 1;
    gpu::CommandQueuePtr queue = ZeloMetalDevice->newCommandQueue();
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Each pass plays one frame: select the media, apply the record, update the deck, wait for the
    // GPU. The still loads on another thread, so the first passes normally find no frame and the
    // same record is simply sent again.
    while (std::chrono::steady_clock::now() < until) {
      layer->ProcessMediaSelection(r, HostTimeNs());
      layer->ProcessControlRecord(r);
      gpu::CommandBufferPtr cb = ZeloNewCommandBuffer(queue, "test");
      layer->UpdateMedia(nullptr, cb);
      cb->commit();
      cb->waitUntilCompleted();
      ZeloTextureSpec spec;
      layer->GetOutputTexture(&spec);
      // Width 16 ties the texture to the 16 x 16 still; a texture of another size does not count.
      if (layer->CurrentDeck()->HasFrame() && spec.texture && spec.width == 16) return layer;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Null means the 20 seconds ran out, so callers must assert on the result before using the
    // layer.
    return nullptr;
  }

  // Members are destroyed in reverse order: the scene goes first, while the library, the picture's
  // directory and the preferences it was built on still exist.
  scenetest::ScenePrefs prefs{1};
  testkit::TempDir dir;
  decktest::TestLibrary lib;
  TnScene scene;
};

TEST_F(NetworkStatus, AStillOnLayer1FillsItsRecordsPreviewsAndThumbnail) {
  TnLayer* layer = showStill();
  ASSERT_NE(layer, nullptr) << "the still never reached layer 1";

  // ---- Status records and media infos
  LayerStatusRecord records[3];
  LayerMediaInfoRecord infos[3];
  for (auto& r : records) r.fill(kUntouched);
  for (auto& m : infos) m.fill(kUntouched);
  // One pointer per layer and kind; the update writes through them into the arrays above.
  LayerStatusRecord* status[3] = {&records[0], &records[1], &records[2]};
  LayerMediaInfoRecord* media[3] = {&infos[0], &infos[1], &infos[2]};
  TnNetworkStatus ns;
  ns.UpdateLayerStatus(status, media);

  for (const auto& r : records)
    for (size_t i = 0; i < kLayerStatusHeaderBytes; ++i) EXPECT_EQ(r[i], kUntouched) << "the header is the owner's";
  control::LayerDetail d;
  // The detail starts right behind the header. Copying it out avoids reading a struct at an
  // address that may not be aligned for it.
  std::memcpy(&d, records[0].data() + kLayerStatusHeaderBytes, sizeof d);
  EXPECT_EQ(d.level, layer->appliedLevel);
  EXPECT_EQ(d.texlib, 1);
  EXPECT_EQ(d.texnum, 1);
  // Sizes are stored high byte first: bytes 0 and 16 give 0 << 8 | 16 = 16.
  EXPECT_EQ(d.width[0] << 8 | d.width[1], 16);
  EXPECT_EQ(d.height[0] << 8 | d.height[1], 16);
  EXPECT_STREQ(d.texname, "001.png");
  EXPECT_EQ(d.allegiance, 1) << "byte 13: the layer's mode";
  // Layers 2 and 3 do not exist: details zeroed, media infos left alone.
  for (int n = 1; n < 3; ++n) {
    // The records were filled with 0xA5, so a zero here proves that the update wrote the byte.
    for (size_t i = kLayerStatusHeaderBytes; i < kLayerStatusRecordBytes; ++i)
      ASSERT_EQ(records[n][i], 0) << "layer " << n + 1 << " byte " << i;
    for (uint8_t b : infos[n]) ASSERT_EQ(b, kUntouched);
  }
  control::LayerMediaStatus info;
  std::memcpy(&info, infos[0].data(), sizeof info);
  EXPECT_EQ(info.level, layer->appliedLevel);
  EXPECT_EQ(info.media_folder, 1);
  EXPECT_EQ(info.media_file, 1);
  EXPECT_EQ(info.flags & 0x80, 0) << "a layer with a frame has media";
  EXPECT_EQ(info.flags & 0x10, 0) << "the still has finished loading";

  // ---- Raw preview of layer 1
  constexpr int w = 8, h = 4;
  // Zeroed, because the loop below takes an alpha of 255 in the first pixel as the sign that the
  // image has arrived.
  std::vector<uint8_t> buffer(kPreviewHeaderBytes + 4 * w * h, 0);
  // A call returns its full count, 16 + 4 x 8 x 4 = 144, even when the pixels are not there yet.
  // That count is not the buffer size: the words read below run up to byte 20, and the pixels
  // start at kPreviewHeaderBytes.
  for (int attempt = 0; attempt < 20 && buffer[kPreviewHeaderBytes] != 255; ++attempt)
    ASSERT_EQ(ns.RenderPreview(kPreviewLayer1Code, w, h, buffer.data(), buffer.size()), 16u + 4 * w * h);
  uint16_t words[10];
  std::memcpy(words, buffer.data(), sizeof words);
  EXPECT_EQ(words[4], 16);
  EXPECT_EQ(words[5], 1024);
  EXPECT_EQ(words[6], w);
  EXPECT_EQ(words[7], h);
  EXPECT_EQ(words[8], 16) << "region: the layer texture";
  EXPECT_EQ(words[9], 16);
  // Bytes 4 to 7 hold the same 144 that the call returned.
  uint32_t count = 0;
  std::memcpy(&count, buffer.data() + 4, sizeof count);
  EXPECT_EQ(count, 16u + 4 * w * h);
  // A step of 5 over rows of 8 visits pixels 0, 5, 10 and so on to 30, which touches all four rows
  // at changing columns.
  for (int i = 0; i < w * h; i += 5) {
    const uint8_t* p = buffer.data() + kPreviewHeaderBytes + 4 * i;  // A, R, G, B
    EXPECT_EQ(p[0], 255) << i;
    EXPECT_NEAR(p[1], kRed, 3) << i;
    EXPECT_NEAR(p[2], kGreen, 3) << i;
    EXPECT_NEAR(p[3], kBlue, 3) << i;
  }
  // However many attempts the loop took, they shared one image, because it is kept by size.
  EXPECT_EQ(ns.PreviewImageCount(), 1u);
  ns.RenderPreview(kPreviewLayer1Code, w, h, buffer.data(), buffer.size());
  EXPECT_EQ(ns.PreviewImageCount(), 1u) << "one image per size";

  // Refusals: a buffer too short, a missing layer, no size.
  std::vector<uint8_t> shortBuffer(kPreviewHeaderBytes + 4 * w * h - 1);
  EXPECT_EQ(ns.RenderPreview(kPreviewLayer1Code, w, h, shortBuffer.data(), shortBuffer.size()), 0u);
  // The buffer is long enough in this call and the next, so only the layer code or the zero width
  // can cause the refusal.
  EXPECT_EQ(ns.RenderPreview(0x28000, w, h, buffer.data(), buffer.size()), 0u);
  EXPECT_EQ(ns.RenderPreview(kPreviewLayer1Code, 0, h, buffer.data(), buffer.size()), 0u);

  // ---- Thumbnail
  // A GPU slower than the preview's wait is read on a later call: the image
  // of that size is kept.
  std::optional<Data> jpeg;
  std::optional<RgbaImage> decoded;
  for (int attempt = 0; attempt < 20; ++attempt) {
    // Nothing while the GPU has not finished within the wait.
    jpeg = ns.CopyPreviewJPEG(16, 16);
    if (!jpeg) continue;
    decoded = CreateImageFromJPEGData(*jpeg, false);
    ASSERT_TRUE(decoded);
    // Row 100, column 100 of a 200 x 200 picture. A red still at or below 100 means the still is
    // not in the image yet, so another call is made.
    if (decoded->pixels[(100 * 200 + 100) * 4] > 100) break;
  }
  ASSERT_TRUE(jpeg) << "no preview finished within its wait in 20 calls";
  ASSERT_TRUE(decoded);
  int jw = 0, jh = 0;
  ReadJpegFrameSize(*jpeg, jw, jh);
  // The 16 x 16 passed in gives the aspect, not the result's size: a square fits into 300 x 200 as
  // 200 x 200.
  EXPECT_EQ(jw, 200);
  EXPECT_EQ(jh, 200);
  const uint8_t* centre = decoded->pixels.data() + (100 * 200 + 100) * 4;
  // Wider than the raw preview's tolerance of 3, since JPEG is lossy.
  EXPECT_NEAR(centre[0], kRed, 8);
  EXPECT_NEAR(centre[1], kGreen, 8);
  EXPECT_NEAR(centre[2], kBlue, 8);
  layer->CurrentDeck()->Close();
}

// Status is handed on at every step, but a thumbnail has to pass three gates: the pending file is
// the one shown, the layer is at full level, and the GPU has finished. The test opens them one
// after another.
TEST_F(NetworkStatus, TheFrameStepHandsOnStatusAndTheThumbnailOfTheShownFile) {
  TnLayer* layer = showStill();
  ASSERT_NE(layer, nullptr) << "the still never reached layer 1";
  int statusCalls = 0;
  control::LayerDetail seen{};
  // Not the still's number, 0x0101, so the first step must hold the thumbnail back.
  uint16_t pending = 0x0202;
  std::vector<std::pair<size_t, uint16_t>> thumbnails;
  NetworkStatusHooks hooks;
  hooks.layerStatus = [&](const LayerStatusRecord* const s[3], const LayerMediaInfoRecord* const[3]) {
    ++statusCalls;
    std::memcpy(&seen, s[0]->data() + kLayerStatusHeaderBytes, sizeof seen);
  };
  hooks.pendingThumbnail = [&] { return pending; };
  hooks.thumbnail = [&](Data jpeg, uint16_t file) { thumbnails.emplace_back(jpeg.size(), file); };
  SetNetworkStatusHooks(hooks);
  InstallNetworkStatusStep();
  ASSERT_TRUE(GetSceneFrameHooks().thumbnailStep);

  GetSceneFrameHooks().thumbnailStep();
  EXPECT_EQ(statusCalls, 1);
  EXPECT_EQ(seen.texnum, 1);
  EXPECT_TRUE(thumbnails.empty()) << "another file is pending";
  pending = 0x0101;
  // Below full level (fading) the layer gives no thumbnail.
  uint8_t dim[kLayerRecordBytes] = {};
  scenetest::NeutralColour(dim);
  // Byte 0 is the level: 254 is one below full, the closest value that must still be refused.
  dim[0] = 254;
  dim[11] = dim[12] = 1;
  layer->ProcessControlRecord(dim);
  GetSceneFrameHooks().thumbnailStep();
  EXPECT_EQ(seen.level, 254);
  EXPECT_TRUE(thumbnails.empty()) << "the layer is not at full level";
  dim[0] = 255;
  layer->ProcessControlRecord(dim);
  // A GPU slower than the preview's wait leaves the file pending for a later
  // frame's step.
  for (int frame = 0; frame < 20 && thumbnails.empty(); ++frame) GetSceneFrameHooks().thumbnailStep();
  // The loop stops at the first thumbnail, so a count of one also shows that a single step does
  // not deliver two.
  ASSERT_EQ(thumbnails.size(), 1u);
  EXPECT_GT(thumbnails[0].first, 0u);
  EXPECT_EQ(thumbnails[0].second, 0x0101);
  layer->CurrentDeck()->Close();
}

// The scaled side is cut, not rounded: 1920 x 1080 gives 300 x 168.75, so 168, and 4 x 3 gives
// 266.67, so 266. A zero side yields the full 300 x 200. A side that would fall below one pixel is
// held at 1: 1 x 1000 would be 0.2 wide.
TEST(ThumbnailSize, FitsTheAspectInto300By200) {
  struct Case {
    int w, h, tw, th;
  } cases[] = {{1920, 1080, 300, 168}, {4, 3, 266, 200}, {3, 2, 300, 200}, {16, 16, 200, 200},
               {0, 5, 300, 200},       {5, 0, 300, 200}, {1, 1000, 1, 200}, {1000, 1, 300, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
    EXPECT_EQ(TnNetworkStatus::ThumbnailSize(c.w, c.h), std::make_pair(c.tw, c.th));
  }
}

// An output screen of one mix whose last frame is a solid image.
class CopyScreen : public ZeloOutputScreen {
 public:
  explicit CopyScreen(int mix) : mix_(mix) {}
  int32_t mixIndex() const override { return mix_; }
  uint32_t width() const override { return 4; }
  uint32_t height() const override { return 4; }
  bool isUpdating() const override { return true; }
  bool screenIsTearingDown() const override { return false; }
  void beginOutput(ZeloRenderingPass*) override {}
  mglContext* mgl_context() override { return nullptr; }
  gpu::TexturePtr curr_mtl_texture() override { return nullptr; }
  void* Hud() const override { return nullptr; }
  void setHud(void*) override {}
  int32_t currHud() const override { return 0; }
  void setCurrHud(int32_t) override {}
  void setHudObject(std::shared_ptr<ZeloTextBuffer>) override {}
  void endOutput(mglContextProgress*) override {}
  void sampleStatus() override {}
  bool outputCopyImageValid() const override { return true; }
  // Half transparent here and opaque below, though the test only asks whether an image comes back,
  // not which one.
  ifx::Image getOutputCopyImage() const override { return ifx::Image::solid({1, 0, 0, 0.5}); }
  ifx::Image getOutputCopyImageOpaque() const override { return ifx::Image::solid({1, 0, 0, 1}); }

 private:
  int mix_;
};

// The only live screen belongs to mix 2, so a query for mix 3 must find nothing rather than fall
// back to it.
TEST(CopyOutputServices, DecksReachTheOutputCopyOfTheirMix) {
  InstallRenderMediaServices();
  auto screen = std::make_shared<CopyScreen>(2);
  ZeloOutputScreensHooks hooks;
  // The hook holds its own reference to the screen until the hooks are replaced at the end.
  hooks.liveScreens = [screen] { return std::vector<ZeloOutputScreenPtr>{screen}; };
  SetOutputScreensHooks(hooks);
  const MediaDeckServices& d = DeckServices();
  ASSERT_TRUE(d.outputCopyValid && d.outputCopyImage);
  EXPECT_TRUE(d.outputCopyValid(2));
  EXPECT_FALSE(d.outputCopyValid(3));
  EXPECT_TRUE(d.outputCopyImage(2, true));
  EXPECT_TRUE(d.outputCopyImage(2, false));
  EXPECT_FALSE(d.outputCopyImage(3, true));
  SetOutputScreensHooks({});
  SetMediaDeckServices({});
}

}  // namespace
