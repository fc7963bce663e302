/*
 * Converts the 16-byte slot mask to and from its packed form and searches it for set slots. Unpack
 * and PackedByte count bytes from the end of the mask, while the searches go through slot numbers
 * and share 59 as the answer for "none".
 */
#include "core/ParamMask128.h"

void ParamMask128::Unpack(const uint8_t* packed, int n) {
  if (!packed || n < 1 || n > kMaxPackedBytes) return;
  if (n == kMaxPackedBytes) {
    // The first packed byte is byte 0 itself: flags and slots 120 to 125.
    bytes[0] = packed[0];
  } else {
    bytes[0] = packed[0] & kFlagBits;
    // The flags take two bits of this byte, leaving six for slots: with n = 8, seven full bytes
    // and six bits carry slots 0 to 61.
    bytes[16 - n] = packed[0] & static_cast<uint8_t>(~kFlagBits);
  }
  for (int k = 1; k < n; ++k) bytes[16 - n + k] = packed[k];
}

uint8_t ParamMask128::PackedByte(int position, bool first) const {
  if (position < 1 || position > kMaxPackedBytes) return 0;
  uint8_t b = bytes[16 - position];
  if (first) b = static_cast<uint8_t>((b & ~kFlagBits) | (bytes[0] & kFlagBits));
  return b;
}

int ParamMask128::HighestParam() const {
  for (int slot = kSlotsInUse - 1; slot >= 0; --slot)
    if (Test(slot)) return slot + 1;
  return 0;
}

int ParamMask128::FirstParam(int slotCount) const {
  return NextParam(-1, slotCount);
}

int ParamMask128::NextParam(int slot, int slotCount) const {
  if (slotCount > 128) slotCount = 128;
  // Starting below -1 is treated like -1, so slot 0 is the first one tried.
  for (int s = slot < -1 ? 0 : slot + 1; s < slotCount; ++s) {
    // Skip a whole empty byte at a time.
    if ((s % 8) == 0 && bytes[15 - s / 8] == 0) {
      // The loop's own increment adds the eighth step: from slot 8 to 15, then 16.
      s += 7;
      continue;
    }
    if (Test(s)) return s;
  }
  return kSlotsInUse;
}

const ParamMask128& ParamMask128::InUseMask() {
  static const ParamMask128 mask = [] {
    ParamMask128 m;
    for (int s = 0; s < kSlotsInUse; ++s) m.Set(s);
    return m;
  }();
  return mask;
}
