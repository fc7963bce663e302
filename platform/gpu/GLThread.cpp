#include "platform/gpu/GLThread.h"

#include <epoxy/egl.h>
#include <pthread.h>

#include "core/LogPrintf.h"
#include "platform/gpu/TextureRecycle.h"

namespace zelo::gpu {

std::unique_ptr<GLThread> GLThread::start(std::unique_ptr<GLDevice> device, const std::string& name) {
  if (!device) {
    LogPrintf("GL thread \"%s\": no GL device\n", name.c_str());
    return nullptr;
  }
  // The context can be current on one thread only; a caller that still holds
  // it would make the thread fail to start.
  device->doneCurrent();
  std::unique_ptr<GLThread> t(new GLThread(std::move(device)));
  std::promise<bool> started;
  std::future<bool> ok = started.get_future();
  t->thread_ = std::thread(&GLThread::run, t.get(), name, std::move(started));
  if (!ok.get()) {
    t->thread_.join();
    // The device was released on the thread; the destructor has nothing left.
    return nullptr;
  }
  return t;
}

GLThread::GLThread(std::unique_ptr<GLDevice> device) : device_(std::move(device)) {}

GLThread::~GLThread() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void GLThread::enqueue(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) {
      // Dropping the job breaks its promise: the caller's future reports it.
      LogPrintf("GL thread: job submitted while the thread stops; dropped\n");
      return;
    }
    jobs_.push_back(std::move(job));
  }
  wake_.notify_one();
}

void GLThread::run(std::string name, std::promise<bool> started) {
  pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
  if (!device_->makeCurrent()) {
    LogPrintf("GL thread \"%s\": the GL device cannot be made current; thread not started\n", name.c_str());
    device_.reset();
    eglReleaseThread();
    started.set_value(false);
    return;
  }
  RegisterContextOwner(device_.get(), this);
  started.set_value(true);
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      if (jobs_.empty()) break;  // stopping, and everything queued has run
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    job();
  }
  // From here a recycle finds no owner (or, racing the stop, is dropped and logged).
  UnregisterContextOwner(device_.get());
  // Destroyed here, with the context still current, so its objects go too.
  device_.reset();
  eglReleaseThread();
}

}  // namespace zelo::gpu
