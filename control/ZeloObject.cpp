/*
 * Keeps a client's picture of one server. setGeneralStatus stores each incoming record, and the
 * getters read that copy back, several of them only after a first arrival or while the server
 * runs. Differences step counters in changes_, and some also raise a waiting flag that
 * setGeneralStatusArrived turns into a single true result. Preferences are pulled: addPolledPref
 * registers a name and requests it, updatePolledPrefsWithGracePeriod repeats the request, and an
 * entry is current once its generation equals prefUpdates_. Mixes and mix images build on that
 * polling. Hooks, messenger and feedback settings are shared by all objects.
 */
#include "control/ZeloObject.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <unordered_set>

#include "control/LayerProgress.h"
#include "control/NetworkInterfaceManager.h"
#include "control/ServerClock.h"
#include "core/LogPrintf.h"
#include "core/UserDefaults.h"
#include "platform/NotificationCenter.h"
#include "platform/WorkQueue.h"
#include "show/ZvPatchCommon.h"

namespace zelo {

namespace {

constexpr double kAddressChangeWindow = 5.0;
// Counts only changes that came within kAddressChangeWindow of the previous one, so a server that
// moves now and then does not reach it.
constexpr uint32_t kAddressChangeWarningCount = 11;
constexpr double kInterfaceForgetAge = 3.0;
constexpr double kPollRepeatSeconds = 1.0;
constexpr double kPollUnwantedSeconds = 10.0;
constexpr double kOwnWriteWindow = 5.0;
// A bit within the preference generation, not a whole value. setGeneralStatus tests it to tell the
// echo of our own write from another change.
constexpr uint32_t kRemoteWriteGeneration = 0x40;
constexpr double kMixImageRetrySeconds = 5.0;
constexpr double kFreshImageSeconds = 5.0;
constexpr double kFeedbackSpeedupSeconds = 3600.0;
constexpr int kMaxLayerPage = 4;

std::mutex gHooksLock;
ServerModelHooks gHooks;
// Not owned: nothing here deletes the messenger, so whoever registers it must keep it alive, or
// register null before destroying it. Callers test for null and then send nothing.
std::atomic<ServerMessenger*> gMessenger{nullptr};

// Every server object alive, so that a notification's sender can be told
// apart from other senders (the application's controller, say).
std::mutex gLiveObjectsLock;
std::unordered_set<const void*> gLiveObjects;

std::atomic<bool> gLiveImageFeedback{false};
std::mutex gFeedbackLock;
bool gFeedbackSpeedup = false;
double gFeedbackSpeedupSince = 0;
bool gFeedbackAlertShown = false;

// Returns a copy so that the callbacks run without gHooksLock held; a hook may then register new
// hooks without deadlocking.
ServerModelHooks Hooks() {
  std::lock_guard lock(gHooksLock);
  return gHooks;
}

// Reads a fixed-size character field that may fill all its n bytes and so have no terminator;
// strnlen keeps the read inside the field.
std::string CText(const char* p, size_t n) {
  return std::string(p, strnlen(p, n));
}

// Compares just the fields that describe how the server is set up. Values that move all the time,
// such as time code or layer positions, are left out, or nearly every status would count as a
// major change.
bool StatusIdentityDiffers(const ServerStatusRecord& a, const ServerStatusRecord& b) {
  return a.universe[0] != b.universe[0] || a.universe[1] != b.universe[1] || a.profile != b.profile ||
         a.expanded != b.expanded || a.layercount != b.layercount || a.portrait != b.portrait ||
         a.vMajor != b.vMajor || a.vMinor != b.vMinor || a.DMX_MasterCount != b.DMX_MasterCount;
}

}  // namespace

// Flags combine, and each one set steps its counter once. The mask 0xD3 covers address, state,
// server, network and name, so 0x41 steps address and network and also waits for a status, while
// 0x08 steps prefsDict alone.
void AddServerChanges(ServerChanges& c, uint32_t flags) {
  if (flags & kChangeAddress) ++c.address;
  if (flags & kChangeState) ++c.state;
  if (flags & kChangeImage) ++c.image;
  if (flags & kChangePrefsDict) ++c.prefsDict;
  if (flags & kChangeServer) ++c.server;
  if (flags & kChangeGeneralStatusMajor) ++c.generalStatusMajorChangeIncrement;
  if (flags & kChangeNetwork) ++c.network;
  if (flags & kChangeName) ++c.name;
  if (flags & kChangesWaitingForStatus) c._waitingForGeneralStatus = 1;
}

void SetServerModelHooks(ServerModelHooks hooks) {
  std::lock_guard lock(gHooksLock);
  gHooks = std::move(hooks);
}

void SetServerMessenger(ServerMessenger* messenger) {
  gMessenger.store(messenger);
}

ServerMessenger* CurrentServerMessenger() {
  return gMessenger.load();
}

// ---- Creation and identity ----

ZeloObject::ZeloObject() {
  // Fills just the first kServerDetailLayers slots of the larger layerImages_ array; the rest stay
  // null, which is why layerImageAtIndex uses the same bound.
  for (int i = 0; i < kServerDetailLayers; ++i) layerImages_[i] = std::make_shared<ZeloImage>(i);
  for (int i = 0; i < kServerMasterImages; ++i) masterImages_[i] = std::make_shared<ZeloImage>(i);
  std::lock_guard lock(gLiveObjectsLock);
  gLiveObjects.insert(this);
}

ZeloObject::ZeloObject(const std::string& name) : ZeloObject() {
  name_ = name;
}

ZeloObject::~ZeloObject() {
  std::lock_guard lock(gLiveObjectsLock);
  gLiveObjects.erase(this);
}

// Looks the pointer up without dereferencing it, so it may be asked about an object that is
// already gone or is of another type. The answer holds for the moment of the call; it does not
// keep the object alive.
bool ZeloObject::isServerObject(const void* object) {
  if (!object) return false;
  std::lock_guard lock(gLiveObjectsLock);
  return gLiveObjects.count(object) != 0;
}

std::string ZeloObject::name() const {
  std::lock_guard lock(lock_);
  return name_;
}

void ZeloObject::setName(const std::string& name) {
  std::lock_guard lock(lock_);
  name_ = name;
}

// Takes lock_ through name(), and the mutex is not recursive, so this must not be called with
// lock_ held.
std::string ZeloObject::description() const {
  char text[96];
  std::snprintf(text, sizeof text, "ZeloObject:[%s] IP:%08x TCP:%d (%s) ", active_ ? "Y" : "N", address_, tcpPort_,
                isRunning_ ? "Running" : "Idle");
  return text + name();
}

std::string ZeloObject::addressString() const {
  if (address_ == 0) return "";
  char text[20];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", address_ >> 24, (address_ >> 16) & 0xFF, (address_ >> 8) & 0xFF,
                address_ & 0xFF);
  return text;
}

