// The OSC manager's side of the fixtures' feedback: the per-fixture caches
// of encoded prefixes, the sending of one parameter's value, and the refresh
// pass over the cached fixtures.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "control/OscFeedback.h"
#include "control/OscPlaythreadMgr.h"
#include "core/Clocks.h"
#include "profiles/VProfileValueRange.h"
#include "profiles/ZVProfiles.h"
#include "show/FixtureCell.h"
#include "show/ScenesPlaythread.h"
#include "show/StatusArray.h"

namespace zelo {

namespace {

// Copied from the entry's own stamp in sendParamFeedback; being atomic, it can be read without
// feedbackLock_.
std::atomic<uint64_t> gLastFeedbackMs{0};

// A missing plane, the fallback entry and a plane whose valid is 0 all count as inactive, and
// initCache makes no cache for an inactive channel.
bool isActive(const DChannelSpec& spec) {
  const StatusPlane* plane = DStatusArray::statusForChannelSpec(spec);
  return plane && plane != DStatusArray::fallbackEntry() && plane->valid != 0;
}

// The dots keep the numbers apart: 1, 11, 0 gives "1.11.0" while 11, 1, 0 gives "11.1.0". Three
// ints of up to 11 characters, two dots and the NUL need at most 36 of the 48 bytes.
std::string cacheKey(const DChannelSpec& spec) {
  char key[48];
  std::snprintf(key, sizeof key, "%d.%d.%d", static_cast<int>(spec.parentID), spec.masterIdx, spec.layerIdx);
  return key;
}

// One slotted range is enough for the control to get a label prefix; null ranges are passed over.
bool hasLabelledValues(const CueValueController* c) {
  return c && std::any_of(c->valueRanges.begin(), c->valueRanges.end(),
                          [](const auto& range) { return range && range->type == kRangeTypeSlotted; });
}

}  // namespace

bool OscPlaythreadMgr::setupPrefixForPath(const std::string& address, OscFeedbackEntry& entry) {
  return SetupOscPrefix(address, entry);
}

void OscPlaythreadMgr::sendParamFeedback(OscFeedbackEntry& entry, float value, float dmxValue) {
  OscFeedbackMessages m = BuildParamFeedback(entry, value, dmxValue);
  // An entry without a value prefix yields an empty message; nothing is sent and the last feedback
  // time stays as it was.
  if (m.value.empty()) return;
  gLastFeedbackMs = entry.lastSendMs;
  OscPlaythreadMgr& self = instance();
  self.postFeedbackPacket(std::move(m.value));
  if (!m.dmx.empty()) self.postFeedbackPacket(std::move(m.dmx));
}

uint64_t OscPlaythreadMgr::lastFeedbackMs() {
  return gLastFeedbackMs.load();
}

void OscPlaythreadMgr::postFeedbackPacket(std::vector<uint8_t> packet) {
  // The raw pointer carries ownership through the message; handleMsgInPlaythread puts it in a
  // unique_ptr, which frees it.
  auto* copy = new std::vector<uint8_t>(std::move(packet));
  if (hooks_.postToPlaythread) {
    hooks_.postToPlaythread(nullptr, copy);
  } else {
    handleMsgInPlaythread(kOscPlaythreadMessageKind, nullptr, copy);
  }
}

// Runs with feedbackLock_ already held by initCache, and often by fixtureCache or selectedCache
// above that, so the lock has to let one thread take it repeatedly. An ident without a name or
// address gets no prefixes, and BuildParamFeedback then returns empty messages for it.
void OscPlaythreadMgr::initControlIdent(int ident, const FixtureCell& cell, OscFeedbackCache& cache,
                                        bool selected) {
  std::lock_guard lock(feedbackLock_);
  const DChannelSpec& spec = cell.channelSpec();
  if (!isActive(spec) || !cache.entry(ident)) return;
  const std::optional<std::string> name = cell.oscParamString(ident);
  if (!name || name->empty()) return;
  const std::optional<std::string> address =
      OscFeedbackAddress({static_cast<int>(spec.parentID), spec.masterIdx, spec.layerIdx}, selected, *name);
  if (!address) return;
  // An ident past the last controller still gets its value prefix, only no label prefix.
  const CueValueController* c = ident <= cell.controllersMaxIndex() ? cell.getController(ident) : nullptr;
  InitOscControlIdent(ident, *address, hasLabelledValues(c), cache);
}

std::shared_ptr<OscFeedbackCache> OscPlaythreadMgr::initCache(const FixtureCell& cell, bool selected) {
  std::lock_guard lock(feedbackLock_);
  if (!isActive(cell.channelSpec())) return nullptr;
  const int highest = ZVProfiles::instance().maxControlIdent();
  auto cache = std::make_shared<OscFeedbackCache>(highest);
  for (int ident = 1; ident <= highest + 1; ++ident) initControlIdent(ident, cell, *cache, selected);
  return cache;
}

std::shared_ptr<OscFeedbackCache> OscPlaythreadMgr::selectedCache(const FixtureCell* cell) {
  if (!cell) return nullptr;
  std::lock_guard lock(feedbackLock_);
  if (auto it = selectedCaches_.find(cell->zvFixId()); it != selectedCaches_.end()) return it->second;
  std::shared_ptr<OscFeedbackCache> cache = initCache(*cell, true);
  // The null of an inactive fixture is not stored, so a later call tries again and succeeds once
  // the fixture is active.
  if (cache) selectedCaches_[cell->zvFixId()] = cache;
  return cache;
}

std::shared_ptr<OscFeedbackCache> OscPlaythreadMgr::fixtureCache(const FixtureCell& cell) {
  std::lock_guard lock(feedbackLock_);
  const std::string key = cacheKey(cell.channelSpec());
  if (auto it = fixtureCaches_.find(key); it != fixtureCaches_.end()) return it->second.cache;
  std::shared_ptr<OscFeedbackCache> cache = initCache(cell, false);
  // The spec is stored beside the cache because periodicFeedbackCache looks the fixture up by it
  // when it refreshes or rebuilds.
  if (cache) fixtureCaches_[key] = {cell.channelSpec(), cache};
  return cache;
}

void OscPlaythreadMgr::periodicFeedbackCache() {
  bool force = false;
  {
    std::lock_guard lock(feedbackLock_);
    std::vector<DChannelSpec> specs;
    // Copied because the map may be cleared below, and because fixtureCache can insert into it
    // while the loop runs.
    for (const auto& [key, entry] : fixtureCaches_) specs.push_back(entry.spec);
    // Both flags are taken before the test, so one pass serves both. Inside the || the second
    // exchange could be skipped, and its flag would cause another rebuild on the next pass.
    const bool allChanged = feedbackAllChanged_.exchange(false);
    const bool refresh = refreshFeedback_.exchange(false);
    if (allChanged || refresh) {
      // Every cache is made anew for the fixtures that had one, so that all
      // of their parameters go out again with fresh prefixes.
      fixtureCaches_.clear();
      selectedCaches_.clear();
      force = true;
    } else if (outputConfigIncrement() != lastOutputConfig_) {
      // A new output configuration forces the update but keeps the caches, since the encoded
      // addresses don't depend on it.
      force = true;
    }
    lastOutputConfig_ = outputConfigIncrement();
    for (const DChannelSpec& spec : specs) {
      FixtureCell* root = hooks_.serverFixture ? hooks_.serverFixture(spec.parentID) : nullptr;
      FixtureCell* cell = root ? root->childForChannelSpec(spec) : nullptr;
      // A fixture that can't be found is skipped; if the maps were just cleared, it also loses its
      // place in them.
      if (!cell) continue;
      std::shared_ptr<OscFeedbackCache> cache = fixtureCache(*cell);
      if (cache) cell->updateOscFeedbackTasks(*cache, force);
    }
  }
  // Outside the cache lock: the scene list takes the play-thread lock.
  if (force) DScenesPlaythread::instance().sendOscFeedback();
}

size_t OscPlaythreadMgr::fixtureCacheCount() {
  std::lock_guard lock(feedbackLock_);
  return fixtureCaches_.size();
}

size_t OscPlaythreadMgr::selectedCacheCount() {
  std::lock_guard lock(feedbackLock_);
  return selectedCaches_.size();
}

}  // namespace zelo
