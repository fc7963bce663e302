#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <tuple>

#include "platform/gpu/GLHeaders.h"
#include "platform/gpu/GLResources.h"
#include "platform/imagefilter/Filter.h"
#include "platform/imagefilter/ImageContext.h"
#include "platform/imagefilter/Kernel.h"
#include "testkit/GLFixture.h"

using namespace zelo::ifx;
namespace gpu = zelo::gpu;

namespace {

class ImageFilter : public testkit::GLFixture {
 protected:
  void SetUp() override {
    GLFixture::SetUp();
    ctx = ImageContext::createForCurrentContext();
    ASSERT_TRUE(ctx);
  }
  void TearDown() override {
    ctx.reset();
    GLFixture::TearDown();
  }
  // Renders into RGBA8 memory, top row first.
  std::vector<uint8_t> read(const Image& image, Rect bounds) {
    std::vector<uint8_t> out(size_t(bounds.width * bounds.height * 4), 0xEE);
    EXPECT_TRUE(ctx->render(image, out.data(), size_t(bounds.width) * 4, MemoryFormat::RGBA8, bounds));
    return out;
  }
  static Image memoryImage(std::vector<uint8_t> bytes, int w, int h, MemoryFormat f = MemoryFormat::RGBA8) {
    auto keep = std::make_shared<std::vector<uint8_t>>(std::move(bytes));
    return Image::fromMemory(keep->data(), w, h, size_t(w) * bytesPerPixel(f), f, keep);
  }
  // Pictures whose samplers read in every way a kernel meets: texel for
  // texel, filtered, turned over, scaled, cropped and byte-swapped.
  static std::vector<std::pair<const char*, Image>> samplingCases();
  std::unique_ptr<ImageContext> ctx;
};

std::vector<uint8_t> gradient(int w, int h) {
  std::vector<uint8_t> px(size_t(w * h * 4));
  for (int i = 0; i < w * h; ++i) {
    px[i * 4 + 0] = uint8_t(i * 7), px[i * 4 + 1] = uint8_t(i * 13 + 5), px[i * 4 + 2] = uint8_t(i / w * 31);
    px[i * 4 + 3] = 255;
  }
  return px;
}

TEST_F(ImageFilter, TextureRoundTripKeepsRowZeroAtTheBottom) {
  const int w = 5, h = 4;
  auto px = gradient(w, h);  // bottom row first, as textures are uploaded
  gpu::Texture src = gpu::Texture::create(w, h, gpu::TextureFormat::RGBA8);
  ASSERT_TRUE(src.upload(px.data(), px.size()));
  gpu::Texture dst = gpu::Texture::create(w, h, gpu::TextureFormat::RGBA8);
  Image image = Image::fromTexture(src.id(), w, h, nullptr);
  EXPECT_EQ(image.extent(), (Rect{0, 0, w, h}));
  ASSERT_TRUE(ctx->render(image, TextureTarget{dst.id(), w, h}));
  gpu::Framebuffer fb = gpu::Framebuffer::create(dst);
  std::vector<uint8_t> back(px.size());
  ASSERT_TRUE(gpu::readPixels(fb, {0, 0, w, h}, gpu::ReadFormat::RGBA8, back.data(), back.size()));
  EXPECT_EQ(back, px);
}

TEST_F(ImageFilter, MemoryRoundTripInEachByteOrder) {
  const int w = 3, h = 2;
  // One opaque orange pixel among black ones, at the top left.
  struct Case {
    MemoryFormat format;
    uint8_t orange[4];
  } cases[] = {{MemoryFormat::RGBA8, {255, 128, 0, 255}},
               {MemoryFormat::BGRA8, {0, 128, 255, 255}},
               {MemoryFormat::ARGB8, {255, 255, 128, 0}}};
  for (auto& c : cases) {
    std::vector<uint8_t> px(w * h * 4, 0);
    for (int i = 0; i < w * h; ++i) px[i * 4 + (c.format == MemoryFormat::ARGB8 ? 0 : 3)] = 255;
    std::memcpy(px.data(), c.orange, 4);
    Image image = memoryImage(px, w, h, c.format);
    std::vector<uint8_t> out(px.size());
    ASSERT_TRUE(ctx->render(image, out.data(), w * 4, c.format, {0, 0, w, h}));
    EXPECT_EQ(out, px) << int(c.format);
    // Memory row 0 is the top: the orange pixel sits at y = 1 in working space.
    auto rgba = read(image.cropped({0, 1, 1, 1}), {0, 1, 1, 1});
    EXPECT_EQ(rgba, (std::vector<uint8_t>{255, 128, 0, 255})) << int(c.format);
  }
}

// The same 16-bit picture as little-endian R G B A and big-endian A R G B
// samples: samples whose two bytes differ, so a swap or a channel shift
// would show.
struct DeepPicture {
  std::vector<uint8_t> rgba, argb;
};
DeepPicture deepPicture(int w, int h) {
  DeepPicture d;
  for (int i = 0; i < w * h; ++i) {
    const uint16_t r = uint16_t(0x1234 + i * 0x0F31), g = uint16_t(0xC812 - i * 0x0731),
                   b = uint16_t(0x4B7E + i * 0x2203), a = 0xFFFF;
    for (uint16_t v : {r, g, b, a}) d.rgba.insert(d.rgba.end(), {uint8_t(v), uint8_t(v >> 8)});
    for (uint16_t v : {a, r, g, b}) d.argb.insert(d.argb.end(), {uint8_t(v >> 8), uint8_t(v)});
  }
  return d;
}

std::vector<std::pair<const char*, Image>> ImageFilter::samplingCases() {
  const Image plain = memoryImage(gradient(16, 12), 16, 12);
  return {
      {"plain", plain},
      {"flipped", plain.transformed(Affine::scale(1, -1).then(Affine::translation(0, 12)))},
      {"half pixel", plain.translated(0.5, 0.25)},
      {"scaled", plain.transformed(Affine::scale(1.7, 0.6))},
      {"cropped", plain.cropped({3, 2, 7, 5})},
      {"swapped", memoryImage(deepPicture(16, 12).argb, 16, 12, MemoryFormat::ARGB16BE)},
  };
}

TEST_F(ImageFilter, BigEndianArgbSamplesDrawAsTheLittleEndianPicture) {
  const int w = 6, h = 4;
  const DeepPicture d = deepPicture(w, h);
  const Image little = memoryImage(d.rgba, w, h, MemoryFormat::RGBA16);
  const Image big = memoryImage(d.argb, w, h, MemoryFormat::ARGB16BE);
  ASSERT_TRUE(little && big);
  auto closeTo = [](const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
      if (std::abs(int(a[i]) - int(b[i])) > 1) return false;
    return true;
  };
  // Plain, turned over, moved by half a pixel and scaled (linear filtering
  // between samples put in order), and through a kernel.
  const std::vector<std::pair<const char*, std::function<Image(const Image&)>>> draws = {
      {"plain", [](const Image& i) { return i; }},
      {"flipped",
       [&](const Image& i) { return i.transformed(Affine::scale(1, -1).then(Affine::translation(0, h))); }},
      {"half pixel", [](const Image& i) { return i.translated(0.5, 0.25); }},
      {"scaled", [](const Image& i) { return i.transformed(Affine::scale(1.7, 0.6)); }},
      {"cropped",
       [](const Image& i) {
         return i.cropped({1, 1, 3, 2});
       }},
      {"composited",
       [](const Image& i) {
         return i.composited(Image::solid({0, 0, 1, 1}));
       }},
      // A kernel that reads its image between the pixels it draws: filtered.
      {"kernel reading elsewhere",
       [](const Image& i) {
         static const std::shared_ptr<Kernel> k = Kernel::fromLibrary(
             "kernel vec4 zt_half(Sampler s) { return sampleImage(s, destCoord() * 0.55 + 0.3); }", "zt_half",
             nullptr);
         return k ? k->apply(i.extent(), nullptr, {sampler(i)}) : Image();
       }},
  };
  for (const auto& [name, draw] : draws) {
    const auto want = read(draw(little), {0, 0, 12, 8});
    const auto got = read(draw(big), {0, 0, 12, 8});
    EXPECT_TRUE(closeTo(want, got)) << name;
  }
  // The top-left pixel: each channel is its sample's high byte.
  const auto px = read(big, {0, 0, w, h});
  EXPECT_NEAR(px[0], 0x12, 1);
  EXPECT_NEAR(px[1], 0xC8, 1);
  EXPECT_NEAR(px[2], 0x4B, 1);
  EXPECT_EQ(px[3], 255);
  // Rows shorter than eight bytes a pixel, and writing into the layout, are refused.
  testing::internal::CaptureStdout();
  EXPECT_FALSE(Image::fromMemory(d.argb.data(), w, h, size_t(w) * 8 - 8, MemoryFormat::ARGB16BE, nullptr));
  std::vector<uint8_t> out(d.argb.size());
  EXPECT_FALSE(ctx->render(big, out.data(), size_t(w) * 8, MemoryFormat::ARGB16BE, {0, 0, w, h}));
  const std::string log = testing::internal::GetCapturedStdout();
  EXPECT_NE(log.find("refused"), std::string::npos) << log;
}

TEST_F(ImageFilter, CropTransformAndOutsideTheExtentIsTransparent) {
  Image image = memoryImage(gradient(4, 4), 4, 4);
  auto full = read(image, {0, 0, 4, 4});
  // Moved right by 2: working x = 2 shows source x = 0; x < 2 is clear.
  auto moved = read(image.translated(2, 0), {0, 0, 4, 4});
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x)
      for (int ch = 0; ch < 4; ++ch) {
        uint8_t expect = x < 2 ? 0 : full[size_t((y * 4 + x - 2) * 4 + ch)];
        EXPECT_EQ(moved[size_t((y * 4 + x) * 4 + ch)], expect) << x << "," << y;
      }
  Image cropped = image.cropped({1, 1, 2, 2});
  EXPECT_EQ(cropped.extent(), (Rect{1, 1, 2, 2}));
  auto c = read(cropped, {0, 0, 4, 4});
  EXPECT_EQ(c[0], 0);                                            // top-left is outside
  EXPECT_EQ(c[(1 * 4 + 1) * 4 + 1], full[(1 * 4 + 1) * 4 + 1]);  // inside matches
}

