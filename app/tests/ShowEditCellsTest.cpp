// Show edits on the real cells of the default "Player" show as the program
// wires them: the control names of a cell built from its profile, a scene
// stored through the play side's update and undone on the application's
// stack inside the edit bracket, an OSC parameter message on a layer, and a
// layer swap asked as an application alert.
#include <gtest/gtest.h>

#include <functional>
#include <utility>

#include "app/Alerts.h"
#include "app/DefaultProfiles.h"
#include "app/FixtureCells.h"
#include "app/PlaySide.h"
#include "app/PlaythreadLock.h"
#include "app/ShowEditUndo.h"
#include "app/ZvOController.h"
#include "app/tests/DefaultShowSupport.h"
#include "core/TextUtil.h"
#include "core/UserDefaults.h"
#include "platform/WorkQueue.h"
#include "show/FixtureCell.h"
#include "show/OscFeedbackCache.h"
#include "show/Scene.h"
#include "show/ValueEditEvent.h"
#include "show/ZvUndoManager.h"
#include "testkit/TempDir.h"
#include "ui/toolkit/ZvDocument.h"

namespace {

using namespace zelo;

// Every alert is recorded and answered with its first button.
class Alerts final : public AlertPresenter {
 public:
  AlertAnswer runAlert(const AlertRequest& r) override {
    titles.push_back(r.message);
    return AlertAnswer{};
  }
  std::optional<std::string> runSavePanel(const std::string&) override { return std::nullopt; }
  std::vector<std::string> titles;
};

// Builds a launched controller with its play side and an undo stack, so that edits run on real
// cells. Tests call endEvent after an edit and before they look at the undo stack.
class ShowEditCells : public ::testing::Test {
 protected:
  ShowEditCells() : defaults(home.config() / "ZeloPlayer/ZeloPlayer.plist") {}

  void SetUp() override {
    MainQueue::setMainThread();
    SetAlertPresenter(&alerts);
    ZvDocument::setZvDocState(ZvDocument::kStateIdle);
    defaultshow::LoadPackedConsoleProfiles(defaults);
    side.setUp(nullptr);
    ShowFileHooks sh;
    // Returns the previous gate state while storing the new one: the first call with true returns
    // false, a second one returns true.
    sh.runPlayThread = [this](bool run) { return std::exchange(gate, run); };
    controller.setShowFileHooks(sh);
    controller.setLocations(&side.locations());
    PatchHooks ph;
    // The show is looked up at each call through the lambda and not captured once.
    AddProfileLibraryHooks(ph, [this] { return &controller.showData(); });
    AddFixtureCellHooks(controller, ph, &side);
    controller.setPatchHooks(ph);
    controller.setLifecycleHooks(defaultshow::TestLifecycleHooks());
    RegisterCueModelHooks(controller);
    defaultshow::Launch(controller);
    // The undo stack goes in after the launch; the tests undo and redo on this same object.
    undo = InstallShowEditUndo(side);
    // A fatal assertion in SetUp makes gtest skip the test body, so the tests may use layer
    // without checking it for null.
    ASSERT_EQ(side.rootFixtures().size(), 1u);
    layer = dynamic_cast<FixtureCell*>(controller.fixtureWithName("Player Layer 1").get());
    ASSERT_NE(layer, nullptr);
  }
  // Taken down in reverse: the undo stack goes before the play side it was installed on, and the
  // global hooks and presenter are cleared while the fixture's members still exist.
  void TearDown() override {
    RemoveShowEditUndo();
    SetCueModelHooks({});
    SetAlertPresenter(nullptr);
    side.tearDown();
  }
  // The main loop finishing its event: the automatic undo group closes.
  static void endEvent() { MainQueue::drain(); }

