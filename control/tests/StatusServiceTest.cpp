// The status service in a network namespace of the test's own: fake
// servers on 127.0.0.2 announce themselves on the CITP group, answer
// preference and status requests and send pictures; the stand-in daemon
// serves a content database; the service's clock is the test's.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "control/CitpBeacon.h"
#include "control/NetworkInterfaceManager.h"
#include "control/ServerClock.h"
#include "control/ServerNetworkSettings.h"
#include "control/StatusMessages.h"
#include "control/StatusService.h"
#include "control/tests/CaptureLog.h"
#include "control/tests/PngFixture.h"
#include "core/PropertyList.h"
#include "platform/NetworkAddresses.h"
#include "platform/WorkQueue.h"
#include "testkit/Environment.h"
#include "testkit/NetworkNamespace.h"
#include "testkit/TempDir.h"
#include "testkit/WaitFor.h"

extern char** environ;

namespace {

using namespace zelo;
using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

constexpr uint32_t kFakeServer = 0x7F000002;  // 127.0.0.2: not this computer's
constexpr uint32_t kCitpGroup = 0xE00000B4;

struct Datagram {
  Bytes bytes;
  uint32_t from = 0;
  uint16_t fromPort = 0;
};

// A UDP socket on an address and port of the namespace.
class Udp {
 public:
  Udp(uint32_t address, uint16_t port) {
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(address);
    EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << std::strerror(errno);
    in_addr i{};
    i.s_addr = htonl(address);
    setsockopt(fd_, IPPROTO_IP, IP_MULTICAST_IF, &i, sizeof i);
  }
  ~Udp() { close(fd_); }
  void send(uint32_t address, uint16_t port, const Bytes& b) const {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(address);
    sendto(fd_, b.data(), b.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  std::optional<Datagram> receive(int ms = 3000) const {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0) return std::nullopt;
    Datagram d;
    d.bytes.resize(65536);
    sockaddr_in from{};
    socklen_t n = sizeof from;
    const ssize_t got = recvfrom(fd_, d.bytes.data(), d.bytes.size(), 0, reinterpret_cast<sockaddr*>(&from), &n);
    if (got < 0) return std::nullopt;
    d.bytes.resize(static_cast<size_t>(got));
    d.from = ntohl(from.sin_addr.s_addr);
    d.fromPort = ntohs(from.sin_port);
    return d;
  }
  // The next datagram with this opcode, skipping others.
  std::optional<Datagram> receiveOpcode(int opcode, int ms = 3000) const {
    for (int i = 0; i < 50; ++i) {
      auto d = receive(ms);
      if (!d) return std::nullopt;
      if (d->bytes.size() > kStatusOpcodeByte && d->bytes[kStatusOpcodeByte] == opcode) return d;
    }
    return std::nullopt;
  }

 private:
  int fd_ = -1;
};

Bytes Location(const std::string& name, const std::string& state = "Running", uint16_t port = 4811,
               const std::string& type = "MediaServer") {
  return CitpLocationMessage(type, name, state, port);
}

pid_t Spawn(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  return pid;
}

void Stop(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
}

std::string DaemonPath() {
  const char* bin = std::getenv("ZELO_BIN_DIR");
  return std::string(bin ? bin : "bin") + "/resources/ZeloDaemon";
}

class Service : public ::testing::Test {
 protected:
  void SetUp() override {
    ns_ = std::make_unique<testkit::NetworkNamespace>();
    if (!ns_->ready()) TESTKIT_SKIP_OR_FAIL(ns_->why());
    // This computer's one port: 127.0.0.1/8, so 127.0.0.2 is another, reachable.
    SetInterfaceAddressSource([] { return std::vector<InterfaceAddress>{{"eth0", 1, true, 0x7F000001, 0xFF000000}}; });
    SetServerClockForTesting([this] { return now; });
    MainQueue::setMainThread();
    SetServerNetworkSettings(ServerNetworkSettings{});  // the protocols' own ports: the namespace is ours
    ZeloObject::setLiveImageFeedbackEnabled(true);
    ZvO_Control_Status::Options options;
    options.startTimer = false;
    options.daemonProcessName = daemonName;
    svc = std::make_unique<ZvO_Control_Status>(options);
    svc->timerProc();
    ASSERT_TRUE(svc->socketsValid());
  }
  void TearDown() override {
    svc.reset();
    MainQueue::drain();
    ZeloObject::setLiveImageFeedbackEnabled(false);
    SetServerClockForTesting({});
    SetInterfaceAddressSource({});
    ns_.reset();
  }
  template <typename Done>
  bool until(Done&& done) {
    return testkit::WaitFor([&] {
      MainQueue::drain(std::chrono::milliseconds(10));
      return done();
    });
  }
  // Sends and waits until the service has handled it.
  void deliver(const Udp& from, uint32_t to, uint16_t port, const Bytes& b) {
    const uint64_t before = svc->handedOver();
    from.send(to, port, b);
    ASSERT_TRUE(until([&] { return svc->handedOver() > before; }));
  }
  void announce(const Udp& from, const std::string& name, const std::string& state = "Running", uint16_t port = 4811) {
    deliver(from, kCitpGroup, 4809, Location(name, state, port));
  }
  // The port replies come back to (the socket has one once it has sent).
  uint16_t servicePort() const {
    sockaddr_in a{};
    socklen_t n = sizeof a;
    getsockname(svc->udpSocket(), reinterpret_cast<sockaddr*>(&a), &n);
    return ntohs(a.sin_port);
  }
  // A fake server that announced itself, known to the service.
  std::shared_ptr<ZeloObject> known(const Udp& from, const std::string& name) {
    announce(from, name);
    auto server = svc->zeloObjectForName(name);
    EXPECT_TRUE(server);
    return server;
  }