// Gaining a first address is not counted as a move, but replacing a nonzero one is. The move is
// timed against the previous move, so the first after a quiet spell only starts the clock, and
// quick ones after it raise addressChangeCount_.
void ZeloObject::setAddress(uint32_t address, uint32_t realEthernetAddress) {
  realEthernetAddress_ = realEthernetAddress;
  const double now = ServerNow();
  if (address_ != 0 && address_ != address) {
    // Saved before address_ is overwritten below, since the warning shows both addresses.
    oldAddr_ = address_;
    const double since = now - addressChangeTime_;
    if (since > 0 && since < kAddressChangeWindow) ++addressChangeCount_;
    addressChangeTime_ = now;
  }
  if (address_ != address) addChanges(kChangeAddress);
  address_ = address;
  // The flag itself follows in the service's address bookkeeping.
  if (ZeloNetworkInterface::networkInterface().isLocalAddress(address) != isLocalIP_) addChanges(kChangeAddress);
}

// The count is cleared here, not in setAddress, and only when it has reached the limit and the
// last move is 5 seconds old or more. Until then each call returns the warning again, so it lasts
// as long as the address keeps flipping.
std::optional<std::string> ZeloObject::addressChangeWarning() {
  if (addressChangeCount_ < kAddressChangeWarningCount) return std::nullopt;
  const double since = ServerNow() - addressChangeTime_;
  if (!(since > 0 && since < kAddressChangeWindow)) {
    addressChangeCount_ = 0;
    return std::nullopt;
  }
  char text[256];
  std::snprintf(text, sizeof text,
                "Warning: Do 2 Zeloes have same Name?\nCheck Mac System Preferences -> Sharing.\n(2 IP addr "
                "%u.%u.%u.%u & %u.%u.%u.%u)",
                oldAddr_ >> 24, (oldAddr_ >> 16) & 0xFF, (oldAddr_ >> 8) & 0xFF, oldAddr_ & 0xFF, address_ >> 24,
                (address_ >> 16) & 0xFF, (address_ >> 8) & 0xFF, address_ & 0xFF);
  return std::string(text);
}

// ---- Interfaces ----

void ZeloObject::setEthIfName(const std::optional<std::string>& name) {
  if (!name || !ethIfName_) {
    changes_._waitingForGeneralStatus = 1;
    ++changes_.network;
  }
  ethIfName_ = name;
}

// Keeps the last time each interface was heard on. Say en0 is heard at 100 and en1 at 102: the set
// grows, 0x41 is returned and multipleInterfaces_ becomes 102. When en1 is heard again at 105.5,
// en0 is 5.5 seconds old, so it is dropped, 0x41 is returned again and multipleInterfaces_ goes
// back to 0.
uint32_t ZeloObject::updateEthIfNames(const std::optional<std::string>& name) {
  uint32_t result = 0;
  const double now = ServerNow();
  if (!name) {
    if (!ethIfNames_.empty()) result = kChangeAddress | kChangeNetwork;
    ethIfNames_.clear();
  } else {
    // Looked up before the new time is written below, because afterwards the name would be found
    // every time.
    const bool known = ethIfNames_.count(*name) != 0;
    for (auto it = ethIfNames_.begin(); it != ethIfNames_.end(); ++it) {
      if (it->first == *name) continue;
      const double age = now - it->second;
      // A negative age means the clock has stepped back; such an entry is dropped too, as it might
      // otherwise not age out for a long time.
      if (age < 0 || age > kInterfaceForgetAge) {
        // The erase invalidates the iterator, so the loop has to stop here. Other stale names go
        // on later calls.
        ethIfNames_.erase(it);
        result = kChangeAddress | kChangeNetwork;
        break;  // one removal per call
      }
    }
    if (!known) result = kChangeAddress | kChangeNetwork;
    ethIfNames_[*name] = now;
  }
  if (ethIfNames_.size() > 1) {
    // Keeps the time at which a second interface first appeared; later calls leave it alone until
    // the set shrinks to one or none.
    if (multipleInterfaces_ == 0) multipleInterfaces_ = now;
  } else {
    multipleInterfaces_ = 0;
  }
  setEthIfName(name);
  AddServerChanges(changes_, result);
  return result;
}

