/*
 * Checks the conversion between a parameter's DMX number and the value an operator reads or types.
 * A scale kind is first chosen from the parameter's name, default and proportional flag; that kind
 * then drives both directions, to display text and from a typed value back to DMX. The last test
 * sends typed values through both and expects the same text. The volume_doubled user default and
 * the bump mode are shared state that changes results, so the tests that set them also put them
 * back.
 */
#include "show/ParamScale.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/UserDefaults.h"
#include "testkit/TempDir.h"

namespace {

std::string Shown(int kind, int dmx, bool unit = true, bool words = false) {
  return FormatParamValueForScaleKind(kind, unit, words, nullptr, dmx).value_or("<none>");
}

// The default tells the width: 127 is the middle of an 8-bit parameter and 32767 that of a 16-bit
// one. Scale therefore has a kind at 32767 and none at 127, and Field of View has one for each
// width.
TEST(ParamScaleTest, KindsFromNameAndWidth) {
  const struct {
    const char* name;
    int dflt;
    bool proportional;
    int kind;
  } cases[] = {
      {"X Scale", 32767, false, kScaleAxis},
      {"Scale", 32767, false, kScaleUniform},
      {"Scale", 127, false, kScaleNone},
      {"Output Scale", 32767, false, kScaleOutput},
      {"Play Speed", 127, false, kScalePlaySpeed},
      {"Z Rotate", 32767, false, kScaleRotation},
      {"Yaw", 32767, false, kScaleRotation},
      {"Output Rot X", 32767, false, kScaleRotation},
      {"Yaw", 127, false, kScaleNone},
      {"Key Rotate", 127, false, kScaleKeyRotation},
      {"Orbit X", 32767, false, kScaleOrbit},
      {"Dolly", 32767, false, kScaleDolly},
      {"Field of View", 127, false, kScaleFieldOfView8},
      {"Field of View", 32767, false, kScaleFieldOfView16},
      {"Aspect", 127, false, kScaleAspect},
      {"In Frame", 32767, true, kScaleFrames},
      {"Level", 0, true, kScalePercent},
      {"Library", 0, true, kScaleNone},
      {"Mix Select", 0, true, kScaleNone},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ParamScaleKindForName(c.name, c.dflt, c.proportional), c.kind) << c.name;
}

TEST(ParamScaleTest, DoubledVolumeFollowsTheUserDefault) {
  testkit::TempHome home;
  auto& defaults = zelo::UserDefaults::standard();
  // The setting is read on each call and not kept: the same arguments give another kind as soon as
  // the key is removed.
  defaults.set("volume_doubled", true);
  EXPECT_EQ(ParamScaleKindForName("Layer Volume", 0, true), kScaleDoubledVolume);
  defaults.remove("volume_doubled");
  EXPECT_EQ(ParamScaleKindForName("Layer Volume", 0, true), kScalePercent);
}

TEST(ParamScaleTest, DisplayTexts) {
  EXPECT_EQ(Shown(kScalePlaySpeed, 127), "1.000x");
  EXPECT_EQ(Shown(kScalePlaySpeed, 127, true, true), "1.000x");
  EXPECT_EQ(Shown(kScalePlaySpeed, 0, true, true), "STOPPED");
  EXPECT_EQ(Shown(kScalePlaySpeed, 0), "0");
  // Words replace the number only at certain speeds: 44 reads 1/8th with words and 0.125x without,
  // while normal speed stays 1.000x either way.
  EXPECT_EQ(Shown(kScalePlaySpeed, 44, true, true), "1/8th");
  EXPECT_EQ(Shown(kScalePlaySpeed, 44), "0.125x");
  EXPECT_EQ(Shown(kScalePlaySpeed, 1, false), "0.0002") << "slow speeds get a fourth digit";
  EXPECT_EQ(Shown(kScaleRotation, 0), "-360.00\u00B0");
  EXPECT_EQ(Shown(kScaleRotation, 65535), "360.00\u00B0");
  // A 16-bit range has no exact middle. On a straight line from -360 to 360, 32767 would be about
  // -0.005 and print as -0.01, so the centre has to read as a clean 0.00.
  EXPECT_EQ(Shown(kScaleRotation, 32767), "0.00\u00B0");
  EXPECT_EQ(Shown(kScaleRotation, 32767, false), "0.00");
  // Both middle values, 32767 and 32768, read the same, so the text alone does not say which one
  // is set.
  EXPECT_EQ(Shown(kScaleDolly, 32767), "4.570x");
  EXPECT_EQ(Shown(kScaleDolly, 32768), "4.570x");
  EXPECT_EQ(Shown(kScaleAspect, 0), "1.000x");
  // Aspect 1 has two DMX numbers, 0 and 127, which is why typing it depends on the value already
  // there.
  EXPECT_EQ(Shown(kScaleAspect, 127), "1.000x");
  EXPECT_EQ(Shown(kScaleAxis, 32767), "1.000x");
  EXPECT_EQ(Shown(kScaleOrbit, 65535), "300.000\u00B0");
  EXPECT_EQ(Shown(kScaleFieldOfView8, 255), "90.000\u00B0");
  // Kinds without a display format return no text at all, and so does a number such as 99 that
  // belongs to no kind.
  for (int kind : {0, 1, 12, 14, 99})
    EXPECT_FALSE(FormatParamValueForScaleKind(kind, true, false, nullptr, 10)) << kind;
  std::string hint;
  FormatParamValueForScaleKind(kScaleKeyRotation, true, false, &hint, 0);
  EXPECT_EQ(hint, "range is -180 to 180 degrees");
}

TEST(ParamScaleTest, TypedValuesStayInTheDmxRange) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const struct {
    const char* what;
    int kind;
    // The value before typing. It decides where one shown value has several DMX numbers: typing
    // aspect 1 keeps 127 if it is there and gives 0 otherwise.
    double current;
    const char* name;
    double typed;
    double dmx;
  } cases[] = {
      {"normal speed", kScalePlaySpeed, 0, "Play Speed", 1, 127},
      {"fastest speed", kScalePlaySpeed, 0, "Play Speed", 4, 255},
      {"smoothing is fixed", kScalePlaySpeed, 0, "Fade smoothing", 2, 128},
      {"stopped", kScalePlaySpeed, 9, "Play Speed", 0, 0},
      {"dolly detent is kept", kScaleDolly, 32768, "Dolly", 4.57, 32768},
      {"dolly leaves the detent", kScaleDolly, 32768, "Dolly", 0.05, 0},
      {"dolly below its range", kScaleDolly, 100, "Dolly", 0.01, 0},
      {"aspect 1 from 127", kScaleAspect, 127, "Aspect", 1, 127},
      {"aspect 1 from elsewhere", kScaleAspect, 40, "Aspect", 1, 0},
      {"rotation below range", kScaleRotation, 0, "Yaw", -720, 0},
      {"rotation top", kScaleRotation, 0, "Yaw", 360, 65535},
      {"log of zero", kScaleAxis, 5, "X Scale", 0, 0},
      {"log of a negative", kScaleUniform, 5, "Scale", -1, 0},
      {"huge scale", kScaleAxis, 5, "X Scale", 1e30, 65535},
      {"root of a negative", kScaleOutput, 5, "Output Scale", -4, 0},
      {"not a number", kScaleRotation, 5, "Yaw", nan, 0},
      {"infinite", kScaleNone, 5, "Level", std::numeric_limits<double>::infinity(), 0},
      {"plain kinds pass through", kScaleNone, 5, "Level", 42.5, 42.5},
  };
  // The result is a double and is not rounded for plain kinds, so 42.5 comes back as 42.5.
  for (const auto& c : cases)
    EXPECT_DOUBLE_EQ(ParamValueToDmxForScaleKind(c.kind, c.current, c.name, c.typed), c.dmx) << c.what;
  EXPECT_EQ(Shown(kScalePlaySpeed, 255), "4.000x");
}

