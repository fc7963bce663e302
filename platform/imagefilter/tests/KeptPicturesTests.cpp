// Built-in filters of the frame-keeping and distortion filters (transform,
// Lanczos scale, blend modes, noise, monochrome, blur), the pictures filters
// keep on the GPU (frame surfaces, accumulators, marked intermediates) and
// the GL objects the framework deletes later.
#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "platform/gpu/GLHeaders.h"
#include "platform/gpu/GLResources.h"
#include "platform/imagefilter/Canvas.h"
#include "platform/imagefilter/Filter.h"
#include "platform/imagefilter/FrameSurface.h"
#include "platform/imagefilter/GLObjects.h"
#include "platform/imagefilter/ImageContext.h"
#include "platform/imagefilter/Kernel.h"
#include "testkit/GLFixture.h"

using namespace zelo::ifx;
namespace gpu = zelo::gpu;

namespace {

class KeptPictures : public testkit::GLFixture {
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
  // RGBA8, top row first.
  std::vector<uint8_t> read(const Image& image, Rect bounds) {
    std::vector<uint8_t> out(size_t(bounds.width * bounds.height * 4), 0xEE);
    EXPECT_TRUE(ctx->render(image, out.data(), size_t(bounds.width) * 4, MemoryFormat::RGBA8, bounds));
    return out;
  }
  // The pixel (x, y) of a read-back of bounds, y counted from the bottom.
  static const uint8_t* at(const std::vector<uint8_t>& px, const Rect& b, int x, int y) {
    return &px[(size_t(b.height - 1 - (y - b.y)) * size_t(b.width) + size_t(x - b.x)) * 4];
  }
  static Image flat(Colour c, Rect r) { return Image::solid(c).cropped(r); }
  static Image memoryImage(std::vector<uint8_t> bytes, int w, int h) {
    auto keep = std::make_shared<std::vector<uint8_t>>(std::move(bytes));
    return Image::fromMemory(keep->data(), w, h, size_t(w) * 4, MemoryFormat::RGBA8, keep);
  }
  std::unique_ptr<ImageContext> ctx;
};

TEST_F(KeptPictures, BlendModesOfAPictureOverItsBackground) {
  const Colour top{0.2f, 0.8f, 0.4f, 1}, bottom{0.6f, 0.2f, 0.4f, 1};
  struct Case {
    const char* name;
    float r, g, b;
  } cases[] = {
      {"CIMaximumCompositing", 0.6f, 0.8f, 0.4f}, {"CIDarkenBlendMode", 0.2f, 0.2f, 0.4f},
      {"CIDivideBlendMode", 1.0f, 0.25f, 1.0f},   {"CIHardLightBlendMode", 0.24f, 0.68f, 0.32f},
      {"CIPinLightBlendMode", 0.4f, 0.6f, 0.4f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto f = filterWithName(c.name);
    ASSERT_TRUE(f);
    f->setValue("inputImage", flat(top, {0, 0, 4, 4}));
    f->setValue("inputBackgroundImage", flat(bottom, {2, 0, 4, 4}));
    Image out = f->outputImage();
    EXPECT_EQ(out.extent(), (Rect{0, 0, 6, 4}));  // both pictures
    auto px = read(out, {2, 0, 2, 2});
    EXPECT_NEAR(px[0], c.r * 255, 1.5);
    EXPECT_NEAR(px[1], c.g * 255, 1.5);
    EXPECT_NEAR(px[2], c.b * 255, 1.5);
    EXPECT_EQ(px[3], 255);
    // Where only one picture lies, that picture (maximum: against nothing).
    px = read(out, {0, 0, 1, 1});
    EXPECT_NEAR(px[0], 0.2 * 255, 1.5);
    EXPECT_EQ(px[3], 255);
  }
  // Half-covered top over an opaque bottom: the usual rule, premultiplied.
  auto darken = filterWithName("CIDarkenBlendMode");
  darken->setValue("inputImage", flat({0.1f, 0.1f, 0.1f, 0.5f}, {0, 0, 2, 2}));
  darken->setValue("inputBackgroundImage", flat({0.8f, 0.8f, 0.8f, 1}, {0, 0, 2, 2}));
  auto px = read(darken->outputImage(), {0, 0, 1, 1});
  EXPECT_NEAR(px[0], (0.8 * 0.5 + 0.5 * 0.2) * 255, 1.5);  // b (1 - as) + as ab min(cs, cb)
  EXPECT_EQ(px[3], 255);
}

TEST_F(KeptPictures, NoiseIsEndlessAndTheSameEveryTime) {
  auto random = filterWithName("CIRandomGenerator");
  ASSERT_TRUE(random);
  Image a = random->outputImage();
  EXPECT_TRUE(a.extent().isInfinite());
  const Rect b{-40, 1000, 64, 64};
  auto first = read(a, b), second = read(filterWithName("CIRandomGenerator")->outputImage(), b);
  EXPECT_EQ(first, second);
  double mean[4] = {0, 0, 0, 0};
  int sameAsLeft = 0;
  for (size_t i = 0; i < first.size(); ++i) mean[i % 4] += first[i] / 255.0 / (64 * 64);
  for (size_t i = 4; i < first.size(); i += 4) sameAsLeft += first[i] == first[i - 4];
  for (double m : mean) EXPECT_NEAR(m, 0.5, 0.05);  // four independent values, alpha too
  EXPECT_LT(sameAsLeft, 64);

  // Grey shades of it, by luminance.
  auto mono = filterWithName("CIColorMonochrome");
  mono->setValue("inputImage", flat({1, 0, 0, 1}, {0, 0, 2, 2}));
  mono->setValue("inputColor", Colour{0.75f, 0.75f, 0.75f, 1});
  mono->setValue("inputIntensity", 1.0);
  auto px = read(mono->outputImage(), {0, 0, 1, 1});
  EXPECT_NEAR(px[0], 0.2125 * 0.75 * 255, 1.5);
  EXPECT_EQ(px[0], px[1]);
  EXPECT_EQ(px[1], px[2]);
}

TEST_F(KeptPictures, AffineTransformAndLanczosScale) {
  // Left column red, the rest green, 4 x 2.
  std::vector<uint8_t> bytes(4 * 2 * 4, 0);
  for (int i = 0; i < 8; ++i) bytes[size_t(i) * 4 + (i % 4 == 0 ? 0 : 1)] = 255, bytes[size_t(i) * 4 + 3] = 255;
  Image in = memoryImage(bytes, 4, 2);
  auto affine = filterWithName("CIAffineTransform");
  ASSERT_TRUE(affine);
  affine->setValue("inputImage", in);
  affine->setValue("inputTransform", Vec{-1, 0, 0, 1, 4, 0});  // flipped in x
  Image flipped = affine->outputImage();
  EXPECT_EQ(flipped.extent(), (Rect{0, 0, 4, 2}));
  auto px = read(flipped, {0, 0, 4, 2});
  EXPECT_EQ(at(px, {0, 0, 4, 2}, 3, 0)[0], 255);
  EXPECT_EQ(at(px, {0, 0, 4, 2}, 0, 0)[1], 255);

  auto lanczos = filterWithName("CILanczosScaleTransform");
  ASSERT_TRUE(lanczos);
  lanczos->setValue("inputImage", flat({0.25f, 0.5f, 0.75f, 1}, {0, 0, 40, 20}));
  lanczos->setValue("inputScale", 0.5);
  lanczos->setValue("inputAspectRatio", 2.0);
  Image scaled = lanczos->outputImage();
  EXPECT_EQ(scaled.extent(), (Rect{0, 0, 40, 10}));  // x by 0.5 x 2, y by 0.5
  px = read(scaled, {10, 2, 20, 6});  // inside: flat stays flat
  for (size_t i = 0; i < px.size(); i += 4) {
    ASSERT_NEAR(px[i], 64, 1);
    ASSERT_NEAR(px[i + 2], 191, 1);
  }
  // One axis at a time; an axis left at 1 is not resampled.
  ASSERT_EQ(scaled.node()->kernel->name(), "zf_lanczos");
  EXPECT_EQ(std::get<float>(scaled.node()->args[2]), 0.5f);
  lanczos->setValue("inputScale", 1.0);
  lanczos->setValue("inputAspectRatio", 5.0);
  Image stretched = lanczos->outputImage();
  EXPECT_EQ(stretched.extent(), (Rect{0, 0, 200, 20}));
  EXPECT_EQ(std::get<SamplerArg>(stretched.node()->args[0]).image.node()->kind, ImageNode::Kind::Crop);

  // Halving a one-pixel checker gives its mean.
  std::vector<uint8_t> checker(16 * 16 * 4, 0);
  for (int i = 0; i < 256; ++i) {
    const uint8_t v = ((i % 16) + (i / 16)) % 2 ? 255 : 0;
    checker[size_t(i) * 4] = checker[size_t(i) * 4 + 1] = checker[size_t(i) * 4 + 2] = v;
    checker[size_t(i) * 4 + 3] = 255;
  }
  lanczos->setValue("inputImage", memoryImage(checker, 16, 16));
  lanczos->setValue("inputScale", 0.5);
  lanczos->setValue("inputAspectRatio", 1.0);
  px = read(lanczos->outputImage(), {3, 3, 2, 2});
  EXPECT_NEAR(px[0], 128, 12);
}

TEST_F(KeptPictures, GaussianBlurSpreadsThreeRadiiAndKeepsTheLight) {
  auto blur = filterWithName("CIGaussianBlur");
  ASSERT_TRUE(blur);
  blur->setValue("inputImage", flat({1, 1, 1, 1}, {20, 20, 10, 10}));
  blur->setValue("inputRadius", 2.5);
  Image out = blur->outputImage();
  EXPECT_EQ(out.extent(), (Rect{12, 12, 26, 26}));  // ceil(7.5) each way
  const Rect b{0, 0, 50, 50};
  auto px = read(out, b);
  double total = 0;
  for (size_t i = 3; i < px.size(); i += 4) total += px[i] / 255.0;
  EXPECT_NEAR(total, 100, 2);  // the square's light, spread
  // Against the continuous blur of the square: its cover along each axis.
  auto cover = [](double c) {
    auto phi = [](double z) { return 0.5 * std::erfc(-z / std::sqrt(2.0)); };
    return phi((30 - c) / 2.5) - phi((20 - c) / 2.5);
  };
  for (int x : {14, 18, 20, 25, 31})
    EXPECT_NEAR(at(px, b, x, 25)[3], 255 * cover(x + 0.5) * cover(25.5), 5) << x;
  EXPECT_EQ(at(px, b, 10, 25)[3], 0);
  blur->setValue("inputRadius", 0.0);
  EXPECT_EQ(blur->outputImage().extent(), (Rect{20, 20, 10, 10}));
}

// A kernel that counts nothing but shows which pixels it was given.
const char* const kTint = "kernel vec4 tint(Sampler s, float k) { return sampleImage(s, destCoord()) * k; }";

TEST_F(KeptPictures, AMarkedIntermediateIsDrawnOnceAndKept) {
  std::string error;
  auto tint = Kernel::fromLibrary(kTint, "tint", &error);
  ASSERT_TRUE(tint) << error;
  Image in = flat({0, 1, 0, 1}, {0, 0, 8, 8});
  Image once = tint->apply(in.extent(), nullptr, {sampler(in), 0.5f});
  Image marked = once.insertingIntermediate();
  EXPECT_TRUE(marked.node()->cacheIntermediate);
  EXPECT_FALSE(once.node()->cacheIntermediate);
  EXPECT_TRUE(marked.insertingIntermediate().sameObject(marked));
  EXPECT_TRUE(in.insertingIntermediate().node()->kind == ImageNode::Kind::Crop);
  Image outer = tint->apply(in.extent(), nullptr, {sampler(marked), 1.0f});
  auto px = read(outer, {0, 0, 8, 8});
  EXPECT_NEAR(px[1], 128, 1);
  auto kept = marked.node()->rendered->get();
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->rect, (Rect{0, 0, 8, 8}));
  // Overwrite what was kept: the next render shows it, so it did not run
  // the marked kernel again.
  const float blue[4] = {0, 0, 1, 1};
  glClearTexImage(kept->texture, 0, GL_RGBA, GL_FLOAT, blue);
  px = read(outer, {0, 0, 8, 8});
  EXPECT_EQ(px[1], 0);
  EXPECT_EQ(px[2], 255);
  // Whatever asks for the picture within its extent is served from it.
  Image wide = tint->apply({-4, 0, 16, 8}, nullptr, {sampler(marked), 1.0f});
  px = read(wide, {-4, 0, 16, 8});
  EXPECT_EQ(px[4 * 4 + 2], 255);
  EXPECT_EQ(px[3], 0);  // outside it: nothing
}

// A deferred image is made where it is first drawn, with the drawing
// context current, once, whether drawn whole or as a source of another.
TEST_F(KeptPictures, ADeferredImageIsMadeOnceAtItsFirstDraw) {
  int made = 0;
  const void* madeOn = nullptr;
  Image later = Image::deferred({0, 0, 8, 4}, [&] {
    ++made;
    madeOn = currentGLContext();
    return flat({0, 0, 1, 1}, {0, 0, 8, 4});
  });
  EXPECT_EQ(later.extent(), (Rect{0, 0, 8, 4}));
  EXPECT_EQ(later.node()->kind, ImageNode::Kind::Deferred);
  EXPECT_EQ(made, 0);
  Image moved = later.cropped({0, 0, 4, 4}).translated(2, 0);
  auto px = read(moved, {0, 0, 8, 4});
  EXPECT_EQ(made, 1);
  EXPECT_EQ(madeOn, currentGLContext());
  EXPECT_EQ(at(px, {0, 0, 8, 4}, 1, 1)[3], 0);
  EXPECT_EQ(at(px, {0, 0, 8, 4}, 3, 1)[2], 255);
  px = read(later, {0, 0, 8, 4});
  EXPECT_EQ(made, 1);
  EXPECT_EQ(at(px, {0, 0, 8, 4}, 7, 3)[2], 255);
  // A recipe that makes nothing draws as nothing.
  px = read(Image::deferred({0, 0, 2, 2}, [] { return Image(); }), {0, 0, 2, 2});
  EXPECT_EQ(px[3], 0);
}

TEST_F(KeptPictures, AccumulatorStoresWhatIsBuiltFromItself) {
  std::string error;
  auto tint = Kernel::fromLibrary(kTint, "tint", &error);
  ASSERT_TRUE(tint) << error;
  const Rect e{10, 20, 6, 4};
  EXPECT_FALSE(ImageAccumulator::create({}, MemoryFormat::ARGB8));
  auto acc = ImageAccumulator::create(e, MemoryFormat::ARGB8);
  ASSERT_TRUE(acc);
  EXPECT_EQ(acc->image().extent(), e);
  auto px = read(acc->image(), e);
  EXPECT_EQ(px[3], 0);  // clear: transparent
  ASSERT_TRUE(acc->setImage(flat({1, 1, 1, 1}, {0, 0, 100, 100})));
  EXPECT_EQ(acc->image().extent(), e);
  EXPECT_EQ(read(acc->image(), e)[0], 255);
  // Halved from its own picture, three times.
  for (int i = 0; i < 3; ++i) {
    Image half = tint->apply(acc->image().extent(), nullptr, {sampler(acc->image()), 0.5f});
    ASSERT_TRUE(acc->setImage(half));
    // The stored pixels are the picture's rendering: drawing it copies them.
    auto kept = half.node()->rendered->get();
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->rect, e);
  }
  px = read(acc->image(), e);
  EXPECT_NEAR(px[0], 32, 1);
  EXPECT_NEAR(px[3], 32, 1);
  acc->clear();
  EXPECT_EQ(read(acc->image(), e)[3], 0);

