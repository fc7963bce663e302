// Player synchronisation: the player-sync receiver (one source at a time,
// changes become scheduled commands), the choice of record, the chase, and
// the masters' publication into the layer records.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/PrefStore.h"
#include "control/NetworkInterfaces.h"
#include "control/NetworkTime.h"
#include "control/SyncSocket.h"
#include "control/tests/CaptureLog.h"
#include "core/HostTime.h"
#include "core/Prefs.h"
#include "inputs/timecode/NetworkTimecode.h"
#include "media/PlayerSync.h"
#include "media/tests/PlayerTestSupport.h"
#include "testkit/LoopbackPeer.h"
#include "testkit/TempDir.h"

namespace {

using namespace playertest;
using zelo::Value;

constexpr int64_t kSecond = 1'000'000'000;
constexpr int64_t kP = 40'000'000;  // 25 frames a second
constexpr uint32_t kFirst = 0x0A000001;
constexpr uint32_t kSecondServer = 0x0A000002;

// The host clock, moved by the tests.
std::atomic<uint64_t> gFakeNow{100 * kSecond};
uint64_t FakeTicks() {
  return gFakeNow.load();
}

std::mutex gScheduledMutex;
std::vector<Value> gScheduled;

std::vector<Value> Scheduled() {
  std::lock_guard lock(gScheduledMutex);
  return gScheduled;
}

class PlayerSyncReceive : public ::testing::Test {
 protected:
  void SetUp() override {
    SetHostClockSource(nullptr, FakeTicks);
    ResetPlayerSyncState();
    {
      std::lock_guard lock(gScheduledMutex);
      gScheduled.clear();
    }
    SetSynchronizedCommandHook([](const Value& v) {
      std::lock_guard lock(gScheduledMutex);
      gScheduled.push_back(v);
    });
  }
  void TearDown() override {
    SetSynchronizedCommandHook({});
    SetHostClockSource(nullptr, nullptr);
    ResetPlayerSyncState();
  }
  // Hands one datagram to the receiver and waits until an accepted payload
  // was handled.
  void Receive(const std::string& datagram, uint32_t sender) {
    const uint64_t before = GetPlayerSyncStatus().payloadsHandled;
    std::vector<uint8_t> bytes(datagram.begin(), datagram.end());
    bytes.push_back(0);
    const std::string payloadBefore = GetPlayerSyncStatus().lastPayload;
    ReceivePlayerSyncPacket(bytes.data(), datagram.size(), sender);
    if (GetPlayerSyncStatus().lastPayload == payloadBefore) return;  // not accepted
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (GetPlayerSyncStatus().payloadsHandled == before && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
};

TEST_F(PlayerSyncReceive, OneSourceAtATimeAndOnlyChangesAreScheduled) {
  controltest::CaptureLog log;
  SetPlayerSyncGroup('A');
  EXPECT_TRUE(log.contains("updatePlayerSyncGroup: A"));

  Receive("ZeloPlaySync[A]:{\"take\":3,\"taketime\":10}", kFirst);
  EXPECT_TRUE(log.contains("playersync header: ZeloPlaySync[A]:"));
  EXPECT_TRUE(log.contains("switching sync source to 0a000001"));
  EXPECT_EQ(GetPlayerSyncStatus().lastTakeTime, 10);
  EXPECT_TRUE(Scheduled().empty());  // the first payload only records the times

  // A second sender of the group is ignored while the first is heard.
  gFakeNow += kSecond;
  Receive("ZeloPlaySync[A]:{\"take\":9,\"taketime\":20}", kSecondServer);
  EXPECT_EQ(GetPlayerSyncStatus().source, kFirst);
  // Another group's header is ignored.
  Receive("ZeloPlaySync[B]:{\"take\":9,\"taketime\":30}", kFirst);
  EXPECT_EQ(GetPlayerSyncStatus().lastTakeTime, 10);

  Receive("ZeloPlaySync[A]:{\"take\":4,\"taketime\":11}", kFirst);
  std::vector<Value> s = Scheduled();
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0]["cmd"].stringValue(), "take");
  EXPECT_EQ(s[0]["take"].doubleValue(), 4);
  EXPECT_EQ(s[0]["time"].doubleValue(), 11);

