/*
 * Keeps reference-counted profiles in a fixed slot array and answers questions about them by slot
 * number. StoreBlob is the one place that fills a slot: it builds a profile from a blob and files
 * it under the index in the blob's header. AddBlob and Add first look for a profile that is
 * already there or choose a number, then go through StoreBlob and the two stamping passes.
 * ClearSlot empties a slot by the same route, with a blob that is only a header. The getters below
 * read through at(), which gives null for an empty or out-of-range slot, so each supplies its own
 * fallback value.
 */
#include "profiles/VPatchProfiles.h"

#include <cstdio>
#include <cstring>
#include <iostream>

#include "console/VLog.h"
#include "core/LogPrintf.h"
#include "core/MacRoman.h"
#include "core/VBlob.h"
#include "core/VLogFrontEnds.h"
#include "core/VString.h"
#include "profiles/ProfileBlob.h"
#include "profiles/ProfileXml.h"
#include "profiles/VConsoleProfiles.h"
#include "profiles/VProfileDeviceInfo.h"

namespace {

// Empty slots 21 and 22 stand for intensity-only consoles channels.
constexpr int kIntensitySlot = 21;
constexpr int kIntensityPresetSlot = 22;

// Indexed by parameter number minus one, in step with the label sets that DefaultLabelTable fills.
// The array size is fixed, so a name left out would compile and leave a null pointer at the end
// for snprintf to read.
const char* const kDefaultEncoderNames[kProfileParamIDs] = {
    "Inten",   "Pan",     "Tilt",    "Pos3D",   "Color1",  "Color2",  "Color3", "Color4",  "Beam",
    "Edge",    "Frost",   "Zoom",    "Shutter", "GoboWhl", "RotGobo", "EffWhl", "Prism",   "GoboIdx",
    "Framing", "EffIdx",  "PrsmIdx", "Color5",  "Color6",  "Color7",  "Misc1",  "Misc2",   "Misc3",
    "Speed1",  "Speed2",  "Speed3",  "Color8",  "Color9",  "Beam2",   "Edge2",  "FxGobo2", "RtGobo2",
    "RtGb2Ix", "RtGobo3", "RtGb3Ix", "Frame1",  "Frame2",  "Frame3",  "Frame4", "Frame5",  "Frame6",
    "Frame7",  "Frame8",  "Frame9",  "PlayMd",  "PlaySpd", "InFrame", "OutFrm", "ZPos",    "XIndex",
    "YIndex",  "ZIndex",  "3dX",     "3dY",     "3dZ"};

// The lengths travel with the views, so neither text has to end in a zero byte.
bool sameNoCase(std::string_view a, std::string_view b) {
  return CompareTextNoCase(reinterpret_cast<const uint8_t*>(a.data()),
                           reinterpret_cast<const uint8_t*>(b.data()), int(a.size()), int(b.size())) == 0;
}

}  // namespace

const ParamLabelSet (&VPatchProfiles::DefaultLabelTable())[kProfileParamIDs] {
  // Built once, on the first call, and kept in static storage, so the returned reference stays
  // valid. The struct is there because a lambda cannot return a bare array.
  static const auto table = [] {
    struct Table {
      ParamLabelSet sets[kProfileParamIDs];
    } t;
    for (int i = 0; i < kProfileParamIDs; ++i) {
      t.sets[i].Clear();
      // snprintf cuts a name that is too long to kLabelBytes - 1 characters and still ends it with
      // a zero.
      std::snprintf(t.sets[i].encoderName, kLabelBytes, "%s", kDefaultEncoderNames[i]);
    }
    return t;
  }();
  return table.sets;
}

VPatchProfiles::VPatchProfiles() = default;

// Every occupied slot owns one reference, taken in StoreBlob, and gives it back here.
VPatchProfiles::~VPatchProfiles() {
  for (int s = kSlots - 1; s >= 0; --s)
    if (slots_[s]) slots_[s]->Release();
}

// Drops the stamp flags together with the profiles, so a flag from an old profile cannot cause a
// later one in the same slot to be stamped.
void VPatchProfiles::Clear() {
  for (int s = 0; s < kSlots; ++s) {
    if (slots_[s]) slots_[s]->Release();
    slots_[s] = nullptr;
    stampFlags_[s] = 0;
  }
}