// A new mask also counts as a server change and waits for a status, while the major counter steps
// on every call.
void ZeloObject::setOtherSideSubnetMask(uint32_t mask) {
  if (mask != otherSideSubnetMask_) {
    changes_._waitingForGeneralStatus = 1;
    ++changes_.server;
  }
  ++changes_.generalStatusMajorChangeIncrement;
  otherSideSubnetMask_ = mask;
}

uint32_t ZeloObject::updateQuarantineState(uint8_t state) {
  const bool changed = state != quarantineState_;
  quarantineState_ = state;
  if (!changed) return 0;
  addChanges(kChangeServer);
  return kChangeServer;
}

void ZeloObject::addChanges(uint32_t flags) {
  AddServerChanges(changes_, flags);
}

// ---- General status ----

void ZeloObject::setGeneralStatus(const ServerStatusRecord& r) {
  ServerStatusRecord& g = generalStatus_;
  // 1. Identity changes want a fresh look at the server.
  if (StatusIdentityDiffers(r, g)) {
    changes_._waitingForGeneralStatus = 1;
    ++changes_.server;
    addChanges(kChangeGeneralStatusMajor);
    // Clears the entries from the old layer count up to index 2, so layers that now come into use
    // do not show stale media. With an old count of 1, entries 1 and 2 are reset.
    if (r.layercount != g.layercount && g.layercount <= 2) {
      for (int i = g.layercount; i <= 2; ++i) layerStats_[i] = LayerMediaStatus{};
    }
  }
  // 2.
  std::memcpy(&g, &r, sizeof g);
  // 3. The page of layer entries.
  if (r.flex_data <= kMaxLayerPage) {
    const int first = r.flex_data * kStatusLayerPageEntries;
    for (int i = 0; i < kStatusLayerPageEntries; ++i) {
      const int layer = first + i;
      // The reported layer count may be larger than our array, so both limits are needed.
      if (layer >= r.layercount || layer >= kServerLayerStats) break;
      layerStats_[layer] = r.flex_layer_stats[i];
    }
  }
  // 4.
  if ((r.is_windowed != 0) != isInWindow_) ++changes_.generalStatusMajorChangeIncrement;
  isInWindow_ = r.is_windowed != 0;
  // 5. A new preference generation: fetch the dictionary again, unless it
  // is the echo of our own write.
  if (r.prefUpdates != 0 && r.prefUpdates != prefUpdates_) {
    // The new generation is stored even for an echo. This makes cached entries with the old number
    // stale in addPolledPref, though needsPrefUpdate_ is left as it was.
    prefUpdates_ = r.prefUpdates;
    const double since = ServerNow() - anticipatingPrefUpdates_;
    // The refetch is skipped only if anticipatePrefUpdates was called, no more than 5 seconds have
    // passed, and the generation has the 0x40 bit. If one of these fails, the change is taken as
    // somebody else's.
    if (anticipatingPrefUpdates_ == 0 || since > kOwnWriteWindow || !(r.prefUpdates & kRemoteWriteGeneration)) {
      changes_._waitingForGeneralStatus = 1;
      ++changes_.server;
      ++changes_.generalStatusMajorChangeIncrement;
      needsPrefUpdate_ = true;
    }
  }
  // 6. Status counters.
  if (r.vMajor >= 4 && r._pref_incr_t < kServerStatusCounters) {
    const int k = r._pref_incr_t;
    // Tests for a difference, not an increase, so a byte that wraps from 255 to 0 still counts.
    // Each difference adds one to the wide counter however far the byte moved: 5 to 9 is one step.
    if (r._pref_incr != prefIncr_[k]) {
      prefIncr_[k] = r._pref_incr;
      const uint64_t count = ++statusIncrement_[k];
      Value info = Value::dictionary({{"notificationName", kZeloPrefIncrNotification},
                                      {"type", k},
                                      {"statusIncrement", count}});
      // The weak pointer lets the object be destroyed before the queued block runs; the
      // notification is then dropped. The object must be owned by a shared_ptr, otherwise the weak
      // pointer is empty and nothing is posted.
      std::weak_ptr<ZeloObject> weak = weak_from_this();
      MainQueue::async([weak, info] {
        if (auto self = weak.lock()) self->postNotification(info);
      });
    }
  }
  // 7. The alias.
  if (std::memcmp(r.alias, userDefinedName_, sizeof r.alias) != 0) {
    std::memcpy(userDefinedName_, r.alias, sizeof r.alias);
    changes_._waitingForGeneralStatus = 1;
    ++changes_.generalStatusMajorChangeIncrement;
    ++changes_.name;
  }
}

