// The device monitor on a fixture sysfs tree and a temporary device folder:
// the first inventory, the change check's log, the remembered ports, the
// camera list in the user defaults, start and stop, and the watch.
#include "inputs/devices/DeviceMonitor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <stdexcept>

#include "core/UserDefaults.h"
#include "inputs/tests/SysfsFixture.h"
#include "platform/NotificationCenter.h"
#include "platform/WorkQueue.h"
#include "testkit/SystemLogCapture.h"
#include "testkit/WaitFor.h"

// Sources are given by name; the rest stay empty.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

using namespace zelo;
using sysfsfixture::SysfsTree;
namespace fs = std::filesystem;

// Runs a device monitor against a fake sysfs tree, a temporary defaults file and device lists held
// by the test. A typical test builds the monitor over inventory(), starts it, changes the tree or
// a list, calls checkForChanges() itself and reads what was printed. The audio callback looks at
// the fixture when it is called, so later changes to the list reach an existing monitor; it also
// keeps a pointer to the fixture, which must outlive the monitor. Work sent to the monitor's queue
// needs drainQueue() before its effect is checked.
class DeviceMonitorTest : public ::testing::Test {
 protected:
  DeviceInventory inventory(DeviceInventory::Sources sources = {}) {
    // Filled in when the caller names no audio source, so a test that gives cameras alone still
    // controls the audio list.
    if (!sources.audio) sources.audio = [this] { return audio; };
    return DeviceInventory({tree.root().string(), tree.dev().string()}, std::move(sources));
  }
  // A camera on a port of bus 2 below a hub on port 3.
  fs::path plugCamera(const std::string& devpath, const std::string& serial = "CAM1") {
    // The hub is made once and stays when the camera goes, so a replug changes the last port and
    // nothing above it. The node is always video0, so one camera can be plugged at a time.
    if (!fs::exists(hub())) tree.usb(tree.bus(2), 2, "3", "05e3", "0610", "480", "Hub");
    const fs::path cam = tree.usb(hub(), 2, devpath, "046d", "0825", "480", "C270 HD WEBCAM", serial);
    tree.videoNode(cam, "video0", "Fixture Cam");
    std::ofstream(tree.dev() / "video0") << "";
    return cam;
  }
  void unplugCamera(const fs::path& cam) {
    // The class entry lies outside the device directory, so remove_all(cam) would leave it behind.
    tree.removeClassEntry("class/video4linux/video0");
    fs::remove_all(cam);
    fs::remove(tree.dev() / "video0");
  }
  fs::path hub() const { return tree.pci() / "usb2/2-3"; }

  SysfsTree tree;
  std::vector<AudioDeviceEntry> audio;
  testkit::TempDir home;
  // Declared after home because its path is built from it; it is also destroyed before the
  // temporary folder.
  UserDefaults defaults{home / "defaults.plist"};
};

// Google Test allows one stdout capture at a time, so calls must not be nested, and run has to
// return normally or the capture stays open.
std::string Captured(const std::function<void()>& run) {
  testing::internal::CaptureStdout();
  run();
  return testing::internal::GetCapturedStdout();
}

