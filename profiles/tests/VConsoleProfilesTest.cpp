/*
 * Checks the console profile store against real folders. A test writes packed blobs, raw XML
 * profiles and quick-patch templates into a temporary tree, reloads the store, then looks at what
 * the store holds and what it printed. The Store fixture owns the folders, the defaults and the
 * patch that the store works with, and blobBytes supplies the bytes to place in them. Rejected,
 * duplicate and replaced files show up only as text on standard output, so a capture has to begin
 * before the reload it is meant to watch.
 */
#include "profiles/VConsoleProfiles.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "console/tests/ConsoleLogRecorder.h"
#include "core/UserDefaults.h"
#include "core/tests/LogTestSupport.h"
#include "profiles/tests/ProfileTestSupport.h"

namespace fs = std::filesystem;
using profiletest::ProfileXML;

namespace {

// Packs the XML under src/, which lies outside both folders the store is pointed at, so the XML
// source is not loaded as a profile itself. The bytes are copied before the blob reference is
// dropped on return.
std::string blobBytes(const testkit::TempDir& dir, const std::string& xml, const std::string& name) {
  fs::create_directories(dir / "src");
  profiletest::BlobRef blob(profiletest::PackProfile(dir, xml, "src/" + name));
  return std::string(reinterpret_cast<const char*>(blob.get()->Data()), blob.get()->Length());
}

// Formats the modification time in UTC with a literal +0000 and whole seconds, because the stored
// profile dates are compared as text of exactly this form.
std::string fileDate(const fs::path& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  std::tm tm{};
  gmtime_r(&st.st_mtim.tv_sec, &tm);
  char text[40];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S +0000", &tm);
  return text;
}

// Counts the lines of core's program log (standard output) that hold a fragment.
int count(const std::string& log, const std::string& fragment) {
  // The search moves on by one character after a hit, so overlapping hits count too: "aa" is found
  // twice in "aaa".
  int n = 0;
  for (size_t at = log.find(fragment); at != std::string::npos; at = log.find(fragment, at + 1)) ++n;
  return n;
}

// The declaration order matters: the two paths and the defaults are built from dir, and the store
// takes the patch, so those must be constructed first and outlive what uses them.
struct Store {
  testkit::TempHome home;
  testkit::TempDir dir;
  fs::path builtIn = dir / "Console Profiles";
  fs::path raw = dir / "Raw-Profiles";
  zelo::UserDefaults defaults{dir / "defaults.plist"};
  RefPtr<VPatchProfiles> patch{new VPatchProfiles};
  RefPtr<VConsoleProfiles> store;
  Store() {
    InitConsoleLibrary();
    fs::create_directories(builtIn);
    fs::create_directories(raw);
    store = RefPtr<VConsoleProfiles>(new VConsoleProfiles(patch.get()));
  }
  void reload(bool force = false) { store->Reload(force, builtIn, raw, defaults); }
  void put(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }
};

TEST(VConsoleProfiles, BuiltInBlobsAndTemplates) {
  Store s;
  const std::string spot = blobBytes(s.dir, ProfileXML("<chronicle legacy_name=\"Old Spot\"/>"), "spot.xml");
  s.put(s.builtIn / "a.VPBin", spot);
  fs::create_directories(s.builtIn / "more");
  s.put(s.builtIn / "more/b.VPBin", spot);
  // A file this short is passed over without a log line, unlike the damaged blobs below that are
  // reported by name.
  s.put(s.builtIn / "short.VPBin", std::string(24, '\0'));
  s.put(s.builtIn / ".hidden.VPBin", spot);
  std::string version0 = spot;
  // Clearing this one header byte is enough to have the otherwise good blob rejected.
  version0[12] = 0;
  s.put(s.builtIn / "v0.VPBin", version0);
  s.put(s.builtIn / "cut.VPBin", spot.substr(0, spot.size() - 10));
  // The blob is well formed, but its only entry is the ID "Old", which lacks the
  // manufacturer/name/option form. The log line then ends right after the colon.
  s.put(s.builtIn / "legacy.VPBin", [&] {
    profiletest::BlobRef b(
        profiletest::MakeBlob([](VCDescStream& w) { w.PutString(kProfileKeyFixtureID, "Old"); }));
    return std::string(reinterpret_cast<const char*>(b.get()->Data()), b.get()->Length());
  }());
  s.put(s.builtIn / "spot.VQpat",
        "<q manufacturer=\"Acme\" name=\"Spot\"><compound_device name=\"Wide\"><device option=\"Cell\"/>"
        "</compound_device></q>");

  logtest::CaptureStdout capture;
  s.reload();
  const std::string log = capture.take();
  // a.VPBin and more/b.VPBin hold the same bytes: one is kept and the other causes the single
  // duplicate message, which also shows that subfolders are searched.
  EXPECT_EQ(s.store->ProfileCount(), 1u);
  EXPECT_EQ(count(log, "Duplicate Fixture"), 1);
  EXPECT_EQ(count(log, "v0.VPBin\n"), 1);
  EXPECT_EQ(count(log, "cut.VPBin\n"), 1);  // a header longer than its file
  EXPECT_EQ(count(log, "legacy.VPBin Bad Fixture ID: \n"), 1);
  EXPECT_EQ(count(log, "short.VPBin"), 0);
  EXPECT_EQ(count(log, "hidden"), 0);

  auto byID = s.store->ProfileForFixtureID("Acme/Spot/-", VConsoleProfiles::kSkipPatch);
  ASSERT_TRUE(byID);
  // The slash form, the dash form and the legacy name from the chronicle element must all lead to
  // the same object, not to equal copies.
  EXPECT_EQ(s.store->ProfileForFixtureID("Acme-Spot--", VConsoleProfiles::kSkipPatch), byID);
  EXPECT_EQ(s.store->ProfileForLegacyName("Old Spot"), byID);
  EXPECT_FALSE(s.store->ProfileForFixtureID("Acme/Flood/-", VConsoleProfiles::kSkipPatch));
  EXPECT_EQ(s.store->FixtureKeyAtIndex(0).View(), "Acme-Spot--");
  EXPECT_EQ(s.store->FixtureIDAtIndex(5), "");

  // The third part of the ID picks the compound device by name. A name that does not match, or
  // none at all, gives an empty object rather than null, so the result can be used directly.
  EXPECT_FALSE(s.store->QuickPatchForFixtureID("Acme/Spot/Wide")->Empty());
  EXPECT_TRUE(s.store->QuickPatchForFixtureID("Acme/Spot")->Empty());
  EXPECT_FALSE(s.store->QuickPatchDeviceForFixtureID("Acme/Spot/Wide")->Empty());
  EXPECT_TRUE(s.store->QuickPatchDeviceForFixtureID("Acme/Spot/Narrow")->Empty());

  // Mode 1 asks the patch first.
  profiletest::BlobRef patched(profiletest::PackProfile(s.dir, ProfileXML(""), "patched.xml"));
  // The same fixture ID now exists in the patch and in the store, so comparing pointers tells
  // which of them answered. The lower-case ID also shows that case is ignored there.
  ASSERT_EQ(s.patch->AddBlob(patched.get(), 0, true), 101);
  auto fromPatch = s.store->ProfileForFixtureID("acme-spot--", VConsoleProfiles::kAskPatchFirst);
  EXPECT_EQ(fromPatch, s.patch->GetProfile(101));
  EXPECT_NE(fromPatch, byID);
}

TEST(VConsoleProfiles, RawProfilesReplaceByDate) {
  Store s;
  s.put(s.builtIn / "a.VPBin", blobBytes(s.dir, ProfileXML(""), "spot.xml"));
  const fs::path rawFile = s.raw / "spot.VCtrl";
  s.put(rawFile, ProfileXML(""));  // same ID and date as the built-in blob
  const std::string key = "Raw-Profiles/spot.VCtrl";
  // The key is the raw folder's name plus the file name. A stored date equal to the file's own
  // means no update, and the "old" entry without a file does not count as a change.
  s.defaults.set("profileDates",
                 zelo::Value::dictionary({{key, fileDate(rawFile)}, {"Raw-Profiles/old", "x"}}));

  logtest::CaptureStdout first;
  s.reload();
  EXPECT_EQ(count(first.take(), "replacing console Profile"), 0);
  ASSERT_EQ(s.store->ProfileCount(), 1u);
  EXPECT_TRUE(s.store->UpdatedProfileDates().empty());
  auto before = s.store->ProfileAtIndex(0);
  // With equal IDs and dates a single profile remains, and it is not the binary one, although no
  // replacement was logged.
  EXPECT_TRUE(before->IsBinaryProfile() == false);

  // A new date in the XML, the file's own date unchanged in the defaults.
  s.put(rawFile, ProfileXML("", "short_name=\"New\"")
                     .replace(ProfileXML("").find("2011-02-03T04:05:06"), 19, "2012-02-03T04:05:06"));
  // Rewriting the file may have moved its modification time, so the date is stored afresh and only
  // the mod_date inside the XML differs.
  s.defaults.set("profileDates", zelo::Value::dictionary({{key, fileDate(rawFile)}}));
  logtest::CaptureStdout second;
  s.reload();
  EXPECT_EQ(
      count(second.take(),
            "Raw Profile: Acme/Spot/-  force false; mod Date: 2012-02-03 04:05:06 +0000  replacing console "
            "Profile: Acme/Spot/-  mod Date: 2011-02-03 04:05:06 +0000"),
      1);
  ASSERT_EQ(s.store->ProfileCount(), 1u);
  EXPECT_EQ(std::string(s.store->ProfileAtIndex(0)->mLumPInfo.shortName.View()), "New");

  // The file changed since the defaults saw it: every stored date plus the new one.
  s.defaults.set("profileDates",
                 zelo::Value::dictionary({{key, "2000-01-01 00:00:00 +0000"}, {"Raw-Profiles/old", "x"}}));
  logtest::CaptureStdout third;
  s.reload();
  EXPECT_EQ(count(third.take(), "Profile Updated for file Raw-Profiles/spot.VCtrl"), 1);
  // The entry for the file that does not exist is carried over, while the year 2000 date under the
  // existing key gives way to the current one.
  EXPECT_EQ(s.store->UpdatedProfileDates(),
            (std::map<std::string, std::string>{{key, fileDate(rawFile)}, {"Raw-Profiles/old", "x"}}));
}

// The dump's conversion trial: a "Conventional" profile at index 0 gets a
// conversion from the "Smoke" profile after it, built and dropped again.
TEST(VConsoleProfiles, DumpWithConversionsReleasesWhatItBuilds) {
  Store s;
  auto xml = [](const char* name, const std::string& mappings) {
    return std::string("<?xml version=\"1.0\"?>\n<profile manufacturer=\"Acme\" name=\"") + name +
           "\" format=\"0.7\" mod_date=\"2011-02-03T04:05:06+00:00\"><mappings>" + mappings +
           "</mappings></profile>\n";
  };
  const std::string ranges =
      "<param param_name=\"intensity\" dmx_channel=\"1\"><linear_range id=\"dim\"/></param>"
      "<param param_name=\"zoom\" dmx_channel=\"2\"><linear_range id=\"zoom_r\"/></param>";
  s.put(s.builtIn / "conventional.VPBin", blobBytes(s.dir, xml("Conventional Dimmer", ranges), "c.xml"));
  s.put(s.raw / "smoke.VCtrl", xml("Smoke Machine", ranges));
  s.reload();
  ASSERT_EQ(s.store->ProfileCount(), 2u);
  ASSERT_EQ(s.store->FixtureIDAtIndex(1), "Acme/Smoke Machine/-");
  RefPtr<VProfile> conventional = s.store->ProfileAtIndex(0);
  RefPtr<VProfile> smoke = s.store->ProfileAtIndex(1);
  // Taken after the two RefPtrs above added their own references, so a later difference can come
  // only from a reference the dump kept or dropped too often.
  const int32_t held[2] = {conventional->RetainCount(), smoke->RetainCount()};
  logtest::CaptureStdout out;
  s.store->DumpProfiles("Profiles", true);
  EXPECT_EQ(count(out.take(), "Profile with mod date: 2011-02-03 04:05:06 +0000  Name: Acme-"), 2);
  EXPECT_EQ(conventional->RetainCount(), held[0]);
  EXPECT_EQ(smoke->RetainCount(), held[1]);
}

}  // namespace