  std::unique_ptr<testkit::NetworkNamespace> ns_;
  double now = 2'000'000;
  std::string daemonName = "zd" + std::to_string(getpid());
  std::unique_ptr<ZvO_Control_Status> svc;
};

TEST_F(Service, DiscoveryTakesOnlyZeloMediaServers) {
  Udp peer(kFakeServer, 0);
  controltest::CaptureLog log;
  announce(peer, "Other Server");
  deliver(peer, kCitpGroup, 4809, Location("Zelo Light", "Running", 1, "LightingConsole"));
  Bytes small = Location("Zelo Small");
  small[8] = 41;  // the size field reads 41
  deliver(peer, kCitpGroup, 4809, small);
  Bytes unterminated = Location("Zelo Cut");
  unterminated.pop_back();  // the state has no NUL inside the datagram
  deliver(peer, kCitpGroup, 4809, unterminated);
  EXPECT_TRUE(svc->zeloes().empty());
  EXPECT_EQ(svc->changes() & 0x10, 0u);

  announce(peer, "Zelo Stage");
  auto server = svc->zeloObjectForName("Zelo Stage");
  ASSERT_TRUE(server);
  EXPECT_EQ(server->address(), kFakeServer);
  EXPECT_TRUE(server->isRunning());
  EXPECT_TRUE(server->isReachable());
  EXPECT_FALSE(server->isLocalIP());
  EXPECT_EQ(server->tcpPort(), 4811);
  EXPECT_EQ(svc->current(), std::vector<std::string>{"Zelo Stage"});
  EXPECT_TRUE(svc->changes() & 0x10);
  EXPECT_EQ(server->ethIfName().value_or(""), "lo") << "the arrival interface";
  EXPECT_EQ(svc->zeloObjectForAddress(kFakeServer), server);
  EXPECT_EQ(svc->zeloObjectForAddress(kFakeServer, false), server);
  EXPECT_FALSE(svc->zeloObjectForAddress(kFakeServer, true));
}

TEST_F(Service, AServerOfThisComputerIsTheLocalOne) {
  Udp self(kLoopbackHost, 0);
  announce(self, "Zelo Here");
  auto server = svc->zeloObjectForName("Zelo Here");
  ASSERT_TRUE(server);
  EXPECT_EQ(server->address(), kLoopbackHost);
  EXPECT_TRUE(server->isLocalIP());
  EXPECT_EQ(svc->localZelo(), "Zelo Here");
  EXPECT_EQ(svc->zeloObjectForAddress(kLoopbackHost), server);
  EXPECT_EQ(svc->zeloObjectForAddress(0x7F000001, true), server);
}

TEST_F(Service, PortAndStateChangesSetTheirBits) {
  Udp peer(kFakeServer, 0);
  announce(peer, "Zelo Ports");
  svc->clearChanges(0xFFFFFFFF);
  announce(peer, "Zelo Ports", "Running", 5000);
  EXPECT_EQ(svc->changes() & 0x03, 0x01u);
  EXPECT_EQ(svc->zeloObjectForName("Zelo Ports")->tcpPort(), 5000);
  svc->clearChanges(0xFFFFFFFF);
  announce(peer, "Zelo Ports", "Idle", 5000);
  EXPECT_EQ(svc->changes() & 0x03, 0x02u);
  EXPECT_FALSE(svc->zeloObjectForName("Zelo Ports")->isRunning());
}

TEST_F(Service, ContactIsLostAfterFiveSecondsAndComesBack) {
  Udp peer(kFakeServer, 0);
  announce(peer, "Zelo Far");
  auto server = svc->zeloObjectForName("Zelo Far");
  for (int tick = 1; tick <= 9; ++tick) {
    now += 0.5;
    svc->runStatus();
    ASSERT_EQ(svc->current().size(), 1u) << "still heard at " << tick * 0.5 << " s";
  }
  svc->clearChanges(0xFFFFFFFF);
  now += 0.6;  // 5.1 s since the last message
  svc->runStatus();
  EXPECT_TRUE(svc->current().empty());
  EXPECT_EQ(server->address(), 0u);
  EXPECT_FALSE(server->isRunning());
  EXPECT_TRUE(server->needsPrefUpdate());
  EXPECT_TRUE(svc->changes() & 0x10);
  svc->clearChanges(0xFFFFFFFF);
  announce(peer, "Zelo Far");
  EXPECT_EQ(svc->current(), std::vector<std::string>{"Zelo Far"});
  EXPECT_EQ(server->address(), kFakeServer);
  EXPECT_TRUE(svc->changes() & 0x01);
  EXPECT_TRUE(server->needsProductUpdate() || server->transfersRunning() >= 0);
}

TEST_F(Service, AStalledMainLoopHoldsOffLostContact) {
  Udp peer(kFakeServer, 0);
  announce(peer, "Zelo Stall");
  svc->runStatus();
  now += 7;  // the main loop stood still for 7 s
  svc->runStatus();
  EXPECT_EQ(svc->current().size(), 1u) << "no server is lost right after a stall";
  now += 0.5;
  svc->runStatus();
  now += 0.5;
  svc->runStatus();
  EXPECT_EQ(svc->current().size(), 1u) << "nor within 1.2 s";
  now += 0.5;
  svc->runStatus();
  EXPECT_TRUE(svc->current().empty());
}

TEST_F(Service, PollingAsksForPreferencesThenForStatus) {
  Udp peer(kFakeServer, 0);
  Udp prefs(kFakeServer, 6437);
  Udp daemon(kFakeServer, 4810);
  auto server = known(peer, "Zelo Poll");
  server->setActive(true);
  for (int tick = 0; tick < 2; ++tick) {
    svc->runStatus();
    auto request = prefs.receiveOpcode(16);
    ASSERT_TRUE(request) << "a dictionary request on every tick until it comes";
    EXPECT_EQ(request->bytes.size(), 14u);
  }
  EXPECT_FALSE(daemon.receive(200));
  // The dictionary arrives (two entries).
  const Value dictionary = Value::dictionary(
      {{"speed", Value::dictionary({{"_type", "int"}})}, {"gain", Value::dictionary({{"_alias", "volume"}})}});
  const auto xml = writePropertyList(dictionary, PlistFormat::Xml);
  Bytes reply = BuildStatusHeader(17, 0, 14);
  reply.resize(16);
  reply[14] = static_cast<uint8_t>(xml->size() >> 8);
  reply[15] = static_cast<uint8_t>(xml->size());
  reply.insert(reply.end(), xml->begin(), xml->end());
  deliver(prefs, kLoopbackHost, servicePort(), reply);
  EXPECT_EQ(server->prefsDict(), dictionary);
  svc->runStatus();
  auto status = daemon.receiveOpcode(10);
  ASSERT_TRUE(status);
  EXPECT_EQ(StatusBE16(status->bytes.data() + 12), 1);
  EXPECT_FALSE(prefs.receive(200)) << "no more dictionary requests";

  // The preference editor's notices: read one, write one, a wrong kind.
  auto post = [&](const Value& info) {
    svc->ZeloRemoteNotification(info);
  };
  post(Value::dictionary({{"type", 1}, {"prefName", "speed"}, {"fixtureName", "Zelo Poll"}}));
  auto get = prefs.receiveOpcode(18);
  ASSERT_TRUE(get);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(get->bytes.data() + 16)), "speed");
  post(Value::dictionary({{"type", 2}, {"prefName", "volume"}, {"prefValue", "7"}, {"fixtureName", "Zelo Poll"}}));
  auto set = prefs.receiveOpcode(20);
  ASSERT_TRUE(set);
  EXPECT_EQ(std::string(set->bytes.begin() + 16, set->bytes.end()), std::string("gain\0" "7\0", 7))
      << "an alias sends its entry's key";
  EXPECT_NE(server->anticipatingPrefUpdates(), 0);
  controltest::CaptureLog log;
  post(Value::dictionary({{"type", 3}, {"fixtureName", "Zelo Poll"}}));
  EXPECT_TRUE(log.contains("ERROR: unhandled ZeloRemoteNotification "));
  EXPECT_FALSE(prefs.receive(300));
  post(Value::dictionary({{"type", 1}, {"prefName", "speed"}, {"fixtureName", "Nobody"}}));
  EXPECT_FALSE(prefs.receive(300));
  // Through the notification centre, on the main thread.
  svc->setupRemoteNotificationHandler();
  NotificationCenter::defaultCenter().post(
      kZeloRemoteNotification, nullptr,
      Value::dictionary({{"type", 1}, {"prefName", "gain"}, {"fixtureName", "Zelo Poll"}}));
  MainQueue::drain();
  EXPECT_TRUE(prefs.receiveOpcode(18));
}

