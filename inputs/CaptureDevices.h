#pragma once
// Video capture devices: the V4L2 nodes of the machine (name and bus info
// from VIDIOC_QUERYCAP) and the test-pattern stand-in device. The watch on
// /dev that reports devices coming and going is the device monitor's
// (inputs/devices/DeviceMonitor.h).
#include <string>
#include <vector>

#include "app/AppController.h"

namespace zelo {

// The stand-in device that every machine has.
CaptureDeviceInfo TestPatternDevice();

// The video-capture nodes "video*" under devRoot, then the test-pattern
// device. Nodes that cannot be opened or queried are left out.
std::vector<CaptureDeviceInfo> ListCaptureDevices(const std::string& devRoot = "/dev");

}  // namespace zelo
