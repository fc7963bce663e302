#pragma once
// The main menu bar as the plain menu tree the hot-key manager searches:
// titles without mnemonics, shortcuts as key and modifiers, and triggers
// that fire the actions (while they still exist).
#include <QMenuBar>
#include <vector>

#include "control/ZvHotkeyMgr.h"

namespace zelo {

std::vector<MenuItemNode> MenuTreeFromMenuBar(QMenuBar* bar);
// Makes the bar the menu that OSC menu commands and the summaries read.
void InstallMenuBarForHotkeys(QMenuBar* bar);

}  // namespace zelo
