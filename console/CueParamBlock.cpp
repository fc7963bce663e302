/*
 * Converts a cue record's parameters to and from a compact byte stream, with a separate form for
 * stored presets. In a block, a code byte tells which fields follow, and delays and times are
 * coded against the Intensity's, so writer and reader must walk the same header bits in the same
 * order. Preset references above 1000 come after the block, behind a bit mask. Reading goes
 * through a bounded reader that stays stopped after the first shortfall, so a parameter is stored
 * whole or not at all.
 */
#include "console/CueParamBlock.h"

#include <algorithm>
#include <cstring>

#include "console/BufferStream.h"
#include "console/VLog.h"

namespace {

// Code byte of a parameter.
constexpr uint8_t kCodeHighBits = 0x03;  // bits 8-9 of a 10-bit value or reference
constexpr uint8_t kCodeSameDelay = 0x04;  // Intensity: record fade time = its delay
constexpr uint8_t kCodeNoDelay = 0x08;
constexpr uint8_t kCodeSameTime = 0x10;  // Intensity: record delay = its time
constexpr uint8_t kCodeNoTime = 0x20;
constexpr uint8_t kCodeReference = 0x40;
constexpr uint8_t kCodeOwnTiming = 0x80;

constexpr uint8_t kCueFlagFocus = 0x80;  // first cue flag byte: focus words follow

// Preset references: 1..1000 travel in the block, above 1000 after it.
constexpr uint16_t kRefInBlockMax = 1000;
// In word form 1500 is written as 500 and 2001 as itself. Written words are thus either at most
// 1000 or above 2000, which is how the reader tells the two apart.
constexpr uint16_t kRefWordOffsetMax = 2000;  // word form: ref - 1000 up to here
constexpr uint16_t kRefByteBase = 2000;       // byte form: ref - 2000
constexpr uint16_t kRefByteMax = 2255;

// Stored presets: mask bits of the caller.
constexpr int kPresetMaskCodeFlag = 125;
constexpr int kPresetMaskKind6 = 126;
constexpr uint8_t kTimingKindSix = 6;

void putByte(VOBufferStream& out, uint8_t b) {
  out.Write(&b, 1);
}

uint16_t blockRef(const CueSlot& s) {
  return s.presetRef & kCuePresetRefMask;
}
bool refInBlock(const CueSlot& s) {
  const uint16_t ref = blockRef(s);
  return ref >= 1 && ref <= kRefInBlockMax;
}

// The Intensity's value 254 ends the block (not when a reference stands in
// for the value: then the reader never sees the value).
bool endsAtIntensity(const CueRecord& r) {
  if (!CueParamPresent(r.header, kCueIntensityIndex)) return false;
  const CueSlot& s = r.slots[kCueIntensityIndex];
  return !refInBlock(s) && s.value == kCueEndIntensity;
}

// A set flag with kind 0 counts as no timing: the block is written without the timing bit, and
// reading it back clears the flag and the words.
bool ownTiming(const CueSlot& s) {
  return (s.flags & kCueSlotOwnTiming) && s.timingKind != 0;
}

void writeTiming(VOBufferStream& out, const CueSlot& s) {
  putByte(out, s.timingKind);
  for (uint16_t t : s.timing) out.WriteWord(t);
}

void readTiming(CueBoundedReader& in, CueSlot& s, bool present) {
  if (present) {
    s.timingKind = in.Byte();
    for (uint16_t& t : s.timing) t = in.Word();
    s.flags |= kCueSlotOwnTiming;
  } else {
    s.timingKind = 0;
    std::fill(std::begin(s.timing), std::end(s.timing), uint16_t{0});
    s.flags &= static_cast<uint8_t>(~kCueSlotOwnTiming);
  }
}

}  // namespace

int CueHighestParam(const ProfileCueHeader& h) {
  return std::min<int>(h.highestParam, kCueParamSlots);
}

int CueFlagBytes(int32_t storedSize) {
  return std::clamp<int32_t>(storedSize, 0, kCueMaxFlagBytes);
}

bool CueParamPresent(const ProfileCueHeader& h, int index) {
  return index >= 0 && index < CueHighestParam(h) && h.paramBits.Test(index);
}

