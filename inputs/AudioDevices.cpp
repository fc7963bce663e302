#include "inputs/AudioDevices.h"

#include <alsa/asoundlib.h>
#include <portaudio.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "core/LogPrintf.h"
#include "core/ThreadNames.h"
#include "platform/NotificationCenter.h"
#include "platform/WorkQueue.h"

namespace {

constexpr auto kHardwarePollInterval = std::chrono::seconds(1);

struct Device {
  AudioDeviceDescription d;
  std::optional<std::string> manufacturer;  // PortAudio reports none
  int alsaCard = -1;                        // the ALSA card its name carries, -1 for none
  bool present = true;
};

// Everything the notification thread touches lives for the process: the
// thread is never joined, so nothing here may be destroyed at exit.
struct State {
  std::mutex mutex;  // all of the below
  // Successful starts not yet given back. Pa_Initialize runs when this is 0, Pa_Terminate when it
  // returns to 0.
  int libraryUsers = 0;
  // PortAudio's devices as read at its last start.
  std::vector<Device> hardware;
  // Set before the read is tried, so that a library that fails to start is not started again by
  // each lookup. Clearing it asks for a new read.
  bool hardwareRead = false;
  bool hardwareStale = false;  // the card set changed while a stream held the library
  std::string hardwareDefaultOutput, hardwareDefaultInput;
  // The cards as of the last hardware read or refresh; PollHardware compares the current set with
  // it.
  std::set<std::string> alsaCards;
  // The stand-ins, in the order they were first plugged.
  std::vector<Device> nullDevices;
  std::string nullDefaultOutput;
  // Numbers by UID. Entries are not removed, so a device that leaves and comes back gets its old
  // number again.
  std::map<std::string, AudioDeviceID> ids;
  AudioDeviceID nextId = 1;
  // The lists.
  zelo::Value inputs, outputs;
  bool listsBuilt = false;
  // Makes the next GetAudioDeviceList rebuild; set when a change arrives while monitoring is off.
  bool listsStale = false;
  // No value means not looked up yet. An empty UID is not stored, so without a default device each
  // query asks the table again.
  std::optional<std::string> defaultOutput, defaultInput;
  std::map<AudioDeviceID, AudioDeviceRateListener> rateListeners;
  std::function<void()> updatePreferences;
  bool monitoring = false;

  // The notification thread's wake-ups.
  std::mutex wakeMutex;
  std::condition_variable wake;
  bool tableChanged = false;
  std::vector<AudioDeviceID> rateChanges;
  bool threadStarted = false;
};

State& S() {
  static State* state = new State;
  return *state;
}

// ---- ALSA's reports ----

// ALSA writes every device it fails to probe to standard error ("ALSA lib
// pcm.c:...: Unknown PCM ..."), about thirty lines at each start of the
// audio library on a machine without a sound card. Its reports come to our
// log instead: those of a library start are summed up in one line, later
// ones (opening a stream) are logged one by one.
constexpr size_t kAlsaTextBytes = 512;
// Separate from State::mutex, because ALSA calls the handler while StartLibraryLocked already
// holds that one; locking it a second time on the same thread would deadlock.
std::mutex gAlsaMutex;
bool gAlsaCollecting = false;
int gAlsaReports = 0;
std::string gAlsaFirstReport;

void AlsaReport(const char* file, int line, const char* function, int err, const char* format, ...) {
  char text[kAlsaTextBytes];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format ? format : "", args);
  va_end(args);
  // The extra 128 bytes are for the file, line, function and error text; snprintf cuts whatever
  // still does not fit.
  char report[kAlsaTextBytes + 128];
  std::snprintf(report, sizeof report, "%s:%d:(%s) %s%s%s", file ? file : "?", line, function ? function : "?",
                text, err ? ": " : "", err ? snd_strerror(err) : "");
  {
    std::lock_guard guard(gAlsaMutex);
    if (gAlsaCollecting) {
      if (gAlsaReports++ == 0) gAlsaFirstReport = report;
      return;
    }
  }
  LogPrintf("Audio: ALSA: %s\n", report);
}

