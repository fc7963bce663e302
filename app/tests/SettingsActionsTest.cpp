// The machine-settings controls' action by tag: what each stores, refuses,
// shows back and asks; the interface check.
#include <gtest/gtest.h>

#include <map>

#include "app/Alerts.h"
#include "app/AppMirrors.h"
#include "app/RenderDebugState.h"
#include "app/SettingsActions.h"
#include "app/ZvOController.h"
#include "app/tests/AppTestSupport.h"
#include "core/UserDefaults.h"
#include "core/VTaskManager.h"
#include "testkit/TempDir.h"
#include "ui/toolkit/ZvDocument.h"

namespace {

using namespace zelo;
using apptest::Count;

// A control as the preferences window makes it.
struct Control : SettingsControl {
  // The tag is what actionProc dispatches on, so one type stands in for text fields, pop-ups and
  // check boxes; a test fills in only the members that its setting reads.
  explicit Control(int t) : tag_(t) {}
  int tag() const override { return tag_; }
  int selectedIndex() const override { return index; }
  // A pop-up with a valid selection answers with that item. Otherwise, as with the starting index
  // of -1, it answers with title, so a test can name a choice without building a list.
  std::string selectedTitle() const override {
    return index >= 0 && index < int(items.size()) ? items[size_t(index)] : title;
  }
  std::string text() const override { return field; }
  int intValue() const override { return value; }
  void setText(const std::string& t) override { field = t; }
  // Clearing drops the selection too, so an old index cannot point into a refilled list. Whoever
  // refills the pop-up has to select again.
  void removeAllItems() override { items.clear(), index = -1; }
  void addItem(const std::string& t) override { items.push_back(t); }
  std::vector<std::string> itemTitles() const override { return items; }
  void selectItem(int i) override { index = i; }
  void setEnabled(bool on) override { enabled = on; }
  int tag_;
  int index = -1;
  std::string title, field;
  int value = 0;
  std::vector<std::string> items;
  bool enabled = true;
};

// Keeps each request for the tests to inspect and answers at once with the button in answer, which
// a test may change between actions.
struct Presenter : AlertPresenter {
  AlertAnswer runAlert(const AlertRequest& r) override {
    shown.push_back(r);
    return {answer, false};
  }
  std::optional<std::string> runSavePanel(const std::string&) override { return std::nullopt; }
  std::vector<AlertRequest> shown;
  // The relaunch alert lists "Quit Now" and then "Later", so the first button plus one is "Later"
  // and no test terminates unless it asks to.
  int answer = kAlertFirstButton + 1;  // Later
};

// Every hook set in SetUp writes into a member here, so a test checks what the controller did by
// comparing these records. Declaration order matters: home supplies the path for defaults,
// defaults and document go into the controller, and s refers into the controller.
class SettingsActions : public ::testing::Test {
 protected:
  SettingsActions() : defaults(home.config() / "ZeloPlayer/ZeloPlayer.plist") {}
  void SetUp() override {
    VTaskManager::instance();
    SetAlertPresenter(&alerts);
    // This is a reference, so the assignments below change the controller's own hooks and need no
    // call to hand them back.
    LifecycleHooks& life = controller.lifecycleHooks();
    life.setPlayerSyncGroup = [this](char g) { groups.push_back(g); };
    life.terminate = [this] { ++terminates; };
    life.startTimecodeSyncListener = [this] { ++listenerStarts; };
    // The three arguments are flattened into one row of ints, so a single comparison checks the
    // values and the order of calls. The parameter home hides the fixture's temporary home inside
    // this lambda.
    life.setLayerVolumeEditor = [this](bool preview, int formula, int home) {
      editors.push_back({preview ? 1 : 0, formula, home});
    };
    life.defaultAudioOutputUID = [] { return std::string("default-uid"); };
    // The only device on offer is "Desk"; its UID differs from its name so that a test can tell
    // which of the two was stored.
    life.audioOutputDevices = [] {
      return Value::array({Value::dictionary({{"deviceName", Value("Desk")}, {"deviceUID", Value("desk-1")}})});
    };
    life.selectAudioOutput = [this](const std::string& uid) { audioSelections.push_back(uid); };
  }
  // The presenter is a member of the fixture and dies with it, so the global pointer to it has to
  // be cleared first.
  void TearDown() override { SetAlertPresenter(nullptr); }
  // Types the text into a fresh control, runs the action and returns what the field shows
  // afterwards. Since the control is new each time, an earlier value that reappears can only have
  // come from the controller.
  std::string act(int tag, const std::string& field) {
    Control c(tag);
    c.field = field;
    controller.actionProc(c);
    return c.field;
  }

