#include "inputs/AudioDevices.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>

#include "platform/NotificationCenter.h"
#include "testkit/TempDir.h"
#include "testkit/WaitFor.h"

namespace {

using namespace zelo;

// The low four bits of the top byte give the bus, so 0xF4 is still bus 4. The six hex digits below
// it are the port chain, and zeros are skipped wherever they stand: 0x02100300 has the digits
// 1,0,0,3,0,0 and reads "Port 1-3". With no digit left the port part is dropped.
TEST(AudioDeviceNames, UsbLocations) {
  struct Case {
    uint32_t location;
    const char* text;
  } cases[] = {
      {0x04210000, "Bus 4 Port 2-1"},
      {0x02000000, "Bus 2"},
      {0xF4000000, "Bus 4"},
      {0x02100300, "Bus 2 Port 1-3"},
      {0x0ABCDEF1, "Bus 10 Port 11-12-13-14-15-1"},
  };
  for (const Case& c : cases) EXPECT_EQ(DescribeUSBLocation(c.location), c.text) << std::hex << c.location;
}

// The uid's prefix picks the rule. A USB uid needs five parts between colons, and the fourth is
// the location: eight hex digits become bus and port, other text goes into braces, and an empty
// part adds nothing. A display keeps the letters and digits of its last part, and a Blackmagic
// card shows its second part. A bare serial loses its dashes and keeps the last twelve characters:
// 001B63FFFE8AC2D1 gives 63FFFE8AC2D1. An NDI name stays plain even when the uid would pass as a
// serial.
TEST(AudioDeviceNames, DecorationRules) {
  struct Case {
    const char* name;
    const char* uid;
    const char* manufacturer;
    const char* shown;
  } cases[] = {
      // Two identical interfaces on ports 1 and 3 of bus 2: only the suffix differs.
      {"USB Audio", "AppleUSBAudioEngine:Maker:USB Audio:02100000:1", "Maker", "USB Audio (Bus 2 Port 1)"},
      {"USB Audio", "AppleUSBAudioEngine:Maker:USB Audio:02300000:1", "Maker", "USB Audio (Bus 2 Port 3)"},
      {"USB Audio", "AppleUSBAudioEngine:Maker:USB Audio:usb-7:1", "Maker", "USB Audio {usb-7}"},
      {"USB Audio", "AppleUSBAudioEngine:Maker:USB Audio::1", "Maker", "USB Audio"},
      {"USB Audio", "AppleUSBAudioEngine:Maker:02100000:1", "Maker", "USB Audio"},  // four parts only
      {"Display", "AppleHDAEngineOutputDP:1,0,1,2:0:{AB-12 34}", "Apple", "Display {AB1234}"},
      {"Display", "AppleGFXHDAEngineOutputDP:1:0:7f", "Apple", "Display {7f}"},
      {"UltraStudio", "BlackmagicAudio:Card2:x", "Blackmagic Design", "UltraStudio {Card2}"},
      {"Serial", "00-1B-63-FF-FE-8A-C2-D1", "????", "Serial {63FFFE8AC2D1}"},
      {"Serial", "1b63fffe8ac2", "????", "Serial"},  // lower case: not a serial
      {"NDI Audio", "ABCDEF012345", "????", "NDI Audio"},
      {"Plain", "ALSA:Plain (hw:0,0)", "????", "Plain"},
      {"Bytes \xC3\xA9", "\xC3\xA9\xFF\xFE", "????", "Bytes \xC3\xA9"},
      {"", "", "????", ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(DecorateAudioDeviceName(c.name, c.uid, c.manufacturer), c.shown) << c.uid;
}

TEST(AudioDeviceNames, ManufacturerWhenNoneIsReported) {
  EXPECT_EQ(AudioDeviceManufacturer(std::nullopt, "Blackmagic UltraStudio"), "Blackmagic");
  EXPECT_EQ(AudioDeviceManufacturer(std::nullopt, "Speakers"), "????");
  EXPECT_EQ(AudioDeviceManufacturer(std::string("Maker"), "Blackmagic UltraStudio"), "Maker");
}

// Reads the list afresh on each call, so it can serve as the condition that WaitFor polls.
bool Listed(const std::string& uid, bool outputs) {
  const Value list = GetAudioDeviceList(outputs);
  for (const Value& d : *list.asArray())
    if (d["deviceUID"].stringValue() == uid) return true;
  return false;
}

class AudioDevicesTest : public ::testing::Test {
 protected:
  // Runs once, before the first test of the suite; the tests that wait for list changes or
  // notifications depend on it.
  static void SetUpTestSuite() { StartAudioDeviceListMonitoring(); }
  std::string plug(const std::string& name, NullAudioDeviceConfig config = {}) {
    return PlugNullAudioDevice((dir_ / name).string(), config);
  }
  testkit::TempDir dir_;
};

TEST_F(AudioDevicesTest, EntriesHaveExactlyTheThreeKeys) {
  const std::string uid = plug("keys.wav");
  ASSERT_TRUE(testkit::WaitFor([&] { return Listed(uid, true); }));
  for (bool outputs : {true, false}) {
    const Value list = GetAudioDeviceList(outputs);
    ASSERT_TRUE(list.isArray());
    for (const Value& d : *list.asArray()) {
      ASSERT_TRUE(d.isDictionary());
      // The size together with the three lookups below proves that there is no fourth key.
      EXPECT_EQ(d.asDictionary()->size(), 3u);
      for (const char* key : {"deviceUID", "deviceName", "deviceManufacturer"})
        EXPECT_TRUE(d[key].isString()) << key;
      EXPECT_NE(d["deviceManufacturer"].stringValue(), "");
    }
  }
  EXPECT_FALSE(Listed(uid, false)) << "a stand-in output is no input";
  // The shown name is "Null Output " and the file's name without its folder. "None" answers
  // itself, while an unknown uid gives an empty string.
  EXPECT_EQ(GetAudioDeviceNameForUID(uid, true), "Null Output keys.wav");
  EXPECT_EQ(GetAudioDeviceNameForUID("None", true), "None");
  EXPECT_EQ(GetAudioDeviceNameForUID("no such device", true), "");
}

TEST_F(AudioDevicesTest, StandInsComeAndGoWithTheNotification) {
  // Atomic because the observer may run on another thread; declared before the observer, so it is
  // destroyed after it.
  std::atomic<int> posted{0};
  auto& center = NotificationCenter::defaultCenter();
  ScopedObserver observer(center, center.addObserver(kAudioDeviceListChangedNotification,
                                                     [&](const Notification&) { ++posted; }));
  const std::string uid = plug("come.wav");
  ASSERT_TRUE(testkit::WaitFor([&] { return Listed(uid, true); }));
  // A lower bound only: the test does not rely on how many notifications one plug causes.
  EXPECT_GE(posted.load(), 1);
  const AudioDeviceID id = AudioDeviceForUID(uid);
  EXPECT_NE(id, 0u);
  UnplugNullAudioDevice(uid);
  ASSERT_TRUE(testkit::WaitFor([&] { return !Listed(uid, true); }));
  EXPECT_EQ(AudioDeviceForUID(uid), 0u) << "an unplugged stand-in resolves to none";
  EXPECT_FALSE(DescribeAudioDevice(id));
  // The same path again, so the uid is the one unplugged above and must lead back to the earlier
  // number.
  plug("come.wav");
  EXPECT_EQ(AudioDeviceForUID(uid), id) << "a device keeps its number";
  EXPECT_EQ(AudioDeviceForUID("no such device"), 0u);
  EXPECT_EQ(AudioDeviceForUID(""), 0u);
}

// Nothing is plugged here: the prefix followed by a path is enough, and asking for the number
// creates the device with two channels at 48000 Hz.
TEST_F(AudioDevicesTest, ANullUidNamesAStandInAtFirstUse) {
  const std::string uid = std::string(kNullAudioDevicePrefix) + (dir_ / "first.wav").string();
  const AudioDeviceID id = AudioDeviceForUID(uid);
  ASSERT_NE(id, 0u);
  const auto d = DescribeAudioDevice(id);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->outputChannels, 2u);
  EXPECT_EQ(d->nominalRate, 48000.0);
  EXPECT_TRUE(testkit::WaitFor([&] { return Listed(uid, true); }));
}

// The default's cache is cleared before the notification reaches observers,
// so they see the new default.
TEST_F(AudioDevicesTest, AChangedDefaultIsSeenByObservers) {
  const std::string a = plug("default-a.wav"), b = plug("default-b.wav");
  SetNullDefaultAudioOutput(a);
  // Waits until the first default is in force before the observer is added, so that the change to
  // b is the one under test.
  ASSERT_TRUE(testkit::WaitFor([&] { return GetDefaultAudioOutputDeviceUID() == a; }));
  std::mutex m;
  std::set<std::string> seen;
  auto& center = NotificationCenter::defaultCenter();
  ScopedObserver observer(center,
                          center.addObserver(kAudioDeviceListChangedNotification, [&](const Notification&) {
                            std::lock_guard lock(m);
                            // Asks from inside the callback, since a stale cache would show only
                            // there. A set copes with several notifications for one change.
                            seen.insert(GetDefaultAudioOutputDeviceUID());
                          }));
  SetNullDefaultAudioOutput(b);
  EXPECT_TRUE(testkit::WaitFor([&] {
    std::lock_guard lock(m);
    return seen.count(b) == 1;
  }));
  SetNullDefaultAudioOutput("");
  UnplugNullAudioDevice(a);
  UnplugNullAudioDevice(b);
}

TEST_F(AudioDevicesTest, RateListenersHearTheirDevice) {
  const std::string uid = plug("rate.wav");
  const AudioDeviceID id = AudioDeviceForUID(uid);
  std::atomic<AudioDeviceID> heard{0};
  // An id of 0 would end the test here, as the last line shows that device 0 is refused. That also
  // keeps the initial 0 in heard from passing for an answer.
  ASSERT_EQ(AddAudioDeviceRateListener(id, [&](AudioDeviceID d) { heard = d; }), 0);
  SetNullAudioDeviceNominalRate(uid, 96000);
  ASSERT_TRUE(testkit::WaitFor([&] { return heard.load() == id; }));
  double rate = 0;
  EXPECT_EQ(GetAudioDeviceNominalRate(id, &rate), 0);
  EXPECT_EQ(rate, 96000.0);
  EXPECT_EQ(RemoveAudioDeviceRateListener(id), 0);
  EXPECT_NE(AddAudioDeviceRateListener(0, [](AudioDeviceID) {}), 0);
}

TEST_F(AudioDevicesTest, PopUpItems) {
  const std::string uid = plug("popup.wav");
  // There is no wait before this call, so the refresh itself has to list a device plugged just
  // before.
  AudioDevicePopUpItems popUp = RefreshAudioDevicePopUp(uid, true);
  ASSERT_GE(popUp.items.size(), 2u);
  EXPECT_EQ(popUp.items[0].title, "None");
  EXPECT_EQ(popUp.items[0].representedObject, "None");
  // Entry 0 is "None", so a real device has a higher index; the assertion also keeps the casts
  // below from turning -1 into a huge index.
  ASSERT_GT(popUp.selected, 0);
  EXPECT_EQ(popUp.items[size_t(popUp.selected)].representedObject, uid);
  EXPECT_EQ(popUp.items[size_t(popUp.selected)].title, "Null Output popup.wav");
  EXPECT_EQ(FillAudioDevicePopUp("no such device", true, false).selected, -1);
}

}  // namespace
