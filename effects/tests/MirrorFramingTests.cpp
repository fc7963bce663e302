// The mirror and multi-copy filters, the layer mapping and framing filters,
// and the shadow, blur and fringe filters: their graphs and what they draw.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

#include "effects/tests/EffectsTestKit.h"

using namespace fxtest;

namespace {

constexpr double kCentre = 0.4980392157;

class MirrorFraming : public FilterFixture {};

FilterRef made(const char* name, const Image& picture, std::initializer_list<std::pair<const char*, double>> in = {}) {
  FilterRef f = make(name);
  f->setDefaults();
  if (picture) f->setValue("inputImage", picture);
  for (auto& [key, value] : in) f->setValue(key, value);
  return f;
}

TEST_F(MirrorFraming, MirrorsReadOnlyWhatTheyKeepAndChooseTheirPath) {
  Image hd = flat(kRed, 1920, 1080);
  struct Case {
    double mode;
    const char* kernel;
    Rect region;
  } cases[] = {
      {0, "ZE_Mirrors_backwards", {0, 0, 1920, 1080}},
      {3, "ZE_Mirrors_mirrorLeftToRight", {0, 0, 960, 1080}},
      {4, "ZE_Mirrors_mirrorRightToLeft", {960, 0, 960, 1080}},
      {6, "ZE_Mirrors_mirrorUpToDown", {0, 540, 1920, 540}},
      {9, "ZE_Mirrors_topRightQuadMirror", {960, 540, 960, 540}},
      {11, "ZE_Mirrors_topLeftQuadMirror", {0, 540, 960, 540}},
      {12, "ZE_Mirrors_topLeftQuadMirror", {0, 540, 960, 540}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    Image out = made("ZEMirrors", hd, {{"inputMode", c.mode}, {"inputMixer", 0.75}})->outputImage();
    ASSERT_EQ(kernelName(out), "ZE_Mirrors_mixer");
    EXPECT_EQ(floatArg(out, 2), 0.75f);
    EXPECT_EQ(roi(out, 1, {10, 10, 20, 20}), (Rect{9, 9, 22, 22}));
    Image mirrored = samplerArg(out, 1);
    EXPECT_EQ(kernelName(mirrored), c.kernel);
    EXPECT_EQ(floatArg(mirrored, 1), 0.75f);
    for (Rect dest : {Rect{0, 0, 1, 1}, Rect{1900, 1000, 20, 80}}) EXPECT_EQ(roi(mirrored, 0, dest), c.region);
  }
  // Flips of 4096 and more go through the framework's transform; halves and
  // quarters keep their kernels below 8192.
  Image wide = flat(kRed, 5000, 1000);
  Image flip = samplerArg(made("ZEMirrors", wide)->outputImage(), 1);
  ASSERT_EQ(node(flip).kind, ImageNode::Kind::Transform);
  const Affine t = node(flip).transform;
  EXPECT_EQ((std::vector<double>{t.a, t.b, t.c, t.d, t.tx, t.ty}), (std::vector<double>{-1, 0, 0, 1, 5000, 0}));
  EXPECT_EQ(kernelName(samplerArg(made("ZEMirrors", wide, {{"inputMode", 3}})->outputImage(), 1)),
            "ZE_Mirrors_mirrorLeftToRight");
  EXPECT_NE(kernelName(samplerArg(made("ZEMirrors", flat(kRed, 8192, 10), {{"inputMode", 3}})->outputImage(), 1)),
            "ZE_Mirrors_mirrorLeftToRight");
  // A negative mode: the picture itself on the platform path, mode 0 on the kernels.
  EXPECT_TRUE(made("ZEMirrors", wide, {{"inputMode", -1}})->outputImage().sameObject(wide));
  EXPECT_EQ(kernelName(samplerArg(made("ZEMirrors", hd, {{"inputMode", -1}})->outputImage(), 1)),
            "ZE_Mirrors_backwards");
  // 12,000 x 12,000 is already too large; without a picture nothing is read.
  EXPECT_TRUE(isErrorImage(made("ZEMirrors", flat(kRed, 12000, 12000))->outputImage(), "FX 155"));
  Image none = made("ZEMirrors", {})->outputImage();
  EXPECT_TRUE(none.extent().isEmpty());
  EXPECT_TRUE(roi(samplerArg(none, 1), 0, {0, 0, 5, 5}).isEmpty());
}

// What mode m shows at pixel (x, y) of a W x H picture: the pixel it takes.
std::pair<int, int> mirroredPixel(int m, int W, int H, int x, int y) {
  const int fx = W - 1 - x, fy = H - 1 - y;
  const bool left = x < W / 2, bottom = y < H / 2;
  switch (m) {
    case 0:
      return {fx, y};
    case 1:
      return {x, fy};
    case 2:
      return {fx, fy};
    case 3:
      return {left ? x : fx, y};
    case 4:
      return {left ? fx : x, y};
    case 5:
      return {x, bottom ? y : fy};
    case 6:
      return {x, bottom ? fy : y};
    case 7:
      return {left ? x : fx, bottom ? y : fy};
    case 8:
      return {left ? fx : x, bottom ? y : fy};
    case 9:
      return {left ? fx : x, bottom ? fy : y};
    default:
      return {left ? x : fx, bottom ? fy : y};
  }
}

// Both paths draw the same pictures: a narrow picture on the kernels, one
// past 4096 (flips by transform) and one past 8192 (everything by
// transform), each pixel against the host's own mirror.
TEST_F(MirrorFraming, MirrorsDrawEveryModeOnBothPaths) {
  for (int W : {16, 4100, 8200}) {
    const int H = 2;
    std::vector<std::uint8_t> px(std::size_t(W) * H * 4);
    auto value = [](int x, int y) {
      return std::array<std::uint8_t, 4>{std::uint8_t(x & 255), std::uint8_t(y ? 200 : 40), std::uint8_t(x >> 8),
                                         255};
    };
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        auto v = value(x, y);
        std::copy(v.begin(), v.end(), &px[(std::size_t(H - 1 - y) * W + std::size_t(x)) * 4]);
      }
    Image picture = memoryPicture(px, W, H);
    const Rect b{0, 0, double(W), double(H)};
    for (int m = 0; m <= 10; ++m) {
      SCOPED_TRACE(testing::Message() << W << " wide, mode " << m);
      auto got = read(made("ZEMirrors", picture, {{"inputMode", double(m)}})->outputImage(), b);
      int wrong = 0;
      for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
          auto [sx, sy] = mirroredPixel(m, W, H, x, y);
          auto want = value(sx, sy);
          const std::uint8_t* have = pixelAt(got, b, x, y);
          if (!std::equal(want.begin(), want.end(), have) && wrong++ < 3)
            ADD_FAILURE() << "pixel " << x << ", " << y << " is " << int(have[0]) << " " << int(have[1]) << " "
                          << int(have[2]) << ", not from " << sx << ", " << sy;
        }
      EXPECT_EQ(wrong, 0);
    }
  }
}

