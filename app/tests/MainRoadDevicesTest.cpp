// The device monitor in the running program: ZeloPlayer started with its
// sysfs root and device folder moved to a fixture tree. A camera node that
// appears there (its sysfs entry on port 1 of a hub on port 3 of bus 2) is
// reported as an added device with its port, and the camera list in the user
// defaults file names it. A camera there at start is listed by start-up as
// the watch sees it.
#include <gtest/gtest.h>

#include <fstream>

#include "app/tests/MainRoadFixture.h"
#include "core/PropertyList.h"
#include "inputs/tests/SysfsFixture.h"
#include "testkit/WaitFor.h"

namespace {

using namespace mainroad;

class MainRoadDevices : public MainRoad {};

// The camera entry of "avkitHistoryLive" in the defaults file, if any.
std::optional<zelo::Value> ListedCamera(const fs::path& file, const std::string& name) {
  const std::optional<zelo::Value> defaults = zelo::readPropertyListFile(file);
  if (!defaults) return std::nullopt;
  if (const zelo::Array* list = (*defaults)["avkitHistoryLive"].asArray())
    for (const zelo::Value& entry : *list)
      if (entry["name"].stringValue() == name) return entry;
  return std::nullopt;
}

TEST_F(MainRoadDevices, ACameraThatAppearsIsReportedWithItsPortAndListed) {
  sysfsfixture::SysfsTree tree;
  auto p = start({}, {"ZELO_SYSFS_ROOT=" + tree.root().string(), "ZELO_DEV_ROOT=" + tree.dev().string()});
  ASSERT_TRUE(p->alive()) << p->log();
  const fs::path defaults = home() / "config/ZeloPlayer/ZeloPlayer.plist";
  // The start-up save lists the cameras present then (the test pattern).
  EXPECT_TRUE(testkit::WaitFor([&] { return ListedCamera(defaults, "Zelo Test Pattern").has_value(); },
                               std::chrono::seconds(60)))
      << p->log();

  const fs::path hub = tree.usb(tree.bus(2), 2, "3", "05e3", "0610", "480", "Hub");
  const fs::path cam = tree.usb(hub, 2, "3.1", "046d", "0825", "480", "C270 HD WEBCAM", "CAM1");
  tree.videoNode(cam, "video0", "Fixture Cam");
  std::ofstream(tree.dev() / "video0") << "";

  EXPECT_TRUE(p->waitForLog("[DEVICE ADDED] Fixture Cam", std::chrono::seconds(60))) << p->log();
  EXPECT_TRUE(p->waitForLog("  Bus/Port: USB Bus 2 Port 3-1", std::chrono::seconds(10))) << p->log();
  std::optional<zelo::Value> entry;
  EXPECT_TRUE(testkit::WaitFor(
      [&] { return (entry = ListedCamera(defaults, "Fixture Cam")).has_value(); }, std::chrono::seconds(60)))
      << p->log();
  if (entry) {
    EXPECT_EQ((*entry)["busInfo"].stringValue(), "USB Bus 2 Port 3-1");
    EXPECT_EQ((*entry)["serialNumber"].stringValue(), "CAM1");
    EXPECT_EQ((*entry)["uniqueID"].stringValue(), "usb-0000:00:14.0-3.1#video0");
  }
  quitCleanly(*p);
}

// The capture devices start-up lists come from the same fixture folder the
// watch reads: a camera present at start is listed and remembered in
// "avkitHistory", and its removal is reported and forgotten there.
TEST_F(MainRoadDevices, ACameraPresentAtStartIsListedFromTheWatchedFolder) {
  sysfsfixture::SysfsTree tree;
  const fs::path cam = tree.usb(tree.bus(2), 2, "4", "046d", "0825", "480", "C270 HD WEBCAM", "CAM2");
  tree.videoNode(cam, "video0", "Fixture Cam");
  std::ofstream(tree.dev() / "video0") << "";
  auto p = start({}, {"ZELO_SYSFS_ROOT=" + tree.root().string(), "ZELO_DEV_ROOT=" + tree.dev().string()});
  ASSERT_TRUE(p->alive()) << p->log();
  const std::string entry = "Fixture Cam:usb-0000:00:14.0-4#video0";
  const fs::path defaults = home() / "config/ZeloPlayer/ZeloPlayer.plist";
  auto remembered = [&] {
    const std::optional<zelo::Value> d = zelo::readPropertyListFile(defaults);
    if (!d) return false;
    if (const zelo::Array* list = (*d)["avkitHistory"].asArray())
      for (const zelo::Value& e : *list)
        if (e.stringValue() == entry) return true;
    return false;
  };
  EXPECT_TRUE(p->waitForLog("AVCapture Video devices:", std::chrono::seconds(60))) << p->log();
  EXPECT_TRUE(p->waitForLog("  Fixture Cam:\n", std::chrono::seconds(10))) << p->log();
  EXPECT_TRUE(testkit::WaitFor(remembered, std::chrono::seconds(60))) << p->log();

  tree.removeClassEntry("class/video4linux/video0");
  fs::remove(tree.dev() / "video0");
  EXPECT_TRUE(p->waitForLog("AVCaptureDevice Disconnected: " + entry, std::chrono::seconds(60))) << p->log();
  EXPECT_TRUE(testkit::WaitFor([&] { return !remembered(); }, std::chrono::seconds(60))) << p->log();
  quitCleanly(*p);
}

}  // namespace
