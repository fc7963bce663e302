#include "platform/WorkQueue.h"

#include <linux/futex.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <condition_variable>
#include <ctime>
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
// How long an idle pool worker stays awake before it sleeps: work that comes
// at once after (the next chunks of a frame decoded in parallel) finds it
// running instead of waiting for a wake-up.
constexpr auto kPoolIdleSpin = std::chrono::microseconds(200);
// How long a caller of runShares spins on the shares still running before it
// sleeps: they were started together with its own, so they end about when it
// does, and a sleep would add a wake-up to every run.
constexpr auto kShareJoinSpin = std::chrono::microseconds(500);
// Share runs in progress at once; a caller that finds every slot taken runs
// its shares itself (the pool is busy with the others' shares then anyway).
constexpr unsigned kShareSlots = 4;
constexpr std::size_t kCacheLineBytes = 64;

void cpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#else
  std::this_thread::yield();
#endif
}

// The worker pool's two spinning waits, out of line and named so, so that
// an instruction count (scripts/bench.sh under callgrind) can leave them
// out: they spin as long as the machine lets them, not as the work needs.
// Until word moves from seen or the time is up.
[[gnu::noinline]] void WorkerPoolSpinWhileEqual(const std::atomic<std::uint32_t>& word, std::uint32_t seen,
                                                Clock::time_point until) {
  while (word.load(std::memory_order_acquire) == seen && Clock::now() < until) cpuRelax();
}
// Until count reaches total or the time is up.
[[gnu::noinline]] void WorkerPoolSpinUntilCount(const std::atomic<unsigned>& count, unsigned total,
                                                Clock::time_point until) {
  while (count.load(std::memory_order_acquire) < total && Clock::now() < until) cpuRelax();
}

// The worker pool sleeps on a 32-bit counter as a futex.
static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t) &&
              std::atomic<std::uint32_t>::is_always_lock_free);

std::uint32_t* futexWord(std::atomic<std::uint32_t>& word) {
  return reinterpret_cast<std::uint32_t*>(&word);
}

// Sleeps while word holds expected, until woken or due (steady_clock is
// CLOCK_MONOTONIC, the bitset wait's clock). Returns early on a signal, a
// spurious wake or when word no longer holds expected: callers check again.
void futexWait(std::atomic<std::uint32_t>& word, std::uint32_t expected, const Clock::time_point* due) {
  if (!due) {
    syscall(SYS_futex, futexWord(word), FUTEX_WAIT_PRIVATE, expected, nullptr, nullptr, 0);
    return;
  }
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(due->time_since_epoch()).count();
  if (ns <= 0) return;
  timespec at{};
  at.tv_sec = time_t(ns / 1000000000);
  at.tv_nsec = long(ns % 1000000000);
  syscall(SYS_futex, futexWord(word), FUTEX_WAIT_BITSET_PRIVATE, expected, &at, nullptr,
          FUTEX_BITSET_MATCH_ANY);
}

void futexWake(std::atomic<std::uint32_t>& word, int n) {
  syscall(SYS_futex, futexWord(word), FUTEX_WAKE_PRIVATE, n, nullptr, nullptr, 0);
}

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

// One run of runShares. The claim word holds the run's generation (bits
// 32..63), the number of shares workers may take (bits 16..31, all but the
// caller's) and the next one to hand out (bits 0..15): a share is taken by
// one compare-and-swap that also proves the run is still the one whose
// function and context were read.
struct alignas(kCacheLineBytes) ShareSlot {
  static constexpr unsigned kMaxShares = 0xFFFF;

  std::atomic<bool> taken{false};  // by the caller running its shares here
  std::atomic<std::uint64_t> claim{0};
  std::atomic<WorkerPool::ShareFn> fn{nullptr};
  std::atomic<void*> context{nullptr};
  // Shares finished, the caller's included: apart from the claim word, which
  // every taker writes too.
  alignas(kCacheLineBytes) std::atomic<unsigned> done{0};

  static unsigned next(std::uint64_t c) { return unsigned(c & 0xFFFF); }
  static unsigned handOut(std::uint64_t c) { return unsigned(c >> 16) & 0xFFFF; }

