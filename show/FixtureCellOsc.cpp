// What a fixture cell offers the OSC layer: the feedback of its parameter
// values over a feedback cache, and the control-name table that gives a
// parameter its OSC name.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <strings.h>

#include "console/VLog.h"
#include "core/ArchivableObject.h"
#include "core/Clocks.h"
#include "core/StringFormat.h"
#include "core/TextUtil.h"
#include "core/ValueNumbers.h"
#include "show/CueRecord.h"
#include "show/FixtureCell.h"
#include "show/ValueEditEvent.h"

namespace zelo {

namespace {

constexpr uint32_t kPbOscEdit = 0x100006;
constexpr uint64_t kFeedbackLoopWindowMs = 299;
constexpr int kLogSupportWarning = 0x84;

// The "Target" of a control-name entry: the cell that owns the table. The
// table lives and dies with its cell, so a plain pointer is enough.
class ControlTarget final : public ArchivableObject {
 public:
  // The name is copied at construction, so encodeKeys() gives the name the cell had then, while
  // cell() leads to the live cell.
  explicit ControlTarget(FixtureCell* cell) : cell_(cell), name_(cell ? cell->fixtureName() : std::string()) {}
  FixtureCell* cell() const { return cell_; }
  std::string archiveClassName() const override { return "FixtureCell"; }
  Dictionary encodeKeys() const override { return {{"fixtureName", Value(name_)}}; }

