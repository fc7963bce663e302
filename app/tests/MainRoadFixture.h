#pragma once
// The shared fixture of the whole-program tests: the real ZeloPlayer binary,
// headless, in a network namespace of its own (loopback up, multicast routed
// to it), with a temporary home and a media folder of generated stills and a
// Hap movie, the no-op service announcer, driven only through its UDP ports
// on 127.0.0.1 (OSC 9000 with feedback to 8000, E1.31 to 5568, ArtDmx to
// 6454) and stopped with SIGTERM.
//
// The namespace needs CAP_SYS_ADMIN (CI runs as root); without it the tests
// skip, and fail under CI. Only the test thread enters the namespace: its sockets and the
// children it spawns live there, the rest of the process does not.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/PropertyList.h"
#include "core/Value.h"
#include "platform/SharedTextures.h"
#include "testkit/Environment.h"
#include "testkit/Spawn.h"
#include "testkit/TempDir.h"
#include "testkit/WaitFor.h"

extern char** environ;

namespace mainroad {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

constexpr uint16_t kOscPort = 9000;
constexpr uint16_t kOscFeedbackPort = 8000;
constexpr uint16_t kArtNetPort = 6454;
constexpr uint16_t kSacnPort = 5568;
constexpr size_t kDmxChannels = 512;

inline std::string EnvOr(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  return v && *v ? v : fallback;
}

// Runs a command to its end; its exit status, -1 when it could not start.
inline int RunCommand(std::vector<std::string> args) {
  return testkit::RunProgram(std::move(args));
}

// ---- Wire formats, written here from the protocols, not from our code ----

inline void PutBE16(Bytes& b, size_t at, unsigned v) {
  b[at] = uint8_t(v >> 8);
  b[at + 1] = uint8_t(v);
}

// One OSC message with no arguments or one int32.
inline Bytes OscMessage(const std::string& address, std::optional<int32_t> value = std::nullopt) {
  Bytes b(address.begin(), address.end());
  b.resize((b.size() / 4 + 1) * 4, 0);
  const std::string tags = value ? ",i" : ",";
  Bytes t(tags.begin(), tags.end());
  t.resize((t.size() / 4 + 1) * 4, 0);
  b.insert(b.end(), t.begin(), t.end());
  if (value) {
    const uint32_t v = uint32_t(*value);
    b.insert(b.end(), {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)});
  }
  return b;
}

// An OSC message's address and its first argument as text ("" without one).
struct OscSeen {
  std::string address;
  std::string value;
};

inline std::optional<OscSeen> ParseOsc(const Bytes& b) {
  auto str = [&](size_t& at) -> std::optional<std::string> {
    size_t end = at;
    while (end < b.size() && b[end] != 0) ++end;
    if (end >= b.size()) return std::nullopt;
    std::string s(b.begin() + long(at), b.begin() + long(end));
    at = (end / 4 + 1) * 4;
    return s;
  };
  size_t at = 0;
  const auto address = str(at);
  if (!address || address->empty() || (*address)[0] != '/') return std::nullopt;
  OscSeen seen{*address, ""};
  const auto tags = at < b.size() ? str(at) : std::optional<std::string>();
  if (!tags || tags->size() < 2) return seen;
  const char t = (*tags)[1];
  if ((t == 'i' || t == 'f') && at + 4 <= b.size()) {
    const uint32_t v =
        uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
    if (t == 'i') {
      seen.value = std::to_string(int32_t(v));
    } else {
      float f;
      std::memcpy(&f, &v, 4);
      seen.value = std::to_string(f);
    }
  } else if (t == 's') {
    seen.value = str(at).value_or("");
  }
  return seen;
}

