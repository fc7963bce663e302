#pragma once
// Records the (kind, text) pairs that reach core's console log while it lives,
// in place of the registered sink.
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "console/ConsoleLibrary.h"
#include "console/VLog.h"
#include "core/ConsoleLogSink.h"

class ConsoleLogRecorder {
 public:
  using Entry = std::pair<int, std::string>;

  ConsoleLogRecorder() {
    InitConsoleLibrary();  // first, so its registration never replaces this one
    clear();
    SetConsoleLogSink(&record);
  }
  ~ConsoleLogRecorder() { SetConsoleLogSink(&VLog); }

  static std::vector<Entry> entries() {
    std::lock_guard<std::mutex> lock(mutex());
    return store();
  }
  static void clear() {
    std::lock_guard<std::mutex> lock(mutex());
    store().clear();
  }
  // How many recorded texts contain the fragment.
  static int count(const std::string& fragment) {
    int n = 0;
    for (const Entry& e : entries())
      if (e.second.find(fragment) != std::string::npos) ++n;
    return n;
  }

 private:
  static void record(int kind, const char* text) {
    std::lock_guard<std::mutex> lock(mutex());
    store().emplace_back(kind, text ? text : "");
  }
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  static std::vector<Entry>& store() {
    static std::vector<Entry> s;
    return s;
  }
};
