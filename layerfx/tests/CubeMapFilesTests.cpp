// Colour look-up tables: the cube reader, the numbering of files and the
// reload the media scan asks for.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "app/AppServices.h"
#include "layerfx/CubeMapFiles.h"
#include "layerfx/LayerEffectMediaServices.h"
#include "media/MediaServices.h"
#include "testkit/TempDir.h"

namespace fs = std::filesystem;
using zelo::CubeMapFileForNumber;
using zelo::ZeloCubeMapFile;

namespace {

// A 2³ cube: the title line, the size, a domain line, eight samples.
std::string cube2(const std::string& firstSample = "0 0 0") {
  // Mixes a CRLF line, an empty line and a domain line into the header, which the reader has to
  // get past. Red runs fastest, then green, then blue. The last blue is 0.5 so that the final
  // sample can be told from plain white.
  return "TITLE \"test\"\r\nLUT_3D_SIZE 2\n\nDOMAIN_MIN 0 0 0\n" + firstSample +
         "\n1 0 0\n0 1 0\n1 1 0\n0 0 1\n1 0 1\n0 1 1\n1 1 0.5\n";
}

class CubeMaps : public ::testing::Test {
 protected:
  // home_ is a member and so exists before SetUp runs; the support folder asked for here is then
  // the one of the temporary home.
  void SetUp() override {
    folder_ = fs::path(zelo::GetSupportFolder()) / "plugins/cubemaps";
    fs::create_directories(folder_);
  }
  void TearDown() override { zelo::RescanCubeMapFiles(); }  // empty folder: empty table after the test
  std::string write(const std::string& name, const std::string& text) {
    const fs::path p = folder_ / name;
    // Binary mode writes the line endings exactly as the test gives them.
    FILE* f = std::fopen(p.c_str(), "wb");
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
    return p.string();
  }
  // Returns what the reader logged; the result of the load goes through ok, so a test can check
  // both.
  std::string load(const std::string& name, const std::string& text, ZeloCubeMapFile& cube, bool* ok) {
    const std::string path = write(name, text);
    testing::internal::CaptureStdout();
    *ok = cube.loadWithFileAtPath(path);
    return testing::internal::GetCapturedStdout();
  }
  testkit::TempHome home_;
  fs::path folder_;
};

TEST_F(CubeMaps, ReadsSamplesInFileOrder) {
  ZeloCubeMapFile cube;
  bool ok = false;
  const std::string log = load("7.cube", cube2(), cube, &ok);
  ASSERT_TRUE(ok);
  EXPECT_NE(log.find("Processing CubeMap file (2): '7.cube'"), std::string::npos) << log;
  EXPECT_EQ(cube.dim(), 2);
  // 8 samples of 4 floats. Index 4 is the red of sample 1, index 30 = 7 x 4 + 2 the blue of sample
  // 7.
  ASSERT_EQ(cube.data().size(), 32u);
  EXPECT_EQ(cube.data()[4], 1.0f);   // second sample: red 1
  EXPECT_EQ(cube.data()[30], 0.5f);  // last sample: blue 0.5
  EXPECT_EQ(cube.data()[31], 1.0f);  // alpha
  EXPECT_EQ(log.find("error"), std::string::npos) << log;
}

// A size that is missing or out of range refuses the file. Missing or malformed samples are just
// logged, and the cube still loads.
TEST_F(CubeMaps, BadFilesAndShortFiles) {
  struct Case {
    const char* name;
    std::string text;
    bool loads;
    const char* logged;
  } cases[] = {
      {"a.cube", "LUT_3D_SIZE 129\n0 0 0\n", false, "no valid LUT_3D_SIZE"},
      {"b.cube", "lut_3d_size 1\n0 0 0\n", false, "no valid LUT_3D_SIZE"},
      {"c.cube", "0 0 0\n1 1 1\n", false, "no valid LUT_3D_SIZE"},
      // A minus sign first is no sample line: one short.
      {"d.cube", cube2("-0.1 0 0"), true, "processed 7 items, 8 expected!"},
      {"e.cube", cube2("0 zero 0"), true, "CubeMap error at sample point 1: '0 zero 0'"},
      // A sample on the first line is never read.
      {"f.cube", "0 0 0\nLUT_3D_SIZE 2\n", true, "processed 0 items, 8 expected!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZeloCubeMapFile cube;
    bool ok = false;
    const std::string log = load(c.name, c.text, cube, &ok);
    EXPECT_EQ(ok, c.loads);
    EXPECT_NE(log.find(c.logged), std::string::npos) << log;
    if (c.loads) {
      // The table is sized by LUT_3D_SIZE, 2 x 2 x 2 x 4 = 32, however few samples were read.
      EXPECT_EQ(cube.data().size(), 32u);
    }
  }
  ZeloCubeMapFile missing;
  testing::internal::CaptureStdout();
  EXPECT_FALSE(missing.loadWithFileAtPath((folder_ / "none.cube").string()));
  EXPECT_NE(testing::internal::GetCapturedStdout().find("can't read"), std::string::npos);
}

// The leading digits are the number and the rest of the name is free. No digits give 0; a number
// above 255 or below 0 gives -1.
TEST_F(CubeMaps, NumbersOfNames) {
  struct Case {
    const char* name;
    int number;
  } cases[] = {{"12.cube", 12},   {"12 warm.cube", 12}, {"warm.cube", 0},
               {"255.cube", 255}, {"300.cube", -1},     {"-3.cube", -1}};
  for (const Case& c : cases) EXPECT_EQ(zelo::CubeMapNumberOfName(c.name), c.number) << c.name;
}

// Two of the five files must end up in the table. 300 is out of range, 9 has no size line and 5
// has the wrong extension, while an upper-case extension is accepted.
TEST_F(CubeMaps, ScanReloadsTheTableThroughTheMediaServices) {
  write("7.cube", cube2());
  write("12 warm.CUBE", cube2("0.25 0 0"));
  write("300.cube", cube2());
  write("9.cube", "no size\n");
  write("5.txt", cube2());
  // Puts the rescan function into the effect services, so it has to come before the services are
  // read.
  zelo::InstallLayerEffectMediaServices();
  const auto rescan = zelo::EffectServices().rescanCubeMapFiles;
  ASSERT_TRUE(rescan);
  testing::internal::CaptureStdout();
  rescan();
  testing::internal::GetCapturedStdout();
  // Held across the next scan, to show that the scan replaces table entries and leaves a cube in
  // use alone.
  auto seven = CubeMapFileForNumber(7);
  ASSERT_TRUE(seven);
  ASSERT_TRUE(CubeMapFileForNumber(12));
  EXPECT_EQ(CubeMapFileForNumber(12)->data()[0], 0.25f);
  EXPECT_EQ(CubeMapFileForNumber(12)->name(), "12 warm.CUBE");
  EXPECT_FALSE(CubeMapFileForNumber(9));
  EXPECT_FALSE(CubeMapFileForNumber(5));
  EXPECT_FALSE(CubeMapFileForNumber(44));

  // A removed file is gone after the next scan; a slot holding it keeps it.
  fs::remove(folder_ / "7.cube");
  testing::internal::CaptureStdout();
  rescan();
  testing::internal::GetCapturedStdout();
  EXPECT_FALSE(CubeMapFileForNumber(7));
  EXPECT_EQ(seven->data().size(), 32u);
  EXPECT_TRUE(CubeMapFileForNumber(12));
}

TEST_F(CubeMaps, MissingFolderGivesAnEmptyTable) {
  write("3.cube", cube2());
  zelo::RescanCubeMapFiles();
  ASSERT_TRUE(CubeMapFileForNumber(3));
  fs::remove_all(folder_);
  // With the folder gone the scan must still drop the old entries instead of keeping the last good
  // table.
  zelo::RescanCubeMapFiles();
  EXPECT_FALSE(CubeMapFileForNumber(3));
}

}  // namespace
