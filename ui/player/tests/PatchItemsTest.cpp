// The Patch tab's plain model: the settings rules, the profile menu, the
// outline's groups from the blueprints, what a group row says, the detail
// cache over the universe's 512 bytes and the comparison of new input.
#include "ui/player/PatchItems.h"

#include <gtest/gtest.h>

#include <array>

#include "control/tests/CaptureLog.h"
#include "core/PropertyList.h"
#include "core/StringPaths.h"
#include "core/TnLog.h"
#include "show/ZvPatchCommon.h"
#include "ui/player/PatchState.h"

using namespace zelo;

namespace {

// The number goes under "LayerNum" when the suffix starts with "Layer" and under "Sibling" for
// everything else, masters and outputs included. Offset counts universes from the patch's base,
// while address counts channels from 1.
Value Blueprint(const char* suffix, int offset, int address, int number, const char* type = "Zelo Layer V4 Player") {
  Value b = Value::dictionary(
      {{"Type", type}, {"suffix", suffix}, {"UniverseOffsetV4", offset}, {"DmxAddressOneBased", address}});
  b.set(std::string(suffix).starts_with("Layer") ? "LayerNum" : "Sibling", number);
  return b;
}

Value FlatProfiles() {
  // The file is read on the first call and kept for the whole run. A file that can't be read gives
  // an empty Value rather than a failed test here.
  static const Value flat =
      readPropertyListFile(ApplicationResourcesPath() + "/ZvPatchProfilesFlat.plist").value_or(Value());
  return flat;
}

// A profile of the given parameters ({"Name", "Type", "VDefault", address}).
Value Profile(int channels, std::initializer_list<Value> params) {
  return Value::dictionary({{"Channels", channels}, {"suffix", "Layer"}, {"Parameters", Value::array(params)}});
}
// The address is the parameter's place inside its fixture, counted from 1, so it has to be added
// to the fixture's own address. The hidden flag is stored as a number, 1 or 0.
Value Param(const char* name, int type, int vdefault, int address, bool hidden = false) {
  return Value::dictionary({{"Name", name}, {"Type", type}, {"Snap", 0}, {"VDefault", vdefault},
                            {".Hidden", hidden ? 1 : 0}, {"DmxAddressOneBased", address}});
}

// Keeps the order of the groups, so comparing the names also checks the order of the rows.
std::vector<std::string> Names(const std::vector<PatchGroup>& groups) {
  std::vector<std::string> names;
  for (const PatchGroup& g : groups) names.push_back(g.name);
  return names;
}

TEST(PatchSettings, LayerLimitsProtocolsAndUniverseClamps) {
  struct Case {
    // The table's columns start with the profile, but the call below takes requested, stored,
    // profile. A request of 0 falls back to the stored count, as in {16, 0, 2}, and with both 0
    // the result is 1. Profile 22 gives 4 whatever is asked, while 19 cuts 5 down to 3 and 25 cuts
    // 9 down to 6.
    int profile, requested, stored, want;
  } cases[] = {
      {19, 5, 0, 3}, {16, 0, 2, 2}, {24, 0, 0, 1}, {23, 3, 0, 3}, {22, 1, 0, 4}, {22, 0, 3, 4}, {15, 5, 0, 5},
      {25, 9, 0, 6},
  };
  for (const Case& c : cases)
    EXPECT_EQ(PatchLayerCountFor(c.requested, c.stored, c.profile), c.want) << c.profile << " " << c.requested;
  for (int p : {16, 17, 18, 19, 20, 21, 23, 24}) EXPECT_TRUE(PatchProfileHasFixturePatch(p)) << p;
  for (int p : {0, 15, 22, 25}) EXPECT_FALSE(PatchProfileHasFixturePatch(p)) << p;
  // Only index 1 is kept here; a value past it and a negative one both fall back to 0.
  EXPECT_EQ(PatchProtocolIndex(1), 1);
  EXPECT_EQ(PatchProtocolIndex(2), 0);
  EXPECT_EQ(PatchProtocolIndex(-1), 0);
  // The range depends on the protocol index: 1 to 63999 for index 1, and 0 to 32767 for index 0. A
  // universe of 0 is therefore raised to 1 in the first and kept in the second.
  EXPECT_EQ(ClampUniverseToProtocol(0, 1), 1);
  EXPECT_EQ(ClampUniverseToProtocol(70000, 1), 63999);
  EXPECT_EQ(ClampUniverseToProtocol(40000, 0), 32767);
  EXPECT_EQ(ClampUniverseToProtocol(-5, 0), 0);
}

TEST(PatchSettings, ProfileMenuTagsItemsAndSeparatesTheOldProfilesOnce) {
  // Four names meet three tags, the last of them a text. The text "18" is read as a number, and
  // "Extra", having no tag, gets no item and sets the mismatch flag.
  const Value description = Value::dictionary(
      {{"_list", Value::array({"Zelo Formist v5.x", "Zelo Formist v4.x", "Zelo Pimsy v4.x", "Extra"})},
       {"_list_tags", Value::array({19, 16, "18"})}});
  bool mismatch = false;
  const std::vector<PatchProfileMenuItem> items = PatchProfileMenuItems(description, &mismatch);
  EXPECT_TRUE(mismatch);
  // One separator stands between the v5.x and the first v4.x entry; the second v4.x entry gets
  // none.
  const std::vector<PatchProfileMenuItem> want = {
      {false, "Zelo Formist v5.x", 19}, {true, "", 0}, {false, "Zelo Formist v4.x", 16}, {false, "Zelo Pimsy v4.x", 18}};
  EXPECT_EQ(items, want);
  const Value plain =
      Value::dictionary({{"_list", Value::array({"A v5.x", "B"})}, {"_list_tags", Value::array({1, 2})}});
  // The flag still holds true from the first menu, so the check after the loop also proves that
  // the call clears it when names and tags match in number.
  for (const PatchProfileMenuItem& item : PatchProfileMenuItems(plain, &mismatch)) EXPECT_FALSE(item.separator);
  EXPECT_FALSE(mismatch);
}

TEST(PatchOutline, GroupsFollowUniverseOffsetsAndTheEightLimit) {
  struct Case {
    const char* what;
    std::vector<Value> blueprints;
    std::vector<std::string> want;
  };
  // Nine outputs share universe offset 0 at addresses 2 to 10, so nothing but the limit of eight
  // fixtures per group can split them.
  std::vector<Value> nine;
  for (int i = 1; i <= 9; ++i) nine.push_back(Blueprint("Output", 0, 1 + i, i));
  // A group takes neighbours of one kind and one universe. The master stays apart from the output
  // on its universe, and in the second case outputs 1 and 3 share universe 0 but aren't joined,
  // because output 2 lies between them.
  const Case cases[] = {
      {"a layer alone on its universe",
       {Blueprint("Master", 0, 1, 0), Blueprint("Output", 0, 51, 1), Blueprint("Layer 1", 1, 1, 1),
        Blueprint("Layer 2", 2, 1, 2), Blueprint("Layer 3", 2, 82, 3)},
       {"Global Master", "Outputs 1", "Layer 1", "Layers 2-3"}},
      {"an output between others of another universe",
       {Blueprint("Output", 0, 1, 1), Blueprint("Output", 1, 1, 2), Blueprint("Output", 0, 100, 3)},
       {"Outputs 1", "Outputs 2", "Outputs 3"}},
      {"nine outputs on one universe", nine, {"Outputs 1-8", "Outputs 9"}},
      {"entries of no kind and no dictionaries are left out",
       {Blueprint("Other", 0, 1, 1), Value("junk"), Blueprint("Layer 1", 0, 1, 1)},
       {"Layer 1"}},
  };
  for (const Case& c : cases) {
    Array list(c.blueprints.begin(), c.blueprints.end());
    EXPECT_EQ(Names(PatchGroupsFromBlueprints(Value(list))), c.want) << c.what;
  }
}

// The default "Player" server: profile 23, one output master, three layers.
TEST(PatchOutline, DefaultPlayerPatchAndItsRows) {
  // The blueprints and the profile loader are shared by the whole process, so the test starts from
  // a reset, sets its loader before it uses the blueprints, and clears both at the end.
  ZvPatchCommon::reset();
  ZvPatchCommon::setFlatProfilesLoader(FlatProfiles);
  ZvPatchCommon::updatePatchBlueprints(23, 3, 1);
  // The base universe is 7. The function stands in for the Outputs tab: it gives the mix an output
  // master drives, 0 for none.
  const std::vector<PatchItemRef> items =
      BuildPatchDataSource(ZvPatchCommon::patchBlueprints(), ZvPatchCommon::zvPatchProfilesFlat(), 7,
                           [](int master) { return master == 1 ? 2 : 0; });
  // The count must be certain before the items are indexed below, hence an assertion that ends the
  // test.
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0]->name, "Global Master");
  EXPECT_EQ(items[1]->name, "Outputs 1");
  EXPECT_EQ(items[2]->name, "Layers 1-3");
  const PatchItem& layers = *items[2];
  // The base universe 7 plus the layers' universe offset of 1.
  EXPECT_EQ(layers.univ, 8);
  EXPECT_EQ(layers.addrMin, 1);
  EXPECT_EQ(layers.addrMax, 243);
  EXPECT_FALSE(items[1]->statusString);  // its one output drives a mix
  ASSERT_TRUE(layers.subItem);
  EXPECT_EQ(layers.subItem->subFixtureName, "parameter");
  // The detail row under a group carries the same fixtures as the group, so both rows describe one
  // patch.
  EXPECT_EQ(layers.subItem->fixtures, layers.fixtures);
  const int params = layers.paramCount();
  EXPECT_GT(params, 0);
  // Only the detail row grows, by 13 points per parameter plus 34 for the rest. A group row just
  // returns the height passed in.
  EXPECT_EQ(PatchOutlineRowHeight(*layers.subItem, 20), 13 * params + 34);
  EXPECT_EQ(PatchOutlineRowHeight(layers, 20), 20);
  ZvPatchCommon::reset();
  ZvPatchCommon::setFlatProfilesLoader({});
}

