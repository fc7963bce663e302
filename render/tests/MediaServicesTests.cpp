// The render core's side of the media library: 3D objects of model files and
// their model information.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "media/MediaInfo.h"
#include "media/MediaServices.h"
#include "render/RenderMediaServices.h"
#include "render/objects/Zelo3DObject.h"
#include "render/tests/ObjectTestSupport.h"
#include "testkit/TempDir.h"

namespace fs = std::filesystem;
using zelo::Value;
using zelo::Zelo3DObject;

namespace {

// The files hold the single byte "x", so the expected type can only come from the extension, and
// "B.TOPO" shows that its case makes no difference. A rejected path gives a null pointer, not an
// object in an error state.
TEST(ModelObject, MadeOnlyForExistingFilesAndTypedByExtension) {
  testkit::TempDir dir;
  EXPECT_EQ(Zelo3DObject::modelWithFile("", 0x0203, Value()), nullptr);
  EXPECT_EQ(Zelo3DObject::modelWithFile((dir / "missing.vtxa").string(), 0x0203, Value()), nullptr);

  struct Case {
    const char* name;
    Zelo3DObject::ModelType type;
  } cases[] = {{"a.vtxa", Zelo3DObject::kModelVertexArray},
               {"B.TOPO", Zelo3DObject::kModelTopology},
               {"c.obj", Zelo3DObject::kModelOther}};
  // The options ask for emissive so that the kAbsent check at the end of the loop proves
  // something: with empty options the flag would be absent whether or not the information was
  // applied.
  const Value options = Value::dictionary({{"modelinfo", Value::dictionary({{"emissive", true}})}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.write(c.name, "x").string();
    auto object = Zelo3DObject::modelWithFile(path, 0x0203, options);
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(object->filePath(), path);
    EXPECT_EQ(object->mediaNum(), 0x0203u);
    EXPECT_EQ(object->modelType(), c.type);
    // Files that give no geometry are never drawn, and their information is
    // not applied.
    ASSERT_TRUE(objecttest::WaitConfigured(object));
    EXPECT_FALSE(object->initDone());
    EXPECT_EQ(object->forceEmissive(), Zelo3DObject::kAbsent);
  }
}

TEST(ModelObject, TriStateFlagsOfTheModelInformation) {
  testkit::TempDir dir;
  const std::string path = dir.write("m.vtxa", "x").string();
  auto object = Zelo3DObject::modelWithFile(path, 1, Value());
  ASSERT_TRUE(objecttest::WaitConfigured(object));
  EXPECT_EQ(object->forceEmissive(), Zelo3DObject::kAbsent);
  // One key of each kind: false must become kFalse and not kAbsent, and the integer 1 given for
  // no_depth must count as true just as a boolean does.
  object->setGlobalInfo(std::make_shared<Value>(
      Value::dictionary({{"emissive", false}, {"fixed", true}, {"no_depth", 1}, {"scale", 2.0}})));
  object->loadModelInfo(false);  // merged, flags untouched
  EXPECT_EQ(object->modelInfo()["scale"].doubleValue(), 2.0);
  EXPECT_EQ(object->forceFixed(), Zelo3DObject::kAbsent);
  // The information is the same as in the call before; only the argument differs, and it decides
  // whether the merged values are also turned into flags.
  object->loadModelInfo(true);
  EXPECT_EQ(object->forceEmissive(), Zelo3DObject::kFalse);
  EXPECT_EQ(object->forceFixed(), Zelo3DObject::kTrue);
  EXPECT_EQ(object->forceNoDepth(), Zelo3DObject::kTrue);
}

// An edit through the media library reaches a made object: the object holds
// the library's entry (not the copy in the options), takes the change notice
// and reads the information again once.
TEST(ModelObject, LibraryEditsReachTheObjectThroughTheServices) {
  testkit::TempDir dir;
  // A real triangle, unlike the one-byte files above: flags are applied only to an object whose
  // file gives geometry, so the checks on forceEmissive below depend on it.
  objecttest::ImageBuilder image;
  image.vertices(zelo::kGlV2F, {0, 0, 1, 0, 0, 1}, 3);
  image.indices(zelo::kGlTriangles, {0, 1, 2});
  const std::vector<uint8_t> bytes = image.bytes();
  objecttest::WriteBytes(dir / "003.logo.vtxa", bytes.data(), bytes.size());
  const std::string path = (dir / "003.logo.vtxa").string();
  // The library's information outlives a single test, so it is emptied here and again at the end;
  // an entry left over would change what the update finds.
  zelo::ClearModelInfo();
  zelo::InstallRenderMediaServices();
  // The text "002.003" and the number 0x0203 name the same entry: 2 is the high byte and 3 the low
  // byte.
  ASSERT_EQ(zelo::UpdateModelInfo(Value::dictionary({{"emissive", true}}), "002.003"), 1);
  auto entry = zelo::ModelInfoForNumber(0x0203);
  ASSERT_TRUE(entry);

  const auto render = zelo::RenderServices();
  ASSERT_TRUE(render.makeModel && render.modelInfoChanged);
  auto model = render.makeModel(path, 0x0203, Value::dictionary({{"modelinfo", *entry}}));
  ASSERT_TRUE(model);
  // The service hands out a general pointer, so the test casts it back. The raw pointer owns
  // nothing and is good only while model is held.
  auto* object = static_cast<Zelo3DObject*>(model.get());
  ASSERT_TRUE(objecttest::WaitConfigured(std::static_pointer_cast<Zelo3DObject>(model)));
  // This compares pointers, not contents. An object that had merely kept the equal values from its
  // options would fail here.
  EXPECT_EQ(object->globalInfo(), entry);
  EXPECT_EQ(object->forceEmissive(), Zelo3DObject::kTrue);

  ASSERT_EQ(zelo::UpdateModelInfo(Value::dictionary({{"emissive", false}}), "002.003"), 1);
  // The entry was fetched before the second update, yet the object must end with the new value, so
  // an update has to change the existing entry rather than put another in its place.
  render.modelInfoChanged(model, entry);
  // The notice only marks the object. The first refresh does the reading and uses up the mark,
  // which is why the second one returns false.
  EXPECT_TRUE(object->rescanInfo());
  EXPECT_TRUE(object->refreshModelInfo());
  EXPECT_FALSE(object->refreshModelInfo());
  EXPECT_EQ(object->forceEmissive(), Zelo3DObject::kFalse);

  // An object made without information takes the entry handed to it.
  auto bare = render.makeModel(path, 0x0203, Value());
  ASSERT_TRUE(bare);
  auto* bareObject = static_cast<Zelo3DObject*>(bare.get());
  ASSERT_TRUE(objecttest::WaitConfigured(std::static_pointer_cast<Zelo3DObject>(bare)));
  EXPECT_EQ(bareObject->globalInfo(), nullptr);
  // Here the notice does two jobs: it gives the object the entry it lacked and marks it for the
  // refresh that follows.
  render.modelInfoChanged(bare, entry);
  EXPECT_EQ(bareObject->globalInfo(), entry);
  EXPECT_TRUE(bareObject->refreshModelInfo());
  EXPECT_EQ(bareObject->forceEmissive(), Zelo3DObject::kFalse);

  EXPECT_EQ(render.makeModel((dir / "gone.vtxa").string(), 0x0203, Value()), nullptr);
  zelo::ClearModelInfo();
}

}  // namespace