// The kernels' mirror and mix are drawn as one pass: with the mixer part
// way, every mode reads back as the two passes of the recipe itself (drawn
// without the substitute) within a level, on a picture of odd sides.
TEST_F(MirrorFraming, TheOnePassMirrorMatchesItsRecipe) {
  const int W = 33, H = 17;
  std::vector<std::uint8_t> px(std::size_t(W) * H * 4);
  for (int i = 0; i < W * H; ++i) {
    std::uint8_t* p = &px[std::size_t(i) * 4];
    p[0] = std::uint8_t(i * 7 % 256), p[1] = std::uint8_t(i * 13 % 256), p[2] = std::uint8_t(i / 3 % 256);
    p[3] = 255;
  }
  Image picture = memoryPicture(px, W, H);
  const Rect b{0, 0, double(W), double(H)};
  for (int m = 0; m <= 10; ++m) {
    SCOPED_TRACE(m);
    Image out = made("ZEMirrors", picture, {{"inputMode", double(m)}, {"inputMixer", 0.3}})->outputImage();
    ASSERT_TRUE(out.node()->drawnAs);
    auto recipe = std::make_shared<ImageNode>(*out.node());
    recipe->drawnAs = nullptr;
    auto fast = read(out, b), slow = read(Image(recipe), b);
    int worst = 0;
    for (std::size_t i = 0; i < fast.size(); ++i)
      worst = std::max(worst, std::abs(int(fast[i]) - int(slow[i])));
    EXPECT_LE(worst, 1);
  }
}

