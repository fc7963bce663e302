// The player window in the running program, driven by OSC with feedback to
// 127.0.0.1:8000: its first preview writes the default mix layout (the
// preview strip on top of the global surface, the show output below it), a
// recalled scene is reported as the preview deck's clip, a take as the
// program deck's, and a take of the green scene turns the whole show output
// (the shared texture "Output") green.
#include <gtest/gtest.h>

#include "app/tests/MainRoadFixture.h"

namespace {

using namespace mainroad;

// Receives feedback until a message with that address and text arrives.
bool WaitForOsc(Udp& feedback, const std::string& address, const std::string& value,
                std::vector<OscSeen>& seen, std::chrono::seconds within = std::chrono::seconds(30)) {
  const auto end = Clock::now() + within;
  while (Clock::now() < end) {
    for (OscSeen& m : feedback.receiveOsc(std::chrono::milliseconds(500))) seen.push_back(std::move(m));
    if (HasOsc(seen, address, value)) return true;
  }
  return false;
}

std::string Addresses(const std::vector<OscSeen>& seen) {
  std::string s;
  for (const OscSeen& m : seen) s += m.address + " '" + m.value + "'\n";
  return s;
}

TEST_F(MainRoad, PlayerWindowReportsTheDecksClipsAndTakes) {
  Udp feedback(kOscFeedbackPort);
  ASSERT_TRUE(feedback.bound());
  auto p = start({show().string()});
  ASSERT_TRUE(p->waitForLog("_osc._udp port 9000", kProgramDeadline)) << p->log();
  // On the one display: mixes 1, 30, 31, 33 and 42 in the 970 x 270 strip,
  // the show output (mix 2) and the program's output mix (32) below it.
  ASSERT_TRUE(p->waitForLog("player window: default mix layout", kProgramDeadline)) << p->log();
  EXPECT_NE(
      p->log().find("player window: default mix layout on 1 display(s): 001 {{0, 0}, {970, 270}}, "
                    "002 {{0, 270}, {1920, 1080}}, 030 {{0, 0}, {480, 270}}, 031 {{0, 0}, {480, 270}}, "
                    "032 {{0, 270}, {1920, 1080}}, 033 {{490, 0}, {480, 270}}, 042 {{480, 0}, {10, 270}}; "
                    "global surface {{0, 0}, {1920, 1350}}"),
      std::string::npos)
      << p->log();
  Udp tx;
  std::vector<OscSeen> seen;
  // Recalls are repeated until the endpoint answers; a recall of the
  // preview's own scene changes nothing.
  for (int attempt = 0; attempt < 5 && !HasOsc(seen, "/zp/previewclip", "PREVIEW: 1 Red still"); ++attempt) {
    tx.send(kOscPort, OscMessage("/zp/clip/1"));
    WaitForOsc(feedback, "/zp/previewclip", "PREVIEW: 1 Red still", seen, std::chrono::seconds(6));
  }
  ASSERT_TRUE(HasOsc(seen, "/zp/previewclip", "PREVIEW: 1 Red still")) << Addresses(seen) << p->log();
  tx.send(kOscPort, OscMessage("/zp/take"));
  EXPECT_TRUE(WaitForOsc(feedback, "/zp/programclip", "PROGRAM: 1 Red still", seen))
      << Addresses(seen) << p->log();

  // Scene 3 on the program: the show output turns green.
  tx.send(kOscPort, OscMessage("/zp/clip/3"));
  ASSERT_TRUE(WaitForOsc(feedback, "/zp/previewclip", "PREVIEW: 3 Green still", seen)) << Addresses(seen);
  tx.send(kOscPort, OscMessage("/zp/take"));
  EXPECT_TRUE(WaitForOsc(feedback, "/zp/programclip", "PROGRAM: 3 Green still", seen)) << Addresses(seen);
  bool green = false;
  std::string last;
  const auto end = Clock::now() + std::chrono::seconds(60);
  while (!green && Clock::now() < end) {
    auto client = ConnectOutput(*p);
    if (!client) continue;
    const auto until = std::min(end, Clock::now() + std::chrono::seconds(3));
    while (!green && Clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
      if (auto f = client->readFrame()) {
        // The still fills the output: its centre and near its corners (inside
        // its white frame, 48 pixels at this size).
        const int w = static_cast<int>(f->width), h = static_cast<int>(f->height);
        green = w == 1920 && h == 1080;
        last = std::to_string(w) + " x " + std::to_string(h) + ":";
        for (const auto& [x, y] : {std::pair{w / 2, h / 2}, std::pair{80, 80}, std::pair{w - 80, h - 80}}) {
          const auto c = f->pixel(x, y);
          last += " (" + std::to_string(x) + ", " + std::to_string(y) + ") " + std::to_string(c[2]) + "," +
                  std::to_string(c[1]) + "," + std::to_string(c[0]);
          green = green && c[1] > 150 && c[2] < 80 && c[0] < 80;
        }
      }
    }
  }
  EXPECT_TRUE(green) << "the output is " << last << "\n" << p->log();
  EXPECT_NE(p->log().find("player window: preview attached"), std::string::npos) << p->log();
  EXPECT_EQ(p->log().find("ERROR: "), std::string::npos) << p->log();
  quitCleanly(*p);
}

}  // namespace
