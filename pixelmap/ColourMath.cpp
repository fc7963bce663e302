/*
 * Converts colours between linear RGB and XYZ, moves XYZ between D65 and four other white points,
 * and applies or removes a transfer curve. XYZ under another white goes through AdaptToD65 before
 * LinearRgbFromXyz; the way back is XyzFromLinearRgb, then AdaptFromD65. The adaptation matrices
 * are built once, on first use, and only read afterwards. A white point index outside 0 to 4
 * counts as D65.
 */
#include "pixelmap/ColourMath.h"

#include <cmath>

namespace zelo {
namespace {

constexpr double kWhitePoints[5][2] = {
    {0.34567, 0.35850}, {0.33242, 0.34743}, {0.32163, 0.33774}, {0.31271, 0.32902}, {0.29902, 0.31485}};
constexpr int kD65 = 3;
constexpr int kD60 = 2;
// D60 from D65 in the cone space, as the fixtures' CIE tables were built.
constexpr double kD60ConeGains[3] = {1.015502, 0.9958435, 0.9242584};

constexpr double kBradford[3][3] = {
    {0.8951, 0.2664, -0.1614}, {-0.7502, 1.7135, 0.0367}, {0.0389, -0.0685, 1.0296}};
constexpr double kBradfordInverse[3][3] = {
    {0.9869929, -0.1470543, 0.1599627}, {0.4323053, 0.5183603, 0.0492912}, {-0.0085287, 0.0400428, 0.9684867}};
constexpr double kRgbToXyz[3][3] = {
    {0.4124564, 0.3575761, 0.1804375}, {0.2126729, 0.7151522, 0.072175}, {0.0193339, 0.119192, 0.9503041}};
constexpr double kXyzToRgb[3][3] = {
    {3.2404542, -1.5371385, -0.4985314}, {-0.9692660, 1.8760108, 0.0415560}, {0.0556434, -0.2040259, 1.0572252}};

// The result is collected in r first, so in and out may be the same array, as in the two
// adaptation functions.
void Apply(const double m[3][3], const double in[3], double out[3]) {
  double r[3];
  for (int i = 0; i < 3; ++i) r[i] = m[i][0] * in[0] + m[i][1] * in[1] + m[i][2] * in[2];
  for (int i = 0; i < 3; ++i) out[i] = r[i];
}

struct Adaptation {
  double fromD65[5][3][3];
  double toD65[5][3][3];
  Adaptation() {
    double cone65[3];
    const double w65[3] = {kWhitePoints[kD65][0] / kWhitePoints[kD65][1], 1.0,
                           (1 - kWhitePoints[kD65][0] - kWhitePoints[kD65][1]) / kWhitePoints[kD65][1]};
    Apply(kBradford, w65, cone65);
    for (int wp = 0; wp < 5; ++wp) {
      double gains[3];
      if (wp == kD60) {
        for (int i = 0; i < 3; ++i) gains[i] = kD60ConeGains[i];
      } else {
        const double x = kWhitePoints[wp][0], y = kWhitePoints[wp][1];
        const double w[3] = {x / y, 1.0, (1 - x - y) / y};
        double cone[3];
        Apply(kBradford, w, cone);
        for (int i = 0; i < 3; ++i) gains[i] = wp == kD65 ? 1.0 : cone[i] / cone65[i];
      }
      // Multiplies inverse Bradford, the diagonal gains and Bradford. Dividing by the gains
      // instead of multiplying gives the opposite direction, so the two matrices undo each other
      // up to rounding, also with the fixed D60 gains.
      for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
          double f = 0, t = 0;
          for (int k = 0; k < 3; ++k) {
            f += kBradfordInverse[i][k] * gains[k] * kBradford[k][j];
            t += kBradfordInverse[i][k] / gains[k] * kBradford[k][j];
          }
          fromD65[wp][i][j] = f;
          toD65[wp][i][j] = t;
        }
    }
  }
};

const Adaptation& Tables() {
  static const Adaptation tables;
  return tables;
}

}  // namespace

const double* WhitePointChromaticity(int wp) {
  return kWhitePoints[wp >= 0 && wp <= 4 ? wp : kD65];
}

void AdaptToD65(int wp, double xyz[3]) {
  if (wp < 0 || wp > 4 || wp == kD65) return;
  Apply(Tables().toD65[wp], xyz, xyz);
}

void AdaptFromD65(int wp, double xyz[3]) {
  if (wp < 0 || wp > 4 || wp == kD65) return;
  Apply(Tables().fromD65[wp], xyz, xyz);
}

void LinearRgbFromXyz(const double xyz[3], double rgb[3]) {
  Apply(kXyzToRgb, xyz, rgb);
}

void XyzFromLinearRgb(const double rgb[3], double xyz[3]) {
  Apply(kRgbToXyz, rgb, xyz);
}

// Function 1 is the sRGB curve with its linear start, 2 a power of 2.2, and other values a power
// of 2.4. The pure powers need v >= 0, as std::pow gives NaN for a negative base here.
double EncodeLinear(int function, double v) {
  if (function == 1) return v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
  if (function == 2) return std::pow(v, 1 / 2.2);
  return std::pow(v, 1 / 2.4);
}

float DecodeToLinear(int function, float v) {
  switch (function) {
    // The threshold matches the encoder's: 0.04045 / 12.92 is 0.0031308.
    case 1: return v <= 0.04045f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f);
    case 2: return std::pow(v, 2.2f);
    default: return std::pow(v, 2.4f);
  }
}

}  // namespace zelo
