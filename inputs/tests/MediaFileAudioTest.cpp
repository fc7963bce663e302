#include "inputs/MediaFileAudio.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "testkit/Environment.h"
#include "testkit/TempDir.h"

extern char** environ;

namespace fs = std::filesystem;
using namespace zelo;

namespace {

// Debian's ffmpeg makes the test movies.
bool MakeMovie(const fs::path& out, const std::vector<std::string>& codecArgs) {
  std::vector<std::string> args = {"ffmpeg", "-loglevel", "error", "-y",
                                   "-f",     "lavfi",     "-i",    "sine=frequency=440:duration=0.3"};
  args.insert(args.end(), codecArgs.begin(), codecArgs.end());
  args.push_back(out.string());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, "ffmpeg", nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 && fs::exists(out);
}

TEST(MediaFileAudio, FormatsCopiesAndSidecars) {
  testkit::TempDir dir;
  const fs::path pcm = dir / "001.pcm.mov", aac = dir / "002.aac.mov";
  if (!MakeMovie(pcm, {"-c:a", "pcm_s16le", "-f", "mov"})) TESTKIT_SKIP_OR_FAIL("no ffmpeg");
  ASSERT_TRUE(MakeMovie(aac, {"-c:a", "aac", "-f", "mov"}));
  EXPECT_EQ(GetMediaFileAudioFormat(pcm.string()), kLinearPCMFormat);
  EXPECT_NE(GetMediaFileAudioFormat(aac.string()), kLinearPCMFormat);
  EXPECT_NE(GetMediaFileAudioFormat(aac.string()), 0u);
  EXPECT_EQ(GetMediaFileAudioFormat(dir.write("junk.mov", "not a movie").string()), 0u);

  const fs::path caf = dir / "001.pcm.caf";
  ASSERT_TRUE(copyAudioFileLPCM(pcm.string(), caf.string()));
  EXPECT_EQ(GetMediaFileAudioFormat(caf.string()), kLinearPCMFormat);

  fs::create_directories(dir / "auto_sidecar");
  const std::string dst = (dir / "auto_sidecar/001.001.7.caf").string();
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
    return cv.wait_for(lock, std::chrono::seconds(20),
                       [&] { return !calls.empty() && calls.back().isNull(); });
  };
  ASSERT_TRUE(run());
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
  EXPECT_EQ(s2.st_ino, before);
}

}  // namespace
