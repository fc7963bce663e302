/*
 * Sends real Qt events through the catcher and records what reaches the normal dispatch and what
 * reaches the controller. Keys and clicks take the same path: the catcher gets the receiver, the
 * event and a callback that performs Qt's own delivery, and may act before or after it, or skip
 * it. A separate test drives exception reporting with a clock it moves by hand.
 */
#include "app/EventCatcher.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/tests/AppTestSupport.h"
#include "core/Clocks.h"

namespace {

using namespace zelo;

// A field that cancels its edit on Escape while it holds unsaved text, as
// the value editors do.
class EditField : public QLineEdit {
 public:
  using QLineEdit::QLineEdit;
  // Cleared by the first Escape, so a second one counts as an ordinary key.
  bool editing = false;

 protected:
  // The static call is made while the event is still being dispatched, which is how the catcher
  // learns, once delivery returns, that this Escape was used up.
  void keyPressEvent(QKeyEvent* e) override {
    if (e->key() == Qt::Key_Escape && editing) {
      editing = false;
      EventCatcher::escKeyCancellingTextEdit();
    }
    QLineEdit::keyPressEvent(e);
  }
};

class EventCatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EventCatcherHooks h;
    h.isInFullScreenMode = [this] { return fullScreen; };
    h.mainWindowIsKey = [] { return true; };
    // Controller keys go into the same list as dispatches, so a test can check their order too.
    h.keyDown = [this](QKeyEvent* e) { keys.push_back("controller:" + std::to_string(e->key())); };
    h.fullScreenCursorManagement = [] {};
    catcher.setHooks(h);
  }
  bool send(QObject* receiver, QEvent* e) {
    // If "dispatched" is absent from the list, the catcher swallowed the event.
    return catcher.sendEvent(receiver, e, [&] {
      keys.push_back("dispatched");
      return QApplication::instance()->notify(receiver, e);
    });
  }
  bool key(QWidget* w, int k, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    QKeyEvent e(QEvent::KeyPress, k, mods);
    return send(w, &e);
  }
  // Sends only a press, without a release, so a button does not emit clicked; the press alone has
  // to end the edit.
  void click(QWidget* w) {
    const QPointF local(2, 2);
    QMouseEvent e(QEvent::MouseButtonPress, local, w->mapToGlobal(local), Qt::LeftButton, Qt::LeftButton,
                  Qt::NoModifier);
    send(w, &e);
  }
  EventCatcher catcher;
  bool fullScreen = false;
  std::vector<std::string> keys;
};

TEST_F(EventCatcherTest, ControlHIsDroppedOnlyInFullScreen) {
  QWidget w;
  fullScreen = true;
  key(&w, Qt::Key_H, Qt::ControlModifier);
  EXPECT_TRUE(keys.empty());
  key(&w, Qt::Key_H);
  fullScreen = false;
  key(&w, Qt::Key_H, Qt::ControlModifier);
  // The two entries are plain H in full screen and Control-H in a window.
  EXPECT_EQ(keys, (std::vector<std::string>{"dispatched", "dispatched"}));
}

TEST_F(EventCatcherTest, EscapeReachesTheControllerUnlessItCancelledAnEdit) {
  EditField field;
  field.editing = true;
  key(&field, Qt::Key_Escape);
  EXPECT_EQ(keys, std::vector<std::string>{"dispatched"});
  keys.clear();
  key(&field, Qt::Key_Escape);
  EXPECT_EQ(keys, (std::vector<std::string>{"dispatched", "controller:" + std::to_string(Qt::Key_Escape)}));
  keys.clear();
  key(&field, Qt::Key_A);  // other keys stay with the window
  EXPECT_EQ(keys, std::vector<std::string>{"dispatched"});
}

TEST_F(EventCatcherTest, ClicksEndEditsElsewhereButNotInChildWindows) {
  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  auto* field = new QLineEdit(&window);
  auto* button = new QPushButton("other", &window);
  layout->addWidget(field);
  layout->addWidget(button);
  window.show();
  QApplication::setActiveWindow(&window);
  field->setFocus();
  // Lets the show and focus events settle before the focus is checked.
  QApplication::processEvents();
  field->insert("42");  // an edit in progress
  ASSERT_EQ(window.focusWidget(), field);

  click(field);  // inside the field: the edit goes on
  EXPECT_EQ(window.focusWidget(), field);

  // A Qt::Tool widget is a window of its own although its parent is the main window, so a click in
  // it leaves the field's edit open.
  QWidget palette(&window, Qt::Tool);
  auto* paletteButton = new QPushButton("tool", &palette);
  palette.show();
  click(paletteButton);
  EXPECT_EQ(window.focusWidget(), field);

  // Connected only now, so the earlier clicks cannot set it. QLineEdit emits editingFinished when
  // it loses focus, which is how the click commits the text.
  bool committed = false;
  QObject::connect(field, &QLineEdit::editingFinished, [&] { committed = true; });
  click(button);
  EXPECT_NE(window.focusWidget(), field);
  EXPECT_TRUE(committed);
}

TEST(ExceptionReports, FiveAMinuteReachTheLog) {
  // Static, so that the clock lambda can read it without a capture.
  static uint64_t nowMs = 1'000'000;
  SetWallClockSource([](WallClockTime& t) {
    t.seconds = static_cast<int64_t>(nowMs / 1000);
    t.microseconds = static_cast<int32_t>(nowMs % 1000) * 1000;
    return true;
  });
  EventCatcher catcher;
  apptest::CaptureStdout log;
  apptest::CaptureStdout err(STDERR_FILENO);
  for (int i = 1; i <= 6; ++i) {
    catcher.reportException(std::runtime_error("boom " + std::to_string(i)));
    nowMs += 1000;
  }
  // Reports 1 to 6 come one second apart, from 1,000,000 to 1,005,000 ms. This moves the clock to
  // 1,067,000, more than a minute after all of them, so report 7 is logged again.
  nowMs += 61'000;
  catcher.reportException(std::runtime_error("boom 7"));
  const std::string errText = err.take();
  const std::string logText = log.take();
  // Removes the test clock, which would otherwise stay in place for later tests.
  SetWallClockSource(nullptr);
  for (int i = 1; i <= 7; ++i) {
    const std::string text = "*** Exception caught: boom " + std::to_string(i);
    EXPECT_EQ(apptest::Count(errText, text), 1u) << i;
    // Standard error gets all seven reports; only the sixth, over the limit of five, is left out
    // of the log.
    EXPECT_EQ(apptest::Count(logText, text), i == 6 ? 0u : 1u) << i << logText;
  }
}

}  // namespace
