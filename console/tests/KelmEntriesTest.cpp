/*
 * Checks the byte form of parameter values: entries written from the active record, read back into
 * it or skipped, and the shorter reports of changed state. Reader and writer share a cursor over a
 * block owned by the caller, and overflow is recorded on that cursor as well as returned as 0. An
 * entry begins with a flags byte that says which fields follow, so its length varies and a reader
 * must consume exactly what was written. Delay and fade are compared with the previous entry's
 * times, which makes the order of entries matter.
 */
#include <gtest/gtest.h>

#include <vector>

#include "console/BufferStream.h"
#include "console/tests/ConsoleLogRecorder.h"
#include "console/tests/KelmRig.h"

using namespace kelm;
using kelmtest::Rig;

namespace {

struct Entries : Rig {
  // A caller block exactly as large as asked, so the sanitizer sees any
  // byte read or written past it.
  std::vector<uint8_t> bytes;
  // Each call refills the same vector, so a cursor from an earlier call must not be used after the
  // next one. The size must fit in 16 bits.
  std::unique_ptr<VByteCursor> Cursor(size_t size) {
    bytes.assign(size, 0);
    return std::make_unique<VByteCursor>(bytes.data(), static_cast<uint16_t>(size), true);
  }
  size_t Written(const VByteCursor& c) const { return static_cast<size_t>(c.cursor - c.block); }
};

TEST_F(Entries, LevelsKeepTheirHighBitsInTheFlagsAndWideLevelsTakeAWord) {
  auto c = Cursor(64);
  param->activeRecord->level = 0x2A5;
  ASSERT_EQ(param->WriteValueEntry(*c, 0), 1);
  EXPECT_EQ(Written(*c), 2u);
  // A level such as 0x2A5 is split: its bits 8 and 9 go to the low bits of the flags, and 0xA5
  // fills the level byte.
  EXPECT_EQ(bytes[0] & 0x03, 2);
  EXPECT_EQ(bytes[1], 0xA5);

  Build(1, 20, 65535);
  c = Cursor(64);
  param->activeRecord->level = 0x1234;
  ASSERT_EQ(param->WriteValueEntry(*c, 0), 1);
  EXPECT_EQ(Written(*c), 3u);
  // A wide level is written in full, high byte first, so the two flag bits stay clear.
  EXPECT_EQ(bytes[0] & 0x03, 0);
  EXPECT_EQ(bytes[1], 0x12);
  EXPECT_EQ(bytes[2], 0x34);
}

TEST_F(Entries, RepeatedAndNoTimesAreFlaggedNotWritten) {
  auto c = Cursor(64);
  ParamValueRecord& r = *param->activeRecord;
  r.level = 10;
  r.delay = 0x4032;
  r.fade = 0x4064;
  param->WriteValueEntry(*c, 1);
  EXPECT_EQ(Written(*c), 6u);  // flags, level, delay, fade
  EXPECT_EQ(bytes[0] & 0x3C, 0);
  const size_t second = Written(*c);
  param->WriteValueEntry(*c, 1);
  // 0x04 marks a repeated delay and 0x10 a repeated fade, leaving just the flags and level bytes.
  EXPECT_EQ(bytes[second] & 0x3C, 0x04 | 0x10);
  EXPECT_EQ(Written(*c), second + 2);

  r.delay = kTaggedNoTime;
  r.fade = 0x4065;
  const size_t third = Written(*c);
  param->WriteValueEntry(*c, 1);
  // 0x08 marks no delay. The fade differs by one step, so it is written again: flags, level and
  // two bytes of time.
  EXPECT_EQ(bytes[third] & 0x3C, 0x08);
  EXPECT_EQ(Written(*c), third + 4);
}

TEST_F(Entries, OnlyPresetNumbersUpTo1000AreWrittenAsReferences) {
  struct Case {
    uint16_t presetRef;
    bool asPreset;
    uint16_t number;
  } cases[] = {{1000, true, 1000}, {1001, false, 0}, {0x8000 | 300, true, 300}, {0, false, 0}};
  // A preset number takes the place of the level and uses the same ten bits: 1000 is 3 * 256 +
  // 232. The top bit of the reference is dropped on writing, so 0x8000 | 300 goes out as 300.
  for (const Case& k : cases) {
    auto c = Cursor(64);
    param->activeRecord->level = 77;
    param->activeRecord->presetRef = k.presetRef;
    param->WriteValueEntry(*c, 1);
    EXPECT_EQ((bytes[0] & 0x40) != 0, k.asPreset) << k.presetRef;
    if (k.asPreset)
      EXPECT_EQ(((bytes[0] & 3) << 8) | bytes[1], k.number);
    else
      EXPECT_EQ(bytes[1], 77);
  }
}

TEST_F(Entries, AWrittenEntryReadsBackIntoAFreshParameter) {
  auto c = Cursor(64);
  ParamValueRecord& r = *param->activeRecord;
  r.level = 180;
  r.delay = 0x4005;
  r.fade = 0x8003;
  r.effect.kind = kEffectWave;
  r.effect.basePeriod = r.effect.period = 750;
  r.effect.baseSize = r.effect.size = 40;
  r.effect.startPhase = 90;
  r.effect.flags = kEffectBackwards;
  ASSERT_EQ(param->WriteValueEntry(*c, 1), 1);
  const size_t length = Written(*c);

  Build(8, 10);
  // The cursor ends exactly where the entry does, so reading one byte too many would overflow.
  VByteCursor in(bytes.data(), static_cast<uint16_t>(length), true);
  // The second argument ends up as the record's cue reference.
  ASSERT_EQ(param->ReadValueEntry(in, 12, true), 1);
  EXPECT_EQ(in.cursor, in.block + length);
  const ParamValueRecord& got = *param->activeRecord;
  EXPECT_EQ(got.level, 180);
  EXPECT_EQ(got.delay, 0x4005);
  EXPECT_EQ(got.fade, 0x8003);
  EXPECT_EQ(got.effect.kind, kEffectWave);
  EXPECT_EQ(got.effect.period, 750);
  EXPECT_EQ(got.effect.size, 40);
  EXPECT_EQ(got.effect.startPhase, 90);
  EXPECT_EQ(got.effect.flags, kEffectBackwards);
  EXPECT_EQ(got.cueRef, 12);
}

TEST_F(Entries, AFullCursorOverflowsAndWritesNothing) {
  auto c = Cursor(4);
  c->cursor = c->block + 4;
  EXPECT_EQ(param->WriteValueEntry(*c, 1), 0);
  EXPECT_EQ(c->overflow, 1);
  // The cursor has not moved either, so nothing counts as written.
  EXPECT_EQ(c->cursor, c->block + 4);
}

// Every cut of a full entry (flags, level, delay, fade, effect) is refused
// without touching the parameter or reading past the block.
TEST_F(Entries, TruncatedEntriesLeaveTheParameterAlone) {
  ConsoleLogRecorder log;
  const uint8_t full[] = {0x80, 200, 0x40, 0x05, 0x40, 0x64, 2, 0x02, 0xEE, 0x00, 0x28, 0x00, 0x5A};
  // A level the entry does not contain, so a partial read would show.
  param->activeRecord->level = 33;
  for (size_t cut = 0; cut < sizeof full; ++cut) {
    std::vector<uint8_t> block(full, full + cut);
    VByteCursor in(block.data(), static_cast<uint16_t>(cut), true);
    EXPECT_EQ(param->ReadValueEntry(in, 1, true), 0) << cut;
    EXPECT_EQ(in.overflow, 1) << cut;
    // After a truncated entry the cursor stands at the end, so a loop over entries stops instead
    // of reading on from the middle of one.
    EXPECT_EQ(in.BytesLeft(), 0u) << cut;
    EXPECT_EQ(param->activeRecord->level, 33) << cut;
    EXPECT_EQ(param->activeRecord->effect.kind, kEffectNone) << cut;
  }
  std::vector<uint8_t> block(full, full + sizeof full);
  VByteCursor in(block.data(), sizeof full, true);
  EXPECT_EQ(param->ReadValueEntry(in, 1, true), 1);
  EXPECT_EQ(param->activeRecord->level, 200);
  EXPECT_GE(log.count("truncated"), 1);
}

TEST_F(Entries, EffectKindsAndSizesAreBounded) {
  const uint8_t entry[] = {0x80, 50, 9, 0x01, 0xF4, 0x7F, 0xFF, 0x00, 0x00};
  VByteCursor in(const_cast<uint8_t*>(entry), sizeof entry, true);
  gPlaybackContext.applyEffects = 0;  // a kind-6 block is taken anyway
  ASSERT_EQ(param->ReadPresetEntry(in, 4, 0, false), 1);
  EXPECT_EQ(param->activeRecord->effect.kind, kEffectKeep);
  // A size beyond the limit is cut to 1024 rather than refused.
  EXPECT_EQ(param->activeRecord->effect.size, 1024);
  EXPECT_EQ(param->activeRecord->presetRef, 4);
}

TEST_F(Entries, AnEffectForAParameterWithoutEffectsIsBogusButConsumed) {
  param->hasEffects = 0;
  const uint8_t entry[] = {0x80 | 0x08 | 0x20, 50, 2, 0x01, 0xF4, 0x00, 0x10, 0x00, 0x00, 0x40, 60};
  VByteCursor in(const_cast<uint8_t*>(entry), sizeof entry, true);
  ASSERT_EQ(param->ReadValueEntry(in, 3, false), 1);
  // The effect bytes are counted as bogus and dropped, yet the level of the same entry is still
  // taken.
  EXPECT_EQ(gBogusEffectData, 1);
  EXPECT_EQ(param->activeRecord->effect.kind, kEffectNone);
  EXPECT_EQ(param->activeRecord->level, 50);
  // The next entry starts where the first one ended.
  ASSERT_EQ(param->SkipValueEntry(in), 1);
  EXPECT_EQ(in.BytesLeft(), 0u);
}

TEST_F(Entries, StateChangesAreWrittenOnlyWhenSomethingChanged) {
  auto c = Cursor(128);
  param->WriteStateChange(*c);  // what construction left to report
  const size_t start = Written(*c);

  // A goal that becomes pending is reported once, then only bits 8 and 9
  // are left and nothing is written.
  param->goalPending = 1;
  EXPECT_EQ(param->WriteStateChange(*c), 1);
  const size_t second = Written(*c);
  // A report without a value is two bytes of flags. A changed output adds its level, which makes
  // the next one three.
  EXPECT_EQ(second, start + 2);
  EXPECT_EQ(param->WriteStateChange(*c), 0);
  EXPECT_EQ(Written(*c), second);
  // The pending bit stays remembered after its report, and by itself it does not cause another.
  // The next real report clears it.
  EXPECT_EQ(param->changeFlags, kChangeGoalPending);

  param->currentOutput = 99;
  ASSERT_EQ(param->WriteStateChange(*c), 1);
  ASSERT_EQ(Written(*c), second + 3);
  EXPECT_EQ(bytes[second + 1] & kChangeOutput, kChangeOutput);
  EXPECT_EQ(bytes[second + 2], 99);
  EXPECT_EQ(param->changeFlags, 0);
  EXPECT_EQ(param->WriteStateChange(*c), 0);
}

}  // namespace
