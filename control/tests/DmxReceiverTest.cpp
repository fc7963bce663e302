/*
 * Drives the DMX input end to end: tests send Art-Net and sACN datagrams over loopback and check
 * what reaches the store, the converter's tap, the reply hook and the log. Settings go in first,
 * then ConfigureDmxInput opens the sockets and starts the receiver; two fixture tests open the
 * Art-Net socket by itself instead. Settings, sockets and hooks are process-wide, so the fixture
 * and the tests that install hooks undo their changes. Datagrams are handled on another thread, so
 * results are polled with WaitFor. The last tests need no receiver: they check the sACN universe
 * list, the capture file and the settings read from the environment.
 */
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "app/ControlRecords.h"
#include "app/PlaythreadLock.h"
#include "control/Dmx2Osc.h"
#include "control/DmxInputReceiver.h"
#include "control/DmxInputStore.h"
#include "control/tests/CaptureLog.h"
#include "control/tests/DmxTestSupport.h"
#include "testkit/Environment.h"
#include "testkit/LoopbackPeer.h"
#include "testkit/TempDir.h"

using namespace zelo;

namespace {

DmxInputSettings LoopbackSettings() {
  DmxInputSettings s;
  s.bindAddress = "127.0.0.1";
  s.artNetPort = controltest::FreeUdpPort();
  s.sacnPort = controltest::FreeUdpPort();
  s.multicastInterfaces = {"127.0.0.1"};
  return s;
}

// Linux lists the threads of a process under /proc/self/task and ends each comm text with a
// newline, which getline strips. A thread that exits during the scan leaves an empty text and does
// not match.
bool ThreadNamed(const std::string& name) {
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string text;
    std::getline(comm, text);
    if (text == name) return true;
  }
  return false;
}

class ControlReceiverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    settings = LoopbackSettings();
    SetDmxInputSettings(settings);
  }
  // The input stops first, while the preferences and settings it was started with are still in
  // place; prefs is a member and is destroyed after this body.
  void TearDown() override {
    StopDmxInput();
    SetDmxInputSettings({});
    SetDmxInputProtocol(0);
    SetDmxBaseUniverse(0);
  }
  controltest::PrefsScope prefs;
  DmxInputSettings settings;
};

TEST_F(ControlReceiverTest, ArtNetAndSacnFramesReachTheStore) {
  prefs.set("DMX_Protocol", 0);
  SetPrefObject("sACN_universes", Value::array({"7"}));  // Art-Net 5 is a control universe
  controltest::CaptureLog log;
  ConfigureDmxInput(0);
  EXPECT_TRUE(log.contains("Art-Net socket - created successfully"));
  EXPECT_TRUE(log.contains("sACN socket - created successfully"));
  EXPECT_TRUE(controltest::WaitFor([] { return ThreadNamed(kDmxInputThreadName); }));

  testkit::UdpPeer console;
  const auto art = controltest::ArtDmx(5, {10, 20, 30});
  ASSERT_TRUE(console.sendTo(settings.artNetPort, art.data(), art.size()));
  const auto sacn = controltest::E131(7, {40, 50});
  ASSERT_TRUE(console.sendTo(settings.sacnPort, sacn.data(), sacn.size()));

  uint32_t sender = 0;
  // UDP gives no sign of delivery, so the store is polled. Testing the value of the third channel
  // as well as the pointer makes sure it is this packet that arrived.
  ASSERT_TRUE(controltest::WaitFor([&] {
    const uint8_t* u = DmxInputUniverse(5, kDmxReadArtNet, nullptr, nullptr, &sender);
    return u && u[2] == 30;
  }));
  EXPECT_EQ(sender, 0x7F000001u);
  EXPECT_TRUE(controltest::WaitFor([] {
    const uint8_t* u = DmxInputUniverse(7, kDmxReadSacn, nullptr, nullptr, nullptr);
    return u && u[1] == 50;
  }));
  EXPECT_EQ(DmxInputSourceAddress(5), 0x7F000001u);

  // A reselection applies protocol and base universe: slot 0 reads the base.
  prefs.set("DMX_Protocol", 1);
  prefs.set("DMX_Univ", 9);
  ConfigureDmxInput(0);
  const auto base = controltest::E131(9, {99});
  ASSERT_TRUE(console.sendTo(settings.sacnPort, base.data(), base.size()));
  // Waiting for a non-null pointer here is what allows the next line to index the result.
  ASSERT_TRUE(controltest::WaitFor(
      [] { return DmxInputUniverse(0, kDmxReadCurrentWithBase, nullptr, nullptr, nullptr); }));
  EXPECT_EQ(DmxInputUniverse(0, kDmxReadCurrentWithBase, nullptr, nullptr, nullptr)[0], 99);

  // Garbage on the port is dropped; the receiver goes on.
  const uint64_t malformed = GetDmxInputCounters().malformed;
  auto broken = controltest::ArtDmx(5, {1, 2, 3});
  // Byte 17 is the low byte of the channel count: the packet now claims 200 channels but carries
  // 3.
  broken[17] = 200;
  ASSERT_TRUE(console.sendTo(settings.artNetPort, broken.data(), broken.size()));
  // The counter shows that the packet has been read. Only then does an unchanged 30 in the store,
  // rather than the packet's 3, prove that it was dropped.
  ASSERT_TRUE(controltest::WaitFor([&] { return GetDmxInputCounters().malformed > malformed; }));
  EXPECT_EQ(DmxInputUniverse(5, kDmxReadArtNet, nullptr, nullptr, nullptr)[2], 30);

  StopDmxInput();
  EXPECT_FALSE(DmxInputRunning());
  EXPECT_EQ(ArtNetSocket(), -1);
}

