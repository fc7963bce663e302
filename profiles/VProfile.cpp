/*
 * Builds a fixture profile by walking the blob's descriptors once and acting on their keys:
 * identity, date, XML, embedded files, wheel configuration, or a binary section read through a
 * byte-swapping stream. The constructor resets the contents before the walk, so what a blob leaves
 * out keeps its default. The two-byte masks, the loaded number and the final cue header are
 * derived after the walk, because they need the finished parameter table. The profile holds one
 * reference on its blob, given back by the destructor, or by the constructor when loading throws.
 */
#include "profiles/VProfile.h"

#include <cstring>
#include <system_error>

#include "console/BufferStream.h"
#include "console/VCDesc.h"
#include "core/LogPrintf.h"
#include "core/PropertyList.h"
#include "core/StringPaths.h"
#include "core/VBlob.h"
#include "profiles/ProfileBlob.h"
#include "profiles/ProfileXml.h"
#include "profiles/VProfileDeviceInfo.h"
#include "profiles/VProfileParam.h"

namespace {

constexpr const char* kProfileGroupFile = "Profile Group.plist";
constexpr const char* kNoGroup = "-";
constexpr const char* kLegacyOption = "Legacy";
constexpr uint32_t kMaxDescKey = 65535;

// Splits at slashes and drops empty pieces, so "/A//B/" gives A and B, and an empty ID gives an
// empty list.
std::vector<std::string> idComponents(const std::string& id) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= id.size()) {
    size_t slash = id.find('/', start);
    std::string part = id.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (!part.empty()) parts.push_back(std::move(part));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return parts;
}

// The path of the components up to the first missing one.
std::string joinComponents(std::initializer_list<std::string> parts) {
  std::string path;
  for (const std::string& p : parts) {
    // Stops instead of skipping, so that a component keeps its place: with a manufacturer and an
    // option but no name, just the manufacturer remains and the option does not slide into the
    // name's position.
    if (p.empty()) break;
    if (!path.empty()) path += '/';
    path += p;
  }
  return path;
}

// The colour parameters whose palettes keep 16-bit values: ids 5-8, 22-24 and 31.
ParamMask128 colorParamMask() {
  ParamMask128 m;
  // Mask bits are counted from 0 and parameter ids from 1, so id 5 is bit 4.
  for (int id : {5, 6, 7, 8, 22, 23, 24, 31}) m.Set(id - 1);
  return m;
}

}  // namespace

void ParamLabelSet::Clear() {
  // Works because the struct holds nothing but char arrays; the zero fill is what makes the four
  // button labels empty strings.
  std::memset(this, 0, sizeof *this);
  std::strcpy(encoderName, "--");
  std::strcpy(dynamicName, "--");
}

std::optional<std::string> ProfileGroupTable::Lookup(const std::string& legacyName) {
  if (!groups_) {
    auto path = zelo::PathFromFolderID(zelo::kFolderSupport, std::string(kProfileGroupFile), false, false);
    std::error_code ec;
    // Uses the error code overload, so an unreadable path counts as no file and does not throw.
    if (!path || !std::filesystem::is_regular_file(*path, ec)) return std::nullopt;
    auto plist = zelo::readPropertyListFile(*path);
    if (!plist || !plist->asDictionary()) {
      LogPrintf("%s is not a dictionary of profile groups; legacy profiles keep no group\n", path->c_str());
      return std::nullopt;
    }
    groups_ = *plist->asDictionary();
  }
  for (const auto& [group, names] : *groups_) {
    const zelo::Array* list = names.asArray();
    // A group whose value is not an array is passed over; the other groups still count.
    if (!list) continue;
    for (const zelo::Value& n : *list)
      if (const std::string* s = n.asString(); s && *s == legacyName) return group;
  }
  return std::nullopt;
}

std::optional<std::string> VProfile::LookupProfileGroup(const std::string& legacyName) {
  // One table serves all profiles, so a list once found is not read again for the next legacy
  // profile.
  static ProfileGroupTable table;
  return table.Lookup(legacyName);
}

