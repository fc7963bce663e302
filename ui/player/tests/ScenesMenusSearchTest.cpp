// The scene list's find strip, its locating of missing clips, its menus and
// its OSC status line: the rules on the controller joined to the play side
// as at start-up, the widgets offscreen, panels and questions through a
// scripted presenter, clips and audio files in a temporary folder.
#include <gtest/gtest.h>

#include <QApplication>
#include <QContextMenuEvent>
#include <QLabel>
#include <QLayout>
#include <QMenu>
#include <QTest>
#include <QToolButton>
#include <QWidgetAction>
#include <deque>
#include <filesystem>
#include <fstream>

#include "app/Alerts.h"
#include "app/PlaySide.h"
#include "app/PlaythreadLock.h"
#include "app/StatusLine.h"
#include "core/UndoManager.h"
#include "core/UserDefaults.h"
#include "core/VTaskManager.h"
#include "show/Scene.h"
#include "show/ScenesPlaythread.h"
#include "show/ZeloTimeCodeInput.h"
#include "show/ZvUndoManager.h"
#include "show/tests/QuietPlayFixture.h"
#include "testkit/TempDir.h"
#include "ui/player/ScenesFindStrip.h"
#include "ui/player/ScenesMenus.h"
#include "ui/player/ScenesPanel.h"
#include "ui/player/ScenesTableModel.h"
#include "ui/player/ScenesView.h"
#include "ui/player/ScenesViewController.h"
#include "ui/toolkit/DesktopService.h"
#include "ui/toolkit/GraphicsContext.h"
#include "ui/toolkit/HudButtonCell.h"
#include "ui/toolkit/OverlayView.h"

using namespace zelo;
namespace fs = std::filesystem;

namespace {

using Controller = DScenesViewController;

// Keeps the key and mode of each recall in call order, so a test can compare the count before and
// after an action and look at the last key. The tests read the preview cell's list, since that is
// where a recalled scene is noted.
class Cell final : public QuietPlayFixture {
 public:
  void recallScene(const std::string& key, uint32_t mode) override { recalls.push_back({key, mode}); }
  std::vector<std::pair<std::string, uint32_t>> recalls;
};

// Questions answered in turn (then `response`), file panels answered with
// `files`, prints noted.
class Presenter : public AlertPresenter {
 public:
  // The text kept is the informative one, not the headline, so expectations on `asked` compare the
  // detail text. The queue goes first, one answer for each question; once it is empty, `response`
  // answers the rest. `suppress` goes back with each answer, as if the alert's checkbox were
  // ticked.
  AlertAnswer runAlert(const AlertRequest& r) override {
    asked.push_back(r.informative);
    int answer = response;
    if (!responses.empty()) {
      answer = responses.front();
      responses.pop_front();
    }
    return {answer, suppress};
  }
  std::optional<std::string> runSavePanel(const std::string&) override { return std::nullopt; }
  // The whole request is kept so that a test can check its message, start folder, types and
  // multiple-selection flag. `files` comes back unfiltered, so a test can hand over a folder or a
  // name the panel would not offer; an empty list stands for a panel closed without a choice.
  std::vector<std::string> runFileChoicePanel(const FileChoiceRequest& r, QWidget*) override {
    panels.push_back(r);
    return files;
  }
  void printView(QWidget* view, const std::string& job) override { printed.push_back({view, job}); }

