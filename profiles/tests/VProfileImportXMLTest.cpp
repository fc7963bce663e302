/*
 * Loads profiles from XML text and checks what ends up in the profile: general info, channel
 * totals, option flags, start and reset scripts, encoder defaults, palettes and groups. XMLProfile
 * or a blob does the whole import on construction, so a test only builds one and reads its fields.
 * Tests that expect messages create the ConsoleLogRecorder first, because the channel check and
 * the script import log while the profile loads. Channels count from 1 in the XML but from 0 in
 * the stored offsets and messages, and a parameter's bit and label index is its ID minus 1.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "console/tests/ConsoleLogRecorder.h"
#include "profiles/VProfile.h"
#include "profiles/VProfileDeviceInfo.h"
#include "profiles/VProfileParam.h"
#include "profiles/VProfileRepresentations.h"
#include "profiles/tests/ProfileTestSupport.h"

using profiletest::MakeBlob;
using profiletest::ProfileRef;
using profiletest::XMLProfile;

namespace {

// Lists the set bits in ascending order, looking at indices 0 to 58 only.
std::vector<int> paramBits(const ParamMask128& m) {
  std::vector<int> out;
  for (int i = 0; i < 59; ++i)
    if (m.Test(i)) out.push_back(i);
  return out;
}

// Builds a self-closing param element. The extra text is pasted in as raw attributes, so it must
// be well-formed XML with escaped quotes.
std::string param(const char* name, int channel, const std::string& extra = "") {
  return std::string("<param param_name=\"") + name + "\" dmx_channel=\"" + std::to_string(channel) + "\" " +
         extra + "/>";
}

TEST(ImportXML, NamesDateTypeTagsAndPatchOptions) {
  XMLProfile p(
      "<patch icon=\"spot.png\"><options><reverse_pan/><preheat/></options>"
      "<settings><separate_intensity/><preselected_option/></settings></patch>",
      "short_name=\"Sp\" type=\"moving_head\" tags=\" spot  wash\tled \"");
  const ProfileInfo& info = p->mLumPInfo;
  EXPECT_EQ(std::string(info.name.View()), "Spot");
  EXPECT_EQ(std::string(info.shortName.View()), "Sp");
  ASSERT_TRUE(p->ModDate());
  EXPECT_EQ(p->ModDate()->unixTime(), 1296705906.0);
  EXPECT_EQ(info.fixtureType, kFixtureMovingHead);
  // Runs of blanks and tabs count as one separator, and blanks at either end add no empty tag.
  EXPECT_EQ(p->tags, (std::vector<std::string>{"spot", "wash", "led"}));
  EXPECT_EQ(p->patchIcon, "spot.png");
  // This is an exact comparison, so it also shows that preselected_option sets no option flag; it
  // goes to the device info instead.
  EXPECT_EQ(info.optionFlags, kProfileOptionsXMLBase | kProfileOptionReversePan | kProfileOptionPreheat |
                                  kProfileOptionSeparateIntensity);
  EXPECT_TRUE(p->DeviceInfo().preselectedOption);
  EXPECT_FALSE(p->IsBinaryProfile());
  // No mappings: no parameters and no flag sizes.
  EXPECT_TRUE(info.mParams.empty());
  EXPECT_EQ(info.mParamCount, 0);
  EXPECT_EQ(info.mStatusParamFlagSize + info.mPresetParamFlagSize + info.mCueParamFlagSize, 0);
}

TEST(ImportXML, DateFromTheChronicle) {
  // The chronicle's status is passed over together with its date, so it stays empty although the
  // XML says released.
  XMLProfile p("<chronicle mod_date=\"2012-01-01 00:00:00 +0000\" status=\"released\"/>", "");
  // The root's own mod_date wins; the builder's fixture needs one, so use a profile without.
  EXPECT_EQ(p->DeviceInfo().profileStatus, "");
  // Writes the XML by hand so that the root has no mod_date; now both the date and the status come
  // from the chronicle.
  ProfileRef chronicle(MakeBlob([](VCDescStream& w) {
    const std::string xml =
        "<profile name=\"S\"><chronicle mod_date=\"2012-01-01T00:00:00+00:00\" "
        "status=\"released\"/></profile>";
    w.PutCompressed(kProfileKeyXML, reinterpret_cast<const uint8_t*>(xml.data()), uint32_t(xml.size()));
  }));
  ASSERT_TRUE(chronicle.get());
  EXPECT_EQ(chronicle->DeviceInfo().profileStatus, "released");
  ASSERT_TRUE(chronicle->ModDate());
  EXPECT_EQ(chronicle->ModDate()->unixTime(), 1325376000.0);
}

TEST(ImportXML, ChannelTotalsAndParameterCounts) {
  struct Case {
    std::string mappings;
    int total, count;
    std::vector<int> bits;
  } cases[] = {
      {param("pan", 1) + param("tilt", 3), 3, 3, {1, 2, 3}},
      {param("zoom", 5, "bits=\"16\""), 6, 1, {11}},
      {param("zoom", 5, "bits=\"16\" fine_16_bit_dmx_channel=\"10\""), 11, 1, {11}},
      {"<number_of_dmx_channels>20</number_of_dmx_channels>" + param("zoom", 5), 20, 1, {11}},
  };
  for (const Case& c : cases) {
    XMLProfile p("<mappings>" + c.mappings + "</mappings>");
    const ProfileInfo& info = p->mLumPInfo;
    EXPECT_EQ(info.totalDmxChannels, c.total) << c.mappings;
    EXPECT_EQ(info.mParamCount, c.count) << c.mappings;
    EXPECT_EQ(paramBits(info.mParamBits), c.bits) << c.mappings;
    EXPECT_EQ(info.mCueParamFlagSize, 1);
  }
}

TEST(ImportXML, ParametersOfOneIDAndTheDictionary) {
  // Names match whatever their case, so zoom and Zoom share one ID and one entry in mParams. The
  // entry that remains is the one on channel 2, stored as offset 1. The device info still holds
  // both, while the unknown name sparkle adds nothing.
  XMLProfile p("<mappings>" + param("zoom", 1) + param("Zoom", 2) + param("sparkle", 3) + "</mappings>");
  ASSERT_EQ(p->mLumPInfo.mParams.size(), 1u);
  EXPECT_EQ(p->mLumPInfo.mParams[0].mDmxChannelOffset, 1);
  EXPECT_EQ(p->DeviceInfo().params.size(), 2u);
}

TEST(ImportXML, FixtureTypeFlags) {
  struct Case {
    const char* type;
    std::string mappings;
    uint32_t flags;
  } cases[] = {
      {"scroller", param("color_1", 1) + param("zoom", 2),
       kProfileOptionsXMLBase | kProfileOptionsTwoParamScroller},
      {"scroller", param("color_1", 1) + param("zoom", 2) + param("frost", 3), kProfileOptionsXMLBase},
      {"conventional", param("zoom", 1), kProfileOptionsXMLBase | kProfileOptionConventional},
      {"disco", param("zoom", 1), kProfileOptionsXMLBase},
  };
  for (const Case& c : cases) {
    XMLProfile p("<mappings>" + c.mappings + "</mappings>", std::string("type=\"") + c.type + "\"");
    EXPECT_EQ(p->mLumPInfo.optionFlags, c.flags) << c.type;
  }
}

TEST(ImportXML, ColourAsIntensityAndReferenceTimecode) {
  XMLProfile p("<patch><settings><color_as_intensity/></settings></patch><mappings>" + param("intensity", 1) +
               "<reference_timecode dmx_channel=\"7\"/><reference_timecode dmx_channel=\"0\"/></mappings>");
  ASSERT_EQ(p->mLumPInfo.mParams.size(), 1u);
  // The setting marks the intensity parameter as a colour one and also sets its bit, 0, among the
  // two-byte palette bits.
  EXPECT_TRUE(p->mLumPInfo.mParams[0].mParamFlags & kParamFlagInColor);
  EXPECT_TRUE(p->mTwoBytePaletteBits.Test(0));
  // Channel 7 is stored as 6. Channel 0 means none and is skipped, otherwise first and last would
  // differ.
  EXPECT_EQ(p->referenceTimecodeChannels.FirstChannel(), 6);
  EXPECT_EQ(p->referenceTimecodeChannels.LastChannel(), 6);
}

TEST(ImportXML, ChannelCheckReportsOverlapsAndOverruns) {
  ConsoleLogRecorder log;
  {
    XMLProfile p("<mappings>" + param("zoom", 1) + param("frost", 1) + "</mappings>");
    // Both parameters sit on channel 1, yet the clash is reported once, under zoom's ID 12. The
    // number after the plus sign is the channel counted from 0.
    EXPECT_EQ(log.count("ERROR: Profile Acme-Spot--: DMX channel 0+0 overlap, param ID 12"), 1);
    EXPECT_EQ(log.count("overlap"), 1);
    EXPECT_EQ(log.count("overruns"), 0);
  }
  // Each case starts with an empty log, since the counts would otherwise include messages of the
  // profile before.
  log.clear();
  {
    // Frost's own channel 2 is free, but its timing channel 1 is where zoom sits.
    XMLProfile p("<mappings>" + param("zoom", 1) + param("frost", 2, "timing_channel=\"1\"") + "</mappings>");
    EXPECT_EQ(log.count("DMX channel 0+0 overlap! (parameter overlaps timing channel)."), 1);
    EXPECT_EQ(log.count("failed sanity check with 1 errors."), 1);
    for (const auto& [kind, text] : log.entries()) EXPECT_EQ(kind, 2) << text;
  }
  log.clear();
  {
    // Timing channels don't raise the channel total. The profile therefore has one channel, and
    // timing channel 2, index 1, lies beyond it.
    XMLProfile p("<mappings>" + param("zoom", 1, "timing_channel=\"2\"") + "</mappings>");
    EXPECT_EQ(
        log.count("ERROR: Profile Acme-Spot--: DMX channel 0+0 and/or timing 1 overruns last channel 1."), 1);
  }
  log.clear();
  {
    // The fine channel of a 16-bit parameter counts as used.
    XMLProfile p("<mappings>" + param("zoom", 1, "bits=\"16\"") + param("gobo_wheel", 2) + "</mappings>");
    // Zoom fills channels 1 and 2, so the gobo wheel on channel 2 collides at index 1.
    EXPECT_EQ(log.count("DMX channel 0+1 overlap, param ID 14"), 1);
  }
}

TEST(ImportXML, ScriptsAndShutterValues) {
  ConsoleLogRecorder log;
  // The macro IDs lamp_strike, lamp_douse and fixture_reset_all select the start, douse and reset
  // scripts. Their steps name parameters, which the import turns into channels.
  XMLProfile p(
      "<mappings>" + param("shutter", 3) + param("zoom", 64) + param("frost", 70) +
      "<param param_name=\"misc_1\" dmx_channel=\"2\">"
      "<slotted_range><value id=\"shutter_open\" select=\"200\"/><value id=\"shutter_closed\" select=\"5\"/>"
      "<macro_value id=\"lamp_strike\"><step param_name=\"shutter\" value=\"255\"/><delay seconds=\"5\"/>"
      "<step param_name=\"zoom\" value=\"300\"/><step param_name=\"frost\" value=\"1\"/>"
      "<step param_name=\"tilt\" value=\"1\"/><action param_name=\"x\"/></macro_value>"
      "<macro_value id=\"lamp_douse\"><step param_name=\"misc_1\" value=\"9\"/></macro_value>"
      "<macro_value id=\"fixture_reset_all\"><delay seconds=\"9000\"/></macro_value>"
      "</slotted_range></param></mappings>"
      "<info_3d open_shutter_value=\"1\" closed_shutter_value=\"2\"/>");
  // Channel 3 value 255; 5 s; channel 64 keeps its low byte; channel 70 and the
  // parameter the profile lacks give nothing.
  EXPECT_EQ(p->mStartSteps, (std::vector<uint16_t>{0x02FF, 0x8005, 0x3F2C}));
  EXPECT_EQ(p->mDouseSteps, (std::vector<uint16_t>{0x0109}));
  // A delay has 13 bits for its seconds, so 9000 is capped at 8191, 0x1FFF, and joined with the
  // 0x8000 mark.
  EXPECT_EQ(p->mResetSteps, (std::vector<uint16_t>{0x9FFF}));
  EXPECT_EQ(log.count("lamp_strike step on DMX channel 70"), 1);
  // Only the step on channel 70 is logged; the one for the missing tilt is dropped silently.
  EXPECT_EQ(log.count("Acme-Spot--"), 1);
  // The select values of shutter_open and shutter_closed win over the 1 and 2 in info_3d, even
  // though info_3d comes later in the text.
  EXPECT_EQ(p->mLumPInfo.shutterOpenValue, 200);
  EXPECT_EQ(p->mLumPInfo.shutterClosedValue, 5);
}

TEST(ImportXML, Info3DAndControlMacros) {
  XMLProfile p(
      "<info_3d model_3d_head=\"h.obj\"><beam zoom_ratio=\"3\" angle_range=\"10 40.5\"/>"
      "<draw offset=\"1 2 x\"><max_length>7</max_length></draw>"
      "<focus travel_pan=\"540\" orthogonal_value_tilt=\"128\"/></info_3d>"
      "<control_macros><macro_value label=\"A\"/><macro_value label=\"B\"/></control_macros>");
  // With neither shutter values nor info_3d attributes for them, open is 255 and closed is 0.
  EXPECT_EQ(p->mLumPInfo.shutterOpenValue, 255);
  EXPECT_EQ(p->mLumPInfo.shutterClosedValue, 0);
  EXPECT_EQ(p->model3DHead, "h.obj");
  const Lu3DInfo& l = p->mLu3DInfo;
  EXPECT_EQ(l.maxZoomRatio, 3.0f);
  EXPECT_EQ(l.minBeamAngle, 10.0f);
  EXPECT_EQ(l.maxBeamAngle, 40.5f);
  EXPECT_EQ(l.maxBeamLength, 7.0f);
  EXPECT_EQ(l.beamOffset[0], 1.0f);
  EXPECT_EQ(l.beamOffset[1], 2.0f);
  // The third part of the offset is no number and reads as 0, without spoiling the two before it.
  EXPECT_EQ(l.beamOffset[2], 0.0f);
  EXPECT_EQ(p->mLumPInfo.travelPan, 540);
  EXPECT_EQ(p->mLumPInfo.orthogonalValueTilt, 128);
  const auto& macros = p->DeviceInfo().userProfileMacros;
  ASSERT_EQ(macros.size(), 2u);
  // Positions follow the order in the XML and count from 1.
  EXPECT_EQ(macros[0]->Position(), 1);
  EXPECT_EQ(macros[1]->Position(), 2);
}

TEST(ImportXML, XMLThatNeverParsesChangesOnlyTheBinaryFlag) {
  ProfileRef p(MakeBlob([](VCDescStream& w) {
    w.BeginDesc(kProfileKeyFixtureID);
    w.PutString(kProfileKeyManufacturer, "Acme");
    w.PutString(kProfileKeyFixtureName, "Spot");
    w.PutString(kProfileKeyOption, "-");
    w.EndDesc(false);
    w.PutCompressed(kProfileKeyXML, reinterpret_cast<const uint8_t*>("no xml here"), 11);
  }));
  ASSERT_TRUE(p.get());
  EXPECT_FALSE(p->IsBinaryProfile());
  // The ID comes from the blob's own record, which is read apart from the XML.
  EXPECT_EQ(p->FixtureID(), "Acme/Spot/-");
  // Not even the base flags of an XML profile are set, so the text has to parse before the import
  // touches the info.
  EXPECT_EQ(p->mLumPInfo.optionFlags, 0u);
  EXPECT_STREQ(p->mProfileLabels[0].encoderName, "--");

  // A damaged text is read up to the damage.
  ProfileRef partial(MakeBlob([](VCDescStream& w) {
    // The text breaks off inside the second param tag. The root name and the complete zoom element
    // before it survive.
    const std::string xml = "<profile name=\"Cut\"><mappings>" + param("zoom", 2) + "<param param_name=";
    w.PutCompressed(kProfileKeyXML, reinterpret_cast<const uint8_t*>(xml.data()), uint32_t(xml.size()));
  }));
  ASSERT_TRUE(partial.get());
  EXPECT_EQ(std::string(partial->mLumPInfo.name.View()), "Cut");
  EXPECT_EQ(partial->mLumPInfo.mParams.size(), 1u);
}

// --- Representations ---------------------------------------------------------

const char* kEncoderMappings =
    "<mappings>"
    "<param param_name=\"pan\" dmx_channel=\"1\"><linear_range id=\"pan_r\">"
    "<shortcut id=\"pan_home\" label=\"Home\" select=\"100\"/><shortcut id=\"pan_far\" label=\"FarAwayLeft\" "
    "select=\"7\"/>"
    "</linear_range></param>"
    "<param param_name=\"tilt\" dmx_channel=\"2\"><linear_range id=\"tilt_r\"/></param>"
    "<param param_name=\"zoom\" dmx_channel=\"3\"><slotted_range id=\"zoom_r\">"
    "<value id=\"zoom_wide\" label=\"Wide\" select=\"10\"/><value id=\"zoom_narrow\" label=\"Narrow\" "
    "select=\"200\"/>"
    "</slotted_range></param>"
    "</mappings>";

TEST(Representations, EncodersWriteTheProfile) {
  // The first encoder names no known range and is ignored. The represent element inside encoders
  // works like an encoder element. Zoom gets two encoders, to show how their defaults combine.
  XMLProfile p(std::string(kEncoderMappings) +
               "<representations>"
               "<encoder value_id=\"nothing\" sensitivity=\"9\"><reverse/></encoder>"
               "<encoders><represent value_id=\"pan_r\" sensitivity=\"4\"><reverse/><wrap/>"
               "<default value_id=\"pan_far\"/><default value_id=\"pan_home\"/></represent></encoders>"
               "<encoder value_id=\"zoom_r\"><invert_sensitivity/><default value_id=\"zoom_narrow\" "
               "button=\"bottom\"/>"
               "<default value_id=\"missing\" button=\"top\"/><default value_id=\"zoom_wide\"/></encoder>"
               "<encoder value_id=\"zoom_r\"><default value_id=\"zoom_narrow\" button=\"top\"/></encoder>"
               "<encoder value_id=\"tilt_r\"><default value_id=\"tilt_r\"/></encoder>"
               "</representations>");
  const ProfileParamEntry* pan = p->ParamEntryFor(kParamPan);
  ASSERT_TRUE(pan);
  EXPECT_EQ(pan->mEncoderSensitivity, 4);
  EXPECT_EQ(pan->mParamFlags, kParamFlagReverse | kParamFlagWrap);
  EXPECT_EQ(pan->mDefaultOne, 7);  // defaults without a button: top, then bottom
  EXPECT_EQ(pan->mDefaultTwo, 100);
  // Labels are cut to seven characters, so FarAwayLeft becomes FarAway.
  EXPECT_STREQ(p->mProfileLabels[1].defaultOne, "FarAway");
  EXPECT_STREQ(p->mProfileLabels[1].defaultTwo, "Home");

  const ProfileParamEntry* zoom = p->ParamEntryFor(12);
  EXPECT_EQ(zoom->mParamFlags, kParamFlagInvertSensitivity);
  // The missing value asked for the top button but left it free, so zoom_wide, which names no
  // button, takes it with 10. Narrow already holds the bottom with 200.
  EXPECT_EQ(zoom->mDefaultOne, 10);  // the second encoder found the top label set
  EXPECT_EQ(zoom->mDefaultTwo, 200);
  EXPECT_STREQ(p->mProfileLabels[11].defaultOne, "Wide");
  EXPECT_STREQ(p->mProfileLabels[11].defaultTwo, "Narrow");

  // A range is no usable default (it has no select): both labels "--".
  EXPECT_STREQ(p->mProfileLabels[2].defaultOne, "--");
  EXPECT_STREQ(p->mProfileLabels[2].defaultTwo, "--");
  EXPECT_EQ(p->ParamEntryFor(kParamTilt)->mDefaultOne, 0);
}

TEST(Representations, TopLabelAlreadySetKeepsTheDefaults) {
  XMLProfile p(std::string(kEncoderMappings) +
               "<representations>"
               "<encoder value_id=\"zoom_r\"><default value_id=\"zoom_wide\" button=\"top\"/></encoder>"
               "<encoder value_id=\"zoom_r\"><default value_id=\"zoom_narrow\" button=\"top\"/>"
               "<default value_id=\"zoom_narrow\" button=\"bottom\"/></encoder>"
               "</representations>");
  const ProfileParamEntry* zoom = p->ParamEntryFor(12);
  EXPECT_EQ(zoom->mDefaultOne, 10);
  // The second encoder finds the top taken and gives up all its defaults, so its bottom default is
  // lost too although that button was free.
  EXPECT_EQ(zoom->mDefaultTwo, 0);
  EXPECT_STREQ(p->mProfileLabels[11].defaultOne, "Wide");
  EXPECT_STREQ(p->mProfileLabels[11].defaultTwo, "--");
}

TEST(Representations, PalettesMediaWindowAndGroups) {
  XMLProfile p(
      std::string(kEncoderMappings) +
      "<representations>"
      "<super_palette style=\"grid\"><represent object=\"a\" value_id=\"zoom_wide\"/>"
      "<represent object=\"\" value_id=\"zoom_narrow\"/><object name=\"ignored\" "
      "value_id=\"x\"/></super_palette>"
      "<super_palette><object name=\"b\" value_id=\"pan_home\"/></super_palette>"
      "<media_window><playmode param=\"\"/><tab button=\"1\"/><tab button=\"2\" param=\"\"/></media_window>"
      "<helmic_groups><helmic_group label=\"Beam\"><helmic_tab/><param label=\"Zoom\"><hidden/></param>"
      "<param/><helmic_group label=\"Inner\"/></helmic_group></helmic_groups>"
      "</representations>");
  const VProfileRepresentations& r = *p->DeviceInfo().representations;
  ASSERT_EQ(r.superPalettes.size(), 2u);
  EXPECT_EQ(r.superPalettes[0]->style, "grid");
  // In a palette with represent elements the object element is passed over, and so is an empty
  // object name. The second palette has only object elements, and there they do count.
  EXPECT_EQ(r.superPalettes[0]->objects, (std::vector<std::string>{"a"}));
  EXPECT_EQ(r.superPalettes[0]->linksByObjectName, (zelo::Dictionary{{"a", "zoom_wide"}}));
  EXPECT_EQ(r.superPalettes[1]->objects, (std::vector<std::string>{"b"}));
  // An empty playmode and tabs with a missing or empty param leave nothing to show, so there is no
  // window info at all.
  EXPECT_FALSE(r.mediaWindowInfo);
  EXPECT_FALSE(r.zeloPlayerGroups);
  ASSERT_TRUE(r.helmicGroups);
  // A group becomes an array with its label first, empty for the unlabelled root. Tabs turn into
  // the text .Tab, parameters into dictionaries, and inner groups into nested arrays in XML order.
  zelo::Value expected = zelo::Value::array(
      {"", zelo::Value::array({"Beam", ".Tab", zelo::Value::dictionary({{"Name", "Zoom"}, {".Hidden", true}}),
                               zelo::Value::dictionary({{"Name", ""}}), zelo::Value::array({"Inner"})})});
  EXPECT_EQ(zelo::Value(*r.helmicGroups), expected);

  XMLProfile media(
      "<representations><media_window><playmode param=\"play_mode\"/>"
      "<tab button=\"3\" label=\"Clips\" param=\"in_frame\" show_icon=\"yes\"/></media_window>"
      "<zelo_player_groups label=\"L\"/></representations>");
  const VProfileRepresentations& m = *media->DeviceInfo().representations;
  ASSERT_TRUE(m.mediaWindowInfo);
  const zelo::Value window(*m.mediaWindowInfo);
  EXPECT_EQ(window["playmode"].stringValue(), "play_mode");
  // Tabs are keyed by the button number as text, while the button field inside is a number. Absent
  // texts such as file_label read as empty.
  const zelo::Value& tab = window["tab"]["3"];
  EXPECT_EQ(tab["button"].intValue(), 3);
  EXPECT_EQ(tab["label"].stringValue(), "Clips");
  EXPECT_EQ(tab["file_label"].stringValue(), "");
  EXPECT_TRUE(tab["show_icon"].boolValue());
  ASSERT_TRUE(m.zeloPlayerGroups);
  EXPECT_EQ(zelo::Value(*m.zeloPlayerGroups), zelo::Value::array({"L"}));
}

}  // namespace
