/*
 * Checks how media records are numbered, indexed and found again. A record first goes into the
 * scan list, then IndexMediaRec enters it in the number map, and FindMediaRec answers from the
 * extra records, the map and the selected content groups. These stores are process-wide, so the
 * fixture empties them around each of its tests. The number tests at the end need no records, and
 * the thread test fills the map with real scans instead.
 */
#include "media/MediaStore.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "media/MediaScan.h"
#include "media/tests/MediaTestSupport.h"

namespace fs = std::filesystem;
using namespace zelo;
using mediatest::CapturedLog;

namespace {

// Empty stores for each test (they are process-wide).
struct MediaStores : testing::Test {
  MediaStores() {
    ClearMediaMap();
    EnsureScanList();
    ResetScanCount();
    ResetExtraList();
    ResetMediaErrors();
    SetContentGroups(0, 0);
  }
  ~MediaStores() override {
    ClearMediaMap();
    ResetScanCount();
    ResetExtraList();
    SetContentGroups(0, 0);
  }
  // Counts the record but does not index it, so a test chooses which records enter the map and in
  // what order. The name is the last part of the path: 0x0105 without a path gives "001.005.mov".
  MediaRec* add(MediaNumber n, uint32_t type = kTypeMovie, const std::string& path = "", uint32_t aux = 0) {
    MediaRec* r = AllocScanRec();
    r->number = n;
    r->type = type;
    r->aux = aux;
    r->sourcePath = r->fullPath = path.empty() ? "/media/" + MediaNumberText(n) + ".mov" : path;
    r->setName(fs::path(r->sourcePath).filename().string());
    // Taken before CountScanRec, so the first record after a reset gets index 0, the place where
    // ScanRecAt finds it.
    r->scanIndex = ScanRecCount();
    CountScanRec();
    return r;
  }
};

TEST_F(MediaStores, ContentGroupOrder) {
  MediaRec* g3 = add(0x00030105);
  MediaRec* g2 = add(0x00020105);
  MediaRec* g0 = add(0x00000105);
  for (MediaRec* r : {g3, g2, g0}) IndexMediaRec(r);
  // The group sits above the low 16 bits: 0x00020105 is item 0x0105 of group 2. Index 0 asks for
  // the first group, index 1 for the second and -1 for the key without a group.
  SetContentGroups(2, 3);
  EXPECT_EQ(FindMediaRec(0x105, 1), g3);
  EXPECT_EQ(FindMediaRec(0x105, 0), g2);
  EXPECT_EQ(FindMediaRec(0x00030105, 0), g3);  // the second group's own numbers start at index 1
  EXPECT_EQ(FindMediaRec(0x105, -1), g0);
  EXPECT_EQ(FindMediaRec(0x105, -2), nullptr);
  SetContentGroups(0, 0);
  EXPECT_EQ(FindMediaRec(0x00020105, 1), g0);  // only the group-less key
  // Clearing the map leaves the records themselves usable, so g2 and g0 can be indexed again
  // without g3.
  ClearMediaMap();
  IndexMediaRec(g2);
  IndexMediaRec(g0);
  SetContentGroups(2, 3);
  EXPECT_EQ(FindMediaRec(0x105, 1), g2);  // 0x30105 missing: on to group 2
}

TEST_F(MediaStores, ExtraRecordsAnswerBeforeTheMap) {
  MediaRec* scanned = add(0x0203);
  IndexMediaRec(scanned);
  MediaRec* extra = AllocExtraRec();
  extra->number = 0x0203;
  CountExtraRec();
  EXPECT_EQ(FindMediaRec(0x0203, 0), extra);
  // The map lookup passes over the extra records and still finds the scanned one.
  EXPECT_EQ(FindMediaRecInMap(0x0203), scanned);
}

TEST_F(MediaStores, AliasTakesItsTargetOnceAndKeepsItsNumberAndName) {
  testkit::TempDir dir;
  const auto target = dir.write("001.target.mov", "x");
  MediaRec* t = add(0x0203, kTypeOtherMovie, target.string(), kAuxMovCode);
  t->hasAudio = 1;
  ASSERT_EQ(MakeFileRef(target.string(), t->fileRef), 0);
  // An alias carries its target's number in aux, here 0x0203. Its own number is 0x0105.
  MediaRec* alias = add(0x0105, kTypeAlias, "/media/005.to.2.3.zvlk", 0x0203);
  IndexMediaRec(t);
  IndexMediaRec(alias);
  MediaRec* found = FindMediaRec(0x0105, 0);
  // The lookup returns the alias record itself, filled in from the target, and not a pointer to
  // the target.
  ASSERT_EQ(found, alias);
  EXPECT_EQ(found->type, static_cast<uint32_t>(kTypeOtherMovie));
  EXPECT_EQ(found->aux, kAuxMovCode);
  EXPECT_EQ(found->hasAudio, 1u);
  EXPECT_EQ(found->fileRef, t->fileRef);
  EXPECT_EQ(found->number, 0x0105u);
  EXPECT_STREQ(found->name, "005.to.2.3.zvlk");
}

// Versions compare as numbers: v10 beats v9, although "v10" sorts before "v9" as text. Without
// versions the name that sorts first wins. Each pair runs in both orders, so the result can't
// depend on which record was indexed first.
TEST_F(MediaStores, DuplicatesKeepTheLaterVersionOrTheFirstName) {
  struct Case {
    const char* first;
    const char* second;
    const char* kept;
  } cases[] = {
      {"/m/005.clip_v9.mov", "/m/005.clip_v10.mov", "/m/005.clip_v10.mov"},
      {"/m/005.clip_v10.mov", "/m/005.clip_v9.mov", "/m/005.clip_v10.mov"},
      {"/m/005.b.mov", "/m/005.a.mov", "/m/005.a.mov"},
      {"/m/005.a.mov", "/m/005.b.mov", "/m/005.a.mov"},
  };
  for (const Case& c : cases) {
    ClearMediaMap();
    ResetMediaErrors();
    MediaRec* a = add(0x0105, kTypeMovie, c.first);
    MediaRec* b = add(0x0105, kTypeMovie, c.second);
    const std::string log = CapturedLog([&] {
      IndexMediaRec(a);
      IndexMediaRec(b);
    });
    EXPECT_EQ(FindMediaRecInMap(0x0105)->sourcePath, c.kept) << c.first << " / " << c.second;
    EXPECT_EQ(MediaErrorCount(), 1);
    EXPECT_NE(log.find("duplicate media item: 00[000]001.005"), std::string::npos);
    EXPECT_NE(log.find(std::string("    use:'") + c.kept + "'"), std::string::npos);
  }
}

TEST_F(MediaStores, ScanListKeepsItsEndMarkerAndRecordsDoNotMove) {
  MediaRec* first = add(0x0101);
  // Makes kScanListBlock + 10 records in all, so the list has to grow past one block while the
  // pointer to the first record must stay valid.
  for (int i = 1; i < kScanListBlock + 10; ++i) add(0x0101 + static_cast<MediaNumber>(i));
  EXPECT_EQ(ScanRecAt(0), first);
  // One slot more than the records counted, for the end marker.
  EXPECT_GE(ScanListCapacity(), ScanRecCount() + 1);
  ASSERT_NE(ScanRecAt(ScanRecCount()), nullptr);
}

TEST(MediaNumberTexts, Forms) {
  EXPECT_EQ(MediaNumberText(0x0105), "001.005");
  EXPECT_EQ(MediaNumberText(0x00020105), "[2] 001.005");
  EXPECT_EQ(MediaNumberFromText("[2] 1.5"), 0x00020105u);
  EXPECT_EQ(MediaNumberFromText("3.4"), 0x0304u);
  EXPECT_EQ(MediaNumberFromText("junk"), 0u);
  // A single number replaces just the low byte and keeps the rest of the base, here 0x00020300
  // plus 0x01000000. With "4.9" both low bytes are replaced and group 2 stays.
  EXPECT_EQ(ParseMediaNumber(0x00020300, 0x01000000, "7"), 0x01020307u);
  EXPECT_EQ(ParseMediaNumber(0x00020300, 0, "4.9"), 0x00020409u);
  bool mix = false;
  // The number in the brackets must repeat the one before them, and the brackets must be closed.
  // Otherwise the result is -1.
  EXPECT_EQ(ParseOutputNumberText("4 (Mix 4)", &mix), 4);
  EXPECT_TRUE(mix);
  EXPECT_EQ(ParseOutputNumberText("4 (Mix 5)", &mix), -1);
  EXPECT_EQ(ParseOutputNumberText("4 (Output", &mix), -1);
  EXPECT_EQ(OutputNumberText(3, true), "3 (Output 3)");
}

// Lookups from another thread while scans empty and refill the map: they
// answer a record or none, never a torn one (run under the sanitizers).
TEST(MediaStoreThreads, LookupsDuringRescans) {
  mediatest::MediaEnv env;
  // Files 101 to 140 in folder 001 get the numbers 0x0165 to 0x018C, the range the reader asks
  // for.
  for (int i = 1; i <= 40; ++i) env.file("001.Clips/" + std::to_string(100 + i) + ".c.mov");
  std::atomic<bool> stop{false};
  std::atomic<int> hits{0};
  std::thread reader([&] {
    while (!stop.load()) {
      for (MediaNumber n = 0x0165; n <= 0x018C; ++n)
        if (MediaRec* r = FindMediaRec(n, 0); r && r->number == n) hits.fetch_add(1);
    }
  });
  for (int i = 0; i < 5; ++i) CapturedLog([&] { ScanMediaLibraryAt(0, env.root.string()); });
  // The reader loops until it sees this flag, so it must be set before the join.
  stop.store(true);
  reader.join();
  EXPECT_GT(hits.load(), 0);
  EXPECT_NE(FindMediaRec(0x0165, 0), nullptr);
}

}  // namespace
