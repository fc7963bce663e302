// The scene list in one operator's run of the real program: a clip added
// from the "+" button's open panel and dropped from the file manager, its
// stored values, renumbering, takes by the take button and by Return, the
// show output, undo of an add and of a delete, cut and paste, the search
// by cue number and the thumbnail in the preview column. Every step is
// QtTest input queued on the program's event loop (the open panel is the
// real file dialog the program shows, found as a top-level window).
#include <gtest/gtest.h>

#include <QDialogButtonBox>
#include <QDropEvent>
#include <QFileDialog>
#include <QLineEdit>
#include <QMimeData>
#include <QUrl>

#include <fstream>

#include "app/PlaySide.h"
#include "app/StatusLine.h"
#include "app/program/tests/OperatorFixture.h"
#include "show/FixtureCell.h"
#include "show/Scene.h"
#include "show/ZvUndoManager.h"
#include "show/ScenesPlaythread.h"
#include "ui/player/ScenesFindStrip.h"
#include "ui/player/ScenesTableModel.h"
#include "ui/player/ScenesViewController.h"

namespace {

using namespace operatorrun;

// The still the operator adds, made at test time in a colour no scene of
// the demo has.
constexpr Rgb kTeal{40, 190, 190};
constexpr const char* kPanelTitle = "Select movie file(s) or image(s) to load";

zelo::DScenesViewController& Scenes() { return zelo::DScenesViewController::instance(); }

// What the list shows, row by row: "cue name".
std::vector<std::string> Listed() {
  std::vector<std::string> rows;
  for (size_t row = 0; row < Scenes().rowCount(); ++row) {
    const auto scene = Scenes().sceneAtRow(int64_t(row));
    const std::string cue = SceneCues().size() > row ? SceneCues()[row] : "?";
    rows.push_back(cue + " " + (scene ? scene->name().value_or("") : "?"));
  }
  return rows;
}

// An undo or redo still running (a media rescan it started runs a loop of
// its own).
bool Replaying() {
  const zelo::UndoManager* undo = zelo::ZvUndoManager::applicationUndoManager();
  return undo && (undo->isUndoing() || undo->isRedoing());
}

// The row of the scene of that name; -1 when none.
int RowNamed(const std::string& name) {
  for (size_t row = 0; row < Scenes().rowCount(); ++row)
    if (const auto scene = Scenes().sceneAtRow(int64_t(row)); scene && scene->name() == name) return int(row);
  return -1;
}

// Layer 1's value of a parameter as the scene of that row stores it (the
// preview deck's fixture keeps the scenes' cues).
std::optional<int> StoredValue(int row, const std::string& param) {
  const auto cell = std::dynamic_pointer_cast<zelo::FixtureCell>(zelo::PlaySide::instance()->previewFixture());
  const auto scene = Scenes().sceneAtRow(row);
  if (!cell || !scene) return std::nullopt;
  return cell->storedDmxValueForScene(param, *scene);
}
int StoredMediaNumber(int row) {
  const auto cell = std::dynamic_pointer_cast<zelo::FixtureCell>(zelo::PlaySide::instance()->previewFixture());
  const auto scene = Scenes().sceneAtRow(row);
  return cell && scene ? cell->getFilenumForScene(*scene) : -1;
}

// A point in a cell of the table's viewport, scrolled into view.
QPoint CellPoint(int row, int column) {
  zelo::DScenesView* table = SceneTable();
  const QModelIndex index = table->model()->index(row, column);
  table->scrollTo(index);
  return table->visualRect(index).center();
}
// Clicks the row of the scene of that name until the list has selected
// it and the playback has it on preview. Right after an undo the
// playback's late word on the scene the undo put on preview may select
// that row again over the click: the click is then made again.
bool ClickRow(Operator& op, const std::string& name) {
  const auto selected = [name] {
    const int row = RowNamed(name);
    const auto scene = Scenes().sceneAtRow(row);
    return scene && Scenes().selectedRows() == std::vector<int64_t>{row} &&
           zelo::DScenesPlaythread::instance().previewSceneUniqueID() == scene->uniqueID();
  };
  for (int attempt = 0; attempt < 3; ++attempt) {
    const bool clicked = op.onMain([name] {
      const int row = RowNamed(name);
      if (row < 0) return false;
      Operator::click(SceneTable()->viewport(), CellPoint(row, zelo::kColumnName));
      return true;
    });
    if (!clicked) return false;
    if (op.until(selected, 3s)) {
      op.settle(500ms);
      if (!op.onMain(selected)) continue;
      if (attempt > 0) std::printf("the click on '%s' selected it at attempt %d\n", name.c_str(), attempt + 1);
      return true;
    }
  }
  return false;
}

long Count(const std::string& text, const std::string& what) {
  long n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}
std::string StatusText() {
  zelo::StatusLine* line = zelo::GetStatusLine();
  return line ? line->text().toStdString() : std::string("(no status line)");
}

// The takes the player made so far: with the take trace on (the user
// default "take_trace_time") each take it starts is logged, and one it
// drops as a second press of the same take says so.
long Takes(const std::string& log) { return Count(log, "### take at") - Count(log, " aborting take"); }

// The take trace in the user defaults, beside the window frames there.
void TraceTakes(const fs::path& userDefaults) {
  zelo::Value d = zelo::readPropertyListFile(userDefaults).value_or(zelo::Value::dictionary());
  d.set("take_trace_time", zelo::Value(0.5));
  fs::create_directories(userDefaults.parent_path());
  ASSERT_TRUE(zelo::writePropertyListFile(d, userDefaults, zelo::PlistFormat::Xml));
}

// The pixels of the row's preview cell near a colour, in a grab of the
// table as it is drawn.
int PreviewPixelsNear(int row, const Rgb& colour) {
  zelo::DScenesView* table = SceneTable();
  const QRect cell = table->visualRect(table->model()->index(row, zelo::kColumnPreview));
  const QImage image = table->viewport()->grab(cell).toImage();
  int near = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      const QColor c = image.pixelColor(x, y);
      near += Rgb{c.red(), c.green(), c.blue()}.near(colour, 20);
    }
  return near;
}

