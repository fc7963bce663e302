/*
 * Encodes typed values as keyed binary entries and appends them to a stream. Most values pass
 * through PutHeader, which writes the head, type, key and length and counts the entry at the
 * current depth; inline bytes and copied entries do their own counting. BeginDesc reserves a
 * length and opens a level, and EndDesc works out the final length from offsets saved in levels_
 * and headerEnds_, so each successful begin needs one matching end, innermost first. Run lists
 * build on this with BeginRuns, AddToRun per number, then EndRuns.
 */
#include "console/VCDescStream.h"

#include <zlib.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "console/BufferStream.h"
#include "core/ChannelSet.h"

namespace {

constexpr uint8_t kHeadBigKey = 0x80;
constexpr uint8_t kHeadHasData = 0x40;
constexpr uint8_t kHeadLittle = 0x10;
constexpr uint8_t kHeadInlineLittle = 0x30;
constexpr uint8_t kType16BitLength = 0x80;
// Being above 65535, this makes PutHeader choose the four-byte length field, so an open entry has
// room for whatever length it ends with.
constexpr uint32_t kLengthPlaceholder = 0xFFFFFFFF;

void le16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
void le32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
void le64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = uint8_t(v >> (8 * i));
}

}  // namespace

// The stream is borrowed: no reference is taken or released, so it must outlive this writer.
VCDescStream::VCDescStream(VOBufferStream* stream, bool v6Layout) : out_(stream), v6Layout_(v6Layout) {}

VCDescStream::VCDescStream(uint32_t size, bool v6Layout)
    : out_(new VOBufferStream(size)), v6Layout_(v6Layout), owned_(1) {
  out_->AddRef();
}

VCDescStream::~VCDescStream() {
  if (owned_ && out_) out_->Release();
}

// The cursor is built on the stream's own data pointer, so take a fresh one after writing more.
VCDesc VCDescStream::ValidatedData() const {
  if (!out_ || !out_->Data() || VCDescValidate(out_->Data(), out_->Length(), 65535, false) != 0)
    return VCDescEmpty();
  return VCDescBegin(out_->Data());
}

// Keys 0 to 15 fit in the head byte's low bits; larger keys, and nonzero keys in the v6 layout,
// follow the type byte as two bytes. Key 3 with a two-byte value gives head 0x53 normally, but
// head 0xD0 and then 03 00 in v6. Only variable types get a length field.
void VCDescStream::PutHeader(uint16_t key, uint16_t type, uint32_t length) {
  uint8_t head;
  if (key > 15 || (v6Layout_ && key != 0))
    head = kHeadBigKey | kHeadLittle;
  else
    head = uint8_t(kHeadLittle + key);
  uint8_t typeByte = uint8_t(type);
  bool variable = VCDescIsVariableType(type);
  bool longLength = false;
  if (type != 0) {
    // The type byte's top bit tells a reader that the length is 16-bit. It stays clear for lengths
    // above 65535 and for keyed v6 entries, whose variable types then carry four length bytes.
    if (length > 65535 || (v6Layout_ && key != 0)) {
      head |= kHeadHasData;
      longLength = true;
    } else if (length != 0) {
      head |= kHeadHasData;
      typeByte |= kType16BitLength;
    } else if (variable) {
      // An empty variable-length entry still carries a (zero) length field,
      // which is how every reader sizes it.
      typeByte |= kType16BitLength;
    }
  }
  uint8_t header[8];
  uint32_t n = 0;
  header[n++] = head;
  header[n++] = typeByte;
  // Runs before BeginEntry raises depth_, so a nested entry counts towards its parent.
  levels_[depth_].count++;
  if (head & kHeadBigKey) {
    le16(header + n, key);
    n += 2;
  }
  if (variable) {
    if (longLength) {
      le32(header + n, length);
      n += 4;
    } else {
      le16(header + n, uint16_t(length));
      n += 2;
    }
  }
  out_->Write(header, n);
}

