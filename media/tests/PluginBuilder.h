#pragma once
// Builds a small shared object for the plug-in tests with the system C
// compiler (no shell): it exports the dispatch routines it is asked for.
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace mediatest {

// True when the library was built at out.
inline bool BuildPlugin(const std::filesystem::path& out, const std::vector<std::string>& symbols) {
  const std::filesystem::path src = out.string() + ".c";
  {
    std::ofstream c(src);
    for (const auto& s : symbols)
      c << "int " << s << "(int what, void* data) { (void)data; return what + 1; }\n";
    c << "int unrelated_routine(void) { return 0; }\n";
  }
  std::vector<std::string> args = {"cc", "-shared", "-fPIC", "-o", out.string(), src.string()};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, "cc", nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  waitpid(pid, &status, 0);
  std::filesystem::remove(src);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 && std::filesystem::exists(out);
}

}  // namespace mediatest
