// The scene list's changes of its rows: insert, move and delete with their
// undo records, the delete command and its question, and the coalescing of
// rapid edits into one record per scene.
#include <algorithm>

#include "app/Alerts.h"
#include "app/PlaySide.h"
#include "app/PlaythreadLock.h"
#include "app/StatusLine.h"
#include "app/ZeloPlayerController.h"
#include "core/LogPrintf.h"
#include "core/StringFormat.h"
#include "core/TnLog.h"
#include "core/UndoManager.h"
#include "platform/WorkQueue.h"
#include "show/SceneIDs.h"
#include "show/Scene.h"
#include "show/ScenesPlaythread.h"
#include "show/ZvUndoManager.h"
#include "ui/player/PlayerSceneSelection.h"
#include "ui/player/SceneKeys.h"
#include "ui/player/ScenesViewController.h"
#include "ui/toolkit/KeyNames.h"

namespace zelo {

namespace {

void StatusWarning(const std::string& text) {
  ShowStatusText(text);
  LogAtLevel(kLogInfo, "%@", text);
}

// A record of kind 11 takes its scene out when it runs and one of kind 12 puts it back, so the two
// swap names while an undo runs: the record made then belongs to the opposite step. Kinds without
// a case here, 16 among them, fall to the last name.
const char* KindName(int32_t kind, bool undoing) {
  switch (kind) {
    case 11:
      return undoing ? "Delete Clip" : "Store Clip";
    case 12:
      return undoing ? "Store Clip" : "Delete Clip";
    case 13:
      return "Move Clip";
    case 14:
      return "Edit Clip";
    case 15:
      return "Multiple Scenes Selected";
    default:
      return "Discard Manual Edits";
  }
}

}  // namespace

// ---- List operations ----

void DScenesViewController::setSceneInShowData(const std::shared_ptr<DScene>& scene) {
  // Files the scene under one key in both places, the list and the show dictionary, so that the
  // two agree. The key's place in the row order is the caller's business.
  if (!scene) return;
  const std::string key = scene->key();
  list_.setValueForKey(scene, key);
  if (!sceneShowData_.isDictionary()) sceneShowData_ = Value(Dictionary{});
  if (Dictionary* d = sceneShowData_.asDictionary()) (*d)[key] = *scene->becomeShowData();
}

// Restores the rule that a scene's sort index equals its row, for the rows from the given one to
// the end. Callers run it after the key order has changed, because the indexes still hold the old
// rows.
void DScenesViewController::renumberRowsFrom(size_t from) {
  const std::vector<std::string>& keys = list_.sortedKeys();
  // The test compares before it decrements, so the body sees the last row first and the given row
  // last. With 5 keys and a start of 3 it visits 4 and 3; with a start at or past the end it does
  // nothing.
  for (size_t row = keys.size(); row-- > from;)
    if (const std::shared_ptr<DScene> s = list_.objectForKey(keys[row]))
      if (s->sortIndex() != static_cast<int64_t>(row)) s->setSortIndex(static_cast<int64_t>(row));
}

// Takes one row out of the key order, the list and the show dictionary. The row is not checked
// here: both callers pass one that rowOfKey has just found.
void DScenesViewController::removeSceneAtRow(size_t row) {
  std::vector<std::string>& keys = list_.mutableSortedKeys();
  // This has to be a copy. The erase below shifts the later keys down, so a reference would then
  // name the next scene, and the two removals at the end would hit that one.
  const std::string key = keys[row];
  list_.setDscenesSorted(false);
  keys.erase(keys.begin() + static_cast<std::ptrdiff_t>(row));
  renumberRowsFrom(row);
  list_.removeObjectForKey(key);
  if (Dictionary* d = sceneShowData_.asDictionary()) d->erase(key);
}

// Puts a scene in at the row its own sort index asks for. A null scene, an ID of 0 or a key
// already in the list gives false and leaves the rows alone, so a scene that is being moved must
// be removed first.
bool DScenesViewController::insertScene(const std::shared_ptr<DScene>& scene) {
  if (!scene || scene->uniqueID() == 0) return false;
  list_.setDscenesSorted(false);
  if (const std::shared_ptr<DScene> listed = list_.objectForKey(scene->key())) {
    LogAtLevel(kLogError, "ERROR: ignoring insert of duplicate clip %@", listed->description());
    return false;
  }
  // An archived or foreign row is only where it wants to go.
  const int64_t count = static_cast<int64_t>(list_.count());
  // In a list of 5 rows an index of 9 becomes 5, which appends, and -1 becomes 0. The clamp also
  // keeps the iterator arithmetic below inside the key vector.
  const int64_t row = std::clamp<int64_t>(scene->sortIndex(), 0, count);
  std::vector<std::string>& keys = list_.mutableSortedKeys();
  keys.insert(keys.begin() + row, scene->key());
  scene->setSortIndex(row);
  setSceneInShowData(scene);
  // The new scene already has its index, so renumbering starts one row below it, where the old
  // scenes have each moved down by one.
  renumberRowsFrom(static_cast<size_t>(row) + 1);
  DScenesPlaythread::instance().update(scene.get(), list_.sortedScenes());
  cleanupMultiSelection();
  reloadTable();
  return true;
}

// The target row is counted with the scene still in its old place, as a drop position between
// rows. The scene is taken out, put back in and recorded as one kind 13 step; false means that it
// was not in the list.
bool DScenesViewController::moveScene(const DScene& scene, int64_t row) {
  DScenesPlaythread& engine = DScenesPlaythread::instance();
  // Read before the rows change, so that the selection can go back to the preview scene at the
  // end, wherever its row is then.
  const uint64_t previewID = engine.previewSceneUniqueID();
  // The scene is found by its key: a copy's row may be stale.
  const size_t from = list_.rowOfKey(scene.key());
  const std::shared_ptr<DScene> live = list_.objectForKey(scene.key());
  if (from == std::string::npos || !live) {
    LogAtLevel(kLogError, "ERROR: cannot move clip %@: not in the list", scene.description());
    return false;
  }
  // Taken before the removal, so it still holds the old sort index. undoScene reads that index to
  // find the way back.
  const Dictionary archive = live->encodeKeys();
  removeSceneAtRow(from);
  // Counted after the removal. Of five rows, moving row 1 to drop position 4 gives 3, since the
  // gap closed above it, while moving row 3 to position 1 gives 1. A row of 5 or a negative one is
  // out of range here and sends the scene to the end.
  const int64_t left = static_cast<int64_t>(list_.count());
  int64_t target = left;
  if (row >= 0 && row <= left) target = static_cast<int64_t>(from) < row ? row - 1 : row;
  live->setSortIndex(target);
  insertScene(live);
  // The scene is archived in here with its new index and the older archive goes along, so the
  // record knows both ends of the move.
  addSceneUndo(13, live, archive);
  enableEditButtons(true);
  setUnsavedChanges(false);
  if (live->uniqueID() == previewID) {
    selectRow(live->sortIndex(), 0, false, true);
  } else {
    const int64_t previewRow = rowForUniqueID(previewID);
    if (previewRow != kNotFound) selectRow(previewRow, 0, false, true);
  }
  setFlashRow(live->sortIndex(), 0.2f);
  return true;
}

// Deletes one listed scene and registers a kind 12 record that can bring it back. With rescan set,
// the media library is reset and its paths are added again on the spot; deleteScenes passes false
// and does that once for the whole selection.
bool DScenesViewController::performDeleteScene(const DScene& scene, bool rescan) {
  const size_t row = list_.rowOfKey(scene.key());
  // This shared pointer keeps the scene alive after the list has dropped it, as the undo record
  // and the last cell update still need it.
  const std::shared_ptr<DScene> live = list_.objectForKey(scene.key());
  if (row == std::string::npos || !live) {
    LogAtLevel(kLogError, "ERROR: cannot delete clip %@: not in the list", scene.description());
    return false;
  }
  folderFileIndices_.erase(live->filenum());
  discardManualEdits();
  // The program deck lets go of a scene that is going away.
  if (ZeloPlayerController* player = ZeloPlayerController::instance())
    if (player->isProgramActive() && DScenesPlaythread::instance().programSceneUniqueID() == live->uniqueID())
      resetMediaLibAndClearProgram(true);
  // The program check above comes first, while the scene is still listed.
  removeSceneAtRow(row);
  if (rescan) {
    resetMediaLibAndClearProgram(false);
    addAllMediaLibPaths();
  }
  if (UndoManager* undo = ZvUndoManager::applicationUndoManager()) {
    undo->beginUndoGrouping();
    addSceneUndo(12, live, std::nullopt);
    undo->endUndoGrouping();
  }
  DScenesPlaythread::instance().update(nullptr, list_.sortedScenes());
  cleanupMultiSelection();
  updateSeparatorButtons(true);
  reloadTable();
  // The cell keeps no cue for a scene that is gone.
  if (side_) side_->updateScene(*live, 21, Value(), false);
  return true;
}

QString SceneWrongDeleteKeyText() {
  return QString("If your intent is to delete the clip, use the %1 key, not %2.")
      .arg(KeyText(QKeySequence(kSceneDeleteKey)), KeyText(QKeySequence(kSceneWrongDeleteKey)));
}

QString SceneDeleteHintsText() {
  return QString("Hints: To Delete without prompt, hold down %1 while pressing the %2 key.\n"
                 "All edits are undoable/redoable via %3 and %4")
      .arg(ModifierText(kSceneDeleteAtOnceModifier), KeyText(QKeySequence(kSceneDeleteKey)),
           KeyText(QKeySequence(QKeySequence::Undo)), KeyText(QKeySequence(QKeySequence::Redo)));
}

QString SceneDeleteButtonTitle() {
  return "Delete (" + KeyText(QKeySequence(QKeyCombination(kSceneDeleteAtOnceModifier, kSceneDeleteKey))) + ")";
}

// Decides in a fixed order: a wrong key cancels, then the key itself may carry an answer, then a
// switched-off confirmation means yes, and what is left asks the operator. Without a key the first
// two steps are skipped.
SceneDeleteAnswer DScenesViewController::showSceneDeleteAlert(const std::optional<SceneDeleteKey>& key) {
  if (key) {
    // Command counts 1, option 2 and shift 4, so command with shift is logged as 5.
    const int flags = (key->command ? 1 : 0) | (key->option ? 2 : 0) | (key->shift ? 4 : 0);
    if (key->keyCode != kForwardDeleteKeyCode) {
      // The first wrong key is let pass; from the second on, the operator
      // is told which key deletes.
      if (++wrongDeleteKeyCount_ >= 2)
        RunAppAlert("Wrong Delete Key", SceneWrongDeleteKeyText().toStdString(), {"Cancel"});
      LogAtLevel(kLogInfo, "Attempt to delete scene using wrong delete key (code %x %x)\n", flags, key->keyCode);
      return kSceneDeleteCancel;
    }
    LogAtLevelAllowingFlood(kLogInfo, "delete scene event %x %x\n", flags, key->keyCode);
    if (const std::optional<SceneDeleteAnswer> answer = SceneDeleteKeyAnswer(*key)) return *answer;
  }
  // Tested after the key, so a wrong delete key is still refused once the question has been
  // switched off.
  if (!deleteConfirmationEnabled_) return kSceneDeleteYes;
  bool suppressed = false;
  const int answer = RunAppAlertWithSuppression(
      "Delete the selected preview Clip(s) from clip list?", SceneDeleteHintsText().toStdString(),
      {SceneDeleteButtonTitle().toStdString(), "Cancel"}, "Do not show this message again", suppressed);
  // The tick box counts whichever button was pressed: ticking it and cancelling keeps the clips
  // now, but later deletions are no longer asked about.
  if (suppressed) deleteConfirmationEnabled_ = false;
  return answer == kSceneDeleteYes ? kSceneDeleteYes : kSceneDeleteCancel;
}

void DScenesViewController::deleteScenes(const std::optional<SceneDeleteKey>& key) {
  // A copy, because the deletions below change the table while these rows are still being walked,
  // and the lowest one is needed afterwards.
  const std::set<int64_t> rows = table_.sceneSelectedRows;
  if (rows.empty()) {
    StatusWarning("Warning: must select (Preview) clip to delete.");
    return;
  }
  // One program row in the selection refuses the whole command, not just that row.
  if (table_.programRow != kNotFound && rows.count(table_.programRow)) {
    StatusWarning("Warning: cannot delete Program clip.");
    setFlashRow(table_.programRow, 0.2f);
    return;
  }
  const SceneDeleteAnswer answer = showSceneDeleteAlert(key);
  if (answer == kSceneDeleteCancel) return;
  // The decks let go of their files while the library rescans; the numbers
  // the remaining scenes use are entered again after the deletions.
  resetMediaLibAndClearProgram(false);
  UndoManager* undo = ZvUndoManager::applicationUndoManager();
  // The outer group makes the whole selection one undo step; the inner one keeps each scene's
  // record in a group of its own.
  if (undo) undo->beginUndoGrouping();
  // Goes from the highest row down, so a deletion does not shift the rows still to come. Deleting
  // 2 before 4 would leave the wanted scene at row 3 and take its neighbour instead.
  for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
    if (undo) undo->beginUndoGrouping();
    if (answer == kSceneDeleteYes)
      if (const std::shared_ptr<DScene> s = sceneAtRow(*it)) performDeleteScene(*s, false);
    if (undo) undo->endUndoGrouping();
  }
  addAllMediaLibPaths();
  // After deleting rows 3 and 4 of 8, row 3 holds the scene that followed them; it is selected
  // first and then row 2 above it. If the deleted rows were the tail, the first one equals the new
  // count and nothing is selected here.
  const int64_t first = *rows.begin();
  if (first < static_cast<int64_t>(list_.count())) {
    selectRow(first, 0, false, true);
    if (first > 0) selectRow(first - 1, 0, false, true);
  }
  reloadTable();
  if (undo) undo->endUndoGrouping();
}

