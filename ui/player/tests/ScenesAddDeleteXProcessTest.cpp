// The scene list's add and delete in the running program, on an X display
// of the test's own, as the operator does them: with the demo show's second
// scene (the countdown) on preview, a click on the scene panel's "+" opens
// the clip files' open panel ("Select movie file(s) or image(s) to load"),
// and the path of a still typed into it makes a scene of that still after
// the selected one (it comes to preview); a click on its row and Shift with
// forward delete (the delete that asks nothing) delete it again: the media
// library rescans while the decks keep off their files, the scene before it
// comes to preview and the table's rows are as before the add.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "app/tests/MainRoadFixture.h"
#include "app/tests/XDisplaySupport.h"
#include "testkit/XInput.h"
#include "testkit/XServer.h"

namespace {

using namespace mainroad;

constexpr uint32_t kXKDelete = 0xffff;
// The panel's buttons above this row of the window's content, the table
// below it.
constexpr int kBelowTheButtons = 36;
// Inside the table's name column (108 to 268 points in from its left, 4 in
// from the window's) and its comment column (268 to 388), empty in every
// scene of the demo.
constexpr int kNameColumnX = 4 + 150, kCommentColumnX = 4 + 300;
// Where the cue column starts and the comment column ends (the table's
// column widths, ScenesView.cpp; the duration column after it may change
// once a movie's length is known), and a row's height.
constexpr int kCueColumnX = 4 + 64, kCommentColumnEnd = 4 + 388, kRowHeight = 22;

// The first row of the window's content: below the application's menu bar
// across the window's top, which ends in a line of another colour.
int ContentTop(const testkit::XImage& window) {
  const uint32_t bar = window.at(2, 0);
  for (int y = 1; y < 60 && y < window.height; ++y)
    if (window.at(2, y) != bar) return y + 1;
  return 0;
}

long Count(const std::string& text, const std::string& what) {
  long n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

// Receives feedback until a message to that address whose text holds
// `part` arrives; that text, or none.
std::optional<std::string> WaitForOscHolding(Udp& feedback, const std::string& address, const std::string& part,
                                             std::chrono::seconds within = std::chrono::seconds(60)) {
  const auto end = Clock::now() + within;
  while (Clock::now() < end)
    for (const OscSeen& m : feedback.receiveOsc(std::chrono::milliseconds(500)))
      if (m.address == address && m.value.find(part) != std::string::npos) return m.value;
  return std::nullopt;
}

// Where two captures differ in the rows top to bottom between the columns
// left and right; none when they are alike there.
std::optional<testkit::XBox> DifferenceIn(const testkit::XImage& a, const testkit::XImage& b, int top, int bottom,
                                          int left, int right) {
  std::optional<testkit::XBox> box;
  for (int y = top; y < bottom && y < a.height && y < b.height; ++y)
    for (int x = left; x < right && x < a.width && x < b.width; ++x)
      if (a.at(x, y) != b.at(x, y)) {
        if (!box) box = testkit::XBox{x, y, x + 1, y + 1};
        box->left = std::min(box->left, x);
        box->right = std::max(box->right, x + 1);
        box->bottom = y + 1;
      }
  return box;
}

TEST_F(MainRoad, OnAnXDisplayTheScenePanelAddsAStillAndTheTableKeyDeletesIt) {
  // The player window tall, beside the output windows.
  ASSERT_TRUE(PlaceOutputWindows(home(), "{{0, 1100}, {1920, 1080}}", "{{0, 0}, {1920, 1080}}",
                                 "{{1940, 30}, {1180, 1400}}"));
  const fs::path still = home() / "Added green.png";
  fs::copy_file(work.path() / "Demo/Media/001.Stills/002.Green.png", still);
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
  window = client.place(*window, 1940, 30, 1180, 1400);
  client.raise(*window);

  // The second scene (the countdown) on preview: the added scene goes after it.
  Udp tx;
  std::optional<std::string> preview;
  for (int attempt = 0; attempt < 10 && !preview; ++attempt) {
    tx.send(kOscPort, OscMessage("/zp/clip/2"));
    preview = WaitForOscHolding(feedback, "/zp/previewclip", "PREVIEW: 2 Countdown", std::chrono::seconds(5));
  }
  ASSERT_TRUE(preview) << p.log();
  const std::optional<testkit::XImage> before = client.settledCapture(*window);
  ASSERT_TRUE(before);

  // "+": the first button of the panel's top row, 24 by 20, its middle 18
  // points in and down (the window's content, below its menu bar, starts
  // with that row).
  const int contentTop = ContentTop(*before);
  client.click(window->x + 18, window->y + contentTop + 18);
  const std::optional<testkit::XWindow> panel = WaitForXWindow(client, "Select movie file(s) or image(s) to load");
  ASSERT_TRUE(panel) << "no open panel after the click on \"+\"\n" << p.log();
  // The file name field has the keyboard; Return takes the typed path (a
  // second one if the first only closed the completer's list).
  client.focus(*panel);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  client.type(still.string());
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  client.type("\n");
  for (int i = 0; i < 20 && client.window("Select movie file(s) or image(s) to load"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    if (i == 4) client.type("\n");
  }
  ASSERT_FALSE(client.window("Select movie file(s) or image(s) to load")) << p.log();
  const std::optional<std::string> added = WaitForOscHolding(feedback, "/zp/previewclip", "Added green.png");
  ASSERT_TRUE(added) << "the added still never came to preview\n" << p.log();

  // Its row. The rows that changed below the panel's buttons start with
  // the countdown's, which was selected (its colour there then is the
  // selection's) and now is not; the added scene's row below it is.
  std::optional<testkit::XImage> shown;
  std::optional<testkit::XBox> changed;
  for (const auto end = Clock::now() + std::chrono::seconds(30); !changed && Clock::now() < end;)
    if ((shown = client.settledCapture(*window))) changed = SelectedRowBand(*before, *shown, contentTop + kBelowTheButtons);
  ASSERT_TRUE(changed) << p.log();
  const uint32_t selected = before->at(kCommentColumnX, changed->top + 2);
  int rowTop = -1, rowBottom = -1;
  for (int y = changed->top; y < changed->bottom; ++y)
    if (shown->at(kCommentColumnX, y) == selected) {
      if (rowTop < 0) rowTop = y;
      rowBottom = y + 1;
    }
  ASSERT_GT(rowBottom - rowTop, 10) << "no selected row among the changed rows " << changed->top << " to "
                                    << changed->bottom << "\n"
                                    << p.log();
  const long rescansBefore = Count(p.log(), "Rescan Media Command");
  // A click on its name gives the table the keyboard; Shift with forward
  // delete deletes unasked.
  client.raise(*window);
  client.focus(*window);
  client.click(window->x + kNameColumnX, window->y + (rowTop + rowBottom) / 2);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  client.key(kXKDelete, false, true);
  ASSERT_TRUE(p.waitForLog("delete scene event 4 75", std::chrono::seconds(60))) << p.log();
  // The scene before it comes to preview again.
  const std::optional<std::string> back = WaitForOscHolding(feedback, "/zp/previewclip", "PREVIEW: 2 Countdown");
  EXPECT_TRUE(back) << p.log();
  ASSERT_TRUE(p.waitForLog("Rescan Media Command", std::chrono::seconds(30))) << p.log();
  // The table's rows from the countdown's on (their cue, name and comment:
  // the scenes may have got thumbnails and lengths meanwhile) as before the
  // add.
  std::optional<testkit::XBox> differs = testkit::XBox{};
  for (const auto end = Clock::now() + std::chrono::seconds(30); differs && Clock::now() < end;)
    if (const auto now = client.settledCapture(*window))
      differs = DifferenceIn(*before, *now, changed->top, changed->bottom + kRowHeight, kCueColumnX,
                             kCommentColumnEnd);
  EXPECT_FALSE(differs) << "the table's rows differ from before the add in x " << differs->left << " to "
                        << differs->right << ", y " << differs->top << " to " << differs->bottom;
  const std::string log = p.log();
  EXPECT_GT(Count(log, "Rescan Media Command"), rescansBefore)
      << "the delete let the decks go while the library rescans\n"
      << log;

  // A quit with unsaved show data asks the operator on a display: the
  // program is ended with the test.
  ASSERT_TRUE(p.alive()) << log;
  EXPECT_EQ(log.find("actionProc"), std::string::npos) << log;
  EXPECT_EQ(ErrorLines(log), "") << log;
}

}  // namespace