  std::vector<std::string> asked;
  std::deque<int> responses;
  int response = kAlertFirstButton;
  bool suppress = false;
  std::vector<std::string> files;
  std::vector<FileChoiceRequest> panels;
  std::vector<std::pair<QWidget*, std::string>> printed;
};

// One entry for each call, holding all the paths of that call. The number of entries therefore
// also shows when a command revealed nothing.
class Revealed : public DesktopService {
 public:
  void revealInFileViewer(const std::vector<std::string>& paths) override { calls.push_back(paths); }
  std::vector<std::vector<std::string>> calls;
};

// The answers of the locating question by button position. Cancel is the first button, which is
// also the presenter's default response, so a test that wants a relink by question has to set
// another answer.
constexpr int kCancel = kAlertFirstButton, kSkip = kAlertFirstButton + 1, kClosest = kAlertFirstButton + 2,
              kOrder = kAlertFirstButton + 3;

class ScenesMenusSearchTest : public ::testing::Test {
 protected:
  // The controller is emptied before it wakes with this test's own defaults file, so no stored
  // preference comes from another test. The play side and its fixtures are joined next, and the
  // scenes are loaded last but for the menu hooks, when the undo manager, presenter and status
  // line are already in place.
  void SetUp() override {
    VTaskManager::instance();
    DScenesPlaythread::instance().setHooks({});
    DScenesPlaythread::instance().reset();
    table.reset();
    table.awakeFromNib(&defaults, false);
    side.setUp(&generator);
    InstallSceneListController(side, &generator);
    server->layers = {preview, program};
    side.setFixtures({server}, {server, preview, program});
    side.runPlayThread(true);
    table.setFlashScheduler([](float, std::function<void()>) {});
    undo = ZvUndoManager::make();
    undo->setGroupsByEvent(false);
    ZvUndoManager::setApplicationUndoManager(undo);
    SetAlertPresenter(&presenter);
    SetDesktopService(&revealed);
    SetStatusLine(&statusLine);
    // A fixed clock keeps the status line's time from moving while a test runs.
    statusLine.setClock([] { return uint64_t{1000}; });
    loadScenes(8);
    // Jobs that would be delayed run at once, inside the call that asks for them, so a test can
    // check their effect on its next line.
    table.sceneMenuHooks().later = [](double, std::function<void()> job) { job(); };
    table.sceneMenuHooks().gearButtonNote = [this](const std::string& text) { notes.push_back(text); };
  }
  // The presenter, the desktop service and the status line are members of this fixture but are
  // reached through global pointers, so those pointers are cleared before the members are
  // destroyed. The engine and the controller are singletons that outlive the test and are reset
  // for the next one.
  void TearDown() override {
    SetStatusLine(nullptr);
    SetDesktopService(nullptr);
    SetAlertPresenter(nullptr);
    ZvUndoManager::setApplicationUndoManager(nullptr);
    side.tearDown();
    DScenesPlaythread::instance().setHooks({});
    DScenesPlaythread::instance().reset();
    table.reset();
  }
  // n scenes, ids 601 ..., cue numbers 1 ... n, names "Scene 1" ...
  void loadScenes(int n) {
    // The dictionary is keyed by the id as text, and sortIndex gives the row. Row r thus holds id
    // 601 + r and cue r + 1: row 4 is scene 605 with cue 5, which is how the tests turn a recalled
    // key back into a row.
    Value scenes = Value::dictionary();
    for (int i = 0; i < n; ++i) {
      Value s = Value::dictionary();
      s.set("uniqueID", Value(std::to_string(601 + i)));
      s.set("sortIndex", Value(std::to_string(i)));
      s.set("cueNum", Value(std::to_string(i + 1)));
      s.set("name", Value("Scene " + std::to_string(i + 1)));
      scenes.set(std::to_string(601 + i), s);
    }
    table.setScenes(scenes, &PlaythreadLock());
  }
  std::shared_ptr<DScene> row(int64_t r) { return table.sceneAtRow(r); }
  // A file of that name in the temporary folder (made unless `make` is off).
  std::string file(const std::string& name, bool make = true) {
    const std::string path = (dir / name).string();
    // The folder is made even when the file is not. A missing clip can so have a folder that
    // exists, which the tests on the panel's start folder rely on.
    fs::create_directories(fs::path(path).parent_path());
    if (make) std::ofstream(path) << "x";
    return path;
  }
  // A clip of the list's own, numbered as an added one is (from 56320).
  void setClip(int64_t r, const std::string& path) {
    row(r)->setText(DScene::kClip, path);
    // A number the scene already has is kept, so setting a second clip on a row does not renumber
    // it. A first clip on row 2 gets 56322.
    if (row(r)->filenum() == 0) row(r)->setFilenum(int32_t(56320 + r));
    // The warning is worked out again from the disk here, so the file has to be made or left out
    // before the clip is set.
    table.updateClipWarning(row(r));
  }
  // A command-click adds a row to the multi-selection.
  void select(std::initializer_list<int64_t> rows) {
    bool first = true;
    for (int64_t r : rows) {
      // The flag is set again before each simulated click. The first click comes without the
      // command key and starts a new selection; the later ones carry it and extend that selection.
      // The returned proposal is not needed, since the tests work with the state the controller
      // keeps.
      table.mutableTable().isLeftMouseDownSelecting = true;
      Controller::SelectionEvent e;
      e.type = Controller::SelectionEvent::kLeftMouseDown;
      e.command = !first;
      e.column = std::string("2");
      e.clickedRow = r;
      table.selectionIndexesForProposedSelection({r}, e);
      first = false;
    }
  }

  // The order of the members matters: the defaults file lies inside `dir` and the status line
  // takes the address of `statusField`, so each must be declared after what it uses. Destruction
  // runs the other way round.
  testkit::TempDir dir;
  UserDefaults defaults{dir / "defaults.plist"};
  Controller& table = Controller::instance();
  ZeloTimeCodeInput generator;
  PlaySide side;
  std::shared_ptr<Cell> server = std::make_shared<Cell>(), preview = std::make_shared<Cell>(),
                        program = std::make_shared<Cell>();
  std::shared_ptr<ZvUndoManager> undo;
  Presenter presenter;
  Revealed revealed;
  QLabel statusField;
  StatusLine statusLine{&statusField};
  std::vector<std::string> notes;
};

}  // namespace

// ---- Search ----

TEST_F(ScenesMenusSearchTest, TheCueNumberRuleAndTheColon) {
  ASSERT_TRUE(table.searchByCueNumberOn()) << "set-up stores both search defaults YES";
  ASSERT_TRUE(table.searchRecallsSceneOn());
  struct Case {
    const char *cell, *search;
    int column;
    bool cueNumbers, match;
  };
  const Case cases[] = {
      {"12", "12", kColumnCue, true, true},
      {"Scene 12", "12", kColumnName, true, false},     // a name never matches a cue number
      {"112", "12", kColumnCue, true, false},           // nor another cue containing its digits
      {"12.5", "12", kColumnCue, true, false},
      {"12.5", "12.5", kColumnCue, true, true},
      {"at 1:00 sharp", "1:00", kColumnComment, true, true},  // a time is plain text
      {"Scene 12", "12", kColumnName, false, true},     // the box off: plain text
      {"Intro", "intro", kColumnName, true, true},      // no cue number: plain text
  };
  // The box is set before each case because the match depends on it as well as on the text and the
  // column. The pair "Scene 12" and "12" in the name column shows this: no match with the box on,
  // a match with it off.
  for (const Case& c : cases) {
    table.searchByCueNumber(c.cueNumbers);
    EXPECT_EQ(table.customMatchString(c.cell, c.search, c.column, 0), c.match) << c.cell << " / " << c.search;
  }
  table.searchByCueNumber(false);
  // The fallback passed here is true, so a false result can come only from a stored value and not
  // from a missing key.
  EXPECT_FALSE(defaults.boolValue("toSearchByCueNumber", true)) << "the box's state is stored";
}

