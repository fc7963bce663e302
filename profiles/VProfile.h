#pragma once
// One console fixture profile in memory, built from a console profile blob
// (class 189): the parameter table that tells which DMX channels a fixture
// type uses and how, its names and encoder labels, lamp and reset scripts,
// 3D data and the parameter masks derived from them. A blob carries the
// profile as profile XML (key 4, imported here) or as binary console
// sections. The profile keeps its blob for life: the device info's embedded
// files and wheel configuration point into it.
//
// Reference counted (RefCount): the store and the patch set hold
// references. Built and used on the main thread.
#include <array>
#include <cstdint>
#include <iosfwd>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "console/CueParamBlock.h"
#include "console/ProfileParamEntry.h"
#include "console/RefCount.h"
#include "core/ChannelSet.h"
#include "core/ParamMask128.h"
#include "core/VString.h"
#include "core/Value.h"
#include "core/XmlDocument.h"

class CueRecordAccessor;
class VBlob;
class VIBufferStream;
class VOBufferStream;
struct VCDesc;
class VProfileDeviceInfo;

// What construction throws: 1650 for a blob without data or whose stream
// fails validation (the section readers add their own codes).
struct VProfileError {
  int16_t code;
};
constexpr int16_t kProfileErrorBadStream = 1650;
constexpr int16_t kProfileErrorPhysicalSection = -5501;
constexpr int16_t kProfileErrorPhysicalModes = -32009;

constexpr int kProfileParamIDs = 59;  // parameter ids 1..59
constexpr uint16_t kParamIntensity = 1;
constexpr uint16_t kParamPan = 2;
constexpr uint16_t kParamTilt = 3;
constexpr uint16_t kParamFocus3D = 4;
constexpr int kLabelBytes = 8;  // 7 characters and a 0

enum ProfileFixtureType : int32_t {
  kFixtureNoFocus = 0,
  kFixtureMovingMirror = 1,
  kFixtureMovingHead = 2,
  kFixtureScroller = 3,
  kFixtureConventional = 4,
};

// Option flags the importers set.
constexpr uint32_t kProfileOptionsXMLBase = 0x200556;
constexpr uint32_t kProfileOptionSeparateIntensity = 0x100080;
constexpr uint32_t kProfileOptionPreheat = 0x200;
constexpr uint32_t kProfileOptionSwapFocus = 0x20000;
constexpr uint32_t kProfileOptionReversePan = 0x40000;
constexpr uint32_t kProfileOptionReverseTilt = 0x80000;
constexpr uint32_t kProfileOptionsMovingHead = 0xE0000;
constexpr uint32_t kProfileOptionsTwoParamScroller = 0xD00080;
constexpr uint32_t kProfileOptionConventional = 0x800000;

// The six 7-character labels of one parameter id.
struct ParamLabelSet {
  char encoderName[kLabelBytes];
  char defaultOne[kLabelBytes];  // top encoder button
  char defaultTwo[kLabelBytes];  // bottom encoder button
  char dynamicName[kLabelBytes];
  char dynamicDefaultOne[kLabelBytes];
  char dynamicDefaultTwo[kLabelBytes];
  // "--", "", "", "--", "", "".
  void Clear();
};
static_assert(sizeof(ParamLabelSet) == 48);

struct PaletteItem {
  uint8_t paramID = 0;
  uint8_t zero = 0;
  uint16_t value = 0;
  uint8_t hasShift = 0;
  uint8_t zero2 = 0;
  uint16_t shiftValue = 0;
};
static_assert(sizeof(PaletteItem) == 8);
struct PaletteRecord {
  uint32_t number = 0;
  std::vector<PaletteItem> items;
};

struct KeyedPairEntry {
  uint8_t tag = 0;
  std::vector<std::pair<uint8_t, uint16_t>> pairs;
};
// An entry of an existing key never replaces the first (insert, not assign).
using KeyedPairTable = std::map<uint16_t, KeyedPairEntry>;

