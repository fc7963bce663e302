// The play side: gate, edit transactions, the tick and its queue, the play
// head, and the scene recalls, over fixture cells that record what they are
// asked.
#include "app/PlaySide.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <thread>

#include "app/Alerts.h"
#include "app/PlaythreadLock.h"
#include "app/ShowEditUndo.h"
#include "core/Clocks.h"
#include "core/VTaskManager.h"
#include "show/CueValueController.h"
#include "show/Scene.h"
#include "show/ScenesPlaythread.h"
#include "show/ZeloTimeCodeInput.h"
#include "show/ZvUndoManager.h"
#include "testkit/WaitFor.h"

using namespace std::chrono_literals;
using zelo::PlaySide;
using zelo::PlaythreadQueue;
using zelo::Value;

namespace {

// A cell that records its calls; layers hang below a server.
class FakeCell final : public PlayFixture {
 public:
  explicit FakeCell(std::string n) : name(std::move(n)) {}

  std::string fixtureName() const override { return name; }
  // onRun is called inside the tick, on the thread that runs it. Tests use it to hold a tick open
  // or to close the gate from within one.
  void runFixture(const TCVal& head, uint32_t pbmode) override {
    runModes.push_back(pbmode);
    lastHead = head;
    if (onRun) onRun();
  }
  void executeCueAtPlayhead(const TCVal&, uint32_t pbmode) override { cueModes.push_back(pbmode); }
  void forceDmxOutput() override { ++forced; }
  // The span starts at the layer's address and ends with the 512-byte frame, so address 500 leaves
  // 12 bytes. An empty span means the layer has no frame. `address` must not exceed 512.
  std::span<const uint8_t> dmxBuffer() const override {
    if (!hasFrame) return {};
    return std::span<const uint8_t>(frame).subspan(address);
  }
  void prepareForApplyEdits(bool, const std::shared_ptr<DScene>&, bool) override { ++prepared; }
  void keyframeApplyEditsDataChanged() override { ++keyframed; }
  void updateScene(const DScene&, int32_t dragType, const Value&, bool) override { sceneUpdates.push_back(dragType); }
  void discardManualEdits() override { ++discarded; }
  // Layer numbers start at 1: layer 1 is layers[0]. Numbers out of range give null, which is how a
  // server without a second layer shows that it has no program.
  std::shared_ptr<PlayFixture> layerForNum(int n) const override {
    return n >= 1 && n <= static_cast<int>(layers.size()) ? layers[n - 1] : nullptr;
  }
  void recallScene(const std::string& key, uint32_t pbmode) override {
    recalls.push_back({key, pbmode});
    // The playback selection is global and is back at 0 once the recall returns, so it has to be
    // noted while the call is running.
    playbackDuringRecall.push_back(zelo::gCueRecall.recallPlayback);
  }
  std::shared_ptr<const CueBytes> sceneDataForKey(const std::string& key) const override {
    auto it = stored.find(key);
    return it == stored.end() ? nullptr : std::make_shared<const CueBytes>(it->second);
  }
  // Notes the playback in the same list as recallScene, so back() is the latest of either call.
  void executeProgramScene(int32_t, const std::shared_ptr<ZvCueData>& cue, uint32_t pbmode, float) override {
    executed = cue;
    executedMode = pbmode;
    playbackDuringRecall.push_back(zelo::gCueRecall.recallPlayback);
  }
  void executeData(const std::shared_ptr<ZvCueData>& cue, bool, uint32_t pbmode) override {
    executed = cue;
    executedMode = pbmode;
  }
  void fullOpacityAndVolumeIfNeeded() override {}
  void snapToZeroThenFadeIn(float) override {}
  float smartFadeOutIfNeeded(int) override { return fadeOutSeconds; }
  void stackSubmDeselect(int sub, bool finished) override { deselects.push_back({sub, finished}); }
  // An unknown scene lasts 0 s, which is a valid time and differs from kTCValInvalid.
  TCVal getSceneDuration(const std::string& key) const override {
    auto it = durations.find(key);
    return it == durations.end() ? TCValFromSeconds(0) : it->second;
  }
  // Builds new cue data from the stored bytes, so writing to the result leaves `stored` as it was.
  std::shared_ptr<ZvCueData> autoreleasedCopyScene(const std::string& key) const override {
    auto it = stored.find(key);
    return it == stored.end() ? nullptr : std::make_shared<ZvCueData>(it->second.data(), it->second.size());
  }
  bool hasManualUndo() const override { return manualUndo; }
  // The set is a bit field of eight idents per byte: ident 10 is byte 1, bit 2, hence 0x04.
  // `touchedBy` starts at 0 and would match an id of 0, so a test should give its submaster a
  // nonzero scene first.
  ParamIdentSet preCheckUpdateSubmaster(uint64_t id) const override {
    ParamIdentSet set{};
    if (id == touchedBy) set[1] = 0x04;  // ident 10
    return set;
  }
  void cleanupForRemoval() override { ++cleanedUp; }

