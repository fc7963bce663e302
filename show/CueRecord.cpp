/*
 * Packs, walks, decodes and repairs the byte records that hold a cue's values for one fixture.
 * Such a record is a length word and a fixture ID, then value records that each start with their
 * own length, then zero bytes. Writing goes from ZvCueDataWriter through ZvCueValuePacker::pack to
 * PackFadeTiming; the leading length word stays 0 until terminate fills it in, and WalkCueRecord
 * accepts the data only after that. Reading steps through the value records with WalkCueRecord,
 * while the unpack functions decode one value record at a time.
 */
#include "show/CueRecord.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "console/TaggedTime.h"
#include "console/VLog.h"
#include "core/KeyedArchive.h"
#include "core/StringFormat.h"
#include "show/Scene.h"
#include "show/ShowDataValue.h"

namespace {

// Console log kind of an error line that passes the repeat filter.
constexpr int kVLogErrorFiltered = 0x82;

// Built from single bytes, so the result depends neither on the host's byte order nor on the
// alignment of p. The caller must make sure that two bytes are there.
uint16_t ReadLE16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

void WriteLE16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v & 0xFF);
  p[1] = static_cast<uint8_t>(v >> 8);
}

// The goal value as a 16-bit value word: truncated, out-of-range values held
// at the ends of the word.
uint16_t ValueWord(float goal) {
  // Written as a negated comparison so that NaN also ends up as 0; converting NaN to an integer
  // would be undefined.
  if (!(goal > 0)) return 0;
  if (goal >= 65535.0f) return 0xFFFF;
  return static_cast<uint16_t>(goal);
}

// The cue model's hundredths for a delay: 1 for anything up to 0.02 s, else
// rounded to the nearest (ties to even), held at the longest tagged time.
int32_t DelayHundredths(double delay) {
  const float h = static_cast<float>(delay * 100.0);
  if (h <= 2.0f) return 1;
  return static_cast<int32_t>(std::nearbyint(std::min(h, static_cast<float>(kTaggedLongestHundredths + 1))));
}

// Walks the extra words of a non-text value record.
template <class Visit>
void WalkExtras(std::span<const uint8_t> r, Visit visit) {
  // In a text record the bytes past the fixed part are characters, which could look like extra
  // words, so those records are never walked.
  if (r.size() <= kCueValueRecordBytes || CueRecordType(r) == kCueValueText) return;
  // A ramp takes one word, a delay or a preset two: the kind and its argument.
  for (size_t off = kCueValueRecordBytes; off + 2 <= r.size();) {
    const uint16_t w = ReadLE16(r.data() + off);
    if (w == kCueExtraRamp) {
      visit(w, 0);
      off += 2;
    } else if ((w == kCueExtraDelay || w == kCueExtraPreset) && off + 4 <= r.size()) {
      visit(w, ReadLE16(r.data() + off + 2));
      off += 4;
    } else {
      // The size of an unknown word's argument cannot be known, so the walk ends here; so does a
      // delay or preset whose argument is cut off.
      return;
    }
  }
}

// Bytes come in groups of four: 01 02 03 04 05 gives "<01020304 05>".
std::string HexBytes(const uint8_t* p, size_t n) {
  static const char kHex[] = "0123456789abcdef";
  std::string s = "<";
  for (size_t i = 0; i < n; ++i) {
    if (i && i % 4 == 0) s += ' ';
    s += kHex[p[i] >> 4];
    s += kHex[p[i] & 0xF];
  }
  s += '>';
  return s;
}

}  // namespace

std::optional<std::string> CueStreamErrorName(int code) {
  // Zero and positive codes are not errors and have no name; a negative code without a case below
  // is shown by its number.
  if (code >= 0) return std::nullopt;
  switch (code) {
    case kCueStreamMissingTerminator:
      return "kCueStreamMissingTerminator";
    case kCueStreamUnderflow:
      return "kCueStreamUnderflow";
    case kCueStreamOverflow:
      return "kCueStreamOverflow";
    case kCueStreamLengthMismatch:
      return "kCueStreamLengthMismatch";
    case kCueDataCorruption:
      return "kCueDataCorruption";
    case kCueDataForWrongProfileErr:
      return "kCueDataForWrongProfileErr";
    case kCueDataForMissingControlErr:
      return "kCueDataForMissingControlErr";
    default:
      return StringWithFormat("Unknown %d", code);
  }
}

