// The joystick control: its behaviour on an injected 0.05 s tick, and the
// widget's mouse, keys and companion fields.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QtTest/QTest>
#include <vector>

#include "ui/toolkit/ZeloJoystickControl.h"

namespace {

using namespace zelo;

// A tick the test calls; counts its starts.
class ManualTicker : public JoystickTicker {
 public:
  // The tick is stored and not run, so no time passes in a test until it calls fire.
  void start(std::function<void()> tick) override {
    tick_ = std::move(tick);
    running_ = true;
    ++starts;
  }
  // Just the flag is cleared. A tick may stop the ticker from inside its own call, and emptying
  // tick_ at that moment would destroy the function while it runs.
  void stop() override { running_ = false; }
  bool running() const override { return running_; }
  void fire() {
    // After a stop, further calls do nothing, so a test may fire more often than needed.
    if (running_ && tick_) tick_();
  }
  int starts = 0;

 private:
  std::function<void()> tick_;
  bool running_ = false;
};

// A joystick logic with a recording host. The callbacks capture this, so an object must stay where
// it was built: a copy's callbacks would write to the original. The counters and texts are
// declared before the logic, so they exist if it calls back while being set up.
struct Logic {
  int notified = 0;
  int timers = 0;  // ticks running
  std::vector<std::string> texts;
  JoystickLogic logic{JoystickLogic::Host{
      [this] { ++notified; }, [] {}, [this](int, const std::string& t) { texts.push_back(t); },
      [this](bool run) { timers += run ? 1 : -1; }, nullptr}};
  Logic() {
    // Both axes are on and the control is 100 x 100, which puts its centre at (50, 50), where most
    // presses below land.
    logic.mode = JoystickLogic::kHorizontal | JoystickLogic::kVertical;
    logic.setGeometry(100, 100, 0);
  }
};

TEST(Joystick, DragSpeedFollowsTheCubeOfTheDistance) {
  Logic j;
  j.logic.restrictRange = true;
  j.logic.setResponseFactor(0.1);
  j.logic.press({50, 50}, 1);
  j.logic.drag({60, 50});  // 10 points right
  j.logic.tick();
  EXPECT_EQ(j.logic.xvalue(), 255);
  EXPECT_EQ(j.logic.xValue(), 255);
  // The value already stands at 255, so a further tick in the same direction must leave it there.
  j.logic.tick();
  EXPECT_EQ(j.logic.xvalue(), 255) << "held at the top of the range";
  EXPECT_GE(j.notified, 1);

  Logic five;
  five.logic.press({50, 50}, 1);
  // Half the distance gives an eighth of the step: 10 points are worth 255, so 5 points are worth
  // 255 / 8 = 31.875 per tick.
  five.logic.drag({55, 50});
  five.logic.tick();
  EXPECT_NEAR(five.logic.xvalue(), 31.875, 1e-9);
  // xvalue keeps the fraction and xValue cuts it off. The next tick adds to the exact value,
  // giving 63.75 and not 31 + 31.875.
  EXPECT_EQ(five.logic.xValue(), 31);
  five.logic.tick();
  EXPECT_NEAR(five.logic.xvalue(), 63.75, 1e-9);
}

TEST(Joystick, AfterReleaseTheKnobGlidesBackAndTheTickStops) {
  Logic j;
  j.logic.press({50, 50}, 1);
  // The knob is 20 points out when released. Each tick halves that, and the step after 0.3125 goes
  // straight to 0 and ends the tick. Halving is exact in binary, so the floats can be compared for
  // equality.
  j.logic.drag({70, 50});
  j.logic.release(1);
  std::vector<float> seen;
  for (int i = 0; i < 7; ++i) {
    j.logic.tick();
    seen.push_back(j.logic.xdis());
  }
  EXPECT_EQ(seen, (std::vector<float>{10, 5, 2.5, 1.25, 0.625, 0.3125, 0}));
  EXPECT_FALSE(j.logic.timerRunning());
  // The host adds 1 for a start and takes 1 off for a stop, so 0 means that the two are balanced.
  EXPECT_EQ(j.timers, 0);
}

TEST(Joystick, APressStopsTheRunningTickFirst) {
  Logic j;
  j.logic.press({50, 50}, 1);
  j.logic.drag({70, 50});
  j.logic.release(1);
  j.logic.tick();  // gliding
  // The glide is still running here. The press has to stop that tick before starting its own,
  // otherwise the count would be 2.
  j.logic.press({50, 50}, 1);
  EXPECT_EQ(j.timers, 1) << "one tick runs, never two";
}

TEST(Joystick, ClicksStepTheValueOrSetTheDefault) {
  struct Case {
    double x;
    int clicks;
    int expect;
  };
  // The centre is at x 50: a click left of it takes 1 off the 100, one right of it adds 1, and one
  // on it changes nothing. A double click on the centre sets the default, 7.
  for (const Case c : {Case{30, 1, 99}, Case{70, 1, 101}, Case{50, 1, 100}, Case{50, 2, 7}}) {
    Logic j;
    j.logic.defaultValue = 7;
    j.logic.setXValue(100);
    j.logic.press({c.x, 50}, c.clicks);
    j.logic.release(c.clicks);
    EXPECT_EQ(j.logic.xValue(), c.expect) << "click at " << c.x << " x" << c.clicks;
    EXPECT_FALSE(j.logic.tracking());
    EXPECT_EQ(j.logic.countdown(), 10);
  }
  // With canClick, a double click picks by thirds and a click jumps.
  Logic can;
  can.logic.canClick = true;
  can.logic.maxValue = 200;
  can.logic.defaultValue = 50;
  // A double click in the first third of both axes picks the minimum, 0. At (90, 50) x lies in the
  // last third and gets the maximum, while y lies in the middle third and gets the default.
  can.logic.press({10, 10}, 2);
  EXPECT_EQ(can.logic.xValue(), 0);
  EXPECT_EQ(can.logic.yValue(), 0);
  can.logic.press({90, 50}, 2);
  EXPECT_EQ(can.logic.xValue(), 200);
  EXPECT_EQ(can.logic.yValue(), 50);
  // A single click sets the value in proportion to its place: 25 of 100 points on a range up to
  // 200 gives 50.
  can.logic.press({25, 50}, 1);
  can.logic.release(1);
  EXPECT_EQ(can.logic.xValue(), 50);
}

TEST(Joystick, TypedValuesArrowKeysAndTheVerticalClamp) {
  Logic j;
  j.logic.minValue = -1000;
  j.logic.maxValue = 1000;
  // Typed numbers are in units of ten: 12.5 is stored as 125. In the second field -0.05 becomes
  // -0.5 and is rounded to -1, where cutting off the fraction would give 0.
  j.logic.typed(1, "12.5");
  EXPECT_EQ(j.logic.xValue(), 125);
  j.logic.typed(2, "-0.05");
  EXPECT_EQ(j.logic.yValue(), -1);
  j.logic.typed(1, "not a number");
  EXPECT_EQ(j.logic.xValue(), 0) << "text that is no number gives 0";
  // 1e40 is too large for a float or an int. Whatever is kept, the last text sent to the fields
  // has to agree with it.
  j.logic.typed(1, "1e40");
  j.logic.typed(3, "5");
  EXPECT_EQ(j.texts.back(), j.logic.formatted(0.1f * j.logic.xValue())) << "an unknown field changes nothing";

  // The result says whether the key was taken. The value is reset afterwards, so the steps start
  // from 0: 10 for a plain arrow, and 1 when the third argument is true.
  EXPECT_TRUE(j.logic.arrowKey(1, 0, false, true));
  j.logic.setXValue(0);
  j.logic.arrowKey(1, 0, false, true);
  EXPECT_EQ(j.logic.xValue(), 10);
  j.logic.arrowKey(1, 0, true, true);
  EXPECT_EQ(j.logic.xValue(), 11);
  // The vertical value was left at -1 by the typed text, so one step of 10 gives 9.
  j.logic.arrowKey(0, 1, false, true);
  EXPECT_EQ(j.logic.yValue(), 9);
  EXPECT_FALSE(j.logic.arrowKey(1, 0, false, false)) << "outside the control it is passed on";
  EXPECT_EQ(j.logic.xValue(), 11);

  // Held to the bounds on both axes (the vertical one was not).
  Logic r;
  r.logic.restrictRange = true;
  r.logic.setYValue(400);
  EXPECT_EQ(r.logic.yValue(), 255);
  r.logic.setXValue(-4);
  EXPECT_EQ(r.logic.xValue(), 0);
  r.logic.setYValue(250);
  // 250 + 10 would be 260, so an arrow key is held to the bound just like a value that is set.
  r.logic.arrowKey(0, 1, false, true);
  EXPECT_EQ(r.logic.yValue(), 255);
  r.logic.format = "%s%n";  // never handed to the formatter
  // 1.25 is exact in binary and lies halfway between two results; the tie goes to the even digit,
  // hence 1.2.
  EXPECT_EQ(r.logic.formatted(1.25), "1.2");
}

TEST(Joystick, TheWidgetDrivesItsLogicFromMouseKeysAndFields) {
  ZeloJoystickControl control;
  control.resize(100, 40);
  auto ticker = std::make_unique<ManualTicker>();
  // The control takes the ticker over, so the test keeps a plain pointer to fire it, valid as long
  // as the control holds that ticker.
  ManualTicker* tick = ticker.get();
  control.setTicker(std::move(ticker));
  QLineEdit h, v;
  control.setTextFields(&h, &v);
  EXPECT_EQ(control.logic().mode, 3);
  control.logic().restrictRange = true;
  control.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&control));
  int changes = 0;
  QObject::connect(&control, &ZeloJoystickControl::valueChanged, [&] { ++changes; });
  QTest::mousePress(&control, Qt::LeftButton, {}, QPoint(50, 20));
  EXPECT_TRUE(tick->running());
  // The event is built by hand so that it names the left button as held during the move; no button
  // changes, hence NoButton. It goes 10 points right of the press at the centre.
  QMouseEvent move(QEvent::MouseMove, QPointF(60, 20), control.mapToGlobal(QPointF(60, 20)), Qt::NoButton,
                   Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&control, &move);
  tick->fire();
  EXPECT_EQ(control.logic().xValue(), 255);
  // The fields show a tenth of the value, so 255 reads as 25.5.
  EXPECT_EQ(h.text().toStdString(), control.logic().formatted(25.5));
  EXPECT_GT(changes, 0);
  QTest::mouseRelease(&control, Qt::LeftButton, {}, QPoint(60, 20));
  // From 10 points out the glide needs six ticks by halving, so ten are enough and the loop cannot
  // hang.
  for (int i = 0; i < 10 && tick->running(); ++i) tick->fire();
  EXPECT_FALSE(tick->running());

  // The probe replaces the real pointer position, so the keys can be tested wherever the mouse is.
  // Alt turns the step of 10 into 1.
  control.setPointerInsideProbe([] { return true; });
  control.logic().setXValue(100);
  QTest::keyClick(&control, Qt::Key_Left);
  EXPECT_EQ(control.logic().xValue(), 90);
  QTest::keyClick(&control, Qt::Key_Left, Qt::AltModifier);
  EXPECT_EQ(control.logic().xValue(), 89);
  control.setPointerInsideProbe([] { return false; });
  QTest::keyClick(&control, Qt::Key_Left);
  EXPECT_EQ(control.logic().xValue(), 89);

  v.setText("3.5");
  // setText does not emit editingFinished, so the signal is sent by hand to stand for a finished
  // entry.
  emit v.editingFinished();
  EXPECT_EQ(control.logic().yValue(), 35);
  // Disabling the control also disables its companion fields. The start count is still 1, from the
  // one press made while it was enabled.
  control.setEnabledControl(false);
  EXPECT_FALSE(h.isEnabled());
  QTest::mousePress(&control, Qt::LeftButton, {}, QPoint(50, 20));
  EXPECT_EQ(tick->starts, 1) << "a disabled control takes no press";
}

}  // namespace
