// The capture-device list and the /dev monitor, on a temporary folder.
#include "inputs/CaptureDevices.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <thread>

#include "testkit/TempDir.h"

namespace {

using namespace zelo;

TEST(CaptureDevices, NodesThatAreNoCaptureDevicesAreLeftOutAndTheTestPatternStays) {
  testkit::TempDir dev;
  dev.write("video0", "not a device");
  const std::vector<CaptureDeviceInfo> list = ListCaptureDevices(dev.path().string());
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].uniqueId, TestPatternDevice().uniqueId);
}

TEST(CaptureDevices, MonitorPostsEachDeviceThatComesOrGoes) {
  testkit::TempDir dev;
  std::mutex m;
  std::vector<CaptureDeviceInfo> present = {TestPatternDevice()};
  CaptureDeviceMonitor monitor(dev.path().string(), [&] {
    std::lock_guard lock(m);
    return present;
  });
  std::vector<std::string> events;
  std::mutex em;
  NotificationCenter& center = NotificationCenter::defaultCenter();
  auto record = [&](const char* what) {
    return [&, what](const Notification& n) {
      if (const auto* d = std::any_cast<CaptureDeviceInfo>(&n.userInfo)) {
        std::lock_guard lock(em);
        events.push_back(std::string(what) + " " + d->name);
      }
    };
  };
  ScopedObserver on(center, center.addObserver(AppController::kDeviceConnectedNotification, record("+")));
  ScopedObserver off(center, center.addObserver(AppController::kDeviceDisconnectedNotification, record("-")));
  ASSERT_TRUE(monitor.startMonitoring());
  auto waitFor = [&](size_t count) {
    for (int i = 0; i < 200; ++i) {
      {
        std::lock_guard lock(em);
        if (events.size() >= count) return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  };
  {
    std::lock_guard lock(m);
    present.push_back({"USB Camera", "usb-1#video0", "uvcvideo", true, ""});
  }
  dev.write("video0", "");
  dev.write("other", "");  // not a video node
  waitFor(1);
  {
    std::lock_guard lock(m);
    present.pop_back();
  }
  std::filesystem::remove(dev / "video0");
  waitFor(2);
  monitor.stop();
  EXPECT_EQ(events, (std::vector<std::string>{"+ USB Camera", "- USB Camera"}));
  EXPECT_TRUE(monitor.isStopping());
  EXPECT_FALSE(monitor.queueTask([] {}));
}

}  // namespace
