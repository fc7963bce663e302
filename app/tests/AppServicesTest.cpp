/*
 * Checks the application's services against real bytes, folders and processes. The status tests
 * set preferences, hooks and counters, fill a server status record and compare its bytes at fixed
 * offsets, so they pin the layout that a receiver reads. The remaining tests cover version
 * parsing, the support folder and the look-up of processes by name, the last with child processes
 * started for the purpose. Hooks, alias, counters and preferences provider belong to the whole
 * process, so the fixture sets them back.
 */
#include "app/AppServices.h"

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <array>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <string>

#include "app/PrefStore.h"
#include "core/Prefs.h"
#include "testkit/TempDir.h"

extern char** environ;

namespace {

using namespace zelo;

class StatusRecordTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetPrefsProvider(&prefs);
    // Change counts and the counter cursor outlive a single test, so each one starts them afresh.
    ResetStatusCounters();
    SetServerAlias("");
    SetStatusRecordHooks({});
  }
  void TearDown() override {
    SetPrefsProvider(nullptr);
    SetStatusRecordHooks({});
    SetServerAlias("");
  }
  // The record as it travels: its bytes.
  std::array<uint8_t, kServerStatusBlockSize> fill() {
    // The record starts zeroed, so a byte that the fill leaves alone reads as 0 in the
    // comparisons.
    ServerStatusRecord r{};
    FillServerStatusRecord(r);
    std::array<uint8_t, kServerStatusBlockSize> b{};
    std::memcpy(b.data(), &r, b.size());
    return b;
  }
  // The offsets are written out as numbers so that a shifted field fails here. The version text
  // has 20 bytes, from 376 up to the alias at 396.
  static constexpr size_t kStatusVersionOffset = 376;
  static constexpr size_t kStatusAliasOffset = 396;
  PrefStore prefs;
};

TEST_F(StatusRecordTest, FieldsWithoutMixesTimecodeOrAlias) {
  const auto b = fill();
  EXPECT_EQ(b[0], 0);
  EXPECT_EQ(b[5], 1);  // not full screen
  // Width and height travel with the high byte first: 0x0780 is 1920 and 0x0438 is 1080, the size
  // reported when there are no mixes.
  EXPECT_EQ((std::array<uint8_t, 4>{b[6], b[7], b[8], b[9]}),
            (std::array<uint8_t, 4>{0x07, 0x80, 0x04, 0x38}));
  // All bits set stands for no timecode, which keeps it apart from a timecode of zero.
  EXPECT_EQ((std::array<uint8_t, 4>{b[20], b[21], b[22], b[23]}),
            (std::array<uint8_t, 4>{0xFF, 0xFF, 0xFF, 0xFF}));
  int major, minor;
  GetAppVersion(major, minor);
  EXPECT_EQ(b[28], major);
  EXPECT_EQ(b[29], minor);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[kStatusVersionOffset])), ShortVersionString());
  for (size_t i = kStatusAliasOffset; i < kStatusAliasOffset + kStatusAliasLength; ++i) EXPECT_EQ(b[i], 0);
}