  std::string name;
  std::vector<std::shared_ptr<PlayFixture>> layers;
  std::array<uint8_t, 512> frame{};
  // Counts from zero: 81 here is DMX address 82.
  size_t address = 0;
  bool hasFrame = true;
  // Modes in the order of the calls, one entry per call, so the size tells how often the cell ran
  // and back() tells the latest mode.
  std::vector<uint32_t> runModes, cueModes;
  TCVal lastHead;
  std::function<void()> onRun;
  int forced = 0, prepared = 0, keyframed = 0, cleanedUp = 0, discarded = 0;
  std::vector<int32_t> sceneUpdates;
  std::vector<std::pair<std::string, uint32_t>> recalls;
  std::vector<uint32_t> playbackDuringRecall;
  std::map<std::string, CueBytes> stored;
  std::shared_ptr<ZvCueData> executed;
  uint32_t executedMode = 0;
  float fadeOutSeconds = 0;
  std::vector<std::pair<int, bool>> deselects;
  std::map<std::string, TCVal> durations;
  bool manualUndo = false;
  uint64_t touchedBy = 0;
};

// Keeps each request and answers at once with a default answer, so a test can count alerts without
// a dialog waiting for a user.
class RecordingAlerts final : public zelo::AlertPresenter {
 public:
  zelo::AlertAnswer runAlert(const zelo::AlertRequest& r) override {
    shown.push_back(r);
    return {};
  }
  std::optional<std::string> runSavePanel(const std::string&) override { return std::nullopt; }
  std::vector<zelo::AlertRequest> shown;
};

// The default show: one server with two layers (preview at address 1,
// program at 82), its global master and an output master.
class PlaySideTest : public ::testing::Test {
 protected:
  void SetUp() override {
    VTaskManager::instance();
    // The submasters live in a singleton that outlasts a test, so scenes set on them by one test
    // must not reach the next.
    zelo::DScenesPlaythread::instance().reset();
    side.setUp(&tc);
    server = std::make_shared<FakeCell>("Server");
    preview = std::make_shared<FakeCell>("Layer 1");
    program = std::make_shared<FakeCell>("Layer 2");
    master = std::make_shared<FakeCell>("Global");
    output = std::make_shared<FakeCell>("Output 1");
    // Each channel holds its own index modulo 256, so a byte in the output block tells which
    // channel it came from: index 300 holds 44.
    for (size_t i = 0; i < 512; ++i) preview->frame[i] = program->frame[i] = static_cast<uint8_t>(i);
    preview->address = 0;
    program->address = 81;
    server->layers = {preview, program};
    // The first list has the server alone, the second also has the masters and the layers. The
    // layers are therefore reachable in two ways, through layerForNum and through the second list,
    // yet a tick must run them once.
    side.setFixtures({server}, {server, master, output, preview, program});
    // Tests add to this same `hooks` member and call setHooks again, which keeps these two
    // recorders in place.
    hooks.executeCueForTime = [this](const TCVal& t, uint32_t mode, bool) { cueCalls.push_back({t, mode}); };
    hooks.setLastRecalledSceneKey = [this](uint64_t key) { recordedKeys.push_back(key); };
    side.setHooks(hooks);
  }
  void TearDown() override { side.tearDown(); }

  // Runs one tick on the calling thread, so when it returns its effects on the cells and the block
  // can be checked.
  void tick(uint64_t ms = 16) { side.playthreadTick(ms, block.data(), block.size()); }
  std::vector<std::shared_ptr<FakeCell>> cells() const { return {server, master, output, preview, program}; }

  zelo::ZeloTimeCodeInput tc;
  PlaySide side;
  zelo::PlayHooks hooks;
  std::shared_ptr<FakeCell> server, preview, program, master, output;
  std::array<uint8_t, zelo::kPlayerDmxBlockBytes> block{};
  std::vector<std::pair<TCVal, uint32_t>> cueCalls;
  std::vector<uint64_t> recordedKeys;
};

Value artNetLocation(int universe) {
  Value loc = Value::dictionary();
  loc.set("Protocol", Value(std::string("ArtNet")));
  loc.set("Universe", Value(int64_t{universe}));
  loc.set("Address", Value(std::string("127.0.0.1")));
  return loc;
}

}  // namespace

