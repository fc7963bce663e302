// The profile's operations on cue and preset records: stored cues, the
// profile's own value encoding, console presets and the cue conversion to
// another profile.
#include <algorithm>
#include <cstring>

#include "console/BufferStream.h"
#include "console/CueParamBlock.h"
#include "console/VLog.h"
#include "profiles/CueRecordHolder.h"
#include "profiles/VProfile.h"

namespace {

// Two bits plus the value byte make a ten-bit value: 679 is 0x2A7, which goes out as 0x02 in the
// code byte and 0xA7 in the byte after it.
constexpr uint8_t kCodeHighBits = 0x03;
// At kCueExtraIndex ReadCueValues takes this bit as the choice between one value byte and the
// block of extra bytes; in a code byte with own timing it ends up in the slot's kCueSlot2CodeFlag.
constexpr uint8_t kCodeFlag = 0x40;
constexpr uint8_t kCodeOwnTiming = 0x80;
constexpr uint16_t kCodeWordCodeFlag = 0x20;  // bit 5: code bytes carry 0x40
constexpr uint16_t kCodeWordFlag = 0x40;      // bit 6: mask flag 126, timing kind 6 counts
// A bit of the caller's mask, not of the stored one: WriteCueValues wants it set as well as the
// focus parameter's own bit before it writes the focus words.
constexpr int kMaskFocusData = 59;
constexpr int kMaskFocusFlag = 127;  // 0x80 of the first stored byte
constexpr int kMaskCodeFlag = 126;   // 0x40 of the first stored byte
constexpr uint8_t kTimingKindSix = 6;

// Parameters 40..48 (indexes 39..47) fold into the nine extra bytes of
// parameter 19 of a profile that lacks them.
constexpr int kFoldFirstIndex = 39;
constexpr int kFoldLastIndex = 47;
constexpr uint8_t kFoldTargetParam = 19;

void putByte(VOBufferStream& out, uint8_t b) {
  out.Write(&b, 1);
}

// A record about to be read: its stored values cleared (the cue number
// stays), this profile's header in, marked read.
void loadForRead(CueRecord& r, const ProfileCueHeader& header) {
  const int32_t cueNumber = r.cueNumber;
  r = CueRecord{};
  r.cueNumber = cueNumber;
  r.kind = kCueRecordKindRead;
  r.header = header;
  r.valid = 1;
}

// Fills in the length byte at `at`; a stored record over 255 bytes is cut
// back to a zero length byte.
void finishStoredCue(VOBufferStream& out, uint32_t at) {
  // The length byte itself does not count: with `at` 10 and 31 bytes in the stream, n is 20 and
  // goes into byte 10.
  const uint32_t n = out.Length() - at - 1;
  if (n > kCueMaxStoredBytes) {
    VLog(2, "length overflow storing Cue");
    // Keeps the zero placeholder the caller put at `at`, so a reader still finds a record here, an
    // empty one, and the records after it stay in step.
    out.SetLength(at + 1);
    return;
  }
  const uint8_t length = static_cast<uint8_t>(n);
  out.WriteAt(&length, 1, at);
}

// Runs for each slot read, with or without timing, because the else branch has to clear what the
// slot held. Code 0xC0 reads the timing and sets kCueSlot2CodeFlag; 0x40 alone reads nothing and
// clears it.
void readTiming(CueBoundedReader& in, CueSlot& s, uint8_t code) {
  if (code & kCodeOwnTiming) {
    s.timingKind = in.Byte();
    for (uint16_t& t : s.timing) t = in.Word();
    s.flags |= kCueSlotOwnTiming;
    s.flags2 = static_cast<uint8_t>((s.flags2 & ~kCueSlot2CodeFlag) | ((code & kCodeFlag) ? kCueSlot2CodeFlag : 0));
  } else {
    s.timingKind = 0;
    std::fill(std::begin(s.timing), std::end(s.timing), uint16_t{0});
    s.flags &= static_cast<uint8_t>(~kCueSlotOwnTiming);
    s.flags2 &= static_cast<uint8_t>(~kCueSlot2CodeFlag);
  }
}

// The destination parameter named like the source's encoder label; a
// cleared label ("--") or none names nothing.
std::optional<std::pair<uint8_t, bool>> labelMatch(const VProfile& source, int id, const VProfile& dest) {
  // The table is indexed from 0 while ids start at 1. The bounded length is needed because a label
  // may fill all its bytes and have no terminator.
  const char* label = source.mProfileLabels[id - 1].encoderName;
  const size_t n = strnlen(label, kLabelBytes);
  if (n == 0 || std::string_view(label, n) == "--") return std::nullopt;
  return dest.FindParamByLabel(std::string_view(label, n));
}

}  // namespace

