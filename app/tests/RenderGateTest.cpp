/*
 * Feeds the render gate with hand-made ticks and checks which of them become frames. A tick from
 * the source in charge is accepted and counted; the render loop, run on its own thread in some
 * tests, wakes on accepted ticks, runs the queued blocks and draws. Camera sync can take the gate
 * over from the display link and lose it again through missed frames or a timeout. Gate state,
 * counters and hooks are global, so they are reset around each test.
 */
#include "app/RenderGate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <string>
#include <vector>

#include "app/tests/AppTestSupport.h"
#include "core/ThreadNames.h"

namespace {

using namespace zelo;
using apptest::Count;
// One 60 Hz refresh in nanoseconds: 1,000,000,000 / 60, rounded. The mismatch log below prints it
// back as displayHz=60.000.
constexpr uint64_t kPeriod = 16'666'667;

class RenderGateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetRenderGate();
    SetFrameHooks({});
  }
  // The hooks hold lambdas that refer to a test's local variables, so they must be gone before the
  // next test can draw.
  void TearDown() override {
    SetFrameHooks({});
    ResetRenderGate();
  }
  static void tick(uint64_t t) { DisplayLinkRenderTick({t, kPeriod}); }
};

TEST_F(RenderGateTest, FrameDivisionAcceptsEveryNthTickAndPublishesItsTiming) {
  SetLocalFrameDivision(2);
  const uint64_t t0 = 5'000'000'000;
  for (int k = 1; k <= 4; ++k) {
    tick(t0 + k * kPeriod);
    // Integer division gives the expected count: after ticks 1, 2, 3 and 4 it is 0, 1, 1 and 2.
    EXPECT_EQ(GetRenderGateCounters().gateAccepted, static_cast<uint32_t>(k / 2)) << k;
  }
  EXPECT_EQ(FramePeriodNs(), 2 * kPeriod);
  // The last accepted tick is the fourth. The frame time lies one refresh after it, and the middle
  // of the two-refresh frame lies one refresh later still.
  EXPECT_EQ(CurrentFrameTimeNs(), t0 + 4 * kPeriod + kPeriod);
  EXPECT_EQ(FrameMidTimeNs(), CurrentFrameTimeNs() + kPeriod);
  // Four ticks came in, but this counter takes in just the two that passed the division.
  EXPECT_EQ(GetRenderGateCounters().displayLinkFrames, 2u);
  SetLocalFrameDivision(9);  // out of range counts as 1
  EXPECT_EQ(CurrentFrameDivision(), 1);
}

TEST_F(RenderGateTest, CameraSyncTakesOverAndFallsBackToTheDisplayLink) {
  apptest::ManualHostClock clock;
  SetCameraSyncConfigured(true);
  apptest::CaptureStdout out;
  EXPECT_EQ(CameraSyncRenderTick(3), 0);
  EXPECT_EQ(GetRenderGateSource(), kGateCamera);
  EXPECT_EQ(GetRenderGateCounters().gateAccepted, 1u);
  EXPECT_EQ(FramePeriodNs(), kCameraFramePeriodNs);
  CameraSyncRenderTick(3);  // healthy already: no new lines
  // Display ticks no longer drive the gate, and 15 of them without a camera
  // frame hand it back.
  for (int i = 0; i < 14; ++i) tick(clock.get());
  EXPECT_EQ(GetRenderGateCounters().displayLinkFrames, 0u);
  EXPECT_EQ(GetRenderGateSource(), kGateCamera);
  // The fifteenth tick both hands the gate back and is drawn itself, so the display link count
  // goes from 0 to 1 here.
  tick(clock.get());
  EXPECT_EQ(GetRenderGateSource(), kGateDisplayLink);
  EXPECT_EQ(GetRenderGateCounters().displayLinkFrames, 1u);

  // A camera that stops for more than 100 ms times out at the next display tick.
  CameraSyncRenderTick(4);
  // One nanosecond past the limit on the manual clock. A single display tick follows the camera
  // frame, so the count of 15 cannot be what switches the source.
  clock.advance(kCameraSyncTimeoutNs + 1);
  tick(clock.get());
  EXPECT_EQ(GetRenderGateSource(), kGateDisplayLink);
  const std::string log = out.take();
  EXPECT_EQ(Count(log, "### Rendering switched to camerasync [3]\n"), 1u) << log;
  EXPECT_EQ(Count(log, "### Rendering switched to camerasync [4]\n"), 1u) << log;
  // One line for each takeover, at frames 3 and 4. The repeated frame 3 came while the camera was
  // healthy and adds none.
  EXPECT_EQ(Count(log, "### Camera Sync became healthy"), 2u) << log;
  // The comma straight after "unhealthy" keeps this pattern from matching the timeout line, which
  // has "(timed out)" there.
  EXPECT_EQ(Count(log, "### Camera Sync became unhealthy, Render loop gating switched to DisplayLink"), 1u);
  EXPECT_EQ(
      Count(log, "### Camera Sync became unhealthy (timed out), Render loop gating switched to DisplayLink"),
      1u);
}