// Packs the mask and unpacks it again to learn which bits survive in that many bytes. Writers pick
// their values from the result, because a value whose bit was cut off would shift everything a
// reader takes after it.
ParamMask128 CueMaskAsStored(const ParamMask128& mask, int bytes) {
  ParamMask128 stored;
  if (bytes < 1 || bytes > kCueMaxFlagBytes) return stored;
  uint8_t packed[kCueMaxFlagBytes];
  // Bytes go out highest number first: for three bytes the numbers are 3, 2, 1, and only the first
  // passes true. WritePackedCueMask must keep the same sequence.
  for (int k = 0; k < bytes; ++k) packed[k] = mask.PackedByte(bytes - k, k == 0);
  stored.Unpack(packed, bytes);
  return stored;
}

void WritePackedCueMask(const ParamMask128& mask, int bytes, VOBufferStream& out) {
  for (int k = 0; k < bytes; ++k) putByte(out, mask.PackedByte(bytes - k, k == 0));
}

// ---- Swap scope and bounded reader ----

CueSwapScope::CueSwapScope(VOBufferStream& out) : out_(&out), set_(!out.Swap()) {
  // set_ was initialised before this line, so it records whether this scope turned swapping on. An
  // inner scope finds it on and leaves it on for the outer one.
  out.SetSwap(true);
}
CueSwapScope::CueSwapScope(VIBufferStream& in) : in_(&in), set_(!in.Swap()) {
  in.SetSwap(true);
}
CueSwapScope::~CueSwapScope() {
  if (!set_) return;
  if (out_) out_->SetSwap(false);
  if (in_) in_->SetSwap(false);
}

// A request that crosses the limit consumes nothing and stops the reader for good. With the limit
// at 10 and the position at 9, Word() gives 0, and a Byte() after it also gives 0 although one
// byte is left. The sum is 64-bit so that it cannot wrap and pass the check.
bool CueBoundedReader::take(uint32_t n) {
  if (stopped_) return false;
  if (uint64_t{in_.Position()} + n > end_) {
    stopped_ = true;
    return false;
  }
  return true;
}

uint8_t CueBoundedReader::Byte() {
  uint8_t b = 0;
  if (take(1)) in_.Read(&b, 1);
  return b;
}

uint16_t CueBoundedReader::Word() {
  if (!take(2)) return 0;
  uint8_t b[2];
  in_.Read(b, 2);
  // High byte first: 0x01, 0xF4 gives 500.
  return static_cast<uint16_t>(b[0] << 8 | b[1]);
}

void CueBoundedReader::Bytes(uint8_t* out, uint32_t n) {
  if (take(n))
    in_.Read(out, n);
  else
    std::memset(out, 0, n);
}

bool CueBoundedReader::AtLimit() const {
  return stopped_ || in_.Position() >= end_;
}

uint32_t CueBoundedReader::Position() const {
  return in_.Position();
}

// ---- The block ----

void WriteCueParamBlock(const CueRecord& r, VOBufferStream& out) {
  CueSwapScope swap(out);
  const ProfileCueHeader& h = r.header;
  const int flagBytes = CueFlagBytes(h.cueParamFlagSize);
  const uint8_t flag = r.focusPresent ? kCueFlagFocus : 0;
  // Only the first flag byte carries anything. With no flag bytes the focus words cannot be
  // announced, so they are left out even when present.
  for (int k = 0; k < flagBytes; ++k) putByte(out, k == 0 ? flag : 0);
  const bool focusWords = flagBytes > 0 && flag;

  // The other parameters are coded against the Intensity's timing.
  uint16_t rememberedDelay = 0, rememberedTime = 0;
  const int highest = CueHighestParam(h);
  for (int idx = 0; idx < highest; ++idx) {
    if (!h.paramBits.Test(idx)) continue;
    if (idx == kCueFocusIndex) {
      if (focusWords)
        for (uint16_t w : r.focus) out.WriteWord(w);
      continue;
    }
    const CueSlot& s = r.slots[idx];
    const bool wordValue = h.cuePresetTwoByteValueBits.Test(idx);
    uint8_t code = 0;
    // Reference 700 is 0x2BC: the code gets 0x40 | 0x02, and the byte after it is 0xBC. The slot's
    // value is then not written.
    if (refInBlock(s))
      code |= kCodeReference | ((blockRef(s) >> 8) & kCodeHighBits);
    else if (idx != kCueExtraIndex && !wordValue)
      code |= (s.value >> 8) & kCodeHighBits;
    if (ownTiming(s)) code |= kCodeOwnTiming;
    if (s.delay == 0) code |= kCodeNoDelay;
    if (s.time == 0) code |= kCodeNoTime;
    if (idx == kCueIntensityIndex) {
      rememberedDelay = s.delay;
      rememberedTime = s.time;
      if (r.recordFadeTime == rememberedDelay) code |= kCodeSameDelay;
      if (r.recordDelay == rememberedTime) code |= kCodeSameTime;
    } else {
      // With an Intensity delay of 30, a delay of 30 costs no word, and neither does 0. If both
      // delays are 0, both bits are set, and the reader then leaves the slot's delay and its flag
      // as they were. Time works the same way.
      if (s.delay == rememberedDelay) code |= kCodeSameDelay;
      if (s.time == rememberedTime) code |= kCodeSameTime;
    }

    putByte(out, code);
    if (code & kCodeReference)
      putByte(out, static_cast<uint8_t>(blockRef(s)));
    else if (idx == kCueExtraIndex)
      out.Write(r.extra, kCueExtraBytes);
    else if (wordValue)
      out.WriteWord(s.value);
    else
      putByte(out, static_cast<uint8_t>(s.value));
    // The Intensity's own delay and time are dropped only for being 0, since its Same bits speak
    // of the record's times.
    if (idx == kCueIntensityIndex) {
      if (!(code & kCodeNoDelay)) out.WriteWord(s.delay);
      if (!(code & kCodeNoTime)) out.WriteWord(s.time);
    } else {
      if (!(code & (kCodeSameDelay | kCodeNoDelay))) out.WriteWord(s.delay);
      if (!(code & (kCodeSameTime | kCodeNoTime))) out.WriteWord(s.time);
    }
    if (code & kCodeOwnTiming) writeTiming(out, s);
    if (idx == kCueIntensityIndex) {
      if (!(code & kCodeSameDelay)) out.WriteWord(r.recordFadeTime);
      if (!(code & kCodeSameTime)) out.WriteWord(r.recordDelay);
      // The reader stops at this value too, so nothing may follow; WriteCuePresetRefs writes
      // nothing in this case for the same reason.
      if (endsAtIntensity(r)) return;
    }
  }
}

