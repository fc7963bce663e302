// Source lists of the preference schema, the tabs the window does not show,
// display reconfigurations and the description of every display.
#include <cstdio>

#include "app/AppController.h"
#include "app/AppServices.h"
#include "app/PrefStore.h"
#include "app/ScreenInventory.h"
#include "core/HostTime.h"
#include "core/LogPrintf.h"
#include "core/StringFormat.h"

namespace zelo {
namespace {

constexpr int kSyphonCounter = 9;
constexpr int kNdiCounter = 12;
// These are identifiers as tabIdentifier() returns them, not tab positions, so they still match
// after other tabs have been removed.
constexpr int kHiddenTabs[] = {0, 1, 6, 7, 8};

}  // namespace

// A missing result (nullopt) leaves the stored list alone, whereas an empty vector is a real
// answer and replaces it with an empty list.
void AppController::refreshSourceList(const char* entryKey,
                                      const std::optional<std::vector<std::string>>& names, int counter) {
  if (!names) return;
  Array list;
  for (const std::string& n : *names) list.push_back(Value(n));
  Value entry = prefs_.schemaEntry(entryKey);
  if (entry.isDictionary()) {
    const Value* held = entry.find("_s_array_list");
    // An unchanged list ends here, so repeated polling moves neither the status counter nor the
    // generation.
    if (held && *held == Value(list)) return;
    entry.set("_s_array_list", Value(list));
    prefs_.setSchemaEntry(entryKey, std::move(entry));
  }
  IncrementStatusCounter(counter, true);
  advanceGeneration();
}

// An unset hook counts as nullopt, which makes the refresh do nothing.
void AppController::updateSyphonPrefs() {
  refreshSourceList("syphon_inputs",
                    hooks_.listSyphonSourceNames ? hooks_.listSyphonSourceNames() : std::nullopt,
                    kSyphonCounter);
}

void AppController::refreshNdiSourcesPref() {
  refreshSourceList("NDI_sources", hooks_.listNdiSourceNames ? hooks_.listNdiSourceNames() : std::nullopt,
                    kNdiCounter);
}

void AppController::tabManagement() {
  QTabWidget* tabs = window_->tabs();
  // Runs from the last tab down because removeTab() shifts later tabs left. Counting up, removing
  // index 0 would move the next tab to 0 while i goes on to 1, skipping it.
  for (int i = tabs->count() - 1; i >= 0; --i) {
    const int id = window_->tabIdentifier(i);
    if (std::find(std::begin(kHiddenTabs), std::end(kHiddenTabs), id) == std::end(kHiddenTabs)) continue;
    // The page is fetched first, since index i names another tab after the removal. removeTab()
    // does not delete the page widget, hence the explicit delete.
    QWidget* page = tabs->widget(i);
    tabs->removeTab(i);
    delete page;
  }
}

void AppController::showTabs() {
  if (window_->tabs()->count() > 0) window_->tabs()->setCurrentIndex(0);
  window_->tabs()->show();
}

void AppController::onDisplayReconfiguration(uint32_t displayId, uint32_t flags) {
  // One clock reading serves the mirror, the log and the rescan request, so all three carry the
  // same time; the log shows it in seconds.
  const uint64_t now = HostTimeNs();
  GetAppMirrors().displayReconfigurationNs.store(now);
  LogPrintf("### display reconfigCallBack %x:%x %f\n", displayId, flags, static_cast<double>(now) * 1e-9);
  requestScreenRescan(now);
}

// Entries keep the inventory's order and display_index is the position in it; an empty inventory
// gives an empty array.
Value AppController::describeDisplays() const {
  Array out;
  const ScreenInventory& inv = CurrentScreenInventory();
  for (size_t i = 0; i < inv.displays.size(); ++i) {
    const DisplayTableEntry& e = inv.displays[i];
    Value d(Dictionary{});
    d.set("display_index", Value(static_cast<int64_t>(i)));
    d.set("display_uid", Value(e.displayUid));
    d.set("CGDisplayID", Value(static_cast<int64_t>(e.displayId)));
    d.set("screen_index", Value(static_cast<int64_t>(e.screenIndex)));
    d.set("display_name", Value(e.name));
    // %g drops trailing zeros, so a 1920 by 1080 display at the origin reads "{{0, 0}, {1920,
    // 1080}}".
    d.set("display_bounds", Value(StringWithFormat("{{%g, %g}, {%g, %g}}", e.x, e.y, e.width, e.height)));
    d.set("display_refresh", Value(StringWithFormat("%0.2f", static_cast<double>(e.refresh))));
    d.set("display_mirrored", Value(e.mirrored));
    d.set("display_serial_number", Value(false));
    out.push_back(std::move(d));
  }
  return Value(std::move(out));
}

}  // namespace zelo
