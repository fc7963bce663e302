// The editing fields: arithmetic entry and localised numbers (plain), the
// numeric drag, speeds, encoder and help arithmetic (plain), and the click
// to edit, numeric and delegate behaviour of the widgets offscreen.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetricsF>
#include <QLocale>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QTableWidget>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <QtTest/QTest>
#include <stdexcept>

#include "core/UserDefaults.h"
#include "testkit/SystemLogCapture.h"
#include "ui/toolkit/EditingServices.h"
#include "ui/toolkit/NumberFormatter.h"
#include "ui/toolkit/TextArithmetic.h"
#include "ui/toolkit/VEditableTextDelegate.h"
#include "ui/toolkit/VEditableTextField.h"
#include "ui/toolkit/VNumericTextField.h"
#include "ui/toolkit/tests/FreshProcess.h"

namespace {

using namespace zelo;

// nullopt means there is no result and the entry stays as typed; a result is the text to show,
// without decimals when whole and with six otherwise, as in 10/4 giving 2.500000. A minus may be a
// sign, so -5 and 5*-3 pass, but -5-3 has an operand too many for this rule.
TEST(TextArithmetic, TwoOperandExpressions) {
  struct Case {
    const char* text;
    // Says which character groups thousands, so the same text can differ in value: 1.000+1 is 1001
    // where the full stop groups.
    DigitGrouping grouping;
    std::optional<std::string> result;
  };
  const DigitGrouping comma = DigitGrouping::kComma, stop = DigitGrouping::kFullStop, other = DigitGrouping::kOther;
  // Results may exceed 32 bits, as 4000000000 shows, but 99999999999*99999, about 1e16, is already
  // refused. Exponent notation and inf are not read as operands, and a lone * gives 0 while **
  // gives nothing.
  for (const Case& c : std::initializer_list<Case>{
           {"12*4", comma, "48"},
           {"10/4", comma, "2.500000"},
           {"2^10", comma, "1024"},
           {"1 + 2", comma, "3"},
           {"1 + 2", stop, "3"},
           {"1 + 2", other, "3"},
           {"abc+1", comma, std::nullopt},
           {"1+2+3", comma, std::nullopt},
           {"1,000+1", comma, "1001"},
           {"1.000+1", stop, "1001"},
           {"1,5*2", stop, "3"},  // where the full stop groups, the comma is the decimal point
           {"-5", comma, "-5"},
           {"5*-3", comma, "-15"},
           {"-5-3", comma, std::nullopt},
           {"7/0", comma, std::nullopt},  // no value, not 0
           {"0/0", comma, std::nullopt},
           {"10^400", comma, std::nullopt},
           {"99999999999*99999", comma, std::nullopt},
           {"4000000000*1", comma, "4000000000"},
           {"12", comma, std::nullopt},
           {"1e5*2", comma, std::nullopt},
           {"inf*2", comma, std::nullopt},
           {"**", comma, std::nullopt},
           {"*", comma, "0"},
       })
    EXPECT_EQ(EvaluateArithmetic(c.text, c.grouping), c.result) << c.text;
  EXPECT_EQ(FixedDecimals(2.5, 2), "2.50");
  const std::string huge(100000, '9');
  EXPECT_EQ(EvaluateArithmetic(huge + "*" + huge, comma), std::nullopt) << "beyond float range: as typed";
  // A long run of operators must also end in no value, however many signs there are to step over.
  EXPECT_EQ(EvaluateArithmetic(std::string(5000, '-'), comma), std::nullopt);
}

TEST(TextArithmetic, AnEvaluatedEntryIsLoggedAndShownInGreen) {
  struct Status : EditingServices {
    std::string text;
    ColorRef color;
    void showStatusText(const std::string& t, const ColorRef& c) override {
      text = t;
      color = c;
    }
  } status;
  // The services are installed by address and this object is local, so they are taken out again
  // before it goes out of scope.
  SetEditingServices(&status);
  testing::internal::CaptureStdout();
  EXPECT_EQ(ApplyArithmetic("6*7"), "42");
  const std::string out = testing::internal::GetCapturedStdout();
  SetEditingServices(nullptr);
  EXPECT_NE(out.find("textViewArithmetic: 6*7 = 42"), std::string::npos) << out;
  EXPECT_EQ(status.text, "textViewArithmetic: 6*7 = 42");
  ASSERT_TRUE(status.color);
  EXPECT_EQ(status.color->greenComponent(), 1);
  EXPECT_EQ(status.color->redComponent(), 0);
  // Text that is no expression comes back unchanged, and this call runs with no services
  // installed.
  EXPECT_EQ(ApplyArithmetic("word"), "word");
}

TEST(NumberFormatterTest, OnDemandParseAndPercentClamp) {
  // The characters are the decimal separator and then the grouping one, so the two locales read a
  // comma in opposite ways.
  const NumberLocale us{"en_US", '.', ','}, de{"de_DE", ',', '.'};
  EXPECT_EQ(ParseOnDemand("1,234", us), 1234.0);
  EXPECT_EQ(ParseOnDemand("12.5", us), 12.5);
  EXPECT_EQ(ParseOnDemand("12,5", de), 12.5);
  EXPECT_EQ(ParseOnDemand("abc", us), std::nullopt);
  EXPECT_EQ(ParseOnDemand("", us), std::nullopt);
  EXPECT_EQ(PlainNumberText(1234), "1234");
  EXPECT_EQ(PlainNumberText(0.5), "0.5");
  NumberFormat percent;
  percent.minimum = 0;
  percent.maximum = 1;
  // The typed number is divided by the multiplier before the range check: 50 becomes 0.5, 500
  // becomes 5 and is held to 1, and -5 becomes -0.05 and is held to 0.
  percent.multiplier = 100;
  EXPECT_EQ(ClampTypedValue(50, percent), 0.5);
  EXPECT_EQ(ClampTypedValue(500, percent), 1.0);
  EXPECT_EQ(ClampTypedValue(-5, percent), 0.0);
  NumberFormat plain;
  plain.minimum = 0;
  plain.maximum = 255;
  EXPECT_EQ(ClampTypedValue(300, plain), 255.0);
  EXPECT_EQ(ClampTypedValue(100, plain), std::nullopt) << "in range: left as typed";
}

// The change is the distance from the press less the 8 points of the dead zone: from 100, a move
// to 109 gives 1 and to 150 gives 42. The first change that is applied carries kNumericDragMode
// and later ones 0, and the undo group opens with that first change, not with the press.
TEST(NumericDrag, DeadZoneSpeedsAndOneUndoGroupPerDrag) {
  std::vector<std::tuple<double, double, int>> applied;
  int begins = 0, ends = 0;
  double value = 500;
  NumericDragMachine m({[&] { return value; }, [&](double c, double b, int mode) { applied.push_back({c, b, mode}); },
                        [&] { ++begins; }, [&] { ++ends; }});
  m.press(100);
  EXPECT_FALSE(m.drag(108, kDragNormal)) << "8 points or less change nothing";
  EXPECT_TRUE(applied.empty());
  EXPECT_EQ(begins, 0);
  EXPECT_TRUE(m.drag(109, kDragNormal));
  ASSERT_EQ(applied.size(), 1u);
  EXPECT_EQ(applied[0], std::make_tuple(1.0, 500.0, kNumericDragMode));
  EXPECT_EQ(begins, 1);
  m.drag(150, kDragNormal);
  EXPECT_EQ(std::get<0>(applied.back()), 42);
  EXPECT_EQ(std::get<2>(applied.back()), 0);
  m.drag(150, kDragFast);  // Shift pressed at 150
  EXPECT_EQ(std::get<0>(applied.back()), 42) << "the change so far carries over";
  // The 42 points made at normal speed stay, and the 10 points moved since count tenfold: 42 + 100
  // = 142.
  m.drag(160, kDragFast);
  EXPECT_EQ(std::get<0>(applied.back()), 142);
  EXPECT_EQ(std::get<1>(applied.back()), 500) << "always relative to the value before the drag";
  EXPECT_EQ(begins, 1);
  m.endDrag();
  // A second end does nothing, so the group is closed once.
  m.endDrag();
  EXPECT_EQ(ends, 1);

  // The two undo callbacks may be null.
  NumericDragMachine back({[&] { return value; }, [&](double c, double b, int mode) { applied.push_back({c, b, mode}); },
                           nullptr, nullptr});
  back.press(100);
  back.drag(130, kDragNormal);
  // Coming back to 4 points from the press applies a change of 0, which restores the starting
  // value instead of leaving the 22 that was last applied.
  back.drag(104, kDragNormal);
  EXPECT_EQ(applied.back(), std::make_tuple(0.0, 500.0, kNumericDragMode)) << "back inside the dead zone";
}

TEST(NumericDrag, DefaultSpeedsEncoderStepsAndTheHint) {
  const DragSpeeds defaults;
  // A range up to 65535 gets speeds of its own. One up to 255 keeps the defaults, and so does
  // 100000 as long as no third value is given.
  EXPECT_EQ(DefaultDragSpeeds(0, 65535, std::nullopt, 30, defaults).speeds, (DragSpeeds{50, 128, 0.5}));
  EXPECT_EQ(DefaultDragSpeeds(0, 255, std::nullopt, 30, defaults).speeds, defaults);
  EXPECT_EQ(DefaultDragSpeeds(0, 100000, std::nullopt, 30, defaults).speeds, defaults);
  // The optional maximum makes this a timing range and replaces 100000 as the upper end. The slow
  // speed is then one frame, 1/30 at 30 frames a second.
  const DefaultSpeedsResult timing = DefaultDragSpeeds(0, 100000, 8191.0, 30, defaults);
  EXPECT_TRUE(timing.isTiming);
  EXPECT_TRUE(timing.isNormalTiming);
  EXPECT_EQ(timing.maxVal, 8191.0);
  EXPECT_DOUBLE_EQ(timing.speeds.slow, 1.0 / 30);
  EXPECT_DOUBLE_EQ(timing.speeds.normal, 0.1);
  EXPECT_DOUBLE_EQ(timing.speeds.fast, 1.0 / 3);
  EXPECT_TRUE(DefaultDragSpeeds(0, 100000, 310.0, 25, defaults).isCrossfadeTiming);

  // rest carries the part of a turn too small for a step from call to call: 0.5 gives no change
  // and is kept, and the next 0.5 completes one step and leaves 0.
  double rest = 0;
  EXPECT_EQ(EncoderChange(0.5, 0, false, false, 1e12, rest), 0);
  EXPECT_EQ(rest, 0.5);
  EXPECT_EQ(EncoderChange(0.5, 0, false, false, 1e12, rest), 1);
  EXPECT_EQ(rest, 0);
  EXPECT_EQ(EncoderChange(2, 2, false, false, 1e12, rest), -2) << "source 2 turns the other way";
  EXPECT_EQ(EncoderChange(2, 1, false, false, 1e12, rest), 1) << "one whole step";
  EXPECT_EQ(EncoderChange(2, 1, true, false, 1e12, rest), 600);
  // With a range of 1000 the same 0.5 gives 50 at once, and with the fourth flag set a turn of 2
  // becomes 2/30 instead of a whole step. A huge turn must stay a finite number.
  EXPECT_EQ(EncoderChange(0.5, 0, false, false, 1000, rest), 50);
  EXPECT_DOUBLE_EQ(EncoderChange(2, 1, false, true, 8191, rest), 2.0 / 30);
  EXPECT_DOUBLE_EQ(EncoderChange(1e300, 0, false, false, 1000, rest), 3e302);

  const std::string hint = NumericDragHint();
  // An ending full stop is kept and followed by one space, a missing one is added with two spaces,
  // and a text that already ends in the hint is not given a second one.
  EXPECT_EQ(WithDragHint(""), hint);
  EXPECT_EQ(WithDragHint("Level."), "Level. " + hint);
  EXPECT_EQ(WithDragHint("Level"), "Level.  " + hint);
  EXPECT_EQ(WithDragHint("Level.  " + hint), "Level.  " + hint);
}

// The base step is 8; the fifth argument multiplies it by four to 32, the sixth divides it by four
// to 2. A result of nullopt means the event is not a value change, and a huge delta is held to
// 1e15.
TEST(ScrollWheel, CtrlScrollChangesTheValue) {
  EXPECT_EQ(ScrollWheelValue(1, true, false, true, false, false, 80, 0), 8);
  EXPECT_EQ(ScrollWheelValue(1, true, false, true, true, false, 80, 0), 32);
  EXPECT_EQ(ScrollWheelValue(1, true, false, true, false, true, 80, 0), 2);
  EXPECT_EQ(ScrollWheelValue(1, false, false, true, false, false, 80, 0), std::nullopt);
  EXPECT_EQ(ScrollWheelValue(1, true, true, true, false, false, 80, 0), std::nullopt) << "momentum";
  EXPECT_EQ(ScrollWheelValue(1, true, false, false, false, false, 80, 0), std::nullopt) << "a plain wheel";
  EXPECT_EQ(ScrollWheelValue(1e300, true, false, true, false, false, 80, 0), 1000000000000000L);
}

// ---- Widgets ----

TEST(EditableField, ArithmeticOnDemandNumbersAndTheFocusRule) {
  VEditableTextField field;
  field.resize(80, 22);
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  // grokLocale() follows each change of the default locale in this test, so that the field parses
  // by the new separators.
  VEditableTextField::grokLocale();
  std::vector<std::string> sent;
  // Records the text as the action sees it, which shows that arithmetic and number parsing have
  // been applied before the action runs.
  field.setAction([&](VEditableTextField* f) { sent.push_back(f->text().toStdString()); });
  field.usesArithmetic = true;
  field.setText("10/4");
  field.sendAction();
  EXPECT_EQ(sent.back(), "2.500000");
  field.arithmeticPrecisionDigits = 2;
  field.setText("10/4");
  field.sendAction();
  EXPECT_EQ(sent.back(), "2.50");
  // Without a result the action is still sent, with the text as typed.
  field.setText("7/0");
  field.sendAction();
  EXPECT_EQ(sent.back(), "7/0");

  field.usesArithmetic = false;
  field.usesOnDemandFormatter = true;
  field.setText("1,234");
  field.sendAction();
  EXPECT_EQ(sent.back(), "1234");
  testing::internal::CaptureStdout();
  // Text that is no number is sent on unchanged as well; the failure appears in the log and
  // intValue() reads as 0.
  field.setText("lots");
  field.sendAction();
  const std::string log = testing::internal::GetCapturedStdout();
  EXPECT_EQ(sent.back(), "lots");
  EXPECT_NE(log.find("VEditableTextField usesOnDemandFormatter returned nil, locale is en_US"), std::string::npos) << log;
  EXPECT_EQ(field.intValue(), 0);
  EXPECT_FALSE(field.onDemandFormatterFailed()) << "cleared once the action is sent";

  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  VEditableTextField::grokLocale();
  field.usesOnDemandFormatter = false;
  field.usesArithmetic = true;
  field.arithmeticPrecisionDigits = 0;
  field.setText("1.000+1");
  field.sendAction();
  EXPECT_EQ(sent.back(), "1001");
  // The default locale belongs to the whole process, so it is put back to C for the tests that
  // follow.
  QLocale::setDefault(QLocale::c());
  VEditableTextField::grokLocale();

  // Not editing: the field refuses the focus; a click makes it editable.
  field.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&field));
  EXPECT_EQ(field.focusPolicy(), Qt::NoFocus);
  field.setFocus();
  EXPECT_FALSE(field.hasFocus());
  QTest::mouseClick(&field, Qt::LeftButton, {}, QPoint(10, 10));
  EXPECT_TRUE(field.isEditing());
  field.abortEditing();
  EXPECT_FALSE(field.isEditing());
}

