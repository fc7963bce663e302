// Capture and audio device events: the history of video capture devices in
// the user defaults, the audio choices of the preference schema, the camera
// settings of one video input, the preview request of the remote list.
#include <algorithm>
#include <cstring>

#include "app/AppController.h"
#include "app/MainThread.h"
#include "app/PrefStore.h"
#include "core/LogPrintf.h"
#include "core/Prefs.h"
#include "core/UserDefaults.h"
#include "core/VTaskManager.h"
#include "platform/NotificationCenter.h"

namespace zelo {
namespace {

// Devices whose names start with this are kept out of "avkitHistory".
constexpr const char* kCaptureCardPrefix = "Blackmagic ";
// Video inputs are numbered 241 to 248 in keys and preferences; subtracting the first gives the
// index 0 to 7 that the preview hook and "SourceID" use.
constexpr int kFirstVideoInput = 241;
constexpr int kLastVideoInput = 248;

constexpr int kTagAudioEnabled = 21;

// The form of an entry in "avkitHistory": name "Cam" with id "a1" gives "Cam:a1". The id keeps two
// devices of the same name apart. Adding, finding and erasing all compare this whole text.
std::string EntryFor(const CaptureDeviceInfo& d) {
  return d.name + ":" + d.uniqueId;
}

// A history list of texts; anything else stored there counts as empty.
Array TextList(const Value& v) {
  Array out;
  if (const Array* a = v.asArray())
    for (const Value& e : *a)
      if (e.isString()) out.push_back(e);
  return out;
}

bool Holds(const Array& list, const std::string& text) {
  return std::any_of(list.begin(), list.end(), [&](const Value& e) { return e.stringValue() == text; });
}

// One audio device choice: which device list it draws on (output or input) and the preferences
// that remember the chosen name and UID. uidKey is also the key of the schema entry that receives
// the list.
struct AudioChoice {
  bool output;
  const char* nameKey;
  const char* uidKey;
};
constexpr AudioChoice kAudioChoices[] = {
    {true, "audioOutputName", "audioOutputUID"},
    {false, "audioInputName", "audioInputUID"},
    {false, "audioInputName_FX", "audioInputUID_FX"},
};

}  // namespace

void AppController::queueDeviceCheck() {
  if (!hooks_.queueDeviceMonitorTask) return;
  // The hooks are copied into the task, so it does not reach back into the controller when it runs
  // later. The sources are saved after the check and the inputs refreshed last.
  auto check = hooks_.checkDeviceChanges;
  auto save = hooks_.saveDeviceSources;
  auto refresh = hooks_.refreshAVFoundationInputs;
  hooks_.queueDeviceMonitorTask([check, save, refresh] {
    if (check) check();
    if (save) save();
    if (refresh) refresh();
  });
}

void AppController::rememberCaptureDevice(const CaptureDeviceInfo& device, bool connected) {
  if (device.hasVideo && !device.name.starts_with(kCaptureCardPrefix)) {
    const std::string entry = EntryFor(device);
    LogPrintf(connected ? "AVCaptureDevice Connected: %s\n" : "AVCaptureDevice Disconnected: %s\n",
              entry.c_str());
    UserDefaults& defaults = prefs_.userDefaults();
    Array history = TextList(defaults.value("avkitHistory"));
    const bool held = Holds(history, entry);
    // Writes just when the list would change: a connected device not yet held is added, a
    // disconnected one that is held is erased. A repeated event for the same state leaves the
    // defaults alone.
    if (connected != held) {
      if (connected)
        history.push_back(Value(entry));
      else
        std::erase_if(history, [&](const Value& e) { return e.stringValue() == entry; });
      defaults.set("avkitHistory", Value(std::move(history)));
      defaults.synchronize();
    }
  }
  // Queued for devices the history leaves out as well.
  queueDeviceCheck();
}

void AppController::deviceConnected(const CaptureDeviceInfo& device) {
  rememberCaptureDevice(device, true);
}

void AppController::deviceDisconnected(const CaptureDeviceInfo& device) {
  rememberCaptureDevice(device, false);
}

void AppController::logCurrentAVCaptureDevices() {
  // Returning here keeps the stored history as it is.
  if (!hooks_.listCaptureDevices) return;  // no discovery at all
  const std::vector<CaptureDeviceInfo> devices = hooks_.listCaptureDevices();
  UserDefaults& defaults = prefs_.userDefaults();
  Array history = TextList(defaults.value("avkitHistory"));
  if (!devices.empty()) LogLine("AVCapture Video devices:");
  for (const CaptureDeviceInfo& d : devices) {
    LogPrintf("  %s:%s\n", d.name.c_str(), d.manufacturer.c_str());
    // Every device is logged, but the history takes video devices without the prefix. It is
    // checked as it grows, so a device listed twice is added once. Nothing is erased here, unlike
    // on a disconnect.
    if (d.hasVideo && !d.name.starts_with(kCaptureCardPrefix) && !Holds(history, EntryFor(d)))
      history.push_back(Value(EntryFor(d)));
  }
  defaults.set("avkitHistory", Value(std::move(history)));
  defaults.synchronize();
}

void AppController::audioDeviceChanged() {
  // Off the main thread the call posts itself there and returns, so the lists may still be old
  // when it comes back to the caller.
  if (!IsMainThread()) {
    PostToMainThread([this] { audioDeviceChanged(); });
    return;
  }
  for (const AudioChoice& choice : kAudioChoices) {
    // names and reps run in parallel: the title at an index belongs to the UID at the same index.
    // Both start with the default choice.
    Array names{Value("OS Default")};
    Array reps{Value("Default")};
    const Value list = hooks_.audioDeviceList ? hooks_.audioDeviceList(choice.output) : Value();
    if (const Array* devices = list.asArray()) {
      for (const Value& d : *devices) {
        const Value* name = d.find("deviceName");
        const Value* uid = d.find("deviceUID");
        // An incomplete device is skipped whole, or the two lists would no longer line up.
        if (!name || !uid || !name->isString() || !uid->isString()) continue;
        names.push_back(*name);
        reps.push_back(*uid);
      }
    }
    const Value rememberedName = GetPrefObject(choice.nameKey);
    const std::string uid = GetPrefString(choice.uidKey);
    // A remembered device that is not in the list stays selectable. With the name "Desk" and the
    // UID "u7" and no such pair found, the lists gain "(missing) Desk" and "u7". Name and UID must
    // both match, so a renamed device counts as missing. An empty UID, "None" and "Default" stand
    // for no particular device and are left out.
    if (rememberedName.isString() && !uid.empty() && uid != "None" && uid != "Default") {
      bool present = false;
      for (size_t i = 0; i < names.size() && !present; ++i)
        present = names[i] == rememberedName && reps[i].stringValue() == uid;
      if (!present) {
        names.push_back(Value("(missing) " + *rememberedName.asString()));
        reps.push_back(Value(uid));
      }
    }
    Value entry = prefs_.schemaEntry(choice.uidKey);
    // A choice without a schema entry is passed over; the others are still updated.
    if (!entry.isDictionary()) continue;
    entry.set("_list", Value(std::move(names)));
    entry.set("_list_reps", Value(std::move(reps)));
    if (rememberedName.isString()) entry.set("_value_name", rememberedName);
    prefs_.setSchemaEntry(choice.uidKey, std::move(entry));
  }
  // Bumped once, after all the entries are in place.
  advanceGeneration();
}

void AppController::captureConnectionRequest(const std::string& key) {
  if (!key.starts_with("VideoInput")) return;
  // "VideoInput243" gives 243, which is in range and asks the hook for preview 2. "VideoInput249"
  // is logged and dropped.
  const int input = TextIntValue(std::string_view(key).substr(std::strlen("VideoInput")));
  if (input < kFirstVideoInput || input > kLastVideoInput) {
    LogPrintf("### no preview for '%s'\n", key.c_str());
    return;
  }
  if (!hooks_.videoInputPreview) return;
  std::shared_ptr<void> preview = hooks_.videoInputPreview(input - kFirstVideoInput);
  if (preview)
    NotificationCenter::defaultCenter().post("ZeloOstrelToZvRemoteControlList", preview.get(), preview);
}

// Takes the 241-based number, not the index, and does not check its range. Without a stored
// dictionary the settings start from defaults: input 243 gets "SourceID" "2". The source lists and
// the description are set afresh on each call, replacing what was stored under those keys.
Value AppController::cameraSettings(int input) {
  UserDefaults& defaults = prefs_.userDefaults();
  Value settings = GetPrefObject("VideoInput" + std::to_string(input));
  if (!settings.isDictionary())
    settings = Value::dictionary(
        {{"SourceID", Value(std::to_string(input - kFirstVideoInput))}, {"SourceFormat", Value("ntsc")}});
  // A missing or wrongly typed list becomes an empty array, so the result always has arrays under
  // these keys.
  auto arrayOf = [&](const char* key) {
    const Value v = defaults.value(key);
    return v.isArray() ? v : Value(Array{});
  };
  settings.set("decklink_sources", arrayOf("decklinkHistory"));
  const std::string description = hooks_.videoInputDescription ? hooks_.videoInputDescription(input) : "";
  settings.set("SourceDescription", Value(description.empty() ? std::string("N/A") : description));
  settings.set("av_sources", arrayOf("avkitHistory"));
  settings.set("av_sources_live", arrayOf("avkitHistoryLive"));
  return settings;
}

void AppController::buttonAction(int tag, int value) {
  // Ignored without the log line that unknown tags get below.
  if (tag == ControllerWindow::kTagMediaReport) return;
  if (tag == kTagAudioEnabled) {
    SetIntPref("audio_enabled", value);
    return;
  }
  LogPrintf("buttonAction %d\n", tag);
}

void AppController::advanceGeneration() {
  prefs_.bumpGeneration(0, kPrefsOriginLocal);
}

}  // namespace zelo
