// The device inventory on fixture sysfs trees: USB ports and IDs of audio
// devices and cameras, software devices, display UUIDs from EDIDs, and the
// rules that read registry values and location IDs.
#include "inputs/devices/DeviceInventory.h"

#include <gtest/gtest.h>

#include <fstream>

#include "inputs/tests/SysfsFixture.h"

// Sources are given by name; the rest stay empty.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

using namespace zelo;
using sysfsfixture::SysfsTree;
namespace fs = std::filesystem;

// Builds fake sysfs and device folders, points an inventory at them through these roots, and
// checks the strings it reports. The hardware facts come from the tree, while the lists of audio
// devices, cameras or displays come from source callbacks that a test passes in. A query joins the
// two: a list entry leads by card number, video node, name or ID to something in the tree, and an
// entry that leads nowhere gets coarse defaults. Results are expected to follow the tree as it is
// at the time of the query, so files may change between calls.
DeviceRoots RootsOf(const SysfsTree& t) {
  return {t.root().string(), t.dev().string()};
}

// The default product number lets a caller vary the serial alone, which gives two monitors of one
// model that differ in nothing else.
std::vector<uint8_t> Edid(const std::string& name, uint32_t serial, uint16_t product = 0x1234) {
  return SysfsTree::edid(name, serial, product);
}

void Connector(const SysfsTree& t, const std::string& name, const std::string& status,
               const std::vector<uint8_t>& edid) {
  t.connector(name, status, edid);
}

TEST(DeviceInventory, USBAudioInterfaceBehindAHubKeepsItsPortAndIdentity) {
  SysfsTree t;
  // Arguments are the parent directory, bus number, port path, vendor, product, speed in Mb/s,
  // product name and an optional serial. A device sits in a directory named bus, dash, port path:
  // 2-3 here, and 2-3.1 below it.
  const fs::path hub = t.usb(t.bus(2), 2, "3", "05e3", "0610", "480", "USB2.0 Hub");
  const fs::path iface = t.usb(hub, 2, "3.1", "1234", "5678", "480", "Fixture Audio", "AB12");
  t.soundCard(iface, 1);
  // The two 2s are the input and output channel counts, and the final 1 is the card number. It
  // must agree with soundCard(iface, 1), because the card is the link from the listed device to
  // its USB directory.
  const AudioDeviceEntry entry{7, "Fixture Audio: USB Audio (hw:1,0)", "ALSA:Fixture Audio: USB Audio (hw:1,0)", 2, 2, 1};
  DeviceInventory inventory(RootsOf(t), {.audio = [&] { return std::vector{entry}; }});
  const std::vector<DeviceInfo> devices = inventory.getAudioDevices();
  ASSERT_EQ(devices.size(), 2u);  // one per direction
  EXPECT_EQ(devices[0].direction, "Input");
  EXPECT_EQ(devices[1].direction, "Output");
  for (const DeviceInfo& d : devices) {
    EXPECT_EQ(d.busInfo, "USB Bus 2 Port 3-1");
    // The bus number fills the top byte and each port on the path takes the next four bits: bus 2
    // with ports 3 and 1 gives 02, 3, 1 and then zeros.
    EXPECT_EQ(d.locationID, "0x02310000");
    // The location without its leading zero, then the vendor and product digits: 2310000, 1234,
    // 5678. Two units of one model stay apart as long as they sit on different ports.
    EXPECT_EQ(d.uniqueID, "0x231000012345678");
    EXPECT_EQ(d.portType, "USB");
    EXPECT_EQ(d.portDetails, "USB 2.0");
    EXPECT_EQ(d.serialNumber, "AB12");
    EXPECT_EQ(d.vendorID, "0x1234");
    EXPECT_EQ(d.productID, "0x5678");
    EXPECT_EQ(d.deviceType, "Audio");
  }
  // Unplugged and plugged into the same port: the same identity; into
  // another port: another one.
  fs::remove_all(iface);
  // The same inventory object is asked again without any refresh call, so it has to read the tree
  // anew. A kept result would still show port 3-1 after the move to 3.4.
  t.soundCard(t.usb(hub, 2, "3.1", "1234", "5678", "480", "Fixture Audio", "AB12"), 1);
  EXPECT_EQ(inventory.getAudioDevices()[0].uniqueID, "0x231000012345678");
  fs::remove_all(hub / "2-3.1");
  t.soundCard(t.usb(hub, 2, "3.4", "1234", "5678", "480", "Fixture Audio", "AB12"), 1);
  const DeviceInfo moved = inventory.getAudioDevices()[0];
  EXPECT_EQ(moved.busInfo, "USB Bus 2 Port 3-4");
  EXPECT_NE(moved.uniqueID, "0x231000012345678");
}

