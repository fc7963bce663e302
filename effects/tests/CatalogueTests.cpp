// The library's filter classes as the program meets them: made by name,
// attribute dictionaries, defaults, and a missing kernel library.
#include <gtest/gtest.h>

#include <set>

#include "effects/tests/EffectsTestKit.h"

using namespace fxtest;

namespace {

const char* const kTransitions[] = {"ZEXFColorBlend",   "ZEXFCustomWipe", "ZEXFDissolve",
                                    "ZEXFRotateLeft",   "ZEXFWipes",      "ZEXFSlides",
                                    "ZEXFZoom",         "ZEXFBrightness", "ZEXFDissolveWithPixels",
                                    "ZEXFCircularWipe", "ZEXFFromLayer"};
const char* const kOthers[] = {
    "ZE_RadialGradient", "ZEGradient", "ZE_CloudGenerator", "ZE_NoiseGenerator", "ZE_ScrollingGradient",
    "ZE_TimecodeBurnin",
    // keys
    "ZEChromaKey2017", "ZEChromaKeyXY", "ZEChromaKeyRGB", "ZEChromaKeyHSV", "ZELumaKey", "ZEBlackAlpha",
    "ZEBlackAlpha2ctl", "ZEAutoAlphaMatte",
    // crops and shutters
    "ZECropCircle", "ZECropCircleXYPosition", "ZECropOvalXYPosition", "ZEFalloff", "ZEFalloffXYPosition",
    "ZEHorizCrop", "ZEVertCrop", "ZEOrthShutters", "ZEOrthShutters_2",
    // colour effects
    "ZEChannelShift", "ZEDuotone", "ZEDuotoneHSV", "ZESolarize", "ZEXray", "ZEGobo", "ZEColorShift",
    "ZEColorSwitch",
    // picture masks
    "ZEAlphaMaskFromFile", "ZEAlphaMaskFromImage", "ZE_AlphaMatteFromLayerXY", "ZE_FixedAlphaMaskFromLayer",
    // colour corrections
    "ZEHueSaturation", "ZEHueSaturationValue", "ZE_CTO", "ZE_TempAndTint", "ZE_RGB_Gamma", "ZE_RGB_Contrast",
    "ZE_GainClamp", "ZEColorBrightContrast",
    // animated distortions
    "ZEWobble", "ZE_Ripple", "ZE_Waves", "ZE_Spin_Z", "ZESlitscan",
    // mirrors and copies
    "ZEMirrors", "ZE_Repeats", "ZETiles", "ZETiles_2", "ZEDoubleVision", "ZEHorizontal",
    // layer mapping and framing
    "ZEUVMapFromLayer", "ZECenterImage", "ZE_FaceTrack", "ZELayerBlend",
    // shadows, blur and fringes
    "ZEDropShadow", "ZEDropShadow2", "ZEQuickBlur2", "ZEChromaticAberration",
    // frame keeping
    "ZEFreeze", "ZEDecay", "ZEEdgeDetect2", "ZEEdgeDetect",
    // clock driven
    "ZE_Strobe_2", "ZE_CRT", "ZEOldFilm",
    // patterns
    "ZE_ASCII_Art", "ZELiteBrite", "ZEPillowBlocks", "ZEBars", "ZELattice", "ZELumaLines",
    "ZE_BayerDitherFromFile", "ZE_TrafficSign",
    // mosaics and metaballs
    "ZE_Meta_Image", "ZE_Meta_Image2", "ZE_MetaBalls"};
// The classes whose rows carry no display name.
const std::set<std::string> kUnnamedRows{"ZE_TimecodeBurnin", "ZE_CTO",          "ZE_TempAndTint",
                                         "ZE_RGB_Gamma",      "ZE_RGB_Contrast", "ZE_GainClamp",
                                         "ZE_Spin_Z",         "ZE_CRT",          "ZE_BayerDitherFromFile",
                                         "ZE_TrafficSign",    "ZE_MetaBalls"};
// Rows with no range: a default, an identity, a name and a type.
const std::set<std::string> kRangeless{"inputPanXComputed", "inputPanYComputed"};

class Catalogue : public FilterFixture {};

// Made with a GL context current, so that every kernel is compiled as its
// class loads it: a kernel that does not build shows as an "ERROR" line.
TEST_F(Catalogue, EveryClassIsMadeByNameListsItsInputsAndTakesTheirDefaults) {
  std::vector<std::string> names(std::begin(kTransitions), std::end(kTransitions));
  names.insert(names.end(), std::begin(kOthers), std::end(kOthers));
  const std::set<std::string> numericKeys{kAttributeMin,        kAttributeSliderMin, kAttributeSliderMax,
                                          kAttributeDefault,    kAttributeIdentity,  kAttributeType,
                                          kAttributeDisplayName};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    FilterRef f = make(name);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->name(), name);
    EXPECT_EQ(std::get<std::string>(f->classAttributes()[kAttributeFilterDisplayName]), name);
    f->setDefaults();
    const bool unnamed = kUnnamedRows.count(name) > 0;
    for (auto& [key, dict] : f->customAttributes()) {
      SCOPED_TRACE(key);
      std::set<std::string> keys;
      for (auto& [k, v] : dict) keys.insert(k);
      const AttributeValue& def = dict.at(kAttributeDefault);
      if (auto* c = std::get_if<Colour>(&def)) {
        EXPECT_EQ(keys, (std::set<std::string>{kAttributeDefault, kAttributeDisplayName}));
        EXPECT_EQ(std::get<Colour>(f->value(key)), *c);
        continue;
      }
      if (auto* v = std::get_if<Vec>(&def)) {
        EXPECT_EQ(keys, (std::set<std::string>{kAttributeDefault, kAttributeDisplayName, kAttributeType}));
        EXPECT_EQ(std::get<Vec>(f->value(key)), *v);
        continue;
      }
      std::set<std::string> want = numericKeys;
      if (unnamed) want.erase(kAttributeDisplayName);
      if (kRangeless.count(key)) {
        want.erase(kAttributeMin);
        want.erase(kAttributeSliderMin);
        want.erase(kAttributeSliderMax);
      }
      EXPECT_EQ(keys, want);
      EXPECT_EQ(std::get<std::string>(dict.at(kAttributeType)), kAttributeTypeDistance);
      EXPECT_EQ(f->numberValue(key), std::get<double>(def));
    }
  }
  // The progress row is the same in every transition but the circular wipe,
  // which reads the progress without listing it.
  const AttributeDict time = make("ZEXFDissolve")->customAttributes().at("inputFadeStatus");
  EXPECT_EQ(std::get<double>(time.at(kAttributeSliderMax)), 1.0);
  EXPECT_EQ(std::get<std::string>(time.at(kAttributeDisplayName)), "Time");
  for (const char* name : kTransitions) {
    auto attrs = make(name)->customAttributes();
    EXPECT_EQ(attrs.count("inputFadeStatus"), std::string(name) == "ZEXFCircularWipe" ? 0u : 1u) << name;
    if (attrs.count("inputFadeStatus")) {
      EXPECT_EQ(attrs.at("inputFadeStatus"), time) << name;
    }
  }
  auto colour = make("ZEXFColorBlend")->customAttributes().at("inputColor");
  EXPECT_EQ(std::get<Colour>(colour.at(kAttributeDefault)), (Colour{1, 1, 1, 1}));
  EXPECT_EQ(std::get<std::string>(colour.at(kAttributeDisplayName)), "Color");
  EXPECT_EQ(make("ZE_TimecodeBurnin")->customAttributes().size(), 5u);
  EXPECT_FALSE(make("ZEXFWipes")->customAttributes().count("inputData"));

  // The mixers that are not the usual one, the lower-case "p" of the
  // picture's own key colour, and the matte's switch that has no row.
  auto mixer = make("ZEColorSwitch")->customAttributes().at("inputMixer");
  EXPECT_EQ(std::get<std::string>(mixer.at(kAttributeDisplayName)), "intensity");
  EXPECT_EQ(std::get<double>(mixer.at(kAttributeDefault)), 0.0);
  EXPECT_EQ(std::get<double>(make("ZE_CTO")->customAttributes().at("inputMixer").at(kAttributeDefault)), 0.0);
  EXPECT_EQ(std::get<double>(make("ZECropCircle")->customAttributes().at("inputMixer").at(kAttributeDefault)),
            1.0);
  auto xy = make("ZEChromaKeyXY")->customAttributes();
  EXPECT_TRUE(xy.count("inputXposition") && xy.count("inputYposition") && !xy.count("inputXPosition"));
  EXPECT_TRUE(make("ZECropCircleXYPosition")->customAttributes().count("inputXPosition"));
  // Only the wobble and the ripple follow the program's frame time, and only
  // the three filters that keep frames answer clear.
  const std::set<std::string> timed{"ZEWobble", "ZE_Ripple"}, cleared{"ZEFreeze", "ZEDecay", "ZEEdgeDetect2"};
  for (const std::string& name : names) {
    FilterRef f = make(name);
    EXPECT_EQ(f->takesFrameTime(), timed.count(name) > 0) << name;
    EXPECT_EQ(f->takesClear(), cleared.count(name) > 0) << name;
  }
  auto matte = make("ZE_AlphaMatteFromLayerXY")->customAttributes();
  EXPECT_FALSE(matte.count("input1"));
  EXPECT_EQ(matte.size(), 4u);
}

// Inputs straight from descriptions and live DMX: no picture at all, and
// numbers of the wrong type, which count as absent.
TEST_F(Catalogue, WithoutPicturesOrWithWronglyTypedNumbersNothingBreaks) {
  std::vector<std::string> names(std::begin(kTransitions), std::end(kTransitions));
  names.insert(names.end(), std::begin(kOthers), std::end(kOthers));
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    FilterRef f = make(name);
    f->setDefaults();
    for (auto& [key, dict] : f->customAttributes()) f->setValue(key, std::string("not a number"));
    f->setValue("input1", 1.0);  // the layer matte switched on
    Image out;
    capture([&] { out = f->outputImage(); });
    if (!out) continue;
    if (name == "ZECenterImage") {  // its canvas, the default target
      EXPECT_EQ(out.extent(), (Rect{0, 0, 800, 600}));
      continue;
    }
    EXPECT_TRUE(out.extent().isEmpty() || out.extent().isInfinite());
    if (out.extent().isInfinite()) read(out, {0, 0, 8, 8});
  }
}

}  // namespace