TEST_F(DeviceMonitorTest, UnplugAndReplugElsewhereAreLoggedWithBothPorts) {
  const fs::path cam = plugCamera("3.1");
  DeviceMonitor monitor(inventory(), &defaults);
  std::string out = Captured([&] {
    monitor.startMonitoring();
    monitor.startMonitoring();
  });
  EXPECT_NE(out.find("Already monitoring..."), std::string::npos);
  // Read right after startMonitoring(), so the first inventory has to be complete when that call
  // returns.
  ASSERT_EQ(monitor.deviceCache().size(), 1u);
  // The key is the serial number, not the port, which is how the camera is recognised after it
  // moves.
  EXPECT_EQ(monitor.lastKnownLocations().at("CAM1"), "USB Bus 2 Port 3-1");

  // Nothing changed: nothing logged.
  out = Captured([&] { monitor.checkForChanges(); });
  // This prefix is common to the ADDED and REMOVED lines, so its absence rules out both.
  EXPECT_EQ(out.find("[DEVICE"), std::string::npos) << out;

  unplugCamera(cam);
  out = Captured([&] { monitor.checkForChanges(); });
  EXPECT_NE(out.find("\n  [DEVICE REMOVED] Fixture Cam\n"), std::string::npos) << out;
  EXPECT_NE(out.find("  Bus/Port: USB Bus 2 Port 3-1\n"), std::string::npos) << out;
  EXPECT_NE(out.find("  Protocol: USB 2.0\n"), std::string::npos) << out;
  EXPECT_NE(out.find("  Serial Number: CAM1\n"), std::string::npos) << out;
  EXPECT_TRUE(monitor.deviceCache().empty());
  EXPECT_EQ(monitor.lastKnownLocations().at("CAM1"), "USB Bus 2 Port 3-1");  // kept after it went

  plugCamera("3.4");
  out = Captured([&] { monitor.checkForChanges(); });
  EXPECT_NE(out.find("\n  [DEVICE ADDED] Fixture Cam\n"), std::string::npos) << out;
  EXPECT_NE(out.find("  New Port: USB Bus 2 Port 3-4\n"), std::string::npos) << out;
  // Taken from the location remembered under the serial. The camera had already left the cache, so
  // dropping that memory at removal would lose the old port.
  EXPECT_NE(out.find("  Old Port: USB Bus 2 Port 3-1\n"), std::string::npos) << out;
  // Bus 2 with ports 3 and 4: 02, then 3, 4 and zeros.
  EXPECT_NE(out.find("  Location ID: 0x02340000\n"), std::string::npos) << out;
  EXPECT_EQ(monitor.lastKnownLocations().at("CAM1"), "USB Bus 2 Port 3-4");

  out = Captured([&] { monitor.stopMonitoring(); });
  EXPECT_NE(out.find("\nStopping device monitoring...\n"), std::string::npos);
  EXPECT_TRUE(monitor.deviceCache().empty());
  // Stopping forgets the remembered ports as well as the devices, so a move made between a stop
  // and the next start has no old port to compare with.
  EXPECT_TRUE(monitor.lastKnownLocations().empty());
}

TEST_F(DeviceMonitorTest, DevicesWithoutAPortAreNeverCachedOrReported) {
  // This output resolves to Software, and the two cameras below to Internal and Wireless. None of
  // these names a port.
  audio = {{3, "Null Output", "null:/x", 0, 2, -1}};
  DeviceMonitor monitor(inventory({.cameras = [] {
                          return std::vector<CameraEntry>{{"Built-in Camera", "b", "", ""}, {"Phone iPhone", "p", "", ""}};
                        }}),
                        &defaults);
  monitor.startMonitoring();
  EXPECT_TRUE(monitor.deviceCache().empty());
  EXPECT_TRUE(monitor.lastKnownLocations().empty());
  // The output vanishes from its source, but it was never cached, so the comparison has nothing to
  // report as removed.
  audio.clear();
  const std::string out = Captured([&] { monitor.checkForChanges(); });
  EXPECT_EQ(out.find("[DEVICE"), std::string::npos) << out;

  DeviceInfo d;
  // Kinds of connection without a position. Thunderbolt alone is refused while "Thunderbolt Port
  // 2" passes below, and a bus without a port, as in "USB Bus 2", is position enough.
  for (const char* coarse : {"Software", "Internal", "Wireless", "Thunderbolt", "Unknown", "External", ""}) {
    d.busInfo = coarse;
    EXPECT_FALSE(DeviceMonitor::hasValidBusInfo(d)) << coarse;
  }
  for (const char* located : {"USB Bus 2", "TB Bus 0 Port 1", "Thunderbolt Port 2"}) {
    d.busInfo = located;
    EXPECT_TRUE(DeviceMonitor::hasValidBusInfo(d)) << located;
  }
}

