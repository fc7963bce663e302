// Images and drawing contexts on shared surfaces and pixel buffers, the
// pixel-buffer texture cache, and image-filter images rendered into images.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <variant>

#include "platform/PixelBuffer.h"
#include "platform/SharedSurface.h"
#include "render/gpu/TextureCache.h"
#include "render/tests/RenderTestSupport.h"

using namespace zelo::gpu;
using rendertest::Bgra;
using rendertest::RenderTest;
using zelo::LockMode;
using zelo::PixelBuffer;
using zelo::PixelBufferRef;
using PF = zelo::PixelFormat;

namespace {

using SurfaceImages = RenderTest;

// A solid quad over the whole target in colour (r, g, b, a), blending off.
void fillTarget(mglContext* cx, float r, float g, float b, float a) {
  mglSetTexture(ZeloWhiteTexel, 0, cx);
  mglColor4f(cx, r, g, b, a);
  cx->blendMode = 15;
  mglBegin(7, cx);
  mglTexCoord2f(cx, 0.5f, 0.5f);
  mglVertex2f(cx, -1, -1);
  mglVertex2f(cx, 1, -1);
  mglVertex2f(cx, 1, 1);
  mglVertex2f(cx, -1, 1);
  mglEnd(cx);
}

Bgra surfacePixel(zelo::SharedSurface& s, uint32_t plane, int x, int y) {
  s.lock(LockMode::ReadOnly);
  const auto* base = static_cast<const uint8_t*>(s.baseAddressOfPlane(plane));
  const size_t at = static_cast<size_t>(y) * s.bytesPerRowOfPlane(plane) + static_cast<size_t>(x) * 4;
  Bgra p{base[at], base[at + 1], base[at + 2], base[at + 3]};
  s.unlock(LockMode::ReadOnly);
  return p;
}

void fillPlane(PixelBuffer& b, uint32_t plane, uint8_t value) {
  ASSERT_TRUE(b.lock(LockMode::ReadWrite));
  auto* base = static_cast<uint8_t*>(b.baseAddressOfPlane(plane));
  std::memset(base, value, static_cast<size_t>(b.bytesPerRowOfPlane(plane)) * b.heightOfPlane(plane));
  ASSERT_TRUE(b.unlock(LockMode::ReadWrite));
}

TEST_F(SurfaceImages, SurfaceImageHoldsItsDrawingAfterCompletionAndTakesCpuWrites) {
  rendertest::TestImage target(6, 4, 0);
  ASSERT_TRUE(target.image.surface);
  ASSERT_TRUE(target.image.texture);
  EXPECT_EQ(target.image.texture->surface(), target.image.surface);
  EXPECT_FALSE(target.image.texture->tracked());
  rendertest::drawInto(target.image, [](mglContext* cx) { fillTarget(cx, 0, 0, 1, 1); });
  EXPECT_EQ(surfacePixel(*target.image.surface, 0, 5, 3), (Bgra{255, 0, 0, 255}));

  // What the CPU writes under the lock is what the GPU reads next.
  zelo::SharedSurface& s = *target.image.surface;
  ASSERT_TRUE(s.lock(LockMode::ReadWrite));
  std::memset(s.baseAddress(), 0x40, s.bytesPerRow());  // the top row
  ASSERT_TRUE(s.unlock(LockMode::ReadWrite));
  std::vector<uint8_t> px = rendertest::readBack(target.image.texture);
  EXPECT_EQ(rendertest::pixel(px, 6, 2, 0), (Bgra{0x40, 0x40, 0x40, 0x40}));
  EXPECT_EQ(rendertest::pixel(px, 6, 2, 1), (Bgra{255, 0, 0, 255}));

  // A rebuild lets go of the old surface; deep colour is 8 bytes an element.
  zelo::SharedSurfaceRef old = target.image.surface;
  target.image.deepColour = true;
  mglDeleteContext(&target.image);
  EXPECT_EQ(ZeloMTLImage::setupWithSize(&target.image, 6, 4, 110), 1);
  ASSERT_TRUE(target.image.surface && target.image.texture);
  EXPECT_NE(target.image.surface, old);
  EXPECT_EQ(target.image.surface->bytesPerElement(), 8u);
  EXPECT_EQ(target.image.texture->pixelFormat(), kPixelFormatRGBA16);
}

TEST_F(SurfaceImages, SurfaceTextureFormats) {
  struct Case {
    uint32_t code, bytesPerElement, want;  // want 0: no texture
  };
  const Case cases[] = {
      {kPixelFormatBGRA8, 4, kPixelFormatBGRA8},
      {zelo::fourCC("RGBA"), 4, kPixelFormatRGBA8},
      {zelo::fourCC("RGBA"), 8, kPixelFormatRGBA16},
      {kPixelFormatRGBA8, 4, kPixelFormatRGBA8},
      {kPixelFormatRGBA16, 8, kPixelFormatRGBA16},
      {kPixelFormatRGBA16, 4, kPixelFormatBGRA8},
      {kPixelFormatRGBA8, 8, 0},  // BGRA 8-bit texels cannot live on 8-byte elements
  };
  for (const Case& c : cases) {
    zelo::SurfaceProperties p;
    p.width = 4;
    p.height = 2;
    p.bytesPerElement = c.bytesPerElement;
    p.pixelFormat = c.code;
    TexturePtr t = ZeloTextureForIOSurface(zelo::SharedSurface::create(p));
    EXPECT_EQ(t ? t->pixelFormat() : 0u, c.want) << c.code << "/" << c.bytesPerElement;
  }
  EXPECT_FALSE(ZeloTextureForIOSurface(nullptr));

  auto v0a8 = zelo::SharedSurface::create(zelo::SurfaceProperties::forPixelFormat(PF::YUV420Alpha8, 8, 4));
  auto s4as = zelo::SharedSurface::create(zelo::SurfaceProperties::forPixelFormat(PF::YUV444Alpha16, 8, 4));
  ASSERT_TRUE(v0a8 && s4as);
  struct PlaneCase {
    zelo::SharedSurfaceRef surface;
    uint32_t plane;
    bool sixteen;
    uint32_t want;
  };
  const PlaneCase planes[] = {
      {v0a8, 0, false, kPixelFormatR8},
      {v0a8, 1, false, kPixelFormatRG8},
      {v0a8, 2, false, kPixelFormatR8},
      {v0a8, 3, false, 0},
      {v0a8, 0, true, 0},
      {s4as, 0, true, kPixelFormatR16},
      {s4as, 1, true, kPixelFormatRG16},
      {s4as, 1, false, 0},
  };
  for (const PlaneCase& c : planes) {
    TexturePtr t = ZeloTextureForIOSurfacePlane(c.surface, c.plane, c.sixteen);
    EXPECT_EQ(t ? t->pixelFormat() : 0u, c.want) << c.plane << " " << c.sixteen;
    if (t) {
      EXPECT_EQ(static_cast<uint32_t>(t->width()), c.surface->widthOfPlane(c.plane));
    }
  }
}

TEST_F(SurfaceImages, PixelBufferAndSurfaceTargetsDrawIntoTheirSurfaces) {
  PixelBufferRef buffer = PixelBuffer::create(PF::BGRA32, 8, 4, {true});
  zelo::SharedSurfaceRef surface =
      zelo::SharedSurface::create(zelo::SurfaceProperties::forPixelFormat(PF::BGRA32, 5, 3));
  ASSERT_TRUE(buffer && buffer->surface() && surface);
  struct Case {
    void* target;
    uint32_t kind;
    zelo::SharedSurface* surface;
    uint32_t width, height;
  };
  const Case cases[] = {{buffer.get(), kMglTargetPixelBuffer, buffer->surface().get(), 8, 4},
                        {surface.get(), kMglTargetSurface, surface.get(), 5, 3}};
  for (const Case& c : cases) {
    const float clear[4] = {0, 0, 0, 0};
    mglContext* cx = mglSetContext(c.target, c.kind, clear, false);
    ASSERT_TRUE(cx);
    EXPECT_EQ(cx->width, c.width);
    EXPECT_EQ(cx->height, c.height);
    fillTarget(cx, 0, 1, 0, 1);
    CommandBufferPtr cb = cx->commandBuffer;
    mglEndContext(cx);
    cb->waitUntilCompleted();
    EXPECT_EQ(surfacePixel(*c.surface, 0, static_cast<int>(c.width) - 1, static_cast<int>(c.height) - 1),
              (Bgra{0, 255, 0, 255}))
        << c.kind;
    mglDeleteContext(c.target);
  }

  // A buffer in plain memory has no surface to draw on: its draws are skipped.
  PixelBufferRef memory = PixelBuffer::create(PF::BGRA32, 8, 4);
  mglContext* cx = mglSetContext(memory.get(), kMglTargetPixelBuffer, nullptr, false);
  ASSERT_TRUE(cx);
  EXPECT_FALSE(cx->encoder);
  fillTarget(cx, 0, 1, 0, 1);
  mglEndContext(cx);
  mglDeleteContext(memory.get());
}

TEST_F(SurfaceImages, TextureCacheKeepsOneTexturePerBufferAndPlane) {
  ASSERT_TRUE(ZeloTextureCache);
  PixelBufferRef memory = PixelBuffer::create(PF::BGRA32, 4, 2);
  PixelBufferRef onSurface = PixelBuffer::create(PF::YUV420Alpha8, 8, 4, {true});
  ASSERT_TRUE(memory && onSurface);
  fillPlane(*memory, 0, 0x11);
  TexturePtr first = ZeloTextureCache->textureForPixelBuffer(memory, 0);
  ASSERT_TRUE(first);
  EXPECT_EQ(rendertest::readBack(first)[0], 0x11);
  // A buffer in memory is uploaded again at each look-up: new pixels, same texture.
  fillPlane(*memory, 0, 0x22);
  TexturePtr again = ZeloTextureCache->textureForPixelBuffer(memory, 0);
  EXPECT_EQ(again, first);
  EXPECT_EQ(rendertest::readBack(again)[0], 0x22);

  TexturePtr chroma = ZeloTextureCache->textureForPixelBuffer(onSurface, 1);
  ASSERT_TRUE(chroma);
  EXPECT_EQ(chroma->pixelFormat(), kPixelFormatRG8);
  EXPECT_EQ(chroma->surface(), onSurface->surface());
  EXPECT_NE(ZeloTextureCache->textureForPixelBuffer(onSurface, 0), chroma);
  EXPECT_FALSE(ZeloTextureCache->textureForPixelBuffer(onSurface, 3));

  const size_t held = ZeloTextureCache->size();
  memory.reset();
  ZeloTextureCache->flush();
  EXPECT_EQ(ZeloTextureCache->size(), held - 1);
}

// A planar buffer on a surface whose samples (8-bit values, widened for
// 16-bit planes) come from value(plane, x, y, sample).
template <class Value>
PixelBufferRef planarPicture(PF format, uint32_t width, uint32_t height, Value value) {
  PixelBufferRef b = PixelBuffer::create(format, width, height, {true});
  if (!b) return nullptr;
  const bool sixteen = format == PF::YUV444Alpha16;
  b->lock(LockMode::ReadWrite);
  for (uint32_t plane = 0; plane < 3; ++plane) {
    auto* base = static_cast<uint8_t*>(b->baseAddressOfPlane(plane));
    const uint32_t bpe = b->bytesPerElementOfPlane(plane);
    const uint32_t samples = bpe / (sixteen ? 2 : 1);
    for (uint32_t y = 0; y < b->heightOfPlane(plane); ++y)
      for (uint32_t x = 0; x < b->widthOfPlane(plane); ++x)
        for (uint32_t i = 0; i < samples; ++i) {
          const uint32_t v8 = value(plane, x, y, i) & 0xFF;
          uint8_t* at = base + y * b->bytesPerRowOfPlane(plane) + x * bpe + i * (sixteen ? 2 : 1);
          if (sixteen) {
            const uint16_t v16 = static_cast<uint16_t>(v8 * 257);
            std::memcpy(at, &v16, 2);
          } else {
            *at = static_cast<uint8_t>(v8);
          }
        }
  }
  b->unlock(LockMode::ReadWrite);
  return b;
}

// Luma white on the top half, black below, neutral chroma, alpha opaque on
// the left half only; the same picture in 8-bit and 16-bit planes.
PixelBufferRef planarPicture(PF format) {
  return planarPicture(format, 8, 4, [](uint32_t plane, uint32_t x, uint32_t y, uint32_t) -> uint32_t {
    if (plane == 0) return y < 2 ? 235 : 16;
    if (plane == 2) return x < 4 ? 255 : 0;
    return 128;
  });
}

TEST_F(SurfaceImages, PlanarPixelBuffersCompositeIntoImages) {
  for (PF format : {PF::YUV420Alpha8, PF::YUV444Alpha16}) {
    PixelBufferRef buffer = planarPicture(format);
    ASSERT_TRUE(buffer);
    zelo::ifx::Image image = ZeloCIImageFromPixelBuffer(buffer);
    ASSERT_TRUE(image) << zelo::pixelFormatName(static_cast<uint32_t>(format));
    EXPECT_EQ(image.extent(), (zelo::ifx::Rect{0, 0, 8, 4}));
    rendertest::TestImage target(8, 4);
    CommandBufferPtr cb = ZeloMetalDevice->newCommandQueue()->commandBuffer();
    ZeloMTLImage::renderCIImage(&target.image, image, cb, 0, 0, 8, 4);
    EXPECT_TRUE(target.image.rendered);
    cb->commit();
    cb->waitUntilCompleted();
    std::vector<uint8_t> px = rendertest::readBack(target.image.texture);
    // Upright in working space, so working y = 0 (the picture's bottom,
    // black) is texel row 0; the right half is transparent.
    for (int x : {0, 3}) {
      Bgra bottom = rendertest::pixel(px, 8, x, 0), top = rendertest::pixel(px, 8, x, 3);
      EXPECT_LE(bottom[0], 4) << x;
      EXPECT_EQ(bottom[3], 255);
      for (int c = 0; c < 4; ++c) EXPECT_GE(top[c], 250) << x << " " << c;
    }
    EXPECT_EQ(rendertest::pixel(px, 8, 6, 3)[3], 0);
  }
}

// A planar picture draws in one pass from its planes, each turned upright,
// and reads back as its recipe (the compositor's picture turned upright,
// drawn through a picture of its own) within a level: luma, chroma and
// alpha all vary, on sides that do not halve evenly, drawn whole and with
// the target's origin inside the picture.
TEST_F(SurfaceImages, PlanarPicturesDrawInOnePassAsTheirRecipe) {
  const uint32_t w = 13, h = 7;
  for (PF format : {PF::YUV420Alpha8, PF::YUV444Alpha16}) {
    SCOPED_TRACE(zelo::pixelFormatName(static_cast<uint32_t>(format)));
    PixelBufferRef buffer =
        planarPicture(format, w, h, [](uint32_t plane, uint32_t x, uint32_t y, uint32_t i) -> uint32_t {
          if (plane == 0) return 16 + (x * 17 + y * 29) % 220;
          if (plane == 1) return i == 0 ? 40 + x * 23 + y * 7 : 200 - x * 11 - y * 19;
          return (x * 40 + y * 90) % 256;
        });
    ASSERT_TRUE(buffer);
    zelo::ifx::Image image = ZeloCIImageFromPixelBuffer(buffer);
    ASSERT_TRUE(image);
    ASSERT_TRUE(image.node()->drawnAs);
    // The pass reads the plane textures where they are: no picture in between.
    for (const zelo::ifx::KernelArg& arg : image.node()->drawnAs->args) {
      if (const auto* s = std::get_if<zelo::ifx::SamplerArg>(&arg)) {
        EXPECT_NE(s->image.node()->kind, zelo::ifx::ImageNode::Kind::Apply);
      }
    }
    auto recipe = std::make_shared<zelo::ifx::ImageNode>(*image.node());
    recipe->drawnAs = nullptr;
    for (auto [x, y] : {std::pair{0.0, 0.0}, std::pair{3.0, 2.0}}) {
      rendertest::TestImage fast(w, h), slow(w, h);
      CommandBufferPtr cb = ZeloMetalDevice->newCommandQueue()->commandBuffer();
      ZeloMTLImage::renderCIImage(&fast.image, image, cb, x, y, w, h);
      ZeloMTLImage::renderCIImage(&slow.image, zelo::ifx::Image(recipe), cb, x, y, w, h);
      cb->commit();
      cb->waitUntilCompleted();
      const std::vector<uint8_t> a = rendertest::readBack(fast.image.texture);
      const std::vector<uint8_t> b = rendertest::readBack(slow.image.texture);
      int worst = 0, covered = 0;
      for (size_t i = 0; i < a.size(); ++i) {
        worst = std::max(worst, std::abs(int(a[i]) - int(b[i])));
        covered += i % 4 == 3 && a[i] > 0;
      }
      EXPECT_LE(worst, 1) << x << "," << y;
      EXPECT_GT(covered, 0);  // a picture, not two empty targets
    }
  }
}

TEST_F(SurfaceImages, PackedPixelBuffersAreReadAsTheyAre) {
  PixelBufferRef bgra = PixelBuffer::create(PF::BGRA32, 4, 2);
  ASSERT_TRUE(bgra);
  fillPlane(*bgra, 0, 0xFF);
  zelo::ifx::Image image = ZeloCIImageFromPixelBuffer(bgra);
  ASSERT_TRUE(image);
  EXPECT_EQ(image.extent(), (zelo::ifx::Rect{0, 0, 4, 2}));
  EXPECT_EQ(bgra->lockCount(), 1);  // held for reading while the image lives
  image = {};
  EXPECT_EQ(bgra->lockCount(), 0);

  testing::internal::CaptureStdout();
  EXPECT_FALSE(ZeloCIImageFromPixelBuffer(PixelBuffer::create(PF::YUV420BiPlanarVideo, 4, 2)));
  EXPECT_THAT(testing::internal::GetCapturedStdout(), testing::HasSubstr("no image for a pixel buffer"));
  EXPECT_FALSE(ZeloCIImageFromPixelBuffer(nullptr));
}

// A still (its pixels fixed) goes up to the GPU once: it draws as the same
// buffer read from memory draws, texel for texel, and holds no lock on the
// buffer; what is written into the memory afterwards does not reach it.
TEST_F(SurfaceImages, AStillIsUploadedOnceAndDrawsAsItsMemory) {
  const uint32_t w = 5, h = 3;
  for (PF format : {PF::BGRA32, PF::RGBA32}) {
    SCOPED_TRACE(zelo::pixelFormatName(static_cast<uint32_t>(format)));
    PixelBufferRef still = PixelBuffer::create(format, w, h);
    ASSERT_TRUE(still);
    still->lock(LockMode::ReadWrite);
    auto* base = static_cast<uint8_t*>(still->baseAddress());
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x) {
        uint8_t* p = base + y * still->bytesPerRow() + x * 4;
        p[0] = uint8_t(20 + 40 * x), p[1] = uint8_t(30 + 70 * y), p[2] = uint8_t(200 - 30 * x), p[3] = 255;
      }
    still->unlock(LockMode::ReadWrite);
    auto draw = [&](const zelo::ifx::Image& image) {
      rendertest::TestImage target(w, h);
      CommandBufferPtr cb = ZeloMetalDevice->newCommandQueue()->commandBuffer();
      ZeloMTLImage::renderCIImage(&target.image, image, cb, 0, 0, w, h);
      cb->commit();
      cb->waitUntilCompleted();
      return rendertest::readBack(target.image.texture);
    };
    const std::vector<uint8_t> fromMemory = draw(ZeloCIImageFromPixelBuffer(still));
    still->setPixelsFixed();
    zelo::ifx::Image once = ZeloCIImageFromPixelBuffer(still);
    ASSERT_TRUE(once);
    EXPECT_EQ(once.extent(), (zelo::ifx::Rect{0, 0, double(w), double(h)}));
    EXPECT_EQ(still->lockCount(), 0);
    EXPECT_EQ(draw(once), fromMemory);
    fillPlane(*still, 0, 0x00);
    EXPECT_EQ(draw(once), fromMemory);
  }
}

