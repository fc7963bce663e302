/*
 * Runs a ZvO_Control_Status against sockets that a test controls, inside a private network
 * namespace. Service builds it with its timer off and its clock tied to now, so a test decides
 * when time passes. A test opens a Udp as a fake server, makes it known with announce or known,
 * and sends further messages with deliver, which drains the main queue until the service has
 * counted a datagram. Answers are read back with receive or receiveOpcode. The namespace has to
 * exist before the service and be removed after it.
 */
#pragma once
// The status service in a network namespace of the test's own: fake
// servers on 127.0.0.2 that announce themselves on the CITP group and
// answer requests, the stand-in daemon, and the service's clock, which is
// the test's.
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

// Spawn passes this on, so that a child inherits the environment of the test.
extern char** environ;

namespace statustest {

using namespace zelo;
using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

// Addresses and ports are kept in host byte order throughout; they are converted only where a
// sockaddr is filled or read.
inline constexpr uint32_t kFakeServer = 0x7F000002;  // 127.0.0.2: not this computer's
inline constexpr uint32_t kCitpGroup = 0xE00000B4;

struct Datagram {
  Bytes bytes;
  uint32_t from = 0;
  uint16_t fromPort = 0;
};

// A socket of that type bound to an address and port of the namespace.
inline int BoundSocket(int type, uint32_t address, uint16_t port) {
  // Close-on-exec keeps the socket out of the processes that Spawn starts; otherwise a child could
  // hold the port after the test has closed it.
  const int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
  const int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(address);
  // A failed bind fails the test but does not end it, and the descriptor is returned all the same.
  // The caller closes it.
  EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << std::strerror(errno);
  return fd;
}

// A UDP socket on an address and port of the namespace.
class Udp {
 public:
  Udp(uint32_t address, uint16_t port) {
    fd_ = BoundSocket(SOCK_DGRAM, address, port);
    in_addr i{};
    i.s_addr = htonl(address);
    // Sends multicast out through the interface that has this address, so that an announcement to
    // the CITP group stays on loopback.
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
  // Gives nothing when the time runs out or an error occurs. An empty datagram is a result all the
  // same, with no bytes in it.
  std::optional<Datagram> receive(int ms = 3000) const {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0) return std::nullopt;
    Datagram d;
    // Larger than any UDP payload over IPv4, so nothing is cut off; the buffer is then reduced to
    // what came.
    d.bytes.resize(65536);
    sockaddr_in from{};
    socklen_t n = sizeof from;
    const ssize_t got =
        recvfrom(fd_, d.bytes.data(), d.bytes.size(), 0, reinterpret_cast<sockaddr*>(&from), &n);
    if (got < 0) return std::nullopt;
    d.bytes.resize(static_cast<size_t>(got));
    d.from = ntohl(from.sin_addr.s_addr);
    d.fromPort = ntohs(from.sin_port);
    return d;
  }
  // The next datagram with this opcode, skipping others.
  std::optional<Datagram> receiveOpcode(int opcode, int ms = 3000) const {
    // The time limit applies to each datagram, not to the whole search, which gives up after 50.
    // Datagrams with another opcode are lost to later calls, so wait for answers in the order they
    // arrive.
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

inline Bytes Location(const std::string& name, const std::string& state = "Running", uint16_t port = 4811,
                      const std::string& type = "MediaServer") {
  return CitpLocationMessage(type, name, state, port);
}

// The arguments are taken by value because argv points into these strings. The first must be the
// path of the program, as PATH is not searched. Returns -1 when the start fails.
inline pid_t Spawn(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  return pid;
}

inline void Stop(pid_t pid) {
  // Spawn's -1 ends here. Passed to kill, -1 would signal every process the test may signal, and 0
  // its own process group.
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  // Collects the child so that no zombie stays behind; this blocks until the child has ended.
  waitpid(pid, nullptr, 0);
}

inline std::string DaemonPath() {
  const char* bin = std::getenv("ZELO_BIN_DIR");
  return std::string(bin ? bin : "bin") + "/resources/ZeloDaemon";
}

class Service : public ::testing::Test {
 protected:
  void SetUp() override {
    ns_ = std::make_unique<testkit::NetworkNamespace>();
    if (!ns_->ready()) TESTKIT_SKIP_OR_FAIL(ns_->why());
    // This computer's one port: 127.0.0.1/8, so 127.0.0.2 is another, reachable.
    SetInterfaceAddressSource([] {
      return std::vector<InterfaceAddress>{{"eth0", 1, true, 0x7F000001, 0xFF000000}};
    });
    // Reads now at each call, so a test moves the service's clock by changing the field. The
    // function refers to this fixture, so TearDown has to remove it.
    SetServerClockForTesting([this] { return now; });
    MainQueue::setMainThread();
    SetServerNetworkSettings(ServerNetworkSettings{});  // the protocols' own ports: the namespace is ours
    ZeloObject::setLiveImageFeedbackEnabled(true);
    ZvO_Control_Status::Options options;
    options.startTimer = false;
    options.daemonProcessName = daemonName;
    svc = std::make_unique<ZvO_Control_Status>(options);
    // With the timer off nobody else makes this first call, after which the sockets are expected
    // to be open.
    svc->timerProc();
    ASSERT_TRUE(svc->socketsValid());
  }
  void TearDown() override {
    // The service goes first, while the clock and the addresses it uses are still in place, then
    // work left in the main queue is run. When SetUp stopped early there is no service, and the
    // reset does nothing.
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
      // Work for the main queue runs only while this thread drains it, so a plain wait would never
      // see its effects.
      MainQueue::drain(std::chrono::milliseconds(10));
      return done();
    });
  }
  // Sends and waits until the service has handled it.
  void deliver(const Udp& from, uint32_t to, uint16_t port, const Bytes& b) {
    // Read before sending; taken afterwards, the count could already include this datagram and the
    // wait would fail. A datagram from elsewhere counts just as well, so keep other senders quiet
    // meanwhile.
    const uint64_t before = svc->handedOver();
    from.send(to, port, b);
    ASSERT_TRUE(until([&] { return svc->handedOver() > before; }));
  }
  void announce(const Udp& from, const std::string& name, const std::string& state = "Running",
                uint16_t port = 4811) {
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
    // A missing server fails the test but null is still returned, so the caller should check
    // before using it.
    EXPECT_TRUE(server);
    return server;
  }

  std::unique_ptr<testkit::NetworkNamespace> ns_;
  double now = 2'000'000;
  // The process id keeps test programs that run at the same time from taking each other's daemon
  // for their own.
  std::string daemonName = "zd" + std::to_string(getpid());
  std::unique_ptr<ZvO_Control_Status> svc;
};

inline Bytes FileTransferStatus(uint32_t daemonVersion, uint8_t collection, const std::string& stamp,
                                uint16_t tcpPort = 0) {
  // The fixed part is 63 bytes with its numbers big-endian, and the stamp follows without a length
  // or a NUL: a stamp of 4 characters gives 67 bytes. The TCP port is at 60, the collection at 62,
  // and bytes not set here stay zero.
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

}  // namespace statustest
