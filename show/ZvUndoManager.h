#pragma once
// The undo manager of show edits, with the edit bracket every undoable edit
// of show data runs in.
//
// An instance is the application's undo stack (core/UndoManager, with task
// coalescing on and 1000 levels when made by make()). The class operations
// open and close the document controller's edit transaction (its prepare
// and apply, which take and release the play-thread lock) safely when edits
// nest: only the outermost edit begins the transaction and only the apply
// that brings the count back to zero ends it. An edit begun and never
// applied is taken as stale after a second (unless the process was stopped
// in a debugger meanwhile) and a fresh transaction begins.
//
// The transaction itself belongs to the application core, which registers
// it with setEditTransaction at start-up; unset, the bracket only counts.
// The cells and editors reach the application's undo stack through
// applicationUndoManager() (nullptr: nothing is registered for undo).
//
// Main thread only: the nesting state is not locked.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/UndoManager.h"

namespace zelo {

class ZvUndoManager : public UndoManager {
 public:
  // Task coalescing on, 1000 levels of undo.
  static std::shared_ptr<ZvUndoManager> make();

  struct EditTransaction {
    std::function<void()> prepareForApplyEdits;
    std::function<void(const std::optional<std::string>& actionName)> applyEdits;
  };
  static void setEditTransaction(EditTransaction transaction);

  // ---- The edit bracket ----
  static void safePrepareForApplyEdits();
  // Returns the nesting count left.
  static int safeApplyEdits(const std::optional<std::string>& actionName);
  static void applyEdits(const std::optional<std::string>& actionName, const std::function<void()>& block);
  // Forgets every open edit (a cancelled edit whose transaction already
  // ended, or a stale count).
  static void safeAbortEdits();
  // The name given to the edit being applied; none outside safeApplyEdits.
  static const std::optional<std::string>& customUndoActionName();
  static int editNesting();

  // ---- The application's undo stack ----
  static void setApplicationUndoManager(std::shared_ptr<UndoManager> manager);
  static UndoManager* applicationUndoManager();

  // ---- For tests ----
  // Seconds on a steady clock; nullptr restores the real one.
  static void setClockForTesting(std::function<double()> clock);
  // Whether the process was recently stopped in a debugger; nullptr asks
  // the task manager again.
  static void setBreakpointProbeForTesting(std::function<bool()> probe);
  // Back to no open edit, no transaction and no undo stack.
  static void resetForTesting();
};

}  // namespace zelo
