/*
 * Checks that settings saved through UserDefaults survive process ends, a crash in mid-save,
 * damaged files and concurrent use. Most tests take a path in a temporary folder, write through
 * one object and read back through a second one on the same path, so that only what reached the
 * disk counts. Where a process has to end or die, inChild forks, runs the body there and returns
 * the wait status for the parent to judge. Log texts are checked by capturing standard output
 * around the call that should write them.
 */
#include "core/UserDefaults.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "core/PropertyList.h"
#include "testkit/TempDir.h"

namespace zelo {
namespace {

// Runs body in a child process and returns its wait status.
template <class F>
int inChild(F body) {
  // Output still buffered at the fork would be copied into the child and could appear twice.
  std::fflush(stdout);
  const pid_t pid = fork();
  if (pid == 0) {
    body();
    // _exit skips exit handlers and static destructors, and keeps the child from returning into
    // the test runner and going on with the remaining tests.
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

std::vector<std::filesystem::path> tempFilesIn(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> out;
  for (const auto& e : std::filesystem::directory_iterator(folder)) {
    if (e.path().filename().string().find(".tmp-") != std::string::npos) out.push_back(e.path());
  }
  return out;
}

TEST(UserDefaults, ADefaultSetInOneProcessIsReadInTheNext) {
  testkit::TempDir dir;
  // Nothing here creates the inner ZeloPlayer folder, so the save has to.
  const auto path = dir / "ZeloPlayer" / "ZeloPlayer.plist";
  const int status = inChild([&] {
    UserDefaults d(path);
    d.set("isAlwaysOnTop Mixes", true);
    d.set("ThrottlePercentage", 80);
    d.set("Contrast", 0.75);
    d.set("blackmagic_output_device", "None");
    d.set("decklinkHistory", Array{Dictionary{{"name", "Card 1"}, {"online", "0"}}});
    d.set("token", Data{1, 2, 3});
    // Leaving from inside the body carries the result of synchronize() out as the exit code. It
    // also skips the destructor of d, so the values must have been written by the explicit call.
    _exit(d.synchronize() ? 0 : 1);
  });
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const std::string bytes = testkit::readFile(path);
  EXPECT_TRUE(isBinaryPropertyList(Data(bytes.begin(), bytes.end())));

  UserDefaults next(path);
  EXPECT_TRUE(next.boolValue("isAlwaysOnTop Mixes"));
  EXPECT_EQ(next.intValue("ThrottlePercentage"), 80);
  EXPECT_EQ(next.doubleValue("Contrast"), 0.75);
  EXPECT_EQ(next.stringValue("blackmagic_output_device"), "None");
  EXPECT_EQ(next.arrayValue("decklinkHistory").at(0)["name"].stringValue(), "Card 1");
  EXPECT_EQ(next.dataValue("token"), (Data{1, 2, 3}));
}

TEST(UserDefaults, ACrashBetweenWriteAndRenameLeavesTheOldFile) {
  testkit::TempDir dir;
  const auto path = dir / "ZeloPlayer.plist";
  {
    UserDefaults d(path);
    d.set("old", 1);
    ASSERT_TRUE(d.synchronize());
  }
  // The child dies in the middle of writing its temporary file: the file
  // size limit kills it with SIGXFSZ before it can rename.
  const int status = inChild([&] {
    UserDefaults d(path);
    d.set("old", 2);
    // One mebibyte is far above the 4096-byte limit set below, so the write cannot finish.
    d.set("big", Data(1 << 20, 0xAB));
    // SIGXFSZ dumps core by default; a core limit of zero keeps the child from leaving such a
    // file.
    rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    rlimit small{4096, 4096};
    setrlimit(RLIMIT_FSIZE, &small);
    d.synchronize();
    // Reached only if the save outlives the limit; the child then exits normally and the
    // WIFSIGNALED check fails.
    _exit(3);
  });
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(WTERMSIG(status), SIGXFSZ);
  EXPECT_EQ(tempFilesIn(dir.path()).size(), 1u);  // the half-written file is there, never read

  UserDefaults after(path);
  EXPECT_EQ(after.intValue("old"), 1);
  EXPECT_FALSE(after.contains("big"));
  after.set("old", 3);
  EXPECT_TRUE(after.synchronize());
  EXPECT_EQ(UserDefaults(path).intValue("old"), 3);
}

TEST(UserDefaults, AnUnreadableFileIsLoggedKeptAsideAndNeverLost) {
  testkit::TempDir dir;
  // Each reason is a piece of text the logged error must contain. The second case has the binary
  // signature and just three more bytes, so it fails on size; the third parses, but its top object
  // has the wrong type.
  const struct {
    const char* name;
    std::string contents;
    const char* reason;
  } cases[] = {
      {"garbage", "not a plist at all", "not a property list"},
      {"truncated", "bplist00\xd1\x01\x02", "too short"},
      {"array at the top", "<plist version=\"1.0\"><array/></plist>", "not a dictionary"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = dir.write(std::string(c.name) + ".plist", c.contents);
    ::testing::internal::CaptureStdout();
    UserDefaults d(path);
    std::string log = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("ERROR: user defaults '" + path.string() + "' unreadable: "), std::string::npos)
        << log;
    EXPECT_NE(log.find(c.reason), std::string::npos) << log;

    // Nothing changed, nothing written: the file stays as it is.
    EXPECT_TRUE(d.synchronize());
    EXPECT_EQ(testkit::readFile(path), c.contents);

    // A changed value is what makes the next save write. The damaged file is then moved to the
    // same name plus ".unreadable" before a new one takes its place.
    d.set("kept", "yes");
    ::testing::internal::CaptureStdout();
    EXPECT_TRUE(d.synchronize());
    log = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("moved the unreadable"), std::string::npos) << log;
    EXPECT_EQ(testkit::readFile(path.string() + ".unreadable"), c.contents);
    EXPECT_EQ(UserDefaults(path).stringValue("kept"), "yes");
  }
}

TEST(UserDefaults, AFileThatTurnsUnreadableKeepsTheValuesHeld) {
  testkit::TempDir dir;
  const auto path = dir / "d.plist";
  UserDefaults d(path);
  d.set("a", 1);
  ASSERT_TRUE(d.synchronize());
  d.set("b", 2);
  // The file is replaced from outside while b is still unsaved, so a failed reload must keep both
  // the saved and the unsaved value.
  dir.write("d.plist", "<plist><dict><key>a</key>");
  ::testing::internal::CaptureStdout();
  EXPECT_FALSE(d.reload());
  const std::string log = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(log.find("keeping the 2 values held in memory"), std::string::npos) << log;
  EXPECT_EQ(d.snapshot(), (Dictionary{{"a", 1}, {"b", 2}}));
}

TEST(UserDefaults, TypedReadsAndRemoval) {
  testkit::TempDir dir;
  UserDefaults d(dir / "d.plist");
  d.set("yes", "YES");
  d.set("number text", "2.5");
  d.set("int text", "12");
  d.set("real", 7.9);
  d.set("word", "hello");
  d.set("dict", Dictionary{{"k", 1}});
  EXPECT_TRUE(d.boolValue("yes"));
  EXPECT_EQ(d.doubleValue("number text"), 2.5);
  EXPECT_EQ(d.intValue("int text"), 12);
  // A real is cut towards zero, not rounded: 7.9 reads as 7.
  EXPECT_EQ(d.intValue("real"), 7);
  EXPECT_EQ(d.intValue("word", -1), -1);
  EXPECT_TRUE(d.boolValue("word", true));
  // Text converts to numbers, but a number does not convert to text, so the fallback comes back.
  EXPECT_EQ(d.stringValue("real", "fb"), "fb");
  EXPECT_TRUE(d.arrayValue("dict").empty());
  EXPECT_EQ(d.dictionaryValue("dict").size(), 1u);
  EXPECT_EQ(d.intValue("missing", 5), 5);
  d.set("word", Value());  // null removes
  EXPECT_FALSE(d.contains("word"));
  d.remove("yes");
  EXPECT_FALSE(d.contains("yes"));
}

TEST(UserDefaults, TheConfigFolderFollowsXdgConfigHome) {
  testkit::TempHome home;
  {
    testkit::ScopedEnv xdg("XDG_CONFIG_HOME", "/srv/show-config");
    // The domain gives both the file name and, here, the same name as the folder.
    EXPECT_EQ(UserDefaults::pathForDomain("ZeloPlayer"), "/srv/show-config/ZeloPlayer/ZeloPlayer.plist");
    // A domain names a file in the folder, never a path out of it.
    EXPECT_EQ(UserDefaults::pathForDomain("../x").parent_path(), "/srv/show-config/ZeloPlayer");
  }
  {
    // A relative XDG_CONFIG_HOME is ignored, and the folder falls back to .config under the home
    // directory.
    testkit::ScopedEnv relative("XDG_CONFIG_HOME", "relative/dir");
    EXPECT_EQ(UserDefaults::configFolder(), home.home() / ".config" / "ZeloPlayer");
  }
}

TEST(UserDefaults, ManyThreadsSetAndSave) {
  testkit::TempDir dir;
  const auto path = dir / "d.plist";
  UserDefaults d(path);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&d, t] {
      for (int i = 0; i < 200; ++i) {
        // Each thread has its own keys, so 4 times 200 sets must leave exactly 800 entries; a lost
        // update would show in the count.
        d.set("k" + std::to_string(t) + "_" + std::to_string(i), i);
        if (i % 50 == 0) d.synchronize();
        // The result is ignored. The read is there to run against thread 0's writes and the saves.
        d.intValue("k0_0");
      }
    });
  }
  for (auto& th : threads) th.join();
  // The threads save last at i = 150, so this save is needed to bring the remaining values to
  // disk.
  ASSERT_TRUE(d.synchronize());
  EXPECT_EQ(UserDefaults(path).snapshot().size(), 800u);
}

}  // namespace
}  // namespace zelo
