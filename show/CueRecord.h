#pragma once
// Cue records: the recorded values of one fixture cell for one scene, preset
// or drag payload, as the show file stores them and every recall reads them.
//
// Little-endian 16-bit words. A 4-byte header (total length, fixture id),
// value records back to back, then 4 zero bytes. One value record:
//   word 0  length in bytes (10, plus 2 per extra word; text: its own length)
//   word 1  control ident << 5 | timing flag (0x10) | value type
//   word 2  value class (low 4 bits)
//   word 3  fade word: sixtieths; with the timing flag, bit 15 = ease curve
//           and bits 14-0 sixtieths, or without bit 15 whole seconds
//   word 4  value
//   extras  0x4000 (ramp), 0x1000 + tagged delay, 0x2000 + preset number
// A text record holds its UTF-8 text from byte 8, a zero byte and a pad byte
// to an even length.
//
// Every reader walks a record the same way (WalkCueRecord): nothing is read
// outside the bytes given, a record whose header length is wrong holds no
// values, and a damaged value record ends the walk with the values before
// it kept.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/ArchivableObject.h"
#include "inputs/timecode/TCVal.h"

class DScene;

using CueBytes = std::vector<uint8_t>;

inline constexpr size_t kCueHeaderBytes = 4;
inline constexpr size_t kCueTerminatorBytes = 4;
inline constexpr size_t kCueValueRecordBytes = 10;
// The header's length word bounds a record.
inline constexpr size_t kMaxCueRecordBytes = 65535;
// The buffer the writers pack one value record into.
inline constexpr size_t kCuePackBufferBytes = 256;
// Byte streams of 4 bytes or less start with room for a typical record.
inline constexpr size_t kCueInitialCapacity = 518;

inline constexpr int kMaxControlIdent = 2047;
inline constexpr uint16_t kMaxStoredPreset = 4095;

enum CueValueType : uint8_t {
  kCueValue8Bit = 1,
  kCueValue16Bit = 2,
  kCueValueLibraryFile = 10,
  kCueValueTime = 11,
  kCueValueYesNo = 14,
  kCueValueText = 15,
};

inline constexpr uint16_t kCueTimingFlag = 0x10;
inline constexpr uint16_t kCueFadeCurveBit = 0x8000;
inline constexpr uint16_t kCueExtraRamp = 0x4000;
inline constexpr uint16_t kCueExtraDelay = 0x1000;
inline constexpr uint16_t kCueExtraPreset = 0x2000;

// Bits 14-12 of a store type: how timing is packed.
inline constexpr uint32_t kStoreTypeTimingMask = 0x7000;
inline constexpr uint32_t kStoreRecorded = 0;        // fade word, delay, preset
inline constexpr uint32_t kStoreGoalValue = 0x2000;  // fade word, delay, never a preset
inline constexpr uint32_t kStoreRamp = 0x4000;       // ramp marker, fade word, delay, preset

// Cursor flags.
inline constexpr uint32_t kCueCursorTestRamp = 0x200;
inline constexpr uint32_t kCueCursorSecondSlots = 0x1000;
inline constexpr uint32_t kCueCursorSecondValue = 0x10000;

enum CueStreamStatus : int {
  kCueStreamOk = 0,
  kCueStreamInvalidType = -1,
  kCueDataForMissingControlErr = -2,
  kCueDataForWrongProfileErr = -3,
  kCueDataCorruption = -4,
  kCueStreamLengthMismatch = -10,
  kCueStreamOverflow = -11,
  kCueStreamUnderflow = -12,
  kCueStreamMissingTerminator = -13,
};

// The name of a status code; "Unknown <code>" for other negative codes,
// nothing for 0 and above.
std::optional<std::string> CueStreamErrorName(int code);

struct FadeTiming {
  uint64_t curve = 0;  // ease in and out
  double time = 0;     // seconds
  double delay = 0;    // seconds
  bool operator==(const FadeTiming&) const = default;
};

// One decoded value record, as the value controllers keep it.
struct UnpackedCue {
  float value = 0;
  FadeTiming timing;
  int16_t preset = 0;  // 0 none; negative marks a missing preset
  float value2 = 0;
  FadeTiming timing2;
  double time = 0;  // timeline position of the cue, seconds
  int32_t cueIndex = -1;
  int32_t nextCueIndex = -1;
  int32_t status = 0;  // 0, or kCueStreamInvalidType
  uint8_t hasRamp : 1 = 0;
  uint8_t hasNextCue : 1 = 0;
  uint8_t nextCueLoaded : 1 = 0;
  uint8_t playheadAtCue : 1 = 0;
  uint8_t spare : 1 = 0;

