/*
 * Keeps observers in two indexes, by name for posting and by id for removal, both guarded by the
 * centre's mutex. post() picks the matching observers under that mutex, then hands each to
 * deliver(), directly or through MainQueue, with the mutex released. Each observer also has its
 * own mutex, flag and call counter, through which deliver() and removeObserver() agree on when the
 * callback may still run.
 */
#include "platform/NotificationCenter.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "core/LogPrintf.h"
#include "platform/WorkQueue.h"

namespace zelo {

namespace {

struct Observer {
  std::uint64_t id = 0;
  std::string name;
  NotificationCenter::Callback callback;
  Delivery delivery = Delivery::PostingThread;
  const void* sender = nullptr;

  // Guards active and running: removal waits here for calls in progress.
  std::mutex m;
  std::condition_variable cv;
  bool active = true;
  int running = 0;
};
using ObserverRef = std::shared_ptr<Observer>;

// The observers this thread is inside right now, so that an observer that
// removes itself does not wait for its own call.
thread_local std::vector<const Observer*> tInsideObservers;

// Registers the call before entering the callback, so a removal either sees it in running and
// waits, or has cleared active first and the callback is skipped. The observer's mutex is not held
// during the callback, which may therefore post or remove observers.
void deliver(Observer& o, const Notification& n) {
  {
    std::lock_guard lk(o.m);
    if (!o.active) return;
    ++o.running;
  }
  tInsideObservers.push_back(&o);
  // An exception must not escape: it would skip the decrement below, leaving a later removal
  // waiting forever, and would keep the remaining observers from being called.
  try {
    o.callback(n);
  } catch (const std::exception& e) {
    LogPrintf("### observer of %s threw: %s\n", n.name.c_str(), e.what());
  } catch (...) {
    LogPrintf("### observer of %s threw\n", n.name.c_str());
  }
  tInsideObservers.pop_back();
  std::lock_guard lk(o.m);
  --o.running;
  o.cv.notify_all();
}

}  // namespace

struct NotificationCenter::Impl {
  mutable std::mutex m;
  std::uint64_t nextId = 1;
  std::unordered_map<std::string, std::vector<ObserverRef>> byName;
  std::unordered_map<std::uint64_t, ObserverRef> byId;
};

NotificationCenter::NotificationCenter() : impl_(std::make_unique<Impl>()) {}
NotificationCenter::~NotificationCenter() = default;

NotificationCenter& NotificationCenter::defaultCenter() {
  static NotificationCenter* center = new NotificationCenter;  // never destroyed: posts may come during exit
  return *center;
}

ObserverToken NotificationCenter::addObserver(const std::string& name, Callback callback, Delivery delivery,
                                              const void* sender) {
  if (name.empty() || !callback) {
    LogPrintf("### addObserver: %s refused\n", name.empty() ? "an observer without a name" : name.c_str());
    return {};
  }
  auto o = std::make_shared<Observer>();
  o->name = name;
  o->callback = std::move(callback);
  o->delivery = delivery;
  o->sender = sender;
  std::lock_guard lk(impl_->m);
  o->id = impl_->nextId++;
  impl_->byName[name].push_back(o);
  impl_->byId.emplace(o->id, o);
  return ObserverToken{o->id};
}

void NotificationCenter::removeObserver(ObserverToken token) {
  if (!token) return;
  ObserverRef o;
  {
    std::lock_guard lk(impl_->m);
    auto it = impl_->byId.find(token.id);
    if (it == impl_->byId.end()) return;
    // This reference keeps the observer alive for the wait below, after both indexes have dropped
    // it.
    o = it->second;
    impl_->byId.erase(it);
    auto named = impl_->byName.find(o->name);
    if (named != impl_->byName.end()) {
      auto& list = named->second;
      list.erase(std::remove(list.begin(), list.end(), o), list.end());
      if (list.empty()) impl_->byName.erase(named);
    }
  }
  // Nested posts can put this thread inside the same observer more than once, so its entries are
  // counted.
  const int ownCalls =
      static_cast<int>(std::count(tInsideObservers.begin(), tInsideObservers.end(), o.get()));
  std::unique_lock lk(o->m);
  o->active = false;
  // If this thread is inside the callback once and another thread is too, running is 2 and
  // ownCalls 1: the wait ends when the other call leaves. Waiting for 0 would never end.
  o->cv.wait(lk, [&] { return o->running <= ownCalls; });
}

void NotificationCenter::post(const Notification& notification) {
  // Works on a snapshot, so callbacks can add and remove observers freely. One added during the
  // post misses it; one removed before its turn is turned away in deliver().
  std::vector<ObserverRef> matching;
  {
    std::lock_guard lk(impl_->m);
    auto it = impl_->byName.find(notification.name);
    if (it == impl_->byName.end()) return;
    for (const auto& o : it->second)
      if (!o->sender || o->sender == notification.object) matching.push_back(o);
  }
  std::shared_ptr<const Notification> queued;
  for (const auto& o : matching) {
    if (o->delivery == Delivery::PostingThread) {
      deliver(*o, notification);
      continue;
    }
    // The caller's notification may be gone when the queue runs, so one copy is made at the first
    // need and shared by the main-thread observers. The object pointer is copied, not what it
    // points to.
    if (!queued) queued = std::make_shared<const Notification>(notification);
    MainQueue::async([o, queued] { deliver(*o, *queued); });
  }
}

void NotificationCenter::post(const std::string& name, const void* object, std::any userInfo) {
  post(Notification{name, object, std::move(userInfo)});
}

void NotificationCenter::postOnMainThread(Notification notification) {
  auto n = std::make_shared<const Notification>(std::move(notification));
  // Observers are looked up when the queued block runs, not now. The block holds a plain this, so
  // the centre must still exist by then.
  MainQueue::async([this, n] { post(*n); });
}

std::size_t NotificationCenter::observerCount(const std::string& name) const {
  // Observers limited to one sender are counted as well.
  std::lock_guard lk(impl_->m);
  auto it = impl_->byName.find(name);
  return it == impl_->byName.end() ? 0 : it->second.size();
}

}  // namespace zelo
