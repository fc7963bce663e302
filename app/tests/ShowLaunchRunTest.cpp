// The program's show side, headless in a child process: a first launch
// builds and keeps the "Player" show; "-noprompt <show>" switches to that
// show at the first load and relaunches in place.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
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
  // ALSA's reports of the devices it probes (this machine may have no sound
  // card) go to the log, never to standard error.
  EXPECT_EQ(output().find("ALSA lib"), std::string::npos);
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

// The show file, as another program writes it (Python's plistlib).
bool WriteShow(const fs::path& show, const zelo::Value& data) {
  const fs::path json = show.parent_path() / (show.stem().string() + ".json");
  if (!zelo::writeJsonFile(data, json)) return false;
  return std::system(("python3 -c 'import plistlib,json,sys; plistlib.dump({\"Data\": json.load(open(sys.argv[1]))}, "
                      "open(sys.argv[2], \"wb\"), fmt=plistlib.FMT_BINARY)' '" +
                      json.string() + "' '" + show.string() + "'")
                         .c_str()) == 0;
}

// The processes whose parent is this one (orphans come here too: the test
// is their subreaper).
std::vector<pid_t> ChildrenOfThisProcess() {
  std::vector<pid_t> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc", ec)) {
    const std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = testkit::readFile(e.path() / "stat");
    const size_t paren = stat.rfind(')');
    if (paren == std::string::npos) continue;
    int ppid = 0;
    char state = 0;
    if (std::sscanf(stat.c_str() + paren + 1, " %c %d", &state, &ppid) == 2 && ppid == getpid() &&
        state != 'Z')
      out.push_back(std::stoi(name));
  }
  return out;
}

// A NUL-separated /proc file as a list.
std::vector<std::string> ProcList(pid_t pid, const char* file) {
  const std::string text = testkit::readFile("/proc/" + std::to_string(pid) + "/" + file);
  std::vector<std::string> out;
  for (size_t at = 0; at < text.size();) {
    const size_t end = text.find('\0', at);
    out.push_back(text.substr(at, end - at));
    at = end == std::string::npos ? text.size() : end + 1;
  }
  return out;
}

