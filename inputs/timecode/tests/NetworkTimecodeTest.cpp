/*
 * Checks how timecode datagrams and decoded linear timecode end up in the process-wide records.
 * The helpers build packets byte by byte; SendLocal passes them through a real socket to the
 * dispatcher, while other tests call the handlers directly to choose length, origin and arrival
 * time. The tests then read the records back through the getters. In the handler results checked
 * here, 1 means taken, 0 ignored and -1 too short. Master switch, source preference and receive
 * switch are shared state, so the order of the setter calls within a test matters.
 */
#include "inputs/timecode/NetworkTimecode.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/HostTime.h"
#include "inputs/timecode/LtcDecoder.h"
#include "inputs/timecode/TimecodeSettings.h"
#include "testkit/LoopbackPeer.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Zero-filled, so a test sets just the bytes it cares about; size must be at least 4 for the tag.
Bytes Packet(const char* kind, size_t size) {
  Bytes p(size, 0);
  std::memcpy(p.data(), kind, 4);
  return p;
}
// Writes the low `bytes` bytes of v in big-endian order, from the last byte back: 0x12345 in 4
// bytes gives 00 01 23 45.
void PutBe(Bytes& p, size_t at, uint64_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i, v >>= 8) p[at + i] = static_cast<uint8_t>(v);
}

// 37 bytes is the shortest accepted length, since the flags sit in the last byte, 36.
Bytes Tcat(int h, int m, int s, int f, int type, uint8_t flags = 0) {
  Bytes p = Packet("TCAT", 37);
  p[6] = h, p[7] = m, p[8] = s, p[9] = f, p[10] = type, p[36] = flags;
  return p;
}

// The time goes in as units of 512 ns in 8 bytes at 16, the value in 4 bytes at 28. Byte 10 holds
// the rate, fixed at 30 here.
Bytes Tcrd(int number, int identifier, uint64_t units512, uint32_t value, uint8_t sourceFlag = 1) {
  Bytes p = Packet("TCRD", 40);
  p[6] = sourceFlag;
  p[10] = 30;
  p[12] = number;
  p[13] = identifier;
  PutBe(p, 16, units512, 8);
  PutBe(p, 28, value, 4);
  return p;
}

// The records and switches outlive a test, so both ends of each test reset them; the four settings
// are put back to 0 one by one afterwards.
class NetworkTimecodeTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetNetworkTimecodeState(); }
  void TearDown() override {
    ResetNetworkTimecodeState();
    SetNetworkTimecodeSourcePref(0);
    SetArtTimecodeRateComp(0);
    SetTc30Is2997(0);
    SetShowTimecodeInfo(0);
  }

  // Through a real datagram on 127.0.0.1, as the sync socket hands them on.
  void SendLocal(const Bytes& p) {
    // The peer sends to its own port, so one socket serves as both ends. The dispatcher gets the
    // loopback address as sender and a fixed arrival of 1000.
    receiver_.sendTo(receiver_.port(), p.data(), p.size());
    auto d = receiver_.receive();
    ASSERT_TRUE(d.has_value());
    DispatchTimecodePacket(d->bytes.data(), d->bytes.size(), kLoopbackAddress, 1000);
  }
  testkit::UdpPeer receiver_;
};

