/*
 * Builds small movies with ffmpeg and sound files with a test helper, then checks how their audio
 * is recognised, copied to CAF, extracted into sidecars and timed. Extraction reports through a
 * callback that ends with a null value, so the tests block on a condition variable until that null
 * arrives before they look at the disk. Sidecars are then judged by their samples, modification
 * time and inode, which together tell a reused file from one made again. Each test works in a
 * temporary folder of its own.
 */
#include "inputs/MediaFileAudio.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sndfile.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "inputs/AudioFileReader.h"
#include "inputs/tests/AudioTestSupport.h"

#include "testkit/Environment.h"
#include "testkit/TempDir.h"

extern char** environ;

namespace fs = std::filesystem;
using namespace zelo;

namespace {

// Debian's ffmpeg makes the test movies.
bool MakeMovie(const fs::path& out, const std::vector<std::string>& codecArgs,
               const std::vector<std::string>& input = {"-f", "lavfi", "-i", "sine=frequency=440:duration=0.3"}) {
  // The order matters to ffmpeg: input options come before the codec options, and the output path
  // is last. With -y an existing output is overwritten instead of ffmpeg asking.
  std::vector<std::string> args = {"ffmpeg", "-loglevel", "error", "-y"};
  args.insert(args.end(), input.begin(), input.end());
  args.insert(args.end(), codecArgs.begin(), codecArgs.end());
  args.push_back(out.string());
  // These pointers lead into the strings of args, so args must not change from here until the
  // spawn. The null pointer added at the end marks the end of the list.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, "ffmpeg", nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  waitpid(pid, &status, 0);
  // A normal exit with status 0 is not enough on its own; the output must also exist. A child
  // killed by a signal counts as a failure.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 && fs::exists(out);
}

TEST(MediaFileAudio, FormatsCopiesAndSidecars) {
  testkit::TempDir dir;
  const fs::path pcm = dir / "001.pcm.mov", aac = dir / "002.aac.mov";
  if (!MakeMovie(pcm, {"-c:a", "pcm_s16le", "-f", "mov"})) TESTKIT_SKIP_OR_FAIL("no ffmpeg");
  // The first movie has already shown that ffmpeg runs, so a failure here is a real one and not a
  // reason to skip.
  ASSERT_TRUE(MakeMovie(aac, {"-c:a", "aac", "-f", "mov"}));
  EXPECT_EQ(GetMediaFileAudioFormat(pcm.string()), kLinearPCMFormat);
  EXPECT_NE(GetMediaFileAudioFormat(aac.string()), kLinearPCMFormat);
  EXPECT_NE(GetMediaFileAudioFormat(aac.string()), 0u);
  // 0 is the answer for a file with no recognisable audio, which is why the AAC movie above is
  // also checked against 0.
  EXPECT_EQ(GetMediaFileAudioFormat(dir.write("junk.mov", "not a movie").string()), 0u);

  const fs::path caf = dir / "001.pcm.caf";
  ASSERT_EQ(copyAudioFileLPCM(pcm.string(), caf.string()), 0);
  EXPECT_EQ(GetMediaFileAudioFormat(caf.string()), kLinearPCMFormat);

  fs::create_directories(dir / "auto_sidecar");
  const std::string dst = (dir / "auto_sidecar/001.001.7.caf").string();
  // One PCM and one AAC entry: only the PCM movie is expected to yield a sidecar and a callback.
  const Array entries = {Value::dictionary({{"src", pcm.string()}, {"dst", dst}, {"num", 0x0101}}),
                         Value::dictionary({{"src", aac.string()}, {"dst", dst + "x"}, {"num", 0x0102}})};
  std::mutex m;
  std::condition_variable cv;
  std::vector<Value> calls;
  auto run = [&] {
    calls.clear();
    ExtractAutoSidecars(entries, [&](const Value& v) {
      std::lock_guard lock(m);
      calls.push_back(v);
      cv.notify_all();
    });
    std::unique_lock lock(m);
    // The predicate is tested before the first sleep, so a null that came before this wait is not
    // missed.
    return cv.wait_for(lock, std::chrono::seconds(20),
                       [&] { return !calls.empty() && calls.back().isNull(); });
  };
  ASSERT_TRUE(run());
  // One call for the PCM entry plus the closing null; the AAC entry adds none.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0]["num"].intValue(), 0x0101);
  struct stat s1 {
  }, s2{};
  stat(pcm.c_str(), &s1);
  stat(dst.c_str(), &s2);
  EXPECT_EQ(s1.st_mtim.tv_sec, s2.st_mtim.tv_sec);
  EXPECT_FALSE(fs::exists(dst + "x"));
  EXPECT_FALSE(fs::exists(dir / "auto_sidecar/temp_audio.caf"));
  // Up to date: handed back without a new extraction.
  const ino_t before = s2.st_ino;
  ASSERT_TRUE(run());
  stat(dst.c_str(), &s2);
  // The same inode shows that the existing file was kept and not replaced by a new one.
  EXPECT_EQ(s2.st_ino, before);
}

// 16-bit samples of a sound file, interleaved (libsndfile reads WAV and CAF).
std::vector<short> ReadShorts(const fs::path& path, int* channels = nullptr) {
  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  if (!f) return {};
  std::vector<short> s(size_t(info.frames) * size_t(info.channels));
  // Shrinks to the frames really read, so a short file leaves no zero padding. A negative count
  // becomes 0, and frames times channels gives the samples: 48000 stereo frames are 96000 shorts.
  s.resize(size_t(std::max<sf_count_t>(sf_readf_short(f, s.data(), info.frames), 0)) * size_t(info.channels));
  if (channels) *channels = info.channels;
  sf_close(f);
  return s;
}

// Unlike the lambda in the first test, this keeps the closing null out of calls, so the size of
// calls is the number of sidecars reported.
struct Extraction {
  std::vector<Value> calls;
  // Runs one extraction to its end (the done(null)).
  bool run(const Array& entries) {
    std::mutex m;
    std::condition_variable cv;
    bool ended = false;
    calls.clear();
    ExtractAutoSidecars(entries, [&](const Value& v) {
      std::lock_guard lock(m);
      if (v.isNull()) ended = true;
      else calls.push_back(v);
      cv.notify_all();
    });
    std::unique_lock lock(m);
    return cv.wait_for(lock, std::chrono::seconds(60), [&] { return ended; });
  }
};

timespec ModTime(const fs::path& p) {
  struct stat s {};
  stat(p.c_str(), &s);
  return s.st_mtim;
}
ino_t Inode(const fs::path& p) {
  struct stat s {};
  stat(p.c_str(), &s);
  return s.st_ino;
}
void SetModTime(const fs::path& p, time_t seconds) {
  // The first entry is the access time and the second the modification time. Both get zero
  // nanoseconds.
  const timespec t[2] = {{seconds, 0}, {seconds, 0}};
  utimensat(AT_FDCWD, p.c_str(), t, 0);
}

TEST(MediaFileAudio, SidecarsHoldTheMoviesSamplesAndFollowItsDate) {
  testkit::TempDir dir;
  const fs::path wav = dir / "clip.wav", mov = dir / "003.clip.mov";
  ASSERT_TRUE(audiotest::WriteWav(wav.string(), 2, 48000, 48000, audiotest::Signal, SF_FORMAT_PCM_16));
  if (!MakeMovie(mov, {"-c:a", "pcm_s16le", "-f", "mov"}, {"-i", wav.string()})) TESTKIT_SKIP_OR_FAIL("no ffmpeg");
  fs::create_directories(dir / "auto_sidecar");
  const fs::path dst = dir / "auto_sidecar/001.003.7.caf";
  const Array entries = {Value::dictionary({{"src", mov.string()}, {"dst", dst.string()}, {"num", 0x0103}})};

  Extraction x;
  ASSERT_TRUE(x.run(entries));
  ASSERT_EQ(x.calls.size(), 1u);
  int channels = 0;
  const std::vector<short> want = ReadShorts(wav), got = ReadShorts(dst, &channels);
  EXPECT_EQ(channels, 2);
  ASSERT_EQ(got.size(), want.size());
  EXPECT_TRUE(got == want);
  EXPECT_EQ(ModTime(dst).tv_sec, ModTime(mov).tv_sec);
  EXPECT_EQ(ModTime(dst).tv_nsec, ModTime(mov).tv_nsec);
  EXPECT_NEAR(audio::GetAudioFileDuration(dst.string()), 1.0, 1e-9);

  // The movie touched: the sidecar is made again, dated anew.
  SetModTime(mov, 1700000000);
  // Read before the second run, since the path may lead to another file afterwards.
  const ino_t first = Inode(dst);
  ASSERT_TRUE(x.run(entries));
  ASSERT_EQ(x.calls.size(), 1u);
  EXPECT_NE(Inode(dst), first);
  EXPECT_EQ(ModTime(dst).tv_sec, 1700000000);
  EXPECT_TRUE(ReadShorts(dst) == want);

  // Nothing but the sidecar is left in its folder.
  size_t files = 0;
  // A temporary file left behind would raise this count to 2.
  for (const auto& e : fs::directory_iterator(dir / "auto_sidecar")) files += e.is_regular_file() ? 1 : 0;
  EXPECT_EQ(files, 1u);
}

TEST(MediaFileAudio, ABrokenMovieNeverReplacesAGoodSidecar) {
  testkit::TempDir dir;
  const fs::path mov = dir / "004.clip.mov";
  // With faststart the header stands before the samples, so cutting the file in half loses samples
  // but keeps the header. Otherwise the cut would remove the header, and both damaged cases would
  // test the same thing.
  if (!MakeMovie(mov, {"-c:a", "pcm_s16le", "-movflags", "faststart", "-f", "mov"},
                 {"-f", "lavfi", "-i", "sine=frequency=440:duration=2"}))
    TESTKIT_SKIP_OR_FAIL("no ffmpeg");
  fs::create_directories(dir / "auto_sidecar");
  const fs::path dst = dir / "auto_sidecar/001.004.7.caf";
  const Array entries = {Value::dictionary({{"src", mov.string()}, {"dst", dst.string()}, {"num", 0x0104}})};
  Extraction x;
  ASSERT_TRUE(x.run(entries));
  ASSERT_EQ(x.calls.size(), 1u);
  const std::string good = testkit::readFile(dst);
  // An empty sidecar would make the later comparisons prove nothing.
  ASSERT_FALSE(good.empty());

  // The movie cut short in its samples (its header still announces 2 s),
  // then a movie that is no movie at all.
  const std::string whole = testkit::readFile(mov);
  for (const std::string& damaged : {whole.substr(0, whole.size() / 2), std::string("not a movie at all")}) {
    SCOPED_TRACE(damaged.size());
    { std::ofstream(mov, std::ios::binary | std::ios::trunc) << damaged; }
    // Must follow the write, which sets a fresh date itself. The changed date makes the sidecar
    // out of date, so the run really tries to extract.
    SetModTime(mov, 1600000000);
    EXPECT_NE(copyAudioFileLPCM(mov.string(), (dir / "copy.caf").string()), 0);
    EXPECT_FALSE(fs::exists(dir / "copy.caf"));
    ASSERT_TRUE(x.run(entries));
    // The run still ends with its null, but the failed entry is not reported.
    EXPECT_TRUE(x.calls.empty());
    EXPECT_TRUE(testkit::readFile(dst) == good) << "the sidecar was replaced";
    // The sidecar must not take the damaged movie's date, or it would pass for up to date.
    EXPECT_NE(ModTime(dst).tv_sec, 1600000000);
    size_t files = 0;
    for (const auto& e : fs::directory_iterator(dir / "auto_sidecar")) files += e.is_regular_file() ? 1 : 0;
    EXPECT_EQ(files, 1u);
  }
}

TEST(MediaFileAudio, DurationOfAudioFiles) {
  testkit::TempDir dir;
  const fs::path wav = dir / "two.wav";
  ASSERT_TRUE(audiotest::WriteWav(wav.string(), 1, 44100, 88200, audiotest::Signal));
  // 88200 frames at 44100 a second are 2.0 seconds. The missing and malformed files below give
  // 0.0.
  EXPECT_DOUBLE_EQ(audio::GetAudioFileDuration(wav.string()), 2.0);
  EXPECT_EQ(audio::GetAudioFileDuration((dir / "missing.wav").string()), 0.0);
  EXPECT_EQ(audio::GetAudioFileDuration(dir.write("lies.wav", "RIFF\x10\0\0\0WAVEjunk").string()), 0.0);
}

}  // namespace
