/*
 * Runs complete library scans over small folder trees and checks what they leave behind: records
 * in the media map, the published value tree, the written report, the log and the error count.
 * Scan builds the tree and repeats the scan on demand, so tests can change files between two runs.
 * Some work goes on after a scan returns, namely sequence preparation on a serial queue and model
 * conversion in a background process. Tests have to wait for these before they look at the files
 * produced.
 */
#include "media/MediaScan.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "control/ZeloValueNode.h"
#include "core/PropertyList.h"
#include "media/MediaFileRef.h"
#include "media/MediaReport.h"
#include "media/MediaStore.h"
#include "media/ModelCache.h"
#include "media/tests/MediaTestSupport.h"
#include "media/tests/PluginBuilder.h"
#include "media/tests/SequenceTestImages.h"
#include "platform/WorkQueue.h"
#include "testkit/Environment.h"

namespace fs = std::filesystem;
using namespace zelo;
using mediatest::CapturedLog;
using mediatest::MediaEnv;

namespace {

// Turns a value into XML text that can be written as a file's contents.
std::string plist(const Value& v) {
  auto data = writePropertyList(v, PlistFormat::Xml);
  return std::string(data->begin(), data->end());
}

// A media environment with a scan that can be repeated. Each scan() replaces the errors and log of
// the previous one, so check them before scanning again.
struct Scan : MediaEnv {
  int errors = 0;
  std::string log;
  void scan() {
    log = CapturedLog([&] { errors = ScanMediaLibraryAt(0, root.string()); });
  }
  std::string report() { return testkit::readFile(support() / "Media_Report.txt"); }
};

// One library holds an example of each naming rule, so the expected error count and report depend
// on the whole set. Adding a file here can change both.
TEST(MediaScan, TypesBuiltinsTwinsDuplicatesReportAndTree) {
  Scan s;
  s.file("001.Clips/001.a.mov");
  // Shares number 1.1 with the movie above, but audio is numbered under its own kind, so the two
  // become a pair and not a conflict.
  s.file("001.Clips/001.a.aif");
  s.file("001.Clips/002.b.jpg");
  s.file("001.Clips/003.c.png");
  s.file("001.Clips/004.d.mp4");
  s.file("001.Clips/005.e.audio.mov");
  s.file("001.Clips/006.f.rateadj.mov");
  s.file("001.Clips/007.g.vid");
  // The name is the alias: number 1.8 stands for medium 2.1. The next file names no target and is
  // rejected.
  s.file("001.Clips/008.to.2.1.zvlk");
  s.file("001.Clips/009.bad.zvlk");
  s.file("001.Clips/011.h.tif");
  s.file("001.Clips/012.x.xyz");
  // Two names that differ in the version suffix count as revisions, and the later one wins. The
  // two files numbered 014 are unrelated names, so they form a conflict and the first name wins.
  s.file("001.Clips/013.clip_v2.mov");
  s.file("001.Clips/013.clip_v3.mov");
  s.file("001.Clips/014.a.mov");
  s.file("001.Clips/014.b.mov");
  fs::create_directories(s.root / "001.Clips/010.Rain.sequence");
  // Real images are needed here because the frames are converted after the scan.
  for (int i = 1; i <= 2; ++i)
    mediatest::writePng(s.root / ("001.Clips/010.Rain.sequence/Rain_000" + std::to_string(i) + ".png"), 2, 2,
                        false, 10, 20, 30);
  s.file("002.More/001.target.mov");
  s.file("003.Music/001.music.norate.aif");
  s.file("masks/001.m.png");
  // Texture effects are numbered by file alone: 17 is 0x11, so this file and the one in 006.Fx2
  // both claim 0x03000011 despite their different folders.
  s.file("005.Fx/017.Glow.txfx", plist(Value::dictionary({{"UserVisibleName", "Glow"}})));
  s.file("006.Fx2/017.Other.txfx", plist(Value::dictionary({{"Filter Name", "CIBloom"}})));
  // The first of these lists is cut off and the second has neither of the name keys used above, so
  // neither effect gets a record.
  s.file("005.Fx/018.broken.txfx", "<plist><dict><key>");
  s.file("005.Fx/019.noname.txfx", plist(Value::dictionary({{"Other", "x"}})));
  s.file("007.Scripts/001.run.sh");
  s.file("008.Maps/001.map.pmap");
  s.file("009.Cubes/001.c.cube");
  s.file("CITPInfo.plist");
  s.scan();

  struct Expect {
    MediaNumber number;
    uint32_t type, aux;
  } expects[] = {
      {0x0101, kTypeMovie, 0},
      {0x0102, kTypeStill, 1},
      {0x0103, kTypeStill, 2},
      {0x0104, kTypeOtherMovie, kAuxMovCode},
      {0x0105, kTypeOtherMovie, 0},
      {0x0106, kTypeMovie, 0},
      {0x0107, kTypeMovie, 1},
      {0x010A, kTypeOtherMovie, 0},
      {0x010B, kTypeStill, 0},
      {0x0201, kTypeMovie, 0},
      {0x0301, kTypeNull, 0},
      {0x02000101, kTypeAudio, 0},
      {0x0F000101, kTypeEffectImage, 2},
      {0x03000011, kTypeTextureEffect, 0},
      {0x09000701, kTypeScript, 0},
      {0x08000801, kTypePixelMap, 0},
      {0x0C000901, kTypeCubemap, 0},
      {0x0E000006, kTypeKnownPlist, 0},
      {0xFF00, kTypeGenerated, 0},
      {0xFFE7, kTypeGenerated, 2},
      {0xFFFE, kTypeGenerated, 1},
      {0xFFFF, kTypeNull, 0},
      {0xFF65, kTypeNdi, 0x100},
      {0xFFC9, kTypeSyphon, 0},
      {0xFF01, kTypeLayerCopy, 0x100},
      {0xFF1F, kTypeLayerCopy, 0x300},
      {0xFF79, kTypeOutputCopy, 0},
      {0xFFA1, kTypeOutputCopy, 0x300},
      {0xFFF8, kTypeVideoInput, 7},
      {0x050000E4, kTypeObjectEffect, 0},
      {0x06000001, kType3DTransition, 0},
  };
  for (const Expect& e : expects) {
    MediaRec* r = FindMediaRecInMap(e.number);
    ASSERT_TRUE(r) << std::hex << e.number;
    EXPECT_EQ(r->type, e.type) << std::hex << e.number;
    EXPECT_EQ(r->aux, e.aux) << std::hex << e.number;
  }
  EXPECT_EQ(s.errors, 3);  // 013 versions, 014 conflict, texture effect 017
  EXPECT_NE(s.log.find("3 Media Errors"), std::string::npos);
  // An alias without a target leaves no record, just a log line; it is not among the three counted
  // errors.
  EXPECT_EQ(FindMediaRecInMap(0x0109), nullptr);
  EXPECT_NE(s.log.find("Badly formed alias (1)"), std::string::npos);
  EXPECT_EQ(FindMediaRecInMap(0x03000012), nullptr);
  EXPECT_EQ(FindMediaRecInMap(0x03000013), nullptr);

  // Flags from names, the alias, the sequence cache path.
  EXPECT_EQ(FindMediaRecInMap(0x0105)->hasAudio, 1u);
  EXPECT_EQ(FindMediaRecInMap(0x0106)->noRateAdjust, 0u);
  // The record points to the prepared seqdata folder beside the source, although that folder is
  // filled later.
  EXPECT_EQ(FindMediaRecInMap(0x010A)->fullPath, (s.root / "001.Clips/010.Rain.seqdata").string());
  EXPECT_EQ(FindMediaRecInMap(0x0101)->tcStart, 3600'000'000'000);
  EXPECT_EQ(FindMediaRecInMap(0x0101)->tcFlags, kTcFlagDefault);
  // FindMediaRec follows the alias: type and file come from 2.1 while the number stays 0x0108, the
  // one that was asked for.
  MediaRec* alias = FindMediaRec(0x0108, 0);
  ASSERT_TRUE(alias);
  EXPECT_EQ(alias->type, static_cast<uint32_t>(kTypeMovie));
  EXPECT_EQ(alias->fileRef.path, (s.root / "002.More/001.target.mov").string());
  EXPECT_EQ(FindMediaRec(0x0108, 0)->number, 0x0108u);

  // Twins: beside media 1 the audio pairs with it; alone it is an audio-only clip.
  MediaRec* a = FindMediaRecInMap(0x0101);
  EXPECT_EQ(a->hasAudio, 1u);
  EXPECT_EQ(a->audioTwin, FindMediaRecInMap(0x02000101));
  // Number 3.1 has only an audio file. The scan puts a null-type record there to carry the sound,
  // so it can be played like any other clip.
  MediaRec* music = FindMediaRec(0x0301, 0);
  EXPECT_EQ(music->hasAudio, 1u);
  // The "norate" part of the name sets this flag; "rateadj" on 1.6 leaves it at 0.
  EXPECT_EQ(music->noRateAdjust, 1u);
  EXPECT_EQ(music->audioTwin, FindMediaRecInMap(0x02000301));

  // Duplicates: the later version, else the first name.
  EXPECT_EQ(fs::path(FindMediaRecInMap(0x010D)->sourcePath).filename(), "013.clip_v3.mov");
  EXPECT_EQ(fs::path(FindMediaRecInMap(0x010E)->sourcePath).filename(), "014.a.mov");

  // The tree, published as "media".
  {
    // The lock covers just the reads of the tree, and the block ends it before the rescan further
    // down.
    ValueTreeLock lock;
    // Reduces a stored path to its file name and gives "(none)" for a missing node, so that a
    // wrong path fails a comparison and is not dereferenced.
    auto text = [](const std::string& path) {
      ZeloValueNode* n = ZeloValueTreeFind(path, false);
      return n ? fs::path(n->Text()).filename().string() : std::string("(none)");
    };
    // The path runs through kind, group, folder and file, each number as three decimal digits.
    EXPECT_EQ(text("media/video/000/001/013/actual_path"), "013.clip_v3.mov");
    EXPECT_EQ(text("media/video/000/001/013/versions/0/original_path"), "013.clip_v2.mov");
    // A number with duplicates has a conflicts node even when it holds only older versions, so the
    // list is empty here. A number without duplicates has no such node, as checked for 2.1 below.
    EXPECT_EQ(ZeloValueTreeFind("media/video/000/001/013/conflicts", false)->Elements().size(), 0u);
    EXPECT_EQ(text("media/video/000/001/014/actual_path"), "014.a.mov");
    EXPECT_EQ(text("media/video/000/001/014/conflicts/0/original_path"), "014.b.mov");
    EXPECT_EQ(text("media/plugin/000/001/001/actual_path"), "001.m.png");
    EXPECT_EQ(ZeloValueTreeFind("media/video/000/002/001/conflicts", false), nullptr);
    EXPECT_EQ(ZeloValueTreeFind("media/object", false), nullptr);
  }

  // The report.
  const std::string report = s.report();
  // Searching backwards from position 0 can match only at the start, so this tests the report's
  // first words.
  EXPECT_EQ(report.rfind("## Zelo Media Scan Report - ", 0), 0u);
  EXPECT_NE(report.find(" ## Texture Effect 017 replaced by:\n    \""), std::string::npos);
  EXPECT_NE(report.find("### 3 file conflict(s) or revision(s) found...\n"), std::string::npos);
  EXPECT_NE(report.find("  [000:001:014] 014.a.mov has 1 conflict(s):\n    Conflict 1: 014.b.mov\n"),
            std::string::npos);
  EXPECT_NE(report.find(
                "  [000:001:013] 013.clip_v3.mov has 1 prior version(s):\n    Version 1: 013.clip_v2.mov\n"),
            std::string::npos);
  EXPECT_NE(report.find("  [001:005](A) Video: 005.e.audio.mov\n"), std::string::npos);
  EXPECT_NE(report.find("  [001:001] Audio: 001.a.aif\n"), std::string::npos);
  EXPECT_NE(report.find("  [255:255] Zero Alpha: Built-in Null Image\n"), std::string::npos);
  // The closing line is exactly 30 characters with its two line breaks, and the next line cuts off
  // that many from the end.
  EXPECT_GE(report.size(), 30u);
  EXPECT_EQ(report.substr(report.size() - 30), "### End of Zelo Media Report\n\n");

  // The sequence is prepared after the scan, on its own queue.
  SerialQueue::named("Image Sequence Queue").sync([] {});
  EXPECT_TRUE(fs::exists(s.root / "001.Clips/010.Rain.seqdata/000002.cvbuf"));

  // A rescan keeps an unchanged description's dictionary.
  const auto before = GetTextureEffectDescription(17, 0);
  ASSERT_TRUE(before);
  s.scan();
  // Compares pointers, not contents: the rescan has to keep the very same dictionary while its
  // file is unchanged.
  EXPECT_EQ(GetTextureEffectDescription(17, 0), before);
  // The count starts afresh with each scan; it would be 6 if it were added up.
  EXPECT_EQ(s.errors, 3);
}

// Scans the media folder delivered with the program's resources, which must give no errors at all.
TEST(MediaScan, TheDefaultMediaFolderScansClean) {
  const char* resources = std::getenv("ZELO_RESOURCES_DIR");
  if (!resources) TESTKIT_SKIP_OR_FAIL("ZELO_RESOURCES_DIR not set");
  testkit::TempHome home;
  // Starts at -1 so that a result of 0 can only come from the scan.
  int errors = -1;
  CapturedLog([&] { errors = ScanMediaLibraryAt(0, std::string(resources) + "/Plugins"); });
  EXPECT_EQ(errors, 0);
  MediaRec* bars = FindMediaRecInMap(0x0101);
  ASSERT_TRUE(bars);
  EXPECT_EQ(bars->type, static_cast<uint32_t>(kTypeStill));
  // The same aux as the PNG still in the test above.
  EXPECT_EQ(bars->aux, 2u);
}

// The first scan indexes one good file. The second meets numbers out of range, a negative number,
// a name without a number, damaged contents and dead links, and must reach its end with the good
// record still there.
TEST(MediaScan, BadInputIsSkippedAndWhatWasIndexedStays) {
  Scan s;
  s.file("001.Clips/001.a.mov");
  s.scan();
  ASSERT_TRUE(FindMediaRecInMap(0x0101));
  s.file("001.Clips/999.big.mov");
  s.file("001.Clips/-3.neg.mov");
  s.file("001.Clips/abc.mov");
  s.file("[999] 002.Grp/001.x.mov");
  // The length of 9 is given because the data starts with a zero byte, which would otherwise end
  // the string at once.
  s.file("001.Clips/002.t.txfx", std::string("\x00\x01garbage", 9));
  s.file("001.Clips/003.t.zvlk");
  s.file("001.Clips/004.antx.antx", "not a library");
  fs::create_symlink(s.root / "gone", s.root / "001.Clips/005.dead.mov");
  fs::create_symlink(s.root / "gone", s.root / "Dead alias");
  s.scan();
  EXPECT_TRUE(FindMediaRecInMap(0x0101));
  EXPECT_EQ(FindMediaRecInMap(0x0105), nullptr);
  EXPECT_NE(s.log.find("End of media scan."), std::string::npos);
}

// Five plugins are built and each refused one breaks a different rule: 002 exports another symbol,
// 003 can be written by its group, and 004 is a link to a file outside the root. The fifth is an
// object effect and is looked up by number.
TEST(MediaScan, PluginsLoadOnlyFromInsideTheRootOwnedAndNotWritableByOthers) {
  Scan s;
  testkit::TempDir outside;
  const fs::path good = s.root / "001.Anim/001.ok.antx";
  fs::create_directories(good.parent_path());
  // The first build tells whether a compiler is available; after that a failed build is a real
  // failure.
  if (!mediatest::BuildPlugin(good, {kAnimationDispatchSymbol})) TESTKIT_SKIP_OR_FAIL("no C compiler");
  ASSERT_TRUE(mediatest::BuildPlugin(s.root / "001.Anim/002.old.antx", {"zvo_animation_dispatch_0_0_0"}));
  ASSERT_TRUE(mediatest::BuildPlugin(s.root / "001.Anim/003.shared.antx", {kAnimationDispatchSymbol}));
  // Mode 0775 lets the group write, which is enough for the file to be refused.
  chmod((s.root / "001.Anim/003.shared.antx").c_str(), 0775);
  ASSERT_TRUE(mediatest::BuildPlugin(outside / "far.antx", {kAnimationDispatchSymbol}));
  fs::create_symlink(outside / "far.antx", s.root / "001.Anim/004.far.antx");
  fs::create_directories(s.root / "002.Fx");
  ASSERT_TRUE(mediatest::BuildPlugin(s.root / "002.Fx/003.spin.zvfx", {kEffectDispatchSymbol}));
  s.scan();

  MediaRec* ok = FindMediaRecInMap(0x0101);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->type, static_cast<uint32_t>(kTypeTextureAnimation));
  ASSERT_TRUE(ok->data);
  // The record's data is the plugin's dispatch function itself. Calling it with 41 and getting 42
  // shows that the right symbol was bound and can be run.
  EXPECT_EQ(reinterpret_cast<int (*)(int, void*)>(ok->data)(41, nullptr), 42);
  EXPECT_EQ(FindMediaRecInMap(0x0102), nullptr);
  EXPECT_NE(
      s.log.find("  ERROR: Animation file: 002.old.antx is incompatible with this version of Zelo Ostrel"),
      std::string::npos);
  // The hex digits are the extension's four characters, 'a' 61, 'n' 6e, 't' 74 and 'x' 78. A
  // plugin that fails to load is logged like an unknown file.
  EXPECT_NE(s.log.find("Unknown file type 616e7478 [000]001.002 '002.old.antx'"), std::string::npos);
  EXPECT_EQ(FindMediaRecInMap(0x0103), nullptr);
  EXPECT_NE(s.log.find("003.shared.antx': it is writable by group or others"), std::string::npos);
  EXPECT_EQ(FindMediaRecInMap(0x0104), nullptr);
  EXPECT_NE(s.log.find("004.far.antx': it lies outside the local media folder"), std::string::npos);
  MediaRec* fx = FindMediaRecInMap(0x05000003);
  ASSERT_TRUE(fx);
  // An object effect is also reached by its number alone, and must give the same routine as the
  // record.
  EXPECT_EQ(ObjectEffectRoutine(3), fx->data);
}

// A meshbake stand-in: records its arguments, waits while "hold" exists,
// writes its output stamped with the "-m" time.
const char* kStubMeshbake = R"SH(#!/bin/sh
dir="$(dirname "$0")"
for a in "$@"; do printf '[%s]' "$a" >> "$dir/args.txt"; done
echo >> "$dir/args.txt"
while [ -e "$dir/hold" ]; do sleep 0.02; done
out=""; m=0
while [ $# -gt 0 ]; do
  case "$1" in -o) out="$2"; shift ;; -m) m="$2"; shift ;; esac
  shift
