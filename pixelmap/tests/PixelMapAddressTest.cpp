// Destinations: address forms, universe ranges, interfaces (in a network
// namespace of the test's own), ArtPoll discovery and its replies.
#include "core/HostTime.h"
#include "pixelmap/tests/PixmapTestKit.h"

namespace pmtest {
namespace {

using zelo::ParseDestinationAddress;

// Tests that never call enter leave ns_ and any_ null and use the base class's receiver rx_
// instead, so TearDown has to work in both cases.
class PixelMapAddresses : public PixmapTest {
 protected:
  // Enters a namespace with eth0 at the address; the Art-Net socket, the
  // interface list and the receiver are made inside it.
  bool enter(const std::string& cidr) {
    // The namespace has to come first, because a socket stays in the network namespace it was
    // created in. The later steps would otherwise see the host's interfaces. ns_ is set even when
    // the next line returns false, which lets ENTER_NAMESPACE dereference it after a failure.
    ns_ = std::make_unique<Namespace>();
    if (!ns_->ready() || !ns_->addVeth(cidr)) return false;
    ScanNetworkInterfaces(nsList_);
    zelo::SetPixelMapInterfaceList(&nsList_);
    zelo::DmxInputSettings dmx;
    dmx.bindAddress = "0.0.0.0";
    dmx.artNetPort = 0;
    zelo::SetDmxInputSettings(dmx);
    zelo::OpenArtNetSocket();
    // A transmit socket opened before this point would still belong to the outer namespace, so it
    // is closed and opened again here.
    zelo::ClosePixelMapTxSocket();
    zelo::OpenPixelMapTxSocket();
    any_ = std::make_unique<Receiver>(true);
    zelo::PixelMapNetSettings net;
    // The three protocols share the one receiver's port, so any_ gets the datagrams whichever
    // protocol a test sends with.
    net.artNetPort = net.kinetPort = net.sacnPort = any_->port();
    zelo::SetPixelMapNetSettings(net);
    return true;
  }
  void TearDown() override {
    any_.reset();
    zelo::ClearAllPixelMappers();
    zelo::CloseArtNetSocket();
    zelo::ClosePixelMapTxSocket();
    // The list handed over in enter is a member of this fixture, so the global pointer is cleared
    // before the fixture goes away.
    zelo::SetPixelMapInterfaceList(nullptr);
    ns_.reset();
    PixmapTest::TearDown();
  }
  std::unique_ptr<Namespace> ns_;
  NetworkInterfaceList nsList_;
  std::unique_ptr<Receiver> any_;
};

// This is a macro because FAIL() returns from the function it stands in; inside a helper it would
// end only the helper and the test would run on.
#define ENTER_NAMESPACE(cidr)                                   \
  do {                                                          \
    if (!enter(cidr)) {                                         \
      PM_REQUIRE_NAMESPACE(*ns_);                               \
      FAIL() << "cannot make the veth pair in the namespace";   \
    }                                                           \
  } while (0)

// An ArtPollReply with the ports' universes (SwOut) under Net and Sub-Net.
Bytes PollReply(int net, int sub, const std::vector<int>& swOut, int numPorts = -1, size_t length = 239) {
  // Bytes not written below stay zero. The 8 bytes of the ID include its terminating null, and the
  // opcode 0x2100 is stored low byte first, unlike the port count, which is high byte first.
  Bytes b(length, 0);
  std::memcpy(b.data(), "Art-Net", 8);
  b[8] = 0x00, b[9] = 0x21;
  b[18] = uint8_t(net), b[19] = uint8_t(sub);
  // A numPorts of -1 takes the count from swOut; any other value is written as given, so a reply
  // can claim more ports than it carries.
  const int n = numPorts < 0 ? int(swOut.size()) : numPorts;
  b[172] = uint8_t(n >> 8), b[173] = uint8_t(n);
  // The length check keeps the writes inside a shortened reply: with length 190 and one port, 190
  // + 0 < 190 is false and no port is written.
  for (size_t i = 0; i < swOut.size() && 190 + i < length; ++i) {
    b[174 + i] = 0x80;
    b[190 + i] = uint8_t(swOut[i]);
  }
  return b;
}

TEST_F(PixelMapAddresses, AddressForms) {
  NetworkInterfaceList none;
  struct Case {
    const char* text;
    uint32_t address;
    bool byName, bySubnet, locked;
    int unicast;
  } cases[] = {
      {"2.0.0.1", 0x02000001, false, false, false, 0},
      {"2130706433", 0x7F000001, false, false, false, 0},
      {"10.0.0.xxx subnet", 0x0A0000FF, false, true, false, 0},
      {"10.x.x.x SUBNET", 0x0AFFFFFF, false, true, false, 0},
      {"Local", 0x7F000001, true, false, false, 0},
      {"2.0.0.1+2.0.0.2", 0x02000001, false, false, true, 2},
      {"1.1.1.1+1.1.1.2+1.1.1.3+1.1.1.4+1.1.1.5", 0x01010101, false, false, true, 4},
      {"1.1.1.1+nowhere+1.1.1.3", 0x01010101, false, false, true, 1},
      {"nowhere", 0, false, false, false, 0},
      {"None", 0, false, false, false, 0},
  };
  for (const Case& c : cases) {
    const zelo::ParsedDestination d = ParseDestinationAddress(c.text, &none);
    EXPECT_EQ(d.address, c.address) << c.text;
    EXPECT_EQ(d.byName, c.byName) << c.text;
    EXPECT_EQ(d.bySubnet, c.bySubnet) << c.text;
    EXPECT_EQ(d.locked, c.locked) << c.text;
    EXPECT_EQ(d.unicastCount, c.unicast) << c.text;
  }
}

TEST_F(PixelMapAddresses, UniverseRangesOfTheProtocols) {
  Value dest(zelo::Dictionary{});
  dest.set("default", Value::dictionary({{"Art-Net", "127.0.0.1"}, {"sACN", "127.0.0.1"}}));
  // The values sit on both sides of each limit: Art-Net accepts 32767 but not 32768, and sACN
  // accepts 63999 but neither 0 nor 64000.
  load(PixelMap({Context({Fixture(1, "32767", "Art-Net", {{1, 1}}), Fixture(1, "32768", "Art-Net", {{1, 1}}),
                          Fixture(1, "0", "sACN", {{1, 1}}), Fixture(1, "64000", "sACN", {{1, 1}}),
                          Fixture(1, "63999", "sACN", {{1, 1}})})},
                dest));
  EXPECT_NE(zelo::PixelMapUniverse("Art-Net.32767"), nullptr);
  EXPECT_NE(zelo::PixelMapUniverse("sACN.63999"), nullptr);
  const auto errors = zelo::ZeloPixelMapper::errors();
  for (const char* key : {"Art-Net.32768", "sACN.0", "sACN.64000"})
    EXPECT_NE(std::find(errors.begin(), errors.end(), std::string("Universe not found: ") + key), errors.end())
        << key;
  // Fixtures on an unusable universe still get their pixels; nothing is sent.
  EXPECT_EQ(mapper()->pixelCount(), 5);
  sendAll();
  EXPECT_EQ(rx_.drain().size(), 2u);
}

TEST_F(PixelMapAddresses, ArtPollRepliesAreBoundedAndUseTheFullPortAddress) {
  zelo::GetAppMirrors().pixmapArtPollDisable.store(false);
  zelo::ClearPollTable();
  // Net 1, Sub-Net 2, SwOut 3: Port-Address 0x123.
  const Bytes reply = PollReply(1, 2, {3, 4});
  zelo::ProcessArtPollReply(reply.data(), reply.size(), 0x7F000005);
  auto table = zelo::CopyPollTable();
  ASSERT_FALSE(table.entries.empty());
  EXPECT_EQ(table.entries[0x123].count, 1);
  EXPECT_EQ(table.entries[0x123].nodes[0], 0x7F000005u);
  EXPECT_EQ(table.entries[0x124].count, 1);
  // SwOut 3 alone must not be used as the key: the entry is 1 << 8 | 2 << 4 | 3 = 0x123.
  EXPECT_EQ(table.entries[3].count, 0);
  // A lying port count reads at most four ports; a short or foreign datagram is dropped.
  const Bytes lying = PollReply(0, 0, {1, 2, 3, 4}, 65535);
  zelo::ProcessArtPollReply(lying.data(), lying.size(), 0x7F000006);
  const Bytes shortReply = PollReply(0, 0, {7}, 1, 190);
  zelo::ProcessArtPollReply(shortReply.data(), shortReply.size(), 0x7F000007);
  Bytes wrongOp = PollReply(0, 0, {8});
  // This turns the opcode from 0x2100 into 0x2000, ArtPoll itself, which is not a reply.
  wrongOp[9] = 0x20;
  zelo::ProcessArtPollReply(wrongOp.data(), wrongOp.size(), 0x7F000008);
  table = zelo::CopyPollTable();
  for (int u = 1; u <= 4; ++u) EXPECT_EQ(table.entries[size_t(u)].count, 1) << u;
  EXPECT_EQ(table.entries[7].count, 0);
  EXPECT_EQ(table.entries[8].count, 0);
  // The same node twice counts once; past 16 nodes only the count grows.
  for (uint32_t n = 0; n < 20; ++n) zelo::RecordPollReplyNode(9, 0x0A000000 + n);
  // The repeated address is the first one noted, so it is among the 16 kept and the count stays at
  // 20.
  zelo::RecordPollReplyNode(9, 0x0A000000);
  table = zelo::CopyPollTable();
  EXPECT_EQ(table.entries[9].count, 20);
  // Disabled: nothing is noted.
  zelo::GetAppMirrors().pixmapArtPollDisable.store(true);
  const Bytes later = PollReply(0, 0, {10});
  zelo::ProcessArtPollReply(later.data(), later.size(), 0x7F000009);
  EXPECT_EQ(zelo::CopyPollTable().entries[10].count, 0);
}

TEST_F(PixelMapAddresses, SacnByInterfaceNameGoesToTheUniversesGroup) {
  ENTER_NAMESPACE("10.0.0.5/24");
  ASSERT_TRUE(any_->join(0xEFFF0100, 0x0A000005));
  load(PixelMap({Context({Fixture(1, "256", "sACN", {{1, 1}})})}, Destinations("sACN", "256", "eth0")));
  zelo::ZeloPixelMapUniverse* u = zelo::PixelMapUniverse("sACN.256");
  ASSERT_NE(u, nullptr);
  EXPECT_TRUE(u->byName());
  EXPECT_EQ(u->multicastAddress(), 0xEFFF0100u);
  sendAll();
  auto p = any_->receive();
  ASSERT_TRUE(p);
  EXPECT_EQ(p->to, 0xEFFF0100u);
  // A full sACN packet: 126 bytes up to and including the start code, then 512 slots.
  EXPECT_EQ(p->bytes.size(), 638u);
  EXPECT_EQ(zelo::PixelMapStatusText(), "Pixel Mapping 1 pixels on eth0");
}

TEST_F(PixelMapAddresses, ASubnetTheInterfaceDoesNotMatchIsReported) {
  ENTER_NAMESPACE("10.0.0.5/16");
  load(PixelMap({Context({Fixture(1, "0", "Art-Net", {{1, 1}})})}, Destinations("Art-Net", "0", "10.0.0.xxx subnet")));
  zelo::ZeloPixelMapUniverse* u = zelo::PixelMapUniverse("Art-Net.0");
  ASSERT_NE(u, nullptr);
  EXPECT_EQ(u->ipAddress(), 0x0A0000FFu);
  EXPECT_TRUE(u->bySubnet());
  EXPECT_EQ(u->subnetMaskWarning(), "Error: subnet mask 255.255.0.0 does not match Pixel Map '10.0.0.xxx subnet'");
}

TEST_F(PixelMapAddresses, PollNodesTurnIntoUnicastsOrTheSubnetBroadcast) {
  ENTER_NAMESPACE("10.0.0.5/24");
  for (int n = 11; n <= 16; ++n) RunCommand({"ip", "addr", "add", "10.0.0." + std::to_string(n) + "/32", "dev", "lo"});
  zelo::GetAppMirrors().pixmapArtPollDisable.store(false);
  // ArtPoll goes to the subnet's broadcast address when the map loads.
  load(PixelMap({Context({Fixture(1, "0", "Art-Net", {{1, 1}})})}, Destinations("Art-Net", "0", "10.0.0.255")));
  zelo::ZeloPixelMapUniverse* u = zelo::PixelMapUniverse("Art-Net.0");
  ASSERT_NE(u, nullptr);
  EXPECT_FALSE(u->locked());
  // Taking the poll off the receiver here also keeps it out of the destinations collected in the
  // loop below.
  auto poll = any_->receive();
  ASSERT_TRUE(poll);
  EXPECT_EQ(poll->bytes.size(), 18u);
  EXPECT_EQ(poll->to, 0x0A0000FFu);
  // Two nodes get a unicast each, while six are replaced by one broadcast to 10.0.0.255.
  struct Case {
    int nodes;
    std::vector<uint32_t> to;
  } cases[] = {{2, {0x0A00000B, 0x0A00000C}}, {6, {0x0A0000FF}}};
  for (const Case& c : cases) {
    // Without clearing, the nodes of the first case would still be in the table for the second.
    zelo::ClearPollTable();
    for (int n = 0; n < c.nodes; ++n) {
      const Bytes reply = PollReply(0, 0, {0});
      zelo::ProcessArtPollReply(reply.data(), reply.size(), 0x0A00000B + uint32_t(n));
    }
    zelo::RecordPollReplyNode(0, 0x0B000001);  // outside the subnet: not a destination
    u->processPollResults(zelo::CopyPollTable());
    sendAll();
    std::vector<uint32_t> to;
    for (auto& p : any_->drain()) to.push_back(p.to);
    // The order in which the nodes are sent to is not part of the expectation.
    std::sort(to.begin(), to.end());
    EXPECT_EQ(to, c.to) << c.nodes;
  }
  // TearDown does not touch this flag, so the test sets it back itself.
  zelo::GetAppMirrors().pixmapArtPollDisable.store(true);
}

}  // namespace
}  // namespace pmtest