// Reads a whole RGBA8 texture back, bottom row first.
std::vector<uint8_t> texels(const gpu::Texture& texture) {
  gpu::Framebuffer fb = gpu::Framebuffer::create(texture);
  std::vector<uint8_t> out(size_t(texture.width() * texture.height() * 4));
  EXPECT_TRUE(gpu::readPixels(fb, {0, 0, texture.width(), texture.height()}, gpu::ReadFormat::RGBA8,
                              out.data(), out.size()));
  return out;
}

// A texture drawn one texel to one pixel is copied texel for texel, whichever
// way the copy is made (same format, another format, a swizzled source), and
// only there: a half-pixel shift still filters, and pixels outside the image
// still come out transparent.
TEST_F(ImageFilter, WholePixelDrawsOfATextureCopyItsTexels) {
  const int w = 7, h = 5;
  const auto px = gradient(w, h);
  gpu::Texture src = gpu::Texture::create(w, h, gpu::TextureFormat::RGBA8);
  ASSERT_TRUE(src.upload(px.data(), px.size()));
  const Image image = Image::fromTexture(src.id(), w, h, nullptr);
  auto texel = [&](int x, int y, int ch) { return px[size_t((y * w + x) * 4 + ch)]; };

  struct Case {
    const char* name;
    Image image;
    double originX, originY;
    int width, height;
    int dx, dy;  // target pixel (x, y) shows source texel (x + dx, y + dy)
  } cases[] = {
      {"whole", image, 0, 0, w, h, 0, 0},
      {"from an origin", image, 2, 1, 4, 3, 2, 1},
      {"moved", image.translated(-3, -2), 0, 0, 4, 3, 3, 2},
      {"cropped and moved", image.cropped({1, 1, 5, 3}).translated(-1, -1), 0, 0, 5, 3, 1, 1},
  };
  for (const Case& c : cases) {
    gpu::Texture dst = gpu::Texture::create(c.width, c.height, gpu::TextureFormat::RGBA8);
    ASSERT_TRUE(ctx->render(c.image, TextureTarget{dst.id(), c.width, c.height}, c.originX, c.originY))
        << c.name;
    const auto out = texels(dst);
    for (int y = 0; y < c.height; ++y)
      for (int x = 0; x < c.width; ++x)
        for (int ch = 0; ch < 4; ++ch)
          ASSERT_EQ(out[size_t((y * c.width + x) * 4 + ch)], texel(x + c.dx, y + c.dy, ch))
              << c.name << " " << x << "," << y << " channel " << ch;
  }

  // Into a target of another format: the same values, as half floats.
  gpu::Texture half = gpu::Texture::create(w, h, gpu::TextureFormat::RGBA16F);
  ASSERT_TRUE(ctx->render(image, TextureTarget{half.id(), w, h}));
  {
    gpu::Framebuffer fb = gpu::Framebuffer::create(half);
    std::vector<float> back(size_t(w * h * 4));
    ASSERT_TRUE(gpu::readPixels(fb, {0, 0, w, h}, gpu::ReadFormat::RGBA32F, back.data(), back.size() * 4));
    for (size_t i = 0; i < back.size(); ++i) ASSERT_NEAR(back[i] * 255.0f, px[i], 0.2f) << i;
  }

  // A swizzled source reads swizzled: red and blue change places.
  gpu::Texture swizzled = gpu::Texture::create(w, h, gpu::TextureFormat::RGBA8);
  ASSERT_TRUE(swizzled.upload(px.data(), px.size()));
  const GLint swap[4] = {GL_BLUE, GL_GREEN, GL_RED, GL_ALPHA};
  glTextureParameteriv(swizzled.id(), GL_TEXTURE_SWIZZLE_RGBA, swap);
  {
    gpu::Texture dst = gpu::Texture::create(w, h, gpu::TextureFormat::RGBA8);
    ASSERT_TRUE(ctx->render(Image::fromTexture(swizzled.id(), w, h, nullptr), TextureTarget{dst.id(), w, h}));
    const auto out = texels(dst);
    EXPECT_EQ(out[0], texel(0, 0, 2));
    EXPECT_EQ(out[2], texel(0, 0, 0));
    EXPECT_EQ(out[size_t(((h - 1) * w + w - 1) * 4)], texel(w - 1, h - 1, 2));
  }

  // Half a pixel across: each pixel is the mean of two neighbours.
  {
    gpu::Texture dst = gpu::Texture::create(w - 1, 1, gpu::TextureFormat::RGBA8);
    ASSERT_TRUE(ctx->render(image.translated(-0.5, 0), TextureTarget{dst.id(), w - 1, 1}));
    const auto out = texels(dst);
    for (int x = 0; x < w - 1; ++x)
      EXPECT_NEAR(out[size_t(x * 4)], (texel(x, 0, 0) + texel(x + 1, 0, 0)) / 2.0, 1.0) << x;
  }

  // A target wider than the image: the image's texels, transparency beside.
  {
    gpu::Texture dst = gpu::Texture::create(w + 2, h, gpu::TextureFormat::RGBA8);
    ASSERT_TRUE(ctx->render(image.translated(2, 0), TextureTarget{dst.id(), w + 2, h}));
    const auto out = texels(dst);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w + 2; ++x)
        for (int ch = 0; ch < 4; ++ch)
          ASSERT_EQ(out[size_t((y * (w + 2) + x) * 4 + ch)], x < 2 ? 0 : texel(x - 2, y, ch))
              << x << "," << y;
  }
  EXPECT_TRUE(gpu::checkGLErrors("texel copies"));
}

