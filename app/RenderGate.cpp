/*
 * Paces the render thread by ticks from the display or from camera sync, whichever
 * GetRenderGateSource names. An accepted tick is counted, then SignalRenderGate changes a stamp
 * and wakes RunRenderLoop, which draws once for the newest stamp however many came before it.
 * DrawOpenGL makes one frame under the render lock, running queued blocks before the frame hooks.
 * Genlock state is kept apart from the gate, and changes of its reference lock reach a hook on the
 * main thread.
 */
#include "app/RenderGate.h"

#include <pthread.h>
#include <sched.h>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <deque>

#include "app/MainThread.h"
#include "core/HostTime.h"
#include "core/LogPrintf.h"
#include "core/Prefs.h"
#include "core/ThreadNames.h"
#include "platform/ThreadPolicy.h"

namespace zelo {
namespace {

struct Gate {
  std::mutex mutex;
  std::condition_variable cv;
  uint64_t stamp = 0;  // guarded by mutex
  std::atomic<uint32_t> accepted{0};
  std::atomic<uint32_t> displayLinkFrames{0};
  std::atomic<uint64_t> mismatchEvents{0};
  std::atomic<uint64_t> surfaceFrameCount{0};
};
Gate& G() {
  static Gate g;
  return g;
}

// Camera ticks refill countdown and display ticks use it up, so health ends either by too many
// display ticks without a camera tick or by the time-out on lastTick.
struct CameraSync {
  std::atomic<bool> configured{false};
  std::atomic<bool> healthy{false};
  std::atomic<uint64_t> lastTick{0};
  std::atomic<int> countdown{0};
};
CameraSync& Cam() {
  static CameraSync c;
  return c;
}

std::atomic<uint64_t> gCurrentFrameTimeNs{0};
std::atomic<uint64_t> gFrameMidTimeNs{0};
std::atomic<uint64_t> gFramePeriodNs{0};
std::atomic<bool> gRenderPaused{false};
std::atomic<bool> gQuitting{false};

std::atomic<int (*)()> gDivisionHook{nullptr};
std::atomic<uint64_t (*)(uint64_t, uint64_t)> gDivisionGateHook{nullptr};
std::atomic<int> gLocalDivision{1};
std::atomic<uint32_t> gLocalDivisionCounter{0};

std::mutex gFrameHooksMutex;
FrameHooks gFrameHooks;
std::atomic<bool> gSharedTextureDirectoryChanged{false};

std::mutex gBlocksMutex;
std::deque<std::function<void()>> gBlocks;

// The mutex guards the plain fields; the atomics are read without it, so the render loop's log
// takes no lock here.
struct Genlock {
  std::mutex mutex;
  uint64_t frameDuration = 0, timeScale = 0, period = 0;
  std::atomic<bool> locked{false};
  std::atomic<bool> clockRunning{false};
  bool updatePending = false;
  bool lastReported = false;
  std::function<void()> runtimeStateHook;
};
Genlock& Gl() {
  static Genlock g;
  return g;
}

// Every Nth display tick is rendered.
uint64_t DivisionGate(uint64_t time, uint64_t period) {
  if (auto hook = gDivisionGateHook.load()) return hook(time, period);
  const int n = CurrentFrameDivision();
  // With n = 3, counts 1 and 2 give 0, which means skip, and 3 passes the time on. n is at least
  // 1, so the remainder is defined.
  const uint32_t count = gLocalDivisionCounter.fetch_add(1) + 1;
  return count % static_cast<uint32_t>(n) == 0 ? time : 0;
}

}  // namespace

RenderMutex& RenderLock() {
  static RenderMutex m;
  return m;
}
std::recursive_mutex& TextureLock() {
  static std::recursive_mutex m;
  return m;
}
// Made before main runs, so no thread ever races their creation.
[[maybe_unused]] static RenderMutex& gRenderLockAtStart = RenderLock();
[[maybe_unused]] static std::recursive_mutex& gTextureLockAtStart = TextureLock();

void SignalRenderGate() {
  Gate& g = G();
  {
    std::lock_guard lock(g.mutex);
    g.stamp = HostTimeNs();
    // Two ticks within one clock reading must still differ.
    static uint64_t last = 0;
    // If the clock reads 500 twice, the second stamp is 501. ResetRenderGate leaves last alone, so
    // stamps keep rising across resets.
    if (g.stamp <= last) g.stamp = last + 1;
    last = g.stamp;
  }
  g.cv.notify_all();
}

int GetRenderGateSource() {
  return Cam().configured.load() && Cam().healthy.load() ? kGateCamera : kGateDisplayLink;
}

void SetCameraSyncConfigured(bool configured) {
  Cam().configured.store(configured);
}

void DisplayLinkRenderTick(const DisplayLinkTiming& timing) {
  CameraSync& cam = Cam();
  const uint64_t now = HostTimeNs();
  // Compared as a sum because a camera tick may store a lastTick later than now; an unsigned
  // difference would then wrap to a huge age.
  if (cam.healthy.load() && now > cam.lastTick.load() + kCameraSyncTimeoutNs) {
    cam.healthy.store(false);
    LogLine("### Camera Sync became unhealthy (timed out), Render loop gating switched to DisplayLink");
  }
  if (cam.countdown.load() > 0) {
    // fetch_sub gives the old value, so 1 means this tick used up the countdown. The exchange
    // keeps the loss from being logged twice when the time-out above has already ended health.
    if (cam.countdown.fetch_sub(1) == 1) {
      if (cam.healthy.exchange(false))
        LogLine("### Camera Sync became unhealthy, Render loop gating switched to DisplayLink");
    }
  }
  // Comes after the health checks so that they also run on ticks the division drops.
  if (DivisionGate(timing.hostTimeNs, timing.periodNs) == 0) return;
  if (IsQuitting() || GetRenderGateSource() == kGateCamera) return;
  G().displayLinkFrames.fetch_add(1);
  const uint64_t n = static_cast<uint64_t>(CurrentFrameDivision());
  if (timing.periodNs != 0) {
    const uint64_t period = timing.periodNs * n;
    // With a 10 ms period and n = 2, the frame lasts 20 ms and starts 10 ms after this tick's
    // time; its middle is 20 ms after it.
    const uint64_t current = timing.hostTimeNs + timing.periodNs * (n - 1);
    gFramePeriodNs.store(period);
    gCurrentFrameTimeNs.store(current);
    gFrameMidTimeNs.store(current + period / 2);
  }
  // Counted before the signal, so a loop woken by this stamp finds its tick already in accepted.
  G().accepted.fetch_add(1);
  SignalRenderGate();
}

int CameraSyncRenderTick(int inputNumber) {
  CameraSync& cam = Cam();
  const uint64_t now = HostTimeNs();
  cam.lastTick.store(now);
  if (cam.countdown.load() == 0) LogPrintf("### Rendering switched to camerasync [%d]\n", inputNumber);
  cam.countdown.store(kCameraSyncCountdownTicks);
  if (!cam.healthy.exchange(true)) LogLine("### Camera Sync became healthy");
  gCurrentFrameTimeNs.store(now + kCameraFramePeriodNs);
  gFramePeriodNs.store(kCameraFramePeriodNs);
  gFrameMidTimeNs.store(now + kCameraFramePeriodNs + kCameraFramePeriodNs / 2);
  // Health is tracked even when camera sync is not configured, but the tick then wakes nothing.
  if (cam.configured.load() && cam.healthy.load()) {
    G().accepted.fetch_add(1);
    SignalRenderGate();
  }
  return 0;
}

void OfferRenderGateTick(int sourceId) {
  if (sourceId != GetRenderGateSource()) return;
  G().accepted.fetch_add(1);
  SignalRenderGate();
}

uint64_t CurrentFrameTimeNs() {
  return gCurrentFrameTimeNs.load(std::memory_order_relaxed);
}
uint64_t FrameMidTimeNs() {
  return gFrameMidTimeNs.load(std::memory_order_relaxed);
}
uint64_t FramePeriodNs() {
  return gFramePeriodNs.load(std::memory_order_relaxed);
}

void SetFrameDivisionHooks(FrameDivisionHooks hooks) {
  gDivisionHook.store(hooks.division);
  gDivisionGateHook.store(hooks.gate);
}
void SetLocalFrameDivision(int n) {
  gLocalDivision.store(n >= 1 && n <= 8 ? n : 1);
}
// Hook results outside 1 to 8 count as 1, so callers may divide by the result and use n - 1.
int CurrentFrameDivision() {
  if (auto hook = gDivisionHook.load()) {
    const int n = hook();
    return n >= 1 && n <= 8 ? n : 1;
  }
  return gLocalDivision.load();
}

void SetRenderPaused(bool paused) {
  gRenderPaused.store(paused);
}
bool RenderPaused() {
  return gRenderPaused.load();
}
void SetQuitting(bool quitting) {
  gQuitting.store(quitting);
  if (quitting) {
    // Wake the render thread now rather than at its next time-out.
    { std::lock_guard lock(G().mutex); }
    // The empty lock above waits out a loop that has tested IsQuitting but not yet begun to wait;
    // otherwise this notify could fall into that gap and be lost.
    G().cv.notify_all();
  }
}
// Does no more than a lock-free store, since a signal handler may not use a mutex or condition
// variable. The loop sees the flag at its next wake or time-out.
void SetQuittingFromSignalHandler() {
  static_assert(std::atomic<bool>::is_always_lock_free);
  gQuitting.store(true);
}
bool IsQuitting() {
  return gQuitting.load();
}

RenderGateCounters GetRenderGateCounters() {
  RenderGateCounters c;
  c.gateAccepted = G().accepted.load();
  c.displayLinkFrames = G().displayLinkFrames.load();
  c.mismatchEvents = G().mismatchEvents.load();
  c.surfaceFrameCount = G().surfaceFrameCount.load();
  c.cameraSyncHealthy = Cam().healthy.load();
  return c;
}
void IncrementSurfaceFrameCount() {
  G().surfaceFrameCount.fetch_add(1);
}

// Hooks and genlock state are kept. A running loop holds its own consumed count, so after a reset
// it can see a negative mismatch, such as 0 - 10 = -10.
void ResetRenderGate() {
  Gate& g = G();
  {
    std::lock_guard lock(g.mutex);
    g.stamp = 0;
  }
  g.accepted.store(0);
  g.displayLinkFrames.store(0);
  g.mismatchEvents.store(0);
  g.surfaceFrameCount.store(0);
  Cam().configured.store(false);
  Cam().healthy.store(false);
  Cam().lastTick.store(0);
  Cam().countdown.store(0);
  gCurrentFrameTimeNs.store(0);
  gFrameMidTimeNs.store(0);
  gFramePeriodNs.store(0);
  gLocalDivision.store(1);
  gLocalDivisionCounter.store(0);
  gQuitting.store(false);
  gRenderPaused.store(false);
  std::lock_guard lock(gBlocksMutex);
  gBlocks.clear();
}

void SetFrameHooks(FrameHooks hooks) {
  std::lock_guard lock(gFrameHooksMutex);
  gFrameHooks = std::move(hooks);
}

void MarkSharedTextureDirectoryChanged() {
  gSharedTextureDirectoryChanged.store(true);
}

void QueueRenderThreadBlock(std::function<void()> fn) {
  if (!fn) return;
  std::lock_guard lock(gBlocksMutex);
  gBlocks.push_back(std::move(fn));
}

bool DrawOpenGL() {
  // A thread waiting for the lock goes first: this frame is skipped, and
  // the next waits for the next tick, which gives the waiter its turn.
  std::unique_lock frame(RenderLock(), std::defer_lock);
  if (!RenderLock().othersWaiting()) frame.try_lock();
  FrameHooks hooks;
  {
    std::lock_guard lock(gFrameHooksMutex);
    // Copied so that hooks run without gFrameHooksMutex and may call SetFrameHooks themselves; the
    // change then counts from the next frame.
    hooks = gFrameHooks;
  }
  if (gSharedTextureDirectoryChanged.exchange(false) && hooks.sharedTextureDirectoryChanged)
    hooks.sharedTextureDirectoryChanged();
  if (!frame.owns_lock()) {
    LogLine("draw aborted");
    return false;
  }
  // Blocks run with the render lock held but gBlocksMutex free, so a block may queue another,
  // which still runs in this frame. One that always queues itself again would keep this loop from
  // ending. Blocks stay queued when a frame is skipped.
  for (;;) {
    std::function<void()> block;
    {
      std::lock_guard lock(gBlocksMutex);
      if (gBlocks.empty()) break;
      block = std::move(gBlocks.front());
      gBlocks.pop_front();
    }
    block();
  }
  if (hooks.applyDmxInputFrame) hooks.applyDmxInputFrame();
  if (hooks.runDisplayFrame) hooks.runDisplayFrame();
  return true;
}

// The result of drawFrame is not used: a skipped frame is not retried but waits for the next tick.
void RunRenderLoop(const std::function<bool()>& drawFrame) {
  SetCurrentThreadName(kRenderThreadName);
  // Refused without the right to real-time scheduling (logged); the thread
  // then runs on at normal priority.
  SetThreadTimeConstraintPolicy();
  Gate& g = G();
  uint32_t consumed = 0;
  uint64_t lastSeen = 0;
  int lastLoggedMismatch = 0;
  uint64_t lastLogTime = 0;
  bool mismatchActive = false;
  for (;;) {
    while (RenderPaused() && !IsQuitting()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The stamp is tested under the mutex, so no tick can slip in between test and wait. A
    // time-out only repeats the test, which catches a quit that sent no wake.
    std::unique_lock lock(g.mutex);
    while (g.stamp == lastSeen && !IsQuitting()) g.cv.wait_for(lock, kRenderWaitTimeout);
    if (IsQuitting()) return;
    const uint32_t accepted = g.accepted.load();
    // Unsigned subtraction stays right when the count wraps: consumed 4294967295 and accepted 1
    // give 2. Accepted 12 with consumed 9 gives 3, so two ticks got no frame of their own.
    const int32_t mismatch = static_cast<int32_t>(accepted - consumed);
    const int source = GetRenderGateSource();
    const int frameDiv = CurrentFrameDivision();
    if (std::abs(mismatch) >= kGateMismatchLimit) {
      const uint64_t event = g.mismatchEvents.fetch_add(1) + 1;
      const uint64_t now = HostTimeNs();
      // An unchanged mismatch is logged again only after kMismatchRelogNs; a new value, or a new
      // episode after a recovery, is logged at once.
      const bool repeat = mismatchActive && mismatch == lastLoggedMismatch && lastLogTime != 0 &&
                          now - lastLogTime < kMismatchRelogNs;
      if (!repeat) {
        const uint64_t period = FramePeriodNs();
        LogPrintf(
            "### GS render-gate mismatch event=%llu mismatch=%d prev=%d source=%d gateAccepted=%u "
            "gateConsumed=%u displayLinkFrames=%u displayHz=%0.3f bmdEnabled=%d bmdHealthy=%d bmdClock=%d "
            "frameDiv=%d\n",
            static_cast<unsigned long long>(event), mismatch, lastLoggedMismatch, source, accepted, consumed,
            g.displayLinkFrames.load(), period ? 1e9 / static_cast<double>(period) : 0.0, 0,
            BmdGenlockReferenceLocked() ? 1 : 0, BmdGenlockClockRunning() ? 1 : 0, frameDiv);
        IncrementSurfaceFrameCount();
        lastLogTime = now;
        lastLoggedMismatch = mismatch;
      }
      mismatchActive = true;
    } else {
      if (mismatchActive) {
        LogPrintf(
            "### GS render-gate mismatch recovered event=%llu lastMismatch=%d gateAccepted=%u "
            "gateConsumed=%u "
            "displayLinkFrames=%u source=%d\n",
            static_cast<unsigned long long>(g.mismatchEvents.load()), lastLoggedMismatch, accepted, consumed,
            g.displayLinkFrames.load(), source);
        IncrementSurfaceFrameCount();
      }
      mismatchActive = false;
    }
    // Missed ticks are written off here, not caught up with extra frames.
    consumed = accepted;
    // Taken before drawing, so a tick that comes during drawFrame leaves g.stamp different from
    // lastSeen and the next turn need not wait. The mutex is released first, or a long draw would
    // hold up the ticks.
    const uint64_t stamp = g.stamp;
    lock.unlock();
    drawFrame();
    lastSeen = stamp;
  }
}

void RenderThread::start(std::function<bool()> drawFrame) {
  if (thread_.joinable()) return;
  thread_ = std::thread([fn = std::move(drawFrame)] { RunRenderLoop(fn); });
}

// Must not run on the render thread, which cannot join itself. The quit flag stays set, so a later
// start ends at once unless SetQuitting(false) or ResetRenderGate comes first.
void RenderThread::stop() {
  if (!thread_.joinable()) return;
  SetQuitting(true);
  thread_.join();
}

// ---- Genlock ----
bool BmdGenlockEnabled() {
  return false;
}

void SetBmdGenlockNominalPeriod(uint64_t frameDuration, uint64_t timeScale) {
  if (frameDuration == 0 || timeScale == 0) return;
  // Beyond this limit the multiplication below would overflow 64 bits.
  if (frameDuration > UINT64_MAX / 1'000'000'000ull) return;
  const uint64_t scaled = frameDuration * 1'000'000'000ull;
  // Would divide to 0, the value that stands for no period set.
  if (scaled < timeScale) return;
  // 1001 over 30000 gives 33366666 ns, with the fraction cut off, and is logged as 29.970 Hz.
  const uint64_t period = scaled / timeScale;
  Genlock& gl = Gl();
  std::lock_guard lock(gl.mutex);
  if (period == gl.period && frameDuration == gl.frameDuration && timeScale == gl.timeScale) return;
  gl.period = period;
  gl.frameDuration = frameDuration;
  gl.timeScale = timeScale;
  if (BmdGenlockShowInfo())
    LogPrintf("[BMD Genlock] Nominal period set frameDuration=%llu timeScale=%llu period=%llu hz=%0.3f\n",
              static_cast<unsigned long long>(frameDuration), static_cast<unsigned long long>(timeScale),
              static_cast<unsigned long long>(period), 1e9 / static_cast<double>(period));
}

uint64_t BmdGenlockNominalPeriod() {
  std::lock_guard lock(Gl().mutex);
  return Gl().period;
}

void SetBmdGenlockReferenceLocked(bool locked) {
  Genlock& gl = Gl();
  if (gl.locked.load() == locked) return;
  gl.locked.store(locked);
  if (BmdGenlockShowInfo())
    LogPrintf("[BMD Genlock] Reference %s\n", locked ? "LOCKED" : "LOST — falling back");
  std::function<void()> hook;
  {
    std::lock_guard lock(gl.mutex);
    // While one update is pending, a further change posts nothing.
    if (gl.updatePending || gl.lastReported == locked) return;
    gl.updatePending = true;
    gl.lastReported = locked;
    hook = gl.runtimeStateHook;
  }
  LogLine("[BMD Genlock] updating screen genlock runtime state");
  // The hook runs without the mutex, so it may call genlock functions that take it. updatePending
  // is cleared only after the hook returns, and also when none is set.
  PostToMainThread([hook] {
    if (hook) hook();
    std::lock_guard lock(Gl().mutex);
    Gl().updatePending = false;
  });
}

bool BmdGenlockReferenceLocked() {
  return Gl().locked.load();
}

void SetBmdGenlockClockRunning(bool running) {
  // exchange gives the old value, so setting the same state again logs nothing.
  if (Gl().clockRunning.exchange(running) == running) return;
  if (BmdGenlockShowInfo()) LogPrintf("[BMD Genlock] Clock running = %s\n", running ? "YES" : "NO");
}

bool BmdGenlockClockRunning() {
  return Gl().clockRunning.load();
}
bool BmdGenlockShowInfo() {
  return GetIntPref("show_bmdgenlock_info") != 0;
}
bool BmdGenlockDebugLog() {
  return false;
}

void SetGenlockRuntimeStateHook(std::function<void()> hook) {
  std::lock_guard lock(Gl().mutex);
  Gl().runtimeStateHook = std::move(hook);
}

bool FpsHudMarkerFlag() {
  return false;
}
double FpsHudMarkerHoldFrames() {
  return 42.0;
}
double ActivityHudValue() {
  return 0.0;
}

}  // namespace zelo
