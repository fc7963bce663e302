// Notifications forwarded to the thread that made the forwarder.
#include <gtest/gtest.h>

#include <thread>

#include "control/ThreadingSupport.h"
#include "platform/WorkQueue.h"

namespace {

using namespace zelo;

TEST(ThreadingSupport, OtherThreadsNotificationsRunOnTheCreatingThreadInOrder) {
  // The forwarder is made on this thread, and drain below runs its work here, so this has to be
  // the main thread.
  MainQueue::setMainThread();
  ThreadingSupport forwarder;
  std::vector<std::string> ran;
  std::vector<bool> onMain;
  forwarder.setNotificationSelectorDict({{"ZeloTestOneNotification",
                                          [&](const Notification& n) {
                                            ran.push_back(std::any_cast<std::string>(n.userInfo));
                                            onMain.push_back(MainQueue::isMainThread());
                                          }}});
  NotificationCenter::defaultCenter().post("ZeloTestOneNotification", nullptr, std::string("here"));
  EXPECT_EQ(ran, std::vector<std::string>{"here"}) << "on the creating thread: at once";
  std::thread([] {
    NotificationCenter::defaultCenter().post("ZeloTestOneNotification", nullptr, std::string("a"));
    NotificationCenter::defaultCenter().post("ZeloTestOneNotification", nullptr, std::string("b"));
    // No handler is registered for this name, so it does not count: two notifications are pending,
    // not three.
    NotificationCenter::defaultCenter().post("ZeloTestOtherNotification", nullptr, std::string("c"));
  }).join();
  // The thread has ended, but its two notifications are only queued. They run in the drain, on
  // this thread and in the order they were posted.
  EXPECT_EQ(ran.size(), 1u);
  EXPECT_EQ(forwarder.pendingCount(), 2u);
  MainQueue::drain();
  EXPECT_EQ(ran, (std::vector<std::string>{"here", "a", "b"}));
  EXPECT_EQ(onMain, (std::vector<bool>{true, true, true}));
}

}  // namespace
