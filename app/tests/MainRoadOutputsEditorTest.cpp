// The outputs editors in the running program: they fill the main window's
// "Outputs" and "Mixes" tabs at start-up from the mixes the launch
// preferences give, repair two outputs that share a colour identity, saying
// so once, and put their nudge entries into the main menu. A nudge or an
// undo of the main menu that has nothing to act on changes nothing: on an X
// display of the test's own a row clicked in the Outputs tab gives the
// nudge a selected output, which the mouse, off the maps, still refuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <thread>

#include "app/tests/MainRoadFixture.h"
#include "app/tests/XDisplaySupport.h"
#include "testkit/XInput.h"
#include "testkit/XServer.h"

namespace {

using namespace mainroad;
using zelo::Value;

// Longer than the preferences' save delay (10 s after a change).
constexpr auto kPastTheSaveDelay = std::chrono::seconds(13);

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
  // The preference saves of start-up, counted once none has come for longer
  // than the save delay (the start-up's changes are saved within a few
  // seconds); -1 when they go on for two minutes.
  static int settledPreferenceSaves(const Program& p) {
    int saves = CountOf(p.log(), "Saving preferences");
    auto last = Clock::now();
    const auto end = last + std::chrono::minutes(2);
    while (Clock::now() - last < kPastTheSaveDelay) {
      if (Clock::now() > end) return -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
      if (const int now = CountOf(p.log(), "Saving preferences"); now != saves) saves = now, last = Clock::now();
    }
    return saves;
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
// stack: the editor undoes nothing and says nothing, the show output stays
// the picture it was, and the mixes are not saved again: an editor step
// saves them into the preferences, and any change there is saved to disk
// within the save delay, saying so ("Saving preferences"), while after the
// undo no such save comes.
TEST_F(MainRoadOutputsEditor, AnUndoWithoutAnEditorStepChangesNothing) {
  auto p = start({show().string()});
  ASSERT_TRUE(p->waitForLog("_osc._udp port 9000", kProgramDeadline)) << p->log();
  ASSERT_TRUE(p->waitForLog("[Outputs] map 0: first frame", kProgramDeadline)) << p->log();
  const auto first = firstPicture(*p);
  ASSERT_TRUE(first) << p->log();
  const int saves = settledPreferenceSaves(*p);
  ASSERT_GT(saves, 0) << p->log();
  menu(*p, {"undo"});
  expectSamePicture(*p, *first);
  std::this_thread::sleep_for(kPastTheSaveDelay);
  EXPECT_EQ(CountOf(p->log(), "Saving preferences"), saves) << p->log();
  quitCleanly(*p);
  const std::string log = p->log();
  EXPECT_EQ(CountOf(log, "[Outputs] Undo "), 0) << log;
  EXPECT_EQ(CountOf(log, "[Outputs] Redo "), 0) << log;
  EXPECT_EQ(CountOf(log, "should not normally happen"), 0) << log;
  EXPECT_EQ(CountOf(log, "Don't panic!"), 0) << log;
}

// A nudge of the main menu reached by OSC before anything is selected: it
// says so and does nothing, so the show output stays the picture it was and
// the undo that follows finds no editor step to undo.
TEST_F(MainRoadOutputsEditor, ANudgeByOscWithNothingSelectedChangesNothing) {
  auto p = start({show().string()});
  ASSERT_TRUE(p->waitForLog("_osc._udp port 9000", kProgramDeadline)) << p->log();
  ASSERT_TRUE(p->waitForLog("[Outputs] map 0: first frame", kProgramDeadline)) << p->log();
  const auto first = firstPicture(*p);
  ASSERT_TRUE(first) << p->log();
  menu(*p, {"nudgeleft", "undo"});
  expectSamePicture(*p, *first);
  quitCleanly(*p);
  const std::string log = p->log();
  EXPECT_EQ(CountOf(log, "[Outputs] Nudge Left ignored: no mix is selected"), 1) << log;
  EXPECT_EQ(CountOf(log, "Nudge Left ignored"), 1) << log;
  EXPECT_EQ(CountOf(log, "[Outputs] Undo "), 0) << log;
  EXPECT_EQ(CountOf(log, "Don't panic!"), 0) << log;
}

// ---- On an X display of the test's own ----

// The map's background, (0.15, 0.15, 0.15), as the window shows it.
constexpr uint32_t kMapBackground = 0x262626;

// The runs of map background down the column, at least `least` high.
std::vector<std::pair<int, int>> MapRuns(const testkit::XImage& image, int x, int least) {
  std::vector<std::pair<int, int>> runs;
  int start = -1;
  for (int y = 0; y <= image.height; ++y) {
    const bool map = y < image.height && image.at(x, y) == kMapBackground;
    if (map && start < 0) start = y;
    if (!map && start >= 0) {
      if (y - start >= least) runs.push_back({start, y});
      start = -1;
    }
  }
  return runs;
}

// The list rows' background as the window shows it.
constexpr uint32_t kRowBackground = 0x323232;

// The longest run of `colour` along the row y, left of `right`: its left
// and right ends (right exclusive); (0, 0) when none.
std::pair<int, int> LongestRun(const testkit::XImage& image, int y, int right, uint32_t colour) {
  std::pair<int, int> best{0, 0};
  int start = -1;
  for (int x = 0; x <= right; ++x) {
    const bool on = x < right && image.at(x, y) == colour;
    if (on && start < 0) start = x;
    if (!on && start >= 0) {
      if (x - start > best.second - best.first) best = {start, x};
      start = -1;
    }
  }
  return best;
}

// The capture's part left of x (the list, without the maps, which show the
// selection too).
testkit::XImage LeftPart(const testkit::XImage& image, int x) {
  testkit::XImage part;
  part.width = std::min(x, image.width);
  part.height = image.height;
  for (int y = 0; y < image.height; ++y)
    for (int i = 0; i < part.width; ++i) part.pixels.push_back(image.at(i, y));
  return part;
}

// Where the Outputs editor shows in a capture of the main window: the left
// edge of its maps, and a point of the first row's empty lower part (the
// row's background all across, below its mastering pop-up), to click; none
// when the capture is not of that editor (two maps, one above the other, in
// the window's right half, and a list of rows left of them).
struct OutputsEditorOnScreen {
  int mapLeft = 0;
  int rowX = 0, rowY = 0;
};
std::optional<OutputsEditorOnScreen> FindOutputsEditor(const testkit::XImage& image) {
  // A row's right end lies about 50 short of the maps at this window's size;
  // the panel above the list runs up to them.
  constexpr int kMapsLeast = 100, kRowWidest = 400, kEmptyLeast = 15, kGapLeast = 30;
  OutputsEditorOnScreen at;
  // A column through both maps' background: the surface drawn in the upper
  // map may cross the window's three-quarter line, so the columns either
  // side of it are tried too.
  int column = -1;
  std::vector<std::pair<int, int>> runs;
  for (int step = 0; column < 0 && step <= image.width / 4; step += 8)
    for (const int x : {image.width * 3 / 4 - step, image.width * 3 / 4 + step})
      if (column < 0 && x >= 0 && x < image.width && (runs = MapRuns(image, x, kMapsLeast)).size() >= 2) column = x;
  if (column < 0) return std::nullopt;
  const int y = runs[0].first + 10;
  at.mapLeft = column;
  while (at.mapLeft > 0 && image.at(at.mapLeft - 1, y) == kMapBackground) --at.mapLeft;
  // A row's empty part: lines of row background at least a row wide that
  // stop well short of the maps (the panel above the list reaches them).
  int start = -1;
  for (int line = 0; line <= image.height; ++line) {
    const auto run = line < image.height ? LongestRun(image, line, at.mapLeft, kRowBackground) : std::pair{0, 0};
    const bool empty = run.second - run.first >= kRowWidest && run.second < at.mapLeft - kGapLeast;
    if (empty && start < 0) start = line;
    if (!empty && start >= 0) {
      if (line - start >= kEmptyLeast) {
        at.rowY = (start + line) / 2;
        const auto middle = LongestRun(image, at.rowY, at.mapLeft, kRowBackground);
        at.rowX = (middle.first + middle.second) / 2;
        return at;
      }
      start = -1;
    }
  }
  return std::nullopt;
}

// On an X display, with an output selected by a click on its row in the
// Outputs tab: a nudge of the main menu reached by OSC while the mouse is
// still over that row, over neither map, says so and does nothing; the
// undo that follows finds no editor step to undo, and the show output stays
// the picture it was.
TEST_F(MainRoadOutputsEditor, OnAnXDisplayANudgeWithAMixSelectedAndTheMouseOffTheMapsChangesNothing) {
  ASSERT_TRUE(PlaceOutputWindowsBeside(home()));
  testkit::XServer x("2600x1400x24", kXStartLimit);
  if (!x.ready()) TESTKIT_SKIP_OR_FAIL(x.why());
  Program p(home(), resources(), {show().string()}, XProgramEnvironment(x));
  ASSERT_TRUE(p.started());
  ASSERT_TRUE(p.waitForLog("Render thread drawing frames", kXStartLimit)) << p.log();
  testkit::XClient operatorAt(x.display());
  ASSERT_TRUE(operatorAt.ready()) << operatorAt.why();
  ASSERT_TRUE(p.waitForLog("_osc._udp port 9000", kXStartLimit)) << p.log();
  ASSERT_TRUE(p.waitForLog("closing splashScreen", kXStartLimit)) << p.log();
  ASSERT_TRUE(p.waitForLog("player window: preview attached", kXStartLimit)) << p.log();
  ASSERT_TRUE(p.waitForLog("[Outputs] map 0: first frame", kXStartLimit)) << p.log();
  const auto first = firstPicture(p);
  ASSERT_TRUE(first) << p.log();
  // The main window comes forward with its preference tab; the Outputs tab
  // is the one before it.
  Udp tx;
  ASSERT_TRUE(MenuUntilLogged(p, tx, "/zp/menu/serverpreferences", "[Preferences] list of 'Zelo on ")) << p.log();
  std::optional<testkit::XWindow> main;
  const auto shown = Clock::now() + std::chrono::seconds(60);
  while (!main && Clock::now() < shown) {
    for (const testkit::XWindow& w : operatorAt.windows())
      if (w.name.rfind("Demo   \u2015   v", 0) == 0 || w.name == "Zelo" || w.name.rfind("Zelo [", 0) == 0) main = w;
    if (!main) std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  ASSERT_TRUE(main) << "no main window on the X display\n" << p.log();
  main = operatorAt.place(*main, 50, 50, 1100, 900);
  operatorAt.raise(*main);
  operatorAt.focus(*main);
  std::optional<OutputsEditorOnScreen> editor;
  const auto switched = Clock::now() + std::chrono::seconds(60);
  while (!editor && Clock::now() < switched) {
    operatorAt.focus(*main);  // an output window may have taken the keyboard meanwhile
    operatorAt.key(0xfe20, true);  // Control-Shift-Tab: the tab before
    if (const auto now = operatorAt.settledCapture(*main)) editor = FindOutputsEditor(*now);
  }
  ASSERT_TRUE(editor) << "the Outputs tab did not show\n" << p.log();
  // A click on the first row selects its output; the row shows it.
  const auto unselected = operatorAt.settledCapture(*main);
  ASSERT_TRUE(unselected);
  const testkit::XImage list = LeftPart(*unselected, editor->mapLeft);
  operatorAt.click(main->x + editor->rowX, main->y + editor->rowY);
  std::optional<testkit::XBox> row;
  const auto selected = Clock::now() + std::chrono::seconds(30);
  while (!row && Clock::now() < selected)
    if (const auto now = operatorAt.settledCapture(*main)) row = SelectedRowBand(list, LeftPart(*now, editor->mapLeft));
  ASSERT_TRUE(row) << "the click selected no row\n" << p.log();
  EXPECT_LE(row->top, editor->rowY) << "the list changed in lines " << row->top << " to " << row->bottom;
  EXPECT_GT(row->bottom, editor->rowY) << "the list changed in lines " << row->top << " to " << row->bottom;
  // The mouse stays on the row, left of the maps.
  menu(p, {"nudgeleft", "undo"});
  expectSamePicture(p, *first);
  EXPECT_EQ(p.terminate(), 0) << p.log();
  const std::string log = p.log();
  EXPECT_EQ(CountOf(log, "[Outputs] Nudge Left ignored: the mouse is over neither map"), 1) << log;
  EXPECT_EQ(CountOf(log, "Nudge Left ignored"), 1) << log;
  EXPECT_EQ(CountOf(log, "[Outputs] Undo "), 0) << log;
  EXPECT_EQ(CountOf(log, "Don't panic!"), 0) << log;
  EXPECT_EQ(ErrorLines(log), "");
}

}  // namespace
