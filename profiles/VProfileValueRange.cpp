/*
 * Builds value ranges from profile XML, works out the selects and limits that the XML leaves open,
 * offers the values as popup entries and archives the result. InitWithInfo reads the values and
 * the range limits before the macros and shortcuts, because those depend on the last position and
 * on the limits, and runs PostProcess at the end. The bits in explicitFlags_ keep written numbers
 * apart from derived ones; sorting, derivation and IsInRange all rely on them. Archives hold the
 * derived numbers, so decoding does not run PostProcess again.
 */
#include "profiles/VProfileValueRange.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include "core/LogPrintf.h"
#include "core/StringFormat.h"
#include "core/TextUtil.h"
#include "core/XmlHelpers.h"
#include "profiles/ProfileArchive.h"
#include "profiles/ProfileXml.h"
#include "profiles/VProfile.h"
#include "profiles/VProfileDeviceInfo.h"
#include "profiles/VProfileParam.h"

namespace {

// The order matters: a name's place in this table is the index that ActiveSetMod takes.
const char* const kModNames[kActiveSetModCount] = {"mod1", "mod2", "mod3", "mod4", "mod5"};

// Halfway between two 16-bit values, as a signed difference divided towards zero.
uint16_t halfway(uint16_t from, uint16_t to) {
  // From 10 to 15 this gives 12, and from 15 to 10 it gives 13, because the half of -5 is cut to
  // -2. The result leans towards `from`.
  return static_cast<uint16_t>(from + (int(to) - int(from)) / 2);
}

std::vector<std::string> modTexts(const zelo::XmlElement& e) {
  std::vector<std::string> mods;
  // Missing entries are kept as empty strings so that the later ones do not move to a lower index.
  for (const char* name : kModNames) mods.push_back(zelo::ChildString(e, name));
  return mods;
}

std::optional<std::string> modAt(const std::optional<std::vector<std::string>>& mods, size_t index) {
  // No list, an index past its end and an empty text all count as no modifier.
  if (!mods || index >= mods->size() || (*mods)[index].empty()) return std::nullopt;
  return (*mods)[index];
}

// Up to three numbers separated by white space; the missing ones are 0.
void readXYZ(const std::string& text, double xyz[3]) {
  const char* p = text.c_str();
  for (int i = 0; i < 3; ++i) {
    char* end = nullptr;
    double v = std::strtod(p, &end);
    // No progress means the text has ended or the next word is not a number. The inner loop then
    // zeroes the current and remaining places, so "0.5 x 0.2" gives 0.5, 0, 0.
    if (end == p) {
      for (; i < 3; ++i) xyz[i] = 0;
      return;
    }
    xyz[i] = v;
    p = end;
  }
}

// A range limit as written: negative numbers are taken as their magnitude,
// small numbers on a 16-bit parameter are coarse values.
uint16_t rangeLimit(const zelo::XmlElement& e, const char* name, const VProfileParam* param,
                    uint16_t fallback) {
  // The fallback is returned as it is; the coarse scaling below applies only to written limits.
  if (!zelo::AttributeExists(e, name)) return fallback;
  int64_t n = zelo::ChildIntValue(e, name, 0);
  if (n < 0) return static_cast<uint16_t>(-n);
  // On a 16-bit parameter 128 becomes 32768, while 300 is above 255 and is taken as a full 16-bit
  // value. Without a param the width is unknown here and the number is not scaled.
  if (param && param->is16Bit && n <= 255) return static_cast<uint16_t>(n * 256);
  return static_cast<uint16_t>(n);
}

}  // namespace

// Separators are left out of the comparison, so their empty title cannot match a search.
bool ValueControlMenu::HasItemWithTitle(const std::string& title) const {
  return std::any_of(items.begin(), items.end(),
                     [&](const PopupMenuItem& i) { return !i.isSeparator && i.title == title; });
}

// --- Values ------------------------------------------------------------------

