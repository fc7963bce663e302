/*
 * Turns `macro_value` elements into macros that hold an ordered mix of value steps, waits and
 * named actions, and converts the same objects to and from key dictionaries. InitWithInfo reads
 * the labels, registers the macro under its ID and hands each child element to the factory for its
 * kind. A value step looks up its channel during that read and again in Cleanup, which the macro
 * passes on to its parts. Decode gets no device info, so a decoded step relies on the stored
 * channel.
 */
#include "profiles/VProfileValueMacro.h"

#include <algorithm>

#include "core/TextUtil.h"
#include "core/XmlHelpers.h"
#include "profiles/ProfileArchive.h"
#include "profiles/ProfileXml.h"
#include "profiles/VProfileDeviceInfo.h"

// --- Steps -----------------------------------------------------------------

std::shared_ptr<VProfileMacroStep> VProfileMacroStep::StepWithInfo(const VProfileDeviceInfo& info,
                                                                   const zelo::XmlElement& e) {
  // Without a `param_name` the ID stays 0 and the channel lookup runs with 0. The channel found
  // here is provisional, since Cleanup repeats the lookup.
  auto step = std::make_shared<VProfileMacroStep>();
  step->value = static_cast<float>(zelo::ChildIntValue(e, "value", 0));
  if (zelo::AttributeExists(e, "param_name"))
    step->paramID = static_cast<uint16_t>(zelo::ParamIDForString(zelo::ChildString(e, "param_name")));
  step->dmxChannel = static_cast<uint16_t>(info.DmxChannelFromParamID(step->paramID));
  return step;
}

void VProfileMacroStep::Cleanup(const VProfileDeviceInfo& info) {
  dmxChannel = static_cast<uint16_t>(info.DmxChannelFromParamID(paramID));
}

zelo::Dictionary VProfileMacroStep::encodeKeys() const {
  return {{"paramID", paramID}, {"dmxChannel", dmxChannel}, {"value", static_cast<double>(value)}};
}

// The cast gives null for another kind of part, so a delay never equals a value step, whatever
// their numbers. The float is compared exactly.
bool VProfileMacroStep::isEqual(const zelo::ArchivableObject& other) const {
  auto* o = dynamic_cast<const VProfileMacroStep*>(&other);
  return o && o->paramID == paramID && o->dmxChannel == dmxChannel && o->value == value;
}

std::shared_ptr<const zelo::ArchivableObject> VProfileMacroStep::Decode(const zelo::Dictionary& keys) {
  auto step = std::make_shared<VProfileMacroStep>();
  step->paramID = static_cast<uint16_t>(ArchivedInt(keys, "paramID"));
  step->dmxChannel = static_cast<uint16_t>(ArchivedInt(keys, "dmxChannel"));
  step->value = static_cast<float>(ArchivedReal(keys, "value"));
  return step;
}

std::shared_ptr<VProfileMacroDelay> VProfileMacroDelay::DelayFromElement(const zelo::XmlElement& e) {
  auto delay = std::make_shared<VProfileMacroDelay>();
  delay->delay = static_cast<uint16_t>(zelo::ChildIntValue(e, "seconds", 0));
  return delay;
}

uint16_t VProfileMacroDelay::FixtureDelay() const {
  // The cap comes before the tag bit, so the seconds stay within bits 0 to 12. A delay of 10 gives
  // 0x800A; 9000 is cut to 8191 and gives 0x9FFF.
  return static_cast<uint16_t>(std::min(delay, kMaxMacroDelaySeconds) | kTaggedSecondsBit);
}

zelo::Dictionary VProfileMacroDelay::encodeKeys() const {
  return {{"delay", delay}};
}

bool VProfileMacroDelay::isEqual(const zelo::ArchivableObject& other) const {
  auto* o = dynamic_cast<const VProfileMacroDelay*>(&other);
  return o && o->delay == delay;
}

std::shared_ptr<const zelo::ArchivableObject> VProfileMacroDelay::Decode(const zelo::Dictionary& keys) {
  auto delay = std::make_shared<VProfileMacroDelay>();
  delay->delay = static_cast<uint16_t>(ArchivedInt(keys, "delay"));
  return delay;
}

