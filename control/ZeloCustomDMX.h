#pragma once
// A custom DMX mapping: which input channels set which control parameters
// of the global master and of the layers, read from a dictionary:
//   "universe" (default of all blocks), "replace", "master", "layers"
//   (common to all layers, with "stride") and "layer_1" ... "layer_14";
//   a block has "address" (1-based start), "universe" and "channels", a
//   channel "address" (relative to the block), "parameter", "constant",
//   "mode" and "universe".
// Each table ends with an entry of mode -1 carrying the block's universe.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "core/Value.h"

namespace zelo {

struct CustomDmxEntry {
  int32_t address = 0;  // channel address + the block's 0-based start
  int32_t parameter = 0;
  int32_t constant = 0;
  int32_t mode = 0;  // -1 ends a table
  int32_t universe = 0;
};
static_assert(sizeof(CustomDmxEntry) == 20);

inline constexpr int kCustomDmxMaxLayers = 14;
inline constexpr int32_t kCustomDmxEndMode = -1;

// The code of a parameter name for a master or a layer block; -1 when the
// name is not valid there.
int32_t CustomDmxParameterCode(const std::string& name, bool master);

class ZeloCustomDMX {
 public:
  // layerCount: how many "layer_%d" blocks are read (at most 14).
  bool initWithDictionary(const Value& dictionary, int layerCount);
  bool isValid() const { return valid; }
  void setReplace(bool on) { replace = on; }
  void setEnabled(bool on) { enabled = on; }

  bool valid = false;
  bool enabled = false;
  bool replace = false;
  int32_t layerStride = 0;
  std::vector<CustomDmxEntry> masterPatch;
  // 0: the common "layers" table; 1..14: "layer_1" ... "layer_14".
  std::array<std::vector<CustomDmxEntry>, kCustomDmxMaxLayers + 1> layerPatches;
};

}  // namespace zelo
