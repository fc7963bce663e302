// The clip player window over the real deck core, scene list, play side and
// scene-list playback, its widgets offscreen: the requests every control
// tag leaves (read under the play-thread lock, then consumed by a tick), the
// take's two roads and its guard, the scene list's take column, typed clip
// numbers, bumping, progress texts, the deck clip selection with the
// end-mode override and its OSC, the preview layout, the default mix
// layout, the scrub slider's handles and the meter.
#include "ui/toolkit/TextDrawing.h"
#include "ui/player/ZeloPlayerWindow.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QTest>
#include <cstring>

#include "app/PlaySide.h"
#include "app/PlaythreadLock.h"
#include "control/LayerProgress.h"
#include "control/LayerStatus.h"
#include "core/VTaskManager.h"
#include "core/tests/LogTestSupport.h"
#include "outputs/model/MixRectangle.h"
#include "platform/NotificationCenter.h"
#include "show/Scene.h"
#include "show/ScenesPlaythread.h"
#include "show/tests/QuietPlayFixture.h"
#include "show/ZeloTimeCodeInput.h"
#include "ui/player/ScenesViewController.h"
#include "ui/toolkit/GraphicsContext.h"
#include "ui/toolkit/HudSegmentedCell.h"
#include "ui/toolkit/HudTheme.h"

using namespace zelo;

namespace {

class Cell final : public QuietPlayFixture {
 public:
  void recallScene(const std::string& key, uint32_t) override { recalls.push_back(key); }
  std::vector<std::string> recalls;
};

Value SceneData(uint64_t id, int64_t row, const char* cue, const char* name) {
  Value s = Value::dictionary();
  s.set("uniqueID", Value(std::to_string(id)));
  s.set("sortIndex", Value(std::to_string(row)));
  s.set("cueNum", Value(std::string(cue)));
  s.set("name", Value(std::string(name)));
  return s;
}

// The window with the event's modifiers and the nested waits under the
// test's control.
class TestWindow final : public ZeloPlayerWindow {
 public:
  using ZeloPlayerWindow::ZeloPlayerWindow;
  bool shiftHeld() const override { return shift; }
  bool commandHeld() const override { return command; }
  void runEventLoopFor(double seconds) override {
    waits.push_back(seconds);
    if (duringWait) duringWait();
  }
  bool shift = false, command = false;
  std::vector<double> waits;
  std::function<void()> duringWait;
};

class PlayerWindowTest : public ::testing::Test {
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
    Value scenes = Value::dictionary();
    scenes.set("501", SceneData(501, 0, "12.5", "Intro"));
    Value looped = SceneData(502, 1, "13", "Looped");
    looped.set("loopEnable", Value(true));
    looped.set("loopTime", Value(-12));
    looped.set("freeze", Value(true));
    looped.set("linkEnable", Value(true));
    looped.set("linkTime", Value(20));
    scenes.set("502", looped);
    scenes.set("503", SceneData(503, 2, "14", "Plain"));
    table.setScenes(scenes, &PlaythreadLock());
    side.runPlayThread(true);
    engine.editHooks([this](ScenesPlaythreadHooks& h) {
      h.sendOscString = [this](const std::string& path, const std::string& text) { osc.push_back(path + " " + text); };
    });
    player = std::make_unique<ZeloPlayerController>();
    ZeloPlayerController::setInstance(player.get());
    InstallPlayerTakeHooks(side, *player);
    // The deck core's stamps and the window's on one clock.
    PlayerClocks clocks;
    clocks.wallMicroseconds = [this] { return static_cast<uint64_t>(now * 1e6); };
    clocks.hostNanoseconds = [this] { return static_cast<uint64_t>(now * 1e9); };
    player->setClocks(clocks);
    PlayerWindowServices services;
    services.hostSeconds = [this] { return now; };
    services.wallSeconds = [this] { return now; };
    services.isMainThread = [] { return true; };
    services.rescanMediaIncrement = [this] { return rescans; };
    services.queueRescanMedia = [this] {
      if (answerRescans) ++rescans;
    };
    controller = std::make_unique<PlayerWindowController>(*player, std::move(services));
    controller->attachToPlayer();
    window = std::make_unique<TestWindow>(*controller);
    window->setStatusSink([this](const std::string& text, PlayerStatusColor color) {
      statuses.emplace_back(text, color);
    });
  }
  void TearDown() override {
    window.reset();
    controller.reset();
    ZeloPlayerController::setInstance(nullptr);
    player.reset();
    side.tearDown();
    engine.setHooks({});
    engine.reset();
    table.reset();
  }

