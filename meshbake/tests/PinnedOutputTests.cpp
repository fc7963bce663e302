// Models whose reading did not change keep their bytes: SVG drawings without
// a move right after a closepath and OBJ meshes with faces compile to the
// files that earlier releases wrote (their digests were taken from those).
// Media folders hold compiled models; a changed byte would rebuild or
// redraw them all.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>

#include "meshbake/tests/MeshbakeTestSupport.h"

namespace meshbake {
namespace {

uint64_t fnv1a(const std::string& bytes) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char c : bytes) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  return h;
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
    uint64_t digest;
  } cases[] = {
      {"trash",
       "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 24 24\">\n<path d=\"M6 19c0 1.1.9 2 2 "
       "2h8c1.1 "
       "0 2-.9 2-2V7H6v12zM19 4h-3.5l-1-1h-5l-1 1H5v2h14V4z\"/>\n</svg>\n",
       0x5cd2e11678ea5520ull},
      {"star",
       "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"24\" height=\"24\" viewBox=\"0 0 24 24\">\n  "
       "<polygon "
       "points=\"12,2 15,9 22,9 16,14 18,21 12,17 6,21 8,14 2,9 9,9\" fill=\"#fc0\"/>\n</svg>\n",
       0x95997e7fa075f900ull},
      {"record",
       "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"24\" height=\"24\" viewBox=\"0 0 24 24\">\n  "
       "<circle "
       "cx=\"12\" cy=\"12\" r=\"10\"/>\n  <circle cx=\"12\" cy=\"12\" r=\"4\"/>\n  <ellipse cx=\"12\" "
       "cy=\"3\" "
       "rx=\"3\" ry=\"1\"/>\n  <rect x=\"0\" y=\"0\" width=\"0\" height=\"0\"/>\n  <rect x=\"11\" y=\"20\" "
       "width=\"2\" height=\"3\"/>\n</svg>\n",
       0x119cddcd37b62d23ull},
      // Relative moves that begin path elements, curves, and the commands
      // that draw nothing.
      {"steps",
       "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"48\" height=\"24\" viewBox=\"0 0 48 24\">\n  <path "
       "d=\"m 2,2 h 8 v 8 z\"/>\n  <path d=\"m 10,0 l 8,0 l 0,8 Z M 30,2 C 34,0 38,0 42,2 s 4,8 0,10 L 30,12 "
       "z\"/>\n  <path\n     d=\"M 2,14 L 12,14 L 12,22 L 2,22 Z\"/>\n  <path d=\"M 20 14 L 28 14 Q 30 16 28 "
       "18 A 2 2 0 0 1 24 22 T 20 20 Z\"/>\n</svg>\n",
       0x71b9ac83540dcee6ull},
  };
  testkit::TempDir dir;
  for (const Case& c : cases) {
    auto in = dir.write(std::string(c.name) + ".svg", c.text);
    EXPECT_EQ(fnv1a(compiled(dir, {"-q", "-n", "-t", "svg"}, in)), c.digest) << c.name;
  }
}

// Debian's assimp-testmodels, compiled as the media scan compiles OBJ models.
TEST(MeshbakePinnedOutput, DebianTestModelsWithFaces) {
  const std::filesystem::path root = "/usr/share/assimp/models/OBJ";
  struct Case {
    const char* name;
    uint64_t digest;
  } cases[] = {
      {"box.obj", 0xa143779359c49c84ull},
      {"box_longline.obj", 0x6fba200bc649bd4eull},
      {"concave_polygon.obj", 0xc89df01dcaa396e1ull},
      {"empty_mat.obj", 0xbdffb879ad17cf1aull},
      {"multiple_spaces.obj", 0xb2eb115415006737ull},
      {"number_formats.obj", 0x02fa815b306bda88ull},
      {"regr_3429812.obj", 0x2352043931ecfa34ull},
      {"spider.obj", 0x16ed21c00264da10ull},
      {"testmixed.obj", 0x73c5d8a3ec293884ull},
      {"WusonOBJ.obj", 0x7933a1792bb2011aull},
  };
  testkit::TempDir dir;
  for (const Case& c : cases) {
    const auto in = root / c.name;
    ASSERT_TRUE(std::filesystem::exists(in)) << in << ": install assimp-testmodels";
    EXPECT_EQ(fnv1a(compiled(dir, {"-q", "-f", "-t", "obj"}, in)), c.digest) << c.name;
  }
}

}  // namespace
}  // namespace meshbake
