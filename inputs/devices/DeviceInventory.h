#pragma once
// The device inventory: every audio device, every camera and (for the
// diagnostic printout) every display, as DeviceInfo records that say where
// each one is plugged in.
//
// Locations are read below one sysfs root (the setting ZELO_SYSFS_ROOT moves
// it, so tests lay out their own trees): a device's port is found by walking
// up its sysfs parents, the first USB device on the way giving bus, ports,
// speed, vendor, product and serial ("busnum", "devpath", "speed", "idVendor",
// "idProduct", "serial"), a Thunderbolt device its generation and route.
// Audio devices are PortAudio's, matched to their ALSA card in
// class/sound; cameras are the V4L2 nodes of class/video4linux whose node is
// present in the device folder, named and identified as the capture service
// does; displays are the connected DRM connectors with an EDID.
//
// No lookup fails the inventory: a file that is missing, truncated or not a
// number leaves its field out. Names and serials are text only; none of it
// ever becomes a path or a command. The inventory keeps no state and may run
// on any thread.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/Value.h"
#include "inputs/devices/DeviceInfo.h"

namespace zelo {

inline constexpr const char* kSysfsRootVariable = "ZELO_SYSFS_ROOT";
inline constexpr const char* kDevRootVariable = "ZELO_DEV_ROOT";

struct DeviceRoots {
  std::string sysfs = "/sys";
  std::string dev = "/dev";
};
// The roots the environment names, the system's otherwise.
DeviceRoots DeviceRootsFromEnvironment();

// How an audio device is attached, as its ALSA card's sysfs parents tell.
enum class AudioTransport { BuiltIn, USB, Thunderbolt, FireWire, Bluetooth, AirPlay, Virtual };

// One audio device as the audio layer lists it.
struct AudioDeviceEntry {
  uint32_t id = 0;  // the audio layer's device number
  std::string name;
  std::string uid;
  uint32_t inputChannels = 0;
  uint32_t outputChannels = 0;
  int alsaCard = -1;  // -1: no hardware card (null device, sound server)
};

// One camera: its name and unique ID as the capture service gives them, and
// its node in class/video4linux ("" when it has none, like the test pattern).
struct CameraEntry {
  std::string name;
  std::string uniqueID;
  std::string busInfo;    // the capture service's bus text
  std::string sysfsNode;  // "<sysfs>/class/video4linux/video0"
  std::string manufacturer;  // the driver, as the capture service names it ("" when unknown)
};

// One active display as the window system lists it.
struct DisplayEntry {
  uint32_t displayID = 0;
  std::string name;
  std::string serialNumber;
  bool builtIn = false;
  bool isMain = false;
};

// The cameras: V4L2 nodes under roots.dev that the capture service can
// query, then those only sysfs knows of (a node present in roots.dev with an
// entry in class/video4linux whose "index" is 0), in node order; then the
// test-pattern devices.
std::vector<CameraEntry> ListCameraEntries(const DeviceRoots& roots);

// "USB Bus %u" or "USB Bus %u Port %s" (ports joined by "-"): bus in bits
// 24-27, one port per non-zero nibble below, highest first.
std::string ParseUSBLocationID(uint32_t locationID);
// The location ID of a USB device: bus << 24, then one nibble per port of
// its devpath ("3.1"), highest first. False when a port is above 15 or the
// path is longer than six ports.
bool USBLocationIDFor(uint32_t bus, const std::string& devpath, uint32_t& locationID);
// A property read as u32: a number as it is; data as its first up to four
// bytes, little-endian; a string as hexadecimal (an optional "0x"), else as
// a decimal integer. Anything else, or nil, fails.
bool DisplayPropertyToUInt32(const Value& value, uint32_t& out);
// A display's UUID: a stable text made from its EDID base block.
std::string DisplayUUIDFromEDID(const std::vector<uint8_t>& edid);

class DeviceInventory {
 public:
  struct Sources {
    std::function<std::vector<AudioDeviceEntry>()> audio;    // default: the audio layer's table
    std::function<std::vector<CameraEntry>()> cameras;       // default: ListCameraEntries
    std::function<std::vector<DisplayEntry>()> displays;     // default: the display hook
  };
  explicit DeviceInventory(DeviceRoots roots = DeviceRootsFromEnvironment(), Sources sources = {});