TEST(DeviceInventory, SoftwareAndOnBoardDevicesGetTheirTransportDefaults) {
  SysfsTree t;
  // An on-board card on the PCI bus, and a dummy card with no bus at all.
  const fs::path hda = t.device("devices/pci0000:00/0000:00:1f.3", {{"vendor", "0x8086"}, {"device", "0xa348"}, {"class", "0x040300"}});
  t.device("devices/pci0000:00/0000:00:1f.3/sound/card0", {});
  t.link("class/sound/card0", t.root() / "devices/pci0000:00/0000:00:1f.3/sound/card0");
  t.link("devices/pci0000:00/0000:00:1f.3/sound/card0/device", hda);
  const fs::path dummy = t.device("devices/platform/snd_dummy.0", {});
  t.device("devices/platform/snd_dummy.0/sound/card2", {});
  t.link("class/sound/card2", t.root() / "devices/platform/snd_dummy.0/sound/card2");
  t.link("devices/platform/snd_dummy.0/sound/card2/device", dummy);
  // Each entry has channels in one direction, so four entries give four devices in the same order
  // and want[i] can be compared by index. The last number is the card, with -1 for an output that
  // has none.
  const std::vector<AudioDeviceEntry> entries = {
      {3, "Null Output stage", "null:/tmp/stage", 0, 2, -1},
      {4, "HDA Intel PCH: ALC892 Analog (hw:0,0)", "ALSA:hda", 2, 0, 0},
      {5, "Dummy: Dummy PCM (hw:2,0)", "ALSA:dummy", 0, 2, 2},
      {6, "Gone: PCM (hw:9,0)", "ALSA:gone", 0, 2, 9},  // a card sysfs does not know
  };
  DeviceInventory inventory(RootsOf(t), {.audio = [&] { return entries; }});
  const std::vector<DeviceInfo> d = inventory.getAudioDevices();
  ASSERT_EQ(d.size(), 4u);
  struct Want {
    const char* portType;
    const char* busInfo;
    const char* locationID;
  } want[] = {{"Virtual/Other", "Software", "AudioDevice-3"},
              {"Built-in", "Internal", "AudioDevice-4"},
              {"Virtual/Other", "Software", "AudioDevice-5"},
              {"Virtual/Other", "Software", "AudioDevice-6"}};
  for (size_t i = 0; i < d.size(); ++i) {
    SCOPED_TRACE(d[i].name);
    EXPECT_EQ(d[i].portType, want[i].portType);
    EXPECT_EQ(d[i].busInfo, want[i].busInfo);
    // Without a USB position the location is "AudioDevice-" and the entry's own ID, 3 to 6 here,
    // so the field still tells the devices apart.
    EXPECT_EQ(d[i].locationID, want[i].locationID);
  }
  EXPECT_EQ(d[0].uniqueID, "null:/tmp/stage");
  EXPECT_EQ(d[0].portDetails, "Virtual/Other");
}

TEST(DeviceInventory, BrokenSysfsFilesLeaveOnlyTheirFieldsOut) {
  SysfsTree t;
  const fs::path dev = t.usb(t.bus(1), 1, "2", "zz", "0825", "", "Odd Device");
  // Overwrites the bus number that usb() has set up, so it must come after that call. The
  // temporary stream closes at the end of the statement, which puts the text in the file before
  // the inventory reads it.
  std::ofstream(dev / "busnum") << "garbage\n";
  t.soundCard(dev, 3);
  DeviceInventory inventory(RootsOf(t), {.audio = [] { return std::vector<AudioDeviceEntry>{{8, "Odd", "u", 1, 0, 3}}; }});
  const std::vector<DeviceInfo> d = inventory.getAudioDevices();
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].portType, "USB");
  EXPECT_TRUE(d[0].vendorID.empty());  // "zz" is no number
  EXPECT_EQ(d[0].portDetails, "USB");  // no speed
  EXPECT_EQ(d[0].busInfo, "USB");
  // A location needs a bus number, and the combined USB identity needs a location, so both fall
  // back to what the list entry gave: the ID 8 and the string u.
  EXPECT_EQ(d[0].locationID, "AudioDevice-8");
  EXPECT_EQ(d[0].uniqueID, "u");
}