// The sizes passed here are 2, 4, 8 or 16, so no padding byte is needed as in PutData.
void VCDescStream::PutFixed(uint16_t key, uint16_t type, const void* littleBytes, uint32_t size) {
  PutHeader(key, type, size);
  out_->Write(littleBytes, size);
  EntryClosed(depth_);
}

// At 32 open levels this returns false with nothing written. The caller must then skip the
// matching end call, which would close the enclosing level instead.
bool VCDescStream::BeginEntry(uint16_t key, uint16_t type) {
  if (depth_ >= kMaxDepth) return false;
  uint32_t start = out_->Length();
  PutHeader(key, type, kLengthPlaceholder);
  ++depth_;
  Level& level = levels_[depth_];
  level.start = start;
  level.count = 0;
  const uint8_t* data = out_->Data();
  level.headAndType = data && out_->Length() >= start + 2 ? uint16_t(data[start] << 8 | data[start + 1]) : 0;
  lastHeaderEnd_ = out_->Length();
  headerEnds_[depth_] = lastHeaderEnd_;
  return true;
}

// Closes the innermost level by patching the reserved length. With a list of key 5 starting at
// 100, the length field is at 102 and content begins at 106; if the stream ends at 116, dataLength
// is 116 - 102 - 4 = 10.
void VCDescStream::EndEntry(bool dropIfEmpty) {
  if (depth_ == 0) return;
  Level& level = levels_[depth_];
  uint16_t type = level.headAndType & 0x7F;
  // Removes the entry as if it had never begun: the bytes go, and the parent loses the count
  // PutHeader gave it. EntryClosed is not called.
  auto cutBack = [&] {
    if (!out_->Failed()) out_->SetLength(level.start);
    --depth_;
    if (levels_[depth_].count) levels_[depth_].count--;
  };
  if (!VCDescIsVariableType(type)) return cutBack();
  // Compared with this level's own header end, so a list whose only
  // content was a dropped inner list is dropped too.
  if (dropIfEmpty && out_->Length() == headerEnds_[depth_]) return cutBack();
  bool bigKey = (level.headAndType >> 8) & kHeadBigKey;
  uint32_t lengthAt = level.start + (bigKey ? 4 : 2);
  uint32_t dataLength = out_->Length() - lengthAt - 4;
  // Entries end on an even offset from their start. Unlike in PutData, the padding byte here is
  // included in the stored length.
  if ((out_->Length() - level.start) & 1) {
    uint8_t zero = 0;
    out_->Write(&zero, 1);
    ++dataLength;
  }
  if (dataLength > 65535 || v6Layout_) {
    uint8_t b[4];
    le32(b, dataLength);
    out_->WriteAt(b, 4, lengthAt);
  } else {
    // A short length needs two of the four reserved bytes, so the content moves down by two.
    // Enclosing levels stay valid because their saved offsets lie before this point.
    out_->Erase(2, lengthAt);
    uint8_t b[2];
    le16(b, uint16_t(dataLength));
    out_->WriteAt(b, 2, lengthAt);
    out_->PutByteAt(uint8_t((level.headAndType >> 8) | kHeadLittle), level.start);
    out_->PutByteAt(uint8_t((level.headAndType & 0xFF) | kType16BitLength), level.start + 1);
  }
  --depth_;
  EntryClosed(depth_);
}

bool VCDescStream::BeginDesc(uint16_t key) {
  if (!BeginEntry(key, v6Layout_ ? kVCDescListV6 : kVCDescList)) return false;
  // The v6 layout puts a four-byte entry count ahead of the content. Moving the header end past it
  // lets an entry-free list still compare as empty.
  if (v6Layout_) {
    uint8_t placeholder[4] = {0, 0, 0, 0};
    out_->Write(placeholder, 4);
    lastHeaderEnd_ = out_->Length();
    headerEnds_[depth_] = lastHeaderEnd_;
  }
  return true;
}