std::shared_ptr<VProfileValue> VProfileValue::ValueWithValue(const VProfileValue& v) {
  auto copy = std::make_shared<VProfileValue>();
  copy->globalID = v.globalID;
  copy->lowLimit = v.lowLimit;
  copy->highLimit = v.highLimit;
  copy->label = v.label;
  copy->config = v.config;
  copy->paramID = v.paramID;
  copy->select = v.select;
  copy->position = v.position;
  copy->imagePath = v.imagePath;
  copy->color = v.color;
  // The flags travel with the numbers, so the copy still knows which of its limits and selects
  // were written. The copy keeps the ID but is not registered again.
  copy->explicitFlags_ = v.explicitFlags_;
  copy->forActiveSetMods = v.forActiveSetMods;
  return copy;
}

// Lays the presentation of a config value over a copy of this one. Select, limits and position
// stay those of this value, and an empty text in the config means that nothing is overridden.
std::shared_ptr<VProfileValue> VProfileValue::ValueWithConfigValue(const VProfileValue& config) const {
  auto copy = ValueWithValue(*this);
  if (!config.label.empty()) copy->label = config.label;
  if (!config.label2.empty()) copy->label2 = config.label2;
  if (!config.label3.empty()) copy->label3 = config.label3;
  if (!config.imagePath.empty()) copy->imagePath = config.imagePath;
  // The flag decides here, not the colour itself. A config written as white "1 1 1" has the flag
  // but no colour set, so it replaces this value's colour with the default one.
  if (config.explicitFlags_ & kValueExplicitColor) copy->color = config.color;
  return copy;
}

std::shared_ptr<VProfileValue> VProfileValue::InitWithInfo(VProfileDeviceInfo& info,
                                                           const zelo::XmlElement& e, uint16_t paramID,
                                                           const VProfileValue* previous) {
  auto v = std::make_shared<VProfileValue>();
  v->paramID = paramID;
  v->position =
      static_cast<uint16_t>(zelo::ChildIntValue(e, "position", previous ? previous->position + 1 : 1));
  if (zelo::AttributeExists(e, "config")) v->config = zelo::ChildString(e, "config");
  v->label = ShortOrLongLabel(e);
  v->label2 = zelo::ChildString(e, "label2");
  v->label3 = zelo::ChildString(e, "label3");
  v->globalID = zelo::ChildString(e, "id");
  if (!v->globalID.empty()) info.RegisterValueID(v->globalID, v);
  // The fallback has to run before MakeLongLabel, or a value with only an ID would end up without
  // that label in its long label.
  if (v->label.empty()) v->label = LabelFromID(v->globalID);
  v->MakeLongLabel();

  // Zero is a valid number for the select and both limits, so a flag records that the attribute
  // was present. PostProcessWith fills in only what has no flag.
  if (zelo::AttributeExists(e, "select")) {
    v->select = static_cast<uint16_t>(zelo::ChildIntValue(e, "select", 0));
    v->explicitFlags_ |= kValueExplicitSelect;
  }
  if (zelo::AttributeExists(e, "l_lim")) {
    v->lowLimit = static_cast<uint16_t>(zelo::ChildIntValue(e, "l_lim", 0));
    v->explicitFlags_ |= kValueExplicitLowLimit;
  }
  if (zelo::AttributeExists(e, "h_lim")) {
    v->highLimit = static_cast<uint16_t>(zelo::ChildIntValue(e, "h_lim", 0));
    v->explicitFlags_ |= kValueExplicitHighLimit;
  }

  std::string colorText = zelo::ChildString(e, "color_cie_xyz");
  // The estimated colour is used only when the exact one is missing or empty.
  if (colorText.empty()) colorText = zelo::ChildString(e, "color_est_cie_xyz");
  if (!colorText.empty()) {
    double xyz[3];
    readXYZ(colorText, xyz);
    v->explicitFlags_ |= kValueExplicitColor;
    // White as "1 1 1" means the slot has no colour of its own.
    if (!(xyz[0] == 1.0 && xyz[1] == 1.0 && xyz[2] == 1.0))
      v->color = zelo::ColorWithXYZ(xyz[0], xyz[1], xyz[2]);
  }
  v->imagePath = zelo::ChildString(e, "gobo_image");
  std::vector<std::string> mods = modTexts(e);
  // The list is set only if at least one text is filled, so a value without modifiers keeps an
  // unset optional and is archived with a null entry.
  if (std::any_of(mods.begin(), mods.end(), [](const std::string& m) { return !m.empty(); }))
    v->forActiveSetMods = std::move(mods);
  return v;
}

