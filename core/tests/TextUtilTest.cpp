/*
 * Checks the small text converters: addresses, ordinals, number formats, splitting, Mac OS Roman,
 * cue numbers and name shortening. Most tests are tables of inputs with the exact text or packed
 * number expected, and many end with a trip back through the opposite function. The parameter name
 * table is shared state, so its test has to start without one and clear it at the end. Mac OS
 * Roman is compared byte by byte with iconv as an independent reference.
 */
#include "core/TextUtil.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <cstring>

#include "core/CueText.h"
#include "core/MacRoman.h"
#include "core/MacRomanFromUtf8.h"
#include "core/NameTrimmer.h"
#include "core/VString.h"
#include "core/Value.h"

using namespace zelo;

TEST(TextUtil, AddressesOrdinalsAndPrecision) {
  // The scheme in front is skipped and the first number lands in the top byte: 10 << 24 | 7.
  EXPECT_EQ(IpAddress("http://10.0.0.7"), (10u << 24 | 7));
  EXPECT_EQ(IpAddress("192.168.1.20"), 0xC0A80114u);
  // Failure is reported as 0: too few or too many numbers, an empty one, a sign, or one above 255.
  for (const char* bad : {"10.0.7", "10.0.0.300", "10.0.0.7.1", "a.b.c.d", "10..0.7", "", "-1.0.0.1"})
    EXPECT_EQ(IpAddress(bad), 0u) << bad;
  EXPECT_EQ(StringFromIPAddress(0xC0A80114u), "192.168.1.20");
  // Bytes are written in hex without a leading zero, so 0x03 becomes "3" and 0x00 becomes "0".
  EXPECT_EQ(StringFromMACAddress({0x00, 0x1C, 0x42, 0xAB, 0x03, 0xFF}), "0.1c.42.ab.3.ff");

  // The last two digits decide first: 111 ends in 11 and takes "th", while 102 takes "nd".
  const std::pair<int, const char*> ordinals[] = {{11, "11th"}, {12, "12th"}, {13, "13th"},   {21, "21st"},
                                                  {22, "22nd"}, {23, "23rd"}, {111, "111th"}, {102, "102nd"}};
  for (const auto& [n, text] : ordinals) EXPECT_EQ(OrdinalNumberFormat(n), text);

  // The first number is the most decimals shown; trailing zeros go. 2.125 and 2.25 are exact in
  // binary, so they are true ties and round to the even digit: "2.12" and "2.2".
  const std::tuple<int, float, const char*> precision[] = {{3, 2.5f, "2.5"},     {3, 2.25f, "2.25"},
                                                           {3, 2.125f, "2.125"}, {0, 2.7f, "3"},
                                                           {2, 2.125f, "2.12"},  {1, 2.25f, "2.2"}};
  for (const auto& [p, x, text] : precision) EXPECT_EQ(StringWithPrecision(p, x), text) << p << " " << x;

  EXPECT_EQ(StringByRemovingTrailingZeroes("12.500"), "12.5");
  EXPECT_EQ(StringByRemovingTrailingZeroes("7.00"), "7");
  EXPECT_EQ(NumericPrefix("42abc"), "42");
  EXPECT_FALSE(NumericPrefix("abc"));
  // A minus sign wraps around instead of failing, as with strtoull.
  EXPECT_EQ(UnsignedLongLongValue("-1"), UINT64_MAX);
}

TEST(TextUtil, SplittingAndOscText) {
  // A run of separators splits once, but a separator at either end still leaves an empty string
  // there. WordArray drops those.
  EXPECT_EQ(ComponentsSeparatedBySeriesOfCharacters(" a  b ", " "),
            (std::vector<std::string>{"", "a", "b", ""}));
  EXPECT_TRUE(ComponentsSeparatedBySeriesOfCharacters("", " ").empty());
  EXPECT_EQ(WordArray(" one\ttwo\r\n three "), (std::vector<std::string>{"one", "two", "three"}));
  // CR LF counts as one break, and a break at the very end adds no empty paragraph.
  EXPECT_EQ(ParagraphArray("a\nb\r\nc\rd\n"), (std::vector<std::string>{"a", "b", "c", "d"}));
  EXPECT_TRUE(ParagraphArray("").empty());
  EXPECT_EQ(OscLowercaseString("Mix 1/Level!"), "mix1level");
  // Unlike the plain lowercase form, this one keeps the pattern characters.
  EXPECT_EQ(OscRegexString("Layer*[1-2]"), "layer*[1-2]");
  EXPECT_EQ(StringByRemovingCharacters("a-b-c", "-"), "abc");
  EXPECT_EQ(StringFromObject(Value("x")), "x");
  EXPECT_EQ(StringFromObject(Value(12)), "12");
  EXPECT_FALSE(StringFromObject(Value::array()));
}