TEST(ParamScaleTest, BumpModeKeepsSmallValues) {
  SetScaledValueBumpMode(true);
  // A typed 0.001 falls below the scale and would give 0. In bump mode the current 100 is kept
  // instead, so small steps do not drop the parameter to zero.
  EXPECT_EQ(ParamValueToDmxForScaleKind(kScaleUniform, 100, "Scale", 0.001), 100);
  EXPECT_EQ(ParamValueToDmxForScaleKind(kScaleOutput, 300, "Output Scale", 0.0000001), 300);
  // The mode is global and stays on until it is cleared, so it is switched off here for the tests
  // that follow.
  SetScaledValueBumpMode(false);
  EXPECT_EQ(ParamValueToDmxForScaleKind(kScaleUniform, 100, "Scale", 0.001), 0);
}

TEST(ParamScaleTest, TypedValuesReadBackAsTyped) {
  // What the operator types comes back as the same text.
  const struct {
    int kind;
    double typed;
    const char* shown;
  } cases[] = {{kScaleRotation, 90, "90.00\u00B0"},
               {kScaleKeyRotation, -90, "-90.00\u00B0"},
               {kScaleFieldOfView16, 45, "45.000\u00B0"},
               {kScaleAxis, 2, "2.000x"}};
  for (const auto& c : cases) {
    // Rounded to a whole DMX step before it is shown again, so the step must be finer than the
    // digits displayed. The current value 0 and the empty name leave the result to the kind alone.
    const int dmx = static_cast<int>(std::lround(ParamValueToDmxForScaleKind(c.kind, 0, "", c.typed)));
    EXPECT_EQ(Shown(c.kind, dmx), c.shown) << c.kind;
  }
}

}  // namespace
