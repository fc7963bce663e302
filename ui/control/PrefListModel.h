#pragma once
// The logic of the preference list editor, without a view: the order of
// the rows and their group headings, value checks and the messages of a
// refused value, the list's metrics and the texts and widths of its value
// cells, pop-up contents, item titles, search, the comparison status of a
// second server, the compare pop-up's titles and the network
// trouble-shooting texts.
//
// The dictionaries come from this program's preference schema or from
// another server over the network: every entry may have any shape, and a
// key of the wrong type counts as absent. Plain functions, any thread.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/Value.h"

namespace zelo {

// Keys the list writes into the dictionary and its entries.
inline constexpr const char* kSortedKeysKey = "_sorted_keys_";
inline constexpr const char* kHeightKey = "_height";
inline constexpr const char* kYOriginKey = "_yorigin";
inline constexpr const char* kVisibleKey = "visible";
inline constexpr const char* kNeedsRefreshKey = "_needs_refresh";

inline constexpr int kPrefRowHeight = 25;  // plain rows and group headings

// ---- Entries ----

// The entry of a key: nullptr unless it is a dictionary.
const Value* PrefEntry(const Value& dict, const std::string& key);
// A text field of an entry ("" when absent or no text).
std::string EntryText(const Value& entry, const char* key);
// The integer of a number or a number text ("_idx", "_local", "_1_based").
int64_t EntryInt(const Value& entry, const char* key, int64_t fallback = 0);
// The value as the editors and the peers see it as text.
std::string PrefValueText(const Value& value);
// A list or dictionary given as text (property list or JSON), or itself.
std::optional<Value> PrefContainer(const Value& value);

// ---- Row order ----

const std::vector<std::string>& PrefGroupOrder();
// The row keys in display order, a group's name before its first key;
// deprecated entries are left out.
Array BuildSortedKeys(const Value& dict);
// The "_sorted_keys_" texts of a dictionary (empty when none).
std::vector<std::string> SortedKeysOf(const Value& dict);

// "^VideoInput24[1-8]$".
bool IsVideoInputPrefName(const std::string& key);

// ---- Value checks ----

// Whether a value can stand as the entry's: "s_array" an array, "dict" a
// dictionary, anything else present.
bool IsPrefValueValid(const Value& value, const Value& entry);
// Whether a candidate equals the entry's "_value" by the entry's type. An
// unknown type is logged at level 4 and counts as equal.
bool IsPrefValueEqual(const Value& candidate, const Value& entry);

// What a new value for a preference meets before it is stored.
struct PrefValueCheck {
  std::string message;      // refused (or corrected) with this text; "" passes
  bool applyAnyway = false;  // the universe check corrected it: store `value`
  std::string value;         // the text to store
  // A protocol change that makes the stored universe invalid: that universe
  // is set again at the next update.
  bool deferUniverse = false;
  Value deferredUniverse;
};
PrefValueCheck CheckNewPrefValue(const std::string& key, const std::string& text, const Value& dict);

// "{min, max}" of "_rng"; nothing without a text there.
struct PrefRange {
  float min = 0, max = 0;
};
std::optional<PrefRange> PrefRangeOf(const Value& entry);
// A number text read with "." as decimal mark whatever the locale; 0 when
// it is no number.
double ParsePrefNumber(const std::string& text);

// ---- Metrics and cells ----

struct RemoteControlListMetrics {
  float scale = 1.4444444f;
  int valueColumnWidth = 361;  // W
  int listWidth = 387;         // L
  int singleListWidth = 405;
  int rightListX = 515;
  int comparePopUpX = 523;
  int compareButtonX = 422;
  int comparisonWidth = 920;
  int rowHeight = kPrefRowHeight;
  int copyStripWidth = 128;
  int popUpWidth = 158;
};
RemoteControlListMetrics InitRemoteControlListMetrics();

// Row rectangles relative to the row's top left corner.
struct RowRect {
  int x = 0, y = 0, width = 0, height = 0;
  bool contains(double px, double py) const { return px >= x && px < x + width && py >= y && py < y + height; }
};
struct RowRects {
  RowRect reset, name, editText, check;
};
RowRects RowRectsFor(const RemoteControlListMetrics& m);

enum class PrefCell { kText, kCheckBox, kPopUp, kPanel };
enum class PrefLiveControl { kNone, kCheckBox, kTextField };

// How a row shows its value.
struct PrefRowDisplay {
  std::string text;
  PrefCell cell = PrefCell::kText;
  bool fillBackground = false;
  int width = 0;  // of the value cell, right-aligned at L - 3
  PrefLiveControl live = PrefLiveControl::kNone;
  bool numeric = false;  // arithmetic entry and the on-demand formatter
};
PrefRowDisplay DisplayForPref(const Value& entry, const RemoteControlListMetrics& m);
// The summary of a "dict" value by the entry's "_summary".
std::string DictSummary(const Value& entry);

// The editor panel an entry takes.
enum class PrefPanel { kNone, kStringList, kList, kEffect, kAlignment, kCameraSettings };
PrefPanel PanelForPref(const Value& entry);

// The name shown: "_alias" without its "<group>: " prefix.
std::string PrefDisplayName(const Value& entry);

// An item title: "_format" with the number when it has exactly one integer
// conversion (and "%%"), else "Item %d".
std::string FormatItemTitle(const std::string& format, int64_t number);
// The item selector's titles of a value: "_format" of "_1_based" + i.
std::vector<std::string> ItemTitles(const Value& entry, size_t count);

// The contents of a list pop-up.
struct PopUpItem {
  std::string title;
  int64_t tag = 0;
  bool enabled = true;
  std::optional<Value> represented;
};
struct PopUpModel {
  std::vector<PopUpItem> items;
  int selected = -1;
  bool individuallyEnabled = false;
  bool yellow = false;  // the selected title says "(missing)"
};
PopUpModel LoadPopUpValues(const Value& entry);

// ---- Search ----

struct SearchResult {
  std::vector<int> matches;     // row indexes, in walking order
  std::optional<int> selected;  // the first match that is a preference
};
SearchResult SearchPrefRows(const std::vector<std::string>& keys, const Value& dict, const std::string& text,
                            const std::optional<std::string>& selected);
// A matching row's name as drawn: the search text highlighted where it
// stands in the name (case-insensitive), else the name followed by
// " (match!)" with "(match!)" highlighted. Nothing is highlighted for an
// empty search text.
struct SearchHighlight {
  std::string shown;
  size_t from = 0, length = 0;  // the highlighted bytes of `shown`
};
SearchHighlight HighlightSearchMatch(const std::string& name, const std::string& text);

// ---- Reset ----

std::string ResetHelpText(const Value& dflt, const Value& current);
// Whether a row shows the reset button: a valid default that differs.
bool ShowsResetButton(const Value& entry);

// ---- Comparison ----

// The first mismatched key of two row arrays (see the comparison status).
std::string FirstMismatchedKey(const std::vector<std::string>& left, const std::vector<std::string>& right);

struct ComparisonInput {
  uint32_t address = 0;
  int major = 0, minor = 0;  // the right server's version
  bool hasPrefs = false;
  int leftMajor = 0, leftMinor = 0;
  std::vector<std::string> leftKeys, rightKeys;
  std::optional<std::string> troubleShooting;  // the long text
};
// The right list's status; nothing when the two lists can be compared.
std::optional<std::string> ComparisonStatus(const ComparisonInput& in);

// The compare pop-up's first title; the countdown becomes 0 outside the
// animation.
std::string CompareMenuFirstTitle(int& startupTimeout, bool searching, bool anyServer);
inline constexpr const char* kCompareStopTitle = "None (stop searching)";
bool ZeloNameMatchesMenuItemTitle(const std::string& name, const std::string& title);
// A server's item title.
std::string CompareMenuServerTitle(const std::string& name, const std::optional<std::string>& userDefinedName,
                                   bool silent, const std::optional<std::string>& shortTrouble);

// ---- Trouble-shooting ----

struct TroublePort {
  std::string interfaceName;  // "en0"
  std::string portName;       // the display name
  uint32_t address = 0, mask = 0;
};
struct TroubleServer {
  uint32_t address = 0;
  std::optional<std::string> ethIfName;
  double multipleInterfaces = 0;  // the date they were seen, 0 none
  uint32_t otherSideSubnetMask = 0;
  std::string displayName;
};
std::optional<std::string> TroubleShootText(const TroubleServer& server, const std::vector<TroublePort>& ports,
                                            bool addressIsLocal, double now, bool shortString);
std::string SubnetString(uint32_t address, uint32_t mask);

}  // namespace zelo
