/*
 * Checks that ColorWithXYZ turns CIE XYZ values, scaled so that white has Y = 1, into opaque RGB
 * held between 0 and 1.
 */
#include "core/ColorXYZ.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

TEST(ColorXYZ, WhiteBlackPrimariesAndNonsense) {
  const zelo::DeviceColor white = zelo::ColorWithXYZ(0.95047, 1.0, 1.08883);  // D65
  EXPECT_NEAR(white.red, 1, 1e-3);
  EXPECT_NEAR(white.green, 1, 1e-3);
  EXPECT_NEAR(white.blue, 1, 1e-3);
  EXPECT_EQ(white.alpha, 1);
  const zelo::DeviceColor red = zelo::ColorWithXYZ(0.4124, 0.2126, 0.0193);  // the sRGB red primary
  EXPECT_NEAR(red.red, 1, 1e-3);
  EXPECT_NEAR(red.green, 0, 1e-3);
  EXPECT_NEAR(red.blue, 0, 1e-3);
  EXPECT_EQ(zelo::ColorWithXYZ(0, 0, 0), (zelo::DeviceColor{0, 0, 0, 1}));
  // Comparisons with NaN are false, so a plain clamp could let it through; opaque black is
  // expected.
  EXPECT_EQ(zelo::ColorWithXYZ(NAN, 0, 0), (zelo::DeviceColor{0, 0, 0, 1}));
  const zelo::DeviceColor bright = zelo::ColorWithXYZ(50, 50, 50);  // out of gamut: clamped
  EXPECT_EQ(bright.red, 1);
  EXPECT_FALSE(bright.isClear());
  EXPECT_TRUE(zelo::DeviceColor{}.isClear());
}

}  // namespace