// A value wider than its field is shown whole in a fitted font (never
// scrolled to its end: "000000" for "1.000000"); editing it shows the
// field's own font; a unit sign label draws across its few points.
TEST(NumericField, AValueWiderThanTheFieldIsShownWhole) {
  QWidget window;
  auto* field = new VNumericTextField(&window);
  field->setGeometry(0, 0, 47, 25);
  const QFont own = field->font();
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  // Gives the width left for text: the style's contents rectangle less the text margins and the
  // side margin at both ends. initFrom() does not fill in the frame width, so it is set by hand or
  // the room would come out wrong.
  const auto room = [&] {
    QStyleOptionFrame option;
    option.initFrom(field);
    option.lineWidth = field->hasFrame() ? field->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, field) : 0;
    const QMargins m = field->textMargins();
    return field->style()->subElementRect(QStyle::SE_LineEditContents, &option, field).width() - m.left() -
           m.right() - 2 * kLineEditSideMargin;
  };
  for (const char* text : {"1.000000", "-180.000000", "0.001"}) {
    field->setText(text);
    EXPECT_LE(QFontMetricsF(field->font()).horizontalAdvance(field->text()), room()) << text;
  }
  field->setText("7");
  // The shorter value must undo the shrinking that the long ones caused.
  EXPECT_EQ(field->font(), own) << "a value that fits keeps the field's font";
  field->setText("1.000000");
  field->setIsEditing(true);
  field->setFocus();
  ASSERT_TRUE(field->hasFocus());
  EXPECT_EQ(field->font(), own) << "being edited";
  // Leaving the field fits the font again, as the value is still too wide for it.
  field->clearFocus();
  EXPECT_NE(field->font(), own);

  auto* sign = new VNumericTextField(&window);
  sign->setGeometry(60, 0, 8, 25);
  sign->setTextInBounds();
  sign->setText("x");
  QStyleOptionFrame option;
  option.initFrom(sign);
  option.lineWidth = sign->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, sign);
  const QMargins m = sign->textMargins();
  // All 8 points of the label must be left for its text, so setTextInBounds() has to make up for
  // the frame and side margins.
  EXPECT_EQ(sign->style()->subElementRect(QStyle::SE_LineEditContents, &option, sign).width() - m.left() - m.right() -
                2 * kLineEditSideMargin,
            8);
}

