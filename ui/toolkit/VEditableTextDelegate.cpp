/*
 * Decides what a key press does to an edit in a text field or a table cell. Field keys arrive
 * through one shared event filter, become a command in cmdTypeForKey and go to doCommandForField,
 * which checks, commits and closes the edit and may open the next field. doCommandForTable takes
 * the raw key and moves the edit between cells. Both first clear gNavigatingTable; it is set again
 * only when a cell move starts, which is how suppressSortWhileNavigating recognises the table.
 */
#include "ui/toolkit/VEditableTextDelegate.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QKeyEvent>
#include <QObject>
#include <exception>

#include "core/TnLog.h"
#include "ui/toolkit/EditingServices.h"
#include "ui/toolkit/VEditableTextField.h"
#include "ui/toolkit/VNumericTextField.h"

namespace zelo {

namespace {

// A QPointer turns null when the table is destroyed, so navigatingTable cannot return a dangling
// pointer.
QPointer<QTableView> gNavigatingTable;
// Counts the isValidObject calls now on the stack, since a field's action may lead back into it.
int gValidationDepth = 0;

TnLog& DeveloperLog() {
  static TnLog log;
  return log;
}

// The fields' key handling: the commands go to the delegate's operations.
class FieldKeys : public QObject {
 public:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::KeyPress) return false;
    auto* field = qobject_cast<VEditableTextField*>(watched);
    // Checked before the key is translated, because translating Escape already notifies the
    // application.
    if (!field || !field->isEditing()) return false;
    const auto* key = static_cast<QKeyEvent*>(event);
    const EditCommandType k = VEditableTextDelegate::cmdTypeForKey(key->key(), key->modifiers());
    // True swallows the key. Ordinary typing maps to EditCommandNone, returns false and reaches
    // the field.
    return VEditableTextDelegate::doCommandForField(field, k);
  }
};

FieldKeys& Keys() {
  // Never deleted, so the filter outlives the fields that use it, even during shutdown.
  static FieldKeys* keys = new FieldKeys;
  return *keys;
}

bool TextChanged(VEditableTextField* f) { return f->isUndoAvailable() || f->isModified(); }

}  // namespace

EditCommandType VEditableTextDelegate::cmdTypeForKey(int key, Qt::KeyboardModifiers m) {
  switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
      return EditCommandReturn;
    case Qt::Key_Backtab:
      return EditCommandBacktab;
    case Qt::Key_Tab:
      return (m & Qt::ShiftModifier) ? EditCommandBacktab : EditCommandTab;
    case Qt::Key_Escape:
      // This makes the function more than a lookup: call it once per key press.
      Editing().escKeyCancellingTextEdit();
      return EditCommandCancel;
    default:
      return EditCommandNone;
  }
}

void VEditableTextDelegate::editableField(VEditableTextField* field, std::function<void(VEditableTextField*)> action) {
  if (!field) return;
  field->setAction(std::move(action));
  // Removing the filter first leaves it installed once, however often an owner sets up the same
  // field.
  field->removeEventFilter(&Keys());
  field->installEventFilter(&Keys());
  const double w = field->width(), h = field->height();
  // The rectangle is inset by 2 at each side, and by 4 at the top for tall fields. A field of 100
  // by 24 gets {2, 4, 96, 20}, one of 100 by 20 gets {2, 2, 96, 18}.
  if (h >= 24)
    field->setEditingAlignmentRect({2, 4, w - 4, h - 4});
  else
    field->setEditingAlignmentRect({2, 2, w - 4, h - 2});
}

std::optional<TableCell> VEditableTextDelegate::nextEditableCell(TableCell from, int rows, int columns,
                                                                 const std::function<bool(int, int)>& editable,
                                                                 bool forward) {
  // Looks through the rest of the row and one neighbouring row, no further. With three columns of
  // which only column 1 is editable, {0, 1} leads forward to {1, 1}; if row 1 has no editable cell
  // the result is none, even when row 2 has one.
  if (forward) {
    for (int c = from.column + 1; c < columns; ++c)
      if (editable(from.row, c)) return TableCell{from.row, c};
    if (from.row + 1 < rows)
      for (int c = 0; c < columns; ++c)
        if (editable(from.row + 1, c)) return TableCell{from.row + 1, c};
  } else {
    for (int c = from.column - 1; c >= 0; --c)
      if (editable(from.row, c)) return TableCell{from.row, c};
    if (from.row > 0)
      for (int c = columns - 1; c >= 0; --c)
        if (editable(from.row - 1, c)) return TableCell{from.row - 1, c};
  }
  return std::nullopt;
}

