// The OBJ reader, the geometry builder behind it and the post-processing of
// 3-D models.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#define TINYOBJLOADER_IMPLEMENTATION
#include <tiny_obj_loader.h>

#include "meshbake/VertexArrayFile.h"
#include "meshbake/tests/MeshbakeTestSupport.h"

namespace meshbake {
namespace {

using test::contains;

const char* kCube =
    "v -1 -1 -1\nv 1 -1 -1\nv 1 1 -1\nv -1 1 -1\nv -1 -1 1\nv 1 -1 1\nv 1 1 1\nv -1 1 1\n"
    "f 1 4 3 2\nf 5 6 7 8\nf 1 2 6 5\nf 2 3 7 6\nf 3 4 8 7\nf 4 1 5 8\n";

// A compiled file, read back.
struct Compiled {
  test::Outcome outcome;
  std::string bytes;
  ParsedImage image;
  std::vector<uint32_t> words;
  const float* vertex(size_t i) const {
    return reinterpret_cast<const float*>(image.vertexData.data()) + i * (image.stride / 4);
  }
};

Compiled compile(const std::string& source, std::vector<std::string> options, const char* type = "obj") {
  testkit::TempDir dir;
  auto in = dir.write("model", source);
  auto out = dir / "out.vtxa";
  std::vector<std::string> args = options;
  for (std::string a : {std::string("-t"), std::string(type), std::string("-o"), out.string(), in.string()})
    args.push_back(a);
  Compiled c;
  c.outcome = test::runInProcess(args);
  c.bytes = testkit::readFile(out);
  c.words = test::words(c.bytes);
  auto parsed = parseImage({reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size()});
  if (parsed) c.image = *parsed;
  return c;
}

TEST(MeshbakeObj, CubeFlattensWithGeneratedNormals) {
  Compiled c = compile(kCube, {"-f"});
  ASSERT_EQ(c.outcome.status, 0) << c.outcome.out;
  EXPECT_EQ(c.image.layout, kGL_N3F_V3F);
  EXPECT_TRUE(contains(c.outcome.out, "    normal vectors auto-generated\n"));
  EXPECT_TRUE(contains(c.outcome.out, "    1 drawing lists, 24 vertices, 24 indices\n")) << c.outcome.out;
  ASSERT_EQ(c.image.lists.size(), 1u);
  EXPECT_EQ(c.image.lists[0].primitive, kGL_TRIANGLES);
  EXPECT_EQ(c.image.lists[0].indices.size(), 36u);
  size_t v = c.image.count * c.image.stride;
  size_t l = (36 + 5) * 4;
  EXPECT_EQ(c.words[0], 52 + v + l);
  EXPECT_EQ(c.words[0], c.bytes.size());
  // Every face normal is an axis and points out of the cube.
  for (uint32_t i = 0; i < c.image.count; ++i) {
    const float* p = c.vertex(i);
    float dot = p[0] * p[3] + p[1] * p[4] + p[2] * p[5];
    EXPECT_FLOAT_EQ(std::fabs(p[0]) + std::fabs(p[1]) + std::fabs(p[2]), 1.0f) << i;
    EXPECT_FLOAT_EQ(std::fabs(dot), 1.0f) << i;
  }

  Compiled plain = compile(kCube, {});
  EXPECT_EQ(plain.image.layout, kGL_V3F);
  EXPECT_FALSE(contains(plain.outcome.out, "auto-generated"));
}

TEST(MeshbakeObj, SmoothingGivesEveryCornerItsDiagonal) {
  Compiled c = compile(kCube, {"-f", "-sm"});
  ASSERT_EQ(c.outcome.status, 0) << c.outcome.out;
  const float k = 1.0f / std::sqrt(3.0f);
  for (uint32_t i = 0; i < c.image.count; ++i) {
    const float* p = c.vertex(i);
    for (int a = 0; a < 3; ++a) EXPECT_NEAR(std::fabs(p[a]), k, 1e-6) << i;
    float dot = (p[0] * p[3] + p[1] * p[4] + p[2] * p[5]) / std::sqrt(3.0f);
    EXPECT_NEAR(std::fabs(dot), 1.0f, 1e-5) << i;  // along the corner's own diagonal
  }
}

TEST(MeshbakeObj, SettingComments) {
  struct Case {
    const char* line;
    bool applies;
  } cases[] = {
      {"# ZeloOstrel: scale 2.5\n", true},
      {"#ZeloOstrel: scale 2.5\n", false},
      {"#  ZeloOstrel: scale 2.5\n", false},
  };
  for (const Case& k : cases) {
    Compiled c = compile(std::string(k.line) + kCube, {});
    EXPECT_EQ(contains(c.outcome.out, "    file setting: 'scale' = 2.500000\n"), k.applies) << k.line;
    EXPECT_EQ(contains(c.outcome.out, "    object scaled by 2.500000\n"), k.applies) << k.line;
  }
  Compiled c =
      compile(std::string("# ZeloOstrel: smooth 0.9\n# ZeloOstrel: Centre 1\n") + kCube, {"-f", "-q"});
  EXPECT_TRUE(contains(c.outcome.out, "    file setting: 'smooth' = 0.900000\n"));  // printed even when quiet
  EXPECT_TRUE(contains(c.outcome.out, "    file setting: 'Centre' = 1.000000\n"));
  // 0.9 truncates to 0: the face normals stay axis-aligned.
  const float* p = c.vertex(0);
  EXPECT_FLOAT_EQ(std::fabs(p[0]) + std::fabs(p[1]) + std::fabs(p[2]), 1.0f);
}

TEST(MeshbakeObj, CornerKindsAndModeChanges) {
  const char* table = "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 1 0\nvt 0 0\nvt 1 0\nvt 0 1\nvn 0 0 1\n";
  // v/t/n first, plain corners later: those corners are dropped quietly.
  Compiled c = compile(std::string(table) + "f 1/1/1 2/2/1 3/3/1\nf 2 4 3\nf 2//1 4//1 3//1\n", {"-f"});
  EXPECT_EQ(c.outcome.status, 0) << c.outcome.out;
  EXPECT_EQ(c.image.layout, kGL_T2F_N3F_V3F);
  EXPECT_EQ(c.image.count, 3u);
  EXPECT_FALSE(contains(c.outcome.out, "mode changed"));

  // v/t then v without -f: a counted mode change and the fallback.
  c = compile(std::string(table) + "f 1/1 2/2 3/3\nf 2 4 3\n", {});
  EXPECT_EQ(c.outcome.status, 255);
  EXPECT_TRUE(contains(c.outcome.out, "line 10, vertex mode changed\n  new mode 2a21 (2a27) args:1\n"))
      << c.outcome.out;
  EXPECT_EQ(c.bytes.size(), 1824u);

  // v//n corners take the normal table; an unknown normal is out of range.
  c = compile(std::string(table) + "f 1//1 2//1 3//1\n", {});
  EXPECT_EQ(c.image.layout, kGL_N3F_V3F);
  EXPECT_FLOAT_EQ(c.vertex(0)[2], 1.0f);
  c = compile(std::string(table) + "f 1//1 2//5 3//1\n", {});
  EXPECT_EQ(c.outcome.status, 255);
  EXPECT_TRUE(contains(c.outcome.out, "vn 5 (1) f 1//1 2//5 3//1\n")) << c.outcome.out;
  EXPECT_TRUE(contains(c.outcome.out, "normal index out of range\n"));

  // Relative (negative) indices are out of range.
  c = compile(std::string(table) + "f -1 -2 -3\n", {});
  EXPECT_TRUE(contains(c.outcome.out, "vertex index out of range\n"));
  EXPECT_EQ(c.outcome.status, 255);
  c = compile(std::string(table) + "f 1/0 2/1 3/1\n", {});
  EXPECT_TRUE(contains(c.outcome.out, "texture index out of range\n"));
}

TEST(MeshbakeObj, TextureEntriesAreClampedBeforeUse) {
  // One entry outside 0..1 shared by two vertices: both get the clamped value.
  Compiled c = compile("v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 1.5 -0.5\nvt 0.25 0.75\nf 1/1 2/1 3/2\n", {});
  ASSERT_EQ(c.outcome.status, 0) << c.outcome.out;
  ASSERT_EQ(c.image.layout, kGL_T2F_V3F);
  EXPECT_EQ(c.vertex(0)[0], 1.0f);
  EXPECT_EQ(c.vertex(0)[1], 0.0f);
  EXPECT_EQ(c.vertex(1)[0], 1.0f);
  EXPECT_EQ(c.vertex(1)[1], 0.0f);
  // Texture range record: s min, t min, s max, t max.
  EXPECT_EQ(test::asFloat(c.words[4]), 0.25f);
  EXPECT_EQ(test::asFloat(c.words[5]), 0.0f);
  EXPECT_EQ(test::asFloat(c.words[6]), 1.0f);
  EXPECT_EQ(test::asFloat(c.words[7]), 0.75f);
}

TEST(MeshbakeObj, ScaleCentreOriginAndSwap) {
  const char* tri = "v 0 0 0\nv 4 0 0\nv 0 2 -1\nf 1 2 3\n";
  // -n: the largest coordinate (4) maps to 0.98544.
  Compiled c = compile(tri, {"-n"});
  EXPECT_TRUE(contains(c.outcome.out, "    object scaled by 0.246360\n")) << c.outcome.out;
  EXPECT_FLOAT_EQ(c.vertex(1)[0], 0.98544f);
  EXPECT_FLOAT_EQ(c.image.xMax, 0.98544f);
  // -s wins over -n.
  c = compile(tri, {"-n", "-s", "3"});
  EXPECT_FLOAT_EQ(c.vertex(1)[0], 12.0f);
  // -c -n: centred on the box middle (2, 1, -0.5), then fitted.
  c = compile(tri, {"-c", "-n"});
  EXPECT_FLOAT_EQ(c.vertex(0)[0], -0.98544f);
  EXPECT_FLOAT_EQ(c.image.xMin, -0.98544f);
  EXPECT_FLOAT_EQ(c.image.yMax, 0.49272f);
  // -p moves every position by the origin, even without a factor.
  c = compile(tri, {"-p", "10, 20, 30"});
  EXPECT_TRUE(contains(c.outcome.out, "    object scaled by 0.000000\n"));
  EXPECT_FLOAT_EQ(c.vertex(1)[0], 14.0f);
  EXPECT_FLOAT_EQ(c.vertex(1)[1], 20.0f);
  EXPECT_FLOAT_EQ(c.vertex(1)[2], 30.0f);
  EXPECT_FLOAT_EQ(c.image.xMax, 14.0f);
  // -yz swaps the vertices but not the stored bounds; normals become (-nx, -nz, -ny).
  c = compile("v 1 2 3\nv 2 2 3\nv 1 3 3\nvn 0 1 0\nf 1//1 2//1 3//1\n", {"-yz", "-s", "1"});
  EXPECT_EQ(std::vector<float>(c.vertex(0), c.vertex(0) + 6), (std::vector<float>{-0.0f, 0, -1, 1, 3, 2}));
  EXPECT_FLOAT_EQ(c.image.yMax, 3.0f);
  // Given normals are kept through flattening and smoothing.
  c = compile("v 0 0 0\nv 1 0 0\nv 0 1 0\nvn 0 0.6 0.8\nf 1//1 2//1 3//1\n", {"-f", "-sm"});
  EXPECT_EQ(c.vertex(2)[1], 0.6f);
  EXPECT_EQ(c.vertex(2)[2], 0.8f);
}

TEST(MeshbakeObj, ConcaveAndSelfCrossingFaces) {
  // A concave L of six corners: four triangles covering area 3.
  Compiled c = compile("v 0 0 0\nv 2 0 0\nv 2 1 0\nv 1 1 0\nv 1 2 0\nv 0 2 0\nf 1 2 3 4 5 6\n", {"-f"});
  ASSERT_EQ(c.outcome.status, 0) << c.outcome.out;
  auto& idx = c.image.lists[0].indices;
  ASSERT_EQ(idx.size(), 12u);
  double area = 0;
  for (size_t k = 0; k < idx.size(); k += 3) {
    const float *a = c.vertex(idx[k]) + 3, *b = c.vertex(idx[k + 1]) + 3, *d = c.vertex(idx[k + 2]) + 3;
    area += std::fabs((b[0] - a[0]) * (d[1] - a[1]) - (d[0] - a[0]) * (b[1] - a[1])) / 2;
  }
  EXPECT_DOUBLE_EQ(area, 3.0);
  // A bow tie crosses itself: the combine adds a vertex with interpolated texture.
  c = compile(
      "v 0 0 0\nv 2 2 0\nv 2 0 0\nv 0 2 0\nvt 0 0\nvt 1 1\nvt 1 0\nvt 0 1\n"
      "f 1/1 2/2 3/3 4/4\n",
      {});
  ASSERT_EQ(c.outcome.status, 0) << c.outcome.out;
  ASSERT_EQ(c.image.count, 5u);
  EXPECT_FLOAT_EQ(c.vertex(4)[2], 1.0f);
  EXPECT_FLOAT_EQ(c.vertex(4)[3], 1.0f);
  EXPECT_NEAR(c.vertex(4)[0], 0.5f, 1e-6);
  EXPECT_NEAR(c.vertex(4)[1], 0.5f, 1e-6);
}

TEST(MeshbakeObj, LinesAreReadWithinTheBuffer) {
  // A first line of 70000 characters: cut, and the numbers on it lost past
  // the cut; a CR LF pair counts two lines; no final line end needed.
  std::string longLine = "v 1 2 3" + std::string(69993, ' ') + "9";
  Compiled c = compile(longLine + "\r\nv 4 0 0\r\nv 0 4 0\r\nf 1 2 3 4", {"-v"});
  EXPECT_EQ(c.outcome.status, 255);
  EXPECT_TRUE(contains(c.outcome.out, "line 7, vertex index out of range\n")) << c.outcome.out.substr(0, 400);
  c = compile(longLine + "\r\nv 4 0 0\r\nv 0 4 0\r\nf 1 2 3", {});
  EXPECT_EQ(c.outcome.status, 0);
  EXPECT_EQ(c.image.count, 3u);
}

// Face corners of an OBJ file as an independent loader sees them.
std::multiset<std::array<float, 3>> cornerPositions(const std::string& path) {
  tinyobj::ObjReaderConfig config;
  config.triangulate = false;
  tinyobj::ObjReader reader;
  std::multiset<std::array<float, 3>> corners;
  if (!reader.ParseFromFile(path, config)) return corners;
  const auto& positions = reader.GetAttrib().vertices;
  for (const auto& shape : reader.GetShapes())
    for (const auto& index : shape.mesh.indices) {
      size_t at = size_t(index.vertex_index) * 3;
      corners.insert({positions[at], positions[at + 1], positions[at + 2]});
    }
  return corners;
}

TEST(MeshbakeObj, DebianTestModelsMatchAnIndependentLoader) {
  const std::string root = "/usr/share/assimp/models/OBJ/";
  for (const char* name : {"box.obj", "spider.obj", "WusonOBJ.obj", "concave_polygon.obj", "cube_usemtl.obj",
                           "multiple_spaces.obj", "number_formats.obj", "box_without_lineending.obj",
                           "regr_3429812.obj", "empty_mat.obj"}) {
    std::string path = root + name;
    ASSERT_TRUE(std::filesystem::exists(path)) << path << ": install assimp-testmodels";
    testkit::TempDir dir;
    auto out = dir / "out.vtxa";
    test::Outcome o = test::runInProcess({"-q", "-f", "-t", "obj", "-o", out.string(), path});
    ASSERT_EQ(o.status, 0) << name << "\n" << o.out;
    std::string bytes = testkit::readFile(out);
    auto image = parseImage({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
    ASSERT_TRUE(image) << name;
    std::multiset<std::array<float, 3>> ours;
    int pos = positionOffset(image->layout);
    for (uint32_t i = 0; i < image->count; ++i) {
      const float* v =
          reinterpret_cast<const float*>(image->vertexData.data()) + i * (image->stride / 4) + pos;
      ours.insert({v[0], v[1], v[2]});
    }
    std::multiset<std::array<float, 3>> theirs = cornerPositions(path);
    ASSERT_FALSE(theirs.empty()) << name;
    // Every corner is in the vertex record; the concave polygon touches
    // itself, where the tessellator adds its own vertices.
    EXPECT_TRUE(std::includes(ours.begin(), ours.end(), theirs.begin(), theirs.end())) << name;
    if (std::string(name) != "concave_polygon.obj") {
      EXPECT_EQ(ours.size(), theirs.size()) << name;
    }
  }
}

}  // namespace
}  // namespace meshbake
