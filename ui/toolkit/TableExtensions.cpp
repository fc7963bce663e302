/*
 * Adds row visibility, scrolling, searching and text export to a QTableView from outside the
 * class. Rows and columns are counted under the view's root index, and a view without a model
 * counts as empty. The search keeps its position in the model's search values between calls, so
 * repeating it steps from match to match. A match is scrolled to and marked as the placeholder
 * row; the selection stays as it was.
 */
#include "ui/toolkit/TableExtensions.h"

#include <QDir>
#include <QScrollBar>
#include <algorithm>
#include <span>

#include "core/ImageLoading.h"
#include "ui/toolkit/EditingServices.h"

namespace zelo {

namespace {

int RowCount(const QTableView* t) { return t->model() ? t->model()->rowCount(t->rootIndex()) : 0; }
int ColumnCount(const QTableView* t) { return t->model() ? t->model()->columnCount(t->rootIndex()) : 0; }

// Needs a model; callers get here only with a row count above 0, which implies one.
QString CellText(const QTableView* t, int row, int column) {
  return t->model()->data(t->model()->index(row, column, t->rootIndex()), Qt::DisplayRole).toString();
}

// A row's top in the content (not the viewport).
int ContentY(const QTableView* t, int row) { return t->rowViewportPosition(row) - t->rowViewportPosition(0); }

// The scroll bar counts pixels in one mode and rows in the other, so for rows y becomes the last
// row starting at or above it: with rows 20 high, y 50 gives row 2.
void ScrollToContentY(QTableView* t, int y) {
  if (t->verticalScrollMode() == QAbstractItemView::ScrollPerPixel) {
    t->verticalScrollBar()->setValue(y);
    return;
  }
  int row = 0;
  while (row + 1 < RowCount(t) && ContentY(t, row + 1) <= y) ++row;
  t->verticalScrollBar()->setValue(row);
}

int SelectedRow(const QTableView* t) {
  if (!t->selectionModel()) return -1;
  // Lists only rows selected across all columns, so a row with just some cells selected gives -1.
  const QModelIndexList rows = t->selectionModel()->selectedRows();
  return rows.isEmpty() ? -1 : rows.front().row();
}

}  // namespace

RowRange VisibleRows(const QTableView* table) {
  const int rows = RowCount(table);
  if (rows == 0) return {};
  int first = table->rowAt(0);
  if (first < 0) return {};
  int last = table->rowAt(table->viewport()->height() - 1);
  // rowAt gives -1 below the last row, when the rows do not fill the viewport.
  if (last < 0) last = rows - 1;
  return {first, last - first + 1};
}

int VisibleRow(const QTableView* table, int editedRow, int clickedRow) {
  const RowRange v = VisibleRows(table);
  if (v.count == 0) return -1;
  auto visible = [&](int r) { return r >= v.first && r < v.first + v.count; };
  if (visible(editedRow)) return editedRow;
  if (visible(clickedRow)) return clickedRow;
  const int selected = SelectedRow(table);
  if (visible(selected)) return selected;
  // None of the candidates is in view, so the middle row is taken: first 10 and count 5 give 12.
  return v.first + v.count / 2;
}

void ScrollRowToVisibleTwoThirds(QTableView* table, int r) {
  const int rows = RowCount(table);
  if (r < 0 || r >= rows) return;
  const RowRange v = VisibleRows(table);
  const bool visible = r >= v.first && r < v.first + v.count;
  // With first 10 and count 9 the limit is 6: rows 13 to 15 stay put, rows 10 to 12 are too near
  // the top and rows 16 to 18 too near the bottom, so those are scrolled.
  if (visible && r - v.first < (2 * v.count) / 3) {
    if (v.first == 0) {
      if (r <= 1) table->scrollToTop();
      return;
    }
    if (r - v.first > 2) return;
  }
  const int height = table->viewport()->height();
  // Places the row a quarter of the way down: a row at 1000 in a viewport 400 high gives y 900.
  const int y = std::max(0, ContentY(table, r) - height / 4);
  const int bottom = ContentY(table, rows - 1) + table->rowHeight(rows - 1);
  // So close to the end that y would leave blank space below the last row; that row is brought
  // into view instead.
  if (height + y > bottom)
    table->scrollTo(table->model()->index(rows - 1, 0, table->rootIndex()));
  else
    ScrollToContentY(table, y);
}

void SearchTable(QTableView* table, const QString& text) {
  auto* source = table->model() ? dynamic_cast<TableSearchProtocol*>(table->model()) : nullptr;
  if (!source) return;
  int startRow = SelectedRow(table);
  // The last match takes precedence over the selection and is used up here, before the empty-text
  // return, so clearing the text also removes the old mark.
  if (const QVariant stored = source->searchValue("virtSearchRow"); stored.isValid()) {
    startRow = stored.toInt();
    source->setSearchValue("virtSearchRow", QVariant());
    table->viewport()->update();
  }
  const QVariant storedColumn = source->searchValue("virtSearchColumn");
  // One past the last match, so the same cell is not found again at once. Without a stored column,
  // column 0 of the starting row is reached only after wrapping round.
  int startColumn = storedColumn.isValid() ? storedColumn.toInt() + 1 : 1;
  if (text.isEmpty()) {
    source->setSearchValue("virtSearchString", QVariant());
    return;
  }
  source->setSearchValue("virtSearchString", text);
  const int rows = RowCount(table), columns = ColumnCount(table);
  if (rows == 0) return;
  if (startRow < 0 || startRow >= rows) startRow = 0;
  // A match in the last column continues at the start of the next row, and from the last row at
  // row 0.
  if (startColumn >= columns) {
    startColumn = 0;
    startRow = (startRow + 1) % rows;
  }
  // Paired with endSearch on both ways out; a new return in between needs that call too.
  source->beginSearch();
  int row = startRow;
  // The first visit may start partway through its row, so rows + 1 visits are needed to come back
  // to the columns it skipped.
  for (int visit = 0; visit < rows + 2; ++visit, row = (row + 1) % rows) {
    for (int column = visit == 0 ? startColumn : 0; column < columns; ++column) {
      const QString cell = CellText(table, row, column);
      if (cell.isEmpty() || !cell.contains(text, Qt::CaseInsensitive)) continue;
      // The model can refuse a textual match; note that the column is passed before the row.
      if (!source->customMatchString(cell, text, column, row)) continue;
      // Scrolling up to five rows past the match first leaves some rows showing beneath it, since
      // the second call moves only as far as needed.
      table->scrollTo(table->model()->index(std::min(row + 5, rows - 1), column, table->rootIndex()));
      table->scrollTo(table->model()->index(row, column, table->rootIndex()));
      source->setPlaceholderRow(row);
      source->setSearchValue("virtSearchRow", row);
      source->setSearchValue("virtSearchColumn", column);
      source->endSearch();
      table->viewport()->update();
      return;
    }
  }
  source->endSearch();
}

// Tabs separate the cells and every row ends in a newline, the last included. Column headers are
// not written, and an empty table gives an empty string.
std::string ExportTable(const QTableView* table) {
  std::string out;
  const int rows = RowCount(table), columns = ColumnCount(table);
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < columns; ++c) {
      if (c > 0) out += '\t';
      out += CellText(table, r, c).toStdString();
    }
    out += '\n';
  }
  return out;
}

bool ExportTableToFile(const QTableView* table, const std::string& folder) {
  // The folder is taken relative to the home directory.
  const std::string start = (QDir::homePath() + "/" + QString::fromStdString(folder)).toStdString();
  const std::optional<std::string> path = Editing().runSavePanel(start, "txt");
  // False means either no path chosen or a failed write; only the latter beeps.
  if (!path) return false;
  const std::string text = ExportTable(table);
  if (!WriteBytesToFile(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()), *path)) {
    Editing().beep();
    return false;
  }
  return true;
}

}  // namespace zelo
