// Synchronised commands: due at their network time plus the sync delay, run
// on the main thread with the local time they were due at.
#include "ui/player/SynchronizedCommands.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "control/NetworkTime.h"
#include "core/HostTime.h"
#include "platform/WorkQueue.h"

using namespace zelo;

namespace {

struct Ran {
  Value command;
  uint64_t at = 0;
  bool onMain = false;
};

TEST(SynchronizedCommands, RunOnTheMainThreadAtTheirTimePlusTheDelay) {
  MainQueue::drain();  // records this thread as the main thread
  ResetZeloTimeState();
  std::vector<Ran> ran;
  SetSynchronizedCmdEntry([&ran](const Value& v) {
    ran.push_back({v, HostTimeNs(), MainQueue::isMainThread()});
  });
  SetSynchronizedCommandDelayMs(20);

  const uint64_t now = HostTimeNs();
  const double network = double(ZeloTimeFromLocal(int64_t(now) + 30'000'000)) * 1e-9;
  ScheduleSynchronizedPlayerCommand(
      Value::dictionary({{"cmd", Value("take")}, {"take", Value(3.0)}, {"time", Value(network)}}));
  // A command already due runs at once.
  ScheduleSynchronizedPlayerCommand(Value::dictionary({{"cmd", Value("next")}, {"time", Value(1.0)}}));

  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (ran.size() < 2 && std::chrono::steady_clock::now() < until) MainQueue::drain(Millis(50));
  ASSERT_EQ(ran.size(), 2u);
  EXPECT_EQ(ran[0].command["cmd"].stringValue(), "next");
  EXPECT_EQ(ran[1].command["cmd"].stringValue(), "take");
  EXPECT_EQ(ran[1].command["take"].doubleValue(), 3.0);
  const uint64_t due = ran[1].command["machtime"].uintValue();
  EXPECT_NEAR(double(due), double(now + 50'000'000), 1e3);
  EXPECT_GE(ran[1].at, due);
  EXPECT_TRUE(ran[1].onMain);

  SetSynchronizedCommandDelayMs(20000);
  EXPECT_EQ(SynchronizedCommandDelayMs(), kMaxSyncDelayMs);
  SetSynchronizedCommandDelayMs(-5);
  EXPECT_EQ(SynchronizedCommandDelayMs(), 0);
  SetSynchronizedCmdEntry({});
  ResetZeloTimeState();
}

}  // namespace
