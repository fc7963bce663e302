// The pixel types as one table of cases, and the blend and merge rules.
#include <gtest/gtest.h>

#include <vector>

#include "pixelmap/PixelTypes.h"
#include "pixelmap/WhitePoints.h"

namespace {

using zelo::PixelColourInput;
using zelo::PixelRecord;

PixelRecord Pixel(uint32_t type) {
  PixelRecord p;
  p.pixelType = type;
  p.level = 1;
  p.cieFactor = 0.8f;
  p.cieWhitePoint = 3;
  p.cieLinearFunc = 0;
  for (int i = 0; i < 3; ++i) p.rgbw2Tuning[i] = p.amberWhite[i] = p.limeWhite[i] = 1;
  return p;
}

uint16_t Wide(int v8) {
  return static_cast<uint16_t>(v8 * 257);
}

std::vector<int> Convert(const PixelRecord& p, const PixelColourInput& in) {
  uint8_t out[zelo::kMaxPixelChannels];
  const int n = zelo::ConvertPixel(p, in, out);
  return std::vector<int>(out, out + n);
}

TEST(PixelTypes, ConversionTable) {
  const std::string amber = "0,63,255";
  zelo::SetAmberWhitePoint(&amber);
  struct Case {
    uint32_t type;
    int r, g, b;
    float level;
    std::vector<int> out;
  } cases[] = {
      {1, 255, 255, 255, 1, {255, 255, 255}},
      {6, 255, 255, 255, 1, {0, 0, 0}},
      {7, 255, 0, 128, 1, {0, 127, 255}},
      {14, 10, 20, 30, 1, {10, 30, 20}},
      {24, 255, 255, 255, 0.5f, {0x80, 0x00, 0x80, 0x00, 0x80, 0x00}},
      {37, 255, 128, 0, 1, {255, 128, 0, 0}},
      {37, 200, 200, 200, 1, {0, 0, 0, 200}},
      {29, 0, 255, 0, 1, {85, 255, 255}},
      {52, 0, 0, 0, 1, {100, 105}},
      {56, 255, 255, 255, 1, {255}},
      {2, 255, 255, 255, 1, {255}},
      {28, 10, 200, 30, 1, {200}},
      {3, 255, 255, 255, 1, {}},
      {0, 255, 255, 255, 1, {}},
      {64, 255, 255, 255, 1, {}},
  };
  for (const Case& c : cases) {
    PixelColourInput in;
    in.sample[0] = Wide(c.r), in.sample[1] = Wide(c.g), in.sample[2] = Wide(c.b), in.sample[3] = 65535;
    in.level = c.level;
    in.amberGain = zelo::AmberWhitePoint().gains()[1];
    EXPECT_EQ(Convert(Pixel(c.type), in), c.out) << "type " << c.type;
  }
  // Amber with the default white point: all red and green go to amber.
  PixelRecord p = Pixel(38);
  std::copy_n(zelo::AmberWhitePoint().fractions(), 3, p.amberWhite);
  PixelColourInput in;
  in.sample[0] = Wide(255), in.sample[1] = Wide(192), in.sample[3] = 65535;
  in.amberGain = zelo::AmberWhitePoint().gains()[1];
  EXPECT_EQ(Convert(p, in), (std::vector<int>{0, 0, 0, 255}));
  // With the sample-white flag the model types give their plain colour and
  // the added emitter comes from alpha.
  PixelColourInput white;
  white.sample[0] = white.sample[1] = white.sample[2] = white.sample[3] = 65535;
  white.kr = 0, white.kg = 1, white.kb = 0, white.kw = 0.5f;
  white.sampleWhite = true;
  EXPECT_EQ(Convert(Pixel(6), white), (std::vector<int>{0, 255, 0}));
  EXPECT_EQ(Convert(Pixel(37), white), (std::vector<int>{0, 255, 0, 127}));
  EXPECT_EQ(Convert(Pixel(29), white), (std::vector<int>{0, 255, 0}));
  // Type 21 and 22 are the fixed channels of their park values.
  PixelRecord fixed = Pixel(22);
  fixed.park1 = 0x1234, fixed.park2 = 0x00AB;
  EXPECT_EQ(Convert(fixed, in), (std::vector<int>{0x34, 0xAB}));
}

// A sample below full, so that scaling by the input cannot pass for copying
// it: (200, 100, 40) x (128, 255, 64) / 255, truncated, and in[3] as it is.
TEST(PixelTypes, MergeWithInputScalesAndPassesThrough) {
  const uint8_t input[] = {128, 255, 64, 77};
  PixelColourInput in;
  in.sample[0] = Wide(200), in.sample[1] = Wide(100), in.sample[2] = Wide(40), in.sample[3] = 65535;
  in.input = input;
  in.inputCount = 4;
  for (int mergeType : {7, 8, 9}) {
    uint8_t values[zelo::kMaxPixelChannels];
    const PixelRecord p = Pixel(19);
    const int n = zelo::ConvertPixel(p, in, values);
    ASSERT_EQ(n, 4);
    EXPECT_EQ(std::vector<int>(values, values + 3), (std::vector<int>{200, 100, 40})) << mergeType;
    zelo::MergePixelWithInput(p, in, mergeType, 4, values, n);
    EXPECT_EQ(std::vector<int>(values, values + 4), (std::vector<int>{100, 100, 10, 77})) << mergeType;
  }
}

TEST(PixelTypes, BlendsTowardsTheOverlay) {
  PixelColourInput in;
  in.sample[0] = Wide(100), in.sample[3] = 65535;
  const PixelRecord p = Pixel(1);
  uint8_t values[zelo::kMaxPixelChannels];
  int n = zelo::ConvertPixel(p, in, values);
  zelo::PixelBlend b;
  b.mode = zelo::kBlendCrossfade;
  b.overlay[0] = 0, b.overlay[1] = 1, b.overlay[2] = 0;
  b.intensity = 0.5f;
  ASSERT_TRUE(zelo::BlendPixel(p, in, b, values, n));
  EXPECT_EQ(std::vector<int>(values, values + 3), (std::vector<int>{50, 128, 0}));
  n = zelo::ConvertPixel(p, in, values);
  b.mode = zelo::kBlendHighest;
  b.overlay[0] = 0.2f;
  ASSERT_TRUE(zelo::BlendPixel(p, in, b, values, n));
  EXPECT_EQ(std::vector<int>(values, values + 3), (std::vector<int>{100, 255, 0}));
  // A type without channels has no blend.
  EXPECT_FALSE(zelo::BlendPixel(Pixel(4), in, b, values, 0));
}

}  // namespace