std::shared_ptr<VProfileValue> VProfileValue::InitWithInfo(uint16_t paramID, const std::string& label,
                                                           uint16_t select, uint16_t position) {
  auto v = std::make_shared<VProfileValue>();
  v->paramID = paramID;
  v->label = label;
  v->select = select;
  v->position = position;
  return v;
}

void VProfileValue::MakeLongLabel() {
  longLabel_ = ::MakeLongLabel(label, label2, label3);
}

// Orders values by the written select, or by the low limit if no select was written, so both kinds
// can share one range. A value with select 40 comes before one whose low limit is 50.
int VProfileValue::AsendingCompare(const VProfileValue& other) const {
  auto key = [](const VProfileValue& v) {
    return v.explicitFlags_ & kValueExplicitSelect ? v.select : v.lowLimit;
  };
  const uint16_t a = key(*this), b = key(other);
  return a < b ? -1 : a > b ? 1 : 0;
}

// Expects the neighbours in ascending order, with `previous` already processed, since its high
// limit is used here. In a range of 0 to 255 with selects 10, 20 and 30 and no written limits, the
// values get 0 to 15, 16 to 25 and 26 to 255.
void VProfileValue::PostProcessWith(const VProfileValueRange& range, const VProfileValue* previous,
                                    const VProfileValue* next) {
  // A value given by its limits is selected at their middle: 10 to 20 gives 15. Its limits stay as
  // they are, and neighbours are not consulted.
  if (!(explicitFlags_ & kValueExplicitSelect)) {
    select = halfway(lowLimit, highLimit);
    return;
  }
  if (!(explicitFlags_ & kValueExplicitLowLimit))
    lowLimit = previous ? static_cast<uint16_t>(previous->highLimit + 1) : range.lowLimit;
  // Reads `select` of the next value, while the low limit above reads the high limit of the
  // previous one. Only the ends of the list fall back to the limits of the range.
  if (!(explicitFlags_ & kValueExplicitHighLimit))
    highLimit = next ? halfway(select, next->select) : range.highLimit;
}

// Derived limits do not count, because PostProcessWith sets no flags. A value with select 10 and
// derived limits 0 to 15 matches 10 but not 12; one written as 10 to 20 matches both ends and
// everything between.
bool VProfileValue::IsInRange(uint16_t v) const {
  if ((explicitFlags_ & kValueExplicitSelect) && v == select) return true;
  const uint32_t limits = kValueExplicitLowLimit | kValueExplicitHighLimit;
  return (explicitFlags_ & limits) == limits && lowLimit <= v && v <= highLimit;
}

std::optional<std::string> VProfileValue::ActiveSetMod(size_t index) const {
  return modAt(forActiveSetMods, index);
}

std::string VProfileValue::Description() const {
  // The select is printed only when it was written; a derived one can be read off the limits.
  if (explicitFlags_ & kValueExplicitSelect)
    return StringWithFormat("VProfileValue id: %@  select: %d label: %@ min: %d max: %d", globalID,
                            int(select), label, int(lowLimit), int(highLimit));
  return StringWithFormat("VProfileValue id: %@  label: %@ min: %d max: %d", globalID, label, int(lowLimit),
                          int(highLimit));
}

