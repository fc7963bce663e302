/*
 * Checks where a log message ends up, depending on its kind and text: the system log, the status
 * line or the application log on standard output. The fixture hooks the first two into shared
 * static lists, and StdoutCapture sends the third to a temporary file. Each test logs and then
 * searches these places for fragments. Some behaviour happens once per process, such as reporting
 * the first fatal error, so those tests run their body in a child process that reports through its
 * exit code.
 */
#include "console/VLog.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "console/ConsoleLibrary.h"
#include "core/ChannelSet.h"
#include "core/SystemLog.h"
#include "core/TnLog.h"
#include "core/UserDefaults.h"
#include "core/VLogFrontEnds.h"
#include "core/VTaskManager.h"
#include "testkit/TempDir.h"

namespace {

// What reached the system log and the status line.
struct Sinks {
  // A static inside the function is created on first use and shared by the hooks and the tests.
  // The same mutex guards both lists, since messages can arrive from several threads.
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  static std::vector<std::string>& system() {
    static std::vector<std::string> v;
    return v;
  }
  static std::vector<std::string>& status() {
    static std::vector<std::string> v;
    return v;
  }
  static void onStatus(const char* text) {
    std::lock_guard<std::mutex> lock(mutex());
    status().emplace_back(text);
  }
  static void clear() {
    std::lock_guard<std::mutex> lock(mutex());
    system().clear();
    status().clear();
  }
  // Takes the lock itself, so it must not be called with the mutex held: std::mutex cannot be
  // locked twice by one thread.
  static int count(const std::vector<std::string>& lines, const std::string& fragment) {
    std::lock_guard<std::mutex> lock(mutex());
    int n = 0;
    for (const std::string& l : lines)
      if (l.find(fragment) != std::string::npos) ++n;
    return n;
  }
};

// Standard output (where the application log writes) into a file.
class StdoutCapture {
 public:
  // Swaps descriptor 1 itself, so output is caught whichever call writes it. The flush comes
  // first, or text still buffered from before would land in the file. Closing f releases only its
  // own descriptor; descriptor 1 keeps the file open.
  StdoutCapture() {
    std::fflush(stdout);
    saved_ = dup(1);
    FILE* f = std::fopen(file_.c_str(), "w");
    dup2(fileno(f), 1);
    std::fclose(f);
  }
  // Flushes before switching back, or the last captured text would go to the real output.
  ~StdoutCapture() {
    std::fflush(stdout);
    dup2(saved_, 1);
    close(saved_);
  }
  // Returns all text since the capture began, and may be called repeatedly while it goes on.
  std::string text() {
    std::fflush(stdout);
    return testkit::readFile(file_);
  }

 private:
  // Must stay declared before file_, whose initializer uses it.
  testkit::TempDir dir_;
  std::string file_ = (dir_ / "stdout.txt").string();
  int saved_ = -1;
};

bool contains(const std::string& text, const std::string& fragment) {
  return text.find(fragment) != std::string::npos;
}

class VLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitConsoleLibrary();
    Sinks::clear();
    // The line is a view, so it is copied into a string while the lock is held.
    SetSystemLogCapture([](std::string_view line) {
      std::lock_guard<std::mutex> lock(Sinks::mutex());
      Sinks::system().emplace_back(line);
    });
    SetStatusTextHook(&Sinks::onStatus);
  }
  void TearDown() override {
    SetSystemLogCapture(nullptr);
    SetStatusTextHook(nullptr);
  }
  // A member is built before SetUp runs, so the library already starts with the temporary home.
  testkit::TempHome home_;
};

// Runs the body in a fresh process (so the once-only flags are fresh);
// it exits 0 when all its checks hold.
#define IN_FRESH_PROCESS(body)                             \
  GTEST_FLAG_SET(death_test_style, "threadsafe");          \
  EXPECT_EXIT(                                             \
      {                                                    \
        body;                                              \
        std::_Exit(::testing::Test::HasFailure() ? 1 : 0); \
      },                                                   \
      ::testing::ExitedWithCode(0), "")

}  // namespace

