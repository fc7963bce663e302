#include "core/LogFolders.h"

#include <pwd.h>
#include <unistd.h>
#include <cstdlib>
#include <vector>

std::string HomeFolder() {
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
