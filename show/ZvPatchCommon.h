#pragma once
// The patch blueprints of a server's own fixtures: one global master, its
// output masters and its layers, each with the channel count of its profile,
// packed into consecutive universes from the server's DMX profile type
// (16-24) and its output and layer counts. The current blueprints are kept
// for the whole application; the DMX input path reads the universe/address
// record derived from them. Thread-safe (one mutex over the current state).
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/Value.h"

namespace zelo {

// What the DMX input path reads of the patch: where the global master, the
// first three layers and output master 1 of this server sit.
struct PatchDmxPlace {
  int32_t universeOffset = 0;
  int32_t addressOffset = 0;  // 0-based
};
inline constexpr int kPatchDmxUniverseSlots = 9;
struct PatchDmxRecord {
  int32_t maxUniverseOffset = 0;
  std::array<int32_t, kPatchDmxUniverseSlots> universeSlots{};  // each holds its own index
  PatchDmxPlace globalMaster;
  std::array<PatchDmxPlace, 3> layers;
  PatchDmxPlace outputMaster1;
};
static_assert(sizeof(PatchDmxRecord) == 4 * (1 + kPatchDmxUniverseSlots + 2 * 5));

class ZvPatchCommon {
 public:
  static constexpr int kFirstBlueprintType = 16;
  static constexpr int kLastBlueprintType = 24;
  static constexpr int kEmbeddedType = 22;  // a server type without its own patch
  static constexpr int kMaxUniverseOffset = 8;
  static constexpr int kUniverseChannels = 512;
  static constexpr int kArtNetMaxUniverse = 32767;
  static constexpr int kSacnMaxUniverse = 63999;

  static std::string profileNameForProfile(int type);
  // { "kZvPatchKeyBlueprintsVersion": 2, "kZvPatchKeyBlueprints": [...] } or none.
  static std::optional<Value> createBlueprints(int outputs, int layers, const Value& flatProfiles, int type);

  // Loads the flat profiles on first use (through the loader), stores the
  // counts, rebuilds and publishes the current blueprints; true when anything
  // changed.
  static bool updatePatchBlueprints(int type, int layers, int outputs);
  static void setFlatProfilesLoader(std::function<Value()> loader);
  static Value zvPatchProfilesFlat();
  static Value patchBlueprints();
  static int patchBlueprintsMaxUniverseOffset();

  static void initPatchDMX(PatchDmxRecord& record, bool updateBlueprints, int type, int layers, int outputs);

  // The universe allowed for the protocol (0 Art-Net, else sACN) with the
  // patch's largest offset (0: the current one); warning gets the reason.
  static int rangeCheckUniverse(int64_t universe, int protocol, int maxOffset, std::string* warning);

  static void addParametersFromArray(const Value& nested, Array& flatParams);
  static std::string trimParameterTitle(std::string title);

  // Forgets the current state (start-up and tests).
  static void reset();
};

}  // namespace zelo
