// The command-buffer layer on the headless device: recorded draws replay in
// commit order, handlers run scheduled then completed, rows count from the top.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/gpu/Metal.h"

namespace zelo::gpu {
namespace {

// Pulls 32-byte vertices (position, texture coordinate) from binding 2.
const ShaderFunction kVertex{"testVertex",
                             R"(#version 450 core
layout(std430, binding = 2) readonly buffer Vertices { vec4 v[]; };
out vec2 uv;
void main() {
  uint i = uint(gl_VertexID) * 2u;
  if (i + 1u >= uint(v.length())) { gl_Position = vec4(0.0); return; }
  gl_Position = v[i];
  uv = v[i + 1u].xy;
}
)",
                             {}};
const ShaderFunction kFragment{"testFragment",
                               R"(#version 450 core
layout(std140, binding = 1) uniform U { vec4 colour; };
out vec4 fragColour;
void main() { fragColour = colour; }
)",
                               {}};

class MetalLayer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { device_ = MtlDevice::createSystemDefault(); }
  static void TearDownTestSuite() { device_.reset(); }
  void SetUp() override { ASSERT_TRUE(device_) << "no EGL device"; }
  static DevicePtr device_;
};
DevicePtr MetalLayer::device_;

// A quad covering the top half of clip space (y from 0 to 1).
BufferPtr topHalfQuad(MtlDevice& d) {
  BufferPtr b = d.newBuffer(4 * 32 + 4 * 4);
  const float v[4][8] = {{-1, 0, 0, 1}, {1, 0, 0, 1}, {-1, 1, 0, 1}, {1, 1, 0, 1}};
  std::memcpy(b->contents(), v, sizeof v);
  const uint32_t idx[4] = {0, 1, 2, 3};
  std::memcpy(static_cast<char*>(b->contents()) + 128, idx, sizeof idx);
  return b;
}

TEST_F(MetalLayer, ClipSpaceTopIsRowZeroAndHandlersRunInOrder) {
  TexturePtr target = device_->newTexture({kPixelFormatBGRA8, 8, 4, kUsageRenderTarget | kUsageShaderRead});
  ASSERT_TRUE(target);
  RenderPipelineDescriptor pd;
  pd.label = "test";
  pd.vertex = &kVertex;
  pd.fragment = &kFragment;
  pd.blend.enabled = false;
  RenderPipelinePtr pipe = device_->newRenderPipeline(pd);
  ASSERT_TRUE(pipe);
  BufferPtr quad = topHalfQuad(*device_);
  CommandQueuePtr q = device_->newCommandQueue();
  CommandBufferPtr cb = q->commandBuffer();
  std::mutex m;
  std::vector<int> order;
  cb->addScheduledHandler([&](MtlCommandBuffer&) {
    std::lock_guard l(m);
    order.push_back(0);
  });
  cb->addCompletedHandler([&](MtlCommandBuffer&) {
    std::lock_guard l(m);
    order.push_back(1);
  });
  RenderPassDescriptor pass;
  pass.colour = target;
  pass.clearColour[2] = 1;  // blue
  pass.clearColour[3] = 1;
  MtlRenderEncoder* e = cb->renderEncoder(pass);
  e->setPipeline(pipe);
  const float red[4] = {1, 0, 0, 1};
  e->setUniformBytes(red, sizeof red);
  e->setVertexBuffer(quad, 0, 2);
  e->drawIndexed(PrimitiveType::TriangleStrip, 4, quad, 128);
  e->drawIndexed(PrimitiveType::TriangleStrip, 4, quad, 140);  // runs past the end: skipped
  e->endEncoding();
  cb->commit();
  cb->waitUntilCompleted();
  EXPECT_EQ(cb->status(), CommandBufferStatus::Completed);
  EXPECT_EQ(order, (std::vector<int>{0, 1}));
  std::vector<uint8_t> px(8 * 4 * 4);
  ASSERT_TRUE(target->getBytes(px.data(), 32, 0, 0, 8, 4));
  // BGRA bytes: row 0 (top) red, row 3 (bottom) blue.
  EXPECT_EQ((std::array<uint8_t, 4>{px[0], px[1], px[2], px[3]}), (std::array<uint8_t, 4>{0, 0, 255, 255}));
  const size_t bottom = 3 * 32;
  EXPECT_EQ((std::array<uint8_t, 4>{px[bottom], px[bottom + 1], px[bottom + 2], px[bottom + 3]}),
            (std::array<uint8_t, 4>{255, 0, 0, 255}));
}

TEST_F(MetalLayer, UploadAndReadBackKeepRowOrder) {
  TexturePtr t = device_->newTexture({kPixelFormatRGBA8, 2, 2, kUsageShaderRead});
  ASSERT_TRUE(t);
  const uint8_t in[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  ASSERT_TRUE(t->replaceRegion(0, 0, 2, 2, in, 8));
  uint8_t out[16] = {};
  ASSERT_TRUE(t->getBytes(out, 8, 0, 0, 2, 2));
  EXPECT_EQ(0, std::memcmp(in, out, 16));
  EXPECT_FALSE(t->replaceRegion(1, 1, 2, 2, in, 8));  // leaves the texture
  EXPECT_FALSE(t->replaceRegion(0, 0, 2, 2, in, 4));  // row too short
}

TEST_F(MetalLayer, BadTextureSizesFail) {
  EXPECT_FALSE(device_->newTexture({kPixelFormatBGRA8, 0, 4, kUsageShaderRead}));
  EXPECT_FALSE(device_->newTexture({kPixelFormatBGRA8, device_->maxTextureSize() + 1, 4, kUsageShaderRead}));
  EXPECT_FALSE(device_->newTexture({12345, 4, 4, kUsageShaderRead}));
}

TEST_F(MetalLayer, UncommittedBufferRunsItsReleaseHandlerOnce) {
  std::atomic<int> released{0};
  {
    CommandBufferPtr cb = device_->newCommandQueue()->commandBuffer();
    cb->addReleaseHandler([&] { ++released; });
  }
  EXPECT_EQ(released.load(), 1);
  CommandBufferPtr cb = device_->newCommandQueue()->commandBuffer();
  cb->addReleaseHandler([&] { ++released; });
  cb->commit();
  cb->waitUntilCompleted();
  cb.reset();
  EXPECT_EQ(released.load(), 2);
}

TEST_F(MetalLayer, BuffersReplayInCommitOrder) {
  CommandQueuePtr q = device_->newCommandQueue();
  std::mutex m;
  std::vector<int> order;
  std::vector<CommandBufferPtr> bufs;
  for (int i = 0; i < 5; ++i) {
    CommandBufferPtr cb = q->commandBuffer();
    cb->encodeCustom([&, i] {
      std::lock_guard l(m);
      order.push_back(i);
    });
    cb->commit();
    bufs.push_back(cb);
  }
  for (auto& b : bufs) b->waitUntilCompleted();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
}

}  // namespace
}  // namespace zelo::gpu
