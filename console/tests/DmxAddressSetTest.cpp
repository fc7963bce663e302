/*
 * Checks how a DMX universe is named, ordered and read back, and how a set of channels within one
 * universe is built, validated, formatted, parsed and combined. Addresses count from 1 while
 * channel numbers count from 0, so address 510 is channel 509, and many expected values rest on
 * that shift. Invalid sets are results to test for here, not errors: a bad range, a mismatched
 * universe or a failed parse shows in IsValid() or in a false return.
 */
#include "console/DmxAddressSet.h"

#include <gtest/gtest.h>

namespace {

TEST(DmxUniverseTest, LetterFormRoundTrips) {
  // Letters count in base 26 without a zero digit: AZ is 1 * 26 + 26 = 52 and ZZ is 26 * 26 + 26 =
  // 702. From 703 on the name is the plain decimal number, and 0 becomes a dash.
  const struct {
    uint16_t universe;
    const char* text;
  } cases[] = {{0, "-"}, {1, "A"}, {26, "Z"}, {27, "AA"}, {52, "AZ"}, {53, "BA"}, {702, "ZZ"}, {703, "703"}};
  for (const auto& c : cases) {
    EXPECT_EQ(DmxUniverse(c.universe).Format(), c.text);
    // "-" and "703" are names without letters, so they have no way back through ParseLetters.
    if (c.universe >= 1 && c.universe <= DmxUniverse::kLastLetteredUniverse) {
      EXPECT_EQ(DmxUniverse::ParseLetters(c.text), c.universe) << c.text;
    }
  }
  // Case does not matter and parsing stops at the first digit, which lets an address follow the
  // letters.
  EXPECT_EQ(DmxUniverse::ParseLetters("zz12"), 702);
  EXPECT_EQ(DmxUniverse::ParseLetters("ABC"), 0) << "three letters name no universe";
  EXPECT_EQ(DmxUniverse::ParseLetters("12"), 0);
}

TEST(DmxUniverseTest, NoUniverseSortsLast) {
  const DmxUniverse none, a(1), b(2);
  EXPECT_TRUE(a < b);
  EXPECT_FALSE(b < a);
  // No universe is stored as 0 yet must sort after the real ones, so a plain comparison of the
  // numbers would fail here.
  EXPECT_TRUE(b < none);
  EXPECT_FALSE(none < a);
  EXPECT_FALSE(none < none);
  EXPECT_TRUE(none > b);
}

TEST(DmxAddressSetTest, RangeMustEndInsideTheUniverse) {
  const DmxAddressSet fits = DmxAddressSet::FromRange(DmxUniverse(1), 510, 3);
  EXPECT_TRUE(fits.IsValid());
  EXPECT_EQ(fits.channels.FirstChannel(), 509);
  EXPECT_EQ(fits.channels.LastChannel(), 511);
  EXPECT_EQ(fits.channels.Count(), 3);
  EXPECT_EQ(fits.address, 510);

  // Three channels from address 511 would need channel 512, one past the last.
  EXPECT_FALSE(DmxAddressSet::FromRange(DmxUniverse(1), 511, 3).IsValid());
  EXPECT_FALSE(DmxAddressSet::FromRange(DmxUniverse(1), 0, 3).IsValid());
  EXPECT_FALSE(DmxAddressSet::FromRange(DmxUniverse(), 1, 3).IsValid()) << "no universe";
}

TEST(DmxAddressSetTest, ValidationTestsOnlyTheAddressChannel) {
  DmxChannelSet last;
  last.Set(511);
  EXPECT_TRUE(DmxAddressSet::FromChannels(DmxUniverse(2), 512, last).IsValid());
  DmxChannelSet other;
  other.Set(510);
  EXPECT_FALSE(DmxAddressSet::FromChannels(DmxUniverse(2), 512, other).IsValid());
  EXPECT_FALSE(DmxAddressSet::FromChannels(DmxUniverse(2), DmxChannelSet()).IsValid()) << "empty";
  // Without an address the set takes its first channel, 510, which is address 511.
  const DmxAddressSet fromFirst = DmxAddressSet::FromChannels(DmxUniverse(2), other);
  EXPECT_EQ(fromFirst.address, 511);
  EXPECT_TRUE(fromFirst.IsValid());
}

TEST(DmxAddressSetTest, FormatsAndParses) {
  DmxChannelSet ch;
  ch.Set(11);
  EXPECT_EQ(DmxAddressSet::FromChannels(DmxUniverse(1), 12, ch).Format(), "A12");
  ch.Set(511);
  EXPECT_EQ(DmxAddressSet::FromChannels(DmxUniverse(28), 512, ch).Format(), "AB512");
  EXPECT_EQ(DmxAddressSet::FromChannels(DmxUniverse(), 12, ch).Format(), "");

  DmxAddressSet set;
  // Blanks are skipped even between digits, and AB is 1 * 26 + 2 = 28.
  EXPECT_TRUE(set.Parse(" a b 5 1 2"));
  EXPECT_EQ(set.universe.Get(), 28);
  EXPECT_EQ(set.address, 512);
  // The last text has more digits than 32 bits can hold, so it must be refused rather than wrapped
  // into range.
  for (const char* bad : {"A0", "A513", "ABC12", "A", "A99999999999"}) {
    EXPECT_FALSE(set.Parse(bad)) << bad;
    EXPECT_EQ(set.address, 512) << "a failed parse keeps what the set held";
  }
}

TEST(DmxAddressSetTest, UnionAndIntersectionWithinOneUniverse) {
  const DmxAddressSet a = DmxAddressSet::FromRange(DmxUniverse(1), 10, 5);  // channels 9-13
  const DmxAddressSet b = DmxAddressSet::FromRange(DmxUniverse(1), 12, 5);  // channels 11-15
  const DmxAddressSet both = a.Union(b);
  EXPECT_TRUE(both.IsValid());
  EXPECT_EQ(both.address, 10);
  // Channels 9 to 15, with the shared 11 to 13 counted once.
  EXPECT_EQ(both.channels.Count(), 7);

  const DmxAddressSet common = a.Intersection(b);
  EXPECT_TRUE(common.IsValid()) << "addressed at the first common channel";
  EXPECT_EQ(common.address, 12);
  EXPECT_EQ(common.channels.Count(), 3);
  DmxAddressSet inPlace = a;
  inPlace.IntersectWith(b);
  EXPECT_EQ(inPlace, common);

  const DmxAddressSet elsewhere = DmxAddressSet::FromRange(DmxUniverse(2), 10, 5);
  EXPECT_FALSE(a.Union(elsewhere).IsValid());
  EXPECT_FALSE(a.Intersection(elsewhere).IsValid());
  DmxAddressSet kept = a;
  kept.UnionWith(DmxAddressSet());
  EXPECT_EQ(kept, a) << "an invalid operand leaves the set alone";
  EXPECT_FALSE(a.Union(DmxAddressSet()).IsValid());

  EXPECT_FALSE(DmxAddressSet() == DmxAddressSet()) << "invalid sets are never equal";
}

}  // namespace
