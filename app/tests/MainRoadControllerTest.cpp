// The controller's menu items in the running program: OSC's "/zp/menu/<title>"
// reaches them by their titles on 127.0.0.1:9000. The OSC service's
// announcement is logged.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app/tests/MainRoadFixture.h"

namespace {

using namespace mainroad;

size_t Count(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

TEST_F(MainRoad, OscMenuItemsReachTheControllersMenuActions) {
  auto p = start({show().string()});
  ASSERT_TRUE(p->waitForLog("_osc._udp port 9000", std::chrono::seconds(60))) << p->log();
  ASSERT_TRUE(p->waitForLog("closing splashScreen", std::chrono::seconds(60))) << p->log();
  // The OSC service was announced (the announcer's stand-in here).
  EXPECT_TRUE(p->waitForLog("Bonjour service publication successful", std::chrono::seconds(30))) << p->log();
  Udp tx;
  // Full screen with one display: refused, and the log says why.
  const auto until = Clock::now() + std::chrono::seconds(60);
  while (Clock::now() < until &&
         p->log().find("Zelo Player can't enter fullscreen mode, only one connected display!") == std::string::npos) {
    tx.send(kOscPort, OscMessage("/zp/menu/fullscreen"));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  EXPECT_NE(p->log().find("Zelo Player can't enter fullscreen mode, only one connected display!"),
            std::string::npos)
      << p->log();
  // An item without an action of its own logs its tag.
  tx.send(kOscPort, OscMessage("/zp/menu/mediareport"));
  EXPECT_TRUE(p->waitForLog("menu tag 51", std::chrono::seconds(30))) << p->log();
  // The preferences item opens the preferences window; a second request
  // adds neither a window nor a tab.
  tx.send(kOscPort, OscMessage("/zp/menu/preferences"));
  ASSERT_TRUE(p->waitForLog("preferences window shown (2 tabs)", std::chrono::seconds(30))) << p->log();
  const auto again = Clock::now() + std::chrono::seconds(30);
  tx.send(kOscPort, OscMessage("/zp/menu/preferences"));
  while (Clock::now() < again && Count(p->log(), "preferences window shown") < 2)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(Count(p->log(), "preferences window shown (2 tabs)"), 2u) << p->log();
  quitCleanly(*p);
}

}  // namespace