// A date of 0 means the status is no longer valid. It steps the major counter but leaves the
// waiting flag raised, so the next real arrival is the one that returns true and clears it.
bool ZeloObject::setGeneralStatusArrived(double date) {
  if (date == 0 || generalStatusArrived_ == 0) addChanges(kChangeGeneralStatusMajor);
  generalStatusArrived_ = date;
  if (date != 0 && changes_._waitingForGeneralStatus) {
    changes_._waitingForGeneralStatus = 0;
    return true;
  }
  return false;
}

double ZeloObject::generalStatusArrived() {
  active_ = true;
  return generalStatusArrived_;
}

// Copies the shared fields into layerStats_ as well, so valueFor and layerProgressInfo see the
// detail without waiting for that layer's page in a general status. The four-byte values stay in
// wire byte order, as readers convert them.
void ZeloObject::setLayerDetailStatus(const LayerDetail& d, int layer) {
  if (layer < 0 || layer >= kServerDetailLayers) return;
  layerDetail_[layer] = d;
  LayerMediaStatus& s = layerStats_[layer];
  s.media_folder = d.texlib;
  s.media_file = d.texnum;
  s.level = d.level;
  std::memcpy(s.length, d.length, 4);
  std::memcpy(s.posn, d.posn, 4);
  std::memcpy(s.in_pt, d.in_pt, 4);
  std::memcpy(s.out_pt, d.out_pt, 4);
}

// Needs a known status and a layer below both the reported count and the detail limit, because it
// combines the general entry with the detail record.
int ZeloObject::layerProgressInfo(LayerProgressInfo* out, int layer) {
  if (!out) return -1;
  if (layer >= 0 && layer < kServerDetailLayers && layer < layerCount() && generalStatusArrived_ != 0) {
    control::DecodeLayerStatus(out, &layerStats_[layer], layerDetail_[layer], isRunning_);
    return 0;
  }
  std::memset(static_cast<void*>(out), 0, sizeof *out);
  return -1;
}

// ---- Derived values ----

bool ZeloObject::isVersionAtLeast(int major, int minor) const {
  return generalStatus_.vMajor > major || (generalStatus_.vMajor == major && generalStatus_.vMinor >= minor);
}

void ZeloObject::getVersion(int* major, int* minor) const {
  if (major) *major = generalStatus_.vMajor;
  if (minor) *minor = generalStatus_.vMinor;
}

std::optional<std::string> ZeloObject::userDefinedName() const {
  if (generalStatusArrived_ == 0 || !isVersionAtLeast(3, 5)) return std::nullopt;
  std::string alias = CText(generalStatus_.alias, sizeof generalStatus_.alias);
  if (alias.empty()) return std::nullopt;
  return alias;
}

// An announced product name wins over the status byte. productName() takes lock_, so the caller
// must not hold it.
std::string ZeloObject::zeloVariant() const {
  const std::string product = productName();
  if (!product.empty()) return product;
  if (generalStatusArrived_ == 0) return "Zelo";
  // Bit 0x08 is ignored, so 0xAA and 0xA2 name the same variant.
  switch (generalStatus_.expanded & ~0x08) {
    case 0xA2: return "Zelo Ardeno";
    case 0x22: return "Zelo Formist";
    case 0xB2: return "Zelo Pimsy";
    default: return "Zelo";
  }
}

// From major version 4 the record has its own field. Before that, minor 6 and up use the low three
// bits of flags; if those are zero, or the minor is lower, the profile decides.
int ZeloObject::DMX_MasterCount() const {
  const ServerStatusRecord& g = generalStatus_;
  if (g.vMajor >= 4) return g.DMX_MasterCount;
  if (g.vMinor >= 6 && (g.flags & 7)) return g.flags & 7;
  return numberOfOutputsForProfile_V3(g.profile);
}

// The backup bit sits in a different place by version: 0x80 from major 4, and 0x08 below that with
// minor 6 or more. Testing the wrong one would read an unrelated flag.
bool ZeloObject::isBackup() const {
  const ServerStatusRecord& g = generalStatus_;
  if (g.vMajor >= 4) return (g.flags & 0x80) != 0;
  if (g.vMinor >= 6) return (g.flags & 0x08) != 0;
  return false;
}

uint32_t ZeloObject::rxTimeCode() const {
  return StatusBE32(generalStatus_.tc_value);
}

uint32_t ZeloObject::dmxSourceIP() const {
  return StatusBE32(generalStatus_.dmxSrcIp);
}

// An idle server gives an empty size rather than the one last reported, which is still in
// generalStatus_.
Size2D ZeloObject::sizeOfScreen() const {
  if (!isRunning_) return {};
  return {static_cast<double>(StatusBE16(generalStatus_.width)), static_cast<double>(StatusBE16(generalStatus_.height))};
}

int ZeloObject::dimmerLevelForOutput(bool second) const {
  if (!isRunning_) return 0;
  return second ? generalStatus_.dimmer2 : generalStatus_.dimmer1;
}

