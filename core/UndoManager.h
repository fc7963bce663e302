#pragma once
// The undo stack of show edits: groups of undo actions with names, an undo
// and a redo stack, nested grouping, automatic grouping by event, a limit on
// the levels kept, and task coalescing.
//
// How it behaves (the way operators know from every editor):
// - An action registered while no group is open opens one when the manager
//   groups by event; that group closes at the end of the current event (the
//   owner's event-end scheduler runs endEventGroup). Without grouping by
//   event such a registration is logged and dropped.
// - Nested groups flatten into their top-level group: one undo undoes the
//   whole top-level group. A group that ends with no action is dropped.
// - A registration while not undoing or redoing clears the redo stack.
//   While undoing, registrations build the redo group; while redoing, they
//   build a new undo group (the redo stack is kept). Both take the name of
//   the group being replayed.
// - Task coalescing: an action registered with the same target and key as
//   the last action of the group being built is dropped, so that a run of
//   edits of one thing keeps the state from before the first of them.
// - Targets are compared by address only; a target that goes away takes its
//   actions with it (removeAllActionsWithTarget).
//
// Main thread only: nothing is locked. Observers are told synchronously.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zelo {

class UndoManager {
 public:
  using Action = std::function<void()>;

  enum class Event {
    DidOpenUndoGroup,     // a group was opened (groupingLevel() tells the level)
    WillCloseUndoGroup,   // a group is about to close
    CheckPoint,           // an action was registered
    WillUndo,
    DidUndo,
    WillRedo,
    DidRedo,
  };
  using Observer = std::function<void(UndoManager& manager, Event event)>;

  UndoManager();
  virtual ~UndoManager();
  UndoManager(const UndoManager&) = delete;
  UndoManager& operator=(const UndoManager&) = delete;

  // ---- Registration ----
  // key names the kind of action for coalescing (a method name, say).
  void registerUndo(const void* target, const std::string& key, Action action);
  void disableUndoRegistration() { ++registrationDisabled_; }
  void enableUndoRegistration();
  bool isUndoRegistrationEnabled() const { return registrationDisabled_ == 0; }

  // ---- Grouping ----
  void beginUndoGrouping();
  // Closing with no group open is logged and does nothing.
  void endUndoGrouping();
  int groupingLevel() const { return groupingLevel_; }
  bool groupsByEvent() const { return groupsByEvent_; }
  void setGroupsByEvent(bool on) { groupsByEvent_ = on; }
  // Asked to run endEventGroup once the current event is over; unset, the
  // automatic group stays open until the next undo, redo or endEventGroup.
  void setEventEndScheduler(std::function<void(std::function<void()> atEventEnd)> scheduler) {
    eventEndScheduler_ = std::move(scheduler);
  }
  // Closes the group grouping by event opened, when it is still the only
  // one open.
  void endEventGroup();

  // ---- Coalescing and levels ----
  void enableUndoTaskCoalescing() { coalescing_ = true; }
  void disableUndoTaskCoalescing() { coalescing_ = false; }
  bool isUndoTaskCoalescingEnabled() const { return coalescing_; }
  // 0 keeps every level.
  void setLevelsOfUndo(size_t levels);
  size_t levelsOfUndo() const { return levels_; }

  // ---- Names ----
  // Names the group being built (the open group, or while undoing or redoing
  // the group they record); with none open, the last group on the undo
  // stack. An empty name is ignored.
  void setActionName(const std::string& name);
  // The open group's name while one is open, else the last undo group's.
  std::string undoActionName() const;
  std::string redoActionName() const;

  // ---- Undo and redo ----
  bool canUndo() const;
  bool canRedo() const { return !redoStack_.empty(); }
  // The automatic group closes first; with a group of the caller's open the
  // call is logged and does nothing.
  void undo();
  void redo();
  bool isUndoing() const { return undoing_; }
  bool isRedoing() const { return redoing_; }

  void removeAllActions();
  void removeAllActionsWithTarget(const void* target);
  size_t undoCount() const { return undoStack_.size(); }
  size_t redoCount() const { return redoStack_.size(); }

  // ---- Observers ----
  int addObserver(Observer observer);
  void removeObserver(int token);

 private:
  struct Task {
    const void* target = nullptr;
    std::string key;
    Action action;
  };
  struct Group {
    std::string name;
    std::vector<Task> tasks;
  };

  void notify(Event event);
  // The group registrations go to now, opening the automatic one if needed;
  // nullptr when none may be opened.
  Group* groupForRegistration();
  void pushUndoGroup(Group group, bool clearRedo);
  void trimLevels();
  void replay(std::deque<Group>& from, bool undoing);

  std::deque<Group> undoStack_;
  std::deque<Group> redoStack_;
  std::unique_ptr<Group> open_;       // the top-level group being built
  std::unique_ptr<Group> replaying_;  // what undo or redo records meanwhile
  int groupingLevel_ = 0;
  bool eventGroupOpen_ = false;
  bool eventEndScheduled_ = false;
  bool groupsByEvent_ = true;
  bool coalescing_ = false;
  bool undoing_ = false;
  bool redoing_ = false;
  int registrationDisabled_ = 0;
  size_t levels_ = 0;
  std::function<void(std::function<void()>)> eventEndScheduler_;
  std::vector<std::pair<int, Observer>> observers_;
  int nextObserver_ = 1;
  // Cleared by the destructor, so that a scheduled event end that runs late
  // finds the manager gone.
  std::shared_ptr<bool> alive_;
};

}  // namespace zelo
