#pragma once
// The formulas of a row's fill, as plain data: the numbers and texts a row
// shows for its mix (origin, rotation, offsets, window scales) and the DMX
// mastering line, which tells which output master of the DMX patch controls
// an output and whether its control data arrives. The controller applies
// them to the row (ZvMixBaseUI).
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "render/objects/RenderMixes.h"

namespace zelo {

// Row heights in the Outputs editor: the mastering status's bottom plus this
// (capture-card rows hold the genlock line below it).
inline constexpr double kRowBottomMargin = 16;
inline constexpr double kCaptureCardRowBottomMargin = 44;
inline constexpr int kFirstCaptureCardScreenIndex = 100;
// In the Mixes editor: the reference field's bottom plus this; the hide box
// sits this far above that bottom.
inline constexpr double kMixesRowBottomMargin = 8;
inline constexpr double kMixesHideBoxRise = 22;

// A window scale factor as percent text: 0 counts as 1; "%0.2f" of the
// percentage, or its whole part when the text ends ".00" ("50", "33.30", "100").
std::string WindowScaleString(float factor);
// A value as the fields show it with tenths precision: at most one decimal,
// none when whole ("1920", "12.3"); anything not finite shows "0".
std::string TenthsText(double value);
// "%0.1f"; anything not finite shows "0.0".
std::string OffsetText(double value);

// The origin a row shows: the first world corner unchanged when it is the
// world rectangle's origin (neither rotated nor shaped there), else both
// coordinates rounded to whole pixels (halves away from zero).
MixPoint OriginShown(const MixPoint& firstWorldCorner, const MixPoint& worldOrigin);

// The rotation field.
struct RotationField {
  std::string text;  // two decimals and the degree sign
  bool yellow = false;
  bool enabled = true;  // also editable and selectable
};
// parentRotation: the parent mix's rotation when the mix has a parent mix.
RotationField RotationFieldFor(float rotation, std::optional<float> parentRotation);

// Whether an output's master is beyond the patch's output masters.
bool MixOutputMasterUnpatched(bool isOutput, int64_t masterNum, int masterCount);

enum class StatusTone { kDefault, kDim, kYellow };

struct MasteringEntry {
  int tag = 0;
  std::string title;
};

struct MasteringLine {
  std::vector<MasteringEntry> entries;
  int selectedTag = 0;
  std::string status;
  StatusTone tone = StatusTone::kDefault;
  bool unpatched = false;  // the output's master is not patched (a warning of the pass)
};

// What the mastering line reads of the DMX side: the universe and 1-based
// address of master n (0-based; false when not patched), and the IPv4
// address (most significant byte first) of the last sender of a universe
// within 5 s, 0 for none.
struct MasteringSources {
  std::function<bool(int master, int* universe, int* address)> masterAddress;
  std::function<uint32_t(int universe)> universeSender;
};
// The sources of the running program: the DMX patch and the input store.
MasteringSources DmxMasteringSources();

// parentMastered: the mix has a parent mix whose master_num is not 0.
MasteringLine MasteringLineFor(bool isOutput, int64_t masterNum, bool parentMastered, int masterCount,
                               const MasteringSources& sources);

}  // namespace zelo
