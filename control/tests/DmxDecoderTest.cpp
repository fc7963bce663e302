/*
 * Checks how the DMX decoder turns raw universe frames into layer, global master and output master
 * records. In the fixture, select() picks a profile and lays out the patch, feed() points the
 * input slots at the test's frames, and decode() runs one pass whose result is read through
 * layer(), master() and global(). Order matters: the first pass after a selection clears the
 * records, so bytes planted to show what the decoder leaves alone go in after a decode. Further
 * tests cover the default patch layout, the reported addresses and the records handed to the
 * display.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "control/DmxInputStore.h"
#include "control/DmxProfiles.h"
#include "control/tests/CaptureLog.h"
#include "control/tests/DmxTestSupport.h"
#include "core/HostTime.h"

using namespace zelo;

namespace {

// A selected profile with frames on the input slots the test fills.
class ControlDecoderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    prefs.set("layercount", 3);
    prefs.set("DMX_MasterCount", 1);
    SetDmxInputProtocol(0);
    SetDmxBaseUniverse(0);
    GetDmxInputPatch() = DmxInputPatch{};
    AllocateDmxControlRecords();
    // The array members start out uninitialised, so channels a test does not set would otherwise
    // hold arbitrary values.
    for (auto& f : frames) f.fill(0);
  }
  // The patch is global and its slots point into frames, which die with the fixture, so the
  // pointers have to go first.
  void TearDown() override { GetDmxInputPatch() = DmxInputPatch{}; }

  void select(int type) {
    SelectDmxProfile(nullptr, type);
    GetDmxInputPatch().globalMaster = {};
  }
  // Slots 0..n-1 carry the frames, received now.
  void feed(int count) {
    // The slots hold pointers, not copies: a test can change a frame after feed() and the next
    // decode() sees the new bytes. Slots from count upwards get a null pointer but a current time,
    // so it is the null that marks them empty, not their age.
    DmxInputPatch& patch = GetDmxInputPatch();
    for (int i = 0; i < kDmxInputSlots; ++i) {
      patch.inputs[i].data = i < count ? frames[i].data() : nullptr;
      patch.inputs[i].receiveTime = HostTimeNs();
    }
  }
  void decode(int clear = 0) {
    DecodeDmxControlBlocks(clear, DmxProfileForType(DmxProfileType()).decoderCase);
  }
  uint8_t* layer(int i) { return DmxLayerControlBlock()->layers[i].bytes; }
  uint8_t* master() { return DmxGlobalControlRecord()->outputMaster(1); }
  uint8_t* global() { return DmxGlobalControlRecord()->globalMaster(); }

  controltest::PrefsScope prefs;
  std::array<std::array<uint8_t, 512>, 3> frames;
};

TEST_F(ControlDecoderTest, FullProfilesCopyTheirBlocks) {
  for (int type : {19, 24}) {
    select(type);
    for (int i = 0; i < 512; ++i) {
      // The two slots carry different patterns (channel 0 is 3 in one and 1 in the other, channel
      // 1 is 10 and 6), so a block taken from the wrong slot or offset shows up.
      frames[0][i] = static_cast<uint8_t>(i * 7 + 3);
      frames[1][i] = static_cast<uint8_t>(i * 5 + 1);
    }
    feed(2);
    decode();
    for (int i = 0; i < 3; ++i) {
      // Layer blocks are packed 84 channels apart in slot 1, so layer 2 starts at channel 168.
      EXPECT_EQ(std::memcmp(layer(i), frames[1].data() + 84 * i, 84), 0) << "type " << type << " layer " << i;
    }
    EXPECT_EQ(std::memcmp(global(), frames[0].data(), 50), 0);
    EXPECT_EQ(std::memcmp(master(), frames[0].data() + 50, 98), 0) << "the output master follows the global";
  }
}

TEST_F(ControlDecoderTest, Type16LeavesChannels22And23OutAndWidensColour) {
  select(16);
  // Both channels get nonzero values that must turn up nowhere in the record; the comparison below
  // covers all 84 bytes.
  frames[1][22] = 0xAB;
  frames[1][23] = 0xCD;
  feed(2);
  decode();
  uint8_t expected[84] = {};
  for (int k = 0; k < 5; ++k) expected[2 + 2 * k] = 0xFF;  // colour 0 reads 0x00FF
  EXPECT_EQ(std::memcmp(layer(0), expected, 84), 0);

  for (int i = 0; i < 81; ++i) frames[1][i] = static_cast<uint8_t>(i + 1);
  decode();
  // The 81 channels become 84 bytes: two are left out and five colour low bytes are added. Past
  // the gap, byte r comes from channel r - 3, so byte 27 holds channel 24, value 25. Before the
  // gap the shift is 5, so byte 26 holds channel 21, value 22.
  for (int r = 27; r < 84; ++r) EXPECT_EQ(layer(0)[r], r - 3 + 1) << r;
  EXPECT_EQ(layer(0)[1], 2);
  EXPECT_EQ(layer(0)[26], 22);
}

// One table over the reduced profiles: record byte <- block channel, or a
// constant. Blocks carry channel k as the value k + 1.
TEST_F(ControlDecoderTest, ReducedProfilesMapChannelsAndConstants) {
  // at is the byte's index in the record and value what it must hold. A layer entry {22, 17} means
  // channel 16 lands in byte 22. No channel below 255 carries 0, so an expected 0 is a constant or
  // a cleared byte.
  struct Expect {
    int at;
    int value;
  };
  const struct {
    int type;
    bool master;
    std::vector<Expect> bytes;
  } cases[] = {
      {17,
       false,
       {{0, 1},
        {1, 2},
        {2, 255},
        {11, 7},
        {21, 0},
        {22, 17},
        {25, 0},
        {26, 20},
        {31, 0x7F},
        {32, 0xFF},
        {47, 127},
        {66, 53},
        {67, 0},
        {79, 54},
        {83, 58}}},
      {18, false, {{26, 20}, {50, 37}, {60, 47}, {61, 0}, {79, 48}, {83, 52}}},
      {20, false, {{10, 11}, {21, 0}, {22, 22}, {26, 25}, {39, 0x7F}, {66, 58}, {79, 59}}},
      {21, false, {{20, 21}, {26, 25}, {60, 52}, {61, 0}, {79, 53}, {83, 57}}},
      {16, true, {{1, 2}, {2, 255}, {11, 7}, {97, 93}}},
      {17, true, {{11, 7}, {16, 12}, {17, 0}, {38, 0}, {39, 13}, {89, 63}, {90, 127}, {91, 255}, {97, 0}}},
      {18,
       true,
       {{23, 0xEE},
        {38, 0xEE},
        {39, 0x7F},
        {50, 0xFF},
        {51, 2},
        {52, 127},
        {53, 0},
        {57, 13},
        {73, 0x7F},
        {77, 15},
        {78, 29},
        {89, 40},
        {96, 127}}},
      {20, true, {{16, 17}, {17, 0}, {39, 18}, {89, 68}, {92, 127}, {93, 255}}},
      {21, true, {{16, 17}, {23, 0xEE}, {57, 18}, {78, 34}, {89, 45}, {95, 255}}},
  };
  for (const auto& c : cases) {
    select(c.type);
    DmxInputPatch& patch = GetDmxInputPatch();
    // Layer and output master are moved to the start of slots 1 and 2 after select(), which lays
    // out its own patch. Table values then follow from the channel number alone, without a block
    // offset.
    patch.layers[0] = {1, 0};
    patch.outputMaster = {2, 0};
    for (int i = 0; i < 512; ++i) frames[1][i] = frames[2][i] = static_cast<uint8_t>(i + 1);
    feed(3);
    decode();  // clears after the selection
    // Marks bytes 23 to 38 of the output master. Types 18 and 21 still show 0xEE there afterwards,
    // so their decoders skip the range, while type 17 writes 0 over byte 38.
    std::memset(master() + 23, 0xEE, 16);
    decode();
    const uint8_t* out = c.master ? master() : layer(0);
    for (const Expect& e : c.bytes) {
      EXPECT_EQ(out[e.at], e.value) << "type " << c.type << (c.master ? " master" : " layer") << " byte "
                                    << e.at;
    }
  }
}

TEST_F(ControlDecoderTest, Type18GlobalTakesFiveChannels) {
  select(18);
  for (int i = 0; i < 50; ++i) frames[0][i] = static_cast<uint8_t>(100 + i);
  feed(1);
  decode();
  // The first pass has already used up the clear from the selection, so 0x55 can only vanish if
  // the decoder writes past its five channels.
  std::memset(global() + 5, 0x55, 45);
  decode();
  for (int i = 0; i < 5; ++i) EXPECT_EQ(global()[i], 100 + i);
  for (int i = 5; i < 50; ++i) EXPECT_EQ(global()[i], 0x55) << i;
}

TEST_F(ControlDecoderTest, EmbeddedProfileUsesFixedPositions) {
  select(22);
  EXPECT_EQ(DmxLayerCount(), 4);
  GetDmxInputPatch().layers[0].offset = 100;  // not used by this profile
  // Channel k carries k + 10, so r[11] == 29 means channel 19 and r[83] == 40 means channel 30.
  // Byte 1 is channel 1 halved: 11 / 2 gives 5.
  for (int i = 0; i < 132; ++i) frames[0][i] = static_cast<uint8_t>(i + 10);
  frames[0][26] = 3;    // layer 0 effect
  frames[0][17] = 127;  // keystone neutral for layer 0
  frames[0][18] = 127;
  feed(1);
  decode();
  const uint8_t* r = layer(0);
  EXPECT_EQ(r[0], 10);
  EXPECT_EQ(r[1], 11 / 2);
  EXPECT_EQ(r[2], 0);
  EXPECT_EQ(r[11], 29);
  EXPECT_EQ(r[27], 14);
  EXPECT_EQ(r[50], 1);
  EXPECT_EQ(r[51], 6);
  EXPECT_EQ(r[61], 31);
  EXPECT_EQ(r[62], 120);
  EXPECT_EQ(r[67], 0) << "neutral keystone writes no effect";
  EXPECT_EQ(r[80], 3);
  EXPECT_EQ(r[83], 40);
  // Byte 50 holds the layer's number counted from 1, not an input channel.
  for (int i = 1; i < 3; ++i) EXPECT_EQ(layer(i)[50], i + 1);
  // Slot 0 starts with 10, 11, 12, so these five values cannot have been copied from the input.
  const uint8_t fixedGlobal[5] = {255, 0, 0, 255, 0};
  EXPECT_EQ(std::memcmp(global(), fixedGlobal, 5), 0);
  for (int i = 0; i < 98; ++i) ASSERT_EQ(master()[i], 0) << "no output master blocks";
}

TEST_F(ControlDecoderTest, ShutterFixedBytes) {
  select(20);
  GetDmxInputPatch().outputMaster = {2, 0};
  feed(3);
  decode();
  // The frames are all zero, so the nonzero bytes here must come from the decoder itself.
  const uint8_t fixed[8] = {127, 255, 127, 255, 255, 255, 127, 0};
  EXPECT_EQ(std::memcmp(master() + 90, fixed, 8), 0);
}

TEST_F(ControlDecoderTest, SelectionClearsTheRecordsOnTheNextPass) {
  select(19);
  // With no slot holding data nothing is decoded, so any change to the records comes from
  // clearing.
  feed(0);
  decode();
  std::memset(layer(0), 9, 84);
  // Runs over the 50 global bytes and on through the 98 of the output master right behind them,
  // which makes global()[147] the master's last byte.
  std::memset(global(), 9, 148);
  decode();
  EXPECT_EQ(layer(0)[0], 9) << "nothing new: records keep their values";
  select(19);
  decode();
  EXPECT_EQ(layer(0)[0], 0);
  EXPECT_EQ(global()[147], 0);
  std::memset(layer(1), 4, 84);
  decode(1);
  EXPECT_EQ(layer(1)[10], 0) << "a clear countdown clears too";
}

// A block that runs past the end of the universe reads 0 there.
TEST_F(ControlDecoderTest, BlocksNearTheUniverseEndReadNoFurther) {
  select(19);
  frames[1].fill(0xFF);
  GetDmxInputPatch().layers[0] = {1, 500};
  GetDmxInputPatch().layers[1] = {9, 0};  // no such slot: keeps its values
  feed(2);
  decode();
  std::memset(layer(1), 3, 84);
  decode();
  // Channels 500 to 511 give 12 real bytes; the other 72 of the block lie past the universe.
  for (int i = 0; i < 12; ++i) EXPECT_EQ(layer(0)[i], 0xFF);
  for (int i = 12; i < 84; ++i) ASSERT_EQ(layer(0)[i], 0) << i;
  EXPECT_EQ(layer(1)[0], 3);
}

TEST_F(ControlDecoderTest, AddressesAndSelectionLog) {
  SetDmxBaseUniverse(10);
  controltest::CaptureLog log;
  select(19);
  EXPECT_TRUE(log.contains("Selected DMX profile is 19, 'Zelo Formist v5.x', 3 layers\n"));
  int universe = -1, address = -1;
  EXPECT_EQ(OutputDmxAddress(0, &universe, &address), 1);
  EXPECT_EQ(universe, 10);
  // Addresses are reported counted from 1: the output master at offset 50 is 51, and layer 2 at 2
  // * 84 = 168 is 169. The universe is the base plus the slot, here 10 + 1 for layers.
  EXPECT_EQ(address, 51);
  EXPECT_EQ(OutputDmxAddress(DmxOutputMasterCount(), &universe, &address), 0);
  EXPECT_EQ(universe, 0);
  EXPECT_EQ(address, 0);
  EXPECT_EQ(LayerDmxAddress(2, &universe, &address), 1);
  EXPECT_EQ(universe, 11);
  EXPECT_EQ(address, 169);
  EXPECT_EQ(LayerDmxAddress(3, &universe, &address), 0);
  EXPECT_EQ(GetDmxInputPatch().highestSlot, 1);

  // A layer count of 9 is reported as 6.
  prefs.set("layercount", 9);
  select(5);
  EXPECT_TRUE(log.contains("Selected DMX profile is 5, 'UNKNOWN!', 6 layers\n"));
  SetDmxBaseUniverse(0);
}

// The record holds one output master: a second one in the patch is not
// written anywhere.
TEST_F(ControlDecoderTest, OneOutputMasterBlockAtMost) {
  prefs.set("DMX_MasterCount", 2);
  select(19);
  frames[0].fill(7);
  feed(2);
  decode();
  EXPECT_EQ(master()[97], 7);
  int universe = 0, address = 0;
  EXPECT_EQ(OutputDmxAddress(1, &universe, &address), 0);
  // outputMaster() counts from 1 while OutputDmxAddress() counts from 0, so both checks ask for
  // the second master.
  EXPECT_EQ(DmxGlobalControlRecord()->outputMaster(2), nullptr);
}

TEST(ControlDmxPatch, DefaultLayoutPacksBlocks) {
  DmxInputPatch patch;
  BuildDefaultDmxPatch(patch, true, 16, 3, 1);
  EXPECT_EQ(patch.outputMaster.offset, 50);
  EXPECT_EQ(patch.layers[0].slot, 1u);
  // A type 16 layer takes 81 channels, hence offsets 81 and 162.
  EXPECT_EQ(patch.layers[1].offset, 81);
  EXPECT_EQ(patch.layers[2].offset, 162);
  patch = {};
  BuildDefaultDmxPatch(patch, true, 18, 3, 1);  // small global master: layers follow the masters
  EXPECT_EQ(patch.layers[0].slot, 0u);
  // The global master takes 5 channels and the output master 40, so the first layer starts at 45
  // in the same universe.
  EXPECT_EQ(patch.layers[0].offset, 45);
  EXPECT_EQ(patch.highestSlot, 0);
  patch = {};
  BuildDefaultDmxPatch(patch, true, 19, 8, 1);  // six per universe
  // Six blocks of 84 fill 504 channels of slot 1; the 8 left over cannot hold another, so layers 6
  // and 7 go to slot 2.
  EXPECT_EQ(patch.highestSlot, 2);
}

TEST_F(ControlDecoderTest, LayerRecordsForTheDisplay) {
  select(19);
  GetDmxInputPatch().layers[0] = {0, 100};  // the first layer on the base universe itself
  feed(2);
  const uint8_t* records[kMaxDmxRecordLayers] = {};
  int addresses[kMaxDmxRecordLayers] = {}, universes[kMaxDmxRecordLayers] = {};
  size_t lengths[kMaxDmxRecordLayers] = {};
  ASSERT_EQ(LayerDmxRecords(records, addresses, universes, kMaxDmxRecordLayers, lengths), 3);
  EXPECT_EQ(records[0], layer(0)) << "a layer on universe 0 has its record";
  EXPECT_EQ(lengths[0], sizeof(LayerControlRecord));
  // This address is the plain offset, without the 1 that LayerDmxAddress() adds.
  EXPECT_EQ(addresses[0], 100);
  EXPECT_EQ(universes[1], 1);
  EXPECT_EQ(records[1], layer(1));

  // Six seconds back is past the age at which slot data stops being handed out.
  GetDmxInputPatch().inputs[1].receiveTime = HostTimeNs() - 6'000'000'000ull;
  LayerDmxRecords(records, addresses, universes, kMaxDmxRecordLayers);
  EXPECT_EQ(records[1], nullptr) << "stale data";
  const uint8_t* data = nullptr;
  DmxInputSlotData(&data, 1);
  EXPECT_EQ(data, nullptr);
  DmxInputSlotData(&data, 9);
  EXPECT_EQ(data, nullptr);

  prefs.set("DMX_Univ", 4);
  select(22);
  feed(2);
  ASSERT_EQ(LayerDmxRecords(records, addresses, universes, kMaxDmxRecordLayers, lengths), 4);
  // For this profile the pointer goes straight into the input frame instead of a decoded record.
  // Layer 1 starts at 94 + 62 = 156, which leaves 356 bytes.
  EXPECT_EQ(records[1], frames[0].data() + 94 + 62);
  EXPECT_EQ(universes[0], 4);
  // A record inside the universe ends with it.
  EXPECT_EQ(lengths[1], 512u - (94 + 62));
}

}  // namespace
