// The DMX input of the running program, from outside: a sender on every
// universe, an independent E1.31 sender (OLA, Debian's "ola"), broken and
// stream-terminated sACN packets, with the show output read back by a
// shared-texture client as another application on the machine would.
//
// The demo show: "/zp/go/1" (or sACN universe 20, channel 1 at full, through
// the DMX-to-OSC converter) puts the red still on the output; sACN universe
// 1 carries the global and output masters. The global master's control
// channel (channel 2) held at 204 and released pauses the converter, 205
// resumes it: what the masters' universe does that shows outside the
// process (the output master's level is not drawn yet).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <climits>
#include <fstream>
#include <sstream>

#include "app/tests/MainRoadFixture.h"
#include "platform/SharedTextures.h"
#include "testkit/Environment.h"

namespace {

using namespace mainroad;
using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr uint8_t kRed[3] = {230, 20, 20};
constexpr size_t kControlChannel = 1;      // channel 2: the global master's control
constexpr uint8_t kPauseConverter = 204;
constexpr uint8_t kResumeConverter = 205;

struct Rgb {
  int r = 0, g = 0, b = 0;
};

Rgb Centre(const zelo::SharedTextureFrame& f) {
  const auto p = f.pixel(f.width / 2, f.height / 2);
  return {p[2], p[1], p[0]};
}

bool Near(const Rgb& c, const uint8_t want[3], int tolerance = 12) {
  return std::abs(c.r - want[0]) <= tolerance && std::abs(c.g - want[1]) <= tolerance &&
         std::abs(c.b - want[2]) <= tolerance;
}

std::string Text(const Rgb& c) {
  std::ostringstream s;
  s << "(" << c.r << ", " << c.g << ", " << c.b << ")";
  return s.str();
}

// Resident memory of a process in kB, from /proc; -1 when unreadable.
long ResidentKb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

// The masters at full, the control channel at `control`.
Bytes Masters(uint8_t control = 0) {
  Bytes u = MasterUniverse();
  u[kControlChannel] = control;
  return u;
}

// An E1.31 packet with one layer's flags-and-length field rewritten.
Bytes WithLayerLength(Bytes packet, size_t at, unsigned length) {
  PutBE16(packet, at, 0x7000 | length);
  return packet;
}

class MainRoadDmxInput : public MainRoad {
 protected:
  // Runs `send` every 25 ms until the output's centre passes `done` (a
  // fresh connection each round follows the server through a rebuild);
  // the last centre read.
  // Generous: a loaded machine under the sanitizers may take long to show
  // its first frames.
  std::optional<Rgb> driveUntil(const Program& p, const std::function<void()>& send,
                                const std::function<bool(const Rgb&)>& done, seconds limit = seconds(90)) {
    std::optional<Rgb> last;
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
      auto client = ConnectOutput(p);
      if (!client) continue;
      const auto round = std::min(end, Clock::now() + seconds(3));
      while (Clock::now() < round) {
        send();
        std::this_thread::sleep_for(milliseconds(25));
        if (auto f = client->readFrame()) {
          last = Centre(*f);
          if (done(*last)) return last;
        }
      }
    }
    return last;
  }

  void takeRedByOsc(const Program& p) {
    Udp tx;
    auto red = driveUntil(
        p, [&] { tx.send(kOscPort, OscMessage("/zp/go/1")); }, [](const Rgb& c) { return Near(c, kRed); });
    ASSERT_TRUE(red && Near(*red, kRed)) << (red ? Text(*red) : "no frame") << "\n" << p.log();
  }

  // The control channel held at `command`, then released, each for over a
  // second as a desk would (several rendered frames even when they are slow).
  void holdAndRelease(const std::function<void(uint8_t control)>& send, uint8_t command) {
    for (uint8_t control : {command, uint8_t(0)}) {
      const auto end = Clock::now() + milliseconds(2000);
      while (Clock::now() < end) {
        send(control);
        std::this_thread::sleep_for(milliseconds(40));
      }
    }
  }

  void copyDemoTasks() {
    fs::create_directories(home() / "data/Zelo");
    fs::copy_file(work / "Demo/dmx2osc.json", home() / "data/Zelo/dmx2osc.json",
                  fs::copy_options::overwrite_existing);
  }
};

