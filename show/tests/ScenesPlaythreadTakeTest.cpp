// The take side of the scene-list playback: takes into the program with the
// next preview, kill, and how the program clip ends (fades fitted to the
// clip, loop and link transitions, blackouts, freeze).
#include <gtest/gtest.h>

#include "show/FadeCode.h"
#include "show/Scene.h"
#include "show/ScenesPlaythread.h"

using zelo::DScenesPlaythread;
using zelo::PlayerRec;

namespace {

// The arguments of one call to the recallSceneFaded hook, kept in call order so that tests can
// check both the count and the last call.
struct Faded {
  std::string key;
  uint32_t mode;
  int32_t option;
  float seconds;
};

// Drives the one shared engine with hooks that record instead of playing. Engine state outlives a
// test, so each test starts from a reset engine and adds its own scenes before build().
class TakeSideTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The hooks are removed before the reset, so nothing the reset does can reach a recorder, and
    // the new ones are installed last.
    engine.setHooks({});
    engine.reset();
    zelo::ScenesPlaythreadHooks h;
    h.recallScene = [this](const std::string& key, uint32_t) {
      previewRecalls.push_back(key);
      // Reports the recalled scene back as the new preview, as the application does; tests that
      // check the preview after a take or a kill count on it.
      engine.setLastRecalledSceneKey(std::stoull(key));
    };
    h.recallSceneFaded = [this](const std::string& key, uint32_t mode, int32_t option, float seconds) {
      faded.push_back({key, mode, option, seconds});
    };
    h.postNotification = [this](const zelo::Value& info) { notifications.push_back(info); };
    h.showStatusText = [this](const std::string& t) { status.push_back(t); };
    h.incrementProgramStatus = [this] { ++programStatus; };
    engine.setHooks(h);
  }
  // The hooks capture this fixture, and the engine lives on after it, so they must be gone before
  // the fixture is destroyed.
  void TearDown() override { engine.setHooks({}); }

  // Scene n has unique id 100 + n, row n and file 0x0100 + n.
  std::shared_ptr<DScene> addScene() {
    auto s = std::make_shared<DScene>();
    const int64_t row = static_cast<int64_t>(scenes.size());
    s->setUniqueID(100 + row);
    s->setSortIndex(row);
    // In hundredths, so row 0 is cue 1 and row 1 is cue 2.
    s->setCueNum(static_cast<uint32_t>((row + 1) * 100));
    s->setFilenum(0x0100 + static_cast<int32_t>(row));
    s->setClipLengthFrames(90);  // 3 s at 30 fps
    s->setInFrameDmx(0);
    // In 0 and out 65535 span the whole clip, so the full 90 frames count; setting both to the
    // same value leaves a clip of no length.
    s->setOutFrameDmx(65536 - 1);
    scenes.push_back(s);
    return s;
  }
  // The engine's map holds its own copy of scene state, so a test that changes a scene afterwards
  // has to call this again.
  void build() { engine.initScenes(scenes); }

  DScenesPlaythread& engine = DScenesPlaythread::instance();
  std::vector<std::shared_ptr<DScene>> scenes;
  std::vector<std::string> previewRecalls;
  std::vector<Faded> faded;
  std::vector<zelo::Value> notifications;
  std::vector<std::string> status;
  int programStatus = 0;
};

}  // namespace

