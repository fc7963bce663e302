// The import of a profile XML text into a VProfile: names, date, fixture
// type, tags, patch options, the parameter table and parameter objects,
// control macros, 3D information, representations and the lamp and reset
// scripts; then the DMX channel check and the derived masks.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>

#include "core/LogPrintf.h"
#include "core/TextUtil.h"
#include "core/VLogFrontEnds.h"
#include "core/XmlDateString.h"
#include "core/XmlHelpers.h"
#include "profiles/ProfileXml.h"
#include "profiles/VProfile.h"
#include "profiles/VProfileDeviceInfo.h"
#include "profiles/VProfileParam.h"
#include "profiles/VProfileRepresentations.h"

namespace {

constexpr int kErrorKind = 2;
// Script steps keep the channel offset in six bits.
constexpr uint16_t kMaxScriptChannel = 64;
constexpr size_t kMaxSanityText = 254;

// Only exact text matches. An empty or unknown type gives kFixtureNoFocus, the value ImportXML
// also resets to, so a missing type and a misspelled one import alike.
int32_t fixtureTypeFromText(const std::string& type) {
  if (type == "moving_head") return kFixtureMovingHead;
  if (type == "conventional") return kFixtureConventional;
  if (type == "no_focus") return kFixtureNoFocus;
  if (type == "moving_mirror") return kFixtureMovingMirror;
  if (type == "scroller") return kFixtureScroller;
  return kFixtureNoFocus;
}

// Reads numbers one after another into the members; stops at the first text
// that is not a number, leaving the remaining members as they are.
void scanFloats(const std::string& text, float* const* members, int count) {
  // strtod skips leading blanks and leaves end just behind the number, so each round starts where
  // the last one stopped: "15 45" fills two members, "15" fills the first and leaves the second at
  // its old value.
  const char* p = text.c_str();
  for (int i = 0; i < count; ++i) {
    char* end = nullptr;
    double v = std::strtod(p, &end);
    if (end == p) return;
    *members[i] = static_cast<float>(v);
    p = end;
  }
}

}  // namespace

// Parsing comes before any change, so a text that cannot be parsed leaves the profile as it was.
// After the reset each helper reads its own child of the root, but the helpers build on members
// set by earlier ones, so their order matters.
void VProfile::ImportXML(std::span<const uint8_t> xml) {
  auto doc = ProfileXmlDocument::Parse(xml, "a profile");
  if (!doc) return;
  const zelo::XmlElement root = doc->Root();

  dependencyMatrix = {};
  ProfileInfo& p = mLumPInfo;
  p.profileNumber = 0;
  p.fixtureType = kFixtureNoFocus;
  p.optionFlags = 0;
  p.orthogonalValuePan = p.orthogonalValueTilt = p.travelPan = p.travelTilt = 0;
  p.shutterOpenValue = p.shutterClosedValue = 0;
  p.totalDmxChannels = 0;
  p.mParamCount = 0;
  p.mStatusParamFlagSize = p.mPresetParamFlagSize = p.mCueParamFlagSize = 0;
  // VProfileParam::ImportWithInfo writes only the label record of its own parameter, so records of
  // parameters the new text lacks must be emptied here.
  for (ParamLabelSet& labels : mProfileLabels) labels.Clear();
  loadedProfileNumber = 0;

  p.name.AssignCString(AsciiText(zelo::ChildString(root, "name")).c_str());
  p.shortName.AssignCString(AsciiText(zelo::ChildString(root, "short_name")).c_str());

  std::string date = zelo::ChildString(root, "mod_date");
  // A mod_date directly under the root wins. Only without one is the chronicle element read, and
  // only then is the profile status taken from it.
  if (date.empty()) {
    zelo::XmlElement chronicle = root.child("chronicle");
    date = zelo::ChildString(chronicle, "mod_date");
    DeviceInfo().profileStatus = zelo::ChildString(chronicle, "status");
  }
  modDate_ = zelo::DateWithXMLDateString(date);

  // Must be set before ImportMappings, which derives option flags from the fixture type.
  p.fixtureType = fixtureTypeFromText(zelo::ChildString(root, "type"));
  tags = zelo::WordArray(zelo::ChildString(root, "tags"));

  // The patch section goes before the mappings: it assigns optionFlags outright, while the
  // mappings only add bits to them, and it sets colorAsIntensity_, which the mappings read.
  ImportPatchSection(root);
  ImportMappings(root);
  ImportControlMacros(root);
  ImportInfo3D(root);
  ImportRepresentations(root);
  // Runs after ImportMappings, whose parameter table the objects refresh from, and after
  // ImportInfo3D, whose shutter values it may override.
  ImportMacroScripts();

  ComputeDependencyMatrix();
  BuildCuePresetTwoByteBits();
  BuildTwoBytePaletteBits();
  FillCueHeader();
}

