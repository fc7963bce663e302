/*
 * Pins the byte layout of stored cue parameters and the limits the reader keeps. A record goes
 * through WriteCueParamBlock and then, on the same stream, WriteCuePresetRefs; ReadCueParamBlock
 * takes both parts back in one call. Both sides need the same header, since its masks and flag
 * sizes decide which parameters are present and how wide values and references are. Exact byte
 * vectors fix the format, a random test covers combinations, and cut or damaged input checks the
 * bounds. WritePresetValues writes a separate form with a length byte of its own.
 */
#include "console/CueParamBlock.h"

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <random>
#include <vector>

#include "console/BufferStream.h"
#include "console/ConsoleLibrary.h"
#include "testkit/SystemLogCapture.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A header whose present parameters are the given indexes.
ProfileCueHeader Header(std::initializer_list<int> present, int cueFlagSize = 1, int presetFlagSize = 1) {
  ProfileCueHeader h{};
  h.profileNumber = 7;
  for (int idx : present) h.paramBits.Set(idx);
  h.highestParam = uint8_t(h.paramBits.HighestParam());
  h.cueParamFlagSize = cueFlagSize;
  h.presetParamFlagSize = presetFlagSize;
  return h;
}

CueRecord RecordWith(const ProfileCueHeader& h) {
  CueRecord r;
  r.header = h;
  return r;
}

// Streams hold a reference while in use, so tests keep them on the heap.
struct Out {
  VOBufferStream* s = new VOBufferStream(100);
  Out() { s->AddRef(); }
  ~Out() { s->Release(); }
  Bytes bytes() const { return Bytes(s->Data(), s->Data() + s->Length()); }
};
struct In {
  // Declared before s, which is constructed from this vector's buffer and size; members are
  // initialised in declaration order. An In must not be copied, as both copies would release the
  // same stream.
  Bytes data;
  VIBufferStream* s;
  explicit In(Bytes b) : data(std::move(b)), s(new VIBufferStream(data.data(), uint32_t(data.size()))) {
    s->AddRef();
  }
  ~In() { s->Release(); }
};

Bytes Block(const CueRecord& r) {
  Out out;
  WriteCueParamBlock(r, *out.s);
  return out.bytes();
}
Bytes BlockAndRefs(const CueRecord& r) {
  Out out;
  WriteCueParamBlock(r, *out.s);
  WriteCuePresetRefs(r, *out.s);
  return out.bytes();
}
// Passes the stored size as the limit. The answer is 0 when the block was read to its end, and the
// position reached when the limit cut it short.
CueRecord ReadBack(const ProfileCueHeader& h, const Bytes& bytes, uint32_t* answer = nullptr) {
  In in(bytes);
  CueRecord r = RecordWith(h);
  const uint32_t a = ReadCueParamBlock(*in.s, r, uint32_t(bytes.size()));
  if (answer) *answer = a;
  return r;
}

TEST(CueParamBlock, IntensityAloneCodesItsZeroTimesInTheCodeByte) {
  CueRecord r = RecordWith(Header({0}));
  r.slots[0].value = 500;
  const Bytes block = Block(r);
  // 500 is 0x1F4: 0xF4 follows the code byte, and bits 8-9 (value 1) go into its lowest bits,
  // giving 0x3C | 1. The four bits of 0x3C cover the two slot times and the two record times, all
  // 0, so no time word is stored. The slot's flags were left at 0: this writer goes by paramBits,
  // not by kCueSlotValue.
  EXPECT_EQ(block, (Bytes{0x00, 0x3D, 0xF4}));
  const CueRecord back = ReadBack(r.header, block);
  EXPECT_EQ(back.slots[0].value, 500);
  EXPECT_EQ(back.slots[0].flags, kCueSlotValue);
}

