#pragma once
// Cue records of console profiles in memory: a holder that owns one record,
// an accessor that walks a record's slots, the comparison and merge rules of
// two records, and a table of cue records by cue number.
//
// Records come from files, so every walk clamps the header's highest
// parameter to 59 and no operation reaches past a record's 59 slots.
// Caller's thread, unlocked.
#include <cstdint>
#include <memory>
#include <vector>

#include "console/CueParamBlock.h"

// All zero, made once: answered for a record or slot that is not there.
const CueRecord& SharedEmptyCueRecord();
const CueSlot& SharedEmptyCueSlot();

class CueRecordAccessor {
 public:
  // On the shared empty record, marked empty.
  CueRecordAccessor();
  // On a record; null gives the empty accessor.
  explicit CueRecordAccessor(CueRecord* record);

  // The record, or null when empty.
  CueRecord* Record() const { return empty_ ? nullptr : record_; }
  bool Empty() const { return empty_ != 0; }
  // The slot of parameter index n when the record's header has it, else null.
  CueSlot* Slot(int index) const;

  // The first slot (then the next) whose parameter is present and whose
  // stamp is 0 or above the threshold (every stamp with threshold 0); the
  // shared empty slot once none is left. Index() is the slot's index.
  const CueSlot& IterateFrom(int32_t threshold);
  const CueSlot& IterateNext();
  uint32_t Index() const { return index_; }

 private:
  friend class CueRecordHolder;
  const CueSlot& scanFrom(uint32_t first);

  CueRecord* record_;
  uint32_t index_ = 0;
  int32_t threshold_ = 0;
  uint8_t empty_ = 0;
};

class CueRecordHolder {
 public:
  CueRecordHolder() : accessor_(&record_) {}
  CueRecordHolder(const CueRecordHolder&) = delete;
  CueRecordHolder& operator=(const CueRecordHolder&) = delete;

  // Zeroes the record, the flag and the accessor's index and empty flag.
  void Clear();
  // Clear, copy the header in, set valid; the flag stays clear.
  void LoadHeader(const ProfileCueHeader& header);
  // Zero the record, copy the header in, set the flag.
  void ClearAndLoad(const ProfileCueHeader& header);
  // Zero everything but the header.
  void ClearKeepHeader();
  // The other record whole; the flag cleared.
  void CopyFrom(const CueRecord& other);

  CueRecord& Record() { return record_; }
  const CueRecord& Record() const { return record_; }
  CueRecordAccessor& Accessor() { return accessor_; }
  bool Loaded() const { return loaded_ != 0; }

 private:
  CueRecord record_{};
  uint8_t loaded_ = 0;
  CueRecordAccessor accessor_;
};

// The slot of parameter index n when the header has it, else the shared empty slot.
const CueSlot& CueRecordSlot(const CueRecord& record, int index);
// The value of a parameter id (1..59); with `timing`, the first timing value
// when the slot has a timing kind, else 0.
uint16_t CueRecordValue(const CueRecord& record, int paramID, bool timing);
// The parameters that hold something: a reference 1..999, focus data
// (index 3), extra data (index 18), or a value or own timing.
ParamMask128 CueRecordValuesMask(const CueRecord& record);
// The parameters whose stored data differ; record-level data count on the
// parameters they belong to (focus on 3, extra data on 18, record times on 0).
ParamMask128 CueRecordDifferenceMask(const CueRecord& a, const CueRecord& b, bool values, bool times,
                                     bool extras);

// What differs between two records: the record-level bits, then per
// parameter of `paramMask` (bit n = parameter index n) that both have.
constexpr uint32_t kCueDiffHeader = 0x01;
constexpr uint32_t kCueDiffFocus = 0x02;
constexpr uint32_t kCueDiffExtraFlag = 0x04;
constexpr uint32_t kCueDiffExtraData = 0x08;
constexpr uint32_t kCueDiffRecordFade = 0x10;
constexpr uint32_t kCueDiffRecordDelay = 0x20;
constexpr uint32_t kCueDiffValueFlag = 0x100;
constexpr uint32_t kCueDiffFlags2OrKind = 0x200;
constexpr uint32_t kCueDiffValue = 0x400;
constexpr uint32_t kCueDiffTime = 0x800;
constexpr uint32_t kCueDiffDelay = 0x1000;
uint32_t CueRecordDifferenceFlags(const CueRecord& a, const CueRecord& b, uint64_t paramMask);

// Copies into a, from b, the parts chosen for the parameters of the mask
// that a's header has.
void CueRecordMerge(CueRecord& a, const CueRecord& b, const ParamMask128& mask, bool values, bool times,
                    bool extras);

// Record 0 is the fallback; records 1..2000 hold cues. Lookups by index take
// it modulo 2000; scans run over 1..2000.
class CueRecordTable {
 public:
  static constexpr uint32_t kRecords = 2001;
  static constexpr uint32_t kIndexModulus = 2000;

  CueRecordTable() : records_(kRecords) {}

  CueRecord& At(uint32_t index) { return records_[index % kIndexModulus]; }
  // The record at the index when valid, else record 0.
  const CueRecord& RecordForIndex(uint32_t index) const;
  bool Valid(uint32_t index) const { return records_[index % kIndexModulus].valid != 0; }
  const CueSlot& Slot(uint32_t index, int param) const;
  // Direct access to any of the 2001 records (scans reach record 2000).
  CueRecord& Record(uint32_t i) { return records_.at(i); }

  // The first valid record whose cue number is above the given one; record 0
  // with the end mark set when there is none.
  const CueRecord& FirstAfter(int32_t cueNumber);
  const CueRecord& Next();
  bool AtEnd() const { return atEnd_; }
  uint32_t Current() const { return current_; }

 private:
  const CueRecord& scanFrom(uint32_t first);

  uint32_t current_ = 0;
  int32_t after_ = 0;
  bool atEnd_ = false;
  std::vector<CueRecord> records_;
};
