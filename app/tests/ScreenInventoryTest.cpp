/*
 * Scans a made-up PCI and DRM tree in a temporary folder and checks the cards and displays found.
 * PCI files tell which devices are display controllers, and the DRM side tells which of them has a
 * connected output. From these the scan ties a display to its card, picks the GPU and writes the
 * choice to the preferences. A missing bus or an unreadable card must still leave a usable
 * inventory.
 */
#include "app/ScreenInventory.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "app/PrefStore.h"
#include "app/tests/AppTestSupport.h"
#include "core/Prefs.h"
#include "testkit/TempDir.h"

namespace {

using namespace zelo;
namespace fs = std::filesystem;

// A PCI and DRM tree of two display controllers and a network card; only
// the second controller has a connected output.
class ScreenInventoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetPrefsProvider(&prefs);
    ResetSelectedGpuIndex();
    // PCI base class 03 is a display controller, so 0x030000 and 0x030200 count and 0x020000 does
    // not.
    card("0000:01:00.0", "0x030000", "0x10de", "0x1b80");
    card("0000:02:00.0", "0x020000", "0x8086", "0x1533");  // not a display controller
    card("0000:03:00.0", "0x030200", "0x1002", "0x67df");
    drm("card0", "0000:01:00.0", "HDMI-A-1", "disconnected");
    drm("card1", "0000:03:00.0", "DP-1", "connected");
  }
  // The provider is a global pointer to a member of this fixture, so it is cleared before the
  // member is destroyed.
  void TearDown() override { SetPrefsProvider(nullptr); }
  void card(const std::string& address, const char* cls, const char* vendor, const char* device) {
    tree.write("pci/" + address + "/class", std::string(cls) + "\n");
    tree.write("pci/" + address + "/vendor", std::string(vendor) + "\n");
    tree.write("pci/" + address + "/device", std::string(device) + "\n");
  }
  void drm(const std::string& cardName, const std::string& address, const std::string& connector,
           const char* status) {
    fs::create_directories(tree / "drm" / cardName);
    // The "device" link is what ties a DRM card to its PCI address; the connectors are sibling
    // folders named after the card, such as card1-DP-1.
    fs::create_directory_symlink(tree / "pci" / address, tree / "drm" / cardName / "device");
    tree.write("drm/" + cardName + "-" + connector + "/status", std::string(status) + "\n");
  }
  ScreenInventory scan(std::vector<DisplayInfo> displays) {
    return ScanForScreens(displays, (tree / "pci").string(), (tree / "drm").string());
  }
  testkit::TempDir tree;
  PrefStore prefs;
};

TEST_F(ScreenInventoryTest, CardsDrivingDisplaysAndTheGpuChoice) {
  DisplayInfo d;
  d.name = "";
  d.pixelWidth = 1920;
  d.pixelHeight = 1080;
  d.refreshHz = 0;
  apptest::CaptureStdout out;
  const ScreenInventory inv = scan({d});
  const std::string log = out.take();
  ASSERT_EQ(inv.cards.size(), 2u);
  ASSERT_EQ(inv.displays.size(), 1u);
  EXPECT_EQ(inv.displays[0].refresh, 60.0f);  // a mode reporting 0 Hz
  EXPECT_EQ(inv.displays[0].name, "Unknown Display");
  // DP-1 on card1 is the one connected output, and its link leads to 0000:03:00.0, the second card
  // in the list.
  EXPECT_EQ(inv.displays[0].cardId, inv.cards[1].id);
  EXPECT_EQ(inv.cards[0].displays, 0);
  EXPECT_EQ(inv.cards[1].displays, 1);
  EXPECT_EQ(inv.cards[1].label, "0000:03:00.0: 0x1002:0x67df");
  // The index counts from 0 over the display controllers alone: the network card takes no place,
  // so the third device is GPU 1.
  EXPECT_EQ(GetIntPref("gpu_select"), 1);
  EXPECT_NE(log.find("  found 1 screens:\n"), std::string::npos);
  EXPECT_NE(log.find("(1920 x 1080) 'Unknown Display' (60.00)\n"), std::string::npos) << log;
  EXPECT_NE(log.find("    GPU 1, id [300] (1 displays) '0000:03:00.0: 0x1002:0x67df'\n"), std::string::npos)
      << log;
  // The choice stays while its card still drives a display.
  SetIntPref("gpu_select", 7);
  scan({d});
  // 7 is no index in a list of two cards, so it would show a rewrite of the preference. The index
  // in use is kept apart from it and stays 1.
  EXPECT_EQ(GetIntPref("gpu_select"), 7);
  EXPECT_EQ(SelectedGpuIndex(), 1);
}

TEST_F(ScreenInventoryTest, AMissingBusEndsTheScanAfterTheDisplays) {
  apptest::CaptureStdout out;
  const ScreenInventory inv = ScanForScreens({DisplayInfo{}, DisplayInfo{}}, (tree / "nothing").string());
  EXPECT_NE(out.take().find("Error: No matching services!"), std::string::npos);
  // The displays come from the caller and not from the bus, so both are kept when the bus folder
  // does not exist.
  EXPECT_EQ(inv.displays.size(), 2u);
  EXPECT_EQ(inv.displays[1].openGLMask, 2u);
  EXPECT_EQ(inv.displays[1].screenIndex, 2);
  EXPECT_TRUE(inv.cards.empty());
  // A controller whose vendor cannot be read is an unknown card; the scan
  // goes on past it.
  tree.write("pci/0000:00:02.0/class", "0x030000\n");
  const ScreenInventory unknown = scan({DisplayInfo{}});
  // The new controller joins the two from SetUp. The list follows the PCI address, so 0000:00:02.0
  // comes first and the others move up by one.
  ASSERT_EQ(unknown.cards.size(), 3u);
  EXPECT_EQ(unknown.cards[0].label, "0000:00:02.0: Unknown Card");
  EXPECT_EQ(unknown.cards[2].label, "0000:03:00.0: 0x1002:0x67df");
  EXPECT_EQ(TranslateCardModelToName("ATY,R420"), "ATI Radeon X800 XT");
  // A model without a known name comes back unchanged.
  EXPECT_EQ(TranslateCardModelToName("something"), "something");
}

}  // namespace
