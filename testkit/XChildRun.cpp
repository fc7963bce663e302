/*
 * Starts the running test binary again as a child process and hands back its exit status and
 * output. Both public functions go through one routine, which builds the child's environment and
 * arguments, sends its output to a file in a temporary directory, and polls until the child ends
 * or its time limit passes. The file is read only once the child has been reaped.
 */
#include "testkit/XChildRun.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <thread>

#include "testkit/TempDir.h"

extern char** environ;

namespace testkit {

namespace {

// A setting is cut at its '=', so "PATH" and "PATH=/x" both match the entry "PATH=/bin", while
// "PATHEXT=1" does not, its fifth character being no '='.
bool Named(const std::string& entry, const std::string& nameOrSetting) {
  const std::string name = nameOrSetting.substr(0, nameOrSetting.find('='));
  return entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 && entry[name.size()] == '=';
}

ChildRun Run(const std::string& filter, const std::vector<std::string>& add,
             const std::vector<std::string>& drop, std::chrono::seconds limit, bool laxStrings) {
  ChildRun run;
  TempDir dir;
  const std::string out = (dir / "child.txt").string();
  // Variables that `add` sets are removed too; otherwise the child would hold the inherited entry
  // as well as the new one.
  std::vector<std::string> left = drop;
  left.insert(left.end(), add.begin(), add.end());
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    bool skip = false;
    for (const std::string& l : left) skip = skip || Named(entry, l);
    if (skip) continue;
    // Extends an inherited value only: one given in `add` has replaced it and goes in as written.
    if (laxStrings && Named(entry, "ASAN_OPTIONS")) entry += ":strict_string_checks=0";
    env.push_back(entry);
  }
  env.insert(env.end(), add.begin(), add.end());
  std::vector<char*> envp;
  // These pointers reach into the strings of `env`, which must not change until the spawn.
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = {"/proc/self/exe", "--gtest_also_run_disabled_tests",
                                   "--gtest_filter=" + filter};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&files, STDOUT_FILENO, STDERR_FILENO);
  pid_t pid = -1;
  if (posix_spawn(&pid, "/proc/self/exe", &files, nullptr, argv.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&files);
  if (pid <= 0) return run;
  int status = 0;
  const auto end = std::chrono::steady_clock::now() + limit;
  bool done = false;
  while (!(done = waitpid(pid, &status, WNOHANG) == pid) && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  if (!done) {
    kill(pid, SIGKILL);
    // Blocks until the killed child is reaped, so that no zombie stays behind.
    waitpid(pid, &status, 0);
  }
  run.status = done && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.output = readFile(out);
  return run;
}

}  // namespace

ChildRun RunSelf(const std::string& filter, const std::vector<std::string>& add,
                 const std::vector<std::string>& drop, std::chrono::seconds limit) {
  return Run(filter, add, drop, limit, false);
}

ChildRun RunSelfOnXDisplay(const std::string& display, const std::string& filter,
                           const std::vector<std::string>& add, const std::vector<std::string>& drop,
                           std::chrono::seconds limit) {
  std::vector<std::string> onDisplay = {"DISPLAY=" + display, "QT_QPA_PLATFORM=xcb"};
  onDisplay.insert(onDisplay.end(), add.begin(), add.end());
  return Run(filter, onDisplay, drop, limit, true);
}

}  // namespace testkit
