// The take as an operator's desk meets it: the real ZeloPlayer, headless on
// the demo show, in a network namespace of its own, driven by OSC on
// 127.0.0.1 and watched through the shared texture "Output" that it
// publishes at the end of every frame. Counted in published frames:
//
//   BM_TakePreloadedScene  "/zp/clip/N" (the scene goes to the preview and
//                          is preloaded on the idle program layer), then
//                          "/zp/take": a cut (scene fade-in 0, take slider
//                          at 0) between the red and the green still.
//   BM_GoStill             "/zp/go/N" of the same stills: the scene is
//                          recalled and taken at once, so the program layer
//                          opens the still only after the take.
//   BM_DemoShowFrames      the demo show left to run for 20 s from the
//                          program's start: the frames it logs as it quits
//                          ("ZeloPlayer ran N frames").
//
// Counters (medians over the takes): "frames_after_tick", the frames
// published after the frame whose control update took the scene until the
// first that shows it (0: that frame itself shows it); "frames_after_datagram",
// the frames published after the datagram was sent until then (the frame
// under way when it arrived counts); "ms_after_datagram". The take's frame
// is found through the take trace the program logs ("take_trace_time"):
// the first "stats after" line comes from the frame after it.
//
// Needs a network namespace (root); without one the benchmarks skip.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/SharedTextures.h"
#include "testkit/NetworkNamespace.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kTakes = 12;
constexpr uint16_t kOscPort = 9000;  // the demo show's OSC input
constexpr int kRedScene = 1, kGreenScene = 3;
constexpr int kPreloadFrames = 45;  // frames given to the preload before a take
constexpr auto kStartLimit = std::chrono::seconds(240);
constexpr auto kTakeLimit = std::chrono::seconds(30);

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The build's program and resources, beside this benchmark's folder.
fs::path BinDir() {
  if (const char* d = std::getenv("ZELO_BIN_DIR"); d && *d) return fs::absolute(d);
  return fs::canonical("/proc/self/exe").parent_path().parent_path() / "bin";
}

uint64_t WallNs() {
  timespec t{};
  clock_gettime(CLOCK_REALTIME, &t);
  return uint64_t(t.tv_sec) * 1000000000u + uint64_t(t.tv_nsec);
}

