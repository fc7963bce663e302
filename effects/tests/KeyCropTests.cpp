// The keys and the crops and shutters: modes, the numbers they hand their
// kernels, the positioned cases and the key with a size limit.
#include <gtest/gtest.h>

#include <cmath>

#include "effects/tests/EffectsTestKit.h"

using namespace fxtest;

namespace {

// Sets inputs on the key, crop and shutter filters and checks which kernel they choose and which
// numbers it receives, mostly through tables of cases run by one loop. The picture is argument 0
// in these kernels, so the expected numbers start at argument 1. Where the numbers alone would not
// prove the effect, small pictures are drawn and read back. The last filters are also driven to
// their extremes, from fully open to fully closed.
class KeysAndCrops : public FilterFixture {};

// Shared by the circle and positioned crops; its aspect of 1920/1080 = 1.7778 is what their
// expected centres are built on.
const Image kHd = flat(kRed, 1920, 1080);

// Collects the arguments from the given index to the last as single floats, so it suits kernels
// whose remaining arguments are all scalars.
std::vector<float> floats(const Image& out, size_t from) {
  std::vector<float> v;
  for (size_t i = from; i < argCount(out); ++i) v.push_back(floatArg(out, i));
  return v;
}

// Which kernel each mode reaches, and how the class applies it.
TEST_F(KeysAndCrops, ModesClampToTheirKernels) {
  // Modes outside the range are part of the table: for ZEBlackAlpha 9, 100 and -1 all reach
  // blueOnly, so a negative mode does not fall back to the first kernel there.
  struct Case {
    const char* name;
    const char* key;
    double mode;
    const char* kernel;
    // Tells a kernel that works on colour alone from a general one; the loop reads it from the
    // kernel in the finished graph.
    KernelKind kind;
  } cases[] = {
      {"ZELumaKey", "inputMode", 0, "ZE_LumaKey_lumaKey", KernelKind::General},
      {"ZELumaKey", "inputMode", 2, "ZE_LumaKey_inverseLumaKey", KernelKind::General},
      {"ZEBlackAlpha2ctl", "inputMode", 1, "ZE_BlackAlpha2ctl_blackLevel", KernelKind::General},
      {"ZEBlackAlpha", "inputMode", 4, "ZE_BlackAlpha_blueAlpha", KernelKind::General},
      {"ZEBlackAlpha", "inputMode", 9, "ZE_BlackAlpha_blueOnly", KernelKind::General},
      {"ZEBlackAlpha", "inputMode", 100, "ZE_BlackAlpha_blueOnly", KernelKind::General},
      {"ZEBlackAlpha", "inputMode", -1, "ZE_BlackAlpha_blueOnly", KernelKind::General},
      {"ZEAutoAlphaMatte", "inputMode", 8, "ZE_AutoAlphaMatte_BlackMagenta", KernelKind::Colour},
      {"ZEAutoAlphaMatte", "inputMode", 9, "ZE_AutoAlphaMatte_MagentaBlack", KernelKind::Colour},
      {"ZEColorSwitch", "inputMode", 1, "ZE_ColorSwitch_to_bgr", KernelKind::Colour},
      {"ZEColorSwitch", "inputMode", -1, "ZE_ColorSwitch_to_grb", KernelKind::Colour},
      {"ZEAlphaMaskFromFile", "inputMode", 8, "ZE_AlphaMaskFromFile_multiplyAlpha2MirrorHV",
       KernelKind::General},
      {"ZEAlphaMaskFromImage", "inputMode", 10, "ZE_AlphaMaskFromImage_multiplyInvAlpha",
       KernelKind::General},
      {"ZEAlphaMaskFromImage", "inputMode", 2, "ZE_AlphaMaskFromImage_multiplyRed", KernelKind::General},
      {"ZE_GainClamp", "input1", 1, "ZE_GainClamp_gainClamp", KernelKind::General},
      {"ZE_GainClamp", "input1", 200, "ZE_GainClamp_hybridHSVgainClamp", KernelKind::General},
      {"ZECropOvalXYPosition", "inputMode", 2, "ZE_CropOvalXYPosition_cropOvalXYReverse",
       KernelKind::General},
      {"ZEDuotone", "inputMode", 56, "ZE_Duotone_simpleDuotone", KernelKind::General},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.mode));
    FilterRef f = make(c.name);
    f->setDefaults();
    f->setValue(c.key, c.mode);
    Image a = flat(kRed, 16, 8);
    f->setValue("inputImage", a);
    // Given to every filter in the table so that one loop serves them all, including those that
    // take their alpha from a second picture.
    f->setValue("inputMaskImage", flat(kGreen, 16, 8));
    Image out;
    // Keeps anything the filter prints out of the test's output; the captured text itself is not
    // checked.
    capture([&] { out = f->outputImage(); });
    ASSERT_EQ(kernelName(out), c.kernel);
    EXPECT_EQ(node(out).kernel->kind(), c.kind);
    EXPECT_TRUE(samplerArg(out, 0).sameObject(a));
    EXPECT_EQ(out.extent(), a.extent());
  }
}

