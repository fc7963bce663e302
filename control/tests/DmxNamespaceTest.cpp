// The receiver on its real ports with its default settings, and the sACN
// multicast groups, in a network namespace of its own: loopback is the only
// interface there, with multicast routed onto it. Each test runs this
// binary again inside a namespace made for it.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <set>
#include <string>

#include "control/DmxInputReceiver.h"
#include "control/DmxInputStore.h"
#include "control/tests/CaptureLog.h"
#include "control/tests/DmxTestSupport.h"
#include "testkit/Environment.h"
#include "testkit/LoopbackPeer.h"
#include "testkit/TempDir.h"

extern char** environ;

using namespace zelo;

namespace {

constexpr const char* kInsideMark = "ZELO_DMX_OWN_NETNS";

bool Inside() {
  return std::getenv(kInsideMark) != nullptr;
}

// Runs the current test again in a new network namespace; its result is
// this test's.
void RunInOwnNamespace() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  if (std::system("unshare -n true >/dev/null 2>&1") != 0) TESTKIT_SKIP_OR_FAIL("no network namespaces here");
  const std::string command =
      "unshare -n sh -c 'ip link set lo up multicast on && ip route add 224.0.0.0/4 dev lo && " +
      std::string(kInsideMark) + "=1 exec \"" + self + "\" --gtest_filter=" + info->test_suite_name() + "." +
      info->name() + "' >/dev/null 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0) << "the run inside its own network namespace failed";
}

// A sender of datagrams to multicast groups, out of loopback.
class GroupSender {
 public:
  GroupSender() {
    fd_ = socket(AF_INET, SOCK_DGRAM, 0);
    in_addr loopback{htonl(INADDR_LOOPBACK)};
    setsockopt(fd_, IPPROTO_IP, IP_MULTICAST_IF, &loopback, sizeof loopback);
  }
  ~GroupSender() { close(fd_); }
  bool send(uint32_t address, uint16_t port, const std::vector<uint8_t>& bytes) const {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(address);
    return sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) > 0;
  }

 private:
  int fd_ = -1;
};

// The sACN groups (239.255.x.y) loopback has joined, from `ip maddr`.
std::set<std::string> LoopbackSacnGroups() {
  std::set<std::string> groups;
  FILE* p = popen("ip maddr show dev lo", "r");
  if (!p) return groups;
  char line[256];
  const std::regex group("inet +(239\\.255\\.[0-9]+\\.[0-9]+)");
  while (std::fgets(line, sizeof line, p)) {
    std::cmatch m;
    if (std::regex_search(line, m, group)) groups.insert(m[1]);
  }
  pclose(p);
  return groups;
}

bool HasData(int universe, uint8_t first) {
  const uint8_t* u = DmxInputUniverse(universe, kDmxReadSacn, nullptr, nullptr, nullptr);
  return u && u[0] == first;
}

TEST(ControlDmxNamespace, RealPortsAndMulticastGroups) {
  if (!Inside()) return RunInOwnNamespace();
  controltest::PrefsScope prefs;
  prefs.set("DMX_Protocol", 1);
  prefs.set("DMX_Univ", 1);
  SetPrefObject("sACN_universes", Value::array({"3"}));
  SetDmxInputSettings({});  // 6454, 5568, any address, groups on any and 127.0.0.1
  ConfigureDmxInput(1);
  const auto groups = JoinedSacnGroups();
  for (int u : {1, 2, 3}) {
    EXPECT_NE(std::find(groups.begin(), groups.end(), SacnMulticastGroup(u)), groups.end()) << u;
  }
  // Art-Net 5 has a reader (sACN 3 is listed, 1 and 2 are control universes).
  EXPECT_EQ(DmxInputUniverse(5, kDmxReadArtNet, nullptr, nullptr, nullptr), nullptr);
  GroupSender sender;
  ASSERT_TRUE(sender.send(SacnMulticastGroup(3), kSacnPort, controltest::E131(3, {33})));
  ASSERT_TRUE(sender.send(INADDR_LOOPBACK, kArtNetPort, controltest::ArtDmx(5, {55, 0})));
  EXPECT_TRUE(controltest::WaitFor([] { return HasData(3, 33); }));
  EXPECT_TRUE(
      controltest::WaitFor([] { return DmxInputUniverse(5, kDmxReadArtNet, nullptr, nullptr, nullptr); }));
  StopDmxInput();
}

