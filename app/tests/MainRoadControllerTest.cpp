// The controller's menu items in the running program: OSC's "/zp/menu/<title>"
// reaches them by their titles on 127.0.0.1:9000.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app/tests/MainRoadFixture.h"

namespace {

using namespace mainroad;

TEST_F(MainRoad, OscMenuItemsReachTheControllersMenuActions) {
  auto p = start({show().string()});
  ASSERT_TRUE(p->waitForLog("_osc._udp port 9000", std::chrono::seconds(60))) << p->log();
  ASSERT_TRUE(p->waitForLog("closing splashScreen", std::chrono::seconds(60))) << p->log();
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
  quitCleanly(*p);
}

}  // namespace
