// The fixtures' OSC feedback over the real cells of the default "Player"
// show: the caches the OSC manager keeps for them, the messages a cell's
// values make, and their way through the real play-thread queue (kind 11) to
// a desk on 127.0.0.1.
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "app/Alerts.h"
#include "app/DefaultProfiles.h"
#include "app/FixtureCells.h"
#include "app/PlaySide.h"
#include "app/ZvOController.h"
#include "app/tests/DefaultShowSupport.h"
#include "console/ConsoleLibrary.h"
#include "control/OscFeedback.h"
#include "control/OscWiring.h"
#include "control/ScenePlaybackOsc.h"
#include "control/tests/OscTestSupport.h"
#include "core/UserDefaults.h"
#include "platform/WorkQueue.h"
#include "profiles/VConsoleProfiles.h"
#include "profiles/VProfileValueRange.h"
#include "profiles/ZVProfiles.h"
#include "show/CueRecord.h"
#include "show/FixtureCell.h"
#include "show/StatusArray.h"
#include "testkit/TempDir.h"
#include "ui/toolkit/ZvDocument.h"

using namespace zelo;

namespace {

std::vector<uint8_t> floatMessage(const std::string& address, float v) {
  return OscMessageForPath(address, v);
}

// The "Player" show renumbered as server 2, its cells on the play side, the
// OSC manager's messages posted to the play side's queue, and a listening
// endpoint with one client: a desk socket on 127.0.0.1.
class FixtureFeedback : public osctest::OscFixture {
 protected:
  FixtureFeedback() : defaults(home.config() / "ZeloPlayer/ZeloPlayer.plist") {}

  void SetUp() override {
    OscFixture::SetUp();
    MainQueue::setMainThread();
    SetAlertPresenter(&alerts);
    ZvDocument::setZvDocState(ZvDocument::kStateIdle);
    defaultshow::LoadPackedConsoleProfiles(defaults);
    side.setUp(nullptr);
    ShowFileHooks sh;
    sh.runPlayThread = [this](bool run) { return std::exchange(gate, run); };
    controller.setShowFileHooks(sh);
    controller.setLocations(&locations);
    PatchHooks ph;
    AddProfileLibraryHooks(ph, [this] { return &controller.showData(); });
    AddFixtureCellHooks(controller, ph, &side);
    controller.setPatchHooks(ph);
    LifecycleHooks lh = defaultshow::TestLifecycleHooks();
    controller.setLifecycleHooks(lh);
    RegisterCueModelHooks(controller);
    defaultshow::Launch(controller);
    ZVProfiles::instance().updateControlIdents();

    RouteOscThroughPlayTick(side);
    InstallFixtureOscFeedback(side);
    OscHooks hooks = OscPlaythreadMgr::instance().hooks();
    hooks.allowTriggerOnPlayThread = [](bool* enabled) {  // as with the play gate open
      *enabled = true;
      return true;
    };
    OscPlaythreadMgr::instance().setHooks(hooks);
    ASSERT_EQ(side.rootFixtures().size(), 1u);
    server = dynamic_cast<FixtureCell*>(side.rootFixtures()[0].get());
    ASSERT_NE(server, nullptr);
    server->setFixIndex(2);
    DStatusArray::initWithRootFixtures({server});
    layer = server->childForChannelSpec({2, -1, 0});
    ASSERT_NE(layer, nullptr);
    ASSERT_EQ(layer->fixtureName(), "Player Layer 1");

    dev = OscPlaythreadMgr::instance().deviceForInfo(settings(true, osctest::freePort(), desk.port()));
    ASSERT_TRUE(dev->isListening());
    dev->addFeedbackClient("127.0.0.1");
    drain();  // whatever the set-up posted
  }
  void TearDown() override {
    drain();
    SetCellOscFeedbackHooks({});
    SetCueModelHooks({});
    SetAlertPresenter(nullptr);
    side.tearDown();
    OscFixture::TearDown();
  }

  // The play tick's side of the queue: the kind 11 packets posted since the
  // last call, in order (settings are handed to the manager).
  std::vector<std::vector<uint8_t>> drain() {
    std::vector<std::vector<uint8_t>> out;
    PlaythreadMessage m;
    while (side.queue().tryTake(m)) {
      EXPECT_EQ(m.kind, kPlayThreadOsc);
      auto* settings = reinterpret_cast<Value*>(m.data2);
      auto* packet = reinterpret_cast<std::vector<uint8_t>*>(m.data3);
      if (packet) out.push_back(*packet);
      delete packet;
      if (settings) OscPlaythreadMgr::instance().handleMsgInPlaythread(m.kind, settings, nullptr);
    }
    return out;
  }
  // A controller of the layer by its parameter name, entered in the layer's
  // control-name table so that it has an OSC name.
  CueValueController* named(const std::string& name) {
    CueValueController* c = layer->getControllerByName(name, nullptr);
    EXPECT_NE(c, nullptr) << name;
    if (c) layer->addMidiControlDefinition(Value(Dictionary{{"ID", c->controlIdent}, {"Name", name}}), {});
    return c;
  }
  OscFeedbackEntry* entryOf(const CueValueController* c) {
    auto cache = OscPlaythreadMgr::instance().fixtureCache(*layer);
    return cache ? cache->entry(c->controlIdent) : nullptr;
  }

