// The themed tables, the flash-and-hover table, the table extensions and
// the pseudo views' hover routing and tool-tip table, offscreen.
#include <gtest/gtest.h>

#include <QApplication>
#include <QContextMenuEvent>
#include <QLineEdit>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QtTest/QTest>
#include <filesystem>
#include <thread>

#include "core/StringPaths.h"
#include "testkit/TempDir.h"
#include "testkit/WaitFor.h"
#include "ui/toolkit/DTableView.h"
#include "ui/toolkit/EditingServices.h"
#include "ui/toolkit/GraphicsContext.h"
#include "ui/toolkit/HudButtonCell.h"
#include "ui/toolkit/HudTableView.h"
#include "ui/toolkit/PseudoViews.h"
#include "ui/toolkit/TableExtensions.h"
#include "ui/toolkit/VNumericTextField.h"
#include "ui/toolkit/ZeloHudWindow.h"

namespace {

using namespace zelo;

TEST(TableStripes, BackgroundSelectionAndTheEmptyArea) {
  // A band holds the row, its top, its height and whether it is selected. Here row 1 of three is
  // selected.
  const std::vector<TableRowBand> rows = {{0, 0, 20, false}, {1, 20, 20, true}, {2, 40, 20, false}};
  const Rect2D clip{0, 0, 200, 200};
  const auto plain = TableBackgroundFills(rows, clip, false, 20, 200);
  // Without stripes one background fill serves the unselected rows, and the selected row adds a
  // second.
  ASSERT_EQ(plain.size(), 2u);
  EXPECT_EQ(plain[0].kind, TableFill::kBackground);
  EXPECT_EQ(plain[1].kind, TableFill::kSelected);
  EXPECT_EQ(plain[1].rect.y, 20) << "nothing below the last row";
  const std::vector<TableRowBand> three = {{0, 0, 20, false}, {1, 20, 20, false}, {2, 40, 20, false}};
  const auto striped = TableBackgroundFills(three, clip, true, 20, 200);
  // The stripe follows the row's parity: rows 0 and 2 share a colour.
  EXPECT_EQ(striped[0].kind, TableFill::kStripe0);
  EXPECT_EQ(striped[1].kind, TableFill::kStripe1);
  EXPECT_EQ(striped[2].kind, TableFill::kStripe0);
  ASSERT_GT(striped.size(), 3u);
  EXPECT_EQ(striped[3].kind, TableFill::kEmpty);
  EXPECT_EQ(striped[3].rect.y, 60) << "from the bottom of row 2";
  EXPECT_EQ(striped[3].rect.height, 22) << "strips of row height + 2";
  // The strips step by 20 + 2 = 22 from y = 60. The seventh starts at 192, still above the clip's
  // end at 200; the next would start at 214 and is left out.
  EXPECT_EQ(striped.back().rect.y, 60 + 22 * 6);
  const auto empty = TableBackgroundFills({}, {0, 10, 200, 50}, true, 20, 200);
  // The clip runs from 10 to 60, so strips start at 10, 32 and 54.
  ASSERT_EQ(empty.size(), 3u);
  EXPECT_EQ(empty[0].rect.y, 10) << "an empty table from the clip's top";
}

// Builds a model whose cells name their row and column. The owner, here the table, deletes the
// model, and the model deletes its items.
QStandardItemModel* Model(int rows, int columns, QObject* owner) {
  auto* m = new QStandardItemModel(rows, columns, owner);
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < columns; ++c) m->setItem(r, c, new QStandardItem(QString("r%1c%2").arg(r).arg(c)));
  return m;
}

