// A scene's separator in the running program, on an X display of the
// test's own: the scene table draws the separator strip above its row (three
// white lines, each 36 points shorter than the one above, broken around the
// text), and the operator edits it in place: a click selects the row, a
// second one on the strip opens the editor with the text selected, and
// emptying it with Return takes the separator and its strip away.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/tests/MainRoadFixture.h"
#include "app/tests/XDisplaySupport.h"
#include "core/PropertyList.h"
#include "testkit/XInput.h"
#include "testkit/XServer.h"

namespace {

using namespace mainroad;

// The table's base row height, in the window's pixels.
constexpr int kRowHeight = 22;

// The separator strips of a capture: the row's top and the table's left and
// right ends, found by the three lines.
struct Strip {
  int top = 0, left = 0, right = 0;
};

std::vector<Strip> SeparatorStrips(const testkit::XImage& image) {
  // White pixels of a row that lie in runs of 20 or more, and the ends of
  // the longest stretch they span.
  struct Row {
    int count = 0, first = -1, last = -1;
  };
  std::vector<Row> rows(size_t(image.height));
  for (int y = 0; y < image.height; ++y) {
    Row& r = rows[size_t(y)];
    for (int x = 0; x < image.width;) {
      if ((image.at(x, y) & 0xFFFFFF) != 0xFFFFFF) {
        ++x;
        continue;
      }
      int end = x;
      while (end < image.width && (image.at(end, y) & 0xFFFFFF) == 0xFFFFFF) ++end;
      if (end - x >= 20) {
        r.count += end - x;
        if (r.first < 0) r.first = x;
        r.last = end - 1;
      }
      x = end;
    }
  }
  std::vector<Strip> strips;
  for (int y = 3; y + 6 < image.height; ++y) {
    const Row &a = rows[size_t(y)], &b = rows[size_t(y + 3)], &c = rows[size_t(y + 6)];
    if (a.count > 200 && a.count - b.count == 36 && b.count - c.count == 36 && b.first - a.first == 18 &&
        c.first - b.first == 18)
      strips.push_back({y - 3, a.first - 12, a.last + 13});
  }
  return strips;
}

TEST_F(MainRoad, OnAnXDisplayASeparatorIsDrawnAndEditedInPlace) {
  // Scene 2 of the demo show gets the separator "Act 2".
  std::optional<zelo::Value> top = zelo::readPropertyListFile(show());
  ASSERT_TRUE(top && (*top)["Data"]["ScenesMain"]["1002"].isDictionary());
  zelo::Value* scene = top->find("Data")->find("ScenesMain")->find("1002");
  scene->set("separator", zelo::Value(std::string("Act 2")));
  ASSERT_TRUE(zelo::writePropertyListFile(*top, show()));

  // The player window beside both output windows, tall enough for the scene
  // table to show its first rows.
  ASSERT_TRUE(PlaceOutputWindows(home(), "{{0, 1100}, {1900, 1080}}", "{{0, 0}, {1920, 1080}}",
                                 "{{1940, 30}, {1180, 1400}}"));
  testkit::XServer x(kXScreen, kXStartLimit);
  if (!x.ready()) TESTKIT_SKIP_OR_FAIL(x.why());
  Program p(home(), resources(), {show().string()}, XProgramEnvironment(x));
  ASSERT_TRUE(p.started());
  ASSERT_TRUE(p.waitForLog("player window: preview attached", kXStartLimit)) << p.log();
  ASSERT_TRUE(p.waitForLog("Finished Loading Show.", kXStartLimit)) << p.log();

  testkit::XClient client(x.display());
  ASSERT_TRUE(client.ready()) << client.why();
  std::optional<testkit::XWindow> window = WaitForXWindow(client, "Zelo Player");
  ASSERT_TRUE(window) << p.log();
  client.raise(*window);
  if (window->height < 1400) window = client.place(*window, window->x, window->y, window->width, 1400);

  std::vector<Strip> strips;
  std::optional<testkit::XImage> before;
  for (const auto end = Clock::now() + std::chrono::seconds(60); strips.empty() && Clock::now() < end;) {
    before = client.settledCapture(*window);
    ASSERT_TRUE(before);
    strips = SeparatorStrips(*before);
  }
  ASSERT_EQ(strips.size(), 1u) << "the table draws no separator strip\n" << p.log();
  const Strip strip = strips.front();
  EXPECT_GT(strip.right - strip.left, 400) << "the strip spans the table";

  // The row's cells sit below the strip: a click there selects the scene, a
  // later one on the strip opens the editor (its text selected).
  client.focus(*window);
  client.click(window->x + strip.left + 200, window->y + strip.top + kRowHeight + kRowHeight / 2);
  client.sync();
  std::this_thread::sleep_for(std::chrono::seconds(1));  // no double click
  client.click(window->x + (strip.left + strip.right) / 2, window->y + strip.top + 5);
  client.sync();
  // The editor covers the strip from 60 points in at either end: its black
  // field hides the lines there.
  int black = 0, across = 0;
  for (const auto end = Clock::now() + std::chrono::seconds(30); Clock::now() < end;) {
    const std::optional<testkit::XImage> editing = client.settledCapture(*window);
    ASSERT_TRUE(editing);
    black = across = 0;
    for (int x = strip.left + 70; x < strip.right - 70; ++x, ++across)
      if ((editing->at(x, strip.top + 3) & 0xFFFFFF) == 0) ++black;
    if (black > across * 9 / 10) break;
  }
  ASSERT_GT(black, across * 9 / 10) << "no editor over the separator strip\n" << p.log();

  // Its text is selected: BackSpace empties it, Return applies. The row
  // loses its strip, and the rows below it move up by one row.
  client.type("\b\n");
  client.sync();
  auto movedUp = [&](const testkit::XImage& after) {
    for (int y = strip.top + 2 * kRowHeight; y < strip.top + 4 * kRowHeight; ++y)
      for (int x = strip.left; x < strip.right; ++x)
        if (before->at(x, y) != after.at(x, y - kRowHeight)) return false;
    return true;
  };
  bool gone = false, moved = false;
  for (const auto end = Clock::now() + std::chrono::seconds(60); !(gone && moved) && Clock::now() < end;) {
    const std::optional<testkit::XImage> after = client.settledCapture(*window);
    ASSERT_TRUE(after);
    gone = SeparatorStrips(*after).empty();
    moved = movedUp(*after);
  }
  EXPECT_TRUE(gone) << "the emptied separator still has its strip\n" << p.log();
  EXPECT_TRUE(moved) << "the rows below did not move up\n" << p.log();

  // The edited show would ask on a quit from the display; this program is
  // ended with the test.
  ASSERT_TRUE(p.alive()) << p.log();
  EXPECT_EQ(ErrorLines(p.log()), "") << p.log();
}

}  // namespace
