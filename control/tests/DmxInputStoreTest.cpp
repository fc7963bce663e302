/*
 * Checks the store that takes Art-Net and sACN datagrams, keeps the frames of universes that have
 * a reader, and hands them out queued or as the latest frame. Its records, subscriptions,
 * counters, protocol and base universe outlive a single test, so the tests mostly use universe
 * numbers of their own, compare counters as differences and put the base back. A universe needs a
 * reader before its frame is stored: an explicit subscription, an earlier read, or a place among
 * the control universes that follow the base. Packets come from the shared builders and are edited
 * byte by byte to break one rule at a time.
 */
#include <gtest/gtest.h>

#include "control/DmxInputStore.h"
#include "control/DmxProfiles.h"
#include "control/tests/CaptureLog.h"
#include "control/tests/DmxTestSupport.h"
#include "core/HostTime.h"

using namespace zelo;
using controltest::ArtDmx;
using controltest::Channels;
using controltest::E131;
using controltest::Loopback;

namespace {

// The default time is evaluated at each call, so a frame stored without one counts as received
// now.
bool Store(const std::vector<uint8_t>& packet, uint64_t when = HostTimeNs()) {
  return StoreDmxDatagram(packet.data(), packet.size(), controltest::Loopback(), when);
}

std::vector<uint8_t> Level(uint8_t value) {
  return Channels(512, value);
}

// A layer's flags (0x7) and length field.
void SetLayer(std::vector<uint8_t>& p, size_t at, uint16_t length) {
  // The shift binds tighter than the OR, so the flags fill the high nibble and the top four length
  // bits the low one: 4000 (0xFA0) becomes 0x7F, 0xA0. A length above 4095 would spill into the
  // flags.
  p[at] = static_cast<uint8_t>(0x70 | length >> 8);
  p[at + 1] = static_cast<uint8_t>(length);
}

// An E1.31 universe synchronisation packet (49 bytes).
std::vector<uint8_t> SacnSync() {
  // Starts from a data packet and cuts it down, so the preamble and identifier stay valid. Both
  // lengths run from their own layer to the end of the packet: 49 - 16 = 33 for the root and 49 -
  // 38 = 11 for framing.
  auto p = E131(1, {0});
  p.resize(49);
  SetLayer(p, 16, 49 - 16);
  p[21] = 0x08;  // extended
  SetLayer(p, 38, 49 - 38);
  p[43] = 0x01;  // synchronisation
  return p;
}

// A reader of the universe, as a mask or a plug-in would be.
void Read(int table, int universe) {
  // A failed ASSERT here leaves this helper but not the calling test, which carries on and then
  // fails at its first Store().
  ASSERT_TRUE(SubscribeDmxInputUniverse(kDmxReaderDirect, table, universe));
}

TEST(ControlDmxStore, NeverFedUniverseReadsNullAndIsAllocated) {
  constexpr int kUniverse = 30001;
  ASSERT_EQ(FindDmxInputRecord(kDmxProtocolArtNet, kUniverse), nullptr);
  // The outputs start with values a read must overwrite, so the checks below show they are reset
  // even when no frame is returned.
  uint64_t time = 99;
  bool drained = true;
  uint32_t sender = 99;
  EXPECT_EQ(DmxInputUniverse(kUniverse, kDmxReadArtNet, &time, &drained, &sender), nullptr);
  EXPECT_EQ(time, 0u);
  EXPECT_FALSE(drained);
  EXPECT_EQ(sender, 0u);
  // Asking for a valid universe creates its record although the read itself returned null; frames
  // arriving from now on have somewhere to go.
  EXPECT_NE(FindDmxInputRecord(kDmxProtocolArtNet, kUniverse), nullptr);

  for (int protocol : {3, -2}) EXPECT_EQ(DmxInputUniverse(1, protocol, &time, &drained, &sender), nullptr);
  // The valid ranges differ by protocol: Art-Net ends at 32767, and sACN runs from 1 to 63999.
  EXPECT_EQ(DmxInputUniverse(32768, kDmxReadArtNet, nullptr, nullptr, nullptr), nullptr);
  EXPECT_EQ(DmxInputUniverse(0, kDmxReadSacn, nullptr, nullptr, nullptr), nullptr);
  EXPECT_EQ(DmxInputUniverse(64000, kDmxReadSacn, nullptr, nullptr, nullptr), nullptr);
}

TEST(ControlDmxStore, QueuedReadsFollowTheWriteIndex) {
  constexpr int kUniverse = 30002;
  Read(kDmxProtocolArtNet, kUniverse);
  bool drained = false;
  ASSERT_TRUE(Store(ArtDmx(kUniverse, Level(1))));
  // Passing a drained pointer makes this a queued read, which takes the next unread frame. With
  // null in its place the call returns the latest frame and leaves the queue as it is.
  ASSERT_NE(DmxInputUniverse(kUniverse, kDmxReadArtNet, nullptr, &drained, nullptr), nullptr);
  EXPECT_TRUE(drained);

  ASSERT_TRUE(Store(ArtDmx(kUniverse, Level(2))));
  ASSERT_TRUE(Store(ArtDmx(kUniverse, Level(3))));
  // Frames 2 and 3 are waiting. The oldest comes first, and drained stays false until frame 3 has
  // been taken.
  const uint8_t* first = DmxInputUniverse(kUniverse, kDmxReadArtNet, nullptr, &drained, nullptr);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first[0], 2);
  EXPECT_FALSE(drained);
  const uint8_t* second = DmxInputUniverse(kUniverse, kDmxReadArtNet, nullptr, &drained, nullptr);
  EXPECT_EQ(second[0], 3);
  EXPECT_TRUE(drained);
  const uint8_t* third = DmxInputUniverse(kUniverse, kDmxReadArtNet, nullptr, &drained, nullptr);
  // With nothing new the reader gets the same pointer again, not null, and drained stays true.
  EXPECT_EQ(third, second);
  EXPECT_TRUE(drained);
  // The latest read does not move the queue.
  EXPECT_EQ(DmxInputUniverse(kUniverse, kDmxReadArtNet, nullptr, nullptr, nullptr)[0], 3);
}

