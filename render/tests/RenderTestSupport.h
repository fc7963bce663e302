#pragma once
// The process's render context on the headless device, brought up once, and
// small helpers to read drawn pixels back.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "render/gpu/MTLImage.h"
#include "render/gpu/RenderContext.h"
#include "render/mgl/MglContext.h"

namespace rendertest {

class RenderTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ZeloInitRenderContext(); }
  void SetUp() override { ASSERT_TRUE(ZeloMetalInUse) << "no EGL device: the render context is off"; }
};

using Bgra = std::array<uint8_t, 4>;

inline std::vector<uint8_t> readBack(const zelo::gpu::TexturePtr& t) {
  std::vector<uint8_t> px(static_cast<size_t>(t->width()) * t->height() * 4);
  EXPECT_TRUE(t->getBytes(px.data(), static_cast<size_t>(t->width()) * 4, 0, 0, t->width(), t->height()));
  return px;
}

inline Bgra pixel(const std::vector<uint8_t>& px, int width, int x, int y) {
  const size_t at = (static_cast<size_t>(y) * width + x) * 4;
  return {px[at], px[at + 1], px[at + 2], px[at + 3]};
}

// A kind-1 image of w x h, set up, with its context deleted so the next open
// sees the new texture.
struct TestImage {
  ZeloMTLImage image;
  TestImage(uint32_t w, uint32_t h, int kind = 1, bool depth = false) {
    image.kind = kind;
    image.hasDepth = depth;
    ZeloMTLImage::setupWithSize(&image, w, h, 0);
  }
  ~TestImage() {
    mglDeleteContext(&image);
    ReleaseZeloMTLImage(&image);
  }
};

// Opens, runs draw, ends and waits for the GPU.
template <class F>
void drawInto(ZeloMTLImage& image, F draw) {
  mglContext* cx = mglSetImageContext(&image);
  ASSERT_NE(cx, nullptr);
  draw(cx);
  zelo::gpu::CommandBufferPtr cb = cx->commandBuffer;
  mglEndContext(cx);
  ASSERT_TRUE(cb);
  cb->waitUntilCompleted();
}

}  // namespace rendertest