// A layer hands the mirror a picture that is itself drawn (a colour
// matching, a kernel): the kept half is drawn on its own and mirrored.
TEST_F(MirrorFraming, MirrorsOfADrawnPictureKeepTheirHalf) {
  const Rect b{0, 0, 32, 18};
  Image matched = halves(32, 18).colourMatched(zelo::ifx::ColourSpace::SRGB, zelo::ifx::ColourSpace::Working);
  Image drawn = made("ZEDummy", matched)->outputImage();
  for (const Image& picture : {matched, drawn}) {
    SCOPED_TRACE(kernelName(picture));
    auto got = read(made("ZEMirrors", picture, {{"inputMode", 3}})->outputImage(), b);
    for (int x : {4, 12, 20, 28}) {
      const std::uint8_t* p = pixelAt(got, b, x, 9);
      EXPECT_EQ(int(p[0]), 255) << x;
      EXPECT_EQ(int(p[1]), 0) << x;
    }
  }
}

TEST_F(MirrorFraming, RepeatsTilesAndDoubleVision) {
  Image hd = flat(kRed, 1920, 1080);
  Image out = made("ZE_Repeats", hd)->outputImage();
  ASSERT_EQ(kernelName(out), "ZE_Repeats_repeats2");  // mode 1 by default
  EXPECT_FLOAT_EQ(floatArg(out, 3), 4.0156862744f);
  EXPECT_FLOAT_EQ(floatArg(out, 4), 4.0156862744f);
  EXPECT_EQ(floatArg(out, 1), 1.0f);
  EXPECT_EQ(roi(out, 0, {5, 5, 5, 5}), hd.extent());
  struct Case {
    double mode;
    const char* kernel;
    float x, y;
  } cases[] = {{12, "ZE_Repeats_repeats13", -4, -4},
               {40, "ZE_Repeats_repeats13", -4, -4},
               {6, "ZE_Repeats_repeats7", float(4 * (1 - kCentre)), 4},
               {11, "ZE_Repeats_repeats12", float(4 * (1 - kCentre)), -4},
               {0, "ZE_Repeats_repeats1", float((1 - kCentre) * 8), float((1 - kCentre) * 8)}};
  for (const Case& c : cases) {
    out = made("ZE_Repeats", hd, {{"inputMode", c.mode}})->outputImage();
    EXPECT_EQ(kernelName(out), c.kernel) << c.mode;
    EXPECT_FLOAT_EQ(floatArg(out, 3), c.x) << c.mode;
    EXPECT_FLOAT_EQ(floatArg(out, 4), c.y) << c.mode;
  }
  EXPECT_TRUE(made("ZE_Repeats", hd, {{"inputMode", -2}})->outputImage().sameObject(hd));
  EXPECT_TRUE(isErrorImage(made("ZE_Repeats", flat(kRed, 5760, 3241))->outputImage(), "FX 139"));
  EXPECT_TRUE(made("ZE_Repeats", flat(kRed, 5760, 3240))->outputImage().extent() == (Rect{0, 0, 5760, 3240}));

  out = made("ZEDoubleVision", hd, {{"inputSeparationX", 1}, {"inputSeparationY", 0}})->outputImage();
  EXPECT_EQ(kernelName(out), "ZE_DoubleVision_doubleVision");
  EXPECT_EQ(vecArg(out, 2), (std::vector<float>{480, -270}));
  EXPECT_EQ(vecArg(made("ZEDoubleVision", hd)->outputImage(), 2), (std::vector<float>{0, 0}));
  // The size limits, each at and past its limit (4000 x 5941 = 23,764,000).
  for (const char* name : {"ZEDoubleVision", "ZETiles", "ZETiles_2"}) {
    EXPECT_EQ(made(name, flat(kRed, 4000, 5941))->outputImage().extent(), (Rect{0, 0, 4000, 5941})) << name;
  }
  EXPECT_TRUE(isErrorImage(made("ZEDoubleVision", flat(kRed, 5000, 4753))->outputImage(), "FX 158"));
  EXPECT_TRUE(isErrorImage(made("ZETiles", flat(kRed, 5000, 4753))->outputImage(), "FX 127"));
  EXPECT_TRUE(isErrorImage(made("ZETiles_2", flat(kRed, 5000, 4753))->outputImage(), "FX 128"));
  out = made("ZETiles_2", hd, {{"inputXdiv", 3}, {"inputYoffset", 7}})->outputImage();
  EXPECT_EQ(floatArgs(out), (std::vector<float>{1, 3, 1, 1, 7}));
  EXPECT_EQ(roi(out, 0, {0, 0, 2, 2}), hd.extent());

  // Read back: two tiles a side of a 16 x 16 picture halved left and right.
  auto px = read(made("ZETiles", halves(16, 16), {{"inputDivisions", 2}})->outputImage(), {0, 0, 16, 16});
  const Rect b{0, 0, 16, 16};
  EXPECT_EQ(pixelAt(px, b, 1, 1)[0], 255);
  EXPECT_EQ(pixelAt(px, b, 6, 1)[1], 255);
  EXPECT_EQ(pixelAt(px, b, 9, 12)[0], 255);
  EXPECT_EQ(pixelAt(px, b, 14, 12)[1], 255);
}

