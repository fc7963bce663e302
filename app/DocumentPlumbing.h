#pragma once
// What binds the main window to the show document: the undo the Edit menu
// acts on (a text field being edited keeps its own), the "Undo"/"Redo"
// notices on the status line, and activation changes passed to the themed
// windows.
#include <functional>
#include <memory>

class QMenuBar;
class QWidget;

namespace zelo {

class UndoManager;

// The text editor whose own undo the Edit menu acts on (the focus widget
// when it edits text), else none: the show's undo manager then.
QWidget* EditingTextEditor(QWidget* focus);
// Undo (or redo) as the Edit menu does it: the editor's typing when it has
// some to undo (or redo), else the show's step.
void PerformEditUndo(bool redo, QWidget* focus, UndoManager* show);
// "Undo <name>" / "Redo <name>" on the status line when the show's manager
// undoes or redoes, unless a progress holds the status line. Once per
// manager.
void ObserveUndoForStatusLine(const std::shared_ptr<UndoManager>& show);
// An Edit menu with Undo and Redo in the bar, acting on the show's manager
// (read at each use); the undo and redo keys reach it from a text field
// with no typing of its own to undo.
void InstallEditMenu(QMenuBar* bar, std::function<std::shared_ptr<UndoManager>()> show);
// Activation of the application reaches every themed window.
void ForwardActivationToHudWindows();

}  // namespace zelo
