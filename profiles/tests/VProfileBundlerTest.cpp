// Profile bundles on real files in temporary folders: bundling folder trees,
// the file layout, reading blocks, unpacking and listing, the command-line
// messages, damaged bundles, and the import into the profile store's files.
#include "profiles/VProfileBundler.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <fstream>

#include "console/ConsoleLibrary.h"
#include "console/VCDesc.h"
#include "core/AtomicFile.h"
#include "core/DataCompression.h"
#include "core/KeyedArchive.h"
#include "core/PropertyList.h"
#include "core/SystemLog.h"
#include "core/UserDefaults.h"
#include "core/VBlob.h"
#include "core/tests/LogTestSupport.h"
#include "profiles/ProfileBlob.h"
#include "profiles/VConsoleProfiles.h"
#include "profiles/VProfileXMLPeek.h"
#include "testkit/TempDir.h"

namespace {

namespace fs = std::filesystem;
using zelo::Data;
using zelo::Dictionary;
using zelo::Value;
using Bytes = std::vector<uint8_t>;

// These three keys sit in a bundle's file dictionary next to the file paths, so code that walks
// all its keys meets them as well.
constexpr const char* kAttributes = VProfileBundler::kFileAttributesKey;
constexpr const char* kFolders = VProfileBundler::kSubdirectoriesKey;
constexpr const char* kBom = VProfileBundler::kBomKey;

// The fixed mod_date lets tests expect an exact time: 2011-02-03 04:05:06 UTC is 1296705906
// seconds. An empty option shows up as "-" in the fixture ID.
std::string Profile(const std::string& manufacturer, const std::string& name, const std::string& option = "",
                    const std::string& body = "") {
  return "<?xml version=\"1.0\"?>\n<profile manufacturer=\"" + manufacturer + "\" name=\"" + name +
         "\" option=\"" + option + "\" format=\"0.7\" mod_date=\"2011-02-03T04:05:06+00:00\">\n" + body +
         "</profile>\n";
}

// Contains a compound device with one device in it. The import leaves out a template that has
// none, so tests that expect a usable template depend on this part.
std::string Template(const std::string& manufacturer, const std::string& fixture) {
  return "<quick_patch manufacturer=\"" + manufacturer + "\" name=\"" + fixture +
         "\" format=\"0.7\"><compound_device name=\"Wide\"><device option=\"Cell\"/></compound_device>"
         "</quick_patch>";
}

void Put(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// A value that is not data gives a text of its own, so a failed comparison shows the reason and an
// empty file can still be told apart.
std::string Text(const Value& v) {
  const Data* d = v.asData();
  return d ? std::string(d->begin(), d->end()) : "(no data)";
}

// A missing or unreadable file gives no bytes, so check the size before indexing into the result.
Bytes Read(const fs::path& p) {
  return zelo::readFileBytes(p).value_or(Bytes{});
}

// Reads the lowest byte first: 0x2C, 1, 0, 0 gives 300. Each byte is widened before the shift so
// that a high top byte cannot overflow a signed int. The caller must make sure that four bytes
// follow the offset.
uint32_t LE32(const Bytes& b, size_t at) {
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// A bundle file of the given blocks (tag, bytes) with or without the end tag.
Bytes BundleOf(const std::vector<std::pair<uint32_t, Bytes>>& blocks, bool endTag = true,
               const char* magic = "PrfB") {
  // The layout is the magic, the number 1, zeros up to byte 16, then for each block its tag, its
  // length and its bytes. The end tag is a bare 0 without a length. A block of 5 bytes thus takes
  // 13, and the next one starts right behind it without padding.
  Bytes out(magic, magic + 4);
  auto put = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
  };
  put(1);
  out.resize(16, 0);
  for (const auto& [tag, bytes] : blocks) {
    put(tag);
    put(uint32_t(bytes.size()));
    out.insert(out.end(), bytes.begin(), bytes.end());
  }
  if (endTag) put(0);
  return out;
}

// A file dictionary sits in its block as a keyed archive that is then compressed. Both results are
// used unchecked, so the value must be one that can be archived.
Bytes Packed(const Value& v) {
  return zelo::compress(*zelo::ArchivedDataFromObject(v)).value();
}

class Bundles : public ::testing::Test {
 protected:
  // The TZ variable is set when the fixture's members are built, before SetUp runs. tzset makes
  // the C library read it, so that local times such as those in the listing come out as UTC.
  void SetUp() override { tzset(); }
  void TearDown() override {
    // An Imported object installs a capture that points at itself and lives only inside the test
    // body. The capture must be removed before anything else is logged.
    SetSystemLogCapture(nullptr);
    tzset();
  }
  testkit::ScopedEnv tz{"TZ", "UTC"};
  testkit::TempHome home;
  testkit::TempDir dir;
};

TEST_F(Bundles, EachFolderHoldingAProfileBecomesOneBundle) {
  Put(dir / "A/B/x.VCtrl", Profile("Acme", "X"));
  Put(dir / "A/C/y.VCtrl", Profile("Acme", "Y"));
  Put(dir / "A/C/deeper/z.VCtrl", Profile("Acme", "Z"));
  Put(dir / "A/.hidden/h.VCtrl", Profile("Acme", "H"));
  // A holds no VCtrl directly, so it gives no bundle itself and its folders are searched instead.
  // The search skips the hidden folder and does not make a second bundle for deeper, which is
  // already part of C.
  EXPECT_TRUE(VProfileBundler::bundlePath((dir / "A").string(), (dir / "out").string(), Value()));
  std::vector<std::string> made;
  for (const auto& e : fs::directory_iterator(dir / "out")) made.push_back(e.path().filename().string());
  // A directory iterator gives names in no fixed order, so they are sorted before the comparison.
  std::sort(made.begin(), made.end());
  EXPECT_EQ(made, (std::vector<std::string>{"B.VProf", "C.VProf"}));

  // C holds a VCtrl of its own and one in a subfolder: one bundle with both.
  const auto files = VProfileBundler::dictionaryFromBundle((dir / "out/C.VProf").string());
  ASSERT_TRUE(files);
  EXPECT_EQ(Text(files->at("y.VCtrl")), Profile("Acme", "Y"));
  EXPECT_EQ(Text(files->at("deeper/z.VCtrl")), Profile("Acme", "Z"));
  EXPECT_TRUE(files->at(kFolders).asDictionary()->contains("deeper"));
}

TEST_F(Bundles, ABundleHoldsItsPreviewBillOfMaterialsAndFiles) {
  const fs::path src = dir / "Rig";
  // The path in the XML names a file that is bundled too. The bill of materials should later map
  // that path to the attribute that refers to it.
  Put(src / "spot.VCtrl", Profile("Acme", "Spot", "", "<info_3d model_3d_head=\"models/head.obj\"/>"));
  Put(src / "models/head.obj", "v 0 0 0\n");
  Put(src / "wall.VQpat", Template("Acme", "Wall"));
  // A template that cannot be read is still bundled, and it gets an entry of its own in the bill
  // of materials.
  Put(src / "broken.VQpat", "not a template");
  chmod((src / "models/head.obj").c_str(), 0640);
  VProfileBundler b(Value::dictionary({{"comment", "tour"}, {"user", "Sam"}}));
  ASSERT_TRUE(b.bundleDirectory(src.string(), (dir / "out.VProf").string()));
  EXPECT_EQ(b.getDestinationPath(), (dir / "out.VProf").string());

  const Bytes bytes = Read(dir / "out.VProf");
  ASSERT_GT(bytes.size(), 40u);
  EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 16),
            (Bytes{'P', 'r', 'f', 'B', 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  std::vector<uint32_t> tags;
  // Starts behind the 16-byte header and steps over 8 bytes of tag and length plus the block's
  // bytes, so a block of 100 bytes moves the position by 108. It stops on the tag 0.
  size_t at = 16;
  while (at + 8 <= bytes.size() && LE32(bytes, at) != 0) {
    tags.push_back(LE32(bytes, at));
    at += 8 + LE32(bytes, at + 4);
  }
  // The order in the file is not the order of the numbers: the preview (100) comes first and the
  // large file dictionary (101) last.
  EXPECT_EQ(tags, (std::vector<uint32_t>{100, 102, 101}));
  EXPECT_EQ(at + 4, bytes.size());  // the end tag closes the file
  const Bytes preview = VProfileBundler::findBlock((dir / "out.VProf").string(), 100);
  // Without a "name" option the title comes from the bundle's file name, "out", and not from the
  // source folder "Rig".
  EXPECT_NE(std::string(preview.begin(), preview.end()).find("<h1 id=\"profilename\">out</h1>"),
            std::string::npos);

  const auto files = VProfileBundler::dictionaryFromBundle((dir / "out.VProf").string());
  ASSERT_TRUE(files);
  EXPECT_EQ(Text(files->at("models/head.obj")), "v 0 0 0\n");
  EXPECT_EQ(Text(files->at("wall.VQpat")), Template("Acme", "Wall"));
  // Attributes are kept under the same relative path as the file's bytes, and the size of 8 is the
  // length of "v 0 0 0" with its newline.
  const Value& headAttributes = files->at(kAttributes)["models/head.obj"];
  EXPECT_EQ(headAttributes["NSFilePosixPermissions"].intValue(), 0640);
  EXPECT_EQ(headAttributes["NSFileSize"].intValue(), 8);
  EXPECT_TRUE(headAttributes["NSFileModificationDate"].isDate());

  const auto bom = VProfileBundler::bomFromBundle((dir / "out.VProf").string());
  ASSERT_TRUE(bom);
  // One entry each for the profile, the good template and the broken one; head.obj gets none. The
  // key forms differ: slashes for a profile, a dash for a template, and "-" alone when nothing
  // could be read.
  EXPECT_EQ(bom->size(), 3u);
  const Value& spot = bom->at("Acme/Spot/-");
  EXPECT_EQ(spot["Profile"].stringValue(), "Profile");
  EXPECT_EQ(spot["com.tolvane.profilebundler.profilePathDictionary"]["models/head.obj"].stringValue(),
            "model_3d_head");
  // This is the mod_date written in the XML, not the modification time of the file, which was
  // created only moments ago.
  EXPECT_EQ(spot["com.tolvane.profilebundler.profileModDate"].dateValue()->unixTime(), 1296705906.0);
  EXPECT_EQ(bom->at("Acme-Wall")["QuickPatch"].stringValue(), "Profile");
  EXPECT_TRUE(bom->at("-")["com.tolvane.profilebundler.profileModDate"].isDate());  // the unreadable one
  // The bill is also kept inside the file dictionary, and both copies must agree.
  EXPECT_EQ(files->at(kBom), Value(*bom));

  // A plain file gives its bytes and its own attributes.
  const auto single = b.fileDictionaryFromPath((src / "wall.VQpat").string());
  ASSERT_TRUE(single);
  // The two entries are the file and the attributes. Folders and a bill of materials are added
  // only when a folder is bundled.
  EXPECT_EQ(single->size(), 2u);
  EXPECT_EQ(Text(single->at("wall.VQpat")), Template("Acme", "Wall"));
  EXPECT_TRUE(single->at(kAttributes)["NSFileModificationDate"].isDate());
  EXPECT_FALSE(b.fileDictionaryFromPath((dir / "nothing").string()));
}

TEST_F(Bundles, WhereABundleGoes) {
  fs::create_directories(dir / "dest");
  fs::create_directories(dir / "odd.VProf");
  VProfileBundler b;
  const std::string src = (dir / "Rig").string();
  // An empty destination puts the bundle beside the source, and an existing folder receives it
  // under the source's name. Any other path is the bundle itself, with .VProf added if it is
  // missing. odd.VProf is an existing folder, yet its extension makes it count as the bundle path.
  struct Case {
    std::string destination, expected;
  } cases[] = {
      {"", src + ".VProf"},
      {(dir / "dest").string(), (dir / "dest/Rig.VProf").string()},
      {(dir / "dest/").string(), (dir / "dest/Rig.VProf").string()},
      {(dir / "named.VProf").string(), (dir / "named.VProf").string()},
      {(dir / "named").string(), (dir / "named.VProf").string()},
      {(dir / "odd.VProf").string(), (dir / "odd.VProf").string()},
  };
  for (const Case& c : cases)
    EXPECT_EQ(b.createDestinationPath(c.destination, src), c.expected) << c.destination;
  Put(dir / "name_9.VProf", "x");
  // The number is read as a number and raised, so 9 becomes 10.
  EXPECT_EQ(VProfileBundler::appendNumberToFilename((dir / "name_9.VProf").string()),
            (dir / "name_10.VProf").string());
  Put(dir / "plain.VProf", "x");
  Put(dir / "plain_1.VProf", "x");
  // Numbers in use are passed over: plain_1 exists, so the result is plain_2.
  EXPECT_EQ(VProfileBundler::appendNumberToFilename((dir / "plain.VProf").string()),
            (dir / "plain_2.VProf").string());
  // A number is added even though nothing stands at the given path, so the caller has to check
  // first whether one is needed.
  EXPECT_EQ(VProfileBundler::appendNumberToFilename((dir / "folder").string()), (dir / "folder_1").string());
}

TEST_F(Bundles, BundlingAgainNumbersOrReplaces) {
  Put(dir / "B/x.VCtrl", Profile("Acme", "X"));
  const std::string out = (dir / "out").string();
  fs::create_directories(out);
  VProfileBundler plain;
  // Three runs with the same arguments: the first takes the free name, the later two find it in
  // use and go on to _1 and _2.
  ASSERT_TRUE(plain.bundleDirectory((dir / "B").string(), out));
  ASSERT_TRUE(plain.bundleDirectory((dir / "B").string(), out));
  ASSERT_TRUE(plain.bundleDirectory((dir / "B").string(), out));
  EXPECT_TRUE(fs::exists(dir / "out/B.VProf"));
  EXPECT_TRUE(fs::exists(dir / "out/B_1.VProf"));
  EXPECT_TRUE(fs::exists(dir / "out/B_2.VProf"));

  // With update the bundle is replaced, noted in the log file when verbose.
  Put(dir / "B/new.txt", "new");
  Put(dir / "bundler.log", "");
  // Messages reach the log only if its file already exists, which is why an empty one was written
  // just before.
  VProfileBundler update(Value::dictionary({{"update", true},
                                            {"verbose", true},
                                            {"command-line", true},
                                            {"name", "Tour Rig"},
                                            {"log", (dir / "bundler.log").string()}}));
  logtest::CaptureStdout quiet;
  ASSERT_TRUE(update.bundleDirectory((dir / "B").string(), out));
  quiet.take();
  EXPECT_FALSE(fs::exists(dir / "out/B_3.VProf"));
  EXPECT_EQ(Text(VProfileBundler::dictionaryFromBundle((dir / "out/B.VProf").string())->at("new.txt")),
            "new");
  const std::string log = testkit::readFile(dir / "bundler.log");
  EXPECT_NE(log.find("Attempting to overwrite file: " + out + "/B.VProf \n"), std::string::npos) << log;
  // The "name" option takes the place of the file name as the title of the preview.
  const Bytes preview = VProfileBundler::findBlock((dir / "out/B.VProf").string(), 100);
  EXPECT_NE(std::string(preview.begin(), preview.end()).find("<h1 id=\"profilename\">Tour Rig</h1>"),
            std::string::npos);

  // Touch: the current date on bundling and on unpacking.
  struct stat st {};
  Put(dir / "T/old.VCtrl", Profile("Acme", "Old"));
  // 1000000000 lies in 2001 and 1.6e9 in 2020, so a date above the second value must have come
  // from the clock and not from the file.
  const struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
  utimensat(AT_FDCWD, (dir / "T/old.VCtrl").c_str(), old, 0);
  VProfileBundler touch(Value::dictionary({{"touch", true}}));
  ASSERT_TRUE(touch.bundleDirectory((dir / "T").string(), (dir / "t.VProf").string()));
  const auto files = VProfileBundler::dictionaryFromBundle((dir / "t.VProf").string());
  EXPECT_GT(files->at(kAttributes)["old.VCtrl"]["NSFileModificationDate"].dateValue()->unixTime(), 1.6e9);
  // The files land in u/t, since the bundle's name without its extension is added to the
  // destination.
  ASSERT_TRUE(VProfileBundler::unbundlePath((dir / "t.VProf").string(), (dir / "u").string(),
                                            Value::dictionary({{"touch", true}})));
  ASSERT_EQ(stat((dir / "u/t/old.VCtrl").c_str(), &st), 0);
  EXPECT_GT(st.st_mtim.tv_sec, 1600000000);
}

TEST_F(Bundles, ExcludedAndHiddenFilesStayOut) {
  const fs::path src = dir / "Rig";
  Put(src / "p.VCtrl", Profile("Acme", "P"));
  Put(src / "notes.txt", "x");
  Put(src / "deep/er/readme.txt", "x");
  Put(src / "deep/er/keep.obj", "x");
  Put(src / ".DS_Store", "x");
  Put(src / "deep/.secret", "x");
  Put(src / ".git/config", "x");
  Put(src / "deep/.cache/blob", "x");
  Put(src / "Name[1].txt.bak", "x");
  // "*.txt" also catches deep/er/readme.txt, because the star runs across slashes, but it spares
  // the .bak file, whose name goes on after ".txt". "[*" means a name starting with a bracket and
  // matches nothing here.
  VProfileBundler b(Value::dictionary({{"exclude", Value::array({"*.txt", "[*"})}}));
  const auto files = b.fileDictionaryFromPath(src.string());
  ASSERT_TRUE(files);
  std::vector<std::string> keys;
  for (const auto& [key, value] : *files) keys.push_back(key);
  // The keys come out in sorted order, so the capital N leads and the three reserved keys fall
  // before "deep". Changing the text of one of those keys can change this list.
  EXPECT_EQ(keys, (std::vector<std::string>{"Name[1].txt.bak", kBom, kAttributes, kFolders,
                                            "deep/er/keep.obj", "p.VCtrl"}));
  std::vector<std::string> folders;
  for (const auto& [key, value] : *files->at(kFolders).asDictionary()) folders.push_back(key);
  // Folders are listed by their path from the source, parents before children, and the hidden .git
  // and deep/.cache are left out with their contents.
  EXPECT_EQ(folders, (std::vector<std::string>{"deep", "deep/er"}));
}

// A pattern must cover the whole text. For "a*b*c" and "aXXbYYc" the stars take XX and YY and the
// c closes the text; without that last c there is no match. Brackets stand for themselves, case
// counts, and an empty pattern fits only an empty text.
TEST(BundlePatterns, OnlyStarAndQuestionMarkAreWild) {
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  } cases[] = {
      {"*.txt", "a/b/c.txt", true},
      {"*.txt", "c.txt.bak", false},
      {"?.obj", "a.obj", true},
      {"?.obj", "ab.obj", false},
      {"[ab].obj", "a.obj", false},
      {"[ab].obj", "[ab].obj", true},
      {"*.TXT", "a.txt", false},
      {"a*b*c", "aXXbYYc", true},
      {"a*b*c", "aXXbYY", false},
      {"*", "", true},
      {"", "", true},
      {"", "a", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ProfileBundlerPatternMatches(c.pattern, c.text), c.match) << c.pattern << " " << c.text;
}

TEST_F(Bundles, UnpackingRestoresFilesFoldersDatesAndModes) {
  const fs::path src = dir / "Rig";
  Put(src / "p.VCtrl", Profile("Acme", "P"));
  Put(src / "models/head.obj", "head");
  Put(src / "empty/.keep", "");  // hidden: the folder comes without it
  // An unusual mode and an old date are set before bundling, so that finding them again after
  // unpacking cannot be due to the defaults for new files.
  chmod((src / "models/head.obj").c_str(), 0604);
  const struct timespec when[2] = {{1300000000, 0}, {1300000000, 0}};
  utimensat(AT_FDCWD, (src / "models/head.obj").c_str(), when, 0);
  ASSERT_TRUE(VProfileBundler().bundleDirectory(src.string(), (dir / "Rig.VProf").string()));

  // Beside the bundle without a destination, else under destination + name.
  fs::remove_all(src);
  // The source folder was just removed, so dir/Rig is free. Otherwise the name would be in use and
  // the files would go into a numbered folder.
  ASSERT_TRUE(VProfileBundler::unbundlePath((dir / "Rig.VProf").string(), "", Value()));
  EXPECT_EQ(testkit::readFile(dir / "Rig/models/head.obj"), "head");
  ASSERT_TRUE(VProfileBundler::unbundlePath((dir / "Rig.VProf").string(), (dir / "out").string(), Value()));
  const fs::path t = dir / "out/Rig";
  EXPECT_EQ(testkit::readFile(t / "models/head.obj"), "head");
  EXPECT_EQ(testkit::readFile(t / "p.VCtrl"), Profile("Acme", "P"));
  EXPECT_TRUE(fs::is_directory(t / "empty"));
  struct stat st {};
  ASSERT_EQ(stat((t / "models/head.obj").c_str(), &st), 0);
  // The mask drops the file type bits that st_mode carries besides the permissions.
  EXPECT_EQ(st.st_mode & 07777, 0604u);
  EXPECT_EQ(st.st_mtim.tv_sec, 1300000000);

  // An existing folder: name_1 without update.
  ASSERT_TRUE(VProfileBundler::unbundlePath((dir / "Rig.VProf").string(), (dir / "out").string(), Value()));
  EXPECT_TRUE(fs::exists(dir / "out/Rig_1/models/head.obj"));
  // With update, files are replaced and new ones added.
  Put(t / "models/head.obj", "changed");
  fs::remove(t / "p.VCtrl");
  Put(t / "mine.txt", "mine");
  // The folder now holds a changed file, lacks a bundled one and has one that the bundle does not
  // know. Updating restores the first two and must leave mine.txt alone.
  ASSERT_TRUE(VProfileBundler::unbundlePath((dir / "Rig.VProf").string(), (dir / "out").string(),
                                            Value::dictionary({{"update", true}})));
  EXPECT_EQ(testkit::readFile(t / "models/head.obj"), "head");
  EXPECT_TRUE(fs::exists(t / "p.VCtrl"));
  EXPECT_EQ(testkit::readFile(t / "mine.txt"), "mine");
  // Rig_1 is already there from the step before, so a further numbered copy would have been Rig_2.
  EXPECT_FALSE(fs::exists(dir / "out/Rig_2"));
}

TEST_F(Bundles, CommandLineMessagesGoWhereTheyShould) {
  const fs::path src = dir / "Rig";
  Put(src / "p.VCtrl", Profile("Acme", "P"));
  const std::string logFile = (dir / "run.log").string();
  const std::string bundle = (dir / "Rig.VProf").string();
  auto options = [&](bool verbose, bool update) {
    return Value::dictionary(
        {{"command-line", true}, {"verbose", verbose}, {"update", update}, {"log", logFile}});
  };
  // No log file yet: nothing is written to one; quiet: only errors on standard output.
  {
    logtest::CaptureStdout out;
    ASSERT_TRUE(VProfileBundler(options(false, false)).bundleDirectory(src.string(), bundle));
    EXPECT_EQ(out.take().find("-Added"), std::string::npos);
    EXPECT_FALSE(fs::exists(logFile));
  }
  // From here on the log file exists, and that alone switches on writing to it; the options name
  // the same path as before.
  Put(logFile, "");
  {
    logtest::CaptureStdout out;
    VProfileBundler b(options(true, false));
    ASSERT_TRUE(b.unbundleDirectory(bundle, (dir / "u").string()));
    ASSERT_TRUE(b.bundleDirectory(src.string(), (dir / "second.VProf").string()));
    const std::string shown = out.take();
    const std::string log = testkit::readFile(logFile);
    // The texts are compared exactly, with two blanks before the status word and one behind
    // "Written" in the bundle line. Each must appear once in the log and once on standard output.
    for (const std::string& line : {"Directory: " + (dir / "u/Rig").string() + "  -Created\n",
                                    "File: " + (dir / "u/Rig/p.VCtrl").string() + "  -Written\n",
                                    "File: " + (src / "p.VCtrl").string() + "  -Added\n",
                                    "Bundle: " + (dir / "second.VProf").string() + "  -Written \n"}) {
      EXPECT_EQ(Count(log, line), 1u) << line << log;
      EXPECT_EQ(Count(shown, line), 1u) << line << shown;
    }
  }
  // A file already there without update (a folder entry of the same name):
  // an error, shown even when quiet, and nothing written over it.
  Put(logFile, "");
  {
    logtest::CaptureStdout out;
    // This is a copy of the dictionary. The added folder entry has the name of a file in it, and
    // since folders are made before files, the file finds its place occupied.
    Dictionary clash = *VProfileBundler::dictionaryFromBundle(bundle);
    clash[kFolders] = Value::dictionary({{"p.VCtrl", Value::dictionary()}});
    VProfileBundler(options(false, false)).writeFileDictionary(clash, (dir / "clash").string());
    const std::string shown = out.take();
    const std::string expected =
        "Error: File  " + (dir / "clash/p.VCtrl").string() + "  already exists, use -u to overwrite \n";
    EXPECT_EQ(Count(shown, expected), 1u) << shown;
    EXPECT_EQ(Count(testkit::readFile(logFile), expected), 1u);
    EXPECT_EQ(Count(shown, "-Written"), 0u);
    EXPECT_TRUE(fs::is_directory(dir / "clash/p.VCtrl"));
  }
}

TEST_F(Bundles, AWriteThatFailsKeepsTheEarlierBundle) {
  const fs::path src = dir / "Rig";
  Put(src / "p.VCtrl", Profile("Acme", "P"));
  // A folder standing where the bundle should go.
  Put(dir / "in-the-way.VProf/keep", "k");
  logtest::CaptureStdout out;
  // With update the bundler keeps the given path instead of numbering it, so the write really
  // meets the folder that stands there and has to fail.
  VProfileBundler b(Value::dictionary({{"command-line", true}, {"update", true}}));
  EXPECT_FALSE(b.bundleDirectory(src.string(), (dir / "in-the-way.VProf").string()));
  const std::string shown = out.take();
  EXPECT_NE(shown.find("Error: bundle " + (dir / "in-the-way.VProf").string() + " not written \n"),
            std::string::npos)
      << shown;
  EXPECT_EQ(testkit::readFile(dir / "in-the-way.VProf/keep"), "k");
  // A read-only folder holding an earlier bundle (root writes anyway).
  if (geteuid() != 0) {
    fs::create_directories(dir / "ro");
    ASSERT_TRUE(b.bundleDirectory(src.string(), (dir / "ro/Rig.VProf").string()));
    const Bytes earlier = Read(dir / "ro/Rig.VProf");
    // A further source file would make a new bundle differ from the earlier one, so equal bytes
    // below prove that the earlier one is still in place.
    Put(src / "more.txt", "more");
    chmod((dir / "ro").c_str(), 0555);
    EXPECT_FALSE(b.bundleDirectory(src.string(), (dir / "ro/Rig.VProf").string()));
    // Write permission comes back before the check, so that the temporary folder can be cleaned up
    // whatever the result is.
    chmod((dir / "ro").c_str(), 0755);
    EXPECT_EQ(Read(dir / "ro/Rig.VProf"), earlier);
  }
}

TEST_F(Bundles, DamagedBundlesGiveNothingAndTouchNothing) {
  const Value good = Value::dictionary({{"a.txt", Value::data("a", 1)}});
  const Bytes packed = Packed(good);
  // Two kinds of damage: a compressed stream that ends halfway, and one of full length with a
  // single byte inverted.
  Bytes cutStream = packed;
  cutStream.resize(packed.size() / 2);
  Bytes badStream = packed;
  badStream[6] ^= 0xFF;
  const Bytes notArchive = zelo::compress(Bytes{'h', 'e', 'l', 'l', 'o'}).value();
  // An archive naming a class that is not built in.
  Dictionary object = {{"$class", Value(zelo::Uid{2})}};
  Dictionary classEntry = {{"$classname", "ZeloSecret"},
                           {"$classes", Value::array({"ZeloSecret", "NSObject"})}};
  // The root refers to object 1, whose class refers to object 2, which names ZeloSecret. The list,
  // the archive layout and the compression are all in order, so only the class name gives a reason
  // to refuse it.
  const Value foreign =
      Value::dictionary({{"$archiver", "NSKeyedArchiver"},
                         {"$version", 100000},
                         {"$top", Value::dictionary({{"root", Value(zelo::Uid{1})}})},
                         {"$objects", Value::array({"$null", Value(object), Value(classEntry)})}});
  const Bytes foreignArchive =
      zelo::compress(*zelo::writePropertyList(foreign, zelo::PlistFormat::Binary)).value();
  const Bytes list = Packed(Value::array({"not", "a", "dictionary"}));
  Bytes beyond = BundleOf({{101, packed}});
  // The first block begins at byte 16 with its tag, so bytes 20 to 23 are its length. Setting the
  // two lowest to 0xFF claims at least 65535 bytes.
  beyond[20] = 0xFF;  // the block's length: far past the end
  beyond[21] = 0xFF;
  // Two cases are readable: a missing end tag is accepted, and the empty block 100 has to be
  // stepped over to reach 101. The other files must give no dictionary, unpack nothing and list
  // nothing but the heading.
  struct Case {
    const char* name;
    Bytes file;
    bool readable;
  } cases[] = {
      {"good", BundleOf({{100, {}}, {101, packed}}), true},
      {"no end tag", BundleOf({{101, packed}}, false), true},
      {"other magic", BundleOf({{101, packed}}, true, "PrfX"), false},
      {"short", Bytes{'P', 'r', 'f'}, false},
      {"header only", Bytes{'P', 'r', 'f', 'B', 1, 0}, false},
      {"length beyond", beyond, false},
      {"cut stream", BundleOf({{101, cutStream}}), false},
      {"damaged stream", BundleOf({{101, badStream}}), false},
      {"not an archive", BundleOf({{101, notArchive}}), false},
      {"foreign class", BundleOf({{101, foreignArchive}}), false},
      {"no dictionary", BundleOf({{101, list}}), false},
      {"no file block", BundleOf({{102, packed}}), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = dir / (std::string(c.name) + ".VProf");
    zelo::writeFileAtomically(file, c.file);
    logtest::CaptureStdout out;
    const auto files = VProfileBundler::dictionaryFromBundle(file.string());
    EXPECT_EQ(files.has_value(), c.readable);
    EXPECT_EQ(VProfileBundler::unbundlePath(file.string(), (dir / "u").string(), Value()), c.readable);
    const std::string listing = VProfileBundler().listBundleContents(file.string());
    const std::string log = out.take();
    if (!c.readable) {
      EXPECT_EQ(listing, "Contents of bundle at path " + file.string() + "\n\n");
      EXPECT_FALSE(fs::exists(dir / "u" / file.stem()));
      // A file without the magic, or too short to hold it, may be refused silently. The other
      // unreadable ones must leave a message, including "header only", which has the magic but
      // ends after six bytes.
      if (std::string(c.name) != "other magic" && std::string(c.name) != "short") {
        EXPECT_FALSE(log.empty());
      }
    } else {
      EXPECT_EQ(Text(files->at("a.txt")), "a");
    }
  }
  EXPECT_TRUE(VProfileBundler::findDictionary((dir / "other magic.VProf").string()).empty());
}

TEST_F(Bundles, UnpackingStaysInsideItsTargetFolder) {
  fs::create_directories(dir / "outside");
  fs::create_directories(dir / "target");
  // A link inside the target that leads out of it: a name such as escape/through-link.txt looks
  // harmless as text and has to be judged by where it really ends up.
  fs::create_directory_symlink(dir / "outside", dir / "target/escape");
  Dictionary files = {
      {"ok.txt", Value::data("ok", 2)},
      {"sub/fine.txt", Value::data("fine", 4)},
      {"../up.txt", Value::data("x", 1)},
      {"sub/../../up2.txt", Value::data("x", 1)},
      {(dir / "outside/abs.txt").string(), Value::data("x", 1)},
      {"escape/through-link.txt", Value::data("x", 1)},
      {"", Value::data("x", 1)},
      {"notdata.txt", "text, not data"},
  };
  // The folder list is tested with names of the same kinds as the files. The mode of "sub" must
  // still hold after fine.txt has been written into it.
  files[kFolders] = Value::dictionary({{"../upfolder", Value::dictionary()},
                                       {"escape/linked", Value::dictionary()},
                                       {"sub", Value::dictionary({{"NSFilePosixPermissions", 0750}})}});
  // One entry asks for a set-user-ID mode and owner 0, the other is a string where a dictionary
  // belongs. Neither may keep its file from being written.
  files[kAttributes] = Value::dictionary(
      {{"ok.txt", Value::dictionary({{"NSFilePosixPermissions", 04777}, {"NSFileOwnerAccountID", 0}})},
       {"sub/fine.txt", "not a dictionary"}});
  logtest::CaptureStdout out;
  VProfileBundler b(Value::dictionary({{"update", true}}));
  // Called directly with a hand-made dictionary, because bundling a real folder would not produce
  // names like these.
  b.writeFileDictionary(files, (dir / "target").string());
  const std::string log = out.take();
  EXPECT_EQ(testkit::readFile(dir / "target/ok.txt"), "ok");
  EXPECT_EQ(testkit::readFile(dir / "target/sub/fine.txt"), "fine");
  EXPECT_TRUE(fs::is_empty(dir / "outside"));
  EXPECT_FALSE(fs::exists(dir / "up.txt"));
  EXPECT_FALSE(fs::exists(dir / "up2.txt"));
  EXPECT_FALSE(fs::exists(dir / "upfolder"));
  EXPECT_FALSE(fs::exists(dir / "target/notdata.txt"));
  struct stat st {};
  ASSERT_EQ(stat((dir / "target/ok.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0777u);  // the permission bits only, no set-id bits
  ASSERT_EQ(stat((dir / "target/sub").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0750u);
  // Five file names and two folder names are empty or lead outside. The check wants at least six
  // refusals, so it does not fix the exact number of messages.
  EXPECT_GE(Count(log, "refused"), 6u) << log;
  EXPECT_EQ(Count(log, "holds no file data"), 1u) << log;
}

TEST_F(Bundles, ListingShowsSizesDatesAndPaths) {
  const fs::path src = dir / "Rig";
  Put(src / "p.VCtrl", Profile("Acme", "P"));
  Put(src / "models/head.obj", std::string(1234, 'h'));
  const struct timespec when[2] = {{1300000000, 0}, {1300000000, 0}};  // 2011-03-13 07:06:40 UTC
  utimensat(AT_FDCWD, (src / "models/head.obj").c_str(), when, 0);
  ASSERT_TRUE(VProfileBundler().bundleDirectory(src.string(), (dir / "Rig.VProf").string()));
  const std::string listing = VProfileBundler().listBundleContents((dir / "Rig.VProf").string());
  EXPECT_EQ(listing.rfind("Contents of bundle at path " + (dir / "Rig.VProf").string() + "\n\n", 0), 0u);
  // The line gives size, month-day-year, time and path. The hour depends on the UTC setting made
  // by the fixture.
  EXPECT_NE(listing.find("\n  1234  03-13-2011 07:06  models/head.obj\n"), std::string::npos) << listing;
  // Two newlines belong to the heading and one to each of the two files, so the models folder and
  // the reserved keys get no line.
  EXPECT_EQ(Count(listing, "\n"), 4u) << listing;
}

// ---- import

struct Imported {
  std::vector<std::string> systemLog;
  Imported() {
    // The capture keeps a pointer to this object, so it must not be copied or moved while the
    // capture is installed. The fixture's TearDown takes the capture out again.
    SetSystemLogCapture([this](std::string_view line) { systemLog.emplace_back(line); });
  }
  bool saw(const std::string& text) const {
    for (const std::string& l : systemLog)
      if (l.find(text) != std::string::npos) return true;
    return false;
  }
};

// Lists one level only, files and folders alike, and sorts because the iterator's order is not
// fixed. The folder must exist, or the iterator throws.
std::vector<std::string> Names(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(Bundles, ImportWritesBlobsWithTheBundlesSideFilesAndUsableTemplates) {
  const fs::path src = dir / "Rig";
  // The profile refers to a file below its own folder, to an absolute path and to a file one level
  // up. The last is Rig/up.obj, which is still inside the bundle because bundling starts at Rig.
  Put(src / "Prof/x.VCtrl", Profile("Acme", "Spot", "Std",
                                    "<info_3d model_3d_head=\"models/head.obj\" "
                                    "model_3d_yoke=\"/abs/yoke.obj\" model_3d_hook=\"../up.obj\"/>"
                                    "<patch icon=\"icon.png\" default_configuration=\"cfg/default.xml\"/>"));
  Put(src / "Prof/models/head.obj", "head bytes");
  Put(src / "Prof/icon.png", "PNG");
  Put(src / "up.obj", "up");
  // gobo.png lies beside the profile and not beside this file in cfg/, so paths in a configuration
  // are resolved from the profile's folder.
  Put(src / "Prof/cfg/default.xml",
      "<configuration format=\"0.7\" mod_date=\"2011-01-01 00:00:00 +0000\"><value gobo_image=\"gobo.png\"/>"
      "<value gobo_image=\"/abs/gobo.png\"/></configuration>");
  Put(src / "Prof/gobo.png", "gobo");
  Put(src / "Prof/two.VCtrl", Profile("Acme", "Two", "/"));  // two components
  Put(src / "Prof/crane.VCtrl", Profile("Acme", "Rough Crane"));
  Put(src / "Prof/empty.VCtrl", "");
  Put(src / "Prof/notprofile.VCtrl", "<profile/>");
  Put(src / "Acme-Wall.VQpat", Template("Acme", "Wall"));
  // Has no compound device, so there is nothing to patch with and it is not imported.
  Put(src / "unusable.VQpat", "<quick_patch manufacturer=\"Acme\" name=\"Bare\"/>");
  // The fixture name contains slashes and dots. Templates are stored under manufacturer and name,
  // so this one must be left out rather than become a path leading out of the destination.
  Put(src / "slash.VQpat", Template("Acme", "../../escape"));
  // The bundle is placed two folders down to show that the import searches below the folder it is
  // given.
  fs::create_directories(dir / "bundles/deep/er");
  ASSERT_TRUE(VProfileBundler().bundleDirectory(src.string(), (dir / "bundles/deep/er/Rig.VProf").string()));
  Put(dir / "bundles/Other/o.VCtrl", Profile("Beta", "Flood"));
  ASSERT_TRUE(VProfileBundler().bundleDirectory((dir / "bundles/Other").string(),
                                                (dir / "bundles/Other.VProf").string()));
  // Removes the loose source, so that Flood can reach the destination only through its bundle.
  fs::remove_all(dir / "bundles/Other");

  Imported sys;
  const fs::path dest = dir / "Console Profiles";
  VProfileBundler b;
  EXPECT_TRUE(b.importProfileBundles((dir / "bundles").string(), dest.string()));
  // Nine profiles and templates were bundled and four come out. The option "/", the empty file,
  // the bare profile element, the template without a device and the one with slashes drop out,
  // without making the import fail.
  EXPECT_EQ(Names(dest), (std::vector<std::string>{"Acme-Rough Crane--.VPBin", "Acme-Spot-Std.VPBin",
                                                   "Acme-Wall.VQpat", "Beta-Flood--.VPBin"}));
  EXPECT_TRUE(sys.saw("Rough Crane Bundle Found"));
  EXPECT_EQ(testkit::readFile(dest / "Acme-Wall.VQpat"), Template("Acme", "Wall"));

  // The blob: the XML, the side files from the bundle, the icon included.
  const Bytes blob = Read(dest / "Acme-Spot-Std.VPBin");
  // Everything below reads behind the 24-byte header, so the test stops here if there is nothing
  // after it.
  ASSERT_GT(blob.size(), 24u);
  EXPECT_EQ(GetProfileBlobFixtureID(blob), "Acme/Spot/Std");
  const VCDesc top = VCDescBegin(blob.data() + kProfileBlobHeaderBytes);
  std::map<std::string, std::string> entries;  // path as written -> bytes
  // Adds the extra files of one list to entries. Something that is not a list adds nothing, and an
  // entry without data is kept with empty text, so that a path whose bytes were not found still
  // shows up.
  auto collect = [&](VCDesc list) {
    for (VCDesc e = VCDescChildren(list); VCDescIsList(list) && !VCDescIsEnd(e); e = VCDescNext(e)) {
      const auto data = VCDescCopyData(VCDescFindChild(e, kProfileKeyFileData));
      entries[VCDescStdString(VCDescFindChild(e, kProfileKeyFilePath))] =
          data ? std::string(data->begin(), data->end()) : "";
    }
  };
  collect(VCDescFindKey(top, kProfileKeyExtraFiles));
  // The absolute yoke path is missing on purpose: only files found in the bundle are packed.
  // "../up.obj" keeps its spelling and is not shortened.
  EXPECT_EQ(entries, (std::map<std::string, std::string>{
                         {"models/head.obj", "head bytes"}, {"icon.png", "PNG"}, {"../up.obj", "up"}}));
  // Both calls of collect fill the same map, so the files from the top level must go first. The
  // configuration has an extra files list of its own.
  entries.clear();
  const VCDesc config = VCDescFindKey(top, kProfileKeyConfiguration);
  ASSERT_TRUE(VCDescIsList(config));
  collect(VCDescFindChild(config, kProfileKeyExtraFiles));
  EXPECT_EQ(entries, (std::map<std::string, std::string>{{"gobo.png", "gobo"}}));

  // Again: the files are replaced, not numbered.
  Put(dest / "Acme-Wall.VQpat", "stale");
  EXPECT_TRUE(b.importProfileBundle((dir / "bundles/deep/er/Rig.VProf").string(), dest.string()));
  EXPECT_EQ(testkit::readFile(dest / "Acme-Wall.VQpat"), Template("Acme", "Wall"));
  EXPECT_EQ(Names(dest).size(), 4u);
  // An empty destination and a missing bundle are failures, in contrast to the single unwritable
  // blob below, which still counts as an imported bundle.
  EXPECT_FALSE(b.importProfileBundle((dir / "bundles/deep/er/Rig.VProf").string(), ""));
  EXPECT_FALSE(b.importProfileBundle((dir / "missing.VProf").string(), dest.string()));

  // A blob file that cannot be written: the system log says so, the import goes on.
  fs::remove(dest / "Beta-Flood--.VPBin");
  Put(dest / "Beta-Flood--.VPBin/in-the-way", "x");
  EXPECT_TRUE(b.importProfileBundle((dir / "bundles/Other.VProf").string(), dest.string()));
  EXPECT_TRUE(sys.saw("Error writing Binary Profile: " + (dest / "Beta-Flood--.VPBin").string()));
  // Clears the blocking folder away before the store reads the destination. Flood stays gone with
  // it, which leaves two profiles for the count below.
  fs::remove_all(dest / "Beta-Flood--.VPBin");

  // The store loads what the import wrote without complaint.
  InitConsoleLibrary();
  zelo::UserDefaults defaults{dir / "defaults.plist"};
  RefPtr<VPatchProfiles> patch{new VPatchProfiles};
  RefPtr<VConsoleProfiles> store(new VConsoleProfiles(patch.get()));
  logtest::CaptureStdout out;
  // No raw folder is passed, so what the store finds comes from the import's destination alone.
  store->Reload(false, dest, std::nullopt, defaults);
  const std::string log = out.take();
  EXPECT_EQ(store->ProfileCount(), 2u);
  EXPECT_TRUE(store->ProfileForFixtureID("Acme/Spot/Std", VConsoleProfiles::kSkipPatch));
  EXPECT_TRUE(store->ProfileForFixtureID("Acme/Rough Crane/-", VConsoleProfiles::kSkipPatch));
  EXPECT_FALSE(store->QuickPatchFor("Acme", "Wall")->Empty());
  // The shortened text matches both "Error" and "error".
  EXPECT_EQ(log.find("rror"), std::string::npos) << log;
}

}  // namespace
