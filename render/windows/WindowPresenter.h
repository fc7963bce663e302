#pragma once
// The presenter of an output window on an X display: one thread with a
// context in the render device's share group, current on an EGL window
// surface of the window. The view delegate draws each frame on the device
// into a drawable texture; once the GPU has finished it, the presenter
// copies the drawable into the window's default framebuffer and swaps
// (swap interval 1). The swap waits for the display on this thread only:
// neither the main thread nor the render thread waits for it.
//
// The context is made on the presenter's thread when it starts; until then
// (and for good when no context can be made) the presenter is not ready and
// takes no frames.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/gpu/Metal.h"

namespace zelo {

class WindowPresenter {
 public:
  enum class State { Starting, Ready, Failed };

  // Starts the thread of the X window xWindow; name is the window's title
  // for the log.
  WindowPresenter(unsigned long xWindow, std::string name);
  // Drops what waits, ends the thread and destroys the surface there. The
  // X window must still exist.
  ~WindowPresenter();
  WindowPresenter(const WindowPresenter&) = delete;
  WindowPresenter& operator=(const WindowPresenter&) = delete;

  State state() const { return state_.load(); }
  unsigned long xWindow() const { return xWindow_; }
  // Why no context could be made (once Failed).
  std::string failure() const;
  // Waits until the presenter is ready or has failed (tests, benchmarks).
  State waitUntilStarted();

  // Any thread: shows the drawable (finished on the GPU) in the window,
  // upright. done runs once it has been copied, or dropped: when a newer
  // frame replaces it before the presenter took it, or when the presenter
  // goes. False (done not run) when the presenter is not ready.
  bool present(gpu::TexturePtr drawable, std::function<void()> done);
  // Frames swapped into the window so far.
  uint64_t presented() const { return presented_.load(); }
  // Waits until `count` frames have been swapped; false after the deadline.
  bool waitForPresented(uint64_t count, int timeoutMs);

 private:
  void run(unsigned long xWindow);
  void show(const gpu::TexturePtr& drawable);

  unsigned long xWindow_ = 0;
  std::string name_;
  std::atomic<State> state_{State::Starting};
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable changed_;
  std::string failure_;
  bool stopping_ = false;
  gpu::TexturePtr pending_;
  std::function<void()> pendingDone_;
  std::atomic<uint64_t> presented_{0};
  std::unique_ptr<gpu::GLDevice> context_;  // the presenter thread's
  unsigned readFramebuffer_ = 0;
  std::thread thread_;
};

}  // namespace zelo