  // A picture drawn as a cheaper recipe, once stored, is copied from what
  // was stored as well, drawn whole or read by another kernel: overwritten,
  // the stored pixels show, not the recipe drawn again.
  const Image white = flat({1, 1, 1, 1}, e);
  const Image pic = tint->apply(e, nullptr, {sampler(white), 1.0f}).drawnAs(white);
  ASSERT_TRUE(acc->setImage(pic));
  auto kept = pic.node()->rendered->get();
  ASSERT_TRUE(kept);
  const float blue[4] = {0, 0, 1, 1};
  glClearTexImage(kept->texture, 0, GL_RGBA, GL_FLOAT, blue);
  for (const Image& drawn : {pic, tint->apply(e, nullptr, {sampler(pic), 1.0f})}) {
    px = read(drawn, e);
    EXPECT_EQ(px[0], 0);
    EXPECT_EQ(px[2], 255);
  }
}

TEST_F(KeptPictures, FrameSurfaceCopiesAFrameOntoWholeRowsOfEight) {
  EXPECT_FALSE(FrameSurface::create({0, 0, 0, 10}));
  EXPECT_FALSE(FrameSurface::create({0, 0, 100000, 10}));  // beyond the device
  const Rect e{3, 5, 13.7, 4};
  auto surface = FrameSurface::create(e);
  ASSERT_TRUE(surface);
  EXPECT_EQ(surface->width(), 16);  // 13 rounded up to 8s
  EXPECT_EQ(surface->height(), 4);
  EXPECT_EQ(FrameSurface::create({0, 0, 16, 4})->width(), 16);
  // Left column red, the rest green, at (3, 5).
  std::vector<uint8_t> bytes(13 * 4 * 4, 0);
  for (int i = 0; i < 13 * 4; ++i)
    bytes[size_t(i) * 4 + (i % 13 == 0 ? 0 : 1)] = 255, bytes[size_t(i) * 4 + 3] = 255;
  Image picture = memoryImage(bytes, 13, 4).translated(3, 5);
  // The caller's frame buffer is bound again after the copy.
  gpu::Texture mine = gpu::Texture::create(4, 4, gpu::TextureFormat::RGBA8);
  gpu::Framebuffer fb = gpu::Framebuffer::create(mine);
  glBindFramebuffer(GL_FRAMEBUFFER, fb.id());
  glViewport(1, 2, 3, 4);
  ASSERT_TRUE(surface->draw(*ctx, picture, e));
  GLint bound = 0, viewport[4] = {0, 0, 0, 0};
  glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &bound);
  glGetIntegerv(GL_VIEWPORT, viewport);
  EXPECT_EQ(GLuint(bound), fb.id());
  EXPECT_EQ(viewport[2], 3);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);

  Image copy = surface->image();
  EXPECT_EQ(copy.extent(), (Rect{0, 0, 16, 4}));
  const Rect b{0, 0, 16, 4};
  auto px = read(copy, b);
  EXPECT_EQ(at(px, b, 0, 0)[0], 255);
  EXPECT_EQ(at(px, b, 12, 3)[1], 255);
  EXPECT_EQ(at(px, b, 13, 0)[3], 0);  // beyond the picture
  EXPECT_EQ(at(px, b, 15, 3)[3], 0);
}

