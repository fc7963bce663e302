// A case that needs an X display of its own runs this test program again as
// a child on Qt's xcb platform at that display, with the parent's
// environment minus what would point it elsewhere.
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
// under DISPLAY=`display` and QT_QPA_PLATFORM=xcb. The parent's variables
// named in `drop` (prefixes of "NAME=") are left out, and so are its DISPLAY,
// QT_QPA_PLATFORM and every variable `add` sets; ASan's strict string checks
// are turned off (libxkbcommon-x11, Qt's keyboard set-up on xcb, hands
// strndup a name that is not NUL-terminated, which strndup allows). A child
// still running after `limit` is killed.
ChildRun RunSelfOnXDisplay(const std::string& display, const std::string& filter,
                           const std::vector<std::string>& add, const std::vector<std::string>& drop = {},
                           std::chrono::seconds limit = std::chrono::seconds(300));

}  // namespace testkit
