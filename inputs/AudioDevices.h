#pragma once
// The audio device lists, over PortAudio.
//
// Each device is a dictionary with "deviceUID" (host API name + ":" +
// device name), "deviceName" and "deviceManufacturer" (the host API name).
// The lists are read once and cached; RefreshAudioDeviceLists reads them
// again and posts "ZeloAudioDeviceListChangedNotification" on the default
// notification centre when they changed. Callable from any thread.
#include <string>

#include "core/Value.h"

inline constexpr const char* kAudioDeviceListChangedNotification = "ZeloAudioDeviceListChangedNotification";

// output true: output devices, false: input devices. An array of dictionaries.
zelo::Value GetAudioDeviceList(bool output);
// The "deviceName" of the device with that UID; "None" for "None"; "" when
// no such device.
std::string GetAudioDeviceNameForUID(const std::string& uid, bool output);
// The UID of the system's default input device, "" when there is none.
std::string GetDefaultAudioInputDeviceUID();
// Reads the lists again (only while no capture stream is open, since the
// audio library must restart to see new devices); posts the notification
// when they changed. Returns whether they changed.
bool RefreshAudioDeviceLists();

// PortAudio is started once for the process (reference-counted by the
// streams that need it).
bool AcquireAudioLibrary();
void ReleaseAudioLibrary();
