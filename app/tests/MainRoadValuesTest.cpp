// The value editing side of the program, from outside: the channel status
// table of a show whose server has an output master the table has no plane
// for, and the preview and program decks' control panels, built and bound
// at the show's load without changing the show; headless, quitting with
// SIGTERM.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "app/tests/MainRoadFixture.h"

namespace {

using namespace mainroad;

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

// The demo show with a second output master on the "Player" server, the
// first output master's part copied after it in DMX address space and
// sibling numbers.
fs::path WriteShowWithTwoOutputMasters(const fs::path& demo, const fs::path& folder) {
  zelo::Value show = zelo::readPropertyListFile(demo).value_or(zelo::Value());
  zelo::Value* data = show.find("Data");
  zelo::Value* table = data ? data->find("DataByFixtureName") : nullptr;
  EXPECT_TRUE(table && table->contains("Player Output 1"));
  if (table) {
    zelo::Value second = (*table)["Player Output 1"];
    second.set("Name", zelo::Value("Player Output 2"));
    second.set("Sibling", zelo::Value(2));
    zelo::Value location = second["Location"];
    location.set("DmxAddressOneBased", zelo::Value(51 + 93));
    second.set("Location", location);
    table->set("Player Output 2", second);
    // The layers follow the output masters in sibling numbers, as a server
    // with two outputs numbers them.
    for (auto& [name, entry] : *table->asDictionary())
      if (name.rfind("Player Layer ", 0) == 0) entry.set("Sibling", zelo::Value(entry["Sibling"].intValue() + 1));
  }
  fs::create_directories(folder);
  const fs::path out = folder / "TwoOutputs.zeloplayer";
  EXPECT_TRUE(zelo::writePropertyListFile(show, out, zelo::PlistFormat::Binary));
  return out;
}

TEST_F(MainRoad, AnOutputMasterWithoutAStatusPlaneIsLoggedAndKeptToItself) {
  const fs::path show = WriteShowWithTwoOutputMasters(this->show(), home() / "data/Zelo");
  auto p = start({show.string()});
  ASSERT_TRUE(p->waitForLog("Finished Loading Show.", std::chrono::seconds(120))) << p->log();
  const std::string line = "ERROR: invalid status fixture master index 2 (limit is 1)!";
  ASSERT_TRUE(p->waitForLog(line)) << p->log();
  ASSERT_TRUE(p->alive());
  EXPECT_EQ(p->terminate(), 0) << p->log();
  const std::string log = p->log();
  EXPECT_GT(FramesRun(log), 0) << log;
  // That line once per rebuild of the patch, and no other error.
  const size_t rebuilds = Count(log, "Fixture status table rebuilt for ");
  EXPECT_GE(rebuilds, 1u) << log;
  EXPECT_EQ(Count(log, line), rebuilds) << log;
  std::string others = ErrorLines(log);
  for (size_t at = others.find(line); at != std::string::npos; at = others.find(line)) {
    const size_t begin = others.rfind('\n', at);
    const size_t end = others.find('\n', at);
    others.erase(begin == std::string::npos ? 0 : begin + 1, end - (begin == std::string::npos ? 0 : begin + 1) + 1);
  }
  EXPECT_EQ(others, "") << log;
}

// Every layer's stored scene values (the "Effect" values among them).
std::map<std::string, zelo::Value> LayerScenes(const zelo::Value& show) {
  std::map<std::string, zelo::Value> out;
  const zelo::Value& table = show["Data"]["DataByFixtureName"];
  if (!table.isDictionary()) return out;
  for (const auto& [name, entry] : *table.asDictionary())
    if (name.find(" Layer ") != std::string::npos) out[name] = entry["ScenesMain"];
  return out;
}

TEST_F(MainRoad, TheDeckPanelsAreBoundAtLoadAndChangeNoShowData) {
  const auto before = LayerScenes(zelo::readPropertyListFile(this->show()).value_or(zelo::Value()));
  ASSERT_EQ(before.size(), 3u);
  auto p = start({this->show().string()});
  ASSERT_TRUE(p->waitForLog("Finished Loading Show.", std::chrono::seconds(120))) << p->log();
  // The panels are built once the load has finished: the program still
  // renders afterwards.
  const long framesAtLoad = FramesRun(p->log());
  ASSERT_TRUE(p->alive()) << p->log();
  quitCleanly(*p);
  const std::string log = p->log();
  EXPECT_EQ(log.find("ERROR: invalid CustomValueEditor"), std::string::npos) << log;
  // The two panels were made: each is released with its cell at the quit.
  EXPECT_EQ(Count(log, "FixtureController dealloc "), 2u) << log;
  EXPECT_GE(FramesRun(log), framesAtLoad);
  const auto after = LayerScenes(zelo::readPropertyListFile(workingCopy()).value_or(zelo::Value()));
  ASSERT_EQ(after.size(), before.size()) << "no working copy of the demo show";
  for (const auto& [name, scenes] : before) {
    ASSERT_TRUE(after.count(name)) << name;
    EXPECT_TRUE(after.at(name) == scenes) << name;
  }
}

// The paths where two show documents differ: a dictionary key on one side
// only, or a value that differs and is not a dictionary or list of the same
// length on both.
void Differences(const zelo::Value& a, const zelo::Value& b, const std::string& path,
                 std::vector<std::string>& out) {
  if (a == b) return;
  if (a.isDictionary() && b.isDictionary()) {
    std::set<std::string> keys;
    for (const auto& [k, v] : *a.asDictionary()) keys.insert(k);
    for (const auto& [k, v] : *b.asDictionary()) keys.insert(k);
    for (const std::string& k : keys) {
      const zelo::Value* x = a.find(k);
      const zelo::Value* y = b.find(k);
      if (x && y)
        Differences(*x, *y, path + "/" + k, out);
      else
        out.push_back(path + "/" + k);
    }
  } else if (a.isArray() && b.isArray() && a.asArray()->size() == b.asArray()->size()) {
    for (size_t i = 0; i < a.asArray()->size(); ++i)
      Differences((*a.asArray())[i], (*b.asArray())[i], path + "[" + std::to_string(i) + "]", out);
  } else {
    out.push_back(path);
  }
}

// The decks' panels refresh on the display tick and follow the layers'
// progress while OSC takes scenes one after another: nothing of that is an
// edit, so no action is logged, no error, and the working copy saved at the
// quit differs from the one a run without takes left only in what the
// takes store: the clip length and frame rate the player learnt for the
// scenes it played.
TEST_F(MainRoad, DeckPanelsRefreshWhileScenesAreTaken) {
  const auto before = LayerScenes(zelo::readPropertyListFile(this->show()).value_or(zelo::Value()));
  ASSERT_EQ(before.size(), 3u);
  // The same show loaded and quit without takes: the working copy as a save
  // writes it, which the next start on that show goes on from.
  zelo::Value untaken;
  {
    auto p = start({this->show().string()});
    ASSERT_TRUE(p->waitForLog("Finished Loading Show.", std::chrono::seconds(120))) << p->log();
    quitCleanly(*p);
    untaken = zelo::readPropertyListFile(workingCopy()).value_or(zelo::Value());
    ASSERT_TRUE(untaken.isDictionary()) << "no working copy of the demo show";
  }
  auto p = start({this->show().string()});
  ASSERT_TRUE(p->waitForLog("Finished Loading Show.", std::chrono::seconds(120))) << p->log();
  Udp tx;
  const auto end = Clock::now() + std::chrono::seconds(10);
  for (int n = 0; Clock::now() < end && p->alive(); ++n) {
    tx.send(kOscPort, OscMessage("/zp/go/" + std::to_string(n % 4 + 1)));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  ASSERT_TRUE(p->alive()) << p->log();
  quitCleanly(*p);
  const std::string log = p->log();
  EXPECT_EQ(log.find("actionProc"), std::string::npos) << log;
  EXPECT_EQ(ErrorLines(log), "") << log;
  const zelo::Value taken = zelo::readPropertyListFile(workingCopy()).value_or(zelo::Value());
  ASSERT_TRUE(taken.isDictionary()) << "no working copy of the demo show";
  const auto after = LayerScenes(taken);
  ASSERT_EQ(after.size(), before.size());
  for (const auto& [name, scenes] : before) {
    ASSERT_TRUE(after.count(name)) << name;
    EXPECT_TRUE(after.at(name) == scenes) << name;
  }
  std::vector<std::string> changed;
  Differences(untaken, taken, "", changed);
  const std::regex stored(R"(/Data/ScenesMain/[^/]+/(clipLengthFrames|fileFPS_float))");
  EXPECT_FALSE(changed.empty()) << "the takes stored what the player learnt of their clips";
  for (const std::string& path : changed) EXPECT_TRUE(std::regex_match(path, stored)) << path;
}

}  // namespace
