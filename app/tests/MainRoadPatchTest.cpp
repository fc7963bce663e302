// The Patch tab of the running program: its wake-up applies the machine's
// control protocol and universe (clamped to the protocol before any patch
// exists, stored back into the machine's settings), its tick watches who
// sends the base universe, and preference changes reach its settings.
#include <gtest/gtest.h>

#include <sstream>

#include "app/tests/MainRoadFixture.h"

namespace {

using namespace mainroad;

// Art-Net with universe 40000 in the machine's settings: the program runs
// on 32767, takes ArtDmx there from 127.0.0.1, and keeps 32767 when it
// quits. The default patch wants two universes, which the later checks
// only report.
TEST_F(MainRoad, PatchTabClampsTheMachinesUniverseAndWatchesItsSender) {
  fs::create_directories(home() / "config/ZeloPlayer");
  const fs::path machine = home() / "config/ZeloPlayer/ZeloPlayer.plist";
  ASSERT_TRUE(zelo::writePropertyListFile(zelo::Value::dictionary({{"DMX_Protocol", 0}, {"DMX_Univ", 40000}}),
                                          machine));
  auto p = start();
  ASSERT_TRUE(p->alive()) << p->log();
  Udp tx;
  bool seen = false;
  for (uint8_t seq = 0; !seen && p->alive() && seq < 200; ++seq) {
    tx.send(kArtNetPort, ArtDmxPacket(32767, seq, Bytes(kDmxChannels, 1)));
    seen = p->waitForLog("Control Input source changed to 127.0.0.1", std::chrono::seconds(1));
  }
  EXPECT_TRUE(seen) << p->log();
  EXPECT_EQ(p->terminate(), 0) << p->log();
  const std::string log = p->log();
  EXPECT_GT(FramesRun(log), 0) << log;
  // Error lines other than the range warning.
  std::istringstream lines(ErrorLines(log));
  std::string errors;
  for (std::string line; std::getline(lines, line);)
    if (line.find("DMX Universe out of range.") == std::string::npos) errors += line + "\n";
  EXPECT_EQ(errors, "");
  const zelo::Value saved = zelo::readPropertyListFile(machine).value_or(zelo::Value());
  EXPECT_EQ(saved["DMX_Protocol"].intValue(-1), 0);
  EXPECT_EQ(saved["DMX_Univ"].intValue(-1), 32767);
}

// A preference set while the program runs (the launch preferences, applied
// after start-up) reaches the tab: the profile menu selects it, and the
// patch it gives (one output master, three layers) fits the universe.
TEST_F(MainRoad, PatchTabTakesAProfileChangeWhileRunning) {
  const fs::path prefs = home() / "launch-prefs.plist";
  ASSERT_TRUE(zelo::writePropertyListFile(zelo::Value::dictionary({{"DMX_Profile", 24}}), prefs));
  auto p = start({}, {"ZELO_PREFERENCES=" + prefs.string()});
  ASSERT_TRUE(p->alive()) << p->log();
  EXPECT_TRUE(p->waitForLog("launch preferences '" + prefs.string() + "': 1 set", std::chrono::seconds(60)))
      << p->log();
  EXPECT_TRUE(p->waitForLog("selectDMXProfile 24 (1)", std::chrono::seconds(30))) << p->log();
  quitCleanly(*p);
}

}  // namespace