// Called before both the card scan and the library start, since either can be the first to touch
// ALSA; the once_flag makes the second call cheap.
void InstallAlsaReports() {
  static std::once_flag once;
  std::call_once(once, [] { snd_lib_error_set_handler(AlsaReport); });
}

// Used as a pair around Pa_Initialize: true resets the count and starts collecting, false stops it
// and logs the sum. The results are copied out under the lock, and logging happens after it is
// released.
void CollectAlsaReports(bool on) {
  int reports = 0;
  std::string first;
  {
    std::lock_guard guard(gAlsaMutex);
    gAlsaCollecting = on;
    if (on) {
      gAlsaReports = 0;
      gAlsaFirstReport.clear();
      return;
    }
    reports = gAlsaReports;
    first = gAlsaFirstReport;
  }
  if (reports == 1) LogPrintf("Audio: ALSA: %s\n", first.c_str());
  if (reports > 1)
    LogPrintf("Audio: ALSA reported %d device problems while the audio library started (first: %s)\n", reports,
              first.c_str());
}

// The sound cards ALSA knows now, as "index:name"; no library start needed.
std::set<std::string> ReadAlsaCards() {
  InstallAlsaReports();
  std::set<std::string> cards;
  // -1 asks ALSA for the first card. After the last card snd_card_next sets it back to -1, which
  // ends the loop.
  int card = -1;
  while (snd_card_next(&card) == 0 && card >= 0) {
    char* name = nullptr;
    // The name is part of the entry so that a different card taking over the same index still
    // changes the set.
    std::string entry = std::to_string(card) + ":";
    if (snd_card_get_name(card, &name) == 0 && name) {
      entry += name;
      // ALSA allocates the name for the caller, who has to free it.
      std::free(name);
    }
    cards.insert(entry);
  }
  return cards;
}

bool HasCard(const std::set<std::string>& cards, int card) {
  // The colon belongs to the prefix so that card 1 does not match an entry such as "10:USB".
  const std::string prefix = std::to_string(card) + ":";
  return std::any_of(cards.begin(), cards.end(), [&](const std::string& c) { return c.rfind(prefix, 0) == 0; });
}

// PortAudio's ALSA devices end in "(hw:N,M)".
int AlsaCardOfName(const std::string& name) {
  // The last "(hw:" counts, as the card's own name may hold brackets. strtol stops at the comma:
  // "Codec (hw:1,0)" gives 1. A name without the marker, or without digits after it, gives -1.
  const size_t at = name.rfind("(hw:");
  if (at == std::string::npos) return -1;
  char* end = nullptr;
  const long card = std::strtol(name.c_str() + at + 4, &end, 10);
  if (end == name.c_str() + at + 4 || card < 0 || card > 4096) return -1;
  return static_cast<int>(card);
}

// ---- The table (State::mutex held) ----

AudioDeviceID IdForLocked(State& s, const std::string& uid) {
  // emplace leaves a known UID alone; only a new one takes the next number. Numbering starts at 1
  // because 0 means no device.
  auto [it, inserted] = s.ids.emplace(uid, 0);
  if (inserted) it->second = s.nextId++;
  return it->second;
}

bool StartLibraryLocked(State& s) {
  if (s.libraryUsers == 0) {
    InstallAlsaReports();
    CollectAlsaReports(true);
    const PaError err = Pa_Initialize();
    // Ends collecting before the error check, so a failed start also gets its ALSA summary and
    // later reports are logged one by one again.
    CollectAlsaReports(false);
    if (err != paNoError) {
      LogPrintf("Audio: the audio library did not start: %s\n", Pa_GetErrorText(err));
      return false;
    }
  }
  ++s.libraryUsers;
  return true;
}

void StopLibraryLocked(State& s) {
  // A release without a matching start is ignored instead of taking the count below zero.
  if (s.libraryUsers > 0 && --s.libraryUsers == 0) Pa_Terminate();
}