TEST_F(StatusRecordTest, FieldsFromPreferencesAndHooks) {
  SetIntPref("zelo_is_backup", 1);
  SetIntPref("content_group", 3);
  SetIntPref("content_group2", 4);
  SetPrefObject("mixes",
                Value::dictionary({{"001", Value::dictionary({{"rect", Value::array({0, 0, 1280, 720})}})}}));
  StatusRecordHooks h;
  h.screensConfigurationChangeCount = [] { return 0x85; };
  h.dmxUniverse = [] { return 0x1234; };
  h.dmxProfile = [] { return 7; };
  h.dmxMasterCount = [] { return 2; };
  h.profileLayerCount = [] { return 3; };
  h.dmxInputSourceAddress = [] { return 0x7F000001u; };
  h.timecode = [] { return TimecodeRecord{true, 2.5, 0x80}; };
  h.isFullScreen = [] { return true; };
  SetStatusRecordHooks(h);
  // 70 characters are more than the alias field holds, so the end of the text must be dropped.
  const std::string alias(70, 'a');  // cut to its field
  SetServerAlias(alias);
  const auto b = fill();
  EXPECT_EQ(b[0], 0x80 | 0x05);
  // The universe travels with its low byte first, 0x34 and then 0x12, unlike the sizes below.
  EXPECT_EQ(b[2] | b[3] << 8, 0x1234);
  EXPECT_EQ(b[4], 7);
  EXPECT_EQ(b[5], 0);
  EXPECT_EQ(b[6] << 8 | b[7], 1280);
  EXPECT_EQ(b[8] << 8 | b[9], 720);
  EXPECT_EQ((std::array<uint8_t, 4>{b[10], b[11], b[12], b[13]}), (std::array<uint8_t, 4>{127, 0, 0, 1}));
  // The time is counted in 1/256 steps: 2.5 * 256 is 640. The top byte holds 0x80, and the high
  // byte comes first.
  EXPECT_EQ(static_cast<uint32_t>(b[20] << 24 | b[21] << 16 | b[22] << 8 | b[23]), 0x80000000u | 640u);
  EXPECT_EQ(b[25], 3);
  EXPECT_EQ(b[33], 3);
  EXPECT_EQ(b[34], 4);
  EXPECT_EQ(b[35], GetPrefsGeneration());
  EXPECT_EQ(b[37], 2);
  // An alias that fills its field has no closing zero, so the length is given here. Read as a C
  // string it would run on past the field.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[kStatusAliasOffset]), kStatusAliasLength),
            std::string(kStatusAliasLength, 'a'));
}

TEST_F(StatusRecordTest, ChangeCountsRiseOncePerReportedChange) {
  // Two changes between turns of counter 4 raise its change count by one.
  int index = 0;
  int counts[kStatusCounterTypes] = {};
  // One full round takes up whatever is pending and brings the cursor back to 0. The assignment
  // evaluates its right side first, so index is already the new one when it selects the element.
  for (int i = 0; i < kStatusCounterTypes; ++i) counts[index] = (NextStatusCounterChange(index), 0);
  ASSERT_EQ(index, 0);
  IncrementStatusCounter(4, false);
  IncrementStatusCounter(4, false);
  IncrementStatusCounter(99, false);  // ignored
  // The first round reports the change of counter 4, and the second shows that its count stays at
  // 1 when nothing new has happened.
  for (int turn = 0; turn < 2; ++turn)
    for (int i = 0; i < kStatusCounterTypes; ++i) {
      const int c = NextStatusCounterChange(index);
      counts[index] = c;
    }
  for (int i = 0; i < kStatusCounterTypes; ++i) EXPECT_EQ(counts[i], i == 4 ? 1 : 0) << i;
  // The block carries the cursor and its count.
  const auto b = fill();
  // Filling the record takes a turn itself: the cursor moves from 0 to 1, and counter 1 has had no
  // change.
  EXPECT_EQ(b[36], 1);
  EXPECT_EQ(b[38], 0);
}

TEST(AppVersion, ParsesBothForms) {
  int major, minor;
  ParseAppVersion("v3.14", major, minor);
  // Both parts are folded into one number, so 3.14 gives 314. Below, 2.7.1 gives 207 with its
  // third part ignored, and text without a number gives 0.
  EXPECT_EQ(major * 100 + minor, 314);
  ParseAppVersion("2.7.1", major, minor);
  EXPECT_EQ(major * 100 + minor, 207);
  ParseAppVersion("beta", major, minor);
  EXPECT_EQ(major * 100 + minor, 0);
}