// Gives 0 unless exactly one scene is selected. Otherwise the number is worked out from that
// scene's cue and the cue of the row after it, if there is one.
uint32_t DScenesViewController::cueNumberForNewScene() {
  const std::shared_ptr<DScene> s = firstAndOnlySelectedSceneInTable();
  if (!s) return 0;
  const std::shared_ptr<DScene> next = sceneAtRow(s->sortIndex() + 1);
  return NewSceneCueNumber(s->cueNum(), next ? std::optional<uint32_t>(next->cueNum()) : std::nullopt);
}

// ---- Undo records ----

void DScenesViewController::addSceneUndo(int32_t kind, const std::shared_ptr<DScene>& scene,
                                         const std::optional<Dictionary>& orig) {
  // Builds and registers the record that undoScene will run. The scene is archived as it stands
  // now and orig is its earlier state, so callers change the scene first and call this afterwards.
  UndoManager* undo = ZvUndoManager::applicationUndoManager();
  const bool manual = scene && scene->uniqueID() == kManualChangeSceneID;
  const bool undoing = undo && undo->isUndoing();
  std::optional<Dictionary> archive;
  if (scene) archive = scene->encodeKeys();
  SceneUndoRecord record;
  record.kind = kind;
  bool registers = undo != nullptr;
  switch (kind) {
    case 11:
    case 12:
      registers = registers && archive;
      record.firstScene = archive;
      break;
    case 13:
      registers = registers && archive && orig;
      record.firstScene = archive;
      record.secondScene = orig;
      break;
    case 14:
      // An edit that left the archive as it was registers nothing, so it costs the operator no
      // empty undo step.
      registers = registers && archive && orig && *archive != *orig;
      record.firstScene = archive;
      record.secondScene = orig;
      if (!table_.sceneSelectedRows.empty()) record.sceneSelectedRows = table_.sceneSelectedRows;
      break;
    case 15:
      registers = registers && !table_.sceneSelectedRows.empty();
      record.sceneSelectedRows = table_.sceneSelectedRows;
      break;
    // Either state may be missing here: undoScene tests each one before it uses it.
    case 16:
      record.firstScene = archive;
      record.secondScene = orig;
      break;
    default:
      registers = false;
      break;
  }
  if (registers) {
    std::string name;
    const std::string current = undo->undoActionName();
    if (kind == 16)
      name = current.empty() ? "Discard Manual Edits" : current;
    else if (manual)
      name = current.empty() ? "Manual Change" : current;
    else
      name = StringWithFormat("%@ '%@'", std::string(KindName(kind, undoing)),
                              scene ? scene->name().value_or("") : std::string());
    // Records of one kind for different scenes in one group are kept apart:
    // the stack drops a repeat of the last task of a group only (the first
    // earlier state of a scene wins).
    const std::string task = "undoScene " + std::to_string(kind) + " " + (scene ? scene->key() : std::string());
    // The closure owns a copy of the record, so later edits do not alter it, but it holds the
    // controller by plain pointer; the controller must outlive the task.
    undo->registerUndo(this, task, [this, record] { undoScene(record); });
    // A selection record leaves the group's name alone, and nothing is renamed while an undo runs.
    if (kind != 15 && !undoing) undo->setActionName(name);
    if (kind == 16 && !undoing && side_) side_->discardManualEdits();
    if (undoing || undo->isRedoing())
      reloadTable();
    else if (scene && !manual)
      rowsNeedDisplay({scene->sortIndex()}, false);
  }
  updateUndoButtons();
}

