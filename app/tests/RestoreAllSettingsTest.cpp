// The restore of all settings as the outputs editor drives it: the first
// step logs once and prepares the quit before any file is copied, so the
// quit that follows saves nothing over the restored files; the last step
// logs and quits for the relaunch.
#include "app/RenderGate.h"
#include "app/tests/ControllerFixture.h"

namespace {

using namespace zelo;
using apptest::CaptureStdout;
using apptest::Count;

class RestoreAllSettings : public apptest::ControllerFixture {};

TEST_F(RestoreAllSettings, TheQuitIsPreparedOnceBeforeTheCopyAndTheEndRelaunches) {
  controller.startUp();
  int mixSaves = 0;
  hooks.saveMixesIfModified = [&] { ++mixSaves; };
  applyHooks();
  CaptureStdout out;
  controller.beginRestoreAllSettings();
  EXPECT_EQ(mixSaves, 1);
  // The files are copied here; the quit then saves nothing more.
  controller.applicationWillTerminate();
  EXPECT_EQ(mixSaves, 1);
  controller.finishRestoreAllSettings();
  const std::string log = out.take();
  EXPECT_EQ(Count(log, "### preparing Restore ALL Settings From Archive."), 1) << log;
  EXPECT_EQ(Count(log, "### finished Restore ALL Settings From Archive.  Relaunching app now."), 1) << log;
  EXPECT_LT(log.find("### preparing"), log.find("### finished"));
  EXPECT_TRUE(controller.relaunchRequested());
  EXPECT_TRUE(called("terminate"));
  SetQuitting(false);
}

}  // namespace
