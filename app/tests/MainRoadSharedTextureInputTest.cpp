// A shared-texture input in the running program: this test process
// publishes a server of its own, reserved for the first slot through
// "syphon_inputs"; "/zp/go/8" takes the demo's scene whose clip is slot 1
// (255.201), and the show output shows the published colour. When the
// server stops, the slot closes and the layer goes black. A network-video
// sender of this process on the loopback runtime, reserved first in
// "NDI_sources", shows as source 101 ("/zp/go/9"). The demo's server is the
// clip player: a take puts the scene's clip on the idle one of its program
// layers 2 and 3 (the first take on layer 3), whatever the scene holds for
// layer 2 itself.
#include <gtest/gtest.h>

#include <fstream>

#include "app/tests/MainRoadFixture.h"
#include "platform/SharedTextures.h"
#include "platform/netvideo/NdiLibrary.h"

namespace {

using namespace mainroad;

std::string ProcessName() {
  std::ifstream in("/proc/self/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

class MainRoadSharedTextureInput : public MainRoad {
 protected:
};

TEST_F(MainRoadSharedTextureInput, AnotherProcessesServerInSlotOneShowsUntilItStops) {
  const std::string source = EnvOr("ZELO_SOURCE_DIR", ".");
  ASSERT_EQ(RunCommand({"python3", source + "/tools/make_demo_show.py", (work / "Demo").string(), "--shared-texture"}),
            0);
  // A name of its own, so servers of other runs on the machine never take it.
  const std::string serverName = "Camera-" + std::to_string(getpid());
  const std::string reserved = ProcessName() + ":" + serverName;
  const fs::path prefs = work.write("launch-prefs.plist", R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
  <key>syphon_inputs</key>
  <array><string>)" + reserved + R"(</string></array>
</dict>
</plist>
)");
  auto server = zelo::SharedTextureServer::create(serverName);
  ASSERT_TRUE(server);
  // Orange: B 40, G 140, R 230.
  const auto publish = [&] {
    server->writeFrame(320, 180, false, [](uint8_t* px, size_t rowBytes) {
      for (size_t y = 0; y < 180; ++y)
        for (size_t x = 0; x < 320; ++x) {
          uint8_t* p = px + y * rowBytes + x * 4;
          p[0] = 40, p[1] = 140, p[2] = 230, p[3] = 255;
        }
      return true;
    });
  };
  publish();
  auto p = start({show().string()}, {"ZELO_PREFERENCES=" + prefs.string()});
  ASSERT_TRUE(p->waitForLog("_osc._udp port 9000", std::chrono::seconds(60))) << p->log();
  EXPECT_TRUE(p->waitForLog("  adding syphon source '" + reserved + "'")) << p->log();
  Udp tx;
  const auto take = [&](uint8_t seq) {
    publish();
    if (seq % 40 == 0) tx.send(kOscPort, OscMessage("/zp/go/8"));
  };
  auto orange = [](const zelo::SharedTextureFrame& f) {
    const auto c = f.pixel(f.width / 2, f.height / 2);
    return std::abs(c[2] - 230) <= 30 && std::abs(c[1] - 140) <= 30 && std::abs(c[0] - 40) <= 30;
  };
  auto shown = until(*p, take, orange);
  ASSERT_TRUE(shown) << "no frame from the output\n" << p->log();
  const auto c = shown->pixel(shown->width / 2, shown->height / 2);
  ASSERT_TRUE(orange(*shown)) << "middle (" << int(c[2]) << ", " << int(c[1]) << ", " << int(c[0]) << ")\n"
                              << p->log();

  // The server stops: its slot closes, and the layer shows the slot's zero
  // texture instead of the last frame.
  server->stop();
  EXPECT_TRUE(p->waitForLog("  closing syphon source '" + reserved + "'")) << p->log();
  auto black = [](const zelo::SharedTextureFrame& f) {
    const auto c = f.pixel(f.width / 2, f.height / 2);
    return c[0] < 30 && c[1] < 30 && c[2] < 30;
  };
  auto gone = until(*p, [](uint8_t) {}, black);
  ASSERT_TRUE(gone) << "no frame from the output\n" << p->log();
  const auto after = gone->pixel(gone->width / 2, gone->height / 2);
  EXPECT_TRUE(black(*gone)) << "middle (" << int(after[2]) << ", " << int(after[1]) << ", " << int(after[0]) << ")\n"
                            << p->log();
  quitCleanly(*p);
}

TEST_F(MainRoadSharedTextureInput, ALoopbackNetworkVideoSenderReservedFirstShowsAsSource101OnLayerTwo) {
  const std::string source = EnvOr("ZELO_SOURCE_DIR", ".");
  ASSERT_EQ(RunCommand({"python3", source + "/tools/make_demo_show.py", (work / "Demo").string(), "--shared-texture"}),
            0);
  const NdiLib* lib =
      zelo::LoadNdiLibrary(EnvOr("ZELO_BIN_DIR", "bin") + "/resources/" + zelo::kNdiLibraryFileName);
  ASSERT_TRUE(lib);
  // The sender's socket lives in this thread's network namespace, beside the program.
  const NdiSendCreate settings{"Camera NDI", nullptr, false, false};
  void* sender = lib->send_create(&settings);
  ASSERT_TRUE(sender);
  const fs::path prefs = work.write("launch-prefs.plist", R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
  <key>NDI_sources</key>
  <array><string>Camera NDI</string></array>
</dict>
</plist>
)");
  // The clip player lists its layers for 3 s after each take.
  fs::create_directories(home() / "config/ZeloPlayer");
  ASSERT_TRUE(zelo::writePropertyListFile(zelo::Value::dictionary({{"take_trace_time", 3.0}}),
                                          home() / "config/ZeloPlayer/ZeloPlayer.plist"));
  std::vector<uint8_t> picture(320 * 180 * 4);
  for (size_t i = 0; i < picture.size(); i += 4) picture[i] = 40, picture[i + 1] = 140, picture[i + 2] = 230, picture[i + 3] = 255;
  NdiVideoFrame f{};
  f.xres = 320, f.yres = 180, f.fourCC = kNdiFourCCBGRA, f.frameRateN = 30000, f.frameRateD = 1001;
  f.frameFormatType = kNdiFrameProgressive, f.timecode = kNdiTimecodeSynthesize;
  f.data = picture.data(), f.lineStrideBytes = 320 * 4;

  auto p = start({show().string()}, {"ZELO_PREFERENCES=" + prefs.string(), "ZELO_NETWORK_VIDEO=loopback"});
  ASSERT_TRUE(p->waitForLog("_osc._udp port 9000", std::chrono::seconds(60))) << p->log();
  EXPECT_TRUE(p->waitForLog("activateNDIStream 'Camera NDI' ident 101")) << p->log();
  Udp tx;
  // The first take, the green still, goes to layer 3.
  auto green = [](const zelo::SharedTextureFrame& fr) {
    const auto c = fr.pixel(fr.width / 2, fr.height / 2);
    return std::abs(c[2] - 20) <= 30 && std::abs(c[1] - 200) <= 30 && std::abs(c[0] - 40) <= 30;
  };
  const auto takeGreen = [&](uint8_t seq) {
    if (seq % 40 == 0) tx.send(kOscPort, OscMessage("/zp/go/3"));
  };
  auto shown = until(*p, takeGreen, green);
  ASSERT_TRUE(shown && green(*shown)) << "the green still never showed\n" << p->log();
  EXPECT_TRUE(p->waitForLog("  layer[3*]:001:002")) << p->log();
  // The next one, the network video, to layer 2.
  tx.send(kOscPort, OscMessage("/zp/go/9"));
  auto orange = [](const zelo::SharedTextureFrame& fr) {
    const auto c = fr.pixel(fr.width / 2, fr.height / 2);
    return std::abs(c[2] - 230) <= 30 && std::abs(c[1] - 140) <= 30 && std::abs(c[0] - 40) <= 30;
  };
  const auto sendFrame = [&](uint8_t) { lib->send_send_video_v2(sender, &f); };
  shown = until(*p, sendFrame, orange);
  ASSERT_TRUE(shown) << "no frame from the output\n" << p->log();
  const auto c = shown->pixel(shown->width / 2, shown->height / 2);
  EXPECT_TRUE(orange(*shown)) << "middle (" << int(c[2]) << ", " << int(c[1]) << ", " << int(c[0]) << ")\n"
                              << p->log();
  EXPECT_TRUE(p->waitForLog("  layer[2*]:255:101")) << p->log();
  quitCleanly(*p);
  lib->send_destroy(sender);
}

}  // namespace