TEST(PatchOutline, GroupRowLine) {
  using P = PatchTextPiece;
  EXPECT_EQ(JoinPatchTextPieces(PatchGroupRowLine(3, 0x7F000001, 1, 512, std::nullopt)),
            "Univ: 3\tAddr: 1 to 512\tSource IP: 127.0.0.1 (Local)");
  // A minimum of 512 above a maximum of 1 is an empty range, and the "Addr" part is left out
  // altogether. Source address 0 reads as N/A.
  const std::vector<PatchTextPiece> none = PatchGroupRowLine(0, 0, 512, 1, std::string("1 of 2 assigned in Outputs tab"));
  EXPECT_EQ(JoinPatchTextPieces(none), "Univ: 0\tSource IP: N/A\t   Setup: 1 of 2 assigned in Outputs tab");
  // With no "Addr" pieces in the line, the source address is piece 3, after the universe's label
  // and value and its own label. Adding or splitting pieces moves this index.
  EXPECT_EQ(none[3], (P{"N/A", P::kRed}));
  EXPECT_EQ(none.back(), (P{"1 of 2 assigned in Outputs tab", P::kRed}));
  EXPECT_EQ(PatchGroupRowLine(0, 0x0A000002, 512, 1, std::nullopt)[3], (P{"10.0.0.2", P::kValue}));
}

