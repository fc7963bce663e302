/*
 * Checks how parameters of one profile are paired with those of another and how the resulting
 * converters scale values. Profiles come from small XML mappings or from a binary blob, and a spec
 * over two of them either pairs in its constructor or is filled by hand so that a test can run
 * single passes. Converters are then fetched by parameter id and their source, part, scale and
 * minimums compared. In these mappings intensity is parameter 1 and zoom is parameter 12.
 */
#include "profiles/VProfileConversion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "profiles/VConsoleProfiles.h"
#include "profiles/tests/ProfileTestSupport.h"

using profiletest::MakeBlob;
using profiletest::ProfileRef;
using profiletest::XMLProfile;

namespace {

std::string Ranged(const char* name, int channel, const char* rangeID) {
  return std::string("<param param_name=\"") + name + "\" dmx_channel=\"" + std::to_string(channel) +
         "\"><linear_range id=\"" + rangeID + "\"/></param>";
}

// Intensity has the range "dim" in both profiles of a test, so it pairs regardless; only zoom
// depends on the argument.
std::string Mappings(const char* zoomRange) {
  return "<mappings>" + Ranged("intensity", 1, "dim") + Ranged("zoom", 2, zoomRange) + "</mappings>";
}

// A spec over two profiles whose pairing the test runs itself.
VProfileConversionSpec Unpaired(VProfile* source, VProfile* dest) {
  // With null profiles the constructor has nothing to pair, so the ID lists filled in below stay
  // complete until the test calls FindMatchesWithScore.
  VProfileConversionSpec spec(nullptr, nullptr);
  spec.sourceProfile = RefPtr<VProfile>(source);
  spec.destProfile = RefPtr<VProfile>(dest);
  spec.sourceIDs = source->DeviceInfo().ParamValueRangeIDs();
  spec.destIDs = dest->DeviceInfo().ParamValueRangeIDs();
  return spec;
}

TEST(ProfileConversion, IdenticalRangesPairAtFullScoreInTheFirstPass) {
  XMLProfile a(Mappings("zoom_r")), b(Mappings("zoom_r"));
  VProfileConversionSpec spec = Unpaired(a.profile.get(), b.profile.get());
  ASSERT_EQ(spec.destIDs.size(), 2u);
  // A pass removes what it pairs from both ID lists; with nothing left over, it returns 0.
  EXPECT_EQ(spec.FindMatchesWithScore(1.0f), 0.0f);
  ASSERT_EQ(spec.converters.size(), 2u);
  EXPECT_EQ(spec.GetParamConverterForParam(12)->sourceParam, 12);
  EXPECT_TRUE(spec.sourceIDs.empty());
  EXPECT_TRUE(spec.destIDs.empty());

  // Given real profiles, the constructor runs the whole pairing itself, here without synonyms.
  VProfileConversionSpec built(a.profile.get(), b.profile.get(), {});
  EXPECT_EQ(built.converters.size(), 2u);
  EXPECT_EQ(built.GetParamConverterForParam(3), nullptr);
}

TEST(ProfileConversion, SynonymsPairInTheirPass) {
  XMLProfile a(Mappings("zoom_a")), b(Mappings("zoom_b"));
  struct Case {
    VProfileConversionSpec::SynonymTable synonyms;
    int pass;  // the pass of the first round that pairs zoom
  };
  const Case cases[] = {
      {{{"zoom_b", {"zoom_a"}}, {"zoom_a", {"zoom_b"}}}, 2},  // both ways already
      {{{"zoom_b", {"zoom_a"}}}, 3},                          // one way: only the closure pairs
      {{{"zoom_a", {"zoom_b"}}}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pass);
    VProfileConversionSpec spec = Unpaired(a.profile.get(), b.profile.get());
    // Without synonyms "zoom_a" and "zoom_b" share nothing, so this pass takes only intensity and
    // leaves zoom for the next.
    spec.FindMatchesWithScore(1.0f);
    EXPECT_EQ(spec.GetParamConverterForParam(12), nullptr);
    spec.FindMatchesWithScore(1.0f, c.synonyms);
    // A synonym listed in one direction does not reach the full score here, yet the constructor
    // below pairs zoom from the same table.
    EXPECT_EQ(spec.GetParamConverterForParam(12) != nullptr, c.pass == 2);

    VProfileConversionSpec built(a.profile.get(), b.profile.get(), c.synonyms);
    ASSERT_NE(built.GetParamConverterForParam(12), nullptr);
    EXPECT_EQ(built.GetParamConverterForParam(12)->sourceParam, 12);
  }
  VProfileConversionSpec none(a.profile.get(), b.profile.get(), {});
  EXPECT_EQ(none.GetParamConverterForParam(12), nullptr);
  EXPECT_NE(none.GetParamConverterForParam(1), nullptr);
}

TEST(ProfileConversion, ScoresCountSynonymsAndEmptyListsScoreNothing) {
  const VProfileConversionSpec::SynonymTable syn = {{"x", {"p", "q"}}};
  // The matches are counted against the second list's length: "a" matches once and "x" twice,
  // through "p" and "q", so 3 / 2 = 1.5. A score can therefore exceed 1.
  EXPECT_FLOAT_EQ(VProfileConversionSpec::FindIDScore({"a", "p", "q"}, {"a", "x"}, syn), 1.5f);
  EXPECT_FLOAT_EQ(VProfileConversionSpec::FindIDScore({"a"}, {"a", "x"}, {}), 0.5f);
  // Empty lists must give 0, not the NaN of a 0 / 0 division.
  EXPECT_EQ(VProfileConversionSpec::FindIDScore({}, {}, syn), 0.0f);
  // Two parameters without range IDs never pair.
  XMLProfile a(Mappings("zoom_a")), b(Mappings("zoom_b"));
  VProfileConversionSpec spec = Unpaired(a.profile.get(), b.profile.get());
  spec.sourceIDs = {{5, {}}};
  spec.destIDs = {{5, {}}};
  EXPECT_EQ(spec.FindMatchesWithScore(0.5f), 0.0f);
  EXPECT_TRUE(spec.converters.empty());
}

TEST(ProfileConversion, ConvertersScaleByTheLimits) {
  XMLProfile a(Mappings("zoom_r")), b(Mappings("zoom_r"));
  // Changes the limits in the profile's own entry, so it affects only converters constructed
  // afterwards.
  auto set = [](VProfile* p, uint8_t id, uint16_t low, uint16_t high) {
    ProfileParamEntry* e = p->ParamEntryFor(id);
    ASSERT_NE(e, nullptr);
    e->mEncoderMinVal = low;
    e->mEncoderMaxVal = high;
  };
  set(a.profile.get(), 12, 0, 255);
  set(b.profile.get(), 12, 0, 65535);
  set(a.profile.get(), 1, 10, 200);
  const VProfileParamConverter zoom(*a.profile, 12, *b.profile, 12);
  // The scale is the source span over the destination span, narrowed to float; the exact
  // comparison needs the same narrowing.
  EXPECT_EQ(zoom.scaleFactor, float(255.0 / 65535.0));
  const VProfileParamConverter intensity(*a.profile, 1, *b.profile, 1);
  // Intensity ignores the encoder limits: the source was set to 10..200, yet the scale stays 1 and
  // the minimum 0.
  EXPECT_EQ(intensity.scaleFactor, 1.0f);
  EXPECT_EQ(intensity.sourceMin, 0);
  set(b.profile.get(), 12, 7, 7);
  // A destination span of 7 - 7 = 0 yields infinity, so callers can meet a non-finite scale.
  EXPECT_TRUE(std::isinf(VProfileParamConverter(*a.profile, 12, *b.profile, 12).scaleFactor));
  set(a.profile.get(), 12, 30, 30);
  set(b.profile.get(), 12, 5, 105);
  const VProfileParamConverter flat(*a.profile, 12, *b.profile, 12);
  // The reverse case is finite: a source span of 0 over 105 - 5 = 100 gives 0, and both minimums
  // are still taken from the entries.
  EXPECT_EQ(flat.scaleFactor, 0.0f);
  EXPECT_EQ(flat.sourceMin, 30);
  EXPECT_EQ(flat.destMin, 5);
  EXPECT_EQ(flat.Description(), " sourceParam: 12  sourcePart: 296 sourceMin: 30 destMin: 5  scaleFactor: 0.000000 ");
}

TEST(ProfileConversion, BinaryProfilesPairByChannelOffsets) {
  // The blob carries only the three identifying strings; the parameters are put in by hand further
  // down.
  ProfileRef binary(MakeBlob([](VCDescStream& w) {
    w.BeginDesc(kProfileKeyFixtureID);
    w.PutString(kProfileKeyManufacturer, "Old");
    w.PutString(kProfileKeyFixtureName, "Desk");
    w.PutString(kProfileKeyOption, "Legacy");
    w.EndDesc(false);
  }));
  ASSERT_TRUE(binary.get());
  ASSERT_TRUE(binary->IsBinaryProfile());
  XMLProfile xml(Mappings("zoom_r"));

  // A binary destination gets no converters.
  VProfileConversionSpec toBinary(xml.profile.get(), binary.get(), {});
  EXPECT_TRUE(toBinary.converters.empty());

  auto entry = [](uint8_t id, int8_t offset, int8_t dynamicOffset) {
    ProfileParamEntry e;
    e.mParamID = id;
    e.mDmxChannelOffset = offset;
    e.mDynamicDmxChannelOffset = dynamicOffset;
    e.mEncoderMaxVal = 255;
    return e;
  };
  binary->mLumPInfo.mParams = {entry(1, 0, -1), entry(2, 1, -1), entry(12, 3, 4)};
  // Traced against the source: parameter 1 pairs although its offset 9 occurs nowhere there, 2
  // meets offset 1, and 12 at offset 4 meets the dynamic offset of source parameter 12, not its
  // main offset 3.
  xml->mLumPInfo.mParams = {entry(1, 9, -1), entry(3, 0, -1), entry(2, 1, -1), entry(12, 4, -1)};
  VProfileConversionSpec legacy(binary.get(), xml.profile.get(), {});
  ASSERT_EQ(legacy.converters.size(), 3u);
  const VProfileParamConverter* intensity = legacy.GetParamConverterForParam(1);
  ASSERT_NE(intensity, nullptr);
  EXPECT_EQ(intensity->sourceParam, 1);
  EXPECT_EQ(intensity->scaleFactor, 1.0f);
  EXPECT_EQ(intensity->sourceMin + intensity->destMin, 0);
  EXPECT_EQ(legacy.GetParamConverterForParam(3), nullptr);  // offset 0 is the intensity's
  EXPECT_EQ(legacy.GetParamConverterForParam(2)->sourcePart, kConverterMainPart);
  EXPECT_EQ(legacy.GetParamConverterForParam(12)->sourcePart, kConverterDynamicPart);
  // The text is compared literally, spelling and line breaks included, so a change to the message
  // must be made here too.
  EXPECT_EQ(legacy.Description(),
            "Profile Conversion Sepc.  Source Profile: Old/Desk/Legacy\n     Dest Profile: Acme/Spot/-\n");
}

}  // namespace
