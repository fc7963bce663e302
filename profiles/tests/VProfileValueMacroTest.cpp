/*
 * Feeds small XML fragments through InitWithInfo and checks the macro that comes out: its
 * position, its joined label, its registration under an ID and its ordered steps, each downcast to
 * its concrete type. A second test checks how a delay packs into a fixture word.
 */
#include "profiles/VProfileValueMacro.h"

#include <gtest/gtest.h>

#include "profiles/VProfileDeviceInfo.h"
#include "profiles/tests/ProfileTestSupport.h"

using profiletest::Element;

namespace {

TEST(VProfileValueMacro, PositionsLabelsAndSteps) {
  VProfileDeviceInfo info;
  Element e(
      "<slotted_range param_name=\"shutter\">"
      "<macro_value position=\"4\" label=\"Reset\"/>"
      "<macro_value id=\"lamp_on\" label=\"Reset\" label2=\"Lamp\">"
      "<step param_name=\"shutter\" value=\"200\"/><note/><delay seconds=\"3\"/><step/>"
      "<action param_name=\"strike\"/></macro_value>"
      "</slotted_range>");
  auto first = VProfileValueMacro::InitWithInfo(info, e.root.children("macro_value")[0], 0);
  // The first macro's position is handed in because this element has none of its own. It then
  // takes the next one, 4 + 1 = 5.
  auto second = VProfileValueMacro::InitWithInfo(info, e.root.children("macro_value")[1], first->Position());
  EXPECT_EQ(first->Position(), 4);
  EXPECT_EQ(first->LongLabel(), "Reset");
  EXPECT_EQ(second->Position(), 5);
  EXPECT_EQ(second->LongLabel(), "Reset Lamp");
  EXPECT_EQ(info.ValueForID("lamp_on"), second);

  // Other children are skipped; the rest keep their order.
  const auto& steps = second->Steps();
  ASSERT_EQ(steps.size(), 4u);
  auto* step = dynamic_cast<const VProfileMacroStep*>(steps[0].get());
  ASSERT_TRUE(step);
  EXPECT_EQ(step->paramID, 13);
  EXPECT_EQ(step->value, 200.0f);
  EXPECT_EQ(step->dmxChannel, 0);  // no profile, no channel
  auto* delay = dynamic_cast<const VProfileMacroDelay*>(steps[1].get());
  ASSERT_TRUE(delay);
  EXPECT_EQ(delay->FixtureDelay(), 0x8003);
  auto* bare = dynamic_cast<const VProfileMacroStep*>(steps[2].get());
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->value, 0.0f);
  EXPECT_EQ(bare->paramID, 0);
  auto* action = dynamic_cast<const VProfileMacroAction*>(steps[3].get());
  ASSERT_TRUE(action);
  EXPECT_EQ(action->action, "strike");
}

TEST(VProfileMacroDelay, LongDelaysStayInTheSecondsCode) {
  // The word is 0x8000 plus the seconds, held at 8191 (0x1FFF). From 8192 up it stays 0x9FFF, so a
  // long delay can't spill into the bits above.
  const std::pair<uint16_t, uint16_t> cases[] = {
      {0, 0x8000}, {8191, 0x9FFF}, {8192, 0x9FFF}, {65535, 0x9FFF}};
  for (auto [seconds, word] : cases) {
    VProfileMacroDelay d;
    d.delay = seconds;
    EXPECT_EQ(d.FixtureDelay(), word) << seconds;
  }
}

}  // namespace
