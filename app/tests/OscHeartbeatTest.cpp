// The OSC heartbeat over a real UDP socket to a listener on 127.0.0.1.
#include <unistd.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>

#include "app/AppServices.h"
#include "app/OscHeartbeat.h"
#include "app/tests/ControllerFixture.h"
#include "testkit/Environment.h"
#include "testkit/LoopbackPeer.h"

namespace {

using namespace zelo;
using apptest::CaptureStdout;
using apptest::Count;

// The padded OSC strings of a datagram, then its last 4 bytes as an integer.
struct Beat {
  // Decode stores at most four strings here, enough for an address, its type tags and two string
  // arguments.
  std::vector<std::string> strings;
  int32_t last = 0;
};
// Each string ends at its first zero byte, and the cursor then moves to the next multiple of four,
// as OSC pads its strings. Stopping after four strings keeps the integer behind them from being
// read as text. Input shorter than four bytes gives no strings and leaves `last` at 0.
Beat Decode(const std::vector<uint8_t>& bytes) {
  Beat b;
  size_t at = 0;
  while (at + 4 <= bytes.size() && b.strings.size() < 4) {
    std::string s;
    while (at < bytes.size() && bytes[at] != 0) s += static_cast<char>(bytes[at++]);
    b.strings.push_back(s);
    // `at` stands on the terminating zero. "/zelo/heartbeat" ends at 15 and moves on to 16; ",ssi"
    // ends at 20 and moves on to 24, because a string whose length is a multiple of four still
    // carries a full group of zeros.
    at = (at / 4 + 1) * 4;
  }
  if (bytes.size() >= 4) {
    const uint8_t* p = bytes.data() + bytes.size() - 4;
    // OSC integers are big-endian, so the bytes 0, 0, 0, 1 give 1.
    b.last = static_cast<int32_t>((p[0] << 24) | (p[1] << 16) | (p[2] << 8) | p[3]);
  }
  return b;
}

// A capture file of one IPv4/UDP datagram from 127.0.0.1 to 127.0.0.1.
void WritePcap(const std::filesystem::path& file, const std::vector<uint8_t>& payload, uint16_t port) {
  std::vector<uint8_t> b;
  // The capture file's own headers are written little-endian. The magic number below comes out as
  // d4 c3 b2 a1, from which a reader learns the byte order of those headers.
  auto le32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  // IP and UDP header fields are in network order, high byte first, whatever the order of the
  // file's headers.
  auto be16 = [&](uint16_t v) {
    b.push_back(static_cast<uint8_t>(v >> 8));
    b.push_back(static_cast<uint8_t>(v));
  };
  // With this link type a packet starts directly at its IP header, so no Ethernet header is
  // written.
  constexpr uint32_t kLinkTypeRawIp = 101;
  le32(0xa1b2c3d4);
  b.insert(b.end(), {2, 0, 4, 0});
  le32(0);
  le32(0);
  le32(65535);
  le32(kLinkTypeRawIp);
  // The UDP length counts its own 8 header bytes and the IP length adds 20 more: a payload of 40
  // bytes gives 48 and 68. The payload must fit a real datagram, as both lengths are cut to 16
  // bits.
  const uint16_t udpLength = static_cast<uint16_t>(8 + payload.size());
  const uint16_t ipLength = static_cast<uint16_t>(20 + udpLength);
  // The record header holds a time of zero, then the captured and the original length, which are
  // equal because nothing is cut off.
  le32(0);
  le32(0);
  le32(ipLength);
  le32(ipLength);
  // 0x45 is IP version 4 with a header of five 32-bit words, the 20 bytes counted in ipLength.
  b.insert(b.end(), {0x45, 0});
  be16(ipLength);
  b.insert(b.end(), {0, 0, 0, 0, 64, 17, 0, 0, 127, 0, 0, 1, 127, 0, 0, 1});
  be16(40000);
  be16(port);
  be16(udpLength);
  // A UDP checksum of zero over IPv4 means that none was computed.
  be16(0);
  b.insert(b.end(), payload.begin(), payload.end());
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

class OscHeartbeatTest : public apptest::ControllerFixture {};

// The datagram goes through tshark's decoder, so the wire format is judged independently of Decode
// above.
TEST_F(OscHeartbeatTest, AnOscDecoderReadsTheBeat) {
  if (access("/usr/bin/tshark", X_OK) != 0) TESTKIT_SKIP_OR_FAIL("no tshark here");
  testkit::UdpPeer listener;
  OscHeartbeat beat;
  beat.setDestination("127.0.0.1:" + std::to_string(listener.port()));
  beat.setNameSource([] { return std::string("Stage Left"); });
  ASSERT_TRUE(beat.sendOscHeartbeat());
  const auto got = listener.receive();
  ASSERT_TRUE(got);
  testkit::TempDir dir;
  WritePcap(dir / "beat.pcap", got->bytes, listener.port());
  // The listener's port is not one tshark links with OSC, so the heuristic has to recognise the
  // message by its content. Standard error goes into the same file and shows up when an expected
  // line is missing.
  const std::string command = "/usr/bin/tshark -r '" + (dir / "beat.pcap").string() +
                              "' --enable-heuristic osc_udp -V > '" + (dir / "out.txt").string() + "' 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0);
  const std::string decoded = testkit::readFile(dir / "out.txt");
  for (const char* line : {"Path: /zelo/heartbeat", "Format: ,ssi", "String: Stage Left", "Int32: 1"})
    EXPECT_NE(decoded.find(line), std::string::npos) << line << "\n" << decoded;
}

TEST_F(OscHeartbeatTest, OneBeatCarriesNameTimeAndOne) {
  testkit::UdpPeer listener;
  OscHeartbeat beat;
  beat.setDestination("127.0.0.1:" + std::to_string(listener.port()));
  beat.setNameSource([] { return std::string("Stage Left"); });
  ASSERT_TRUE(beat.sendOscHeartbeat());
  const auto got = listener.receive();
  ASSERT_TRUE(got);
  const Beat b = Decode(got->bytes);
  ASSERT_EQ(b.strings.size(), 4u);
  EXPECT_EQ(b.strings[0], "/zelo/heartbeat");
  EXPECT_EQ(b.strings[1], ",ssi");
  EXPECT_EQ(b.strings[2], "Stage Left");
  // The time's exact value depends on the clock, so just its shape is checked: HH:MM:SS, a space
  // and at least one more character.
  EXPECT_TRUE(std::regex_match(b.strings[3], std::regex("[0-9]{2}:[0-9]{2}:[0-9]{2} .+"))) << b.strings[3];
  EXPECT_EQ(b.last, 1);
  // The controller's name is the alias, the computer name when it is empty.
  SetServerAlias("");
  hooks.computerName = [] { return std::string("render-box"); };
  applyHooks();
  controller.heartbeat().setDestination("127.0.0.1:" + std::to_string(listener.port()));
  ASSERT_TRUE(controller.heartbeat().sendOscHeartbeat());
  const auto named = listener.receive();
  ASSERT_TRUE(named);
  EXPECT_EQ(Decode(named->bytes).strings[2], "render-box");
}

TEST_F(OscHeartbeatTest, BadDestinationsAreLoggedAndSendNothing) {
  testkit::UdpPeer listener;
  struct Case {
    std::string dest;
    const char* log;
  } cases[] = {
      {"myhost:" + std::to_string(listener.port()), "OSC Heartbeat IP address doesn't have four octets"},
      {"127.0.0.1:70000", "OSC Heartbeat invalid address/address not supported"},
      {"127.0.0.1:abc", "OSC Heartbeat invalid address/address not supported"},
      {"127.0.0.256:" + std::to_string(listener.port()),
       "OSC Heartbeat invalid address/address not supported"},
  };
  // A new heartbeat and a new capture per destination keep the log counts of the cases apart.
  for (const Case& c : cases) {
    OscHeartbeat beat;
    beat.setDestination(c.dest);
    CaptureStdout out;
    EXPECT_FALSE(beat.sendOscHeartbeat()) << c.dest;
    EXPECT_FALSE(beat.sendOscHeartbeat()) << c.dest;
    const std::string log = out.take();
    // Every beat says so, and the socket is closed to be made again.
    EXPECT_EQ(Count(log, c.log), 2u) << c.dest << log;
    EXPECT_EQ(beat.socketDescriptor(), OscHeartbeat::kNoSocket);
  }
  // Two of the cases carry this listener's port, so a datagram sent in spite of the error could
  // arrive here.
  EXPECT_FALSE(listener.receive(std::chrono::milliseconds(100)));
}

TEST_F(OscHeartbeatTest, DestinationsWithoutOneColonGoToTheDefault) {
  testkit::UdpPeer fallback(8001);
  // The default destination has a fixed port, so the test can't run when another process holds it.
  if (fallback.port() != 8001) GTEST_SKIP() << "port 8001 is in use here";
  // One destination has no colon and the other has two; both beats must arrive at port 8001, not
  // at the address given.
  for (const char* dest : {"10.0.0.1", "127.0.0.1:9000:1"}) {
    OscHeartbeat beat;
    beat.setDestination(std::string(dest));
    ASSERT_TRUE(beat.sendOscHeartbeat()) << dest;
    EXPECT_TRUE(fallback.receive()) << dest;
  }
}

TEST_F(OscHeartbeatTest, TheTimerFollowsThePreference) {
  testkit::UdpPeer listener;
  controller.setLivePreference("osc_heartbeat_dest", "127.0.0.1:" + std::to_string(listener.port()));
  controller.setLivePreference("osc_heartbeat_enable", "1");
  EXPECT_TRUE(controller.heartbeat().timerRunning());
  // The first beat is due after one second, so 1400 ms leaves room for it on a slow machine.
  pump(std::chrono::milliseconds(1400));
  ASSERT_TRUE(listener.receive(std::chrono::milliseconds(500)));
  controller.setLivePreference("osc_heartbeat_enable", "0");
  EXPECT_FALSE(controller.heartbeat().timerRunning());
  // This is longer than the second between enabling and a beat, so a timer still running would
  // show itself.
  pump(std::chrono::milliseconds(1200));
  EXPECT_FALSE(listener.receive(std::chrono::milliseconds(50)));
  // On again: the first beat comes a second later, not at once.
  controller.setLivePreference("osc_heartbeat_enable", "1");
  pump(std::chrono::milliseconds(400));
  EXPECT_FALSE(listener.receive(std::chrono::milliseconds(10)));
  // Together with the 400 ms above this makes 1300 ms, past the one second at which the beat is
  // due.
  pump(std::chrono::milliseconds(900));
  EXPECT_TRUE(listener.receive(std::chrono::milliseconds(500)));
}

}  // namespace