TEST_F(Service, CommandsToServersAndDaemons) {
  Udp peer(kFakeServer, 0);
  Udp status(kFakeServer, 6437);
  Udp daemon(kFakeServer, 4810);
  auto server = known(peer, "Zelo Cmd");
  svc->sendZeloRemoteCommand(0x030239, "Zelo Cmd");
  auto command = status.receive();
  ASSERT_TRUE(command);
  EXPECT_EQ(command->bytes, BuildRemoteCommand(0x030239));
  EXPECT_EQ(command->bytes[11], 0x39);
  svc->sendZeloRemoteCommand(0, "Zelo Cmd");
  svc->forceSendZeloRemoteCommand(0xF2, 0);
  svc->sendZeloRemoteCommand(0xF2, "Nobody");
  EXPECT_FALSE(status.receive(300));
  const uint8_t data[] = {1, 2};
  svc->sendZeloRemoteCommand(0x22F0, "Zelo Cmd", data, 2);
  auto withData = status.receive();
  ASSERT_TRUE(withData);
  EXPECT_EQ(withData->bytes.size(), 14u);
  EXPECT_EQ(StatusBE16(withData->bytes.data()), 14);
  svc->sendZeloDaemonCommand(FourCharCode("TEST"), Value("ab"), "Zelo Cmd");
  auto text = daemon.receive();
  ASSERT_TRUE(text);
  EXPECT_EQ(text->bytes, (Bytes{'Z', 'v', 'O', 'C', 19, 0, 0, 0, 'T', 'E', 'S', 'T', 0, 0, 0, 3, 'a', 'b', 0}));
  svc->sendZeloDaemonCommand(FourCharCode("PING"), "Zelo Cmd");
  auto plain = daemon.receive();
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->bytes.size(), 12u);
  server->setIsRunning(true);
  server->setActive(true);
  ServerStatusRecord r{};
  r.layercount = 3;
  server->setGeneralStatus(r);
  svc->requestLayerDetail(2, *server);
  auto detail = daemon.receiveOpcode(10);
  ASSERT_TRUE(detail);
  EXPECT_EQ(StatusBE16(detail->bytes.data() + 12), 0x8002);
  svc->requestLayerDetail(3, *server);  // no such layer
  EXPECT_FALSE(daemon.receive(300));
}