// Each case sets some inputs over the defaults and lists the scalars the kernel must receive, in
// order.
TEST_F(KeysAndCrops, KeysPassTheirNumbers) {
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, double>> inputs;
    // For the luma key 0.25 and 0.5 give 0.25 + 0.5 - 1.001 = -0.251. The two-control key
    // multiplies the results, not the inputs: 3 x 0.25 = 0.75 and 3 x -0.251 = -0.753.
    std::vector<float> args;
  } cases[] = {
      {"ZEChromaKey2017",
       {{"inputSensitivity", 0.1},
        {"inputSmoothing", 0.2},
        {"inputRed", 0},
        {"inputGreen", 1},
        {"inputBlue", 0},
        {"inputBlur", 0.6}},
       {0.1f, 0.2f, 0, 1, 0, 0.6f}},
      {"ZEChromaKeyRGB",
       {{"inputTolerance", 0.3}, {"inputAmount", 0.9}, {"inputRed", 0}, {"inputGreen", 1}, {"inputBlue", 0}},
       {0.3f, 0.9f, 0, 1, 0}},
      {"ZEChromaKeyHSV",
       {{"inputTolerance", 0.3},
        {"inputAmount", 0.9},
        {"inputHue", 0.33},
        {"inputSaturation", 1},
        {"inputValue", 0.5}},
       {0.3f, 0.9f, 0.33f, 1, 0.5f}},
      // high = a + b - 1.001; the two-control key triples both
      {"ZELumaKey", {{"input1Amount", 0.25}, {"input2Amount", 0.5}}, {0.25f, -0.251f}},
      {"ZELumaKey", {}, {0, -1.001f}},
      {"ZEBlackAlpha2ctl", {{"input1Amount", 0.25}, {"input2Amount", 0.5}}, {0.75f, -0.753f}},
      {"ZEBlackAlpha", {{"inputAmount", 0.4}, {"inputThreshold", 0.2}}, {0.4f, 0.2f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FilterRef f = make(c.name);
    f->setDefaults();
    // Inputs a case leaves out keep their defaults. The luma key without inputs relies on this:
    // both amounts are 0, which gives -1.001.
    for (auto& [key, v] : c.inputs) f->setValue(key, v);
    f->setValue("inputImage", flat(kRed, 8, 8));
    Image out = f->outputImage();
    // One more than the list, for the picture. It has to stop the test, as the loop below indexes
    // up to this count.
    ASSERT_EQ(argCount(out), c.args.size() + 1);
    for (size_t i = 0; i < c.args.size(); ++i) EXPECT_NEAR(floatArg(out, i + 1), c.args[i], 1e-6) << i;
  }
}

// This key takes its colour from a point in the picture instead of from colour inputs, which
// explains both the region it reads and the drawn check at the end.
TEST_F(KeysAndCrops, PictureKeyNeedsTheWholePictureAndHasASizeLimit) {
  FilterRef f = make("ZEChromaKeyXY");
  f->setDefaults();
  f->setValue("inputXposition", 0.25);
  // 4874 x 4875 is 23,760,750 pixels and passes; the 5000 x 4753 picture further down has
  // 23,765,000 and is refused.
  Image fits = flat(kRed, 4874, 4875);
  f->setValue("inputImage", fits);
  Image out = f->outputImage();
  ASSERT_EQ(kernelName(out), "ZE_ChromaKeyXY_chromaKey_XYpos");
  // The position is handed over as a fraction of the picture, not in pixels; the other three are
  // still at their default of 0.
  EXPECT_EQ(floats(out, 1), (std::vector<float>{0, 0, 0.25f, 0}));
  // The key colour may lie anywhere, so even one output pixel needs the full picture.
  for (Rect dest : {Rect{0, 0, 1, 1}, Rect{100, 3000, 64, 64}}) EXPECT_EQ(roi(out, 0, dest), fits.extent());

  f->setValue("inputImage", flat(kRed, 5000, 4753));
  Image error = f->outputImage();
  EXPECT_EQ(error.extent(), (Rect{0, 0, 640, 360}));
  EXPECT_TRUE(f->outputImage().sameObject(error));

  // The key colour is the picture's own at the point: a green pixel keyed
  // out where the picture is green there.
  std::vector<uint8_t> px(8 * 8 * 4, 0);
  // Columns 0 to 3 become green and 4 to 7 red, all opaque. Every row is alike, so the result does
  // not depend on which row comes first in memory.
  for (size_t i = 0; i < 64; ++i) px[i * 4 + (i % 8 < 4 ? 1 : 0)] = 255, px[i * 4 + 3] = 255;  // left green
  f->setValue("inputImage", Image::fromMemory(px.data(), 8, 8, 32, MemoryFormat::RGBA8, nullptr));
  // 0.1 of 8 pixels is 0.8, inside the first column and therefore on green.
  f->setValue("inputXposition", 0.1);
  f->setValue("inputYposition", 0.5);
  f->setValue("inputTolerance", 0.1);
  f->setValue("inputAmount", 1.0);
  EXPECT_TRUE(allNear(f->outputImage(), {0, 0, 4, 8}, {0, 0, 0, 0}));
  // The red half must survive, which shows that the key removed the sampled colour and not the
  // whole picture.
  EXPECT_TRUE(allNear(f->outputImage(), {4, 0, 4, 8}, kRed));
}

// Checks the numbers for a wide picture, then the case without one, then the drawn circle.
TEST_F(KeysAndCrops, CircleCropMeasuresThePicture) {
  FilterRef f = make("ZECropCircle");
  f->setDefaults();
  f->setValue("inputImage", kHd);
  Image out = f->outputImage();
  ASSERT_EQ(argCount(out), 6u);
  EXPECT_EQ(floatArg(out, 1), 1.0f);
  // The centre is measured in picture heights so that the circle stays round: half of 1.7778
  // across and 0.5 up.
  EXPECT_EQ(vecArg(out, 2), (std::vector<float>{0.8888889f, 0.5f}));
  EXPECT_EQ(floatArg(out, 3), 1.7777778f);
  EXPECT_EQ(floatArg(out, 4), 0.5f);
  EXPECT_EQ(floatArg(out, 5), 0.0f);
  // Without a picture the aspect is not a number and nothing shows.
  f->setValue("inputImage", FilterValue{});
  out = f->outputImage();
  // Width over height is 0/0 here; the NaN reaches the kernel, and the empty extent keeps it from
  // being drawn.
  EXPECT_TRUE(std::isnan(floatArg(out, 3)));
  EXPECT_TRUE(out.extent().isEmpty());
  // The circle itself: 64 x 32, radius a quarter of the height at size 0.5.
  f->setValue("inputImage", flat(kRed, 64, 32));
  f->setValue("inputSize", 0.5);
  // The centre is (32, 16) and the radius 8. The corners of this square are about 5.7 away and so
  // inside, while the nearest point of the corner block below is about 17.9 away.
  EXPECT_TRUE(allNear(f->outputImage(), {28, 12, 8, 8}, kRed));
  EXPECT_TRUE(allNear(f->outputImage(), {0, 0, 16, 8}, {0, 0, 0, 0}));
}

// Runs one table through two filters that share the rule for choosing kernel, centre and aspect
// but pass the results on differently.
TEST_F(KeysAndCrops, PositionedCropsFollowTheCaseRule) {
  const float A = float(1920.0 / 1080);
  const double kd = 0.5 + 0.00392156862745098;  // the place plus 1/255
  // Results are compared exactly, so the products in the table are worked out in double and
  // rounded to float once, at the end.
  const float k = float(kd);
  struct Case {
    double isXY, mode;
    int reversed;  // kernel index
    // For the circle X is already multiplied by the aspect: in mode 4 with the given aspect it is
    // 2.5 x 0.50392 = 1.2598. The falloff's centre below stays a plain fraction.
    std::vector<float> centre;
    float aspect;
    std::vector<float> rectCentre;
    float rectAspect;
  } cases[] = {
      {0, 0, 0, {0.5f * A, 0.5f}, A, {0.5f, 0.5f}, 1},
      {0, 3, 1, {0.5f * A, 0.5f}, A, {0.5f, 0.5f}, 1},  // without isXY every mode above 0 is 1
      {1, 2, 0, {float(double(A) * kd), k}, A, {k, k}, 1},
      {1, 3, 1, {float(double(A) * kd), k}, A, {k, k}, 1},
      {1, 4, 0, {float(2.5 * kd), k}, 2.5f, {k, k}, 2.5f},
      {1, 6, 0, {1, 1}, A, {0.5f, 0.5f}, 1},                // the fallback
      {1, 9, 1, {float(2.5 * kd), k}, 2.5f, {k, k}, 2.5f},  // as 5
      {1, -1, 0, {1, 1}, A, {0.5f, 0.5f}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.isXY) + " " + std::to_string(c.mode));
    for (const char* name : {"ZECropCircleXYPosition", "ZEFalloffXYPosition"}) {
      const bool circle = std::string(name) == "ZECropCircleXYPosition";
      FilterRef f = make(name);
      f->setDefaults();
      f->setValue("inputIsXY", c.isXY);
      f->setValue("inputMode", c.mode);
      // Unlike any picture aspect used here, so it is plain which modes take the given value: 4
      // and 9 do, the rest keep the picture's own or 1.
      f->setValue("inputAspect", 2.5);
      f->setValue("inputImage", kHd);
      Image out = f->outputImage();
      ASSERT_EQ(argCount(out), 6u) << name;
      // The reversed variant is recognised by its kernel's name, as the two filters have different
      // kernels.
      EXPECT_EQ(kernelName(out).find("Reverse") != std::string::npos, c.reversed == 1) << name;
      if (circle) {
        EXPECT_EQ(vecArg(out, 2), c.centre);
        EXPECT_EQ(floatArg(out, 3), c.aspect);
      } else {  // aspect, size, edge, then the centre last
        EXPECT_EQ(floatArg(out, 2), c.rectAspect);
        EXPECT_EQ(vecArg(out, 5), c.rectCentre);
      }
    }
  }
  // The oval: the centre is X times the given aspect, with no offset.
  FilterRef oval = make("ZECropOvalXYPosition");
  oval->setDefaults();
  oval->setValue("inputXPosition", 0.25);
  oval->setValue("inputSize", -1.0);
  oval->setValue("inputImage", kHd);
  Image out = oval->outputImage();
  EXPECT_EQ(vecArg(out, 1), (std::vector<float>{0.25f * 1.778f, 0.5f}));
  // The filter's default of 1.778, not the 1.7778 measured from the picture; the exact comparison
  // keeps the two apart.
  EXPECT_EQ(floatArg(out, 2), 1.778f);
  EXPECT_EQ(floatArg(out, 3), 1.0f);
  oval->setValue("inputAspect", 0.0);  // passed on as it is
  EXPECT_EQ(floatArg(oval->outputImage(), 2), 0.0f);
}

