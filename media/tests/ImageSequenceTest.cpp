/*
 * Turns folders of numbered PNG frames into a cache of converted frames and checks the result. A
 * Seq owns the source folder, the cache path and the notifications received for that folder; a
 * test writes frames, calls prepare(), then compares the saved list, the frame files and the last
 * post with its expectations. Later prepare() calls on the same Seq meet the cache left by earlier
 * ones, so the order of passes within a test matters. Two further tests cover frame numbers and
 * frame rates without touching the disk.
 */
#include "media/ImageSequence.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>

#include <filesystem>
#include <vector>

#include "core/PropertyList.h"
#include "media/tests/SequenceTestImages.h"
#include "platform/NotificationCenter.h"
#include "testkit/TempDir.h"

namespace fs = std::filesystem;
using zelo::Value;

namespace {

TEST(MediaImageFrameNumber, NamesAndExtensions) {
  // Here -1 has two causes: a name without digits (cover.png) and an extension that is not
  // accepted, as 0042.mov gives -1 despite its digits. Extension case does not matter, and leading
  // zeros are plain decimal padding.
  const std::pair<const char*, int> cases[] = {
      {"shot_0042.png", 42}, {"0007.tif", 7},    {"12b.jpg", 12},  {"cover.png", -1},
      {"Rain_0010.PNG", 10}, {"a_0001.jpeg", 1}, {"0042.mov", -1}, {"noext", -1},
  };
  for (auto [name, n] : cases) EXPECT_EQ(zelo::ImageFrameNumber(name), n) << name;
}

TEST(MediaImageSequence, FrameDurations) {
  // A duration is seconds per frame as a fraction: 1001/30000 is one frame at about 29.97 fps. A
  // zero or unreadable rate falls back to 30 fps.
  const std::pair<const char*, const char*> cases[] = {
      {"29.97", "1001/30000"}, {"24", "1000/24000"}, {"23.98", "1001/24000"}, {"59.94", "1001/60000"},
      {"30", "1000/30000"},    {"0", "1000/30000"},  {"junk", "1000/30000"},
  };
  for (auto [fps, d] : cases) EXPECT_EQ(zelo::SequenceFrameDuration(fps), d) << fps;
}

struct Seq {
  testkit::TempDir dir;
  fs::path folder = dir / "Rain.sequence";
  fs::path cache = dir / "Rain.seqdata";
  std::vector<Value> posts;
  // Declared after posts and folder, which its callback uses, so it is built after them and
  // destroyed before them.
  zelo::ScopedObserver observer{
      zelo::NotificationCenter::defaultCenter(),
      zelo::NotificationCenter::defaultCenter().addObserver(
          zelo::kImageSequencePreparedNotification, [this](const zelo::Notification& n) {
            const Value& v = std::any_cast<const Value&>(n.userInfo);
            // The notification center is shared, so posts about other folders are dropped here.
            if (v["path"].stringValue() == folder.string()) posts.push_back(v);
          })};
  Seq() { fs::create_directories(folder); }
  void frame(int n, int w = 4, int h = 2, bool sixteen = false) {
    char name[32];
    std::snprintf(name, sizeof name, "a_%04d.png", n);
    mediatest::writePng(folder / name, w, h, sixteen, 200, 100, 50, 128);
  }
  // Runs one pass and keeps only its posts. The tests look at the list and posts as soon as this
  // returns, so they rely on the work being finished by then.
  void prepare(Value info = {}) {
    posts.clear();
    Value req = Value::dictionary({{"path", folder.string()}, {"fps", "25"}});
    if (!info.isNull()) req.set("mediainfo", info);
    zelo::PrepareImageSequence(req);
  }
  Value list() { return zelo::readPropertyListFile(cache / "_seq_data.plist").value_or(Value()); }
  // A frame file replaced by a new one shows a different inode, while an untouched one keeps it. A
  // missing file gives 0.
  ino_t inode(const char* name) {
    struct stat st {};
    return stat((cache / name).c_str(), &st) == 0 ? st.st_ino : 0;
  }
  // Needs at least one post since the last prepare(), because back() on an empty vector is
  // undefined.
  const Value& last() { return posts.back(); }
};

TEST(MediaImageSequence, FirstPassConvertsEveryFrameInOrderAndASecondPassNothing) {
  Seq s;
  // Written out of order, so the ascending list below cannot come from creation order alone.
  for (int n : {3, 1, 2}) s.frame(n);
  s.prepare();
  Value list = s.list();
  ASSERT_EQ(list["files"].size(), 3u);
  for (int i = 0; i < 3; ++i) {
    char dest[16];
    std::snprintf(dest, sizeof dest, "%06d.cvbuf", i + 1);
    EXPECT_EQ(list["files"][i]["dest_path"].stringValue(), dest);
    EXPECT_FALSE(list["files"][i].contains("orig_dict"));
    EXPECT_FALSE(list["files"][i].contains("src_exists"));
  }
  EXPECT_EQ(list["size"].stringValue(), "4,2");
  EXPECT_EQ(list["frame_duration"].stringValue(), "1000/25000");
  EXPECT_EQ(list["colorspace"].stringValue(), "srgb");
  ASSERT_FALSE(s.posts.empty());
  EXPECT_TRUE(s.last()["ready"].boolValue());
  EXPECT_TRUE(s.last()["changed"].boolValue());

  // The frame file: header, then premultiplied RGBA rows.
  auto bytes = testkit::readFile(s.cache / "000001.cvbuf");
  // A 16-byte header, then 4 x 2 pixels of 4 bytes: 48 bytes in all.
  ASSERT_EQ(bytes.size(), 16u + 4 * 2 * 4);
  zelo::SequenceFrameHeader h;
  std::memcpy(&h, bytes.data(), 16);
  EXPECT_EQ(h.width, 4u);
  EXPECT_EQ(h.height, 2u);
  EXPECT_EQ(h.rowBytes, 16u);
  EXPECT_EQ(h.format, zelo::kSeqFormatRGBA8);
  // Red 200 at alpha 128 is (25600 + 127) / 255 = 100 in integer division; the alpha byte itself
  // stays 128.
  EXPECT_EQ(static_cast<uint8_t>(bytes[16]), (200 * 128 + 127) / 255);
  EXPECT_EQ(static_cast<uint8_t>(bytes[19]), 128);

  const ino_t before = s.inode("000002.cvbuf");
  s.prepare();
  // With nothing to convert, one post arrives, already complete.
  ASSERT_EQ(s.posts.size(), 1u);
  EXPECT_TRUE(s.last()["ready"].boolValue());
  EXPECT_FALSE(s.last()["changed"].boolValue());
  EXPECT_DOUBLE_EQ(s.last()["progress"].doubleValue(), 1.0);
  EXPECT_EQ(s.inode("000002.cvbuf"), before);
}

TEST(MediaImageSequence, TouchedRemovedStrayAndWrongSizedFrames) {
  Seq s;
  for (int n : {1, 2, 3}) s.frame(n);
  s.prepare();
  const ino_t one = s.inode("000001.cvbuf");
  const ino_t two = s.inode("000002.cvbuf");
  // A new modification time converts only that frame.
  struct timespec times[2] = {{0, UTIME_NOW}, {1'000'000'000, 0}};
  // The access time is set to now and the modification time to a fixed past moment. The new time
  // is older than the first one, so a check for newer files only would miss this change.
  utimensat(AT_FDCWD, (s.folder / "a_0002.png").c_str(), times, 0);
  // A removed source loses its entry and frame; a stray frame goes, other files stay.
  fs::remove(s.folder / "a_0003.png");
  s.dir.write("Rain.seqdata/000077.cvbuf", "stray");
  s.dir.write("Rain.seqdata/notes.txt", "keep");
  // Another size is refused.
  s.frame(4, 8, 8);
  s.prepare();
  Value list = s.list();
  ASSERT_EQ(list["files"].size(), 3u);  // 1, 2 and the refused 4
  EXPECT_EQ(s.inode("000001.cvbuf"), one);
  EXPECT_NE(s.inode("000002.cvbuf"), two);
  EXPECT_FALSE(fs::exists(s.cache / "000003.cvbuf"));
  EXPECT_FALSE(fs::exists(s.cache / "000077.cvbuf"));
  EXPECT_TRUE(fs::exists(s.cache / "notes.txt"));
  EXPECT_FALSE(fs::exists(s.cache / "000004.cvbuf"));
  // The refused source keeps an entry at index 2, but without a length and without a frame file.
  EXPECT_FALSE(list["files"][2].contains("length"));
}

TEST(MediaImageSequence, LockModesAndColourSpace) {
  Seq s;
  for (int n : {1, 2}) s.frame(n);
  s.prepare();
  // Lock 2 keeps the entry of a source that has gone, and its frame.
  fs::remove(s.folder / "a_0002.png");
  s.prepare(Value::dictionary({{"locked", 2}}));
  Value list = s.list();
  ASSERT_EQ(list["files"].size(), 2u);
  EXPECT_TRUE(list["files"][1]["src_missing"].boolValue());
  EXPECT_EQ(list["files"][1]["src_path"].stringValue(), "a_0002.png");
  EXPECT_TRUE(fs::exists(s.cache / "000002.cvbuf"));
  // Lock 1 changes nothing, even with a new frame in the folder.
  s.frame(3);
  s.prepare(Value::dictionary({{"locked", 1}}));
  EXPECT_EQ(s.list()["files"].size(), 2u);
  EXPECT_FALSE(fs::exists(s.cache / "000003.cvbuf"));
  EXPECT_FALSE(s.last()["changed"].boolValue());
  // Another colour space converts every frame again.
  const ino_t one = s.inode("000001.cvbuf");
  // This request carries no lock, so conversion is allowed again; the earlier passes used the
  // default, srgb.
  s.prepare(Value::dictionary({{"colorspace", "rec709"}}));
  EXPECT_NE(s.inode("000001.cvbuf"), one);
  EXPECT_EQ(s.list()["colorspace"].stringValue(), "rec709");
}

TEST(MediaImageSequence, SixteenBitAndUvMapFormats) {
  Seq s;
  s.frame(1, 3, 2, true);
  s.prepare();
  auto bytes = testkit::readFile(s.cache / "000001.cvbuf");
  zelo::SequenceFrameHeader h;
  // Guards the 16-byte copy below against a file shorter than the header.
  ASSERT_GE(bytes.size(), 16u);
  std::memcpy(&h, bytes.data(), 16);
  EXPECT_EQ(h.format, zelo::kSeqFormatRGBX16);
  // Four 16-bit channels take 8 bytes a pixel, so 3 pixels make a 24-byte row and the file has 16
  // + 48 = 64 bytes.
  EXPECT_EQ(h.rowBytes, 3u * 8);
  EXPECT_EQ(bytes.size(), 16u + 3 * 8 * 2);

  Seq uv;
  uv.frame(1, 2, 2, true);
  uv.prepare(Value::dictionary({{"uv_map", true}}));
  bytes = testkit::readFile(uv.cache / "000001.cvbuf");
  // The UV format packs a pixel into 4 bytes, half of the other 16-bit format: 16 + 16 = 32 bytes.
  ASSERT_EQ(bytes.size(), 16u + 2 * 4 * 2);
  std::memcpy(&h, bytes.data(), 16);
  EXPECT_EQ(h.format, zelo::kSeqFormatUVMap);
  // Red 200*257 = 0xC8C8 and green 100*257 = 0x6464 as 12-bit values.
  EXPECT_EQ(static_cast<uint8_t>(bytes[17]), 0xC8);
  EXPECT_EQ(static_cast<uint8_t>(bytes[18]), 0x64);
  EXPECT_EQ(static_cast<uint8_t>(bytes[19]), 0xC6);
}

}  // namespace