TEST_F(TakeSideTest, ATakeWithoutLinkEmptiesThePreview) {
  auto a = addScene();
  addScene();
  a->setFadeInTime(SecondsToFadeCode(2));
  a->setPlaySpeed(2);
  build();
  engine.setLastRecalledSceneKey(100);
  // Read after the preview is set, so that only the change made by the take itself is counted.
  const uint64_t before = engine.previewSceneKeyIncrement();

  engine.takePreviewToProgram(100, true);
  EXPECT_EQ(engine.programSceneUniqueID(), 100u);
  EXPECT_EQ(engine.programSceneMedia(), 0x0100);
  ASSERT_EQ(faded.size(), 1u);
  EXPECT_EQ(faded[0].key, "100");
  EXPECT_EQ(faded[0].mode, zelo::kProgramSceneRecall);
  EXPECT_EQ(faded[0].option, 0);
  // The 2 s fade at play speed 2 lasts 2 / 2 = 1 s. The tolerance is there because a fade code
  // stores time in steps.
  EXPECT_NEAR(faded[0].seconds, 1.0, 0.02) << "the fade-in runs at the scene's play speed";
  EXPECT_EQ(engine.previewSceneUniqueID(), 0u);
  EXPECT_EQ(engine.previewSceneMedia(), 0);
  EXPECT_EQ(engine.previewSceneKeyIncrement(), before + 1);
  ASSERT_EQ(notifications.size(), 1u);
  EXPECT_EQ(notifications[0]["NullOutPreview"].stringValue(), "1");
  EXPECT_EQ(notifications[0]["NotificationType"].intValue(), zelo::kSceneTriggeredNotification);

  // Unknown ids leave the program without media; id 0 does nothing at all.
  engine.takePreviewToProgram(999, true);
  EXPECT_EQ(engine.programSceneUniqueID(), 999u);
  EXPECT_EQ(engine.programSceneMedia(), 0);
  engine.takePreviewToProgram(0, true);
  EXPECT_EQ(engine.programSceneUniqueID(), 999u);
  // Still the one call from the first take: an id that is not in the map becomes the program
  // without a faded recall.
  EXPECT_EQ(faded.size(), 1u);
}

TEST_F(TakeSideTest, TakingTheLastLinkedRowPreviewsTheTopRow) {
  addScene();
  addScene();
  // The last of three rows links but names no target, so the row after it is looked for and the
  // search wraps round to row 0.
  addScene()->setLinkEnable(true);
  build();
  engine.takePreviewToProgram(102, true);
  EXPECT_EQ(previewRecalls, std::vector<std::string>{"100"});
  EXPECT_EQ(engine.previewSceneUniqueID(), 100u);
  ASSERT_EQ(status.size(), 1u);
  EXPECT_EQ(status[0], zelo::kLastClipLinksToTopNote);
  ASSERT_EQ(notifications.size(), 1u);
  EXPECT_EQ(notifications[0]["SceneKey"].stringValue(), "100");

  // Not at the end: the next row, no note.
  scenes[0]->setLinkEnable(true);
  build();
  engine.takePreviewToProgram(100, true);
  EXPECT_EQ(engine.previewSceneUniqueID(), 101u);
  // The count is still one from the first take, since a link to a following row gives no note.
  EXPECT_EQ(status.size(), 1u);
}

TEST_F(TakeSideTest, KillPutsTheProgramBackOnAnEmptyPreviewOnly) {
  addScene();
  addScene();
  build();
  engine.takePreviewToProgram(101, false);
  engine.setLastRecalledSceneKey(100);
  engine.killProgram();
  EXPECT_TRUE(previewRecalls.empty()) << "a preview is there: nothing happens";
  // The empty preview is what lets the second kill act: it recalls program scene 101 into the
  // preview, where the first kill left scene 100 alone.
  engine.resetPreviewSceneKey();
  engine.killProgram();
  EXPECT_EQ(previewRecalls, std::vector<std::string>{"101"});
  EXPECT_EQ(engine.previewSceneUniqueID(), 101u);

  engine.retakeProgram(2);
  ASSERT_FALSE(faded.empty());
  EXPECT_EQ(faded.back().option, 2);
  EXPECT_EQ(faded.back().seconds, 0) << "option 2: no fade";
  // Counts over the whole test: the take, both kills and the retake together raise the program
  // status once.
  EXPECT_EQ(programStatus, 1);
  engine.resetPreviewAndProgramSceneKeys();
  EXPECT_EQ(engine.programSceneUniqueID(), 0u);
  EXPECT_EQ(engine.programSceneMedia(), 0);
}

