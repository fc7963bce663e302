// The program's DMX-to-OSC converter, headless: started from "dmx2osc.json"
// in the support folder, it reads the desk's Art-Net through the DMX input
// receiver (ports from the environment, on loopback) and sends its OSC to
// the task's destination; it stops when the program quits.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "testkit/LoopbackPeer.h"
#include "testkit/TempDir.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::seconds;

// The error code keeps a folder that does not exist yet from throwing: the loop then has no
// entries and the text is "", so a caller can poll before the program has made its log.
std::string LogText(const fs::path& folder) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec))
    if (e.path().extension() == ".txt") return testkit::readFile(e.path());
  return {};
}

// Reads the whole log anew every 50 ms, so a line written before the call counts too.
bool WaitForLog(const fs::path& folder, const std::string& text, seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (LogText(folder).find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(milliseconds(50));
  }
  return false;
}

// The probe lives only until the return: the number is for the program to bind, not held for it
// here.
uint16_t FreeUdpPort() {
  testkit::UdpPeer probe;
  return probe.port();
}

// One ArtDmx packet: an 18-byte header, then the channel values, channel 1 at offset 18. Universe
// and channel count are written as one byte each, their high bytes left 0, so both must stay below
// 256.
std::vector<uint8_t> ArtDmx(int universe, const std::vector<uint8_t>& channels) {
  std::vector<uint8_t> p(18 + channels.size());
  // Eight bytes: the seven letters and the terminating zero, which belongs to the packet's ID.
  std::memcpy(p.data(), "Art-Net", 8);
  p[9] = 0x50;  // OpCode 0x5000, little-endian
  p[11] = 14;
  p[14] = static_cast<uint8_t>(universe);
  p[17] = static_cast<uint8_t>(channels.size());
  std::memcpy(p.data() + 18, channels.data(), channels.size());
  return p;
}

TEST(ZeloPlayerDmx2Osc, ADeskChannelLeavesAsOscFromTheConfiguredTask) {
  testkit::TempDir home;
  testkit::UdpPeer oscPeer, desk;
  const uint16_t artNetPort = FreeUdpPort();
  fs::create_directories(home / "data/Zelo");
  {
    // The inner block closes the stream, so the whole file is on disk before the program starts
    // and reads it.
    std::ofstream json(home / "data/Zelo/dmx2osc.json");
    json << R"({"dmx2osc": [{"artnet": "0.1", "dest": "127.0.0.1:)" << oscPeer.port()
         << R"(", "type": "f", "range": "1", "path": "/zp/take"}], "dmx2osc_if": "127.0.0.1"})";
  }

  const char* bin = std::getenv("ZELO_BIN_DIR");
  const std::string program = fs::weakly_canonical(std::string(bin ? bin : "bin") + "/ZeloPlayer").string();
  // This is the child's entire environment, nothing is inherited: its folders lie in the temporary
  // home, and its DMX input uses loopback and ports picked for this run.
  std::vector<std::string> env = {"HOME=" + home.path().string(),
                                  "XDG_STATE_HOME=" + (home / "state").string(),
                                  "XDG_DATA_HOME=" + (home / "data").string(),
                                  "XDG_CONFIG_HOME=" + (home / "config").string(),
                                  "XDG_RUNTIME_DIR=" + home.path().string(),
                                  "QT_QPA_PLATFORM=offscreen",
                                  "EGL_PLATFORM=surfaceless",
                                  "ZELO_SERVICE_DISCOVERY=off",
                                  "ZELO_DMX_BIND_ADDRESS=127.0.0.1",
                                  "ZELO_DMX_INTERFACES=127.0.0.1",
                                  "ZELO_ARTNET_PORT=" + std::to_string(artNetPort),
                                  "ZELO_SACN_PORT=" + std::to_string(FreeUdpPort()),
                                  "ASAN_OPTIONS=detect_leaks=0"};
  // envp only points into the strings of env, which must stay unchanged until the spawn.
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
  const fs::path out = home / "out.txt";
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // Comes after the open: standard error then joins standard output in out.txt.
  posix_spawn_file_actions_adddup2(&files, STDOUT_FILENO, STDERR_FILENO);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, program.c_str(), &files, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&files);
  ASSERT_EQ(rc, 0) << "cannot start " << program << " (build the ZeloPlayer target first)";

  const fs::path logs = home / "state/ZeloPlayer";
  EXPECT_TRUE(WaitForLog(logs, "dmx2osc runloop starting", seconds(60)))
      << LogText(logs) << testkit::readFile(out);
  // Channel 1 at full: "/zp/take" with the float 1.0.
  const std::vector<uint8_t> frame = ArtDmx(0, {255, 0});
  std::optional<testkit::Datagram> got;
  // A datagram sent before the receiver listens is lost, so the frame is repeated, up to 50 times
  // with a wait of 200 ms each, about 10 s in all.
  for (int attempt = 0; attempt < 50 && !got; ++attempt) {
    desk.sendTo(artNetPort, frame.data(), frame.size());
    got = oscPeer.receive(milliseconds(200));
  }
  ASSERT_TRUE(got) << LogText(logs);
  // OSC pads each string with zeros to a multiple of 4, with at least one: the 8 characters of the
  // path take 12 bytes, ",f" takes 4, and 1.0 is 0x3f800000 with the high byte first, 20 bytes
  // together.
  const std::vector<uint8_t> expected = {'/', 'z', 'p', '/', 't', 'a', 'k',  'e',  0, 0,
                                         0,   0,   ',', 'f', 0,   0,   0x3f, 0x80, 0, 0};
  EXPECT_EQ(got->bytes, expected);

  kill(pid, SIGINT);
  int status = -1;
  // Shutting down under a loaded, sanitized build can take a while.
  const auto end = std::chrono::steady_clock::now() + seconds(60);
  // WNOHANG gives 0 while the child still runs, which lets the loop watch the deadline; once it
  // has ended, the same call reaps it and fills status.
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > end) {
      ADD_FAILURE() << "no exit after the signal";
      kill(pid, SIGKILL);
      // Reaps the killed child; status then tells of a signal, so the exit check below fails as
      // well.
      waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(milliseconds(20));
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << testkit::readFile(out);
  // Read only after the exit, so that the lines of the shutdown are in it.
  const std::string log = LogText(logs);
  EXPECT_NE(log.find("dmx2osc param: ArtNet 0.1, /zp/take"), std::string::npos) << log;
  EXPECT_NE(log.find("dmx2osc runloop stopped"), std::string::npos) << log;
  EXPECT_EQ(log.find("ERROR: "), std::string::npos) << log;
}

}  // namespace
