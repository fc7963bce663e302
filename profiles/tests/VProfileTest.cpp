/*
 * Loads profiles from blobs and XML and checks what is derived at that point: the fixture id and
 * its group, the date and marker, the parameter masks, the cue header and the dependency matrix.
 * An id is stored either as a descriptor with three parts or as a single old name, and an old name
 * takes its first part from a group file in the user's support folder. The tests therefore set up
 * a temporary home before they load such a profile. Damaged blobs must end in an error that
 * ProfileRef keeps, with no profile to use.
 */
#include "profiles/VProfile.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "core/PropertyList.h"
#include "profiles/VProfileDeviceInfo.h"
#include "profiles/tests/ProfileTestSupport.h"

using profiletest::MakeBlob;
using profiletest::ProfileRef;
using profiletest::XMLProfile;

namespace fs = std::filesystem;

namespace {

// Stores the fixture id as one plain string instead of a descriptor with three parts, which is
// what marks the old form.
VBlob* legacyBlob(const std::string& name) {
  return MakeBlob([&](VCDescStream& w) { w.PutString(kProfileKeyFixtureID, name); });
}

// Creates the folder as well, because a fresh temporary home does not have it and the group file
// could not be written.
fs::path supportFolder(const testkit::TempHome& home) {
  fs::path support = home.home() / ".local/share/ZeloPlayer/Support";
  fs::create_directories(support);
  return support;
}

TEST(VProfile, FixtureIDFromTheBlob) {
  // Without a group file, the old name at the end of this test gets "-" as its first part.
  testkit::TempHome home;  // no "Profile Group.plist"
  ProfileRef listed(MakeBlob([](VCDescStream& w) {
    w.BeginDesc(kProfileKeyFixtureID);
    w.PutString(kProfileKeyManufacturer, "Acme");
    w.PutString(kProfileKeyFixtureName, "Spot");
    w.PutString(kProfileKeyOption, "Wide");
    w.EndDesc(false);
  }));
  ASSERT_TRUE(listed.get());
  EXPECT_EQ(listed->FixtureID(), "Acme/Spot/Wide");
  EXPECT_EQ(listed->FixtureIDComponent(2), "Wide");
  EXPECT_EQ(std::string(listed->GetFixtureKey().View()), "Acme-Spot-Wide");
  EXPECT_EQ(std::string(listed->FixtureIDString().View()), "Acme/Spot/Wide");

  ProfileRef gap(MakeBlob([](VCDescStream& w) {
    w.BeginDesc(kProfileKeyFixtureID);
    w.PutString(kProfileKeyManufacturer, "Acme");
    w.PutString(kProfileKeyOption, "Wide");
    w.EndDesc(false);
  }));
  EXPECT_EQ(gap->FixtureID(), "Acme");  // the path ends at the missing name
  EXPECT_EQ(gap->FixtureIDComponent(0), "");
  // A key needs the three parts, so an id that ends early gives an empty one.
  EXPECT_EQ(gap->GetFixtureKey().Length(), 0);

  ProfileRef legacy(legacyBlob("Old Spot"));
  EXPECT_EQ(legacy->FixtureID(), "-/Old Spot/Legacy");
  EXPECT_TRUE(legacy->IsBinaryProfile());
  EXPECT_FALSE(legacy->IsUnusedInShow());
}

TEST(VProfile, ProfileGroupsFromTheSupportFolder) {
  testkit::TempHome home;
  ProfileGroupTable table;
  // A miss for want of a file must not be remembered, otherwise the file written next would never
  // be read.
  EXPECT_FALSE(table.Lookup("Old Spot"));                               // no file yet: asked again next time
  zelo::Value groups = zelo::Value::dictionary({{"Alpha", "Old Spot"},  // not a list: no group
                                                {"Beam", zelo::Value::array({"Old Wash", "Old Spot"})},
                                                {"Zeta", zelo::Value::array({"Old Spot"})}});
  ASSERT_TRUE(zelo::writePropertyListFile(groups, supportFolder(home) / "Profile Group.plist"));
  // Zeta lists the name too, and Beam, the earlier group, wins. Alpha comes before both but holds
  // a plain string and is passed over.
  EXPECT_EQ(table.Lookup("Old Spot"), "Beam");
  EXPECT_FALSE(table.Lookup("Unknown"));
  // Kept once read.
  fs::remove(supportFolder(home) / "Profile Group.plist");
  EXPECT_EQ(table.Lookup("Old Wash"), "Beam");
}

TEST(VProfile, LegacyProfileTakesItsGroup) {
  // The profile's own table is read once per process: look at it in a fresh one.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child reports through its exit code: 0 if the id starts with the group name, 1 if it does
  // not or if no profile was made.
  EXPECT_EXIT(
      {
        testkit::TempHome home;
        zelo::writePropertyListFile(zelo::Value::dictionary({{"Spots", zelo::Value::array({"Old Spot"})}}),
                                    supportFolder(home) / "Profile Group.plist");
        ProfileRef legacy(legacyBlob("Old Spot"));
        std::exit(legacy.get() && legacy->FixtureID() == "Spots/Old Spot/Legacy" ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(VProfile, ModificationDateAndMarker) {
  // Stored dates count seconds from 1904. Zero is a valid date there, and 3061152000 less
  // 2082844800 is 978307200, the start of 2001. The stored number does not fit a signed 32-bit
  // integer, so it must be read as unsigned.
  const std::pair<uint32_t, double> cases[] = {{0, -2082844800.0}, {3061152000u, 978307200.0}};
  for (auto [stored, unix] : cases) {
    ProfileRef p(MakeBlob([&](VCDescStream& w) {
      w.PutInt32(kProfileKeyModDate, stored);
      // The marker has no data; the presence of the key is the whole information.
      w.PutKey(kProfileKeyUnusedInShow);
    }));
    ASSERT_TRUE(p.get());
    ASSERT_TRUE(p->ModDate());
    EXPECT_EQ(p->ModDate()->unixTime(), unix);
    EXPECT_TRUE(p->IsUnusedInShow());
  }
}

TEST(VProfile, BrokenBlobsThrow1650) {
  // Only the header.
  auto* headerOnly = static_cast<uint8_t*>(std::calloc(1, kVBlobHeaderBytes));
  // The length covers the header and nothing else, so there is no stream to read although the
  // header itself is in order.
  reinterpret_cast<VBlobHeader*>(headerOnly)->length = kVBlobHeaderBytes;
  reinterpret_cast<VBlobHeader*>(headerOnly)->classID = kProfileBlobClass;
  ProfileRef bare(new VBlob(headerOnly, kVBlobHeaderBytes));
  EXPECT_EQ(bare.error, kProfileErrorBadStream);

  // A header claiming more than the block holds.
  VBlob* good = MakeBlob([](VCDescStream& w) { w.PutString(kProfileKeyFixtureID, "Old Spot"); });
  auto* lying = static_cast<uint8_t*>(std::malloc(good->BlockSize()));
  std::memcpy(lying, good->Data(), good->BlockSize());
  // Reading by this length would go 400 bytes beyond the block, so it has to be checked against
  // the block size first.
  reinterpret_cast<VBlobHeader*>(lying)->length = uint32_t(good->BlockSize() + 400);
  ProfileRef longer(new VBlob(lying, good->BlockSize()));
  EXPECT_EQ(longer.error, kProfileErrorBadStream);

  // A damaged stream: cut short, its entry runs past the end.
  auto* damaged = static_cast<uint8_t*>(std::malloc(good->BlockSize()));
  std::memcpy(damaged, good->Data(), good->BlockSize());
  // The block still has its full size and just the stated length is shorter. The last four bytes
  // are there but must not be used.
  reinterpret_cast<VBlobHeader*>(damaged)->length = uint32_t(good->BlockSize() - 4);
  ProfileRef corrupt(new VBlob(damaged, good->BlockSize()));
  EXPECT_EQ(corrupt.error, kProfileErrorBadStream);
  delete good;

  // With no block at all there is no header to look at, so this has to be noticed before the
  // length is read.
  ProfileRef none(new VBlob(nullptr, 0));
  EXPECT_EQ(none.error, kProfileErrorBadStream);
}

TEST(VProfile, DerivedMasksAndTheCueHeader) {
  XMLProfile empty("");
  EXPECT_EQ(empty->cueHeader.highestParam, 0);
  EXPECT_EQ(empty->mLumPInfo.mParamCount, 0);

  // The limits of zoom and frost lie on both sides of the border: 1024 needs a two-byte value and
  // 1023 does not.
  XMLProfile p(
      "<mappings>"
      "<param param_name=\"pan\" dmx_channel=\"1\"/><param param_name=\"tilt\" dmx_channel=\"2\"/>"
      "<param param_name=\"color_1\" dmx_channel=\"3\"/><param param_name=\"gobo_wheel\" dmx_channel=\"4\"/>"
      "<param param_name=\"zoom\" dmx_channel=\"5\" h_lim=\"1024\"/>"
      "<param param_name=\"frost\" dmx_channel=\"6\" h_lim=\"1023\"/>"
      "</mappings>");
  const ParamMask128& cuePreset = p->mCuePresetTwoByteValueBits;
  EXPECT_TRUE(cuePreset.Test(3));    // pan and tilt imply the 3D position
  EXPECT_TRUE(cuePreset.Test(11));   // zoom reaches 1024
  EXPECT_FALSE(cuePreset.Test(10));  // frost stops at 1023
  EXPECT_FALSE(cuePreset.Test(1));
  ParamMask128 palette;
  palette.Set(4);
  EXPECT_EQ(p->mTwoBytePaletteBits, palette);  // colour 1, not the gobo wheel

  const ProfileCueHeader& h = p->cueHeader;
  // Not zoom, the largest id the other tests use, but the gobo wheel is the highest here.
  EXPECT_EQ(h.highestParam, 14);
  EXPECT_EQ(h.paramBits, p->mLumPInfo.mParamBits);
  EXPECT_EQ(int(h.statusParamFlagSize), 1);  // 7 parameters with the 3D position
  EXPECT_EQ(int(h.presetParamFlagSize), 2);
  EXPECT_EQ(int(h.cueParamFlagSize), 1);
  // The header holds the mask twice, and both must match the profile's own.
  EXPECT_EQ(h.cuePresetTwoByteValueBits, cuePreset);
  EXPECT_EQ(h.cuePresetTwoByteValueBitsCopy, cuePreset);
  EXPECT_EQ(h.twoBytePaletteBits, palette);
}

TEST(VProfile, DependencyMatrixIsClosed) {
  // Beam needs a value of zoom, and the zoom range that holds it needs a value of effects_index.
  // The chain has two steps, so the matrix has to follow what a needed range needs in turn.
  XMLProfile p(
      "<mappings>"
      "<param param_name=\"beam\"><slotted_range id=\"beam_a\"><while_active "
      "value_id=\"zoom_v\"/></slotted_range></param>"
      "<param param_name=\"zoom\"><slotted_range id=\"zoom_r\"><value id=\"zoom_v\" select=\"1\"/>"
      "<while_active value_id=\"roto_v\"/></slotted_range></param>"
      "<param param_name=\"effects_index\"><slotted_range><value id=\"roto_v\" "
      "select=\"1\"/></slotted_range></param>"
      "<param param_name=\"prism\"><slotted_range id=\"prism_default\"><while_active_else/></slotted_range>"
      "<linear_range id=\"prism_other\"/></param>"
      "</mappings>");
  // Lists the set bits of a row as ids. Rows and bits count from 0, hence the shift by one in both
  // directions.
  auto bits = [&](int row) {
    std::vector<int> out;
    for (int j = 0; j < 59; ++j)
      if (p->dependencyMatrix[row - 1].Test(j)) out.push_back(j + 1);
    return out;
  };
  // Id 12 is the direct need and 20 is reached through it. Without the second step the row would
  // hold 12 alone.
  EXPECT_EQ(bits(9), (std::vector<int>{12, 20}));
  EXPECT_EQ(bits(12), (std::vector<int>{20}));
  EXPECT_EQ(bits(17), (std::vector<int>{17}));  // the default range excludes prism's other range
  // A parameter that others need gets no entry for that in its own row; the matrix points one way.
  EXPECT_TRUE(bits(20).empty());
  EXPECT_EQ(p->cueHeader.dependencies[8], p->dependencyMatrix[8]);
}

}  // namespace
