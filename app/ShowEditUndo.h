#pragma once
// The application's undo of show edits: one undo stack (ZvUndoManager, with
// task coalescing and 1000 levels) whose automatic groups close when the
// main loop has finished the current event, and the edit bracket of
// ZvUndoManager joined to the play side's edit transaction.
#include <memory>

namespace zelo {

class PlaySide;
class ZvUndoManager;

// A new undo stack of show edits (the show document's, one per document):
// coalescing, 1000 levels, automatic groups closed at the end of the main
// loop's event, "Undo <name>" and "Redo <name>" on the status line.
std::shared_ptr<ZvUndoManager> MakeShowUndoManager();

// Start-up, main thread. The returned stack is also the application's
// (ZvUndoManager::applicationUndoManager) until RemoveShowEditUndo.
std::shared_ptr<ZvUndoManager> InstallShowEditUndo(PlaySide& side);
// Before the play side goes: the bracket only counts again and no stack is
// the application's.
void RemoveShowEditUndo();

}  // namespace zelo