zelo::Dictionary VProfileValue::encodeKeys() const {
  zelo::Dictionary d{{"imagePath", imagePath}, {"label", label},
                     {"label2", label2},       {"label3", label3},
                     {"globalID", globalID},   {"lowLimit", lowLimit},
                     {"highLimit", highLimit}, {"position", position},
                     {"select", select},       {"explicitFlags", explicitFlags_}};
  // An unset list is stored as an empty Value, so that Decode can tell it from a list that is
  // present.
  d["forActiveSetMods"] = forActiveSetMods ? ArchiveStrings(*forActiveSetMods) : zelo::Value();
  return d;
}

// Compares the same fields that encodeKeys stores. Colour, config and paramID are in neither, so
// values that differ only there are equal.
bool VProfileValue::isEqual(const zelo::ArchivableObject& other) const {
  auto* o = dynamic_cast<const VProfileValue*>(&other);
  return o && o->imagePath == imagePath && o->label == label && o->label2 == label2 && o->label3 == label3 &&
         o->globalID == globalID && o->forActiveSetMods == forActiveSetMods && o->lowLimit == lowLimit &&
         o->highLimit == highLimit && o->position == position && o->select == select &&
         o->explicitFlags_ == explicitFlags_;
}

std::shared_ptr<const zelo::ArchivableObject> VProfileValue::Decode(const zelo::Dictionary& keys) {
  auto v = std::make_shared<VProfileValue>();
  v->imagePath = ArchivedString(keys, "imagePath");
  v->label = ArchivedString(keys, "label");
  v->label2 = ArchivedString(keys, "label2");
  v->label3 = ArchivedString(keys, "label3");
  v->globalID = ArchivedString(keys, "globalID");
  v->forActiveSetMods = ArchivedStrings(keys, "forActiveSetMods");
  v->lowLimit = static_cast<uint16_t>(ArchivedInt(keys, "lowLimit"));
  v->highLimit = static_cast<uint16_t>(ArchivedInt(keys, "highLimit"));
  v->position = static_cast<uint16_t>(ArchivedInt(keys, "position"));
  v->select = static_cast<uint16_t>(ArchivedInt(keys, "select"));
  // The flags have to be restored with the limits, since IsInRange would otherwise treat written
  // limits as derived ones.
  v->explicitFlags_ = static_cast<uint32_t>(ArchivedInt(keys, "explicitFlags"));
  v->MakeLongLabel();
  return v;
}

// --- Shortcuts -----------------------------------------------------------------

std::shared_ptr<VProfileShortcut> VProfileShortcut::InitWithInfo(VProfileDeviceInfo& info,
                                                                 const VProfileValueRange& range,
                                                                 const zelo::XmlElement& e) {
  auto s = std::make_shared<VProfileShortcut>();
  s->label = ShortOrLongLabel(e);
  s->globalID = zelo::ChildString(e, "id");
  if (!s->globalID.empty()) info.RegisterValueID(s->globalID, s);
  if (s->label.empty()) s->label = LabelFromID(s->globalID);
  s->paramID = range.paramID;
  const std::string select = zelo::ChildString(e, "select");
  if (select == "min")
    s->select = range.lowLimit;
  else if (select == "max")
    s->select = range.highLimit;
  else if (select == "mid")
    s->select = halfway(range.lowLimit, range.highLimit);
  else
    s->select = static_cast<uint16_t>(std::atoi(select.c_str()));
  return s;
}

std::string VProfileShortcut::Description() const {
  return StringWithFormat("VProfileShortcut id: %@  label: %@ select: %d", globalID, label, int(select));
}

// --- Ranges --------------------------------------------------------------------

VProfileValueRanges VProfileValueRange::ImportWithInfo(VProfileDeviceInfo& info, const zelo::XmlElement& e,
                                                       const VProfileParam* param) {
  VProfileValueRanges ranges;
  // Ranges come out grouped in the order of this table, not in the order of the document: a linear
  // range written before a slotted one still follows it.
  const std::pair<const char*, int32_t> kinds[] = {{"slotted_range", kRangeTypeSlotted},
                                                   {"linear_range", kRangeTypeLinear},
                                                   {"incremental_range", kRangeTypeIncremental}};
  for (const auto& [name, type] : kinds)
    for (const zelo::XmlElement& r : e.children(name)) ranges.push_back(InitWithInfo(info, r, type, param));
  return ranges;
}

