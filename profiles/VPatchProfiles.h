#pragma once
// The console profiles a show's patch uses, in 256 numbered slots so that
// console code names a profile by one byte. Slots 1 to 100 hold profiles
// under the console's own profile numbers; profiles added without one take
// the first free slot from 101 to 255. A stored profile's number, byte 0 of
// its cue header and its blob's header index all equal its slot.
//
// Slot getters answer the profile's member, or the empty-slot value for an
// empty slot or a slot outside 0..255. Main thread only, unlocked.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "console/RefCount.h"
#include "console/RefPtr.h"
#include "profiles/VProfile.h"

class VPatchProfiles : public RefCount {
 public:
  static constexpr int kSlots = 256;
  static constexpr int kFirstFreeSlot = 101;
  static constexpr int kLastConsoleNumber = 100;

  VPatchProfiles();

  void Clear();
  RefPtr<VProfile> GetProfile(int slot) const;
  // A profile built from the blob into the slot its header index names;
  // a header-only blob empties that slot. The slot, or 0.
  int StoreBlob(VBlob* blob);
  // The blob's profile in the given slot, the slot it already has, its own
  // console number or the first free slot from 101. The slot, or 0 when
  // nothing was stored.
  int AddBlob(VBlob* blob, int slot, bool force);
  // The store's profile of that fixture ID or key (Mac OS Roman), added as
  // AddBlob does; the slot it already has unless forced; 0 when the store
  // has no such profile.
  int Add(const VStr255& name, bool force);
  // The first slot 1..254 whose profile matches the name (fixture ID or key,
  // any letter case); 0 when none.
  int IndexOfName(std::string_view name) const;
  // The same over slots 0..255.
  RefPtr<VProfile> FindByName(std::string_view name) const;
  void ClearSlot(int slot);
  void StampUnstamped();
  void StampFlagged();
  std::set<int> UnusedInShowSlots() const;
  std::vector<std::string> XMLProfileIDs() const;
  void Dump(const char* heading, bool all) const;

  // --- Slot getters ----------------------------------------------------------
  std::optional<zelo::Date> ModDate(int slot) const;
  ParamMask128 ParamBits(int slot) const;
  int32_t StatusParamFlagSize(int slot) const;
  int32_t PresetParamFlagSize(int slot) const;
  int32_t CueParamFlagSize(int slot) const;
  ParamMask128 TwoByteValueBits(int slot) const;
  ParamMask128 CuePresetTwoByteValueBits(int slot) const;
  ParamMask128 TwoBytePaletteBits(int slot) const;
  ProfileCueHeader CueHeader(int slot) const;
  void LabelTable(int slot, ParamLabelSet (&out)[kProfileParamIDs]) const;
  uint32_t OptionFlags(int slot) const;
  uint16_t TotalChannels(int slot) const;
  uint16_t PanHighLimit(int slot) const;
  uint16_t TiltHighLimit(int slot) const;
  uint16_t OrthogonalPan(int slot) const;
  uint16_t OrthogonalTilt(int slot) const;
  uint16_t TravelPan(int slot) const;
  uint16_t TravelTilt(int slot) const;
  // (0, 0, 0) for an empty slot.
  std::array<float, 3> BeamOffset(int slot) const;
  std::string FixtureID(int slot) const;
  std::string FixtureIDComponent1(int slot) const;
  VStr255 FixtureIDString(int slot) const;
  VStr255 FixtureKey(int slot) const;
  std::vector<PaletteRecord> ColourPalettes(int slot) const;
  std::vector<PaletteRecord> BeamPalettes(int slot) const;
  std::vector<PaletteItem> ColourPalette(int slot, uint32_t number) const;
  std::vector<PaletteItem> BeamPalette(int slot, uint32_t number) const;
  std::vector<std::pair<uint8_t, uint16_t>> KeyedPairs(int slot, uint16_t key) const;
  zelo::Data IconData(int slot) const;
  bool HasColorParams(int slot) const;
  bool HasBeamParams(int slot) const;
  ParamMask128 ExpandMiscFilterRefs(int slot, const ParamMask128& mask) const;
  std::optional<zelo::Value> CachedObjectFor(int slot, uint16_t code, float scale) const;

  // Labels for an empty slot: a 7-character form of each parameter name.
  static const ParamLabelSet (&DefaultLabelTable())[kProfileParamIDs];

 protected:
  ~VPatchProfiles() override;

 private:
  const VProfile* at(int slot) const { return slot >= 0 && slot < kSlots ? slots_[slot] : nullptr; }
  static bool matches(const VProfile& p, std::string_view ascii);

  VProfile* slots_[kSlots] = {};
  uint8_t stampFlags_[kSlots] = {};
};
