// A cell's cue storage and scene editing: the live values as cue records,
// storing records as scenes, presets and time cues (with merge and undo),
// merging and filtering records, scene updates by drag type, reads of stored
// values, layer swaps, media library items and the drag of a cue.
//
// Main thread. Writes into the play thread's copy of the scenes and into the
// presets take the play-thread lock.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "console/VLog.h"
#include "core/KeyedArchive.h"
#include "core/StringFormat.h"
#include "core/UndoManager.h"
#include "show/CueRecordBytes.h"
#include "show/FixtureCell.h"
#include "show/ParamScale.h"
#include "show/Scene.h"
#include "show/ZvUndoManager.h"

namespace zelo {

namespace {

constexpr int kLogError = 2;
constexpr int kLogSupport = 0x80;
constexpr uint32_t kPbRecallNoPresetLinks = 0x400006;
constexpr uint32_t kPbRecallPlain = 6;
constexpr int kPlaySpeedScaleKind = 5;
constexpr int kDualIndependentProfile = 7;
// Written as "PivotTime" by dragCopyOfCue when the dragged dictionary has none.
constexpr double kNoPivotTime = 5e9;

std::string sceneKeyOf(uint64_t id) { return std::to_string(id); }

// The first value record of ident in a record, if any.
std::optional<std::span<const uint8_t>> recordForIdent(std::span<const uint8_t> cue, int ident) {
  // The span points into the given cue, so it may be used only while that record is alive.
  // Returning false from the walk stops it at the first match.
  std::optional<std::span<const uint8_t>> found;
  WalkCueRecord(cue, [&](std::span<const uint8_t> r) {
    if (CueRecordControlIdent(r) != ident) return true;
    found = r;
    return false;
  });
  return found;
}

std::unique_lock<std::recursive_mutex> lockIf(std::recursive_mutex* m) {
  // Without a mutex the returned lock owns nothing, so callers need no separate path for cells
  // that have no play-thread lock. The mutex is recursive, so a thread that already holds it can
  // take it again.
  return m ? std::unique_lock<std::recursive_mutex>(*m) : std::unique_lock<std::recursive_mutex>();
}

bool undoManagerReplaying() {
  const UndoManager* undo = ZvUndoManager::applicationUndoManager();
  return undo && (undo->isUndoing() || undo->isRedoing());
}

// Every dialog of this file says once per run that it was shown.
bool gDualIndependentNoteShown = false;

}  // namespace

std::shared_ptr<ZvCueData> FixtureCell::storedScene(const std::string& key) const {
  // Looks the scene up without creating "ScenesMain", unlike scenesDictionary.
  const Value* scenes = fixdata_->find("ScenesMain");
  return StoredCueCopy(scenes ? scenes->find(key) : nullptr);
}

// ---- Live values as cue records ----

std::shared_ptr<ZvCueData> FixtureCell::getCueStoreData(uint32_t flags) const { return getCueStoreData(flags, defaultFF_); }

// Packs the controls that pass the filter, in the order of controlList_. A control that packs to
// zero bytes is left out. Idents above 255 are skipped because the filter has no bits for them.
std::shared_ptr<ZvCueData> FixtureCell::getCueStoreData(uint32_t flags, const DFuncFilter& filter) const {
  CueRecordBuilder out(zvFixId_);
  uint8_t buffer[kCuePackBufferBytes];
  for (CueValueController* c : controlList_) {
    if (c->controlIdent > 255 || !filter.Test(static_cast<uint32_t>(c->controlIdent))) continue;
    const size_t n = c->PackCueValue(buffer, sizeof buffer, flags);
    if (n) out.append({buffer, n});
  }
  return out.finishOrNull();
}

// ---- Storing ----

std::shared_ptr<ZvCueData> FixtureCell::setCueData(const std::shared_ptr<ZvCueData>& data,
                                                   const std::shared_ptr<ZvCueType>& type, bool merge) {
  // Returns the record that was there before, so null can mean a refused call as well as a first
  // store. Validation and translation come first, then the old record, the merge, the undo entry
  // and finally the write.
  if (isBackup() || !data || !type || !type->key()) return nullptr;
  std::shared_ptr<ZvCueData> d = data;
  if (!CueRecordIsValid(d->span())) return nullptr;
  if (CueFixtureID(d->span()) != zvFixId_) {
    // Another fixture's record: each value goes to our parameter of the same
    // class, keeping its type bits.
    CueRecordBuilder translated(zvFixId_);
    std::vector<uint8_t> copy;
    WalkCueRecord(d->span(), [&](std::span<const uint8_t> r) {
      // The record's class is looked up in paramInfo_ to find our own ident. Values without a
      // counterpart are dropped, and if none is left nothing is stored.
      const uint32_t ident = paramInfo_.IDForIdent(static_cast<uint32_t>(CueRecordClass(r)));
      if (ident == 0 || ident > static_cast<uint32_t>(kMaxControlIdent)) return true;
      copy.assign(r.begin(), r.end());
      // The second word holds the ident in its upper 11 bits and type bits in the lower 5. With
      // ident 18 and type bits 3 it becomes 0x0243, written low byte first as 0x43 and 0x02.
      const uint16_t word1 = static_cast<uint16_t>((ident << 5) | (CueWord(r, 1) & 0x1F));
      copy[2] = static_cast<uint8_t>(word1 & 0xFF);
      copy[3] = static_cast<uint8_t>(word1 >> 8);
      translated.append(copy);
      return true;
    });
    d = translated.finishOrNull();
    if (!d) return nullptr;
  }

  const std::string key = *type->key();
  const bool manual = type->sceneKey() && key == sceneKeyOf(kManualChangeSceneID);
  std::shared_ptr<ZvCueData> old;
  if (type->isScene()) {
    old = storedScene(key);
    // For a manual change, undo goes back to the reference scene if the hook names one. While undo
    // or redo is replaying, the record really stored must be used instead. The record chosen here
    // is also the base of a merge and the return value.
    if (manual && old && !undoManagerReplaying()) {
      const auto& ref = GetCueModelHooks().manualUndoRefSceneKey;
      const uint64_t refKey = ref ? ref() : 0;
      if (refKey != 0) old = storedScene(sceneKeyOf(refKey));
    }
  } else if (type->isPreset()) {
    const Value* presets = fixdata_->find("Presets");
    old = StoredCueCopy(presets ? presets->find(key) : nullptr);
  }

  // Despite their names, the two kinds serve scenes and time cues too. They tell a first store
  // from a change. For a time cue old stays null, so merge has no effect and the kind is the first
  // one.
  int kind = kUndoPresetStored;
  if (old) {
    if (merge) d = mergeCueData(d.get(), old.get());
    kind = kUndoPresetChanged;
  }
  // Recorded after the merge so that the undo entry has the final record, not just the incoming
  // part.
  addCueUndo(kind, type, old, d);

  {
    // Held over both scene writes, so code that takes the same lock does not find the stored scene
    // and the play thread's copy differing.
    auto lock = lockIf(playthreadLock_);
    if (type->isScene()) {
      if (Dictionary* scenes = scenesDictionary()) (*scenes)[key] = CueAsStoredValue(*d);
      fixscenesPlaythread_[key] = CueAsStoredValue(*d);
    } else if (type->isTime()) {
      if (fixdata_->isDictionary()) {
        Value* list = fixdata_->find("CueLists");
        if (!list || !list->isDictionary()) {
          fixdata_->set("CueLists", Value(Dictionary{}));
          list = fixdata_->find("CueLists");
        }
        list->set(key, CueAsStoredValue(*d));
      }
    } else if (Dictionary* presets = presetsDictionary()) {
      // A preset holds plain values, so links to other presets are removed before it is written.
      // If that leaves no record, the stored preset stays as it was.
      std::shared_ptr<ZvCueData> plain = d->cueByRemovingPresetReferences();
      if (plain) (*presets)[key] = CueAsStoredValue(*plain);
    }
    // The manual-change scene is left out of the index rebuild.
    if (!manual) buildCueIndex();
  }
  return old;
}

// The newer record wins for each parameter both have. Older values 3=10 and 5=20 with newer 5=99
// and 8=1 give 3=10, 5=99 and 8=1. If only one record is valid, a copy of it is returned, and null
// if neither is.
std::shared_ptr<ZvCueData> FixtureCell::mergeCueData(const ZvCueData* newer, const ZvCueData* older) const {
  if (isBackup()) return nullptr;
  const bool newValid = newer && CueRecordIsValid(newer->span());
  const bool oldValid = older && CueRecordIsValid(older->span());
  if (!newValid) return oldValid ? older->copy() : nullptr;
  if (!oldValid) return newer->copy();
  const DFuncFilter inNew = filterForCue(newer);
  CueRecordBuilder out(zvFixId_);
  WalkCueRecord(older->span(), [&](std::span<const uint8_t> r) {
    const int ident = CueRecordControlIdent(r);
    // Idents above 255 cannot be in the filter, so the older record's values for them are kept.
    if (ident > 255 || !inNew.Test(static_cast<uint32_t>(ident))) out.append(r);
    return true;
  });
  WalkCueRecord(newer->span(), [&](std::span<const uint8_t> r) {
    out.append(r);
    return true;
  });
  return out.finish();
}

// Mode 1 removes the filter's parameters and other modes keep only those. For a cue with 3, 5 and
// 8 and a filter with 3, mode 1 gives 5 and 8, and mode 0 gives 3. Callers take null to mean that
// nothing is left.
std::shared_ptr<ZvCueData> FixtureCell::filterCue(const ZvCueData* cue, const DFuncFilter* filter, int mode) const {
  if (isBackup() || !cue || !CueRecordIsValid(cue->span())) return nullptr;
  // A missing filter acts as an empty one: mode 1 then removes nothing by filter, and the other
  // modes keep nothing.
  const DFuncFilter f = filter ? *filter : DFuncFilter{};
  const bool own = CueFixtureID(cue->span()) == zvFixId_;
  // The filter speaks of our controls and says nothing about another fixture's idents. Such a cue
  // passes only in mode 1, where its values are kept except for ident 0.
  if (mode != 1 && !own) return nullptr;
  CueRecordBuilder out(zvFixId_);
  WalkCueRecord(cue->span(), [&](std::span<const uint8_t> r) {
    const int ident = CueRecordControlIdent(r);
    if (ident == 0) return true;
    bool keep = false;
    if (mode == 1) {
      keep = !own || ident > 255 || !f.Test(static_cast<uint32_t>(ident));
    } else {
      // A value is kept only if this cell has a controller for it, which mode 1 does not ask for.
      keep = ident <= 255 && ident <= controllersMaxIndex_ && controllers_[static_cast<size_t>(ident)] &&
             f.Test(static_cast<uint32_t>(ident));
    }
    if (keep) out.append(r);
    return true;
  });
  return out.finishOrNull();
}

std::shared_ptr<ZvCueData> FixtureCell::filterCueUsingCue(const ZvCueData* cue, const ZvCueData* filterCue,
                                                          int mode) const {
  const DFuncFilter f = filterForCue(filterCue);
  // The parameter filterCue hides the method of the same name, so the call needs "this". A null
  // filter cue, or one of another fixture, gives an empty filter.
  return this->filterCue(cue, &f, mode);
}

std::shared_ptr<ZvCueData> FixtureCell::filterCueForParam(const std::shared_ptr<ZvCueData>& cue, bool forParam,
                                                          int mode) const {
  if (isBackup() || !cue || !CueRecordIsValid(cue->span())) return nullptr;
  const bool own = CueFixtureID(cue->span()) == zvFixId_;
  // Returns the same shared record and not a copy, so a caller must not change it in place.
  if (!forParam && own) return cue;
  CueRecordBuilder out(zvFixId_);
  WalkCueRecord(cue->span(), [&](std::span<const uint8_t> r) {
    const bool isParamID = paramInfo_.MatchID(static_cast<uint32_t>(CueRecordControlIdent(r))) != 0;
    // Mode 1 drops our values that paramInfo_ matches and keeps another fixture's values whole.
    // Other modes keep only our matching values, so another fixture's cue gives nothing.
    const bool keep = mode == 1 ? (!own || !isParamID) : (own && isParamID);
    if (keep) out.append(r);
    return true;
  });
  return out.finishOrNull();
}

// Builds a record from the edited values of the controls in the filter. Each is packed against its
// record in oldCue; if that gives no bytes, its record in the default cue is tried. A control with
// neither is left out.
std::shared_ptr<ZvCueData> FixtureCell::applyEditsFrom(const DFuncFilter* filter, const ZvCueData* oldCue) {
  if (isBackup() || !filter) return nullptr;
  CueRecordBuilder out(zvFixId_);
  uint8_t buffer[kCuePackBufferBytes];
  const int bound = std::min(controllersMaxIndex_ + 1, 256);
  for (int i = 0; i < bound; ++i) {
    if (!filter->Test(static_cast<uint32_t>(i))) continue;
    CueValueController* c = controllers_[static_cast<size_t>(i)].get();
    if (!c) continue;
    size_t n = 0;
    if (oldCue && CueRecordIsValid(oldCue->span()))
      if (auto r = recordForIdent(oldCue->span(), i)) n = c->PackEditedValue(*r, buffer, sizeof buffer, 0);
    if (n == 0 && defaultCueData_)
      if (auto r = recordForIdent(defaultCueData_->span(), i)) n = c->PackEditedValue(*r, buffer, sizeof buffer, 0);
    if (n > 0) out.append({buffer, n});
  }
  return out.finishOrNull();
}

bool FixtureCell::cueHasDataFor(const ZvCueData* cue, std::span<const uint8_t> valueRecord) const {
  // The size is tested first because the ident is read from the record's bytes.
  if (isBackup() || !cue || valueRecord.size() < kCueValueRecordBytes) return false;
  return recordForIdent(cue->span(), CueRecordControlIdent(valueRecord)).has_value();
}

bool FixtureCell::canAcceptCue(const ZvCueData* data) const {
  // This is a quick test of the header length and fixture id. It does not check the value records,
  // which setCueData does through CueRecordIsValid.
  return !isBackup() && data && data->length() >= kCueHeaderBytes && CueFixtureID(data->span()) == zvFixId_;
}

// ---- Scene updates ----

void FixtureCell::updateScene(const DScene& scene, int32_t dragType, const Value& dict, bool createNew) {
  if (isBackup()) return;
  const std::shared_ptr<ZvCueType> type = ZvCueType::scene(scene);
  const std::string key = scene.key();
  std::shared_ptr<ZvCueData> old = storedScene(key);
  // A submaster update carries a 32-byte filter under this fixture's name. If it is missing, too
  // short or empty, nothing here is meant for this fixture. That return comes before
  // setUndoInProgress(true), so the flag is not left set.
  const bool sub = dict.contains("kSubmasterSceneUniqueID");
  DFuncFilter subFilter;
  if (sub) {
    if (const Data* bytes = dict[fixName_].asData(); bytes && bytes->size() >= 32)
      std::memcpy(subFilter.bytes(), bytes->data(), 32);
    if (subFilter == DFuncFilter{}) return;
  }
  const bool paramValues = dict.contains("kUpdateSceneParamValues");
  const auto& hooks = GetCueModelHooks();
  if (paramValues && hooks.setUndoInProgress) hooks.setUndoInProgress(true);

  // Both helpers prefer the stored scene. Without one, the first falls back to the live values and
  // the second to a copy of the defaults, which may be null.
  auto currentOrOld = [&] { return old ? old : getCueStoreData(0); };
  auto oldOrDefaults = [&] { return old ? old : (defaultCueData_ ? defaultCueData_->copy() : nullptr); };
  bool finished = false;
  switch (dragType) {
    case kDragCueData:
    case kDragCueDataToo:
      // A new scene starts from all live values, and the dropped cue is then merged over them.
      // Without this step it would hold only the dropped parameters.
      if (createNew && !old) setCueData(getCueStoreData(0), type, true);
      if (dict.isDictionary()) {
        if (const Value* byName = dict.find("CueDataByFixName")) {
          if (auto cue = StoredCueCopy(byName->find(fixName_))) setCueData(cue, type, true);
        } else {
          const std::string source = dict["Source"].stringValue();
          bool mine = source == fixName_;
          if (!mine && !source.empty()) {
            FixtureCell* from = hooks.fixtureWithName ? hooks.fixtureWithName(source) : nullptr;
            // As in updatePreset, a cue from a backup counts as ours when this cell is its
            // primary.
            mine = from && from->isBackup() && from->primaryServerCell() == this;
          }
          if (auto cue = mine ? StoredCueCopy(dict.find("SingleCueData")) : nullptr) setCueData(cue, type, true);
        }
      }
      break;
    // These drag types are known and change nothing in a scene. They are listed so that they do
    // not reach the default branch, which logs them as unrecognized.
    case 2:
    case 3:
    case 4:
    case 5:
    case 6:
    case 10:
    case 11:
      break;
    case kDragStoreCurrent:
    case kDragStoreCurrentToo:
      if (sub) {
        std::shared_ptr<ZvCueData> base = currentOrOld();
        // The record holds only parameters of the submaster's filter and replaces the stored
        // scene, whereas the other branch merges all live values into it.
        setCueData(applyEditsFrom(&subFilter, base.get()), type, false);
      } else {
        setCueData(getCueStoreData(0), type, true);
      }
      break;
    case kDragDeleteScene:
      deleteScene(scene);
      break;
    case kDragStoreEdits: {
      std::shared_ptr<ZvCueData> base = oldOrDefaults();
      setCueData(applyEditsFrom(sub ? &subFilter : &defaultFF_, base.get()), type, false);
      break;
    }
    case kDragStoreWithPresets:
    case kDragStoreEditsWithPresets: {
      // Op 0 finds which parameters of the scene are linked to presets, or of the defaults if
      // there is no scene. The touched ones among them are sent to their presets first, and then
      // the scene is stored.
      std::shared_ptr<ZvCueData> linked = old ? old : defaultCueData_;
      DFuncFilter links;
      const int result = linked ? processCueData(linked->span(), 0, 0, &links, nullptr, nullptr) : 0;
      if (result < -9) {
        VLogFormat(kLogError, "'update with presets' error %@", CueStreamErrorName(result).value_or(""));
        // Leaves through break and not return, so that setUndoInProgress(false) below still runs.
        finished = true;
        break;
      }
      const DFuncFilter touched = touchedParams();
      DFuncFilter both;
      bool any = false;
      for (int i = 0; i < 4; ++i) {
        // Works on 64 parameters at a time. With links 3 and 5 and touched 5 and 8, only 5
        // remains, and a submaster filter without 5 leaves none. When linked is null, links is
        // empty, so any stays false and linked is not dereferenced.
        both.mBits[i] = links.mBits[i] & touched.mBits[i] & (sub ? subFilter.mBits[i] : ~uint64_t{0});
        any = any || both.mBits[i] != 0;
      }
      if (any) processCueData(linked->span(), 1, 0, &both, nullptr, nullptr);
      if (dragType == kDragStoreWithPresets) {
        if (sub) {
          std::shared_ptr<ZvCueData> base = currentOrOld();
          setCueData(applyEditsFrom(&subFilter, base.get()), type, false);
        } else {
          setCueData(getCueStoreData(0), type, false);
        }
      } else {
        std::shared_ptr<ZvCueData> base = oldOrDefaults();
        setCueData(applyEditsFrom(sub ? &subFilter : &defaultFF_, base.get()), type, false);
      }
      break;
    }
    default:
      VLogFormat(kLogSupport, "unrecognized source drag type %d (with dest update Scene)", dragType);
      break;
  }
  if (paramValues && hooks.setUndoInProgress) hooks.setUndoInProgress(false);
  if (finished) return;

  // Named values are merged last, over whatever the drag type stored, and only if the scene exists
  // by then. An unknown name is logged and the remaining values are still written.
  if (paramValues && storedScene(key)) {
    ZvCueDataWriter writer(zvFixId_);
    if (const Dictionary* values = dict["kUpdateSceneParamValues"].asDictionary()) {
      for (const auto& [name, value] : *values) {
        std::string error;
        CueValueController* c = getControllerByName(name, &error);
        if (!c) {
          VLogFormat(kLogError, "'kUpdateSceneParamValues' paramName %@ not found!", name);
          continue;
        }
        writer.write(c->ValuePacker(), static_cast<float>(value.doubleValue(0)));
      }
    }
    if (auto cue = writer.terminate()) setCueData(cue, type, true);
  }

  // Comes after the stores above, because applyEditsFrom has to pack the edited values before a
  // new edit begins on these controls.
  if (sub) {
    const int bound = std::min(controllersMaxIndex_ + 1, 256);
    for (int i = 0; i < bound; ++i)
      if (subFilter.Test(static_cast<uint32_t>(i)))
        if (CueValueController* c = controllers_[static_cast<size_t>(i)].get()) c->BeginEdit();
  }
}

void FixtureCell::deleteScene(const DScene& scene) {
  if (isBackup()) return;
  const std::string key = scene.key();
  std::shared_ptr<ZvCueData> old = storedScene(key);
  // Deleting a scene that is not stored leaves no undo entry. Otherwise the copy goes to undo
  // first, and then the scene is removed from fixdata_ and from the play thread's copy, which
  // would otherwise still hold it.
  if (!old) return;
  addCueUndo(kUndoSceneDeleted, ZvCueType::scene(scene), old, nullptr);
  if (Dictionary* scenes = scenesDictionary()) scenes->erase(key);
  auto lock = lockIf(playthreadLock_);
  fixscenesPlaythread_.erase(key);
}

// Builds the dictionary that updateScene reads, one parameter per call. A dict or an entry of
// another type is replaced by an empty dictionary, so its former content is lost.
void FixtureCell::addEntryForUpdate(Value& dict, int dmxValue, const std::string& paramName) {
  if (!dict.isDictionary()) dict = Value(Dictionary{});
  Value* values = dict.find("kUpdateSceneParamValues");
  if (!values || !values->isDictionary()) {
    dict.set("kUpdateSceneParamValues", Value(Dictionary{}));
    values = dict.find("kUpdateSceneParamValues");
  }
  values->set(paramName, Value(static_cast<int64_t>(dmxValue)));
}

// ---- Reads of stored values ----

int FixtureCell::getDmxValueForScene(const std::string& paramName, const DScene& scene) {
  // A stored 0 and a missing value both read as 0. Callers that must tell them apart use
  // storedDmxValueForScene.
  return storedDmxValueForScene(paramName, scene).value_or(0);
}

std::optional<int> FixtureCell::storedDmxValueForScene(const std::string& paramName, const DScene& scene) {
  if (isBackup()) return std::nullopt;
  std::string error;
  CueValueController* c = getControllerByName(paramName, &error);
  std::shared_ptr<ZvCueData> stored = storedScene(scene.key());
  if (!c || !stored) return std::nullopt;
  // Scan op 3 takes the wanted control from "ID" and adds "value" only if it finds a record. The
  // absence of "value" therefore means not stored, and the scan's result code is not needed.
  Value mining(Dictionary{{"ID", Value(static_cast<int64_t>(c->controlIdent))}});
  processCueData(stored->span(), 3, 0, nullptr, nullptr, &mining);
  if (!mining.find("value")) return std::nullopt;
  return static_cast<int>(mining["value"].intValue(0));
}

// The media number of the scene's clip, library x 256 + file, as scenes
// and the playback count it.
int FixtureCell::getFilenumForScene(const DScene& scene) {
  // Library 2 and file 17 give 2 x 256 + 17 = 529. A part that is not stored counts as 0.
  return getDmxValueForScene("Library", scene) * 256 + getDmxValueForScene("File", scene);
}

float FixtureCell::getPlayspeedForScene(const DScene& scene) {
  const int dmx = getDmxValueForScene("Play Speed", scene);
  // The speed is taken from the text shown for the value. strtof reads the number at its start and
  // ignores what follows; if there is no text the speed is 0.
  const std::optional<std::string> text = FormatParamValueForScaleKind(kPlaySpeedScaleKind, false, false, nullptr, dmx);
  return text ? std::strtof(text->c_str(), nullptr) : 0.0f;
}

int FixtureCell::getDmxValueForController(const std::string& paramName) const {
  if (isBackup()) return 0;
  std::string error;
  const CueValueController* c = getControllerByName(paramName, &error);
  return c ? c->CurrentValue() : 0;
}

int FixtureCell::valueForControlIdent(int ident, int zvFixId) const {
  // Returns -1 for another fixture, an ident out of range or an empty slot, because 0 is a real
  // value.
  if (zvFixId != zvFixId_ || ident < 0 || ident > controllersMaxIndex_) return -1;
  const CueValueController* c = controllers_[static_cast<size_t>(ident)].get();
  return c ? c->CurrentValue() : -1;
}

// ---- Layer swaps ----

bool FixtureCell::swapLayerShowData(int tag) {
  if (isBackup() || !isLayer()) return false;
  FixtureCell* parent = parentCell();
  // Tags start at 14 here, so tag 16 is offset 2 among the layers and is shown as layer 3 (tag -
  // 13). firstLayerSibling() skips the parent's children that come before the layers.
  FixtureCell* other = parent ? parent->cellChild(firstLayerSibling() + tag - 14) : nullptr;
  if (!other || other == this || !other->fixdata_->isDictionary() || !fixdata_->isDictionary()) return false;
  const auto& hooks = GetCueModelHooks();
  const std::string text = StringWithFormat(
      "Swapping layer %d with layer %d.\n\n'Swap Show Data' will swap all show data stored for the two layers.\n * "
      "CANNOT undo 'Swap Show Data'!",
      layerNumOneBased(), tag - 13);
  const int answer =
      hooks.runAlert ? hooks.runAlert("Swap Show Data With Layer", text, {"Swap Show Data", "Cancel"}) : -1;
  if (answer != 0) return false;
  // Both sets of live values are taken before any data moves, since the reloads and recalls below
  // work on the same cells.
  std::shared_ptr<ZvCueData> mine = getCueStoreData(0);
  std::shared_ptr<ZvCueData> theirs = other->getCueStoreData(0);
  {
    auto lock = lockIf(playthreadLock_);
    for (const char* key : {"ScenesMain", "CueLists", "Presets"}) {
      // Both values are copied before either is written, as the first set would otherwise
      // overwrite the data the second one needs.
      Value a = (*fixdata_)[key];
      Value b = (*other->fixdata_)[key];
      fixdata_->set(key, std::move(b));
      other->fixdata_->set(key, std::move(a));
    }
  }
  loadShowData();
  other->loadShowData();
  // Each layer takes the other's live values; the records carry the other
  // fixture's id only when the two differ, which layers never do.
  if (theirs) executeData(theirs.get(), kPbRecallPlain);
  if (mine) other->executeData(mine.get(), kPbRecallPlain);
  // The swap has no undo entry of its own. Older entries refer to the data as it lay before the
  // swap, so they are discarded with it.
  if (hooks.recordChangeDoneAndDiscardUndoBuffer) hooks.recordChangeDoneAndDiscardUndoBuffer();
  return true;
}

// Swaps only the live values of two layers and leaves their stored scenes, cue lists and presets
// alone. Without the isInSceneMode hook the swap is allowed.
bool FixtureCell::swapLayerData(int tag) {
  if (isBackup() || !isLayer()) return false;
  const auto& hooks = GetCueModelHooks();
  if (hooks.isInSceneMode && !hooks.isInSceneMode()) return false;
  FixtureCell* parent = parentCell();
  // Tags start at 11 here, not at 14 as in swapLayerShowData: tag 11 is the first layer and tag 13
  // the third.
  FixtureCell* other = parent ? parent->cellChild(firstLayerSibling() + tag - 11) : nullptr;
  if (!other || other == this) return false;
  if (hooks.prepareForApplyEdits) hooks.prepareForApplyEdits();
  // Both records must be taken before the first recall. Otherwise the other layer would receive
  // the values it has just given away.
  std::shared_ptr<ZvCueData> mine = getCueStoreData(0);
  std::shared_ptr<ZvCueData> theirs = other->getCueStoreData(0);
  if (theirs) executeData(theirs.get(), kPbRecallNoPresetLinks);
  if (mine) other->executeData(mine.get(), kPbRecallNoPresetLinks);
  if (hooks.applyEdits) hooks.applyEdits(std::nullopt);
  return true;
}

// ---- Media library items ----

std::shared_ptr<ZvCueData> FixtureCell::cueDataForRawMediaLibItem(const Value& item, const std::string& paramName) {
  if (isBackup()) return nullptr;
  const auto& hooks = GetCueModelHooks();
  std::string error;
  CueValueController* c = getControllerByName(paramName, &error);
  // The lookup's error text goes to the status line, and the null result makes recallPaletteItem
  // stop without a recall.
  if (!c) {
    if (!error.empty() && hooks.showStatusText) hooks.showStatusText(error, "yellow");
    return nullptr;
  }
  const int folder = static_cast<int>(item["folder"].intValue(0));
  const int file = static_cast<int>(item["file"].intValue(0));
  ZvCueDataWriter writer(zvFixId_);
  if (c->valueType == kCueValueTime) {
    // A time value has no media number.
  } else if (c->valueType == kCueValueLibraryFile) {
    // Shown at most once per run, for folder 255 with files 101 to 249 on a dual independent
    // profile. The flag is set before the alert, so it counts as shown even without an alert hook.
    if (!gDualIndependentNoteShown && folder == 255 && file > 100 && file <= 249 &&
        patchedZeloProfileType_ == kDualIndependentProfile) {
      gDualIndependentNoteShown = true;
      if (hooks.runAlert)
        hooks.runAlert("Dual Independent mode",
                       "Note (Dec. 2011), when using relay layers in Dual Independent mode be aware that Layer "
                       "numbers are interleaved in this fashion:\nfor Screen 1 (Left), layers 1-6 are remapped as "
                       "layers 1,3,5,7,9,11.\nfor Screen 2 (Right), layers 1-6 are remapped as layers 2,4,6,8,10,12",
                       {"OK"});
    }
    // Folder and file form one media number: folder 3 and file 20 give 788.
    writer.write(c->ValuePacker(), static_cast<float>(file + folder * 256));
  } else if (paramName == "Object Library") {
    // Here folder and file go to two separate controls. If there is no "Object" control, only the
    // folder is written.
    writer.write(c->ValuePacker(), static_cast<float>(folder));
    if (CueValueController* object = getControllerByName("Object", &error))
      writer.write(object->ValuePacker(), static_cast<float>(file));
  } else {
    // Other controls take only the file number, and the folder is ignored.
    writer.write(c->ValuePacker(), static_cast<float>(file));
  }
  return writer.terminate();
}

void FixtureCell::recallPaletteItem(const Value& item, const std::string& paramName, uint32_t pbmode) {
  if (isBackup()) return;
  std::shared_ptr<ZvCueData> cue = StoredCueCopy(item.find("SingleCueData"));
  // Stored cue data takes precedence, and the raw item is used only when there is none.
  const bool mediaItem = !cue && item.contains("RawMediaLibItem");
  if (mediaItem) cue = cueDataForRawMediaLibItem(item["RawMediaLibItem"], paramName);
  if (!cue) return;
  std::shared_ptr<ZvCueData> stored = getCueStoreData(0);
  // The live record serves only as a list of parameters: mode 0 keeps the cue's values for
  // controls that the cell can store at present. Its values are not used.
  std::shared_ptr<ZvCueData> filtered = filterCueUsingCue(cue.get(), stored.get(), 0);
  executeCueEvent(filtered.get(), kTCValInvalid, 0, pbmode);
  if (mediaItem) {
    std::string error;
    // Runs after the recall because the labels depend on the range that now holds the control's
    // value. With send set, the next effect may be switched on as well.
    if (CueValueController* c = getControllerByName(paramName, &error); c && c->hasActiveSetMods)
      updateActiveSetMods(c, true);
  }
}

// ---- Dragging a cue ----

bool FixtureCell::dragCopyOfCue(Value& dict, const std::optional<CueDragOrigin>& view, bool multiTCdrag,
                                const RgbaImage* image, Data* pasteboard) {
  // Adds the drag's keys to dict, archives it and starts the drag if a view is given. The
  // dictionary is changed in place, and its title comes from the kind of cue it holds.
  if (isBackup() || !dict.isDictionary()) return false;
  std::string title;
  if (multiTCdrag) {
    title = "Multiple cues";
  } else if (auto cue = StoredCueCopy(dict.find("SingleCueData"))) {
    bool have = false;
    WalkCueRecord(cue->span(), [&](std::span<const uint8_t> r) {
      UnpackedCue v;
      UnpackCueValue(v, CueRecordCursor{r, 0, 0, -1, 0, 0});
      const int ident = CueRecordControlIdent(r);
      const std::string name = nameForControl(ident);
      title = name.empty() ? StringWithFormat("%d: %d", ident, static_cast<int>(v.value))
                           : StringWithFormat("%@: %d", name, static_cast<int>(v.value));
      have = true;
      // The first value alone gives the title, so the walk stops here. Control 12 at 127.6 gives
      // its name and 127, or "12: 127" if it has no name. A cue without values is not dragged.
      return false;
    });
    if (!have) return false;
  } else if (dict.contains("FadeInTime") || dict.contains("FadeOutTime")) {
    title = dict["CueDescription"].stringValue();
  } else {
    return false;
  }
  dict.set("Title", Value(title));
  dict.set("ToolTip", Value(fixName_));
  dict.set("FixID", Value(static_cast<int64_t>(zvFixId_)));
  dict.set("ZvDragDataType", Value(static_cast<int64_t>(multiTCdrag ? 2 : 1)));
  dict.set("kControlSaveTiming", Value(std::string("1")));
  if (!dict.contains("PivotTime")) {
    dict.set("PivotTime", Value(kNoPivotTime));
    dict.set("CueCount", Value(int64_t{0}));
  }
  // Archived after the last key is set, since the archive and not dict goes to the pasteboard and
  // the drag hook.
  std::optional<Data> archive = ArchivedDataFromObject(dict);
  if (!archive) return false;
  if (pasteboard) *pasteboard = *archive;
  // Without a view the call only fills the pasteboard and succeeds. With a view but no image it
  // fails, though the pasteboard has been written by then.
  if (!view) return true;
  if (!image) return false;
  // Moves the point by half the image's height, in the direction the view counts. For y = 100 and
  // a height of 40 this is 120 in a flipped view and 80 otherwise.
  const double y = view->flipped ? view->y + image->height / 2.0 : view->y - image->height / 2.0;
  const auto& hooks = GetCueModelHooks();
  if (hooks.startCueDrag) hooks.startCueDrag(*this, *archive, *image, view->x, y);
  return true;
}

std::optional<Value> FixtureCell::cueDragFromPasteboard(std::span<const uint8_t> bytes) {
  // Only cue data comes by drag: no other class of ours is made from it.
  RegisterShowArchiveClasses();
  // The local registry knows the one class, so the shared registry's other classes are not
  // available to this archive. The decoder is borrowed from the shared registry, which is why the
  // registration call has to come first.
  ArchiveClassRegistry registry;
  registry.registerClass("ZvCueData", ArchiveClassRegistry::shared().decoder("ZvCueData"));
  std::optional<Value> v = UnarchivedObjectFromData(bytes, registry);
  // Data that does not decode, or whose top level is not a dictionary, gives nothing.
  if (!v || !v->isDictionary()) return std::nullopt;
  return v;
}

}  // namespace zelo