const char* const kLibrary = R"(
kernel vec4 mixTwo(Sampler a, Sampler b, float amount) {
  return mix(sampleImage(b, destCoord()), sampleImage(a, destCoord()), amount);
}
color_kernel vec4 gain(Sample s, vec3 g) { return vec4(s.rgb * g, s.a); }
warp_kernel vec2 shiftLeft(float by) { return destCoord() + vec2(by, 0.0); }
kernel vec4 pickSecond(float unused, Sampler a, vec2 alsoUnused, Sampler b) { return sampleImage(b, destCoord()); }
)";

TEST_F(ImageFilter, KernelsOfEachKind) {
  std::string err;
  auto mixK = Kernel::fromLibrary(kLibrary, "mixTwo", &err);
  auto gainK = Kernel::fromLibrary(kLibrary, "gain", &err);
  auto warpK = Kernel::fromLibrary(kLibrary, "shiftLeft", &err);
  ASSERT_TRUE(mixK && gainK && warpK) << err;
  EXPECT_EQ(gainK->kind(), KernelKind::Colour);
  EXPECT_EQ(warpK->kind(), KernelKind::Warp);

  Image white = Image::solid({1, 1, 1, 1}).cropped({0, 0, 2, 1});
  Image black = Image::solid({0, 0, 0, 1}).cropped({0, 0, 2, 1});
  auto m = read(mixK->apply(white.extent(), nullptr, {sampler(white), sampler(black), 0.25f}), {0, 0, 2, 1});
  EXPECT_NEAR(m[0], 64, 1);
  EXPECT_EQ(m[3], 255);

  auto g = read(gainK->apply(white.extent(), {sampler(white), Vec{0.5f, 1.0f, 0.0f}}), {0, 0, 2, 1});
  EXPECT_NEAR(g[0], 128, 1);
  EXPECT_EQ(g[1], 255);
  EXPECT_EQ(g[2], 0);

  Image src = memoryImage(gradient(4, 1), 4, 1);
  auto base = read(src, {0, 0, 4, 1});
  auto w = read(warpK->applyWarp(src.extent(), nullptr, src, {1.0f}), {0, 0, 4, 1});
  EXPECT_EQ(w[0], base[4]);  // x = 0 shows x = 1
  EXPECT_EQ(w[12 + 3], 0);   // x = 3 samples past the extent

  // Images among other parameters: each sampler reads its own image.
  auto pickK = Kernel::fromLibrary(kLibrary, "pickSecond", &err);
  ASSERT_TRUE(pickK) << err;
  auto p =
      read(pickK->apply(white.extent(), nullptr, {0.5f, sampler(white), Vec{1.0f, 2.0f}, sampler(black)}),
           {0, 0, 2, 1});
  EXPECT_EQ(p[0], 0);
  EXPECT_EQ(p[3], 255);
}

TEST_F(ImageFilter, KernelErrorsAreReportedAndApplyRefusesBadArguments) {
  std::string err;
  EXPECT_FALSE(Kernel::fromLibrary(kLibrary, "nothere", &err));
  EXPECT_NE(err.find("no kernel function 'nothere'"), std::string::npos);
  EXPECT_FALSE(
      Kernel::fromLibrary("kernel vec4 broken(Sampler s) { return undefinedThing; }", "broken", &err));
  EXPECT_NE(err.find("undefinedThing"), std::string::npos) << err;  // the GLSL log
  EXPECT_FALSE(Kernel::fromLibrary("kernel vec4 odd(double d) { return vec4(0); }", "odd", &err));

  auto mixK = Kernel::fromLibrary(kLibrary, "mixTwo", &err);
  ASSERT_TRUE(mixK);
  Image white = Image::solid({1, 1, 1, 1});
  EXPECT_FALSE(mixK->apply({0, 0, 1, 1}, nullptr, {sampler(white), 0.5f}));                   // too few
  EXPECT_FALSE(mixK->apply({0, 0, 1, 1}, nullptr, {sampler(white), sampler(Image()), 1.f}));  // unset image
  EXPECT_FALSE(mixK->apply({0, 0, 1, 1}, {sampler(white), sampler(white), 1.f}));  // as a colour kernel
}

