/*
 * Checks who is called, when and on which thread after a post. An observer added with the default
 * delivery runs inside post() on the posting thread; one added with Delivery::MainThread is put on
 * MainQueue and runs when the test drains it. MainQueue is shared by the tests, so the fixture
 * names the main thread, clears the dispatcher and empties the queue before each one, while the
 * center is new every time. The removal tests cover calls in progress, a callback removing itself,
 * a delivery still queued and the end of a scope.
 */
#include "platform/NotificationCenter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/WorkQueue.h"

using namespace zelo;
using namespace std::chrono_literals;

namespace {

constexpr const char* kScreens = "ZeloScreenCheckConfigurationsNotification";
constexpr const char* kRecycle = "ZeloRecycleTextureNotification";

class NotificationCenterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MainQueue::setMainThread();
    MainQueue::setDispatcher(nullptr);
    MainQueue::drain();
  }
  // Runs before the fixture's members are destroyed, so leftover deliveries are drained while
  // center still exists.
  void TearDown() override { MainQueue::drain(); }
  NotificationCenter center;
};

}  // namespace

TEST_F(NotificationCenterTest, WorkerPostReachesMainObserverQueuedAndSameThreadObserverAtOnce) {
  std::thread::id atOnceOn, queuedOn;
  int atOnce = 0, queued = 0;
  std::string payload;
  center.addObserver(kRecycle, [&](const Notification& n) {
    ++atOnce;
    atOnceOn = std::this_thread::get_id();
    // any_cast needs the exact type that was posted and throws for any other, so the poster builds
    // the same map type.
    payload = std::any_cast<std::map<std::string, long>>(n.userInfo).count("texname") ? "texname" : "";
  });
  center.addObserver(
      kRecycle,
      [&](const Notification&) {
        ++queued;
        queuedOn = std::this_thread::get_id();
      },
      Delivery::MainThread);

  std::thread::id workerId;
  int atOnceSeenByPoster = -1;
  std::thread worker([&] {
    workerId = std::this_thread::get_id();
    center.post(kRecycle, nullptr, std::map<std::string, long>{{"texname", 12}, {"context", 0x1234}});
    atOnceSeenByPoster = atOnce;  // the posting-thread observer ran inside post()
  });
  // The join makes the worker's writes visible here, so plain ints are enough.
  worker.join();

  EXPECT_EQ(atOnceSeenByPoster, 1);
  EXPECT_EQ(atOnceOn, workerId);
  EXPECT_EQ(payload, "texname");
  EXPECT_EQ(queued, 0) << "queued observer must wait for the main queue";
  EXPECT_EQ(MainQueue::drain(), 1u);
  EXPECT_EQ(queued, 1);
  EXPECT_EQ(queuedOn, std::this_thread::get_id());
}

TEST_F(NotificationCenterTest, MainObserverIsQueuedEvenWhenPostedOnTheMainThread) {
  int queued = 0;
  center.addObserver(
      kScreens, [&](const Notification&) { ++queued; }, Delivery::MainThread);
  center.post(kScreens);
  EXPECT_EQ(queued, 0);
  MainQueue::drain();
  EXPECT_EQ(queued, 1);
}

TEST_F(NotificationCenterTest, SenderFilterAndNames) {
  int screenA = 0, screenB = 0, any = 0, recycle = 0;
  int a = 0, b = 0;
  center.addObserver(
      kScreens, [&](const Notification&) { ++screenA; }, Delivery::PostingThread, &a);
  center.addObserver(
      kScreens, [&](const Notification&) { ++screenB; }, Delivery::PostingThread, &b);
  // With no sender filter all four kScreens posts arrive: two from a add 10 each, the one from b
  // and the one without a sender add 1 each, giving 22. The post without a sender reaches neither
  // filtered observer.
  center.addObserver(kScreens, [&](const Notification& n) { any += n.object == &a ? 10 : 1; });
  center.addObserver(kRecycle, [&](const Notification&) { ++recycle; });
  center.post(kScreens, &a);
  center.post(kScreens, &a);
  center.post(kScreens, &b);
  center.post(kScreens);
  center.post("NoSuchNotification", &a);
  EXPECT_EQ(screenA, 2);
  EXPECT_EQ(screenB, 1);
  EXPECT_EQ(any, 22);
  EXPECT_EQ(recycle, 0);
}

