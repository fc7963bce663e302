// The window system's screens as the device inventory's displays, on the
// offscreen platform.
#include "ui/inputs/ScreenDisplayList.h"

#include <gtest/gtest.h>

#include <QGuiApplication>

#include "inputs/tests/SysfsFixture.h"

using namespace zelo;

namespace {

TEST(ScreenDisplayList, TheInventoryListsEveryScreenWithTheMainOneMarked) {
  ASSERT_TRUE(qGuiApp);
  const QList<QScreen*> screens = QGuiApplication::screens();
  ASSERT_FALSE(screens.isEmpty());
  const std::vector<DisplayEntry> entries = CurrentScreenDisplays();
  ASSERT_EQ(entries.size(), static_cast<size_t>(screens.size()));
  const QScreen* primary = QGuiApplication::primaryScreen();
  for (int i = 0; i < screens.size(); ++i) {
    const DisplayEntry& e = entries[static_cast<size_t>(i)];
    const QScreen* s = screens[i];
    EXPECT_EQ(e.isMain, s == primary) << i;
    EXPECT_EQ(e.name, (s->model().isEmpty() ? s->name() : s->model()).toStdString()) << i;
    // The connector keeps its ID from one reading to the next.
    EXPECT_EQ(DisplayEntryForScreen(*s, false).displayID, e.displayID) << i;
  }

  InstallScreenDisplayList();
  sysfsfixture::SysfsTree tree;  // no EDIDs
  const std::vector<DeviceInfo> displays =
      DeviceInventory({tree.root().string(), tree.dev().string()}).getDisplayDevices();
  SetDisplayListHook({});
  ASSERT_EQ(displays.size(), entries.size());
  int mains = 0;
  for (const DeviceInfo& d : displays) mains += d.name.ends_with(" (Main)") ? 1 : 0;
  EXPECT_EQ(mains, 1);
}

}  // namespace
