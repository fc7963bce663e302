/*
 * Checks length-prefixed strings and their helper functions against exact results. A VStr255 holds
 * at most 255 characters, while a VStringRef works in a buffer the caller supplies, so copies of a
 * ref share one text. Positions within a text count from 1 and a search that fails answers 0. Text
 * that does not fit is cut without an error. Searches go through a compare function stored in the
 * string, which ignores case until CompareBytes replaces it.
 */
#include "core/VString.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>
#include <pugixml.hpp>
#include <string>

namespace {

std::string str(const VString& s) {
  return std::string(s.View());
}

TEST(VString, AppendStopsAtTheMaximumLength) {
  // 250 characters leave room for five more, so "01234" goes in and the rest is dropped. The three
  // appends that follow find the string full and must change nothing.
  VStr255 s(std::string(250, 'a').c_str());
  s.Append("0123456789", 10);
  EXPECT_EQ(s.Length(), 255);
  EXPECT_EQ(str(s).substr(250), "01234");
  s.Append("x", 1);
  s.AppendChar('y');
  s.AppendInt(7);
  EXPECT_EQ(s.Length(), 255);
  EXPECT_EQ(s.Chars()[254], '4');

  std::string longText(300, 'z');
  VStr255 cut(longText.c_str());
  EXPECT_EQ(cut.Length(), 255);
  // The C string length is capped at 255 too, so it agrees with what a VStr255 can take over, and
  // a null pointer counts as empty.
  EXPECT_EQ(GetCStringLength(longText.c_str()), 255);
  EXPECT_EQ(GetCStringLength(nullptr), 0);
  EXPECT_EQ(std::string(cut.CString()), std::string(255, 'z'));
}

TEST(VString, ReferenceStringsKeepRoomForTheTerminator) {
  uint8_t buffer[6] = {};
  VStringRef ref(buffer, sizeof buffer);
  ref.AssignCString("abcdefgh");
  EXPECT_EQ(str(ref), "abcd");  // capacity 6: length byte, 4 characters, terminator
  EXPECT_STREQ(ref.CString(), "abcd");
  // Copying a ref copies the reference and not the text: the assignment through shared shows up in
  // ref.
  VStringRef shared = ref;
  shared.AssignChar('q');
  EXPECT_EQ(str(ref), "q");

  // With no buffer the stated capacity of 40 counts for nothing. Assignments are dropped, and
  // CString still gives a readable empty string.
  VStringRef none(nullptr, 40);
  none.AssignCString("abc");
  EXPECT_EQ(none.Length(), 0);
  EXPECT_STREQ(none.CString(), "");
}

TEST(VString, ParseInt) {
  // Parsing takes an optional minus and then digits up to the first other character. A plus or a
  // leading space ends it at once with 0, and values out of range stop at the int limits instead
  // of wrapping.
  struct Case {
    const char* text;
    int value;
  } cases[] = {{"-12ab", -12},
               {"+5", 0},
               {"", 0},
               {"-", 0},
               {" 4", 0},
               {"2147483647", INT_MAX},
               {"99999999999999", INT_MAX},
               {"-2147483648", INT_MIN},
               {"-99999999999999", INT_MIN}};
  for (const auto& c : cases) EXPECT_EQ(VStr255(c.text).ParseInt(), c.value) << c.text;
  // The empty string passes because it holds no character that fails, and a carriage return at the
  // end is tolerated.
  EXPECT_TRUE(VStr255("").IsDigits());
  EXPECT_TRUE(VStr255("12\r").IsDigits());
  EXPECT_FALSE(VStr255("1a").IsDigits());
}

TEST(VString, Substrings) {
  VStr255 abc("ABCDEF");
  // Start 0 gives the same as start 1. A count past the end is cut, so 5 and 10 give the two
  // characters "EF", and a start behind the last character gives an empty string.
  EXPECT_EQ(str(VStr255(abc, 0, 2)), "AB");
  EXPECT_EQ(str(VStr255(abc, 5, 10)), "EF");
  EXPECT_EQ(str(VStr255(abc, 7)), "");
  VStr255 s;
  s.AssignSubstring(abc, 2, 0);
  EXPECT_EQ(str(s), "");
}

TEST(VString, EditingMovesTheTail) {
  VStr255 s("ABCDEF");
  // The arguments are text, length and position, and the new text goes before the character at
  // that position. Position 0 means the front and 99 is brought back to the end.
  s.Insert("xy", 2, 3);
  EXPECT_EQ(str(s), "ABxyCDEF");
  s.Insert("!", 1, 0);
  s.Insert("?", 1, 99);
  EXPECT_EQ(str(s), "!ABxyCDEF?");
  s.Delete(4, 2);
  EXPECT_EQ(str(s), "!ABCDEF?");
  // A count beyond the end removes just what is there, here "F?". A start beyond the end, as in
  // the next call, removes nothing.
  s.Delete(7, 50);
  EXPECT_EQ(str(s), "!ABCDE");
  s.Delete(9, 1);
  EXPECT_EQ(str(s), "!ABCDE");
  s.Replace(2, 3, "long", 4);
  EXPECT_EQ(str(s), "!longDE");
  // Inserting part of the string itself.
  s.Insert(s.Chars() + 1, 4, 1);
  // The source lies in the part of the buffer that the insertion shifts, so the result is right
  // only if "long" is read as it was before the move.
  EXPECT_EQ(str(s), "long!longDE");

  VStr255 full(std::string(255, 'a').c_str());
  // Inserting into a full string must not push its text along: the first character stays 'a'.
  full.Insert("b", 1, 1);
  EXPECT_EQ(full.Chars()[0], 'a');
}

TEST(VString, SearchingUsesTheCompareFunction) {
  VStr255 s("ABCDEF");
  EXPECT_EQ(s.Find("cd", 2, 1), 3);
  EXPECT_EQ(s.Find("cd", 2, 4), 0);
  EXPECT_EQ(s.Find("EF", 2, 1), 5);
  EXPECT_EQ(s.Find("EFG", 3, 1), 0);
  s.SetCompareFunction(CompareBytes);
  EXPECT_EQ(s.Find("cd", 2, 1), 0);
  EXPECT_EQ(s.Find("CD", 2, 1), 3);

  VStr255 rep("abcabc");
  // Matches begin at 2 and 5. Start 99 is beyond the end and finds the last one, while start 4
  // rules out the match at 5.
  EXPECT_EQ(rep.FindBackward("bc", 2, 99), 5);
  EXPECT_EQ(rep.FindBackward("bc", 2, 4), 2);
  EXPECT_EQ(rep.FindBackward("abcabcabc", 9, 9), 0);
  EXPECT_TRUE(rep.StartsWith("ABC", 3));
  EXPECT_TRUE(rep.EndsWith("Bc", 2));
  EXPECT_FALSE(rep.EndsWith("abcabca", 7));

  // Here the roles are swapped: the string is what is looked for and the argument is the text
  // searched. Start 0 finds nothing, unlike in a substring, where it counts as 1.
  VStr255 needle("cab");
  const char* hay = "abcabcab";
  EXPECT_EQ(needle.FindIn(hay, 8, 1), 3);
  EXPECT_EQ(needle.FindIn(hay, 8, 4), 6);
  EXPECT_EQ(needle.FindIn(hay, 8, 0), 0);
  EXPECT_EQ(needle.FindInBackward(hay, 8, 8), 6);
  EXPECT_EQ(needle.FindInBackward(hay, 8, 5), 3);
  EXPECT_EQ(needle.FindIn("ca", 2, 1), 0);

  std::vector<VStr255> list{"Pan", "Tilt", "PAN"};
  EXPECT_EQ(VStr255("pan").FindInList(list, 0), 0u);
  EXPECT_EQ(VStr255("pan").FindInList(list, 1), 2u);
  // List indexes count from 0, so 0 is a real hit. A miss in three entries gives 4, one more than
  // the size, so a test against size() would not recognise it.
  EXPECT_EQ(VStr255("zoom").FindInList(list, 0), 4u);
}

TEST(VString, CompareTextNoCaseOrder) {
  auto cmp = [](const char* a, const char* b) {
    return CompareTextNoCase(reinterpret_cast<const uint8_t*>(a), reinterpret_cast<const uint8_t*>(b),
                             static_cast<int>(strlen(a)), static_cast<int>(strlen(b)));
  };
  // When one text is the beginning of the other, the shorter sorts first.
  EXPECT_EQ(cmp("abc", "ABCD"), -1);
  EXPECT_EQ(cmp("ABC", "abc"), 0);
  EXPECT_EQ(cmp("\xC8x", "A"), -1);  // byte 200 counts as -56
  EXPECT_EQ(cmp("b", "A"), 1);
  // CompareBytes takes bytes as unsigned, so 200 sorts after 'A' (65), the opposite of the
  // case-blind order above.
  const uint8_t high[] = {200}, low[] = {'A'};
  EXPECT_EQ(CompareBytes(high, low, 1, 1), 1);
}

TEST(VString, CompareTextNoCaseMatchesTheCharacterRule) {
  // Long texts take the block path; every answer must match the plain
  // character-by-character rule.
  auto reference = [](const std::string& a, const std::string& b) {
    auto low = [](char ch) {
      int c = static_cast<signed char>(ch);
      return (c >= 'A' && c <= 'Z') ? c + 32 : c;
    };
    size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i)
      if (low(a[i]) != low(b[i])) return low(a[i]) < low(b[i]) ? -1 : 1;
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
  };
  const std::string base = "Layer 12 Colour Wheel Fine Mode @[`{ AZaz";
  std::vector<std::pair<std::string, std::string>> pairs;
  // The difference moves through the whole text so that it falls at every offset, whether inside a
  // block or in the remainder. '@', '[', '`' and '{' sit directly beside the letter ranges and
  // would expose a range that is one too wide.
  for (size_t at = 0; at < base.size(); ++at) {
    for (char other : {'\xC8', '@', '[', '`', '{', 'a', 'Z', '\x80'}) {
      std::string changed = base;
      changed[at] = other;
      pairs.emplace_back(base, changed);
    }
    std::string upper = base;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Prefixes of length 0 to one below the full length test the length rule after an equal start,
    // across differing remainders.
    pairs.emplace_back(base, upper.substr(0, at));
    pairs.emplace_back(upper, base);
  }
  for (const auto& [a, b] : pairs) {
    int got = CompareTextNoCase(reinterpret_cast<const uint8_t*>(a.data()),
                                reinterpret_cast<const uint8_t*>(b.data()), static_cast<int>(a.size()),
                                static_cast<int>(b.size()));
    ASSERT_EQ(got, reference(a, b)) << a << " | " << b;
  }
}