// Drawn far smaller than it is, a still is filtered from its smaller levels:
// a checkerboard of single black and white pixels drawn at an eighth of its
// side comes out an even grey, not a pattern of whichever texels the
// samples hit.
TEST_F(SurfaceImages, AStillDrawnSmallIsFilteredFromItsSmallerLevels) {
  constexpr uint32_t kSide = 64, kDrawn = 8;
  PixelBufferRef still = PixelBuffer::create(PF::BGRA32, kSide, kSide);
  ASSERT_TRUE(still);
  still->lock(LockMode::ReadWrite);
  for (uint32_t y = 0; y < kSide; ++y)
    for (uint32_t x = 0; x < kSide; ++x)
      std::memset(static_cast<uint8_t*>(still->baseAddress()) + y * still->bytesPerRow() + x * 4,
                  (x + y) % 2 ? 0xFF : 0x00, 4);
  still->unlock(LockMode::ReadWrite);
  still->setPixelsFixed();
  const zelo::ifx::Image image = ZeloCIImageFromPixelBuffer(still);
  const TexturePtr texture = image.textureOwner<zelo::gpu::MtlTexture>();
  ASSERT_TRUE(texture);  // the picture is its texture as it stands
  EXPECT_EQ(texture->mipLevels(), 7);
  rendertest::TestImage target(kDrawn, kDrawn);
  rendertest::drawInto(target.image, [&](mglContext* cx) {
    mglMatrixMode(kMglProjection, cx);
    mglPixelMatrix(kDrawn, -int(kDrawn), cx);
    mglSetTexture(texture, 0, cx);
    mglColor4f(cx, 1, 1, 1, 1);
    mglBegin(kMglQuads, cx);
    // Half a texel over, so that a sample of the full level hits a texel's centre.
    for (auto [u, v] : {std::pair{0, 0}, std::pair{1, 0}, std::pair{1, 1}, std::pair{0, 1}}) {
      mglTexCoord2f(cx, float(u * kSide) + 0.5f, float(v * kSide) + 0.5f);
      mglVertex2f(cx, float(u * kDrawn), float(v * kDrawn));
    }
    mglEnd(cx);
  });
  const std::vector<uint8_t> px = rendertest::readBack(target.image.texture);
  for (uint32_t y = 0; y < kDrawn; ++y)
    for (uint32_t x = 0; x < kDrawn; ++x) {
      const Bgra p = rendertest::pixel(px, kDrawn, x, y);
      EXPECT_NEAR(p[1], 128, 24) << x << "," << y;
    }
}

}  // namespace

