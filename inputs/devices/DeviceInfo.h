#pragma once
// One device of the device inventory: what it is and where it is plugged in.
// Every field is text; an empty text means the hardware did not say.
#include <string>

namespace zelo {

struct DeviceInfo {
  std::string name;
  std::string uniqueID;     // survives reconnection to the same port
  std::string deviceType;   // "Audio" or "Video"
  std::string direction;    // "Input" or "Output"
  std::string portType;     // "Built-in", "USB", "Thunderbolt", "Virtual/Other", "Unknown", ...
  std::string portDetails;  // "USB 3.0 SuperSpeed (5 Gbps)", "Thunderbolt 3 (40 Gbps)", ...
  std::string locationID;   // "0x%08x" for USB, "PCIe-<vendor>:<device>", or a fallback
  std::string busInfo;      // "USB Bus 2 Port 3-1", "TB Bus 0 Port 1", "Internal", "Software", ...
  std::string thunderboltUID;
  std::string serialNumber;
  std::string vendorID;
  std::string productID;
};

}  // namespace zelo