TEST(VString, CaseMappingLeavesHighBytes) {
  // A hex escape swallows all hex digits that follow it, so a letter from a to f directly after
  // \xE9 would change the byte. The z here is not one.
  VStr255 s("Ab\xE9z");
  s.MakeUpper();
  EXPECT_EQ(str(s), "AB\xE9Z");
  s.MakeLower();
  EXPECT_EQ(str(s), "ab\xE9z");
}

TEST(VString, Tokenize) {
  auto texts = [](const std::vector<VStr255>& tokens) {
    std::vector<std::string> out;
    for (const auto& t : tokens) out.push_back(str(t));
    return out;
  };
  // Spaces separate tokens and vanish. With false a change between letters and digits also splits,
  // and other characters stand alone; with true, x_1 stays in one piece.
  EXPECT_EQ(texts(VString::Tokenize("Pan  2 x_1", false)),
            (std::vector<std::string>{"Pan", "2", "x", "_", "1"}));
  EXPECT_EQ(texts(VString::Tokenize("Pan  2 x_1", true)), (std::vector<std::string>{"Pan", "2", "x_1"}));
  EXPECT_EQ(texts(VString::Tokenize("\t12ab+\xE9 ", false)),
            (std::vector<std::string>{"12", "ab", "+", "\xE9"}));
}