void VCDescStream::EndDesc(bool dropIfEmpty) {
  if (depth_ == 0) return;
  if (dropIfEmpty && out_->Length() == headerEnds_[depth_]) return EndEntry(true);
  uint8_t marker[2] = {0, 0};
  out_->Write(marker, 2);
  if (v6Layout_) {
    uint8_t b[4];
    // The count must be patched before EndEntry, which lowers depth_.
    le32(b, levels_[depth_].count);
    uint32_t at = headerEnds_[depth_] - 4;
    out_->WriteAt(b, 4, at);
  }
  EndEntry(false);
}

void VCDescStream::PutKey(uint16_t key) {
  if (key == 0) return;
  PutHeader(key, kVCDescNull, 0);
  EntryClosed(depth_);
}

// The value sits where the type byte would be, so key 3 with value 7 is just 0x33 0x07. The v6
// layout uses a 16-bit entry instead.
void VCDescStream::PutByte(uint16_t key, uint8_t value) {
  if (v6Layout_) return PutUInt16(key, value);
  levels_[depth_].count++;
  if (key <= 15) {
    uint8_t b[2] = {uint8_t(kHeadInlineLittle + key), value};
    out_->Write(b, 2);
  } else {
    uint8_t b[4] = {uint8_t(kHeadBigKey | kHeadInlineLittle), value, 0, 0};
    le16(b + 2, key);
    out_->Write(b, 4);
  }
  EntryClosed(depth_);
}

void VCDescStream::PutByteIfSet(uint16_t key, uint8_t value, bool skipZero) {
  if (skipZero && value == 0) return;
  PutByte(key, value);
}

void VCDescStream::PutUInt16(uint16_t key, uint16_t value) {
  uint8_t b[2];
  le16(b, value);
  PutFixed(key, kVCDescUInt16, b, 2);
}
void VCDescStream::PutInt32(uint16_t key, uint32_t value) {
  uint8_t b[4];
  le32(b, value);
  PutFixed(key, kVCDescUInt32, b, 4);
}
void VCDescStream::PutUInt64(uint16_t key, uint64_t value) {
  uint8_t b[8];
  le64(b, value);
  PutFixed(key, kVCDescUInt64, b, 8);
}
void VCDescStream::PutSInt16(uint16_t key, int16_t value) {
  uint8_t b[2];
  le16(b, uint16_t(value));
  PutFixed(key, kVCDescSInt16, b, 2);
}
void VCDescStream::PutSInt32(uint16_t key, int32_t value) {
  uint8_t b[4];
  le32(b, uint32_t(value));
  PutFixed(key, kVCDescSInt32, b, 4);
}
void VCDescStream::PutSInt64(uint16_t key, int64_t value) {
  uint8_t b[8];
  le64(b, uint64_t(value));
  PutFixed(key, kVCDescSInt64, b, 8);
}

void VCDescStream::PutUnsigned(uint16_t key, uint64_t value, bool skipZero) {
  if (skipZero && value == 0) return;
  if (value < 256)
    PutByte(key, uint8_t(value));
  else if (value < 65536)
    PutUInt16(key, uint16_t(value));
  else if (value < (uint64_t(1) << 32))
    PutInt32(key, uint32_t(value));
  else
    PutUInt64(key, value);
}

// Only 0 to 127 become a byte, where signed and unsigned readings agree; 200 takes 16 bits here
// but one byte in PutUnsigned.
void VCDescStream::PutSigned(uint16_t key, int64_t value, bool skipZero) {
  if (skipZero && value == 0) return;
  if (value >= 0 && value <= 127)
    PutByte(key, uint8_t(value));
  else if (value >= -32768 && value <= 32767)
    PutSInt16(key, int16_t(value));
  else if (value >= INT32_MIN && value <= INT32_MAX)
    PutSInt32(key, int32_t(value));
  else
    PutSInt64(key, value);
}

