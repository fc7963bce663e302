// The packets on a loopback receiver, byte for byte, and the send rules:
// unchanged universes once a second, pacing, copies, merges, several
// destinations, "None".
#include <algorithm>

#include "control/DmxInputStore.h"
#include "core/HostTime.h"
#include "core/UserDefaults.h"
#include "pixelmap/tests/PixmapTestKit.h"

namespace pmtest {
namespace {

using zelo::ZeloPixelMapper;

// Written from the protocol documents, not from the code under test.
Bytes ExpectedArtDmx(int universe, uint8_t sequence, const Bytes& channels) {
  // The byte order changes within the header: the opcode 0x5000 and the universe go low byte
  // first, the version 14 and the length 0x0200 (512) high byte first. Universe 300 is 0x012C, so
  // byte 14 is 0x2C and byte 15 is 0x01. At most 512 channels fit behind the 18 header bytes.
  Bytes b(530, 0);
  std::memcpy(b.data(), "Art-Net", 8);
  b[9] = 0x50;
  b[11] = 14;
  b[12] = sequence;
  b[14] = uint8_t(universe);
  b[15] = uint8_t(universe >> 8);
  b[16] = 0x02;
  std::copy(channels.begin(), channels.end(), b.begin() + 18);
  return b;
}

Bytes ExpectedSacn(int universe, uint8_t sequence, const std::array<uint8_t, 16>& cid, const std::string& name,
                   const Bytes& channels) {
  // Each layer's length runs from its own first byte to the end of the packet, with 0x7 in the top
  // four bits: 638 - 16 = 622 (0x26E), 638 - 38 = 600 (0x258) and 638 - 115 = 523 (0x20B). The
  // property count 0x0201 is 513, the zero start code at 125 plus 512 channels. The name has 64
  // bytes from 44 on and must leave room for its terminating zero.
  Bytes b(638, 0);
  b[1] = 0x10;
  std::memcpy(&b[4], "ASC-E1.17", 9);
  b[16] = 0x72, b[17] = 0x6E;
  b[21] = 4;
  std::copy(cid.begin(), cid.end(), b.begin() + 22);
  b[38] = 0x72, b[39] = 0x58;
  b[43] = 2;
  std::copy(name.begin(), name.end(), b.begin() + 44);
  b[108] = 100;
  b[111] = sequence;
  b[112] = 0x20;
  b[113] = uint8_t(universe >> 8), b[114] = uint8_t(universe);
  b[115] = 0x72, b[116] = 0x0B;
  b[117] = 2, b[118] = 0xA1;
  b[122] = 1;
  b[123] = 0x02, b[124] = 0x01;
  std::copy(channels.begin(), channels.end(), b.begin() + 126);
  return b;
}

class PixelMapPackets : public PixmapTest {
 protected:
  // Neighbouring channels differ by 7 modulo 256 (1, 8, 15 and so on), so data shifted by a
  // channel does not compare equal. The second 256 channels repeat the first, as 256 * 7 is a
  // multiple of 256.
  Bytes pattern() const {
    Bytes c(512);
    for (size_t i = 0; i < c.size(); ++i) c[i] = uint8_t(i * 7 + 1);
    return c;
  }
  // Uses EXPECT, since the ASSERT macros return without a value and so do not compile in a
  // function that returns one. After a failure the null pointer still goes back to the caller.
  zelo::ZeloPixelMapUniverse* only(const std::string& key) {
    zelo::ZeloPixelMapUniverse* u = zelo::PixelMapUniverse(key);
    EXPECT_NE(u, nullptr) << key;
    return u;
  }
};

// The sequence runs from 1 to 255 and then returns to 1, so the 256th packet carries 1. It skips 0
// because Art-Net uses that value for "no sequence". Universe 300 also needs both universe bytes.
TEST_F(PixelMapPackets, ArtDmxIsByteExactAndItsSequenceWraps) {
  load(PixelMap({Context({Fixture(1, "0", "Art-Net", {{1, 1}})})}, Destinations("Art-Net", "300", "127.0.0.1")));
  // The fixture is on 0, which has no destination: only 300 is made here.
  zelo::ZeloPixelMapUniverse* u = only("Art-Net.300");
  // No fixture of this map lies on 300, so the test counts one in by hand before it expects
  // packets from there.
  u->incrementFixtureCount();
  const Bytes c = pattern();
  std::copy(c.begin(), c.end(), u->dmx());
  for (int i = 1; i <= 256; ++i) {
    sendAll();
    auto p = rx_.receive();
    ASSERT_TRUE(p) << i;
    const uint8_t expected = uint8_t(i <= 255 ? i : 1);
    ASSERT_EQ(p->bytes, ExpectedArtDmx(300, expected, c)) << i;
  }
}

TEST_F(PixelMapPackets, KinetDmxOutCarriesAll512ChannelsAndPortOutItsPort) {
  Value dest(zelo::Dictionary{});
  dest.set("KiNET_DMXOUT", Value::dictionary({{"1", "127.0.0.1"}}));
  dest.set("KiNET_PORTOUT", Value::dictionary({{"5", "127.0.0.1"}}));
  load(PixelMap({Context({Fixture(1, "1", "KiNET_DMXOUT", {{1, 1}}), Fixture(1, "5.2", "KiNET_PORTOUT", {{1, 1}}),
                          Fixture(1, "5", "KiNET_PORTOUT", {{1, 1}})})},
                dest));
  const Bytes c = pattern();
  std::copy(c.begin(), c.end(), only("KiNET_DMXOUT.1")->dmx());
  std::copy(c.begin(), c.end(), only("KiNET_PORTOUT.5.2")->dmx());
  sendAll();
  auto packets = rx_.drain();
  ASSERT_EQ(packets.size(), 2u);  // the supply itself (5, port 0) is never sent
  const Bytes* dmxout = nullptr;
  const Bytes* portout = nullptr;
  // Sorts by size, so the order of arrival does not matter: 533 is a 21-byte header plus 512
  // channels, and 536 is a 24-byte one plus 512. The pointers stay valid because packets is not
  // changed afterwards.
  for (auto& p : packets) (p.bytes.size() == 533 ? dmxout : portout) = &p.bytes;
  ASSERT_TRUE(dmxout && portout);
  const Bytes head = {0x04, 0x01, 0xDC, 0x4A, 0x01, 0x00, 0x01, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0};
  EXPECT_TRUE(std::equal(head.begin(), head.end(), dmxout->begin()));
  EXPECT_TRUE(std::equal(c.begin(), c.end(), dmxout->begin() + 21));
  ASSERT_EQ(portout->size(), 536u);
  const Bytes phead = {0x04, 0x01, 0xDC, 0x4A, 0x02, 0x00, 0x08, 0x01, 0, 0, 0, 0,
                       0xFF, 0xFF, 0xFF, 0xFF, 2, 0, 0, 0, 0x00, 0x02, 0, 0};
  EXPECT_TRUE(std::equal(phead.begin(), phead.end(), portout->begin()));
  EXPECT_TRUE(std::equal(c.begin(), c.end(), portout->begin() + 24));
  // "5.0" is the supply: never sent.
  EXPECT_EQ(only("KiNET_PORTOUT.5")->length(), 0);
}

// The destination ports are machine settings: what the user defaults give
// replaces the protocol's number, anything that is no port is logged and the
// default kept. A KiNET universe then goes to the port set.
TEST_F(PixelMapPackets, DestinationPortsAreMachineSettings) {
  zelo::UserDefaults none(dir_ / "none.plist");
  const zelo::PixelMapNetSettings defaults = zelo::PixelMapNetSettingsFrom(none);
  EXPECT_EQ(defaults.artNetPort, 6454);
  EXPECT_EQ(defaults.kinetPort, 6038);
  EXPECT_EQ(defaults.sacnPort, 5568);
  EXPECT_EQ(defaults.qxPort, 1750);

  zelo::UserDefaults machine(dir_ / "machine.plist");
  // Of the four settings two are taken and two refused: "6455" would be a fine port but is text,
  // and 70000 is above 65535. The receiver's own port is used here so that the send at the end can
  // be caught.
  machine.set("pixmapKinetPort", Value(int(rx_.port())));
  machine.set("pixmapQxPort", Value(1751));
  machine.set("pixmapArtNetPort", Value("6455"));  // text, not a number
  machine.set("pixmapSacnPort", Value(70000));
  testing::internal::CaptureStdout();
  const zelo::PixelMapNetSettings net = zelo::PixelMapNetSettingsFrom(machine);
  const std::string log = testing::internal::GetCapturedStdout();
  EXPECT_EQ(net.kinetPort, rx_.port());
  EXPECT_EQ(net.qxPort, 1751);
  EXPECT_EQ(net.artNetPort, 6454);
  EXPECT_EQ(net.sacnPort, 5568);
  EXPECT_NE(log.find("### setting 'pixmapArtNetPort' is no port number, 6454 kept\n"), std::string::npos)
      << log;
  EXPECT_NE(log.find("### setting 'pixmapSacnPort' is no port number, 5568 kept\n"), std::string::npos)
      << log;

  zelo::SetPixelMapNetSettings(net);
  load(PixelMap({Context({Fixture(1, "1", "KiNET_DMXOUT", {{1, 1}})})},
                Destinations("KiNET_DMXOUT", "1", "127.0.0.1")));
  sendAll();
  auto p = rx_.receive();
  ASSERT_TRUE(p);
  EXPECT_EQ(p->bytes.size(), 533u);
}

// An independent KiNET sender: OLA's daemon (as an unprivileged user, with a
// configuration folder of its own, inside the test's namespace) sends the
// same 512 channels to a power supply at 127.0.0.1; a raw socket catches its
// datagram, which is ours byte for byte.
TEST_F(PixelMapPackets, KinetDmxOutIsTheDatagramOlaSends) {
  Namespace ns;
  PM_REQUIRE_NAMESPACE(ns);
  if (RunCommand({"sh", "-c", "command -v olad && command -v ola_set_dmx && command -v setpriv"}) != 0)
    TESTKIT_SKIP_OR_FAIL("olad, ola_set_dmx or setpriv missing");
  // A raw socket gets a copy of incoming UDP datagrams with their IP header and needs no bind to
  // the port olad sends to. It is opened before olad starts, so early datagrams are not missed.
  const int raw = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_UDP);
  if (raw < 0) TESTKIT_SKIP_OR_FAIL("no raw socket");
  const fs::path conf = dir_ / "ola";
  fs::create_directories(conf);
  {
    std::FILE* f = std::fopen((conf / "ola-kinet.conf").c_str(), "w");
    std::fputs("enabled = true\npower_supply = 127.0.0.1\n", f);
    std::fclose(f);
  }
  // olad runs as user 65534, not as the user that made these, so the folders and the configuration
  // file are opened to everybody.
  fs::permissions(dir_.path(), fs::perms::all);
  fs::permissions(conf, fs::perms::all);
  fs::permissions(conf / "ola-kinet.conf", fs::perms::all);
  std::vector<std::string> args = {"setpriv", "--reuid", "65534", "--regid", "65534", "--clear-groups",
                                   "olad", "-c", conf.string(), "--no-http", "-l", "2"};
  // argv points into the strings of args, so args must stay unchanged until the spawn. The null at
  // the end is how posix_spawnp finds the end of the list.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, (dir_ / "olad.log").c_str(), O_WRONLY | O_CREAT, 0644);
  // Has to follow the opening of the log on stdout, because file actions run in order and this one
  // copies whatever stdout is by then.
  posix_spawn_file_actions_adddup2(&files, STDOUT_FILENO, STDERR_FILENO);
  pid_t olad = -1;
  ASSERT_EQ(posix_spawnp(&olad, "setpriv", &files, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&files);
  // The destructor also runs when an ASSERT leaves the test early, so the daemon does not outlive
  // it. setpriv replaces itself with olad, so this pid is the daemon's; waitpid then reaps it.
  struct Stop {
    pid_t pid;
    int fd;
    ~Stop() {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
      close(fd);
    }
  } stop{olad, raw};
  // Its KiNET device, once it answers.
  std::string devices;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < end && devices.find("KiNet Device") == std::string::npos) {
    devices = CommandOutput("ola_dev_info 2>/dev/null");
    if (devices.find("KiNet Device") == std::string::npos) std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  const size_t at = devices.find("KiNet Device");
  ASSERT_NE(at, std::string::npos) << testkit::readFile(dir_ / "olad.log");
  // Searches backwards from the name for the start of its entry and takes what stands before the
  // colon. "Device 5: KiNet Device" gives "5": the seven characters of "Device " are skipped and
  // the colon is at 8, which leaves one.
  const size_t line = devices.rfind("Device ", at);
  const std::string device = devices.substr(line + 7, devices.find(':', line) - line - 7);
  ASSERT_EQ(RunCommand({"ola_patch", "-d", device, "-p", "0", "-u", "1"}), 0);

  const Bytes c = pattern();
  std::string values;
  for (uint8_t v : c) values += (values.empty() ? "" : ",") + std::to_string(v);
  ASSERT_EQ(RunCommand({"ola_set_dmx", "-u", "1", "-d", values}), 0);
  Bytes theirs;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (theirs.empty() && std::chrono::steady_clock::now() < until) {
    pollfd pf{raw, POLLIN, 0};
    if (poll(&pf, 1, 500) != 1) continue;
    Bytes ip(2048);
    const ssize_t n = recv(raw, ip.data(), ip.size(), 0);
    // 28 bytes are the shortest IP header (20) plus the UDP header (8). The real IP length is the
    // low half of the first byte in 4-byte words, 5 giving 20, and the destination port follows
    // two bytes into the UDP header, high byte first.
    if (n < 28) continue;
    const size_t header = size_t(ip[0] & 0x0F) * 4;
    const uint16_t to = uint16_t(ip[header + 2] << 8 | ip[header + 3]);
    if (to != 6038 || size_t(n) < header + 8) continue;
    Bytes udp(ip.begin() + long(header + 8), ip.begin() + n);
    if (udp.size() == 533) theirs = std::move(udp);
  }
  ASSERT_EQ(theirs.size(), 533u) << "no full DMXOUT datagram from olad\n" << testkit::readFile(dir_ / "olad.log");

  load(PixelMap({Context({Fixture(1, "1", "KiNET_DMXOUT", {{1, 1}})})}, Destinations("KiNET_DMXOUT", "1", "127.0.0.1")));
  std::copy(c.begin(), c.end(), only("KiNET_DMXOUT.1")->dmx());
  sendAll();
  auto ours = rx_.receive();
  ASSERT_TRUE(ours);
  EXPECT_EQ(ours->bytes, theirs);
}

TEST_F(PixelMapPackets, SacnDataCarriesTheIdentityAndTheSourceName) {
  const std::array<uint8_t, 16> cid = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  zelo::PixelMapIdentityHooks identity;
  identity.cid = [cid] { return cid; };
  // An empty alias makes the computer name the source name, which the first packet checks; the
  // second hook set below checks the opposite case.
  identity.alias = [] { return std::string(); };
  identity.computerName = [] { return std::string("render-node"); };
  zelo::SetPixelMapIdentityHooks(identity);
  load(PixelMap({Context({Fixture(1, "7", "sACN", {{1, 1}})})}, Destinations("sACN", "7", "127.0.0.1")));
  const Bytes c = pattern();
  std::copy(c.begin(), c.end(), only("sACN.7")->dmx());
  sendAll();
  auto p = rx_.receive();
  ASSERT_TRUE(p);
  EXPECT_EQ(p->bytes, ExpectedSacn(7, 1, cid, "render-node", c));
  // The alias wins over the computer name, cut to 60 bytes.
  identity.alias = [] { return std::string(70, 'a'); };
  zelo::SetPixelMapIdentityHooks(identity);
  load(PixelMap({Context({Fixture(1, "7", "sACN", {{1, 1}})})}, Destinations("sACN", "7", "127.0.0.1")));
  sendAll();
  p = rx_.receive();
  ASSERT_TRUE(p);
  // Read as a C string, so this checks the end as well as the text: 60 letters fill bytes 44 to
  // 103, and byte 104 must be zero.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&p->bytes[44])), std::string(60, 'a'));
}

TEST_F(PixelMapPackets, PollSyncAndSacnSyncPackets) {
  uint8_t poll[zelo::kArtPollBytes];
  zelo::BuildArtPoll(poll);
  EXPECT_EQ(Bytes(poll, poll + 18),
            (Bytes{'A', 'r', 't', '-', 'N', 'e', 't', 0, 0x00, 0x20, 0x00, 0x0E, 0, 0, 2, 0, 0, 0}));
  uint8_t sync[zelo::kArtSyncBytes];
  zelo::BuildArtSync(sync);
  EXPECT_EQ(Bytes(sync, sync + 14), (Bytes{'A', 'r', 't', '-', 'N', 'e', 't', 0, 0x00, 0x52, 0x00, 0x0E, 0, 0}));
  // The sACN synchronisation packet, sent to the receiver through loopback.
  zelo::PixelMapNetSettings net = zelo::GetPixelMapNetSettings();
  net.sacnMulticastPrefix = 0x7F000000;  // 127.0.<hi>.<lo> instead of the multicast range
  zelo::SetPixelMapNetSettings(net);
  const std::array<uint8_t, 16> cid = {9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9};
  zelo::SetPixelMapIdentityHooks({[cid] { return cid; }, {}, {}});
  // The identity hooks are set before the packet is prepared, since the packet has to carry their
  // cid, the sixteen nines at 22 to 37.
  zelo::PrepareSacnSyncPacket();
  zelo::OpenPixelMapSacnSocket();
  ASSERT_EQ(zelo::SendSacnSync(1), 0);
  auto p = rx_.receive();
  ASSERT_TRUE(p);
  ASSERT_EQ(p->bytes.size(), 49u);
  EXPECT_EQ(p->to, 0x7F000001u);
  Bytes expected(49, 0);
  expected[1] = 0x10;
  std::memcpy(&expected[4], "ASC-E1.17", 9);
  // The lengths again count to the end of the packet: 49 - 16 = 33 (0x21) and 49 - 38 = 11 (0x0B).
  expected[16] = 0x70, expected[17] = 0x21, expected[21] = 8;
  std::fill(expected.begin() + 22, expected.begin() + 38, 9);
  expected[38] = 0x70, expected[39] = 0x0B, expected[43] = 1;
  // The first sequence number is taken over from the packet, as the test does not fix where
  // counting starts. The second send then has to be one higher, with the cast covering the step
  // from 255 to 0.
  expected[44] = p->bytes[44];
  expected[46] = 1;
  EXPECT_EQ(p->bytes, expected);
  ASSERT_EQ(zelo::SendSacnSync(1), 0);
  EXPECT_EQ(rx_.receive()->bytes[44], uint8_t(expected[44] + 1));
}

// Time is set by hand through runStartNs, so the limits are exact. After the send at 10.6 s,
// 11.599 s is 0.999 s later and stays silent, while 11.601 s is 1.001 s later and sends. With
// pixmapConstantUpdate on, one millisecond is enough. Since send() answers 530 for a skipped
// packet too, only the receiver can tell the difference.
TEST_F(PixelMapPackets, UnchangedUniversesRepeatOnceASecond) {
  load(PixelMap({Context({Fixture(1, "0", "Art-Net", {{1, 1}})})}, Destinations("Art-Net", "0", "127.0.0.1")));
  zelo::ZeloPixelMapUniverse* u = only("Art-Net.0");
  zelo::PixelMapState& s = zelo::PM();
  s.runStartNs.store(10'000'000'000);
  EXPECT_EQ(u->send(zelo::PixelMapTxSocket()), 530);  // first run: sent
  ASSERT_TRUE(rx_.receive());
  s.runStartNs.store(10'500'000'000);
  EXPECT_EQ(u->send(zelo::PixelMapTxSocket()), 530);  // unchanged: skipped, the length answered
  EXPECT_FALSE(rx_.receive(std::chrono::milliseconds(200)));
  *u->timeStampPtr() = 10'600'000'000;  // the sampling changed it in this run
  s.runStartNs.store(10'600'000'000);
  u->send(zelo::PixelMapTxSocket());
  EXPECT_TRUE(rx_.receive());
  s.runStartNs.store(11'599'000'000);
  u->send(zelo::PixelMapTxSocket());
  EXPECT_FALSE(rx_.receive(std::chrono::milliseconds(200)));
  s.runStartNs.store(11'601'000'000);  // a second after the last send
  u->send(zelo::PixelMapTxSocket());
  EXPECT_TRUE(rx_.receive());
  zelo::GetAppMirrors().pixmapConstantUpdate.store(1);
  s.runStartNs.store(11'602'000'000);
  u->send(zelo::PixelMapTxSocket());
  EXPECT_TRUE(rx_.receive());
}

TEST_F(PixelMapPackets, PacingKeepsTheInterPacketDelay) {
  std::vector<Value> fixtures;
  Value list(zelo::Dictionary{});
  for (int n = 0; n < 4; ++n) {
    fixtures.push_back(Fixture(1, std::to_string(n), "Art-Net", {{1, 1}}));
    list.set(std::to_string(n), Value("127.0.0.1"));
  }
  Value dest(zelo::Dictionary{});
  dest.set("Art-Net", list);
  Value f = PixelMap({Context(fixtures)}, dest);
  f.set("interPacketDelay", Value(20000));  // 20 ms
  load(f);
  const uint64_t start = HostTimeNs();
  sendAll();
  const uint64_t took = HostTimeNs() - start;
  EXPECT_EQ(rx_.drain().size(), 4u);
  // Four packets have three gaps between them, so at least 60 ms must pass. There is no upper
  // limit, because a busy machine may take longer.
  EXPECT_GE(took, 3 * 20'000'000ull);
}

TEST_F(PixelMapPackets, SeveralDestinationsNoneAndCopies) {
  Receiver second(false, rx_.port(), 0x7F000002);
  Value dest(zelo::Dictionary{});
  dest.set("Art-Net", Value::dictionary({{"0", "127.0.0.1+127.0.0.2"}, {"1", "None"}}));
  dest.set("c2", Value::dictionary({{"protocol", "Art-Net"}, {"ip_address", "127.0.0.1"}, {"copy", "Art-Net.0"}}));
  load(PixelMap({Context({Fixture(1, "0", "Art-Net", {{1, 1}}), Fixture(1, "1", "Art-Net", {{1, 1}})})}, dest));
  zelo::ZeloPixelMapUniverse* u = only("Art-Net.0");
  EXPECT_TRUE(u->locked());
  EXPECT_EQ(u->unicastCount(), 2);
  u->dmx()[0] = 99;
  sendAll();
  auto first = rx_.drain();
  auto other = second.drain();
  ASSERT_EQ(other.size(), 1u);
  ASSERT_EQ(first.size(), 2u);  // the universe and its copy; "None" never goes out
  for (const auto& p : first) EXPECT_EQ(p.bytes[18], 99);
  EXPECT_EQ(other[0].bytes[14], 0);
  EXPECT_TRUE(only("Art-Net.1")->isNone());
  // Locked destinations ignore ArtPoll results.
  zelo::RecordPollReplyNode(0, 0x7F000009);
  u->processPollResults(zelo::CopyPollTable());
  EXPECT_EQ(u->unicastCount(), 2);
}

// Twenty offsets are asked for from output 500 on, which would reach 519; only the 13 up to
// channel 512 are written. Output 500 takes input channel 3, which is input[2] = 198, and output
// 512 takes input channel 15, input[14] = 186.
TEST_F(PixelMapPackets, MergeCopiesInputChannelsAndStopsAtChannel512) {
  load(PixelMap({Context({Fixture(1, "0", "Art-Net", {{1, 1}})})}, Destinations("Art-Net", "0", "127.0.0.1")));
  zelo::ZeloPixelMapUniverse* u = only("Art-Net.0");
  // Input universe 4 of the current protocol (Art-Net) through the store.
  Bytes input(512);
  // The values run from 101 to 200 and are never 0, so the zeros expected after the second merge
  // cannot be input that was copied.
  for (size_t i = 0; i < 512; ++i) input[i] = uint8_t(200 - i % 100);
  ASSERT_TRUE(zelo::SubscribeDmxInputUniverse(zelo::kDmxReaderPixelMapper, zelo::kDmxProtocolArtNet, 4));
  Bytes packet = ExpectedArtDmx(4, 1, input);
  ASSERT_TRUE(zelo::StoreDmxDatagram(packet.data(), packet.size(), htonl(0x7F000001), HostTimeNs()));
  std::vector<int> set;
  for (int i = 0; i < 20; ++i) set.push_back(i);
  u->addMergeBits(set, 500, 4, 3, nullptr);  // output 500.. from input 3..; stops at 512
  zelo::PM().groupsAlwaysMergeNonPixels = true;
  zelo::PM().runStartNs.store(42);
  u->merge();
  for (int ch = 500; ch <= 512; ++ch) EXPECT_EQ(u->dmx()[ch - 1], input[size_t(ch - 500 + 3 - 1)]) << ch;
  // The merge stamps the universe with the start of the run, the mark by which send() sees a
  // change and does not hold the packet back for a second.
  EXPECT_EQ(*u->timeStampPtr(), 42u);
  // Not merging (no override, flag off): the channels are written 0.
  zelo::PM().groupsAlwaysMergeNonPixels = false;
  u->merge();
  for (int ch = 500; ch <= 512; ++ch) EXPECT_EQ(u->dmx()[ch - 1], 0) << ch;
  zelo::PM().groupsAlwaysMergeNonPixels = true;
}

TEST_F(PixelMapPackets, TsharkDecodesArtDmxAndE131Cleanly) {
  if (RunCommand({"tshark", "-v"}) != 0) TESTKIT_SKIP_OR_FAIL("tshark missing");
  Value dest(zelo::Dictionary{});
  dest.set("Art-Net", Value::dictionary({{"3", "127.0.0.1"}}));
  dest.set("sACN", Value::dictionary({{"9", "127.0.0.1"}}));
  load(PixelMap({Context({Fixture(1, "3", "Art-Net", {{1, 1}}), Fixture(1, "9", "sACN", {{1, 1}})})}, dest));
  only("Art-Net.3")->dmx()[0] = 17;
  only("sACN.9")->dmx()[0] = 18;
  sendAll();
  std::vector<Bytes> art, sacn;
  for (auto& p : rx_.drain()) (p.bytes.size() == 530 ? art : sacn).push_back(p.bytes);
  ASSERT_EQ(art.size(), 1u);
  ASSERT_EQ(sacn.size(), 1u);
  // The capture is given the standard ports, whatever port the receiver used, because tshark picks
  // the Art-Net decoder by port. For sACN the command line also turns on the ACN heuristic and its
  // DMX decoding.
  WritePcap(dir_ / "art.pcap", art, 6454);
  WritePcap(dir_ / "sacn.pcap", sacn, 5568);
  const std::string a = CommandOutput("tshark -r " + (dir_ / "art.pcap").string() + " -V 2>&1");
  EXPECT_NE(a.find("Art-Net"), std::string::npos) << a;
  EXPECT_NE(a.find("ArtDMX"), std::string::npos) << a;
  EXPECT_EQ(a.find("Malformed"), std::string::npos) << a;
  const std::string s = CommandOutput("tshark -r " + (dir_ / "sacn.pcap").string() + " -V --enable-heuristic acn -o acn.dmx_enable:TRUE 2>&1");
  EXPECT_NE(s.find("PDU: Root DMX"), std::string::npos) << s;
  EXPECT_NE(s.find("Universe: 9"), std::string::npos) << s;
  EXPECT_EQ(s.find("Malformed"), std::string::npos) << s;
}

}  // namespace
}  // namespace pmtest