// The caller gets a reference of its own and may keep the profile after the slot is emptied or
// refilled.
RefPtr<VProfile> VPatchProfiles::GetProfile(int slot) const {
  return RefPtr<VProfile>(slot >= 0 && slot < kSlots ? slots_[slot] : nullptr);
}

// The slot comes from the blob's header alone. Index 0 is refused, which keeps slot 0 empty and
// lets 0 mean "no slot" in the results here and in IndexOfName.
int VPatchProfiles::StoreBlob(VBlob* blob) {
  const VBlobHeader* header = blob ? blob->Header() : nullptr;
  if (!header || header->index == 0) return 0;
  const uint32_t index = header->index;
  if (index >= uint32_t(kSlots)) {
    LogPrintf("Profile blob names patch slot %u; there are only %d slots. Not stored\n", index, kSlots - 1);
    return 0;
  }
  // The length in the header counts the header itself, so a length no greater than the header's
  // size means there is no profile data. The result is 0 even though the slot has been emptied, so
  // a caller cannot read 0 as "nothing changed".
  if (header->length <= kVBlobHeaderBytes) {
    if (slots_[index]) slots_[index]->Release();
    slots_[index] = nullptr;
    stampFlags_[index] = 0;
    return 0;
  }
  // The new profile is built before the old one is released. If the constructor throws, the slot
  // keeps its previous profile and stamp flag.
  VProfile* profile = nullptr;
  try {
    profile = new VProfile(blob);
  } catch (const VProfileError& e) {
    LogPrintf("Profile blob for patch slot %u not stored: profile error %d\n", index, int(e.code));
    return 0;
  }
  // This is the slot's own reference, the one that Clear, the destructor or the next store
  // releases.
  profile->AddRef();
  // Both numbers are overwritten with the slot, whatever the blob's data held. The casts lose
  // nothing, because the index was checked to be below 256.
  profile->mLumPInfo.profileNumber = static_cast<uint8_t>(index);
  profile->cueHeader.profileNumber = static_cast<uint8_t>(index);
  if (slots_[index]) slots_[index]->Release();
  slots_[index] = profile;
  // A blob without a time is marked for the next StampFlagged; one that has a time keeps it unless
  // AddBlob sets the flag.
  stampFlags_[index] = header->time == 0 ? 1 : 0;
  return int(index);
}

// With slot 0 and no force, a fixture already in the patch gives back its present slot, and
// nothing is stored or stamped. With slot 0 and force, both that check and the blob's own number
// are passed over, and the profile goes to the first free slot.
int VPatchProfiles::AddBlob(VBlob* blob, int slot, bool force) {
  if (!blob || !blob->Header() || !blob->Payload()) return 0;
  if (slot == 0) {
    bool placed = false;
    if (!force) {
      // This profile is built only to read the fixture ID and number out of the blob, and goes
      // away with hold. StoreBlob builds the one that is kept.
      VProfile* temporary = nullptr;
      try {
        temporary = new VProfile(blob);
      } catch (const VProfileError& e) {
        LogPrintf("Profile blob not added to the patch: profile error %d\n", int(e.code));
        return 0;
      }
      RefPtr<VProfile> hold(temporary);
      if (int existing = IndexOfName(hold->FixtureIDString().View())) return existing;
      // A profile numbered 7 keeps its header index and replaces whatever that slot holds. One
      // numbered 0 or 150 is outside 1 to 100 and gets a free slot instead.
      const int own = hold->mLumPInfo.profileNumber;
      if (own >= 1 && own <= kLastConsoleNumber) placed = true;  // stored under its header index
    }
    if (!placed) {
      // With 101 and 102 taken, the search stops at 103 and the blob's header index becomes 103,
      // since StoreBlob reads the slot from there. When 101 to 255 are all taken, the result is 0
      // and the blob is left unaltered.
      int free = 0;
      for (int s = kFirstFreeSlot; s < kSlots && !free; ++s)
        if (!slots_[s]) free = s;
      if (!free) return 0;
      blob->SetIndex(uint32_t(free));
    }
  }
  // A blob that does not become a profile is not in the patch: nothing is flagged.
  const int stored = StoreBlob(blob);
  if (stored == 0) return 0;
  // The flag makes the added blob get a new time even if it already had one. The order of the
  // passes matters: StampUnstamped stamps a blob whose time is 0 and clears its flag, so
  // StampFlagged does not stamp it a second time. Both passes cover all slots, so other waiting
  // blobs are stamped too.
  stampFlags_[stored] = 1;
  StampUnstamped();
  StampFlagged();
  return stored;
}