TEST(EditableField, CtrlScrollOverTheField) {
  VEditableTextField field;
  field.resize(80, 22);
  field.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&field));
  field.allowsCustomValueScrolling = true;
  int actions = 0;
  field.setAction([&](VEditableTextField*) { ++actions; });
  field.setText("0");
  // Sends the event straight to the field. The pixel delta varies while the angle delta stays at
  // 120, since a null pixel delta is what marks a plain wheel here.
  auto wheel = [&](Qt::KeyboardModifiers m, QPoint pixels, Qt::ScrollPhase phase) {
    QWheelEvent e(QPointF(10, 10), field.mapToGlobal(QPointF(10, 10)), pixels, QPoint(0, 120), Qt::NoButton, m, phase,
                  false);
    QApplication::sendEvent(&field, &e);
  };
  wheel(Qt::ControlModifier, QPoint(0, 1), Qt::ScrollUpdate);
  EXPECT_EQ(field.text(), "8");
  // Shift makes the step four times as large and adds to the value shown: 8 + 32 = 40.
  wheel(Qt::ControlModifier | Qt::ShiftModifier, QPoint(0, 1), Qt::ScrollUpdate);
  EXPECT_EQ(field.text(), "40");
  wheel(Qt::NoModifier, QPoint(0, 1), Qt::ScrollUpdate);
  wheel(Qt::ControlModifier, QPoint(0, 1), Qt::ScrollMomentum);
  wheel(Qt::ControlModifier, QPoint(), Qt::NoScrollPhase);
  EXPECT_EQ(field.text(), "40");
  // The three ignored events must not send the action either, so the count stays at the two that
  // changed the text.
  EXPECT_EQ(actions, 2);
}