// Picks the smallest form that keeps the value: 3.0 goes out as an integer, 2.5 as a 32-bit float,
// and 0.1 as a 64-bit float because narrowing would change it. NaN fails both equality tests and
// also ends up as 64-bit.
void VCDescStream::PutNumber(uint16_t key, double value, bool skipZero) {
  if (skipZero && value == 0) return;
  if (std::trunc(value) == value && value >= double(INT32_MIN) && value <= double(INT32_MAX))
    return PutSigned(key, int64_t(value));
  float narrow = float(value);
  if (double(narrow) == value) {
    uint32_t bits;
    std::memcpy(&bits, &narrow, 4);
    uint8_t b[4];
    le32(b, bits);
    return PutFixed(key, kVCDescFloat32, b, 4);
  }
  PutFloat64(key, value);
}

void VCDescStream::PutFloat64(uint16_t key, double value, bool skipZero) {
  if (skipZero && value == 0) return;
  uint64_t bits;
  std::memcpy(&bits, &value, 8);
  uint8_t b[8];
  le64(b, bits);
  PutFixed(key, kVCDescFloat64, b, 8);
}

void VCDescStream::Put2DecimalFixed(uint16_t key, uint32_t raw) {
  uint8_t b[4];
  le32(b, raw);
  PutFixed(key, kVCDesc2DecimalFixed, b, 4);
}
void VCDescStream::Put3DecimalFixed(uint16_t key, uint32_t raw) {
  uint8_t b[4];
  le32(b, raw);
  PutFixed(key, kVCDesc3DecimalFixed, b, 4);
}

void VCDescStream::PutCueSpec(uint16_t key, uint32_t value) {
  // The board cue key has always carried a plain hundredths count.
  if (key == 149) return Put2DecimalFixed(key, value);
  uint8_t b[4];
  le32(b, value);
  PutFixed(key, kVCDescCueSpec, b, 4);
}

void VCDescStream::PutCueSpecParts(uint16_t key, uint32_t list, float cue) {
  uint32_t hundredths = uint32_t(int64_t(cue * 100.0f + 0.1f));
  uint8_t b[4];
  le32(b, (list << 20) + hundredths);
  PutFixed(key, kVCDescCueSpec, b, 4);
}

void VCDescStream::PutCueNumber(uint16_t key, float cue) {
  PutCueSpec(key, uint32_t(int64_t(cue * 100.0f + 0.1f)));
}

void VCDescStream::PutPackedTime(uint16_t key, TaggedTime time) {
  uint8_t b[2];
  le16(b, time);
  PutFixed(key, kVCDescPackedTime, b, 2);
}

void VCDescStream::PutConstant(uint16_t key, uint16_t value) {
  uint8_t b[2];
  le16(b, value);
  PutFixed(key, kVCDescConstant, b, 2);
}

void VCDescStream::PutUTCDateTime(uint16_t key, uint64_t value) {
  uint8_t b[8];
  le16(b, uint16_t(value));
  le32(b + 2, uint32_t(value >> 16));
  le16(b + 6, uint16_t(value >> 48));
  PutFixed(key, kVCDescUTCDateTime, b, 8);
}

void VCDescStream::PutFunctionFilter(uint16_t key, const uint8_t (&bytes)[16]) {
  PutFixed(key, kVCDescFunctionFilter, bytes, 16);
}

// The length field holds the true length without padding: 5 bytes are stored as length 5 followed
// by six bytes.
void VCDescStream::PutData(uint16_t key, uint16_t type, const void* bytes, uint32_t length) {
  PutHeader(key, type, length);
  if (length) out_->Write(bytes, length);
  if (length & 1) {
    uint8_t zero = 0;
    out_->Write(&zero, 1);
  }
  EntryClosed(depth_);
}

// An empty text that is not skipped becomes a bare key entry, or a zero-length string when the key
// is 0.
void VCDescStream::PutString(uint16_t key, std::string_view text, bool skipEmpty) {
  if (text.empty()) {
    if (skipEmpty) return;
    if (key != 0) return PutKey(key);
  }
  PutData(key, kVCDescString, text.data(), uint32_t(text.size()));
}

