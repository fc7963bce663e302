/*
 * Checks the built-in filters at three depths: what kernel loading logs, how control bytes and
 * image properties become kernel arguments, and what pixels come out. The argument tests call
 * plain functions and need no graphics context. The pixel tests share a fixture that makes an
 * image context for each test, build small images in memory, run a filter and read the result back
 * as RGBA bytes. Loaded kernels are shared by the whole process, which is why the loading test has
 * to come before the rest.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "layerfx/builtin/BuiltinFilters.h"
#include "platform/imagefilter/ImageContext.h"
#include "testkit/GLFixture.h"

using namespace zelo;
using namespace zelo::builtin;
using ifx::MemoryFormat;
using ifx::Rect;

namespace {

// Captures what fn writes to standard output, which is where the filters are expected to log.
// Google Test allows one capture at a time, so calls must not be nested.
std::string capture(const std::function<void()>& fn) {
  testing::internal::CaptureStdout();
  fn();
  return testing::internal::GetCapturedStdout();
}

// Packs five values in the layout the parameter functions read, high byte first: 32767 as c1 puts
// 0x7F in byte 1 and 0xFF in byte 2. Byte 0 stays 0.
ColourBlock block(std::uint16_t c1, std::uint16_t c2, std::uint16_t c3, std::uint16_t c4, std::uint16_t c5) {
  ColourBlock b{};
  const std::uint16_t c[5] = {c1, c2, c3, c4, c5};
  for (int i = 0; i < 5; ++i)
    b[size_t(1 + 2 * i)] = std::uint8_t(c[i] >> 8), b[size_t(2 + 2 * i)] = std::uint8_t(c[i]);
  return b;
}

// First in the file: kernels load once per process, so this test must run
// before any other makes these filters (CTest runs each test on its own).
TEST(BuiltinKernels, LoadLogsOnceAndAMissingLibraryGivesNull) {
  // The real path is saved before it is replaced, as the second half of the test needs it back.
  std::string path = kernelLibraryPath();
  setKernelLibraryPath("/nonexistent/ZeloCIKernels.glsl");
  // This test is outside the fixture, so it makes its own device current for the filters below and
  // releases it at the end.
  auto device = gpu::GLDevice::create();
  ASSERT_TRUE(device && device->makeCurrent());
  std::unique_ptr<ZeloMetalRedEffect> red;
  std::string out = capture([&] { red = std::make_unique<ZeloMetalRedEffect>(); });
  EXPECT_NE(out.find("ERROR: failed to load Metal CIKernel for 'zeloRedEffect'\n"), std::string::npos) << out;
  EXPECT_FALSE(red->processImage_RedTest(ifx::Image::solid({1, 1, 1, 1}), 1.0f));

  setKernelLibraryPath(path);
  out = capture([&] {
    // The earlier failure must not stick: the first of these two filters loads the kernel, and the
    // second finds it loaded and logs nothing.
    ZeloMetalRedEffect again, third;
    EXPECT_TRUE(again.processImage_RedTest(ifx::Image::solid({1, 1, 1, 1}), 1.0f));
    ZeloLayerRgbbcColorControlEffect colour;
  });
  size_t first = out.find("loaded Metal CIKernel for 'zeloRedEffect'\n");
  EXPECT_NE(first, std::string::npos) << out;
  // Searching from one past the first match would find a second load message.
  EXPECT_EQ(out.find("loaded Metal CIKernel for 'zeloRedEffect'\n", first + 1), std::string::npos);  // once
  EXPECT_NE(out.find("loaded Metal CIColorKernel for 'zeloLayerRgbbcKernel_half'\n"), std::string::npos);
  device->doneCurrent();
}

TEST(BuiltinParameters, ColourControlsReadBigEndianValues) {
  auto p = rgbbcParameters(block(65535, 32767, 0, 32767, 32767));
  // 65535 / 32767 = 2.0000305 (quoted elsewhere, rounded, as 2.00006).
  EXPECT_NEAR(p.gain[0], 65535.0 / 32767, 1e-6);
  // The lift grows with the square of the gain above 1: a gain of about 2 gives 0.5 x 1 x 1, so
  // about 0.5.
  EXPECT_NEAR(p.lift[0], 0.5 * std::pow(65535.0 / 32767 - 1, 2), 1e-6);
  EXPECT_NEAR(p.gain[1], 1.0, 1e-6);
  EXPECT_EQ(p.lift[1], 0.0f);  // at 1 exactly: no lift
  EXPECT_EQ(p.gain[2], 0.0f);
  EXPECT_NEAR(p.brightness, 0.0, 1e-6);
  EXPECT_NEAR(p.contrast, 1.0, 1e-6);

  auto h = hsvParameters(block(32767, 32767, 65535, 0, 65535));
  // The third value goes through a power curve: about 2 to the power 3.3 is 9.85, hence the wider
  // tolerance.
  EXPECT_NEAR(h.hsv[2], std::pow(65535.0 / 32767, 3.3), 1e-5);
  // 32767 / 65534 is exactly one half, so the middle setting gives a hue shift of 0.
  EXPECT_NEAR(h.hsv[0], 32767.0 / 65534 - 0.5, 1e-7);
  EXPECT_NEAR(h.brightness, -1.0, 1e-6);
  EXPECT_NEAR(h.contrast, 65535.0 / 32767, 1e-6);

  auto y = yxyParameters(block(0, 65535, 32767, 32767, 32767));
  EXPECT_NEAR(y.Yxy[0], -1.0, 1e-6);
  // A full-scale second value gives about 0.6 x 2 - 0.6 = 0.6, while the middle setting in the
  // third gives 0.
  EXPECT_NEAR(y.Yxy[1], 0.6 * 65535 / 32767 - 0.6, 1e-5);
  EXPECT_NEAR(y.Yxy[2], 0.0, 1e-6);
}

TEST(BuiltinParameters, YuvArgumentsFromProperties) {
  using V = std::vector<float>;
  // No properties: BT.601, video range, gamma 1.8, chroma centre 128/255, RG kernel.
  auto a = yuvArguments({});
  EXPECT_FALSE(a.v210);
  EXPECT_STREQ(a.space, " bt601");
  // The magnitudes hold the chroma factors without sign, in the order Cb to G, Cb to B, Cr to R,
  // Cr to G. The vectors are compared exactly, so changing even the last digit of a constant fails
  // here.
  EXPECT_EQ(a.magnitudes.v, (V{0.391f, 2.018f, 1.596f, 0.813f}));
  EXPECT_EQ(a.rangeGammaCentre.v, (V{0.06275f, 1.164f, 1.8f, 0.50196f}));
  EXPECT_EQ(a.deinterlaceFlip.v, (V{0, 0, 0, 0}));
  EXPECT_EQ(a.scale.v, (V{1.164f, 1.164f, 1.164f}));
  EXPECT_EQ(a.cb.v, (V{0, -0.391762f, 2.017232f}));
  EXPECT_EQ(a.cr.v, (V{1.596027f, -0.812967f, 0}));

  // Rows are filled by position, and cb and cr come before the magnitudes. In the second row full
  // range and 16 bit are set together, which turns the offset to 0, the scale to 1 and the chroma
  // centre to 0.5.
  struct Case {
    ifx::Properties props;
    const char* space;
    V cb, cr, magnitudes, range;
  } cases[] = {
      {{{"cspace", std::int64_t(0x52373039)}},
       " bt709",
       {0, -0.213221f, 2.112402f},
       {1.792741f, -0.532882f, 0},
       {0.213221f, 2.112402f, 1.792741f, 0.532882f},
       {0.06275f, 1.164f, 1.8f, 0.50196f}},
      {{{"cspace", std::int64_t(0x32303230)}, {"fullrange", true}, {"is16bit", true}, {"gamma", 2.2}},
       "bt2020",
       {0, -0.164553f, 1.8814f},
       {1.4746f, -0.57135f, 0},
       {0.187326f, 2.141772f, 1.678674f, 0.650412f},
       {0, 1, 2.2f, 0.5f}},
      // Wrongly typed properties count as absent.
      {{{"cspace", std::string("R709")}, {"gamma", std::string("2.2")}},
       " bt601",
       {0, -0.391762f, 2.017232f},
       {1.596027f, -0.812967f, 0},
       {0.391f, 2.018f, 1.596f, 0.813f},
       {0.06275f, 1.164f, 1.8f, 0.50196f}},
  };
  for (auto& c : cases) {
    auto r = yuvArguments(c.props);
    // The names are padded to six characters, so the leading space in " bt709" is part of the
    // expected text.
    EXPECT_STREQ(r.space, c.space);
    EXPECT_EQ(r.cb.v, c.cb) << c.space;
    EXPECT_EQ(r.cr.v, c.cr) << c.space;
    EXPECT_EQ(r.magnitudes.v, c.magnitudes) << c.space;
    EXPECT_EQ(r.rangeGammaCentre.v, c.range) << c.space;
  }
  auto d = yuvArguments({{"deinterlace", true}, {"flip", 1.0}, {"is_yuv", std::int64_t(2)}});
  EXPECT_TRUE(d.v210);
  // Deinterlace contributes 0.5 in the first place and flip 1 in the second; the other two stay 0.
  EXPECT_EQ(d.deinterlaceFlip.v, (V{0.5f, 1.0f, 0, 0}));
}

class Builtin : public testkit::GLFixture {
 protected:
  void SetUp() override {
    // The base set-up has to come first, because the image context is created for whatever
    // graphics context is current.
    GLFixture::SetUp();
    ctx = ifx::ImageContext::createForCurrentContext();
    ASSERT_TRUE(ctx);
  }
  void TearDown() override {
    // The image context is released before the base class takes down the graphics context it was
    // made for.
    ctx.reset();
    GLFixture::TearDown();
  }
  std::vector<uint8_t> read(const ifx::Image& image, Rect bounds) {
    // The buffer starts as 0xEE, so bytes the render leaves untouched do not pass for black or
    // transparent pixels.
    std::vector<uint8_t> out(size_t(bounds.width * bounds.height * 4), 0xEE);
    EXPECT_TRUE(ctx->render(image, out.data(), size_t(bounds.width) * 4, MemoryFormat::RGBA8, bounds));
    return out;
  }
  static ifx::Image memory(std::vector<uint8_t> bytes, int w, int h, MemoryFormat f = MemoryFormat::RGBA8) {
    // The image points into this vector. Passing the shared pointer along as the owner keeps the
    // bytes alive after the function returns.
    auto keep = std::make_shared<std::vector<uint8_t>>(std::move(bytes));
    return ifx::Image::fromMemory(keep->data(), w, h, size_t(w) * ifx::bytesPerPixel(f), f, keep);
  }
  std::unique_ptr<ifx::ImageContext> ctx;
};

// Opaque pixels whose colours change from one to the next, so a shifted or swapped pixel shows. At
// the sizes used here, 16 pixels at most, red reaches 135 and does not wrap.
std::vector<uint8_t> pattern(int w, int h) {
  std::vector<uint8_t> px(size_t(w * h * 4));
  for (int i = 0; i < w * h; ++i)
    px[size_t(i * 4)] = uint8_t(i * 9), px[size_t(i * 4 + 1)] = uint8_t(200 - i),
                  px[size_t(i * 4 + 2)] = uint8_t(i * 3), px[size_t(i * 4 + 3)] = 255;
  return px;
}

// 75% colour bars encoded as 8-bit UYVY in the given space, video range.
TEST_F(Builtin, YuvColourBarsReadBackInEachSpace) {
  // Each space is given by its red and blue luma weights; green takes the rest up to 1. Code 0
  // names no space and is expected to decode as BT.601.
  struct Space {
    std::int64_t code;
    double kr, kb;
  } spaces[] = {{0, 0.299, 0.114}, {0x52373039, 0.2126, 0.0722}, {0x32303230, 0.2627, 0.0593}};
  // Eight bars over 16 pixels make each bar two pixels wide, exactly one 4:2:2 chroma pair, so no
  // pair mixes two colours.
  const double bars[8][3] = {{.75, .75, .75}, {.75, .75, 0}, {0, .75, .75}, {0, .75, 0},
                             {.75, 0, .75},   {.75, 0, 0},   {0, 0, .75},   {0, 0, 0}};
  ZeloYUVEffect yuv;
  const int w = 16, h = 16;
  for (auto& s : spaces) {
    std::vector<uint8_t> uyvy(size_t(w * h * 2));
    auto encode = [&](const double* rgb, double* y, double* cb, double* cr) {
      *y = s.kr * rgb[0] + (1 - s.kr - s.kb) * rgb[1] + s.kb * rgb[2];
      *cb = (rgb[2] - *y) / (2 * (1 - s.kb));
      *cr = (rgb[0] - *y) / (2 * (1 - s.kr));
    };
    for (int row = 0; row < h; ++row)
      for (int x = 0; x < w; x += 2) {
        const double* rgb = bars[x / 2];
        double y, cb, cr;
        encode(rgb, &y, &cb, &cr);
        uint8_t* p = &uyvy[size_t((row * w + x) * 2)];
        // For the blue bar in BT.601, y is 0.0855 and cb 0.375, giving a luma byte of 35 and a Cb
        // byte of 212. Luma spans 219 steps above 16, and chroma 224 steps around 128.
        p[0] = uint8_t(std::lround(128 + 224 * cb));
        // Both pixels of the pair have the same colour and so share one luma value.
        p[1] = p[3] = uint8_t(std::lround(16 + 219 * y));
        p[2] = uint8_t(std::lround(128 + 224 * cr));
      }
    auto image = memory(uyvy, w, h, MemoryFormat::UYVY422).withProperties({{"cspace", s.code}});
    auto out = read(yuv.processImage_YUVtoRGB(image), {0, 0, w, h});
    // The rows are all alike, so the check does not depend on row order. The tolerance of 2 leaves
    // room for rounding to 8 bits on the way in and out.
    for (int row = 0; row < h; ++row)
      for (int x = 0; x < w; ++x)
        for (int c = 0; c < 3; ++c)
          EXPECT_NEAR(out[size_t((row * w + x) * 4 + c)], bars[x / 2][c] * 255, 2.0)
              << "space " << s.code << " x " << x << " channel " << c;
  }
}

TEST_F(Builtin, YuvLogsTheV210KernelAndVerboseLine) {
  ZeloYUVEffect yuv;
  auto image = memory(std::vector<uint8_t>(8 * 2 * 2, 128), 8, 2, MemoryFormat::UYVY422);
  std::string out = capture([&] {
    // Choosing the V210 kernel logs a message but must still give an image.
    EXPECT_TRUE(yuv.processImage_YUVtoRGB(image.withProperties({{"is_yuv", std::int64_t(2)}})));
  });
  EXPECT_NE(out.find("zeloyuveffect_V210 Kernel should not be used\n"), std::string::npos) << out;
  yuv.verbose = true;
  out = capture([&] {
    yuv.processImage_YUVtoRGB(image.withProperties({{"cspace", std::int64_t(0x52373039)},
                                                    {"flip", 1.0},
                                                    {"deinterlace", true},
                                                    {"gamma", 2.2},
                                                    {"format", std::int64_t(0x32767579)}}));
  });
  // Each property that is set adds its word to the line, and the format code is printed as four
  // characters, high byte first.
  EXPECT_NE(out.find("processImage_YUVtoRGB  bt709 flip de-int 2.2 '2vuy'\n"), std::string::npos) << out;
  // A null image gives a null result.
  EXPECT_FALSE(yuv.processImage_YUVtoRGB(ifx::Image()));
}

TEST_F(Builtin, ColourControlsNeutralAndWithoutABlock) {
  auto image = memory(pattern(4, 4), 4, 4);
  auto base = read(image, {0, 0, 4, 4});
  ZeloLayerRgbbcColorControlEffect rgbbc;
  ZeloLayerYxyColorControlEffect yxy;
  ZeloLayerHsvColorControlEffect hsv;
  // Without a block the very same image object must come back, a stricter demand than equal
  // pixels.
  EXPECT_TRUE(rgbbc.processImage_RgbbcColorControls(image, nullptr).sameObject(image));
  EXPECT_TRUE(yxy.processImage_YxyColorControls(image, nullptr).sameObject(image));
  EXPECT_TRUE(hsv.processImage_HsvColorControls(image, nullptr).sameObject(image));

  // 32767 is the neutral setting of each of the five values: for RGBBC it means gain 1, brightness
  // 0 and contrast 1.
  const ColourBlock neutral = block(32767, 32767, 32767, 32767, 32767);
  const ColourBlock neutralHsv = block(32767, 32767, 32767, 32767, 32767);
  std::vector<ifx::Image> outs = {rgbbc.processImage_RgbbcColorControls(image, &neutral),
                                  yxy.processImage_YxyColorControls(image, &neutral),
                                  hsv.processImage_HsvColorControls(image, &neutralHsv)};
  const char* names[] = {"rgbbc", "yxy", "hsv"};
  for (size_t k = 0; k < outs.size(); ++k) {
    auto px = read(outs[k], {0, 0, 4, 4});
    // The kernels still run with neutral settings, so a difference of up to 2 is allowed for
    // rounding.
    for (size_t i = 0; i < px.size(); ++i) EXPECT_NEAR(px[i], base[i], 2) << names[k] << " " << i;
  }
  // Red gain 0 takes red out; the others stay.
  const ColourBlock noRed = block(0, 32767, 32767, 32767, 32767);
  auto px = read(rgbbc.processImage_RgbbcColorControls(image, &noRed), {0, 0, 4, 4});
  // Byte 4 is the red of the second pixel; the first pixel of the pattern has red 0 anyway and
  // would prove nothing.
  EXPECT_EQ(px[4], 0);
  EXPECT_NEAR(px[5], base[5], 2);
}

TEST_F(Builtin, CrossfadePassThroughDeinterlaceAndRed) {
  auto a = memory(std::vector<uint8_t>(4 * 2 * 4, 200), 4, 2);
  auto b = memory(std::vector<uint8_t>(4 * 2 * 4, 40), 4, 2).cropped({0, 0, 8, 8});
  ZeloCrossfadeEffect xfade;
  auto mixed = xfade.processFromImage(a, b, 0.25f);
  EXPECT_EQ(mixed.extent(), a.extent());
  auto px = read(mixed, {0, 0, 4, 2});
  // The amount weighs the first image: 200 x 0.25 + 40 x 0.75 = 80.
  EXPECT_NEAR(px[0], 200 * 0.25 + 40 * 0.75, 1);
  // With one image missing there is no mix, and the result is null rather than the other image.
  EXPECT_FALSE(xfade.processFromImage(a, ifx::Image(), 0.5f));

  auto image = memory(pattern(5, 3), 5, 3);
  auto base = read(image, {0, 0, 5, 3});
  ZeloDoNothingEffect pass;
  // Pass-through is compared byte for byte, with no tolerance.
  EXPECT_EQ(read(pass.doNothingToImage(image), {0, 0, 5, 3}), base);

  // Rows 0 and 2 (working space) stay, row 1 is the mean of its neighbours.
  ZeloDeinterlaceEffect deint;
  auto d = read(deint.processImageDeinterlace(image), {0, 0, 5, 3});
  // Reads red with y counted from the bottom, while the buffer holds the top row first: in this 5
  // x 3 image, x = 2, y = 0 is byte (2 x 5 + 2) x 4 = 48.
  auto at = [](const std::vector<uint8_t>& v, int x, int y) { return int(v[size_t(((2 - y) * 5 + x) * 4)]); };
  EXPECT_EQ(at(d, 2, 0), at(base, 2, 0));
  EXPECT_NEAR(at(d, 2, 1), (at(base, 2, 0) + at(base, 2, 2)) / 2.0, 1);

  ZeloMetalRedEffect red;
  auto r = read(red.processImage_RedTest(image, 1.0f), {0, 0, 5, 3});
  EXPECT_EQ(r[0], 255);
  EXPECT_EQ(r[1], 0);
}

TEST_F(Builtin, PlanarCompositorScalesChromaAndRefusesEmptyLuma) {
  ZeloPlanarCompositor comp;
  // Luma 4 x 2 of 235 (white in video range); chroma 2 x 1 neutral; no alpha.
  auto luma = memory(std::vector<uint8_t>(4 * 2 * 4, 235), 4, 2);
  std::vector<uint8_t> c(2 * 1 * 4, 128);
  auto chroma = memory(c, 2, 1);
  // The second group of four undoes video range: luma 235 becomes (235 - 16) / 255 x 255 / 219 =
  // 1. Chroma 128 minus its centre is 0, so the first group adds nothing and the result is white.
  const float m[16] = {-0.391762f, 2.017232f, 1.596027f, -0.812967f, 16 / 255.f, 255 / 219.f, 128 / 255.f, 0,
                       0,          0,         0,         0,          0,          0,           0,           0};
  auto px = read(comp.compositImage(luma, chroma, ifx::Image(), m, 1.8f), {0, 0, 4, 2});
  // The loop covers the alpha bytes too, so it also checks that a missing alpha image means
  // opaque.
  for (size_t i = 0; i < px.size(); ++i) EXPECT_NEAR(px[i], 255, 1) << i;
  // A red chroma pixel covers the right half of the luma (chroma is half wide).
  c[4] = 90, c[5] = 240;  // Cb low, Cr high
  auto redRight = read(comp.compositImage(luma.cropped({0, 0, 4, 1}), memory(c, 2, 1), ifx::Image(), m, 1.8f),
                       {0, 0, 4, 1});
  EXPECT_EQ(redRight[0 * 4 + 1], 255);  // left: white
  // By the matrix, green changes by 0.058 from Cb and -0.357 from Cr, leaving about 0.70 of full,
  // or 179. Pixels 0 and 3 are tested as the farthest from the chroma edge in the middle.
  EXPECT_LT(redRight[3 * 4 + 1], 200);  // right: green pulled down
  EXPECT_FALSE(comp.compositImage(ifx::Image::empty(), chroma, ifx::Image(), m, 1.8f));
  EXPECT_FALSE(comp.compositImage(luma, chroma, ifx::Image(), nullptr, 1.8f));
}

TEST_F(Builtin, BurnInDrawsBandsOnceAndCropsToTheFrame) {
  ZeloBurnInEffect burn;
  // A solid image has no bounds of its own, so the crop gives it a frame. It is smaller than the
  // 600 x 128 text image in both directions.
  auto frame = ifx::Image::solid({0, 0, 1, 1}).cropped({0, 0, 320, 120});
  EXPECT_TRUE(burn.processImage_BurnIn(frame).sameObject(frame));  // no text yet
  burn.setText("00:00:01:00", 4);
  EXPECT_EQ(burn.draws(), 0);
  EXPECT_FALSE(burn.textImage());
  burn.setText("00:00:01:00", 1);
  ifx::Image first = burn.textImage();
  // Setting the same text on the same line again must cost no redraw and must keep the same image
  // object.
  burn.setText("00:00:01:00", 1);
  EXPECT_EQ(burn.draws(), 1);
  EXPECT_TRUE(burn.textImage().sameObject(first));
  burn.setText("LINE0", 0);
  EXPECT_EQ(burn.draws(), 2);

  auto text = read(burn.textImage(), {0, 0, 600, 128});
  auto pixel = [&](const std::vector<uint8_t>& v, int w, int h, int x, int y) {
    return &v[size_t(((h - 1 - y) * w + x) * 4)];
  };
  // Band fill (0.25 grey at 0.75 alpha, premultiplied) away from the text.
  const uint8_t* band = pixel(text, 600, 128, 590, 26 + 3);
  // Premultiplied grey is 0.25 x 0.75 x 255, about 48, and alpha is 0.75 x 255, about 191.
  EXPECT_NEAR(band[0], 48, 1);
  EXPECT_NEAR(band[3], 191, 1);
  EXPECT_EQ(pixel(text, 600, 128, 590, 60)[3], 0);  // lines 2 and 3 are empty
  // White text inside each band, the older line kept.
  auto brightest = [&](int y0, int y1) {
    int best = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = 0; x < 200; ++x) best = std::max(best, int(pixel(text, 600, 128, x, y)[1]));
    return best;
  };
  // The band fill reaches about 48, so a value above 200 has to come from the white text.
  EXPECT_GT(brightest(26, 52), 200);
  EXPECT_GT(brightest(0, 26), 200);

  auto out = burn.processImage_BurnIn(frame);
  // The width is that of the frame, but the height is 128, as the text image stands 8 rows taller
  // than the 120-row frame.
  EXPECT_EQ(out.extent(), (Rect{0, 0, 320, 128}));
  auto px = read(out, {0, 0, 320, 120});
  EXPECT_EQ(pixel(px, 320, 120, 100, 100)[2], 255);  // the frame shows above the bands
}

}  // namespace
