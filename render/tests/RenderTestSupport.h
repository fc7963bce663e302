#pragma once
// The process's render context on the headless device, brought up once, and
// small helpers to read drawn pixels back.
#include <gtest/gtest.h>

#include <algorithm>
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

// The bounding box of the pixels with alpha above half.
struct Box {
  int x0 = 1 << 20, y0 = 1 << 20, x1 = -1, y1 = -1;
  bool empty() const { return x1 < 0; }
  double cx() const { return (x0 + x1 + 1) / 2.0; }
  double cy() const { return (y0 + y1 + 1) / 2.0; }
  int width() const { return x1 - x0 + 1; }
  int height() const { return y1 - y0 + 1; }
};

inline Box Drawn(const std::vector<uint8_t>& px, int w, int h) {
  Box b;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if (pixel(px, w, x, y)[3] > 128) {
        b.x0 = std::min(b.x0, x);
        b.y0 = std::min(b.y0, y);
        b.x1 = std::max(b.x1, x);
        b.y1 = std::max(b.y1, y);
      }
  return b;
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