TEST(HudTables, ReadOnlyCellsSelectTheRowEditableOnesEdit) {
  HudTableView table;
  QStandardItemModel* m = Model(4, 2, &table);
  // One cell is read-only in an otherwise editable table, so both click results can be compared in
  // the same view.
  m->item(1, 0)->setEditable(false);
  table.setModel(m);
  table.resize(300, 200);
  table.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&table));
  // Cell rectangles are asked for after the table is shown, when its layout is settled.
  const QPoint readOnly = table.visualRect(m->index(1, 0)).center();
  QTest::mouseClick(table.viewport(), Qt::LeftButton, {}, readOnly);
  EXPECT_TRUE(table.selectionModel()->isRowSelected(1, {}));
  // Editing is recognised by a visible line edit under the table; one that is hidden or closing
  // doesn't count.
  auto editing = [&] {
    for (QLineEdit* e : table.findChildren<QLineEdit*>())
      if (e->isVisible()) return true;
    return false;
  };
  EXPECT_FALSE(editing());
  const QPoint editable = table.visualRect(m->index(2, 1)).center();
  QTest::mouseClick(table.viewport(), Qt::LeftButton, {}, editable);
  EXPECT_TRUE(editing());
  // lastFills is refreshed by painting, and grab forces a paint at once. It is repeated after the
  // stripes are turned on, or the old fills would be read.
  table.grab();
  EXPECT_FALSE(table.lastFills().empty());
  table.setUsesAlternatingRowColors(true);
  table.grab();
  bool sawEmpty = false;
  // Four rows leave part of the 200 high view uncovered, which the striped table has to fill with
  // empty strips.
  for (const TableFill& f : table.lastFills()) sawEmpty |= f.kind == TableFill::kEmpty;
  EXPECT_TRUE(sawEmpty);
}

// A cell being renamed shows only what is typed: the editor covers the old
// text (the table's own base is see-through).
TEST(HudTables, ARenamedCellsOldTextIsCoveredByItsEditor) {
  HudTableView table;
  QStandardItemModel* m = Model(3, 1, &table);
  // A long run of wide letters covers much of the cell, so old text that is not hidden would hit
  // many of the compared pixels.
  m->item(1, 0)->setText("WWWWWWWWWWWW");
  table.setModel(m);
  table.setColumnWidth(0, 200);
  table.resize(260, 160);
  table.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&table));
  table.edit(m->index(1, 0));
  QLineEdit* editor = nullptr;
  ASSERT_TRUE(testkit::WaitFor([&] {
    QApplication::processEvents();
    for (QLineEdit* e : table.findChildren<QLineEdit*>())
      if (e->isVisible()) editor = e;
    return editor != nullptr;
  }));
  // With the editor empty, its inside should be one even colour, and every pixel that differs must
  // come from underneath.
  editor->clear();
  const QImage shot = table.viewport()->grab().toImage();
  // The inset of 4 leaves out the editor's frame. The geometry fits the picture's coordinates
  // because the editor is a child of the viewport.
  const QRect inside = editor->geometry().adjusted(4, 4, -4, -4);
  const QRgb fill = shot.pixel(inside.topLeft());
  int other = 0;
  // The first 20 columns are skipped because the text cursor of an empty field stands there.
  for (int y = inside.top(); y <= inside.bottom(); ++y)
    for (int x = inside.left() + 20; x <= inside.right(); ++x) {
      const QRgb c = shot.pixel(x, y);
      // Adds one for each pixel whose three channel differences sum to more than 6, which
      // tolerates slight shading but catches glyph edges.
      other += std::abs(qRed(c) - qRed(fill)) + std::abs(qGreen(c) - qGreen(fill)) + std::abs(qBlue(c) - qBlue(fill)) > 6;
    }
  EXPECT_EQ(other, 0) << "the old name shows through the empty editor";
}

// One object serves all four delegate protocols, since the table takes a single delegate. deletes
// starts at -2, a value that is neither a row nor a plausible "no row" of -1, so a call that did
// not happen can be told apart.
struct TableWatcher : QObject, MouseHoverProtocol, DeleteKeyDelegate, DoubleClickTableDelegate, TableSelectionDelegate {
  int shows = 0, resets = 0, deletes = -2;
  std::vector<std::string> clicks;
  void showMouseHoverInfo(DTableView*, QPointF) override { ++shows; }
  void resetMouseHoverInfo(DTableView*) override { ++resets; }
  void deleteKeyPressed(DTableView*, int row) override { deletes = row; }
  void doubleClickMultiRows(DTableView*, int, int row) override { clicks.push_back("multi " + std::to_string(row)); }
  void doubleClickSingleRow(DTableView*, int, int row) override { clicks.push_back("single " + std::to_string(row)); }
};

