#pragma once
// Forwards notifications to the thread that made the forwarder: posted on
// that thread, the delegate's handler runs at once; posted on any other,
// the notification waits in a list and the creating thread is woken to run
// the handlers, oldest first. A forwarder made on the main thread is woken
// through the main queue; one made on another thread runs its list when
// that thread calls handlePending().
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/NotificationCenter.h"

namespace zelo {

class ThreadingSupport {
 public:
  using Handler = std::function<void(const Notification&)>;

  ThreadingSupport();
  ~ThreadingSupport();
  ThreadingSupport(const ThreadingSupport&) = delete;
  ThreadingSupport& operator=(const ThreadingSupport&) = delete;

  // Observes each named notification with its handler (the delegate's
  // method for that name).
  void setNotificationSelectorDict(const std::map<std::string, Handler>& handlers);
  void processNotification(const Notification& notification);
  // Runs the waiting notifications on the creating thread, front first; the
  // lock is not held while one runs.
  void handlePending();
  size_t pendingCount() const;

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
  std::vector<ScopedObserver> observers_;
};

}  // namespace zelo
