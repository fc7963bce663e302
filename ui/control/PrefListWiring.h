#pragma once
// Puts the preference list editor into the program: a "Preferences" tab of
// the main window whose first showing makes the list pair (ZvPrefsUI hosts
// it), the View menu's "Server Preferences" item that selects that tab, and
// a "Prefs" menu (shown only while the list can be seen) with the list's
// find and compare commands. Main thread, once at start-up.
#include <functional>
#include <memory>

namespace zelo {

class ControllerWindow;

inline constexpr int kPrefsTabIdentifier = 4;

void InstallPreferenceListEditor(
    ControllerWindow& window,
    std::function<void(const std::shared_ptr<void>& cardInput, std::shared_ptr<void> screenPreview)> cardPreview);

}  // namespace zelo
