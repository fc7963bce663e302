#pragma once
// The controls of the machine settings (in the preferences window) as the
// settings action sees them: each sends ZvOController::actionProc with
// itself, and its tag says which setting changes.
#include <string>
#include <vector>

namespace zelo {

enum SettingsTag : int {
  kSettingSyncGroup = 1,
  kSettingNetwork = 2,
  kSettingFrameDivision = 3,
  kSettingSyncDelay = 4,
  kSettingAudioOffset = 5,
  kSettingClearColour = 6,
  kSettingVolumeDoubled = 7,
  kSettingEndOfClipWarn = 8,
  kSettingNdiEnable = 9,
  kSettingNdiFormat = 10,
  kSettingNdiRate = 11,
  kSettingAudioDevice = 12,
  kSettingCardDevice = 13,
  kSettingCardFormat = 14,
  kSettingNdiWidth = 15,
  kSettingNdiHeight = 16,
  kSettingWindowScale = 17,
};

// A pop-up, text field or check box.
class SettingsControl {
 public:
  virtual ~SettingsControl() = default;
  virtual int tag() const = 0;
  // Pop-ups: the selected item (-1 and "" for none).
  virtual int selectedIndex() const { return -1; }
  virtual std::string selectedTitle() const { return {}; }
  // Fields: the text; check boxes and fields: the integer value.
  virtual std::string text() const { return {}; }
  virtual int intValue() const { return 0; }
  virtual void setText(const std::string& text) { (void)text; }
  // Pop-ups that the action fills (the capture-card formats).
  virtual void removeAllItems() {}
  virtual void addItem(const std::string& title) { (void)title; }
  virtual std::vector<std::string> itemTitles() const { return {}; }
  virtual void selectItem(int index) { (void)index; }
  virtual void setEnabled(bool on) { (void)on; }
};

// Text read as a number: the leading number, or 0 when there is none.
double SettingsNumber(const std::string& text);

}  // namespace zelo
