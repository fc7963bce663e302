/*
 * Drives a DisplayObject whose scene is replaced by hooks: one appends each control update to a
 * vector, and another can throw a resize out of render. DMX datagrams go straight into the store,
 * or through the real receiver over loopback in the last test. ApplyDmxInputFrame then turns the
 * queued frames into updates and fills the control records. Hooks, base universe and profile live
 * outside the fixture, so a test sets its universe and profile before feeding frames, and tests
 * that feed the store use separate universe numbers.
 */
#include <gtest/gtest.h>

#include <vector>

#include "app/AppServices.h"
#include "control/DisplayObject.h"
#include "control/DmxInputReceiver.h"
#include "control/DmxInputStore.h"
#include "control/DmxProfiles.h"
#include "control/tests/CaptureLog.h"
#include "control/tests/DmxTestSupport.h"
#include "core/HostTime.h"
#include "testkit/LoopbackPeer.h"

using namespace zelo;

namespace {

struct Update {
  uint64_t time;
  int type;
  bool drained;
};

// A display object whose scene records the control updates.
class ControlDisplayTest : public ::testing::Test {
 protected:
  // Preferences, hooks and protocol are in place before the display is constructed, so whatever
  // the constructor reads or calls already finds the test's values.
  void SetUp() override {
    prefs.set("layercount", 3);
    prefs.set("DMX_MasterCount", 1);
    DisplayHooks hooks;
    // The update is recorded before onUpdate runs, so a callback that queues more frames acts
    // between one pass and the next.
    hooks.updateControls = [this](uint64_t t, uint64_t, int type, bool drained) {
      updates.push_back({t, type, drained});
      if (onUpdate) onUpdate();
    };
    hooks.render = [this](int) {
      if (throwResize) throw FrameBufferResize{640, 480};
    };
    // Packs both sizes into one int: 640 by 480 becomes 6400480, unambiguous while the height
    // stays below 10000.
    hooks.resize = [this](int w, int h) { resized = w * 10000 + h; };
    SetDisplayHooks(hooks);
    SetDmxInputProtocol(0);
    display = std::make_unique<DisplayObject>();
  }
  // The display goes first, while the hooks it may call still exist. The hooks are then cleared
  // because they capture this fixture.
  void TearDown() override {
    display.reset();
    SetDisplayHooks({});
    SetDmxInputConfigurationHook(nullptr);
    SetDmxBaseUniverse(0);
  }

