/*
 * Checks how the status line colours, flashes and clears its texts, and how alerts are built,
 * answered, suppressed and logged. Time is a counter that the tests advance by hand, so timeouts
 * of several seconds pass without waiting. The alert fixture builds on the status line fixture
 * because a suppressed alert still shows its text in that line. It also swaps in a scripted
 * presenter and recording hooks, so no alert waits for a person and quitting does not end the test
 * process. These are global settings, and the headless tests need the default presenter back, so
 * each tear-down must undo its set-up.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAccessible>
#include <QCheckBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QWidget>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/Alerts.h"
#include "app/StatusLine.h"
#include "app/tests/AppTestSupport.h"
#include "core/VTaskManager.h"

namespace {

using namespace zelo;

class StatusLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    VTaskManager::instance();
    // The clock reads the member at each call, so adding to now is all it takes to move the line's
    // time.
    line.setClock([this] { return now; });
    SetStatusLine(&line);
  }
  // The global pointer refers to a member of this fixture, so it must be cleared before the
  // fixture is destroyed.
  void TearDown() override { SetStatusLine(nullptr); }
  // The periodic update, every 1/60 s for a while.
  void run(uint64_t ms) {
    // Time moves in whole steps of 16 ms, so a span is rounded up: run(1000) makes 63 updates and
    // advances 1008 ms.
    for (uint64_t t = 0; t < ms; t += 16) {
      now += 16;
      line.updateInfoBar(StatusLine::Sender::Controller);
    }
  }
  // Must stay above line, which is constructed with its address and is destroyed before it.
  QLabel field;
  StatusLine line{&field};
  uint64_t now = 100000;
};

TEST_F(StatusLineTest, WarningTextTurnsYellowFlashesAndClearsAfterTenSeconds) {
  line.showStatusText(StatusText::plain("disk warning: almost full"));
  EXPECT_EQ(line.color(), StatusLine::kWarningColor);
  EXPECT_TRUE(line.isWarning());
  EXPECT_EQ(line.flashSteps(), 10);
  std::vector<QColor> colours;
  // Each update uses up one of the ten flash steps, and the colour follows whether the number left
  // is odd or even. The ten updates take 160 ms in all.
  for (int i = 0; i < 10; ++i) {
    now += 16;
    line.updateInfoBar(StatusLine::Sender::Controller);
    colours.push_back(line.color());
  }
  EXPECT_EQ(line.flashSteps(), 0);
  EXPECT_EQ(colours[0], StatusLine::kWarningColor);  // 9 left: odd
  EXPECT_EQ(colours[1], StatusLine::kFlashColor);
  // Brings the time since the text was shown to 160 + 9600 = 9760 ms, just short of the 10 s
  // limit. The next run takes it to 10560 ms, past the limit.
  run(9600);
  EXPECT_EQ(field.text(), "disk warning: almost full");
  run(800);  // 10 s and the tool-tip delay
  EXPECT_EQ(field.text(), "");
}

TEST_F(StatusLineTest, ClassifiesTexts) {
  struct Case {
    StatusText text;
    bool warning;
    int flash;
    QColor colour;
    uint64_t ms;
  } cases[] = {
      {StatusText::plain("NOTE: cue saved"), true, 10, StatusLine::kDefaultTextColor, 5000},
      {StatusText::plain("Load error in file"), false, 10, StatusLine::kErrorColor, 10000},
      {StatusText::plain("all good"), false, 0, StatusLine::kDefaultTextColor, 5000},
      {StatusText::colored("warning, lower case", Qt::green), false, 0, QColor(Qt::green), 10000},
      {StatusText::colored("Warning: upper", Qt::green), true, 10, QColor(Qt::green), 10000},
      {StatusText::colored("an ERROR here", Qt::green), false, 10, QColor(Qt::green), 10000},
  };
  // For plain texts the words choose the colour, and the uncoloured "NOTE:" and "all good" last 5
  // s. Texts with their own colour keep it and last 10 s, and in them the lower-case "warning"
  // does not count although "Warning:" and "ERROR" do.
  for (const Case& c : cases) {
    // A new line for each row, so no flash steps or end time carry over. It has no label, and its
    // state can still be read.
    StatusLine fresh(nullptr);
    fresh.setClock([this] { return now; });
    fresh.showStatusText(c.text);
    EXPECT_EQ(fresh.isWarning(), c.warning) << c.text.text.toStdString();
    EXPECT_EQ(fresh.flashSteps(), c.flash) << c.text.text.toStdString();
    EXPECT_EQ(fresh.color(), c.colour) << c.text.text.toStdString();
    // The clock stands still between showing and checking, so the end time is exact: with now at
    // 100000 the "NOTE:" text ends at 105000.
    EXPECT_EQ(fresh.until(), now + c.ms) << c.text.text.toStdString();
  }
}

TEST_F(StatusLineTest, ToolTipTakesTheLineOnlyWhenNoTextIsPending) {
  std::optional<ToolTipInfo> tip = ToolTipInfo{"the tip", QColor()};
  line.setToolTipSource([&] { return tip; });
  line.showStatusText(StatusText::plain("status"));
  // Advances 1008 ms, within the 5 s of a plain text, so the waiting tip must not show yet. The
  // next run adds 5008 ms, and at 6016 ms the line is free for it.
  run(1000);
  EXPECT_EQ(field.text(), "status");
  run(5000);
  EXPECT_EQ(field.text(), "the tip");
  EXPECT_EQ(line.color(), StatusLine::kToolTipColor);
}

// Answers alerts from a script and records what they asked.
class ScriptedPresenter final : public AlertPresenter {
 public:
  // Records the request before looking for an answer, so asked also counts alerts that had none
  // scripted. Those get a default AlertAnswer.
  AlertAnswer runAlert(const AlertRequest& r) override {
    asked.push_back(r);
    if (answers.empty()) return {};
    AlertAnswer a = answers.front();
    answers.pop_front();
    return a;
  }
  std::optional<std::string> runSavePanel(const std::string&) override { return std::nullopt; }
  std::vector<AlertRequest> asked;
  std::deque<AlertAnswer> answers;
};

class AlertsTest : public StatusLineTest {
 protected:
  void SetUp() override {
    // The base set-up comes first, so the status line is in place for the alert tests; the
    // tear-down runs in the opposite order.
    StatusLineTest::SetUp();
    SetAlertPresenter(&presenter);
    // Suppressions are kept outside the fixture, so one left by an earlier test would hide an
    // alert this test expects.
    ResetSuppressedAlerts();
    // A quit request left over from another test would make RunCriticalShowAlert return 0 without
    // asking the presenter.
    gWantsToQuit.store(0);
    CriticalAlertHooks h;
    // Notes the status and returns, so the code after the exit call runs too and the test can look
    // at the state it leaves.
    h.exitProcess = [this](int status) { exits.push_back(status); };
    h.relaunch = [this] { ++relaunches; };
    SetCriticalAlertHooks(h);
  }
  void TearDown() override {
    SetAlertPresenter(nullptr);
    SetCriticalAlertHooks({});
    gWantsToQuit.store(0);
    StatusLineTest::TearDown();
  }
  ScriptedPresenter presenter;
  std::vector<int> exits;
  int relaunches = 0;
};

TEST_F(AlertsTest, SuppressedAlertShowsOnlyYellowStatusTextAndStillLogs) {
  presenter.answers.push_back({kAlertFirstButton, true});
  apptest::CaptureStdout out;
  AlertWithSuppression("Disk", "The disk is slow");
  AlertWithSuppression("Disk", "The disk is slow");
  // Same title, different text: still not shown, so the suppression goes by the title. The text
  // does replace the one in the status line.
  AlertWithSuppression("Disk", "Note: only a note");
  const std::string log = out.take();
  ASSERT_EQ(presenter.asked.size(), 1u);
  EXPECT_EQ(presenter.asked[0].buttons, std::vector<std::string>{"OK"});
  EXPECT_FALSE(presenter.asked[0].suppressionTitle.empty());
  EXPECT_EQ(field.text(), "Note: only a note");
  EXPECT_EQ(line.color(), StatusLine::kWarningColor);
  EXPECT_EQ(apptest::Count(log, "ERROR: The disk is slow"), 2u) << log;
  // A text that starts with "Note:" is logged without the "ERROR: " prefix, unlike the two before
  // it.
  EXPECT_EQ(log.find("ERROR: Note:"), std::string::npos);
}

TEST_F(AlertsTest, CriticalShowAlertTextsAndAnswers) {
  AlertRequest r = CriticalShowAlertRequest("", "", "", 0);
  EXPECT_EQ(r.message, "ERROR Loading show file");
  EXPECT_EQ(r.informative,
            "An unknown exception occurred while loading show.\nA crash report was generated.");
  r = CriticalShowAlertRequest("made by an older version", "", "", 6);
  EXPECT_EQ(r.informative.find("A crash report was generated."), std::string::npos);
  EXPECT_EQ(r.buttons,
            (std::vector<std::string>{"Save As...", "New Show", "Reset ALL Preferences", "Quit Now"}));
  // Tags name actions and are not positions: the third button carries 5 and the fourth 6. Code
  // that handles an answer must compare tags, not indexes.
  EXPECT_EQ(r.tags, (std::vector<int>{1, 2, 5, 6}));
  r = CriticalShowAlertRequest("bad", "Title", "skip the show", 0);
  EXPECT_EQ(r.informative, "bad\n\nHit ESC to skip the show.");
  EXPECT_EQ(r.escapeButton, 2);
  EXPECT_EQ(r.tags.back(), kTagContinue);

  presenter.answers.push_back({kTagContinue, false});
  EXPECT_EQ(RunCriticalShowAlert("bad", "", "Cancel", 6), kTagContinue);
  EXPECT_TRUE(exits.empty());
  EXPECT_EQ(gWantsToQuit.load(), 0);
  presenter.answers.push_back({kTagQuitNow, false});
  RunCriticalShowAlert("bad", "", "", kCriticalOptionQuit);
  EXPECT_EQ(exits, std::vector<int>{0});
  EXPECT_FALSE(CriticalAlertShowing());
  // Once quitting, nothing is shown.
  const size_t asked = presenter.asked.size();
  // The "Quit Now" answer above left the program quitting, so this returns 0, which is none of the
  // tags, and the presenter is not asked.
  EXPECT_EQ(RunCriticalShowAlert("again", "", "", 0), 0);
  EXPECT_EQ(presenter.asked.size(), asked);
}

TEST_F(AlertsTest, NewShowRelaunches) {
  presenter.answers.push_back({kTagNewShow, false});
  RunCriticalShowAlert("bad", "", "", 0);
  EXPECT_EQ(relaunches, 1);
  // Both bits are set together: the relaunch is a quit with an extra wish, not a replacement for
  // it.
  EXPECT_EQ(gWantsToQuit.load(), kWantsQuit | kWantsRelaunch);
}

TEST(HeadlessAlerts, AnswerAtOnceAndLogTheirTexts) {
  // Fails at once if an earlier test left its own presenter installed, since the answers below are
  // those of the default one.
  ASSERT_EQ(&CurrentAlertPresenter(), &DefaultAlertPresenter());
  apptest::CaptureStdout out;
  EXPECT_EQ(RunAppAlert("Disk full", "Free some space", {"Retry", "Cancel"}), kAlertFirstButton);
  AlertRequest critical = CriticalShowAlertRequest("bad", "", "Cancel", 6);
  // A critical alert is answered with the continue tag, whereas the ordinary alert above got its
  // first button.
  EXPECT_EQ(DefaultAlertPresenter().runAlert(critical).response, kTagContinue);
  critical = CriticalShowAlertRequest("bad", "", "", 0);  // no continue button: still goes on
  EXPECT_EQ(DefaultAlertPresenter().runAlert(critical).response, kTagContinue);
  EXPECT_EQ(DefaultAlertPresenter().runSavePanel("Save Show"), std::nullopt);
  const std::string log = out.take();
  EXPECT_NE(log.find("'Disk full' 'Free some space' ['Retry', 'Cancel'] answered 'Retry'"), std::string::npos)
      << log;
  EXPECT_NE(log.find("'Save Show' cancelled"), std::string::npos);
}

TEST(HeadlessAlerts, ASheetEndsAtOnceWithItsFirstButton) {
  QWidget window;
  AlertRequest r;
  r.message = "Version Mismatch";
  r.buttons = {"Ignore", "Quit Now"};
  r.suppressionTitle = "Don't show this alert again";
  std::optional<AlertAnswer> got;
  apptest::CaptureStdout out;
  BeginAlertSheet(r, &window, [&](const AlertAnswer& a) { got = a; });
  // No events are processed between the call and this check, so the callback must have run inside
  // BeginAlertSheet.
  ASSERT_TRUE(got);
  EXPECT_EQ(got->response, kAlertFirstButton);
  EXPECT_FALSE(got->suppressed);
  EXPECT_NE(out.take().find("'Version Mismatch'"), std::string::npos);
}

// What the buttons and the check box read to a person (and to a screen
// reader): a title's "&" is shown as it is, never taken for a mnemonic.
TEST(AlertBox, ControlsShowTheirTitlesAsWritten) {
  AlertRequest r;
  r.message = "Quit?";
  r.buttons = {"Quit", "Save & Quit", "Discard & Quit", "Cancel"};
  r.suppressionTitle = "Don't ask again & again";
  // Made without a parent widget, so the test owns the box and must delete it.
  const std::unique_ptr<QMessageBox> box(MakeAlertBox(r, nullptr));
  std::vector<std::string> shown;
  for (QAbstractButton* b : box->buttons()) {
    // Qt reads a single "&" in a button's text as a mnemonic mark and a doubled one as the sign
    // itself. The accessible name is the text after that reading, so it equals the title just when
    // the sign was kept.
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(b);
    ASSERT_TRUE(a);
    shown.push_back(a->text(QAccessible::Name).toStdString());
  }
  EXPECT_EQ(shown, r.buttons);
  EXPECT_EQ(box->defaultButton(), box->buttons().front());
  ASSERT_TRUE(box->checkBox());
  QAccessibleInterface* check = QAccessible::queryAccessibleInterface(box->checkBox());
  ASSERT_TRUE(check);
  EXPECT_EQ(check->text(QAccessible::Name).toStdString(), r.suppressionTitle);
}

}  // namespace
