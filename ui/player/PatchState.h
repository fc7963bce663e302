#pragma once
// The patch settings of this server (DMX control profile, output-master and
// layer counts, base universe) as the Patch tab keeps them, with the rules
// the tab applies to them. The tab writes them on the main thread; other
// layers read them through the getters from any thread.
#include <string>
#include <vector>

#include "core/Value.h"

namespace zelo {

int GetDmxProfile();
int GetDmxMasterCount();
int GetDmxLayerCount();
int GetDmxUniverse();
// The Patch tab's stores (main thread).
void SetPatchDmxProfile(int profile);
void SetPatchDmxMasterCount(int count);
void SetPatchDmxLayerCount(int count);
void SetPatchDmxUniverse(int universe);

inline constexpr int kPatchFallbackProfile = 19;
inline constexpr int kPatchEmbeddedProfile = 22;
inline constexpr int kPatchEmbeddedLayers = 4;
inline constexpr int kArtNetLastUniverse = 32767;
inline constexpr int kSacnFirstUniverse = 1;
inline constexpr int kSacnLastUniverse = 63999;

// Profiles 16 to 21, 23 and 24 have a fixture patch; 22 and any other
// type do not.
bool PatchProfileHasFixturePatch(int profile);
// 3 for the profiles with a fixture patch, 4 for the embedded profile
// (which always takes 4), 6 for any other type.
int PatchLayerLimit(int profile);
// The layer count a request gives under a profile: 0 reads the stored
// count (itself 0 meaning 1); the embedded profile always takes 4; at most
// the profile's limit.
int PatchLayerCountFor(int requested, int stored, int profile);
// 1 (sACN) stays, anything else (above 1, below 0) is Art-Net (0).
int PatchProtocolIndex(int protocol);
// A typed universe held to its protocol: sACN 1 to 63999, Art-Net 0 to
// 32767.
int ClampUniverseToProtocol(int universe, int protocol);
// "Enter Art-Net universe 0 to 32767" or "Enter sACN universe 1 to 63999".
std::string UniverseFieldToolTip(int protocol);

// One entry of the profile menu.
struct PatchProfileMenuItem {
  bool separator = false;
  std::string title;
  int tag = 0;
  bool operator==(const PatchProfileMenuItem&) const = default;
};
// The menu of a preference description's "_list" and "_list_tags": one
// item per common index, tagged with its type, and one separator before the
// first title that contains "v4.". mismatch is set when the two lists
// differ in length.
std::vector<PatchProfileMenuItem> PatchProfileMenuItems(const Value& description, bool* mismatch);

}  // namespace zelo
