#pragma once
// Test double: records every (kind, text) the console log is handed while
// it lives, and restores the default sink after.

#include <string>
#include <utility>
#include <vector>

#include "core/ConsoleLogSink.h"

class RecordingConsoleLog {
 public:
  using Entry = std::pair<int, std::string>;

  RecordingConsoleLog() {
    entries().clear();
    SetConsoleLogSink(&record);
  }
  ~RecordingConsoleLog() { SetConsoleLogSink(nullptr); }

  const std::vector<Entry>& Entries() const { return entries(); }
  std::vector<std::string> Texts() const {
    std::vector<std::string> out;
    for (const auto& e : entries()) out.push_back(e.second);
    return out;
  }
  void Clear() { entries().clear(); }

 private:
  static std::vector<Entry>& entries() {
    static std::vector<Entry> all;
    return all;
  }
  static void record(int kind, const char* text) { entries().emplace_back(kind, text); }
};