VProfile::VProfile(VBlob* blob) {
  // Has to come first, since it creates the device info that LoadFromBlob writes into.
  ClearContents();
  try {
    LoadFromBlob(blob);
  } catch (...) {
    // No destructor runs for a profile that was never built.
    if (blob_) blob_->Release();
    blob_ = nullptr;
    throw;
  }
}

VProfile::~VProfile() {
  if (blob_) blob_->Release();
}

// Does not touch the palettes, script steps, keyed pairs, date or blob reference; the constructor
// calls it while those still have their initial values.
void VProfile::ClearContents() {
  mLumPInfo = ProfileInfo{};
  // Counts as binary until the walk meets an XML key.
  binaryProfile_ = 1;
  colorAsIntensity_ = 0;
  mLu3DInfo = Lu3DInfo{};
  for (ParamLabelSet& labels : mProfileLabels) labels.Clear();
  deviceInfo_ = std::make_unique<VProfileDeviceInfo>();
  deviceInfo_->profile = this;
  objectCache.clear();
  secondDictionary.clear();
  tags.clear();
  referenceTimecodeChannels.Clear();
  FillCueHeader();
  dependencyMatrix = {};
}

// The checks are finished before the blob is retained or an entry is read, so a refused blob
// leaves the profile's contents and reference as they were.
void VProfile::LoadFromBlob(VBlob* blob) {
  const VBlobHeader* header = blob ? blob->Header() : nullptr;
  if (!header || !blob->Payload()) throw VProfileError{kProfileErrorBadStream};
  // A header that claims more than the block holds must not steer any read.
  if (header->length > blob->BlockSize() || header->length < kVBlobHeaderBytes)
    throw VProfileError{kProfileErrorBadStream};
  // Cannot wrap below zero, because a length shorter than the header was refused above.
  const uint32_t streamLength = header->length - kVBlobHeaderBytes;
  if (VCDescValidate(blob->Payload(), streamLength, kMaxDescKey, false) != 0)
    throw VProfileError{kProfileErrorBadStream};
  // Loading the same blob again keeps the one reference already held.
  if (blob_ != blob) {
    if (blob_) blob_->Release();
    blob->Retain();
    blob_ = blob;
  }

  for (VCDesc d = VCDescBegin(blob->Payload()); !VCDescIsEnd(d); d = VCDescNext(d)) {
    switch (VCDescKey(d)) {
      case kProfileKeyFixtureID: {
        std::string path;
        if (VCDescIsList(d)) {
          path = joinComponents({VCDescStdString(VCDescFindChild(d, kProfileKeyManufacturer)),
                                 VCDescStdString(VCDescFindChild(d, kProfileKeyFixtureName)),
                                 VCDescStdString(VCDescFindChild(d, kProfileKeyOption))});
        } else {
          // A legacy profile, named by its old console name alone.
          const std::string name = VCDescStdString(d);
          // With no group found, the name "Spot" becomes "-/Spot/Legacy". The "-" keeps three
          // components in the ID, which FixtureIDComponent requires.
          path = joinComponents({LookupProfileGroup(name).value_or(kNoGroup), name, kLegacyOption});
        }
        deviceInfo_->fixtureID = path;
        break;
      }
      case kProfileKeyModDate:
        // Both parts become doubles before the addition, so a large stored number cannot overflow
        // an integer.
        modDate_ = zelo::Date::fromUnixTime(double(kProfileDateEpochUnix) + double(VCDescInteger(d)));
        break;
      case kProfileKeyXML: {
        VCDescCFDataView xml = VCDescCFData(d);
        ImportXML(xml.Bytes());
        // Also cleared when the text did not parse, since ImportXML reports no result.
        binaryProfile_ = 0;
        break;
      }
      case kProfileKeyExtraFiles: {
        std::map<std::string, std::string> paths;
        for (VCDesc f = VCDescChildren(d); !VCDescIsEnd(f); f = VCDescNext(f)) {
          VCDesc file = VCDescFindChild(f, kProfileKeyFilePath);
          VCDesc role = VCDescFindChild(f, kProfileKeyFileRole);
          // An entry needs both the path and the role to be kept. If a path occurs twice, the
          // later role replaces the earlier one.
          if (VCDescIsEnd(file) || VCDescIsEnd(role)) continue;
          paths[VCDescStdString(file)] = VCDescStdString(role);
        }
        deviceInfo_->InitPaths(std::move(paths));
        break;
      }
      case kProfileKeyConfiguration:
        deviceInfo_->InitDefaultConfig(VWheelConfig::InitWithInfo(*deviceInfo_, d));
        break;
      case kProfileKeyUnusedInShow:
        unusedInShow_ = 1;
        break;
      case kProfileKeyHeaderSection:
      case kProfileKeyPhysicalSection:
      case kProfileKeyLabelSection:
      case kProfileKeyLabelSection2:
      case kProfileKeyColorPalettes:
      case kProfileKeyBeamPalettes:
      case kProfileKeyKeyedPairs:
      case kProfileKeyRawLabelTable:
        ReadSection(d);
        break;
      default:
        break;  // the legacy names (30) are the store's
    }
  }

  // Both masks must be built before FillCueHeader, which copies them.
  BuildCuePresetTwoByteBits();
  BuildTwoBytePaletteBits();
  // Keeps the number from the blob, so it can still be told after mLumPInfo.profileNumber is
  // changed.
  loadedProfileNumber = mLumPInfo.profileNumber;
  FillCueHeader();
  deviceInfo_->Sanity();
}

