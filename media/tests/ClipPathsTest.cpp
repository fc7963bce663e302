/*
 * Drives the clip record code with real files in temporary folders and checks the records, their
 * audio twins and the sidecar files on disk. Most tests set paths on a record, set them again and
 * compare, since repeating a call must not redo work or make new records. The records live in
 * global tables, so the fixture empties these before and after each test. It also installs input
 * services whose audio copy just counts its calls and writes a few bytes. The last test works on
 * local records and needs none of this.
 */
#include "media/ClipPaths.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "media/MediaInfo.h"
#include "media/MediaLibrary.h"
#include "media/MediaScan.h"
#include "media/MediaServices.h"
#include "media/MediaStore.h"
#include "media/tests/MediaTestSupport.h"
#include "platform/WorkQueue.h"

namespace fs = std::filesystem;
using namespace zelo;
using mediatest::CapturedLog;

namespace {

// The services installed here capture the fixture itself, so the destructor replaces them before
// the members go away.
struct MediaClips : testing::Test {
  mediatest::MediaEnv env;
  testkit::TempDir dir;
  std::atomic<int> copies{0};
  std::atomic<bool> failCopies{false};
  MediaClips() {
    ClearMediaMap();
    EnsureScanList();
    ResetScanCount();
    ResetExtraList();
    CapturedLog([] { LoadMediaLibraryPrefs(); });
    MediaInputServices inputs;
    // Movies named "*pcm*" carry linear PCM audio.
    inputs.mediaFileAudioFormat = [](const std::string& p) {
      // The whole path is searched, so a folder name containing "pcm" would count too.
      return p.find("pcm") != std::string::npos ? kAudioFormatLPCM : 0u;
    };
    inputs.copyAudioFileLPCM = [this](const std::string&, const std::string& audio) {
      ++copies;
      // The attempt is counted before it fails, and nothing is written, so a failed copy leaves an
      // existing sidecar's bytes as they were.
      if (failCopies.load()) return false;
      std::ofstream(audio) << "caf";
      return true;
    };
    SetMediaInputServices(inputs);
  }
  ~MediaClips() override {
    SetMediaInputServices({});
    ClearMediaMap();
    ResetExtraList();
  }
  // An empty argument leaves its key out altogether: paths("") gives an empty dictionary, not one
  // with an empty path.
  Value paths(const std::string& movie, const std::string& audio = "") {
    Value v = Value::dictionary();
    if (!movie.empty()) v.set("path", movie);
    if (!audio.empty()) v.set("audioPath", audio);
    return v;
  }
};

TEST_F(MediaClips, TheSamePathsTwiceChangeNothing) {
  const std::string movie = dir.write("001.show.mov", "m").string();
  SetMediaRecPaths(0, 0x0105, paths(movie), kTypeMovie);
  MediaRec* c = FindMediaRec(0x0105, 0);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->fullPath, movie);
  EXPECT_EQ(c->type, static_cast<uint32_t>(kTypeMovie));
  // The flag is 1 for a plain name. The clip named "rateadj" in a later test gets 0.
  EXPECT_EQ(c->noRateAdjust, 1u);
  const int count = ExtraRecCount();
  const FileRef ref = c->fileRef;
  SetMediaRecPaths(0, 0x0105, paths(movie), kTypeMovie);
  EXPECT_EQ(ExtraRecCount(), count);
  // The same record must be reused in place, because callers may hold the pointer across a
  // repeated call.
  EXPECT_EQ(FindMediaRec(0x0105, 0), c);
  EXPECT_EQ(c->fileRef, ref);
}

