// The scene list's controller joined to the play side, the scene-list engine
// and the generator as at start-up, over fixture cells that record recalls:
// the tick's scene step drives auto-follow into the preview cell.
#include "ui/player/ScenesViewController.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QApplication>
#include <QHeaderView>
#include <QKeySequence>
#include <QMimeData>
#include <QScrollBar>
#include <QUrl>
#include <deque>
#include <fstream>
#include <QTest>
#include <thread>

#include "app/PlaySide.h"
#include "app/PlaythreadLock.h"
#include "app/Alerts.h"
#include "app/ControlRecords.h"
#include "app/PlayerLayerStatus.h"
#include "control/LayerProgress.h"
#include "app/ZeloPlayerController.h"
#include "core/CueText.h"
#include "core/KeyedArchive.h"
#include "core/VTaskManager.h"
#include "show/CueValueController.h"
#include "show/Scene.h"
#include "show/SceneIDs.h"
#include "show/ScenesPlaythread.h"
#include "show/ZeloTimeCodeInput.h"
#include "show/ZvUndoManager.h"
#include "core/UndoManager.h"
#include "core/UserDefaults.h"
#include "show/tests/QuietPlayFixture.h"
#include "testkit/TempDir.h"
#include "ui/player/SceneEditRules.h"
#include "ui/player/ScenesPanel.h"
#include "ui/player/ScenesView.h"
#include "ui/player/tests/PlaythreadLockProbe.h"
#include "ui/toolkit/GraphicsContext.h"
#include "ui/toolkit/HudTheme.h"

using namespace zelo;

namespace {

// A quiet cell that notes its recalls, stores, discards and edit
// preparations.
class Cell final : public QuietPlayFixture {
 public:
  void prepareForApplyEdits(bool, const std::shared_ptr<DScene>&, bool) override { ++prepared; }
  void recallScene(const std::string& key, uint32_t mode) override { recalls.push_back({key, mode}); }
  void updateScene(const DScene& scene, int32_t kind, const Value&, bool) override {
    stores.push_back({scene.key(), kind});
  }
  void discardManualEdits() override { ++discards; }

  std::vector<std::pair<std::string, int32_t>> stores;
  int discards = 0;
  std::vector<std::pair<std::string, uint32_t>> recalls;
  int prepared = 0;
};

Value sceneData(uint64_t id, int64_t row, const char* cue, const char* autoFollow) {
  Value s = Value::dictionary();
  s.set("uniqueID", Value(std::to_string(id)));
  s.set("sortIndex", Value(std::to_string(row)));
  s.set("cueNum", Value(std::string(cue)));
  if (autoFollow) s.set("autoFollowTime", Value(std::string(autoFollow)));
  return s;
}

class ScenesViewControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    VTaskManager::instance();
    DScenesPlaythread::instance().setHooks({});
    DScenesPlaythread::instance().reset();
    table.reset();
    side.setUp(&generator);
    InstallSceneListController(side, &generator);
    server->layers = {preview, program};
    side.setFixtures({server}, {server, preview, program});
    Value scenes = Value::dictionary();
    scenes.set("501", sceneData(501, 0, "12.5", "2"));
    scenes.set("502", sceneData(502, 1, "13", nullptr));
    scenes.set("503", Value(std::string("not a scene")));
    table.setScenes(scenes, &PlaythreadLock());
    side.runPlayThread(true);
    table.setFlashScheduler([this](float seconds, std::function<void()> fire) {
      flashes.push_back(seconds);
      endFlashes.push_back(std::move(fire));
    });
  }
  // n scenes, ids 601 ..., rows 0 ... n-1, cue numbers 1 ... n.
  void loadScenes(int n) {
    Value scenes = Value::dictionary();
    for (int i = 0; i < n; ++i) {
      Value s = sceneData(601 + i, i, std::to_string(i + 1).c_str(), nullptr);
      s.set("name", Value("Scene " + std::to_string(i + 1)));
      scenes.set(std::to_string(601 + i), s);
    }
    table.setScenes(scenes, &PlaythreadLock());
  }
  std::set<int64_t> rows(std::initializer_list<int64_t> r) { return r; }
  using Event = DScenesViewController::SelectionEvent;
  // A left click on a row (in the name column unless given).
  std::set<int64_t> click(int64_t row, bool shift = false, bool command = false, const char* column = "2") {
    table.mutableTable().isLeftMouseDownSelecting = true;
    Event e;
    e.type = Event::kLeftMouseDown;
    e.shift = shift;
    e.command = command;
    e.column = std::string(column);
    e.clickedRow = row;
    return table.selectionIndexesForProposedSelection({row}, e);
  }
  void TearDown() override {
    side.tearDown();
    DScenesPlaythread::instance().setHooks({});
    DScenesPlaythread::instance().reset();
    table.reset();
  }

  DScenesViewController& table = DScenesViewController::instance();
  ZeloTimeCodeInput generator;
  PlaySide side;
  std::shared_ptr<Cell> server = std::make_shared<Cell>(), preview = std::make_shared<Cell>(),
                        program = std::make_shared<Cell>();
  std::vector<float> flashes;
  std::vector<std::function<void()>> endFlashes;
};

}  // namespace

TEST_F(ScenesViewControllerTest, ScenesComeInTableOrderAndOnlyValidOnes) {
  ASSERT_EQ(table.scenes().size(), 2u);
  EXPECT_EQ(DScenesPlaythread::instance().sceneCount(), 2);
  EXPECT_EQ(DScenesPlaythread::instance().entryForRow(1)->uniqueID, 502u);
  EXPECT_EQ(table.lastRecalledSceneKey(), kManualChangeSceneID);
}

TEST_F(ScenesViewControllerTest, TicksWithTimecodeStoppedRunTheAutoFollowIntoThePreview) {
  table.setAutoFollowCheckbox(true);
  EXPECT_EQ(DScenesPlaythread::instance().recallSceneByNumber("12.5", 2),
            std::optional<std::string>("recall clip 12.5"));
  ASSERT_EQ(preview->recalls.size(), 1u);
  EXPECT_EQ(preview->recalls[0], (std::pair<std::string, uint32_t>("501", 0x20)));
  EXPECT_EQ(table.lastRecalledSceneKey(), 501u);

  const uint32_t pattern[] = {17, 17, 16};
  for (int i = 0; i < 119; ++i) side.playthreadTick(pattern[i % 3], nullptr, 0);
  EXPECT_EQ(preview->recalls.size(), 1u) << "2 s at 60 Hz is 120 ticks";
  side.playthreadTick(pattern[119 % 3], nullptr, 0);
  ASSERT_EQ(preview->recalls.size(), 2u);
  EXPECT_EQ(preview->recalls[1].first, "502");
  EXPECT_EQ(table.lastRecalledSceneKey(), 502u);
}

TEST_F(ScenesViewControllerTest, TheGeneratorSwitchesTheCheckBox) {
  generator.play(true);
  EXPECT_EQ(table.autoFollowTitle(), "AF Play");
  EXPECT_TRUE(table.autoFollowCheckboxOn());
  EXPECT_FALSE(table.autoFollowCheckboxEnabled());
  EXPECT_TRUE(DScenesPlaythread::sub(1)->mayNeedAutofollowKickstart);
  generator.play(false);
  EXPECT_EQ(table.autoFollowTitle(), "AF\nPaused");
  EXPECT_FALSE(table.autoFollowCheckboxOn());
}

TEST_F(ScenesViewControllerTest, EditsOfTheSelectedSceneEndThroughTheSceneList) {
  table.setSelectedRows({0});
  side.setSceneMode(true);
  side.prepareForApplyEdits();
  side.prepareForApplyEdits();
  EXPECT_EQ(preview->prepared, 1);
  side.applyEdits(std::string("Edit"));
  EXPECT_EQ(side.isPreparedForApplyEdits(), 0);
  EXPECT_TRUE(table.applyEditsDataChanged());
  EXPECT_EQ(preview->prepared, 2) << "the apply takes a new reference for the next edit";
  // Two rows selected: no single scene, so each transaction prepares.
  table.setSelectedRows({0, 1});
  side.prepareForApplyEdits();
  side.prepareForApplyEdits();
  EXPECT_EQ(preview->prepared, 4);
  side.applyEdits(std::nullopt);
  EXPECT_EQ(side.isPreparedForApplyEdits(), 0);
}

TEST_F(ScenesViewControllerTest, SceneTriggeredMessagesMoveTheSelection) {
  DScenesPlaythread& engine = DScenesPlaythread::instance();
  auto message = [&](const char* key, int64_t incrementDelta, bool nullOut) {
    Value m = Value::dictionary();
    if (key) m.set("SceneKey", Value(std::string(key)));
    m.set("lastRecalledSceneKeyIncrement",
          Value(static_cast<int64_t>(engine.previewSceneKeyIncrement()) + incrementDelta));
    if (nullOut) m.set("NullOutPreview", Value(std::string("1")));
    return m;
  };
  table.handleSceneTriggeredNotification(message("502", 0, false));
  EXPECT_EQ(table.selectedRows(), std::vector<int64_t>{1});
  table.handleSceneTriggeredNotification(message(nullptr, 0, true));
  EXPECT_TRUE(table.selectedRows().empty()) << "a take emptied the preview";
  table.handleSceneTriggeredNotification(message("999", 0, false));
  EXPECT_TRUE(table.selectedRows().empty()) << "no such scene";

  // The play tick moved the preview on since posting: its preview wins.
  std::thread([&] { engine.setLastRecalledSceneKey(501); }).join();
  table.handleSceneTriggeredNotification(message("502", -1, false));
  EXPECT_EQ(table.selectedRows(), std::vector<int64_t>{0});
  // The operator chose the preview here since: the stale message is ignored.
  table.setSelectedRows({});
  engine.setLastRecalledSceneKey(502);
  table.handleSceneTriggeredNotification(message("501", -1, false));
  EXPECT_TRUE(table.selectedRows().empty());
  EXPECT_EQ(table.takeManualRow(), DScenesViewController::kNotFound) << "no clip player: the preview's take";
}

TEST_F(ScenesViewControllerTest, TheDisplayUpdateFollowsTheSubmasters) {
  table.updateDisplay();
  EXPECT_FALSE(table.submasterRow(3).selected);
  DScenesPlaythread::sub(3)->setSceneUniqueID(502);
  DScenesPlaythread::sub(3)->setSelected(true);
  DScenesPlaythread::sub(4)->setSceneUniqueID(777);  // no such scene
  table.updateDisplay();
  EXPECT_TRUE(table.submasterRow(3).selected);
  EXPECT_EQ(table.submasterRow(3).row, 1);
  EXPECT_EQ(table.submasterRow(4).row, DScenesViewController::kNotFound);
  EXPECT_EQ(table.programRow(), DScenesViewController::kNotFound) << "no program";
  DScenesPlaythread::sub(3)->setSelected(false);
  DScenesPlaythread::sub(3)->setSceneUniqueID(0);
  DScenesPlaythread::sub(4)->setSceneUniqueID(0);
}

// What the cells' undo asks of the list, through the cue-model hooks the
// list registers at start-up.
TEST_F(ScenesViewControllerTest, TheCellsUndoReachesTheListThroughItsHooks) {
  const CueModelHooks& hooks = GetCueModelHooks();
  ASSERT_TRUE(hooks.setSceneToRecall && hooks.updateUndoButtons && hooks.manualUndoRefSceneKey);
  for (uint64_t ignored : {kManualChangeSceneID, kReservedSceneID1}) {
    hooks.setSceneToRecall(DScene::dummySceneWithKey(std::to_string(ignored)));
    EXPECT_EQ(table.sceneToRecall(), nullptr) << ignored;
  }
  hooks.setSceneToRecall(DScene::dummySceneWithKey(std::string("502")));
  ASSERT_NE(table.sceneToRecall(), nullptr);
  EXPECT_EQ(table.sceneToRecall()->uniqueID(), 502u);
  hooks.setSceneToRecall(nullptr);
  EXPECT_EQ(table.sceneToRecall(), nullptr);

  EXPECT_EQ(hooks.manualUndoRefSceneKey(), 0u);
  table.setManualUndoRefSceneKey(501);
  EXPECT_EQ(hooks.manualUndoRefSceneKey(), 501u);

  auto undo = ZvUndoManager::make();
  undo->setGroupsByEvent(false);
  ZvUndoManager::setApplicationUndoManager(undo);
  hooks.updateUndoButtons();
  EXPECT_FALSE(table.undoButtonEnabled());
  undo->beginUndoGrouping();
  // An undo that registers its redo, as every editor's does.
  undo->registerUndo(this, "x", [&undo, this] { undo->registerUndo(this, "x", [] {}); });
  undo->endUndoGrouping();
  hooks.updateUndoButtons();
  EXPECT_TRUE(table.undoButtonEnabled());
  EXPECT_FALSE(table.redoButtonEnabled());
  undo->undo();
  hooks.updateUndoButtons();
  EXPECT_FALSE(table.undoButtonEnabled());
  EXPECT_TRUE(table.redoButtonEnabled());
  ZvUndoManager::setApplicationUndoManager(nullptr);

  hooks.setUndoInProgress(true);
  EXPECT_TRUE(table.undoInProgress());
  hooks.setApplyEditsDataChanged();
  EXPECT_TRUE(table.applyEditsDataChanged());
  SetCueModelHooks({});
}

