// Camera definitions as mixes store them, and the default camera.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>

#include "core/tests/LogTestSupport.h"
#include "render/objects/MixCamera.h"

namespace {

using zelo::Value;

// The expected value is a whole setup, not just the fields named in the definition, so a reader
// that disturbs some other field is caught too.
struct DefinitionCase {
  const char* name;
  Value definition;
  CameraSetup expected;
};

CameraSetup reset() {
  CameraSetup s;
  CameraReset(&s);
  return s;
}

// Starts from the reset camera, so a case spells out only what it expects to change. The edit is a
// plain function pointer, which means the lambdas passed in can't capture anything.
CameraSetup with(void (*edit)(CameraSetup&)) {
  CameraSetup s = reset();
  edit(s);
  return s;
}

TEST(MixCameraDefinition, FieldsReadFromTheirTexts) {
  // A list of numbers is read from left to right and stops at the first part that can't be used;
  // what was read before stays and the rest keeps its old value. So "4, nan, 6" sets only the
  // first component, "7 , 8" gives 7 alone, and "x, 2, 3" changes nothing although 2 and 3 are
  // good numbers.
  const DefinitionCase cases[] = {
      {"camera alone", Value::dictionary({{"camera", "0, 0, 5"}}),
       with([](CameraSetup& s) { s.eye[2] = 5; })},
      {"eye before camera", Value::dictionary({{"camera", "0, 0, 5"}, {"eye", "0, 0, 2"}}),
       with([](CameraSetup& s) { s.eye[2] = 2; })},
      {"short eye keeps z", Value::dictionary({{"eye", "1, 2"}}), with([](CameraSetup& s) {
         s.eye[0] = 1;
         s.eye[1] = 2;
       })},
      {"unparsable keeps all", Value::dictionary({{"eye", "x, 2, 3"}, {"fov", "wide"}}), reset()},
      {"nan stops the scan", Value::dictionary({{"lookat", "4, nan, 6"}}),
       with([](CameraSetup& s) { s.lookAt[0] = 4; })},
      {"blank before comma stops", Value::dictionary({{"eye", "7 , 8"}}),
       with([](CameraSetup& s) { s.eye[0] = 7; })},
      {"the rest",
       Value::dictionary({{"ortho", "YES"},
                          {"fov", "25"},
                          {"up", 12.5},
                          {"offset", "0.25, -0.5"},
                          {"shear", "0.1, 0.2"},
                          {"astig", "1.5"}}),
       with([](CameraSetup& s) {
         s.ortho = true;
         s.fov = 25;
         // This angle is given as a number while its neighbours are texts, so both forms are
         // accepted here. For eye and offset a bare number or an array is ignored, as the last
         // case shows.
         s.upAngle = 12.5f;
         s.offsetX = 0.25f;
         s.offsetY = -0.5f;
         s.shearX = 0.1f;
         s.shearY = 0.2f;
         s.astigmatism = 1.5f;
       })},
      {"not texts", Value::dictionary({{"eye", 3}, {"offset", Value::array({1, 2})}}), reset()},
  };
  for (const auto& c : cases) {
    // The reader only overwrites what it finds, so the setup must be reset first; otherwise fields
    // missing from the definition would hold nothing meaningful.
    CameraSetup s = reset();
    zelo::ReadCameraDefinition(c.definition, &s);
    SCOPED_TRACE(c.name);
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(s.eye[i], c.expected.eye[i]);
      EXPECT_EQ(s.lookAt[i], c.expected.lookAt[i]);
    }
    EXPECT_EQ(s.fov, c.expected.fov);
    EXPECT_EQ(s.upAngle, c.expected.upAngle);
    EXPECT_EQ(s.offsetX, c.expected.offsetX);
    EXPECT_EQ(s.offsetY, c.expected.offsetY);
    EXPECT_EQ(s.shearX, c.expected.shearX);
    EXPECT_EQ(s.shearY, c.expected.shearY);
    EXPECT_EQ(s.astigmatism, c.expected.astigmatism);
    EXPECT_EQ(s.ortho, c.expected.ortho);
  }
}

