// Questions about a built profile, copies of its tables, the device-part
// loader with its descriptor check, and the member-by-member comparison
// used when debugging profile conversions.
#include <cctype>
#include <cmath>
#include <cstring>
#include <ctime>
#include <ostream>

#include "console/BufferStream.h"
#include "console/VCDesc.h"
#include "core/VLogFrontEnds.h"
#include "core/VString.h"
#include "profiles/ProfileBlob.h"
#include "profiles/VProfile.h"
#include "profiles/VProfileDeviceInfo.h"

namespace {

constexpr int kDevicePartLogKind = 128;
constexpr float kMinCachedScale = 0.4f;
// DiffFlags masks these bits out of the option flags: two profiles that differ in 0x80 alone come
// out equal there, while a difference in 0x100000 lies outside the mask and is reported.
constexpr uint32_t kOptionFlagsIgnoredByDiff = 0xF1F84;

// Splits at '/' and drops empty parts, so leading, trailing and doubled slashes do not shift the
// positions: "/a//b/c/" gives a, b, c.
std::vector<std::string> components(const std::string& id) {
  std::vector<std::string> parts;
  size_t start = 0;
  // The bound includes id.size() because a trailing slash leaves start there; substr accepts that
  // position, yields an empty part, and the loop then ends for want of another slash.
  while (start <= id.size()) {
    size_t slash = id.find('/', start);
    std::string part = id.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (!part.empty()) parts.push_back(std::move(part));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return parts;
}

// An id with fewer than three parts gives an empty string even for a part it has. The index is not
// checked, so i must stay within 0 to 2.
std::string component(const std::string& id, size_t i) {
  auto parts = components(id);
  return parts.size() >= 3 ? parts[i] : "";
}

// Both ends of a range belong to it. Parameter ids start at 1 and mask bits at 0, so {5, 8} sets
// bits 4 to 7.
ParamMask128 maskOf(std::initializer_list<std::pair<int, int>> idRanges) {
  ParamMask128 m;
  for (auto [first, last] : idRanges)
    for (int id = first; id <= last; ++id) m.Set(id - 1);
  return m;
}

bool shares(const ParamMask128& a, const ParamMask128& b) {
  for (int i = 0; i < 16; ++i)
    if (a.bytes[i] & b.bytes[i]) return true;
  return false;
}

// The static name and defaults are 0 to 2, the dynamic ones 3 to 5. CompareProfiles passes these
// numbers, so the order must match its calls.
const char* labelText(const ParamLabelSet& set, int j) {
  const char* labels[] = {set.encoderName, set.defaultOne,        set.defaultTwo,
                          set.dynamicName, set.dynamicDefaultOne, set.dynamicDefaultTwo};
  return labels[j];
}

void writeWord(VOBufferStream& out, uint16_t v) {
  out.WriteWord(v);
}
void writeLong(VOBufferStream& out, uint32_t v) {
  uint8_t b[4];
  // With swapping on, the high byte goes first: 0x00000102 becomes 00 00 01 02. Otherwise the
  // bytes go out in the order the machine holds them.
  if (out.Swap()) {
    b[0] = uint8_t(v >> 24), b[1] = uint8_t(v >> 16), b[2] = uint8_t(v >> 8), b[3] = uint8_t(v);
  } else {
    std::memcpy(b, &v, 4);
  }
  out.Write(b, 4);
}

}  // namespace

std::string FixtureKeyFromID(const std::string& fixtureID) {
  auto parts = components(fixtureID);
  return parts.size() >= 3 ? parts[0] + "-" + parts[1] + "-" + parts[2] : "";
}
std::string FixtureIDManufacturer(const std::string& fixtureID) {
  return component(fixtureID, 0);
}
std::string FixtureIDName(const std::string& fixtureID) {
  return component(fixtureID, 1);
}
std::string FixtureIDOption(const std::string& fixtureID) {
  return component(fixtureID, 2);
}

bool VProfile::FindParamEntry(uint8_t paramID, ProfileParamEntry& out) const {
  const ProfileParamEntry* e = ParamEntryFor(paramID);
  if (!e) return false;
  out = *e;
  return true;
}

void VProfile::CopyCuePresetBlock(uint8_t (&out)[sizeof(ProfileCueHeader)]) const {
  std::memcpy(out, &cueHeader, sizeof cueHeader);
}

void VProfile::CopyProfileLabels(ParamLabelSet (&out)[kProfileParamIDs]) const {
  std::memcpy(out, mProfileLabels, sizeof mProfileLabels);
}

// The text is in UTC, which is why the literal +0000 holds. A profile without a date gives an
// empty string.
VStr255 VProfile::GetModDateString() const {
  if (!modDate_) return VStr255();
  // floor moves times before 1970 back to the start of their second: -0.5 becomes -1, where a
  // plain cast would give 0.
  const std::time_t t = static_cast<std::time_t>(std::floor(modDate_->unixTime()));
  std::tm tm{};
  gmtime_r(&t, &tm);
  char text[40];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S +0000", &tm);
  return VStr255(text);
}

// The first entry with this id settles the answer; with dynamicOnly set it must also carry
// kParamMoreDynamic.
bool VProfile::ContainsParam(uint8_t paramID, bool dynamicOnly) const {
  for (const ProfileParamEntry& e : mLumPInfo.mParams)
    if (e.mParamID == paramID) return !dynamicOnly || (e.mMoreDataFlags & kParamMoreDynamic);
  return false;
}

zelo::Data VProfile::IconData() const {
  return deviceInfo_->DataForPath(patchIcon);
}

// Looks up a text key: code 0x1A2B at scale 1 is "1A2B 1.000000". Whatever fills objectCache must
// build its keys in this format, and scales that round to the same six decimals share one entry.
std::optional<zelo::Value> VProfile::CachedObjectFor(uint16_t code, float scale) const {
  if (scale < kMinCachedScale) return std::nullopt;
  char key[64];
  std::snprintf(key, sizeof key, "%X %f", unsigned(code), double(scale));
  auto it = objectCache.find(key);
  if (it == objectCache.end()) return std::nullopt;
  return it->second;
}

namespace {
// Returns the address of the profile's own string, so the pointer must not outlive the profile;
// types outside 128 to 131 give null.
const std::string* devicePartPath(const VProfile& p, int partType) {
  switch (partType) {
    case 128:
      return &p.model3DHook;
    case 129:
      return &p.model3DYoke;
    case 130:
      return &p.model3DHead;
    case 131:
      return &p.model3DWhole;
    default:
      return nullptr;
  }
}
}  // namespace

// Fetches the data but does not run the descriptor check, so a part reported here can still be
// turned down by LoadDevicePart.
bool VProfile::HasDevicePart(int partType) const {
  const std::string* path = devicePartPath(*this, partType);
  return path && !path->empty() && !deviceInfo_->DataForPath(*path).empty();
}

std::optional<std::vector<uint8_t>> VProfile::LoadDevicePart(int partType) const {
  const std::string* path = devicePartPath(*this, partType);
  if (!path || path->empty()) return std::nullopt;
  zelo::Data data = deviceInfo_->DataForPath(*path);
  if (data.empty()) return std::nullopt;
  const uint32_t length = static_cast<uint32_t>(data.size());
  if (VCDescValidate(data.data(), length, 0xFFFF, false) == 0) return data;
  const std::string key(GetFixtureKey().View());
  VLogPrintf(kDevicePartLogKind, "ERROR Profile %s: Sanity check failed reading Profile Device Part.",
             key.c_str());
  // This second check only picks the log text: data that passes as V6 is still refused.
  if (VCDescValidateV6(data.data(), length, 0xFFFF, false) != 0)
    VLogPrintf(kDevicePartLogKind, "ERROR Profile %s: V6 Sanity check failed as well.", key.c_str());
  else
    VLogPrintf(kDevicePartLogKind,
               "ERROR Profile %s: V6 Sanity check passed!  Is this an old 3D drawing file?", key.c_str());
  return std::nullopt;
}

// Counts seconds from kProfileDateEpochUnix, with the fraction dropped toward zero. A profile
// without a date gives 0, the same as a date at that epoch.
int64_t VProfile::ModDateSeconds1904() const {
  if (!modDate_) return 0;
  return static_cast<int64_t>(std::trunc(modDate_->unixTime() - double(kProfileDateEpochUnix)));
}

// The id mask answers first; the scan of the entries then finds parameters with other ids that are
// flagged as color. HasBeamParams works the same way with its own ids and flag.
bool VProfile::HasColorParams() const {
  static const ParamMask128 kColor = maskOf({{5, 8}, {22, 24}, {31, 31}});
  if (shares(mLumPInfo.mParamBits, kColor)) return true;
  for (const ProfileParamEntry& e : mLumPInfo.mParams)
    if (e.mParamFlags & kParamFlagInColor) return true;
  return false;
}

bool VProfile::HasBeamParams() const {
  static const ParamMask128 kBeam = maskOf({{9, 21}, {33, 52}});
  if (shares(mLumPInfo.mParamBits, kBeam)) return true;
  for (const ProfileParamEntry& e : mLumPInfo.mParams)
    if (e.mParamFlags & kParamFlagInBeam) return true;
  return false;
}

bool VProfile::IsOneChannelScroller() const {
  return mLumPInfo.fixtureType == kFixtureScroller && mLumPInfo.totalDmxChannels == 1;
}

bool VProfile::IsScrollerLike() const {
  return CurrentProfileNumber() == 20 || IsOneChannelScroller();
}

// Adds the parameters whose kParamExtraMiscFilter entry names, by mExtraValue, a bit set in the
// mask. The test reads the incoming mask and not out, so references are followed one step and
// entry order has no effect.
ParamMask128 VProfile::ExpandMiscFilterRefs(const ParamMask128& mask) const {
  ParamMask128 out = mask;
  for (const ProfileParamEntry& e : mLumPInfo.mParams) {
    if (e.mParamID == 0 || e.mParamID > 128) continue;
    if (e.mExtraCode == kParamExtraMiscFilter && mask.Test(e.mExtraValue)) out.Set(e.mParamID - 1);
  }
  return out;
}

// Names become upper case and default labels lower case: "Strobe" turns into "STROBE", "Open" into
// "open".
void VProfile::NormalizeLabelCase(ParamLabelSet (&labels)[kProfileParamIDs]) {
  auto map = [](char* text, int (*f)(int)) {
    // A label that fills its array without a terminator stops at kLabelBytes. The unsigned char
    // cast is needed because toupper and tolower are undefined for the negative values a plain
    // char may hold.
    for (int i = 0; i < kLabelBytes && text[i]; ++i)
      text[i] = static_cast<char>(f(static_cast<unsigned char>(text[i])));
  };
  for (ParamLabelSet& set : labels) {
    map(set.encoderName, ::toupper);
    map(set.dynamicName, ::toupper);
    for (char* t : {set.defaultOne, set.defaultTwo, set.dynamicDefaultOne, set.dynamicDefaultTwo})
      map(t, ::tolower);
  }
}

// Static names of all ids are tried before the dynamic ones, so a static match at id 40 beats a
// dynamic one at id 3. The bool in the result is true for a dynamic match.
std::optional<std::pair<uint8_t, bool>> VProfile::FindParamByLabel(std::string_view label) const {
  const int n = static_cast<int>(std::min<size_t>(label.size(), 255));
  auto same = [&](const char* text) {
    return CompareTextNoCase(reinterpret_cast<const uint8_t*>(label.data()),
                             reinterpret_cast<const uint8_t*>(text), n,
                             static_cast<int>(strnlen(text, kLabelBytes))) == 0;
  };
  for (int id = 1; id <= kProfileParamIDs; ++id)
    if (same(mProfileLabels[id - 1].encoderName)) return std::make_pair(static_cast<uint8_t>(id), false);
  for (int id = 1; id <= kProfileParamIDs; ++id)
    if (same(mProfileLabels[id - 1].dynamicName)) return std::make_pair(static_cast<uint8_t>(id), true);
  return std::nullopt;
}

// The fixed fields take 16 bytes; the three scripts and the parameters follow, each run led by a
// 32-bit count. Format, option flags and names are not written, so ReadHeaderSection cannot read
// this record.
void VProfile::WriteProfileRecord(VOBufferStream& out) const {
  const ProfileInfo& p = mLumPInfo;
  for (uint16_t v : {uint16_t(p.profileNumber), uint16_t(p.fixtureType), p.orthogonalValuePan,
                     p.orthogonalValueTilt, p.travelPan, p.travelTilt})
    writeWord(out, v);
  const uint8_t shutter[2] = {p.shutterOpenValue, p.shutterClosedValue};
  out.Write(shutter, 2);
  writeWord(out, p.totalDmxChannels);
  for (const std::vector<uint16_t>* script : {&mStartSteps, &mDouseSteps, &mResetSteps}) {
    writeLong(out, static_cast<uint32_t>(script->size()));
    for (uint16_t step : *script) writeWord(out, step);
  }
  writeLong(out, static_cast<uint32_t>(p.mParams.size()));
  // Entries go out as they lie in memory, so a change to the layout of ProfileParamEntry changes
  // the record.
  for (const ProfileParamEntry& e : p.mParams) out.Write(&e, sizeof e);
}

// Reports differences as text and returns how many were counted. This profile leads: its entries
// decide whether dynamic fields and extra values are compared, so swapping the two profiles can
// change the result. A return of 0 can still come with an mExtraCode line.
int VProfile::CompareProfiles(const VProfile& other, std::ostream& report) const {
  int count = 0;
  report << "\n\n-------------  comparing " << GetFixtureKey().View() << "\n\n";
  auto failed = [&](const std::string& what) {
    report << "Compare Failed On " << what << "\n";
    ++count;
  };
  const std::pair<const char*, const std::vector<uint16_t>*> scripts[] = {
      {"mStartSteps", &mStartSteps}, {"mDouseSteps", &mDouseSteps}, {"mResetSteps", &mResetSteps}};
  const std::vector<uint16_t>* otherScripts[] = {&other.mStartSteps, &other.mDouseSteps, &other.mResetSteps};
  // The two script arrays are paired by position and must keep the same order. A difference in
  // size counts once and leaves the steps uncompared.
  for (int s = 0; s < 3; ++s) {
    const auto& [name, mine] = scripts[s];
    const std::vector<uint16_t>& theirs = *otherScripts[s];
    if (mine->size() != theirs.size()) {
      report << name << ".size()" << (s ? " " : "") << "\n";
      ++count;
      continue;
    }
    for (size_t i = 0; i < mine->size(); ++i) {
      if ((*mine)[i] == theirs[i]) continue;
      // The "[ i ]" is literal text. std::hex stays in force once set, so numbers written later,
      // entry indexes included, come out in hex: index 10 prints as a.
      report << "Compare Failed On " << name << "[ i ]  " << (*mine)[i] << "\n"
             << std::hex << (*mine)[i] << " " << theirs[i] << "\n";
      ++count;
    }
  }
  const ProfileInfo &a = mLumPInfo, &b = other.mLumPInfo;
  if (a.mParamCount != b.mParamCount) failed("mLumPInfo.mParamCount");
  if (!(a.mParamBits == b.mParamBits)) failed("mLumPInfo.mParamBits");
  if (!(a.mTwoByteValueBits == b.mTwoByteValueBits)) failed("mLumPInfo.mTwoByteValueBits");
  if (a.mStatusParamFlagSize != b.mStatusParamFlagSize) failed("mLumPInfo.mStatusParamFlagSize");
  if (a.mPresetParamFlagSize != b.mPresetParamFlagSize) failed("mLumPInfo.mPresetParamFlagSize");
  if (a.mCueParamFlagSize != b.mCueParamFlagSize) failed("mLumPInfo.mCueParamFlagSize");

  // Entries are paired by position, not by id, so one inserted entry balanced by a removed one can
  // show up as differences in many pairs. Lists of unequal length are not compared further.
  if (a.mParams.size() != b.mParams.size()) {
    report << "mLumPInfo.mParams.size()\n";
    ++count;
  } else {
    for (size_t i = 0; i < a.mParams.size(); ++i) {
      const ProfileParamEntry &x = a.mParams[i], &y = b.mParams[i];
      auto labels = [&](int j, const char* field) {
        if (x.mParamID < 1 || x.mParamID > kProfileParamIDs || y.mParamID < 1 ||
            y.mParamID > kProfileParamIDs)
          return;
        const char* mineText = labelText(mProfileLabels[x.mParamID - 1], j);
        const char* theirText = labelText(other.mProfileLabels[y.mParamID - 1], j);
        if (std::strncmp(mineText, theirText, kLabelBytes) == 0) return;
        report << "Compare strcmp Failed On mProfileLabels[ theLParam.mParamID - 1 ]." << field << " "
               << std::string(mineText, strnlen(mineText, kLabelBytes)) << " "
               << std::string(theirText, strnlen(theirText, kLabelBytes)) << "\n";
        ++count;
      };
      auto field = [&](bool differs, const char* name) {
        if (differs) {
          report << "Compare Failed On mLumPInfo.mParams[ i ]." << name << " " << i << "\n";
          ++count;
        }
      };
      labels(0, "encoderName");
      labels(1, "defaultOne");
      labels(2, "defaultTwo");
      field(x.mParamID != y.mParamID, "mParamID");
      field(x.mDmxChannelOffset != y.mDmxChannelOffset, "mDmxChannelOffset");
      field(x.mEncoderMinVal != y.mEncoderMinVal, "mEncoderMinVal");
      field(x.mEncoderMaxVal != y.mEncoderMaxVal, "mEncoderMaxVal");
      field(x.mHomeVal != y.mHomeVal, "mHomeVal");
      field(x.mDefaultOne != y.mDefaultOne, "mDefaultOne");
      field(x.mDefaultTwo != y.mDefaultTwo, "mDefaultTwo");
      field(x.mEncoderSensitivity != y.mEncoderSensitivity, "mEncoderSensitivity");
      field(x.mParamFlags != y.mParamFlags, "mParamFlags");
      // Extra data counts only where this entry has a value: 0 skips both tests, and values are
      // compared when the codes are equal and not 0.
      if (x.mExtraValue != 0) {
        if (x.mExtraCode != y.mExtraCode)
          report << "Compare Failed On mLumPInfo.mParams[ i ].mExtraCode " << i << "\n";  // not counted
        else if (x.mExtraCode != 0)
          field(x.mExtraValue != y.mExtraValue, "mExtraValue");
      }
      field(x.mExtraDMXAddressOffset != y.mExtraDMXAddressOffset, "mExtraDMXAddressOffset");
      field(x.mReserved != y.mReserved, "mReserved");
      field(x.mMoreDataFlags != y.mMoreDataFlags, "mMoreDataFlags");
      if (x.mMoreDataFlags & kParamMoreDynamic) {
        // The mMoreDataFlags test above has already counted this mismatch, so this adds just a
        // line of text.
        if (!(y.mMoreDataFlags & kParamMoreDynamic)) {
          report << "param " << i << " dynamic flag missmatch\n";
        } else {
          labels(3, "dynamicName");
          labels(4, "dynamicDefaultOne");
          labels(5, "dynamicDefaultTwo");
          field(x.mDynamicDmxChannelOffset != y.mDynamicDmxChannelOffset, "mDynamicDmxChannelOffset");
          field(x.mDynamicEncoderMinVal != y.mDynamicEncoderMinVal, "mDynamicEncoderMinVal");
          field(x.mDynamicEncoderMaxVal != y.mDynamicEncoderMaxVal, "mDynamicEncoderMaxVal");
          field(x.mDynamicHomeVal != y.mDynamicHomeVal, "mDynamicHomeVal");
          field(x.mDynamicEncoderSensitivity != y.mDynamicEncoderSensitivity, "mDynamicEncoderSensitivity");
          field(x.mDynamicFlags != y.mDynamicFlags, "mDynamicFlags");
          // count covers the whole comparison so far, so this line appears after a counted
          // difference anywhere earlier, even when mDynamicFlags are equal.
          if (count != 0)
            report << "mDynamicFlags " << std::hex << int(x.mDynamicFlags) << " " << int(y.mDynamicFlags)
                   << "\n";
        }
      }
    }
  }

  const Lu3DInfo &l = mLu3DInfo, &m = other.mLu3DInfo;
  if (l.flags != m.flags) failed("mLu3DInfo.mProfileHeader.flags");
  const std::pair<const char*, std::pair<float, float>> floats[] = {
      {"beamOffset.x", {l.beamOffset[0], m.beamOffset[0]}},
      {"beamOffset.y", {l.beamOffset[1], m.beamOffset[1]}},
      {"beamOffset.z", {l.beamOffset[2], m.beamOffset[2]}},
      {"minBeamAngle", {l.minBeamAngle, m.minBeamAngle}},
      {"maxBeamAngle", {l.maxBeamAngle, m.maxBeamAngle}},
      {"maxBeamLength", {l.maxBeamLength, m.maxBeamLength}},
      {"maxZoomRatio", {l.maxZoomRatio, m.maxZoomRatio}}};
  for (const auto& [name, values] : floats)
    if (!(values.first == values.second)) failed(std::string("mLu3DInfo.mProfileHeader.") + name);
  if (!(mCuePresetTwoByteValueBits == other.mCuePresetTwoByteValueBits)) {
    report << "Compare Failure in: mCuePresetTwoByteValueBits\n";
    ++count;
  }
  if (!(mTwoBytePaletteBits == other.mTwoBytePaletteBits)) {
    report << "Compare Failure in: mTwoBytePaletteBits\n";
    ++count;
  }
  // Undoes the std::hex that the lines above may have left on the caller's stream.
  report << std::dec;
  return count;
}

// Works in two stages. Bits 0x10000, 0x20000 and 0x40000 stand for differing options, parameter
// set and two-byte set, and if one is set the entries are not examined. Only after that can 0x100
// (static limits), 0x200 (dynamic limits) or 0x80000 (bit 0x4 of mDynamicFlags) be set. A null
// profile gives the upper 16 bits all set.
uint32_t VProfile::DiffFlags(const VProfile* a, const VProfile* b) {
  if (!a || !b) return 0xFFFF0000;
  uint32_t flags = 0;
  if ((a->mLumPInfo.optionFlags ^ b->mLumPInfo.optionFlags) & ~kOptionFlagsIgnoredByDiff) flags |= 0x10000;
  if (!(a->mLumPInfo.mParamBits == b->mLumPInfo.mParamBits)) flags |= 0x20000;
  if (!(a->mLumPInfo.mTwoByteValueBits == b->mLumPInfo.mTwoByteValueBits)) flags |= 0x40000;
  if (flags) return flags;
  for (int id = 1; id <= kProfileParamIDs; ++id) {
    const ProfileParamEntry* x = a->ParamEntryFor(static_cast<uint16_t>(id));
    const ProfileParamEntry* y = x ? b->ParamEntryFor(static_cast<uint16_t>(id)) : nullptr;
    // Equal parameter bits do not prove that an entry exists, since ReadHeaderSection can set the
    // kParamFocus3D bit without one; ids lacking an entry on either side are passed over.
    if (!x || !y) continue;
    if (x->mEncoderMinVal != y->mEncoderMinVal || x->mEncoderMaxVal != y->mEncoderMaxVal) flags |= 0x100;
    if (x->mDynamicEncoderMinVal != y->mDynamicEncoderMinVal ||
        x->mDynamicEncoderMaxVal != y->mDynamicEncoderMaxVal)
      flags |= 0x200;
    if ((x->mDynamicFlags ^ y->mDynamicFlags) & 0x4) flags |= 0x80000;
  }
  return flags;
}
