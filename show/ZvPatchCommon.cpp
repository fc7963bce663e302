/*
 * Lays out fixtures as a list of blueprints, each with a universe offset and a one-based address,
 * and derives from that list what the DMX input needs. An update loads the flat profiles once,
 * builds the list with channel counts looked up there by profile name, keeps both in one
 * mutex-guarded state and then publishes the largest universe offset. Filling a patch record and
 * checking a universe number read that state back through the locking accessors. Flattening
 * parameter lists and shortening their titles are separate helpers that use no shared state.
 */
#include "show/ZvPatchCommon.h"

#include <algorithm>
#include <cctype>
#include <mutex>

#include "console/VLog.h"
#include "core/Prefs.h"
#include "core/StringFormat.h"

namespace zelo {
namespace {

constexpr int kLogError = 2;
constexpr int kBlueprintsVersion = 2;
constexpr size_t kTrimmedTitleLength = 12;

// The suffix completes the profile names looked up in the flat profiles. The three counts never
// place a fixture; they only cross-check addresses computed from the loaded profiles.
struct TypeRow {
  int type;
  const char* displayName;
  const char* suffix;
  int globalMasterChannels, outputChannels, layerChannels;  // the check table
};
constexpr TypeRow kTypes[] = {
    {16, "Formist v4.x", "V4", 50, 93, 81},       {17, "Ardeno v4.x", "V4 Ardeno", 50, 63, 58},
    {18, "Pimsy v4.x", "V4 Pimsy", 5, 40, 52},    {19, "Formist v5.x", "V5", 50, 98, 84},
    {20, "Ardeno v5.x", "V5 Ardeno", 50, 68, 63}, {21, "Pimsy v5.x", "V5 Pimsy", 5, 45, 57},
    {22, "Zelo Embedded", "V4", 0, 0, 0},         {23, "Player v4.x", "V4 Player", 50, 93, 81},
    {24, "Player v5.x", "V5 Player", 50, 98, 84},
};

const TypeRow* RowFor(int type) {
  for (const TypeRow& r : kTypes)
    if (r.type == type) return &r;
  return nullptr;
}

// Developer errors of the patch layout.
template <typename... Args>
void PatchLog(const char* format, const Args&... args) {
  VLogFormat(kLogError, ("PATCH: " + std::string(format)).c_str(), args...);
}

// The -1 values match no real counts, so the first update after start-up or a reset reports a
// change.
struct State {
  std::mutex mutex;
  std::function<Value()> loader;
  bool loaded = false;
  Value flat{Dictionary{}};
  int type = -1, layers = -1, outputs = -1;
  Value blueprints{Array{}};
};
State& S() {
  static State s;
  return s;
}

// The clamp keeps a negative or huge count from the profile data out of the address sums. A result
// of 0 makes createBlueprints refuse the profile.
int Channels(const Value& flat, const std::string& name) {
  return static_cast<int>(std::clamp<int64_t>(flat[name]["Channels"].intValue(), 0, 4096));
}

Value Blueprint(const std::string& type, int sibling, int offset, int address, const std::string& suffix) {
  return Value::dictionary({{"Type", type},
                            {"Sibling", sibling},
                            {"UniverseOffsetV4", offset},
                            {"DmxAddressOneBased", address},
                            {"suffix", suffix}});
}

// Offsets outside 0 to 8 are passed over, and an empty list gives 0.
int MaxOffsetOf(const Value& blueprints) {
  int best = 0;
  if (const Array* list = blueprints.asArray())
    for (const Value& b : *list) {
      const int64_t off = b["UniverseOffsetV4"].intValue();
      if (off >= 0 && off <= ZvPatchCommon::kMaxUniverseOffset) best = std::max(best, static_cast<int>(off));
    }
  return best;
}

bool ReplaceFirst(std::string& text, const std::string& from, const std::string& to, bool ignoreCase) {
  auto it = ignoreCase ? std::search(text.begin(), text.end(), from.begin(), from.end(),
                                     [](char a, char b) {
                                       return std::tolower(static_cast<unsigned char>(a)) ==
                                              std::tolower(static_cast<unsigned char>(b));
                                     })
                       : std::search(text.begin(), text.end(), from.begin(), from.end());
  if (it == text.end()) return false;
  text.replace(it, it + static_cast<std::ptrdiff_t>(from.size()), to);
  return true;
}

// Each pass searches again from the start, so a match formed by an earlier replacement is also
// caught. The loop ends only because each caller's replacement is shorter than the text it
// replaces; a replacement containing the searched text would loop forever.
void ReplaceAll(std::string& text, const std::string& from, const std::string& to, bool ignoreCase) {
  while (ReplaceFirst(text, from, to, ignoreCase)) {
  }
}

}  // namespace

std::string ZvPatchCommon::profileNameForProfile(int type) {
  const TypeRow* row = RowFor(type);
  return row ? row->displayName : "Unknown";
}

// Works only from its arguments and must not take the state mutex, because updatePatchBlueprints
// calls it with that mutex held.
std::optional<Value> ZvPatchCommon::createBlueprints(int outputs, int layers, const Value& flat, int type) {
  const TypeRow* row = RowFor(type);
  if (!row || type < kFirstBlueprintType || type > kLastBlueprintType || type == kEmbeddedType) {
    PatchLog("bad profile type %d", type);
    return std::nullopt;
  }
  const std::string suffix = row->suffix;
  const std::string display = row->displayName;
  const std::string gmName = "Zelo Global Master " + suffix;
  const std::string outName = "Zelo Master " + suffix;
  const std::string layerName = "Zelo Layer " + suffix;
  // A zero count would put successive fixtures on the same address, so one missing profile refuses
  // the whole layout.
  for (const std::string& name : {gmName, outName, layerName})
    if (Channels(flat, name) <= 0) {
      PatchLog("no channel count for profile '%@'", name);
      return std::nullopt;
    }
  const int gmCh = Channels(flat, gmName), outCh = Channels(flat, outName),
            layerCh = Channels(flat, layerName);
  const bool check = row->globalMasterChannels > 0;
  if (!check) PatchLog("no cross checker for profile %d!", type);

  Array list;
  list.push_back(Blueprint(gmName, 0, 0, 1, "Master"));
  // The one-based address of the next free channel: with a 50-channel global master, output 1
  // starts at 51.
  int offset = 0, next = gmCh + 1;

  int firstOutput = 1;
  bool universeStartedByOutput = false;
  for (int j = 1; j <= outputs; ++j) {
    // A fixture is never split across universes. With 50 master and 93 output channels, outputs 1
    // to 4 start at 51, 144, 237 and 330; output 5 would start at 423, and 423 + 93 = 516 exceeds
    // 512, so it goes to address 1 of the next universe.
    if (next + outCh > kUniverseChannels) {
      ++offset;
      next = 1;
      firstOutput = j;
      universeStartedByOutput = true;
    }
    // Recomputes the address from the table, counting from the first output of this universe. The
    // global master's channels are added only in the universe it shares. A mismatch is just
    // logged, and the address from the loaded profiles stands.
    if (check) {
      int expected = 1 + (j - firstOutput) * row->outputChannels;
      if (!universeStartedByOutput) expected += row->globalMasterChannels;
      if (expected != next)
        PatchLog("Profile '%s' Output %d dmx offset mismatch %d vs. %d", display, j, next, expected);
    }
    list.push_back(Blueprint(outName, j, offset, next, StringWithFormat("Output %d", j)));
    next += outCh;
  }

  // These two types let the layers follow the outputs in the same universe: with 5 master and 40
  // output channels and one output, layer 1 starts at 46. Other types start their layers at
  // address 1 of a fresh universe.
  if (type != 18 && type != 21) {
    ++offset;
    next = 1;
  }
  int firstLayer = 1, firstLayerAddress = next;
  for (int j = 1; j <= layers; ++j) {
    // The output loop has no upper bound on the offset, so it can be past the limit before the
    // first layer. Stopping here or below still returns the blueprints made so far, with fewer
    // layers than asked for.
    if (offset > kMaxUniverseOffset) {
      PatchLog("Profile '%s' Layer %d too many dmx universes %d!", display, j, offset);
      break;
    }
    if (next + layerCh > kUniverseChannels) {
      if (offset + 1 > kMaxUniverseOffset) {
        PatchLog("Profile '%s' Layer %d too many dmx universes %d!", display, j, offset + 1);
        break;
      }
      ++offset;
      next = 1;
      firstLayer = j;
      firstLayerAddress = 1;
    }
    if (check) {
      const int expected = (j - firstLayer) * row->layerChannels + firstLayerAddress;
      if (expected != next)
        PatchLog("Profile '%s' Layer %d dmx offset mismatch %d vs. %d", display, j, next, expected);
    }
    // Siblings continue the output numbering, so with 2 outputs layer 1 is sibling 3. LayerNum
    // keeps the layer's own number, which initPatchDMX relies on.
    Value b = Blueprint(layerName, j + outputs, offset, next, StringWithFormat("Layer %d", j));
    b.set("LayerNum", j);
    list.push_back(std::move(b));
    next += layerCh;
  }
  return Value::dictionary({{"kZvPatchKeyBlueprintsVersion", kBlueprintsVersion},
                            {"kZvPatchKeyBlueprints", Value(std::move(list))}});
}

// A loader set after the profiles were loaded is not called until reset() clears the loaded flag.
void ZvPatchCommon::setFlatProfilesLoader(std::function<Value()> loader) {
  std::lock_guard lock(S().mutex);
  S().loader = std::move(loader);
}

bool ZvPatchCommon::updatePatchBlueprints(int type, int layers, int outputs) {
  int maxOffset = 0;
  bool changed = false;
  {
    std::lock_guard lock(S().mutex);
    State& s = S();
    if (!s.loaded) {
      // The loader runs with the mutex held, so it must not call back into the locking functions
      // here, or it would deadlock.
      Value flat = s.loader ? s.loader() : Value();
      if (!flat.isDictionary()) {
        PatchLog("the flat patch profiles are missing or no dictionary");
        // A failed load counts as loaded with an empty dictionary. It is not retried before a
        // reset, and until then no blueprints can be built for lack of channel counts.
        flat = Value(Dictionary{});
      }
      s.flat = std::move(flat);
      s.loaded = true;
      changed = true;
    }
    changed = changed || type != s.type || layers != s.layers || outputs != s.outputs;
    s.type = type;
    s.layers = layers;
    s.outputs = outputs;
    // The list is rebuilt even when nothing changed, and it stays empty for a type without
    // blueprints or a refused layout.
    s.blueprints = Value(Array{});
    if (type >= kFirstBlueprintType && type <= kLastBlueprintType && type != kEmbeddedType)
      if (std::optional<Value> set = createBlueprints(outputs, layers, s.flat, type))
        s.blueprints = (*set)["kZvPatchKeyBlueprints"];
    maxOffset = MaxOffsetOf(s.blueprints);
  }
  // Published after the lock is released, so the call does not run under the state mutex.
  PublishMaxUniverseOffset(maxOffset);
  return changed;
}

Value ZvPatchCommon::zvPatchProfilesFlat() {
  std::lock_guard lock(S().mutex);
  return S().flat;
}

Value ZvPatchCommon::patchBlueprints() {
  std::lock_guard lock(S().mutex);
  return S().blueprints;
}

int ZvPatchCommon::patchBlueprintsMaxUniverseOffset() {
  std::lock_guard lock(S().mutex);
  return MaxOffsetOf(S().blueprints);
}

// Places for which no blueprint is found keep what the record held before the call.
void ZvPatchCommon::initPatchDMX(PatchDmxRecord& record, bool updateBlueprints, int type, int layers,
                                 int outputs) {
  for (int i = 0; i < kPatchDmxUniverseSlots; ++i) record.universeSlots[static_cast<size_t>(i)] = i;
  if (updateBlueprints) updatePatchBlueprints(type, layers, outputs);
  // Types below 16 have no blueprints, so only the largest offset is set: 1 with more than six
  // layers, else 0.
  if (type < kFirstBlueprintType) {
    record.maxUniverseOffset = layers > 6 ? 1 : 0;
    return;
  }
  record.maxUniverseOffset = 0;
  const Value blueprints = patchBlueprints();
  const Value flat = zvPatchProfilesFlat();
  const Array* list = blueprints.asArray();
  if (!list) return;
  for (const Value& b : *list) {
    const int64_t offset = b["UniverseOffsetV4"].intValue();
    const int64_t address = b["DmxAddressOneBased"].intValue();
    // The input path indexes the nine slots with these: a blueprint outside
    // them is reported and left out.
    if (offset < 0 || offset > kMaxUniverseOffset) {
      PatchLog("bad blueprints univOffset %lld", static_cast<long long>(offset));
      continue;
    }
    if (address < 1 || address > kUniverseChannels) {
      PatchLog("bad blueprints kZvProfileKeyDmxAddress %lld", static_cast<long long>(address));
      continue;
    }
    record.maxUniverseOffset = std::max(record.maxUniverseOffset, static_cast<int32_t>(offset));
    const std::string type = b["Type"].stringValue();
    // Turns the one-based address into the record's zero-based one. A fixture running past channel
    // 512 is logged below but still stored.
    const PatchDmxPlace place{static_cast<int32_t>(offset), static_cast<int32_t>(address - 1)};
    const int channels = Channels(flat, type);
    if (place.addressOffset + channels > kUniverseChannels)
      PatchLog("bad blueprints fixAddrOffset %d + Channels %d = %d (range 0 to 512)", place.addressOffset,
               channels, place.addressOffset + channels);
    // Matching on the prefix makes this work for each profile suffix.
    if (type.starts_with("Zelo Global Master")) {
      record.globalMaster = place;
    } else if (type.starts_with("Zelo Master")) {
      const int64_t sibling = b["Sibling"].intValue();
      if (sibling == 1)
        record.outputMaster1 = place;
      else
        PatchLog("bad blueprints outputNum (Sibling) %lld", static_cast<long long>(sibling));
    } else if (const Value* layerNum = b.find("LayerNum")) {
      const int64_t n = layerNum->intValue();
      if (n >= 1 && n <= 3)
        record.layers[static_cast<size_t>(n - 1)] = place;
      else
        PatchLog("bad blueprints LayerNum %lld", static_cast<long long>(n));
    }
  }
}

// Keeps the patch's last universe within the protocol limit, not just the first. For Art-Net with
// offset 1, universe 32767 would need 32768, so 32766 is returned with a warning. Values below 1
// become 0 without a warning of their own.
int ZvPatchCommon::rangeCheckUniverse(int64_t universe, int protocol, int maxOffset, std::string* warning) {
  if (warning) warning->clear();
  if (maxOffset == 0) maxOffset = patchBlueprintsMaxUniverseOffset();
  const int limit = protocol == 0 ? kArtNetMaxUniverse : kSacnMaxUniverse;
  if (universe < 1) universe = 0;
  if (universe + maxOffset <= limit) return static_cast<int>(universe);
  const int result = limit - maxOffset;
  const std::string text = StringWithFormat(
      "DMX Universe out of range.\nMinimum is %d, Maximum %@ universe %d\nThe selected patch requires %d "
      "universes, %d through %d\nso the adjusted maximum universe should be %d",
      0, protocol == 0 ? "ArtNet" : "sACN", limit, maxOffset + 1, result, limit, result);
  VLogFormat(kLogError, "%@", text);
  if (warning) *warning = text;
  return result;
}

// Walks nested arrays depth first and appends to the output without clearing it, so the order of
// the source is kept. Entries that are no dictionary or have no positive address are dropped.
void ZvPatchCommon::addParametersFromArray(const Value& nested, Array& flat) {
  const Array* list = nested.asArray();
  if (!list) return;
  for (const Value& item : *list) {
    if (item.isArray()) {
      addParametersFromArray(item, flat);
      continue;
    }
    if (!item.isDictionary() || item["DmxAddressOneBased"].intValue() <= 0) continue;
    Value copy = item;
    copy.remove("mEncoderSensitivity");
    copy.remove("valueRanges");
    copy.remove("VProfileDict");
    copy.set("Name", trimParameterTitle(copy["Name"].stringValue()));
    // A type 10 parameter becomes two type 1 entries on neighbouring channels: one at address 20
    // keeps its name there, and a second named "File" goes to 21. The type is changed before
    // copying so that both carry it.
    if (copy["Type"].intValue() == 10) {
      copy.set("Type", 1);
      Value file = copy;
      file.set("Name", "File");
      file.set("DmxAddressOneBased", copy["DmxAddressOneBased"].intValue() + 1);
      flat.push_back(std::move(copy));
      flat.push_back(std::move(file));
    } else {
      flat.push_back(std::move(copy));
    }
  }
}

// Shortens step by step and, after the two object replacements, stops once the title fits 12
// bytes: "Object Saturation" becomes "Obj Saturation" (14), then "Obj Saturate" (12). The "ation"
// step must precede the "ate" step, which removes what it leaves: "Color Saturation" ends as
// "Color Satur". A title with no match can stay longer than 12.
std::string ZvPatchCommon::trimParameterTitle(std::string t) {
  if (t.size() <= kTrimmedTitleLength) return t;
  ReplaceAll(t, "object ", "obj ", false);
  ReplaceAll(t, "Object ", "Obj ", false);
  if (t.size() > kTrimmedTitleLength) ReplaceAll(t, "Control", "Ctrl", false);
  if (t.size() > kTrimmedTitleLength) ReplaceAll(t, "control", "ctrl", false);
  if (t.size() > kTrimmedTitleLength) ReplaceAll(t, "ation", "ate", true);
  if (t.size() > kTrimmedTitleLength) ReplaceAll(t, "ate", "", true);
  return t;
}

// Keeps the loader, so the next update loads the profiles again. The offset published earlier is
// not touched here.
void ZvPatchCommon::reset() {
  std::lock_guard lock(S().mutex);
  State& s = S();
  s.loaded = false;
  s.flat = Value(Dictionary{});
  s.type = s.layers = s.outputs = -1;
  s.blueprints = Value(Array{});
}

}  // namespace zelo
