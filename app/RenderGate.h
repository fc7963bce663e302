#pragma once
// The render gate, the render thread and the frame driver.
//
// Timing sources (the display link of the sync screen, a camera whose frames
// pace the output, a capture card's genlock clock) offer ticks; the gate
// accepts the ticks of the active source only, publishes the frame times and
// wakes the render thread, which runs one frame per accepted tick: the
// render-thread blocks, then the DMX and scene steps that the layers above
// register, all under RenderLock, which the frame never waits for (and
// leaves to a thread waiting for it).
//
// Lock order: the gate mutex is never held while drawing; RenderLock is
// taken after it is released; blocks run under RenderLock.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace zelo {

struct DisplayLinkTiming {
  uint64_t hostTimeNs = 0;  // the tick
  uint64_t periodNs = 0;    // the display period
};

inline constexpr uint64_t kCameraSyncTimeoutNs = 100'000'000;
inline constexpr int kCameraSyncCountdownTicks = 15;
inline constexpr uint64_t kCameraFramePeriodNs = 33'333'333;  // a camera paces at 30 frames a second
inline constexpr int kGateMismatchLimit = 5;
inline constexpr uint64_t kMismatchRelogNs = 1'000'000'000;
inline constexpr auto kRenderWaitTimeout = std::chrono::seconds(1);
inline constexpr const char* kRenderThreadName = "globalSurfaceRenderThread";

enum RenderGateSource : int { kGateDisplayLink = 0, kGateCamera = 1, kGateGenlock = 2 };

// The frame's lock: recursive, and it knows whether a thread is waiting for
// it. A frame never waits for the lock, and it also stands back while
// another thread waits: a render thread running frames back to back (a
// loaded machine, a frame longer than the display period) would otherwise
// take it again at once after each frame and keep the main thread's
// rescans and edits waiting indefinitely.
class RenderMutex {
 public:
  void lock() {
    if (m_.try_lock()) return;
    waiting_.fetch_add(1);
    m_.lock();
    waiting_.fetch_sub(1);
  }
  bool try_lock() { return m_.try_lock(); }
  void unlock() { m_.unlock(); }
  // True while another thread is blocked in lock().
  bool othersWaiting() const { return waiting_.load() > 0; }

 private:
  std::recursive_mutex m_;
  std::atomic<int> waiting_{0};
};

// The recursive locks of the frame and of the render core's textures.
RenderMutex& RenderLock();
std::recursive_mutex& TextureLock();

// ---- Gate sources ----
void SignalRenderGate();
void DisplayLinkRenderTick(const DisplayLinkTiming& timing);
int CameraSyncRenderTick(int inputNumber);
void OfferRenderGateTick(int sourceId);
int GetRenderGateSource();
// "cam_sync" above 0 (start-up and live changes set it).
void SetCameraSyncConfigured(bool configured);

// ---- Frame timing, written by the active source ----
uint64_t CurrentFrameTimeNs();
uint64_t FrameMidTimeNs();
uint64_t FramePeriodNs();

// ---- Frame division ----
// The render core owns the division (every Nth display tick is rendered);
// until it registers its functions the gate uses its own counter.
struct FrameDivisionHooks {
  int (*division)() = nullptr;
  // The tick time on a rendered tick, else 0.
  uint64_t (*gate)(uint64_t time, uint64_t period) = nullptr;
};
void SetFrameDivisionHooks(FrameDivisionHooks hooks);
// The gate's own division (1..8, else 1) when no hooks are registered.
void SetLocalFrameDivision(int n);
int CurrentFrameDivision();

// ---- Process flags ----
void SetRenderPaused(bool paused);
bool RenderPaused();
// Raised at quit; the render thread ends at its next wake-up.
void SetQuitting(bool quitting);
bool IsQuitting();
// Raises the flag only: a lock-free store, safe inside a signal handler.
void SetQuittingFromSignalHandler();

// ---- Counters, for overlays and tests ----
struct RenderGateCounters {
  uint32_t gateAccepted = 0;
  uint32_t displayLinkFrames = 0;
  uint64_t mismatchEvents = 0;
  uint64_t surfaceFrameCount = 0;  // the render-gate event counter of the capture-card outputs
  bool cameraSyncHealthy = false;
};
RenderGateCounters GetRenderGateCounters();
void IncrementSurfaceFrameCount();
// Back to the start: for tests and a fresh launch of the render thread.
void ResetRenderGate();

// ---- The frame ----
struct FrameHooks {
  // The display object's DMX step and scene step.
  std::function<void()> applyDmxInputFrame;
  std::function<void()> runDisplayFrame;
  // The shared-texture directory changed: refresh the sources (render
  // thread) and the preferences (the hook hands that to the main thread).
  std::function<void()> sharedTextureDirectoryChanged;
};
void SetFrameHooks(FrameHooks hooks);
void MarkSharedTextureDirectoryChanged();

// Runs fn at the start of the next frame, on the render thread, under
// RenderLock. Any thread.
void QueueRenderThreadBlock(std::function<void()> fn);

// One frame: false when RenderLock was busy ("draw aborted").
bool DrawOpenGL();

// The render loop: waits for the gate and draws until quitting.
void RunRenderLoop(const std::function<bool()>& drawFrame = DrawOpenGL);

// The render thread, detached from nothing: stop() raises the quitting flag
// and joins, which takes at most one wait time-out.
class RenderThread {
 public:
  RenderThread() = default;
  ~RenderThread() { stop(); }
  RenderThread(const RenderThread&) = delete;
  RenderThread& operator=(const RenderThread&) = delete;
  void start(std::function<bool()> drawFrame = DrawOpenGL);
  void stop();
  bool running() const { return thread_.joinable(); }

 private:
  std::thread thread_;
};

// ---- Capture-card genlock state (not active in this build) ----
bool BmdGenlockEnabled();
void SetBmdGenlockNominalPeriod(uint64_t frameDuration, uint64_t timeScale);
uint64_t BmdGenlockNominalPeriod();
void SetBmdGenlockReferenceLocked(bool locked);
bool BmdGenlockReferenceLocked();
void SetBmdGenlockClockRunning(bool running);
bool BmdGenlockClockRunning();
bool BmdGenlockShowInfo();
bool BmdGenlockDebugLog();
// Sent on the main thread when the lock state changed.
void SetGenlockRuntimeStateHook(std::function<void()> updateGenlockRuntimeState);
bool FpsHudMarkerFlag();
double FpsHudMarkerHoldFrames();
double ActivityHudValue();

}  // namespace zelo
