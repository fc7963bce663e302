#include "render/windows/WindowPresenter.h"

#include <pthread.h>

#include <chrono>
#include <utility>

#include "core/LogPrintf.h"
#include "platform/gpu/GLHeaders.h"
#include "render/gpu/RenderContext.h"

namespace zelo {

WindowPresenter::WindowPresenter(unsigned long xWindow, std::string name)
    : xWindow_(xWindow), name_(std::move(name)) {
  thread_ = std::thread([this, xWindow] { run(xWindow); });
}

WindowPresenter::~WindowPresenter() {
  std::function<void()> dropped;
  {
    std::lock_guard l(mutex_);
    stopping_ = true;
    pending_.reset();
    dropped = std::move(pendingDone_);
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
  if (dropped) dropped();
}

std::string WindowPresenter::failure() const {
  std::lock_guard l(mutex_);
  return failure_;
}

WindowPresenter::State WindowPresenter::waitUntilStarted() {
  std::unique_lock l(mutex_);
  changed_.wait(l, [this] { return state_.load() != State::Starting; });
  return state_.load();
}

bool WindowPresenter::present(gpu::TexturePtr drawable, std::function<void()> done) {
  if (state_.load() != State::Ready || !drawable) return false;
  std::function<void()> replaced;
  {
    std::lock_guard l(mutex_);
    if (stopping_) return false;
    // The latest frame wins: one the presenter has not taken yet is dropped.
    replaced = std::exchange(pendingDone_, std::move(done));
    pending_ = std::move(drawable);
  }
  wake_.notify_one();
  if (replaced) replaced();
  return true;
}

bool WindowPresenter::waitForPresented(uint64_t count, int timeoutMs) {
  std::unique_lock l(mutex_);
  return changed_.wait_for(l, std::chrono::milliseconds(timeoutMs), [&] {
    return presented_.load() >= count || stopping_;
  }) && presented_.load() >= count;
}

void WindowPresenter::run(unsigned long xWindow) {
  pthread_setname_np(pthread_self(), "zelo-present");
  std::string why;
  std::unique_ptr<gpu::GLDevice> context =
      ZeloMetalDevice ? ZeloMetalDevice->createWindowContext(xWindow, &why) : nullptr;
  if (!ZeloMetalDevice) why = "no GPU device";
  if (context && !context->makeCurrent()) {
    why = "its context cannot be made current";
    context.reset();
  }
  {
    std::lock_guard l(mutex_);
    if (!context) {
      failure_ = why;
      state_.store(State::Failed);
    } else {
      // A frame a display period, as the display shows them; a surface
      // that cannot wait for the display swaps at once.
      context->setSwapInterval(1);
      glCreateFramebuffers(1, &readFramebuffer_);
      context_ = std::move(context);
      state_.store(State::Ready);
    }
  }
  changed_.notify_all();
  if (!context_) return;

  for (;;) {
    gpu::TexturePtr drawable;
    std::function<void()> done;
    {
      std::unique_lock l(mutex_);
      wake_.wait(l, [this] { return stopping_ || pending_; });
      if (stopping_) break;
      drawable = std::move(pending_);
      done = std::move(pendingDone_);
    }
    show(drawable);
    drawable.reset();
    if (done) done();
    {
      std::lock_guard l(mutex_);
      presented_.fetch_add(1);
    }
    changed_.notify_all();
  }
  glDeleteFramebuffers(1, &readFramebuffer_);
  context_->doneCurrent();
  context_.reset();
}

void WindowPresenter::show(const gpu::TexturePtr& drawable) {
  int width = 0, height = 0;
  context_->windowSize(&width, &height);
  const int w = drawable->width(), h = drawable->height();
  // Attached anew for each frame, so that this context sees what the
  // device's context wrote into it (the GPU finished it before it came).
  glNamedFramebufferTexture(readFramebuffer_, GL_COLOR_ATTACHMENT0, drawable->name(), 0);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
  glDisable(GL_SCISSOR_TEST);
  if (width != w || height != h) {
    // The window changed size since the frame was drawn: the next frame
    // fits it; this one keeps its top-left corner.
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
  }
  // Device textures keep their top row at row 0, the window its bottom row.
  const int top = height, bottom = height - h;
  glBlitNamedFramebuffer(readFramebuffer_, 0, 0, 0, w, h, 0, top, w, bottom, GL_COLOR_BUFFER_BIT, GL_NEAREST);
  glNamedFramebufferTexture(readFramebuffer_, GL_COLOR_ATTACHMENT0, 0, 0);
  context_->swapBuffers();
}

}  // namespace zelo
