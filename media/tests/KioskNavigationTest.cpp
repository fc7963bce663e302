/*
 * Fills the global media map with small libraries and checks the choice of the next file and of a
 * file by timecode. Library builds the map and its destructor empties it, so only one may live at
 * a time.
 */
#include "media/KioskNavigation.h"

#include <gtest/gtest.h>

#include "media/MediaStore.h"

namespace {

using namespace zelo;
using zelo::media::FindMediaByTimecode;
using zelo::media::NextMediaInFolder;

// Folder 1 files 1-3, folder 2 file 1; starts in seconds (0: no own timecode).
struct Library {
  // Numbers hold the folder in the high byte and the file in the low one: 0x0102 is folder 1, file
  // 2.
  explicit Library(std::initializer_list<std::pair<MediaNumber, int64_t>> recs) {
    ClearMediaMap();
    EnsureScanList();
    ResetScanCount();
    for (auto [n, start] : recs) {
      MediaRec* r = AllocScanRec();
      r->number = n;
      // Read before CountScanRec() raises the count, so the index is the number of records before
      // this one.
      r->scanIndex = ScanRecCount();
      r->tcStart = start * 1'000'000'000;
      r->hasOwnTimecode = start != 0;
      CountScanRec();
      IndexMediaRec(r);
    }
  }
  ~Library() {
    ClearMediaMap();
    ResetScanCount();
  }
};

TEST(KioskNavigation, NextFileOfTheFolder) {
  Library lib({{0x0101, 0}, {0x0102, 0}, {0x0103, 0}, {0x0201, 0}});
  EXPECT_EQ(NextMediaInFolder(0x0101, false), 0x0102u);
  // At the folder's last file, 0xFFFF reports the end unless wrapping is asked for; 0 is kept for
  // an unknown number.
  EXPECT_EQ(NextMediaInFolder(0x0103, false), 0xFFFFu);
  EXPECT_EQ(NextMediaInFolder(0x0103, true), 0x0101u);
  EXPECT_EQ(NextMediaInFolder(0x0201, true), 0x0201u);  // alone in its folder
  EXPECT_EQ(NextMediaInFolder(0x0104, true), 0u);       // not in the map
}

TEST(KioskNavigation, FileByTimecode) {
  {
    Library none({{0x0101, 0}, {0x0102, 0}});
    int64_t t = 5;
    EXPECT_EQ(FindMediaByTimecode(0x0102, t, true), 0u);
  }
  Library lib({{0x0101, 100}, {0x0102, 50}, {0x0103, 200}, {0x0201, 10}});
  int64_t t = 20'000'000'000;  // before every start of folder 1
  // Folder 2 has a start at 10 s, before t, but only the given file's folder counts. With no
  // earlier start there, its earliest one, 50 s, is taken and written to t.
  EXPECT_EQ(FindMediaByTimecode(0x0103, t, true), 0x0102u);
  EXPECT_EQ(t, 50'000'000'000);
  t = 150'000'000'000;
  EXPECT_EQ(FindMediaByTimecode(0x0101, t, true), 0x0101u);  // the latest start before 150 s
  EXPECT_EQ(t, 100'000'000'000);
  // The previous call changed t to the found start, so it is set again.
  t = 150'000'000'000;
  EXPECT_EQ(FindMediaByTimecode(0x0101, t, false), 0x0103u);  // the earliest start after
  t = 300'000'000'000;
  EXPECT_EQ(FindMediaByTimecode(0x0101, t, false), 0u);
  EXPECT_EQ(FindMediaByTimecode(0x0999, t, true), 0u);
}

}  // namespace
