#pragma once
// Runs outside programs (python3, plistutil) as peers of the value layer,
// with an argument vector, never a shell.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/Value.h"
#include "testkit/TempDir.h"

extern char** environ;

namespace interop {

struct Run {
  int status = -1;  // exit code, or -1 when it did not exit normally
  std::string output;
};

// Runs argv[0] (looked up on PATH) with stdout and stderr going to a file in dir.
inline Run run(const std::vector<std::string>& argv, const testkit::TempDir& dir) {
  const std::filesystem::path out = dir / "peer-output.txt";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  Run r;
  if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) == 0) {
    int status = 0;
    waitpid(pid, &status, 0);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  r.output = testkit::readFile(out);
  return r;
}

// A Python helper that compares values strictly: True is not 1, 1 is not 1.0.
inline const char* kPythonStrictEqual = R"(
def same(a, b, path='top'):
    if type(a) is not type(b):
        raise SystemExit(f'{path}: {type(a).__name__} {a!r} vs {type(b).__name__} {b!r}')
    if isinstance(a, dict):
        if sorted(a) != sorted(b):
            raise SystemExit(f'{path}: keys {sorted(a)} vs {sorted(b)}')
        for k in a: same(a[k], b[k], path + '/' + k)
    elif isinstance(a, list):
        if len(a) != len(b):
            raise SystemExit(f'{path}: length {len(a)} vs {len(b)}')
        for i, (x, y) in enumerate(zip(a, b)): same(x, y, f'{path}/{i}')
    elif a != b:
        raise SystemExit(f'{path}: {a!r} vs {b!r}')
)";

}  // namespace interop