// ---- The store, names and ids (no play side) ----

TEST(DSceneListTest, RowsFollowTheSortedKeysAlone) {
  DSceneList list;
  auto scene = [](uint64_t id, int64_t row) {
    auto s = std::make_shared<DScene>();
    s->setUniqueID(id);
    s->setSortIndex(row);
    return s;
  };
  list.setValueForKey(scene(20, 1), "20");
  list.setValueForKey(scene(10, 0), "10");
  list.reinitScenes();
  EXPECT_EQ(list.sortedKeys(), (std::vector<std::string>{"10", "20"}));
  // A new scene sorts first but has no row until its key is in sortedKeys.
  list.setValueForKey(scene(30, -1), "30");
  EXPECT_FALSE(list.dscenesSorted());
  EXPECT_EQ(list.count(), 2u);
  ASSERT_NE(list.sceneAtRow(0), nullptr);
  EXPECT_EQ(list.sceneAtRow(0)->uniqueID(), 30u) << "answers from the re-sorted scenes";
  EXPECT_EQ(list.sceneAtRow(2), nullptr) << "a row equal to count";
  list.reinitScenes();
  EXPECT_EQ(list.sortedKeys(), (std::vector<std::string>{"30", "10", "20"}));
  list.removeObjectForKey("10");
  EXPECT_EQ(list.objectForKey("10"), nullptr);
  list.removeAllObjectsFromScenesDict();
  EXPECT_EQ(list.dictionaryCount(), 0u);
}

TEST(SceneNameFormatTest, ALeadingCueNumberGetsItsParenthesis) {
  const std::pair<const char*, const char*> cases[] = {
      {"12 Intro", "12) Intro"}, {"1.5 Walk in", "1.5) Walk in"}, {"Intro", "Intro"}, {"12", "12"},
      {"12 (x)", "12 (x)"},      {" 12 x", " 12 x"},              {"12 ", "12 "},   {"12 -x", "12) -x"},
      {"12  ", "12)  "},          {"", ""},                        {"12x y", "12x y"}};
  for (const auto& [in, out] : cases) EXPECT_EQ(FormatSceneName(in), out) << '"' << in << '"';
}

TEST(SceneUniqueIDTest, TheReservedRangeIsNeverHandedOut) {
  EXPECT_EQ(NextUniqueIDAfter(1), std::optional<uint64_t>(2));
  EXPECT_EQ(NextUniqueIDAfter(1234567889), std::optional<uint64_t>(1234567910));
  for (uint64_t c = 1234567889; c < 1234567910; ++c) {
    const uint64_t next = *NextUniqueIDAfter(c);
    EXPECT_TRUE(next < 1234567890 || next >= 1234567910) << c;
  }
  EXPECT_EQ(NextUniqueIDAfter(1234567910), std::optional<uint64_t>(1234567911));
  EXPECT_EQ(NextUniqueIDAfter(UINT64_MAX), std::nullopt) << "a wrap";
}

// ---- The controller with the play side ----

TEST_F(ScenesViewControllerTest, CountersFollowTheLargestLoadedId) {
  table.setScenes(Value::dictionary(), &PlaythreadLock());
  EXPECT_EQ(table.nextUniqueIDCounter(), 1u);
  EXPECT_EQ(table.nextUniqueID(), 2u);

  Value scenes = Value::dictionary();
  scenes.set("7", sceneData(7, 0, "1", nullptr));
  scenes.set("3", sceneData(3, 1, "2", nullptr));
  table.setScenes(scenes, &PlaythreadLock());
  EXPECT_EQ(table.nextUniqueID(), 9u);
  EXPECT_EQ(table.nextUniqueID(), 10u);
  EXPECT_EQ(table.nextUniqueID(), 11u);

  // Loaded ids just below and inside the reserved range.
  for (uint64_t largest : {uint64_t{1234567888}, uint64_t{1234567889}, uint64_t{1234567895}}) {
    scenes = Value::dictionary();
    scenes.set(std::to_string(largest), sceneData(largest, 0, "1", nullptr));
    table.setScenes(scenes, &PlaythreadLock());
    EXPECT_EQ(table.nextUniqueID(), 1234567910u) << largest;
    EXPECT_EQ(table.nextUniqueID(), 1234567911u) << largest;
  }
}

TEST_F(ScenesViewControllerTest, LoadingKeepsRowOrderAndDropsOnlyBadEntries) {
  testkit::TempDir dir;
  UserDefaults defaults(dir / "defaults.plist");
  defaults.set("kRecallPreviousSceneOnTimecodeRestart", Value(true));
  table.awakeFromNib(&defaults, false);
  Value scenes = Value::dictionary();
  scenes.set("30", sceneData(30, 5, "3", nullptr));
  scenes.set("10", sceneData(10, 9, "1", nullptr));
  scenes.set("20", sceneData(20, 7, "2", nullptr));
  scenes.set("junk", Value(int64_t{4}));
  scenes.set("noid", sceneData(0, 1, "4", nullptr));
  table.setScenes(scenes, &PlaythreadLock());
  ASSERT_EQ(table.rowCount(), 3u);
  EXPECT_EQ(table.sceneList().sortedKeys(), (std::vector<std::string>{"30", "20", "10"}));
  for (int64_t row = 0; row < 3; ++row) EXPECT_EQ(table.sceneAtRow(row)->sortIndex(), row);
  EXPECT_EQ(DScenesPlaythread::instance().sceneCount(), 3);
  EXPECT_TRUE(DScenesPlaythread::instance().recallPreviousSceneOnTimecodeRestart());
  EXPECT_EQ(DScenesPlaythread::instance().unstableStartTime(), -1.0);
  // Not a dictionary at all: an empty list.
  table.setScenes(Value(std::string("x")), &PlaythreadLock());
  EXPECT_EQ(table.rowCount(), 0u);
}

// Show files and content sync: a value of the wrong kind is dropped with a
// line and its scene kept; numbers out of range are clamped, texts cut; a
// scene whose unique id is unreadable is dropped whole.
TEST_F(ScenesViewControllerTest, BadSceneValuesAreDroppedOrClamped) {
  Value scenes = Value::dictionary();
  Value odd = sceneData(40, 0, "99999999", nullptr);
  odd.set("name", Value(int64_t{7}));
  odd.set("loopTime", Value(std::string("-999")));
  odd.set("fadeInTime", Value(int64_t{300}));
  odd.set("linkTime", Value::dictionary());
  odd.set("comment", Value(std::string(5000, 'x')));
  odd.set("image", Value(std::string("not a picture")));
  scenes.set("40", odd);
  Value noId = sceneData(41, 1, "2", nullptr);
  noId.set("uniqueID", Value::array({Value(int64_t{41})}));
  scenes.set("41", noId);
  scenes.set("42", sceneData(42, 2, "3", nullptr));
  table.setScenes(scenes, &PlaythreadLock());
  ASSERT_EQ(table.rowCount(), 2u);
  const std::shared_ptr<DScene> s = table.sceneForKey("40");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->name(), std::nullopt);
  EXPECT_EQ(s->loopTime(), -255);
  EXPECT_EQ(s->fadeInTime(), 255);
  EXPECT_EQ(s->linkTime(), 0);
  EXPECT_EQ(s->cueNum(), 0u);
  EXPECT_EQ(s->comment()->size(), 1024u);
  EXPECT_FALSE(s->hasImage());
  EXPECT_EQ(table.sceneForKey("41"), nullptr);
  EXPECT_NE(table.sceneForKey("42"), nullptr);
}

TEST_F(ScenesViewControllerTest, SetUpTakesTheUserDefaults) {
  testkit::TempDir dir;
  UserDefaults defaults(dir / "defaults.plist");
  table.awakeFromNib(&defaults, false);
  EXPECT_FALSE(table.autoApplyEdits());
  EXPECT_EQ(table.autoFollowState(), 0);
  EXPECT_TRUE(defaults.boolValue("toSearchByCueNumber"));
  EXPECT_TRUE(defaults.boolValue("toSearchRecallsScene"));
  EXPECT_EQ(table.oscStatusLook(), DScenesViewController::OscStatusLook::kHidden);

  defaults.set("AutoApplyEdits", Value(std::string("YES")));
  defaults.set("AutoFollowCheckbox", Value(std::string("YES")));
  defaults.set("toSearchRecallsScene", Value(false));
  table.awakeFromNib(&defaults, true);
  EXPECT_TRUE(table.autoApplyEdits());
  EXPECT_EQ(table.autoFollowTitle(), "AF");
  EXPECT_TRUE(table.autoFollowCheckboxOn());
  EXPECT_EQ(table.autoFollowState(), 1);
  EXPECT_TRUE(DScenesPlaythread::instance().autofollowCheckboxEnabled());
  EXPECT_FALSE(defaults.boolValue("toSearchRecallsScene")) << "stored only when absent";
  EXPECT_EQ(table.oscStatusText(), "OSC status: enabled, no messages received");
  EXPECT_EQ(table.oscStatusLook(), DScenesViewController::OscStatusLook::kDefault);
}

TEST_F(ScenesViewControllerTest, PlayerReportsUpdateTheDeckScene) {
  Value scenes = Value::dictionary();
  Value audio = sceneData(701, 0, "1", nullptr);
  audio.set("clip", Value(std::string("/media/001.Audio/001.Song.wav")));
  audio.set("filenum", Value(std::string("257")));
  Value movie = sceneData(702, 1, "2", nullptr);
  movie.set("clip", Value(std::string("/media/002.Movies/001.Count.mov")));
  movie.set("filenum", Value(std::string("513")));
  scenes.set("701", audio);
  scenes.set("702", movie);
  table.setScenes(scenes, &PlaythreadLock());
  table.setAudioDurationSource([](const std::string& path) { return path.ends_with(".wav") ? 10.5 : 0.0; });
  LayerProgress p{};
  p.media = 257;
  p.fileFPS_float = 25;
  p.fileFrameCount = 100;
  DScenesPlaythread::instance().setLastRecalledSceneKey(701);
  table.updateSceneStats(p, true);
  EXPECT_EQ(table.sceneForKey("701")->fileFPS_float(), 30.0f);
  EXPECT_EQ(table.sceneForKey("701")->clipLengthFrames(), 315);

  DScenesPlaythread::instance().setLastRecalledSceneKey(702);
  p.media = 514;  // another file
  p.fileFPS_float = 24;
  p.fileFrameCount = 1440;
  table.updateSceneStats(p, true);
  EXPECT_EQ(table.sceneForKey("702")->clipLengthFrames(), 0);
  p.media = 513;
  table.updateSceneStats(p, true);
  EXPECT_EQ(table.sceneForKey("702")->fileFPS_float(), 24.0f);
  EXPECT_EQ(table.sceneForKey("702")->clipLengthFrames(), 1440);
  EXPECT_EQ(DScenesPlaythread::instance().entryForRow(1)->clipLengthFrames, 1440) << "the playback follows";
}

TEST_F(ScenesViewControllerTest, TheOscStatusFlashFades) {
  double now = 1000;
  table.setClock([&now] { return now; });
  table.setOscStatus("OSC: /zp/go/1");
  using Look = DScenesViewController::OscStatusLook;
  EXPECT_EQ(table.oscStatusLook(), Look::kFlash);
  now = 1000.1;
  table.updateDisplay();
  EXPECT_EQ(table.oscStatusLook(), Look::kFlash);
  now = 1000.3;
  table.updateDisplay();
  EXPECT_EQ(table.oscStatusLook(), Look::kDefault);
  now = 1005.1;
  table.updateDisplay();
  EXPECT_EQ(table.oscStatusLook(), Look::kDim);
  EXPECT_EQ(table.oscStatusFlash(), 0);
}

TEST_F(ScenesViewControllerTest, AnEditCancelsWhenItsScenesChangedSinceTheCapture) {
  DScenesPlaythread& engine = DScenesPlaythread::instance();
  engine.setLastRecalledSceneKey(501);
  const int32_t before = table.abortEditingIncrement();
  table.captureScenesToBeEdited(true);
  EXPECT_EQ(table.abortEditingIncrement(), before + 1);
  EXPECT_TRUE(table.prepareForApplyEdits(true));
  ZvUndoManager::safeAbortEdits();
  // The operator picked another clip during the drag.
  engine.setLastRecalledSceneKey(502);
  EXPECT_FALSE(table.prepareForApplyEdits(true));
  EXPECT_FALSE(table.scenesToBeEdited().has_value());
  EXPECT_EQ(ZvUndoManager::editNesting(), 0) << "the edit was dropped";
  EXPECT_EQ(side.isPreparedForApplyEdits(), 0) << "its lock released";
  // No preview scene at all: nothing to edit.
  engine.resetPreviewSceneKey();
  table.captureScenesToBeEdited(true);
  EXPECT_FALSE(table.prepareForApplyEdits(true));
}

