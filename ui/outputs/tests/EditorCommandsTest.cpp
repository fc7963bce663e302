// The outputs editors' command arithmetic, and the all-settings archive
// over real folders in a temporary directory.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <set>

#include "testkit/TempDir.h"
#include "ui/outputs/EditorCommands.h"
#include "ui/outputs/SettingsArchive.h"

namespace {

using namespace zelo;
using namespace zelo::editorcmd;
namespace fs = std::filesystem;

TEST(EditorCommands, EnteredNumbersKeepOneDecimalRoundingHalvesAwayFromZero) {
  // The negative half is the telling case: -3.25 must give -3.3, where rounding halves upward or
  // to even would give -3.2.
  const struct {
    double in, out;
  } cases[] = {{1920.06, 1920.1}, {12.34, 12.3}, {12.35, 12.4}, {-3.24, -3.2}, {-3.26, -3.3}, {-3.25, -3.3}, {0.04, 0}};
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(RoundToTenth(c.in), c.out) << c.in;
  EXPECT_EQ(NumberFromText(" 12.5 "), 12.5);
  // The C library's number parsing accepts "nan" and "inf" and turns "1e999" into infinity, so a
  // successful parse is not enough: the value must be finite and the whole text used.
  for (const char* bad : {"", "abc", "12x", "nan", "inf", "-inf", "1e999"})
    EXPECT_FALSE(NumberFromText(bad)) << bad;
}

// Three columns of 640 fill the 1920 exactly, but two overlaps of 10 make the matrix 20 narrower,
// so it is shifted by 10 to centre it. Column c then gets the offset 10 - 10c: 10, 0, -10. The
// rectangles keep their places without overlap.
TEST(EditorCommands, AMatrixIsCentredByItsOverlapAndCarriesItInTheOffsets) {
  MatrixRequest r;
  r.cellWidth = 640;
  r.cellHeight = 360;
  r.columns = 3;
  r.rows = 2;
  r.overlapH = 10;
  r.parentSize = MixPoint{1920, 1080};
  const std::vector<MatrixCell> cells = MatrixLayout(r);
  ASSERT_EQ(cells.size(), 6u);
  const double xs[] = {0, 640, 1280}, offsets[] = {10, 0, -10};
  // Cells come row by row: cell 4 is column 1 of row 1, at (640, 360). The vertical offset stays 0
  // although two rows take 720 of 1080, as there is no vertical overlap.
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(cells[size_t(i)].rect, (MixRect{xs[i % 3], (i / 3) * 360.0, 640, 360}));
    EXPECT_EQ(cells[size_t(i)].offset, (MixPoint{offsets[i % 3], 0}));
  }
  // Without overlap no centring, narrower or not.
  r.overlapH = 0;
  EXPECT_EQ(MatrixLayout(r)[0].offset, (MixPoint{0, 0}));
  // The dialog's limits.
  EXPECT_EQ(ClampCellSize(0), 1);
  EXPECT_EQ(ClampCellSize(20000), 16384);
  // An overlap may be as large as the cell but no larger, so its limit depends on the cell size
  // passed with it.
  EXPECT_EQ(ClampOverlap(700, 640), 640);
  EXPECT_EQ(ClampOverlap(-5, 640), 0);
}

TEST(EditorCommands, WindowScalesMultiMixListsAndFolderNames) {
  // Zero and negative scales count as unset and give 50; above 100 the scale is held at 100.
  EXPECT_EQ(DefaultWindowScale(0), 50);
  EXPECT_EQ(DefaultWindowScale(-7), 50);
  EXPECT_EQ(DefaultWindowScale(250), 100);
  EXPECT_EQ(DefaultWindowScale(75), 75);
  // Takes percent and returns a factor, so 50 gives 0.5. A value of 0.5 is not read as half a
  // percent: it gives full size, as 150 does.
  EXPECT_FLOAT_EQ(SurfaceWindowScale(150), 1.0f);
  EXPECT_FLOAT_EQ(SurfaceWindowScale(0.5), 1.0f);
  EXPECT_FLOAT_EQ(SurfaceWindowScale(50), 0.5f);

  const std::set<int> present{34, 35};
  const auto exists = [&](int n) { return present.count(n) > 0; };
  // The repeated 34 and the absent 999 are dropped and the order is kept. Numbers are read without
  // padding but written with three digits.
  EXPECT_EQ(ParseMultiMixList("34,34,999,35", exists), (std::vector<int>{34, 35}));
  EXPECT_EQ(ParseMultiMixList("", exists), (std::vector<int>{}));
  EXPECT_EQ(MultiMixListText({34, 35}), "034,035");
  EXPECT_EQ(MultiMixListText({}), "");

  EXPECT_EQ(AllSettingsFolderName("1.4 beta 2", "2026_12_17_05_30_00"), "AllSettings_1.4_beta_2_2026_12_17_05_30_00");
}