// ---- Gate ----

TEST_F(PlaySideTest, OpeningWalksTheFixtureTableOnceAndSkipsMissingSacn) {
  Value table = Value::dictionary();
  Value a = Value::dictionary(), b = Value::dictionary(), c = Value::dictionary();
  a.set("Location", artNetLocation(1));
  b.set("Location", artNetLocation(2));
  Value sacn = Value::dictionary();
  sacn.set("Protocol", Value(std::string("sACN")));
  sacn.set("Universe", Value(int64_t{7}));
  c.set("Location", sacn);
  table.set("A", a);
  table.set("B", b);
  table.set("C", c);
  // The source hands out the live table, so an entry added later would be found if the table were
  // walked again.
  side.setFixtureTableSource([&] { return &table; });

  // The return value is the state before the call: false at this first opening, true when the gate
  // was already open.
  EXPECT_FALSE(side.runPlayThread(true));
  // The two ArtNet entries get a location; the sACN entry gets none.
  EXPECT_EQ(side.locations().count(), 2u);
  // Already open: no walk, so a new entry gets no location.
  Value d = Value::dictionary();
  d.set("Location", artNetLocation(3));
  table.set("D", d);
  EXPECT_TRUE(side.runPlayThread(true));
  EXPECT_EQ(side.locations().count(), 2u);
}

TEST_F(PlaySideTest, ClosingReturnsAtOnceWhenNoTickRuns) {
  EXPECT_FALSE(side.runPlayThread(false));
  // A tick ran with the gate open, then frames stopped: closing must not wait
  // for a tick that never comes.
  side.runPlayThread(true);
  // playthreadRunning turns true with this tick, not with the opening of the gate.
  tick();
  EXPECT_TRUE(side.playthreadRunning());
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(side.runPlayThread(false));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  EXPECT_FALSE(side.playthreadRunning());

  // Closed from inside a tick (a recall during the tick): no wait on itself.
  side.runPlayThread(true);
  // The gate is closed on the thread that runs the tick. Waiting for the tick to end would block
  // that thread for good, so this test would hang instead of failing.
  master->onRun = [this] { side.runPlayThread(false); };
  tick();
  EXPECT_FALSE(side.playthreadCanRun());
}

TEST_F(PlaySideTest, ClosingDuringATickWaitsForItsEndAndLaterTicksDoNoShowWork) {
  side.runPlayThread(true);
  std::atomic<bool> inTick{false}, release{false};
  // Parks the tick in the middle of its work until `release` is set, so the gate is certain to
  // close while the tick is running.
  master->onRun = [&] {
    inTick = true;
    while (!release) std::this_thread::yield();
  };
  std::thread render([&] { tick(); });
  while (!inTick) std::this_thread::yield();

  std::atomic<bool> closed{false};
  // Closing blocks until the parked tick ends, so it needs a thread of its own; on the test's
  // thread nothing could set `release` any more.
  std::thread closer([&] {
    side.runPlayThread(false);
    closed = true;
  });
  // The closer has shut the gate and now waits for the tick to leave.
  testkit::WaitFor([&] { return !side.playthreadCanRun(); });
  ASSERT_FALSE(side.playthreadCanRun());
  EXPECT_FALSE(closed) << "closing returned while a tick that saw the gate open still ran";
  // Has to come before the joins: the closer waits for the tick, and the tick waits for this flag.
  release = true;
  closer.join();
  render.join();
  EXPECT_TRUE(closed);

  master->onRun = nullptr;
  const size_t runs = master->runModes.size();
  // The preview's first channel is 0, the value the block starts with. The filler tells a byte
  // left alone from one written with 0.
  block.fill(0xEE);
  tick();
  EXPECT_EQ(master->runModes.size(), runs);
  EXPECT_EQ(block[0], 0xEE) << "a closed gate leaves the block alone";
}

// ---- Edit transactions ----

