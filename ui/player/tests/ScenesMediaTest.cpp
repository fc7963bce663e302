// The scene list and the media library, with the player window's rescan
// hand-shake over the real deck core: a second show, deletions and clip
// replacements let the decks go of their files while the library rescans;
// a file that comes back is opened again; the paths the library is told;
// the add button's open panel; what a new scene's cue holds; the apply
// refused for a submaster; the tick's timecode step; the blind mark.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QTest>
#include <deque>
#include <fstream>
#include <thread>

#include "app/Alerts.h"
#include "app/PlaySide.h"
#include "app/PlaythreadLock.h"
#include "app/ZeloPlayerController.h"
#include "control/LayerProgress.h"
#include "control/LayerStatus.h"
#include "core/UndoManager.h"
#include "core/VTaskManager.h"
#include "inputs/timecode/TCVal.h"
#include "media/MediaFileRef.h"
#include "media/MediaStore.h"
#include "show/Scene.h"
#include "show/ScenesPlaythread.h"
#include "show/ZeloTimeCodeInput.h"
#include "show/ZvUndoManager.h"
#include "show/tests/QuietPlayFixture.h"
#include "testkit/TempDir.h"
#include "ui/player/PlayerWindowController.h"
#include "ui/player/ScenesPanel.h"
#include "ui/player/ScenesView.h"
#include "ui/player/ScenesViewController.h"
#include "ui/player/ZeloPlayerWindow.h"
#include "ui/player/tests/PlaythreadLockProbe.h"

using namespace zelo;

