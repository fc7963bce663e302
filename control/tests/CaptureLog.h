#pragma once
// Standard output (where the log lines go) captured into a file for a scope.
#include <fcntl.h>
#include <unistd.h>
#include <cstdio>
#include <string>

#include "testkit/TempDir.h"

namespace controltest {

class CaptureLog {
 public:
  CaptureLog() {
    std::fflush(stdout);
    saved_ = dup(STDOUT_FILENO);
    const int fd = open((dir_ / "stdout.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fd, STDOUT_FILENO);
    close(fd);
  }
  ~CaptureLog() { restore(); }
  CaptureLog(const CaptureLog&) = delete;
  CaptureLog& operator=(const CaptureLog&) = delete;

  // What was written so far (capturing goes on).
  std::string text() const {
    std::fflush(stdout);
    return testkit::readFile(dir_ / "stdout.txt");
  }
  bool contains(const std::string& part) const { return text().find(part) != std::string::npos; }

 private:
  // Gives standard output back and passes on what was captured, test
  // failures reported meanwhile among it.
  void restore() {
    if (saved_ < 0) return;
    std::fflush(stdout);
    const std::string captured = testkit::readFile(dir_ / "stdout.txt");
    if (!captured.empty() && write(saved_, captured.data(), captured.size()) < 0) {
      // Nothing more to do with a lost copy.
    }
    dup2(saved_, STDOUT_FILENO);
    close(saved_);
    saved_ = -1;
  }
  testkit::TempDir dir_;
  int saved_ = -1;
};

}  // namespace controltest
