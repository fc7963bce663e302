// The binary sections of console profile blobs that were not made from
// profile XML: packed big-endian records read through a VIBufferStream.
// Reading past the end gives zero bytes and sets the stream's end flag.
// Every counted run stops (end flag set) as soon as the bytes left cannot
// hold one more item, so a damaged count neither allocates nor spins;
// data that holds what its counts announce reads exactly as written.
#include <algorithm>
#include <cstring>
#include <new>

#include "console/BufferStream.h"
#include "core/VLogFrontEnds.h"
#include "profiles/VProfile.h"

namespace {

constexpr int kErrorKind = 2;
// Header format 3 means 24-byte entries; any other value is read as 28-byte ones.
constexpr uint16_t kEntryFormat24 = 3;
constexpr uint32_t kEntryBytes24 = 24;
constexpr uint32_t kEntryBytes28 = 28;
constexpr uint32_t kLabelTableBytes = kProfileParamIDs * sizeof(ParamLabelSet);
constexpr uint32_t kMaxPhysicalModes = 59;
constexpr float kBeamLengthScale = 12;
constexpr uint8_t kDynamicEntryBit = 0x80;

// Big-endian reads over the stream.
class SectionReader {
 public:
  explicit SectionReader(VIBufferStream& s) : s_(s) { s_.SetSwap(true); }

  uint8_t u8() {
    uint8_t b = 0;
    s_.Read(&b, 1);
    return b;
  }
  uint16_t u16() {
    uint8_t b[2];
    s_.Read(b, 2);
    return static_cast<uint16_t>(b[0] << 8 | b[1]);
  }
  uint32_t u32() {
    uint8_t b[4];
    s_.Read(b, 4);
    // The widening comes before the shift because 0x80 << 24 does not fit a 32-bit int.
    return uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | b[3];
  }
  float f32() {
    uint32_t bits = u32();
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
  }
  void bytes(void* out, uint32_t n) { s_.Read(out, n); }
  // A null target moves past the bytes without keeping them. The cap at Remaining also keeps a
  // 64-bit n from being cut by the cast.
  void skip(uint64_t n) { s_.Read(nullptr, static_cast<uint32_t>(std::min<uint64_t>(n, s_.Remaining()))); }
  // Whether one more item of at least `itemBytes` fits; when it does not,
  // the run ends here with the end flag set.
  bool fits(uint64_t itemBytes) {
    if (s_.Remaining() >= itemBytes) return true;
    s_.Seek(s_.Size());
    return false;
  }
  // A text of `length` bytes of which the first `keep` are kept.
  std::string text(uint64_t length, size_t keep) {
    std::string t;
    // Storage is sized by what is kept, not by the announced length. With length 40, keep 31 and
    // 100 bytes left, 31 are kept and 9 skipped; with 20 left, 20 are kept and the stream is moved
    // to its end.
    const uint64_t available = std::min<uint64_t>(length, s_.Remaining());
    const size_t taken = static_cast<size_t>(std::min<uint64_t>(available, keep));
    t.resize(taken);
    if (taken) s_.Read(t.data(), static_cast<uint32_t>(taken));
    skip(available - taken);
    if (available < length) s_.Seek(s_.Size());
    return t;
  }
  void pstringSkip() { skip(u8()); }
  bool atEnd() const { return s_.AtEnd(); }