TEST_F(DeviceMonitorTest, DevicesOfOneSerialShareARememberedLocation) {
  const fs::path a = tree.usb(tree.bus(1), 1, "1", "1234", "5678", "480", "Twin", "SAME");
  const fs::path b = tree.usb(tree.bus(1), 1, "2", "1234", "5678", "480", "Twin", "SAME");
  tree.soundCard(a, 1);
  tree.soundCard(b, 2);
  audio = {{1, "Twin A", "ua", 2, 0, 1}, {2, "Twin B", "ub", 2, 0, 2}};
  DeviceMonitor monitor(inventory({.cameras = [] { return std::vector<CameraEntry>{}; }}), &defaults);
  monitor.startMonitoring();
  // The cache key has to differ between the twins although their serials agree; otherwise they
  // would merge and the loss of one could go unnoticed.
  EXPECT_EQ(monitor.deviceCache().size(), 2u);
  const auto locations = monitor.lastKnownLocations();
  // Locations are filed under stableIDForDevice(), which is the serial here, so both twins write
  // to the entry SAME and the second overwrites the first.
  ASSERT_EQ(locations.size(), 1u);
  EXPECT_EQ(locations.at("SAME"), "USB Bus 1 Port 2");  // the later of the two

  DeviceInfo d;
  d.name = "Cam";
  d.vendorID = "0x1";
  d.productID = "0x2";
  // The order of preference is serial, then name with vendor and product, then the bare name. The
  // two numbers are used together or not at all: without the product the ID is Cam, not Cam:0x1.
  EXPECT_EQ(DeviceMonitor::stableIDForDevice(d), "Cam:0x1:0x2");
  d.productID.clear();
  EXPECT_EQ(DeviceMonitor::stableIDForDevice(d), "Cam");
  d.serialNumber = "S";
  EXPECT_EQ(DeviceMonitor::stableIDForDevice(d), "S");
}

TEST_F(DeviceMonitorTest, CameraListIsReplacedAtEverySave) {
  std::vector<CameraEntry> cameras = {{"Blackmagic UltraStudio", "bm", "", ""}, {"Plain Cam", "p1", "", ""}};
  // The callback captures the vector by reference, so the camera appended below is seen by a
  // monitor built before it was there.
  DeviceMonitor monitor(inventory({.cameras = [&] { return cameras; }}), &defaults);
  plugCamera("3.1");
  cameras.push_back(ListCameraEntries({tree.root().string(), tree.dev().string()})[0]);
  monitor.saveAVKitDeviceSources();
  // A second defaults object on the same file sees what has reached the disk, not what the first
  // one holds in memory.
  UserDefaults reread(home / "defaults.plist");  // synchronised at once
  const Array list = reread.arrayValue("avkitHistoryLive");
  // Three cameras go in and two come out: the capture box at the front of the list is not saved.
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["name"].stringValue(), "Plain Cam");
  EXPECT_EQ(list[0]["busInfo"].stringValue(), "Unknown");
  // A missing serial leaves the key out instead of storing a placeholder, so a reader has to test
  // for it.
  EXPECT_FALSE(list[0].contains("serialNumber"));
  EXPECT_EQ(list[1]["name"].stringValue(), "Fixture Cam");
  EXPECT_EQ(list[1]["uniqueID"].stringValue(), "usb-0000:00:14.0-3.1#video0");
  EXPECT_EQ(list[1]["portDetails"].stringValue(), "USB 2.0");
  EXPECT_EQ(list[1]["busInfo"].stringValue(), "USB Bus 2 Port 3-1");
  EXPECT_EQ(list[1]["serialNumber"].stringValue(), "CAM1");
  EXPECT_EQ(list[1].size(), 5u);

  // Leaves just the camera that is not saved, so the new list must be empty. Merging with the
  // earlier save would keep two entries.
  cameras.erase(cameras.begin() + 1, cameras.end());
  monitor.saveAVKitDeviceSourcesAsync();
  monitor.drainQueue();
  // reread still holds what it loaded before and has to look at the file again, which makes sense
  // only once drainQueue() has waited for the write.
  ASSERT_TRUE(reread.reload());
  EXPECT_TRUE(reread.arrayValue("avkitHistoryLive").empty());
}