void VProfile::ImportPatchSection(const zelo::XmlElement& root) {
  // Assigned before the early return, so a profile without a patch element still gets the base
  // flags. Being an assignment, it drops any flag set earlier.
  mLumPInfo.optionFlags = kProfileOptionsXMLBase;
  zelo::XmlElement patch = root.child("patch");
  if (!patch) return;
  patchIcon = zelo::ChildString(patch, "icon");
  if (zelo::XmlElement options = patch.child("options")) {
    const std::pair<const char*, uint32_t> kOptions[] = {{"reverse_tilt", kProfileOptionReverseTilt},
                                                         {"reverse_pan", kProfileOptionReversePan},
                                                         {"swap_focus", kProfileOptionSwapFocus},
                                                         {"preheat", kProfileOptionPreheat}};
    for (const auto& [name, flag] : kOptions)
      if (zelo::ElementExists(options, name)) mLumPInfo.optionFlags |= flag;
  }
  zelo::XmlElement settings = patch.child("settings");
  if (!settings) return;
  if (zelo::ElementExists(settings, "separate_intensity"))
    mLumPInfo.optionFlags |= kProfileOptionSeparateIntensity;
  if (zelo::ElementExists(settings, "color_as_intensity")) colorAsIntensity_ = 1;
  if (zelo::ElementExists(settings, "preselected_option")) DeviceInfo().preselectedOption = true;
}