// ---- Selection ----

TEST_F(ScenesViewControllerTest, ShiftClicksExtendFromTheAnchor) {
  loadScenes(10);
  click(2);
  EXPECT_EQ(table.table().selectedRowIndexes, rows({2}));
  EXPECT_EQ(table.table().sceneSelectedRows, rows({2}));
  ASSERT_FALSE(preview->recalls.empty());
  EXPECT_EQ(preview->recalls.back(), (std::pair<std::string, uint32_t>("603", 0x20))) << "a click recalls";
  const size_t recalls = preview->recalls.size();
  click(5, true);
  EXPECT_EQ(table.table().sceneSelectedRows, rows({2, 3, 4, 5}));
  EXPECT_EQ(table.table().selectedRowIndexes, rows({2})) << "the anchor stays";
  click(3, true);
  EXPECT_EQ(table.table().sceneSelectedRows, rows({2, 3}));
  click(1, true);
  EXPECT_EQ(table.table().sceneSelectedRows, rows({1, 2, 3}));
  EXPECT_EQ(preview->recalls.size(), recalls) << "extending never recalls";
  EXPECT_EQ(table.sceneSelectedUniqueIDs(), (std::set<uint64_t>{602, 603, 604}));

  // A plain click inside the multi-selection keeps it; outside reduces it.
  click(3);
  EXPECT_EQ(table.table().sceneSelectedRows, rows({3}));
  click(4, true);
  table.selectRow(4, 0.2f, false, true);
  EXPECT_EQ(table.table().sceneSelectedRows, rows({3, 4})) << "selecting a row of the multi-selection";
  click(8);
  EXPECT_EQ(table.table().sceneSelectedRows, rows({8}));
}

TEST_F(ScenesViewControllerTest, CommandClicksToggleAndTheAnchorDeselects) {
  loadScenes(6);
  click(1);
  click(3, false, true);
  EXPECT_EQ(table.table().sceneSelectedRows, rows({1, 3}));
  EXPECT_EQ(table.table().selectedRowIndexes, rows({1}));
  click(3, false, true);
  EXPECT_EQ(table.table().sceneSelectedRows, rows({1}));
  const std::set<int64_t> answer = click(1, false, true);
  EXPECT_TRUE(answer.empty());
  EXPECT_TRUE(table.table().sceneSelectedRows.empty());
  EXPECT_TRUE(table.table().selectedRowIndexes.empty());
  EXPECT_TRUE(table.sceneSelectedUniqueIDs().empty());
}

TEST_F(ScenesViewControllerTest, LoopAndLinkClicksLeaveTheSelection) {
  loadScenes(6);
  click(1);
  const std::set<int64_t> answer = click(4, false, false, "5");
  EXPECT_EQ(answer, rows({1}));
  EXPECT_EQ(table.table().sceneSelectedRows, rows({1}));
  EXPECT_EQ(table.clickNonSelectedRow(), 4);
  click(4, false, false, "12");
  EXPECT_EQ(table.table().sceneSelectedRows, rows({4})) << "the take column selects";
  EXPECT_EQ(table.clickNonSelectedRow(), DScenesViewController::kNotFound);
}

TEST_F(ScenesViewControllerTest, SelectingOutsideTheRowsClearsOnlyThePreview) {
  loadScenes(3);
  table.selectRow(1, 0.2f, false, true);
  EXPECT_EQ(DScenesPlaythread::instance().previewSceneKey(), 602u);
  table.selectRow(3, 0.2f, false, true);
  EXPECT_EQ(DScenesPlaythread::instance().previewSceneKey(), 0u);
  EXPECT_EQ(table.table().selectedRowIndexes, rows({1}));
  EXPECT_EQ(table.table().sceneSelectedRows, rows({1}));

  table.setUnsavedChanges(true);
  EXPECT_FALSE(table.selectSceneWithKey("999", false));
  EXPECT_TRUE(table.unsavedChanges()) << "an unknown key changes nothing";
  EXPECT_TRUE(table.selectSceneWithKey("603", false));
  EXPECT_FALSE(table.unsavedChanges());
  EXPECT_EQ(table.table().selectedRowIndexes, rows({2}));
}

TEST_F(ScenesViewControllerTest, RowsScrollIntoViewAboveOrNearTheEnd) {
  loadScenes(30);
  auto& t = table.mutableTable();
  t.firstVisibleRow = 10;
  t.visibleRowCount = 10;
  const std::pair<int64_t, bool> cases[] = {{9, true}, {10, false}, {17, false}, {18, true}, {19, true}, {25, true}};
  for (const auto& [row, scrolls] : cases) {
    t.scrolledToRow = DScenesViewController::kNotFound;
    table.selectRow(row, 0, false, false);
    EXPECT_EQ(t.scrolledToRow == row, scrolls) << row;
  }
  t.scrolledToRow = DScenesViewController::kNotFound;
  table.selectRow(12, 0, true, false);
  EXPECT_EQ(t.scrolledToRow, 12) << "forced";
  // One visible row: only rows above it scroll.
  t.visibleRowCount = 1;
  t.scrolledToRow = DScenesViewController::kNotFound;
  table.selectRow(11, 0, false, false);
  EXPECT_EQ(t.scrolledToRow, DScenesViewController::kNotFound);
  table.selectRow(9, 0, false, false);
  EXPECT_EQ(t.scrolledToRow, 9);
}

TEST_F(ScenesViewControllerTest, NullOutPreviewWithAKeyDeselectsThenSelectsWithoutRecall) {
  table.selectRow(0, 0.2f, false, true);
  const size_t recalls = preview->recalls.size();
  Value m = Value::dictionary();
  m.set("SceneKey", Value(std::string("502")));
  m.set("NullOutPreview", Value(std::string("1")));
  m.set("lastRecalledSceneKeyIncrement",
        Value(static_cast<int64_t>(DScenesPlaythread::instance().previewSceneKeyIncrement())));
  table.handleSceneTriggeredNotification(m);
  EXPECT_EQ(table.table().selectedRowIndexes, rows({1}));
  EXPECT_EQ(table.table().sceneSelectedRows, rows({1}));
  EXPECT_EQ(preview->recalls.size(), recalls);
}

TEST_F(ScenesViewControllerTest, SavedSelectionComesBackRecalled) {
  table.selectRow(1, 0.2f, false, false);
  table.saveSelectionState();
  table.deselectRow();
  const size_t recalls = preview->recalls.size();
  table.restoreSelectionState();
  EXPECT_EQ(table.table().selectedRowIndexes, rows({1}));
  ASSERT_EQ(preview->recalls.size(), recalls + 1);
  EXPECT_EQ(preview->recalls.back().first, "502");
}

// ---- Recall and advance ----

TEST_F(ScenesViewControllerTest, AdvanceStepsThroughTheList) {
  loadScenes(4);
  table.advance(true);
  ASSERT_FALSE(preview->recalls.empty());
  EXPECT_EQ(preview->recalls.back(), (std::pair<std::string, uint32_t>("601", 0x20)))
      << "no selection, no program: row 0";
  table.advance(true);
  EXPECT_EQ(preview->recalls.back().first, "602");
  EXPECT_EQ(table.table().selectedRowIndexes, rows({1}));
  table.advance(false);
  table.advance(false);
  EXPECT_EQ(preview->recalls.back().first, "601");
  const size_t recalls = preview->recalls.size();
  table.advance(false);
  EXPECT_EQ(preview->recalls.size(), recalls) << "before row 0: nothing";
  EXPECT_EQ(table.tempLastRecalledRow(), DScenesViewController::kNotFound);

  table.deselectRow();
  table.advance(false);
  EXPECT_EQ(preview->recalls.back().first, "604") << "backward with no selection: the last row";
  table.advance(true);
  EXPECT_EQ(preview->recalls.size(), recalls + 1) << "past the end: nothing";

  // Three rows selected: the first is recalled again, without stepping.
  click(1);
  click(3, true);
  table.advance(true);
  EXPECT_EQ(preview->recalls.back().first, "602");

  table.setScenes(Value::dictionary(), &PlaythreadLock());
  const size_t n = preview->recalls.size();
  table.advance(true);
  table.advance(false);
  EXPECT_EQ(preview->recalls.size(), n) << "an empty list";
}

TEST_F(ScenesViewControllerTest, RecallOfARowSetsUpOrResetsTheAutoFollow) {
  DScenesPlaythread& engine = DScenesPlaythread::instance();
  table.setAutoFollowCheckbox(true);
  table.recallSceneAtRow(0);  // auto-follow 2 s
  EXPECT_EQ(preview->recalls.back(), (std::pair<std::string, uint32_t>("501", 0x20)));
  EXPECT_EQ(table.tempLastRecalledRow(), 0);
  EXPECT_GT(engine.autoFollowTimeLeft(1), 0);
  table.setAutoFollowCheckbox(false);
  table.recallSceneAtRow(1);  // none
  EXPECT_EQ(engine.autoFollowTimeLeft(1), 0) << "reset even with auto-follow off";
  const size_t recalls = preview->recalls.size();
  table.recallSceneAtRow(2);
  EXPECT_EQ(preview->recalls.size(), recalls);
  EXPECT_EQ(table.tempLastRecalledRow(), 1) << "a row equal to the count changes nothing";
}

TEST_F(ScenesViewControllerTest, WithAutoFollowOffStoppedTicksDoNothing) {
  EXPECT_EQ(DScenesPlaythread::instance().recallSceneByNumber("12.5", 2),
            std::optional<std::string>("recall clip 12.5"));
  const uint32_t pattern[] = {17, 17, 16};
  for (int i = 0; i < 240; ++i) side.playthreadTick(pattern[i % 3], nullptr, 0);
  EXPECT_EQ(preview->recalls.size(), 1u);
  EXPECT_EQ(table.lastRecalledSceneKey(), 501u);
}

TEST_F(ScenesViewControllerTest, AFlashEndsOnceForRepeatedCalls) {
  table.setFlashRow(1, 0.2f);
  table.setFlashRow(1, 0.2f);
  ASSERT_EQ(endFlashes.size(), 1u);
  EXPECT_EQ(table.table().flashRow, 1);
  endFlashes[0]();
  EXPECT_EQ(table.table().flashRow, DScenesViewController::kNotFound);
}

// ---- Edit records ----

TEST_F(ScenesViewControllerTest, AFadeEditRegistersOneEditRecordThatUndoes) {
  auto undo = ZvUndoManager::make();
  undo->setGroupsByEvent(false);
  ZvUndoManager::setApplicationUndoManager(undo);
  table.sceneForKey("501")->setName(std::string("Intro"));
  DScenesPlaythread::instance().setLastRecalledSceneKey(501);
  undo->beginUndoGrouping();
  table.setFadeTime(40, false, true, nullptr);
  undo->endUndoGrouping();
  EXPECT_EQ(table.sceneForKey("501")->fadeInTime(), 40);
  EXPECT_EQ(DScenesPlaythread::instance().entryForRow(0)->fadeInTime, 40);
  ASSERT_EQ(undo->undoCount(), 1u);
  EXPECT_EQ(undo->undoActionName(), "Edit Clip 'Intro'");
  table.updateUndoButtons();  // the closed group is undoable now
  EXPECT_TRUE(table.undoButtonEnabled());
  // The same value again: the archives are equal, nothing is registered.
  undo->beginUndoGrouping();
  table.setFadeTime(40, false, true, nullptr);
  undo->endUndoGrouping();
  EXPECT_EQ(undo->undoCount(), 1u);
  undo->undo();
  EXPECT_EQ(table.sceneForKey("501")->fadeInTime(), 0);
  EXPECT_EQ(DScenesPlaythread::instance().entryForRow(0)->fadeInTime, 0);
  ASSERT_TRUE(undo->canRedo());
  undo->redo();
  EXPECT_EQ(table.sceneForKey("501")->fadeInTime(), 40);
  ZvUndoManager::setApplicationUndoManager(nullptr);
}

TEST_F(ScenesViewControllerTest, NameEditingFormatsTheCueNumber) {
  table.sceneForKey("502")->setName(std::string("13 Finale"));
  table.beginEditingSceneNameAtRow(1);
  EXPECT_EQ(table.sceneForKey("502")->name(), std::optional<std::string>("13) Finale"));
}

