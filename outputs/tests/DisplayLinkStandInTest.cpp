#include "outputs/DisplayLinkStandIn.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using zelo::DisplayLinkTiming;
using zelo::StandInDisplayLink;

TEST(StandInDisplayLink, TicksWithTheDisplayPeriodOnlyWhileACallbackIsInstalled) {
  StandInDisplayLink link;
  link.start();
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  EXPECT_EQ(link.ticks(), 0u);

  std::mutex m;
  std::vector<DisplayLinkTiming> seen;
  link.setCallback([&](const DisplayLinkTiming& t) {
    std::lock_guard lock(m);
    seen.push_back(t);
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (link.ticks() < 6 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // The callback holds references to `m` and `seen`, which are destroyed before `link`, so it must
  // be gone before the test returns.
  link.setCallback({});
  const uint64_t stopped = link.ticks();
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  EXPECT_EQ(link.ticks(), stopped);
  link.stop();

  std::lock_guard lock(m);
  // Fatal on purpose: with no or one timing the loop below would check nothing and pass.
  ASSERT_GE(seen.size(), 6u);
  for (size_t i = 1; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].periodNs, StandInDisplayLink::kPeriodNs);
    EXPECT_GT(seen[i].hostTimeNs, seen[i - 1].hostTimeNs);
  }
}

TEST(StandInDisplayLink, DrivesTheRenderGate) {
  // The gate's counters outlive a test, so accepts left from earlier would satisfy the wait at
  // once.
  zelo::ResetRenderGate();
  StandInDisplayLink link;
  link.setCallback(zelo::DisplayLinkRenderTick);
  link.start();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (zelo::GetRenderGateCounters().gateAccepted < 3 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  link.stop();
  EXPECT_GE(zelo::GetRenderGateCounters().gateAccepted, 3u);
  EXPECT_EQ(zelo::FramePeriodNs(), StandInDisplayLink::kPeriodNs);
  zelo::ResetRenderGate();
}

}  // namespace