// Words count from 0 at the start of the value record. One that lies outside gives 0, so a caller
// that must tell a missing word from a stored zero has to check the size itself.
uint16_t CueWord(std::span<const uint8_t> record, size_t word) {
  if (record.size() < (word + 1) * 2) return 0;
  return ReadLE16(record.data() + word * 2);
}

// The text starts at byte 8, where other types keep their value word, and ends at the first zero
// byte or at the end of the record. The view points into the record's own bytes and is valid only
// as long as they are.
std::string_view CueRecordText(std::span<const uint8_t> r) {
  if (r.size() <= 8 || CueRecordType(r) != kCueValueText) return {};
  const char* text = reinterpret_cast<const char*>(r.data() + 8);
  const size_t room = r.size() - 8;
  size_t n = 0;
  while (n < room && text[n] != '\0') ++n;
  return {text, n};
}

// Visits the value records in order until the terminator, an error or a visitor that returns
// false; stopping early counts as success. Damage is found only when the walk reaches it, so the
// visitor may already have seen the records before it.
int WalkCueRecord(std::span<const uint8_t> data,
                  const std::function<bool(std::span<const uint8_t> record)>& visit) {
  const size_t len = data.size();
  // Data too short for a header counts as an empty cue, not as an error.
  if (len < kCueHeaderBytes) return kCueStreamOk;
  if (ReadLE16(data.data()) != len) return kCueStreamLengthMismatch;
  size_t offset = kCueHeaderBytes;
  while (offset + 2 < len) {
    const size_t recordLength = ReadLE16(data.data() + offset);
    if (recordLength == 0) return kCueStreamOk;
    // These checks keep the subspan inside the data and guarantee visitors at least the fixed part
    // of a value record. The zero length was handled above, so the offset always advances.
    if ((recordLength & 1) || recordLength < kCueValueRecordBytes || recordLength > len - offset)
      return kCueStreamOverflow;
    if (!visit(data.subspan(offset, recordLength))) return kCueStreamOk;
    offset += recordLength;
  }
  // A terminator of a single zero word at the very end is accepted too. Data that stops right
  // after a value record, with no zero word, is reported as an overflow.
  if (offset + 2 == len && ReadLE16(data.data() + offset) == 0) return kCueStreamOk;
  return kCueStreamOverflow;
}

// Fills timing or timing2, depending on the second-value flag, and resets it first so that nothing
// remains from an earlier record. A preset among the extras goes to cue.preset in both cases.
void UnpackCueTiming(UnpackedCue& cue, std::span<const uint8_t> r, uint32_t flags) {
  const bool second = flags & kCueCursorSecondValue;
  FadeTiming& t = second ? cue.timing2 : cue.timing;
  if (!second) cue.preset = 0;
  t = FadeTiming{};
  if (r.size() < kCueValueRecordBytes) return;
  const uint16_t fade = CueWord(r, 3);
  // The fade word has three forms. Without the timing flag it counts sixtieths of a second, so 90
  // is 1.5 s; with the flag and the curve bit the low 15 bits count sixtieths; with the flag alone
  // it counts whole seconds.
  if (!CueRecordHasTimingFlag(r)) {
    t.time = fade / 60.0;
  } else if (fade & kCueFadeCurveBit) {
    t.curve = 1;
    t.time = (fade & 0x7FFF) / 60.0;
  } else {
    t.time = fade;
  }
  WalkExtras(r, [&](uint16_t kind, uint16_t arg) {
    if (kind == kCueExtraPreset)
      cue.preset = static_cast<int16_t>(arg);
    else if (kind == kCueExtraDelay)
      t.delay = DecodeTaggedTime(arg) / 100.0;
  });
}