TEST(CueParamBlock, IntensityOf254EndsTheBlock) {
  CueRecord r = RecordWith(Header({0, 1}));
  r.slots[0].value = kCueEndIntensity;
  r.slots[1].value = 77;
  r.slots[1].presetRef = 1500;  // a reference above 1000 would follow the block
  r.header.twoBytePaletteBits.Set(1);
  const Bytes bytes = BlockAndRefs(r);
  EXPECT_EQ(bytes, (Bytes{0x00, 0x3C, 0xFE}));  // 254: bits 8-9 clear
  // Whatever follows the Intensity is not read.
  Bytes withMore = bytes;
  withMore.insert(withMore.end(), {0x3C, 0x55, 0x01, 0x01, 0xF4});
  // Starts at 1 so that the 0 expected below has to come from the reader.
  uint32_t answer = 1;
  const CueRecord back = ReadBack(r.header, withMore, &answer);
  EXPECT_EQ(answer, 0u);
  EXPECT_EQ(back.slots[1].flags, 0);
  EXPECT_EQ(back.slots[1].presetRef, 0);
}

TEST(CueParamBlock, TimingIsCodedAgainstTheIntensityAndRoundTrips) {
  ProfileCueHeader h = Header({0, 1, 2});
  h.cuePresetTwoByteValueBits.Set(1);  // pan: a 16-bit value
  CueRecord r = RecordWith(h);
  r.slots[0].value = 255;
  r.slots[0].delay = 0x4010;
  r.slots[0].time = 0x4020;
  // A time equal to one of the Intensity's becomes a bit in the code byte, and only a differing
  // one costs a two-byte word. 0x4010 is used by three fields here and stored once.
  r.recordFadeTime = 0x4010;  // the Intensity's delay
  r.recordDelay = 0x8003;     // its own word
  r.slots[1].value = 0x1234;
  r.slots[1].delay = 0x4010;  // the Intensity's: bit 0x04, no word
  r.slots[1].time = 0x4030;
  r.slots[2].value = 0x2AB;
  r.slots[2].flags = kCueSlotOwnTiming;
  r.slots[2].timingKind = 3;
  r.slots[2].timing[0] = 10, r.slots[2].timing[1] = 20, r.slots[2].timing[2] = 30;
  r.slots[2].time = 0x4020;  // the Intensity's time: bit 0x10

  const Bytes block = Block(r);
  const Bytes expected = {
      0x00,                                      // no focus data
      0x04, 0xFF, 0x40, 0x10, 0x40, 0x20,        // Intensity: fade = its delay (0x04)
      0x80, 0x03,                                // its record delay
      0x04, 0x12, 0x34, 0x40, 0x30,              // pan: same delay, word value, time
      0x80 | 0x10 | 0x08 | 0x02, 0xAB,           // tilt: own timing, same time, no delay
      0x03, 0x00, 0x0A, 0x00, 0x14, 0x00, 0x1E,  // kind 3, three words
  };
  EXPECT_EQ(block, expected);

  const CueRecord back = ReadBack(h, block);
  for (int idx : {0, 1, 2}) {
    SCOPED_TRACE(idx);
    EXPECT_EQ(back.slots[idx].value, r.slots[idx].value);
    EXPECT_EQ(back.slots[idx].delay, r.slots[idx].delay);
    EXPECT_EQ(back.slots[idx].time, r.slots[idx].time);
    EXPECT_EQ(back.slots[idx].timingKind, r.slots[idx].timingKind);
  }
  // Tilt's delay of 0 differs from the Intensity's 0x4010 and comes back flagged as given, whereas
  // the zero times of an Intensity alone set no flag.
  EXPECT_EQ(back.slots[2].flags, kCueSlotValue | kCueSlotDelay | kCueSlotTime | kCueSlotOwnTiming);
  EXPECT_EQ(back.slots[2].timing[2], 30);
  EXPECT_EQ(back.recordFadeTime, 0x4010);
  EXPECT_EQ(back.recordDelay, 0x8003);
}