TEST(VString, NumbersAndCodes) {
  EXPECT_EQ(str(VStr255(-42)), "-42");
  // The first argument picks the notation and the second the digits: 0 gives an exponent with
  // three decimals, 1 gives fixed decimals, and 7 with 4 gives four significant digits. 1234.5
  // lies exactly halfway and goes to the even 1234.
  EXPECT_EQ(str(VStr255(0, 3, 1234.5)), "1.234e+03");
  EXPECT_EQ(str(VStr255(1, 2, 1.0 / 3)), "0.33");
  EXPECT_EQ(str(VStr255(7, 4, 1234.5)), "1234");
  EXPECT_DOUBLE_EQ(VStr255("2.5").ToDouble(), 2.5);

  VStr255 code = VStr255::FromFourCC(0x44434241);  // bytes in memory order
  EXPECT_EQ(str(code), "ABCD");
  EXPECT_EQ(code.FourCCValue(), 0x44434241);
  // Codes shorter than four characters are padded with zero bytes at the front. The bytes are
  // compared in memory because their order is what counts.
  int32_t two = VStr255("AB").FourCCValue();
  const uint8_t expected[4] = {0, 0, 'A', 'B'};
  EXPECT_EQ(std::memcmp(&two, expected, 4), 0);
  EXPECT_EQ(VStr255("").FourCCValue(), 0);

  uint8_t buf[5];
  MakeFourCharString(0x44434241, buf);
  EXPECT_EQ(buf[0], 4);
  int32_t back = 0;
  ReadFourCharString(buf, &back);
  EXPECT_EQ(back, 0x44434241);
}

