// The server network in the running program: the clip player's layer
// progress over a take of the Hap movie and then a still, the status
// listener handing highlight messages to the pixel mapper and obeying
// commands only from this machine, keeping its port from a second server,
// a bounded server list under a flood of names, and no remote access
// server.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <map>
#include <regex>
#include <thread>

#include "app/tests/MainRoadFixture.h"

namespace {

using namespace mainroad;

constexpr uint16_t kStatusPort = 6437;

// One status message: size, "ZvOStat\0", version 0, opcode, flags, body.
Bytes StatusMessage(uint8_t opcode, uint16_t flags, const Bytes& body = {}) {
  Bytes m(14, 0);
  const size_t size = 14 + body.size();
  PutBE16(m, 0, static_cast<unsigned>(size));
  std::memcpy(&m[2], "ZvOStat", 8);
  m[11] = opcode;
  PutBE16(m, 12, flags);
  m.insert(m.end(), body.begin(), body.end());
  return m;
}

// A pixel-map highlight of one fixture (44-byte head, then the fixtures).
Bytes Highlight() {
  Bytes m = StatusMessage(234, 0, Bytes(30 + 4, 0));
  PutBE16(m, 0, 48);
  PutBE16(m, 32, 1);       // one fixture
  PutBE16(m, 34, 0xFFFF);  // none selected
  return m;
}

// Sends from an address of the namespace other than 127.0.0.1.
void SendFrom(uint32_t from, uint16_t port, const Bytes& b) {
  const int s = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(from);
  bind(s, reinterpret_cast<sockaddr*>(&local), sizeof local);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sendto(s, b.data(), b.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  close(s);
}

struct TraceLine {
  int layer;
  bool active;
  std::string clip;
  std::string fps;
  double playhead;
};

std::vector<TraceLine> Trace(const std::string& log) {
  std::vector<TraceLine> out;
  const std::regex line(R"(  layer\[([123])(\*?)\]:([0-9]{3}:[0-9]{3}) '.{0,4}' ([0-9.]+) fps, [0-9.]+s playhead ([0-9.]+))");
  for (auto it = std::sregex_iterator(log.begin(), log.end(), line); it != std::sregex_iterator(); ++it) {
    const std::smatch& m = *it;
    out.push_back({std::stoi(m[1]), m[2] == "*", m[3], m[4], std::stod(m[5])});
  }
  return out;
}

// "/zp/go/2" takes the countdown movie: the trace shows the Hap layer at 30
// fps with its playhead moving on; "/zp/go/3" then puts the green still on
// the other program layer. The clip player decodes its layers through the
// control layer's progress rules, and no "ERROR: " line (its preview check
// among them) comes out of it.
TEST_F(MainRoad, TakeTraceShowsTheMovieRunningThenTheStill) {
  if (!fs::exists(work / "Demo/Media/002.Movies/001.Countdown.mov"))
    TESTKIT_SKIP_OR_FAIL("no Hap movie in the demo media (ffmpeg with its Hap encoder is needed)");
  // A trace window long enough for a loaded machine, where a movie may take
  // seconds to reach its layer and frames come slowly.
  fs::create_directories(home() / "config/ZeloPlayer");
  ASSERT_TRUE(zelo::writePropertyListFile(zelo::Value::dictionary({{"take_trace_time", 60.0}}),
                                          home() / "config/ZeloPlayer/ZeloPlayer.plist"));
  Udp feedback(kOscFeedbackPort);
  ASSERT_TRUE(feedback.bound());
  auto p = start({show().string()});
  ASSERT_TRUE(p->waitForLog("_osc._udp port 9000", std::chrono::seconds(60))) << p->log();
  Udp tx;
  SendOscUntilSeen(tx, feedback, "/zp/go/2", "/zp/clip/2");
  // The trace lines that came since the last look (whole lines only: the
  // log is read while it is written).
  size_t seen = 0;
  auto fresh = [&] {
    const std::string log = p->log();
    const size_t end = log.rfind('\n');
    if (end == std::string::npos || end + 1 <= seen) return std::vector<TraceLine>{};
    std::vector<TraceLine> lines = Trace(log.substr(seen, end + 1 - seen));
    seen = end + 1;
    return lines;
  };
  // The movie on the active program layer, moving on.
  std::vector<double> heads;
  const auto end = Clock::now() + std::chrono::seconds(90);
  while (Clock::now() < end && !(heads.size() >= 2 && heads.back() > heads.front())) {
    for (const TraceLine& t : fresh())
      if (t.active && t.clip == "002:001" && t.fps == "30.00") heads.push_back(t.playhead);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  ASSERT_GE(heads.size(), 2u) << p->log();
  EXPECT_GT(heads.back(), heads.front()) << "the playhead advances";

  tx.send(kOscPort, OscMessage("/zp/go/3"));
  fresh();
  bool still = false;
  const auto end2 = Clock::now() + std::chrono::seconds(90);
  while (!still && Clock::now() < end2) {
    for (const TraceLine& t : fresh())
      if (t.active && t.clip == "001:002") still = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  EXPECT_TRUE(still) << p->log();
  quitCleanly(*p);
}

// The status listener is the one receiver of 6437: a highlight reaches the
// pixel mapper (a malformed one is logged there and dropped), a command
// from this machine runs, one from another address does not.
TEST_F(MainRoad, StatusListenerHandsHighlightsToThePixelMapper) {
  auto p = start();
  ASSERT_TRUE(p->waitForLog("status listener on UDP 6437")) << p->log();
  Udp tx;
  Bytes malformed = Highlight();
  malformed.pop_back();  // one byte short of what it says
  tx.send(kStatusPort, malformed);
  EXPECT_TRUE(p->waitForLog("### pixmap highlight message error 48 (48)", std::chrono::seconds(30))) << p->log();
  tx.send(kStatusPort, Highlight());
  // A command from another address of the namespace is refused ...
  SendFrom(0x7F000002, kStatusPort, StatusMessage(242, 0));
  EXPECT_TRUE(p->waitForLog("### status command 242 from 127.0.0.2 refused", std::chrono::seconds(30))) << p->log();
  EXPECT_EQ(p->log().find("Rescan Media Command"), std::string::npos);
  // ... the same from 127.0.0.1 rescans the media.
  tx.send(kStatusPort, StatusMessage(242, 0));
  EXPECT_TRUE(p->waitForLog("Rescan Media Command", std::chrono::seconds(30))) << p->log();
  const std::string log = p->log();
  size_t errors = 0;
  for (size_t at = 0; (at = log.find("pixmap highlight message error", at)) != std::string::npos; ++at) ++errors;
  EXPECT_EQ(errors, 1u) << "the whole highlight is taken";
  quitCleanly(*p);
}

// A content-editor retrieval (opcode 22) of the remote remap editor.
Bytes Retrieval() {
  const std::string text = "multiscreen\v0,0";
  Bytes body(2, 0);
  PutBE16(body, 0, unsigned(text.size() + 2));
  body.insert(body.end(), text.begin(), text.end());
  body.insert(body.end(), {0, 0});
  Bytes m = StatusMessage(22, 0, body);
  PutBE16(m, 0, 14);
  return m;
}

// A second server on the machine finds the status port taken, says so and
// runs on; every retrieval sent to the port reaches the first, which
// answers each (with the port shared, the kernel handed some to the second
// at random).
TEST_F(MainRoad, ASecondServerFindsTheStatusPortTakenAndTheFirstAnswersAll) {
  auto first = start();
  ASSERT_TRUE(first->waitForLog("status listener on UDP 6437")) << first->log();
  testkit::TempDir otherHome;
  Program second(otherHome.path(), resources(), {});
  ASSERT_TRUE(second.started());
  ASSERT_TRUE(second.waitForLog("Render thread drawing frames", kProgramDeadline)) << second.log();
  EXPECT_TRUE(second.waitForLog("Cannot listen to status port 6437: Address already in use")) << second.log();
  const std::string secondLog = second.log();
  size_t lines = 0;
  for (size_t at = 0; (at = secondLog.find("Cannot listen to status port", at)) != std::string::npos; ++at) ++lines;
  EXPECT_EQ(lines, 1u) << "said once";
  Udp editor;
  int answered = 0;
  for (int i = 0; i < 20; ++i) {
    editor.send(kStatusPort, Retrieval());
    pollfd p{editor.fd(), POLLIN, 0};
    Bytes reply(65536);
    const ssize_t n = poll(&p, 1, 10000) == 1 ? recv(editor.fd(), reply.data(), reply.size(), 0) : -1;
    answered += n > 16 && reply[11] == 23;
  }
  EXPECT_EQ(answered, 20) << first->log();
  EXPECT_TRUE(second.alive()) << "the second runs on without the port";
  EXPECT_EQ(second.terminate(), 0) << second.log();
  quitCleanly(*first);
}

// A CITP location message (PINF/PLoc, little-endian) of a media server.
Bytes Location(const std::string& name) {
  Bytes b(26, 0);
  std::memcpy(&b[0], "CITP", 4);
  b[4] = 1;
  b[12] = 1;  // one part
  std::memcpy(&b[16], "PINF", 4);
  std::memcpy(&b[20], "PLoc", 4);
  b[24] = 0xCB;  // port 4811
  b[25] = 0x12;
  for (const std::string& text : {std::string("MediaServer"), name, std::string("Running")}) {
    b.insert(b.end(), text.begin(), text.end());
    b.push_back(0);
  }
  b[8] = uint8_t(b.size());
  b[9] = uint8_t(b.size() >> 8);
  return b;
}

size_t ThreadsOf(pid_t pid) {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task")) ++n;
  return n;
}

// The names of the process's threads, counted, for a failure's message.
std::string ThreadNamesOf(pid_t pid) {
  std::map<std::string, int> names;
  for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
    std::string name = testkit::readFile((e.path() / "comm").string());
    while (!name.empty() && name.back() == '\n') name.pop_back();
    ++names[name];
  }
  std::string out;
  for (const auto& [name, n] : names) out += name + " x" + std::to_string(n) + "; ";
  return out;
}

// The thread count once the program's start-up threads are all there: the
// same count for a whole second (at most 30 s of waiting on a loaded machine).
size_t SettledThreadsOf(pid_t pid) {
  size_t last = ThreadsOf(pid);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  auto steadySince = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const size_t now = ThreadsOf(pid);
    if (now != last) {
      last = now;
      steadySince = std::chrono::steady_clock::now();
    } else if (std::chrono::steady_clock::now() - steadySince >= std::chrono::seconds(1)) {
      break;
    }
  }
  return last;
}

// 2,000 location messages of new names from another host: the server's
// list stops at its most and says so a line a second, and the flood starts
// no thread.
TEST_F(MainRoad, AFloodOfNewServerNamesIsBoundedAndCostsNoThreads) {
  auto p = start();
  Udp tx;
  // The compare search starts the status service's tick.
  ASSERT_TRUE(MenuUntilLogged(*p, tx, "/zp/menu/serverpreferences", "[Preferences] list of")) << p->log();
  ASSERT_TRUE(MenuUntilLogged(*p, tx, "/zp/menu/comparetootherzelo", "local ZeloDaemon")) << p->log();
  // The forged host takes the product-name reads and never answers: each
  // would hold a thread of its own for the transfer time-out.
  const int silent = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in tcp{};
  tcp.sin_family = AF_INET;
  tcp.sin_port = htons(4811);
  tcp.sin_addr.s_addr = htonl(0x7F000002);
  ASSERT_EQ(bind(silent, reinterpret_cast<sockaddr*>(&tcp), sizeof tcp), 0);
  ASSERT_EQ(listen(silent, 4096), 0);
  const size_t threads = SettledThreadsOf(p->pid());
  const int s = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  from.sin_addr.s_addr = htonl(0x7F000002);
  ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&from), sizeof from), 0);
  in_addr via{};
  via.s_addr = htonl(0x7F000002);
  setsockopt(s, IPPROTO_IP, IP_MULTICAST_IF, &via, sizeof via);
  sockaddr_in group{};
  group.sin_family = AF_INET;
  group.sin_port = htons(4809);
  group.sin_addr.s_addr = htonl(0xE00000B4);
  size_t most = threads;
  for (int i = 0; i < 2000; ++i) {
    const Bytes m = Location("Zelo Forged " + std::to_string(i));
    sendto(s, m.data(), m.size(), 0, reinterpret_cast<sockaddr*>(&group), sizeof group);
    if (i % 100 == 99) most = std::max(most, ThreadsOf(p->pid()));
  }
  close(s);
  most = std::max(most, ThreadsOf(p->pid()));
  EXPECT_TRUE(p->waitForLog("### location message of a new server from 127.0.0.2 dropped: 256 servers listed, none lost ("))
      << p->log();
  // The two product-name readers may start, and the program's own short-lived
  // threads come and go under a loaded machine; a thread per name would be
  // hundreds.
  EXPECT_LE(most, threads + 16) << "threads before the flood " << threads << ", now " << ThreadNamesOf(p->pid());
  const std::string log = p->log();
  size_t lines = 0;
  for (size_t at = 0; (at = log.find("### location message of a new server", at)) != std::string::npos; ++at) ++lines;
  EXPECT_LE(lines, 120u) << "a line a second";
  close(silent);
  quitCleanly(*p);
}