 private:
  VIBufferStream& s_;
};

// Clearing first removes the old text, and copying at most kLabelBytes - 1 bytes leaves a
// terminator.
void setLabel(char* label, const std::string& text) {
  std::memset(label, 0, kLabelBytes);
  std::memcpy(label, text.data(), std::min<size_t>(text.size(), kLabelBytes - 1));
}

char* labelAt(ParamLabelSet& set, int j) {
  char* labels[] = {set.encoderName, set.defaultOne,        set.defaultTwo,
                    set.dynamicName, set.dynamicDefaultOne, set.dynamicDefaultTwo};
  return labels[j];
}

// Labels j..j+2 of the set become "--" and two empty labels.
void resetGroup(ParamLabelSet& set, int j) {
  setLabel(labelAt(set, j), "--");
  setLabel(labelAt(set, j + 1), "");
  setLabel(labelAt(set, j + 2), "");
}

// Picks fields by byte offset, so the layout of ProfileParamEntry in memory plays no part. Words
// have the high byte first; the one-byte channel and address offsets are signed, so 0xFF is -1.
ProfileParamEntry entryFrom28(const uint8_t* b) {
  auto be16 = [&](int at) { return static_cast<uint16_t>(b[at] << 8 | b[at + 1]); };
  ProfileParamEntry e;
  e.mParamID = b[0];
  e.mDmxChannelOffset = static_cast<int8_t>(b[1]);
  e.mEncoderMinVal = be16(2);
  e.mEncoderMaxVal = be16(4);
  e.mHomeVal = be16(6);
  e.mDefaultOne = be16(8);
  e.mDefaultTwo = be16(10);
  e.mEncoderSensitivity = b[12];
  e.mParamFlags = b[13];
  e.mExtraCode = b[14];
  e.mExtraValue = b[15];
  e.mExtraDMXAddressOffset = static_cast<int8_t>(b[16]);
  e.mReserved = b[17];
  e.mMoreDataFlags = b[18];
  e.mDynamicDmxChannelOffset = static_cast<int8_t>(b[19]);
  e.mDynamicEncoderMinVal = static_cast<int16_t>(be16(20));
  e.mDynamicEncoderMaxVal = static_cast<int16_t>(be16(22));
  e.mDynamicHomeVal = static_cast<int16_t>(be16(24));
  e.mDynamicEncoderSensitivity = b[26];
  e.mDynamicFlags = b[27];
  return e;
}

// The older 24-byte entry in the 28-byte layout: the defaults copy the limits.
ProfileParamEntry entryFrom24(const uint8_t* s) {
  uint8_t b[kEntryBytes28] = {};
  std::memcpy(b, s, 8);
  // mDefaultOne takes the maximum from s[4] and s[5], mDefaultTwo the minimum from s[2] and s[3].
  b[8] = s[4], b[9] = s[5];
  b[10] = s[2], b[11] = s[3];
  std::memcpy(b + 12, s + 8, 7);
  // The top bit of s[15] alone decides the dynamic channel offset: set gives 0xFF, read as -1, and
  // clear gives 0.
  b[19] = (s[15] & 0x80) ? 0xFF : 0;
  std::memcpy(b + 20, s + 16, 6);
  b[26] = s[22], b[27] = s[23];
  return entryFrom28(b);
}

}  // namespace

// Reads the fields in the fixed order of the format. Steps and entries are appended, so the
// profile should be fresh; the label readers consult the entries added here and must come later.
void VProfile::ReadHeaderSection(VIBufferStream& stream) {
  SectionReader in(stream);
  ProfileInfo& p = mLumPInfo;
  const uint16_t format = in.u16();
  p.profileNumber = static_cast<uint8_t>(in.u16());
  p.fixtureType = static_cast<int16_t>(in.u16());
  p.optionFlags = in.u32();
  p.orthogonalValuePan = in.u16();
  p.orthogonalValueTilt = in.u16();
  p.travelPan = in.u16();
  p.travelTilt = in.u16();
  p.shutterOpenValue = in.u8();
  p.shutterClosedValue = in.u8();
  p.totalDmxChannels = in.u16();
  p.name.AssignCString(in.text(in.u8(), 255).c_str());
  p.shortName.AssignCString(in.text(in.u8(), 255).c_str());
  // Each of these two high bits brings a lower one with it: 0x100000 becomes 0x100080.
  if (p.optionFlags & 0x100000) p.optionFlags |= 0x80;
  if (p.optionFlags & 0x200000) p.optionFlags |= 0x100;

  for (std::vector<uint16_t>* script : {&mStartSteps, &mDouseSteps, &mResetSteps}) {
    // A count with the top bit set turns negative here and reads nothing.
    const int32_t count = static_cast<int32_t>(in.u32());
    for (int32_t i = 0; i < count && in.fits(2); ++i) script->push_back(in.u16());
  }

  const int32_t count = static_cast<int32_t>(in.u32());
  // The entries actually read: the count itself for data that holds them.
  int n = 0;
  ParamMask128 present, twoByte;
  if (count > 0) {
    const uint32_t entryBytes = format == kEntryFormat24 ? kEntryBytes24 : kEntryBytes28;
    for (int32_t i = 0; i < count && in.fits(entryBytes); ++i) {
      uint8_t raw[kEntryBytes28] = {};
      in.bytes(raw, entryBytes);
      ProfileParamEntry e = entryBytes == kEntryBytes24 ? entryFrom24(raw) : entryFrom28(raw);
      AppendParamEntry(e);
      ++n;
      // An entry with an id outside 1 to 128 has no mask bit but still adds to n.
      if (e.mParamID >= 1 && e.mParamID <= 128) {
        present.Set(e.mParamID - 1);
        if (e.mParamFlags & kParamFlag16Bit) twoByte.Set(e.mParamID - 1);
      }
    }
    const bool pan = present.Test(kParamPan - 1), tilt = present.Test(kParamTilt - 1);
    // Pan and tilt together imply kParamFocus3D: its bit is set and n goes up with no entry added,
    // so mParamCount can be one above the entries read.
    if (pan && tilt && !present.Test(kParamFocus3D - 1)) {
      present.Set(kParamFocus3D - 1);
      ++n;
    }
    if (((pan && p.travelPan == 0) || (tilt && p.travelTilt == 0)) && !FixtureID().empty())
      VLogPrintf(kErrorKind, "Invalid profile %s: Zero pan/tilt travel", GetFixtureKey().CString());
  }
  p.mParamCount = n;
  p.mParamBits = present;
  p.mTwoByteValueBits = twoByte;
  // One bit per parameter, rounded up to whole bytes, with three more bits for presets: n = 22
  // gives 29 / 8 = 3 here and 32 / 8 = 4 below.
  p.mStatusParamFlagSize = (n + 7) / 8;
  p.mPresetParamFlagSize = (n + 3 + 7) / 8;
  p.mCueParamFlagSize = 1;
  FillCueHeader();
}

