// The data source over real files in a temporary folder, read back by
// Python's plistlib: defaults, edits, saves and backups, the media-scan
// release, the retrieval answers.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "app/AppMirrors.h"
#include "app/PrefStore.h"
#include "core/AtomicFile.h"
#include "core/Prefs.h"
#include "core/TnLog.h"
#include "imageremap/MultiscreenDataSource.h"
#include "imageremap/RemapData.h"
#include "imageremap/tests/RemapTestSupport.h"
#include "render/scene/MixOutput.h"
#include "testkit/TempDir.h"

namespace {

using namespace zelo;
using namespace remaptest;
namespace fs = std::filesystem;

// Builds one editor message. The edit number travels as text, and the operation follows from the
// key: a key that begins with two underscores, such as "__insert_screen", is its own operation,
// while "texGain" gives "update". The rfind call with position 0 tests the prefix alone and does
// not search the whole string.
Value Edit(int number, const std::string& itemkey, const std::string& msgkey, Value value) {
  return Value::dictionary({{"edit_number", std::to_string(number)},
                            {"itemkey", itemkey},
                            {"msgkey", msgkey},
                            {"value", std::move(value)},
                            {"operation", itemkey.rfind("__", 0) == 0 ? itemkey : std::string("update")}});
}

// Gives each test its own folder, preferences and source. The provider, the backup switch, the
// flood switch and the last backup time are process-wide, so SetUp puts them into a known state
// and TearDown takes the first three back out.
class DataSource : public ::testing::Test {
 protected:
  void SetUp() override {
    // The provider goes in before the backup folder is set, so that the path belongs to this
    // fixture's store.
    SetPrefsProvider(&prefs);
    SetPrefString(kRemapBackupFolderPref, (dir / "Backups").string());
    GetAppMirrors().imageRemapAutoBackup.store(false);
    // Each test's clock starts at the same value, so a backup time left by an earlier test would
    // fall within the same minute and hold back this test's first backup.
    ZeloMultiscreenDataSource::forgetLastBackupForTesting();
    source.setPathToFile(file().string());
    // The lambda reads the member each time it is called, so a test moves time forward simply by
    // adding seconds to clock.
    source.setClock([this] { return clock; });
    // Each save's line is counted: the process-wide flood filter would
    // drop the repeats of earlier tests' lines.
    if (!TnLog::allowFlood()) TnLog::toggleAllowFlood();
  }
  void TearDown() override {
    if (TnLog::allowFlood()) TnLog::toggleAllowFlood();
    GetAppMirrors().imageRemapAutoBackup.store(false);
    // prefs is a member and is destroyed soon after TearDown, so the process-wide pointer to it
    // has to go first.
    SetPrefsProvider(nullptr);
  }
  fs::path file() const { return dir / kRemapFileName; }
  // A fatal assertion returns from this helper and not from the test that called it, so a failed
  // write is reported but the test body goes on.
  void write(const Value& data) { ASSERT_TRUE(writePropertyListFile(data, file(), PlistFormat::Xml)); }
  // The file as plistlib reads it, printed by an expression of d.
  std::string python(const std::string& expression, const fs::path& path = {}) {
    // The path is passed as an argument and not pasted into the script, so it needs no quoting.
    // The expression is pasted in, and its top-level commas become separate print arguments, which
    // come out joined by spaces.
    const auto r = Python(dir,
                          "import plistlib, sys\n"
                          "d = plistlib.load(open(sys.argv[1], 'rb'))\n"
                          "print(" + expression + ")\n",
                          {(path.empty() ? file() : path).string()});
    EXPECT_EQ(r.status, 0) << r.output;
    // Strips the newline that print adds. If the output is empty or holds newlines alone, the
    // search gives npos, npos + 1 wraps to 0 and the result is an empty string.
    return r.output.substr(0, r.output.find_last_not_of('\n') + 1);
  }
  // Queues the whole list first and then runs one finalise, so one call stands for one pass. Tests
  // that need a second pass call it again or call finalise themselves.
  void apply(std::vector<Value> edits) {
    for (Value& e : edits) source.addEdit(std::move(e));
    source.finalise();
  }
  std::vector<fs::path> backups() {
    std::vector<fs::path> out;
    std::error_code ec;
    // With the error code overload a folder that does not exist yet gives an empty list and no
    // exception.
    for (const auto& e : fs::directory_iterator(dir / "Backups", ec)) out.push_back(e.path());
    // Directory iteration has no promised order, so the names are sorted before tests index into
    // them.
    std::sort(out.begin(), out.end());
    return out;
  }

