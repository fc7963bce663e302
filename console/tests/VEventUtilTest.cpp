/*
 * Checks the tables and text helpers that turn numeric event codes, parameter ids, cue numbers and
 * channel sets into words and back. Most tests compare single lookups, chosen at the edges and
 * holes of the tables. The thru expression tests go further: a channel set is written as keyed
 * entries into a stream, closed with an end marker by hand and parsed back into a set. A log
 * recorder stands by where a lookup or parse is expected to report something.
 */
#include "console/VEventUtil.h"

#include <gtest/gtest.h>

#include "console/BufferStream.h"
#include "console/VCDescStream.h"
#include "console/tests/ConsoleLogRecorder.h"
#include "core/ChannelSet.h"
#include "core/ParamMask128.h"
#include "core/TextUtil.h"

namespace {

// Takes a member function pointer so that word and command names share one path: write into a
// fresh stream, then return its bytes. A code without a name writes nothing and gives an empty
// string.
std::string written(void (VEventUtil::*write)(int, VOBufferStream&) const, int code) {
  VOBufferStream out(64);
  (VEventUtil::Instance().*write)(code, out);
  return std::string(reinterpret_cast<const char*>(out.Data()), out.Length());
}

TEST(VEventUtil, ParameterNames) {
  // The match ignores case but needs the whole name, so "Pans" is not taken for "Pan". Id 0 means
  // not found, which is why valid ids start at 1.
  VEventUtil& u = VEventUtil::Instance();
  for (const char* name : {"pan", "PAN", "Pan"}) EXPECT_EQ(u.ParamIDForName(name), 2) << name;
  EXPECT_EQ(u.ParamIDForName("Pans"), 0);
  EXPECT_EQ(u.ParamIDForName(""), 0);
  EXPECT_EQ(u.ParamIDForName(nullptr), 0);
  EXPECT_EQ(u.ParamIDForName("3D_z"), 59);
  EXPECT_EQ(std::string(u.ParamNameForID(59).View()), "3d_Z");
  EXPECT_EQ(std::string(u.ParamNameForID(1).View()), "Intensity");
  EXPECT_EQ(u.ParamNameForID(60).Length(), 0);
  EXPECT_EQ(u.ParamNameForID(0).Length(), 0);
  // Every name maps back to its own id.
  for (int id = 1; id <= kParamNameCount; ++id)
    EXPECT_EQ(u.ParamIDForName(u.ParamNameForID(id).CString()), id);
}

TEST(VEventUtil, CoreLooksUpNamesThroughTheInstalledTable) {
  // Core reaches the names through installed lookups, so this has to come before the calls below.
  InstallParamNameLookups();
  EXPECT_EQ(zelo::ParamIDForString("tilt"), 3);
  EXPECT_EQ(zelo::ParamIDForString("Tilts"), 0);
  EXPECT_EQ(zelo::StringFromParamID(59), "3d_Z");
  EXPECT_EQ(zelo::StringFromParamID(60), "");
}

TEST(VEventUtil, Words) {
  // The empty texts mark holes and ends of the table: 176 and 177 lie just past
  // "Patch_Edit_Fixture", 346 past "Tags" and 547 past the block from 500 to 546.
  auto word = &VEventUtil::WriteWordName;
  struct Case {
    int code;
    const char* text;
  } cases[] = {{200, "Session"}, {176, ""},        {400, ""},
               {0, ""},          {8, "thru"},      {15, ""},
               {59, "Full"},     {122, "Channel"}, {175, "Patch_Edit_Fixture"},
               {177, ""},        {345, "Tags"},    {346, ""},
               {547, ""}};
  for (auto c : cases) EXPECT_EQ(written(word, c.code), c.text) << c.code;
  EXPECT_FALSE(written(word, 500).empty());
  EXPECT_FALSE(written(word, 546).empty());
  EXPECT_EQ(written(&VEventUtil::WriteCommandName, 60), "Save As");
  EXPECT_EQ(written(&VEventUtil::WriteCommandName, 74), "");
  EXPECT_EQ(EventCodeClass(0), 0);
  EXPECT_EQ(EventCodeClass(19), 1);
  EXPECT_EQ(EventCodeClass(500), 5);
  // Channel numbers run from 1 to 2000, so both 0 and 2001 fail. Code 200 refuses even 1.
  EXPECT_TRUE(IsValidNumberForCode(122, 2000));
  EXPECT_FALSE(IsValidNumberForCode(122, 2001));
  EXPECT_FALSE(IsValidNumberForCode(122, 0));
  EXPECT_FALSE(IsValidNumberForCode(131, 31));
  EXPECT_FALSE(IsValidNumberForCode(200, 1));
}

TEST(VEventUtil, ClassNames) {
  ConsoleLogRecorder log;
  EXPECT_STREQ(ConsoleClassName(122), "Channel");
  EXPECT_STREQ(ConsoleClassName(189), "Profile");  // past the word list, still a class name
  EXPECT_STREQ(ConsoleClassName(232), "Focus");
  EXPECT_TRUE(log.entries().empty());
  EXPECT_STREQ(ConsoleClassName(101), "Invalid Class");
  EXPECT_STREQ(ConsoleClassName(176), "Invalid Class");
  EXPECT_STREQ(ConsoleClassName(0x7A00), "Unswapped Class");
  auto entries = log.entries();
  ASSERT_EQ(entries.size(), 3u);
  // The number in brackets is the class in hex: 101 is 0x65.
  EXPECT_EQ(entries[0], std::make_pair(130, std::string("invalid class 101 (65)")));
  // 0x7A00 with its two bytes swapped is 0x007A = 122, a known class, so the message names it. The
  // caller still gets a fixed text instead of "Channel".
  EXPECT_EQ(entries[2], std::make_pair(130, std::string("!!unswapped!! class 122 Channel (7a00)")));
}

TEST(VEventUtil, CueSpecText) {
  // A cue spec holds the list number from bit 20 up and the cue number in hundredths below it. So
  // (2 << 20) + 1550 is list 2, cue 15.50. List 0 prints no prefix, and trimming removes only
  // trailing zeros: 15.00 becomes 15 while 15.05 stays.
  const uint32_t listTwo = 2u << 20;
  struct Case {
    uint32_t spec;
    bool trim, numberOnly;
    const char* text;
  } cases[] = {{listTwo + 1550, false, false, "2-15.50"},
               {listTwo + 1550, true, false, "2-15.5"},
               {listTwo + 1550, true, true, "15.5"},
               {1500, false, false, "15.00"},
               {1500, true, false, "15"},
               {1505, true, false, "15.05"},
               {0, false, false, ""},
               {7, false, false, "0.07"}};
  for (auto c : cases) EXPECT_EQ(CueSpecText(c.spec, c.trim, c.numberOnly), c.text) << c.spec;
}

TEST(VEventUtil, ParamMaskText) {
  // Ids count from 1 and mask bits from 0, hence id - 1.
  auto mask = [](std::initializer_list<int> ids) {
    ParamMask128 m;
    for (int id : ids) m.Set(id - 1);
    return m;
  };
  EXPECT_EQ(ParamMaskText(ParamMask128{}), "(empty)");
  EXPECT_EQ(ParamMaskText(mask({1})), "Inten");
  // A mixed mask prints six places, with an underscore for each absent group. The c is lower case
  // here with only id 5 of the eight color ids; the complete eight alone give the word "Color". Id
  // 25 has no place in the text, so it gives an empty string rather than "(empty)".
  EXPECT_EQ(ParamMaskText(mask({1, 5})), "I_c___");
  EXPECT_EQ(ParamMaskText(mask({5, 6, 7, 8, 22, 23, 24, 31})), "Color");
  EXPECT_EQ(ParamMaskText(mask({25})), "");
  EXPECT_EQ(ParamMaskText(mask({5})), "__c___");
  ParamMask128 all;
  for (int id = 1; id <= 59; ++id) all.Set(id - 1);
  EXPECT_EQ(ParamMaskText(all), "All params");
}

TEST(VEventUtil, ThruExpressionRoundTrip) {
  ConsoleLogRecorder log;
  ConsoleChannelSet set;
  // The runs cover the three shapes: 1 to 3, the single 7, and the pair 10 and 11, which is also
  // written with thru.
  for (int c : {1, 2, 3, 7, 10, 11}) set.Set(c - 1);
  VCDescStream w(64);
  PutThruExpression(w, set);
  uint8_t end[2] = {0, 0};
  w.Stream()->Write(end, 2);
  VCDesc d = VCDescBegin(w.Stream()->Data());
  // Channel 1, thru 3, + 7, + 10, thru 11.
  std::vector<std::pair<uint16_t, uint32_t>> words;
  // Walks a copy, because the parser below moves d itself and has to start from the first entry.
  for (VCDesc e = d; !VCDescIsEnd(e); e = VCDescNext(e)) words.emplace_back(VCDescKey(e), VCDescInteger(e));
  EXPECT_EQ(words, (std::vector<std::pair<uint16_t, uint32_t>>{{122, 1}, {8, 3}, {6, 7}, {6, 10}, {8, 11}}));

  ConsoleChannelSet back;
  int count = 0;
  EXPECT_EQ(ParseThruExpression(d, 0, back, count, 2000), 0);
  // The count is of entries read, not channels: five entries stand for six channels.
  EXPECT_EQ(count, 5);
  EXPECT_TRUE(VCDescIsEnd(d));
  // Comparing the whole object also catches a stray channel that the original set never had.
  EXPECT_EQ(std::memcmp(&back, &set, sizeof set), 0);
  EXPECT_EQ(log.count("Building Thru Expression "), 1);
  EXPECT_EQ(log.count("Thru Expression Channel(s): "), 1);

  ConsoleChannelSet empty;
  VCDescStream none(16);
  PutThruExpression(none, empty);
  EXPECT_EQ(none.Stream()->Length(), 0u);
}

TEST(VEventUtil, ThruExpressionErrors) {
  // Returns the parser's result, 0 for success and 1 for an error. The builders capture nothing,
  // so they convert to plain function pointers.
  auto parse = [](void (*build)(VCDescStream&), int maximum, ConsoleChannelSet& set) {
    VCDescStream w(64);
    build(w);
    uint8_t end[2] = {0, 0};
    w.Stream()->Write(end, 2);
    VCDesc d = VCDescBegin(w.Stream()->Data());
    int count = 0;
    return ParseThruExpression(d, 0, set, count, maximum);
  };
  ConsoleChannelSet set;
  // thru below the first channel
  EXPECT_EQ(parse(
                [](VCDescStream& w) {
                  w.PutUnsigned(122, 5);
                  w.PutUnsigned(8, 3);
                },
                2000, set),
            1);
  // a channel above the maximum
  EXPECT_EQ(parse([](VCDescStream& w) { w.PutUnsigned(122, 50); }, 40, set), 1);
  // channel 0, and a text where a number belongs
  EXPECT_EQ(parse([](VCDescStream& w) { w.PutUnsigned(122, 0); }, 2000, set), 1);
  EXPECT_EQ(parse([](VCDescStream& w) { w.PutCString(122, "x"); }, 2000, set), 1);
  // "-" removes; a malformed second part keeps the first
  set.Clear();
  // Keys 122, 8, 7 and 6 stand for channel, thru, minus and plus. The first part gives 1 to 5
  // without 3. Then 9 thru 2 runs backwards and fails, but the channels already set remain. The
  // set is cleared first because the earlier failing cases share it.
  EXPECT_EQ(parse(
                [](VCDescStream& w) {
                  w.PutUnsigned(122, 1);
                  w.PutUnsigned(8, 5);
                  w.PutUnsigned(7, 3);
                  w.PutUnsigned(6, 9);
                  w.PutUnsigned(8, 2);
                },
                2000, set),
            1);
  for (int c = 1; c <= 5; ++c) EXPECT_EQ(set.Test(c - 1), c != 3) << c;
}

TEST(VEventUtil, CaseHelpers) {
  // The first byte is the length, 3. 0xE9 is outside ASCII and must come through both conversions
  // unchanged.
  uint8_t p[] = {3, 'a', 'B', 0xE9};
  UppercasePString(p);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(p + 1), 3), "AB\xE9");
  LowercasePString(p);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(p + 1), 3), "ab\xE9");
  // An array rather than a pointer to a literal, since the text is changed in place.
  char c[] = "MiXed";
  UppercaseCString(c);
  EXPECT_STREQ(c, "MIXED");
  LowercaseCString(c);
  EXPECT_STREQ(c, "mixed");
}

}  // namespace
