// The scene list's find strip: the search position the table's search walk
// keeps in the controller, the cue-number rule, the part of a cell to
// highlight, the recall of the found scene after Return, and the showing
// and hiding of the options strip.
#include <QString>

#include "core/CueText.h"
#include "core/TnLog.h"
#include "core/UserDefaults.h"
#include "ui/player/ScenesTableModel.h"
#include "ui/player/ScenesViewController.h"

namespace zelo {

namespace {

constexpr const char* kSearchRowKey = "virtSearchRow";
constexpr const char* kSearchColumnKey = "virtSearchColumn";
constexpr const char* kSearchStringKey = "virtSearchString";
// Present while the list goes away: nothing is stored any more.
constexpr const char* kDeallocSanityCheckKey = "deallocSanityCheck";
constexpr const char* kSearchByCueNumberDefault = "toSearchByCueNumber";
constexpr const char* kSearchRecallsSceneDefault = "toSearchRecallsScene";
// A match recalls when it shows within this long after Return.
constexpr double kRecallAfterReturnSeconds = 1.0;

bool IsSearchKey(const std::string& key) {
  return key == kSearchRowKey || key == kSearchColumnKey || key == kSearchStringKey || key == kDeallocSanityCheckKey;
}

}  // namespace

void DScenesViewController::resetMenusAndSearch() {
  menuHooks_ = {};
  rightClickedSceneKey_.reset();
  rightClickTargetRow_ = kNotFound;
  showingOscPrefs_ = false;
  searchFieldText_.clear();
  searchFieldHasFocus_ = false;
  searchCanRecallNow_ = 0;
  findDisclosed_ = findDisclosureOn_ = inSearchIsFirstResponder_ = false;
  searchingForString_ = false;
  placeholderRow_ = kNotFound;
  keyValueDict_.reset();
}

// ---- The options strip ----

void DScenesViewController::searchFieldFocusChanged(bool focused) {
  if (focused == searchFieldHasFocus_) return;
  searchFieldHasFocus_ = focused;
  searchIsFirstResponder(focused);
}

void DScenesViewController::searchIsFirstResponder(bool show) {
  if (inSearchIsFirstResponder_) return;
  inSearchIsFirstResponder_ = true;
  if (show && !findDisclosed_) {
    findDisclosed_ = true;
    findDisclosureOn_ = true;
  } else if (!findDisclosureOn_) {
    // Only the disclosure button hides the strip.
    findDisclosed_ = false;
  }
  if (show) ++searchFocusRequests_;
  inSearchIsFirstResponder_ = false;
}

void DScenesViewController::findDisclosureClicked(bool on) {
  findDisclosureOn_ = on;
  searchIsFirstResponder(on);
}

bool DScenesViewController::searchByCueNumberOn() const {
  return defaults_ && defaults_->boolValue(kSearchByCueNumberDefault);
}

bool DScenesViewController::searchRecallsSceneOn() const {
  return defaults_ && defaults_->boolValue(kSearchRecallsSceneDefault);
}

void DScenesViewController::searchByCueNumber(bool on) {
  if (defaults_) defaults_->set(kSearchByCueNumberDefault, Value(on));
  // The next search starts again at the top.
  setSearchValue(kSearchRowKey, Value(int64_t{0}));
  setSearchValue(kSearchColumnKey, Value(int64_t{0}));
  ++searchFocusRequests_;
}

void DScenesViewController::searchRecallsScene(bool on) {
  if (defaults_) defaults_->set(kSearchRecallsSceneDefault, Value(on));
  ++searchFocusRequests_;
}

// ---- The search position ----

void DScenesViewController::setSearchValue(const std::string& key, const std::optional<Value>& value) {
  if (!IsSearchKey(key)) {
    LogAtLevel(kLogError, "scene list: no search value '%@' to store, ignored", key);
    return;
  }
  if (keyValueDict_ && keyValueDict_->count(kDeallocSanityCheckKey)) return;
  if (!keyValueDict_) {
    if (!value) return;
    keyValueDict_.emplace();
  }
  std::map<std::string, Value>& dict = *keyValueDict_;
  if ((key == kSearchRowKey || key == kSearchColumnKey) && searchByCueNumberOn() &&
      CueSpecFromText(searchFieldText_) != 0) {
    // A cue number is looked for from the first row every time.
    dict[kSearchRowKey] = Value(int64_t{0});
    dict[kSearchColumnKey] = Value(int64_t{0});
    return;
  }
  if (value)
    dict[key] = *value;
  else
    dict.erase(key);
}

std::optional<Value> DScenesViewController::searchValue(const std::string& key) const {
  if (!keyValueDict_) return std::nullopt;
  const auto it = keyValueDict_->find(key);
  if (it == keyValueDict_->end()) return std::nullopt;
  return it->second;
}

// ---- Matching, highlight and recall ----

bool DScenesViewController::customMatchString(const std::string& cell, const std::string& search, int column,
                                              int64_t) {
  const uint32_t cue = CueSpecFromText(search);
  if (cue == 0 || search.find(':') != std::string::npos || !searchByCueNumberOn()) return true;
  return column == kColumnCue && CueSpecFromText(cell) == cue;
}

std::optional<DScenesViewController::SearchHighlight> DScenesViewController::searchText(const std::string& text,
                                                                                         int column, int64_t row) {
  if (!searchFieldHasFocus_ || searchFieldText_.empty()) return std::nullopt;
  const QString cell = QString::fromStdString(text), search = QString::fromStdString(searchFieldText_);
  if (cell.size() < search.size()) return std::nullopt;
  const qsizetype at = cell.indexOf(search, 0, Qt::CaseInsensitive);
  if (at < 0 || !customMatchString(text, searchFieldText_, column, row)) return std::nullopt;
  // Only the row the search found is recalled (once), and only when it
  // shows within a second of Return.
  if (searchRecallsSceneOn() && row == placeholderRow_ && now() - searchCanRecallNow_ < kRecallAfterReturnSeconds) {
    searchCanRecallNow_ = 0;
    selectRow(row, 0.2f, true, true);
    searchIsFirstResponder(false);
  }
  return SearchHighlight{static_cast<int>(at), static_cast<int>(search.size())};
}

}  // namespace zelo
