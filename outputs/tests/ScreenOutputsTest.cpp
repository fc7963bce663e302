// The output screens with their video outputs: capture-card screens on the
// stand-in card (their streams, sync groups and genlock, rescans when a
// card comes or goes), network-video screens on a runtime of the test, and
// the graphics environment the screens publish.
#include <gtest/gtest.h>

#include <QApplication>
#include <atomic>
#include <mutex>

#include "app/PrefStore.h"
#include "app/RenderGate.h"
#include "app/ScreenInventory.h"
#include "core/HostTime.h"
#include "core/Prefs.h"
#include "core/TnLog.h"
#include "core/tests/LogTestSupport.h"
#include "outputs/screens/ZeloScreen.h"
#include "outputs/streams/CaptureCardOutputs.h"
#include "outputs/streams/GraphicsEnvironment.h"
#include "outputs/streams/NetworkVideoOutputs.h"
#include "platform/capturecard/StandInCard.h"
#include "render/gpu/RenderContext.h"
#include "render/windows/OutputWindow.h"
#include "testkit/TempDir.h"

namespace {

using namespace zelo;
using logtest::CaptureStdout;

constexpr uint32_t kHp30 = card::FourCC("Hp30");

// Lays the displays edge to edge, so display 2 starts at x 1920, and gives each its own name and
// serial.
std::vector<DisplayInfo> Displays(int n) {
  std::vector<DisplayInfo> out;
  for (int i = 0; i < n; ++i) {
    DisplayInfo d;
    d.name = "Display " + std::to_string(i + 1);
    d.x = 1920.0 * i;
    d.width = d.pixelWidth = 1920;
    d.height = d.pixelHeight = 1080;
    d.refreshHz = 60;
    d.serial = "SN" + std::to_string(i + 1);
    out.push_back(d);
  }
  return out;
}

// Filled by position in the tests, so the field order matters: {81, 1, true, true} is uid 81 in
// group 1, locking to the master and being the master.
struct CardMix {
  uint64_t uid;
  int group = 0;
  bool lock = false, master = false;
};

// Numbers and flags are written as strings. The uid has to equal the persistentId of an installed
// device for the screen to find its card.
Value CardOutput(const CardMix& m, const char* format = "Hp30") {
  return Value::dictionary({{"rect", "0,0,640,360"},
                            {"is_output", "1"},
                            {"screen_type", "1"},
                            {"screen_index", "1"},
                            {"decklink_uid", std::to_string(m.uid)},
                            {"decklink_format", format},
                            {"bmd_sync_group", std::to_string(m.group)},
                            {"bmd_genlock_lock_to_master", m.lock ? "1" : "0"},
                            {"bmd_genlock_master", m.master ? "1" : "0"}});
}

// Without modes of its own the device offers one: a frame duration of 1000 on a time scale of
// 30000, which is 30 frames a second.
card::StandInDeviceSpec Device(int64_t id, std::vector<card::DisplayMode> modes = {}) {
  card::StandInDeviceSpec d;
  d.displayName = "Card " + std::to_string(id);
  d.modelName = "Stand-in " + std::to_string(id);
  d.persistentId = id;
  d.outputModes = modes.empty() ? std::vector<card::DisplayMode>{{kHp30, "1080p30", 1920, 1080, 1000, 30000}}
                                : std::move(modes);
  d.supportsPlaybackGroup = true;
  return d;
}

// A network-video runtime that makes senders and reports one receiver.
int gSenders[8];
// Each sender gets the address of the next array element, so up to eight senders have distinct
// handles; the ninth shares the first one's.
std::atomic<int> gSenderCount{0};
// The table is built once and is static, so the pointer handed out stays valid for the life of the
// process.
const NdiLib* TestRuntime() {
  static const NdiLib lib = [] {
    // Value-initialised, so entries not set below are null.
    NdiLib t{};
    t.version = kNdiLibVersion;
    t.size = sizeof(NdiLib);
    t.initialize = [] { return true; };
    t.send_create = [](const NdiSendCreate*) -> void* { return &gSenders[gSenderCount.fetch_add(1) % 8]; };
    t.send_get_no_connections = [](void*, uint32_t) { return 1; };
    t.send_send_video_v2 = [](void*, const NdiVideoFrame*) {};
    return t;
  }();
  return &lib;
}

class ScreenOutputs : public ::testing::Test {
 protected:
  // Runs once for the suite; the home directory and render context are shared by its tests.
  static void SetUpTestSuite() {
    home_ = new testkit::TempHome;
    InstallZeloScreens();
    ZeloInitRenderContext();
  }
  void SetUp() override {
    SetPrefsProvider(&prefs_);
    if (!TnLog::allowFlood()) TnLog::toggleAllowFlood();
    // The two paths stand for the PCI and DRM directories. Pointing them nowhere keeps the
    // graphics cards of the test machine out of the inventory.
    ScanForScreens(Displays(2), "/nonexistent", "/nonexistent");
    ZeloScreen::prepareZeloScreens();
    // The pending time is static and would otherwise carry over from an earlier test, hiding
    // whether this one asked for a rebuild.
    ZeloScreen::clearPendingReconfiguration();
    ZeloScreenAppHooks app;
    app.requestReconfiguration = [this](uint64_t t) {
      // The lock pairs with the one in requests(), so the hook may be called from another thread
      // while a test reads the list.
      std::lock_guard l(m_);
      requests_.push_back(t);
    };
    SetZeloScreenAppHooks(app);
  }
  void TearDown() override {
    // Screens and windows go first, while the backend, hooks and preferences they were built with
    // are still in place. The application hook captures this fixture and the provider points at
    // its member, so both must be cleared before the fixture is destroyed.
    ZeloScreen::shutdownAll();
    ZeloDestroyAllOutputWindows();
    SetDeckLinkBackend({});
    SetNetworkVideoRuntimeHook({});
    card::SetDeckLinkDiscoveryHooks({});
    SetZeloScreenAppHooks({});
    ZeloScreen::clearPendingReconfiguration();
    SetPrefsProvider(nullptr);
  }
  // Has to run before configure(), because the screens look for their device while they are being
  // built. The returned card lets a test read what reached the device.
  std::shared_ptr<card::StandInCard> install(std::vector<card::StandInDeviceSpec> devices) {
    card::StandInCardSpec spec;
    spec.devices = std::move(devices);
    auto c = card::StandInCard::create(spec);
    SetDeckLinkBackend({c});
    return c;
  }
  void configure(Value mixes) { MixRectangles::shared().configureWithDictionary(mixes); }
  // Null when no screen shows the mix. The shared pointer keeps a screen alive after a teardown,
  // which some tests use to look at it afterwards.
  ZeloScreenPtr screenFor(int mix) {
    for (const ZeloScreenPtr& s : ZeloScreen::zeloScreens())
      if (s->mixIndex() == mix) return s;
    return nullptr;
  }
  std::vector<uint64_t> requests() {
    std::lock_guard l(m_);
    return requests_;
  }

