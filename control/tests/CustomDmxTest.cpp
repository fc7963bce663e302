/*
 * Feeds nested dictionaries to ZeloCustomDMX and checks the patch tables it builds for the master
 * and the layers. Valid channels become rows with an address, a parameter number and a mode, and a
 * filled table closes with an end row, so its size is one more than its valid channels. The first
 * test reads a clean master block; the second mixes in wrong parameters, types and addresses and
 * expects the good rows to survive.
 */
#include <gtest/gtest.h>

#include "control/ZeloCustomDMX.h"
#include "control/tests/CaptureLog.h"

using namespace zelo;

namespace {

Value Channel(int address, const char* parameter, int mode = 0) {
  return Value::dictionary({{"address", address}, {"parameter", parameter}, {"mode", mode}, {"constant", 3}});
}

TEST(ControlCustomDmx, MasterTableAndItsEnd) {
  const Value dict = Value::dictionary(
      {{"universe", 4},
       {"master",
        Value::dictionary({{"address", 10},
                           {"channels", Value::array({Channel(1, "opacity"), Channel(2, "control", 5)})}})}});
  ZeloCustomDMX map;
  ASSERT_TRUE(map.initWithDictionary(dict, 3));
  ASSERT_EQ(map.masterPatch.size(), 3u);
  // The block starts at 10 and channel addresses count from 1, so channel 1 lands on 10 + 1 - 1 =
  // 10.
  EXPECT_EQ(map.masterPatch[0].address, 10);
  EXPECT_EQ(map.masterPatch[0].parameter, 26);
  EXPECT_EQ(map.masterPatch[0].constant, 3);
  EXPECT_EQ(map.masterPatch[1].parameter, 45);
  EXPECT_EQ(map.masterPatch[1].mode, 5);
  EXPECT_EQ(map.masterPatch[1].universe, 4);
  EXPECT_EQ(map.masterPatch[2].mode, kCustomDmxEndMode);
  EXPECT_EQ(map.masterPatch[2].universe, 4);
  // Without layer blocks the layer tables stay fully empty, with no end row either.
  for (const auto& table : map.layerPatches) EXPECT_TRUE(table.empty());
}

TEST(ControlCustomDmx, InvalidEntriesAreSkippedAndLogged) {
  // "texfile" is refused on the master but accepted on a layer, so validity depends on the block
  // and not on the name alone.
  const Value dict = Value::dictionary(
      {{"master",
        Value::dictionary({{"channels", Value::array({Channel(1, "texfile"), Channel(2, "red")})}})},
       {"layers", Value::dictionary({{"address", 0},
                                     {"stride", 40},
                                     {"universe", 2},
                                     {"channels", Value::array({Channel(1, "texfile"), Value("junk"),
                                                                Value::dictionary({{"address", "x"}}),
                                                                Channel(3, "pixmaplevel")})}})},
       {"layer_2",
        Value::dictionary({{"address", 600}, {"channels", Value::array({Channel(4, "playspeed")})}})},
       {"layer_5", Value::dictionary({{"channels", Value::array({Channel(1, "red")})}})},
       {"layer_1", Value("not a block")}});
  controltest::CaptureLog log;
  ZeloCustomDMX map;
  ASSERT_TRUE(map.initWithDictionary(dict, 3));
  EXPECT_TRUE(log.contains("ZeloCustomDMX: parameter 'texfile' not valid on master\n"));
  EXPECT_TRUE(log.contains("ZeloCustomDMX: parameter 'pixmaplevel' not valid on layer\n"));
  EXPECT_TRUE(log.contains("ZeloCustomDMX: block 'layer_1' is not a dictionary, skipped"));
  ASSERT_EQ(map.masterPatch.size(), 2u);
  EXPECT_EQ(map.masterPatch[0].parameter, 27);
  // Of the four entries only the first is usable: the others are a string, an address that is no
  // number and a parameter refused here. One row and the end row remain.
  ASSERT_EQ(map.layerPatches[0].size(), 2u);
  EXPECT_EQ(map.layerPatches[0][0].address, 1) << "address 0 starts at 1";
  EXPECT_EQ(map.layerPatches[0][0].parameter, 11);
  EXPECT_EQ(map.layerPatches[0][0].universe, 2);
  EXPECT_EQ(map.layerStride, 40);
  ASSERT_EQ(map.layerPatches[2].size(), 2u);
  // Channel 4 from a start of 1 gives 4. The layer's own block has replaced the row from the
  // shared "layers" block.
  EXPECT_EQ(map.layerPatches[2][0].address, 4) << "an address above 513 starts at 1";
  EXPECT_TRUE(map.layerPatches[5].empty()) << "beyond the layer count";

  ZeloCustomDMX none;
  // Input that is no dictionary still counts as success and leaves the tables empty.
  EXPECT_TRUE(none.initWithDictionary(Value("x"), 3));
  EXPECT_TRUE(none.masterPatch.empty());
}

}  // namespace