// Runs one record for undo and redo alike. Apart from kind 15, a kind that carries out its change
// registers its own inverse on the way, and that is what makes the step repeatable in the other
// direction.
void DScenesViewController::undoScene(const SceneUndoRecord& record) {
  UndoManager* undo = ZvUndoManager::applicationUndoManager();
  const std::shared_ptr<DScene> f = record.firstScene ? DScene::fromArchiveKeys(*record.firstScene) : nullptr;
  const std::shared_ptr<DScene> e = record.secondScene ? DScene::fromArchiveKeys(*record.secondScene) : nullptr;
  // A record whose first state is the manual-change scene has no row to restore.
  if (f && f->uniqueID() == kManualChangeSceneID) return;
  auto restoreRows = [&] {
    if (record.sceneSelectedRows) setSceneSelectedRows(*record.sceneSelectedRows);
  };
  switch (record.kind) {
    case 11: {
      if (!f) break;
      const size_t r = list_.rowOfKey(f->key());
      if (r == std::string::npos) break;
      performDeleteScene(*f, true);
      // The row was looked up before the deletion. The row above it is selected, or row 0 when the
      // first one went.
      selectRow(r == 0 ? 0 : static_cast<int64_t>(r) - 1, 0, false, true);
      setSceneToRecall(firstAndOnlySelectedSceneInTable());
      break;
    }
    case 12: {
      if (!f) break;
      f->becomeShowData();
      if (!f->clip() || f->filenum() == 0)
        LogAtLevel(kLogError, "corrupt show data? clipPath %@ filenum %d firstScene %@", f->clip().value_or("(null)"),
                   f->filenum(), f->description());
      else
        folderFileIndices_.insert(f->filenum());
      if (!insertScene(f)) break;
      // The inverse is registered after the insert has succeeded, so a refused duplicate leaves no
      // record behind.
      addSceneUndo(11, f, std::nullopt);
      enableEditButtons(true);
      setUnsavedChanges(false);
      selectRow(f->sortIndex(), 0.5f, false, true);
      setSceneToRecall(firstAndOnlySelectedSceneInTable());
      break;
    }
    case 13:
      if (!f || !e) break;
      // moveScene wants a drop position counted before the removal, hence the extra one on the way
      // down. To return from row 1 to row 3 this passes 4, which moveScene turns back into 3; from
      // 3 to 1 it passes 1.
      moveScene(*f, f->sortIndex() < e->sortIndex() ? e->sortIndex() + 1 : e->sortIndex());
      break;
    case 14: {
      if (!e) break;
      const size_t row = list_.rowOfKey(e->key());
      if (row == std::string::npos) break;
      // The earlier state takes the scene's place in the list.
      e->setSortIndex(static_cast<int64_t>(row));
      e->becomeShowData();
      setSceneInShowData(e);
      list_.setDscenesSorted(false);
      // The two states change places: the restored one is archived as current and the record's
      // newer state becomes the earlier one.
      addSceneUndo(14, e, record.firstScene);
      DScenesPlaythread::instance().update(e.get(), list_.sortedScenes());
      cleanupMultiSelection();
      selectRow(e->sortIndex(), 0.5f, false, true);
      restoreRows();
      break;
    }
    case 15:
      restoreRows();
      break;
    case 16: {
      std::shared_ptr<DScene> c;
      if (undo && undo->isUndoing()) {
        // Read before the recall and the selection below change it. It goes into the new record as
        // the scene that a redo selects again.
        c = firstAndOnlySelectedSceneInTable();
        if (side_) side_->recallScene(std::optional<std::string>(std::to_string(kManualChangeSceneID)), nullptr, 10);
        if (f && list_.objectForKey(f->key())) {
          selectRow(rowOfScene(f->key()), 0, false, false);
          enableEditButtons(true);
        } else {
          deselectRow();
        }
        setUnsavedChanges(true);
      } else {
        if (e && list_.objectForKey(e->key())) {
          selectRow(rowOfScene(e->key()), 0.2f, false, true);
          enableEditButtons(true);
        } else {
          deselectRow();
        }
        setUnsavedChanges(false);
      }
      addSceneUndo(16, f, c ? std::optional<Dictionary>(c->encodeKeys()) : std::nullopt);
      break;
    }
    default:
      LogPrintf("undoScene %d\n", record.kind);
      return;
  }
  updateSeparatorButtons(true);
  // If the step touched the scene on the program deck, matched by the ID of either state, the
  // player is handed that scene again.
  ZeloPlayerController* player = ZeloPlayerController::instance();
  const std::shared_ptr<DScene> program = programScene();
  if (player && player->isProgramActive() && program &&
      ((f && program->uniqueID() == f->uniqueID()) || (e && program->uniqueID() == e->uniqueID())))
    PlayerProgramSceneSelected(*player, program.get(), true, SceneClipIsStillImage(*program));
}