  void Clear() { *this = UnpackedCue(); }
};

// What UnpackCueValue reads: one value record, bounded by its own length
// (as WalkCueRecord hands it out), and where it belongs.
struct CueRecordCursor {
  std::span<const uint8_t> record;
  double cueTime = 0;
  uint32_t flags = 0;
  int32_t cueIndex = -1;
  uint8_t nextCue = 0;  // nonzero: the record is the next cue's
  int16_t presetOverride = 0;
};

// ---- One value record ----

// Field readers of a value record; the record must hold 10 bytes.
uint16_t CueWord(std::span<const uint8_t> record, size_t word);
inline int CueRecordControlIdent(std::span<const uint8_t> r) {
  return CueWord(r, 1) >> 5;
}
inline int CueRecordType(std::span<const uint8_t> r) {
  return CueWord(r, 1) & 0xF;
}
inline bool CueRecordHasTimingFlag(std::span<const uint8_t> r) {
  return CueWord(r, 1) & kCueTimingFlag;
}
inline int CueRecordClass(std::span<const uint8_t> r) {
  return CueWord(r, 2) & 0xF;
}

// The text of a text record: from byte 8 up to its zero byte, never past the
// record's own length. Empty for other records.
std::string_view CueRecordText(std::span<const uint8_t> record);

// Walks the value records of a whole cue record, handing each to visit (a
// false answer stops the walk). Returns 0; kCueStreamLengthMismatch (no
// record visited) when the header disagrees with the data; or
// kCueStreamOverflow when a value record is odd, shorter than 10 bytes or
// runs past the data, or when the walk ends on a word that is not the
// terminator. Records shorter than the header hold no values.
int WalkCueRecord(std::span<const uint8_t> data,
                  const std::function<bool(std::span<const uint8_t> record)>& visit);

// Reads word 3 and the extras into the first timing and the preset (or, with
// kCueCursorSecondValue, the second timing).
void UnpackCueTiming(UnpackedCue& cue, std::span<const uint8_t> record, uint32_t flags);
// Returns 1, or 0 when the cursor asks for the second value and its preset
// override is negative.
int UnpackCueValue(UnpackedCue& cue, const CueRecordCursor& cursor);
// Writes word 3 and the ramp and delay extras of record, whose length word
// must already be set; returns the new length. out has room for max bytes.
size_t PackFadeTiming(const FadeTiming& timing, uint8_t* out, size_t max, uint32_t storeType, bool snaps);
// Copies a value record without its preset reference; returns the new
// length, 0 when it does not fit.
size_t CopyValueRecordWithoutPreset(std::span<const uint8_t> record, uint8_t* out, size_t max);

// ---- Whole records ----

// A readable dump of a record for the log; a null record gives "nil cue data!".
std::string DescribeCueData(const CueBytes* data);
// The longest fade plus delay of the record's values.
TCVal CueDataDuration(const CueBytes* data);

// The recorded values of one fixture cell. The bytes live in a shared buffer
// so that a record can wrap a buffer another object holds (cueWithCueData).
class ZvCueData : public zelo::ArchivableObject {
 public:
  ZvCueData();
  explicit ZvCueData(size_t zeroFilledLength);
  ZvCueData(const uint8_t* bytes, size_t length);
  // Wraps the buffer itself: both see every change.
  static std::shared_ptr<ZvCueData> cueWithCueData(std::shared_ptr<CueBytes> data);

  const uint8_t* bytes() const { return data_->data(); }
  uint8_t* mutableBytes() { return data_->data(); }
  size_t length() const { return data_->size(); }
  std::span<const uint8_t> span() const { return {data_->data(), data_->size()}; }
  void setLength(size_t length) { data_->resize(length); }
  void appendBytes(const uint8_t* bytes, size_t length);
  // Replaces a range (clipped to the data) by newLength bytes.
  void replaceBytesInRange(size_t location, size_t length, const uint8_t* bytes, size_t newLength);
  void replaceBytesInRange(size_t location, size_t length, const uint8_t* bytes) {
    replaceBytesInRange(location, length, bytes, length);
  }
  bool isEqualToData(const CueBytes& other) const { return *data_ == other; }
  bool isEqualToZvCueData(const ZvCueData& other) const { return *data_ == *other.data(); }