TEST(CueParamBlock, FocusWordsFollowTheFlagByte) {
  CueRecord r = RecordWith(Header({0, 3}));
  r.focusPresent = 1;
  r.focus[0] = 1, r.focus[1] = 2, r.focus[2] = 0x0303;
  r.slots[0].value = 1;
  const Bytes block = Block(r);
  // 0x80 in the flag byte announces the focus. Its three words come in parameter order, after the
  // Intensity, and have no code byte in front.
  EXPECT_EQ(block, (Bytes{0x80, 0x3C, 0x01, 0x00, 0x01, 0x00, 0x02, 0x03, 0x03}));
  const CueRecord back = ReadBack(r.header, block);
  EXPECT_EQ(back.focusPresent, 1);
  EXPECT_EQ(back.focus[2], 0x0303);
  // Without flag bytes there is no focus either.
  r.header.cueParamFlagSize = 0;
  EXPECT_EQ(Block(r), (Bytes{0x3C, 0x01}));
}

// One reference and its expected bytes. Up to 1000 it replaces the value inside the block; above
// that it follows the block behind a flag byte, as a word or a byte depending on
// twoBytePaletteBits.
struct RefCase {
  uint16_t ref;
  bool paletteWord;
  Bytes stored;      // the block and what follows it
  uint16_t readBack;
};

TEST(CueParamBlock, PresetReferencesTakeTheirStoredForms) {
  // 700 is 0x2BC: 0x40 marks a reference, 0x02 holds its upper bits and 0xBC the rest, giving 0x7E
  // 0xBC. As words, 1500 is stored as 0x01F4 (500) and 2500 as 0x09C4 (itself), so the reader has
  // to tell these two forms apart by size.
  const RefCase cases[] = {
      {1500, true, {0x00, 0x3C, 0x00, 0x01, 0x01, 0xF4}, 1500},  // word ref - 1000
      {2500, true, {0x00, 0x3C, 0x00, 0x01, 0x09, 0xC4}, 2500},  // word: the ref itself
      {2100, false, {0x00, 0x3C, 0x00, 0x01, 0x64}, 2100},       // byte ref - 2000
      {700, false, {0x00, 0x7E, 0xBC, 0x00}, 700},               // 10 bits in the block
      {1000, true, {0x00, 0x7F, 0xE8, 0x00}, 1000},
  };
  for (const RefCase& c : cases) {
    SCOPED_TRACE(c.ref);
    CueRecord r = RecordWith(Header({0}));
    if (c.paletteWord) r.header.twoBytePaletteBits.Set(0);
    r.slots[0].presetRef = c.ref;
    const Bytes bytes = BlockAndRefs(r);
    EXPECT_EQ(bytes, c.stored);
    EXPECT_EQ(ReadBack(r.header, bytes).slots[0].presetRef, c.readBack);
  }
}

TEST(CueParamBlock, AReferenceTheByteFormCannotHoldIsLoggedAndLeftOut) {
  testkit::SystemLogCapture log;
  // The byte form holds ref - 2000 and so covers 2000 to 2255: 1500 would be negative and 2256
  // would need 256.
  for (uint16_t ref : {uint16_t(1500), uint16_t(2256)}) {
    CueRecord r = RecordWith(Header({0}));
    r.slots[0].value = 40;
    r.slots[0].presetRef = ref;
    const Bytes bytes = BlockAndRefs(r);
    EXPECT_EQ(bytes, (Bytes{0x00, 0x3C, 0x28, 0x00}));  // value kept, presence bit clear
    const CueRecord back = ReadBack(r.header, bytes);
    EXPECT_EQ(back.slots[0].value, 40);
    EXPECT_EQ(back.slots[0].presetRef, 0);
  }
  EXPECT_EQ(log.count("ERROR: preset reference 1500 of parameter 1"), 1) << log.all();
  EXPECT_EQ(log.count("ERROR: preset reference 2256 of parameter 1"), 1);
}