// The console's profile record.
struct ProfileInfo {
  uint16_t reserved = 0;
  uint8_t profileNumber = 0;
  int32_t fixtureType = kFixtureNoFocus;
  uint32_t optionFlags = 0;
  uint16_t orthogonalValuePan = 0, orthogonalValueTilt = 0;
  uint16_t travelPan = 0, travelTilt = 0;
  uint8_t shutterOpenValue = 0, shutterClosedValue = 0;
  uint16_t totalDmxChannels = 0;
  int32_t mParamCount = 0;  // the implied 3D parameter included
  ParamMask128 mParamBits;
  ParamMask128 mTwoByteValueBits;
  int32_t mStatusParamFlagSize = 0;
  int32_t mPresetParamFlagSize = 0;
  int32_t mCueParamFlagSize = 0;
  VStr255 name;
  VStr255 shortName;
  std::vector<ProfileParamEntry> mParams;
};

// Beam geometry for 3D display.
struct Lu3DInfo {
  uint16_t physicalVersion = 0;  // 0 for XML profiles
  uint32_t flags = 0;            // bit 0 inverts the pan encoder, bit 1 the tilt encoder
  float beamOffset[3] = {0, 0, 0};
  float minBeamAngle = 0, maxBeamAngle = 0, maxBeamLength = 0, maxZoomRatio = 0;
};
constexpr uint32_t kLu3DInvertPanEncoder = 0x1;
constexpr uint32_t kLu3DInvertTiltEncoder = 0x2;

// Row p - 1: the parameters whose values parameter p depends on.
using ParamDependencyMatrix = std::array<ParamMask128, kProfileParamIDs>;
static_assert(kProfileParamIDs == kCueParamSlots);

// One parameter of a cue conversion from this profile's records to another
// profile's. Kind codes: 296 a parameter's main values, 250 the
// destination's dynamic values reached through its dynamic label, 231 the
// dynamic values of both, 308 with 53 + index the parameters 40..48 folded
// into the destination's parameter 19.
struct CueConversionEntry {
  uint8_t sourceParam = 0;  // parameter ids
  uint8_t destParam = 0;
  uint16_t sourceKind = 0;
  uint16_t destKind = 0;
  int32_t sourceLow = 0, sourceHigh = 0;
  int32_t destLow = 0, destHigh = 0;
  double scale = 1.0;  // source range / destination range
};
constexpr uint16_t kCueConvertMain = 296;
constexpr uint16_t kCueConvertDynamicLabel = 250;
constexpr uint16_t kCueConvertDynamic = 231;
constexpr uint16_t kCueConvertFolded = 308;
constexpr uint16_t kCueConvertFoldedBase = 53;

// The fixture key ("%@-%@-%@" of the first three components) and the
// components of a fixture ID; "" when it has fewer than three.
std::string FixtureKeyFromID(const std::string& fixtureID);
std::string FixtureIDManufacturer(const std::string& fixtureID);
std::string FixtureIDName(const std::string& fixtureID);
std::string FixtureIDOption(const std::string& fixtureID);

// "Profile Group.plist" in the support folder: group name -> the legacy
// profile names in it. Read on the first lookup that finds a dictionary
// there, and kept; while there is none each lookup tries again.
class ProfileGroupTable {
 public:
  // The first group (in key order) listing the name; nothing when none does.
  std::optional<std::string> Lookup(const std::string& legacyName);

 private:
  std::optional<zelo::Dictionary> groups_;
};

class VProfile : public RefCount {
 public:
  // Throws VProfileError: 1650 when the blob has no data, its header claims
  // more bytes than the block holds, or its stream fails validation; the
  // physical section's codes.
  explicit VProfile(VBlob* blob);

  // --- Construction steps --------------------------------------------------
  void ClearContents();
  void LoadFromBlob(VBlob* blob);
  void FillCueHeader();
  void ComputeDependencyMatrix();
  void BuildCuePresetTwoByteBits();
  void BuildTwoBytePaletteBits();
  static std::optional<std::string> LookupProfileGroup(const std::string& legacyName);

