// The controls of 3D objects: what the model information declares, and what
// one draw applies from DMX, constants and tracked locations.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>

#include "control/DmxInputStore.h"
#include "control/tests/DmxTestSupport.h"
#include "core/HostTime.h"
#include "core/tests/LogTestSupport.h"
#include "media/ModelInfo.h"
#include "render/mgl/MglContext.h"
#include "render/objects/Maths.h"
#include "render/objects/TrackingLocation.h"
#include "render/tests/ObjectTestSupport.h"

namespace {

using namespace objecttest;
using ::testing::HasSubstr;

// Checks controls from declaration to effect. Dictionaries built here go into a topology file, and
// the object loaded from it shows which controls were kept and with what values. The drawing tests
// then put Art-Net frames or a tracking packet into the process-wide stores, call applyControls
// directly, and read the result from the context's matrix, its colour or the object's vertices. No
// picture is drawn. A universe must have been read once before a frame for it is sent, which the
// fixture's SetUp takes care of.
Value Control(std::initializer_list<std::pair<const std::string, Value>> items) {
  return Value::dictionary(items);
}

// A rect whose model information holds the controls (model 002.003).
std::shared_ptr<Zelo3DObject> WithControls(const testkit::TempDir& dir, const std::string& name,
                                           std::vector<Value> controls, const char* type = "rect") {
  Value list = Value::array({});
  for (Value& c : controls) list.append(std::move(c));
  return LoadTopo(dir, name,
                  Value::dictionary({{"type", type},
                                     {"vertices", Value::array({"0,0,0", "1,0,0", "1,1,0", "0,1,0"})},
                                     {"modelinfo", Value::dictionary({{"controls", list}})}}));
}

// Eleven entries go in and seven stay. Address 512, the "SADI" source, the entry without a
// parameter and the plain text are dropped, so the indices below skip them: c[3] is the fifth
// entry, c[4] the seventh and c[6] the ninth.
TEST(ObjectControls, WhatTheModelInformationDeclares) {
  testkit::TempDir dir;
  // Capturing has to start before the load, because the errors are printed while the controls are
  // parsed.
  logtest::CaptureStdout out;
  auto object = WithControls(
      dir, "c.topo",
      {
          Control({{"source", "DMX"}, {"universe", 1}, {"address", 10}, {"type", "u8"}, {"parameter", "position"}}),
          Control({{"source", "DMX"}, {"address", 1}, {"type", "u16"}, {"parameter", "rotation"}, {"scale", "2/0"}}),
          Control({{"source", "DMX"}, {"address", 1}, {"type", "s32"}, {"parameter", "opacity"}}),
          Control({{"source", "DMX"}, {"address", 512}, {"type", "u8"}, {"parameter", "position"}}),
          Control({{"source", "DMX"}, {"address", 5}, {"type", "u8"}, {"parameter", "position"}, {"counts", 10},
                   {"min", 5}, {"max", 2}, {"vector", "0,2"}, {"origin", "1,2,3"}}),
          Control({{"source", "SADI"}, {"parameter", "position"}}),
          Control({{"source", "CONST"}, {"parameter", "intensity"}, {"scale", "3"}}),
          Control({{"tracking_src", "ArtNet,1,5"}, {"source", "DMX"}, {"parameter", "position"}}),
          Control({{"tracking_src", "SADI,4"}, {"tracking_src2", "SADI,5"}, {"calculation", "interpolate,0.25"},
                   {"parameter", "vertex"}, {"index", 2}}),
          Control({{"source", "DMX"}, {"address", 1}, {"type", "u8"}}),  // no parameter
          Value("not a control"),
      });
  const std::string log = out.take();
  ASSERT_TRUE(object->initDone());
  const auto& c = object->controls();
  ASSERT_EQ(c.size(), 7u);
  // "u8" without "scale": the type's range.
  EXPECT_EQ(c[0].address, 9u);
  EXPECT_EQ(c[0].sourceKind, zelo::kObjectSourceDmx);
  // One full u8 step range, 0 to 255, maps to 0 to 1.
  EXPECT_FLOAT_EQ(c[0].scale, 1.0f / 255);
  // Without a "vector" the control works along x alone.
  EXPECT_EQ(c[0].vector[0], 1);
  EXPECT_EQ(c[0].vector[1], 0);
  // "2/0" and a bare "s32": the missing denominator, scale 0.
  EXPECT_THAT(log, HasSubstr("### Error in modelinfo 002.003, missing denominator in scale: 2/0!"));
  // Nothing stands between the colon and the exclamation mark because this control gave no scale
  // text.
  EXPECT_THAT(log, HasSubstr("### Error in modelinfo 002.003, missing denominator in scale: !"));
  // A bad scale does not drop the control: both stay in the list with scale 0.
  EXPECT_EQ(c[1].scale, 0);
  EXPECT_EQ(c[2].scale, 0);
  // Address 512 was not stored; "counts" replaces the range, max below min is min.
  EXPECT_FLOAT_EQ(c[3].scale, 0.1f);
  EXPECT_EQ(c[3].max, 5);
  // "0,2" names two parts only; the missing third reads as 0.
  EXPECT_EQ(c[3].vector[1], 2);
  EXPECT_EQ(c[3].vector[2], 0);
  EXPECT_EQ(c[3].origin[2], 3);
  // "SADI" gives no source; a constant is scaled by its "scale".
  EXPECT_EQ(c[4].sourceKind, zelo::kObjectSourceConst);
  EXPECT_FLOAT_EQ(c[4].scale, 3);
  // A tracking source wins over "source".
  EXPECT_EQ(c[5].location, zelo::ParseLocationKey("ArtNet,1,5"));
  // The entry also says "DMX", yet no source kind is set once a tracking source was read.
  EXPECT_EQ(c[5].sourceKind, 0);
  // A tracked control needs neither type nor scale; it defaults to 1 instead of reporting a
  // missing denominator.
  EXPECT_FLOAT_EQ(c[5].scale, 1);
  // "interpolate,0.25" is split at the comma into the kind of calculation and its parameter.
  EXPECT_EQ(c[6].calculation, 1);
  EXPECT_DOUBLE_EQ(c[6].calculationParameter, 0.25);
  EXPECT_EQ(c[6].location2, zelo::SadiLocationKey(5));
  EXPECT_EQ(c[6].parameter, zelo::kObjectParamVertex);
  EXPECT_THAT(log, HasSubstr("a control that is not a dictionary is dropped"));
}

class ObjectControlDraw : public ::testing::Test {
 protected:
  static constexpr int kUniverse = 3;
  void SetUp() override {
    // Locations outlive a test. One left valid under the same id would break the check that an
    // unknown location moves nothing.
    zelo::ResetTrackedLocations();
    channels.assign(512, 0);
    // With identity matrices, any translation found afterwards comes from the controls.
    const ZeloMat4 identity = MatrixIdentity();
    for (float* m : {cx.modelview, cx.projection, cx.view}) std::memcpy(m, identity.m, 64);
    std::memcpy(cx.uniforms.texMatrix, identity.m, 64);
    // The store keeps a universe from its first read on.
    zelo::DmxInputUniverse(kUniverse, zelo::ModelControlDmxProtocol(), nullptr, nullptr, nullptr);
  }
  // Sends the channels as they stand, so a test must set them first. A failed assertion in here
  // leaves this helper only; the test itself runs on.
  void send() {
    const auto frame = controltest::ArtDmx(kUniverse, channels);
    ASSERT_TRUE(zelo::StoreDmxDatagram(frame.data(), frame.size(), htonl(0x7F000001), HostTimeNs()));
  }
  // The translation the controls left in the model transform.
  std::array<float, 3> moved() const { return {cx.modelview[12], cx.modelview[13], cx.modelview[14]}; }
  // Scale "1/1" passes the channel value through unchanged, and the vector lets it act on all
  // three axes. Tests that need something else overwrite the entry with set.
  Value dmx(int address, const char* type, const char* parameter) {
    return Control({{"source", "DMX"},
                    {"universe", kUniverse},
                    {"address", address},
                    {"type", type},
                    {"parameter", parameter},
                    {"scale", "1/1"},
                    {"vector", "1,1,1"}});
  }
  std::vector<uint8_t> channels;
  mglContext cx;
  testkit::TempDir dir;
};

TEST_F(ObjectControlDraw, O48ReadsSixChannelsAndInstancesStepByStride) {
  // Read in pairs, high byte first, these give 0x8081, 0x8283 and 0x8485. Less the centre 32767
  // that is 130, 644 and 1158 for x, y and z.
  for (int i = 0; i < 6; ++i) channels[i] = static_cast<uint8_t>(0x80 + i);  // channels 1-6
  channels[20] = 9;                                                          // channel 21
  send();
  auto object = WithControls(dir, "o48.topo", {dmx(1, "o48", "position")});
  object->applyControls(&cx, nullptr);
  const auto p = moved();
  EXPECT_FLOAT_EQ(p[0], 0x8081 - 32767);
  EXPECT_FLOAT_EQ(p[1], 0x8283 - 32767);
  EXPECT_FLOAT_EQ(p[2], 0x8485 - 32767);

  // Instance n reads address + (n / 2 - 1) x stride; instance 1 would start
  // before channel 1 and 512 would read past the universe: both skipped.
  Value strided = dmx(1, "u8", "position");
  strided.set("stride", 10);
  // The o48 at 510 would need channels 510 to 515, so it must add nothing in either pass below.
  auto many = WithControls(dir, "stride.topo", {strided, dmx(510, "o48", "position")});
  zelo::ModelDrawRecord rec;
  // Instance 6 reads 1 + (6 / 2 - 1) x 10 = 21, the channel holding 9. Instance 1 gives 1 + (0 -
  // 1) x 10 = -9 and is skipped, leaving 0.
  for (auto [instance, want] : {std::pair{6, 9.0f}, std::pair{1, 0.0f}}) {
    const ZeloMat4 identity = MatrixIdentity();
    // Controls add to the matrix they find, so without this reset the second instance would still
    // show the first one's 9.
    std::memcpy(cx.modelview, identity.m, 64);
    rec.instance = instance;
    many->applyControls(&cx, &rec);
    EXPECT_FLOAT_EQ(moved()[0], want) << instance;
  }
}

TEST_F(ObjectControlDraw, OpacityConstantsAndTrackedCorners) {
  channels[0] = 51;  // a fifth
  send();
  Value opacity = dmx(1, "u8", "opacity");
  // Replaces the helper's "1/1": channel value 51 becomes 51 / 255 = 0.2.
  opacity.set("scale", "1/255");
  opacity.set("vector", "1,0,0");
  auto object = WithControls(dir, "alpha.topo", {opacity, Control({{"source", "CONST"}, {"parameter", "position"},
                                                                     {"scale", "2"}, {"vector", "1,0,0"}})});
  zelo::ModelDrawRecord rec;
  rec.opacity = 0.5f;
  object->applyControls(&cx, &rec);
  // The control multiplies the record's own opacity: 0.5 x 0.2 = 0.1. Red falls with alpha, as the
  // next line checks.
  EXPECT_NEAR(cx.uniforms.colourMultiply[3], 0.1f, 1e-6);
  EXPECT_NEAR(cx.uniforms.colourMultiply[0], 0.1f, 1e-6);
  // The constant has no input to wait for: its scale 2 along x is the whole movement.
  EXPECT_FLOAT_EQ(moved()[0], 2);

  // A quad corner follows a tracked location; the surface is rebuilt.
  auto quad = WithControls(dir, "quad.topo",
                           {Control({{"tracking_src", "SADI,9"}, {"parameter", "vertex"}, {"index", 2},
                                     {"vector", "1,1,1"}})},
                           "quad");
  EXPECT_FLOAT_EQ(quad->vertices().back().x, 1);  // the top-right corner
  quad->applyControls(&cx, nullptr);  // not valid yet: nothing moves
  EXPECT_FLOAT_EQ(quad->vertices().back().x, 1);
  // A 72-byte packet with its length in the last header byte. Numbers are big-endian, so setting
  // only the last byte of a field, as at 39 and 43, gives a small value. Position bytes not set
  // stay 0.
  std::vector<uint8_t> sadi(72, 0);
  const uint8_t head[] = {'S', 'A', 'D', 'I', 0, 0, 0, 72};
  std::memcpy(sadi.data(), head, sizeof head);
  std::memcpy(sadi.data() + 24, "PTrk", 4);
  sadi[39] = 1;  // one entry
  sadi[43] = 9;  // id 9
  const uint8_t three[] = {0x40, 0x40, 0, 0};  // 3.0f, big-endian
  std::memcpy(sadi.data() + 48, three, 4);
  // Only after this call does the location exist, which is why the same control did nothing
  // before.
  zelo::ZeloTrackingReceiveRTTrP(sadi.data(), sadi.size(), zelo::kSadiSignature, 1, 0);
  quad->applyControls(&cx, nullptr);
  EXPECT_TRUE(zelo::ZeloTrackingLocation(zelo::SadiLocationKey(9), 0).valid);
  // The vertices changed in memory, so the flag must ask for the GPU's copy to be renewed.
  EXPECT_TRUE(quad->vBufferNeedsUpdate());
  // The corner is placed at the tracked x, not shifted by it: from a left edge at 0 the distance
  // is 3, where adding to the old 1 would give 4.
  EXPECT_FLOAT_EQ(quad->vertices().back().x - quad->vertices().front().x, 3);
}

}  // namespace
