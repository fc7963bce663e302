// Publishing a texture to a shared-texture server on the headless device:
// the frame a client reads is what the GPU drew before the publication, and
// the region is clipped to the texture.
#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/gpu/Metal.h"
#include "platform/gpu/SharedTexturePublish.h"

namespace zelo::gpu {
namespace {

class SharedTexturePublish : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { device_ = MtlDevice::createSystemDefault(); }
  static void TearDownTestSuite() { device_.reset(); }
  void SetUp() override {
    ASSERT_TRUE(device_) << "no EGL device";
    name_ = "publish-" + std::to_string(getpid());
    server_ = SharedTextureServer::create(name_);
    ASSERT_TRUE(server_);
    client_ = SharedTextureClient::connect(name_, getpid());
    ASSERT_TRUE(client_);
  }
  static DevicePtr device_;
  std::string name_;
  std::shared_ptr<SharedTextureServer> server_;
  std::unique_ptr<SharedTextureClient> client_;
};
DevicePtr SharedTexturePublish::device_;

TEST_F(SharedTexturePublish, FrameHoldsWhatWasDrawnBefore) {
  TexturePtr target = device_->newTexture({kPixelFormatBGRA8, 16, 8, kUsageRenderTarget | kUsageShaderRead});
  ASSERT_TRUE(target);
  CommandQueuePtr q = device_->newCommandQueue();
  // Drawn on one buffer, published from another committed after it.
  CommandBufferPtr draw = q->commandBuffer();
  RenderPassDescriptor pass;
  pass.colour = target;
  pass.colourLoad = LoadAction::Clear;
  pass.clearColour[0] = 1.0f;  // red
  pass.clearColour[3] = 1.0f;
  draw->renderEncoder(pass)->endEncoding();
  draw->commit();
  CommandBufferPtr publish = q->commandBuffer();
  ASSERT_TRUE(PublishSharedTexture(server_, *publish, target, {}, true));
  publish->commit();
  publish->waitUntilCompleted();
  auto frame = client_->readFrame();
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->width, 16u);
  EXPECT_EQ(frame->height, 8u);
  EXPECT_TRUE(frame->flipped);
  EXPECT_EQ(frame->pixel(7, 4), (std::array<uint8_t, 4>{0, 0, 255, 255}));  // B, G, R, A
}

TEST_F(SharedTexturePublish, RegionIsClippedToTheTexture) {
  TexturePtr t = device_->newTexture({kPixelFormatBGRA8, 8, 4, kUsageShaderRead});
  ASSERT_TRUE(t);
  std::vector<uint8_t> texels(8 * 4 * 4);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 8; ++x) {
      uint8_t* p = &texels[size_t(y * 8 + x) * 4];
      p[0] = uint8_t(x), p[1] = uint8_t(y), p[2] = 200, p[3] = 255;
    }
  ASSERT_TRUE(t->replaceRegion(0, 0, 8, 4, texels.data(), 8 * 4));
  CommandQueuePtr q = device_->newCommandQueue();
  CommandBufferPtr cb = q->commandBuffer();
  // Starts inside, runs off the right and bottom edges: 3 x 2 remain.
  ASSERT_TRUE(PublishSharedTexture(server_, *cb, t, {5, 2, 10, 10}, false));
  // Wholly outside: nothing to publish.
  EXPECT_FALSE(PublishSharedTexture(server_, *cb, t, {20, 0, 4, 4}, false));
  EXPECT_FALSE(PublishSharedTexture(server_, *cb, nullptr, {}, false));
  cb->commit();
  cb->waitUntilCompleted();
  auto frame = client_->readFrame();
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->width, 3u);
  EXPECT_EQ(frame->height, 2u);
  EXPECT_EQ(frame->pixel(0, 0), (std::array<uint8_t, 4>{5, 2, 200, 255}));
  EXPECT_EQ(frame->pixel(2, 1), (std::array<uint8_t, 4>{7, 3, 200, 255}));
  EXPECT_EQ(server_->framesWritten(), 1u);
}

// A server stopped while its frame waits on the GPU takes no write.
TEST_F(SharedTexturePublish, StoppedServerTakesNoFrame) {
  TexturePtr t = device_->newTexture({kPixelFormatBGRA8, 4, 4, kUsageShaderRead});
  ASSERT_TRUE(t);
  CommandQueuePtr q = device_->newCommandQueue();
  CommandBufferPtr cb = q->commandBuffer();
  ASSERT_TRUE(PublishSharedTexture(server_, *cb, t, {}, false));
  server_->stop();
  cb->commit();
  cb->waitUntilCompleted();
  EXPECT_EQ(server_->framesWritten(), 0u);
}

}  // namespace
}  // namespace zelo::gpu