  // One play tick, as the render thread runs it.
  void tick() { RunPlayerControllerTick(0, nullptr, nullptr); }
  // A recall by number, then the scene list follows the playback's preview
  // (as its main-thread notification does).
  void recall(const char* cue) {
    engine.recallSceneByNumber(cue, 2);  // nothing to say when it is on preview already
    ASSERT_NE(engine.previewSceneUniqueID(), 0u) << cue;
    table.selectSceneWithKey(std::to_string(engine.previewSceneUniqueID()), false);
  }
  // Layer 1 shows a 10 s, 25 fps clip (the preview scene's media unless
  // given) at a playhead; the window reads it.
  void previewStatus(double playhead, std::optional<uint16_t> shown = std::nullopt) {
    control::LayerDetail d;
    const uint16_t media = shown.value_or(engine.previewSceneMedia());
    d.texlib = static_cast<uint8_t>(media >> 8);
    d.texnum = static_cast<uint8_t>(media);
    d.level = 255;
    control::PutStatusBE32(d.length, 10 * 256);
    control::PutStatusBE32(d.posn, static_cast<uint32_t>(playhead * 256));
    control::PutStatusBE32(d.in_pt, 0);
    control::PutStatusBE32(d.out_pt, 10 * 256);
    control::PutStatusBE16(d.file_fps, 25 * 256);
    uint8_t bytes[kLayerDetailBytes] = {};
    std::memcpy(bytes, &d, sizeof d);
    const uint8_t* details[3] = {bytes, nullptr, nullptr};
    player->updateLayerStatus(details, nullptr);
    player->safeReadLayerStats();
  }
  bool hasOsc(const std::string& line) const { return std::find(osc.begin(), osc.end(), line) != osc.end(); }

  DScenesPlaythread& engine = DScenesPlaythread::instance();
  DScenesViewController& table = DScenesViewController::instance();
  ZeloTimeCodeInput generator;
  PlaySide side;
  std::shared_ptr<Cell> server = std::make_shared<Cell>(), preview = std::make_shared<Cell>(),
                        program = std::make_shared<Cell>();
  std::unique_ptr<ZeloPlayerController> player;
  std::unique_ptr<PlayerWindowController> controller;
  std::unique_ptr<TestWindow> window;
  std::vector<std::string> osc;
  std::vector<std::pair<std::string, PlayerStatusColor>> statuses;
  double now = 1000;
  int32_t rescans = 0;
  bool answerRescans = true;
};

}  // namespace