// Returns 0 only when a second value is asked for with a negative preset override; then just the
// preset is set. A return of 1 does not mean the record was good: cue.status tells that. The
// second value must be unpacked after the first, because unpacking the first clears the cue.
int UnpackCueValue(UnpackedCue& cue, const CueRecordCursor& cursor) {
  const bool second = cursor.flags & kCueCursorSecondValue;
  if (second) {
    cue.preset = cursor.presetOverride;
    if (cursor.presetOverride < 0) return 0;
  } else {
    cue.Clear();
  }
  const std::span<const uint8_t> r = cursor.record;
  float& value = second ? cue.value2 : cue.value;
  if (r.size() < kCueValueRecordBytes) {
    cue.status = kCueStreamInvalidType;
    return 1;
  }
  const int type = CueRecordType(r);
  const uint16_t word = CueWord(r, 4);
  switch (type) {
    case kCueValue8Bit:
      value = static_cast<float>(word & 0xFF);
      break;
    case kCueValue16Bit:
    case kCueValueLibraryFile:
      value = static_cast<float>(word);
      break;
    case kCueValueTime:
      value = 0;
      break;
    case kCueValueYesNo:
      value = word ? 1.0f : 0.0f;
      break;
    case kCueValueText:
      break;
    default:
      cue.status = kCueStreamInvalidType;
      break;
  }
  // Only the word right after the fixed part is tested. That is enough for packed records, since
  // PackFadeTiming appends the ramp before the delay and the preset.
  if ((type == kCueValue8Bit || type == kCueValue16Bit || type == kCueValueLibraryFile) &&
      (cursor.flags & kCueCursorTestRamp))
    cue.hasRamp = r.size() > kCueValueRecordBytes && CueWord(r, 5) == kCueExtraRamp;
  UnpackCueTiming(cue, r, cursor.flags);
  // UnpackCueTiming may have put the record's own preset here, so the override is set again.
  if (second) cue.preset = cursor.presetOverride;
  cue.time = cursor.cueTime;
  cue.cueIndex = cursor.cueIndex;
  return 1;
}

// Expects out to hold a started value record: the length word gives the place for extras, and the
// type word receives the timing flag. Writes the fade word, appends a ramp and a delay where they
// apply and fit, and updates the length word. A control that snaps gets no fade but keeps its
// delay.
size_t PackFadeTiming(const FadeTiming& timing, uint8_t* out, size_t max, uint32_t storeType, bool snaps) {
  size_t len = ReadLE16(out);
  auto append = [&](uint16_t w) {
    WriteLE16(out + len, w);
    len += 2;
  };
  WriteLE16(out + 6, 0);
  bool timed = true;
  if (!snaps) {
    const uint32_t bits = storeType & kStoreTypeTimingMask;
    if (bits == kStoreRamp && len + 2 <= max) append(kCueExtraRamp);
    // Other store types keep neither fade nor delay: the fade word stays 0.
    if (bits != kStoreRecorded && bits != kStoreGoalValue && bits != kStoreRamp) timed = false;
  }
  if (timed && !snaps) {
    const double time = timing.time > 0 ? timing.time : 0;  // NaN too
    // Adding half a sixtieth before truncating rounds to the nearest: 1.5 s becomes 90.5 and is
    // stored as 90.
    const double sixtieths = std::trunc((time + 1.0 / 120.0) * 60.0);
    uint16_t word1 = ReadLE16(out + 2);
    // The curve bit leaves 15 bits for the time, so a curve is stored only up to 32767 sixtieths,
    // about 546 s.
    if (timing.curve && sixtieths <= 0x7FFF) {
      WriteLE16(out + 2, word1 | kCueTimingFlag);
      WriteLE16(out + 6, static_cast<uint16_t>(static_cast<uint16_t>(sixtieths) | kCueFadeCurveBit));
    } else if (sixtieths > 0xFFFF) {
      // Longer than 65535 sixtieths: whole seconds, which the reader takes
      // when the timing flag is set without the curve bit.
      WriteLE16(out + 2, word1 | kCueTimingFlag);
      // For example, 2000 s would be 120000 sixtieths, too many for the word, so 2000 is stored.
      // The limit of 32767 keeps the top bit clear, which the reader would take for the curve bit.
      WriteLE16(out + 6, static_cast<uint16_t>(std::min(std::trunc(time), 32767.0)));
    } else {
      WriteLE16(out + 6, static_cast<uint16_t>(sixtieths));
    }
  }
  if (timed && timing.delay >= 0.01 && len + 4 <= max) {
    append(kCueExtraDelay);
    append(EncodeTaggedTime(DelayHundredths(timing.delay), false));
  }
  WriteLE16(out, static_cast<uint16_t>(len));
  return len;
}

