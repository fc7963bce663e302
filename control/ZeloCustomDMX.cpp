/*
 * Turns a mapping dictionary into flat tables of channel entries. initWithDictionary clears the
 * earlier tables and passes each block to ParseBlock with the top universe as default, which a
 * block can override and a channel can override again. A bad channel is skipped without losing its
 * block, and a bad block without losing the others. A table is either empty or closed by an end
 * entry, so a reader has to check for empty before looking for the end.
 */
#include "control/ZeloCustomDMX.h"

#include <algorithm>

#include "core/LogPrintf.h"

namespace zelo {
namespace {

constexpr int64_t kLastBlockAddress = 513;

// The codes of one name in the two kinds of block; -1 means the name is refused there. For
// example, texfile is 11 on a layer and refused on the master.
struct ParameterName {
  const char* name;
  int32_t master;
  int32_t layer;
};
constexpr ParameterName kParameters[] = {
    {"opacity", 26, 6},      {"red", 27, 7},          {"green", 28, 8},      {"blue", 29, 9},
    {"pixmaplevel", 49, -1}, {"audiovolume", 51, -1}, {"control", 45, -1},   {"texfolder", -1, 10},
    {"texfile", -1, 11},     {"playmode", -1, 12},    {"playspeed", -1, 13},
};

// An integer field: its value, the fallback when missing, false when it is
// there but not a number.
bool IntField(const Value& dict, const char* key, int64_t fallback, int64_t* out) {
  const Value* v = dict.find(key);
  if (!v) {
    *out = fallback;
    return true;
  }
  // Booleans count as integers. On failure the output is left untouched, so the caller's own
  // starting value stands.
  if (!v->isNumber() && !v->isBool()) return false;
  *out = v->intValue();
  return true;
}

int32_t Clamp32(int64_t v) {
  // Saturates instead of wrapping: 3000000000 becomes 2147483647.
  return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

// One block into its table: nothing for a missing block or one without
// channel entries.
void ParseBlock(const Value& top, const std::string& key, bool master, int64_t defaultUniverse,
                std::vector<CustomDmxEntry>& table, int32_t* stride) {
  const Value* block = top.find(key);
  if (!block) return;
  const char* kind = master ? "master" : "layer";
  if (!block->isDictionary()) {
    LogPrintf("ZeloCustomDMX: block '%s' is not a dictionary, skipped\n", key.c_str());
    return;
  }
  int64_t address = 1, universe = defaultUniverse;
  if (!IntField(*block, "address", 1, &address) ||
      !IntField(*block, "universe", defaultUniverse, &universe)) {
    LogPrintf("ZeloCustomDMX: block '%s' has an address or universe that is not a number, skipped\n",
              key.c_str());
    return;
  }
  // A start outside 1 to 513 becomes 1, which leaves the channel addresses unshifted.
  if (address <= 0 || address > kLastBlockAddress) address = 1;
  // Read before the channels, so a block without channels still sets the stride. A stride of the
  // wrong type leaves the 0 set by initWithDictionary.
  if (stride) {
    int64_t s = 0;
    if (IntField(*block, "stride", 0, &s)) *stride = Clamp32(s);
  }
  const Value* channels = block->find("channels");
  if (!channels) return;
  const Array* list = channels->asArray();
  if (!list) {
    LogPrintf("ZeloCustomDMX: 'channels' of block '%s' is not an array, skipped\n", key.c_str());
    return;
  }
  // Returning here leaves the table empty, without an end entry. A list whose channels are all
  // refused still gets one below.
  if (list->empty()) return;
  for (size_t i = 0; i < list->size(); ++i) {
    const Value& channel = (*list)[i];
    if (!channel.isDictionary()) {
      LogPrintf("ZeloCustomDMX: channel %zu of block '%s' is not a dictionary, skipped\n", i, key.c_str());
      continue;
    }
    int64_t chAddress = 0, constant = 0, mode = 0, chUniverse = universe;
    const Value& parameter = channel["parameter"];
    if (!IntField(channel, "address", 0, &chAddress) || !IntField(channel, "constant", 0, &constant) ||
        !IntField(channel, "mode", 0, &mode) || !IntField(channel, "universe", universe, &chUniverse) ||
        (!parameter.isNull() && !parameter.isString())) {
      LogPrintf("ZeloCustomDMX: channel %zu of block '%s' has a field of the wrong type, skipped\n", i,
                key.c_str());
      continue;
    }
    const std::string name = parameter.stringValue();
    const int32_t code = CustomDmxParameterCode(name, master);
    if (code < 0) {
      LogPrintf("ZeloCustomDMX: parameter '%s' not valid on %s\n", name.c_str(), kind);
      continue;
    }
    CustomDmxEntry entry;
    // The block start counts from 1, so 1 is taken off: channel 3 in a block at 101 gives 103, and
    // in a block at 1 it stays 3.
    entry.address = Clamp32(chAddress + (address - 1));
    entry.parameter = code;
    entry.constant = Clamp32(constant);
    entry.mode = Clamp32(mode);
    entry.universe = Clamp32(chUniverse);
    table.push_back(entry);
  }
  CustomDmxEntry end;
  end.mode = kCustomDmxEndMode;
  // The block's universe, even when the last channel named its own.
  end.universe = Clamp32(universe);
  table.push_back(end);
}

}  // namespace

int32_t CustomDmxParameterCode(const std::string& name, bool master) {
  for (const ParameterName& p : kParameters) {
    // The first matching name decides, even with -1, so a name of the wrong kind and an unknown
    // name look the same to the caller.
    if (name == p.name) return master ? p.master : p.layer;
  }
  return -1;
}

bool ZeloCustomDMX::initWithDictionary(const Value& dictionary, int layerCount) {
  valid = false;
  masterPatch.clear();
  for (auto& table : layerPatches) table.clear();
  layerStride = 0;
  if (!dictionary.isDictionary()) {
    LogPrintf("ZeloCustomDMX: the mapping is not a dictionary\n");
    // Anything but a dictionary counts as a valid mapping with no entries, so the result is true
    // here as well.
    valid = true;
    return valid;
  }
  int64_t universe = 0;
  if (!IntField(dictionary, "universe", 0, &universe)) {
    LogPrintf("ZeloCustomDMX: 'universe' is not a number, 0 is used\n");
    universe = 0;
  }
  replace = dictionary["replace"].boolValue();
  ParseBlock(dictionary, "master", true, universe, masterPatch, nullptr);
  ParseBlock(dictionary, "layers", false, universe, layerPatches[0], &layerStride);
  // n indexes layerPatches, which has 15 slots with slot 0 for the common table. A count of 20
  // reads layer_1 to layer_14, and a negative one reads no numbered layer.
  const int layers = std::clamp(layerCount, 0, kCustomDmxMaxLayers);
  for (int n = 1; n <= layers; ++n) {
    ParseBlock(dictionary, "layer_" + std::to_string(n), false, universe, layerPatches[n], nullptr);
  }
  valid = true;
  return valid;
}

}  // namespace zelo
