#pragma once
// The interface's colours: an immutable colour object in a named colour
// space, the program's contrast constructors and conversions, and the named
// colours and palette every editor draws with.
//
// Colours are shared, immutable objects (`ColorRef`); where the interface
// keeps a colour once ("the headerFillColor object") it hands out the same
// reference, so identity can be compared. Calibrated, device and generic RGB
// are all sRGB here, so converting between them keeps the components.
//
// No Qt here: drawing code turns a colour into a QColor (GraphicsContext.h).
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zelo {

// Colour-space names, as colours report them.
inline constexpr std::string_view kCalibratedRGBColorSpace = "NSCalibratedRGBColorSpace";
inline constexpr std::string_view kDeviceRGBColorSpace = "NSDeviceRGBColorSpace";
inline constexpr std::string_view kCalibratedWhiteColorSpace = "NSCalibratedWhiteColorSpace";
inline constexpr std::string_view kCalibratedBlackColorSpace = "NSCalibratedBlackColorSpace";
inline constexpr std::string_view kDeviceWhiteColorSpace = "NSDeviceWhiteColorSpace";
inline constexpr std::string_view kCustomColorSpace = "NSCustomColorSpace";
inline constexpr std::string_view kGenericRGBColorSpace = "Generic RGB";
inline constexpr std::string_view kGenericGrayColorSpace = "Generic Gray";
inline constexpr std::string_view kGenericGrayGamma22ColorSpace = "Generic Gray Gamma 2.2 Profile";

// True for the names whose colours have two components (a white and alpha).
bool IsWhiteColorSpaceName(std::string_view name);
// True for the names whose colours have four (red, green, blue, alpha).
bool IsRgbColorSpaceName(std::string_view name);

// ---- CG colours ----

// An immutable drawing colour: a colour space and its components, alpha
// last. Shared and compared by identity (the colour caches key on the
// reference).
struct CGColor {
  std::string space;
  std::vector<double> components;
};
using CGColorRef = std::shared_ptr<const CGColor>;

CGColorRef CGColorCreate(std::string_view space, std::vector<double> components);
CGColorRef CGColorCreateGenericGray(double white, double alpha);
CGColorRef CGColorCreateGenericRGB(double red, double green, double blue, double alpha);
CGColorRef CGColorCreateDeviceRGB(double red, double green, double blue, double alpha);

// Three 16-bit components, red first.
struct RGBColor {
  uint16_t red = 0, green = 0, blue = 0;
};

// A colour space by name (`colorUsingColorSpace:`).
struct ColorSpace {
  std::string name;
  static ColorSpace genericRGB() { return {std::string(kGenericRGBColorSpace)}; }
  static ColorSpace deviceRGB() { return {std::string(kDeviceRGBColorSpace)}; }
};

class Color;
using ColorRef = std::shared_ptr<const Color>;

class Color : public std::enable_shared_from_this<Color> {
 public:
  virtual ~Color() = default;

  // ---- Plain colours ----
  static ColorRef colorWithCalibratedWhite(double white, double alpha);
  static ColorRef colorWithCalibratedRed(double red, double green, double blue, double alpha);
  static ColorRef colorWithDeviceRed(double red, double green, double blue, double alpha);
  // Hue, saturation and brightness 0..1; an RGB colour in the calibrated space.
  static ColorRef colorWithCalibratedHue(double hue, double saturation, double brightness, double alpha);
  // A colour in the CG colour's space with its components; none without one.
  static ColorRef colorWithCGColor(const CGColorRef& cg);
  static ColorRef blackColor();
  static ColorRef whiteColor();
  static ColorRef grayColor();
  static ColorRef darkGrayColor();
  static ColorRef yellowColor();
  static ColorRef redColor();
  static ColorRef clearColor();

  // ---- Contrast constructors (always plain colours) ----
  // The first one called loads the contrast settings (ColorMath.h).
  static ColorRef colorWithContrastWhite(double white, double alpha);
  static ColorRef colorWithContrastHue(double hue, double saturation, double brightness, double alpha);
  static ColorRef colorWithContrastRed(double red, double green, double blue, double alpha);

  // ---- Conversions ----
  // CIE XYZ (D65) through ColorWithXYZ; black for components that are no
  // finite numbers.
  static ColorRef colorWithX(float x, float y, float z);
  // Each component / 65535, alpha 1, generic RGB.
  static ColorRef colorWithRGBColor(RGBColor rgb);
  // A new CG colour of the device-RGB components; the caller owns it.
  CGColorRef getCGColor() const;
  // Red, green, blue and alpha of the device-RGB view.
  void getGLfloats(float out[4]) const;

  // ---- Components ----
  virtual const std::string& colorSpaceName() const { return space_; }
  virtual int numberOfComponents() const;
  virtual double whiteComponent() const;
  virtual double redComponent() const;
  virtual double greenComponent() const;
  virtual double blueComponent() const;
  virtual double alphaComponent() const;
  virtual double brightnessComponent() const;
  virtual double hueComponent() const;
  virtual double saturationComponent() const;
  // Any destination may be null.
  virtual void getRed(double* red, double* green, double* blue, double* alpha) const;
  virtual void getWhite(double* white, double* alpha) const;
  // Writes numberOfComponents() values (red, green, blue, alpha or white,
  // alpha) and returns how many.
  virtual int getComponents(double out[4]) const;

  // ---- Derived colours ----
  // None for a space the colour cannot be shown in.
  virtual ColorRef colorUsingColorSpaceName(std::string_view name) const;
  virtual ColorRef colorUsingColorSpace(const ColorSpace& space) const;
  ColorRef colorUsingType() const { return colorUsingColorSpace(ColorSpace::genericRGB()); }
  // (1 - f) of this colour plus f of the other, in calibrated RGB.
  virtual ColorRef blendedColorWithFraction(double fraction, const ColorRef& other) const;
  virtual ColorRef colorWithAlphaComponent(double alpha) const;

  virtual bool isEqual(const Color& other) const;
  virtual std::string description() const;
  // 0: a component-based colour.
  int type() const { return 0; }

  // ---- Drawing: the current graphics context's fill and stroke colour ----
  // Nothing without a current context (GraphicsContext.h).
  virtual void set() const;
  virtual void setFill() const;
  virtual void setStroke() const;

  // ---- Named colours, each built once and kept ----
  static const ColorRef& textFillColor();
  static const ColorRef& boxFillColor();
  static const ColorRef& normalSolidFill();
  static const ColorRef& headerFillColor();
  static const ColorRef& defaultWindowBackgroundColor();
  static const ColorRef& timelineCursFillColor();
  static const ColorRef& floatingWindowColor();
  static const ColorRef& darkStrokeColor();
  static const ColorRef& darkerStrokeColor();
  static const ColorRef& dimTextColor();
  static const ColorRef& veryDimTextColor();
  static const ColorRef& tempHideColor();
  static const ColorRef& soloColor();
  // The two timeline colours follow TimelineSelectionRGBA only through
  // recomputeTimelineSelectionColor().
  static ColorRef timelineSelectionColor();
  static ColorRef timelineSelectionOverlayColor();
  static void recomputeTimelineSelectionColor();
  static const ColorRef& presetColor();
  static const ColorRef& overrideColor();
  static const ColorRef& defaultTextColor();
  static const ColorRef& toolTipColor();
  static const ColorRef& blueValChangedColor();
  static const ColorRef& greenIntensityDownColor();
  static const ColorRef& purpleValTrackedColor();
  static const ColorRef& submasterTextColor();
  static const ColorRef& manualControlTextColor();
  static const ColorRef& brownOtherConsoleColor();
  static const ColorRef& brownPassthroughArtnetAllColor();
  static const ColorRef& brownPassthroughArtnetAnyColor();
  static const ColorRef& darkBlueIndependentColor();
  static const ColorRef& darkBlueSearchColor();
  static const ColorRef& darkBlueSearchSelColor();
  static const ColorRef& corvelHighlight();
  static const ColorRef& corvelDimHighlight();
  static const ColorRef& corvelStatusHighlight();
  static const ColorRef& corvelConflict();
  static const ColorRef& grabHighlight();

 protected:
  // white spaces: {white, alpha}; RGB spaces: {red, green, blue, alpha}.
  Color(std::string_view space, std::vector<double> components);
  // Derived colours keep no platform components of their own.
  Color() = default;

 private:
  friend ColorRef MakePlainColor(std::string_view space, std::vector<double> components);
  std::string space_;
  std::vector<double> components_;
};

// A plain colour in the space with those components.
ColorRef MakePlainColor(std::string_view space, std::vector<double> components);

// ---- Palette ----

// Four floats 0..1. The records are process-wide and may be changed; the
// outputs map reads TimelineSelectionRGBA on every draw.
struct PaletteRGBA {
  float red, green, blue, alpha;
};
PaletteRGBA* PaletteDarkGrayRGBA();
PaletteRGBA* PaletteSelectionRedRGBA();
PaletteRGBA* PaletteShadeRGBA();
PaletteRGBA* PaletteLightGrayRGBA();
PaletteRGBA* PaletteMidGrayRGBA();
PaletteRGBA* TimelineSelectionRGBA();
// The cached colour of each record, built on first use.
const ColorRef& PaletteDarkGrayColor();
const ColorRef& PaletteSelectionRedColor();
const ColorRef& PaletteShadeColor();
const ColorRef& PaletteLightGrayColor();
const ColorRef& PaletteMidGrayColor();
// The colour of a generic-RGB CG colour of the record's floats.
ColorRef PaletteColorFromRGBA(const PaletteRGBA& rgba);
// PaletteSelectionRedColor with 0.35 of corvelHighlight: the selected rows
// of the scene table.
const ColorRef& TableSelectionHighlightColor();

// ---- Colour constants of the mixes editor, value editors and theme ----
//
// Device-independent (generic) RGB, alpha 1, made by CreateColorConstants()
// before the first window and never released; null before that.
extern CGColorRef kMixTabColor1, kMixTabColor2, kMixTabColor3, kMixTabColor4, kMixTabColor5, kMixTabColor6,
    kMixTabColor7, kMixTabColor8, kMixTabColor9;
extern CGColorRef kHighlightOrange, kValueTextGreen, kValueTextGreenDim, kValueTextCyan, kValueTextCyanDim,
    kStateYellow;
// Makes the constants; later calls keep them.
void CreateColorConstants();
// The mix tab list: the platform red, then kMixTabColor1 to kMixTabColor9.
std::vector<CGColorRef> MixTabColors();

}  // namespace zelo