TEST(DTable, FlashRowHoverKeysClicksAndMenus) {
  DTableView table;
  QStandardItemModel* m = Model(5, 2, &table);
  table.setModel(m);
  table.resize(300, 300);
  table.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&table));
  TableWatcher w;
  table.setTableDelegate(&w);

  // Each grab is one draw, and the flash colour is recorded per draw, so the number of grabs
  // matters in the steps below.
  table.grab();
  EXPECT_FALSE(table.lastFlashColor()) << "no flash row: no outline";
  table.setFlashRow(2);
  table.grab();
  ASSERT_TRUE(table.lastFlashColor());
  EXPECT_EQ(ToQColor(table.lastFlashColor()), QColor(Qt::white));
  table.grab();
  EXPECT_EQ(ToQColor(table.lastFlashColor()), QColor(Qt::white)) << "steady: white every draw";
  table.setFlashType(1);
  table.grab();
  // The colour is copied before the next draw replaces it.
  const QColor first = ToQColor(table.lastFlashColor());
  table.grab();
  EXPECT_NE(ToQColor(table.lastFlashColor()), first) << "blinking alternates white and yellow";
  // Taking the marked rows also empties the list, so the check below sees just the rows marked by
  // the next call.
  table.takeMarkedRows();
  // Row 40 doesn't exist in this five-row table. The number is kept, but just the old row 2 needs
  // repainting to lose its outline.
  table.setFlashRow(40);
  EXPECT_EQ(table.flashRow(), 40);
  EXPECT_EQ(table.takeMarkedRows(), (std::vector<int>{2})) << "a row past the end marks nothing";

  EXPECT_EQ(table.mouseHoverRow(), kNoTableRow) << "hover starts at none";
  const QRect cell = table.visualRect(m->index(1, 0));
  table.hoverAt(cell.center());
  table.takeMarkedRows();
  // The point moves by (2, 1) inside the same cell. The delegate is told again, giving two shows,
  // but no row is marked for drawing.
  table.hoverAt(cell.center() + QPoint(2, 1));
  EXPECT_TRUE(table.takeMarkedRows().empty()) << "within a cell: no redraw";
  EXPECT_EQ(w.shows, 2);
  table.hoverAt(table.visualRect(m->index(3, 0)).center());
  // The row left and the row entered are both redrawn, so the old highlight doesn't stay behind.
  EXPECT_EQ(table.takeMarkedRows(), (std::vector<int>{1, 3}));
  table.hoverExited();
  // Moving from row to row did not reset the hover info; leaving the table does, once.
  EXPECT_EQ(w.resets, 1);
  EXPECT_EQ(table.mouseHoverRow(), kNoTableRow);

  table.selectRow(2);
  // Space shows that an ordinary key doesn't reach the delete delegate. Delete then reports the
  // selected row, 2.
  QTest::keyClick(&table, Qt::Key_Space);
  EXPECT_EQ(w.deletes, -2);
  QTest::keyClick(&table, Qt::Key_Delete);
  EXPECT_EQ(w.deletes, 2);

  // Rows 0 and 2 must be selected together for the multi-row callback to be chosen. It still
  // reports the row that was clicked.
  table.setSelectionMode(QAbstractItemView::ExtendedSelection);
  table.selectionModel()->select(m->index(0, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
  table.selectionModel()->select(m->index(2, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
  QTest::mouseDClick(table.viewport(), Qt::LeftButton, {}, table.visualRect(m->index(2, 1)).center());
  // y = 290 lies below the five rows but inside the view, so no row is under the pointer.
  QTest::mouseDClick(table.viewport(), Qt::LeftButton, {}, QPoint(10, 290));
  ASSERT_FALSE(w.clicks.empty());
  EXPECT_EQ(w.clicks.front(), "multi 2");
  EXPECT_EQ(w.clicks.size(), 1u) << "below the rows nothing is reported";

  table.clearSelection();
  table.selectRow(0);
  const QPoint onRow4 = table.visualRect(m->index(4, 0)).center();
  // The event goes to the viewport, in its coordinates, because that is where a scroll area gets
  // its mouse and menu events. sendEvent delivers it before returning, so the selection can be
  // read right away.
  QContextMenuEvent menu(QContextMenuEvent::Mouse, onRow4, table.viewport()->mapToGlobal(onRow4));
  QApplication::sendEvent(table.viewport(), &menu);
  const QModelIndexList selected = table.selectionModel()->selectedRows();
  ASSERT_EQ(selected.size(), 1);
  EXPECT_EQ(selected.front().row(), 4) << "the clicked row alone";
  QContextMenuEvent empty(QContextMenuEvent::Mouse, QPoint(10, 290), table.viewport()->mapToGlobal(QPoint(10, 290)));
  QApplication::sendEvent(table.viewport(), &empty);
  // A menu over empty space must not clear the selection the previous one made.
  EXPECT_EQ(table.selectionModel()->selectedRows().front().row(), 4) << "empty space keeps the selection";

  // Each in-place edit has its own undo stack.
  table.edit(m->index(1, 1));
  ASSERT_TRUE(table.textEditUndoManager());
  QUndoStack* firstStack = table.textEditUndoManager();
  QLineEdit* editor = nullptr;
  for (QLineEdit* e : table.findChildren<QLineEdit*>())
    if (e->isVisible()) editor = e;
  ASSERT_TRUE(editor);
  // Return commits and closes the editor. Views delete editors later, from the event loop, so the
  // stack's end is awaited while events are processed.
  QTest::keyClick(editor, Qt::Key_Return);
  EXPECT_TRUE(testkit::WaitFor([&] {
    QApplication::processEvents();
    return table.textEditUndoManager() == nullptr;
  })) << "the edit's stack goes with its editor";
  table.edit(m->index(2, 1));
  // The new stack is compared with null and not with the first one, whose address may be used
  // again.
  EXPECT_NE(table.textEditUndoManager(), nullptr);
  (void)firstStack;
}

// A searchable model.
class SearchModel : public QStandardItemModel, public TableSearchProtocol {
 public:
  using QStandardItemModel::QStandardItemModel;
  std::map<std::string, QVariant> values;
  int placeholder = -1;
  void setPlaceholderRow(int row) override { placeholder = row; }
  void beginSearch() override {}
  void endSearch() override {}
  // A key without a value yields an invalid QVariant, matching setSearchValue, where storing an
  // invalid one removes the key.
  QVariant searchValue(const std::string& key) const override {
    auto it = values.find(key);
    return it == values.end() ? QVariant() : it->second;
  }
  void setSearchValue(const std::string& key, const QVariant& v) override {
    if (v.isValid())
      values[key] = v;
    else
      values.erase(key);
  }
  bool customMatchString(const QString&, const QString&, int, int) override { return true; }
};

TEST(TableExtensionsTest, VisibleRowsSearchAndExport) {
  HudTableView table;
  auto* m = new SearchModel(40, 2, &table);
  // Row 17 alone has text in column 1, so the search has one possible hit and its row and column
  // are known.
  for (int r = 0; r < 40; ++r) {
    m->setItem(r, 0, new QStandardItem(QString("row %1").arg(r)));
    m->setItem(r, 1, new QStandardItem(r == 17 ? "Needle" : ""));
  }
  table.setModel(m);
  table.resize(300, 220);
  table.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&table));
  const RowRange v = VisibleRows(&table);
  ASSERT_GT(v.count, 3);
  EXPECT_EQ(VisibleRow(&table), v.first + v.count / 2) << "nothing edited, clicked or selected: the middle";
  table.selectRow(1);
  EXPECT_EQ(VisibleRow(&table), 1);
  // The order of choice is the edited row if visible, then the selected one. Row 39 is out of
  // view, so the answer falls back to row 1.
  EXPECT_EQ(VisibleRow(&table, 2), 2) << "a visible edited row wins over the selected one";
  EXPECT_EQ(VisibleRow(&table, 39), 1) << "an edited row out of view does not";

  // Rows in the top two thirds: more than two below the first do nothing,
  // 0 to 2 below it scroll it to a quarter of the view.
  table.verticalScrollBar()->setValue(5 * table.rowHeight(0));
  const int top = VisibleRows(&table).first;
  const int scroll = table.verticalScrollBar()->value();
  // Three below the first visible row leaves the scroll position as it is, while one below is near
  // enough to the top to move the view.
  ScrollRowToVisibleTwoThirds(&table, top + 3);
  EXPECT_EQ(table.verticalScrollBar()->value(), scroll);
  ScrollRowToVisibleTwoThirds(&table, top + 1);
  EXPECT_NE(table.verticalScrollBar()->value(), scroll);

  // The search ignores case, as the cell holds "Needle". The hit is published through the model's
  // search values and its placeholder row.
  SearchTable(&table, "needle");
  EXPECT_EQ(m->values["virtSearchRow"].toInt(), 17);
  EXPECT_EQ(m->values["virtSearchColumn"].toInt(), 1);
  EXPECT_EQ(m->placeholder, 17);
  // The second search starts from the first hit and finds nothing further, so it has to come round
  // to row 17 again.
  SearchTable(&table, "needle");
  EXPECT_EQ(m->values["virtSearchRow"].toInt(), 17) << "found again, wrapping round";
  EXPECT_EQ(m->values["virtSearchString"].toString(), "needle");
  // An empty string ends the search, and its key disappears from the model's values instead of
  // holding empty text.
  SearchTable(&table, "");
  EXPECT_EQ(m->values.count("virtSearchString"), 0u);

  QTableWidget small(3, 2);
  for (int r = 0; r < 3; ++r) small.setItem(r, 0, new QTableWidgetItem(QString::number(r)));
  const std::string text = ExportTable(&small);
  // Column 1 has no items and exports as empty cells. Cells are separated by a tab, and each row,
  // the last included, ends with a newline.
  EXPECT_EQ(text, "0\t\n1\t\n2\t\n");
}

TEST(TableExtensionsTest, ExportToFileThroughTheSavePanel) {
  testkit::TempDir dir;
  // Stands in for the save panel: it returns the preset path without asking, notes the extension
  // and counts the beeps.
  struct Panel : EditingServices {
    std::string path;
    std::string extension;
    int beeps = 0;
    std::optional<std::string> runSavePanel(const std::string&, const std::string& ext) override {
      extension = ext;
      return path;
    }
    void beep() override { ++beeps; }
  } panel;
  // The services are held as a plain global pointer to this local object, so it is set back to
  // null before the object goes out of scope.
  SetEditingServices(&panel);
  QTableWidget table(2, 2);
  table.setItem(0, 0, new QTableWidgetItem("a"));
  panel.path = (dir / "out.txt").string();
  EXPECT_TRUE(ExportTableToFile(&table, "Documents"));
  EXPECT_EQ(panel.extension, "txt");
  EXPECT_EQ(testkit::readFile(dir / "out.txt"), "a\t\n\t\n");
  // Opening a directory for writing fails whatever the user's permissions are, which makes it a
  // dependable write error.
  std::filesystem::create_directory(dir / "blocker");
  panel.path = (dir / "blocker").string();  // a folder where the file should go
  EXPECT_FALSE(ExportTableToFile(&table, "Documents"));
  // One beep in total: the failed export beeped, and the successful one before it did not.
  EXPECT_EQ(panel.beeps, 1);
  SetEditingServices(nullptr);
}

// ---- Pseudo views ----

class Editor : public PseudoView, public EncoderTargetOwner {
 public:
  using PseudoView::PseudoView;
  // Counts how often the root ends an encoder hold through this owner.
  int cancels = 0;
  void cancelEncoderTarget() override { ++cancels; }
};

TEST(PseudoViewsOffPath, HoverRoutingAndTheToolTipTable) {
  ZeloHudWindow window;
  auto* root = new PseudoRootView(window.contentView());
  root->resize(300, 200);
  auto* editor = new Editor;
  root->addSubview(editor);
  editor->setGeometry(0, 0, 300, 100);
  // The first button sits inside the editor and the second beside it, directly under the root, so
  // moving between them leaves the editor.
  auto* first = new HudButton("One");
  auto* second = new HudButton("Two");
  editor->addSubview(first);
  root->addSubview(second);
  EXPECT_EQ(first->parentWidget(), editor) << "a real child";
  EXPECT_EQ(editor->pseudoSubviews(), (std::vector<QWidget*>{first}));
  EXPECT_EQ(editor->pseudoSuperview(), root);
  EXPECT_EQ(editor->onscreenRoot(), root);

  // Both buttons are already under the root, which decides where the text is kept. Set earlier,
  // the tips would have gone to Qt's own property.
  SetPseudoToolTip(first, QString("First help"));
  SetPseudoToolTip(second, QString("Second help"));
  EXPECT_TRUE(first->toolTip().isEmpty()) << "under a root the tip stays in the table";
  EXPECT_EQ(PseudoToolTip(first), "First help");
  std::vector<std::pair<QWidget*, QWidget*>> moves;
  // The signal carries the old hover view and then the new one.
  QObject::connect(root, &PseudoRootView::hoverChanged, [&](QWidget* a, QWidget* b) { moves.push_back({a, b}); });
  // Enter events are sent by hand, so the hover doesn't depend on a real pointer. The same event
  // object serves each later delivery.
  QEvent enter(QEvent::Enter);
  QApplication::sendEvent(first, &enter);
  QApplication::sendEvent(second, &enter);
  ASSERT_EQ(moves.size(), 2u);
  // The second move leads from the first button to the second. The window's tip follows the new
  // one.
  EXPECT_EQ(moves[1], std::make_pair(static_cast<QWidget*>(first), static_cast<QWidget*>(second)));
  EXPECT_EQ(window.toolTipInfo(), QString("Second help"));
  EXPECT_EQ(editor->cancels, 1) << "leaving a control of an editor ends its encoder hold";
  // Passing nullopt removes the entry, and reading it back gives nullopt and not an empty text.
  SetPseudoToolTip(second, std::nullopt);
  EXPECT_EQ(PseudoToolTip(second), std::nullopt);

  // Not safe to draw: the hover is left alone.
  struct Unsafe : EditingServices {
    bool isSafeToDraw() override { return false; }
  } unsafe;
  // From here on drawing counts as unsafe. The enter event for the first button must be dropped,
  // so the hover stays on the second until the services are reset.
  SetEditingServices(&unsafe);
  QApplication::sendEvent(first, &enter);
  EXPECT_EQ(root->hoverView(), second);
  SetEditingServices(nullptr);

  // A numeric field's own help text with the hint.
  auto* numeric = new VNumericTextField;
  root->addSubview(numeric);
  numeric->setInfobarToolTip("Level");
  QApplication::sendEvent(numeric, &enter);
  // The field joins its own text, a full stop, two spaces and the drag hint, so "Level" becomes
  // "Level.  " followed by the hint.
  EXPECT_EQ(window.toolTipInfo(), QString("Level.  ") + QString::fromStdString(NumericDragHint()));

  QWidget plain;
  auto* outside = new HudButton("Out", &plain);
  SetPseudoToolTip(outside, QString("plain tip"));
  EXPECT_EQ(outside->toolTip(), "plain tip") << "no root above: Qt's tool tip";
  // A tip set on another thread has to be applied on the GUI thread. The thread is joined before
  // any events are processed, so the call must return without waiting for the GUI thread, and the
  // text arrives once events run.
  std::thread other([outside] { SetPseudoToolTip(outside, QString("from a thread")); });
  other.join();
  EXPECT_TRUE(testkit::WaitFor([&] {
    QApplication::processEvents();
    return outside->toolTip() == "from a thread";
  }));
}

}  // namespace