bool Contains(const std::vector<uint32_t>& groups, uint32_t group) {
  return std::find(groups.begin(), groups.end(), group) != groups.end();
}

// The converter in the application reads the receiver's copy of each
// datagram: the receiver stays the only reader of both ports and still fills
// the store, and the converter's sACN groups live on its socket.
TEST_F(ControlReceiverTest, TheConverterReadsTheReceiversTap) {
  prefs.set("DMX_Protocol", 0);
  ConfigureDmxInput(0);
  testkit::UdpPeer osc, console;
  InstallDmx2OscInputTap();
  const std::string dest = " dest:127.0.0.1:" + std::to_string(osc.port()) + " type:f";
  Dmx2OscStart("artnet:1.1" + dest + " path:/art\n" + "sacn:5.1" + dest + " path:/sacn\n", "127.0.0.1");
  // The group is awaited before sending, since the converter's subscription need not be in effect
  // when Dmx2OscStart returns. Universe 5 maps to 239.255.0.5.
  ASSERT_TRUE(controltest::WaitFor([] { return Contains(JoinedSacnGroups(), SacnMulticastGroup(5)); }));

  // Resends the packet up to 20 times, waiting 100 ms for an answer after each, so about two
  // seconds in all. The first datagram received decides: an OSC message begins with its address,
  // so a match at position 0 is enough, and a different path fails at once.
  const auto receiveFor = [&](uint16_t port, const std::vector<uint8_t>& packet, const std::string& path) {
    for (int attempt = 0; attempt < 20; ++attempt) {
      console.sendTo(port, packet.data(), packet.size());
      if (auto d = osc.receive(std::chrono::milliseconds(100))) {
        return std::string(d->bytes.begin(), d->bytes.end()).rfind(path, 0) == 0;
      }
    }
    return false;
  };
  EXPECT_TRUE(receiveFor(settings.artNetPort, controltest::ArtDmx(1, {255, 0}), "/art"));
  EXPECT_NE(DmxInputUniverse(1, kDmxReadArtNet, nullptr, nullptr, nullptr), nullptr);
  EXPECT_TRUE(receiveFor(settings.sacnPort, controltest::E131(5, {255}), "/sacn"));

  // A later profile selection that wants no sACN group keeps the converter's.
  ConfigureDmxInput(0);
  EXPECT_TRUE(Contains(JoinedSacnGroups(), SacnMulticastGroup(5)));

  // Once the converter stops, its groups are left and nothing more is sent.
  Dmx2OscStop();
  SetDmx2OscSourceFactory(nullptr);
  EXPECT_FALSE(Contains(JoinedSacnGroups(), SacnMulticastGroup(5)));
  // Channel 1 changes from 255 to 7, so the store can tell this packet from the earlier ones. Once
  // 7 is visible the receiver has handled the datagram, and silence on the OSC port then means
  // that the converter did not.
  const auto art = controltest::ArtDmx(1, {7, 0});
  console.sendTo(settings.artNetPort, art.data(), art.size());
  ASSERT_TRUE(controltest::WaitFor(
      [] {
        const uint8_t* u = DmxInputUniverse(1, kDmxReadArtNet, nullptr, nullptr, nullptr);
        return u && u[0] == 7;
      }));
  EXPECT_FALSE(osc.receive(std::chrono::milliseconds(200)));
  EXPECT_TRUE(DmxInputRunning());
}