TEST(DeviceInventory, CamerasFromSysfsAndByTheirVendorAndProductNumbers) {
  SysfsTree t;
  const fs::path cam = t.usb(t.bus(2), 2, "3.1", "046d", "0825", "480", "C270 HD WEBCAM", "CAM1");
  // A second USB device whose numbers belong to no listed camera, so the lookup by numbers cannot
  // settle for whatever device it meets on the bus.
  t.usb(t.bus(2), 2, "4", "abcd", "0001", "12", "Some Keyboard");
  t.videoNode(cam, "video0", "Fixture Cam");
  t.videoNode(cam, "video1", "Fixture Cam", 1);  // its metadata node
  // Plain files stand in for the device nodes. They cannot answer a driver query, so the names and
  // IDs expected below have to come from sysfs.
  std::ofstream(t.dev() / "video0") << "";
  std::ofstream(t.dev() / "video1") << "";
  const std::vector<CameraEntry> cameras = ListCameraEntries(RootsOf(t));
  ASSERT_GE(cameras.size(), 1u);
  EXPECT_EQ(cameras[0].name, "Fixture Cam");
  // The bus info and the node name joined by "#". The bus info holds the PCI address of the USB
  // controller and the port path 3.1; the node name keeps several nodes of one camera apart.
  EXPECT_EQ(cameras[0].uniqueID, "usb-0000:00:14.0-3.1#video0");
  EXPECT_EQ(cameras[0].busInfo, "usb-0000:00:14.0-3.1");
  // Further entries are tolerated, but none may point at a sysfs node. This is what would catch
  // video1 being listed as a camera of its own.
  for (size_t i = 1; i < cameras.size(); ++i) EXPECT_TRUE(cameras[i].sysfsNode.empty()) << cameras[i].name;

  // The second entry's name carries decimal numbers while sysfs writes hex: 1133 is 0x046d and
  // 2085 is 0x0825, so it resolves to the device on port 3.1. The third has the same form with
  // numbers that no device in the tree has.
  std::vector<CameraEntry> listed = {cameras[0],
                                     {"USB Video VID:1133 PID:2085", "cam-2", "", ""},
                                     {"Studio Cam VID:9 PID:9", "cam-3", "", ""},
                                     {"Built-in Camera", "cam-4", "", ""},
                                     {"Someone's iPhone Camera", "cam-5", "", ""}};
  DeviceInventory inventory(RootsOf(t), {.cameras = [&] { return listed; }});
  const std::vector<DeviceInfo> v = inventory.getVideoDevices();
  ASSERT_EQ(v.size(), 5u);
  EXPECT_EQ(v[0].busInfo, "USB Bus 2 Port 3-1");
  EXPECT_EQ(v[0].serialNumber, "CAM1");
  EXPECT_EQ(v[0].locationID, "0x02310000");
  EXPECT_EQ(v[0].portType, "USB");
  EXPECT_EQ(v[0].uniqueID, "usb-0000:00:14.0-3.1#video0");
  // Found by its numbers: it takes the USB product name.
  EXPECT_EQ(v[1].name, "C270 HD WEBCAM");
  EXPECT_EQ(v[1].busInfo, "USB Bus 2 Port 3-1");
  EXPECT_EQ(v[1].portDetails, "USB 2.0");
  // The lookup by numbers replaces the name and fills in the port, but leaves the entry its own
  // ID.
  EXPECT_EQ(v[1].uniqueID, "cam-2");
  // Found nowhere.
  EXPECT_EQ(v[2].name, "Studio Cam VID:9 PID:9");
  EXPECT_EQ(v[2].portType, "Unknown");
  EXPECT_EQ(v[2].busInfo, "Unknown");
  EXPECT_EQ(v[2].portDetails, "External");
  // With no position found, the entry's own ID also serves as its location.
  EXPECT_EQ(v[2].locationID, "cam-3");
  // The last two entries carry no numbers to look up, so words in their names select an internal
  // or a wireless camera.
  EXPECT_EQ(v[3].busInfo, "Internal");
  EXPECT_EQ(v[4].portType, "Network");
  EXPECT_EQ(v[4].portDetails, "Continuity Camera");
  EXPECT_EQ(v[4].busInfo, "Wireless");
}

