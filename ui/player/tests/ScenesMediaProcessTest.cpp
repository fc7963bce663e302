// The scene list in the running program when a show is loaded again: the
// start-up's load asks for no media rescan; with the demo show's red still
// on program (filling the show output, the shared texture "Output"), Revert
// to Saved (by its OSC menu command, the show being changed by the recalled
// scene's thumbnail) loads the show once more, and the decks let go of the
// old show's clips while the media library rescans; the reloaded show's
// output is dark, and nothing timed out.
#include <gtest/gtest.h>

#include "app/tests/MainRoadFixture.h"

namespace {

using namespace mainroad;

bool WaitForOsc(Udp& feedback, const std::string& address, const std::string& value, std::vector<OscSeen>& seen,
                std::chrono::seconds within = std::chrono::seconds(30)) {
  const auto end = Clock::now() + within;
  while (Clock::now() < end) {
    for (OscSeen& m : feedback.receiveOsc(std::chrono::milliseconds(500))) seen.push_back(std::move(m));
    if (HasOsc(seen, address, value)) return true;
  }
  return false;
}

long Count(const std::string& text, const std::string& what) {
  long n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

// Reads the show output's centre until it is red (or not), within a limit;
// the last colour read as "r,g,b".
bool WaitForRedCentre(const Program& p, bool red, std::string& last,
                      std::chrono::seconds within = std::chrono::seconds(60)) {
  const auto end = Clock::now() + within;
  while (Clock::now() < end) {
    auto client = ConnectOutput(p);
    if (!client) continue;
    const auto until = std::min(end, Clock::now() + std::chrono::seconds(3));
    while (Clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
      if (auto f = client->readFrame()) {
        const auto c = f->pixel(static_cast<int>(f->width) / 2, static_cast<int>(f->height) / 2);
        last = std::to_string(c[2]) + "," + std::to_string(c[1]) + "," + std::to_string(c[0]);
        const bool isRed = c[2] > 150 && c[1] < 80 && c[0] < 80;
        if (isRed == red) return true;
      }
    }
  }
  return false;
}

TEST_F(MainRoad, ARevertedShowClearsTheProgramDeckWhileTheLibraryRescans) {
  Udp feedback(kOscFeedbackPort);
  ASSERT_TRUE(feedback.bound());
  auto p = start({show().string()});
  ASSERT_TRUE(p->waitForLog("_osc._udp port 9000", kProgramDeadline)) << p->log();
  Udp tx;
  std::vector<OscSeen> seen;
  for (int attempt = 0; attempt < 5 && !HasOsc(seen, "/zp/previewclip", "PREVIEW: 1 Red still"); ++attempt) {
    tx.send(kOscPort, OscMessage("/zp/clip/1"));
    WaitForOsc(feedback, "/zp/previewclip", "PREVIEW: 1 Red still", seen, std::chrono::seconds(6));
  }
  ASSERT_TRUE(HasOsc(seen, "/zp/previewclip", "PREVIEW: 1 Red still")) << p->log();
  // The recalled scene's thumbnail is a change of the show: Revert to Saved
  // is offered from then on.
  ASSERT_TRUE(p->waitForLog("thumbnail of file", std::chrono::seconds(60))) << p->log();
  tx.send(kOscPort, OscMessage("/zp/take"));
  ASSERT_TRUE(WaitForOsc(feedback, "/zp/programclip", "PROGRAM: 1 Red still", seen)) << p->log();
  std::string colour;
  ASSERT_TRUE(WaitForRedCentre(*p, true, colour)) << "the output's centre is " << colour << "\n" << p->log();
  const long loadsBefore = Count(p->log(), "Finished Loading Show.");
  const long rescansBefore = Count(p->log(), "Rescan Media Command");
  EXPECT_EQ(rescansBefore, 0) << "the start-up's load finds no show's scenes to let go of";

  ASSERT_TRUE(MenuUntilLogged(*p, tx, "/zp/menu/reverttosaved", "Revert To Saved?")) << p->log();
  const auto loaded = Clock::now() + std::chrono::seconds(120);
  while (Clock::now() < loaded && Count(p->log(), "Finished Loading Show.") <= loadsBefore)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(WaitForRedCentre(*p, false, colour)) << "the output still shows the red still: " << colour << "\n"
                                                   << p->log();
  const std::string log = p->log();
  EXPECT_GT(Count(log, "Finished Loading Show."), loadsBefore) << log;
  EXPECT_GT(Count(log, "Rescan Media Command"), rescansBefore) << "the decks let go while the library rescans\n"
                                                                << log;
  EXPECT_EQ(ErrorLines(log), "") << log;
  quitCleanly(*p);
}

}  // namespace
