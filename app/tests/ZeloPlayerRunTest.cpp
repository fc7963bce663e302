// The program itself, headless: it starts, logs, runs frames from its 60 Hz
// frame source, quits through its terminate path with status 0 on SIGINT and
// SIGTERM, and with "bounce_back" starts the relauncher after a crash.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "core/PropertyList.h"
#include "core/Value.h"
#include "testkit/TempDir.h"
#include "testkit/WaitFor.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

struct ChildRun {
  int status = -1;
  std::string log;
  // What the child wrote to its standard output and error: everything before
  // the log opens and after it closes (a crash report at quit among it).
  std::string output;
};

std::string ProgramPath() {
  const char* bin = std::getenv("ZELO_BIN_DIR");
  return fs::weakly_canonical(std::string(bin ? bin : "bin") + "/ZeloPlayer").string();
}

bool WaitFor(const std::function<std::string()>& read, const std::string& text, std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (read().find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// The per-run log file of a folder ("" when there is none yet).
std::string LogFileText(const fs::path& folder) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec))
    if (e.path().extension() == ".txt") return testkit::readFile(e.path());
  return {};
}

class ZeloPlayerRun : public ::testing::Test {
 protected:
  fs::path config() const { return home / "config"; }
  fs::path logFolder() const { return home / "state/ZeloPlayer"; }
  // Writes the user defaults the child starts with.
  void setDefaults(const zelo::Value& values) {
    fs::create_directories(config() / "ZeloPlayer");
    ASSERT_TRUE(zelo::writePropertyListFile(values, config() / "ZeloPlayer/ZeloPlayer.plist"));
  }
  zelo::Value savedDefaults() const {
    return zelo::readPropertyListFile(config() / "ZeloPlayer/ZeloPlayer.plist").value_or(zelo::Value());
  }

  // Starts the program with its log in the state folder, waits for frames,
  // sends sig and waits for the end.
  // Signals the program once its log shows readyLine (and a moment more).
  ChildRun runUntilSignal(int sig, const std::string& resources = "",
                          const std::string& readyLine = "Render thread drawing frames",
                          std::chrono::milliseconds settle = std::chrono::milliseconds(300)) {
    ChildRun run;
    const std::string program = ProgramPath();
    std::vector<std::string> env = {
        "HOME=" + home.path().string(), "XDG_STATE_HOME=" + (home / "state").string(),
        "XDG_DATA_HOME=" + (home / "data").string(), "XDG_CONFIG_HOME=" + config().string(),
        "XDG_RUNTIME_DIR=" + home.path().string(), "QT_QPA_PLATFORM=offscreen", "EGL_PLATFORM=surfaceless",
        // The program's own handlers decide what a crash does.
        "ASAN_OPTIONS=detect_leaks=0:handle_segv=0:handle_sigbus=0"};
    if (!resources.empty()) env.push_back("ZELO_RESOURCES_DIR=" + resources);
    // The child's DMX input stays on loopback.
    env.push_back("ZELO_DMX_BIND_ADDRESS=127.0.0.1");
    env.push_back("ZELO_DMX_INTERFACES=127.0.0.1");
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    const fs::path out = home / "out.txt";
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&files, STDOUT_FILENO, STDERR_FILENO);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, program.c_str(), &files, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&files);
    if (rc != 0) {
      ADD_FAILURE() << "cannot start " << program << " (build the ZeloPlayer target first)";
      return run;
    }
    const auto log = [this] { return LogFileText(logFolder()); };
    EXPECT_TRUE(WaitFor(log, readyLine, testkit::kProgramDeadline))
        << log() << testkit::readFile(out);
    std::this_thread::sleep_for(settle);
    kill(pid, sig);
    // A signal during the first show load waits for it: under a loaded,
    // sanitized build that can take a while.
    const auto end = std::chrono::steady_clock::now() + testkit::kProgramDeadline;
    while (waitpid(pid, &run.status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > end) {
        ADD_FAILURE() << "no exit after the signal";
        kill(pid, SIGKILL);
        waitpid(pid, &run.status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    run.log = log();
    run.output = testkit::readFile(out);
    return run;
  }

  testkit::TempDir home;
};

TEST_F(ZeloPlayerRun, InterruptAndTerminateQuitThroughTheTerminatePath) {
  for (int sig : {SIGINT, SIGTERM}) {
    setDefaults(zelo::Value::dictionary({{"launch_time_array", zelo::Value::array({zelo::Value(1)})}}));
    const ChildRun run = runUntilSignal(sig);
    SCOPED_TRACE("the child's own output:\n" + run.output);
    ASSERT_TRUE(WIFEXITED(run.status)) << sig << "\n" << run.log;
    EXPECT_EQ(WEXITSTATUS(run.status), 0) << run.log;
    // The log lies in the state folder without a content root, and starts
    // with the start-up line.
    // The first line is the start-up line.
    EXPECT_TRUE(std::regex_search(run.log.substr(0, run.log.find('\n')),
                                  std::regex("ZeloPlayer [^ ]+ r[^ ]+ \\[[0-9]+\\] starting up\\.\\.\\.")))
        << run.log;
    const size_t start = run.log.find("starting up...");
    const size_t cores = run.log.find("System has ");
    const size_t uuid = run.log.find("Process UUID is ");
    ASSERT_NE(start, std::string::npos) << run.log;
    EXPECT_LT(start, cores);
    EXPECT_LT(cores, uuid);
    const std::string got = sig == SIGINT ? "- received SIGINT signal" : "- received SIGTERM signal";
    EXPECT_NE(run.log.find(got), std::string::npos) << run.log;
    // The start-up profile reset matched the bundled fixture library.
    EXPECT_NE(run.log.find("Profiles: 26 fixture types matched"), std::string::npos) << run.log;
    EXPECT_EQ(run.log.find("ERROR: Matching Profile not found"), std::string::npos) << run.log;
    EXPECT_NE(run.log.find("ZeloPlayer - quitting"), std::string::npos) << run.log;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(run.log, m, std::regex("ran ([0-9]+) frames"))) << run.log;
    EXPECT_GT(std::stoul(m[1]), 0u);
    const size_t last = run.log.rfind("ZeloPlayer shutdown complete (");
    ASSERT_NE(last, std::string::npos) << run.log;
    EXPECT_EQ(run.log.find('\n', last), run.log.size() - 1) << run.log.substr(last);
    const zelo::Value saved = savedDefaults();
    EXPECT_TRUE(saved.contains("pref_updates"));
    EXPECT_TRUE(saved.contains("window_tdc"));
    EXPECT_TRUE(saved.contains("process_uuid"));
    EXPECT_FALSE(saved.contains("launch_time_array"));
    fs::remove_all(logFolder());
  }
}

