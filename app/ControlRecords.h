#pragma once
// The control records that carry the server's whole control state from the
// DMX side to the render side: one 84-byte record per layer (one byte per
// channel of the "Zelo Formist v5.x" layer block), the 252-byte block of
// three layer records, and the 148-byte global record (global master and one
// output master). 16-bit fields are two channels, coarse first; signed
// quantities are centred on 32767, 8-bit neutral is 127.
//
// Written by the DMX decoder and the clip player's channel-block mapper,
// read once per control update by the layers and masters.
#include <array>
#include <cstddef>
#include <cstdint>

namespace zelo {

inline constexpr size_t kLayerRecordSize = 84;
inline constexpr size_t kLayerBlockLayers = 3;
inline constexpr size_t kLayerBlockSize = kLayerRecordSize * kLayerBlockLayers;  // 252
inline constexpr size_t kGlobalMasterBlockSize = 50;
inline constexpr size_t kOutputMasterBlockSize = 98;
inline constexpr size_t kGlobalRecordOutputMasters = 1;
inline constexpr size_t kGlobalRecordSize =
    kGlobalMasterBlockSize + kOutputMasterBlockSize * kGlobalRecordOutputMasters;  // 148
inline constexpr uint16_t kControlCentre = 0x7FFF;
inline constexpr uint8_t kControlNeutral8 = 127;

// Field offsets of a layer record.
namespace layer_field {
inline constexpr size_t kLevel = 0;
inline constexpr size_t kColour1 = 1;  // five u16: 1, 3, 5, 7, 9
inline constexpr size_t kLibrary = 11;
inline constexpr size_t kFile = 12;
inline constexpr size_t kPlayMode = 13;
inline constexpr size_t kPlaySpeed = 14;
inline constexpr size_t kInFrame = 15;
inline constexpr size_t kOutFrame = 17;
inline constexpr size_t kMediaOption1 = 19;
inline constexpr size_t kTransitionType = 23;
inline constexpr size_t kTransitionTime = 24;  // a FadeCode
inline constexpr size_t kObjectLibrary = 25;
inline constexpr size_t kObjectFile = 26;
inline constexpr size_t kXPosition = 27;
inline constexpr size_t kYPosition = 29;
inline constexpr size_t kZPosition = 31;
inline constexpr size_t kScale = 33;
inline constexpr size_t kXScale = 35;
inline constexpr size_t kYScale = 37;
inline constexpr size_t kZScale = 39;
inline constexpr size_t kRotation1 = 41;
inline constexpr size_t kRotation2 = 43;
inline constexpr size_t kRotation3 = 45;
inline constexpr size_t kSpin3 = 47;
inline constexpr size_t kSpin1 = 48;
inline constexpr size_t kSpin2 = 49;
inline constexpr size_t kMixSelect = 50;
inline constexpr size_t kMaskingMode = 51;
inline constexpr size_t kObjectOption1 = 52;
inline constexpr size_t kEffect1 = 55;  // four 6-byte effect blocks: 55, 61, 67, 73
inline constexpr size_t kVolume = 79;
inline constexpr size_t kTimecode = 80;  // h, m, s, f; 254/255 first: in/out frame by timecode
}  // namespace layer_field

// Field offsets of the global master block (offset 0 of the global record).
namespace global_field {
inline constexpr size_t kMasterLevel = 0;
inline constexpr size_t kControlChannel = 1;
inline constexpr size_t kControlValue = 2;
inline constexpr size_t kMasterVolume = 4;
inline constexpr size_t kLight1 = 5;  // five 9-byte lights: 5, 14, 23, 32, 41
inline constexpr size_t kLightSize = 9;
}  // namespace global_field

// Field offsets within an output master block.
namespace master_field {
inline constexpr size_t kLevel = 0;
inline constexpr size_t kColour1 = 1;
inline constexpr size_t kEffect1 = 11;
inline constexpr size_t kEffect2 = 17;
inline constexpr size_t kViewParameters = 23;  // 16 bytes; 255 first = default view
inline constexpr size_t kPositionX = 39;
inline constexpr size_t kPositionY = 41;
inline constexpr size_t kScale = 43;
inline constexpr size_t kRotation = 45;
inline constexpr size_t kTextureOffsetX = 47;
inline constexpr size_t kTextureOffsetY = 49;
inline constexpr size_t kVignetteMode = 51;
inline constexpr size_t kVignetteSoftness = 52;
inline constexpr size_t kVignetteEdges = 53;
inline constexpr size_t kKeystoneCorners = 57;
inline constexpr size_t kKeystoneCentre = 73;
inline constexpr size_t kShutterMode = 77;
inline constexpr size_t kShutterColour = 78;
inline constexpr size_t kShutterBlend = 81;
inline constexpr size_t kShutterBlades = 82;
inline constexpr size_t kShutterPositionX = 90;
inline constexpr size_t kShutterPositionY = 92;
inline constexpr size_t kShutterScale = 94;
inline constexpr size_t kShutterRotation = 96;
inline constexpr size_t kShutterFadeTime = 97;
}  // namespace master_field

// An effect slot's block: effect number (0 = none) and five parameters.
struct EffectDmxBlock {
  uint8_t effect = 0;
  uint8_t params[5] = {};
};
static_assert(sizeof(EffectDmxBlock) == 6);

// The 8-bit fade-time code of a layer's transition time; the render support
// turns it into milliseconds through its time table.
using FadeCode = uint8_t;

struct LayerControlRecord {
  uint8_t bytes[kLayerRecordSize] = {};
};
static_assert(sizeof(LayerControlRecord) == 84);

struct LayerControlBlock {
  LayerControlRecord layers[kLayerBlockLayers];
};
static_assert(sizeof(LayerControlBlock) == 252);

struct GlobalControlRecord {
  uint8_t bytes[kGlobalRecordSize] = {};
  uint8_t* globalMaster() { return bytes; }
  // Output master n (1-based); null for a master the record does not hold.
  uint8_t* outputMaster(size_t n) {
    return n >= 1 && n <= kGlobalRecordOutputMasters
               ? bytes + kGlobalMasterBlockSize + kOutputMasterBlockSize * (n - 1)
               : nullptr;
  }
};
static_assert(sizeof(GlobalControlRecord) == 148);

// Big-endian 16-bit fields of the records.
inline uint16_t ReadControlU16(const uint8_t* field) {
  return static_cast<uint16_t>(field[0] << 8 | field[1]);
}
inline void WriteControlU16(uint8_t* field, uint16_t value) {
  field[0] = static_cast<uint8_t>(value >> 8);
  field[1] = static_cast<uint8_t>(value & 0xFF);
}

// The clip player's own layer block (zero until the clip player writes it).
// Under the play thread's lock (app/PlaythreadLock.h).
LayerControlBlock& PlayerLayerControlBlock();

// Copies the clip player's layer block under the play-thread lock into a
// process-wide buffer; gives the buffer and its size (252).
const uint8_t* CopyPlayerLayerRecords(size_t* size);

}  // namespace zelo
