// Shows as they come to the program: a damaged show is repaired in memory
// and in the working copy while the user's file stays as it was; the
// bundled demo, started as scripts/run.sh starts it, loads and plays
// without an error line.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "app/tests/AppTestSupport.h"
#include "app/tests/MainRoadFixture.h"
#include "core/UserDefaults.h"

namespace {

using namespace mainroad;

// The show's server entry "Player" is not a dictionary (the rest intact):
// every part of that server has lost its parent.
TEST_F(MainRoad, ADamagedServerEntryIsRepairedWithoutTouchingTheShowFile) {
  zelo::Value file = zelo::readPropertyListFile(show()).value_or(zelo::Value());
  zelo::Value data = file["Data"];
  ASSERT_TRUE(data["DataByFixtureName"]["Player"].isDictionary());
  const size_t scenes = data["ScenesMain"].size();
  ASSERT_GT(scenes, 0u);
  zelo::Value table = data["DataByFixtureName"];
  table.set("Player", "not a server");
  data.set("DataByFixtureName", table);
  file.set("Data", data);
  ASSERT_TRUE(zelo::writePropertyListFile(file, show()));
  const std::string damaged = testkit::readFile(show());

  std::string kept;
  {
    auto p = start({show().string()});
    ASSERT_TRUE(p->waitForLog("Finished Loading Show.")) << p->log();
    EXPECT_EQ(p->terminate(), 0) << p->log();
    const std::string log = p->log();
    std::smatch m;
    ASSERT_TRUE(std::regex_search(
        log, m,
        std::regex(
            "Show repaired: removed the parts whose server is gone \\(([^)]*)\\); the show as it was is kept "
            "in ([^;]+); the show file ([^ ]+) is left as it was until the show is saved")))
        << log;
    EXPECT_EQ(m[1].str(),
              "'Player Layer 1', 'Player Layer 2', 'Player Layer 3', 'Player Master', 'Player Output 1'");
    kept = m[2].str();
    EXPECT_EQ(m[3].str(), show().string());
    EXPECT_EQ(log.find("Success writing to show file"), std::string::npos) << log;
  }
  EXPECT_TRUE(testkit::readFile(show()) == damaged) << "the show file was written";
  // The kept copy is the show as it was; the working copy holds the repair,
  // its scenes all there, marked unsaved.
  const zelo::Value keptShow = zelo::readPropertyListFile(kept).value_or(zelo::Value())["Data"];
  EXPECT_TRUE(keptShow["DataByFixtureName"].contains("Player Layer 1")) << kept;
  EXPECT_EQ(keptShow["ScenesMain"].size(), scenes);
  const zelo::Value working = zelo::readPropertyListFile(workingCopy()).value_or(zelo::Value())["Data"];
  EXPECT_FALSE(working["DataByFixtureName"].contains("Player Layer 1"));
  EXPECT_EQ(working["ScenesMain"].size(), scenes);
  EXPECT_TRUE(
      zelo::UserDefaults(home() / "config/ZeloPlayer/ZeloPlayer.plist").boolValue("isDocumentEdited"));

  // The next launch (a relaunch: no file named) takes the repaired working
  // copy: nothing to repair, no further copy kept.
  auto p = start();
  ASSERT_TRUE(p->waitForLog("Finished Loading Show.")) << p->log();
  EXPECT_EQ(p->terminate(), 0) << p->log();
  EXPECT_EQ(apptest::Count(p->log(), "Show repaired:"), 0u) << p->log();
  std::string copies;
  for (const auto& e : fs::directory_iterator(workingCopy().parent_path()))
    if (e.path().filename().string().find(".corrupt") != std::string::npos)
      copies += e.path().string() + "\n";
  EXPECT_EQ(copies, kept + "\n");
  EXPECT_TRUE(testkit::readFile(show()) == damaged);
}

// The committed demo, as scripts/run.sh runs it: its media folder as the
// program's, its DMX-to-OSC tasks in the support folder, the show on the
// command line. A fresh home, so the first start's defaults come too.
TEST(MainRoadDemo, TheBundledDemoRunsWithoutAnErrorLine) {
  NetworkNamespace ns;
  if (!ns.ready()) TESTKIT_SKIP_OR_FAIL(ns.why());
  const fs::path demo = fs::path(EnvOr("ZELO_SOURCE_DIR", ".")) / "resources/Demo";
  testkit::TempDir home;
  const fs::path resources = home / "resources";
  fs::create_directories(resources);
  for (const auto& e : fs::directory_iterator(EnvOr("ZELO_BIN_DIR", "bin") + "/resources")) {
    const std::string name = e.path().filename().string();
    if (name != "Plugins" && name != "Demo")
      fs::create_directory_symlink(fs::absolute(e.path()), resources / name);
  }
  fs::create_directory_symlink(fs::absolute(demo / "Media"), resources / "Plugins");
  fs::create_directories(home / "data/Zelo");
  fs::copy_file(demo / "dmx2osc.json", home / "data/Zelo/dmx2osc.json");
  // A copy of the show, so that the tree's file stays out of reach.
  fs::copy_file(demo / "Demo.zeloplayer", home / "Demo.zeloplayer");

  Program p(home.path(), resources, {(home / "Demo.zeloplayer").string()});
  ASSERT_TRUE(p.started());
  ASSERT_TRUE(p.waitForLog("Finished Loading Show.", kProgramDeadline)) << p.log();
  // Scene 1 recalled and taken: the cue records are read again.
  Udp tx, feedback(kOscFeedbackPort);
  EXPECT_TRUE(HasOsc(SendOscUntilSeen(tx, feedback, "/zp/go/1", "/zp/clip/1"), "/zp/clip/1")) << p.log();
  EXPECT_EQ(p.terminate(), 0) << p.log();
  const std::string log = p.log();
  std::string bad;
  for (size_t at = 0; at < log.size();) {
    const size_t end = std::min(log.find('\n', at), log.size());
    const std::string line = log.substr(at, end - at);
    if (line.find("-e ") != std::string::npos || line.find("ERROR") != std::string::npos) bad += line + "\n";
    at = end + 1;
  }
  EXPECT_EQ(bad, "");
  EXPECT_NE(log.find("ZeloPlayer shutdown complete"), std::string::npos) << log;
}

}  // namespace