bool VEditableTextDelegate::doCommandForTable(QTableView* table, int key, Qt::KeyboardModifiers m) {
  gNavigatingTable = nullptr;
  if (!table || !table->model()) return false;
  QAbstractItemModel* model = table->model();
  const QModelIndex current = table->currentIndex();
  const int r = current.row(), c = current.column();
  const int rows = model->rowCount(table->rootIndex()), columns = model->columnCount(table->rootIndex());
  auto edit = [&](int row, int column) {
    // Set before the current cell moves, so that code triggered by the commit can already see that
    // this table is navigating.
    gNavigatingTable = table;
    // The edit so far is committed by moving the current cell.
    const QModelIndex target = model->index(row, column, table->rootIndex());
    table->setCurrentIndex(target);
    table->selectRow(row);
    // selectRow can move the current cell to another column, so the target is made current again
    // before its editor opens.
    table->setCurrentIndex(target);
    table->edit(target);
  };
  if (key == Qt::Key_Down) {
    if (r + 1 < rows && c < columns) edit(r + 1, c);
    // Handled even on the last row: the key is consumed and the edit stays where it is.
    return true;
  }
  if (key == Qt::Key_Up) {
    if (r > 0 && r - 1 < rows && c < columns) edit(r - 1, c);
    return true;
  }
  const EditCommandType k = cmdTypeForKey(key, m);
  if (k == EditCommandReturn) return false;  // the table's own Return
  if (k == EditCommandTab || k == EditCommandBacktab) {
    auto editable = [&](int row, int column) {
      // A column can be editable in the model and still hidden, and an editor opened there would
      // not be seen.
      if (table->isColumnHidden(column)) return false;
      return bool(model->flags(model->index(row, column, table->rootIndex())) & Qt::ItemIsEditable);
    };
    if (auto next = nextEditableCell({r, c}, rows, columns, editable, k == EditCommandTab)) edit(next->row, next->column);
    return true;
  }
  if (k == EditCommandCancel) {
    keypressEndedEditing(table);
    return true;
  }
  return false;
}

bool VEditableTextDelegate::doCommandForField(VEditableTextField* field, EditCommandType k) {
  gNavigatingTable = nullptr;
  if (!field || k == EditCommandNone) return false;
  if (k == EditCommandCancel) {
    keypressEndedEditing(field);
    return true;
  }
  bool sendable = true;
  if (field->formatter) {
    std::string error;
    const std::optional<double> v = field->formatter->parse(field->text().toStdString(), CurrentNumberLocale(), &error);
    // Three outcomes: a number without an error is committed as typed, a number with an error is
    // clamped first, and no number at all keeps the edit open.
    if (!error.empty() && v) {
      // Out of range: held to the nearest bound, then committed.
      if (const std::optional<double> clamped = ClampTypedValue(v.value() * field->formatter->multiplier, *field->formatter))
        field->setText(QString::fromStdString(field->formatter->format(*clamped)));
    } else if (!v) {
      sendable = false;  // unreadable: not committed
    }
  }
  if (sendable) {
    auto* numeric = qobject_cast<VNumericTextField*>(field);
    const bool tabbing = k == EditCommandTab || k == EditCommandBacktab;
    const QWidget* window = field->window();
    const bool editFixture = window && window->windowTitle().contains("Edit Fixture");
    // Return commits in any case. Tab commits only a changed text, so tabbing through untouched
    // fields does not send their actions, except in a window with this title.
    if (!tabbing || TextChanged(field) || editFixture) {
      if (numeric)
        numeric->validateString(field->text().toStdString());
      else
        field->sendAction();
    }
    // Must follow the commit, because it calls abortEditing on the field.
    keypressEndedEditing(field);
  } else {
    // The key still counts as handled, so Tab cannot leave a field with an unreadable number.
    return true;  // editing stays open
  }
  if (k == EditCommandTab || k == EditCommandBacktab) {
    QWidget* w = field;
    // The focus chain is a ring that holds all kinds of widgets. The search ends back at the field
    // or after 101 steps; then no other field is opened, though the command still counts as
    // handled.
    for (int step = 0; step < 101; ++step) {
      w = k == EditCommandTab ? w->nextInFocusChain() : w->previousInFocusChain();
      if (!w || w == field) break;
      auto* next = qobject_cast<VEditableTextField*>(w);
      // Passes over other widgets and over fields the user could not see: hidden, without width,
      // or entirely clipped or covered.
      if (!next || !next->isVisible() || next->width() <= 0 || next->visibleRegion().isEmpty()) continue;
      // The key filter ignores a field that is not editing, so this is needed for the next field's
      // keys to work.
      next->setIsEditing(true);
      next->setFocus(Qt::TabFocusReason);
      next->selectAll();
      break;
    }
  }
  return true;
}

bool VEditableTextDelegate::isValidObject(VEditableTextField* field) {
  if (!field || !field->isEditing()) return true;
  // Three nested commits may run; a fourth is logged and skipped, and still answers true so that
  // the caller goes on.
  if (gValidationDepth >= 3) {
    DeveloperLog().errorDev("Preventing recursion while editing text field!");
    return true;
  }
  ++gValidationDepth;
  // Exceptions from the action stop here so that the count below is always lowered. If they
  // escaped, three of them would block later commits for good.
  try {
    field->sendAction();
    field->abortEditing();
  } catch (const std::exception&) {
    DeveloperLog().errorDev("Exception caught while editing text field!");
  } catch (...) {
    DeveloperLog().errorDev("Exception caught while editing text field!");
  }
  --gValidationDepth;
  return true;
}

void VEditableTextDelegate::keypressEndedEditing(QWidget* control) {
  gNavigatingTable = nullptr;
  if (auto* field = qobject_cast<VEditableTextField*>(control)) {
    field->abortEditing();
    return;
  }
  if (auto* table = qobject_cast<QTableView*>(control)) {
    if (QWidget* editor = table->indexWidget(table->currentIndex())) (void)editor;
    table->setFocus(Qt::OtherFocusReason);
  }
}

QTableView* VEditableTextDelegate::navigatingTable() { return gNavigatingTable.data(); }

}  // namespace zelo