TEST(DeviceInventory, CaptureDeviceBehindAThunderboltHubGetsItsBusAndPorts) {
  SysfsTree t;
  // The removable attribute marks this PCI function as tunnelled; its counterpart below says
  // fixed. Vendor and class are the same for both, so they cannot tell the two apart.
  const fs::path box = t.device("devices/pci0000:00/0000:00:1c.0/0000:05:00.0",
                                {{"vendor", "0xbdbd"}, {"device", "0xa140"}, {"class", "0x048000"}, {"removable", "removable"}});
  t.link("bus/pci/devices/0000:05:00.0", box);
  const fs::path onBoard = t.device("devices/pci0000:00/0000:00:1d.0",
                                    {{"vendor", "0xbdbd"}, {"device", "0xa141"}, {"class", "0x048000"}, {"removable", "fixed"}});
  t.link("bus/pci/devices/0000:00:1d.0", onBoard);
  const fs::path dock = t.device("devices/pci0000:00/0000:00:0d.2/domain0/0-0/0-1",
                                 {{"device_name", "TB Dock"}, {"device", "0x1234"}, {"generation", "3"}, {"unique_id", "dock"}});
  t.link("bus/thunderbolt/devices/0-1", dock);
  // device() takes a path relative to the root while dock is absolute, hence the conversion.
  // Nesting the recorder in the dock's directory is what makes the dock its hub.
  const fs::path rec = t.device((dock / "0-301").lexically_relative(t.root()).string(),
                                {{"device_name", "UltraStudio Recorder 3G"}, {"device", "0xa140"}, {"generation", "3"},
                                 {"rx_speed", "20.0 Gb/s"}, {"unique_id", "uid-1"}});
  t.link("bus/thunderbolt/devices/0-301", rec);
  const std::vector<CameraEntry> listed = {{"Blackmagic UltraStudio Recorder 3G", "bm-1", "", ""},
                                           {"Blackmagic Intensity", "bm-2", "", ""}};
  DeviceInventory inventory(RootsOf(t), {.cameras = [&] { return listed; }});
  // The lookup goes by device number and reports the hub above the device found, not the device
  // itself.
  const Value topology = inventory.getThunderboltTopologyInfo(0xa140);
  EXPECT_EQ(topology["hubName"].stringValue(), "TB Dock");
  EXPECT_EQ(topology["tbVersion"].stringValue(), "3");
  const std::vector<DeviceInfo> v = inventory.getVideoDevices();
  ASSERT_EQ(v.size(), 2u);
  EXPECT_EQ(v[0].portType, "Thunderbolt");
  // A route has one byte per hop, lowest byte first: 0x301 splits into 01 at the host and 03 at
  // the dock, which gives ports 1-3 on domain 0.
  EXPECT_EQ(v[0].busInfo, "TB Bus 0 Port 1-3");
  EXPECT_EQ(v[0].portDetails, "Thunderbolt 3 (20.0 Gb/s)");
  // This field comes from the PCI function, while speed and UID come from the Thunderbolt entry;
  // both describe one box under the number 0xa140. The listed name has a leading word that
  // device_name lacks, so equality of names cannot be required.
  EXPECT_EQ(v[0].locationID, "PCIe-0xbdbd:0xa140");
  EXPECT_EQ(v[0].thunderboltUID, "uid-1");
  // The tunnelled box is another device: passed over, and the on-board
  // card is not tunnelled.
  EXPECT_EQ(v[1].portType, "Unknown");
  EXPECT_EQ(v[1].locationID, "bm-2");
}

