// Shared-texture publication of the show output: which mix gets a server,
// when the list is rebuilt, that frames reach a client only while it reads,
// and that the frame is the output screen's texture.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "core/Prefs.h"
#include "render/scene/OutputScreen.h"
#include "render/scene/RenderingPass.h"
#include "render/scene/SharedTextureOutputs.h"
#include "render/tests/RenderTestSupport.h"
#include "render/tests/SceneTestSupport.h"
#include "render/tests/TestMixes.h"

using rendertest::TestMix;
using ::testing::HasSubstr;

namespace {

constexpr int kWorldW = 8, kWorldH = 6;

// A screen that shows a texture of its own.
class ShownScreen : public ZeloOutputScreen {
 public:
  ShownScreen(std::shared_ptr<zelo::RenderMix> mix, zelo::gpu::TexturePtr texture)
      : mix_(std::move(mix)), shown_(std::move(texture)) {}
  bool isUpdating() override { return true; }
  void beginOutput(ZeloRenderingPass*) override {}
  void endOutput(mglContextProgress*) override {}
  mglContext* mgl_context() override { return nullptr; }
  std::shared_ptr<zelo::RenderMix> mixRect() override { return mix_; }
  bool screenIsTearingDown() override { return false; }
  zelo::gpu::TexturePtr curr_mtl_texture() override { return shown_; }

 private:
  std::shared_ptr<zelo::RenderMix> mix_;
  zelo::gpu::TexturePtr shown_;
};

// Pixel (x, y) of a w x h texture is (B, G, R) = (x, y, tag).
zelo::gpu::TexturePtr patterned(int w, int h, uint8_t tag) {
  zelo::gpu::TexturePtr t =
      ZeloMetalDevice->newTexture({zelo::gpu::kPixelFormatBGRA8, w, h, zelo::gpu::kUsageShaderRead});
  std::vector<uint8_t> px(size_t(w) * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = &px[size_t(y * w + x) * 4];
      p[0] = uint8_t(x), p[1] = uint8_t(y), p[2] = tag, p[3] = 255;
    }
  EXPECT_TRUE(t->replaceRegion(0, 0, w, h, px.data(), size_t(w) * 4));
  return t;
}

bool listedHere(const std::string& name) {
  for (const auto& info : zelo::ListSharedTextureServers())
    if (info.name == name && info.pid == getpid()) return true;
  return false;
}

// The client's newest frame once its number reaches at least `number`.
std::optional<zelo::SharedTextureFrame> frameNumbered(zelo::SharedTextureClient& client, uint64_t number) {
  for (int i = 0; i < 200; ++i) {
    auto f = client.readFrame();
    if (f && f->frameNumber >= number) return f;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return std::nullopt;
}

class SharedTextureOutputsTest : public rendertest::RenderTest {
 protected:
  void SetUp() override {
    RenderTest::SetUp();
    pass.globalTexture = patterned(kWorldW, kWorldH, 77);
  }
  void TearDown() override {
    outputs.stop();
    ZeloSetScreenListProvider(nullptr);
  }
  std::shared_ptr<TestMix> addOutput(int32_t index, double x, double w) {
    auto m = TestMix::make(index, x, 0, w, 3, kWorldH);
    m->output = true;
    mixes.mixes[index] = m;
    return m;
  }
  scenetest::ScenePrefs prefs{3};
  rendertest::TestMixModel mixes{kWorldW, kWorldH};
  ZeloRenderingPass pass;
  SharedTextureOutputs outputs;
};

// Only an output numbered 2 is published, as "Output"; a change of the
// output set or the layer count rebuilds the list, releasing the old server.
TEST_F(SharedTextureOutputsTest, OnlyOutputMixTwoGetsAServerAndChangesRebuild) {
  addOutput(1, 0, 4);
  addOutput(3, 4, 4);
  outputs.publish(&pass);
  EXPECT_TRUE(outputs.serverNames().empty());

  auto plain = TestMix::make(2, 0, 0, 4, 3, kWorldH);  // a mix 2 that is no output
  mixes.mixes[2] = plain;
  ++mixes.outputSetGeneration;
  outputs.publish(&pass);
  EXPECT_TRUE(outputs.serverNames().empty());

  addOutput(2, 0, 4);
  ++mixes.outputSetGeneration;
  outputs.publish(&pass);
  EXPECT_EQ(outputs.serverNames(), std::vector<std::string>{"Output"});
  EXPECT_TRUE(listedHere("Output"));
  auto client = zelo::SharedTextureClient::connect("Output", getpid());
  ASSERT_TRUE(client);

  // Unchanged counters keep the server (the client stays connected).
  outputs.publish(&pass);
  EXPECT_TRUE(frameNumbered(*client, 1).has_value());

  testing::internal::CaptureStdout();
  SetIntPref("layercount", 2);
  outputs.publish(&pass);
  const std::string log = testing::internal::GetCapturedStdout();
  EXPECT_THAT(log, HasSubstr("releasing Output (/zelo-tex."));
  EXPECT_FALSE(client->readFrame().has_value()) << "the old server has stopped";
  EXPECT_EQ(outputs.serverNames(), std::vector<std::string>{"Output"});

  outputs.stop();
  EXPECT_FALSE(listedHere("Output"));
  // Stopped for good: frames after the stop make no new server.
  outputs.publish(&pass);
  EXPECT_TRUE(outputs.serverNames().empty());
}

// Frames go out only while a client reads; the output's screen texture is
// published whole, flagged as a screen texture; the step's times are stamped.
TEST_F(SharedTextureOutputsTest, PublishesTheScreenTextureToAReadingClient) {
  auto mix = addOutput(2, 4, 4);
  auto screen = std::make_shared<ShownScreen>(mix, patterned(4, 3, 150));
  ZeloSetScreenListProvider([screen] { return std::vector<std::shared_ptr<ZeloOutputScreen>>{screen}; });
  ++mixes.outputSetGeneration;

  outputs.publish(&pass);
  EXPECT_GT(pass.publishStartTime, 0u);
  EXPECT_GE(pass.publishEndTime, pass.publishStartTime);
  ASSERT_EQ(outputs.serverNames().size(), 1u);
  // No client yet: nothing was read back.
  auto client = zelo::SharedTextureClient::connect("Output", getpid());
  ASSERT_TRUE(client);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(client->readFrame().has_value());

  outputs.publish(&pass);
  auto frame = frameNumbered(*client, 1);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->width, 4u);
  EXPECT_EQ(frame->height, 3u);
  EXPECT_TRUE(frame->flipped);
  EXPECT_EQ(frame->pixel(3, 2), (std::array<uint8_t, 4>{3, 2, 150, 255}));

  // Without a screen the mix's part of the global surface goes out.
  ZeloSetScreenListProvider(nullptr);
  outputs.publish(&pass);
  frame = frameNumbered(*client, 2);
  ASSERT_TRUE(frame);
  EXPECT_FALSE(frame->flipped);
  EXPECT_EQ(frame->width, 4u);
  EXPECT_EQ(frame->pixel(0, 0)[0], 4) << "starts at the mix's column of the surface";
  EXPECT_EQ(frame->pixel(0, 0)[2], 77);
}

}  // namespace
