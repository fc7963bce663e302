// The OSC control as the program joins it: a render thread of its own runs
// the play tick, which makes the endpoint from the show's settings; the
// settings come from the user defaults or a connected show document; a
// desk's DMX frame reaches the take through the DMX input receiver, the
// converter and the endpoint.
#include "control/OscWiring.h"

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "app/PlaySide.h"
#include "app/ZvOController.h"
#include "control/Dmx2Osc.h"
#include "control/DmxInputReceiver.h"
#include "control/DmxInputStore.h"
#include "control/tests/CaptureLog.h"
#include "control/tests/DmxTestSupport.h"
#include "control/tests/OscTestSupport.h"
#include "core/UserDefaults.h"
#include "platform/WorkQueue.h"
#include "testkit/Environment.h"
#include "testkit/LoopbackPeer.h"
#include "testkit/TempDir.h"
#include "ui/toolkit/ZvDocument.h"

using namespace zelo;
using osctest::message;

namespace {

class OscWiring : public osctest::OscFixture {
 protected:
  void SetUp() override {
    OscFixture::SetUp();
    MainQueue::setMainThread();
    side.setUp(nullptr);
    PlaySide::setInstance(&side);
    InstallOscControl(side, defaults);
    ConnectOscClipPlayer([this](const std::string& cmd) {
      std::lock_guard lock(takenLock);
      taken.push_back(cmd);
    });
  }
  void TearDown() override {
    stopTicking();
    ConnectOscShowData(nullptr);
    ConnectOscClipPlayer({});
    OscPrefs::setShowDataHooks({});
    PlaySide::setInstance(nullptr);
    side.tearDown();
    OscFixture::TearDown();
  }