TEST_F(PlayerWindowTest, EveryTagLeavesItsRequestForTheNextTick) {
  recall("12.5");
  struct Case {
    int tag;
    std::function<bool(ZeloPlayerController&)> requested;
    const char* what;
  } cases[] = {
      {2, [](ZeloPlayerController& p) { return p.isKillPending(); }, "kill"},
      {3, [](ZeloPlayerController& p) { return p.pendingGotoTime() == 10; }, "go to 10 s"},
      {4, [](ZeloPlayerController& p) { return p.pendingGotoTime() == 20; }, "go to 20 s"},
      {5, [](ZeloPlayerController& p) { return p.pendingGotoTime() == 30; }, "go to 30 s"},
      {6, [](ZeloPlayerController& p) { return p.pendingGotoTime() == kGotoInFrame; }, "go to the in frame"},
      {10, [](ZeloPlayerController& p) { return p.deck(true).parkDmx == kParkAtInFrame && p.deck(true).parkMode == 1; },
       "preview in frame"},
      {11, [](ZeloPlayerController& p) { return p.deck(true).parkDmx == kParkAtOutFrame; }, "preview out frame"},
      {21, [](ZeloPlayerController& p) { return p.deck(false).parkDmx == kParkAtInFrame; }, "program in frame"},
      {22, [](ZeloPlayerController& p) { return p.deck(false).parkDmx == kParkAtOutFrame; }, "program out frame"},
      {12, [](ZeloPlayerController& p) { return p.deck(true).playing == 1 && p.deck(true).playMode == 20; },
       "preview toggle plays"},
      {13, [](ZeloPlayerController& p) { return p.deck(true).playing == 1; }, "preview play"},
      {14, [](ZeloPlayerController& p) { return p.deck(true).playing == 0 && p.deck(true).parkMode == 1; },
       "preview pause"},
      {23, [](ZeloPlayerController& p) { return p.deck(false).playing == 1; }, "program toggle plays"},
      {25, [](ZeloPlayerController& p) { return p.deck(false).playing == 0; }, "program pause"},
      {29, [](ZeloPlayerController& p) { return p.programMute(); }, "mute"},
      {1, [](ZeloPlayerController& p) { return p.isTakePending(); }, "take"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    now += 1;
    controller->actionProc(c.tag);
    std::lock_guard<std::recursive_mutex> guard(player->playthreadLock());
    EXPECT_TRUE(c.requested(*player));
  }
  // The tick carries the take and the kill out and clears them.
  tick();
  EXPECT_FALSE(player->isTakePending());
  EXPECT_NE(player->programState(), kProgramIdle);
  controller->actionProc(2);
  tick();
  EXPECT_FALSE(player->isKillPending());
  EXPECT_EQ(player->programState(), kProgramKilling);
  // The tick maps the mute and the parked preview into the layer records.
  const uint8_t* r0 = player->layerBlock().layers[0].bytes;
  EXPECT_EQ(r0[layer_field::kPlayMode], 80) << "the paused preview holds at its in frame";

  // A temporary play speed and its clear button.
  controller->playSpeedSlider(true, 40);
  EXPECT_EQ(player->playSpeedTemp(true), 40);
  EXPECT_TRUE(window->clearPlaySpeedButton(true)->property("marked").toBool());
  controller->actionProc(17);
  EXPECT_EQ(player->playSpeedTemp(true), -1);
  EXPECT_FALSE(window->clearPlaySpeedButton(true)->property("marked").toBool());
  EXPECT_EQ(window->slider(PlayerSliderId::kPreviewSpeed)->customTitle().left(11), "temp speed ");
}

TEST_F(PlayerWindowTest, ReturnByMenuAndByKeyIsOneTake) {
  recall("12.5");
  QMenuBar bar;
  for (const char* title : {"ZeloPlayer", "File", "Edit", "View", "Window"}) bar.addMenu(title);
  QMenu* menu = window->installPlaybackMenu(&bar);
  ASSERT_EQ(bar.actions().indexOf(menu->menuAction()), ZeloPlayerWindow::kPlaybackMenuIndex);
  QList<QAction*> items;
  for (QAction* a : menu->actions())
    if (!a->isSeparator()) items.push_back(a);
  ASSERT_EQ(items.size(), 2 + 17);
  EXPECT_EQ(items[0]->data().toInt(), 1);
  EXPECT_EQ(items[0]->shortcut(), QKeySequence(Qt::Key_Return));
  EXPECT_EQ(items[1]->data().toInt(), 2);
  EXPECT_EQ(items[1]->shortcut(), QKeySequence(Qt::Key_Escape));

  // The menu first, the key handler 20 ms later: one take.
  items[0]->trigger();
  ASSERT_TRUE(player->isTakePending());
  tick();
  now += 0.02;
  controller->handleKeyDown(kCharReturn, false, false);
  EXPECT_FALSE(player->isTakePending()) << "the key handler's road of the same press";
  // The key handler first, then the menu 50 ms later: one take.
  recall("13");
  now += 5;
  controller->handleKeyDown(kCharReturn, false, false);
  ASSERT_TRUE(player->isTakePending());
  tick();
  now += 0.05;
  items[0]->trigger();
  EXPECT_FALSE(player->isTakePending()) << "the menu's road of the same press";
  // A second click within 0.1 s is ignored.
  recall("14");
  now += 5;
  controller->actionProc(1);
  tick();
  now += 0.05;
  controller->actionProc(1);
  EXPECT_FALSE(player->isTakePending());
  recall("12.5");
  now += 0.2;
  controller->actionProc(1);
  EXPECT_TRUE(player->isTakePending());
}

// Return typed into a text field of the main window (a search, say) is the
// field's: the Playback menu's Take shortcut leaves it alone; elsewhere in
// that window Return takes.
TEST_F(PlayerWindowTest, ReturnInATextFieldIsTheFieldsNotATake) {
  recall("12.5");
  QWidget main;
  QMenuBar bar(&main);
  QLineEdit field(&main);
  field.move(0, 40);
  window->installPlaybackMenu(&bar);
  main.show();
  main.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&main));
  int returns = 0;
  QObject::connect(&field, &QLineEdit::returnPressed, [&returns] { ++returns; });
  field.setFocus();
  QTest::keyClick(&field, Qt::Key_Return);
  EXPECT_EQ(returns, 1);
  EXPECT_FALSE(player->isTakePending());
  // The field passes Return on to its window: the window's key handler
  // leaves the field's keys alone too, not its other keys.
  const QKeyEvent fieldReturn(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
  const QKeyEvent fieldEscape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  const QKeyEvent letter(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, "a");
  const QKeyEvent controlReturn(QEvent::KeyPress, Qt::Key_Return, Qt::ControlModifier);
  EXPECT_TRUE(IsTextFieldKey(fieldReturn));
  EXPECT_TRUE(IsTextFieldKey(fieldEscape));
  EXPECT_FALSE(IsTextFieldKey(letter));
  EXPECT_FALSE(IsTextFieldKey(controlReturn));
  main.setFocus();
  EXPECT_FALSE(IsTextFieldKey(fieldReturn)) << "without a field Return is the window's";
  QTest::keyClick(&main, Qt::Key_Return);
  EXPECT_TRUE(player->isTakePending());
}