// Files dragged from the file manager onto the table's viewport at a
// point: the enter, move and drop events as a drag brings them, on the
// program's loop; whether the move and the drop were taken.
std::pair<bool, bool> DropFiles(const std::vector<fs::path>& files, QPoint at) {
  QMimeData mime;
  QList<QUrl> urls;
  for (const fs::path& f : files) urls << QUrl::fromLocalFile(QString::fromStdString(f.string()));
  mime.setUrls(urls);
  QWidget* viewport = SceneTable()->viewport();
  QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, {});
  QApplication::sendEvent(viewport, &enter);
  QDragMoveEvent move(at, Qt::CopyAction, &mime, Qt::LeftButton, {});
  QApplication::sendEvent(viewport, &move);
  QDropEvent drop(QPointF(at), Qt::CopyAction, &mime, Qt::LeftButton, {});
  QApplication::sendEvent(viewport, &drop);
  return {move.isAccepted(), drop.isAccepted()};
}
// Below the table's last row.
QPoint BelowTheRows() {
  zelo::DScenesView* table = SceneTable();
  const int last = table->model()->rowCount() - 1;
  const QRect r = table->visualRect(table->model()->index(last, zelo::kColumnName));
  return {r.center().x(), std::min(r.bottom() + 30, table->viewport()->height() - 5)};
}

// The centre of a scene's thumbnail, as text.
std::string ThumbnailCentre(const DScene& scene) {
  if (!scene.imageData()) return "none";
  const QImage image = QImage::fromData(reinterpret_cast<const uchar*>(scene.imageData()->data()),
                                        int(scene.imageData()->size()));
  if (image.isNull()) return "undecodable";
  const QColor c = image.pixelColor(image.width() / 2, image.height() / 2);
  return ::testing::PrintToString(Rgb{c.red(), c.green(), c.blue()});
}

// The operator's key on the table, from the event loop (what it opens, a
// question, runs there and does not hold this call).
void QueueKey(Operator& op, Qt::Key key, Qt::KeyboardModifiers mods = {}) {
  op.onMain([key, mods] {
    QPointer<QWidget> table = SceneTable();
    Operator::activate(table);
    table->setFocus();
    QMetaObject::invokeMethod(
        qApp, [table, key, mods] { if (table) QTest::keyClick(table, key, mods); }, Qt::QueuedConnection);
  });
}

