// The internal timecode generator, driven pass by pass on the test thread
// (its own thread is started only where a test needs it), posting into a
// real play-thread queue.
#include "show/ZeloTimeCodeInput.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "platform/PlaythreadQueue.h"

using namespace std::chrono_literals;
using zelo::PlaythreadMessage;
using zelo::PlaythreadQueue;
using zelo::ZeloTimeCodeInput;

namespace {

// Keeps the last transport state and button type and counts the locked cursor calls, so that a
// test can read them afterwards. A test sets modal itself to act out an open window.
class RecordingView final : public zelo::TimeCodeView {
 public:
  void showTransport(bool p, bool e) override {
    playing = p;
    engaged = e;
  }
  void setRunStopButtonType(int type) override { buttonType = type; }
  void showSunTimes(const std::string& set, const std::string&) override { sunset = set; }
  void showLocation(float, float) override {}
  void showDetailButton(bool) override {}
  void show24HourClockWindow() override {}
  void showLockPlayCursor() override { ++lockCursor; }
  bool modalWindowOpen() const override { return modal; }

  bool playing = false, engaged = false, modal = false;
  int buttonType = 0, lockCursor = 0;
  std::string sunset;
};

class ZeloTimeCodeInputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tc.setPlaythreadQueue(&queue);
    zelo::TimeCodeHooks hooks;
    // The hooks read the members at the time of the call, so a test moves the local clock or the
    // place just by assigning to them.
    hooks.localTimeOfDay = [this] { return localTime; };
    hooks.getPref = [this](const std::string& key) {
      return zelo::Value(key == "longitude" ? longitude : latitude);
    };
    tc.setHooks(hooks);
    tc.setView(&view);
  }
  // Empties the queue and returns the messages in order. Tests also call it just to discard what
  // start, jump and play have posted, so that later checks see only new messages.
  std::vector<PlaythreadMessage> drain() {
    std::vector<PlaythreadMessage> out;
    PlaythreadMessage m;
    while (queue.tryTake(m)) out.push_back(m);
    return out;
  }
  // The time travels split over two message fields and has to be joined again before it can be
  // compared.
  static double seconds(const PlaythreadMessage& m) { return PlaythreadQueue::joinSeconds(m.data2, m.data3); }

  // Declared before the generator, which keeps a pointer to it, so the queue is destroyed after
  // the generator.
  PlaythreadQueue queue;
  ZeloTimeCodeInput tc;
  RecordingView view;
  double localTime = 3600;
  double longitude = 0, latitude = 0;
};

}  // namespace