// Without force, duplicates are looked for twice: here by the requested name, and in AddBlob by
// the fixture ID of the profile found. The name is Mac OS Roman and is converted to UTF-8 for the
// store.
int VPatchProfiles::Add(const VStr255& name, bool force) {
  if (!force)
    if (int slot = IndexOfName(name.View())) return slot;
  std::cout << "Device: " << MacRomanToUtf8(name.View()) << "  Used in VPatchProfiles::Add" << std::endl;
  RefPtr<VProfile> profile;
  try {
    profile = VConsoleProfiles::Shared()->ProfileForFixtureID(MacRomanToUtf8(name.View()),
                                                              VConsoleProfiles::kSkipPatch);
  } catch (const VProfileError& e) {
    LogPrintf("Profile %s not added to the patch: profile error %d\n", name.CString(), int(e.code));
    return 0;
  }
  // The local reference keeps the profile alive while AddBlob works on its blob.
  return profile ? AddBlob(profile->Blob(), 0, force) : 0;
}

// A profile marked unused in the show matches no name, so to IndexOfName and FindByName it counts
// as absent, although it still occupies its slot.
bool VPatchProfiles::matches(const VProfile& p, std::string_view ascii) {
  if (p.IsUnusedInShow()) return false;
  return sameNoCase(ascii, p.FixtureIDString().View()) || sameNoCase(ascii, p.GetFixtureKey().View());
}

// The name is converted once, before the loop. If several slots match, the lowest wins.
int VPatchProfiles::IndexOfName(std::string_view name) const {
  const std::string ascii = AsciiText(name);
  for (int s = 1; s <= kSlots - 2; ++s)
    if (slots_[s] && matches(*slots_[s], ascii)) return s;
  return 0;
}

RefPtr<VProfile> VPatchProfiles::FindByName(std::string_view name) const {
  const std::string ascii = AsciiText(name);
  for (int s = 0; s < kSlots; ++s)
    if (slots_[s] && matches(*slots_[s], ascii)) return RefPtr<VProfile>(slots_[s]);
  return {};
}

// Slot 0 is turned away along with numbers out of range. The empty blob is retained around the
// call so that it outlives StoreBlob's use of it and is then released.
void VPatchProfiles::ClearSlot(int slot) {
  if (slot < 1 || slot >= kSlots) return;
  VBlob* empty = new VBlob(kProfileBlobClass, kProfileBlobSubID, uint32_t(slot), kProfileBlobVersion, 0);
  empty->Retain();
  StoreBlob(empty);
  empty->Release();
}

void VPatchProfiles::StampUnstamped() {
  for (int s = 0; s < kSlots; ++s) {
    if (!slots_[s] || !slots_[s]->Blob()) continue;
    VBlob* blob = slots_[s]->Blob();
    if (!blob->Header() || blob->Header()->time == 0) {
      blob->Stamp();
      stampFlags_[s] = 0;
    }
  }
}

void VPatchProfiles::StampFlagged() {
  for (int s = 0; s < kSlots; ++s) {
    if (!stampFlags_[s] || !slots_[s]) continue;
    if (slots_[s]->Blob()) slots_[s]->Blob()->Stamp();
    stampFlags_[s] = 0;
  }
}

std::set<int> VPatchProfiles::UnusedInShowSlots() const {
  std::set<int> unused;
  for (int s = 1; s < kSlots; ++s)
    if (slots_[s] && slots_[s]->IsUnusedInShow()) unused.insert(s);
  return unused;
}

std::vector<std::string> VPatchProfiles::XMLProfileIDs() const {
  std::vector<std::string> ids;
  for (const VProfile* p : slots_)
    if (p && !p->IsBinaryProfile()) ids.push_back(p->FixtureID());
  return ids;
}

void VPatchProfiles::Dump(const char* heading, bool all) const {
  VLogStrings(0, "--------", heading ? heading : "");
  const std::set<int> unused = UnusedInShowSlots();
  for (int s = 0; s < kSlots; ++s) {
    const VProfile* p = slots_[s];
    if (!p || (!all && p->mLumPInfo.profileNumber == 0)) continue;
    std::string line = "\xE2\x80\xA2\xE2\x80\xA2 Profile - Name:  " + std::string(p->GetFixtureKey().View()) +
                       " MD: " + std::string(p->GetModDateString().View()) +
                       " id: " + std::to_string(p->mLumPInfo.profileNumber);
    if (unused.count(s)) line += " Device Not Currently Used in the Show File";
    VLog(0, line.c_str());
  }
  VLog(0, "--------");
}