namespace {

// A quiet cell that notes its recalls and stores (with what was stored),
// and owns live parameters for one scene's submaster.
class Cell final : public QuietPlayFixture {
 public:
  void recallScene(const std::string& key, uint32_t) override { recalls.push_back(key); }
  void updateScene(const DScene& scene, int32_t kind, const Value& dict, bool) override {
    stores.push_back({scene.key(), kind, dict});
  }
  ParamIdentSet preCheckUpdateSubmaster(uint64_t id) const override {
    ParamIdentSet owned{};
    if (id != 0 && id == ownedBy) owned[0] = 0x01;
    return owned;
  }
  struct Store {
    std::string key;
    int32_t kind;
    Value dict;
  };
  std::vector<std::string> recalls;
  std::vector<Store> stores;
  uint64_t ownedBy = 0;
};

// The window with the nested waits under the test's control.
class TestWindow final : public ZeloPlayerWindow {
 public:
  using ZeloPlayerWindow::ZeloPlayerWindow;
  void runEventLoopFor(double seconds) override {
    waits.push_back(seconds);
    if (duringWait) duringWait();
  }
  std::vector<double> waits;
  std::function<void()> duringWait;
};

class Presenter : public AlertPresenter {
 public:
  AlertAnswer runAlert(const AlertRequest& request) override {
    asked.push_back(request.message);
    if (duringAlert) duringAlert();
    int r = response;
    if (!responses.empty()) {
      r = responses.front();
      responses.pop_front();
    }
    return {r, suppress};
  }
  std::optional<std::string> runSavePanel(const std::string&) override { return std::nullopt; }
  std::vector<std::string> runFileChoicePanel(const FileChoiceRequest& request, QWidget*) override {
    panels.push_back(request.message);
    panelTypes = request.allowedTypes;
    panelFolder = request.startFolder;
    return chosen;
  }
  std::vector<std::string> asked, panels, panelTypes, chosen;
  std::string panelFolder;
  std::function<void()> duringAlert;
  std::deque<int> responses;
  int response = kAlertFirstButton;
  bool suppress = false;
};

Value SceneData(uint64_t id, int64_t row, const char* cue) {
  Value s = Value::dictionary();
  s.set("uniqueID", Value(std::to_string(id)));
  s.set("sortIndex", Value(std::to_string(row)));
  s.set("cueNum", Value(std::string(cue)));
  s.set("name", Value("Scene " + std::to_string(id)));
  return s;
}

class ScenesMediaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    VTaskManager::instance();
    control::InstallLayerStatusServices();
    engine.setHooks({});
    engine.reset();
    table.reset();
    side.setUp(&generator);
    InstallSceneListController(side, &generator);
    server->layers = {preview, program};
    side.setFixtures({server}, {server, preview, program});
    player = std::make_unique<ZeloPlayerController>();
    ZeloPlayerController::setInstance(player.get());
    InstallPlayerTakeHooks(side, *player);
    PlayerWindowServices services;
    services.isMainThread = [] { return true; };
    services.rescanMediaIncrement = [this] { return rescans; };
    services.queueRescanMedia = [this] { ++rescans; };
    controller = std::make_unique<PlayerWindowController>(*player, std::move(services));
    controller->attachToPlayer();
    window = std::make_unique<TestWindow>(*controller);
    undo = ZvUndoManager::make();
    undo->setGroupsByEvent(false);
    ZvUndoManager::setApplicationUndoManager(undo);
    SetAlertPresenter(&alerts);
    table.setFlashScheduler([](float, std::function<void()>) {});
    load(scenesWithClips(4));
    side.runPlayThread(true);
  }
  void TearDown() override {
    SetAlertPresenter(nullptr);
    ZvUndoManager::setApplicationUndoManager(nullptr);
    window.reset();
    controller.reset();
    ZeloPlayerController::setInstance(nullptr);
    player.reset();
    side.tearDown();
    engine.setHooks({});
    engine.reset();
    table.reset();
  }
  // n scenes 701 ... with cue numbers 1 ... n, clip files in the folder
  // (written) and file numbers 300 ....
  Value scenesWithClips(int n) {
    Value scenes = Value::dictionary();
    for (int i = 0; i < n; ++i) {
      Value s = SceneData(701 + i, i, std::to_string(i + 1).c_str());
      const std::string clip = (dir / ("clip" + std::to_string(i) + ".mov")).string();
      std::ofstream(clip) << "x";
      s.set("clip", Value(clip));
      s.set("filenum", Value(std::to_string(300 + i)));
      scenes.set(std::to_string(701 + i), s);
    }
    return scenes;
  }
  void load(const Value& scenes) { table.setScenes(scenes, &PlaythreadLock()); }
  // The scene of that cue on preview, as the selection recalls it.
  void recall(const char* cue) {
    engine.recallSceneByNumber(cue, 2);
    ASSERT_NE(engine.previewSceneUniqueID(), 0u) << cue;
    table.selectSceneWithKey(std::to_string(engine.previewSceneUniqueID()), false);
  }
  // The preview taken onto the program deck by the take button and a tick.
  void take() {
    controller->actionProc(1);
    RunPlayerControllerTick(0, nullptr, nullptr);
    ASSERT_TRUE(player->isProgramActive());
  }
  std::set<int32_t> numbersInUse() {
    std::set<int32_t> n;
    for (const auto& s : table.scenes()) n.insert(s->filenum());
    return n;
  }

  testkit::TempDir dir;
  DScenesPlaythread& engine = DScenesPlaythread::instance();
  DScenesViewController& table = DScenesViewController::instance();
  ZeloTimeCodeInput generator;
  PlaySide side;
  std::shared_ptr<Cell> server = std::make_shared<Cell>(), preview = std::make_shared<Cell>(),
                        program = std::make_shared<Cell>();
  std::unique_ptr<ZeloPlayerController> player;
  std::unique_ptr<PlayerWindowController> controller;
  std::unique_ptr<TestWindow> window;
  std::shared_ptr<ZvUndoManager> undo;
  Presenter alerts;
  int32_t rescans = 0;
};

}  // namespace

