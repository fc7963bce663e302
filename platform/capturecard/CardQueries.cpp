/*
 * Turns the devices of the registered backend into plain lists, and keeps those lists and a
 * history of inputs in the user defaults as devices arrive and leave. A list query also installs
 * the notification callback, so the first query starts the discovery. The callback counts the
 * change, lists both directions afresh, stores them, updates the history and runs the hooks last.
 * Input queries that name no device are answered from that stored copy; passing a device forces a
 * walk of the backend. The backend and the hooks are copied out under their mutexes and called
 * after release.
 */
#include "platform/capturecard/CardQueries.h"

#include <mutex>

#include "core/LogPrintf.h"
#include "core/StringFormat.h"
#include "core/TnLog.h"
#include "core/UserDefaults.h"
#include "core/ValueNumbers.h"
#include "platform/WorkQueue.h"

namespace zelo::card {
namespace {

constexpr const char* kUnknownDeviceName = "Unknown BMD Device";
constexpr const char* kUnknownModelName = "Unknown Blackmagic Device";
constexpr const char* kModeListError = "ERROR: BMD display_modes get mode or name failed!";
// A stored history longer than this is not trusted.
constexpr size_t kMaxHistoryEntries = 8;

std::mutex gApiMutex;
ApiPtr gApi;

// Counts notices, not devices: one device leaving and coming back adds 2.
std::atomic<uint64_t> gDeviceChanges{0};

std::mutex gHooksMutex;
DeckLinkDiscoveryHooks gHooks;

// Returns a copy so that hooks run with the mutex free; a hook that registered new hooks under the
// lock would deadlock.
DeckLinkDiscoveryHooks Hooks() {
  std::lock_guard l(gHooksMutex);
  return gHooks;
}

// The discovery of the backend in use, made once for it (lists are asked
// from the main thread and the notification thread at once), and the one
// callback, which lives for the process.
std::mutex gDiscoveryMutex;
// Only compared with the current backend, never dereferenced, and it does not keep that backend
// alive.
Api* gDiscoveryApi = nullptr;
std::shared_ptr<Discovery> gDiscovery;

// Hands out the same pointer for the whole process, which lets a backend recognise a repeated
// install by comparing pointers.
std::shared_ptr<DeckLinkDiscovery> DiscoveryCallback() {
  static const std::shared_ptr<DeckLinkDiscovery> callback = std::make_shared<DeckLinkDiscovery>();
  return callback;
}

// Runs on every list query made with a backend. The install result is ignored: the list is still
// built, and the next query tries again.
void AskForNotifications(const ApiPtr& api) {
  std::shared_ptr<Discovery> discovery;
  {
    std::lock_guard l(gDiscoveryMutex);
    // A null discovery is not remembered as an answer; the backend is asked again next time.
    if (gDiscoveryApi != api.get() || !gDiscovery) {
      gDiscovery = api->discovery();
      gDiscoveryApi = api.get();
    }
    discovery = gDiscovery;
  }
  if (discovery) (void)discovery->installDeviceNotifications(DiscoveryCallback());
}

// Reverses FourCC, top byte first: 0x48703330 gives "Hp30". A zero byte ends the text, so code 0
// gives an empty string.
std::string ModeText(uint32_t code) {
  std::string s;
  for (int shift = 24; shift >= 0; shift -= 8) {
    const char c = static_cast<char>((code >> shift) & 0xFF);
    if (c == 0) break;
    s.push_back(c);
  }
  return s;
}

// The stored list without entries of the wrong type.
Value DictionariesOf(const Value& stored) {
  // The caller must have checked that stored is an array; the pointer is used without a test.
  Array out;
  for (const Value& e : *stored.asArray())
    if (e.isDictionary()) out.push_back(e);
  return Value(std::move(out));
}

// The stored history as mutable copies; a missing one, one that is not a
// list, or one too long to be ours starts empty.
Array LoadHistory(UserDefaults& defaults) {
  const Value stored = defaults.value("decklinkHistory");
  Array out;
  // The limit covers the list as a whole: eight entries are loaded, nine give an empty history.
  if (const Array* a = stored.asArray(); a && a->size() <= kMaxHistoryEntries)
    for (const Value& e : *a)
      if (e.isDictionary()) out.push_back(e);
  return out;
}

void StoreLists(UserDefaults& defaults, const DevicePtr& device) {
  // The device is passed on purpose: without it the input query would return the stored list and
  // write it back unchanged.
  defaults.set("decklinkInputs", ListDeckLinkInterfaces(kDeckLinkInputs, device));
  defaults.set("decklinkOutputs", ListDeckLinkInterfaces(kDeckLinkOutputs, device));
  defaults.synchronize();
}

// Counts the change and tells the screens of the device, when it has an id.
void DeviceChangeStep(const DevicePtr& device) {
  // Counted before the id is looked at, so a device without an id still moves the counter.
  gDeviceChanges.fetch_add(1);
  const uint64_t id = GetDeckLinkDeviceID(device);
  if (id == 0) return;
  if (auto hook = Hooks().deviceChanged) hook(id);
}

// Must follow the writes to the user defaults, because the hooks may read them. The inputs refresh
// on the calling thread; only the preferences go to the main queue.
void AfterChange() {
  const DeckLinkDiscoveryHooks hooks = Hooks();
  if (hooks.refreshBlackmagicInputs) hooks.refreshBlackmagicInputs();
  if (hooks.updatePreferences) MainQueue::async(hooks.updatePreferences);
}

}  // namespace

void SetCaptureCardApi(ApiPtr api) {
  std::lock_guard l(gApiMutex);
  gApi = std::move(api);
}

ApiPtr CaptureCardApi() {
  std::lock_guard l(gApiMutex);
  return gApi;
}

uint64_t GetDeckLinkDeviceID(const DevicePtr& device) {
  if (!device) return 0;
  const std::shared_ptr<Attributes> a = device->attributes();
  if (!a) return 0;
  int64_t id = 0;
  // A persistent id that reads as 0 counts as missing and falls through to the topological id.
  if (a->integer(kAttrPersistentId, &id) == kOk && id != 0) return static_cast<uint64_t>(id);
  id = 0;
  if (a->integer(kAttrTopologicalId, &id) == kOk) return static_cast<uint64_t>(id);
  return 0;
}

std::string GetDeckLinkModelName(const DevicePtr& device) {
  std::string name;
  if (device && device->modelName(&name) == kOk && !name.empty()) return name;
  return kUnknownModelName;
}

bool IsDeckLinkDuplexActive(const DevicePtr& device) {
  if (!device) return false;
  const std::shared_ptr<Attributes> a = device->attributes();
  int64_t duplex = 0;
  if (!a || a->integer(kAttrDuplex, &duplex) != kOk) return false;
  // The state is a four-character code carried in a 64-bit integer, hence the narrowing. Anything
  // readable other than inactive counts as active, half duplex included.
  return static_cast<uint32_t>(duplex) != kDuplexInactive;
}

// The device does not filter the result. It only decides whether inputs come from the store or
// from the backend.
Value ListDeckLinkInterfaces(int direction, const DevicePtr& device) {
  const ApiPtr api = CaptureCardApi();
  if (!api) return Value(Array{});
  // Comes before the early return below, so a program that only reads stored inputs still gets
  // notifications.
  AskForNotifications(api);
  const bool inputs = direction == kDeckLinkInputs;
  if (inputs && !device) {
    const Value stored = UserDefaults::standard().value("decklinkInputs");
    if (stored.isArray()) return DictionariesOf(stored);
  }
  std::vector<DevicePtr> devices;
  if (api->devices(&devices) != kOk) return Value(Array{});
  Array out;
  std::string error;
  int64_t deviceIndex = -1;
  for (const DevicePtr& d : devices) {
    // Advances for skipped devices too, unlike the position in the result. If the second of three
    // devices has no input, the third gets device_index 2 and input_index 1.
    ++deviceIndex;
    if (!d) continue;
    std::string name;
    if (d->displayName(&name) != kOk || name.empty()) name = kUnknownDeviceName;
    std::vector<DisplayMode> modes;
    Result modesResult = kFail;
    // Stays empty when the device lacks the interface, which is the test made below. The lambda
    // holds the interface by value and so keeps it alive.
    std::function<Result(uint32_t, bool*)> supports;
    if (inputs) {
      const InputPtr in = d->input();
      if (in) {
        modesResult = in->displayModes(&modes);
        supports = [in](uint32_t mode, bool* ok) {
          return in->doesSupportVideoMode(kConnectionUnspecified, mode, kPixelFormatUnspecified, kConversionNone, 0,
                                          ok);
        };
      }
    } else {
      const OutputPtr o = d->output();
      if (o) {
        modesResult = o->displayModes(&modes);
        supports = [o](uint32_t mode, bool* ok) {
          return o->doesSupportVideoMode(kConnectionUnspecified, mode, kPixelFormat2vuy, kConversionNone, 0, ok);
        };
      }
    }
    if (!supports) {
      // Only the first error is kept, and it is logged only where a list ends up empty.
      if (error.empty()) error = StringWithFormat("BMD QueryInterface err %d", 1);
      continue;
    }
    const uint64_t id = GetDeckLinkDeviceID(d);
    // Inactive devices are logged but still listed.
    if (!IsDeckLinkDuplexActive(d))
      LogPrintf("##   BMD device %llu is not active for %s in this profile\n", static_cast<unsigned long long>(id),
                inputs ? "input" : "output");
    // A failed mode query drops the device from the result, whereas a device whose modes are all
    // unsupported stays in it with an active value of 0.
    if (modesResult != kOk) continue;
    Array list;
    for (const DisplayMode& m : modes) {
      bool supported = false;
      if (supports(m.mode, &supported) != kOk || !supported) continue;
      if (m.name.empty() || m.mode == 0) {
        if (error.empty()) error = kModeListError;
        continue;
      }
      list.push_back(Value::dictionary({{"mode", ModeText(m.mode)},
                                        {"name", m.name},
                                        {"deckLinkWidth", static_cast<int64_t>(m.width)},
                                        {"deckLinkHeight", static_cast<int64_t>(m.height)}}));
    }
    if (!error.empty() && list.empty()) LogAtLevel(kLogWarning, "%s", error.c_str());
    const bool active = !list.empty();
    const int64_t position = static_cast<int64_t>(out.size());
    out.push_back(Value::dictionary({{"device_name", name},
                                     {"device_index", deviceIndex},
                                     {inputs ? "input_index" : "output_index", position},
                                     {"DeckLinkUID", std::to_string(id)},
                                     {"display_modes", Value(std::move(list))},
                                     {inputs ? "input_active" : "output_active", static_cast<int64_t>(active)}}));
  }
  if (!error.empty() && out.empty()) LogAtLevel(kLogWarning, "%s", error.c_str());
  return Value(std::move(out));
}

uint64_t ZeloDeckLinkDeviceChanges() {
  return gDeviceChanges.load();
}

void SetDeckLinkDiscoveryHooks(DeckLinkDiscoveryHooks hooks) {
  std::lock_guard l(gHooksMutex);
  gHooks = std::move(hooks);
}

DeckLinkDiscoveryHooks GetDeckLinkDiscoveryHooks() {
  return Hooks();
}

Result DeckLinkDiscovery::deviceArrived(const DevicePtr& device) {
  const DevicePtr held = device;  // kept for the whole notice
  DeviceChangeStep(held);
  const uint64_t id = GetDeckLinkDeviceID(held);
  LogPrintf("DeckLink Device Connected: %s, %llu\n", GetDeckLinkModelName(held).c_str(),
            static_cast<unsigned long long>(id));
  UserDefaults& defaults = UserDefaults::standard();
  StoreLists(defaults, held);
  Array history = LoadHistory(defaults);
  // Numbers the new entries: with two loaded, the first two additions get SourceID "2" and "3",
  // matching their positions.
  const size_t before = history.size();
  size_t added = 0;
  // Reads back what StoreLists just wrote, so the merge covers every listed input, not only the
  // one that arrived.
  const Value inputs = defaults.value("decklinkInputs");
  if (const Array* list = inputs.asArray())
    for (const Value& input : *list) {
      if (!input.isDictionary()) continue;
      const uint64_t uid = ValueUInt64(input["DeckLinkUID"]);
      bool known = false;
      for (Value& entry : history)
        if (ValueUInt64(entry["DeckLinkUID"]) == uid) {
          entry.set("online", Value("1"));
          entry.set("display_modes", input["display_modes"]);
          known = true;
        }
      if (known) continue;
      history.push_back(Value::dictionary({{"DeckLinkUID", input["DeckLinkUID"].isString()
                                                               ? input["DeckLinkUID"]
                                                               : Value(std::to_string(uid))},
                                           {"device_name", input["device_name"].stringValue()},
                                           {"display_modes", input["display_modes"]},
                                           {"online", "1"},
                                           {"SourceID", std::to_string(before + added)}}));
      ++added;
    }
  defaults.set("decklinkHistory", Value(std::move(history)));
  defaults.synchronize();
  AfterChange();
  return kOk;
}

Result DeckLinkDiscovery::deviceRemoved(const DevicePtr& device) {
  DeviceChangeStep(device);
  const uint64_t id = GetDeckLinkDeviceID(device);
  LogPrintf("DeckLink Device Disconnected: %s, %llu\n", GetDeckLinkModelName(device).c_str(),
            static_cast<unsigned long long>(id));
  UserDefaults& defaults = UserDefaults::standard();
  StoreLists(defaults, device);
  Array history = LoadHistory(defaults);
  // The entry stays in the history with its SourceID; only its online mark changes, and a later
  // arrival with the same id sets it back to "1".
  for (Value& entry : history)
    if (ValueUInt64(entry["DeckLinkUID"]) == id) {
      entry.set("online", Value("0"));
      break;
    }
  defaults.set("decklinkHistory", Value(std::move(history)));
  defaults.synchronize();
  AfterChange();
  return kOk;
}

}  // namespace zelo::card