// Running out of memory in the first block raises kProfileErrorPhysicalSection. Versions above 2
// go on with a second block, where the same failure is swallowed. Fields read before an error stay
// set.
void VProfile::ReadPhysicalSection(VIBufferStream& stream) {
  SectionReader in(stream);
  Lu3DInfo& l = mLu3DInfo;
  uint16_t version = 0;
  try {
    version = in.u16();
    l.physicalVersion = version;
    for (float& f : l.beamOffset) f = in.f32();
    l.minBeamAngle = in.f32();
    l.maxBeamAngle = in.f32();
    l.maxBeamLength = in.f32() * kBeamLengthScale;
    l.maxZoomRatio = in.f32();
    l.flags = version > 2 ? in.u32() : 0;
    // The rest is other consoles' data, read only to get past it.
    int32_t count = static_cast<int32_t>(in.u32());
    // The smallest item is 4 bytes in versions above 2, and 2 bytes in earlier ones, which lack
    // the leading word.
    for (int32_t i = 0; i < count && in.fits(version > 2 ? 4 : 2); ++i) {
      if (version > 2) in.u16();
      const uint16_t kind = in.u16();
      if (kind == 1) {
        in.skip(3);
      } else if (kind == 2) {
        in.u8();
        // The product is formed in 64 bits, since a 32-bit count times 6 can overflow; skip then
        // stops at the end of the data.
        in.skip(uint64_t{in.u32()} * 6);
      }
    }
    for (int item = 8; item <= 9; ++item) {
      count = static_cast<int32_t>(in.u32());
      for (int32_t i = 0; i < count && in.fits(4); ++i) in.skip(4);
    }
  } catch (const std::bad_alloc&) {
    throw VProfileError{kProfileErrorPhysicalSection};
  }
  if (version <= 2) return;
  try {
    for (int item = 10; item <= 11; ++item) {
      const uint32_t count = in.u32();
      for (uint32_t i = 0; i < count && in.fits(6); ++i) in.skip(6);
    }
    uint32_t count = in.u32();
    // 9 is the least an item can take: a word, the length byte of an empty text and 6 bytes.
    for (uint32_t i = 0; i < count && in.fits(9); ++i) {
      in.u16();
      in.pstringSkip();
      in.skip(6);
    }
    count = in.u32();
    for (uint32_t i = 0; i < count && in.fits(8); ++i) {
      in.skip(4);
      in.skip(uint64_t{in.u32()} * 2);
    }
    count = in.u32();
    // 59 passes and 60 throws. The catch below takes only std::bad_alloc.
    if (count > kMaxPhysicalModes) throw VProfileError{kProfileErrorPhysicalModes};
    for (uint32_t i = 0; i < count && in.fits(11); ++i) {
      in.skip(3);
      const uint32_t a = in.u32();
      for (uint32_t k = 0; k < a && in.fits(7); ++k) in.skip(7);
      const uint32_t b = in.u32();
      // 8 bytes, the length byte of an empty text and a 4-byte count make 13.
      for (uint32_t k = 0; k < b && in.fits(13); ++k) {
        in.skip(8);
        in.pstringSkip();
        in.skip(uint64_t{in.u32()} * 2);
      }
    }
  } catch (const std::bad_alloc&) {
    // The tail is optional: what was read stays.
  }
}