// Collects the parameters by id, rebuilds the console table from them, then derives the counts,
// bit masks and flag sizes from that table. Without a mappings element the values reset by
// ImportXML stand.
void VProfile::ImportMappings(const zelo::XmlElement& root) {
  zelo::XmlElement mappings = root.child("mappings");
  if (!mappings) return;
  ProfileInfo& p = mLumPInfo;
  // The declared count is only a lower bound: the loop raises it when a parameter reaches further,
  // and a negative count is taken as 0.
  int total = std::max(0, zelo::ChildIntValue(mappings, "number_of_dmx_channels", 0));
  // One slot per parameter id. Reading the slots back in index order gives a table sorted by id
  // with no duplicates, whatever the order in the XML.
  std::optional<ProfileParamEntry> slots[kProfileParamIDs];
  std::map<std::string, std::shared_ptr<VProfileParam>> params;
  ParamMask128 present, twoByte;

  for (const zelo::XmlElement& e : mappings.children("param")) {
    // Null means an unknown parameter name. Any parameter returned has an id from 1 to
    // kProfileParamIDs, so id - 1 can serve as a bit and slot index.
    auto param = VProfileParam::ImportWithInfo(DeviceInfo(), e);
    if (!param) continue;
    ProfileParamEntry entry = *param->GetInfo();
    const int id = entry.mParamID;
    present.Set(id - 1);
    const bool sixteen = entry.mParamFlags & kParamFlag16Bit;
    if (sixteen) twoByte.Set(id - 1);
    // Offsets count from 0, so offset plus width is the number of channels needed. An 8-bit
    // parameter at offset 4 needs 5; a 16-bit one there, with no fine channel of its own (-1),
    // needs 6.
    const int coarse = entry.mDmxChannelOffset, fine = entry.mExtraDMXAddressOffset;
    const int span = sixteen ? 2 : 1;
    total = std::max({total, coarse + span, fine + span});
    if (id == kParamIntensity && colorAsIntensity_)
      entry.mParamFlags |= kParamFlagInColor;
    else if (id < 1 || id > kProfileParamIDs)
      continue;
    // The flag above was added to a local copy; writing it back keeps the parameter object equal
    // to its table entry.
    param->SetInfo(entry);
    slots[id - 1] = entry;  // a later parameter of the same id replaces the entry
    params[param->name] = param;
  }

  p.mParams.clear();
  for (const auto& slot : slots)
    if (slot) AppendParamEntry(*slot);
  // Starts as the number of table entries; the implied 3D position below may add one.
  int n = static_cast<int>(p.mParams.size());
  DeviceInfo().params = std::move(params);

  if (p.fixtureType == kFixtureMovingHead) p.optionFlags |= kProfileOptionsMovingHead;
  if (p.fixtureType == kFixtureScroller && p.mParams.size() == 2)
    p.optionFlags |= kProfileOptionsTwoParamScroller;
  if (p.fixtureType == kFixtureConventional) p.optionFlags |= kProfileOptionConventional;

  // Pan and tilt imply the 3D position parameter.
  if (present.Test(kParamPan - 1) && present.Test(kParamTilt - 1) && !present.Test(kParamFocus3D - 1)) {
    // Only the bit and the count are changed; no entry is appended. mParamCount can therefore be
    // one higher than mParams.size(), so do not use it as a bound for indexing mParams.
    present.Set(kParamFocus3D - 1);
    ++n;
  }
  // Limited before narrowing: 70000 becomes 65535 instead of wrapping round to 4464.
  p.totalDmxChannels = static_cast<uint16_t>(std::min(total, 0xFFFF));
  p.mParamCount = n;
  p.mParamBits = present;
  p.mTwoByteValueBits = twoByte;
  // One bit per parameter, rounded up to whole bytes. The preset size below has three bits more:
  // 14 parameters take (14 + 7) / 8 = 2 bytes here and (14 + 3 + 7) / 8 = 3 there.
  p.mStatusParamFlagSize = (n + 7) / 8;
  p.mPresetParamFlagSize = (n + 3 + 7) / 8;
  p.mCueParamFlagSize = 1;

  referenceTimecodeChannels.Clear();
  for (const zelo::XmlElement& r : mappings.children("reference_timecode")) {
    // The XML counts channels from 1 and the set from 0. A missing channel reads as 0 and is
    // skipped, as is one past the end of the set.
    const int channel = zelo::ChildIntValue(r, "dmx_channel", 0);
    if (channel > 0 && channel <= DmxChannelSet::kChannels) referenceTimecodeChannels.Set(channel - 1);
  }
  // Needs the finished table and totalDmxChannels. The result is not used: problems are logged and
  // the import goes on.
  CheckChannels();
}