// The first show comes in without a rescan; a later one first clears both
// decks (the preview deselected, the program emptied) while the library
// rescans, and the playback holds no deck scene of the old show. An empty
// list has nothing on the decks: loading over it asks nothing.
TEST_F(ScenesMediaTest, ASecondShowClearsTheDecksWhileTheLibraryRescans) {
  EXPECT_EQ(rescans, 0) << "the first show";
  recall("1");
  take();
  recall("2");
  ASSERT_TRUE(player->isPreviewActive());
  const int32_t programIncrement = player->programIncrement();
  bool heldDuringWait = false;
  window->duringWait = [&] {
    heldDuringWait = player->tempResetPreviewLibFile() && player->tempResetProgramLibFile();
  };
  load(scenesWithClips(3));
  EXPECT_EQ(rescans, 1);
  EXPECT_TRUE(heldDuringWait) << "both decks let go of their files during the wait";
  EXPECT_FALSE(player->isPreviewActive());
  EXPECT_FALSE(player->isProgramActive());
  EXPECT_GT(player->programIncrement(), programIncrement) << "the program deck shows the change";
  EXPECT_FALSE(player->tempResetPreviewLibFile());
  EXPECT_FALSE(player->tempResetProgramLibFile());
  EXPECT_EQ(engine.previewSceneUniqueID(), 0u);
  EXPECT_EQ(engine.programSceneUniqueID(), 0u);
  EXPECT_EQ(table.rowCount(), 3u);
  EXPECT_EQ(table.folderFileIndices(), (std::set<int32_t>{300, 301, 302})) << "the new show's numbers";
  table.updateDisplay();
  EXPECT_EQ(table.programRow(), DScenesViewController::kNotFound);

  // A load empties the list first, then loads: one rescan, at the emptying
  // (so the start-up's load, after its emptying, has none).
  load(Value::dictionary());
  EXPECT_EQ(rescans, 2);
  load(scenesWithClips(2));
  EXPECT_EQ(rescans, 2);
}

// Deleting rescans first and enters the remaining scenes' numbers again; a
// deletion of the scene on program empties that deck; a rescanning delete
// does both.
TEST_F(ScenesMediaTest, DeletionsRescanAndEnterTheRemainingNumbersAgain) {
  recall("2");
  SceneDeleteKey shiftDelete;
  shiftDelete.shift = true;
  table.deleteScenes(shiftDelete);
  EXPECT_EQ(rescans, 1);
  EXPECT_TRUE(alerts.asked.empty()) << "Shift with forward delete asks nothing";
  ASSERT_EQ(table.rowCount(), 3u);
  EXPECT_EQ(table.folderFileIndices(), (std::set<int32_t>{300, 302, 303}));
  EXPECT_EQ(table.folderFileIndices(), numbersInUse());

  recall("3");
  take();
  const std::shared_ptr<DScene> onProgram = table.programScene();
  ASSERT_TRUE(onProgram);
  EXPECT_TRUE(table.performDeleteScene(*onProgram, false));
  EXPECT_EQ(rescans, 2) << "the program's scene went: the deck lets go";
  EXPECT_FALSE(player->isProgramActive());

  EXPECT_TRUE(table.performDeleteScene(*table.sceneAtRow(0), true));
  EXPECT_EQ(rescans, 3);
  EXPECT_EQ(table.folderFileIndices(), (std::set<int32_t>{303}));
  EXPECT_TRUE(table.performDeleteScene(*table.sceneAtRow(0), false));
  EXPECT_EQ(rescans, 3) << "nothing on program, no rescan asked";
}

// Replacing clips by a file drop keeps the decks off their files from the
// first replacement to the end; Cancel before any replacement asks nothing
// of the decks.
TEST_F(ScenesMediaTest, ReplacementsKeepTheDecksOffTheirFilesUntilDone) {
  const std::string one = (dir / "one.mov").string(), two = (dir / "two.mov").string();
  for (const std::string& p : {one, two}) std::ofstream(p) << "x";
  recall("1");
  constexpr int kCancel = kAlertFirstButton, kOrder = kAlertFirstButton + 3;
  std::vector<bool> rescanning;
  alerts.duringAlert = [&] { rescanning.push_back(controller->rescanInProgress() && player->tempResetPreviewLibFile()); };
  alerts.response = kOrder;
  table.replaceClipsByFileDrop({one, two}, 0);
  EXPECT_EQ(rescanning, (std::vector<bool>{false, true})) << "from the first replacement on";
  EXPECT_FALSE(controller->rescanInProgress());
  EXPECT_FALSE(player->tempResetPreviewLibFile()) << "the preview deck opens its new file";
  EXPECT_EQ(table.sceneAtRow(1)->clip(), std::optional<std::string>(two));

  rescanning.clear();
  alerts.response = kCancel;
  table.replaceClipsByFileDrop({one, two}, 2);
  EXPECT_EQ(rescanning, std::vector<bool>{false});
  EXPECT_FALSE(controller->rescanInProgress());
}