uint32_t ReadCueParamBlock(VIBufferStream& in, CueRecord& r, uint32_t limit) {
  // The result is 0 when the block was read through, otherwise the stream position where reading
  // gave up; parameters finished before that stay in r.
  CueSwapScope swap(in);
  const ProfileCueHeader& h = r.header;
  const uint64_t end = std::min<uint64_t>(uint64_t{in.Position()} + limit, UINT32_MAX);
  CueBoundedReader rd(in, static_cast<uint32_t>(end));

  uint8_t flags[kCueMaxFlagBytes] = {};
  const int flagBytes = CueFlagBytes(h.cueParamFlagSize);
  rd.Bytes(flags, static_cast<uint32_t>(flagBytes));
  if (rd.Stopped()) return in.Position();
  const bool focusWords = flagBytes > 0 && (flags[0] & kCueFlagFocus);

  uint16_t rememberedDelay = 0, rememberedTime = 0;
  const int highest = CueHighestParam(h);
  for (int idx = 0; idx < highest; ++idx) {
    if (!h.paramBits.Test(idx)) continue;
    // A parameter is taken only whole, and never from past the limit.
    if (rd.AtLimit()) return in.Position();
    if (idx == kCueFocusIndex) {
      if (!focusWords) continue;
      uint16_t focus[3];
      for (uint16_t& w : focus) w = rd.Word();
      if (rd.Stopped()) return in.Position();
      std::copy(std::begin(focus), std::end(focus), r.focus);
      r.focusPresent = 1;
      continue;
    }

    // Works on copies, which are stored only after the Stopped() test below, so a truncated
    // parameter leaves its slot, the extra bytes and the record times unchanged.
    CueSlot s = r.slots[idx];
    uint8_t extra[kCueExtraBytes];
    bool extraRead = false, valueRead = false;
    uint16_t fade = r.recordFadeTime, recordDelay = r.recordDelay;
    const uint8_t code = rd.Byte();
    if (code & kCodeReference) {
      // The slot's old value is kept here, and valueRead stays false so that a leftover 254 cannot
      // end the block.
      s.presetRef = static_cast<uint16_t>((code & kCodeHighBits) << 8 | rd.Byte());
    } else if (idx == kCueExtraIndex) {
      rd.Bytes(extra, kCueExtraBytes);
      extraRead = true;
    } else {
      s.value = h.cuePresetTwoByteValueBits.Test(idx)
                    ? rd.Word()
                    : static_cast<uint16_t>((code & kCodeHighBits) << 8 | rd.Byte());
      s.flags |= kCueSlotValue;
      valueRead = true;
    }
    if (idx == kCueIntensityIndex) {
      s.delay = (code & kCodeNoDelay) ? 0 : rd.Word();
      s.time = (code & kCodeNoTime) ? 0 : rd.Word();
      rememberedDelay = s.delay;
      rememberedTime = s.time;
      readTiming(rd, s, code & kCodeOwnTiming);
      fade = (code & kCodeSameDelay) ? s.delay : rd.Word();
      recordDelay = (code & kCodeSameTime) ? s.time : rd.Word();
    } else {
      switch (code & (kCodeSameDelay | kCodeNoDelay)) {
        case 0: s.delay = rd.Word(), s.flags |= kCueSlotDelay; break;
        case kCodeNoDelay: s.delay = 0, s.flags |= kCueSlotDelay; break;
        case kCodeSameDelay: s.delay = rememberedDelay, s.flags |= kCueSlotDelay; break;
        default: break;  // both: left as it was
      }
      switch (code & (kCodeSameTime | kCodeNoTime)) {
        case 0: s.time = rd.Word(), s.flags |= kCueSlotTime; break;
        case kCodeNoTime: s.time = 0, s.flags |= kCueSlotTime; break;
        case kCodeSameTime: s.time = rememberedTime, s.flags |= kCueSlotTime; break;
        default: break;
      }
      readTiming(rd, s, code & kCodeOwnTiming);
    }
    if (rd.Stopped()) return in.Position();

    r.slots[idx] = s;
    if (extraRead) {
      std::memcpy(r.extra, extra, kCueExtraBytes);
      r.extraPresent = 1;
    }
    if (idx == kCueIntensityIndex) {
      r.recordFadeTime = fade;
      r.recordDelay = recordDelay;
      if (valueRead && s.value == kCueEndIntensity) return 0;
    }
  }
  // Data that ends exactly here has no references above 1000 and still counts as a complete read.
  if (rd.AtLimit()) return 0;
  ReadCuePresetRefs(rd, r);
  return rd.Stopped() ? in.Position() : 0;
}