std::string UidOf(const PaDeviceInfo* info) {
  const PaHostApiInfo* api = Pa_GetHostApiInfo(info->hostApi);
  return std::string(api && api->name ? api->name : "") + ":" + (info->name ? info->name : "");
}

// With the library running.
void ReadHardwareLocked(State& s) {
  s.hardware.clear();
  s.hardwareDefaultOutput.clear();
  s.hardwareDefaultInput.clear();
  // Recorded before the device count is asked for, so even a failed count leaves the card set
  // known, and PollHardware does not repeat the read until the cards change.
  s.alsaCards = ReadAlsaCards();
  const int count = Pa_GetDeviceCount();
  if (count < 0) {
    std::fprintf(stderr, "AudioObjectGetPropertyDataSize (kAudioHardwarePropertyDevices) failed: %i\n", count);
    return;
  }
  for (int i = 0; i < count; ++i) {
    const PaDeviceInfo* info = Pa_GetDeviceInfo(i);
    if (!info) {
      std::fprintf(stderr, "AudioObjectGetPropertyData (kAudioDevicePropertyDeviceUID) failed: %i\n",
                   paInvalidDevice);
      continue;
    }
    Device dev;
    dev.d.kind = AudioDeviceKind::Hardware;
    dev.d.uid = UidOf(info);
    dev.d.name = info->name ? info->name : "";
    // Negative counts are raised to 0 before the cast, which would otherwise turn them into huge
    // unsigned values.
    dev.d.inputChannels = static_cast<uint32_t>(std::max(info->maxInputChannels, 0));
    dev.d.outputChannels = static_cast<uint32_t>(std::max(info->maxOutputChannels, 0));
    dev.d.nominalRate = info->defaultSampleRate;
    dev.d.id = IdForLocked(s, dev.d.uid);
    dev.alsaCard = AlsaCardOfName(dev.d.name);
    s.hardware.push_back(std::move(dev));
  }
  // Without a default device PortAudio answers paNoDevice, for which Pa_GetDeviceInfo returns
  // null; the UID then stays empty.
  if (const PaDeviceInfo* info = Pa_GetDeviceInfo(Pa_GetDefaultOutputDevice())) s.hardwareDefaultOutput = UidOf(info);
  if (const PaDeviceInfo* info = Pa_GetDeviceInfo(Pa_GetDefaultInputDevice())) s.hardwareDefaultInput = UidOf(info);
}

// Reads the hardware once, until RefreshHardwareLocked clears hardwareRead. When a stream holds
// the library its current device table is used; otherwise the library is started for the read
// alone and stopped again, which brings the user count back to 0.
void EnsureHardwareLocked(State& s) {
  if (s.hardwareRead) return;
  s.hardwareRead = true;
  if (s.libraryUsers > 0) {
    ReadHardwareLocked(s);
    return;
  }
  if (!StartLibraryLocked(s)) return;
  ReadHardwareLocked(s);
  StopLibraryLocked(s);
}

// The card set changed: read PortAudio again when nothing holds it, else
// drop the devices of cards that left and read again once it is free.
void RefreshHardwareLocked(State& s, const std::set<std::string>& cards) {
  if (s.libraryUsers == 0) {
    s.hardwareRead = false;
    s.hardwareStale = false;
    EnsureHardwareLocked(s);
    return;
  }
  for (Device& dev : s.hardware)
    if (dev.alsaCard >= 0 && !HasCard(cards, dev.alsaCard)) dev.present = false;
  if (std::find_if(s.hardware.begin(), s.hardware.end(), [](const Device& d) { return !d.present; }) !=
      s.hardware.end()) {
    std::erase_if(s.hardware, [](const Device& d) { return !d.present; });
  }
  // The new set is stored at once so that the next poll sees no difference. hardwareStale carries
  // the postponed restart until the last user has let go of the library.
  s.alsaCards = cards;
  s.hardwareStale = true;
}