// Returns the length of the copy, or 0 when the record is too short or does not fit. Text records
// are copied whole, as they carry no extras. A record of 18 bytes with a delay and a preset
// becomes 14 bytes.
size_t CopyValueRecordWithoutPreset(std::span<const uint8_t> r, uint8_t* out, size_t max) {
  if (r.size() < kCueValueRecordBytes) return 0;
  if (CueRecordType(r) == kCueValueText) {
    if (r.size() > max) return 0;
    std::memcpy(out, r.data(), r.size());
    return r.size();
  }
  if (max < kCueValueRecordBytes) return 0;
  std::memcpy(out, r.data(), kCueValueRecordBytes);
  size_t len = kCueValueRecordBytes;
  WalkExtras(r, [&](uint16_t kind, uint16_t arg) {
    if (kind == kCueExtraPreset) return;
    const size_t need = kind == kCueExtraRamp ? 2 : 4;
    if (len + need > max) return;
    WriteLE16(out + len, kind);
    if (need == 4) WriteLE16(out + len + 2, arg);
    len += need;
  });
  // The copied length word still counts the preset that was left out; uncorrected, it would send a
  // walk past the start of the next record.
  WriteLE16(out, static_cast<uint16_t>(len));
  return len;
}

std::string DescribeCueData(const CueBytes* data) {
  if (!data) return "nil cue data!";
  std::string out = StringWithFormat("cue data NSData len %lu,\n", data->size());
  if (data->size() < kCueHeaderBytes) return out + "  no data to describe!\n";
  const std::span<const uint8_t> bytes(data->data(), data->size());
  const uint16_t header = ReadLE16(bytes.data());
  out += StringWithFormat("  size = %d - %s\n", header, header == bytes.size() ? "correct" : "wrong");
  out += StringWithFormat("  fixture ID:%d\n", ReadLE16(bytes.data() + 2));
  // Value records ahead of a damaged place are still listed; the error line follows them.
  const int status = WalkCueRecord(bytes, [&](std::span<const uint8_t> r) {
    UnpackedCue cue;
    UnpackCueTiming(cue, r, 0);
    out += StringWithFormat("      value [%d:%d] %d, %@%0.2f secs (%d bytes)\n", CueRecordControlIdent(r),
                            CueWord(r, 2), CueWord(r, 4), std::string(1, cue.timing.curve ? 'E' : ' '),
                            cue.timing.time, r.size());
    if (cue.timing.delay != 0) out += StringWithFormat("        delay %0.2f secs\n", cue.timing.delay);
    if (cue.preset != 0) out += StringWithFormat("        preset %d\n", cue.preset);
    return true;
  });
  if (status < 0) out += StringWithFormat("  ERROR: %@\n", CueStreamErrorName(status).value_or(""));
  out += "End of Cue\n\n";
  return out;
}