// A delegate that records what the field hands it.
struct Delegate : QObject, VNumericTextFieldDelegate {
  // Holds the change since the press, the value before the drag and the mode, in that order.
  std::vector<std::tuple<float, float, int>> applied;
  // Compared with Services::sceneAbort; a drag is given up when the two are equal.
  int abortCounter = 0;
  int captures = 0;
  void numericFieldApplyDelta(VNumericTextField*, float d, float o, int mode) override { applied.push_back({d, o, mode}); }
  int abortEditingIncrement() override { return abortCounter; }
  void captureScenesToBeEdited() override { ++captures; }
  void updateTextColorForField(VNumericTextField*) override {}
  std::string customInfobarToolTip(VNumericTextField*, ColorRef*) override { return ""; }
};

// The show's undo grouping and the scene list, as the field sees them.
struct Services : EditingServices {
  // level is the number of groups open now, while the others count calls, so a test can see both
  // an unbalanced group and one too many.
  int level = 0, begins = 0, ends = 0, starts = 0, stops = 0;
  // Empty by default, which lets drags run; set to 0 it equals the delegate's counter.
  std::optional<int> sceneAbort;
  int fps = 30;
  void beginUndoGrouping() override {
    ++level;
    ++begins;
  }
  void endUndoGrouping() override {
    --level;
    ++ends;
  }
  int undoGroupingLevel() override { return level; }
  std::optional<int> sceneListAbortEditingIncrement() override { return sceneAbort; }
  void startDraggingNumericField() override { ++starts; }
  void endDraggingNumericField() override { ++stops; }
  int timingFrameRate() override { return fps; }
};

