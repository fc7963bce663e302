#pragma once
// The program's own colour object: a colour kept both as its exact
// components and as 8-bit quantised ones, shown in six further colour spaces
// through child objects, and obtained through two caches so that equal
// requests share one object that lives for the whole process.
//
// - colorWithCalibratedWhite: 65,536 slots by quantised white and alpha;
//   the first request for a slot makes the colour from the exact values.
// - colorWithCGColor: 255 slots keyed by the CG colour reference (identity).
//   Once every slot holds another reference, colours are made and returned
//   uncached (logged the first time), never refused.
//
// Greys are asked for on nearly every draw, so equality and uniqueID work on
// the quantised integers. The caches share one mutex.
#include <array>
#include <memory>
#include <string>

#include "ui/toolkit/Color.h"

namespace zelo {

class ZVColor;
using ZVColorRef = std::shared_ptr<const ZVColor>;

// The colour record; a child holds a copy of its parent's.
struct ZVColorStruct {
  CGColorRef cgColor;          // as made: a generic grey, or the CG colour it came from
  ColorRef sharedColor;        // calibrated RGB of the quantised components / 255
  ColorRef sharedDeviceColor;  // sharedColor in device RGB
  CGColorRef deviceCGColor;    // CG colour of the device components
  bool isGray = false;
  double white = 0;
  int whiteInt = 0;
  double r = 0, g = 0, b = 0;
  int rInt = 0, gInt = 0, bInt = 0;
  bool isDevice = false;  // set in the device-RGB child only
  double deviceWhite = 0;
  double deviceRed = 0, deviceGreen = 0, deviceBlue = 0;
  int deviceWhiteInt = 0;
  int deviceRedInt = 0, deviceGreenInt = 0, deviceBlueInt = 0;
  double alpha = 0;
  int alphaInt = 0;
  std::string descr;
};

// The spaces of the six children, in order.
inline constexpr std::array<std::string_view, 6> kZVColorChildSpaces = {
    kDeviceRGBColorSpace,  kCalibratedWhiteColorSpace, kCalibratedBlackColorSpace,
    kGenericRGBColorSpace, kGenericGrayColorSpace,     kGenericGrayGamma22ColorSpace};

class ZVColor final : public Color {
 public:
  static ZVColorRef colorWithCalibratedWhite(double white, double alpha);
  // None for a CG colour without components.
  static ZVColorRef colorWithCGColor(const CGColorRef& cg);

  const ZVColorStruct& vars() const { return vars_; }
  const ZVColor* parent() const { return parent_; }
  // The child of a space of kZVColorChildSpaces; none for another name.
  ColorRef child(std::string_view space) const;
  const ColorRef& sharedDeviceColor() const { return vars_.sharedDeviceColor; }

  const std::string& colorSpaceName() const override { return spaceName_; }
  int numberOfComponents() const override;
  double whiteComponent() const override;
  double brightnessComponent() const override { return whiteComponent(); }
  double redComponent() const override;
  double greenComponent() const override;
  double blueComponent() const override;
  double alphaComponent() const override { return vars_.alpha; }
  double hueComponent() const override;
  double saturationComponent() const override;
  void getRed(double* red, double* green, double* blue, double* alpha) const override;
  void getWhite(double* white, double* alpha) const override;
  int getComponents(double out[4]) const override;
  // Hue (sixths, -1 for a grey), saturation and value.
  void hsv(float out[3]) const;

  ColorRef colorUsingColorSpaceName(std::string_view name) const override;
  // Without a name, the device's colour-space name is used.
  ColorRef colorUsingColorSpaceName(std::string_view name, std::string_view deviceColorSpaceName) const;
  ColorRef colorUsingColorSpace(const ColorSpace& space) const override;
  ColorRef blendedColorWithFraction(double fraction, const ColorRef& other) const override;
  ColorRef colorWithAlphaComponent(double alpha) const override;

  bool isEqual(const Color& other) const override;
  // Red in bits 24-31, green 16-23, blue 8-15, alpha 0-7 (quantised).
  uint32_t uniqueID() const;
  std::string description() const override { return vars_.descr; }

  void set() const override;
  void setFill() const override;
  void setStroke() const override;

 private:
  ZVColor() = default;
  void initWithWhite(double white, double alpha);
  bool initWithCGColor(const CGColorRef& cg);
  void finish();
  void makeDeviceView();
  void initChild(std::string_view space, const ZVColorStruct& vars, const ZVColor* parent);
  std::string describe() const;
  // The drawing colour: the device CG colour in the device space.
  const CGColorRef& drawingColor() const;
  // This colour as a shared reference (children through their parent).
  ColorRef self() const;

  const ZVColor* parent_ = nullptr;
  std::string spaceName_;
  ZVColorStruct vars_;
  std::array<std::unique_ptr<ZVColor>, 6> childColors_;
};

}  // namespace zelo