// A preview scene whose clip file came back: the media error's retry at
// the next display update tells the library its paths again, clears the
// warning and has the deck open its file again; takes still work after it
// (no reset of the deck stays held), with or without the player window.
TEST_F(ScenesMediaTest, APreviewMediaErrorRetriesItsSceneAtTheNextDisplayUpdate) {
  const std::shared_ptr<DScene> s = table.sceneForKey("702");
  const std::string clip = *s->clip();
  std::filesystem::remove(clip);
  table.updateClipWarning(s);
  ASSERT_EQ(s->text(DScene::kClipWarning), std::optional<std::string>("File\nMissing"));
  recall("2");
  ASSERT_TRUE(s->text(DScene::kClipWarning)) << "still missing";
  std::ofstream(clip) << "x";
  table.updateDisplay();
  EXPECT_TRUE(s->text(DScene::kClipWarning)) << "nothing asked for a retry";
  const uint32_t changes = SceneMediaPathChangeCount();
  window->waits.clear();
  table.checkFileExists(true);
  table.updateDisplay();
  EXPECT_FALSE(s->text(DScene::kClipWarning));
  EXPECT_TRUE(table.table().warningRows.empty());
  EXPECT_EQ(SceneMediaPathChangeCount(), changes + 1) << "the preview scene's paths were told again";
  EXPECT_FALSE(window->waits.empty()) << "the deck let go of its file for a moment";
  EXPECT_FALSE(player->tempResetPreviewLibFile());
  take();
  EXPECT_EQ(engine.programSceneUniqueID(), 702u);

  // Without the window the deck core gets a one-shot request.
  window.reset();
  controller.reset();
  std::filesystem::remove(clip);
  table.updateClipWarning(s);
  recall("2");
  std::ofstream(clip) << "x";
  table.checkFileExists(true);
  table.updateDisplay();
  EXPECT_FALSE(s->text(DScene::kClipWarning));
  EXPECT_FALSE(player->tempResetPreviewLibFile()) << "no reset stays held";
}

// The count rises only for paths of the preview or the program scene; a
// scene whose number no scene entered is not retried.
TEST_F(ScenesMediaTest, OnlyTheDeckScenesPathsRaiseTheChangeCount) {
  recall("1");
  uint32_t changes = SceneMediaPathChangeCount();
  table.updateMediaLibPath(table.sceneForKey("703")->clip(), std::nullopt, 302, table.sceneForKey("703"));
  EXPECT_EQ(SceneMediaPathChangeCount(), changes);
  table.updateMediaLibPath(table.sceneForKey("701")->clip(), std::nullopt, 300, table.sceneForKey("701"));
  EXPECT_EQ(SceneMediaPathChangeCount(), changes + 1);

  const std::shared_ptr<DScene> stray = table.sceneForKey("704");
  stray->setFilenum(999);
  std::filesystem::remove(*stray->clip());
  changes = SceneMediaPathChangeCount();
  table.selectRow(3, 0.2f, false, true);
  table.updateClipWarning(stray);
  table.checkFileExists(true);
  table.updateDisplay();
  EXPECT_EQ(SceneMediaPathChangeCount(), changes) << "logged, not told";
}

// An mp3 clip goes to the library as the audio of its number, kind 5, with
// no picture path; its scene shows the note picture.
TEST_F(ScenesMediaTest, AnMp3ClipReachesTheLibraryAsAudioOnly) {
  const std::string song = (dir / "song.mp3").string();
  std::ofstream(song) << "x";
  const std::shared_ptr<DScene> s = table.addSceneForFilePath(song, nullptr);
  const MediaRec* rec = GetMediaRec(0, static_cast<MediaNumber>(s->filenum()), 0);
  ASSERT_TRUE(rec);
  EXPECT_EQ(rec->type, 5u);
  EXPECT_TRUE(rec->fullPath.empty()) << "no picture path";
  ASSERT_TRUE(rec->audioTwin);
  EXPECT_EQ(rec->audioTwin->fullPath, song);
  ASSERT_TRUE(s->imageData());
  EXPECT_EQ((*s->imageData())[0], 0xFF) << "the note picture as JPEG";
}

