/*
 * Exercises the serial queues, the worker pool and the main-thread queue through their public
 * calls, using real threads and real clocks. Jobs record what they saw in locals captured by
 * reference, so a test first waits for those jobs through a sync, a group wait, a join or a polled
 * condition and then reads the results. A closed gate keeps a thread busy where a test needs a
 * backlog or a timeout. Time checks are mostly lower bounds on a steady clock, with generous upper
 * limits, so a slow machine does not fail them. The main-queue tests share process-wide state,
 * which their fixture resets before and after each one.
 */
#include "platform/WorkQueue.h"
#include "testkit/WaitFor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace zelo;
using namespace std::chrono_literals;

namespace {

// A gate a job can wait on until the test opens it.
struct Gate {
  // Declared before f because members are initialised in declaration order and f takes its future
  // from p.
  std::promise<void> p;
  std::shared_future<void> f = p.get_future().share();
  // Opens once per gate: a second set_value on the same promise throws std::future_error. Waits
  // that begin after the opening return at once.
  void open() { p.set_value(); }
  void wait() const { f.wait(); }
};

// Main-queue tests run on the test's main thread and leave nothing behind.
class MainQueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Drain runs closures on the registered main thread only, so the thread running the test must
    // be registered before the drain below.
    MainQueue::setMainThread();
    MainQueue::setDispatcher(nullptr);
    MainQueue::drain();
  }
  void TearDown() override {
    // Dropped before the drain, since a test's dispatcher may capture a local of the test body,
    // which is gone by now.
    MainQueue::setDispatcher(nullptr);
    MainQueue::drain();
  }
};

}  // namespace

TEST(SerialQueue, RunsJobsInOrderOnItsOwnThread) {
  SerialQueue q("test.order");
  std::vector<int> seen;
  std::set<std::thread::id> threads;
  bool allCurrent = true;
  for (int i = 0; i < 500; ++i) {
    // Jobs 0, 100, 200, 300 and 400 go in through after with no delay, the other 495 through
    // async. Both kinds must share one order.
    if (i % 100 == 0)
      q.after(0ns, [&, i] {
        seen.push_back(i);
        threads.insert(std::this_thread::get_id());
      });
    else
      q.async([&, i] {
        seen.push_back(i);
        threads.insert(std::this_thread::get_id());
        allCurrent = allCurrent && q.isCurrent();
      });
  }
  // An empty sync acts as a barrier: it returns after the jobs queued ahead of it, so the plain
  // variables they wrote can be read here without a lock.
  ASSERT_TRUE(q.sync([] {}));
  EXPECT_FALSE(q.isCurrent());
  EXPECT_TRUE(allCurrent);
  ASSERT_EQ(threads.size(), 1u);
  EXPECT_NE(*threads.begin(), std::this_thread::get_id());
  // after(0) still waits its turn behind the jobs queued before it.
  std::vector<int> expected(500);
  for (int i = 0; i < 500; ++i) expected[i] = i;
  EXPECT_EQ(seen, expected);
}

TEST(SerialQueue, BoundedSyncTimesOutAndCancelsTheJob) {
  SerialQueue q("test.bounded");
  Gate gate;
  // Occupies the queue's thread, so the bounded job below cannot start before its 50 ms are over.
  q.async([&] { gate.wait(); });
  // Held by shared pointer and captured by copy: the flag stays alive for the job however long the
  // queue keeps it after the waiter has left.
  auto ran = std::make_shared<std::atomic<bool>>(false);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(q.syncFor([ran] { *ran = true; }, 50ms));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms);
  gate.open();
  // Once this returns, the queue has passed the place of the cancelled job, so a false flag means
  // it was skipped and not merely still pending.
  ASSERT_TRUE(q.sync([] {}));
  EXPECT_FALSE(*ran) << "a job whose waiter gave up must not run later";

  int value = 0;
  EXPECT_TRUE(q.syncFor([&] { value = 7; }, 1000ms));
  EXPECT_EQ(value, 7);
}

TEST(SerialQueue, SyncFromItsOwnThreadRunsAtOnce) {
  SerialQueue q("test.reentrant");
  bool inner = false;
  // The nested sync runs inline, sets inner and returns true; the right side of && then reads the
  // value just set. Were the nested job queued instead, it would wait behind the job that is
  // waiting for it, and the bounded outer call would report false after 1000 ms.
  ASSERT_TRUE(q.syncFor([&] { inner = q.sync([&] { inner = true; }) && inner; }, 1000ms));
  EXPECT_TRUE(inner);
}