TEST_F(MediaClips, PcmMoviesGetTheirCafOnceUntilTheMovieChanges) {
  const std::string movie = dir.write("001.pcm.mov", "m").string();
  const std::string caf = (dir / "001.pcm.caf").string();
  std::string log = CapturedLog([&] { SetMediaRecPaths(0, 0x0101, paths(movie), kTypeMovie); });
  EXPECT_NE(log.find("Updating sidecar file: " + caf), std::string::npos);
  EXPECT_EQ(copies.load(), 1);
  MediaRec* c = FindMediaRec(0x0101, 0);
  ASSERT_TRUE(c && c->audioTwin);
  EXPECT_EQ(c->audioTwin->fullPath, caf);
  // The twin's number is the clip's number with 0x02000000 added: 0x0101 becomes 0x02000101.
  EXPECT_EQ(c->audioTwin->number, 0x02000101u);
  EXPECT_EQ(c->hasAudio, 1u);
  const int count = ExtraRecCount();
  // Nothing changed on disk, so the sidecar still counts as current and no second copy is made.
  SetMediaRecPaths(0, 0x0101, paths(movie), kTypeMovie);
  EXPECT_EQ(copies.load(), 1);
  EXPECT_EQ(ExtraRecCount(), count);
  // The first entry is the access time (now), the second the modification time. Only the latter
  // matters here: it makes the movie's date differ from the sidecar's.
  const struct timespec later[2] = {{0, UTIME_NOW}, {2'000'000'000, 0}};
  utimensat(AT_FDCWD, movie.c_str(), later, 0);
  CapturedLog([&] { SetMediaRecPaths(0, 0x0101, paths(movie), kTypeMovie); });
  EXPECT_EQ(copies.load(), 2);
  struct stat st {};
  stat(caf.c_str(), &st);
  // The sidecar takes the movie's modification time, which is how the next look can tell that it
  // is current.
  EXPECT_EQ(st.st_mtim.tv_sec, 2'000'000'000);
}

// A copy that fails leaves the old sidecar undated, so the next look tries
// again rather than taking it as current.
TEST_F(MediaClips, AFailedCopyIsNotDatedAsTheMovie) {
  const std::string movie = dir.write("002.pcm.mov", "m").string();
  const std::string caf = dir.write("002.pcm.caf", "old").string();
  // Dates the sidecar far before the movie just written, so it counts as out of date and a copy is
  // tried.
  const struct timespec old[2] = {{0, UTIME_NOW}, {1'000'000'000, 0}};
  utimensat(AT_FDCWD, caf.c_str(), old, 0);
  failCopies = true;
  CapturedLog([&] { SetMediaRecPaths(0, 0x0102, paths(movie), kTypeMovie); });
  EXPECT_EQ(copies.load(), 1);
  struct stat st {};
  stat(caf.c_str(), &st);
  EXPECT_EQ(st.st_mtim.tv_sec, 1'000'000'000);
  EXPECT_EQ(testkit::readFile(caf), "old");
  failCopies = false;
  CapturedLog([&] { SetMediaRecPaths(0, 0x0102, paths(movie), kTypeMovie); });
  EXPECT_EQ(copies.load(), 2);
  struct stat mv {};
  stat(movie.c_str(), &mv);
  stat(caf.c_str(), &st);
  EXPECT_EQ(st.st_mtim.tv_sec, mv.st_mtim.tv_sec);
}

TEST_F(MediaClips, AudioOnlyClipsAndRemovedAudio) {
  const std::string audio = dir.write("001.song.wav", "a").string();
  SetMediaRecPaths(0, 0x0106, paths("", audio), kTypeNull);
  MediaRec* c = FindMediaRec(0x0106, 0);
  ASSERT_TRUE(c && c->audioTwin);
  EXPECT_EQ(c->type, static_cast<uint32_t>(kTypeNull));
  EXPECT_EQ(c->hasAudio, 1u);
  EXPECT_EQ(c->audioTwin->fullPath, audio);

  const std::string movie = dir.write("002.clip.rateadj.mov", "m").string();
  SetMediaRecPaths(0, 0x0107, paths(movie, audio), kTypeMovie);
  MediaRec* m = FindMediaRec(0x0107, 0);
  ASSERT_TRUE(m && m->audioTwin);
  EXPECT_EQ(m->noRateAdjust, 0u);
  // Kept to look at the twin after the clip has let go of it. The record is cleared in place, so
  // its number reads 0.
  MediaRec* twin = m->audioTwin;
  SetMediaRecPaths(0, 0x0107, paths(movie), kTypeMovie);
  EXPECT_EQ(m->audioTwin, nullptr);
  EXPECT_EQ(m->hasAudio, 0u);
  EXPECT_EQ(twin->number, 0u);  // cleared
  // With neither key in the dictionary there is nothing to set, and the call reports this in the
  // log.
  const std::string log = CapturedLog([&] { SetMediaRecPaths(0, 0x0108, paths(""), kTypeNull); });
  EXPECT_NE(log.find("ERROR: no file path or audio path"), std::string::npos);
}

TEST_F(MediaClips, RecordsFromFileReferences) {
  // The start time is in nanoseconds. A name with tc-01-00-10-00 gives 3600 + 10 = 3610 seconds,
  // and a name without a timecode gives one hour. A timecode of all zeros gives 1000 rather than
  // 0. The "audio" part of a name sets hasAudio, and here such a .mov is also typed as
  // kTypeOtherMovie.
  struct Case {
    const char* name;
    uint32_t type;
    uint32_t hasAudio;
    int64_t tcStart;
  } cases[] = {
      {"001.show.tc-01-00-10-00.mov", kTypeMovie, 0, 3610'000'000'000},
      {"002.loud.audio.mov", kTypeOtherMovie, 1, 3600'000'000'000},
      {"003.pic.jpg", kTypeStill, 0, 3600'000'000'000},
      {"004.start.tc-00-00-00-00.mp4", kTypeOtherMovie, 0, 1000},
  };
  for (const Case& k : cases) {
    MediaRec r;
    FileRef ref;
    ASSERT_EQ(MakeFileRef(dir.write(k.name, "x").string(), ref), 0);
    UpdateMediaRecFromFileRef(r, ref, false, 0x0201);
    EXPECT_EQ(r.type, k.type) << k.name;
    EXPECT_EQ(r.hasAudio, k.hasAudio) << k.name;
    EXPECT_EQ(r.tcStart, k.tcStart) << k.name;
    EXPECT_STREQ(r.name, k.name);
    EXPECT_EQ(r.fileRefValid, 1u);
  }
}

TEST_F(MediaClips, AutomaticSidecarsComeBackOnTheMainThread) {
  SetIntPref("auto_sidecar", 1);
  const fs::path movie = env.file("001.Clips/001.talk.audio.mov");
  Array handed;
  MediaInputServices inputs = InputServices();
  inputs.extractAutoSidecars = [&](const Array& entries, std::function<void(const Value&)> done) {
    handed = entries;
    // The results are reported from a second thread, one call for each entry and a last one with
    // an empty Value. The join means that all of them have been made before the scan goes on, so a
    // twin still missing afterwards is waiting for the main queue, not for the thread.
    std::thread([entries, done] {
      for (const Value& e : entries) done(e);
      done(Value());
    }).join();
  };
  SetMediaInputServices(inputs);
  CapturedLog([&] { ScanMediaLibraryAt(0, env.root.string()); });
  ASSERT_EQ(handed.size(), 1u);
  struct stat st {};
  stat(movie.c_str(), &st);
  // The file name holds the movie's inode number, so a different file in the same clip slot
  // normally gets a different sidecar name.
  const std::string dst =
      (env.support() / ("auto_sidecar/001.001." + std::to_string(st.st_ino) + ".caf")).string();
  EXPECT_EQ(handed[0]["dst"].stringValue(), dst);
  EXPECT_EQ(handed[0]["src"].stringValue(), movie.string());
  // Folder 001 and clip 001 make the number 0x0101, one byte each.
  MediaRec* owner = FindMediaRecInMap(0x0101);
  ASSERT_TRUE(owner);
  EXPECT_EQ(owner->audioTwin, nullptr);  // not until the main thread runs the callback
  const std::string log = CapturedLog([] { MainQueue::drain(); });
  ASSERT_TRUE(owner->audioTwin);
  EXPECT_EQ(owner->audioTwin->fullPath, dst);
  EXPECT_NE(log.find("AutoSidecar: total"), std::string::npos);
  SetIntPref("auto_sidecar", 0);
}

TEST(MediaReference, FromARecord) {
  MediaRec rec, twin;
  rec.number = 0x0105;
  rec.setName("a-twenty-char-name.x");
  rec.fullPath = "/m/a.mov";
  rec.hasAudio = 1;
  auto ref = ZeloMediaReference::createMediaRefWithMediaRec(rec);
  EXPECT_TRUE(ref->audioPath.empty());
  EXPECT_EQ(ref->audio, 1);
  char buf[8];
  // Filled with 'z' so that a missing terminator would show. Eight bytes hold seven characters and
  // the null, hence "a-twent".
  std::memset(buf, 'z', sizeof buf);
  ref->copyName(buf, 8);
  EXPECT_STREQ(buf, "a-twent");
  EXPECT_EQ(ref->description(), "ZeloMediaReference 00000105 a-twenty-char-name.x");
  twin.fullPath = "/m/a.wav";
  // The audio path comes from the twin alone. With hasAudio set but no twin, as above, it stays
  // empty.
  rec.audioTwin = &twin;
  EXPECT_EQ(ZeloMediaReference::createMediaRefWithMediaRec(rec)->audioPath, "/m/a.wav");
}

}  // namespace