TEST_F(RenderGateTest, OnlyTheActiveSourceIsAccepted) {
  // After the reset the display link is in charge, so ticks offered by the other two sources leave
  // the counter at 0.
  OfferRenderGateTick(kGateGenlock);
  OfferRenderGateTick(kGateCamera);
  EXPECT_EQ(GetRenderGateCounters().gateAccepted, 0u);
  OfferRenderGateTick(kGateDisplayLink);
  EXPECT_EQ(GetRenderGateCounters().gateAccepted, 1u);
  // Camera frames without "cam_sync" keep the display link in charge.
  CameraSyncRenderTick(1);
  EXPECT_EQ(GetRenderGateSource(), kGateDisplayLink);
  EXPECT_EQ(GetRenderGateCounters().gateAccepted, 1u);
  OfferRenderGateTick(kGateGenlock);
  EXPECT_EQ(GetRenderGateCounters().gateAccepted, 1u);
}

// A frame function the test releases one frame at a time.
struct SteppedFrames {
  std::mutex m;
  std::condition_variable cv;
  int started = 0;
  int released = 0;
  // Runs on the render thread and blocks until the test has released as many frames as have
  // started. Both counts only grow, so a release that comes before the wait is not lost.
  bool draw() {
    std::unique_lock lock(m);
    ++started;
    cv.notify_all();
    cv.wait(lock, [&] { return released >= started; });
    return true;
  }
  // The five-second bound turns a render loop that does not start the frame into a failure instead
  // of a hang.
  void waitStarted(int n) {
    std::unique_lock lock(m);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(5), [&] { return started >= n; })) << n;
  }
  void release() {
    std::lock_guard lock(m);
    ++released;
    cv.notify_all();
  }
};