std::vector<const Device*> PresentLocked(State& s) {
  EnsureHardwareLocked(s);
  std::vector<const Device*> out;
  for (const Device& d : s.hardware)
    if (d.present) out.push_back(&d);
  for (const Device& d : s.nullDevices)
    if (d.present) out.push_back(&d);
  return out;
}

Device* NullDeviceLocked(State& s, const std::string& uid) {
  for (Device& d : s.nullDevices)
    if (d.d.uid == uid) return &d;
  return nullptr;
}

std::string DefaultOutputUidLocked(State& s) {
  EnsureHardwareLocked(s);
  if (!s.nullDefaultOutput.empty()) {
    if (const Device* d = NullDeviceLocked(s, s.nullDefaultOutput); d && d->present) return d->d.uid;
  }
  return s.hardwareDefaultOutput;
}

Device* PlugLocked(State& s, const std::string& uid, const NullAudioDeviceConfig& config) {
  Device* dev = NullDeviceLocked(s, uid);
  if (!dev) {
    s.nullDevices.emplace_back();
    dev = &s.nullDevices.back();
    dev->d.kind = AudioDeviceKind::Null;
    dev->d.uid = uid;
    dev->d.id = IdForLocked(s, uid);
    const std::string path = uid.substr(std::char_traits<char>::length(kNullAudioDevicePrefix));
    const size_t slash = path.find_last_of('/');
    dev->d.name = "Null Output " + (slash == std::string::npos ? path : path.substr(slash + 1));
  }
  // 0 channels become 1 and 100 become 64; a rate of 0 or below becomes 48000.
  dev->d.outputChannels = std::clamp<uint32_t>(config.channels, 1, 64);
  dev->d.inputChannels = 0;
  dev->d.nominalRate = config.sampleRate > 0 ? config.sampleRate : 48000;
  dev->present = true;
  return dev;
}

// ---- The notification thread ----

void RunNotifications();

// The flag is tested and set under wakeMutex, so callers arriving together start just one thread.
void EnsureNotificationThread() {
  State& s = S();
  std::lock_guard lock(s.wakeMutex);
  if (s.threadStarted) return;
  s.threadStarted = true;
  std::thread(RunNotifications).detach();
}

void SignalTableChanged() {
  State& s = S();
  EnsureNotificationThread();
  {
    // Setting the flag under the mutex keeps it from falling between the thread's test and its
    // sleep, where the wake-up would be lost until the poll interval ends.
    std::lock_guard lock(s.wakeMutex);
    s.tableChanged = true;
  }
  s.wake.notify_all();
}

void SignalRateChanged(AudioDeviceID id) {
  State& s = S();
  EnsureNotificationThread();
  {
    std::lock_guard lock(s.wakeMutex);
    s.rateChanges.push_back(id);
  }
  s.wake.notify_all();
}

// True when the hardware part of the table changed.
bool PollHardware() {
  State& s = S();
  // Read before the lock is taken, so the card queries do not hold up other users of the table.
  const std::set<std::string> cards = ReadAlsaCards();
  std::lock_guard lock(s.mutex);
  if (!s.hardwareRead) return false;  // read at first use, with the cards of then
  // A postponed refresh is due as soon as the library is free, even though the cards match the
  // stored set by then.
  const bool freeAgain = s.hardwareStale && s.libraryUsers == 0;
  if (cards == s.alsaCards && !freeAgain) return false;
  RefreshHardwareLocked(s, cards);
  return true;
}