// The tap is handed the checked frames of the converter's universes only: a
// desk on other universes costs the converter nothing.
TEST_F(ControlReceiverTest, TheTapIsHandedOnlyTheConvertersUniverses) {
  ConfigureDmxInput(0);
  std::mutex lock;
  std::vector<int> seen;
  // The tap runs while this thread polls, hence the mutex. The low universe byte is at 114 in sACN
  // and at 14 in Art-Net; the Art-Net one is negated so that one list keeps the protocols apart,
  // 43 becoming -43. This works for universes 1 to 255.
  SetDmxInputTap([&](bool sacn, const uint8_t* bytes, size_t) {
    std::lock_guard l(lock);
    seen.push_back(sacn ? bytes[114] : -bytes[14]);
  });
  SetDmxInputSubscriptions(kDmxReaderConverter, {{kDmxProtocolSacn, 42}, {kDmxProtocolArtNet, 43}});
  testkit::UdpPeer console;
  auto terminated = controltest::E131(42, {1});
  // Byte 112 holds the E1.31 options, and 0x40 is the stream-terminated bit. Such a packet must
  // not reach the tap although its universe, 42, is subscribed.
  terminated[112] = 0x40;
  // On each port the packets to be refused go before the one to be accepted. Datagrams queue in
  // order on a loopback socket, so when both accepted ones have been seen the refused ones have
  // already been read.
  for (const auto& [port, packet] : {std::pair{settings.sacnPort, controltest::E131(41, {1})},
                                     std::pair{settings.sacnPort, terminated},
                                     std::pair{settings.artNetPort, controltest::ArtDmx(44, {1, 2})},
                                     std::pair{settings.sacnPort, controltest::E131(42, {1})},
                                     std::pair{settings.artNetPort, controltest::ArtDmx(43, {1, 2})}}) {
    ASSERT_TRUE(console.sendTo(port, packet.data(), packet.size()));
  }
  ASSERT_TRUE(controltest::WaitFor([&] {
    std::lock_guard l(lock);
    return seen.size() >= 2;
  }));
  // The lambda refers to locals of this test, so it is removed before they go out of scope and
  // before seen is read without the lock.
  SetDmxInputTap({});
  SetDmxInputSubscriptions(kDmxReaderConverter, {});
  // The two ports have no order between them, hence the sort. Comparing the whole list also
  // catches extras: a terminated packet let through would show as a second 42.
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<int>{-43, 42}));
}

TEST_F(ControlReceiverTest, ArtPollRepliesReachTheirHook) {
  prefs.set("DMX_Protocol", 0);
  ConfigureDmxInput(0);
  std::mutex lock;
  std::vector<std::pair<size_t, uint32_t>> replies;
  SetArtPollReplyHook([&](const uint8_t*, size_t length, uint32_t sender) {
    std::lock_guard l(lock);
    replies.emplace_back(length, sender);
  });
  // An ArtPollReply of 239 bytes. The copy of eight bytes includes the terminating zero of
  // "Art-Net", which is part of the packet ID.
  std::vector<uint8_t> reply(239, 0);
  std::memcpy(reply.data(), "Art-Net", 8);
  reply[9] = 0x21;  // OpPollReply, low byte first
  std::vector<uint8_t> poll = reply;
  poll[9] = 0x20;  // OpPoll: not a reply
  testkit::UdpPeer node;
  // The poll first: once the reply is seen, the poll was read before it.
  node.sendTo(settings.artNetPort, poll.data(), poll.size());
  node.sendTo(settings.artNetPort, reply.data(), reply.size());
  ASSERT_TRUE(controltest::WaitFor([&] {
    std::lock_guard l(lock);
    return !replies.empty();
  }));
  // Removed before replies is read without the lock and before the captured locals go away.
  SetArtPollReplyHook(nullptr);
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].first, 239u);
  EXPECT_EQ(replies[0].second, 0x7F000001u);
  // The opcode occupies bytes 8 and 9, so a length of 9 cuts it in half and the check must refuse
  // it.
  EXPECT_FALSE(IsArtPollReply(reply.data(), 9));
}

