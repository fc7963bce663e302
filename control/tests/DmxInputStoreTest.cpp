#include <gtest/gtest.h>

#include "control/DmxInputStore.h"
#include "control/tests/CaptureLog.h"
#include "control/tests/DmxTestSupport.h"
#include "core/HostTime.h"

using namespace zelo;
using controltest::ArtDmx;
using controltest::Channels;
using controltest::E131;
using controltest::Loopback;

namespace {

bool Store(const std::vector<uint8_t>& packet, uint64_t when = HostTimeNs()) {
  return StoreDmxDatagram(packet.data(), packet.size(), controltest::Loopback(), when);
}

std::vector<uint8_t> Level(uint8_t value) {
  return Channels(512, value);
}

TEST(ControlDmxStore, NeverFedUniverseReadsNullAndIsAllocated) {
  constexpr int kUniverse = 30001;
  ASSERT_EQ(FindDmxInputRecord(kDmxProtocolArtNet, kUniverse), nullptr);
  uint64_t time = 99;
  bool drained = true;
  uint32_t sender = 99;
  EXPECT_EQ(DmxInputUniverse(kUniverse, kDmxReadArtNet, &time, &drained, &sender), nullptr);
  EXPECT_EQ(time, 0u);
  EXPECT_FALSE(drained);
  EXPECT_EQ(sender, 0u);
  EXPECT_NE(FindDmxInputRecord(kDmxProtocolArtNet, kUniverse), nullptr);

  for (int protocol : {3, -2}) EXPECT_EQ(DmxInputUniverse(1, protocol, &time, &drained, &sender), nullptr);
  EXPECT_EQ(DmxInputUniverse(32768, kDmxReadArtNet, nullptr, nullptr, nullptr), nullptr);
  EXPECT_EQ(DmxInputUniverse(0, kDmxReadSacn, nullptr, nullptr, nullptr), nullptr);
  EXPECT_EQ(DmxInputUniverse(64000, kDmxReadSacn, nullptr, nullptr, nullptr), nullptr);
}

TEST(ControlDmxStore, QueuedReadsFollowTheWriteIndex) {
  constexpr int kUniverse = 30002;
  bool drained = false;
  ASSERT_TRUE(Store(ArtDmx(kUniverse, Level(1))));
  ASSERT_NE(DmxInputUniverse(kUniverse, kDmxReadArtNet, nullptr, &drained, nullptr), nullptr);
  EXPECT_TRUE(drained);

  ASSERT_TRUE(Store(ArtDmx(kUniverse, Level(2))));
  ASSERT_TRUE(Store(ArtDmx(kUniverse, Level(3))));
  const uint8_t* first = DmxInputUniverse(kUniverse, kDmxReadArtNet, nullptr, &drained, nullptr);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first[0], 2);
  EXPECT_FALSE(drained);
  const uint8_t* second = DmxInputUniverse(kUniverse, kDmxReadArtNet, nullptr, &drained, nullptr);
  EXPECT_EQ(second[0], 3);
  EXPECT_TRUE(drained);
  const uint8_t* third = DmxInputUniverse(kUniverse, kDmxReadArtNet, nullptr, &drained, nullptr);
  EXPECT_EQ(third, second);
  EXPECT_TRUE(drained);
  // The latest read does not move the queue.
  EXPECT_EQ(DmxInputUniverse(kUniverse, kDmxReadArtNet, nullptr, nullptr, nullptr)[0], 3);
}

// With seven frames unread the next one would overwrite the entry the frame
// driver is reading: it is dropped and counted instead.
TEST(ControlDmxStore, AFullQueueDropsTheNewFrame) {
  constexpr int kUniverse = 30003;
  bool drained = false;
  ASSERT_TRUE(Store(ArtDmx(kUniverse, Level(100))));
  const uint8_t* reading = DmxInputUniverse(kUniverse, kDmxReadArtNet, nullptr, &drained, nullptr);
  ASSERT_EQ(reading[0], 100);
  for (uint8_t v = 1; v <= 7; ++v) ASSERT_TRUE(Store(ArtDmx(kUniverse, Level(v))));
  const uint64_t fullBefore = GetDmxInputCounters().queueFull;
  EXPECT_FALSE(Store(ArtDmx(kUniverse, Level(8))));
  EXPECT_EQ(GetDmxInputCounters().queueFull, fullBefore + 1);
  EXPECT_EQ(reading[0], 100) << "the entry being read was rewritten";
  EXPECT_EQ(reading[511], 100);
  for (uint8_t v = 1; v <= 7; ++v) {
    EXPECT_EQ(DmxInputUniverse(kUniverse, kDmxReadArtNet, nullptr, &drained, nullptr)[0], v);
  }
  EXPECT_TRUE(drained);
}