// The moves are built by hand because they need the left button held and modifiers that change
// along the way, which QTest::mouseMove() does not take. The release comes at the last x, or at
// fromX when there are no moves.
void Drag(QWidget& w, int fromX, std::initializer_list<std::pair<int, Qt::KeyboardModifiers>> moves) {
  QTest::mousePress(&w, Qt::LeftButton, {}, QPoint(fromX, 10));
  for (auto [x, m] : moves) {
    QMouseEvent e(QEvent::MouseMove, QPointF(x, 10), w.mapToGlobal(QPointF(x, 10)), Qt::NoButton, Qt::LeftButton, m);
    QApplication::sendEvent(&w, &e);
  }
  QTest::mouseRelease(&w, Qt::LeftButton, {}, QPoint(moves.size() ? std::data(moves)[moves.size() - 1].first : fromX, 10));
}

TEST(NumericField, ADragIsOneUndoGroupAndHandsItsChangesToTheDelegate) {
  Services services;
  SetEditingServices(&services);
  VNumericTextField field;
  field.resize(200, 22);
  field.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&field));
  Delegate d;
  field.setNumericDelegate(&d);
  field.setText("10");
  UserDefaults::standard().set("VNumericTextFieldWarpOff", Value(false));  // any value: no warp
  Drag(field, 100, {{104, Qt::NoModifier}});
  EXPECT_TRUE(d.applied.empty());
  EXPECT_EQ(services.begins, 0) << "no undo group inside the dead zone";
  EXPECT_TRUE(field.isEditing()) << "a click without a drag opens the field";
  // Closes the field that the click opened, so the next press starts from a field that is not
  // being edited.
  field.abortEditing();
  // The second move stays at 150 and only adds Shift, so it applies 42 again; the third goes 10
  // points further at ten times the speed and gives 142.
  Drag(field, 100, {{150, Qt::NoModifier}, {150, Qt::ShiftModifier}, {160, Qt::ShiftModifier}});
  ASSERT_EQ(d.applied.size(), 3u);
  EXPECT_EQ(d.applied[0], std::make_tuple(42.f, 10.f, kNumericDragMode));
  EXPECT_EQ(d.applied[2], std::make_tuple(142.f, 10.f, 0));
  EXPECT_EQ(services.begins, 1);
  EXPECT_EQ(services.ends, 1);
  EXPECT_EQ(services.level, 0);
  EXPECT_EQ(services.starts, 1);
  EXPECT_EQ(services.stops, 1);
  EXPECT_FALSE(field.lastWarp()) << "VNumericTextFieldWarpOff keeps the cursor where it is";
  UserDefaults::standard().remove("VNumericTextFieldWarpOff");
  Drag(field, 100, {{140, Qt::NoModifier}});
  ASSERT_TRUE(field.lastWarp()) << "without the default the cursor goes back";
  // The cursor returns to the global position of the press at 100, not to where the drag ended.
  EXPECT_EQ(*field.lastWarp(), field.mapToGlobal(QPoint(100, 10)));
  UserDefaults::standard().set("VNumericTextFieldWarpOff", Value(false));
  EXPECT_EQ(d.captures, 3) << "every press asks the delegate first";

  // A group closed by someone else during the drag: the end closes nothing.
  testing::internal::CaptureStdout();
  // Pressed and moved step by step instead of through Drag(), because the group has to be closed
  // between the move and the release.
  QTest::mousePress(&field, Qt::LeftButton, {}, QPoint(100, 10));
  QMouseEvent move(QEvent::MouseMove, QPointF(130, 10), field.mapToGlobal(QPointF(130, 10)), Qt::NoButton,
                   Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&field, &move);
  ASSERT_EQ(services.level, 1);
  services.endUndoGrouping();  // other code closes the drag's group
  // Clears the count made by the call above, so that what remains at the end comes from the
  // release.
  services.ends = 0;
  QTest::mouseRelease(&field, Qt::LeftButton, {}, QPoint(130, 10));
  const std::string log = testing::internal::GetCapturedStdout();
  EXPECT_EQ(services.ends, 0);
  EXPECT_NE(log.find("undo group was already closed"), std::string::npos) << log;

  // The scene list's abort counter equal to the delegate's: the drag is abandoned.
  services.sceneAbort = 0;
  const size_t before = d.applied.size();
  Drag(field, 100, {{150, Qt::NoModifier}});
  EXPECT_EQ(d.applied.size(), before);
  services.sceneAbort.reset();

  // A right click or a Ctrl-click only logs.
  testing::internal::CaptureStdout();
  QTest::mouseClick(&field, Qt::RightButton, {}, QPoint(50, 10));
  QTest::mouseClick(&field, Qt::LeftButton, Qt::ControlModifier, QPoint(50, 10));
  const std::string clicks = testing::internal::GetCapturedStdout();
  EXPECT_NE(clicks.find("VNumericTextField - right click"), std::string::npos);
  EXPECT_FALSE(field.isEditing());
  UserDefaults::standard().remove("VNumericTextFieldWarpOff");
  // The services are local to this test and must not stay installed after it; the default removed
  // above is shared by the process too.
  SetEditingServices(nullptr);
}

