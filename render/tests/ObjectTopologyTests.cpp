// 3D objects from model files: the file job, topology containers and kinds,
// the mesh counts and the refusals.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

#include "core/tests/LogTestSupport.h"
#include "render/objects/Zelo3DObject.h"
#include "render/scene/RenderingPass.h"
#include "render/tests/ObjectTestSupport.h"

namespace {

using namespace objecttest;
using ::testing::HasSubstr;

Value Dict(std::initializer_list<std::pair<const std::string, Value>> items) {
  return Value::dictionary(items);
}

TEST(ObjectFiles, MissingPathsOtherKindsAndTheFileJob) {
  testkit::TempDir dir;
  EXPECT_EQ(Zelo3DObject::modelWithFile("", 1, Value()), nullptr);
  EXPECT_EQ(Zelo3DObject::modelWithFile((dir / "gone.topo").string(), 1, Value()), nullptr);

  // Another extension gives an object that never draws.
  auto obj = Zelo3DObject::modelWithFile(dir.write("m.obj", "v 0 0 0\n").string(), 1, Value());
  ASSERT_TRUE(WaitConfigured(obj));
  EXPECT_EQ(obj->modelType(), Zelo3DObject::kModelOther);
  EXPECT_FALSE(obj->initDone());

  // The extension test ignores case; the options' model information is
  // merged under the topology's own, which wins.
  const Value options = Dict({{"modelinfo", Dict({{"emissive", true}, {"fixed", true}})}});
  auto topo = LoadTopo(dir, "MODEL.TOPO", Dict({{"type", "Rect"}, {"modelinfo", Dict({{"emissive", false}})}}),
                       Container::XmlPlist, 0x01000203, options);
  EXPECT_EQ(topo->modelType(), Zelo3DObject::kModelTopology);
  EXPECT_TRUE(topo->initDone());
  EXPECT_EQ(topo->forceEmissive(), Zelo3DObject::kFalse);
  EXPECT_EQ(topo->forceFixed(), Zelo3DObject::kTrue);
  EXPECT_EQ(topo->forceNoDepth(), Zelo3DObject::kAbsent);

  // An object whose configuration has not ended draws nothing.
  ZeloRenderingPass pass;
  mglContextProgress progress;
  progress.pass = &pass;
  EXPECT_FALSE(Zelo3DObject::make()->drawWithRenderPass(&progress, nullptr, true));
}

TEST(ObjectTopologies, CountsSizesAndSubdivisions) {
  testkit::TempDir dir;
  auto rect = LoadTopo(dir, "rect.topo", Dict({{"type", "rect"}}));
  EXPECT_EQ(rect->topoType(), Zelo3DObject::kTopoRect);
  EXPECT_EQ(rect->vertexCount(), 1681u);
  EXPECT_EQ(rect->indexCount(), 3360u);
  EXPECT_EQ(rect->indices().size(), 3360u);
  // Strip bands joined by repeated first and last indices.
  EXPECT_EQ(rect->indices()[0], 0u);
  EXPECT_EQ(rect->indices()[1], 0u);
  EXPECT_EQ(rect->indices()[2], 41u);
  EXPECT_EQ(rect->indices()[83], rect->indices()[82]);
  // Default size 2 x 2, texture over the whole grid, centred on the origin.
  const auto v = rect->vertices();
  EXPECT_FLOAT_EQ(v[0].x, -1);
  EXPECT_FLOAT_EQ(v[0].y, -1);
  EXPECT_FLOAT_EQ(v[1680].x, 1);
  EXPECT_FLOAT_EQ(v[1680].s, 1);
  EXPECT_FLOAT_EQ(v[1680].t, 1);
  EXPECT_EQ(rect->calPoints()[0], 840u);  // centre
  EXPECT_EQ(rect->meshIndexCount(), 2u * 1681u);

  auto sized = LoadTopo(dir, "size.topo", Dict({{"type", "rect"}, {"size", "4"}}));
  EXPECT_DOUBLE_EQ(sized->objectSize().x, 4);
  EXPECT_DOUBLE_EQ(sized->objectSize().y, 2);
  EXPECT_DOUBLE_EQ(sized->objectSize().z, 0);

  auto cyl = LoadTopo(dir, "cyl.topo",
                      Dict({{"type", "cylinder"}, {"angle", "90, 0"}, {"size", "1, 1, 1"}}));
  EXPECT_EQ(cyl->cols(), 32u);
  EXPECT_EQ(cyl->rows(), 40u);
  const auto c = cyl->vertices();
  EXPECT_NEAR(std::asin(c[0].x), -M_PI / 4, 1e-5);
  EXPECT_NEAR(std::asin(c[32].x), M_PI / 4, 1e-5);
  EXPECT_NEAR(c[16].x, 0, 1e-6);
  EXPECT_NEAR(c[16].z, 1, 1e-6);

  auto mesh = LoadTopo(dir, "mesh.topo", Dict({{"type", "mesh"}, {"meshsize", "{7, 5}"}}));
  EXPECT_EQ(mesh->cols(), 8u);
  EXPECT_EQ(mesh->rows(), 6u);
  // One number 0 keeps the default.
  auto half = LoadTopo(dir, "half.topo", Dict({{"type", "mesh"}, {"meshsize", "{7, 0}"}}));
  EXPECT_EQ(half->cols(), 10u);
}

TEST(ObjectTopologies, TheThreeContainersGiveTheSameSurface) {
  testkit::TempDir dir;
  const Value topo = Dict({{"type", "sphere"},
                           {"size", "2, 1, 1.5"},
                           {"lune", "180, 30"},
                           {"position", "1, 2, 3"},
                           {"texrect", "{{0, 0}, {960, 540}}"},
                           {"texsize", "{1920, 1080}"},
                           {"rotate", "10, 20, 30"}});
  auto xml = LoadTopo(dir, "a.topo", topo, Container::XmlPlist);
  auto bin = LoadTopo(dir, "b.topo", topo, Container::BinaryPlist);
  auto json = LoadTopo(dir, "c.topo", topo, Container::Json);
  ASSERT_TRUE(xml->initDone() && bin->initDone() && json->initDone());
  ASSERT_GT(xml->vertexCount(), 100u);
  ASSERT_EQ(xml->vertexCount(), bin->vertexCount());
  ASSERT_EQ(xml->vertexCount(), json->vertexCount());
  EXPECT_EQ(std::memcmp(xml->vertices().data(), bin->vertices().data(), xml->vertices().size_bytes()), 0);
  EXPECT_EQ(std::memcmp(xml->vertices().data(), json->vertices().data(), xml->vertices().size_bytes()), 0);
}

TEST(ObjectTopologies, KindFormulas) {
  testkit::TempDir dir;
  // Sagitta of half the width: both edges are half circles.
  auto bent = LoadTopo(dir, "bent.topo", Dict({{"type", "rect"}, {"sagitta", "1"}}));
  const uint32_t C = bent->cols();
  EXPECT_GT(C, 40u);  // 25 pi segments, made even
  // The centre vertex sits on the position; the edge's ends lie a radius behind it.
  EXPECT_NEAR(bent->vertices()[C / 2].z, 0, 1e-5);
  EXPECT_NEAR(bent->vertices()[0].z, 1, 1e-5);
  EXPECT_NEAR(bent->vertices()[C].z, 1, 1e-5);
  EXPECT_NEAR(bent->vertices()[0].x - bent->vertices()[C / 2].x, -1, 1e-5);

  // A disc whose hole is 1 collapses to its outer circle.
  auto ring = LoadTopo(dir, "ring.topo", Dict({{"type", "disc"}, {"hole", "1"}, {"size", "1, 1"}}));
  for (const zelo::ObjVertex& p : ring->vertices()) EXPECT_NEAR(std::hypot(p.x, p.y), 1, 1e-5);

  // Triangles: four numbers set x, y, z; each triangle becomes four.
  auto tri = LoadTopo(dir, "tri.topo",
                      Dict({{"type", "triangles"},
                            {"texsize", "{100, 50}"},
                            {"vertices", Value::array({"0, 0, 0, 9", "1, 0, 0, 100, 0", "0, 1, 0"})}}));
  ASSERT_EQ(tri->vertexCount(), 6u);
  EXPECT_EQ(tri->indexCount(), 12u);
  EXPECT_FLOAT_EQ(tri->vertices()[0].s, 0);
  EXPECT_FLOAT_EQ(tri->vertices()[1].s, 1);  // fourth number / texsize width
  EXPECT_FLOAT_EQ(tri->vertices()[1].t, 1);  // 1 - fifth / height
  EXPECT_FLOAT_EQ(tri->vertices()[3].x, 0.5f);  // midpoint of corners 0 and 1

  // Origin 2: the bottom-left vertex lands on the position.
  auto placed = LoadTopo(dir, "origin.topo", Dict({{"type", "rect"}, {"origin", "2"}, {"position", "5, 6, 7"}}));
  EXPECT_FLOAT_EQ(placed->vertices()[0].x, 5);
  EXPECT_FLOAT_EQ(placed->vertices()[0].y, 6);
  EXPECT_FLOAT_EQ(placed->vertices()[0].z, 7);

  // Lying flat: y becomes depth and the normal points up.
  auto flat = LoadTopo(dir, "flat.topo", Dict({{"type", "rect"}, {"vertical", false}}));
  EXPECT_DOUBLE_EQ(flat->objectNormal().y, 1);
  EXPECT_FLOAT_EQ(flat->vertices()[0].z, 1);
  EXPECT_FLOAT_EQ(flat->vertices()[0].y, 0);
}

TEST(ObjectTopologies, RefusedFilesLogAndNeverDraw) {
  testkit::TempDir dir;
  struct Case {
    const char* name;
    Value topo;
    const char* line;
  } cases[] = {
      {"unknown.topo", Dict({{"type", "teapot"}}), "Invalid topo type:'"},
      {"twotri.topo", Dict({{"type", "triangles"}, {"vertices", Value::array({"0,0,0", "1,0,0"})}}),
       "Error: too few vertices for triangles topo (2)"},
      {"huge.topo", Dict({{"type", "mesh"}, {"meshsize", "{100000, 100000}"}}), "is refused"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    logtest::CaptureStdout out;
    auto object = LoadTopo(dir, c.name, c.topo);
    EXPECT_THAT(out.take(), HasSubstr(c.line));
    EXPECT_FALSE(object->initDone());
  }
  // Not a dictionary in any container: the JSON error, then the type test.
  logtest::CaptureStdout out;
  auto garbage = Zelo3DObject::modelWithFile(dir.write("junk.topo", "{\"type\": ").string(), 1, Value());
  ASSERT_TRUE(WaitConfigured(garbage));
  const std::string log = out.take();
  EXPECT_THAT(log, HasSubstr("Error loading topo file:"));
  EXPECT_THAT(log, HasSubstr("Invalid topo type:'null'"));
  EXPECT_FALSE(garbage->initDone());
}

}  // namespace
