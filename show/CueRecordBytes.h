#pragma once
// Small helpers over stored cue records, shared by the fixture cell's files:
// the bytes of a stored value (data, or a cue data object), the header
// fields, a record builder and the record checks.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "core/Value.h"
#include "show/CueRecord.h"

namespace zelo {

// The bytes of a stored cue record: data, or a cue data object.
inline std::optional<std::span<const uint8_t>> StoredCueSpan(const Value* v) {
  if (!v) return std::nullopt;
  if (const Data* d = v->asData()) return std::span<const uint8_t>(d->data(), d->size());
  if (auto object = std::dynamic_pointer_cast<const ZvCueData>(v->objectValue())) return object->span();
  return std::nullopt;
}

// A copy of a stored record as cue data, or null.
inline std::shared_ptr<ZvCueData> StoredCueCopy(const Value* v) {
  auto bytes = StoredCueSpan(v);
  return bytes ? std::make_shared<ZvCueData>(bytes->data(), bytes->size()) : nullptr;
}

inline Value CueAsStoredValue(const ZvCueData& cue) { return Value(Data(cue.bytes(), cue.bytes() + cue.length())); }

inline uint16_t CueHeaderWord(std::span<const uint8_t> bytes, size_t at) {
  return at + 1 < bytes.size() ? static_cast<uint16_t>(bytes[at] | (bytes[at + 1] << 8)) : 0;
}

// The whole record is readable: its header length is right and its value
// records walk to the terminator.
inline bool CueRecordIsValid(std::span<const uint8_t> bytes) {
  if (bytes.size() < kCueHeaderBytes || CueHeaderWord(bytes, 0) != bytes.size()) return false;
  return WalkCueRecord(bytes, [](std::span<const uint8_t>) { return true; }) == kCueStreamOk;
}

inline uint16_t CueFixtureID(std::span<const uint8_t> bytes) { return CueHeaderWord(bytes, 2); }

// Builds a record of raw value records: header {length, fixture id}, the
// records, the terminator.
class CueRecordBuilder {
 public:
  explicit CueRecordBuilder(uint16_t zvFixId) : data_(std::make_shared<ZvCueData>()) {
    const uint8_t header[kCueHeaderBytes] = {0, 0, static_cast<uint8_t>(zvFixId & 0xFF),
                                             static_cast<uint8_t>(zvFixId >> 8)};
    data_->appendBytes(header, sizeof header);
  }
  // False (nothing appended) when the record would outgrow its length word.
  bool append(std::span<const uint8_t> record) {
    if (record.empty() || data_->length() + record.size() + kCueTerminatorBytes > kMaxCueRecordBytes) return false;
    data_->appendBytes(record.data(), record.size());
    ++count_;
    return true;
  }
  size_t count() const { return count_; }
  // The terminated record, also when it holds no value.
  std::shared_ptr<ZvCueData> finish() {
    uint16_t length = static_cast<uint16_t>(data_->length());
    data_->terminate(&length);
    return data_;
  }
  // The terminated record, or null when it holds no value.
  std::shared_ptr<ZvCueData> finishOrNull() { return count_ ? finish() : nullptr; }

 private:
  std::shared_ptr<ZvCueData> data_;
  size_t count_ = 0;
};

}  // namespace zelo