TEST_F(DeviceMonitorTest, FailuresAreLoggedAndTheMonitorGoesOn) {
  testkit::SystemLogCapture log;
  std::atomic<bool> fail{false};  // read on the monitor's queue
  // The two sources throw different texts, so the log shows which one failed: the check stops at
  // the audio list, the save at the camera list.
  DeviceMonitor monitor(inventory({.audio =
                                       [&] {
                                         if (fail) throw std::runtime_error("boom");
                                         return std::vector<AudioDeviceEntry>{};
                                       },
                                   .cameras =
                                       [&] {
                                         if (fail) throw std::runtime_error("bang");
                                         return std::vector<CameraEntry>{};
                                       }}),
                        &defaults);
  // The sources still work here, so the failures strike a monitor that is already running.
  monitor.startMonitoring();
  fail = true;
  monitor.checkForChanges();
  // The exception has to end in the log, once, and not reach this caller. The save's message below
  // also names the exception type.
  EXPECT_EQ(log.count("Exception in checkForChanges: boom"), 1) << log.all();
  monitor.saveAVKitDeviceSourcesAsync();
  monitor.drainQueue();
  EXPECT_EQ(log.count("Exception in saveAVKitDeviceSources: std::runtime_error bang"), 1) << log.all();
  fail = false;
  // A plain bool is enough because it is read after drainQueue() has waited for the task. That the
  // task runs at all shows that the exception did not end the queue.
  bool ran = false;
  EXPECT_TRUE(monitor.queueTask([&] { ran = true; }));
  monitor.drainQueue();
  EXPECT_TRUE(ran);
}

TEST_F(DeviceMonitorTest, AfterStopNoCheckRunsUntilMonitoringStartsAgain) {
  DeviceMonitor monitor(inventory(), &defaults);
  monitor.startMonitoring();
  EXPECT_TRUE(monitor.isMonitoring());
  monitor.stopMonitoring();
  EXPECT_TRUE(monitor.isStopping());
  EXPECT_FALSE(monitor.isMonitoring());
  int runs = 0;
  // Refused, not postponed: the count is still 1 at the end, so this task did not run after the
  // restart either.
  EXPECT_FALSE(monitor.queueTask([&] { ++runs; }));
  // A check called anyway does nothing while stopping.
  plugCamera("3.1");
  const std::string out = Captured([&] { monitor.checkForChanges(); });
  EXPECT_EQ(out.find("[DEVICE"), std::string::npos);
  // Starting again clears the stopping state and lets the queue accept tasks.
  monitor.startMonitoring();
  EXPECT_FALSE(monitor.isStopping());
  EXPECT_TRUE(monitor.queueTask([&] { ++runs; }));
  monitor.drainQueue();
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(monitor.monitorQueue().name(), "com.devicemonitor.queue");
}

