// The decks' control panels in the player window of the running program, on
// an X display of the test's own: a take by OSC shows the program deck's
// panel below the deck's controls, and the take of another scene changes
// what that panel shows (the red still's clip marks the Media tab as off
// its home values, the black scene has no clip), read back from the window
// with the X server's capture.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "app/tests/MainRoadFixture.h"
#include "app/tests/XDisplaySupport.h"
#include "testkit/XInput.h"
#include "testkit/XServer.h"

namespace {

using namespace mainroad;


// Receives feedback until a message with that address and text arrives,
// sending `messages` again every few seconds (the endpoint may still start).
bool SendUntilFeedback(const Udp& tx, Udp& feedback, const std::vector<std::string>& messages,
                       const std::string& address, const std::string& value) {
  std::vector<OscSeen> seen;
  const auto end = Clock::now() + std::chrono::seconds(60);
  while (Clock::now() < end) {
    for (const std::string& m : messages) {
      tx.send(kOscPort, OscMessage(m));
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    const auto until = Clock::now() + std::chrono::seconds(5);
    while (Clock::now() < until) {
      for (OscSeen& m : feedback.receiveOsc(std::chrono::milliseconds(500))) seen.push_back(std::move(m));
      if (HasOsc(seen, address, value)) return true;
    }
  }
  return false;
}

bool Reddish(uint32_t c) {
  const int r = c >> 16 & 0xFF, g = c >> 8 & 0xFF, b = c & 0xFF;
  return r > 40 && r > 2 * g + 10 && r > 2 * b + 10;
}
bool Black(uint32_t c) { return (c & 0xFFFFFF) == 0; }

// The program deck's title bar, drawn in the program's red across the
// top of the deck's column (the right one): its top row, -1 without one.
int ProgramTitleTop(const testkit::XImage& image) {
  const int x = image.width * 7 / 8;
  for (int y = image.height / 3; y < image.height; ++y)
    if (Reddish(image.at(x, y))) return y;
  return -1;
}

// The previs box's top: its black frame runs along the window's bottom,
// 4 points above it, and up its left edge.
int PrevisBoxTop(const testkit::XImage& image) {
  const int y = image.height - 5;
  for (int x = 0; x < image.width; ++x) {
    if (!Black(image.at(x, y))) continue;
    int top = y;
    while (top > 0 && Black(image.at(x, top - 1))) --top;
    return top;
  }
  return image.height;
}

// The rows of the deck row in a capture of the window: from the program
// title's top (less the deck's margins) to the previs box, below which the
// outputs' preview (which a take changes too) lies.
std::pair<int, int> DeckRows(const testkit::XImage& image) {
  const int title = ProgramTitleTop(image);
  return {title < 0 ? image.height : title - 6, PrevisBoxTop(image)};
}

// Where the program deck starts: the left end of its title bar, the right
// third without one.
int ProgramDeckLeft(const testkit::XImage& image) {
  const int row = ProgramTitleTop(image) + 4;
  if (row < 4 || row >= image.height) return image.width * 2 / 3;
  for (int x = 0; x < image.width; ++x)
    if (Reddish(image.at(x, row))) return x;
  return image.width * 2 / 3;
}

// The rows of the program deck (right of the take and kill controls, above
// the previs box, with a margin) where two captures differ.
std::vector<int> ChangedRowsOfTheProgramColumn(const testkit::XImage& a, const testkit::XImage& b) {
  std::vector<int> rows;
  const int width = std::min(a.width, b.width), height = std::min(a.height, b.height);
  const auto [top, bottom] = DeckRows(b);
  const int left = ProgramDeckLeft(b);
  for (int y = std::max(0, top); y < bottom - 6 && y < height; ++y)
    for (int x = left; x < width; ++x)
      if (a.at(x, y) != b.at(x, y)) {
        rows.push_back(y);
        break;
      }
  return rows;
}

TEST_F(MainRoad, OnAnXDisplayTheProgramDecksPanelFollowsTheTakes) {
  ASSERT_TRUE(PlaceOutputWindowsApart(home()));
  testkit::XServer x(kXScreen, kXStartLimit);
  if (!x.ready()) TESTKIT_SKIP_OR_FAIL(x.why());
  Udp feedback(kOscFeedbackPort);
  ASSERT_TRUE(feedback.bound());
  Program p(home(), resources(), {show().string()}, XProgramEnvironment(x));
  ASSERT_TRUE(p.started());
  ASSERT_TRUE(p.waitForLog("_osc._udp port 9000", kXStartLimit)) << p.log();
  ASSERT_TRUE(p.waitForLog("player window: preview attached", kXStartLimit)) << p.log();
  ASSERT_TRUE(p.waitForLog("Finished Loading Show.", kXStartLimit)) << p.log();

  testkit::XClient client(x.display());
  ASSERT_TRUE(client.ready()) << client.why();
  std::optional<testkit::XWindow> window = WaitForXWindow(client, "Zelo Player");
  ASSERT_TRUE(window) << p.log();
  client.raise(*window);

  // Before any take the program deck shows no panel.
  const std::optional<testkit::XImage> empty = client.settledCapture(*window);
  ASSERT_TRUE(empty);
  Udp tx;
  ASSERT_TRUE(SendUntilFeedback(tx, feedback, {"/zp/clip/1", "/zp/take"}, "/zp/programclip", "PROGRAM: 1 Red still"))
      << p.log();
  std::optional<testkit::XImage> red;
  std::vector<int> shown;
  // The deck's rows appear a display tick or two after the take.
  for (const auto end = Clock::now() + std::chrono::seconds(60); shown.size() < 150 && Clock::now() < end;) {
    red = client.settledCapture(*window);
    ASSERT_TRUE(red);
    shown = ChangedRowsOfTheProgramColumn(*empty, *red);
  }
  // The deck's scrub row and its panel: its lower half is the panel alone.
  ASSERT_GE(shown.size(), 150u) << "the program deck shows no panel (" << shown.size() << " rows changed)\n"
                                 << p.log();
  const int panelTop = shown[shown.size() / 2], panelBottom = shown.back();

  ASSERT_TRUE(SendUntilFeedback(tx, feedback, {"/zp/clip/4", "/zp/take"}, "/zp/programclip", "PROGRAM: 4 Black"))
      << p.log();
  int changed = 0;
  for (const auto end = Clock::now() + std::chrono::seconds(60); changed == 0 && Clock::now() < end;) {
    const std::optional<testkit::XImage> black = client.settledCapture(*window);
    ASSERT_TRUE(black);
    for (int row : ChangedRowsOfTheProgramColumn(*red, *black))
      if (row >= panelTop && row <= panelBottom) ++changed;
  }
  EXPECT_GT(changed, 0) << "the program deck's panel (rows " << panelTop << " to " << panelBottom
                        << ") still shows the red still's values\n"
                        << p.log();

  // On a display a quit with the takes' unsaved show data asks the operator;
  // the quit is the offscreen process tests' (MainRoad.DeckPanelsRefresh...),
  // this program is ended with the test.
  ASSERT_TRUE(p.alive()) << p.log();
  const std::string log = p.log();
  EXPECT_EQ(log.find("actionProc"), std::string::npos) << log;
  EXPECT_EQ(ErrorLines(log), "") << log;
}

}  // namespace