// The loop catches up with the accepted count whenever it wakes. Frame 1 consumes 1; six ticks
// make 7 accepted, so the next wake sees a mismatch of 6 and consumes up to 7. Six more make 13:
// the same mismatch, counted as event 2 but not logged again. The tick at 20 makes 14 against 13
// consumed, a normal step of one, which is logged as the recovery.
TEST_F(RenderGateTest, LateFramesAreLoggedOnceAndTheirRecovery) {
  SteppedFrames frames;
  apptest::CaptureStdout out;
  std::thread render([&] { RunRenderLoop([&] { return frames.draw(); }); });
  tick(1);
  frames.waitStarted(1);
  for (int i = 0; i < 6; ++i) tick(2 + i);  // six ticks while frame 1 draws
  frames.release();
  frames.waitStarted(2);
  for (int i = 0; i < 6; ++i) tick(10 + i);  // the same mismatch again within 1 s
  frames.release();
  frames.waitStarted(3);
  tick(20);
  frames.release();
  frames.waitStarted(4);
  frames.release();
  const auto quitAt = std::chrono::steady_clock::now();
  // Frame 4 is already released, so the loop is waiting for a tick that will not come. Quitting
  // has to end that wait, or join would hang.
  SetQuitting(true);
  render.join();
  EXPECT_LT(std::chrono::steady_clock::now() - quitAt, std::chrono::seconds(1));
  const std::string log = out.take();
  EXPECT_EQ(Count(log, "### GS render-gate mismatch event="), 1u) << log;
  EXPECT_EQ(Count(log,
                  "### GS render-gate mismatch event=1 mismatch=6 prev=0 source=0 gateAccepted=7 "
                  "gateConsumed=1 displayLinkFrames=7 displayHz=60.000"),
            1u)
      << log;
  EXPECT_EQ(Count(log,
                  "### GS render-gate mismatch recovered event=2 lastMismatch=6 gateAccepted=14 "
                  "gateConsumed=13"),
            1u)
      << log;
  EXPECT_EQ(GetRenderGateCounters().mismatchEvents, 2u);
  EXPECT_EQ(GetRenderGateCounters().surfaceFrameCount, 2u);
}

TEST_F(RenderGateTest, BlocksRunOnceEachInOrderAtTheNextFrame) {
  std::vector<int> ran;
  std::atomic<int> frames{0};
  FrameHooks hooks;
  hooks.runDisplayFrame = [&] { frames.fetch_add(1); };
  SetFrameHooks(hooks);
  RenderThread thread;
  thread.start();
  std::promise<std::string> name;
  for (int i = 1; i <= 3; ++i) QueueRenderThreadBlock([&, i] { ran.push_back(i); });
  // Queued last, so once the name arrives the three numbered blocks before it have run.
  QueueRenderThreadBlock([&] { name.set_value(CurrentThreadName()); });
  tick(1);
  auto future = name.get_future();
  ASSERT_EQ(future.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(future.get(), kRenderThreadName);
  while (frames.load() < 1) std::this_thread::yield();
  // A second frame would run the blocks again if the first had left them in the queue, and the
  // list would grow past three.
  tick(2);
  while (frames.load() < 2) std::this_thread::yield();
  thread.stop();
  // The list has no lock of its own, so it is read after the render thread has been stopped.
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
}

TEST_F(RenderGateTest, ABusyRenderLockSkipsTheFrame) {
  bool blockRan = false, sceneRan = false;
  FrameHooks hooks;
  hooks.runDisplayFrame = [&] { sceneRan = true; };
  SetFrameHooks(hooks);
  QueueRenderThreadBlock([&] { blockRan = true; });
  apptest::CaptureStdout out;
  {
    std::lock_guard held(RenderLock());
    // Draws from a second thread, because this one holds the lock and the draw must find it busy.
    // The lock is let go at the end of the scope, and the next draw runs the block that the
    // skipped frame left queued.
    std::thread([] { EXPECT_FALSE(DrawOpenGL()); }).join();
  }
  EXPECT_NE(out.take().find("draw aborted\n"), std::string::npos);
  EXPECT_FALSE(blockRan);
  EXPECT_FALSE(sceneRan);
  EXPECT_TRUE(DrawOpenGL());
  EXPECT_TRUE(blockRan);
  EXPECT_TRUE(sceneRan);
}

TEST_F(RenderGateTest, AStalledSourceLetsTheThreadQuitWithinASecond) {
  std::atomic<int> frames{0};
  RenderThread thread;
  thread.start([&] { return frames.fetch_add(1), true; });
  // Gives the thread time to reach its wait for a tick, so that stop is tried against a waiting
  // loop.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const auto quitAt = std::chrono::steady_clock::now();
  thread.stop();
  EXPECT_LT(std::chrono::steady_clock::now() - quitAt, std::chrono::seconds(1));
  EXPECT_EQ(frames.load(), 0);
}

}  // namespace
