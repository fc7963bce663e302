/*
 * Checks the numbered slots of a patch: how a blob gets a slot, how names resolve to one, and what
 * empty slots and refused blobs give. A test packs profile XML into a blob, keeps its own
 * reference in a BlobRef and hands the blob to a new VPatchProfiles. AddBlob picks the slot
 * itself, whereas StoreBlob goes by the index already in the blob's header, so that index has to
 * be set before storing.
 */
#include "profiles/VPatchProfiles.h"

#include <gtest/gtest.h>

#include <cstring>

#include "profiles/tests/ProfileTestSupport.h"

using profiletest::BlobRef;
using profiletest::PackProfile;
using profiletest::ProfileXML;

namespace {

struct PatchSet {
  RefPtr<VPatchProfiles> set{new VPatchProfiles};
  VPatchProfiles* operator->() const { return set.get(); }
};

TEST(VPatchProfiles, AddBlobFindsAFreeSlotOnce) {
  InitConsoleLibrary();
  testkit::TempDir dir;
  BlobRef blob(
      PackProfile(dir, ProfileXML("<mappings><param param_name=\"zoom\" dmx_channel=\"1\"/></mappings>")));
  PatchSet patch;
  EXPECT_EQ(patch->AddBlob(blob.get(), 0, false), 101);
  // AddBlob writes the chosen slot into the header of the caller's own blob, not just into the
  // patch.
  EXPECT_EQ(blob.get()->Header()->index, 101u);
  EXPECT_EQ(patch->AddBlob(blob.get(), 0, false), 101);  // already there
  EXPECT_EQ(patch->FixtureID(101), "Acme/Spot/-");
  EXPECT_EQ(patch->CueHeader(101).profileNumber, 101);
  EXPECT_EQ(patch->GetProfile(101)->mLumPInfo.profileNumber, 101);
  EXPECT_EQ(patch->XMLProfileIDs(), std::vector<std::string>{"Acme/Spot/-"});
  EXPECT_NE(patch->GetProfile(101)->Blob()->Header()->time, 0u);

  // Forced, it takes the next free slot.
  BlobRef again(PackProfile(dir, ProfileXML(""), "q.xml"));
  EXPECT_EQ(patch->AddBlob(again.get(), 0, true), 102);
}

TEST(VPatchProfiles, NamesMatchByIDOrKeyInAnyCase) {
  InitConsoleLibrary();
  testkit::TempDir dir;
  BlobRef blob(PackProfile(dir, ProfileXML("")));
  PatchSet patch;
  // Slot 255 accepts a blob and FindByName reaches it, but IndexOfName does not report it. The
  // same blob is therefore stored again at 9 to get a number.
  blob.get()->SetIndex(255);
  ASSERT_EQ(patch->StoreBlob(blob.get()), 255);
  EXPECT_TRUE(patch->FindByName("ACME-spot--"));
  EXPECT_TRUE(patch->FindByName("acme/SPOT/-"));
  EXPECT_EQ(patch->IndexOfName("Acme-Spot--"), 0);  // slot 255 is outside 1..254
  blob.get()->SetIndex(9);
  ASSERT_EQ(patch->StoreBlob(blob.get()), 9);
  EXPECT_EQ(patch->IndexOfName("Acme-Spot--"), 9);
  EXPECT_FALSE(patch->FindByName("Acme-Flood--"));

  // Already in the patch: its slot, without asking the store; unknown: 0.
  EXPECT_EQ(patch->Add(VStr255("acme-spot--"), false), 9);
  EXPECT_EQ(patch->Add(VStr255("Acme-Flood--"), false), 0);
}

TEST(VPatchProfiles, EmptySlotsAndBadBlobs) {
  InitConsoleLibrary();
  PatchSet patch;
  ParamMask128 intensity;
  intensity.Set(0);
  // Slots 21 and 22 answer with parameter 0 although nothing was stored in them, while 23 answers
  // with an empty mask.
  EXPECT_EQ(patch->ParamBits(21), intensity);
  EXPECT_EQ(patch->ParamBits(22), intensity);
  EXPECT_EQ(patch->ParamBits(23), ParamMask128{});
  EXPECT_EQ(patch->StatusParamFlagSize(21), 1);
  EXPECT_EQ(patch->PresetParamFlagSize(21), 0);
  EXPECT_EQ(patch->CueParamFlagSize(22), 1);
  EXPECT_EQ(patch->ParamBits(999), ParamMask128{});
  EXPECT_EQ(patch->FixtureID(-1), "");
  ParamLabelSet labels[kProfileParamIDs];
  // The caller's array must have room for kProfileParamIDs entries. An empty slot fills it with
  // the default table, byte for byte.
  patch->LabelTable(40, labels);
  EXPECT_EQ(std::memcmp(labels, VPatchProfiles::DefaultLabelTable(), sizeof labels), 0);
  EXPECT_STREQ(labels[0].encoderName, "Inten");
  EXPECT_STREQ(labels[2].encoderName, "Tilt");
  EXPECT_STREQ(labels[2].dynamicName, "--");

  testkit::TempDir dir;
  BlobRef blob(PackProfile(dir, ProfileXML("")));
  blob.get()->SetIndex(7);
  ASSERT_EQ(patch->StoreBlob(blob.get()), 7);
  // Same slot number as the good blob, but no entries behind the header. The failed store returns
  // 0 and leaves slot 7 empty instead of keeping the earlier profile.
  BlobRef headerOnly(new VBlob(kProfileBlobClass, kProfileBlobSubID, 7, kProfileBlobVersion, 0));
  EXPECT_EQ(patch->StoreBlob(headerOnly.get()), 0);
  EXPECT_FALSE(patch->GetProfile(7));

  blob.get()->SetIndex(300);
  EXPECT_EQ(patch->StoreBlob(blob.get()), 0);

  // A blob that makes no profile is never added.
  auto* block = static_cast<uint8_t*>(std::calloc(1, 40));
  auto* header = reinterpret_cast<VBlobHeader*>(block);
  header->classID = kProfileBlobClass;
  header->length = 40;
  // Fills the 16 bytes behind the 24-byte header, where the entries would begin, so that reading
  // them fails although the header's length of 40 is right.
  std::memset(block + 24, 0xEE, 16);
  BlobRef broken(new VBlob(block, 40));
  EXPECT_EQ(patch->AddBlob(broken.get(), 0, false), 0);
  // Forcing does not get round the failed construction, and slot 101, the first that AddBlob would
  // hand out, stays empty.
  EXPECT_EQ(patch->AddBlob(broken.get(), 0, true), 0);
  EXPECT_FALSE(patch->GetProfile(101));
}

}  // namespace
