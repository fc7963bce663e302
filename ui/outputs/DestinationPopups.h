#pragma once
// The destination pop-up of a row (where a mix is presented: a display, the
// network stream or a capture-card output), its capture-card mode pop-up,
// the row's warning sign and the warnings it counts, as plain data: what the
// pop-ups hold, which entry is selected, where they stand. The controller
// applies it to the row's controls (ZvMixBaseUI).
//
// The displays, the card interfaces and "decklinkHistory" come from outside
// (the output screens, the cards, the user defaults): entries that do not
// read are skipped, missing values read as their defaults (no name, a zero
// rectangle, no modes). Nothing here changes the model.
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/RectHelpers.h"
#include "core/Value.h"

namespace zelo {

// Tags of the destination pop-up: the value a mix stores as screen_index.
inline constexpr int kNoDisplayTag = -1;
inline constexpr int kUseParentTag = 0;
inline constexpr int kFirstScreenIndexWithoutEntry = 99;  // display entries stop below it
inline constexpr int kNetworkVideoTag = 99;
inline constexpr int kCaptureCardTagBase = 100;
inline constexpr int kCaptureCardOutputs = 900;  // output_index 0..899
// The capture-card row: the destination pop-up gives up this much width to
// the mode pop-up, which stands this far to its right, this wide.
inline constexpr double kModePopupShrink = 84;
inline constexpr double kModePopupGap = 4;
inline constexpr double kModePopupWidth = 80;
inline constexpr double kCaptureCardPopupDrop = 3;
inline constexpr double kChildRowIndent = 20;

inline constexpr const char* kUnknownDisplayTitle = "<unknown display>";
inline constexpr const char* kUseParentTitle = "<use parent>";
inline constexpr const char* kNoDisplayTitle = "<no display>";
inline constexpr const char* kNamelessDisplayTitle = "<display has no name?>";
inline constexpr const char* kNetworkVideoTitle = "NDI Output";
inline constexpr const char* kCaptureCardsHeader = "Blackmagic Outputs";
inline constexpr const char* kUsedAsInputPrefix = "(USED AS Video Input!) ";

enum class TitleTone { kDefault, kGray, kRed };

struct TitleRun {
  std::string text;
  TitleTone tone = TitleTone::kDefault;
};

struct DestinationEntry {
  bool separator = false;
  int tag = 0;
  std::vector<TitleRun> title;
  bool enabled = true;
  std::string text() const;
};

struct DisplayDescription {
  int screenIndex = 0;
  std::string name;
  double width = 0, height = 0;
  std::string refresh;
};

struct CardMode {
  std::string name;
  std::string mode;  // the four-character code as text
};

struct CardInterface {
  std::string deviceName;
  int outputIndex = 0;
  uint64_t uid = 0;
  std::vector<CardMode> modes;
};

struct CardHistoryEntry {
  std::string deviceName;
  uint64_t uid = 0;
};

// The environment's "displays", sorted by "screen_index" (equal indices keep
// their order); non-dictionaries are skipped.
std::vector<DisplayDescription> DisplaysOfEnvironment(const Value& environment);
// The interfaces in list order; one whose "output_index" is missing or
// outside 0..899 is skipped.
std::vector<CardInterface> CardInterfacesOf(const Value& interfaces);
// "decklinkHistory": its dictionaries.
std::vector<CardHistoryEntry> CardHistoryOf(const Value& history);

// What the pass reads of one mix.
struct DestinationMix {
  std::string name;
  bool isOutput = false;
  bool hasParent = false;
  int parentScreenIndex = 0;  // when it has a parent
  int screenIndex = 0;
  int screenType = 0;
  uint64_t screenUid = 0, screenRealUid = 0;
  bool needScreenWarning = false;
  uint64_t decklinkUid = 0;
  uint32_t decklinkFormat = 0;
  // Whether a screen mix other than this one has a capture card.
  bool otherScreenMixHasCard = false;
};

// What the rows of one pass share. The two index sets live with the
// controller and grow (screenIndexSet) for the life of the editor.
struct DestinationContext {
  std::set<int>* screenIndexSet = nullptr;
  std::set<int>* screenUidIndexSet = nullptr;
  std::vector<DisplayDescription> displays;
  std::vector<CardInterface> cards;
  std::vector<CardHistoryEntry> history;
  bool cardsOffered = false;
  Rect2D defaultFrame;  // the template row's destination pop-up
  bool outputsEditor = true;
  std::function<bool(uint64_t uid)> cardInputInUse;
};

struct DestinationRow {
  std::vector<DestinationEntry> entries;
  std::optional<size_t> selected;  // none: nothing selected
  bool showWarning = false;
  std::string warningToolTip;
  int warnings = 0;
  bool showDestination = true;  // false in the Mixes editor
  Rect2D destinationFrame;
  // The mode pop-up exists when cards are offered (made when missing).
  bool needsModePopup = false;
  // Its modes and selection, when this mix's card was found in the list
  // (otherwise it keeps what it holds).
  std::optional<std::vector<std::string>> modeTitles;
  std::optional<size_t> selectedMode;
  bool showModePopup = false;
  Rect2D modeFrame;
  // The re-identification notes, logged as warnings.
  std::vector<std::string> notes;
};

// One row of the pass.
DestinationRow BuildDestinationRow(const DestinationMix& mix, DestinationContext& context);

// "Warning: screen changed (was %llu, now %llu)".
std::string ScreenChangedToolTip(uint64_t was, uint64_t now);

}  // namespace zelo
