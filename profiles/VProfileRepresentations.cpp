/*
 * Turns the representation elements of a profile's XML into settings. Data leaves by two routes:
 * encoder elements are written into the profile that info points to, and the rest is collected in
 * the returned VProfileRepresentations. InitWithInfo runs the handlers in a fixed order, and
 * info.profile with its parameter entries must be in place by then, because encoders without an
 * entry are passed over. Value ids of encoders and their defaults are resolved through info.
 * Helmic and player groups share one recursive builder and differ in the member that receives the
 * layout.
 */
#include "profiles/VProfileRepresentations.h"

#include "core/XmlHelpers.h"
#include "profiles/ProfileXml.h"
#include "profiles/VProfile.h"
#include "profiles/VProfileDeviceInfo.h"

namespace {
constexpr const char* kNoLabel = "--";
}  // namespace

std::shared_ptr<VProfileRepSuperPalette> VProfileRepSuperPalette::InitWithElement(const zelo::XmlElement& e) {
  auto palette = std::make_shared<VProfileRepSuperPalette>();
  palette->style = zelo::ChildString(e, "style");
  std::vector<zelo::XmlElement> items = e.children("represent");
  const char* nameAttribute = "object";
  if (items.empty()) {
    items = e.children("object");
    nameAttribute = "name";
  }
  for (const zelo::XmlElement& item : items) {
    std::string name = zelo::ChildString(item, nameAttribute);
    std::string valueID = zelo::ChildString(item, "value_id");
    // An item lacking a name or value id is dropped from both members. For a repeated name the
    // last link wins, while objects lists the name each time.
    if (name.empty() || valueID.empty()) continue;
    palette->linksByObjectName[name] = valueID;
    palette->objects.push_back(name);
  }
  return palette;
}

std::shared_ptr<VProfileRepresentations> VProfileRepresentations::InitWithInfo(VProfileDeviceInfo& info,
                                                                               const zelo::XmlElement& e) {
  auto r = std::make_shared<VProfileRepresentations>();
  for (const zelo::XmlElement& s : e.children("super_palette"))
    r->superPalettes.push_back(VProfileRepSuperPalette::InitWithElement(s));
  if (zelo::XmlElement m = e.child("media_window")) r->ProcessMediaWindowElement(m);
  if (zelo::XmlElement g = e.child("helmic_groups")) r->ProcessHelmicGroupsWithInfo(info, g);
  if (zelo::XmlElement g = e.child("zelo_player_groups")) r->ProcessZeloPlayerGroupsWithInfo(info, g);
  // Wrapped encoders come before bare ones. For an id given in both forms, a sensitivity in the
  // bare one overrides, but its defaults are ignored once the first has left a label in
  // defaultOne.
  for (const zelo::XmlElement& encoders : e.children("encoders"))
    for (const zelo::XmlElement& x : encoders.children("represent")) r->ProcessEncoderWithInfo(info, x);
  for (const zelo::XmlElement& x : e.children("encoder")) r->ProcessEncoderWithInfo(info, x);
  return r;
}

void VProfileRepresentations::ProcessEncoderWithInfo(VProfileDeviceInfo& info, const zelo::XmlElement& x) {
  const uint16_t id = info.ParamForID(zelo::ChildString(x, "value_id"));
  if (id == 0 || id > kProfileParamIDs || !info.profile) return;
  VProfile& profile = *info.profile;
  ProfileParamEntry* entry = profile.ParamEntryFor(id);
  if (!entry) return;

  // Without a sensitivity in the XML the current value is written back. The result is cut to a
  // byte, so 300 would be stored as 44.
  entry->mEncoderSensitivity =
      static_cast<uint8_t>(zelo::ChildIntValue(x, "sensitivity", entry->mEncoderSensitivity));
  // These flags are added and not cleared: an absent element leaves the bit as it was.
  if (zelo::ElementExists(x, "reverse")) entry->mParamFlags |= kParamFlagReverse;
  if (zelo::ElementExists(x, "wrap")) entry->mParamFlags |= kParamFlagWrap;
  if (zelo::ElementExists(x, "invert_sensitivity")) entry->mParamFlags |= kParamFlagInvertSensitivity;
  if ((id == kParamPan && (profile.mLu3DInfo.flags & kLu3DInvertPanEncoder)) ||
      (id == kParamTilt && (profile.mLu3DInfo.flags & kLu3DInvertTiltEncoder)))
    entry->mParamFlags |= kParamFlagInBeam;

  ParamLabelSet& labels = profile.mProfileLabels[id - 1];
  bool topSet = false, bottomSet = false;
  // Defaults from the XML are used only while the first label is empty, so labels already in the
  // profile stay.
  if (!labels.defaultOne[0]) {
    struct Default {
      std::string button;
      uint16_t select;
      std::string label;
    };
    // Defaults that resolve to no object, or to one without a select and label, are dropped before
    // the buttons are shared out, so they cannot occupy one.
    std::vector<Default> usable;
    for (const zelo::XmlElement& d : x.children("default")) {
      auto object = info.ValueForID(zelo::ChildString(d, "value_id"));
      auto selectAndLabel = object ? object->SelectAndLabel() : std::nullopt;
      if (selectAndLabel)
        usable.push_back({zelo::ChildString(d, "button"), selectAndLabel->first, selectAndLabel->second});
    }
    auto setTop = [&](const Default& d) {
      entry->mDefaultOne = d.select;
      CopyAsciiLabel(d.label, labels.defaultOne, kLabelBytes);
      topSet = true;
    };
    auto setBottom = [&](const Default& d) {
      entry->mDefaultTwo = d.select;
      CopyAsciiLabel(d.label, labels.defaultTwo, kLabelBytes);
      bottomSet = true;
    };
    for (const Default& d : usable) {
      if (d.button == "top") setTop(d);
      if (d.button == "bottom") setBottom(d);
    }
    const bool topFromButton = topSet, bottomFromButton = bottomSet;
    bool topFilled = false, bottomFilled = false;
    // Defaults marked neither top nor bottom fill the free places in document order, top first.
    // With A unmarked, B marked bottom and C unmarked, B and A are placed and C is dropped.
    for (const Default& d : usable) {
      if (d.button == "top" || d.button == "bottom") continue;
      if (!topFromButton && !topFilled) {
        setTop(d);
        topFilled = true;
      } else if (!bottomFromButton && !bottomFilled) {
        setBottom(d);
        bottomFilled = true;
      }
    }
  }
  // The set flags matter where a default was placed with an empty label: that label stays empty
  // and does not become "--".
  if (!topSet && !labels.defaultOne[0]) CopyAsciiLabel(kNoLabel, labels.defaultOne, kLabelBytes);
  if (!bottomSet && !labels.defaultTwo[0]) CopyAsciiLabel(kNoLabel, labels.defaultTwo, kLabelBytes);
}