TEST(PatchOutline, AddressRangeAndOutputAssignment) {
  const Value flat = Value::dictionary({{"L", Profile(13, {})}});
  const auto b = [](const char* suffix, int address, int number) {
    return Value::dictionary({{"Type", "L"}, {"suffix", suffix}, {"UniverseOffsetV4", 0},
                              {"DmxAddressOneBased", address}, {"Sibling", number}});
  };
  // A group at 1 to 100 with a fixture at 500 of 13 channels ends on 512.
  const PatchItemRef wide =
      PatchItem::withFixtures({b("Layer 1", 1, 1), b("Layer 2", 88, 2), b("Layer 3", 500, 3)}, flat, 0, {});
  EXPECT_EQ(wide->addrMin, 1);
  // Both ends count: 500 + 13 - 1 = 512, the last channel of the universe.
  EXPECT_EQ(wide->addrMax, 512);
  struct Case {
    std::vector<int> mixes;  // per output, the mix it drives
    std::optional<std::string> want;
  } cases[] = {{{2, 0}, "1 of 2 assigned in Outputs tab"}, {{0, 0}, "No mastering assigned in Outputs tab!"},
               {{3, 4}, std::nullopt}};
  for (const Case& c : cases) {
    // Masters are numbered from 1, hence the step down to index the mixes. A mix of 0 counts as
    // not assigned, and once every output has one the status text is absent, not empty.
    const PatchItemRef item = PatchItem::withFixtures({b("Output 1", 1, 1), b("Output 2", 20, 2)}, flat, 0,
                                                      [&](int master) { return c.mixes[static_cast<size_t>(master - 1)]; });
    EXPECT_EQ(item->statusString, c.want);
  }
}

