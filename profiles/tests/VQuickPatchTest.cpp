/*
 * Reads quick patches, which list compound devices and the placement of their components, and
 * checks the values taken from attributes and child elements. Damaged or missing input still gives
 * a usable patch, with whatever could be read or empty.
 */
#include "profiles/VQuickPatch.h"

#include <gtest/gtest.h>

#include "testkit/TempDir.h"

namespace {

std::shared_ptr<VQuickPatch> read(const std::string& xml) {
  return VQuickPatch::QuickPatchFromData({reinterpret_cast<const uint8_t*>(xml.data()), xml.size()});
}

TEST(VQuickPatch, DevicesComponentsAndOffsets) {
  auto q = read(
      "<quick_patch manufacturer=\"Acme\" name=\"Wall\" format=\"0.7\">"
      "<chronicle mod_date=\"2011-02-03T04:05:06+00:00\"/>"
      "<compound_device name=\"Full\" number_of_dmx_channels=\"24\"><preselected_option/>"
      "<device option=\"Cell\" channel_offset=\"0\" location_offset=\"3.7 -2.2\"/>"
      "<device option=\"Cell\" channel_offset=\"12\" location_offset=\"3.7 -2.2\" x_offset=\"5\"/>"
      "<device option=\"Strip\"><channel_offset>6</channel_offset><dmx_offset>9</dmx_offset></device>"
      "</compound_device>"
      "<compound_device name=\"Small\"><number_of_dmx_channels>8</number_of_dmx_channels></compound_device>"
      "</quick_patch>");
  EXPECT_EQ(q->Name(), "Acme-Wall");
  EXPECT_FLOAT_EQ(q->format, 0.7f);
  ASSERT_TRUE(q->modDate);
  EXPECT_EQ(q->modDate->unixTime(), 1296705906.0);
  ASSERT_EQ(q->devices.size(), 2u);
  const VQuickPatchDevice& full = *q->devices[0];
  EXPECT_TRUE(full.preselected);
  EXPECT_EQ(full.dmxCount, 24);
  // The largest of the offsets 0, 12 and 6, the last of which is written as a child element.
  EXPECT_EQ(full.maxChannelOffset, 12);
  ASSERT_EQ(full.components.size(), 3u);
  // Fractions are cut toward zero, so 3.7 gives 3 and -2.2 gives -2. A separate x_offset replaces
  // the x part and leaves y alone.
  EXPECT_EQ(full.components[0]->locationX, 3);
  EXPECT_EQ(full.components[0]->locationY, -2);
  EXPECT_EQ(full.components[1]->locationX, 5);
  EXPECT_EQ(full.components[1]->locationY, -2);
  EXPECT_EQ(full.components[2]->dmxOffset, 9);
  EXPECT_EQ(q->devices[1]->dmxCount, 8);
  // A device without components counts as empty even with a channel count. A name that isn't
  // found, here for its case, gives an empty device and not null.
  EXPECT_TRUE(q->devices[1]->Empty());
  EXPECT_EQ(q->DeviceWithName("Small"), q->devices[1]);
  EXPECT_TRUE(q->DeviceWithName("small")->Empty());
}

TEST(VQuickPatch, DatesDamageAndUnreadableInput) {
  auto undated = read("<q name=\"A\"><chronicle/></q>");
  // A chronicle without a date leaves the date unset; no chronicle at all gives the creation time.
  EXPECT_FALSE(undated->modDate);
  auto plain = read("<q name=\"A\"/>");
  ASSERT_TRUE(plain->modDate);  // the creation time
  EXPECT_GT(plain->modDate->sinceReference, 0);

  // Only the part before the damage reads.
  auto damaged = read(
      "<q manufacturer=\"M\" name=\"D\"><compound_device name=\"X\"><device option=\"o\"/>"
      "</compound_device><compound_device name=");
  EXPECT_EQ(damaged->Name(), "M-D");
  // The second device is cut off inside its tag and may or may not appear, so one device is the
  // lower bound.
  ASSERT_GE(damaged->devices.size(), 1u);
  EXPECT_EQ(damaged->devices[0]->components.size(), 1u);

  auto missing = VQuickPatch::QuickPatchFromPath("/nonexistent/x.VQpat");
  EXPECT_TRUE(missing->Empty());
  EXPECT_EQ(missing->Name(), "-");
  EXPECT_TRUE(read("not xml")->Empty());
}

}  // namespace
