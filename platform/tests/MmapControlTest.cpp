// The shared preview file: made and grown to whole pages, an existing larger
// file mapped whole, and nothing mapped through a link planted under the
// shared name.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "platform/MmapControl.h"
#include "testkit/TempDir.h"

namespace {

namespace fs = std::filesystem;
using zelo::mmap_control;

TEST(MmapControl, MissingFileIsMadeAndGrownToWholePagesOnlyWithASize) {
  testkit::TempDir dir;
  const fs::path path = dir / "zvo_mmap_file";
  mmap_control none;
  EXPECT_FALSE(none.make_mmap_connection(path, 0));
  EXPECT_EQ(none.map, nullptr);
  EXPECT_FALSE(fs::exists(path));

  mmap_control m;
  ASSERT_TRUE(m.make_mmap_connection(path, 5000));
  ASSERT_NE(m.map, nullptr);
  EXPECT_EQ(m.len, 8192);
  EXPECT_EQ(fs::file_size(path), 8192u);
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // What is written through the map is in the file for the other process.
  std::memcpy(m.map, "preview", 7);
  m.release();
  EXPECT_EQ(m.map, nullptr);
  EXPECT_EQ(testkit::readFile(path).substr(0, 7), "preview");
}

TEST(MmapControl, LargerExistingFileIsMappedWholeNotShrunk) {
  testkit::TempDir dir;
  const fs::path path = dir / "zvo_mmap_file";
  { std::ofstream(path, std::ios::binary) << std::string(20000, 'x'); }
  mmap_control m;
  ASSERT_TRUE(m.make_mmap_connection(path, 5000));
  EXPECT_EQ(m.len, 20000);
  EXPECT_EQ(static_cast<const char*>(m.map)[19999], 'x');
  m.release();
  EXPECT_EQ(fs::file_size(path), 20000u);

  // Size 0 maps an existing file as it is.
  mmap_control again;
  ASSERT_TRUE(again.make_mmap_connection(path, 0));
  EXPECT_EQ(again.len, 20000);
  again.release();
}

TEST(MmapControl, LinkOrNonRegularFileUnderTheNameIsNeverMappedOrGrown) {
  testkit::TempDir dir;
  const fs::path victim = dir / "victim";
  { std::ofstream(victim) << "keep"; }
  const fs::path link = dir / "zvo_mmap_file";
  fs::create_symlink(victim, link);
  mmap_control m;
  EXPECT_FALSE(m.make_mmap_connection(link, 5000));
  EXPECT_EQ(m.map, nullptr);
  EXPECT_EQ(testkit::readFile(victim), "keep");

  // A dangling link is not followed to create its target either.
  const fs::path dangling = dir / "dangling";
  fs::create_symlink(dir / "made-through-link", dangling);
  EXPECT_FALSE(m.make_mmap_connection(dangling, 5000));
  EXPECT_FALSE(fs::exists(dir / "made-through-link"));

  // A folder under the name.
  fs::create_directory(dir / "folder");
  EXPECT_FALSE(m.make_mmap_connection(dir / "folder", 5000));
  EXPECT_EQ(m.map, nullptr);
}

}  // namespace