// ---- Coalescing ----

void DScenesViewController::addCoalescedUndo(const std::shared_ptr<DScene>& scene, const Dictionary& orig) {
  if (!scene) return;
  if (!deferredCoalesceUndoBuffer_) deferredCoalesceUndoBuffer_.emplace();
  // An entry already there is left as it is and just its new scene is replaced. A value edited
  // from 10 to 11, 12 and 13 in one turn thus becomes one record from 10 to 13.
  auto [entry, isNew] = deferredCoalesceUndoBuffer_->try_emplace(scene->key(), CoalescedEdit{orig, scene});
  // The first earlier state of a scene wins.
  entry->second.newScene = scene;
  if (isNew) scheduleUndoGroupClose();
}

void DScenesViewController::scheduleUndoGroupClose() {
  // During a drag nothing is scheduled; the edits wait in the buffer until
  // endDraggingVNumericTextField flushes them.
  if (draggingVNumericTextField_) return;
  auto flush = [this] { deferredCoalesceUndo(); };
  if (endOfTurnScheduler_)
    endOfTurnScheduler_(flush);
  else
    MainQueue::async(flush);
}

void DScenesViewController::deferredCoalesceUndo() {
  if (!deferredCoalesceUndoBuffer_) return;
  // The buffer is emptied before any group is opened, because the observer reacts to groups
  // opening and closing and would otherwise flush the same edits again. The reset is needed too: a
  // moved-from optional still counts as set.
  std::map<std::string, CoalescedEdit> buffer = std::move(*deferredCoalesceUndoBuffer_);
  deferredCoalesceUndoBuffer_.reset();
  UndoManager* undo = ZvUndoManager::applicationUndoManager();
  for (auto& [key, edit] : buffer) {
    if (undo) undo->beginUndoGrouping();
    addSceneUndo(14, edit.newScene, edit.origScene);
    if (undo) undo->endUndoGrouping();
  }
}