TEST_F(NotificationCenterTest, RefusesObserversWithoutNameOrCallback) {
  EXPECT_FALSE(center.addObserver("", [](const Notification&) {}));
  EXPECT_FALSE(center.addObserver(kScreens, nullptr));
  EXPECT_EQ(center.observerCount(kScreens), 0u);
  center.removeObserver({});
  center.removeObserver({12345});  // unknown tokens are ignored
}

TEST_F(NotificationCenterTest, AThrowingObserverDoesNotStopTheOthers) {
  int later = 0;
  center.addObserver(kScreens, [](const Notification&) { throw std::runtime_error("observer failed"); });
  center.addObserver(kScreens, [&](const Notification&) { ++later; });
  // The throwing observer was added first, and its exception must not leave post(), or the test
  // itself would fail here.
  center.post(kScreens);
  EXPECT_EQ(later, 1);
}

TEST_F(NotificationCenterTest, RemovedObserverIsNeverEnteredAgainWhilePostsRun) {
  struct Posters {
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    // Stop is set before joining, otherwise the posting loops would never end. The threads use
    // center, which outlives this local.
    ~Posters() {  // also when an assertion leaves the test early
      stop = true;
      for (auto& t : threads) t.join();
    }
  } posters;
  for (int i = 0; i < 4; ++i)
    posters.threads.emplace_back([&] {
      while (!posters.stop) center.post(kScreens);
    });

  for (int round = 0; round < 50; ++round) {
    std::atomic<bool> removed{false};
    std::atomic<int> enteredAfterRemove{0};
    std::atomic<int> calls{0};
    // The callback refers to locals of this round, so removeObserver must not return while another
    // thread is still inside it.
    auto token = center.addObserver(kScreens, [&](const Notification&) {
      if (removed) ++enteredAfterRemove;
      ++calls;
      std::this_thread::sleep_for(50us);  // widen the window a removal can hit
      if (removed) ++enteredAfterRemove;  // still inside after remove returned
    });
    while (calls == 0) std::this_thread::yield();
    center.removeObserver(token);
    // Set only after removeObserver has returned, so a callback that sees it true was entered or
    // still running too late. The pause that follows lets such a call be counted before the
    // assertion.
    removed = true;
    std::this_thread::sleep_for(1ms);
    ASSERT_EQ(enteredAfterRemove, 0) << "round " << round;
  }
}

TEST_F(NotificationCenterTest, ObserverMayRemoveItselfWhileCalled) {
  int calls = 0;
  ObserverToken token;
  // The callback reads token through a reference, so the first post has to come after this
  // assignment.
  token = center.addObserver(kScreens, [&](const Notification&) {
    ++calls;
    center.removeObserver(token);  // must not wait for its own call
  });
  center.post(kScreens);
  center.post(kScreens);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(center.observerCount(kScreens), 0u);
}

TEST_F(NotificationCenterTest, QueuedDeliveryIsDroppedForAnObserverRemovedBeforeTheDrain) {
  int queued = 0;
  auto token = center.addObserver(
      kScreens, [&](const Notification&) { ++queued; }, Delivery::MainThread);
  // Joining ensures the delivery is already queued when the observer is removed, so the drain
  // itself has to leave it out.
  std::thread([&] { center.post(kScreens); }).join();
  center.removeObserver(token);
  MainQueue::drain();
  EXPECT_EQ(queued, 0);
}

TEST_F(NotificationCenterTest, ScopedObserverRemovesOnDestruction) {
  int calls = 0;
  {
    ScopedObserver scoped(center, center.addObserver(kScreens, [&](const Notification&) { ++calls; }));
    center.post(kScreens);
  }
  center.post(kScreens);
  EXPECT_EQ(calls, 1);
}

TEST_F(NotificationCenterTest, PostOnMainThreadDeliversDuringTheDrain) {
  std::thread::id on;
  center.addObserver("kZeloPref_IncrNotification", [&](const Notification& n) {
    on = std::this_thread::get_id();
    EXPECT_EQ(std::any_cast<int>(n.userInfo), 11);
  });
  std::thread([&] { center.postOnMainThread({"kZeloPref_IncrNotification", nullptr, 11}); }).join();
  // A default-constructed id stands for no thread, which shows the observer had not run before the
  // drain.
  EXPECT_EQ(on, std::thread::id());
  MainQueue::drain();
  EXPECT_EQ(on, std::this_thread::get_id());
}

TEST(DefaultNotificationCenter, IsOneObject) {
  EXPECT_EQ(&NotificationCenter::defaultCenter(), &NotificationCenter::defaultCenter());
}