int ZeloObject::groupNumberForScreen(int screen) const {
  switch (screen) {
    case 0: return generalStatus_.group0;
    case 1: return generalStatus_.group1;
    case 2: return generalStatus_.group2;
    default: return 0;
  }
}

int ZeloObject::numberOfIOModules() const {
  return isRunning_ ? generalStatus_.usb_stat & 7 : 0;
}

std::string ZeloObject::profileName() const {
  return isRunning_ ? ZvPatchCommon::profileNameForProfile(generalStatus_.profile) : std::string();
}

std::optional<double> ZeloObject::valueFor(int kind) const {
  if (generalStatusArrived_ == 0) return std::nullopt;
  switch (kind) {
    case 1: return generalStatus_.layercount;
    case 2: return generalStatus_.profile;
    // The low byte comes first here, unlike the fields read with StatusBE32: bytes 2 and 1 give 2
    // + 256 = 258.
    case 3: return generalStatus_.universe[0] | generalStatus_.universe[1] << 8;
    default: return std::nullopt;
  }
}

std::optional<double> ZeloObject::valueFor(int kind, int layer) const {
  if (generalStatusArrived_ == 0 || layer < 0 || layer >= layerCount() || layer >= kServerLayerStats)
    return std::nullopt;
  const LayerMediaStatus& s = layerStats_[layer];
  switch (kind) {
    case 1: return s.level / 255.0;
    case 2: return s.media_folder;
    case 3: return s.media_file;
    case 4: return StatusBE32(s.posn) / 256.0;
    case 5: return StatusBE32(s.length) / 256.0;
    case 6: return StatusBE32(s.in_pt) / 256.0;
    case 7: return StatusBE32(s.out_pt) / 256.0;
    default: return std::nullopt;
  }
}

uint64_t ZeloObject::pref_IncrForType(int type) const {
  return type >= 0 && type < kServerStatusCounters ? statusIncrement_[type] : 0;
}

std::string ZeloObject::productName() const {
  std::lock_guard lock(lock_);
  return CText(productName_, sizeof productName_);
}

void ZeloObject::setProductName(const std::string& name) {
  std::lock_guard lock(lock_);
  std::memset(productName_, 0, sizeof productName_);
  // Copies at most one byte less than the field; together with the clearing above this leaves a
  // terminator, and longer names are cut.
  std::memcpy(productName_, name.data(), std::min(name.size(), sizeof productName_ - 1));
}

// ---- Preferences ----

void ZeloObject::setPrefsDict(Value dictionary) {
  prefsDict_ = std::move(dictionary);
}

// Registers the name first, so it is polled later even when this call returns nothing. The pointer
// returned points into prefsDict_ and must not be kept across a change of the dictionary.
const Value* ZeloObject::addPolledPref(const std::string& name, std::string* error, int type) {
  const double now = ServerNow();
  bool due = false;
  auto it = polledPrefs_.find(name);
  if (it == polledPrefs_.end() || now - it->second.lastPollDate > kPollRepeatSeconds) {
    polledPrefs_[name] = PollEntry{now, now, type};
    due = true;
  }
  if (error) error->clear();
  // While a new generation is awaited, cached values are not handed out and no request goes out
  // from here; the polling tick can still send one.
  if (needsPrefUpdate_) {
    if (error) *error = "waiting for Zelo status";
    return nullptr;
  }
  const Value* entry = prefsDict_.isDictionary() ? prefsDict_.find(name) : nullptr;
  // A loaded dictionary without the name means the server does not offer it. With no dictionary
  // yet, the code goes on and reports that it is fetching.
  if (prefsDict_.isDictionary() && !entry) {
    if (error) *error = name + " unavailable.\nAre you running old Zelo software version?";
    return nullptr;
  }
  if (due) {
    // entry is used again after this call, so the messenger must not replace prefsDict_ or remove
    // the entry before it returns.
    if (ServerMessenger* m = CurrentServerMessenger()) m->getPrefValue(name, *this);
  }
  if (entry) {
    const Value* generation = entry->find("_prefUpdates");
    // prefUpdates_ is unsigned, so the fallback of -1 can never match and an entry without a
    // usable generation stays stale.
    if (generation && generation->intValue(-1) == static_cast<int64_t>(prefUpdates_)) return entry;
  }
  if (error) *error = "fetching Zelo preferences";
  return nullptr;
}

// Ordinary names are requested again about once a second and dropped when more than 10 seconds
// have passed since prefWanted. Watched names stay, and are requested only while their entry is
// missing or of an old generation. A nonzero holdOff suspends the dropping, not the requests.
void ZeloObject::updatePolledPrefsWithGracePeriod(double holdOff) {
  const double now = ServerNow();
  for (auto it = polledPrefs_.begin(); it != polledPrefs_.end();) {
    PollEntry& p = it->second;
    if (p.pollType == kPollOrdinary && holdOff == 0 && now - p.prefWanted > kPollUnwantedSeconds) {
      it = polledPrefs_.erase(it);
      continue;
    }
    if (p.pollType != kPollOrdinary && prefsDict_.isDictionary()) {
      const Value* entry = prefsDict_.find(it->first);
      const Value* generation = entry ? entry->find("_prefUpdates") : nullptr;
      if (generation && generation->intValue(-1) == static_cast<int64_t>(prefUpdates_)) {
        ++it;
        continue;
      }
    }
    if (now - p.lastPollDate > kPollRepeatSeconds) {
      p.lastPollDate = now;
      // The iterator stays in use after this call, so the messenger must not remove this name from
      // polledPrefs_ meanwhile.
      if (ServerMessenger* m = CurrentServerMessenger()) m->getPrefValue(it->first, *this);
    }
    ++it;
  }
}