TEST(NumericField, OwnValueTypedTextSpeedsAndEncoder) {
  Services services;
  SetEditingServices(&services);
  VNumericTextField field;
  field.resize(120, 22);
  field.minVal = 0;
  field.maxVal = 100;
  field.homeVal = 7;
  field.usesArithmetic = true;
  int actions = 0;
  field.setAction([&](VEditableTextField*) { ++actions; });
  // validateString() also puts its outcome into the text: 10*3 shows as 30. A number out of range
  // is accepted and held to the limit, while one that is not finite is refused and leaves the text
  // alone.
  EXPECT_TRUE(field.validateString("10*3"));
  EXPECT_EQ(field.text(), "30");
  EXPECT_TRUE(field.validateString(""));
  EXPECT_EQ(field.text(), "7") << "an empty entry sets the home value";
  EXPECT_TRUE(field.validateString("1000"));
  EXPECT_EQ(field.text(), "100") << "held to the range";
  EXPECT_FALSE(field.validateString("1e999"));
  EXPECT_EQ(field.text(), "100");
  EXPECT_FALSE(field.validateString("nan"));
  EXPECT_EQ(field.text(), "100");
  EXPECT_GT(actions, 0);
  field.setText("50");
  // Half a step is kept in the field and leaves 50 in place; the second half completes the step to
  // 51.
  field.handleEncoderEvent(0.5, 0, false);
  EXPECT_EQ(field.text(), "50");
  field.handleEncoderEvent(0.5, 0, false);
  EXPECT_EQ(field.text(), "51");
  EXPECT_TRUE(field.isEncoderTarget());
  field.cancelEncoderTarget();
  EXPECT_FALSE(field.isEncoderTarget());

  VNumericTextField timing;
  timing.minVal = 0;
  timing.maxVal = 100000;
  timing.formatter = std::make_shared<NumberFormat>();
  timing.formatter->minimum = 0;
  timing.formatter->maximum = 8191;
  // The formatter's maximum of 8191 marks the field as timing and replaces the maxVal of 100000.
  // The slow speed of 1/30 follows from the 30 frames a second that Services answers.
  timing.setupDefaultDragSpeeds();
  EXPECT_TRUE(timing.isTiming());
  EXPECT_EQ(timing.maxVal, 8191);
  EXPECT_DOUBLE_EQ(timing.dragSpeeds().slow, 1.0 / 30);
  EXPECT_TRUE(timing.validateString("9000"));
  EXPECT_EQ(timing.text(), "8191") << "a timing field above its maximum takes the maximum";
  SetEditingServices(nullptr);
}

