// What a fixture cell offers the OSC layer: the feedback of its parameter
// values over a feedback cache, and the control-name table that gives a
// parameter its OSC name.
#include <cstdio>

#include "core/TextUtil.h"
#include "core/ValueNumbers.h"
#include "show/CueRecord.h"
#include "show/FixtureCell.h"

namespace zelo {

namespace {

// The address without its last component, followed by "/file".
std::string fileAddressFor(const std::string& address) {
  const size_t slash = address.rfind('/');
  return (slash == std::string::npos ? std::string() : address.substr(0, slash)) + "/file";
}

}  // namespace

void FixtureCell::updateOscFeedbackTasks(OscFeedbackCache& cache, bool forceOutput) {
  const CellOscFeedbackHooks& hooks = GetCellOscFeedbackHooks();
  if (!hooks.sendParamFeedback) return;
  if (hooks.isOutputtingFeedback && !hooks.isOutputtingFeedback()) return;
  for (int32_t ident = 0; ident <= controllersMaxIndex_; ++ident) {
    CueValueController* c = controllers_[static_cast<size_t>(ident)].get();
    if (!c) continue;
    OscFeedbackEntry* e = cache.entry(ident);
    if (!e || e->valuePrefixLength == 0) continue;  // no address for this control
    e->controlIdent = ident;
    const int32_t v = static_cast<int32_t>(c->currentValue);
    if (!forceOutput && v == e->lastValue) continue;
    float value = 0;
    if (c->valueType == kCueValue16Bit) {
      value = static_cast<float>(v) / 65535.0f;
    } else if (c->valueType == kCueValueLibraryFile) {
      // The file (low byte) goes to its own address first.
      OscFeedbackEntry file;
      if (hooks.setupPrefixForPath && hooks.setupPrefixForPath(fileAddressFor(e->address), file))
        hooks.sendParamFeedback(file, static_cast<float>(v & 0xFF) / 255.0f, static_cast<float>(v & 0xFF));
      value = static_cast<float>((v >> 8) & 0xFF) / 255.0f;
    } else {
      value = static_cast<float>(v) / 255.0f;
    }
    hooks.sendParamFeedback(*e, value, static_cast<float>(v));
    e->lastValue = v;
    if (e->labelPrefixLength == 0 || !hooks.sendPacket) continue;
    const std::string* text = c->ValueText();
    if (!text) continue;
    std::vector<uint8_t> packet(e->labelPrefix.begin(), e->labelPrefix.begin() + e->labelPrefixLength);
    for (const char ch : *text) {
      if (ch == '\0') break;
      packet.push_back(static_cast<uint8_t>(ch));
    }
    packet.push_back(0);
    while (packet.size() % 4 != 0) packet.push_back(0);
    hooks.sendPacket(std::move(packet));
  }
}

std::optional<std::string> FixtureCell::oscParamString(int32_t ident) const {
  for (const auto& [name, target] : midiControlsDirectory_) {
    if (ValueInt32(target["Param"], -1) == ident) return OscLowercaseString(name);
  }
  return std::nullopt;
}

void FixtureCell::addMidiControlDefinition(const Value& param, const std::optional<std::string>& keyPath) {
  const Value* id = param.find("ID");
  const Value* name = param.find("Name");
  if (!id || !name) return;
  const std::string text = name->stringValue();
  const std::string path = keyPath.value_or("");
  std::string controlName;
  if (const Value* group = param.find("DuplicateGroupIndex")) {
    char number[32];
    std::snprintf(number, sizeof number, "%d:", ValueInt32(*group) + 1);
    controlName = path + number + text;
  } else if (path.rfind("Shutter", 0) == 0 || path.rfind("Lighting", 0) == 0) {
    controlName = path + text;
  } else {
    controlName = text;
  }
  midiControlsDirectory_[controlName] = Value(Dictionary{{"Param", *id}});
}

}  // namespace zelo