TEST(SupportFolder, PathsJoinWithOneSlashAndFitTheirBuffer) {
  testkit::TempHome home;
  // The folder is made once per process; a child sees this home.
  const std::string folder = GetSupportFolder();
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  EXPECT_EQ(SupportFilePath("dmx2osc.json"), folder + "/dmx2osc.json");
  EXPECT_EQ(SupportFilePath("/dmx2osc.json"), SupportFilePath("dmx2osc.json"));
  char small[8];
  // Eight bytes hold seven characters and the closing zero, so the path is cut and not written
  // past the buffer.
  EXPECT_EQ(std::string(SupportFilePath("x", small, sizeof small)), (folder + "/x").substr(0, 7));
  // The result is an error text, empty on success. No folder can be created under /proc, so this
  // call must return one.
  EXPECT_NE(CreateSupportFolder("/proc/no/such"), "");
}

TEST(SupportFolder, AFolderThatCannotBeMadeEndsTheProcessWithAnError) {
  testkit::TempDir dir;
  // A regular file stands where the data folder is expected, so no folder can be made beneath it.
  const auto blocker = dir.write("data", "a file where the data folder should be");
  // The failure ends the process, so it is provoked in a child, whose changed environment does not
  // reach the other tests either.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    setenv("XDG_DATA_HOME", blocker.c_str(), 1);
    GetSupportFolder();
    // Reached only if the call returns. Status 0 then fails the check for 1 below.
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
}

// The name is used as the path too, since posix_spawn does not search PATH. The caller has to kill
// and reap the child, which otherwise ends by itself after 30 seconds.
pid_t SpawnSleep(const char* name) {
  // A copy of sleep under another name, so the look-up sees our children only.
  char* argv[] = {const_cast<char*>(name), const_cast<char*>("30"), nullptr};
  pid_t pid = -1;
  EXPECT_EQ(posix_spawn(&pid, name, nullptr, nullptr, argv, environ), 0);
  return pid;
}

TEST(Processes, FoundByTheirFifteenCharacterName) {
  testkit::TempDir dir;
  const std::string name = (dir.path() / "zelotestsleeper-long-name").string();
  std::filesystem::copy_file("/bin/sleep", name);
  chmod(name.c_str(), 0755);
  const std::string comm = "zelotestsleeper";  // what the kernel keeps
  EXPECT_EQ(GetProcessIdByName(comm.c_str()), -1);
  const pid_t first = SpawnSleep(name.c_str());
  // The kernel names the process once it has started the new program.
  for (int i = 0; i < 200 && GetProcessIdByName(comm.c_str()) != first; ++i) usleep(10'000);
  EXPECT_EQ(GetProcessIdByName(comm.c_str()), first);
  // The name asked for is cut to 15 characters as well, so a different ending still finds the same
  // process.
  EXPECT_EQ(GetProcessIdByName("zelotestsleeper-other-suffix"), first);
  const pid_t second = SpawnSleep(name.c_str());
  pid_t ids[4];
  int count = 0;
  // Each pass looks again and then tests the count, for about 2 seconds at most, until the second
  // child also bears its new name.
  for (int i = 0; i < 200 && (FindProcessesByName(comm.c_str(), ids, 4, &count), count) < 2; ++i)
    usleep(10'000);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(GetProcessIdByName(comm.c_str()), -1);  // shared: none
  // Two matches do not fit into room for one, which is an error of its own (-5). No room at all
  // gives -2, and a process folder that cannot be read gives -3 with the system's error number.
  EXPECT_EQ(FindProcessesByName(comm.c_str(), ids, 1, &count), -5);
  EXPECT_EQ(FindProcessesByName(comm.c_str(), ids, 0, &count), -2);
  int error = 0;
  EXPECT_EQ(FindProcessesByName(comm.c_str(), ids, 4, &count, &error, "/no/such/proc"), -3);
  EXPECT_NE(error, 0);
  for (pid_t p : {first, second}) {
    kill(p, SIGKILL);
    // Without the wait the killed children would stay in the process table under the same name
    // until the test program ends.
    waitpid(p, nullptr, 0);
  }
}

}  // namespace
