/*
 * Imports single param elements into a profile that has no XML of its own and checks the resulting
 * entry, labels and value ranges. Each test makes its profile from idOnlyBlob and calls import,
 * which returns the parameter and may also write its label into the profile's shared label table.
 * Tests therefore look at both places.
 */
#include "profiles/VProfileParam.h"

#include <gtest/gtest.h>

#include <cstring>

#include "profiles/VProfileDeviceInfo.h"
#include "profiles/tests/ProfileTestSupport.h"

using profiletest::Element;
using profiletest::MakeBlob;
using profiletest::ProfileRef;

namespace {

// Holds the fixture ID only, so a profile made from it has no parameters and its labels are still
// at their defaults.
VBlob* idOnlyBlob() {
  return MakeBlob([](VCDescStream& w) {
    w.BeginDesc(kProfileKeyFixtureID);
    w.PutString(kProfileKeyManufacturer, "Acme");
    w.PutString(kProfileKeyFixtureName, "Spot");
    w.PutString(kProfileKeyOption, "-");
    w.EndDesc(false);
  });
}

// The parsed element lives only for this call. The result is null when the element names no known
// parameter.
std::shared_ptr<VProfileParam> import(VProfile& profile, const std::string& xml) {
  Element e(xml);
  return VProfileParam::ImportWithInfo(profile.DeviceInfo(), e.root);
}

TEST(VProfileParam, UnknownNameGivesNothingAndTouchesNoLabel) {
  ProfileRef profile(idOnlyBlob());
  ASSERT_TRUE(profile.get());
  // Copies the whole label table, so that a write to any slot would show, not just one to an
  // expected index.
  ParamLabelSet before[kProfileParamIDs];
  std::memcpy(before, profile->mProfileLabels, sizeof before);
  EXPECT_FALSE(import(*profile, "<param param_name=\"sparkle\" short_label=\"Sparkle\" dmx_channel=\"1\"/>"));
  EXPECT_EQ(std::memcmp(before, profile->mProfileLabels, sizeof before), 0);
  EXPECT_FALSE(import(*profile, "<param/>"));
}

TEST(VProfileParam, EntryFromAttributes) {
  ProfileRef profile(idOnlyBlob());
  struct Case {
    const char* xml;
    uint8_t flags, moreFlags;
    uint16_t max;
    uint8_t sensitivity;
    bool is16Bit;
  } cases[] = {
      {"<param param_name=\"intensity\" bits=\"16\"/>", 0, kParamMore16BitIntensity, 255, 1, false},
      {"<param param_name=\"pan\" bits=\"16\"/>", kParamFlag16Bit, 0, 65535, 60, true},
      {"<param param_name=\"pan\"><bits>16</bits></param>", kParamFlag16Bit, 0, 65535, 60, true},
      {"<param param_name=\"zoom\" "
       "param_priority=\"\"><snap/><in_beam>no</in_beam><in_color/><do_not_break/></param>",
       kParamFlagPriority | kParamFlagSnap | kParamFlagInBeam | kParamFlagInColor, kParamMoreDoNotBreak, 255,
       1, false},
  };
  for (const Case& c : cases) {
    auto p = import(*profile, c.xml);
    ASSERT_TRUE(p) << c.xml;
    EXPECT_EQ(p->Info().mParamFlags, c.flags) << c.xml;
    EXPECT_EQ(p->Info().mMoreDataFlags, c.moreFlags) << c.xml;
    EXPECT_EQ(p->Info().mEncoderMaxVal, c.max) << c.xml;
    EXPECT_EQ(p->Info().mEncoderSensitivity, c.sensitivity) << c.xml;
    EXPECT_EQ(p->is16Bit, c.is16Bit) << c.xml;
  }
}

TEST(VProfileParam, ChannelsAndExtraCodes) {
  ProfileRef profile(idOnlyBlob());
  struct Case {
    const char* attributes;
    int coarse, fine, code, value;
  } cases[] = {
      {"", -1, -1, 0, 0},
      {"dmx_channel=\"1\" fine_16_bit_dmx_channel=\"1\"", 0, 0, 0, 0},
      {"dmx_channel=\"5\" fine_16_bit_dmx_channel=\"0\"", 4, 0, 0, 0},
      {"timing_channel=\"3\" misc_filter_ref=\"7\"", -1, -1, 1, 2},
      {"misc_filter_ref=\"7\"", -1, -1, 2, 7},
  };
  for (const Case& c : cases) {
    auto p = import(*profile, std::string("<param param_name=\"zoom\" ") + c.attributes + "/>");
    ASSERT_TRUE(p);
    EXPECT_EQ(p->Info().mDmxChannelOffset, c.coarse) << c.attributes;
    EXPECT_EQ(p->Info().mExtraDMXAddressOffset, c.fine) << c.attributes;
    EXPECT_EQ(p->Info().mExtraCode, c.code) << c.attributes;
    EXPECT_EQ(p->Info().mExtraValue, c.value) << c.attributes;
  }
}

TEST(VProfileParam, LabelsAndTheLabelRecord) {
  ProfileRef profile(idOnlyBlob());
  auto p = import(*profile, "<param param_name=\"zoom\" short_label=\"ZoomZoomZo\" label=\"Zoom lens\"/>");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->encoderLabel, "ZoomZoomZo");
  EXPECT_EQ(p->longLabel, "Zoom lens");
  // The parameter keeps the full label, while the table at index 11, zoom's ID 12 minus 1, holds
  // seven characters.
  EXPECT_STREQ(profile->mProfileLabels[11].encoderName, "ZoomZoo");