  // The same payload again schedules nothing.
  Receive("ZeloPlaySync[A]:{\"take\":4,\"taketime\":11}", kFirst);
  EXPECT_EQ(Scheduled().size(), 1u);

  // Silent for 2 s: the second sender takes over and its first payload only
  // records the times.
  gFakeNow += 2 * kSecond + 1;
  Receive("ZeloPlaySync[A]:{\"load\":-1,\"loadtime\":5,\"take\":1,\"taketime\":20}", kSecondServer);
  EXPECT_TRUE(log.contains("switching sync source to 0a000002"));
  EXPECT_EQ(GetPlayerSyncStatus().source, kSecondServer);
  EXPECT_EQ(Scheduled().size(), 1u);

  // A negative load is never scheduled; a later one is.
  Receive("ZeloPlaySync[A]:{\"load\":-1,\"loadtime\":6,\"take\":1,\"taketime\":20}", kSecondServer);
  EXPECT_EQ(Scheduled().size(), 1u);
  Receive("ZeloPlaySync[A]:{\"load\":2.5,\"loadtime\":7,\"take\":1,\"taketime\":21}", kSecondServer);
  s = Scheduled();
  ASSERT_EQ(s.size(), 3u);
  EXPECT_EQ(s[1]["cmd"].stringValue(), "load");
  EXPECT_EQ(s[1]["load"].doubleValue(), 2.5);
  EXPECT_EQ(s[1]["time"].doubleValue(), 7);
  EXPECT_EQ(s[2]["cmd"].stringValue(), "take");
  EXPECT_EQ(s[2]["time"].doubleValue(), 21);
}

TEST_F(PlayerSyncReceive, ACommandIsScheduledOnlyOnceItsPreviousTimeIsKnown) {
  SetPlayerSyncGroup('C');
  Receive("ZeloPlaySync[C]:{\"cmd\":\"next\",\"cmdtime\":3}", kFirst);
  EXPECT_TRUE(Scheduled().empty());
  Receive("ZeloPlaySync[C]:{\"cmd\":\"next\",\"cmdtime\":4}", kFirst);
  std::vector<Value> s = Scheduled();
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0]["cmd"].stringValue(), "next");
  EXPECT_EQ(s[0]["time"].doubleValue(), 4);

  // A group change forgets the times; unknown members and junk are skipped.
  SetPlayerSyncGroup('C');
  Receive("ZeloPlaySync[C]:{\"what\":[1,2,{\"x\":\"y\"}],\"cmd\":\"kill\",\"cmdtime\":5}", kFirst);
  EXPECT_EQ(Scheduled().size(), 1u);
  Receive("ZeloPlaySync[C]:{\"take\":1e300,\"taketime\":1e300,\"cmd\":\"kill\",\"cmdtime\":5}", kFirst);
  Receive("ZeloPlaySync[C]:{\"take\":-1e300,\"taketime\":2,\"cmd\":\"kill\",\"cmdtime\":5}", kFirst);
  Receive("ZeloPlaySync[C]:{\"cmd\":\"kill\",\"cmdtime\":6", kFirst);  // cut short
  Receive("ZeloPlaySync[C]:\x01\x02garbage", kFirst);
  Receive("ZeloPlaySync[C]", kFirst);  // under a header
  EXPECT_GE(Scheduled().size(), 1u);
  for (const Value& v : Scheduled()) EXPECT_TRUE(v["cmd"].isString());
}

