#pragma once
// Named notifications between parts of the program that do not know each
// other. Thread-safe: post, add and remove from any thread.
//
// An observer is called either at once on the posting thread, or later on
// the main thread through MainQueue (always queued, even when the post comes
// from the main thread, so a post never re-enters a main-thread observer).
// Once removeObserver returns, the observer's callback is never entered
// again; a call already running on another thread is waited for (a removal
// from inside the callback itself does not wait for its own call).

#include <any>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace zelo {

struct Notification {
  std::string name;              // by convention ends in "Notification"
  const void* object = nullptr;  // the sender, or what the name says it carries
  std::any userInfo;
};

enum class Delivery {
  PostingThread,  // called inside post(), on the posting thread
  MainThread,     // queued to the main queue
};

// Identifies one observer; 0 is no observer.
struct ObserverToken {
  std::uint64_t id = 0;
  explicit operator bool() const { return id != 0; }
};

class NotificationCenter {
 public:
  using Callback = std::function<void(const Notification&)>;

  NotificationCenter();
  ~NotificationCenter();
  NotificationCenter(const NotificationCenter&) = delete;
  NotificationCenter& operator=(const NotificationCenter&) = delete;

  // The process-wide centre; lives for the process.
  static NotificationCenter& defaultCenter();

  // Observes notifications called name; with a sender, only those whose
  // object is that pointer. An empty name or callback is refused (token 0).
  ObserverToken addObserver(const std::string& name, Callback callback,
                            Delivery delivery = Delivery::PostingThread, const void* sender = nullptr);
  // Unknown or already removed tokens are ignored.
  void removeObserver(ObserverToken token);

  void post(const Notification& notification);
  void post(const std::string& name, const void* object = nullptr, std::any userInfo = {});
  // Posts on the main thread, without waiting.
  void postOnMainThread(Notification notification);

  std::size_t observerCount(const std::string& name) const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// Removes its observer when destroyed.
class ScopedObserver {
 public:
  ScopedObserver() = default;
  ScopedObserver(NotificationCenter& center, ObserverToken token) : center_(&center), token_(token) {}
  ~ScopedObserver() { reset(); }
  ScopedObserver(ScopedObserver&& other) noexcept : center_(other.center_), token_(other.token_) {
    other.token_ = {};
  }
  ScopedObserver& operator=(ScopedObserver&& other) noexcept {
    if (this != &other) {
      reset();
      center_ = other.center_;
      token_ = other.token_;
      other.token_ = {};
    }
    return *this;
  }
  void reset() {
    if (center_ && token_) center_->removeObserver(token_);
    token_ = {};
  }
  ObserverToken token() const { return token_; }

 private:
  NotificationCenter* center_ = nullptr;
  ObserverToken token_;
};

}  // namespace zelo
