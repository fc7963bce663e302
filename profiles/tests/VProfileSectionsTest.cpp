/*
 * Builds binary profile sections byte by byte and checks what the profile makes of them. BE
 * collects the bytes of a section, header and physical fill in the common layouts, and sections
 * packs them under their keys into a blob that ProfileRef loads. Because the tests write the bytes
 * themselves, they can also state counts and lengths that the data does not bear out. Reading is
 * expected to stop where the data ends and keep what came before, whereas too many physical modes
 * fail the profile.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "console/tests/ConsoleLogRecorder.h"
#include "profiles/VProfile.h"
#include "profiles/tests/ProfileTestSupport.h"

using profiletest::MakeBlob;
using profiletest::ProfileRef;

namespace {

// A big-endian section record.
struct BE {
  // The bytes in the order written. Some helpers also append to it or erase from it directly.
  std::vector<uint8_t> b;
  // Keeps the low eight bits and returns the record, so that a chain of calls reads in the order
  // of the bytes.
  BE& u8(int v) {
    b.push_back(uint8_t(v));
    return *this;
  }
  // High byte first: 300 becomes 1 and 44. The wider numbers are built on this one, so the byte
  // order is settled here.
  BE& u16(int v) { return u8(v >> 8).u8(v); }
  BE& u32(uint32_t v) { return u16(int(v >> 16)).u16(int(v & 0xFFFF)); }
  // Copies the bit pattern instead of converting the value: 1.0 becomes 3F 80 00 00. Going through
  // memcpy avoids reading a float through a pointer of another type.
  BE& f32(float f) {
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    return u32(bits);
  }
  // The length has one byte, so the text must stay below 256 characters; a longer one would be
  // stored with a length that does not match.
  BE& pstr(const std::string& s) {
    u8(int(s.size()));
    b.insert(b.end(), s.begin(), s.end());
    return *this;
  }
  // The same with a length of four bytes, as the label section has it.
  BE& lstr(const std::string& s) {
    u32(uint32_t(s.size()));
    b.insert(b.end(), s.begin(), s.end());
    return *this;
  }
  BE& bytes(std::initializer_list<int> v) {
    for (int x : v) u8(x);
    return *this;
  }
};

// A header section: fixed head, names, empty scripts, then the entries.
BE header(uint16_t format, uint32_t options, uint16_t travelPan, uint16_t travelTilt,
          const std::vector<std::vector<uint8_t>>& entries) {
  BE h;
  // The 22 bytes of the fixed head. The profile number is 7 in every header made here, which the
  // first test relies on.
  h.u16(format).u16(7).u16(2).u32(options).u16(0).u16(0).u16(travelPan).u16(travelTilt).u8(255).u8(0).u16(8);
  // Three zero counts stand for the empty scripts. The entry count is taken from the list, so it
  // agrees with the bytes that follow; tests that need a wrong count write the head by hand.
  h.pstr("Wash").pstr("W").u32(0).u32(0).u32(0).u32(uint32_t(entries.size()));
  for (const auto& e : entries) h.b.insert(h.b.end(), e.begin(), e.end());
  return h;
}

// An entry in the 28-byte layout with a range from 0 to 255: byte 5 is the low byte of the upper
// limit. What is not set stays zero.
std::vector<uint8_t> entry28(int id, int offset, int moreFlags = 0) {
  std::vector<uint8_t> e(28, 0);
  e[0] = uint8_t(id);
  e[1] = uint8_t(offset);
  e[5] = 255;
  e[18] = uint8_t(moreFlags);
  return e;
}

// Writes the sections in the order of the list. The option "-" makes the key read Acme-Wash--, and
// withID set to false leaves the profile without a name.
VBlob* sections(const std::vector<std::pair<uint16_t, BE>>& list, bool withID = true) {
  return MakeBlob([&](VCDescStream& w) {
    if (withID) {
      w.BeginDesc(kProfileKeyFixtureID);
      w.PutString(kProfileKeyManufacturer, "Acme");
      w.PutString(kProfileKeyFixtureName, "Wash");
      w.PutString(kProfileKeyOption, "-");
      w.EndDesc(false);
    }
    for (const auto& [key, data] : list) w.PutData(key, kVCDescData, data.b.data(), uint32_t(data.b.size()));
  });
}

TEST(ProfileSections, HeaderWithOldEntries) {
  BE e24;
  // The 24-byte layout: id and offset, then minimum 10, maximum 200 and home 5 as 16-bit numbers.
  // The dynamic minimum, maximum and home of 1, 2 and 3 come near the end.
  e24.bytes({12, 3, 0, 10, 0, 200, 0, 5, 1, 0x08, 1, 4, 9, 0, 0x40, 0x80, 0, 1, 0, 2, 0, 3, 7, 9});
  ProfileRef p(sections({{kProfileKeyHeaderSection, header(3, 0, 0, 0, {e24.b})}}));
  ASSERT_TRUE(p.get());
  EXPECT_TRUE(p->IsBinaryProfile());
  ASSERT_EQ(p->mLumPInfo.mParams.size(), 1u);
  const ProfileParamEntry& e = p->mLumPInfo.mParams[0];
  EXPECT_EQ(e.mParamID, 12);
  EXPECT_EQ(e.mEncoderMinVal, 10);
  EXPECT_EQ(e.mEncoderMaxVal, 200);
  EXPECT_EQ(e.mHomeVal, 5);
  // The 200 and the 10 are the entry's upper and lower limits, which serve here as its two default
  // values.
  EXPECT_EQ(e.mDefaultOne, 200);
  EXPECT_EQ(e.mDefaultTwo, 10);
  EXPECT_EQ(e.mEncoderSensitivity, 1);
  EXPECT_EQ(e.mParamFlags, 0x08);
  EXPECT_EQ(e.mExtraDMXAddressOffset, 9);
  EXPECT_EQ(e.mMoreDataFlags, 0x40);
  EXPECT_EQ(e.mDynamicDmxChannelOffset, -1);
  EXPECT_EQ(e.mDynamicEncoderMinVal, 1);
  EXPECT_EQ(e.mDynamicHomeVal, 3);
  EXPECT_EQ(e.mDynamicEncoderSensitivity, 7);
  EXPECT_EQ(e.mDynamicFlags, 9);
  // Masks count from 0 and ids from 1, so id 12 is bit 11.
  EXPECT_TRUE(p->mLumPInfo.mTwoByteValueBits.Test(11));
  EXPECT_EQ(std::string(p->mLumPInfo.name.View()), "Wash");
  EXPECT_EQ(p->mLumPInfo.profileNumber, 7);
  EXPECT_EQ(p->cueHeader.profileNumber, 7);
  EXPECT_EQ(p->loadedProfileNumber, 7);
}

TEST(ProfileSections, OptionFlagsAndTheImpliedPosition) {
  // Each of the two high flags turns on a second one 13 places lower, 0x200000 giving 0x100, and
  // stays set itself. A flag without such a partner is read as stored.
  const std::pair<uint32_t, uint32_t> cases[] = {
      {0x200000, 0x200100}, {0x100000, 0x100080}, {0x300000, 0x300180}, {0x1, 0x1}};
  for (auto [stored, read] : cases) {
    ProfileRef p(
        sections({{kProfileKeyHeaderSection, header(1, stored, 1, 1, {entry28(2, 0), entry28(3, 1)})}}));
    ASSERT_TRUE(p.get());
    EXPECT_EQ(p->mLumPInfo.optionFlags, read);
    // Two entries give three parameters: ids 2 and 3 together bring in id 4, which is bit 3.
    EXPECT_EQ(p->mLumPInfo.mParamCount, 3);
    EXPECT_TRUE(p->mLumPInfo.mParamBits.Test(3));
  }
}

TEST(ProfileSections, ZeroTravelIsReportedOnce) {
  ConsoleLogRecorder log;
  // Both travels are zero, yet the profile loads and gets a single message for the two.
  ProfileRef p(sections({{kProfileKeyHeaderSection, header(1, 0, 0, 0, {entry28(2, 0), entry28(3, 1)})}}));
  ASSERT_TRUE(p.get());
  EXPECT_EQ(log.count("Invalid profile Acme-Wash--: Zero pan/tilt travel"), 1);
  // Empties the recorder, so that the next count speaks for the second profile alone.
  log.clear();
  ProfileRef nameless(sections({{kProfileKeyHeaderSection, header(1, 0, 0, 0, {entry28(2, 0)})}}, false));
  EXPECT_EQ(log.count("Zero pan/tilt travel"), 0);
}

// A physical section whose layout follows the version. The mode count comes last, so a test can
// vary it without moving what stands before it.
BE physical(uint16_t version, uint32_t modes) {
  BE s;
  s.u16(version).f32(1).f32(2).f32(3).f32(10).f32(40).f32(2.5f).f32(4);
  if (version > 2) s.u32(0x3);
  s.u32(1).u16(0).u16(2).u8(0).u32(1).bytes(
      {1, 2, 3, 4, 5, 6});  // item 7 (the u16 first only from version 3)
  // Takes two bytes out of item 7, whose record is shorter up to version 2. The positions count
  // back from the end, so this has to happen before items 8 and 9 are appended.
  if (version <= 2) s.b.erase(s.b.end() - 13, s.b.end() - 11);
  s.u32(1).u16(1).u16(2).u32(0);             // items 8 and 9
  s.u32(0).u32(0).u32(0).u32(0).u32(modes);  // items 10 to 14
  return s;
}

TEST(ProfileSections, PhysicalSectionVersionsAndModeCount) {
  ProfileRef v3(sections({{kProfileKeyPhysicalSection, physical(3, 0)}}));
  ASSERT_TRUE(v3.get());
  const Lu3DInfo& l = v3->mLu3DInfo;
  EXPECT_EQ(l.physicalVersion, 3);
  EXPECT_EQ(l.beamOffset[2], 3.0f);
  EXPECT_EQ(l.maxBeamAngle, 40.0f);
  // None of the floats stored above is 30, so this value is not simply read from the section.
  EXPECT_EQ(l.maxBeamLength, 30.0f);
  EXPECT_EQ(l.maxZoomRatio, 4.0f);
  EXPECT_EQ(l.flags, 3u);

  // Version 2 has no flags and ends after item 9: the mode count is never read.
  ProfileRef v2(sections({{kProfileKeyPhysicalSection, physical(2, 60)}}));
  ASSERT_TRUE(v2.get());
  EXPECT_EQ(v2->mLu3DInfo.flags, 0u);
  EXPECT_EQ(v2->mLu3DInfo.maxZoomRatio, 4.0f);

  ProfileRef tooMany(sections({{kProfileKeyPhysicalSection, physical(3, 60)}}));
  // In version 3 the count is reached, and 60 modes make loading fail with an error of its own
  // instead of being cut down.
  EXPECT_FALSE(tooMany.get());
  EXPECT_EQ(tooMany.error, kProfileErrorPhysicalModes);
}

TEST(ProfileSections, LabelSectionGroupsAndFallbacks) {
  BE labels;
  labels.lstr("Intensity").lstr("Full").lstr("Out");  // group A1 only
  ProfileRef p(sections({{kProfileKeyHeaderSection, header(1, 0, 1, 1, {entry28(1, 0), entry28(12, 1)})},
                         {kProfileKeyLabelSection, labels}}));
  ASSERT_TRUE(p.get());
  // Seven characters are kept of a longer label. "Intensity" loses its last two.
  EXPECT_STREQ(p->mProfileLabels[0].encoderName, "Intensi");
  EXPECT_STREQ(p->mProfileLabels[0].defaultOne, "Full");
  EXPECT_STREQ(p->mProfileLabels[0].defaultTwo, "Out");
  EXPECT_STREQ(p->mProfileLabels[0].dynamicName, "--");
  // Id 12 has an entry, but the labels end before its turn, so it gets the same fallback as ids
  // without one: dashes for the name and empty defaults.
  for (int id : {2, 12, 59}) {
    EXPECT_STREQ(p->mProfileLabels[id - 1].encoderName, "--") << id;
    EXPECT_STREQ(p->mProfileLabels[id - 1].defaultOne, "") << id;
  }

  // A label claiming more bytes than there are ends the section.
  BE huge;
  // Added to a position in 32 bits, such a length would wrap round to a small number, so it has to
  // be compared with the bytes that remain.
  huge.u32(0xFFFFFFF0).bytes({'A', 'B'});
  ProfileRef cut(sections({{kProfileKeyLabelSection, huge}}));
  ASSERT_TRUE(cut.get());
  EXPECT_STREQ(cut->mProfileLabels[0].encoderName, "--");  // no intensity entry: the fallback
  BE entries;
  entries.u16(1).u16(0).u16(0).u32(0).u16(0).u16(0).u16(1).u16(1).u8(0).u8(0).u16(0).pstr("").pstr("");
  entries.u32(0).u32(0).u32(0).u32(0x7FFFFFFF);  // an entry count far past the data
  ProfileRef noEntries(sections({{kProfileKeyHeaderSection, entries}}));
  ASSERT_TRUE(noEntries.get());
  EXPECT_TRUE(noEntries->mLumPInfo.mParams.empty());
}

TEST(ProfileSections, RawLabelTable) {
  BE table;
  // 2832 bytes are 59 times 48. The letters A to H repeat without a terminating zero, so a label
  // read without a limit would run on into its neighbour.
  for (int i = 0; i < 2832; ++i) table.u8('A' + i % 8);
  // The first entry carries the flag 0x80 and gets its dynamic name from the table; the fifth does
  // not and keeps the dashes.
  ProfileRef p(sections({{kProfileKeyHeaderSection, header(1, 0, 1, 1, {entry28(1, 0, 0x80), entry28(5, 1)})},
                         {kProfileKeyRawLabelTable, table}}));
  ASSERT_TRUE(p.get());
  EXPECT_STREQ(p->mProfileLabels[0].encoderName, "ABCDEFG");  // cut before the next label
  EXPECT_STREQ(p->mProfileLabels[0].dynamicName, "ABCDEFG");
  EXPECT_STREQ(p->mProfileLabels[4].defaultTwo, "ABCDEFG");
  EXPECT_STREQ(p->mProfileLabels[4].dynamicName, "--");  // no dynamic entry
  EXPECT_STREQ(p->mProfileLabels[1].encoderName, "--");  // no entry at all
}

TEST(ProfileSections, PalettesAndKeyedPairs) {
  BE colors, beams, pairs;
  // The byte before an item's number tells whether a shift value follows. The first item has 0 and
  // ends after 300, the second has 1 and goes on with 77, so a misread byte would displace
  // everything after it.
  colors.u16(1).u16(1).u16(40).u16(2).u8(0).u8(5).u16(300).u8(1).u8(6).u16(10).u16(77);
  // Starts with 2 where the colour section starts with 1, and no palette is taken from it.
  beams.u16(2).u16(1).u16(41).u16(0);
  // Key 7 occurs twice, first with tag 1 and a pair, then with tag 2 and none. The first one is
  // kept.
  pairs.u16(1).u16(2).u16(7).u8(1).u16(1).u8(9).u16(99).u16(7).u8(2).u16(0);
  ProfileRef p(sections({{kProfileKeyColorPalettes, colors},
                         {kProfileKeyBeamPalettes, beams},
                         {kProfileKeyKeyedPairs, pairs}}));
  ASSERT_TRUE(p.get());
  ASSERT_EQ(p->colorPalettes.size(), 1u);
  EXPECT_EQ(p->colorPalettes[0].number, 40u);
  ASSERT_EQ(p->colorPalettes[0].items.size(), 2u);
  EXPECT_EQ(p->colorPalettes[0].items[0].value, 300);
  EXPECT_EQ(p->colorPalettes[0].items[0].shiftValue, 0);
  EXPECT_EQ(p->colorPalettes[0].items[1].hasShift, 1);
  EXPECT_EQ(p->colorPalettes[0].items[1].shiftValue, 77);
  EXPECT_TRUE(p->beamPalettes.empty());
  ASSERT_EQ(p->keyedPairs.size(), 1u);
  EXPECT_EQ(p->keyedPairs.at(7).tag, 1);
  EXPECT_EQ(p->keyedPairs.at(7).pairs, (std::vector<std::pair<uint8_t, uint16_t>>{{9, 99}}));
}

TEST(ProfileSections, HugeCountsStopAtTheData) {
  BE entries;
  entries.u16(1).u16(0).u16(0).u32(0).u16(0).u16(0).u16(1).u16(1).u8(0).u8(0).u16(0);
  // One 16-bit step follows the huge count. It is kept, the data then ends, and the entries stay
  // empty.
  entries.pstr("").pstr("").u32(0x7FFFFFFF).u16(0x0101);  // a script count far past the data
  BE palettes;
  // Claims 32767 palettes and gives the start of one, which claims 32767 items and has none. That
  // palette is kept with an empty list.
  palettes.u16(1).u16(32767).u16(1).u16(32767);
  ProfileRef p(sections({{kProfileKeyHeaderSection, entries}, {kProfileKeyColorPalettes, palettes}}));
  ASSERT_TRUE(p.get());
  EXPECT_EQ(p->mStartSteps, (std::vector<uint16_t>{0x0101}));
  EXPECT_TRUE(p->mLumPInfo.mParams.empty());
  EXPECT_EQ(p->colorPalettes.size(), 1u);
  EXPECT_TRUE(p->colorPalettes[0].items.empty());
}

}  // namespace