TEST(PatchDetail, CacheSlicesStayInsideTheUniverse) {
  // Field faults are logged once per process, so earlier reports are forgotten first; otherwise
  // the outcome would depend on which tests ran before.
  ResetPatchFieldLog();
  const Value flat = Value::dictionary({{"L", Profile(13, {Param("Opacity", 1, 0, 1), Param("X Position", 2, 32767, 12),
                                                             Param("Fade Time", 11, 0, 2), Param("Hold Time", 11, 0, 3, true)})}});
  const auto b = [](int address) {
    return Value::dictionary(
        {{"Type", "L"}, {"suffix", "Layer 1"}, {"UniverseOffsetV4", 2}, {"DmxAddressOneBased", address}});
  };
  // Ends on 512 (fits), one past, no address.
  const PatchItemRef item = PatchItem::withFixtures({b(500), b(501), b(0)}, flat, 0, {});
  TnLog log;
  // Must exist before makeCache runs, since the range message is written while the cache is built.
  controltest::CaptureLog captured;
  // A reference into the item, so the item has to outlive it.
  const PatchParamCache& c = item->makeCache(&log);
  // Address 501 is 500 counted from 0, and 500 + 13 = 513 passes the 512 bytes. Address 500 gives
  // 499 + 13 = 512, which just fits and is not reported.
  EXPECT_TRUE(captured.contains("Out of range fixture L DMX addr 500, (addr + Channels) 513"));
  EXPECT_FALSE(captured.contains("DMX addr 499,"));
  EXPECT_EQ(c.fixtureCount, 3);
  EXPECT_EQ(c.univOffset, 2);
  EXPECT_TRUE(c.hasSlice[0]);
  EXPECT_FALSE(c.hasSlice[1]);
  EXPECT_FALSE(c.hasSlice[2]);
  // A new slice is filled with a marker instead of zeros, here seen at the first byte of the
  // fixture at 500. The first scan thus finds a difference even when the input is all zeros.
  EXPECT_EQ(c.lastData[499], 0x55);
  EXPECT_TRUE(c.sectionStart[0]);  // "Opacity" opens "Layer Mastering"
  EXPECT_TRUE(c.sectionStart[1]);
  const PatchParam& last = c.params[0][1];
  // Both addresses count from 1: (500 - 1) + (12 - 1) = 510. The 16-bit value takes bytes 510 and
  // 511, the last two of the universe.
  EXPECT_EQ(last.dmxOffset, 510);
  EXPECT_TRUE(last.is16Bit && last.readable);
  EXPECT_EQ(last.rect, (Rect2D{178, 48, 62, 16}));
  // The first byte of this fixture would still lie inside the universe, but a fixture without a
  // slice has no readable parameter at all.
  EXPECT_FALSE(c.params[1][0].readable);
  // A time parameter reads in seconds; a hidden one ("Reserved") only as its number.
  EXPECT_TRUE(c.params[0][2].isTime);
  EXPECT_EQ(PatchNaturalValueText(c.params[0][2], 0), "0.00s");
  const PatchParam& reserved = c.params[0][3];
  EXPECT_TRUE(reserved.hidden);
  EXPECT_FALSE(reserved.isTime);
  EXPECT_EQ(reserved.scaleKind, 0);
  EXPECT_EQ(PatchNaturalValueText(reserved, 100), std::nullopt);
  std::array<uint8_t, 512> data{};
  data[510] = 0xFF;
  data[511] = 0xFF;
  uint32_t v = 0;
  ASSERT_TRUE(PatchCellValue(last, data.data(), &v));
  EXPECT_EQ(v, 65535u);
  // An unreadable cell and missing input both return false, so a caller must check the result
  // before using the value.
  EXPECT_FALSE(PatchCellValue(c.params[1][0], data.data(), &v));
  EXPECT_FALSE(PatchCellValue(last, nullptr, &v));
}

