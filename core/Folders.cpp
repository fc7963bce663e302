/*
 * Resolves per-user folders from environment variables, with fixed defaults below the home folder
 * or, for temporary files, /tmp. Each call reads the environment afresh. The documents folder has
 * one more step, the user-dirs file, which is itself looked up through XdgConfigHome.
 */
#include "core/Folders.h"

#include <cstdlib>
#include <fstream>

#include "core/LogFolders.h"

namespace zelo {

namespace {
// Unset, empty and relative values all come back as "", which callers take as "use the fallback".
std::string absoluteEnv(const char* name) {
  const char* v = std::getenv(name);
  return v && v[0] == '/' ? v : "";
}

// One "XDG_DOCUMENTS_DIR="$HOME/Docs"" line of the user-dirs file.
std::string documentsFromUserDirs(const std::string& file, const std::string& home) {
  std::ifstream in(file);
  std::string line;
  const std::string key = "XDG_DOCUMENTS_DIR=";
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) != 0) continue;
    std::string v = line.substr(key.size());
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
    // With home "/home/u", "$HOME/Docs" becomes "/home/u/Docs".
    if (v.rfind("$HOME", 0) == 0) v = home + v.substr(5);
    // The first matching line decides; a relative path there ends the search with "".
    return v.empty() || v[0] != '/' ? "" : v;
  }
  return "";
}
}  // namespace

std::string XdgDataHome() {
  std::string v = absoluteEnv("XDG_DATA_HOME");
  return v.empty() ? HomeFolder() + "/.local/share" : v;
}

std::string XdgConfigHome() {
  std::string v = absoluteEnv("XDG_CONFIG_HOME");
  return v.empty() ? HomeFolder() + "/.config" : v;
}

std::string XdgDocumentsFolder() {
  if (std::string v = absoluteEnv("XDG_DOCUMENTS_DIR"); !v.empty()) return v;
  const std::string home = HomeFolder();
  if (std::string v = documentsFromUserDirs(XdgConfigHome() + "/user-dirs.dirs", home); !v.empty()) return v;
  return home + "/Documents";
}

std::string TemporaryFolder() {
  std::string v = absoluteEnv("TMPDIR");
  return v.empty() ? "/tmp" : v;
}

}  // namespace zelo