void VCDescStream::PutCString(uint16_t key, const char* text, bool skipEmpty) {
  PutString(key, text ? std::string_view(text) : std::string_view(), skipEmpty);
}

void VCDescStream::PutPString(uint16_t key, const uint8_t* pascal, bool skipEmpty) {
  PutString(
      key,
      pascal ? std::string_view(reinterpret_cast<const char*>(pascal + 1), pascal[0]) : std::string_view(),
      skipEmpty);
}

// The payload is the original length in four bytes, then the zlib data. If compression fails or
// its output is longer than the input, the bytes go out raw under the plain data type, so readers
// must handle both.
void VCDescStream::PutCompressed(uint16_t key, const void* bytes, uint32_t length) {
  if (length == 0 || !bytes) return;
  uLongf bound = compressBound(length);
  std::vector<uint8_t> packed(4 + size_t(bound));
  uLongf packedSize = bound;
  int rc = compress2(packed.data() + 4, &packedSize, static_cast<const Bytef*>(bytes), length,
                     Z_DEFAULT_COMPRESSION);
  if (rc == Z_OK && packedSize <= length) {
    le32(packed.data(), length);
    return PutData(key, kVCDescCompressed, packed.data(), uint32_t(4 + packedSize));
  }
  PutData(key, kVCDescData, bytes, length);
}

// The entry is copied byte for byte, with no change of key, layout or byte order.
void VCDescStream::CopyEntry(VCDesc entry) {
  if (VCDescIsEnd(entry)) return;
  levels_[depth_].count++;
  out_->Write(entry.mData, VCDescEntrySize(entry));
  EntryClosed(depth_);
}

bool VCDescStream::BeginRuns(uint16_t key) {
  runOpen_ = 0;
  return BeginDesc(key);
}

// Key 1 holds the first number and key 2 the count, left out for a single number. The ascending
// run 5, 6, 7 is written as 5 and 3.
void VCDescStream::WriteRun(bool asUnsigned) {
  auto put = [&](uint16_t key, int64_t v) {
    if (asUnsigned)
      PutUnsigned(key, uint64_t(v));
    else
      PutSigned(key, v);
  };
  put(1, runFirst_);
  if (runLast_ != runFirst_) put(2, runLast_ - runFirst_ + 1);
}

// A run is held back until a number fails to extend it. The first two numbers fix its direction,
// and a repeated number starts a new run.
void VCDescStream::AddToRun(int64_t n) {
  if (!runOpen_) {
    runOpen_ = 1;
    runFirst_ = runLast_ = n;
    return;
  }
  if ((runLast_ >= runFirst_ && n == runLast_ + 1) || (runFirst_ >= runLast_ && n == runLast_ - 1)) {
    runLast_ = n;
    return;
  }
  WriteRun(false);
  runFirst_ = runLast_ = n;
}

void VCDescStream::EndRuns(bool dropIfEmpty) {
  // The last run is still pending here and must be written before the list closes.
  if (runOpen_) WriteRun(true);
  runOpen_ = 0;
  EndDesc(dropIfEmpty);
}

// Set bits count from 0 and channels from 1. Channels 1, 2, 3 and 7 give a run of 1 with count 3,
// then a lone 7.
void VCDescStream::PutConsoleChannelSet(uint16_t key, const ConsoleChannelSet& set, bool dropIfEmpty) {
  if (!BeginRuns(key)) return;
  for (int c = 1; c <= 2000; ++c)
    if (set.Test(c - 1)) AddToRun(c);
  EndRuns(dropIfEmpty);
}

void VCDescStream::PutDmxChannelSet(uint16_t key, const DmxChannelSet& set, bool dropIfEmpty) {
  if (!BeginRuns(key)) return;
  for (int c = 1; c <= 512; ++c)
    if (set.Test(c - 1)) AddToRun(c);
  EndRuns(dropIfEmpty);
}