TEST_F(PlayerWindowTest, ATakeRightAfterAnAutomaticLinkIsIgnored) {
  recall("12.5");
  controller->actionProc(1);
  tick();  // the program plays scene 12.5
  recall("13");
  now += 1;
  player->linkTakePreview();  // the end of a linked clip takes the preview
  tick();
  now += 0.3;
  controller->takeButtonPress(false);
  EXPECT_FALSE(player->isTakePending());
  ASSERT_FALSE(statuses.empty());
  EXPECT_EQ(statuses.back(), std::make_pair(std::string("automatic link in progress, ignore manual take"),
                                            PlayerStatusColor::kGreen));
  // An arrow key after the link: the take goes ahead.
  recall("14");
  controller->stampArrowKey();
  now += 0.1;
  controller->takeButtonPress(false);
  EXPECT_TRUE(player->isTakePending());
}

// The scene list's take column is a click on the take button: it takes even
// right after an automatic link.
TEST_F(PlayerWindowTest, TheSceneListsTakeColumnIsAClickOnTheTakeButton) {
  recall("12.5");
  controller->actionProc(1);
  tick();
  recall("13");
  now += 1;
  player->linkTakePreview();
  tick();
  now += 0.3;
  table.takeColumnClicked();
  EXPECT_TRUE(player->isTakePending());
}

TEST_F(PlayerWindowTest, TypedDigitsShowInThePreviewTitleThenRecallTheScene) {
  for (int tag : {32, 33, 41, 36}) controller->actionProc(tag);
  controller->periodicUpdate();
  EXPECT_EQ(window->title(true)->text(), "PREVIEW 12.5");
  EXPECT_NEAR(InterfacePoints(window->title(true)->font()), 22, 1e-6);
  EXPECT_EQ(engine.previewSceneUniqueID(), 0u);
  now += 0.9;
  controller->periodicUpdate();
  EXPECT_EQ(engine.previewSceneUniqueID(), 0u) << "less than a second after the last digit";
  now += 0.2;
  controller->periodicUpdate();
  EXPECT_EQ(engine.previewSceneUniqueID(), 501u);
  EXPECT_EQ(window->title(true)->text(), "PREVIEW");
  EXPECT_NEAR(InterfacePoints(window->title(true)->font()), 15, 1e-6);
  EXPECT_FALSE(controller->numericHotkeys().pending());

  // A take before the second has passed recalls the typed scene and takes it.
  for (int tag : {32, 34}) controller->actionProc(tag);
  now += 0.1;
  controller->actionProc(1);
  EXPECT_EQ(engine.previewSceneUniqueID(), 502u);
  EXPECT_TRUE(player->isTakePending());
  EXPECT_EQ(window->title(true)->text(), "PREVIEW");
  // A number that names no scene says so on the status line.
  for (int tag : {40, 40}) controller->actionProc(tag);
  now += 2;
  controller->periodicUpdate();
  ASSERT_FALSE(statuses.empty());
  EXPECT_NE(statuses.back().first.find("99"), std::string::npos) << statuses.back().first;
}

TEST_F(PlayerWindowTest, BumpsStepByTheModifiersAndNotLeftOfTheStart) {
  recall("12.5");
  previewStatus(0);
  {
    std::lock_guard<std::recursive_mutex> guard(player->playthreadLock());
    player->deck(true).parkDmx = 0;
  }
  const DeckTransport before = player->deck(true);
  controller->bumpFrame(-1, true);
  EXPECT_EQ(player->deck(true).parkDmx, 0) << "left at 0 does nothing";
  EXPECT_EQ(player->deck(true).parkMode, before.parkMode);
  const LayerProgressInfo& p = player->layerStatus(0).windowProgress;
  ASSERT_TRUE(p.validProgTimes);
  controller->bumpFrame(1, true);
  EXPECT_EQ(player->deck(true).parkDmx, control::PlayheadToDmx16(1, p));
  // Shift and Command held: 300 frames; Command 30, Shift 10.
  struct Step {
    bool shift, command;
    int frames;
  } steps[] = {{true, true, 300}, {false, true, 30}, {true, false, 10}};
  for (const Step& step : steps) {
    {
      std::lock_guard<std::recursive_mutex> guard(player->playthreadLock());
      player->deck(true).parkDmx = 0;
    }
    window->shift = step.shift;
    window->command = step.command;
    controller->bumpFrame(1, true);
    EXPECT_EQ(player->deck(true).parkDmx, control::PlayheadToDmx16(step.frames, p)) << step.frames;
  }
}

