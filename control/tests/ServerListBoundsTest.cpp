// What anyone on the network can make the status service hold: a flood of
// location messages with new names keeps the server list, the threads and
// the heap within bounds, and a real server announced after it is listed;
// short status messages and threads that cannot start cost a line.
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <malloc.h>

#include <regex>

#include "control/tests/StatusServiceFixture.h"

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer's own count of the bytes handed out and not freed.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace {

using namespace statustest;

constexpr uint32_t kRealServer = 0x7F000003;  // 127.0.0.3

size_t ThreadCount() {
  size_t n = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') ++n;
    closedir(d);
  }
  return n;
}

// The bytes the process holds on its heap now.
size_t LiveHeapBytes() {
#if defined(__SANITIZE_ADDRESS__)
  return __sanitizer_get_current_allocated_bytes();
#else
  return mallinfo2().uordblks;
#endif
}

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = 0; (at = text.find(part, at)) != std::string::npos; at += part.size()) ++n;
  return n;
}

// A host that takes product-name reads and never answers: each read holds
// a reader until the transfer time-out.
class SilentListener {
 public:
  SilentListener(uint32_t address, uint16_t port) : fd_(BoundSocket(SOCK_STREAM, address, port)) {
    EXPECT_EQ(listen(fd_, 256), 0);
  }
  ~SilentListener() { close(fd_); }

 private:
  int fd_ = -1;
};

class ServerListBounds : public Service {
 protected:
  void SetUp() override {
    Service::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ServerNetworkSettings settings;
    settings.transferTimeoutMs = 2000;
    SetServerNetworkSettings(settings);
  }
  // The service's ticks over that time, without a stall.
  void passTime(double seconds) {
    for (double t = 0; t < seconds; t += 0.5) {
      now += 0.5;
      svc->runStatus();
    }
  }
  void flood(const Udp& from, const std::string& prefix, int first, int count) {
    for (int i = first; i < first + count; ++i) {
      char name[64];
      std::snprintf(name, sizeof name, "Zelo %s %04d", prefix.c_str(), i);
      deliver(from, kCitpGroup, 4809, Location(name));
    }
  }
};

TEST_F(ServerListBounds, AFloodOfNewNamesKeepsTheListThreadsAndHeapBounded) {
  const size_t cap = 256;
  SilentListener silent(kFakeServer, 4811);
  Udp forger(kFakeServer, 0);
  controltest::CaptureLog log;
  const size_t threadsBefore = ThreadCount();
  flood(forger, "Forged", 0, 400);
  EXPECT_EQ(svc->zeloes().size(), cap);
  const size_t heapFull = LiveHeapBytes();
  flood(forger, "Forged", 400, 1600);
  const size_t heapAfter = LiveHeapBytes();

  // 2,000 names: the list holds its most, the rest dropped and counted.
  EXPECT_EQ(svc->zeloes().size(), cap);
  EXPECT_EQ(svc->current().size(), cap);
  EXPECT_LE(ThreadCount(), threadsBefore + 2) << "two product-name readers at most";
  EXPECT_LT(heapAfter, heapFull + (256u << 10))
      << "1,600 more names grew the heap by " << heapAfter - heapFull;
  const std::string text = log.text();
  std::smatch first;
  ASSERT_TRUE(std::regex_search(
      text, first,
      std::regex(
          "### location message of a new server from 127\\.0\\.0\\.2 dropped: 256 servers listed, none lost "
          "\\(1 dropped since the last line\\)")))
      << text;
  // At most a line a second, and their counts add up to what was dropped.
  const size_t lines = Count(text, "### location message of a new server");
  EXPECT_LE(lines, 60u);
  uint64_t reported = 0;
  const std::regex counted("none lost \\(([0-9]+) dropped since the last line\\)");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), counted); it != std::sregex_iterator(); ++it)
    reported += std::stoull((*it)[1]);
  EXPECT_LE(reported, 2000u - cap);
  EXPECT_GE(reported, lines);
  // Product-name reads wait in a short queue: servers that found it full
  // still want theirs.
  size_t waiting = 0, transfers = 0;
  for (const auto& [name, server] : svc->zeloes()) {
    waiting += server->needsProductUpdate();
    transfers += size_t(server->transfersRunning());
  }
  EXPECT_GT(waiting, cap / 2);
  EXPECT_LE(transfers, 18u) << "two reading, sixteen queued";

  // A client's server (active) outlives the flood; the forged names lose
  // contact, new ones take their places, and a real server is listed.
  const std::string kept = "Zelo Forged 0007";
  svc->zeloObjectForName(kept)->setActive(true);
  for (const auto& [name, server] : svc->zeloes())
    if (name != kept) server->setActive(false);
  passTime(5.5);
  EXPECT_TRUE(svc->current().empty());
  flood(forger, "Second", 0, 300);
  EXPECT_EQ(svc->zeloes().size(), cap);
  EXPECT_TRUE(svc->zeloObjectForName(kept)) << "an active server is never replaced";
  EXPECT_FALSE(svc->zeloObjectForName("Zelo Forged 0008"));
  passTime(5.5);
  Udp real(kRealServer, 0);
  announce(real, "Zelo Real");
  auto server = svc->zeloObjectForName("Zelo Real");
  ASSERT_TRUE(server);
  EXPECT_EQ(server->address(), kRealServer);
  EXPECT_EQ(svc->current(), std::vector<std::string>{"Zelo Real"});
  EXPECT_EQ(svc->zeloObjectForAddress(kRealServer), server);
  EXPECT_LE(svc->zeloes().size(), cap);
}

