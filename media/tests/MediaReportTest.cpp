// The scan report: names are written as they stand unless they hold control
// characters, which are escaped so that a name is always one line.
#include "media/MediaReport.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <sstream>
#include <thread>

#include "media/MediaScan.h"
#include "media/tests/MediaTestSupport.h"
#include "testkit/WaitFor.h"

namespace fs = std::filesystem;
using namespace zelo;
using mediatest::CapturedLog;
using mediatest::MediaEnv;

namespace {

TEST(MediaReportText, ControlCharactersAreEscapedAndNothingElse) {
  struct Case {
    std::string name, written;
  } cases[] = {
      {"005.plain name.mov", "005.plain name.mov"},
      {"005.caf\xC3\xA9 \\ [x].mov", "005.caf\xC3\xA9 \\ [x].mov"},  // UTF-8 and a backslash stay
      {"005.two\nlines.mov", "005.two\\nlines.mov"},
      {"a\rb\tc", "a\\rb\\tc"},
      {std::string("\x1b[2J\x7f\0z", 7), "\\x1b[2J\\x7f\\x00z"},
      {"next\xC2\x85line \xC2\xA0", "next\\u0085line \xC2\xA0"},  // NEL is a C1 control, NBSP is not
  };
  for (const Case& c : cases) EXPECT_EQ(ReportText(c.name), c.written) << c.written;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(MediaReport, ANameWithALineBreakIsOneLine) {
  MediaEnv env;
  env.file("001.Clips/005.two\nlines.mov");
  env.file("001.Clips/006.plain name.mov");
  env.file("001.Clips/007.a.mov");
  env.file("001.Clips/007.b\n  [001:099] Video: forged.mov");
  env.file("001.Clips/008.back\rspace\t.mov");
  CapturedLog([&] { ScanMediaLibraryAt(0, env.root.string()); });
  const std::string report = testkit::readFile(env.support() / "Media_Report.txt");
  const std::vector<std::string> lines = Lines(report);
  auto has = [&](const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  };
  EXPECT_TRUE(has("  [001:005] Video: 005.two\\nlines.mov")) << report;
  EXPECT_TRUE(has("  [001:006] Video: 006.plain name.mov")) << report;
  EXPECT_TRUE(has("  [001:008] Video: 008.back\\rspace\\t.mov")) << report;
  EXPECT_TRUE(has("    Conflict 1: 007.b\\n  [001:099] Video: forged.mov")) << report;
  EXPECT_FALSE(has("  [001:099] Video: forged.mov")) << report;
  for (const std::string& line : lines) {
    EXPECT_EQ(line.find('\r'), std::string::npos) << line;
    EXPECT_NE(line.rfind("lines.mov", 0), 0u) << report;
  }
}

// The walk makes a file reference of every entry that is not a folder, so a
// FIFO and links to devices are listed as media, as files are. The scan
// only looks at their names and their status: it never waits on a FIFO
// that has no writer.
TEST(MediaReport, FifosAndDeviceLinksAreListedAndTheScanEnds) {
  MediaEnv env;
  const fs::path fifo = env.root / "001.Clips/002.pipe.mov";
  fs::create_directories(fifo.parent_path());
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  fs::create_symlink("/dev/zero", env.root / "001.Clips/003.zero.mov");
  fs::create_symlink("/proc/self/mem", env.root / "001.Clips/004.mem.mov");
  fs::create_symlink("/dev/zero", env.root / "Zero alias");  // an alias must lead to a folder
  std::atomic<bool> done = false;
  std::thread scan([&] {
    CapturedLog([&] { ScanMediaLibraryAt(0, env.root.string()); });
    done = true;
  });
  const bool ended = testkit::WaitFor([&] { return done.load(); });
  if (!ended) close(open(fifo.c_str(), O_WRONLY | O_NONBLOCK));  // lets a blocked open go
  scan.join();
  ASSERT_TRUE(ended) << "the scan waited on the FIFO";
  const std::string report = testkit::readFile(env.support() / "Media_Report.txt");
  for (const char* line : {"  [001:002] Video: 002.pipe.mov\n", "  [001:003] Video: 003.zero.mov\n",
                           "  [001:004] Video: 004.mem.mov\n"})
    EXPECT_NE(report.find(line), std::string::npos) << line << report;
  EXPECT_EQ(report.find("Zero alias"), std::string::npos) << report;
}

}  // namespace