TEST_F(MirrorFraming, HorizontalSmearsOneRowOrColumn) {
  Image hd = flat(kRed, 1920, 1080);
  Image out = made("ZEHorizontal", hd)->outputImage();
  ASSERT_EQ(kernelName(out), "ZE_Horizontal_mixer");
  Image smear = samplerArg(out, 1);
  EXPECT_EQ(kernelName(smear), "ZE_Horizontal_smearVertical");
  for (Rect dest : {Rect{0, 0, 1, 1}, Rect{100, 100, 300, 300}}) EXPECT_EQ(roi(smear, 0, dest), (Rect{0, 1075, 1920, 10}));
  EXPECT_EQ(roi(out, 0, {0, 0, 1, 1}), (Rect{-1, -1, 3, 3}));
  for (double mode : {1.0, 2.0, 3.0}) {
    smear = samplerArg(made("ZEHorizontal", hd, {{"inputMode", mode}})->outputImage(), 1);
    EXPECT_EQ(kernelName(smear), "ZE_Horizontal_smearHorizontal") << mode;
    EXPECT_EQ(roi(smear, 0, {0, 0, 1, 1}), (Rect{-5, 0, 10, 1080})) << mode;
  }
  smear = samplerArg(made("ZEHorizontal", hd, {{"inputMode", 1}, {"inputRowOrColumn", 0.5}})->outputImage(), 1);
  EXPECT_EQ(roi(smear, 0, {0, 0, 1, 1}), (Rect{955, 0, 10, 1080}));
  // The error text follows the mode when the picture first is too large.
  Image big = flat(kRed, 5250, 5250);  // 27,562,500
  EXPECT_TRUE(isErrorImage(made("ZEHorizontal", big)->outputImage(), "FX 114"));
  FilterRef f = made("ZEHorizontal", big, {{"inputMode", 3}});
  Image error = f->outputImage();
  EXPECT_TRUE(isErrorImage(error, "FX 113"));
  f->setValue("inputMode", 0.0);
  EXPECT_TRUE(f->outputImage().sameObject(error));
  EXPECT_EQ(made("ZEHorizontal", flat(kRed, 5000, 5511.8))->outputImage().extent().width, 5000);

  // Read back: the top row stretched down the picture.
  std::vector<std::uint8_t> rows(8 * 8 * 4, 0);
  for (int i = 0; i < 8; ++i) rows[std::size_t(i) * 4 + 1] = 255, rows[std::size_t(i) * 4 + 3] = 255;  // top green
  for (int i = 8; i < 64; ++i) rows[std::size_t(i) * 4] = 255, rows[std::size_t(i) * 4 + 3] = 255;
  EXPECT_TRUE(allNear(made("ZEHorizontal", memoryPicture(rows, 8, 8))->outputImage(), {0, 0, 8, 8}, kGreen));
}