namespace {

// A bitmap context's pixels become a shader-read texture: one byte a pixel
// is R 8-bit, four bytes RGBA 8-bit, rows taken at the context's stride.
TEST_F(SurfaceImages, BitmapContextBecomesTexture) {
  ZeloMTLImage image;
  uint8_t rgba[2 * 8] = {};  // 2 x 2 pixels, 8 bytes a row with padding
  const uint8_t red[4] = {255, 0, 0, 255}, blue[4] = {0, 0, 255, 255};
  std::memcpy(rgba, red, 4);
  std::memcpy(rgba + 8 + 4, blue, 4);
  ZeloMTLImage::BitmapContext rgbaContext{2, 2, 32, 16, nullptr};
  uint8_t padded[2 * 16] = {};
  std::memcpy(padded, rgba, 8);
  std::memcpy(padded + 16, rgba + 8, 8);
  rgbaContext.data = padded;
  EXPECT_EQ(ZeloMTLImage::setupWithCGContext(&image, rgbaContext), 1);
  ASSERT_TRUE(image.texture);
  EXPECT_EQ(image.texture->pixelFormat(), kPixelFormatRGBA8);
  std::vector<uint8_t> back(2 * 2 * 4);
  ASSERT_TRUE(image.texture->getBytes(back.data(), 8, 0, 0, 2, 2));
  EXPECT_EQ(0, std::memcmp(back.data(), red, 4));
  EXPECT_EQ(0, std::memcmp(back.data() + 12, blue, 4));

  const uint8_t grey[4] = {10, 20, 30, 40};
  ZeloMTLImage::BitmapContext greyContext{2, 2, 8, 2, grey};
  EXPECT_EQ(ZeloMTLImage::setupWithCGContext(&image, greyContext), 1);
  ASSERT_TRUE(image.texture);
  EXPECT_EQ(image.texture->pixelFormat(), kPixelFormatR8);
  EXPECT_EQ(image.width, 2u);

  EXPECT_EQ(ZeloMTLImage::setupWithCGContext(&image, {}), 0);
  ReleaseZeloMTLImage(&image);
}

}  // namespace
