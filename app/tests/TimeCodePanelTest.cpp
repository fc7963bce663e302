// The timecode panel over a real generator (its thread not started), under
// the offscreen platform.
#include "app/TimeCodePanel.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QShortcut>
#include <QTest>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "app/EventCatcher.h"
#include "platform/PlaythreadQueue.h"
#include "ui/toolkit/AppCursors.h"
#include "ui/toolkit/HudButtonCell.h"
#include "ui/toolkit/HudPopUpButtonCell.h"
#include "ui/toolkit/HudTextField.h"

using zelo::TimeCodePanel;
using zelo::ZeloTimeCodeInput;

// The clicks act on the generator directly, while the test calls update() by hand before it reads
// a button's text or enabled state.
TEST(TimeCodePanelTest, TransportFollowsTheGeneratorAndLocksWhileEngaged) {
  ZeloTimeCodeInput generator;
  zelo::PlaythreadQueue queue;
  generator.setPlaythreadQueue(&queue);
  TimeCodePanel panel(generator);
  generator.start();

  // Play is on right after the click, before update() runs; the text is read after update() and
  // then offers the opposite action, "Pause".
  panel.playPauseButton()->click();
  EXPECT_TRUE(generator.isPlaying());
  generator.update();
  EXPECT_EQ(panel.playPauseButton()->text(), "Pause");

  // Engaging leaves playback running but locks the other transport buttons. Qt ignores click() on
  // a disabled button, so isPlaying() staying true shows that the second play/pause click did not
  // toggle it.
  panel.runStopButton()->click();
  EXPECT_TRUE(generator.engaged());
  generator.update();
  EXPECT_FALSE(panel.playPauseButton()->isEnabled());
  EXPECT_FALSE(panel.rewindButton()->isEnabled());
  panel.playPauseButton()->click();  // disabled: nothing happens
  EXPECT_TRUE(generator.isPlaying());

  // Refusing a key is also what lights the run/stop button: its type is read straight after
  // allowEvent(), with no update() in between.
  zelo::TimeCodeEvent key{zelo::TimeCodeEvent::kKeyDown, false, "p", false, false};
  EXPECT_FALSE(generator.allowEvent(key));
  EXPECT_EQ(panel.runStopButtonType(), zelo::kButtonTypeHighlighted);
  // The tint can be read only through HudButton, so the cast is asserted before the pointer is
  // used here and again after the transport is released.
  auto* runStop = dynamic_cast<zelo::HudButton*>(panel.runStopButton());
  ASSERT_TRUE(runStop);
  // Masking out the images-tinted bit leaves just the tint to compare, whether or not that flag is
  // set.
  EXPECT_EQ(runStop->hudButtonType() & ~zelo::HudButtonImagesTinted, zelo::HudButtonTintRed);

  // Disengaging stops playback too: play was still on before this click, yet afterwards the text
  // is back to "Play" and the highlight and red tint are gone.
  panel.runStopButton()->click();
  generator.update();
  EXPECT_FALSE(generator.engaged());
  EXPECT_FALSE(generator.isPlaying());
  EXPECT_TRUE(panel.playPauseButton()->isEnabled());
  EXPECT_EQ(panel.playPauseButton()->text(), "Play");
  EXPECT_EQ(panel.runStopButtonType(), zelo::kButtonTypeNormal);
  EXPECT_EQ(runStop->hudButtonType() & ~zelo::HudButtonImagesTinted, zelo::HudButtonTintDefault);
  EXPECT_TRUE(dynamic_cast<zelo::HudPopUpButton*>(panel.sourcePopUp()));
  EXPECT_TRUE(dynamic_cast<zelo::HudTextField*>(panel.longitudeField()));
  // Rendering the panel into a pixmap runs its paint code; the image itself is not checked.
  panel.grab();
}

TEST(TimeCodePanelTest, TheLockedClickShowsThePlayAndLockCursor) {
  ZeloTimeCodeInput generator;
  TimeCodePanel panel(generator);
  panel.showLockPlayCursor();
  // A bitmap shape means that the cursor carries its own picture instead of a standard system
  // shape.
  EXPECT_EQ(panel.cursor().shape(), Qt::BitmapCursor) << "ZELO_RESOURCES_DIR must name the resources";
  EXPECT_EQ(panel.cursor().hotSpot(), zelo::LockPlayCursor().hotSpot());
  // Converted to images, the two pixmaps are compared by content.
  EXPECT_EQ(panel.cursor().pixmap().toImage(), zelo::LockPlayCursor().pixmap().toImage());
}

TEST(TimeCodePanelTest, LocationFieldsTakeOnlyNumbers) {
  ZeloTimeCodeInput generator;
  std::vector<std::pair<std::string, double>> stored;
  zelo::TimeCodeHooks hooks;
  // The hook records each write, so the test can count the writes as well as read the values.
  hooks.setPref = [&](const zelo::Value& v, const std::string& key) {
    stored.push_back({key, v.doubleValue()});
  };
  generator.setHooks(hooks);
  TimeCodePanel panel(generator);
  panel.longitudeField()->setText("13.4");
  // setText() does not emit editingFinished, so the test emits it to stand for the user leaving
  // the field.
  emit panel.longitudeField()->editingFinished();
  // Text that is not a number must reach no preference: the list keeps its single entry, 13.4.
  panel.longitudeField()->setText("east");
  emit panel.longitudeField()->editingFinished();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].first, "longitude");
  EXPECT_DOUBLE_EQ(stored[0].second, 13.4);
  EXPECT_FALSE(panel.sunsetLabel()->text().isEmpty());
}

