// The pixel mapper in the running program: a headless ZeloPlayer in the
// test's own network namespace.
//
// "pixmap_enable" is seeded 0 at start-up and has no entry in the preference
// schema, so neither the preference list nor a peer's list can set it; the
// launch preferences can (they set the flags the program holds without a
// schema entry), and with them the child loads the media library's pixel map
// and sends its universe to 127.0.0.1 every run: its frame cycle, a
// console's highlight on the status port and the KiNET port of its machine
// settings are seen on the wire here. The exact colours of the child's show
// output are also checked in this process: the frames the child renders are
// the source of the same pixel map, found by this process's media scan,
// loaded when the live-preference handler of the application controller
// switches mapping on, and run through the frame hook the pixel mapper
// registers.
#include <QApplication>

#include <array>
#include <atomic>
#include <optional>

#include "app/AppController.h"
#include "app/PrefStore.h"
#include "app/tests/MainRoadFixture.h"
#include "core/VTaskManager.h"
#include "media/MediaScan.h"
#include "media/MediaStore.h"
#include "pixelmap/PixelMapCycle.h"
#include "pixelmap/PixelMapWiring.h"
#include "pixelmap/ZeloPixelMapper.h"
#include "pixelmap/tests/DropLines.h"
#include "pixelmap/tests/OnePixelMapFile.h"
#include "platform/SharedTextures.h"
#include "platform/gpu/Metal.h"
#include "render/gpu/RenderContext.h"
#include "render/objects/RenderMixes.h"
#include "render/scene/RenderingPass.h"
#include "render/scene/SceneFrameHooks.h"
#include "testkit/TempDir.h"