void VProfile::ReadSection(const VCDesc& entry) {
  // Data that cannot be copied is handed to the reader as an empty stream.
  std::vector<uint8_t> data = VCDescCopyData(entry).value_or(std::vector<uint8_t>{});
  VIBufferStream stream(data.data(), static_cast<uint32_t>(data.size()));
  stream.SetSwap(true);
  switch (VCDescKey(entry)) {
    case kProfileKeyHeaderSection:
      ReadHeaderSection(stream);
      break;
    case kProfileKeyPhysicalSection:
      ReadPhysicalSection(stream);
      // Waits for the physical section, because the matrix comes from the value ranges of the
      // device info's parameters.
      ComputeDependencyMatrix();
      break;
    case kProfileKeyLabelSection:
    case kProfileKeyLabelSection2:
      ReadLabelSection(stream);
      break;
    case kProfileKeyColorPalettes:
      colorPalettes = ReadPaletteSection(stream);
      break;
    case kProfileKeyBeamPalettes:
      beamPalettes = ReadPaletteSection(stream);
      break;
    case kProfileKeyKeyedPairs:
      ReadKeyedPairSection(stream);
      break;
    case kProfileKeyRawLabelTable:
      ReadLabelTable(stream);
      break;
  }
}

// Marks the parameters whose encoder maximum is above 1023: 1023 leaves the bit clear, 1024 sets
// it. The 3D focus parameter is judged by presence instead and is marked when pan and tilt both
// exist.
void VProfile::BuildCuePresetTwoByteBits() {
  mCuePresetTwoByteValueBits = ParamMask128{};
  for (const ProfileParamEntry& e : mLumPInfo.mParams)
    if (e.mEncoderMaxVal > 1023) mCuePresetTwoByteValueBits.Set(e.mParamID - 1);
  if (mLumPInfo.mParamBits.Test(kParamPan - 1) && mLumPInfo.mParamBits.Test(kParamTilt - 1))
    mCuePresetTwoByteValueBits.Set(kParamFocus3D - 1);
}

// Starts from the colour ids this profile has, then adds entries flagged as belonging to colour,
// whatever their id.
void VProfile::BuildTwoBytePaletteBits() {
  static const ParamMask128 kColor = colorParamMask();
  for (int i = 0; i < 16; ++i) mTwoBytePaletteBits.bytes[i] = mLumPInfo.mParamBits.bytes[i] & kColor.bytes[i];
  for (const ProfileParamEntry& e : mLumPInfo.mParams)
    if (e.mParamFlags & kParamFlagInColor) mTwoBytePaletteBits.Set(e.mParamID - 1);
}