// With seven frames unread a new one pushes the oldest unread frame out; the
// frame the reader took last is its own copy and stays as it was.
TEST(ControlDmxStore, AFullRingGivesUpItsOldestUnreadFrame) {
  constexpr int kUniverse = 30003;
  Read(kDmxProtocolArtNet, kUniverse);
  bool drained = false;
  ASSERT_TRUE(Store(ArtDmx(kUniverse, Level(100))));
  // This pointer is kept while nine more frames arrive, to show that the writer does not touch the
  // buffer the reader holds.
  const uint8_t* reading = DmxInputUniverse(kUniverse, kDmxReadArtNet, nullptr, &drained, nullptr);
  ASSERT_EQ(reading[0], 100);
  for (uint8_t v = 1; v <= 7; ++v) ASSERT_TRUE(Store(ArtDmx(kUniverse, Level(v))));
  const uint64_t before = GetDmxInputCounters().overwritten;
  // Frames 1 to 7 fill the queue, so storing 8 drops 1 and storing 9 drops 2. Both stores still
  // succeed; the loss appears only in the overwritten counter.
  for (uint8_t v = 8; v <= 9; ++v) EXPECT_TRUE(Store(ArtDmx(kUniverse, Level(v))));
  EXPECT_EQ(GetDmxInputCounters().overwritten, before + 2);
  EXPECT_EQ(DmxInputUniverse(kUniverse, kDmxReadArtNet, nullptr, nullptr, nullptr)[0], 9) << "latest";
  EXPECT_EQ(reading[0], 100) << "the frame being read was rewritten";
  EXPECT_EQ(reading[511], 100);
  // What is left is 3 to 9, seven frames in order. The latest read of 9 above took nothing from
  // the queue.
  for (uint8_t v = 3; v <= 9; ++v) {
    EXPECT_EQ(DmxInputUniverse(kUniverse, kDmxReadArtNet, nullptr, &drained, nullptr)[0], v);
    EXPECT_EQ(drained, v == 9) << int(v);
  }
}

