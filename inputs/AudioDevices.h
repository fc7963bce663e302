#pragma once
// The audio devices of the machine: PortAudio's devices and the stand-in
// output devices "null:<path>", kept as a table of devices with stable
// numbers (the audio object IDs of the output graph), and the two cached
// lists built from it.
//
// Each list entry is a dictionary with exactly "deviceUID", "deviceName"
// (decorated, AudioDeviceNames.h) and "deviceManufacturer". A PortAudio
// device's UID is its host API's name + ":" + its name; PortAudio reports no
// manufacturer, so those read "????" (or "Blackmagic").
//
// Changes are followed on the audio system's notification thread (one thread,
// "audio devices"): the ALSA card set is looked at once a second, the
// stand-in devices' changes at once. A change rebuilds both lists, clears the
// cached default UIDs and then posts "ZeloAudioDeviceListChangedNotification"
// on that thread. PortAudio sees new hardware only when it is started again,
// which waits until no stream holds it; a card that leaves takes its devices
// out of the table at once.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/Value.h"
#include "inputs/AudioDeviceNames.h"

inline constexpr const char* kAudioDeviceListChangedNotification = "ZeloAudioDeviceListChangedNotification";
inline constexpr const char* kNullAudioDevicePrefix = "null:";

// ---- The lists ----

// The cached output (true) or input (false) list, built on first use.
zelo::Value GetAudioDeviceList(bool outputs);
// Builds one list from the device table now (and caches the default UID of
// its direction).
zelo::Value BuildAudioDeviceList(bool outputs);
// "None" for "None"; the "deviceName" of the entry of that UID; "" when none.
std::string GetAudioDeviceNameForUID(const std::string& uid, bool outputs);
// The cached default device UIDs, read from the table when none is cached;
// "" when there is no default device.
std::string GetDefaultAudioOutputDeviceUID();
std::string GetDefaultAudioInputDeviceUID();

// Starts following the device table (once; later calls do nothing but the
// first rebuild runs each time), then runs audioDevListChangedProc.
void StartAudioDeviceListMonitoring();
// Rebuilds and stores both lists, logs them, clears the cached defaults,
// posts the notification on the calling thread and asks for the preference
// pop-ups to be refilled. Returns 0.
int audioDevListChangedProc();
// The application controller's refill of the device pop-ups, run on the
// main thread without waiting after each rebuild (registered at start-up).
void SetUpdatePreferencesHook(std::function<void()> hook);

// The pop-up items of one list, rebuilt first when rebuild is set.
zelo::AudioDevicePopUpItems FillAudioDevicePopUp(const std::string& uid, bool outputs, bool rebuild);
zelo::AudioDevicePopUpItems RefreshAudioDevicePopUp(const std::string& uid, bool outputs);

// ---- Devices by number ----

using AudioDeviceID = uint32_t;  // 0: no device

enum class AudioDeviceKind { Hardware, Null };

struct AudioDeviceDescription {
  AudioDeviceID id = 0;
  AudioDeviceKind kind = AudioDeviceKind::Hardware;
  std::string uid;
  std::string name;
  uint32_t inputChannels = 0;
  uint32_t outputChannels = 0;
  double nominalRate = 0;
};

// The device of a UID present now, 0 when none. A "null:<path>" UID names a
// stand-in output: one never seen before is plugged in (two channels at
// 48 kHz); one unplugged resolves to none.
AudioDeviceID AudioDeviceForUID(const std::string& uid);
std::optional<AudioDeviceDescription> DescribeAudioDevice(AudioDeviceID id);
// Every device present now with the ALSA card its name carries (-1 for
// none: the stand-ins and the sound servers' devices), for the device
// inventory.
struct AudioDeviceCardInfo {
  AudioDeviceDescription device;
  int alsaCard = -1;
};
std::vector<AudioDeviceCardInfo> ListAudioDevicesWithCards();
// 0 on success; 'who?' when the device is not present.
int GetAudioDeviceNominalRate(AudioDeviceID id, double* rate);

// Called on the notification thread when the device's nominal rate changes.
// One listener per device; 0 on success, 'who?' for a device not present.
using AudioDeviceRateListener = std::function<void(AudioDeviceID)>;
int AddAudioDeviceRateListener(AudioDeviceID id, AudioDeviceRateListener listener);
int RemoveAudioDeviceRateListener(AudioDeviceID id);

inline constexpr int kAudioDeviceUnknown = 0x77686F3F;  // 'who?'

// ---- The stand-in output devices ----

struct NullAudioDeviceConfig {
  uint32_t channels = 2;
  double sampleRate = 48000;
};
// Plugs "null:<path>" in (again), with this stream format; returns its UID.
std::string PlugNullAudioDevice(const std::string& path, NullAudioDeviceConfig config = {});
void UnplugNullAudioDevice(const std::string& uid);
void SetNullAudioDeviceNominalRate(const std::string& uid, double rate);
// Makes a stand-in the system default output ("" gives PortAudio's back).
void SetNullDefaultAudioOutput(const std::string& uid);

// ---- The library ----

// PortAudio is started once for the process (reference-counted by the
// streams that need it).
bool AcquireAudioLibrary();
void ReleaseAudioLibrary();