  testkit::TempHome home;
  Presenter alerts;
  UserDefaults defaults;
  ZvDocument document;
  ZvOController controller{defaults, document};
  MachineSettings& s = controller.machineSettings();
  std::vector<char> groups;
  std::vector<std::vector<int>> editors;
  std::vector<std::string> audioSelections;
  int terminates = 0, listenerStarts = 0;
};

// The first item, "None", is stored as an underscore and not as its title, and the hook receives
// the stored group as a single character.
TEST_F(SettingsActions, SyncGroupNoneStoresAnUnderscore) {
  Control c(kSettingSyncGroup);
  c.items = {"None", "A", "B"};
  c.index = 0;
  controller.actionProc(c);
  EXPECT_EQ(s.syncGroup, "_");
  c.index = 2;
  controller.actionProc(c);
  EXPECT_EQ(s.syncGroup, "B");
  EXPECT_EQ(groups, (std::vector<char>{'_', 'B'}));
}

TEST_F(SettingsActions, SyncDelayAndAudioOffsetAreRefusedOutOfRange) {
  apptest::CaptureStdout out;
  EXPECT_EQ(act(kSettingSyncDelay, "10000"), "10000");
  // A value past the limit is refused, not clamped, and the field is set back to the setting in
  // force. The limit 10000 itself was accepted just before.
  EXPECT_EQ(act(kSettingSyncDelay, "10001"), "10000");
  EXPECT_EQ(act(kSettingSyncDelay, "-1"), "10000");
  EXPECT_EQ(s.syncDelay, 10000u);
  // Text without a number reads as 0, which is within range, so it is stored and not refused.
  EXPECT_EQ(act(kSettingSyncDelay, "abc"), "0");
  EXPECT_EQ(s.syncDelay, 0u);
  // The first three calls each print the value in force, the two refused ones included. "abc"
  // leaves 0 in force and so adds nothing to this count.
  EXPECT_EQ(Count(out.take(), "syncDelay 10000\n"), 3u);

  // Both ends, 2.5 and -2.5, are accepted while 2.6 is refused, and the field is rewritten with
  // three decimals.
  EXPECT_EQ(act(kSettingAudioOffset, "2.5"), "2.500");
  EXPECT_EQ(act(kSettingAudioOffset, "2.6"), "2.500");
  EXPECT_EQ(act(kSettingAudioOffset, "-2.5"), "-2.500");
  // The accepted offset also reaches the application's mirror. The check stands before the "x"
  // call because that one sets the offset to 0.
  EXPECT_FLOAT_EQ(GetAppMirrors().audioOffset.load(), -2.5f);
  EXPECT_EQ(act(kSettingAudioOffset, "x"), "0.000");
}

TEST_F(SettingsActions, ClearColourIsClampedAndAWrongCountKeepsIt) {
  // Each component is limited to 0..1 by itself: 2 becomes 1, -1 becomes 0 and 0.5 stays. The
  // field then shows the stored colour with one decimal.
  EXPECT_EQ(act(kSettingClearColour, "2, -1, 0.5"), "1.0, 0.0, 0.5");
  EXPECT_EQ(s.clearColor, (std::array<float, 3>{1, 0, 0.5f}));
  EXPECT_FLOAT_EQ(ZeloClearColour().r.load(), 1);
  EXPECT_FLOAT_EQ(ZeloClearColour().b.load(), 0.5f);
  apptest::CaptureStdout out;
  // Two numbers are not padded to three: the whole entry is dropped, the field shows the stored
  // colour again, and the message gives the count found.
  EXPECT_EQ(act(kSettingClearColour, "1, 1"), "1.0, 0.0, 0.5");
  EXPECT_EQ(Count(out.take(), "# Wrong number of elements in Background Color array! (2)\n"), 1u);
  EXPECT_EQ(s.clearColor, (std::array<float, 3>{1, 0, 0.5f}));
}

// Each action calls the hook twice, for the preview first and then for the other editor. On gives
// both formula 14 and home 127; off gives both 0 and 255.
TEST_F(SettingsActions, DoubledVolumeSetsBothLayerVolumeEditors) {
  Control c(kSettingVolumeDoubled);
  c.value = 1;
  controller.actionProc(c);
  c.value = 0;
  controller.actionProc(c);
  EXPECT_EQ(editors, (std::vector<std::vector<int>>{{1, 14, 127}, {0, 14, 127}, {1, 0, 255}, {0, 0, 255}}));
}

TEST_F(SettingsActions, TheSameChoiceAgainDoesNothingAndAsksNothing) {
  Control audio(kSettingAudioDevice);
  audio.items = {"None", "OS Default", "Desk"};
  audio.index = 2;
  controller.actionProc(audio);
  EXPECT_EQ(s.audioOutputDeviceUID, "desk-1");
  EXPECT_EQ(defaults.stringValue("audio_output_uid"), "desk-1");
  // The same device again must not reach the hook, which is why the list below has one "desk-1"
  // and three entries for four actions.
  controller.actionProc(audio);
  audio.index = 1;
  controller.actionProc(audio);
  // "OS Default" is resolved through the hook when chosen, and the UID found is stored, not the
  // item's title.
  EXPECT_EQ(s.audioOutputDeviceUID, "default-uid");
  audio.index = 0;
  controller.actionProc(audio);
  EXPECT_EQ(audioSelections, (std::vector<std::string>{"desk-1", "default-uid", "None"}));

  // Written directly into the settings, this becomes the current width without an action, so the
  // control below brings no change.
  s.ndiOutputWidth = 1920;
  Control width(kSettingNdiWidth);
  width.value = 1920;
  controller.actionProc(width);
  Control format(kSettingCardFormat);
  // The control has no items, so its title is what the action reads. Taking it from the settings
  // makes the choice equal to the current one.
  format.title = s.blackmagicFormatName;
  controller.actionProc(format);
  Control device(kSettingCardDevice);
  device.title = s.blackmagicOutputDeviceName;
  controller.actionProc(device);
  // The audio changes above are covered as well: they take effect without a relaunch alert.
  EXPECT_TRUE(alerts.shown.empty());
  // Another size is stored unchecked and asks for the relaunch.
  width.value = 99999;
  controller.actionProc(width);
  EXPECT_EQ(s.ndiOutputWidth, 99999);
  ASSERT_EQ(alerts.shown.size(), 1u);
  EXPECT_EQ(alerts.shown[0].message, "Relaunch Required");
  EXPECT_EQ(alerts.shown[0].buttons, (std::vector<std::string>{"Quit Now", "Later"}));
  EXPECT_EQ(terminates, 0);  // "Later" keeps the value stored
  EXPECT_EQ(defaults.intValue("ndi_output_width"), 99999);
}

// The test sets no format itself; index 1 and mode "Hp30" hold because the format in force from
// the start is "1080p30".
TEST_F(SettingsActions, ACardDeviceWithTheCurrentFormatKeepsFormatAndMode) {
  s.blackmagicDevices = Value::array({Value::dictionary(
      {{"device_name", Value("Card 1")},
       {"DeckLinkUID", Value("uid-1")},
       {"display_modes", Value::array({Value::dictionary({{"name", Value("720p60")}, {"mode", Value("hp60")}}),
                                       Value::dictionary({{"name", Value("1080p30")}, {"mode", Value("Hp30")}})})}})});
  Control formats(kSettingCardFormat);
  // The first argument is the network pop-up, left out here; the second is the format pop-up,
  // which the device action refills.
  controller.setSettingsPopUps(nullptr, &formats);
  Control device(kSettingCardDevice);
  // The " - Missing" ending is taken off before the lookup, so the entry is found and plain "Card
  // 1" is stored.
  device.title = "Card 1 - Missing";
  controller.actionProc(device);
  EXPECT_EQ(s.blackmagicOutputDeviceUID, "uid-1");
  EXPECT_EQ(formats.items, (std::vector<std::string>{"720p60", "1080p30"}));
  EXPECT_EQ(formats.index, 1);
  EXPECT_TRUE(formats.enabled);
  EXPECT_EQ(s.blackmagicMode, "Hp30");
  // Format and mode did not change, so neither is written to the user defaults.
  EXPECT_FALSE(defaults.contains("blackmagic_output_format"));
  EXPECT_FALSE(defaults.contains("blackmagic_output_mode"));
  EXPECT_EQ(defaults.stringValue("blackmagic_output_device"), "Card 1");
  // A device that is gone: "N/A", disabled, the name kept with no UID.
  device.title = "Card 9";
  controller.actionProc(device);
  EXPECT_EQ(formats.items, std::vector<std::string>{"N/A"});
  EXPECT_FALSE(formats.enabled);
  EXPECT_EQ(s.blackmagicOutputDeviceName, "Card 9");
  EXPECT_EQ(s.blackmagicOutputDeviceUID, "");
  // One alert for each of the two device changes, both answered "Later".
  EXPECT_EQ(alerts.shown.size(), 2u);
  // Quit Now terminates.
  alerts.answer = kAlertFirstButton;
  Control other(kSettingCardFormat);
  other.title = "720p60";
  controller.actionProc(other);
  EXPECT_EQ(terminates, 1);
}

// Each setting that takes effect only after a relaunch asks for one;
// "Later" keeps the new value stored and quits nothing.
TEST_F(SettingsActions, RelaunchSettingsAskAndLaterKeepsTheValue) {
  // The type of stored also picks the input: a string is given as the control's title, a number as
  // its value.
  struct Case {
    int tag;
    const char* key;
    Value stored;
  };
  // Each value has to differ from the one in force at the start, since an unchanged choice raises
  // no alert.
  const Case cases[] = {{kSettingNdiEnable, "ndi_output_enable", Value(int64_t(1))},
                        {kSettingCardDevice, "blackmagic_output_device", Value("Card 7")},
                        {kSettingCardFormat, "blackmagic_output_format", Value("1080p25")},
                        {kSettingNdiWidth, "ndi_output_width", Value(int64_t(1280))},
                        {kSettingNdiHeight, "ndi_output_height", Value(int64_t(720))}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    alerts.shown.clear();
    Control control(c.tag);
    control.value = c.stored.isString() ? 0 : int(c.stored.intValue());
    control.title = c.stored.isString() ? c.stored.stringValue() : "";
    controller.actionProc(control);
    ASSERT_EQ(alerts.shown.size(), 1u);
    EXPECT_EQ(alerts.shown[0].message, "Relaunch Required");
    EXPECT_EQ(defaults.value(c.key), c.stored);
  }
  EXPECT_EQ(terminates, 0);
}

// The item index counts from zero, so the scale is (index + 1) * 10: item 0 gives 10 and item 9
// gives 100.
TEST_F(SettingsActions, WindowScaleItemsAreTensOfPerCent) {
  Control scale(kSettingWindowScale);
  scale.index = 0;
  controller.actionProc(scale);
  EXPECT_DOUBLE_EQ(s.playerWindowScale, 10.0);
  scale.index = 9;
  controller.actionProc(scale);
  EXPECT_DOUBLE_EQ(s.playerWindowScale, 100.0);
  EXPECT_DOUBLE_EQ(defaults.doubleValue("win_scale"), 100.0);
}

TEST_F(SettingsActions, AnInterfaceChangeRebuildsTheNetworkPopUpAndRestartsTheListener) {
  bool changed = false;
  std::vector<std::string> loads;
  LifecycleHooks& life = controller.lifecycleHooks();
  life.checkForInterfaceChanges = [&] { return changed; };
  life.loadNetworkPopUp = [&](SettingsControl& popUp, const std::string& select) {
    loads.push_back(select);
    popUp.removeAllItems();
    popUp.addItem("Local");
    popUp.addItem("eth1: 10.0.0.9");
    popUp.selectItem(1);
  };
  Control network(kSettingNetwork);
  controller.setSettingsPopUps(&network, nullptr);
  s.syncInterface = "eth1";
  controller.netUpdate();
  // Without a reported change the pop-up is not reloaded.
  EXPECT_TRUE(loads.empty());
  changed = true;
  apptest::CaptureStdout out;
  controller.netUpdate();
  // The stored interface name is passed along so that the refilled pop-up can select it again.
  EXPECT_EQ(loads, std::vector<std::string>{"eth1"});
  // The selected title carries an address after a colon; only the name before it is stored.
  EXPECT_EQ(s.syncInterface, "eth1");
  EXPECT_EQ(listenerStarts, 1);
  EXPECT_EQ(Count(out.take(), "network eth1\n"), 1u);
}

}  // namespace