  testkit::TempHome home;
  defaultshow::FirstButton alerts;
  UserDefaults defaults;
  ZvDocument document;
  DmxLocationList locations;
  PlaySide side;
  ZvOController controller{defaults, document};
  bool gate = false;
  FixtureCell* server = nullptr;
  FixtureCell* layer = nullptr;
  osctest::LoopbackSocket desk;
  std::shared_ptr<OscDevice> dev;
};

TEST_F(FixtureFeedback, XPositionOfTheFirstLayerOfServerTwo) {
  CueValueController* x = named("X Position");
  ASSERT_TRUE(x);
  auto& mgr = OscPlaythreadMgr::instance();
  ASSERT_TRUE(mgr.fixtureCache(*layer));
  EXPECT_EQ(mgr.fixtureCache(*layer), mgr.fixtureCache(*layer)) << "made once";
  OscFeedbackEntry* e = entryOf(x);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->address, "/zh/server2/layer1/xposition");
  EXPECT_EQ(e->labelPrefixLength, 0) << "no labelled values";

  x->currentValue = x->valueType == kCueValue16Bit ? 32768 : 128;
  const float want = x->valueType == kCueValue16Bit ? 32768 / 65535.0f : 128 / 255.0f;
  mgr.periodicFeedbackCache();
  auto packets = drain();
  ASSERT_EQ(packets.size(), 2u);
  EXPECT_EQ(packets[0], floatMessage("/zh/server2/layer1/xposition", want));
  EXPECT_EQ(packets[0].size(), e->valuePrefixLength + 4u) << "the prefix and exactly four bytes";
  EXPECT_EQ(packets[1], floatMessage("/zh/server2/layer1/xposition/dmx", x->currentValue));
  EXPECT_EQ(OscPlaythreadMgr::instance().fixtureCache(*layer)->stamp(x->controlIdent)->lastValue,
            static_cast<int32_t>(x->currentValue));
  EXPECT_EQ(OscPlaythreadMgr::lastFeedbackMs(), e->lastSendMs);
  EXPECT_GT(e->lastSendMs, 0u);

  // The kind 11 message reaches the desk through the endpoint.
  auto* packet = new std::vector<uint8_t>(packets[0]);
  mgr.handleMsgInPlaythread(kOscPlaythreadMessageKind, nullptr, packet);
  auto got = desk.receive();
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, packets[0]);
}

TEST_F(FixtureFeedback, UnchangedValuesWaitForARefresh) {
  CueValueController* x = named("X Position");
  CueValueController* opacity = named("Opacity");
  ASSERT_TRUE(x && opacity);
  auto& mgr = OscPlaythreadMgr::instance();
  ASSERT_TRUE(mgr.fixtureCache(*layer));
  x->currentValue = 100;
  opacity->currentValue = 0;
  mgr.periodicFeedbackCache();
  // The output configuration moved when the endpoint started: all of them.
  EXPECT_EQ(drain().size(), 4u);
  mgr.periodicFeedbackCache();
  EXPECT_TRUE(drain().empty()) << "nothing changed";

  opacity->currentValue = 255;
  mgr.periodicFeedbackCache();
  auto packets = drain();
  ASSERT_EQ(packets.size(), 2u);
  EXPECT_EQ(packets[0], floatMessage("/zh/server2/layer1/opacity", 1.0f));
  opacity->currentValue = 0;
  mgr.periodicFeedbackCache();
  EXPECT_EQ(drain().size(), 2u);

  // The DMX prefix was built at the first send and is reused.
  OscFeedbackEntry* e = entryOf(opacity);
  ASSERT_NE(e, nullptr);
  const uint8_t built = e->dmxPrefixLength;
  ASSERT_GT(built, 0);
  e->dmxPrefix[0] = '#';  // a rebuild would write '/' back
  OscPlaythreadMgr::sendParamFeedback(*e, 1.0f, 255);
  packets = drain();
  ASSERT_EQ(packets.size(), 2u);
  EXPECT_EQ(e->dmxPrefixLength, built);
  EXPECT_EQ(packets[1][0], '#');
  e->dmxPrefix[0] = '/';

  // A feedback-all change: every cache is made anew and everything goes out
  // again, the value at 0 included (a new entry's last value is 0 too).
  const std::weak_ptr<OscFeedbackCache> oldCache = mgr.fixtureCache(*layer);
  mgr.handleMsgInPlaythread(kOscPlaythreadMessageKind,
                            new Value(Value::dictionary({{"kOscEnabledKey", true},
                                                         {"kOscInputPortKey", dev->listeningPort()},
                                                         {"kOscOutputPortKey", desk.port()},
                                                         {"kOscFeedbackAllKey", true}})),
                            nullptr);
  ASSERT_TRUE(mgr.feedbackAllChanged());
  mgr.periodicFeedbackCache();
  EXPECT_FALSE(mgr.feedbackAllChanged());
  // (The new entry may sit where the old one was: the old cache is gone.)
  EXPECT_TRUE(oldCache.expired()) << "a new cache";
  EXPECT_NE(entryOf(opacity), nullptr);
  packets = drain();
  ASSERT_EQ(packets.size(), 4u);
  EXPECT_NE(std::find(packets.begin(), packets.end(), floatMessage("/zh/server2/layer1/opacity", 0.0f)),
            packets.end());
  // The same for a refresh request ("/zp").
  mgr.periodicFeedbackCache();
  EXPECT_TRUE(drain().empty());
  parse(osctest::message("/zp", {osctest::floatArg(1)}));
  EXPECT_TRUE(mgr.refreshFeedback());
  mgr.periodicFeedbackCache();
  EXPECT_EQ(drain().size(), 4u);
}

