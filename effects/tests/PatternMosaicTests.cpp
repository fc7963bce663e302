// The pattern filters (characters, lights, blocks, bars, lattices, brightness
// lines, dither, signs) and the mosaic and metaball filters.
#include <gtest/gtest.h>

#include <cmath>

#include "effects/tests/EffectsTestKit.h"

using namespace fxtest;

namespace {

class PatternMosaic : public FilterFixture {};

FilterRef made(const char* name, const Image& picture, std::initializer_list<std::pair<const char*, double>> in = {}) {
  FilterRef f = make(name);
  f->setDefaults();
  if (picture) f->setValue("inputImage", picture);
  for (auto& [key, value] : in) f->setValue(key, value);
  return f;
}

// The rows of a cell of the glyph sheet that hold ink, counted from the
// bottom; the ink is white.
std::vector<int> inkRows(const std::vector<std::uint8_t>& sheet, int width, int cell) {
  std::vector<int> rows;
  for (int y = 0; y < 30; ++y) {
    bool ink = false;
    for (int x = cell * 24; x < cell * 24 + 24; ++x) {
      const std::uint8_t* p = &sheet[(std::size_t(29 - y) * width + std::size_t(x)) * 4];
      if (p[3] > 64) {
        ink = true;
        EXPECT_EQ(p[0], p[3]);  // white, premultiplied
        EXPECT_EQ(p[2], p[3]);
      }
    }
    if (ink) rows.push_back(y);
  }
  return rows;
}

TEST_F(PatternMosaic, AsciiSheetOfGlyphsAndItsKernels) {
  Image a = flat(kRed, 64, 32);
  FilterRef f = made("ZE_ASCII_Art", a);
  Image out = f->outputImage();
  ASSERT_EQ(kernelName(out), "ZE_ASCII_Art_ascii_desatToGray");  // colour 0
  ASSERT_EQ(argCount(out), 8u);
  Image sheet = samplerArg(out, 1);
  EXPECT_EQ(sheet.extent(), (Rect{0, 0, 552, 30}));
  EXPECT_EQ(floatArgs(out), (std::vector<float>{1, 0, 0, 24, 30, 23}));
  EXPECT_EQ(roi(out, 0, {1, 1, 1, 1}), a.extent());
  EXPECT_EQ(roi(out, 1, {1, 1, 1, 1}), sheet.extent());
  // Each cell a white glyph on transparent, sitting on a baseline 3 up:
  // " .,:!-+=;iot76x0s&8%#@$".
  auto px = read(sheet, sheet.extent());
  EXPECT_TRUE(inkRows(px, 552, 0).empty());  // the space
  for (int cell : {1, 9, 15}) {  // '.', 'i', 'x'
    auto rows = inkRows(px, 552, cell);
    ASSERT_FALSE(rows.empty()) << cell;
    EXPECT_EQ(rows.front(), 3) << cell;
  }
  EXPECT_LT(inkRows(px, 552, 2).front(), 3);  // ',' reaches below the baseline
  // A later text changes nothing.
  f->setValue("inputString", std::string("ab"));
  EXPECT_TRUE(samplerArg(f->outputImage(), 1).sameObject(sheet));
  // A text set before the first output: its bytes, each a Mac Roman glyph.
  FilterRef two = made("ZE_ASCII_Art", a);
  two->setValue("inputString", std::string("ab"));
  out = two->outputImage();
  EXPECT_EQ(samplerArg(out, 1).extent(), (Rect{0, 0, 48, 30}));
  EXPECT_EQ(floatArg(out, 7), 2.0f);
  FilterRef bytes = made("ZE_ASCII_Art", a);
  bytes->setValue("inputString", std::string("\xC3\xA9"));  // one character, two bytes
  out = bytes->outputImage();
  EXPECT_EQ(floatArg(out, 7), 2.0f);
  EXPECT_FALSE(inkRows(read(samplerArg(out, 1), {0, 0, 48, 30}), 48, 0).empty());
  // Kernels by colour.
  f->setValue("inputColour", 0.99);
  EXPECT_EQ(kernelName(f->outputImage()), "ZE_ASCII_Art_ascii_desatToGray");
  f->setValue("inputColour", 1.0);
  EXPECT_EQ(kernelName(f->outputImage()), "ZE_ASCII_Art_ascii_desatToWhite");
  f->setValue("inputColour", NAN);
  EXPECT_EQ(kernelName(f->outputImage()), "ZE_ASCII_Art_ascii_desatToWhite");
  // Sizes at and past the limit.
  f->setValue("inputImage", flat(kRed, 5760, 3240));
  EXPECT_EQ(f->outputImage().extent(), (Rect{0, 0, 5760, 3240}));
  f->setValue("inputImage", flat(kRed, 5760, 3241));
  EXPECT_TRUE(isErrorImage(f->outputImage(), "FX 175"));
  // No sheet for an empty text or one wider than a buffer may be: the
  // picture itself, and nothing said; a sheet just within the width draws.
  for (const std::string& text : {std::string(), std::string(683, 'x')}) {
    FilterRef none = made("ZE_ASCII_Art", a);
    none->setValue("inputString", text);
    std::string said = capture([&] { out = none->outputImage(); });
    EXPECT_TRUE(out.sameObject(a));
    EXPECT_EQ(said, "");
  }
  FilterRef widest = made("ZE_ASCII_Art", a);
  widest->setValue("inputString", std::string(682, 'x'));
  EXPECT_EQ(samplerArg(widest->outputImage(), 1).extent(), (Rect{0, 0, 16368, 30}));

  // Read back: a white picture in one cell a side shows the last, densest
  // character of the sheet, white.
  FilterRef white = made("ZE_ASCII_Art", flat({1, 1, 1, 1}, 24, 30), {{"inputScale", 1}, {"inputColour", 1}});
  px = read(white->outputImage(), {0, 0, 24, 30});
  auto dollar = read(sheet, {22 * 24, 0, 24, 30});
  EXPECT_EQ(px, dollar);
}

TEST_F(PatternMosaic, LightsBlocksBarsLatticesAndLines) {
  Image hd = flat(kRed, 1920, 1080);
  Image out = made("ZELiteBrite", hd)->outputImage();
  ASSERT_EQ(kernelName(out), "ZE_LiteBrite_ledWall");
  EXPECT_EQ(vecArg(out, 2), (std::vector<float>{24, 24}));
  EXPECT_FLOAT_EQ(floatArg(out, 3), 10.8f);
  const Rect r = roi(out, 0, {0, 0, 100, 100});
  EXPECT_NEAR(r.x, -10.8, 1e-5);
  EXPECT_NEAR(r.width, 121.6, 1e-5);
  EXPECT_NEAR(r.y, -10.8, 1e-5);
  EXPECT_NEAR(r.height, 121.6, 1e-5);

  EXPECT_EQ(kernelName(made("ZEPillowBlocks", hd, {{"inputMode", 255}})->outputImage()),
            "ZE_PillowBlocks_pillowblocksAlpha");
  EXPECT_EQ(kernelName(made("ZEPillowBlocks", hd, {{"inputMode", 1}})->outputImage()),
            "ZE_PillowBlocks_pillowblocksAlpha");
  out = made("ZEPillowBlocks", hd, {{"inputSize", 7}})->outputImage();
  EXPECT_EQ(kernelName(out), "ZE_PillowBlocks_pillowblocks");
  EXPECT_EQ(floatArgs(out), (std::vector<float>{1, 1, 7, 20}));  // mixer, multiplier, size, divisions

  out = made("ZEBars", hd)->outputImage();
  EXPECT_EQ(kernelName(out), "ZE_Bars_horizontalBars");
  EXPECT_EQ(floatArg(out, 3), 0.5f);
  out = made("ZEBars", hd, {{"inputSize", 0.2}, {"inputMode", 2}})->outputImage();
  EXPECT_EQ(kernelName(out), "ZE_Bars_verticalBars");
  EXPECT_FLOAT_EQ(floatArg(out, 3), 0.8f);

  out = made("ZELattice", hd)->outputImage();
  EXPECT_EQ(kernelName(out), "ZE_Lattice_negLattice");
  EXPECT_FLOAT_EQ(floatArg(out, 4), 1.7777778f);
  EXPECT_EQ(kernelName(made("ZELattice", hd, {{"inputMode", 2}})->outputImage()), "ZE_Lattice_posLattice");

  out = made("ZELumaLines", hd, {{"inputScale", 12}, {"inputMode", 1}})->outputImage();
  EXPECT_EQ(kernelName(out), "ZE_LumaLines_lumaBlocks");
  EXPECT_EQ(roi(out, 0, {0, 0, 10, 10}), (Rect{-12, -12, 34, 34}));
  EXPECT_EQ(floatArgs(out), (std::vector<float>{1, 0, 0, 12}));

  out = made("ZE_TrafficSign", hd)->outputImage();
  EXPECT_EQ(kernelName(out), "ZE_TrafficSign_trafficSign");
  EXPECT_EQ(floatArgs(out), (std::vector<float>{0, 10, 1}));  // mixer 0 after the defaults
  EXPECT_TRUE(sameImage(out, flat(kRed, 16, 16), {0, 0, 16, 16}));

  // Read back: lights on at their middles, dark between them.
  auto px = read(made("ZELiteBrite", flat(kGreen, 32, 16), {{"inputDivisions", 4}, {"inputSize", 50}})->outputImage(),
                 {0, 0, 32, 16});
  const Rect b{0, 0, 32, 16};
  EXPECT_EQ(pixelAt(px, b, 4, 4)[1], 255);
  EXPECT_EQ(pixelAt(px, b, 0, 0)[1], 0);
  EXPECT_EQ(pixelAt(px, b, 12, 12)[1], 255);
  // Bars with no gap are the picture's middle lines: a flat picture stays.
  EXPECT_TRUE(allNear(made("ZEBars", flat(kRed, 16, 16), {{"inputSize", 1}})->outputImage(), {0, 0, 16, 16}, kRed));
}

TEST_F(PatternMosaic, BayerDitherPatternFirstLimitsAndScales) {
  Image a = flat({0.5f, 0.5f, 0.5f, 1}, 64, 32);
  FilterRef f = made("ZE_BayerDitherFromFile", a);
  Image pattern = flat({0.25f, 0.25f, 0.25f, 1}, 1024, 1024);
  f->setValue("bayerImage", pattern);
  Image out = f->outputImage();
  ASSERT_EQ(kernelName(out), "ZE_BayerDitherFromFile_bayerDither");
  EXPECT_TRUE(samplerArg(out, 0).sameObject(pattern));
  EXPECT_TRUE(samplerArg(out, 1).sameObject(a));
  EXPECT_EQ(roi(out, 0, {0, 0, 1, 1}), pattern.extent());
  EXPECT_EQ(roi(out, 1, {0, 0, 1, 1}), a.extent());
  EXPECT_EQ(out.extent(), a.extent());
  EXPECT_NEAR(floatArg(out, 2), 80 * 0.01568627451, 1e-6);
  EXPECT_NEAR(floatArg(out, 3), 2 * 127 * 0.01568627451 + 0.02, 1e-6);
  f->setValue("inputScale", 255.0);
  f->setValue("inputBrightness", 0.0);
  out = f->outputImage();
  EXPECT_NEAR(floatArg(out, 2), 4.0, 1e-6);
  EXPECT_FLOAT_EQ(floatArg(out, 3), 0.02f);
  f->setValue("inputBrightness", 255.0);
  EXPECT_NEAR(floatArg(f->outputImage(), 3), 8.02, 1e-5);
  // No pattern counts as none at all; too large a pattern or picture fails.
  FilterRef bare = made("ZE_BayerDitherFromFile", a);
  EXPECT_EQ(kernelName(bare->outputImage()), "ZE_BayerDitherFromFile_bayerDither");
  bare->setValue("bayerImage", flat(kRed, 1025, 1024));
  EXPECT_TRUE(isErrorImage(bare->outputImage(), "FX 150"));
  FilterRef big = made("ZE_BayerDitherFromFile", flat(kRed, 5000, 4753));
  EXPECT_TRUE(isErrorImage(big->outputImage(), "FX 150"));

  // Read back: a mid-grey picture through a two-level pattern: on where the
  // threshold is low, off where it is high.
  std::vector<std::uint8_t> two(2 * 1 * 4, 255);
  two[0] = two[1] = two[2] = 32;     // low threshold
  two[4] = two[5] = two[6] = 224;    // high
  f->setValue("bayerImage", memoryPicture(two, 2, 1));
  f->setValue("inputScale", 0.0);
  f->setValue("inputBrightness", 63.0);  // b about 2: grey 0.5 x b / 2 is about 0.5
  auto px = read(f->outputImage(), {0, 0, 4, 1});
  EXPECT_EQ(px[0], 255);
  EXPECT_EQ(px[4], 0);
  EXPECT_EQ(px[8], 255);
  EXPECT_EQ(px[4 + 3], 255);
}

TEST_F(PatternMosaic, MosaicsAndMetaballs) {
  Image a = flat(kRed, 64, 32), m = flat(kGreen, 16, 16);
  FilterRef f = made("ZE_Meta_Image", a, {{"inputScale", 7}, {"inputWidth", 8}, {"inputHeight", 4}});
  f->setValue("inputMetaImage", m);
  f->setValue("inputMixer", 0.0);
  Image out = f->outputImage();
  ASSERT_EQ(kernelName(out), "ZE_Meta_Image_metaImageOne");
  ASSERT_EQ(argCount(out), 8u);
  EXPECT_EQ(floatArg(out, 3), 1.0f);  // mixer 0: scale 1
  EXPECT_TRUE(samplerArg(out, 1).sameObject(m));
  EXPECT_EQ(roi(out, 0, {0, 0, 1, 1}), a.extent());
  EXPECT_EQ(roi(out, 1, {0, 0, 1, 1}), m.extent());
  f->setValue("inputMixer", 0.01);
  out = f->outputImage();
  EXPECT_EQ(floatArg(out, 3), 7.0f);
  EXPECT_EQ(floatArgs(out), (std::vector<float>{0.01f, 7, 0, 8, 4, 0}));
  f->setValue("inputImage", flat(kRed, 5760, 3240));
  f->setValue("inputMetaImage", flat(kRed, 5760, 3240));
  EXPECT_EQ(f->outputImage().extent(), (Rect{0, 0, 5760, 3240}));
  f->setValue("inputMetaImage", flat(kRed, 5760, 3241));
  EXPECT_TRUE(isErrorImage(f->outputImage(), "FX 176"));
  FilterRef lone = made("ZE_Meta_Image", a);  // no second picture: 0 x 0
  EXPECT_TRUE(roi(lone->outputImage(), 1, {0, 0, 1, 1}).isEmpty());

  FilterRef g = made("ZE_Meta_Image2", a, {{"inputDivisor", 16}, {"inputColorMix", 30}});
  out = g->outputImage();
  ASSERT_EQ(kernelName(out), "ZE_Meta_Image2_metaImageTwo");
  EXPECT_EQ(vecArg(out, 1), (std::vector<float>{16, 16}));
  EXPECT_EQ(floatArgs(out), (std::vector<float>{30, 1}));  // colour mix, then the mixer
  EXPECT_EQ(roi(out, 0, {3, 3, 2, 2}), a.extent());
  g->setValue("inputImage", flat(kRed, 5760, 3241));
  EXPECT_TRUE(isErrorImage(g->outputImage(), "FX 193"));

  FilterRef balls = made("ZE_MetaBalls", flat({1, 1, 1, 1}, 40, 40, 30, 30), {{"inputBlur", 15}, {"inputThreshold", 127}});
  out = balls->outputImage();
  ASSERT_EQ(kernelName(out), "ZE_MetaBalls_lumaKey");
  EXPECT_NEAR(floatArg(out, 1), 0.4196, 1e-4);
  EXPECT_EQ(floatArgs(out), (std::vector<float>{floatArg(out, 1), 0, 0, 0}));  // unset colours: 0
  EXPECT_EQ(out.extent(), (Rect{-15, -15, 130, 130}));  // the blur's larger extent
  EXPECT_EQ(roi(out, 0, {0, 0, 10, 10}), (Rect{-1, -1, 12, 12}));
  EXPECT_EQ(kernelName(samplerArg(out, 0)), "zf_gaussian");
  FilterRef plain = made("ZE_MetaBalls", flat(kRed, 100, 100));
  out = plain->outputImage();
  EXPECT_NEAR(floatArg(out, 1), 0.4458, 1e-4);
  EXPECT_EQ(out.extent(), (Rect{-30, -30, 160, 160}));
  // Read back: a white square keyed in the colour given, its corners rounded.
  balls->setValue("inputRed", 255.0);
  balls->setValue("inputBlue", 127.5);
  auto px = read(balls->outputImage(), {0, 0, 100, 100});
  const Rect b{0, 0, 100, 100};
  EXPECT_EQ(pixelAt(px, b, 50, 50)[0], 255);
  EXPECT_NEAR(pixelAt(px, b, 50, 50)[2], 128, 1);
  EXPECT_EQ(pixelAt(px, b, 50, 50)[3], 255);
  EXPECT_EQ(pixelAt(px, b, 5, 5)[3], 0);
  EXPECT_EQ(pixelAt(px, b, 31, 31)[3], 0);  // the corner, rounded off
}

}  // namespace
