#pragma once
// The descriptor stream writer: typed entries under keys onto a
// VOBufferStream, nested descriptors whose lengths are patched when they
// close, compressed data, and channel sets as lists of runs.
//
// Every entry has the little-endian head bit set, so the stream must not
// byte-swap. The writer reports nothing itself: a full fixed stream or a
// failed allocation shows as the stream's Failed flag. The user appends the
// top-level end marker (two zero bytes) after the last top-level entry.
#include <cstdint>
#include <span>
#include <string_view>

#include "console/VCDesc.h"

class VOBufferStream;
class ConsoleChannelSet;
class DmxChannelSet;

class VCDescStream {
 public:
  static constexpr uint32_t kMaxDepth = 32;

  VCDescStream(VOBufferStream* stream, bool v6Layout = false);
  // Owns a growable stream with a first buffer of `size` bytes.
  explicit VCDescStream(uint32_t size, bool v6Layout = false);
  virtual ~VCDescStream();
  VCDescStream(const VCDescStream&) = delete;
  VCDescStream& operator=(const VCDescStream&) = delete;

  VOBufferStream* Stream() const { return out_; }
  uint32_t Depth() const { return depth_; }
  // The stream's bytes validated (max key 65535): a cursor on the first
  // entry, or the empty entry when the check fails.
  VCDesc ValidatedData() const;

  bool BeginDesc(uint16_t key);
  void EndDesc(bool dropIfEmpty = false);

  void PutKey(uint16_t key);
  void PutByte(uint16_t key, uint8_t value);
  void PutByteIfSet(uint16_t key, uint8_t value, bool skipZero);
  void PutUInt16(uint16_t key, uint16_t value);
  void PutInt32(uint16_t key, uint32_t value);
  void PutUInt64(uint16_t key, uint64_t value);
  void PutSInt16(uint16_t key, int16_t value);
  void PutSInt32(uint16_t key, int32_t value);
  void PutSInt64(uint16_t key, int64_t value);
  void PutUnsigned(uint16_t key, uint64_t value, bool skipZero = false);
  void PutSigned(uint16_t key, int64_t value, bool skipZero = false);
  void PutNumber(uint16_t key, double value, bool skipZero = false);
  void PutFloat64(uint16_t key, double value, bool skipZero = false);
  void Put2DecimalFixed(uint16_t key, uint32_t raw);
  void Put3DecimalFixed(uint16_t key, uint32_t raw);
  void PutCueSpec(uint16_t key, uint32_t value);
  void PutCueSpecParts(uint16_t key, uint32_t list, float cue);
  void PutCueNumber(uint16_t key, float cue);
  void PutPackedTime(uint16_t key, TaggedTime time);
  void PutConstant(uint16_t key, uint16_t value);
  void PutUTCDateTime(uint16_t key, uint64_t value);
  void PutFunctionFilter(uint16_t key, const uint8_t (&bytes)[16]);
  void PutData(uint16_t key, uint16_t type, const void* bytes, uint32_t length);
  void PutCString(uint16_t key, const char* text, bool skipEmpty = false);
  void PutString(uint16_t key, std::string_view text, bool skipEmpty = false);
  void PutPString(uint16_t key, const uint8_t* pascal, bool skipEmpty = false);
  void PutCompressed(uint16_t key, const void* bytes, uint32_t length);
  void PutCompressed(uint16_t key, std::span<const uint8_t> bytes) {
    PutCompressed(key, bytes.data(), uint32_t(bytes.size()));
  }
  void CopyEntry(VCDesc entry);

  void PutConsoleChannelSet(uint16_t key, const ConsoleChannelSet& set, bool dropIfEmpty);
  void PutDmxChannelSet(uint16_t key, const DmxChannelSet& set, bool dropIfEmpty);
  bool BeginRuns(uint16_t key);
  void AddToRun(int64_t n);
  void EndRuns(bool dropIfEmpty);

 protected:
  // Called after every entry written and after every close.
  virtual void EntryClosed(uint32_t depth) { (void)depth; }

 private:
  struct Level {
    uint16_t headAndType = 0;
    uint32_t start = 0;
    uint32_t count = 0;
  };

  void PutHeader(uint16_t key, uint16_t type, uint32_t length);
  void PutFixed(uint16_t key, uint16_t type, const void* littleBytes, uint32_t size);
  bool BeginEntry(uint16_t key, uint16_t type);
  void EndEntry(bool dropIfEmpty);
  void WriteRun(bool asUnsigned);

  VOBufferStream* out_ = nullptr;
  uint8_t v6Layout_ = 0;
  uint32_t depth_ = 0;
  Level levels_[kMaxDepth + 1];
  uint32_t lastHeaderEnd_ = 0;
  uint32_t headerEnds_[kMaxDepth + 1] = {};
  uint8_t runOpen_ = 0;
  uint8_t owned_ = 0;
  int64_t runFirst_ = 0;
  int64_t runLast_ = 0;
};