  // Takes one share of the current run and runs it; false when none is left.
  bool runOne() {
    std::uint64_t c = claim.load(std::memory_order_acquire);
    for (;;) {
      const unsigned share = next(c);
      const unsigned limit = handOut(c);
      if (share >= limit) return false;
      // Read before the swap: if it succeeds the run cannot have ended, so
      // these are its function and context.
      const WorkerPool::ShareFn f = fn.load(std::memory_order_relaxed);
      void* const ctx = context.load(std::memory_order_relaxed);
      if (claim.compare_exchange_weak(c, c + 1, std::memory_order_acq_rel, std::memory_order_acquire)) {
        f(ctx, share);
        finish(limit + 1);
        return true;
      }
    }
  }

  void finish(unsigned total) {
    if (done.fetch_add(1, std::memory_order_acq_rel) + 1 == total) done.notify_all();
  }
};
}  // namespace

struct WorkerPool::State {
  std::string name;
  std::mutex m;  // guards ready, delayed, nextSeq, stopping, threads
  std::deque<Closure> ready;
  DelayedHeap delayed;
  std::uint64_t nextSeq = 0;
  bool stopping = false;
  std::vector<std::thread> threads;
  std::atomic<bool> stoppingSeen{false};
  // Counts every event a worker may wait for (a job queued, a delayed job
  // added, a share run begun, the stop). Idle workers spin on it, then sleep
  // on it as a futex: a wake names how many it wants, so a share run wakes
  // only the workers it needs with one call, and never waits on a waker's
  // hand-over the way a condition variable's signal can. sleepers and
  // spinning count the workers in either state.
  alignas(kCacheLineBytes) std::atomic<std::uint32_t> events{0};
  alignas(kCacheLineBytes) std::atomic<unsigned> sleepers{0};
  std::atomic<unsigned> spinning{0};
  ShareSlot slots[kShareSlots];

  // After a change made under the lock (or a share run published): counts
  // the event and wakes up to n sleeping workers.
  void signal(int n) {
    events.fetch_add(1, std::memory_order_seq_cst);
    if (sleepers.load(std::memory_order_seq_cst) != 0) futexWake(events, n);
  }

  bool post(Closure job) {
    {
      std::lock_guard lk(m);
      if (stopping) {
        LogPrintf("### worker pool '%s' is shut down: job dropped\n", name.c_str());
        return false;
      }
      ready.push_back(std::move(job));
    }
    signal(1);
    return true;
  }

  // Runs one open share of any run; false when there is none.
  bool runOpenShare() {
    for (ShareSlot& slot : slots) {
      if (slot.runOne()) return true;
    }
    return false;
  }

  // Called with the lock held and nothing ready or delayed: true when an
  // event came within the idle spin, the lock held again either way.
  bool workSoon(std::unique_lock<std::mutex>& lk, std::uint32_t seen) {
    lk.unlock();
    spinning.fetch_add(1, std::memory_order_seq_cst);
    WorkerPoolSpinWhileEqual(events, seen, Clock::now() + kPoolIdleSpin);
    spinning.fetch_sub(1, std::memory_order_seq_cst);
    lk.lock();
    return events.load(std::memory_order_relaxed) != seen;
  }

  // Sleeps until an event after seen (or due, when given). Counted before
  // the lock is let go, so a change made under the lock after this check
  // either finds this worker counted or changes events before it sleeps.
  void sleep(std::unique_lock<std::mutex>& lk, std::uint32_t seen, const Clock::time_point* due) {
    sleepers.fetch_add(1, std::memory_order_seq_cst);
    lk.unlock();
    futexWait(events, seen, due);
    sleepers.fetch_sub(1, std::memory_order_relaxed);
    lk.lock();
  }