  // Members are destroyed in reverse order: the source goes first, then the preferences, and the
  // temporary folder with the files after both.
  testkit::TempHome home;
  testkit::TempDir dir;
  PrefStore prefs;
  ZeloMultiscreenDataSource source;
  double clock = 700'000'000;
};

TEST_F(DataSource, AMissingOrUnreadableFileGetsTheDefaultData) {
  for (const bool unreadable : {false, true}) {
    SCOPED_TRACE(unreadable ? "unreadable" : "missing");
    // In the first round there is nothing to remove, which is no error. In the second round this
    // clears the default file that the first round saved.
    fs::remove(file());
    // The stream is a temporary and closes at the end of the statement, so the broken text is on
    // disk before the source looks for it.
    if (unreadable) std::ofstream(file()) << "<plist><dict><key>oops";
    // A new source for each round, because one that has already loaded would answer from memory
    // and not look at the file.
    ZeloMultiscreenDataSource fresh;
    fresh.setPathToFile(file().string());
    LogCapture log;
    const auto data = fresh.configurations();
    const std::string lines = log.take();
    EXPECT_EQ(Count(lines, "saving default image remapping data"), 1) << lines;
    EXPECT_EQ(fresh.dictVersion(), 1);
    ASSERT_TRUE(data && data->isDictionary());
    // The last value printed shows that the default configuration has no "screens" key at all,
    // which differs from having an empty list. Readers of the tree have to cope with that.
    EXPECT_EQ(python("d['configurations'][0]['texSize'], d['configurations'][0]['displaySize'], "
                     "d['configurations'][0]['name'], d['universes'], d['texGain'], d['posnGain'], d['scale3D'], "
                     "'screens' in d['configurations'][0]"),
              "720,480 720,480 No Name ['0'] 1.0 1.0 1.0 False");
    // What could not be read is kept beside, not lost.
    EXPECT_EQ(fs::exists(file().string() + ".unreadable"), unreadable);
    // Loaded: asked again, nothing is read or written.
    EXPECT_EQ(fresh.configurations(), data);
    EXPECT_EQ(fresh.dictVersion(), 1);
  }
}

// Item keys are "configuration,screen", counted from 1, with "0,0" for the top of the tree. An
// insert position past the end still inserts: "1,5" adds a last screen to a configuration of two,
// and "5,0" adds a second configuration. Updates aimed at a configuration or screen that does not
// exist change nothing.
TEST_F(DataSource, EditsApplyOnceInOrderAndAreSaved) {
  write(Tree({Configuration({RectScreen("{{0, 0}, {10, 10}}"), RectScreen("{{10, 0}, {10, 10}}")})}));
  source.configurations();
  // The version is compared with this one at the end: two updates that land, two steps for the
  // inserted screen, one for the inserted configuration and one for the deleted screen make 6.
  const int loaded = source.dictVersion();
  LogCapture log;
  apply({Edit(1, "texGain", "0,0", "2.5"),
         Edit(1, "texGain", "0,0", "9"),  // the same number again: not applied
         Edit(2, "name", "1,2", "second"),
         Edit(3, "name", "2,3", "nowhere"),  // no configuration 2 with a screen 3
         Edit(4, "name", "1,3", "nowhere"),  // configuration 1 has two screens
         Edit(5, "__insert_screen", "1,5", RectScreen("{{20, 0}, {10, 10}}")),
         Edit(6, "__delete_config", "0,1", ""),
         Edit(7, "__insert_config", "5,0", Configuration({})),
         Edit(8, "__delete_screen", "0,0", "0"),
         Edit(9, "__frobnicate", "0,0", "x")});
  const std::string lines = log.take();
  EXPECT_EQ(Count(lines, "Edit:(] "), 1) << lines;
  // Ten edits in one pass lead to one save, since the file is written when the pass ends and not
  // after each edit.
  EXPECT_EQ(Count(lines, "saving image remapping data"), 1) << lines;
  EXPECT_FALSE(source.dirty());
  EXPECT_EQ(source.pendingEdits(), 0u);
  // The screens go from two named "screen" to screen, second, screen after the update and the
  // insert. The delete then removes the first, which leaves second and screen. The configuration
  // count of 2 shows that "__delete_config" with key "0,1" removed nothing.
  EXPECT_EQ(python("d['texGain'], len(d['configurations']), [s['name'] for s in d['configurations'][0]['screens']], "
                   "d['configurations'][0]['screens'][-1]['activeRect']"),
            "2.5 2 ['second', 'screen'] {{20, 0}, {10, 10}}");
  // update, insert screen (twice), insert configuration, delete screen.
  EXPECT_EQ(source.dictVersion(), loaded + 6);
}

// An edit whose number equals the last one seen is taken for a repeat. The second edit 1 is
// therefore dropped and the gain stays at 2 until the last number is set back to 0, after which
// the same message gives 3.
TEST_F(DataSource, ARestartedEditorsEditsCountAgainOnceTheLastNumberIsReset) {
  write(Tree({Configuration({})}));
  source.configurations();
  apply({Edit(1, "texGain", "0,0", "2")});
  apply({Edit(1, "texGain", "0,0", "3")});  // a new session's first edit
  EXPECT_EQ(python("d['texGain']"), "2");
  source.setLastEdit(0);  // what its "0,0" retrieval does
  apply({Edit(1, "texGain", "0,0", "3")});
  EXPECT_EQ(python("d['texGain']"), "3");
}

// Values that would break the tree's shape are refused: the tree and the
// file stay as they were.
TEST_F(DataSource, WrongKindValuesAreRefusedAndTheFileStays) {
  write(Tree({Configuration({RectScreen("{{0, 0}, {10, 10}}")})}));
  source.configurations();
  // A valid edit first, so that the bytes read next are ones the source itself saved and the byte
  // comparison below is like with like.
  apply({Edit(1, "texGain", "0,0", "2")});
  const std::string before = testkit::readFile(file());
  const auto tree = source.dict();
  const int version = source.dictVersion();
  struct Case {
    const char* what;
    Value edit;
  };
  // The edit numbers keep rising through the cases. A reused number would be dropped as a repeat
  // before its value was looked at, and no refusal would be logged.
  const Case cases[] = {
      {"configurations a text", Edit(2, "configurations", "0,0", "oops")},
      {"universes a number", Edit(3, "universes", "0,0", 7)},
      {"screens of numbers", Edit(4, "screens", "1,0", Value::array({1, 2}))},
      {"controls a text", Edit(5, "controls", "1,1", "x")},
      {"a screen that is a number", Edit(6, "__insert_screen", "1,0", 3)},
      {"a configuration with bad screens", Edit(7, "__insert_config", "0,0", Value::dictionary({{"screens", "x"}}))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LogCapture log;
    apply({c.edit});
    EXPECT_EQ(Count(log.take(), "refused"), 1);
    EXPECT_EQ(*source.dict(), *tree);
    EXPECT_EQ(source.dictVersion(), version);
    EXPECT_EQ(testkit::readFile(file()), before);
  }
}

// The whole data, as an editor sends it: an XML property list compressed
// twice (4-byte little-endian length, zlib stream), made here by Python.
TEST_F(DataSource, AKitchenSinkReplacesTheTreeAndABrokenOneEndsThePass) {
  write(Tree({Configuration({})}));
  source.configurations();
  const auto r = Python(dir,
                        "import plistlib, struct, sys, zlib\n"
                        "d = {'texGain': 1.0, 'posnGain': 1.0, 'scale3D': 1.0, 'universes': ['3'],\n"
                        "     'configurations': [{'name': 'sink', 'texSize': '{64, 32}', 'screens': [\n"
                        "        {'name': 'one', 'ortho': '1', 'activeRect': '{{0, 0}, {64, 32}}'}]}]}\n"
                        "pack = lambda b: struct.pack('<I', len(b)) + zlib.compress(b)\n"
                        "open(sys.argv[1], 'wb').write(pack(pack(plistlib.dumps(d, fmt=plistlib.FMT_XML))))\n",
                        {(dir / "sink.bin").string()});
  ASSERT_EQ(r.status, 0) << r.output;
  const auto sink = readFileBytes(dir / "sink.bin");
  ASSERT_TRUE(sink);
  const int version = source.dictVersion();
  apply({Edit(1, "__compressed_kitchen_sink", "0,0", Value(*sink))});
  // Replacing the whole tree counts as one version step, however much of it differs.
  EXPECT_EQ(source.dictVersion(), version + 1);
  EXPECT_EQ(python("d['universes'], d['configurations'][0]['name'], d['configurations'][0]['screens'][0]['name']"),
            "['3'] sink one");

  // Once packed only, or garbage: the pass ends there, unsaved, and the next
  // pass drops the message (its number is the last one seen) and goes on.
  const std::vector<uint8_t> once(sink->begin(), sink->begin() + 8);
  const std::string saved = testkit::readFile(file());
  LogCapture log;
  // The broken message is the first 8 bytes of the good one: the 4-byte length and then four bytes
  // of a zlib stream that breaks off.
  apply({Edit(2, "__compressed_kitchen_sink", "0,0", Value(zelo::Data(once))), Edit(3, "texGain", "0,0", "4")});
  EXPECT_EQ(Count(log.take(), "does not unpack"), 1);
  EXPECT_EQ(testkit::readFile(file()), saved);
  // Both messages are still queued: the broken one ended the pass before it was removed, and edit
  // 3 behind it was not reached.
  EXPECT_EQ(source.pendingEdits(), 2u);
  source.finalise();
  EXPECT_EQ(source.pendingEdits(), 0u);
  EXPECT_EQ(python("d['texGain'], d['universes']"), "4 ['3']");
}

TEST_F(DataSource, BackupsAtMostOnceAMinuteAndSixtyKept) {
  write(Tree({Configuration({})}));
  source.configurations();
  GetAppMirrors().imageRemapAutoBackup.store(true);
  LogCapture log;
  // The saves fall at 0, 10 and 20 seconds on the test's clock. All three write the file, but the
  // last two come within a minute of the first backup and make none.
  for (int i = 1; i <= 3; ++i) {
    apply({Edit(i, "texGain", "0,0", std::to_string(i))});
    clock += 10;
  }
  EXPECT_EQ(Count(log.take(), "saving image remapping data"), 3);
  std::vector<fs::path> made = backups();
  ASSERT_EQ(made.size(), 1u);
  EXPECT_TRUE(std::regex_match(made[0].filename().string(),
                               std::regex(R"(\d{4}-\d\d-\d\d_\d\d\.\d\d\.\d\d\.MultiScreenData\.plist)")))
      << made[0];
  EXPECT_EQ(python("d['texGain']", made[0]), "1");

  // The folder fills up to 60 entries, made in order; the 61st save backup
  // deletes the one made first.
  for (int i = 0; i < 59; ++i) {
    std::ofstream(dir / "Backups" / ("old-" + std::to_string(100 + i))) << i;
  }
  const fs::path first = made[0];
  ASSERT_EQ(backups().size(), 60u);
  // The loop left the clock 30 seconds past the first backup, so this puts the next save 91
  // seconds after it, well past the minute.
  clock += 61;
  apply({Edit(4, "texGain", "0,0", "4")});
  made = backups();
  // 60 entries plus the new backup minus the one deleted.
  EXPECT_EQ(made.size(), 60u);
  EXPECT_FALSE(fs::exists(first));
  EXPECT_TRUE(fs::exists(dir / "Backups" / "old-100"));
}

TEST_F(DataSource, AnUncreatableBackupFolderIsLoggedAndTheFileStillSaved) {
  write(Tree({Configuration({})}));
  source.configurations();
  std::ofstream(dir / "blocker") << "a file where the folder's parent would be";
  // A path that runs through a regular file cannot be created as a folder, whatever rights the
  // user running the test has.
  SetPrefString(kRemapBackupFolderPref, (dir / "blocker" / "Backups").string());
  GetAppMirrors().imageRemapAutoBackup.store(true);
  LogCapture log;
  apply({Edit(1, "texGain", "0,0", "7")});
  EXPECT_EQ(Count(log.take(), "Error creating Image Remap Backups folder"), 1);
  EXPECT_EQ(python("d['texGain']"), "7");
}

TEST_F(DataSource, AMediaScanSavesBacksUpDropsAndTheNextFrameReloads) {
  write(Tree({Configuration({})}));
  // The render core's side: a factory over this folder's file.
  ZeloResetRemapDataSource();
  ZeloMultiscreenDataSource* made = nullptr;
  // Holds a reference and not the source itself, so when the render side destroys its adapter the
  // fixture's source lives on and can still be examined.
  struct Adapter : RemapDataSource {
    ZeloMultiscreenDataSource& s;
    explicit Adapter(ZeloMultiscreenDataSource& source) : s(source) {}
    void configurations() override { s.configurations(); }
    void finalise() override { s.finalise(); }
    void prepareForMediaScan() override { s.prepareForMediaScan(); }
  };
  ZeloSetRemapDataSourceFactory([&](const std::string&) {
    made = &source;
    return std::make_unique<Adapter>(source);
  });
  ZeloRequestRemapDataSource();
  RefreshRemapConfigurations();
  ASSERT_EQ(made, &source);
  ASSERT_TRUE(source.dict());
  GetAppMirrors().imageRemapAutoBackup.store(true);
  // Queued without finalise, so the scan has to apply and save it before it lets the tree go.
  // Otherwise the edit would be lost with the tree.
  source.addEdit(Edit(1, "texGain", "0,0", "5"));  // pending when the scan comes
  ZeloPrepareMediaScan();
  EXPECT_FALSE(source.dict());
  EXPECT_FALSE(source.dirty());
  EXPECT_EQ(python("d['texGain']"), "5");
  // The pending edit's save made the minute's backup; the scan its own.
  int rescans = 0;
  for (const fs::path& p : backups()) rescans += p.filename().string().ends_with("_rescan.MultiScreenData.plist");
  EXPECT_EQ(rescans, 1);
  // The clock has not moved between the two backups, so the scan's backup is not held back by the
  // once-a-minute rule. The "_rescan" part of its name also keeps it apart from the edit's backup
  // made in the same second.
  EXPECT_EQ(backups().size(), 2u);
  const int version = source.dictVersion();
  RefreshRemapConfigurations();
  ASSERT_TRUE(source.dict());
  // The version carries on over the release, so anything that compares versions sees the reloaded
  // tree as new.
  EXPECT_EQ(source.dictVersion(), version + 1);
  EXPECT_EQ((*source.dict())["texGain"].stringValue(), "5");
  // The factory captures this test's locals by reference, so the data source is reset and the
  // factory cleared before they go out of scope.
  ZeloResetRemapDataSource();
  ZeloSetRemapDataSourceFactory(nullptr);
}

TEST_F(DataSource, RetrievalAnswersCountTheirPieces) {
  // The shared pointer is static and does not belong to this test, so it is set back to null on
  // the last line, before the fixture's source is destroyed.
  ZeloMultiscreenDataSource::setShared(&source);
  write(Tree({Configuration({RectScreen("{{0, 0}, {1, 1}}"), RectScreen("{{1, 0}, {1, 1}}"),
                             RectScreen("{{2, 0}, {1, 1}}")}),
              Value::dictionary({{"name", "bare"}})}));
  // Not loaded yet: nothing but the counts.
  Value top = RemapInfoForKey("0,0");
  EXPECT_EQ(top["configurations"].intValue(), 0);
  EXPECT_EQ(top["__object_count"].stringValue(), "1");
  EXPECT_EQ(RemapInfoForKey("1,0").size(), 0u);
  source.configurations();
  top = RemapInfoForKey("0,0");
  EXPECT_EQ(top["configurations"].intValue(), 2);
  // One for the top, two configurations and three screens make 6. Before loading, the top alone
  // gives 1.
  EXPECT_EQ(top["__object_count"].stringValue(), "6");
  EXPECT_EQ(top["texGain"].doubleValue(), 1.0);
  const Value first = RemapInfoForKey("1,0");
  EXPECT_EQ(first["screens"].intValue(), 3);
  EXPECT_EQ(first["name"].stringValue(), "conf");
  // The second configuration has no "screens" key, and this is answered with a count of 0 just as
  // an empty list would be.
  EXPECT_EQ(RemapInfoForKey("2,0")["screens"].intValue(), 0);
  EXPECT_EQ(RemapInfoForKey("1,3")["activeRect"].stringValue(), "{{2, 0}, {1, 1}}");
  // Positions past the end, negative numbers and text that is no key are all answered with an
  // empty dictionary.
  for (const char* key : {"1,4", "3,0", "-1,0", "0,-2", "junk", ""}) EXPECT_EQ(RemapInfoForKey(key).size(), 0u) << key;
  ZeloMultiscreenDataSource::setShared(nullptr);
}

}  // namespace