TEST_F(VLogTest, ErrorGoesToAllThreePlaces) {
  StdoutCapture out;
  VLog(2, "bad profile");
  // The prefix appears in the system log and on the status line, while the application log marks
  // the level with -e and keeps the bare text.
  EXPECT_EQ(Sinks::count(Sinks::system(), "ERROR: bad profile"), 1);
  EXPECT_EQ(Sinks::count(Sinks::status(), "ERROR: bad profile"), 1);
  EXPECT_TRUE(contains(out.text(), "-e bad profile\n"));
  // Kind 0x42 has the same low six bits.
  VLog(0x42, "second");
  EXPECT_EQ(Sinks::count(Sinks::status(), "ERROR: second"), 1);
}

TEST_F(VLogTest, WarningsInformationAndDebugTags) {
  StdoutCapture out;
  VLog(7, "Warning: lamp");
  VLog(1, "info text");
  VLog(8, "debug text");
  const std::string text = out.text();
  EXPECT_TRUE(contains(text, "-w Warning: lamp\n"));
  EXPECT_TRUE(contains(text, "-i info text\n"));
  EXPECT_TRUE(contains(text, "-d debug text\n"));
  EXPECT_EQ(Sinks::count(Sinks::status(), "Warning: lamp"), 1);
  // Only the warning reaches the status line; information and debug text do not.
  EXPECT_EQ(Sinks::status().size(), 1u);
  EXPECT_EQ(Sinks::count(Sinks::system(), "Log: info text"), 1);
  EXPECT_EQ(Sinks::count(Sinks::system(), "Log: debug text"), 1);

  // The level: a debug line is dropped at warning level, the warning is kept.
  TnLog::setLogLevel(kLogWarning);
  VLog(8, "dropped debug");
  // Kind 1 is information, but text beginning with "Warning:" is raised to a warning, so it passes
  // the level.
  VLog(1, "Warning: kept");
  // The level belongs to the process, not to the test, so it is put back for the tests that
  // follow.
  TnLog::setLogLevel(kLogDebug);
  EXPECT_FALSE(contains(out.text(), "dropped debug"));
  EXPECT_TRUE(contains(out.text(), "-w Warning: kept"));
}

TEST_F(VLogTest, QuietInformationReachesTheSystemLogOnlyWhileAnExceptionIsPending) {
  StdoutCapture out;
  VLog(3, "quiet one");
  // The line is missing only from the system log; the application log has it, as checked at the
  // end.
  EXPECT_EQ(Sinks::count(Sinks::system(), "quiet one"), 0);
  // An uncaught exception flags itself pending until it is taken.
  VTaskManager::instance().exceptionHandlerShouldLogException({"Boom", "test"}, kLogUncaughtExceptionMask);
  ASSERT_TRUE(FatalExceptionPending());
  VLog(3, "quiet two");
  // Taking the exception clears the pending flag, so the next quiet line stays out of the system
  // log again.
  VTaskManager::instance().checkForFatalException();
  VLog(3, "quiet three");
  EXPECT_EQ(Sinks::count(Sinks::system(), "Log: quiet two"), 1);
  EXPECT_EQ(Sinks::count(Sinks::system(), "quiet three"), 0);
  EXPECT_TRUE(contains(out.text(), "-i quiet one\n"));
}

TEST_F(VLogTest, NullEmptyAndForeignText) {
  StdoutCapture out;
  VLog(2, nullptr);
  EXPECT_EQ(Sinks::count(Sinks::system(), "!!NULL log string!!"), 1);
  EXPECT_TRUE(Sinks::status().empty());
  VLog(2, "");
  // The one line is still the placeholder for null; an empty text adds nothing.
  EXPECT_EQ(Sinks::system().size(), 1u);
  VLog(1, "\xA5 bullet and \xFF");  // not UTF-8: read as Mac OS Roman
  EXPECT_EQ(Sinks::count(Sinks::system(), "Log: \xE2\x80\xA2 bullet and "), 1);
  // The inserted name contains %d, which has to come out as it is and must not use up the argument
  // 3.
  VLogFormat(1, "file %@ at %d", "50%d.mov", 3);
  // The last byte of the inserted character is A5, the bullet in Mac OS Roman, so a wrong reading
  // would show.
  VLogFormat(1, "caf\xC3\xA9 \xE2\x86\x92 %@", "\xE6\x97\xA5");  // outside Mac OS Roman: kept
  const std::string text = out.text();
  EXPECT_TRUE(contains(text, "-i file 50%d.mov at 3\n"));
  EXPECT_TRUE(contains(text, "-i caf\xC3\xA9 \xE2\x86\x92 \xE6\x97\xA5\n"));
}

