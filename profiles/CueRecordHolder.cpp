/*
 * Keeps cue records in memory and answers questions about them: which slots are present, which
 * hold something, where two records differ, and what to copy from one to the other. A header's
 * parameter bits decide whether a slot counts, and lookups that find nothing return a shared empty
 * object instead of failing. Walks are stateful: a starting call sets the threshold and the next
 * calls continue from the stored index, in an accessor over slots as in the table over records.
 * Comparing and merging treat focus, extra data and record times as record-level data tied to
 * particular parameters.
 */
#include "profiles/CueRecordHolder.h"

#include <algorithm>
#include <cstring>

#include "console/TaggedTime.h"

namespace {

// Never written: empty accessors hand out neither the record nor its slots.
CueRecord& emptyRecord() {
  // Built on the first call and never deleted, so references to it stay valid until the process
  // ends, even during static destruction.
  static CueRecord* const record = new CueRecord();
  return *record;
}

constexpr uint16_t kMaxPresetNumber = 999;

bool hasPreset(const CueSlot& s) {
  // 0 means no preset; 1 and 999 both count, 1000 does not.
  return s.presetRef >= 1 && s.presetRef <= kMaxPresetNumber;
}

bool sameFocus(const CueRecord& a, const CueRecord& b) {
  return std::equal(std::begin(a.focus), std::end(a.focus), std::begin(b.focus));
}
bool sameExtra(const CueRecord& a, const CueRecord& b) {
  return std::memcmp(a.extra, b.extra, kCueExtraBytes) == 0;
}
bool sameTiming(const CueSlot& a, const CueSlot& b) {
  return a.timingKind == b.timingKind && std::equal(std::begin(a.timing), std::end(a.timing), b.timing);
}
bool sameTagged(uint16_t a, uint16_t b) {
  // Normalised first, so two encodings of the same time compare equal.
  return NormalizeTaggedTime(a) == NormalizeTaggedTime(b);
}

}  // namespace

const CueRecord& SharedEmptyCueRecord() {
  return emptyRecord();
}

const CueSlot& SharedEmptyCueSlot() {
  // There is a single instance, and walks signal their end with its address, so callers compare
  // pointers and not contents.
  static const CueSlot* const slot = new CueSlot();
  return *slot;
}

// ---- Accessor ----

CueRecordAccessor::CueRecordAccessor() : record_(&emptyRecord()), empty_(1) {}

// record_ is never null: a null argument selects the shared empty record, which lets scanFrom read
// the header without a check.
CueRecordAccessor::CueRecordAccessor(CueRecord* record)
    : record_(record ? record : &emptyRecord()), empty_(record ? 0 : 1) {}

CueSlot* CueRecordAccessor::Slot(int index) const {
  // The range is checked before the bit test, so a bad index never reaches the mask or the array.
  if (empty_ || index < 0 || index >= kCueParamSlots || !record_->header.paramBits.Test(index)) return nullptr;
  return &record_->slots[index];
}

const CueSlot& CueRecordAccessor::IterateFrom(int32_t threshold) {
  threshold_ = threshold;
  return scanFrom(0);
}

const CueSlot& CueRecordAccessor::IterateNext() {
  // After the end index_ equals the upper bound, so further calls find nothing and return the
  // empty slot again.
  return scanFrom(index_ + 1);
}

const CueSlot& CueRecordAccessor::scanFrom(uint32_t first) {
  const ProfileCueHeader& h = record_->header;
  const uint32_t highest = static_cast<uint32_t>(CueHighestParam(h));
  for (uint32_t i = first; i < highest; ++i) {
    if (!h.paramBits.Test(int(i))) continue;
    const CueSlot& s = record_->slots[i];
    // With threshold 5, stamps 0 and 6 are returned and 3 and 5 are skipped; with threshold 0
    // nothing is skipped.
    if (s.stamp == 0 || threshold_ == 0 || s.stamp > threshold_) {
      index_ = i;
      return s;
    }
  }
  index_ = highest;
  return SharedEmptyCueSlot();
}

// ---- Holder ----

void CueRecordHolder::Clear() {
  record_ = CueRecord{};
  loaded_ = 0;
  // The record keeps its address; building the accessor anew resets its index and threshold.
  accessor_ = CueRecordAccessor(&record_);
}

void CueRecordHolder::LoadHeader(const ProfileCueHeader& header) {
  // Wipes the record before the header is copied, so the argument must not refer to this holder's
  // own header.
  Clear();
  record_.header = header;
  record_.valid = 1;
}

void CueRecordHolder::ClearAndLoad(const ProfileCueHeader& header) {
  // Unlike LoadHeader, this leaves valid cleared and the accessor where it was; start a new walk
  // with IterateFrom.
  record_ = CueRecord{};
  record_.header = header;
  loaded_ = 1;
}

