#pragma once
// Extensions of every table: which row the user is looking at, scrolling a
// row into the upper part of the view, an incremental find-next over the
// text of every cell that remembers its last match (in the model, through
// TableSearchProtocol), and exporting the table as tab-separated text.
// Main thread.
#include <QTableView>
#include <QVariant>
#include <optional>
#include <string>

namespace zelo {

// A model that can be searched: the search state lives in it under
// "virtSearchRow", "virtSearchColumn" and "virtSearchString".
class TableSearchProtocol {
 public:
  virtual ~TableSearchProtocol() = default;
  virtual void setPlaceholderRow(int row) = 0;
  virtual void beginSearch() = 0;
  virtual void endSearch() = 0;
  // An invalid QVariant for none.
  virtual QVariant searchValue(const std::string& key) const = 0;
  virtual void setSearchValue(const std::string& key, const QVariant& value) = 0;
  // A second test after the text match.
  virtual bool customMatchString(const QString& cell, const QString& search, int column, int row) = 0;
};

struct RowRange {
  int first = 0, count = 0;
};
RowRange VisibleRows(const QTableView* table);
// The row to act on: the edited row when visible, else the clicked one,
// else the selected one, else the middle visible row; -1 without rows.
int VisibleRow(const QTableView* table, int editedRow = -1, int clickedRow = -1);
// Scrolls so the row sits a quarter of the view below the top (see the
// two-thirds rule).
void ScrollRowToVisibleTwoThirds(QTableView* table, int row);
// One find-next step.
void SearchTable(QTableView* table, const QString& text);
// One line per row, cells in column order separated by a tab.
std::string ExportTable(const QTableView* table);
// Asks for a ".txt" file starting in the folder (relative to home) and
// writes the table there; beeps when the write fails. True when written.
bool ExportTableToFile(const QTableView* table, const std::string& folder);

}  // namespace zelo