TEST_F(Service, TheLocalDaemonIsWatched) {
  // The stand-in under a name of this test's own (other tests may run one).
  testkit::TempDir dir;
  const fs::path copy = dir.path() / daemonName;
  fs::copy_file(DaemonPath(), copy);
  fs::permissions(copy, fs::perms::owner_all);
  controltest::CaptureLog log;
  const pid_t pid = Spawn({copy.string(), "--port", "14810"});
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(until([&] {
    svc->timerProc();
    return log.contains("local ZeloDaemon running");
  }));
  EXPECT_TRUE(svc->daemonRunning());
  EXPECT_FALSE(svc->socketsValid()) << "closed when the daemon changed";
  svc->timerProc();
  EXPECT_TRUE(svc->socketsValid()) << "open again at the next tick";
  Stop(pid);
  ASSERT_TRUE(until([&] {
    svc->timerProc();
    return log.contains("local ZeloDaemon not running");
  }));
  EXPECT_FALSE(svc->daemonRunning());
}

Bytes FileTransferStatus(uint32_t daemonVersion, uint8_t collection, const std::string& stamp, uint16_t tcpPort = 0) {
  Bytes m(63, 0);
  std::memcpy(m.data(), "MFTP", 4);
  std::memcpy(m.data() + 32, "MFTT", 4);
  PutStatusBE32At(m.data() + 36, daemonVersion);
  PutStatusBE32At(m.data() + 40, 0x04020000);
  PutStatusBE16At(m.data() + 44, 12);
  PutStatusBE16At(m.data() + 46, 40);
  PutStatusBE32At(m.data() + 48, 0xFFFFFF00);
  PutStatusBE16At(m.data() + 60, tcpPort);
  m[62] = collection;
  m.insert(m.end(), stamp.begin(), stamp.end());
  return m;
}