TEST_F(KeptPictures, DroppedObjectsWaitForTheirContext) {
  // A texture given back is handed out again for the same size.
  unsigned first = 0;
  {
    auto t = PooledTexture::take(7, 3, GL_RGBA8);
    ASSERT_TRUE(t);
    first = t->name();
  }
  auto again = PooledTexture::take(7, 3, GL_RGBA8);
  EXPECT_EQ(again->name(), first);
  EXPECT_FALSE(PooledTexture::take(100000, 1, GL_RGBA8));

  // An image context dropped on a thread without its GL context: nothing is
  // said, and its objects go once the context is current here again.
  auto other = ImageContext::createForCurrentContext();
  std::string out;
  std::thread([&] {
    testing::internal::CaptureStdout();
    other.reset();
    out = testing::internal::GetCapturedStdout();
  }).join();
  EXPECT_EQ(out, "");

  // Only names still carrying their label are deleted.
  GLuint a = 0, b = 0;
  glCreateTextures(GL_TEXTURE_2D, 1, &a);
  glCreateTextures(GL_TEXTURE_2D, 1, &b);
  const std::uint64_t label = newGLLabel();
  labelGLObject(GLObjectKind::Texture, a, label);
  labelGLObject(GLObjectKind::Texture, b, label);
  deleteLaterLabelled(currentGLContext(), GLObjectKind::Texture, a, label);
  deleteLaterLabelled(currentGLContext(), GLObjectKind::Texture, b, label + 1);
  EXPECT_TRUE(glIsTexture(a));
  collectGLGarbage();
  EXPECT_FALSE(glIsTexture(a));
  EXPECT_TRUE(glIsTexture(b));
  glDeleteTextures(1, &b);
}