TEST(SerialQueue, DelayedJobsRunByDeadline) {
  SerialQueue q("test.after");
  std::mutex m;
  std::vector<char> order;
  auto note = [&](char c) {
    std::lock_guard lk(m);
    order.push_back(c);
  };
  const auto start = std::chrono::steady_clock::now();
  std::atomic<std::chrono::steady_clock::duration> lateAt{};
  // The longest delay is queued first and the undelayed job last, so the order N, E, L can come
  // from deadlines but not from the order of the calls.
  q.after(80ms, [&] {
    // Stored before the note, so a count of three means the time is already there.
    lateAt = std::chrono::steady_clock::now() - start;
    note('L');
  });
  q.after(20ms, [&] { note('E'); });
  q.async([&] { note('N'); });
  const auto ran = [&] {
    std::lock_guard lk(m);
    return order.size();
  };
  testkit::WaitFor([&] { return ran() == 3; });
  // The third note is visible before its job has returned. This barrier lets that job finish,
  // after which order is read without the mutex.
  q.sync([] {});
  EXPECT_EQ(order, (std::vector<char>{'N', 'E', 'L'}));
  EXPECT_GE(lateAt.load(), 80ms);
}

TEST(SerialQueue, ShutdownFinishesQueuedJobsAndRefusesNewOnes) {
  std::atomic<int> ran{0};
  auto q = std::make_unique<SerialQueue>("test.shutdown");
  Gate gate;
  q->async([&] { gate.wait(); });
  for (int i = 0; i < 10; ++i) q->async([&] { ++ran; });
  // Adds 100 rather than 1, so a delayed job that ran at shutdown would show as 110 and could not
  // pass for one of the ten.
  q->after(10s, [&] { ran += 100; });
  // Must come before shutdown, which waits for the queued jobs and so for the one held at the
  // gate.
  gate.open();
  q->shutdown();
  EXPECT_EQ(ran, 10);
  q->async([&] { ++ran; });
  EXPECT_FALSE(q->sync([&] { ++ran; }));
  EXPECT_FALSE(q->syncFor([&] { ++ran; }, 10ms));
  // Destroying a queue that is already shut down must work too, and the count afterwards shows
  // that none of the refused jobs ran late.
  q.reset();
  EXPECT_EQ(ran, 10);
}

TEST(SerialQueue, AThrowingJobDoesNotStopTheQueue) {
  SerialQueue q("test.throws");
  q.async([] { throw std::runtime_error("bad frame"); });
  // An int does not derive from std::exception, so a queue that caught just that type would fail
  // here.
  q.async([] { throw 42; });
  bool after = false;
  EXPECT_TRUE(q.sync([&] { after = true; }));
  EXPECT_TRUE(after);
}

TEST(SerialQueue, NamedQueuesAreMadeOnce) {
  SerialQueue& a = SerialQueue::named("test.named");
  EXPECT_EQ(&a, &SerialQueue::named("test.named"));
  EXPECT_NE(&a, &SerialQueue::named("test.other"));
  EXPECT_EQ(a.name(), "test.named");
}

TEST(WorkerPool, RunsJobsConcurrentlyOnItsFixedThreads) {
  WorkerPool pool("test-pool", 4);
  ASSERT_EQ(pool.threadCount(), 4u);
  // Four jobs that each wait for all four can only finish side by side.
  std::atomic<int> arrived{0};
  // One group serves both halves of the test: once its count is back to zero it can take new jobs
  // and be waited on again.
  WorkGroup group;
  for (int i = 0; i < 4; ++i)
    pool.async(group, [&] {
      ++arrived;
      while (arrived < 4) std::this_thread::yield();
    });
  ASSERT_TRUE(group.waitFor(5000ms));

  std::mutex m;
  std::set<std::thread::id> threads;
  bool onWorkers = true;
  for (int i = 0; i < 200; ++i)
    pool.async(group, [&] {
      std::lock_guard lk(m);
      threads.insert(std::this_thread::get_id());
      onWorkers = onWorkers && pool.isWorkerThread();
    });
  ASSERT_TRUE(group.waitFor(5000ms));
  // An upper bound, not an equality, because a few quick threads may take all 200 jobs before the
  // others get one.
  EXPECT_LE(threads.size(), 4u) << "no thread per job";
  EXPECT_TRUE(onWorkers);
  EXPECT_FALSE(pool.isWorkerThread());
}

