#pragma once
// The items of the Patch tab's outline and what its rows show, in plain
// C++: the fixture groups built from the patch blueprints (the global
// master, output masters and layers), each group's detail item with its
// live-value cache, the text of a group row, the section titles and value
// texts of a detail row, and the comparison of new DMX input against what a
// detail row drew last.
//
// Blueprints and profiles come from files: a missing field, or one of the
// wrong kind, reads as empty or 0 and is logged once. Every read of DMX
// input stays inside the universe's 512 bytes. Main thread.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/RectHelpers.h"
#include "core/Value.h"

class TnLog;

namespace zelo {

inline constexpr int kPatchMaxCacheFixtures = 8;
inline constexpr int kPatchMaxCacheParams = 200;
inline constexpr int kPatchGroupLimit = 8;  // output and layer groups
inline constexpr int kPatchUniverseChannels = 512;
inline constexpr int kPatchLastInputSlot = 8;

// The detail row's layout, in points of its top-down coordinates.
namespace patch_layout {
inline constexpr double kHeaderHeight = 34;
inline constexpr double kFirstLineY = 35;
inline constexpr double kLinePitch = 13;
inline constexpr double kNameX = 20, kNameWidth = 92;
inline constexpr double kOffsetX = 116, kOffsetWidth = 24, kOffsetHeaderWidth = 54;
inline constexpr double kLineHeight = 18;
inline constexpr double kFirstColumnX = 174;
inline constexpr double kColumnWidth = 70;
inline constexpr double kCellInset = 4;
inline constexpr double kCellWidth = 62, kCellHeight = 16;
inline constexpr double kNameDividerX = 114;
inline constexpr double kSectionTitleGap = 5;
inline constexpr double kBottomStrip = 2;
// The leftmost x of value column j's divider.
inline double ColumnDividerX(int j) { return kFirstColumnX - 2 + kColumnWidth * j; }
}  // namespace patch_layout

// 13 points a parameter under a 34-point header.
int PatchDetailRowHeight(int paramCount);

// One value cell of a detail row.
struct PatchParam {
  Rect2D rect;             // the cell, in the row's coordinates
  int32_t dmxOffset = 0;   // 0-based channel of the parameter's first byte in the universe
  uint32_t value = 0;      // the value drawn last
  int32_t defaultValue = 0;
  int32_t scaleKind = 0;   // natural-value scale kind, 0 none
  bool isTime = false;     // a fade time ("Type" 11, not hidden)
  bool is16Bit = false;    // "Type" 2, coarse byte first
  bool hidden = false;     // ".Hidden": labelled "Reserved", shown as a number
  // The cell's bytes lie inside the universe and its fixture has a slice;
  // others always draw "N/A".
  bool readable = false;
};

// The live-value cache of a detail item: the cells of up to 8 fixtures by
// 200 parameters, and the universe as compared last.
struct PatchParamCache {
  bool noInput = false;
  int32_t paramCount = 0;
  int32_t fixtureCount = 0;
  std::array<int32_t, kPatchMaxCacheFixtures> startOffset{};
  std::array<uint64_t, kPatchMaxCacheFixtures> channelCount{};
  // Whether fixture j's channels lie inside the universe (its slice of
  // lastData starts at startOffset j).
  std::array<bool, kPatchMaxCacheFixtures> hasSlice{};
  std::array<uint8_t, kPatchUniverseChannels> lastData{};
  int32_t univOffset = 0;  // the DMX input slot read for this group
  std::array<std::array<PatchParam, kPatchMaxCacheParams>, kPatchMaxCacheFixtures> params{};
  std::array<bool, kPatchMaxCacheParams> sectionStart{};
};

class PatchItem {
 public:
  // A group item of its blueprints (at least one). mixForMaster answers
  // the mix an output master drives (0 none).
  static std::shared_ptr<PatchItem> withFixtures(Array fixtures, const Value& flatProfiles, int dmxUniverse,
                                                 const std::function<int(int master)>& mixForMaster);
  // The detail item of a group: it shares the group's fixtures and profile.
  static std::shared_ptr<PatchItem> subItemWithItem(const PatchItem& group, std::string subFixtureName, bool isGroup);