TEST_F(PlaySideTest, NestedTransactionsInSceneModePrepareOnceAndTheSceneListReleasesBoth) {
  // In scene mode the second prepare raises the count but doesn't reach the cells again. Applying
  // goes through the sceneListApplyEdits hook, and the single unlock made there must bring the
  // count from 2 to 0.
  auto scene = std::make_shared<DScene>();
  hooks.firstAndOnlySelectedSceneInTable = [&] { return scene; };
  hooks.isAutoApplyingEdits = [] { return true; };
  hooks.sceneListApplyEdits = [this](const std::optional<std::string>&) {
    side.unlockPlaythreadApplyEdits();
  };
  side.setHooks(hooks);
  side.setSceneMode(true);

  side.prepareForApplyEdits();
  side.prepareForApplyEdits();
  EXPECT_EQ(side.isPreparedForApplyEdits(), 2);
  for (const auto& c : cells()) EXPECT_EQ(c->prepared, 1) << c->name;
  side.applyEdits(std::string("Edit"));
  EXPECT_EQ(side.isPreparedForApplyEdits(), 0);
  // The lock is tried from another thread because the thread that took it could not show by a
  // successful try that it had let go.
  std::thread other([] {
    EXPECT_TRUE(zelo::PlaythreadLock().try_lock());
    zelo::PlaythreadLock().unlock();
  });
  other.join();
}

// Here each prepare reaches the cells, so they count 2, while one applyEdits closes both levels
// and tells the cells about changed data once. Callers must not count on one apply per prepare.
TEST_F(PlaySideTest, NestedTransactionsOutsideSceneModePrepareTwiceAndEndWithoutEditTime) {
  side.setSceneMode(false);
  side.prepareForApplyEdits();
  side.prepareForApplyEdits();
  EXPECT_EQ(side.isPreparedForApplyEdits(), 2);
  EXPECT_EQ(preview->prepared, 2);
  // The edit time is valid just while a transaction is open; applyEdits sets it back to invalid.
  EXPECT_FALSE(TCValPackedIsInvalid(side.editAtPlaythreadTime().packed));
  side.applyEdits(std::nullopt);
  EXPECT_EQ(preview->keyframed, 1);
  EXPECT_EQ(side.editAtPlaythreadTime(), kTCValInvalid);
  EXPECT_EQ(side.isPreparedForApplyEdits(), 0);
  std::thread other([] {
    EXPECT_TRUE(zelo::PlaythreadLock().try_lock());
    zelo::PlaythreadLock().unlock();
  });
  other.join();
}

// The undo manager counts nested edits itself and passes on the outermost pair, unlike direct
// calls to prepareForApplyEdits, which raise the play side's count each time.
TEST_F(PlaySideTest, TheShowEditBracketOpensOneTransactionForNestedEdits) {
  side.setSceneMode(false);
  const auto undo = zelo::InstallShowEditUndo(side);
  EXPECT_EQ(zelo::ZvUndoManager::applicationUndoManager(), undo.get());
  zelo::ZvUndoManager::safePrepareForApplyEdits();
  zelo::ZvUndoManager::safePrepareForApplyEdits();
  EXPECT_EQ(side.isPreparedForApplyEdits(), 1) << "only the outer edit takes the lock";
  EXPECT_EQ(preview->prepared, 1);
  // The return value is the number of edits still open: 1 after the inner one, which leaves the
  // transaction alone, and 0 after the outer one, which ends it.
  EXPECT_EQ(zelo::ZvUndoManager::safeApplyEdits(std::string("Edit Clip")), 1);
  EXPECT_EQ(side.isPreparedForApplyEdits(), 1);
  EXPECT_EQ(zelo::ZvUndoManager::safeApplyEdits(std::nullopt), 0);
  EXPECT_EQ(side.isPreparedForApplyEdits(), 0);
  EXPECT_EQ(preview->keyframed, 1);
  // The manager is reached through a global and works on this test's play side, so it has to be
  // taken out before the fixture is destroyed.
  zelo::RemoveShowEditUndo();
  EXPECT_EQ(zelo::ZvUndoManager::applicationUndoManager(), nullptr);
}

TEST_F(PlaySideTest, ApplyOffTheMainThreadOnlyRaisesTheFlagAndTheSanityCheckClosesLeftovers) {
  side.setSceneMode(false);
  // The flag is static, so one raised by an earlier test is cleared first.
  PlaySide::takeEditsAppliedFlag();
  side.prepareForApplyEdits();
  // The main thread's transaction stays open during the join below, so the background calls must
  // not wait for it to end. They leave its count at 1 and raise the flag.
  std::thread background([this] {
    side.prepareForApplyEdits();
    side.applyEdits(std::nullopt);
  });
  background.join();
  EXPECT_TRUE(PlaySide::takeEditsAppliedFlag());
  EXPECT_EQ(side.isPreparedForApplyEdits(), 1);

  RecordingAlerts alerts;
  zelo::SetAlertPresenter(&alerts);
  side.sanityCheckPlaythreadLock();
  // The presenter is a global pointer to a local object and must be cleared before that object
  // goes.
  zelo::SetAlertPresenter(nullptr);
  EXPECT_EQ(side.isPreparedForApplyEdits(), 0);
  ASSERT_EQ(alerts.shown.size(), 1u);
  EXPECT_EQ(alerts.shown[0].message, "Error");
  // Searching backwards from position 0 can match just at the start, so this tests for a prefix;
  // the rest of the text is free.
  EXPECT_EQ(alerts.shown[0].informative.rfind("Zelo Player failed to complete editing of scene data.", 0),
            0u);
  side.sanityCheckPlaythreadLock();  // nothing open: no second alert
  EXPECT_EQ(alerts.shown.size(), 1u);
}

