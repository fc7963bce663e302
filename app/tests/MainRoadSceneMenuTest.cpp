// The scene list's "Scene" menu in the running program: OSC's
// "/zp/menu/<title>" fires its timecode-restart item, which toggles the
// preference, says so in the log and keeps it in the machine's user
// defaults across a SIGTERM.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app/tests/MainRoadFixture.h"
#include "core/UserDefaults.h"

namespace {

using namespace mainroad;

constexpr const char* kRecallPreviousPath = "/zp/menu/recallprevioussceneontimecoderestart";
constexpr const char* kOnLine = "Preference ON: Recall Previous Scene on Timecode Start/Restart";
constexpr const char* kOffLine = "Preference OFF: Recall Previous Scene on Timecode Start/Restart";

fs::path DefaultsFile(const fs::path& home) { return home / "config/ZeloPlayer/ZeloPlayer.plist"; }

size_t Count(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

class MainRoadSceneMenu : public MainRoad {
 protected:
  // Fires the item until `line` is logged once more; sends again only while
  // no preference line at all has come (a message before the endpoint
  // listened), so it toggles once.
  bool toggle(Program& p, const Udp& tx, const char* line) {
    const size_t answers = Count(p.log(), "Preference O"), lines = Count(p.log(), line);
    const auto end = Clock::now() + std::chrono::seconds(60);
    while (Clock::now() < end) {
      tx.send(kOscPort, OscMessage(kRecallPreviousPath));
      const auto round = Clock::now() + std::chrono::seconds(5);
      while (Clock::now() < round) {
        if (Count(p.log(), line) > lines) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
      if (Count(p.log(), "Preference O") > answers) return false;  // answered, but not as asked
    }
    return false;
  }
  // Runs the program, fires the item `times` times, quits with SIGTERM.
  void run(int times) {
    auto p = start({show().string()});
    ASSERT_TRUE(p->waitForLog("_osc._udp port 9000", std::chrono::seconds(60))) << p->log();
    ASSERT_TRUE(p->waitForLog("closing splashScreen", std::chrono::seconds(60))) << p->log();
    Udp tx;
    ASSERT_TRUE(toggle(*p, tx, kOnLine)) << p->log();
    if (times == 2) {
      ASSERT_TRUE(toggle(*p, tx, kOffLine)) << p->log();
    }
    quitCleanly(*p);
  }
};

TEST_F(MainRoadSceneMenu, TheTimecodeRestartItemKeepsItsPreferenceAcrossAQuit) {
  run(1);
  EXPECT_TRUE(zelo::UserDefaults(DefaultsFile(home())).boolValue("kRecallPreviousSceneOnTimecodeRestart"));
}

TEST_F(MainRoadSceneMenu, TwoTriggersLeaveThePreferenceOff) {
  run(2);
  const zelo::UserDefaults d(DefaultsFile(home()));
  ASSERT_TRUE(d.contains("kRecallPreviousSceneOnTimecodeRestart"));
  EXPECT_FALSE(d.boolValue("kRecallPreviousSceneOnTimecodeRestart", true));
}

}  // namespace
