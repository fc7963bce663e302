#pragma once
// The GL thread: one thread that owns a GL device and keeps its context
// current for its whole life. Other threads hand it closures and get futures
// back, so GL calls stay on the one thread that may make them.
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>

#include "platform/gpu/GLDevice.h"

namespace zelo::gpu {

class GLThread {
 public:
  // Starts a thread named name (at most 15 characters are kept) that makes
  // device current. Null, logged, when device is null or cannot be made
  // current there (release it from its old thread first).
  static std::unique_ptr<GLThread> start(std::unique_ptr<GLDevice> device,
                                         const std::string& name = "zelo-gl");

  // Runs the closures already submitted, then releases the context and joins.
  // The device is destroyed on the GL thread, so objects it owns can be freed
  // with the context current.
  ~GLThread();
  GLThread(const GLThread&) = delete;
  GLThread& operator=(const GLThread&) = delete;

  // Queues f to run on the GL thread. Called from the GL thread itself, f
  // runs at once (waiting on a queued job from there would deadlock). An
  // exception thrown by f is delivered through the future.
  template <class F>
  auto submit(F&& f) -> std::future<std::invoke_result_t<std::decay_t<F>>> {
    using R = std::invoke_result_t<std::decay_t<F>>;
    auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(f));
    std::future<R> result = task->get_future();
    if (isGLThread()) {
      (*task)();
    } else {
      enqueue([task] { (*task)(); });
    }
    return result;
  }

  bool isGLThread() const { return std::this_thread::get_id() == thread_.get_id(); }
  // The device; use it only from inside submitted closures.
  GLDevice& device() { return *device_; }

 private:
  explicit GLThread(std::unique_ptr<GLDevice> device);
  void enqueue(std::function<void()> job);
  void run(std::string name, std::promise<bool> started);

  std::unique_ptr<GLDevice> device_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace zelo::gpu
