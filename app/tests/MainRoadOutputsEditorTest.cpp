// The outputs editors in the running program: they fill the main window's
// "Outputs" and "Mixes" tabs at start-up from the mixes the launch
// preferences give, repair two outputs that share a colour identity, saying
// so once, and put their nudge entries into the main menu.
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

class MainRoadOutputsEditor : public MainRoad {
 protected:
  // The show output once it has a picture.
  std::optional<zelo::SharedTextureFrame> firstPicture(const Program& p) {
    return until(p, [](uint8_t) {}, [](const zelo::SharedTextureFrame& f) { return f.width > 0; });
  }
  // The menu paths by OSC, in order; then waits until the main thread has
  // handled them (menu triggers run in order: the media report's tag line
  // comes last).
  void menu(const Program& p, const std::vector<std::string>& titles) {
    Udp tx;
    for (const std::string& t : titles) tx.send(kOscPort, OscMessage("/zp/menu/" + t));
    tx.send(kOscPort, OscMessage("/zp/menu/mediareport"));
    ASSERT_TRUE(p.waitForLog("menu tag 51", std::chrono::seconds(60))) << p.log();
  }
  // Five frames later the show output is still the first picture.
  void expectSamePicture(const Program& p, const zelo::SharedTextureFrame& first) {
    const uint64_t seen = first.frameNumber;
    const auto later = until(p, [](uint8_t) {}, [seen](const zelo::SharedTextureFrame& f) {
      return f.frameNumber > seen + 5;
    });
    ASSERT_TRUE(later) << p.log();
    EXPECT_EQ(later->width, first.width);
    EXPECT_EQ(later->pixels, first.pixels);
  }
};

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
  const auto first = firstPicture(*p);
  ASSERT_TRUE(first) << p->log();
  menu(*p, {"undo"});
  expectSamePicture(*p, *first);
  quitCleanly(*p);
  const std::string log = p->log();
  EXPECT_EQ(CountOf(log, "[Outputs] Undo "), 0) << log;
  EXPECT_EQ(CountOf(log, "[Outputs] Redo "), 0) << log;
  EXPECT_EQ(CountOf(log, "should not normally happen"), 0) << log;
  EXPECT_EQ(CountOf(log, "Don't panic!"), 0) << log;
}

// A nudge of the main menu reached by OSC while the mouse is over neither
// map: it says so and does nothing, so the show output stays the picture
// it was and the undo that follows finds no editor step to undo.
TEST_F(MainRoadOutputsEditor, ANudgeByOscWithTheMouseOffTheMapsChangesNothing) {
  auto p = start({show().string()});
  ASSERT_TRUE(p->waitForLog("_osc._udp port 9000", kProgramDeadline)) << p->log();
  ASSERT_TRUE(p->waitForLog("[Outputs] map 0: first frame", kProgramDeadline)) << p->log();
  const auto first = firstPicture(*p);
  ASSERT_TRUE(first) << p->log();
  menu(*p, {"nudgeleft", "undo"});
  EXPECT_NE(p->log().find("[Outputs] Nudge Left ignored: "), std::string::npos) << p->log();
  expectSamePicture(*p, *first);
  quitCleanly(*p);
  const std::string log = p->log();
  EXPECT_EQ(CountOf(log, "[Outputs] Undo "), 0) << log;
  EXPECT_EQ(CountOf(log, "Don't panic!"), 0) << log;
  EXPECT_EQ(CountOf(log, "Nudge Left ignored"), 1) << log;
}

}  // namespace