  // --- Binary sections (big-endian records; the stream is set to swap) -----
  void ReadHeaderSection(VIBufferStream& stream);
  // Throws -5501 when its head cannot be read, -32009 for more than 59 modes.
  void ReadPhysicalSection(VIBufferStream& stream);
  void ReadLabelSection(VIBufferStream& stream);
  void ReadLabelTable(VIBufferStream& stream);
  std::vector<PaletteRecord> ReadPaletteSection(VIBufferStream& stream);
  void ReadKeyedPairSection(VIBufferStream& stream);

  // --- Profile XML -----------------------------------------------------------
  // Imports one profile XML text; XML that parses in neither pass leaves the
  // profile as it was.
  void ImportXML(std::span<const uint8_t> xml);
  void ImportPatchSection(const zelo::XmlElement& root);
  void ImportMappings(const zelo::XmlElement& root);
  void AppendParamEntry(const ProfileParamEntry& entry) { mLumPInfo.mParams.push_back(entry); }
  // Logs overlapping and overrunning channels; answers the counted errors.
  int CheckChannels();
  void ImportControlMacros(const zelo::XmlElement& root);
  void ImportInfo3D(const zelo::XmlElement& root);
  void ImportRepresentations(const zelo::XmlElement& root);
  void ImportMacroScripts();

  // --- Queries -------------------------------------------------------------
  virtual int ReservedQuery() const { return 0; }
  // The profile number as loaded, and as it is now (the patch set renumbers).
  virtual uint8_t LoadedProfileNumber() const { return loadedProfileNumber; }
  virtual uint8_t CurrentProfileNumber() const { return mLumPInfo.profileNumber; }

  // The first entry of that id copied into `out`; false (out untouched) when none.
  bool FindParamEntry(uint8_t paramID, ProfileParamEntry& out) const;
  void CopyCuePresetBlock(uint8_t (&out)[sizeof(ProfileCueHeader)]) const;
  void CopyProfileLabels(ParamLabelSet (&out)[kProfileParamIDs]) const;
  // "yyyy-MM-dd HH:mm:ss Z" (in UTC); empty without a date.
  VStr255 GetModDateString() const;
  bool ContainsParam(uint8_t paramID, bool dynamicOnly) const;
  zelo::Data IconData() const;
  // Nothing fills the cache yet, so this always answers nothing.
  std::optional<zelo::Value> CachedObjectFor(uint16_t code, float scale) const;
  // Part types 128..131: the hook, yoke, head and whole model.
  bool HasDevicePart(int partType) const;
  // The part's data when it is a valid descriptor stream; logged and
  // nothing otherwise.
  std::optional<std::vector<uint8_t>> LoadDevicePart(int partType) const;
  int64_t ModDateSeconds1904() const;
  bool HasColorParams() const;
  bool HasBeamParams() const;
  bool IsOneChannelScroller() const;
  bool IsScrollerLike() const;
  // The mask plus the parameters whose filter reference names a parameter in it.
  ParamMask128 ExpandMiscFilterRefs(const ParamMask128& mask) const;
  std::vector<PaletteRecord> CopyBeamPalettes() const { return beamPalettes; }
  std::vector<PaletteRecord> CopyColourPalettes() const { return colorPalettes; }
  static void NormalizeLabelCase(ParamLabelSet (&labels)[kProfileParamIDs]);
  // The id whose encoder name (then dynamic name) is the label, any case.
  std::optional<std::pair<uint8_t, bool>> FindParamByLabel(std::string_view label) const;
  void WriteProfileRecord(VOBufferStream& out) const;
  // --- Cue and preset records (their layout is the record's header; the
  // readers copy this profile's header in) ----------------------------------
  // A length byte, then the cue parameter block bounded by it; the stream
  // ends up after the stored cue. `consoleFlag` does not change the reading.
  void ReadCueRecord(VIBufferStream& in, CueRecordAccessor& accessor, bool consoleFlag) const;
  // A length byte, the block and the references above 1000; a cue needing
  // more than 255 bytes is logged and stored as a single zero byte.
  void WriteCueRecord(VOBufferStream& out, CueRecordAccessor& accessor) const;
  // The profile's own value encoding of the parameters of `mask` (bit 59:
  // the focus data; code word bit 5: code flag 0x40, bit 6: the mask's
  // flag 126 and timing kind 6 counted).
  void WriteCueValues(VOBufferStream& out, CueRecordAccessor& accessor, uint16_t codeWord,
                      const ParamMask128& mask) const;
  // What WriteCueValues wrote; answers the parameters read.
  ParamMask128 ReadCueValues(VIBufferStream& in, CueRecordAccessor& accessor) const;
  // A console preset (mask and values, no timing) into the slots of `mask`.
  ParamMask128 ReadPresetValues(VIBufferStream& in, CueRecordAccessor& accessor,
                                const ParamMask128& mask) const;
  // How this profile's cue values carry over to the destination's parameters.
  std::vector<CueConversionEntry> BuildCueConversion(const VProfile& destination) const;

