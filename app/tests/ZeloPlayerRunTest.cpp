// The program itself, headless: it starts, logs, runs frames from its 60 Hz
// frame source and ends with status 0 on SIGINT and SIGTERM.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "testkit/TempDir.h"

namespace {

struct ChildRun {
  int status = -1;
  std::string log;
};

std::string ProgramPath() {
  const char* bin = std::getenv("ZELO_BIN_DIR");
  return std::string(bin ? bin : "bin") + "/ZeloPlayer";
}

bool WaitFor(const std::filesystem::path& log, const std::string& text, std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (testkit::readFile(log).find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

ChildRun RunUntilSignal(int sig) {
  ChildRun run;
  testkit::TempDir home;
  const std::filesystem::path log = home / "out.txt";
  const std::string program = ProgramPath();
  std::vector<std::string> env = {"HOME=" + home.path().string(),
                                  "XDG_STATE_HOME=" + (home / "state").string(),
                                  "XDG_DATA_HOME=" + (home / "data").string(),
                                  "XDG_CONFIG_HOME=" + (home / "config").string(),
                                  "XDG_RUNTIME_DIR=" + home.path().string(),
                                  "QT_QPA_PLATFORM=offscreen",
                                  "EGL_PLATFORM=surfaceless",
                                  "ASAN_OPTIONS=detect_leaks=0"};
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>("-x"), nullptr};
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&files, STDOUT_FILENO, STDERR_FILENO);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, program.c_str(), &files, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&files);
  if (rc != 0) {
    ADD_FAILURE() << "cannot start " << program << " (build the ZeloPlayer target first)";
    return run;
  }
  EXPECT_TRUE(WaitFor(log, "Render thread drawing frames", std::chrono::seconds(30)))
      << testkit::readFile(log);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  kill(pid, sig);
  // The terminate path is bounded: the render thread wakes at once.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (waitpid(pid, &run.status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > end) {
      ADD_FAILURE() << "no exit after the signal";
      kill(pid, SIGKILL);
      waitpid(pid, &run.status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  run.log = testkit::readFile(log);
  return run;
}

TEST(ZeloPlayerRun, QuitsWithStatusZeroOnInterruptAndTerminate) {
  for (int sig : {SIGTERM, SIGINT}) {
    const ChildRun run = RunUntilSignal(sig);
    ASSERT_TRUE(WIFEXITED(run.status)) << sig << "\n" << run.log;
    EXPECT_EQ(WEXITSTATUS(run.status), 0) << run.log;
    EXPECT_NE(run.log.find("starting up..."), std::string::npos) << run.log;
    EXPECT_NE(run.log.find("stopping on signal " + std::to_string(sig)), std::string::npos) << run.log;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(run.log, m, std::regex("stopped after ([0-9]+) frames"))) << run.log;
    EXPECT_GT(std::stoul(m[1]), 0u);
  }
}

}  // namespace
