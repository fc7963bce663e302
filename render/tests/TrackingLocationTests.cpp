// Tracked locations: location texts and keys, DMX locations read from the
// input store, and RTTrP and SADI datagrams through the sync socket.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

#include "app/PrefStore.h"
#include "control/DmxInputStore.h"
#include "control/NetworkInterfaces.h"
#include "control/NetworkTime.h"
#include "control/SyncSocket.h"
#include "control/tests/DmxTestSupport.h"
#include "core/HostTime.h"
#include "core/Prefs.h"
#include "inputs/timecode/NetworkTimecode.h"
#include "render/objects/TrackingLocation.h"
#include "testkit/LoopbackPeer.h"
#include "testkit/TempDir.h"

namespace {

using namespace zelo;

constexpr uint64_t Dmx(uint64_t protocol, uint64_t type, uint64_t universe, uint64_t address) {
  return kLocationKindDmx << 56 | protocol << 40 | type << 32 | universe << 16 | address;
}

class Tracking : public ::testing::Test {
 protected:
  void SetUp() override { ResetTrackedLocations(); }
  void TearDown() override { ResetTrackedLocations(); }
};

TEST_F(Tracking, LocationTexts) {
  struct Case {
    const char* text;
    uint64_t key;
  } cases[] = {
      {"ArtNet,1,512", Dmx(1, 1, 1, 512)},
      {"ArtNet,0,1,u16", Dmx(1, 2, 0, 1)},
      {"ArtNet,65535,7,u32", Dmx(1, 4, 65535, 7)},
      {"ArtNet,1,5,f99", Dmx(1, 1, 1, 5)},  // an unknown type reads bytes
      {"sACN,1,1,s16", Dmx(2, 10, 1, 1)},
      {"sACN,63999,2,s24", Dmx(2, 11, 63999, 2)},
      {"ArtNet,1,513", 0},
      {"ArtNet,1,0", 0},
      {"ArtNet,65536,1", 0},
      {"ArtNet,1", 0},
      {"ArtNet,1,2,u8,9", 0},
      {"sACN,0,1", 0},
      {"sACN,64000,1", 0},
      {"SADI,7", SadiLocationKey(7)},
      {"SADI,4294967295", SadiLocationKey(0xFFFFFFFFu)},
      {"SADI,7,8", 0},
      {"SADI,x", 0},
      {"BlackTrax,Stage,257", 0},
      {"BlackTrax,256", 0},
      {"Vicon,1,1", 0},
      {"", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseLocationKey(c.text), c.key) << c.text;

  // The name is everything between the first and the last field; names are
  // numbered from 1 in order of first sight.
  const uint64_t centroid = ParseLocationKey("BlackTrax,Stage,Left,256");
  EXPECT_EQ(TrackingNameNumber("Stage,Left"), 1u);
  EXPECT_EQ(centroid, BlackTraxLocationKey(1, kTrackableCentroid));
  EXPECT_EQ(ParseLocationKey("BlackTrax,Truss,3"), BlackTraxLocationKey(2, 3));
  EXPECT_EQ(ParseLocationKey("BlackTrax,Stage,Left,0"), BlackTraxLocationKey(1, 0));
}

TEST_F(Tracking, DmxLocationsReadThreeValuesOnceATime) {
  constexpr int kUniverse = 9;
  std::vector<uint8_t> ch(512, 0);
  ch[0] = 0x80;  // 16-bit values from channel 1: 32768, 1, 65535
  ch[3] = 0x01;
  ch[4] = 0xFF;
  ch[5] = 0xFF;
  ch[509] = 7;  // channels 510-512
  ch[510] = 8;
  ch[511] = 9;
  // The store keeps a universe from its first read on.
  EXPECT_FALSE(ZeloTrackingLocation(ParseLocationKey("ArtNet,9,1,u16"), 1).receiveTimeNs);
  const auto frame = controltest::ArtDmx(kUniverse, ch);
  ASSERT_TRUE(StoreDmxDatagram(frame.data(), frame.size(), htonl(0x7F000001), HostTimeNs()));

  const TrackedLocation u16 = ZeloTrackingLocation(ParseLocationKey("ArtNet,9,1,u16"), 100);
  EXPECT_TRUE(u16.valid);
  EXPECT_EQ(u16.dmxRead, 1u);
  EXPECT_EQ(u16.address, 0);
  EXPECT_DOUBLE_EQ(u16.evaluated[0], 32768);
  EXPECT_DOUBLE_EQ(u16.evaluated[1], 1);
  EXPECT_DOUBLE_EQ(u16.evaluated[2], 65535);
  const TrackedLocation s16 = ZeloTrackingLocation(ParseLocationKey("ArtNet,9,1,s16"), 100);
  EXPECT_DOUBLE_EQ(s16.evaluated[0], 0);
  EXPECT_DOUBLE_EQ(s16.evaluated[1], 1 - 32768);
  const TrackedLocation last = ZeloTrackingLocation(ParseLocationKey("ArtNet,9,510"), 100);
  EXPECT_TRUE(last.valid);
  EXPECT_DOUBLE_EQ(last.evaluated[2], 9);
  // Values that would pass channel 512 make no location.
  const TrackedLocation past = ZeloTrackingLocation(ParseLocationKey("ArtNet,9,511"), 100);
  EXPECT_FALSE(past.valid);
  EXPECT_DOUBLE_EQ(past.evaluated[0], 0);

  // A second evaluation at the same time reads nothing new.
  ch[0] = 0;
  const auto next = controltest::ArtDmx(kUniverse, ch);
  ASSERT_TRUE(StoreDmxDatagram(next.data(), next.size(), htonl(0x7F000001), HostTimeNs()));
  EXPECT_DOUBLE_EQ(ZeloTrackingLocation(ParseLocationKey("ArtNet,9,1,u16"), 100).evaluated[0], 32768);
  EXPECT_DOUBLE_EQ(ZeloTrackingLocation(ParseLocationKey("ArtNet,9,1,u16"), 101).evaluated[0], 0);
}

// ---- Datagrams ----

struct Packet {
  std::vector<uint8_t> b;
  bool big;
  void u8(uint8_t v) { b.push_back(v); }
  void u16(uint16_t v) {
    if (big) {
      b.insert(b.end(), {uint8_t(v >> 8), uint8_t(v)});
    } else {
      b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8)});
    }
  }
  void u32(uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (big ? 24 - 8 * i : 8 * i)));
  }
  void f64(double d) {
    uint64_t w;
    std::memcpy(&w, &d, 8);
    for (int i = 0; i < 8; ++i) b.push_back(uint8_t(w >> (big ? 56 - 8 * i : 8 * i)));
  }
  void f32(float f) {
    uint32_t w;
    std::memcpy(&w, &f, 4);
    u32(w);
  }
  void at16(size_t at, uint16_t v) {
    if (big) {
      b[at] = uint8_t(v >> 8), b[at + 1] = uint8_t(v);
    } else {
      b[at] = uint8_t(v), b[at + 1] = uint8_t(v >> 8);
    }
  }
};

