/*
 * Asks loaded profiles for parameters, labels, dates and device parts, compares them with each
 * other and writes one out as a record. Most profiles are built from small XML texts; a hand-made
 * binary section is used where an id has to occur twice. Parameters are known by ids that count
 * from 1, while DMX channels count from 1 in the XML and from 0 in the entries, so channel 9 is
 * read back as offset 8. Lookups report a miss through their result and are not expected to fail
 * the profile.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "console/tests/ConsoleLogRecorder.h"
#include "profiles/VProfile.h"
#include "profiles/tests/ProfileTestSupport.h"

using profiletest::XMLProfile;

namespace {

TEST(ProfileQueries, FixtureIDTexts) {
  EXPECT_EQ(FixtureKeyFromID("Acme/Spot/Wide"), "Acme-Spot-Wide");
  EXPECT_EQ(FixtureIDOption("Acme/Spot/Wide"), "Wide");
  EXPECT_EQ(FixtureIDManufacturer("Acme/Spot/Wide"), "Acme");
  // Without the third part there is no key at all, not a shortened one.
  EXPECT_EQ(FixtureKeyFromID("Acme/Spot"), "");
  EXPECT_EQ(FixtureIDOption("Acme/Spot"), "");
  EXPECT_EQ(FixtureIDName(""), "");
}

// Both spellings of zoom give id 12, so names are matched without regard to case. Frost is id 11.
TEST(ProfileQueries, ParameterQueries) {
  XMLProfile p(
      "<mappings><param param_name=\"zoom\" dmx_channel=\"1\" misc_filter_ref=\"4\"/>"
      "<param param_name=\"Zoom\" dmx_channel=\"9\"/>"
      "<param param_name=\"frost\" dmx_channel=\"2\" short_label=\"Frost\"/></mappings>",
      "type=\"scroller\"");
  ProfileParamEntry out{};
  // A marker value: after the failed lookup it must still be there, so a caller's entry survives a
  // miss.
  out.mHomeVal = 77;
  EXPECT_FALSE(p->FindParamEntry(3, out));
  EXPECT_EQ(out.mHomeVal, 77);
  ASSERT_TRUE(p->FindParamEntry(12, out));
  EXPECT_EQ(out.mDmxChannelOffset, 8);  // the later of the two zoom parameters
  // The second argument is part of the question: the same id is found with false and not with
  // true.
  EXPECT_TRUE(p->ContainsParam(11, false));
  EXPECT_FALSE(p->ContainsParam(11, true));
  EXPECT_TRUE(p->HasBeamParams());
  EXPECT_FALSE(p->HasColorParams());
  // The scroller type alone is not enough, since this profile also has zoom and frost.
  EXPECT_FALSE(p->IsOneChannelScroller());

  ParamMask128 empty;
  // Zoom refers to filter 4, but an empty mask selects no parameter whose reference could be
  // followed.
  EXPECT_EQ(p->ExpandMiscFilterRefs(empty), empty);
  EXPECT_EQ(p->FindParamByLabel("FROST"), std::make_pair(uint8_t(11), false));
  EXPECT_FALSE(p->FindParamByLabel("Prism"));
  EXPECT_EQ(p->GetModDateString().View(), "2011-02-03 04:05:06 +0000");
  // The two numbers are the Unix time of the date above and the seconds from the start of 1904 to
  // the start of 1970: 24107 days of 86400 seconds.
  EXPECT_EQ(p->ModDateSeconds1904(), int64_t(1296705906) + 2082844800);
  EXPECT_EQ(p->LoadedProfileNumber(), 0);
  EXPECT_EQ(p->ReservedQuery(), 0);
  EXPECT_FALSE(p->CachedObjectFor(1, 1.0f));
}

TEST(ProfileQueries, FirstEntryOfAnIDWins) {
  // Binary profiles may hold an id twice.
  // Format 1, a zero head, two empty names, three empty scripts, two entries.
  std::vector<uint8_t> head(22 + 2 + 12, 0);
  // Numbers are big-endian, so the low byte of the 16-bit format is at index 1. The four bytes
  // appended next are the entry count.
  head[1] = 1;
  head.insert(head.end(), {0, 0, 0, 2});
  for (int offset : {3, 7}) {
    // Format 1 has entries of 28 bytes, with the id in the first byte and the channel offset in
    // the second.
    std::vector<uint8_t> e(28, 0);
    e[0] = 12;
    e[1] = uint8_t(offset);
    head.insert(head.end(), e.begin(), e.end());
  }
  profiletest::ProfileRef p(profiletest::MakeBlob([&](VCDescStream& w) {
    w.PutData(kProfileKeyHeaderSection, kVCDescData, head.data(), uint32_t(head.size()));
  }));
  ASSERT_TRUE(p.get());
  ProfileParamEntry out{};
  ASSERT_TRUE(p->FindParamEntry(12, out));
  EXPECT_EQ(out.mDmxChannelOffset, 3);
  // Both entries stay in the list. Code that walks mParams meets the id twice, and just the lookup
  // settles on the first, unlike the XML case above, where the later zoom wins.
  EXPECT_EQ(p->mLumPInfo.mParams.size(), 2u);
}

TEST(ProfileQueries, DeviceParts) {
  ConsoleLogRecorder log;
  testkit::TempDir dir;
  // The file exists and gets packed, but its content cannot be read as a part.
  dir.write("head.obj", "not a descriptor stream");
  profiletest::ProfileRef p(profiletest::PackProfile(
      dir, profiletest::ProfileXML("<info_3d model_3d_head=\"head.obj\" model_3d_yoke=\"absent.obj\"/>")));
  ASSERT_TRUE(p.get());
  // A part counts as present once its bytes are packed, readable or not. The yoke names a file
  // that does not exist, and that does not stop the profile from loading.
  EXPECT_TRUE(p->HasDevicePart(130));
  EXPECT_FALSE(p->HasDevicePart(129));
  EXPECT_FALSE(p->HasDevicePart(132));
  EXPECT_FALSE(p->LoadDevicePart(130));
  // One failed load gives one message. The counts also show that the three presence checks before
  // it logged no such error.
  EXPECT_EQ(log.count("ERROR Profile Acme-Spot--: Sanity check failed reading Profile Device Part."), 1);
  EXPECT_EQ(log.count("V6 Sanity check"), 1);
  EXPECT_FALSE(p->LoadDevicePart(129));
}

TEST(ProfileQueries, CompareAndDiff) {
  XMLProfile a("<mappings><param param_name=\"zoom\" dmx_channel=\"1\"/></mappings>");
  // Differs from the first profile in the channel and in the upper limit, which makes the two
  // differences counted below. The third profile has another parameter altogether.
  XMLProfile b("<mappings><param param_name=\"zoom\" dmx_channel=\"2\" h_lim=\"100\"/></mappings>");
  XMLProfile c("<mappings><param param_name=\"frost\" dmx_channel=\"2\"/></mappings>");
  std::ostringstream same;
  EXPECT_EQ(a->CompareProfiles(*a.profile, same), 0);
  // The heading is written even when there is nothing to report, so an empty stream is no test for
  // equality.
  EXPECT_EQ(same.str(), "\n\n-------------  comparing Acme-Spot--\n\n");
  std::ostringstream differ;
  EXPECT_EQ(a->CompareProfiles(*b.profile, differ), 2);
  EXPECT_NE(differ.str().find("mLumPInfo.mParams[ i ].mDmxChannelOffset 0"), std::string::npos);

  // A missing profile sets the whole upper half. Between two profiles, changed values of the same
  // parameter give 0x100 and a different parameter gives 0x20000.
  EXPECT_EQ(VProfile::DiffFlags(a.profile.get(), nullptr), 0xFFFF0000u);
  EXPECT_EQ(VProfile::DiffFlags(a.profile.get(), a.profile.get()), 0u);
  EXPECT_EQ(VProfile::DiffFlags(a.profile.get(), b.profile.get()), 0x100u);
  EXPECT_EQ(VProfile::DiffFlags(a.profile.get(), c.profile.get()), 0x20000u);
}

TEST(ProfileQueries, ProfileRecord) {
  XMLProfile p("<mappings><param param_name=\"zoom\" dmx_channel=\"3\"/></mappings>",
               "type=\"conventional\"");
  VOBufferStream out(64);
  out.SetSwap(true);
  p->WriteProfileRecord(out);
  // The terms add up to 60 bytes. The last 28 are the entry, so it starts at index 32, and the
  // four bytes before it hold the entry count.
  ASSERT_EQ(out.Length(), 2u * 6 + 2 + 2 + 3 * 4 + 4 + 28);
  const uint8_t* d = out.Data();
  EXPECT_EQ(d[3], 4);   // fixture type, big-endian
  EXPECT_EQ(d[12], 0);  // no info_3d: no shutter values
  EXPECT_EQ(d[31], 1);  // one entry
  EXPECT_EQ(d[32], 12);
  // Channel 3 in the XML is written as offset 2.
  EXPECT_EQ(d[33], 2);
}

}  // namespace
