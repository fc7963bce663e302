// A cell's parameter edits: edit events, the edit flags kept across the
// document controller's edit transaction, the manual-change scene, and the
// undo records of stored, changed and deleted scenes and presets with their
// replay.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "console/VLog.h"
#include "core/StringFormat.h"
#include "core/UndoManager.h"
#include "show/CueRecordBytes.h"
#include "show/FixtureCell.h"
#include "show/Scene.h"
#include "show/ValueEditEvent.h"
#include "show/ZvUndoManager.h"

namespace zelo {

namespace {

constexpr int kLogSupportError = 0x82;
constexpr uint32_t kPbKeyframeEdit = 6;
constexpr const char* kUndoKeyCell = "undoFixtureCell:";
constexpr const char* kUndoKeyPreset = "undoFixtureCellPreset:";

// Decimal text of the manual-change scene's id, the form in which a cue type's scene key is
// compared below.
std::string manualKey() { return std::to_string(kManualChangeSceneID); }

// The action names of an undo kind: as registered, and as registered while
// an undo runs (which then records the opposite step).
struct KindNames {
  const char* stored;
  const char* whileUndoing;
};

// Store and delete names cross over while an undo runs: kind 11 gives "Store Clip" when first
// registered and "Delete Clip" during an undo. Both change kinds fall to the default and read the
// same either way.
KindNames namesFor(int kind) {
  switch (kind) {
    case kUndoPresetStored:
      return {"Store Preset", "Delete Preset"};
    case kUndoPresetDeleted:
      return {"Delete Preset", "Store Preset"};
    case kUndoSceneStored:
      return {"Store Clip", "Delete Clip"};
    case kUndoSceneDeleted:
      return {"Delete Clip", "Store Clip"};
    default:
      return {"Edit Clip", "Edit Clip"};
  }
}

// Absent bytes become a null value and an empty vector becomes empty data, so bytesOf can tell the
// two apart when the record is read back.
Value dataValue(const std::optional<std::vector<uint8_t>>& bytes) {
  return bytes ? Value(Data(bytes->begin(), bytes->end())) : Value();
}

std::optional<std::vector<uint8_t>> bytesOf(const Value& v) {
  const Data* d = v.asData();
  if (!d) return std::nullopt;
  return std::vector<uint8_t>(d->begin(), d->end());
}

// Null when the record holds an object of another class; undoFixtureCell then skips the step.
std::shared_ptr<const ZvCueType> cueTypeOf(const Value& undo) {
  return std::dynamic_pointer_cast<const ZvCueType>(undo["cueType"].objectValue());
}

std::shared_ptr<ZvCueData> cueOf(const Value& v) { return StoredCueCopy(&v); }

std::string describeCue(const std::shared_ptr<ZvCueData>& cue) { return cue ? cue->description() : "(null)"; }

// Text for the log. Byte data shows only its size, and whatever is not an object, data or a string
// is printed as an integer.
std::string describeUndo(const Value& undo) {
  std::string out = "{";
  if (const Dictionary* d = undo.asDictionary()) {
    for (const auto& [key, value] : *d) {
      out += key + " = ";
      if (value.isObject()) {
        if (auto type = std::dynamic_pointer_cast<const ZvCueType>(value.objectValue()))
          out += type->description();
        else
          out += "<object>";
      } else if (value.isData()) {
        out += StringWithFormat("<%lu bytes>", value.asData()->size());
      } else if (value.isString()) {
        out += value.stringValue();
      } else {
        out += std::to_string(value.intValue());
      }
      out += "; ";
    }
  }
  return out + "}";
}

}  // namespace

// The controllers append in controlList_ order, and undoApplyEdits hands the bytes back in a walk
// over the same list. Keep the two walks in step, or flags land on the wrong parameters.
std::vector<uint8_t> FixtureCell::currentEditFlags() const {
  std::vector<uint8_t> flags;
  for (const CueValueController* c : controlList_) c->AppendEditFlags(flags);
  return flags;
}

// Reads the controller's marks as they are now, not the flags saved by prepareForApplyEdits. An
// ident out of range or without a controller gives 0, the same answer as a parameter with no
// marks.
uint8_t FixtureCell::preEditFlagsForControlIdent(int ident) const {
  if (ident < 0 || ident > controllersMaxIndex_) return 0;
  const CueValueController* c = controllers_[static_cast<size_t>(ident)].get();
  return c ? c->EditMarks() : 0;
}

// ---- Edit events ----

bool FixtureCell::sendEditEvent(const ValueEditEvent& e) {
  if (isBackup() || e.zvFixId() != zvFixId_) return false;
  const int ident = e.controlIdent();
  // controllersMaxIndex_ starts at -1, so until controllers exist each ident is refused here and
  // the table is not indexed.
  if (ident < 0 || ident > kMaxControlIdent || ident > controllersMaxIndex_) return false;
  CueValueController* c = controllers_[static_cast<size_t>(ident)].get();
  if (!c) return false;
  // Declared outside the condition so that the lock is held until the function returns. The mutex
  // is recursive, so a caller that already holds it can send events too. A cell made without a
  // lock runs unlocked.
  std::unique_lock<std::recursive_mutex> lock;
  if (playthreadLock_) lock = std::unique_lock(*playthreadLock_);
  const auto& sceneMode = GetCueModelHooks().isInSceneMode;
  // Outside scene mode the event is dropped, yet the answer is still true: it says the event
  // belongs to a parameter of this cell, not that it was applied. With no hook installed, scene
  // mode is assumed.
  if (!sceneMode || sceneMode()) coreSendEditEvent(e, *c);
  return true;
}

void FixtureCell::coreSendEditEvent(const ValueEditEvent& e, CueValueController& c) {
  const int ident = e.controlIdent();
  if (!e.presetAddParam()) {
    if (e.presetDeleteParam()) {
      // Parameter filters cover idents 0 to 255, so a higher ident removes nothing from the preset
      // and only reaches the controller below.
      if (ident <= 255) {
        DFuncFilter one;
        one.Set(static_cast<uint32_t>(ident));
        deletePresetParams(e.presetID(), one);
      }
    } else if (e.selectiveRecallPreset()) {
      DFuncFilter one;
      one.Set(static_cast<uint32_t>(ident));
      recallPreset(e.presetID(), e.pbmode(), &one);
    }
  }
  // The controller gets the event in each case, after any preset deletion or recall above.
  c.HandleEditEvent(e);
  // An edit of a time parameter is passed on to the first parameter linked to it. That one
  // receives the same event, which still carries the time parameter's ident, and the search ends
  // there.
  if (c.valueType == kCueValueTime && e.editTime()) {
    for (CueValueController* other : controlList_) {
      if (other->linkedTimeController != &c) continue;
      other->HandleEditEvent(e);
      break;
    }
  }
  if (c.hasActiveSetMods) updateActiveSetMods(&c, true);
}

// ---- Edit transactions ----

void FixtureCell::prepareForApplyEdits(bool force, const std::shared_ptr<DScene>& scene, bool mode) {
  if (isBackup()) return;
  const uint64_t id = scene ? scene->uniqueID() : 0;
  // A transaction continues only for the same scene, unforced; without a scene the id is 0 and it
  // starts anew. Calls for scenes 5, 5 and 8 begin an edit, save the flags, then begin again.
  const bool continuing = !force && id != 0 && id == prepareForApplyEditsScene_;
  if (!continuing) prepareForApplyEditsScene_ = id;
  // Cleared on both paths, so flags from an earlier transaction cannot end up in the next undo
  // record.
  prepareForApplyEditsState_.reset();
  if (continuing) {
    std::vector<uint8_t> flags = currentEditFlags();
    if (!flags.empty()) prepareForApplyEditsState_ = std::move(flags);
  } else {
    for (CueValueController* c : controlList_) c->BeginEdit();
  }
  // Keeps the values from before the first manual edit. Once hasManualUndo() is true the snapshot
  // is left alone, so further edits do not replace it with already changed values.
  if (mode && !scene && !controlList_.empty() && !hasManualUndo()) preEditCueData_ = getCueStoreData(0);
}

// Sends the current value of each marked parameter again as an edit event. Going through
// sendEditEvent applies its checks and takes the lock once per parameter, not across the whole
// loop.
void FixtureCell::keyframeApplyEditsDataChanged() {
  for (CueValueController* c : controlList_) {
    const uint8_t marks = c->EditMarks();
    // The exempt mark wins over any other marks set beside it.
    if (marks == 0 || (marks & kEditMarkExempt)) continue;
    ValueEditEvent e;
    e.setEditValue(true);
    e.setPbmode(kPbKeyframeEdit);
    e.setAbsoluteValue(static_cast<float>(c->CurrentValue()));
    e.setZvFixId(zvFixId_);
    e.setControlIdent(c->controlIdent);
    sendEditEvent(e);
  }
}

// Loads both flag sets from the record, then applies one: the flags from before the edit when
// undoing, those from after it otherwise, as in a redo.
void FixtureCell::undoApplyEdits(const Value& undo) {
  prepareForApplyEditsState_ = bytesOf(undo["prepareForApplyEditsState"]);
  applyEditsState_ = bytesOf(undo["applyEditsState"]);
  const UndoManager* manager = ZvUndoManager::applicationUndoManager();
  const bool undoing = manager && manager->isUndoing();
  const std::optional<std::vector<uint8_t>>& state = undoing ? prepareForApplyEditsState_ : applyEditsState_;
  // Without saved flags both pointers are null, an empty range, and each controller is still
  // called with it.
  const uint8_t* cursor = state ? state->data() : nullptr;
  const uint8_t* end = state ? state->data() + state->size() : nullptr;
  for (CueValueController* c : controlList_) c->RestoreEditFlags(cursor, end);
}

void FixtureCell::discardManualEdits() {
  if (isBackup() || !hasManualUndo()) return;
  if (std::shared_ptr<DScene> manual = DScene::dummySceneWithKey(manualKey())) deleteScene(*manual);
}

// ---- Undo records ----

void FixtureCell::addCueUndo(int kind, const std::shared_ptr<ZvCueType>& type,
                             const std::shared_ptr<ZvCueData>& oldData, const std::shared_ptr<ZvCueData>& newData) {
  if (isBackup() || !type) return;
  const std::optional<std::string> key = type->key();
  // Changes to this reserved scene leave no undo step.
  if (type->sceneKey() && *type->sceneKey() == std::to_string(kReservedSceneID1)) return;
  const bool manual = type->sceneKey() && *type->sceneKey() == manualKey();
  UndoManager* undo = ZvUndoManager::applicationUndoManager();
  const bool undoing = undo && undo->isUndoing();
  const bool redoing = undo && undo->isRedoing();
  // Only a fresh manual edit captures the after-edit flags. During undo or redo they come from the
  // record through undoApplyEdits, and a capture here would overwrite them.
  if (manual && !undoing && !redoing) {
    std::vector<uint8_t> flags = currentEditFlags();
    applyEditsState_ = flags.empty() ? std::nullopt : std::optional<std::vector<uint8_t>>(std::move(flags));
  }

  const bool scene = type->isScene();
  Value record;
  std::string name;
  int registered = kind;
  switch (kind) {
    case kUndoPresetStored:
    case kUndoSceneStored:
      // The type decides between scene and preset, not the caller's kind: kind 1 with a scene type
      // is recorded as 11.
      registered = scene ? kUndoSceneStored : kUndoPresetStored;
      if (key) {
        // Undoing a store only deletes, so the record needs no cue data.
        record = Value(Dictionary{{"undoAction", Value(registered)},
                                  {"cueType", Value(std::shared_ptr<const ArchivableObject>(type))}});
        if (type->sceneName()) record.set("sceneName", Value(*type->sceneName()));
        // The values from before the edit are attached only when they differ from what was stored;
        // missing new data counts as different.
        if (manual && preEditCueData_ && !(newData && preEditCueData_->isEqualToZvCueData(*newData)))
          record.set("preEditCueData", CueAsStoredValue(*preEditCueData_));
        name = undoing ? namesFor(registered).whileUndoing : namesFor(registered).stored;
      }
      break;
    case kUndoPresetDeleted:
    case kUndoSceneDeleted:
      registered = scene ? kUndoSceneDeleted : kUndoPresetDeleted;
      // Undoing a delete puts the old data back, so without it no record is made and the error
      // below is logged.
      if (key && oldData) {
        record = Value(Dictionary{{"undoAction", Value(registered)},
                                  {"cueType", Value(std::shared_ptr<const ArchivableObject>(type))},
                                  {"firstData", CueAsStoredValue(*oldData)}});
        name = undoing ? namesFor(registered).whileUndoing : namesFor(registered).stored;
      }
      break;
    case kUndoPresetChanged:
    case kUndoSceneChanged: {
      // Equal cue data alone does not drop the step, because the edit flags may have changed. It
      // is dropped only when the flags match too, with absent and empty flags counted as equal.
      if (newData && key && oldData && oldData->isEqualToZvCueData(*newData)) {
        const bool bothEmpty = (!prepareForApplyEditsState_ || prepareForApplyEditsState_->empty()) &&
                               (!applyEditsState_ || applyEditsState_->empty());
        if (bothEmpty || prepareForApplyEditsState_ == applyEditsState_) return;
      }
      registered = scene ? kUndoSceneChanged : kUndoPresetChanged;
      if (oldData && key) {
        record = Value(Dictionary{{"undoAction", Value(registered)},
                                  {"cueType", Value(std::shared_ptr<const ArchivableObject>(type))},
                                  {"firstData", CueAsStoredValue(*oldData)}});
        if (type->sceneName()) record.set("sceneName", Value(*type->sceneName()));
        name = "Edit Clip";
      }
      break;
    }
    default:
      break;
  }
  // Reached for an unknown kind, a missing key or missing old data. Nothing is registered.
  if (record.isNull()) {
    VLogFormat(kLogSupportError, "Error adding to Undo buffer.  Type %d: new:%@:%@, %@\n", kind, key.value_or(""),
               describeCue(oldData), describeCue(newData));
    return;
  }
  // Only the manual-change scene carries edit flags, as undoFixtureCell restores them for that
  // scene alone.
  if (manual) {
    record.set("prepareForApplyEditsState", dataValue(prepareForApplyEditsState_));
    record.set("applyEditsState", dataValue(applyEditsState_));
  }

  const auto& hooks = GetCueModelHooks();
  // Whether the step being recorded has a name yet: a registration outside
  // a group opens a new, unnamed one.
  const bool unnamed = !undo || undo->groupingLevel() == 0 || undo->undoActionName().empty();
  std::optional<std::string> actionName;
  if (scene) {
    // A plain store or delete that joins an already named step skips this block: it adds its undo
    // without renaming the step or noting a recalled scene.
    if (registered == kUndoSceneChanged || unnamed || manual) {
      if (hooks.setApplyEditsDataChanged) hooks.setApplyEditsDataChanged();
      // Set while undoFixtureCell restores a scene; the opposite step then names that scene
      // whatever is on preview or program.
      if (isUndoing_ && isUndoingScene_) {
        record.set("lastRecalledScene", Value(*isUndoingScene_));
      } else {
        // A key of 0 means no scene there. With preview 12 and program 0, an edit of scene 12
        // notes "12" and an edit of scene 30 notes nothing.
        const uint64_t preview = hooks.previewSceneKey ? hooks.previewSceneKey() : 0;
        const uint64_t program = hooks.programSceneKey ? hooks.programSceneKey() : 0;
        const std::string& sceneKey = *type->sceneKey();
        if ((preview && sceneKey == std::to_string(preview)) || (program && sceneKey == std::to_string(program)))
          record.set("lastRecalledScene", Value(sceneKey));
      }
      if (!undoing) {
        std::string sceneName = name;
        for (size_t at; (at = sceneName.find("Cue")) != std::string::npos;) sceneName.replace(at, 3, "Scene");
        if (type->sceneName() && !type->sceneName()->empty())
          sceneName = StringWithFormat("%@ '%@'", sceneName, *type->sceneName());
        actionName = sceneName;
      }
    }
  } else if (unnamed && !undoing) {
    actionName = name;
  }
  if (undo) {
    const bool preset = type->isPreset();
    // The closure owns a copy of the record but holds the cell by bare pointer, so the
    // registrations for this target must be gone before the cell is destroyed.
    undo->registerUndo(this, preset ? kUndoKeyPreset : kUndoKeyCell, [this, record, preset] {
      if (preset)
        undoFixtureCellPreset(record);
      else
        undoFixtureCell(record);
    });
    if (actionName) undo->setActionName(*actionName);
  }
  if (hooks.updateUndoButtons) hooks.updateUndoButtons();
}

// Replays a record through the ordinary store and delete methods. A record that lacks the type,
// key or data its kind needs changes no scene or preset.
void FixtureCell::undoFixtureCell(const Value& undo) {
  if (isBackup()) return;
  const int kind = static_cast<int>(undo["undoAction"].intValue(0));
  const std::shared_ptr<const ZvCueType> constType = cueTypeOf(undo);
  const std::shared_ptr<ZvCueData> first = cueOf(undo["firstData"]);
  // Records without this entry leave the present snapshot as it is.
  if (const Value* pre = undo.find("preEditCueData")) preEditCueData_ = cueOf(*pre);
  // The records keep the type as it was registered.
  const std::shared_ptr<ZvCueType> type = constType ? std::make_shared<ZvCueType>(*constType) : nullptr;
  const auto& hooks = GetCueModelHooks();
  switch (kind) {
    case kUndoPresetStored:
      if (type && type->presetText()) deletePreset(*type->presetText());
      break;
    case kUndoPresetDeleted:
    case kUndoPresetChanged:
      // Stored without merging, so parameters added since the record was made do not survive.
      if (type && first) setCueData(first, type, false);
      break;
    case kUndoSceneStored: {
      if (!type || !type->sceneKey()) break;
      std::shared_ptr<DScene> dummy = DScene::dummySceneWithKey(type->sceneKey());
      if (!dummy) break;
      deleteScene(*dummy);
      // For other scenes the deletion is the whole undo; the rest brings back edit flags and picks
      // what to recall.
      if (*type->sceneKey() != manualKey()) break;
      undoApplyEdits(undo);
      if (const std::string* name = undo["sceneName"].asString()) dummy->setName(*name);
      if (const std::string* last = undo["lastRecalledScene"].asString()) {
        const uint64_t lastKey = std::strtoull(last->c_str(), nullptr, 10);
        if (hooks.setLastRecalledSceneKey) hooks.setLastRecalledSceneKey(lastKey);
        if (hooks.setSceneToRecall) hooks.setSceneToRecall(DScene::dummySceneWithKey(*last));
      } else if (preEditCueData_) {
        const bool single = hooks.firstAndOnlySelectedSceneInTable && hooks.firstAndOnlySelectedSceneInTable();
        const uint64_t last = hooks.lastRecalledSceneKey ? hooks.lastRecalledSceneKey() : 0;
        if ((!single || last == 0 || last == kManualChangeSceneID) && hooks.setSceneToRecall)
          hooks.setSceneToRecall(dummy);
      }
      break;
    }
    case kUndoSceneDeleted:
    case kUndoSceneChanged: {
      if (!type || !type->sceneKey() || !first) break;
      // Flags are restored before the data, so a record registered while setCueData runs saves
      // these and not leftovers.
      if (*type->sceneKey() == manualKey()) undoApplyEdits(undo);
      std::shared_ptr<DScene> dummy = DScene::dummySceneWithKey(type->sceneKey());
      if (!dummy) break;
      if (const std::string* name = undo["sceneName"].asString()) dummy->setName(*name);
      // addCueUndo reads this pair, so it must enclose the store and be cleared right after;
      // otherwise later edits would be tied to this scene.
      isUndoing_ = true;
      isUndoingScene_ = *type->sceneKey();
      if (hooks.setSceneToRecall) hooks.setSceneToRecall(dummy);
      setCueData(first, ZvCueType::scene(*dummy), false);
      isUndoing_ = false;
      isUndoingScene_.reset();
      break;
    }
    default:
      VLogFormat(0x80, "undoFixtureCell %s\n", describeUndo(undo).c_str());
      break;
  }
}

}  // namespace zelo
