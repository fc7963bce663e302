// The scene-list engine: the scene map, recall by number, triggers and OSC
// feedback, submasters, auto-follow, links and loops. The application's
// recall is stood in for by a hook that records the recall and, as the
// application does through the scene table, reports the preview key back.
#include "show/ScenesPlaythread.h"

#include <gtest/gtest.h>

#include "console/SubmasterTable.h"
#include "console/TickInterval.h"
#include "core/CueText.h"
#include "show/CueValueController.h"
#include "show/Scene.h"

using zelo::DSceneMapEntry;
using zelo::DScenesPlaythread;
using zelo::kSceneNotFound;

namespace {

// One call to the recallScene hook, together with the global recall target as it stood during that
// call.
struct Recall {
  std::string key;
  uint32_t mode;
  uint32_t playback;
  uint64_t owner;
};

// Resets the shared engine for each test and records what it asks of the application. Scenes are
// added first, then build() hands them to the engine; the tests then drive it by recalls, by
// timecode or by ticks.
class ScenesPlaythreadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    engine.setHooks({});
    engine.reset();
    zelo::ScenesPlaythreadHooks h;
    h.recallScene = [this](const std::string& key, uint32_t mode) {
      // Playback and owner have to be read inside the hook: the engine sets them for the recall
      // and has cleared the playback again once submasterGo() returns.
      recalls.push_back({key, mode, zelo::gCueRecall.recallPlayback, zelo::gCueRecall.recallOwner});
      // The bit 0x1000000 marks a recall into a submaster's own playback. Such a recall is not the
      // preview, so it is not reported back.
      if (!(mode & 0x1000000)) engine.setLastRecalledSceneKey(std::stoull(key));
    };
    // Stands in for the selection in the scene table, which submaster 1 takes its scene from.
    h.firstAndOnlySelectedSceneID = [this] { return selected; };
    h.postNotification = [this](const zelo::Value& info) { notifications.push_back(info); };
    h.isOutputtingFeedback = [this] { return feedback; };
    h.sendOscNumber = [this](const std::string& p, const std::string& n) { osc.push_back(p + " " + n); };
    h.sendOscString = [this](const std::string& p, const std::string& t) {
      osc.push_back(p + " \"" + t + "\"");
    };
    // The comma expression notes the submaster and then answers true.
    h.stackSubmDeselect = [this](int sub, bool) { return released.push_back(sub), true; };
    engine.setHooks(h);
    // The tick length is global and some tests change it, so each test starts from 16 ms.
    SetPlayTickMilliseconds(16);
  }

  // Scene n (unique id 100 + n) at row n with cue number n + 1.
  std::shared_ptr<DScene> addScene(std::optional<std::string> autoFollow = std::nullopt) {
    auto s = std::make_shared<DScene>();
    const int64_t row = static_cast<int64_t>(scenes.size());
    s->setUniqueID(100 + row);
    s->setSortIndex(row);
    s->setCueNum(static_cast<uint32_t>((row + 1) * 100));
    s->setName("Scene " + std::to_string(row));
    s->setText(DScene::kAutoFollowTime, std::move(autoFollow));
    scenes.push_back(s);
    return s;
  }
  void build() { engine.initScenes(scenes); }
  std::vector<std::string> recalledKeys() const {
    std::vector<std::string> keys;
    for (const Recall& r : recalls) keys.push_back(r.key);
    return keys;
  }
  // Runs submaster 1 on timecode from t0 in steps.
  void runTimecode(double from, double to, double step) {
    // The small margin keeps the last step from being lost to rounding when the steps add up to
    // just over the end.
    for (double t = from; t <= to + 1e-9; t += step)
      engine.executeAutoFollow(TCValFromSeconds(t), 0, true, 1);
  }

  DScenesPlaythread& engine = DScenesPlaythread::instance();
  std::vector<std::shared_ptr<DScene>> scenes;
  std::vector<Recall> recalls;
  std::vector<zelo::Value> notifications;
  std::vector<std::string> osc;
  std::vector<int> released;
  uint64_t selected = 0;
  bool feedback = false;
};

}  // namespace

// ---- Map ----

TEST_F(ScenesPlaythreadTest, EmptyListAndTheTimingRange) {
  build();
  EXPECT_EQ(engine.sceneCount(), 0);
  EXPECT_TRUE(engine.playthreadMapSorted());
  EXPECT_EQ(engine.nextCueTCVal(), kTCValInvalid);
  EXPECT_EQ(engine.minTCVal().packed, 0x01000000u);
  EXPECT_EQ(engine.maxTCVal().packed, 0x01010000u);
  EXPECT_EQ(engine.findSortIdxByUniqueID(5), kSceneNotFound);
}