// Any record the writer stores reads back the same.
TEST(CueParamBlock, RandomRecordsRoundTrip) {
  // The fixed seed makes a failing round repeat on the next run.
  std::mt19937 rng(79);
  auto pick = [&](int n) { return int(rng() % uint32_t(n)); };
  const uint16_t times[] = {0, 0x4005, 0x4006, 0x8002, 0xA010};
  for (int round = 0; round < 400; ++round) {
    SCOPED_TRACE(round);
    ProfileCueHeader h{};
    for (int idx = 0; idx < kCueParamSlots; ++idx)
      if (pick(3) == 0 || idx == 0) h.paramBits.Set(idx);
    h.highestParam = uint8_t(h.paramBits.HighestParam());
    h.cueParamFlagSize = 1 + pick(2);
    h.presetParamFlagSize = 8;
    for (int idx = 0; idx < kCueParamSlots; ++idx) {
      if (pick(2)) h.cuePresetTwoByteValueBits.Set(idx);
      if (pick(2)) h.twoBytePaletteBits.Set(idx);
    }
    CueRecord r = RecordWith(h);
    r.focusPresent = uint8_t(pick(2));
    r.focus[0] = uint16_t(rng()), r.focus[1] = uint16_t(rng()), r.focus[2] = uint16_t(rng());
    for (uint8_t& b : r.extra) b = uint8_t(rng());
    r.recordFadeTime = times[pick(5)];
    r.recordDelay = times[pick(5)];
    for (int idx = 0; idx < kCueParamSlots; ++idx) {
      CueSlot& s = r.slots[idx];
      switch (pick(4)) {
        case 0: s.presetRef = uint16_t(1 + pick(1000)); break;
        // Keeps to what the chosen form can hold: 1001 to 4000 as a word, 2000 to 2255 as a byte.
        // A byte reference outside its range would be left out by the writer and break the round
        // trip.
        case 1: s.presetRef = uint16_t(h.twoBytePaletteBits.Test(idx) ? 1001 + pick(3000) : 2000 + pick(256)); break;
        default: break;
      }
      // A reference up to 1000 takes the place of the value, so the value stays 0 for those slots.
      // Without the two-byte form only ten bits are stored, hence % 1024.
      if (s.presetRef == 0 || s.presetRef > 1000)
        s.value = uint16_t(h.cuePresetTwoByteValueBits.Test(idx) ? rng() : rng() % 1024);
      // 254 would end the block at the Intensity, and the later slots would read back empty.
      if (idx == 0 && s.value == kCueEndIntensity) s.value = 253;
      s.delay = times[pick(5)];
      s.time = times[pick(5)];
      if (pick(2)) {
        s.flags = kCueSlotOwnTiming;
        s.timingKind = uint8_t(1 + pick(9));
        for (uint16_t& t : s.timing) t = uint16_t(rng());
      }
    }
    const Bytes bytes = BlockAndRefs(r);
    uint32_t answer = 1;
    const CueRecord back = ReadBack(h, bytes, &answer);
    EXPECT_EQ(answer, 0u);
    EXPECT_EQ(back.recordFadeTime, r.recordFadeTime);
    EXPECT_EQ(back.recordDelay, r.recordDelay);
    if (r.focusPresent && h.paramBits.Test(kCueFocusIndex)) {
      EXPECT_EQ(back.focusPresent, 1);
      EXPECT_EQ(back.focus[1], r.focus[1]);
    }
    // A reference up to 1000 displaces the extra bytes too, so they are compared only without one.
    if (h.paramBits.Test(kCueExtraIndex) && !(r.slots[kCueExtraIndex].presetRef >= 1 && r.slots[kCueExtraIndex].presetRef <= 1000)) {
      EXPECT_EQ(0, std::memcmp(back.extra, r.extra, kCueExtraBytes));
    }
    for (int idx = 0; idx < kCueParamSlots; ++idx) {
      if (!h.paramBits.Test(idx) || idx == kCueFocusIndex) continue;
      SCOPED_TRACE(idx);
      const CueSlot& a = r.slots[idx];
      const CueSlot& b = back.slots[idx];
      if (idx != kCueExtraIndex) {
        EXPECT_EQ(b.value, a.value);
      }
      EXPECT_EQ(b.presetRef, a.presetRef);
      EXPECT_EQ(b.delay, a.delay);
      EXPECT_EQ(b.time, a.time);
      EXPECT_EQ(b.timingKind, a.timingKind);
      EXPECT_EQ(b.timing[2], a.timing[2]);
    }
  }
}