// ZeloPlayer on the demo show with a home of its own.
class Program {
 public:
  explicit Program(const fs::path& work) : work_(work) {
    const fs::path bin = BinDir();
    const fs::path resources = work / "resources";
    fs::create_directories(resources);
    for (const auto& e : fs::directory_iterator(bin / "resources")) {
      const std::string name = e.path().filename().string();
      if (name != "Plugins" && name != "Demo") fs::create_directory_symlink(e.path(), resources / name);
    }
    fs::create_directory_symlink(bin / "resources/Demo/Media", resources / "Plugins");
    fs::copy_file(bin / "resources/Demo/Demo.zeloplayer", work / "Demo.zeloplayer");
    for (const char* d : {"config/ZeloPlayer", "state", "data", "cache"}) fs::create_directories(work / d);
    // The take trace marks each take's frame in the log.
    std::ofstream(work / "config/ZeloPlayer/ZeloPlayer.plist")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
           "<key>take_trace_time</key><integer>1</integer></dict></plist>\n";
    log_ = work / "log.txt";
    std::vector<std::string> env = {"HOME=" + work.string(),
                                    "XDG_STATE_HOME=" + (work / "state").string(),
                                    "XDG_DATA_HOME=" + (work / "data").string(),
                                    "XDG_CONFIG_HOME=" + (work / "config").string(),
                                    "XDG_CACHE_HOME=" + (work / "cache").string(),
                                    "XDG_RUNTIME_DIR=" + work.string(),
                                    "QT_QPA_PLATFORM=offscreen",
                                    "EGL_PLATFORM=surfaceless",
                                    "ZELO_SERVICE_DISCOVERY=off",
                                    "ZELO_DMX_INTERFACES=127.0.0.1",
                                    "ZELO_RESOURCES_DIR=" + resources.string()};
    for (char** e = environ; *e; ++e) {
      const std::string kv = *e;
      if (kv.rfind("PATH=", 0) == 0 || kv.rfind("LD_LIBRARY_PATH=", 0) == 0 || kv.rfind("ASAN_OPTIONS=", 0) == 0 ||
          kv.rfind("UBSAN_OPTIONS=", 0) == 0 || kv.rfind("LP_NUM_THREADS=", 0) == 0)
        env.push_back(kv);
    }
    const std::string program = (bin / "ZeloPlayer").string(), show = (work / "Demo.zeloplayer").string();
    std::vector<char*> argv = {const_cast<char*>(program.c_str()), const_cast<char*>("-x"),
                               const_cast<char*>("-noprompt"), const_cast<char*>(show.c_str()), nullptr};
    std::vector<char*> envp;
    for (std::string& kv : env) envp.push_back(kv.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&files, STDOUT_FILENO, STDERR_FILENO);
    if (posix_spawn(&pid_, program.c_str(), &files, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&files);
  }
  ~Program() { quit(); }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  pid_t pid() const { return pid_; }
  // Asks the program to quit and waits until it has.
  void quit() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    for (int i = 0; i < 3000 && waitpid(pid_, &status, WNOHANG) == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (waitpid(pid_, &status, WNOHANG) == 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
    }
    pid_ = -1;
  }
  std::string log() const { return ReadFile(log_); }
  bool alive() const { return pid_ > 0 && kill(pid_, 0) == 0; }

 private:
  fs::path work_, log_;
  pid_t pid_ = -1;
};

// An OSC message without arguments.
std::vector<uint8_t> Osc(const std::string& path) {
  std::vector<uint8_t> m(path.begin(), path.end());
  m.resize((m.size() / 4 + 1) * 4, 0);
  for (const uint8_t c : {uint8_t(','), uint8_t(0), uint8_t(0), uint8_t(0)}) m.push_back(c);
  return m;
}

struct Seen {
  uint64_t number;
  uint64_t wallNs;  // when this benchmark first read it
};

class Rig {
 public:
  Rig() : work_(MakeWork()) {}
  ~Rig() {
    program_.reset();
    if (fd_ >= 0) close(fd_);
    // ZELO_BENCH_KEEP=1 keeps the program's folder (its log) for a look.
    if (const char* keep = std::getenv("ZELO_BENCH_KEEP"); keep && *keep == '1') {
      std::fprintf(stderr, "take_frames: kept %s\n", work_.c_str());
      return;
    }
    std::error_code ec;
    fs::remove_all(work_, ec);
  }

