#pragma once
// The quick builder's rules: a whole new configuration in one step, one
// screen for every output and mix, or a grid of equal rectangles on the
// global surface, each screen optionally with up to eight DMX controls on
// consecutive addresses that run on into the next universe. The dialog
// (ui/imageremap) reads its fields into RemapBuilderSettings and shows what
// these answer. Plain data, any thread.
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "core/Value.h"

namespace zelo {

// The DMX addresses a control takes: 4 for format 0, 2 for formats 1 and
// 5, 1 for formats 2 to 4; four times that for "RGBW" (34), three times for
// "RGB" (35).
int RemapRequiredAddresses(int format, int parameter);

struct RemapBuilderSlot {
  int parameter = -1;  // -1 "None"
  int format = 0;
};

struct RemapBuilderSettings {
  int gsWidth = 0, gsHeight = 0;
  int textureWidth = 0, textureHeight = 0;
  int originX = 0, originY = 0;
  int rows = 1, columns = 1;
  int screenWidth = 100, screenHeight = 100;
  int gapX = 0, gapY = 0;
  bool controls = false;
  std::array<RemapBuilderSlot, 8> controlSlots;
  int universe = -1;    // position in the universes list, -1 "No universe"
  int universeCount = 0;  // entries of the list
  int address = 1;      // the first control's, counted from 1
};

struct RemapBuilderMix {
  int mixIndex = 0;  // 0 the global surface
  std::string name;
  double x = 0, y = 0, width = 0, height = 0;
};

// An alert the dialog shows instead of building (message may be empty).
struct RemapBuilderAlert {
  std::string message, informative;
};

struct RemapBuilderResult {
  std::optional<Value> configuration;
  std::optional<RemapBuilderAlert> alert;
};

// The control slots' checks: a repeated parameter, or none at all.
std::optional<RemapBuilderAlert> CheckRemapBuilderControls(const RemapBuilderSettings& s);
// configurations: how many there are before the new one.
RemapBuilderResult BuildRemapFromMixes(const RemapBuilderSettings& s, const std::vector<RemapBuilderMix>& mixes,
                                       int configurations);
RemapBuilderResult BuildRemapArray(const RemapBuilderSettings& s, int configurations);

// Where the grid's screen at row r and column c lies: x, y, width, height.
std::array<int, 4> RemapBuilderCell(const RemapBuilderSettings& s, int row, int column);

}  // namespace zelo