// The player's preview deck follows the selection: active with a scene,
// off without one.
TEST_F(ScenesViewControllerTest, TheSelectionSwitchesThePlayersPreviewDeck) {
  ZeloPlayerController player;
  ZeloPlayerController::setInstance(&player);
  table.selectRow(1, 0.2f, false, true);
  EXPECT_TRUE(player.isPreviewActive());
  EXPECT_EQ(player.deck(true).playing, 0) << "parked";
  table.deselectRow();
  EXPECT_FALSE(player.isPreviewActive());
  table.selectRow(0, 0.2f, false, false);
  EXPECT_TRUE(player.isPreviewActive());
  table.selectRow(2, 0.2f, false, false);  // past the end
  EXPECT_FALSE(player.isPreviewActive());
  ZeloPlayerController::setInstance(nullptr);
}

// Layer 1's record: full level while a scene with a clip is selected and
// the layers show that clip (the preview deck's channels name media 1.1,
// the scene's file number), none once deselected.
TEST_F(ScenesViewControllerTest, SelectingASceneWithAClipLightsLayerOne) {
  control::InstallLayerStatusServices();
  Value scenes = Value::dictionary();
  Value clip = sceneData(801, 0, "1", nullptr);
  clip.set("filenum", Value(std::string("257")));
  scenes.set("801", clip);
  table.setScenes(scenes, &PlaythreadLock());
  ZeloPlayerController player;
  ZeloPlayerController::setInstance(&player);
  player.playerDmxBlock()[6] = 1;  // library
  player.playerDmxBlock()[7] = 1;  // file
  for (int layer = 0; layer < kPlayerLayers; ++layer) {
    uint8_t* d = player.layerStatus(layer).detail;
    d[0] = 255;
    d[layer_detail::kLibrary] = 1;
    d[layer_detail::kFile] = 1;
    d[layer_detail::kFileFps] = 30;  // 30.0 frames a second, 8.8 fixed point
  }
  auto level = [&] {
    std::lock_guard<std::recursive_mutex> guard(PlaythreadLock());
    for (int tick = 0; tick < 3; ++tick) player.runController(0);
    return int(player.layerBlock().layers[0].bytes[layer_field::kLevel]);
  };
  EXPECT_EQ(level(), 0) << "nothing selected";
  table.selectRow(0, 0.2f, false, true);
  EXPECT_EQ(level(), 255);
  table.deselectRow();
  EXPECT_EQ(level(), 0);
  ZeloPlayerController::setInstance(nullptr);
}

// ---- The table widget (offscreen) ----

class ScenesTableWidgetTest : public ScenesViewControllerTest {
 protected:
  void SetUp() override {
    ScenesViewControllerTest::SetUp();
    loadScenes(8);
    view = std::make_unique<DScenesView>(table);
    view->resize(900, 400);
    view->show();
    view->takeRedrawnRows();
  }
  void TearDown() override {
    view.reset();
    ScenesViewControllerTest::TearDown();
  }
  // The centre of a cell; x past every column for none.
  QPoint at(int row, std::optional<int> column) {
    const QRect r = view->visualRect(view->sceneModel()->index(row, column.value_or(0)));
    if (!column) return QPoint(view->horizontalHeader()->length() + 20, r.center().y());
    return r.center();
  }
  void clickAt(int row, std::optional<int> column, Qt::KeyboardModifiers mods = {}) {
    QTest::mouseClick(view->viewport(), Qt::LeftButton, mods, at(row, column));
  }
  std::unique_ptr<DScenesView> view;
};

TEST_F(ScenesTableWidgetTest, ClicksSelectRecallAndRecallAgainBesideTheColumns) {
  clickAt(2, kColumnName);
  EXPECT_EQ(table.table().selectedRowIndexes, rows({2}));
  ASSERT_FALSE(preview->recalls.empty());
  EXPECT_EQ(preview->recalls.back(), (std::pair<std::string, uint32_t>("603", 0x20)));
  const size_t recalls = preview->recalls.size();
  clickAt(2, std::nullopt);
  EXPECT_EQ(preview->recalls.size(), recalls + 1) << "beside all columns: recalled again";
  EXPECT_EQ(table.table().selectedRowIndexes, rows({2}));
  // A click below the rows clears the selection.
  QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, QPoint(100, 395));
  EXPECT_TRUE(table.table().selectedRowIndexes.empty());
}

TEST_F(ScenesTableWidgetTest, DropsLandWhereThePointerIs) {
  using Op = DScenesViewController::DropOperation;
  using Target = std::pair<int64_t, Op>;
  const QRect r = view->visualRect(view->sceneModel()->index(4, 1));
  const QPoint top(r.center().x(), r.top() + 1);
  EXPECT_EQ(view->dropTargetAt(top), Target(4, Op::kAboveRow));
  EXPECT_EQ(view->dropTargetAt(r.center()), Target(4, Op::kOnRow));
  EXPECT_EQ(view->dropTargetAt(QPoint(r.center().x(), r.bottom())), Target(5, Op::kAboveRow));
  EXPECT_EQ(view->dropTargetAt(QPoint(100, 395)), Target(8, Op::kAboveRow)) << "below the rows";
  std::unique_ptr<QMimeData> drag = table.writeRowsForDrag({1}, kColumnName);
  ASSERT_TRUE(drag);
  EXPECT_FALSE(view->dropAt(*drag, r.center())) << "a scene row is not dropped on a row";
  EXPECT_EQ(table.sceneAtRow(1)->uniqueID(), 602u);
  EXPECT_TRUE(view->dropAt(*drag, top));
  EXPECT_EQ(table.sceneAtRow(3)->uniqueID(), 602u);
}

TEST_F(ScenesTableWidgetTest, OptionClickClearsALoopTimeAndCheckBoxesLeaveTheSelection) {
  table.sceneForKey("604")->setLoopTime(-12);
  table.sceneForKey("604")->setLinkTime(30);
  clickAt(1, kColumnName);
  clickAt(3, kColumnLoopTime);
  EXPECT_EQ(table.sceneForKey("604")->loopTime(), -12) << "a plain click keeps it";
  clickAt(3, kColumnLoopTime, Qt::AltModifier);
  EXPECT_EQ(table.sceneForKey("604")->loopTime(), 0);
  clickAt(3, kColumnLinkTime, Qt::AltModifier);
  EXPECT_EQ(table.sceneForKey("604")->linkTime(), 0);
  // The loop box of an unselected row: its loop changes, the selection stays.
  clickAt(5, kColumnLoop);
  EXPECT_TRUE(table.sceneForKey("606")->loopEnable());
  EXPECT_EQ(table.table().selectedRowIndexes, rows({1}));
  EXPECT_EQ(table.clickNonSelectedRow(), 5);
  EXPECT_TRUE(table.table().rowsWithLoop.count(5));
}

TEST_F(ScenesTableWidgetTest, ReturnDoesNotEditADoubleClickOnTheNameDoes) {
  table.sceneForKey("602")->setName(std::string("4 Walk"));
  clickAt(1, kColumnName);
  QTest::keyClick(view.get(), Qt::Key_Return);
  EXPECT_FALSE(view->isEditing());
  QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, at(1, kColumnName));
  EXPECT_TRUE(view->isEditing());
  EXPECT_EQ(table.sceneForKey("602")->name(), std::optional<std::string>("4) Walk")) << "formatted as editing starts";
}

TEST_F(ScenesTableWidgetTest, ArrowKeysAndTheLinkDestinationMode) {
  table.setIsChoosingLinkDestination(true);
  QTest::keyClick(view.get(), Qt::Key_PageDown);
  EXPECT_TRUE(table.table().isChoosingLinkDestination) << "Page Down keeps the mode";
  QTest::keyClick(view.get(), Qt::Key_PageUp);
  EXPECT_TRUE(table.table().isChoosingLinkDestination);
  // Down with no selection and a program row: the program row, then a step.
  table.setProgramRow(3);
  QTest::keyClick(view.get(), Qt::Key_Down);
  EXPECT_FALSE(table.table().isChoosingLinkDestination) << "another key ends it";
  EXPECT_EQ(table.table().selectedRowIndexes, rows({4}));
  EXPECT_EQ(preview->recalls.back().first, "605");
  // With a selection the table steps itself.
  QTest::keyClick(view.get(), Qt::Key_Up);
  EXPECT_EQ(table.table().selectedRowIndexes, rows({3}));
  EXPECT_EQ(preview->recalls.back().first, "604");
}

// Down arrows from the last whole row of a table never scrolled: the row
// they select is scrolled into view (within the last two visible rows it
// is brought up), as is a row above the visible ones.
TEST_F(ScenesTableWidgetTest, TheRowDownArrowsSelectIsScrolledIntoView) {
  view->resize(900, 5 * view->rowHeight(0) + view->horizontalHeader()->height() + 4);
  QApplication::processEvents();
  const auto whole = [&](int row) {
    return view->viewport()->rect().contains(view->visualRect(view->sceneModel()->index(row, kColumnName)));
  };
  int last = 0;
  while (whole(last + 1)) ++last;
  ASSERT_GE(last, 2);
  ASSERT_LT(last + 2, 8);
  clickAt(last, kColumnName);
  for (int i = 1; i <= 2; ++i) {
    QTest::keyClick(view.get(), Qt::Key_Down);
    EXPECT_EQ(table.table().selectedRowIndexes, rows({last + i}));
    EXPECT_TRUE(whole(last + i)) << "row " << last + i << " out of view";
  }
  view->verticalScrollBar()->setValue(view->verticalScrollBar()->maximum());
  table.selectRow(0, 0.2f, false, true);
  EXPECT_TRUE(whole(0));
}

// Only the strips whose state changed are redrawn.
TEST_F(ScenesTableWidgetTest, OnlyChangedStripsRedraw) {
  table.setProgramRow(3);
  EXPECT_EQ(view->takeRedrawnRows(), std::vector<int64_t>{3});
  table.setProgramRow(3);
  EXPECT_TRUE(view->takeRedrawnRows().empty());
  table.setProgramRow(5);
  EXPECT_EQ(view->takeRedrawnRows(), (std::vector<int64_t>{3, 5}));
  table.setFlashRow(2, 0.2f);
  EXPECT_EQ(view->takeRedrawnRows(), std::vector<int64_t>{2});
  table.setFlashRow(2, 0.2f);
  EXPECT_TRUE(view->takeRedrawnRows().empty()) << "the same flash row twice";
  table.setWarningRows({1, 2});
  EXPECT_EQ(view->takeRedrawnRows(), (std::vector<int64_t>{1, 2}));
  table.setWarningRows({2, 6});
  EXPECT_EQ(view->takeRedrawnRows(), (std::vector<int64_t>{1, 6}));
  EXPECT_EQ(view->stripOfRow(5, true).height(), view->rowHeight(5) + 2) << "program strips are grown";
}

TEST_F(ScenesTableWidgetTest, TheProgramAndPreviewRowsPaintInTheirColours) {
  table.setProgramRow(1);
  clickAt(3, kColumnName);
  table.setWarningRows({5});
  view->repaint();
  QImage image(view->viewport()->size(), QImage::Format_ARGB32_Premultiplied);
  view->viewport()->render(&image);
  auto pixel = [&](int row) {
    const QRect band = view->stripOfRow(row, false);
    return image.pixelColor(view->columnViewportPosition(kColumnComment) + 60, band.top() + 3);
  };
  const std::shared_ptr<ZeloHudTheme> theme = ZeloHudTheme::instance();
  EXPECT_EQ(pixel(1).rgb(), ToQColor(theme->zeloPlayerProgramColor()).rgb());
  EXPECT_EQ(pixel(3).rgb(), ToQColor(theme->zeloPlayerPreviewColor()).rgb());
  const QRect warning = view->stripOfRow(5, false);
  EXPECT_EQ(image.pixelColor(warning.center().x(), warning.top()).rgb(), QColor(Qt::yellow).rgb());
}

TEST_F(ScenesTableWidgetTest, RowHeightsFollowSideFilesAndSeparators) {
  DScene& s = *table.sceneForKey("603");
  s.setText(DScene::kClip, std::string("/media/001.Stills/001.Red.png"));
  s.setText(DScene::kAudioPath, std::string("/media/001.Audio/001.Song.wav"));
  s.setText(DScene::kSeparator, std::string("Act 2"));
  table.forceReloadAndRedraw();
  const int h = view->baseRowHeight();
  EXPECT_EQ(view->rowHeight(2), 3 * h);
  EXPECT_EQ(view->rowHeight(3), h);
  EXPECT_TRUE(table.table().rowsWithAudioSidecar.count(2));
  EXPECT_TRUE(table.table().rowsWithSeparators.count(2));
  // The cells of that row sit in the middle band.
  view->fillRowStatus(2);
  const Rect2D f = view->adjustCellFrame({0, 100, 50, 3.0 * h});
  EXPECT_EQ(f.y, 100 + h);
  EXPECT_EQ(f.height, h);
  view->fillRowStatus(DScenesViewController::kNotFound);
  EXPECT_EQ(GetCueModelHooks().adjustCellFrame(Rect2D{0, 0, 10, 10}), (Rect2D{0, 0, 10, 10}))
      << "the value cells' hook reaches the table";
}

