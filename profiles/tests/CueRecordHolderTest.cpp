/*
 * Exercises cue records from four sides: walking slots through an accessor, loading and clearing a
 * holder, comparing and merging two records, and finding records in a table. The header's
 * parameter mask decides which slots count, so the tests build a header first and then write slot
 * fields straight into the record. A lookup that finds nothing answers a null pointer, a shared
 * empty slot or record 0, depending on the function.
 */
#include "profiles/CueRecordHolder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <memory>
#include <vector>

namespace {

ProfileCueHeader Header(std::initializer_list<int> present) {
  ProfileCueHeader h{};
  for (int idx : present) h.paramBits.Set(idx);
  // The highest parameter is one past the last index set: {0, 1} gives 2.
  h.highestParam = uint8_t(h.paramBits.HighestParam());
  h.cueParamFlagSize = 1;
  h.presetParamFlagSize = 1;
  return h;
}

std::vector<uint32_t> Walk(CueRecordAccessor& a, int32_t threshold) {
  std::vector<uint32_t> seen;
  // The end is told by the address of the shared empty slot, not by its contents, because a
  // present slot may be just as empty. The accessor keeps the position, so IterateFrom has to come
  // before Index and IterateNext.
  for (const CueSlot* s = &a.IterateFrom(threshold); s != &SharedEmptyCueSlot(); s = &a.IterateNext())
    seen.push_back(a.Index());
  return seen;
}

TEST(CueRecords, IterationSkipsAbsentAndOlderSlots) {
  CueRecordHolder holder;
  holder.LoadHeader(Header({0, 2, 5, 7}));
  CueRecord& r = holder.Record();
  r.slots[0].stamp = 0;
  r.slots[2].stamp = 3;
  r.slots[5].stamp = 7;
  r.slots[7].stamp = 5;  // not above 5
  r.slots[1].stamp = 9;  // not present
  // Of the stamps 3, 7 and 5 only 7 is above 5. Index 0 is returned although its stamp is 0, so
  // the threshold does not hold it back.
  EXPECT_EQ(Walk(holder.Accessor(), 5), (std::vector<uint32_t>{0, 5}));
  EXPECT_EQ(Walk(holder.Accessor(), 0), (std::vector<uint32_t>{0, 2, 5, 7}));

  // Nothing present, an empty accessor, a damaged highest parameter.
  CueRecordHolder none;
  EXPECT_EQ(&none.Accessor().IterateFrom(0), &SharedEmptyCueSlot());
  CueRecordAccessor empty;
  EXPECT_EQ(&empty.IterateFrom(0), &SharedEmptyCueSlot());
  EXPECT_EQ(empty.Record(), nullptr);
  EXPECT_EQ(empty.Slot(0), nullptr);
  // With every mask bit set and a highest parameter of 255 the walk must still stop after
  // kCueParamSlots steps.
  ProfileCueHeader wild{};
  std::memset(static_cast<void*>(&wild.paramBits), 0xFF, sizeof wild.paramBits);
  wild.highestParam = 255;
  holder.LoadHeader(wild);
  EXPECT_EQ(Walk(holder.Accessor(), 0).size(), size_t(kCueParamSlots));
}

TEST(CueRecords, HolderOperations) {
  CueRecordHolder h;
  const ProfileCueHeader header = Header({0, 1});
  h.ClearAndLoad(header);
  EXPECT_TRUE(h.Loaded());
  // Loaded and valid are separate: ClearAndLoad leaves the holder loaded with a record that is not
  // valid, LoadHeader the reverse.
  EXPECT_EQ(h.Record().valid, 0);
  h.LoadHeader(header);
  EXPECT_FALSE(h.Loaded());
  EXPECT_EQ(h.Record().valid, 1);
  h.Record().slots[1].value = 9;
  h.Record().cueNumber = 4;
  EXPECT_EQ(h.Accessor().Slot(1)->value, 9);
  // For an index outside the header the accessor answers null, while CueRecordSlot answers the
  // shared empty slot.
  EXPECT_EQ(h.Accessor().Slot(2), nullptr);
  EXPECT_EQ(&CueRecordSlot(h.Record(), 2), &SharedEmptyCueSlot());
  h.ClearKeepHeader();
  EXPECT_EQ(h.Record().slots[1].value, 0);
  EXPECT_EQ(h.Record().cueNumber, 0);
  EXPECT_EQ(h.Record().header.highestParam, 2);
  h.Clear();
  EXPECT_EQ(h.Record().header.highestParam, 0);
}

TEST(CueRecords, ValueAndValuesMask) {
  CueRecord r;
  r.header = Header({0, 1, 2, 3, 18, 20});
  r.slots[0].flags = kCueSlotValue;
  r.slots[0].value = 200;
  r.slots[1].presetRef = 12;  // a preset reference counts
  r.slots[2].flags = kCueSlotOwnTiming;
  r.slots[2].timingKind = 2;
  r.slots[2].timing[0] = 55;
  // This alone puts index 18 into the mask, though its slot is empty. Index 3 is in the header
  // with nothing set and stays out.
  r.extraPresent = 1;
  r.slots[20].presetRef = 1000;  // not a preset number
  const ParamMask128 mask = CueRecordValuesMask(r);
  for (int idx = 0; idx < kCueParamSlots; ++idx)
    EXPECT_EQ(mask.Test(idx), idx == 0 || idx == 1 || idx == 2 || idx == 18) << idx;
  // Parameter numbers count from 1 here: number 1 reads slot 0, number 3 the timing of slot 2.
  // Number 0, a number past the slots and a slot without its own timing give 0.
  EXPECT_EQ(CueRecordValue(r, 1, false), 200);
  EXPECT_EQ(CueRecordValue(r, 3, true), 55);
  EXPECT_EQ(CueRecordValue(r, 1, true), 0);
  EXPECT_EQ(CueRecordValue(r, 0, false), 0);
  EXPECT_EQ(CueRecordValue(r, 200, false), 0);
}

TEST(CueRecords, DifferencesAndMerge) {
  CueRecord a, b;
  a.header = Header({0, 1, 3, 18, 30});
  b.header = Header({0, 1, 3, 18, 40});
  // Record fade times that differ only in form are equal.
  a.recordFadeTime = 0x4000 + 100;  // 100 hundredths
  b.recordFadeTime = 0x8001;        // one second
  // Focus data has no slot value of its own to compare; a difference in it is reported at index 3.
  b.focusPresent = 1;
  b.slots[1].flags = kCueSlotValue;
  b.slots[1].value = 5;
  b.slots[1].time = 0x4010;
  b.slots[0].timingKind = 1;

  auto bits = [](const ParamMask128& m) {
    std::vector<int> out;
    for (int i = 0; i < kCueParamSlots; ++i)
      if (m.Test(i)) out.push_back(i);
    return out;
  };
  // Indices 30 and 40 are in one header only, so they are reported whichever switch is on. The
  // switches add values (1 and 3), times (1) and the timing kind (0).
  EXPECT_EQ(bits(CueRecordDifferenceMask(a, b, true, false, false)), (std::vector<int>{1, 3, 30, 40}));
  EXPECT_EQ(bits(CueRecordDifferenceMask(a, b, false, true, false)), (std::vector<int>{1, 30, 40}));
  EXPECT_EQ(bits(CueRecordDifferenceMask(a, b, false, false, true)), (std::vector<int>{0, 30, 40}));
  // The record delay is reported at index 0 of the time comparison.
  b.recordDelay = 0x8001;
  EXPECT_TRUE(CueRecordDifferenceMask(a, b, false, true, false).Test(0));

  // Bit 3 is not set, yet the focus difference is still among the flags.
  const uint64_t params = (1u << 0) | (1u << 1) | (1ull << 40);
  EXPECT_EQ(CueRecordDifferenceFlags(a, b, params), kCueDiffHeader | kCueDiffFocus | kCueDiffRecordDelay |
                                                        kCueDiffValueFlag | kCueDiffFlags2OrKind |
                                                        kCueDiffValue | kCueDiffTime);
  EXPECT_EQ(CueRecordDifferenceFlags(a, a, ~uint64_t{0}), 0u);

  // Merge parameter 1 only: its value and time come over, the focus data
  // (index 3 not in the mask) and index 40 (not in a's header) stay.
  ParamMask128 one;
  one.Set(1);
  one.Set(40);
  b.slots[40].value = 9;
  CueRecordMerge(a, b, one, true, true, true);
  EXPECT_EQ(a.slots[1].value, 5);
  EXPECT_EQ(a.slots[1].flags, kCueSlotValue);
  EXPECT_EQ(a.slots[1].time, 0x4010);
  EXPECT_EQ(a.focusPresent, 0);
  EXPECT_EQ(a.slots[40].value, 0);
  EXPECT_EQ(a.recordDelay, 0);
  one.Set(3);
  one.Set(0);
  // Bits 3 and 0 now bring over the focus data and the record delay that the first merge left
  // alone.
  CueRecordMerge(a, b, one, true, true, false);
  EXPECT_EQ(a.focusPresent, 1);
  EXPECT_EQ(a.recordDelay, 0x8001);
  EXPECT_EQ(a.slots[0].timingKind, 0);  // extras not asked for
}

TEST(CueRecords, TableByIndexAndByCueNumber) {
  auto table = std::make_unique<CueRecordTable>();
  // Marks record 0, so that a lookup falling back to it can be recognised.
  table->At(0).cueNumber = -1;
  for (uint32_t i : {3u, 7u}) {
    table->At(i).valid = 1;
    table->At(i).cueNumber = int32_t(i * 10);
  }
  table->Record(2000).valid = 1;  // reached only by the scans
  table->Record(2000).cueNumber = 500;
  table->At(5).cueNumber = 60;  // not valid: skipped
  table->At(3).header = Header({4});
  table->At(3).slots[4].value = 44;

  // Index 2003 reads the same record as index 3, and 2007 the same as 7.
  EXPECT_EQ(&table->RecordForIndex(2003), &table->At(3));
  EXPECT_TRUE(table->Valid(2007));
  EXPECT_EQ(table->RecordForIndex(5).cueNumber, -1);  // invalid: record 0
  EXPECT_EQ(table->Slot(2003, 4).value, 44);

  std::vector<int32_t> numbers;
  // The loop has to ask AtEnd, because past the last match the scan returns record 0, not null.
  for (const CueRecord* r = &table->FirstAfter(25); !table->AtEnd(); r = &table->Next())
    numbers.push_back(r->cueNumber);
  EXPECT_EQ(numbers, (std::vector<int32_t>{30, 70, 500}));
  EXPECT_EQ(table->Current(), 0u);
  EXPECT_EQ(&table->FirstAfter(500), &table->Record(0));
  EXPECT_TRUE(table->AtEnd());
}

}  // namespace