// A universe read only for its latest frame (a mask, a model) is never
// drained: its latest frame still follows the sender.
TEST(ControlDmxStore, TheLatestFrameFollowsAnUndrainedUniverse) {
  constexpr int kUniverse = 30005;
  EXPECT_EQ(DmxInputUniverse(kUniverse, kDmxReadSacn, nullptr, nullptr, nullptr), nullptr);  // subscribes
  // Twenty frames are far more than the seven that can wait unread, so a store that refused new
  // frames when full would leave an old one as the latest.
  for (int v = 1; v <= 20; ++v) ASSERT_TRUE(Store(E131(kUniverse, Level(uint8_t(v)))));
  uint64_t time = 0;
  const uint8_t* data = DmxInputUniverse(kUniverse, kDmxReadSacn, &time, nullptr, nullptr);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data[0], 20);
  EXPECT_GT(time, 0u);
}

// Records only for universes something reads; frames of others are counted
// and dropped without a record.
TEST(ControlDmxStore, OnlyUniversesSomethingReadsAreKept) {
  // The protocol goes first because the base is checked against it: 40000 is a valid sACN universe
  // but past the end of Art-Net, where the call would keep the old base.
  SetDmxInputProtocol(1);
  SetDmxBaseUniverse(40000);
  ASSERT_TRUE(SubscribeDmxInputUniverse(kDmxReaderConverter, kDmxProtocolSacn, 40100));
  SetDmxInputSubscriptions(kDmxReaderPatch, {{kDmxProtocolSacn, 40200}, {kDmxProtocolSacn, 40201}});
  // A second call replaces this reader's whole list instead of adding to it, so 40200 loses its
  // reader. The out-of-range Art-Net entry does not stop 40201 beside it from being kept.
  SetDmxInputSubscriptions(kDmxReaderPatch, {{kDmxProtocolSacn, 40201}, {kDmxProtocolArtNet, 99999}});
  const struct {
    int universe;
    bool kept;
  } cases[] = {
      {40000, true},  {40008, true},   // control: the base and the eight after it
      {40009, false}, {39999, false},  // just outside
      {40100, false},                  // the converter is handed datagrams, it has no record
      {40200, false}, {40201, true},   // the patch list as replaced
      {40300, false},
  };
  for (const auto& c : cases) {
    const DmxInputCounters before = GetDmxInputCounters();
    EXPECT_EQ(Store(E131(c.universe, Level(7))), c.kept) << c.universe;
    EXPECT_EQ(FindDmxInputRecord(kDmxProtocolSacn, c.universe) != nullptr, c.kept) << c.universe;
    // A frame nobody reads from the store raises notRead by one. That includes 40100, whose only
    // reader is the converter.
    EXPECT_EQ(GetDmxInputCounters().notRead, before.notRead + (c.kept ? 0 : 1)) << c.universe;
  }
  // The universe still reports its reader although the store keeps no record for it.
  EXPECT_EQ(DmxInputReaders(kDmxProtocolSacn, 40100), kDmxReaderConverter);
  EXPECT_EQ(DmxInputReaders(kDmxProtocolSacn, 40200), 0);
  EXPECT_EQ(DmxInputReaders(kDmxProtocolArtNet, 40201), 0) << "the tables are apart";

  // The control universes follow the protocol and the base.
  SetDmxInputProtocol(0);
  SetDmxBaseUniverse(0);
  // 40001 was a control universe under sACN with base 40000, and it loses that reader when
  // protocol and base change.
  EXPECT_FALSE(Store(E131(40001, Level(7))));
  EXPECT_TRUE(Store(ArtDmx(0, Level(7))));
  // Subscriptions are global, so both lists are emptied here to keep them out of the tests that
  // follow.
  SetDmxInputSubscriptions(kDmxReaderPatch, {});
  SetDmxInputSubscriptions(kDmxReaderConverter, {});
  SetDmxBaseUniverse(0);
}

