// The repair of scene data after a load, over a real preview layer cell
// whose profile has the effect slots and the five colour controls: values
// that must hold their fixed numbers are mended into the scene's cue and
// logged; the others stay.
#include <gtest/gtest.h>

#include <map>

#include "app/PlaySide.h"
#include "app/PlaythreadLock.h"
#include "console/tests/KelmRig.h"
#include "core/VLogFrontEnds.h"
#include "show/DmxLocation.h"
#include "show/CueValueController.h"
#include "show/FixtureCell.h"
#include "show/Scene.h"
#include "show/ScenesPlaythread.h"
#include "show/ZvUndoManager.h"
#include "ui/player/ScenesViewController.h"

using namespace zelo;

namespace {

// Builds one parameter entry for a cell's profile. The ID ties the parameter to the cell; the name
// is what cue updates and reads in these tests go by.
Value Param(int ident, const char* name) {
  return Value(Dictionary{{"ID", ident}, {"Name", name}, {"Type", 1}, {"Class", 1}});
}

// The order is a contract: a scene's value array, the index given to value() and the profile IDs
// (10 + index) all follow it. Indexes 0 to 2 are the effect slots, 3 to 7 the colour controls.
const char* const kParams[] = {"Effect 1",   "Effect 2",   "Effect 3",   "FX2 Ctrl a",
                               "FX2 Ctrl b", "FX2 Ctrl c", "FX2 Ctrl d", "FX2 Ctrl e"};
// Kept clear of 10 to 17, the IDs that the kParams entries take.
constexpr int kInFrameIdent = 30, kOutFrameIdent = 31;

// Builds a server cell with one layer child and makes that layer the preview layer. Tests describe
// scenes with addScene(), push them into the table and the layer's cues with load(), then read the
// stored cue back through value().
class ScenesRepairTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kelmtest::ResetEngineGlobals();
    // The tests count log lines and the flood check drops repeats, so its state must not carry
    // over from an earlier test.
    ResetVLogFlood();
    RegisterShowArchiveClasses();
    ZvUndoManager::resetForTesting();
    DScenesPlaythread::instance().setHooks({});
    DScenesPlaythread::instance().reset();
    table.reset();
    CueModelHooks hooks;
    // Both hooks read the members when called, so they may be installed before the cells exist;
    // until then they give null.
    hooks.fixtureWithName = [this](const std::string& n) -> FixtureCell* {
      return n == "Foo" ? server.get() : n == "Foo Layer 1" ? layer.get() : nullptr;
    };
    hooks.fixtureCellWithName = [this](const std::string& n) -> std::shared_ptr<FixtureCell> {
      return n == "Foo Layer 1" ? layer : nullptr;
    };
    SetCueModelHooks(hooks);
    server = make("Foo", kFixIdServer, {}, {{"Index", 1}});
    Array params;
    // The eight parameters get the IDs 10 to 17 in kParams order.
    for (int i = 0; i < 8; ++i) params.push_back(Param(10 + i, kParams[i]));
    params.push_back(Param(kInFrameIdent, "In Frame"));
    params.push_back(Param(kOutFrameIdent, "Out Frame"));
    layer = make("Foo Layer 1", kFixIdLayer, params, {{"Parent", "Foo"}, {"Sibling", 1}});
    server->addChildFixture(layer, server);
    server->introduceChildrenToParent(server);
    server->setFixIndex(1);
    layer->loadShowData();
    side.setUp(nullptr);
    InstallSceneListController(side, nullptr);
    // The layer has to come out as the preview fixture: the tests write cues through it, and the
    // assertion stops a run in which the table would work on another cell.
    side.setFixtures({server}, {server, layer});
    ASSERT_EQ(side.previewFixture(), layer);
  }
  void TearDown() override {
    side.tearDown();
    DScenesPlaythread::instance().setHooks({});
    DScenesPlaythread::instance().reset();
    table.reset();
    // The hooks hold this fixture's address, so they must go before it is destroyed.
    SetCueModelHooks({});
    ZvUndoManager::resetForTesting();
  }
  // Makes a cell from a show entry and a profile. The cell gets a raw pointer to the entry, so the
  // entry lives on in entries; holding it by unique_ptr keeps its address fixed when the vector
  // grows.
  std::shared_ptr<FixtureCell> make(const std::string& name, int fixId, Array params,
                                    std::initializer_list<std::pair<const std::string, Value>> extra) {
    // Addresses step by the 20 channels of a cell: with no entries yet the server starts at 1,
    // then the layer at 21.
    Dictionary d{{"Name", name},
                 {"Location", Value(Dictionary{{"Protocol", "ArtNet"},
                                                {"Universe", 1},
                                                {"DmxAddressOneBased", 1 + static_cast<int>(entries.size()) * 20}})}};
    for (const auto& [k, v] : extra) d[k] = v;
    entries.push_back(std::make_unique<Value>(Value(std::move(d))));
    Value profile(Dictionary{{"Type", "Layer"}, {"FixID", fixId}, {"Channels", 20}, {"Parameters", Value(std::move(params))}});
    return std::make_shared<FixtureCell>(entries.back().get(), profile, &locations, &PlaythreadLock(), std::nullopt);
  }
  // A scene with its cue holding these values (in kParams order).
  void addScene(uint64_t id, const char* name, std::array<int, 8> values) {
    Value s = Value::dictionary();
    s.set("uniqueID", Value(std::to_string(id)));
    // The size is taken before the scene is added, so scenes sort in the order of the addScene()
    // calls, from 0.
    s.set("sortIndex", Value(std::to_string(showData.size())));
    s.set("name", Value(std::string(name)));
    showData.set(std::to_string(id), s);
    cues[id] = values;
  }
  // The table must take the scenes first, because each cue is written against the scene object
  // looked up in it. Call this after the last addScene().
  void load() {
    table.setScenes(showData, &PlaythreadLock());
    for (const auto& [id, values] : cues) {
      Value update;
      for (int i = 0; i < 8; ++i) FixtureCell::addEntryForUpdate(update, values[i], kParams[i]);
      layer->updateScene(*table.sceneForKey(std::to_string(id)), 20, update, false);
    }
  }
  // Reads the stored cue, not the array given to addScene(). The parameter is an index into
  // kParams, and the scene must already be loaded, as the lookup is dereferenced unchecked.
  int value(uint64_t id, int param) { return layer->getDmxValueForScene(kParams[param], *table.sceneForKey(std::to_string(id))); }

  // One instance shared by all tests, which is why SetUp and TearDown both reset it.
  DScenesViewController& table = DScenesViewController::instance();
  PlaySide side;
  DmxLocationList locations;
  // Declared before the cells, so it is destroyed after them and their entry pointers stay valid.
  std::vector<std::unique_ptr<Value>> entries;
  std::shared_ptr<FixtureCell> server, layer;
  Value showData = Value::dictionary();
  std::map<uint64_t, std::array<int, 8>> cues;
};