// The field's text is set before the row and column because it decides what is kept: with "intro"
// the row 5 stays 5, with "12" the same row reads back as 0. The sanity key comes last, since
// nothing can be stored after it.
TEST_F(ScenesMenusSearchTest, TheSearchPositionKeepsOnlyItsKeys) {
  EXPECT_FALSE(table.searchValue("virtSearchRow"));
  table.setSearchValue("virtSearchString", std::nullopt);
  table.setSearchValue("toScenesTable", Value(std::string("x")));
  EXPECT_FALSE(table.searchValue("toScenesTable")) << "no key names a member";
  table.setSearchFieldText("intro");
  table.setSearchValue("virtSearchRow", Value(int64_t{5}));
  table.setSearchValue("virtSearchColumn", Value(int64_t{2}));
  EXPECT_EQ(table.searchValue("virtSearchRow")->intValue(), 5);
  table.setSearchValue("virtSearchRow", std::nullopt);
  EXPECT_FALSE(table.searchValue("virtSearchRow"));
  // A cue number is always looked for from the top.
  table.setSearchFieldText("12");
  table.setSearchValue("virtSearchRow", Value(int64_t{5}));
  EXPECT_EQ(table.searchValue("virtSearchRow")->intValue(), 0);
  // The column was last set to 2 under the text "intro", yet it reads as 0 once the text is a cue
  // number, although only the row was stored again.
  EXPECT_EQ(table.searchValue("virtSearchColumn")->intValue(), 0);
  table.setSearchValue("deallocSanityCheck", Value(true));
  table.setSearchValue("virtSearchString", Value(std::string("late")));
  EXPECT_FALSE(table.searchValue("virtSearchString")) << "nothing is stored while the list goes away";
}

TEST_F(ScenesMenusSearchTest, HighlightsNeedTheFocusAndRecallFollowsReturnOnce) {
  table.searchFieldFocusChanged(true);
  table.setSearchFieldText("scene 1");
  double now = 5000;
  // The clock reads `now` by reference, so adding to `now` moves the controller's time forward
  // without waiting.
  table.setClock([&now] { return now; });
  EXPECT_FALSE(table.searchText("Scene", kColumnName, 0)) << "a cell shorter than the text";
  // Letter case is ignored: "scene 1" is found after the three characters of "My ", so the range
  // starts at 3 and covers the seven characters of "Scene 1", without the final 2.
  const auto h = table.searchText("My Scene 12", kColumnName, 3);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->start, 3);
  EXPECT_EQ(h->length, 7);
  table.searchFieldFocusChanged(false);
  EXPECT_FALSE(table.searchText("My Scene 12", kColumnName, 3)) << "no highlight without the field's focus";
  table.searchFieldFocusChanged(true);

  // Typing never recalls; Return then the found row within a second recalls once.
  table.setPlaceholderRow(2);
  // Counts are compared with this starting value, so recalls made earlier do not matter.
  const size_t before = preview->recalls.size();
  table.searchText("Scene 13", kColumnName, 2);
  EXPECT_EQ(preview->recalls.size(), before);
  table.searchFieldReturnPressed();
  now += 0.5;
  // Row 5 has matching text half a second after Return but is not the found row. It recalls
  // nothing and does not use up the Return either, as the next call for row 2 still recalls scene
  // 603.
  table.searchText("Scene 13", kColumnName, 5);
  EXPECT_EQ(preview->recalls.size(), before) << "only the row the search found";
  table.searchText("Scene 13", kColumnName, 2);
  ASSERT_EQ(preview->recalls.size(), before + 1);
  EXPECT_EQ(preview->recalls.back().first, "603");
  EXPECT_EQ(table.table().selectedRowIndexes, std::set<int64_t>{2});
  table.searchText("Scene 13", kColumnName, 2);
  EXPECT_EQ(preview->recalls.size(), before + 1) << "once";
  table.searchFieldReturnPressed();
  // Return was pressed at 5000.5 and the clock now stands at 5002, which is past the one second a
  // Return stays good for.
  now += 1.5;
  table.searchText("Scene 13", kColumnName, 2);
  EXPECT_EQ(preview->recalls.size(), before + 1) << "too late";
  table.searchRecallsScene(false);
  table.searchFieldReturnPressed();
  table.searchText("Scene 13", kColumnName, 2);
  EXPECT_EQ(preview->recalls.size(), before + 1) << "the recall box is off";
}

