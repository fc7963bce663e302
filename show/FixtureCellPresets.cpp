// A cell's presets (named value sets that scenes link to), the parameter
// filters that restrict recalls and edits, and the cue-data scan the preset
// and scene operations share.
#include <algorithm>
#include <cstring>

#include "console/VLog.h"
#include "core/UndoManager.h"
#include "show/CueRecordBytes.h"
#include "show/FixtureCell.h"
#include "show/Scene.h"
#include "show/ValueEditEvent.h"
#include "show/ZvUndoManager.h"

namespace zelo {

namespace {

// Preset numbers run from 1 to 4094, both ends included. Zero is kept for "no preset":
// LinkPreset(0) removes a link, and recallPreset sends 0 for a number outside the range.
constexpr int kFirstPreset = 1;
constexpr int kLastPreset = 4094;
constexpr int kLogError = 2;
constexpr uint32_t kPbPresetPush = 6;

bool validPreset(int n) { return n >= kFirstPreset && n <= kLastPreset; }

// The key is the plain decimal number, so preset 7 is stored under "7". Stores, reads and
// deletions must build it the same way or they miss the entry.
std::string presetKey(int n) { return std::to_string(n); }

}  // namespace

// Creates the dictionary on first use and replaces a "Presets" value of another type. The second
// find is needed because set puts in a new value that the earlier pointer does not refer to. Null
// comes back only when fixdata_ itself is not a dictionary.
Dictionary* FixtureCell::presetsDictionary() {
  if (!fixdata_->isDictionary()) return nullptr;
  Value* presets = fixdata_->find("Presets");
  if (!presets || !presets->isDictionary()) {
    fixdata_->set("Presets", Value(Dictionary{}));
    presets = fixdata_->find("Presets");
  }
  return presets->asDictionary();
}

// Works as presetsDictionary does, creating "ScenesMain" when it is absent or of another type.
// Reads that must not change fixdata_ go through storedScene instead.
Dictionary* FixtureCell::scenesDictionary() {
  if (!fixdata_->isDictionary()) return nullptr;
  Value* scenes = fixdata_->find("ScenesMain");
  if (!scenes || !scenes->isDictionary()) {
    fixdata_->set("ScenesMain", Value(Dictionary{}));
    scenes = fixdata_->find("ScenesMain");
  }
  return scenes->asDictionary();
}

// Being const, this looks the preset up without creating the dictionary. A number out of range
// gives null, which lets callers such as copyPreset pass an unchecked source number.
std::shared_ptr<ZvCueData> FixtureCell::presetDataForPresetID(int n) const {
  if (!validPreset(n)) return nullptr;
  const Value* presets = fixdata_->find("Presets");
  return StoredCueCopy(presets ? presets->find(presetKey(n)) : nullptr);
}

// False means the drop was refused: a backup cell, a bad number or another drag type. A drop that
// holds nothing for this fixture still returns true and changes nothing. The data may be a
// dictionary of cues by fixture name, a single cue with its source, or a bare cue record.
bool FixtureCell::updatePreset(int n, int dragType, const Value& data) {
  if (isBackup() || !validPreset(n) || (dragType != kDragCueDataToo && dragType != kDragCueData)) return false;
  std::shared_ptr<ZvCueData> cue;
  if (data.isDictionary()) {
    if (const Value* byName = data.find("CueDataByFixName")) {
      cue = StoredCueCopy(byName->find(fixName_));
    } else {
      const std::string source = data["Source"].stringValue();
      bool mine = source == fixName_;
      // A cue from another fixture is accepted only when that fixture is a backup whose primary is
      // this cell. Without the lookup hook, only a cue from this fixture itself passes.
      if (!mine && !source.empty()) {
        const auto& lookup = GetCueModelHooks().fixtureWithName;
        FixtureCell* from = lookup ? lookup(source) : nullptr;
        mine = from && from->isBackup() && from->primaryServerCell() == this;
      }
      if (mine) cue = StoredCueCopy(data.find("SingleCueData"));
    }
  } else {
    cue = StoredCueCopy(&data);
  }
  if (!cue) return true;
  setCueData(cue, ZvCueType::preset(presetKey(n)), true);
  // The filter comes from the dropped cue and not from the merged preset. If the preset held 3 and
  // 5 and the drop holds 5, only control 5 is linked here.
  const DFuncFilter linked = filterForCue(cue.get());
  // A DFuncFilter has 256 bits, so the loop stops at 255 even when controllersMaxIndex_ is larger.
  // With a maximum index of 300 the bound is 256; with 40 it is 41.
  for (int i = 0; i < std::min(controllersMaxIndex_ + 1, 256); ++i)
    if (linked.Test(static_cast<uint32_t>(i)))
      if (CueValueController* c = controllers_[static_cast<size_t>(i)].get()) c->LinkPreset(static_cast<uint16_t>(n));
  return true;
}

void FixtureCell::recallPreset(int n, uint32_t pbmode, const DFuncFilter* filter) {
  if (isBackup()) return;
  std::shared_ptr<ZvCueData> cue = presetDataForPresetID(n);
  pbmode |= kPbPresetRecall;
  // In filterCue, mode 1 removes the filter's parameters and other modes keep only those. The play
  // mode is passed on as that mode, with the recall bit already set. Without a filter the whole
  // preset is recalled.
  if (cue && filter) cue = filterCue(cue.get(), filter, static_cast<int>(pbmode));
  // A missing preset recalls an empty cue.
  executeCueEvent(cue.get(), kTCValInvalid, static_cast<uint16_t>(validPreset(n) ? n : 0), pbmode);
}

void FixtureCell::deletePreset(const std::string& key) {
  if (isBackup()) return;
  Dictionary* presets = presetsDictionary();
  if (!presets) return;
  auto it = presets->find(key);
  if (it == presets->end()) return;
  // The copy must be made before the erase, since it becomes the undo record. A key that is not
  // stored has returned by now, so it leaves no undo entry.
  std::shared_ptr<ZvCueData> old = StoredCueCopy(&it->second);
  addCueUndo(kUndoPresetDeleted, ZvCueType::preset(key), old, nullptr);
  {
    // A default-constructed lock holds no mutex, so a cell without playthreadLock_ runs the same
    // block unlocked. The dictionary is fetched again under the lock rather than using the pointer
    // taken before addCueUndo.
    std::unique_lock<std::recursive_mutex> lock;
    if (playthreadLock_) lock = std::unique_lock(*playthreadLock_);
    presets = presetsDictionary();
    if (presets) presets->erase(key);
  }
  updatePresetsDefined();
}

// Removes some parameters from a preset. If it holds 3, 5 and 8 and the filter has 3 and 8, mode 1
// leaves 5, which is stored without merging because a merge would bring 3 and 8 back. If nothing
// is left, the preset itself is deleted.
void FixtureCell::deletePresetParams(int n, DFuncFilter filter) {
  if (isBackup()) return;
  std::shared_ptr<ZvCueData> preset = presetDataForPresetID(n);
  if (!preset) return;
  unlinkFromPreset(n, filter, preset);
  std::shared_ptr<ZvCueData> rest = filterCue(preset.get(), &filter, 1);
  if (rest) {
    setCueData(rest, ZvCueType::preset(presetKey(n)), false);
  } else {
    deletePreset(presetKey(n));
  }
}

void FixtureCell::unlinkFromPreset(int n, DFuncFilter filter, const std::shared_ptr<ZvCueData>& oldData) {
  if (isBackup()) return;
  // With the preset's old data, a control must be in both the filter and that data. Without it,
  // check equals filter and the controls in the filter lose their link, whichever preset it names.
  const DFuncFilter check = oldData ? filterForCue(oldData.get()) : filter;
  const int bound = std::min(controllersMaxIndex_ + 1, 256);
  for (int i = 0; i < bound; ++i) {
    const uint32_t ident = static_cast<uint32_t>(i);
    if (!filter.Test(ident) || !check.Test(ident)) continue;
    CueValueController* c = controllers_[static_cast<size_t>(i)].get();
    if (!c) continue;
    // Only the low 15 bits of the link are the preset number here, so a link of 0x8005 matches
    // preset 5. A control linked to another preset keeps its link unless n is 0 or no old data was
    // given.
    if (!oldData || n == 0 || (c->PresetLink() & 0x7FFF) == n) c->LinkPreset(0);
  }
}

// Rewrites the given scenes so that values linked to preset n become plain values. The preset must
// still be stored at that point for its values to go in; otherwise the values already in the scene
// are kept. The manual-change and reserved scenes are left out.
void FixtureCell::autoUnlinkFromPreset(int n, const std::vector<std::string>& sceneKeys) {
  if (isBackup() || !validPreset(n)) return;
  for (const std::string& key : sceneKeys) {
    if (key == std::to_string(kManualChangeSceneID) || key == std::to_string(kReservedSceneID1)) continue;
    std::shared_ptr<ZvCueData> scene = storedScene(key);
    if (!scene) continue;
    std::shared_ptr<ZvCueData> replaced;
    const int result = processCueData(scene->span(), 2, n, nullptr, &replaced, nullptr);
    // Results below -9 are treated as fatal and leave this scene as it was, while the loop goes on
    // to the next key. Results from -9 upward still let the rebuilt scene be stored.
    if (result < -9) {
      VLogFormat(kLogError, "Unlink from preset fatal error %@", CueStreamErrorName(result).value_or(""));
      continue;
    }
    // setCueData needs a scene type, and only the key is at hand, so a dummy scene carries it. The
    // rebuilt record is a complete scene and therefore replaces the old one without merging.
    std::shared_ptr<DScene> dummy = DScene::dummySceneWithKey(key);
    if (!replaced || !dummy) continue;
    UndoManager* undo = ZvUndoManager::applicationUndoManager();
    if (undo) undo->beginUndoGrouping();
    setCueData(replaced, ZvCueType::scene(*dummy), false);
    if (undo) undo->endUndoGrouping();
  }
}

void FixtureCell::copyPreset(int from, int to, bool merge) {
  if (isBackup() || !validPreset(to)) return;
  std::shared_ptr<ZvCueData> source = presetDataForPresetID(from);
  if (!source) return;
  // With merge, parameters that only the target holds survive and shared ones take the source's
  // value. Without it, the target becomes equal to the source.
  setCueData(source->copy(), ZvCueType::preset(presetKey(to)), merge);
}

bool FixtureCell::canUpdateWithPresets(const DFuncFilter& filter) const {
  for (const CueValueController* c : controlList_)
    if (c->controlIdent <= 255 && filter.Test(static_cast<uint32_t>(c->controlIdent)) && c->EditMarks() != 0)
      return true;
  return false;
}

// ---- Filters ----

DFuncFilter FixtureCell::filterForCue(const ZvCueData* cue) const {
  DFuncFilter f;
  if (!cue) return f;
  const std::span<const uint8_t> bytes = cue->span();
  // The stored length must equal the real size and the fixture id must be ours. Otherwise the
  // filter stays empty, which callers read as "no parameters".
  if (bytes.size() < kCueHeaderBytes || CueHeaderWord(bytes, 0) != bytes.size() || CueFixtureID(bytes) != zvFixId_)
    return f;
  WalkCueRecord(bytes, [&](std::span<const uint8_t> r) {
    const int ident = CueRecordControlIdent(r);
    // Control 0, controls above 255 and slots without a controller are left out, so a set bit
    // stands for an existing control.
    if (ident >= 1 && ident <= 255 && ident <= controllersMaxIndex_ && controllers_[static_cast<size_t>(ident)])
      f.Set(static_cast<uint32_t>(ident));
    return true;
  });
  return f;
}

DFuncFilter FixtureCell::filterForPreset(int n) const {
  if (!validPreset(n)) return DFuncFilter{};
  std::shared_ptr<ZvCueData> preset = presetDataForPresetID(n);
  return filterForCue(preset.get());
}

DFuncFilter FixtureCell::touchedParams() const {
  DFuncFilter f;
  for (const CueValueController* c : controlList_)
    if (c->controlIdent >= 0 && c->controlIdent <= 255 && c->EditMarks() != 0)
      f.Set(static_cast<uint32_t>(c->controlIdent));
  return f;
}

DFuncFilter FixtureCell::submasterFilter(int index) const {
  return index >= 0 && index < 9 ? submasterFilters[index] : DFuncFilter{};
}

// Cue and palette drops add to the filter: 1 and 2 plus a cue holding 2 and 5 gives 1, 2 and 5.
// Dropping all parameters or raw filter bytes replaces it instead.
void FixtureCell::updateSubmasterFilter(int index, int dragType, const Value& data) {
  if (index < 0 || index >= 9) return;
  DFuncFilter& f = submasterFilters[index];
  switch (dragType) {
    case kDragCueData:
    case kDragMultipleCues: {
      std::shared_ptr<ZvCueData> cue = StoredCueCopy(&data);
      f |= filterForCue(cue.get());
      break;
    }
    case kDragPaletteItem: {
      const int n = static_cast<int>(data["paletteItemID"].intValue(0));
      if (n != 0) f |= filterForPreset(n);
      break;
    }
    case kDragClearFilter:
      f.Clear();
      break;
    case kDragAllParams:
      f = defaultFF_;
      break;
    case kDragFilterBytes:
      // Fewer than 32 bytes would not fill the 256 bits, so such data is ignored. Of longer data
      // only the first 32 bytes count.
      if (const Data* bytes = data.asData(); bytes && bytes->size() >= 32) {
        std::memcpy(f.bytes(), bytes->data(), 32);
      }
      break;
    default:
      break;
  }
}

// ---- The cue-data scan ----

int FixtureCell::processCueData(std::span<const uint8_t> cue, int op, int preset, DFuncFilter* filter,
                                std::shared_ptr<ZvCueData>* newData, Value* dataMining) {
  // The op chooses the work: 0 collects the linked controls in filter, 1 sends preset edits for
  // linked controls in filter, 2 rebuilds the cue without links to one preset, and 3 reads the
  // value of one control into dataMining.
  std::optional<CueRecordBuilder> out;
  if (newData) {
    out.emplace(zvFixId_);
    // Cleared before the checks, so an early return leaves it null and autoUnlinkFromPreset can
    // tell that there is nothing to store.
    newData->reset();
  }
  // A cue with no value records counts as success, not as an error. This test also comes before
  // the length and fixture checks, so an empty cue of another fixture returns 0.
  if (cue.size() < kCueHeaderBytes + 2 || CueHeaderWord(cue, kCueHeaderBytes) == 0) return 0;
  if (CueHeaderWord(cue, 0) != cue.size()) return kCueStreamLengthMismatch;
  if (CueFixtureID(cue) != zvFixId_) return kCueDataForWrongProfileErr;
  const int wanted = dataMining ? static_cast<int>((*dataMining)["ID"].intValue(-1)) : -1;
  std::shared_ptr<ZvCueData> presetRecord;
  if (op == 2) presetRecord = presetDataForPresetID(preset);

  // A bad record sets result and is passed over, and the scan goes on. A later error overwrites an
  // earlier one. Records passed over are also absent from the rebuilt cue, so the caller has to
  // look at the result before storing it.
  int result = 0;
  bool found = false;
  DFuncFilter seen;
  const int walk = WalkCueRecord(cue, [&](std::span<const uint8_t> r) {
    const int ident = CueRecordControlIdent(r);
    if (ident > controllersMaxIndex_) {
      result = kCueDataCorruption;
      return true;
    }
    CueValueController* c = controllers_[static_cast<size_t>(ident)].get();
    if (!c) {
      result = kCueDataForMissingControlErr;
      return true;
    }
    UnpackedCue scratch;
    UnpackCueValue(scratch, CueRecordCursor{r, 0, 2, -1, 0, 0});
    if (scratch.status < 0) {
      result = scratch.status;
      return true;
    }
    if (ident <= 255) {
      // The first record of a control wins and later ones are dropped. The filter has no bits
      // above 255, so larger idents are not checked for duplicates.
      if (seen.Test(static_cast<uint32_t>(ident))) {
        VLogFormat(0x80, "duplicate ident %d in cue data!", ident);
        return true;
      }
      seen.Set(static_cast<uint32_t>(ident));
    }
    const int link = scratch.preset > 0 ? scratch.preset : 0;
    switch (op) {
      case 0:
        if (link != 0 && filter) filter->Set(static_cast<uint32_t>(ident));
        break;
      case 1:
        if (link != 0 && filter && filter->Test(static_cast<uint32_t>(ident))) {
          ValueEditEvent e;
          e.setPresetAddParam(true);
          e.setPresetID(static_cast<uint16_t>(link));
          e.setPbmode(kPbPresetPush);
          e.setZvFixId(zvFixId_);
          e.setControlIdent(ident);
          sendEditEvent(e);
        }
        break;
      case 2:
        if (!out) break;
        // Only links to the given preset are resolved. Plain values and links to other presets are
        // copied byte for byte in the else branch.
        if (link == preset) {
          float value = scratch.value;
          FadeTiming timing = scratch.timing;
          std::optional<std::span<const uint8_t>> fromPreset;
          if (presetRecord) {
            WalkCueRecord(presetRecord->span(), [&](std::span<const uint8_t> p) {
              if (CueRecordControlIdent(p) != ident) return true;
              fromPreset = p;
              return false;
            });
          }
          // The preset's value replaces the scene's, but the fade timing stays the scene's unless
          // the control is itself a time value. If the scene has 10 and the preset 200, the new
          // record has 200 with the scene's timing and text.
          if (fromPreset) {
            UnpackedCue p;
            UnpackCueValue(p, CueRecordCursor{*fromPreset, 0, 2, -1, 0, 0});
            value = p.value;
            if (c->valueType == kCueValueTime) timing = p.timing;
          }
          uint8_t buffer[kCuePackBufferBytes];
          const size_t n =
              c->ValuePacker().pack(buffer, sizeof buffer, kStoreRecorded, value, timing, CueRecordText(r), 0);
          if (n) out->append({buffer, n});
        } else {
          out->append(r);
        }
        break;
      case 3:
        if (ident == wanted) {
          // The fraction is cut off, so 127.6 reads as 127. Returning false ends the walk, as
          // nothing after this record matters.
          dataMining->set("value", Value(static_cast<int64_t>(scratch.value)));
          found = true;
          return false;
        }
        break;
      default:
        break;
    }
    return true;
  });
  // A value that was found counts as success even if an earlier record was bad. Otherwise an error
  // of the walk itself takes precedence over one from a single record.
  if (found) return 0;
  if (out) *newData = out->finish();
  if (walk < 0) return walk;
  return result;
}

}  // namespace zelo