  controltest::PrefsScope prefs;
  std::unique_ptr<DisplayObject> display;
  std::vector<Update> updates;
  std::function<void()> onUpdate;
  bool throwResize = false;
  int resized = 0;
};

TEST_F(ControlDisplayTest, WithoutInputEveryFrameRunsOneUpdateHalfASecondBehind) {
  SetDmxBaseUniverse(31000);  // never fed
  SelectDmxProfile(display.get(), 19);
  for (int frame = 0; frame < 3; ++frame) {
    // The two clock reads bracket the call, so the update's time must lie between before and
    // after, each less the lag, however long the call takes.
    const uint64_t before = HostTimeNs();
    ApplyDmxInputFrame(display.get());
    const uint64_t after = HostTimeNs();
    ASSERT_EQ(updates.size(), static_cast<size_t>(frame + 1));
    EXPECT_GE(updates.back().time, before - kControlTimeLagNs);
    EXPECT_LE(updates.back().time, after - kControlTimeLagNs);
    EXPECT_TRUE(updates.back().drained);
    EXPECT_EQ(updates.back().type, 19);
  }
}

TEST_F(ControlDisplayTest, OneUpdatePerQueuedFrame) {
  constexpr int kBase = 31010;
  SetDmxBaseUniverse(kBase);
  SelectDmxProfile(display.get(), 19);
  // inputs[1] is checked below, which makes sense only if the profile's patch reaches a second
  // universe.
  ASSERT_GE(GetDmxInputPatch().highestSlot, 1);
  const auto frame = controltest::ArtDmx(kBase, controltest::Channels(512, 1));
  const auto other = controltest::ArtDmx(kBase + 1, controltest::Channels(512, 2));
  const uint64_t received = HostTimeNs();
  for (int i = 0; i < 3; ++i) StoreDmxDatagram(frame.data(), frame.size(), controltest::Loopback(), received);
  // The longest queue sets the number of passes: three frames here and one on the next universe
  // give 3 updates, not 4, and drained turns true on the third.
  StoreDmxDatagram(other.data(), other.size(), controltest::Loopback(), received);
  ApplyDmxInputFrame(display.get());
  ASSERT_EQ(updates.size(), 3u);
  EXPECT_FALSE(updates[0].drained);
  EXPECT_FALSE(updates[1].drained);
  EXPECT_TRUE(updates[2].drained);
  EXPECT_TRUE(GetDmxInputPatch().inputs[1].drained);

  updates.clear();
  ApplyDmxInputFrame(display.get());
  EXPECT_EQ(updates.size(), 1u) << "caught up";
}

// A sender that keeps the queue full must not hold the frame, and the last
// pass it gets applies the records.
TEST_F(ControlDisplayTest, AFastSenderGetsAtMostEightPasses) {
  constexpr int kBase = 31020;
  SetDmxBaseUniverse(kBase);
  SelectDmxProfile(display.get(), 19);
  const auto frame = controltest::ArtDmx(kBase, controltest::Channels(512, 1));
  auto send = [&] { StoreDmxDatagram(frame.data(), frame.size(), controltest::Loopback(), HostTimeNs()); };
  // Two frames are waiting at the start, and each pass takes one while its update adds two, so the
  // queue never runs empty.
  send(), send();
  onUpdate = [&] { send(), send(); };
  ApplyDmxInputFrame(display.get());
  ASSERT_EQ(updates.size(), static_cast<size_t>(kMaxDmxPassesPerFrame));
  for (size_t i = 0; i + 1 < updates.size(); ++i) EXPECT_FALSE(updates[i].drained) << i;
  // The last pass reports drained because the limit was reached, not because the queue is empty;
  // without that the records would not be applied.
  EXPECT_TRUE(updates.back().drained);
}

TEST_F(ControlDisplayTest, RecordsAllocatedOnceAndStartupFlag) {
  prefs.set("DMX_MasterCount", 0);
  SelectDmxProfile(display.get(), 19);
  display->startupCountdown = kStartupCountdownFrames;
  // This first call makes the records exist; the pointer taken after it must still be the same
  // once the loop has run.
  ApplyDmxInputFrame(display.get());
  GlobalControlRecord* global = DmxGlobalControlRecord();
  ASSERT_NE(global, nullptr);
  ASSERT_NE(DmxLayerControlBlock(), nullptr);
  std::vector<int> flags;
  // Runs two frames past the countdown, so the flag is seen at 1 for each countdown frame and at 0
  // on the frame right after.
  for (int i = 0; i < kStartupCountdownFrames + 2; ++i) {
    ApplyDmxInputFrame(display.get());
    RunDisplayFrame(display.get());
    flags.push_back(StartupFlag());
  }
  EXPECT_EQ(DmxGlobalControlRecord(), global);
  for (int i = 0; i < kStartupCountdownFrames; ++i) EXPECT_EQ(flags[i], 1) << i;
  EXPECT_EQ(flags[kStartupCountdownFrames], 0);
  EXPECT_EQ(display->frameCount, kStartupCountdownFrames + 2);
  // After the same number of frames the shared count reads one less than the display's own, which
  // has already moved past the last frame.
  EXPECT_EQ(DisplayFrameCount(), kStartupCountdownFrames + 1);
}

TEST_F(ControlDisplayTest, ResizeFromTheSceneReachesTheController) {
  throwResize = true;
  // The exception must not escape: the frame catches it, hands the size to the resize hook and
  // still counts as a frame.
  RunDisplayFrame(display.get());
  EXPECT_EQ(resized, 640 * 10000 + 480);
  EXPECT_EQ(display->frameCount, 1);
}

TEST_F(ControlDisplayTest, OnlyOneDisplayIsRegistered) {
  controltest::CaptureLog log;
  {
    // The inner scope ends the second display before the final checks, so its destructor is tested
    // as well as its constructor.
    DisplayObject second;
    EXPECT_TRUE(log.contains("REALLY bad error - only one 'display' object should exist!"));
    EXPECT_EQ(GetDisplayObject(), display.get());
  }
  EXPECT_EQ(GetDisplayObject(), display.get()) << "the second one's end leaves the first registered";
  EXPECT_TRUE(log.contains("display destroy"));
}

TEST_F(ControlDisplayTest, HostCallback) {
  VisualHostRecord r;
  EXPECT_EQ(VisualHostCallback(nullptr, &r, 0), kVisualHostNoAnswer);
  // Request 0 writes the record although it returns the no-answer code, so that code alone does
  // not mean the record is untouched.
  EXPECT_EQ(r.words[0], 2u);

  // The first read of a universe subscribes it: its frames are kept from then on.
  for (int remap : {1, 2}) {
    prefs.set("remap_protocol", remap);
    r.words[0] = 31030;
    // Starts at 1 so that the 0 checked afterwards must have been written by the callback.
    r.words[2] = 1;
    VisualHostCallback(nullptr, &r, 12);
    EXPECT_EQ(r.words[2], 0u) << "nothing received yet";
  }
  const auto art = controltest::ArtDmx(31030, {11, 0});
  const auto sacn = controltest::E131(31030, {22, 0});
  StoreDmxDatagram(art.data(), art.size(), controltest::Loopback(), HostTimeNs());
  StoreDmxDatagram(sacn.data(), sacn.size(), controltest::Loopback(), HostTimeNs());
  // Both protocols now hold a frame for the same universe. Setting 1 picks Art-Net's 11 and 2
  // picks sACN's 22, while 0 gives 11 although the sACN frame was stored later.
  for (const auto& [remap, value] : {std::pair{1, 11}, std::pair{2, 22}, std::pair{0, 11}}) {
    prefs.set("remap_protocol", remap);
    r.words[0] = 31030;
    r.words[2] = 0;
    VisualHostCallback(nullptr, &r, 12);
    ASSERT_NE(r.words[2], 0u) << remap;
    // words[2] carries the address of the channel data, so it is checked against 0 before being
    // read through.
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(r.words[2])[0], value) << remap;
  }

