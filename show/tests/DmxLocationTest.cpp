/*
 * Checks how dictionaries describing a network output become locations in a list, and what an
 * Art-Net location then holds. ParseNetworkLocation reads a dictionary into a record;
 * FindOrCreateDmxLocation returns the matching location of the list or puts a new one at its head,
 * and gives null for protocols other than Art-Net. Tests use lists of their own, but blind mode
 * and the registered queue are shared by the whole process, so the tests that set them end by
 * switching blind mode off and registering a null queue. The last test has tshark dissect a
 * packet, so that an outside program judges the header too.
 */
#include "show/DmxLocation.h"

#include <gtest/gtest.h>
#include <pcap/pcap.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/PlaythreadQueue.h"
#include "show/tests/SystemLogLines.h"
#include "testkit/Environment.h"
#include "testkit/TempDir.h"

namespace {

using zelo::Value;

// The location's universe is the sum of the two numbers. Without an ip the key is left out of the
// dictionary and the location gets kDefaultLocationAddress.
Value ArtNet(int universe, int offset, const char* ip = nullptr) {
  Value d = Value::dictionary({{"Protocol", "ArtNet"}, {"Universe", universe}, {"UniverseOffsetV4", offset}});
  if (ip) d.set("IP_addr", ip);
  return d;
}

TEST(DmxLocationTest, ArtNetLocationHoldsAnArtDmxPacket) {
  DmxLocationList list;
  NetworkLocation* location = FindOrCreateDmxLocation(list, ArtNet(3, 256));
  ASSERT_NE(location, nullptr);
  DmxLocation* artNet = location->asArtNet();
  ASSERT_NE(artNet, nullptr);
  EXPECT_EQ(location->record.protocol, kProtocolArtNet);
  EXPECT_EQ(location->record.port, kArtNetLocationPort);
  EXPECT_EQ(location->record.universe, 259);
  EXPECT_EQ(location->record.address, kDefaultLocationAddress);
  // Byte orders are mixed: the opcode 0x5000 has its low byte first, protocol version 14 its high
  // byte first. The universe again starts low, 3 then 1, which is 1 * 256 + 3 = 259. The last two
  // bytes are the length, still 0 in a new packet.
  const uint8_t expected[kArtDmxHeaderBytes] = {'A',  'r',  't',  '-', 'N', 'e', 't', 0, 0x00,
                                                0x50, 0x00, 0x0E, 1,   1,   3,   1,   0, 0};
  const auto* packet = reinterpret_cast<const uint8_t*>(&artNet->packet);
  EXPECT_EQ(std::memcmp(packet, expected, sizeof expected), 0);
  EXPECT_EQ(location->dmxData, packet + kArtDmxHeaderBytes) << "fixtures write into the packet's data";
  EXPECT_EQ(location->changed, 1);
  EXPECT_EQ(location->mergeFrame, nullptr);
  EXPECT_EQ(location->dataLength, 512);
  ASSERT_NE(location->passthrough, nullptr);
  EXPECT_TRUE(location->passthrough->stale);
  EXPECT_TRUE(location->passthrough->staleLog);
}

TEST(DmxLocationTest, SameDictionaryFindsTheSameLocation) {
  DmxLocationList list;
  NetworkLocation* first = FindOrCreateDmxLocation(list, ArtNet(1, 0));
  Value again = ArtNet(1, 0);
  again.set("enablePassthroughArtnet", true);
  again.set("passthroughArtnetUniv", "5");
  EXPECT_EQ(FindOrCreateDmxLocation(list, again), first);
  EXPECT_EQ(first->record.passthroughArtnet, 1) << "the flags follow the latest dictionary";
  EXPECT_EQ(first->record.passthroughUniverse, 5);
  EXPECT_EQ(list.count(), 1u);

  NetworkLocation* other = FindOrCreateDmxLocation(list, ArtNet(1, 0, "10.0.0.9"));
  ASSERT_NE(other, nullptr);
  EXPECT_NE(other, first);
  EXPECT_EQ(list.first(), other) << "new locations go to the head";
  EXPECT_EQ(other->record.address, 0x0A000009u);
  EXPECT_EQ(list.count(), 2u);
}

TEST(DmxLocationTest, ProtocolsAndBadDictionaries) {
  SystemLogLines log;
  // Each row gives a dictionary and the record expected from it. Numbers may be text, sACN ignores
  // the port it is given, and 32767 is the highest Art-Net universe: 32767 + 1 and 0 - 1 both make
  // the whole record invalid.
  const struct {
    Value dict;
    int32_t protocol;
    int32_t port;
    int32_t universe;
  } cases[] = {
      {Value::dictionary({{"Protocol", "OSC UDP"}, {"IP_port", 9000}}), kProtocolOsc, 9000, 0},
      {Value::dictionary({{"Protocol", "sACN"}, {"IP_port", 9000}, {"Universe", 12}}), kProtocolSacn, 0, 12},
      {Value::dictionary({{"Protocol", "ShowControl"}, {"Universe", "7"}}), kProtocolShowControl, 0, 7},
      {Value::dictionary({{"Protocol", "SerialOverEthernet TCP"}, {"IP_port", "4001"}}),
       kProtocolSerialOverEthernetTcp, 4001, 0},
      {Value::dictionary({{"Protocol", "SerialOverEthernet UDP"}}), kProtocolSerialOverEthernet, 0, 0},
      {Value::dictionary({{"Protocol", "Bogus"}}), kProtocolInvalid, 0, 0},
      {Value::dictionary({{"Universe", 1}}), kProtocolInvalid, 0, 0},
      {ArtNet(32767, 1), kProtocolInvalid, 0, 0},
      {ArtNet(0, -1), kProtocolInvalid, 0, 0},
      {ArtNet(32767, 0, ""), kProtocolArtNet, kArtNetLocationPort, 32767},
  };
  DmxLocationList list;
  for (const auto& c : cases) {
    NetworkLocationRecord r;
    ParseNetworkLocation(r, c.dict);
    EXPECT_EQ(r.protocol, c.protocol);
    EXPECT_EQ(r.port, c.port);
    EXPECT_EQ(r.universe, c.universe);
    if (r.protocol != kProtocolInvalid) {
      EXPECT_EQ(r.address, kDefaultLocationAddress);
    }
    // Rows with a valid protocol other than Art-Net parse well and still get null here, so a null
    // result does not mean a bad dictionary.
    EXPECT_EQ(FindOrCreateDmxLocation(list, c.dict) != nullptr, c.protocol == kProtocolArtNet);
  }
  EXPECT_EQ(list.count(), 1u) << "only Art-Net makes locations";
  EXPECT_GE(log.count("Error - Protocol 'Bogus' not valid"), 1);
  EXPECT_GE(log.count("Art-Net universe 32768 not valid"), 1);
}

TEST(DmxLocationTest, CopyFirstFrameTakesTheFirstArtNetLocation) {
  DmxLocationList list;
  NetworkLocationRecord sacn;
  sacn.protocol = kProtocolSacn;
  list.addAtHead(std::make_unique<NetworkLocation>(sacn));
  std::array<uint8_t, 162> block;
  block.fill(0xAB);
  // The list is not empty, but its only location is sACN. The copy has to pass over it and leave
  // the block as it was, not zero it.
  CopyFirstDmxLocationFrame(list, block.data(), block.size());
  EXPECT_EQ(block[0], 0xAB) << "no Art-Net location: untouched";

  NetworkLocation* older = FindOrCreateDmxLocation(list, ArtNet(1, 0));
  NetworkLocation* newer = FindOrCreateDmxLocation(list, ArtNet(2, 0));
  older->dmxData[0] = 1;
  newer->dmxData[0] = 2;
  newer->dmxData[161] = 9;
  newer->dmxData[162] = 10;
  CopyFirstDmxLocationFrame(list, block.data(), block.size());
  EXPECT_EQ(block[0], 2) << "list order: the newest first";
  EXPECT_EQ(block[161], 9);

  std::vector<uint8_t> big(1000, 0xCD);
  // The request for 1000 bytes is cut to 512. Slot 511 changes from 0xCD to the location's 0, and
  // the byte after it keeps its fill.
  CopyFirstDmxLocationFrame(list, big.data(), big.size());
  EXPECT_EQ(big[511], 0);
  EXPECT_EQ(big[512], 0xCD) << "never more than the 512 slots";
}

TEST(DmxLocationTest, BlindModeSnapshotsArtNetPackets) {
  SystemLogLines log;
  DmxLocationList list;
  NetworkLocationRecord osc;
  osc.protocol = kProtocolOsc;
  // A location without a packet stands in the list as well, so the blind switch has to log it, go
  // on and still reach the Art-Net one.
  list.addAtHead(std::make_unique<NetworkLocation>(osc));
  DmxLocation* artNet = FindOrCreateDmxLocation(list, ArtNet(4, 0))->asArtNet();
  artNet->dmxData[10] = 200;
  SetDmxBlindMode(list, true);
  EXPECT_TRUE(IsDmxBlindMode());
  EXPECT_EQ(artNet->blind, 1);
  EXPECT_EQ(artNet->blindSnapshot.data[10], 200);
  artNet->dmxData[10] = 50;
  EXPECT_EQ(artNet->blindSnapshot.data[10], 200) << "the snapshot keeps what was shown";
  EXPECT_EQ(log.count("Blind mode not implemented for non-artnet devices"), 1);
  SetDmxBlindMode(list, false);
  EXPECT_FALSE(IsDmxBlindMode());
  EXPECT_EQ(artNet->blind, 0);
}

TEST(DmxLocationTest, RegisteringTheQueueStartsAnEmptyList) {
  DmxLocationList list;
  FindOrCreateDmxLocation(list, ArtNet(1, 0));
  list.generation = 7;
  zelo::PlaythreadQueue queue;
  RegisterPlaythreadQueue(list, &queue);
  EXPECT_EQ(list.first(), nullptr);
  EXPECT_EQ(list.generation, DmxLocationList::kFirstGeneration);
  EXPECT_EQ(RegisteredPlaythreadQueue(), &queue);
  EXPECT_EQ(RegisteredDmxLocationList(), &list);
  // The queue is a local object, so its pointer is taken out of the registration before the queue
  // is destroyed.
  RegisterPlaythreadQueue(list, nullptr);
}

// Ethernet, IPv4 and UDP headers from 127.0.0.1 to 127.0.0.1:6454.
std::vector<uint8_t> UdpFrame(const uint8_t* payload, size_t size) {
  std::vector<uint8_t> f(14 + 20 + 8 + size, 0);
  f[12] = 0x08;  // IPv4
  uint8_t* ip = &f[14];
  // The IP length covers its own header, the UDP header and the payload, high byte first. A
  // payload of 530 gives 558, written as 0x02 0x2E.
  const size_t ipLength = 20 + 8 + size;
  ip[0] = 0x45;
  ip[2] = static_cast<uint8_t>(ipLength >> 8);
  ip[3] = static_cast<uint8_t>(ipLength);
  ip[8] = 64;
  ip[9] = 17;  // UDP
  const uint8_t loopback[4] = {127, 0, 0, 1};
  std::memcpy(ip + 12, loopback, 4);
  std::memcpy(ip + 16, loopback, 4);
  uint32_t sum = 0;
  // The checksum adds the header's ten 16-bit words, folds the carries back in and stores the
  // complement. It must come after the other header fields are set and while its own two bytes are
  // still 0.
  for (int i = 0; i < 20; i += 2) sum += (ip[i] << 8) | ip[i + 1];
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  ip[10] = static_cast<uint8_t>(~sum >> 8);
  ip[11] = static_cast<uint8_t>(~sum);
  uint8_t* udp = ip + 20;
  udp[0] = udp[2] = static_cast<uint8_t>(kArtNetLocationPort >> 8);
  udp[1] = udp[3] = static_cast<uint8_t>(kArtNetLocationPort & 0xFF);
  udp[4] = static_cast<uint8_t>((8 + size) >> 8);
  udp[5] = static_cast<uint8_t>(8 + size);
  std::memcpy(udp + 8, payload, size);
  return f;
}

TEST(DmxLocationTest, PacketDissectsAsArtDmx) {
  if (std::system("command -v tshark >/dev/null 2>&1") != 0) TESTKIT_SKIP_OR_FAIL("tshark is not installed");
  DmxLocationList list;
  DmxLocation* location = FindOrCreateDmxLocation(list, ArtNet(3, 256))->asArtNet();
  ASSERT_NE(location, nullptr);
  const auto frame = UdpFrame(reinterpret_cast<const uint8_t*>(&location->packet), kArtDmxPacketBytes);

  testkit::TempDir dir;
  const std::string path = (dir / "artdmx.pcap").string();
  // A dead handle has only a link type and a snapshot length, so writing the file needs no network
  // device and no rights to capture. The Ethernet link type matches the 14 bytes in front of the
  // IP header.
  pcap_t* dead = pcap_open_dead(DLT_EN10MB, 65535);
  ASSERT_NE(dead, nullptr);
  pcap_dumper_t* dumper = pcap_dump_open(dead, path.c_str());
  ASSERT_NE(dumper, nullptr);
  pcap_pkthdr header{};
  header.caplen = header.len = static_cast<bpf_u_int32>(frame.size());
  pcap_dump(reinterpret_cast<u_char*>(dumper), &header, frame.data());
  // Closing the dumper writes out what is buffered. tshark opens the file by its path below and
  // would otherwise find it incomplete.
  pcap_dump_close(dumper);
  pcap_close(dead);

  const std::string command = "tshark -r '" + path + "' -V 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string text;
  char buf[4096];
  while (size_t n = fread(buf, 1, sizeof buf, pipe)) text.append(buf, n);
  pclose(pipe);
  // The dissector shows net and sub-universe together: 1 << 8 | 3.
  for (const char* field :
       {"OpCode: ArtDMX (0x5000)", "ProtVer: 14", "Sequence: 1", "Physical: 1", "Universe: 259", "Length: 0"})
    EXPECT_NE(text.find(field), std::string::npos) << field << " in\n" << text;
}

}  // namespace