TEST_F(ServerListBounds, ShortStatusMessagesLogOnceASecondWithTheirCount) {
  Udp peer(kFakeServer, 0);
  controltest::CaptureLog log;
  const auto header = BuildStatusHeader(11, 0, 14);
  const Bytes cut(header.begin(), header.begin() + 12);
  const std::string line = "### status message of 12 bytes is shorter than its header, dropped (";
  for (int i = 0; i < 40; ++i) deliver(peer, kCitpGroup, 4809, cut);
  EXPECT_EQ(Count(log.text(), line), 1u) << log.text();
  // The next line comes a second after the first, with what came between.
  ASSERT_TRUE(until([&] {
    deliver(peer, kCitpGroup, 4809, cut);
    return Count(log.text(), line) == 2;
  }));
  std::smatch m;
  const std::string text = log.text();
  const std::string last = text.substr(text.rfind(line));
  ASSERT_TRUE(std::regex_search(last, m, std::regex("\\(([0-9]+) since the last line\\)")));
  EXPECT_GE(std::stoul(m[1]), 40u);
}

// A transfer whose thread cannot start is logged and dropped, and leaves
// no update running: a child of its own, as a user allowed one process.
TEST(ServerTransfers, AThreadThatCannotStartIsLoggedAndDropped) {
  if (geteuid() != 0) TESTKIT_SKIP_OR_FAIL("needs root to become a user with a process limit");
  testkit::TempDir dir;
  const std::string out = (dir.path() / "child.txt").string();
  std::fflush(nullptr);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    dup2(fd, STDOUT_FILENO);
    auto server = std::make_shared<ZeloObject>("Zelo Limited");
    server->setAddress(kFakeServer, kFakeServer);
    server->setIsReachable(true);
    server->setMftpTcpPort(4820);
    server->setContentTimeStamp("T1");
    const rlimit one{1, 1};
    if (setrlimit(RLIMIT_NPROC, &one) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
    server->updateContentDatabase();
    server->fetchThumbnailData(0, 1, 1);
    std::fflush(stdout);
    _exit(server->isUpdating() || server->transfersRunning() != 0 ? 1 : 0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "no update left running";
  const std::string text = testkit::readFile(out);
  EXPECT_EQ(Count(text, "### transfer thread of 'Zelo Limited' not started, dropped: "), 2u) << text;
}

}  // namespace