TEST_F(ScenesPlaythreadTest, ARenameRefillsOneEntryAndARowChangeRebuilds) {
  auto a = addScene(), b = addScene();
  build();
  // Both names change, but only scene a is passed to update(), so entry 1 must still show b's old
  // state.
  a->setName("**");
  b->setName(std::nullopt);
  engine.update(a.get(), scenes);
  EXPECT_FALSE(engine.entryForRow(0)->has(DSceneMapEntry::kHasName)) << "\"**\" is no name";
  EXPECT_TRUE(engine.entryForRow(1)->has(DSceneMapEntry::kHasName)) << "only the updated entry is refilled";

  // Rows swapped: the entry at a's row holds another id, so the whole map
  // is rebuilt and b's entry learns its new state too.
  a->setSortIndex(1);
  b->setSortIndex(0);
  // The list is reordered together with the sort indices, because position in the list and row
  // number have to agree.
  std::swap(scenes[0], scenes[1]);
  engine.update(a.get(), scenes);
  EXPECT_EQ(engine.entryForRow(0)->uniqueID, 101u);
  EXPECT_FALSE(engine.entryForRow(0)->has(DSceneMapEntry::kHasName));
  EXPECT_EQ(engine.findSortIdxByUniqueID(100), 1);
}

TEST_F(ScenesPlaythreadTest, ShowFileValuesThatAreNoAutoFollowOrNoLink) {
  struct Case {
    const char* text;
    bool autoFollow;
  };
  // Accepted values run from 0 up to but not including 86400 s, a full day. "0" is a real time and
  // differs from no text or unreadable text.
  const Case cases[] = {{"2", true},   {"0", true},    {"86399", true}, {"86400", false},
                        {"-1", false}, {"abc", false}, {"", false}};
  for (const Case& c : cases) {
    scenes.clear();
    addScene(std::string(c.text));
    build();
    EXPECT_EQ(engine.entryForRow(0)->has(DSceneMapEntry::kHasAutoFollow), c.autoFollow) << c.text;
  }
  scenes.clear();
  // A link to an id that is not in the list is treated as no link, so both ways of stepping on
  // from row 0 give row 1.
  addScene()->setLinkUniqueID(999);  // no such scene
  addScene();
  build();
  EXPECT_EQ(engine.advance(true, 0, 1), 1);
  EXPECT_EQ(engine.findNext(0, 1, true), 1);
}

// ---- Recall by number, triggers, feedback ----

TEST_F(ScenesPlaythreadTest, RecallByNumberAndOsc) {
  addScene();
  addScene()->setCueNum(zelo::CueSpecFromText("12.5"));
  build();
  EXPECT_EQ(engine.recallSceneByNumber("12.5", 2), std::optional<std::string>("recall clip 12.5"));
  EXPECT_EQ(engine.previewSceneKey(), 101u);
  EXPECT_EQ(engine.recallSceneByNumber("12.5", 2), std::nullopt) << "already the preview";
  // The empty answer only means that there is no new preview to announce; the recall and its
  // notification still go out.
  EXPECT_EQ(recalls.size(), 2u) << "but triggered again";
  EXPECT_EQ(recalls[0].mode, 0x20u);
  ASSERT_EQ(notifications.size(), 2u);
  EXPECT_EQ(notifications[0]["NotificationType"].intValue(), 12);
  EXPECT_EQ(*notifications[0]["SceneKey"].asString(), "101");

  EXPECT_EQ(engine.recallSceneByNumber("0", 2), std::optional<std::string>("invalid clip number 0"));
  EXPECT_EQ(engine.recallSceneByNumber("abc", 2), std::optional<std::string>("invalid clip number abc"));
  // 99 is a valid number without a scene, which gets a different answer from "0" and "abc", which
  // are no cue numbers at all.
  EXPECT_EQ(engine.recallSceneByNumber("99", 2), std::optional<std::string>("clip 99 not found"));
  EXPECT_EQ(engine.oscMessage(std::nullopt, {}), "no scene number found in message");
  EXPECT_EQ(engine.oscMessage(std::string("1"), {}), "recall clip 1");
  // A numeric argument is printed with two decimals, yet still finds cue 12.5. It gets an answer
  // because the message before it had moved the preview to cue 1.
  EXPECT_EQ(engine.oscMessage(std::nullopt, {12.5}), "recall clip 12.50");
  // Two recalls by number and two by message; the four failed requests recalled nothing.
  EXPECT_EQ(recalls.size(), 4u);
}

