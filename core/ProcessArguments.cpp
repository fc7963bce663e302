/*
 * Keeps one process-wide copy of the command line, guarded by a mutex. Whichever comes first fills
 * it, a SetProcessArguments call or the first read; a later set still replaces the contents.
 */
#include "core/ProcessArguments.h"

#include <fstream>
#include <iterator>
#include <mutex>

namespace {

std::mutex gMutex;
// Separate from the list, because an empty list can be a valid result and must not cause another
// read.
bool gSet = false;
std::vector<std::string> gArguments;

std::vector<std::string> readKernelArguments() {
  std::vector<std::string> out;
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t start = 0;
  while (start < all.size()) {
    size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    out.emplace_back(all.substr(start, end - start));
    // Steps over the NUL that ends each argument. "a\0b\0" gives "a" and "b" with no empty entry
    // at the end, while an empty argument in the middle is kept.
    start = end + 1;
  }
  return out;
}

}  // namespace

void SetProcessArguments(int argc, const char* const* argv) {
  std::vector<std::string> args;
  for (int i = 0; i < argc && argv; ++i) {
    if (argv[i]) args.emplace_back(argv[i]);
  }
  SetProcessArguments(std::move(args));
}

void SetProcessArguments(std::vector<std::string> arguments) {
  std::lock_guard<std::mutex> lock(gMutex);
  gArguments = std::move(arguments);
  gSet = true;
}

std::vector<std::string> ProcessArguments() {
  std::lock_guard<std::mutex> lock(gMutex);
  if (!gSet) {
    gArguments = readKernelArguments();
    gSet = true;
  }
  return gArguments;
}

bool ProcessArgumentsContain(std::string_view argument) {
  // Works on a copy, so the lock is not held while comparing. Only a whole argument matches, not a
  // part of one.
  for (const std::string& a : ProcessArguments()) {
    if (a == argument) return true;
  }
  return false;
}
