#pragma once
// Cue parameter blocks: how a cue or preset of one fixture is stored. For
// every parameter the fixture's profile has, a code byte saying what
// follows, then only the words the reader cannot infer; every 16-bit word is
// big-endian. The profile cue header that a record carries (copied from its
// profile) decides which parameters exist, how many flag bytes lead and which
// values are 16-bit.
//
// The coders set the stream's swap flag for their duration and clear it
// again only when they were the ones to set it. They trust nothing of the
// header: a highest parameter above 59 walks 59 slots, flag sizes are taken
// as 0..16 bytes, and no read or write leaves the record, the stream or the
// byte limit a reader is given.
//
// Caller's thread, unlocked.
#include <cstddef>
#include <cstdint>

#include "core/ParamMask128.h"

class VIBufferStream;
class VOBufferStream;

constexpr int kCueParamSlots = 59;  // parameter indexes 0..58 (ids 1..59)
constexpr int kCueIntensityIndex = 0;
constexpr int kCueFocusIndex = 3;  // the 3D focus: x, y, z words, no code byte
constexpr int kCueExtraIndex = 18;  // nine raw bytes
constexpr int kCueExtraBytes = 9;
constexpr int kCueMaxFlagBytes = ParamMask128::kMaxPackedBytes;
// An Intensity of this value ends a block: nothing follows it.
constexpr uint16_t kCueEndIntensity = 254;
// A stored cue or preset: a length byte, then at most this many bytes.
constexpr uint32_t kCueMaxStoredBytes = 255;

#pragma pack(push, 1)
// The header of a profile's cue and preset records (1038 bytes, filled by
// the profile; records copy it whole). Stored blobs keep this layout.
struct ProfileCueHeader {
  uint8_t profileNumber;
  uint8_t highestParam;  // 1 + the highest parameter index present
  ParamMask128 paramBits;
  int32_t statusParamFlagSize;  // host order
  int32_t cueParamFlagSize;
  int32_t presetParamFlagSize;
  ParamMask128 twoByteValueBits;
  ParamMask128 cuePresetTwoByteValueBits;
  ParamMask128 cuePresetTwoByteValueBitsCopy;
  ParamMask128 twoBytePaletteBits;
  ParamMask128 dependencies[kCueParamSlots];
};
#pragma pack(pop)
static_assert(sizeof(ProfileCueHeader) == 1038);
static_assert(offsetof(ProfileCueHeader, statusParamFlagSize) == 18 &&
              offsetof(ProfileCueHeader, twoByteValueBits) == 30 &&
              offsetof(ProfileCueHeader, twoBytePaletteBits) == 78 &&
              offsetof(ProfileCueHeader, dependencies) == 94);

// Slot flags.
constexpr uint8_t kCueSlotValue = 0x01;
constexpr uint8_t kCueSlotDelay = 0x02;
constexpr uint8_t kCueSlotTime = 0x04;
constexpr uint8_t kCueSlotOwnTiming = 0x08;
constexpr uint8_t kCueSlotFlaggedRef = 0x10;
// flags2: the 0x40 of the value's code byte.
constexpr uint8_t kCueSlot2CodeFlag = 0x01;

// A preset reference keeps its number in the low 12 bits.
constexpr uint16_t kCuePresetRefMask = 0x0FFF;
constexpr uint16_t kCuePresetRefNegative = 0x8000;

// One parameter's stored values. Times and delays are tagged times.
struct CueSlot {
  int32_t stamp = 0;  // 0: always current
  uint8_t flags = 0;
  uint8_t flags2 = 0;
  uint16_t value = 0;  // one-byte parameters use 10 bits
  uint16_t time = 0;
  uint16_t delay = 0;
  uint8_t timingKind = 0;  // 0: none
  uint16_t timing[3] = {0, 0, 0};
  uint16_t wordBeforeRef = 0;
  uint16_t presetRef = 0;  // 1..999 refers to a preset
  uint16_t wordAfterRef = 0;
};

// The stored values of one cue or preset for one fixture; all zero when empty.
struct CueRecord {
  uint32_t kind = 0;  // 4 once read from a stream
  ProfileCueHeader header{};
  int32_t cueNumber = 0;
  uint8_t valid = 0;  // the header is loaded
  uint8_t focusPresent = 0;
  uint16_t focus[3] = {0, 0, 0};  // x, y, z of the 3D focus
  uint8_t extraPresent = 0;
  uint8_t extra[kCueExtraBytes] = {};
  uint16_t recordFadeTime = 0;
  uint16_t recordDelay = 0;
  CueSlot slots[kCueParamSlots];
};
constexpr uint32_t kCueRecordKindRead = 4;

// The header's walk bounds, clamped to what a record holds.
int CueHighestParam(const ProfileCueHeader& h);
int CueFlagBytes(int32_t storedSize);
// Parameter index n is present in the header (and below its highest parameter).
bool CueParamPresent(const ProfileCueHeader& h, int index);

// The block of a record (flag bytes, then each present parameter).
void WriteCueParamBlock(const CueRecord& record, VOBufferStream& out);
// Reads a block into the record's slots, never past `limit` bytes from where
// it starts. Answers 0, or the stream position when the limit ended it.
uint32_t ReadCueParamBlock(VIBufferStream& in, CueRecord& record, uint32_t limit);
// The preset references above 1000 that follow a block.
void WriteCuePresetRefs(const CueRecord& record, VOBufferStream& out);
void ReadCuePresetRefs(VIBufferStream& in, CueRecord& record);
// A whole stored preset with its length byte, for the parameters of `mask`
// (bit 125: code flag 0x40; bit 126: timing kind 6 counts as own timing).
// False, the stream left as it was, when it needs more than 255 bytes.
bool WritePresetValues(const CueRecord& record, VOBufferStream& out, const ParamMask128& mask);
// A present parameter carries a flagged reference with bit 15 set.
bool HasFlaggedNegativeRef(const CueRecord& record);

// The mask as a reader sees it after it went through `bytes` packed bytes
// (the top two bits of the first byte carry the mask's flags 126 and 127).
ParamMask128 CueMaskAsStored(const ParamMask128& mask, int bytes);
void WritePackedCueMask(const ParamMask128& mask, int bytes, VOBufferStream& out);

// Sets the stream's swap flag for a scope; clears it at the end only when it
// was clear before.
class CueSwapScope {
 public:
  explicit CueSwapScope(VOBufferStream& out);
  explicit CueSwapScope(VIBufferStream& in);
  ~CueSwapScope();
  CueSwapScope(const CueSwapScope&) = delete;
  CueSwapScope& operator=(const CueSwapScope&) = delete;

 private:
  VOBufferStream* out_ = nullptr;
  VIBufferStream* in_ = nullptr;
  bool set_ = false;
};

// Reads a stream up to an end position: a read that would cross it reads
// nothing, answers zeros and marks the reader stopped. Bytes the stream lacks
// below the end read as zeros.
class CueBoundedReader {
 public:
  CueBoundedReader(VIBufferStream& in, uint32_t end) : in_(in), end_(end) {}
  uint8_t Byte();
  uint16_t Word();  // big-endian
  void Bytes(uint8_t* out, uint32_t n);
  bool Stopped() const { return stopped_; }
  bool AtLimit() const;
  uint32_t Position() const;

 private:
  bool take(uint32_t n);
  VIBufferStream& in_;
  uint32_t end_;
  bool stopped_ = false;
};

// The bounded preset-reference reader that ReadCuePresetRefs wraps.
void ReadCuePresetRefs(CueBoundedReader& in, CueRecord& record);
