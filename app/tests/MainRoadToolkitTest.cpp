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

// A cursor picture missing from the resources: start-up reports it once,
// the arrow stands in, and the show loads and the program quits as usual.
TEST_F(MainRoad, AMissingCursorPictureIsReportedAndTheShowStillLoads) {
  fs::remove(resources() / "Scrub Cursor.png");
  ASSERT_FALSE(fs::exists(resources() / "Scrub Cursor.png"));
  ASSERT_TRUE(fs::exists(resources() / "copyCursor.png"));
  auto p = start();
  EXPECT_TRUE(p->waitForLog("Finished Loading Show.")) << p->log();
  quitCleanly(*p);
  const std::string log = p->log();
  size_t lines = 0;
  for (size_t at = log.find("\"Scrub Cursor.png\""); at != std::string::npos;
       at = log.find("\"Scrub Cursor.png\"", at + 1))
    ++lines;
  EXPECT_EQ(lines, 1u) << log;
  EXPECT_EQ(log.find("\"copyCursor.png\""), std::string::npos) << "the pictures that are there load silently";
}

}  // namespace