// ---- The undo bracket ----

void DScenesViewController::observeUndoManager(UndoManager* manager) {
  // The token belongs to the old manager, so it is handed back there before the new one is stored.
  // A null manager just ends the observing.
  if (observedUndo_) observedUndo_->removeObserver(undoObserverToken_);
  observedUndo_ = manager;
  undoObserverToken_ = 0;
  if (!manager) return;
  undoObserverToken_ = manager->addObserver([this](UndoManager& m, UndoManager::Event event) {
    switch (event) {
      case UndoManager::Event::WillUndo:
      case UndoManager::Event::WillRedo:
        beginUndo(m);
        break;
      case UndoManager::Event::DidUndo:
      case UndoManager::Event::DidRedo:
        endUndo(m);
        break;
      case UndoManager::Event::DidOpenUndoGroup:
        if (deferredCoalesceUndoBuffer_) scheduleUndoGroupClose();
        break;
      // Level 1 is the outermost group. The nested groups that the flush opens close at a higher
      // level and so do not start it again.
      case UndoManager::Event::WillCloseUndoGroup:
        // The buffered edits join the group of the event that made them,
        // just before it closes: one edit is one undo step.
        if (deferredCoalesceUndoBuffer_ && !draggingVNumericTextField_ && m.groupingLevel() == 1 &&
            !m.isUndoing() && !m.isRedoing())
          deferredCoalesceUndo();
        break;
      default:
        break;
    }
  });
}

