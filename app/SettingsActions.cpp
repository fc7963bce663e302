// The machine-settings controls' action: the sender's tag picks the setting.
// Some take effect at once; the network-video and capture-card output
// settings only at the next start, which the "Relaunch Required" question
// offers. The interface check keeps the network choice current.
#include "app/SettingsActions.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <sstream>

#include "app/Alerts.h"
#include "app/AppMirrors.h"
#include "app/RenderDebugState.h"
#include "app/ZvOController.h"
#include "core/LogPrintf.h"
#include "core/Prefs.h"
#include "core/StringFormat.h"
#include "core/UserDefaults.h"
#include "platform/NotificationCenter.h"

namespace zelo {

namespace {

// SettingsNumber yields a double, so the sync delay is cut to a whole number before this bound is
// tested; both 0 and 10000 are accepted.
constexpr int64_t kMaxSyncDelay = 10000;
// Applies on both sides of zero, ends included: -2.5 and 2.5 pass, 3 is refused.
constexpr double kMaxAudioOffset = 2.5;
constexpr int kDoubledFormula = 14, kDoubledHome = 127, kPlainHome = 255;
constexpr int kWindowScaleDelayMs = 500;

constexpr const char* kNdiRelaunch =
    "You must quit and relaunch Zelo Player for changes to the NDI Output to take effect";
constexpr const char* kDeviceRelaunch =
    "You must quit and relaunch Zelo Player for changes to the Video Output Device to take effect";
constexpr const char* kFormatRelaunch =
    "You must quit and relaunch Zelo Player for changes to the Blackmagic Format to take effect";

// %g drops trailing zeros, so 50.0 is written to the prefs as "50" rather than "50.000000".
std::string NumberText(double v) {
  return StringWithFormat("%g", v);
}

// The result has at least one element, so callers may take [0] without a check. getline gives
// nothing for an empty text or after a final separator, so those empty parts are added by hand: ""
// gives one part, "1,0,0," gives four.
std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::string part;
  std::stringstream in(text);
  while (std::getline(in, part, separator)) parts.push_back(part);
  if (!text.empty() && text.back() == separator) parts.emplace_back();
  if (text.empty()) parts.emplace_back();
  return parts;
}

// Looks up the mode code that belongs to a display name. The result is empty when the list isn't
// an array or no name matches; if a name occurs twice, the last entry wins.
std::string ModeNamed(const Value& modes, const std::string& name) {
  std::string mode;
  if (const Array* list = modes.asArray())
    for (const Value& m : *list)
      if (m["name"].isString() && m["name"].stringValue() == name) mode = m["mode"].stringValue();
  return mode;
}

}  // namespace

// Reads a leading number and ignores what follows, so "2.5s" gives 2.5. Text without a number,
// infinity and NaN all give 0, which callers can't tell from a typed 0.
double SettingsNumber(const std::string& text) {
  const char* begin = text.c_str();
  char* end = nullptr;
  const double v = std::strtod(begin, &end);
  return end == begin || !std::isfinite(v) ? 0 : v;
}

// Callers store the new setting before asking, because the first button may end the program from
// inside this call. Any other response leaves it running with the change saved for later.
void ZvOController::askRelaunchRequired(const char* informative) {
  AlertRequest r;
  r.message = "Relaunch Required";
  r.informative = informative;
  r.buttons = {"Quit Now", "Later"};
  r.style = AlertStyle::Informational;
  r.escapeButton = 1;
  if (CurrentAlertPresenter().runAlert(r).response == kAlertFirstButton && life_.terminate) life_.terminate();
}

