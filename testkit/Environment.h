#pragma once
// What a test needs of the machine (a network namespace, ffmpeg, tshark,
// root). Without it a test skips on a developer's machine, but fails under
// CI, where .ci/run sets ZELO_CI=1: a run that cannot make a namespace must
// not pass by testing nothing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace testkit {

inline constexpr const char* kCiVariable = "ZELO_CI";

inline bool RunningUnderCi() {
  const char* v = std::getenv(kCiVariable);
  return v && *v && std::strcmp(v, "0") != 0;
}

}  // namespace testkit

// Leaves the current test (or SetUp) for want of `why`: a skip, or a
// failure under CI. A statement, usable where GTEST_SKIP() is.
#define TESTKIT_SKIP_OR_FAIL(why)                                                      \
  do {                                                                                 \
    if (::testkit::RunningUnderCi()) {                                                 \
      GTEST_FAIL() << (why) << " (needed under CI: " << ::testkit::kCiVariable << ")"; \
    } else {                                                                           \
      GTEST_SKIP() << (why);                                                           \
    }                                                                                  \
  } while (0)
