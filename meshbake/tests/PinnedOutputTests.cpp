// Models whose reading did not change keep their bytes: SVG drawings without
// a move right after a closepath and OBJ meshes with faces compile to the
// files that earlier releases wrote (their CRC-32s were taken from those).
// Media folders hold compiled models; a changed byte would rebuild or
// redraw them all.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>

#include <zlib.h>

#include "meshbake/tests/MeshbakeTestSupport.h"

namespace meshbake {
namespace {

uint32_t crc(const std::string& bytes) {
  return uint32_t(crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), uInt(bytes.size())));
}

std::string compiled(const testkit::TempDir& dir, const std::vector<std::string>& options,
                     const std::filesystem::path& in) {
  auto out = dir / "out.vtxa";
  std::filesystem::remove(out);
  std::vector<std::string> args = options;
  args.insert(args.end(), {"-o", out.string(), in.string()});
  test::Outcome o = test::runInProcess(args);
  EXPECT_EQ(o.status, 0) << in << "\n" << o.out;
  return testkit::readFile(out);
}

TEST(MeshbakePinnedOutput, SvgDrawingsWithoutAMoveAfterClosepath) {
  struct Case {
    const char* name;
    const char* text;
    uint32_t crc;
  } cases[] = {
      {"trash",
       "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 24 24\">\n<path d=\"M6 19c0 1.1.9 2 2 "
       "2h8c1.1 "
       "0 2-.9 2-2V7H6v12zM19 4h-3.5l-1-1h-5l-1 1H5v2h14V4z\"/>\n</svg>\n",
       0xe0db0e9bu},
      {"star",
       "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"24\" height=\"24\" viewBox=\"0 0 24 24\">\n  "
       "<polygon "
       "points=\"12,2 15,9 22,9 16,14 18,21 12,17 6,21 8,14 2,9 9,9\" fill=\"#fc0\"/>\n</svg>\n",
       0xc77693f8u},
      {"record",
       "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"24\" height=\"24\" viewBox=\"0 0 24 24\">\n  "
       "<circle "
       "cx=\"12\" cy=\"12\" r=\"10\"/>\n  <circle cx=\"12\" cy=\"12\" r=\"4\"/>\n  <ellipse cx=\"12\" "
       "cy=\"3\" "
       "rx=\"3\" ry=\"1\"/>\n  <rect x=\"0\" y=\"0\" width=\"0\" height=\"0\"/>\n  <rect x=\"11\" y=\"20\" "
       "width=\"2\" height=\"3\"/>\n</svg>\n",
       0xeba59381u},
      // Relative moves that begin path elements, curves, and the commands
      // that draw nothing.
      {"steps",
       "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"48\" height=\"24\" viewBox=\"0 0 48 24\">\n  <path "
       "d=\"m 2,2 h 8 v 8 z\"/>\n  <path d=\"m 10,0 l 8,0 l 0,8 Z M 30,2 C 34,0 38,0 42,2 s 4,8 0,10 L 30,12 "
       "z\"/>\n  <path\n     d=\"M 2,14 L 12,14 L 12,22 L 2,22 Z\"/>\n  <path d=\"M 20 14 L 28 14 Q 30 16 28 "
       "18 A 2 2 0 0 1 24 22 T 20 20 Z\"/>\n</svg>\n",
       0x7b1312b8u},
  };
  testkit::TempDir dir;
  for (const Case& c : cases) {
    auto in = dir.write(std::string(c.name) + ".svg", c.text);
    EXPECT_EQ(crc(compiled(dir, {"-q", "-n", "-t", "svg"}, in)), c.crc) << c.name;
  }
}

// Debian's assimp-testmodels, compiled as the media scan compiles OBJ models.
TEST(MeshbakePinnedOutput, DebianTestModelsWithFaces) {
  const std::filesystem::path root = "/usr/share/assimp/models/OBJ";
  struct Case {
    const char* name;
    uint32_t crc;
  } cases[] = {
      {"box.obj", 0xabfd53dfu},
      {"box_longline.obj", 0xd93abcd6u},
      {"concave_polygon.obj", 0x329e15a3u},
      {"empty_mat.obj", 0x97061033u},
      {"multiple_spaces.obj", 0x7ca40a60u},
      {"number_formats.obj", 0xc29fe48eu},
      {"regr_3429812.obj", 0x500f6f4bu},
      {"spider.obj", 0xea187da8u},
      {"testmixed.obj", 0x1b00e8f8u},
      {"WusonOBJ.obj", 0xba78d87cu},
  };
  testkit::TempDir dir;
  for (const Case& c : cases) {
    const auto in = root / c.name;
    ASSERT_TRUE(std::filesystem::exists(in)) << in << ": install assimp-testmodels";
    EXPECT_EQ(crc(compiled(dir, {"-q", "-f", "-t", "obj"}, in)), c.crc) << c.name;
  }
}

}  // namespace
}  // namespace meshbake
