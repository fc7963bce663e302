// The running program under what a show's worst night brings, from outside:
// an OSC flood from three senders mixed with bundles of 3,000 messages, a
// show of very many scenes, a quit signal while such a show is being saved,
// and a small show whose 1,300 value-range archives are one object stored
// once in the file.
//
// Memory is read from /proc. The sanitizers' quarantine keeps freed memory
// back for a while; it is turned off for these runs (and released to the
// system quickly), so that what is measured is the program's own.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdio>
#include <fstream>
#include <thread>
#include <vector>

#include "app/tests/MainRoadFixture.h"
#include "core/AtomicFile.h"

namespace {

using namespace mainroad;
using std::chrono::milliseconds;
using std::chrono::seconds;

const std::string kLeanMemory =
    "ASAN_OPTIONS=detect_leaks=0:quarantine_size_mb=0:thread_local_quarantine_size_kb=0:"
    "allocator_release_to_os_interval_ms=100";

// A field of /proc/<pid>/status in kB ("VmRSS", "VmHWM"); -1 when unreadable.
long StatusKb(pid_t pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
  return -1;
}

// Resident memory once it has stood within 2 MB for 3 s (sampled every
// half second, for at most a minute): the work a program does once after
// start-up and after its first take (its windows' surfaces, the renderer's
// threads) comes late on a loaded machine and must not count as the flood's.
long SettledRssKb(pid_t pid) {
  std::vector<long> recent;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (true) {
    recent.push_back(StatusKb(pid, "VmRSS"));
    if (recent.size() > 7) recent.erase(recent.begin());
    const auto [low, high] = std::minmax_element(recent.begin(), recent.end());
    if ((recent.size() == 7 && *high - *low <= 2 * 1024) || std::chrono::steady_clock::now() > end)
      return recent.back();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
}

long Count(const std::string& text, const std::string& what) {
  long n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

// Sanitized builds run several times slower: the large show is smaller
// there, so that the test ends within ctest's limit; the benchmark and an
// optimised build run the full size.
#if defined(__SANITIZE_ADDRESS__)
constexpr int kLargeShowScenes = 20000;
#else
constexpr int kLargeShowScenes = 200000;
#endif

class MainRoadHold : public MainRoad {
 protected:
  // The demo show again, with the tool's options for large shows.
  void remakeShow(std::vector<std::string> options) {
    std::vector<std::string> cmd = {"python3", EnvOr("ZELO_SOURCE_DIR", ".") + "/tools/make_demo_show.py",
                                    (work / "Demo").string()};
    cmd.insert(cmd.end(), options.begin(), options.end());
    ASSERT_EQ(RunCommand(cmd), 0);
  }

  void runOnValueRanges(const char* kind, long* peakKb);

  // The working copy as the test reads it; null when unreadable.
  zelo::Value readWorkingCopy() const {
    return zelo::readPropertyListFile(workingCopy()).value_or(zelo::Value());
  }
};

// Three senders flood port 9000 at full rate, one datagram in fifty a
// bundle of 3,000 messages. Resident memory stays within 64 MB of where it
// was and comes back to within 32 MB; the drops are logged at most once a
// second; a take sent a second after the flood is taken.
TEST_F(MainRoadHold, AnOscFloodCostsBoundedMemoryAndTheTakeAfterItIsTaken) {
  const int floodSeconds = std::stoi(EnvOr("ZELO_TEST_FLOOD_SECONDS", "60"));
  Udp feedback(kOscFeedbackPort);
  ASSERT_TRUE(feedback.bound());
  auto p = start({show().string()}, {kLeanMemory});
  ASSERT_TRUE(p->waitForLog("_osc._udp port 9000", seconds(60))) << p->log();
  Udp tx;
  ASSERT_TRUE(HasOsc(SendOscUntilSeen(tx, feedback, "/zp/go/3", "/zp/clip/3"), "/zp/clip/3", "1.000000"))
      << p->log();
  const long before = SettledRssKb(p->pid());
  ASSERT_GT(before, 0);

  Bytes bundle = {'#', 'b', 'u', 'n', 'd', 'l', 'e', 0, 0, 0, 0, 0, 0, 0, 0, 1};
  for (int i = 0; i < 3000; ++i) {
    const Bytes m = OscMessage("/zp/f", i);                     // 20 bytes with its size: 60,016 in all
    bundle.insert(bundle.end(), {0, 0, 0, uint8_t(m.size())});  // the element's size, big-endian
    bundle.insert(bundle.end(), m.begin(), m.end());
  }
  std::atomic<bool> flooding{true};
  std::atomic<long> sent{0};
  std::vector<std::thread> senders;
  for (int s = 0; s < 3; ++s) {
    senders.emplace_back([&, s] {
      Udp out;
      const Bytes small = OscMessage("/zp/flood", s);
      long n = 0;
      while (flooding) {
        out.send(kOscPort, ++n % 50 == 0 ? bundle : small);
      }
      sent += n;
    });
  }
  long most = before;
  const auto end = Clock::now() + seconds(floodSeconds);
  while (Clock::now() < end) {
    most = std::max(most, StatusKb(p->pid(), "VmRSS"));
    std::this_thread::sleep_for(milliseconds(100));
  }
  flooding = false;
  for (auto& t : senders) t.join();
  ASSERT_TRUE(p->alive()) << p->log();
  EXPECT_LE(most - before, 64 * 1024)
      << "resident kB before " << before << ", most during the flood " << most;
  std::printf("flood: %ld datagrams sent in %d s; resident kB %ld before, at most %ld during\n", long(sent),
              floodSeconds, before, most);

  // A second after the flood, the take.
  std::this_thread::sleep_for(seconds(1));
  tx.send(kOscPort, OscMessage("/zp/go/1"));
  bool taken = false;
  const auto takeEnd = Clock::now() + seconds(60);
  while (!taken && Clock::now() < takeEnd)
    taken = HasOsc(feedback.receiveOsc(milliseconds(500)), "/zp/clip/1", "1.000000");
  EXPECT_TRUE(taken) << p->log();

  // Memory comes back.
  long now = StatusKb(p->pid(), "VmRSS");
  const auto settleEnd = Clock::now() + seconds(60);
  while (now - before > 32 * 1024 && Clock::now() < settleEnd) {
    std::this_thread::sleep_for(milliseconds(250));
    now = StatusKb(p->pid(), "VmRSS");
  }
  EXPECT_LE(now - before, 32 * 1024) << "resident kB before " << before << ", after " << now;
  std::printf("flood: resident kB %ld after\n", now);

  const std::string log = p->log();
  const long lines =
      Count(log, "OSC input: dropped a datagram") + Count(log, "OSC input: dropped the messages");
  EXPECT_GE(lines, 1) << "sent " << sent << " datagrams\n"
                      << log.substr(log.size() > 20000 ? log.size() - 20000 : 0);
  // Two kinds of drop, each at most once a second (and its first).
  EXPECT_LE(lines, 2 * (floodSeconds + 10)) << log.substr(log.size() > 20000 ? log.size() - 20000 : 0);
  quitCleanly(*p);
}

// A show of very many scenes loads, its last scene is taken, and SIGTERM
// ends the program with status 0, leaving the working copy whole.
TEST_F(MainRoadHold, AShowOfManyScenesLoadsAndQuitsCleanly) {
  remakeShow({"--extra-scenes", std::to_string(kLargeShowScenes)});
  Udp feedback(kOscFeedbackPort);
  ASSERT_TRUE(feedback.bound());
  auto p = start({show().string()});
  ASSERT_TRUE(p->waitForLog("_osc._udp port 9000", seconds(400))) << p->log();
  Udp tx;
  // The last scene's cue, in hundredths from 101.00 (the tool's numbering).
  const int hundredths = 10100 + kLargeShowScenes - 1;
  static_assert((10100 + kLargeShowScenes - 1) % 10 != 0, "written without a dropped trailing zero");
  const std::string last = std::to_string(hundredths / 100) + "." + std::to_string(hundredths % 100);
  EXPECT_TRUE(HasOsc(SendOscUntilSeen(tx, feedback, "/zp/go/" + last, "/zp/clip/" + last), "/zp/clip/" + last,
                     "1.000000"))
      << p->log();
  quitCleanly(*p);
  const zelo::Value kept = readWorkingCopy();
  EXPECT_EQ(kept["Data"]["ScenesMain"].size(), size_t(4 + kLargeShowScenes));
}

// SIGTERM while the working copy of a large show is being written: the
// program ends with status 0 once that save is done, without loading the
// rest; the show file is untouched and the working copy is the whole show.
TEST_F(MainRoadHold, SigtermDuringTheSaveOfALargeShowEndsOnceTheSaveIsDone) {
  remakeShow({"--extra-scenes", std::to_string(kLargeShowScenes)});
  const std::string authored = testkit::readFile(show());
  auto p = std::make_unique<Program>(home(), resources(), std::vector<std::string>{show().string()});
  ASSERT_TRUE(p->started());
  // The opened show's working copy is written right after the file was read.
  ASSERT_TRUE(p->waitForLog("Saving show to autosave file", seconds(400))) << p->log();
  const auto signalled = Clock::now();
  EXPECT_EQ(p->terminate(), 0) << p->log();
  const double seconds = std::chrono::duration<double>(Clock::now() - signalled).count();
  const std::string log = p->log();
  ExpectInOrder(log, {"Saving show to autosave file", "Success writing to autosave file", "## quit signalled",
                      "received SIGTERM signal", "ZeloPlayer ran"});
  EXPECT_EQ(ErrorLines(log), "");
  RecordProperty("seconds_from_signal_to_exit", std::to_string(seconds));
  EXPECT_EQ(testkit::readFile(show()), authored) << "the show file is untouched";
  const zelo::Value kept = readWorkingCopy();
  EXPECT_EQ(kept["Data"]["ScenesMain"].size(), size_t(4 + kLargeShowScenes));
  const zelo::Value file = zelo::readPropertyListFile(show()).value_or(zelo::Value());
  EXPECT_EQ(kept["Data"]["ScenesMain"], file["Data"]["ScenesMain"]);
}

// The show of one test below: the demo with 1,300 value-range archives,
// each a small one of its own ("small") or all one 420 KB object stored
// once in the file ("shared"). Started on it (with no working copy left),
// the program has loaded it, written its working copy and opened its OSC
// port before the run is measured and quit.
//
// The peak is the largest anonymous resident memory seen from the start
// until the load is logged done, sampled every 20 ms. The show's output
// screens are set up after that and add 100 to 150 MB of buffers, sooner or
// later with the machine's load, so that a peak read once the program has
// gone on running tells the time more than the show.
void MainRoadHold::runOnValueRanges(const char* kind, long* peakKb) {
  remakeShow({"--value-ranges", kind});
  fs::remove(workingCopy());
  auto p = std::make_unique<Program>(home(), resources(), std::vector<std::string>{show().string()},
                                     std::vector<std::string>{kLeanMemory});
  ASSERT_TRUE(p->started());
  long peak = -1;
  const auto end = Clock::now() + seconds(240);
  while (p->log().find("Finished Loading Show.") == std::string::npos && Clock::now() < end && p->alive()) {
    peak = std::max(peak, StatusKb(p->pid(), "RssAnon"));
    std::this_thread::sleep_for(milliseconds(20));
  }
  ASSERT_TRUE(p->waitForLog("Finished Loading Show.", seconds(1))) << p->log();
  ASSERT_TRUE(p->waitForLog("_osc._udp port 9000", seconds(240))) << p->log();
  ASSERT_TRUE(fs::exists(workingCopy())) << p->log();
  if (peakKb) *peakKb = peak;
  quitCleanly(*p);
}

// A 0.5 MB show whose 1,300 value-range archives are one 420 KB object
// stored once starts within 64 MB of the same show with small archives.
TEST_F(MainRoadHold, AnArchiveStoredOnceIsHeldOnce) {
  long small = -1, shared = -1;
  ASSERT_NO_FATAL_FAILURE(runOnValueRanges("small", &small));
  EXPECT_LT(fs::file_size(show()), 64u * 1024);
  ASSERT_NO_FATAL_FAILURE(runOnValueRanges("shared", &shared));
  EXPECT_LT(fs::file_size(show()), 600u * 1024);
  ASSERT_GT(small, 0);
  ASSERT_GT(shared, 0);
  std::printf("peak anonymous resident kB while loading: %ld with small archives, %ld with one shared archive\n",
              small, shared);
  EXPECT_LT(shared - small, 64 * 1024) << "peak anonymous resident kB while loading: " << small
                                       << " with small archives, " << shared << " with one shared archive";
}

// What the program writes of that show loads again as it stands: started
// on its working copy, it writes the same again. (A test of its own, so
// that each stays well within the time a test may take under the
// sanitizers on a loaded machine.)
TEST_F(MainRoadHold, AnArchiveStoredOnceIsWrittenSoThatItLoadsAgain) {
  ASSERT_NO_FATAL_FAILURE(runOnValueRanges("shared", nullptr));
  const zelo::Value written = readWorkingCopy();
  ASSERT_TRUE(written["Data"].isDictionary());
  {
    auto p = start({}, {kLeanMemory});
    ASSERT_TRUE(p->waitForLog("Finished Loading Show.", seconds(240))) << p->log();
    ASSERT_TRUE(p->waitForLog("_osc._udp port 9000", seconds(240))) << p->log();
    quitCleanly(*p);
  }
  EXPECT_EQ(readWorkingCopy(), written);
}

}  // namespace