std::shared_ptr<VProfileValueRange> VProfileValueRange::InitWithInfo(VProfileDeviceInfo& info,
                                                                     const zelo::XmlElement& e, int32_t type,
                                                                     const VProfileParam* param) {
  auto r = std::make_shared<VProfileValueRange>();
  r->type = type;
  // A given param settles the name, and the element's own `param_name` is then not read.
  r->paramName = param ? param->name : zelo::ChildString(e, "param_name");
  r->paramID = static_cast<uint16_t>(zelo::ParamIDForString(r->paramName));

  r->label = zelo::ChildString(e, "short_label");
  const std::string longLabel = zelo::ChildString(e, "label");
  // A long label that starts with '$' is a target and not a text to show. The label then stays the
  // short one, or comes from the ID further down if there is none.
  if (!longLabel.empty() && longLabel[0] == '$')
    r->forActiveSetTarget = longLabel;
  else if (r->label.empty())
    r->label = longLabel;
  r->doNotInferLimits = zelo::ElementExists(e, "do_not_infer_limits");

  r->globalID = zelo::ChildString(e, "id");
  if (!r->globalID.empty()) {
    // The two registrations serve different lookups: SanityCrawlWithInfo finds its dependencies
    // through the range one.
    info.RegisterValueID(r->globalID, r);
    info.RegisterValueRange(r->globalID, r);
  }
  if (r->label.empty()) r->label = LabelFromID(r->globalID);
  r->valueID = zelo::ChildString(e, "value_id");

  // A plain pointer is enough, because the value it points to is kept alive by r->values, even
  // when that vector grows.
  const VProfileValue* previous = nullptr;
  for (const zelo::XmlElement& ve : e.children("value")) {
    auto v = VProfileValue::InitWithInfo(info, ve, r->paramID, previous);
    // The highest position counts, not the number of values: positions 1, 2 and 6 give 6. The
    // popup menu puts its macros after this number.
    r->maxPositions = std::max(r->maxPositions, v->position);
    r->values.push_back(v);
    previous = v.get();
  }
  // Applies to callers that pass no definite type; the three kinds in ImportWithInfo already have
  // one.
  if (r->type == kRangeTypeNone && !r->values.empty()) r->type = kRangeTypeSlotted;

  // Defaults for the limits come from the param if there is one, otherwise from the profile's
  // entry for the parameter, and are 0 if neither exists. Written limits replace them one by one.
  uint16_t low = 0, high = 0;
  if (param) {
    low = param->Info().mEncoderMinVal;
    high = param->Info().mEncoderMaxVal;
  } else if (info.profile) {
    if (const ProfileParamEntry* entry = info.profile->ParamEntryFor(r->paramID)) {
      low = entry->mEncoderMinVal;
      high = entry->mEncoderMaxVal;
    }
  }
  r->lowLimit = rangeLimit(e, "l_lim", param, low);
  r->highLimit = rangeLimit(e, "h_lim", param, high);

  // Macros follow the values in the menu, after a separator and a heading.
  const int lastPosition = r->values.empty() ? 0 : r->values.back()->position;
  int k = 0;
  for (const zelo::XmlElement& me : e.children("macro_value"))
    r->valueMacros.push_back(VProfileValueMacro::InitWithInfo(info, me, lastPosition + 2 + k++));
  // Shortcuts are read after the limits of the range are set, as they copy them.
  for (const zelo::XmlElement& se : e.children("shortcut"))
    r->shortcuts.push_back(VProfileShortcut::InitWithInfo(info, *r, se));
  for (const zelo::XmlElement& we : e.children("while_active")) {
    std::string id = zelo::ChildString(we, "value_id");
    if (!id.empty()) r->dependencyValueIDs.push_back(std::move(id));
  }
  if (zelo::XmlElement fas = e.child("for_active_set")) {
    r->forActiveSetLabel = zelo::ChildString(fas, "label");
    // Unlike for a single value, the list is set whenever the element exists, even if all its
    // texts are empty; ActiveSetMod still reports empty ones as none.
    r->forActiveSetMods = modTexts(fas);
  }
  r->isParamDefaultRange = zelo::ElementExists(e, "while_active_else");
  // Must come last, since it needs the complete list of values, the range limits and
  // doNotInferLimits.
  r->PostProcess();
  return r;
}