TEST_F(MirrorFraming, UVMapArgumentsPreparationAndFallback) {
  Image picture = flat(kRed, 1920, 1080), map = flat(kGreen, 960, 540);
  FilterRef f = made("ZEUVMapFromLayer", picture);
  f->setValue("inputMaskImage", map);
  Image out = f->outputImage();
  ASSERT_EQ(kernelName(out), "ZE_UVMapFromLayer_Distort_RG8");
  ASSERT_EQ(argCount(out), 5u);
  EXPECT_TRUE(samplerArg(out, 1).sameObject(map));  // the raw map
  EXPECT_EQ(vecArg(out, 2), (std::vector<float>{0.5, 0.5}));
  EXPECT_EQ(floatArg(out, 3), 1.0f);
  EXPECT_EQ(vecArg(out, 4), (std::vector<float>{0, 0}));
  EXPECT_EQ(roi(out, 0, {0, 0, 1, 1}), (Rect{-1, -1, 1922, 1082}));
  EXPECT_EQ(roi(out, 1, {0, 0, 1, 1}), (Rect{-1, -1, 962, 542}));

  f->setValue("inputMode", 14.0);
  f->setValue("inputParam_2", 0.0);
  f->setValue("inputParam_3", 0.0);
  out = f->outputImage();
  ASSERT_EQ(kernelName(out), "ZE_UVMapFromLayer_Replace_RG_BA_FlipHV");
  ASSERT_EQ(argCount(out), 6u);
  Image prepared = samplerArg(out, 1);
  EXPECT_EQ(kernelName(prepared), "ZE_UVMapFromLayer_blackAlpha");
  EXPECT_TRUE(samplerArg(prepared, 0).sameObject(map));
  EXPECT_EQ(roi(prepared, 0, {0, 0, 1, 1}), map.extent());
  EXPECT_EQ(floatArg(out, 3), 0.0f);  // 2 (1 - param 1)
  EXPECT_FLOAT_EQ(vecArg(out, 4)[0], float(kCentre * 1920));
  EXPECT_FLOAT_EQ(vecArg(out, 4)[1], float(kCentre * 1080));
  EXPECT_EQ(floatArg(out, 5), 0.0f);
  f->setValue("inputParam_2", 1.0);
  f->setValue("inputParam_3", 1.0);
  f->setValue("inputParam_1", 0.25);
  f->setValue("inputMode", 1.0);
  f->setValue("inputImage", picture.withProperties({{"is_yuv", true}}));
  out = f->outputImage();
  EXPECT_EQ(kernelName(out), "ZE_UVMapFromLayer_Replace_RG_only");
  EXPECT_FLOAT_EQ(floatArg(out, 3), 1.5f);
  EXPECT_FLOAT_EQ(vecArg(out, 4)[0], float(-0.5019607843 * 1920));
  EXPECT_FLOAT_EQ(vecArg(out, 4)[1], float(-0.5019607843 * 1080));
  EXPECT_EQ(floatArg(out, 5), 1.0f);
  f->setValue("inputMode", -4.0);
  EXPECT_EQ(kernelName(f->outputImage()), "ZE_UVMapFromLayer_Distort_RG8");

  // No map: said on every output, the picture standing in for it.
  f->setValue("inputMaskImage", FilterValue{});
  f->setValue("inputMode", 2.0);
  std::string said = capture([&] { out = f->outputImage(); });
  EXPECT_NE(said.find("### ZEUVMapFromLayer - no uv map!"), std::string::npos);
  EXPECT_TRUE(samplerArg(samplerArg(out, 1), 0).sameObject(samplerArg(out, 0)));
  EXPECT_EQ(vecArg(out, 2), (std::vector<float>{1, 1}));  // the picture's own size
  // Either picture too large.
  f->setValue("inputMaskImage", flat(kRed, 5000, 4753));
  EXPECT_TRUE(isErrorImage(f->outputImage(), "FX 092"));

  // Read back: a map whose red and green point at the picture's own pixels
  // (an identity map) gives the picture back.
  std::vector<std::uint8_t> ident(8 * 8 * 4);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      std::uint8_t* p = &ident[(std::size_t(7 - y) * 8 + std::size_t(x)) * 4];
      p[0] = std::uint8_t(std::lround((x + 0.5) / 8 * 255)), p[1] = std::uint8_t(std::lround((y + 0.5) / 8 * 255));
      p[2] = 255, p[3] = 255;
    }
  FilterRef g = made("ZEUVMapFromLayer", halves(8, 8),
                     {{"inputMode", 1}, {"inputParam_2", kCentre}, {"inputParam_3", kCentre}});
  g->setValue("inputMaskImage", memoryPicture(ident, 8, 8));
  EXPECT_TRUE(sameImage(g->outputImage(), halves(8, 8), {0, 0, 8, 8}, 5));
}