TEST(VString, ConcatenationKeepsTheLeftCompareFunction) {
  VStr255 a("ab");
  a.SetCompareFunction(CompareBytes);
  VStr255 r = a + VStr255("cd");
  EXPECT_EQ(str(r), "abcd");
  EXPECT_EQ(r.CompareFunction(), &CompareBytes);
  EXPECT_EQ(str('x' + a), "xab");
  EXPECT_EQ(str(a + 'y'), "aby");
  const uint8_t pascal[] = {2, 'p', 'q'};
  EXPECT_EQ(str(pascal + a), "pqab");
  // 400 characters are joined and cut to 255.
  EXPECT_EQ(str(VStr255(std::string(200, 'a').c_str()) + VStr255(std::string(200, 'b').c_str())).size(),
            255u);
}

TEST(VString, PascalHelpers) {
  char buf[16] = "hello";
  uint8_t* p = ConvertCToPascalString(buf);
  EXPECT_EQ(p[0], 5);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(p + 1), 5), "hello");
  EXPECT_STREQ(ConvertPascalToCString(p), "hello");
  EXPECT_EQ(ConvertCToPascalString(nullptr), nullptr);

  const uint8_t src[] = {5, 'a', 'b', 'c', 'd', 'e'};
  // Four bytes hold the length byte and three characters, so "abcde" is cut to "abc". Pascal
  // strings need no terminator, whereas CopyToCString below must keep its fourth byte for one.
  uint8_t dst[4];
  CopyPascalString(src, dst, sizeof dst);
  EXPECT_EQ(dst[0], 3);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(dst + 1), 3), "abc");
  CopyPascalString(nullptr, dst, sizeof dst);
  EXPECT_EQ(dst[0], 0);

  // Six bytes leave room for five characters. Two are taken, so three of the five in src are
  // appended.
  uint8_t joined[6] = {2, 'x', 'y'};
  AppendPascalString(joined, src, sizeof joined);
  EXPECT_EQ(joined[0], 5);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(joined + 1), 5), "xyabc");

  char c[4];
  VStr255("abcdef").CopyToCString(c, sizeof c);
  EXPECT_STREQ(c, "abc");
}

TEST(VString, FromXmlNodeReadsMacRoman) {
  pugi::xml_document doc;
  const std::string xml =
      "<p><name>Caf\xC3\xA9 \xE2\x80\xA2 \xE2\x82\xAC</name><bad>snow \xE2\x98\x83</bad><long>" +
      std::string(300, 'x') + "</long></p>";
  ASSERT_TRUE(doc.load_string(xml.c_str()));
  pugi::xml_node p = doc.child("p");
  EXPECT_EQ(str(VStr255(p.child("name"))), "Caf\x8E \xA5 \xDB");
  // One character without a counterpart empties the whole result; "snow " is not kept.
  EXPECT_EQ(str(VStr255(p.child("bad"))), "");  // no Mac OS Roman form
  EXPECT_EQ(VStr255(p.child("long")).Length(), 255);
  EXPECT_EQ(str(VStr255(p.child("missing"))), "");
  // A text node can be passed directly as well as the element around it.
  EXPECT_EQ(str(VStr255(p.child("name").first_child())), "Caf\x8E \xA5 \xDB");
}

}  // namespace