TEST_F(ControlReceiverTest, ABusyPortIsReportedAfterThreeAttempts) {
  // A socket bound without address reuse holds the port.
  const int holder = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port is still 0 here, so the kernel picks a free one; getsockname then tells which, and
  // the settings point the Art-Net socket at it.
  ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  socklen_t size = sizeof a;
  getsockname(holder, reinterpret_cast<sockaddr*>(&a), &size);
  DmxInputSettings busy = settings;
  busy.artNetPort = ntohs(a.sin_port);
  SetDmxInputSettings(busy);
  controltest::CaptureLog log;
  EXPECT_EQ(OpenArtNetSocket(), -1);
  EXPECT_TRUE(log.contains("Art-Net socket - attempt 3: "));
  EXPECT_TRUE(log.contains("Art-Net socket - bind err: Address already in use\n"));
  EXPECT_TRUE(log.contains("Art-Net socket - fail/error: -1 / Address already in use \n"));
  EXPECT_EQ(ArtNetSocket(), -1);
  close(holder);
}

TEST_F(ControlReceiverTest, DaemonMessagesAndArtNetSend) {
  testkit::UdpPeer daemon, status;
  DmxInputSettings s = settings;
  s.daemonPort = daemon.port();
  s.statusTextPort = status.port();
  SetDmxInputSettings(s);
  // Daemon messages leave through the Art-Net socket, so they fail until it is open.
  EXPECT_FALSE(SendDaemonShow()) << "no socket yet";
  ASSERT_GE(OpenArtNetSocket(), 0);

  auto receive = [](testkit::UdpPeer& peer) {
    auto d = peer.receive();
    return d ? std::string(d->bytes.begin(), d->bytes.end()) : std::string("<none>");
  };
  ASSERT_TRUE(SendDaemonShow());
  // The message is "ZvOC", its total length as a little-endian 32-bit number, then the command: 4
  // + 4 + 4 = 12, or 0x0C. The explicit length keeps the string from ending at the first zero
  // byte.
  EXPECT_EQ(receive(daemon), std::string("ZvOC\x0C\0\0\0SHOW", 12));
  controltest::CaptureLog log;
  // The command is four ASCII letters, highest byte first: 0x51 0x55 0x49 0x54 spell QUIT.
  ASSERT_TRUE(SendDaemonCommand(0x51554954));
  EXPECT_EQ(receive(daemon), std::string("ZvOC\x0C\0\0\0QUIT", 12));
  ASSERT_TRUE(SetDaemonPort("abc"));
  // The argument is sent with its terminating zero, and the length covers it: 12 + 4 = 16, or
  // 0x10.
  EXPECT_EQ(receive(daemon), std::string("ZvOC\x10\0\0\0PORTabc\0", 16));
  EXPECT_TRUE(log.contains("sendDaemonCommand: 'QUIT'\n"));
  EXPECT_TRUE(log.contains("setDaemonPort 16 abc\n"));
  ASSERT_TRUE(SendLocalStatusText("status text"));
  EXPECT_EQ(receive(status), "status text");

  // ArtNetSendTo goes to the Art-Net port of the address: here our own.
  const auto packet = controltest::ArtDmx(1, {1, 2});
  ASSERT_TRUE(ArtNetSendTo(packet.data(), packet.size(), 0x7F000001));
  uint8_t buffer[64];
  // No receiver thread runs in this test, so it reads the socket itself. MSG_DONTWAIT makes recv
  // return -1 until the packet is there; its size is 18 header bytes plus 2 channels.
  ASSERT_TRUE(
      controltest::WaitFor([&] { return recv(ArtNetSocket(), buffer, sizeof buffer, MSG_DONTWAIT) == 20; }));
  CloseArtNetSocket();
  EXPECT_FALSE(ArtNetSendTo(packet.data(), packet.size(), 0x7F000001));
}

TEST(ControlSacnList, UniversesAndRanges) {
  controltest::PrefsScope prefs;
  SetPrefObject("sACN_universes",
                Value::array({"3", "10,12", "0", " 63998 , 64005", "abc", "1,2,3", 20, Value::dictionary()}));
  controltest::CaptureLog log;
  LoadSacnUniverseList();
  // "10,12" is an inclusive range, spaces are allowed, and the range up to 64005 is cut at 63999.
  // 0, the three-number entry and the dictionary add nothing, while the plain number 20 counts.
  // The list is ascending, so 20 comes before 63998 although it was given later.
  EXPECT_EQ(ListedSacnUniverses(), (std::vector<int>{3, 10, 11, 12, 20, 63998, 63999}));
  EXPECT_TRUE(log.contains("sACN_universes: entry 'abc' is not a universe or a range, skipped"));
  // The universe fills the last two octets: 258 = 1 * 256 + 2, so the group is 239.255.1.2.
  EXPECT_EQ(SacnMulticastGroup(258), (239u << 24) | (255u << 16) | (1u << 8) | 2u);
  SetPrefObject("sACN_universes", Value("not a list"));
  LoadSacnUniverseList();
  EXPECT_TRUE(ListedSacnUniverses().empty());
}

