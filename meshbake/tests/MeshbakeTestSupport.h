#pragma once
// Helpers for the meshbake tests: run the compiler in-process with its
// output captured, run the real program as a child, and read back the words
// of a vertex-array file.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "meshbake/Meshbake.h"
#include "testkit/TempDir.h"

extern char** environ;

namespace meshbake::test {

struct Outcome {
  int status = -1;
  std::string out;
};

inline Outcome runInProcess(const std::vector<std::string>& args, const MeshbakeHooks& hooks = {}) {
  char* text = nullptr;
  size_t size = 0;
  std::FILE* out = open_memstream(&text, &size);
  Outcome o;
  o.status = runMeshbake(args, out, hooks);
  std::fclose(out);
  o.out.assign(text, size);
  std::free(text);
  return o;
}

// ZELO_BIN_DIR when the test environment has it, else the bin folder beside
// the folder of this test program.
inline std::filesystem::path meshbakeBinary() {
  if (const char* bin = std::getenv("ZELO_BIN_DIR")) return std::filesystem::path(bin) / "meshbake";
  return std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "bin" / "meshbake";
}

// Runs the real program with an argument vector; standard output goes to a
// file in dir.
inline Outcome runProcess(const testkit::TempDir& dir, const std::vector<std::string>& args) {
  std::string program = meshbakeBinary().string();
  std::string outPath = (dir / "stdout.txt").string();
  std::vector<char*> argv;
  argv.push_back(program.data());
  std::vector<std::string> copy = args;
  for (std::string& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid;
  Outcome o;
  int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return o;
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  o.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  o.out = testkit::readFile(outPath);
  return o;
}

inline std::vector<uint32_t> words(const std::string& bytes) {
  std::vector<uint32_t> w(bytes.size() / 4);
  std::memcpy(w.data(), bytes.data(), w.size() * 4);
  return w;
}

inline std::vector<uint32_t> fileWords(const std::filesystem::path& path) {
  return words(testkit::readFile(path));
}

inline float asFloat(uint32_t w) {
  float f;
  std::memcpy(&f, &w, 4);
  return f;
}

inline bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

}  // namespace meshbake::test
