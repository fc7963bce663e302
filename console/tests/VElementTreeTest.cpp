/*
 * Checks a small XML tree reader and the compound device lookups built on it. Most tests parse a
 * literal text and walk the root's children by index; the last goes through the process-wide root
 * loaded from the support file, so it needs a process of its own.
 */
#include "console/VElementTree.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "testkit/TempDir.h"

namespace {

// Callers pass a temporary string that is gone before the tree is used, so the tree cannot keep
// pointers into it.
VElementTree parse(const std::string& xml) {
  return VElementTree(xml.data(), xml.size());
}

TEST(VElementTree, RootsNamesAndTheEmptyForm) {
  EXPECT_FALSE(parse("<?xml version=\"1.0\"?>\n").Ok());
  EXPECT_FALSE(parse("").Ok());
  // The quoted > must not end the tag.
  VElementTree tree = parse(
      "<?xml version=\"1.0\"?><Devices>\n  <Device Name=\"A\" kind='x>y'/>\n  <Device "
      "name=\"B\">text</Device></Devices>");
  ASSERT_TRUE(tree.Ok());
  auto root = tree.Root();
  EXPECT_EQ(root->Name().View(), "Devices");
  ASSERT_EQ(root->ChildCount(), 2u);                         // no white-space text nodes
  EXPECT_EQ(root->Child(0)->Attribute("Name").Length(), 0);  // written as <Device .../>
  EXPECT_EQ(root->Child(1)->Attribute("NAME").View(), "B");
  EXPECT_EQ(root->Child(1)->ChildName(0).View(), "text");
  EXPECT_EQ(root->Child(1)->ChildName(5).Length(), 0);
  EXPECT_FALSE(root->Child(9));
}

TEST(VElementTree, CompoundDeviceProfiles) {
  VElementTree tree = parse(
      "<CompoundDevices>"
      "<Device "
      "Name=\"A\"><Profile><Name>Spot</Name><ChannelOffset>-12</ChannelOffset><OffsetX>12abc</OffsetX>"
      "<Other>1</Other></Profile><profile><ChannelOffset>3</ChannelOffset></profile></Device>"
      "<Device Name=\"B\"><PROFILE><name>Wash</name><offsety>4</offsety></PROFILE></Device>"
      "<Device Name=\"\"/><Device/>"
      "</CompoundDevices>");
  ASSERT_TRUE(tree.Ok());
  // Names match in any case. The second profile is dropped because it has no Name, and 12abc is
  // read as 12.
  auto a = CompoundDeviceProfiles(*tree.Root(), VStr255("a"));
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(a[0].profileName.View(), "Spot");
  EXPECT_EQ(a[0].channelOffset, -12);
  EXPECT_EQ(a[0].offsetX, 12);
  EXPECT_FALSE(a[0].addresses.IsValid());
  auto b = CompoundDeviceProfiles(*tree.Root(), VStr255("B"));
  ASSERT_EQ(b.size(), 1u);
  EXPECT_EQ(b[0].offsetY, 4);
  auto names = CompoundDeviceNames(*tree.Root());
  // Devices with an empty or absent name are left out.
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names[1].View(), "B");
}

TEST(VElementTree, TheSupportFileIsTriedUntilFound) {
  // The loaded root stays for the process: look at it in a fresh one.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The failed first load must not be remembered: once the file exists, HasCompoundDevice finds it
  // without an explicit load. The temporary ofstream closes at the end of its statement, so the
  // file is complete by then.
  EXPECT_EXIT(
      {
        testkit::TempHome home;
        bool ok = !LoadCompoundDevices() && !HasCompoundDevice(VStr255("A"));
        std::filesystem::path support = home.home() / ".local/share/ZeloPlayer/Support";
        std::filesystem::create_directories(support);
        std::ofstream(support / "Compound Devices.xml")
            << "<D><Device Name=\"A\"><Profile><Name>Spot</Name></Profile></Device></D>";
        ok = ok && HasCompoundDevice(VStr255("A")) && GetCompoundDeviceProfiles(VStr255("A")).size() == 1 &&
             GetCompoundDeviceNames().size() == 1;
        std::exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