// ---- Preset references above 1000 ----

void WriteCuePresetRefs(const CueRecord& r, VOBufferStream& out) {
  CueSwapScope swap(out);
  const ProfileCueHeader& h = r.header;
  const int bytes = CueFlagBytes(h.presetParamFlagSize);
  if (endsAtIntensity(r) || bytes == 0) return;

  ParamMask128 mask;
  const int highest = CueHighestParam(h);
  // u counts present parameters, not indices: with indices 0, 2 and 5 present, their mask bits are
  // 0, 1 and 2. It must advance for each present parameter, whether its bit is set or not, and the
  // reader counts likewise.
  for (int idx = 0, u = 0; idx < highest; ++idx) {
    if (!h.paramBits.Test(idx)) continue;
    const uint16_t ref = blockRef(r.slots[idx]);
    if (ref > kRefInBlockMax) {
      // One byte holds only 2000..2255; any other reference would come back
      // as a different preset.
      if (h.twoBytePaletteBits.Test(idx) || (ref >= kRefByteBase && ref <= kRefByteMax))
        mask.Set(u);
      else
        VLogFormat(2, "preset reference %d of parameter %d does not fit its one-byte form; not stored", ref,
                   idx + 1);
    }
    ++u;
  }
  // Bits cut off by the mask size are logged and their references skipped; those that fit are
  // still written.
  const ParamMask128 stored = CueMaskAsStored(mask, bytes);
  if (!(stored == mask))
    VLogFormat(2, "preset references beyond the %d-byte reference mask of profile %d; not stored", bytes,
               h.profileNumber);
  WritePackedCueMask(mask, bytes, out);
  for (int idx = 0, u = 0; idx < highest; ++idx) {
    if (!h.paramBits.Test(idx)) continue;
    if (stored.Test(u++)) {
      const uint16_t ref = blockRef(r.slots[idx]);
      if (h.twoBytePaletteBits.Test(idx))
        out.WriteWord(ref <= kRefWordOffsetMax ? static_cast<uint16_t>(ref - kRefInBlockMax) : ref);
      else
        putByte(out, static_cast<uint8_t>(ref - kRefByteBase));
    }
  }
}