TEST_F(Service, FileTransferStatus) {
  Udp peer(kFakeServer, 0);
  auto server = known(peer, "Zelo Files");
  deliver(peer, kCitpGroup, 4809, FileTransferStatus(0x03090000, 5, "2024-01-01"));
  EXPECT_EQ(server->progressSecs(), 0);
  EXPECT_EQ(server->progressMax(), 0);
  EXPECT_EQ(server->otherSideSubnetMask(), 0u);
  EXPECT_EQ(server->contentTimeStamp(), "2024-01-01") << "the stamp ends with the datagram";
  EXPECT_TRUE(svc->changes() & 0x80);
  svc->clearChanges(0xFFFFFFFF);
  deliver(peer, kCitpGroup, 4809, FileTransferStatus(0x04000000, 5, "2024-01-02"));
  EXPECT_EQ(svc->changes() & 0x80, 0u) << "the same collection";
  EXPECT_EQ(server->progressSecs(), 12);
  EXPECT_EQ(server->progressMax(), 40);
  EXPECT_EQ(server->otherSideSubnetMask(), 0xFFFFFF00u);
  EXPECT_EQ(server->daemonVersion(), 0x04000000u);
  Bytes short62 = FileTransferStatus(0x04000000, 6, "");
  short62.resize(62);
  controltest::CaptureLog log;
  deliver(peer, kCitpGroup, 4809, short62);
  EXPECT_TRUE(log.contains("shorter than its fields"));
  EXPECT_EQ(server->collectionID(), 5);
}

