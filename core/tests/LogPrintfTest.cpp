/*
 * Checks the text the logging functions put on standard output and where the log file is created.
 * Output is collected through descriptor 1, split into lines and compared after the time stamp,
 * whose digits change from run to run. Work that aborts, or that changes the process arguments,
 * the environment or the target of the log, runs in a forked child, and the parent then examines
 * its exit code, signal and files.
 */
#include "core/LogPrintf.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <regex>

#include "core/ProcessArguments.h"
#include "core/tests/LogTestSupport.h"

namespace fs = std::filesystem;
using logtest::CaptureStdout;
using logtest::HasTimeStamp;
using logtest::Lines;
using logtest::RunInChild;

namespace {

TEST(LogPrintf, CutsAtItsBufferAndAddsNoNewline) {
  CaptureStdout out;
  const std::string huge(6000, 'a');
  LogPrintf("%s", huge.c_str());
  // The percent signs in the argument must come out as text, since only the format string is
  // interpreted.
  LogPrintf("second %s\n", "100% literal %d");
  LogLine("line without newline");
  LogLine(nullptr);
  const std::string text = out.take();
  const auto lines = Lines(text);
  ASSERT_EQ(lines.size(), 2u) << text.size();
  // Both LogPrintf stamps share one line; the first text is cut at 4999.
  ASSERT_TRUE(HasTimeStamp(lines[0]));
  EXPECT_EQ(lines[0].substr(13, 4999), std::string(4999, 'a'));
  const std::string rest = lines[0].substr(13 + 4999);
  EXPECT_TRUE(HasTimeStamp(rest)) << rest;
  EXPECT_EQ(rest.substr(13), "second 100% literal %d");
  // Cutting at 12 and not 13 keeps the space after the stamp in the comparison. The null line
  // before it left no line behind, as the count of two shows.
  EXPECT_EQ(lines[1].substr(12), " line without newline");
}

TEST(LogPrintf, DebugLinesAndRequire) {
  CaptureStdout out;
  LogDebugAt("tag", __FILE__, __LINE__, "fixture %@ at %d", std::string("Spot 1"), 3);
  SetLogDebugEnabled(false);
  LogDebugAt("tag", __FILE__, __LINE__, "not written");
  LogDebugCString("tag", __FILE__, __LINE__, "not written %d", 1);
  SetLogDebugEnabled(true);
  LogDebugCString("tag", __FILE__, __LINE__, "Mac %s", "\x8a");  // Mac OS Roman 'ä'
  // With aborting off, a failed requirement is only logged and the test process lives on to read
  // it. The setting is put back because the child below inherits it and is expected to abort.
  SetRequireAborts(false);
  RequireFailed("tag", "count > 0", 12);
  SetRequireAborts(true);
  const std::string text = out.take();
  const auto lines = Lines(text);
  // Two of the five calls were made while debug output was disabled.
  ASSERT_EQ(lines.size(), 3u) << text;
  const std::regex debugLine(R"(\d\d:\d\d:\d\d\.\d{3}D (.*))");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(lines[0], m, debugLine)) << lines[0];
  EXPECT_EQ(m[1], "fixture Spot 1 at 3");
  ASSERT_TRUE(std::regex_match(lines[1], m, debugLine));
  EXPECT_EQ(m[1], "Mac \xc3\xa4");
  ASSERT_TRUE(std::regex_match(lines[2], m, debugLine));
  EXPECT_EQ(m[1], "Failed, requires 'count > 0'");

  const auto r = RunInChild([] {
    RequireFailed("tag", "ptr != nullptr", 7);
    return 0;
  });
  EXPECT_EQ(r.signal, SIGABRT);
  EXPECT_NE(r.out.find("D Failed, requires 'ptr != nullptr'"), std::string::npos) << r.out;
}

TEST(ZeloPrintfLog, OpensItsFileOrTheAlternateFolder) {
  testkit::TempDir dir;
  // A regular file standing where a folder is needed: nothing can be created below it, whatever
  // the user's rights, so the log has to turn to the alternate folder.
  const fs::path blocker = dir.write("plain-file", "x");
  const fs::path state = dir / "state";
  const auto r = RunInChild([&] {
    SetProcessArguments({"meshbake"});
    testkit::ScopedEnv env("XDG_STATE_HOME", state.c_str());
    {
      // The scope destroys the first log before the second is set up, so the two lines land in
      // different files.
      ZeloPrintfLog log;
      if (!log.initWithPath((dir / "ok").string())) return 2;
      LogLine("into the file");
    }
    ZeloPrintfLog alternate;
    if (!alternate.initWithPath((blocker / "Tools").string())) return 3;
    LogLine("into the alternate file");
    return 0;
  });
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The folder must hold exactly one entry, which lets the next check take the first entry as the
  // log file.
  ASSERT_EQ(std::distance(fs::directory_iterator(dir / "ok"), fs::directory_iterator()), 1);
  EXPECT_NE(testkit::readFile(fs::directory_iterator(dir / "ok")->path()).find(" into the file\n"),
            std::string::npos);
  ASSERT_TRUE(fs::is_directory(state / "Tools"));
  const auto lines = Lines(testkit::readFile(fs::directory_iterator(state / "Tools")->path()));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].substr(13),
            "!!!! Error: Logging to alternate folder '" + (state / "Tools").string() + "'");
  EXPECT_EQ(lines[1].substr(13), "into the alternate file");

  const auto x = RunInChild([&] {
    SetProcessArguments({"meshbake", "-x"});
    ZeloPrintfLog log;
    // A false result is the expected one here, so it is turned into exit code 0.
    return log.initWithPath((dir / "x").string()) ? 2 : 0;
  });
  EXPECT_EQ(x.exitCode, 0);
  EXPECT_FALSE(fs::exists(dir / "x"));
  EXPECT_NE(x.out.find(" Logging to stdout because of '-x' command-line argument\n"), std::string::npos);
}

}  // namespace