TEST(WorkerPool, GroupWaitTimesOutThenCompletes) {
  // With two workers, one can sit at the gate while the other runs the two ungated jobs.
  WorkerPool pool("test-wait", 2);
  Gate gate;
  WorkGroup group;
  std::atomic<int> done{0};
  pool.async(group, [&] {
    gate.wait();
    ++done;
  });
  pool.async(group, [&] { ++done; });
  pool.async(group, [] { throw std::runtime_error("decoder failed"); });
  EXPECT_FALSE(group.waitFor(50ms));
  // Just the gated job is sure to be outstanding here; the other two may or may not have finished,
  // so the count is between 1 and 3.
  EXPECT_GE(group.outstanding(), 1u);
  gate.open();
  EXPECT_TRUE(group.waitFor(5000ms)) << "a throwing job still leaves its group";
  EXPECT_EQ(done, 2);
  EXPECT_EQ(group.outstanding(), 0u);
}

TEST(WorkerPool, DelayedJobsAndShutdown) {
  auto pool = std::make_unique<WorkerPool>("test-after", 2);
  WorkGroup group;
  // The delayed call takes no group, so the test counts it by hand. Entering before the job is
  // queued keeps the wait from seeing an empty group and returning early.
  group.enter();
  const auto start = std::chrono::steady_clock::now();
  std::atomic<std::chrono::steady_clock::duration> ranAt{};
  pool->after(40ms, [&] {
    ranAt = std::chrono::steady_clock::now() - start;
    group.leave();
  });
  ASSERT_TRUE(group.waitFor(5000ms));
  EXPECT_GE(ranAt.load(), 40ms);

  std::atomic<int> ran{0};
  for (int i = 0; i < 20; ++i) pool->async([&] { ++ran; });
  pool->shutdown();
  EXPECT_EQ(ran, 20);
  WorkGroup late;
  pool->async(late, [&] { ++ran; });
  // A zero wait succeeds only if the refused job had left the group by the time async returned.
  EXPECT_TRUE(late.waitFor(0ms)) << "a job refused at shutdown leaves its group";
  EXPECT_EQ(ran, 20);
}

// Delayed jobs queued while a worker waits for the earliest one: the queue
// grows under the wait (which used to keep a reference into its storage).
TEST(WorkerPool, DelayedJobsQueuedDuringAWaitRunInTheirOrder) {
  {
    // A single worker makes the order of the pushes the order in which jobs were started; two
    // workers could swap neighbours that fall due 1 ms apart.
    auto pool = std::make_unique<WorkerPool>("test-grow", 1);
    std::mutex m;
    std::vector<int> order;
    WorkGroup group;
    group.enter();
    pool->after(300ms, [&] {
      std::lock_guard l(m);
      order.push_back(-1);
      group.leave();
    });
    std::this_thread::sleep_for(20ms);  // most likely the worker waits on the first deadline by now
    for (int i = 0; i < 64; ++i) {
      group.enter();
      // Each call comes later and asks for 1 ms more than the last, so deadlines rise with i. The
      // -1 job, due first, sorts ahead of 0 to 63, and one is_sorted check covers all 65 entries.
      pool->after(std::chrono::milliseconds(400 + i), [&, i] {
        std::lock_guard l(m);
        order.push_back(i);
        group.leave();
      });
    }
    ASSERT_TRUE(group.waitFor(10000ms));
    std::lock_guard l(m);
    ASSERT_EQ(order.size(), 65u);
    EXPECT_EQ(order.front(), -1);
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
  }
  SerialQueue q("test-grow-serial");
  std::atomic<int> ran{0};
  q.after(200ms, [&] { ++ran; });
  std::this_thread::sleep_for(20ms);
  for (int i = 0; i < 64; ++i) q.after(std::chrono::milliseconds(250 + i), [&] { ++ran; });
  EXPECT_TRUE(testkit::WaitFor([&] { return ran == 65; }));
}

// Shares of a run: each runs once before runShares returns, the last on the
// calling thread; several callers at once (more than there are slots for
// runs) and ordinary jobs in between all complete.
struct ShareCounts {
  static constexpr unsigned kMax = 16;
  std::atomic<unsigned> runs[kMax] = {};
  // Not atomic: each share writes its own element, and the caller reads them after runShares has
  // returned.
  std::thread::id ranOn[kMax];
};