// To be called around our own preference write: it opens the 5-second window in which
// setGeneralStatus may take a new generation as our echo.
void ZeloObject::anticipatePrefUpdates() {
  anticipatingPrefUpdates_ = ServerNow();
}

// ---- Mixes ----

std::optional<std::vector<RemoteMix>> ZeloObject::sortedMixes() {
  const Value* entry = addPolledPref("mixes", nullptr, kPollWatched);
  const Value* value = entry ? entry->find("_value") : nullptr;
  if (!value) {
    // Stepped on failure too, so clients comparing this number notice that the mixes are not
    // available.
    ++cachedSortedMixesIncrement_;
    return std::nullopt;
  }
  const ServerModelHooks hooks = Hooks();
  const bool changed = hooks.applyRemoteMixes && hooks.applyRemoteMixes(*value);
  if (!changed && cachedSortedMixes_) return cachedSortedMixes_;
  cachedSortedMixes_ = hooks.sortedMixRectangles ? hooks.sortedMixRectangles() : std::vector<RemoteMix>{};
  ++cachedSortedMixesIncrement_;
  cachedSortedMixesNeedsUpdate_ = false;
  return cachedSortedMixes_;
}

// Returns the last list without polling, so it is empty until sortedMixes has succeeded once or
// rereadMixesIfWanted has asked for a new read.
std::optional<std::vector<RemoteMix>> ZeloObject::cachedSortedMixes() {
  if (cachedSortedMixesNeedsUpdate_) return sortedMixes();
  return cachedSortedMixes_;
}

bool ZeloObject::populateMixesForMenu(const std::function<void(const std::string& title, int tag)>& add) {
  const auto mixes = sortedMixes();
  if (!mixes) return false;
  for (const RemoteMix& m : *mixes)
    if (m.mixIndex > 0 && add) add(m.name, m.mixIndex);
  return !mixes->empty();
}

std::optional<std::string> ZeloObject::mixName(int mix) {
  if (const auto mixes = sortedMixes())
    for (const RemoteMix& m : *mixes)
      if (m.mixIndex == mix) return m.name;
  return std::nullopt;
}

std::optional<std::string> ZeloObject::cachedMixName(int mix) {
  if (const auto mixes = cachedSortedMixes())
    for (const RemoteMix& m : *mixes)
      if (m.mixIndex == mix) return m.name;
  return std::nullopt;
}

// Setting mixImagesMax_ to 0 makes mixImageAtIndex build its table again, and clearing
// mixImagesWanted_ lifts the 5-second wait before it may try. The image objects in mixImages_ are
// kept and reused.
void ZeloObject::rereadMixesIfWanted() {
  cachedSortedMixesNeedsUpdate_ = true;
  if (mixImagesWanted_ != 0) {
    mixImagesMax_ = 0;
    mixImagesWanted_ = 0;
  }
}

// ---- Images ----

std::shared_ptr<ZeloImage> ZeloObject::layerImageAtIndex(int i) {
  // Set before the checks, so asking marks the server active even when no image can be given.
  active_ = true;
  if (i < 0 || i >= kServerDetailLayers || !isRunning_ || !isLiveImageFeedbackEnabled()) return nullptr;
  return layerImages_[i];
}

std::shared_ptr<ZeloImage> ZeloObject::DMX_MasterImageAtIndex(int i) {
  active_ = true;
  if (i < 0 || i >= kServerMasterImages || !isRunning_ || !isLiveImageFeedbackEnabled()) return nullptr;
  return masterImages_[i];
}

// Builds the image table on first demand and then serves from it. Index 0 has no image. Unlike the
// layer and master images, these do not depend on the live feedback setting.
std::shared_ptr<ZeloImage> ZeloObject::mixImageAtIndex(int i) {
  active_ = true;
  if (i <= 0) return nullptr;
  const double now = ServerNow();
  if (mixImagesMax_ == 0 && generalStatus_.vMajor >= 4 && isRunning_ && prefsDict_.isDictionary() &&
      !needsPrefUpdate_ && !(mixImagesWanted_ != 0 && now - mixImagesWanted_ < kMixImageRetrySeconds)) {
    // Stamped before the attempt, so that a failed one also waits 5 seconds instead of being
    // repeated on every call.
    mixImagesWanted_ = now;
    const auto mixes = sortedMixes();
    if (mixes && !mixes->empty()) {
      // Takes the last mix's index as the highest, which relies on the order of the sorted list. A
      // last index of 5 gives n = 6 and usable indexes 1 to 5; mixes above that are skipped below.
      const auto n = static_cast<uint32_t>(std::max(0, mixes->back().mixIndex) + 1);
      // Grows but never shrinks here. mixImagesMax_ is what limits access, so slots left from a
      // longer list are not served.
      if (mixImages_.size() < n) mixImages_.resize(n);
      mixImagesMaxPrevious_ = mixImagesMax_;
      mixImagesMax_ = n;
      for (const RemoteMix& m : *mixes) {
        if (m.mixIndex > 0 && static_cast<uint32_t>(m.mixIndex) < n && !mixImages_[m.mixIndex])
          mixImages_[m.mixIndex] = std::make_shared<ZeloImage>(m.mixIndex);
      }
    }
  }
  if (static_cast<uint32_t>(i) < mixImagesMax_ && static_cast<size_t>(i) < mixImages_.size()) return mixImages_[i];
  return nullptr;
}

