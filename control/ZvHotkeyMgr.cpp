/*
 * Finds menu items by title and runs them, prints the menu tree as text, and turns keyboard macros
 * into show data and menu items. A trigger starts in oscMessage, which compares the message with
 * the previous one and queues a request; midiTriggerMenuItem then runs on the main thread, asks
 * the provider for the tree and searches it. The playthread manager's wait count goes up before
 * the queueing and down when the request is done. Without a provider the tree is empty, so nothing
 * is found or listed.
 */
#include "control/ZvHotkeyMgr.h"

#include <cstdio>

#include "control/OscPlaythreadMgr.h"
#include "control/OscPrefs.h"
#include "core/Clocks.h"
#include "core/OscPattern.h"
#include "core/TextUtil.h"

namespace zelo {

namespace {

// Guards the three values below. oscMessage compares and replaces them in one hold, so that two
// threads cannot mix their records.
std::mutex gTriggerLock;
std::string gLastTriggerPath;
double gLastTriggerValue = 0;
uint64_t gLastTriggerMs = 0;

constexpr const char* kSummaryIntro =
    "Please excuse the formatting of this textual dump!\nThe pdf manual has a *much* prettier summary.\n"
    "Search for 'Hot-Key Reference List' in manual.\n\n";

bool startsWithWord(const std::string& text, const char* word) {
  return text.rfind(word, 0) == 0;
}

// Searches depth first, an item before its children; the first match wins. An untitled item is not
// compared, but its children are. The result points into menu and must not outlive it.
const MenuItemNode* findItem(const std::vector<MenuItemNode>& menu, const std::string& title,
                             const std::string& pattern, const char* undoWord) {
  for (const auto& item : menu) {
    if (!item.title.empty()) {
      const std::string osc = OscLowercaseString(item.title);
      // An empty pattern leaves only the exact title. undoWord accepts whatever follows the word,
      // so an undo request also finds a title that goes on after it.
      if (item.title == title || (!pattern.empty() && OscPatternMatches(pattern, osc)) ||
          (undoWord && startsWithWord(osc, undoWord))) {
        return &item;
      }
    }
    if (const MenuItemNode* found = findItem(item.children, title, pattern, undoWord)) return found;
  }
  return nullptr;
}

// The key text of an item: its binding as the menus show it, else made
// from its modifiers with this platform's names in the menus' order (the
// design's control key is Meta here, its command key Ctrl, its option key
// Alt).
std::string keyText(const MenuItemNode& item) {
  if (!item.shortcutText.empty()) return item.shortcutText;
  std::string out;
  // Modifiers 12 (command 8 and shift 4) with the key "K" give "Ctrl+Shift+K".
  if (item.modifiers & kMenuControl) out += "Meta+";
  if (item.modifiers & kMenuCommand) out += "Ctrl+";
  if (item.modifiers & kMenuOption) out += "Alt+";
  if (item.modifiers & kMenuShift) out += "Shift+";
  return out + ZvHotkeyMgr::printableStringForNonPrintableKey(item.keyEquivalent);
}

// Tabs and newlines separate the columns and rows of the summary, so one left in a help text would
// break its row.
std::string flatHelp(std::string help) {
  for (char& c : help) {
    if (c == '\t' || c == '\n') c = ' ';
  }
  return help;
}

void walk(const std::vector<MenuItemNode>& menu, int depth, bool oscForm, std::string& out) {
  for (const auto& item : menu) {
    if (depth == 0) {
      out += oscForm ? "\n" + item.title + "\n" : "\n" + item.title + " Menu\t\n";
      walk(item.children, depth + 1, oscForm, out);
      continue;
    }
    if (oscForm) {
      if (!item.title.empty()) out += "/zp/menu/" + OscLowercaseString(item.title) + "\n";
    } else if (!item.keyEquivalent.empty()) {
      out += item.title + "\t" + keyText(item) + "\t" + flatHelp(item.help) + "\n";
    }
    // Depth 0 is the menu headings, and items are listed at depths 1 and 2; anything nested deeper
    // is left out.
    if (depth < 2) walk(item.children, depth + 1, oscForm, out);
  }
}

}  // namespace

std::optional<KeyboardShortcut> ParseKeyboardShortcut(const std::string& text) {
  static const struct {
    const char* prefix;
    unsigned modifier;
  } kPrefixes[] = {
      {"Ctrl-", kMenuControl}, {"Cmd-", kMenuCommand}, {"Shift-", kMenuShift}, {"Option-", kMenuOption}};
  KeyboardShortcut s;
  std::string rest = text;
  bool any = true;
  bool sawPrefix = false;
  // One pass tries the prefixes in table order, so other orders need more passes: "Shift-Ctrl-K"
  // loses "Shift-" in the first and "Ctrl-" in the second. A repeated prefix sets the same bit
  // again.
  while (any) {
    any = false;
    for (const auto& p : kPrefixes) {
      if (rest.rfind(p.prefix, 0) == 0) {
        s.modifiers |= p.modifier;
        rest.erase(0, std::char_traits<char>::length(p.prefix));
        any = sawPrefix = true;
      }
    }
  }
  // "Ctrl--" leaves "-" and is valid; "Ctrl-" leaves nothing and "K" had no prefix, so both are
  // refused.
  if (!sawPrefix || rest.size() != 1) return std::nullopt;
  s.key = rest;
  return s;
}

ZvHotkeyMgr& ZvHotkeyMgr::instance() {
  // Never deleted, so the pointer held by queued requests stays good until the process ends.
  static ZvHotkeyMgr* mgr = new ZvHotkeyMgr();
  return *mgr;
}

void ZvHotkeyMgr::setMenuProvider(std::function<std::vector<MenuItemNode>()> provider) {
  provider_ = std::move(provider);
}

// The returned title only says that the request was queued, not that an item was found. An empty
// title returns before the trigger record or the wait count is touched.
std::string ZvHotkeyMgr::oscMessage(const OscMessage& message, const std::string& title) {
  if (title.empty()) return "no menu command?";
  MenuTriggerRequest request{title, true, message, false};
  const double value = message.firstValue();
  const uint64_t now = GetUptimeMilliseconds();
  {
    std::lock_guard lock(gTriggerLock);
    // Must be worked out before the record is overwritten below. A value of 1 followed by 0 on the
    // same path counts as a release after 4999 ms, but as a new trigger after 5000 ms.
    request.isMomentaryToggleOff = message.path == gLastTriggerPath && gLastTriggerValue > 0 && value == 0 &&
                                   now - gLastTriggerMs <= kMenuToggleOffWindowMs;
    gLastTriggerPath = message.path;
    gLastTriggerValue = value;
    gLastTriggerMs = now;
  }
  // Raised before queueing, so the decrement on the main thread cannot come first.
  OscPlaythreadMgr::waitOnMainThreadIncrement();
  OscPlaythreadMgr::instance().runOnMainThread([this, request] { midiTriggerMenuItem(request); });
  return title;
}

void ZvHotkeyMgr::midiTriggerMenuItem(const MenuTriggerRequest& request) {
  // item points into this local tree, so the tree has to stay alive until the trigger and the
  // status text are done.
  const std::vector<MenuItemNode> menu = provider_ ? provider_() : std::vector<MenuItemNode>();
  const MenuItemNode* item = recursiveItemWithTitle(menu, request.menuItemTitle);
  if (item && item->enabled && item->visible) {
    // Titles starting with "Open Show" and momentary releases end here without running anything or
    // setting a status.
    if (item->title.rfind("Open Show", 0) != 0 && !request.isMomentaryToggleOff) {
      if (item->trigger) item->trigger();
      if (request.fromOsc) {
        OscPlaythreadMgr::setCurrentPathStatusIfNeeded("success! triggered menu item '" + item->title + "'");
      }
    }
  } else if (item && request.fromOsc) {
    // A hidden item gets this status too; a title that matches nothing sets none.
    OscPlaythreadMgr::setCurrentPathStatusIfNeeded("menu item '" + item->title + "' not enabled.");
  }
  // Reached on all the branches above. An early return would leave the count raised.
  OscPlaythreadMgr::waitOnMainThreadDecrement();
}

const MenuItemNode* ZvHotkeyMgr::recursiveItemWithTitle(const std::vector<MenuItemNode>& menu,
                                                        const std::string& title) {
  const std::string pattern = OscRegexString(title);
  const char* undoWord = startsWithWord(pattern, "undo")   ? "undo"
                         : startsWithWord(pattern, "redo") ? "redo"
                                                           : nullptr;
  return findItem(menu, title, pattern, undoWord);
}

std::string ZvHotkeyMgr::printableStringForNonPrintableKey(const std::string& key) {
  static const struct {
    const char* qtName;
    const char* shown;
  } kKeys[] = {{" ", "Spacebar"},       {"Del", "Delete"},        {"Backspace", "Backspace"},
               {"Up", "UpArrow"},       {"Down", "DownArrow"},    {"Left", "LeftArrow"},
               {"Right", "RightArrow"}, {"Ins", "Insert"},        {"PgUp", "PageUp"},
               {"PgDown", "PageDown"},  {"Print", "PrintScreen"}, {"ScrollLock", "ScrollLock"}};
  for (const auto& k : kKeys) {
    if (key == k.qtName) return k.shown;
  }
  return key;
}

std::string ZvHotkeyMgr::hotKeySummary() {
  const std::vector<MenuItemNode> menu = provider_ ? provider_() : std::vector<MenuItemNode>();
  std::string body = "\nAction\tKey Equivalent\tDescription\n\n";
  walk(menu, 0, false, body);
  // Only the table is padded; the introduction holds no columns.
  return std::string(kSummaryIntro) + PadTabColumns(body);
}

std::string ZvHotkeyMgr::oscMenuSummary() {
  const std::vector<MenuItemNode> menu = provider_ ? provider_() : std::vector<MenuItemNode>();
  std::string out;
  walk(menu, 0, true, out);
  return out;
}

std::vector<KeyboardMacro> OscKeyboardMacros::defaultList() {
  std::vector<KeyboardMacro> list;
  for (int i = 1; i <= 10; ++i) {
    char path[32], key[16];
    std::snprintf(path, sizeof path, "/zh/palette/%d", 100 + i);
    // The remainder makes the tenth entry "Option-0", with the path "/zh/palette/110".
    std::snprintf(key, sizeof key, "Option-%d", i % 10);
    list.push_back({path, "", key});
  }
  return list;
}

Value OscKeyboardMacros::toShowData(const std::vector<KeyboardMacro>& list) {
  Array entries;
  for (const auto& m : list) {
    Dictionary d;
    if (!m.path.empty()) d["Path"] = m.path;
    d["Number"] = m.number;
    if (!m.keyboard.empty()) d["Keyboard"] = m.keyboard;
    entries.push_back(Value(std::move(d)));
  }
  return Value::dictionary({{"List", Value(std::move(entries))}});
}

std::vector<KeyboardMacro> OscKeyboardMacros::fromShowData(const Value& value) {
  const Value* list = value.find("List");
  // Only a missing list gives the defaults; an empty array stays an empty list.
  if (!list || !list->isArray()) return defaultList();
  std::vector<KeyboardMacro> out;
  for (size_t i = 0; i < list->size(); ++i) {
    const Value& e = (*list)[i];
    if (!e.isDictionary()) continue;
    out.push_back({e["Path"].stringValue(), e["Number"].stringValue(), e["Keyboard"].stringValue()});
  }
  return out;
}

std::optional<MenuItemNode> OscKeyboardMacros::menuItemForMacro(const KeyboardMacro& macro,
                                                                std::string* error) {
  if (macro.path.empty()) return std::nullopt;
  MenuItemNode item;
  item.title = macro.path;
  if (!macro.keyboard.empty()) {
    auto shortcut = ParseKeyboardShortcut(macro.keyboard);
    if (!shortcut) {
      if (error) *error = kInvalidShortcutTitle;
      return std::nullopt;
    }
    item.keyEquivalent = shortcut->key;
    item.modifiers = shortcut->modifiers;
  }
  // The trigger may run after macro is gone, so it keeps its own copy of the path.
  const std::string path = macro.path;
  item.trigger = [path] { OscPlaythreadMgr::instance().keyboardMacro(path, std::nullopt); };
  return item;
}

bool OscKeyboardMacros::editCell(std::vector<KeyboardMacro>& list, size_t row, int column,
                                 const std::string& text, std::string* error) {
  if (row >= list.size()) return false;
  KeyboardMacro& m = list[row];
  switch (column) {
    case 0:
      m.path = text;
      return true;
    case 1: {
      // atof gives 0 for "0" as well as for "abc", so a leading zero is accepted by its character.
      // "12" and "0.5" pass; "-3" and "abc" are refused.
      if (text.empty() || text[0] == '0' || std::atof(text.c_str()) > 0) {
        m.number = text;
        return true;
      }
      return false;
    }
    case 2: {
      if (text.empty()) {
        m.keyboard.clear();
        return true;
      }
      // Tried on a copy, so a refused shortcut leaves the row as it was.
      KeyboardMacro probe = m;
      probe.keyboard = text;
      // Without a path menuItemForMacro answers nothing, which would look like a bad shortcut; the
      // placeholder lets the shortcut alone decide.
      if (probe.path.empty()) probe.path = "/";
      if (!menuItemForMacro(probe, error)) return false;
      m.keyboard = text;
      return true;
    }
    default:
      return false;
  }
}

}  // namespace zelo