// Collects the direct dependencies from the value ranges, then closes them transitively.
// Exclusions count as dependencies too, since both lists feed the same row.
void VProfile::ComputeDependencyMatrix() {
  dependencyMatrix = {};
  for (const auto& [name, param] : deviceInfo_->params) {
    if (!param || param->ParamID() < 1 || param->ParamID() > kProfileParamIDs) continue;
    ParamMask128& row = dependencyMatrix[param->ParamID() - 1];
    for (const auto& range : param->valueRanges) {
      for (const auto* ids : {&range->dependencyValueIDs, &range->exclusionaryValueIDs}) {
        for (const std::string& id : *ids) {
          auto object = deviceInfo_->ValueForID(id);
          auto q = object ? object->ParamIDOfObject() : std::nullopt;
          // Columns may go up to 128, the width of the mask, but ids above 59 have no row of their
          // own and are not followed further.
          if (q && *q >= 1 && *q <= 128) row.Set(*q - 1);
        }
      }
    }
  }
  // Close the matrix: a parameter depends on whatever its dependencies depend on.
  for (bool changed = true; changed;) {
    // Repeats until a full pass adds nothing. If 1 depends on 2 and 2 on 3, row 1 gains 3. Bits
    // are added and not removed, so the loop ends even when parameters depend on each other in a
    // circle.
    changed = false;
    for (int i = 0; i < kProfileParamIDs; ++i) {
      for (int j = 0; j < kProfileParamIDs; ++j) {
        if (!dependencyMatrix[i].Test(j)) continue;
        for (int b = 0; b < 16; ++b) {
          const uint8_t merged = dependencyMatrix[i].bytes[b] | dependencyMatrix[j].bytes[b];
          if (merged != dependencyMatrix[i].bytes[b]) {
            dependencyMatrix[i].bytes[b] = merged;
            changed = true;
          }
        }
      }
    }
  }
}

// The header is a copy: later changes to the record, the masks or the matrix show in it after
// another call.
void VProfile::FillCueHeader() {
  ProfileCueHeader& h = cueHeader;
  h.profileNumber = mLumPInfo.profileNumber;
  h.highestParam = static_cast<uint8_t>(mLumPInfo.mParamBits.HighestParam());
  h.paramBits = mLumPInfo.mParamBits;
  h.statusParamFlagSize = mLumPInfo.mStatusParamFlagSize;
  h.cueParamFlagSize = mLumPInfo.mCueParamFlagSize;
  h.presetParamFlagSize = mLumPInfo.mPresetParamFlagSize;
  h.twoByteValueBits = mLumPInfo.mTwoByteValueBits;
  h.cuePresetTwoByteValueBits = mCuePresetTwoByteValueBits;
  h.cuePresetTwoByteValueBitsCopy = mCuePresetTwoByteValueBits;
  h.twoBytePaletteBits = mTwoBytePaletteBits;
  for (int i = 0; i < kProfileParamIDs; ++i) h.dependencies[i] = dependencyMatrix[i];
}

const std::string& VProfile::FixtureID() const {
  return deviceInfo_->fixtureID;
}

std::string VProfile::FixtureIDComponent(int i) const {
  std::vector<std::string> parts = idComponents(FixtureID());
  // A longer ID passes, but just its first three components can be asked for.
  if (parts.size() < 3 || i < 0 || i > 2) return "";
  return parts[i];
}

VStr255 VProfile::FixtureIDString() const {
  return VStr255(AsciiText(FixtureID()).c_str());
}

VStr255 VProfile::GetFixtureKey() const {
  // The leading :: is needed; without it the name finds this member, which takes no argument, and
  // not the free function.
  return ::GetFixtureKey(FixtureID());
}

// The pointer leads into mParams, so adding an entry can make it dangle. With duplicate ids the
// first entry is the one found.
ProfileParamEntry* VProfile::ParamEntryFor(uint16_t paramID) {
  for (ProfileParamEntry& e : mLumPInfo.mParams)
    if (e.mParamID == paramID) return &e;
  return nullptr;
}

const ProfileParamEntry* VProfile::ParamEntryFor(uint16_t paramID) const {
  // Casting const away is sound here because the search changes nothing and the result is const
  // again.
  return const_cast<VProfile*>(this)->ParamEntryFor(paramID);
}