// A frame on every universe of both protocols leaves no record behind.
TEST(ControlDmxStore, AFrameOnEveryUniverseAllocatesNothing) {
  SetDmxInputProtocol(0);
  SetDmxBaseUniverse(0);
  auto records = [] {
    int n = 0;
    // The comparison adds 1 for each universe that has a record. Records left by earlier tests are
    // counted too, which is why the test compares two totals instead of expecting a fixed number.
    for (int u = 0; u <= kArtNetMaxUniverse; ++u) n += FindDmxInputRecord(kDmxProtocolArtNet, u) != nullptr;
    for (int u = kSacnMinUniverse; u <= kSacnMaxUniverse; ++u)
      n += FindDmxInputRecord(kDmxProtocolSacn, u) != nullptr;
    return n;
  };
  // Reads the nine control universes so that their records exist before the first count. Otherwise
  // the frames below would create them and the totals would differ.
  for (int u = 0; u < 9; ++u) DmxInputUniverse(u, kDmxReadArtNet, nullptr, nullptr, nullptr);
  const int before = records();
  auto art = ArtDmx(0, Level(1));
  auto sacn = E131(1, Level(1));
  for (int u = 0; u <= kArtNetMaxUniverse; ++u) {
    // Only the universe field changes from frame to frame. Art-Net stores it low byte first, sACN
    // high byte first: universe 300 (0x012C) is 2C 01 here and 01 2C below.
    art[14] = uint8_t(u), art[15] = uint8_t(u >> 8);
    Store(art);
  }
  for (int u = kSacnMinUniverse; u <= kSacnMaxUniverse; ++u) {
    sacn[113] = uint8_t(u >> 8), sacn[114] = uint8_t(u);
    Store(sacn);
  }
  EXPECT_EQ(records(), before);
  // Shows that the flood did reach the store, so the unchanged count does not come from packets
  // being refused as invalid.
  EXPECT_EQ(DmxInputUniverse(8, kDmxReadArtNet, nullptr, nullptr, nullptr)[0], 1) << "a control universe";
}

TEST(ControlDmxStore, ChannelsAPacketLacksReadZero) {
  constexpr int kUniverse = 30004;
  Read(kDmxProtocolArtNet, kUniverse);
  Read(kDmxProtocolSacn, kUniverse);
  // A full frame of 0xFF goes first, so channels carried over from it would show up as nonzero
  // behind the short packet.
  ASSERT_TRUE(Store(ArtDmx(kUniverse, Level(0xFF))));
  ASSERT_TRUE(Store(ArtDmx(kUniverse, {9, 8, 7, 6})));
  const uint8_t* data = DmxInputUniverse(kUniverse, kDmxReadArtNet, nullptr, nullptr, nullptr);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data[3], 6);
  for (int i = 4; i < 512; ++i) ASSERT_EQ(data[i], 0) << i;

  constexpr int kSacnUniverse = 30004;
  ASSERT_TRUE(Store(E131(kSacnUniverse, Level(0xEE))));
  // One channel is enough for sACN, while an Art-Net frame needs at least two.
  ASSERT_TRUE(Store(E131(kSacnUniverse, {1})));
  const uint8_t* sacn = DmxInputUniverse(kSacnUniverse, kDmxReadSacn, nullptr, nullptr, nullptr);
  EXPECT_EQ(sacn[0], 1);
  EXPECT_EQ(sacn[1], 0);
  EXPECT_EQ(sacn[511], 0);
}

