#pragma once
// The rules of the camera setup panel, without a display: the names of the
// capture card's display modes, the state of the panel's controls as the
// settings of one video input ("VideoInput%d") fill them, the reading of the
// input's status line, the marks of a mode the input switched to by itself,
// and the settings edits each control makes. The panel (ui/inputs/) copies
// this state into its widgets and reads the widgets back into it.
//
// Every stored value may be missing or of the wrong type: a wrong-typed key
// counts as absent. Names are shown as text only.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/Value.h"

namespace zelo {

// Control tags of the panel.
enum CameraSetupTag : int {
  kCameraTagClose = 1,
  kCameraTagSourceType = 2,
  kCameraTagCard = 3,
  kCameraTagCaptureDevice = 4,
  kCameraTagMode = 5,
  kCameraTagColorFormat = 6,
  kCameraTagShowSubstitute = 12,
  kCameraTagSubstitutePath = 13,
  kCameraTag4K = 14,
};

inline constexpr int kCameraCardItems = 8;
inline constexpr const char* kWarningSign = "\xE2\x9A\xA0";  // U+26A0
inline constexpr const char* kAutoSwitchedPrefix = "*** ";
inline constexpr const char* kAutoSwitchedSuffix = " (AutoSwitched, must select to save permanently)";

// A four-character code, first character in the top byte, and back.
uint32_t FourCharCode(const std::string& text);
std::string FourCharText(uint32_t code);
// The shown name of a display-mode code, or none.
std::optional<std::string> DisplayModeName(uint32_t code);

struct CameraPopupItem {
  std::string title;
  int64_t tag = 0;
};

struct CameraPopup {
  std::vector<CameraPopupItem> items;
  int selected = -1;  // -1: nothing selected
  bool hidden = false;
  int indexOfTag(int64_t tag) const;
  const CameraPopupItem* selectedItem() const;
};

enum class CameraStatusColour { Dim, Yellow };

// The status line of an input's "SourceDescription".
struct CameraStatusLine {
  std::string text;
  std::optional<uint32_t> runningMode;  // a capture card's running mode code
};
CameraStatusLine ParseCameraStatus(const std::string& description);

struct CameraSetupState {
  Value dictionary = Value::dictionary();
  CameraPopup api{{{"Disabled", 0}, {"Blackmagic", 0}, {"AVFoundation", 0}}, 0, false};
  CameraPopup avfSources;
  CameraPopup cards;
  CameraPopup modes;
  CameraPopup colorFormat{{{"8-bit YUV", 0}, {"10-bit RGB", 1}, {"10-bit YUV", 2}}, 0, false};
  bool avf4kChecked = false, avf4kHidden = false;
  bool showSubstitute = false;
  std::string substitutePath;
  std::string statusText;
  CameraStatusColour statusColour = CameraStatusColour::Dim;
  bool modeYellow = false;
  int rememberedMode = -1;  // the item the input switched away from
  bool needsRefresh = false;

  CameraSetupState();
};

// Items from a "decklinkHistory" entry's "display_modes", one per mode,
// titled with its code, the named codes retitled and tagged with the code.
// False (items left alone) when the entry has no such list.
bool FillModeItems(CameraPopup& modes, const Value& historyEntry);
// The first entry of the "decklinkHistory" user default fills the modes.
void AwakeCameraSetup(CameraSetupState& s, const Value& decklinkHistory);
// Loads settings (nil: none) into the controls; decklinkHistory is the user
// default of that name.
void SetCameraSetupDictionary(CameraSetupState& s, const Value& settings, const Value& decklinkHistory);
void AdjustCameraSetupForType(CameraSetupState& s, const std::string& type);
// Applies the change of one control, whose new state the caller has put into
// s; true when the change is to be reported to the panel's owner. Close
// (tag 1) is the panel's own and reports nothing.
bool CameraSetupAction(CameraSetupState& s, int tag);

}  // namespace zelo
