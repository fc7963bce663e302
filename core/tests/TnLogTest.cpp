/*
 * Checks the application log: where its lines go, how they look, which are dropped, and the extras
 * for graphics errors and debugger detection. The LogFile tests run in a child process, because
 * opening a log can take over standard output for the whole process; the child's return value
 * names the check that failed. The LogTest cases run in this process with standard output captured
 * and a fake clock. Level, flood filter and flood switch are shared by all TnLog objects, so the
 * fixture resets them and tests undo what they switch.
 */
#include "core/TnLog.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <thread>

#include "core/LogPrintf.h"
#include "core/ProcessArguments.h"
#include "core/tests/LogTestSupport.h"
#include "testkit/TempDir.h"

namespace fs = std::filesystem;
using logtest::CaptureStdout;
using logtest::CaptureSystemLog;
using logtest::FakeWallClock;
using logtest::Lines;
using logtest::RunInChild;

namespace {

// Level 1, flood checking on, a fresh flood filter and a clock of our own.
class LogTest : public ::testing::Test {
 protected:
  // The settings are static and outlive each test. Flood checking has only a toggle, so it is read
  // first and switched only if needed. The last call writes any report still due into a capture
  // that is thrown away, so that it can't turn up among the lines of the next test.
  void SetUp() override {
    TnLog::setLogLevel(kLogDebug);
    if (TnLog::allowFlood()) TnLog::toggleAllowFlood();
    CaptureStdout discard;  // the due report of earlier tests' lines
    TnLog().checkFlood();
  }
  FakeWallClock clock_;
};

std::vector<fs::path> FilesIn(const fs::path& dir) {
  std::vector<fs::path> out;
  // With the error code, a folder that can't be opened gives an empty list instead of an
  // exception.
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) out.push_back(e.path());
  return out;
}

// Matches names such as 2024-05-01_13.45.09.txt.
const std::regex kLogFileName(R"(\d{4}-\d\d-\d\d_\d\d\.\d\d\.\d\d\.txt)");
const std::regex kStamp(R"(\d\d:\d\d:\d\d\.\d{3} )");

TEST(LogFile, OpensPerRunFileThatBecomesStandardOutput) {
  testkit::TempDir dir;
  const fs::path folder = dir / "logs" / "ZeloPlayer";  // created with its parents
  const auto r = RunInChild([&] {
    SetProcessArguments({"ZeloPlayer"});
    {
      // The inner block ends the log's life before the last printf, which is what shows that the
      // destructor restores standard output.
      TnLog log;
      log.initWithPath(folder.string(), "%s %s r%s [%d] starting up...\n", "ZeloPlayer", "1.0", "7", 42);
      log.setLoggingTag("Zelo");
      log.i("text");
      std::printf("plain printf\n");
      LogPrintf("printf-style %d\n", 5);
      if (TnLog::logFolder() != folder.string()) return 2;
    }
    std::printf("after the log\n");  // standard output is given back
    return 0;
  });
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const auto files = FilesIn(folder);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_TRUE(std::regex_match(files[0].filename().string(), kLogFileName)) << files[0];
  const auto lines = Lines(testkit::readFile(files[0]));
  ASSERT_EQ(lines.size(), 4u) << testkit::readFile(files[0]);
  // The opening message carries the time but no level letter or tag, unlike the line from log.i.
  EXPECT_TRUE(std::regex_match(
      lines[0], std::regex(R"(\d\d:\d\d:\d\d\.\d{3} ZeloPlayer 1\.0 r7 \[42\] starting up\.\.\.)")))
      << lines[0];
  EXPECT_TRUE(std::regex_match(lines[1], std::regex(R"(\d\d:\d\d:\d\d\.\d{3} -i \[Zelo\] text)")))
      << lines[1];
  // Plain printf has no time stamp, yet it lands in the file, because standard output itself was
  // redirected there.
  EXPECT_EQ(lines[2], "plain printf");
  EXPECT_TRUE(std::regex_match(lines[3], std::regex(R"(\d\d:\d\d:\d\d\.\d{3} printf-style 5)"))) << lines[3];
  EXPECT_EQ(r.out, "after the log\n");
}

struct RecordedMenu {
  std::vector<std::string> titles;
  std::vector<DebugMenuItem> items;
};

