/*
 * Installs the debug menu hook on one menu bar, starts two logs, and checks that the bar ends up
 * with one Debug menu of four actions in a fixed order. Triggering the flood action must flip the
 * static flag in the log class and keep the check mark equal to it.
 */
#include "app/DebugMenu.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QMenuBar>

#include "core/ProcessArguments.h"
#include "core/TnLog.h"

namespace {

TEST(DebugMenu, LogAddsItsMenuToTheMenuBarOnce) {
  SetProcessArguments({"ZeloPlayer", "-x"});
  QMenuBar bar;
  InstallDebugMenuHook(&bar);
  TnLog first;
  first.initWithPath("/nonexistent", "first\n");
  TnLog second;
  second.initWithPath("/nonexistent", "second\n");
  ASSERT_EQ(bar.actions().size(), 1);
  QMenu* debug = bar.actions()[0]->menu();
  ASSERT_NE(debug, nullptr);
  EXPECT_EQ(debug->title(), "Debug");
  const auto items = debug->actions();
  ASSERT_EQ(items.size(), 4);
  EXPECT_EQ(items[0]->text(), "Log Verbose");
  EXPECT_EQ(items[1]->text(), "Log Disable Flood Checking");
  EXPECT_EQ(items[1]->shortcut(), QKeySequence(Qt::CTRL | Qt::META | Qt::SHIFT | Qt::Key_L));
  EXPECT_EQ(items[2]->text(), "Log GL Errors for 10 seconds");
  EXPECT_EQ(items[3]->text(), "Log GL Errors for 5 minutes");

  const bool floodBefore = TnLog::allowFlood();
  items[1]->trigger();
  EXPECT_NE(TnLog::allowFlood(), floodBefore);
  EXPECT_EQ(items[1]->isChecked(), TnLog::allowFlood());
  // A second trigger restores the flag, which would otherwise outlast this test.
  items[1]->trigger();

  // The bar is a local, so the hook is cleared before it is destroyed.
  InstallDebugMenuHook(nullptr);
  SetProcessArguments({"ZeloPlayer"});
}

}  // namespace