// The duration is the largest sum of fade and delay over the value records: fades of 2 s and 3 s
// with delays of 4 s and 0 s give 6 s. Null or empty data gives zero.
TCVal CueDataDuration(const CueBytes* data) {
  double longest = 0;
  if (data) {
    WalkCueRecord({data->data(), data->size()}, [&](std::span<const uint8_t> r) {
      UnpackedCue cue;
      UnpackCueTiming(cue, r, 0);
      longest = std::max(longest, cue.timing.time + cue.timing.delay);
      return true;
    });
  }
  return TCValFromSeconds(longest);
}

// ---- ZvCueData ----

ZvCueData::ZvCueData() : data_(std::make_shared<CueBytes>()) {}

ZvCueData::ZvCueData(size_t zeroFilledLength) : data_(std::make_shared<CueBytes>(zeroFilledLength, 0)) {}

ZvCueData::ZvCueData(const uint8_t* bytes, size_t length) : data_(std::make_shared<CueBytes>()) {
  // A length up to the header suggests a record about to be filled, so room is reserved for the
  // appends to come.
  if (length <= kCueHeaderBytes) data_->reserve(kCueInitialCapacity);
  if (bytes && length) data_->assign(bytes, bytes + length);
}

std::shared_ptr<ZvCueData> ZvCueData::cueWithCueData(std::shared_ptr<CueBytes> data) {
  if (!data) return nullptr;
  auto cue = std::make_shared<ZvCueData>();
  // The buffer is shared, not copied: a change made through one holder shows in the other.
  cue->data_ = std::move(data);
  return cue;
}

// Leaves the length word as it is; terminate sets it once everything is appended. The bytes must
// not come from this object's own buffer, which may move as it grows.
void ZvCueData::appendBytes(const uint8_t* bytes, size_t length) {
  if (bytes && length) data_->insert(data_->end(), bytes, bytes + length);
}

void ZvCueData::replaceBytesInRange(size_t location, size_t length, const uint8_t* bytes, size_t newLength) {
  // The range is held inside the data: with 10 bytes, location 8 and length 5 replace the last
  // two, and a location past the end appends. Null bytes only delete. The length word is not
  // adjusted.
  location = std::min(location, data_->size());
  length = std::min(length, data_->size() - location);
  const auto first = data_->begin() + static_cast<std::ptrdiff_t>(location);
  data_->erase(first, first + static_cast<std::ptrdiff_t>(length));
  if (bytes && newLength)
    data_->insert(data_->begin() + static_cast<std::ptrdiff_t>(location), bytes, bytes + newLength);
}

std::shared_ptr<CueBytes> ZvCueData::data() const {
  // The lock guards the pointer, not the bytes behind it: the caller gets the live buffer.
  std::lock_guard<std::mutex> lock(dataMutex_);
  return data_;
}

void ZvCueData::setData(std::shared_ptr<CueBytes> data) {
  // data_ must never be null, since the other methods use it unchecked.
  if (!data) data = std::make_shared<CueBytes>();
  std::lock_guard<std::mutex> lock(dataMutex_);
  data_ = std::move(data);
}

std::shared_ptr<ZvCueData> ZvCueData::copy() const {
  return std::make_shared<ZvCueData>(bytes(), length());
}

// The running length must count every byte appended so far, header included. It grows by the
// terminator and goes into the length word: 14 becomes 18. Call it once per record, as each call
// appends another terminator.
void ZvCueData::terminate(uint16_t* runningLength) {
  static constexpr uint8_t kTerminator[kCueTerminatorBytes] = {0, 0, 0, 0};
  appendBytes(kTerminator, sizeof kTerminator);
  *runningLength = static_cast<uint16_t>(*runningLength + kCueTerminatorBytes);
  if (data_->size() >= 2) WriteLE16(data_->data(), *runningLength);
}

