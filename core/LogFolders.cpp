/*
 * Works out where log files go and what they are called. The folders form a fallback chain:
 * DefaultLogFolder extends XdgStateHome, which extends HomeFolder when the environment gives no
 * absolute path.
 */
#include "core/LogFolders.h"

#include "core/Clocks.h"

#include <pwd.h>
#include <unistd.h>
#include <cstdlib>
#include <ctime>
#include <vector>

std::string HomeFolder() {
  // An empty HOME counts as unset, so the user database is asked next.
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir)
    return found->pw_dir;
  return "/tmp";
}

std::string XdgStateHome() {
  if (const char* state = std::getenv("XDG_STATE_HOME"); state && state[0] == '/') return state;
  return HomeFolder() + "/.local/state";
}

std::string DefaultLogFolder() {
  return XdgStateHome() + "/ZeloPlayer";
}

std::string LogFileStamp() {
  WallClockTime now;
  if (!ReadWallClock(now)) now = WallClockTime{};
  const time_t secs = static_cast<time_t>(now.seconds);
  std::tm local{};
  localtime_r(&secs, &local);
  char name[64];
  std::strftime(name, sizeof name, "%Y-%m-%d_%H.%M.%S", &local);
  return name;
}