  const DeviceRoots& roots() const { return roots_; }

  std::vector<DeviceInfo> getAudioDevices() const;
  std::vector<DeviceInfo> getVideoDevices() const;
  std::vector<DeviceInfo> getDisplayDevices() const;

  // The properties of one USB device folder: "locationID", "busInfo",
  // "speed", "protocol", "usbVersion", "portNumber", "vendorID",
  // "productID", "serialNumber".
  Value getUSBDeviceInfo(const std::filesystem::path& usbDevice) const;
  // A Thunderbolt device folder: "protocol", "speed", "domainUUID",
  // "routeString".
  Value getThunderboltDeviceInfo(const std::filesystem::path& tbDevice) const;
  // Walks from a sysfs device folder up its parents (see the class note);
  // "type" is "USB", "Thunderbolt" or "Built-in".
  Value getPortInfoForDevice(const std::filesystem::path& device) const;
  // A capture device on the PCI bus behind a Thunderbolt tunnel (the
  // "removable" PCI devices): one whose vendor is 0xBDBD when the name
  // names the capture-card maker. "type", "vendorID", "deviceID",
  // "locationID" ("PCIe-<vendor>:<device>"), "busInfo" ("TB Bus <domain>
  // Port <port>[-<hub port>]"), "protocol", "uid"; null when none.
  Value findPCIeDeviceForVideoDevice(const std::string& name) const;
  // The Thunderbolt device of a PCI device ID in the Thunderbolt bus
  // (/sys/bus/thunderbolt/devices): "deviceName", "protocol", "tbVersion",
  // "speed", "uid", "routeString", "busNumber", "receptacle" and, through a
  // hub, "isConnectedThroughHub", "hubName", "hubPort"; null when none.
  Value getThunderboltTopologyInfo(uint32_t deviceID) const;
  // The port of an audio device, or null for one without a card.
  Value findDeviceForAudioDevice(const AudioDeviceEntry& device, AudioTransport& transport) const;
  // The connected displays with an EDID, in connector order: "name",
  // "displayID" (the connector), "serialNumber", "vendorID", "productID",
  // "uuid", and "isMain" for the window system's main display (the active
  // display of that name, each connector taken once).
  Value getDisplaysFromEDID() const;
  // Display name -> the UUIDs of the displays of that name, in order.
  std::map<std::string, std::vector<std::string>> getDisplayUUIDMapping() const;
  // The serial number of the connected display whose UUID an audio device
  // ID names (a trailing "_00000000" left off); none when no display has
  // that UUID or the display has no serial number. (The framebuffer's port
  // number that also tells the two ID forms apart has no counterpart here:
  // the UUID alone decides.)
  std::optional<std::string> getDisplaySerialNumberForAudioUID(const std::string& uid) const;
  // The display of `displays` (getDisplaysFromEDID's list) that an audio
  // output belongs to: the first whose "serialNumber" is, as a number, the
  // serial of the display its uniqueID names (texts that are no numbers
  // compare as texts); null when there is none.
  Value findDisplayForAudioDevice(const DeviceInfo& device, const Value& displays) const;

  // The devices the inventory starts from.
  std::vector<AudioDeviceEntry> audioEntries() const;
  std::vector<CameraEntry> cameraEntries() const;

 private:
  Value findUSBDeviceForCamera(const CameraEntry& camera, std::string& name) const;
  // The window system's displays (the source, else the display hook).
  std::vector<DisplayEntry> activeDisplays() const;
  // The connected displays with an EDID, without the main display's mark.
  Value readEdidDisplays() const;

  DeviceRoots roots_;
  Sources sources_;
};

// The window system's displays for the diagnostic printout (registered by
// the program's shell; none without it).
void SetDisplayListHook(std::function<std::vector<DisplayEntry>()> hook);

}  // namespace zelo