  // Writes the differences to `report` and answers their number.
  int CompareProfiles(const VProfile& other, std::ostream& report) const;
  static uint32_t DiffFlags(const VProfile* a, const VProfile* b);

  bool IsUnusedInShow() const { return unusedInShow_ != 0; }
  bool IsBinaryProfile() const { return binaryProfile_ != 0; }
  const std::string& FixtureID() const;
  // Component 0, 1 or 2 of the fixture ID; "" when it has fewer than three.
  std::string FixtureIDComponent(int i) const;
  VStr255 FixtureIDString() const;
  // Manufacturer-name-option; empty when the ID has fewer than three components.
  VStr255 GetFixtureKey() const;
  ProfileParamEntry* ParamEntryFor(uint16_t paramID);
  const ProfileParamEntry* ParamEntryFor(uint16_t paramID) const;
  VProfileDeviceInfo& DeviceInfo() { return *deviceInfo_; }
  const VProfileDeviceInfo& DeviceInfo() const { return *deviceInfo_; }
  VBlob* Blob() const { return blob_; }
  const std::optional<zelo::Date>& ModDate() const { return modDate_; }
  bool ColorAsIntensity() const { return colorAsIntensity_ != 0; }

  // --- The profile's data (read by the section readers, the patch set and
  // the profile library) ------------------------------------------------------
  std::vector<PaletteRecord> beamPalettes;
  std::vector<PaletteRecord> colorPalettes;
  ProfileInfo mLumPInfo;
  std::vector<uint16_t> mStartSteps;  // lamp strike
  std::vector<uint16_t> mDouseSteps;  // lamp douse
  std::vector<uint16_t> mResetSteps;  // fixture reset
  Lu3DInfo mLu3DInfo;
  ParamLabelSet mProfileLabels[kProfileParamIDs];
  uint8_t loadedProfileNumber = 0;
  KeyedPairTable keyedPairs;
  ParamDependencyMatrix dependencyMatrix{};
  ParamMask128 mCuePresetTwoByteValueBits;
  ParamMask128 mTwoBytePaletteBits;
  DmxChannelSet referenceTimecodeChannels;
  ProfileCueHeader cueHeader{};
  std::vector<std::string> tags;
  std::string model3DHead, model3DYoke, model3DHook, model3DWhole;
  std::string patchIcon;
  zelo::Dictionary objectCache, secondDictionary;  // nothing fills them yet

 protected:
  ~VProfile() override;

 private:
  // One binary section, over a copy of its data (inflated when compressed).
  void ReadSection(const VCDesc& entry);

  VBlob* blob_ = nullptr;
  std::unique_ptr<VProfileDeviceInfo> deviceInfo_;
  std::optional<zelo::Date> modDate_;
  uint8_t colorAsIntensity_ = 0;
  uint8_t unusedInShow_ = 0;
  uint8_t binaryProfile_ = 1;
};