// An RTTrP datagram with one trackable module: a centroid and one LED.
std::vector<uint8_t> Rttrp(bool big, const std::string& name, uint32_t timestamp, double x, uint8_t led,
                           uint8_t moduleType = 0x51) {
  Packet p{{}, true};
  p.u32(big ? kRttrpBigEndian : kRttrpLittleEndian);  // the signature names the byte order of the rest
  p.big = big;
  while (p.b.size() < 17) p.u8(0);
  p.u8(1);  // module count at 17
  const size_t module = p.b.size();
  p.u8(moduleType);
  p.u16(0);  // size, below
  p.u8(static_cast<uint8_t>(name.size()));
  p.b.insert(p.b.end(), name.begin(), name.end());
  if (moduleType == 0x51) p.u32(timestamp);
  p.u8(2);  // sub-modules
  p.u8(0x02);  // centroid
  p.u16(29);
  p.u16(3);  // latency
  p.f64(x);
  p.f64(2);
  p.f64(3);
  p.u8(0x06);  // LED
  p.u16(30);
  p.u16(3);
  p.f64(x + 10);
  p.f64(20);
  p.f64(30);
  p.u8(led);
  p.at16(module + 1, static_cast<uint16_t>(p.b.size() - module));
  return p.b;
}

std::vector<uint8_t> Sadi(uint32_t sender, uint32_t id, float x, size_t padTo = 0) {
  Packet p{{}, true};
  p.u32(kSadiSignature);
  p.u32(sender);
  while (p.b.size() < 24) p.u8(0);
  p.b.insert(p.b.end(), {'P', 'T', 'r', 'k'});
  p.u32(10);  // time 10 / 4
  p.u32(4);
  p.u16(0);
  p.u16(1);  // count at 38
  p.u32(id);
  p.u32(0);
  p.f32(x);
  p.f32(5);
  p.f32(6);
  p.f32(1);  // velocity
  p.f32(0);
  p.f32(0);
  while (p.b.size() < padTo) p.u8(0);
  return p.b;
}