void DScenesViewController::beginUndo(UndoManager& manager) {
  // Another manager's undo is ignored, and so is a second start without an end, which keeps the
  // lock count at one for endUndo to release.
  if (&manager != ZvUndoManager::applicationUndoManager() || isUndoPlaythreadLocked_) return;
  // Held until the undo ends: the play tick waits meanwhile.
  DScenesPlaythread::instance().playthreadLock().lock();
  isUndoPlaythreadLocked_ = true;
  undoInProgress_ = true;
  sceneToRecall_.reset();
  isHandlingEndUndoNotify_ = false;
}

void DScenesViewController::endUndo(UndoManager& manager) {
  undoInProgress_ = false;
  // The same tests as in beginUndo, so the lock is released just when it was taken there.
  if (&manager != ZvUndoManager::applicationUndoManager() || !isUndoPlaythreadLocked_) return;
  isHandlingEndUndoNotify_ = true;
  if (sceneToRecall_) {
    DScenesPlaythread& engine = DScenesPlaythread::instance();
    // The decks are tested separately, as one scene can be on both. The retakes run with the lock
    // still held, so the play tick resumes with them done.
    if (sceneToRecall_->uniqueID() == engine.previewSceneUniqueID()) engine.retakePreview();
    if (sceneToRecall_->uniqueID() == engine.programSceneUniqueID()) engine.retakeProgram(1);
    const int64_t row = rowForUniqueID(sceneToRecall_->uniqueID());
    if (row != kNotFound) setFlashRow(row, 0.2f);
  }
  sceneToRecall_.reset();
  isHandlingEndUndoNotify_ = false;
  isUndoPlaythreadLocked_ = false;
  DScenesPlaythread::instance().playthreadLock().unlock();
  updateUndoButtons();
}

// Lets a piece of work run while the play tick is free to proceed, in the middle of an undo. It
// gives up one level of the recursive lock and must run on the thread that holds it.
void DScenesViewController::runWithUndoHoldReleased(const std::function<void()>& turn) {
  if (!isUndoPlaythreadLocked_) {
    turn();
    return;
  }
  // The hold comes back however the turn ends.
  struct Relock {
    std::recursive_mutex& lock;
    ~Relock() { lock.lock(); }
  } relock{DScenesPlaythread::instance().playthreadLock()};
  // The guard object already exists here, so the lock is taken again even if the turn throws;
  // endUndo would otherwise unlock a mutex this thread does not hold.
  relock.lock.unlock();
  turn();
}

void DScenesViewController::endDraggingVNumericTextField() {
  draggingVNumericTextField_ = false;
  deferredCoalesceUndo();
}

}  // namespace zelo