TEST_F(Service, TheContentDatabaseComesFromTheDaemon) {
  testkit::TempDir dir;
  const Value database = Value::dictionary({{"DatabaseTimestamp", "T2"}, {".ZeloFolderPath", "/Media"}});
  ASSERT_TRUE(writePropertyListFile(database, dir.path() / "db.plist"));
  const pid_t daemon = Spawn({DaemonPath(), "--bind", "127.0.0.2", "--port", "24810", "--content-port", "4820",
                              "--database", (dir.path() / "db.plist").string()});
  ASSERT_GT(daemon, 0);
  Udp peer(kFakeServer, 0);
  auto server = known(peer, "Zelo Content");
  // A server newly known asks for its product name on a transfer thread of
  // its own; on a loaded machine that may still run.
  until([&] { return server->transfersRunning() == 0; });
  // An empty stamp starts nothing.
  deliver(peer, kCitpGroup, 4809, FileTransferStatus(0x04000000, 1, "", 4820));
  server->updateContentDatabase();
  EXPECT_FALSE(server->isUpdating());
  EXPECT_EQ(server->transfersRunning(), 0);
  deliver(peer, kCitpGroup, 4809, FileTransferStatus(0x04000000, 1, "T2", 4820));
  EXPECT_TRUE(server->needsContentUpdate());
  bool served = false;
  for (int attempt = 0; attempt < 50 && !served; ++attempt) {
    server->updateContentDatabase();  // the daemon may still be starting
    until([&] { return server->transfersRunning() == 0; });
    MainQueue::drain(std::chrono::milliseconds(50));
    served = server->contentDatabase() == database;
  }
  EXPECT_TRUE(served);
  EXPECT_FALSE(server->isUpdating());
  EXPECT_TRUE(server->contentDatabaseValid());
  EXPECT_EQ(server->fullPathToFile("clip.mov"), "/Media/clip.mov");
  Stop(daemon);
}