// The preview cell of the selected row: beside the update button a click
// recalls again (unless that click recalled it), on the button it does not;
// hovering the button lights it with its tool tip.
TEST_F(ScenesTableWidgetTest, ThePreviewCellsUpdateButton) {
  clickAt(0, kColumnName);
  const size_t recalls = preview->recalls.size();
  const double x0 = view->columnViewportPosition(kColumnPreview);
  table.resetLastRecalledRow();
  table.previewColumnClicked(0, x0 + 25, x0);
  EXPECT_EQ(preview->recalls.size(), recalls) << "on the button";
  table.previewColumnClicked(0, x0 + 5, x0);
  EXPECT_EQ(preview->recalls.size(), recalls + 1);
  table.previewColumnClicked(0, x0 + 5, x0);
  EXPECT_EQ(preview->recalls.size(), recalls + 1) << "that click recalled it already";

  auto info = table.showMouseHoverInfo(0, kColumnPreview, x0 + 21, x0);
  EXPECT_EQ(info.toolTip, std::optional<std::string>("Add/Update preview thumbnail using current preview."));
  EXPECT_TRUE(DScenePreviewCell::highlightingButton());
  info = table.showMouseHoverInfo(0, kColumnPreview, x0 + 20, x0);
  EXPECT_FALSE(info.toolTip) << "20 points in is not on the button";
  EXPECT_FALSE(DScenePreviewCell::highlightingButton());
  info = table.showMouseHoverInfo(DScenesViewController::kNotFound, std::nullopt, 0, 0);
  EXPECT_FALSE(info.contextualCursor);
  table.setSafeToDraw(false);
  info = table.showMouseHoverInfo(0, kColumnPreview, x0 + 21, x0);
  EXPECT_FALSE(info.toolTip) << "nothing while show data changes";
}

TEST_F(ScenesTableWidgetTest, ThePanelFollowsTheController) {
  DScenesPanel panel(table);
  panel.refresh();
  EXPECT_FALSE(panel.applyEditOneShotButton->isEnabled());
  EXPECT_FALSE(panel.toOSCstatus->isVisibleTo(&panel));
  table.selectRow(1, 0.2f, false, false);
  generator.play(true);
  table.setOscStatus("OSC: /zp/go/2");
  panel.refresh();
  EXPECT_TRUE(panel.applyEditOneShotButton->isEnabled()) << "a selection enables the edit buttons";
  EXPECT_EQ(panel.toAutoFollowCheckbox->text(), "AF Play");
  EXPECT_FALSE(panel.toAutoFollowCheckbox->isEnabled());
  EXPECT_TRUE(panel.toOSCstatus->isVisibleTo(&panel));
  EXPECT_EQ(panel.toOSCstatus->text(), "OSC status: OSC: /zp/go/2");
  EXPECT_TRUE(panel.toInsertSeparatorItem->isEnabled());
  generator.play(false);
  panel.refresh();
  EXPECT_EQ(panel.toAutoFollowCheckbox->text(), "AF\nPaused");
  // Placement inside a holder view.
  QWidget holder;
  holder.resize(700, 500);
  panel.show(false, &holder, QPoint(10, 20));
  {
    // The paused title shows on its two lines, whole, in the box's row.
    HudCheckBox* box = panel.toAutoFollowCheckbox;
    holder.show();
    panel.resize(680, 300);
    QApplication::processEvents();
    // Drawn over black, as the player window's dark background shows it.
    QImage shot(box->size(), QImage::Format_ARGB32);
    shot.fill(Qt::black);
    box->render(&shot, QPoint(), QRegion(), QWidget::DrawChildren);
    const Rect2D drawn = box->cell().lastDraw().titleRect;
    EXPECT_EQ(box->cell().lastDraw().titleText, "AF\nPaused");
    EXPECT_LE(drawn.x + drawn.width, box->width() + 1) << drawn.width << " in " << box->width();
    EXPECT_GE(drawn.y, 0);
    EXPECT_LE(drawn.y + drawn.height, box->height() + 1) << drawn.height << " in " << box->height();
    EXPECT_LE(box->height(), panel.toDeselectScene->height() + 6) << "the two lines made the row taller";
    // Rows of the title with ink: two bands with a gap between them.
    const int from = int(drawn.x), to = std::min(shot.width(), int(drawn.x + drawn.width));
    std::vector<bool> ink(size_t(shot.height()), false);
    for (int y = 0; y < shot.height(); ++y)
      for (int x = from; x < to; ++x)
        if (qGray(shot.pixel(x, y)) > 90) ink[size_t(y)] = true;
    int bands = 0;
    for (size_t y = 0; y < ink.size(); ++y)
      if (ink[y] && (y == 0 || !ink[y - 1])) ++bands;
    EXPECT_EQ(bands, 2) << "the paused title is not drawn on two lines";
    // Every column's title shows whole in the header.
    const QFontMetrics header = panel.table()->horizontalHeader()->fontMetrics();
    for (int c = 0; c < kSceneColumnCount; ++c) {
      const QString title = panel.table()->model()->headerData(c, Qt::Horizontal).toString();
      EXPECT_GE(panel.table()->columnWidth(c), header.horizontalAdvance(title) + 8) << title.toStdString();
    }
    // And a duration, with the cell's insets.
    EXPECT_GE(panel.table()->columnWidth(kColumnDuration),
              panel.table()->fontMetrics().horizontalAdvance("00:00:00:00") + 6);
  }
  EXPECT_EQ(panel.parentWidget(), &holder);
  panel.setOriginY(100);
  EXPECT_EQ(panel.geometry().top(), 100);
  EXPECT_EQ(panel.geometry().bottom() + 1, 500);
  EXPECT_EQ(panel.getWidth(), panel.table()->geometry().right() + 1);
  panel.cleanup();
  EXPECT_FALSE(panel.isVisible());
}

// ---- Editing rules ----

TEST(SceneEditRulesTest, DistanceCueNumbersAndDeleteKeys) {
  EXPECT_EQ(CompareStrings("abc", "acb"), 1.0f) << "one transposition";
  EXPECT_EQ(CompareStrings("  ", "abc"), 0.0f);
  EXPECT_EQ(CompareStrings("abc", "ABC"), 0.0f);
  EXPECT_EQ(CompareStrings(" kitten\n", "sitting"), 3.0f);
  EXPECT_EQ(CompareStrings("/m/001.Red.png", "/m/001.red.PNG"), 0.0f);

  struct Cue {
    uint32_t selected;
    std::optional<uint32_t> next;
    uint32_t cue;
  };
  const Cue cues[] = {{150, 160, 151}, {200, 300, 210}, {400, std::nullopt, 500}, {400, 0u, 500},
                      {199, 200, 200}, {500, 400, 1},   {0, 300, 0},           {250, 400, 260}};
  for (const Cue& c : cues) EXPECT_EQ(NewSceneCueNumber(c.selected, c.next), c.cue) << c.selected;

  SceneDeleteKey backspace;
  backspace.keyCode = 51;
  EXPECT_EQ(SceneDeleteKeyAnswer(backspace), std::optional<SceneDeleteAnswer>(kSceneDeleteCancel));
  SceneDeleteKey forward;
  EXPECT_EQ(SceneDeleteKeyAnswer(forward), std::nullopt) << "the question decides";
  forward.shift = true;
  EXPECT_EQ(SceneDeleteKeyAnswer(forward), std::optional<SceneDeleteAnswer>(kSceneDeleteYes));
  forward.option = true;
  EXPECT_EQ(SceneDeleteKeyAnswer(forward), std::optional<SceneDeleteAnswer>(kSceneDeletePreviewOnly));
  forward.command = true;
  EXPECT_EQ(SceneDeleteKeyAnswer(forward), std::optional<SceneDeleteAnswer>(kSceneDeleteCancel));
}

// ---- Moves, deletes and their undo ----

class ScriptedAlerts : public AlertPresenter {
 public:
  AlertAnswer runAlert(const AlertRequest& request) override {
    asked.push_back(request.message);
    texts.push_back(request.informative);
    buttons.push_back(request.buttons);
    if (whileAsked) whileAsked();
    if (!responses.empty()) {
      const int r = responses.front();
      responses.pop_front();
      return {r, suppress};
    }
    return {response, suppress};
  }
  std::optional<std::string> runSavePanel(const std::string&) override { return std::nullopt; }
  std::vector<std::string> asked;
  std::vector<std::string> texts;
  std::vector<std::vector<std::string>> buttons;
  int response = kAlertFirstButton;
  // Answers given in turn before `response`.
  std::deque<int> responses;
  bool suppress = false;
  // What happens while the question shows.
  std::function<void()> whileAsked;
};

class SceneListEditsTest : public ScenesViewControllerTest {
 protected:
  void SetUp() override {
    ScenesViewControllerTest::SetUp();
    undo = ZvUndoManager::make();
    undo->setGroupsByEvent(false);
    ZvUndoManager::setApplicationUndoManager(undo);
    SetAlertPresenter(&alerts);
    loadScenes(10);
  }
  void TearDown() override {
    SetAlertPresenter(nullptr);
    ZvUndoManager::setApplicationUndoManager(nullptr);
    ScenesViewControllerTest::TearDown();
  }
  // The unique ids in row order.
  std::vector<uint64_t> order() {
    std::vector<uint64_t> ids;
    for (size_t row = 0; row < table.rowCount(); ++row) ids.push_back(table.sceneAtRow(int64_t(row))->uniqueID());
    return ids;
  }
  template <typename F>
  void grouped(F f) {
    undo->beginUndoGrouping();
    f();
    undo->endUndoGrouping();
  }
  std::shared_ptr<ZvUndoManager> undo;
  ScriptedAlerts alerts;
};

TEST_F(SceneListEditsTest, MovesLandAboveTheTargetRowAndUndo) {
  grouped([&] { EXPECT_TRUE(table.moveScene(*table.sceneAtRow(1), 4)); });
  EXPECT_EQ(table.sceneForKey("602")->sortIndex(), 3) << "above row 4 from above: row 3";
  for (int64_t row = 0; row < 10; ++row) EXPECT_EQ(table.sceneAtRow(row)->sortIndex(), row);
  EXPECT_EQ(undo->undoActionName(), "Move Clip 'Scene 2'");
  undo->undo();
  EXPECT_EQ(order(), (std::vector<uint64_t>{601, 602, 603, 604, 605, 606, 607, 608, 609, 610}));
  grouped([&] { table.moveScene(*table.sceneAtRow(4), 1); });
  EXPECT_EQ(table.sceneForKey("605")->sortIndex(), 1) << "from below: row 1";
  undo->undo();
  // A move from row 2 to row 5 undoes to 2 and redoes to 5.
  grouped([&] { table.moveScene(*table.sceneAtRow(2), 6); });
  EXPECT_EQ(table.sceneForKey("603")->sortIndex(), 5);
  undo->undo();
  EXPECT_EQ(table.sceneForKey("603")->sortIndex(), 2);
  undo->redo();
  EXPECT_EQ(table.sceneForKey("603")->sortIndex(), 5);
  EXPECT_EQ(DScenesPlaythread::instance().entryForRow(5)->uniqueID, 603u) << "the playback follows";

  // A copy with a stale row moves the scene of its key; an unknown key
  // moves nothing.
  DScene stale = *table.sceneForKey("607");
  stale.setSortIndex(0);
  const std::vector<uint64_t> before = order();
  EXPECT_TRUE(table.moveScene(stale, 10));
  EXPECT_EQ(table.sceneAtRow(9)->uniqueID(), 607u);
  EXPECT_EQ(order().size(), before.size());
  auto stranger = std::make_shared<DScene>();
  stranger->setUniqueID(999);
  stranger->setSortIndex(3);
  EXPECT_FALSE(table.moveScene(*stranger, 0));
  EXPECT_FALSE(table.performDeleteScene(*stranger, false));
  EXPECT_EQ(table.rowCount(), 10u);
  // Inserting a key the list holds is refused; a far row is clamped.
  EXPECT_FALSE(table.insertScene(table.sceneForKey("601")));
  stranger->setSortIndex(500);
  EXPECT_TRUE(table.insertScene(stranger));
  EXPECT_EQ(stranger->sortIndex(), 10);
}