TEST(CueParamBlock, TheReaderNeverReadsPastItsLimit) {
  CueRecord r = RecordWith(Header({0, 1, 2, 3}));
  r.focusPresent = 1;
  r.slots[0].value = 10;
  r.slots[1].value = 11;
  r.slots[1].delay = 0x4001;  // a word of its own
  r.slots[2].value = 12;
  const Bytes block = Block(r);  // 80 | 3C 0A | 38 0B 40 01 | 3C 0C | focus
  // Flag byte, Intensity, pan with its delay word, focus and tilt make 15 bytes. Pan fills bytes 3
  // to 6, so it needs a limit of at least 7, and the Intensity needs 3.
  ASSERT_EQ(block.size(), 1 + 2 + 4 + 6 + 2u);
  // The limit falls inside pan's delay word: pan is not taken, tilt and
  // focus are never reached, and the reader stands at the limit.
  for (uint32_t limit : {0u, 1u, 3u, 5u, 6u}) {
    SCOPED_TRACE(limit);
    Bytes stored = block;
    In in(stored);
    CueRecord back = RecordWith(r.header);
    back.slots[2].value = 999;  // left as it was
    const uint32_t answer = ReadCueParamBlock(*in.s, back, limit);
    EXPECT_LE(in.s->Position(), limit);
    // With limit 0 the position is 0 as well, so that answer looks the same as the one for a
    // completely read block.
    EXPECT_EQ(answer, in.s->Position());
    EXPECT_EQ(back.slots[0].value, limit >= 3 ? 10 : 0);
    EXPECT_EQ(back.slots[1].flags, 0);
    EXPECT_EQ(back.slots[2].value, 999);
    EXPECT_EQ(back.focusPresent, 0);
  }
  // A short stream reads as zeros and still stays inside the record.
  In shortIn(Bytes{0x80, 0x00});
  CueRecord back = RecordWith(r.header);
  ReadCueParamBlock(*shortIn.s, back, 200);
  EXPECT_EQ(shortIn.s->Position(), 2u);
}

TEST(CueParamBlock, ADamagedHeaderStaysInsideTheRecord) {
  ProfileCueHeader h{};
  std::memset(static_cast<void*>(&h.paramBits), 0xFF, sizeof h.paramBits);
  std::memset(static_cast<void*>(&h.twoBytePaletteBits), 0xFF, sizeof h.twoBytePaletteBits);
  h.highestParam = 200;
  // Negative and oversized flag sizes meet masks full of ones. No decoded value is checked, only
  // that the reader stays within its 255 bytes and that the calls return.
  for (auto [cue, preset] : {std::pair{-5, 99}, std::pair{99, -5}, std::pair{16, 16}}) {
    h.cueParamFlagSize = cue;
    h.presetParamFlagSize = preset;
    CueRecord r = RecordWith(h);
    for (CueSlot& s : r.slots) s.presetRef = 3000, s.value = 1;
    const Bytes bytes = BlockAndRefs(r);
    Bytes noise(600);
    for (size_t i = 0; i < noise.size(); ++i) noise[i] = uint8_t(i * 37 + 11);
    for (const Bytes* input : {&bytes, static_cast<const Bytes*>(&noise)}) {
      In in(*input);
      CueRecord back = RecordWith(h);
      ReadCueParamBlock(*in.s, back, 255);
      EXPECT_LE(in.s->Position(), 255u);
      In refs(*input);
      ReadCuePresetRefs(*refs.s, back);
    }
  }
}