void CueRecordHolder::ClearKeepHeader() {
  // Copied out first because the next line wipes the header along with the rest.
  const ProfileCueHeader header = record_.header;
  record_ = CueRecord{};
  record_.header = header;
  loaded_ = 0;
  accessor_ = CueRecordAccessor(&record_);
}

void CueRecordHolder::CopyFrom(const CueRecord& other) {
  // The accessor still points at this record but keeps its old index, so an IterateNext would
  // continue midway through the new contents.
  record_ = other;
  loaded_ = 0;
}

// ---- Record queries ----

const CueSlot& CueRecordSlot(const CueRecord& r, int index) {
  if (index < 0 || index >= kCueParamSlots || !r.header.paramBits.Test(index)) return SharedEmptyCueSlot();
  return r.slots[index];
}

uint16_t CueRecordValue(const CueRecord& r, int paramID, bool timing) {
  // Ids start at 1 and indexes at 0. Id 0 becomes index -1, which yields the empty slot and so the
  // value 0.
  const CueSlot& s = CueRecordSlot(r, paramID - 1);
  if (!timing) return s.value;
  return s.timingKind != 0 ? s.timing[0] : 0;
}

ParamMask128 CueRecordValuesMask(const CueRecord& r) {
  ParamMask128 mask;
  // The accessor takes a non-const pointer, but this walk only reads.
  CueRecordAccessor walk(const_cast<CueRecord*>(&r));
  for (const CueSlot* s = &walk.IterateFrom(0); s != &SharedEmptyCueSlot(); s = &walk.IterateNext()) {
    const int idx = int(walk.Index());
    bool holds;
    // The preset test comes first, so a focus slot with preset 12 counts even when focusPresent is
    // 0. Without a preset, focus and extra data go by the record's flags, not the slot's.
    if (hasPreset(*s))
      holds = true;
    else if (idx == kCueFocusIndex)
      holds = r.focusPresent != 0;
    else if (idx == kCueExtraIndex)
      holds = r.extraPresent != 0;
    else
      holds = (s->flags & (kCueSlotValue | kCueSlotOwnTiming)) != 0;
    if (holds) mask.Set(idx);
  }
  return mask;
}

ParamMask128 CueRecordDifferenceMask(const CueRecord& a, const CueRecord& b, bool values, bool times,
                                     bool extras) {
  ParamMask128 mask;
  if (values) {
    // Data is compared only when both records have it; leftovers behind a cleared flag make no
    // difference. The bit is set whether or not either header has the parameter.
    if (a.focusPresent != b.focusPresent || (a.focusPresent && !sameFocus(a, b))) mask.Set(kCueFocusIndex);
    if (a.extraPresent != b.extraPresent || (a.extraPresent && !sameExtra(a, b))) mask.Set(kCueExtraIndex);
  }
  if (times &&
      (!sameTagged(a.recordFadeTime, b.recordFadeTime) || !sameTagged(a.recordDelay, b.recordDelay)))
    mask.Set(kCueIntensityIndex);
  for (int idx = 0; idx < kCueParamSlots; ++idx) {
    const bool inA = CueParamPresent(a.header, idx), inB = CueParamPresent(b.header, idx);
    if (!inA && !inB) continue;
    // A parameter that just one record has counts as different whatever the three switches say.
    if (inA != inB) {
      mask.Set(idx);
      continue;
    }
    const CueSlot& x = a.slots[idx];
    const CueSlot& y = b.slots[idx];
    bool differs = false;
    if (values && idx != kCueFocusIndex && idx != kCueExtraIndex) {
      const bool setX = x.flags & kCueSlotValue, setY = y.flags & kCueSlotValue;
      // Values matter only when both are set: 3 against 7 with both flags clear is no difference.
      // Preset references are compared regardless.
      differs |= setX != setY || (setX && x.value != y.value) || x.presetRef != y.presetRef;
    }
    if (times) differs |= !sameTagged(x.time, y.time) || !sameTagged(x.delay, y.delay);
    if (extras) differs |= !sameTiming(x, y);
    if (differs) mask.Set(idx);
  }
  return mask;
}