TEST_F(SceneListEditsTest, DeleteKeysQuestionAndTheRowsLeft) {
  click(3);
  click(5, true);
  SceneDeleteKey backspace;
  backspace.keyCode = 51;
  table.deleteScenes(backspace);
  EXPECT_TRUE(alerts.asked.empty()) << "the first wrong key does nothing";
  table.deleteScenes(backspace);
  EXPECT_EQ(alerts.asked, std::vector<std::string>{"Wrong Delete Key"});
  // It names the keys of this keyboard: Delete deletes, Backspace does not.
  EXPECT_EQ(alerts.texts.back(), "If your intent is to delete the clip, use the Delete key, not Backspace.");
  SceneDeleteKey command;
  command.command = true;
  table.deleteScenes(command);
  EXPECT_EQ(table.rowCount(), 10u);

  // The question until its box is ticked.
  alerts.response = kSceneDeleteCancel;
  table.deleteScenes(SceneDeleteKey{});
  EXPECT_EQ(alerts.asked.back(), "Delete the selected preview Clip(s) from clip list?");
  EXPECT_EQ(alerts.texts.back(),
            "Hints: To Delete without prompt, hold down Shift while pressing the Delete key.\n"
            "All edits are undoable/redoable via Ctrl+Z and " +
                QKeySequence(QKeySequence::Redo).toString(QKeySequence::NativeText).toStdString());
  EXPECT_EQ(alerts.buttons.back(), (std::vector<std::string>{"Delete (Shift+Delete)", "Cancel"}));
  EXPECT_EQ(table.rowCount(), 10u) << "cancelled";
  alerts.response = kSceneDeleteYes;
  alerts.suppress = true;
  grouped([&] { table.deleteScenes(SceneDeleteKey{}); });
  EXPECT_EQ(table.rowCount(), 7u);
  EXPECT_EQ(table.table().selectedRowIndexes, rows({2}));
  EXPECT_EQ(order(), (std::vector<uint64_t>{601, 602, 603, 607, 608, 609, 610}));
  EXPECT_EQ(DScenesPlaythread::instance().sceneCount(), 7);
  const size_t asked = alerts.asked.size();
  click(0);
  grouped([&] { table.deleteScenes(std::nullopt); });
  EXPECT_EQ(alerts.asked.size(), asked) << "ticked: no more questions this run";
  EXPECT_EQ(table.rowCount(), 6u);

  // Undo brings the three back at their rows.
  undo->undo();
  undo->undo();
  EXPECT_EQ(order(), (std::vector<uint64_t>{601, 602, 603, 604, 605, 606, 607, 608, 609, 610}));

  // The program scene is refused, its row flashing.
  table.setProgramRow(4);
  click(4);
  for (auto& end : endFlashes) end();  // the click's flash is over
  const size_t flashesBefore = flashes.size();
  table.deleteScenes(SceneDeleteKey{});
  EXPECT_EQ(table.rowCount(), 10u);
  EXPECT_EQ(table.table().flashRow, 4);
  EXPECT_GT(flashes.size(), flashesBefore);
  table.deselectRow();
  table.deleteScenes(SceneDeleteKey{});
  EXPECT_EQ(table.rowCount(), 10u) << "nothing selected";
}

// The keys at the table itself: Shift with forward delete deletes unasked
// (on X11 Shift+Delete is one of the desktop's cut keys too: the table's
// delete keys come first), forward delete alone asks; Control+X still cuts.
TEST_F(SceneListEditsTest, TheTablesDeleteKeysComeBeforeTheCutKeys) {
  DScenesView view(table);
  view.resize(900, 400);
  view.show();
  view.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
  view.setFocus();
  ASSERT_TRUE(view.hasFocus());
  click(3);
  grouped([&] { QTest::keyClick(&view, Qt::Key_Delete, Qt::ShiftModifier); });
  EXPECT_TRUE(alerts.asked.empty()) << alerts.asked.front();
  ASSERT_EQ(table.rowCount(), 9u);
  EXPECT_EQ(table.sceneForKey("604"), nullptr);

  click(3);
  alerts.response = kSceneDeleteCancel;
  QTest::keyClick(&view, Qt::Key_Delete);
  EXPECT_EQ(alerts.asked, std::vector<std::string>{"Delete the selected preview Clip(s) from clip list?"});
  EXPECT_EQ(table.rowCount(), 9u);

  alerts.asked.clear();
  alerts.response = kAlertFirstButton + 1;
  QTest::keyClick(&view, Qt::Key_X, Qt::ControlModifier);
  EXPECT_EQ(alerts.asked, std::vector<std::string>{"Cut selected Scene(s) from scene list?"});
  EXPECT_EQ(table.rowCount(), 9u) << "the cut was cancelled";
}

TEST_F(SceneListEditsTest, UndoOfAnAddAtRowZeroSelectsRowZero) {
  auto added = std::make_shared<DScene>();
  added->setUniqueID(table.nextUniqueID());
  added->setSortIndex(0);
  added->setName(std::string("New"));
  grouped([&] {
    ASSERT_TRUE(table.insertScene(added));
    table.addSceneUndo(11, added, std::nullopt);
  });
  EXPECT_EQ(undo->undoActionName(), "Store Clip 'New'");
  EXPECT_EQ(table.sceneAtRow(0)->uniqueID(), added->uniqueID());
  undo->undo();
  EXPECT_EQ(table.rowCount(), 10u);
  EXPECT_EQ(table.table().selectedRowIndexes, rows({0}));
  EXPECT_EQ(table.sceneAtRow(0)->uniqueID(), 601u);
  undo->redo();
  EXPECT_EQ(table.sceneAtRow(0)->uniqueID(), added->uniqueID()) << "the redo stores it again";
}

// Five edits of one scene before the loop turns: one record, holding the
// state before the first. A numeric field's drag flushes once, at its end.
TEST_F(SceneListEditsTest, RapidEditsCoalesceIntoOneRecord) {
  std::vector<std::function<void()>> turns;
  table.setEndOfTurnScheduler([&](std::function<void()> f) { turns.push_back(std::move(f)); });
  const std::shared_ptr<DScene> s = table.sceneForKey("601");
  s->setName(std::string("Intro"));
  for (int i = 1; i <= 5; ++i) {
    const Dictionary orig = s->encodeKeys();
    s->setFadeInTime(i * 10);
    table.addCoalescedUndo(s, orig);
  }
  ASSERT_EQ(turns.size(), 1u) << "one flush scheduled";
  EXPECT_EQ(undo->undoCount(), 0u);
  turns[0]();
  ASSERT_EQ(undo->undoCount(), 1u);
  EXPECT_EQ(undo->undoActionName(), "Edit Clip 'Intro'");
  undo->undo();
  EXPECT_EQ(table.sceneForKey("601")->fadeInTime(), 0) << "the state before the first edit";

  turns.clear();
  table.startDraggingVNumericTextField();
  const std::shared_ptr<DScene> t = table.sceneForKey("602");
  for (int i = 1; i <= 3; ++i) {
    const Dictionary orig = t->encodeKeys();
    t->setFadeOutTime(i);
    table.addCoalescedUndo(t, orig);
  }
  EXPECT_TRUE(turns.empty()) << "no flush while dragging";
  const size_t count = undo->undoCount();
  table.endDraggingVNumericTextField();
  EXPECT_EQ(undo->undoCount(), count + 1);
  table.deferredCoalesceUndo();
  EXPECT_EQ(undo->undoCount(), count + 1) << "nothing left to flush";
}

// An event that records an edit and buffers another of the same scene (a
// value typed on the preview deck: its store, then the playback's update)
// is one undo step: the buffer joins the event's group as it closes, and
// one undo brings the scene back as it was before the event.
TEST_F(SceneListEditsTest, AnEventsBufferedEditsJoinItsUndoStep) {
  std::vector<std::function<void()>> turns, eventEnds;
  table.setEndOfTurnScheduler([&](std::function<void()> f) { turns.push_back(std::move(f)); });
  undo->setGroupsByEvent(true);
  undo->setEventEndScheduler([&](std::function<void()> f) { eventEnds.push_back(std::move(f)); });
  table.observeUndoManager(undo.get());
  const std::shared_ptr<DScene> s = table.sceneForKey("601");
  const Dictionary before = s->encodeKeys();
  const auto fadeOutBefore = s->fadeOutTime();
  s->setFadeInTime(40);
  table.addSceneUndo(14, s, before);
  const Dictionary stored = s->encodeKeys();
  s->setFadeOutTime(7);
  table.addCoalescedUndo(s, stored);
  ASSERT_EQ(eventEnds.size(), 1u);
  eventEnds[0]();  // the event is over before the buffer's turn comes
  for (auto& turn : turns) turn();
  EXPECT_EQ(undo->undoCount(), 1u) << "one step for the event";
  undo->undo();
  EXPECT_EQ(table.sceneForKey("601")->fadeInTime(), 0);
  EXPECT_EQ(table.sceneForKey("601")->fadeOutTime(), fadeOutBefore);
  // While a numeric field is dragged the buffer waits for the drag's end.
  table.startDraggingVNumericTextField();
  const Dictionary dragged = s->encodeKeys();
  s->setFadeOutTime(9);
  table.addCoalescedUndo(s, dragged);
  undo->registerUndo(this, "other", [] {});
  eventEnds.back()();
  EXPECT_EQ(undo->undoCount(), 1u) << "the drag's edit is not in the event's step";
  table.endDraggingVNumericTextField();
  EXPECT_EQ(undo->undoCount(), 2u);
  table.observeUndoManager(nullptr);
}

// ---- Apply ----

TEST_F(SceneListEditsTest, AppliesStoreTheSelectionOrTheManualScene) {
  using Store = std::pair<std::string, int32_t>;
  // Nothing selected: the manual-change scene, no row selected after.
  side.setSceneMode(true);
  side.prepareForApplyEdits();
  table.applyEdits(std::nullopt);
  EXPECT_EQ(preview->stores, (std::vector<Store>{{"1234567890", 22}}));
  EXPECT_TRUE(table.table().selectedRowIndexes.empty());
  EXPECT_EQ(side.isPreparedForApplyEdits(), 0) << "the locks are released";

  // Three selected: 22 for the anchor, 23 for the others, one undo step.
  click(2);
  click(4, true);
  preview->stores.clear();
  side.prepareForApplyEdits();
  grouped([&] { table.applyEdits(std::nullopt); });
  EXPECT_EQ(preview->stores, (std::vector<Store>{{"603", 22}, {"604", 23}, {"605", 23}}));
  EXPECT_TRUE(table.applyEditsDataChanged()) << "the duration texts were new";
  EXPECT_EQ(table.sceneForKey("604")->maxtime(), std::optional<std::string>("0.0"));
  EXPECT_EQ(side.isPreparedForApplyEdits(), 0);
  EXPECT_EQ(table.table().selectedRowIndexes, rows({2}));

  // Right after an edit of the program scene: nothing stored, mark cleared.
  DScenesPlaythread::instance().setProgramSceneKey(603);
  table.applyEditToProgramScene(Value::dictionary());
  EXPECT_TRUE(table.appliedEditToProgramScene());
  preview->stores.clear();
  table.applyEdits(std::nullopt);
  EXPECT_TRUE(preview->stores.empty());
  EXPECT_FALSE(table.appliedEditToProgramScene());
}

TEST_F(SceneListEditsTest, DiscardsAndTheAutoApplyBox) {
  table.discardManualEdits();
  EXPECT_EQ(undo->undoCount(), 0u) << "nothing unsaved: nothing";
  click(1);
  table.setUnsavedChanges(true);
  grouped([&] { table.discardManualEdits(); });
  EXPECT_FALSE(table.unsavedChanges());
  EXPECT_EQ(undo->undoActionName(), "Discard Manual Edits");
  EXPECT_GE(preview->discards, 1) << "the fixtures drop their edits";
  undo->undo();
  EXPECT_TRUE(table.unsavedChanges()) << "the edits are back as unsaved";

  testkit::TempDir dir;
  UserDefaults defaults(dir / "defaults.plist");
  table.awakeFromNib(&defaults, false);
  table.autoApplyEditsChanged(true);
  EXPECT_EQ(defaults.value("AutoApplyEdits").stringValue(), "YES");
  table.autoApplyEditsChanged(false);
  EXPECT_EQ(defaults.value("AutoApplyEdits").stringValue(), "NO");
}

TEST_F(SceneListEditsTest, BlindStoresItsSnapshotAndRecallsOnTheWayOut) {
  using Store = std::pair<std::string, int32_t>;
  click(1);
  table.setBlind(true);
  EXPECT_EQ(preview->stores.back(), (Store{"1234567891", 22}));
  EXPECT_EQ(table.blindSceneKey(), std::optional<std::string>("602"));
  preview->recalls.clear();
  table.setBlind(false);
  ASSERT_GE(preview->recalls.size(), 2u);
  EXPECT_EQ(preview->recalls[0], (std::pair<std::string, uint32_t>("1234567891", 0x8000E)));
  EXPECT_EQ(preview->recalls[1].first, "602");
  EXPECT_FALSE(table.blindSceneKey());
  table.deselectRow();
  table.setBlind(false);
  EXPECT_EQ(preview->recalls.size(), 2u) << "nothing selected: only the mark";
}