// An E1.31 data packet of 512 channels (start code 0).
inline Bytes SacnPacket(uint16_t universe, uint8_t sequence, const Bytes& channels) {
  Bytes b(126 + kDmxChannels, 0);
  PutBE16(b, 0, 0x0010);  // preamble size
  const char* id = "ASC-E1.17";
  std::memcpy(&b[4], id, 9);
  PutBE16(b, 16, 0x7000 | (b.size() - 16));
  b[21] = 0x04;                                                // root vector: E1.31 data
  for (int i = 0; i < 16; ++i) b[22 + i] = uint8_t(0xA0 + i);  // CID
  PutBE16(b, 38, 0x7000 | (b.size() - 38));
  b[43] = 0x02;  // framing vector: data packet
  std::memcpy(&b[44], "main road test", 14);
  b[108] = 100;  // priority
  b[111] = sequence;
  PutBE16(b, 113, universe);
  PutBE16(b, 115, 0x7000 | (b.size() - 115));
  b[117] = 0x02;  // DMP set property
  b[118] = 0xA1;
  PutBE16(b, 121, 1);                 // address increment
  PutBE16(b, 123, kDmxChannels + 1);  // property count, start code included
  b[125] = 0;                         // start code
  std::copy(channels.begin(), channels.begin() + long(std::min(channels.size(), kDmxChannels)),
            b.begin() + 126);
  return b;
}

// An ArtDmx packet of 512 channels; universe is the 15-bit port address.
inline Bytes ArtDmxPacket(uint16_t universe, uint8_t sequence, const Bytes& channels) {
  Bytes b(18 + kDmxChannels, 0);
  std::memcpy(b.data(), "Art-Net", 8);
  b[8] = 0x00;  // OpDmx, little-endian
  b[9] = 0x50;
  PutBE16(b, 10, 14);  // protocol version
  b[12] = sequence;
  b[14] = uint8_t(universe & 0xFF);
  b[15] = uint8_t(universe >> 8);
  PutBE16(b, 16, kDmxChannels);
  std::copy(channels.begin(), channels.begin() + long(std::min(channels.size(), kDmxChannels)),
            b.begin() + 18);
  return b;
}

// ---- Sockets on 127.0.0.1 ----