TEST(ControlArtNetCapture, OneRawIpRecordOfThePlayerBlock) {
  testkit::TempDir dir;
  {
    // The marks go into the first byte of layer 0 and the last of layer 2, the two ends of the
    // data the capture must hold. The lock is released before the capture is written.
    std::lock_guard lock(PlaythreadLock());
    PlayerLayerControlBlock().layers[0].bytes[0] = 0xA5;
    PlayerLayerControlBlock().layers[2].bytes[83] = 0x5A;
  }
  const std::string path = (dir / "capture.pcap").string();
  controltest::CaptureLog log;
  ASSERT_TRUE(WriteArtNetCapture(path));
  EXPECT_TRUE(log.contains("## writing 1 ArtNet packets to: " + path + "\n"));
  const std::string file = testkit::readFile(path);
  // A pcap file header of 24 bytes, a record header of 16, then the packet: 20 bytes IPv4, 8 bytes
  // UDP and 3 layers of 84 bytes, 252 in all.
  ASSERT_EQ(file.size(), 24u + 16u + 280u);
  EXPECT_EQ(static_cast<uint8_t>(file[20]), 101) << "raw IP, as libpcap writes link type 12 in a file";
  const std::string record = file.substr(40);
  EXPECT_EQ(static_cast<uint8_t>(record[0]), 0x45);
  // The layer data starts after the 28 bytes of IPv4 and UDP headers, and its last byte is at 28 +
  // 251 = 279.
  EXPECT_EQ(static_cast<uint8_t>(record[28]), 0xA5);
  EXPECT_EQ(static_cast<uint8_t>(record[279]), 0x5A);

  if (std::system("command -v tshark >/dev/null 2>&1") == 0) {
    const std::string cmd = "tshark -r '" + path + "' 2>/dev/null";
    FILE* pipe = popen(cmd.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string out;
    char line[512];
    while (fgets(line, sizeof line, pipe)) out += line;
    pclose(pipe);
    EXPECT_NE(out.find("UDP 280 6454 → 6454 Len=252"), std::string::npos) << out;
  } else if (testkit::RunningUnderCi()) {
    ADD_FAILURE() << "tshark (Debian package tshark) reads the capture back; it is needed under CI";
  }
  EXPECT_FALSE(WriteArtNetCapture((dir / "missing/capture.pcap").string()));
  {
    // The block outlives this test, so it is cleared to keep the marks out of later ones.
    std::lock_guard lock(PlaythreadLock());
    PlayerLayerControlBlock() = LayerControlBlock{};
  }
}

}  // namespace

namespace {

TEST(ControlDmxSettings, FromTheEnvironment) {
  {
    testkit::ScopedEnv bind("ZELO_DMX_BIND_ADDRESS", "127.0.0.1");
    testkit::ScopedEnv interfaces("ZELO_DMX_INTERFACES", "127.0.0.1,nonsense");
    testkit::ScopedEnv art("ZELO_ARTNET_PORT", "16454");
    // 70000 does not fit a 16-bit port, so the default must be used rather than the value cut to
    // its low bits.
    testkit::ScopedEnv sacn("ZELO_SACN_PORT", "70000");
    controltest::CaptureLog log;
    const DmxInputSettings s = DmxInputSettingsFromEnvironment();
    EXPECT_EQ(s.bindAddress, "127.0.0.1");
    EXPECT_EQ(s.multicastInterfaces, std::vector<std::string>{"127.0.0.1"});
    EXPECT_EQ(s.artNetPort, 16454);
    EXPECT_EQ(s.sacnPort, kSacnPort);
    EXPECT_TRUE(log.contains("DMX input: ZELO_SACN_PORT '70000' is not a port, 5568 is used"));
    EXPECT_TRUE(log.contains("interface 'nonsense' of ZELO_DMX_INTERFACES is not an IPv4 address, left out"));
  }
  testkit::ScopedEnv bind("ZELO_DMX_BIND_ADDRESS", "example.org");
  const DmxInputSettings s = DmxInputSettingsFromEnvironment();
  EXPECT_EQ(s.bindAddress, "0.0.0.0");
  EXPECT_EQ(s.multicastInterfaces, (std::vector<std::string>{"0.0.0.0", "127.0.0.1"}));
}

}  // namespace