// Rebuilds the end of a record whose length word disagrees with its size; returns false when
// nothing was changed. Everything after the last whole value record is cut off and a new
// terminator is written.
bool ZvCueData::fixCueTermination() {
  const size_t len = data_->size();
  if (len < kCueHeaderBytes + 1 || ReadLE16(data_->data()) == len) return false;
  // Keep every whole value record that still fits under the length word.
  size_t sum = kCueHeaderBytes;
  while (sum + 2 <= len) {
    const size_t recordLength = ReadLE16(data_->data() + sum);
    if (recordLength == 0 || (recordLength & 1) || recordLength < kCueValueRecordBytes ||
        recordLength > len - sum || sum + recordLength + kCueTerminatorBytes > kMaxCueRecordBytes)
      break;
    sum += recordLength;
  }
  data_->resize(sum);
  uint16_t running = static_cast<uint16_t>(sum);
  terminate(&running);
  return true;
}

// Builds a new cue with the same fixture ID and leaves this one unchanged. The length word starts
// as 0 and is set by terminate. Whatever the walk does not reach is left out of the result.
std::shared_ptr<ZvCueData> ZvCueData::cueByRemovingPresetReferences() const {
  if (length() < kCueHeaderBytes) return nullptr;
  auto result = std::make_shared<ZvCueData>();
  uint8_t header[kCueHeaderBytes] = {0, 0, bytes()[2], bytes()[3]};
  result->appendBytes(header, sizeof header);
  uint16_t running = static_cast<uint16_t>(kCueHeaderBytes);
  std::vector<uint8_t> buffer;
  WalkCueRecord(span(), [&](std::span<const uint8_t> r) {
    buffer.resize(r.size());
    const size_t n = CopyValueRecordWithoutPreset(r, buffer.data(), buffer.size());
    // The copy is never longer than its source, so it fits the record.
    result->appendBytes(buffer.data(), n);
    running = static_cast<uint16_t>(running + n);
    return true;
  });
  result->terminate(&running);
  return result;
}

bool ZvCueData::hasPresetReference() const {
  bool found = false;
  WalkCueRecord(span(), [&](std::span<const uint8_t> r) {
    WalkExtras(r, [&](uint16_t kind, uint16_t) { found = found || kind == kCueExtraPreset; });
    // Returning false ends the walk at the first preset found.
    return !found;
  });
  return found;
}

// An empty result means the bytes are equal. Each difference is given as index and both values,
// such as "2:5vs.7 "; a surplus at the end of either side follows in hex.
std::string ZvCueData::diffBytes(const CueBytes& other) const {
  std::string out;
  const size_t common = std::min(length(), other.size());
  for (size_t i = 0; i < common; ++i)
    if (bytes()[i] != other[i]) out += StringWithFormat("%d:%dvs.%d ", i, bytes()[i], other[i]);
  if (length() > other.size())
    out += StringWithFormat("longer %dvs.%d %@", length(), other.size(),
                            HexBytes(bytes() + common, length() - common));
  else if (other.size() > length())
    out += StringWithFormat("other longer %dvs.%d %@", length(), other.size(),
                            HexBytes(other.data() + common, other.size() - common));
  return out;
}

zelo::Dictionary ZvCueData::encodeKeys() const {
  // The key must match the one the reader in RegisterShowArchiveClasses looks up.
  return {{"data", zelo::Value(zelo::Data(*data()))}};
}

bool ZvCueData::isEqual(const ArchivableObject& other) const {
  const auto* cue = dynamic_cast<const ZvCueData*>(&other);
  return cue && isEqualToZvCueData(*cue);
}

// ---- ZvCueType ----

std::shared_ptr<ZvCueType> ZvCueType::scene(const DScene& scene) {
  auto type = std::make_shared<ZvCueType>();
  // Key and name are those of the scene at this moment; a later renaming does not reach them.
  type->sceneKey_ = scene.key();
  type->sceneName_ = scene.name();
  return type;
}

std::shared_ptr<ZvCueType> ZvCueType::time(std::string time) {
  auto type = std::make_shared<ZvCueType>();
  type->time_ = std::move(time);
  return type;
}

std::shared_ptr<ZvCueType> ZvCueType::preset(std::string preset) {
  auto type = std::make_shared<ZvCueType>();
  type->preset_ = std::move(preset);
  return type;
}

