#include "platform/WorkQueue.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <queue>
#include <thread>
#include <vector>

#include "core/LogPrintf.h"

namespace zelo {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kThreadNameMaxChars = 15;  // the kernel's limit, without the terminator
constexpr unsigned kMinPoolThreads = 2;

// A job that throws must not take its queue's thread down with it.
void runGuarded(const std::string& where, const Closure& job) {
  try {
    job();
  } catch (const std::exception& e) {
    LogPrintf("### %s: job threw and was dropped: %s\n", where.c_str(), e.what());
  } catch (...) {
    LogPrintf("### %s: job threw and was dropped\n", where.c_str());
  }
}

// Delayed jobs, earliest first; equal deadlines keep their order.
struct DelayedJob {
  Clock::time_point due;
  std::uint64_t seq;
  Closure job;
};
struct LaterFirst {
  bool operator()(const DelayedJob& a, const DelayedJob& b) const {
    return a.due != b.due ? a.due > b.due : a.seq > b.seq;
  }
};
using DelayedHeap = std::priority_queue<DelayedJob, std::vector<DelayedJob>, LaterFirst>;

// The hand-over between a waiting caller and the queue that runs its job.
struct WaitedJob {
  enum class Phase { Pending, Running, Done, Cancelled };
  std::mutex m;
  std::condition_variable cv;
  Phase phase = Phase::Pending;
  Closure job;
  std::string where;

  void run() {
    {
      std::lock_guard lk(m);
      if (phase == Phase::Cancelled) return;
      phase = Phase::Running;
    }
    runGuarded(where, job);
    job = nullptr;  // release captures before the waiter moves on
    std::lock_guard lk(m);
    phase = Phase::Done;
    cv.notify_all();
  }

  // True when the job ran to its end. On time-out a job that has not
  // started is cancelled; a running one is left to finish.
  bool await(const Millis* timeout) {
    std::unique_lock lk(m);
    auto done = [this] { return phase == Phase::Done; };
    if (!timeout) {
      cv.wait(lk, done);
      return true;
    }
    if (cv.wait_for(lk, *timeout, done)) return true;
    if (phase == Phase::Pending) phase = Phase::Cancelled;
    return false;
  }
};

// Runs job through post and waits for it; false when post refused it or the
// wait timed out.
template <typename Post>
bool postAndWait(const std::string& where, Closure job, const Millis* timeout, Post post) {
  auto waited = std::make_shared<WaitedJob>();
  waited->job = std::move(job);
  waited->where = where;
  if (!post([waited] { waited->run(); })) return false;
  return waited->await(timeout);
}

}  // namespace

void setCurrentThreadName(const std::string& name) {
  pthread_setname_np(pthread_self(), name.substr(0, kThreadNameMaxChars).c_str());
}

// ---------------------------------------------------------------- SerialQueue

struct SerialQueue::State {
  std::string name;
  std::mutex m;
  std::condition_variable cv;
  std::deque<Closure> ready;
  DelayedHeap delayed;
  std::uint64_t nextSeq = 0;
  bool stopping = false;
  std::thread thread;
  std::atomic<std::thread::id> threadId{};

  bool post(Closure job) {
    {
      std::lock_guard lk(m);
      if (stopping) {
        LogPrintf("### queue '%s' is shut down: job dropped\n", name.c_str());
        return false;
      }
      ready.push_back(std::move(job));
    }
    cv.notify_one();
    return true;
  }

  void loop() {
    setCurrentThreadName(name);
    for (;;) {
      Closure job;
      {
        std::unique_lock lk(m);
        for (;;) {
          const auto now = Clock::now();
          while (!delayed.empty() && delayed.top().due <= now) {
            ready.push_back(std::move(const_cast<DelayedJob&>(delayed.top()).job));
            delayed.pop();
          }
          if (!ready.empty()) break;
          if (stopping) {
            if (!delayed.empty())
              LogPrintf("queue '%s' shut down with %zu delayed jobs not run\n", name.c_str(), delayed.size());
            return;
          }
          if (delayed.empty()) {
            cv.wait(lk);
          } else {
            // A copy: the wait reads its deadline again after waking, when a
            // job queued meanwhile may have moved the queue's storage.
            const Clock::time_point due = delayed.top().due;
            cv.wait_until(lk, due);
          }
        }
        job = std::move(ready.front());
        ready.pop_front();
      }
      runGuarded(name, job);
    }
  }
};

SerialQueue::SerialQueue(std::string name) : state_(std::make_shared<State>()) {
  state_->name = std::move(name);
  auto state = state_;
  state_->thread = std::thread([state] { state->loop(); });
  state_->threadId = state_->thread.get_id();
}

SerialQueue::~SerialQueue() {
  shutdown();
}

SerialQueue& SerialQueue::named(const std::string& name) {
  // Lives until exit; its destructor finishes and joins every named queue.
  static struct Registry {
    std::mutex m;
    std::map<std::string, std::unique_ptr<SerialQueue>> queues;
  } registry;
  std::lock_guard lk(registry.m);
  auto& slot = registry.queues[name];
  if (!slot) slot = std::make_unique<SerialQueue>(name);
  return *slot;
}