TEST_F(ImageFilter, ColourMatchingRoundTripAndSourceOver) {
  Image src = memoryImage(gradient(4, 4), 4, 4);
  auto base = read(src, {0, 0, 4, 4});
  auto trip = read(src.colourMatched(ColourSpace::Working, ColourSpace::SRGB)
                       .colourMatched(ColourSpace::SRGB, ColourSpace::Working),
                   {0, 0, 4, 4});
  for (size_t i = 0; i < base.size(); ++i) EXPECT_NEAR(trip[i], base[i], 1) << i;
  auto enc = read(Image::solid({0.5f, 0.5f, 0.5f, 1}).colourMatched(ColourSpace::Working, ColourSpace::SRGB),
                  {0, 0, 1, 1});
  EXPECT_NEAR(enc[0], 188, 1);  // linear 0.5 is sRGB 0.735

  // A texture that says it holds sRGB values is decoded on the way in.
  const uint8_t grey[4] = {188, 188, 188, 255};
  gpu::Texture tex = gpu::Texture::create(1, 1, gpu::TextureFormat::RGBA8);
  ASSERT_TRUE(tex.upload(grey, 4));
  auto dec = read(Image::fromTexture(tex.id(), 1, 1, nullptr, ColourSpace::SRGB), {0, 0, 1, 1});
  EXPECT_NEAR(dec[0], 128, 1);
  // Matched back to sRGB it is those texels as they are: no pass at all.
  const Image srgb = Image::fromTexture(tex.id(), 1, 1, nullptr, ColourSpace::SRGB)
                         .colourMatched(ColourSpace::Working, ColourSpace::SRGB);
  EXPECT_EQ(srgb.node()->kind, ImageNode::Kind::Texture);
  EXPECT_EQ(read(srgb, {0, 0, 1, 1})[0], 188);

  auto over = filterWithName("CISourceOverCompositing");
  ASSERT_TRUE(over);
  over->setValue("inputImage", Image::solid({0, 0, 0.5f, 0.5f}).cropped({0, 0, 1, 1}));
  over->setValue("inputBackgroundImage", Image::solid({1, 0, 0, 1}).cropped({0, 0, 2, 1}));
  Image out = over->outputImage();
  EXPECT_EQ(out.extent(), (Rect{0, 0, 2, 1}));
  auto px = read(out, {0, 0, 2, 1});
  EXPECT_NEAR(px[0], 128, 1);
  EXPECT_NEAR(px[2], 128, 1);
  EXPECT_EQ(px[4], 255);
}

// A small picture over a large one is blended over the drawn bottom within
// its own extent: drawn into the target, into an intermediate a kernel reads,
// from an origin off zero and with a top that is itself drawn through two
// kernels, it reads back as the composite worked out here.
TEST_F(ImageFilter, ASmallPictureOverALargeOneIsTheComposite) {
  const int W = 32, H = 24, w = 6, h = 5, tx = 5, ty = 7;
  Image bottom = memoryImage(gradient(W, H), W, H);
  std::vector<uint8_t> top(size_t(w * h * 4));
  for (int i = 0; i < w * h; ++i) {
    const int a = 40 + i * 7;
    top[size_t(i) * 4 + 0] = uint8_t(a * i % (a + 1)), top[size_t(i) * 4 + 1] = uint8_t(a / 2);
    top[size_t(i) * 4 + 2] = uint8_t(a / 3), top[size_t(i) * 4 + 3] = uint8_t(a);
  }
  Image small = memoryImage(top, w, h).translated(tx, ty);
  const std::vector<uint8_t> under = gradient(W, H);
  // The composite at working pixel (x, y), premultiplied.
  auto want = [&](int x, int y, int ch) {
    const uint8_t* b = &under[size_t((H - 1 - y) * W + x) * 4];
    const int lx = x - tx, ly = y - ty;
    if (lx < 0 || ly < 0 || lx >= w || ly >= h) return double(b[ch]);
    const uint8_t* t = &top[size_t((h - 1 - ly) * w + lx) * 4];
    return t[ch] + b[ch] * (1 - t[3] / 255.0);
  };
  static const std::shared_ptr<Kernel> copy = Kernel::fromLibrary(
      "kernel vec4 zt_copy(Sampler s) { return sampleImage(s, destCoord()); }", "zt_copy", nullptr);
  ASSERT_TRUE(copy);
  auto through = [](const Image& i) { return copy->apply(i.extent(), nullptr, {sampler(i)}); };
  const std::vector<std::pair<const char*, Image>> draws = {
      {"into the target", small.composited(bottom)},
      {"into an intermediate", through(small.composited(bottom))},
      {"a drawn top", through(through(small)).composited(bottom)},
  };
  for (const auto& [name, image] : draws) {
    for (const Rect b : {Rect{0, 0, double(W), double(H)}, Rect{3, 2, 20, 15}}) {
      SCOPED_TRACE(testing::Message() << name << " from " << b.x << ", " << b.y);
      const auto px = read(image, b);
      int wrong = 0;
      for (int y = 0; y < int(b.height); ++y)
        for (int x = 0; x < int(b.width); ++x)
          for (int ch = 0; ch < 4; ++ch) {
            const int X = x + int(b.x), Y = int(b.y + b.height) - 1 - y;
            const double v = px[size_t(y * int(b.width) + x) * 4 + size_t(ch)];
            if (std::fabs(v - want(X, Y, ch)) > 1 && wrong++ < 3)
              ADD_FAILURE() << "pixel " << X << ", " << Y << " channel " << ch << ": " << v << ", not "
                            << want(X, Y, ch);
          }
    }
  }
}

// A texture image made over an owner of a known type gives it back while it
// is the texture as it stands, sRGB texels matched back to sRGB included.
TEST_F(ImageFilter, ATextureImageGivesBackItsTypedOwner) {
  struct Owner {
    int n = 7;
  };
  auto owner = std::make_shared<Owner>();
  const Image plain = Image::fromTexture(5, 4, 4, owner);
  EXPECT_EQ(plain.textureOwner<Owner>(), owner);
  EXPECT_FALSE(plain.textureOwner<int>());
  EXPECT_FALSE(plain.translated(1, 0).textureOwner<Owner>());
  EXPECT_FALSE(plain.cropped({0, 0, 2, 2}).textureOwner<Owner>());
  const Image srgb = Image::fromTexture(5, 4, 4, owner, ColourSpace::SRGB);
  EXPECT_FALSE(srgb.textureOwner<Owner>());  // the decode stands over it
  EXPECT_EQ(srgb.colourMatched(ColourSpace::Working, ColourSpace::SRGB).textureOwner<Owner>(), owner);
  EXPECT_FALSE(Image::fromTexture(5, 4, 4, std::shared_ptr<const void>(owner)).textureOwner<Owner>());
  EXPECT_FALSE(Image::fromTexture(5, 4, 4, std::shared_ptr<Owner>()).textureOwner<Owner>());
}

