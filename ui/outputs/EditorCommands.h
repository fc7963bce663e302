#pragma once
// The arithmetic and the choices of the outputs editors' commands, without
// widgets: the tenths of an entered number, the matrix of added items, the
// window-scale entries, the multi-mix member list, the warning search, the
// nudge steps and the split view's limits. ZvMixBaseUI applies them.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "render/objects/RenderMixes.h"

namespace zelo::editorcmd {

// The most screen mixes (outputs bound to a screen) the model takes.
inline constexpr int kMaxScreenMixes = 32;
inline constexpr const char* kOutputLimitMessage = "Zelo has a limit of 32 outputs total.\nCannot add outputs.";
inline constexpr double kNewItemWidth = 1920, kNewItemHeight = 1080;
inline constexpr int kMaxCellSize = 16384;
inline constexpr int kMaxGrid = 10;

// An entered number: none for text that is no number, NaN or infinite.
std::optional<double> NumberFromText(const std::string& text);
// To the nearest tenth, halves away from zero (12.35 -> 12.4, -3.26 -> -3.3).
double RoundToTenth(double v);
// Whole pixels, halves away from zero.
double RoundHalfAway(double v);

// One cell of a matrix: its rectangle in the parent and its offset.
struct MatrixCell {
  MixRect rect;
  MixPoint offset;
};
struct MatrixRequest {
  double cellWidth = 0, cellHeight = 0;
  int columns = 1, rows = 1;
  double overlapH = 0, overlapV = 0;
  // The parent's world size; none without a parent.
  std::optional<MixPoint> parentSize;
};
// Row by row, each left to right; the overlap is carried by the offsets and
// a matrix narrower than its parent is centred when it overlaps.
std::vector<MatrixCell> MatrixLayout(const MatrixRequest& r);
// The dialog's field limits.
int ClampCellSize(int64_t v);
int ClampOverlap(int64_t v, int cell);

// The default window scale entered in percent: 0 or less is 50, above 100 is 100.
int DefaultWindowScale(int64_t entered);
// The surface window's scale entered in percent, as a factor: below 1 or
// above 100 is 1.
float SurfaceWindowScale(double entered);

// The members of a multi-mix list text ("34,34,999,35"): numbers of mixes
// that exist, each once, in order.
std::vector<int> ParseMultiMixList(const std::string& text, const std::function<bool(int)>& exists);
// "034,035"; "" for none.
std::string MultiMixListText(const std::vector<int>& members);

// The next output with a problem from the selected index (0: none
// selected), forward or backward over 1 to 255, at most 256 tries; 0 when
// none has one.
int NextWarningIndex(int selectedIndex, bool forward, const std::function<bool(int)>& hasProblem);

// A nudge of the main menu's entries 305 to 308.
struct NudgeStep {
  double dx = 0, dy = 0;
  int snapMode = 0;
};
std::optional<NudgeStep> NudgeStepFor(int tag, bool shift, bool option);

// The divider between the two maps: never above 120 from the top edge...
double SplitMinCoordinate(double proposed);
// ...nor below the visible height - 180.
double SplitMaxCoordinate(double proposed, std::optional<double> visibleHeight);

// The all-settings archive's folder name: "AllSettings_<version>_<yyyy_MM_dd_HH_mm_ss>",
// the version's spaces made "_".
std::string AllSettingsFolderName(const std::string& version, const std::string& stamp);

}  // namespace zelo::editorcmd