void ReadCuePresetRefs(CueBoundedReader& in, CueRecord& r) {
  const ProfileCueHeader& h = r.header;
  const int bytes = CueFlagBytes(h.presetParamFlagSize);
  if (bytes == 0) return;
  uint8_t packed[kCueMaxFlagBytes];
  in.Bytes(packed, static_cast<uint32_t>(bytes));
  if (in.Stopped()) return;
  ParamMask128 mask;
  mask.Unpack(packed, bytes);
  const int highest = CueHighestParam(h);
  for (int idx = 0, u = 0; idx < highest; ++idx) {
    if (!h.paramBits.Test(idx)) continue;
    if (!mask.Test(u++)) continue;
    uint16_t ref;
    if (h.twoBytePaletteBits.Test(idx)) {
      const uint16_t v = in.Word();
      ref = v <= kRefInBlockMax ? static_cast<uint16_t>(v + kRefInBlockMax) : v;
    } else {
      ref = static_cast<uint16_t>(in.Byte() + kRefByteBase);
    }
    if (in.Stopped()) return;
    r.slots[idx].presetRef = ref;
  }
}

void ReadCuePresetRefs(VIBufferStream& in, CueRecord& r) {
  CueSwapScope swap(in);
  CueBoundedReader rd(in, UINT32_MAX);
  ReadCuePresetRefs(rd, r);
}

// ---- Stored presets ----

bool WritePresetValues(const CueRecord& r, VOBufferStream& out, const ParamMask128& mask) {
  CueSwapScope swap(out);
  const ProfileCueHeader& h = r.header;
  const uint32_t before = out.Length();
  putByte(out, h.profileNumber);
  // Placeholder for the length, filled in at before + 1 once the values are written.
  putByte(out, 0);

  // Index 3's bit stands for the focus words, so a reader walking the mask
  // meets exactly what was written.
  const int highest = CueHighestParam(h);
  auto hasValue = [&](int idx) {
    return mask.Test(idx) && (idx == kCueFocusIndex ? r.focusPresent != 0 : (r.slots[idx].flags & kCueSlotValue));
  };
  ParamMask128 presence;
  for (int idx = 0, u = 0; idx < highest; ++idx) {
    if (!h.paramBits.Test(idx)) continue;
    if (hasValue(idx)) presence.Set(u);
    ++u;
  }
  const int bytes = CueFlagBytes(h.presetParamFlagSize);
  const ParamMask128 stored = CueMaskAsStored(presence, bytes);
  WritePackedCueMask(presence, bytes, out);

  for (int idx = 0, u = 0; idx < highest; ++idx) {
    if (!h.paramBits.Test(idx)) continue;
    // Tests the mask as stored, so the values stay in step with the bits a reader sees.
    if (!stored.Test(u++)) continue;
    if (idx == kCueFocusIndex) {
      for (uint16_t w : r.focus) out.WriteWord(w);
      continue;
    }
    const CueSlot& s = r.slots[idx];
    // Timing of kind 6 is written only when the caller's mask has bit 126.
    const bool timing = ownTiming(s) && (s.timingKind != kTimingKindSix || mask.Test(kPresetMaskKind6));
    const bool wordValue = h.cuePresetTwoByteValueBitsCopy.Test(idx);
    // Bit 125 of the caller's mask puts 0x40 into each code byte. Unlike in a block, it does not
    // replace the value, which still follows.
    uint8_t code = mask.Test(kPresetMaskCodeFlag) ? kCodeReference : 0;
    if (timing) code |= kCodeOwnTiming;
    if (idx != kCueExtraIndex && !wordValue) code |= (s.value >> 8) & kCodeHighBits;
    putByte(out, code);
    if (idx == kCueExtraIndex)
      out.Write(r.extra, kCueExtraBytes);
    else if (wordValue)
      out.WriteWord(s.value);
    else
      putByte(out, static_cast<uint8_t>(s.value));
    if (timing) writeTiming(out, s);
  }

  // The length leaves out the profile number and the length byte itself. On overflow the stream is
  // cut back to where this call began, so no partial preset remains.
  const uint32_t n = out.Length() - before - 2;
  if (n <= kCueMaxStoredBytes) {
    const uint8_t length = static_cast<uint8_t>(n);
    out.WriteAt(&length, 1, before + 1);
    return true;
  }
  VLog(2, "length overflow storing Preset");
  out.SetLength(before);
  return false;
}

// Needs both kCueSlotFlaggedRef and the negative bit of the reference on the same present
// parameter; either alone, or a slot of an absent parameter, does not count.
bool HasFlaggedNegativeRef(const CueRecord& r) {
  const int highest = CueHighestParam(r.header);
  for (int idx = 0; idx < highest; ++idx) {
    if (!r.header.paramBits.Test(idx)) continue;
    const CueSlot& s = r.slots[idx];
    if ((s.flags & kCueSlotFlaggedRef) && (s.presetRef & kCuePresetRefNegative)) return true;
  }
  return false;
}