std::shared_ptr<VProfileValue> VProfileValueRange::ValueForPosition(uint16_t position) const {
  // If two values share a position, the one read first wins.
  for (const auto& v : values)
    if (v->position == position) return v;
  return VProfileValue::Value();
}

// Walks the positions from 1 upwards, so entries appear by position and not in document order.
// With maxPositions 3 and two macros, 1 to 3 are values, 4 is the separator, 5 the heading, and 6
// and 7 are macros, which makes 7 in all. Without macros the walk stops at 3.
void VProfileValueRange::AddPopupMenuItems(ValueControlMenu& control) const {
  if (!control.isPopUpButton) return;
  const int n = maxPositions;
  const int m = int(valueMacros.size());
  const int total = m > 0 ? n + m + 2 : n;
  auto addOnce = [&](const std::string& title, int tag) {
    // The menu may already hold entries, so a title that is present keeps its first tag and is not
    // added again.
    if (!control.HasItemWithTitle(title)) control.items.push_back({title, tag, false, true});
  };
  for (int q = 1; q <= total; ++q) {
    for (const auto& v : values)
      if (v->position == q && !v->LongLabel().empty()) {
        // The tag is the position minus 1. Positions without a labelled value add no entry, so the
        // tag can differ from the entry's index in the menu.
        addOnce(v->LongLabel(), q - 1);
        // One entry per position is enough. Values without a long label do not stop the search, so
        // a later value at the same position can still supply the entry.
        break;
      }
    if (q == n + 1) {
      control.items.push_back({"", 0, true, true});
    } else if (q == n + 2) {
      control.items.push_back({"Macros:", 0, false, false});
      // The heading is not meant to be chosen, so automatic enabling is switched off along with
      // adding it.
      control.autoenablesItems = false;
    } else if (q > n + 2) {
      for (const auto& macro : valueMacros)
        if (macro->Position() == q && !macro->LongLabel().empty()) {
          addOnce(macro->LongLabel(), q - 1);
          break;
        }
    }
  }
}

std::optional<std::string> VProfileValueRange::ActiveSetMod(size_t index) const {
  return modAt(forActiveSetMods, index);
}

// Returns true as soon as a range ID is met twice: when A depends on B and B on A, but also when
// two branches lead to the same range. The set is shared by the whole crawl and grows with every
// call, so a new crawl needs an empty one. Stopping at a known ID is also what ends the recursion
// in a cycle.
bool VProfileValueRange::SanityCrawlWithInfo(const VProfileDeviceInfo& info,
                                             std::set<std::string>& traversedIDs) const {
  if (!traversedIDs.insert(globalID).second) return true;
  for (const std::string& id : dependencyValueIDs) {
    auto range = info.ValueRangeForID(id);
    // An ID that belongs to no registered range is passed over.
    if (range && range->SanityCrawlWithInfo(info, traversedIDs)) return true;
  }
  return false;
}

void VProfileValueRange::PostProcess() {
  // This also skips the middle select for values given by limits only, not just the limits.
  if (doNotInferLimits) return;
  // Sorts pointers, so `values` keeps its document order. The stable sort leaves values with equal
  // keys in that order too.
  std::vector<VProfileValue*> sorted;
  for (const auto& v : values) sorted.push_back(v.get());
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const VProfileValue* a, const VProfileValue* b) { return a->AsendingCompare(*b) < 0; });
  // Has to run upwards: each step reads the high limit that the step before may just have set.
  for (size_t i = 0; i < sorted.size(); ++i)
    sorted[i]->PostProcessWith(*this, i > 0 ? sorted[i - 1] : nullptr,
                               i + 1 < sorted.size() ? sorted[i + 1] : nullptr);
}