  // The render thread: one play tick every 5 ms.
  void startTicking() {
    ticking = true;
    render = std::thread([this] {
      while (ticking) {
        side.playthreadTick(16, nullptr, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
  }
  void stopTicking() {
    ticking = false;
    if (render.joinable()) render.join();
  }
  // Runs both main queues (the fixture's and the platform's) until pred.
  bool serveMainUntil(const std::function<bool()>& pred, int timeoutMs = 5000) {
    return drainUntil(
        [&] {
          MainQueue::drain();
          return pred();
        },
        timeoutMs);
  }
  std::shared_ptr<OscDevice> listeningDevice() {
    std::shared_ptr<OscDevice> dev;
    serveMainUntil([&] {
      dev = OscPlaythreadMgr::instance().device();
      return dev && dev->isListening();
    });
    return dev && dev->isListening() ? dev : nullptr;
  }
  size_t takes() {
    std::lock_guard lock(takenLock);
    return taken.size();
  }

  testkit::TempDir dir;
  UserDefaults defaults{dir / "defaults.plist"};
  PlaySide side;
  std::thread render;
  std::atomic<bool> ticking{false};
  std::mutex takenLock;
  std::vector<std::string> taken;
};

TEST_F(OscWiring, TheFirstOpenTickReadsTheSettingsAndTheNextMakesTheEndpoint) {
  const uint16_t port = osctest::freePort();
  defaults.set(kOscPrefsKey, settings(true, port, 0));
  side.runPlayThread(true);
  side.playthreadTick(16, nullptr, 0);
  EXPECT_FALSE(OscPlaythreadMgr::instance().device()) << "the first tick only posts the settings";
  side.playthreadTick(16, nullptr, 0);
  auto dev = OscPlaythreadMgr::instance().device();
  ASSERT_TRUE(dev && dev->isListening());
  EXPECT_EQ(dev->listeningPort(), port);
}

TEST_F(OscWiring, WithoutSettingsTheUserDefaultsGetTheDefaultsAndNothingListens) {
  side.runPlayThread(true);
  for (int i = 0; i < 3; ++i) side.playthreadTick(16, nullptr, 0);
  const Value stored = defaults.value(kOscPrefsKey);
  EXPECT_EQ(stored[kOscEnabledKey].boolValue(true), false);
  EXPECT_EQ(stored[kOscInputPortKey].intValue(), kOscDefaultInputPort);
  EXPECT_EQ(stored[kOscOutputPortKey].intValue(), kOscDefaultOutputPort);
  auto dev = OscPlaythreadMgr::instance().device();
  EXPECT_FALSE(dev && dev->isListening());
}

// The tick drops OSC messages while its gate is closed; settings read then
// must still make the endpoint once the gate opens.
TEST_F(OscWiring, SettingsReadWhileTheGateIsClosedMakeTheEndpointOnceItOpens) {
  defaults.set(kOscPrefsKey, settings(true, osctest::freePort(), 0));
  EXPECT_TRUE(OscPrefs::isOscEnabled());  // e.g. the scene list, before the show opens
  side.playthreadTick(16, nullptr, 0);    // gate closed: dropped
  EXPECT_FALSE(OscPlaythreadMgr::instance().device());
  side.runPlayThread(true);
  side.playthreadTick(16, nullptr, 0);
  side.playthreadTick(16, nullptr, 0);
  auto dev = OscPlaythreadMgr::instance().device();
  EXPECT_TRUE(dev && dev->isListening());
}

// The show document's settings win over the user defaults; the render
// thread's reads never touch the document, and the fix-up of its read (an
// output port equal to the input port) reaches the document on the main
// thread.
TEST_F(OscWiring, AConnectedShowsSettingsAreReadAndFixedUpThroughTheMainThread) {
  ZvDocument document;
  ZvOController controller(defaults, document);
  const uint16_t port = osctest::freePort();
  defaults.set(kOscPrefsKey, settings(false, 9000, 8000));
  Value show = Value::dictionary({{kOscPrefsKey, settings(true, port, port)}});
  controller.setShowData(show);
  ConnectOscShowData(&controller);

  side.runPlayThread(true);
  startTicking();
  auto dev = listeningDevice();
  ASSERT_TRUE(dev);
  EXPECT_EQ(dev->listeningPort(), port);
  ASSERT_TRUE(
      serveMainUntil([&] { return controller.showData()[kOscPrefsKey][kOscOutputPortKey].intValue() == 0; }));
  EXPECT_TRUE(document.isDocumentEdited());
  EXPECT_EQ(defaults.value(kOscPrefsKey)[kOscEnabledKey].boolValue(false), true);
}

TEST_F(OscWiring, WithoutAClipPlayerATakeIsLoggedAndDropped) {
  ConnectOscClipPlayer({});
  side.runPlayThread(true);
  side.playthreadTick(16, nullptr, 0);
  controltest::CaptureLog log;
  ASSERT_TRUE(parse(message("/zp/take", {osctest::intArg(1)})));
  EXPECT_TRUE(log.contains("OSC command 'take' dropped: no clip player\n"));
}

class OscWiringDmx : public OscWiring {
 protected:
  void TearDown() override {
    Dmx2OscStop();
    SetDmx2OscSourceFactory(nullptr);
    StopDmxInput();
    SetDmxInputSettings({});
    SetDmxInputProtocol(0);
    SetDmxBaseUniverse(0);
    OscWiring::TearDown();
  }

  // A desk's channel reaches the clip player: Art-Net into the receiver
  // (which fills the store), its tap into the converter, the converter's
  // "/zp/take" into the endpoint the play tick made, the take on the main
  // thread.
  void deskChannelTriggersATake(const DmxInputSettings& input, uint16_t oscPort) {
    SetDmxInputSettings(input);
    prefs.set("DMX_Protocol", 0);
    ConfigureDmxInput(0);
    InstallDmx2OscInputTap();
    defaults.set(kOscPrefsKey, settings(true, oscPort, 0));
    side.runPlayThread(true);
    startTicking();
    ASSERT_TRUE(listeningDevice());
    Dmx2OscStart("artnet:0.1 dest:127.0.0.1:" + std::to_string(oscPort) + " type:f range:1 path:/zp/take\n",
                 "127.0.0.1");

    testkit::UdpPeer desk;
    const auto frame = controltest::ArtDmx(0, {255, 0});
    EXPECT_TRUE(serveMainUntil([&] {
      desk.sendTo(input.artNetPort, frame.data(), frame.size());
      return takes() > 0;
    }));
    {
      std::lock_guard lock(takenLock);
      ASSERT_FALSE(taken.empty());
      EXPECT_EQ(taken.front(), "take");
    }
    const uint8_t* universe = DmxInputUniverse(0, kDmxReadArtNet, nullptr, nullptr, nullptr);
    ASSERT_NE(universe, nullptr);
    EXPECT_EQ(universe[0], 255);
  }

  controltest::PrefsScope prefs;
};

TEST_F(OscWiringDmx, ADeskChannelTriggersATakeAndFillsTheStore) {
  DmxInputSettings input;
  input.bindAddress = "127.0.0.1";
  input.artNetPort = controltest::FreeUdpPort();
  input.sacnPort = controltest::FreeUdpPort();
  input.multicastInterfaces = {"127.0.0.1"};
  deskChannelTriggersATake(input, osctest::freePort());
}

constexpr const char* kInsideMark = "ZELO_OSC_OWN_NETNS";

// The same on the real ports (Art-Net 6454, OSC 9000) with the receiver's
// default settings, in a network namespace of its own.
TEST_F(OscWiringDmx, TheRealPortsInANamespaceOfItsOwn) {
  if (std::getenv(kInsideMark)) {
    deskChannelTriggersATake(DmxInputSettings{}, kOscDefaultInputPort);
    return;
  }
  if (std::system("unshare -n true >/dev/null 2>&1") != 0) TESTKIT_SKIP_OR_FAIL("no network namespaces here");
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const std::string command =
      "unshare -n sh -c 'ip link set lo up && " + std::string(kInsideMark) + "=1 exec \"" + self +
      "\" --gtest_filter=OscWiringDmx.TheRealPortsInANamespaceOfItsOwn' >/dev/null 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0) << "the run inside its own network namespace failed";
}

}  // namespace
