// The ISF cache's private folder in a shared temporary folder: named per
// user, refused when someone else's folder, a link or a wrong mode sits
// under the name, and removed without following links.
#include "platform/isf/PrivateFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "testkit/TempDir.h"

namespace {

namespace fs = std::filesystem;
using namespace zelo::isf;

void Put(const fs::path& path, const std::string& text) {
  std::ofstream(path) << text;
}

TEST(PrivateFolder, NamedInTheRuntimeFolderElsePerUserInTheTemporaryFolder) {
  testkit::TempDir dir;
  {
    testkit::ScopedEnv runtime("XDG_RUNTIME_DIR", dir.path().c_str());
    EXPECT_EQ(PrivateFolderPath("ZeloISFCache"), (dir / "ZeloISFCache").string());
  }
  testkit::ScopedEnv noRuntime("XDG_RUNTIME_DIR", "");
  const std::string uid = std::to_string(geteuid());
  {
    testkit::ScopedEnv tmp("TMPDIR", dir.path().c_str());
    EXPECT_EQ(PrivateFolderPath("ZeloISFCache"), (dir / ("ZeloISFCache-" + uid)).string());
  }
  testkit::ScopedEnv relative("TMPDIR", "relative/tmp");
  EXPECT_EQ(PrivateFolderPath("ZeloISFCache"), "/tmp/ZeloISFCache-" + uid);
}

TEST(PrivateFolder, MadeWithMode0700AndRefusedWhenAnythingElseHasTheName) {
  testkit::TempDir dir;
  const std::string ours = (dir / "ours").string();
  std::string error;
  ASSERT_TRUE(MakePrivateFolder(ours, &error)) << error;
  struct stat st {};
  ASSERT_EQ(stat(ours.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(MakePrivateFolder(ours, &error)) << error;  // ours already

  struct Case {
    const char* name;
    std::function<void(const fs::path&)> plant;
    const char* why;
  } cases[] = {
      {"link", [&](const fs::path& p) { fs::create_directory_symlink(dir / "ours", p); }, "symbolic link"},
      {"open",
       [](const fs::path& p) {
         fs::create_directory(p);
         chmod(p.c_str(), 0755);
       },
       "0755"},
      {"file", [](const fs::path& p) { Put(p, "x"); }, "not a folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path p = dir / c.name;
    c.plant(p);
    error.clear();
    EXPECT_FALSE(MakePrivateFolder(p.string(), &error));
    EXPECT_NE(error.find(c.why), std::string::npos) << error;
  }
}

TEST(PrivateFolder, RemovalNeverFollowsALink) {
  testkit::TempDir dir;
  // Someone else's folder with a file, reached by links.
  const fs::path victim = dir / "victim";
  fs::create_directories(victim / "deep");
  Put(victim / "deep/keep.txt", "precious");
  std::string error;

  // The cache's name is a link to the victim: left alone.
  const fs::path planted = dir / "planted";
  fs::create_directory_symlink(victim, planted);
  EXPECT_FALSE(RemovePrivateFolder(planted.string(), &error));
  EXPECT_NE(error.find("symbolic link"), std::string::npos) << error;
  EXPECT_TRUE(fs::exists(victim / "deep/keep.txt"));
  EXPECT_TRUE(fs::is_symlink(planted));

  // Links inside the cache go as links; the folder and its own files go.
  const fs::path cache = dir / "cache";
  ASSERT_TRUE(MakePrivateFolder(cache.string(), &error)) << error;
  fs::create_directories(cache / "sub/subsub");
  Put(cache / "sub/subsub/entry.json", "{}");
  fs::create_directory_symlink(victim, cache / "sub/to-victim");
  fs::create_symlink(victim / "deep/keep.txt", cache / "file-link");
  EXPECT_TRUE(RemovePrivateFolder(cache.string(), &error)) << error;
  EXPECT_FALSE(fs::exists(fs::symlink_status(cache)));
  EXPECT_EQ(testkit::readFile(victim / "deep/keep.txt"), "precious");

  EXPECT_TRUE(RemovePrivateFolder((dir / "never-made").string(), &error));
}

}  // namespace
