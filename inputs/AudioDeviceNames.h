#pragma once
// The display names of audio devices: enough of a device's location is added
// to its name to tell identical devices apart, and a device that reports no
// manufacturer gets one. Pure functions over the device's texts, which may be
// any bytes: nothing here reads past a field.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zelo {

// "Bus %u Port %s" with the non-zero port nibbles of the low 24 bits, top
// first, joined by "-" (0x04210000 gives "Bus 4 Port 2-1"); "Bus %u" when
// there are none. The bus is bits 24-27.
std::string DescribeUSBLocation(uint32_t locationID);

// The manufacturer a device reports; without one "Blackmagic" for a name
// that begins so, else "????".
std::string AudioDeviceManufacturer(const std::optional<std::string>& reported, const std::string& name);

// The name with its location suffix, from the device's UID (split at ":")
// and manufacturer.
std::string DecorateAudioDeviceName(const std::string& name, const std::string& uid,
                                    const std::string& manufacturer);

// The items of an audio device pop-up: "None" first, then one per device
// (its "deviceName", carrying its "deviceUID"); selected is the index of the
// device whose UID was asked for, -1 when none matches. The Qt binding is
// FillAudioDevicePopUp of ui/inputs/AudioDevicePopUp.h.
struct AudioDevicePopUpItem {
  std::string title;
  std::string representedObject;
};
struct AudioDevicePopUpItems {
  std::vector<AudioDevicePopUpItem> items;
  int selected = -1;
};

}  // namespace zelo