TEST_F(ScenesMenusSearchTest, TheFindStripSearchesTheTableAndShowsItsOptions) {
  // One row has 12 in its name and a later row has it as its cue number. Which row a search for
  // "12" finds therefore tells which matching rule was used: row 6 by cue number, row 2 by plain
  // text.
  row(2)->setName("Scene 12 reprise");
  row(6)->setCueNum(1200);  // cue 12
  DScenesPanel panel(table);
  panel.resize(900, 500);
  panel.QWidget::show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
  DScenesFindStrip& strip = *panel.toFindStrip;
  const int headerHeight = strip.height(), tableHeight = panel.table()->height();
  EXPECT_FALSE(strip.toSearchOptionsStrip->isVisible()) << "hidden at start";

  // The disclosure shows the options: 30 more for the header, 30 less for the table.
  strip.toFindDisclosure->click();
  // The layout is applied at once, so the new heights can be read without waiting for the event
  // loop. The same is needed after the options are hidden again.
  panel.layout()->activate();
  EXPECT_TRUE(strip.toSearchOptionsStrip->isVisible());
  EXPECT_EQ(strip.height(), headerHeight + DScenesFindStrip::kOptionsStripHeight);
  EXPECT_EQ(panel.table()->height(), tableHeight - DScenesFindStrip::kOptionsStripHeight);
  EXPECT_TRUE(strip.toSearchByCueNumber->isChecked());
  table.searchIsFirstResponder(false);
  table.searchFieldFocusChanged(false);
  panel.refresh();
  EXPECT_TRUE(strip.toSearchOptionsStrip->isVisible()) << "only the disclosure hides it";
  strip.toFindDisclosure->click();
  panel.layout()->activate();
  EXPECT_FALSE(strip.toSearchOptionsStrip->isVisible());
  EXPECT_EQ(strip.height(), headerHeight);

  // Cue number 12: only cue 12's number cell, from the first row every time.
  strip.toSearchField->setText("12");
  strip.search();
  EXPECT_EQ(table.placeholderRow(), 6);
  EXPECT_EQ(table.searchValue("virtSearchRow")->intValue(), 0) << "the next search starts at the top";
  // A repeated search has to find row 6 again. If it went on from the last hit instead of the top,
  // it would start past the cue.
  strip.search();
  EXPECT_EQ(table.placeholderRow(), 6);
  EXPECT_EQ(table.searchValue("virtSearchString")->stringValue(), "12");
  // The box off: the name matches first.
  strip.toSearchByCueNumber->click();
  strip.toSearchField->setText("12");
  // The earlier hit is wiped first, so a placeholder row of 2 can come only from this search.
  table.setPlaceholderRow(Controller::kNotFound);
  strip.search();
  EXPECT_EQ(table.placeholderRow(), 2);
  strip.toSearchField->setText("");
  strip.search();
  EXPECT_FALSE(table.searchValue("virtSearchString")) << "an empty text stops the search";

  // A match is drawn on the dark blue background while the field has the focus.
  strip.toSearchField->setText("reprise");
  strip.search();
  // The highlight depends on the field's focus, which is reported by hand here since no one clicks
  // into the field. It has to come before the grab below.
  table.searchFieldFocusChanged(true);
  const QRect cell = panel.table()->visualRect(panel.table()->sceneModel()->index(2, kColumnName));
  // Only the name cell of row 2 is grabbed, so blue drawn elsewhere in the table cannot count.
  // Text covers part of the background, and smoothed edges differ in colour, so the test asks for
  // more than 20 exact pixels and not for a full cell.
  const QImage image = panel.table()->viewport()->grab(cell).toImage();
  int found = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if (image.pixelColor(x, y) == QColor(0, 0, 0x77)) ++found;
  EXPECT_GT(found, 20);
}

TEST_F(ScenesMenusSearchTest, TheSearchMenuHoldsTheRecents) {
  DScenesSearchField field;
  QMenu* menu = field.searchMenuTemplate();
  ASSERT_EQ(menu->title(), "Search Menu");
  std::vector<std::pair<QString, int>> items;
  // Separators have their text replaced by "-" so that they can be compared in one list with the
  // other items and their tags.
  for (QAction* a : menu->actions()) items.push_back({a->isSeparator() ? "-" : a->text(), a->data().toInt()});
  const std::vector<std::pair<QString, int>> expected = {
      {"Clear", 1002}, {"-", 1000}, {"Recent Searches", 1000}, {"Recents", 1001}};
  EXPECT_EQ(items, expected);
  field.addRecentSearch("12");
  field.addRecentSearch("intro");
  // Adding "12" again does not make a second entry but brings it back to the front: after 12,
  // intro, 12 the list reads 12, intro.
  field.addRecentSearch("12");
  // The caller owns the menu built for showing. In it the template's "Recents" item gives way to
  // the stored searches, so that word is absent from the expected texts.
  std::unique_ptr<QMenu> shown(field.makeSearchMenu());
  QStringList texts;
  for (QAction* a : shown->actions())
    if (!a->isSeparator()) texts << a->text();
  EXPECT_EQ(texts, QStringList({"Clear", "Recent Searches", "12", "intro"}));
  shown->actions().front()->trigger();
  EXPECT_TRUE(field.recentSearches().isEmpty());
}

// ---- Locating missing clips ----

TEST_F(ScenesMenusSearchTest, OneMissingSceneTakesAFileOfAnotherNameWithoutAQuestion) {
  // The clip's folder is made but not the file, so the scene counts as missing while the panel
  // still has a folder to start in.
  setClip(1, file("old/gone.mov", false));
  const std::string moved = file("new/found.mov");
  presenter.files = {moved};
  table.selectRow(1, 0.2f, false, true);
  table.mainMenuAction(Controller::kTagLocateClip);
  ASSERT_EQ(presenter.panels.size(), 1u);
  const FileChoiceRequest& panel = presenter.panels[0];
  EXPECT_EQ(panel.message, "Locate missing clip '" + (dir / "old/gone.mov").string() + "'");
  EXPECT_EQ(panel.startFolder, (dir / "old").string()) << "the clip's nearest folder that exists";
  EXPECT_FALSE(panel.allowsMultipleSelection);
  EXPECT_TRUE(std::find(panel.allowedTypes.begin(), panel.allowedTypes.end(), "mov") != panel.allowedTypes.end());
  EXPECT_TRUE(presenter.asked.empty());
  EXPECT_EQ(row(1)->clip(), std::optional<std::string>(moved));
  EXPECT_FALSE(row(1)->text(DScene::kClipWarning));
  EXPECT_NE(row(1)->filenum(), 0);
  // The relink was recorded as an edit, so one undo brings the missing path back.
  undo->undo();
  EXPECT_EQ(row(1)->clip(), std::optional<std::string>((dir / "old/gone.mov").string()));
}

