/*
 * Checks how names on disk become media numbers. ParseFolderName is tried alone on single names;
 * the other tests lay out a small tree with MediaEnv, run RawMediaScanOf over its root and look
 * the references up by file name. The scan gives a flat list ordered by number, in which entries
 * it cannot number stay visible through their flags or a marker number. Expected numbers read as
 * hex bytes: kind, group, folder, file.
 */
#include "media/MediaFileRef.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "media/tests/MediaTestSupport.h"

namespace fs = std::filesystem;
using namespace zelo;
using mediatest::CapturedLog;
using mediatest::MediaEnv;

namespace {

// Returns the first match or null. The pointer leads into the caller's vector, so it is good only
// while that vector stays alive and unchanged.
const zeloMediaFileRef* byFile(const std::vector<zeloMediaFileRef>& refs, const std::string& file) {
  auto it = std::find_if(refs.begin(), refs.end(), [&](const zeloMediaFileRef& r) { return r.file == file; });
  return it == refs.end() ? nullptr : &*it;
}
// Counts matches where byFile would hide a duplicate by stopping at the first one.
size_t countFile(const std::vector<zeloMediaFileRef>& refs, const std::string& file) {
  return std::count_if(refs.begin(), refs.end(), [&](const zeloMediaFileRef& r) { return r.file == file; });
}

// A failed parse can still write its outputs: "300.Big" is invalid yet reports folder 300. An
// oversized group is treated differently: "[300] 004.Clips" passes with group 300 and leaves the
// folder at 0.
TEST(MediaFolderNames, Forms) {
  struct Case {
    const char* name;
    bool valid;
    int folder, group;
  } cases[] = {
      {"001.Effects", true, 1, 0},
      {"[2] 004.Clips", true, 4, 2},
      {"[2]004.Clips", true, 4, 2},
      {"[3].Clips", true, 0, 3},
      {"003.Clips.group 2", true, 3, 2},
      {"Plugins", false, 0, 0},
      {"", true, 0, 0},
      {"300.Big", false, 300, 0},
      {"[300] 004.Clips", true, 0, 300},
  };
  for (const Case& c : cases) {
    // Starting from -1 shows that both outputs are written, even when the expected value is 0.
    int folder = -1, group = -1;
    EXPECT_EQ(ParseFolderName(c.name, &folder, &group), c.valid) << c.name;
    EXPECT_EQ(folder, c.folder) << c.name;
    EXPECT_EQ(group, c.group) << c.name;
  }
}

// For example "[2] 004.Clips/010.Intro.mov" becomes 0x0102040A: kind 01, group 2, folder 4, file
// 10.
TEST(RawMediaScan, NumbersTypesAndConflicts) {
  MediaEnv env;
  env.file("001.Effects/005.Glow.txfx");
  env.file("[2] 004.Clips/010.Intro.mov");
  // This file lies directly in the root, so no folder supplies a number. It keeps parentValid
  // false and the number 0xDEADBEEF.
  env.file("005.x.mov");
  // 300 does not fit in the file byte, so numValid is false and the number is left at 0x01000000.
  env.file("006.Clips/300.Big.mov");
  env.file("006.Clips/005.A.mov");
  env.file("006.Clips/005.B.jpg");
  env.file("006.Clips/007.Weird.M_O_V");
  // An unknown extension gives 0xDEADBEEF even though file and folder numbers are both valid, so
  // the two flags alone do not show that a number is usable.
  env.file("006.Clips/008.what.xyz");
  env.file("007.Sounds/001.music.aif");
  env.file("MediaInfo.plist");
  const auto refs = RawMediaScanOf(env.root.string());

  struct Expect {
    const char* file;
    uint32_t number;
    bool numValid, parentValid;
    const char* code;
  } expects[] = {
      {"005.Glow.txfx", 0x03000105, true, true, "txfx"},
      {"010.Intro.mov", 0x0102040A, true, true, "mov "},
      {"005.x.mov", 0xDEADBEEF, true, false, "mov "},
      {"300.Big.mov", 0x01000000, false, true, "mov "},
      {"007.Weird.M_O_V", 0x01000607, true, true, "mov "},
      {"008.what.xyz", 0xDEADBEEF, true, true, "xyz "},
      {"001.music.aif", 0x11000701, true, true, "aif "},
      {"MediaInfo.plist", 0x0F000002, false, false, "plis"},
  };
  for (const Expect& e : expects) {
    const zeloMediaFileRef* r = byFile(refs, e.file);
    // Stops the test here because the reference is read on the next lines.
    ASSERT_TRUE(r) << e.file;
    EXPECT_EQ(r->medianum, e.number) << e.file;
    EXPECT_EQ(r->numValid, e.numValid) << e.file;
    EXPECT_EQ(r->parentValid, e.parentValid) << e.file;
    EXPECT_EQ(FourCCText(r->fourCC), e.code) << e.file;
  }
  // One number, two paths: both stay, both marked.
  ASSERT_TRUE(byFile(refs, "005.A.mov") && byFile(refs, "005.B.jpg"));
  EXPECT_TRUE(byFile(refs, "005.A.mov")->conflict);
  EXPECT_TRUE(byFile(refs, "005.B.jpg")->conflict);
  EXPECT_FALSE(byFile(refs, "010.Intro.mov")->conflict);
  // Sorted by number.
  for (size_t i = 1; i < refs.size(); ++i)
    if (refs[i - 1].medianum && refs[i].medianum) {
      // Entries numbered 0 are left out of the comparison; equal neighbours are allowed because
      // conflicting files share a number.
      EXPECT_LE(refs[i - 1].medianum, refs[i].medianum);
    }
}

// A sequence folder gives one reference for itself and one for each frame, while a seqdata folder
// gives just its own. Names starting with a dot, the "Icon\r" file and the settings archive give
// none.
TEST(RawMediaScan, SequencesSeqdataArchivesAndHiddenNames) {
  MediaEnv env;
  for (int i = 1; i <= 10; ++i) {
    char name[64];
    // Frames are named Rain_0001.png to Rain_0010.png; the digits come back as fileIndex.
    std::snprintf(name, sizeof name, "001.Clips/002.Rain.sequence/Rain_%04d.png", i);
    env.file(name);
  }
  env.file("001.Clips/002.Rain.sequence/.hidden/Rain_0099.png");
  env.file("001.Clips/003.Rain.seqdata/000001.cvbuf");
  env.file("001.Clips/Zelo/archive/AllSettings/001.Old/001.old.mov");
  env.file("001.Clips/.DS_Store");
  env.file(std::string("001.Clips/Icon\r"));
  std::vector<zeloMediaFileRef> refs;
  const std::string log = CapturedLog([&] { refs = RawMediaScanOf(env.root.string()); });

  std::vector<uint32_t> frames;
  for (const auto& r : refs)
    if (r.type == kRefSequenceFrame) {
      frames.push_back(r.fileIndex);
      // The frames share one number, that of their folder with a different top byte: 0x0C000102
      // beside 0x01000102. fileIndex tells them apart.
      EXPECT_EQ(r.medianum, 0x0C000102u);
    }
  EXPECT_EQ(frames, (std::vector<uint32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
  EXPECT_EQ(countFile(refs, "Rain_0001.png"), 1u);  // not walked again as a media file
  EXPECT_EQ(countFile(refs, "Rain_0099.png"), 0u);
  ASSERT_TRUE(byFile(refs, "002.Rain.sequence"));
  EXPECT_EQ(byFile(refs, "002.Rain.sequence")->medianum, 0x01000102u);
  ASSERT_TRUE(byFile(refs, "003.Rain.seqdata"));
  EXPECT_EQ(countFile(refs, "000001.cvbuf"), 0u);
  EXPECT_EQ(countFile(refs, "001.old.mov"), 0u);
  EXPECT_EQ(countFile(refs, "001.Old"), 0u);
  EXPECT_NE(
      log.find("Media Scan: skipping archived settings content path: 001.Clips/Zelo/archive/AllSettings"),
      std::string::npos);
  EXPECT_EQ(countFile(refs, ".DS_Store"), 0u);
  EXPECT_EQ(countFile(refs, "Icon\r"), 0u);
}

// Covers symbolic links to a folder outside the root, a file, the root itself, a missing target,
// and a folder that is also reached directly.
TEST(RawMediaScan, AliasesToFoldersFilesAncestorsAndDeadEnds) {
  MediaEnv env;
  testkit::TempDir elsewhere;
  fs::create_directories(elsewhere / "003.Shared");
  std::ofstream(elsewhere / "003.Shared/001.far.mov") << "x";
  env.file("001.Clips/001.a.mov");
  // The link's own name has no number. The target folder's name supplies it, so
  // 003.Shared/001.far.mov becomes 0x01000301.
  fs::create_symlink(elsewhere / "003.Shared", env.root / "Clips alias");
  fs::create_symlink(env.root / "001.Clips/001.a.mov", env.root / "File alias");
  fs::create_symlink(env.root, env.root / "001.Clips/Loop alias");
  fs::create_symlink(env.root / "missing", env.root / "Dead alias");
  fs::create_symlink(env.root / "001.Clips", env.root / "Again alias");
  std::vector<zeloMediaFileRef> refs;
  const std::string log = CapturedLog([&] { refs = RawMediaScanOf(env.root.string()); });

  const zeloMediaFileRef* far = byFile(refs, "001.far.mov");
  ASSERT_TRUE(far);
  EXPECT_EQ(far->medianum, 0x01000301u);
  // The expected path is made canonical because the scan reports the resolved target and the
  // temporary folder may itself be reached through a link.
  EXPECT_EQ(far->path, (fs::canonical(elsewhere.path()) / "003.Shared/001.far.mov").string());
  // The alias to a file is skipped; the loop back to the root is walked once.
  EXPECT_NE(log.find("skipping alias to a folder already being walked"), std::string::npos);
  // The same file reached twice (through "Again alias") stays once.
  EXPECT_EQ(countFile(refs, "001.a.mov"), 1u);
  // Reaching one path twice is no conflict; that mark is for different paths with the same number.
  EXPECT_FALSE(byFile(refs, "001.a.mov")->conflict);
}

}  // namespace
