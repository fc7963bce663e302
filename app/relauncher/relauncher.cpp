// relauncher: waits, then starts a program again in a session of its own.
//   relauncher -d <seconds> -p <program>
// The application starts it (without a shell) when it quits to relaunch, and
// its crash handler starts it after a fatal signal.
#include <spawn.h>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

extern char** environ;

namespace {

constexpr long kMaxDelaySeconds = 3600;

int Usage() {
  std::fprintf(stderr, "usage: relauncher -d <seconds> -p <program>\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  long delay = 0;
  std::string program;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-d") == 0 && i + 1 < argc) {
      char* end = nullptr;
      delay = std::strtol(argv[++i], &end, 10);
      if (*end != 0 || delay < 0 || delay > kMaxDelaySeconds) return Usage();
    } else if (std::strcmp(argv[i], "-p") == 0 && i + 1 < argc) {
      program = argv[++i];
    } else {
      return Usage();
    }
  }
  if (program.empty() || program[0] != '/') return Usage();
  // Detached from the quitting application, so its end does not end us.
  setsid();
  sleep(static_cast<unsigned>(delay));
  char* args[] = {program.data(), nullptr};
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, program.c_str(), nullptr, &attr, args, environ);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    std::fprintf(stderr, "relauncher: cannot start %s: %s\n", program.c_str(), std::strerror(rc));
    return 1;
  }
  return 0;
}
