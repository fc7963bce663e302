#pragma once
// Work queues: named serial queues (one thread each), one shared worker pool,
// and the main queue whose closures run on the main thread.
//
// Threads are made when a queue is made, never per job. A job that throws is
// logged and dropped; the queue keeps running.
//
// Bounded waits (syncFor, WorkGroup::waitFor) may give up: a job that has not
// started by then is cancelled and never runs, one already running finishes
// on its own. Closures handed to a bounded wait must therefore own what they
// touch (capture by value or by shared_ptr), never the waiter's stack.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace zelo {

using Closure = std::function<void()>;
using Millis = std::chrono::milliseconds;

// Sets the name the current thread shows in debuggers and `top -H`; names
// longer than 15 characters are cut.
void setCurrentThreadName(const std::string& name);

// A FIFO queue served by one thread of its own.
class SerialQueue {
 public:
  explicit SerialQueue(std::string name);
  // Runs every job already queued, then joins the thread.
  ~SerialQueue();
  SerialQueue(const SerialQueue&) = delete;
  SerialQueue& operator=(const SerialQueue&) = delete;

  // A queue of this name that lives for the process, made on first use.
  static SerialQueue& named(const std::string& name);

  const std::string& name() const;
  bool isCurrent() const;  // called from this queue's own thread

  void async(Closure job);
  // Runs job on the queue and waits for it. Called from the queue's own
  // thread it runs job at once, where waiting would deadlock. False when the
  // queue is shut down (job not run).
  bool sync(Closure job);
  // As sync, waiting at most timeout; false on time-out (see the note above).
  bool syncFor(Closure job, Millis timeout);
  // Queues job once delay has passed (a delay of zero or less queues it at
  // once, in line with async); jobs still waiting at shutdown are dropped.
  void after(std::chrono::nanoseconds delay, Closure job);

  // Stops taking jobs, runs what is queued and joins. Idempotent.
  void shutdown();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// Counts outstanding jobs so a caller can wait for all of them. A cheap
// handle: copies share the same count.
class WorkGroup {
 public:
  WorkGroup();
  void enter();
  void leave();
  // True once every entered job has left; false on time-out.
  bool waitFor(Millis timeout) const;
  void wait() const;
  std::size_t outstanding() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// A fixed set of threads taking jobs from one queue. Jobs may run in any
// order and at the same time.
class WorkerPool {
 public:
  WorkerPool(std::string name, unsigned threads);
  ~WorkerPool();  // runs what is queued, then joins
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // The process-wide pool, one thread per core, made on first use.
  static WorkerPool& shared();

  unsigned threadCount() const;
  bool isWorkerThread() const;  // called from one of this pool's threads

  void async(Closure job);
  // The job counts in group until it has run (or was dropped at shutdown).
  void async(const WorkGroup& group, Closure job);
  void after(std::chrono::nanoseconds delay, Closure job);

  // Runs share(context, s) for every s in 0 .. shares - 1 and returns once
  // all of them have run. The calling thread runs the last share, idle
  // workers take the others, and the caller runs any that no worker has
  // started by the time its own is done. Nothing is queued or allocated:
  // workers that are awake pick the shares up at once, sleeping ones are woken
  // only as many as there are shares for them. Called from one of this pool's
  // threads, when the pool is shut down, or while every slot for such runs is
  // taken by other callers, it runs every share itself, in order. share must
  // not throw.
  using ShareFn = void (*)(void* context, unsigned share);
  void runShares(unsigned shares, ShareFn share, void* context);

  void shutdown();  // idempotent

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// Closures for the main thread. The application registers a dispatcher at
// start-up that posts a closure onto its event loop; until then (and in
// programs without an event loop) closures wait for drain().
class MainQueue {
 public:
  using Dispatcher = std::function<void(Closure)>;

  // Records the calling thread as the main thread.
  static void setMainThread();
  static bool isMainThread();

  // Registers (or, with an empty function, removes) the dispatcher. Closures
  // kept so far are handed to a new dispatcher in order, under the queue's
  // lock: a dispatcher only posts, it never calls back into MainQueue.
  // Remove it before the event loop ends, so later closures wait for drain().
  static void setDispatcher(Dispatcher dispatcher);

  static void async(Closure job);
  // On the main thread runs job at once; elsewhere queues it and waits.
  static void sync(Closure job);
  static bool syncFor(Closure job, Millis timeout);
  static void after(std::chrono::nanoseconds delay, Closure job);

  // Runs the closures kept so far, on the main thread only (a first call
  // with no main thread recorded records the caller). When none are kept,
  // waits up to wait for one to arrive. Returns how many ran. Closures
  // queued while draining wait for the next call.
  static std::size_t drain(Millis wait = Millis(0));
  static std::size_t pending();
};

}  // namespace zelo
