// The heads-up pages in the running program: the global master's control
// channel (sACN universe 1, channel 2) picks the page of the "Show Output"
// mix, whose window draws its text grid over the picture. 20 is the
// performance page, 50 no page.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <thread>

#include "app/tests/MainRoadFixture.h"
#include "app/tests/XDisplaySupport.h"
#include "testkit/XServer.h"

namespace {

using namespace mainroad;

constexpr size_t kControlChannel = 1;  // the global master's control channel

Bytes MastersWithControl(uint8_t control) {
  Bytes masters = MasterUniverse();
  masters[kControlChannel] = control;
  return masters;
}

// White pixels in the middle of the window, where the performance page's
// text is centred: the demo's red still (white only along its edges) is
// red there.
size_t WhitePixels(const WindowDump& d) {
  size_t n = 0;
  for (uint32_t y = d.height / 4; y < d.height * 3 / 4; ++y)
    for (uint32_t x = d.width / 4; x < d.width * 3 / 4; ++x) {
      const uint32_t c = d.at(x, y);
      if ((c >> 16 & 0xFF) > 200 && (c >> 8 & 0xFF) > 200 && (c & 0xFF) > 200) ++n;
    }
  return n;
}

TEST_F(MainRoad, TheControlChannelGivesTheShowOutputItsHudPage) {
  auto p = start({show().string()});
  ASSERT_TRUE(p->waitForLog("_osc._udp port 9000", std::chrono::seconds(120))) << p->log();
  Udp tx;
  const std::regex line("new hudObject 0x[0-9a-f]+ ZeloTextBuffer");
  const Bytes masters = MastersWithControl(20);
  const auto end = Clock::now() + std::chrono::seconds(90);
  uint8_t seq = 0;
  while (Clock::now() < end && !std::regex_search(p->log(), line)) {
    tx.send(kSacnPort, SacnPacket(1, seq++, masters));
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
  }
  EXPECT_TRUE(std::regex_search(p->log(), line)) << p->log();
  quitCleanly(*p);
}

TEST_F(MainRoad, OnAnXDisplayThePerformancePageIsDrawnOverTheShowOutput) {
  ASSERT_TRUE(PlaceOutputWindowsApart(home()));
  testkit::XServer x(kXScreen, kXStartLimit);
  if (!x.ready()) TESTKIT_SKIP_OR_FAIL(x.why());
  if (const std::string why = XwdMissing(); !why.empty()) TESTKIT_SKIP_OR_FAIL(why);
  Program p(home(), resources(), {show().string()}, XProgramEnvironment(x));
  ASSERT_TRUE(p.started());
  ASSERT_TRUE(p.waitForLog("_osc._udp port 9000", kXStartLimit)) << p.log();
  ASSERT_TRUE(p.waitForLog("output window of mix 002", kXStartLimit)) << p.log();

  Udp tx;
  uint8_t seq = 0;
  const fs::path dumpFile = home() / "window.xwd";
  // Dumps the window of mix 002 until done says so.
  auto dumpUntil = [&](uint8_t control, const std::function<bool(const WindowDump&)>& done) {
    std::optional<WindowDump> dump;
    const auto end = Clock::now() + std::chrono::seconds(90);
    while (Clock::now() < end) {
      tx.send(kSacnPort, SacnPacket(1, seq++, MastersWithControl(control)));
      tx.send(kOscPort, OscMessage("/zp/go/1"));
      const std::string xid = ShowOutputWindowId(p.log());
      std::string why;
      if (!xid.empty()) dump = DumpWindow(x.display(), xid, dumpFile, &why);
      if (dump && done(*dump)) return dump;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return dump;
  };
  auto redCentre = [](const WindowDump& d) {
    const uint32_t c = d.at(d.width / 2, d.height / 5);
    return (c >> 16 & 0xFF) > 180 && (c >> 8 & 0xFF) < 60 && (c & 0xFF) < 60;
  };
  // 20: the performance page's text, centred over the red still.
  auto shown = dumpUntil(20, [&](const WindowDump& d) { return redCentre(d) && WhitePixels(d) > 500; });
  ASSERT_TRUE(shown) << p.log();
  EXPECT_GT(WhitePixels(*shown), 500u) << p.log();
  EXPECT_TRUE(std::regex_search(p.log(), std::regex("new hudObject 0x[0-9a-f]+ ZeloTextBuffer"))) << p.log();
  // 50: no page, the picture alone.
  auto gone = dumpUntil(50, [&](const WindowDump& d) { return redCentre(d) && WhitePixels(d) == 0; });
  ASSERT_TRUE(gone);
  EXPECT_EQ(WhitePixels(*gone), 0u);
  EXPECT_TRUE(redCentre(*gone));
  EXPECT_EQ(p.terminate(), 0) << p.log();
  EXPECT_EQ(ErrorLines(p.log()), "");
}

}  // namespace