TEST(CueParamBlock, StoredPresetsCarryLengthProfileAndMask) {
  ProfileCueHeader h = Header({0, 1, 3, 18}, 1, 1);
  // Presets take the value width from this Copy mask. cuePresetTwoByteValueBits, which the cue
  // block uses, stays clear here.
  h.cuePresetTwoByteValueBitsCopy.Set(1);
  CueRecord r = RecordWith(h);
  r.slots[0].flags = kCueSlotValue;
  r.slots[0].value = 0x1FF;
  r.slots[1].flags = kCueSlotValue | kCueSlotOwnTiming;
  r.slots[1].value = 0xBEEF;
  r.slots[1].timingKind = 6;  // counts only with mask bit 126
  r.focusPresent = 1;
  r.focus[0] = 0x0102;
  r.slots[18].flags = 0;  // no value: left out
  ParamMask128 mask;
  for (int idx : {0, 1, 3, 18}) mask.Set(idx);
  Out out;
  const uint8_t before[] = {0xAA, 0xBB};
  out.s->Write(before, 2);
  ASSERT_TRUE(WritePresetValues(r, *out.s, mask));
  // Behind the two earlier bytes come profile 7 and the count of the 12 bytes that follow. Flag
  // byte 0x07 has one bit for each present parameter in order, not by index: 0, 1 and 3 use bits 0
  // to 2, and 18, left out for want of kCueSlotValue, leaves bit 3 clear. 0x1FF is stored as code
  // 0x01 and 0xFF, pan as code 0x00 and 0xBEEF, and the focus as three bare words.
  EXPECT_EQ(out.bytes(), (Bytes{0xAA, 0xBB, 7, 12, 0x07, 0x01, 0xFF, 0x00, 0xBE, 0xEF, 0x01, 0x02, 0, 0, 0, 0}));

  mask.Set(125);
  mask.Set(126);
  Out timed;
  ASSERT_TRUE(WritePresetValues(r, *timed.s, mask));
  const Bytes t = timed.bytes();
  EXPECT_EQ(t[3], 0x41);         // Intensity code: 0x40 and bits 8-9
  EXPECT_EQ(t[5], 0x40 | 0x80);  // pan: own timing of kind 6 now counts
  EXPECT_EQ(t[1], t.size() - 2);
}

TEST(CueParamBlock, AnOversizedPresetLeavesTheStreamAsItWas) {
  testkit::SystemLogCapture log;
  ProfileCueHeader h{};
  for (int idx = 0; idx < kCueParamSlots; ++idx) h.paramBits.Set(idx);
  h.highestParam = kCueParamSlots;
  h.presetParamFlagSize = 8;
  CueRecord r = RecordWith(h);
  ParamMask128 mask;
  for (int idx = 0; idx < kCueParamSlots; ++idx) {
    mask.Set(idx);
    r.slots[idx].flags = kCueSlotValue | kCueSlotOwnTiming;
    r.slots[idx].timingKind = 1;  // 9 bytes each: far over 255
  }
  Out out;
  const uint8_t before[] = {1, 2, 3};
  out.s->Write(before, 3);
  // The length has to fit into one byte, so a preset over 255 bytes cannot be stored. On failure
  // the partial output is taken back and the swap flag is off again, so the caller can go on with
  // the same stream.
  EXPECT_FALSE(WritePresetValues(r, *out.s, mask));
  EXPECT_EQ(out.bytes(), (Bytes{1, 2, 3}));
  EXPECT_FALSE(out.s->Swap());
  EXPECT_EQ(log.count("ERROR: length overflow storing Preset"), 1) << log.all();
}

TEST(CueParamBlock, SwapFlagIsRestoredOnlyWhenTheCoderSetIt) {
  CueRecord r = RecordWith(Header({0}));
  Out out;
  WriteCueParamBlock(r, *out.s);
  EXPECT_FALSE(out.s->Swap());
  // With the flag already on, the coder has to leave it on; turning it off would change the byte
  // order of what the caller writes next.
  out.s->SetSwap(true);
  WriteCuePresetRefs(r, *out.s);
  EXPECT_TRUE(out.s->Swap());
  In in(out.bytes());
  ReadCueParamBlock(*in.s, r, 10);
  EXPECT_FALSE(in.s->Swap());
}

TEST(CueParamBlock, FlaggedNegativeReferences) {
  CueRecord r = RecordWith(Header({0, 2}));
  // 0x8005 is negative as a signed 16-bit number, but it counts only with kCueSlotFlaggedRef set
  // and the parameter present.
  r.slots[2].presetRef = 0x8005;
  EXPECT_FALSE(HasFlaggedNegativeRef(r));
  r.slots[2].flags = kCueSlotFlaggedRef;
  EXPECT_TRUE(HasFlaggedNegativeRef(r));
  r.header.paramBits.Set(2, false);  // not present: not looked at
  EXPECT_FALSE(HasFlaggedNegativeRef(r));
}

}  // namespace