  // The program started, its output listed and OSC open; else why not.
  std::string start() {
    if (!ns_.ready()) return ns_.why();
    program_ = std::make_unique<Program>(work_);
    if (program_->pid() <= 0) return "ZeloPlayer did not start (" + (BinDir() / "ZeloPlayer").string() + ")";
    const auto end = Clock::now() + kStartLimit;
    while (program_->log().find(" for TC read") == std::string::npos) {
      if (Clock::now() > end || !program_->alive()) return "ZeloPlayer did not reach its frames";
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    while (!(client_ = zelo::SharedTextureClient::connect("Output", program_->pid()))) {
      if (Clock::now() > end) return "no \"Output\" shared texture";
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    fd_ = socket(AF_INET, SOCK_DGRAM, 0);
    to_.sin_family = AF_INET;
    to_.sin_port = htons(kOscPort);
    to_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The show's OSC endpoint opens after the frames start: a recall
    // answered on the output shows it is listening.
    if (!takeUntilShown("/zp/go/" + std::to_string(kGreenScene), kGreenScene, true)) {
      std::optional<zelo::SharedTextureFrame> f = frame();
      std::string why = "the program did not answer OSC";
      if (f) {
        const auto p = f->pixel(f->width / 2, f->height / 2);
        why += " (frame " + std::to_string(f->frameNumber) + ", " + std::to_string(f->width) + " x " +
               std::to_string(f->height) + ", centre B G R " + std::to_string(p[0]) + " " + std::to_string(p[1]) +
               " " + std::to_string(p[2]) + ")";
      }
      return why;
    }
    return "";
  }

  void send(const std::string& path) {
    const std::vector<uint8_t> m = Osc(path);
    sendto(fd_, m.data(), m.size(), 0, reinterpret_cast<const sockaddr*>(&to_), sizeof to_);
  }

  // The newest published frame, and its number.
  std::optional<zelo::SharedTextureFrame> frame() { return client_->readFrame(); }

  // Waits for `count` frames to be published.
  bool waitFrames(int count) {
    std::optional<zelo::SharedTextureFrame> f = frame();
    const uint64_t from = f ? f->frameNumber : 0;
    const auto end = Clock::now() + kTakeLimit;
    while (Clock::now() < end) {
      f = frame();
      if (f && f->frameNumber >= from + uint64_t(count)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }

  static bool Shows(const zelo::SharedTextureFrame& f, int scene) {
    const auto p = f.pixel(f.width / 2, f.height / 2);  // B, G, R, A
    // The demo's red still is (230, 20, 20), its green one (20, 200, 40).
    return scene == kRedScene ? p[2] > 180 && p[1] < 80 && p[0] < 80 : p[1] > 160 && p[2] < 80 && p[0] < 80;
  }

  // Sends `path` just after a frame is published and follows the frames
  // until the scene's still shows; with `resend`, sends again every second
  // (the OSC endpoint may not be open yet).
  bool takeUntilShown(const std::string& path, int scene, bool resend = false) {
    seen_.clear();
    std::optional<zelo::SharedTextureFrame> f = frame();
    const uint64_t before = f ? f->frameNumber : 0;
    const auto end = Clock::now() + kTakeLimit;
    // A fresh frame, so the datagram goes out at the start of a frame's time.
    while ((f = frame(), !f || f->frameNumber == before) && Clock::now() < end)
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    if (!f) return false;
    sentAfter_ = f->frameNumber;
    sentWallNs_ = WallNs();
    const auto sent = Clock::now();
    send(path);
    auto resent = sent;
    uint64_t last = f->frameNumber;
    while (Clock::now() < end) {
      f = frame();
      if (f && f->frameNumber != last) {
        last = f->frameNumber;
        seen_.push_back({last, WallNs()});
        if (Shows(*f, scene)) {
          shownMs_ = std::chrono::duration<double, std::milli>(Clock::now() - sent).count();
          return true;
        }
      }
      if (resend && Clock::now() - resent > std::chrono::seconds(1)) {
        send(path);
        resent = Clock::now();
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return false;
  }

  // The wall time of the frame that took the scene, from the take trace:
  // the first "stats after S" line logged after `fromLog` comes from the
  // frame after the take's, S seconds after it.
  std::optional<uint64_t> takeFrameWallNs(size_t fromLog) const {
    const std::string log = program_->log();
    const size_t at = log.find("stats after ", fromLog);
    if (at == std::string::npos || at < 13) return std::nullopt;
    const size_t line = log.rfind('\n', at);
    const std::string stamp = log.substr(line == std::string::npos ? 0 : line + 1, 12);  // HH:MM:SS.mmm
    int h = 0, m = 0, s = 0, ms = 0;
    if (std::sscanf(stamp.c_str(), "%d:%d:%d.%d", &h, &m, &s, &ms) != 4) return std::nullopt;
    const double since = std::strtod(log.c_str() + at + 12, nullptr);
    // The stamp is the local time of day of today (or of yesterday, just
    // after midnight).
    const time_t now = time(nullptr);
    tm local{};
    localtime_r(&now, &local);
    local.tm_hour = h, local.tm_min = m, local.tm_sec = s;
    time_t t = mktime(&local);
    if (t > now + 3600) t -= 86400;
    const double wall = double(t) + ms / 1000.0 - since;
    return uint64_t(wall * 1e9);
  }

  // Runs the program alone for `seconds` from its start, quits it and reads
  // the frames it ran; -1 when it did not say.
  double framesIn(std::chrono::seconds seconds) {
    if (!ns_.ready()) return -1;
    program_ = std::make_unique<Program>(work_);
    if (program_->pid() <= 0) return -1;
    std::this_thread::sleep_for(seconds);
    program_->quit();
    const std::string log = program_->log();
    const size_t at = log.rfind("ZeloPlayer ran ");
    return at == std::string::npos ? -1 : std::strtod(log.c_str() + at + 15, nullptr);
  }

  size_t logSize() const { return program_->log().size(); }
  size_t count(const std::string& text, size_t from) const {
    const std::string log = program_->log();
    size_t n = 0;
    for (size_t at = log.find(text, from); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
  }

  // Frames published after the datagram until the scene showed.
  double framesAfterDatagram() const { return seen_.empty() ? -1 : double(seen_.back().number - sentAfter_); }
  // Frames published after the take's frame until the scene showed: that
  // frame is the first published after the take's control update, within
  // the log's millisecond.
  std::optional<double> framesAfterTick(uint64_t tickWallNs) const {
    for (const Seen& s : seen_)
      if (s.wallNs + 1'000'000 >= tickWallNs) return double(seen_.back().number - s.number);
    return std::nullopt;
  }
  double shownMs() const { return shownMs_; }

 private:
  static fs::path MakeWork() {
    std::string t = (fs::temp_directory_path() / "take_frames_XXXXXX").string();
    return mkdtemp(t.data()) ? fs::path(t) : fs::temp_directory_path() / "take_frames";
  }

  fs::path work_;
  testkit::NetworkNamespace ns_;
  std::unique_ptr<Program> program_;
  std::unique_ptr<zelo::SharedTextureClient> client_;
  int fd_ = -1;
  sockaddr_in to_{};
  std::vector<Seen> seen_;
  uint64_t sentAfter_ = 0, sentWallNs_ = 0;
  double shownMs_ = 0;
};

double Median(std::vector<double> v) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// kTakes takes alternating the red and the green still; `preload` sends
// "/zp/clip/N" and lets the preload finish before "/zp/take", else
// "/zp/go/N".
void Takes(benchmark::State& state, bool preload) {
  for (auto _ : state) {
    Rig rig;
    if (const std::string why = rig.start(); !why.empty()) {
      state.SkipWithError(why.c_str());
      return;
    }
    std::vector<double> afterTick, afterDatagram, ms;
    int immediate = 0;
    for (int i = 0; i < kTakes; ++i) {
      const int scene = i % 2 == 0 ? kRedScene : kGreenScene;
      if (preload) {
        rig.send("/zp/clip/" + std::to_string(scene));
        if (!rig.waitFrames(kPreloadFrames)) {
          state.SkipWithError("no frames published while preloading");
          return;
        }
      }
      const size_t from = rig.logSize();
      const std::string path = preload ? "/zp/take" : "/zp/go/" + std::to_string(scene);
      if (!rig.takeUntilShown(path, scene)) {
        state.SkipWithError(("the take of scene " + std::to_string(scene) + " did not show").c_str());
        return;
      }
      // A preloaded take that was not (the idle layer was not ready) is not
      // the row's take.
      if (rig.count("IMMEDIATE take program without preload", from) != 0) ++immediate;
      afterDatagram.push_back(rig.framesAfterDatagram());
      ms.push_back(rig.shownMs());
      // The trace's line may come a frame later than the picture.
      std::optional<uint64_t> tick;
      for (int k = 0; k < 100 && !(tick = rig.takeFrameWallNs(from)); ++k)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      if (tick)
        if (std::optional<double> n = rig.framesAfterTick(*tick)) afterTick.push_back(*n);
      // The next take starts from a settled program.
      rig.waitFrames(10);
    }
    state.counters["frames_after_tick"] = Median(afterTick);
    state.counters["frames_after_datagram"] = Median(afterDatagram);
    state.counters["ms_after_datagram"] = Median(ms);
    state.counters["worst_frames_after_datagram"] = *std::max_element(afterDatagram.begin(), afterDatagram.end());
    state.counters["takes"] = kTakes;
    if (preload) state.counters["not_preloaded"] = immediate;
  }
}

void BM_TakePreloadedScene(benchmark::State& state) {
  Takes(state, true);
}
BENCHMARK(BM_TakePreloadedScene)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GoStill(benchmark::State& state) {
  Takes(state, false);
}
BENCHMARK(BM_GoStill)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The frames the demo show renders in 20 s from the program's start, as the
// README has always counted them.
void BM_DemoShowFrames(benchmark::State& state) {
  for (auto _ : state) {
    Rig rig;
    const double frames = rig.framesIn(std::chrono::seconds(20));
    if (frames < 0) {
      state.SkipWithError("ZeloPlayer did not run the demo show (no namespace, or no \"ZeloPlayer ran\" line)");
      return;
    }
    state.counters["frames"] = frames;
  }
}
BENCHMARK(BM_DemoShowFrames)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