TEST_F(ScenesPlaythreadTest, PreviewFeedbackClearsTheOldCueAndIgnoresPseudoScenes) {
  addScene()->setCueNum(zelo::CueSpecFromText("12.5"));
  addScene()->setCueNum(zelo::CueSpecFromText("13"));
  build();
  feedback = true;
  // With no earlier preview there is nothing to clear, so the "0" message for cue 12.5 appears
  // only with the second call, ahead of the messages for cue 13.
  engine.setLastRecalledSceneKey(100);
  engine.setLastRecalledSceneKey(101);
  const std::vector<std::string> expected = {
      "/zp/clip/12.5 1", "/zp/clip 12.5", "/zp/previewclip \"12.5\"", "/zp/clip/12.5 0",
      "/zp/clip/13 1",   "/zp/clip 13",   "/zp/previewclip \"13\"",
  };
  EXPECT_EQ(osc, expected);
  const uint64_t increments = engine.previewSceneKeyIncrement();
  // These ids stand for manual changes and not for rows, so neither the preview nor its change
  // counter may move.
  engine.setLastRecalledSceneKey(zelo::kManualChangeSceneID);
  engine.setLastRecalledSceneKey(zelo::kManualChangeMarkSceneID);
  EXPECT_EQ(engine.previewSceneKey(), 101u);
  EXPECT_EQ(engine.previewSceneKeyIncrement(), increments);
}

// ---- Submasters ----

TEST_F(ScenesPlaythreadTest, PriorityMovesTheEngineLayerOnlyForLayers) {
  zelo::DSubmaster& sub = *DScenesPlaythread::sub(3);
  SubmasterState& entry = gSubmasterTable[3];
  entry.layerIndex = 1;
  entry.previousLayer = 0;
  // 11 is kept as the priority but is no engine layer, so the table entry stays on layer 1.
  sub.setPriority(11);
  EXPECT_EQ(sub.priority(), 11);
  EXPECT_EQ(entry.layerIndex, 1);
  sub.setPriority(4);
  EXPECT_EQ(entry.layerIndex, 4);
  // A real layer change hands the old layer, 1, to previousLayer, replacing the 0 set above.
  EXPECT_EQ(entry.previousLayer, 1);
}

TEST_F(ScenesPlaythreadTest, SceneChangesCountOnceAndSubmasterOneFollowsTheTable) {
  zelo::DSubmaster& sub = *DScenesPlaythread::sub(2);
  const uint64_t before = zelo::GetSubmasterChangeCount();
  sub.setSceneUniqueID(7);
  // Setting the same scene again is no change and must not be counted, or listeners would refresh
  // for nothing.
  sub.setSceneUniqueID(7);
  EXPECT_EQ(zelo::GetSubmasterChangeCount(), before + 1);
  selected = 55;
  DScenesPlaythread::sub(1)->setSceneUniqueID(9);
  // The 9 that was set has no effect here: submaster 1 answers with the scene selected in the
  // table.
  EXPECT_EQ(DScenesPlaythread::sub(1)->sceneUniqueID(), 55u);
}

TEST_F(ScenesPlaythreadTest, GoRecallsIntoTheSubmastersPlayback) {
  addScene();
  addScene(std::string("3"));
  addScene();
  build();
  zelo::DSubmaster& sub = *DScenesPlaythread::sub(4);
  sub.setSelected(true);
  sub.setSceneUniqueID(101);
  const uint64_t before = zelo::GetSubmasterChangeCount();
  engine.submasterGo(4, 0);
  ASSERT_EQ(recalls.size(), 1u);
  // The same 0x20 as a recall by number, plus the bit that keeps the recall out of the preview.
  EXPECT_EQ(recalls[0].mode, 0x1000020u);
  EXPECT_EQ(recalls[0].playback, 4u);
  EXPECT_EQ(recalls[0].owner, 101u);
  EXPECT_EQ(zelo::gCueRecall.recallPlayback, 0u);
  // Go plays the submaster's current scene, 101, and lines up the row after it. As 101 has an
  // auto-follow time, it also becomes the scene being timed.
  EXPECT_EQ(sub.nextSceneUniqueID(), 102u);
  EXPECT_EQ(sub.autoFollowUniqueID, 101u);
  EXPECT_GT(zelo::GetSubmasterChangeCount(), before);
  EXPECT_EQ(engine.previewSceneKey(), 0u) << "a submaster recall is not the preview";

  // Submaster 1 whose next scene is gone: the counter moves, auto-follow
  // keeps running.
  engine.setupAutoFollow(*engine.entryForRow(1), 1);
  DScenesPlaythread::sub(1)->setNextSceneUniqueID(999, false);
  const uint64_t mid = zelo::GetSubmasterChangeCount();
  // Scene 999 is not in the map, so there is nothing to recall.
  engine.submasterGo(1, 4);
  EXPECT_EQ(zelo::GetSubmasterChangeCount(), mid + 1);
  EXPECT_EQ(DScenesPlaythread::sub(1)->autoFollowUniqueID, 101u);
}