// 64 universes on the two default interfaces are 128 joins, past Linux's 20
// per socket: they spread over membership sockets, and the one socket bound
// to 5568 still reads each datagram once.
TEST(ControlDmxNamespace, SixtyFourGroupsPastOneSocketsLimit) {
  if (!Inside()) return RunInOwnNamespace();
  controltest::PrefsScope prefs;
  prefs.set("DMX_Protocol", 1);
  prefs.set("DMX_Univ", 1);
  SetPrefObject("sACN_universes", Value::array({"1,64", "1-64"}));
  SetDmxInputSettings({});
  controltest::CaptureLog log;
  ConfigureDmxInput(1);
  EXPECT_EQ(JoinedSacnGroups().size(), 64u);
  EXPECT_EQ(LoopbackSacnGroups().size(), 64u);
  EXPECT_TRUE(LoopbackSacnGroups().count("239.255.0.64"));
  EXPECT_FALSE(log.contains("could not join")) << log.text();
  EXPECT_TRUE(log.contains("sACN_universes: entry '1-64' is not a universe or a range, skipped"));

  // Once, not twice: a marker sent after it arrives after it.
  GroupSender sender;
  const uint64_t stored = GetDmxInputCounters().stored;
  ASSERT_TRUE(sender.send(SacnMulticastGroup(64), kSacnPort, controltest::E131(64, {64})));
  ASSERT_TRUE(sender.send(SacnMulticastGroup(63), kSacnPort, controltest::E131(63, {63})));
  ASSERT_TRUE(controltest::WaitFor([] { return HasData(64, 64) && HasData(63, 63); }));
  EXPECT_EQ(GetDmxInputCounters().stored, stored + 2);

  // Reselecting down to four leaves the other sixty.
  SetPrefObject("sACN_universes", Value::array({"1,4"}));
  ConfigureDmxInput(1);
  EXPECT_EQ(JoinedSacnGroups().size(), 4u);
  EXPECT_EQ(LoopbackSacnGroups(), (std::set<std::string>{"239.255.0.1", "239.255.0.2", "239.255.0.3",
                                                         "239.255.0.4"}));

  StopDmxInput();
  EXPECT_TRUE(LoopbackSacnGroups().empty()) << "the membership sockets close with the sACN socket";

  // With descriptors for the two ports' sockets and one membership socket
  // only, the groups the others would hold fail in one summed line; the
  // joined ones keep working.
  rlimit saved{};
  getrlimit(RLIMIT_NOFILE, &saved);
  std::set<int> open;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd"))
    open.insert(std::stoi(e.path().filename().string()));
  int limit = 0;  // three free descriptor numbers below it
  for (int free = 0; free < 3; ++limit) free += open.count(limit) ? 0 : 1;
  rlimit tight = saved;
  tight.rlim_cur = static_cast<rlim_t>(limit);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
  SetPrefObject("sACN_universes", Value::array({"1,64"}));
  ConfigureDmxInput(1);
  setrlimit(RLIMIT_NOFILE, &saved);
  EXPECT_TRUE(std::regex_search(log.text(), std::regex("sACN input: could not join [0-9]+ multicast group\\(s\\), "
                                                       "first 239\\.255\\.0\\.[0-9]+ on .*: Too many open files")))
      << log.text();
  EXPECT_GT(JoinedSacnGroups().size(), 4u);
  EXPECT_LT(JoinedSacnGroups().size(), 64u);
  ASSERT_TRUE(sender.send(SacnMulticastGroup(2), kSacnPort, controltest::E131(2, {22})));
  EXPECT_TRUE(controltest::WaitFor([] { return HasData(2, 22); }));
  StopDmxInput();
}

// The command-line converter on its own sockets: 40 sACN universes joined
// on the interface, each logged as a success; the 40th's group converts;
// broken and terminated packets are counted, not converted.
TEST(ControlDmxNamespace, CommandLineConverterJoinsFortyUniverses) {
  if (!Inside()) return RunInOwnNamespace();
  const std::string program = std::string(std::getenv("ZELO_BIN_DIR") ? std::getenv("ZELO_BIN_DIR") : "bin") +
                              "/dmx2osc";
  ASSERT_EQ(access(program.c_str(), X_OK), 0) << program << " (build the dmx2osc target)";
  testkit::TempDir dir;
  testkit::UdpPeer osc;
  std::string tasks;
  for (int u = 1; u <= 40; ++u) {
    tasks += "sacn:" + std::to_string(u) + ".1 dest:127.0.0.1:" + std::to_string(osc.port()) +
             " type:f path:/u" + std::to_string(u) + "\n";
  }
  const auto config = dir.write("tasks.txt", tasks);
  const auto out = dir / "out.txt";
  std::vector<std::string> args = {program, "-file", config.string(), "-iface", "127.0.0.1"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&files, STDOUT_FILENO, STDERR_FILENO);
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, program.c_str(), &files, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&files);
  auto logged = [&](const std::string& text) { return testkit::readFile(out).find(text) != std::string::npos; };
  EXPECT_TRUE(controltest::WaitFor([&] { return logged(" dmx2osc enabling sACN universe 40 ("); }));

  GroupSender sender;
  auto malformed = controltest::E131(40, {255});
  malformed[38] = 0x70, malformed[39] = 0;  // framing length 0
  auto terminated = controltest::E131(40, {255});
  terminated[112] = 0x40;
  sender.send(SacnMulticastGroup(40), kSacnPort, malformed);
  sender.send(SacnMulticastGroup(40), kSacnPort, terminated);
  EXPECT_TRUE(controltest::WaitFor([&] {
    return logged("dmx2osc dropped a malformed sACN packet (1 so far)") &&
           logged("dmx2osc ignored an sACN stream-terminated packet (1 so far)");
  }));
  EXPECT_FALSE(osc.receive(std::chrono::milliseconds(200))) << "a broken or ended stream was converted";
  std::optional<testkit::Datagram> got;
  for (int attempt = 0; attempt < 20 && !got; ++attempt) {
    sender.send(SacnMulticastGroup(40), kSacnPort, controltest::E131(40, {255}));
    got = osc.receive(std::chrono::milliseconds(200));
  }
  ASSERT_TRUE(got);
  EXPECT_EQ(std::string(got->bytes.begin(), got->bytes.begin() + 4), std::string("/u40", 4));

  kill(pid, SIGINT);
  int status = -1;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const std::string log = testkit::readFile(out);
  for (int u = 1; u <= 40; ++u) {
    EXPECT_NE(log.find(" dmx2osc enabling sACN universe " + std::to_string(u) + " (success)"), std::string::npos)
        << u << "\n" << log;
  }
  EXPECT_EQ(log.find("   error"), std::string::npos) << log;
}

}  // namespace
