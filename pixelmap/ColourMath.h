#pragma once
// Colour constants of the pixel types: the white points, the sRGB (D65)
// matrices, Bradford chromatic adaptation and the transfer curves.
namespace zelo {

// White point index: 0 D50, 1 D55, 2 D60, 3 D65, 4 D75; other values D65.
const double* WhitePointChromaticity(int whitePoint);
// Bradford adaptation of XYZ in place, between D65 and the white point
// (identity for D65 and unknown indexes).
void AdaptToD65(int whitePoint, double xyz[3]);
void AdaptFromD65(int whitePoint, double xyz[3]);
void LinearRgbFromXyz(const double xyz[3], double rgb[3]);
void XyzFromLinearRgb(const double rgb[3], double xyz[3]);
// Encoding of a linear value: 1 the sRGB curve, 2 power 1/2.2, other 1/2.4.
double EncodeLinear(int function, double v);
// Linearisation: 1 the sRGB curve, 2 power 2.2, any other power 2.4.
float DecodeToLinear(int function, float v);

}  // namespace zelo