class TrackingSocket : public Tracking {
 protected:
  void SetUp() override {
    Tracking::SetUp();
    SetPrefsProvider(&prefs_);
    ResetNetworkTimecodeState();
    {
      testkit::UdpPeer probe;
      port_ = probe.port();
    }
    SetSyncEndpoint({kLoopbackAddressHost, port_});
    SetSyncInterfaceAddressHook([]() -> uint32_t { return kLoopbackAddressHost; });
    SetTimecodePacketHook(DispatchTimecodePacket);
    SetTrackingPacketHook(ZeloTrackingReceiveRTTrP);
    StartTimecodeSyncListener();
    ASSERT_GE(TimecodeSyncSocket(), 0);
  }
  void TearDown() override {
    ShutdownTimecodeSyncListener();
    ResetNetworkTimecodeState();
    SetTimecodePacketHook(nullptr);
    SetSyncInterfaceAddressHook(nullptr);
    SetSyncEndpoint({});
    SetPrefsProvider(nullptr);
    Tracking::TearDown();
  }
  // Sends and waits until the key's record passes the test.
  template <class F>
  bool sendUntil(const std::vector<uint8_t>& datagram, uint64_t key, F test) {
    EXPECT_TRUE(peer_.sendTo(port_, datagram.data(), datagram.size()));
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < end) {
      if (test(ZeloTrackingLocation(key, HostTimeNs()))) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }
  testkit::TempHome home_;
  PrefStore prefs_;
  testkit::UdpPeer peer_;
  uint16_t port_ = 0;
};

TEST_F(TrackingSocket, RttrpModulesUpdateCentroidAndLedInEitherByteOrder) {
  for (bool big : {true, false}) {
    SCOPED_TRACE(big);
    ResetTrackedLocations();
    const uint64_t centroid = ParseLocationKey("BlackTrax,Actor,256");
    const uint64_t led = ParseLocationKey("BlackTrax,Actor,5");
    ASSERT_TRUE(sendUntil(Rttrp(big, "Actor", 100, 1.5, 5), led, [](const TrackedLocation& r) { return r.valid; }));
    const TrackedLocation c = ZeloTrackingLocation(centroid, 0);
    EXPECT_TRUE(c.valid);
    EXPECT_DOUBLE_EQ(c.position[0], 1.5);
    EXPECT_DOUBLE_EQ(c.position[2], 3);
    EXPECT_EQ(c.protocolOrTimestamp, 100u);
    EXPECT_EQ(c.sourceTag, kLoopbackAddressHost);
    EXPECT_DOUBLE_EQ(ZeloTrackingLocation(led, 0).position[0], 11.5);

    // A repeated timestamp updates nothing; a new one does, with a velocity
    // from the latency word and the time between the samples.
    ASSERT_TRUE(peer_.sendTo(port_, Rttrp(big, "Actor", 100, 9, 5).data(), Rttrp(big, "Actor", 100, 9, 5).size()));
    ASSERT_TRUE(sendUntil(Rttrp(big, "Actor", 101, 2.5, 5), centroid,
                          [](const TrackedLocation& r) { return r.protocolOrTimestamp == 101; }));
    const TrackedLocation moved = ZeloTrackingLocation(centroid, 0);
    EXPECT_DOUBLE_EQ(moved.position[0], 2.5);
    EXPECT_NEAR(moved.velocity[0], 1000 / (3 * 0.33333), 1e-6);
  }
}