void VProfile::ReadCueRecord(VIBufferStream& in, CueRecordAccessor& accessor, bool consoleFlag) const {
  (void)consoleFlag;
  CueRecord* r = accessor.Record();
  if (!r) return;
  loadForRead(*r, cueHeader);
  uint8_t length = 0;
  in.Read(&length, 1);
  const uint32_t start = in.Position();
  ReadCueParamBlock(in, *r, length);
  // Goes to the end the length byte gives, however much of the block was understood, so the next
  // record is read from its own start.
  in.Seek(start + length);
}

void VProfile::WriteCueRecord(VOBufferStream& out, CueRecordAccessor& accessor) const {
  const CueRecord* r = accessor.Record();
  if (!r) return;
  const uint32_t at = out.Length();
  // Placeholder for the length, which is known only after the block and the preset references are
  // out; finishStoredCue fills it in.
  putByte(out, 0);
  WriteCueParamBlock(*r, out);
  WriteCuePresetRefs(*r, out);
  finishStoredCue(out, at);
}

void VProfile::WriteCueValues(VOBufferStream& out, CueRecordAccessor& accessor, uint16_t codeWord,
                              const ParamMask128& mask) const {
  const CueRecord* r = accessor.Record();
  if (!r) return;
  CueSwapScope swap(out);
  const ProfileCueHeader& h = r->header;
  const uint32_t at = out.Length();
  putByte(out, 0);

  // The focus data go only with their flag: a reader takes the bit of
  // index 3 for index 4 when the flag is missing.
  const bool focus = r->focusPresent && CueParamPresent(h, kCueFocusIndex) && mask.Test(kMaskFocusData);
  // Focus therefore needs two bits of the mask, its own index and kMaskFocusData; any other
  // parameter needs its own bit and a slot marked as holding a value.
  auto hasValue = [&](int idx) {
    if (!mask.Test(idx)) return false;
    return idx == kCueFocusIndex ? focus : (r->slots[idx].flags & kCueSlotValue) != 0;
  };
  ParamMask128 presence;
  const int highest = CueHighestParam(h);
  // Presence bits are numbered by `u`, which counts only the parameters the header has. With
  // indexes 0, 2 and 5 in the header, index 5 is presence bit 2. The value loop below and both
  // readers must count the same way, or values land on the wrong parameters.
  for (int idx = 0, u = 0; idx < highest; ++idx) {
    if (!h.paramBits.Test(idx)) continue;
    if (hasValue(idx)) presence.Set(u);
    ++u;
  }
  if (focus) presence.Set(kMaskFocusFlag);
  if (codeWord & kCodeWordFlag) presence.Set(kMaskCodeFlag);
  const int bytes = CueFlagBytes(h.presetParamFlagSize);
  // The value loop goes by the mask as it is stored rather than by `presence`, so that the values
  // written agree with the bits a reader will unpack.
  const ParamMask128 stored = CueMaskAsStored(presence, bytes);
  WritePackedCueMask(presence, bytes, out);

  for (int idx = 0, u = 0; idx < highest; ++idx) {
    if (!h.paramBits.Test(idx)) continue;
    if (!stored.Test(u++)) continue;
    if (idx == kCueFocusIndex) {
      for (uint16_t w : r->focus) out.WriteWord(w);
      continue;
    }
    const CueSlot& s = r->slots[idx];
    // Timing of kind 0 is left out even when the slot is flagged, and kind 6 goes out only when
    // bit 6 of the code word is set. The same result sets 0x80 in the code byte, which is how the
    // reader knows that timing follows.
    const bool timing = (s.flags & kCueSlotOwnTiming) && s.timingKind != 0 &&
                        (s.timingKind != kTimingKindSix || (codeWord & kCodeWordFlag));
    const bool wordValue = h.cuePresetTwoByteValueBitsCopy.Test(idx);
    uint8_t code = (codeWord & kCodeWordCodeFlag) ? kCodeFlag : 0;
    if (timing) code |= kCodeOwnTiming;
    // Only one-byte values put their bits 8 and 9 here. Such a value has to stay within 1023,
    // since higher bits have no place in this form.
    if (idx != kCueExtraIndex && !wordValue) code |= (s.value >> 8) & kCodeHighBits;
    putByte(out, code);
    if (idx == kCueExtraIndex)
      out.Write(r->extra, kCueExtraBytes);
    else if (wordValue)
      out.WriteWord(s.value);
    else
      putByte(out, static_cast<uint8_t>(s.value));
    // The timing comes after the value because ReadCueValues calls readTiming only once it has
    // taken the value.
    if (timing) {
      putByte(out, s.timingKind);
      for (uint16_t t : s.timing) out.WriteWord(t);
    }
  }
  finishStoredCue(out, at);
}