TEST_F(DeviceMonitorTest, WatchPostsEachCameraThatComesOrGoes) {
  std::mutex m;
  std::vector<CaptureDeviceInfo> present;
  // The third argument lists the cameras for the watch. It can be called while the test changes
  // the list, so both sides take the lock m.
  DeviceMonitor monitor(inventory(), &defaults, [&] {
    std::lock_guard lock(m);
    return present;
  });
  std::vector<std::string> events;
  std::mutex em;
  NotificationCenter& center = NotificationCenter::defaultCenter();
  auto record = [&](const char* what) {
    // The label is copied because record() has returned by the time the observer runs, and a
    // reference to its parameter would dangle. events and em belong to the test body and can be
    // captured by reference.
    return [&, what](const Notification& n) {
      // The pointer form of any_cast gives null for another payload type, where the value form
      // would throw inside the observer.
      if (const auto* d = std::any_cast<CaptureDeviceInfo>(&n.userInfo)) {
        std::lock_guard lock(em);
        events.push_back(std::string(what) + " " + d->name);
      }
    };
  };
  // Declared after events and em, so the observers go before the objects they write to.
  ScopedObserver on(center, center.addObserver(AppController::kDeviceConnectedNotification, record("+")));
  ScopedObserver off(center, center.addObserver(AppController::kDeviceDisconnectedNotification, record("-")));
  monitor.startMonitoring();
  auto count = [&] {
    std::lock_guard lock(em);
    return events.size();
  };
  {
    // The list changes before the file appears. The file is what wakes the watch, which could
    // otherwise read the old list and find no new camera.
    std::lock_guard lock(m);
    present.push_back({"USB Camera", "usb-1#video0", "uvcvideo", true, ""});
  }
  std::ofstream(tree.dev() / "other") << "";  // not a video node
  std::ofstream(tree.dev() / "video0") << "";
  // The notification arrives in the watch's own time, so the test waits for it instead of checking
  // at once.
  ASSERT_TRUE(testkit::WaitFor([&] { return count() >= 1; }));
  {
    std::lock_guard lock(m);
    present.clear();
  }
  // Stopped monitoring: the watch still reports, for the next start.
  monitor.stopMonitoring();
  fs::remove(tree.dev() / "video0");
  ASSERT_TRUE(testkit::WaitFor([&] { return count() >= 2; }));
  // stopMonitoring() left the watch running, so shutdown() comes before the final comparison. The
  // exact list also shows that the file named "other" added no event of its own.
  monitor.shutdown();
  std::lock_guard lock(em);
  EXPECT_EQ(events, (std::vector<std::string>{"+ USB Camera", "- USB Camera"}));
}

// The printout's lines without their time stamps ("HH:MM:SS.mmm ").
std::vector<std::string> PrintedLines(const std::string& out) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < out.size()) {
    size_t end = out.find('\n', at);
    // A last line without a newline runs to the end of the text; a closing newline adds no empty
    // line after it.
    if (end == std::string::npos) end = out.size();
    std::string line = out.substr(at, end - at);
    // A stamp such as "12:34:56.789 " is 13 characters, with colons at 2 and 5, the dot at 8 and
    // the space at 12. The length test comes first to keep the indexes in range. The indent after
    // the stamp is kept, and Block() depends on it.
    if (line.size() >= 13 && line[2] == ':' && line[5] == ':' && line[8] == '.' && line[12] == ' ') line.erase(0, 13);
    lines.push_back(line);
    at = end + 1;
  }
  return lines;
}

// The block of the printout that ends with that unique ID, from its
// "Device:" line.
std::vector<std::string> Block(const std::vector<std::string>& lines, const std::string& uniqueID) {
  // Compares the whole line, so an ID that is the start of a longer one does not match. This
  // relies on the unique ID being the last line of a device's block.
  const auto end = std::find(lines.begin(), lines.end(), "  Unique ID: " + uniqueID);
  // An empty result tells the caller that the ID was not printed, as opposed to a block that names
  // no display.
  if (end == lines.end()) return {};
  auto begin = end;
  while (begin != lines.begin() && !begin->starts_with("Device: ")) --begin;
  return {begin, end + 1};
}