// ---- Auto-follow ----

TEST_F(ScenesPlaythreadTest, VirtualClockKeepsRealTimeAtAnyTickRate) {
  struct Case {
    std::vector<uint32_t> pattern;  // tick lengths in ms, repeated
    int ticks;
  };
  // Each pattern adds up to exactly 2000 ms: 40 * 50, 100 * 20 and 20 * 100. Scene 0 follows on
  // after 2 s, so the recall must come on the last tick and on none before it.
  const Case cases[] = {{{17, 17, 16}, 120}, {{20}, 100}, {{33, 33, 34}, 60}};
  for (const Case& c : cases) {
    scenes.clear();
    recalls.clear();
    engine.reset();
    addScene(std::string("2"));
    addScene();
    build();
    engine.setAutofollowCheckboxEnabled(true);
    engine.setupAutoFollow(*engine.entryForRow(0), 1);
    for (int i = 0; i < c.ticks; ++i) {
      EXPECT_TRUE(recalls.empty()) << "advanced early, tick " << i << " of " << c.ticks;
      // Set before the step, which takes its elapsed time from it; the timecode passed in stands
      // still at 0.
      SetPlayTickMilliseconds(c.pattern[static_cast<size_t>(i) % c.pattern.size()]);
      engine.executeAutoFollow(TCValFromSeconds(0), 0x10, false, 1);
    }
    EXPECT_EQ(recalledKeys(), std::vector<std::string>({"101"})) << c.ticks;
  }
}

TEST_F(ScenesPlaythreadTest, TimecodeJumpingBackReanchorsWithoutLosingTime) {
  addScene(std::string("2"));
  addScene();
  build();
  zelo::DSubmaster& sub = *DScenesPlaythread::sub(1);
  // The start of the count is set before setupAutoFollow(), so the 2 s run from timecode 100.
  sub.autoFollowCueTime = TCValFromSeconds(100);
  engine.setupAutoFollow(*engine.entryForRow(0), 1);
  engine.executeAutoFollow(TCValFromSeconds(101), 1, true, 1);
  EXPECT_NEAR(sub.autoFollowTimeLeft, 1.0, 1e-9);
  engine.executeAutoFollow(TCValFromSeconds(50), 1, true, 1);
  // Going back from 101 to 50 cannot be counted as elapsed time. The 1 s left is kept and the
  // count starts again from 50, so that 50.5 leaves 0.5 s.
  EXPECT_NEAR(sub.autoFollowTimeLeft, 1.0, 1e-9);
  EXPECT_EQ(sub.autoFollowCueTime.seconds, 50);
  engine.executeAutoFollow(TCValFromSeconds(50.5), 1, true, 1);
  EXPECT_NEAR(sub.autoFollowTimeLeft, 0.5, 1e-9);
  EXPECT_TRUE(recalls.empty());
}

TEST_F(ScenesPlaythreadTest, ALongElapsedTimeSkipsShortScenesAndRecallsTheLast) {
  addScene(std::string("1"));
  addScene(std::string("1"));
  addScene(std::string("1"));
  addScene();
  build();
  DScenesPlaythread::sub(1)->autoFollowCueTime = TCValFromSeconds(100);
  engine.setupAutoFollow(*engine.entryForRow(0), 1);
  // 2.5 s have passed: scenes 0 and 1 use up 2 s and the rest falls into scene 2. Only scene 2 is
  // recalled, with 1 - 0.5 = 0.5 s left.
  engine.executeAutoFollow(TCValFromSeconds(102.5), 1, true, 1);
  EXPECT_EQ(recalledKeys(), std::vector<std::string>({"102"}));
  EXPECT_NEAR(engine.autoFollowTimeLeft(1), 0.5, 1e-9);
}