TEST_F(PlayerWindowTest, AHandleEditForAnotherSceneIsCancelled) {
  recall("12.5");
  EXPECT_FALSE(controller->scrubInOrOutFrame(true, true, 100, 502));
  ASSERT_FALSE(statuses.empty());
  EXPECT_EQ(statuses.back().first, "NOTE: cancelling edit due to switch to another clip");
  EXPECT_EQ(player->deck(true).scrubTarget, 0) << "nothing was written";
  EXPECT_TRUE(controller->scrubInOrOutFrame(true, false, 4000, 501));
  EXPECT_EQ(player->deck(true).scrubTarget, 2);
  EXPECT_EQ(player->deck(true).parkMode, 2) << "the out handle parks the preview at its out frame";
  controller->endScrubbing();
  EXPECT_EQ(player->deck(true).scrubTarget, 0);
  EXPECT_EQ(player->deck(true).parkMode, 2) << "the end of the drag keeps the park";
}

TEST_F(PlayerWindowTest, TheRescanHandShakeReleasesTheDecksAndWaitsForTheRescan) {
  // Neither deck active: no release, no wait before the rescan.
  controller->resetMediaLibAndClearProgram(true);
  EXPECT_EQ(rescans, 1);
  EXPECT_TRUE(window->waits.empty());

  // The preview active: it lets go of its file while the rescan runs.
  recall("12.5");
  bool heldDuringWait = false;
  window->duringWait = [&] { heldDuringWait = player->tempResetPreviewLibFile(); };
  controller->resetMediaLibAndClearProgram(false);
  EXPECT_TRUE(heldDuringWait);
  EXPECT_EQ(window->waits, std::vector<double>{0.2});
  EXPECT_FALSE(player->tempResetPreviewLibFile()) << "released after the rescan";
  EXPECT_FALSE(player->isPreviewActive());
  EXPECT_EQ(rescans, 2);

  // A rescan that never answers: ten waits of 0.1 s, then the error line.
  window->waits.clear();
  window->duringWait = nullptr;
  answerRescans = false;
  logtest::CaptureStdout out;
  controller->resetMediaLibAndClearProgram(false);
  EXPECT_EQ(window->waits, std::vector<double>(10, 0.1));
  EXPECT_NE(out.take().find("ERROR: timeout waiting for gRescanMediaIncrement"), std::string::npos);
}

TEST_F(PlayerWindowTest, DeckSelectionShowsTheDecksAndReportsTheirClips) {
  EXPECT_FALSE(window->deckShown(true));
  EXPECT_FALSE(window->overrideGroupShown());
  recall("12.5");
  EXPECT_TRUE(window->deckShown(true));
  EXPECT_TRUE(hasOsc("/zp/previewclip PREVIEW: 12.5 Intro"));
  EXPECT_EQ(window->clipName(true)->text(), "Intro");
  EXPECT_EQ(player->deck(true).parkDmx, kParkAtInFrame) << "a new preview waits at its in frame";
  EXPECT_TRUE(player->isPreviewActive());

  // The same scene again: no new park, no speed reset.
  controller->playSpeedSlider(true, 40);
  {
    std::lock_guard<std::recursive_mutex> guard(player->playthreadLock());
    player->deck(true).parkDmx = 1234;
  }
  controller->previewSceneSelected(table.previewScene().get(), true);
  EXPECT_EQ(player->deck(true).parkDmx, 1234);
  EXPECT_EQ(player->playSpeedTemp(true), 40);
  EXPECT_TRUE(window->scrubSlider(true)->inFrameHidden()) << "a still hides its in handle";

  // Loop, freeze and link all on: loop with its time.
  std::shared_ptr<DScene> looped = table.sceneForKey("502");
  ASSERT_TRUE(looped);
  controller->programSceneSelected(looped.get(), false, false);
  EXPECT_TRUE(window->overrideGroupShown());
  EXPECT_EQ(window->overrideSegment(), kOverrideLoop);
  EXPECT_EQ(controller->overrideLoopDmxVal(), -12);
  EXPECT_EQ(controller->overrideLinkDmxVal(), 20);
  EXPECT_EQ(controller->origProgramSceneMode(), kOverrideLoop);
  EXPECT_EQ(window->slider(PlayerSliderId::kOverride)->customTitle().toStdString(), TransitionTitle("loop", -12));
  EXPECT_EQ(window->slider(PlayerSliderId::kOverride)->value(), -12);
  EXPECT_TRUE(hasOsc("/zp/programclip PROGRAM: 13 Looped"));
  // The operator's override reaches the tick's fields under the lock.
  window->overrideOptions()->setSelectedSegment(kOverrideFreeze);
  controller->overrideOptions(kOverrideFreeze);
  EXPECT_EQ(player->overrideMode(), kOverrideFreeze);
  EXPECT_TRUE(window->slider(PlayerSliderId::kOverride)->isHidden());

  // None of them: no segment, no slider.
  std::shared_ptr<DScene> plain = table.sceneForKey("503");
  controller->programSceneSelected(plain.get(), false, false);
  EXPECT_EQ(window->overrideSegment(), -1);
  EXPECT_TRUE(window->slider(PlayerSliderId::kOverride)->isHidden());
  EXPECT_EQ(player->overrideMode(), kOverrideNone);

  // Link with an empty preview puts the next scene on preview.
  recall("14");
  controller->actionProc(1);
  tick();
  ASSERT_EQ(engine.programSceneUniqueID(), 503u);
  table.deselectRow();
  controller->previewSceneSelected(nullptr, false);
  EXPECT_TRUE(hasOsc("/zp/previewclip PREVIEW: <clear>"));
  EXPECT_FALSE(window->deckShown(true));
  const size_t recalls = preview->recalls.size();
  controller->overrideOptions(kOverrideLink);
  ASSERT_EQ(preview->recalls.size(), recalls + 1);
  EXPECT_EQ(preview->recalls.back(), "501") << "after the last scene, the first";
  EXPECT_EQ(player->overrideMode(), kOverrideLink);

  controller->programSceneSelected(nullptr, false, false);
  EXPECT_FALSE(window->overrideGroupShown());
  EXPECT_TRUE(hasOsc("/zp/programclip PROGRAM: <clear>"));
}

