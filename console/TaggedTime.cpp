/*
 * Packs times in hundredths of a second into 16-bit codes, reads them back, reduces them for
 * comparison and scales them by a playback rate. The two encoders differ in how they treat zero
 * and signed input, the two decoders in how they treat flagged codes. The functions work on their
 * arguments alone and share no state.
 */
#include "console/TaggedTime.h"

#include <algorithm>

namespace {

constexpr uint16_t kLow14 = 0x3FFF;
constexpr uint16_t kLow13 = 0x1FFF;

}  // namespace

TaggedTime EncodeTaggedTime(int32_t hundredths, bool allowCount) {
  if (hundredths <= 0) return kTaggedNoTime;
  if (hundredths > kTaggedLongestHundredths) return kTaggedLongest;
  if (allowCount && hundredths <= kTaggedMaxSeconds)
    return static_cast<TaggedTime>(kTaggedFlagged + hundredths);
  // Hundredths are kept only where whole seconds would lose something: 150 becomes 0x4096 and 200
  // becomes 0x8002, while 20050 is too large for this form and drops to 200 seconds, 0x80C8.
  if (hundredths <= kTaggedMaxHundredths && hundredths % 100 != 0)
    return static_cast<TaggedTime>(kTaggedHundredths + hundredths);
  return static_cast<TaggedTime>(kTaggedSeconds + hundredths / 100);
}

int32_t DecodeTaggedTime(TaggedTime code, bool* isCount) {
  if (isCount) *isCount = false;
  switch (code & 0xC000) {
    case 0x4000:
      return code & kLow14;
    case 0x8000:
      if (code & 0x2000) {
        if (isCount) *isCount = true;
        return code & kLow13;
      }
      return (code & kLow13) * 100;
    default:
      return 0;
  }
}

TaggedTime EncodeDescriptorTime(uint32_t hundredths, bool allowCount) {
  if (hundredths > static_cast<uint32_t>(kTaggedLongestHundredths)) return kTaggedLongest;
  if (allowCount && hundredths <= kTaggedMaxSeconds)
    return static_cast<TaggedTime>(kTaggedFlagged + hundredths);
  if (hundredths <= kTaggedMaxHundredths && hundredths % 100 != 0)
    return static_cast<TaggedTime>(kTaggedHundredths + hundredths);
  return static_cast<TaggedTime>(kTaggedSeconds + hundredths / 100);
}

int32_t DecodeDescriptorTime(TaggedTime code, bool* isCount) {
  if (isCount) *isCount = false;
  if ((code & 0xC000) == 0x4000) return code & kLow14;
  // Tests bits 15 and 13 only, so special codes from 0xE000 up count as flagged too; the number
  // itself is not returned.
  if ((code & 0xA000) == 0xA000) {
    if (isCount) *isCount = true;
    return 0;
  }
  if ((code & 0xE000) == 0x8000) return (code & kLow13) * 100;
  return 0;
}

TaggedTime NormalizeTaggedTime(TaggedTime code) {
  if (code < 0x4000) return 0;
  if (code > 0xBFFF) return code;
  if (code < 0x8000) {
    const uint16_t h = code & kLow14;
    // The remainder of 0x4000 is 0 as well, so it becomes 0x8000 and compares equal to zero
    // seconds.
    return h % 100 == 0 ? static_cast<TaggedTime>(kTaggedSeconds + h / 100) : code;
  }
  if (code < 0xA000) return code;
  return kTaggedFlagged;
}

TaggedTime ScaleTaggedTimeByRate(TaggedTime code, uint16_t rate) {
  if (code == kTaggedNoTime || rate == 0) return code;
  auto slower = [rate](uint32_t v) { return uint64_t{v} * kNormalRate / rate; };
  if (code >= kTaggedSpecial) {
    const uint64_t v = (static_cast<uint64_t>(code & kLow14) * rate) >> 10;
    return static_cast<TaggedTime>(kTaggedSpecial + std::min<uint64_t>(v, kLow14));
  }
  if (code >= kTaggedSeconds) {
    const uint16_t form = code & 0xE000;
    return static_cast<TaggedTime>(form + std::min<uint64_t>(slower(code & kLow13), kTaggedMaxSeconds));
  }
  if (code >= kTaggedHundredths) {
    const uint64_t q = slower(code & kLow14);
    // At rate 512, 10000 hundredths double to 20000, which no longer fits 14 bits, so the result
    // is 200 seconds, 0x80C8.
    if (q <= kTaggedMaxHundredths) return static_cast<TaggedTime>(kTaggedHundredths + q);
    return static_cast<TaggedTime>(kTaggedSeconds + std::min<uint64_t>(q / 100, kTaggedMaxSeconds));
  }
  return static_cast<TaggedTime>(std::min<uint64_t>(slower(code & kLow14), kLow14));
}