TEST_F(ScenesMenusSearchTest, ExactNamesRelinkSilentlyUnlessEveryClipIsThere) {
  std::vector<std::string> chosen;
  for (int i = 0; i < 3; ++i) {
    setClip(i, file("old/clip" + std::to_string(i) + ".mov", false));
    chosen.push_back(file("new/clip" + std::to_string(i) + ".mov"));
  }
  // The files are handed over in another order than the scenes. Pairing by position would give
  // scene 0 the file clip2.mov, so the right result shows that names decide.
  presenter.files = {chosen[2], chosen[0], chosen[1]};
  select({0, 1, 2});
  table.mainMenuAction(Controller::kTagLocateClip);
  ASSERT_EQ(presenter.panels.size(), 1u);
  EXPECT_EQ(presenter.panels[0].message, "Locate missing clips");
  EXPECT_TRUE(presenter.panels[0].allowsMultipleSelection);
  EXPECT_TRUE(presenter.asked.empty());
  for (int i = 0; i < 3; ++i) EXPECT_EQ(row(i)->clip(), std::optional<std::string>(chosen[size_t(i)])) << i;

  // All present now: each target is asked, unless Apply to All is ticked.
  const std::vector<std::string> again = {file("again/clip0.mov"), file("again/clip1.mov"), file("again/clip2.mov")};
  presenter.files = again;
  // The new files have the same names as the present clips, so the closest match gives each scene
  // the file of its own name.
  presenter.response = kClosest;
  select({0, 1, 2});
  table.mainMenuAction(Controller::kTagLocateClip);
  EXPECT_EQ(presenter.panels.back().message, "Select file(s) to replace selected clips");
  EXPECT_EQ(presenter.asked, std::vector<std::string>({"Replace clip 'clip0.mov'?", "Replace clip 'clip1.mov'?",
                                                        "Replace clip 'clip2.mov'?"}));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(row(i)->clip(), std::optional<std::string>(again[size_t(i)])) << i;
  presenter.asked.clear();
  // With the box ticked, the answer to the first question also serves the remaining two scenes,
  // hence one question for three clips.
  presenter.suppress = true;
  presenter.files = chosen;
  select({0, 1, 2});
  table.mainMenuAction(Controller::kTagLocateClip);
  EXPECT_EQ(presenter.asked.size(), 1u) << "Apply to All asks once";
  EXPECT_EQ(row(2)->clip(), std::optional<std::string>(chosen[2]));
}

TEST_F(ScenesMenusSearchTest, OrderOfSelectionClosestMatchNamesAndCancel) {
  for (int i = 0; i < 4; ++i) setClip(i, file("old/take" + std::to_string(i) + ".mov", false));
  // The scene's name contains its clip's file name followed by more text. The relink swaps that
  // part alone, giving "b.mov live", while row 0's name, which holds no file name, stays as it is.
  row(1)->setName("take1.mov live");
  const std::string a = file("new/a.mov"), b = file("new/b.mov");
  presenter.files = {a, b};
  presenter.response = kOrder;
  presenter.suppress = true;
  select({0, 1, 2});
  // The scenes are passed as rows 2, 0, 1, yet the question names take0.mov and row 0 takes the
  // first file: positions are counted in list order, not in the order passed. Three scenes share
  // two files, so positions 0, 1 and 2 get a, b and b again.
  table.locateClips(presenter.files, {row(2), row(0), row(1)});
  EXPECT_EQ(presenter.asked, std::vector<std::string>{"Note: an exact match was not found for clip 'take0.mov'"});
  EXPECT_EQ(row(0)->clip(), std::optional<std::string>(a)) << "position 0 takes file 0";
  EXPECT_EQ(row(1)->clip(), std::optional<std::string>(b));
  EXPECT_EQ(row(2)->clip(), std::optional<std::string>(b)) << "then the last file";
  EXPECT_EQ(row(1)->name(), std::optional<std::string>("b.mov live")) << "the name follows the file";
  EXPECT_EQ(row(0)->name(), std::optional<std::string>("Scene 1"));
  undo->undo();
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(row(i)->clip(), std::optional<std::string>((dir / ("old/take" + std::to_string(i) + ".mov")).string()))
        << "one undo group, " << i;
  EXPECT_EQ(row(1)->name(), std::optional<std::string>("take1.mov live"));

  // Closest: letter case counts for nothing, and the first of equal distance wins.
  const std::string upper = file("old/TAKE3.MOV"), suffixed = file("old/take3.mov.bak");
  presenter.suppress = false;
  presenter.response = kClosest;
  table.locateClips({upper, suffixed}, {row(3)});
  EXPECT_EQ(row(3)->clip(), std::optional<std::string>(upper));

  // Cancel keeps what was relinked before it.
  presenter.responses = {kOrder, kSkip, kCancel};
  for (int i = 0; i < 3; ++i) setClip(i, file("old/take" + std::to_string(i) + ".mov", false));
  table.locateClips({a, b}, {row(0), row(1), row(2)});
  EXPECT_EQ(row(0)->clip(), std::optional<std::string>(a));
  EXPECT_EQ(row(1)->clip(), std::optional<std::string>((dir / "old/take1.mov").string())) << "skipped";
  EXPECT_EQ(row(2)->clip(), std::optional<std::string>((dir / "old/take2.mov").string())) << "cancelled";
}