TEST(ControlDmxStore, BaseUniverseAndProtocol) {
  SetDmxInputProtocol(1);
  SetDmxBaseUniverse(5);
  // A base the current protocol does not have is ignored and the old one stays: 0 is refused under
  // sACN here but accepted further down under Art-Net.
  SetDmxBaseUniverse(0);
  EXPECT_EQ(DmxBaseUniverse(), 5) << "0 is no sACN universe";
  // An unknown protocol number falls back to Art-Net instead of keeping sACN.
  SetDmxInputProtocol(7);
  EXPECT_EQ(DmxInputProtocol(), kDmxProtocolArtNet);
  SetDmxBaseUniverse(32768);
  EXPECT_EQ(DmxBaseUniverse(), 5);
  SetDmxBaseUniverse(0);
  EXPECT_EQ(DmxBaseUniverse(), 0);

  // Read 0 adds the base; read -1 does not.
  constexpr int kBase = 30010;
  SetDmxBaseUniverse(kBase);
  // No subscription is needed, because 30012 is base + 2 and so a control universe.
  ASSERT_TRUE(Store(ArtDmx(kBase + 2, {42, 0})));
  ASSERT_NE(DmxInputUniverse(2, kDmxReadCurrentWithBase, nullptr, nullptr, nullptr), nullptr);
  EXPECT_EQ(DmxInputUniverse(2, kDmxReadCurrentWithBase, nullptr, nullptr, nullptr)[0], 42);
  EXPECT_EQ(DmxInputUniverse(kBase + 2, kDmxReadCurrent, nullptr, nullptr, nullptr)[0], 42);
  SetDmxBaseUniverse(0);
}

