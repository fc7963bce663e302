#pragma once
// The show's OSC settings (stored under "kOscPrefsKey"), their process-wide
// cache, the OSC services found on the network, the tab's status text and
// the OSC help text. The widgets live in ui/control.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/Value.h"
#include "platform/ServiceDiscovery.h"

namespace zelo {

inline constexpr const char* kOscPrefsKey = "kOscPrefsKey";
inline constexpr const char* kOscEnabledKey = "kOscEnabledKey";
inline constexpr const char* kOscInputPortKey = "kOscInputPortKey";
inline constexpr const char* kOscOutputPortKey = "kOscOutputPortKey";
inline constexpr const char* kOscFeedbackAllKey = "kOscFeedbackAllKey";
inline constexpr const char* kOscFeedbackLoopKey = "kOscFeedbackLoopKey";
inline constexpr int kOscDefaultInputPort = 9000;
inline constexpr int kOscDefaultOutputPort = 8000;
inline constexpr const char* kOscServiceType = "_osc._udp.";

struct OscSettings {
  bool enabled = false;
  int inputPort = kOscDefaultInputPort;
  int outputPort = kOscDefaultOutputPort;  // 0 = no feedback
  bool feedbackAll = false;
  bool feedbackLoop = true;

  Value toDictionary() const;
  // Missing or unusable keys get their defaults (changed set); an output
  // port equal to a nonzero input port becomes 0 (changed set).
  static OscSettings fromDictionary(const Value& dict, bool* changed);
  bool operator==(const OscSettings&) const = default;
};

// A port typed by the operator: 0 ... 65535, else nothing (never wrapped).
std::optional<int> ParseOscPortText(const std::string& text);

// Where the show data lives; registered by the show file owner. Unset, the
// settings live in this process only.
struct OscShowDataHooks {
  std::function<Value(const std::string& key)> read;
  std::function<void(const std::string& key, const Value& value)> write;
  std::function<void()> markDocumentChanged;
};

class OscPrefs {
 public:
  static void setShowDataHooks(OscShowDataHooks hooks);

  // Reads the settings from the show data, fills in defaults, caches them;
  // any change is saved. The first call also posts them to the play thread.
  // Returns the enabled flag.
  static bool readShowData();
  // When the cached settings differ from previous: stores them in the show
  // data, marks the document changed and posts them to the play thread.
  static void saveShowData(const OscSettings& previous);
  static bool isOscEnabled();
  static bool feedbackLoopDetection();
  static OscSettings current();
  // The tab's edits: store, save, re-read.
  static void apply(const OscSettings& edited);
  // Any other value kept with the show (the keyboard macros), through the
  // same hooks; writing marks the document changed.
  static Value readShowValue(const std::string& key);
  static void writeShowValue(const std::string& key, const Value& value);

  // Forget the cache (a new show).
  static void resetCache();

  // The scene list's OSC status line, registered by the user interface:
  // the text to show, none to hide the line.
  static void setStatusLineHook(std::function<void(const std::optional<std::string>& text)> hook);
  // Main thread, each display update: the hook hears when OSC was switched
  // on ("enabled, no messages received") or off (none), and the path of each
  // message handled since, with its outcome unless that was a success. The
  // first call only notes the state the set-up showed.
  static void updateStatusLine();

  // "Input Message Count: %d   Output Count: %llu\nMessage: %@\nStatus: %@".
  static std::string statusText();

  // The service table.
  static void serviceFound(const ServiceRecord& record);
  static void serviceRemoved(const std::string& name);
  static void clearServices();
  static std::vector<ServiceRecord> services();
  // "%@ (%@)" with the first service at that address, else the address.
  static std::string serviceNameForIpAddress(const std::string& address);

  // The help text: introduction, the table of examples, then the menu lines.
  static std::string helpText(const std::string& oscMenuSummary);
};

// Lines of tab-separated columns with the first two padded with spaces to
// their longest entry plus 5.
std::string PadTabColumns(const std::string& text);

}  // namespace zelo