done
printf 'vtxa' > "$out"
touch -d "@$((m + 978307200))" "$out"
)SH";

// Follows one model from scan to cache file: the scan writes and starts the commands, the record
// is withheld until the file exists, a second scan finds nothing to do, and a newer source causes
// a rebuild.
TEST(MediaModelCache, CommandsRunInTheBackgroundAndStaleFilesAreRebuilt) {
  Scan s;
  s.file("meshbake", kStubMeshbake);
  // The helper creates the file in the media root; it is moved to the resources, where the
  // converter is looked for, before the scan can see it as media.
  fs::rename(s.root / "meshbake", s.resources / "meshbake");
  chmod((s.resources / "meshbake").c_str(), 0755);
  // The folder name holds quotes and a dollar sign to show that the written commands escape them.
  const fs::path model = s.file("002.My \"Models\" $HOME/003.logo.noscale.obj", "v 0 0 0\n");
  struct stat st {};
  stat(model.c_str(), &st);
  // 978307200 is the number of seconds from the start of 1970 to the start of 2001. The stub adds
  // it back, so its output gets the same modification time as the model.
  const long m = static_cast<long>(st.st_mtim.tv_sec) - 978307200;
  // Has to exist before the scan starts the converter. It holds the stub back, so that the state
  // without a cache file can be checked.
  std::ofstream(s.resources / "hold") << "";
  s.scan();

  const fs::path cache = s.support() / "model_cache/000_002_003_LE.vtxa";
  const std::string commands = testkit::readFile(s.support() / "model_cache/_build_commands.txt");
  EXPECT_EQ(commands.substr(0, 36), "## Zelo Model Cache build commands\n\n");
  EXPECT_EQ(commands.substr(commands.size() - 46), "\necho End of Zelo Model Cache build commands\n\n");
  EXPECT_NE(commands.find(" -f -t obj  -s 0.985440  -m " + std::to_string(m) + " "), std::string::npos);
  EXPECT_NE(commands.find("002.My \\\"Models\\\" \\$HOME/003.logo.noscale.obj"), std::string::npos);
  EXPECT_NE(commands.find("mv \""), std::string::npos);
  EXPECT_NE(commands.find("\necho command done\n\n"), std::string::npos);
  struct stat mode {};
  stat((s.support() / "model_cache").c_str(), &mode);
  EXPECT_EQ(mode.st_mode & 0002, 0u);  // never wider than the umask leaves it

  // Until the cache file exists the model is not ready.
  MediaRec* rec = FindMediaRecInMap(0x01000203);
  ASSERT_TRUE(rec);
  EXPECT_EQ(rec->type, static_cast<uint32_t>(kTypeVertexModel));
  EXPECT_EQ(rec->fullPath, cache.string());
  // The map already has the record, but GetMediaRec returns null and logs the reason until the
  // cache file is there.
  std::string log = CapturedLog([] { EXPECT_EQ(GetMediaRec(0, 0x01000203, 0), nullptr); });
  EXPECT_NE(log.find(" ## (002.003) not ready: '003.logo.noscale.obj'"), std::string::npos);
  fs::remove(s.resources / "hold");
  ASSERT_TRUE(WaitForModelCacheRunner(std::chrono::seconds(20)));
  ASSERT_TRUE(fs::exists(cache));
  EXPECT_EQ(GetMediaRec(0, 0x01000203, 0), rec);
  // The stub puts brackets around each argument, which shows that the path with quotes and spaces
  // arrived whole and unchanged. It writes to temp.vtxa, which is then moved into place, so an
  // unfinished file never has the cache name.
  EXPECT_EQ(testkit::readFile(s.resources / "args.txt"),
            "[" + model.string() + "][-j][" + (s.support() / "model_cache/000_002_003.jpg").string() +
                "][-f][-t][obj][-s][0.985440][-m][" + std::to_string(m) + "][-o][" +
                (s.support() / "model_cache/temp.vtxa").string() + "]\n");

  // Up to date: no command. Touched: deleted and rebuilt.
  s.scan();
  // The cache file carries the model's time, so no command is written and only the 36 + 46
  // characters of heading and closing line remain.
  EXPECT_EQ(testkit::readFile(s.support() / "model_cache/_build_commands.txt").size(), 36u + 46u);
  // Sets the access time to now and the modification time 100 seconds later than before; the
  // changed modification time makes the cache file out of date.
  const struct timespec later[2] = {{0, UTIME_NOW}, {st.st_mtim.tv_sec + 100, 0}};
  utimensat(AT_FDCWD, model.c_str(), later, 0);
  s.scan();
  EXPECT_NE(s.log.find(" ## deleting out-of-date VTXA file: " + cache.string()), std::string::npos);
  ASSERT_TRUE(WaitForModelCacheRunner(std::chrono::seconds(20)));
  struct stat cst {};
  stat(cache.c_str(), &cst);
  // The new cache file has the new time, so the next scan would again find it current.
  EXPECT_EQ(cst.st_mtim.tv_sec, st.st_mtim.tv_sec + 100);
}