TEST_F(FixtureFeedback, LibraryAndFileGoToTwoAddresses) {
  // The show's layers carry library and file as two 8-bit parameters; here
  // the library is one library-and-file parameter.
  CueValueController* lib = named("Library");
  ASSERT_NE(lib, nullptr);
  lib->valueType = kCueValueLibraryFile;
  const std::string address = "/zh/server2/layer1/library";
  auto& mgr = OscPlaythreadMgr::instance();
  ASSERT_TRUE(mgr.fixtureCache(*layer));
  lib->currentValue = 0x0305;
  mgr.periodicFeedbackCache();
  auto packets = drain();
  ASSERT_EQ(packets.size(), 4u);
  EXPECT_EQ(packets[0], floatMessage("/zh/server2/layer1/file", 5 / 255.0f));
  EXPECT_EQ(packets[1], floatMessage("/zh/server2/layer1/file/dmx", 5));
  EXPECT_EQ(packets[2], floatMessage(address, 3 / 255.0f));
  EXPECT_EQ(packets[3], floatMessage(address + "/dmx", 0x0305));
}

TEST_F(FixtureFeedback, LabelledValuesSendTheirText) {
  // A slotted range, as a profile's play modes have: the mode has text.
  CueValueController* labelled = named("Play Mode");
  ASSERT_NE(labelled, nullptr);
  auto range = VProfileValueRange::ValueRange();
  range->type = kRangeTypeSlotted;
  range->lowLimit = 0;
  range->highLimit = 255;
  auto loop = VProfileValue::InitWithInfo(static_cast<uint16_t>(labelled->controlIdent), "Loop", 1, 1);
  loop->MakeLongLabel();
  range->values.push_back(loop);
  labelled->valueRanges.push_back(range);
  const std::string address = "/zh/server2/layer1/playmode";
  auto& mgr = OscPlaythreadMgr::instance();
  ASSERT_TRUE(mgr.fixtureCache(*layer));
  OscFeedbackEntry* e = entryOf(labelled);
  ASSERT_TRUE(e && e->labelPrefixLength > 0);
  labelled->currentValue = 1;
  ++labelled->textChangeCount;
  mgr.periodicFeedbackCache();
  auto packets = drain();
  ASSERT_EQ(packets.size(), 3u);
  const std::string* text = labelled->ValueText();
  ASSERT_TRUE(text);
  EXPECT_FALSE(text->empty());
  EXPECT_EQ(packets[0], floatMessage(address, 1 / 255.0f));
  EXPECT_EQ(packets[2], OscStringMessageForPath(address + "/label", *text));
}

TEST_F(FixtureFeedback, AnInactiveFixtureHasNoCache) {
  named("Opacity");
  auto& mgr = OscPlaythreadMgr::instance();
  const DChannelSpec spec = layer->channelSpec();
  layer->setChannelSpec({9, -1, 0});  // no such server in the status table
  EXPECT_FALSE(mgr.initCache(*layer, false));
  EXPECT_FALSE(mgr.fixtureCache(*layer));
  EXPECT_FALSE(mgr.selectedCache(layer));
  EXPECT_EQ(mgr.fixtureCacheCount(), 0u);
  EXPECT_FALSE(mgr.selectedCache(nullptr));
  layer->setChannelSpec(spec);

  // Active again: the selection's cache answers under "/zh/selected".
  auto selected = mgr.selectedCache(layer);
  ASSERT_TRUE(selected);
  CueValueController* opacity = layer->getControllerByName("Opacity", nullptr);
  EXPECT_EQ(selected->entry(opacity->controlIdent)->address, "/zh/selected/opacity");
  EXPECT_EQ(mgr.selectedCacheCount(), 1u);
  EXPECT_EQ(mgr.fixtureCacheCount(), 0u);
  EXPECT_EQ(selected->size(), static_cast<size_t>(ZVProfiles::instance().maxControlIdent()) + 2);
}

}  // namespace