// The callbacks keep a reference to the menu, so it must outlive the hook. Titles added are the
// titles later found, which lets the second log see that "Debug" already exists.
MainMenuHook RecordingMenuHook(RecordedMenu& menu) {
  MainMenuHook hook;
  hook.hasMainMenu = [] { return true; };
  hook.hasItemTitled = [&menu](const std::string& t) {
    return std::find(menu.titles.begin(), menu.titles.end(), t) != menu.titles.end();
  };
  hook.addSubmenu = [&menu](const std::string& t, const std::vector<DebugMenuItem>& items) {
    menu.titles.push_back(t);
    menu.items = items;
  };
  return hook;
}

TEST(LogFile, DashXKeepsStandardOutputAndAddsTheDebugMenuOnce) {
  testkit::TempDir dir;
  const auto r = RunInChild([&] {
    SetProcessArguments({"ZeloPlayer", "-x"});
    RecordedMenu menu;
    SetMainMenuHook(RecordingMenuHook(menu));
    TnLog first;
    first.initWithPath(dir.path().string(), "first\n");
    TnLog second;
    second.initWithPath(dir.path().string(), "second\n");
    // Two logs were opened, but the submenu may be added once only.
    if (menu.titles != std::vector<std::string>{"Debug"}) return 2;
    const auto& items = menu.items;
    if (items.size() != 4) return 3;
    const std::vector<std::string> want = {"Log Verbose", "Log Disable Flood Checking",
                                           "Log GL Errors for 10 seconds", "Log GL Errors for 5 minutes"};
    for (size_t k = 0; k < 4; ++k) {
      if (items[k].title != want[k]) return 4;
    }
    if (items[1].key != "L" || items[1].modifiers != (kMenuCommand | kMenuControl | kMenuShift)) return 5;
    if (!items[0].key.empty() || items[0].modifiers != 0) return 6;
    // The items work on the shared state and show it.
    items[0].action();
    if (CurrentLogLevel() != kLogVerbose || !items[0].isOn()) return 7;
    items[1].action();
    if (!TnLog::allowFlood() || !items[1].isOn()) return 8;
    // Takes out the hook that refers to the local menu before the menu goes out of scope.
    SetMainMenuHook({});
    return 0;
  });
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  // With -x not even an empty log file may be left in the folder.
  EXPECT_TRUE(FilesIn(dir.path()).empty());
  const auto lines = Lines(r.out);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_NE(lines[0].find(" first"), std::string::npos);
  EXPECT_TRUE(std::regex_search(
      lines[1],
      std::regex(R"(^\d\d:\d\d:\d\d\.\d{3} -i Logging to stdout because of '-x' command-line argument$)")))
      << lines[1];
}

TEST(LogFile, NoMenuHookMeansNoDebugMenu) {
  const auto r = RunInChild([] {
    SetProcessArguments({"ZeloPlayer", "-x"});
    SetMainMenuHook({});
    TnLog log;
    log.initWithPath("/nonexistent", "hello\n");
    return TnLog::standardOutputMode() ? 0 : 2;
  });
  EXPECT_EQ(r.exitCode, 0) << r.out;
}

TEST(LogFile, UncreatableFolderFallsBackToTheStateFolder) {
  testkit::TempDir dir;
  // A regular file where a parent folder is needed makes creation fail without relying on
  // permissions, which wouldn't stop root.
  const fs::path blocker = dir.write("plain-file", "x");  // a folder can't be made below a file
  const fs::path state = dir / "state";
  const auto r = RunInChild([&] {
    SetProcessArguments({"ZeloPlayer"});
    testkit::ScopedEnv env("XDG_STATE_HOME", state.c_str());
    TnLog log;
    log.initWithPath((blocker / "ZeloPlayer").string(), "message\n");
    return 0;
  });
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const auto files = FilesIn(state / "ZeloPlayer");
  ASSERT_EQ(files.size(), 1u) << r.out << r.err;
  const auto lines = Lines(testkit::readFile(files[0]));
  ASSERT_GE(lines.size(), 2u);
  // The time stamp "hh:mm:ss.mmm " takes 13 characters; cutting it off leaves text that can be
  // compared exactly. The notice about the other folder comes before the message.
  EXPECT_EQ(lines[0].substr(13), "Logging to alternate folder '" + (state / "ZeloPlayer").string() + "'");
  EXPECT_EQ(lines[1].substr(13), "message");
}

