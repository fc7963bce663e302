// The outputs editor's door to the application: the window scale
// preference, the archive listings and the status box's placement.
#include "ui/outputs/SettingsArchive.h"
#include "ui/outputs/ZvOutputsIFDEFs.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "app/PrefStore.h"
#include "core/Prefs.h"
#include "testkit/TempDir.h"
#include "ui/outputs/ZvServerStatusView.h"

using namespace zelo;
namespace fs = std::filesystem;

namespace {

// Gives each test its own PrefStore and installs it as the process-wide provider, which is how the
// static ZvOutputsIFDEFs calls reach it without being handed a store.
class OutputsIFDEFs : public ::testing::Test {
 protected:
  void SetUp() override {
    // The entry the program's preference table gives the window scale.
    prefs.setSchemaEntry("win_scale", Value::dictionary({{"_dflt", "100"}, {"_rng", "{1,100}"}, {"_type", "int"}}));
    SetPrefsProvider(&prefs);
  }
  // The provider is a plain pointer to a member of the fixture, so it has to be cleared before the
  // fixture and its store are destroyed.
  void TearDown() override { SetPrefsProvider(nullptr); }
  PrefStore prefs;
};

}  // namespace

TEST_F(OutputsIFDEFs, TheWindowScaleIsStoredOnlyWhenItChanges) {
  // Reads 0 although the schema entry's default is "100": an unset scale is not replaced by that
  // default here.
  EXPECT_EQ(ZvOutputsIFDEFs::win_scale(), 0) << "unset";
  ZvOutputsIFDEFs::set_win_scale(50);
  EXPECT_EQ(ZvOutputsIFDEFs::win_scale(), 50);
  EXPECT_EQ(ZvOutputsIFDEFs::getPrefValueForKey("win_scale"), std::optional<std::string>("50"));
  // Taken after the first store, so that only the repeated set of 50 could move it.
  const uint8_t generation = GetPrefsGeneration();
  ZvOutputsIFDEFs::set_win_scale(50);
  EXPECT_EQ(GetPrefsGeneration(), generation) << "the same value stores nothing";
  ZvOutputsIFDEFs::setPref(Value(int64_t{75}), "win_scale");
  EXPECT_EQ(ZvOutputsIFDEFs::win_scale(), 75);
  EXPECT_FALSE(ZvOutputsIFDEFs::getPrefValueForKey("no such preference"));
}

TEST(OutputsIFDEFsArchive, EntriesComeNewestFirstAndUndatedOnesAreLeftOut) {
  testkit::TempDir dir;
  const auto now = fs::file_time_type::clock::now();
  for (const char* name : {"older.plist", "newer.plist", "oldest.plist"}) std::ofstream(dir.path() / name) << "x";
  // Explicit times a minute apart keep the order independent of how fast the files were written
  // and of the file system's time resolution.
  fs::last_write_time(dir.path() / "older.plist", now - std::chrono::minutes(1));
  fs::last_write_time(dir.path() / "newer.plist", now);
  fs::last_write_time(dir.path() / "oldest.plist", now - std::chrono::minutes(2));
  // A dangling link has no modification date of its own to read.
  fs::create_symlink(dir.path() / "gone", dir.path() / "undated");
  EXPECT_EQ(settingsarchive::ListNewestFirst(dir.path().string()),
            (std::vector<std::string>{"newer.plist", "older.plist", "oldest.plist"}));
  // A folder that does not exist yields no value, which differs from an empty list.
  EXPECT_FALSE(settingsarchive::ListNewestFirst((dir.path() / "missing").string()));
  // This build has no archive folders: no listing, the empty folder named.
  std::string folder = "unchanged";
  // The string starts non-empty so that the next check proves the call overwrites it even when it
  // returns no listing.
  EXPECT_FALSE(ZvOutputsIFDEFs::getArchiveAllSettingsFiles(&folder));
  EXPECT_EQ(folder, "");
}

TEST(OutputsIFDEFsApplication, AnswersOfTheLocalApplication) {
  EXPECT_TRUE(ZvOutputsIFDEFs::isZeloApp());
  EXPECT_TRUE(ZvOutputsIFDEFs::graphicsEnvironmentZeloChanged());
  EXPECT_EQ(ZvOutputsIFDEFs::urlForContentSubPath("/media/a.mov"), std::optional<std::string>("file:///media/a.mov"));
  EXPECT_FALSE(ZvOutputsIFDEFs::urlForContentSubPath("a.mov")) << "no content root";
}

TEST(ServerStatusView, TheTextSitsCentredAHundredPointsAboveTheBottom) {
  // Centring gives (400 - 101) / 2 = 149.5, dropped to the whole point 149; the y is 300 - 100 =
  // 200.
  const QRectF t = ZvServerStatusView::textRect(QRectF(0, 0, 400, 300), QSizeF(101, 20));
  EXPECT_EQ(t, QRectF(149, 200, 101, 20));
  // The box adds 20 on every side: 149 - 20 = 129, 200 - 20 = 180, 101 + 40 = 141 and 20 + 40 =
  // 60.
  EXPECT_EQ(ZvServerStatusView::boxRect(t), QRectF(129, 180, 141, 60));
  // Centring alone would give 10 + (50 - 101) / 2 = -15.5, so x is held at the view's left edge.
  EXPECT_EQ(ZvServerStatusView::textRect(QRectF(10, 0, 50, 300), QSizeF(101, 20)).x(), 10) << "wider than the view";
}