// Fills the record from the form WriteCueValues stores and answers which table indexes were really
// taken. A record cut short keeps the parameters read before the cut; the one it breaks off in is
// dropped whole.
ParamMask128 VProfile::ReadCueValues(VIBufferStream& in, CueRecordAccessor& accessor) const {
  ParamMask128 read;
  CueRecord* r = accessor.Record();
  if (!r) return read;
  CueSwapScope swap(in);
  loadForRead(*r, cueHeader);
  const ProfileCueHeader& h = r->header;
  uint8_t length = 0;
  in.Read(&length, 1);
  const uint32_t start = in.Position();
  // The limit is the end of this record, so a wrong presence mask cannot make the loop take bytes
  // of the next one.
  CueBoundedReader rd(in, start + length);

  const int bytes = CueFlagBytes(h.presetParamFlagSize);
  uint8_t packed[kCueMaxFlagBytes] = {};
  rd.Bytes(packed, static_cast<uint32_t>(bytes));
  ParamMask128 presence;
  presence.Unpack(packed, bytes);
  const bool focusFlag = bytes > 0 && (packed[0] & 0x80);

  const int highest = CueHighestParam(h);
  for (int idx = 0, u = 0; idx < highest && !rd.Stopped(); ++idx) {
    if (!h.paramBits.Test(idx)) continue;
    if (!presence.Test(u++)) continue;
    // Without the focus flag this bit stands for the next index. The value, the slot and the bit
    // in the result then all belong to `p`, not to `idx`.
    const int p = (idx == kCueFocusIndex && !focusFlag) ? kCueFocusIndex + 1 : idx;
    if (p == kCueFocusIndex) {
      // Read into a local first: if the record ends within the three words, the record's focus and
      // focusPresent stay untouched.
      uint16_t focus[3];
      for (uint16_t& w : focus) w = rd.Word();
      if (rd.Stopped()) break;
      std::copy(std::begin(focus), std::end(focus), r->focus);
      r->focusPresent = 1;
      read.Set(p);
      continue;
    }
    // Works on a copy for the same reason; the slot is put back only after value and timing have
    // both been read in full.
    CueSlot s = r->slots[p];
    uint8_t extra[kCueExtraBytes];
    bool extraRead = false;
    const uint8_t code = rd.Byte();
    if (p == kCueExtraIndex && !(code & kCodeFlag)) {
      rd.Bytes(extra, kCueExtraBytes);
      extraRead = true;
    } else if (p == kCueExtraIndex) {
      s.value = rd.Byte();
      s.flags |= kCueSlotValue;
    } else {
      s.value = h.cuePresetTwoByteValueBitsCopy.Test(p)
                    ? rd.Word()
                    : static_cast<uint16_t>((code & kCodeHighBits) << 8 | rd.Byte());
      s.flags |= kCueSlotValue;
    }
    readTiming(rd, s, code);
    if (rd.Stopped()) break;
    r->slots[p] = s;
    if (extraRead) {
      std::memcpy(r->extra, extra, kCueExtraBytes);
      r->extraPresent = 1;
    }
    read.Set(p);
  }
  in.Seek(start + length);
  return read;
}