// SIGTERM early in start-up, long before the program is ready to quit: it
// is held, and the quit that follows is the clean one.
TEST_F(ZeloPlayerRun, TerminateDuringStartUpQuitsCleanlyOnceStarted) {
  const ChildRun run = runUntilSignal(SIGTERM, "", "System has ", std::chrono::milliseconds(0));
  ASSERT_TRUE(WIFEXITED(run.status)) << run.log << run.output;
  EXPECT_EQ(WEXITSTATUS(run.status), 0) << run.log;
  EXPECT_NE(run.log.find("- received SIGTERM signal"), std::string::npos) << run.log;
  EXPECT_NE(run.log.find("ZeloPlayer shutdown complete ("), std::string::npos) << run.log;
}

TEST_F(ZeloPlayerRun, ACrashStartsTheRelauncherOnlyWithBounceBack) {
  testkit::TempDir resources;
  const fs::path record = resources / "args.txt";
  resources.write("relauncher", "#!/bin/sh\necho \"$@\" > '" + record.string() + "'\n");
  chmod((resources / "relauncher").c_str(), 0755);

  setDefaults(zelo::Value::dictionary({{"bounce_back", true}}));
  const auto started = std::chrono::steady_clock::now();
  // The crash handler goes in late in start-up: a loaded machine can be
  // drawing frames well before it.
  ChildRun run = runUntilSignal(SIGSEGV, resources.path().string(), "    Enabling Bounce Back...");
  ASSERT_TRUE(WIFEXITED(run.status)) << run.log << run.output;
  EXPECT_EQ(WEXITSTATUS(run.status), 1);
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
  EXPECT_NE(run.log.find("    Enabling Bounce Back..."), std::string::npos) << run.log;
  for (int i = 0; i < 100 && testkit::readFile(record).empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(testkit::readFile(record), "-d 5 -p " + ProgramPath() + "\n");

  fs::remove(record);
  fs::remove_all(logFolder());
  setDefaults(zelo::Value(zelo::Dictionary{}));
  run = runUntilSignal(SIGSEGV, resources.path().string());
  ASSERT_TRUE(WIFSIGNALED(run.status)) << run.log;
  EXPECT_EQ(WTERMSIG(run.status), SIGSEGV);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(fs::exists(record));
}

TEST(Relauncher, WaitsThenStartsTheProgramAndRefusesBadArguments) {
  const char* bin = std::getenv("ZELO_BIN_DIR");
  const std::string relauncher = std::string(bin ? bin : "bin") + "/resources/relauncher";
  testkit::TempDir dir;
  const fs::path record = dir / "started.txt";
  dir.write("program", "#!/bin/sh\necho started > '" + record.string() + "'\n");
  chmod((dir / "program").c_str(), 0755);
  auto run = [&](std::vector<std::string> args) {
    args.insert(args.begin(), relauncher);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, relauncher.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  EXPECT_EQ(run({"-d", "0", "-p", (dir / "program").string()}), 0);
  for (int i = 0; i < 100 && testkit::readFile(record).empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(testkit::readFile(record), "started\n");
  EXPECT_EQ(run({"-d", "x", "-p", (dir / "program").string()}), 2);
  EXPECT_EQ(run({"-d", "1", "-p", "relative/program"}), 2);
  EXPECT_EQ(run({"-d", "1"}), 2);
}

}  // namespace