TEST_F(PlayerWindowTest, ProgressOfAParkedPreviewAndOfAnotherClip) {
  recall("12.5");
  {
    std::lock_guard<std::recursive_mutex> guard(player->playthreadLock());
    player->deck(true).outFrameDmx = 65535;  // as the tick maps the scene's frames
  }
  previewStatus(1);
  // Parked at the in frame 0: one second past it.
  EXPECT_EQ(window->timeField(true, false)->text(), " 00:00:01:00");
  EXPECT_EQ(window->timeField(true, true)->text().left(1), "-");
  // The scene's clip is not on the layer yet.
  recall("13");
  previewStatus(3, 0x7F7F);
  EXPECT_EQ(window->timeField(true, false)->text(), " 00:00:00:00");
  EXPECT_EQ(window->timeField(true, true)->text(), "00:00:00:00");
}

TEST_F(PlayerWindowTest, ThePreviewBoxKeepsItsShapeAndTheSceneListTheTop) {
  window->embedSceneList(new QLabel("scenes"));
  window->resize(ZeloPlayerWindow::kMinWidth, ZeloPlayerWindow::kMinHeight);
  window->show();
  QApplication::processEvents();
  EXPECT_EQ(window->minimumSize(), QSize(1180, 750));
  // A window tall enough for the previs box at its full width: 976 points
  // wide, a preview of 972 x 270.
  window->resize(ZeloPlayerWindow::kMinWidth, 1300);
  QApplication::processEvents();
  window->updateOpenGLViewFrame();
  ASSERT_EQ(window->previsBox()->width(), 976);
  EXPECT_EQ(window->previsBox()->height(), 274);
  EXPECT_EQ(window->previewBoxInWindow().size(), QSize(972, 270));
  // At every size the scene list keeps the top third, above the decks, and
  // the preview keeps its shape inside the box.
  for (const QSize size : {QSize(1180, 750), QSize(1500, 900), QSize(1900, 1150), QSize(1180, 1300)}) {
    SCOPED_TRACE(std::to_string(size.width()) + " x " + std::to_string(size.height()));
    window->resize(size);
    QApplication::processEvents();
    const int content = window->contentView()->height();
    EXPECT_GE(window->sceneListArea()->height(), content / 3);
    EXPECT_LT(window->sceneListArea()->geometry().bottom(), window->middleParent()->y());
    const QRect preview = window->previewBoxInWindow();
    EXPECT_EQ(preview.width(), window->previsBox()->width() - 4);
    EXPECT_EQ(preview.height(), static_cast<int>(static_cast<float>(preview.width() / 3.6)));
    EXPECT_NEAR(window->previsBox()->geometry().center().x(), window->middleParent()->width() / 2, 1);
  }
  window->hide();
}