  VisualHostCallback(nullptr, &r, 13);
  EXPECT_EQ(r.text, GetSupportFolder());
  EXPECT_FALSE(r.text.empty());

  r.words[0] = 0;
  r.words[1] = 11;
  VisualHostCallback(nullptr, &r, 7);
  EXPECT_EQ(r.words[0], 11u);
  EXPECT_GT(r.floats[0], 0.0f);

  EXPECT_EQ(VisualHostCallback(nullptr, &r, 99), kVisualHostNoAnswer);
  EXPECT_EQ(VisualHostCallback(nullptr, &r, 1), 0u);
  EXPECT_EQ(r.floats[2], 1.0f);
  EXPECT_EQ(VisualHostCallback(nullptr, nullptr, 0), kVisualHostNoAnswer);
}

// The whole path with the receiver: default profile, sACN universe 1.
TEST_F(ControlDisplayTest, AnSacnFrameReachesTheGlobalRecordOnTheNextFrame) {
  prefs.set("DMX_Profile", 19);
  prefs.set("DMX_Protocol", 1);
  prefs.set("DMX_Univ", 1);
  DmxInputSettings settings;
  settings.bindAddress = "127.0.0.1";
  settings.artNetPort = controltest::FreeUdpPort();
  settings.sacnPort = controltest::FreeUdpPort();
  settings.multicastInterfaces = {"127.0.0.1"};
  SetDmxInputSettings(settings);
  InstallDmxInputReceiver();
  ReselectDisplayDmxProfile();
  ASSERT_TRUE(DmxInputRunning());
  EXPECT_EQ(DmxInputProtocol(), kDmxProtocolSacn);
  EXPECT_EQ(DmxBaseUniverse(), 1);

  auto channels = controltest::Channels(512);
  channels[50] = 200;  // channel 51: the output master's level
  const auto packet = controltest::E131(1, channels);
  testkit::UdpPeer console;
  ASSERT_TRUE(console.sendTo(settings.sacnPort, packet.data(), packet.size()));
  // The datagram arrives on a socket, so the test polls for the value itself; a non-null universe
  // might not yet hold this frame.
  ASSERT_TRUE(controltest::WaitFor([] {
    const uint8_t* data = DmxInputUniverse(1, kDmxReadSacn, nullptr, nullptr, nullptr);
    return data && data[50] == 200;
  }));
  ApplyDmxInputFrame(display.get());
  EXPECT_EQ(DmxGlobalControlRecord()->bytes[50], 200);
  // TearDown does neither of these, so the sockets and the loopback settings must be cleared here
  // or they would reach later tests.
  StopDmxInput();
  SetDmxInputSettings({});
}

}  // namespace
