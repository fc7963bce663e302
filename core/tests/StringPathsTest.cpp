/*
 * Checks the helpers that turn folder codes into paths, follow symlinks, pick unused file names
 * and read UUIDs or numbers from the front of a text. Tests that touch the disk work in a
 * temporary home or folder and compare the returned string with what really exists there. Several
 * results depend on folders or links made by earlier lines of the same test, so the statements
 * can't be reordered freely.
 */
#include "core/StringPaths.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/SystemLog.h"
#include "testkit/TempDir.h"

namespace fs = std::filesystem;
using namespace zelo;

namespace {
// The capture callback holds a pointer to this object, so the object must stay where it was built;
// the destructor takes the callback out before the lines vector goes away.
struct LogCapture {
  std::vector<std::string> lines;
  LogCapture() {
    SetSystemLogCapture([this](std::string_view l) { lines.emplace_back(l); });
  }
  ~LogCapture() { SetSystemLogCapture(nullptr); }
  bool saw(const std::string& text) const {
    for (const auto& l : lines)
      if (l.find(text) != std::string::npos) return true;
    return false;
  }
};
}  // namespace

TEST(StringPaths, FolderCodesUnderXdgTree) {
  testkit::TempHome home;
  const fs::path support = home.home() / ".local/share/ZeloPlayer";
  ASSERT_EQ(ApplicationSupportPath(), support.string());

  // With the third argument false the path is still returned, but nothing is made on disk; the
  // same call with true creates the folder.
  auto shows = PathFromFolderID(kFolderShowFiles, "Gala", false, false);
  ASSERT_TRUE(shows);
  EXPECT_EQ(*shows, (support / "Q240 Data/Show Files/Gala").string());
  EXPECT_FALSE(fs::exists(*shows));
  shows = PathFromFolderID(kFolderShowFiles, "Gala", true, false);
  EXPECT_TRUE(fs::is_directory(*shows));

  // Table folders must exist; asking to create makes them.
  EXPECT_FALSE(PathFromFolderID(kFolderLibrary, "resources/id_synonyms.xml", false, false));
  auto lib = PathFromFolderID(kFolderLibrary, std::nullopt, true, false);
  ASSERT_TRUE(lib);
  EXPECT_EQ(*lib, (support / "Library").string());
  // Succeeds because Library now exists: the folder must be there, the file named in it need not
  // be.
  EXPECT_EQ(PathFromFolderID(kFolderLibrary, "x.xml", false, false), (support / "Library/x.xml").string());

  // The built-in profiles are never created, whatever the caller asks.
  const fs::path builtIn = fs::path(ApplicationResourcesPath()) / "Console Profiles";
  if (!fs::exists(builtIn)) {
    EXPECT_FALSE(PathFromFolderID(kFolderBuiltInProfiles, "p.xml", true, true));
    EXPECT_FALSE(fs::exists(builtIn));
  } else {
    EXPECT_EQ(PathFromFolderID(kFolderBuiltInProfiles, "p.xml", true, false), (builtIn / "p.xml").string());
    EXPECT_FALSE(fs::exists(builtIn / "p.xml"));
  }
  EXPECT_FALSE(fs::exists(support / "Console Profiles"));

  EXPECT_FALSE(PathFromFolderID(kFolderRawProfiles, std::nullopt, true, false));
  LogCapture log;
  EXPECT_FALSE(PathFromFolderID(FourCharCode("Nope"), "x", true, false));
  EXPECT_TRUE(log.saw("nil string in pathFromFolderID"));

  EXPECT_EQ(ApplicationPreferencesPath(), (home.config() / "ZeloPlayer/ZeloPlayer.plist").string());
}

TEST(StringPaths, ValidSubPathAndAliases) {
  testkit::TempDir dir;
  fs::create_directories(dir / "a/b");
  EXPECT_EQ(ValidSubPath((dir / "a/b/missing/deeper").string()), (dir / "a/b").string());
  // With no existing part below the root the answer is empty, not "/".
  EXPECT_EQ(ValidSubPath("/no-such-root-folder/x/y"), "");
  EXPECT_EQ(ValidSubPath(""), "");

  // link1 -> link2 -> a/b
  fs::create_directory_symlink(dir / "a/b", dir / "link2");
  // The target is relative, so it has to be resolved against the folder of the link, not the
  // working directory.
  fs::create_symlink("link2", dir / "link1");
  EXPECT_EQ(fs::path(ResolveAlias((dir / "link1").string())), dir / "a/b");
  EXPECT_EQ(ResolveAlias((dir / "a").string()), (dir / "a").string());
  fs::create_symlink("loopB", dir / "loopA");
  fs::create_symlink("loopA", dir / "loopB");
  // A loop, like the broken link below, gives the path back unchanged.
  EXPECT_EQ(ResolveAlias((dir / "loopA").string()), (dir / "loopA").string());
  fs::create_symlink("gone", dir / "broken");
  EXPECT_EQ(ResolveAlias((dir / "broken").string()), (dir / "broken").string());

  // The returned text keeps the link, while the new folder appears inside the link's target.
  EXPECT_EQ(fs::path(AddComponent((dir / "link1").string(), "c", true, false)), dir / "link1/c");
  EXPECT_TRUE(fs::is_directory(dir / "a/b/c"));
}

TEST(StringPaths, FreeNames) {
  testkit::TempDir dir;
  for (const char* taken :
       {"Show", "Show 2", "Show2", "Show 0", "Show 10", "Untitled", "Untitled 1", "Take 4"})
    dir.write(taken, "");
  // A number after a space is counted up: "Show 2" gives "Show 3". "Show2" has no space and 0
  // doesn't count as a number, so both get " 1" added. An empty name starts from "Untitled".
  struct Case {
    const char* name;
    const char* free;
  } cases[] = {{"Show", "Show 1"},     {"Show 2", "Show 3"}, {"Show2", "Show2 1"}, {"Show 0", "Show 0 1"},
               {"Show 10", "Show 11"}, {"", "Untitled 2"},   {"Take 4", "Take 5"}, {"Fresh", "Fresh"}};
  for (const auto& c : cases) EXPECT_EQ(FindFreeName(c.name, dir.path().string()), c.free) << c.name;
}

TEST(StringPaths, UuidsAndNameTests) {
  std::array<uint8_t, 16> bytes;
  for (int i = 0; i < 16; ++i) bytes[i] = static_cast<uint8_t>(i);
  EXPECT_EQ(StringFromUUIDBytes(bytes), "00010203-0405-0607-0809-0A0B0C0D0E0F");
  const std::string a = StringFromNewUUID(), b = StringFromNewUUID();
  EXPECT_NE(a, b);
  EXPECT_EQ(a.size(), 36u);
  EXPECT_EQ(FrontUUID(a), a);  // upper case, dashes
  EXPECT_EQ(FrontUUID("3F2A-xyz"), "3F2A-");
  EXPECT_EQ(FrontUUID("xyz"), "");

  EXPECT_EQ(FrontUInt32("  42 cues"), 42u);
  EXPECT_EQ(FrontUInt32("none"), 0u);
  // Above 4294967295, the largest 32-bit value, the result is 0 and not a wrapped number.
  EXPECT_EQ(FrontUInt32("99999999999"), 0u);

  for (const char* hidden : {"", ".DS_Store", "Notes.rtfd", ".svn", "/lib/.svn"})
    EXPECT_FALSE(IsNormalFileOrFolder(hidden)) << hidden;
  EXPECT_TRUE(IsNormalFileOrFolder("Profile.xml"));
}