// One valid frame on each of the 32,768 Art-Net and 63,999 sACN universes
// costs the store no memory (only universes something reads are kept), and
// the masters' universe still drives the global master afterwards.
TEST_F(MainRoadDmxInput, AFrameOnEveryUniverseCostsNoMemoryAndTheMastersStillFollow) {
  copyDemoTasks();
  // Freed memory goes back at once: the sanitizer's quarantine would add
  // its own growth to what is measured.
  auto p = start({show().string()}, {"ASAN_OPTIONS=detect_leaks=0:quarantine_size_mb=0"});
  ASSERT_TRUE(p->waitForLog("dmx2osc param: ArtNet 5.4, /zp/go/4", seconds(60))) << p->log();
  Udp tx;
  const Bytes zeros(kDmxChannels, 0);
  // Paced, so the receive buffer (256 KB) keeps up.
  const auto flood = [&] {
    for (int u = 0; u <= 32767; ++u) {
      tx.send(kArtNetPort, ArtDmxPacket(uint16_t(u), 0, zeros));
      if (u % 128 == 0) std::this_thread::sleep_for(milliseconds(2));
    }
    for (int u = 1; u <= 63999; ++u) {
      tx.send(kSacnPort, SacnPacket(uint16_t(u), 0, zeros));
      if (u % 128 == 0) std::this_thread::sleep_for(milliseconds(2));
    }
  };
  // Settled (the show loaded, its scene shown): the most it is resident
  // with over three seconds, then the least over three seconds once the
  // frames are taken. A record for every universe would raise that floor
  // by ~600 MB.
  takeRedByOsc(*p);
  std::this_thread::sleep_for(seconds(5));
  auto sample = [&](bool most) {
    long kb = most ? 0 : LONG_MAX;
    for (int i = 0; i < 7; ++i) {
      const long now = ResidentKb(p->pid());
      kb = most ? std::max(kb, now) : std::min(kb, now);
      std::this_thread::sleep_for(milliseconds(500));
    }
    return kb;
  };
  const long before = sample(true);
  flood();
  ASSERT_TRUE(p->waitForLog("DMX input: dropped a DMX frame of a universe nothing reads", seconds(30)))
      << p->log();
  const long after = sample(false);
  ASSERT_GT(before, 0);
  EXPECT_LT(after - before, 8 * 1024) << "resident kB: at most " << before << " before the flood, at least "
                                      << after << " after";

  // The masters' universe still drives the global master.
  holdAndRelease([&](uint8_t control) { tx.send(kSacnPort, SacnPacket(1, control, Masters(control))); },
                 kPauseConverter);
  EXPECT_TRUE(p->waitForLog("dmx2osc pause 0", seconds(30))) << p->log();
  quitCleanly(*p);
}

// OLA's daemon as the desk: E1.31 from a bridge interface of the namespace
// at 127.0.2.1 (OLA sends on no loopback interface), its output ports 0 and
// 1 patched to sACN universes 1 and 20. It runs as its own user "olad".
class OlaDesk {
 public:
  static constexpr const char* kAddress = "127.0.2.1";