// ---- Queue and play head ----

TEST_F(PlaySideTest, TimesCrossTheQueueExactly) {
  side.runPlayThread(true);
  // 0.1 has no exact binary form and fills both halves of the double, so a lost or rounded low
  // half would change it. 3723.5 is exact. The comparisons below are therefore made without a
  // tolerance.
  for (double seconds : {3723.5, 0.1}) {
    uintptr_t low = 0, high = 0;
    // Cuts the 64-bit pattern of the double into two halves: 0.1 is 0x3FB999999999999A, whose low
    // 32 bits are 0x9999999A.
    PlaythreadQueue::splitSeconds(seconds, low, high);
    if (seconds == 0.1) {
      EXPECT_EQ(low & 0xFFFFFFFFu, 0x9999999Au);
    }
    side.queue().post({zelo::kPlayThreadTime, low, high});
    tick();
    EXPECT_EQ(side.safeReadPlayHeadTime().seconds, seconds);
    EXPECT_EQ(preview->lastHead.seconds, seconds);
  }
}

TEST_F(PlaySideTest, OscPayloadsAreHandedOnOnceOrDropped) {
  int handled = 0;
  // The queue carries raw pointers, and ownership passes to this hook, which frees both. Either
  // may be null, as the settings are in the second message, and deleting null does nothing.
  hooks.oscHandleMsg = [&](uintptr_t kind, Value* settings, std::vector<uint8_t>* packet) {
    EXPECT_EQ(kind, zelo::kPlayThreadOsc);
    ++handled;
    delete settings;
    delete packet;
  };
  side.setHooks(hooks);
  // Gate closed: dropped, payload released (LeakSanitizer would catch a leak).
  side.queue().post({zelo::kPlayThreadOsc, reinterpret_cast<uintptr_t>(new Value(Value::dictionary())),
                     reinterpret_cast<uintptr_t>(new std::vector<uint8_t>(16, 1))});
  tick();
  EXPECT_EQ(handled, 0);
  side.runPlayThread(true);
  side.queue().post({zelo::kPlayThreadOsc, 0, reinterpret_cast<uintptr_t>(new std::vector<uint8_t>(8, 2))});
  // Neither this kind nor 99 leads to a handler call, and they don't stop the tick.
  side.queue().post({3, 0, 0});
  side.queue().post({99, 0, 0});
  tick();
  // One call, not two: the message posted while the gate was closed was dropped by that tick and
  // not kept for the opening.
  EXPECT_EQ(handled, 1);
}

// The cue hook gets 0x10 when stopped and 0x1 when playing. A jump adds 0x80 to either, giving
// 0x90 and 0x81, but the cells are run without that bit.
TEST_F(PlaySideTest, SceneModeFlags) {
  side.runPlayThread(true);
  tick();
  ASSERT_FALSE(cueCalls.empty());
  EXPECT_EQ(cueCalls.back().second, 0x10u);
  tc.play(true);
  tick();
  EXPECT_EQ(cueCalls.back().second, 0x1u);
  EXPECT_EQ(preview->runModes.back(), 0x1u);

  side.queue().postTime(zelo::kPlayThreadJumpTime, 42.0);
  // Emptied so that the size check below shows the jump tick making one cue call, not a normal
  // call and a jump call.
  cueCalls.clear();
  tick();
  ASSERT_EQ(cueCalls.size(), 1u);
  EXPECT_EQ(cueCalls[0].second, 0x81u);
  EXPECT_EQ(preview->runModes.back(), 0x1u) << "cells never run with the jump bit";
  tc.play(false);
  side.queue().postTime(zelo::kPlayThreadJumpTime, 50.0);
  tick();
  EXPECT_EQ(cueCalls.back().second, 0x90u);
}

