/*
 * Pins the stored form of a cue, byte by byte, and the readers' behaviour on damaged input. Most
 * tests pack values with ZvCueValuePacker, alone or through ZvCueDataWriter, then compare the
 * bytes or read them back with WalkCueRecord and the Unpack functions. A cue is a 4-byte header
 * (total length, then the fixture number at byte 2), the value records, and four zero bytes; words
 * are little-endian. The fade code conversions are checked at the end.
 */
#include "show/CueRecord.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/KeyedArchive.h"
#include "show/FadeCode.h"
#include "show/tests/SystemLogLines.h"

namespace {

std::vector<uint8_t> Bytes(const ZvCueData& cue) {
  return {cue.bytes(), cue.bytes() + cue.length()};
}

// Returns exactly the bytes the packer reports, so a value it refuses (length 0) comes back as an
// empty vector.
std::vector<uint8_t> Pack(const ZvCueValuePacker& packer, uint32_t storeType, float goal, const FadeTiming& t,
                          std::string_view text = {}, uint16_t preset = 0) {
  uint8_t buf[kCuePackBufferBytes];
  const size_t n = packer.pack(buf, sizeof buf, storeType, goal, t, text, preset);
  return {buf, buf + n};
}

// The spans point into data, so the caller's buffer must outlive them. Values met before an error
// stay in the result, which lets the damage tests check both the count and the status.
std::vector<std::span<const uint8_t>> Records(std::span<const uint8_t> data, int* status) {
  std::vector<std::span<const uint8_t>> out;
  *status = WalkCueRecord(data, [&](std::span<const uint8_t> r) {
    out.push_back(r);
    return true;
  });
  return out;
}

// Type 1, control 7, class 0, no snap. Type and control share a word, type in the low five bits: 7
// << 5 | 1 = 0xE1.
const ZvCueValuePacker k8Bit(kCueValue8Bit, 7, 0, false);

TEST(CueRecordTest, WriterLaysOutOneValueExactly) {
  ZvCueDataWriter writer(3);
  // The refused terminate leaves the writer usable: the value written next ends up in a normal
  // cue.
  EXPECT_EQ(writer.terminate(), nullptr) << "no value, no record";
  EXPECT_EQ(writer.write(k8Bit, kStoreRecorded, 200, FadeTiming{0, 1.0, 0}, {}, 0), 10u);
  auto cue = writer.terminate();
  ASSERT_NE(cue, nullptr);
  // 0x12 is 18 bytes: header 4, record 10, terminator 4. Within the record come length 10, the
  // word 0xE1, a zero word, the fade 0x3C (60 sixtieths, so 1 s) and the value 0xC8 (200).
  const std::vector<uint8_t> expected = {0x12, 0x00, 0x03, 0x00, 0x0A, 0x00, 0xE1, 0x00, 0x00,
                                         0x00, 0x3C, 0x00, 0xC8, 0x00, 0x00, 0x00, 0x00, 0x00};
  EXPECT_EQ(Bytes(*cue), expected);
  EXPECT_EQ(CueDataDuration(cue->data().get()).seconds, 1.0);
}

TEST(CueRecordTest, FadeWordAndExtrasReadBack) {
  struct Case {
    const char* what;
    FadeTiming timing;
    uint32_t storeType;
    bool snaps;
    uint16_t fadeWord;
    bool timingFlag;
    // Extras follow the ten fixed bytes as words. 0x1000 announces a delay, whose next word is
    // 0x4000 plus hundredths or 0x8000 plus whole seconds: 0.5 s gives 0x4032, 1 s gives 0x8001.
    // The word 0x4000 in first place is the ramp marker.
    std::vector<uint8_t> extras;
    double readTime;
    uint64_t readCurve;
    double readDelay;
  };
  // The fade word has three forms. Without the timing flag it counts sixtieths, up to 16 bits: 600
  // s is 36000. With the flag, a set top bit means a curved fade in sixtieths (0x8000 + 60), and a
  // clear one means whole seconds, capped at 32767. The word 36000 has its top bit set too, so a
  // reader must test the flag first.
  const Case cases[] = {
      {"curved 1 s", {1, 1.0, 0}, kStoreRecorded, false, 0x803C, true, {}, 1.0, 1, 0},
      {"curved 600 s does not fit the curve form",
       {1, 600, 0},
       kStoreRecorded,
       false,
       36000,
       false,
       {},
       600,
       0,
       0},
      {"1200 s as whole seconds", {0, 1200, 0}, kStoreRecorded, false, 1200, true, {}, 1200, 0, 0},
      {"longest whole seconds", {0, 100000, 0}, kStoreRecorded, false, 32767, true, {}, 32767, 0, 0},
      {"0.015 s delay is one hundredth",
       {0, 0, 0.015},
       kStoreRecorded,
       false,
       0,
       false,
       {0x00, 0x10, 0x01, 0x40},
       0,
       0,
       0.01},
      {"0.005 s delay is not stored", {0, 0, 0.005}, kStoreRecorded, false, 0, false, {}, 0, 0, 0},
      {"snaps: no fade, still the delay",
       {1, 2, 0.5},
       kStoreRamp,
       true,
       0,
       false,
       {0x00, 0x10, 0x32, 0x40},
       0,
       0,
       0.5},
      {"ramp marker first",
       {0, 0.5, 1.0},
       kStoreRamp,
       false,
       30,
       false,
       {0x00, 0x40, 0x00, 0x10, 0x01, 0x80},
       0.5,
       0,
       1.0},
      {"other store bits: no timing", {1, 2, 1.0}, 0x1000, false, 0, false, {}, 0, 0, 0},
      {"negative time is no fade", {0, -3, 0}, kStoreRecorded, false, 0, false, {}, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ZvCueValuePacker packer(kCueValue16Bit, 5, 2, c.snaps);
    const auto r = Pack(packer, c.storeType, 1000, c.timing);
    ASSERT_EQ(r.size(), 10 + c.extras.size());
    // The record's own length word includes the extras, which is how a reader finds the next
    // record.
    EXPECT_EQ(CueWord(r, 0), r.size());
    EXPECT_EQ(CueWord(r, 3), c.fadeWord);
    EXPECT_EQ(CueRecordHasTimingFlag(r), c.timingFlag);
    EXPECT_EQ(CueRecordControlIdent(r), 5);
    EXPECT_EQ(CueRecordClass(r), 2);
    EXPECT_EQ(std::vector<uint8_t>(r.begin() + 10, r.end()), c.extras);
    UnpackedCue cue;
    // Compared with the stored precision, not the input: a 0.015 s delay returns as 0.01, and a
    // curved 600 s fade returns with curve 0.
    UnpackCueTiming(cue, r, 0);
    EXPECT_NEAR(cue.timing.time, c.readTime, 1e-9);
    EXPECT_EQ(cue.timing.curve, c.readCurve);
    EXPECT_NEAR(cue.timing.delay, c.readDelay, 1e-9);
  }
}

TEST(CueRecordTest, ValueTypes) {
  // Curve and delay are set so that their loss shows: a time value stays at 10 bytes without a
  // flag, and its fade word is 2 s x 60 = 120.
  const FadeTiming timed{1, 2.0, 1.0};
  // A time value keeps only its time.
  const auto time = Pack(ZvCueValuePacker(kCueValueTime, 9, 0, false), kStoreRecorded, 77, timed);
  EXPECT_EQ(time.size(), 10u);
  EXPECT_EQ(CueWord(time, 4), 0);
  EXPECT_EQ(CueWord(time, 3), 120);
  EXPECT_FALSE(CueRecordHasTimingFlag(time));

  // Values are forced into the type's range: 0.25 counts as yes and is stored as 1, -5 becomes 0,
  // and 1e9 becomes 65535 instead of wrapping.
  EXPECT_EQ(CueWord(Pack(ZvCueValuePacker(kCueValueYesNo, 1, 0, false), 0, 0.25f, {}), 4), 1);
  EXPECT_EQ(CueWord(Pack(ZvCueValuePacker(kCueValue16Bit, 1, 0, false), 0, -5, {}), 4), 0);
  EXPECT_EQ(CueWord(Pack(ZvCueValuePacker(kCueValue16Bit, 1, 0, false), 0, 1e9f, {}), 4), 0xFFFF);
  EXPECT_TRUE(Pack(ZvCueValuePacker(5, 1, 0, false), 0, 1, {}).empty()) << "unknown type packs nothing";

  // Reading: 8-bit values take the low byte; unknown types are flagged.
  std::vector<uint8_t> r = {10, 0, 1 | (3 << 5), 0, 0, 0, 0, 0, 0x34, 0x12};
  UnpackedCue cue;
  // The value word is 0x1234, of which type 1 keeps 0x34. Time and cue index are not in the
  // record; they come from the cursor.
  ASSERT_EQ(UnpackCueValue(cue, CueRecordCursor{r, 12.5, 0, 4}), 1);
  EXPECT_EQ(cue.value, 0x34);
  EXPECT_EQ(cue.time, 12.5);
  EXPECT_EQ(cue.cueIndex, 4);
  EXPECT_EQ(cue.status, 0);
  // Only the type bits change, from 1 to 5; control 3 stays in the bits above them.
  r[2] = 5 | (3 << 5);
  UnpackCueValue(cue, CueRecordCursor{r});
  EXPECT_EQ(cue.status, kCueStreamInvalidType);
}

TEST(CueRecordTest, RampAndSecondValueDecoding) {
  const auto r =
      Pack(ZvCueValuePacker(kCueValue16Bit, 2, 0, false), kStoreRamp, 500, FadeTiming{0, 1, 0}, {}, 12);
  UnpackedCue cue;
  // The ramp marker is looked for on request, through this cursor flag.
  UnpackCueValue(cue, CueRecordCursor{r, 0, kCueCursorTestRamp, 0});
  EXPECT_TRUE(cue.hasRamp);
  EXPECT_EQ(cue.preset, 12);
  EXPECT_EQ(cue.value, 500);

  // The second value keeps the first and takes the override as its preset.
  EXPECT_EQ(UnpackCueValue(cue, CueRecordCursor{r, 0, kCueCursorSecondValue, 0, 0, 3}), 1);
  EXPECT_EQ(cue.value, 500);
  EXPECT_EQ(cue.value2, 500);
  EXPECT_EQ(cue.preset, 3);
  EXPECT_EQ(cue.timing2.time, 1.0);
  EXPECT_EQ(UnpackCueValue(cue, CueRecordCursor{r, 0, kCueCursorSecondValue, 0, 0, -1}), 0)
      << "a missing preset gives no second value";

  UnpackedCue empty;
  // The index default is -1 because 0 is a usable cue index.
  EXPECT_EQ(empty.cueIndex, -1);
  EXPECT_EQ(empty.nextCueIndex, -1);
  EXPECT_EQ(empty.value, 0);
}

TEST(CueRecordTest, TextRecords) {
  const ZvCueValuePacker text(kCueValueText, 20, 1, false);
  // Timing and preset 9 are passed but add nothing: text starts at byte 8, where other types keep
  // their value word, and 8 + 3 + 1 bytes leave no room for extras.
  const auto abc = Pack(text, 0, 0, FadeTiming{1, 5, 5}, "abc", 9);
  EXPECT_EQ(abc.size(), 12u) << "8 + 3 + zero byte, padded to even";
  EXPECT_EQ(std::string(abc.begin() + 8, abc.begin() + 11), "abc");
  EXPECT_EQ(abc[11], 0);
  EXPECT_EQ(CueWord(abc, 3), 0) << "no timing";
  EXPECT_EQ(CueRecordClass(abc), 1);

  EXPECT_EQ(CueRecordText(abc), "abc");
  // Text is cut at 246 bytes: 8 + 246 + 1 is 255, padded to 256.
  EXPECT_EQ(Pack(text, 0, 0, {}, std::string(300, 'x')).size(), 256u);

  // A damaged text without its zero byte is read only to the record's end.
  std::vector<uint8_t> unterminated = abc;
  unterminated[11] = 'd';
  EXPECT_EQ(CueRecordText(unterminated), "abcd");
  EXPECT_EQ(CueRecordText(Pack(k8Bit, 0, 1, {})), "");

  // A cut never splits a character: 245 letters and a two-byte one do not
  // fit in 246 bytes, so the last character goes whole.
  const std::string accented = std::string(245, 'a') + "\xC3\xA9";
  const auto cut = Pack(text, 0, 0, {}, accented);
  // 8 + 245 + the zero byte is 254, already even, so no padding is added.
  EXPECT_EQ(cut.size(), 254u);
  EXPECT_EQ(cut[8 + 244], 'a');
  EXPECT_EQ(cut[8 + 245], 0);
  EXPECT_EQ(CueRecordText(cut), std::string(245, 'a'));
}

TEST(CueRecordTest, PresetReferences) {
  SystemLogLines log;
  const FadeTiming none{};
  // A preset link is the extra word 0x2000 followed by the number, here 4095 = 0x0FFF, making 14
  // bytes.
  EXPECT_EQ(Pack(k8Bit, kStoreRecorded, 1, none, {}, 4095),
            (std::vector<uint8_t>{10 + 4, 0, 0xE1, 0, 0, 0, 0, 0, 1, 0, 0x00, 0x20, 0xFF, 0x0F}));
  EXPECT_EQ(log.count("corrupt preset"), 0);
  // 4095 is the largest number that can be linked. The value itself is still stored, as a plain
  // 10-byte record, and the refusal is logged.
  EXPECT_EQ(Pack(k8Bit, kStoreRecorded, 1, none, {}, 4096).size(), 10u);
  EXPECT_EQ(log.count("attempt to store corrupt preset number 4096"), 1);
  EXPECT_EQ(Pack(k8Bit, kStoreGoalValue, 1, none, {}, 5).size(), 10u) << "goal values never link";

  ZvCueDataWriter writer(8);
  // This record starts at 18 bytes: 10 fixed, 4 for the delay and 4 for the preset. Removing the
  // link must take out only the last four and shorten the length word, or the walk below would
  // miss the second value.
  writer.write(k8Bit, kStoreRecorded, 1, FadeTiming{0, 0, 0.5}, {}, 44);
  writer.write(ZvCueValuePacker(kCueValue8Bit, 8, 0, false), kStoreRecorded, 2, none, {}, 45);
  auto cue = writer.terminate();
  EXPECT_TRUE(cue->hasPresetReference());
  auto stripped = cue->cueByRemovingPresetReferences();
  EXPECT_FALSE(stripped->hasPresetReference());
  int status = 0;
  const auto records = Records(stripped->span(), &status);
  EXPECT_EQ(status, 0);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].size(), 14u) << "the delay stays";
  EXPECT_EQ(records[1].size(), 10u);
  // The fixture number in the header is carried over to the stripped cue.
  EXPECT_EQ(stripped->bytes()[2], 8);
}

