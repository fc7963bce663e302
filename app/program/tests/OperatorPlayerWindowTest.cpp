// The player window as an operator meets it on a 1920x1080 display at its
// first start's size: the scene list's rows, the texts of every label,
// field and button fitting them and no two controls over each other in each
// state the window goes through, the search options, the undo key beside a
// value field, and the key names its texts give.
#include <gtest/gtest.h>

#include <QFileDialog>
#include <QHeaderView>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTabBar>

#include "app/AppController.h"
#include "app/PlaySide.h"
#include "app/program/tests/OperatorFixture.h"
#include "app/program/tests/WidgetWalk.h"
#include "show/FixtureCell.h"
#include "show/ZvUndoManager.h"
#include "ui/player/ScenesFindStrip.h"
#include "ui/player/ScenesViewController.h"
#include "ui/toolkit/KeyNames.h"
#include "ui/values/FixtureControllerView.h"

namespace {
using namespace operatorrun;

class OperatorAtDisplay : public OperatorRun {
 protected:
  OperatorAtDisplay() { atDisplay("1920x1080x24"); }
};

// The walk of the player window. What it lets pass is the window's design:
// an overlay that takes no mouse (the blind-editing note) lies over the
// panel it marks and 20 points beyond its text; the value panels' tab view
// and the editors of its tabs start 4 points left of their container, their
// frame beyond its edge.
widgetwalk::WalkOptions PlayerWalk() {
  widgetwalk::WalkOptions o;
  const auto overlay = [](const QWidget* w) { return w->testAttribute(Qt::WA_TransparentForMouseEvents); };
  o.mayOverlap = [overlay](const QWidget* a, const QWidget*) { return overlay(a); };
  o.mayStickOut = [overlay](const QWidget* w) {
    return overlay(w) || dynamic_cast<const zelo::values::FixtureTabView*>(w) ||
           dynamic_cast<const zelo::values::ValueEditor*>(w);
  };
  return o;
}

// The window drawn once, saved as an artifact, and walked: one line per
// fault, empty when a person sees every text whole and nothing covered.
std::string WalkPlayerWindow(Operator& op, const std::string& state) {
  return op.onMain([&op, state] {
    QWidget* w = PlayerWindow();
    op.savePng(w, "player-" + state);
    const widgetwalk::WalkOptions o = PlayerWalk();
    std::string faults = widgetwalk::Lines(widgetwalk::TextFaults(w, o));
    faults += widgetwalk::Lines(widgetwalk::OverlappingSiblings(w, o));
    return faults;
  });
}

// The rows of the scene table that show whole in its viewport.
std::vector<int> WholeRows() {
  std::vector<int> rows;
  zelo::DScenesView* table = SceneTable();
  const QRect view = table->viewport()->rect();
  for (int row = 0; row < table->model()->rowCount(); ++row)
    if (view.contains(table->visualRect(table->model()->index(row, 1)))) rows.push_back(row);
  return rows;
}

// The row the list's selection holds (its anchor); -1 for none.
int SelectedRow() {
  const std::set<int64_t>& rows = zelo::DScenesViewController::instance().table().selectedRowIndexes;
  return rows.size() == 1 ? int(*rows.begin()) : -1;
}

// The list is the top third of the window's base view and shows several
// rows at once; scenes added from the open panel (which starts in the media
// folder) come in as rows, and the row a second Down arrow selects from the
// last row in view is scrolled into view. The last state is the README's
// screenshot (main-window.png).
TEST_F(OperatorAtDisplay, TheSceneListShowsItsRowsAndTheSelectedOne) {
  const bool ran = run({show().string()}, [&](Operator& op) {
    ASSERT_TRUE(op.waitForLog("player window: preview attached", kStartLimit));
    op.settle(1s);
    op.onMain([] {
      const QWidget* base = PlayerWindow()->contentView();
      const QRect list(ScenesPanel()->mapTo(base, QPoint(0, 0)), ScenesPanel()->size());
      EXPECT_EQ(list.top(), 0);
      EXPECT_GE(list.height(), base->height() / 3) << "in a base view " << base->height() << " high";
      zelo::DScenesView* table = SceneTable();
      const int rowHeight = table->rowHeight(0);
      ASSERT_GT(rowHeight, 0);
      EXPECT_GE(table->viewport()->height() / rowHeight, 5) << "rows of " << rowHeight << " in "
                                                            << table->viewport()->height();
      EXPECT_EQ(WholeRows().size(), 4u) << "the demo's four scenes show whole";
    });

    // Stills added from the Add Scenes panel, which opens in the media
    // folder, until the list holds more rows than it shows.
    std::string names;
    for (int i = 0; i < 10; ++i) {
      const std::string name = "Still " + std::to_string(i + 1) + ".png";
      WriteStill(home() / "Stills" / name, Rgb{uint8_t(20 * i), 120, 200});
      names += "\"" + name + "\" ";
    }
    ASSERT_TRUE(ClickScene(op, "4"));
    op.onMain([] {
      QPointer<QWidget> add = ScenesPanel()->toAddSceneButton;
      QMetaObject::invokeMethod(qApp, [add] { if (add) Operator::click(add); }, Qt::QueuedConnection);
    });
    const auto panel = [] { return qobject_cast<QFileDialog*>(QApplication::activeModalWidget()); };
    ASSERT_TRUE(op.until([&] { return panel() != nullptr; }));
    EXPECT_EQ(op.onMain([&] { return fs::weakly_canonical(panel()->directory().absolutePath().toStdString()); }),
              fs::weakly_canonical(resources() / "Plugins"))
        << "the panel opens in the media folder";
    ASSERT_TRUE(TypeIntoFilePanel(op, home() / "Stills"));
    ASSERT_TRUE(op.until([&] { return panel() && panel()->directory().absolutePath().endsWith("Stills"); }));
    ASSERT_TRUE(TypeIntoFilePanel(op, names));
    ASSERT_TRUE(op.until([] { return SceneTable()->model()->rowCount() == 14; }, 60s))
        << op.onMain([] { return SceneTable()->model()->rowCount(); });
    ASSERT_GT(op.onMain([] { return SceneTable()->model()->rowCount(); }),
              op.onMain([] { return int(WholeRows().size()); }) + 2);

    // From the last whole row, two Down arrows: that row is in view.
    const int last = op.onMain([] { return WholeRows().back(); });
    op.onMain([last] {
      zelo::DScenesView* table = SceneTable();
      Operator::click(table->viewport(), table->visualRect(table->model()->index(last, 1)).center());
    });
    ASSERT_TRUE(op.until([last] { return SelectedRow() == last; }));
    for (int i = 0; i < 2; ++i) {
      op.onMain([] { QTest::keyClick(SceneTable(), Qt::Key_Down); });
      ASSERT_TRUE(op.until([last, i] { return SelectedRow() == last + 1 + i; }));
    }
    EXPECT_TRUE(op.until([last] {
      const std::vector<int> rows = WholeRows();
      return std::find(rows.begin(), rows.end(), last + 2) != rows.end();
    })) << "the selected row " << last + 2 << " is not in view";
    op.onMain([&op] { op.savePng(PlayerWindow(), "second-down"); });

    // The window as the README shows it: the red still taken to the
    // programme, the green one in the preview deck.
    op.onMain([] { SceneTable()->scrollToTop(); });
    op.settle(300ms);
    ASSERT_TRUE(TakeScene(op, "1"));
    ASSERT_TRUE(op.until([] { return DeckEditor(false, "Opacity") && DeckEditor(false, "Opacity")->isVisible(); }));
    ASSERT_TRUE(ClickScene(op, "3"));
    op.settle(1s);
    op.onMain([&op] { op.savePng(PlayerWindow(), "main-window"); });
  });
  EXPECT_TRUE(ran);
}

// Idle, with a still in the preview deck (every tab of its panel), after
// the take (every tab of the program's), with the search options open and
// with an OSC message's status: every text fits and nothing lies over
// anything else. A still has no time left.
TEST_F(OperatorAtDisplay, ThePlayerWindowsTextsFitInEachState) {
  const bool ran = run({show().string()}, [&](Operator& op) {
    ASSERT_TRUE(op.waitForLog("player window: preview attached", kStartLimit));
    ASSERT_TRUE(op.waitForLog("_osc._udp port 9000", kStartLimit));
    op.settle(1s);
    EXPECT_EQ(WalkPlayerWindow(op, "idle"), "");

    ASSERT_TRUE(ClickScene(op, "1"));
    ASSERT_TRUE(op.until([] { return DeckEditor(true, "Opacity") && DeckEditor(true, "Opacity")->isVisible(); }));
    EXPECT_TRUE(op.until([] { return DeckText(true, true) == "00:00:00:00"; }))
        << "a still's time left: " << op.onMain([] { return DeckText(true, true); }).toStdString();
    const auto everyTab = [&op](bool preview, const std::string& deck) {
      const int count = op.onMain([preview] {
        auto tabs = PlayerWindow()->fixtureHolder(preview)->findChildren<zelo::values::FixtureTabView*>();
        return tabs.empty() ? 0 : tabs.front()->count();
      });
      EXPECT_GT(count, 3) << deck;
      for (int i = 0; i < count; ++i) {
        op.onMain([preview, i] {
          PlayerWindow()->fixtureHolder(preview)->findChildren<zelo::values::FixtureTabView*>().front()->setCurrentIndex(i);
        });
        op.settle(200ms);
        EXPECT_EQ(WalkPlayerWindow(op, deck + "-tab" + std::to_string(i)), "") << deck << " tab " << i;
      }
    };
    everyTab(true, "preview");

    op.onMain([] { Operator::click(PlayerWindow()->buttonWithTag(1)); });
    ASSERT_TRUE(op.until([] { return DeckEditor(false, "Opacity") && DeckEditor(false, "Opacity")->isVisible(); }));
    EXPECT_TRUE(op.until([] { return DeckText(false, true) == "00:00:00:00"; }))
        << "the still's time left on the programme: " << op.onMain([] { return DeckText(false, true); }).toStdString();
    op.settle(500ms);
    everyTab(false, "program");

    op.onMain([] { Operator::click(ScenesPanel()->toFindStrip->toFindDisclosure); });
    ASSERT_TRUE(op.until([] { return ScenesPanel()->toFindStrip->toSearchOptionsStrip->isVisible(); }));
    EXPECT_EQ(WalkPlayerWindow(op, "search-options"), "");
    op.onMain([] { Operator::click(ScenesPanel()->toFindStrip->toFindDisclosure); });

    // An OSC client's message: the status line tells of it, beside the
    // separator buttons.
    mainroad::Udp tx;
    const QString before = op.onMain([] { return ScenesPanel()->toOSCstatus->text(); });
    tx.send(mainroad::kOscPort, mainroad::OscMessage("/zp/clip"));
    EXPECT_TRUE(op.until([before] {
      return ScenesPanel()->toOSCstatus->isVisible() && ScenesPanel()->toOSCstatus->text() != before;
    })) << before.toStdString();
    EXPECT_EQ(WalkPlayerWindow(op, "osc-status"), "");
  });
  EXPECT_TRUE(ran);
}

// The disclosure left of the search field opens the search options as a
// strip of 30 points above the list, which gives up as much of its height
// and keeps every row uncovered; a click on a row then selects the scene
// and ticks no option; the disclosure closes the strip again.
TEST_F(OperatorAtDisplay, TheSearchOptionsOpenAndCloseFromTheDisclosure) {
  const bool ran = run({show().string()}, [&](Operator& op) {
    ASSERT_TRUE(op.waitForLog("player window: preview attached", kStartLimit));
    op.settle(1s);
    struct Frames {
      QRect strip, table;
      bool shown = false;
    };
    const auto frames = [] {
      zelo::DScenesPanel* panel = ScenesPanel();
      QWidget* strip = panel->toFindStrip->toSearchOptionsStrip;
      QWidget* table = panel->table();
      return Frames{QRect(strip->mapTo(panel, QPoint(0, 0)), strip->size()),
                    QRect(table->mapTo(panel, QPoint(0, 0)), table->size()), strip->isVisible()};
    };
    const Frames closed = op.onMain(frames);
    EXPECT_FALSE(closed.shown);
    op.onMain([] { Operator::click(ScenesPanel()->toFindStrip->toFindDisclosure); });
    ASSERT_TRUE(op.until([] { return ScenesPanel()->toFindStrip->toSearchOptionsStrip->isVisible(); }));
    op.settle(300ms);
    const Frames open = op.onMain(frames);
    op.onMain([&op] { op.savePng(PlayerWindow(), "search-open"); });
    EXPECT_EQ(open.strip.height(), 30);
    EXPECT_EQ(open.table.height(), closed.table.height() - 30);
    EXPECT_FALSE(open.strip.intersects(open.table)) << "the strip covers the list";
    // A click on a row's name selects its scene and toggles no option.
    const auto options = [] {
      QString ticks;
      for (QAbstractButton* b : ScenesPanel()->toFindStrip->toSearchOptionsStrip->findChildren<QAbstractButton*>())
        ticks += b->isChecked() ? "1" : "0";
      return ticks;
    };
    const QString ticks = op.onMain(options);
    ASSERT_TRUE(ClickScene(op, "1"));
    EXPECT_TRUE(op.until([] { return SelectedRow() == SceneRow("1"); }));
    EXPECT_EQ(op.onMain(options), ticks);

    op.onMain([] { Operator::click(ScenesPanel()->toFindStrip->toFindDisclosure); });
    EXPECT_TRUE(op.until([] { return !ScenesPanel()->toFindStrip->toSearchOptionsStrip->isVisible(); }));
    op.settle(300ms);
    EXPECT_EQ(op.onMain(frames).table, closed.table) << "the list has its height back";
  });
  EXPECT_TRUE(ran);
}

// The stored value of the preview scene's opacity, the panel's text of it
// and the show's undo steps.
struct OpacityState {
  int stored = -1;
  std::string shown;
  size_t undoSteps = 0;
  bool operator==(const OpacityState&) const = default;
};
std::ostream& operator<<(std::ostream& os, const OpacityState& s) {
  return os << "stored " << s.stored << ", shown '" << s.shown << "', " << s.undoSteps << " undo steps";
}
OpacityState Opacity() {
  OpacityState s;
  const auto cell = std::dynamic_pointer_cast<zelo::FixtureCell>(zelo::PlaySide::instance()->previewFixture());
  const auto scene = zelo::DScenesViewController::instance().sceneAtRow(SceneRow("1"));
  if (cell && scene) s.stored = cell->storedDmxValueForScene("Opacity", *scene).value_or(-1);
  if (zelo::values::ValueEditor* e = DeckEditor(true, "Opacity")) s.shown = e->numericField()->text().toStdString();
  if (const zelo::UndoManager* u = zelo::ZvUndoManager::applicationUndoManager()) s.undoSteps = u->undoCount();
  return s;
}

// A value typed on the preview deck is one undo step: Ctrl+Z, pressed while
// the value field keeps the focus and nothing is typed in it, undoes the
// show's edit (not the field's text) and the panel shows the value back.
// Text the field cannot read and values beyond its range change nothing.
TEST_F(OperatorAtDisplay, TheUndoKeyBesideAValueFieldUndoesTheShowsEdit) {
  const bool ran = run({show().string()}, [&](Operator& op) {
    ASSERT_TRUE(op.waitForLog("player window: preview attached", kStartLimit));
    ASSERT_TRUE(ClickScene(op, "1"));
    ASSERT_TRUE(op.until([] { return Opacity().stored == 255 && Opacity().shown == "100"; }))
        << op.onMain(Opacity);
    const OpacityState start = op.onMain(Opacity);
    op.onMain([] { Operator::type(DeckEditor(true, "Opacity")->numericField(), "50"); });
    ASSERT_TRUE(op.until([] { return Opacity().stored == 127 && Opacity().shown == "50.0"; })) << op.onMain(Opacity);
    EXPECT_EQ(op.onMain(Opacity).undoSteps, start.undoSteps + 1) << "one step for one edit";

    // The field has the focus again, nothing typed.
    op.onMain([] { Operator::click(DeckEditor(true, "Opacity")->numericField()); });
    ASSERT_TRUE(op.until([] { return QApplication::focusWidget() == DeckEditor(true, "Opacity")->numericField(); }));
    op.onMain([] { QTest::keyClick(QApplication::focusWidget(), Qt::Key_Z, Qt::ControlModifier); });
    EXPECT_TRUE(op.until([] { return Opacity().stored == 255; })) << op.onMain(Opacity);
    op.onMain([] { QApplication::focusWidget() ? QApplication::focusWidget()->clearFocus() : void(); });
    EXPECT_TRUE(op.until([] { return Opacity().shown == "100"; })) << "the panel shows the value back: "
                                                                  << op.onMain(Opacity);
    op.onMain([&op] { op.savePng(PlayerWindow(), "after-undo"); });

    // Letters, and a value beyond the field's range: the typing is
    // discarded and the show is as it was.
    const OpacityState undone = op.onMain(Opacity);
    for (const char* bad : {"abc", "500"}) {
      op.onMain([bad] { Operator::type(DeckEditor(true, "Opacity")->numericField(), bad); });
      op.settle(500ms);
      EXPECT_EQ(op.onMain(Opacity), undone) << bad;
    }
  });
  EXPECT_TRUE(ran);
}

// Every text that names a key names the key the binding uses: the Help
// menu's Keyboard Shortcuts (which Escape closes), the application menu's
// hold-to-quit item and the scene list's delete question.
TEST_F(OperatorAtDisplay, TheTextsNameTheKeysTheBindingsUse) {
  const bool ran = run({show().string()}, [&](Operator& op) {
    ASSERT_TRUE(op.waitForLog("player window: preview attached", kStartLimit));
    op.settle(1s);
    ASSERT_TRUE(op.chooseMenu(Operator::menuBar, "Help", "Keyboard Shortcuts"));
    ASSERT_TRUE(op.until([] { return Operator::window("CHelpText") != nullptr; }));
    const std::string summary = op.onMain([] {
      return Operator::window("CHelpText")->findChild<QPlainTextEdit*>("mTextView")->toPlainText().toStdString();
    });
    for (const char* mac : {"\u2318", "\u2325", "\u2326", "option ", "shift ", "^"})
      EXPECT_EQ(summary.find(mac), std::string::npos) << mac << " in:\n" << summary;
    const std::vector<std::string> bound = op.onMain([] {
      std::vector<std::string> keys;
      for (QAction* menu : Operator::menuBar()->actions())
        if (menu->menu())
          for (QAction* a : menu->menu()->actions())
            if (!a->shortcut().isEmpty() && a->isVisible()) keys.push_back(zelo::KeyText(a->shortcut()).toStdString());
      return keys;
    });
    EXPECT_FALSE(bound.empty());
    for (const std::string& key : bound) EXPECT_NE(summary.find(key), std::string::npos) << key << " in:\n" << summary;
    op.onMain([] {
      QWidget* text = Operator::window("CHelpText")->findChild<QPlainTextEdit*>("mTextView");
      Operator::click(text);
      QTest::keyClick(text, Qt::Key_Escape);
    });
    EXPECT_TRUE(op.until([] { return Operator::window("CHelpText") == nullptr; })) << "Escape orders the panel out";

    const QString hold = op.onMain([] {
      for (QAction* menu : Operator::menuBar()->actions())
        if (menu->menu() && menu->text().remove('&') == "Zelo")
          for (QAction* a : menu->menu()->actions())
            if (a->text().startsWith("Hold")) return a->text();
      return QString();
    });
    EXPECT_EQ(hold, "Hold " + zelo::KeyText(QKeySequence(zelo::AppController::kQuitKey)) + " to Quit");

    // The delete key on a selected scene asks, naming the keys it means.
    ASSERT_TRUE(ClickScene(op, "2"));
    op.onMain([] {
      QMetaObject::invokeMethod(
          qApp, [] { QTest::keyClick(SceneTable(), Qt::Key_Delete); }, Qt::QueuedConnection);
    });
    ASSERT_TRUE(op.until([] { return QApplication::activeModalWidget() != nullptr; }));
    const QString question = op.question();
    const QString undo = zelo::KeyText(QKeySequence(QKeySequence::Undo));
    EXPECT_TRUE(question.contains("the " + zelo::KeyText(QKeySequence(Qt::Key_Delete)) + " key")) << question.toStdString();
    EXPECT_TRUE(question.contains(undo)) << question.toStdString();
    for (const char* mac : {"\u2318", "\u2326", "fn"}) EXPECT_FALSE(question.contains(mac)) << question.toStdString();
    const bool button = op.onMain([] {
      for (QAbstractButton* b : QApplication::activeModalWidget()->findChildren<QAbstractButton*>())
        if (b->text().remove('&') == "Delete (Shift+Delete)") return true;
      return false;
    });
    EXPECT_TRUE(button);
    ASSERT_TRUE(op.answer("Cancel"));
    EXPECT_TRUE(op.until([] { return QApplication::activeModalWidget() == nullptr && SceneRow("2") >= 0; }));
  });
  EXPECT_TRUE(ran);
}

}  // namespace