// Outside scene mode the flags carry 0x200, giving 0x210 when stopped. Cues run through the cells'
// own executeCueAtPlayhead instead of the executeCueForTime hook, and a jump while playing gives
// 0x280 there but 0x200 to runFixture.
TEST_F(PlaySideTest, CueListModeFlags) {
  side.setSceneMode(false);
  side.runPlayThread(true);
  tick();
  EXPECT_EQ(preview->runModes.back(), 0x210u);
  tc.play(true);
  side.queue().postTime(zelo::kPlayThreadJumpTime, 12.0);
  tick();
  EXPECT_EQ(preview->cueModes.back(), 0x280u);
  EXPECT_EQ(preview->runModes.back(), 0x200u);
  for (uint32_t mode : preview->runModes) EXPECT_EQ(mode & 0x80u, 0u);
  EXPECT_TRUE(cueCalls.empty());
}

TEST_F(PlaySideTest, EmptyQueueRunsEveryCellAndFillsTheBlockFromEachDeck) {
  side.runPlayThread(true);
  tick();
  for (const auto& c : cells()) EXPECT_EQ(c->runModes.size(), 1u) << c->name;
  // Preview channels from its own frame at address 1, program from 82.
  EXPECT_EQ(block[0], 0);
  // The block has 81 bytes per deck: 0 to 80 from the preview and 81 to 161 from the program.
  EXPECT_EQ(block[80], 80);
  EXPECT_EQ(block[81], 81);
  EXPECT_EQ(block[161], 161);

  // Layers patched elsewhere (or in other universes) still give their own
  // channels; a deck without a frame leaves its half alone.
  preview->address = 200;
  program->hasFrame = false;
  block.fill(0xEE);
  tick();
  EXPECT_EQ(block[0], 200);
  // Byte 80 comes from frame index 200 + 80 = 280, which holds 280 - 256 = 24.
  EXPECT_EQ(block[80], 280 & 0xFF);
  EXPECT_EQ(block[81], 0xEE);
  EXPECT_EQ(block[161], 0xEE);

  // A deck near the end of its frame copies only what the frame holds.
  preview->address = 500;
  block.fill(0xEE);
  tick();
  // 512 - 500 leaves 12 bytes, so byte 11 is the frame's last one, index 511 with the value 255,
  // and byte 12 keeps the filler.
  EXPECT_EQ(block[11], 511 & 0xFF);
  EXPECT_EQ(block[12], 0xEE);
}

TEST_F(PlaySideTest, ForcedOutputOncePerRequest) {
  side.runPlayThread(true);
  tick();
  tick();
  EXPECT_EQ(preview->forced, 1) << "the first tick sends a full output";
  // The request holds for one tick: the next one forces the output and the one after doesn't, so
  // the count goes from 1 to 2.
  side.requestForcedDmxOutput();
  tick();
  tick();
  EXPECT_EQ(preview->forced, 2);
  EXPECT_EQ(server->forced, 2);
}

namespace {

// Waits until the uptime clock has advanced by `ms` from now.
void PassUptime(uint64_t ms) {
  // Waits on the clock the play side reads, as a sleep alone is measured on another clock and need
  // not advance this one by the same amount.
  const uint64_t target = GetUptimeMilliseconds() + ms;
  while (GetUptimeMilliseconds() < target) std::this_thread::sleep_for(1ms);
}
// A stop marks its time 249 ms back, so one more millisecond makes it 250.
constexpr uint64_t kStopMarkAdvanceMs = 2;
// The first stop is not marked back in time as later ones are, so the full 250 ms have to pass,
// with one to spare.
constexpr uint64_t kStoppedLongEnoughMs = 251;

}  // namespace

TEST_F(PlaySideTest, RestartIsReportedOncePerStopAndStartWithinTwoSeconds) {
  std::vector<double> restarts;
  hooks.timecodeRestarting = [&](double s) { restarts.push_back(s); };
  side.setHooks(hooks);
  side.runPlayThread(true);
  tick();  // creates the watch, stopped
  // The restart counts once the timecode was stopped for 250 ms of the
  // uptime clock the play side reads.
  PassUptime(kStoppedLongEnoughMs);
  // Starts the timecode and posts a fresh time for the same tick, so the start position and the
  // first time agree.
  auto playAt = [&](double t) {
    tc.play(true);
    side.queue().postTime(zelo::kPlayThreadTime, t);
    tick();
  };
  playAt(10.0);
  // A further time while playing is no new start, so the list still holds 10.0 alone.
  side.queue().postTime(zelo::kPlayThreadTime, 10.5);
  tick();
  EXPECT_EQ(restarts, std::vector<double>({10.0}));

  tc.play(false);
  // A stop is noticed in a tick, so without this one the next play would look like uninterrupted
  // running.
  tick();
  PassUptime(kStopMarkAdvanceMs);
  playAt(20.0);
  EXPECT_EQ(restarts, std::vector<double>({10.0, 20.0}));

  // Started, but the first fresh time lies 5 s past the start position.
  tc.play(false);
  tick();
  PassUptime(kStopMarkAdvanceMs);
  tc.play(true);
  // The start is seen here without a fresh time, while the head still stands at 20.0. The 25.0
  // posted next is 5 s away, more than the two seconds allowed, so no restart is reported.
  tick();
  side.queue().postTime(zelo::kPlayThreadTime, 25.0);
  tick();
  EXPECT_EQ(restarts.size(), 2u);
}