TEST(PatchDetail, CacheHoldsAtMostEightFixturesAndTwoHundredParameters) {
  Array params;
  // 230 parameters and 11 fixtures, both above the cache's limits of 200 and 8. All the parameters
  // share address 1, so the two-channel fixtures stay within the universe.
  for (int k = 0; k < 230; ++k) params.push_back(Param("P", 1, 0, 1));
  const Value flat = Value::dictionary(
      {{"G", Value::dictionary({{"Channels", 2}, {"suffix", "Master"}, {"Parameters", Value(params)}})}});
  Array fixtures;
  for (int i = 0; i < 11; ++i)
    fixtures.push_back(Value::dictionary(
        {{"Type", "G"}, {"suffix", "Master"}, {"UniverseOffsetV4", 0}, {"DmxAddressOneBased", 1 + 2 * i}}));
  const PatchItemRef item = PatchItem::withFixtures(std::move(fixtures), flat, 0, {});
  const PatchParamCache& c = item->makeCache(nullptr);
  EXPECT_EQ(c.fixtureCount, 8);
  EXPECT_EQ(c.paramCount, 200);
  // The row height uses the limited count as well, 13 * 200 + 34 = 2634, and so matches the cells
  // that the cache holds.
  EXPECT_EQ(PatchOutlineRowHeight(*PatchItem::subItemWithItem(*item, "parameter", false), 20), 13 * 200 + 34);
}

TEST(PatchDetail, WrongKindsReadAsEmptyAndAreLoggedOnce) {
  ResetPatchFieldLog();
  // Each field has the wrong kind: a text for the channels, a number for the suffix, and a number
  // where a parameter's dictionary belongs.
  const Value flat = Value::dictionary(
      {{"L", Value::dictionary({{"Channels", "many"}, {"suffix", 5}, {"Parameters", Value::array({Value(3)})}})}});
  // The second fixture has no address at all, which is logged as missing, apart from the message
  // for an offset of the wrong kind.
  const Array fixtures{
      Value::dictionary({{"Type", "L"}, {"suffix", "Layer 1"}, {"UniverseOffsetV4", "x"}, {"DmxAddressOneBased", 1}}),
      Value::dictionary({{"Type", "L"}, {"suffix", "Layer 2"}, {"UniverseOffsetV4", "y"}})};
  controltest::CaptureLog log;
  // The same faults read twice over (two fixtures, two builds, two caches).
  for (int round = 0; round < 2; ++round) {
    const PatchItemRef item = PatchItem::withFixtures(fixtures, flat, 4, {});
    EXPECT_EQ(item->suffix, "");
    // The unreadable offset counts as 0, which leaves the base universe 4.
    EXPECT_EQ(item->univ, 4);
    const PatchParamCache& c = item->makeCache(nullptr);
    EXPECT_FALSE(c.hasSlice[0]);  // no channel count: no slice
    EXPECT_FALSE(c.params[0][0].readable);
    const PatchItemRef unknown = PatchItem::withFixtures({Value::dictionary({{"Type", "nothing"}})}, flat, 0, {});
    EXPECT_EQ(unknown->paramCount(), 0);
  }
  // Taken after both rounds, so a fault logged again by the second fixture, build or cache would
  // raise its count to 2.
  const std::string text = log.text();
  const auto count = [&](const std::string& line) {
    size_t n = 0;
    for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
    return n;
  };
  for (const char* line : {"PATCH: profile field 'Channels' is not a number, read as 0\n",
                           "PATCH: profile field 'suffix' is missing or not a text, read as empty\n",
                           "PATCH: blueprint field 'UniverseOffsetV4' is not a number, read as 0\n",
                           "PATCH: blueprint field 'DmxAddressOneBased' is missing, read as 0\n",
                           "PATCH: no flat profile 'nothing', its fixtures show no parameters\n"})
    EXPECT_EQ(count(line), 1u) << line << text;
}

TEST(PatchDetail, NaturalValueTexts) {
  struct Case {
    const char* what;
    PatchParam cell;
    uint32_t value;
    std::optional<std::string> want;
  };
  PatchParam percent8;
  percent8.scaleKind = 1;  // proportional, no text of its own
  PatchParam percent16 = percent8;
  percent16.is16Bit = true;
  PatchParam time;
  time.isTime = true;
  PatchParam none;
  PatchParam axis;
  axis.scaleKind = 2;
  axis.is16Bit = true;
  // The middle codes read as an even 50% although 127 / 255 is 49.8%. Other values keep two
  // decimals: 64 / 255 gives 25.10%. For the axis the same middle, 32767, stands for a factor of
  // 1.
  const Case cases[] = {
      {"8-bit half", percent8, 127, "50%"},     {"8-bit full", percent8, 255, "100%"},
      {"8-bit zero", percent8, 0, "0%"},        {"8-bit quarter", percent8, 64, "25.10%"},
      {"16-bit half", percent16, 32767, "50%"}, {"time at its default", time, 0, "0.00s"},
      {"no natural form", none, 10, std::nullopt}, {"scale centre", axis, 32767, "1.000x"},
  };
  for (const Case& c : cases) EXPECT_EQ(PatchNaturalValueText(c.cell, c.value), c.want) << c.what;
  EXPECT_TRUE(PatchNaturalValueText(time, 100)->ends_with("s"));
  // A factor's long zero fraction is shortened; nothing else is touched.
  EXPECT_EQ(PatchShortenedScaleText("0.000000x"), "0.0x");
  EXPECT_EQ(PatchShortenedScaleText("12.000000x"), "12.0x");
  // A digit other than zero in the fraction would be lost by shortening, so the text stays whole.
  EXPECT_EQ(PatchShortenedScaleText("0.000010x"), "0.000010x");
  // The bytes C2 B0 are the degree sign in UTF-8: an angle keeps its zeros, only a factor ending
  // in "x" is shortened.
  EXPECT_EQ(PatchShortenedScaleText("1.000000\xC2\xB0"), "1.000000\xC2\xB0");
  EXPECT_EQ(PatchShortenedScaleText(".000000x "), ".000000x ");
}