// The model and 3D-object readers differ only in which eye key wins; a
// missing definition computes nothing and allocates nothing.
TEST(MixCameraDefinition, DefinitionReadersPickTheirEyeKey) {
  // The two keys put the eye at different distances, 5 and 2, so the result tells which one a
  // reader used.
  const Value both = Value::dictionary({{"camera", "0, 0, 5"}, {"eye", "0, 0, 2"}});
  ZeloMat4 view{};
  zelo::TnCameraFromDefinition(&both, &view);
  CameraSetup camera = reset();
  camera.eye[2] = 5;
  const ZeloMat4 cameraView = CameraView(camera);
  // Both matrices come from the same calculation on equal setups, so they are compared bit for
  // bit, without a tolerance.
  EXPECT_EQ(0, std::memcmp(&view, &cameraView, sizeof view));

  // The view still holds the matrix from the call above, so this also shows that a missing
  // definition overwrites it with the reset camera instead of leaving it alone.
  zelo::TnCameraFromDefinition(nullptr, &view);
  const ZeloMat4 resetView = CameraView(reset());
  EXPECT_EQ(0, std::memcmp(&view, &resetView, sizeof view));

  // The caller owns the matrix through this pointer. The readers fill it on first use and return
  // the bare address, or null when there is no definition.
  std::unique_ptr<CameraMatrix> result;
  EXPECT_EQ(zelo::CameraProjectionFromDefinition(result, nullptr, true, 1.5f), nullptr);
  EXPECT_EQ(result, nullptr);

  CameraMatrix* m = zelo::CameraViewFromDefinition(result, &both, true);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m, result.get());
  // A distance of 2 comes from the "eye" key; the "camera" key would have given 5.
  EXPECT_FLOAT_EQ(m->eyeDistance, 2.0f);
  CameraSetup eye = reset();
  eye.eye[2] = 2;
  const ZeloMat4 eyeView = CameraView(eye);
  EXPECT_EQ(0, std::memcmp(&m->matrix, &eyeView, sizeof eyeView));

  // The second call returns the same address, so the existing matrix is reused. The view held
  // there is overwritten, and a caller who needs both has to keep two owners.
  EXPECT_EQ(zelo::CameraProjectionFromDefinition(result, &both, false, 1.5f), m);
  const ZeloMat4 projection = CameraProjection(eye, 1.5f);
  EXPECT_EQ(0, std::memcmp(&m->matrix, &projection, sizeof projection));
}

// Without a mixes model the render core still has a camera, rebuilt on
// every change of the world and logged at most once every 2 s.
TEST(MixCameraDefinition, DefaultCameraFollowsTheWorldAndLogsSparingly) {
  std::atomic<uint64_t> generation{1000};
  zelo::RenderMixHooks hooks;
  hooks.mixAtIndex = [](int32_t) { return std::shared_ptr<zelo::RenderMix>(); };
  hooks.worldAspect = [] { return 2.0; };
  // The hook refers to the local counter, so the hooks have to be taken out again before this test
  // returns; a later call would read a variable that no longer exists.
  hooks.globalSurfaceGeneration = [&] { return generation.load(); };
  zelo::SetRenderMixHooks(hooks);

  logtest::CaptureStdout out;
  const CameraMatrix first = zelo::MixProjection(nullptr, true);
  // A new generation number stands for a change of the world. Without it the next call would have
  // no reason to rebuild the camera, and the limit on logging would not be tested.
  ++generation;
  zelo::MixView(nullptr, true);
  ++generation;
  zelo::MixView(nullptr, true);
  const std::string log = out.take();
  zelo::SetRenderMixHooks({});

  int lines = 0;
  for (size_t at = log.find("Default Camera"); at != std::string::npos;
       at = log.find("Default Camera", at + 1)) {
    ++lines;
  }
  // No line at all is accepted as well, because the limit goes by time: one logged less than 2 s
  // before the capture began would hold this one back.
  EXPECT_LE(lines, 1);
  EXPECT_NE(log.find("default view matrix"), std::string::npos);
  CameraMatrix expected{};
  // The aspect 2.0 is the one the worldAspect hook returns, so a match shows that the projection
  // took it from there.
  expected.matrix = CameraProjection(zelo::DefaultCameraSetup(), 2.0f);
  EXPECT_EQ(0, std::memcmp(&first.matrix, &expected.matrix, sizeof expected.matrix));
  EXPECT_EQ(first.eyeDistance, 10.0f);
}

}  // namespace
