/*
 * Carries each notification to the creating thread. Observers call processNotification, which runs
 * the handler in place or adds to the pending list in Shared; drain, reached through the main
 * queue or handlePending, empties that list. Queued blocks hold only a weak reference to Shared,
 * so one that outlives the forwarder does nothing.
 */
#include "control/ThreadingSupport.h"

#include "platform/WorkQueue.h"

namespace zelo {

struct ThreadingSupport::Shared {
  std::thread::id creator = std::this_thread::get_id();
  bool onMain = MainQueue::isMainThread();
  mutable std::mutex lock;
  std::deque<Notification> pending;
  std::map<std::string, Handler> handlers;

  void run(const Notification& n) {
    // The handler is copied out so that the lock is free while it runs; a handler that posts again
    // would otherwise deadlock. A waiting notification uses the handler registered when it runs,
    // not when it was posted.
    Handler h;
    {
      std::lock_guard guard(lock);
      auto it = handlers.find(n.name);
      if (it == handlers.end()) return;
      h = it->second;
    }
    h(n);
  }
  void drain() {
    for (;;) {
      Notification n;
      {
        std::lock_guard guard(lock);
        if (pending.empty()) return;
        n = std::move(pending.front());
        pending.pop_front();
      }
      run(n);
    }
  }
};

ThreadingSupport::ThreadingSupport() : shared_(std::make_shared<Shared>()) {}

ThreadingSupport::~ThreadingSupport() {
  observers_.clear();  // no notification is forwarded once this returns
}

void ThreadingSupport::setNotificationSelectorDict(const std::map<std::string, Handler>& handlers) {
  observers_.clear();
  {
    std::lock_guard guard(shared_->lock);
    shared_->handlers = handlers;
  }
  NotificationCenter& center = NotificationCenter::defaultCenter();
  for (const auto& [name, handler] : handlers) {
    observers_.emplace_back(center, center.addObserver(name, [this](const Notification& n) { processNotification(n); }));
  }
}

void ThreadingSupport::processNotification(const Notification& n) {
  if (std::this_thread::get_id() == shared_->creator) {
    shared_->run(n);
    return;
  }
  {
    std::lock_guard guard(shared_->lock);
    shared_->pending.push_back(n);
  }
  // Each waiting notification queues its own block; the first to run empties the list and the
  // later ones find nothing.
  if (shared_->onMain) {
    std::weak_ptr<Shared> weak = shared_;
    MainQueue::async([weak] {
      if (auto s = weak.lock()) s->drain();
    });
  }
}

void ThreadingSupport::handlePending() {
  if (std::this_thread::get_id() == shared_->creator) shared_->drain();
}

size_t ThreadingSupport::pendingCount() const {
  std::lock_guard guard(shared_->lock);
  return shared_->pending.size();
}

}  // namespace zelo
