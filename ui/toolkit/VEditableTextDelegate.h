#pragma once
// The keyboard and validation logic every editor applies to its editable
// fields and editable table cells: Return commits and sends the action, Tab
// and Shift-Tab commit and move to the next or previous editable field or
// cell, the arrows move the edit up or down a table column, Escape abandons
// the edit, and out-of-range numbers are clamped to the formatter's bounds.
//
// All class operations; the owners call them from their own field and
// table-cell handling (editableField installs the field's key handling).
// Main thread; the process-wide state (the navigating table, the commit
// depth) is not locked.
#include <QPointer>
#include <QTableView>
#include <functional>
#include <optional>

namespace zelo {

class VEditableTextField;

enum EditCommandType : int {
  EditCommandNone = 0,
  EditCommandReturn = 1,
  EditCommandBacktab = 2,
  EditCommandTab = 3,
  EditCommandCancel = 4,
};

struct TableCell {
  int row = 0, column = 0;
  bool operator==(const TableCell&) const = default;
};

class VEditableTextDelegate {
 public:
  // The command of a key (Escape also tells the application's event filter
  // that it cancels a text edit).
  static EditCommandType cmdTypeForKey(int key, Qt::KeyboardModifiers modifiers);
  // Makes the owner's action the field's, takes the field's keys and sets
  // its editing rectangle from its bounds.
  static void editableField(VEditableTextField* field, std::function<void(VEditableTextField*)> action);
  // A key in an editing field: true when handled.
  static bool doCommandForField(VEditableTextField* field, EditCommandType command);
  // A key in a table's cell editor (arrows, Return, Tab, Shift-Tab).
  static bool doCommandForTable(QTableView* table, int key, Qt::KeyboardModifiers modifiers);
  // Commits the field's edit (at most three nested commits); always true.
  static bool isValidObject(VEditableTextField* field);
  // Ends the edit of a field or a table cell.
  static void keypressEndedEditing(QWidget* control);
  static QTableView* navigatingTable();
  static bool suppressSortWhileNavigating(QTableView* table) { return navigatingTable() == table; }

  // The next (or previous) editable cell from a cell: along the row, then
  // the next (previous) row; none at the end.
  static std::optional<TableCell> nextEditableCell(TableCell from, int rows, int columns,
                                                   const std::function<bool(int row, int column)>& editable,
                                                   bool forward);
};

}  // namespace zelo