TEST(CueRecordTest, StatusNames) {
  // A negative status without a name still gets a printable text; only a status of no error has
  // none.
  EXPECT_EQ(CueStreamErrorName(-7), "Unknown -7");
  EXPECT_EQ(CueStreamErrorName(-1), "Unknown -1");
  EXPECT_EQ(CueStreamErrorName(-11), "kCueStreamOverflow");
  EXPECT_EQ(CueStreamErrorName(-13), "kCueStreamMissingTerminator");
  EXPECT_EQ(CueStreamErrorName(0), std::nullopt);
}

// A record of two values (10 and 14 bytes) of fixture 5.
std::vector<uint8_t> TwoValues() {
  ZvCueDataWriter writer(5);
  writer.write(k8Bit, kStoreRecorded, 10, FadeTiming{0, 2, 0}, {}, 0);
  writer.write(ZvCueValuePacker(kCueValue16Bit, 9, 0, false), kStoreRecorded, 20, FadeTiming{0, 1, 3}, {}, 0);
  return Bytes(*writer.terminate());
}

TEST(CueRecordTest, DamagedRecordsKeepTheValuesBeforeTheDamage) {
  const auto good = TwoValues();
  // Offsets used below: header at 0, first record at 4, second at 14, terminator at 28.
  ASSERT_EQ(good.size(), 4u + 10 + 14 + 4);
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    int status;
    size_t values;
  };
  // Changes one byte of a fresh copy, so cases do not affect each other. Offset 0 is the low byte
  // of the total length, and 4 and 14 are the low bytes of the two record lengths.
  auto with = [&](size_t at, uint8_t v) {
    auto b = good;
    b[at] = v;
    return b;
  };
  auto noTerminator = std::vector<uint8_t>(good.begin(), good.end() - 4);
  // The header length is set to the new 28 bytes; otherwise the walk would stop at the length
  // check with no values and not reach the missing end.
  noTerminator[0] = static_cast<uint8_t>(noTerminator.size());
  // A record length must be even, more than 8 and within the data; 13, 8 and 200 each break one of
  // these. A length of 0 is the end mark, so a zeroed first record is a valid empty cue and not an
  // error.
  const Case cases[] = {
      {"intact", good, 0, 2},
      {"header length wrong", with(0, 31), kCueStreamLengthMismatch, 0},
      {"second record odd", with(14, 13), kCueStreamOverflow, 1},
      {"second record too short", with(14, 8), kCueStreamOverflow, 1},
      {"second record runs past the data", with(14, 200), kCueStreamOverflow, 1},
      {"first record empty", with(4, 0), 0, 0},
      {"no terminator", noTerminator, kCueStreamOverflow, 2},
      {"shorter than a header", {1, 0}, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int status = 0;
    EXPECT_EQ(Records(c.bytes, &status).size(), c.values);
    EXPECT_EQ(status, c.status);
    const std::string dump = DescribeCueData(&c.bytes);
    if (c.bytes.size() >= kCueHeaderBytes) {
      EXPECT_NE(dump.find("End of Cue"), std::string::npos);
    }
    // The name is dereferenced only for errors, since status 0 has none.
    if (c.status < 0) {
      EXPECT_NE(dump.find("  ERROR: " + *CueStreamErrorName(c.status)), std::string::npos);
    }
  }
  EXPECT_EQ(DescribeCueData(nullptr), "nil cue data!");

  // Every reader treats a record with a wrong header as empty.
  const auto mismatched = with(0, 31);
  ZvCueData cue(mismatched.data(), mismatched.size());
  auto stripped = cue.cueByRemovingPresetReferences();
  // The result is a well-formed empty cue, header plus terminator, that keeps fixture 5.
  EXPECT_EQ(Bytes(*stripped), (std::vector<uint8_t>{8, 0, 5, 0, 0, 0, 0, 0}));
  EXPECT_EQ(CueDataDuration(&mismatched).seconds, 0);
  // The duration is the longest value, not the sum: the first takes 2 s, the second 1 + 3 = 4 s.
  EXPECT_EQ(CueDataDuration(&good).seconds, 4.0) << "fade 1 s plus delay 3 s";
}

