/*
 * Keeps the four patch settings in process-wide atomics and supplies the Patch tab's rules for
 * them. The setters store a value as given. The layer and universe limits work only on their
 * arguments and never touch the stored settings, so a value has to be limited before it is stored.
 * The menu builder pairs two parallel lists into entries.
 */
#include "ui/player/PatchState.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>

namespace zelo {
namespace {

// Each setting is atomic by itself, so a reader on another thread may see a new profile beside an
// old layer count.
std::atomic<int> gProfile{0}, gMasterCount{0}, gLayerCount{0}, gUniverse{0};

constexpr int kPatchLayerLimit = 3;
constexpr int kOtherLayerLimit = 6;

// A tag may be text or a number: "19" gives 19, text that starts with no number gives 0, and a
// number beyond int's range is held to the nearest end.
int TagValue(const Value& v) {
  if (const std::string* s = v.asString()) return std::atoi(s->c_str());
  return static_cast<int>(std::clamp<int64_t>(v.intValue(), INT32_MIN, INT32_MAX));
}

}  // namespace

int GetDmxProfile() { return gProfile.load(); }
int GetDmxMasterCount() { return gMasterCount.load(); }
int GetDmxLayerCount() { return gLayerCount.load(); }
int GetDmxUniverse() { return gUniverse.load(); }
void SetPatchDmxProfile(int profile) { gProfile.store(profile); }
void SetPatchDmxMasterCount(int count) { gMasterCount.store(count); }
void SetPatchDmxLayerCount(int count) { gLayerCount.store(count); }
void SetPatchDmxUniverse(int universe) { gUniverse.store(universe); }

bool PatchProfileHasFixturePatch(int profile) {
  return profile >= 16 && profile <= 24 && profile != kPatchEmbeddedProfile;
}

int PatchLayerLimit(int profile) {
  if (profile == kPatchEmbeddedProfile) return kPatchEmbeddedLayers;
  return PatchProfileHasFixturePatch(profile) ? kPatchLayerLimit : kOtherLayerLimit;
}

int PatchLayerCountFor(int requested, int stored, int profile) {
  // Under profile 19 a request of 5 gives 3, and a request of 0 with 2 stored gives 2.
  int n = requested;
  if (n == 0) n = stored == 0 ? 1 : stored;
  // Above every limit, so the limit applies: the embedded profile always
  // runs its four layers.
  if (profile == kPatchEmbeddedProfile) n = 10;
  return std::min(n, PatchLayerLimit(profile));
}

int PatchProtocolIndex(int protocol) { return protocol == 1 ? 1 : 0; }

int ClampUniverseToProtocol(int universe, int protocol) {
  if (PatchProtocolIndex(protocol) == 1) return std::clamp(universe, kSacnFirstUniverse, kSacnLastUniverse);
  return std::clamp(universe, 0, kArtNetLastUniverse);
}

std::string UniverseFieldToolTip(int protocol) {
  return PatchProtocolIndex(protocol) == 1 ? "Enter sACN universe 1 to 63999" : "Enter Art-Net universe 0 to 32767";
}

std::vector<PatchProfileMenuItem> PatchProfileMenuItems(const Value& description, bool* mismatch) {
  const Array* titles = description["_list"].asArray();
  const Array* tags = description["_list_tags"].asArray();
  const size_t titleCount = titles ? titles->size() : 0;
  const size_t tagCount = tags ? tags->size() : 0;
  if (mismatch) *mismatch = titleCount != tagCount;
  std::vector<PatchProfileMenuItem> items;
  bool separated = false;
  // Stops at the shorter list; a missing list counts as empty and gives an empty menu.
  for (size_t i = 0; i < std::min(titleCount, tagCount); ++i) {
    const std::string title = (*titles)[i].stringValue();
    if (!separated && title.find("v4.") != std::string::npos) {
      items.push_back({true, {}, 0});
      separated = true;
    }
    items.push_back({false, title, TagValue((*tags)[i])});
  }
  return items;
}

}  // namespace zelo
