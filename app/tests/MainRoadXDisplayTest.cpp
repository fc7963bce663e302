// The program on an X display of its own (an Xvfb started in the test's
// namespace, Qt's xcb platform): the output window of mix 002 presents
// through a context in the render device's share group. "/zp/go/1" puts the
// demo's red still on the output; the window, dumped from the X server with
// xwd (x11-apps), shows what the shared-texture server "Output" reads back.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <thread>

#include "app/tests/MainRoadFixture.h"
#include "app/tests/XDisplaySupport.h"
#include "platform/SharedTextures.h"
#include "testkit/XServer.h"

namespace {

using namespace mainroad;

constexpr uint8_t kRed[3] = {230, 20, 20};

bool IsRed(const std::array<uint8_t, 4>& bgra) {
  return std::abs(bgra[2] - kRed[0]) <= 16 && std::abs(bgra[1] - kRed[1]) <= 16 &&
         std::abs(bgra[0] - kRed[2]) <= 16;
}

TEST_F(MainRoad, OnAnXDisplayTheShowOutputWindowShowsTheScene) {
  ASSERT_TRUE(PlaceOutputWindowsApart(home()));
  testkit::XServer x(kXScreen, kXStartLimit);
  if (!x.ready()) TESTKIT_SKIP_OR_FAIL(x.why());
  if (const std::string why = XwdMissing(); !why.empty()) TESTKIT_SKIP_OR_FAIL(why);
  Program p(home(), resources(), {show().string()}, XProgramEnvironment(x));
  ASSERT_TRUE(p.started());
  ASSERT_TRUE(p.waitForLog("Render thread drawing frames", kXStartLimit)) << p.log();
  ASSERT_TRUE(p.waitForLog("_osc._udp port 9000", kXStartLimit)) << p.log();
  ASSERT_TRUE(p.waitForLog("output window of mix 002", kXStartLimit)) << p.log();

  // The red still on the output, as a client of "Output" reads it.
  Udp tx;
  std::optional<zelo::SharedTextureFrame> output;
  const auto end = Clock::now() + kXStartLimit;
  while (Clock::now() < end && !(output && IsRed(output->pixel(output->width / 2, output->height / 2)))) {
    tx.send(kOscPort, OscMessage("/zp/go/1"));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    if (auto client = zelo::SharedTextureClient::connect("Output", p.pid()))
      if (auto f = client->readFrame()) output = std::move(f);
  }
  ASSERT_TRUE(output && IsRed(output->pixel(output->width / 2, output->height / 2))) << p.log();

  // The window of mix 002, named by the line its presenter logged.
  const std::string xid = ShowOutputWindowId(p.log());
  ASSERT_FALSE(xid.empty()) << p.log();
  const fs::path dumpFile = home() / "window.xwd";
  std::optional<WindowDump> dump;
  std::string why;
  // The window shows the red once the presenter swapped a frame of it.
  const auto shownBy = Clock::now() + std::chrono::seconds(60);
  while (Clock::now() < shownBy) {
    tx.send(kOscPort, OscMessage("/zp/go/1"));
    dump = DumpWindow(x.display(), xid, dumpFile, &why);
    ASSERT_TRUE(dump) << why;
    const uint32_t c = dump->at(dump->width / 2, dump->height / 2);
    if (IsRed({uint8_t(c), uint8_t(c >> 8), uint8_t(c >> 16), 255})) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  // The window is the output fitted to its size: a grid of points matches
  // the read-back of "Output" within 2 levels.
  const zelo::SharedTextureFrame& f = *output;
  for (uint32_t gy = 1; gy <= 5; ++gy)
    for (uint32_t gx = 1; gx <= 5; ++gx) {
      const uint32_t wx = dump->width * gx / 6, wy = dump->height * gy / 6;
      const uint32_t c = dump->at(wx, wy);
      const auto o = f.pixel(f.width * gx / 6, f.height * gy / 6);
      EXPECT_NEAR(int(c >> 16 & 0xFF), o[2], 2) << wx << "," << wy;
      EXPECT_NEAR(int(c >> 8 & 0xFF), o[1], 2) << wx << "," << wy;
      EXPECT_NEAR(int(c & 0xFF), o[0], 2) << wx << "," << wy;
    }
  const std::string after = p.log();
  EXPECT_EQ(after.find("frames are shown through a read-back"), std::string::npos) << after;
  EXPECT_EQ(after.find("windows show a read-back"), std::string::npos) << after;
  EXPECT_EQ(p.terminate(), 0) << p.log();
  EXPECT_EQ(ErrorLines(p.log()), "");
}

}  // namespace