// Each case settles one setting and returns. The life_ callbacks are optional, so each is tested
// before use, and a tag without a case is ignored. Text fields are rewritten from the stored
// value, which makes a refused entry snap back to the last good one.
void ZvOController::actionProc(SettingsControl& sender) {
  MachineSettings& s = settings_;
  UserDefaults& d = defaults_;
  switch (sender.tag()) {
    case kSettingSyncGroup: {
      const std::string title = sender.selectedTitle();
      // Exactly one byte is accepted; an empty or longer title becomes "_". That keeps
      // syncGroup[0] a real character for the call below.
      s.syncGroup = title.size() < 2 && !title.empty() ? title : "_";
      if (life_.setPlayerSyncGroup) life_.setPlayerSyncGroup(s.syncGroup[0]);
      return;
    }
    case kSettingNetwork: {
      // Only the text before the first colon is the interface name: "en0: Wi-Fi" gives "en0". A
      // title with no colon is used whole.
      const std::string name = Split(sender.selectedTitle(), ':')[0];
      LogPrintf("network %s\n", name.c_str());
      s.syncInterface = name;
      startSyncListener();
      return;
    }
    case kSettingFrameDivision:
      // The menu index starts at 0, so the first item means a division of 1.
      s.playerFrameDiv = sender.selectedIndex() + 1;
      SetPrefFromString("frame_div", std::to_string(s.playerFrameDiv).c_str(), true);
      return;
    case kSettingSyncDelay: {
      // The cast drops the fraction, so "12.7" becomes 12. Text that isn't a number reads as 0,
      // which is in range and sets the delay to 0.
      const int64_t delay = static_cast<int64_t>(SettingsNumber(sender.text()));
      if (delay >= 0 && delay <= kMaxSyncDelay) s.syncDelay = static_cast<uint32_t>(delay);
      sender.setText(std::to_string(s.syncDelay));
      LogPrintf("syncDelay %d\n", static_cast<int>(s.syncDelay));
      return;
    }
    case kSettingAudioOffset: {
      const double offset = SettingsNumber(sender.text());
      if (offset >= -kMaxAudioOffset && offset <= kMaxAudioOffset)
        GetAppMirrors().audioOffset.store(static_cast<float>(offset));
      // Shows the stored offset to three places, whether or not the entry was accepted; the mirror
      // keeps the finer value.
      sender.setText(StringWithFormat("%0.3f", double(GetAppMirrors().audioOffset.load())));
      return;
    }
    case kSettingClearColour: {
      const std::vector<std::string> parts = Split(sender.text(), ',');
      // The colour is taken whole or not at all: two or four parts leave the old one in place.
      // Spaces after the commas do no harm, since strtod skips them, and each part is clamped, so
      // "2, 0.5, -1" becomes 1, 0.5, 0.
      if (parts.size() == 3) {
        for (size_t i = 0; i < 3; ++i)
          s.clearColor[i] = static_cast<float>(std::clamp(SettingsNumber(parts[i]), 0.0, 1.0));
        ClearColour& c = ZeloClearColour();
        c.r.store(s.clearColor[0]);
        c.g.store(s.clearColor[1]);
        c.b.store(s.clearColor[2]);
      } else {
        LogPrintf("# Wrong number of elements in Background Color array! (%i)\n", static_cast<int>(parts.size()));
      }
      // The text is rounded to one decimal while clearColor keeps the parsed value: 0.33 is shown
      // as 0.3.
      s.clearColorText = StringWithFormat("%0.1f, %0.1f, %0.1f", s.clearColor[0], s.clearColor[1], s.clearColor[2]);
      sender.setText(s.clearColorText);
      return;
    }
    case kSettingVolumeDoubled:
      s.volumeDoubled = sender.intValue() != 0;
      // The preview and the non-preview layer get the same pair of values, so the two stay in
      // step.
      if (life_.setLayerVolumeEditor)
        for (bool preview : {true, false})
          life_.setLayerVolumeEditor(preview, s.volumeDoubled ? kDoubledFormula : 0,
                                     s.volumeDoubled ? kDoubledHome : kPlainHome);
      return;
    case kSettingEndOfClipWarn:
      s.endOfClipWarnTime = sender.selectedIndex();
      return;
    case kSettingNdiEnable:
      s.ndiOutputEnable = sender.intValue();
      d.set("ndi_output_enable", Value(int64_t(s.ndiOutputEnable)));
      askRelaunchRequired(kNdiRelaunch);
      return;
    case kSettingNdiFormat:
      s.ndiOutputFormat = sender.intValue();
      // The mirror is set before the notification is posted, so an observer that reads it then
      // finds the new format.
      GetAppMirrors().ndiOutputFormat.store(s.ndiOutputFormat);
      NotificationCenter::defaultCenter().post("ZeloScreenCheckConfigurationsNotification");
      d.set("ndi_output_format", Value(int64_t(s.ndiOutputFormat)));
      return;
    case kSettingNdiRate:
      s.playerNdiOutputRate = sender.selectedIndex();
      SetPrefFromString("ndi_output_rate", NumberText(s.playerNdiOutputRate).c_str(), true);
      d.set("ndi_output_rate", Value(s.playerNdiOutputRate));
      return;
    case kSettingAudioDevice: {
      const std::string title = sender.selectedTitle();
      if (title == s.audioOutputDeviceName) return;
      s.audioOutputDeviceName = title;
      // The default output's UID is the fallback, kept when the chosen title isn't in the device
      // list.
      std::string uid = life_.defaultAudioOutputUID ? life_.defaultAudioOutputUID() : "";
      if (title == "None") {
        uid = "None";
      } else if (life_.audioOutputDevices) {
        // The list is held in a local because asArray points into it; it must outlive the loop.
        const Value devices = life_.audioOutputDevices();
        if (const Array* list = devices.asArray())
          for (const Value& dev : *list)
            if (dev["deviceName"].isString() && dev["deviceName"].stringValue() == title)
              uid = dev["deviceUID"].stringValue();
      }
      s.audioOutputDeviceUID = uid;
      if (life_.selectAudioOutput) life_.selectAudioOutput(uid);
      d.set("audio_output_device", Value(s.audioOutputDeviceName));
      d.set("audio_output_uid", Value(s.audioOutputDeviceUID));
      return;
    }
    case kSettingCardDevice: {
      std::string name = sender.selectedTitle();
      // The marker is 10 characters long. Removing it turns "Card - Missing" back into "Card", the
      // form that is compared, stored and looked up below.
      if (const size_t at = name.find(" - Missing"); at != std::string::npos) name.erase(at, 10);
      if (name == s.blackmagicOutputDeviceName) return;
      SettingsControl* formats = cardFormatPopUp_;
      if (formats) formats->removeAllItems();
      // The old card's modes and UID go first, so a card that isn't found ends with neither. The
      // format name and mode are left alone in that case.
      s.blackmagicModes = Value(Array{});
      s.blackmagicOutputDeviceName = name;
      s.blackmagicOutputDeviceUID.clear();
      bool matched = false;
      if (const Array* devices = s.blackmagicDevices.asArray())
        for (const Value& dev : *devices) {
          if (!dev["device_name"].isString() || dev["device_name"].stringValue() != name) continue;
          matched = true;
          s.blackmagicOutputDeviceUID = dev["DeckLinkUID"].stringValue();
          if (const Array* modes = dev["display_modes"].asArray())
            for (const Value& m : *modes)
              if (formats) formats->addItem(m["name"].stringValue());
          // Must be set before ModeNamed searches it below; the card format case also relies on
          // this list later.
          s.blackmagicModes = dev["display_modes"].isArray() ? dev["display_modes"] : Value(Array{});
          const std::vector<std::string> titles = formats ? formats->itemTitles() : std::vector<std::string>{};
          const auto at = std::find(titles.begin(), titles.end(), s.blackmagicFormatName);
          // The current format name is kept if the new card offers it too. Otherwise the first one
          // is taken: with "1080p50" stored and a card listing "720p50" and "1080i50", "720p50" is
          // chosen and saved with its mode. With no titles, both end up empty.
          if (at != titles.end()) {
            formats->selectItem(static_cast<int>(at - titles.begin()));
          } else {
            s.blackmagicFormatName.clear();
            s.blackmagicMode.clear();
            if (formats) formats->selectItem(0);
            if (!titles.empty()) s.blackmagicFormatName = titles[0];
            s.blackmagicMode = ModeNamed(s.blackmagicModes, s.blackmagicFormatName);
            d.set("blackmagic_output_format", Value(s.blackmagicFormatName));
            d.set("blackmagic_output_mode", Value(s.blackmagicMode));
          }
          if (formats) formats->setEnabled(true);
        }
      // The placeholder can't be picked, as the menu is disabled with it; a matching card enables
      // the menu again.
      if (!matched && formats) {
        formats->addItem("N/A");
        formats->setEnabled(false);
      }
      d.set("blackmagic_output_device", Value(s.blackmagicOutputDeviceName));
      d.set("blackmagic_output_uid", Value(s.blackmagicOutputDeviceUID));
      askRelaunchRequired(kDeviceRelaunch);
      return;
    }
    case kSettingCardFormat: {
      const std::string title = sender.selectedTitle();
      // Choosing the same format again neither saves nor asks for a relaunch.
      if (title == s.blackmagicFormatName) return;
      s.blackmagicFormatName = title;
      s.blackmagicMode = ModeNamed(s.blackmagicModes, title);
      d.set("blackmagic_output_format", Value(s.blackmagicFormatName));
      d.set("blackmagic_output_mode", Value(s.blackmagicMode));
      askRelaunchRequired(kFormatRelaunch);
      return;
    }
    case kSettingNdiWidth:
    case kSettingNdiHeight: {
      const bool width = sender.tag() == kSettingNdiWidth;
      // The reference lets both dimensions share the code below; the key passed to the defaults
      // must follow the same choice.
      int64_t& stored = width ? s.ndiOutputWidth : s.ndiOutputHeight;
      const int64_t value = sender.intValue();
      if (value == stored) return;
      stored = value;
      d.set(width ? "ndi_output_width" : "ndi_output_height", Value(stored));
      askRelaunchRequired(kNdiRelaunch);
      return;
    }
    case kSettingWindowScale:
      // Steps of ten from the zero-based index: the first item gives 10, the tenth 100.
      s.playerWindowScale = (sender.selectedIndex() + 1) * 10.0;
      SetPrefFromString("win_scale", NumberText(s.playerWindowScale).c_str(), true);
      if (life_.runLater && life_.delayedUpdateConfiguration)
        life_.runLater(kWindowScaleDelayMs, life_.delayedUpdateConfiguration);
      d.set("win_scale", Value(s.playerWindowScale));
      return;
    default:
      return;
  }
}

// Does nothing unless the menu exists and the check reports a change. The menu is refilled first,
// then handled as if the user had picked its selected item, which stores the name and starts the
// listener again. This depends on the menu carrying the kSettingNetwork tag.
void ZvOController::netUpdate() {
  if (!networkPopUp_ || !life_.checkForInterfaceChanges || !life_.checkForInterfaceChanges()) return;
  if (life_.loadNetworkPopUp) life_.loadNetworkPopUp(*networkPopUp_, settings_.syncInterface);
  actionProc(*networkPopUp_);
}

}  // namespace zelo
