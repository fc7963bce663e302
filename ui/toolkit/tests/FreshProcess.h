#pragma once
// Contrast settings, named colours and the colour caches are fixed for the
// life of a process, so cases that need other settings run as a scenario
// in a fresh copy of the test program: the test starts /proc/self/exe with
// ZELO_TOOLKIT_SCENARIO set, and the scenario runs in place of the tests
// (with the QApplication of the test main) and exits with its status (0
// when every check held; failures are written to stderr).
//
// The main test process keeps its user defaults in a temporary folder, so
// no test reads or writes the real ones.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "testkit/TempDir.h"

extern char** environ;

namespace toolkit_test {

using Scenario = std::function<int()>;

inline std::map<std::string, Scenario>& Scenarios() {
  static std::map<std::string, Scenario> scenarios;
  return scenarios;
}

// Registers a scenario at static initialisation.
struct RegisterScenario {
  RegisterScenario(const std::string& name, Scenario s) { Scenarios()[name] = std::move(s); }
};

// A check inside a scenario: on failure, writes the text and returns 1.
#define SCENARIO_CHECK(cond)                                                             \
  do {                                                                                   \
    if (!(cond)) {                                                                       \
      std::cerr << __FILE__ << ":" << __LINE__ << ": check failed: " #cond << std::endl; \
      return 1;                                                                          \
    }                                                                                    \
  } while (0)

struct ScenarioResult {
  int status = -1;
  std::string output;
};

// Starts this program again with the scenario and extra environment
// ("NAME=value"), waits for it and returns its exit status and what it
// wrote to standard output and error.
inline ScenarioResult RunScenario(const std::string& name, std::vector<std::string> env = {}) {
  testkit::TempDir dir;
  const std::string out = (dir / "stderr.txt").string();
  std::vector<std::string> vars;
  for (char** e = environ; *e; ++e) {
    const std::string v = *e;
    bool overridden = v.rfind("ZELO_TOOLKIT_SCENARIO=", 0) == 0;
    for (const std::string& x : env) overridden |= v.substr(0, v.find('=') + 1) == x.substr(0, x.find('=') + 1);
    if (!overridden) vars.push_back(v);
  }
  vars.push_back("ZELO_TOOLKIT_SCENARIO=" + name);
  vars.insert(vars.end(), env.begin(), env.end());
  std::vector<char*> envp;
  for (auto& v : vars) envp.push_back(v.data());
  envp.push_back(nullptr);
  std::string self = "/proc/self/exe";
  char* argv[] = {self.data(), nullptr};
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, STDERR_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&files, STDERR_FILENO, STDOUT_FILENO);
  pid_t pid = -1;
  ScenarioResult result;
  if (posix_spawn(&pid, "/proc/self/exe", &files, nullptr, argv, envp.data()) == 0) {
    int status = 0;
    waitpid(pid, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  posix_spawn_file_actions_destroy(&files);
  result.output = testkit::readFile(out);
  return result;
}

// Runs the scenario named in the environment and ends the process; without
// one, points HOME and the XDG folders at a temporary home for the run.
class ToolkitEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    if (const char* name = std::getenv("ZELO_TOOLKIT_SCENARIO"); name && *name) {
      auto it = Scenarios().find(name);
      const int rc = it == Scenarios().end() ? 99 : it->second();
      if (it == Scenarios().end()) std::cerr << "no scenario " << name << std::endl;
      std::cerr.flush();
      std::_Exit(rc);
    }
    home_ = std::make_unique<testkit::TempHome>();
  }
  void TearDown() override { home_.reset(); }

 private:
  std::unique_ptr<testkit::TempHome> home_;
};

inline ::testing::Environment* const kToolkitEnvironment =
    ::testing::AddGlobalTestEnvironment(new ToolkitEnvironment);

}  // namespace toolkit_test
