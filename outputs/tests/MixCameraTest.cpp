// The cameras of mixes read through the render core's interface, over the
// real model.
#include <cstring>

#include "outputs/tests/MixTestSupport.h"
#include "render/objects/MixCamera.h"

namespace {

using logtest::CaptureStdout;
using zelo::MixProjection;
using zelo::MixView;
using zelo::Value;

// Registering the model is what lets MixView and MixProjection reach these mixes. The tests
// compare the answers with matrices built straight from a CameraSetup, or tell cameras apart by
// eye distance alone.
class MixCameraTest : public mixtest::MixFixture {
 protected:
  void SetUp() override {
    MixFixture::SetUp();
    model.registerWithRenderer();
  }
  // Both hook sets outlast a test unless they are emptied here. The master hook of
  // MasterCameraWinsWhileOn refers to that test's locals, so it must not last into the next test.
  void TearDown() override {
    zelo::SetRenderMixHooks({});
    zelo::SetMasterCameraHooks({});
    MixFixture::TearDown();
  }
  void configure(const Value& d) {
    CaptureStdout out;
    model.configureWithDictionary(d);
    out.take();
  }
  static Value withCamera(const char* rect, Value camera, const char* parent = "0") {
    return Value::dictionary({{"rect", rect},
                              {"parent", parent},
                              {"matrix_controls", Value::dictionary({{"camera", std::move(camera)}})}});
  }
  // The expected record: eye direction and distance go in for a view and a projection alike, while
  // aspect counts only for the projection. It starts zeroed because same() compares raw bytes.
  static CameraMatrix fromSetup(const CameraSetup& s, bool projection, float aspect) {
    CameraMatrix m{};
    m.matrix = projection ? CameraProjection(s, aspect) : CameraView(s);
    CameraEyeDirection(s, &m);
    return m;
  }
  // There is no tolerance, so an expected matrix has to come from the same functions with the same
  // aspect value.
  static bool same(const CameraMatrix& a, const CameraMatrix& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
  }
};

TEST_F(MixCameraTest, DefinitionParentAndDefault) {
  configure(Value::dictionary({
      {"000", Value::dictionary({{"rect", "0,0,1600,900"}})},
      {"033", withCamera("0,0,100,100", Value::dictionary({{"camera", "0, 0, 5"}}))},
      {"034", Value::dictionary({{"rect", "0,0,10,10"}, {"parent", "33"}})},
      {"035", Value::dictionary({{"rect", "0,0,10,10"}})},
  }));
  // The aspect comes from the global surface, 1600 by 900 or about 1.78, and not from the mix's
  // own 100 by 100 rectangle, which would give 1.
  const float aspect = 1600.0f / 900.0f;
  CameraSetup five;
  CameraReset(&five);
  five.eye[2] = 5;  // field of view stays 90, look-at the origin
  EXPECT_TRUE(same(MixView(mix(33), true), fromSetup(five, false, aspect)));
  EXPECT_TRUE(same(MixProjection(mix(33), true), fromSetup(five, true, aspect)));
  // The record is cached on the mix, eye part included.
  EXPECT_TRUE(mix(33)->projectionMatrixValid());
  // Entry 19 is the last of the record's 20 floats and holds the eye distance: from (0, 0, 5) to
  // the origin is 5.
  EXPECT_EQ(mix(33)->matrixProjection()[19], 5.0f);
  EXPECT_TRUE(same(MixView(mix(34), false), fromSetup(five, false, aspect)));  // the parent's camera

  const CameraMatrix fallback = MixView(mix(35), true);  // climbs to mix 000: the default camera
  EXPECT_TRUE(same(fallback, fromSetup(zelo::DefaultCameraSetup(), false, aspect)));
  EXPECT_EQ(fallback.eyeDistance, 10.0f);
  EXPECT_EQ(fallback.eyeDirection[2], 1.0f);
  EXPECT_TRUE(same(MixProjection(mix(0), true), fromSetup(zelo::DefaultCameraSetup(), true, aspect)));
}

TEST_F(MixCameraTest, MasterCameraWinsWhileOn) {
  configure(Value::dictionary({
      {"000", Value::dictionary({{"rect", "0,0,1920,1080"}})},
      {"001", Value::dictionary({{"rect", "0,0,1920,1080"},
                                 {"screen_index", "1"},
                                 {"master_num", "2"},
                                 {"matrix_controls",
                                  Value::dictionary({{"camera", Value::dictionary({{"fov", "40"}})}})}})},
  }));
  bool cameraOn = true;
  CameraMatrix masterView{};
  // No definition here yields this distance, so 77 can only have come from the hook.
  masterView.eyeDistance = 77;
  zelo::MasterCameraHooks hooks;
  hooks.view = [&](uint32_t master, CameraMatrix* out) {
    // False means this master has no camera to give, and the lookup goes on to the mix itself.
    if (master != 2 || !cameraOn) return false;
    *out = masterView;
    return true;
  };
  zelo::SetMasterCameraHooks(hooks);
  EXPECT_EQ(MixView(mix(1), true).eyeDistance, 77.0f);
  cameraOn = false;  // gives way to the mix's own definition
  // The definition sets only the field of view, so the eye keeps its reset distance of 1; the
  // default camera would have shown 10.
  EXPECT_EQ(MixView(mix(1), true).eyeDistance, 1.0f);
  cameraOn = true;
  EXPECT_EQ(MixView(mix(1), true).eyeDistance, 77.0f);  // over the cached matrices too
}

TEST_F(MixCameraTest, CachedMatricesUntilControlsChange) {
  configure(Value::dictionary({{"000", Value::dictionary({{"rect", "0,0,1920,1080"}})},
                               {"033", withCamera("0,0,100,100", Value::dictionary({{"eye", "0, 0, 3"}}))}}));
  EXPECT_EQ(MixView(mix(33), true).eyeDistance, 3.0f);
  float stored[20] = {};
  stored[19] = 42;
  mix(33)->setMatrixView(stored, true);
  EXPECT_EQ(MixView(mix(33), true).eyeDistance, 42.0f);  // the cache beats the definition
  // New controls have to drop the stored matrices, or the next read would still answer 42.
  mix(33)->setMatrixControls(Value::dictionary({{"camera", Value::dictionary({{"eye", "0, 0, 8"}})}}));
  EXPECT_EQ(MixView(mix(33), true).eyeDistance, 8.0f);
}

// Loops and missing parents end in the default camera.
TEST_F(MixCameraTest, ClimbsThatCannotEndUseTheDefault) {
  // 61 and 62 are each other's parents, 63 is its own, and 64 names mix 900, which is not
  // configured. A climb that did not notice the loops would hang rather than fail.
  configure(Value::dictionary({
      {"000", Value::dictionary({{"rect", "0,0,1920,1080"}})},
      {"061", Value::dictionary({{"rect", "0,0,10,10"}, {"parent", "62"}})},
      {"062", Value::dictionary({{"rect", "0,0,10,10"}, {"parent", "61"}})},
      {"063", Value::dictionary({{"rect", "0,0,10,10"}, {"parent", "63"}})},
      {"064", Value::dictionary({{"rect", "0,0,10,10"}, {"parent", "900"}})},
  }));
  for (int n : {61, 62, 63, 64}) {
    EXPECT_EQ(MixView(mix(n), true).eyeDistance, 10.0f) << n;
    EXPECT_EQ(MixProjection(mix(n), true).eyeDistance, 10.0f) << n;
  }
  EXPECT_EQ(MixView(nullptr, true).eyeDistance, 10.0f);
}

}  // namespace
