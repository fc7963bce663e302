// 3D models, output keystones and tracked locations in the running program,
// read back by a shared-texture client of the show output "Output": the
// demo's media folder with two topology models (a flat screen and one that
// follows the tracked location SADI id 5), its scenes 5 and 6 that put the
// red still on them, the output master's keystone from the masters'
// universe, and a SADI datagram to the sync socket.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <sstream>

#include "app/tests/MainRoadFixture.h"
#include "core/PropertyList.h"
#include "platform/SharedTextures.h"

namespace {

using namespace mainroad;

constexpr uint8_t kRed[3] = {230, 20, 20};
constexpr uint16_t kSyncPort = 6438;  // the sync group's port (timecode, tracking)

bool IsRed(const zelo::SharedTextureFrame& f, int x, int y) {
  const auto p = f.pixel(x, y);
  return std::abs(p[2] - kRed[0]) <= 16 && std::abs(p[1] - kRed[1]) <= 16 && std::abs(p[0] - kRed[2]) <= 16;
}

// The red run through (x, y) along the row: first and last red column.
std::pair<int, int> RedRun(const zelo::SharedTextureFrame& f, int x, int y) {
  int a = x, b = x;
  while (a > 0 && IsRed(f, a - 1, y)) --a;
  while (b + 1 < static_cast<int>(f.width) && IsRed(f, b + 1, y)) ++b;
  return {a, b};
}

std::string Where(const zelo::SharedTextureFrame& f) {
  std::ostringstream s;
  const int cx = static_cast<int>(f.width) / 2, cy = static_cast<int>(f.height) / 2;
  for (int dy : {-300, -200, 0, 200, 300}) {
    const auto p = f.pixel(cx, cy + dy);
    s << "(" << cx << "," << cy + dy << ")=" << int(p[2]) << "," << int(p[1]) << "," << int(p[0]) << " ";
  }
  return s.str();
}

class MainRoadModels : public MainRoad {
 protected:
  void SetUp() override {
    MainRoad::SetUp();
    if (IsSkipped()) return;
    // The same demo, with its models and their scenes.
    const std::string source = EnvOr("ZELO_SOURCE_DIR", ".");
    ASSERT_EQ(RunCommand({"python3", source + "/tools/make_demo_show.py", (work / "Demo").string(), "--models"}), 0);
  }

};

// "/zp/go/5": the red still drawn on the flat screen model, a square of the
// default camera's view, wider and taller than the still drawn flat.
TEST_F(MainRoadModels, AnOscTakeShowsTheStillOnTheModel) {
  auto p = start({show().string()});
  ASSERT_TRUE(p->waitForLog("_osc._udp port 9000", std::chrono::seconds(60))) << p->log();
  Udp tx;
  const auto onModel = [](const zelo::SharedTextureFrame& f) {
    const int cx = static_cast<int>(f.width) / 2, cy = static_cast<int>(f.height) / 2;
    return IsRed(f, cx, cy) && IsRed(f, cx, cy - 200) && IsRed(f, cx, cy + 200);
  };
  auto shown = until(*p, [&](uint8_t seq) { if (seq % 40 == 0) tx.send(kOscPort, OscMessage("/zp/go/5")); },
                     onModel);
  ASSERT_TRUE(shown) << "no frame from the output\n" << p->log();
  ASSERT_TRUE(onModel(*shown)) << Where(*shown) << "\n" << p->log();
  const int cx = static_cast<int>(shown->width) / 2, cy = static_cast<int>(shown->height) / 2;
  // The rect's 2 units at 10 units' distance in a 25 degree view: 45 % of
  // the view's height, above and below the centre; black beyond.
  EXPECT_FALSE(IsRed(*shown, cx, cy - 320)) << Where(*shown);
  EXPECT_FALSE(IsRed(*shown, cx, cy + 320)) << Where(*shown);
  quitCleanly(*p);
}

// The output master's keystone from the masters' universe (sACN 1): all four
// corners a quarter of the way in shrink the picture to half its width. The
// seeded mixes give the Show Output no output master ("NO DMX Master"), so
// the launch preferences give it master 1, as a mixes configuration would.
TEST_F(MainRoadModels, AKeystonedOutputShowsThePictureOnTheMovedCorners) {
  using zelo::Value;
  const auto mix = [](const char* rect, const char* name) {
    return Value::dictionary({{"rect", rect}, {"name", name}});
  };
  Value mixes = Value::dictionary(
      {{"000", Value::dictionary({{"rect", "0,0,3860,1080"}, {"name", "global surface"}, {"ui_autoresize_raster", "1"}})},
       {"001", Value::dictionary({{"rect", "0,0,3860,1080"},
                                  {"name", "Preview Window"},
                                  {"is_output", "1"},
                                  {"screen_index", "-1"},
                                  {"screen_update_fs", "1"},
                                  {"player_window", "1"}})},
       {"002", Value::dictionary({{"rect", "1940,0,1920,1080"},
                                  {"name", "Show Output"},
                                  {"is_output", "1"},
                                  {"sync_screen", "1"},
                                  {"screen_index", "-1"},
                                  {"fit_mode", "3"},
                                  {"show_hud", "1"},
                                  {"master_num", "1"}})},
       {"030", mix("0,0,1920,1080", "Preview Mix")},
       {"031", mix("1940,0,1920,1080", "Prog+Output MultiMix")},
       {"032", mix("0,270,1920,1080", "Output Mix")},
       {"033", mix("490,0,480,270", "Prog Mix")},
       {"042", mix("1920,0,20,1080", "Divider Mix")}});
  const fs::path prefs = work / "launch-prefs.plist";
  ASSERT_TRUE(zelo::writePropertyListFile(Value::dictionary({{"mixes", mixes}}), prefs, zelo::PlistFormat::Xml));
  auto p = start({show().string()}, {"ZELO_PREFERENCES=" + prefs.string()});
  ASSERT_TRUE(p->waitForLog("launch preferences '" + prefs.string() + "': 1 set", std::chrono::seconds(120)))
      << p->log();
  ASSERT_TRUE(p->waitForLog("_osc._udp port 9000", std::chrono::seconds(60))) << p->log();
  Udp tx;
  Bytes masters = MasterUniverse();
  constexpr size_t kMaster = 50;  // the output master's block in the universe
  const auto put16 = [&](size_t at, unsigned v) { PutBE16(masters, kMaster + at, v); };
  for (size_t at = 57; at <= 75; at += 2) put16(at, 32767);  // corners and linearity at rest
  // The rest of the master at rest: the default camera, centred position,
  // full scale, no turn, no mix offset.
  masters[kMaster + 23] = 255;
  for (size_t at : {39, 41, 45, 47, 49}) put16(at, 32767);
  put16(43, 32767);
  const auto send = [&](uint8_t seq) {
    tx.send(kSacnPort, SacnPacket(1, seq, masters));
    if (seq % 40 == 0) tx.send(kOscPort, OscMessage("/zp/go/1"));
  };
  const auto centred = [](const zelo::SharedTextureFrame& f) {
    return IsRed(f, static_cast<int>(f.width) / 2, static_cast<int>(f.height) / 2);
  };
  auto plain = until(*p, send, centred);
  ASSERT_TRUE(plain && centred(*plain)) << "the still never showed\n" << p->log();
  const int cx = static_cast<int>(plain->width) / 2, cy = static_cast<int>(plain->height) / 2;
  const auto [a0, b0] = RedRun(*plain, cx, cy);
  ASSERT_GT(b0 - a0, 100);

  masters[kMaster + 51] = 1;  // keystone on
  for (size_t word = 0; word < 8; ++word) put16(57 + 2 * word, 32767 + 16384);
  const auto halved = [&](const zelo::SharedTextureFrame& f) {
    if (!centred(f)) return false;
    const auto [a, b] = RedRun(f, static_cast<int>(f.width) / 2, static_cast<int>(f.height) / 2);
    return std::abs((b - a) * 2 - (b0 - a0)) <= 12;
  };
  auto keyed = until(*p, send, halved);
  ASSERT_TRUE(keyed) << p->log();
  const auto [a1, b1] = RedRun(*keyed, cx, cy);
  EXPECT_TRUE(halved(*keyed)) << "red from " << a1 << " to " << b1 << ", without the keystone " << a0 << " to "
                              << b0;
  EXPECT_NEAR((a1 + b1) / 2.0, cx, 6);
  quitCleanly(*p);
}

// A SADI datagram for id 5 at x = 2 moves the tracked model two units to the
// right: the red square's middle leaves the output's centre.
TEST_F(MainRoadModels, ATrackingDatagramMovesTheModelThatFollowsIt) {
  auto p = start({show().string()});
  ASSERT_TRUE(p->waitForLog("_osc._udp port 9000", std::chrono::seconds(60))) << p->log();
  Udp tx;
  // Until a datagram names its location the model stays where it is.
  Bytes sadi(72, 0);
  std::memcpy(sadi.data(), "SADI", 4);
  sadi[7] = 72;  // the sender id is the datagram's length
  std::memcpy(sadi.data() + 24, "PTrk", 4);
  sadi[39] = 1;  // one entry
  sadi[43] = 5;  // id 5
  const uint8_t two[4] = {0x40, 0x00, 0x00, 0x00};  // x = 2.0, big-endian float
  std::memcpy(sadi.data() + 48, two, 4);
  const auto moved = [](const zelo::SharedTextureFrame& f) {
    const int cx = static_cast<int>(f.width) / 2, cy = static_cast<int>(f.height) / 2;
    const auto [a, b] = RedRun(f, cx + 480, cy);
    return IsRed(f, cx + 480, cy) && !IsRed(f, cx, cy) && a > cx + 200;
  };
  auto shown = until(*p, [&](uint8_t seq) {
    if (seq % 40 == 0) tx.send(kOscPort, OscMessage("/zp/go/6"));
    tx.send(kSyncPort, sadi);
  }, moved);
  ASSERT_TRUE(shown) << "no frame from the output\n" << p->log();
  EXPECT_TRUE(moved(*shown)) << Where(*shown) << "\n" << p->log();
  quitCleanly(*p);
}

// The flat screen with an animated mask: one shape over the mask's left
// half whose colour is sACN universe 7, channel 1. Full on, the still shows
// on the model's left half only; at 0 the model is dark.
TEST_F(MainRoadModels, AnAnimatedMaskShowsTheModelWhereItsChannelIsUp) {
  using zelo::Value;
  const Value half = Value::array({"0,0", "32,0", "32,64", "0,64"});
  const Value vign = Value::dictionary(
      {{"scale", "64,64"},
       {"objects", Value::array({Value::dictionary({{"libname", "half"}, {"control", "7.1"}})})},
       {"library", Value::dictionary({{"half", Value::dictionary({{"vertices", half}, {"flare", half}})}})}});
  ASSERT_TRUE(zelo::writePropertyListFile(Value::dictionary({{"type", "rect"}, {"vign", vign}}),
                                          work / "Demo/Media/003.Models/001.Screen.topo", zelo::PlistFormat::Xml));
  auto p = start({show().string()});
  ASSERT_TRUE(p->waitForLog("_osc._udp port 9000", std::chrono::seconds(60))) << p->log();
  Udp tx;
  Bytes control(512, 0);
  const auto send = [&](uint8_t seq) {
    tx.send(kSacnPort, SacnPacket(7, seq, control));
    if (seq % 40 == 0) tx.send(kOscPort, OscMessage("/zp/go/5"));
  };
  const auto leftOnly = [](const zelo::SharedTextureFrame& f) {
    const int cx = static_cast<int>(f.width) / 2, cy = static_cast<int>(f.height) / 2;
    return IsRed(f, cx - 120, cy) && !IsRed(f, cx + 120, cy);
  };
  control[0] = 255;
  auto shown = until(*p, send, leftOnly);
  ASSERT_TRUE(shown) << "no frame from the output\n" << p->log();
  EXPECT_TRUE(leftOnly(*shown)) << Where(*shown) << "\n" << p->log();
  EXPECT_NE(p->log().find("### 'mask shader' program created ok"), std::string::npos) << p->log();
  control[0] = 0;
  const auto dark = [](const zelo::SharedTextureFrame& f) {
    const int cx = static_cast<int>(f.width) / 2, cy = static_cast<int>(f.height) / 2;
    return !IsRed(f, cx - 120, cy) && !IsRed(f, cx + 120, cy);
  };
  auto off = until(*p, send, dark);
  ASSERT_TRUE(off);
  EXPECT_TRUE(dark(*off)) << Where(*off);
  quitCleanly(*p);
}

}  // namespace