TEST(LogFile, NothingWritableLeavesStandardOutputAndTellsTheSystemLog) {
  testkit::TempDir dir;
  const fs::path blocker = dir.write("plain-file", "x");
  const auto r = RunInChild([&] {
    SetProcessArguments({"ZeloPlayer"});
    // The fallback lies below the same plain file, so both places fail and standard output is all
    // that is left.
    testkit::ScopedEnv env("XDG_STATE_HOME", (blocker / "state").c_str());
    CaptureSystemLog syslog;
    TnLog log;
    log.initWithPath((blocker / "ZeloPlayer").string(), "still here\n");
    const auto& l = syslog.lines();
    if (l.size() != 2) return 2;
    const std::string want =
        "### Error: TnLog can't write to '" + (blocker / "ZeloPlayer").string() + "' (ERROR: ";
    // Only the start is compared, because the system's error text follows it.
    if (l[0].rfind(want, 0) != 0) return 3;
    if (l[1] != "### Logging to stdout instead") return 4;
    return 0;
  });
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // The message itself isn't lost: it goes to standard output, together with an error line that
  // names the folder.
  EXPECT_NE(r.out.find(" still here\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("-e ### Error: TnLog can't write to '" + (blocker / "ZeloPlayer").string() + "'\n"),
            std::string::npos)
      << r.out;
}

// When the log stays on standard output and that is a file or a pipe (a
// supervisor, a test harness), each line reaches it whole and at once, even
// when another writer of the same descriptor writes straight after it and the
// process then goes without flushing: a buffer filled in blocks would leave
// the lines behind, or cut one in two around the other writer's line.
TEST(LogFile, OnStandardOutputLinesReachTheDescriptorWholeAtOnce) {
  testkit::TempDir dir;
  const fs::path blocker = dir.write("plain-file", "x");
  struct Case {
    const char* name;
    std::vector<std::string> args;
  };
  const Case cases[] = {{"-x", {"ZeloPlayer", "-x"}}, {"no writable folder", {"ZeloPlayer"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = RunInChild([&] {
      SetProcessArguments(c.args);
      testkit::ScopedEnv env("XDG_STATE_HOME", (blocker / "state").c_str());
      // The system log line must show up in the same stream as the log lines, so that their order
      // can be compared.
      dup2(STDOUT_FILENO, STDERR_FILENO);  // one descriptor, as under a harness
      TnLog log;
      log.initWithPath((blocker / "ZeloPlayer").string(), "starting\n");
      LogAtLevel(kLogInfo, "[Patch] Adding fixture '%s'", "Player Layer 3");
      LogPrintf("a printf line %d\n", 1);
      SystemLogWrite("Log: written beside the log");
      // _exit skips the flushing of stdio buffers, so a line still held in a buffer would be
      // missing from the output.
      _exit(0);  // no flush on the way out
      // Never reached; it gives the lambda its int return type.
      return 0;
    });
    ASSERT_EQ(r.exitCode, 0);
    const auto lines = Lines(r.out);
    ASSERT_GE(lines.size(), 4u) << r.out;
    const size_t n = lines.size();
    EXPECT_NE(r.out.find(" starting\n"), std::string::npos) << r.out;
    // Counted from the end, because the two cases write a different number of lines before these
    // three.
    EXPECT_TRUE(lines[n - 3].ends_with(" -i [Patch] Adding fixture 'Player Layer 3'")) << r.out;
    EXPECT_TRUE(lines[n - 2].ends_with(" a printf line 1")) << r.out;
    EXPECT_EQ(lines[n - 1], "Log: written beside the log") << r.out;
  }
}

TEST(LogFile, ShowLogHandsThePathToTheViewerAsOneArgument) {
  testkit::TempDir dir;
  // The quotes, the space and the ampersand would split or change the path if it went through a
  // shell command line.
  const fs::path folder = dir / "it's \"quoted\" & spaced";
  const fs::path seen = dir / "seen.txt";
  // The script writes the number of its arguments and the first one, so "1|path" proves that the
  // path arrived in one piece.
  const fs::path viewer =
      dir.write("viewer.sh", "#!/bin/sh\nprintf '%s|%s' \"$#\" \"$1\" > \"" + seen.string() + "\"\n");
  fs::permissions(viewer, fs::perms::owner_all);
  const auto r = RunInChild([&] {
    SetProcessArguments({"ZeloPlayer"});
    SetLogViewerProgram(viewer.string());
    TnLog log;
    log.initWithPath(folder.string(), "x\n");
    log.showLogInConsole();
    // The viewer runs alongside, so this waits up to 2 s (200 times 10 ms) for its file to appear.
    for (int i = 0; i < 200 && !fs::exists(seen); ++i) usleep(10000);
    return 0;
  });
  ASSERT_EQ(r.exitCode, 0);
  const auto files = FilesIn(folder);
  ASSERT_EQ(files.size(), 1u);
  // The shell creates the file before printf fills it, so its existence isn't enough; wait for the
  // content as well.
  for (int i = 0; i < 200 && testkit::readFile(seen).empty(); ++i) usleep(10000);
  EXPECT_EQ(testkit::readFile(seen), "1|" + files[0].string());
}

TEST(LogFile, InitialLevelIsDebug) {
  // The level comes back as the child's exit code.
  const auto r = RunInChild([] { return CurrentLogLevel(); });
  EXPECT_EQ(r.exitCode, kLogDebug);
}

TEST_F(LogTest, LevelsTagsAndResults) {
  CaptureSystemLog syslog;
  CaptureStdout out;
  TnLog log;
  log.v("verbose dropped");
  log.d("debug written");
  // An unknown level leaves the old one in place.
  TnLog::setLogLevel(5);  // ignored
  EXPECT_EQ(CurrentLogLevel(), kLogDebug);
  LogAtLevel(-1, "below every level");
  // Level 7 is above the threshold, so it is written, but it has no letter to put in front.
  LogAtLevel(7, "no tag %d", 7);
  EXPECT_EQ(LogWriteLine("w", "PATCH", true, kLogWarning, "with source"), 0);
  // Dropped for its level, yet the result is 0, the same as for a written line. Missing or empty
  // text gives -2, and a line held back by the flood filter gives -1.
  EXPECT_EQ(LogWriteLine("d", nullptr, true, kLogVerbose, "below the level"), 0);
  EXPECT_EQ(LogWriteLine("d", nullptr, true, kLogDebug, ""), -2);
  EXPECT_EQ(LogWriteLine("d", nullptr, true, kLogDebug, nullptr), -2);
  TnLog::setLogLevel(kLogWarning);
  // Toggling from any other level goes to verbose, and toggling back goes to debug, not to the
  // warning level set before.
  TnLog::toggleVerbose();
  EXPECT_EQ(CurrentLogLevel(), kLogVerbose);
  bool shown = false;
  // shown starts false and becomes true only if the callback runs and is told that verbose is off.
  TnLog::toggleVerbose([&](bool on) { shown = !on; });
  EXPECT_EQ(CurrentLogLevel(), kLogDebug);
  EXPECT_TRUE(shown);

  const std::string text = out.take();
  const auto lines = Lines(text);
  ASSERT_EQ(lines.size(), 3u) << text;
  // Cutting 12 characters removes the time but keeps the space after it, so the spacing before the
  // prefix is checked too.
  EXPECT_EQ(lines[0].substr(12), " -d debug written");
  EXPECT_EQ(lines[1].substr(12), " no tag 7");
  EXPECT_EQ(lines[2].substr(12), " -w [PATCH] with source");
  EXPECT_EQ(syslog.lines(), std::vector<std::string>{"!!NULL log string!!"});
}

TEST_F(LogTest, TextsFromOutsideAreWrittenAsTheyStand) {
  CaptureStdout out;
  TnLog log;
  log.setLoggingTag("OSC");
  // This call takes finished text, not a format, so the percent signs must come through unchanged.
  LogWriteLine("i", nullptr, false, kLogInfo, "100% %s %n %d\n");  // ends with a newline: no second one
  // Here the first argument is a format, but the text put into it isn't formatted a second time.
  log.i("%s", "name %x%x%x");
  LogWriteLine(nullptr, nullptr, false, kLogInfo, "Caf\x8e \x8a");  // Mac OS Roman bytes
  // The dash and 98 letters make 99 characters. The rest of the tag and the source are cut, while
  // the message after them stays whole.
  const std::string longTag(300, 't');
  LogWriteLine(longTag.c_str(), "src", false, kLogInfo, "cut prefix");
  const std::string text = out.take();
  const auto lines = Lines(text);
  ASSERT_EQ(lines.size(), 4u) << text;
  EXPECT_EQ(lines[0].substr(13), "-i 100% %s %n %d");
  EXPECT_EQ(lines[1].substr(13), "-i [OSC] name %x%x%x");
  EXPECT_EQ(lines[2].substr(13), "Caf\xc3\xa9 \xc3\xa4");
  EXPECT_EQ(lines[3].substr(13), "-" + std::string(98, 't') + "cut prefix");  // prefix kept to 99 characters
}

TEST_F(LogTest, IdenticalLinesAreWrittenTwiceThenReported) {
  CaptureStdout out;
  EXPECT_EQ(LogWriteLine("d", nullptr, true, kLogDebug, "DMX universe 3 lost"), 0);
  EXPECT_EQ(LogWriteLine("d", nullptr, true, kLogDebug, "DMX universe 3 lost"), 0);
  FakeWallClock::advance(2);
  // The third identical line is held back and counted. The report comes with the first call more
  // than 5 s later, 2 + 4 = 6 s here, and is written ahead of that call's own line.
  EXPECT_EQ(LogWriteLine("d", nullptr, true, kLogDebug, "DMX universe 3 lost"), -1);
  FakeWallClock::advance(4);  // more than 5 s since the last report
  EXPECT_EQ(LogWriteLine("d", nullptr, true, kLogDebug, "next"), 0);
  const std::string text = out.take();
  const auto lines = Lines(text);
  ASSERT_EQ(lines.size(), 4u) << text;
  EXPECT_EQ(lines[2].substr(12), " ... Message repeated 1 times ... DMX universe 3 lost");
  EXPECT_EQ(lines[3].substr(12), " -d next");
}

TEST_F(LogTest, LinesSharingTheirStartDropFromTheFiftyFirstAndAreCounted) {
  CaptureStdout out;
  int dropped = 0;
  for (int k = 0; k < 53; ++k) {
    // Same 14-character start, different within the first 49.
    const std::string text = "render stall  " + std::to_string(1000 + k) + " frames";
    if (LogWriteLine(nullptr, nullptr, true, kLogDebug, text.c_str()) == -1) {
      ++dropped;
      EXPECT_GE(k, 50);
    }
  }
  EXPECT_EQ(dropped, 3);
  FakeWallClock::advance(6);
  TnLog().checkFlood();
  const auto lines = Lines(out.take());
  ASSERT_EQ(lines.size(), 51u);
  EXPECT_EQ(lines[50].substr(12), " ... Message repeated 3 times ... render stall  ");
}

TEST_F(LogTest, AllowingFloodDropsNothingButStillReports) {
  CaptureStdout out;
  for (int k = 0; k < 3; ++k) LogWriteLine(nullptr, nullptr, true, kLogDebug, "cue 12 fired");
  TnLog::toggleAllowFlood();
  // Two lines were written and one dropped before the switch; now all three pass, making five. The
  // report then counts just the one that was really dropped.
  for (int k = 0; k < 3; ++k) EXPECT_EQ(LogWriteLine(nullptr, nullptr, true, kLogDebug, "cue 12 fired"), 0);
  FakeWallClock::advance(6);
  LogWriteLine(nullptr, nullptr, true, kLogDebug, "after");
  // Switches flood checking back on, as the flag is shared with later tests.
  TnLog::toggleAllowFlood();
  const std::string text = out.take();
  const auto lines = Lines(text);
  ASSERT_EQ(lines.size(), 7u) << text;
  EXPECT_EQ(lines[5].substr(12), " ... Message repeated 1 times ... cue 12 fired");
}

// At namespace scope, so the lambdas below can read them without capturing anything.
unsigned gPendingGLError = 0;
bool gFullScreen = false;

TEST_F(LogTest, GraphicsErrorsOnlyInsideTheirWindow) {
  SetGLErrorReader([] { return gPendingGLError; });
  SetFullScreenModeQuery([] { return gFullScreen; });
  CaptureStdout out;
  gPendingGLError = 0x502;
  // An error is pending, but no window has been opened yet, so nothing is written.
  LogGLErrors("Outputs UI");  // no window open
  TnLog::logGLErrorsFor10seconds();
  LogGLErrors("Outputs UI");
  gFullScreen = true;
  // A null label is written as an empty one, which leaves the two spaces in the expected line.
  LogGLErrors(nullptr);
  gPendingGLError = 0;
  // Inside the window, but with no error there is nothing to log.
  LogGLErrors("quiet");
  gPendingGLError = 0x502;
  FakeWallClock::advance(11);
  LogGLErrors("closed");
  TnLog::logGLErrorsFor5minutes();
  // 299 s is still within the 300 s window; the 2 s added next close it.
  FakeWallClock::advance(299);
  LogGLErrors("long");
  FakeWallClock::advance(2);
  LogGLErrors("closed");
  SetGLErrorReader(nullptr);
  SetFullScreenModeQuery(nullptr);
  gFullScreen = false;
  const std::string text = out.take();
  const auto lines = Lines(text);
  ASSERT_EQ(lines.size(), 3u) << text;
  EXPECT_EQ(lines[0].substr(12), " -d Outputs UI glGetError 0x0502");
  EXPECT_EQ(lines[1].substr(12), " -d  glGetError 0x0502 ( isInFullScreenMode() )");
  EXPECT_EQ(lines[2].substr(12), " -d long glGetError 0x0502 ( isInFullScreenMode() )");
}

// Any process number but 0 after TracerPid means a debugger is attached. A file that can't be read
// counts as not debugged, with a note on standard output.
TEST(Debugger, TracerPidFromTheStatusFile) {
  testkit::TempDir dir;
  const auto traced = dir.write("traced", "Name:\tzelo\nTracerPid:\t4242\nUid:\t0\n");
  const auto free = dir.write("free", "Name:\tzelo\nTracerPid:\t0\n");
  EXPECT_TRUE(AmIBeingDebugged(traced.c_str()));
  EXPECT_FALSE(AmIBeingDebugged(free.c_str()));
  CaptureStdout out;
  EXPECT_FALSE(AmIBeingDebugged((dir / "missing").c_str()));
  EXPECT_NE(out.take().find("can't read"), std::string::npos);
}

}  // namespace

namespace {

TEST_F(LogTest, LinesFromManyThreadsStayWhole) {
  CaptureStdout out;
  constexpr int kThreads = 8;
  constexpr int kLines = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      TnLog log;
      log.setLoggingTag("T" + std::to_string(t));
      for (int k = 0; k < kLines; ++k) {
        // Distinct starts, so the flood filter passes every line.
        const std::string text = std::to_string(t * 1000 + k) + " player tick " + std::string(40, 'a' + t);
        // Each thread's tag, number and letter belong together: thread 3 writes "[T3]", numbers
        // from 3000 and 40 times "d". A line mixed from two threads would break the pattern.
        log.levelCheckFloodLog(kLogInfo, t % 2 == 0, text.c_str());
        LogLine(("plain " + std::to_string(t)).c_str());
      }
    });
  }
  // All threads must be done before the output is taken, or lines would be missing from the count.
  for (auto& th : threads) th.join();
  const std::string text = out.take();
  int logged = 0;
  int plain = 0;
  // The back reference asks for 39 more of the same letter, 40 in all, so a cut or mixed run
  // doesn't match.
  const std::regex whole(R"(\d\d:\d\d:\d\d\.\d{3} (-i \[T(\d)\] \d+ player tick ([a-h])\3{39}|plain \d))");
  for (const auto& line : Lines(text)) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, whole)) << line;
    if (m[2].matched) {
      ++logged;
      // Ties the letter to the digit in the tag: T0 goes with a, T7 with h.
      EXPECT_EQ(m[3].str()[0], 'a' + std::stoi(m[2]));
    } else {
      ++plain;
    }
  }
  EXPECT_EQ(logged, kThreads * kLines);
  EXPECT_EQ(plain, kThreads * kLines);
}

}  // namespace