// The undo bracket: the play-thread lock is held through an undo of the
// application's stack, and the preview an undo touched is taken again once,
// at its end; another stack's undo only clears the mark.
TEST_F(SceneListEditsTest, UndosHoldTheLockAndRetakeThePreviewOnce) {
  table.observeUndoManager(undo.get());
  std::vector<std::string> retakes;
  DScenesPlaythread::instance().editHooks([&](ScenesPlaythreadHooks& h) {
    h.recallSceneFaded = [&](const std::string& key, uint32_t, int32_t, float) { retakes.push_back(key); };
  });
  click(0);
  bool lockHeldInside = false;
  grouped([&] {
    undo->registerUndo(this, "cell", [&] {
      lockHeldInside = table.isUndoPlaythreadLocked() && table.undoInProgress();
      table.setSceneToRecall(table.sceneForKey("601"));
      table.setSceneToRecall(table.sceneForKey("601"));
      undo->registerUndo(this, "cell", [] {});
    });
  });
  undo->undo();
  EXPECT_TRUE(lockHeldInside);
  EXPECT_FALSE(table.isUndoPlaythreadLocked());
  EXPECT_FALSE(table.undoInProgress());
  EXPECT_EQ(retakes, std::vector<std::string>{"601"}) << "one retake, at the end";
  // The lock is free again for another thread.
  EXPECT_TRUE(playertest::PlaythreadLockFreeForAnotherThread());

  UndoManager other;
  other.setGroupsByEvent(false);
  table.observeUndoManager(&other);
  other.beginUndoGrouping();
  other.registerUndo(this, "x", [&] { lockHeldInside = table.isUndoPlaythreadLocked(); });
  other.endUndoGrouping();
  table.setUndoInProgress(true);
  other.undo();
  EXPECT_FALSE(lockHeldInside) << "another stack's undo takes no lock";
  EXPECT_FALSE(table.undoInProgress());
  table.observeUndoManager(nullptr);
}

// A turn of the main loop inside an undo (a media rescan's hand-shake) runs
// with the undo's hold let go, so another thread's play tick gets the lock
// then; the hold is back for the rest of the undo. Outside an undo the turn
// just runs.
TEST_F(SceneListEditsTest, ATurnOfTheLoopInsideAnUndoLetsThePlayTickRun) {
  table.observeUndoManager(undo.get());
  const auto otherThreadLocks = playertest::PlaythreadLockFreeForAnotherThread;
  bool heldBefore = true, freeDuring = false, heldAfter = false;
  grouped([&] {
    undo->registerUndo(this, "cell", [&] {
      heldBefore = !otherThreadLocks();
      table.runWithUndoHoldReleased([&] { freeDuring = otherThreadLocks(); });
      heldAfter = !otherThreadLocks() && table.isUndoPlaythreadLocked();
    });
  });
  undo->undo();
  EXPECT_TRUE(heldBefore);
  EXPECT_TRUE(freeDuring) << "the play tick could not run during the turn";
  EXPECT_TRUE(heldAfter) << "the undo's hold did not come back";
  EXPECT_TRUE(otherThreadLocks());
  bool ran = false;
  table.runWithUndoHoldReleased([&] { ran = true; });
  EXPECT_TRUE(ran);
  EXPECT_TRUE(otherThreadLocks());
  table.observeUndoManager(nullptr);
}

// What a save takes of the scene list: each scene as it is now, without the
// deleted ones; entries the load did not take stay as they came.
TEST_F(SceneListEditsTest, SavesTakeTheScenesAsTheyAreNow) {
  table.sceneForKey("603")->setName(std::string("Renamed"));
  table.sceneForKey("604")->setLoopTime(-12);
  table.performDeleteScene(*table.sceneForKey("605"), false);
  Value scenes = Value::dictionary();
  scenes.set("601", sceneData(601, 0, "1", nullptr));
  scenes.set("junk", Value(std::string("not a scene")));
  const Value saved = table.sceneShowDataForSave();
  EXPECT_EQ(saved["603"]["name"].stringValue(), "Renamed");
  EXPECT_EQ(saved["604"]["loopTime"].stringValue(), "-12");
  EXPECT_EQ(saved.find("605"), nullptr);
  EXPECT_EQ(saved.size(), 9u);
  table.setScenes(scenes, &PlaythreadLock());
  EXPECT_EQ(table.sceneShowDataForSave()["junk"].stringValue(), "not a scene");
}

// A delivered thumbnail reaches every scene of its 16-bit file number and
// ends the request (not a newer one); it is undoable only after an
// operator's preview update.
TEST_F(SceneListEditsTest, DeliveredThumbnailsReachTheirScenes) {
  int changes = 0;
  table.setShowChangedHook([&] { ++changes; });
  for (const char* key : {"602", "604"}) table.sceneForKey(key)->setFilenum(257 + 65536);
  table.sceneForKey("603")->setFilenum(258);
  const Data jpeg = {0xFF, 0xD8, 0xFF, 0xD9};
  SetPendingThumbnailFileNumber(257);
  table.playerSetImageData(Value::dictionary({{"filenum", int64_t{257}}, {"data", Value(jpeg)}}));
  EXPECT_EQ(table.sceneForKey("602")->imageData(), std::optional<Data>(jpeg));
  EXPECT_EQ(table.sceneForKey("604")->imageData(), std::optional<Data>(jpeg));
  EXPECT_FALSE(table.sceneForKey("603")->imageData());
  EXPECT_EQ(PendingThumbnailFileNumber(), 0);
  EXPECT_EQ(undo->undoCount(), 0u) << "a thumbnail after a recall is no edit";
  EXPECT_EQ(changes, 1) << "the show changed";
  EXPECT_TRUE(table.sceneShowDataForSave()["602"]["image"].isData()) << "saves keep it";

  // The operator's update asks for the thumbnail again; its delivery undoes.
  click(2);
  grouped([&] { table.updatePreview(); });
  EXPECT_EQ(PendingThumbnailFileNumber(), 258);
  const size_t count = undo->undoCount();
  grouped([&] {
    table.playerSetImageData(Value::dictionary({{"filenum", int64_t{258}}, {"data", Value(jpeg)}}));
  });
  EXPECT_EQ(undo->undoCount(), count + 1);
  undo->undo();
  EXPECT_FALSE(table.sceneForKey("603")->imageData());
  // A delivery without data changes nothing.
  table.playerSetImageData(Value::dictionary({{"filenum", int64_t{257}}}));

  // A late delivery of 257 after 258 was asked for keeps the request of 258.
  SetPendingThumbnailFileNumber(258);
  table.playerSetImageData(Value::dictionary({{"filenum", int64_t{257}}, {"data", Value(jpeg)}}));
  EXPECT_EQ(PendingThumbnailFileNumber(), 258) << "a late delivery ended the newer request";
  SetPendingThumbnailFileNumber(0);
  table.setShowChangedHook(nullptr);
}

// Missing clip and audio files show their warnings and warning rows; the
// warning goes when the file is back. Audio clips and stills with an audio
// side file run for the audio's length at 30 frames a second.
TEST_F(SceneListEditsTest, WarningsAndAudioLengths) {
  testkit::TempDir dir;
  const std::string still = (dir / "001.Red.png").string(), song = (dir / "song.wav").string();
  const std::shared_ptr<DScene> s = table.sceneForKey("603");
  s->setText(DScene::kClip, still);
  s->setText(DScene::kAudioPath, song);
  s->setFilenum(table.addMediaLibPath(still, song, -1, s));  // a retry tells the library under its number
  table.updateClipWarning(s);
  EXPECT_EQ(s->text(DScene::kClipWarning), std::optional<std::string>("File\nMissing"));
  EXPECT_EQ(s->text(DScene::kAudioPathWarning), std::optional<std::string>("Audio\nMissing"));
  EXPECT_EQ(table.table().warningRows, rows({2}));
  for (const std::string& path : {still, song}) std::ofstream(path) << "x";
  table.selectRow(2, 0.2f, false, false);  // a selection retries the paths
  EXPECT_FALSE(s->text(DScene::kClipWarning));
  EXPECT_FALSE(s->text(DScene::kAudioPathWarning));
  EXPECT_TRUE(table.table().warningRows.empty());

  table.setAudioDurationSource([](const std::string& path) { return path.ends_with(".wav") ? 2.5 : 0.0; });
  table.updateAudioDuration(s);
  EXPECT_TRUE(s->useAudioDuration());
  EXPECT_EQ(s->fileFPS_float(), 30.0f);
  EXPECT_EQ(s->clipLengthFrames(), 75);
  const std::shared_ptr<DScene> mp3 = table.sceneForKey("604");
  mp3->setText(DScene::kClip, std::string("/media/song.mp3"));
  table.updateImageDataAndAudio(mp3);
  ASSERT_TRUE(mp3->imageData());
  EXPECT_EQ((*mp3->imageData())[0], 0xFF) << "the note picture as JPEG";
}

// ---- New scenes and the clipboard ----

class FocusedTable : public DScenesViewController::TableObserver {
 public:
  void tableReloadData() override {}
  void tableRowsNeedDisplay(const std::set<int64_t>&, bool) override {}
  void tableCellNeedsDisplay(int64_t, int) override {}
  void tableNeedsDisplay() override {}
  void tableScrollRowToVisible(int64_t) override {}
  Rect2D tableAdjustCellFrame(const Rect2D& frame) override { return frame; }
  bool tableHasFocus() const override { return focused; }
  bool focused = true;
};

TEST_F(SceneListEditsTest, NewScenesTakeFreeFileNumbersAndTheNextCue) {
  table.setScenes(Value::dictionary(), &PlaythreadLock());
  const std::shared_ptr<DScene> a = table.addSceneForFilePath("/media/a.mov", nullptr);
  const std::shared_ptr<DScene> b = table.addSceneForFilePath("/media/b.mov", nullptr);
  EXPECT_EQ(a->filenum(), 56320);
  EXPECT_EQ(b->filenum(), 56321);
  EXPECT_EQ(a->name(), std::optional<std::string>("a.mov"));
  EXPECT_EQ(table.sceneAtRow(1)->uniqueID(), b->uniqueID()) << "after the selected row";
  EXPECT_EQ(table.table().selectedRowIndexes, rows({1})) << "the new scene is selected";
  table.performDeleteScene(*a, false);
  EXPECT_EQ(table.addSceneForFilePath("/media/c.mov", nullptr)->filenum(), 56320) << "a freed number again";

  loadScenes(4);  // cue numbers 1 ... 4
  click(3);
  EXPECT_EQ(table.cueNumberForNewScene(), 500u);
  EXPECT_EQ(table.addSceneForFilePath("/media/d.mov", nullptr)->cueNum(), 500u);
  click(1);
  EXPECT_EQ(table.cueNumberForNewScene(), 210u);
  table.deselectRow();
  EXPECT_EQ(table.cueNumberForNewScene(), 0u);
}

TEST_F(SceneListEditsTest, CopyAndPasteAfterTheSelection) {
  FocusedTable focus;
  table.setTableObserver(&focus);
  for (int i = 0; i < 10; ++i)
    table.sceneAtRow(i)->setText(DScene::kClip, "/media/" + std::to_string(i) + ".mov");
  click(2);
  click(5, false, true);
  table.copyScenes();
  click(7);
  alerts.asked.clear();
  grouped([&] { table.pasteScenes(); });
  ASSERT_EQ(table.rowCount(), 12u);
  EXPECT_EQ(table.sceneAtRow(8)->clip(), std::optional<std::string>("/media/2.mov"));
  EXPECT_EQ(table.sceneAtRow(9)->clip(), std::optional<std::string>("/media/5.mov"));
  EXPECT_EQ(table.table().sceneSelectedRows, rows({8, 9}));
  EXPECT_NE(table.sceneAtRow(8)->uniqueID(), 603u) << "a new id";
  EXPECT_EQ(alerts.asked, (std::vector<std::string>{"Paste Warning", "Paste Warning"}))
      << "the copied scenes carried no cue data";
  table.deselectRow();
  table.pasteScenes();
  EXPECT_EQ(table.rowCount(), 14u);
  EXPECT_EQ(table.sceneAtRow(13)->clip(), std::optional<std::string>("/media/5.mov")) << "appended";

  // Another version asks first; Cancel pastes nothing. A fixture the patch
  // lacks is named once.
  Value cues = Value::dictionary({{"Gone Layer", Value(Data{1, 2})}});
  Value entry = Value::dictionary({{"DScene", *table.sceneAtRow(0)->becomeShowData()},
                                   {"Serializable_CueDataByFixName", cues}});
  const Value payload = Value::dictionary(
      {{"orderedSceneIDs", Value(Array{entry, entry})}, {"kZvProfilesVersion", int64_t{4032}}});
  auto* mime = new QMimeData;
  const Data archive = *ArchivedDataFromObject(payload);
  mime->setData("kDScenesViewPasteboardType", QByteArray(reinterpret_cast<const char*>(archive.data()),
                                                         qsizetype(archive.size())));
  QGuiApplication::clipboard()->setMimeData(mime);
  alerts.asked.clear();
  alerts.response = kAlertFirstButton + 1;
  table.pasteScenes();
  EXPECT_EQ(alerts.asked, std::vector<std::string>{"Warning"});
  EXPECT_EQ(table.rowCount(), 14u) << "cancelled";
  alerts.response = kAlertFirstButton;
  alerts.asked.clear();
  table.pasteScenes();
  EXPECT_EQ(table.rowCount(), 16u);
  EXPECT_EQ(alerts.asked, (std::vector<std::string>{"Warning", "Warning"})) << "the version, then the fixtures once";

  // Entries of the wrong kind are skipped; the good one is pasted.
  Value badScene = *table.sceneAtRow(0)->becomeShowData();
  badScene.set("fadeInTime", Value(Array{}));
  const Value mixed = Value::dictionary(
      {{"orderedSceneIDs",
        Value(Array{Value::dictionary({{"DScene", badScene}}), Value("junk"), entry})},
       {"kZvProfilesVersion", int64_t{4033}}});
  const Data mixedArchive = *ArchivedDataFromObject(mixed);
  auto* mixedMime = new QMimeData;
  mixedMime->setData("kDScenesViewPasteboardType",
                     QByteArray(reinterpret_cast<const char*>(mixedArchive.data()), qsizetype(mixedArchive.size())));
  QGuiApplication::clipboard()->setMimeData(mixedMime);
  const std::vector<uint64_t> held = order();
  table.pasteScenes();
  ASSERT_EQ(table.rowCount(), 17u);
  std::vector<uint64_t> now = order();
  for (uint64_t id : held) EXPECT_NE(std::find(now.begin(), now.end(), id), now.end()) << "no held scene lost";

  // Not in the table: only the status.
  focus.focused = false;
  table.pasteScenes();
  EXPECT_EQ(table.rowCount(), 17u);
  table.setTableObserver(nullptr);
}