TEST_F(TrackingSocket, SadiNeedsTheExpectedSender) {
  const uint64_t key = SadiLocationKey(42);
  // The expected sender is the datagram's own length: 72 bytes that name
  // sender 73 are dropped, the next datagram (another id) goes through.
  const std::vector<uint8_t> wrong = Sadi(73, 42, 99);
  ASSERT_EQ(wrong.size(), 72u);
  ASSERT_TRUE(peer_.sendTo(port_, wrong.data(), wrong.size()));
  ASSERT_TRUE(sendUntil(Sadi(72, 43, 1), SadiLocationKey(43), [](const TrackedLocation& r) { return r.valid; }));
  EXPECT_FALSE(ZeloTrackingLocation(key, 0).valid);
  const std::vector<uint8_t> right = Sadi(80, 42, 4, 80);
  ASSERT_EQ(right.size(), 80u);
  ASSERT_TRUE(sendUntil(right, key, [](const TrackedLocation& r) { return r.valid; }));
  const TrackedLocation r = ZeloTrackingLocation(key, 0);
  EXPECT_DOUBLE_EQ(r.position[0], 4);
  EXPECT_DOUBLE_EQ(r.velocity[0], 1);
  EXPECT_DOUBLE_EQ(r.sadiTime, 2.5);
  // Evaluated later: position plus velocity times the age.
  EXPECT_NEAR(ZeloTrackingLocation(key, r.receiveTimeNs + 2'000'000'000).evaluated[0], 6, 1e-9);
  // The media library's tracked idents read the same record.
  TrackingLocationRecord m;
  ZeloTrackingLocation(&m, 42, r.receiveTimeNs);
  EXPECT_TRUE(m.valid);
  EXPECT_DOUBLE_EQ(m.position[1], 5);
}

// Every read is bounded by the datagram: each cut of a valid packet (in a
// buffer of exactly its length) is read without passing its end, and a
// module or sub-module that claims more than is there ends the packet.
TEST_F(Tracking, CutAndLyingDatagramsAreReadInsideTheirBytes) {
  const std::vector<uint8_t> whole = Rttrp(true, "Cut", 7, 1, 2);
  for (size_t n = 0; n <= whole.size(); ++n) {
    std::vector<uint8_t> cut(whole.begin(), whole.begin() + static_cast<long>(n));
    ZeloTrackingReceiveRTTrP(cut.data(), cut.size(), kRttrpBigEndian, 1, 5);
  }
  const std::vector<uint8_t> sadi = Sadi(80, 3, 1, 80);
  for (size_t n = 0; n <= sadi.size(); ++n) {
    std::vector<uint8_t> cut(sadi.begin(), sadi.begin() + static_cast<long>(n));
    ZeloTrackingReceiveRTTrP(cut.data(), cut.size(), kSadiSignature, 1, 5);
  }
  ResetTrackedLocations();
  std::vector<uint8_t> lying = Rttrp(true, "Liar", 7, 1, 2);
  lying[17] = 200;                      // more modules than there are
  ZeloTrackingReceiveRTTrP(lying.data(), lying.size(), kRttrpBigEndian, 1, 5);
  EXPECT_TRUE(ZeloTrackingLocation(ParseLocationKey("BlackTrax,Liar,256"), 0).valid);
  std::vector<uint8_t> zero = Rttrp(true, "Zero", 7, 1, 2);
  zero[19] = zero[20] = 0;  // a module of size 0
  ZeloTrackingReceiveRTTrP(zero.data(), zero.size(), kRttrpBigEndian, 1, 5);
  EXPECT_FALSE(ZeloTrackingLocation(ParseLocationKey("BlackTrax,Zero,256"), 0).valid);

  // Modules without a timestamp: no time between samples, no velocity.
  const auto untimed = Rttrp(true, "Still", 0, 1, 2, 0x01);
  ZeloTrackingReceiveRTTrP(untimed.data(), untimed.size(), kRttrpBigEndian, 1, 5);
  const auto again = Rttrp(true, "Still", 0, 3, 2, 0x01);
  ZeloTrackingReceiveRTTrP(again.data(), again.size(), kRttrpBigEndian, 1, 6);
  const TrackedLocation still = ZeloTrackingLocation(ParseLocationKey("BlackTrax,Still,256"), 6);
  EXPECT_DOUBLE_EQ(still.position[0], 3);
  EXPECT_EQ(still.velocity[0], 0);
}

}  // namespace
