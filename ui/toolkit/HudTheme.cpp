/*
 * Supplies the colours, gradients and shadows that themed controls ask for while drawing, and the
 * lookup that decides which theme answers. The base theme answers with mostly fixed device greys,
 * while the application theme overrides nearly all of them, mixing greys from the contrast rule
 * with colours parsed from a text dictionary. Values that the application theme caches sit in
 * build-once slots of the theme object, so the first request fixes them for that object's life.
 * Lookup tries the process-wide default theme first and then the keyed registry, each behind its
 * own mutex. Registering a theme updates both, so the last registration decides what theme()
 * answers.
 */
#include "ui/toolkit/HudTheme.h"

#include "ui/toolkit/ColorMath.h"
#include "ui/toolkit/ZVColor.h"

namespace zelo {

namespace {

// Channels run from 0 to 1, and the colour is used as given, without the contrast rule.
ColorRef Device(float r, float g, float b, double a) { return Color::colorWithDeviceRed(r, g, b, a); }
ColorRef DeviceGrey(float v, double a) { return Device(v, v, v, a); }
// Takes white as a fraction from 0 to 1, so callers with a 0..255 grey divide first: 57 becomes 57
// / 255.0, about 0.224.
ColorRef Contrast(double white, double alpha = 1) { return Color::colorWithContrastWhite(white, alpha); }
ColorRef Calibrated(double r, double g, double b, double a = 1) { return Color::colorWithCalibratedRed(r, g, b, a); }

GradientRef Two(ColorRef a, ColorRef b) { return Gradient::withColors(std::move(a), std::move(b)); }
GradientRef Stops(std::vector<GradientStop> stops) { return std::make_shared<const Gradient>(std::move(stops)); }

// Contrast whites (on the 0..255 scale) at locations.
GradientRef ContrastStops(std::initializer_list<std::pair<double, double>> stops) {
  // Divides each white by 255 but leaves the location alone, so {50, 0.25} becomes white 0.196 at
  // a quarter of the way. The stops keep the order of the list.
  std::vector<GradientStop> s;
  for (const auto& [white, at] : stops) s.push_back({Contrast(white / 255.0), at});
  return Stops(std::move(s));
}

GradientRef DeviceDarkGradient(double a) {  // knob and button greys
  return Two(Device(0.251f, 0.251f, 0.255f, a), DeviceGrey(0.118f, a));
}
GradientRef DeviceLightGradient(double a) {  // pushed and highlighted
  return Two(Device(0.451f, 0.451f, 0.455f, a), DeviceGrey(0.318f, a));
}
GradientRef NormalComplex(double a) {
  return Stops({{Device(0.324f, 0.331f, 0.347f, a), 0},
                {Device(0.245f, 0.253f, 0.269f, a), 0.5},
                {Device(0.206f, 0.214f, 0.233f, a), 0.5},
                {Device(0.139f, 0.147f, 0.167f, a), 1.0}});
}
// The stops of NormalComplex with 0.2 added to each colour channel, for example 0.324 to 0.524, so
// the hard edge at 0.5 stays in place. Change both tables together to keep that step even.
GradientRef PushedComplex(double a) {
  return Stops({{Device(0.524f, 0.531f, 0.547f, a), 0},
                {Device(0.445f, 0.453f, 0.469f, a), 0.5},
                {Device(0.406f, 0.414f, 0.433f, a), 0.5},
                {Device(0.339f, 0.347f, 0.367f, a), 1.0}});
}

// Guards gDefaultTheme. The pointer is copied out under the lock, so a caller's theme stays alive
// even if another thread replaces the default meanwhile.
std::mutex gDefaultThemeMutex;
HudThemeRef gDefaultTheme;

}  // namespace

// ---- Base values ----

GradientRef HudTheme::controlGradient() const {
  // A function static, built on the first call and shared by every theme object that does not
  // override this accessor. Nothing in it may therefore depend on the object.
  static const GradientRef g = Stops({{Color::colorWithCalibratedWhite(77 / 255.0, 1), 0},
                                      {Color::colorWithCalibratedWhite(64 / 255.0, 1), 0.1},
                                      {Color::colorWithCalibratedWhite(57 / 255.0, 1), 1.0}});
  return g;
}
GradientRef HudTheme::darkControlGradient() const {
  // The contrast rule is applied only when the static is built, so the gradient keeps the greys of
  // that first call.
  static const GradientRef g = ContrastStops({{76, 0}, {50, 0.25}, {43, 1.0}});
  return g;
}
GradientRef HudTheme::blackControlGradient() const {
  static const GradientRef g = ContrastStops({{63, 0}, {53, 0.25}, {33, 1.0}});
  return g;
}
GradientRef HudTheme::gradientWithColor(const ColorRef& c) const {
  // No colour gives no gradient, so a caller passing an optional colour has to handle a null
  // result.
  if (!c) return nullptr;
  // Starts with c blended by 0.5 with grey 76, goes on at 0.2 with c blended by only 0.15 with
  // grey 59, and ends in c itself. The tint is thus weakest at the start and pure at the end.
  return Stops({{c->blendedColorWithFraction(0.5, Contrast(76 / 255.0)), 0},
                {c->blendedColorWithFraction(0.15, Contrast(59 / 255.0)), 0.2},
                {c, 1.0}});
}
ColorRef HudTheme::scrollerStroke() const { return Device(0.749f, 0.761f, 0.788f, 1); }
ColorRef HudTheme::strokeColor() const { return Device(0.749f, 0.761f, 0.788f, 1); }
// The alpha comes from a virtual call, so a subclass that overrides only disabledAlphaValue
// changes this colour too. With the base value the stroke has alpha 0.2.
ColorRef HudTheme::disabledStrokeColor() const { return Device(0.749f, 0.761f, 0.788f, disabledAlphaValue()); }
GradientRef HudTheme::scrollerKnobGradient() const {
  return Two(Device(0.631f, 0.639f, 0.655f, 1), Device(0.439f, 0.447f, 0.471f, 1));
}
GradientRef HudTheme::scrollerTrackGradient() const { return Two(DeviceGrey(0.137f, 0.75), DeviceGrey(0.278f, 0.75)); }
// Uses the scroller's own alpha, 0.5 in the base theme, and not alphaValue, which is 0.6 there.
GradientRef HudTheme::scrollerArrowNormalGradient() const { return DeviceDarkGradient(scrollerAlphaValue()); }
GradientRef HudTheme::scrollerArrowPushedGradient() const { return DeviceLightGradient(scrollerAlphaValue()); }
ColorRef HudTheme::sliderTrackColor() const { return DeviceGrey(0.318f, alphaValue()); }
ColorRef HudTheme::disabledSliderTrackColor() const { return DeviceGrey(0.318f, disabledAlphaValue()); }
GradientRef HudTheme::knobColor() const { return DeviceDarkGradient(1); }
GradientRef HudTheme::disabledKnobColor() const { return DeviceDarkGradient(1); }
GradientRef HudTheme::tableHeaderCellNormalFill() const { return DeviceDarkGradient(1); }
GradientRef HudTheme::highlightKnobColor() const { return DeviceLightGradient(1); }
GradientRef HudTheme::tableHeaderCellPushedFill() const { return DeviceLightGradient(1); }
GradientRef HudTheme::tableHeaderCellSelectedFill() const {
  return Two(Device(0.651f, 0.651f, 0.655f, 1), DeviceGrey(0.518f, 1));
}
ColorRef HudTheme::textFillColor() const { return DeviceGrey(0.224f, 0.95); }
ColorRef HudTheme::selectionHighlightActiveColor() const { return Color::darkGrayColor(); }
ColorRef HudTheme::selectionHighlightInActiveColor() const { return Color::darkGrayColor(); }
ColorRef HudTheme::selectionTextActiveColor() const { return Color::whiteColor(); }
ColorRef HudTheme::selectionTextInActiveColor() const { return Color::whiteColor(); }
ColorRef HudTheme::textColor() const { return Color::whiteColor(); }
ColorRef HudTheme::placeholderTextColor() const { return Color::grayColor(); }
ColorRef HudTheme::cellSelectedTextColor() const { return Color::blackColor(); }
GradientRef HudTheme::progressTrackGradient() const {
  return Two(Calibrated(0.125, 0.125, 0.125), Calibrated(0.208, 0.208, 0.208));
}
ColorRef HudTheme::grayCellHighlightColor() const {
  static const ColorRef c = Color::colorWithCalibratedWhite(104 / 255.0, 1);
  return c;
}
ColorRef HudTheme::cellHighlightColor() const { return Device(0.549f, 0.561f, 0.588f, 1); }
ColorRef HudTheme::alternatingRowColor(int odd) const {
  // Both statics are filled by the first call, and later calls on other objects get the same two
  // colours. The odd one is the base table background, which has alpha 0 and lets whatever lies
  // behind the row show through.
  static const ColorRef odds = tableBackgroundColor();
  static const ColorRef evens = Contrast(54 / 255.0);
  return odd ? odds : evens;
}
std::vector<ColorRef> HudTheme::cellAlternatingRowColors() const {
  static const std::vector<ColorRef> colors = {tableBackgroundColor(), Contrast(54 / 255.0)};
  return colors;
}
ColorRef HudTheme::emptyTableColor() const {
  static const ColorRef c = Contrast(42 / 255.0);
  return c;
}
ColorRef HudTheme::rowOutlineColor() const {
  static const ColorRef c = Contrast(90 / 255.0);
  return c;
}
ColorRef HudTheme::cellEditingFillColor() const { return DeviceGrey(0.141f, alphaValue()); }
ColorRef HudTheme::normalSolidFill() const { return DeviceGrey(0.141f, alphaValue()); }
ColorRef HudTheme::disabledNormalSolidFill() const { return DeviceGrey(0.141f, disabledAlphaValue()); }
ColorRef HudTheme::pushedSolidFill() const { return DeviceGrey(0.941f, alphaValue()); }
ColorRef HudTheme::highlightSolidFill() const { return DeviceGrey(0.941f, alphaValue()); }
// Black with alpha 0, so filling with it paints nothing.
ColorRef HudTheme::tableBackgroundColor() const { return Calibrated(0, 0, 0, 0); }
ColorRef HudTheme::tableHeaderCellBorderColor() const { return Device(0.349f, 0.361f, 0.388f, 1); }
GradientRef HudTheme::normalGradient() const { return DeviceDarkGradient(alphaValue()); }
GradientRef HudTheme::disabledNormalGradient() const { return DeviceDarkGradient(disabledAlphaValue()); }
GradientRef HudTheme::pushedGradient() const { return DeviceLightGradient(alphaValue()); }
GradientRef HudTheme::highlightGradient() const { return DeviceLightGradient(alphaValue()); }
// Goes through the virtual pushedGradient, so a subclass that overrides only that one changes the
// pressure look as well.
GradientRef HudTheme::pressureGradient() const { return pushedGradient(); }
GradientRef HudTheme::normalComplexGradient() const { return NormalComplex(alphaValue()); }
GradientRef HudTheme::disabledNormalComplexGradient() const { return NormalComplex(disabledAlphaValue()); }
GradientRef HudTheme::pushedComplexGradient() const { return PushedComplex(alphaValue()); }
GradientRef HudTheme::highlightComplexGradient() const { return PushedComplex(alphaValue()); }
ColorRef HudTheme::darkStrokeColor() const { return Calibrated(0.149, 0.149, 0.149, 1); }
ColorRef HudTheme::darkerStrokeColor() const { return Calibrated(20 / 255.0, 20 / 255.0, 20 / 255.0, 20 / 255.0); }
ColorRef HudTheme::disabledTextColor() const { return Device(1, 1, 1, disabledAlphaValue()); }
// The numbers are blur radius, x offset and y offset: a blur of 2 moved by -1 vertically.
ShadowRef HudTheme::dropShadow() const { return MakeShadow(Color::blackColor(), 2, 0, -1); }
ShadowRef HudTheme::miniDropShadow() const { return MakeShadow(Color::blackColor(), 2, 0, -1); }
// Both offsets are zero, so the glow spreads evenly round the control.
ShadowRef HudTheme::focusRing() const { return MakeShadow(Color::whiteColor(), 3, 0, 0); }

// A null theme is accepted and clears the default, after which theme() answers from the registry
// again.
void HudTheme::setDefaultTheme(HudThemeRef theme) {
  std::lock_guard lock(gDefaultThemeMutex);
  gDefaultTheme = std::move(theme);
}

HudThemeRef HudTheme::defaultTheme() {
  std::lock_guard lock(gDefaultThemeMutex);
  return gDefaultTheme;
}

// ---- The registry ----

HudThemeManager::HudThemeManager() {
  // One base object serves both keys, so a lookup finds a theme before anything is registered. The
  // "gradientTheme" entry must exist from here on, because theme(key) falls back to it without
  // checking.
  auto base = std::make_shared<HudTheme>();
  themes_["flatTheme"] = base;
  themes_["gradientTheme"] = base;
}

HudThemeManager& HudThemeManager::keyedManager() {
  // Created on the first call, which the language makes safe against concurrent first callers, and
  // kept until the process ends.
  static HudThemeManager manager;
  return manager;
}

void HudThemeManager::setTheme(HudThemeRef theme, const std::string& key) {
  {
    // The inner block releases this lock before setDefaultTheme takes the other mutex, so the two
    // are never held together and cannot deadlock. Another thread may briefly see the new registry
    // entry with the old default.
    std::lock_guard lock(mutex_);
    themes_[key] = theme;
  }
  // Runs whatever the key is: registering "flatTheme" after "gradientTheme" would make the flat
  // theme the answer of theme().
  HudTheme::setDefaultTheme(std::move(theme));
}

HudThemeRef HudThemeManager::theme(const std::string& key) const {
  std::lock_guard lock(mutex_);
  auto it = themes_.find(key);
  // An entry holding null counts as missing and falls through to the "gradientTheme" entry.
  if (it != themes_.end() && it->second) return it->second;
  // at() does not throw here, since the constructor adds this key and no method erases entries.
  // The result is null only if null was registered under "gradientTheme" itself.
  return themes_.at("gradientTheme");
}

HudThemeRef theme() {
  // Takes the pointer once and tests that copy, so a default cleared by another thread after the
  // test cannot turn the answer into null.
  if (HudThemeRef t = HudTheme::defaultTheme()) return t;
  return HudThemeManager::keyedManager().theme("gradientTheme");
}

HudThemeRef theme(const HudThemeKeyProtocol& object) {
  // The object's key is read only while no default is set. After the first setTheme with a real
  // theme, an object whose key is "flatTheme" gets the default theme like any other.
  if (HudThemeRef t = HudTheme::defaultTheme()) return t;
  return HudThemeManager::keyedManager().theme(object.themeKey());
}

// ---- ZeloHudTheme ----

namespace {
bool gFlipShadow = false;  // main thread, shared by both themes

// A CG colour of the colour's generic-RGB components, in the colour space.
CGColorRef CreateCGColorInSpace(const std::string& space, const ColorRef& color) {
  // Opaque black is the answer when the colour is null or cannot be converted to generic RGB,
  // because getRed then never overwrites these values.
  double c[4] = {0, 0, 0, 1};
  if (color) {
    if (ColorRef rgb = color->colorUsingColorSpaceName(kGenericRGBColorSpace)) rgb->getRed(&c[0], &c[1], &c[2], &c[3]);
  }
  return CGColorCreate(space, {c[0], c[1], c[2], c[3]});
}
}  // namespace

std::shared_ptr<ZeloHudTheme> ZeloHudTheme::instance() {
  // One object for the process, so its callers share the cached colours and the dictionary.
  static const auto theme = std::make_shared<ZeloHudTheme>();
  return theme;
}

std::shared_ptr<ZeloHudPanelTheme> ZeloHudPanelTheme::instance() {
  // A separate object from ZeloHudTheme::instance(), with its own slots and dictionary:
  // setUserPrefsDict on one does not reach the other.
  static const auto theme = std::make_shared<ZeloHudPanelTheme>();
  return theme;
}

std::map<std::string, std::string> ZeloHudTheme::defaultUserPrefsDict() {
  // Each text is either one grey or red, green, blue and alpha, on the 0..255 scale. The key must
  // match the string an accessor passes to dictionaryColor exactly, or that accessor uses its
  // fallback.
  return {{"scrollerStroke", "57"},
          {"sliderTrackColor", "38"},
          {"disabledSliderTrackColor", "40"},
          {"textFillColor", "59"},
          {"selectionHighlightActiveColor", "80"},
          {"selectionHighlightInActiveColor", "65"},
          {"selectionTextActiveColor", "255"},
          {"selectionTextInActiveColor", "255"},
          {"placeholderTextColor", "127"},
          {"cellHighlightColor", "61,1,0,255"},
          {"cellSelectedTextColor", "240"},
          {"cellEditingFillColor", "17"},
          {"strokeColor", "217"},
          {"disabledStrokeColor", "70"},
          {"darkStrokeColor", "38"},
          {"darkerStrokeColor", "20"},
          {"textColor", "217"}};
}

// Making the theme asks for strokeColor first: defaultTextColor, the first
// contrast request of the process, which reads the contrast settings.
ZeloHudTheme::ZeloHudTheme() : cs_(kGenericRGBColorSpace) {
  // Virtual calls made during construction stop at this class, so the overrides of
  // ZeloHudPanelTheme are not used here even when a panel theme is being built.
  litCol_ = CreateCGColorInSpace(cs_, strokeColor());
  textCol_ = CreateCGColorInSpace(cs_, textColor());
  drkCol_ = CreateCGColorInSpace(cs_, Color::boxFillColor());
  angCol_ = CreateCGColorInSpace(cs_, Contrast(0.17));
  bgCol_ = CreateCGColorInSpace(cs_, Color::textFillColor());
  progCol_ = CreateCGColorInSpace(cs_, Calibrated(0.1, 0.6, 0.3));
  playheadCol_ = CreateCGColorInSpace(cs_, Calibrated(0.9, 0.9, 0));
  smallTextFont_.foreground = textColour();
  smallTextFont_.font = LabelFontOfSize(kLabelFontSize);
  mediumTextFont_.foreground = textColour();
  mediumTextFont_.font = SystemFontOfSize(kSystemFontSize);
  menuTextFont_.foreground = Calibrated(0.5, 0.5, 0.5);
  menuTextFont_.font = MenuFontOfSize(9);
  // Set last, so the dictionary is still empty during the lines above. An accessor that reads it
  // must not be called there: it would find no text and keep its fallback for the life of the
  // object.
  setUserPrefsDict(defaultUserPrefsDict());
}

std::map<std::string, std::string> ZeloHudTheme::userPrefsDict() const {
  // Returns a copy made under the lock, so editing it changes nothing until it is passed to
  // setUserPrefsDict.
  std::lock_guard lock(dictMutex_);
  return userPrefsDict_;
}

void ZeloHudTheme::setUserPrefsDict(std::map<std::string, std::string> dict) {
  // Replaces the whole dictionary, and keys left out are gone. Colours already requested stay as
  // they are, so a new dictionary has to arrive before the first drawing to take full effect.
  std::lock_guard lock(dictMutex_);
  userPrefsDict_ = std::move(dict);
}

ColorRef ZeloHudTheme::getUserPref(const std::string& key) const {
  std::string text;
  {
    // Only the lookup and the copy of the text need the lock. Parsing works on the copy, so a
    // concurrent setUserPrefsDict cannot pull the string away.
    std::lock_guard lock(dictMutex_);
    auto it = userPrefsDict_.find(key);
    if (it == userPrefsDict_.end()) return nullptr;
    text = it->second;
  }
  const std::optional<ColorText> parsed = ParseColorText(text);
  if (!parsed) return nullptr;
  const double* v = parsed->values;
  // One number is an opaque grey: "57" gives white 57 / 255, about 0.224, with alpha 1. Any other
  // count is read as four values, so "61,1,0,255" gives red 0.239, green 0.004, blue 0 and alpha
  // 1.
  if (parsed->count == 1) return Color::colorWithContrastWhite(v[0] / 255, 1);
  return Color::colorWithContrastRed(v[0] / 255, v[1] / 255, v[2] / 255, v[3] / 255);
}

void ZeloHudTheme::setFlipShadow(bool on) { gFlipShadow = on; }
bool ZeloHudTheme::flipShadow() { return gFlipShadow; }

// The slot belongs to one accessor and is filled once, whether from the text or from the fallback.
// The fallback is a plain function pointer, which a lambda with captures cannot become, so the
// theme is passed to it as an argument.
ColorRef ZeloHudTheme::dictionaryColor(Once<ColorRef>& slot, const char* key,
                                       ColorRef (*fallback)(const ZeloHudTheme&)) const {
  return slot.get([&] {
    ColorRef c = getUserPref(key);
    // A missing key and a malformed text both arrive here as null and are treated alike. A null
    // from the fallback is stored too, and the dictionary is not asked again.
    return c ? c : fallback(*this);
  });
}

// Keeps both forms of a shadow, so switching the flag only changes which one is returned. The flag
// is read on each call, and a switch takes effect at the next request.
ShadowRef ZeloHudTheme::flippable(FlippableShadow& slot, ShadowRef (*make)()) const {
  // The normal form is built even while flipping is on, because the flipped one is derived from
  // it.
  const ShadowRef& normal = slot.normal.get(make);
  if (!gFlipShadow) return normal;
  return slot.flipped.get([&] {
    // Only the vertical offset changes sign: the drop shadow's 1.5, -1.5 becomes 1.5, 1.5, with
    // the same colour and blur.
    return MakeShadow(normal->color, normal->blurRadius, normal->offsetX, -normal->offsetY);
  });
}

// Dictionary colours.
ColorRef ZeloHudTheme::scrollerStroke() const {
  // The fallback repeats the grey of the default dictionary, 57, so removing the key does not
  // change the colour. Keep the two numbers in step.
  return dictionaryColor(scrollerStroke_, "scrollerStroke", [](const ZeloHudTheme&) { return Contrast(57 / 255.0); });
}
ColorRef ZeloHudTheme::sliderTrackColor() const {
  return dictionaryColor(sliderTrackColor_, "sliderTrackColor",
                         [](const ZeloHudTheme&) { return Contrast(38 / 255.0); });
}
ColorRef ZeloHudTheme::disabledSliderTrackColor() const {
  return dictionaryColor(disabledSliderTrackColor_, "disabledSliderTrackColor",
                         [](const ZeloHudTheme& t) { return Contrast(40 / 255.0, t.disabledAlphaValue()); });
}
ColorRef ZeloHudTheme::selectionHighlightActiveColor() const {
  return dictionaryColor(selectionHighlightActiveColor_, "selectionHighlightActiveColor",
                         [](const ZeloHudTheme&) { return Contrast(80 / 255.0); });
}
ColorRef ZeloHudTheme::selectionHighlightInActiveColor() const {
  return dictionaryColor(selectionHighlightInActiveColor_, "selectionHighlightInActiveColor",
                         [](const ZeloHudTheme&) { return Contrast(65 / 255.0); });
}
ColorRef ZeloHudTheme::selectionTextActiveColor() const {
  return dictionaryColor(selectionTextActiveColor_, "selectionTextActiveColor",
                         [](const ZeloHudTheme&) { return Color::whiteColor(); });
}
ColorRef ZeloHudTheme::selectionTextInActiveColor() const {
  return dictionaryColor(selectionTextInActiveColor_, "selectionTextInActiveColor",
                         [](const ZeloHudTheme&) { return Color::whiteColor(); });
}
ColorRef ZeloHudTheme::placeholderTextColor() const {
  return dictionaryColor(placeholderTextColor_, "placeholderTextColor",
                         [](const ZeloHudTheme&) { return Color::grayColor(); });
}
ColorRef ZeloHudTheme::cellHighlightColor() const {
  // The one dictionary colour whose fallback is null: without a valid text this accessor, and
  // zeloPlayerProgramColor with it, answers no colour.
  return dictionaryColor(cellHighlightColor_, "cellHighlightColor", [](const ZeloHudTheme&) { return ColorRef(); });
}
ColorRef ZeloHudTheme::cellSelectedTextColor() const {
  return dictionaryColor(cellSelectedTextColor_, "cellSelectedTextColor",
                         [](const ZeloHudTheme&) { return Contrast(240 / 255.0); });
}
ColorRef ZeloHudTheme::cellEditingFillColor() const {
  return dictionaryColor(cellEditingFillColor_, "cellEditingFillColor",
                         [](const ZeloHudTheme&) { return Contrast(17 / 255.0); });
}

// Fills, strokes and text.
ColorRef ZeloHudTheme::headerFillColor() const { return Color::headerFillColor(); }
ColorRef ZeloHudTheme::textFillColor() const { return Color::textFillColor(); }
ColorRef ZeloHudTheme::tableBackgroundColor() const { return Color::textFillColor(); }
ColorRef ZeloHudTheme::normalSolidFill() const { return Color::textFillColor(); }
// The disabled fill is Color's normalSolidFill, while normalSolidFill above answers Color's
// textFillColor. The names do not line up between the two classes.
ColorRef ZeloHudTheme::disabledNormalSolidFill() const { return Color::normalSolidFill(); }
ColorRef ZeloHudTheme::pushedSolidFill() const { return DeviceGrey(0.941f, 1); }
ColorRef ZeloHudTheme::highlightSolidFill() const { return DeviceGrey(0.941f, 1); }
ColorRef ZeloHudTheme::boxFillColor() const { return Color::boxFillColor(); }
ColorRef ZeloHudTheme::textColor() const {
  // Asked anew each time and not kept in a slot, with white standing in when there is no default
  // text colour. strokeColor relies on this as well.
  const ColorRef& c = Color::defaultTextColor();
  return c ? c : Color::whiteColor();
}
ColorRef ZeloHudTheme::strokeColor() const { return textColor(); }
ColorRef ZeloHudTheme::disabledStrokeColor() const { return Contrast(70 / 255.0, disabledAlphaValue()); }
ColorRef ZeloHudTheme::darkStrokeColor() const { return Color::darkStrokeColor(); }
ColorRef ZeloHudTheme::darkerStrokeColor() const { return Color::darkerStrokeColor(); }
ColorRef ZeloHudTheme::disabledTextColor() const { return Device(1, 1, 1, disabledAlphaValue()); }
// The white is already a fraction here, about 102 on the 0..255 scale, unlike the neighbouring
// values that divide by 255.
ColorRef ZeloHudTheme::textBgColour() const { return textBgColour_.get([] { return Contrast(0.4); }); }
ColorRef ZeloHudTheme::textFieldColour() const { return textFieldColour_.get([] { return Contrast(50 / 255.0); }); }
ColorRef ZeloHudTheme::bgColour() const { return bgColour_.get([] { return Contrast(50 / 255.0); }); }
// Shares the slider track's slot and dictionary text, so changing "sliderTrackColor" moves the
// header cell borders too.
ColorRef ZeloHudTheme::tableHeaderCellBorderColor() const { return sliderTrackColor(); }
ColorRef ZeloHudTheme::rowOutlineColor() const { return rowOutlineColor_.get([] { return Contrast(90 / 255.0); }); }
ColorRef ZeloHudTheme::emptyTableColor() const { return emptyTableColor_.get([] { return Contrast(40 / 255.0); }); }
ColorRef ZeloHudTheme::grayCellHighlightColor() const {
  return grayCellHighlightColor_.get([] { return Color::colorWithCalibratedWhite(104 / 255.0, 1); });
}
ColorRef ZeloHudTheme::alternatingRowColor(int odd) const {
  // Any non-zero value counts as odd, so callers pass the row's parity and not its number.
  if (odd) return altRow1_.get([] { return Contrast(43 / 255.0); });
  return altRow0_.get([] { return Contrast(36 / 255.0); });
}
std::vector<ColorRef> ZeloHudTheme::cellAlternatingRowColors() const {
  // Index 0 is the even row's colour and index 1 the odd row's. Building the list fills the two
  // row slots from inside this one, which cannot deadlock because each slot has its own flag.
  return cellAlternatingRowColors_.get([this] { return std::vector<ColorRef>{alternatingRowColor(0), alternatingRowColor(1)}; });
}
// The state colours are calibrated values taken as they stand, so the contrast rule does not shift
// them.
ColorRef ZeloHudTheme::redStateColour() const { return redState_.get([] { return Calibrated(0.9, 0, 0); }); }
ColorRef ZeloHudTheme::yellowStateColour() const { return yellowState_.get([] { return Calibrated(0.9, 0.9, 0); }); }
ColorRef ZeloHudTheme::greenStateColour() const { return greenState_.get([] { return Calibrated(0, 0.7, 0); }); }
ColorRef ZeloHudTheme::blueStateColour() const { return blueState_.get([] { return Calibrated(0.2, 0.4, 1); }); }
ColorRef ZeloHudTheme::brightGreenColour() const { return brightGreen_.get([] { return Calibrated(0, 0.9, 0); }); }
ColorRef ZeloHudTheme::zeloPlayerPreviewColor() const {
  return preview_.get([] { return Calibrated(35 / 255.0, 35 / 255.0, 58 / 255.0); });
}
ColorRef ZeloHudTheme::zeloPlayerTakeColor() const {
  return take_.get([] { return Calibrated(25 / 255.0, 48 / 255.0, 25 / 255.0); });
}

// Gradients.
GradientRef ZeloHudTheme::defaultGradient() const {
  // Ends in headerFillColor, the colour drawDefaultGradient is declared to fill below its band, so
  // band and fill meet without a seam. Change the last stop and that fill together.
  return defaultGradient_.get([] {
    return Stops({{Contrast(76 / 255.0), 0},
                  {Contrast(57 / 255.0), 0.1},
                  {Contrast(50 / 255.0), 0.5},
                  {Color::headerFillColor(), 1.0}});
  });
}
GradientRef ZeloHudTheme::controlGradient() const {
  return controlGradient_.get([] { return ContrastStops({{76, 0}, {59, 0.2}, {53, 1.0}}); });
}
// Knob, highlighted knob and scroller knob all answer the one cached control gradient, so a change
// to its stops shows in each of them.
GradientRef ZeloHudTheme::knobColor() const { return controlGradient(); }
GradientRef ZeloHudTheme::highlightKnobColor() const { return controlGradient(); }
GradientRef ZeloHudTheme::scrollerKnobGradient() const { return controlGradient(); }
GradientRef ZeloHudTheme::darkControlGradient() const {
  return darkControlGradient_.get([] { return ContrastStops({{76, 0}, {50, 0.25}, {43, 1.0}}); });
}
// Answers the smooth dark control gradient, so the hard middle edge of the base theme's complex
// gradient does not appear in this theme's normal state.
GradientRef ZeloHudTheme::normalComplexGradient() const { return darkControlGradient(); }
GradientRef ZeloHudTheme::blackControlGradient() const {
  return blackControlGradient_.get([] { return ContrastStops({{63, 0}, {53, 0.25}, {33, 1.0}}); });
}
GradientRef ZeloHudTheme::disabledKnobColor() const { return defaultGradient(); }
// Built anew on each call, unlike the slots around it, so two requests give different objects with
// equal stops.
GradientRef ZeloHudTheme::progressTrackGradient() const { return Two(Contrast(0.125), Contrast(0.208)); }
GradientRef ZeloHudTheme::tableHeaderCellNormalFill() const {
  return tableHeaderCellNormalFill_.get([] {
    return Stops({{Contrast(57 / 255.0), 0}, {Contrast(50 / 255.0), 0.5}, {Color::headerFillColor(), 1.0}});
  });
}
GradientRef ZeloHudTheme::tableHeaderCellPushedFill() const { return DeviceLightGradient(1); }
GradientRef ZeloHudTheme::tableHeaderCellSelectedFill() const {
  return tableHeaderCellSelectedFill_.get([] {
    return Stops({{Contrast(57 / 255.0), 0}, {Contrast(50 / 255.0), 0.1}, {Color::darkerStrokeColor(), 1.0}});
  });
}
GradientRef ZeloHudTheme::normalGradient() const {
  return normalGradient_.get([] { return Gradient::withColor(Color::normalSolidFill()); });
}
GradientRef ZeloHudTheme::disabledNormalGradient() const {
  // The alpha is read through this when the slot is filled, and both ends carry it, 0.2 in this
  // theme. A later change of disabledAlphaValue would not reach the stored gradient.
  return disabledNormalGradient_.get([this] {
    return Two(Contrast(49 / 255.0, disabledAlphaValue()), Contrast(22 / 255.0, disabledAlphaValue()));
  });
}
GradientRef ZeloHudTheme::pushedGradient() const {
  // Runs from dark to light, 25 to 38, the reverse of the control gradient's 76 to 53, so a pushed
  // control looks shaded the other way round.
  return pushedGradient_.get([] { return ContrastStops({{25, 0}, {32, 0.2}, {38, 1.0}}); });
}
GradientRef ZeloHudTheme::pushedComplexGradient() const { return pushedGradient(); }
GradientRef ZeloHudTheme::pressureGradient() const {
  return pressureGradient_.get([] { return ContrastStops({{10, 0}, {25, 0.2}, {32, 1.0}}); });
}
GradientRef ZeloHudTheme::highlightGradient() const {
  return highlightGradient_.get([] { return DeviceLightGradient(1); });
}
GradientRef ZeloHudTheme::disabledNormalComplexGradient() const { return NormalComplex(disabledAlphaValue()); }
GradientRef ZeloHudTheme::highlightComplexGradient() const { return PushedComplex(1); }

// Scrollers.
GradientRef ZeloHudTheme::scrollerTrackGradient() const { return Two(Contrast(25 / 255.0), Contrast(25 / 255.0)); }
// scrollerAlphaValue is 1.0 in this theme, so the arrows are opaque, where the base theme draws
// them at 0.5.
GradientRef ZeloHudTheme::scrollerArrowNormalGradient() const { return DeviceDarkGradient(scrollerAlphaValue()); }
GradientRef ZeloHudTheme::scrollerArrowPushedGradient() const { return DeviceLightGradient(scrollerAlphaValue()); }

// Shadows.
ShadowRef ZeloHudTheme::sliderTrackShadow() const {
  // The sideways offset is zero, so flipping moves the shadow straight from -2 to 2.
  return flippable(sliderTrackShadow_, [] { return MakeShadow(Contrast(80 / 255.0, 1), 1, 0, -2); });
}
ShadowRef ZeloHudTheme::dropShadow() const {
  return flippable(dropShadow_, [] { return MakeShadow(Contrast(100 / 255.0, 0.7), 1.5, 1.5, -1.5); });
}
ShadowRef ZeloHudTheme::miniDropShadow() const {
  return flippable(miniDropShadow_, [] { return MakeShadow(Contrast(90 / 255.0, 0.5), 0.5, 0.5, -0.5); });
}
ShadowRef ZeloHudTheme::darkerShadow() const {
  return flippable(darkerShadow_,
                   [] { return MakeShadow(ZVColor::colorWithCalibratedWhite(50 / 255.0, 1), 1.5, 1.5, -1.5); });
}
ShadowRef ZeloHudTheme::focusRing() const {
  // Needs no flipped form, since its offsets are zero and changing the sign would alter nothing.
  // The two rings below follow the same pattern.
  return focusRing_.get([] { return MakeShadow(Color::whiteColor(), 2, 0, 0); });
}
ShadowRef ZeloHudTheme::yellowFocusRing() const {
  return yellowFocusRing_.get([] { return MakeShadow(Color::yellowColor(), 2, 0, 0); });
}
ShadowRef ZeloHudTheme::greenTimingFocusRing() const {
  return greenTimingFocusRing_.get([] {
    // Starts from a generic-RGB CG colour, 157, 247, 82 on the 0..255 scale, so the ring's green
    // bypasses the contrast rule.
    return MakeShadow(Color::colorWithCGColor(CGColorCreateGenericRGB(157 / 255.0, 247 / 255.0, 82 / 255.0, 1)), 2,
                      0, 0);
  });
}

// ---- ZeloHudPanelTheme: only the scrollers differ ----

ColorRef ZeloHudPanelTheme::scrollerStroke() const { return Contrast(57 / 255.0); }
GradientRef ZeloHudPanelTheme::scrollerKnobGradient() const { return Two(Contrast(52 / 255.0), Contrast(42 / 255.0)); }
// A flat track in the inherited slider track colour, so it still follows this object's
// "sliderTrackColor" text, read once at the first request.
GradientRef ZeloHudPanelTheme::scrollerTrackGradient() const { return Two(sliderTrackColor(), sliderTrackColor()); }
GradientRef ZeloHudPanelTheme::scrollerArrowNormalGradient() const {
  // Equal ends make the arrow flat, and only the grey tells the states apart: 35 here and 80 when
  // pushed.
  return Two(Contrast(35 / 255.0), Contrast(35 / 255.0));
}
GradientRef ZeloHudPanelTheme::scrollerArrowPushedGradient() const {
  return Two(Contrast(80 / 255.0), Contrast(80 / 255.0));
}

}  // namespace zelo
