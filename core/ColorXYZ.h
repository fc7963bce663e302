#pragma once
// Colours that profiles give as CIE XYZ components (slot colours of colour
// wheels), turned into a display colour without any platform colour
// service: XYZ (D65 white) to linear sRGB through the standard matrix, then
// the sRGB transfer curve. Components out of gamut are clamped.
namespace zelo {

struct DeviceColor {
  float red = 0, green = 0, blue = 0, alpha = 0;  // 0..1; the default is the clear colour

  bool isClear() const { return red == 0 && green == 0 && blue == 0 && alpha == 0; }
  bool operator==(const DeviceColor&) const = default;
};

// Alpha 1; black for components that are not finite numbers.
DeviceColor ColorWithXYZ(double x, double y, double z);

}  // namespace zelo