TEST_F(ScenesMenusSearchTest, FoldersAndEmptyChoicesChangeNothing) {
  setClip(0, file("old/x.mov", false));
  // All the scene's stored keys are kept for the comparison, so a change to its name, number or
  // warning would show as well as one to its clip.
  const Dictionary before = row(0)->encodeKeys();
  table.selectRow(0, 0.2f, false, true);
  // The first round is a panel closed without a choice.
  presenter.files = {};
  table.mainMenuAction(Controller::kTagLocateClip);
  // The folder's name ends in .mov, so its extension alone would let it pass; it has to be turned
  // down for being a folder.
  fs::create_directories(dir / "folder.mov");
  presenter.files = {(dir / "folder.mov").string()};
  table.mainMenuAction(Controller::kTagLocateClip);
  EXPECT_EQ(presenter.panels.size(), 2u);
  EXPECT_EQ(row(0)->encodeKeys(), before);
  EXPECT_FALSE(undo->canUndo());
}

// ---- Menus ----

TEST_F(ScenesMenusSearchTest, ContextMenusTargetTheRightClickedSceneTheSceneMenuTheSelection) {
  DScenesPanel panel(table);
  panel.resize(900, 500);
  panel.QWidget::show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
  DScenesMenus& menus = DScenesMenus::instance();
  // Collects a menu's items by tag and drops those without one, such as separators. It does not go
  // into submenus, which is why tag 160 of the OSC submenu is absent from the expected set and is
  // looked up by itself.
  auto tagged = [](QMenu* m) {
    std::map<int, QAction*> out;
    for (QAction* a : m->actions())
      if (a->data().toInt() != 0) out[a->data().toInt()] = a;
    return out;
  };

  // An empty area: the copied "Scene" items and the own ones, all tagged
  // ones disabled but Print.
  std::unique_ptr<QMenu> empty(menus.menuForTableEvent(panel.table(), QPoint(10, 480)));
  EXPECT_EQ(empty->title(), "right click menu");
  std::map<int, QAction*> items = tagged(empty.get());
  std::set<int> tags;
  for (const auto& [tag, a] : items) tags.insert(tag);
  EXPECT_EQ(tags, std::set<int>({145, 146, 147, 150, 151, 201, 203, 210, 211, 212, 220, 221, 302}));
  // Without a scene under the pointer just the item that needs none, Print with tag 220, may be
  // chosen.
  for (const auto& [tag, a] : items) EXPECT_EQ(a->isEnabled(), tag == 220) << tag;
  QAction* osc = nullptr;
  for (QAction* a : empty->actions())
    if (a->menu() && a->text() == "OSC Remote Control") osc = a->menu()->actions().value(0);
  ASSERT_TRUE(osc);
  EXPECT_EQ(osc->data().toInt(), 160);

  // A right click on a scene that is not the selected one acts on it; the
  // same item of the "Scene" menu acts on the selection.
  table.selectRow(1, 0.2f, false, true);
  const QPoint onRow4 = panel.table()->visualRect(panel.table()->sceneModel()->index(4, kColumnName)).center();
  // The real right click: the press selects nothing, the menu pops up.
  QWidget* viewport = panel.table()->viewport();
  QTest::mousePress(viewport, Qt::RightButton, {}, onRow4);
  QContextMenuEvent click(QContextMenuEvent::Mouse, onRow4, viewport->mapToGlobal(onRow4));
  QApplication::sendEvent(viewport, &click);
  QTest::mouseRelease(viewport, Qt::RightButton, {}, onRow4);
  auto* popup = qobject_cast<QMenu*>(QApplication::activePopupWidget());
  ASSERT_TRUE(popup);
  EXPECT_EQ(popup->title(), "right click menu");
  EXPECT_EQ(table.table().selectedRowIndexes, std::set<int64_t>{1});
  popup->close();
  // The menu is built again by a direct call, so the test owns it and can trigger its items
  // without a popup staying open. The click's row is remembered as the scene's key, 601 + 4, and
  // not as a row number.
  std::unique_ptr<QMenu> menu(menus.menuForTableEvent(panel.table(), onRow4));
  EXPECT_EQ(table.rightClickedSceneKey(), std::optional<std::string>("605"));
  EXPECT_EQ(table.rightClickTargetRow(), 4);
  items = tagged(menu.get());
  for (const auto& [tag, a] : items) EXPECT_TRUE(a->isEnabled()) << tag;
  EXPECT_EQ(table.table().selectedRowIndexes, std::set<int64_t>{1}) << "a right click selects nothing";
  items[302]->trigger();
  EXPECT_EQ(preview->recalls.back().first, "605");
  // Once the command has run, the remembered right click is dropped, so it cannot steer a later
  // command.
  EXPECT_FALSE(table.rightClickedSceneKey());
  QMenu* sceneMenu = menus.sceneMenu();
  ASSERT_EQ(sceneMenu->title(), "Scene");
  // Called by hand in place of opening the menu; it is this step that makes the items act on the
  // selection.
  menus.menuNeedsUpdate(sceneMenu);
  for (QAction* a : sceneMenu->actions())
    if (a->data().toInt() == 302) a->trigger();
  EXPECT_EQ(preview->recalls.back().first, "605") << "the selection (now row 4)";
  // The recall above moved the selection to row 4, so both targets were the same scene. Selecting
  // row 1 again while the right click is on row 4 separates them: 602 means the selection was
  // used, 605 would mean the right click was.
  table.selectRow(1, 0.2f, false, true);
  std::unique_ptr<QMenu> again(menus.menuForTableEvent(panel.table(), onRow4));
  menus.menuNeedsUpdate(sceneMenu);
  EXPECT_FALSE(table.rightClickedSceneKey()) << "opening the Scene menu forgets the right click";
  for (QAction* a : sceneMenu->actions())
    if (a->data().toInt() == 302) a->trigger();
  EXPECT_EQ(preview->recalls.back().first, "602");
  for (QAction* a : sceneMenu->actions()) EXPECT_EQ(a->text().contains('/'), false) << a->text().toStdString();

  // The gear button's menu targets the selected scene; Print prints the table.
  std::unique_ptr<QMenu> gear(menus.menuForGearButton());
  EXPECT_EQ(table.rightClickedSceneKey(), std::optional<std::string>("602"));
  tagged(gear.get())[220]->trigger();
  ASSERT_EQ(presenter.printed.size(), 1u);
  EXPECT_EQ(presenter.printed[0].first, panel.table());
}