TEST_F(MirrorFraming, CenterImageFaceTrackAndLayerBlend) {
  FilterRef c = made("ZECenterImage", flat(kRed, 400, 300));
  Image out = c->outputImage();
  ASSERT_EQ(kernelName(out), "ZE_CenterImageFilterKernel_centerImage");
  EXPECT_EQ(out.extent(), (Rect{0, 0, 800, 600}));
  EXPECT_EQ(vecArg(out, 1), (std::vector<float>{200, 150}));
  EXPECT_EQ(vecArg(out, 2), (std::vector<float>{400, 300}));
  EXPECT_EQ(roi(out, 0, {0, 0, 5, 5}), (Rect{0, 0, 400, 300}));
  c->setValue("inputImage", flat(kRed, 1920, 1080));
  EXPECT_EQ(vecArg(c->outputImage(), 1), (std::vector<float>{-560, -240}));
  // Read back: a 4 x 2 picture on an 8 x 6 canvas sits in its middle.
  c->setValue("inputImage", flat(kGreen, 4, 2, 30, 40));
  c->setValue("inputTargetSize", Vec{8, 6});
  out = c->outputImage();
  auto px = read(out, {0, 0, 8, 6});
  const Rect b{0, 0, 8, 6};
  EXPECT_EQ(pixelAt(px, b, 2, 2)[1], 255);
  EXPECT_EQ(pixelAt(px, b, 5, 3)[1], 255);
  EXPECT_EQ(pixelAt(px, b, 1, 2)[3], 0);
  EXPECT_EQ(pixelAt(px, b, 2, 4)[3], 0);

  // The face tracker's computed inputs.
  Image a = flat(kRed, 64, 32);
  FilterRef t = made("ZE_FaceTrack", a);
  auto attrs = t->customAttributes();
  for (const char* key : {"inputScaleComputed", "inputPanXComputed", "inputPanYComputed", "inputTrackingConfidence"})
    EXPECT_TRUE(attrs.count(key)) << key;
  out = t->outputImage();  // setDefaults gave scale 1: a zoom of 1
  EXPECT_EQ(kernelName(out), "ZE_FaceTrack_zoomPanScan");
  t->setValue("inputScaleComputed", 0.5);
  t->setValue("inputPanXComputed", 0.25);
  out = t->outputImage();
  EXPECT_EQ(floatArgs(out), (std::vector<float>{1, 0.25f, 0}));
  EXPECT_EQ(out.extent(), a.extent());
  EXPECT_FALSE(node(out).roi);  // the plain apply: the destination
  for (FilterValue v : {FilterValue{}, FilterValue(0.0), FilterValue(-2.0), FilterValue(INFINITY), FilterValue(NAN),
                        FilterValue(std::string("2"))}) {
    t->setValue("inputScaleComputed", v);
    EXPECT_TRUE(t->outputImage().sameObject(a));
  }
  t->setValue("inputScaleComputed", 2.0);
  t->setValue("inputPanYComputed", NAN);
  EXPECT_TRUE(t->outputImage().sameObject(a));
  t->setValue("inputImage", FilterValue{});
  EXPECT_FALSE(t->outputImage());

  // The blend angle around its centre.
  struct Case {
    double mode, angle;
    float want;
  } cases[] = {{2, 0, 0}, {2, 127, 0}, {2, 255, (255 / 127.0f - 1) * 0.736f}, {0, 255, (255 / 127.0f - 1) * 0.5f},
               {5, 255, 255 / 127.0f - 1}, {8, 1, 1 / 127.0f - 1}};
  for (const Case& k : cases) {
    out = made("ZELayerBlend", a, {{"inputMode", k.mode}, {"inputAngle", k.angle}})->outputImage();
    EXPECT_FLOAT_EQ(floatArg(out, 5), k.want) << k.mode << " " << k.angle;
  }
  EXPECT_EQ(kernelName(made("ZELayerBlend", a, {{"inputMode", 8}})->outputImage()), "ZE_LayerBlend_topBottomSeparate");
  EXPECT_EQ(kernelName(made("ZELayerBlend", a, {{"inputMode", -1}})->outputImage()), "ZE_LayerBlend_leftAngle");
  // Read back: the left fifth fades out.
  px = read(made("ZELayerBlend", flat(kRed, 20, 2), {{"inputSizeA", 0.2}, {"inputEdgeA", 1}})->outputImage(),
            {0, 0, 20, 2});
  EXPECT_LT(px[3], 20);
  EXPECT_EQ(px[10 * 4 + 3], 255);
  EXPECT_GT(px[3 * 4 + 3], 0);
  EXPECT_LT(px[3 * 4 + 3], 255);
}

