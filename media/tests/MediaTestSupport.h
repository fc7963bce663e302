#pragma once
// A media root, support folder and preference store of their own for one
// test: resources in a temporary folder ($ZELO_RESOURCES_DIR), the support
// folder below a temporary home.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "app/PrefStore.h"
#include "core/tests/LogTestSupport.h"
#include "core/Prefs.h"
#include "testkit/TempDir.h"

namespace mediatest {

namespace fs = std::filesystem;

struct MediaEnv {
  testkit::TempHome home;
  testkit::TempDir resources;
  testkit::ScopedEnv resourcesEnv{"ZELO_RESOURCES_DIR", resources.path().c_str()};
  zelo::PrefStore prefs;
  fs::path root = resources / "Plugins";

  MediaEnv() {
    SetPrefsProvider(&prefs);
    fs::create_directories(root);
  }
  ~MediaEnv() { SetPrefsProvider(nullptr); }

  // A file below the media root (folders made); returns its path.
  fs::path file(const std::string& rel, const std::string& contents = "x") const {
    const fs::path p = root / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << contents;
    chmod(p.c_str(), 0644);
    return p;
  }
  fs::path support() const { return home.home() / ".local/share/Zelo"; }
};

// Standard output of a block (the log goes there). Every line passes the
// log's flood filter meanwhile: the earlier tests of the process may have
// logged the same lines.
template <typename F>
std::string CapturedLog(F&& f) {
  logtest::FloodFilterOff everyLine;
  testing::internal::CaptureStdout();
  f();
  return testing::internal::GetCapturedStdout();
}

}  // namespace mediatest