// Marks the channels of the parameters in one set and the timing channels in another, then
// compares the two. The return value counts only channels found in both sets; two parameters on
// one channel are logged but not counted.
int VProfile::CheckChannels() {
  const std::string key(GetFixtureKey().View());
  DmxChannelSet used, timing;
  for (const ProfileParamEntry& e : mLumPInfo.mParams) {
    if (e.mParamFlags & kParamFlag16Bit) {
      // An offset of -1 means no fine channel of its own, so the fine byte sits right after the
      // coarse one: coarse 4 gives fine 5.
      const int fine = e.mExtraDMXAddressOffset == -1 ? e.mDmxChannelOffset + 1 : e.mExtraDMXAddressOffset;
      if (fine >= 0) {
        if (used.Test(fine))
          VLogPrintf(kErrorKind, "ERROR: Profile %s: DMX channel 0+%d overlap", key.c_str(), fine);
        used.Set(fine);
      }
    }
    // Kept apart from the used channels, so several parameters may name the same timing channel
    // without a message.
    if (e.mExtraCode == kParamExtraTimingChannel) timing.Set(e.mExtraValue);
    // Read as unsigned to sort out negative offsets. A dmx_channel of 0 is stored as -1, becomes
    // 255 and is passed over silently; 200 is stored as -57, becomes 199 and is logged.
    const int coarse = static_cast<uint8_t>(e.mDmxChannelOffset);
    if (coarse >= 128) {
      if (coarse != 255)
        VLogPrintf(kErrorKind, "ERROR: Profile %s: DMX channel 0+%d overlap", key.c_str(), coarse);
      continue;
    }
    if (used.Test(coarse))
      VLogPrintf(kErrorKind, "ERROR: Profile %s: DMX channel 0+%d overlap, param ID %d", key.c_str(), coarse,
                 int(e.mParamID));
    used.Set(coarse);
  }

  const int total = mLumPInfo.totalDmxChannels;
  int errors = 0;
  for (int i = 0; i < total && i < DmxChannelSet::kChannels; ++i) {
    if (used.Test(i) && timing.Test(i)) {
      VLogPrintf(kErrorKind,
                 "ERROR: Profile %s: DMX channel 0+%d overlap! (parameter overlaps timing channel).",
                 key.c_str(), i);
      ++errors;
    }
  }
  // These are offsets from 0, so with 6 channels offset 5 is the last that fits and offset 6
  // overruns.
  const int lastUsed = used.LastChannel(), lastTiming = timing.LastChannel();
  if (lastUsed >= total || lastTiming >= total)
    VLogPrintf(kErrorKind, "ERROR: Profile %s: DMX channel 0+%d and/or timing %d overruns last channel %d.",
               key.c_str(), lastUsed, lastTiming, total);
  if (errors > 0) {
    char text[kMaxSanityText + 1];
    // snprintf cuts the text to the buffer, so a long key shortens the message.
    std::snprintf(text, sizeof text,
                  "ERROR: Profile %s failed sanity check with %d errors.\nSee Qx40 Log Window for details.",
                  key.c_str(), errors);
    // Printed through "%s" because the key is part of the text; a percent sign in it must not be
    // read as a format.
    VLogPrintf(kErrorKind, "%s", text);
  }
  return errors;
}

void VProfile::ImportControlMacros(const zelo::XmlElement& root) {
  zelo::XmlElement macros = root.child("control_macros");
  std::vector<zelo::XmlElement> elements = macros.children("macro_value");
  // Without macro_value elements the present list stays; otherwise it is replaced as a whole. Each
  // macro is given its position, counted from 0.
  if (elements.empty()) return;
  std::vector<std::shared_ptr<VProfileValueMacro>> list;
  for (size_t k = 0; k < elements.size(); ++k)
    list.push_back(VProfileValueMacro::InitWithInfo(DeviceInfo(), elements[k], static_cast<int>(k)));
  DeviceInfo().userProfileMacros = std::move(list);
}

void VProfile::ImportInfo3D(const zelo::XmlElement& root) {
  zelo::XmlElement info = root.child("info_3d");
  if (!info) return;
  // These defaults apply only when info_3d exists but lacks the child. Without info_3d, open and
  // closed both keep the 0 set by ImportXML.
  mLumPInfo.shutterOpenValue = static_cast<uint8_t>(zelo::ChildIntValue(info, "open_shutter_value", 255));
  mLumPInfo.shutterClosedValue = static_cast<uint8_t>(zelo::ChildIntValue(info, "closed_shutter_value", 0));
  model3DHead = zelo::ChildString(info, "model_3d_head");
  model3DYoke = zelo::ChildString(info, "model_3d_yoke");
  model3DHook = zelo::ChildString(info, "model_3d_hook");
  model3DWhole = zelo::ChildString(info, "model_3d_whole");
  Lu3DInfo& l = mLu3DInfo;
  if (zelo::XmlElement beam = info.child("beam")) {
    l.maxZoomRatio =
        static_cast<float>(zelo::ChildIntValue(beam, "zoom_ratio", static_cast<int>(l.maxZoomRatio)));
    // Order matters, as the numbers are not sorted: "15 45" gives a minimum of 15 and a maximum of
    // 45.
    float* const angles[] = {&l.minBeamAngle, &l.maxBeamAngle};
    scanFloats(zelo::ChildString(beam, "angle_range"), angles, 2);
  }
  if (zelo::XmlElement draw = info.child("draw")) {
    l.maxBeamLength =
        static_cast<float>(zelo::ChildIntValue(draw, "max_length", static_cast<int>(l.maxBeamLength)));
    float* const offset[] = {&l.beamOffset[0], &l.beamOffset[1], &l.beamOffset[2]};
    scanFloats(zelo::ChildString(draw, "offset"), offset, 3);
  }
  if (zelo::XmlElement focus = info.child("focus")) {
    ProfileInfo& p = mLumPInfo;
    // The default is the present value, which ImportXML has reset to 0, so a missing child leaves
    // 0. The same holds for the three below.
    p.travelPan = static_cast<uint16_t>(zelo::ChildIntValue(focus, "travel_pan", p.travelPan));
    p.orthogonalValuePan =
        static_cast<uint16_t>(zelo::ChildIntValue(focus, "orthogonal_value_pan", p.orthogonalValuePan));
    p.travelTilt = static_cast<uint16_t>(zelo::ChildIntValue(focus, "travel_tilt", p.travelTilt));
    p.orthogonalValueTilt =
        static_cast<uint16_t>(zelo::ChildIntValue(focus, "orthogonal_value_tilt", p.orthogonalValueTilt));
  }
}