TEST_F(KeysAndCrops, BandsFalloffsAndShuttersMapTheirSizes) {
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, double>> inputs;
    std::vector<float> args;  // after the picture
  } cases[] = {
      {"ZEHorizCrop", {{"inputEdge", 1}, {"inputOffset", -1}, {"inputSize", 0.5}}, {1, 0.25f, 1, 1}},
      {"ZEVertCrop", {{"inputEdge", 0.5}, {"inputOffset", 0}}, {1, 0.5f, 0.5f, 0.5f}},
      {"ZEFalloff", {{"inputEdge", 1}, {"inputSize", 1}}, {1, 0, 0.2f}},
      {"ZEOrthShutters",
       {{"inputSizeX1", 0.2}, {"inputSizeY1", 0.2}, {"inputSizeX2", 0.5}, {"inputSizeY2", 1}},
       {1, 0.4f, 0.4f, 0.25f, 0}},
      {"ZEOrthShutters_2",
       {{"inputSizeX1", 0.2}, {"inputSizeY1", 0.2}, {"inputSizeX2", 0.5}, {"inputSizeY2", 1}},
       {1, 0.64f, 0.64f, 0.25f, 0}},
  };
  // The two shutter filters differ in their curve. The first gives (1 - s) / 2 and the second (1 -
  // s) squared, so 0.2 becomes 0.4 or 0.64. A size of 0.5 gives 0.25 in both and could not tell
  // them apart.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FilterRef f = make(c.name);
    f->setDefaults();
    for (auto& [key, v] : c.inputs) f->setValue(key, v);
    f->setValue("inputImage", flat(kRed, 8, 8));
    Image out = f->outputImage();
    ASSERT_EQ(argCount(out), c.args.size() + 1);
    for (size_t i = 0; i < c.args.size(); ++i) EXPECT_NEAR(floatArg(out, i + 1), c.args[i], 1e-6) << i;
  }
  // Closed shutters leave nothing; open ones leave everything.
  FilterRef f = make("ZEOrthShutters_2");
  f->setDefaults();
  f->setValue("inputImage", flat(kRed, 16, 16));
  EXPECT_TRUE(allNear(f->outputImage(), {0, 0, 16, 16}, kRed));
  for (const char* key : {"inputSizeX1", "inputSizeY1", "inputSizeX2", "inputSizeY2"}) f->setValue(key, 1.0);
  EXPECT_TRUE(allNear(f->outputImage(), {0, 0, 16, 16}, {0, 0, 0, 0}));
  // Left and right ("LRTB": the second size is the right shutter) half way:
  // the middle half stays.
  for (const char* key : {"inputSizeY2", "inputSizeX2"}) f->setValue(key, 0.0);
  // Undoes the squaring: 1 - s is the root of 0.5, so the kernel receives 0.5 and the shutter
  // stops halfway between the edge and the middle, 4 of 16 pixels in.
  f->setValue("inputSizeX1", 1 - std::sqrt(0.5));
  f->setValue("inputSizeY1", 1 - std::sqrt(0.5));
  // A hard edge lets the pixels right beside the borders at 4 and 12 be compared as fully red or
  // fully clear.
  f->setValue("inputEdge", 0.0);
  EXPECT_TRUE(allNear(f->outputImage(), {4, 0, 8, 16}, kRed));
  EXPECT_TRUE(allNear(f->outputImage(), {0, 0, 4, 16}, {0, 0, 0, 0}));
}

}  // namespace