TEST_F(VLogTest, CoreFrontEndsEndHereAfterStartUp) {
  VLogPrintf(2, "profile %d missing", 12);
  EXPECT_EQ(Sinks::count(Sinks::status(), "ERROR: profile 12 missing"), 1);
  DmxChannelSet set;
  // Bits count from 0 and printed channels from 1: bits 0 to 2 become 1-3 and bit 9 becomes 10.
  set.Set(0, true);
  set.Set(1, true);
  set.Set(2, true);
  set.Set(9, true);
  VLogDmxChannelSet("Ch ", set, 1);
  EXPECT_EQ(Sinks::count(Sinks::system(), "Log: Ch 1-3, 10"), 1);
  // Repeats of a filtered kind are dropped.
  ResetVLogFlood();
  VLog(0x81, "same again");
  VLog(0x81, "same again");
  EXPECT_EQ(Sinks::count(Sinks::system(), "same again"), 1);
}

TEST_F(VLogTest, OnlyTheFirstFatalErrorReachesTheSystemLogAndStatusLine) {
  // The body is a single macro argument, so a comma outside round brackets would split it. Failed
  // checks in the child do not count in the parent directly; they turn into exit code 1, which
  // fails the test there.
  IN_FRESH_PROCESS({
    StdoutCapture out;
    VLog(6, "first fatal");
    VLog(6, "second fatal");
    EXPECT_EQ(Sinks::count(Sinks::system(), "FATAL ERROR: first fatal"), 1);
    EXPECT_EQ(Sinks::count(Sinks::status(), "FATAL ERROR: first fatal"), 1);
    EXPECT_EQ(Sinks::count(Sinks::system(), "second fatal"), 0);
    EXPECT_EQ(Sinks::count(Sinks::status(), "second fatal"), 0);
    const std::string text = out.text();
    EXPECT_TRUE(contains(text, "-e first fatal\n"));
    EXPECT_TRUE(contains(text, "-e second fatal\n"));
  });
}

TEST_F(VLogTest, RacingFatalErrorsReportOnlyOneFirst) {
  IN_FRESH_PROCESS({
    std::vector<std::thread> threads;
    std::atomic<bool> go{false};
    for (int i = 0; i < 8; ++i)
      threads.emplace_back([&go, i] {
        // Holds the threads until all eight are started, so that their calls overlap and really
        // compete to be first.
        while (!go.load()) {
        }
        // i is captured by value because the loop goes on changing it, while go is shared by
        // reference.
        VLog(0x26, ("fatal " + std::to_string(i)).c_str());
      });
    go = true;
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(Sinks::count(Sinks::system(), "FATAL ERROR:"), 1);
    EXPECT_EQ(Sinks::count(Sinks::status(), "FATAL ERROR:"), 1);
  });
}

TEST_F(VLogTest, SuppressSettingSilencesWarningsAndErrorsButNotTheFirstFatal) {
  // The setting is saved through a separate object, so the standard defaults have to be reloaded
  // before they see it. It silences the status line only: the error still reaches the system log.
  // The first fatal error is shown on the status line in spite of the setting.
  IN_FRESH_PROCESS({
    {
      zelo::UserDefaults file(zelo::UserDefaults::pathForDomain(zelo::UserDefaults::kStandardDomain));
      file.set("sSuppressVLog", zelo::Value(true));
      EXPECT_TRUE(file.synchronize());
    }
    zelo::UserDefaults::standard().reload();
    VLog(2, "bad profile");
    VLog(1, "Warning: lamp");
    EXPECT_TRUE(Sinks::status().empty());
    EXPECT_EQ(Sinks::count(Sinks::system(), "ERROR: bad profile"), 1);
    VLog(6, "fatal");
    EXPECT_EQ(Sinks::count(Sinks::status(), "FATAL ERROR: fatal"), 1);
  });
}