// A display's sound output names its display in the printout: the
// connector, " (Main)" on the main display, and the display's serial; the
// same display's input, an output of a display without a serial and other
// outputs name none.
TEST_F(DeviceMonitorTest, ThePrintoutNamesTheDisplayOfADisplaysSoundOutput) {
  const std::vector<uint8_t> left = SysfsTree::edid("Stage Monitor", 1001), right = SysfsTree::edid("Stage Monitor", 1002);
  const std::vector<uint8_t> side = SysfsTree::edid("Side Fill", 0);
  tree.connector("card0-DP-1", "connected", left);
  tree.connector("card0-HDMI-A-1", "connected", right);
  tree.connector("card0-HDMI-A-2", "connected", side);
  // The second entry has channels both ways and prints two blocks: its output takes the UUID of
  // the second monitor, while its input keeps the ID b.
  audio = {{1, "Stage Monitor", "a", 0, 2, -1},
           {2, "Stage Monitor", "b", 2, 2, -1},
           {3, "Side Fill", "c", 0, 2, -1},
           {4, "Null Output", "null", 0, 2, -1}};
  const std::vector<DisplayEntry> screens = {{7, "Stage Monitor", "", false, true},
                                             {8, "Stage Monitor", "", false, false},
                                             {9, "Side Fill", "", false, false}};
  DeviceMonitor monitor(inventory({.cameras = [] { return std::vector<CameraEntry>{}; },
                                   .displays = [&] { return screens; }}),
                        &defaults);
  // The outputs appear under the UUIDs they were given, not under a and b from the list, so the
  // blocks are looked up by these.
  const std::string leftID = DisplayUUIDFromEDID(left), rightID = DisplayUUIDFromEDID(right);
  const std::vector<std::string> lines = PrintedLines(Captured([&] { monitor.printAllDevices(); }));
  EXPECT_EQ(Block(lines, leftID),
            (std::vector<std::string>{"Device: Stage Monitor", "  Type: Audio Output", "  Protocol: Virtual/Other",
                                      "  Bus/Port: Software", "  Display: card0-DP-1 (Main) - Serial: 1001",
                                      "  Unique ID: " + leftID}));
  EXPECT_EQ(Block(lines, rightID),
            (std::vector<std::string>{"Device: Stage Monitor", "  Type: Audio Output", "  Protocol: Virtual/Other",
                                      "  Bus/Port: Software", "  Display: card0-HDMI-A-1 - Serial: 1002",
                                      "  Unique ID: " + rightID}));
  for (const std::string& id : {std::string("b"), DisplayUUIDFromEDID(side), std::string("null")}) {
    const std::vector<std::string> block = Block(lines, id);
    // Checked first because the loop below would pass on a missing block without testing anything.
    ASSERT_FALSE(block.empty()) << id;
    for (const std::string& line : block) EXPECT_FALSE(line.starts_with("  Display:")) << id;
  }
  // Counted over the whole printout, so a display line in a block not looked at above would also
  // show.
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.starts_with("  Display:"); }),
            2);

  // The lookups: the UUID with or without the port suffix gives the serial;
  // serials compare as numbers.
  const DeviceInventory& inventory = monitor.inventory();
  // The way from a sound output to its display: UUID to EDID, EDID to serial, serial to the listed
  // display. Names cannot serve, since two displays share one.
  EXPECT_EQ(inventory.getDisplaySerialNumberForAudioUID(leftID), "1001");
  EXPECT_EQ(inventory.getDisplaySerialNumberForAudioUID(rightID + "_00000000"), "1002");
  EXPECT_EQ(inventory.getDisplaySerialNumberForAudioUID(DisplayUUIDFromEDID(side)), std::nullopt);
  EXPECT_EQ(inventory.getDisplaySerialNumberForAudioUID("_00000000"), std::nullopt);
  EXPECT_EQ(inventory.getDisplaySerialNumberForAudioUID(""), std::nullopt);
  DeviceInfo output;
  output.uniqueID = leftID;
  // The first serial does not match. The second differs from 1001 by a leading zero, so a
  // comparison as text would find neither.
  const Value listed = Value::array({Value::dictionary({{"displayID", Value("x")}, {"serialNumber", Value("AB")}}),
                                     Value::dictionary({{"displayID", Value("y")}, {"serialNumber", Value("01001")}})});
  EXPECT_EQ(inventory.findDisplayForAudioDevice(output, listed)["displayID"].stringValue(), "y");
  // This ID belongs to no display, so there is no serial to search for, and the result is a null
  // value instead of the nearest candidate.
  output.uniqueID = "a";
  EXPECT_TRUE(inventory.findDisplayForAudioDevice(output, listed).isNull());
}

}  // namespace
