#pragma once
// Helpers for the log tests: capturing standard output, running a body in a
// child process (for process-wide effects: redirection, "-x", terminate) and
// a wall clock the test steps by hand.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <atomic>
#include <cstdio>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "core/Clocks.h"
#include "core/SystemLog.h"
#include "core/TnLog.h"
#include "testkit/TempDir.h"

namespace logtest {

// Standard output (descriptor 1) goes to a file for the life of the object.
class CaptureStdout {
 public:
  CaptureStdout() {
    std::fflush(stdout);
    saved_ = dup(STDOUT_FILENO);
    const int fd = open((dir_ / "stdout.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fd, STDOUT_FILENO);
    close(fd);
  }
  ~CaptureStdout() { restore(); }
  // Everything written, and standard output back where it was (so that test
  // failures reported afterwards are seen).
  std::string take() {
    std::fflush(stdout);
    restore();
    return testkit::readFile(dir_ / "stdout.txt");
  }
  void restore() {
    if (saved_ < 0) return;
    std::fflush(stdout);
    dup2(saved_, STDOUT_FILENO);
    close(saved_);
    saved_ = -1;
  }

 private:
  testkit::TempDir dir_;
  int saved_ = -1;
};

// Every line passes the log's flood filter while the object lives, so a test
// that looks for a line does not depend on what earlier tests in the same
// process logged.
class FloodFilterOff {
 public:
  FloodFilterOff() : wasOff_(TnLog::allowFlood()) {
    if (!wasOff_) TnLog::toggleAllowFlood();
  }
  ~FloodFilterOff() {
    if (!wasOff_ && TnLog::allowFlood()) TnLog::toggleAllowFlood();
  }
  FloodFilterOff(const FloodFilterOff&) = delete;
  FloodFilterOff& operator=(const FloodFilterOff&) = delete;

 private:
  bool wasOff_;
};

// System-log lines seen while the object lives.
class CaptureSystemLog {
 public:
  CaptureSystemLog() {
    SetSystemLogCapture([this](std::string_view line) { lines_.emplace_back(line); });
  }
  ~CaptureSystemLog() { SetSystemLogCapture(nullptr); }
  const std::vector<std::string>& lines() const { return lines_; }
  std::string joined() const {
    std::string all;
    for (const auto& l : lines_) all += l + "\n";
    return all;
  }

 private:
  std::vector<std::string> lines_;
};

struct ChildResult {
  int exitCode = -1;  // -1 when killed by a signal
  int signal = 0;
  std::string out;
  std::string err;
};

// Runs body in a forked child whose stdout and stderr go to files; the
// child's exit code is body's result.
inline ChildResult RunInChild(const std::function<int()>& body) {
  testkit::TempDir dir;
  const std::string outPath = (dir / "out.txt").string();
  const std::string errPath = (dir / "err.txt").string();
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t pid = fork();
  if (pid == 0) {
    const int o = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int e = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(o, STDOUT_FILENO);
    dup2(e, STDERR_FILENO);
    close(o);
    close(e);
    int code = 100;
    try {
      code = body();
    } catch (...) {
      code = 101;
    }
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(code);
  }
  ChildResult r;
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFEXITED(status)) r.exitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
  r.out = testkit::readFile(outPath);
  r.err = testkit::readFile(errPath);
  return r;
}

inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) out.push_back(line);
  return out;
}

// A wall clock that only moves when told to.
class FakeWallClock {
 public:
  // Each clock starts well past the previous one, so the log's flood filter
  // finds a report due and starts afresh.
  FakeWallClock() {
    static int64_t next = 1'800'000'000;
    next += 100'000;
    seconds_ = next;
    micros_ = 0;
    SetWallClockSource(&read);
  }
  ~FakeWallClock() { SetWallClockSource(nullptr); }
  static void advance(double seconds) {
    const int64_t us = static_cast<int64_t>(seconds * 1e6) + micros_;
    seconds_ += us / 1000000;
    micros_ = static_cast<int32_t>(us % 1000000);
  }

 private:
  static bool read(WallClockTime& t) {
    t.seconds = seconds_;
    t.microseconds = micros_;
    return true;
  }
  static inline std::atomic<int64_t> seconds_{0};
  static inline std::atomic<int32_t> micros_{0};
};

// "HH:MM:SS.mmm " at the start of a line.
inline bool HasTimeStamp(const std::string& line) {
  if (line.size() < 13) return false;
  for (int i : {0, 1, 3, 4, 6, 7, 9, 10, 11}) {
    if (line[i] < '0' || line[i] > '9') return false;
  }
  return line[2] == ':' && line[5] == ':' && line[8] == '.' && line[12] == ' ';
}

}  // namespace logtest