// Each scene isolates a case: the first has nothing to mend, the second only a wrong third slot (3
// becomes 25), the third a wrong first slot and five zero colours (each becomes 127).
TEST_F(ScenesRepairTest, FixedEffectValuesAndAllZeroColoursAreMended) {
  addScene(1, "Good", {221, 21, 0, 0, 0, 5, 0, 0});      // one colour not 0: the five stay
  addScene(2, "Slot three", {221, 21, 3, 127, 127, 127, 127, 127});
  addScene(3, "Dark", {0, 21, 25, 0, 0, 0, 0, 0});
  load();
  // Capturing starts after load(), so only the repair's own output is counted.
  testing::internal::CaptureStdout();
  EXPECT_TRUE(table.repairSceneData());
  const std::string log = testing::internal::GetCapturedStdout();
  auto count = [&log](const std::string& what) {
    long n = 0;
    for (size_t at = log.find(what); at != std::string::npos; at = log.find(what, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("-e PATCHING SOFTWARE BUG: repair 'Effect 3' 3 should be 25 scene DScene Slot three"), 1) << log;
  EXPECT_EQ(count("-e PATCHING SOFTWARE BUG: repair 'Effect 1' 0 should be 221 scene DScene Dark"), 1) << log;
  // The five colour lines are alike: the log's flood check keeps the first.
  EXPECT_GE(count("-e PATCHING SOFTWARE BUG: repair color 0 should be 127 scene DScene Dark"), 1) << log;
  EXPECT_EQ(count("DScene Good"), 0) << log;

  // The zeros beside the 5 must survive: colours are mended only when all five are 0. A 0 in the
  // third slot is right as well.
  const std::array<int, 8> good{221, 21, 0, 0, 0, 5, 0, 0};
  for (int p = 0; p < 8; ++p) EXPECT_EQ(value(1, p), good[p]) << kParams[p];
  EXPECT_EQ(value(2, 2), 25);
  EXPECT_EQ(value(2, 0), 221) << "its other values stay";
  EXPECT_EQ(value(3, 0), 221);
  EXPECT_EQ(value(3, 2), 25) << "25 is one of the two right values";
  for (int p = 3; p < 8; ++p) EXPECT_EQ(value(3, p), 127) << kParams[p];

  // Mended data needs nothing the next time.
  testing::internal::CaptureStdout();
  // False means nothing was mended. This matters beside the log check, since the flood check could
  // also silence a repeated line.
  EXPECT_FALSE(table.repairSceneData());
  const std::string again = testing::internal::GetCapturedStdout();
  EXPECT_EQ(again.find("PATCHING SOFTWARE BUG"), std::string::npos) << again;
  EXPECT_TRUE(table.table().selectedRowIndexes.empty()) << "the repair ends deselected";
}

}  // namespace

namespace {

// The clip fields follow the stored cue: a still's in frame goes back to 0
// (in the cue too); unchanged values register nothing unless forced.
TEST_F(ScenesRepairTest, FrameUpdatesFollowTheStoredCue) {
  addScene(5, "Still", {221, 21, 0, 127, 127, 127, 127, 127});
  load();
  const std::shared_ptr<DScene> s = table.sceneForKey("5");
  s->setText(DScene::kClip, std::string("/media/001.Stills/001.Red.png"));
  Value frames;
  // The cue starts with in frame 5 and out frame 9; the update below must change the first and
  // leave the second.
  FixtureCell::addEntryForUpdate(frames, 5, "In Frame");
  FixtureCell::addEntryForUpdate(frames, 9, "Out Frame");
  layer->updateScene(*s, 10, frames, false);
  auto undo = ZvUndoManager::make();
  // With automatic groups off, the test opens and closes the group itself around the deferred
  // registration.
  undo->setGroupsByEvent(false);
  ZvUndoManager::setApplicationUndoManager(undo);
  std::vector<std::function<void()>> turns;
  // Deferred work is queued here rather than run, so the test can count it and choose when it
  // happens.
  table.setEndOfTurnScheduler([&](std::function<void()> f) { turns.push_back(std::move(f)); });

  // The scene's fields and cue change at once, while the undo registration waits in the queue
  // until turns[0] runs.
  table.updateSceneFrames(s, std::nullopt, "2.0", false);
  EXPECT_EQ(layer->getDmxValueForScene("In Frame", *s), 0) << "written into the cue";
  EXPECT_EQ(s->inFrameDmx(), 0);
  EXPECT_EQ(s->outFrameDmx(), 9);
  EXPECT_EQ(s->maxtime(), std::optional<std::string>("2.0"));
  ASSERT_EQ(turns.size(), 1u);
  undo->beginUndoGrouping();
  turns[0]();
  undo->endUndoGrouping();
  EXPECT_EQ(undo->undoCount(), 1u);

  turns.clear();
  table.updateSceneFrames(s, std::nullopt, "2.0", false);
  EXPECT_TRUE(turns.empty()) << "unchanged: nothing";
  // Forcing queues the work although nothing differs; whether an undo step results is decided only
  // when the deferred part compares the archives.
  table.updateSceneFrames(s, std::nullopt, "2.0", true);
  EXPECT_EQ(turns.size(), 1u) << "forced";
  // Called directly in place of the queued function. The count stays at the 1 left by the first
  // update.
  table.deferredCoalesceUndo();
  EXPECT_EQ(undo->undoCount(), 1u) << "a forced update with equal archives registers nothing";
  ZvUndoManager::setApplicationUndoManager(nullptr);
}

}  // namespace
