// The cue model's upward calls as the program registers them, over the real
// cells of the default "Player" show: the submasters' scenes, the mastered
// scale, the channel status table and the resource thumbnail.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "app/Alerts.h"
#include "app/DefaultProfiles.h"
#include "app/FixtureCells.h"
#include "app/PlaySide.h"
#include "app/ZvOController.h"
#include "app/tests/DefaultShowSupport.h"
#include "console/ConsoleLibrary.h"
#include "console/TickInterval.h"
#include "core/UserDefaults.h"
#include "profiles/VConsoleProfiles.h"
#include "show/FixtureCell.h"
#include "show/ScenesPlaythread.h"
#include "show/StatusArray.h"
#include "testkit/TempDir.h"
#include "ui/toolkit/ZvDocument.h"

namespace {

using namespace zelo;

// The document side launched over a temporary home: the "Player" show with
// its server, global master, output master and three layers as real cells,
// and the cue-model hooks as the program registers them.
class CellHooks : public ::testing::Test {
 protected:
  CellHooks() : defaults(home.config() / "ZeloPlayer/ZeloPlayer.plist") {
    SetAlertPresenter(&alerts);
    ZvDocument::setZvDocState(ZvDocument::kStateIdle);
    defaultshow::LoadPackedConsoleProfiles(defaults);
    ShowFileHooks sh;
    sh.runPlayThread = [this](bool run) { return std::exchange(gate, run); };
    controller.setShowFileHooks(sh);
    controller.setLocations(&locations);  // the cells' locations come from the controller
    PatchHooks ph;
    AddProfileLibraryHooks(ph, [this] { return &controller.showData(); });
    AddFixtureCellHooks(controller, ph, nullptr);
    controller.setPatchHooks(ph);
    LifecycleHooks lh = defaultshow::TestLifecycleHooks();
    controller.setLifecycleHooks(lh);
    RegisterCueModelHooks(controller);
    defaultshow::Launch(controller);
  }
  ~CellHooks() override {
    SetCueModelHooks({});
    SetAlertPresenter(nullptr);
  }
  static std::string names(FixtureCell* c) {
    std::string out;
    for (CueValueController* v : c->controlList())
      out += v->name + (v->param ? "+" : "-") + std::to_string(v->controlIdent) + " ";
    return out;
  }
  FixtureCell* cell(const std::string& name) {
    auto* c = dynamic_cast<FixtureCell*>(controller.fixtureWithName(name).get());
    EXPECT_NE(c, nullptr) << name;
    return c;
  }

  testkit::TempHome home;
  defaultshow::FirstButton alerts;
  UserDefaults defaults;
  ZvDocument document;
  DmxLocationList locations;
  ZvOController controller{defaults, document};
  bool gate = false;
};

TEST_F(CellHooks, TheShowsLeavesBindTheChannelStatusTable) {
  ASSERT_EQ(controller.rootFixtures().size(), 1u);
  FixtureCell* layer1 = cell("Player Layer 1");
  FixtureCell* layer2 = cell("Player Layer 2");
  ASSERT_TRUE(layer1 && layer2);
  // Every leaf of the server has its plane, stamped with its id and spec.
  struct Leaf {
    const char* name;
    DChannelSpec spec;
    int fixId;
  };
  for (const Leaf& l :
       {Leaf{"Player Master", {1, 0, -1}, kFixIdGlobalMaster},
        Leaf{"Player Output 1", {1, 1, -1}, kFixIdOutputMaster},
        Leaf{"Player Layer 1", {1, -1, 0}, kFixIdLayer}, Leaf{"Player Layer 3", {1, -1, 2}, kFixIdLayer}}) {
    FixtureCell* c = cell(l.name);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->channelSpec(), l.spec) << l.name;
    const StatusPlane* plane = DStatusArray::statusForChannelSpec(l.spec);
    ASSERT_NE(plane, DStatusArray::fallbackEntry()) << l.name;
    EXPECT_EQ(plane->valid, 1) << l.name;
    EXPECT_EQ(plane->typeId, l.fixId) << l.name;
    EXPECT_EQ(plane->spec, l.spec) << l.name;
  }
  EXPECT_EQ(PatchedChannelSet().Count(), 5);

  CueValueController* one = layer1->getControllerByName("Opacity", nullptr);
  CueValueController* two = layer2->getControllerByName("Opacity", nullptr);
  ASSERT_TRUE(one && two);
  const StatusPlane* plane2 = DStatusArray::statusForChannelSpec({1, -1, 1});
  EXPECT_EQ(two->paramData, &plane2->entries[static_cast<size_t>(two->controlIdent)]);

