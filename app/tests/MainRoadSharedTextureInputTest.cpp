// A shared-texture input in the running program: this test process
// publishes a server of its own, reserved for the first slot through
// "syphon_inputs"; "/zp/go/8" takes the demo's scene that puts slot 1
// (255.201) on layer 1, and the show output shows the published colour.
// When the server stops, the slot closes. A network-video sender of this
// process on the loopback runtime, reserved first in "NDI_sources", shows
// as source 101 on layer 1 ("/zp/go/9").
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

TEST_F(MainRoadSharedTextureInput, AnotherProcessesServerInSlotOneShowsOnLayerOne) {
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

  // The server stops: its slot closes (the layer keeps the last frame).
  server->stop();
  EXPECT_TRUE(p->waitForLog("  closing syphon source '" + reserved + "'")) << p->log();
  quitCleanly(*p);
}

TEST_F(MainRoadSharedTextureInput, ALoopbackNetworkVideoSenderReservedFirstShowsAsSource101) {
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
  const auto take = [&](uint8_t seq) {
    lib->send_send_video_v2(sender, &f);
    if (seq % 40 == 0) tx.send(kOscPort, OscMessage("/zp/go/9"));
  };
  auto orange = [](const zelo::SharedTextureFrame& fr) {
    const auto c = fr.pixel(fr.width / 2, fr.height / 2);
    return std::abs(c[2] - 230) <= 30 && std::abs(c[1] - 140) <= 30 && std::abs(c[0] - 40) <= 30;
  };
  auto shown = until(*p, take, orange);
  ASSERT_TRUE(shown) << "no frame from the output\n" << p->log();
  const auto c = shown->pixel(shown->width / 2, shown->height / 2);
  EXPECT_TRUE(orange(*shown)) << "middle (" << int(c[2]) << ", " << int(c[1]) << ", " << int(c[0]) << ")\n"
                              << p->log();
  quitCleanly(*p);
  lib->send_destroy(sender);
}

}  // namespace