// The operator adds a clip with "+": the program's open panel, the path
// typed into its file name field and "Open" clicked; then the clip gets a
// new cue number, its row is renumbered in place, and it is taken by the
// take button and by Return onto the show output.
TEST_F(OperatorRun, SceneListAddsAClipFromTheOpenPanelAndTakesIt) {
  const fs::path still = WriteStill(home() / "Clips/Teal still.png", kTeal);
  TraceTakes(userDefaults());
  const bool ran = run({show().string()}, [&](Operator& op) {
    ASSERT_TRUE(op.waitForLog("player window: preview attached", kStartLimit));
    ASSERT_TRUE(op.waitForLog("closing splashScreen", kStartLimit));
    op.onMain([] { PlayerWindow()->resize(PlayerWindow()->width(), 1100); });
    const std::vector<std::string> before = op.onMain(Listed);
    ASSERT_GE(before.size(), 3u) << ::testing::PrintToString(before);

    // Layer 1's level set in the preview deck's panel, with the red still
    // (cue 1, followed by cue 2) on preview.
    ASSERT_TRUE(ClickScene(op, "1"));
    ASSERT_TRUE(op.until([] {
      zelo::values::ValueEditor* level = DeckEditor(true, "Opacity");
      return level && level->isVisible() && level->cueValueController();
    })) << "the preview deck shows no level";
    const long takesAtStart = Takes(op.log());
    // The field shows percent: 50 is level 127.
    op.onMain([] { Operator::type(DeckEditor(true, "Opacity")->numericField(), "50"); });
    EXPECT_TRUE(op.until([] { return DeckEditor(true, "Opacity")->cueValueController()->CurrentValue() == 127; }));

    // "+" opens the open panel; the still's path typed and "Open".
    op.onMain([] {
      QPointer<QWidget> add = ScenesPanel()->toAddSceneButton;
      QMetaObject::invokeMethod(qApp, [add] { if (add) Operator::click(add); }, Qt::QueuedConnection);
    });
    const auto panel = [] () -> QFileDialog* {
      for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = qobject_cast<QFileDialog*>(w); d && d->isVisible() && d->windowTitle() == kPanelTitle) return d;
      return nullptr;
    };
    ASSERT_TRUE(op.until([&] { return panel() != nullptr; }, 30s)) << "no open panel after the click on \"+\"";
    op.settle(500ms);
    op.onMain([&] { op.savePng(panel(), "scenes-open-panel"); });
    ASSERT_TRUE(op.onMain([&] {
      QFileDialog* d = panel();
      auto* name = d->findChild<QLineEdit*>("fileNameEdit");
      auto* buttons = d->findChild<QDialogButtonBox*>("buttonBox");
      if (!name || !buttons) return false;
      Operator::activate(name);
      name->setFocus();
      QTest::keyClicks(name, QString::fromStdString(still.string()));
      QPointer<QAbstractButton> open = buttons->button(QDialogButtonBox::Open);
      QMetaObject::invokeMethod(qApp, [open] { if (open) QTest::mouseClick(open, Qt::LeftButton); },
                                Qt::QueuedConnection);
      return true;
    })) << "the open panel has no file name field or no Open button";
    ASSERT_TRUE(op.until([&] { return panel() == nullptr && RowNamed("Teal still.png") >= 0; }, 30s))
        << "no scene for the still: " << ::testing::PrintToString(op.onMain(Listed));

    // The new scene: after the selected cue 1, numbered between it and the
    // next cue (1.1), selected and on preview; layer 1 stores the clip's
    // media number ("Library" and "File") and the new clip's start values.
    const int row = op.onMain([] { return RowNamed("Teal still.png"); });
    EXPECT_EQ(row, 1) << ::testing::PrintToString(op.onMain(Listed));
    EXPECT_EQ(op.onMain([&] { return SceneCues()[row]; }), "1.1");
    EXPECT_EQ(op.onMain([] { return Scenes().rowCount(); }), before.size() + 1);
    EXPECT_TRUE(op.until([&] { return Scenes().selectedRows() == std::vector<int64_t>{row}; }, 10s));
    op.onMain([&] {
      const auto scene = Scenes().sceneAtRow(row);
      ASSERT_TRUE(scene);
      EXPECT_EQ(scene->clip(), still.string());
      EXPECT_GT(scene->filenum(), 0);
      EXPECT_EQ(StoredMediaNumber(row), scene->filenum()) << "the stored media number is not the clip's";
      EXPECT_EQ(StoredValue(row, "Library"), (scene->filenum() >> 8) & 0xFF);
      EXPECT_EQ(StoredValue(row, "Effect 1"), 221);
      EXPECT_EQ(StoredValue(row, "Effect 2"), 21);
      // A new clip starts from the layer's defaults: the level set before
      // the add is not carried into it.
      zelo::CueValueController* level = DeckEditor(true, "Opacity")->cueValueController();
      EXPECT_EQ(StoredValue(row, "Opacity"), int(level->defaultValue));
      EXPECT_EQ(level->CurrentValue(), int(level->defaultValue));
      std::printf("added: filenum %d, stored level %d (set before the add: 127)\n", scene->filenum(),
                  StoredValue(row, "Opacity").value_or(-1));
    });

    // Its level raised in the preview deck's panel: the edit goes into the
    // selected scene, the new one.
    op.onMain([] { Operator::type(DeckEditor(true, "Opacity")->numericField(), "100"); });
    EXPECT_TRUE(op.until([&] { return StoredValue(row, "Opacity") == 255; }, 10s))
        << "the scene stores the level " << op.onMain([&] { return StoredValue(row, "Opacity").value_or(-1); });
    EXPECT_EQ(Takes(op.log()), takesAtStart) << "typing took a scene";

    // The thumbnail: the renderer's first frame of the clip, drawn in the
    // row's preview cell.
    EXPECT_TRUE(op.until([&] { return Scenes().sceneAtRow(row)->hasImage(); }, 30s)) << "no thumbnail came";
    EXPECT_TRUE(op.until([&] { return PreviewPixelsNear(row, kTeal) > 50; }, 10s))
        << "the preview cell does not show the still: " << op.onMain([&] { return PreviewPixelsNear(row, kTeal); })
        << " pixels of its colour in " << op.onMain([&] {
             zelo::DScenesView* table = SceneTable();
             const QRect cell = table->visualRect(table->model()->index(row, zelo::kColumnPreview));
             const fs::path to = op.artifacts() / "scenes-preview-cell.png";
             table->viewport()->grab(cell).save(QString::fromStdString(to.string()));
             const auto scene = Scenes().sceneAtRow(row);
             const auto* entry = zelo::DScenesPlaythread::instance().entryForRow(row);
             return to.string() + " (image " + std::to_string(scene->hasImage()) + ", decoded " +
                    std::to_string(scene->cgImage().has_value()) + ", entry " +
                    std::to_string(entry && entry->has(zelo::DSceneMapEntry::kHasImage)) + ", its centre " +
                    ThumbnailCentre(*scene) + ")";
           });
    op.onMain([&op] { op.savePng(PlayerWindow(), "scenes-added"); });

    // Renumbered in place: a double click on its cue cell, 7 typed and
    // Return (which the cell editor keeps: no take).
    // (A double click whose press recalls the row does not edit it: the
    // operator double-clicks again.)
    const auto editing = [] { return qobject_cast<QLineEdit*>(QApplication::focusWidget()) && SceneTable()->isEditing(); };
    for (int attempt = 0; attempt < 3 && !op.onMain(editing); ++attempt) {
      op.onMain([&] {
        Operator::activate(SceneTable());
        QTest::mouseDClick(SceneTable()->viewport(), Qt::LeftButton, {}, CellPoint(row, zelo::kColumnCue));
      });
      op.until(editing, 2s);
    }
    ASSERT_TRUE(op.onMain(editing))
        << "the cue cell did not open for editing: the focus is on "
        << op.onMain([] {
             QWidget* f = QApplication::focusWidget();
             return f ? std::string(f->metaObject()->className()) + " " + f->objectName().toStdString() : std::string("none");
           })
        << ", editing " << op.onMain([] { return SceneTable()->isEditing(); });
    op.onMain([] {
      QWidget* editor = QApplication::focusWidget();
      QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
      QTest::keyClicks(editor, "7");
      QTest::keyClick(editor, Qt::Key_Return);
    });
    EXPECT_TRUE(op.until([&] { return SceneCues()[row] == "7" && Scenes().sceneAtRow(row)->cueNum() == 700; }, 10s))
        << ::testing::PrintToString(op.onMain(Listed));
    op.settle(1s);
    EXPECT_EQ(Takes(op.log()), takesAtStart) << "typing took a scene";

    // The take button: exactly one take, the still on the show output.
    OutputReader output;
    long takes = Takes(op.log());
    op.onMain([] { Operator::click(PlayerWindow()->buttonWithTag(1)); });
    auto shown = output.centreUntil([](const Rgb& c) { return c.near(kTeal); });
    EXPECT_TRUE(shown && shown->near(kTeal)) << "the output does not show the taken still: "
                                             << ::testing::PrintToString(shown);
    op.settle(2s);
    EXPECT_EQ(Takes(op.log()), takes + 1) << "the take button did not take exactly once";
    if (auto f = output.frame()) OutputReader::savePng(*f, op.artifacts() / "scenes-output-button.png");

    // The red still taken, then the clip again on preview and Return in the
    // table: exactly one take, the still back on the output.
    ASSERT_TRUE(ClickScene(op, "1"));
    op.settle(500ms);
    op.onMain([] { Operator::click(PlayerWindow()->buttonWithTag(1)); });
    shown = output.centreUntil([](const Rgb& c) { return c.near(kRed); });
    ASSERT_TRUE(shown && shown->near(kRed)) << ::testing::PrintToString(shown);
    ASSERT_TRUE(ClickScene(op, "7"));
    op.settle(1s);
    takes = Takes(op.log());
    QueueKey(op, Qt::Key_Return);
    shown = output.centreUntil([](const Rgb& c) { return c.near(kTeal); });
    EXPECT_TRUE(shown && shown->near(kTeal)) << "Return did not take the still: " << ::testing::PrintToString(shown);
    op.settle(2s);
    EXPECT_EQ(Takes(op.log()), takes + 1) << "Return did not take exactly once";
    if (auto f = output.frame()) OutputReader::savePng(*f, op.artifacts() / "scenes-output-return.png");
    op.onMain([&op] { op.savePng(PlayerWindow(), "scenes-taken"); });
  });
  EXPECT_TRUE(ran);
  const size_t at = lastLog().find("added: filenum");
  if (at != std::string::npos) std::printf("%s\n", lastLog().substr(at, lastLog().find('\n', at) - at).c_str());
}