// --- Slot getters ----------------------------------------------------------------

std::optional<zelo::Date> VPatchProfiles::ModDate(int slot) const {
  const VProfile* p = at(slot);
  return p ? p->ModDate() : std::nullopt;
}

// Parameter numbers start at 1 and mask bits at 0, hence the minus one. The fallback for slots 21
// and 22 applies only while they are empty; a profile stored there answers for itself.
ParamMask128 VPatchProfiles::ParamBits(int slot) const {
  if (const VProfile* p = at(slot)) return p->mLumPInfo.mParamBits;
  ParamMask128 m;
  if (slot == kIntensitySlot || slot == kIntensityPresetSlot) m.Set(kParamIntensity - 1);
  return m;
}

int32_t VPatchProfiles::StatusParamFlagSize(int slot) const {
  if (const VProfile* p = at(slot)) return p->mLumPInfo.mStatusParamFlagSize;
  return slot == kIntensitySlot || slot == kIntensityPresetSlot ? 1 : 0;
}
// Of the two special slots, only 22 has preset and cue flags when empty. Slot 21 answers 1 for
// status and 0 for preset and cue.
int32_t VPatchProfiles::PresetParamFlagSize(int slot) const {
  if (const VProfile* p = at(slot)) return p->mLumPInfo.mPresetParamFlagSize;
  return slot == kIntensityPresetSlot ? 1 : 0;
}
int32_t VPatchProfiles::CueParamFlagSize(int slot) const {
  if (const VProfile* p = at(slot)) return p->mLumPInfo.mCueParamFlagSize;
  return slot == kIntensityPresetSlot ? 1 : 0;
}
ParamMask128 VPatchProfiles::TwoByteValueBits(int slot) const {
  const VProfile* p = at(slot);
  return p ? p->mLumPInfo.mTwoByteValueBits : ParamMask128{};
}
ParamMask128 VPatchProfiles::CuePresetTwoByteValueBits(int slot) const {
  const VProfile* p = at(slot);
  return p ? p->mCuePresetTwoByteValueBits : ParamMask128{};
}
ParamMask128 VPatchProfiles::TwoBytePaletteBits(int slot) const {
  const VProfile* p = at(slot);
  return p ? p->mTwoBytePaletteBits : ParamMask128{};
}
ProfileCueHeader VPatchProfiles::CueHeader(int slot) const {
  const VProfile* p = at(slot);
  return p ? p->cueHeader : ProfileCueHeader{};
}
// out is a reference to the whole array, so sizeof gives the size of the full table and not of a
// pointer.
void VPatchProfiles::LabelTable(int slot, ParamLabelSet (&out)[kProfileParamIDs]) const {
  if (const VProfile* p = at(slot))
    p->CopyProfileLabels(out);
  else
    std::memcpy(out, DefaultLabelTable(), sizeof out);
}
uint32_t VPatchProfiles::OptionFlags(int slot) const {
  const VProfile* p = at(slot);
  return p ? p->mLumPInfo.optionFlags : 0;
}
uint16_t VPatchProfiles::TotalChannels(int slot) const {
  const VProfile* p = at(slot);
  return p ? p->mLumPInfo.totalDmxChannels : 0;
}
// The result is 0 both for an empty slot and for a profile without a pan entry; TiltHighLimit
// works the same way.
uint16_t VPatchProfiles::PanHighLimit(int slot) const {
  const VProfile* p = at(slot);
  const ProfileParamEntry* e = p ? p->ParamEntryFor(kParamPan) : nullptr;
  return e ? e->mEncoderMaxVal : 0;
}
uint16_t VPatchProfiles::TiltHighLimit(int slot) const {
  const VProfile* p = at(slot);
  const ProfileParamEntry* e = p ? p->ParamEntryFor(kParamTilt) : nullptr;
  return e ? e->mEncoderMaxVal : 0;
}
uint16_t VPatchProfiles::OrthogonalPan(int slot) const {
  const VProfile* p = at(slot);
  return p ? p->mLumPInfo.orthogonalValuePan : 0;
}
uint16_t VPatchProfiles::OrthogonalTilt(int slot) const {
  const VProfile* p = at(slot);
  return p ? p->mLumPInfo.orthogonalValueTilt : 0;
}
uint16_t VPatchProfiles::TravelPan(int slot) const {
  const VProfile* p = at(slot);
  return p ? p->mLumPInfo.travelPan : 0;
}
uint16_t VPatchProfiles::TravelTilt(int slot) const {
  const VProfile* p = at(slot);
  return p ? p->mLumPInfo.travelTilt : 0;
}
std::array<float, 3> VPatchProfiles::BeamOffset(int slot) const {
  const VProfile* p = at(slot);
  if (!p) return {0, 0, 0};
  return {p->mLu3DInfo.beamOffset[0], p->mLu3DInfo.beamOffset[1], p->mLu3DInfo.beamOffset[2]};
}
std::string VPatchProfiles::FixtureID(int slot) const {
  const VProfile* p = at(slot);
  return p ? p->FixtureID() : "";
}
std::string VPatchProfiles::FixtureIDComponent1(int slot) const {
  const VProfile* p = at(slot);
  return p ? p->FixtureIDComponent(1) : "";
}
VStr255 VPatchProfiles::FixtureIDString(int slot) const {
  const VProfile* p = at(slot);
  return p ? p->FixtureIDString() : VStr255();
}
VStr255 VPatchProfiles::FixtureKey(int slot) const {
  const VProfile* p = at(slot);
  return p ? p->GetFixtureKey() : VStr255();
}
std::vector<PaletteRecord> VPatchProfiles::ColourPalettes(int slot) const {
  const VProfile* p = at(slot);
  return p ? p->CopyColourPalettes() : std::vector<PaletteRecord>{};
}
std::vector<PaletteRecord> VPatchProfiles::BeamPalettes(int slot) const {
  const VProfile* p = at(slot);
  return p ? p->CopyBeamPalettes() : std::vector<PaletteRecord>{};
}
namespace {
// The first record with the number wins. An unknown number gives the same empty list as a record
// without items.
std::vector<PaletteItem> paletteItems(const std::vector<PaletteRecord>& list, uint32_t number) {
  for (const PaletteRecord& r : list)
    if (r.number == number) return r.items;
  return {};
}
}  // namespace
std::vector<PaletteItem> VPatchProfiles::ColourPalette(int slot, uint32_t number) const {
  const VProfile* p = at(slot);
  return p ? paletteItems(p->colorPalettes, number) : std::vector<PaletteItem>{};
}
std::vector<PaletteItem> VPatchProfiles::BeamPalette(int slot, uint32_t number) const {
  const VProfile* p = at(slot);
  return p ? paletteItems(p->beamPalettes, number) : std::vector<PaletteItem>{};
}
// Uses find, so asking for an unknown key adds nothing to the profile's map and gives an empty
// list.
std::vector<std::pair<uint8_t, uint16_t>> VPatchProfiles::KeyedPairs(int slot, uint16_t key) const {
  const VProfile* p = at(slot);
  if (!p) return {};
  auto it = p->keyedPairs.find(key);
  return it == p->keyedPairs.end() ? std::vector<std::pair<uint8_t, uint16_t>>{} : it->second.pairs;
}
zelo::Data VPatchProfiles::IconData(int slot) const {
  const VProfile* p = at(slot);
  return p ? p->IconData() : zelo::Data{};
}
bool VPatchProfiles::HasColorParams(int slot) const {
  const VProfile* p = at(slot);
  return p && p->HasColorParams();
}
bool VPatchProfiles::HasBeamParams(int slot) const {
  const VProfile* p = at(slot);
  return p && p->HasBeamParams();
}
// Without a profile there is nothing to expand, so the mask comes back unchanged instead of empty.
ParamMask128 VPatchProfiles::ExpandMiscFilterRefs(int slot, const ParamMask128& mask) const {
  const VProfile* p = at(slot);
  return p ? p->ExpandMiscFilterRefs(mask) : mask;
}
std::optional<zelo::Value> VPatchProfiles::CachedObjectFor(int slot, uint16_t code, float scale) const {
  const VProfile* p = at(slot);
  return p ? p->CachedObjectFor(code, scale) : std::nullopt;
}
