#pragma once
// The window system's displays as the device inventory lists them: one
// entry per screen (its EDID model name, else its connector; its serial
// number; a built-in panel by its connector kind; the primary screen as the
// main display). The list is taken on the main thread when installed and
// whenever screens come, go or the primary screen changes; the inventory
// reads that copy from its own queue.
#include <QScreen>
#include <vector>

#include "inputs/devices/DeviceInventory.h"

namespace zelo {

// The entry of one screen; primary marks the main display.
DisplayEntry DisplayEntryForScreen(const QScreen& screen, bool primary);
// The current screens (main thread).
std::vector<DisplayEntry> CurrentScreenDisplays();
// Registers the display list with the inventory and follows screen changes
// (main thread, with a QGuiApplication running).
void InstallScreenDisplayList();

}  // namespace zelo
