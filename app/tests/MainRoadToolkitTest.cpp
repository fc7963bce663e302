// The UI toolkit in the running program: its settings in the user-defaults
// file, read and completed at start-up and kept at quit.
#include <gtest/gtest.h>

#include "app/tests/MainRoadFixture.h"
#include "core/UserDefaults.h"

namespace {

using namespace mainroad;

fs::path DefaultsFile(const fs::path& home) { return home / "config/ZeloPlayer/ZeloPlayer.plist"; }

// "Contrast" without "TextBrightness": the first contrast request of the
// process (the theme made at start-up) stores the contrast as the text
// brightness.
TEST_F(MainRoad, AContrastWithoutTextBrightnessIsCompletedAtStartUp) {
  {
    zelo::UserDefaults d(DefaultsFile(home()));
    d.set("Contrast", zelo::Value(0.5));
    ASSERT_TRUE(d.synchronize());
  }
  auto p = start();
  {
    zelo::UserDefaults stored(DefaultsFile(home()));
    EXPECT_NEAR(stored.doubleValue("TextBrightness"), 0.5, 1e-6) << p->log();
    EXPECT_NEAR(stored.doubleValue("Contrast"), 0.5, 1e-6);
  }
  quitCleanly(*p);
}

// "ThrottlePercentage" outside 5 to 100: the main window, which takes part
// in draw throttling, replaces it with 100, and the quit saves that.
TEST_F(MainRoad, AThrottlePercentageOutOfRangeBecomesAHundred) {
  {
    zelo::UserDefaults d(DefaultsFile(home()));
    d.set("ThrottlePercentage", zelo::Value(4));
    ASSERT_TRUE(d.synchronize());
  }
  auto p = start();
  EXPECT_TRUE(p->waitForLog("Finished Loading Show.")) << p->log();
  quitCleanly(*p);
  zelo::UserDefaults stored(DefaultsFile(home()));
  EXPECT_TRUE(stored.value("ThrottlePercentage").isInteger());
  EXPECT_EQ(stored.intValue("ThrottlePercentage"), 100);
}

}  // namespace