TEST(CueRecordTest, FixingTerminationKeepsWholeRecords) {
  auto broken = TwoValues();
  // Now 28 bytes, plus one stray byte, under a header that still says 32. The fix drops the stray
  // byte and adds four zero bytes, which makes 32 true again.
  broken.resize(broken.size() - 4);
  broken.push_back(0xEE);  // half of a record
  ZvCueData cue(broken.data(), broken.size());
  EXPECT_TRUE(cue.fixCueTermination());
  int status = -99;
  EXPECT_EQ(Records(cue.span(), &status).size(), 2u);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(cue.length(), 32u);
  EXPECT_FALSE(cue.fixCueTermination()) << "nothing left to fix";
}

TEST(CueRecordTest, WriterRefusesValuesPastTheLengthWord) {
  SystemLogLines log;
  const ZvCueValuePacker text(kCueValueText, 1, 0, false);
  ZvCueDataWriter writer(2);
  const std::string long_text(300, 't');
  size_t written = 0;
  // Each text is cut to a 256-byte record. After 255 of them the cue needs 65288 bytes with its
  // ends; one more would make 65544, past the 65535 a length word holds. A refused write returns
  // 0.
  for (int i = 0; i < 300; ++i) written += writer.write(text, 0, 0, {}, long_text, 0) ? 1 : 0;
  EXPECT_EQ(written, 255u) << "4 + 255 x 256 + 4 bytes is the last record that fits";
  // At least one, because the test does not fix whether each of the 45 refused writes logs its own
  // line.
  EXPECT_GE(log.count("is full"), 1);
  auto cue = writer.terminate();
  int status = -99;
  EXPECT_EQ(Records(cue->span(), &status).size(), 255u);
  EXPECT_EQ(status, 0);
}