TEST_F(PlayerSyncReceive, NetworkTimeIsTakenFromTheSyncSourceOnly) {
  ResetZeloTimeState();
  ZeloTimePacket packet;
  packet.sequence = 1;
  packet.sendTime = 5 * kSecond;
  packet.networkTime = 7 * kSecond;
  uint8_t bytes[kZeloTimePacketSize];
  EncodeZeloTimePacket(packet, bytes);

  ReceiveSyncSourceTime(bytes, sizeof bytes, nullptr, kFirst);  // no source yet
  EXPECT_FALSE(SyncSourceSynced());
  SetPlayerSyncGroup('A');
  Receive("ZeloPlaySync[A]:{\"take\":1}", kFirst);
  ReceiveSyncSourceTime(bytes, sizeof bytes, nullptr, kSecondServer);
  EXPECT_FALSE(SyncSourceSynced());
  ReceiveSyncSourceTime(bytes, 40, nullptr, kFirst);  // short
  EXPECT_FALSE(SyncSourceSynced());
  ReceiveSyncSourceTime(bytes, sizeof bytes, nullptr, kFirst);
  EXPECT_TRUE(SyncSourceSynced());
  ResetZeloTimeState();
}

// ---- Chase ----

class PlayerChase : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetNetworkTimecodeState();
    ResetPlayerSyncState();
    slave = MakeTestPlayer();
    // 40 s of clip, a slave of its layer master (mode 140).
    SetClip(slave.p, 1000, kP, 0, 65535, 128, 140, kT0);
    slave.p->timing.active = 1;
    slave.p->timing.activationCountdown = 0;
    slave.p->layerIndex.store(3);
    slave.p->options = &options;
  }
  void TearDown() override { ResetNetworkTimecodeState(); }

  static constexpr int64_t kT0 = 1'000 * kSecond;
  MediaOptions options{{127, 0, 0, 0}};
  TestPlayer slave;
};

TEST_F(PlayerChase, SmallDifferencesNudgeTheSpeedLargeOnesJump) {
  PlayerPositionState& t = slave.p->timing;
  SyncRecord master;
  master.kind = 1;
  master.live = 1;
  master.speed = 0x10000;
  master.localTime = kT0;

  // 0.05 s behind: a speed nudge of 0.2 and no jump.
  master.position = 10 * kSecond;
  t.position.store(10 * kSecond - kSecond / 20);
  EXPECT_EQ(ChasePositionAt(slave.p, master, kT0, kT0), 0);
  EXPECT_EQ(t.chaseCorrection, 13107);
  EXPECT_EQ(t.position.load(), 10 * kSecond - kSecond / 20);
  EXPECT_EQ(t.chasing, 1);

  // 0.1 s behind: a jump onto the master.
  master.position = 12 * kSecond;
  t.position.store(12 * kSecond - kSecond / 10);
  EXPECT_EQ(ChasePositionAt(slave.p, master, kT0, kT0), 0);
  EXPECT_EQ(t.position.load(), 12 * kSecond);

  // A master past the slave's end puts it on the end: the chase boundary.
  master.position = 50 * kSecond;
  EXPECT_EQ(ChasePositionAt(slave.p, master, kT0, kT0), 1);
  EXPECT_EQ(t.position.load(), t.end);

  // A record neither live nor holding, never seen running, restores the start.
  t.seenRunning = 0;
  master.live = 0;
  EXPECT_EQ(ChasePositionAt(slave.p, master, kT0, kT0), 1);
  EXPECT_EQ(t.position.load(), t.start);
}