  // The buffer itself; the property is read and replaced atomically.
  std::shared_ptr<CueBytes> data() const;
  void setData(std::shared_ptr<CueBytes> data);
  std::shared_ptr<ZvCueData> copy() const;

  // Appends the terminator, adds it to *runningLength and writes the new
  // length into the header.
  void terminate(uint16_t* runningLength);
  // Cuts a record whose header length is wrong back to its whole value
  // records and terminates it. False when there was nothing to fix.
  bool fixCueTermination();
  // The same values without preset references; nullptr for a record shorter
  // than its header. A damaged record gives an empty one of the same fixture.
  std::shared_ptr<ZvCueData> cueByRemovingPresetReferences() const;
  bool hasPresetReference() const;
  std::string diffBytes(const CueBytes& other) const;
  std::string description() const { return DescribeCueData(data_.get()); }

  std::string archiveClassName() const override { return "ZvCueData"; }
  zelo::Dictionary encodeKeys() const override;
  bool isEqual(const ArchivableObject& other) const override;

 private:
  mutable std::mutex dataMutex_;
  std::shared_ptr<CueBytes> data_;
};

// The key a cue record is stored under: a scene, a timecode or a preset.
class ZvCueType : public zelo::ArchivableObject {
 public:
  static std::shared_ptr<ZvCueType> scene(const DScene& scene);
  static std::shared_ptr<ZvCueType> time(std::string time);
  static std::shared_ptr<ZvCueType> preset(std::string preset);

  const std::optional<std::string>& sceneKey() const { return sceneKey_; }
  const std::optional<std::string>& sceneName() const { return sceneName_; }
  const std::optional<std::string>& timeText() const { return time_; }
  const std::optional<std::string>& presetText() const { return preset_; }
  // The scene key, else the time, else the preset.
  std::optional<std::string> key() const;
  std::string description() const;
  bool isScene() const { return sceneKey_.has_value(); }
  bool isPreset() const { return preset_.has_value(); }
  bool isTime() const { return time_.has_value(); }

  std::string archiveClassName() const override { return "ZvCueType"; }
  zelo::Dictionary encodeKeys() const override;

 private:
  std::optional<std::string> sceneKey_, sceneName_, time_, preset_;
};

// How one parameter packs its value records.
class ZvCueValuePacker {
 public:
  ZvCueValuePacker(int valtype, int controlIdent, int valueClass, bool snaps)
      : valtype_(valtype), controlIdent_(controlIdent), valueClass_(valueClass), snaps_(snaps) {}
  // From a parameter's profile dictionary ("Type", "ID", "Class", "Snap");
  // nothing for a value that is not a dictionary.
  static std::optional<ZvCueValuePacker> packerWithProfileDict(const zelo::Value& dict);

  int valtype() const { return valtype_; }
  int controlIdent() const { return controlIdent_; }
  int valueClass() const { return valueClass_; }
  bool snaps() const { return snaps_; }

  // Packs one value record into out (max bytes); returns its length, 0 when
  // nothing was written (an unknown value type, or no room).
  size_t pack(uint8_t* out, size_t max, uint32_t storeType, float goalValue, const FadeTiming& timing,
              std::string_view customValue, uint16_t presetID) const;

 private:
  int valtype_, controlIdent_, valueClass_;
  bool snaps_;
};

// Builds one cue record, value by value.
class ZvCueDataWriter {
 public:
  explicit ZvCueDataWriter(uint16_t zvFixId);

  // Packs and appends one value record; returns its length, 0 when nothing
  // was written (also when it would take the record past 65535 bytes).
  size_t write(const ZvCueValuePacker& packer, uint32_t storeType, float goalValue, const FadeTiming& timing,
               std::string_view customValue, uint16_t presetID);
  size_t write(const ZvCueValuePacker& packer, float simpleGoalValue) {
    return write(packer, kStoreGoalValue, simpleGoalValue, FadeTiming{}, {}, 0);
  }
  // The finished record; nullptr when no value was written.
  std::shared_ptr<ZvCueData> terminate();

  bool valid() const { return valid_; }
  uint16_t size() const { return size_; }

 private:
  bool valid_ = false;
  uint16_t size_ = static_cast<uint16_t>(kCueHeaderBytes);
  std::shared_ptr<ZvCueData> data_;
};

// Registers the archive classes of the show model (ZvCueData, DScene) with
// the process-wide archive registry; safe to call more than once.
void RegisterShowArchiveClasses();