  OlaDesk() {
    if (geteuid() != 0) {
      why_ = "OLA's daemon is started as the user olad, which needs root";
      return;
    }
    if (RunCommand({"sh", "-c", "command -v olad && command -v ola_set_dmx && id olad"}) != 0) {
      why_ = "no OLA (Debian package ola) or no user olad";
      return;
    }
    if (RunCommand({"ip", "link", "add", "sacn0", "type", "bridge"}) != 0 ||
        RunCommand({"ip", "link", "set", "sacn0", "up", "multicast", "on"}) != 0 ||
        RunCommand({"ip", "addr", "add", std::string(kAddress) + "/32", "dev", "sacn0"}) != 0 ||
        RunCommand({"sysctl", "-qw", "net.ipv4.conf.all.route_localnet=1",
                    "net.ipv4.conf.sacn0.route_localnet=1"}) != 0) {
      why_ = "cannot make the desk's interface sacn0 (iproute2, bridge)";
      return;
    }
    char folder[] = "/tmp/zelo-ola-XXXXXX";
    if (!mkdtemp(folder)) {
      why_ = "no folder for OLA's configuration";
      return;
    }
    conf_ = folder;
    // Only the E1.31 plugin: the others would probe serial ports and USB.
    for (const char* plugin : {"artnet", "dummy", "espnet", "ftdidmx", "gpio", "karate", "kinet", "milinst",
                               "opendmx", "openpixelcontrol", "osc", "pathport", "renard", "sandnet",
                               "shownet", "spi", "stageprofi", "uartdmx", "usbdmx", "usbserial"}) {
      std::ofstream(conf_ / ("ola-" + std::string(plugin) + ".conf")) << "enabled = false\n";
    }
    std::ofstream(conf_ / "ola-e131.conf") << "enabled = true\nip = " << kAddress
                                           << "\ninput_ports = 0\noutput_ports = 2\nprepend_hostname = false\n"
                                              "revision = 0.46\nignore_preview = true\ndraft_discovery = false\n";
    chmod(conf_.c_str(), 0755);
    RunCommand({"chown", "-R", "olad", conf_.string()});
    std::vector<std::string> args = {"setpriv", "--reuid=olad", "--regid=nogroup", "--clear-groups",
                                     "olad", "-c", conf_.string(), "--no-http", "--no-register-with-dns-sd"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, (conf_ / "olad.log").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&files, STDOUT_FILENO, STDERR_FILENO);
    if (posix_spawnp(&pid_, "setpriv", &files, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&files);
    const auto end = Clock::now() + seconds(60);
    while (pid_ > 0 && Clock::now() < end) {
      if (RunCommand({"sh", "-c", "ola_dev_info 2>/dev/null | grep -q 'E1.31'"}) == 0) {
        ready_ = RunCommand({"ola_patch", "-d", "1", "-p", "0", "-u", "1"}) == 0 &&
                 RunCommand({"ola_patch", "-d", "1", "-p", "1", "-u", "20"}) == 0;
        if (!ready_) why_ = "ola_patch failed";
        return;
      }
      std::this_thread::sleep_for(milliseconds(200));
    }
    why_ = "OLA's daemon did not offer its E1.31 device:\n" + testkit::readFile(conf_ / "olad.log");
  }
  ~OlaDesk() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    if (!conf_.empty()) fs::remove_all(conf_);
  }
  bool ready() const { return ready_; }
  const std::string& why() const { return why_; }

  // The levels of a universe, from channel 1 on.
  bool set(int universe, const Bytes& levels, size_t count) const {
    std::string csv;
    for (size_t i = 0; i < count; ++i) csv += (i ? "," : "") + std::to_string(levels[i]);
    return RunCommand({"ola_set_dmx", "-u", std::to_string(universe), "-d", csv}) == 0;
  }
  // Unpatching a port ends its universe's stream (OLA sends it terminated).
  bool unpatch(int port, int universe) const {
    return RunCommand({"ola_patch", "-d", "1", "-p", std::to_string(port), "-u", std::to_string(universe),
                       "-r"}) == 0;
  }

 private:
  pid_t pid_ = -1;
  fs::path conf_;
  bool ready_ = false;
  std::string why_;
};

