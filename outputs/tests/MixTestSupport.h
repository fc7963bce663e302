#pragma once
// A mixes model of its own per test, over its own screen lock and
// notification centre, with a real preference store behind it.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>

#include "app/PrefStore.h"
#include "core/Prefs.h"
#include "core/TnLog.h"
#include "core/tests/LogTestSupport.h"
#include "outputs/model/MixRectangle.h"
#include "platform/NotificationCenter.h"

namespace mixtest {

using zelo::Value;

// Counts the lines of a log text that hold a phrase.
inline int countLines(const std::string& log, const std::string& phrase) {
  int n = 0;
  for (size_t at = log.find(phrase); at != std::string::npos; at = log.find(phrase, at + phrase.size())) ++n;
  return n;
}

class MixFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    SetPrefsProvider(&prefs);
    // The same error line may be expected in several tests within seconds.
    if (!TnLog::allowFlood()) TnLog::toggleAllowFlood();
  }
  void TearDown() override { SetPrefsProvider(nullptr); }

  // Counts posts of a notification on the posting thread.
  std::shared_ptr<std::atomic<int>> count(const std::string& name) {
    auto n = std::make_shared<std::atomic<int>>(0);
    observers.emplace_back(center, center.addObserver(name, [n](const zelo::Notification&) { ++*n; }));
    return n;
  }

  std::shared_ptr<zelo::MixRectangle> mix(int n) { return model.mixRectangleAtIndex(n); }

  zelo::PrefStore prefs;
  std::recursive_timed_mutex screenLock;
  zelo::NotificationCenter center;
  zelo::MixRectangles model{screenLock, center};
  std::vector<zelo::ScopedObserver> observers;
};

}  // namespace mixtest