TEST_F(PlaySideTest, PlayHeadReadsAreNeverMixed) {
  side.runPlayThread(true);
  std::atomic<bool> stop{false};
  std::atomic<int> mixed{0}, reads{0};
  std::thread reader([&] {
    while (!stop) {
      const TCVal t = side.safeReadPlayHeadTime();
      // The packed form must belong to the seconds beside it. A read that caught half of a write
      // would pair, say, 100.25 with the packed form of 3600.5.
      if (TCValFromSeconds(t.seconds).packed != t.packed) ++mixed;
      ++reads;
    }
  });
  // Writes at least 5000 times, and longer if needed until the reader has made 1000 reads, so a
  // late start of that thread can't make the test pass unproven.
  for (int i = 0; i < 5000 || reads < 1000; ++i) {
    side.queue().postTime(zelo::kPlayThreadTime, i % 2 ? 100.25 : 3600.5);
    // A tick without an output block is allowed: it moves the play head and copies no channels.
    side.playthreadTick(16, nullptr, 0);
  }
  stop = true;
  reader.join();
  EXPECT_EQ(mixed, 0);
}

// ---- Scene recall ----

TEST_F(PlaySideTest, RecallsRecordTheSceneAndSelectPlaybacksByMode) {
  // With mode 0x20 playback 1 is selected for the duration of the recall and then set back to 0,
  // and the key is recorded as a number.
  side.recallScene(std::string("77"), nullptr, 0x20);
  ASSERT_EQ(preview->recalls.size(), 1u);
  EXPECT_EQ(preview->playbackDuringRecall.back(), 1u);
  EXPECT_EQ(zelo::gCueRecall.recallPlayback, 0u);
  EXPECT_EQ(recordedKeys, std::vector<uint64_t>({77}));

  // The added bit 0x1000000 leaves playback 0 selected and keeps the key out of the record, though
  // the cell still recalls the scene.
  side.recallScene(std::string("78"), nullptr, 0x1000020);
  EXPECT_EQ(preview->playbackDuringRecall.back(), 0u);
  side.recallScene(std::string("1234567890"), nullptr, 0x20);
  side.recallScene(std::string("79"), 0x20, 0, 0);
  // Neither "78" nor the ten-digit key is recorded, although both were recalled; "79" came through
  // the other overload.
  EXPECT_EQ(recordedKeys, std::vector<uint64_t>({77, 79}));
  side.recallScene(std::nullopt, nullptr, 0x20);
  // Four keys made four recalls; the call without a key adds none.
  EXPECT_EQ(preview->recalls.size(), 4u);
}

// With 0x2000000 the scene's bytes are read from the preview and executed on the program. It isn't
// a recall: the preview gets no recallScene call and no key is recorded.
TEST_F(PlaySideTest, TakeRunsThePreviewsStoredDataOnTheProgram) {
  preview->stored["5"] = {1, 2, 3, 4};
  side.recallScene(std::string("5"), 0x2000000, 1, 2.0f);
  ASSERT_TRUE(program->executed);
  EXPECT_EQ(CueBytes(program->executed->span().begin(), program->executed->span().end()),
            (CueBytes{1, 2, 3, 4}));
  EXPECT_EQ(program->playbackDuringRecall.back(), 1u);
  EXPECT_EQ(zelo::gCueRecall.recallPlayback, 0u);
  // A copy: the preview's record is not the program's.
  program->executed->mutableBytes()[0] = 9;
  EXPECT_EQ(preview->stored["5"][0], 1);
  EXPECT_TRUE(preview->recalls.empty());
  EXPECT_TRUE(recordedKeys.empty());

  // A first server with one layer has no program: nothing happens.
  server->layers = {preview};
  // Cleared so that the cue from the first take can't hide a wrong execution by the two calls
  // below, one for each overload.
  program->executed.reset();
  side.recallScene(std::string("5"), 0x2000000, 1, 2.0f);
  side.recallScene(std::string("5"), nullptr, 0x2000000);
  EXPECT_FALSE(program->executed);
}