TEST(DeviceInventory, DisplayAudioOutputsTakeTheUUIDsOfTheirDisplaysInOrder) {
  SysfsTree t;
  // Same name and product, different serials: a UUID computed without the serial would make the
  // two indistinguishable.
  const std::vector<uint8_t> left = Edid("Stage Monitor", 1001), right = Edid("Stage Monitor", 1002);
  Connector(t, "card0-DP-1", "connected", left);
  Connector(t, "card0-HDMI-A-1", "connected", right);
  // This EDID is complete, so the connector's status alone has to keep it out.
  Connector(t, "card0-HDMI-A-2", "disconnected", Edid("Stage Monitor", 1003));
  std::vector<uint8_t> truncated = Edid("Stage Monitor", 1004);
  // The base block of an EDID is 128 bytes, so 100 bytes must be rejected even though the
  // connector says connected.
  truncated.resize(100);
  Connector(t, "card0-DP-2", "connected", truncated);
  // An output takes the next unused UUID filed under its display's name. In the second entry that
  // name is embedded between the card name and the hw suffix, and it still has to match.
  const std::vector<AudioDeviceEntry> entries = {{1, "Stage Monitor", "a", 0, 2, -1},
                                                 {2, "HDA Intel PCH: Stage Monitor (hw:0,7)", "b", 0, 2, -1},
                                                 {3, "Stage Monitor", "c", 0, 2, -1}};
  DeviceInventory inventory(RootsOf(t), {.audio = [&] { return entries; }});
  const auto mapping = inventory.getDisplayUUIDMapping();
  ASSERT_EQ(mapping.size(), 1u);
  // Both displays share one key, so the order of the vector matters: it decides which output gets
  // which display.
  EXPECT_EQ(mapping.at("Stage Monitor"), (std::vector{DisplayUUIDFromEDID(left), DisplayUUIDFromEDID(right)}));
  const std::vector<DeviceInfo> d = inventory.getAudioDevices();
  ASSERT_EQ(d.size(), 3u);
  EXPECT_EQ(d[0].uniqueID, DisplayUUIDFromEDID(left));
  EXPECT_EQ(d[1].uniqueID, DisplayUUIDFromEDID(right));
  EXPECT_EQ(d[2].uniqueID, "c");  // no display left for it
  // The UUID is a stable function of the EDID and tells two serials apart.
  EXPECT_EQ(DisplayUUIDFromEDID(left), DisplayUUIDFromEDID(Edid("Stage Monitor", 1001)));
  EXPECT_NE(DisplayUUIDFromEDID(left), DisplayUUIDFromEDID(right));
  // The usual text form of a UUID: 32 hex digits and 4 dashes.
  EXPECT_EQ(DisplayUUIDFromEDID(left).size(), 36u);

  const Value displays = inventory.getDisplaysFromEDID();
  ASSERT_EQ(displays.size(), 2u);
  // Serials are decimal text, while vendor and product numbers are hex with a prefix. The product
  // 0x1234 is the default of Edid().
  EXPECT_EQ(displays[0]["serialNumber"].stringValue(), "1001");
  EXPECT_EQ(displays[0]["vendorID"].stringValue(), "0x10ac");
  EXPECT_EQ(displays[0]["productID"].stringValue(), "0x1234");
}

TEST(DeviceInventory, DisplaysTakeTheirIdentityAndConnectorFromTheirEDID) {
  SysfsTree t;
  Connector(t, "card0-DP-1", "connected", Edid("Stage Monitor", 1001));
  Connector(t, "card0-HDMI-A-1", "connected", Edid("Side Fill", 0, 0x2222));
  // Listed in the opposite order to the connectors, so matching by position would put Side Fill on
  // the DP connector; the name has to decide. The two flags are built-in and main.
  const std::vector<DisplayEntry> screens = {{7, "Side Fill", "", false, false},
                                             {8, "Stage Monitor", "", false, true},
                                             {9, "", "", true, false},
                                             {10, "Projector", "", false, false}};
  DeviceInventory inventory(RootsOf(t), {.displays = [&] { return screens; }});
  const std::vector<DeviceInfo> d = inventory.getDisplayDevices();
  ASSERT_EQ(d.size(), 4u);
  for (const DeviceInfo& info : d) {
    EXPECT_EQ(info.deviceType, "Video");
    EXPECT_EQ(info.direction, "Output");
  }
  // No serial in the EDID: the display ID names it.
  EXPECT_EQ(d[0].name, "Side Fill");
  EXPECT_EQ(d[0].portType, "HDMI");
  EXPECT_EQ(d[0].busInfo, "card0-HDMI-A-1");
  EXPECT_EQ(d[0].productID, "0x2222");
  // The screen's ID as eight hex digits, so ID 10 below ends in 0000000a. When the EDID has a
  // serial the form is vendor:product:serial instead, as for the next display.
  EXPECT_EQ(d[0].uniqueID, "Display-0x00000007");
  EXPECT_EQ(d[1].name, "Stage Monitor (Main)");
  EXPECT_EQ(d[1].portType, "DisplayPort");
  EXPECT_EQ(d[1].serialNumber, "1001");
  EXPECT_EQ(d[1].uniqueID, "Display-0x10ac:0x1234:1001");
  EXPECT_EQ(d[2].name, "Built-in Display");
  EXPECT_EQ(d[2].busInfo, "Internal");
  EXPECT_EQ(d[2].portDetails, "Built-in");
  EXPECT_EQ(d[3].name, "Projector");
  // No EDID in the tree carries this name, so there is no connector to report and the screen
  // counts as plain external.
  EXPECT_EQ(d[3].portType, "External");
  EXPECT_EQ(d[3].busInfo, "External");
  EXPECT_EQ(d[3].uniqueID, "Display-0x0000000a");
}