TEST(EditorCommands, TheWarningSearchWrapsAndGivesUp) {
  // The set is captured by value because the returned lambda outlives this helper's argument.
  const auto problems = [](std::set<int> at) { return [at](int i) { return at.count(i) > 0; }; };
  // The search starts beside the given index: upward from 7 finds 9, and downward from 3 passes
  // the low end and comes round to 9. A result of 0 means that no index has a problem.
  EXPECT_EQ(NextWarningIndex(7, true, problems({3, 9})), 9);
  EXPECT_EQ(NextWarningIndex(9, true, problems({3, 9})), 3);  // through 255
  EXPECT_EQ(NextWarningIndex(3, false, problems({3, 9})), 9);
  EXPECT_EQ(NextWarningIndex(0, true, problems({1})), 1);
  EXPECT_EQ(NextWarningIndex(7, true, problems({})), 0);
}

TEST(EditorCommands, NudgeStepsAndDividerLimits) {
  // Tags 305 to 308 step left, right, -y and +y. The step is 1, with Shift 10 and with Option 0.1;
  // Shift wins when both are held. Snap mode 4 goes with the 0.1 step and 3 with the others.
  const struct {
    int tag;
    bool shift, option;
    double dx, dy;
    int snapMode;
  } cases[] = {
      {305, false, false, -1, 0, 3}, {306, true, false, 10, 0, 3},  {307, false, true, 0, -0.1, 4},
      {308, true, true, 0, 10, 3},   {306, false, true, 0.1, 0, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tag);
    const auto step = NudgeStepFor(c.tag, c.shift, c.option);
    ASSERT_TRUE(step);
    EXPECT_DOUBLE_EQ(step->dx, c.dx);
    EXPECT_DOUBLE_EQ(step->dy, c.dy);
    EXPECT_EQ(step->snapMode, c.snapMode);
  }
  EXPECT_FALSE(NudgeStepFor(304, false, false));
  // The first pane keeps at least 120. The divider also stays 180 short of the far end: 600 - 180
  // = 420. Without a size the length counts as 0, which gives -180.
  EXPECT_EQ(SplitMinCoordinate(80), 120);
  EXPECT_EQ(SplitMinCoordinate(300), 300);
  EXPECT_EQ(SplitMaxCoordinate(500, 600.0), 420);
  EXPECT_EQ(SplitMaxCoordinate(300, 600.0), 300);
  EXPECT_EQ(SplitMaxCoordinate(10, std::nullopt), -180);
}

// ---- The all-settings archive ----

void Write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // next step reads or measures the file.
  std::ofstream(p) << text;
}