// Levels from an independent sender take scenes through the converter and
// drive the masters through the control universe; malformed packets are
// dropped and counted; the desk's end of stream changes no level.
TEST_F(MainRoadDmxInput, AnIndependentSenderDrivesTheShowAndItsStreamEndChangesNoLevel) {
  OlaDesk desk;
  if (!desk.ready()) TESTKIT_SKIP_OR_FAIL(desk.why());
  // The converter's tasks as the demo's, joined on the desk's interface.
  fs::create_directories(home() / "data/Zelo");
  {
    std::ifstream in(work / "Demo/dmx2osc.json");
    std::stringstream text;
    text << in.rdbuf();
    std::string json = text.str();
    const size_t at = json.find("\"127.0.0.1\"", json.find("dmx2osc_if"));
    ASSERT_NE(at, std::string::npos) << json;
    json.replace(at, 11, std::string("\"") + OlaDesk::kAddress + "\"");
    std::ofstream(home() / "data/Zelo/dmx2osc.json") << json;
  }
  auto p = start({show().string()}, {"ZELO_DMX_INTERFACES=127.0.0.1," + std::string(OlaDesk::kAddress)});
  ASSERT_TRUE(p->waitForLog("dmx2osc enabling sACN universe 20 (success)", seconds(60))) << p->log();

  // Masters at full, then channel 1 of universe 20 at full: "/zp/go/1".
  ASSERT_TRUE(desk.set(1, Masters(), 60));
  Bytes go(kDmxChannels, 0);
  uint8_t level = 255;
  auto red = driveUntil(
      *p,
      [&] {
        go[0] = level;
        level = level == 255 ? 254 : 255;  // OLA sends on change; the trigger fires at 255
        desk.set(20, go, 1);
      },
      [](const Rgb& c) { return Near(c, kRed); });
  ASSERT_TRUE(red && Near(*red, kRed)) << (red ? Text(*red) : "no frame") << "\n" << p->log();

  // The control universe drives the global master: its control channel
  // pauses the converter and resumes it.
  holdAndRelease([&](uint8_t control) { desk.set(1, Masters(control), 60); }, kPauseConverter);
  ASSERT_TRUE(p->waitForLog("dmx2osc pause 0", seconds(30))) << p->log();
  holdAndRelease([&](uint8_t control) { desk.set(1, Masters(control), 60); }, kResumeConverter);
  ASSERT_TRUE(p->waitForLog("dmx2osc pause 1", seconds(30))) << p->log();
  auto pauses = [&] {
    const std::string log = p->log();
    int n = 0;
    for (size_t at = log.find("dmx2osc pause 0"); at != std::string::npos; at = log.find("dmx2osc pause 0", at + 1))
      ++n;
    return n;
  };
  ASSERT_EQ(pauses(), 1);

  // Packets whose layers' lengths are 0 or 4,000 hold and release the
  // control channel: dropped and counted, they pause nothing.
  Udp tx;
  holdAndRelease(
      [&](uint8_t control) {
        for (size_t layer : {16, 38, 115}) {
          for (unsigned length : {0u, 4000u})
            tx.send(kSacnPort, WithLayerLength(SacnPacket(1, control, Masters(control)), layer, length));
        }
      },
      kPauseConverter);
  EXPECT_TRUE(p->waitForLog("DMX input: dropped a malformed Art-Net/sACN datagram", seconds(10))) << p->log();

  // The desk holds the control channel, then ends universe 1's stream. Its
  // terminated packets carry no levels: read as levels (all 0) they would
  // release the channel and pause the converter.
  ASSERT_TRUE(desk.set(1, Masters(kPauseConverter), 60));
  std::this_thread::sleep_for(milliseconds(200));
  ASSERT_TRUE(desk.unpatch(0, 1));
  EXPECT_TRUE(p->waitForLog("DMX input: dropped an sACN stream-terminated packet", seconds(10))) << p->log();
  std::this_thread::sleep_for(milliseconds(500));
  EXPECT_EQ(pauses(), 1) << p->log();
  quitCleanly(*p);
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
  void send(const std::string& group, uint16_t port, const Bytes& b) const {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, group.c_str(), &a.sin_addr);
    sendto(fd_, b.data(), b.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }

 private:
  int fd_ = -1;
};