TEST_F(MirrorFraming, ShadowsBlurAndFringes) {
  Image a = flat(kRed, 1920, 1080);
  Image out = made("ZEDropShadow", a, {{"inputXPosition", -40}, {"inputYPosition", 40}, {"inputLevel", 0.5}})
                  ->outputImage();
  ASSERT_EQ(kernelName(out), "ZE_DropShadow_dropShadow");
  EXPECT_EQ(vecArg(out, 1), (std::vector<float>{-40, 40}));
  EXPECT_EQ(floatArg(out, 2), 0.5f);
  EXPECT_EQ(roi(out, 0, {0, 0, 10, 10}), (Rect{-1, -1, 12, 12}));
  struct Corner {
    double mode;
    const char* kernel;
  } corners[] = {{63.9, "ZE_DropShadow2_bottomRight"}, {64, "ZE_DropShadow2_bottomLeft"},
                 {191.5, "ZE_DropShadow2_topLeft"},    {255, "ZE_DropShadow2_topRight"},
                 {300, "ZE_DropShadow2_bottomRight"},  {-5, "ZE_DropShadow2_bottomRight"}};
  for (const Corner& c : corners) {
    out = made("ZEDropShadow2", a, {{"inputMode", c.mode}})->outputImage();
    EXPECT_EQ(kernelName(out), c.kernel) << c.mode;
    EXPECT_EQ(floatArg(out, 1), float(c.mode));
  }
  FilterRef blur = made("ZEQuickBlur2", a, {{"inputBlur", 0.4}});
  out = blur->outputImage();
  EXPECT_EQ(kernelName(out), "ZE_QuickBlur2_xBlur");
  EXPECT_FLOAT_EQ(floatArg(out, 2), 38.4f);
  EXPECT_FLOAT_EQ(floatArg(out, 3), 76.8f);
  EXPECT_EQ(roi(out, 0, {3, 3, 3, 3}), (Rect{3, 3, 3, 3}));
  blur->setValue("inputMode", 7.0);
  EXPECT_EQ(kernelName(blur->outputImage()), "ZE_QuickBlur2_yBlur");
  blur->setValue("inputMode", 0.0);
  EXPECT_EQ(kernelName(blur->outputImage()), "ZE_QuickBlur2_xyBlur");
  blur->setValue("inputImage", FilterValue{});
  EXPECT_EQ(floatArgs(blur->outputImage()), (std::vector<float>{1, 0, 0}));
  out = made("ZEChromaticAberration", a)->outputImage();
  EXPECT_EQ(vecArg(out, 1), (std::vector<float>{1920, 1080}));
  EXPECT_EQ(floatArgs(out), (std::vector<float>{1, 0, 0, 0}));  // samples, start, blur, mixer 0
  EXPECT_EQ(vecArg(made("ZEChromaticAberration", {})->outputImage(), 1), (std::vector<float>{0, 0}));

  // Read back: a shadow to the right of a square (within the picture's
  // extent, as the kernel runs over it); no blur and the default mixer leave
  // pictures as they are.
  Image square = flat(kGreen, 4, 4, 2, 2).composited(flat({0, 0, 0, 0}, 10, 8));
  auto px = read(made("ZEDropShadow", square, {{"inputXPosition", 3}, {"inputLevel", 1}})->outputImage(),
                 {0, 0, 10, 8});
  const Rect b{0, 0, 10, 8};
  EXPECT_EQ(pixelAt(px, b, 3, 3)[1], 255);
  EXPECT_EQ(pixelAt(px, b, 7, 3)[3], 255);  // the shadow: black
  EXPECT_EQ(pixelAt(px, b, 7, 3)[1], 0);
  Image h = halves(16, 4);
  EXPECT_TRUE(sameImage(made("ZEQuickBlur2", h)->outputImage(), h, {0, 0, 16, 4}));
  EXPECT_TRUE(sameImage(made("ZEChromaticAberration", h)->outputImage(), h, {0, 0, 16, 4}));
  px = read(made("ZEQuickBlur2", h, {{"inputBlur", 0.4}})->outputImage(), {0, 0, 16, 4});
  EXPECT_GT(px[7 * 4 + 1], 0);  // green reaches the red half
  EXPECT_GT(px[7 * 4], 0);
}