void VProfile::ImportRepresentations(const zelo::XmlElement& root) {
  if (zelo::XmlElement r = root.child("representations"))
    DeviceInfo().InitRepresentations(VProfileRepresentations::InitWithInfo(DeviceInfo(), r));
}

// Refreshes the objects kept by ID, flattens three macros with fixed IDs into lists of 16-bit
// words, and lastly lets two objects set the shutter values.
void VProfile::ImportMacroScripts() {
  VProfileDeviceInfo& info = DeviceInfo();
  // The steps take their channels from the parameter table as now loaded.
  for (const auto& [id, object] : info.ValueIDs())
    if (object) object->Cleanup(info);

  const std::string key(GetFixtureKey().View());
  const std::pair<const char*, std::vector<uint16_t>*> kScripts[] = {
      {"fixture_reset_all", &mResetSteps}, {"lamp_strike", &mStartSteps}, {"lamp_douse", &mDouseSteps}};
  for (const auto& [name, script] : kScripts) {
    // The cast also gives null for an object of another kind, so an ID used by something other
    // than a macro leaves its script alone.
    auto macro = std::dynamic_pointer_cast<VProfileValueMacro>(info.ValueForID(name));
    if (!macro) continue;
    for (const auto& part : macro->Steps()) {
      if (auto* step = dynamic_cast<const VProfileMacroStep*>(part.get())) {
        const uint16_t d = step->dmxChannel;
        // Macro steps count channels from 1, so 0 addresses none and is dropped without a message.
        if (d == 0) continue;
        if (d > kMaxScriptChannel) {
          VLogPrintf(kErrorKind,
                     "ERROR: Profile %s: %s step on DMX channel %d is past the %d channels a script reaches; "
                     "skipped",
                     key.c_str(), name, int(d), int(kMaxScriptChannel));
          continue;
        }
        // Clamped first: a float outside the int range has no defined conversion.
        const int value = static_cast<int>(std::clamp(step->value, -65535.0f, 65535.0f));
        // The channel offset goes above the low eight bits, which hold the value. Channel 5 at 255
        // gives (4 << 8) | 255 = 0x04FF. The limit of 64 keeps the offset at 63 or less, so the
        // top two bits stay clear.
        script->push_back(static_cast<uint16_t>(((d - 1) << 8) | (value & 0xFF)));
      } else if (auto* delay = dynamic_cast<const VProfileMacroDelay*>(part.get())) {
        // Delays go into the same list as the steps, so the order of the macro is kept.
        script->push_back(delay->FixtureDelay());
      }
    }
  }

  const std::pair<const char*, uint8_t*> kShutter[] = {{"shutter_open", &mLumPInfo.shutterOpenValue},
                                                       {"shutter_closed", &mLumPInfo.shutterClosedValue}};
  // An object that offers a select value overrides the one from info_3d; otherwise that one stays.
  // Only the low byte is kept, and the label is ignored.
  for (const auto& [name, member] : kShutter) {
    auto object = info.ValueForID(name);
    if (auto selectAndLabel = object ? object->SelectAndLabel() : std::nullopt)
      *member = static_cast<uint8_t>(selectAndLabel->first);
  }
}
