/*
 * Edits the keyboard macro list in a table and keeps the show data, the macro menu and the undo
 * stack in step with it. The list is the master copy: table and menu are rebuilt from it. A user
 * edit changes the list, records the undo step, then saves, which also rebuilds the menu. Undo and
 * redo put back whole lists through the same save path without recording new steps.
 */
#include "ui/control/OscKeyboardMacrosTab.h"

#include <QHeaderView>
#include <QMessageBox>
#include <QPushButton>
#include <QUndoCommand>
#include <QVBoxLayout>

#include "control/OscPlaythreadMgr.h"
#include "control/OscPrefs.h"
#include "ui/toolkit/HudButtonCell.h"
#include "ui/toolkit/HudTableView.h"

namespace zelo {

namespace {

// Holds complete lists from before and after an edit, so undoing needs no knowledge of which cell
// changed.
class MacroListChange : public QUndoCommand {
 public:
  MacroListChange(OscKeyboardMacrosTab* tab, std::vector<KeyboardMacro> before,
                  std::vector<KeyboardMacro> after)
      : QUndoCommand("Keyboard Macro List Change"),
        tab_(tab),
        before_(std::move(before)),
        after_(std::move(after)) {}
  void undo() override { tab_->setList(before_); }
  void redo() override {
    // Pushing a command on a QUndoStack calls redo at once, so that first call must do nothing.
    if (first_) {
      first_ = false;  // the edit itself is already in place
      return;
    }
    tab_->setList(after_);
  }

 private:
  // The raw pointer holds because the stack owning this command is a child of the tab.
  OscKeyboardMacrosTab* tab_;
  std::vector<KeyboardMacro> before_, after_;
  bool first_ = true;
};

Qt::KeyboardModifiers qtModifiers(unsigned m) {
  Qt::KeyboardModifiers q;
  if (m & kMenuCommand) q |= Qt::ControlModifier;
  if (m & kMenuControl) q |= Qt::MetaModifier;
  if (m & kMenuOption) q |= Qt::AltModifier;
  if (m & kMenuShift) q |= Qt::ShiftModifier;
  return q;
}

}  // namespace

// Rebuilds the menu from scratch; a null menu is ignored, so the tab can work before one is set.
void FillKeyboardMacroMenu(QMenu* menu, const std::vector<KeyboardMacro>& list) {
  if (!menu) return;
  menu->clear();
  for (const auto& m : list) {
    auto item = OscKeyboardMacros::menuItemForMacro(m, nullptr);
    // A macro that yields no menu item is skipped, so menu positions need not match table rows.
    if (!item) continue;
    QAction* a = menu->addAction(QString::fromStdString(item->title));
    if (!item->keyEquivalent.empty()) {
      a->setShortcut(QKeySequence(
          QKeyCombination(qtModifiers(item->modifiers),
                          Qt::Key(QKeySequence(QString::fromStdString(item->keyEquivalent))[0].key()))));
    }
    // Copied into the handler, since the list element may be gone by the time the action fires.
    const std::string path = m.path;
    const std::string number = m.number;
    QObject::connect(a, &QAction::triggered, menu, [path, number] {
      std::optional<float> value;
      // strtof reads a leading number and otherwise gives 0: "12abc" sends 12 and "abc" sends 0,
      // while an empty text sends no value.
      if (!number.empty()) value = std::strtof(number.c_str(), nullptr);  // stored text may be anything
      OscPlaythreadMgr::instance().keyboardMacro(path, value);
    });
  }
}

OscKeyboardMacrosTab::OscKeyboardMacrosTab(QWidget* parent) : QWidget(parent) {
  auto* layout = new QVBoxLayout(this);
  table_ = new HudTableWidget(0, 3, this);
  table_->setHorizontalHeaderLabels({tr("Path"), tr("Number"), tr("Keyboard")});
  table_->horizontalHeader()->setStretchLastSection(true);
  layout->addWidget(table_);
  auto* reset = new HudButton(tr("Reset to Defaults"), this);
  layout->addWidget(reset);
  undo_ = new QUndoStack(this);
  connect(table_, &QTableWidget::cellChanged, this, &OscKeyboardMacrosTab::cellEdited);
  connect(reset, &QPushButton::clicked, this, &OscKeyboardMacrosTab::resetToDefaults);
  readShowData();
}

void OscKeyboardMacrosTab::readShowData() {
  list_ = OscKeyboardMacros::fromShowData(OscPrefs::readShowValue(kOscMacrosShowDataKey));
  refresh();
  rebuildMenu();
}

void OscKeyboardMacrosTab::saveShowData() {
  OscPrefs::writeShowValue(kOscMacrosShowDataKey, OscKeyboardMacros::toShowData(list_));
  rebuildMenu();
}

void OscKeyboardMacrosTab::resetToDefaults() {
  // Taken before the list is replaced, because addUndo compares it with the new list_.
  const auto previous = list_;
  list_ = OscKeyboardMacros::defaultList();
  addUndo(previous);
  saveShowData();
  refresh();
}

void OscKeyboardMacrosTab::setMacroMenu(QMenu* menu) {
  menu_ = menu;
  rebuildMenu();
}

void OscKeyboardMacrosTab::rebuildMenu() {
  FillKeyboardMacroMenu(menu_, list_);
}

// Used by undo and redo. It must not call addUndo, or stepping through the history would add to
// it.
void OscKeyboardMacrosTab::setList(const std::vector<KeyboardMacro>& list) {
  list_ = list;
  saveShowData();
  refresh();
}

void OscKeyboardMacrosTab::addUndo(const std::vector<KeyboardMacro>& previous) {
  // An edit that leaves the list equal adds no empty undo step.
  if (previous == list_) return;
  undo_->push(new MacroListChange(this, previous, list_));
}

void OscKeyboardMacrosTab::cellEdited(int row, int column) {
  // Refilling the table also emits cellChanged; the flag keeps those signals from being taken as
  // edits.
  if (refreshing_ || row < 0 || size_t(row) >= list_.size()) return;
  const auto previous = list_;
  const std::string text = table_->item(row, column)->text().toStdString();
  std::string error;
  // On refusal the refresh puts the list's text back in the cell, and a message appears only if an
  // error was given. Nothing is saved or recorded.
  if (!OscKeyboardMacros::editCell(list_, size_t(row), column, text, &error)) {
    if (!error.empty()) reportInvalidShortcut();
    refresh();
    return;
  }
  addUndo(previous);
  saveShowData();
}

void OscKeyboardMacrosTab::reportInvalidShortcut() {
  auto* box = new QMessageBox(QMessageBox::Warning, kInvalidShortcutTitle, kInvalidShortcutText,
                              QMessageBox::Ok, this);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->open();  // not modal to the run loop: the edit is already refused
}

void OscKeyboardMacrosTab::refresh() {
  // Must stay set until the last setItem, as each one can re-enter cellEdited.
  refreshing_ = true;
  table_->setRowCount(int(list_.size()));
  for (int row = 0; row < int(list_.size()); ++row) {
    const auto& m = list_[size_t(row)];
    // The table takes ownership of the new item and deletes the one it replaces.
    table_->setItem(row, 0, new QTableWidgetItem(QString::fromStdString(m.path)));
    table_->setItem(row, 1, new QTableWidgetItem(QString::fromStdString(m.number)));
    table_->setItem(row, 2, new QTableWidgetItem(QString::fromStdString(m.keyboard)));
  }
  refreshing_ = false;
}

}  // namespace zelo
