// The draw throttle on an injected clock, the display-pass queue rules on
// fake views, and the view-tree dump text.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "core/UserDefaults.h"
#include "testkit/TempDir.h"
#include "ui/toolkit/DisplayQueue.h"
#include "ui/toolkit/UIDrawThrottle.h"
#include "ui/toolkit/ViewDump.h"

namespace {

using namespace zelo;

uint64_t gNowUs = 0;
std::vector<uint64_t> gSleeps;
uint64_t FakeClock() { return gNowUs; }
// Moves the fake clock on by the time asked for, so the code under test sees a pause take time
// although the test does not wait.
void FakeSleep(uint64_t us) {
  gSleeps.push_back(us);
  gNowUs += us;
}

class Throttle : public ::testing::Test {
 protected:
  void SetUp() override {
    // The throttle member is constructed before SetUp() runs and may have met the previous test's
    // clock, so the tests begin with startPass().
    gNowUs = 1'000'000'000;
    gSleeps.clear();
  }
  void advanceMs(uint64_t ms) { gNowUs += ms * 1000; }
  UiDrawThrottle throttle{FakeClock, FakeSleep};
};

// The budget at 50 percent is 26 ms. Draws at 0, 5 and 10 ms stay inside it; a first draw at 78 ms
// is exactly three budgets and still passes, while one at 80 ms pauses.
TEST_F(Throttle, HalfBudgetPausesOnlyPastThreeBudgetsForFewDraws) {
  throttle.startPass();
  for (int k = 0; k < 3; ++k) {  // three calls over 10 ms: 10 <= 26
    EXPECT_FALSE(throttle.draw(50));
    advanceMs(5);
  }
  EXPECT_TRUE(gSleeps.empty());
  throttle.startPass();
  advanceMs(78);
  EXPECT_FALSE(throttle.draw(50));  // 78 <= 3 x 26
  throttle.startPass();
  advanceMs(80);
  EXPECT_TRUE(throttle.draw(50));  // 80 > 78
  ASSERT_EQ(gSleeps, std::vector<uint64_t>{kThrottlePauseUs});
  // gNowUs already includes the pause here, so the noted time is that of the end of the pause; the
  // draw count has gone back to 0.
  EXPECT_EQ(throttle.lastPauseMs(), gNowUs / 1000);
  EXPECT_EQ(throttle.drawCounter(), 0);
}

// Both time and count matter: the fifth draw comes at 4 ms, past the 3 ms budget, and does not
// pause, while the sixth at 5 ms does.
TEST_F(Throttle, FivePercentPausesAtTheSixthDrawThenStartsAgain) {
  throttle.startPass();
  for (int k = 1; k <= 5; ++k) {
    EXPECT_FALSE(throttle.draw(5)) << k;
    advanceMs(1);
  }
  EXPECT_TRUE(throttle.draw(5));  // elapsed 5 > 3 after five draws
  EXPECT_EQ(gSleeps.size(), 1u);
  advanceMs(1);
  EXPECT_FALSE(throttle.draw(5));  // a new budget after the pause
}

// A rewritten case reads as 100 and has 100 stored in place of the old value. Text that holds a
// number is accepted ("40"), and a fraction is cut, so 50.7 answers 50 with no rewrite expected.
TEST(ThrottlePreference, ReplacesValuesOutsideFiveToHundred) {
  const struct {
    const char* what;
    Value stored;
    int answer;
    bool rewritten;
  } cases[] = {
      {"missing", Value(), 100, true},   {"zero", Value(0), 100, true},      {"four", Value(4), 100, true},
      {"101", Value(101), 100, true},    {"text", Value("fast"), 100, true}, {"boolean", Value(true), 100, true},
      {"NaN", Value(std::nan("")), 100, true}, {"five", Value(5), 5, false},  {"fifty", Value(50.7), 50, false},
      {"hundred", Value(100), 100, false},     {"as text", Value("40"), 40, false},
  };
  for (const auto& c : cases) {
    // A new directory for each case, so that no stored value is carried over into the next one.
    testkit::TempDir dir;
    UserDefaults d(dir / "d.plist");
    d.set("ThrottlePercentage", c.stored);
    EXPECT_EQ(ThrottlePercentagePreference(d), c.answer) << c.what;
    if (c.rewritten) {
      // The type is checked as well as the number: the text "fast" must have become an integer.
      EXPECT_TRUE(d.value("ThrottlePercentage").isInteger()) << c.what;
      EXPECT_EQ(d.intValue("ThrottlePercentage"), 100) << c.what;
    }
  }
  // 0 stands for no throttling, so a full 100 percent and a missing value both come out as 0,
  // while 99 passes through.
  EXPECT_EQ(ThrottlePercentageInForce(100), 0);
  EXPECT_EQ(ThrottlePercentageInForce(50), 50);
  EXPECT_EQ(ThrottlePercentageInForce(99), 99);
  EXPECT_EQ(ThrottlePercentageInForce(0), 0);
  EXPECT_EQ(ThrottlePercentageInForce(std::nullopt), 0);
}

// ---- Display pass ----

struct FakeView {
  // With these defaults a view is drawn through drawDirtyRects and finishes in one pass; a test
  // changes only the flags it is about.
  bool dirtyRect = true;
  bool superPseudoRoot = false;
  bool inWindow = true;
  bool canDraw = true;
  bool moreToDraw = false;
  bool visibleWidth = true;
  // draws counts drawDirtyRects calls and displays counts display calls, which tells the two paths
  // apart.
  int draws = 0, displays = 0;
  // Called in the middle of a draw, which lets a test queue more views while the pass is running.
  std::function<void()> whileDrawing;
};

// A ViewKey is an untyped const pointer, cast back here, so the keys in the queue must be FakeView
// objects that are still alive. Without an argument platformPass is left as an empty function.
DisplayPassOps Ops(std::function<void()> platform = {}) {
  auto v = [](ViewKey k) { return static_cast<FakeView*>(const_cast<void*>(k)); };
  DisplayPassOps ops;
  ops.isDirtyRectView = [v](ViewKey k) { return v(k)->dirtyRect; };
  ops.hasSuperPseudoRootView = [v](ViewKey k) { return v(k)->superPseudoRoot; };
  ops.drawsInWindow = [v](ViewKey k) { return v(k)->inWindow; };
  ops.canDraw = [v](ViewKey k) { return v(k)->canDraw; };
  ops.drawDirtyRects = [v](ViewKey k) {
    FakeView* f = v(k);
    ++f->draws;
    if (f->whileDrawing) f->whileDrawing();
    return f->moreToDraw;
  };
  ops.hasVisibleWidth = [v](ViewKey k) { return v(k)->visibleWidth; };
  ops.display = [v](ViewKey k) { ++v(k)->displays; };
  ops.platformPass = std::move(platform);
  return ops;
}

TEST(DisplayPass, ViewsThatCannotFinishStayQueuedFrontOrBack) {
  ViewsNeedingDisplay q;
  FakeView waiting, underRoot, busy, plain, done;
  waiting.canDraw = false;
  underRoot.canDraw = false;
  underRoot.superPseudoRoot = true;
  busy.moreToDraw = true;
  plain.dirtyRect = false;
  for (FakeView* f : {&waiting, &underRoot, &busy, &plain, &done}) EXPECT_TRUE(q.add(f, false));
  // A second add of the same view returns false, whichever flag it is given.
  EXPECT_FALSE(q.add(&done, true));  // queued once
  EXPECT_TRUE(q.runPass(Ops()));     // another pass is due
  // Queued as waiting, underRoot, busy, plain, done. The one under a super pseudo root moves to
  // the front, waiting and busy keep their order behind it, and the two that finished are gone.
  EXPECT_EQ(q.views(), (std::deque<ViewKey>{&underRoot, &waiting, &busy}));
  EXPECT_EQ(waiting.draws, 0);
  EXPECT_EQ(busy.draws, 1);
  EXPECT_EQ(plain.displays, 1);
  EXPECT_EQ(done.draws, 1);
  waiting.canDraw = underRoot.canDraw = true;
  busy.moreToDraw = false;
  // Nothing holds the three back now, so the same queue empties and no further pass is asked for.
  EXPECT_FALSE(q.runPass(Ops()));
  EXPECT_TRUE(q.empty());
}

TEST(DisplayPass, ViewsQueuedDuringThePassAreDrawnInIt) {
  ViewsNeedingDisplay q;
  FakeView first, second, third;
  second.moreToDraw = true;  // drawn in this pass, then off the list
  first.whileDrawing = [&] { q.add(&second, true); };
  q.add(&first, false);
  // Drawing first queues second, and the platform pass queues third; both are drawn before
  // runPass() returns. The false result shows that second is not kept, although it reports more to
  // draw.
  EXPECT_FALSE(q.runPass(Ops([&] { q.add(&third, false); })));
  EXPECT_EQ(second.draws, 1);
  EXPECT_EQ(third.draws, 1);
  // One that cannot draw yet waits for the next pass.
  third.canDraw = false;
  q.add(&first, false);
  first.whileDrawing = [&] { q.add(&third, false); };
  EXPECT_TRUE(q.runPass(Ops()));
  EXPECT_EQ(q.views(), std::deque<ViewKey>{&third});
}

// Views with dirty rects are left out by drawsInWindow, the others by hasVisibleWidth. They are
// not kept for later: no further pass is asked for.
TEST(DisplayPass, HiddenOrForeignViewsAreNotDrawn) {
  ViewsNeedingDisplay q;
  FakeView hidden, foreign, plainHidden, zeroWidth;
  hidden.inWindow = false;
  foreign.inWindow = false;
  plainHidden.dirtyRect = false;
  plainHidden.visibleWidth = false;
  zeroWidth.dirtyRect = false;
  zeroWidth.visibleWidth = false;
  for (FakeView* f : {&hidden, &foreign, &plainHidden, &zeroWidth}) q.add(f, false);
  EXPECT_FALSE(q.runPass(Ops()));
  EXPECT_EQ(hidden.draws + foreign.draws + plainHidden.displays + zeroWidth.displays, 0);
}

// ---- Dump ----

ViewDumpNode Node(const std::string& cls, Rect2D frame) {
  ViewDumpNode n;
  n.className = cls;
  n.frame = frame;
  return n;
}

// Moves on one character after a hit, so overlapping matches would be counted too.
size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(ViewDump, LimitsOverlapsAndNil) {
  ViewDumpNode root = Node("Panel", {0, 0, 500, 100});
  // Children are 90 wide and start 100 apart, so no overlap lines get into this dump.
  for (int k = 0; k < 5; ++k) root.children.push_back(Node("Child" + std::to_string(k), {k * 100.0, 0, 90, 20}));
  const std::string limited = DoDumpViews(&root, 3, "");
  EXPECT_EQ(Count(limited, "class: 'Child"), 2u) << limited;
  EXPECT_NE(limited.find("class: 'Panel' frame: {{0, 0}, {500, 100}} maxXY 500.0,100.0  flip 1 \n"),
            std::string::npos)
      << limited;
  EXPECT_NE(limited.find(" - class: 'Child0'"), std::string::npos);
  EXPECT_EQ(DoDumpViews(&root, 0, "").find("Child"), std::string::npos);

  ViewDumpNode pair = Node("Box", {0, 0, 100, 100});
  // A covers 0 to 50 and B 40 to 90 on both axes, so they share a 10 by 10 square at 40,40. It is
  // reported twice, once from each sibling's side.
  pair.children = {Node("A", {0, 0, 50, 50}), Node("B", {40, 40, 50, 50})};
  const std::string overlap = DoDumpViews(&pair, 5, "");
  EXPECT_EQ(Count(overlap, "SIBLING OVERLAP RECT {{40, 40}, {10, 10}} maxXY 50.0,50.0"), 2u) << overlap;
  EXPECT_EQ(Count(overlap, " SIBLING1 OVERLAP: class: 'A'"), 1u) << overlap;
  EXPECT_EQ(Count(overlap, " SIBLING1 OVERLAP: class: 'B'"), 1u) << overlap;
  pair.children[1].hidden = true;
  const std::string hidden = DoDumpViews(&pair, 5, "");
  EXPECT_EQ(Count(hidden, "OVERLAP"), 0u);
  EXPECT_NE(hidden.find(" HIDDEN "), std::string::npos);

  ViewDumpNode field = Node("QLineEdit", {0, 0, 80, 20});
  field.text = "Cue 3";
  // The exact text expected below has no line for this child: the dump does not go down into a
  // line edit.
  field.children.push_back(Node("Inner", {0, 0, 1, 1}));
  EXPECT_EQ(DoDumpViews(&field, 5, "> "),
            "> class: 'QLineEdit' frame: {{0, 0}, {80, 20}} maxXY 80.0,20.0  flip 1 text: 'Cue 3' \n");
  ViewDumpNode button = Node("QPushButton", {1, 2, 3, 4});
  button.isButton = true;
  button.title = "Go";
  button.state = 1;
  EXPECT_NE(DoDumpViews(&button, 1, "").find("title: 'Go' state: 1 \n"), std::string::npos);
  // The prefix is not written in front of the message for a null root.
  EXPECT_EQ(DoDumpViews(nullptr, 3, "  "), "!!! attempt to dump nil layer\n");
}

}  // namespace
