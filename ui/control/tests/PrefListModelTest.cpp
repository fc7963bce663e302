// The preference list's logic without a view: row order, value checks and
// messages, cells, item titles, pop-ups, search, comparison texts and
// trouble-shooting texts, and dictionaries of any shape from the network.
#include <gtest/gtest.h>

#include <clocale>

#include "show/ZvPatchCommon.h"
#include "ui/control/PrefListModel.h"

using namespace zelo;

namespace {

// Lets the tables below write an entry as a braced list of keys and values.
Value Entry(std::initializer_list<std::pair<const std::string, Value>> items) {
  return Value::dictionary(items);
}

std::vector<std::string> Texts(const Array& a) {
  std::vector<std::string> out;
  for (const Value& v : a) out.push_back(v.stringValue());
  return out;
}

// Rows are ordered by group, then by "_idx", then by "_alias". A group contributes its name as a
// heading row, and entries without a group come last with no heading. Deprecated entries and
// values that are not dictionaries get no row.
TEST(PrefListModel, RowsFollowTheGroupOrderWithHeadingsAndIdxRanks) {
  Value d = Value::dictionary({
      {"net_b", Entry({{"_group", "Network"}, {"_alias", "B"}})},
      {"net_a", Entry({{"_group", "Network"}, {"_alias", "A"}})},
      {"id_pos", Entry({{"_group", "Identity"}, {"_idx", 2}, {"_alias", "z"}})},
      {"id_zero", Entry({{"_group", "Identity"}, {"_alias", "a"}})},
      {"id_neg", Entry({{"_group", "Identity"}, {"_idx", -1}, {"_alias", "m"}})},
      {"id_pos1", Entry({{"_group", "Identity"}, {"_idx", "1"}, {"_alias", "y"}})},
      {"lighting", Entry({{"_group", "Lighting"}, {"_alias", "L"}})},  // not a fixed group: by its text
      {"video", Entry({{"_group", "Video Input"}, {"_alias", "V"}})},
      {"loose", Entry({{"_alias", "loose"}})},
      {"old", Entry({{"_group", "Network"}, {"_dprct", true}})},
      {"scalar", Value(3)},  // no entry at all
  });
  // Within Identity the ranks 1 and 2 come first, then the entry without "_idx", which counts as
  // 0, then -1. The text "1" ranks like the number. In Network the ranks are equal, so "A"
  // precedes "B".
  EXPECT_EQ(Texts(BuildSortedKeys(d)),
            (std::vector<std::string>{"Identity", "id_pos1", "id_pos", "id_zero", "id_neg", "Lighting", "lighting",
                                      "Network", "net_a", "net_b", "Video Input", "video", "loose"}));

  // The flag may be a number or a text. With the entries gone no heading is left over either.
  Value deprecated = Value::dictionary({{"a", Entry({{"_dprct", 1}})}, {"b", Entry({{"_dprct", "yes"}})}});
  EXPECT_TRUE(BuildSortedKeys(deprecated).empty());
}

// A fixed order and a text order that disagree still give one consistent
// sort (the pairwise rule would form a cycle here).
TEST(PrefListModel, UnknownGroupsBetweenDisagreeingFixedGroupsSortConsistently) {
  // The cycle would be: "Misc" before "N" and "N" before "Network" by text, but "Network" before
  // "Misc" by the fixed order. A comparison with such a cycle is not a valid ordering for
  // std::sort.
  Value d = Value::dictionary({{"n", Entry({{"_group", "Network"}})},
                               {"m", Entry({{"_group", "Misc"}})},
                               {"u", Entry({{"_group", "N"}})},
                               {"mixed1", Entry({{"_group", "Misc"}, {"_idx", -5}})},
                               {"mixed2", Entry({{"_group", "Misc"}, {"_idx", 3}})}});
  // "N" sorts before "Network" by its text, and within "Misc" positive
  // "_idx" come first, then 0, then negative ones.
  EXPECT_EQ(Texts(BuildSortedKeys(d)),
            (std::vector<std::string>{"N", "u", "Network", "n", "Misc", "mixed2", "m", "mixed1"}));
}

// One edit to check: the entry is stored under the key and the text is what the user typed. The
// key matters because some preferences have a format check of their own.
struct CheckCase {
  const char* key;
  Value entry;
  const char* text;
  const char* message;  // "" passes
};

TEST(PrefListModel, NewValuesAreCheckedAgainstRangeAndFormat) {
  // Limits are inclusive, so 65535 passes. Messages print integers plainly and floats with three
  // decimals. The keys with a special format ignore a "_rng" such as {0, 0} and use their own
  // limits: port 2000 fails and 8000 passes. The number of parts is checked too, so "1,10" is told
  // about its missing third value and not about a range.
  const CheckCase cases[] = {
      {"port", Entry({{"_type", "int"}, {"_rng", "{1, 65535}"}}), "70000",
       "New value 70000 out of range.\nMinimum is 1, Maximum is 65535"},
      {"port", Entry({{"_type", "int"}, {"_rng", "{1, 65535}"}}), "65535", ""},
      {"gain", Entry({{"_type", "float"}, {"_rng", "{0, 2}"}}), "2.5",
       "New value 2.500 out of range.\nMinimum is 0.000, Maximum is 2.000"},
      {"gain", Entry({{"_type", "float"}, {"_rng", "{0, 2}"}}), "1.5", ""},
      {"osc_heartbeat_dest", Entry({{"_type", "str"}, {"_rng", "{0, 0}"}}), "10.0.0.5:2000",
       "Invalid value.\nRequires a valid, correctly formatted IP address and port number 2001 - 65535"},
      {"osc_heartbeat_dest", Entry({{"_type", "str"}, {"_rng", "{0, 0}"}}), "10.0.0.5:8000", ""},
      {"osc_heartbeat_dest", Entry({{"_type", "str"}, {"_rng", "{0, 0}"}}), "console.local:8000",
       "Invalid value.\nRequires a valid, correctly formatted IP address and port number 2001 - 65535"},
      {"osc_heartbeat_dest", Entry({{"_type", "str"}, {"_rng", "{0, 0}"}}), "10.0.0.5",
       "Invalid value.\nRequires 2 values separated by a colon (IPAddress:Port)"},
      {"playback_ease_vals", Entry({{"_type", "str"}, {"_rng", "{0, 100}"}}), "0.05,10,5",
       "New value out of range.\nexp 0.1-2.0, percent 1-25, minSpd 0.5-100"},
      {"playback_ease_vals", Entry({{"_type", "str"}, {"_rng", "{0, 100}"}}), "1,10,5", ""},
      {"playback_ease_vals", Entry({{"_type", "str"}, {"_rng", "{0, 100}"}}), "1,10",
       "Invalid value.\nRequires 3 comma-separated values (exp,percent,minSpd)"},
      {"pixmap_rgba_whiteVal", Entry({{"_type", "str"}, {"_rng", "{0, 255}"}}), "10,300,5",
       "New value(s) out of range.\nMinimum is 0, Maximum is 255"},
      {"pixmap_rgba_whiteVal", Entry({{"_type", "str"}, {"_rng", "{0, 255}"}}), "10,5",
       "Invalid value.\nRequires 3 comma-separated values (r,g,b)"},
      {"free", Entry({{"_type", "int"}}), "not a number at all", ""},  // no "_rng": no check
  };
  for (const CheckCase& c : cases) {
    // The dictionary holds just this entry, so the outcome depends on nothing but the key, the
    // entry and the text.
    const Value dict = Value::dictionary({{c.key, c.entry}});
    EXPECT_EQ(CheckNewPrefValue(c.key, c.text, dict).message, c.message) << c.key << " " << c.text;
  }
}

// Numbers read "." as the decimal mark under any locale.
TEST(PrefListModel, FloatTextsUseThePointUnderAnyLocale) {
  // Copied into a string because a later setlocale call may overwrite the text it points to.
  const std::string before = std::setlocale(LC_NUMERIC, nullptr);
  // setlocale returns null for a locale that is not installed, so the loop tries the comma locales
  // first and ends with "C".
  for (const char* name : {"de_DE.UTF-8", "fr_FR.UTF-8", "C"})
    if (std::setlocale(LC_NUMERIC, name)) break;
  EXPECT_DOUBLE_EQ(ParsePrefNumber("1.5"), 1.5);
  // The comma makes the whole text invalid. A parser that stopped at it would return 1.
  EXPECT_DOUBLE_EQ(ParsePrefNumber("1,5"), 0);
  // The range is narrow on purpose: if the point were misread and the value became 1, it would
  // fall below 1.25 and give a message.
  const Value dict = Value::dictionary({{"f", Entry({{"_type", "float"}, {"_rng", "{1.25, 1.75}"}})}});
  EXPECT_EQ(CheckNewPrefValue("f", "1.5", dict).message, "");
  // The locale belongs to the whole process, so other tests would see the change.
  std::setlocale(LC_NUMERIC, before.c_str());
}

// The valid universe range depends on the protocol. A universe that is too large is corrected and
// still applied with a message, while a protocol change that no longer fits the current universe
// goes through and hands the universe back for later.
TEST(PrefListModel, UniverseIsCorrectedAndAProtocolChangeDefersIt) {
  // The universe limits come from shared state, which an earlier test may have changed.
  ZvPatchCommon::reset();
  Value dict = Value::dictionary({
      {"DMX_Univ", Entry({{"_type", "int"}, {"_rng", "{0, 63999}"}, {"_value", "40000"}})},
      {"DMX_Protocol", Entry({{"_type", "int"}, {"_rng", "{0, 1}"}, {"_value", "1"}})},
  });
  // The second argument is the protocol: 0 here, and 1 below to match the "DMX_Protocol" value in
  // the dictionary.
  const int artNetLast = ZvPatchCommon::rangeCheckUniverse(99999, 0, 0, nullptr);
  const PrefValueCheck universe = CheckNewPrefValue("DMX_Univ", "99999", dict);
  std::string expected;
  // The expected message is taken from the range check itself, so the test does not repeat its
  // limits.
  ZvPatchCommon::rangeCheckUniverse(99999, 1, 0, &expected);
  EXPECT_TRUE(universe.applyAnyway);
  EXPECT_EQ(universe.message, expected);
  EXPECT_NE(universe.message.find("DMX Universe out of range."), std::string::npos);
  EXPECT_EQ(universe.value, std::to_string(ZvPatchCommon::rangeCheckUniverse(99999, 1, 0, nullptr)));
  // Art-Net cannot hold universe 40000: the protocol goes through now, the
  // universe waits.
  const PrefValueCheck protocol = CheckNewPrefValue("DMX_Protocol", "0", dict);
  EXPECT_TRUE(protocol.message.empty());
  EXPECT_TRUE(protocol.deferUniverse);
  // The old value is carried as it was stored, as text.
  EXPECT_EQ(protocol.deferredUniverse, Value("40000"));
  // Confirms the premise of the case: protocol 0 ends below universe 40000.
  EXPECT_LT(artNetLast, 40000);
  // sACN keeps it.
  EXPECT_FALSE(CheckNewPrefValue("DMX_Protocol", "1", dict).deferUniverse);
}

// The candidate is compared with the value inside the entry, by the rules of the entry's "_type".
struct EqualCase {
  Value entry;
  Value candidate;
  bool equal;
};

TEST(PrefListModel, ValuesCompareByTheirType) {
  // The type decides how both sides are read. For an int 12.7 is cut to 12, and for a float "0.1"
  // equals 0.1f although the two differ as doubles. A list may arrive as JSON text, and text that
  // is not a list is unequal. The "Outputs & Mixes" dictionary ignores "screen_uid", while other
  // dictionaries compare their contents.
  const EqualCase cases[] = {
      {Entry({{"_type", "bool"}, {"_value", "1"}}), Value(true), true},
      {Entry({{"_type", "bool"}, {"_value", "0"}}), Value("YES"), false},
      {Entry({{"_type", "int"}, {"_value", "12"}}), Value(12.7), true},
      {Entry({{"_type", "float"}, {"_value", "0.1"}}), Value(0.1f), true},
      {Entry({{"_type", "str"}, {"_value", "abc"}}), Value("abd"), false},
      {Entry({{"_type", "s_array"}, {"_value", Value::array({"a", "b"})}}), Value("[\"a\",\"b\"]"), true},
      {Entry({{"_type", "s_array"}, {"_value", Value::array({"a"})}}), Value("not a list"), false},
      {Entry({{"_type", "s_array"}, {"_dflt", Value::array({})}}), Value::array({}), true},
      {Entry({{"_type", "dict"},
              {"_alias", "Outputs & Mixes"},
              {"_value", Value::dictionary({{"001", Value::dictionary({{"w", 1}, {"screen_uid", "x"}})}})}}),
       Value::dictionary({{"001", Value::dictionary({{"w", 1}, {"screen_uid", "y"}})}}), true},
      {Entry({{"_type", "dict"}, {"_value", Value::dictionary({{"a", 1}})}}), Value::dictionary({{"a", 2}}), false},
      {Entry({{"_type", "wobble"}, {"_value", 1}}), Value(2), true},  // unknown types count as equal
  };
  for (const EqualCase& c : cases) EXPECT_EQ(IsPrefValueEqual(c.candidate, c.entry), c.equal) << PrefValueText(c.entry);
}

TEST(PrefListModel, CellsShowTheValueByType) {
  // The list is 26 pixels wider than its value column: 387 against 361.
  const RemoteControlListMetrics m = InitRemoteControlListMetrics();
  EXPECT_EQ(m.valueColumnWidth, 361);
  EXPECT_EQ(m.listWidth, 387);
  EXPECT_EQ(m.comparisonWidth, 920);
  // The cell width follows the range, so it grows with the digits of the upper limit: three, four
  // and five here. Comparing the widths keeps the test free of font sizes.
  auto width = [&](const char* rng) { return DisplayForPref(Entry({{"_type", "int"}, {"_rng", rng}}), m).width; };
  EXPECT_LT(width("{0, 500}"), width("{0, 5000}"));
  EXPECT_LT(width("{0, 5000}"), width("{0, 50000}"));
  // With "_local" set to 3 the cell shows this text although the dictionary is empty.
  const PrefRowDisplay cks = DisplayForPref(Entry({{"_type", "dict"}, {"_local", 3}, {"_value", Value::dictionary()}}), m);
  EXPECT_EQ(cks.text, "C-K-S");
  EXPECT_EQ(cks.live, PrefLiveControl::kTextField);
  EXPECT_EQ(DisplayForPref(Entry({{"_type", "float"}, {"_value", "0.5"}}), m).text, "0.500");
  // A list is shown by its count, not by its contents.
  EXPECT_EQ(DisplayForPref(Entry({{"_type", "s_array"}, {"_value", Value::array({"a", "b"})}}), m).text, "2 items");
  // "_summary" names the values to show and their order. In the source name the last part loses
  // its separators and is cut to 12 characters: "a-b_c/d1234567890XYZ" becomes "abcd12345678".
  const Value camera = Entry({{"_type", "dict"},
                              {"_summary", Value::array({"SourceDescription", "Res"})},
                              {"_value", Value::dictionary({{"SourceDescription", "Cam: USB: a-b_c/d1234567890XYZ"},
                                                            {"Res", "720p"}})}});
  EXPECT_EQ(DictSummary(camera), "Cam:  USB: abcd12345678 720p");
}

// The format comes from the preference data, so it is used just when it holds a single plain
// integer conversion; flags, a width and "%%" are allowed. Something like "%s" or "%n" would make
// printf use an argument that was not passed. Other formats give "Item" and the number.
TEST(PrefListModel, ItemTitlesTakeOnlyOneIntegerConversion) {
  const std::pair<const char*, const char*> cases[] = {
      {"Camera %d", "Camera 3"}, {"%03i%%", "003%"},   {"%-4u|", "3   |"},   {"%s", "Item 3"},
      {"%n", "Item 3"},          {"%d %d", "Item 3"}, {"%.2d", "Item 3"}, {"%lld", "Item 3"},
      {"no number", "Item 3"},   {"%", "Item 3"},
  };
  for (auto [format, title] : cases) EXPECT_EQ(FormatItemTitle(format, 3), title) << format;
  // The count is 2. With "_1_based" the numbers run from 1 to 2.
  EXPECT_EQ(ItemTitles(Entry({{"_1_based", 1}}), 2), (std::vector<std::string>{"Item 1", "Item 2"}));
}

// The arrays beside "_list" belong to it by position. One that is too short gives nothing for the
// later items, which then fall back on their position or stay without a represented value.
TEST(PrefListModel, PopUpsReadShortParallelArraysAsAbsent) {
  const PopUpModel tags = LoadPopUpValues(Entry({{"_type", "int"},
                                                {"_list", Value::array({"Off", "On", "Auto"})},
                                                {"_list_tags", Value::array({5})},
                                                {"_value", "2"}}));
  ASSERT_EQ(tags.items.size(), 3u);
  // The single tag belongs to the first item. The third item gets tag 2 from its position, and the
  // value "2" selects it by that tag.
  EXPECT_EQ(tags.items[0].tag, 5);
  EXPECT_EQ(tags.items[2].tag, 2);  // past the tags: its position
  EXPECT_EQ(tags.selected, 2);
  const PopUpModel reps = LoadPopUpValues(Entry({{"_type", "list"},
                                                {"_list", Value::array({"A", "B", "C"})},
                                                {"_list_reps", Value::array({"uid-a"})},
                                                {"_value", "uid-x"},
                                                {"_value_name", "Old Device (missing)"}}));
  // Three listed items plus one for the value "uid-x", which is not among them. That extra item is
  // selected but disabled, and yellow tells the row to mark it.
  ASSERT_EQ(reps.items.size(), 4u);
  EXPECT_FALSE(reps.items[2].represented);
  EXPECT_EQ(reps.selected, 3);
  EXPECT_FALSE(reps.items[3].enabled);
  EXPECT_TRUE(reps.yellow);
  const PopUpModel addr = LoadPopUpValues(Entry({{"_type", "list"},
                                                {"_list", Value::array({"Local", "en0"})},
                                                {"_list_addr", Value::array({"-", "10.0.0.2"})},
                                                {"_value", "en0"}}));
  // A "-" in the address list means no address, so the title stays bare.
  EXPECT_EQ(addr.items[0].title, "Local");
  EXPECT_EQ(addr.items[1].title, "en0: 10.0.0.2");
}

// Matching ignores case and looks at the key and the value as well as the name: "a_match" is found
// by its key and "b" by its value.
TEST(PrefListModel, SearchStartsAfterTheSelectionAndSkipsHeadings) {
  const Value d = Value::dictionary({{"a_match", Entry({{"_alias", "First"}})},
                                     {"b", Entry({{"_alias", "Second"}, {"_value", "match"}})},
                                     {"c", Entry({{"_alias", "Third"}})}});
  const std::vector<std::string> keys = {"Matches", "a_match", "b", "c"};
  // No selection yet, so the search begins at the top.
  SearchResult first = SearchPrefRows(keys, d, "MATCH", std::nullopt);
  ASSERT_TRUE(first.selected);
  EXPECT_EQ(*first.selected, 1);  // from row 1; the heading "Matches" is row 0
  SearchResult next = SearchPrefRows(keys, d, "match", std::string("a_match"));
  // After row 1 the next match is row 2.
  EXPECT_EQ(*next.selected, 2);
  // From row 2 the search tries row 3, finds nothing, wraps around and passes over the heading at
  // row 0 to reach row 1.
  SearchResult wrap = SearchPrefRows(keys, d, "match", std::string("b"));
  EXPECT_EQ(wrap.matches, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(*wrap.selected, 1);  // the heading matches but is not selected
  // A match inside the name is highlighted there; one elsewhere in the
  // entry is marked after the name.
  const SearchHighlight inName = HighlightSearchMatch("First", "IRS");
  // The search text "IRS" is found at offset 1 with length 3, and the name keeps its own spelling.
  EXPECT_EQ(inName.shown, "First");
  EXPECT_EQ(inName.shown.substr(inName.from, inName.length), "irs");
  const SearchHighlight elsewhere = HighlightSearchMatch("Second", "match");
  EXPECT_EQ(elsewhere.shown, "Second (match!)");
  EXPECT_EQ(elsewhere.shown.substr(elsewhere.from, elsewhere.length), "(match!)");
  // An empty search marks nothing, although an empty text could be found in any name.
  EXPECT_EQ(HighlightSearchMatch("Second", "").length, 0u);
}

// No status means that the two lists can be compared. Otherwise the text gives the first obstacle
// found.
TEST(PrefListModel, ComparisonStatusesAndTheFirstMismatchedKey) {
  // A baseline that passes, with equal versions and keys on both sides. The cases below change a
  // copy of it, so a status can come only from that change.
  ComparisonInput in;
  in.address = 0x0A000002;
  in.major = 5;
  in.minor = 1;
  in.hasPrefs = true;
  in.leftMajor = 5;
  in.leftMinor = 1;
  in.leftKeys = {"G", "a", "b"};
  in.rightKeys = {"G", "a", "b"};
  EXPECT_FALSE(ComparisonStatus(in));
  // Returns an empty text when there is no status, so that one kind of comparison serves the cases
  // below.
  auto with = [&](auto change) {
    ComparisonInput c = in;
    change(c);
    return ComparisonStatus(c).value_or("");
  };
  EXPECT_EQ(with([](ComparisonInput& c) { c.address = 0; }), "Zelo Server Offline");
  // 3.9 is below the minimum of 4.0, and this is reported although it also differs from the left
  // version. The trouble-shooting text is added as the last line.
  EXPECT_EQ(with([](ComparisonInput& c) {
              c.major = 3;
              c.minor = 9;
              c.troubleShooting = "check cables";
            }),
            "Zelo Version 3.9 too old\n(must be at least 4.0)\ncheck cables");
  EXPECT_EQ(with([](ComparisonInput& c) { c.minor = 2; }),
            "Cannot Compare!\nZelo Version Mismatch\nleft\t\tv5.1\nright\tv5.2");
  auto mismatch = [](const char* key) {
    return "Cannot Compare!\nPreference names/ordering does not match.\n(first mismatched ID '" + std::string(key) +
           "').\n\nTo compare,\nservers must run the same software product\nand same version.";
  };
  // Position 1 holds "a" on the left and "b" on the right; the key on the right is the one named.
  // An extra key there is named as well, and for a missing one the left key is used.
  EXPECT_EQ(with([](ComparisonInput& c) { c.rightKeys = {"G", "b", "a"}; }), mismatch("b"));
  EXPECT_EQ(with([](ComparisonInput& c) { c.rightKeys = {"G", "a", "b", "z"}; }), mismatch("z"));
  EXPECT_EQ(with([](ComparisonInput& c) { c.rightKeys = {"G", "a"}; }), mismatch("b"));
  // An empty list means that nothing has been received, which is told apart from a mismatch.
  EXPECT_EQ(with([](ComparisonInput& c) { c.rightKeys = {}; }), "Zelo Preferences Unavailable");
}

TEST(PrefListModel, ComparePopUpTitles) {
  // The dots grow as the count falls: one pair for 8 and 7, two for 6 and 5, three from 4 to 1. At
  // 0 the text stands still.
  const std::pair<int, const char*> countdown[] = {{8, ".Searching for Other Zeloes."},
                                                   {7, ".Searching for Other Zeloes."},
                                                   {6, "..Searching for Other Zeloes.."},
                                                   {5, "..Searching for Other Zeloes.."},
                                                   {4, "...Searching for Other Zeloes..."},
                                                   {1, "...Searching for Other Zeloes..."},
                                                   {0, "Searching for Other Zeloes..."}};
  for (auto [count, title] : countdown) {
    // The function takes the count by reference and may change it, so it gets a copy.
    int t = count;
    EXPECT_EQ(CompareMenuFirstTitle(t, true, false), title) << count;
  }
  int t = 6;
  EXPECT_EQ(CompareMenuFirstTitle(t, false, false), "Compare to Other Zelo...");
  // With the second argument false the countdown is set back to 0.
  EXPECT_EQ(t, 0);
  // The second name is put in brackets unless it is empty. A trouble text takes the place of "App
  // Running?".
  EXPECT_EQ(CompareMenuServerTitle("Zelo on rack", std::string("Stage"), true, std::nullopt),
            "Zelo on rack (Stage) (App Running?)");
  EXPECT_EQ(CompareMenuServerTitle("Zelo on rack", std::string(""), true, std::string("wrong subnet en1")),
            "Zelo on rack (wrong subnet en1)");
  EXPECT_TRUE(ZeloNameMatchesMenuItemTitle("Zelo on rack", "Zelo on rack (App Running?)"));
  // A title matches when the name is followed by a bracketed note. A bare prefix test would
  // wrongly take "rack2" for "rack".
  EXPECT_FALSE(ZeloNameMatchesMenuItemTitle("Zelo on rack", "Zelo on rack2"));
}

// Addresses and masks are 32-bit numbers, so two addresses share a subnet when they are equal
// after the mask is applied. The last argument picks the short text for the menu over the long
// explanation.
TEST(PrefListModel, TroubleShootingNamesTheMatchingPortOrTheServersSubnet) {
  const std::vector<TroublePort> ports = {{"en0", "Ethernet 1", 0xC0A80105, 0xFFFFFF00},   // 192.168.1.5/24
                                          {"en1", "Ethernet 2", 0x0A000005, 0xFFFFFF00}};  // 10.0.0.5/24
  TroubleServer s;
  s.address = 0x0A000009;  // 10.0.0.9: en1's subnet ...
  s.ethIfName = "en0";     // ... but heard on en0
  s.displayName = "rack";
  const auto longText = TroubleShootText(s, ports, false, 100, false);
  ASSERT_TRUE(longText);
  EXPECT_NE(longText->find("DOES match (10.0.0.5)"), std::string::npos) << *longText;
  EXPECT_NE(longText->find("Your 'Ethernet 2' subnet"), std::string::npos) << *longText;
  // The short text names the port on which the server was heard, and the long one the port whose
  // subnet fits.
  EXPECT_EQ(TroubleShootText(s, ports, false, 100, true), "wrong subnet Ethernet 1");

  TroubleServer filtered;
  filtered.address = 0xC0A80109;  // on en0's subnet, heard on en0
  filtered.ethIfName = "en0";
  filtered.otherSideSubnetMask = 0xFFFFFF00;
  filtered.displayName = "rack";
  // Address, port and both masks agree, so there is nothing to say.
  EXPECT_FALSE(TroubleShootText(filtered, ports, false, 100, true));
  filtered.address = 0xC0A80209;  // 192.168.2.9 under a /16 of its own: this machine's replies filtered
  filtered.otherSideSubnetMask = 0xFFFFFF00;
  std::vector<TroublePort> wide = {{"en0", "Ethernet 1", 0xC0A80105, 0xFFFF0000}};
  EXPECT_EQ(TroubleShootText(filtered, wide, false, 100, true), "wrong *ZELO* subnet");
  EXPECT_NE(TroubleShootText(filtered, wide, false, 100, false)->find("ZELO MACHINE subnet '192.168.2.x' must match"),
            std::string::npos);

  s.multipleInterfaces = 90;
  // The server still has the wrong subnet from above, so this shows which of the two messages
  // wins.
  EXPECT_EQ(TroubleShootText(s, ports, false, 100, true), "multiple interfaces!");
  EXPECT_FALSE(TroubleShootText(s, ports, true, 100, true)) << "a server of this machine";
  // Without ports there is nothing to compare with, and no text is given.
  EXPECT_FALSE(TroubleShootText(s, {}, false, 100, true));
}

// Entries another server sends may have any shape: nothing crashes, and an
// unusable key counts as absent.
TEST(PrefListModel, RemoteDictionariesOfAnyShape) {
  // Three values that are not dictionaries and seven dictionaries whose keys hold the wrong types.
  // They reach the same functions as regular entries.
  const Value odd[] = {
      Value(),
      Value(7),
      Value("text"),
      Entry({{"_type", 5}, {"_rng", Value::array({1})}, {"_value", Value::data("\x01\x02", 2)}}),
      Entry({{"_type", "int"}, {"_rng", "garbage"}, {"_list", "not a list"}, {"_value", "9"}}),
      Entry({{"_type", "list"}, {"_list", Value::array({Value::dictionary(), 3})}, {"_list_reps", 4}}),
      Entry({{"_type", "dict"}, {"_summary", "x"}, {"_value", Value::array({})}}),
      Entry({{"_type", "dict"}, {"_summary", Value::array({7, "k"})}, {"_value", Value::dictionary({{"k", 1}})}}),
      Entry({{"_type", "s_array"}, {"_format", "%s%s%n"}, {"_1_based", "x"}, {"_value", Value::array({1, 2})}}),
      Entry({{"_group", 4}, {"_idx", Value::array({})}, {"_alias", 9}}),
  };
  Value dict(Dictionary{});
  int i = 0;
  const RemoteControlListMetrics m = InitRemoteControlListMetrics();
  // The results are dropped on purpose: getting through the calls is what is tested.
  for (const Value& e : odd) {
    const std::string key = "k" + std::to_string(i++);
    dict.set(key, e);
    DisplayForPref(e, m);
    LoadPopUpValues(e);
    IsPrefValueEqual(Value("1"), e);
    IsPrefValueValid(e["_value"], e);
    ItemTitles(e, 2);
    ShowsResetButton(e);
  }
  // The sorted keys are stored in the dictionary itself, where SortedKeysOf looks for them, so
  // this must come before the calls below.
  dict.set(kSortedKeysKey, Value(BuildSortedKeys(dict)));
  // Covers the three values without an entry too, which have no row but can still be named by a
  // key.
  for (int k = 0; k < i; ++k) CheckNewPrefValue("k" + std::to_string(k), "5", dict);
  // The number 4 as "_group" is not usable as a name, so it adds no heading and the count stays at
  // seven.
  EXPECT_EQ(SortedKeysOf(dict).size(), 7u);  // the seven dictionaries, none of them grouped
  SearchPrefRows(SortedKeysOf(dict), dict, "1", std::nullopt);
}

}  // namespace