TEST(DeviceInventory, LocationIDsAndRegistryValues) {
  // The bus is the low half of the top byte, so 0x14 gives bus 4. The ports are the six hex digits
  // below it with zeros skipped: 0x03102030 has 1, 0, 2, 0, 3, 0 and reads 1-2-3.
  struct LocationCase {
    uint32_t id;
    const char* text;
  } locations[] = {{0x02310000, "USB Bus 2 Port 3-1"},
                   {0x01000000, "USB Bus 1"},
                   {0x14100000, "USB Bus 4 Port 1"},  // bits 24-27 only
                   {0x03102030, "USB Bus 3 Port 1-2-3"}};
  for (const auto& c : locations) EXPECT_EQ(ParseUSBLocationID(c.id), c.text) << std::hex << c.id;
  uint32_t loc = 0;
  EXPECT_TRUE(USBLocationIDFor(2, "3.1", loc));
  EXPECT_EQ(loc, 0x02310000u);
  // Port path 0 is the root hub itself. It adds no port digit and leaves the bus byte alone.
  EXPECT_TRUE(USBLocationIDFor(1, "0", loc));
  EXPECT_EQ(loc, 0x01000000u);
  // A port has four bits, so 15 is the highest. Six ports fill the 24 bits below the bus, so a
  // seventh has no room, and a gap between two dots is not a port.
  EXPECT_FALSE(USBLocationIDFor(1, "16", loc));
  EXPECT_FALSE(USBLocationIDFor(1, "1.2.3.4.5.6.7", loc));
  EXPECT_FALSE(USBLocationIDFor(1, "1..2", loc));

  const uint8_t bytes[] = {0x78, 0x56, 0x34, 0x12, 0xFF};
  // Text is read as hex first, with or without a prefix: "12" is 18. "123456789" would need 33
  // bits as hex, so it is read as decimal. Integers are taken as they are. Bytes are little-endian
  // and at most four count: 78 56 34 12 gives 0x12345678 with the fifth ignored, and the first two
  // alone give 0x5678.
  struct ValueCase {
    Value v;
    bool ok;
    uint32_t want;
  } values[] = {{Value("0x1A"), true, 26},  {Value("1A"), true, 26},   {Value("12"), true, 18},
                {Value("0"), true, 0},      {Value("0X10"), true, 16}, {Value(int64_t(42)), true, 42},
                {Value::data(bytes, 5), true, 0x12345678},            {Value::data(bytes, 2), true, 0x5678},
                {Value(), false, 0},        {Value("x1"), false, 0},   {Value(""), false, 0},
                {Value("123456789"), true, 123456789}, {Value("-5"), false, 0},   {Value::array(), false, 0}};
  for (const auto& c : values) {
    // No case expects 0xDEAD, so a conversion that reports success without writing its result
    // fails below. After a refusal the value is not checked, so these cases promise nothing about
    // it.
    uint32_t out = 0xDEAD;
    EXPECT_EQ(DisplayPropertyToUInt32(c.v, out), c.ok) << c.v.stringValue();
    if (c.ok) {
      EXPECT_EQ(out, c.want) << c.v.stringValue();
    }
  }
}

}  // namespace