std::optional<std::string> ZvCueType::key() const {
  if (sceneKey_) return sceneKey_;
  if (time_) return time_;
  return preset_;
}

std::string ZvCueType::description() const {
  std::string out = StringWithFormat("<ZvCueType %p>", static_cast<const void*>(this));
  if (sceneKey_) {
    out += StringWithFormat("sceneKey %@", *sceneKey_);
    if (sceneName_) out += StringWithFormat(" '%@'", *sceneName_);
  } else if (preset_) {
    out += StringWithFormat("preset %@", *preset_);
  } else if (time_) {
    out += StringWithFormat("TC %@", *time_);
  }
  return out;
}

zelo::Dictionary ZvCueType::encodeKeys() const {
  // Only fields that are set get a key, so an absent one stays absent rather than becoming an
  // empty string.
  zelo::Dictionary keys;
  if (sceneKey_) keys["sceneKey"] = zelo::Value(*sceneKey_);
  if (sceneName_) keys["sceneName"] = zelo::Value(*sceneName_);
  if (time_) keys["time"] = zelo::Value(*time_);
  if (preset_) keys["preset"] = zelo::Value(*preset_);
  return keys;
}

// ---- ZvCueValuePacker ----

std::optional<ZvCueValuePacker> ZvCueValuePacker::packerWithProfileDict(const zelo::Value& dict) {
  // The type number is not checked here; pack returns 0 for one it does not know.
  if (!dict.isDictionary()) return std::nullopt;
  return ZvCueValuePacker(
      static_cast<int>(ShowDataInteger(dict, "Type")), static_cast<int>(ShowDataInteger(dict, "ID")),
      static_cast<int>(ShowDataInteger(dict, "Class")), ShowDataInteger(dict, "Snap") != 0);
}

// Writes one complete value record into out and returns its length, or 0 when nothing can be
// stored. Extras that do not fit in max are left out and the record stays well formed.
size_t ZvCueValuePacker::pack(uint8_t* out, size_t max, uint32_t storeType, float goalValue,
                              const FadeTiming& timing, std::string_view customValue,
                              uint16_t presetID) const {
  if (!out || max < kCueValueRecordBytes) return 0;
  // The control ident sits above the low five bits, which are left for the type: ident 3
  // contributes 96.
  const uint16_t identBits = static_cast<uint16_t>((controlIdent_ & kMaxControlIdent) << 5);
  std::memset(out, 0, kCueValueRecordBytes);

  if (valtype_ == kCueValueText) {
    // The text up to its first zero byte, cut to the buffer at a whole
    // UTF-8 character so that the stored text always decodes.
    std::string_view text = customValue.substr(0, customValue.find('\0'));
    size_t n = std::min(text.size(), max - kCueValueRecordBytes);
    while (n > 0 && n < text.size() && (static_cast<uint8_t>(text[n]) & 0xC0) == 0x80) --n;
    // Eight leading bytes, the text and its zero byte, rounded up to an even length because
    // WalkCueRecord rejects odd ones: 3 characters give 12 bytes, 4 give 14.
    const size_t length = (8 + n + 1 + 1) & ~size_t{1};
    std::memset(out, 0, length);
    WriteLE16(out, static_cast<uint16_t>(length));
    WriteLE16(out + 2, static_cast<uint16_t>(identBits | kCueValueText));
    WriteLE16(out + 4, static_cast<uint16_t>(valueClass_ & 0xF));
    std::memcpy(out + 8, text.data(), n);
    return length;
  }

  FadeTiming t = timing;
  uint16_t value = 0;
  switch (valtype_) {
    case kCueValue8Bit:
    case kCueValue16Bit:
    case kCueValueLibraryFile:
      value = ValueWord(goalValue);
      break;
    case kCueValueTime:
      // A time value keeps its fade time but neither curve nor delay, and its value word stays 0.
      t.curve = 0;
      t.delay = 0;
      break;
    case kCueValueYesNo:
      value = goalValue != 0 ? 1 : 0;
      break;
    default:
      return 0;
  }
  WriteLE16(out, static_cast<uint16_t>(kCueValueRecordBytes));
  WriteLE16(out + 2, static_cast<uint16_t>(identBits | valtype_));
  WriteLE16(out + 8, value);
  // The length and type words must be in place before this call, which appends at that length and
  // sets the timing flag in the type word.
  size_t len = PackFadeTiming(t, out, max, storeType, snaps_);

  if ((storeType & kStoreTypeTimingMask) != kStoreGoalValue) {
    // The top bit is not part of the number: 0x8005 stores preset 5. Zero means no preset.
    const uint16_t preset = presetID & 0x7FFF;
    if (preset != 0 && preset <= kMaxStoredPreset) {
      if (len + 4 <= max) {
        WriteLE16(out + len, kCueExtraPreset);
        WriteLE16(out + len + 2, preset);
        len += 4;
        // PackFadeTiming wrote the length before the preset was added, so it is written again.
        WriteLE16(out, static_cast<uint16_t>(len));
      }
    } else if (preset != 0) {
      VLogFormat(kVLogErrorFiltered, "attempt to store corrupt preset number %d", preset);
    }
  }
  WriteLE16(out + 4, static_cast<uint16_t>(valueClass_ & 0xF));
  return len;
}

