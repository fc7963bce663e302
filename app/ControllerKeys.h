#pragma once
// The controller window's rules in plain code: its minimum size by tab, the
// frame-division combo's item, interface names from menu titles, the debug
// value cycles of the function keys, the Command-Q double release, the
// help panel's size and the screen index overlays' colours and texts.
#include <optional>
#include <string>
#include <vector>

namespace zelo {

struct SizeD {
  double width = 0, height = 0;
  bool operator==(const SizeD&) const = default;
};

// The smallest size of the controller window while the tab with this label
// is selected: 770 x 160 for "Outputs" or "Mixes", 770 by the start-up
// height for "Image Remap", else the start-up size.
SizeD ControllerWindowMinimumSize(const std::string& tabLabel, SizeD startup);
// A proposed size with each dimension below its minimum (or not a number)
// raised to it.
SizeD ControllerWindowWillResize(const std::string& tabLabel, SizeD startup, SizeD proposed);

// The frame-division combo's item for the value read: value - 1 for 1 or 2,
// else none.
std::optional<int> FrameDivisionComboItem(int valueRead);

// The text before the first ":" of a menu title; none for an empty title.
std::optional<std::string> InterfaceNameFromTitle(const std::string& title);

// The function keys of the debug value (F1 arms them).
enum class DebugKey { F2, F3, F4, F6, F8, F9, F10, F12 };
// The key's next debug value from the current one: the next of its cycle
// (0 after the last); a value outside the cycle starts it.
int NextKeyDebugValue(DebugKey key, int current);

// Command-Q releases: the second of a pair answers the seconds since the
// first (and forgets it); the first answers none.
class CommandQReleases {
 public:
  static constexpr double kQuitInterval = 0.5;
  std::optional<double> release(double nowSeconds);
  bool pending() const { return first_.has_value(); }

 private:
  std::optional<double> first_;
};

// The help panel: width from the main screen's visible width (0 without a
// screen), height from the text's line count.
struct HelpPanelSize {
  double x = 0;  // how far the panel moves right on a wide screen
  double width = 0;
  double height = 0;
};
HelpPanelSize HelpPanelSizeFor(const std::string& text, std::optional<double> mainScreenWidth);

// The help menu's manuals: the PDF names in a folder holding every one of
// the words, sorted (none for a missing folder).
std::vector<std::string> ManualFiles(const std::string& folder, const std::vector<std::string>& words);

// Screen index overlays.
struct OverlayColour {
  double r, g, b, a;
  bool operator==(const OverlayColour&) const = default;
};
OverlayColour ScreenIndexOverlayColour(int screenIndex);
// The mirrored screen indices sorted ascending, joined with " ,".
std::string MirroredIndexText(std::vector<int> indices);

}  // namespace zelo