// The quick blur's picture worked out on the CPU: the pixel and the picture
// `near` and `far` pixels either way along each axis it blurs, read linearly
// between pixel centres (clamped to the picture's edge texels), transparent
// where the position falls outside the picture, mixed with the pixel.
std::vector<std::uint8_t> quickBlurByHand(const std::vector<std::uint8_t>& px, int w, int h, int mode,
                                          double mixer, double near, double far) {
  auto texel = [&](int x, int y, int ch) {
    return double(px[(std::size_t(std::clamp(y, 0, h - 1)) * w + std::clamp(x, 0, w - 1)) * 4 + ch]);
  };
  // Pixel (x, y) read at its centre moved by d along the axis.
  auto tap = [&](int x, int y, int ch, bool across, double d) {
    const double pos = (across ? x : y) + 0.5 + d, size = across ? w : h;
    if (pos < 0 || pos >= size) return 0.0;
    const double t = pos - 0.5, i = std::floor(t), f = t - i;
    return across ? texel(int(i), y, ch) * (1 - f) + texel(int(i) + 1, y, ch) * f
                  : texel(x, int(i), ch) * (1 - f) + texel(x, int(i) + 1, ch) * f;
  };
  std::vector<std::uint8_t> out(px.size());
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      for (int ch = 0; ch < 4; ++ch) {
        auto pair = [&](bool across, double d) { return tap(x, y, ch, across, d) + tap(x, y, ch, across, -d); };
        const double c = texel(x, y, ch);
        double sum = 0;
        if (mode == 0)
          sum = c * 0.2 + (pair(true, near) + pair(false, near)) * 0.12 + (pair(true, far) + pair(false, far)) * 0.08;
        else
          sum = c * 0.3 + pair(mode == 1, near) * 0.2 + pair(mode == 1, far) * 0.15;
        out[(std::size_t(y) * w + x) * 4 + ch] = std::uint8_t(std::lround(c + (sum - c) * mixer));
      }
    }
  }
  return out;
}

// Each mode draws its taps as they are laid out, edges included, with the
// distances scaled to the width and the mixer blending with the source.
TEST_F(MirrorFraming, QuickBlurDrawsItsTapsInEachMode) {
  constexpr int w = 90, h = 36;
  std::vector<std::uint8_t> px(std::size_t(w) * h * 4);
  std::uint32_t seed = 12345;
  for (std::size_t i = 0; i < px.size(); ++i) {
    seed = seed * 1664525u + 1013904223u;
    px[i] = i % 4 == 3 ? 255 : std::uint8_t(seed >> 24);
  }
  const Image picture = memoryPicture(px, w, h);
  struct Case {
    double mode, blur, mixer;
  } cases[] = {{0, 0.4, 1}, {1, 0.4, 1}, {2, 0.4, 1}, {3, 0.25, 0.5}, {1, 0.17, 0.3}, {0, 0.3, 0.6}, {1, 0, 1}};
  for (const Case& c : cases) {
    FilterRef blur = made("ZEQuickBlur2", picture, {{"inputMode", c.mode}, {"inputBlur", c.blur}, {"inputMixer", c.mixer}});
    const auto got = read(blur->outputImage(), {0, 0, w, h});
    const double far = float(c.blur * w * 0.1);
    const auto want = quickBlurByHand(px, w, h, std::min(int(c.mode), 2), c.mixer, far * 0.5, far);
    int worst = 0;
    for (std::size_t i = 0; i < want.size(); ++i) worst = std::max(worst, std::abs(int(want[i]) - int(got[i])));
    EXPECT_LE(worst, 1) << "mode " << c.mode << " blur " << c.blur << " mixer " << c.mixer;
  }
}

}  // namespace