TEST_F(PlaySideTest, DurationsAndFanOuts) {
  struct Case {
    TCVal duration;
    const char* text;
  };
  const Case cases[] = {
      {kTCValInvalid, "0.00"}, {TCValFromSeconds(12), "12.0"}, {TCValFromSeconds(12.25), "12.25"}};
  // An invalid duration reads "0.00", whole seconds get one decimal and fractions two, so 0 s
  // reads "0.0" and can be told from invalid.
  for (const Case& c : cases) EXPECT_EQ(PlaySide::sceneDurationText(c.duration), c.text);

  preview->durations["3"] = TCValFromSeconds(4);
  program->durations["3"] = TCValFromSeconds(9.5);
  master->durations["3"] = kTCValInvalid;
  // The longest duration among the cells wins, 9.5 over 4, and the master's invalid one doesn't
  // count.
  EXPECT_EQ(side.getSceneDuration("3").seconds, 9.5);
  // No cell knows the scene: its duration is 0 s, a whole number.
  EXPECT_EQ(side.updateScene(DScene(), 22, Value::dictionary(), false), "0.0");
  EXPECT_EQ(preview->sceneUpdates, std::vector<int32_t>{22}) << "the preview layer's cell takes the update";
  EXPECT_TRUE(program->sceneUpdates.empty());
  side.discardManualEdits();
  for (const auto& c : cells()) EXPECT_EQ(c->discarded, 1) << c->name;

  preview->stored["3"] = {7};
  // The copies are keyed by fixtureName, and a cell without the scene gets no entry, so names must
  // be unique among the cells.
  const Value copies = side.autoreleasedCopyScene(std::string("3"));
  ASSERT_TRUE(copies.isDictionary());
  EXPECT_EQ(copies.asDictionary()->size(), 1u);
  EXPECT_TRUE(copies["Layer 1"].isData());

  EXPECT_FALSE(side.hasManualUndo());
  output->manualUndo = true;
  EXPECT_TRUE(side.hasManualUndo());

  // The cells are asked about the scene on the submaster, 44, not about the submaster's number 3.
  zelo::DScenesPlaythread::sub(3)->setSceneUniqueID(44);
  // No cell reports a change, so the result is empty instead of an empty dictionary.
  EXPECT_FALSE(side.preCheckUpdateSubmaster(3));
  program->touchedBy = 44;
  const std::optional<Value> touched = side.preCheckUpdateSubmaster(3);
  ASSERT_TRUE(touched);
  ASSERT_TRUE(touched->operator[]("Layer 2").isData());
  EXPECT_EQ((*touched)["Layer 2"].asData()->at(1), 0x04);
}

// The first deselect finds a cell that needs 1.5 s to fade, so it starts the countdown, returns
// false and tells no cell. The second passes finished = true, returns true and reaches the cells.
TEST_F(PlaySideTest, SmartFadeOutHoldsTheReleaseUntilTheCountdownEnds) {
  zelo::DSubmaster& sub = *zelo::DScenesPlaythread::sub(2);
  ASSERT_TRUE(sub.smartFadeOut());
  preview->fadeOutSeconds = 1.5f;
  EXPECT_FALSE(side.stackSubmDeselect(2, false));
  // The countdown is the cells' 1.5 s plus a margin of 0.001 s.
  EXPECT_FLOAT_EQ(sub.smartFadeOutCountdown(), 1.501f);
  EXPECT_TRUE(preview->deselects.empty());
  EXPECT_TRUE(side.stackSubmDeselect(2, true));
  EXPECT_EQ(preview->deselects, (std::vector<std::pair<int, bool>>{{2, true}}));
  EXPECT_EQ(zelo::gCueRecall.recallPlayback, 0u);
}

TEST_F(PlaySideTest, CleanupEmptiesThePatchOnce) {
  // Returns true when there were fixtures to clean up, so the second call returns false and the
  // cells are told once.
  EXPECT_TRUE(side.cleanupFixtures());
  EXPECT_EQ(preview->cleanedUp, 1);
  EXPECT_FALSE(side.cleanupFixtures());
  side.runPlayThread(true);
  tick();  // no cells, no preview: nothing to run, no crash
}
