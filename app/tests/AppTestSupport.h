#pragma once
// Helpers for the application tests: standard output captured into a file,
// and a host clock the test sets by hand.
#include <fcntl.h>
#include <unistd.h>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>

#include "core/HostTime.h"
#include "testkit/TempDir.h"

namespace apptest {

// A descriptor (standard output unless told) goes to a file while the object
// lives.
class CaptureStdout {
 public:
  explicit CaptureStdout(int fd = STDOUT_FILENO) : fd_(fd) {
    std::fflush(nullptr);
    saved_ = dup(fd_);
    const int file = open((dir_ / "out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(file, fd_);
    close(file);
  }
  ~CaptureStdout() { restore(); }
  // What was written so far; capturing goes on.
  std::string text() {
    std::fflush(nullptr);
    return testkit::readFile(dir_ / "out.txt");
  }
  std::string take() {
    std::string t = text();
    restore();
    return t;
  }
  void restore() {
    if (saved_ < 0) return;
    std::fflush(nullptr);
    dup2(saved_, fd_);
    close(saved_);
    saved_ = -1;
  }

 private:
  testkit::TempDir dir_;
  int fd_;
  int saved_ = -1;
};

inline size_t Count(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

// The host clock reads a value the test sets, for the life of the object.
class ManualHostClock {
 public:
  static constexpr uint64_t kSecond = 1'000'000'000;
  explicit ManualHostClock(uint64_t startNs = 1000 * kSecond) {
    now().store(startNs);
    SetHostClockSource(nullptr, [] { return now().load(); });
  }
  ~ManualHostClock() { SetHostClockSource(nullptr, nullptr); }
  void set(uint64_t ns) { now().store(ns); }
  void advance(uint64_t ns) { now().fetch_add(ns); }
  uint64_t get() const { return now().load(); }

 private:
  static std::atomic<uint64_t>& now() {
    static std::atomic<uint64_t> t{0};
    return t;
  }
};

}  // namespace apptest
