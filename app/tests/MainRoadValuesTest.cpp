// The value editing side of the program, from outside: the channel status
// table of a show whose server has an output master the table has no plane
// for, headless, quitting with SIGTERM.
#include <gtest/gtest.h>

#include "app/tests/MainRoadFixture.h"

namespace {

using namespace mainroad;

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

// The demo show with a second output master on the "Player" server, the
// first output master's part copied after it in DMX address space.
fs::path WriteShowWithTwoOutputMasters(const fs::path& demo, const fs::path& folder) {
  zelo::Value show = zelo::readPropertyListFile(demo).value_or(zelo::Value());
  zelo::Value& table = show["Data"]["DataByFixtureName"];
  EXPECT_TRUE(table.contains("Player Output 1"));
  zelo::Value second = table["Player Output 1"];
  second["Name"] = "Player Output 2";
  second["Sibling"] = 2;
  second["Location"]["DmxAddressOneBased"] = 51 + 93;
  table["Player Output 2"] = second;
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
  const size_t rebuilds = Count(log, line);
  EXPECT_GE(rebuilds, 1u);
  std::string others = ErrorLines(log);
  for (size_t at = others.find(line); at != std::string::npos; at = others.find(line)) {
    const size_t begin = others.rfind('\n', at);
    const size_t end = others.find('\n', at);
    others.erase(begin == std::string::npos ? 0 : begin + 1, end - (begin == std::string::npos ? 0 : begin + 1) + 1);
  }
  EXPECT_EQ(others, "") << log;
}

}  // namespace