// The converter's tasks on 45 more sACN universes (21 to 65) with the
// control universes are more groups than one socket may join: universe 60,
// past the twentieth, still reaches the converter, whose task there takes
// scene 3 (the green still). (The running program keeps no preferences
// between launches, so "sACN_universes" cannot be given to it here; the
// receiver's own test joins 64 listed universes.)
TEST_F(MainRoadDmxInput, AGroupPastTheTwentiethTakesAScene) {
  fs::create_directories(home() / "data/Zelo");
  {
    std::ifstream in(work / "Demo/dmx2osc.json");
    std::stringstream text;
    text << in.rdbuf();
    std::string json = text.str();
    const size_t at = json.find('{', json.find('['));
    ASSERT_NE(at, std::string::npos) << json;
    std::string more;
    for (int u = 21; u <= 65; ++u) {
      more += R"({"sacn": ")" + std::to_string(u) + R"(.1", "dest": "127.0.0.1:9000", "type": "s", "path": ")" +
              (u == 60 ? "/zp/go/3" : "/zp/none") + R"("}, )";
    }
    json.insert(at, more);
    std::ofstream(home() / "data/Zelo/dmx2osc.json") << json;
  }
  auto p = start({show().string()});
  ASSERT_TRUE(p->waitForLog("dmx2osc enabling sACN universe 60 (success)", seconds(60))) << p->log();
  const auto groups = JoinedGroups(p->pid());
  EXPECT_GE(groups.size(), 48u);
  for (const char* g : {"239.255.0.1", "239.255.0.21", "239.255.0.60", "239.255.0.65"}) EXPECT_TRUE(groups.count(g)) << g;
  constexpr uint8_t kGreen[3] = {20, 200, 40};
  GroupSender desk;
  Bytes go(kDmxChannels, 0);
  go[0] = 255;
  uint8_t seq = 0;
  auto green = driveUntil(
      *p, [&] { desk.send("239.255.0.60", kSacnPort, SacnPacket(60, seq++, go)); },
      [&](const Rgb& c) { return Near(c, kGreen); });
  EXPECT_TRUE(green && Near(*green, kGreen)) << (green ? Text(*green) : "no frame") << "\n" << p->log();
  EXPECT_EQ(p->log().find("could not join"), std::string::npos) << p->log();
  quitCleanly(*p);
}

// A sender faster than the frame rate on the masters' universe (5,000
// packets a second) keeps the queue from draining: the frame rate holds and
// the global master still follows (its control channel pauses the
// converter), where before the capped frames never applied the records.
TEST_F(MainRoadDmxInput, UnderAFloodTheMastersStillFollow) {
  copyDemoTasks();
  auto p = start({show().string()});
  ASSERT_TRUE(p->waitForLog("dmx2osc param: ArtNet 5.4, /zp/go/4", seconds(60))) << p->log();
  takeRedByOsc(*p);
  // Frames a second, read from a fresh connection (the server follows
  // rebuilds of the screens).
  auto rate = [&] {
    for (int attempt = 0; attempt < 5; ++attempt) {
      auto client = ConnectOutput(*p);
      auto first = client ? client->readFrame() : std::nullopt;
      std::this_thread::sleep_for(seconds(2));
      auto last = client ? client->readFrame() : std::nullopt;
      if (first && last && last->frameNumber > first->frameNumber)
        return double(last->frameNumber - first->frameNumber) / 2.0;
    }
    return 0.0;
  };
  const double quiet = rate();
  ASSERT_GT(quiet, 0) << p->log();

  std::atomic<uint8_t> control{0};
  std::atomic<bool> stop{false};
  std::thread flood([&] {
    Udp tx;
    uint8_t seq = 0;
    auto next = Clock::now();
    while (!stop) {
      for (int i = 0; i < 5; ++i) tx.send(kSacnPort, SacnPacket(1, seq++, Masters(control)));
      next += std::chrono::microseconds(1000);  // 5 a millisecond
      std::this_thread::sleep_until(next);
    }
  });
  // Each rendered frame now runs eight control updates (the cap), each with
  // its play tick: slow in a sanitizer build, but the frames go on.
  const double flooded = rate();
  std::printf("frames a second: %.1f quiet, %.1f under the flood\n", quiet, flooded);
  EXPECT_GT(flooded, 0) << "the flood holds the render thread";

  auto client = ConnectOutput(*p);
  ASSERT_TRUE(client);
  control = kPauseConverter;
  std::this_thread::sleep_for(milliseconds(1500));
  const auto released = client->readFrame();
  control = 0;
  const bool paused = p->waitForLog("dmx2osc pause 0", seconds(30));
  const auto seen = client->readFrame();
  stop = true;
  flood.join();
  ASSERT_TRUE(paused) << "the global master never saw its control channel\n" << p->log();
  if (released && seen) {
    // The converter notes the pause within its 100 ms wait.
    std::printf("control channel released at frame %llu, converter paused by frame %llu\n",
                static_cast<unsigned long long>(released->frameNumber),
                static_cast<unsigned long long>(seen->frameNumber));
  }
  quitCleanly(*p);
}

}  // namespace