  testkit::TempHome home;
  Alerts alerts;
  UserDefaults defaults;
  ZvDocument document;
  PlaySide side;
  ZvOController controller{defaults, document};
  std::shared_ptr<ZvUndoManager> undo;
  FixtureCell* layer = nullptr;
  bool gate = false;
};

// The parameter dictionaries of a profile's parameter tree.
void eachParameter(const Value& list, const std::function<void(const Value&)>& f) {
  // Anything other than an array is ignored. Nested arrays are walked in order, so [A, [B, C]]
  // calls f for A, B and C, but nothing inside a dictionary is visited.
  if (const Array* items = list.asArray())
    for (const Value& item : *items) {
      if (item.isDictionary()) f(item);
      if (item.isArray()) eachParameter(item, f);
    }
}

TEST_F(ShowEditCells, ACellBuiltFromItsProfileNamesEveryParameter) {
  int entries = 0;
  eachParameter(layer->profile()["Parameters"], [&](const Value& p) {
    layer->addMidiControlDefinition(p, std::nullopt);
    ++entries;
  });
  // Guards against an empty or unread tree, with which the loop below would have nothing to check
  // and still pass.
  ASSERT_GT(entries, 10);
  // The directory is keyed by name, so two controls sharing a name would leave it smaller than the
  // control list.
  EXPECT_EQ(layer->midiControlsDirectory().size(), layer->controlList().size());
  for (const auto& [name, entry] : layer->midiControlsDirectory()) {
    EXPECT_EQ(FixtureCell::targetOfControl(entry), layer) << name;
    // The fallback of -1 makes an entry without an identifier fail at the controller lookup below,
    // not pass as control 0.
    const int ident = static_cast<int>(entry["Param"].intValue(-1));
    ASSERT_NE(layer->getController(ident), nullptr) << name;
    EXPECT_EQ(layer->oscParamString(ident), OscLowercaseString(name)) << name;
  }
}

TEST_F(ShowEditCells, AStoredSceneIsUndoneOnTheApplicationsStack) {
  auto scene = std::make_shared<DScene>();
  // The number returns as the text key "4242", under which the cell's copies are looked up.
  scene->setUniqueID(4242);
  scene->setName(std::string("Intro"));
  CueValueController* opacity = layer->getControllerByName("Opacity", nullptr);
  ASSERT_NE(opacity, nullptr);

  ZvUndoManager::applyEdits(std::string("Edit Clip"), [&] {
    // The lock is held just for the length of this callback; the check after the bracket expects
    // it to be released.
    EXPECT_EQ(side.isPreparedForApplyEdits(), 1) << "the bracket holds the play-thread lock";
    // The edit is addressed by fixture and control identifiers and must be sent before
    // updateScene, which stores the current edit into the scene.
    ValueEditEvent e;
    e.setEditValue(true);
    e.setPbmode(6);
    e.setAbsoluteValue(200);
    e.setZvFixId(layer->zvFixId());
    e.setControlIdent(opacity->controlIdent);
    EXPECT_TRUE(layer->sendEditEvent(e));
    side.updateScene(*scene, kDragStoreCurrent, Value(Dictionary{}), false);
  });
  EXPECT_EQ(side.isPreparedForApplyEdits(), 0);
  // The undo group stays open until the event ends, so the stack is checked only after this.
  endEvent();
  ASSERT_TRUE(undo->canUndo());
  EXPECT_EQ(undo->undoActionName(), "Store Clip 'Intro'");
  // Kept aside so that the data after the redo can be compared with what was first stored.
  const std::shared_ptr<ZvCueData> stored = layer->autoreleasedCopyScene("4242");
  ASSERT_NE(stored, nullptr);
  // The cell answers for scene data in two ways, and undo has to clear both; otherwise playback
  // would keep a scene the editor no longer shows.
  EXPECT_NE(layer->sceneDataForKey("4242"), nullptr) << "the play thread's copy too";

  undo->undo();
  EXPECT_EQ(layer->autoreleasedCopyScene("4242"), nullptr);
  EXPECT_EQ(layer->sceneDataForKey("4242"), nullptr);
  undo->redo();
  ASSERT_NE(layer->autoreleasedCopyScene("4242"), nullptr);
  // Redo is compared by content, since it may bring back a different object.
  EXPECT_TRUE(layer->autoreleasedCopyScene("4242")->isEqualToZvCueData(*stored));
}

// The float 0.5 arrives as 128 on the control, and the reply names the layer, the parameter and
// that same converted value.
TEST_F(ShowEditCells, AnOscMessageSetsARealLayersParameter) {
  OscFeedbackCache cache(2100);
  const Value message(Dictionary{{"path", "/zp/layer1/opacity"}, {"values", Value(Array{Value(0.5)})},
                                 {"hasFloatVal", true}});
  EXPECT_EQ(layer->oscMessage(message, "Opacity", cache, false), "Player Layer 1 set Opacity to 128\n");
  EXPECT_EQ(layer->getControllerByName("Opacity", nullptr)->CurrentValue(), 128);
}

TEST_F(ShowEditCells, SwappingShowDataIsAskedAndDropsTheUndoHistory) {
  FixtureCell* second = dynamic_cast<FixtureCell*>(controller.fixtureWithName("Player Layer 2").get());
  ASSERT_NE(second, nullptr);
  auto scene = std::make_shared<DScene>();
  scene->setUniqueID(77);
  // Stored straight on the cell, without a bracket or the play side; this alone must still
  // register an undo step.
  layer->setCueData(layer->getCueStoreData(0), ZvCueType::scene(*scene), false);
  endEvent();
  ASSERT_TRUE(undo->canUndo());
  // Read after the store, so the rise checked at the end comes from the swap alone.
  const int changes = document.changeCount();
  EXPECT_TRUE(layer->swapLayerShowData(15));
  EXPECT_EQ(alerts.titles, std::vector<std::string>{"Swap Show Data With Layer"});
  // The scene has moved, not been copied: the second layer now holds it and the first has none.
  EXPECT_NE(second->autoreleasedCopyScene("77"), nullptr);
  EXPECT_EQ(layer->autoreleasedCopyScene("77"), nullptr);
  // Earlier steps were recorded for data that now sits on another layer, so they must not remain
  // available.
  EXPECT_FALSE(undo->canUndo());
  EXPECT_GT(document.changeCount(), changes);
}

}  // namespace