TEST_F(ScenesPlaythreadTest, ARingOfZeroLengthScenesEndsTheStep) {
  addScene(std::string("0"));
  // The link closes a ring in which no scene uses up any time, so following it without a stop
  // would never end. Each step therefore recalls one scene and leaves the next to the following
  // step.
  addScene(std::string("0"))->setLinkUniqueID(100);
  build();
  DScenesPlaythread::sub(1)->autoFollowCueTime = TCValFromSeconds(10);
  engine.setupAutoFollow(*engine.entryForRow(0), 1);
  engine.executeAutoFollow(TCValFromSeconds(11), 1, true, 1);
  EXPECT_EQ(recalledKeys(), std::vector<std::string>({"101"}));
  engine.executeAutoFollow(TCValFromSeconds(12), 1, true, 1);
  EXPECT_EQ(recalledKeys(), std::vector<std::string>({"101", "100"}));
}

TEST_F(ScenesPlaythreadTest, LoopsAreTakenTheirCountThenTheListGoesOn) {
  addScene(std::string("1"));
  addScene(std::string("1"));
  auto last = addScene(std::string("1"));
  last->setLinkUniqueID(100);
  // Two loops come on top of the first pass, so scenes 100 to 102 play three times before 103.
  last->setLoopCount(2);
  addScene();
  build();
  engine.setLastRecalledSceneKey(100);
  DScenesPlaythread::sub(1)->autoFollowCueTime = TCValFromSeconds(0);
  engine.setupAutoFollow(*engine.entryForRow(0), 1);
  // One scene a second makes nine recalls by second 9. Scene 103 has no auto-follow time, so the
  // remaining steps add nothing.
  runTimecode(1, 12, 1);
  EXPECT_EQ(recalledKeys(),
            std::vector<std::string>({"101", "102", "100", "101", "102", "100", "101", "102", "103"}));
}

TEST_F(ScenesPlaythreadTest, AManualRecallResetsTheLoopAndSteppingBackReturnsOnce) {
  addScene();
  addScene();
  auto linking = addScene();
  linking->setLinkUniqueID(100);
  linking->setLoopCount(3);
  addScene();
  build();
  // Following the link from row 2 leads to row 0 and counts the first of three loops.
  EXPECT_EQ(engine.advance(true, 2, 1), 0);
  EXPECT_EQ(DScenesPlaythread::sub(1)->loopCounter, 1u);
  engine.setLastRecalledSceneKey(100);
  EXPECT_EQ(DScenesPlaythread::sub(1)->loopCounter, 1u) << "the loop target keeps the loop";
  // Scene 103 is not the loop's target, so recalling it by hand abandons the loop and the count
  // starts afresh.
  engine.setLastRecalledSceneKey(103);
  EXPECT_EQ(DScenesPlaythread::sub(1)->loopCounter, 0u);

  EXPECT_EQ(engine.advance(true, 2, 1), 0);
  // Right after a loop jump, stepping back from row 0 returns to the linking row 2. That return is
  // used up at once, so the next step back finds nothing before row 0 and gives -1.
  EXPECT_EQ(engine.advance(false, 0, 1), 2);
  EXPECT_EQ(engine.advance(false, 0, 1), -1);
}

TEST_F(ScenesPlaythreadTest, AnUnselectedSubmasterOnlyCountsDownItsFadeOut) {
  zelo::DSubmaster& sub = *DScenesPlaythread::sub(5);
  sub.setSelected(false);
  // At 20 ms a tick the countdown goes from 0.05 to 0.03 to 0.01 s and runs out on the third call.
  // Only then is the submaster released, and the countdown stops at 0 instead of going negative.
  sub.setSmartFadeOutCountdown(0.05f);
  SetPlayTickMilliseconds(20);
  engine.executeAutoFollow(TCValFromSeconds(1), 0, false, 5);
  engine.executeAutoFollow(TCValFromSeconds(1), 0, false, 5);
  EXPECT_TRUE(released.empty());
  engine.executeAutoFollow(TCValFromSeconds(1), 0, false, 5);
  EXPECT_EQ(released, std::vector<int>({5}));
  EXPECT_EQ(sub.smartFadeOutCountdown(), 0.0f);
}
