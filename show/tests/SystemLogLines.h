#pragma once
// Collects the system-log lines written while it lives: every console log
// text (VLogFormat) reaches the system log as one line.
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/SystemLog.h"

class SystemLogLines {
 public:
  SystemLogLines() {
    clear();
    SetSystemLogCapture([](std::string_view line) {
      std::lock_guard<std::mutex> lock(mutex());
      lines().emplace_back(line);
    });
  }
  ~SystemLogLines() { SetSystemLogCapture(nullptr); }

  // How many lines contain the fragment.
  int count(const std::string& fragment) const {
    std::lock_guard<std::mutex> lock(mutex());
    int n = 0;
    for (const std::string& l : lines())
      if (l.find(fragment) != std::string::npos) ++n;
    return n;
  }

 private:
  static void clear() {
    std::lock_guard<std::mutex> lock(mutex());
    lines().clear();
  }
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  static std::vector<std::string>& lines() {
    static std::vector<std::string> l;
    return l;
  }
};