// Typed as an operator types (a click opens the field): text the field
// cannot read, and Escape, leave the field showing its old value with no
// action sent.
TEST(NumericField, UnreadableTypingAndEscapeKeepTheOldValue) {
  Services services;
  SetEditingServices(&services);
  VNumericTextField field;
  field.resize(120, 22);
  field.show();
  field.minVal = 0;
  field.maxVal = 100;
  field.usesArithmetic = true;
  int actions = 0;
  field.setAction([&](VEditableTextField*) { ++actions; });
  field.setText("40");
  // Ctrl+A selects the old text, so what is typed replaces it instead of being added to the 40.
  auto type = [&](const QString& text, Qt::Key end) {
    QTest::mouseClick(&field, Qt::LeftButton, {}, QPoint(50, 10));
    EXPECT_TRUE(field.isEditing());
    QTest::keyClick(&field, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(&field, text);
    QTest::keyClick(&field, end);
  };
  // "4x" starts with a digit but must be refused whole, not read as 4.
  for (const char* bad : {"abc", "4x"}) {
    type(bad, Qt::Key_Return);
    EXPECT_EQ(field.text(), "40") << bad;
  }
  type("55", Qt::Key_Escape);
  EXPECT_EQ(field.text(), "40") << "Escape discards the typing";
  EXPECT_FALSE(field.isEditing());
  EXPECT_EQ(actions, 0);
  // The same steps with readable text send exactly one action, so the zero above is not due to
  // typing that never reached the field.
  type("55", Qt::Key_Return);
  EXPECT_EQ(field.text(), "55");
  EXPECT_EQ(actions, 1);
  SetEditingServices(nullptr);
}

// ---- The editable text delegate ----

TEST(EditableTextDelegate, TableNavigationSkipsHiddenAndReadOnlyColumns) {
  // Columns 0 and 2 editable, 1 read-only, 3 hidden.
  auto editable = [](int, int c) { return c == 0 || c == 2; };
  using D = VEditableTextDelegate;
  EXPECT_EQ(D::nextEditableCell({0, 0}, 3, 4, editable, true), (TableCell{0, 2}));
  EXPECT_EQ(D::nextEditableCell({0, 2}, 3, 4, editable, true), (TableCell{1, 0})) << "to the next row";
  EXPECT_EQ(D::nextEditableCell({2, 2}, 3, 4, editable, true), std::nullopt) << "the last row stays";
  EXPECT_EQ(D::nextEditableCell({1, 0}, 3, 4, editable, false), (TableCell{0, 2}));
  EXPECT_EQ(D::nextEditableCell({0, 0}, 3, 4, editable, false), std::nullopt);
  EXPECT_EQ(D::cmdTypeForKey(Qt::Key_Tab, Qt::ShiftModifier), EditCommandBacktab);
  EXPECT_EQ(D::cmdTypeForKey(Qt::Key_Enter, {}), EditCommandReturn);
}

TEST(EditableTextDelegate, TableKeys) {
  QTableWidget table(3, 3);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) table.setItem(r, c, new QTableWidgetItem(QString::number(r * 10 + c)));
  table.item(0, 1)->setFlags(table.item(0, 1)->flags() & ~Qt::ItemIsEditable);
  table.setColumnHidden(2, true);
  table.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&table));
  table.setCurrentCell(2, 0);
  // True means the key is used up. At the edges this holds although the row does not change, so
  // the key does not reach the table's own handling.
  EXPECT_TRUE(VEditableTextDelegate::doCommandForTable(&table, Qt::Key_Down, {}));
  EXPECT_EQ(table.currentRow(), 2) << "Down in the last row is consumed";
  table.setCurrentCell(0, 0);
  EXPECT_TRUE(VEditableTextDelegate::doCommandForTable(&table, Qt::Key_Up, {}));
  EXPECT_EQ(table.currentRow(), 0);
  EXPECT_TRUE(VEditableTextDelegate::doCommandForTable(&table, Qt::Key_Tab, {}));
  EXPECT_EQ(table.currentRow(), 1) << "0,1 is read-only and 0,2 hidden";
  EXPECT_EQ(table.currentColumn(), 0);
  // The table is remembered as the one being moved through by key once Tab has been handled.
  EXPECT_EQ(VEditableTextDelegate::navigatingTable(), &table);
  // False leaves the key to the table.
  EXPECT_FALSE(VEditableTextDelegate::doCommandForTable(&table, Qt::Key_Return, {})) << "the table's own Return";
}