// A brand-new scene's cue holds the clip defaults and its file number; a
// duplicate holds only the number.
TEST_F(ScenesMediaTest, NewScenesCarryTheClipDefaultsAndDuplicatesOnlyTheirNumber) {
  auto lastValues = [&](const std::string& key) {
    for (auto it = preview->stores.rbegin(); it != preview->stores.rend(); ++it)
      if (it->key == key && it->kind == 20 && it->dict.find("kUpdateSceneParamValues"))
        return it->dict["kUpdateSceneParamValues"];
    return Value();
  };
  const std::shared_ptr<DScene> fresh = table.addSceneForFilePath((dir / "new.mov").string(), nullptr);
  Value v = lastValues(fresh->key());
  ASSERT_TRUE(v.isDictionary());
  EXPECT_EQ(v["Effect 1"].intValue(), 221);
  EXPECT_EQ(v["Effect 2"].intValue(), 21);
  EXPECT_EQ(v["Library"].intValue(), fresh->filenum() >> 8);
  EXPECT_EQ(v["File"].intValue(), fresh->filenum() & 0xFF);
  EXPECT_EQ(fresh->filenum(), 56320);

  const std::shared_ptr<DScene> copy = table.addSceneForFilePath((dir / "copy.mov").string(), fresh);
  Value c = lastValues(copy->key());
  ASSERT_TRUE(c.isDictionary());
  EXPECT_EQ(c.find("Effect 1"), nullptr);
  EXPECT_EQ(c.find("Effect 2"), nullptr);
  EXPECT_EQ(c["Library"].intValue(), copy->filenum() >> 8);
  EXPECT_EQ(c["File"].intValue(), copy->filenum() & 0xFF);
  EXPECT_NE(copy->filenum(), fresh->filenum());
}

// The panel's add button asks for clip files and adds a scene for each in
// the order given, after the selected row; folders and other files are
// passed over and no choice changes nothing. Its delete button deletes the
// selection after asking.
TEST_F(ScenesMediaTest, ThePanelsButtonsAddFromTheOpenPanelAndDelete) {
  DScenesPanel panel(table);
  const std::string movie = (dir / "b.mov").string(), still = (dir / "a.png").string(),
                    text = (dir / "notes.txt").string();
  for (const std::string& p : {movie, still, text}) std::ofstream(p) << "x";
  recall("2");
  alerts.chosen = {movie, dir.path().string(), text, still};
  panel.toAddSceneButton->click();
  EXPECT_EQ(alerts.panels, std::vector<std::string>{"Select movie file(s) or image(s) to load"});
  EXPECT_EQ(alerts.panelFolder, MediaRootPath()) << "it opens in the media folder";
  EXPECT_FALSE(alerts.panelFolder.empty());
  for (const char* type : {"mov", "mp4", "jpg", "png", "wav", "mp3"})
    EXPECT_NE(std::find(alerts.panelTypes.begin(), alerts.panelTypes.end(), type), alerts.panelTypes.end()) << type;
  ASSERT_EQ(table.rowCount(), 6u);
  EXPECT_EQ(table.sceneAtRow(2)->clip(), std::optional<std::string>(movie)) << "after the selected row";
  EXPECT_EQ(table.sceneAtRow(3)->clip(), std::optional<std::string>(still));
  EXPECT_EQ(table.sceneAtRow(4)->uniqueID(), 703u);

  alerts.chosen.clear();
  panel.toAddSceneButton->click();
  EXPECT_EQ(table.rowCount(), 6u) << "no choice";

  table.selectRow(0, 0.2f, false, true);
  alerts.response = kAlertFirstButton + 1;  // Cancel
  panel.toDeleteScenesButton->click();
  EXPECT_EQ(alerts.asked.back(), "Delete the selected preview Clip(s) from clip list?");
  EXPECT_EQ(table.rowCount(), 6u);
  alerts.response = kAlertFirstButton;
  panel.toDeleteScenesButton->click();
  EXPECT_EQ(table.rowCount(), 5u);
  EXPECT_EQ(table.sceneForKey("701"), nullptr);
}