  // The layer compared with every patched leaf of the server.
  DChannelBits others;
  int patched = 0;
  for (DChannelSpec s = ChannelSetFirstSpec(PatchedChannelSet()); s.parentID != 0;
       s = ChannelSetNextSpec(PatchedChannelSet(), s), ++patched)
    if (s.masterIdx < 0) others.Set(ChannelBitForSpec(s), true);  // the layers: the same parameter under one ident
  EXPECT_EQ(patched, 5);
  ASSERT_EQ(others.Count(), 3);
  one->SetValue(kPbSnap, 30, FadeTiming{});
  two->SetValue(kPbSnap, 30, FadeTiming{});
  cell("Player Layer 3")->getControllerByName("Opacity", nullptr)->SetValue(kPbSnap, 30, FadeTiming{});
  EXPECT_EQ(one->CollectChannelStatus(others), 0u);
  two->SetValue(kPbSnap, 200, FadeTiming{});
  EXPECT_EQ(plane2->entries[static_cast<size_t>(two->controlIdent)].value, 200);
  EXPECT_EQ(one->CollectChannelStatus(others), 1u);

  // A patch change rebuilds the table; the record stays with its parameter.
  controller.updateFixtureConnections();
  EXPECT_EQ(DStatusArray::statusForChannelSpec({1, -1, 1})->valid, 1);
  EXPECT_EQ(one->CollectChannelStatus(others), 1u);
}

TEST_F(CellHooks, SmartFadeOutFollowsTheSubmastersScene) {
  SetPlayTickMilliseconds(16);
  FixtureCell* layer = cell("Player Layer 1");
  ASSERT_TRUE(layer);
  CueValueController* opacity = layer->getControllerByName("Opacity", nullptr);
  ASSERT_TRUE(opacity && opacity->param) << names(layer);
  // The main playback holds the layer at 0; submaster 2 plays scene 555
  // above it and sets the opacity.
  DSubmaster* sub = DScenesPlaythread::sub(2);
  ASSERT_NE(sub, nullptr);
  DScenesPlaythread::sub(1)->setPriority(1);
  sub->setPriority(3);
  sub->setSceneUniqueID(555);
  SelectPlaybackForRecall(1, 1);
  opacity->SetValue(kPbPlaybackLayer | kPbSnap, 0, FadeTiming{});
  SelectPlaybackForRecall(2, 555);
  opacity->SetValue(kPbPlaybackLayer, 200, FadeTiming{0, 1.5, 0});
  SelectPlaybackForRecall(0, 0);
  layer->runFixture(0);
  ASSERT_EQ(opacity->SourceSceneID(), 555u);
  ASSERT_GT(opacity->currentValue, 0);

  EXPECT_EQ(layer->smartFadeOutIfNeeded(3), 0.0f) << "submaster 3 plays no scene";
  sub->setSceneUniqueID(554);
  EXPECT_EQ(layer->smartFadeOutIfNeeded(2), 0.0f) << "another scene set the opacity";
  sub->setSceneUniqueID(555);
  SelectPlaybackForRecall(2, 555);
  EXPECT_FLOAT_EQ(layer->smartFadeOutIfNeeded(2), 1.5f);
  SelectPlaybackForRecall(0, 0);
  sub->setSceneUniqueID(0);
}

TEST_F(CellHooks, MasteredParametersReadBackThroughTheScale) {
  FixtureCell* master = cell("Player Master");
  ASSERT_TRUE(master);
  CueValueController* level = master->getControllerByName("Master Level", nullptr);
  ASSERT_TRUE(level) << names(master);
  EXPECT_EQ(GetMasteredParamScale(), 1.0f);
  level->mastered = true;
  level->SetValue(kPbSnap, 200, FadeTiming{});
  master->runFixture(0);
  EXPECT_EQ(level->outputValue, 200) << "the server's scale is 1";

  // Any scale the hook answers is applied to the read-back.
  CueModelHooks hooks = GetCueModelHooks();
  hooks.masteredParamScale = [] { return 0.5f; };
  SetCueModelHooks(hooks);
  master->runFixture(0);
  EXPECT_EQ(level->outputValue, 100);
  level->mastered = false;
  master->runFixture(0);
  EXPECT_EQ(level->outputValue, 200);
}

TEST_F(CellHooks, CellsStartWithTheLocalCameraThumbnail) {
  for (const char* name : {"Player", "Player Layer 2", "Player Output 1"}) {
    FixtureCell* c = cell(name);
    ASSERT_TRUE(c);
    ASSERT_TRUE(c->thumbnail) << name;
    EXPECT_EQ(c->thumbnail->width, 160);
    EXPECT_EQ(c->thumbnail->height, 90);
  }
  // One decoded image for all of them.
  EXPECT_EQ(cell("Player")->thumbnail, cell("Player Layer 2")->thumbnail);
  EXPECT_EQ(GetCueModelHooks().resourceImage("no_such_image.jpg"), nullptr);
}

}  // namespace
