// The colour object, its caches and spaces, the hexcone functions, the
// contrast rules and settings, colour texts and the named colours.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/UserDefaults.h"
#include "ui/toolkit/Color.h"
#include "ui/toolkit/ColorMath.h"
#include "ui/toolkit/HudTheme.h"
#include "ui/toolkit/ZVColor.h"
#include "ui/toolkit/tests/FreshProcess.h"

namespace {

using namespace zelo;
using toolkit_test::RegisterScenario;
using toolkit_test::RunScenario;

// Checks colours from the number up: cutting a component to 0 to 255, sharing cached objects under
// those cut values, converting between spaces, and then the contrast rules, texts, lookup cubes
// and named colours built on top. Caches and contrast settings last as long as the process, so
// tests that need them untouched or full are registered as scenarios, which a test runs by name
// through RunScenario, judging them by exit status and output. Many checks compare pointers on
// purpose, because identity and equal value are separate promises here.
TEST(Quantise, TruncatesAndLimits) {
  // The value times 255 is cut, not rounded: 0.5 gives 127.5 and so 127, and 1 / 300 gives 0.85
  // and so 0. NaN must become 0 and infinity 255 before any conversion to int, which C++ leaves
  // undefined for such values.
  const struct {
    double x;
    int q;
  } cases[] = {{0.5, 127},      {0.5001, 127}, {-0.1, 0}, {1.0 / 300, 0},
               {1.2, 255},      {1.0, 255},    {1.5 / 255, 1},
               {std::nan(""), 0}, {std::numeric_limits<double>::infinity(), 255}};
  for (const auto& c : cases) EXPECT_EQ(Quantise(c.x), c.q) << c.x;
}

TEST(ZVColor, EqualQuantisedRequestsShareTheFirstObject) {
  // The order matters: the first request fixes the exact white that later ones read back. An
  // earlier request in this process that also cuts to 127 at full alpha would change the 0.5000
  // expected below.
  const ZVColorRef a = ZVColor::colorWithCalibratedWhite(0.5000, 1);
  const ZVColorRef b = ZVColor::colorWithCalibratedWhite(0.5001, 1);
  EXPECT_EQ(a, b);
  EXPECT_EQ(b->whiteComponent(), 0.5000);  // the exact values of the first request
  EXPECT_EQ(b->vars().whiteInt, 127);
  // Out-of-range whites share the slots of 0 and 255.
  EXPECT_EQ(ZVColor::colorWithCalibratedWhite(-0.1, 1), ZVColor::colorWithCalibratedWhite(1.0 / 300, 1));
  EXPECT_EQ(ZVColor::colorWithCalibratedWhite(1.2, 1)->vars().whiteInt, 255);
  // The alpha counts too, so the same white at half alpha is another object.
  EXPECT_NE(ZVColor::colorWithCalibratedWhite(0.5, 0.5), a);
}

TEST(ZVColor, EqualityAndUniqueIdFollowTheQuantisedComponents) {
  // Cut to bytes, the blues are 153 and 178, while red and green are the same.
  const ZVColorRef blue1 = ZVColor::colorWithCGColor(CGColorCreateGenericRGB(0.2, 0.4, 0.6, 1));
  const ZVColorRef blue2 = ZVColor::colorWithCGColor(CGColorCreateGenericRGB(0.2, 0.4, 0.7, 1));
  EXPECT_FALSE(blue1->isEqual(*blue2));
  // The id holds red, green, blue and alpha from the highest byte to the lowest. The mask takes
  // out the blue byte, so nothing else may differ; the next line requires that blue does.
  EXPECT_EQ((blue1->uniqueID() ^ blue2->uniqueID()) & ~0xFF00u, 0u);
  EXPECT_NE((blue1->uniqueID() ^ blue2->uniqueID()) & 0xFF00u, 0u);
  EXPECT_EQ(blue1->uniqueID(), uint32_t(51) << 24 | uint32_t(102) << 16 | uint32_t(153) << 8 | 255u);

  // Greys from two-component CG colours compare by their quantised white.
  const ZVColorRef g1 = ZVColor::colorWithCGColor(CGColorCreateGenericGray(0.30, 1));
  // 0.30 and 0.3001 both cut to 76, while 0.40 gives 102. That is why the first and third are
  // equal and the second is not.
  const ZVColorRef g2 = ZVColor::colorWithCGColor(CGColorCreateGenericGray(0.40, 1));
  const ZVColorRef g3 = ZVColor::colorWithCGColor(CGColorCreateGenericGray(0.3001, 1));
  EXPECT_FALSE(g1->isEqual(*g2));
  EXPECT_TRUE(g1->isEqual(*g3));
  EXPECT_NE(g1, g3);  // a different CG reference is a different slot
  // Asking again with the reference a colour holds leads back to that same colour.
  EXPECT_EQ(ZVColor::colorWithCGColor(g1->vars().cgColor), g1);
  // Four equal components make a grey too.
  EXPECT_TRUE(ZVColor::colorWithCGColor(CGColorCreateGenericRGB(0.3, 0.3, 0.3, 1))->vars().isGray);
  // Against a plain colour, the shared calibrated colour decides.
  EXPECT_TRUE(g1->isEqual(*Color::colorWithCalibratedRed(76 / 255.0, 76 / 255.0, 76 / 255.0, 1)));
  // A CG colour without components gives none, just as a null reference does.
  EXPECT_EQ(ZVColor::colorWithCGColor(CGColorCreate(kGenericRGBColorSpace, {})), nullptr);
  EXPECT_EQ(ZVColor::colorWithCGColor(nullptr), nullptr);
}

TEST(ZVColor, ChildrenShowTheColourInTheirSpaces) {
  const ZVColorRef c = ZVColor::colorWithCGColor(CGColorCreateGenericRGB(0.1234, 0.5, 0.9, 0.5));
  EXPECT_EQ(c->colorSpaceName(), kCalibratedRGBColorSpace);
  // Asking for the space it already has returns the colour itself, with no child made.
  EXPECT_EQ(c->colorUsingColorSpaceName(kCalibratedRGBColorSpace), c);
  // The device child is built from the cut value: 0.1234 * 255 is 31.47, so its red is 31 / 255,
  // while the parent keeps the exact number.
  const ColorRef device = c->colorUsingColorSpaceName(kDeviceRGBColorSpace);
  ASSERT_TRUE(device);
  EXPECT_EQ(device->colorSpaceName(), kDeviceRGBColorSpace);
  EXPECT_DOUBLE_EQ(device->redComponent(), 31 / 255.0);  // the quantised value, not 0.1234
  EXPECT_DOUBLE_EQ(c->redComponent(), 0.1234);
  const ColorRef generic = c->colorUsingColorSpaceName("Generic RGB");
  ASSERT_TRUE(generic);
  EXPECT_DOUBLE_EQ(generic->redComponent(), 0.1234);  // other children keep the calibrated values
  // A child asked for another space answers through its parent.
  EXPECT_EQ(device->colorUsingColorSpaceName(kCalibratedRGBColorSpace), c);
  // The child passes the request on, so both routes must end at one and the same object, not at
  // two equal ones.
  EXPECT_EQ(device->colorUsingColorSpaceName(kGenericGrayColorSpace), c->child(kGenericGrayColorSpace));
  const struct {
    std::string_view space;
    int components;
  } spaces[] = {{kDeviceRGBColorSpace, 4},  {kCalibratedWhiteColorSpace, 2}, {kCalibratedBlackColorSpace, 2},
                {kGenericRGBColorSpace, 4}, {kGenericGrayColorSpace, 2},     {kGenericGrayGamma22ColorSpace, 2}};
  for (const auto& s : spaces) EXPECT_EQ(c->child(s.space)->numberOfComponents(), s.components) << s.space;
  double comps[4];
  // White spaces hold two components, white and then alpha, so the second is the 0.5 given at the
  // top.
  EXPECT_EQ(c->child(kCalibratedWhiteColorSpace)->getComponents(comps), 2);
  EXPECT_DOUBLE_EQ(comps[1], 0.5);
  EXPECT_NE(c->description().find("NSCalibratedRGBColorSpace 0.123400 0.500000 0.900000 0.500000"),
            std::string::npos);
  // An unknown space is converted the plain way.
  EXPECT_EQ(c->colorUsingColorSpaceName("Made Up"), nullptr);
  // A made-up name with RGB in it still gives a colour, with red from the cut value, while the one
  // without gives none.
  EXPECT_DOUBLE_EQ(c->colorUsingColorSpaceName("Made Up RGB")->redComponent(), 31 / 255.0);
}

TEST(Hexcone, RedIsHueSixAndGreysAreUndefined) {
  const Hsv red = RgbToHsv(1, 0, 0);
  // Hue runs up to 6 here, and pure red sits at the top end, not at 0. Code that tests for a hue
  // of 0 would miss it.
  EXPECT_EQ(red.hue, 6);
  EXPECT_EQ(red.saturation, 1);
  EXPECT_EQ(red.value, 1);
  const Rgb back = HsvToRgb(6, 1, 1);
  EXPECT_EQ(back.red, 1);
  EXPECT_EQ(back.green, 0);
  EXPECT_EQ(back.blue, 0);
  // A grey has no hue, which the function marks with -1.
  EXPECT_EQ(RgbToHsv(0.4f, 0.4f, 0.4f).hue, -1);
  // The colour object divides by 6, so red reads as 1.0, and it answers 0 for a grey, hiding the
  // -1 from its callers.
  EXPECT_EQ(ZVColor::colorWithCGColor(CGColorCreateGenericRGB(1, 0, 0, 1))->hueComponent(), 1.0);
  EXPECT_EQ(ZVColor::colorWithCalibratedWhite(0.7, 1)->hueComponent(), 0);
  // The samples have their largest component in red, green or blue in turn, so the round trip
  // passes through each of those cases.
  for (const Rgb& c : {Rgb{0.2f, 0.5f, 0.9f}, Rgb{0.9f, 0.8f, 0.1f}, Rgb{0.3f, 0.1f, 0.6f}, Rgb{0.f, 1.f, 0.5f}}) {
    const Hsv h = RgbToHsv(c.red, c.green, c.blue);
    const Rgb r = HsvToRgb(h.hue, h.saturation, h.value);
    EXPECT_NEAR(r.red, c.red, 1e-5);
    EXPECT_NEAR(r.green, c.green, 1e-5);
    EXPECT_NEAR(r.blue, c.blue, 1e-5);
  }
}

TEST(Contrast, RulesForDarkAndLightColours) {
  const ContrastLevels half{0.5, 0.5};
  // A dark white is scaled by 1 - 0.5 / 1.5, or two thirds: 0.2 becomes 0.133.
  EXPECT_NEAR(ContrastWhite(0.2, half), 0.2 * (1 - 0.5 / 1.5), 1e-12);
  // A light white moves towards 1: its distance of 0.1 is multiplied by 0.5 twice, leaving 0.025.
  EXPECT_NEAR(ContrastWhite(0.9, half), 0.975, 1e-12);
  EXPECT_NEAR(ContrastWhite(110 / 255.0, half), 110 / 255.0 * 2 / 3, 1e-12);  // the threshold counts as dark
  EXPECT_EQ(ContrastWhite(1.0, half), 1.0);
  EXPECT_EQ(ContrastWhite(0.2, {1, 1}), 0.2);
  EXPECT_EQ(ContrastWhite(0.9, {1, 1}), 0.9);
  // With contrast 1 a dark white stays put whatever the text brightness is. The light one still
  // moves, its distance of 0.1 shrinking by 0.7 squared to 0.049.
  EXPECT_EQ(ContrastWhite(0.2, {1, 0.7}), 0.2);
  EXPECT_NEAR(ContrastWhite(0.9, {1, 0.7}), 1 - 0.1 * 0.49, 1e-12);
  // Red alone at 0.5 lies above the threshold of 110 / 255, about 0.431, and that keeps the whole
  // colour unchanged, dark as the other two are. At 0.3 nothing reaches it and red is scaled to
  // 0.2.
  const RgbD bright = ContrastRgb(0.5, 0.1, 0.1, half);
  EXPECT_EQ(bright.red, 0.5);
  EXPECT_EQ(bright.green, 0.1);
  const RgbD dark = ContrastRgb(0.3, 0.1, 0.1, half);
  EXPECT_DOUBLE_EQ(dark.red, 0.2);
}

TEST(Contrast, SettingsFromTheUserDefaults) {
  const double nan = std::nan(""), inf = std::numeric_limits<double>::infinity();
  // An unusable contrast counts as 1. A missing or NaN brightness takes over the contrast, and it
  // is written back only when the contrast itself was usable: 0.5 alone stores 0.5, while 1.5
  // alone stores nothing.
  const struct {
    const char* what;
    Value contrast, brightness;
    double wantContrast, wantBrightness;
    bool storesBrightness;
  } cases[] = {
      {"half", Value(0.5), Value(), 0.5, 0.5, true},
      {"half as text", Value("0.5"), Value(), 0.5, 0.5, true},
      {"zero", Value(0.0), Value(), 1, 1, false},
      {"above one", Value(1.5), Value(), 1, 1, false},
      {"out of range keeps brightness", Value(1.5), Value(0.7), 1, 0.7, false},
      {"not a number", Value("abc"), Value(), 1, 1, false},
      {"NaN", Value(nan), Value(), 1, 1, false},
      {"infinite", Value(inf), Value(inf), 1, 1, false},
      {"a boolean", Value(true), Value(), 1, 1, false},
      {"brightness of its own", Value(0.6), Value(0.8), 0.6, 0.8, false},
      {"brightness NaN reads as missing", Value(0.6), Value(nan), 0.6, 0.6, true},
  };
  for (const auto& c : cases) {
    testkit::TempDir dir;
    const auto path = dir / "ZeloPlayer.plist";
    {
      // The inner block ends this object before the file is opened a second time, so the checks
      // after it see what was really stored and not what this object remembers.
      UserDefaults d(path);
      d.set("Contrast", c.contrast);
      // A null value stands for a setting that is absent, as the last check of the loop confirms.
      d.set("TextBrightness", c.brightness);
      const ContrastLevels l = LoadContrastLevels(d);
      EXPECT_DOUBLE_EQ(l.contrast, c.wantContrast) << c.what;
      EXPECT_DOUBLE_EQ(l.textBrightness, c.wantBrightness) << c.what;
    }
    UserDefaults stored(path);
    if (c.storesBrightness) {
      // The stored brightness is compared with the contrast because it was copied from there.
      EXPECT_NEAR(stored.doubleValue("TextBrightness"), c.wantContrast, 1e-6) << c.what;
    } else if (c.brightness.isNull()) {
      EXPECT_FALSE(stored.contains("TextBrightness")) << c.what;
    }
  }
}

TEST(ColorText, Parses) {
  // One, three or four numbers are accepted, two or five are not. Three are completed with an
  // alpha of 255. An empty field between commas counts as 0, but a comma at the end refuses the
  // text, as does a number above 255.
  const struct {
    const char* text;
    int count;  // 0: none
    double v[4];
  } cases[] = {
      {" 80 ", 1, {80}},           {"1,2", 0, {}},           {"1,2,,4", 4, {1, 2, 0, 4}}, {"1,2,3,", 0, {}},
      {"256", 0, {}},              {"", 0, {}},              {"1,2,3,4,5", 0, {}},       {"61,1,0,255", 4, {61, 1, 0, 255}},
      {"10, 20, 30", 3, {10, 20, 30, 255}}, {"abc", 0, {}}, {"1,999,3", 0, {}},
  };
  for (const auto& c : cases) {
    const auto parsed = ParseColorText(c.text);
    if (c.count == 0) {
      EXPECT_FALSE(parsed) << c.text;
      continue;
    }
    ASSERT_TRUE(parsed) << c.text;
    EXPECT_EQ(parsed->count, c.count) << c.text;
    // For a single number only the first value is checked. For three, the fourth is checked as
    // well, since the parser fills it in.
    for (int k = 0; k < (c.count == 1 ? 1 : 4); ++k) EXPECT_EQ(parsed->values[k], c.v[k]) << c.text << " " << k;
  }
}

TEST(ColorCube, IdentityGreysAndDimensions) {
  const std::vector<float> identity = ColorLookupCube(1, 0, 1, 0, 1);
  // 32 * 32 * 32 points of four floats at 4 bytes each are 524288 bytes.
  ASSERT_EQ(identity.size() * sizeof(float), 524288u);
  EXPECT_EQ(ColorCubeDimension(524288), 32);
  // Only the last argument changes from 1 to 0, which takes the colour out and leaves each point
  // the grey of its largest component.
  const std::vector<float> grey = ColorLookupCube(1, 0, 1, 0, 0);
  for (const Rgb& c : {Rgb{0.2f, 0.5f, 0.9f}, Rgb{1, 0, 0}, Rgb{0.4f, 0.4f, 0.4f}, Rgb{0.9f, 0.3f, 0.6f}}) {
    const Rgba same = SampleColorCube(identity.data(), 32, c.red, c.green, c.blue);
    EXPECT_NEAR(same.red, c.red, 1 / 255.0);
    EXPECT_NEAR(same.green, c.green, 1 / 255.0);
    EXPECT_NEAR(same.blue, c.blue, 1 / 255.0);
    EXPECT_EQ(same.alpha, 1);
    // Trilinear sampling of the grey cube gives the grey of the value up to
    // the cube's resolution.
    const Rgba g = SampleColorCube(grey.data(), 32, c.red, c.green, c.blue);
    const float v = std::max({c.red, c.green, c.blue});
    // The largest component is not linear between grid points, so the error allowed is one grid
    // step, 1 / 31.
    EXPECT_NEAR(g.red, v, 1 / 31.0);
    EXPECT_FLOAT_EQ(g.red, g.green);
    EXPECT_FLOAT_EQ(g.green, g.blue);
  }
  // A size must be a cube number times 16 bytes. Being 16 short or 1 over is refused, and so is 16
  // itself, a cube of a single point.
  for (size_t bytes : {0ul, 16ul, 100ul, 524288ul - 16, 524289ul}) EXPECT_FALSE(ColorCubeDimension(bytes)) << bytes;
  EXPECT_EQ(ColorCubeDimension(8 * 16), 2);
}

TEST(PlainColors, ConversionsAndBlends) {
  // The components are 16 bits wide, so 0x9999 is divided by 65535 and not by 255.
  const ColorRef rgb = Color::colorWithRGBColor({0, 0x9999, 0xFFFF});
  EXPECT_EQ(rgb->colorSpaceName(), kGenericRGBColorSpace);
  EXPECT_DOUBLE_EQ(rgb->greenComponent(), 0x9999 / 65535.0);
  float gl[4];
  // A grey fills red, green and blue alike, and its alpha goes to the fourth place.
  Color::colorWithCalibratedWhite(0.25, 0.5)->getGLfloats(gl);
  EXPECT_EQ(gl[0], 0.25f);
  EXPECT_EQ(gl[2], 0.25f);
  EXPECT_EQ(gl[3], 0.5f);
  // The two-component white is converted on the way out, so the receiver gets four components in
  // device RGB.
  const CGColorRef cg = Color::colorWithCalibratedWhite(0.25, 0.5)->getCGColor();
  EXPECT_EQ(cg->space, kDeviceRGBColorSpace);
  EXPECT_EQ(cg->components.size(), 4u);
  // These three numbers are the X, Y and Z of D65 daylight white, which must come out close to 1
  // in each component.
  const ColorRef white = Color::colorWithX(0.9505f, 1.0f, 1.089f);
  EXPECT_NEAR(white->redComponent(), 1, 0.01);
  EXPECT_NEAR(white->blueComponent(), 1, 0.01);
  EXPECT_EQ(Color::colorWithX(NAN, 0, 0)->greenComponent(), 0);
  // The fraction is the share of the other colour: green is 0.75 * 0 + 0.25 * 1, and red stays 1
  // because both have it full.
  const ColorRef mix = Color::colorWithCalibratedRed(1, 0, 0, 1)->blendedColorWithFraction(0.25, Color::whiteColor());
  EXPECT_DOUBLE_EQ(mix->greenComponent(), 0.25);
  EXPECT_DOUBLE_EQ(mix->redComponent(), 1);
  EXPECT_NEAR(Color::colorWithCalibratedHue(1.0 / 3, 1, 1, 1)->greenComponent(), 1, 1e-6);
}

TEST(NamedColors, IdentitiesAndValues) {
  // These two names lead to one object, while the pairs below are equal in value but separate
  // objects. Code that compares colours by pointer depends on both.
  EXPECT_EQ(Color::defaultWindowBackgroundColor(), Color::headerFillColor());
  EXPECT_NE(Color::soloColor(), Color::tempHideColor());
  EXPECT_TRUE(Color::soloColor()->isEqual(*Color::tempHideColor()));
  EXPECT_NE(Color::brownOtherConsoleColor(), Color::brownPassthroughArtnetAllColor());
  EXPECT_TRUE(Color::brownOtherConsoleColor()->isEqual(*Color::brownPassthroughArtnetAllColor()));
  // Repeated calls hand out the same object.
  EXPECT_EQ(Color::textFillColor(), Color::textFillColor());
  EXPECT_DOUBLE_EQ(Color::dimTextColor()->whiteComponent(), 154 / 255.0);
  // The defaults of this run hold no "Contrast": contrast whites stay as given.
  EXPECT_DOUBLE_EQ(Color::textFillColor()->whiteComponent(), 59 / 255.0);

  const ColorRef sel = TableSelectionHighlightColor();
  const double orange[3] = {1.0, 37333 / 65535.0, 828 / 65535.0};
  const double red[3] = {128 / 255.0, 2 / 255.0, 6 / 255.0};
  const double got[3] = {sel->redComponent(), sel->greenComponent(), sel->blueComponent()};
  // The highlight is 65 % of the red and 35 % of the orange: for the red component 0.65 * 0.502 +
  // 0.35 * 1, about 0.676.
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(got[k], 0.65 * red[k] + 0.35 * orange[k], 1e-6) << k;

  const ColorRef before = Color::timelineSelectionColor();
  const float oldRed = TimelineSelectionRGBA()->red;
  // Writing to the shared components changes nothing by itself; the colour stays the same object
  // until it is recomputed.
  TimelineSelectionRGBA()->red = 0.25f;
  EXPECT_EQ(Color::timelineSelectionColor(), before);
  Color::recomputeTimelineSelectionColor();
  EXPECT_DOUBLE_EQ(Color::timelineSelectionColor()->redComponent(), 0.25);
  EXPECT_DOUBLE_EQ(Color::timelineSelectionOverlayColor()->alphaComponent(), 0.4);
  // The components are shared by the process, so the old red is put back and recomputed, or later
  // tests would see 0.25.
  TimelineSelectionRGBA()->red = oldRed;
  Color::recomputeTimelineSelectionColor();

  // The constants read below are filled by this call.
  CreateColorConstants();
  ASSERT_TRUE(kStateYellow);
  EXPECT_EQ(kStateYellow->components, (std::vector<double>{0.94, 0.9, 0.18, 1}));
  const auto tabs = MixTabColors();
  ASSERT_EQ(tabs.size(), 10u);
  EXPECT_EQ(tabs[0]->components, (std::vector<double>{1, 0, 0, 1}));
  // The list holds the constant itself, not a copy of it.
  EXPECT_EQ(tabs[4], kMixTabColor4);
}

// ---- Cases that need a process of their own ----

const RegisterScenario kContrastHalf("contrast-half", [] {
  // "Contrast" 0.5, no "TextBrightness": the first request stores 0.5.
  SCENARIO_CHECK(!ContrastSettingsLoaded());
  // This first request for a contrast colour is what loads the settings, as the checks before and
  // after it show.
  const ColorRef text = Color::textFillColor();
  SCENARIO_CHECK(ContrastSettingsLoaded());
  SCENARIO_CHECK(std::abs(text->whiteComponent() - 59 / 255.0 * 2 / 3) < 1e-12);
  // The dim text colours keep their values even at contrast 0.5, so they do not pass through the
  // contrast rules.
  SCENARIO_CHECK(Color::dimTextColor()->whiteComponent() == 154 / 255.0);
  SCENARIO_CHECK(Color::veryDimTextColor()->whiteComponent() == 114 / 255.0);
  SCENARIO_CHECK(std::abs(Color::colorWithContrastWhite(0.9, 1)->whiteComponent() - 0.975) < 1e-12);
  // A separate object reads the file, which shows that the brightness was saved and not merely
  // held in memory.
  UserDefaults stored(UserDefaults::pathForDomain("ZeloPlayer"));
  SCENARIO_CHECK(std::abs(stored.doubleValue("TextBrightness") - 0.5) < 1e-6);
  ZeloHudTheme theme;
  // The starting white is 240 / 255; its distance of 15 / 255 from 1 shrinks to a quarter, giving
  // about 0.985.
  SCENARIO_CHECK(std::abs(theme.cellSelectedTextColor()->whiteComponent() - (1 - 15 / 255.0 * 0.25)) < 1e-12);
  SCENARIO_CHECK(theme.selectionTextActiveColor()->whiteComponent() == 1.0);
  return 0;
});

// Run with a contrast of 0 and of 1.5. Both count as 1, so dark and light colours come back
// exactly as given and no brightness is stored.
const RegisterScenario kContrastOutOfRange("contrast-out-of-range", [] {
  SCENARIO_CHECK(Color::colorWithContrastWhite(0.2, 1)->whiteComponent() == 0.2);
  SCENARIO_CHECK(Color::colorWithContrastWhite(0.9, 1)->whiteComponent() == 0.9);
  SCENARIO_CHECK(Color::colorWithContrastRed(0.1, 0.1, 0.1, 1)->redComponent() == 0.1);
  UserDefaults stored(UserDefaults::pathForDomain("ZeloPlayer"));
  SCENARIO_CHECK(!stored.contains("TextBrightness"));
  return 0;
});

// Puts the setting where a scenario started with this folder as XDG_CONFIG_HOME looks for it. It
// is written out at once, since another process reads it. The assertion leaves only this function,
// so the caller goes on after a failure.
void WriteContrast(const testkit::TempDir& config, Value contrast) {
  UserDefaults d(config / "ZeloPlayer/ZeloPlayer.plist");
  d.set("Contrast", std::move(contrast));
  ASSERT_TRUE(d.synchronize());
}

TEST(ContrastSettings, AreReadOnceAtTheFirstContrastRequest) {
  testkit::TempDir config;
  WriteContrast(config, Value(0.5));
  const auto r = RunScenario("contrast-half", {"XDG_CONFIG_HOME=" + config.path().string()});
  EXPECT_EQ(r.status, 0) << r.output;
  // Each value gets a folder of its own, so nothing stored by one run can reach the next.
  for (double outside : {0.0, 1.5}) {
    testkit::TempDir other;
    WriteContrast(other, Value(outside));
    const auto o = RunScenario("contrast-out-of-range", {"XDG_CONFIG_HOME=" + other.path().string()});
    EXPECT_EQ(o.status, 0) << outside << "\n" << o.output;
  }
}

// Fills the 255 slots, then asks for one colour more. The list keeps the references alive, so each
// stays distinct; slots go by reference and not by colour value.
const RegisterScenario kCacheFull("cg-cache-full", [] {
  std::vector<CGColorRef> refs;
  for (int k = 0; k < 255; ++k) {
    refs.push_back(CGColorCreateGenericRGB(k / 255.0, 0, 0, 1));
    // Two requests with one reference must meet in the same slot while there is still room.
    SCENARIO_CHECK(ZVColor::colorWithCGColor(refs.back()) == ZVColor::colorWithCGColor(refs.back()));
  }
  // Every slot holds another reference: still a colour, made each time.
  const CGColorRef extra = CGColorCreateGenericRGB(0, 1, 0, 1);
  const ZVColorRef first = ZVColor::colorWithCGColor(extra);
  SCENARIO_CHECK(first);
  SCENARIO_CHECK(first->greenComponent() == 1);
  // Without a slot nothing remembers the first answer, so the same reference now gives a new
  // object. Callers must not compare such colours by pointer.
  const ZVColorRef second = ZVColor::colorWithCGColor(extra);
  SCENARIO_CHECK(second && second != first);
  // A child keeps the uncached colour it came from alive.
  const ColorRef device = ZVColor::colorWithCGColor(extra)->colorUsingColorSpaceName(kDeviceRGBColorSpace);
  SCENARIO_CHECK(device->greenComponent() == 1);
  // The parent was a temporary, so only the child can have kept it. The request goes back through
  // that parent, which must still be there.
  SCENARIO_CHECK(device->colorUsingColorSpaceName(kCalibratedRGBColorSpace)->greenComponent() == 1);
  // Besides giving none, this writes the log line about the unknown space that the test below
  // looks for.
  SCENARIO_CHECK(!ZVColor::colorWithCalibratedWhite(0.3, 1)->colorUsingColorSpaceName("Made Up"));
  return 0;
});

TEST(ZVColor, AFullCGColourCacheStillAnswersColours) {
  const auto r = RunScenario("cg-cache-full");
  EXPECT_EQ(r.status, 0) << r.output;
  const std::string line = "CG colour slots are taken";
  const size_t at = r.output.find(line);
  EXPECT_NE(at, std::string::npos) << r.output;
  // The scenario asks for several colours without a slot, but the message may appear just once, so
  // the second search starts one character after the first match.
  EXPECT_EQ(r.output.find(line, at + 1), std::string::npos) << "logged once\n" << r.output;
  EXPECT_NE(r.output.find("unknown ZVColor space Made Up"), std::string::npos) << r.output;
}

}  // namespace