std::shared_ptr<ZeloImage> ZeloObject::imageWithRequest(const StatusRequest& r) {
  switch (r.kind) {
    case kRequestMix: return mixImageAtIndex(r.index);
    case kRequestMaster: return DMX_MasterImageAtIndex(r.index);
    // Layer numbers in a request start at 1, while layerImageAtIndex starts at 0.
    case kRequestLayer: return r.index == 0 ? nullptr : layerImageAtIndex(r.index - 1);
    case kRequestByEntryType: {
      // Bits 8 to 11 select the picture: 1 and 2 are the masters, 3 and up the layers. An index of
      // 0x0400 gives 4, which is layer image 1.
      const int n = (r.index >> 8) & 0xF;
      if (n == 1 || n == 2) return DMX_MasterImageAtIndex(n - 1);
      if (n >= 3) return layerImageAtIndex(n - 3);
      return nullptr;
    }
    default: return nullptr;
  }
}

// The same four bits, but counted from 0: 0 and 1 are the masters and layers start at 2, so 0x0400
// gives layer image 2 here. The two numberings must not be mixed.
std::shared_ptr<ZeloImage> ZeloObject::imageWithRequest2(const StatusRequest& r) {
  if (r.kind != kRequestByEntryType) return nullptr;
  const int n = (r.index >> 8) & 0xF;
  return n < 2 ? DMX_MasterImageAtIndex(n) : layerImageAtIndex(n - 2);
}

// An image object exists before any picture has come in, so its arrival time is checked; 5 seconds
// or older counts as no image.
std::shared_ptr<ZeloImage> ZeloObject::freshImageWithRequest(const StatusRequest& r) {
  if (!isRunning_) return nullptr;
  std::shared_ptr<ZeloImage> image = imageWithRequest(r);
  if (image && ServerNow() - image->arrived() < kFreshImageSeconds) return image;
  return nullptr;
}

void ZeloObject::imageRequest_V4(StatusRequest* r, int layer, int output, int mix, int universe) const {
  (void)universe;
  if (!r) return;
  r->kind = kRequestMaster;
  r->index = 0;
  // Profiles 1 to 15 keep the default set above, master 0, whatever the arguments. For profile 0
  // and from 16 up, a layer takes precedence over a mix and a mix over an output.
  if (generalStatus_.profile != 0 && generalStatus_.profile < 16) return;
  if (layer) {
    r->kind = kRequestLayer;
    // Passed on unchanged, so the caller's layer number starts at 1, with 0 meaning none, as
    // imageWithRequest expects.
    r->index = static_cast<uint16_t>(layer);
  } else if (mix) {
    r->kind = kRequestMix;
    r->index = static_cast<uint16_t>(mix);
  } else {
    r->kind = kRequestMaster;
    r->index = static_cast<uint16_t>(output);
  }
}

// ---- Destinations ----

const std::vector<std::shared_ptr<ZeloDestination>>& ZeloObject::destinations() {
  return destinations_;
}

std::shared_ptr<ZeloDestination> ZeloObject::destinationWithTag(int tag) const {
  for (const auto& d : destinations_)
    if (d && d->tag() == tag) return d;
  return nullptr;
}

// Shares ownership. A null or an already listed object is ignored, but two different objects may
// have the same tag; destinationWithTag then returns the one added first.
void ZeloObject::addDestination(const std::shared_ptr<ZeloDestination>& d) {
  if (d && std::find(destinations_.begin(), destinations_.end(), d) == destinations_.end())
    destinations_.push_back(d);
}

void ZeloObject::removeDestination(const std::shared_ptr<ZeloDestination>& d) {
  std::erase(destinations_, d);
}

void ZeloObject::removeAllDestinations() {
  destinations_.clear();
}

// ---- Content-editor messages ----

void ZeloObject::sendContentEditorMessage(const std::string& text, bool set) {
  if (text.empty() || address_ == 0) return;
  const std::optional<StatusBytes> m = BuildContentEditorMessage(text, set);
  if (!m) return;
  if (ServerMessenger* messenger = CurrentServerMessenger()) messenger->sendMsg(m->data(), m->size(), *this);
}