namespace {

// The test program's application object is a plain QApplication: this
// filter hands every event to the application's event catcher first, as
// the application object does, and drops what the catcher drops.
class CatcherFilter : public QObject {
 public:
  // A filter on the application object sees events before their receivers do. The catcher is held
  // by reference, so it must outlive this filter.
  explicit CatcherFilter(zelo::EventCatcher& catcher) : catcher_(catcher) { qApp->installEventFilter(this); }
  ~CatcherFilter() override { qApp->removeEventFilter(this); }
  bool eventFilter(QObject* receiver, QEvent* event) override {
    // The callback stands in for normal delivery. For an event that passes, its false comes back
    // and Qt delivers the event itself; true makes Qt drop it.
    return catcher_.sendEvent(receiver, event, [] { return false; });
  }

 private:
  zelo::EventCatcher& catcher_;
};

}  // namespace

TEST(TimeCodePanelTest, WhileEngagedOnlyRunStopAndShiftOrControlRReachTheApplication) {
  ZeloTimeCodeInput generator;
  zelo::PlaythreadQueue queue;
  generator.setPlaythreadQueue(&queue);
  TimeCodePanel panel(generator);
  zelo::EventCatcher catcher;
  zelo::EventCatcherHooks hooks;
  hooks.fullScreenCursorManagement = [] {};
  // The panel decides what passes; the catcher just asks it.
  hooks.allowEvent = [&panel](QObject* r, QEvent* e) { return panel.allowEvent(r, e); };
  catcher.setHooks(hooks);
  CatcherFilter filter(catcher);

  QWidget window;  // another window of the application
  auto* other = new QPushButton("other", &window);
  auto* field = new QLineEdit(&window);
  int otherClicks = 0, runShortcut = 0, printShortcut = 0;
  QObject::connect(other, &QPushButton::clicked, [&] { ++otherClicks; });
  // A QShortcut works by default only while its window is active, which is why the test waits for
  // activation before it sends keys.
  QObject::connect(new QShortcut(QKeySequence("Ctrl+R"), &window), &QShortcut::activated,
                   [&] { ++runShortcut; });
  QObject::connect(new QShortcut(QKeySequence("Ctrl+P"), &window), &QShortcut::activated,
                   [&] { ++printShortcut; });
  panel.show();
  window.show();
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  field->setFocus();
  QApplication::processEvents();
  generator.start();

  // Not engaged: everything passes.
  QTest::mouseClick(other, Qt::LeftButton);
  // These results, one click, "a" and one Ctrl+P, are the baseline that the engaged part must
  // leave unchanged.
  QTest::keyClick(field, Qt::Key_A);
  QTest::keyClick(field, Qt::Key_P, Qt::ControlModifier);
  EXPECT_EQ(otherClicks, 1);
  EXPECT_EQ(field->text(), "a");
  EXPECT_EQ(printShortcut, 1);

  // Unlike click(), QTest sends real mouse events, so this press has to get through the filter as
  // well.
  QTest::mouseClick(panel.runStopButton(), Qt::LeftButton);
  ASSERT_TRUE(generator.engaged()) << "the run/stop button engages the transport";
  generator.update();

  // Engaged: clicks, keys, wheel turns and shortcuts elsewhere are held back
  // and the run/stop button lights up.
  QTest::mouseClick(other, Qt::LeftButton);
  QTest::mouseDClick(other, Qt::LeftButton);
  QTest::keyClick(field, Qt::Key_B);
  // A plain R is held back; just its Shift and Control forms are let through further down.
  QTest::keyClick(field, Qt::Key_R);
  QTest::keyClick(field, Qt::Key_P, Qt::ControlModifier);
  // The wheel event, one notch of 120, goes straight to the catcher so that its return value can
  // be checked.
  QWheelEvent wheel(QPointF(2, 2), other->mapToGlobal(QPointF(2, 2)), QPoint(), QPoint(0, 120), Qt::NoButton,
                    Qt::NoModifier, Qt::NoScrollPhase, false);
  EXPECT_TRUE(catcher.sendEvent(other, &wheel, [] { return false; })) << "the wheel is dropped";
  EXPECT_EQ(otherClicks, 1);
  EXPECT_EQ(field->text(), "a");
  EXPECT_EQ(printShortcut, 1);
  EXPECT_EQ(panel.runStopButtonType(), zelo::kButtonTypeHighlighted);

  // Shift-R and Control-R pass, and so does a move without a button held.
  QTest::keyClick(field, 'R', Qt::ShiftModifier);
  // The field goes from "a" to "aR": neither the "b" nor the plain "r" typed while engaged arrived
  // late.
  EXPECT_EQ(field->text(), "aR");
  QTest::keyClick(field, Qt::Key_R, Qt::ControlModifier);
  EXPECT_EQ(runShortcut, 1);
  QMouseEvent move(QEvent::MouseMove, QPointF(3, 3), other->mapToGlobal(QPointF(3, 3)), Qt::NoButton,
                   Qt::NoButton, Qt::NoModifier);
  EXPECT_FALSE(catcher.sendEvent(other, &move, [] { return false; }));

  // The run/stop button still works: it disengages, and events pass again.
  QTest::mouseClick(panel.runStopButton(), Qt::LeftButton);
  EXPECT_FALSE(generator.engaged());
  QTest::mouseClick(other, Qt::LeftButton);
  QTest::keyClick(field, Qt::Key_C);
  EXPECT_EQ(otherClicks, 2);
  // "c" joins "aR", and the click count goes from 1 to 2, so nothing held back earlier is replayed
  // after the release.
  EXPECT_EQ(field->text(), "aRc");
}