TEST(TextUtil, ParameterNamesThroughTheRegisteredTable) {
  EXPECT_EQ(ParamIDForString("Pan"), 0);
  EXPECT_EQ(StringFromParamID(3), "");
  // The lookup compares with "PAN" exactly, so finding "pan" below shows that names are put in
  // upper case before the callback sees them.
  SetParamNameTable({[](const char* n) { return std::strcmp(n, "PAN") == 0 ? 3 : 0; },
                     [](int id) -> const char* { return id == 3 ? "Pan" : nullptr; }});
  EXPECT_EQ(ParamIDForString("pan"), 3);
  EXPECT_EQ(ParamIDForString("Tilt"), 0);
  EXPECT_EQ(StringFromParamID(3), "Pan");
  // The callback returns null for 60, which must come out as an empty string.
  EXPECT_EQ(StringFromParamID(60), "");
  SetParamNameTable({});
}

// Our one Mac OS Roman table reads every byte as glibc's "MACINTOSH" does,
// and the reverse gives the byte back. Two bytes follow the vendor's current
// table instead: C6 is U+2206 (glibc: U+0394) and F0 the vendor logo U+F8FF
// (glibc: a private U+E01E).
TEST(TextUtil, MacRomanMatchesIconv) {
  iconv_t cd = iconv_open("UTF-8", "MACINTOSH");
  ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1));
  for (int b = 1; b < 256; ++b) {
    // iconv advances the pointers and counts down the sizes, so they are set up afresh for each
    // byte; afterwards op marks the end of the output.
    char in[1] = {static_cast<char>(b)};
    char out[8] = {};
    char* ip = in;
    char* op = out;
    size_t il = 1, ol = sizeof out;
    ASSERT_NE(iconv(cd, &ip, &il, &op, &ol), static_cast<size_t>(-1)) << b;
    std::string expected(out, op);
    if (b == 0xC6) expected = "\u2206";
    if (b == 0xF0) expected = "\uF8FF";
    EXPECT_EQ(MacRomanToUtf8(std::string(1, static_cast<char>(b))), expected) << b;
    EXPECT_EQ(Utf8ToMacRoman(expected), std::string(1, static_cast<char>(b))) << b;
  }
  iconv_close(cd);
  // One character that can't be converted fails the whole string.
  EXPECT_FALSE(Utf8ToMacRoman("\xE2\x82\xAC\xE2\x98\x83"));  // a snowman has no byte
  // 8E followed by nothing isn't valid UTF-8, so it is read as Mac OS Roman; text that is valid
  // UTF-8 stays as it is.
  EXPECT_EQ(StringWithCStringBestMatch("Caf\x8E"), "Caf\xC3\xA9");
  EXPECT_EQ(StringWithCStringBestMatch("Caf\xC3\xA9"), "Caf\xC3\xA9");
}

