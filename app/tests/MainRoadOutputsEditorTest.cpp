// The outputs editor in the running program: it fills the main window's
// "Outputs & Mixes" page at start-up from the mixes the launch preferences
// give, and repairs two outputs that share a colour identity, saying so
// once.
#include <gtest/gtest.h>

#include <regex>

#include "app/tests/MainRoadFixture.h"

namespace {

using namespace mainroad;
using zelo::Value;

int CountOf(const std::string& log, const std::string& phrase) {
  int n = 0;
  for (size_t at = log.find(phrase); at != std::string::npos; at = log.find(phrase, at + 1)) ++n;
  return n;
}

class MainRoadOutputsEditor : public MainRoad {};

TEST_F(MainRoadOutputsEditor, TwoOutputsSharingAColourIdentityAreRenumberedOnce) {
  const auto output = [](const char* rect, const char* name, const char* screen) {
    return Value::dictionary({{"rect", rect},
                              {"name", name},
                              {"is_output", "1"},
                              {"screen_index", screen},
                              {"master_num", "1"},
                              {"unique_ui_color_id", "4"}});
  };
  const Value mixes = Value::dictionary(
      {{"000", Value::dictionary({{"rect", "0,0,3840,1080"}, {"name", "global surface"}})},
       {"001", output("0,0,1920,1080", "Left", "-1")},
       {"002", output("1920,0,1920,1080", "Right", "-1")},
       {"030", Value::dictionary({{"rect", "0,0,1920,1080"}, {"name", "Preview Mix"}, {"unique_ui_color_id", "9"}})}});
  const fs::path prefs = work / "launch-prefs.plist";
  ASSERT_TRUE(zelo::writePropertyListFile(Value::dictionary({{"mixes", mixes}}), prefs, zelo::PlistFormat::Xml));
  auto p = start({show().string()}, {"ZELO_PREFERENCES=" + prefs.string()});
  ASSERT_TRUE(p->waitForLog("launch preferences '" + prefs.string() + "': 1 set", kProgramDeadline)) << p->log();
  ASSERT_TRUE(p->waitForLog("ERROR!  duplicate unique id 4", kProgramDeadline)) << p->log();
  quitCleanly(*p);
  const std::string log = p->log();
  EXPECT_EQ(CountOf(log, "ERROR!  duplicate unique id"), 1) << log;
  EXPECT_EQ(CountOf(log, "ERROR!  mismatched mix list"), 0) << log;
  // The editor's lines carry its tag.
  EXPECT_NE(log.find("[Outputs] ERROR!  duplicate unique id 4"), std::string::npos) << log;
}

// The editor's maps draw their first frame at start-up through the render
// core, without a graphics error, and the show output beside them is not
// touched: with the default mixes it stays the same picture before and after.
TEST_F(MainRoadOutputsEditor, TheMapsDrawAtStartUpAndLeaveTheShowOutputAlone) {
  auto p = start({show().string()});
  ASSERT_TRUE(p->waitForLog("[Outputs] map 0: first frame", kProgramDeadline)) << p->log();
  ASSERT_TRUE(p->waitForLog("[Outputs] map 1: first frame", kProgramDeadline)) << p->log();
  const auto first = until(*p, [](uint8_t) {}, [](const zelo::SharedTextureFrame& f) { return f.width > 0; });
  ASSERT_TRUE(first) << p->log();
  const uint64_t seen = first->frameNumber;
  const auto later = until(*p, [](uint8_t) {}, [seen](const zelo::SharedTextureFrame& f) {
    return f.frameNumber > seen + 5;
  });
  ASSERT_TRUE(later) << p->log();
  EXPECT_EQ(later->width, first->width);
  EXPECT_EQ(later->pixels, first->pixels);
  // The map's own background never reaches the output.
  const auto px = later->pixel(later->width / 2, later->height / 2);
  EXPECT_FALSE(px[0] == 38 && px[1] == 38 && px[2] == 38);
  quitCleanly(*p);
  const std::string log = p->log();
  EXPECT_EQ(CountOf(log, "Outputs UI glGetError"), 0) << log;
  EXPECT_EQ(CountOf(log, "FBO setup error"), 0) << log;
  EXPECT_EQ(CountOf(log, "(no drawing context)"), 0) << log;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(log, m, std::regex("\\[Outputs\\] map 0: first frame ([0-9]+) x ([0-9]+), ([0-9]+) of ([0-9]+) items")))
      << log;
  EXPECT_GT(std::stoi(m[4]), 0);
  EXPECT_EQ(m[3], m[4]);
}

// The main menu's Undo reached by OSC with no editor step on the undo
// stack: the editor undoes nothing, says nothing, and the show output stays
// the picture it was.
TEST_F(MainRoadOutputsEditor, AnUndoWithoutAnEditorStepChangesNothing) {
  auto p = start({show().string()});
  ASSERT_TRUE(p->waitForLog("_osc._udp port 9000", kProgramDeadline)) << p->log();
  ASSERT_TRUE(p->waitForLog("[Outputs] map 0: first frame", kProgramDeadline)) << p->log();
  const auto first = until(*p, [](uint8_t) {}, [](const zelo::SharedTextureFrame& f) { return f.width > 0; });
  ASSERT_TRUE(first) << p->log();
  Udp tx;
  tx.send(kOscPort, OscMessage("/zp/menu/undo"));
  // Menu triggers run in order on the main thread: once the next one is
  // seen, the undo has been handled.
  tx.send(kOscPort, OscMessage("/zp/menu/mediareport"));
  ASSERT_TRUE(p->waitForLog("menu tag 51", std::chrono::seconds(60))) << p->log();
  const uint64_t seen = first->frameNumber;
  const auto later = until(*p, [](uint8_t) {}, [seen](const zelo::SharedTextureFrame& f) {
    return f.frameNumber > seen + 5;
  });
  ASSERT_TRUE(later) << p->log();
  EXPECT_EQ(later->width, first->width);
  EXPECT_EQ(later->pixels, first->pixels);
  quitCleanly(*p);
  const std::string log = p->log();
  EXPECT_EQ(CountOf(log, "[Outputs] Undo "), 0) << log;
  EXPECT_EQ(CountOf(log, "[Outputs] Redo "), 0) << log;
  EXPECT_EQ(CountOf(log, "should not normally happen"), 0) << log;
  EXPECT_EQ(CountOf(log, "Don't panic!"), 0) << log;
}

}  // namespace