TEST_F(PlayerChase, TimecodeRecordsTakeTheOffsetAndRateIntoAccount) {
  struct Case {
    int32_t option0;
    uint8_t rateCode;
    int64_t expected;
  } cases[] = {
      {127, 25, 10 * kSecond},
      {128, 25, 10 * kSecond + 33'333'333},
      {126, 25, 10 * kSecond - 33'333'333},
      {127, 29, 10'010'000'000},
      {127, 23, 10'010'000'000},
  };
  for (const Case& c : cases) {
    PlayerPositionState& t = slave.p->timing;
    options.option[0] = c.option0;
    t.position.store(0);
    t.lastChaseTimecode = 0;
    SyncRecord tc;
    tc.kind = 0;
    tc.live = 1;
    tc.speed = 0x10000;
    tc.rateCode = c.rateCode;
    tc.position = 10 * kSecond;
    tc.localTime = kT0;
    EXPECT_EQ(ChasePositionAt(slave.p, tc, kT0, kT0), 0);
    EXPECT_NEAR(double(t.position.load()), double(c.expected), 1.0) << c.option0 << " " << int(c.rateCode);
  }
}

TEST_F(PlayerChase, TheNetworkClockIsUsedUnlessItDisagrees) {
  PlayerPositionState& t = slave.p->timing;
  SyncRecord master;
  master.kind = 0;
  master.live = 1;
  master.speed = 0x10000;
  master.rateCode = 25;
  master.position = 10 * kSecond;
  master.localTime = kT0 - kSecond / 2;
  master.networkTime = kT0 - kSecond / 4;  // the sync offset is 0: 0.25 s ago by the network
  EXPECT_EQ(ChasePositionAt(slave.p, master, kT0, kT0), 0);
  EXPECT_EQ(t.position.load(), 10 * kSecond + kSecond / 4);

  // A network time 5 s off: logged, and the local receive time is used.
  controltest::CaptureLog log;
  master.position = 11 * kSecond;
  master.networkTime = kT0 - 5 * kSecond;
  ChasePositionAt(slave.p, master, kT0, kT0);
  EXPECT_TRUE(log.contains("ZeloTime error: 5.000s"));
  EXPECT_TRUE(log.contains("### Error: ZeloTime invalid: 995.000"));
  EXPECT_EQ(t.position.load(), 11 * kSecond + kSecond / 2);

  // Any sender can put any numbers into a record: the player lands on an
  // end of its range.
  for (int64_t junk : {INT64_MAX, INT64_MIN, int64_t(-1)}) {
    master.position = junk;
    master.networkTime = junk;
    master.localTime = junk;
    master.rateCode = 29;
    EXPECT_EQ(ChasePositionAt(slave.p, master, kT0, kT0), 1) << junk;
    EXPECT_TRUE(t.position.load() == t.start || t.position.load() == t.end) << junk;
  }
}

TEST_F(PlayerChase, FadeModesRampTheLayerAndTheReloadModeAsksForTheFileAgain) {
  float level = 0;
  std::vector<uint32_t> requests;
  PlayerServices services;
  services.modeFadeLevel = [&level](void*) { return level; };
  services.setModeFadeLevel = [&level](void*, float v) { level = v; };
  services.requestFile = [&requests](void*, uint32_t n, bool) { requests.push_back(n); };
  SetPlayerServices(services);
  int layer = 0;
  PlayerPositionState& t = slave.p->timing;
  slave.p->layer = &layer;
  slave.p->mediaRecNumber = 0x0105;
  SyncRecord master;
  master.kind = 1;
  master.live = 1;
  master.speed = 0x10000;
  master.localTime = kT0;

  // Mode 137 fades the layer in by the time the position moved on...
  t.effectiveMode = 137;
  master.position = 10 * kSecond;
  t.positionAfterUpdate = 10 * kSecond - kSecond / 10;
  t.position.store(10 * kSecond - kSecond / 20);
  ChasePositionAt(slave.p, master, kT0, kT0);
  EXPECT_NEAR(level, 0.05, 1e-6);
  // ...and out within 1.1 s of the end, or when the record is not live.
  master.position = 39 * kSecond;
  t.positionAfterUpdate = 39 * kSecond - kSecond / 50;
  t.position.store(39 * kSecond);
  ChasePositionAt(slave.p, master, kT0, kT0);
  EXPECT_NEAR(level, 0.03, 1e-6);
  master.live = 0;
  ChasePositionAt(slave.p, master, kT0, kT0);
  EXPECT_NEAR(level, 0.01, 1e-6);
  EXPECT_TRUE(requests.empty());

  // Mode 138, already chasing and far off: the same file again, once, in
  // place of a jump; the player follows nothing until it opens.
  t.effectiveMode = 138;
  t.chasing = 1;
  master.live = 1;
  master.position = 20 * kSecond;
  t.position.store(5 * kSecond);
  ChasePositionAt(slave.p, master, kT0, kT0);
  EXPECT_EQ(requests, std::vector<uint32_t>{0x0105});
  EXPECT_EQ(t.position.load(), 5 * kSecond);
  EXPECT_EQ(slave.p->layer, nullptr);
  SyncRecord s;
  EXPECT_FALSE(ChooseSyncRecord(slave.p, &s));
  SetPlayerServices({});
}

TEST_F(PlayerChase, ChoosingTheRecordByMode) {
  PlayerPositionState& t = slave.p->timing;
  SyncRecord s;
  // Tens 14 without a group: the record of the player's layer, only while
  // active and past its activation countdown.
  EXPECT_TRUE(PublishLocalSyncRecord(4, 0, 7 * kSecond, kT0, 0, 0x10000));
  ASSERT_TRUE(ChooseSyncRecord(slave.p, &s));
  EXPECT_EQ(s.position, 7 * kSecond);
  EXPECT_EQ(s.kind, 1);
  t.activationCountdown = 2;
  EXPECT_FALSE(ChooseSyncRecord(slave.p, &s));
  t.activationCountdown = 0;
  t.active = 0;
  EXPECT_FALSE(ChooseSyncRecord(slave.p, &s));
  t.active = 1;
  // A group picks the group record; groups above 191 have none in tens 14.
  options.option[1] = 5;
  EXPECT_TRUE(PublishLocalSyncRecord(0, 5, 3 * kSecond, kT0, 0, 0x8000));
  ASSERT_TRUE(ChooseSyncRecord(slave.p, &s));
  EXPECT_EQ(s.position, 3 * kSecond);
  EXPECT_EQ(s.speed, 0x8000);
  options.option[1] = 200;
  EXPECT_FALSE(ChooseSyncRecord(slave.p, &s));

  // Other modes with a group above 191: the network sync-group table, once
  // per new entry.
  t.effectiveTens = 12;
  uint8_t tlcs[16] = {'T', 'L', 'C', 'S', 0, 1, 0, 0, 200 & 63, 0, 0, 0, 0, 2, 0, 0};  // 2 s
  ASSERT_EQ(HandleLayerClockPacket(tlcs, sizeof tlcs), 1);
  ASSERT_TRUE(ChooseSyncRecord(slave.p, &s));
  EXPECT_EQ(s.kind, 2);
  EXPECT_EQ(s.position, 2 * kSecond + t.start);
  EXPECT_EQ(s.live, 1);
  EXPECT_NE(s.localTime, 0);  // measured from the entry's arrival
  EXPECT_FALSE(ChooseSyncRecord(slave.p, &s));
  options.option[1] = 0;
  EXPECT_FALSE(ChooseSyncRecord(slave.p, &s));

  // Timecode modes follow the timecode record; a file switch under way, nothing.
  t.effectiveTens = 13;
  EXPECT_TRUE(ChooseSyncRecord(slave.p, &s));
  t.kioskGuard = 1;
  EXPECT_FALSE(ChooseSyncRecord(slave.p, &s));
  t.kioskGuard = 0;
}

TEST_F(PlayerChase, AMasterPublishesItsLayerSlotAndItsSlaveFollows) {
  TestPlayer master = MakeTestPlayer();
  SetClip(master.p, 1000, kP, 0, 65535, 128, 150, kT0);
  master.p->timing.active = 1;
  master.p->layerIndex.store(3);
  master.p->timing.position.store(5 * kSecond);
  const uint64_t before = HostTimeNs();
  UpdatePlayerPositionAt(master.p, false, kT0 + kP);

  const TimecodeInputRecord r = GetTimecodeSourceA(4);  // slot 4: layer index 3
  EXPECT_EQ(r.time, uint64_t(5 * kSecond + kP));
  EXPECT_EQ(r.value, 0x10000u);
  EXPECT_GE(r.arrival, before);  // plus the render frame period (none here)
  EXPECT_EQ(r.tick, 1u);
  EXPECT_EQ(GetTimecodeSourceA(3).arrival, 0u);
  EXPECT_EQ(GetTimecodeSourceA(5).arrival, 0u);

  // The per-frame refresh keeps the record live; the slave of the same
  // layer jumps onto it at its next update.
  SetTimecodeReceiveEnabled(true);
  RefreshTimecodeSourceStates();
  ASSERT_EQ(GetTimecodeSourceA(4).live, 1);
  UpdatePlayerPositionAt(slave.p, false, kT0 + kP);
  EXPECT_NEAR(double(slave.p->timing.position.load()), double(5 * kSecond + kP), double(kP));
  EXPECT_FALSE(slave.p->timing.stopped.load());

  // A master in another mode publishes nothing.
  ResetNetworkTimecodeState();
  master.p->timing.effectiveTens = 12;
  PublishMasterPosition(master.p);
  EXPECT_EQ(GetTimecodeSourceA(4).arrival, 0u);
}

// ---- Through the sync socket ----

// Another server's "TCv4" record arrives on the sync socket; once the
// engine is set up the per-frame tick keeps it live.
TEST(PlayerSyncSocket, ARemoteTimecodeRecordIsLiveOnceTheEngineIsSetUp) {
  testkit::TempHome home;
  zelo::PrefStore prefs;
  SetPrefsProvider(&prefs);
  ResetNetworkTimecodeState();
  uint16_t port = 0;
  {
    testkit::UdpPeer probe;
    port = probe.port();
  }
  SetSyncEndpoint({kLoopbackAddressHost, port});
  SetSyncInterfaceAddressHook([]() -> uint32_t { return kLoopbackAddressHost; });
  SetTimecodePacketHook(DispatchTimecodePacket);
  StartTimecodeSyncListener();
  ASSERT_GE(TimecodeSyncSocket(), 0);

  [[maybe_unused]] TestPlayer player = MakeTestPlayer();  // the engine's set-up
  // The set-up runs once a process and turns reception on; the reset above
  // turned it off again when an earlier test had set the engine up.
  SetTimecodeReceiveEnabled(true);
  TimecodeSyncPacket record;
  record.layerSlot = 6;
  record.speed = 0x10000;
  record.position = 12 * kSecond;
  uint8_t bytes[kTimecodeSyncPacketSize];
  EncodeTimecodeSyncPacket(record, bytes);
  testkit::UdpPeer peer;
  ASSERT_TRUE(peer.sendTo(port, bytes, sizeof bytes));
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (GetTimecodeSourceA(6).arrival == 0 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ASSERT_NE(GetTimecodeSourceA(6).arrival, 0u);
  TickMediaEngine();
  const TimecodeInputRecord r = GetTimecodeSourceA(6);
  EXPECT_EQ(r.live, 1);
  EXPECT_EQ(r.time, uint64_t(12 * kSecond));

  ShutdownTimecodeSyncListener();
  SetTimecodePacketHook(nullptr);
  SetSyncInterfaceAddressHook(nullptr);
  SetSyncEndpoint({});
  SetPrefsProvider(nullptr);
  ResetNetworkTimecodeState();
}

TEST(PlayerSyncSocket, APlayerSyncDatagramReachesTheReceiver) {
  testkit::TempHome home;
  zelo::PrefStore prefs;
  SetPrefsProvider(&prefs);
  ResetPlayerSyncState();
  uint16_t port = 0;
  {
    testkit::UdpPeer probe;
    port = probe.port();
  }
  SetSyncEndpoint({kLoopbackAddressHost, port});
  SetSyncInterfaceAddressHook([]() -> uint32_t { return kLoopbackAddressHost; });
  InstallPlayerSyncReceivers();
  SetPlayerSyncGroup('A');
  controltest::CaptureLog log;
  StartTimecodeSyncListener();
  ASSERT_GE(TimecodeSyncSocket(), 0);

  testkit::UdpPeer peer;
  ASSERT_TRUE(peer.sendTo(port, "ZeloPlaySync[A]:{\"take\":1,\"taketime\":2}"));
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (GetPlayerSyncStatus().lastTakeTime != 2 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_EQ(GetPlayerSyncStatus().lastTakeTime, 2);
  EXPECT_EQ(GetPlayerSyncStatus().source, kLoopbackAddressHost);
  EXPECT_TRUE(log.contains("playersync header: ZeloPlaySync[A]:"));

  ShutdownTimecodeSyncListener();
  SetPlayerSyncReceiveHooks(nullptr, nullptr);
  SetSyncInterfaceAddressHook(nullptr);
  SetSyncEndpoint({});
  SetPrefsProvider(nullptr);
  ResetPlayerSyncState();
}

}  // namespace