void ExpectInOrder(const std::string& log, const std::vector<std::string>& texts) {
  size_t at = 0;
  for (const std::string& t : texts) {
    const size_t found = log.find(t, at);
    ASSERT_NE(found, std::string::npos) << "'" << t << "' missing or out of order\n" << log;
    at = found + t.size();
  }
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Under a supervisor (this test: the parent, and the subreaper of anything
// the program leaves behind), "-noprompt <show>" switches to the show at the
// first load and relaunches in place: the same process runs again with the
// same arguments and environment, does not switch a second time, and ends
// with SIGTERM, status 0, leaving nothing running.
TEST_F(ShowLaunchRun, NoPromptSwitchesToTheShowAndRelaunchesInPlace) {
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  testkit::TempDir resources;
  const fs::path record = resources / "args.txt";
  resources.write("relauncher", "#!/bin/sh\necho \"$@\" > '" + record.string() + "'\n");
  chmod((resources / "relauncher").c_str(), 0755);
  const fs::path show = home / "Gig.zeloplayer";
  ASSERT_TRUE(WriteShow(show, zelo::Value::dictionary({{"kZvProfilesVersion", 4033},
                                                       {"DataByFixtureName", zelo::Value(zelo::Dictionary{})},
                                                       {"Marker", "gig"}})));
  Child c = start({"-x", "-noprompt", show.string()}, resources.path().string());
  const std::string started = "[" + std::to_string(c.pid) + "] starting up...";
  const auto output = [&] { return testkit::readFile(home / "out.txt"); };
  const auto seen = [&](const std::string& text, size_t times) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(180);
    while (std::chrono::steady_clock::now() < end && waitpid(c.pid, &c.status, WNOHANG) == 0) {
      if (Count(output(), text) >= times) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return Count(output(), text) >= times;
  };
  // The first run, as started.
  ASSERT_TRUE(seen(started, 1)) << output();
  const std::vector<std::string> arguments = ProcList(c.pid, "cmdline");
  const std::vector<std::string> environment = ProcList(c.pid, "environ");
  ASSERT_EQ(arguments.size(), 4u);
  // The second run's show is loaded: the process never ended meanwhile.
  ASSERT_TRUE(seen(started, 2)) << output();
  ASSERT_TRUE(seen("-d Finished Loading Show.", 2)) << output();
  ASSERT_EQ(waitpid(c.pid, &c.status, WNOHANG), 0) << "the process ended\n" << output();
  EXPECT_EQ(ProcList(c.pid, "cmdline"), arguments);
  EXPECT_EQ(ProcList(c.pid, "environ"), environment);

  kill(c.pid, SIGTERM);
  ASSERT_TRUE(waitForExit(c, std::chrono::seconds(60))) << output();
  const std::string log = output();
  ASSERT_TRUE(WIFEXITED(c.status)) << log;
  EXPECT_EQ(WEXITSTATUS(c.status), 0) << log;
  EXPECT_TRUE(ChildrenOfThisProcess().empty()) << "a process was left running\n" << log;
  EXPECT_EQ(testkit::readFile(record), "") << "the relauncher ran";
  ExpectInOrder(log, {"loadShowData switching " + fs::weakly_canonical(show).string(), "Relaunching (gWantsToQuit",
                      "### Relaunching app now.", "shutdown complete", started, "-d Finished Loading Show.",
                      "received SIGTERM signal", "shutdown complete"});
  EXPECT_EQ(Count(log, "-i loadShowData switching"), 1u) << "the switch repeated";
  EXPECT_EQ(Count(log, "### Relaunching app now."), 1u);
  const std::optional<zelo::Value> copy = zelo::readPropertyListFile(workingCopy());
  ASSERT_TRUE(copy);
  EXPECT_EQ((*copy)["Data"]["Marker"].stringValue(), "gig");
  const std::optional<zelo::Value> defaults =
      zelo::readPropertyListFile(home / "config/ZeloPlayer/ZeloPlayer.plist");
  ASSERT_TRUE(defaults);
  EXPECT_EQ((*defaults)["LastSaveBookmark"].stringValue(), fs::weakly_canonical(show).string());
  EXPECT_FALSE(defaults->contains("FastRelaunch")) << "the relaunched run took the mark";
}

// "-noprompt" on a working copy of newer software that the newer version
// at "lastLaunchPath" saved: the switch to that version replaces this
// process (same process id, same arguments), so the supervisor keeps the
// server it started. The newer version here is a script that notes its
// process id and arguments.
TEST_F(ShowLaunchRun, NoPromptSwitchToTheNewerVersionStaysInPlace) {
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  const fs::path record = home / "newer.txt";
  const fs::path newer = home / "NewerZeloPlayer";
  {
    std::FILE* f = std::fopen(newer.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fprintf(f, "#!/bin/sh\necho \"$$ $*\" > '%s'\n", record.c_str());
    std::fclose(f);
  }
  chmod(newer.c_str(), 0755);
  const fs::path show = home / "Gig.zeloplayer";
  ASSERT_TRUE(WriteShow(show, zelo::Value::dictionary({{"kZvProfilesVersion", 4100}, {"Marker", "gig"}})));
  fs::create_directories(workingCopy().parent_path());
  ASSERT_TRUE(WriteShow(workingCopy(), zelo::Value::dictionary({{"kZvProfilesVersion", 4100}, {"Marker", "gig"}})));
  fs::create_directories(home / "config/ZeloPlayer");
  ASSERT_TRUE(zelo::writePropertyListFile(
      zelo::Value::dictionary({{"LastSaveBookmark", fs::weakly_canonical(show).string()},
                               {"lastLaunchPath", newer.string()}}),
      home / "config/ZeloPlayer/ZeloPlayer.plist"));
  Child c = start({"-x", "-noprompt", show.string()});
  ASSERT_TRUE(waitForExit(c, std::chrono::seconds(180))) << output();
  ASSERT_TRUE(WIFEXITED(c.status)) << output();
  EXPECT_EQ(WEXITSTATUS(c.status), 0) << output();
  EXPECT_NE(output().find("noprompt auto switching to " + newer.string()), std::string::npos) << output();
  EXPECT_EQ(testkit::readFile(record), std::to_string(c.pid) + " -x -noprompt " + show.string() + "\n") << output();
  EXPECT_TRUE(ChildrenOfThisProcess().empty()) << "a process was left running\n" << output();
}

// A show saved by newer software is refused headless too, as the working
// copy at start-up or as a show opened from the command line: no one answers
// the alert, the log says why the program quits, it quits by itself with
// status 0, and the file is left as it was.
TEST_F(ShowLaunchRun, ANewerShowIsRefusedWithItsReasonLogged) {
  const struct {
    int version;
    bool opened;  // else the working copy
    std::vector<std::string> lines;
  } cases[] = {
      {4100, false, {"Alert (no display): 'Running Old Software Version'", "answered nothing",
                     "### Running Old Software Version: quitting without loading or saving the show",
                     "(profile version 4100;"}},
      {4300, false, {"Alert (no display): 'Show Data Cannot Be Read'", "answered nothing",
                     "### Show Data Cannot Be Read: quitting without loading or saving the show",
                     "(profile version 4300;"}},
      // An opened show is marked as saved back by this version, which asks
      // "Quit" or "Continue Anyway" (headless: "Quit").
      {4100, true, {"Alert (no display): 'Running Old Software Version'", "answered 'Quit'",
                    "### Running Old Software Version: quitting at once without saving the show",
                    "(profile version 4100;"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.version) + (c.opened ? " opened" : " working copy"));
    fs::remove_all(home / "data");
    fs::remove_all(home / "config");
    const fs::path show = c.opened ? home / "Newer.zeloplayer" : workingCopy();
    fs::create_directories(show.parent_path());
    ASSERT_TRUE(WriteShow(show, zelo::Value::dictionary({{"kZvProfilesVersion", c.version}, {"Marker", "newer"}})));
    const std::string before = testkit::readFile(show);
    Child child = start(c.opened ? std::vector<std::string>{"-x", show.string()} : std::vector<std::string>{"-x"});
    ASSERT_TRUE(waitForExit(child, std::chrono::seconds(180))) << output();
    const std::string log = testkit::readFile(home / "out.txt");
    ASSERT_TRUE(WIFEXITED(child.status)) << log;
    EXPECT_EQ(WEXITSTATUS(child.status), 0) << log;
    ExpectInOrder(log, c.lines);
    EXPECT_EQ(log.find("uncaught exception"), std::string::npos) << log;
    EXPECT_EQ(testkit::readFile(show), before) << "the show file was touched";
  }
}

}  // namespace