// Whether the process listens on a TCP port (its namespace's table).
bool ListensOnTcp(pid_t pid, uint16_t port) {
  const std::string table = testkit::readFile("/proc/" + std::to_string(pid) + "/net/tcp");
  char local[16];
  std::snprintf(local, sizeof local, ":%04X ", port);
  size_t at = 0;
  while ((at = table.find(local, at)) != std::string::npos) {
    // "sl local_address rem_address st": the state follows the remote address.
    const size_t state = table.find(' ', table.find(' ', at + 1) + 1);
    if (table.compare(state + 1, 2, "0A") == 0) return true;
    ++at;
  }
  return false;
}

// Preference changes go to the remote access notices, which do nothing
// while no server exists; nothing starts one, and quitting stops none.
TEST_F(MainRoad, NoRemoteAccessServerRuns) {
  auto p = start({show().string()});
  ASSERT_TRUE(p->waitForLog("Finished Loading Show", std::chrono::seconds(60))) << p->log();
  EXPECT_FALSE(ListensOnTcp(p->pid(), 6440));
  // The table is read right: a listener of the test's own in the namespace shows.
  const int own = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(6441);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(own, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(own, 1), 0);
  EXPECT_TRUE(ListensOnTcp(getpid(), 6441));
  close(own);
  quitCleanly(*p);
  const std::string log = p->log();
  EXPECT_EQ(log.find("stopped ZeloRemoteAccessServer"), std::string::npos);
  EXPECT_EQ(log.find("starting ZeloRemoteAccessServer"), std::string::npos);
}

}  // namespace