  // With the lock held: waits until a job is ready (moved into job, true),
  // an event came after seen (job left empty, true: a share run may have
  // begun) or the pool stops (false). Spins first only when spin is set.
  bool nextJob(std::unique_lock<std::mutex>& lk, std::uint32_t seen, bool spin, Closure& job) {
    for (;;) {
      const auto now = Clock::now();
      int moved = 0;
      while (!delayed.empty() && delayed.top().due <= now) {
        ready.push_back(std::move(const_cast<DelayedJob&>(delayed.top()).job));
        delayed.pop();
        ++moved;
      }
      if (moved > 1 && sleepers.load(std::memory_order_seq_cst) != 0) futexWake(events, moved - 1);
      if (!ready.empty()) {
        job = std::move(ready.front());
        ready.pop_front();
        return true;
      }
      if (stopping) return false;
      if (events.load(std::memory_order_relaxed) != seen) return true;
      if (delayed.empty()) {
        if (!spin || !workSoon(lk, seen)) sleep(lk, seen, nullptr);
      } else {
        // A copy: a job queued meanwhile may move the queue's storage.
        const Clock::time_point due = delayed.top().due;
        sleep(lk, seen, &due);
      }
    }
  }

  void loop(unsigned index) {
    setCurrentThreadName(name + "-" + std::to_string(index));
    tCurrentPool = this;
    // Only a worker that has just run something stays awake for more: one
    // that came for a run and found its shares taken sleeps at once, so the
    // spinners are about as many as the last run used and take no CPU from
    // the shares still running.
    bool spin = false;
    for (;;) {
      // Shares first: their caller is waiting for them.
      const std::uint32_t seen = events.load(std::memory_order_acquire);
      if (runOpenShare()) {
        spin = true;
        continue;
      }
      Closure job;
      {
        std::unique_lock lk(m);
        if (!nextJob(lk, seen, spin, job)) return;
      }
      spin = bool(job);
      if (job) runGuarded(name, job);
    }
  }

  void runShares(unsigned shares, ShareFn share, void* context) {
    ShareSlot* slot = nullptr;
    if (shares > 1 && shares <= ShareSlot::kMaxShares && !stoppingSeen.load(std::memory_order_relaxed)) {
      for (ShareSlot& s : slots) {
        bool expected = false;
        if (!s.taken.load(std::memory_order_relaxed) &&
            s.taken.compare_exchange_strong(expected, true, std::memory_order_acquire)) {
          slot = &s;
          break;
        }
      }
    }
    if (!slot) {
      for (unsigned i = 0; i < shares; ++i) share(context, i);
      return;
    }
    const unsigned handOut = shares - 1;  // the last share is the caller's
    slot->fn.store(share, std::memory_order_relaxed);
    slot->context.store(context, std::memory_order_relaxed);
    slot->done.store(0, std::memory_order_relaxed);
    const std::uint64_t generation = (slot->claim.load(std::memory_order_relaxed) >> 32) + 1;
    slot->claim.store(generation << 32 | std::uint64_t(handOut) << 16, std::memory_order_release);
    // Wake as many sleepers as the spinning workers leave shares without a
    // taker. A spinner counted here that stops meanwhile finds events changed.
    events.fetch_add(1, std::memory_order_seq_cst);
    const unsigned awake = spinning.load(std::memory_order_seq_cst);
    if (awake < handOut) {
      const unsigned asleep = sleepers.load(std::memory_order_seq_cst);
      if (asleep != 0) futexWake(events, int(std::min(handOut - awake, asleep)));
    }

    share(context, shares - 1);
    slot->finish(shares);
    // Shares no worker has taken yet run here rather than being waited for.
    while (slot->runOne()) {
    }
    WorkerPoolSpinUntilCount(slot->done, shares, Clock::now() + kShareJoinSpin);
    unsigned seen;
    while ((seen = slot->done.load(std::memory_order_acquire)) < shares)
      slot->done.wait(seen, std::memory_order_acquire);
    slot->taken.store(false, std::memory_order_release);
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

void WorkerPool::runShares(unsigned shares, ShareFn share, void* context) {
  if (!share || shares == 0) return;
  if (isWorkerThread()) {
    // Waiting on the pool from one of its threads could starve it.
    for (unsigned i = 0; i < shares; ++i) share(context, i);
    return;
  }
  state_->runShares(shares, share, context);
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
  state_->signal(INT_MAX);
}

void WorkerPool::shutdown() {
  {
    std::lock_guard lk(state_->m);
    if (state_->stopping && state_->threads.empty()) return;
    state_->stopping = true;
    state_->stoppingSeen.store(true, std::memory_order_relaxed);
  }
  state_->signal(INT_MAX);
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