TEST_F(Service, AContentRequestIsTwentyBytesAndAWrongReplyEndsIt) {
  // A daemon of the test's own: what it reads, and a reply that is not DATA.
  const int listening = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(4821);
  a.sin_addr.s_addr = htonl(kFakeServer);
  ASSERT_EQ(bind(listening, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(listening, 2), 0);
  Udp peer(kFakeServer, 0);
  auto server = known(peer, "Zelo Wrong");
  deliver(peer, kCitpGroup, 4809, FileTransferStatus(0x04000000, 1, "T9", 4821));
  server->updateContentDatabase();
  EXPECT_TRUE(server->isUpdating());
  const int c = accept(listening, nullptr, nullptr);
  ASSERT_GE(c, 0);
  uint8_t request[20];
  ASSERT_EQ(recv(c, request, sizeof request, MSG_WAITALL), 20);
  EXPECT_EQ(Bytes(request, request + 20),
            (Bytes{'Z', 'v', 'O', 'C', 0, 0, 0, 0x14, 'G', 't', 'D', 'B', 0, 0, 0, 0, 0, 0, 0, 0}));
  const uint8_t wrong[16] = {'Z', 'v', 'O', 'C', 0, 0, 0, 0, 'N', 'O', 'P', 'E', 0, 0, 0, 4};
  send(c, wrong, sizeof wrong, MSG_NOSIGNAL);
  ASSERT_TRUE(until([&] { return server->transfersRunning() == 0; }));
  EXPECT_FALSE(server->isUpdating());
  EXPECT_TRUE(server->contentDatabase().isNull());
  close(c);
  close(listening);
}

TEST_F(Service, APictureFromAFakeServerIsDecoded) {
  Udp peer(kFakeServer, 0);
  auto server = known(peer, "Zelo Pictures");
  server->setActive(true);
  svc->runStatus();  // a request goes out: the service's socket has its port
  // 4 x 2 pixels: red, green, blue, white over transparent black.
  std::vector<uint8_t> rgba;
  for (int y = 0; y < 2; ++y)
    for (const auto& p : {std::array<uint8_t, 4>{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {0, 0, 0, 0}})
      rgba.insert(rgba.end(), p.begin(), p.end());
  const Bytes png = controltest::MakePng(4, 2, rgba);
  Bytes reply = BuildStatusHeader(11, 0, 14);
  const size_t entry = reply.size();
  reply.resize(entry + 14, 0);
  PutStatusBE16At(reply.data() + entry, static_cast<uint16_t>(14 + png.size()));
  PutStatusBE16At(reply.data() + entry + 2, 0x8001);  // layer image 0
  PutStatusBE16At(reply.data() + entry + 4, 4);
  PutStatusBE16At(reply.data() + entry + 6, 2);
  PutStatusBE16At(reply.data() + entry + 8, 4);
  PutStatusBE16At(reply.data() + entry + 10, 2);
  PutStatusBE16At(reply.data() + entry + 12, static_cast<uint16_t>(png.size()));
  reply.insert(reply.end(), png.begin(), png.end());
  deliver(peer, kLoopbackHost, servicePort(), reply);
  EXPECT_TRUE(svc->changes() & 0x04);
  auto image = server->layerImageAtIndex(0);
  ASSERT_TRUE(image);
  const RgbaImage* picture = image->cg_image();
  ASSERT_TRUE(picture);
  ASSERT_EQ(picture->width, 4);
  ASSERT_EQ(picture->height, 2);
  EXPECT_EQ(std::vector<uint8_t>(picture->pixels.begin(), picture->pixels.begin() + 16),
            (std::vector<uint8_t>{255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 0, 0, 0, 0}));
}

TEST(ServiceNames, PrefixesAndDisplayNames) {
  EXPECT_EQ(StripServerNamePrefix("ZeloOstrel on Zelo on Stage"), "Stage");
  EXPECT_EQ(StripServerNamePrefix("Zelo on Stage"), "Stage");
  EXPECT_EQ(StripServerNamePrefix("Zelo Stage"), "Zelo Stage");
  ZeloObject s("Zelo on Left");
  EXPECT_EQ(ServerDisplayName(s, true), "Left");
  s.setAddress(0x0A000005, 0);
  EXPECT_EQ(ServerDisplayName(s, true), "Left (10.0.0.5)");
  EXPECT_EQ(ServerDisplayName(s, false), "Left");
  EXPECT_EQ(ZvO_Control_Status::combinedStrings({"a", "b", ""}), "a\vb\v");
  EXPECT_EQ(ZvO_Control_Status::separatedStrings("a\vb"), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(FilterStatusDatagram(BuildStatusHeader(11, 0, 14).data(), 10));
  EXPECT_FALSE(FilterStatusDatagram(BuildStatusHeader(11, 0, 14).data(), 9));
  const Bytes ploc = CitpLocationMessage("MediaServer", "Zelo", "Running", 1);
  EXPECT_TRUE(FilterStatusDatagram(ploc.data(), 24));
  EXPECT_FALSE(FilterStatusDatagram(ploc.data(), 23));
  Bytes mftp(36, 0);
  std::memcpy(mftp.data(), "MFTP", 4);
  std::memcpy(mftp.data() + 32, "MFTM", 4);
  EXPECT_TRUE(FilterStatusDatagram(mftp.data(), 36));
  EXPECT_FALSE(FilterStatusDatagram(mftp.data(), 35));
}

}  // namespace