// For a counter notification, the cached preferences tied to that counter are marked before
// posting, so observers already find "_needs_refresh" when they look.
void ZeloObject::postNotification(const Value& dictionary) {
  const std::string name = dictionary["notificationName"].stringValue();
  if (name.empty()) return;
  if (name == kZeloPrefIncrNotification && prefsDict_.isDictionary()) {
    const int64_t type = dictionary["type"].intValue(-1);
    for (auto& [key, entry] : *prefsDict_.asDictionary()) {
      const Value* incr = entry.find("_pref_incr_t");
      if (!entry.isDictionary() || !incr) continue;
      const std::string text = incr->isString() ? *incr->asString() : std::to_string(incr->intValue(-1));
      char* end = nullptr;
      // The counter number is read as hexadecimal, so the text "A" matches type 10. The end check
      // below rejects text without digits, which strtol would turn into 0 and so match type 0.
      const long k = std::strtol(text.c_str(), &end, 16);
      if (end != text.c_str() && k == type) entry.set("_needs_refresh", "1");
    }
  }
  NotificationCenter::defaultCenter().post(name, this, dictionary);
}

// ---- Class-wide ----

void ZeloObject::setLiveImageFeedbackEnabled(bool on) {
  gLiveImageFeedback.store(on);
}

bool ZeloObject::isLiveImageFeedbackEnabled() {
  return gLiveImageFeedback.load();
}

// The time is taken only when the setting goes from off to on, so switching it on again while it
// is on does not extend the hour.
void ZeloObject::setFeedbackSpeedup(bool on) {
  bool alert = false;
  {
    std::lock_guard lock(gFeedbackLock);
    if (on && !gFeedbackSpeedup) {
      // The alert is shown once per run, and not at all when the stored setting is 2.
      if (!gFeedbackAlertShown && UserDefaults::standard().intValue("sBetaFeatureSyphon", 0) != 2) {
        gFeedbackAlertShown = true;
        alert = true;
      }
      gFeedbackSpeedup = true;
      gFeedbackSpeedupSince = ServerNow();
    } else if (!on) {
      gFeedbackSpeedup = false;
    }
  }
  // Runs after the lock is released, since the alert hook may call back into the speedup functions
  // and the mutex is not recursive.
  if (alert) {
    const ServerModelHooks hooks = Hooks();
    if (hooks.informationalAlert)
      hooks.informationalAlert(
          "Live Image Feedback",
          "Requesting 30 FPS feedback rate.  Actual rate may be lower.  In rare circumstances, speeding up live "
          "image feedback can have a very small impact on Zelo performance.  For this reason, feedback rate will "
          "automatically revert to normal rate after 1 hour.",
          "OK");
  }
}

bool ZeloObject::isFeedbackSpeedup() {
  std::lock_guard lock(gFeedbackLock);
  // No timer ends the speedup; it expires when somebody asks after more than 3600 seconds. Clients
  // must therefore ask each time and not keep the answer.
  if (gFeedbackSpeedup && ServerNow() - gFeedbackSpeedupSince > kFeedbackSpeedupSeconds) gFeedbackSpeedup = false;
  return gFeedbackSpeedup;
}

void ZeloObject::resetFeedbackAlertForTesting() {
  std::lock_guard lock(gFeedbackLock);
  gFeedbackAlertShown = false;
  gFeedbackSpeedup = false;
}

int ZeloObject::profileCompatibility(int profile) {
  if (profile < 0 || profile > kMaxProfileType) return 0;
  if (profile >= 5 && profile <= 9) return 1;
  if (profile == 10 || profile == 11) return 2;
  if (profile == 12 || profile == 13) return 3;
  if (profile == 14 || profile == 15) return 4;
  if (profile >= 16 && profile <= 21) return profile - 11;  // 16 is class 5 ... 21 class 10
  return 0;
}

// Class 0 means no class, so two such types are not compatible, not even a type with itself. Types
// 12 and 13 share class 3; 11 and 12 give 0.
int ZeloObject::profileIsCompatible(int profile1, int profile2) {
  const int c = profileCompatibility(profile1);
  return c != 0 && c == profileCompatibility(profile2) ? c : 0;
}

int ZeloObject::profileLayerLimitHelmic(int profile, const std::string& variant) {
  // A prefix test, so a variant name with more text after it matches too. It has to come before
  // the class lookup: type 17 is class 6 with a limit of 12, but on these variants it is 3.
  if (profile >= 16 &&
      (variant.rfind("Zelo Formist", 0) == 0 || variant.rfind(kDevelopmentVariant, 0) == 0))
    return 3;
  // These two belong to class 1 with types 5, 6 and 8, which fall through to 12, so they need
  // their own test.
  if (profile == 7 || profile == 9) return 6;
  switch (profileCompatibility(profile)) {
    case 2: return 8;
    case 3: return 8;
    case 4: return 4;
    case 5: return 3;
    case 6: return 12;
    case 7: return 6;
    case 8: return 3;
    case 9: return 3;
    case 10: return 3;
    default: return 12;
  }
}

// Goes by class alone, without the variant: type 17 is class 6 and gives 16, type 18 is class 7
// and gives 4. Class 1 and types without a class take the default of 32.
int ZeloObject::profileOutputLimitHelmic(int profile) {
  switch (profileCompatibility(profile)) {
    case 2:
    case 3:
    case 4: return 0;
    case 5: return 32;
    case 6: return 16;
    case 7: return 4;
    case 8:
    case 9:
    case 10: return 16;
    default: return 32;
  }
}

}  // namespace zelo
