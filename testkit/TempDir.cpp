/*
 * Provides folders and environment settings that last as long as the object holding them. TempHome
 * places its folders in a TempDir, while ScopedEnv handles a single variable. Both save old values
 * as optionals, so a variable that was unset is removed again rather than left empty.
 */
#include "testkit/TempDir.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

namespace testkit {

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "zelo-test-XXXXXX").string();
  // mkdtemp fills in the X characters in place, so tmpl then holds the real name.
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // A test may have taken away rights on the top folder, which would stop its contents from being
  // removed. The error code keeps the destructor from throwing.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path_, ec);
}

std::filesystem::path TempDir::write(const std::string& name, const std::string& contents) const {
  auto p = path_ / name;
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << contents;
  return p;
}

static std::optional<std::string> getEnv(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  return v ? std::optional<std::string>(v) : std::nullopt;
}

static void restoreEnv(const std::string& name, const std::optional<std::string>& v) {
  if (v)
    setenv(name.c_str(), v->c_str(), 1);
  else
    unsetenv(name.c_str());
}

TempHome::TempHome() {
  const std::pair<const char*, const char*> vars[] = {
      {"HOME", ""},
      {"XDG_CONFIG_HOME", ".config"},
      {"XDG_STATE_HOME", ".local/state"},
      {"XDG_CACHE_HOME", ".cache"},
      {"XDG_DATA_HOME", ".local/share"},
  };
  for (auto [name, sub] : vars) {
    saved_[name] = getEnv(name);
    auto p = dir_.path() / sub;
    std::filesystem::create_directories(p);
    setenv(name, p.c_str(), 1);
  }
}

TempHome::~TempHome() {
  // This runs before dir_ is destroyed, so the variables are restored before the folder
  // disappears.
  for (auto& [name, v] : saved_) restoreEnv(name, v);
}

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The old value is read in the initializer list, before the body changes it. A null value unsets
// the variable.
ScopedEnv::ScopedEnv(const char* name, const char* value) : name_(name), old_(getEnv(name)) {
  if (value)
    setenv(name, value, 1);
  else
    unsetenv(name);
}

ScopedEnv::~ScopedEnv() { restoreEnv(name_, old_); }

}  // namespace testkit