const std::string& SerialQueue::name() const {
  return state_->name;
}

bool SerialQueue::isCurrent() const {
  return std::this_thread::get_id() == state_->threadId.load();
}

void SerialQueue::async(Closure job) {
  if (job) state_->post(std::move(job));
}

bool SerialQueue::sync(Closure job) {
  if (!job) return true;
  if (isCurrent()) {
    runGuarded(state_->name, job);
    return true;
  }
  return postAndWait(state_->name, std::move(job), nullptr,
                     [this](Closure c) { return state_->post(std::move(c)); });
}

bool SerialQueue::syncFor(Closure job, Millis timeout) {
  if (!job) return true;
  if (isCurrent()) {
    runGuarded(state_->name, job);
    return true;
  }
  return postAndWait(state_->name, std::move(job), &timeout,
                     [this](Closure c) { return state_->post(std::move(c)); });
}

void SerialQueue::after(std::chrono::nanoseconds delay, Closure job) {
  if (!job) return;
  if (delay <= std::chrono::nanoseconds(0)) {  // due now: in line with async
    state_->post(std::move(job));
    return;
  }
  {
    std::lock_guard lk(state_->m);
    if (state_->stopping) {
      LogPrintf("### queue '%s' is shut down: delayed job dropped\n", state_->name.c_str());
      return;
    }
    state_->delayed.push({Clock::now() + delay, state_->nextSeq++, std::move(job)});
  }
  state_->cv.notify_one();
}

void SerialQueue::shutdown() {
  {
    std::lock_guard lk(state_->m);
    state_->stopping = true;
  }
  state_->cv.notify_all();
  if (!state_->thread.joinable()) return;
  if (isCurrent()) {
    // A job is shutting its own queue down: the thread ends after this job.
    state_->thread.detach();
  } else {
    state_->thread.join();
  }
}

// ------------------------------------------------------------------ WorkGroup

struct WorkGroup::State {
  mutable std::mutex m;
  mutable std::condition_variable cv;
  std::size_t count = 0;
};

WorkGroup::WorkGroup() : state_(std::make_shared<State>()) {}

void WorkGroup::enter() {
  std::lock_guard lk(state_->m);
  ++state_->count;
}

void WorkGroup::leave() {
  std::lock_guard lk(state_->m);
  if (state_->count == 0) {
    LogPrintf("### work group left more often than entered\n");
    return;
  }
  if (--state_->count == 0) state_->cv.notify_all();
}

bool WorkGroup::waitFor(Millis timeout) const {
  std::unique_lock lk(state_->m);
  return state_->cv.wait_for(lk, timeout, [this] { return state_->count == 0; });
}

void WorkGroup::wait() const {
  std::unique_lock lk(state_->m);
  state_->cv.wait(lk, [this] { return state_->count == 0; });
}

std::size_t WorkGroup::outstanding() const {
  std::lock_guard lk(state_->m);
  return state_->count;
}

// ----------------------------------------------------------------- WorkerPool

namespace {
thread_local const void* tCurrentPool = nullptr;
}

struct WorkerPool::State {
  std::string name;
  std::mutex m;
  std::condition_variable cv;
  std::deque<Closure> ready;
  DelayedHeap delayed;
  std::uint64_t nextSeq = 0;
  bool stopping = false;
  std::vector<std::thread> threads;

  bool post(Closure job) {
    {
      std::lock_guard lk(m);
      if (stopping) {
        LogPrintf("### worker pool '%s' is shut down: job dropped\n", name.c_str());
        return false;
      }
      ready.push_back(std::move(job));
    }
    cv.notify_one();
    return true;
  }

  void loop(unsigned index) {
    setCurrentThreadName(name + "-" + std::to_string(index));
    tCurrentPool = this;
    for (;;) {
      Closure job;
      {
        std::unique_lock lk(m);
        for (;;) {
          const auto now = Clock::now();
          std::size_t moved = 0;
          while (!delayed.empty() && delayed.top().due <= now) {
            ready.push_back(std::move(const_cast<DelayedJob&>(delayed.top()).job));
            delayed.pop();
            ++moved;
          }
          if (moved > 1) cv.notify_all();
          if (!ready.empty()) break;
          if (stopping) return;
          if (delayed.empty()) {
            cv.wait(lk);
          } else {
            // A copy: the wait reads its deadline again after waking, when a
            // job queued meanwhile may have moved the queue's storage.
            const Clock::time_point due = delayed.top().due;
            cv.wait_until(lk, due);
          }
        }
        job = std::move(ready.front());
        ready.pop_front();
      }
      runGuarded(name, job);
    }
  }
};

WorkerPool::WorkerPool(std::string name, unsigned threads) : state_(std::make_shared<State>()) {
  state_->name = std::move(name);
  threads = std::max(threads, 1u);
  for (unsigned i = 0; i < threads; ++i) {
    auto state = state_;
    state_->threads.emplace_back([state, i] { state->loop(i); });
  }
}

WorkerPool::~WorkerPool() {
  shutdown();
}

WorkerPool& WorkerPool::shared() {
  static WorkerPool pool("zelo-pool", std::max(std::thread::hardware_concurrency(), kMinPoolThreads));
  return pool;
}

