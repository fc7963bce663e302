// The machine settings the document side keeps in the user defaults rather
// than in the preferences: player sync group and interface, frame division,
// window scale, network-video output, audio and capture-card outputs, the
// clear colour. Restored when the controller wakes, stored at termination;
// the timecode-sync listener and the discovery beacon start from here.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>

#include "app/RenderDebugState.h"
#include "app/ZvOController.h"
#include "core/LogPrintf.h"
#include "core/Prefs.h"
#include "core/StringFormat.h"
#include "core/UserDefaults.h"

namespace zelo {
namespace {

// The restored NDI rate is set as a preference this many milliseconds after the restore, while the
// frame division and window scale are set at once.
constexpr int kNdiRateDelayMs = 2000;
// A lower stored scale is replaced by the default, not raised to this minimum: 9 becomes 100,
// while 10 stays 10.
constexpr double kMinWindowScale = 10;
constexpr double kDefaultWindowScale = 100;

// %g keeps six significant digits and drops trailing zeros, so 100.0 gives "100" and 29.97 gives
// "29.97".
std::string NumberText(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%g", v);
  return buf;
}

// Both bounds are allowed values. Anything outside gives the fallback and not the nearer bound: a
// stored width of 8000 becomes 1920, not 7680.
int64_t InRange(int64_t v, int64_t lo, int64_t hi, int64_t fallback) {
  return v >= lo && v <= hi ? v : fallback;
}

}  // namespace

// Each setting is read, repaired where needed and then passed on. The life_ hooks are optional:
// without one the value still lands in settings_, so storeMachineSettings can write it back later.
void ZvOController::restoreMachineSettings() {
  MachineSettings& s = settings_;
  UserDefaults& d = defaults_;
  // 1.
  s.syncGroup = d.stringValue("sync_group", "A");
  // An empty text would hand a zero character to the hook below.
  if (s.syncGroup.empty()) s.syncGroup = "A";
  // Only the first character selects the group; the whole text is kept and stored.
  if (life_.setPlayerSyncGroup) life_.setPlayerSyncGroup(s.syncGroup[0]);
  s.syncInterface = d.stringValue("sync_interface", "Local");
  // 2, 3.
  s.playerFrameDiv = d.intValue("frame_div", 0);
  // 0 is also what a key that was never stored reads as, so it becomes 1 before the preference is
  // set.
  if (s.playerFrameDiv == 0) s.playerFrameDiv = 1;
  SetPrefFromString("frame_div", std::to_string(s.playerFrameDiv).c_str(), true);
  s.playerWindowScale = d.doubleValue("win_scale", 0);
  // Written as a negated test so that NaN, which fails every comparison, also ends up at the
  // default.
  if (!(s.playerWindowScale >= kMinWindowScale)) s.playerWindowScale = kDefaultWindowScale;
  SetPrefFromString("win_scale", NumberText(s.playerWindowScale).c_str(), true);
  // 4.
  s.syncDelay = static_cast<uint32_t>(std::clamp<int64_t>(d.intValue("sync_delay", 0), 0, UINT32_MAX));
  s.volumeDoubled = d.intValue("volume_doubled", 0) != 0;
  s.endOfClipWarnTime = static_cast<int32_t>(d.intValue("eoc_warntime", 0));
  s.ndiOutputEnable = static_cast<int32_t>(d.intValue("ndi_output_enable", 0));
  s.ndiOutputFormat = static_cast<int32_t>(d.intValue("ndi_output_format", 0));
  s.ndiOutputWidth = InRange(d.intValue("ndi_output_width", 0), 16, 7680, 1920);
  s.ndiOutputHeight = InRange(d.intValue("ndi_output_height", 0), 16, 4320, 1080);
  s.playerNdiOutputRate = d.doubleValue("ndi_output_rate", 0);
  if (life_.runLater) {
    // The text is made now and captured by value, so the delayed task needs neither this
    // controller nor its settings when it runs.
    const std::string rate = NumberText(s.playerNdiOutputRate);
    life_.runLater(kNdiRateDelayMs, [rate] { SetPrefFromString("ndi_output_rate", rate.c_str(), true); });
  }
  // 5.
  if (d.value("audio_output_device").isString() && d.value("audio_output_uid").isString()) {
    s.audioOutputDeviceName = d.stringValue("audio_output_device");
    s.audioOutputDeviceUID = d.stringValue("audio_output_uid");
  } else {
    // Name and UID are taken only as a pair. If either is missing or no string, both are replaced,
    // so a stored name is not combined with another device's UID.
    s.audioOutputDeviceName = "OS Default";
    s.audioOutputDeviceUID = life_.defaultAudioOutputUID ? life_.defaultAudioOutputUID() : "";
  }
  if (life_.selectAudioOutput) life_.selectAudioOutput(s.audioOutputDeviceUID);
  // 6.
  s.blackmagicDevices = life_.decklinkOutputInterfaces ? life_.decklinkOutputInterfaces() : Value(Array{});
  // The mode search below dereferences the array, so any other kind of value becomes an empty
  // list.
  if (!s.blackmagicDevices.isArray()) s.blackmagicDevices = Value(Array{});
  if (d.value("blackmagic_output_device").isString() && d.value("blackmagic_output_uid").isString()) {
    s.blackmagicOutputDeviceName = d.stringValue("blackmagic_output_device");
    s.blackmagicOutputDeviceUID = d.stringValue("blackmagic_output_uid");
  } else {
    s.blackmagicOutputDeviceName = "None";
    s.blackmagicOutputDeviceUID = "";
  }
  s.blackmagicFormatName = d.stringValue("blackmagic_output_format", "1080p30");
  s.blackmagicMode = d.stringValue("blackmagic_output_mode", "Hp30");
  // The modes are assigned only on a match by name; if two entries share the name, the later one
  // with a mode list wins.
  if (!s.blackmagicOutputDeviceName.starts_with("None"))
    for (const Value& device : *s.blackmagicDevices.asArray())
      if (device["device_name"].stringValue() == s.blackmagicOutputDeviceName && device["display_modes"].isArray())
        s.blackmagicModes = device["display_modes"];
  // 7.
  const std::string text = d.stringValue("clear_color");
  std::vector<std::string> parts;
  {
    std::stringstream in(text);
    std::string part;
    while (std::getline(in, part, ',')) parts.push_back(part);
    // getline yields no piece after a final comma. Adding it makes "0,0," three parts with an
    // empty last one, and makes "0,0,0," four, which is refused below.
    if (!text.empty() && text.back() == ',') parts.emplace_back();
  }
  // Black stays in force unless the text has exactly three parts.
  s.clearColor = {0, 0, 0};
  if (parts.size() == 3) {
    for (size_t i = 0; i < 3; ++i) {
      char* end = nullptr;
      const float v = std::strtof(parts[i].c_str(), &end);
      // A part that is no number parses as 0, infinity and NaN become 0, and the rest is clamped:
      // "1.5" gives 1.
      s.clearColor[i] = std::isfinite(v) ? std::clamp(v, 0.0f, 1.0f) : 0.0f;
    }
  } else {
    LogLine("# Wrong number of elements in clear_color pref!");
  }
  // This text, not the floats, is what gets stored, so 0.33 comes back as 0.3 at the next restore.
  // The spaces do no harm, since strtof skips them.
  s.clearColorText = StringWithFormat("%0.1f, %0.1f, %0.1f", s.clearColor[0], s.clearColor[1], s.clearColor[2]);
  // The outputs clear with it.
  ZeloClearColour().r.store(s.clearColor[0]);
  ZeloClearColour().g.store(s.clearColor[1]);
  ZeloClearColour().b.store(s.clearColor[2]);
  // 8.
  s.takeTraceTime = d.doubleValue("take_trace_time", 0);
}

// Uses the keys restoreMachineSettings reads, so a change to a key or its format has to be made in
// both. The capture-card device list and modes are not stored, because the restore asks for them
// again.
void ZvOController::storeMachineSettings() {
  const MachineSettings& s = settings_;
  UserDefaults& d = defaults_;
  d.set("sync_group", s.syncGroup);
  d.set("sync_interface", s.syncInterface);
  d.set("frame_div", s.playerFrameDiv);
  d.set("win_scale", s.playerWindowScale);
  d.set("sync_delay", static_cast<int64_t>(s.syncDelay));
  // The offset is held outside settings_ and asked for here; without the hook 0 is stored.
  d.set("audio_offset", life_.audioOffset ? life_.audioOffset() : 0.0);
  d.set("clear_color", s.clearColorText);
  d.set("volume_doubled", static_cast<int64_t>(s.volumeDoubled ? 1 : 0));
  d.set("eoc_warntime", static_cast<int64_t>(s.endOfClipWarnTime));
  d.set("ndi_output_enable", static_cast<int64_t>(s.ndiOutputEnable));
  d.set("ndi_output_format", static_cast<int64_t>(s.ndiOutputFormat));
  d.set("ndi_output_width", s.ndiOutputWidth);
  d.set("ndi_output_height", s.ndiOutputHeight);
  d.set("ndi_output_rate", s.playerNdiOutputRate);
  d.set("audio_output_device", s.audioOutputDeviceName);
  d.set("audio_output_uid", s.audioOutputDeviceUID);
  d.set("blackmagic_output_device", s.blackmagicOutputDeviceName);
  d.set("blackmagic_output_uid", s.blackmagicOutputDeviceUID);
  d.set("blackmagic_output_format", s.blackmagicFormatName);
  d.set("blackmagic_output_mode", s.blackmagicMode);
}

// The beacon is restarted even when there is no listener to start. "Local" passes address 0
// without a lookup.
void ZvOController::startSyncListener() {
  if (life_.startTimecodeSyncListener)
    life_.startTimecodeSyncListener();
  else
    LogPrintf("## timecode sync listener not available\n");
  const uint32_t address = settings_.syncInterface == "Local" ? 0 : syncInterfaceAddress();
  if (life_.restartCitpBeacon) life_.restartCitpBeacon(address);
}

// Without a lookup hook this gives 0, the same address "Local" uses.
uint32_t ZvOController::syncInterfaceAddress() {
  return life_.interfaceAddress ? life_.interfaceAddress(settings_.syncInterface) : 0;
}

}  // namespace zelo