TEST(KeptPicturesFilters, VectorDefaultsAndThePlainApply) {
  class Sized : public Filter {
   public:
    Attributes customAttributes() const override {
      return {{"inputTargetSize", AttributeDict{{kAttributeDefault, Vec{800, 600}}}}};
    }
    Image outputImage() override { return {}; }
  } f;
  f.setDefaults();
  auto* v = std::get_if<Vec>(&f.value("inputTargetSize"));
  ASSERT_TRUE(v);
  EXPECT_EQ(v->v, (std::vector<float>{800, 600}));

  // Without GL the kernel only parses: enough for the graph.
  std::string error;
  auto tint = Kernel::fromLibrary(kTint, "tint", &error);
  ASSERT_TRUE(tint) << error;
  Image in = Image::solid({1, 0, 0, 1}).cropped({5, 6, 7, 8});
  Image out = f.apply(tint, {sampler(in), 2.0f});
  EXPECT_EQ(out.extent(), (Rect{5, 6, 7, 8}));
  EXPECT_FALSE(out.node()->roi);  // the destination
  EXPECT_FALSE(f.apply(tint, {2.0f, sampler(in)}));
  EXPECT_FALSE(f.apply(nullptr, {sampler(in), 2.0f}));
}

TEST(KeptPicturesText, TextIsReadAsUtf8) {
  const double e = measureText("\xC3\xA9", "Menlo", 20).width;  // U+00E9, two bytes
  const double x = measureText("x", "Menlo", 20).width;
  ASSERT_GT(x, 0);
  EXPECT_DOUBLE_EQ(e, x);  // one glyph of a monospaced font
  EXPECT_DOUBLE_EQ(measureText("a\xFFz", "Menlo", 20).width, 3 * x);  // a stray byte is one character
}

}  // namespace
