#pragma once
// Menu triggers by title (from OSC), the keyboard-shortcut and OSC menu
// summaries, and the keyboard-macro list. The menu is a plain tree handed
// over by the user interface (ui/control walks the menu bar into it); an
// item's trigger runs its action.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "control/OscPacket.h"
#include "core/Value.h"

namespace zelo {

enum MenuModifier : unsigned { kMenuControl = 1, kMenuOption = 2, kMenuShift = 4, kMenuCommand = 8 };

struct MenuItemNode {
  std::string title;
  bool enabled = true;
  bool visible = true;
  std::string keyEquivalent;  // one character or a key name; "" for none
  unsigned modifiers = 0;     // MenuModifier bits
  // The binding as this platform names it ("Ctrl+O"), when the menu gives it.
  std::string shortcutText;
  std::string help;
  std::vector<MenuItemNode> children;
  std::function<void()> trigger;
};

inline constexpr uint64_t kMenuToggleOffWindowMs = 4999;
inline constexpr const char* kOscMacrosShowDataKey = "kOscMacros_ShowDataKey";
inline constexpr const char* kInvalidShortcutTitle = "Invalid Keyboard Shortcut";
inline constexpr const char* kInvalidShortcutText =
    "Keyboard shortcuts must have one or more of the following prefixes, followed by a single "
    "character.\nCtrl-\nCmd-\nShift-\nOption-";

struct MenuTriggerRequest {
  std::string menuItemTitle;
  bool fromOsc = true;
  OscMessage message;
  bool isMomentaryToggleOff = false;
};

// A parsed shortcut text ("Cmd-Shift-K"): the key and the modifiers.
struct KeyboardShortcut {
  std::string key;
  unsigned modifiers = 0;
};
// Nothing unless one or more prefixes are followed by exactly one character.
std::optional<KeyboardShortcut> ParseKeyboardShortcut(const std::string& text);

class ZvHotkeyMgr {
 public:
  static ZvHotkeyMgr& instance();

  // The main menu, top-level menus first; read on the main thread.
  void setMenuProvider(std::function<std::vector<MenuItemNode>()> provider);

  // Builds the request and hands it to the main thread; answers the title.
  std::string oscMessage(const OscMessage& message, const std::string& title);
  void midiTriggerMenuItem(const MenuTriggerRequest& request);

  static const MenuItemNode* recursiveItemWithTitle(const std::vector<MenuItemNode>& menu,
                                                    const std::string& title);
  static std::string printableStringForNonPrintableKey(const std::string& key);
  std::string hotKeySummary();
  std::string oscMenuSummary();

 private:
  ZvHotkeyMgr() = default;
  std::function<std::vector<MenuItemNode>()> provider_;
};

// The keyboard-macro list kept with the show.
struct KeyboardMacro {
  std::string path;
  std::string number;
  std::string keyboard;
  bool operator==(const KeyboardMacro&) const = default;
};

class OscKeyboardMacros {
 public:
  static std::vector<KeyboardMacro> defaultList();
  static Value toShowData(const std::vector<KeyboardMacro>& list);
  // Entries that are not dictionaries are left out; no list gives the defaults.
  static std::vector<KeyboardMacro> fromShowData(const Value& value);

  // The menu item of a macro: nothing without a path or with an invalid
  // shortcut (then *error holds the alert's title).
  static std::optional<MenuItemNode> menuItemForMacro(const KeyboardMacro& macro, std::string* error);

  // Table edits (column 0 path, 1 number, 2 keyboard); false when refused
  // (an invalid shortcut or a negative number).
  static bool editCell(std::vector<KeyboardMacro>& list, size_t row, int column, const std::string& text,
                       std::string* error);
};

}  // namespace zelo