// Unlike ReadCueValues it expects no length byte and no timing, and does not reset the record:
// slots outside the mask keep what they held, so a preset can be laid over existing values. A slot
// that is taken is replaced whole, old timing included.
ParamMask128 VProfile::ReadPresetValues(VIBufferStream& in, CueRecordAccessor& accessor,
                                        const ParamMask128& mask) const {
  ParamMask128 read;
  CueRecord* r = accessor.Record();
  if (!r) return read;
  CueSwapScope swap(in);
  // With no stored length there is no end to set, hence the largest limit; the stream is left
  // after the last value read.
  CueBoundedReader rd(in, UINT32_MAX);
  const ProfileCueHeader& h = cueHeader;
  const int bytes = CueFlagBytes(h.presetParamFlagSize);
  uint8_t packed[kCueMaxFlagBytes] = {};
  rd.Bytes(packed, static_cast<uint32_t>(bytes));
  ParamMask128 presence;
  presence.Unpack(packed, bytes);

  const int highest = CueHighestParam(h);
  for (int idx = 0, u = 0; idx < highest; ++idx) {
    if (!h.paramBits.Test(idx)) continue;
    if (!presence.Test(u++)) continue;
    // A stored parameter outside the mask is read past, not taken.
    CueSlot s{};
    uint8_t extra[kCueExtraBytes];
    const uint8_t code = rd.Byte();
    s.flags = kCueSlotValue;
    if (idx == kCueExtraIndex)
      rd.Bytes(extra, kCueExtraBytes);
    else if (mCuePresetTwoByteValueBits.Test(idx))
      s.value = rd.Word();
    else
      s.value = static_cast<uint16_t>((code & kCodeHighBits) << 8 | rd.Byte());
    if (rd.Stopped()) break;
    // Tested only after the bytes are consumed. Skipping earlier would leave the stream inside
    // this value and shift those that follow.
    if (!mask.Test(idx)) continue;
    r->slots[idx] = s;
    if (idx == kCueExtraIndex) {
      std::memcpy(r->extra, extra, kCueExtraBytes);
      r->extraPresent = 1;
    }
    read.Set(idx);
  }
  return read;
}

// Looks for a partner for each parameter of this profile in three steps: the same id, then the
// same encoder label, then folding into parameter 19. A parameter without a partner gives no
// entry; one with a dynamic part gives a second entry for it.
std::vector<CueConversionEntry> VProfile::BuildCueConversion(const VProfile& dest) const {
  std::vector<CueConversionEntry> entries;
  auto add = [&](const ProfileParamEntry& from, bool fromDynamic, const ProfileParamEntry& to, bool toDynamic,
                 uint16_t sourceKind, uint16_t destKind) {
    CueConversionEntry e;
    e.sourceParam = from.mParamID;
    e.destParam = to.mParamID;
    e.sourceKind = sourceKind;
    e.destKind = destKind;
    e.sourceLow = fromDynamic ? from.mDynamicEncoderMinVal : from.mEncoderMinVal;
    e.sourceHigh = fromDynamic ? from.mDynamicEncoderMaxVal : from.mEncoderMaxVal;
    e.destLow = toDynamic ? to.mDynamicEncoderMinVal : to.mEncoderMinVal;
    e.destHigh = toDynamic ? to.mDynamicEncoderMaxVal : to.mEncoderMaxVal;
    // Source steps per destination step: 0..1000 onto 0..250 gives 4.0.
    e.scale = double(e.sourceHigh - e.sourceLow) / double(e.destHigh - e.destLow);
    entries.push_back(e);
  };
  for (int id = 1; id <= kProfileParamIDs; ++id) {
    ProfileParamEntry from;
    if (!FindParamEntry(uint8_t(id), from)) continue;
    ProfileParamEntry to;
    bool toDynamic = false;
    uint16_t sourceKind = kCueConvertMain, destKind = kCueConvertMain;
    if (!dest.FindParamEntry(uint8_t(id), to)) {
      const auto byLabel = labelMatch(*this, id, dest);
      if (byLabel && dest.FindParamEntry(byLabel->first, to)) {
        toDynamic = byLabel->second;
        if (toDynamic) destKind = kCueConvertDynamicLabel;
      } else if (id - 1 >= kFoldFirstIndex && id - 1 <= kFoldLastIndex &&
                 dest.FindParamEntry(kFoldTargetParam, to)) {
        sourceKind = kCueConvertFolded;
        // Keeps the position within the folded group: id 40 has index 39, so its kind is
        // kCueConvertFoldedBase + 39.
        destKind = static_cast<uint16_t>(id - 1 + kCueConvertFoldedBase);
      } else {
        continue;
      }
    }
    add(from, false, to, toDynamic, sourceKind, destKind);
    // The destination's dynamic limits serve only if it has a dynamic part; otherwise the entry
    // scales to its main limits, though both kinds still say dynamic.
    if (from.mMoreDataFlags & kParamMoreDynamic)
      add(from, true, to, (to.mMoreDataFlags & kParamMoreDynamic) != 0, kCueConvertDynamic, kCueConvertDynamic);
  }
  return entries;
}