std::shared_ptr<VProfileMacroAction> VProfileMacroAction::ActionFromElement(const zelo::XmlElement& e) {
  auto action = std::make_shared<VProfileMacroAction>();
  // `param_name` is kept as plain text here, whereas a value step turns it into a parameter ID.
  action->action = zelo::ChildString(e, "param_name");
  return action;
}

zelo::Dictionary VProfileMacroAction::encodeKeys() const {
  return {{"action", action}};
}

bool VProfileMacroAction::isEqual(const zelo::ArchivableObject& other) const {
  auto* o = dynamic_cast<const VProfileMacroAction*>(&other);
  return o && o->action == action;
}

std::shared_ptr<const zelo::ArchivableObject> VProfileMacroAction::Decode(const zelo::Dictionary& keys) {
  auto action = std::make_shared<VProfileMacroAction>();
  action->action = ArchivedString(keys, "action");
  return action;
}

// --- The macro ---------------------------------------------------------------

std::shared_ptr<VProfileValueMacro> VProfileValueMacro::InitWithInfo(VProfileDeviceInfo& info,
                                                                     const zelo::XmlElement& e,
                                                                     int prevPosition) {
  auto m = std::make_shared<VProfileValueMacro>();
  // A written position wins; otherwise the macro takes the place after prevPosition, so 7 gives 8.
  m->position_ = static_cast<uint16_t>(zelo::ChildIntValue(e, "position", prevPosition + 1));
  m->label_ = ShortOrLongLabel(e);
  m->label2_ = zelo::ChildString(e, "label2");
  m->label3_ = zelo::ChildString(e, "label3");
  m->globalID_ = zelo::ChildString(e, "id");
  // Registration needs the shared pointer, not the finished macro: the long label and the steps
  // are added to the same object afterwards.
  if (!m->globalID_.empty()) info.RegisterValueID(m->globalID_, m);
  m->MakeLongLabel();
  // The parts are kept in document order, which is the order of the sequence. Child elements with
  // other names are passed over.
  for (const zelo::XmlElement& child : e.children()) {
    if (child.name() == "step")
      m->steps_.push_back(VProfileMacroStep::StepWithInfo(info, child));
    else if (child.name() == "delay")
      m->steps_.push_back(VProfileMacroDelay::DelayFromElement(child));
    else if (child.name() == "action")
      m->steps_.push_back(VProfileMacroAction::ActionFromElement(child));
  }
  return m;
}

void VProfileValueMacro::MakeLongLabel() {
  longLabel_ = ::MakeLongLabel(label_, label2_, label3_);
}

void VProfileValueMacro::Cleanup(const VProfileDeviceInfo& info) {
  // Only value steps react; delays and actions inherit the empty Cleanup of VProfileMacroPart.
  for (auto& step : steps_) step->Cleanup(info);
}

zelo::Dictionary VProfileValueMacro::encodeKeys() const {
  // The long label is left out because Decode can rebuild it from the three labels. A key renamed
  // here must be renamed in Decode too.
  return {{"globalID", globalID_},           {"label", label_},      {"label2", label2_}, {"label3", label3_},
          {"steps", ArchiveObjects(steps_)}, {"position", position_}};
}

bool VProfileValueMacro::isEqual(const zelo::ArchivableObject& other) const {
  auto* o = dynamic_cast<const VProfileValueMacro*>(&other);
  return o && o->globalID_ == globalID_ && o->label_ == label_ && o->label2_ == label2_ &&
         o->label3_ == label3_ && o->position_ == position_ && SameObjects(o->steps_, steps_);
}

std::shared_ptr<const zelo::ArchivableObject> VProfileValueMacro::Decode(const zelo::Dictionary& keys) {
  auto m = std::make_shared<VProfileValueMacro>();
  m->globalID_ = ArchivedString(keys, "globalID");
  m->label_ = ArchivedString(keys, "label");
  m->label2_ = ArchivedString(keys, "label2");
  m->label3_ = ArchivedString(keys, "label3");
  m->position_ = static_cast<uint16_t>(ArchivedInt(keys, "position"));
  // Asking for the base class lets the three kinds of part share one list.
  m->steps_ = ArchivedObjects<VProfileMacroPart>(keys, "steps");
  // This must follow the three label assignments, as it joins what they hold.
  m->MakeLongLabel();
  return m;
}