namespace mainroad {
namespace {

using pmtest::DropLines;
using pmtest::Sum;
using zelo::Value;

constexpr uint16_t kKinetPort = 6038;
constexpr uint16_t kStatusPort = 6437;
constexpr int kContextId = 5;
// The map's "uuid" as the highlight message carries it.
constexpr uint8_t kMapIdentity[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                      0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
constexpr size_t kDmxOutBytes = 533;
constexpr size_t kFirstChannel = 21;  // after the header and the start code
// Still 001.001 of the demo (scene 1), as R, G, B.
constexpr std::array<int, 3> kRed = {230, 20, 20};

// The show output's centre, as R, G, B.
std::array<int, 3> Centre(const zelo::SharedTextureFrame& f) {
  const auto p = f.pixel(f.width / 2, f.height / 2);
  return {p[2], p[1], p[0]};
}

bool Near(const std::array<int, 3>& c, const std::array<int, 3>& want, int tolerance) {
  for (size_t i = 0; i < 3; ++i)
    if (std::abs(c[i] - want[i]) > tolerance) return false;
  return true;
}

class PixelMapProgram : public MainRoad {
 protected:
  // The pixel map of these tests, as the media library's pixel map 0 (the
  // "PixelMapping" folder of the media folder, file number 000): one RGB
  // pixel at the centre of mix 2 (the show output), KiNET DMXOUT universe 1
  // to 127.0.0.1.
  void writePixelMap() const {
    pixelmaptest::WriteOnePixelKinetMap(work / "Demo/Media/PixelMapping", "000.Test.pmap", kContextId);
  }

  // Sends "/zp/go/<scene>" once a second until the show output's centre
  // passes done; that frame.
  std::optional<zelo::SharedTextureFrame> take(const Program& p, int scene,
                                               const std::function<bool(const std::array<int, 3>&)>& done) {
    Udp tx;
    const std::string go = "/zp/go/" + std::to_string(scene);
    auto f = until(
        p, [&](uint8_t seq) { if (seq % 40 == 0) tx.send(kOscPort, OscMessage(go)); },
        [&](const zelo::SharedTextureFrame& frame) { return done(Centre(frame)); });
    if (f && done(Centre(*f))) return f;
    return std::nullopt;
  }
};

// The running program: its media scan lists the pixel map; "pixmap_enable"
// given in the launch preferences (a flag the program holds without a schema
// entry) switches mapping on, so the map is loaded and the frame cycle sends
// KiNET DMXOUT to the map's 127.0.0.1 destination. An ArtPollReply on the
// Art-Net port reaches the pixel mapper's hook while the converter's tap
// still takes the desk's ArtDmx.
TEST_F(PixelMapProgram, FrameCycleRunsAndArtPollRepliesReachTheirHook) {
  writePixelMap();
  const fs::path support = home() / "data/Zelo";
  fs::create_directories(support);
  fs::copy_file(work / "Demo/dmx2osc.json", support / "dmx2osc.json");
  const fs::path launch = work / "launch.plist";
  ASSERT_TRUE(zelo::writePropertyListFile(Value::dictionary({{"pixmap_enable", "1"}}), launch,
                                          zelo::PlistFormat::Xml));
  Udp kinet(kKinetPort);
  ASSERT_TRUE(kinet.bound());
  Udp feedback(kOscFeedbackPort);
  ASSERT_TRUE(feedback.bound());
  auto p = start({show().string()}, {"ZELO_PREFERENCES=" + launch.string()});
  ASSERT_TRUE(p->waitForLog("pixmap frame cycle: first frame")) << p->log();
  ASSERT_TRUE(p->waitForLog("launch preferences '" + launch.string() + "': 1 set")) << p->log();
  ASSERT_TRUE(p->waitForLog("_osc._udp port 9000", std::chrono::seconds(60))) << p->log();
  ASSERT_TRUE(p->waitForLog("dmx2osc param: ArtNet 5.1, /zp/go/1", std::chrono::seconds(30))) << p->log();
  // The media scan found the pixel map (map 0 of the "Pixel Mapping" kind).
  const std::string report = testkit::readFile(support / "Media_Report.txt");
  EXPECT_NE(report.find("Pixel Mapping: 000.Test.pmap"), std::string::npos) << report;
  Udp tx;
  Bytes reply(180, 0);  // an ArtPollReply too short for its ports
  std::memcpy(reply.data(), "Art-Net", 8);
  reply[9] = 0x21;
  tx.send(kArtNetPort, reply);
  ASSERT_TRUE(p->waitForLog("### pixmap ArtPollReply of 180 bytes from 127.0.0.1 dropped", std::chrono::seconds(20)))
      << p->log();
  // The desk's channel 1 of Art-Net universe 5 takes scene 1 through the converter.
  std::vector<OscSeen> seen;
  for (int attempt = 0; attempt < 10 && !HasOsc(seen, "/zp/clip/1", "1.000000"); ++attempt) {
    Bytes u(kDmxChannels, 0);
    u[0] = 255;
    tx.send(kArtNetPort, ArtDmxPacket(5, uint8_t(attempt + 1), u));
    seen = feedback.receiveOsc(std::chrono::milliseconds(1000));
  }
  EXPECT_TRUE(HasOsc(seen, "/zp/clip/1", "1.000000")) << p->log();
  // Mapping is on: the map was loaded and its universe reaches the KiNET port.
  EXPECT_NE(p->log().find("checking pmap file at path"), std::string::npos) << p->log();
  pollfd pf{kinet.fd(), POLLIN, 0};
  EXPECT_EQ(poll(&pf, 1, 20000), 1) << p->log();
  quitCleanly(*p);
}

// A console's highlight (status opcode 234, written here from the message
// layout): fixture 0 of context kContextId in colour B, the selection none.
Bytes HighlightMessage(const std::array<uint8_t, 3>& colourB) {
  Bytes m(48, 0);
  PutBE16(m, 0, 48);
  std::memcpy(&m[2], "ZvOStat", 8);
  m[11] = 234;
  m[15] = kContextId;
  std::memcpy(&m[16], kMapIdentity, 16);
  PutBE16(m, 32, 1);       // one fixture index
  PutBE16(m, 34, 0xFFFF);  // no selection: every listed fixture takes B
  m[40] = colourB[0], m[41] = colourB[1], m[42] = colourB[2], m[43] = 1;
  return m;  // fixture index 0 at 44
}

// The channels of the newest DMXOUT packet that arrives within the time.
std::optional<std::array<int, 3>> LatestChannels(const Udp& rx, std::chrono::milliseconds within) {
  std::optional<std::array<int, 3>> latest;
  const auto end = Clock::now() + within;
  while (Clock::now() < end) {
    pollfd pf{rx.fd(), POLLIN, 0};
    if (poll(&pf, 1, 20) != 1) continue;
    Bytes b(2048);
    const ssize_t n = recv(rx.fd(), b.data(), b.size(), 0);
    if (n == ssize_t(kDmxOutBytes))
      latest = std::array<int, 3>{b[kFirstChannel], b[kFirstChannel + 1], b[kFirstChannel + 2]};
  }
  return latest;
}

// The running program with mapping switched on and its KiNET port set in the
// machine's user defaults: the map's pixel shows scene 1's red on that port
// (nothing reaches the protocol's own port); a console's highlight on the
// status port turns it green while the messages come, and video comes back
// once they stop.
TEST_F(PixelMapProgram, AConsolesHighlightRecoloursThePixelOnTheKinetPortOfTheSettings) {
  constexpr uint16_t kSetKinetPort = 16038;
  constexpr std::array<int, 3> kGreen = {0, 255, 0};
  writePixelMap();
  fs::create_directories(home() / "config/ZeloPlayer");
  ASSERT_TRUE(zelo::writePropertyListFile(Value::dictionary({{"pixmapKinetPort", int(kSetKinetPort)}}),
                                          home() / "config/ZeloPlayer/ZeloPlayer.plist"));
  const fs::path launch = work / "launch.plist";
  ASSERT_TRUE(zelo::writePropertyListFile(Value::dictionary({{"pixmap_enable", "1"}}), launch,
                                          zelo::PlistFormat::Xml));
  Udp kinet(kSetKinetPort), protocolPort(kKinetPort);
  ASSERT_TRUE(kinet.bound() && protocolPort.bound());
  auto p = start({show().string()}, {"ZELO_PREFERENCES=" + launch.string()});
  ASSERT_TRUE(p->waitForLog("_osc._udp port 9000", std::chrono::seconds(60))) << p->log();
  Udp tx;
  // Scene 1: the red still reaches the pixel.
  std::optional<std::array<int, 3>> seen;
  const auto takeBy = Clock::now() + std::chrono::seconds(60);
  while (Clock::now() < takeBy && !(seen && Near(*seen, kRed, 12))) {
    tx.send(kOscPort, OscMessage("/zp/go/1"));
    if (auto c = LatestChannels(kinet, std::chrono::milliseconds(1000))) seen = c;
  }
  ASSERT_TRUE(seen) << "no DMXOUT on the KiNET port of the settings\n" << p->log();
  ASSERT_TRUE(Near(*seen, kRed, 12)) << (*seen)[0] << ", " << (*seen)[1] << ", " << (*seen)[2] << "\n"
                                     << p->log();
  // The highlight, sent twice a second, takes the pixel.
  const Bytes highlight = HighlightMessage({0, 255, 0});
  const auto highlightBy = Clock::now() + std::chrono::seconds(20);
  while (Clock::now() < highlightBy && !(seen && *seen == kGreen)) {
    tx.send(kStatusPort, highlight);
    if (auto c = LatestChannels(kinet, std::chrono::milliseconds(500))) seen = c;
  }
  EXPECT_EQ(*seen, kGreen) << (*seen)[0] << ", " << (*seen)[1] << ", " << (*seen)[2] << "\n" << p->log();
  // No more messages: the highlight lapses and video is back.
  const auto lapseBy = Clock::now() + std::chrono::seconds(15);
  while (Clock::now() < lapseBy && !Near(*seen, kRed, 12))
    if (auto c = LatestChannels(kinet, std::chrono::milliseconds(500))) seen = c;
  EXPECT_TRUE(Near(*seen, kRed, 12)) << (*seen)[0] << ", " << (*seen)[1] << ", " << (*seen)[2];
  pollfd pf{protocolPort.fd(), POLLIN, 0};
  EXPECT_EQ(poll(&pf, 1, 0), 0) << "DMXOUT reached the protocol's own port";
  quitCleanly(*p);
}

// A 10 s flood of each bad datagram the pixel mapper receives, a highlight
// whose length lies on the status port and an ArtPollReply of 16 bytes on
// the Art-Net port: each path adds about one line a second, which tells how
// many datagrams it stands for, and the program takes scenes throughout.
TEST_F(PixelMapProgram, FloodsOfBadDatagramsAddAboutOneLineASecondPerPath) {
  constexpr auto kFlood = std::chrono::seconds(10);
  const std::string highlightLine = "### pixmap highlight message error 47 (48)";
  const std::string replyLine = "### pixmap ArtPollReply of 16 bytes from 127.0.0.1 dropped: too short";
  Udp feedback(kOscFeedbackPort);
  ASSERT_TRUE(feedback.bound());
  auto p = start({show().string()});
  ASSERT_TRUE(p->waitForLog("status listener on UDP 6437")) << p->log();
  ASSERT_TRUE(p->waitForLog("_osc._udp port 9000", std::chrono::seconds(60))) << p->log();
  Bytes highlight = HighlightMessage({0, 255, 0});
  highlight[1] = 47;  // one fixture needs 48
  Bytes reply(16, 0);
  std::memcpy(reply.data(), "Art-Net", 8);
  reply[9] = 0x21;  // OpPollReply, little-endian
  std::atomic<bool> flooding = true;
  uint64_t sent = 0;
  std::thread flood([&] {
    Udp tx;
    const auto end = Clock::now() + kFlood;
    while (Clock::now() < end) {
      for (int i = 0; i < 10; ++i, ++sent) {
        tx.send(kStatusPort, highlight);
        tx.send(kArtNetPort, reply);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    flooding = false;
  });
  Udp tx;
  int tried = 0, taken = 0;
  for (int scene = 2; flooding; scene = 3 - scene, ++tried) {
    const std::string n = std::to_string(scene);
    taken += HasOsc(SendOscUntilSeen(tx, feedback, "/zp/go/" + n, "/zp/clip/" + n), "/zp/clip/" + n);
  }
  flood.join();
  EXPECT_GE(tried, 1);
  EXPECT_EQ(taken, tried) << "scenes taken during the flood";
  const std::string log = p->log();
  EXPECT_NE(log.find(highlightLine + "\n"), std::string::npos) << "the first line reads as it always did";
  for (const std::string& line : {highlightLine, replyLine}) {
    const std::vector<uint64_t> lines = DropLines(log, line);
    EXPECT_GE(lines.size(), 3u) << line << "\n" << log;
    EXPECT_LE(lines.size(), 13u) << line;
    EXPECT_GT(Sum(lines), 10 * lines.size()) << line << ": the lines stand for the flood";
    EXPECT_LE(Sum(lines), sent) << line;
  }
  std::fprintf(stderr, "%llu of each sent; %zu and %zu lines\n", static_cast<unsigned long long>(sent),
               DropLines(log, highlightLine).size(), DropLines(log, replyLine).size());
  quitCleanly(*p);
}

TEST_F(PixelMapProgram, WhitePointsAreSetAtStartUp) {
  auto p = start();
  ASSERT_TRUE(p->waitForLog("lime_white_pointVal set to: 1.33, 1.00, 255.00")) << p->log();
  const std::string log = p->log();
  ExpectInOrder(log, {"amber_white_pointVal set to: 1.00, 1.33, 255.00",
                      "rgbw2_white_tuningVal set to: 1.00, 1.00, 1.00",
                      "lime_white_pointVal set to: 1.33, 1.00, 255.00"});
  quitCleanly(*p);
}

// Mix 0 (the global surface) and mix 2 of one size, at the origin; no
// screen of their own, so a mix source answers the pass's global texture.
class FrameMix : public zelo::RenderMix {
 public:
  FrameMix(int32_t index, zelo::MixRect r) : index_(index), rect_(r) {}
  int32_t mixIndex() const override { return index_; }
  zelo::MixRect rect() const override { return rect_; }
  zelo::MixRect worldrect() override { return rect_; }
  zelo::MixRect camerarect() override { return rect_; }
  std::array<zelo::MixPoint, 4> texVerts() override { return {}; }
  std::array<zelo::MixPoint, 4> worldVerts() override { return {}; }
  zelo::MixRect mixCamBounds() override { return rect_; }
  zelo::MixRect mixWorldBounds() override { return rect_; }
  zelo::MixPoint camCentre() override { return {rect_.width / 2, rect_.height / 2}; }
  float mixRotation() const override { return 0; }
  uint32_t parent() const override { return 0; }
  uint32_t masterNum() const override { return 0; }
  std::vector<std::shared_ptr<zelo::RenderMix>> multiMixes() const override { return {}; }
  Value matrixControls() const override { return {}; }
  bool projectionMatrixValid() override { return false; }
  bool viewMatrixValid() override { return false; }
  void setProjectionMatrixValid(bool) override {}
  void setViewMatrixValid(bool) override {}
  zelo::MixMatrixValues matrixProjection() const override { return {}; }
  zelo::MixMatrixValues matrixView() const override { return {}; }
  void setMatrixProjection(const float*, bool) override {}
  void setMatrixView(const float*, bool) override {}

 private:
  int32_t index_;
  zelo::MixRect rect_;
};

// A frame of the show output as a 16-bit RGBA texture.
zelo::gpu::TexturePtr FrameTexture(const zelo::SharedTextureFrame& f) {
  zelo::gpu::TexturePtr t = ZeloMetalDevice->newTexture(
      {zelo::gpu::kPixelFormatRGBA16, int(f.width), int(f.height),
       zelo::gpu::kUsageShaderRead | zelo::gpu::kUsageShaderWrite});
  std::vector<uint16_t> px(size_t(f.width) * f.height * 4);
  for (uint32_t y = 0; y < f.height; ++y)
    for (uint32_t x = 0; x < f.width; ++x) {
      const auto bgra = f.pixel(x, y);
      uint16_t* o = &px[(size_t(y) * f.width + x) * 4];
      o[0] = uint16_t(bgra[2] * 257), o[1] = uint16_t(bgra[1] * 257), o[2] = uint16_t(bgra[0] * 257);
      o[3] = 65535;
    }
  t->replaceRegion(0, 0, int(f.width), int(f.height), px.data(), size_t(f.width) * 8);
  return t;
}

QApplication& Application() {
  if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) return *app;
  static int argc = 1;
  static char name[] = "pixelmap_tests";
  static char* argv[] = {name, nullptr};
  return *new QApplication(argc, argv);
}

// Scene 1's frames (the red still) and scene 4's (black) rendered by the
// child, sampled by this process's pixel mapper once the live-preference
// handler turns "pixmap_enable" on: the DMXOUT packets on 127.0.0.1 carry
// the still's colour, then zeros.
TEST_F(PixelMapProgram, TheShowOutputsFramesReachKinetDmxOutOnceMappingIsSwitchedOn) {
  writePixelMap();
  std::optional<zelo::SharedTextureFrame> red, black;
  {
    auto p = start({show().string()});
    ASSERT_TRUE(p->waitForLog("_osc._udp port 9000", std::chrono::seconds(60))) << p->log();
    red = take(*p, 1, [](const std::array<int, 3>& c) { return Near(c, kRed, 12); });
    ASSERT_TRUE(red) << "the show output never showed scene 1\n" << p->log();
    black = take(*p, 4, [](const std::array<int, 3>& c) { return Near(c, {0, 0, 0}, 2); });
    ASSERT_TRUE(black) << "the show output never showed scene 4\n" << p->log();
    quitCleanly(*p);
  }

  // This process: a home, preferences and the application controller with
  // the pixel mapper's hooks, as the program's main registers them.
  testkit::TempHome inProcessHome;
  testkit::ScopedEnv resourcesEnv("ZELO_RESOURCES_DIR", resources().c_str());
  Application();
  VTaskManager::instance();  // this thread is the main thread
  ZeloInitRenderContext();
  ASSERT_TRUE(ZeloMetalInUse) << "no EGL device: the render context is off";
  zelo::PrefStore prefs;
  SetPrefsProvider(&prefs);
  zelo::AppController controller(prefs);
  zelo::AppHooks hooks;
  zelo::InstallPixelMapper(hooks);
  controller.setHooks(hooks);
  ASSERT_EQ(zelo::GetAppMirrors().pixmapEnable.load(), 0);
  // The media library of the child's resources: its pixel map 0 is the file.
  zelo::ScanMediaLibraryAt(0, (resources() / "Plugins").string());
  const std::optional<std::string> path = zelo::PixelMapFilePath(0);
  ASSERT_TRUE(path);
  EXPECT_EQ(fs::path(*path).filename(), "000.Test.pmap");

  Udp kinet(kKinetPort);
  ASSERT_TRUE(kinet.bound());
  const zelo::MixRect whole{0, 0, double(red->width), double(red->height)};
  const auto mix0 = std::make_shared<FrameMix>(0, whole), mix2 = std::make_shared<FrameMix>(2, whole);
  zelo::RenderMixHooks mixes;
  mixes.mixAtIndex = [&](int32_t i) -> std::shared_ptr<zelo::RenderMix> {
    return i == 0 ? mix0 : i == 2 ? mix2 : nullptr;
  };
  mixes.worldRect = [whole] { return whole; };
  zelo::SetRenderMixHooks(mixes);

  controller.setLivePreference("pixmap_enable", "1");
  ASSERT_EQ(zelo::ZeloPixelMapper::pixelMappers().size(), 1u);
  const SceneFrameHooks frame = GetSceneFrameHooks();
  ASSERT_TRUE(frame.runPixelMappers);

  // Frames until a DMXOUT packet arrives; its three channels.
  const auto channelsOf = [&](const zelo::SharedTextureFrame& shown) -> std::optional<std::array<int, 3>> {
    ZeloRenderingPass pass;
    pass.globalTexture = FrameTexture(shown);
    const auto end = Clock::now() + std::chrono::seconds(30);
    while (Clock::now() < end) {
      frame.runPixelMappers(&pass);
      pollfd pf{kinet.fd(), POLLIN, 0};
      if (poll(&pf, 1, 20) == 1) {
        Bytes b(2048);
        const ssize_t n = recv(kinet.fd(), b.data(), b.size(), 0);
        while (zelo::PixelMapBusyCount() != 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (n != ssize_t(kDmxOutBytes)) return std::nullopt;
        return std::array<int, 3>{b[kFirstChannel], b[kFirstChannel + 1], b[kFirstChannel + 2]};
      }
    }
    while (zelo::PixelMapBusyCount() != 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return std::nullopt;
  };
  const auto lit = channelsOf(*red);
  ASSERT_TRUE(lit);
  EXPECT_TRUE(Near(*lit, kRed, 4)) << (*lit)[0] << ", " << (*lit)[1] << ", " << (*lit)[2];
  const auto dark = channelsOf(*black);
  ASSERT_TRUE(dark);
  EXPECT_EQ(*dark, (std::array<int, 3>{0, 0, 0}));

  zelo::ClearAllPixelMappers();
  zelo::SetRenderMixHooks({});
  SetPrefsProvider(nullptr);
}

}  // namespace
}  // namespace mainroad
