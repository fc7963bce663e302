#pragma once
// The system-log lines written while a capture lives. Every console log text
// (VLog) reaches the system log as one line, an error with "ERROR: " in
// front, so tests read what the console library logged and at which level.
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/SystemLog.h"

namespace testkit {

class SystemLogCapture {
 public:
  SystemLogCapture() {
    std::lock_guard<std::mutex> lock(mutex());
    lines().clear();
    SetSystemLogCapture([](std::string_view line) {
      std::lock_guard<std::mutex> hold(mutex());
      lines().emplace_back(line);
    });
  }
  ~SystemLogCapture() { SetSystemLogCapture(nullptr); }
  SystemLogCapture(const SystemLogCapture&) = delete;
  SystemLogCapture& operator=(const SystemLogCapture&) = delete;

  // Lines holding the fragment.
  int count(std::string_view fragment) const {
    std::lock_guard<std::mutex> lock(mutex());
    int n = 0;
    for (const std::string& l : lines())
      if (l.find(fragment) != std::string::npos) ++n;
    return n;
  }
  std::string all() const {
    std::lock_guard<std::mutex> lock(mutex());
    std::string text;
    for (const std::string& l : lines()) text += l + "\n";
    return text;
  }

 private:
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  static std::vector<std::string>& lines() {
    static std::vector<std::string> l;
    return l;
  }
};

}  // namespace testkit
