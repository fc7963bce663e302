/*
 * Checks the merge of two 512-slot value arrays into an output, where a bit mask picks the slots
 * that come from the source and the engine supplies the rest. The frame works on the arrays
 * through the pointers it is given, so the fixture owns them. Init comes first, then SetSources,
 * then slot ownership, because a new Init drops both the sources and the mask.
 */
#include "console/DmxMergeFrame.h"

#include <gtest/gtest.h>

#include <array>

namespace {

struct MergeFixture : ::testing::Test {
  std::array<uint8_t, 512> engine{};
  std::array<uint8_t, 512> source{};
  std::array<uint8_t, 512> output{};
  uint8_t changed = 0;
  DmxMergeFrame frame;

  void SetUp() override {
    engine.fill(10);
    source.fill(200);
    frame.Init(engine.data(), &changed);
  }
};

TEST_F(MergeFixture, SlotMaskIgnoresSlotsOutsideTheUniverse) {
  frame.SetSlotOwned(0, true);
  frame.SetSlotOwned(33, true);
  frame.SetSlotOwned(511, true);
  frame.SetSlotOwned(512, true);
  frame.SetSlotOwned(-1, true);
  // The mask holds 32 slots to a word: slot 33 is bit 1 of word 1 (value 2), and slot 511 is bit
  // 31 of word 15.
  EXPECT_EQ(frame.sourceMask[0], 1u);
  EXPECT_EQ(frame.sourceMask[1], 2u);
  EXPECT_EQ(frame.sourceMask[15], 0x80000000u);
  for (int w = 2; w < 15; ++w) EXPECT_EQ(frame.sourceMask[w], 0u);
  frame.SetSlotOwned(33, false);
  EXPECT_EQ(frame.sourceMask[1], 0u);
}

TEST_F(MergeFixture, MergeTakesSourceOnlyOnOwnedSlotsAndReportsChange) {
  EXPECT_FALSE(frame.Merge()) << "no source and no output yet";
  EXPECT_FALSE(frame.Merge(output.data())) << "no source yet";

  frame.SetSources(engine.data(), source.data(), output.data());
  frame.SetSlotOwned(5, true);
  // The output starts at zero, so the first merge counts as a change.
  EXPECT_TRUE(frame.Merge());
  EXPECT_EQ(output[4], 10);
  EXPECT_EQ(output[5], 200);
  EXPECT_EQ(frame.counters[5], 1);
  EXPECT_EQ(frame.counters[4], 0);

  EXPECT_FALSE(frame.Merge()) << "same values again: nothing changed";
  // The counter of an owned slot rises with each merge, changed or not.
  EXPECT_EQ(frame.counters[5], 2);

  engine[7] = 99;
  EXPECT_TRUE(frame.Merge());
  EXPECT_EQ(output[7], 99);
}

TEST_F(MergeFixture, InitForgetsSourcesAndMask) {
  frame.SetSources(engine.data(), source.data(), output.data());
  frame.SetSlotOwned(3, true);
  frame.Init(engine.data(), &changed);
  EXPECT_EQ(frame.sourceValues, nullptr);
  EXPECT_EQ(frame.outputValues, nullptr);
  EXPECT_FALSE(frame.IsSlotOwned(3));
  EXPECT_EQ(frame.changedFlag, &changed);
}

}  // namespace
