// The scene list's controller joined to the play side, the scene-list engine
// and the generator as at start-up, over fixture cells that record recalls:
// the tick's scene step drives auto-follow into the preview cell.
#include "ui/player/ScenesViewController.h"

#include <gtest/gtest.h>

#include <thread>

#include "app/PlaySide.h"
#include "app/PlaythreadLock.h"
#include "core/CueText.h"
#include "core/VTaskManager.h"
#include "show/CueValueController.h"
#include "show/Scene.h"
#include "show/SceneIDs.h"
#include "show/ScenesPlaythread.h"
#include "show/ZeloTimeCodeInput.h"
#include "show/ZvUndoManager.h"

using namespace zelo;

namespace {

class Cell final : public PlayFixture {
 public:
  std::string fixtureName() const override { return "cell"; }
  void runFixture(const TCVal&, uint32_t) override {}
  void executeCueAtPlayhead(const TCVal&, uint32_t) override {}
  void forceDmxOutput() override {}
  std::span<const uint8_t> dmxBuffer() const override { return {}; }
  void prepareForApplyEdits(bool, const std::shared_ptr<DScene>&, bool) override { ++prepared; }
  void keyframeApplyEditsDataChanged() override {}
  std::shared_ptr<PlayFixture> layerForNum(int n) const override {
    return n >= 1 && n <= static_cast<int>(layers.size()) ? layers[n - 1] : nullptr;
  }
  void recallScene(const std::string& key, uint32_t mode) override { recalls.push_back({key, mode}); }
  std::shared_ptr<const CueBytes> sceneDataForKey(const std::string&) const override { return nullptr; }
  void executeProgramScene(int32_t, const std::shared_ptr<ZvCueData>&, uint32_t, float) override {}
  void executeData(const std::shared_ptr<ZvCueData>&, bool, uint32_t) override {}
  void fullOpacityAndVolumeIfNeeded() override {}
  void snapToZeroThenFadeIn(float) override {}
  float smartFadeOutIfNeeded(int) override { return 0; }
  void stackSubmDeselect(int, bool) override {}
  TCVal getSceneDuration(const std::string&) const override { return TCValFromSeconds(0); }
  std::shared_ptr<ZvCueData> autoreleasedCopyScene(const std::string&) const override { return nullptr; }
  bool hasManualUndo() const override { return false; }
  ParamIdentSet preCheckUpdateSubmaster(uint64_t) const override { return {}; }
  void cleanupForRemoval() override {}

  std::vector<std::shared_ptr<PlayFixture>> layers;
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
  // Two rows selected: no single scene, so each transaction prepares.
  table.setSelectedRows({0, 1});
  side.prepareForApplyEdits();
  side.prepareForApplyEdits();
  EXPECT_EQ(preview->prepared, 3);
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