void countShare(void* context, unsigned share) {
  // The context points at a local of the caller, which is valid because runShares does not return
  // while a share is still running.
  auto& c = *static_cast<ShareCounts*>(context);
  c.runs[share].fetch_add(1);
  c.ranOn[share] = std::this_thread::get_id();
}

TEST(WorkerPool, RunSharesRunsEachShareOnceBeforeItReturns) {
  WorkerPool pool("test-shares", 4);
  // With four workers plus the caller, five shares can have a thread each; 9 and 16 make threads
  // take more than one.
  for (unsigned shares : {1u, 2u, 4u, 5u, 9u, 16u}) {
    for (int round = 0; round < 50; ++round) {
      ShareCounts c;
      pool.runShares(shares, countShare, &c);
      // Goes up to kMax, not to shares, so a share number beyond those asked for is caught as
      // well.
      for (unsigned i = 0; i < ShareCounts::kMax; ++i)
        ASSERT_EQ(c.runs[i].load(), i < shares ? 1u : 0u) << "share " << i << " of " << shares;
      ASSERT_EQ(c.ranOn[shares - 1], std::this_thread::get_id()) << "the last share is the caller's";
    }
  }

  std::atomic<bool> failed{false};
  std::atomic<int> jobs{0};
  WorkGroup group;
  std::vector<std::thread> callers;
  for (int t = 0; t < 7; ++t) {
    callers.emplace_back([&] {
      for (int round = 0; round < 300; ++round) {
        ShareCounts c;
        pool.runShares(5, countShare, &c);
        for (unsigned i = 0; i < 5; ++i) failed = failed || c.runs[i].load() != 1;
        pool.async(group, [&] { ++jobs; });
      }
    });
  }
  // Joined before the group wait, because the callers are what adds jobs to the group; after this
  // its count can only fall.
  for (auto& t : callers) t.join();
  EXPECT_FALSE(failed.load());
  ASSERT_TRUE(group.waitFor(10000ms));
  EXPECT_EQ(jobs.load(), 7 * 300);

  // From a pool thread, and after shutdown: every share on the caller, in order.
  std::vector<unsigned> order;
  bool sameThread = true;
  // The vector is filled without a lock, which works because a run started on a pool thread keeps
  // its shares on that thread.
  pool.async(group, [&] {
    pool.runShares(
        6,
        [](void* context, unsigned share) { static_cast<std::vector<unsigned>*>(context)->push_back(share); },
        &order);
  });
  ASSERT_TRUE(group.waitFor(10000ms));
  EXPECT_EQ(order, (std::vector<unsigned>{0, 1, 2, 3, 4, 5}));
  pool.shutdown();
  ShareCounts after;
  pool.runShares(4, countShare, &after);
  for (unsigned i = 0; i < 4; ++i) {
    EXPECT_EQ(after.runs[i].load(), 1u);
    sameThread = sameThread && after.ranOn[i] == std::this_thread::get_id();
  }
  EXPECT_TRUE(sameThread);
}

// Workers asleep (idle for longer than their spin) are woken for a run: the
// shares below each wait until all of them have started, which only threads
// running side by side can do.
struct Rendezvous {
  unsigned shares = 0;
  std::atomic<unsigned> arrived{0};
  std::atomic<bool> timedOut{false};
};

void meetOthers(void* context, unsigned) {
  auto& r = *static_cast<Rendezvous*>(context);
  r.arrived.fetch_add(1);
  // A limit on the spin: if too few threads wake, the share gives up and sets the flag, and the
  // test fails instead of hanging.
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (r.arrived.load() < r.shares) {
    if (std::chrono::steady_clock::now() > deadline) {
      r.timedOut = true;
      return;
    }
    std::this_thread::yield();
  }
}

TEST(WorkerPool, RunSharesWakesSleepingWorkers) {
  WorkerPool pool("test-wake", 3);
  for (int round = 0; round < 10; ++round) {
    std::this_thread::sleep_for(10ms);  // well past the idle spin: the workers sleep
    Rendezvous r;
    // Three workers and the caller make exactly four threads, so each one has to take a share for
    // the meeting to complete.
    r.shares = 4;
    pool.runShares(4, meetOthers, &r);
    ASSERT_FALSE(r.timedOut.load()) << "round " << round << ": " << r.arrived.load() << " of 4 started";
  }
  // A delayed job still runs on time while runs come and go.
  std::atomic<bool> ran{false};
  pool.after(30ms, [&] { ran = true; });
  Rendezvous r;
  r.shares = 4;
  pool.runShares(4, meetOthers, &r);
  EXPECT_FALSE(r.timedOut.load());
  EXPECT_TRUE(testkit::WaitFor([&] { return ran.load(); }));
}