uint32_t CueRecordDifferenceFlags(const CueRecord& a, const CueRecord& b, uint64_t paramMask) {
  uint32_t flags = 0;
  if (std::memcmp(&a.header, &b.header, sizeof a.header) != 0) flags |= kCueDiffHeader;
  // Stricter than the mask version: the focus data is compared even when both flags are clear.
  if (a.focusPresent != b.focusPresent || !sameFocus(a, b)) flags |= kCueDiffFocus;
  if (a.extraPresent != b.extraPresent) flags |= kCueDiffExtraFlag;
  if (!sameExtra(a, b)) flags |= kCueDiffExtraData;
  if (!sameTagged(a.recordFadeTime, b.recordFadeTime)) flags |= kCueDiffRecordFade;
  if (!sameTagged(a.recordDelay, b.recordDelay)) flags |= kCueDiffRecordDelay;
  for (int idx = 0; idx < kCueParamSlots; ++idx) {
    // Slot indexes end at 58, so the shift stays within the 64 bits of the mask.
    if (!((paramMask >> idx) & 1)) continue;
    if (!CueParamPresent(a.header, idx) || !CueParamPresent(b.header, idx)) continue;
    const CueSlot& x = a.slots[idx];
    const CueSlot& y = b.slots[idx];
    if ((x.flags ^ y.flags) & kCueSlotValue) flags |= kCueDiffValueFlag;
    if (x.flags2 != y.flags2 || x.timingKind != y.timingKind) flags |= kCueDiffFlags2OrKind;
    // The three timing entries are reported with the field they accompany: 0 with the value, 1
    // with the time, 2 with the delay. Equal times with timing[1] at 10 and 20 still give
    // kCueDiffTime.
    if (x.value != y.value || x.timing[0] != y.timing[0]) flags |= kCueDiffValue;
    if (!sameTagged(x.time, y.time) || x.timing[1] != y.timing[1]) flags |= kCueDiffTime;
    if (!sameTagged(x.delay, y.delay) || x.timing[2] != y.timing[2]) flags |= kCueDiffDelay;
  }
  return flags;
}

void CueRecordMerge(CueRecord& a, const CueRecord& b, const ParamMask128& mask, bool values, bool times,
                    bool extras) {
  // Only a's header is asked, and the merge never changes it, so no parameter is added to or
  // removed from a.
  auto chosen = [&](int idx) { return mask.Test(idx) && CueParamPresent(a.header, idx); };
  if (values) {
    if (chosen(kCueFocusIndex)) {
      a.focusPresent = b.focusPresent;
      std::copy(std::begin(b.focus), std::end(b.focus), a.focus);
    }
    if (chosen(kCueExtraIndex)) {
      a.extraPresent = b.extraPresent;
      std::memcpy(a.extra, b.extra, kCueExtraBytes);
    }
  }
  if (times && chosen(kCueIntensityIndex)) {
    a.recordFadeTime = b.recordFadeTime;
    a.recordDelay = b.recordDelay;
  }
  for (int idx = 0; idx < kCueParamSlots; ++idx) {
    if (!chosen(idx)) continue;
    CueSlot& x = a.slots[idx];
    const CueSlot& y = b.slots[idx];
    // Focus and extra data were copied at record level above; their slots still take part in the
    // times and extras below.
    if (values && idx != kCueFocusIndex && idx != kCueExtraIndex) {
      // Moves the value bit alone; a's other flag bits stay.
      x.flags = static_cast<uint8_t>((x.flags & ~kCueSlotValue) | (y.flags & kCueSlotValue));
      x.value = y.value;
      x.wordBeforeRef = y.wordBeforeRef;
      x.presetRef = y.presetRef;
      x.wordAfterRef = y.wordAfterRef;
    }
    if (times) {
      x.time = y.time;
      x.delay = y.delay;
    }
    if (extras) {
      x.timingKind = y.timingKind;
      std::copy(std::begin(y.timing), std::end(y.timing), x.timing);
    }
  }
}

// ---- Table ----

const CueRecord& CueRecordTable::RecordForIndex(uint32_t index) const {
  // Index 2000 wraps to record 0 and 2001 to record 1, so record 2000 is out of reach here.
  const CueRecord& r = records_[index % kIndexModulus];
  return r.valid ? r : records_[0];
}

const CueSlot& CueRecordTable::Slot(uint32_t index, int param) const {
  return CueRecordSlot(records_[index % kIndexModulus], param);
}

const CueRecord& CueRecordTable::FirstAfter(int32_t cueNumber) {
  after_ = cueNumber;
  return scanFrom(1);
}

const CueRecord& CueRecordTable::Next() {
  // The end is sticky until FirstAfter is called. Since current_ is 0 there, scanning on would
  // start again at record 1.
  if (atEnd_) return records_[0];
  return scanFrom(current_ + 1);
}

const CueRecord& CueRecordTable::scanFrom(uint32_t first) {
  for (uint32_t i = first; i < kRecords; ++i) {
    // Records come in table order, not sorted by cue number; after_ is a filter that stays fixed
    // for the whole walk.
    if (records_[i].valid && records_[i].cueNumber > after_) {
      current_ = i;
      atEnd_ = false;
      return records_[i];
    }
  }
  current_ = 0;
  atEnd_ = true;
  return records_[0];
}
