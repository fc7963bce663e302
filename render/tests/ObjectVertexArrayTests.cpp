// 3D objects from vertex-array files: index lists turned into triangles, the
// refusals of malformed files, and the upload of every layout meshbake
// writes into the 32-byte record the draws read.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/tests/LogTestSupport.h"
#include "render/mgl/VertexBuffer.h"
#include "render/tests/ObjectTestSupport.h"
#include "render/tests/RenderTestSupport.h"

namespace {

using namespace objecttest;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Five V3F vertices along x.
std::vector<float> Row5() {
  return {0, 0, 0, 1, 0, 0, 2, 0, 0, 3, 0, 0, 4, 0, 0};
}

TEST(ObjectVertexArrays, IndexListsBecomeOneTriangleList) {
  testkit::TempDir dir;
  struct Case {
    uint32_t primitive;
    std::vector<uint32_t> list;
    std::vector<uint32_t> triangles;
  } cases[] = {
      {zelo::kGlTriangleStrip, {0, 1, 2, 3, 4}, {0, 1, 2, 1, 3, 2, 2, 3, 4}},
      {zelo::kGlTriangleFan, {0, 1, 2, 3}, {0, 1, 2, 0, 2, 3}},
      {zelo::kGlQuads, {0, 1, 2, 3}, {0, 1, 2, 0, 2, 3}},
      {zelo::kGlTriangles, {4, 3, 2}, {4, 3, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.primitive);
    ImageBuilder b;
    b.vertices(zelo::kGlV3F, Row5(), 5);
    b.indices(c.primitive, c.list);
    auto object = LoadImage(dir, "list.vtxa", b.bytes());
    ASSERT_TRUE(object->initDone());
    EXPECT_EQ(object->listType(), Zelo3DObject::kListTriangles);
    EXPECT_EQ(object->primitive(), 1);
    EXPECT_EQ(std::vector<uint32_t>(object->indices().begin(), object->indices().end()), c.triangles);
  }
  // Two lists give one.
  ImageBuilder two;
  two.vertices(zelo::kGlV3F, Row5(), 5);
  two.indices(zelo::kGlTriangles, {0, 1, 2});
  two.indices(zelo::kGlTriangleStrip, {2, 3, 4});
  auto both = LoadImage(dir, "two.vtxa", two.bytes());
  EXPECT_EQ(both->indexCount(), 6u);
  EXPECT_TRUE(both->genTex());
  EXPECT_FLOAT_EQ(both->vtxaSizeX(), 2);
}

TEST(ObjectVertexArrays, MalformedFilesAreRefused) {
  testkit::TempDir dir;
  auto image = [](uint32_t layout, uint32_t count, std::vector<float> v, std::vector<uint32_t> list) {
    ImageBuilder b;
    b.vertices(layout, v, count);
    if (!list.empty()) b.indices(zelo::kGlTriangles, list);
    return b.bytes();
  };
  std::vector<uint8_t> cut = image(zelo::kGlV3F, 3, {0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 2});
  cut.resize(cut.size() - 20);  // the index record runs past the end of the file
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* line;
  } cases[] = {
      {"noindex", image(zelo::kGlV3F, 3, {0, 0, 0, 1, 0, 0, 0, 1, 0}, {}),
       "Error: must have vertex and index lists ("},
      {"overflow", image(zelo::kGlV3F, 1000, {0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 2}), "Error: nothing to draw ("},
      {"badindex", image(zelo::kGlV3F, 3, {0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 3}), "Error: nothing to draw ("},
      {"layout", image(0x2A22, 3, {0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 2}), "format 2A22"},
      {"empty", image(zelo::kGlV3F, 0, {}, {0, 1, 2}), "Error: nothing to draw (0 vertices"},
      {"cut", cut, "Error: nothing to draw ("},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    logtest::CaptureStdout out;
    auto object = LoadImage(dir, std::string(c.name) + ".vtxa", c.bytes);
    EXPECT_THAT(out.take(), HasSubstr(c.line));
    EXPECT_FALSE(object->initDone());
  }
  // An unknown record is logged in reading order and skipped.
  ImageBuilder b;
  b.word(12);
  b.word(0x61626364);  // "abcd", stored "dcba"
  b.word(0);
  b.vertices(zelo::kGlV3F, {0, 0, 0, 1, 0, 0, 0, 1, 0}, 3);
  b.indices(zelo::kGlTriangles, {0, 1, 2});
  logtest::CaptureStdout out;
  auto skipped = LoadImage(dir, "extra.vtxa", b.bytes());
  EXPECT_THAT(out.take(), HasSubstr("unknown gobo file item 'dcba' 12 bytes"));
  EXPECT_TRUE(skipped->initDone());
}

class ObjectUpload : public rendertest::RenderTest {};

struct Compiled {
  const char* name;
  const char* source;
  uint32_t layout;
  bool texture, normal;
};

// Every layout meshbake writes is uploaded as position, normal z, texture,
// normal x and y (texture from the position where the file has none).
TEST_F(ObjectUpload, EveryMeshbakeLayoutFillsTheDrawRecord) {
  testkit::TempDir dir;
  // Without normals of their own, flattened models get generated ones
  // unless the file turns that off.
  const char* plain = "# ZeloOstrel: auto_normals 0\n";
  const char* square = "v 0 0 0\nv 2 0 0\nv 2 1 0\nv 0 1 0\n";
  const std::string withTex = std::string(square) + "vt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\n";
  const std::string withNormal = std::string(square) + "vn 0 0 1\n";
  const std::string both = withTex + "vn 0 0 1\n";
  const Compiled cases[] = {
      {"v.obj", nullptr, zelo::kGlV3F, false, false},
      {"vn.obj", nullptr, zelo::kGlN3FV3F, false, true},
      {"vt.obj", nullptr, zelo::kGlT2FV3F, true, false},
      {"vtn.obj", nullptr, zelo::kGlT2FN3FV3F, true, true},
      {"shape.svg", "<svg>\n<path d=\"M 0 0 L 10 0 L 10 10 Z\"/>\n</svg>\n", zelo::kGlV2F, false, false},
  };
  const std::string sources[] = {plain + std::string(square) + "f 1 2 3 4\n", withNormal + "f 1//1 2//1 3//1 4//1\n",
                                 plain + withTex + "f 1/1 2/2 3/3 4/4\n",
                                 both + "f 1/1/1 2/2/1 3/3/1 4/4/1\n", ""};
  for (size_t k = 0; k < std::size(cases); ++k) {
    const Compiled& c = cases[k];
    SCOPED_TRACE(c.name);
    const std::string text = c.source ? c.source : sources[k];
    const auto input = dir.write(c.name, text);
    const auto output = dir / (std::string(c.name) + ".vtxa");
    ASSERT_EQ(RunMeshbake(input, output), 0);
    auto object = Zelo3DObject::modelWithFile(output.string(), 0x01000101, Value());
    ASSERT_TRUE(WaitConfigured(object));
    ASSERT_TRUE(object->initDone());
    EXPECT_EQ(object->arrayType(), c.layout);
    EXPECT_EQ(object->genTex(), !c.texture);
    object->updateVertexArray();
    const ZeloVertexBuffer* vb = object->vertexBuffer();
    ASSERT_TRUE(vb && vb->contents());
    EXPECT_FALSE(object->vBufferNeedsUpdate());
    EXPECT_EQ(vb->indexbase, object->vertexCount() * 32);
    EXPECT_EQ(vb->indexcnt, object->indexCount());
    EXPECT_EQ(vb->primitive, 1);
    const auto* v = static_cast<const zelo::ObjVertex*>(vb->contents());
    for (uint32_t i = 0; i < object->vertexCount(); ++i) {
      SCOPED_TRACE(i);
      if (!c.texture) {
        EXPECT_EQ(v[i].s, v[i].x);
        EXPECT_EQ(v[i].t, v[i].y);
      } else {
        EXPECT_GE(v[i].s, 0);
        EXPECT_LE(v[i].s, 1);
      }
      if (c.normal) {
        EXPECT_NEAR(v[i].w, 1, 1e-5);  // normal z
        EXPECT_NEAR(v[i].u, 0, 1e-5);
      }
      if (c.layout == zelo::kGlV2F) {
        EXPECT_EQ(v[i].z, 0);
      }
    }
    // The file's own vertices (texture, normal, position) come back as their
    // position in the record.
    EXPECT_GT(object->vtxaSizeX(), 0);
    if (c.texture) {
      // A textured square: the corner at the lowest x and y has texture (0, 0).
      for (uint32_t i = 0; i < object->vertexCount(); ++i)
        if (v[i].x <= -object->vtxaSizeX() / 2 + 1e-4 && v[i].y <= -object->vtxaSizeY() / 2 + 1e-4) {
          EXPECT_NEAR(v[i].s, 0, 1e-5);
          EXPECT_NEAR(v[i].t, 0, 1e-5);
        }
    }
  }
}

}  // namespace