// Matching done inside the kernel that samples the picture or makes it gives
// what a pass of its own would: each texel encoded (or decoded) exactly once.
TEST_F(ImageFilter, ColourMatchingInsideTheKernelThatSamplesOrMakesThePicture) {
  const char* lib = R"(
color_kernel vec4 invert(Sample s) { return vec4(s.a - s.rgb, s.a); }
kernel vec4 halve(Sampler src) { vec4 c = sampleImage(src, destCoord()); return vec4(c.rgb * 0.5, c.a); }
)";
  std::string err;
  auto invert = Kernel::fromLibrary(lib, "invert", &err);
  auto halve = Kernel::fromLibrary(lib, "halve", &err);
  ASSERT_TRUE(invert && halve) << err;
  auto encode = [](double v) { return v <= 0.0031308 ? v * 12.92 : 1.055 * std::pow(v, 1 / 2.4) - 0.055; };
  auto decode = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
  const auto px = gradient(4, 4);
  const Image src = memoryImage(px, 4, 4);
  const Image encoded = src.colourMatched(ColourSpace::Working, ColourSpace::SRGB);
  // Sampled matched: a general and a colour kernel over the encoded picture.
  const auto halved = read(halve->apply(src.extent(), nullptr, {sampler(encoded)}), {0, 0, 4, 4});
  const auto inverted = read(invert->apply(src.extent(), {sampler(encoded)}), {0, 0, 4, 4});
  // Made matched: the kernel's result decoded, and a plain picture decoded.
  const auto madeDecoded = read(halve->apply(src.extent(), nullptr, {sampler(src)})
                                    .colourMatched(ColourSpace::SRGB, ColourSpace::Working),
                                {0, 0, 4, 4});
  for (size_t i = 0; i < px.size(); ++i) {
    if (i % 4 == 3) continue;
    const double v = px[i] / 255.0;
    EXPECT_NEAR(halved[i], encode(v) * 0.5 * 255, 1.01) << i;
    EXPECT_NEAR(inverted[i], (1 - encode(v)) * 255, 1.01) << i;
    EXPECT_NEAR(madeDecoded[i], decode(v * 0.5) * 255, 1.01) << i;
  }
  // The picture's graph keeps its matching nodes: only drawing folds them.
  EXPECT_EQ(encoded.node()->kind, ImageNode::Kind::Apply);
  // A copy of the encoded picture is never a copy of its texels.
  const auto copied = read(encoded.cropped({0, 0, 4, 4}), {0, 0, 4, 4});
  EXPECT_NEAR(copied[4], encode(px[4] / 255.0) * 255, 1.01);
}

// A kernel's result matched as the kernel draws it stays matched when the
// kernel is drawn as a cheaper recipe (Image::drawnAs): a plain texture, a
// picture in memory or another kernel, each drawn one texel to one pixel,
// where a texture would otherwise be copied texel for texel.
TEST_F(ImageFilter, AMatchingFoldedIntoADrawnAsRecipeIsStillDone) {
  const char* lib = "kernel vec4 same(Sampler s) { return sampleImage(s, destCoord()); }\n";
  std::string err;
  auto same = Kernel::fromLibrary(lib, "same", &err);
  ASSERT_TRUE(same) << err;
  auto encode = [](double v) { return v <= 0.0031308 ? v * 12.92 : 1.055 * std::pow(v, 1 / 2.4) - 0.055; };
  const int w = 4, h = 3;
  const auto px = gradient(w, h);  // bottom row first, as textures are uploaded
  gpu::Texture tex = gpu::Texture::create(w, h, gpu::TextureFormat::RGBA8);
  ASSERT_TRUE(tex.upload(px.data(), px.size()));
  std::vector<uint8_t> topFirst;
  for (int y = h - 1; y >= 0; --y)
    topFirst.insert(topFirst.end(), px.begin() + y * w * 4, px.begin() + (y + 1) * w * 4);
  const Image texture = Image::fromTexture(tex.id(), w, h, nullptr);
  const Image memory = memoryImage(topFirst, w, h);
  const Image kernel = same->apply(texture.extent(), nullptr, {sampler(texture)});
  for (const auto& [name, recipe] :
       {std::pair{"texture", texture}, std::pair{"memory", memory}, std::pair{"kernel", kernel}}) {
    SCOPED_TRACE(name);
    const Image passed = same->apply(recipe.extent(), nullptr, {sampler(recipe)}).drawnAs(recipe);
    const auto got = read(passed.colourMatched(ColourSpace::Working, ColourSpace::SRGB), {0, 0, w, h});
    for (size_t i = 0; i < got.size(); ++i) {  // read() gives the top row first
      if (i % 4 != 3) {
        EXPECT_NEAR(got[i], encode(topFirst[i] / 255.0) * 255, 1.01) << i;
      }
    }
  }
}

// What a draw says of each sampler (its colour matching, its edge mode) is
// built into the program it draws with: one kernel drawn in each pairing,
// twice round, gives each sampler its own and no other.
TEST_F(ImageFilter, EachSamplerKeepsItsOwnMatchingAndEdgeInEveryDraw) {
  const char* lib = R"(
kernel vec4 pair(Sampler a, Sampler b) {
  return vec4(sampleImage(a, destCoord()).r, sampleImage(b, destCoord() + vec2(2.0, 0.0)).g, 0.0, 1.0);
}
)";
  std::string err;
  auto pair = Kernel::fromLibrary(lib, "pair", &err);
  ASSERT_TRUE(pair) << err;
  auto encode = [](double v) { return v <= 0.0031308 ? v * 12.92 : 1.055 * std::pow(v, 1 / 2.4) - 0.055; };
  const auto px = gradient(4, 1);
  const Image src = memoryImage(px, 4, 1);
  const Image encoded = src.colourMatched(ColourSpace::Working, ColourSpace::SRGB);
  for (int round = 0; round < 2; ++round)
    for (bool matched : {false, true})
      for (bool edge : {false, true}) {
        SCOPED_TRACE(testing::Message()
                     << round << (matched ? " matched" : " plain") << (edge ? " edge" : ""));
        const auto got =
            read(pair->apply(src.extent(), nullptr,
                             {SamplerArg{matched ? encoded : src, false}, SamplerArg{src, edge}}),
                 {0, 0, 4, 1});
        for (int x = 0; x < 4; ++x) {
          const double r = px[size_t(x) * 4] / 255.0;
          EXPECT_NEAR(got[size_t(x) * 4], (matched ? encode(r) : r) * 255, 1.01) << x;
          const int from = x + 2 < 4 ? x + 2 : edge ? 3 : -1;  // -1: outside, transparent
          EXPECT_EQ(got[size_t(x) * 4 + 1], from < 0 ? 0 : px[size_t(from) * 4 + 1]) << x;
        }
      }
}