TEST_F(NetworkTimecodeTest, ArtTimecodeTypesAndRates) {
  SetNetworkTimecodeMaster(true);
  SetNetworkTimecodeSourcePref(1);
  SendLocal(Tcat(1, 0, 0, 0, 1, 0x80));
  TimecodeInputRecord r = GetTimecodeInput();
  EXPECT_EQ(r.time, 3600'000'000'000ull);
  EXPECT_EQ(r.rateCode, 25);
  EXPECT_EQ(r.value, 0x10000u);
  EXPECT_EQ(r.flags & 0x80, 0x80u);
  EXPECT_EQ(r.arrival, 1000u);

  // With compensation on, type 0 reports rate 23 and type 3 reports 29, but the time is still
  // counted in whole frames: 1 s and 12 of 24 frames is 1.5 s.
  SetArtTimecodeRateComp(1);
  SendLocal(Tcat(0, 0, 1, 12, 0));
  EXPECT_EQ(GetTimecodeInput().rateCode, 23);
  EXPECT_EQ(GetTimecodeInput().time, 1'500'000'000ull);
  SendLocal(Tcat(0, 0, 1, 0, 3));
  EXPECT_EQ(GetTimecodeInput().rateCode, 29);

  // Type 2 is drop frame, with rate code 158. The expected times are 1801 and 107893 periods of
  // 1001/30000 s; the tolerance of 10 µs is far below one frame, so a count off by one fails.
  SendLocal(Tcat(0, 1, 0, 2, 2));
  EXPECT_NEAR(GetTimecodeInput().time * 1e-9, 60.09337, 1e-5);
  EXPECT_EQ(GetTimecodeInput().rateCode, 158);
  SendLocal(Tcat(1, 0, 0, 0, 2));
  EXPECT_NEAR(GetTimecodeInput().time * 1e-9, 3600.02977, 1e-5);

  // Neither without the preference nor without the master switch.
  const uint64_t before = GetTimecodeInput().time;
  // Each switch is off once while the other is on, and both labels differ from the stored one, so
  // a packet let through by either would change the time.
  SetNetworkTimecodeSourcePref(0);
  SendLocal(Tcat(2, 0, 0, 0, 1));
  SetNetworkTimecodeSourcePref(1);
  SetNetworkTimecodeMaster(false);
  SendLocal(Tcat(3, 0, 0, 0, 1));
  EXPECT_EQ(GetTimecodeInput().time, before);
}

TEST_F(NetworkTimecodeTest, SourceRecordsGoToTheirTables) {
  // 1000 units of 512 ns make 512000 ns. The neighbours 4 and 6 and the global record must stay
  // untouched, which would show an index that is off by one.
  SendLocal(Tcrd(5, 0, 1000, 0x12345));
  EXPECT_EQ(GetTimecodeSourceA(5).time, 512'000u);
  EXPECT_EQ(GetTimecodeSourceA(5).value, 0x12345u);
  EXPECT_EQ(GetTimecodeSourceA(5).sourceFlag, 1);
  for (int n : {4, 6}) EXPECT_EQ(GetTimecodeSourceA(n).arrival, 0u);
  EXPECT_EQ(GetTimecodeInput().arrival, 0u);

  // Local-only identifiers: from this host yes, from elsewhere nothing.
  SendLocal(Tcrd(0, 150, 7, 1));
  EXPECT_EQ(GetTimecodeSourceB(150).time, 7u * 512);
  // The third argument says whether the packet came from this host. Identifier 150 is refused from
  // elsewhere, both here and through the dispatcher with a remote address, while 127 is accepted.
  EXPECT_EQ(HandleTimecodePacket(Tcrd(0, 150, 9, 2).data(), 40, false, 2000), 0);
  const Bytes remote = Tcrd(0, 150, 9, 2);
  DispatchTimecodePacket(remote.data(), remote.size(), 0xC0A80105, 2000);
  EXPECT_EQ(GetTimecodeSourceB(150).time, 7u * 512);
  EXPECT_EQ(HandleTimecodePacket(Tcrd(0, 127, 9, 2).data(), 40, false, 2000), 1);

  // Without a source: the process-wide record, only as master.
  EXPECT_EQ(HandleTimecodePacket(Tcrd(0, 0, 9, 2).data(), 40, true, 2000), 0);
  SetNetworkTimecodeMaster(true);
  SetTc30Is2997(1);
  // Identifier 200 with number 0 lands in the global record. The packet's rate of 30 is reported
  // as 29 because of the setting above, and its value of 2 does not come through: the record shows
  // 0x10000.
  EXPECT_EQ(HandleTimecodePacket(Tcrd(0, 200, 9, 2).data(), 40, true, 2000), 1);
  EXPECT_EQ(GetTimecodeInput().rateCode, 29);
  EXPECT_EQ(GetTimecodeInput().value, 0x10000u);

  // "TCRD" is not for the network-source mode.
  SetNetworkTimecodeSourcePref(1);
  EXPECT_EQ(HandleTimecodePacket(Tcrd(5, 0, 1, 1).data(), 40, true, 3000), 0);
}

TEST_F(NetworkTimecodeTest, SyncRecordsByKind) {
  // Byte 4 selects between a source record (0) and the global one (1). The two 8-byte times at 16
  // and 24 differ, so swapping them would be noticed.
  auto tcv4 = [](int kind, int rate, int identifier, int number) {
    Bytes p = Packet("TCv4", 32);
    p[4] = kind, p[5] = rate, p[6] = identifier, p[7] = number;
    PutBe(p, 8, 0x20000, 4);
    PutBe(p, 16, 123456789, 8);
    PutBe(p, 24, 987654321, 8);
    return p;
  };
  SendLocal(tcv4(0, 25, 0, 3));
  TimecodeInputRecord a = GetTimecodeSourceA(3);
  EXPECT_EQ(a.time, 123456789u);
  EXPECT_EQ(a.secondTime, 987654321u);
  EXPECT_EQ(a.value, 0x20000u);
  EXPECT_EQ(a.rateCode, 25);
  SendLocal(tcv4(0, 30, 200, 0));  // identifier out of range: ignored
  SendLocal(tcv4(1, 30, 0, 0));    // global record, not master: ignored
  EXPECT_EQ(GetTimecodeInput().arrival, 0u);
  // The same bytes were ignored one step earlier, so the master switch alone makes the difference.
  SetNetworkTimecodeMaster(true);
  SendLocal(tcv4(1, 30, 0, 0));
  EXPECT_EQ(GetTimecodeInput().time, 123456789u);
}

TEST_F(NetworkTimecodeTest, LayerClocksAndIgnoredKinds) {
  // An 8-byte header with the entry count at 4, then 8 bytes per entry: index, value and a 6-byte
  // time in 1/65536 s. So 65536 * 90 + 32768 reads as 90.5 s.
  Bytes p = Packet("TLCS", 8 + 16);
  PutBe(p, 4, 2, 2);
  p[8] = 0x40 | 3;  // the layer index is the low six bits
  p[9] = 7;
  PutBe(p, 10, 65536ull * 90 + 32768, 6);
  p[16] = 9;
  PutBe(p, 18, 65536ull * 2, 6);
  SendLocal(p);
  // Sent twice on purpose: the times stay the same while the update counters reach 2.
  SendLocal(p);
  EXPECT_EQ(GetLayerClock(3).time, 90.5);
  EXPECT_EQ(GetLayerClock(3).value, 7u);
  EXPECT_EQ(GetLayerClock(3).updates, 2u);
  EXPECT_EQ(GetLayerClock(9).time, 2.0);
  EXPECT_EQ(GetLayerClock(9).updates, 2u);

  // The hook captures nothing, so it can reach only statics; the counter is zeroed by hand because
  // a static keeps its value when the test is repeated in one process.
  static int tracked;
  static uint32_t trackedKind;
  tracked = 0;
  SetTrackingPacketHook([](const uint8_t*, size_t, uint32_t kind, uint32_t, uint64_t) {
    ++tracked;
    trackedKind = kind;
  });
  SendLocal(Packet("CSVR", 40));
  EXPECT_EQ(tracked, 0);
  SendLocal(Packet("RTrP", 40));
  EXPECT_EQ(tracked, 1);
  // The kind is the tag read as a big-endian number: 'R' 'T' 'r' 'P' is 52 54 72 50.
  EXPECT_EQ(trackedKind, 0x52547250u);
}

TEST_F(NetworkTimecodeTest, ShortDatagramsAreDropped) {
  SetNetworkTimecodeMaster(true);
  SetNetworkTimecodeSourcePref(1);
  testing::internal::CaptureStdout();
  // The buffers have their full size and just the stated length is too small. This packet has to
  // come first, because the log check below expects its message to be the one written.
  EXPECT_EQ(HandleTimecodePacket(Tcat(1, 0, 0, 0, 1).data(), 36, true, 5), -1);
  EXPECT_EQ(HandleTimecodePacket(Tcrd(5, 0, 1, 1).data(), 36, true, 5), -1);
  EXPECT_EQ(HandleTimecodePacket(Packet("TCv4", 32).data(), 31, true, 5), -1);
  Bytes tlcs = Packet("TLCS", 8 + 8);
  // Claims 65535 entries where there is room for one, so the count must be checked against the
  // length before any entry is read.
  PutBe(tlcs, 4, 65535, 2);
  EXPECT_EQ(HandleLayerClockPacket(tlcs.data(), tlcs.size()), -1);
  DispatchTimecodePacket(tlcs.data(), 3, kLoopbackAddress, 5);
  DispatchTimecodePacket(nullptr, 0, kLoopbackAddress, 5);
  const std::string log = testing::internal::GetCapturedStdout();
  EXPECT_NE(log.find("dropped a TCAT datagram of 36 bytes (needs 37)"), std::string::npos);
  // Rate-limited: the rest within the second are counted, not written.
  EXPECT_EQ(log.find("TCRD"), std::string::npos);
  EXPECT_EQ(GetTimecodeInput().arrival, 0u);
  EXPECT_EQ(GetTimecodeSourceA(5).arrival, 0u);
  EXPECT_EQ(GetLayerClock(0).updates, 0u);
}

TEST_F(NetworkTimecodeTest, FreshnessWindowFollowsTheReceivePath) {
  static int killed;
  killed = 0;
  SetFinishedVoicesHook([] { ++killed; });
  SetNetworkTimecodeMaster(true);
  // Number 0 and identifier 0 address the global record; the packet after it goes to source 2, so
  // both kinds of record age side by side.
  const Bytes p = Tcrd(0, 0, 1, 1);
  const uint64_t arrival = 10'000'000'000;
  HandleTimecodePacket(p.data(), p.size(), true, arrival);
  HandleTimecodePacket(Tcrd(2, 0, 1, 1).data(), 40, true, arrival);

  RefreshTimecodeSourceStatesAt(arrival + 150'000'000);
  EXPECT_EQ(GetTimecodeInput().live, 0);  // not enabled: no window
  SetTimecodeReceiveEnabled(true);
  RefreshTimecodeSourceStatesAt(arrival + 150'000'000);
  EXPECT_EQ(GetTimecodeInput().live, 1);
  EXPECT_EQ(GetTimecodeSourceA(2).live, 1);
  // One tick after two refreshes: the one made while receiving was off does not count.
  EXPECT_EQ(GetTimecodeSourceA(2).tick, 1u);
  EXPECT_EQ(GetTimecodeSourceA(1).tick, 0u);  // never heard from
  // Live at 150 ms and stale at 250 ms, so the limit lies between the two.
  RefreshTimecodeSourceStatesAt(arrival + 250'000'000);
  EXPECT_EQ(GetTimecodeInput().live, 0);
  EXPECT_EQ(GetTimecodeSourceA(2).live, 0);
  // The hook runs once per refresh, including the one made while receiving was disabled.
  EXPECT_EQ(killed, 3);

  // A local master's record, stamped for the frame about to show, is live
  // before that moment comes.
  EXPECT_TRUE(PublishLocalSyncRecord(7, 0, 5, arrival + 300'000'000, 0, 0x10000));
  EXPECT_FALSE(PublishLocalSyncRecord(0, 0, 5, arrival, 0, 0x10000));
  // The record lies 20 ms ahead of this refresh. An age taken as an unsigned difference would wrap
  // to a huge number and make it look stale.
  RefreshTimecodeSourceStatesAt(arrival + 280'000'000);
  EXPECT_EQ(GetTimecodeSourceA(7).live, 1);
  EXPECT_EQ(GetTimecodeSourceA(7).value, 0x10000u);
}

TEST_F(NetworkTimecodeTest, LinearTimecodeRecords) {
  LtcTimecodeRecord r;
  r.frameTime = 3600'000'000'000ull;
  r.adjustedTime = 3603'600'000'000ull;
  r.syncHostTime = 42;
  r.rateCode = 30;
  r.pulledDown = 1;
  r.settling = 1;
  r.seconds = 15;
  // 33333333.33 ns per frame is the nominal 30 in the log line; 29.97 measured against it is 0.1 %
  // slow, hence -1000 ppm.
  r.nsPerFrame = 33333333.333333332;
  r.measuredRate = 29.97;
  SetShowTimecodeInfo(1);
  testing::internal::CaptureStdout();
  HandleLtcTimecodeRecord(r, 0);
  std::string log = testing::internal::GetCapturedStdout();
  TimecodeInputRecord in = GetTimecodeInput();
  EXPECT_EQ(in.time, r.frameTime);
  EXPECT_EQ(in.arrival, 42u);
  // Pulled down, 30 is reported as 29, and 24 as 23 further below. While the reader is settling,
  // flag 0x80 is set.
  EXPECT_EQ(in.rateCode, 29);
  EXPECT_EQ(in.flags & 0x80, 0x80u);
  EXPECT_NE(
      log.find("TC: '29.97 ndf' nominal:30.000000, actual:29.970000, err:-1000 ppm, df:NO  (compensated)"),
      std::string::npos);

  r.rateCode = 24;
  r.seconds = 16;  // not a second ending in 5: no line
  r.settling = 0;
  testing::internal::CaptureStdout();
  HandleLtcTimecodeRecord(r, 0);
  log = testing::internal::GetCapturedStdout();
  EXPECT_EQ(log.find("TC:"), std::string::npos);
  EXPECT_EQ(GetTimecodeInput().rateCode, 23);
  EXPECT_EQ(GetTimecodeInput().flags & 0x80, 0u);

  // Drop frame, not pulled down: the dropped count is in the line.
  r.rateCode = 158;
  r.pulledDown = 0;
  r.seconds = 25;
  r.droppedFrames = 4;
  testing::internal::CaptureStdout();
  HandleLtcTimecodeRecord(r, 0);
  log = testing::internal::GetCapturedStdout();
  EXPECT_NE(log.find("TC: '29.97 df'"), std::string::npos);
  EXPECT_NE(log.find("dropped:4, df:YES"), std::string::npos);

  // As master, the reader leaves the record alone.
  SetNetworkTimecodeMaster(true);
  r.frameTime = 1;
  HandleLtcTimecodeRecord(r, 0);
  EXPECT_NE(GetTimecodeInput().time, 1u);

  // Linear timecode as the time source: the time base comes from the
  // network time's reference setter.
  static uint64_t remoteSeen, localSeen;
  SetLtcTimeSourceHooks([] { return true; },
                        [](uint64_t remote, uint64_t local) {
                          remoteSeen = remote;
                          localSeen = local;
                          return uint64_t{777};
                        });
  // Master mode is still on, so the time base is set even where the reader leaves the record
  // alone. The setter is given the adjusted time, not the frame time, and its result of 777
  // becomes the time base.
  HandleLtcTimecodeRecord(r, 0);
  EXPECT_EQ(remoteSeen, r.adjustedTime);
  EXPECT_EQ(localSeen, 42u);
  EXPECT_EQ(GetTimeBase(), 777u);
  EXPECT_TRUE(TimeBaseIsSet());
}

}  // namespace
