#pragma once
// One bit per parameter slot of a console fixture: a 128-bit number stored
// big-endian (byte 0 most significant). Slot i is bit i % 8 of byte
// 15 - i / 8. Slots 0 to 58 are in use; bits 126 and 127 (the top two bits of
// byte 0) are two flags that travel with the packed form.
//
// Packed form (1 to 16 bytes): the last n bytes of the mask, most
// significant first, with the two flags in the top two bits of the first
// packed byte in place of the mask's own bits there.

#include <cstdint>

struct ParamMask128 {
  static constexpr int kSlotsInUse = 59;
  static constexpr int kMaxPackedBytes = 16;
  static constexpr uint8_t kFlagBits = 0xC0;

  uint8_t bytes[16] = {};

  bool Test(int slot) const { return slot >= 0 && slot < 128 && (bytes[15 - slot / 8] >> (slot % 8)) & 1; }
  void Set(int slot, bool on = true) {
    if (slot < 0 || slot >= 128) return;
    uint8_t bit = static_cast<uint8_t>(1u << (slot % 8));
    if (on)
      bytes[15 - slot / 8] |= bit;
    else
      bytes[15 - slot / 8] &= static_cast<uint8_t>(~bit);
  }

  // Loads the packed form; nothing when n is not 1 to 16. Bytes above the
  // packed ones (other than the flags) are left as they are, so start from
  // a cleared mask.
  void Unpack(const uint8_t* packed, int n);

  // Byte `position` from the end (n down to 1) of the packed form; the first
  // packed byte carries the flags.
  uint8_t PackedByte(int position, bool first) const;

  // 1 + the highest in-use slot set; 0 when none.
  int HighestParam() const;

  // The lowest set slot below slotCount; 59 when none.
  int FirstParam(int slotCount) const;

  // The lowest set slot above `slot` and below slotCount; 59 when none.
  int NextParam(int slot, int slotCount) const;

  // Slots 0 to 58 set.
  static const ParamMask128& InUseMask();

  friend bool operator==(const ParamMask128&, const ParamMask128&) = default;
};
static_assert(sizeof(ParamMask128) == 16);