void RunNotifications() {
  SetCurrentThreadName("audio devices");
  State& s = S();
  for (;;) {
    bool table = false;
    std::vector<AudioDeviceID> rates;
    {
      std::unique_lock lock(s.wakeMutex);
      // Returns at once for a signal and after one second without one; the card poll below follows
      // in both cases.
      s.wake.wait_for(lock, kHardwarePollInterval, [&] { return s.tableChanged || !s.rateChanges.empty(); });
      // Both are taken over under the lock, so what arrives later waits for the next round.
      // Several table signals in between end in a single rebuild.
      table = std::exchange(s.tableChanged, false);
      rates.swap(s.rateChanges);
    }
    bool monitoring = false;
    {
      std::lock_guard lock(s.mutex);
      monitoring = s.monitoring;
    }
    if (monitoring && PollHardware()) table = true;
    if (table) {
      if (monitoring) {
        audioDevListChangedProc();
      } else {
        std::lock_guard lock(s.mutex);
        // While nobody monitors, nothing is rebuilt or posted; the caches are dropped and the next
        // query fills them.
        s.listsStale = true;
        s.defaultOutput.reset();
        s.defaultInput.reset();
      }
    }
    for (AudioDeviceID id : rates) {
      // The listener is copied out and called without the mutex, so it may add or remove listeners
      // or query the device itself.
      AudioDeviceRateListener listener;
      {
        std::lock_guard lock(s.mutex);
        if (auto it = s.rateListeners.find(id); it != s.rateListeners.end()) listener = it->second;
      }
      if (listener) listener(id);
    }
  }
}

void LogList(const char* heading, const zelo::Value& list) {
  const zelo::Array* devices = list.asArray();
  if (!devices || devices->empty()) return;
  LogLine(heading);
  for (const zelo::Value& d : *devices)
    LogPrintf("  %s:%s\n", d["deviceName"].stringValue().c_str(), d["deviceManufacturer"].stringValue().c_str());
}

}  // namespace

// ---- The library ----

bool AcquireAudioLibrary() {
  // Each true result needs one ReleaseAudioLibrary; a false one has not been counted and needs
  // none.
  State& s = S();
  std::lock_guard guard(s.mutex);
  return StartLibraryLocked(s);
}

void ReleaseAudioLibrary() {
  State& s = S();
  std::lock_guard guard(s.mutex);
  StopLibraryLocked(s);
}

// ---- The lists ----

zelo::Value BuildAudioDeviceList(bool outputs) {
  State& s = S();
  zelo::Array list;
  {
    // This scope must end before the default lookup below, which locks the same non-recursive
    // mutex.
    std::lock_guard lock(s.mutex);
    for (const Device* dev : PresentLocked(s)) {
      const uint32_t channels = outputs ? dev->d.outputChannels : dev->d.inputChannels;
      // A device with channels both ways appears in both lists, one with none in this direction is
      // left out.
      if (channels == 0) continue;
      const std::string manufacturer = zelo::AudioDeviceManufacturer(dev->manufacturer, dev->d.name);
      zelo::Dictionary entry;
      entry["deviceUID"] = zelo::Value(dev->d.uid);
      entry["deviceName"] = zelo::Value(zelo::DecorateAudioDeviceName(dev->d.name, dev->d.uid, manufacturer));
      entry["deviceManufacturer"] = zelo::Value(manufacturer);
      list.push_back(zelo::Value(std::move(entry)));
    }
  }
  // Fills the cache of this direction's default.
  if (outputs)
    GetDefaultAudioOutputDeviceUID();
  else
    GetDefaultAudioInputDeviceUID();
  return zelo::Value(std::move(list));
}

int audioDevListChangedProc() {
  State& s = S();
  LogLine("audioDevListChangedProc");
  zelo::Value inputs = BuildAudioDeviceList(false);
  LogList("Audio Input devices:", inputs);
  zelo::Value outputs = BuildAudioDeviceList(true);
  LogList("Audio Output devices:", outputs);
  std::function<void()> update;
  {
    // Both lists are built before the lock is taken, because BuildAudioDeviceList locks the mutex
    // itself, and are then stored in one step. Building also filled the default caches, hence the
    // resets below.
    std::lock_guard lock(s.mutex);
    s.inputs = std::move(inputs);
    s.outputs = std::move(outputs);
    s.listsBuilt = true;
    s.listsStale = false;
    // Observers must see the new defaults.
    s.defaultOutput.reset();
    s.defaultInput.reset();
    // Copied so that it can be queued after the mutex is released. Posting comes first, so
    // observers on this thread have run before the pop-ups are queued for refilling.
    update = s.updatePreferences;
  }
  zelo::NotificationCenter::defaultCenter().post(kAudioDeviceListChangedNotification);
  if (update) zelo::MainQueue::async(update);
  return 0;
}

