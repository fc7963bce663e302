// A case that needs a process of its own runs this test program again as a
// child, with the parent's environment changed as the case needs: on Qt's
// xcb platform at an X display of its own, or with a setting read when the
// process starts.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace testkit {

struct ChildRun {
  int status = -1;     // the exit status; -1 when it did not start, was killed or ran past its limit
  std::string output;  // its standard output and error
};

// Runs /proc/self/exe with --gtest_filter=`filter` (disabled tests included)
// and the parent's environment, less the variables named in `drop` (prefixes
// of "NAME=") and those `add` sets, plus `add`. A child still running after
// `limit` is killed. For what a process reads once, when it starts (such as
// fontconfig's FONTCONFIG_FILE).
ChildRun RunSelf(const std::string& filter, const std::vector<std::string>& add,
                 const std::vector<std::string>& drop = {},
                 std::chrono::seconds limit = std::chrono::seconds(300));

// Runs /proc/self/exe as RunSelf does, under DISPLAY=`display` and
// QT_QPA_PLATFORM=xcb (the parent's own are left out). ASan's strict string
// checks are turned off (libxkbcommon-x11, Qt's keyboard set-up on xcb,
// hands strndup a name that is not NUL-terminated, which strndup allows).
ChildRun RunSelfOnXDisplay(const std::string& display, const std::string& filter,
                           const std::vector<std::string>& add, const std::vector<std::string>& drop = {},
                           std::chrono::seconds limit = std::chrono::seconds(300));

}  // namespace testkit
