/*
 * Builds immutable colours tagged with a colour-space name, reads their components back as white,
 * RGB or HSV, and converts them between spaces. The plain factories funnel into MakePlainColor,
 * and the contrast constructors adjust their values first and then use the calibrated factories.
 * The number of stored components, not the space name, decides how a colour is read: four mean
 * red, green, blue and alpha, and other counts are read as white and alpha. The derived colours
 * are built from the virtual getters, so a subclass that overrides those is converted and blended
 * by its own values. The shared constants at the end are null until CreateColorConstants has run.
 */
#include "ui/toolkit/Color.h"

#include <cmath>

#include "core/ColorXYZ.h"
#include "core/StringFormat.h"
#include "ui/toolkit/ColorMath.h"

namespace zelo {

// Any name containing "Gray" matches, which takes in both generic gray spaces; the calibrated and
// device names lack that word and are compared whole.
bool IsWhiteColorSpaceName(std::string_view name) {
  return name == kCalibratedWhiteColorSpace || name == kCalibratedBlackColorSpace ||
         name == kDeviceWhiteColorSpace || name.find("Generic Gray") != std::string_view::npos ||
         name.find("Gray") != std::string_view::npos;
}

bool IsRgbColorSpaceName(std::string_view name) { return name.find("RGB") != std::string_view::npos; }

// ---- CG colours ----

CGColorRef CGColorCreate(std::string_view space, std::vector<double> components) {
  return std::make_shared<const CGColor>(CGColor{std::string(space), std::move(components)});
}

CGColorRef CGColorCreateGenericGray(double white, double alpha) {
  return CGColorCreate(kGenericGrayColorSpace, {white, alpha});
}

CGColorRef CGColorCreateGenericRGB(double r, double g, double b, double a) {
  return CGColorCreate(kGenericRGBColorSpace, {r, g, b, a});
}

CGColorRef CGColorCreateDeviceRGB(double r, double g, double b, double a) {
  return CGColorCreate(kDeviceRGBColorSpace, {r, g, b, a});
}

// ---- Plain colours ----

Color::Color(std::string_view space, std::vector<double> components)
    : space_(space), components_(std::move(components)) {}

// The constructor is protected, so this friend calls new directly instead of make_shared. Handing
// the object to a shared_ptr at once is also what lets shared_from_this work in
// colorUsingColorSpaceName.
ColorRef MakePlainColor(std::string_view space, std::vector<double> components) {
  return std::shared_ptr<const Color>(new Color(space, std::move(components)));
}

ColorRef Color::colorWithCalibratedWhite(double white, double alpha) {
  return MakePlainColor(kCalibratedWhiteColorSpace, {white, alpha});
}

ColorRef Color::colorWithCalibratedRed(double r, double g, double b, double a) {
  return MakePlainColor(kCalibratedRGBColorSpace, {r, g, b, a});
}

ColorRef Color::colorWithDeviceRed(double r, double g, double b, double a) {
  return MakePlainColor(kDeviceRGBColorSpace, {r, g, b, a});
}

ColorRef Color::colorWithCalibratedHue(double h, double s, double v, double a) {
  // The hue circle is 0..1 here and sixths in the hexcone functions; a hue
  // of 1 is red again.
  const double sixths = std::fmod(std::isfinite(h) ? h : 0, 1.0) * 6;
  // A negative hue wraps round the circle: -0.25 becomes -1.5 sixths and then 4.5. Zero, negative
  // or NaN saturation skips the hexcone and gives a gray of brightness v, whatever the hue.
  const Rgb rgb = s > 0 ? HsvToRgb(float(sixths < 0 ? sixths + 6 : sixths), float(s), float(v))
                        : Rgb{float(v), float(v), float(v)};
  return colorWithCalibratedRed(rgb.red, rgb.green, rgb.blue, a);
}

ColorRef Color::colorWithCGColor(const CGColorRef& cg) {
  // The component count is not checked against the space beyond being non-zero; it alone decides
  // whether the new colour reads as white or RGB.
  if (!cg || cg->components.empty()) return nullptr;
  return MakePlainColor(cg->space, cg->components);
}

// The function-local static is built on the first call, and every later call returns the same
// object, so callers can compare the named colours by identity.
ColorRef Color::blackColor() {
  static const ColorRef c = colorWithCalibratedWhite(0, 1);
  return c;
}
ColorRef Color::whiteColor() {
  static const ColorRef c = colorWithCalibratedWhite(1, 1);
  return c;
}
ColorRef Color::grayColor() {
  static const ColorRef c = colorWithCalibratedWhite(0.5, 1);
  return c;
}
ColorRef Color::darkGrayColor() {
  static const ColorRef c = colorWithCalibratedWhite(1.0 / 3.0, 1);
  return c;
}
ColorRef Color::yellowColor() {
  static const ColorRef c = colorWithCalibratedRed(1, 1, 0, 1);
  return c;
}
ColorRef Color::redColor() {
  static const ColorRef c = colorWithCalibratedRed(1, 0, 0, 1);
  return c;
}
// Clear is black with alpha 0, so blending a colour toward it darkens the components as well as
// fading them.
ColorRef Color::clearColor() {
  static const ColorRef c = colorWithCalibratedWhite(0, 0);
  return c;
}

// ---- Contrast constructors ----

ColorRef Color::colorWithContrastWhite(double white, double alpha) {
  return colorWithCalibratedWhite(ContrastWhite(white, ContrastSettings()), alpha);
}

ColorRef Color::colorWithContrastHue(double h, double s, double b, double a) {
  // Only the brightness goes through the contrast curve; hue, saturation and alpha pass unchanged.
  return colorWithCalibratedHue(h, s, ContrastWhite(b, ContrastSettings()), a);
}

ColorRef Color::colorWithContrastRed(double r, double g, double b, double a) {
  const RgbD rgb = ContrastRgb(r, g, b, ContrastSettings());
  return colorWithCalibratedRed(rgb.red, rgb.green, rgb.blue, a);
}

// ---- Conversions ----

ColorRef Color::colorWithX(float x, float y, float z) {
  const DeviceColor c = ColorWithXYZ(x, y, z);
  return MakePlainColor(kGenericRGBColorSpace, {c.red, c.green, c.blue, 1.0});
}

ColorRef Color::colorWithRGBColor(RGBColor rgb) {
  // Dividing by 65535 rather than 65536 makes a full component exactly 1.0.
  return MakePlainColor(kGenericRGBColorSpace, {rgb.red / 65535.0, rgb.green / 65535.0, rgb.blue / 65535.0, 1.0});
}

// The components pass through float on the way, so a stored 0.1 comes back as about 0.1000000015.
// The result is never null: a colour without a device-RGB view gives transparent black.
CGColorRef Color::getCGColor() const {
  float c[4];
  getGLfloats(c);
  return CGColorCreateDeviceRGB(c[0], c[1], c[2], c[3]);
}

void Color::getGLfloats(float out[4]) const {
  // Zeroed first, so a failed conversion leaves transparent black rather than stale values.
  out[0] = out[1] = out[2] = out[3] = 0;
  const ColorRef device = colorUsingColorSpaceName(kDeviceRGBColorSpace);
  if (!device) return;
  double c[4] = {0, 0, 0, 0};
  const int n = device->getComponents(c);
  if (n == 4) {
    for (int k = 0; k < 4; ++k) out[k] = float(c[k]);
  } else if (n == 2) {
    // Reached when the device colour has only two components, as when a colour already named
    // device RGB holds just two and is returned unconverted.
    out[0] = out[1] = out[2] = float(c[0]);
    out[3] = float(c[1]);
  }
}

// ---- Components of a plain colour ----

int Color::numberOfComponents() const { return components_.size() == 4 ? 4 : 2; }

// RGB is reduced by a plain average, not a weighted luminance: pure red gives 1/3. The
// four-component getters index components_ directly, so a subclass that reports four components
// without storing them must override them.
double Color::whiteComponent() const {
  if (numberOfComponents() == 2) return components_.empty() ? 0 : components_[0];
  return (components_[0] + components_[1] + components_[2]) / 3;
}

double Color::redComponent() const { return numberOfComponents() == 4 ? components_[0] : whiteComponent(); }
double Color::greenComponent() const { return numberOfComponents() == 4 ? components_[1] : whiteComponent(); }
double Color::blueComponent() const { return numberOfComponents() == 4 ? components_[2] : whiteComponent(); }

double Color::alphaComponent() const {
  if (numberOfComponents() == 4) return components_[3];
  // A colour stored without an alpha counts as opaque.
  return components_.size() >= 2 ? components_[1] : 1;
}

double Color::brightnessComponent() const {
  return RgbToHsv(float(redComponent()), float(greenComponent()), float(blueComponent())).value;
}

double Color::hueComponent() const {
  const Hsv hsv = RgbToHsv(float(redComponent()), float(greenComponent()), float(blueComponent()));
  // Turns sixths back into the 0..1 scale of colorWithCalibratedHue, so 3 becomes 0.5. A hue of -1
  // is reported as 0.
  return hsv.hue == -1 ? 0 : hsv.hue / 6;
}

double Color::saturationComponent() const {
  return RgbToHsv(float(redComponent()), float(greenComponent()), float(blueComponent())).saturation;
}

void Color::getRed(double* r, double* g, double* b, double* a) const {
  if (r) *r = redComponent();
  if (g) *g = greenComponent();
  if (b) *b = blueComponent();
  if (a) *a = alphaComponent();
}

void Color::getWhite(double* w, double* a) const {
  if (w) *w = whiteComponent();
  if (a) *a = alphaComponent();
}

int Color::getComponents(double out[4]) const {
  if (numberOfComponents() == 4) {
    getRed(&out[0], &out[1], &out[2], &out[3]);
    return 4;
  }
  // Leaves out[2] and out[3] untouched, so callers must go by the returned count or clear the
  // array beforehand.
  getWhite(&out[0], &out[1]);
  return 2;
}

// ---- Derived colours ----

ColorRef Color::colorUsingColorSpaceName(std::string_view name) const {
  // No conversion is needed here, so the same object comes back and identity is kept.
  if (name == space_ || name == kCustomColorSpace) return shared_from_this();
  if (IsRgbColorSpaceName(name))
    return MakePlainColor(name, {redComponent(), greenComponent(), blueComponent(), alphaComponent()});
  // Going to white loses the hue: {1, 0, 0, 1} becomes {0.333, 1}, and converting that back to RGB
  // gives a gray.
  if (IsWhiteColorSpaceName(name)) return MakePlainColor(name, {whiteComponent(), alphaComponent()});
  return nullptr;
}

ColorRef Color::colorUsingColorSpace(const ColorSpace& space) const { return colorUsingColorSpaceName(space.name); }

ColorRef Color::blendedColorWithFraction(double f, const ColorRef& other) const {
  if (!other) return nullptr;
  double a[4], b[4];
  getRed(&a[0], &a[1], &a[2], &a[3]);
  other->getRed(&b[0], &b[1], &b[2], &b[3]);
  double c[4];
  // Alpha is mixed like the other components, without premultiplying. The fraction is not clamped:
  // from 0 toward 1, a fraction of 0.25 gives 0.25 and 1.5 gives 1.5.
  for (int k = 0; k < 4; ++k) c[k] = (1 - f) * a[k] + f * b[k];
  return colorWithCalibratedRed(c[0], c[1], c[2], c[3]);
}

ColorRef Color::colorWithAlphaComponent(double alpha) const {
  // Keeps the space and the component layout; only the alpha is replaced.
  if (numberOfComponents() == 2) return MakePlainColor(space_, {whiteComponent(), alpha});
  return MakePlainColor(space_, {redComponent(), greenComponent(), blueComponent(), alpha});
}

// Equality is exact, with no tolerance, and includes the space name: calibrated red and device red
// differ although their components match.
bool Color::isEqual(const Color& other) const {
  if (&other == this) return true;
  if (other.colorSpaceName() != colorSpaceName()) return false;
  double a[4] = {0, 0, 0, 0}, b[4] = {0, 0, 0, 0};
  const int n = getComponents(a);
  if (other.getComponents(b) != n) return false;
  for (int k = 0; k < n; ++k)
    if (a[k] != b[k]) return false;
  return true;
}

std::string Color::description() const {
  if (numberOfComponents() == 2) return StringWithFormat("%@ %f %f", space_, whiteComponent(), alphaComponent());
  return StringWithFormat("%@ %f %f %f %f", space_, redComponent(), greenComponent(), blueComponent(),
                          alphaComponent());
}

// ---- Colour constants ----

CGColorRef kMixTabColor1, kMixTabColor2, kMixTabColor3, kMixTabColor4, kMixTabColor5, kMixTabColor6, kMixTabColor7,
    kMixTabColor8, kMixTabColor9;
CGColorRef kHighlightOrange, kValueTextGreen, kValueTextGreenDim, kValueTextCyan, kValueTextCyanDim, kStateYellow;

void CreateColorConstants() {
  // kMixTabColor1 stands for the whole set. Once it is made, later calls return here and every
  // constant keeps its reference, which matters because CG colours are compared by identity. A new
  // constant has to be assigned below, in the same pass.
  if (kMixTabColor1) return;
  auto rgb = [](double r, double g, double b) { return CGColorCreateGenericRGB(r, g, b, 1); };
  kMixTabColor1 = rgb(0.047, 0.212, 0.337);
  kMixTabColor2 = rgb(0.2549019607843137, 0.16470588235294117, 0.27450980392156865);
  kMixTabColor3 = rgb(0.09, 0.173, 0.122);
  kMixTabColor4 = rgb(0.1450980392156863, 0.1607843137254902, 0.27450980392156865);
  kMixTabColor5 = rgb(0.30196078431372547, 0.16470588235294117, 0.22745098039215686);
  kMixTabColor6 = rgb(0.137, 0.29, 0.259);
  kMixTabColor7 = rgb(0.031, 0.133, 0.212);
  kMixTabColor8 = rgb(0.3215686274509804, 0.16470588235294117, 0.20392156862745098);
  kMixTabColor9 = rgb(0.353, 0.239, 0.114);
  kHighlightOrange = rgb(1, 0.5696498054474708, 0.012634470130464637);
  kValueTextGreen = rgb(0.615686274509804, 0.9686274509803922, 0.3215686274509804);
  kValueTextGreenDim = rgb(0.4666666666666667, 0.7294117647058823, 0.24705882352941178);
  kValueTextCyan = rgb(0.07058823529411765, 0.8784313725490196, 1);
  kValueTextCyanDim = rgb(0.36470588235294116, 0.7529411764705882, 0.7529411764705882);
  kStateYellow = rgb(0.94, 0.9, 0.18);
}

std::vector<CGColorRef> MixTabColors() {
  // Makes sure the constants exist before they are copied, so the list holds no null entries
  // whatever the order of calls.
  CreateColorConstants();
  static const CGColorRef red = CGColorCreateGenericRGB(1, 0, 0, 1);
  // Red sits at index 0, so index n holds kMixTabColor n. Each call returns a new vector, but the
  // references in it refer to the same colours.
  return {red,           kMixTabColor1, kMixTabColor2, kMixTabColor3, kMixTabColor4,
          kMixTabColor5, kMixTabColor6, kMixTabColor7, kMixTabColor8, kMixTabColor9};
}

}  // namespace zelo