zelo::Value GetAudioDeviceList(bool outputs) {
  State& s = S();
  {
    std::lock_guard lock(s.mutex);
    if (s.listsBuilt && !s.listsStale) return outputs ? s.outputs : s.inputs;
  }
  zelo::Value inputs = BuildAudioDeviceList(false);
  zelo::Value outputList = BuildAudioDeviceList(true);
  // Locked again only for storing, since building takes the mutex itself. Both directions are
  // built together because one pair of flags covers them.
  std::lock_guard lock(s.mutex);
  s.inputs = std::move(inputs);
  s.outputs = std::move(outputList);
  s.listsBuilt = true;
  s.listsStale = false;
  return outputs ? s.outputs : s.inputs;
}

std::string GetAudioDeviceNameForUID(const std::string& uid, bool outputs) {
  if (uid == "None") return "None";
  const zelo::Value list = GetAudioDeviceList(outputs);
  if (const zelo::Array* devices = list.asArray()) {
    for (const zelo::Value& d : *devices) {
      const zelo::Value* u = d.find("deviceUID");
      const zelo::Value* n = d.find("deviceName");
      if (u && n && u->stringValue() == uid) return n->stringValue();
    }
  }
  return "";
}

std::string GetDefaultAudioOutputDeviceUID() {
  State& s = S();
  std::lock_guard lock(s.mutex);
  if (s.defaultOutput) return *s.defaultOutput;
  const std::string uid = DefaultOutputUidLocked(s);
  if (uid.empty()) return "";  // nothing is cached then
  s.defaultOutput = uid;
  return uid;
}

std::string GetDefaultAudioInputDeviceUID() {
  State& s = S();
  std::lock_guard lock(s.mutex);
  if (s.defaultInput) return *s.defaultInput;
  EnsureHardwareLocked(s);
  if (s.hardwareDefaultInput.empty()) return "";
  s.defaultInput = s.hardwareDefaultInput;
  return *s.defaultInput;
}

void StartAudioDeviceListMonitoring() {
  State& s = S();
  {
    std::lock_guard lock(s.mutex);
    // Set before the thread is started, so its first round already polls the cards.
    s.monitoring = true;
  }
  EnsureNotificationThread();
  audioDevListChangedProc();
}

void SetUpdatePreferencesHook(std::function<void()> hook) {
  State& s = S();
  std::lock_guard lock(s.mutex);
  s.updatePreferences = std::move(hook);
}

zelo::AudioDevicePopUpItems FillAudioDevicePopUp(const std::string& uid, bool outputs, bool rebuild) {
  zelo::Value list;
  if (rebuild) {
    list = BuildAudioDeviceList(outputs);
    State& s = S();
    // Only the direction asked for is replaced. listsBuilt is left alone, because the other list
    // may not have been built yet.
    std::lock_guard lock(s.mutex);
    (outputs ? s.outputs : s.inputs) = list;
  } else {
    list = GetAudioDeviceList(outputs);
  }
  zelo::AudioDevicePopUpItems popUp;
  popUp.items.push_back({"None", "None"});
  if (const zelo::Array* devices = list.asArray()) {
    for (size_t i = 0; i < devices->size(); ++i) {
      const zelo::Value& d = (*devices)[i];
      const std::string deviceUid = d["deviceUID"].stringValue();
      popUp.items.push_back({d["deviceName"].stringValue(), deviceUid});
      // Item 0 is "None", so the first device gives 1. The test on selected keeps the first of
      // several equal UIDs; a UID no device has leaves -1, not the index of "None".
      if (popUp.selected < 0 && deviceUid == uid) popUp.selected = static_cast<int>(i) + 1;
    }
  }
  return popUp;
}

zelo::AudioDevicePopUpItems RefreshAudioDevicePopUp(const std::string& uid, bool outputs) {
  return FillAudioDevicePopUp(uid, outputs, true);
}

