/*
 * Collects undo actions into groups and plays them back in reverse. A registration finds its group
 * through groupForRegistration() and is appended there; the group reaches the undo stack when the
 * outermost endUndoGrouping() closes it. Undo and redo share replay(), which pops one group and
 * runs it while replaying_ catches what those actions register, and that record becomes the step
 * for the opposite direction. An action must therefore register its inverse while it runs. The
 * undoing_ and redoing_ flags steer registrations and names between open_ and replaying_.
 */
#include "core/UndoManager.h"

#include <algorithm>

#include "core/LogPrintf.h"

namespace zelo {

UndoManager::UndoManager() : alive_(std::make_shared<bool>(true)) {}

UndoManager::~UndoManager() { *alive_ = false; }

void UndoManager::enableUndoRegistration() {
  if (registrationDisabled_ == 0) {
    LogPrintf("ERROR: undo registration enabled more often than disabled\n");
    return;
  }
  --registrationDisabled_;
}

void UndoManager::notify(Event event) {
  // An observer may add or remove observers: walk a copy.
  const auto observers = observers_;
  // An observer removed by another during this walk is still told of the present event, since the
  // copy holds it.
  for (const auto& [token, observer] : observers)
    if (observer) observer(*this, event);
}

int UndoManager::addObserver(Observer observer) {
  const int token = nextObserver_++;
  observers_.emplace_back(token, std::move(observer));
  return token;
}

void UndoManager::removeObserver(int token) {
  std::erase_if(observers_, [token](const auto& o) { return o.first == token; });
}

// ---- Grouping ----

void UndoManager::beginUndoGrouping() {
  // Nested levels share the group made at level 0. During a replay no group is made, because
  // registrations go to replaying_; the level still counts, so begin and end pair up.
  if (!undoing_ && !redoing_ && groupingLevel_ == 0) open_ = std::make_unique<Group>();
  ++groupingLevel_;
  notify(Event::DidOpenUndoGroup);
}

void UndoManager::endUndoGrouping() {
  if (groupingLevel_ <= 0) {
    LogPrintf("ERROR: endUndoGrouping called with no undo group open\n");
    return;
  }
  // Sent before the level drops, so groupingLevel() still gives the level that is closing.
  notify(Event::WillCloseUndoGroup);
  --groupingLevel_;
  if (groupingLevel_ > 0) return;
  eventGroupOpen_ = false;
  if (!open_) return;  // a group opened while undoing or redoing
  std::unique_ptr<Group> closed = std::move(open_);
  if (!closed->tasks.empty()) pushUndoGroup(std::move(*closed), false);
}

void UndoManager::endEventGroup() {
  eventEndScheduled_ = false;
  // An undo() in the same event may have closed the group already, or a nested group may still be
  // open; in both cases nothing is closed here.
  if (eventGroupOpen_ && groupingLevel_ == 1) endUndoGrouping();
}

UndoManager::Group* UndoManager::groupForRegistration() {
  if (undoing_ || redoing_) return replaying_.get();
  if (groupingLevel_ == 0) {
    if (!groupsByEvent_) {
      LogPrintf("ERROR: undo registered with no undo group open; dropped\n");
      return nullptr;
    }
    beginUndoGrouping();
    eventGroupOpen_ = true;
    // One pending call serves the whole event: when undo() closes the group early and a new
    // registration opens another, the call already scheduled closes that one.
    if (eventEndScheduler_ && !eventEndScheduled_) {
      eventEndScheduled_ = true;
      std::weak_ptr<bool> alive = alive_;
      eventEndScheduler_([this, alive] {
        if (auto a = alive.lock(); a && *a) endEventGroup();
      });
    }
  }
  return open_.get();
}

void UndoManager::registerUndo(const void* target, const std::string& key, Action action) {
  if (!action || registrationDisabled_ > 0) return;
  Group* group = groupForRegistration();
  if (!group) return;
  // Comes before the coalescing test, so even an action that is then dropped clears the redo
  // stack.
  if (!undoing_ && !redoing_) redoStack_.clear();
  // Compares with the last task alone: targets A, A, B, A under one key leave A, B, A.
  if (coalescing_ && !group->tasks.empty() && group->tasks.back().target == target && group->tasks.back().key == key)
    return;
  group->tasks.push_back(Task{target, key, std::move(action)});
  notify(Event::CheckPoint);
}

// ---- Levels and names ----

void UndoManager::setLevelsOfUndo(size_t levels) {
  levels_ = levels;
  trimLevels();
}

// Drops groups from the front, the oldest end: with levels_ at 2 and groups A, B, C, group A goes.
void UndoManager::trimLevels() {
  if (levels_ == 0) return;
  while (undoStack_.size() > levels_) undoStack_.pop_front();
  while (redoStack_.size() > levels_) redoStack_.pop_front();
}

void UndoManager::pushUndoGroup(Group group, bool clearRedo) {
  if (clearRedo) redoStack_.clear();
  undoStack_.push_back(std::move(group));
  trimLevels();
}

void UndoManager::setActionName(const std::string& name) {
  if (name.empty()) return;
  if (undoing_ || redoing_) {
    if (replaying_) replaying_->name = name;
  } else if (open_) {
    open_->name = name;
  } else if (!undoStack_.empty()) {
    undoStack_.back().name = name;
  }
}

std::string UndoManager::undoActionName() const {
  if (open_) return open_->name;
  return undoStack_.empty() ? std::string() : undoStack_.back().name;
}

std::string UndoManager::redoActionName() const {
  return redoStack_.empty() ? std::string() : redoStack_.back().name;
}

// ---- Undo and redo ----

bool UndoManager::canUndo() const {
  // An automatic group still open counts once it holds a task, since undo() closes it onto the
  // stack first.
  return !undoStack_.empty() || (open_ && !open_->tasks.empty() && eventGroupOpen_ && groupingLevel_ == 1);
}

void UndoManager::replay(std::deque<Group>& from, bool undoing) {
  // Observers see the names as they stand before the step.
  notify(undoing ? Event::WillUndo : Event::WillRedo);
  // An observer told just above may have emptied the stack; the matching Did event is then not
  // sent.
  if (from.empty()) return;
  // Moved out of the stack, so an action that calls removeAllActions() cannot destroy the tasks
  // being run.
  Group group = std::move(from.back());
  from.pop_back();
  replaying_ = std::make_unique<Group>();
  replaying_->name = group.name;
  (undoing ? undoing_ : redoing_) = true;
  // Later edits may rest on earlier ones, so tasks 1, 2, 3 run as 3, 2, 1. Their inverses are
  // recorded in that order, ready for the next reversal.
  for (auto it = group.tasks.rbegin(); it != group.tasks.rend(); ++it) it->action();
  (undoing ? undoing_ : redoing_) = false;
  std::unique_ptr<Group> recorded = std::move(replaying_);
  // Actions that registered nothing leave no way back, so no empty step goes on the opposite
  // stack.
  if (!recorded->tasks.empty()) {
    if (undoing) {
      redoStack_.push_back(std::move(*recorded));
      trimLevels();
    } else {
      pushUndoGroup(std::move(*recorded), false);
    }
  }
  notify(undoing ? Event::DidUndo : Event::DidRedo);
}

void UndoManager::undo() {
  if (undoing_ || redoing_) {
    LogPrintf("ERROR: undo called while an undo or redo runs\n");
    return;
  }
  if (groupingLevel_ == 1 && eventGroupOpen_) endUndoGrouping();
  if (groupingLevel_ > 0) {
    LogPrintf("ERROR: undo called with an undo group open\n");
    return;
  }
  if (undoStack_.empty()) return;
  replay(undoStack_, true);
}

void UndoManager::redo() {
  if (undoing_ || redoing_) {
    LogPrintf("ERROR: redo called while an undo or redo runs\n");
    return;
  }
  if (groupingLevel_ == 1 && eventGroupOpen_) endUndoGrouping();
  if (groupingLevel_ > 0) {
    LogPrintf("ERROR: redo called with an undo group open\n");
    return;
  }
  if (redoStack_.empty()) return;
  replay(redoStack_, false);
}

void UndoManager::removeAllActions() {
  undoStack_.clear();
  redoStack_.clear();
  // The group itself stays because its level is still open; if still empty at closing, it is
  // dropped.
  if (open_) open_->tasks.clear();
  if (replaying_) replaying_->tasks.clear();
}

void UndoManager::removeAllActionsWithTarget(const void* target) {
  auto strip = [target](Group& g) { std::erase_if(g.tasks, [target](const Task& t) { return t.target == target; }); };
  auto stripStack = [&](std::deque<Group>& stack) {
    for (Group& g : stack) strip(g);
    // A group stripped of its last task goes too, otherwise one undo step would do nothing.
    std::erase_if(stack, [](const Group& g) { return g.tasks.empty(); });
  };
  stripStack(undoStack_);
  stripStack(redoStack_);
  if (open_) strip(*open_);
  if (replaying_) strip(*replaying_);
}

}  // namespace zelo