 private:
  FixtureCell* cell_;
  std::string name_;
};

// An installed clock hook takes precedence over the system uptime. The loop check in oscMessage()
// compares this time with the feedback send times, so they need the same clock.
uint64_t nowMs() {
  const CellOscFeedbackHooks& hooks = GetCellOscFeedbackHooks();
  return hooks.uptimeMs ? hooks.uptimeMs() : GetUptimeMilliseconds();
}

bool equalsIgnoringCase(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

// The path names raw DMX rather than a normalised value.
bool isRawDmxPath(const std::string& path) {
  // Matches "/a/dmx" and "/a/dmx/12", but not "/a/dmxlevel", as the component has to be exactly
  // "dmx".
  const std::string tail = "/dmx";
  return (path.size() >= tail.size() && path.compare(path.size() - tail.size(), tail.size(), tail) == 0) ||
         path.find("/dmx/") != std::string::npos;
}

// The address without its last component, followed by "/file".
std::string fileAddressFor(const std::string& address) {
  // "/a/b/library" becomes "/a/b/file"; an address without a slash gives just "/file".
  const size_t slash = address.rfind('/');
  return (slash == std::string::npos ? std::string() : address.substr(0, slash)) + "/file";
}

}  // namespace

// Sends the parameters whose whole-number value differs from the last one sent, or with
// forceOutput also the unchanged ones. Nothing goes out without a send hook or while the output
// hook says no.
void FixtureCell::updateOscFeedbackTasks(OscFeedbackCache& cache, bool forceOutput) {
  const CellOscFeedbackHooks& hooks = GetCellOscFeedbackHooks();
  if (!hooks.sendParamFeedback) return;
  if (hooks.isOutputtingFeedback && !hooks.isOutputtingFeedback()) return;
  // The parameter list is in ident order: the same walk as over the table,
  // without its empty slots.
  // The arrays are read through locals: the sends below could otherwise
  // make the compiler fetch them again for every parameter.
  CueValueController* const* controls = controlList_.data();
  // Runs parallel to the controller list: the same index in both arrays belongs to one parameter.
  // The ident then selects the stamp.
  const int32_t* idents = controlIdents_.data();
  const size_t count = controlList_.size();
  const std::span<OscFeedbackStamp> stamps = cache.stamps();
  for (size_t i = 0; i < count; ++i) {
    const int32_t ident = idents[i];
    if (ident < 0 || static_cast<size_t>(ident) >= stamps.size()) continue;
    OscFeedbackStamp* stamp = &stamps[static_cast<size_t>(ident)];
    CueValueController* c = controls[i];
    // Dropping the fraction keeps a slow fade from sending until the value reaches another whole
    // step.
    const int32_t v = static_cast<int32_t>(c->currentValue);
    // The common case first, on the stamps alone: an entry already stamped
    // whose value has not moved.
    if (!forceOutput && v == stamp->lastValue && stamp->controlIdent == ident) continue;
    OscFeedbackEntry* e = cache.entry(ident);
    if (e->valuePrefixLength == 0) continue;  // no address for this control
    // Marking the stamp lets later passes take the short way out above. If the value already
    // equals lastValue, the entry is only marked and nothing is sent.
    stamp->controlIdent = ident;
    if (!forceOutput && v == stamp->lastValue) continue;
    float value = 0;
    if (c->valueType == kCueValue16Bit) {
      value = static_cast<float>(v) / 65535.0f;
    } else if (c->valueType == kCueValueLibraryFile) {
      // The file (low byte) goes to its own address first.
      OscFeedbackEntry file;
      // For v = 0x0203 the file address gets 3 / 255 with raw value 3, and the parameter's own
      // address then gets 2 / 255 with the whole raw value 515.
      if (hooks.setupPrefixForPath && hooks.setupPrefixForPath(fileAddressFor(e->address), file))
        hooks.sendParamFeedback(file, static_cast<float>(v & 0xFF) / 255.0f, static_cast<float>(v & 0xFF));
      value = static_cast<float>((v >> 8) & 0xFF) / 255.0f;
    } else {
      value = static_cast<float>(v) / 255.0f;
    }
    hooks.sendParamFeedback(*e, value, static_cast<float>(v));
    stamp->lastValue = v;
    // The label follows only a value that was just sent, so unchanged parameters cost no text
    // lookup.
    if (e->labelPrefixLength == 0 || !hooks.sendPacket) continue;
    const std::string* text = c->ValueText();
    if (!text) continue;
    std::vector<uint8_t> packet(e->labelPrefix.begin(), e->labelPrefix.begin() + e->labelPrefixLength);
    for (const char ch : *text) {
      if (ch == '\0') break;
      packet.push_back(static_cast<uint8_t>(ch));
    }
    // An OSC string ends in a zero and is padded to a multiple of four bytes. After an aligned
    // prefix, "Dim" takes 4 bytes and "Full" takes 8.
    packet.push_back(0);
    while (packet.size() % 4 != 0) packet.push_back(0);
    hooks.sendPacket(std::move(packet));
  }
}

// Reverse lookup by a walk over the directory; if several names share the ident, the first in
// directory order is used. The -1 default keeps an entry without "Param" from passing as parameter
// 0.
std::optional<std::string> FixtureCell::oscParamString(int32_t ident) const {
  for (const auto& [name, target] : midiControlsDirectory_) {
    if (ValueInt32(target["Param"], -1) == ident) return OscLowercaseString(name);
  }
  return std::nullopt;
}

// Files a parameter under its control name; a definition without ID or name is ignored, and a
// repeated control name replaces the earlier entry.
void FixtureCell::addMidiControlDefinition(const Value& param, const std::optional<std::string>& keyPath) {
  const Value* id = param.find("ID");
  const Value* name = param.find("Name");
  if (!id || !name) return;
  const std::string text = name->stringValue();
  const std::string path = keyPath.value_or("");
  std::string controlName;
  if (const Value* group = param.find("DuplicateGroupIndex")) {
    char number[32];
    // Group indexes count from 0 but names from 1: path "Shutter ", index 0 and name "Angle" give
    // "Shutter 1:Angle".
    std::snprintf(number, sizeof number, "%d:", ValueInt32(*group) + 1);
    controlName = path + number + text;
  } else if (path.rfind("Shutter", 0) == 0 || path.rfind("Lighting", 0) == 0) {
    controlName = path + text;
  } else {
    controlName = text;
  }
  midiControlsDirectory_[controlName] =
      Value(Dictionary{{"Target", Value(std::shared_ptr<const ArchivableObject>(std::make_shared<ControlTarget>(this)))},
                       {"Param", *id}});
}

// Gives null when the entry has no target or holds another kind of object; midiFeedbackControl()
// then uses its own cell.
FixtureCell* FixtureCell::targetOfControl(const Value& entry) {
  auto target = std::dynamic_pointer_cast<const ControlTarget>(entry["Target"].objectValue());
  return target ? target->cell() : nullptr;
}

CueValueController* FixtureCell::midiFeedbackControl(const std::string& name) const {
  const Value* entry = nullptr;
  if (auto it = midiControlsDirectory_.find(name); it != midiControlsDirectory_.end()) entry = &it->second;
  // On the master cells a name containing "Volume" that has no entry of its own falls back to
  // "Audio Volume".
  if (!entry && (isGlobalMaster() || isOutputMaster()) && name.find("Volume") != std::string::npos) {
    if (auto it = midiControlsDirectory_.find("Audio Volume"); it != midiControlsDirectory_.end()) entry = &it->second;
  }
  if (!entry) return nullptr;
  const int32_t ident = ValueInt32((*entry)["Param"], -1);
  if (ident < 0 || ident >= kMaxControllers) return nullptr;
  const FixtureCell* target = targetOfControl(*entry);
  return (target ? target : this)->getController(ident);
}

int FixtureCell::midiFeedbackVal(const std::string& name) const {
  const CueValueController* c = midiFeedbackControl(name);
  if (!c) return 0;
  const int v = static_cast<int>(c->currentValue);
  // Scales to the 7-bit MIDI range: 65535 >> 9 and 255 >> 1 both give 127.
  return c->valueType == kCueValue16Bit ? v >> 9 : v >> 1;
}

void FixtureCell::resetMidiFeedbackTasks() {
  midiFeedbackTasks_.clear();
  midiFeedbackCache_.reset();
}

// Applies one message and returns a text for the sender. Several values go to consecutive
// parameters starting at the named one. Edits are sent as the loop goes, so an error at a later
// value leaves the earlier ones applied, and their lines stay in the answer.
std::string FixtureCell::oscMessage(const Value& message, const std::string& controlName, OscFeedbackCache& cache,
                                    bool isSelected) {
  FixtureCell* target = this;
  if (isBackup()) {
    // A backup passes the edit to its primary server cell, though the answer still carries the
    // backup's own name.
    target = primaryServerCell();
    if (!target) return StringWithFormat("OSC control %@ not found", controlName);
  }
  const CellOscFeedbackHooks& osc = GetCellOscFeedbackHooks();
  const CueModelHooks& hooks = GetCueModelHooks();
  const std::string path = message["path"].stringValue();
  const Array* values = message["values"].asArray();
  const bool hasFloat = message.contains("hasFloatVal") && message["hasFloatVal"].boolValue(true);
  const size_t slash = path.rfind('/');
  const std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
  const bool raw = isRawDmxPath(path);

  std::string name = controlName;
  bool isFile = equalsIgnoringCase(name, "file");
  bool isLibrary = equalsIgnoringCase(name, "library");
  std::string error;
  // "file" and "library" are two bytes of one parameter, so both look up "library"; the flags
  // decide later which byte changes.
  CueValueController* c = target->getControllerByName(isFile ? std::string("library") : name, &error);
  if (!error.empty()) {
    if (hooks.showStatusText) hooks.showStatusText(StringWithFormat("OSC %@, %@", path, error), "yellow");
    return error;
  }
  if (!c) return StringWithFormat("OSC control %@ not found", controlName);

  std::string answer;
  for (size_t i = 0;; ++i) {
    double v = 0;
    bool normalised = true;
    if (values && !values->empty()) {
      const Value& element = i < values->size() ? (*values)[i] : Value::null();
      if (!element.isNumber()) return answer + "no parameter value in OSC message";
      v = element.doubleValue();
      // Without a float in the message, numbers count as DMX steps: integer 1 sets 1, while float
      // 1.0 sets full.
      normalised = hasFloat;
    } else {
      char* end = nullptr;
      v = std::strtod(last.c_str(), &end);
      if (end == last.c_str()) v = 0;
      // With no arguments the value is the last path component. Text such as "intensity" parses as
      // 0 and is refused, while "0" is accepted because it starts with that digit. Negative
      // numbers are refused too.
      if (v <= 0 && !last.empty() && last[0] != '0') return answer + "no parameter value in OSC message";
    }
    // A value that is not a number has no DMX value at all.
    if (!std::isfinite(v)) return answer + "no parameter value in OSC message";

    OscFeedbackEntry* e = cache.entry(c->controlIdent);
    const OscFeedbackStamp* stamp = cache.stamp(c->controlIdent);
    // A stamp still at ident 0 counts as not set up, so the hook gets a chance to fill it before
    // the loop check reads the entry.
    if (stamp && stamp->controlIdent == 0 && osc.initControlIdent)
      osc.initControlIdent(c->controlIdent, *this, cache, isSelected);

    int32_t d = 0;
    const int32_t current = static_cast<int32_t>(c->targetValue);
    if (!raw && normalised && v >= 0 && v <= 1) {
      const int32_t u = static_cast<int32_t>(std::round(v * 255.0));
      if (isLibrary) {
        // Only one byte is replaced, the other is kept from the target value. With 0x0203 and u =
        // 5, "library" gives 0x0503 and "file" gives 0x0205.
        d = (current & 0xFF) | (u << 8);
      } else if (isFile) {
        d = u + (current & 0xFF00);
      } else {
        // A maximum above 255 selects the 16-bit scale: 0.5 becomes 32768 there, and 128 on the
        // 8-bit one.
        d = c->maxValue > 255 ? static_cast<int32_t>(std::round(v * 65535.0)) : u;
      }
    } else {
      // Held to what the parameter can take before it becomes an integer.
      const double top = c->maxValue > c->minValue ? c->maxValue : 65535.0;
      // Floats outside 0 to 1 also land here unscaled, so 1.5 becomes 1 in a 0 to 255 range. If
      // the maximum is not above the minimum, 65535 serves as the upper limit.
      d = static_cast<int32_t>(std::clamp(v, static_cast<double>(c->minValue), top));
    }

    if (isSelected && e) {
      const uint64_t now = nowMs();
      const uint64_t any = osc.lastFeedbackMs ? osc.lastFeedbackMs() : 0;
      const bool detect = osc.feedbackLoopDetection && osc.feedbackLoopDetection();
      // An edit counts as an echo only if both this entry and the feedback as a whole were sent
      // within the window; a send time of 0 means never. The return also drops the message's
      // remaining values.
      if (detect && e->lastSendMs != 0 && now - e->lastSendMs <= kFeedbackLoopWindowMs && any != 0 &&
          now - any <= kFeedbackLoopWindowMs) {
        VLogFormat(kLogSupportWarning, "Warning: ignoring OSC feedback loop for %@ value %d vs. %d", name,
                   stamp->lastValue, d);
        return answer;
      }
    }

    const bool playThread = hooks.isPlayThread && hooks.isPlayThread();
    // On the play thread the edit is bracketed by prepare and apply, so it takes effect before the
    // loop moves on to the next value.
    if (playThread && hooks.prepareForApplyEdits) hooks.prepareForApplyEdits();
    ValueEditEvent edit;
    edit.setEditValue(true);
    edit.setPbmode(kPbOscEdit);
    edit.setAbsoluteValue(static_cast<float>(d));
    edit.setZvFixId(target->zvFixId());
    edit.setControlIdent(c->controlIdent);
    target->sendEditEvent(edit);
    if (playThread && hooks.applyEdits) hooks.applyEdits(std::nullopt);
    answer += StringWithFormat("%@ set %@ to %d\n", fixName_, name, d);

    if (!values || values->size() <= i + 1) break;
    // Noted once, on the first parameter of a message that carries several values.
    if (i == 0 && e) e->valueCount = static_cast<int32_t>(values->size());
    bool found = false;
    // The next parameter must also have a control name, because the name decides how its value is
    // scaled. Otherwise the loop ends and the answer says which offset was not found.
    CueValueController* next = target->paramInfo_.NextParam(c, &found);
    std::optional<std::string> nextName = next ? target->oscParamString(next->controlIdent) : std::nullopt;
    if (!next || !nextName) {
      answer += StringWithFormat("\nOSC control %@ + %d not found !", controlName, static_cast<int>(i + 1));
      break;
    }
    c = next;
    name = *nextName;
    // Both flags belong to the current parameter and must be renewed here, or the next value would
    // be written into the wrong byte.
    isFile = equalsIgnoringCase(name, "file");
    isLibrary = equalsIgnoringCase(name, "library");
  }
  return answer;
}

}  // namespace zelo