TEST(ControlDmxStore, ChannelsAPacketLacksReadZero) {
  constexpr int kUniverse = 30004;
  ASSERT_TRUE(Store(ArtDmx(kUniverse, Level(0xFF))));
  ASSERT_TRUE(Store(ArtDmx(kUniverse, {9, 8, 7, 6})));
  const uint8_t* data = DmxInputUniverse(kUniverse, kDmxReadArtNet, nullptr, nullptr, nullptr);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data[3], 6);
  for (int i = 4; i < 512; ++i) ASSERT_EQ(data[i], 0) << i;

  constexpr int kSacnUniverse = 30004;
  ASSERT_TRUE(Store(E131(kSacnUniverse, Level(0xEE))));
  ASSERT_TRUE(Store(E131(kSacnUniverse, {1})));
  const uint8_t* sacn = DmxInputUniverse(kSacnUniverse, kDmxReadSacn, nullptr, nullptr, nullptr);
  EXPECT_EQ(sacn[0], 1);
  EXPECT_EQ(sacn[1], 0);
  EXPECT_EQ(sacn[511], 0);
}

TEST(ControlDmxStore, BaseUniverseAndProtocol) {
  SetDmxInputProtocol(1);
  SetDmxBaseUniverse(5);
  SetDmxBaseUniverse(0);
  EXPECT_EQ(DmxBaseUniverse(), 5) << "0 is no sACN universe";
  SetDmxInputProtocol(7);
  EXPECT_EQ(DmxInputProtocol(), kDmxProtocolArtNet);
  SetDmxBaseUniverse(32768);
  EXPECT_EQ(DmxBaseUniverse(), 5);
  SetDmxBaseUniverse(0);
  EXPECT_EQ(DmxBaseUniverse(), 0);

  // Read 0 adds the base; read -1 does not.
  constexpr int kBase = 30010;
  ASSERT_TRUE(Store(ArtDmx(kBase + 2, {42, 0})));
  SetDmxBaseUniverse(kBase);
  ASSERT_NE(DmxInputUniverse(2, kDmxReadCurrentWithBase, nullptr, nullptr, nullptr), nullptr);
  EXPECT_EQ(DmxInputUniverse(2, kDmxReadCurrentWithBase, nullptr, nullptr, nullptr)[0], 42);
  EXPECT_EQ(DmxInputUniverse(kBase + 2, kDmxReadCurrent, nullptr, nullptr, nullptr)[0], 42);
  SetDmxBaseUniverse(0);
}

TEST(ControlDmxStore, SourceAddressIsFreshForFiveSeconds) {
  SetDmxInputProtocol(0);
  constexpr int kUniverse = 30020;
  const uint64_t now = HostTimeNs();
  ASSERT_TRUE(StoreDmxDatagram(ArtDmx(kUniverse, {1, 2}).data(), 20, htonl(0x0A000102), now));
  EXPECT_EQ(DmxInputSourceAddress(kUniverse), 0x0A000102u);
  uint32_t sender = 0;
  DmxInputUniverse(kUniverse, kDmxReadArtNet, nullptr, nullptr, &sender);
  EXPECT_EQ(sender, 0x0A000102u) << "host byte order";

  ASSERT_TRUE(StoreDmxDatagram(ArtDmx(kUniverse + 1, {1, 2}).data(), 20, Loopback(), now - 6'000'000'000ull));
  EXPECT_EQ(DmxInputSourceAddress(kUniverse + 1), 0u);
  EXPECT_EQ(DmxInputSourceAddress(kUniverse + 2), 0u) << "no frame yet";
  EXPECT_EQ(DmxInputSourceAddress(40000), 0u) << "out of range";
}

// Broken and foreign datagrams are counted and dropped, and the frame
// already held stays.
TEST(ControlDmxStore, DatagramChecks) {
  constexpr int kUniverse = 30030;
  ASSERT_TRUE(Store(ArtDmx(kUniverse, Level(77))));
  ASSERT_TRUE(Store(E131(kUniverse, Level(66))));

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
  };
  for (const auto& c : cases) {
    DmxPacketInfo info;
    EXPECT_EQ(ClassifyDmxDatagram(c.packet.data(), c.packet.size(), &info), c.kind) << c.name;
    const DmxInputCounters before = GetDmxInputCounters();
    EXPECT_FALSE(Store(c.packet)) << c.name;
    const DmxInputCounters after = GetDmxInputCounters();
    EXPECT_EQ(after.notDmx + after.malformed + after.tooLarge,
              before.notDmx + before.malformed + before.tooLarge + 1)
        << c.name;
  }
  EXPECT_EQ(DmxInputUniverse(kUniverse, kDmxReadArtNet, nullptr, nullptr, nullptr)[0], 77);
  EXPECT_EQ(DmxInputUniverse(kUniverse, kDmxReadSacn, nullptr, nullptr, nullptr)[0], 66);
  EXPECT_FALSE(StoreDmxDatagram(nullptr, 0, 0, 0));
}

}  // namespace
