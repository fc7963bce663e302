/*
 * Runs real commands and real failures to check the shell runner, the exception logger and the
 * facts about thread, sandbox and home folder. The task manager keeps state for the whole process,
 * so tests that change or depend on it run in a child made by RunInChild. The child's body returns
 * 0 for success or a number naming the check that failed, and the parent then examines the exit
 * code, signal and captured output.
 */
#include "core/VTaskManager.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <stdexcept>
#include <thread>

#include "core/TnLog.h"
#include "core/tests/LogTestSupport.h"
#include "testkit/Environment.h"

using logtest::CaptureStdout;
using logtest::CaptureSystemLog;
using logtest::Lines;
using logtest::RunInChild;

namespace {

// With no children waitpid fails with ECHILD. A running child gives 0 and an ended but uncollected
// one gives its pid, so both make this false. It looks at the whole test process, so a child
// started elsewhere counts too.
bool NoChildLeft() {
  int status = 0;
  return waitpid(-1, &status, WNOHANG) == -1 && errno == ECHILD;
}

TEST(ShellCommand, OutputArgumentsAndBigOutputs) {
  EXPECT_EQ(VTaskManager::unixShellCommand("/bin/echo", "hello"), "hello\n");
  // Two spaces separate arguments and a single space belongs to the argument, so "two words"
  // arrives whole. printf repeats its format for each further argument, which gives two lines.
  EXPECT_EQ(VTaskManager::unixShellCommand("/usr/bin/printf", "[%s]\\n  -a  two words"),
            "[-a]\n[two words]\n");
  EXPECT_EQ(VTaskManager::unixShellCommand("/bin/echo", ""), "\n");  // no argument at all
  // Far more than a pipe holds: read while the command runs.
  const std::string zeros = VTaskManager::unixShellCommand("/usr/bin/head", "-c  204800  /dev/zero");
  EXPECT_EQ(zeros.size(), 204800u);
  // printf turns the octal escape into byte 0x8E, which is é in Mac OS Roman; the result comes
  // back as UTF-8.
  EXPECT_EQ(VTaskManager::unixShellCommand("/usr/bin/printf", "caf\\216"), "caf\xc3\xa9");  // Mac OS Roman
  EXPECT_TRUE(NoChildLeft());
}

TEST(ShellCommand, TimeOutStopsAndReapsTheCommand) {
  CaptureStdout out;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(VTaskManager::unixShellCommand("/bin/sleep", "5"), "");
  const auto took = std::chrono::steady_clock::now() - start;
  const std::string text = out.take();
  // The limit is well below the five seconds of the sleep, so the test fails if the command is
  // simply allowed to finish.
  EXPECT_LT(took, std::chrono::milliseconds(2500));
  EXPECT_NE(text.find("-e ERROR, shell command timed out: /bin/sleep 5\n"), std::string::npos) << text;
  EXPECT_TRUE(NoChildLeft());
  // A command that ignores the polite signals is killed.
  CaptureStdout out2;
  // The script holds single spaces only, so it stays one argument after -c. The empty trap makes
  // the shell ignore INT and TERM, and the sleep it starts inherits that.
  EXPECT_EQ(VTaskManager::unixShellCommand("/bin/sh", "-c  trap '' INT TERM; sleep 5"), "");
  out2.take();
  EXPECT_TRUE(NoChildLeft());
}

TEST(ShellCommand, MissingProgramGoesToTheSystemLog) {
  CaptureSystemLog syslog;
  EXPECT_EQ(VTaskManager::unixShellCommand("/nonexistent/tool", "-v"), "");
  ASSERT_EQ(syslog.lines().size(), 1u);
  // rfind with position 0 tests for a prefix, so the wording after the command line is left open.
  EXPECT_EQ(syslog.lines()[0].rfind("!!!!!!!! ERROR, shell command threw exception: /nonexistent/tool -v", 0),
            0u);
}

TEST(ExceptionLogger, UncaughtExceptionIsLoggedWithATrace) {
  // An uncaught exception ends the process with SIGABRT, so it has to happen in a child. The
  // message is looked for on standard output and the trace on standard error.
  const auto r = RunInChild([] {
    VTaskManager::instance().installExceptionLogger();
    // Nothing above a thread's body catches: this is what terminate sees.
    std::thread([] { throw std::runtime_error("media file vanished"); }).join();
    return 0;
  });
  EXPECT_EQ(r.signal, SIGABRT);
  EXPECT_NE(
      r.out.find(
          "-e !!!!!!!!!!!!!! ERROR uncaught exception: std::runtime_error, reason: media file vanished\n"),
      std::string::npos)
      << r.out;
  EXPECT_NE(r.err.find("end doBacktrace size"), std::string::npos);
}

TEST(ExceptionLogger, CaughtExceptionsNeedTheDeveloperMaskAndAreRateLimited) {
  const auto r = RunInChild([] {
    logtest::FakeWallClock clock;
    VTaskManager& tm = VTaskManager::instance();
    tm.installExceptionLogger();
    if (tm.exceptionMask() != kDefaultExceptionMask) return 2;
    // Under the default mask a caught exception leaves no output, which the parent checks by
    // searching for this text.
    tm.reportCaughtException(std::logic_error("not reported"));

    // USER and the developer name are set to match before the logger is installed again, and the
    // mask is checked after that.
    testkit::ScopedEnv user("USER", "showdev");
    VTaskManager::setDeveloperUserName("showdev");
    tm.installExceptionLogger();
    if (tm.exceptionMask() != kDeveloperExceptionMask) return 3;
    // Joining before the loop makes the worker's report the first one counted, so cue 1 to cue 8
    // are counts 2 to 9 and cue 9 is the tenth.
    std::thread([&] { tm.reportCaughtException(std::out_of_range("worker")); }).join();
    for (int k = 1; k <= 11; ++k) {
      tm.reportCaughtException(std::out_of_range("cue " + std::to_string(k)));
      logtest::FakeWallClock::advance(1);
    }
    // Together with the last step of the loop, 302 s have passed since cue 11, which is beyond the
    // 300 s window.
    logtest::FakeWallClock::advance(301);
    tm.reportCaughtException(std::out_of_range("after a quiet spell"));
    return tm.checkForFatalException() ? 4 : 0;  // caught exceptions are never fatal
  });
  ASSERT_EQ(r.exitCode, 0) << r.out;
  std::vector<std::string> reasons;
  for (const auto& line : Lines(r.out)) {
    if (line.find("-e ERROR: cue") != std::string::npos ||
        line.find("-e ERROR: after") != std::string::npos ||
        line.find("-e ERROR: worker") != std::string::npos)
      reasons.push_back(line.substr(line.find("ERROR: ") + 7));
  }
  EXPECT_EQ(r.out.find("not reported"), std::string::npos);
  EXPECT_NE(r.out.find("-e ERROR: Caught non-fatal exception 'std::out_of_range' in other thread"),
            std::string::npos);
  EXPECT_NE(r.out.find("-e ERROR: Caught non-fatal exception 'std::out_of_range' in main thread"),
            std::string::npos);
  // Counts 1 to 9 are logged, the tenth and later within 300 s of the previous
  // are not, the one after a quiet spell is.
  const std::vector<std::string> want = {"worker", "cue 1", "cue 2", "cue 3", "cue 4",
                                         "cue 5",  "cue 6", "cue 7", "cue 8", "after a quiet spell"};
  EXPECT_EQ(reasons, want) << r.out;
}

TEST(ExceptionLogger, FatalFlagAnswersYesOnce) {
  const auto r = RunInChild([] {
    VTaskManager& tm = VTaskManager::instance();
    if (tm.checkForFatalException()) return 2;
    // This report raises the flag and the first check clears it, so the second one answers no.
    tm.exceptionHandlerShouldLogException({"NSUncaughtRuntimeErrorException", "bad"},
                                          kLogUncaughtRuntimeErrorMask);
    if (!tm.checkForFatalException()) return 3;
    if (tm.checkForFatalException()) return 4;
    tm.exceptionHandlerShouldLogException({"std::bad_alloc", "again"}, kLogUncaughtExceptionMask);
    if (tm.checkForFatalException()) return 5;
    return 0;
  });
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_NE(
      r.out.find("!!!!!!!!!!!!!! ERROR uncaught exception: NSUncaughtRuntimeErrorException, reason: bad"),
      std::string::npos);
  EXPECT_EQ(r.out.find("again"), std::string::npos);  // neither top level nor a runtime error
}

TEST(ExceptionLogger, StackTraceOfTheCurrentThread) {
  const auto r = RunInChild([] {
    CaptureSystemLog syslog;
    // A null argument means the calling thread. The frames go to standard output, one per line and
    // at most 40, and the closing line with the size goes to the system log.
    VTaskManager::instance().printStackTrace(nullptr);
    const auto& l = syslog.lines();
    return (l.size() == 1 && l[0].rfind("end doBacktrace size ", 0) == 0) ? 0 : 2;
  });
  EXPECT_EQ(r.exitCode, 0);
  const auto frames = Lines(r.out).size();
  EXPECT_GT(frames, 0u);
  EXPECT_LE(frames, 40u);
}

TEST(TaskManager, MainThreadAndSandbox) {
  const auto r = RunInChild([] {
    // The manager is first created on a thread that then ends, so the child's own first thread
    // does not count as main. Creating a second manager must not change that.
    std::thread([] { VTaskManager::instance(); }).join();  // the first creator is the main thread
    if (IsMainThread()) return 2;
    VTaskManager second;
    if (IsMainThread()) return 3;  // set once
    return 0;
  });
  EXPECT_EQ(r.exitCode, 0);

  testkit::TempDir home;
  const auto s = RunInChild([&] {
    // A child starts without a remembered answer. HOME and the log level are set before the first
    // call, because the line is written once however often the question is asked.
    testkit::ScopedEnv env("HOME", home.path().c_str());
    TnLog::setLogLevel(kLogVerbose);
    return IsSandboxed() && IsSandboxed() ? 0 : 2;
  });
  EXPECT_EQ(s.exitCode, 0);
  const auto lines = Lines(s.out);
  ASSERT_EQ(lines.size(), 1u) << s.out;  // computed once
  EXPECT_NE(lines[0].find("-i running in sandbox "), std::string::npos);
  EXPECT_NE(lines[0].find(" vs. " + home.path().string()), std::string::npos);
}

TEST(TaskManager, MissingUserEntryFallsBackToHome) {
  if (getuid() != 0) TESTKIT_SKIP_OR_FAIL("needs root to switch to a uid without a user entry");
  const auto r = RunInChild([] {
    testkit::ScopedEnv env("HOME", "/srv/show");
    // Root that gives up its uid this way cannot get it back, so the switch is made in a child.
    if (setuid(54321) != 0) return 2;
    return RealHomeFolder() == "/srv/show" ? 0 : 3;
  });
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_NE(r.out.find("RealHomeFolder: no user database entry for uid 54321"), std::string::npos) << r.out;
}

}  // namespace