// A kernel reading its image at the pixel it draws reads one texel where the
// texel centres fall on the pixels, and filters everywhere else: it draws what
// the same kernel reading through a variable (always filtered) draws.
TEST_F(ImageFilter, ReadingAtThePixelDrawnGivesWhatFilteringGives) {
  const char* lib = R"(
kernel vec4 atPixel(Sampler s) { return sampleImage(s, destCoord()); }
kernel vec4 viaVariable(Sampler s) { vec2 p = destCoord(); return sampleImage(s, p); }
kernel vec4 sized(Sampler s) { return sampleImage(s, destCoord()) * step(1.0, samplerExtent(s).z); }
)";
  std::string err;
  auto atPixel = Kernel::fromLibrary(lib, "atPixel", &err);
  auto viaVariable = Kernel::fromLibrary(lib, "viaVariable", &err);
  auto sized = Kernel::fromLibrary(lib, "sized", &err);
  ASSERT_TRUE(atPixel && viaVariable && sized) << err;
  EXPECT_TRUE(atPixel->samplesAtDestination(0));
  EXPECT_TRUE(sized->samplesAtDestination(0));
  EXPECT_FALSE(viaVariable->samplesAtDestination(0));
  const int w = 6, h = 4;
  const Image src = memoryImage(gradient(w, h), w, h);
  const std::vector<std::tuple<const char*, Image, bool>> draws = {
      {"plain", src, false},
      {"turned over", src.transformed(Affine::scale(1, -1).then(Affine::translation(0, h))), false},
      {"moved a whole pixel", src.translated(1, -1), false},
      {"half pixel", src.translated(0.5, 0.25), false},
      {"scaled", src.transformed(Affine::scale(1.7, 0.6)), false},
      {"cropped off the texel edges", src.cropped({0.5, 0.25, 4.5, 3}), false},
      {"edge-clamped off the texel edges", src.cropped({0.5, 0.25, 4.5, 3}), true},
      {"edge-clamped", src.cropped({1, 1, 3, 2}), true},
  };
  for (const auto& [name, image, edge] : draws) {
    SCOPED_TRACE(name);
    const Rect bounds{0, 0, 8, 6};
    const auto want = read(viaVariable->apply(bounds, nullptr, {SamplerArg{image, edge}}), bounds);
    for (const auto& k : {atPixel, sized}) {
      const auto got = read(k->apply(bounds, nullptr, {SamplerArg{image, edge}}), bounds);
      ASSERT_EQ(got.size(), want.size());
      for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], 1) << k->name() << " byte " << i;
    }
  }
}

// Float pixels in memory (audio images) and the colour-cube built-in.
TEST_F(ImageFilter, FloatPicturesAndTheColourCube) {
  std::vector<float> f = {0.25f, 0.5f, 1.0f, 1.0f, 2.0f, 0.0f, 0.0f, 1.0f};
  auto keep = std::make_shared<std::vector<float>>(f);
  const Image floats = Image::fromMemory(keep->data(), 2, 1, 32, MemoryFormat::RGBAF32, keep);
  ASSERT_TRUE(floats);
  auto px = read(floats, {0, 0, 2, 1});
  EXPECT_NEAR(px[0], 64, 1);
  EXPECT_NEAR(px[1], 128, 1);
  EXPECT_EQ(px[4], 255);  // above 1 reads as full

  auto cube = filterWithName("CIColorCube");
  ASSERT_TRUE(cube);
  cube->setDefaults();
  EXPECT_EQ(cube->numberValue("inputCubeDimension"), 2.0);
  const Image orange = Image::solid({1, 0.5f, 0, 1}).cropped({0, 0, 2, 2});
  cube->setValue("inputImage", orange);
  EXPECT_TRUE(cube->outputImage().sameObject(orange));  // no data: the identity cube
  // A cube that swaps red and blue: sample (r, g, b) holds (b, g, r).
  std::vector<float> table;
  for (int b = 0; b < 2; ++b)
    for (int g = 0; g < 2; ++g)
      for (int r = 0; r < 2; ++r) table.insert(table.end(), {float(b), float(g), float(r), 1});
  Bytes data(table.size() * 4);
  std::memcpy(data.data(), table.data(), data.size());
  cube->setValue("inputCubeData", data);
  px = read(cube->outputImage(), {0, 0, 1, 1});
  EXPECT_NEAR(px[0], 0, 1);
  EXPECT_NEAR(px[1], 128, 1);  // between the two green samples
  EXPECT_NEAR(px[2], 255, 1);
  data.pop_back();
  cube->setValue("inputCubeData", data);
  EXPECT_FALSE(cube->outputImage());  // data of the wrong size
  cube->setValue("inputCubeData", Bytes(8 * 16 * 8 * 8, 0));
  cube->setValue("inputCubeDimension", 129.0);
  EXPECT_FALSE(cube->outputImage());
}

// A memory picture goes to the GPU only as far as the draw needs it; what is
// drawn is the same as from the whole picture.
TEST_F(ImageFilter, PartsOfAMemoryPictureDrawAsTheWhole) {
  Image whole = memoryImage(gradient(16, 16), 16, 16, MemoryFormat::RGBA8);
  auto all = read(whole, {0, 0, 16, 16});
  auto part = read(whole, {5, 3, 6, 7});
  for (int y = 0; y < 7; ++y)
    for (int x = 0; x < 6; ++x)
      for (int c = 0; c < 4; ++c)
        ASSERT_EQ(part[(size_t(y) * 6 + x) * 4 + c], all[(size_t(y + 6) * 16 + size_t(x + 5)) * 4 + c])
            << x << "," << y;
  auto cropped = read(whole.cropped({2, 9, 4, 4}), {0, 0, 16, 16});
  for (size_t i = 0; i < all.size(); ++i) {
    int x = int(i / 4 % 16), y = 15 - int(i / 64);
    bool inside = x >= 2 && x < 6 && y >= 9 && y < 13;
    ASSERT_EQ(cropped[i], inside ? all[i] : 0) << x << "," << y;
  }
  // Scaled up, a corner reads the same as when the whole picture is drawn.
  Image big = whole.transformed(Affine::scale(2.5, 2.5));
  auto bigAll = read(big, {0, 0, 40, 40});
  auto corner = read(big, {30, 2, 8, 8});
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x)
      for (int c = 0; c < 4; ++c)
        ASSERT_EQ(corner[(size_t(y) * 8 + x) * 4 + c], bigAll[(size_t(y + 30) * 40 + size_t(x + 30)) * 4 + c])
            << x << "," << y;
}