TEST(CueSpec, TextBothWays) {
  EXPECT_EQ(StringFromCueSpec(0), "");
  EXPECT_EQ(StringFromCueSpec(1), "0.01");
  // The part sits from bit 20 up and the cue below it in hundredths, so 3 << 20 | 100 is part 3,
  // cue 1.00. The largest cue, 999999, still fits under 1 << 20.
  EXPECT_EQ(StringFromCueSpec(3u << 20 | 100), "3-1");
  EXPECT_EQ(StringFromCueSpec(1250), "12.5");
  EXPECT_EQ(StringFromCueSpec(1205), "12.05");
  EXPECT_EQ(CueSpecToString(1200, false, false), "12.00");
  // The second argument drops trailing zeros, the third leaves out the part.
  EXPECT_EQ(CueSpecToString(3u << 20 | 1250, true, true), "12.5");

  // Zero stands for both "no cue" and unusable text. Parts go up to 1000, cues up to 9999.99 with
  // at most two decimals, and blanks are skipped, so " 7 . 5 " gives 750.
  const std::pair<const char*, uint32_t> parse[] = {{"5", 500},
                                                    {"2-12.5", 2u << 20 | 1250},
                                                    {".75", 75},
                                                    {"12.345", 0},
                                                    {"1001-1", 0},
                                                    {"10000", 0},
                                                    {"9999.99", 999999},
                                                    {"0", 0},
                                                    {"", 0},
                                                    {"abc", 0},
                                                    {"1000-1", 1000u << 20 | 100},
                                                    {"99999999999999999999", 0},
                                                    {" 7 . 5 ", 750}};
  for (const auto& [text, spec] : parse) EXPECT_EQ(CueSpecFromText(text), spec) << text;
  EXPECT_EQ(CueSpecFromString(VStr255("2-12.5")), 2u << 20 | 1250);
  EXPECT_EQ(CueSpecToVString(2u << 20 | 1250, true, false).View(), "2-12.5");
  for (uint32_t spec : {1u, 75u, 1250u, 999999u, 7u << 20 | 305})
    EXPECT_EQ(CueSpecFromText(StringFromCueSpec(spec)), spec) << spec;
}

TEST(CueSpec, Raw16x16) {
  // The whole number fills the upper 16 bits. Mode 3 stores the fraction in thousandths, so .5
  // becomes 500 and ,25 becomes 250; mode 1 stores the digits as a plain number, so .5 becomes 5.
  EXPECT_EQ(ToCueSpecRaw16x16("4.5", 3), (4u << 16 | 500));
  EXPECT_EQ(ToCueSpecRaw16x16("4,25", 3), (4u << 16 | 250));
  EXPECT_EQ(ToCueSpecRaw16x16("12.5", 1), (12u << 16 | 5));
  EXPECT_EQ(ToCueSpecRaw16x16("3.1.4", 1), (3u << 16 | 1));
  EXPECT_EQ(ToCueSpecRaw16x16("65536", 1), 0u);  // would wrap to 0
  // The fraction 70000 doesn't fit in 16 bits.
  EXPECT_EQ(ToCueSpecRaw16x16("1.70000", 1), 0u);
  EXPECT_EQ(StringFromCueSpecRaw16x16(7, 50, 2), "7.5");
  EXPECT_EQ(StringFromCueSpecRaw16x16(7, 0, 2), "7");
  // The same 50 reads differently by mode: hundredths in mode 2, giving "7.5", but plain digits in
  // mode 1, giving "7.50".
  EXPECT_EQ(StringFromCueSpecRaw16x16(7, 50, 1), "7.50");
  EXPECT_EQ(StringFromCueSpecRaw16x16(7, 5, 3), "7.005");
}

TEST(NameTrimmer, Examples) {
  EXPECT_EQ(TrimToLength("Network Camera", 10), "Net Camra");
  // The result may stay longer than the limit: this one has 17 characters against 12.
  EXPECT_EQ(TrimToLength("Spotlight through gobo", 12), "Sptlight thru gbo");
  EXPECT_EQ(TrimToLength("Short", 6), "Short");      // one shorter than the limit
  EXPECT_NE(TrimToLength("Shorter", 7), "Shorter");  // as long as the limit: too long
  EXPECT_EQ(TrimToLength("Sunset.mov", 8), "Sunset");
  // Extensions come off one at a time until the name is short enough: "Loop.png" has 8 characters,
  // under 9, while a limit of 5 takes off the second as well.
  EXPECT_EQ(TrimToLength("Loop.png.mov", 9), "Loop.png");
  EXPECT_EQ(TrimToLength("Loop.png.mov", 5), "Loop");
  EXPECT_EQ(TrimToLength("CLIP.MOV", 6).find(".MOV") != std::string::npos, true);
  // Each line is shortened by itself. "Net Camera" has 10 characters, under 12, so it keeps the
  // vowel it lost above with a limit of 10.
  EXPECT_EQ(TrimToLength("Network Camera\nSpotlight through gobo", 12), "Net Camera\nSptlight thru gbo");
}
