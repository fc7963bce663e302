#pragma once
// A utility panel showing a long plain text (a help text, the
// acknowledgements) in a monospaced font, sized to the text and the main
// screen. Every call opens a panel of its own; closing it deletes it.
#include <QRect>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class QWidget;

namespace zelo {

// The main window the panel follows onto its display (default: none).
void SetHelpTextMainWindowProvider(std::function<QWidget*()> provider);

// Both texts NUL-terminated, UTF-8; the panel (owned by itself).
QWidget* ShowHelpText(const char* text, const char* title);

// Where the panel goes: its frame on the main screen (visible frame given,
// none without a screen), moved to the main window's origin when that window
// lies on another of the screens than the panel.
QRect HelpPanelFrame(const std::string& text, std::optional<QRect> mainScreenVisible,
                     std::optional<QRect> mainWindowFrame, const std::vector<QRect>& screens);

}  // namespace zelo
