/*
 * Makes an undo stack whose groups close after the current main-loop event and which names the
 * step on the status line, and can register it as the application's stack with callbacks into the
 * play side, until removal clears both registrations.
 */
#include "app/ShowEditUndo.h"

#include "app/PlaySide.h"
#include "app/StatusLine.h"
#include "platform/WorkQueue.h"
#include "show/ZvUndoManager.h"

namespace zelo {

std::shared_ptr<ZvUndoManager> MakeShowUndoManager() {
  std::shared_ptr<ZvUndoManager> undo = ZvUndoManager::make();
  // Everything one event registers is one step: the group closes once the
  // main loop has run the event.
  undo->setEventEndScheduler([](std::function<void()> atEventEnd) { MainQueue::async(std::move(atEventEnd)); });
  undo->addObserver([](UndoManager& m, UndoManager::Event e) {
    if (e == UndoManager::Event::WillUndo) ShowStatusText("Undo " + m.undoActionName());
    if (e == UndoManager::Event::WillRedo) ShowStatusText("Redo " + m.redoActionName());
  });
  return undo;
}

std::shared_ptr<ZvUndoManager> InstallShowEditUndo(PlaySide& side) {
  std::shared_ptr<ZvUndoManager> undo = MakeShowUndoManager();
  ZvUndoManager::setApplicationUndoManager(undo);
  // Both callbacks hold the play side by reference, so RemoveShowEditUndo has to drop them before
  // that object is destroyed.
  ZvUndoManager::setEditTransaction(
      {[&side] { side.prepareForApplyEdits(); },
       [&side](const std::optional<std::string>& name) { side.applyEdits(name); }});
  return undo;
}

void RemoveShowEditUndo() {
  ZvUndoManager::setEditTransaction({});
  ZvUndoManager::setApplicationUndoManager(nullptr);
}

}  // namespace zelo