TEST(ControlDmxStore, SourceAddressIsFreshForFiveSeconds) {
  SetDmxInputProtocol(0);
  constexpr int kUniverse = 30020;
  for (int u : {kUniverse, kUniverse + 1}) Read(kDmxProtocolArtNet, u);
  const uint64_t now = HostTimeNs();
  // The packet is 20 bytes: an 18 byte header and two channels. The sender is passed in network
  // byte order, as a socket delivers it, and read back in host order. The temporary packet lives
  // until the call returns.
  ASSERT_TRUE(StoreDmxDatagram(ArtDmx(kUniverse, {1, 2}).data(), 20, htonl(0x0A000102), now));
  EXPECT_EQ(DmxInputSourceAddress(kUniverse), 0x0A000102u);
  uint32_t sender = 0;
  DmxInputUniverse(kUniverse, kDmxReadArtNet, nullptr, nullptr, &sender);
  EXPECT_EQ(sender, 0x0A000102u) << "host byte order";

  // The store accepts a frame with an old time; age counts when the address is asked for, and six
  // seconds is one too many.
  ASSERT_TRUE(StoreDmxDatagram(ArtDmx(kUniverse + 1, {1, 2}).data(), 20, Loopback(), now - 6'000'000'000ull));
  EXPECT_EQ(DmxInputSourceAddress(kUniverse + 1), 0u);
  EXPECT_EQ(DmxInputSourceAddress(kUniverse + 2), 0u) << "no frame yet";
  EXPECT_EQ(DmxInputSourceAddress(40000), 0u) << "out of range";
}

// Readers off the render thread copy a slot's latest frame: fresh frames of
// base + 0..8 only, nothing allocated for a universe never fed.
TEST(ControlDmxStore, SlotCopiesAreFreshFramesOfTheControlUniverses) {
  SetDmxInputProtocol(0);
  constexpr int kBase = 30040;
  SetDmxBaseUniverse(kBase);
  const uint64_t now = HostTimeNs();
  std::vector<uint8_t> bytes(512, 0);
  // Only the last channel is set, so a copy that stops short of 512 bytes is noticed.
  bytes[511] = 77;
  ASSERT_TRUE(StoreDmxDatagram(ArtDmx(kBase, bytes).data(), 18 + 512, Loopback(), now));
  ASSERT_TRUE(StoreDmxDatagram(ArtDmx(kBase + 1, {5, 6}).data(), 20, Loopback(), now - 6'000'000'000ull));
  uint8_t out[512] = {};
  EXPECT_TRUE(CopyDmxInputSlotData(0, out));
  EXPECT_EQ(out[511], 77);
  EXPECT_FALSE(CopyDmxInputSlotData(1, out)) << "older than 5 s";
  uint32_t sender = 0;
  // Unlike the slot copy, this call has no age limit and returns the same six second old frame. It
  // takes a universe number, not a slot relative to the base.
  EXPECT_TRUE(CopyLatestDmxFrame(kBase + 1, out, nullptr, &sender));
  EXPECT_EQ(out[0], 5);
  EXPECT_EQ(sender, 0x7F000001u);
  // Slots run from 0 to 8; the neighbours on both sides are refused.
  for (int slot : {-1, 9}) EXPECT_FALSE(CopyDmxInputSlotData(slot, out)) << slot;
  EXPECT_FALSE(CopyDmxInputSlotData(2, out));
  EXPECT_EQ(FindDmxInputRecord(kDmxProtocolArtNet, kBase + 2), nullptr);
  SetDmxBaseUniverse(0);
}

// Broken and foreign datagrams are counted and dropped, and the frame
// already held stays.
TEST(ControlDmxStore, DatagramChecks) {
  constexpr int kUniverse = 30030;
  // Without readers the bad packets could be dropped merely for being unread, and there would be
  // no held frame to check at the end.
  Read(kDmxProtocolArtNet, kUniverse);
  Read(kDmxProtocolSacn, kUniverse);
  ASSERT_TRUE(Store(ArtDmx(kUniverse, Level(77))));
  ASSERT_TRUE(Store(E131(kUniverse, Level(66))));

  // Each case edits a fresh copy of a valid full packet, so the changed bytes alone decide the
  // result.
  auto art = [](auto edit) {
    auto p = ArtDmx(kUniverse, Level(1));
    edit(p);
    return p;
  };
  auto sacn = [](auto edit) {
    auto p = E131(kUniverse, Level(1));
    edit(p);
    return p;
  };
  // Some cases lie right at a limit: 777 bytes against 776, or 513 channels against 512. The
  // Port-Address case sets just the high byte, so 30030 (0x754E) becomes 0x804E, or 32846. The
  // sACN count includes the start code, so 512 channels give 513, and lowering it by one makes it
  // disagree with the DMP length.
  const struct {
    const char* name;
    std::vector<uint8_t> packet;
    DmxDatagramKind kind;
  } cases[] = {
      {"ArtPoll", art([](auto& p) { p[9] = 0x20; }), DmxDatagramKind::kNotDmx},
      {"not Art-Net", art([](auto& p) { p[7] = 'x'; }), DmxDatagramKind::kNotDmx},
      {"length 1", ArtDmx(kUniverse, {5}), DmxDatagramKind::kMalformed},
      {"length 513", ArtDmx(kUniverse, Channels(513)), DmxDatagramKind::kMalformed},
      {"length past the datagram", art([](auto& p) { p.resize(100); }), DmxDatagramKind::kMalformed},
      {"header cut", art([](auto& p) { p.resize(12); }), DmxDatagramKind::kMalformed},
      {"Port-Address 32768", art([](auto& p) { p[15] = 0x80; }), DmxDatagramKind::kMalformed},
      {"over 776 bytes", art([](auto& p) { p.resize(777); }), DmxDatagramKind::kTooLarge},
      {"sACN start code 0xDD", E131(kUniverse, Level(1), 0xDD), DmxDatagramKind::kNotDmx},
      {"sACN sync packet", sacn([](auto& p) { p[21] = 0x08; }), DmxDatagramKind::kNotDmx},
      {"sACN DMP vector", sacn([](auto& p) { p[117] = 0x03; }), DmxDatagramKind::kMalformed},
      {"sACN address type", sacn([](auto& p) { p[118] = 0xA2; }), DmxDatagramKind::kMalformed},
      {"sACN count past the datagram", sacn([](auto& p) { p.resize(300); }), DmxDatagramKind::kMalformed},
      {"sACN count 0", sacn([](auto& p) { p[123] = 0, p[124] = 0; }), DmxDatagramKind::kMalformed},
      {"sACN universe 0", E131(0, Level(1)), DmxDatagramKind::kMalformed},
      {"sACN universe 64000", E131(64000, Level(1)), DmxDatagramKind::kMalformed},
      {"sACN cut", sacn([](auto& p) { p.resize(100); }), DmxDatagramKind::kMalformed},
      {"sACN post-amble", sacn([](auto& p) { p[3] = 1; }), DmxDatagramKind::kMalformed},
      {"sACN root length 0", sacn([](auto& p) { SetLayer(p, 16, 0); }), DmxDatagramKind::kMalformed},
      {"sACN root length 4000", sacn([](auto& p) { SetLayer(p, 16, 4000); }), DmxDatagramKind::kMalformed},
      {"sACN framing length 0", sacn([](auto& p) { SetLayer(p, 38, 0); }), DmxDatagramKind::kMalformed},
      {"sACN framing length 4000", sacn([](auto& p) { SetLayer(p, 38, 4000); }), DmxDatagramKind::kMalformed},
      {"sACN DMP length 0", sacn([](auto& p) { SetLayer(p, 115, 0); }), DmxDatagramKind::kMalformed},
      {"sACN DMP length 4000", sacn([](auto& p) { SetLayer(p, 115, 4000); }), DmxDatagramKind::kMalformed},
      {"sACN root flags", sacn([](auto& p) { p[16] &= 0x0F; }), DmxDatagramKind::kMalformed},
      {"sACN DMP flags", sacn([](auto& p) { p[115] = 0x30 | (p[115] & 0x0F); }), DmxDatagramKind::kMalformed},
      {"sACN a byte past its layers", sacn([](auto& p) { p.push_back(0); }), DmxDatagramKind::kMalformed},
      {"sACN count short of the DMP length", sacn([](auto& p) { p[124] -= 1; }), DmxDatagramKind::kMalformed},
      {"sACN stream terminated", sacn([](auto& p) { p[112] = 0x40; }), DmxDatagramKind::kSacnTerminated},
      {"sACN synchronisation", SacnSync(), DmxDatagramKind::kNotDmx},
  };
  for (const auto& c : cases) {
    DmxPacketInfo info;
    EXPECT_EQ(ClassifyDmxDatagram(c.packet.data(), c.packet.size(), &info), c.kind) << c.name;
    const DmxInputCounters before = GetDmxInputCounters();
    EXPECT_FALSE(Store(c.packet)) << c.name;
    const DmxInputCounters after = GetDmxInputCounters();
    // The four drop counters are summed, so this shows that a packet is counted exactly once;
    // which kind it is was checked by the classification above.
    EXPECT_EQ(after.notDmx + after.malformed + after.tooLarge + after.terminated,
              before.notDmx + before.malformed + before.tooLarge + before.terminated + 1)
        << c.name;
  }
  // 77 and 66 are the frames stored before the loop, while the broken packets carry other levels,
  // so a partly written frame would be seen here.
  EXPECT_EQ(DmxInputUniverse(kUniverse, kDmxReadArtNet, nullptr, nullptr, nullptr)[0], 77);
  EXPECT_EQ(DmxInputUniverse(kUniverse, kDmxReadSacn, nullptr, nullptr, nullptr)[0], 66);
  // An empty datagram with a null pointer is refused like the others.
  EXPECT_FALSE(StoreDmxDatagram(nullptr, 0, 0, 0));
}

}  // namespace