// ---- Devices by number ----

AudioDeviceID AudioDeviceForUID(const std::string& uid) {
  if (uid.empty()) return 0;
  State& s = S();
  bool plugged = false;
  AudioDeviceID id = 0;
  {
    std::lock_guard lock(s.mutex);
    for (const Device* dev : PresentLocked(s))
      if (dev->d.uid == uid) {
        id = dev->d.id;
        break;
      }
    if (id == 0 && uid.rfind(kNullAudioDevicePrefix, 0) == 0 && !NullDeviceLocked(s, uid)) {
      id = PlugLocked(s, uid, {})->d.id;
      plugged = true;
    }
  }
  if (plugged) SignalTableChanged();
  return id;
}

std::optional<AudioDeviceDescription> DescribeAudioDevice(AudioDeviceID id) {
  if (id == 0) return std::nullopt;
  State& s = S();
  std::lock_guard lock(s.mutex);
  for (const Device* dev : PresentLocked(s))
    if (dev->d.id == id) return dev->d;
  return std::nullopt;
}

std::vector<AudioDeviceCardInfo> ListAudioDevicesWithCards() {
  State& s = S();
  std::lock_guard lock(s.mutex);
  std::vector<AudioDeviceCardInfo> out;
  for (const Device* dev : PresentLocked(s)) out.push_back({dev->d, dev->alsaCard});
  return out;
}

int GetAudioDeviceNominalRate(AudioDeviceID id, double* rate) {
  const std::optional<AudioDeviceDescription> d = DescribeAudioDevice(id);
  if (!d) return kAudioDeviceUnknown;
  if (rate) *rate = d->nominalRate;
  return 0;
}

int AddAudioDeviceRateListener(AudioDeviceID id, AudioDeviceRateListener listener) {
  if (!DescribeAudioDevice(id)) return kAudioDeviceUnknown;
  State& s = S();
  {
    std::lock_guard lock(s.mutex);
    // Replaces an earlier listener of the same device. The presence check above takes the mutex
    // itself and so has to come before this lock.
    s.rateListeners[id] = std::move(listener);
  }
  EnsureNotificationThread();
  return 0;
}

int RemoveAudioDeviceRateListener(AudioDeviceID id) {
  State& s = S();
  std::lock_guard lock(s.mutex);
  return s.rateListeners.erase(id) ? 0 : kAudioDeviceUnknown;
}

// ---- The stand-ins ----

std::string PlugNullAudioDevice(const std::string& path, NullAudioDeviceConfig config) {
  const std::string uid = kNullAudioDevicePrefix + path;
  {
    State& s = S();
    std::lock_guard lock(s.mutex);
    PlugLocked(s, uid, config);
  }
  SignalTableChanged();
  return uid;
}

void UnplugNullAudioDevice(const std::string& uid) {
  {
    State& s = S();
    std::lock_guard lock(s.mutex);
    Device* dev = NullDeviceLocked(s, uid);
    // An unknown or already unplugged UID returns without a signal, so a repeated call causes no
    // rebuild.
    if (!dev || !dev->present) return;
    dev->present = false;
  }
  SignalTableChanged();
}

void SetNullAudioDeviceNominalRate(const std::string& uid, double rate) {
  AudioDeviceID id = 0;
  {
    State& s = S();
    std::lock_guard lock(s.mutex);
    Device* dev = NullDeviceLocked(s, uid);
    if (!dev || rate <= 0 || dev->d.nominalRate == rate) return;
    dev->d.nominalRate = rate;
    if (dev->present) id = dev->d.id;
  }
  if (id) SignalRateChanged(id);
}

void SetNullDefaultAudioOutput(const std::string& uid) {
  {
    State& s = S();
    std::lock_guard lock(s.mutex);
    // The UID is not looked up here: one that is not plugged in is stored all the same and counts
    // once it is.
    if (s.nullDefaultOutput == uid) return;
    s.nullDefaultOutput = uid;
  }
  SignalTableChanged();
}