class Udp {
 public:
  explicit Udp(uint16_t bindPort = 0) {
    fd_ = socket(AF_INET, SOCK_DGRAM, 0);
    const int on = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(bindPort);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bound_ = bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~Udp() {
    if (fd_ >= 0) close(fd_);
  }
  bool bound() const { return bound_; }
  int fd() const { return fd_; }
  void send(uint16_t port, const Bytes& b) const {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sendto(fd_, b.data(), b.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  // Every OSC message that arrives within the time.
  std::vector<OscSeen> receiveOsc(std::chrono::milliseconds within) const {
    std::vector<OscSeen> out;
    const auto end = Clock::now() + within;
    while (Clock::now() < end) {
      pollfd p{fd_, POLLIN, 0};
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
      if (poll(&p, 1, int(std::max<long>(left, 1))) <= 0) continue;
      Bytes b(4096);
      const ssize_t n = recv(fd_, b.data(), b.size(), 0);
      if (n <= 0) continue;
      b.resize(size_t(n));
      if (auto m = ParseOsc(b)) out.push_back(*m);
    }
    return out;
  }

 private:
  int fd_ = -1;
  bool bound_ = false;
};

// ---- The namespace ----

// Moves the calling thread into a new network namespace with loopback up and
// the multicast range routed to it; the old namespace comes back at the end.
class NetworkNamespace {
 public:
  NetworkNamespace() {
    original_ = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    if (original_ < 0 || unshare(CLONE_NEWNET) != 0) {
      why_ = std::string("cannot make a network namespace: ") + std::strerror(errno);
      return;
    }
    entered_ = true;
    if (RunCommand({"ip", "link", "set", "lo", "up", "multicast", "on"}) != 0 ||
        RunCommand({"ip", "route", "add", "224.0.0.0/4", "dev", "lo"}) != 0) {
      why_ = "cannot bring loopback up in the namespace (ip of iproute2)";
      return;
    }
    ready_ = true;
  }
  ~NetworkNamespace() {
    if (entered_) setns(original_, CLONE_NEWNET);
    if (original_ >= 0) close(original_);
  }
  bool ready() const { return ready_; }
  const std::string& why() const { return why_; }

 private:
  int original_ = -1;
  bool entered_ = false;
  bool ready_ = false;
  std::string why_;
};

// ---- The program ----

using testkit::kProgramDeadline;

class Program {
 public:
  Program(const fs::path& home, const fs::path& resources, std::vector<std::string> args,
          std::vector<std::string> extraEnv = {})
      : out_(home / ("out" + std::to_string(++runs_) + ".txt")) {
    std::vector<std::string> env = {
        "HOME=" + home.string(),
        "XDG_STATE_HOME=" + (home / "state").string(),
        "XDG_DATA_HOME=" + (home / "data").string(),
        "XDG_CONFIG_HOME=" + (home / "config").string(),
        "XDG_RUNTIME_DIR=" + home.string(),
        "QT_QPA_PLATFORM=offscreen",
        "EGL_PLATFORM=surfaceless",
        "LIBGL_ALWAYS_SOFTWARE=1",
        "ASAN_OPTIONS=detect_leaks=0",
        "ZELO_SERVICE_DISCOVERY=off",
        "ZELO_RESOURCES_DIR=" + resources.string(),
        "ZELO_DMX_INTERFACES=127.0.0.1",
        "ZELO_BIN_DIR=" + EnvOr("ZELO_BIN_DIR", "bin"),
    };
    // An extra entry replaces the default of its name.
    for (const std::string& extra : extraEnv) {
      const std::string name = extra.substr(0, extra.find('=') + 1);
      std::erase_if(env, [&](const std::string& e) { return e.rfind(name, 0) == 0; });
      env.push_back(extra);
    }
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string program = fs::weakly_canonical(EnvOr("ZELO_BIN_DIR", "bin") + "/ZeloPlayer").string();
    args.insert(args.begin(), {program, "-x"});
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&files, STDOUT_FILENO, STDERR_FILENO);
    if (posix_spawn(&pid_, program.c_str(), &files, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&files);
  }
  ~Program() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  // Where each thread of a program that does not end stands, printed to the
  // test's output (through gdb, when the machine has it).
  void dumpThreads() const {
    if (pid_ <= 0 || RunCommand({"sh", "-c", "command -v gdb >/dev/null"}) != 0) return;
    const std::string to = out_.string() + ".threads";
    RunCommand({"sh", "-c",
                "timeout 120 gdb -p " + std::to_string(pid_) +
                    " -batch -ex 'thread apply all bt 40' -ex 'print zelo::RenderLock()::m' >'" + to +
                    "' 2>&1"});
    std::fprintf(stderr, "---- threads of %d, which did not end ----\n%s\n", pid_, testkit::readFile(to).c_str());
  }
  std::string log() const { return testkit::readFile(out_); }
  bool alive() const { return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0; }

  bool waitForLog(const std::string& text, std::chrono::seconds limit = std::chrono::seconds(90)) const {
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
      if (log().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  // SIGTERM, then the exit status (-1 when it had to be killed, after
  // kProgramDeadline).
  int terminate() {
    if (pid_ <= 0) return -1;
    kill(pid_, SIGTERM);
    int status = 0;
    const auto end = Clock::now() + kProgramDeadline;
    while (waitpid(pid_, &status, WNOHANG) == 0) {
      if (Clock::now() > end) {
        dumpThreads();
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

 private:
  static inline int runs_ = 0;
  fs::path out_;
  pid_t pid_ = -1;
};

// The frames a run reports at quit; -1 without the line.
inline long FramesRun(const std::string& log) {
  std::smatch m;
  if (!std::regex_search(log, m, std::regex("ZeloPlayer ran ([0-9]+) frames"))) return -1;
  return std::stol(m[1]);
}

// A client of the show output's shared-texture server "Output" of the
// program; null when none appeared within 20 s.
inline std::unique_ptr<zelo::SharedTextureClient> ConnectOutput(const Program& p) {
  const auto end = Clock::now() + std::chrono::seconds(20);
  while (Clock::now() < end) {
    if (auto c = zelo::SharedTextureClient::connect("Output", p.pid())) return c;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return nullptr;
}

// Sends an OSC menu command until a log line shows.
inline bool MenuUntilLogged(const Program& p, const Udp& tx, const std::string& path, const std::string& line,
                            std::chrono::seconds limit = std::chrono::seconds(60)) {
  const auto end = Clock::now() + limit;
  while (Clock::now() < end) {
    tx.send(kOscPort, OscMessage(path));
    if (p.waitForLog(line, std::chrono::seconds(2))) return true;
  }
  return false;
}

// Every line of the log that is an error line.
inline std::string ErrorLines(const std::string& log) {
  std::string out;
  size_t at = 0;
  while ((at = log.find("ERROR: ", at)) != std::string::npos) {
    const size_t begin = log.rfind('\n', at);
    const size_t end = log.find('\n', at);
    out += log.substr(begin == std::string::npos ? 0 : begin + 1,
                      end - (begin == std::string::npos ? 0 : begin + 1)) +
           "\n";
    at = end == std::string::npos ? log.size() : end;
  }
  return out;
}

// Checks that the texts appear in the log in this order.
inline void ExpectInOrder(const std::string& log, const std::vector<std::string>& texts) {
  size_t at = 0;
  for (const std::string& t : texts) {
    const size_t found = log.find(t, at);
    ASSERT_NE(found, std::string::npos) << "'" << t << "' missing or out of order\n" << log;
    at = found + t.size();
  }
}

inline bool HasOsc(const std::vector<OscSeen>& seen, const std::string& address,
                   const std::string& value = "") {
  for (const OscSeen& m : seen)
    if (m.address == address && (value.empty() || m.value == value)) return true;
  return false;
}

// Sends `path` to the OSC port until `expect` comes back on `feedback`, at
// most five times (the endpoint may still be opening); what came back last.
inline std::vector<OscSeen> SendOscUntilSeen(Udp& tx, Udp& feedback, const std::string& path,
                                             const std::string& expect) {
  std::vector<OscSeen> seen;
  for (int attempt = 0; attempt < 5 && !HasOsc(seen, expect); ++attempt) {
    tx.send(kOscPort, OscMessage(path));
    seen = feedback.receiveOsc(std::chrono::milliseconds(1500));
  }
  return seen;
}

// The multicast groups a process's sockets joined, from its namespace's
// /proc/net/igmp (dotted, e.g. "239.255.0.1").
inline std::set<std::string> JoinedGroups(pid_t pid) {
  std::set<std::string> groups;
  const std::string text = testkit::readFile("/proc/" + std::to_string(pid) + "/net/igmp");
  std::regex entry("\\s([0-9A-F]{8})\\s+[0-9]+\\s+[0-9]+:");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), entry); it != std::sregex_iterator(); ++it) {
    const uint32_t raw = uint32_t(std::stoul((*it)[1], nullptr, 16));  // network order read as a host word
    in_addr a{};
    a.s_addr = raw;
    groups.insert(inet_ntoa(a));
  }
  return groups;
}

// A channel block of a layer in the layout of the DMX profile in use
// ("DMX_Profile" 19: the 84-channel layer record): level, library, file and
// play mode set, everything else neutral.
inline Bytes LayerUniverse(uint8_t level, uint8_t library, uint8_t file) {
  Bytes u(kDmxChannels, 0);
  u[0] = level;
  for (size_t at = 1; at <= 9; at += 2) u[at] = 0x7F, u[at + 1] = 0xFF;  // colour: neutral
  u[11] = library;
  u[12] = file;
  u[13] = 0;    // play mode
  u[14] = 127;  // play speed: normal
  return u;
}

// The masters' universe: global master and output master 1 at full.
inline Bytes MasterUniverse() {
  Bytes u(kDmxChannels, 0);
  u[0] = 255;   // global master level
  u[50] = 255;  // output master 1 level
  for (size_t at = 51; at <= 59; at += 2) u[at] = 0x7F, u[at + 1] = 0xFF;
  return u;
}

class MainRoad : public ::testing::Test {
 protected:
  void SetUp() override {
    ns_ = std::make_unique<NetworkNamespace>();
    if (!ns_->ready()) TESTKIT_SKIP_OR_FAIL(ns_->why());
    const std::string source = EnvOr("ZELO_SOURCE_DIR", ".");
    // The media folder and the show, made by the same tool as the demo:
    // three stills and a two-second Hap movie, made here with ffmpeg.
    ASSERT_EQ(RunCommand({"python3", source + "/tools/make_demo_show.py", (work / "Demo").string()}), 0);
    // The built resources, with the media folder of this test.
    const fs::path built = EnvOr("ZELO_BIN_DIR", "bin") + "/resources";
    fs::create_directories(resources());
    for (const auto& e : fs::directory_iterator(built)) {
      const std::string name = e.path().filename().string();
      if (name != "Plugins" && name != "Demo")
        fs::create_directory_symlink(fs::absolute(e.path()), resources() / name);
    }
    fs::create_directory_symlink(work / "Demo/Media", resources() / "Plugins");
  }

  fs::path resources() const { return work / "resources"; }
  fs::path show() const { return work / "Demo/Demo.zeloplayer"; }
  fs::path home() const { return work.path(); }
  fs::path workingCopy() const { return home() / "data/Zelo/Autosaves/autosaveTemp.zeloplayer"; }

  // Starts the program and waits for its first frames.
  std::unique_ptr<Program> start(std::vector<std::string> args = {}, std::vector<std::string> env = {}) {
    auto p = std::make_unique<Program>(home(), resources(), std::move(args), std::move(env));
    EXPECT_TRUE(p->started());
    EXPECT_TRUE(p->waitForLog("Render thread drawing frames", kProgramDeadline)) << p->log();
    // The timecode sync listener opens a moment later (and a show's OSC
    // endpoint, which the tests that use it wait for or retry).
    EXPECT_TRUE(p->waitForLog(" for TC read", kProgramDeadline)) << p->log();
    return p;
  }

  // Calls step every 25 ms until a frame of the "Output" server passes done
  // (a fresh connection each round follows the server through a screen
  // rebuild); the last frame read, if any.
  std::optional<zelo::SharedTextureFrame> until(const Program& p, const std::function<void(uint8_t)>& step,
                                                const std::function<bool(const zelo::SharedTextureFrame&)>& done,
                                                std::chrono::seconds limit = std::chrono::seconds(60)) {
    std::optional<zelo::SharedTextureFrame> last;
    const auto end = Clock::now() + limit;
    uint8_t seq = 0;
    while (Clock::now() < end && p.alive()) {
      auto client = ConnectOutput(p);
      if (!client) continue;
      const auto round = std::min(end, Clock::now() + std::chrono::seconds(3));
      while (Clock::now() < round) {
        step(seq++);
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
        if (auto f = client->readFrame()) {
          last = std::move(f);
          if (done(*last)) return last;
        }
      }
    }
    return last;
  }

  // Quits with SIGTERM: status 0, frames reported, no error line. The
  // quit waits for the first frame to have been drawn, so that a run that
  // is quit as soon as what it waited for appears still reports frames.
  void quitCleanly(Program& p) {
    EXPECT_TRUE(p.waitForLog("Render thread drawing frames", kProgramDeadline)) << p.log();
    EXPECT_EQ(p.terminate(), 0) << p.log();
    const std::string log = p.log();
    EXPECT_NE(log.find("ZeloPlayer - received SIGTERM signal"), std::string::npos) << log;
    EXPECT_GT(FramesRun(log), 0) << log;
    EXPECT_EQ(ErrorLines(log), "");
  }

  // A first run opens the demo show from the command line and quits; its
  // working copy then gets "DocumentTestMarker", an edit left unsaved.
  void runTheShowAndEditItsWorkingCopy(const std::string& marker) {
    {
      auto p = start({show().string()});
      ASSERT_TRUE(p->waitForLog("Finished Loading Show.")) << p->log();
      quitCleanly(*p);
    }
    zelo::Value working = zelo::readPropertyListFile(workingCopy()).value_or(zelo::Value());
    ASSERT_TRUE(working["Data"].isDictionary()) << "no working copy after the first run";
    zelo::Value data = working["Data"];
    data.set("DocumentTestMarker", marker);
    working.set("Data", data);
    ASSERT_TRUE(zelo::writePropertyListFile(working, workingCopy()));
  }

  std::unique_ptr<NetworkNamespace> ns_;
  testkit::TempDir work;
};

}  // namespace mainroad