  static testkit::TempHome* home_;
  PrefStore prefs_;
  std::mutex m_;
  std::vector<uint64_t> requests_;
};
testkit::TempHome* ScreenOutputs::home_ = nullptr;

// ---- Capture-card screens ----

TEST_F(ScreenOutputs, AFoundModeMakesTheCardOutput) {
  // The device's id 77 is the uid in the mix. Its 1000/30000 s frame gives the period of
  // 33'333'333 ns expected below.
  auto c = install({Device(77)});
  configure(Value::dictionary({{"002", CardOutput({77})}}));
  ZeloScreenPtr s = screenFor(2);
  ASSERT_TRUE(s);
  const ZeloVideoOutputPtr out = s->decklinkOutput();
  ASSERT_TRUE(out);
  EXPECT_EQ(VideoOutputKind(out), kDeckLinkStream);
  EXPECT_EQ(VideoOutputFramePeriodNs(out), 33'333'333u);
  EXPECT_FALSE(VideoOutputGrouped(out));
  EXPECT_TRUE(s->bmdGenlockLockToMasterLiveStateValid());
  EXPECT_TRUE(c->outputState(0).enabled);
  EXPECT_EQ(c->outputState(0).mode, kHp30);
  EXPECT_EQ(ZeloScreen::genlockDisplayMode(), kHp30);
  const OutputHUDStats hud = s->outputHUDStats();
  EXPECT_EQ(hud.counterValid, 1);
  EXPECT_EQ(hud.statusText, "OK");
  // Torn down: its stream goes after the card stops.
  ZeloScreen::shutdownAll();
  EXPECT_FALSE(c->outputState(0).enabled);
  // The screen object is still held here; it is its output that the shutdown released.
  EXPECT_FALSE(s->decklinkOutput());
}

TEST_F(ScreenOutputs, AModeWithoutATimeScaleFallsBackTo30Hz) {
  // A time scale of 0 allows no rate to be computed, so the screen must take the fixed fallback
  // period and say so in the log.
  install({Device(78, {{kHp30, "broken", 1920, 1080, 1000, 0}})});
  CaptureStdout out;
  configure(Value::dictionary({{"002", CardOutput({78})}}));
  const std::string log = out.take();
  ZeloScreenPtr s = screenFor(2);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->deckLinkMachPeriod(), kMissingDeckLinkPeriodNs);
  EXPECT_NE(log.find("display mode 'Hp30' has no frame rate"), std::string::npos) << log;
  EXPECT_EQ(s->outputHUDStats().statusText, "No Refresh");
}