std::string VProfileValueRange::Description() const {
  std::string text = StringWithFormat("VProfileValueRange id: %@  param: %@  label: %@ min: %d max: %d",
                                      globalID, paramName, label, int(lowLimit), int(highLimit));
  for (const auto& v : values) text += "\n" + v->Description();
  for (const auto& s : shortcuts) text += "\n" + s->Description();
  if (!dependencyValueIDs.empty()) {
    text += "\nDependency IDs --- ";
    for (const auto& id : dependencyValueIDs) text += "\n" + id;
  }
  if (!exclusionaryValueIDs.empty()) {
    text += "\nExclusionary IDs --- ";
    for (const auto& id : exclusionaryValueIDs) text += "\n" + id;
  }
  return text;
}

// The shortcuts and the numeric paramID are not stored; the parameter is kept by its name. Note
// that the key "reverse_orientation" is spelled differently from the others and must match in
// Decode.
zelo::Dictionary VProfileValueRange::encodeKeys() const {
  zelo::Dictionary d{{"contexts", ArchiveStrings(contexts)},
                     {"inMode", inMode},
                     {"label", label},
                     {"paramName", paramName},
                     {"globalID", globalID},
                     {"valueID", valueID},
                     {"forActiveSetLabel", forActiveSetLabel},
                     {"values", ArchiveObjects(values)},
                     {"valueMacros", ArchiveObjects(valueMacros)},
                     {"dependencyValueIDs", ArchiveStrings(dependencyValueIDs)},
                     {"exclusionaryValueIDs", ArchiveStrings(exclusionaryValueIDs)},
                     {"type", type},
                     {"maxPositions", maxPositions},
                     {"lowLimit", lowLimit},
                     {"highLimit", highLimit},
                     {"isParamDefaultRange", isParamDefaultRange},
                     {"doNotInferLimits", doNotInferLimits},
                     {"reverse_orientation", reverseOrientation}};
  d["forActiveSetTarget"] = forActiveSetTarget ? zelo::Value(*forActiveSetTarget) : zelo::Value();
  d["forActiveSetMods"] = forActiveSetMods ? ArchiveStrings(*forActiveSetMods) : zelo::Value();
  return d;
}

bool VProfileValueRange::isEqual(const zelo::ArchivableObject& other) const {
  auto* o = dynamic_cast<const VProfileValueRange*>(&other);
  return o && o->contexts == contexts && o->inMode == inMode && o->label == label &&
         o->paramName == paramName && o->globalID == globalID && o->valueID == valueID &&
         o->forActiveSetTarget == forActiveSetTarget && o->forActiveSetLabel == forActiveSetLabel &&
         o->forActiveSetMods == forActiveSetMods && SameObjects(o->values, values) &&
         SameObjects(o->valueMacros, valueMacros) && o->dependencyValueIDs == dependencyValueIDs &&
         o->exclusionaryValueIDs == exclusionaryValueIDs && o->type == type &&
         o->maxPositions == maxPositions && o->lowLimit == lowLimit && o->highLimit == highLimit &&
         o->isParamDefaultRange == isParamDefaultRange && o->doNotInferLimits == doNotInferLimits &&
         o->reverseOrientation == reverseOrientation;
}