// The list edited from the file manager and the keyboard: a text file
// dropped on it is refused and changes nothing; a still dropped below the
// last row becomes the last scene and the Edit menu's Undo takes it away
// (dropped again, it gets the freed media number); a scene deleted (Shift with forward delete, which
// asks nothing) comes back with Undo; the still cut (Ctrl+X, confirmed)
// and pasted (Ctrl+V) after another row moves there; the search by cue
// number finds it and Return in the search field recalls it.
TEST_F(OperatorRun, SceneListDropsUndoesCutsPastesAndSearches) {
  const fs::path still = WriteStill(home() / "Clips/Teal still.png", kTeal);
  const fs::path text = home() / "Clips/notes.txt";
  std::ofstream(text) << "not a clip\n";
  TraceTakes(userDefaults());
  const bool ran = run({show().string()}, [&](Operator& op) {
    ASSERT_TRUE(op.waitForLog("player window: preview attached", kStartLimit));
    ASSERT_TRUE(op.waitForLog("closing splashScreen", kStartLimit));
    op.onMain([] { PlayerWindow()->resize(PlayerWindow()->width(), 1100); });
    const std::vector<std::string> before = op.onMain(Listed);
    ASSERT_GE(before.size(), 4u) << ::testing::PrintToString(before);
    const long takesAtStart = Takes(op.log());

    // The text file: the drag is refused, the list stays as it was.
    const auto refused = op.onMain([&] { return DropFiles({text}, BelowTheRows()); });
    EXPECT_FALSE(refused.first) << "the table offered to take a text file";
    EXPECT_FALSE(refused.second) << "the table took a text file";
    op.settle(500ms);
    EXPECT_EQ(op.onMain(Listed), before);

    // The still below the last row: the last scene, its clip the still's
    // and its media number stored.
    const auto dropped = op.onMain([&] { return DropFiles({still}, BelowTheRows()); });
    EXPECT_TRUE(dropped.first && dropped.second) << "the drop of the still was refused";
    ASSERT_TRUE(op.until([&] { return RowNamed("Teal still.png") == int(before.size()); }, 20s))
        << ::testing::PrintToString(op.onMain(Listed));
    op.onMain([&] {
      const int row = RowNamed("Teal still.png");
      const auto scene = Scenes().sceneAtRow(row);
      EXPECT_EQ(scene->clip(), still.string());
      EXPECT_EQ(StoredMediaNumber(row), scene->filenum());
      op.savePng(PlayerWindow(), "scenes-dropped");
    });

    // Undo of the add, from the Edit menu: the list as before. The still
    // dropped again gets the media number the undo freed.
    const int number = op.onMain([] { return Scenes().sceneAtRow(RowNamed("Teal still.png"))->filenum(); });
    const std::vector<std::string> droppedList = op.onMain(Listed);
    ASSERT_TRUE(op.chooseMenu(Operator::menuBar, "Edit", "Undo")) << "no Undo in the Edit menu";
    EXPECT_TRUE(op.until([&] { return Listed() == before && !Replaying(); }, 20s))
        << ::testing::PrintToString(op.onMain(Listed));
    // Redo adds it again, as it was; undo takes it away again.
    ASSERT_TRUE(op.chooseMenu(Operator::menuBar, "Edit", "Redo")) << "no Redo in the Edit menu";
    EXPECT_TRUE(op.until([&] { return Listed() == droppedList && !Replaying(); }, 20s))
        << "the redo did not add the still again: " << ::testing::PrintToString(op.onMain(Listed));
    ASSERT_TRUE(op.chooseMenu(Operator::menuBar, "Edit", "Undo"));
    EXPECT_TRUE(op.until([&] { return Listed() == before && !Replaying(); }, 20s))
        << ::testing::PrintToString(op.onMain(Listed));
    EXPECT_TRUE(op.onMain([&] { return DropFiles({still}, BelowTheRows()).second; }));
    ASSERT_TRUE(op.until([&] { return RowNamed("Teal still.png") == int(before.size()); }, 20s))
        << ::testing::PrintToString(op.onMain(Listed));
    EXPECT_EQ(op.onMain([] { return Scenes().sceneAtRow(RowNamed("Teal still.png"))->filenum(); }), number);
    const std::vector<std::string> added = op.onMain(Listed);

    // A scene deleted and the delete undone.
    const std::string deleted = before[2].substr(before[2].find(' ') + 1);
    ASSERT_TRUE(ClickRow(op, deleted));
    QueueKey(op, Qt::Key_Delete, Qt::ShiftModifier);
    EXPECT_TRUE(op.until([&] { return RowNamed(deleted) < 0 && Scenes().rowCount() == added.size() - 1; }, 20s))
        << "the scene was not deleted: " << ::testing::PrintToString(op.onMain(Listed));
    ASSERT_TRUE(op.chooseMenu(Operator::menuBar, "Edit", "Undo"));
    EXPECT_TRUE(op.until([&] { return Listed() == added; }, 20s)) << ::testing::PrintToString(op.onMain(Listed));
    // Redo deletes it again (its media rescan over, the redo ends); a
    // second undo brings it back.
    ASSERT_TRUE(op.chooseMenu(Operator::menuBar, "Edit", "Redo")) << "no Redo in the Edit menu";
    EXPECT_TRUE(op.until([&] { return RowNamed(deleted) < 0 && !Replaying(); }, 20s))
        << "the redo left the scene: " << ::testing::PrintToString(op.onMain(Listed));
    ASSERT_TRUE(op.chooseMenu(Operator::menuBar, "Edit", "Undo"));
    EXPECT_TRUE(op.until([&] { return Listed() == added; }, 20s)) << ::testing::PrintToString(op.onMain(Listed));

    // The still cut (the cut asks first) and pasted after the second row:
    // it moves there, numbered between that row and the next, the others
    // keep their order.
    ASSERT_TRUE(ClickRow(op, "Teal still.png"));
    QueueKey(op, Qt::Key_X, Qt::ControlModifier);
    EXPECT_TRUE(op.answer("Cut")) << "no question before the cut: " << op.question().toStdString();
    ASSERT_TRUE(op.until([&] { return RowNamed("Teal still.png") < 0; }, 20s))
        << ::testing::PrintToString(op.onMain(Listed));
    ASSERT_TRUE(ClickRow(op, before[1].substr(before[1].find(' ') + 1)));
    QueueKey(op, Qt::Key_V, Qt::ControlModifier);
    ASSERT_TRUE(op.until([&] { return RowNamed("Teal still.png") >= 0; }, 20s))
        << ::testing::PrintToString(op.onMain(Listed)) << "; the status line reads \"" << op.onMain(StatusText) << "\"";
    std::vector<std::string> expected = before;
    expected.insert(expected.begin() + 2, before[1].substr(0, before[1].find(' ')) + ".1 Teal still.png");
    EXPECT_EQ(op.onMain(Listed), expected);
    const int row = op.onMain([] { return RowNamed("Teal still.png"); });
    const std::string cue = op.onMain([&] { return SceneCues()[row]; });
    op.onMain([&] {
      const auto scene = Scenes().sceneAtRow(row);
      EXPECT_EQ(scene->clip(), still.string());
      EXPECT_EQ(StoredMediaNumber(row), scene->filenum()) << "the pasted scene's media number is not its clip's";
    });
    op.onMain([&op] { op.savePng(PlayerWindow(), "scenes-pasted"); });

    // The search by its cue number from the first row: typed, the walk
    // finds its row; Return recalls it (and takes nothing).
    ASSERT_TRUE(ClickRow(op, before[0].substr(before[0].find(' ') + 1)));
    op.onMain([&] {
      zelo::DScenesSearchField* field = ScenesPanel()->toFindStrip->toSearchField;
      Operator::click(field);
      QTest::keyClicks(field, QString::fromStdString(cue));
    });
    // Found: its row is the search's place, its cue number is marked.
    EXPECT_TRUE(op.until([&] {
      const QModelIndex cell = SceneTable()->model()->index(row, zelo::kColumnCue);
      return Scenes().placeholderRow() == row && cell.data(zelo::kSceneSearchHighlightRole).isValid();
    }, 10s)) << "the search for " << cue << " did not find row " << row << " (its place is row "
             << op.onMain([] { return Scenes().placeholderRow(); }) << ", the keyboard is with "
             << op.onMain([] {
                  QWidget* f = QApplication::focusWidget();
                  return f ? std::string(f->metaObject()->className()) : std::string("none");
                }) << ")";
    op.onMain([&op] { op.savePng(PlayerWindow(), "scenes-search"); });
    // (The keyboard with the field, in the active window, as a key typed
    // there finds it.)
    ASSERT_TRUE(op.until([] {
      zelo::DScenesSearchField* field = ScenesPanel()->toFindStrip->toSearchField;
      Operator::activate(field);
      if (QApplication::focusWidget() != field) field->setFocus();
      return QApplication::focusWidget() == field;
    }, 10s)) << "the search field does not get the keyboard";
    op.onMain([] { QTest::keyClick(ScenesPanel()->toFindStrip->toSearchField, Qt::Key_Return); });
    EXPECT_TRUE(op.until([&] { return Scenes().selectedRows() == std::vector<int64_t>{row}; }, 10s))
        << "the found scene was not recalled";
    op.settle(1s);
    EXPECT_EQ(Takes(op.log()), takesAtStart) << "a key of the run took a scene";
    op.onMain([&op] { op.savePng(PlayerWindow(), "scenes-found"); });
  });
  EXPECT_TRUE(ran);
}

}  // namespace