TEST_F(ImageFilter, GradientBuiltIns) {
  auto radial = filterWithName("CIRadialGradient");
  ASSERT_TRUE(radial);
  radial->setValue("inputCenter", Vec{8, 8});
  radial->setValue("inputRadius0", 2.0);
  radial->setValue("inputRadius1", 6.0);
  radial->setValue("inputColor0", Colour{1, 0, 0, 1});
  radial->setValue("inputColor1", Colour{0, 0, 0, 0});
  Image r = radial->outputImage();
  EXPECT_TRUE(r.extent().isInfinite());
  auto px = read(r, {0, 0, 16, 16});
  auto at = [&](int x, int y) { return &px[(size_t(15 - y) * 16 + size_t(x)) * 4]; };
  EXPECT_EQ(at(8, 8)[0], 255);  // within radius 0
  EXPECT_EQ(at(8, 8)[3], 255);
  EXPECT_EQ(at(0, 0)[3], 0);                       // beyond radius 1
  const double d = std::hypot(12.5 - 8, 7.5 - 8);  // between the radii: linear
  EXPECT_NEAR(at(12, 7)[3], 255 * (1 - (d - 2) / 4), 1);
  EXPECT_EQ(at(12, 7)[0], at(12, 7)[3]);  // premultiplied
  // Equal radii: a hard edge.
  radial->setValue("inputRadius1", 2.0);
  px = read(radial->outputImage(), {0, 0, 16, 16});
  EXPECT_EQ(at(8, 8)[3], 255);
  EXPECT_EQ(at(11, 8)[3], 0);

  auto linear = filterWithName("CISmoothLinearGradient");
  ASSERT_TRUE(linear);
  linear->setValue("inputPoint0", Vec{0, 0});
  linear->setValue("inputPoint1", Vec{16, 0});
  linear->setValue("inputColor0", Colour{1, 1, 1, 1});
  linear->setValue("inputColor1", Colour{0, 0, 0, 1});
  px = read(linear->outputImage(), {0, 0, 16, 1});
  EXPECT_NEAR(px[0], 255, 1);
  EXPECT_NEAR(px[15 * 4], 0, 1);
  const double t = 8.5 / 16;
  EXPECT_NEAR(px[8 * 4], 255 * (1 - t * t * (3 - 2 * t)), 1);
  EXPECT_GT(px[4 * 4], 255 * 0.75 + 10);  // an S-curve, not a line: flat near the ends
  // Equal points: the first colour everywhere.
  linear->setValue("inputPoint1", Vec{0, 0});
  px = read(linear->outputImage(), {0, 0, 16, 1});
  EXPECT_EQ(px[15 * 4], 255);
}

TEST_F(ImageFilter, PerspectiveBuiltInStretchesOrWarps) {
  // Left half red, right half green.
  std::vector<uint8_t> halves(16 * 16 * 4);
  for (int i = 0; i < 256; ++i) {
    halves[size_t(i) * 4 + (i % 16 < 8 ? 0 : 1)] = 255;
    halves[size_t(i) * 4 + 3] = 255;
  }
  auto p = filterWithName("CIPerspectiveTransformWithExtent");
  ASSERT_TRUE(p);
  Image in = memoryImage(halves, 16, 16);
  p->setValue("inputImage", in);
  p->setValue("inputExtent", Vec{0, 0, 16, 16});
  p->setValue("inputBottomLeft", Vec{0, 0});
  p->setValue("inputBottomRight", Vec{32, 0});
  p->setValue("inputTopLeft", Vec{0, 8});
  p->setValue("inputTopRight", Vec{32, 8});
  Image stretched = p->outputImage();
  EXPECT_EQ(stretched.node()->kind, ImageNode::Kind::Transform);
  EXPECT_EQ(stretched.extent(), (Rect{0, 0, 32, 8}));
  auto px = read(stretched, {0, 0, 32, 8});
  EXPECT_EQ(px[0], 255);
  EXPECT_EQ(px[31 * 4 + 1], 255);

  // A trapezoid: narrow at the top.
  p->setValue("inputTopLeft", Vec{8, 8});
  p->setValue("inputTopRight", Vec{24, 8});
  Image warped = p->outputImage();
  EXPECT_EQ(warped.extent(), (Rect{0, 0, 32, 8}));
  px = read(warped, {0, 0, 32, 8});
  auto at = [&](int x, int y) { return &px[(size_t(7 - y) * 32 + size_t(x)) * 4]; };
  EXPECT_EQ(at(1, 0)[0], 255);  // bottom row: the whole width
  EXPECT_EQ(at(30, 0)[1], 255);
  EXPECT_EQ(at(4, 7)[3], 0);     // top row: outside the trapezoid
  EXPECT_EQ(at(10, 7)[0], 255);  // inside it, each half on its side
  EXPECT_EQ(at(22, 7)[1], 255);
  EXPECT_LT(warped.node()->roi(0, {0, 0, 1, 1}).width, 16);  // a corner needs only part of the source
}

class Dial : public Filter {
 public:
  Attributes customAttributes() const override {
    return {{"inputAmount", numericAttribute(0, 0, 1, 0.75, 0, "amount")},
            {"inputColor", AttributeDict{{kAttributeDefault, Colour{1, 0, 0, 1}}}}};
  }
  Image outputImage() override { return imageValue("inputImage"); }
};

TEST(ImageFilterRegistry, NamesDefaultsAndAttributes) {
  FilterRegistry::registerFilterName("TestDial", [](const std::string&) { return std::make_shared<Dial>(); },
                                     {{kAttributeFilterDisplayName, std::string("Dial")}});
  EXPECT_FALSE(filterWithName("NoSuchFilter"));
  auto f = filterWithName("TestDial");
  ASSERT_TRUE(f);
  EXPECT_EQ(f->name(), "TestDial");
  EXPECT_EQ(std::get<std::string>(f->attributes()[""][kAttributeFilterDisplayName]), "Dial");
  f->setDefaults();
  EXPECT_EQ(f->numberValue("inputAmount"), 0.75);
  EXPECT_EQ(std::get<Colour>(f->value("inputColor")), (Colour{1, 0, 0, 1}));
  EXPECT_TRUE(std::holds_alternative<std::monostate>(f->value("inputImage")));
  EXPECT_FALSE(f->takesFrameTime());
  f->setValue("inputAmount", std::string("wrong"));
  EXPECT_FALSE(f->numberValue("inputAmount"));  // wrongly typed counts as absent
}

TEST(ImageFilterProperties, WrongTypesCountAsAbsent) {
  Properties p{{"gamma", std::string("2.2")}, {"cspace", std::int64_t(0x52373039)}, {"flip", 1.0}};
  EXPECT_FALSE(numberProperty(p, "gamma"));
  EXPECT_EQ(integerProperty(p, "cspace"), 0x52373039);
  EXPECT_EQ(numberProperty(p, "flip"), 1.0);
  EXPECT_FALSE(boolProperty(p, "missing"));
}

}  // namespace