// The apply button while a submaster owns live parameters stores nothing and
// gives every lock the edit took back; so does every other road through an
// apply.
TEST_F(ScenesMediaTest, EveryApplyGivesThePlayThreadLockBack) {
  const auto lockIsFree = playertest::PlaythreadLockFreeForAnotherThread;
  side.setSceneMode(true);
  recall("1");
  DSubmaster* sub = DScenesPlaythread::sub(2);
  sub->setSceneUniqueID(703);
  sub->setSelected(true);
  server->ownedBy = preview->ownedBy = program->ownedBy = 703;
  ASSERT_TRUE(table.preCheckUpdateSubmasters());
  preview->stores.clear();
  table.setUnsavedChanges(true);
  table.applyEditsFromButton();
  EXPECT_TRUE(preview->stores.empty()) << "a submaster owns parameters: nothing stored";
  EXPECT_TRUE(table.unsavedChanges()) << "the edits stay unsaved";
  EXPECT_EQ(side.isPreparedForApplyEdits(), 0);
  EXPECT_TRUE(lockIsFree());

  // An automatic apply, and one right after an edit of the program scene.
  side.prepareForApplyEdits();
  undo->beginUndoGrouping();
  table.applyEdits(std::nullopt);
  undo->endUndoGrouping();
  EXPECT_FALSE(preview->stores.empty());
  EXPECT_EQ(side.isPreparedForApplyEdits(), 0);
  take();
  table.applyEditToProgramScene(Value::dictionary());
  side.prepareForApplyEdits();
  side.prepareForApplyEdits();
  const size_t stores = preview->stores.size();
  table.applyEdits(std::nullopt);
  EXPECT_EQ(preview->stores.size(), stores);
  EXPECT_EQ(side.isPreparedForApplyEdits(), 0);
  EXPECT_TRUE(lockIsFree());
  sub->setSelected(false);
  sub->setSceneUniqueID(0);
}

// The tick's scene step: a jump (bit 0x80) or a playing timecode runs the
// playback's timed step, which follows the timecode; a stopped timecode
// runs the auto-follow of every submaster only with the box on.
TEST_F(ScenesMediaTest, TheTicksSceneStepFollowsAJumpOrAPlayingTimecode) {
  Value scenes = scenesWithClips(3);
  scenes.find("701")->set("autoFollowTime", Value(std::string("2")));
  scenes.find("702")->set("autoFollowTime", Value(std::string("2")));
  load(scenes);
  auto at = [](double seconds) { return TCValFromSeconds(seconds); };
  auto recalled = [&] { return table.lastRecalledSceneKey(); };
  // Scene 701 recalled with the box on: it follows on after 2 s of timecode
  // from the play head (0 here); the box is off again for the ticks.
  auto arm = [&] {
    engine.resetAutoFollow(1);
    table.setAutoFollowCheckbox(true);
    table.recallSceneAtRow(0);
    table.setAutoFollowCheckbox(false);
    ASSERT_EQ(recalled(), 701u);
  };
  for (const uint32_t mode : {0x81u, 0x01u}) {
    const bool playing = mode == 0x01u;
    SCOPED_TRACE(playing ? "playing" : "jump");
    arm();
    table.executeCueForTime(at(1), mode, playing);
    EXPECT_EQ(recalled(), 701u) << "1 s of timecode";
    table.executeCueForTime(at(2.1), mode, playing);
    EXPECT_EQ(recalled(), 702u) << "2 s of timecode";
  }
  // Stopped and no jump: nothing with the box off.
  arm();
  for (double t = 0; t < 10; t += 0.5) table.executeCueForTime(at(t), 0x01, false);
  EXPECT_EQ(recalled(), 701u);
}

// The blind snapshot taken for a selected scene marks its first cell with
// "blind" in yellow until blind goes off.
TEST_F(ScenesMediaTest, TheBlindSceneIsMarkedInItsFirstCell) {
  DScenesView view(table);
  view.resize(900, 300);
  view.show();
  auto yellowIn = [&](int row) {
    QApplication::processEvents();
    const QImage image = view.viewport()->grab().toImage();
    const QRect cell = view.visualRect(view.sceneModel()->index(row, kColumnPreview));
    int n = 0;
    for (int y = cell.top(); y <= cell.bottom(); ++y)
      for (int x = cell.left(); x <= cell.right(); ++x) {
        const QColor c = image.pixelColor(x, y);
        if (c.red() > 180 && c.green() > 180 && c.blue() < 90) ++n;
      }
    return n;
  };
  table.selectRow(1, 0, false, false);
  EXPECT_EQ(yellowIn(1), 0);
  table.setBlind(true);
  view.viewport()->update();
  EXPECT_GT(yellowIn(1), 10) << "the word in yellow";
  EXPECT_EQ(yellowIn(2), 0);
  table.setBlind(false);
  view.viewport()->update();
  EXPECT_EQ(yellowIn(1), 0);
}