// ---- ZvCueDataWriter ----

ZvCueDataWriter::ZvCueDataWriter(uint16_t zvFixId) : data_(std::make_shared<ZvCueData>()) {
  uint8_t header[kCueHeaderBytes];
  WriteLE16(header, 0);
  WriteLE16(header + 2, zvFixId);
  data_->appendBytes(header, sizeof header);
}

// Returns the bytes added, or 0 when the value could not be packed or no longer fits; the record
// is then unchanged and can still take a shorter value.
size_t ZvCueDataWriter::write(const ZvCueValuePacker& packer, uint32_t storeType, float goalValue,
                              const FadeTiming& timing, std::string_view customValue, uint16_t presetID) {
  uint8_t buffer[kCuePackBufferBytes];
  const size_t len = packer.pack(buffer, sizeof buffer, storeType, goalValue, timing, customValue, presetID);
  if (len == 0) return 0;
  // The length word must still count the whole record with its terminator.
  if (size_ + len + kCueTerminatorBytes > kMaxCueRecordBytes) {
    VLogFormat(kVLogErrorFiltered, "cue record of fixture %d is full: value of control %d not stored",
               ReadLE16(data_->bytes() + 2), packer.controlIdent());
    return 0;
  }
  data_->appendBytes(buffer, len);
  size_ = static_cast<uint16_t>(size_ + len);
  valid_ = true;
  return len;
}

std::shared_ptr<ZvCueData> ZvCueDataWriter::terminate() {
  // A cue without a single stored value gives null instead of an empty record. The result is the
  // writer's own object, so nothing may be written after this call: it would land behind the
  // terminator.
  if (!valid_) return nullptr;
  data_->terminate(&size_);
  return data_;
}

// ---- Archive classes ----

void RegisterShowArchiveClasses() {
  // Must run before an archive with these classes is read through the registry.
  auto& registry = zelo::ArchiveClassRegistry::shared();
  registry.registerClass("ZvCueData",
                         [](const zelo::Dictionary& keys) -> std::shared_ptr<const zelo::ArchivableObject> {
                           const auto it = keys.find("data");
                           // An archive without the bytes gives null, not an empty cue.
                           if (it == keys.end() || !it->second.asData()) return nullptr;
                           const zelo::Data& bytes = *it->second.asData();
                           return std::make_shared<ZvCueData>(bytes.data(), bytes.size());
                         });
  registry.registerClass("DScene",
                         [](const zelo::Dictionary& keys) -> std::shared_ptr<const zelo::ArchivableObject> {
                           return DScene::fromArchiveKeys(keys);
                         });
}
