// The program's show side, headless in a child process: a first launch
// builds and keeps the "Player" show; "-noprompt <show>" switches to that
// show at the first load and relaunches through the (recording) relauncher.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/Json.h"
#include "core/PropertyList.h"
#include "testkit/TempDir.h"

namespace {

namespace fs = std::filesystem;

std::string Program() {
  const char* bin = std::getenv("ZELO_BIN_DIR");
  return fs::weakly_canonical(std::string(bin ? bin : "bin") + "/ZeloPlayer").string();
}

std::string LogText(const fs::path& folder) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec))
    if (e.path().extension() == ".txt") return testkit::readFile(e.path());
  return {};
}

struct Child {
  pid_t pid = -1;
  int status = -1;
};

class ShowLaunchRun : public ::testing::Test {
 protected:
  fs::path logs() const { return home / "state/ZeloPlayer"; }
  fs::path workingCopy() const { return home / "data/Zelo/Autosaves/autosaveTemp.zeloplayer"; }
  // The child's standard output and error: what it writes before its log
  // opens and after it closes (a crash report at quit among it).
  std::string output() const { return "\nthe child's own output:\n" + testkit::readFile(home / "out.txt"); }
  Child start(std::vector<std::string> args, const std::string& resources = "") {
    std::vector<std::string> env = {"HOME=" + home.path().string(), "XDG_STATE_HOME=" + (home / "state").string(),
                                    "XDG_DATA_HOME=" + (home / "data").string(),
                                    "XDG_CONFIG_HOME=" + (home / "config").string(),
                                    "XDG_RUNTIME_DIR=" + home.path().string(), "QT_QPA_PLATFORM=offscreen",
                                    "EGL_PLATFORM=surfaceless", "ASAN_OPTIONS=detect_leaks=0",
                                    "ZELO_DMX_BIND_ADDRESS=127.0.0.1", "ZELO_DMX_INTERFACES=127.0.0.1"};
    if (!resources.empty()) env.push_back("ZELO_RESOURCES_DIR=" + resources);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    const std::string program = Program();
    args.insert(args.begin(), program);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    const fs::path out = home / "out.txt";
    posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&files, STDOUT_FILENO, STDERR_FILENO);
    Child c;
    if (posix_spawn(&c.pid, program.c_str(), &files, nullptr, argv.data(), envp.data()) != 0)
      ADD_FAILURE() << "cannot start " << program;
    posix_spawn_file_actions_destroy(&files);
    return c;
  }
  bool waitForLog(const std::string& text, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (LogText(logs()).find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }
  // Waits for the child's end; kills it after the limit.
  bool waitForExit(Child& c, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (waitpid(c.pid, &c.status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > end) {
        kill(c.pid, SIGKILL);
        waitpid(c.pid, &c.status, 0);
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
  }
  testkit::TempDir home;
};

TEST_F(ShowLaunchRun, FirstLaunchKeepsThePlayerShowInTheWorkingCopy) {
  Child c = start({});
  ASSERT_TRUE(waitForLog("Finished Loading Show.", std::chrono::seconds(120))) << LogText(logs()) << output();
  kill(c.pid, SIGINT);
  ASSERT_TRUE(waitForExit(c, std::chrono::seconds(30))) << LogText(logs()) << output();
  SCOPED_TRACE(output());
  ASSERT_TRUE(WIFEXITED(c.status));
  EXPECT_EQ(WEXITSTATUS(c.status), 0);
  const std::string log = LogText(logs());
  EXPECT_NE(log.find("[Patch] Adding fixture 'Player Layer 3'"), std::string::npos) << log;
  EXPECT_EQ(log.find("ERROR: "), std::string::npos) << log;
  const std::optional<zelo::Value> copy = zelo::readPropertyListFile(workingCopy());
  ASSERT_TRUE(copy);
  EXPECT_TRUE((*copy)["Data"]["DataByFixtureName"].contains("Player Output 1"));
  const std::optional<zelo::Value> defaults =
      zelo::readPropertyListFile(home / "config/ZeloPlayer/ZeloPlayer.plist");
  ASSERT_TRUE(defaults);
  for (const char* key : {"sync_group", "clear_color", "FPS_Type", "isDocumentEdited"})
    EXPECT_TRUE(defaults->contains(key)) << key;
  EXPECT_FALSE(defaults->contains("FastRelaunch"));
}

TEST_F(ShowLaunchRun, NoPromptSwitchesToTheShowAndRelaunches) {
  testkit::TempDir resources;
  const fs::path record = resources / "args.txt";
  resources.write("relauncher", "#!/bin/sh\necho \"$@\" > '" + record.string() + "'\n");
  chmod((resources / "relauncher").c_str(), 0755);
  // The show, as another program writes it.
  const fs::path show = home / "Gig.zeloplayer";
  const fs::path json = home / "gig.json";
  ASSERT_TRUE(zelo::writeJsonFile(
      zelo::Value::dictionary({{"kZvProfilesVersion", 4033},
                               {"DataByFixtureName", zelo::Value(zelo::Dictionary{})},
                               {"Marker", "gig"}}),
      json));
  ASSERT_EQ(std::system(("python3 -c 'import plistlib,json,sys; plistlib.dump({\"Data\": json.load(open(sys.argv[1]))}, "
                         "open(sys.argv[2], \"wb\"), fmt=plistlib.FMT_BINARY)' '" +
                         json.string() + "' '" + show.string() + "'")
                            .c_str()),
            0);
  Child c = start({"-noprompt", show.string()}, resources.path().string());
  // The process ends by itself: the relaunch is a normal termination.
  ASSERT_TRUE(waitForExit(c, std::chrono::seconds(120))) << LogText(logs()) << output();
  SCOPED_TRACE(output());
  ASSERT_TRUE(WIFEXITED(c.status)) << LogText(logs());
  EXPECT_EQ(WEXITSTATUS(c.status), 0);
  for (int i = 0; i < 100 && testkit::readFile(record).empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(testkit::readFile(record), "-d 5 -p " + Program() + "\n");
  const std::optional<zelo::Value> copy = zelo::readPropertyListFile(workingCopy());
  ASSERT_TRUE(copy);
  EXPECT_EQ((*copy)["Data"]["Marker"].stringValue(), "gig");
  const std::optional<zelo::Value> defaults =
      zelo::readPropertyListFile(home / "config/ZeloPlayer/ZeloPlayer.plist");
  ASSERT_TRUE(defaults);
  EXPECT_EQ((*defaults)["FastRelaunch"].stringValue(), "1");
  EXPECT_EQ((*defaults)["LastSaveBookmark"].stringValue(), fs::weakly_canonical(show).string());
}

}  // namespace