std::shared_ptr<const zelo::ArchivableObject> VProfileValueRange::Decode(const zelo::Dictionary& keys) {
  auto r = std::make_shared<VProfileValueRange>();
  // A missing list of contexts or IDs becomes an empty one, whereas forActiveSetTarget and
  // forActiveSetMods stay unset, because for them absence has a meaning of its own.
  r->contexts = ArchivedStrings(keys, "contexts").value_or(std::vector<std::string>{});
  r->inMode = ArchivedString(keys, "inMode");
  r->label = ArchivedString(keys, "label");
  r->paramName = ArchivedString(keys, "paramName");
  r->globalID = ArchivedString(keys, "globalID");
  r->valueID = ArchivedString(keys, "valueID");
  r->forActiveSetTarget = ArchivedOptionalString(keys, "forActiveSetTarget");
  r->forActiveSetLabel = ArchivedString(keys, "forActiveSetLabel");
  r->forActiveSetMods = ArchivedStrings(keys, "forActiveSetMods");
  r->values = ArchivedObjects<VProfileValue>(keys, "values");
  r->valueMacros = ArchivedObjects<VProfileValueMacro>(keys, "valueMacros");
  r->dependencyValueIDs = ArchivedStrings(keys, "dependencyValueIDs").value_or(std::vector<std::string>{});
  r->exclusionaryValueIDs =
      ArchivedStrings(keys, "exclusionaryValueIDs").value_or(std::vector<std::string>{});
  r->type = static_cast<int32_t>(ArchivedInt(keys, "type"));
  r->maxPositions = static_cast<uint16_t>(ArchivedInt(keys, "maxPositions"));
  r->lowLimit = static_cast<uint16_t>(ArchivedInt(keys, "lowLimit"));
  r->highLimit = static_cast<uint16_t>(ArchivedInt(keys, "highLimit"));
  r->isParamDefaultRange = ArchivedBool(keys, "isParamDefaultRange");
  r->doNotInferLimits = ArchivedBool(keys, "doNotInferLimits");
  r->reverseOrientation = ArchivedBool(keys, "reverse_orientation");
  return r;
}

// --- Archives ------------------------------------------------------------------

void RegisterValueRangeClasses(zelo::ArchiveClassRegistry& registry) {
  registry.registerClass("VProfileValueRange", &VProfileValueRange::Decode);
  registry.registerClass("VProfileValue", &VProfileValue::Decode);
  registry.registerClass("VProfileValueMacro", &VProfileValueMacro::Decode);
  registry.registerClass("VProfileMacroStep", &VProfileMacroStep::Decode);
  registry.registerClass("VProfileMacroDelay", &VProfileMacroDelay::Decode);
  registry.registerClass("VProfileMacroAction", &VProfileMacroAction::Decode);
}

std::optional<zelo::Data> ArchiveValueRanges(const VProfileValueRanges& ranges) {
  return zelo::ArchivedDataFromObject(ArchiveObjects(ranges));
}

std::optional<VProfileValueRanges> UnarchiveValueRanges(std::span<const uint8_t> archive) {
  // Besides the profile classes the list names the Foundation array and string classes, because
  // lists and texts may appear under those names.
  static const ArchiveClassAllowList kAllowed = {
      "VProfileValueRange",  "VProfileValue", "VProfileValueMacro", "VProfileMacroStep", "VProfileMacroDelay",
      "VProfileMacroAction", "NSArray",       "NSMutableArray",     "NSString",          "NSMutableString"};
  static zelo::ArchiveClassRegistry registry;
  static std::once_flag registered;
  // The registry is shared by all calls, and call_once keeps simultaneous first calls from filling
  // it twice.
  std::call_once(registered, [] { RegisterValueRangeClasses(registry); });

  // The class names are checked before anything is decoded, so an archive that names another class
  // is turned down without creating objects.
  if (!ArchiveNamesOnlyClasses(archive, kAllowed, "Value ranges")) return std::nullopt;
  auto root = zelo::UnarchivedObjectFromData(archive, registry);
  // Covers both a failed decode and a root of another type. An empty array is no failure and gives
  // an empty list.
  if (!root || !root->asArray()) {
    LogPrintf("Value ranges archive holds no array\n");
    return std::nullopt;
  }
  VProfileValueRanges ranges;
  // Elements that are not value ranges are dropped without failing the whole archive.
  for (const zelo::Value& v : *root->asArray())
    if (auto r = std::dynamic_pointer_cast<const VProfileValueRange>(v.objectValue()))
      ranges.push_back(std::const_pointer_cast<VProfileValueRange>(r));
  return ranges;
}