TEST(EditableTextDelegate, ReturnTabPercentAndRecursion) {
  QWidget window;
  window.setWindowTitle("Patch");
  auto* layout = new QVBoxLayout(&window);
  auto* a = new VEditableTextField;
  auto* zero = new VEditableTextField;
  auto* b = new VEditableTextField;
  layout->addWidget(a);
  layout->addWidget(zero);
  layout->addWidget(b);
  // A field without width cannot be seen, so Tab has to pass over it to b.
  zero->setFixedWidth(0);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  int sentA = 0;
  VEditableTextDelegate::editableField(a, [&](VEditableTextField*) { ++sentA; });
  VEditableTextDelegate::editableField(b, [](VEditableTextField*) {});
  EXPECT_EQ(a->editingAlignmentRect().x, 2);
  a->setText("x");
  // Tab sends the action only for a modified field, so the flag is cleared after the text is set;
  // otherwise the count of 0 below would prove nothing.
  a->setModified(false);
  a->setIsEditing(true);
  a->setFocus();
  EXPECT_TRUE(VEditableTextDelegate::doCommandForField(a, EditCommandTab));
  EXPECT_EQ(sentA, 0) << "Tab out of an unchanged field sends nothing";
  EXPECT_FALSE(a->isEditing());
  EXPECT_TRUE(b->isEditing()) << "the zero-width field is skipped";
  // The window title alone changes the rule: the same Tab out of an unchanged field now sends.
  window.setWindowTitle("Edit Fixture 3");
  a->setIsEditing(true);
  VEditableTextDelegate::doCommandForField(a, EditCommandTab);
  EXPECT_EQ(sentA, 1) << "except in an Edit Fixture window";
  a->setIsEditing(true);
  // Return sends although the field is still unmodified.
  VEditableTextDelegate::doCommandForField(a, EditCommandReturn);
  EXPECT_EQ(sentA, 2);

  VEditableTextField pct;
  pct.formatter = std::make_shared<NumberFormat>();
  pct.formatter->minimum = 0;
  pct.formatter->maximum = 1;
  pct.formatter->multiplier = 100;
  std::vector<double> values;
  VEditableTextDelegate::editableField(&pct, [&](VEditableTextField* f) {
    // The text is parsed back through the formatter, so the values are fractions: 50 is read as
    // 0.5, and 500 and -5 have been held to 1 and 0 before the action runs. The result is used
    // without a check, so the text must be readable by then.
    values.push_back(*f->formatter->parse(f->text().toStdString(), CurrentNumberLocale(), nullptr));
  });
  for (const char* typed : {"50", "500", "-5"}) {
    pct.setText(typed);
    pct.setIsEditing(true);
    VEditableTextDelegate::doCommandForField(&pct, EditCommandReturn);
  }
  EXPECT_EQ(values, (std::vector<double>{0.5, 1, 0}));

  // Commits nested beyond three levels, and one that throws.
  VEditableTextField nested;
  int depth = 0;
  // The action commits its own field again, which would go on without end if nested commits were
  // not limited. Three run, the fourth is refused and logged, and depth stops at 3.
  nested.setAction([&](VEditableTextField* f) {
    ++depth;
    VEditableTextDelegate::isValidObject(f);
  });
  nested.setIsEditing(true);
  testing::internal::CaptureStdout();
  EXPECT_TRUE(VEditableTextDelegate::isValidObject(&nested));
  VEditableTextField throwing;
  // The exception must not leave isValidObject(): it is logged, and the answer is still true.
  throwing.setAction([](VEditableTextField*) { throw std::runtime_error("boom"); });
  throwing.setIsEditing(true);
  EXPECT_TRUE(VEditableTextDelegate::isValidObject(&throwing));
  const std::string log = testing::internal::GetCapturedStdout();
  EXPECT_EQ(depth, 3);
  EXPECT_NE(log.find("Preventing recursion while editing text field!"), std::string::npos) << log;
  EXPECT_NE(log.find("Exception caught while editing text field!"), std::string::npos) << log;
}

}  // namespace