TEST(WorkerPool, SharedPoolIsSizedToTheCores) {
  EXPECT_EQ(&WorkerPool::shared(), &WorkerPool::shared());
  // The standard lets hardware_concurrency return 0 when the count is unknown; the pool then still
  // has two threads.
  EXPECT_EQ(WorkerPool::shared().threadCount(), std::max(std::thread::hardware_concurrency(), 2u));
}

TEST_F(MainQueueTest, ClosuresWaitForDrainOnTheMainThread) {
  std::thread::id ranOn;
  std::thread worker([&] {
    EXPECT_FALSE(MainQueue::isMainThread());
    MainQueue::async([&] { ranOn = std::this_thread::get_id(); });
    // Off the main thread drain refuses to run anything.
    EXPECT_EQ(MainQueue::drain(), 0u);
  });
  worker.join();
  EXPECT_EQ(MainQueue::pending(), 1u);
  EXPECT_TRUE(MainQueue::isMainThread());
  EXPECT_EQ(MainQueue::drain(), 1u);
  EXPECT_EQ(ranOn, std::this_thread::get_id());
}

TEST_F(MainQueueTest, ClosuresQueuedWhileDrainingWaitForTheNextDrain) {
  int runs = 0;
  std::function<void()> again = [&] {
    // The first run queues itself again and the second does not. Drain returning 1, not 2, shows
    // that it takes just the closures present when it starts.
    if (++runs < 2) MainQueue::async(again);
  };
  MainQueue::async(again);
  EXPECT_EQ(MainQueue::drain(), 1u);
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(MainQueue::drain(), 1u);
  EXPECT_EQ(MainQueue::drain(), 0u);
  EXPECT_EQ(runs, 2);
}

TEST_F(MainQueueTest, ADispatcherTakesKeptClosuresFirstInOrder) {
  std::vector<int> order;
  MainQueue::async([&] { order.push_back(1); });
  MainQueue::async([&] { order.push_back(2); });
  std::vector<Closure> loop;  // stands in for the event loop
  // Setting the dispatcher hands over closures 1 and 2 at once, and closure 3 then goes straight
  // to it, so nothing stays pending.
  MainQueue::setDispatcher([&](Closure c) { loop.push_back(std::move(c)); });
  MainQueue::async([&] { order.push_back(3); });
  EXPECT_EQ(MainQueue::pending(), 0u);
  for (auto& c : loop) c();
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST_F(MainQueueTest, SyncWaitsForTheMainThreadOrTimesOut) {
  auto ran = std::make_shared<std::atomic<bool>>(false);
  std::thread impatient([ran] { EXPECT_FALSE(MainQueue::syncFor([ran] { *ran = true; }, 30ms)); });
  // The main thread is blocked in this join and drains nothing, so the 30 ms wait is bound to time
  // out.
  impatient.join();
  MainQueue::drain();
  EXPECT_FALSE(*ran) << "the job of a timed-out wait must not run";

  int value = 0;
  std::atomic<bool> returned{false};
  std::thread waiter([&] {
    EXPECT_TRUE(MainQueue::syncFor([&] { value = 5; }, 5000ms));
    // Set after syncFor has returned, so the main thread goes on draining until the waiter has
    // been served.
    returned = true;
  });
  while (!returned) MainQueue::drain(10ms);
  waiter.join();
  EXPECT_EQ(value, 5);

  bool inline_ = false;
  // Nobody else drains, so with a limit of zero this succeeds only by running the closure inline.
  EXPECT_TRUE(MainQueue::syncFor([&] { inline_ = true; }, 0ms)) << "on the main thread it runs at once";
  EXPECT_TRUE(inline_);
}

TEST_F(MainQueueTest, DelayedClosureArrivesAfterItsDelay) {
  bool ran = false;
  const auto start = std::chrono::steady_clock::now();
  MainQueue::after(30ms, [&] { ran = true; });
  EXPECT_EQ(MainQueue::drain(), 0u);
  while (!ran && std::chrono::steady_clock::now() - start < 5s) MainQueue::drain(100ms);
  EXPECT_TRUE(ran);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);
}