TEST_F(ScenesMenusSearchTest, RecallPreviousSceneTogglesItsDefaultWithAStatus) {
  DScenesPlaythread& engine = DScenesPlaythread::instance();
  // A recognisable start time is set first: switching the preference on must leave the 12 alone,
  // and switching it off must replace it with -1.
  engine.setUnstableStartTime(12.0);
  table.mainMenuAction(Controller::kTagRecallPreviousOnRestart);
  EXPECT_TRUE(engine.recallPreviousSceneOnTimecodeRestart());
  // A second defaults object is opened on the same file, so the value is read from disk and not
  // from the memory of the first.
  EXPECT_TRUE(UserDefaults(dir / "defaults.plist").boolValue("kRecallPreviousSceneOnTimecodeRestart"))
      << "synchronised to the file";
  EXPECT_EQ(statusLine.text(), "Preference ON: Recall Previous Scene on Timecode Start/Restart");
  EXPECT_EQ(engine.unstableStartTime(), 12.0);
  table.mainMenuAction(Controller::kTagRecallPreviousOnRestart);
  EXPECT_FALSE(defaults.boolValue("kRecallPreviousSceneOnTimecodeRestart", true));
  EXPECT_EQ(statusLine.text(), "Preference OFF: Recall Previous Scene on Timecode Start/Restart");
  EXPECT_EQ(engine.unstableStartTime(), -1.0) << "on to off forgets the start";
}

TEST_F(ScenesMenusSearchTest, CommandsWithoutASceneWarnOrDoNothing) {
  table.deselectRow();
  for (int tag : {145, 146, 147, 150, 151}) {
    statusField.clear();
    table.mainMenuAction(tag);
    EXPECT_EQ(statusLine.text(), "No preview clip(s) selected") << tag;
    EXPECT_EQ(statusLine.color(), StatusLine::kWarningColor);
  }
  // Fired between the menu's openings: they log and leave the list alone.
  const size_t recalls = preview->recalls.size();
  // These tags are disabled in a menu opened with no scene, so calling the action directly is how
  // the test reaches them. The checks after it cover what they could have changed: rows, recalls,
  // link choosing, undo steps and panels.
  for (int tag : {201, 203, 210, 211, 212, 302}) table.mainMenuAction(tag);
  EXPECT_EQ(table.rowCount(), 8u);
  EXPECT_EQ(preview->recalls.size(), recalls);
  EXPECT_FALSE(table.table().isChoosingLinkDestination);
  EXPECT_FALSE(undo->canUndo());
  EXPECT_TRUE(presenter.panels.empty());
}

TEST_F(ScenesMenusSearchTest, RevealDuplicateAndThumbnailCommands) {
  const std::string clip = file("media/one.mov"), audio = file("media/one.wav");
  row(0)->setText(DScene::kAudioPath, audio);
  setClip(0, clip);
  table.selectRow(0, 0.2f, false, true);
  table.mainMenuAction(Controller::kTagRevealInFileViewer);
  ASSERT_EQ(revealed.calls.size(), 1u);
  // One call carries both files, the clip first and its audio second.
  EXPECT_EQ(revealed.calls[0], std::vector<std::string>({clip, audio}));
  // A missing clip in a missing folder shows its folder that exists; none at all, the note.
  setClip(1, (dir / "gone/two.mov").string());
  table.selectRow(1, 0.2f, false, true);
  table.mainMenuAction(Controller::kTagRevealInFileViewer);
  EXPECT_EQ(revealed.calls.back(), std::vector<std::string>{dir.path().string()});
  setClip(2, "/nonexistent-zelo/two.mov");
  table.selectRow(2, 0.2f, false, true);
  table.mainMenuAction(Controller::kTagRevealInFileViewer);
  // The count stays at 2 because no folder of this path exists below the root. The root itself is
  // not shown; the gear button's note takes the place of the reveal.
  EXPECT_EQ(revealed.calls.size(), 2u);
  EXPECT_EQ(notes, std::vector<std::string>{"Note: file not found.  Path:\n/nonexistent-zelo/two.mov"});

  // Duplicate: a copy after the scene, with its clip.
  table.selectRow(0, 0.2f, false, true);
  table.mainMenuAction(Controller::kTagDuplicateClip);
  ASSERT_EQ(table.rowCount(), 9u);
  EXPECT_EQ(row(1)->clip(), std::optional<std::string>(clip));
  EXPECT_NE(row(1)->uniqueID(), 601u);
  // The copy went in at row 1 with an id of its own, which moved scene 602 down to row 2.
  EXPECT_EQ(row(2)->uniqueID(), 602u);

  // 201 clears the thumbnail.
  row(0)->setImageData(Data{1, 2, 3});
  table.selectRow(0, 0.2f, false, false);
  table.mainMenuAction(Controller::kTagClearThumbnail);
  EXPECT_FALSE(row(0)->imageData());
}