// The labels carry no ids; their meaning comes from their place in the stream, so the order of the
// group calls below is the format and must not change. Parameter entries have to be loaded first,
// since they decide which labels are kept.
void VProfile::ReadLabelSection(VIBufferStream& stream) {
  SectionReader in(stream);
  for (ParamLabelSet& set : mProfileLabels) set.Clear();
  auto hasParam = [&](int id) { return ParamEntryFor(static_cast<uint16_t>(id)) != nullptr; };
  auto hasDynamic = [&](int id) {
    for (const ProfileParamEntry& e : mLumPInfo.mParams)
      if (e.mParamID == id && (e.mMoreDataFlags & kDynamicEntryBit)) return true;
    return false;
  };
  // Reads labels j..j+2 of parameter id k.
  // Once the data is used up the remaining labels keep their defaults.
  auto readGroup = [&](int k, int j) {
    for (int i = 0; i < 3 && !in.atEnd(); ++i) {
      const uint32_t length = in.u32();
      setLabel(labelAt(mProfileLabels[k - 1], j + i), in.text(length, kLabelBytes - 1));
    }
  };
  auto staticGroup = [&](int k, int fallbackID) {
    // The text is read even for an absent parameter, because the following groups would otherwise
    // start at the wrong place.
    readGroup(k, 0);
    if (!hasParam(fallbackID)) resetGroup(mProfileLabels[k - 1], 0);
  };
  auto dynamicGroup = [&](int k) {
    readGroup(k, 3);
    if (!hasDynamic(k)) resetGroup(mProfileLabels[k - 1], 3);
  };

  for (int k = 1; k <= 3; ++k) staticGroup(k, k);
  // Ids 57 to 59 keep their labels only if kParamFocus3D has an entry; their own entries are not
  // asked for.
  for (int k = 57; k <= 59; ++k) staticGroup(k, kParamFocus3D);
  for (int k = 5; k <= 18; ++k) staticGroup(k, k);
  for (int k : {18, 15, 14, 8}) dynamicGroup(k);
  staticGroup(20, 20);
  for (int k : {20, 16, 3, 21}) dynamicGroup(k);
  // Data may stop here. Going on would put "--" into groups whose parameter is absent; returning
  // leaves them as Clear did.
  if (in.atEnd()) return;
  staticGroup(21, 21);
  for (int k : {1, 2, 5, 6, 7, 9, 10, 11, 12, 13, 17}) dynamicGroup(k);
}

void VProfile::ReadLabelTable(VIBufferStream& stream) {
  SectionReader in(stream);
  static_assert(sizeof mProfileLabels == kLabelTableBytes);
  // The whole table comes in one read in its memory layout, so a change to ParamLabelSet changes
  // what this can read.
  in.bytes(mProfileLabels, kLabelTableBytes);
  for (int id = 1; id <= kProfileParamIDs; ++id) {
    ParamLabelSet& set = mProfileLabels[id - 1];
    for (int j = 0; j < 6; ++j) labelAt(set, j)[kLabelBytes - 1] = 0;  // no label runs into the next
    if (!ParamEntryFor(static_cast<uint16_t>(id))) resetGroup(set, 0);
    bool dynamic = false;
    for (const ProfileParamEntry& e : mLumPInfo.mParams)
      if (e.mParamID == id && (e.mMoreDataFlags & kDynamicEntryBit)) dynamic = true;
    if (!dynamic) resetGroup(set, 3);
  }
}

std::vector<PaletteRecord> VProfile::ReadPaletteSection(VIBufferStream& stream) {
  SectionReader in(stream);
  std::vector<PaletteRecord> palettes;
  // A leading word other than 1 gives an empty result.
  if (in.u16() != 1) return palettes;
  const int16_t count = static_cast<int16_t>(in.u16());
  for (int i = 0; i < count && in.fits(4); ++i) {
    PaletteRecord record;
    record.number = in.u16();
    const int16_t items = static_cast<int16_t>(in.u16());
    for (int k = 0; k < items && in.fits(4); ++k) {
      PaletteItem item;
      // An item takes 4 bytes, or 6 with a shift: 01 05 00 10 00 20 is parameter 5, value 16,
      // shift value 32.
      item.hasShift = in.u8() ? 1 : 0;
      item.paramID = in.u8();
      item.value = in.u16();
      if (item.hasShift) item.shiftValue = in.u16();
      record.items.push_back(item);
    }
    // A record cut short by the end of the data is kept with the items it got.
    palettes.push_back(std::move(record));
  }
  return palettes;
}

void VProfile::ReadKeyedPairSection(VIBufferStream& stream) {
  SectionReader in(stream);
  if (in.u16() != 1) return;
  const int16_t count = static_cast<int16_t>(in.u16());
  // 5 bytes are the key, the tag and the pair count of an entry without pairs.
  for (int i = 0; i < count && in.fits(5); ++i) {
    const uint16_t key = in.u16();
    KeyedPairEntry entry;
    entry.tag = in.u8();
    const int16_t pairs = static_cast<int16_t>(in.u16());
    for (int k = 0; k < pairs && in.fits(3); ++k) {
      // Read in a statement of its own because the order in which call arguments are evaluated is
      // not fixed.
      const uint8_t b = in.u8();
      entry.pairs.emplace_back(b, in.u16());
    }
    keyedPairs.emplace(key, std::move(entry));  // an existing key keeps its first entry
  }
}