  int32_t univOffset = 0;
  int32_t univ = 0;
  uint32_t currentControlSourceIP = 0;
  bool isGroup = false;
  int32_t addrMin = 0, addrMax = 0;
  std::string name;
  std::string suffix;
  std::shared_ptr<const Array> fixtures;
  std::shared_ptr<const Value> profile;
  std::string subFixtureName;  // detail items only
  std::shared_ptr<PatchItem> subItem;
  std::optional<std::string> statusString;
  std::unique_ptr<PatchParamCache> cache;

  // Entries of the profile's "Parameters".
  int paramCount() const;
  // A new cache of the fixtures and the profile: at most 8 fixtures and 200
  // parameters (the rest logged), a slice for each fixture whose channels
  // lie inside the universe (others logged), every cell filled in. The
  // first byte of each slice differs from the zero-filled input, so the
  // first comparison looks at the fixture's values.
  PatchParamCache& makeCache(TnLog* log);
  void freeCache() { cache.reset(); }
};
using PatchItemRef = std::shared_ptr<PatchItem>;

// The groups of the blueprints in outline order: every "Master" blueprint
// in "Global Master"; the "Output" blueprints in groups of at most 8 that
// share a universe offset ("Outputs %d" or "Outputs %d-%d" by "Sibling");
// the "Layer" blueprints the same way ("Layer %d", "Layers %d-%d" by
// "LayerNum").
struct PatchGroup {
  std::string name;
  Array fixtures;
};
std::vector<PatchGroup> PatchGroupsFromBlueprints(const Value& blueprints);
// The outline's top-level items: one group item per group, each with its
// detail item ("parameter").
std::vector<PatchItemRef> BuildPatchDataSource(const Value& blueprints, const Value& flatProfiles, int dmxUniverse,
                                               const std::function<int(int master)>& mixForMaster);

// Height of an item's row: a detail row by its parameters (those it shows,
// at most 200), a group row the outline's row height.
int PatchOutlineRowHeight(const PatchItem& item, int groupRowHeight);

// "%d.%d.%d.%d", most significant byte first.
std::string PatchIPv4Text(uint32_t address);

// One piece of a group row's line.
struct PatchTextPiece {
  enum Role { kLabel, kValue, kRed };
  std::string text;
  Role role = kLabel;
  bool operator==(const PatchTextPiece&) const = default;
};
// "Univ: ", the universe, "\tAddr: " with "%d to %d" (when there is an
// address), "\tSource IP: " with the sender (" (Local)" after 127.0.0.1,
// red "N/A" for none), "\t   Setup: " with the status in red.
std::vector<PatchTextPiece> PatchGroupRowLine(int univ, uint32_t sourceIP, int addrMin, int addrMax,
                                              const std::optional<std::string>& status);
std::string JoinPatchTextPieces(const std::vector<PatchTextPiece>& pieces);

// A value column's heading: the fixture's "suffix" in lower case over
// "%d.%d" of its universe (the base universe plus its offset) and address.
std::pair<std::string, std::string> PatchColumnHeading(const Value& fixture, int baseUniverse);
// Where a section's title starts: just after the last value column.
double PatchSectionTitleX(int fixtureCount);

// The section a parameter opens: its own name for "Effect ...", the title
// of the fixed table, none otherwise.
std::optional<std::string> PatchSectionTitle(std::string_view name);

// The cell's value in data (512 bytes, or none); false for an unreadable
// cell or no data.
bool PatchCellValue(const PatchParam& p, const uint8_t* data, uint32_t* value);
// The natural form of a value (seconds, percent, the scale's unit) for a
// cell that has one; none for the number form.
std::optional<std::string> PatchNaturalValueText(const PatchParam& p, uint32_t value);
// A scale's text as a cell shows it: a long zero fraction of a factor,
// ".000000x", shortened to ".0x"; any other text as it is.
std::string PatchShortenedScaleText(std::string text);

// What a tick's new input asks of a detail row.
struct PatchLiveScan {
  enum Change { kNone, kRedrawRow, kCells };
  Change change = kNone;
  std::vector<std::pair<int, int>> cells;  // (fixture, parameter) whose value differs from the drawn one
};
// Compares the input (512 bytes, or none) against the cache, copies it into
// lastData and says what to redraw: the whole row when input came or went,
// the changed cells of the fixtures whose slice changed.
PatchLiveScan ScanPatchLiveValues(PatchParamCache& cache, const uint8_t* data);

// Forgets which field problems were logged (tests).
void ResetPatchFieldLog();

}  // namespace zelo
