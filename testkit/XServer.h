#pragma once
// An X server of a test's own: Xvfb on the first free display number (it
// names it through -displayfd), no TCP, stopped with the object. Header
// only, so that benchmarks can use it too.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace testkit {

class XServer {
 public:
  // screen: "WxHxD". Starting Xvfb on a loaded machine takes a while: the
  // wait for it is generous.
  explicit XServer(const std::string& screen = "1280x1024x24",
                   std::chrono::seconds startLimit = std::chrono::seconds(180)) {
    int fds[2];
    if (pipe(fds) != 0) {
      why_ = "no pipe for Xvfb";
      return;
    }
    std::vector<std::string> args = {
        "Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", screen, "-nolisten", "tcp", "-noreset"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addclose(&files, fds[0]);
    posix_spawn_file_actions_addopen(&files, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    if (posix_spawnp(&pid_, "Xvfb", &files, nullptr, argv.data(), environ) != 0) {
      pid_ = -1;
      why_ = "Xvfb (package xvfb) cannot be started";
    }
    posix_spawn_file_actions_destroy(&files);
    close(fds[1]);
    if (pid_ > 0) {
      // Xvfb writes the display number and a newline once it accepts clients.
      std::string number;
      const auto end = std::chrono::steady_clock::now() + startLimit;
      while (number.find('\n') == std::string::npos && std::chrono::steady_clock::now() < end) {
        pollfd p{fds[0], POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        char buffer[32];
        const ssize_t n = read(fds[0], buffer, sizeof buffer);
        if (n <= 0) break;
        number.append(buffer, static_cast<size_t>(n));
      }
      if (number.find('\n') != std::string::npos) {
        display_ = ":" + number.substr(0, number.find('\n'));
      } else {
        why_ = "Xvfb did not name its display";
      }
    }
    close(fds[0]);
  }
  ~XServer() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > end) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        break;
      }
      usleep(10000);
    }
  }
  XServer(const XServer&) = delete;
  XServer& operator=(const XServer&) = delete;

  bool ready() const { return !display_.empty(); }
  // ":N", for DISPLAY.
  const std::string& display() const { return display_; }
  const std::string& why() const { return why_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
  std::string why_;
};

}  // namespace testkit