TEST(CueRecordTest, CueDataWrapsAndArchives) {
  auto shared = std::make_shared<CueBytes>(CueBytes{8, 0, 1, 0, 0, 0, 0, 0});
  auto cue = ZvCueData::cueWithCueData(shared);
  ASSERT_NE(cue, nullptr);
  cue->mutableBytes()[2] = 42;
  EXPECT_EQ((*shared)[2], 42) << "the wrapper shares the bytes";
  EXPECT_EQ(ZvCueData::cueWithCueData(nullptr), nullptr);
  auto copy = cue->copy();
  copy->mutableBytes()[2] = 1;
  EXPECT_EQ((*shared)[2], 42) << "a copy does not";
  // Each difference reads as offset, own byte, then the other side's byte: offset 2 holds 1 here
  // and 42 there.
  EXPECT_NE(copy->diffBytes(*shared).find("2:1vs.42"), std::string::npos);

  ZvCueData small(nullptr, 0);
  EXPECT_EQ(small.length(), 0u);
  // Data shorter than a header has no fixture number to keep, so the result is null, unlike the
  // empty cue a wrong header length gives.
  EXPECT_EQ(small.cueByRemovingPresetReferences(), nullptr);

  RegisterShowArchiveClasses();
  const auto archived =
      zelo::ArchivedDataFromObject(zelo::Value(std::shared_ptr<const zelo::ArchivableObject>(cue)));
  ASSERT_TRUE(archived);
  const auto back = zelo::UnarchivedObjectFromData(*archived);
  ASSERT_TRUE(back);
  // Unarchiving yields a general object; the cast gives null if another class came back, and the
  // assertion below then stops the test.
  const auto* decoded = dynamic_cast<const ZvCueData*>(back->objectValue().get());
  ASSERT_NE(decoded, nullptr);
  EXPECT_TRUE(decoded->isEqualToZvCueData(*cue));
}