// The name, the model info and the fixed flag together choose the options. Without a scale from
// any of them the result is -n; "noscale" and the fixed flag both give 0.985440, "scale_1.5" gives
// 1.5, and a scale in the model info replaces the one that "pixels" would give.
TEST(MediaModelCache, Options) {
  struct Case {
    const char* name;
    uint32_t code;
    Value info;
    bool fixed;
    const char* text;
  } cases[] = {
      {"003.logo.noscale.obj", FourCC("obj "), {}, false, " -f -t obj  -s 0.985440  -m 7 "},
      {"003.logo.obj", FourCC("obj "), {}, false, " -f -t obj  -n  -m 7 "},
      {"003.logo.obj", FourCC("obj "), {}, true, " -f -t obj  -s 0.985440  -m 7 "},
      {"003.p.pixels.svg", FourCC("svg "), {}, false, " -t svg  -s 0.004106  -m 7 "},
      {"003.p.pixels.svg", FourCC("svg "), Value::dictionary({{"scale", 2.5}}), false,
       " -t svg  -s 2.500000  -m 7 "},
      {"003.k.scale_1.5.kme", FourCC("kme "), {}, false, " -f -t kme  -s 1.500000  -m 7 "},
      {"003.s.smooth.obj", FourCC("obj "), Value::dictionary({{"flip_YZ", true}, {"position", "1, 2, 'x'"}}),
       false,
       " -f -t obj  -n  -sm  -yz  -p '1, 2, '\\''x'\\''' "
       " -m 7 "},
  };
  for (const Case& c : cases) {
    ModelCommand cmd;
    // A null value stands for a model without info and is passed as a null pointer.
    BuildModelOptions(c.name, c.code, c.info.isNull() ? nullptr : &c.info, c.fixed, 7, cmd);
    EXPECT_EQ(cmd.optionText, c.text) << c.name;
  }
  ModelCommand cmd;
  const Value info = Value::dictionary({{"position", "1, 2, 'x'"}});
  BuildModelOptions("003.a.obj", FourCC("obj "), &info, false, 7, cmd);
  // The list holds the position as it is, one argument to one element, while optionText has it in
  // shell quotes. Text from the info must not be quoted twice or passed to a shell from this list.
  EXPECT_EQ(cmd.options, (std::vector<std::string>{"-f", "-t", "obj", "-n", "-p", "1, 2, 'x'", "-m", "7"}));
  // The top byte does not enter the file name: 0x01020305 gives group 2, folder 3 and file 5 as
  // 002_003_005.
  EXPECT_TRUE(ModelCachePath(0x01020305).ends_with("/model_cache/002_003_005_LE.vtxa"));
}

}  // namespace
