// Capture-device history, audio choice lists and camera settings.
#include "app/tests/ControllerFixture.h"

namespace {

using namespace zelo;

// Runs the controller's device events with the monitor queue replaced by a direct call, so
// whatever an event queues has finished when the event returns. A test that changes a hook calls
// applyHooks again before using it.
class DeviceEventsTest : public apptest::ControllerFixture {
 protected:
  void SetUp() override {
    ControllerFixture::SetUp();
    hooks.queueDeviceMonitorTask = [this](std::function<void()> task) {
      ++queued;
      task();
      // True tells the controller that the task was accepted; the stopping monitor below answers
      // false.
      return true;
    };
    hooks.checkDeviceChanges = [this] { ++checks; };
    applyHooks();
  }
  // Reads the stored defaults rather than controller state, so the tests see what would persist.
  std::vector<std::string> history() const {
    std::vector<std::string> out;
    for (const Value& v : defaults.arrayValue("avkitHistory")) out.push_back(v.stringValue());
    return out;
  }
  int queued = 0, checks = 0;
};

TEST_F(DeviceEventsTest, CameraHistoryKeepsOneEntryPerCameraAndNoCaptureCards) {
  const CaptureDeviceInfo card{"Blackmagic UltraStudio", "bm-1", "Blackmagic", true, ""};
  const CaptureDeviceInfo cam{"USB Camera", "usb-0000:00:14.0-1", "UVC", true, "usb-0000:00:14.0-1"};
  controller.deviceConnected(card);
  EXPECT_TRUE(history().empty());
  EXPECT_EQ(checks, 1);  // the monitor still looks
  controller.deviceConnected(cam);
  controller.deviceConnected(cam);
  // An entry is the name, a colon and the id. The id has colons of its own, so the last colon does
  // not separate the two.
  EXPECT_EQ(history(), std::vector<std::string>{"USB Camera:usb-0000:00:14.0-1"});
  // One check for the card and two for the camera: the repeated connection adds no entry but still
  // triggers a look at the devices.
  EXPECT_EQ(checks, 3);
  controller.deviceDisconnected(cam);
  EXPECT_TRUE(history().empty());
  // A stored history of the wrong shape is replaced, not trusted.
  defaults.set("avkitHistory", Value("garbage"));
  controller.deviceConnected(cam);
  EXPECT_EQ(history().size(), 1u);
}

TEST_F(DeviceEventsTest, EachDeviceEventQueuesTheCheckThenTheSaveThenTheRefresh) {
  std::vector<std::string> steps;
  hooks.checkDeviceChanges = [&] { steps.push_back("check"); };
  hooks.saveDeviceSources = [&] { steps.push_back("save"); };
  hooks.refreshAVFoundationInputs = [&] { steps.push_back("refresh"); };
  applyHooks();
  controller.deviceDisconnected({"USB Camera", "usb-1#video0", "UVC", true, "usb-1"});
  EXPECT_EQ(steps, (std::vector<std::string>{"check", "save", "refresh"}));
  // All three steps travel in one queued task, which keeps their order; three separate tasks would
  // count 3 here.
  EXPECT_EQ(queued, 1);
  // A monitor that is stopping queues nothing.
  hooks.queueDeviceMonitorTask = [](std::function<void()>) { return false; };
  applyHooks();
  controller.deviceConnected({"USB Camera", "usb-1#video0", "UVC", true, "usb-1"});
  // The refused task was never run, so the list still holds the three steps of the disconnection.
  EXPECT_EQ(steps.size(), 3u);
}

TEST_F(DeviceEventsTest, AudioChoicesListDevicesAndTheMissingRememberedOne) {
  // Of the three output entries only Desk can be offered: the second has no UID and the last is a
  // number instead of a dictionary.
  hooks.audioDeviceList = [](bool output) {
    if (!output) return Value::array({Value::dictionary({{"deviceName", "Mic"}, {"deviceUID", "alsa:mic"}})});
    return Value::array({Value::dictionary({{"deviceName", "Desk"}, {"deviceUID", "alsa:desk-2"}}),
                         Value::dictionary({{"deviceName", "No UID"}}), Value(3)});
  };
  applyHooks();
  for (const char* key : {"audioOutputUID", "audioInputUID", "audioInputUID_FX"})
    prefs.setSchemaEntry(key, Value::dictionary({{"_type", "list"}}));
  // The UID decides whether a row is missing, not the name. "alsa:desk-1" is absent from the
  // device list, so it gets its own row although a device called Desk is present under
  // "alsa:desk-2". "Default" and "None" are choices rather than devices and never add a row.
  struct Case {
    const char* name;
    const char* uid;
    bool missingRow;
  } cases[] = {{"Desk", "alsa:desk-1", true},
               {"Desk", "alsa:desk-2", false},
               {"Desk", "Default", false},
               {"Desk", "None", false}};
  for (const Case& c : cases) {
    SetPrefString("audioOutputName", c.name);
    SetPrefString("audioOutputUID", c.uid);
    // The generation is a single byte and wraps from 255 to 0, so the test asks for a different
    // value, not a larger one.
    const uint8_t before = GetPrefsGeneration();
    controller.audioDeviceChanged();
    EXPECT_NE(GetPrefsGeneration(), before);
    const Value entry = prefs.schemaEntry("audioOutputUID");
    std::vector<std::string> names, reps;
    for (const Value& v : *entry["_list"].asArray()) names.push_back(v.stringValue());
    for (const Value& v : *entry["_list_reps"].asArray()) reps.push_back(v.stringValue());
    // The two lists run in parallel: the label at one index belongs to the UID at the same index.
    // In the first case they end with "(missing) Desk" and "alsa:desk-1".
    std::vector<std::string> wantNames = {"OS Default", "Desk"}, wantReps = {"Default", "alsa:desk-2"};
    if (c.missingRow) {
      wantNames.push_back("(missing) Desk");
      wantReps.push_back(c.uid);
    }
    EXPECT_EQ(names, wantNames) << c.uid;
    EXPECT_EQ(reps, wantReps) << c.uid;
    // The remembered name is kept even when the UID is "Default" or "None".
    EXPECT_EQ(entry["_value_name"].stringValue(), "Desk");
  }
  // The input list holds the OS default and Mic.
  EXPECT_EQ(prefs.schemaEntry("audioInputUID")["_list"].size(), 2u);
}

TEST_F(DeviceEventsTest, CameraSettingsAndPreviewRequests) {
  // Nothing is stored for input 241 yet, so these are the fallback values.
  const Value empty = controller.cameraSettings(241);
  EXPECT_EQ(empty["SourceID"].stringValue(), "0");
  EXPECT_EQ(empty["SourceFormat"].stringValue(), "ntsc");
  EXPECT_EQ(empty["SourceDescription"].stringValue(), "N/A");
  EXPECT_TRUE(empty["av_sources"].isArray());
  SetPrefObject("VideoInput243", Value::dictionary({{"SourceID", "7"}}));
  hooks.videoInputDescription = [](int n) { return n == 243 ? std::string("Camera 3") : std::string(); };
  std::vector<int> previews;
  hooks.videoInputPreview = [&](int index) {
    previews.push_back(index);
    return std::shared_ptr<void>();
  };
  applyHooks();
  const Value stored = controller.cameraSettings(243);
  EXPECT_EQ(stored["SourceID"].stringValue(), "7");
  EXPECT_EQ(stored["SourceDescription"].stringValue(), "Camera 3");
  // The preview index is the number in the key minus 241, so 241 gives 0 and 248 gives 7. The keys
  // 240 and 249 lie just outside that range and "VideoInputx" has no number, so these three
  // request no preview.
  for (const char* key : {"VideoInput240", "VideoInput249", "VideoInputx", "VideoInput241", "VideoInput248"})
    controller.captureConnectionRequest(key);
  EXPECT_EQ(previews, (std::vector<int>{0, 7}));
}

}  // namespace
