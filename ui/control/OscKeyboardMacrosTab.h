#pragma once
// The keyboard-macro tab: a table of OSC paths, numbers and shortcuts kept
// with the show, the macro menu built from it, and undo of every edit
// ("Keyboard Macro List Change").
#include <QMenu>
#include <QPointer>
#include <QTableWidget>
#include <QUndoStack>
#include <QWidget>
#include <vector>

#include "control/ZvHotkeyMgr.h"

namespace zelo {

// Makes the menu hold one item per macro that has a path and a valid
// shortcut (replacing what it held); an item sends its path, and its number
// when one is set, into the server's own OSC parser.
void FillKeyboardMacroMenu(QMenu* menu, const std::vector<KeyboardMacro>& list);

class OscKeyboardMacrosTab : public QWidget {
  Q_OBJECT
 public:
  explicit OscKeyboardMacrosTab(QWidget* parent = nullptr);

  // The show's list (defaults without one) into the table and the menu.
  void readShowData();
  void saveShowData();
  void resetToDefaults();
  // The menu the macros live in; rebuilt on every save.
  void setMacroMenu(QMenu* menu);
  void rebuildMenu();

  const std::vector<KeyboardMacro>& list() const { return list_; }
  QTableWidget* table() const { return table_; }
  QUndoStack* undoStack() const { return undo_; }

  // Makes list current (the undo side); registers the reverse.
  void setList(const std::vector<KeyboardMacro>& list);

 private:
  void addUndo(const std::vector<KeyboardMacro>& previous);
  void cellEdited(int row, int column);
  void refresh();
  void reportInvalidShortcut();

  QTableWidget* table_;
  QUndoStack* undo_;
  QPointer<QMenu> menu_;
  std::vector<KeyboardMacro> list_;
  bool refreshing_ = false;
};

}  // namespace zelo