TEST_F(SceneListEditsTest, CutAsksUntilTickedAndDeletes) {
  FocusedTable focus;
  table.setTableObserver(&focus);
  click(1);
  alerts.response = kAlertFirstButton + 1;
  table.cutScenes();
  EXPECT_EQ(alerts.asked, std::vector<std::string>{"Cut selected Scene(s) from scene list?"});
  EXPECT_EQ(table.rowCount(), 10u) << "cancelled";
  alerts.response = kAlertFirstButton;
  alerts.suppress = true;
  grouped([&] { table.cutScenes(); });
  EXPECT_EQ(table.rowCount(), 9u);
  EXPECT_EQ(table.sceneForKey("602"), nullptr);
  EXPECT_TRUE(table.table().selectedRowIndexes.empty());
  click(1);
  const size_t asked = alerts.asked.size();
  table.cutScenes();
  EXPECT_EQ(alerts.asked.size(), asked) << "ticked: no more questions";
  EXPECT_EQ(table.rowCount(), 8u);
  table.setTableObserver(nullptr);
}

// The cut's question takes the keyboard from the table while it shows:
// the cut was permitted before it, so the scene still reaches the
// clipboard, and a paste brings it back.
TEST_F(SceneListEditsTest, ACutCopiesEvenWhenItsQuestionTookTheKeyboard) {
  FocusedTable focus;
  table.setTableObserver(&focus);
  table.sceneAtRow(1)->setText(DScene::kClip, "/media/1.mov");
  click(1);
  alerts.whileAsked = [&] { focus.focused = false; };
  grouped([&] { table.cutScenes(); });
  alerts.whileAsked = nullptr;
  EXPECT_EQ(table.rowCount(), 9u);
  EXPECT_EQ(table.sceneForKey("602"), nullptr);
  focus.focused = true;
  grouped([&] { table.pasteScenes(); });
  EXPECT_EQ(table.rowCount(), 10u) << "the cut scene never reached the clipboard";
  table.setTableObserver(nullptr);
}

// ---- Drag and drop ----

namespace {

std::unique_ptr<QMimeData> FileDrag(const std::vector<std::string>& paths) {
  auto mime = std::make_unique<QMimeData>();
  QList<QUrl> urls;
  for (const std::string& p : paths) urls.push_back(QUrl::fromLocalFile(QString::fromStdString(p)));
  mime->setUrls(urls);
  return mime;
}

std::unique_ptr<QMimeData> CueDrag(const Value& dict) {
  auto mime = std::make_unique<QMimeData>();
  const Data archive = *ArchivedDataFromObject(dict);
  mime->setData("ZvOConsoleCueData", QByteArray(reinterpret_cast<const char*>(archive.data()), qsizetype(archive.size())));
  return mime;
}

}  // namespace

TEST_F(SceneListEditsTest, SceneRowDragsMoveBetweenRowsOnly) {
  using Op = DScenesViewController::DropOperation;
  for (int column : {7, 11, 12}) EXPECT_FALSE(table.writeRowsForDrag({1}, column)) << column;
  EXPECT_FALSE(table.writeRowsForDrag({10}, 1)) << "past the rows";
  std::unique_ptr<QMimeData> drag = table.writeRowsForDrag({1, 5}, 1);
  ASSERT_TRUE(drag);
  EXPECT_FALSE(table.validateDrop(*drag, 4, Op::kOnRow));
  EXPECT_FALSE(table.acceptDrop(*drag, 4, Op::kOnRow));
  EXPECT_TRUE(table.validateDrop(*drag, 4, Op::kAboveRow));
  grouped([&] { EXPECT_TRUE(table.acceptDrop(*drag, 4, Op::kAboveRow)); });
  EXPECT_EQ(table.sceneForKey("602")->sortIndex(), 3) << "only the first row is dragged";
  grouped([&] { EXPECT_TRUE(table.acceptDrop(*table.writeRowsForDrag({4}, 2), 1, Op::kAboveRow)); });
  EXPECT_EQ(table.sceneAtRow(1)->uniqueID(), 605u);

  // Foreign or broken drags change nothing.
  const std::vector<uint64_t> before = order();
  auto stranger = std::make_shared<DScene>();
  stranger->setUniqueID(999);
  const Value foreign = Value::dictionary(
      {{"SingleScene", Value(std::shared_ptr<const ArchivableObject>(stranger))}, {"ZvDragDataType", int64_t{10}}});
  EXPECT_FALSE(table.acceptDrop(*CueDrag(foreign), 2, Op::kAboveRow));
  auto garbage = std::make_unique<QMimeData>();
  garbage->setData("ZvOConsoleCueData", QByteArray("bplist00garbage"));
  EXPECT_FALSE(table.validateDrop(*garbage, 2, Op::kOnRow));
  EXPECT_FALSE(table.acceptDrop(*garbage, 2, Op::kOnRow));
  for (int64_t type : {2, 11, 99})
    EXPECT_FALSE(table.validateDrop(*CueDrag(Value::dictionary({{"ZvDragDataType", type}})), 2, Op::kOnRow)) << type;
  table.acceptDrop(*CueDrag(Value::dictionary({{"ZvDragDataType", int64_t{99}}})), 2, Op::kOnRow);
  EXPECT_FALSE(table.acceptDrop(*drag, -1, Op::kAboveRow));
  EXPECT_FALSE(table.acceptDrop(*drag, 11, Op::kAboveRow));
  EXPECT_EQ(order(), before);
}

TEST_F(SceneListEditsTest, DroppedFilesBecomeScenes) {
  using Op = DScenesViewController::DropOperation;
  testkit::TempDir dir;
  std::vector<std::string> movies;
  for (const char* name : {"a.mov", "b.mov", "c.mov"}) {
    movies.push_back((dir / name).string());
    std::ofstream(movies.back()) << "x";
  }
  const std::string text = (dir / "notes.txt").string();
  std::ofstream(text) << "x";

  EXPECT_FALSE(table.validateDrop(*FileDrag({text}), 2, Op::kAboveRow));
  EXPECT_FALSE(table.acceptDrop(*FileDrag({text, (dir / "gone.mov").string()}), 2, Op::kAboveRow))
      << "a text file and a missing movie do not count";
  auto remote = std::make_unique<QMimeData>();
  remote->setUrls({QUrl("http://127.0.0.1/a.mov")});
  EXPECT_FALSE(table.acceptDrop(*remote, 2, Op::kAboveRow));
  EXPECT_EQ(table.rowCount(), 10u);

  grouped([&] { EXPECT_TRUE(table.acceptDrop(*FileDrag(movies), 2, Op::kAboveRow)); });
  ASSERT_EQ(table.rowCount(), 13u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(table.sceneAtRow(2 + i)->clip(), std::optional<std::string>(movies[i]));
  EXPECT_EQ(table.table().sceneSelectedRows, rows({2, 3, 4}));
  EXPECT_EQ(table.sceneAtRow(5)->uniqueID(), 603u);

  grouped([&] { EXPECT_TRUE(table.acceptDrop(*FileDrag({text, movies[0]}), 0, Op::kAboveRow)); });
  ASSERT_EQ(table.rowCount(), 14u);
  EXPECT_EQ(table.sceneAtRow(1)->clip(), std::optional<std::string>(movies[0])) << "above row 0 lands at row 1";

  // Cue values dropped below the last row make a scene of them.
  alerts.asked.clear();
  const Value cue = Value::dictionary({{"ZvDragDataType", int64_t{1}}, {"SingleCueData", Value(Data{})}});
  EXPECT_TRUE(table.validateDrop(*CueDrag(cue), 3, Op::kOnRow));
  EXPECT_FALSE(table.validateDrop(*CueDrag(cue), 14, Op::kAboveRow));
  grouped([&] { EXPECT_TRUE(table.acceptDrop(*CueDrag(cue), 14, Op::kAboveRow)); });
  ASSERT_EQ(table.rowCount(), 15u);
  EXPECT_EQ(table.sceneAtRow(14)->name(), std::optional<std::string>("**"));
  EXPECT_EQ(alerts.asked, std::vector<std::string>{"Inserted Clip"});
}

TEST_F(SceneListEditsTest, FilesDroppedOnRowsReplaceTheirClips) {
  testkit::TempDir dir;
  const std::string one = (dir / "one.mov").string(), two = (dir / "two.mov").string();
  for (const std::string& p : {one, two}) std::ofstream(p) << "x";
  for (int i = 0; i < 10; ++i) table.sceneAtRow(i)->setText(DScene::kClip, "/media/" + std::to_string(i) + ".mov");
  constexpr int kCancel = kAlertFirstButton, kSkip = kAlertFirstButton + 1, kOrder = kAlertFirstButton + 3;

  // Two files on the last row, no multi-selection: only that row.
  alerts.response = kOrder;
  table.replaceClipsByFileDrop({one, two}, 9);
  EXPECT_EQ(table.sceneAtRow(9)->clip(), std::optional<std::string>(one));
  EXPECT_EQ(table.sceneAtRow(8)->clip(), std::optional<std::string>("/media/8.mov"));
  EXPECT_EQ(alerts.asked, std::vector<std::string>{"Replace?"});

  // Three selected targets, two files, Use Order of Selection for all.
  click(1);
  click(2, false, true);
  click(3, false, true);
  alerts.asked.clear();
  alerts.suppress = true;
  table.replaceClipsByFileDrop({one, two}, 2);
  EXPECT_EQ(alerts.asked.size(), 1u) << "Apply to All asks once";
  EXPECT_EQ(table.sceneAtRow(1)->clip(), std::optional<std::string>(one));
  EXPECT_EQ(table.sceneAtRow(2)->clip(), std::optional<std::string>(two));
  EXPECT_EQ(table.sceneAtRow(3)->clip(), std::optional<std::string>(two)) << "the last file for the third";
  EXPECT_NE(table.sceneAtRow(2)->filenum(), table.sceneAtRow(3)->filenum()) << "each replacement its own number";
  undo->undo();
  EXPECT_EQ(table.sceneAtRow(1)->clip(), std::optional<std::string>("/media/1.mov")) << "one undo group";
  EXPECT_EQ(table.sceneAtRow(3)->clip(), std::optional<std::string>("/media/3.mov"));

  // Cancel keeps what was replaced before it.
  alerts.suppress = false;
  alerts.responses = {kOrder, kSkip, kCancel};
  click(1);
  click(2, false, true);
  click(4, false, true);
  table.replaceClipsByFileDrop({one, two}, 1);
  EXPECT_EQ(table.sceneAtRow(1)->clip(), std::optional<std::string>(one));
  EXPECT_EQ(table.sceneAtRow(2)->clip(), std::optional<std::string>("/media/2.mov")) << "skipped";
  EXPECT_EQ(table.sceneAtRow(4)->clip(), std::optional<std::string>("/media/4.mov")) << "cancelled";

  // One file asks "Replace?" with Cancel first.
  table.deselectRow();
  alerts.responses = {kCancel};
  table.replaceClipsByFileDrop({two}, 5);
  EXPECT_EQ(table.sceneAtRow(5)->clip(), std::optional<std::string>("/media/5.mov"));
  alerts.responses = {kAlertFirstButton + 1};
  table.replaceClipsByFileDrop({two}, 5);
  EXPECT_EQ(table.sceneAtRow(5)->clip(), std::optional<std::string>(two));
}
