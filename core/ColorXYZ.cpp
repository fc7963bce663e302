/*
 * Converts an XYZ colour to an opaque sRGB device colour through a matrix and the sRGB transfer
 * curve.
 */
#include "core/ColorXYZ.h"

#include <algorithm>
#include <cmath>

namespace zelo {

namespace {

// XYZ (D65) to linear sRGB, IEC 61966-2-1.
constexpr double kXyzToLinearSrgb[3][3] = {{3.2404542, -1.5371385, -0.4985314},
                                           {-0.9692660, 1.8760108, 0.0415560},
                                           {0.0556434, -0.2040259, 1.0572252}};

float encode(double linear) {
  // Colours outside the sRGB gamut give components below 0 or above 1, and each is clipped
  // separately. A linear 0.5 encodes to about 0.735.
  linear = std::clamp(linear, 0.0, 1.0);
  double v = linear <= 0.0031308 ? 12.92 * linear : 1.055 * std::pow(linear, 1 / 2.4) - 0.055;
  return static_cast<float>(std::clamp(v, 0.0, 1.0));
}

}  // namespace

DeviceColor ColorWithXYZ(double x, double y, double z) {
  // Clamping would not remove a NaN, so non-finite input becomes opaque black here.
  if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z)) return DeviceColor{0, 0, 0, 1};
  const double xyz[3] = {x, y, z};
  double rgb[3];
  for (int i = 0; i < 3; ++i)
    rgb[i] =
        kXyzToLinearSrgb[i][0] * xyz[0] + kXyzToLinearSrgb[i][1] * xyz[1] + kXyzToLinearSrgb[i][2] * xyz[2];
  return DeviceColor{encode(rgb[0]), encode(rgb[1]), encode(rgb[2]), 1};
}

}  // namespace zelo
