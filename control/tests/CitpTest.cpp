// CITP location messages, the beacon over loopback, the product-name read
// from a server's information message, and the TCP helpers.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <cstring>

#include "control/CitpBeacon.h"
#include "control/ServerNetworkSettings.h"
#include "control/SocketHelpers.h"
#include "control/ZeloObject.h"
#include "control/tests/CaptureLog.h"
#include "testkit/LoopbackPeer.h"
#include "testkit/WaitFor.h"

namespace {

using namespace zelo;
using Clock = std::chrono::steady_clock;

// Least significant byte first: 61, 0, 0, 0 reads as 61.
uint32_t LE32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

TEST(Citp, TheLocationMessage) {
  const auto m = CitpLocationMessage("MediaServer", "Zelo Test Unit", "Running", 4811);
  // 26 bytes come before the text, and the three strings with their closing zeros take 12 + 15 + 8
  // = 35, which makes 61.
  ASSERT_EQ(m.size(), 61u);
  EXPECT_EQ(LE32(m.data() + 8), 61u);
  EXPECT_EQ(std::string(m.begin(), m.begin() + 4), "CITP");
  EXPECT_EQ(m[4], 1);
  EXPECT_EQ(m[5], 0);
  EXPECT_EQ(m[12] | m[13] << 8, 1);
  EXPECT_EQ(std::string(m.begin() + 16, m.begin() + 24), "PINFPLoc");
  // Low byte first: 4811 is 18 * 256 + 203, so byte 24 holds 203 and byte 25 holds 18.
  EXPECT_EQ(m[24] | m[25] << 8, 4811);
  // The explicit length keeps the zeros inside the literal; without it the string would end after
  // "MediaServer".
  EXPECT_EQ(std::string(m.begin() + 26, m.end()), std::string("MediaServer\0Zelo Test Unit\0Running\0", 35));
}

TEST(Citp, TheBeaconSendsOnceASecondFromItsInterfaceAndStops) {
  testkit::UdpPeer group;
  ServerNetworkSettings s;
  s.citpGroup = kLoopbackHost;  // a unicast destination: no join
  s.citpPort = group.port();
  SetServerNetworkSettings(s);
  // Interface 0 leaves the beacon without a socket, so the silence checked below comes from the
  // missing interface and not from a missing message.
  RestartCitpBeacon(0);
  controltest::CaptureLog log;
  BuildCitpLocationMessage("MediaServer", "Zelo Test Unit", "Running", 4811);
  EXPECT_TRUE(log.contains("MSEX: built new PLoc message - 61 bytes\n"));
  // Longer than the one-second interval, so a running beacon would have been heard.
  EXPECT_FALSE(group.receive(std::chrono::milliseconds(1500))) << "no interface: no socket";
  RestartCitpBeacon(kLoopbackHost);
  auto first = group.receive(std::chrono::seconds(10));
  ASSERT_TRUE(first);
  EXPECT_EQ(first->bytes, CitpLocationMessage("MediaServer", "Zelo Test Unit", "Running", 4811));
  const auto t0 = Clock::now();
  ASSERT_TRUE(group.receive(std::chrono::seconds(10)));
  // Timed from the arrival of the first datagram, with 100 ms of slack for scheduling.
  EXPECT_GE(Clock::now() - t0, std::chrono::milliseconds(900)) << "one a second";
  EXPECT_TRUE(log.contains("CITP_beacon created socket "));
  // The address in hexadecimal: 7f 00 00 01 is 127.0.0.1.
  EXPECT_TRUE(log.contains("CITP_beacon restart: 7f000001\n"));

  // A rebuilt message goes out whole.
  BuildCitpLocationMessage("MediaServer", "Zelo Other", "Idle", 1);
  // Datagrams with the old text may still be queued, so reading goes on until the new one turns
  // up.
  ASSERT_TRUE(testkit::WaitFor([&] {
    auto d = group.receive(std::chrono::milliseconds(500));
    return d && d->bytes == CitpLocationMessage("MediaServer", "Zelo Other", "Idle", 1);
  }));
  StopCitpBeacon();
  EXPECT_TRUE(CitpBeaconMessage().empty());
  while (group.receive(std::chrono::milliseconds(300))) {
    // one already on its way
  }
  // Covers two full intervals after the queue has been emptied.
  EXPECT_FALSE(group.receive(std::chrono::milliseconds(2500))) << "none after the stop";
  // Beacon and settings are shared by the whole process, so both are put back for the tests that
  // follow.
  RestartCitpBeacon(0);
  SetServerNetworkSettings(ServerNetworkSettings{});
}

// A server information message (MSEX SInf) with the product name in UTF-16.
std::vector<uint8_t> ServerInfo(const std::string& product) {
  // The tags sit at bytes 0, 16 and 22 and the name starts at 26, two bytes a character with the
  // low one first. "Other" gives 26 + 10 + 4 = 40 bytes.
  std::vector<uint8_t> m(26, 0);
  std::memcpy(m.data(), "CITP", 4);
  std::memcpy(m.data() + 16, "MSEX", 4);
  std::memcpy(m.data() + 22, "SInf", 4);
  for (char c : product) m.insert(m.end(), {static_cast<uint8_t>(c), 0});
  m.insert(m.end(), {0, 0, 1, 0});
  return m;
}

TEST(Citp, TheProductNameFromALoopbackPeerIsCutTo63Characters) {
  struct Case {
    std::vector<uint8_t> reply;
    std::string name;
  };
  const std::string longName(70, 'P');
  std::vector<uint8_t> wrong = ServerInfo("Other");
  std::memcpy(wrong.data() + 22, "Nope", 4);
  // The replies are a plain name, one of 70 characters that must come back as 63, one with the
  // wrong tag at byte 22, and one of 20 bytes that ends before the name could start.
  for (const Case& c : {Case{ServerInfo("Zelo Server 4"), "Zelo Server 4"}, Case{ServerInfo(longName), longName.substr(0, 63)},
                        Case{wrong, ""}, Case{std::vector<uint8_t>(20, 0), ""}}) {
    testkit::TcpPeer server;
    auto s = std::make_shared<ZeloObject>("Zelo P");
    s->setAddress(kLoopbackHost, kLoopbackHost);
    s->setTcpPort(server.port());
    s->setNeedsProductUpdate(true);
    s->doProductUpdate();
    // Cleared by starting the read, before the peer has even accepted; the outcome plays no part.
    EXPECT_FALSE(s->needsProductUpdate());
    ASSERT_GE(server.accept(std::chrono::seconds(10)), 0);
    ASSERT_TRUE(server.send(c.reply.data(), c.reply.size()));
    // The name may only be judged once the transfer has ended, since an empty name is also what an
    // unfinished one shows.
    ASSERT_TRUE(testkit::WaitFor([&] { return s->transfersRunning() == 0; }));
    EXPECT_EQ(s->productName(), c.name);
  }
}

TEST(Citp, ASilentPeerDoesNotHoldTheProductRead) {
  ServerNetworkSettings settings;
  // Short, so that the silent peer is given up long before the ten seconds allowed below.
  settings.transferTimeoutMs = 300;
  SetServerNetworkSettings(settings);
  testkit::TcpPeer server;
  auto s = std::make_shared<ZeloObject>("Zelo Q");
  s->setAddress(kLoopbackHost, kLoopbackHost);
  s->setTcpPort(server.port());
  s->setNeedsProductUpdate(true);
  s->doProductUpdate();
  ASSERT_GE(server.accept(std::chrono::seconds(10)), 0);  // and then says nothing
  EXPECT_TRUE(testkit::WaitFor([&] { return s->transfersRunning() == 0; }, std::chrono::seconds(10)));
  EXPECT_EQ(s->productName(), "");
  SetServerNetworkSettings(ServerNetworkSettings{});
}

TEST(SocketHelpers, TcpAndUdpHelpers) {
  const int unbound = createSocketTCP(0);
  ASSERT_GE(unbound, 0);
  sockaddr_in a{};
  socklen_t n = sizeof a;
  getsockname(unbound, reinterpret_cast<sockaddr*>(&a), &n);
  EXPECT_EQ(a.sin_port, 0) << "port 0: not bound";
  SocketClose(unbound);

  testkit::TcpPeer peer;
  const int client = createSocketTCP(0);
  ASSERT_EQ(SocketConnect(client, {kLoopbackHost, peer.port()}, 2000), 0);
  ASSERT_GE(peer.accept(), 0);
  ASSERT_EQ(SocketWrite(client, "hello", 5), 5);
  EXPECT_EQ(peer.receive(5), (std::vector<uint8_t>{'h', 'e', 'l', 'l', 'o'}));
  peer.send("abc", 3);
  char buffer[8] = {};
  SetSocketTimeouts(client, 300);
  // Eight bytes are asked for and three arrive: the read reports failure, not a partial count.
  EXPECT_EQ(SocketRead(client, buffer, 8), -1) << "three bytes, then the time-out";
  SocketClose(client);
  // The bytes C0, A8, 01 and 02 are 192, 168, 1 and 2.
  EXPECT_EQ(FormatIPv4(0xC0A80102), "192.168.1.2");

  testkit::UdpPeer rx;
  const int udp = CreateUdpSocket(0, true, 0, 0);
  ASSERT_GE(udp, 0);
  EXPECT_EQ(SocketSendTo(udp, "x", 1, {kLoopbackHost, rx.port()}), 1);
  ASSERT_TRUE(rx.receive());
  SocketClose(udp);
}

}  // namespace