unsigned WorkerPool::threadCount() const {
  return static_cast<unsigned>(state_->threads.size());
}

bool WorkerPool::isWorkerThread() const {
  return tCurrentPool == state_.get();
}

void WorkerPool::async(Closure job) {
  if (job) state_->post(std::move(job));
}

void WorkerPool::async(const WorkGroup& group, Closure job) {
  WorkGroup g = group;
  g.enter();
  if (!job) {
    g.leave();
    return;
  }
  // The group is left even when the job throws.
  auto wrapped = [g, job = std::move(job)]() mutable {
    struct Leave {
      WorkGroup& g;
      ~Leave() { g.leave(); }
    } leave{g};
    job();
  };
  if (!state_->post(std::move(wrapped))) g.leave();
}

void WorkerPool::after(std::chrono::nanoseconds delay, Closure job) {
  if (!job) return;
  if (delay <= std::chrono::nanoseconds(0)) {
    state_->post(std::move(job));
    return;
  }
  {
    std::lock_guard lk(state_->m);
    if (state_->stopping) {
      LogPrintf("### worker pool '%s' is shut down: delayed job dropped\n", state_->name.c_str());
      return;
    }
    state_->delayed.push({Clock::now() + delay, state_->nextSeq++, std::move(job)});
  }
  // Every idle worker re-arms its wait on the new earliest deadline.
  state_->cv.notify_all();
}

void WorkerPool::shutdown() {
  {
    std::lock_guard lk(state_->m);
    if (state_->stopping && state_->threads.empty()) return;
    state_->stopping = true;
  }
  state_->cv.notify_all();
  std::vector<std::thread> threads;
  {
    std::lock_guard lk(state_->m);
    threads.swap(state_->threads);
  }
  for (auto& t : threads) {
    if (t.get_id() == std::this_thread::get_id())
      t.detach();
    else
      t.join();
  }
}

// ------------------------------------------------------------------ MainQueue

namespace {

struct MainState {
  std::mutex m;
  std::condition_variable cv;
  std::deque<Closure> kept;
  std::shared_ptr<const MainQueue::Dispatcher> dispatcher;
  std::atomic<std::thread::id> mainThread{};
};

MainState& mainState() {
  static MainState* s = new MainState;  // never destroyed: closures may be posted during exit
  return *s;
}

bool postToMain(Closure job) {
  auto& s = mainState();
  std::shared_ptr<const MainQueue::Dispatcher> d;
  {
    std::lock_guard lk(s.m);
    if (!s.dispatcher) {
      s.kept.push_back(std::move(job));
      s.cv.notify_all();
      return true;
    }
    d = s.dispatcher;
  }
  (*d)(std::move(job));
  return true;
}

}  // namespace

void MainQueue::setMainThread() {
  mainState().mainThread = std::this_thread::get_id();
}

bool MainQueue::isMainThread() {
  return mainState().mainThread.load() == std::this_thread::get_id();
}

void MainQueue::setDispatcher(Dispatcher dispatcher) {
  auto& s = mainState();
  std::lock_guard lk(s.m);
  if (!dispatcher) {
    s.dispatcher.reset();
    return;
  }
  s.dispatcher = std::make_shared<const Dispatcher>(std::move(dispatcher));
  // Handed over under the lock so nothing posted later can overtake them.
  while (!s.kept.empty()) {
    (*s.dispatcher)(std::move(s.kept.front()));
    s.kept.pop_front();
  }
}

void MainQueue::async(Closure job) {
  if (job) postToMain(std::move(job));
}

void MainQueue::sync(Closure job) {
  if (!job) return;
  if (isMainThread()) {
    runGuarded("main queue", job);
    return;
  }
  postAndWait("main queue", std::move(job), nullptr, postToMain);
}

bool MainQueue::syncFor(Closure job, Millis timeout) {
  if (!job) return true;
  if (isMainThread()) {
    runGuarded("main queue", job);
    return true;
  }
  return postAndWait("main queue", std::move(job), &timeout, postToMain);
}

void MainQueue::after(std::chrono::nanoseconds delay, Closure job) {
  if (!job) return;
  WorkerPool::shared().after(delay, [job = std::move(job)]() mutable { MainQueue::async(std::move(job)); });
}

std::size_t MainQueue::drain(Millis wait) {
  auto& s = mainState();
  std::thread::id expected{};
  s.mainThread.compare_exchange_strong(expected, std::this_thread::get_id());
  if (!isMainThread()) {
    LogPrintf("### MainQueue::drain called off the main thread: nothing run\n");
    return 0;
  }
  std::deque<Closure> batch;
  {
    std::unique_lock lk(s.m);
    if (s.kept.empty() && wait.count() > 0) s.cv.wait_for(lk, wait, [&] { return !s.kept.empty(); });
    batch.swap(s.kept);
  }
  for (auto& job : batch) runGuarded("main queue", job);
  return batch.size();
}

std::size_t MainQueue::pending() {
  auto& s = mainState();
  std::lock_guard lk(s.m);
  return s.kept.size();
}

}  // namespace zelo