TEST(CueRecordTest, PackerFromProfileDictionary) {
  // Type is given as text and the ID as a number on purpose: both forms must be read.
  const auto dict = zelo::Value::dictionary({{"Type", "2"}, {"ID", 33}, {"Class", 3}, {"Snap", true}});
  const auto packer = ZvCueValuePacker::packerWithProfileDict(dict);
  ASSERT_TRUE(packer);
  EXPECT_EQ(packer->valtype(), 2);
  EXPECT_EQ(packer->controlIdent(), 33);
  EXPECT_EQ(packer->valueClass(), 3);
  EXPECT_TRUE(packer->snaps());
  EXPECT_FALSE(ZvCueValuePacker::packerWithProfileDict(zelo::Value()));
}

// Code 255 is out of sequence: it stands for the shortest fade, so 0.04 s gives 255 while 0.1 s
// gives 1. The conversions from seconds and from hundredths are not interchangeable: 11 s gives
// 54, but 1100 hundredths give 55.
TEST(FadeCodeTest, Conversions) {
  const struct {
    float seconds;
    FadeCode code;
  } toCode[] = {{0, 0},    {-1, 0},  {0.04f, 255}, {0.1f, 1}, {1.0f, 5},
                {1.2f, 6}, {11, 54}, {310, 251},   {400, 254}};
  for (const auto& c : toCode) EXPECT_EQ(SecondsToFadeCode(c.seconds), c.code) << c.seconds;
  EXPECT_FLOAT_EQ(FadeCodeToSeconds(3), 1.0f / 3);
  EXPECT_FLOAT_EQ(FadeCodeToSeconds(5), 1.0f);
  EXPECT_FLOAT_EQ(FadeCodeToSeconds(255), 1.0f / 60) << "a hundredth is one sixtieth of a cue fade";
  EXPECT_EQ(FadeCodeToSeconds(0), 0);
  const struct {
    uint16_t hundredths;
    FadeCode code;
  } fromHundredths[] = {{0, 0},     {1, 255},    {2, 1},       {100, 5},
                        {1100, 55}, {6000, 178}, {31000, 254}, {40000, 255}};
  for (const auto& c : fromHundredths) EXPECT_EQ(HundredthsToFadeCode(c.hundredths), c.code) << c.hundredths;
}

}  // namespace