TEST_F(ScreenOutputs, AGroupNeedsTwoLockedMembers) {
  // Two outputs of group 1 locking to the master: one group of two.
  auto c = install({Device(81), Device(82), Device(83)});
  configure(Value::dictionary({{"001", CardOutput({81, 1, true, true})},
                               {"002", CardOutput({82, 1, true, false})},
                               {"003", CardOutput({83, 2, true, false})}}));
  // These pointers are kept across the runtime update below, so the later checks speak about the
  // same outputs and not about rebuilt ones.
  const ZeloVideoOutputPtr a = screenFor(1)->decklinkOutput(), b = screenFor(2)->decklinkOutput();
  const ZeloVideoOutputPtr lone = screenFor(3)->decklinkOutput();
  ASSERT_TRUE(a && b && lone);
  for (const ZeloVideoOutputPtr& o : {a, b}) {
    EXPECT_TRUE(VideoOutputGrouped(o));
    EXPECT_EQ(VideoOutputGroupID(o), 1u);
    EXPECT_EQ(VideoOutputRequiredCount(o), 2u);
    EXPECT_TRUE(VideoOutputLockToMaster(o));
    EXPECT_EQ(VideoOutputSyncSlot(o), 1u);
  }
  EXPECT_TRUE(VideoOutputGenlockMaster(a));
  EXPECT_EQ(c->outputState(0).playbackGroup, 1);
  // The second output in the group is the one checked for the flag that ties its start to the
  // playback group.
  EXPECT_EQ(c->outputState(1).enableFlags, card::kVideoOutputSynchronizeToPlaybackGroup);
  // The only member of group 2 gets no grouping.
  EXPECT_FALSE(VideoOutputGrouped(lone));
  EXPECT_EQ(VideoOutputGroupID(lone), 0u);
  EXPECT_EQ(VideoOutputRequiredCount(lone), 0u);
  EXPECT_EQ(c->outputState(2).enableFlags, 0u);
  uint32_t count = 0;
  // The mask is the union of the use masks of the two locked members. For group 5, which nobody is
  // in, the count is also written back to 0 and does not keep the 2.
  EXPECT_EQ(ZeloScreen::bmdSyncConfiguredLockedMixRectMaskForGroup(1, &count),
            screenFor(1)->useMask() | screenFor(2)->useMask());
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(ZeloScreen::bmdSyncConfiguredLockedMixRectMaskForGroup(5, &count), 0u);
  EXPECT_EQ(count, 0u);

  // The runtime update keeps the pair as it is: no rebuild is asked for.
  CaptureStdout out;
  ZeloScreen::updateGenlockRuntimeState();
  const std::string log = out.take();
  EXPECT_EQ(ZeloScreen::pendingReconfigurationTime(), 0u);
  EXPECT_TRUE(requests().empty());
  EXPECT_TRUE(VideoOutputGrouped(a) && VideoOutputGrouped(b));
  // Locking with the reference not locked: playback at once, logged.
  EXPECT_NE(log.find("[BMD Genlock] Mix [001] genlock not healthy -> forcing immediate playback"), std::string::npos)
      << log;
  EXPECT_NE(log.find("[BMD Genlock] Runtime update for Mix [002], master=0 lock=1 syncGroup=1"), std::string::npos);
  EXPECT_EQ(ZeloScreen::deckLinkOutputFrameCounter(), 0u);
  EXPECT_EQ(screenFor(1)->outputHUDStats().statusText, "Genlock Unhealthy");

  // Leaving the group asks for a rebuild, about 100 ms later.
  MixRectangles::shared().mixRectangleAtIndex(2)->setBmd_sync_group(0);
  const uint64_t before = HostTimeNs();
  ZeloScreen::updateGenlockRuntimeState();
  const uint64_t pending = ZeloScreen::pendingReconfigurationTime();
  ASSERT_NE(pending, 0u);
  // The pending time is the time of the call moved back by the lead. The two bounds allow the call
  // up to a second after `before`, and no moment earlier than it.
  EXPECT_LE(pending, before - kReconfigureLeadNs + 1'000'000'000);
  EXPECT_GE(pending + kReconfigureLeadNs, before);
  EXPECT_EQ(requests().size(), 1u);
}

TEST_F(ScreenOutputs, UnlockingAtRunTimeChangesTheOutputWithoutARebuild) {
  install({Device(84)});
  configure(Value::dictionary({{"001", CardOutput({84, 0, true, false})}}));
  const ZeloVideoOutputPtr o = screenFor(1)->decklinkOutput();
  ASSERT_TRUE(VideoOutputLockToMaster(o));
  // Only the model changes here. The output made by configure() must pick up both flags through
  // the runtime update, with no rebuild pending.
  MixRectangles::shared().mixRectangleAtIndex(1)->setBmd_genlock_lock_to_master(false);
  MixRectangles::shared().mixRectangleAtIndex(1)->setBmd_genlock_master(true);
  ZeloScreen::updateGenlockRuntimeState();
  EXPECT_FALSE(VideoOutputLockToMaster(o));
  EXPECT_TRUE(VideoOutputGenlockMaster(o));
  EXPECT_FALSE(screenFor(1)->bmdGenlockLockToMasterLiveState());
  EXPECT_EQ(ZeloScreen::pendingReconfigurationTime(), 0u);
}

TEST(ScreenGenlock, MemberListsAreCutAtTheLastWholeNumber) {
  // The numbers run from 100 to 199, so the 64th is 163: 64 times 3 digits and 63 commas make 255.
  std::vector<int32_t> mixes;
  for (int32_t n = 100; n < 200; ++n) mixes.push_back(n);
  const std::string list = ZeloScreen::bmdSyncGroupMemberList(mixes);
  // 64 numbers of 3 digits and their commas fill 255 bytes.
  EXPECT_EQ(list.size(), 255u);
  EXPECT_TRUE(list.ends_with(",163")) << list;
  EXPECT_EQ(ZeloScreen::bmdSyncGroupMemberList({1, 22, 333}), "1,22,333");
  EXPECT_EQ(ZeloScreen::bmdSyncGroupMemberList({}), "");
  // The first 63 numbers take 251 bytes and ",12345" would make 257. The list ends there: 163
  // comes next and would fit in 255, but is not taken up.
  mixes.insert(mixes.begin() + 63, 12345);  // this one no longer fits
  EXPECT_TRUE(ZeloScreen::bmdSyncGroupMemberList(mixes).ends_with(",162"));
}

TEST_F(ScreenOutputs, ACardThatComesOrGoesRescansItsScreensOnce) {
  card::StandInDeviceSpec used = Device(91), other = Device(92);
  // Both devices are known to the card but absent, so the screen is built without an output and a
  // later connect counts as an arrival.
  used.connected = other.connected = false;
  auto c = install({used, other});
  card::DeckLinkDiscoveryHooks hooks;
  hooks.deviceChanged = ZeloScreen::deckLinkDeviceChanged;
  card::SetDeckLinkDiscoveryHooks(hooks);
  configure(Value::dictionary({{"002", CardOutput({91})}}));
  ASSERT_FALSE(screenFor(2)->decklinkOutput());  // not there yet
  (void)ListDeckLinkInterfaces(card::kDeckLinkOutputs);  // the discovery listens from here on
  // Forgets whatever the setup asked for, so that the checks below see only the effect of the card
  // notices.
  ZeloScreen::clearPendingReconfiguration();
  {
    std::lock_guard l(m_);
    requests_.clear();
  }
  // A card no screen uses: nothing.
  c->connectDevice(1);
  c->flushNotifications();
  EXPECT_EQ(ZeloScreen::pendingReconfigurationTime(), 0u);
  const uint64_t before = HostTimeNs();
  c->connectDevice(0);
  c->flushNotifications();
  const uint64_t pending = ZeloScreen::pendingReconfigurationTime();
  EXPECT_GE(pending, before);  // now: the timer rescans a second later
  EXPECT_LE(pending, HostTimeNs());
  // A second notice within that time does not move it.
  c->disconnectDevice(0);
  c->flushNotifications();
  // The time is still that of the first notice, and the hook was called once for the two of them.
  EXPECT_EQ(ZeloScreen::pendingReconfigurationTime(), pending);
  ASSERT_EQ(requests().size(), 1u);
  EXPECT_EQ(requests()[0], pending);
}

// ---- Network-video screens ----

TEST_F(ScreenOutputs, ANetworkScreenMakesItsStreamInThePixelFormatChosen) {
  SetNetworkVideoRuntimeHook(TestRuntime);
  struct Case {
    int format;
    uint32_t want;
  };
  // The second pass configures the same mix again under the other format, so it also shows that a
  // rebuild reads the preference anew.
  for (const Case& k : {Case{1, kVideoOutputNdiRGBA}, Case{0, kVideoOutputNdiUYVY}}) {
    SetIntPref("ndi_output_format", k.format);
    SetIntPref("ndi_output_rate", 3);  // 25 frames a second
    configure(Value::dictionary({{"003", Value::dictionary({{"rect", "0,0,320,200"},
                                                            {"is_output", "1"},
                                                            {"screen_type", "2"},
                                                            {"screen_index", "1"}})}}));
    ZeloScreenPtr s = screenFor(3);
    ASSERT_TRUE(s);
    const ZeloVideoOutputPtr o = s->ndiOutput();
    ASSERT_TRUE(o) << k.format;
    EXPECT_EQ(VideoOutputKind(o), kNDIStream);
    EXPECT_EQ(VideoOutputPixelFormat(o), k.want);
    // 25 frames a second give 40 ms, whatever the 60 Hz of the displays.
    EXPECT_EQ(VideoOutputFramePeriodNs(o), 40'000'000u);
    EXPECT_NEAR(s->ndiOutputRefresh(), 25.0, 1e-9);
    const OutputHUDStats hud = s->outputHUDStats();
    EXPECT_EQ(hud.label, " NDI Send");
    EXPECT_EQ(hud.counter, 25u);
    EXPECT_EQ(hud.secondCounterValid, 1);
  }
}

// ---- Graphics environment ----

TEST_F(ScreenOutputs, TheSoftwareRendererDrivesNoDisplay) {
  const Value renderers = DescribeRenderers();
  // Needs a working GL context; the name checked next is that of Mesa's software rasteriser.
  ASSERT_EQ(renderers.size(), 1u) << "no GL context";
  const Value& r = renderers[0];
  EXPECT_NE(r["renderer_name"].stringValue().find("llvmpipe"), std::string::npos) << r["renderer_name"].stringValue();
  EXPECT_EQ(r["renderer_id"].intValue(), kSoftwareRendererId);
  EXPECT_EQ(r["renderer_hex"].stringValue(), "20400");
  EXPECT_EQ(r["renderer_type"].stringValue(), "20400");
  EXPECT_EQ(r["display_count"].intValue(), 0);
  // With a display that a card drives: a hardware renderer counts it (its
  // name without " OpenGL Engine"), the software one still does not.
  testkit::TempDir tree;
  tree.write("pci/0000:03:00.0/class", "0x030000\n");
  tree.write("pci/0000:03:00.0/vendor", "0x1002\n");
  tree.write("pci/0000:03:00.0/device", "0x67df\n");
  std::filesystem::create_directories(tree / "drm/card0");
  std::filesystem::create_directory_symlink(tree / "pci/0000:03:00.0", tree / "drm/card0/device");
  tree.write("drm/card0-DP-1/status", "connected\n");
  ScanForScreens(Displays(1), (tree / "pci").string(), (tree / "drm").string());
  // A card id other than 0 shows that the scan matched the display to the card; the counts below
  // rest on it.
  ASSERT_NE(CurrentScreenInventory().displays.at(0).cardId, 0u);
  EXPECT_EQ(DescribeRenderersFor("llvmpipe (LLVM 15.0.6, 256 bits)")[0]["display_count"].intValue(), 0);
  const Value hw = DescribeRenderersFor("Radeon Pro 580 OpenGL Engine");
  EXPECT_EQ(hw[0]["renderer_name"].stringValue(), "Radeon Pro 580");
  EXPECT_NE(hw[0]["renderer_id"].intValue(), kSoftwareRendererId);
  EXPECT_EQ(hw[0]["display_count"].intValue(), 1);
  // The fallback name for an empty string keeps its suffix, unlike a name that was reported.
  EXPECT_EQ(DescribeRenderersFor("")[0]["renderer_name"].stringValue(), "Unknown OpenGL Engine");
  const Value env = GraphicsEnvironment(Value::array({Value::dictionary({{"screen_index", 1}})}));
  EXPECT_EQ(env["displays"].size(), 1u);
  EXPECT_EQ(env["GPUs"].size(), 1u);
}

}  // namespace
