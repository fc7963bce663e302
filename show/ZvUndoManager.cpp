/*
 * Counts how deeply edits are nested and turns that count into calls of two registered callbacks,
 * one when the count leaves zero and one when it comes back. The count, the start time, the
 * callbacks and the application's undo stack sit in one process-wide record, so the bracket
 * belongs to no instance. Each prepare needs its own apply after it; an abort drops the whole
 * count without calling either callback.
 */
#include "show/ZvUndoManager.h"

#include <chrono>

#include "console/VLog.h"
#include "core/VTaskManager.h"

namespace zelo {

namespace {

// Support-log level of an error.
constexpr int kLogError = 2;
constexpr size_t kLevelsOfUndo = 1000;
// An edit open for longer than this without its apply is stale.
constexpr double kStaleEditSeconds = 1.0;

struct BracketState {
  int editNesting = 0;
  double editBeganAt = 0;  // seconds on the clock; 0 after an abort
  std::optional<std::string> customUndoActionName;
  ZvUndoManager::EditTransaction transaction;
  std::shared_ptr<UndoManager> application;
  std::function<double()> clock;
  std::function<bool()> breakpointProbe;
};

BracketState& state() {
  // Allocated on first use and not deleted, so no static destructor can run the stored callbacks
  // or drop the undo stack at exit.
  static BracketState* s = new BracketState();  // lives for the process
  return *s;
}

double now() {
  BracketState& s = state();
  if (s.clock) return s.clock();
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

bool recentlyStuckOnBreakpoint() {
  BracketState& s = state();
  if (s.breakpointProbe) return s.breakpointProbe();
  return VTaskManager::instance().wasRecentlyStuckOnBreakpoint();
}

void beginTransaction() {
  BracketState& s = state();
  // Taken before the callback runs, so time spent preparing counts towards the stale limit.
  s.editBeganAt = now();
  if (s.transaction.prepareForApplyEdits) s.transaction.prepareForApplyEdits();
}

}  // namespace

std::shared_ptr<ZvUndoManager> ZvUndoManager::make() {
  auto manager = std::make_shared<ZvUndoManager>();
  manager->enableUndoTaskCoalescing();
  manager->setLevelsOfUndo(kLevelsOfUndo);
  return manager;
}

void ZvUndoManager::setEditTransaction(EditTransaction transaction) { state().transaction = std::move(transaction); }

void ZvUndoManager::safePrepareForApplyEdits() {
  BracketState& s = state();
  const int n = s.editNesting;
  s.editNesting = n + 1;
  if (n == 0) {
    beginTransaction();
    return;
  }
  // An edit is open: it nests, unless it has been open too long.
  if (s.editBeganAt != 0 && now() - s.editBeganAt > kStaleEditSeconds && !recentlyStuckOnBreakpoint()) {
    VLogFormat(kLogError, "invalid edit.  Undo may not be available.");
    // The count restarts at 1 instead of growing, so the forgotten edits no longer hold it up: 2
    // left open for 1.5 s becomes 1, and the next apply ends the transaction.
    s.editNesting = 1;
    beginTransaction();
  }
}

int ZvUndoManager::safeApplyEdits(const std::optional<std::string>& actionName) {
  BracketState& s = state();
  const int n = s.editNesting;
  s.editNesting = n - 1;
  if (n <= 0) {
    VLogFormat(kLogError, "invalid edit action.  Undo may not be available.");
    // Left at -1, the count would make the next prepare miss its n == 0 case and not begin a
    // transaction. The apply callback still runs here.
    s.editNesting = 0;
  } else if (n != 1) {
    return s.editNesting;
  }
  // The callback gets std::nullopt, so customUndoActionName() is its way to the name, and only
  // until the reset below.
  s.customUndoActionName = actionName;
  if (s.transaction.applyEdits) s.transaction.applyEdits(std::nullopt);
  s.customUndoActionName.reset();
  return s.editNesting;
}

void ZvUndoManager::applyEdits(const std::optional<std::string>& actionName, const std::function<void()>& block) {
  safePrepareForApplyEdits();
  if (block) block();
  safeApplyEdits(actionName);
}

void ZvUndoManager::safeAbortEdits() {
  BracketState& s = state();
  s.editNesting = 0;
  s.editBeganAt = 0;
}

const std::optional<std::string>& ZvUndoManager::customUndoActionName() { return state().customUndoActionName; }

int ZvUndoManager::editNesting() { return state().editNesting; }

void ZvUndoManager::setApplicationUndoManager(std::shared_ptr<UndoManager> manager) {
  state().application = std::move(manager);
}

UndoManager* ZvUndoManager::applicationUndoManager() { return state().application.get(); }

void ZvUndoManager::setClockForTesting(std::function<double()> clock) { state().clock = std::move(clock); }

void ZvUndoManager::setBreakpointProbeForTesting(std::function<bool()> probe) {
  state().breakpointProbe = std::move(probe);
}

void ZvUndoManager::resetForTesting() {
  BracketState& s = state();
  s.editNesting = 0;
  s.editBeganAt = 0;
  s.customUndoActionName.reset();
  s.transaction = {};
  s.application.reset();
  s.clock = nullptr;
  s.breakpointProbe = nullptr;
}

}  // namespace zelo