// A deck with a scene shows its transport row; the two decks keep sharing
// the row's width.
TEST_F(PlayerWindowTest, TheDecksShareTheRowWhateverTheyShow) {
  window->resize(ZeloPlayerWindow::kMinWidth, ZeloPlayerWindow::kMinHeight);
  window->show();
  QApplication::processEvents();
  QWidget* preview = window->findChild<QWidget*>("toPreviewMainTab");
  QWidget* program = window->findChild<QWidget*>("toProgramMainTab");
  ASSERT_TRUE(preview && program);
  for (auto [previewShown, programShown] : {std::pair{true, false}, {false, true}, {true, true}}) {
    window->setDeckShown(true, previewShown);
    window->setDeckShown(false, programShown);
    QApplication::processEvents();
    EXPECT_LE(std::abs(preview->width() - program->width()), 1)
        << previewShown << programShown << ": " << preview->width() << " and " << program->width();
    EXPECT_GT(program->width(), 400);
  }
  // Each transport button of a deck shows its whole title in the cell's
  // font at the window's least width.
  const QFontMetrics title(ToQFont(AttributedString::titleFont()));
  for (int tag : {7, 8, 9, 10, 11, 12, 13, 14, 15, 16}) {
    for (int base : {0, 11}) {
      QAbstractButton* b = window->buttonWithTag(tag + base);
      ASSERT_TRUE(b) << tag + base;
      EXPECT_GE(b->width(), title.horizontalAdvance(b->text()) + 4) << b->text().toStdString() << " " << b->width();
      EXPECT_LE(b->geometry().right(), b->parentWidget()->width()) << b->text().toStdString();
    }
  }
  window->hide();
}

TEST(ProgramScreen, TheDefaultMixLayout) {
  std::recursive_timed_mutex lock;
  NotificationCenter center;
  MixRectangles mixes(lock, center);
  Value d = Value::dictionary();
  for (const char* key : {"001", "002", "003", "004", "030", "031", "032", "033", "042"})
    d.set(key, Value::dictionary({{"rect", "0,0,100,100"}}));
  mixes.configureWithDictionary(d);
  ProgramScreenChoices c;
  c.captureDeviceName = "Card 1";
  c.captureModes = Value::array(
      {Value::dictionary({{"mode", "Hp30"}, {"deckLinkWidth", 1280}, {"deckLinkHeight", 720}})});
  c.captureMode = "Hp30";
  c.networkVideoOn = true;
  c.networkWidth = 640;
  c.networkHeight = 360;
  const Value one = Value::array({Value::dictionary({{"screen_index", 1}, {"CGDisplayID", 7}})});
  const ProgramScreenResult r = AssignProgramScreen(mixes, one, 7, c);
  EXPECT_TRUE(r.apply);
  EXPECT_EQ(mixes.mixRectangleAtIndex(31)->settings().multi_mix, Value::array({"032", "033", "003", "004"}));
  EXPECT_EQ(mixes.mixRectangleAtIndex(1)->rect(), (MixRect{0, 0, 970, 270}));
  EXPECT_EQ(mixes.mixRectangleAtIndex(2)->rect(), (MixRect{0, 270, 1920, 1080}));
  EXPECT_EQ(mixes.mixRectangleAtIndex(4)->rect(), (MixRect{1920, 0, 1280, 720}));
  EXPECT_EQ(mixes.mixRectangleAtIndex(3)->rect(), (MixRect{1920, 720, 640, 360})) << "below the card's output";

  // Two displays, the first the player's: the program goes to the second;
  // one without bounds only takes its screen index.
  const Value two = Value::array({Value::dictionary({{"screen_index", 1}, {"CGDisplayID", 7}}),
                                  Value::dictionary({{"screen_index", 2}, {"CGDisplayID", 8},
                                                     {"display_bounds", "{{1920, 0}, {1280, 1024}}"}})});
  c.networkVideoOn = false;
  AssignProgramScreen(mixes, two, 7, c);
  EXPECT_EQ(mixes.mixRectangleAtIndex(2)->screen_index(), 2);
  EXPECT_EQ(mixes.mixRectangleAtIndex(2)->rect(), (MixRect{0, 270, 1280, 1024}));
  EXPECT_EQ(mixes.mixRectangleAtIndex(4)->rect(), (MixRect{1280, 270, 1280, 720}));
  const Value noBounds = Value::array({Value::dictionary({{"screen_index", 1}, {"CGDisplayID", 7}}),
                                       Value::dictionary({{"screen_index", 3}, {"CGDisplayID", 9}})});
  EXPECT_FALSE(AssignProgramScreen(mixes, noBounds, 7, c).apply);
  EXPECT_EQ(mixes.mixRectangleAtIndex(2)->screen_index(), 3);
  EXPECT_FALSE(AssignProgramScreen(mixes, Value::array(), 7, c).apply) << "no display";
}