// A missing file reads as an empty string, so tests that care whether a file is there ask
// fs::exists instead.
std::string Read(const fs::path& p) {
  std::ifstream in(p);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The settings root and the archives folder are siblings, so an archive being written never lies
// inside the tree it is copied from.
class SettingsArchive : public ::testing::Test {
 protected:
  // Five files, of which an archive should take two. The daemon's list, the text file and the list
  // in a folder below Media are there to be left out.
  void SetUp() override {
    Write(root() / "com.zelo.ZeloPlayer.plist", "settings");
    Write(root() / "ZeloDaemon_Database.plist", "daemon");
    Write(root() / "notes.txt", "notes");
    Write(root() / "Media" / "MediaInfo.plist", "media");
    Write(root() / "Media" / "sub" / "deep.plist", "deep");
    fs::create_directories(archives());
  }
  fs::path root() const { return dir.path() / "root"; }
  fs::path archives() const { return dir.path() / "archives"; }
  testkit::TempDir dir;
};

TEST_F(SettingsArchive, AnArchiveTakesTheSettingsAndMediasListsOnly) {
  const auto r = settingsarchive::MakeAllSettingsArchive(root(), archives(), "AllSettings_1_2026_12_17_05_30_00");
  ASSERT_FALSE(r.error) << *r.error;
  const fs::path f = archives() / "AllSettings_1_2026_12_17_05_30_00";
  std::set<std::string> got;
  // Collects relative paths of regular files at any depth, so an unwanted file in a subfolder
  // would show up too.
  for (const auto& e : fs::recursive_directory_iterator(f))
    if (e.is_regular_file()) got.insert(fs::relative(e.path(), f).string());
  EXPECT_EQ(got, (std::set<std::string>{"com.zelo.ZeloPlayer.plist", "Media/MediaInfo.plist"}));
  EXPECT_EQ(r.copied.size(), 2u);
  EXPECT_EQ(r.totalBytes, 13u);  // "settings" + "media"

  // The same second again: the copy stops at the first existing file.
  const auto again = settingsarchive::MakeAllSettingsArchive(root(), archives(), "AllSettings_1_2026_12_17_05_30_00");
  EXPECT_TRUE(again.error);
  EXPECT_TRUE(again.copied.empty());
  // An entry that cannot be read stops the copy with its error: the items
  // before it are copied, none after.
  fs::create_symlink(dir.path() / "gone", root() / "broken.plist");
  const auto stopped = settingsarchive::MakeAllSettingsArchive(root(), archives(), "AllSettings_1_later");
  ASSERT_TRUE(stopped.error);
  EXPECT_NE(stopped.error->find("broken.plist"), std::string::npos) << *stopped.error;
  ASSERT_EQ(stopped.copied.size(), 1u);
  // The items are taken in byte order, where capitals come before small letters: "Media", then
  // "broken.plist", then "com.zelo.ZeloPlayer.plist". Just the first is copied before the error.
  EXPECT_EQ(stopped.copied[0], archives() / "AllSettings_1_later" / "Media" / "MediaInfo.plist");
  EXPECT_FALSE(fs::exists(archives() / "AllSettings_1_later" / "com.zelo.ZeloPlayer.plist"));
  // No root to list.
  EXPECT_TRUE(settingsarchive::MakeAllSettingsArchive(dir.path() / "missing", archives(), "x").error);
}

TEST_F(SettingsArchive, SizesAreSixtyFourBitAndStopBelowTheSixthLevel) {
  // A sparse file of 3 GiB: beyond any 32-bit count.
  const fs::path big = root() / "plugins" / "big.bin";
  fs::create_directories(big.parent_path());
  { std::ofstream(big) << ""; }
  // Growing the file sets its length without writing 3 GiB of data.
  fs::resize_file(big, uint64_t(3) << 30);
  fs::path deep = root() / "plugins";
  // The file in folder l1 has 1 byte, in l2 2 bytes and so on, so the total tells which levels
  // were counted: 15 up to l5, 21 if l6 were included.
  for (int level = 1; level <= 7; ++level) {
    deep /= "l" + std::to_string(level);
    Write(deep / "f.bin", std::string(size_t(level), 'x'));
  }
  // "plugins" is the first level: its folders l1 to l5 are levels 2 to 6
  // (1 + 2 + ... + 5 bytes); l6 and l7 lie below the sixth.
  EXPECT_EQ(settingsarchive::SizeOfFolder(root() / "plugins"), (uint64_t(3) << 30) + 15);
  // The text uses decimal units: 3 GiB is 3.22 billion bytes, hence 3.22 GB and not 3.
  EXPECT_EQ(settingsarchive::ByteCountText(3221225472ull), "3.22 GB");
  EXPECT_EQ(settingsarchive::ByteCountText(512), "512 bytes");
}

TEST_F(SettingsArchive, ARestoreBeginsOnceItsCopyIsReadyAndReplacesTheFiles) {
  const fs::path a = archives() / "AllSettings_1_x";
  Write(a / "com.zelo.ZeloPlayer.plist", "restored settings");
  Write(a / "Media" / "MediaInfo.plist", "restored media");
  Write(a / "Media" / "readme.txt", "not restored");
  Write(a / "stray.txt", "ignored");
  // An unknown name restores nothing and never begins.
  bool began = false;
  const auto none = settingsarchive::RestoreAllSettings(archives(), "AllSettings_9_y", root(), [&] { began = true; });
  EXPECT_FALSE(none.started);
  EXPECT_FALSE(began);

  std::string atBegin;
  // The callback reads the live file to fix the order of steps: it runs before the replacement, so
  // it must still see the old "settings".
  const auto r = settingsarchive::RestoreAllSettings(archives(), "AllSettings_1_x", root(), [&] {
    began = true;
    atBegin = Read(root() / "com.zelo.ZeloPlayer.plist");
  });
  EXPECT_TRUE(r.started);
  EXPECT_TRUE(began);
  EXPECT_EQ(atBegin, "settings");
  EXPECT_FALSE(r.error);
  EXPECT_EQ(Read(root() / "com.zelo.ZeloPlayer.plist"), "restored settings");
  EXPECT_EQ(Read(root() / "Media" / "MediaInfo.plist"), "restored media");
  EXPECT_FALSE(fs::exists(root() / "Media" / "readme.txt"));
  EXPECT_FALSE(fs::exists(root() / "stray.txt"));
  EXPECT_EQ(r.restored.size(), 2u);
  // Searching backwards from position 0 can match only at the start, so this checks the summary's
  // opening and leaves the file list after it open.
  EXPECT_EQ(r.summary.rfind("Restored Files from Source Archive Folder:\n" + (archives() / "AllSettings_1_x").string() +
                                "\n\nDestination Files:\n",
                            0),
            0u)
      << r.summary;
  // The archive itself is untouched.
  EXPECT_EQ(Read(a / "com.zelo.ZeloPlayer.plist"), "restored settings");
}

TEST_F(SettingsArchive, ListingsAreNewestFirst) {
  Write(archives() / "old.plist", "1");
  Write(archives() / "new.plist", "2");
  // Both files were written moments apart and could carry the same time, so one is set two hours
  // back to make the order certain.
  fs::last_write_time(archives() / "old.plist", fs::file_time_type::clock::now() - std::chrono::hours(2));
  EXPECT_EQ(settingsarchive::ListNewestFirst(archives().string()), (std::vector<std::string>{"new.plist", "old.plist"}));
  EXPECT_FALSE(settingsarchive::ListNewestFirst(""));
  EXPECT_FALSE(settingsarchive::ListNewestFirst((dir.path() / "none").string()));
}

}  // namespace