TEST(PatchDetail, ColumnHeadingsAndSectionTitles) {
  // The base universe 7 plus the offset 1 gives 8, and address 82 follows the dot. The suffix is
  // shown in lower case.
  EXPECT_EQ(PatchColumnHeading(Blueprint("Layer 2", 1, 82, 2), 7),
            (std::pair<std::string, std::string>{"layer 2", "8.82"}));
  EXPECT_EQ(PatchSectionTitleX(3), 178 + 70 * 3 + 5);
  EXPECT_EQ(PatchSectionTitle("Opacity"), "Layer Mastering");
  EXPECT_EQ(PatchSectionTitle("Effect 2"), "Effect 2");
  EXPECT_EQ(PatchSectionTitle("Hours"), "Timecode");
  // A parameter that opens no section gives no title, unlike "Effect 2", which is its own title.
  EXPECT_EQ(PatchSectionTitle("Red"), std::nullopt);
}

TEST(PatchDetail, LiveScanRedrawsOnInputChangesAndMarksChangedCells) {
  // Four channels from address 509 fill the universe's last bytes, 508 to 511. A is byte 508, and
  // the 16-bit B takes 509 and 510.
  const Value flat = Value::dictionary({{"L", Profile(4, {Param("A", 1, 0, 1), Param("B", 2, 0, 2)})}});
  const PatchItemRef item = PatchItem::withFixtures(
      {Value::dictionary({{"Type", "L"}, {"suffix", "Layer 1"}, {"UniverseOffsetV4", 0}, {"DmxAddressOneBased", 509}})},
      flat, 0, {});
  // Not const, because each scan stores the bytes it saw and whether there was input, and the next
  // scan compares with that. The order of the calls below matters.
  PatchParamCache& c = item->makeCache(nullptr);
  std::array<uint8_t, 512> data{};
  // First input: the slice marker differs, the cells drawn as 0 stay.
  EXPECT_EQ(ScanPatchLiveValues(c, data.data()).change, PatchLiveScan::kNone);
  // Changes A and just the second byte of B, which is enough to mark B's cell.
  data[508] = 9;
  data[510] = 1;
  // Kept in a variable since a scan reports a change once; calling it again for the second check
  // would find nothing. The pairs are fixture and parameter.
  const PatchLiveScan changed = ScanPatchLiveValues(c, data.data());
  EXPECT_EQ(changed.change, PatchLiveScan::kCells);
  EXPECT_EQ(changed.cells, (std::vector<std::pair<int, int>>{{0, 0}, {0, 1}}));
  EXPECT_EQ(ScanPatchLiveValues(c, data.data()).change, PatchLiveScan::kNone);  // same bytes
  // Losing the input redraws the whole row once, and the noInput flag keeps the next empty scan
  // quiet.
  EXPECT_EQ(ScanPatchLiveValues(c, nullptr).change, PatchLiveScan::kRedrawRow);
  EXPECT_TRUE(c.noInput);
  EXPECT_EQ(ScanPatchLiveValues(c, nullptr).change, PatchLiveScan::kNone);
  // The bytes are the same as before the loss, yet the row is redrawn, because the return of the
  // input changes the whole row and not single cells.
  EXPECT_EQ(ScanPatchLiveValues(c, data.data()).change, PatchLiveScan::kRedrawRow);
  EXPECT_FALSE(c.noInput);
}

}  // namespace
