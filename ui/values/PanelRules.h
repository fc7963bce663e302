#pragma once
// The deciding rules of a fixture panel's running behaviour, as plain
// functions the widgets follow and the tests reach without a display: the
// periodic status merge, the clear modes, the bump steps (with the encoder
// remainder of frame fields), the fade-code walk of timing channels, the
// undo names of the editor's actions, the description of dragged values,
// the drag threshold and dictionary, the colour of a "Color" group, group
// labels, the keyboard commands and key loop, the layer strip's in/out-frame
// decisions and the panel menu's items.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/Value.h"
#include "show/CueValueController.h"
#include "show/FadeCode.h"
#include "show/LayerProgress.h"

namespace zelo::values {

// ---- Refresh ----
// The bits a member hands up to its panel, group or tab (0-2, 9, 11-28).
inline constexpr DValueStatus kMemberStatusBits = kStatusNonHomeVal | kStatusNonZeroTime | kStatusNonZeroDelay |
                                                  kStatusPassthroughAny | kStatusPresetMask | kStatusPresetRefVal |
                                                  kStatusPresetRefTime;
// The panel's word: the fixture's word less bits 0-2 and 11-28 (its hide,
// solo, macro and passthrough bits stay), the members' bits ORed in, and
// bit 8 when every DMX-carrying member passes DMX through.
DValueStatus MergePanelStatus(DValueStatus fixtureWord, const std::vector<DValueStatus>& members, int memberDmxCount);

// ---- Clearing ----
enum class ClearMode { kValueOnly, kTimingOnly, kClear };
ClearMode ClearModeFor(bool shift, bool command);

// ---- Bumps ----
// 300 with Shift and Command, 30 with Command, 10 with Shift, else 1.
int BumpMultiplier(bool shift, bool command);
// A timing channel's bump: the fade code after `code` walking up or down
// the order 0, 255, 1, 2 ... 254, skipping codes whose time equals `time`.
FadeCode StepFadeCode(FadeCode code, float time, bool up);
struct BumpInput {
  double delta = 0;            // the bump direction or typed delta (D)
  int multiplier = 1;          // k
  double factor = 0;           // the numeric field's inFrameOutFrameFactor (G)
  double fps = 0;              // the field's clip frame rate (30 when not above 1)
  int scaleKind = 0;
  double origValue = 0;        // O: the value the step starts from
  int64_t typedFrame = 0;      // F: the frame number in the field (scale kind 12)
  double controllerValue = 0;  // the controller's value
};
// The step H added to the field; `remainder` is the editor's encoder
// remainder, carried between bumps of a frame field.
double BumpStep(const BumpInput& in, float& remainder);

// ---- Undo names ----
// The undo name of an editor action ("%@" stands for the quoted title);
// none: the action has no undo step (or is unknown).
std::optional<std::string> EditorUndoName(int tag, int valueType, bool hasDelta);
// "%@" replaced by the title in single quotes.
std::string ExpandUndoName(const std::string& name, const std::string& rawTitle);

// ---- Keyboard ----
// Command types: 1 enter, 2 previous, 3 next, 4 escape, 0 none.
int CommandTypeForKey(int qtKey, bool shift);
// The next index of the key loop from `self`, cyclic, forward or backward,
// among those `eligible` accepts (self never); -1 when none.
int NextInKeyLoop(int count, int self, bool forward, const std::function<bool(int)>& eligible);

// ---- Drags ----
inline constexpr double kDragThreshold = 8;
// Sum of the horizontal and vertical distances, at least 8.
bool DragThresholdReached(double startX, double startY, double x, double y);
// The description of dragged values: each editor's summary (asked with
// `manyEditors` when there are more than 3), home editors summed up.
// summary(i, onlyIfTimed) answers editor i's summary or none (at home).
std::string CueStoreDescription(size_t editors, const std::function<std::optional<std::string>(size_t, bool)>& summary);
struct PanelDrag {
  std::optional<Value> cueData;           // "SingleCueData"
  std::optional<std::string> description;  // "CueDescription"
  std::optional<int64_t> fadeIn, fadeOut;  // the sliders' codes
  int32_t sibling = 0;
};
// The drag dictionary; none when there is neither cue data nor a time.
std::optional<Value> PanelDragDictionary(const PanelDrag& drag);

// ---- Value group ----
// The label text of a group title ("object " shortened past 12 characters).
std::string GroupLabelText(const std::string& title);
// The label's width for a title: widened to 10 points a character past 10
// characters, stopping 1 point before the clear button.
double GroupLabelWidth(size_t titleLength, double labelX, double labelWidth, double clearButtonX);
// A "Color" group's well: the members' components (none: 255), scaled from
// half range when a member's home is 127.
struct RGB8 {
  int red = 255, green = 255, blue = 255;
  bool operator==(const RGB8&) const = default;
};
RGB8 GroupWellColor(std::optional<int> red, std::optional<int> green, std::optional<int> blue, bool halfRangeHome);
// The value a member gets for a picked component (0 ... 1).
int PickedComponentValue(double component, bool halfRangeHome);

// ---- Layer strip ----
// The Library editor's title for a record (empty with bit 7 of byte 0).
std::string LibraryTitleFor(const LayerProgress& record);
// The text name of a record, at most 63 bytes.
std::string BoundedName(const char (&name)[64]);
struct LayerStripState {
  bool validProgTimes = false, isRunning = false, usingExpectedMovieLength = false;
  uint32_t inFrameStatus = 0, outFrameStatus = 0, lengthStatus = 0;
  uint64_t fileFPS = 0;
  int32_t previousInOutFrameIncrement = 0;
  uint32_t expectedLengthInFrames = 0, expectedFileNum = 0;
  float expectedFileFPS_float = 0;
  int32_t layerInfoMedia = 0, layerInfoCodec = 0, layerInfoWidth = 0, layerInfoHeight = 0;
  float layerInfoFileFPS = 0;
};
// What the in and out frames do for a record (viewWillDrawCore).
enum class InOutFrameAction { kNone, kExpected, kFollow };
InOutFrameAction DecideInOutFrames(const LayerStripState& s, const LayerProgress& record, uint16_t libFileDmxValue,
                                   int32_t inc);
// Step 5: true when the editors take the expected length now (once).
bool ExpectedLengthApplies(const LayerStripState& s, uint16_t libFileDmxValue);
// updateLayerProgress:old: answers whether the strip needs redrawing and
// updates the cached layer information.
bool LayerProgressChanged(LayerStripState& s, const LayerProgress& now, const LayerProgress& old, int32_t inc);

// ---- Panel menu ----
struct LayerMenuItem {
  std::optional<std::string> setEditor;  // the editor a Full/Out item sets
  std::string setValue;                  // "255" or "0"
  std::vector<std::string> names;        // names to select (tab or editor), in order
};
LayerMenuItem ParseLayerMenuItem(const std::string& title, bool isLayer);

}  // namespace zelo::values