void VProfileRepresentations::ProcessMediaWindowElement(const zelo::XmlElement& m) {
  zelo::Dictionary window;
  if (zelo::XmlElement playmode = m.child("playmode")) {
    std::string param = zelo::ChildString(playmode, "param");
    if (!param.empty()) window["playmode"] = param;
  }
  zelo::Dictionary tabs;
  for (const zelo::XmlElement& tab : m.children("tab")) {
    std::string param = zelo::ChildString(tab, "param");
    if (param.empty()) continue;
    const int button = zelo::ChildIntValue(tab, "button", 0);
    zelo::Dictionary t{{"button", button},
                       {"label", zelo::ChildString(tab, "label")},
                       {"param", param},
                       {"file_label", zelo::ChildString(tab, "file_label")},
                       {"library_param", zelo::ChildString(tab, "library_param")},
                       {"library_label", zelo::ChildString(tab, "library_label")},
                       {"citp_element", zelo::ChildString(tab, "citp_element")},
                       {"show_icon", zelo::ChildString(tab, "show_icon") == "yes"}};
    // Tabs are keyed by button number as text; a tab without one goes under "0", and a later tab
    // with the same number replaces the earlier.
    tabs[std::to_string(button)] = zelo::Value(std::move(t));
  }
  // Without a usable tab nothing is stored, not even a playmode found above.
  if (tabs.empty()) return;
  window["tab"] = zelo::Value(std::move(tabs));
  mediaWindowInfo = std::move(window);
}

zelo::Array VProfileRepresentations::ProcessHelmicGroupWithInfo(VProfileDeviceInfo& info,
                                                                const zelo::XmlElement& group, bool) {
  // The parts differ by type: strings are the label and markers, dictionaries are params, arrays
  // are nested groups. A group "Color" with helmic_tab and a param "Red" gives ["Color", ".Tab",
  // {"Name": "Red"}]. The label goes in even when empty, so position 0 holds it.
  zelo::Array layout;
  layout.emplace_back(zelo::ChildString(group, "label"));
  if (zelo::ElementExists(group, "helmic_tab")) layout.emplace_back(".Tab");
  if (zelo::ElementExists(group, "hidden")) layout.emplace_back(".Hidden");
  for (const zelo::XmlElement& p : group.children("param")) {
    zelo::Dictionary d{{"Name", zelo::ChildString(p, "label")}};
    if (zelo::ElementExists(p, "hidden")) d[".Hidden"] = true;
    layout.emplace_back(std::move(d));
  }
  for (const zelo::XmlElement& g : group.children("helmic_group")) {
    zelo::Array nested = ProcessHelmicGroupWithInfo(info, g, true);
    if (!nested.empty()) layout.emplace_back(std::move(nested));
  }
  return layout;
}

void VProfileRepresentations::ProcessHelmicGroupsWithInfo(VProfileDeviceInfo& info,
                                                          const zelo::XmlElement& e) {
  // The container element is itself treated as a group, so the layout begins with its own label.
  zelo::Array layout = ProcessHelmicGroupWithInfo(info, e, false);
  if (!layout.empty()) helmicGroups = std::move(layout);
}

void VProfileRepresentations::ProcessZeloPlayerGroupsWithInfo(VProfileDeviceInfo& info,
                                                              const zelo::XmlElement& e) {
  zelo::Array layout = ProcessHelmicGroupWithInfo(info, e, false);
  if (!layout.empty()) zeloPlayerGroups = std::move(layout);
}