TEST_F(TakeSideTest, ClipTimesFitTheFadesToTheClip) {
  auto a = addScene();
  a->setFadeInTime(SecondsToFadeCode(2));
  // The extra bits lie above the low byte, so this must act exactly like a plain 2 s fade-out.
  a->setFadeOutTime(SecondsToFadeCode(2) | 0x300);  // only the low byte counts
  auto b = addScene();
  b->setOutFrameDmx(0);  // out frame = in frame
  b->setFadeInTime(SecondsToFadeCode(1));
  build();

  PlayerRec rec;
  rec.fps = 30;
  engine.calculateClipTimes(rec, engine.sceneMapEntryForUniqueID(100));
  // 90 frames at 30 fps last 3 s. Fades of 2 s and 2 s would need 4 s, so each is cut to 1.5 s and
  // they meet in the middle.
  EXPECT_NEAR(rec.clipDuration, 3.0, 1e-3);
  EXPECT_NEAR(rec.fadeInTime, 1.5, 1e-3);
  EXPECT_NEAR(rec.fadeOutTime, 1.5, 1e-3);
  EXPECT_TRUE(rec.hasFadeIn);

  PlayerRec none;  // fps 0 counts as 30
  engine.calculateClipTimes(none, engine.sceneMapEntryForUniqueID(100));
  EXPECT_NEAR(none.clipDuration, 3.0, 1e-3);

  PlayerRec still;
  still.fps = 30;
  engine.calculateClipTimes(still, engine.sceneMapEntryForUniqueID(101));
  // With no length to fit into, the 1 s fade-in shrinks to 0 and no longer counts as a fade-in.
  EXPECT_EQ(still.clipDuration, 0);
  EXPECT_EQ(still.fadeInTime, 0);
  EXPECT_FALSE(still.hasFadeIn);

  // No program scene: nothing is filled.
  PlayerRec empty;
  engine.calculateClipTimes(empty, nullptr);
  EXPECT_EQ(empty.clipDuration, 0);
}

namespace {

// One row of the table below: the scene's settings, then the player's timing, then the expected
// end mode and due flags.
struct EndCase {
  const char* name;
  bool loop, freeze, link;
  // Fade codes whose sign picks the transition: negative is a crossfade, positive a blackout, and
  // 0 neither.
  int32_t loopTime, linkTime, fadeOut;
  float remaining;
  // Set when the player has no timing to offer. A remaining time of 0 then does not mean the clip
  // has ended, so nothing may become due.
  bool clipNotRunning;
  bool programIsPreview;
  // In the table -1 is a plain end, 0 a loop, 1 a freeze and 2 a link.
  int32_t endMode;
  uint8_t linkDue, xfadeDue, cutDue, fadeOutDue;
};

}  // namespace

TEST_F(TakeSideTest, HowTheProgramClipEnds) {
  // The cast comes before the minus so that the negation is done on a signed value.
  const int32_t x1 = -static_cast<int32_t>(SecondsToFadeCode(1));  // a 1 s crossfade
  const int32_t b1 = SecondsToFadeCode(1);                         // a 1 s blackout
  const int32_t f1 = SecondsToFadeCode(1);
  // Fades and crossfades start while the clip still runs: a 1 s fade-out is due with 0.9 s left
  // but not with 1.5 s. Blackouts wait until nothing is left. A link onto the scene that is
  // already the preview also needs its own transition, a crossfade at 0.5 s left but a cut at 0.05
  // s, when too little clip remains to fade.
  const EndCase cases[] = {
      {"plain end, fade-out due", false, false, false, 0, 0, f1, 0.9f, false, false, -1, 0, 0, 0, 1},
      {"plain end, fade-out not yet", false, false, false, 0, 0, f1, 1.5f, false, false, -1, 0, 0, 0, 0},
      {"plain end, timing unknown", false, false, false, 0, 0, f1, 0, true, false, -1, 0, 0, 0, 0},
      {"loop with blackout, ended", true, false, false, b1, 0, 0, 0, false, false, 0, 0, 0, 1, 0},
      {"loop with blackout, running", true, false, false, b1, 0, 0, 1, false, false, 0, 0, 0, 0, 0},
      {"loop without blackout, ended", true, false, false, 0, 0, 0, 0, false, false, 0, 0, 0, 0, 0},
      {"loop crossfade due", true, false, false, x1, 0, 0, 0.5f, false, false, 0, 0, 1, 0, 0},
      {"loop crossfade, timing unknown", true, false, false, x1, 0, 0, 0, true, false, 0, 0, 0, 0, 0},
      {"freeze fade-out due", false, true, false, 0, 0, f1, 1.0f, false, false, 1, 0, 0, 0, 1},
      {"link crossfade due", false, false, true, 0, x1, 0, 0.5f, false, false, 2, 1, 0, 0, 0},
      {"link crossfade, not yet", false, false, true, 0, x1, 0, 2, false, false, 2, 0, 0, 0, 0},
      {"link onto the preview, crossfades", false, false, true, 0, x1, 0, 0.5f, false, true, 2, 1, 1, 0, 0},
      {"link onto the preview, cuts", false, false, true, 0, x1, 0, 0.05f, false, true, 2, 1, 0, 1, 0},
      {"link with blackout, ended", false, false, true, 0, b1, 0, 0, false, false, 2, 1, 0, 0, 0},
      {"link with blackout onto preview", false, false, true, 0, b1, 0, 0, false, true, 2, 1, 0, 1, 0},
  };
  auto a = addScene();
  addScene();
  for (const EndCase& c : cases) {
    SCOPED_TRACE(c.name);
    a->setLoopEnable(c.loop);
    a->setFreeze(c.freeze);
    a->setLinkEnable(c.link);
    a->setLoopTime(c.loopTime);
    a->setLinkTime(c.linkTime);
    a->setFadeOutTime(c.fadeOut);
    a->setFileFPS_float(30);
    build();
    // Program and preview are set anew after each build, because the case before may have left
    // scene 100 in the preview.
    engine.setProgramSceneKey(100);
    engine.resetPreviewSceneKey();
    if (c.programIsPreview) engine.setLastRecalledSceneKey(100);
    // A fresh record for each case, so that no due flag carries over.
    PlayerRec rec;
    rec.fps = 30;
    rec.timeRemaining = c.remaining;
    rec.clipNotRunning = c.clipNotRunning;
    engine.driveStateMachine(rec);
    EXPECT_EQ(rec.endMode, c.endMode);
    EXPECT_EQ(rec.linkDue, c.linkDue);
    EXPECT_EQ(rec.xfadeDue, c.xfadeDue);
    EXPECT_EQ(rec.cutDue, c.cutDue);
    EXPECT_EQ(rec.fadeOutDue, c.fadeOutDue);
  }
}