  // Without a short label the long one is used, and without either the parameter name. The
  // accented letter is two bytes but becomes a single question mark.
  auto longOnly = import(*profile, "<param param_name=\"edge\" label=\"Edge\xC3\xA9 soft\"/>");
  EXPECT_EQ(longOnly->encoderLabel, "Edge\xC3\xA9 soft");
  EXPECT_STREQ(profile->mProfileLabels[9].encoderName, "Edge? s");  // no ASCII form: "?"
  auto nameOnly = import(*profile, "<param param_name=\"effects_wheel\"/>");
  EXPECT_EQ(nameOnly->longLabel, "");
  EXPECT_STREQ(profile->mProfileLabels[15].encoderName, "effects");
}

TEST(VProfileParam, RangesWidenTheLimitsAndTheDefaultRangeExcludesTheOthers) {
  ProfileRef profile(idOnlyBlob());
  auto p = import(*profile,
                  "<param param_name=\"zoom\" l_lim=\"0\" h_lim=\"255\">"
                  "<linear_range id=\"a\" l_lim=\"10\" h_lim=\"100\"/>"
                  "<linear_range id=\"b\" l_lim=\"50\" h_lim=\"200\"/>"
                  "<slotted_range id=\"def\"><while_active_else/></slotted_range>"
                  "</param>");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->Info().mEncoderMinVal, 0);  // the default range spans 0..255 too
  EXPECT_EQ(p->Info().mEncoderMaxVal, 255);
  ASSERT_EQ(p->valueRanges.size(), 3u);
  // The default range comes last in the XML but stands first here, and it excludes the other two
  // by their IDs.
  EXPECT_EQ(p->valueRanges[0]->exclusionaryValueIDs, (std::vector<std::string>{"a", "b"}));

  auto narrow =
      import(*profile,
             "<param param_name=\"zoom\" l_lim=\"0\" h_lim=\"255\">"
             "<linear_range l_lim=\"10\" h_lim=\"100\"/><linear_range l_lim=\"50\" h_lim=\"200\"/></param>");
  // The limits span both ranges, from the lower 10 to the higher 200, and replace the parameter's
  // own 0 and 255.
  EXPECT_EQ(narrow->Info().mEncoderMinVal, 10);
  EXPECT_EQ(narrow->Info().mEncoderMaxVal, 200);
  auto point = import(
      *profile,
      "<param param_name=\"zoom\" l_lim=\"3\" h_lim=\"90\"><linear_range l_lim=\"7\" h_lim=\"7\"/></param>");
  // A range whose limits are equal spans nothing and is left out, so the parameter's own 3 and 90
  // remain.
  EXPECT_EQ(point->Info().mEncoderMinVal, 3);
  EXPECT_EQ(point->Info().mEncoderMaxVal, 90);
}

}  // namespace