TEST(PlayerSliderWidget, HandlesSitOnTheTrackAndWarnOnce) {
  PlayerSlider slider;
  slider.resize(216, 35);
  std::vector<std::string> status;
  PlayerSliderDelegate delegate;
  delegate.warningStatus = [&status](const std::string& text) { status.push_back(text); };
  slider.setDelegate(delegate);
  EXPECT_EQ(slider.trackStart(), 8);
  EXPECT_EQ(slider.trackEnd(), 208);
  EXPECT_EQ(slider.inFrameIconRect().maxX(), 8) << "in frame 0 on tick 0";
  EXPECT_EQ(slider.outFrameIconRect().x, 208 - 5) << "out frame 65535 5 points left of tick 1";
  EXPECT_EQ(slider.inFrameIconRect().maxY(), 35) << "in the bottom strip";
  EXPECT_TRUE(slider.setInFrameDMX(200));
  EXPECT_FALSE(slider.setInFrameDMX(200)) << "the same value";
  EXPECT_TRUE(slider.setOutFrameDMX(100));
  slider.grab();
  slider.grab();
  EXPECT_EQ(status, std::vector<std::string>{PlayerSlider::kOutBeforeInWarning});
  slider.setOutFrameDMX(300);
  slider.grab();
  slider.grab();
  EXPECT_EQ(status, (std::vector<std::string>{PlayerSlider::kOutBeforeInWarning, ""})) << "cleared once";
}

TEST(PlayerSliderWidget, ADragOfAHandleEditsAndEndsWhenTheDeckChangesScene) {
  PlayerSlider slider;
  slider.resize(216, 35);
  slider.setIsPreview(true);
  uint64_t scene = 501;
  std::vector<int32_t> edits;
  int ends = 0;
  PlayerSliderDelegate delegate;
  delegate.deckSceneUniqueID = [&scene](bool) { return scene; };
  delegate.scrubInOrOutFrame = [&](bool, bool isIn, int32_t dmx, uint64_t id) {
    EXPECT_TRUE(isIn);
    if (id != scene) return false;
    edits.push_back(dmx);
    return true;
  };
  delegate.endScrubbing = [&ends] { ++ends; };
  slider.setDelegate(delegate);
  QTest::mousePress(&slider, Qt::LeftButton, {}, QPoint(4, 30));
  ASSERT_TRUE(slider.isScrubbing());
  QTest::mouseMove(&slider, QPoint(108, 30));
  QMouseEvent drag(QEvent::MouseMove, QPointF(108, 30), QPointF(108, 30), Qt::NoButton, Qt::LeftButton, {});
  QApplication::sendEvent(&slider, &drag);
  QMouseEvent far(QEvent::MouseMove, QPointF(400, 30), QPointF(400, 30), Qt::NoButton, Qt::LeftButton, {});
  QApplication::sendEvent(&slider, &far);
  ASSERT_GE(edits.size(), 2u);
  EXPECT_EQ(edits.back(), 65535) << "past the end";
  scene = 502;  // the deck switched scene
  QApplication::sendEvent(&slider, &drag);
  EXPECT_FALSE(slider.isScrubbing());
  EXPECT_EQ(ends, 1);
  const size_t n = edits.size();
  QApplication::sendEvent(&slider, &far);
  QTest::mouseRelease(&slider, Qt::LeftButton, {}, QPoint(400, 30));
  EXPECT_EQ(edits.size(), n) << "nothing more of the cancelled drag";
  EXPECT_EQ(ends, 1);
}

TEST(PlayerAudioLevel, SilenceShowsTheBoxAndZeroDecibelsFillsIt) {
  PlayerAudioLevelView meter;
  meter.resize(100, 8);
  meter.setLevel(-120);
  QImage image = meter.grab().toImage();
  const QColor box = ToQColor(ZeloHudTheme::instance()->boxFillColor());
  EXPECT_EQ(image.pixelColor(50, 4).rgb(), box.rgb());
  EXPECT_EQ(image.pixelColor(99, 4).rgb(), box.rgb());
  meter.setLevel(0);
  image = meter.grab().toImage();
  EXPECT_EQ(image.pixelColor(10, 4), QColor(Qt::green));
  EXPECT_EQ(image.pixelColor(90, 4), QColor(Qt::yellow));
  EXPECT_EQ(image.pixelColor(98, 4), QColor(Qt::red));
}