// A kernel reading its sampler where it draws takes the sampler's position
// and its other arguments from the vertex stage; the same kernel reading a
// hair beside that point works both out in the fragment. Both draw the same
// pixels for pictures read texel for texel, filtered, turned over, cropped,
// clamped to their edge and byte-swapped, with the target's origin inside
// the picture.
TEST_F(ImageFilter, KernelsReadingWhereTheyDrawMatchTheGeneralPath) {
  std::string error;
  static const std::shared_ptr<Kernel> here = Kernel::fromLibrary(
      "kernel vec4 zt_here(Sampler s, vec4 gain, float lift) { return sampleImage(s, destCoord()) * gain + "
      "lift; }",
      "zt_here", &error);
  static const std::shared_ptr<Kernel> beside = Kernel::fromLibrary(
      "kernel vec4 zt_beside(Sampler s, vec4 gain, float lift) {\n"
      "  return sampleImage(s, destCoord() + vec2(0.0)) * gain + lift;\n}",
      "zt_beside", &error);
  ASSERT_TRUE(here && beside) << error;
  ASSERT_TRUE(here->samplesAtDestination(0));
  ASSERT_FALSE(beside->samplesAtDestination(0));
  const Vec gain{0.9f, 0.5f, 1.0f, 1.0f};
  for (const auto& [name, picture] : samplingCases()) {
    for (bool edge : {false, true}) {
      for (const Rect& bounds : {Rect{0, 0, 16, 12}, Rect{2, 3, 12, 8}}) {
        const SamplerArg arg{picture, edge};
        const auto want = read(beside->apply(bounds, nullptr, {arg, gain, 0.05f}), bounds);
        const auto got = read(here->apply(bounds, nullptr, {arg, gain, 0.05f}), bounds);
        int worst = 0;
        for (size_t i = 0; i < want.size(); ++i)
          worst = std::max(worst, std::abs(int(want[i]) - int(got[i])));
        EXPECT_LE(worst, 1) << name << (edge ? " clamped" : "") << " at " << bounds.x;
      }
    }
  }
}

// A pair of taps either side of the pixel draws what the two samples draw,
// along either axis or neither, at offsets fixed in the kernel or handed to
// it, read beside a read at the pixel itself, for every kind of picture
// (turned ones too) and with the sampler's maps flat or, where a kernel's
// arguments leave no room, as uniforms.
TEST_F(ImageFilter, PairsOfTapsMatchTheirTwoSamples) {
  const char* const lib = R"(
vec4 zt_both(Sampler s, vec2 o) { vec2 p = destCoord(); return sampleImage(s, p + o) + sampleImage(s, p - o); }
kernel vec4 zt_taps(Sampler s, vec2 o) {
  vec2 p = destCoord();
  return sampleImage(s, p) * 0.25 + (zt_both(s, o) + zt_both(s, vec2(1.4, 0.0)) + zt_both(s, vec2(0.0, -2.3))) * 0.125;
}
kernel vec4 zt_pairs(Sampler s, vec2 o) {
  return sampleImage(s, destCoord()) * 0.25 +
         (sampleImagePair(s, o) + sampleImagePair(s, vec2(1.4, 0.0)) + sampleImagePair(s, vec2(0.0, -2.3))) * 0.125;
}
kernel vec4 zt_crowded(Sampler s, vec2 o, mat4 a, mat4 b, float k) {
  return sampleImage(s, destCoord()) * 0.25 + (a[0] + b[0]) * k +
         (sampleImagePair(s, o) + sampleImagePair(s, vec2(1.4, 0.0)) + sampleImagePair(s, vec2(0.0, -2.3))) * 0.125;
}
)";
  std::string error;
  static const auto taps = Kernel::fromLibrary(lib, "zt_taps", &error);
  static const auto pairs = Kernel::fromLibrary(lib, "zt_pairs", &error);
  static const auto crowded = Kernel::fromLibrary(lib, "zt_crowded", &error);
  ASSERT_TRUE(taps && pairs && crowded) << error;
  EXPECT_TRUE(pairs->readsWhereDrawn(0));
  EXPECT_FALSE(pairs->samplesAtDestination(0));
  const Vec zeros(std::vector<float>(16, 0.0f));
  auto pictures = samplingCases();
  const Image plain = memoryImage(gradient(16, 12), 16, 12);
  pictures.push_back({"turned", plain.transformed(Affine{0.8, 0.6, -0.6, 0.8, 9, -2})});
  pictures.push_back({"turned and swapped", pictures[5].second.transformed(Affine{0, 1, -1, 0, 12, 0})});
  for (const auto& [name, picture] : pictures) {
    for (bool edge : {false, true}) {
      for (const Vec& o : {Vec{0.6f, 0.0f}, Vec{0.0f, 1.7f}, Vec{1.3f, -0.8f}, Vec{0.0f, 0.0f}}) {
        const Rect bounds{2, 3, 12, 8};
        const SamplerArg arg{picture, edge};
        const auto want = read(taps->apply(bounds, nullptr, {arg, o}), bounds);
        const auto got = read(pairs->apply(bounds, nullptr, {arg, o}), bounds);
        const auto gotCrowded = read(crowded->apply(bounds, nullptr, {arg, o, zeros, zeros, 0.0f}), bounds);
        int worst = 0;
        for (size_t i = 0; i < want.size(); ++i)
          worst = std::max({worst, std::abs(int(want[i]) - int(got[i])), std::abs(int(want[i]) - int(gotCrowded[i]))});
        EXPECT_LE(worst, 1) << name << (edge ? " clamped" : "") << " offset " << o.v[0] << ", " << o.v[1];
      }
    }
  }
}

// The GPU device keeps its clip origin at the upper left; kernels draw the
// same picture there as at GL's own lower left.
TEST_F(ImageFilter, KernelsDrawTheSameAtEitherClipOrigin) {
  const Image picture = memoryImage(gradient(24, 20), 24, 20);
  const Image scaled = picture.transformed(Affine::scale(0.75, 1.25));
  const auto lower = read(picture, {0, 0, 24, 20});
  const auto lowerScaled = read(scaled, {0, 0, 24, 20});
  glClipControl(GL_UPPER_LEFT, GL_ZERO_TO_ONE);
  const auto upper = read(picture, {0, 0, 24, 20});
  const auto upperScaled = read(scaled, {0, 0, 24, 20});
  glClipControl(GL_LOWER_LEFT, GL_NEGATIVE_ONE_TO_ONE);
  EXPECT_EQ(upper, lower);
  EXPECT_EQ(upperScaled, lowerScaled);
  EXPECT_EQ(lower, gradient(24, 20));  // memory rows top first, as they went in
}
