/*
 * Checks how fixture blueprints are laid out over DMX universes and what is derived from them. A
 * profile type, the numbers of outputs and layers and a table of channel counts go in; universe
 * offsets and one-based addresses come out, which then fill a patch record with zero-based
 * addresses. The current blueprints and the profile loader are static state, so the test that uses
 * them resets both before and after. Universe clamping and the flattening of parameter lists are
 * checked on their own.
 */
#include <gtest/gtest.h>

#include "show/ZvPatchCommon.h"
#include "show/tests/SystemLogLines.h"

namespace {

using namespace zelo;

// Flat profiles with the channel counts of the check table (and a 84-channel
// layer for the v5 types).
Value FlatProfiles() {
  auto p = [](int channels) { return Value::dictionary({{"Channels", channels}}); };
  return Value::dictionary({{"Zelo Global Master V4", p(50)},
                            {"Zelo Master V4", p(93)},
                            {"Zelo Layer V4", p(81)},
                            {"Zelo Global Master V4 Player", p(50)},
                            {"Zelo Master V4 Player", p(93)},
                            {"Zelo Layer V4 Player", p(81)},
                            {"Zelo Global Master V4 Pimsy", p(5)},
                            {"Zelo Master V4 Pimsy", p(40)},
                            {"Zelo Layer V4 Pimsy", p(52)},
                            {"Zelo Global Master V5", p(50)},
                            {"Zelo Master V5", p(98)},
                            {"Zelo Layer V5", p(84)}});
}

// The position of one blueprint: the universe offset from the first universe, and the one-based
// address in it.
struct Place {
  int offset, address;
  bool operator==(const Place&) const = default;
};
// Reduces a blueprint set to its positions, in list order: master, outputs, layers. The set must
// hold the blueprint array, as its pointer is used without a check.
std::vector<Place> Places(const Value& set) {
  std::vector<Place> out;
  for (const Value& b : *set["kZvPatchKeyBlueprints"].asArray())
    out.push_back({static_cast<int>(b["UniverseOffsetV4"].intValue()),
                   static_cast<int>(b["DmxAddressOneBased"].intValue())});
  return out;
}

TEST(ZvPatchCommon, BlueprintsPackMasterOutputsAndLayers) {
  for (int type : {16, 23}) {
    SCOPED_TRACE(type);
    SystemLogLines log;
    // The number of outputs comes first here and the number of layers second; initPatchDMX and
    // updatePatchBlueprints take them the other way round.
    std::optional<Value> set = ZvPatchCommon::createBlueprints(1, 3, FlatProfiles(), type);
    ASSERT_TRUE(set);
    EXPECT_EQ((*set)["kZvPatchKeyBlueprintsVersion"].intValue(), 2);
    // The master takes 50 channels, so the output starts at 51 and ends at 143. The layers start
    // in a new universe and follow each other every 81 channels: 1, 82, 163.
    EXPECT_EQ(Places(*set), (std::vector<Place>{{0, 1}, {0, 51}, {1, 1}, {1, 82}, {1, 163}}));
    const Array& list = *(*set)["kZvPatchKeyBlueprints"].asArray();
    EXPECT_EQ(list[0]["suffix"].stringValue(), "Master");
    EXPECT_EQ(list[1]["suffix"].stringValue(), "Output 1");
    EXPECT_EQ(list[4]["suffix"].stringValue(), "Layer 3");
    // With one output, sibling 1 belongs to that output and layer n gets sibling n + 1.
    EXPECT_EQ(list[4]["Sibling"].intValue(), 4);
    EXPECT_EQ(list[4]["LayerNum"].intValue(), 3);
    EXPECT_EQ(log.count("mismatch"), 0);
  }
  // The small master of type 18 leaves the layers in the outputs' universe.
  std::optional<Value> pimsy = ZvPatchCommon::createBlueprints(1, 2, FlatProfiles(), 18);
  ASSERT_TRUE(pimsy);
  // With 5, 40 and 52 channels the addresses follow on in one universe: 1, 1 + 5 = 6, 6 + 40 = 46
  // and 46 + 52 = 98.
  EXPECT_EQ(Places(*pimsy), (std::vector<Place>{{0, 1}, {0, 6}, {0, 46}, {0, 98}}));
}

TEST(ZvPatchCommon, LayersFillUniversesUpToTheLastOffset) {
  SystemLogLines log;
  std::optional<Value> eight = ZvPatchCommon::createBlueprints(1, 8, FlatProfiles(), 19);
  ASSERT_TRUE(eight);
  std::vector<Place> places = Places(*eight);
  ASSERT_EQ(places.size(), 10u);
  EXPECT_EQ(places[2], (Place{1, 1}));
  // Six layers of 84 channels take 504 of the 512 channels in a universe. The sixth starts at 1 +
  // 5 * 84 = 421, and the seventh would end at 588, so it opens the next universe.
  EXPECT_EQ(places[7], (Place{1, 421}));
  EXPECT_EQ(places[8], (Place{2, 1}));
  EXPECT_EQ(places[9], (Place{2, 85}));
  EXPECT_EQ(log.count("PATCH"), 0);

  // Offsets 1..8 hold 48 layers; the 49th would need offset 9.
  std::optional<Value> many = ZvPatchCommon::createBlueprints(1, 60, FlatProfiles(), 19);
  ASSERT_TRUE(many);
  EXPECT_EQ(Places(*many).size(), 2u + 48u);
  // Packing stops at the first layer that does not fit, so one line is logged although 12 of the
  // 60 layers are left out.
  EXPECT_EQ(log.count("Profile 'Formist v5.x' Layer 49 too many dmx universes 9!"), 1);
}

TEST(ZvPatchCommon, BadTypesAndMissingProfilesGiveNoBlueprints) {
  SystemLogLines log;
  for (int type : {0, 15, 22, 25, 255})
    EXPECT_FALSE(ZvPatchCommon::createBlueprints(1, 3, FlatProfiles(), type));
  // Each of the five types logs its own line.
  EXPECT_EQ(log.count("bad profile type"), 5);
  // A known type is not enough: without its profiles there is no channel count to pack with.
  EXPECT_FALSE(ZvPatchCommon::createBlueprints(1, 3, Value::dictionary(), 16));
  EXPECT_EQ(ZvPatchCommon::profileNameForProfile(23), "Player v4.x");
  EXPECT_EQ(ZvPatchCommon::profileNameForProfile(3), "Unknown");
}

TEST(ZvPatchCommon, PatchDmxRecordFollowsTheCurrentBlueprints) {
  ZvPatchCommon::reset();
  ZvPatchCommon::setFlatProfilesLoader(FlatProfiles);
  PatchDmxRecord record;
  // The layer count comes before the output count: three layers and one output.
  ZvPatchCommon::initPatchDMX(record, true, 16, 3, 1);
  EXPECT_EQ(record.universeSlots[8], 8);
  EXPECT_EQ(record.maxUniverseOffset, 1);
  EXPECT_EQ(record.globalMaster.addressOffset, 0);
  // The record counts addresses from zero, so blueprint address 51 becomes 50, and 163 becomes 162
  // for the third layer.
  EXPECT_EQ(record.outputMaster1.addressOffset, 50);
  EXPECT_EQ(record.layers[2].universeOffset, 1);
  EXPECT_EQ(record.layers[2].addressOffset, 162);
  EXPECT_EQ(ZvPatchCommon::patchBlueprintsMaxUniverseOffset(), 1);
  // The result tells whether the blueprints changed. The same three numbers give false; eight
  // layers give true, and as six of 81 channels fill a universe, the last two move to offset 2.
  EXPECT_FALSE(ZvPatchCommon::updatePatchBlueprints(16, 3, 1));
  EXPECT_TRUE(ZvPatchCommon::updatePatchBlueprints(16, 8, 1));
  EXPECT_EQ(ZvPatchCommon::patchBlueprintsMaxUniverseOffset(), 2);

  // Outputs that run past the ninth universe are reported and left out of the
  // record, whose universe slots the DMX input path indexes.
  SystemLogLines log;
  PatchDmxRecord wide;
  // Fifty outputs of 93 channels and a master of 50 need 4700 channels, more than the 9 * 512 =
  // 4608 that offsets 0 to 8 can hold.
  ZvPatchCommon::initPatchDMX(wide, true, 16, 2, 50);
  EXPECT_EQ(wide.maxUniverseOffset, 8);
  EXPECT_EQ(ZvPatchCommon::patchBlueprintsMaxUniverseOffset(), 8);
  EXPECT_GT(log.count("bad blueprints univOffset"), 0);
  EXPECT_EQ(log.count("too many dmx universes"), 1);

  // Older types have no blueprints: more than six layers take a second universe.
  PatchDmxRecord old;
  ZvPatchCommon::initPatchDMX(old, true, 7, 7, 1);
  EXPECT_EQ(old.maxUniverseOffset, 1);
  EXPECT_EQ(ZvPatchCommon::patchBlueprints().size(), 0u);
  // Leaves no blueprints or loader behind for the tests that run later.
  ZvPatchCommon::reset();
}

TEST(ZvPatchCommon, RangeCheckUniverse) {
  std::string warning;
  // The fixture needs the universe and two more above it, so the highest start is 32767 - 2 =
  // 32765.
  EXPECT_EQ(ZvPatchCommon::rangeCheckUniverse(32767, 0, 2, &warning), 32765);
  EXPECT_NE(warning.find("DMX Universe out of range."), std::string::npos);
  EXPECT_NE(warning.find("Maximum ArtNet universe 32767"), std::string::npos);
  EXPECT_NE(warning.find("requires 3 universes, 32765 through 32767"), std::string::npos);
  struct Case {
    int64_t universe;
    int protocol, maxOffset, expected;
  };
  // Negative input is raised to 0. Protocol 1 has a higher limit, 63999 - 1 = 63998. The last case
  // does not fit into 32 bits, so it must be clamped before it is narrowed to int.
  for (const Case& c : {Case{0, 0, 2, 0}, Case{-5, 0, 2, 0}, Case{100, 0, 2, 100}, Case{63999, 1, 1, 63998},
                        Case{63998, 1, 1, 63998}, Case{int64_t{1} << 40, 0, 2, 32765}}) {
    SCOPED_TRACE(c.universe);
    EXPECT_EQ(ZvPatchCommon::rangeCheckUniverse(c.universe, c.protocol, c.maxOffset, &warning), c.expected);
  }
}

TEST(ZvPatchCommon, FlattensAndTrimsParameters) {
  // Only certain words are shortened: "Position" stays even where "Object" becomes "Obj", and a
  // title without such a word is returned as it is.
  for (auto [in, out] :
       std::vector<std::pair<std::string, std::string>>{{"Rotation Control Speed", "Rot Ctrl Speed"},
                                                        {"Short Name", "Short Name"},
                                                        {"Object Position X", "Obj Position X"}}) {
    EXPECT_EQ(ZvPatchCommon::trimParameterTitle(in), out);
  }
  const Value nested = Value::array(
      {Value::dictionary({{"Name", "Dimmer"}, {"DmxAddressOneBased", 1}, {"valueRanges", Value::array()}}),
       Value::array({Value::dictionary({{"Name", "Movie"}, {"DmxAddressOneBased", 5}, {"Type", 10}}),
                     Value::dictionary({{"Name", "Unpatched"}, {"DmxAddressOneBased", 0}})}),
       Value("stray")});
  Array flat;
  ZvPatchCommon::addParametersFromArray(nested, flat);
  // Three entries remain: the first parameter and two made from the one with type 10. The entry
  // with address 0 and the stray string are dropped, and the nested array is merged into the flat
  // list.
  ASSERT_EQ(flat.size(), 3u);
  EXPECT_FALSE(flat[0].contains("valueRanges"));
  EXPECT_EQ(flat[1]["Type"].intValue(), 1);
  EXPECT_EQ(flat[2]["Name"].stringValue(), "File");
  // The added "File" parameter takes the address after its source, 5 + 1 = 6, while the first of
  // the pair is turned into type 1.
  EXPECT_EQ(flat[2]["DmxAddressOneBased"].intValue(), 6);
}

}  // namespace