TEST_F(TakeSideTest, OverridesAndTheTransitionLimit) {
  auto a = addScene();
  a->setLoopEnable(false);
  addScene();
  build();
  engine.setProgramSceneKey(100);

  // The operator's loop override with a 3 s crossfade on a 3 s clip: cut to
  // half the clip less 0.2 s, with the matching code.
  PlayerRec rec;
  rec.fps = 30;
  // Far more than the transition needs, so the crossfade is worked out and shortened but must not
  // be due yet.
  rec.timeRemaining = 10;
  rec.overrideLoop() = 1;
  rec.overrideLoopDmx = -static_cast<int32_t>(SecondsToFadeCode(3) | 0x100);
  engine.driveStateMachine(rec);
  EXPECT_EQ(rec.endMode, zelo::kEndModeLoop);
  // Half of the 3 s clip is 1.5 s, less 0.2 s gives 1.3 s. The code has to be made from the
  // shortened time, or it would still stand for 3 s.
  EXPECT_NEAR(rec.xfadeTime, 1.3, 1e-4);
  EXPECT_EQ(rec.xfadeCode, SecondsToFadeCode(1.3f));
  EXPECT_FALSE(rec.xfadeDue);

  // A link override with a blackout value; the scene's own mode is ignored.
  PlayerRec link;
  link.fps = 30;
  // Slightly past the end counts as ended, so the link is due.
  link.timeRemaining = -0.1f;
  link.overrideLink() = 1;
  link.overrideLinkDmx = SecondsToFadeCode(2);
  engine.driveStateMachine(link);
  EXPECT_EQ(link.endMode, zelo::kEndModeLink);
  EXPECT_TRUE(link.linkDue);
  // The limit of 1.3 s holds for crossfades only; a 2 s blackout on the same clip keeps its
  // length.
  EXPECT_NEAR(link.blackoutTime, 2.0, 0.02);

  // No program scene: only linkDue is cleared.
  engine.resetProgramSceneKey();
  PlayerRec idle;
  // Set beforehand to show that the call clears a flag left from an earlier step.
  idle.linkDue = 1;
  engine.driveStateMachine(idle);
  EXPECT_EQ(idle.linkDue, 0);
  EXPECT_EQ(idle.endMode, zelo::kEndModeNone);
}