TEST_F(ScenesMenusSearchTest, SidecarAudioFilesComeAndGoAsOneEditEach) {
  const std::string still = file("stills/red.png");
  const std::string audio = file("sound/voice.wav");
  setClip(3, still);
  // The audio file is missing but its folder exists, since voice.wav was made there. The panel
  // must start in this folder and not in the clip's "stills" folder.
  row(3)->setText(DScene::kAudioPath, (dir / "sound/missing.wav").string());
  table.selectRow(3, 0.2f, false, false);
  presenter.files = {audio};
  // Grouping by event is off in this fixture, so the group is opened by hand around the command.
  // All it changes then becomes a single undo step.
  undo->beginUndoGrouping();
  table.mainMenuAction(Controller::kTagSetSidecarAudio);
  undo->endUndoGrouping();
  ASSERT_EQ(presenter.panels.size(), 1u);
  EXPECT_EQ(presenter.panels[0].message, "Select a sidecar audio file to play with clip");
  EXPECT_EQ(presenter.panels[0].startFolder, (dir / "sound").string()) << "the missing file's folder";
  EXPECT_FALSE(presenter.panels[0].allowsMultipleSelection);
  EXPECT_EQ(row(3)->audioPath(), std::optional<std::string>(audio));
  EXPECT_FALSE(row(3)->text(DScene::kAudioPathWarning));
  EXPECT_EQ(undo->undoActionName(), "Edit Clip 'Scene 4'");

  // These three values go with the audio file and are set outside the undo group. Removing the
  // audio has to reset them too: the flag to off, and the 30 frames a second and 900 frames to
  // zero.
  row(3)->setUseAudioDuration(true);
  row(3)->setFileFPS_float(30);
  row(3)->setClipLengthFrames(900);
  undo->beginUndoGrouping();
  table.mainMenuAction(Controller::kTagRemoveSidecarAudio);
  undo->endUndoGrouping();
  EXPECT_FALSE(row(3)->audioPath());
  EXPECT_FALSE(row(3)->useAudioDuration());
  EXPECT_EQ(row(3)->fileFPS_float(), 0.0f);
  EXPECT_EQ(row(3)->clipLengthFrames(), 0);
  undo->undo();
  EXPECT_EQ(row(3)->audioPath(), std::optional<std::string>(audio)) << "one step";
}

TEST_F(ScenesMenusSearchTest, RevealGearNoteAndTheOscStatusLineInTheWidgets) {
  DScenesPanel panel(table);
  panel.resize(900, 500);
  panel.QWidget::show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
  // The panel's own note at its gear button.
  setClip(0, "/nonexistent-zelo/one.mov");
  table.selectRow(0, 0.2f, false, false);
  table.mainMenuAction(Controller::kTagRevealInFileViewer);
  const QList<OverlayView*> overlays = panel.window()->findChildren<OverlayView*>();
  EXPECT_FALSE(overlays.isEmpty()) << "a callout at the gear button";
  // The reveal item lists the clip under its title.
  std::unique_ptr<QMenu> gear(DScenesMenus::instance().menuForGearButton());
  QWidgetAction* reveal = nullptr;
  for (QAction* a : gear->actions())
    if (a->data().toInt() == 146) reveal = qobject_cast<QWidgetAction*>(a);
  ASSERT_TRUE(reveal);
  const auto* label = qobject_cast<QLabel*>(reveal->defaultWidget());
  ASSERT_TRUE(label);
  EXPECT_TRUE(label->text().contains("nonexistent-zelo/one.mov"));
  EXPECT_TRUE(label->text().contains("#cc4040")) << "the missing part in red";

  double now = 100;
  table.setClock([&now] { return now; });
  table.setOscStatus(std::string("x"));
  // The controller only holds the status; the panel's widgets take it over at a refresh, so one is
  // needed after each change.
  panel.refresh();
  EXPECT_TRUE(panel.toOSCstatus->isVisibleTo(&panel));
  EXPECT_EQ(panel.toOSCstatus->text(), "OSC status: x");
  EXPECT_EQ(ToQColor(panel.toOSCstatus->textColor()), QColor(Qt::white));
  table.setOscStatus(std::nullopt);
  // The status is cleared at 100 and the display is updated at 101, so the fading has had a second
  // to run. The field must stay hidden through that update and the refresh after it.
  now = 101;
  table.updateDisplay();
  panel.refresh();
  EXPECT_FALSE(panel.toOSCstatus->isVisibleTo(&panel)) << "hidden, and the fading does not bring it back";
}