TEST_F(ZeloTimeCodeInputTest, PastTheLastSecondTheDayRestartsWithTimeBackFirst) {
  tc.start();
  // This is 1.1 seconds before the end of the 86400 second day, so the wrap comes well within the
  // 3 seconds allowed below.
  ASSERT_TRUE(tc.goToTime(TCValFromSeconds(86398.9)));
  tc.play(true);
  drain();
  const auto end = std::chrono::steady_clock::now() + 3s;
  std::vector<PlaythreadMessage> seen;
  bool wrapped = false;
  while (!wrapped && std::chrono::steady_clock::now() < end) {
    tc.generatorPass();
    for (const PlaythreadMessage& m : drain()) {
      seen.push_back(m);
      // Messages of kind 2 carry the running time. One below 1.0 can only come after the wrap, as
      // the clock was set near the end of the day.
      if (m.kind == 2 && seconds(m) < 1.0) wrapped = true;
    }
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_TRUE(wrapped);
  ASSERT_GE(seen.size(), 2u);
  // The message of kind 4 must come directly before the first new time, so that the receiver
  // learns of the step back before it sees the smaller number.
  EXPECT_EQ(seen[seen.size() - 2].kind, 4u);
  EXPECT_EQ(seconds(seen.back()), 0.0);
}

TEST_F(ZeloTimeCodeInputTest, TimeOfDayFollowsTheLocalClockWithJumps) {
  tc.setTimeCodeSource(zelo::kTimeCodeSourceTimeOfDay, false);
  tc.start();
  tc.play(true);
  drain();
  // The local clock moves by 2 seconds with hardly any real time passing, so the generator has to
  // post a jump, kind 9, and take over the clock's value exactly.
  localTime += 2.0;
  tc.generatorPass();
  const std::vector<PlaythreadMessage> posted = drain();
  ASSERT_FALSE(posted.empty());
  EXPECT_EQ(posted.back().kind, 9u);
  EXPECT_EQ(seconds(posted.back()), localTime);
  EXPECT_EQ(tc.currentSeconds(), localTime);
}

TEST_F(ZeloTimeCodeInputTest, JumpsWhileEngagedNeedOverride) {
  tc.start();
  tc.engage(true);
  drain();
  const double before = tc.currentSeconds();
  // A refused jump must leave no trace: it returns false, posts nothing and keeps the current
  // time. The same jump passes once the second argument is true.
  EXPECT_FALSE(tc.goToTime(TCValFromSeconds(500), false, 9));
  EXPECT_TRUE(drain().empty());
  EXPECT_EQ(tc.currentSeconds(), before);
  EXPECT_TRUE(tc.goToTime(TCValFromSeconds(500), true, 9));
  // The generator off: every jump is refused.
  tc.stop();
  EXPECT_FALSE(tc.goToTime(TCValFromSeconds(600), true, 9));
  // The refusal starts a timer, seen here as a value other than zero.
  EXPECT_NE(tc.externalTimecodeCannotJumpTimer(), 0u);
}

TEST_F(ZeloTimeCodeInputTest, DraggingHoldsTheClock) {
  tc.start();
  tc.goToTime(TCValFromSeconds(100));
  tc.play(true);
  tc.setPausedWhileMouseDragging(true);
  // The passes go on for about 50 ms while dragging, yet the time must stay at exactly 100.
  for (int i = 0; i < 5; ++i) {
    tc.generatorPass();
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(tc.currentSeconds(), 100);
  tc.setPausedWhileMouseDragging(false);
  std::this_thread::sleep_for(20ms);
  tc.generatorPass();
  EXPECT_GT(tc.currentSeconds(), 100);
  // After a 20 ms sleep the time should be just above 100; the half second leaves room for a slow
  // machine.
  EXPECT_LT(tc.currentSeconds(), 100.5) << "continues from the held time";
}

TEST_F(ZeloTimeCodeInputTest, OutOfWindowAtMostOncePerElevenDispatches) {
  // The clock starts outside this window and chasing is off, so the passes lead to messages of
  // kind 3 among the times.
  tc.allowChasing(false, false, TCValFromPacked(0x01000000), TCValFromPacked(0x01010000));
  tc.start();
  tc.play(true);
  drain();
  std::vector<uintptr_t> kinds;
  for (int i = 0; i < 40; ++i) {
    tc.generatorPass();
    for (const PlaythreadMessage& m : drain()) kinds.push_back(m.kind);
  }
  std::vector<int> timesBetween;
  // -1 means that no kind 3 message has been seen yet. Times before the first one are not counted,
  // since that gap has no known start.
  int count = -1;
  for (uintptr_t k : kinds) {
    if (k == 3) {
      if (count >= 0) timesBetween.push_back(count);
      count = 0;
    } else if (k == 2 && count >= 0) {
      ++count;
    }
  }
  // Two complete gaps are required, or the loop below could pass without comparing anything.
  ASSERT_GE(timesBetween.size(), 2u);
  for (int n : timesBetween) EXPECT_EQ(n, 11);
}

TEST_F(ZeloTimeCodeInputTest, SunsetWithoutAPlace) {
  // Longitude and latitude are both 0 here, which counts as no place and gives the fixed hour
  // 19.0.
  EXPECT_EQ(tc.sunset(), 19.0);
  longitude = 13.4;
  latitude = 52.5;
  tc.setTimeCodeDelegateLoaded(false);
  const double s = tc.sunset();
  EXPECT_NE(s, 19.0);
  // The hour depends on the date of the test run, so only wide bounds and the order of sunrise and
  // sunset can be checked.
  EXPECT_GT(s, 14.0);
  EXPECT_LT(s, 23.0);
  EXPECT_LT(tc.sunrise(), s);
  EXPECT_FALSE(view.sunset.empty());
}

TEST_F(ZeloTimeCodeInputTest, WhileEngagedOnlyTheRunStopControlsPass) {
  using E = zelo::TimeCodeEvent;
  E keyR{E::kKeyDown, false, "R", true, false};
  E keyCmdR{E::kKeyDown, false, "r", false, true};
  // The same letter as the two before it but with both trailing flags off, so the character alone
  // is not enough to pass.
  E keyPlainR{E::kKeyDown, false, "r", false, false};
  E keyX{E::kKeyDown, false, "x", true, true};
  E clickButton{E::kMouseDown, true, "", false, false};
  E dragElsewhere{E::kMouseDragged, false, "", false, false};
  EXPECT_TRUE(tc.allowEvent(keyX)) << "not engaged: everything passes";
  tc.engage(true);
  struct Case {
    E event;
    bool passes;
  };
  const Case cases[] = {{keyR, true},       {keyCmdR, true}, {clickButton, true},
                        {keyPlainR, false}, {keyX, false},   {dragElsewhere, false}};
  for (const Case& c : cases) EXPECT_EQ(tc.allowEvent(c.event), c.passes) << c.event.characters;
  EXPECT_EQ(view.buttonType, zelo::kButtonTypeHighlighted);
  // Each of the three refused events asks the view for the locked cursor; the three that pass do
  // not.
  EXPECT_EQ(view.lockCursor, 3);
  view.modal = true;
  EXPECT_TRUE(tc.allowEvent(keyX));
}

TEST_F(ZeloTimeCodeInputTest, TheThreadStopsWithItsObject) {
  auto own = std::make_unique<ZeloTimeCodeInput>();
  // Declared after the generator, so it would be destroyed first. The explicit reset below ends
  // the thread while the queue still exists.
  PlaythreadQueue q;
  own->setPlaythreadQueue(&q);
  own->awake();
  own->start();
  own->play(true);
  // The thread may have gone into its idle wait before start(): wait for
  // its first time rather than for a fixed span.
  PlaythreadMessage m;
  int times = 0;
  for (const auto end = std::chrono::steady_clock::now() + 10s;
       times == 0 && std::chrono::steady_clock::now() < end; std::this_thread::sleep_for(5ms))
    while (q.tryTake(m)) times += m.kind == 2;
  // This does not abort the test on failure, so the generator is still reset before the queue goes
  // away.
  EXPECT_GT(times, 0);
  own.reset();  // joins the generator thread: nothing posts after this
  // Takes out what was posted before the join, so that anything found after the sleep would have
  // to be new.
  while (q.tryTake(m)) {
  }
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(q.tryTake(m));
}
