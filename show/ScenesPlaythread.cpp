/*
 * Runs the cue list: keeps a table of scene entries, recalls scenes on request, and moves each
 * submaster on when its auto-follow time runs out. initScenes and update turn the scenes into map
 * entries, and sceneMapSort orders them and rebuilds the index from list row to map position. On a
 * tick, executeCueForTime goes through the submasters, runSelectedAutoFollow counts down, advance
 * picks the next row by link and loop, and recallInto hands it to the hooks. The map and the
 * countdown state are guarded by one recursive lock, since many of these methods call each other
 * while holding it. Entry pointers last only until the next sort or rebuild, so an entry needed
 * after a recall is copied first.
 */
#include "show/ScenesPlaythread.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>

#include "console/SubmasterTable.h"
#include "console/TickInterval.h"
#include "core/CueText.h"
#include "core/LogPrintf.h"
#include "core/VTaskManager.h"
#include "show/CueValueController.h"
#include "show/Scene.h"

namespace zelo {

namespace {

// Change counters only go up, so a reader can compare the value with the one it saw last to learn
// that something changed.
std::atomic<uint64_t> gSubmasterChangeCount{0};
// Zero means that no thumbnail is wanted; setLastRecalledSceneKey writes it on a recall.
std::atomic<uint16_t> gPendingThumbnailFileNumber{0};
std::atomic<uint32_t> gSceneMediaPathChangeCount{0};

// Packed times hold hours in the top byte, then minutes, seconds and frames, so comparing them as
// integers compares the times.
constexpr uint32_t kRangeStartPacked = 0x01000000;  // 01:00:00:00
constexpr uint32_t kRangeEndPacked = 0x01010000;    // 01:01:00:00
constexpr int32_t kMaxEngineLayer = 10;
// Times within this of each other count as equal when a countdown ends, so
// that steps of a tick's length add up to the auto-follow time exactly.
constexpr double kCountdownEpsilon = 1e-9;
// A scene with this name counts as having no name when kHasName is set.
constexpr const char* kSceneNamePlaceholder = "**";

// Tests both forms of the time, because the callers compare packed values but do their arithmetic
// on seconds.
bool timeIsValid(const TCVal& t) {
  return t.packed <= kTCValLastOfDayPacked && t.seconds >= 0 && t.seconds < kSecondsPerDay;
}

// Reads the number at the start of the text and ignores what follows, so "3.5s" gives 3.5 while
// "abc" and an empty string give nothing. strtod also accepts "inf" and "nan", which the finite
// test turns away.
std::optional<double> numberOf(const std::optional<std::string>& text) {
  if (!text || text->empty()) return std::nullopt;
  const char* begin = text->c_str();
  char* end = nullptr;
  const double v = std::strtod(begin, &end);
  if (end == begin || !std::isfinite(v)) return std::nullopt;
  return v;
}

double numberOr(const std::optional<std::string>& text, double fallback) {
  const std::optional<double> v = numberOf(text);
  return v ? *v : fallback;
}

// Replaces the first %@ by plain string editing, so a percent sign in the text is not taken as a
// format code.
std::string formatted(const char* pattern, const std::string& text) {
  std::string out(pattern);
  const size_t at = out.find("%@");
  if (at != std::string::npos) out.replace(at, 2, text);
  return out;
}

}  // namespace

void BumpSubmasterChangeCount() {
  gSubmasterChangeCount.fetch_add(1);
}

uint64_t GetSubmasterChangeCount() {
  return gSubmasterChangeCount.load();
}

uint16_t PendingThumbnailFileNumber() {
  return gPendingThumbnailFileNumber.load();
}

void SetPendingThumbnailFileNumber(uint16_t fileNumber) {
  gPendingThumbnailFileNumber.store(fileNumber);
}

uint32_t SceneMediaPathChangeCount() {
  return gSceneMediaPathChangeCount.load();
}

void RaiseSceneMediaPathChangeCount() {
  gSceneMediaPathChangeCount.fetch_add(1);
}

// Judges by the text after the last dot, in lower case: "Song.MP3" gives "mp3" and matches. A clip
// without a dot is not audio.
bool SceneClipIsAudioFile(const DScene& scene) {
  const std::optional<std::string>& clip = scene.clip();
  if (!clip) return false;
  const size_t dot = clip->rfind('.');
  if (dot == std::string::npos) return false;
  std::string ext = clip->substr(dot + 1);
  // tolower is undefined for negative values, which a plain char can hold for non-ASCII bytes,
  // hence the cast to unsigned char.
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  static const char* const kAudio[] = {"aac", "aif", "aiff", "aifc", "mp3", "m4a", "wav"};
  return std::any_of(std::begin(kAudio), std::end(kAudio), [&](const char* a) { return ext == a; });
}

// ---- DSubmaster ----

void DSubmaster::setSelected(bool on) {
  selected_ = on;
  BumpSubmasterChangeCount();
}

// The low byte of the priority is the layer: 0x0103 gives layer 3. The shared table changes only
// for a valid submaster number and a layer up to kMaxEngineLayer, so -1, whose low byte is 255,
// leaves it alone. The full priority is stored in either case.
void DSubmaster::setPriority(int32_t priority) {
  std::lock_guard<std::recursive_mutex> guard(engine_.playthreadLock());
  const int32_t layer = priority & 0xFF;
  if (IsSubmasterNumber(subNumber_) && layer <= kMaxEngineLayer) {
    SubmasterState& entry = gSubmasterTable[subNumber_];
    if (entry.layerIndex != layer) {
      entry.previousLayer = entry.layerIndex;
      entry.layerIndex = static_cast<uint8_t>(layer);
    }
  }
  priority_ = priority;
}

// Submaster 1 takes its scene from the hook and not from sceneUniqueID_; without the hook it
// reports 0. The others return the id last stored by setSceneUniqueID.
uint32_t DSubmaster::sceneUniqueID() const {
  if (subNumber_ == 1) {
    const auto& table = engine_.hooks().firstAndOnlySelectedSceneID;
    return table ? static_cast<uint32_t>(table()) : 0;
  }
  return sceneUniqueID_;
}

void DSubmaster::setSceneUniqueID(uint32_t id) {
  std::lock_guard<std::recursive_mutex> guard(engine_.playthreadLock());
  // Setting the same id again must not disturb the loop position or raise the change count.
  if (id == sceneUniqueID_) return;
  sceneUniqueID_ = id;
  engine_.updateCurrentLoopIdx(subNumber_, id);
  BumpSubmasterChangeCount();
}

// With resetLoop the submaster also forgets its loop passes and the scene it was linked from, so
// the next advance starts a fresh count.
void DSubmaster::setNextSceneUniqueID(uint32_t id, bool resetLoop) {
  std::lock_guard<std::recursive_mutex> guard(engine_.playthreadLock());
  nextSceneUniqueID_ = id;
  if (resetLoop) {
    loopCounter = 0;
    prevLinkedSceneUniqueID = 0;
  }
}

void DSubmaster::resetAutoFollow() {
  // kSceneNotFound in autoFollowSortIdx is the mark for "no countdown running" that the tick code
  // tests.
  autoFollowSortIdx = kSceneNotFound;
  autoFollowUniqueID = kNoSceneID;
  autoFollowTimeLeft = 0;
  autoFollowCueTime = kTCValInvalid;
  autoFollowVirtualTC = false;
  mayNeedAutofollowKickstart = false;
}

// ---- Engine ----

DScenesPlaythread::DScenesPlaythread() {
  // Slot 0 is made once here; reset replaces slots 1 and up only. A pointer to one of those must
  // therefore not be kept across a reset.
  submasters_[0] = std::make_unique<DSubmaster>(*this);
  reset();
}

void DScenesPlaythread::reset() {
  std::lock_guard<std::recursive_mutex> guard(playthreadLock());
  prevTCVal_ = nextTCVal_ = kTCValInvalid;
  prevTCValIdx_ = nextTCValIdx_ = -1;
  prevTCValUniqueID_ = nextTCValUniqueID_ = kNoSceneID;
  map_.clear();
  sortIndices_.clear();
  lastSceneIdxWithTimecode_ = -1;
  mapSorted_ = false;
  previewSceneKey_ = 0;
  previewSceneMedia_ = 0;
  programSceneKey_ = 0;
  programSceneMedia_ = 0;
  isRecallingPreviewToProgram_ = false;
  unstableStartTime_ = -1;
  minTCVal_ = TCValFromPacked(kRangeStartPacked);
  maxTCVal_ = TCValFromPacked(kRangeEndPacked);
  minMaxChanged_ = false;
  lastFeedbackCue_ = 0;
  autofollowCheckboxEnabled_ = false;
  for (int n = 1; n <= kSceneSubmasters; ++n) {
    submasters_[n] = std::make_unique<DSubmaster>(*this);
    DSubmaster& s = *submasters_[n];
    // The number has to be set before setPriority, which uses it to find the submaster's entry in
    // the shared table.
    s.setSubNumber(n);
    if (n == 1) {
      s.setSelected(true);
    } else {
      s.setPriority(1);
      s.setSmartFadeOut(true);
    }
    // Calls the submaster directly. The engine's resetAutoFollow(n) goes through sub() and
    // instance(), which must not be entered while the constructor is still building the static
    // object.
    s.resetAutoFollow();
  }
}

DScenesPlaythread& DScenesPlaythread::instance() {
  static DScenesPlaythread engine;
  return engine;
}

// Gives nullptr for a number out of range. Slot 0 is a real object, so callers that need a
// numbered submaster, such as setupAutoFollow, also test n < 1.
DSubmaster* DScenesPlaythread::sub(int n) {
  if (n < 0 || n >= kSubmasterSlots) return nullptr;
  return instance().submasters_[n].get();
}

void DScenesPlaythread::setHooks(ScenesPlaythreadHooks hooks) {
  std::lock_guard<std::recursive_mutex> guard(playthreadLock());
  hooks_ = std::move(hooks);
}

void DScenesPlaythread::editHooks(const std::function<void(ScenesPlaythreadHooks&)>& edit) {
  std::lock_guard<std::recursive_mutex> guard(playthreadLock());
  edit(hooks_);
}

// Passing nullptr goes back to the engine's own lock. Change it while no thread is using the
// engine, since a guard on the old mutex does not keep out a guard on the new one.
void DScenesPlaythread::setPlaythreadLock(std::recursive_mutex* lock) {
  lock_.store(lock);
}

std::recursive_mutex& DScenesPlaythread::playthreadLock() const {
  std::recursive_mutex* lock = lock_.load();
  return lock ? *lock : ownLock_;
}

// ---- Scene map ----

void DScenesPlaythread::updateEntry(DSceneMapEntry& e, const DScene& scene) const {
  // Entries filled here have no cue time, so among themselves they tie in sceneMapSort and stay in
  // list order.
  e.cueTime = kTCValInvalid;
  e.maxSeconds = numberOr(scene.maxtime(), 0);
  e.autoFollowSeconds = kNoAutoFollowSeconds;
  e.set(DSceneMapEntry::kHasAutoFollow, false);
  // Show files may hold anything here; only a time of day counts.
  const std::optional<double> af = numberOf(scene.autoFollowTime());
  // Zero is a valid time and means follow at once. A number outside the range gives no auto-follow
  // and no log line; the log below is for text that is not a number.
  if (af && *af >= 0 && *af <= kMaxAutoFollowSeconds) {
    e.autoFollowSeconds = *af;
    e.set(DSceneMapEntry::kHasAutoFollow, true);
  } else if (scene.autoFollowTime() && !scene.autoFollowTime()->empty() && !af) {
    LogPrintf("### scene %s: auto-follow time \"%s\" is no number, no auto-follow\n", scene.key().c_str(),
              scene.autoFollowTime()->c_str());
  }
  e.linkUniqueID = static_cast<int64_t>(scene.linkUniqueID());
  e.loopCount = static_cast<uint32_t>(scene.loopCount());
  e.cueNum = scene.cueNum();
  e.linkTime = scene.linkTime();
  e.loopTime = scene.loopTime();
  e.fadeInTime = scene.fadeInTime();
  e.fadeOutTime = scene.fadeOutTime();
  e.playSpeed = scene.playSpeed();
  e.fileFPS_float = scene.fileFPS_float();
  e.clipLengthFrames = scene.clipLengthFrames();
  e.inFrameDmx = scene.inFrameDmx();
  e.outFrameDmx = scene.outFrameDmx();
  e.filenum = scene.filenum();
  const std::optional<std::string>& name = scene.name();
  e.set(DSceneMapEntry::kHasName, name && !name->empty() && *name != kSceneNamePlaceholder);
  e.set(DSceneMapEntry::kHasImage, scene.hasImage());
  e.set(DSceneMapEntry::kIsAudioClip, SceneClipIsAudioFile(scene));
  e.set(DSceneMapEntry::kNeedsRebuild, false);
  e.set(DSceneMapEntry::kLinkEnable, scene.linkEnable());
  e.set(DSceneMapEntry::kLoopEnable, scene.loopEnable());
  e.set(DSceneMapEntry::kFreeze, scene.freeze());
}

void DScenesPlaythread::initScenes(const std::vector<std::shared_ptr<DScene>>& scenes) {
  std::lock_guard<std::recursive_mutex> guard(playthreadLock());
  mapSorted_ = false;
  map_.assign(scenes.size(), DSceneMapEntry{});
  sortIndices_.assign(scenes.size(), 0);
  for (size_t n = 0; n < scenes.size(); ++n) {
    DSceneMapEntry& e = map_[n];
    e.tableIndex = static_cast<int64_t>(n);
    // A null scene keeps a default entry, so that the rows after it still match their index in the
    // list.
    if (!scenes[n]) continue;
    // updateEntry leaves uniqueID and tableIndex alone, so both are set here. update relies on
    // them to decide whether an entry can be refreshed in place.
    e.uniqueID = scenes[n]->uniqueID();
    updateEntry(e, *scenes[n]);
  }
  sceneMapSort();
}

void DScenesPlaythread::sceneMapSort() {
  std::lock_guard<std::recursive_mutex> guard(playthreadLock());
  // std::sort does not keep the order of equal elements, so ties on cue time are settled by list
  // row to give the same order on every run.
  std::sort(map_.begin(), map_.end(), [](const DSceneMapEntry& a, const DSceneMapEntry& b) {
    if (a.cueTime.packed != b.cueTime.packed) return a.cueTime.packed < b.cueTime.packed;
    return a.tableIndex < b.tableIndex;
  });
  // Builds the reverse index: if the scene of row 2 sorts to position 0, sortIndices_[2] becomes
  // 0. entryForRow depends on it, so any change of the map's order has to end here.
  sortIndices_.assign(map_.size(), 0);
  for (size_t i = 0; i < map_.size(); ++i) {
    DSceneMapEntry& e = map_[i];
    if (e.tableIndex >= 0 && e.tableIndex < static_cast<int64_t>(map_.size()))
      sortIndices_[static_cast<size_t>(e.tableIndex)] = static_cast<int32_t>(i);
    e.mapIndex = static_cast<int64_t>(i);
    e.sameTimeOrdinal = 0;
    e.set(DSceneMapEntry::kOutOfOrder, false);
    e.effectiveMaxSeconds = e.maxSeconds;
  }
  // Sorting also rewinds the cue pointers: next is the first entry, or invalid for an empty map,
  // and there is no previous one.
  if (map_.empty()) {
    nextTCVal_ = kTCValInvalid;
    nextTCValIdx_ = -1;
    nextTCValUniqueID_ = kNoSceneID;
  } else {
    nextTCVal_ = map_[0].cueTime;
    nextTCValIdx_ = 0;
    nextTCValUniqueID_ = map_[0].uniqueID;
  }
  prevTCVal_ = kTCValInvalid;
  prevTCValIdx_ = -1;
  prevTCValUniqueID_ = kNoSceneID;
  const TCVal lo = TCValFromPacked(kRangeStartPacked), hi = TCValFromPacked(kRangeEndPacked);
  mapSorted_ = true;
  // The flag is only raised here; update reads and clears it.
  if (lo.packed != minTCVal_.packed || hi.packed != maxTCVal_.packed) {
    minTCVal_ = lo;
    maxTCVal_ = hi;
    minMaxChanged_ = true;
  }
}

void DScenesPlaythread::update(const DScene* scene, const std::vector<std::shared_ptr<DScene>>& scenes) {
  {
    std::lock_guard<std::recursive_mutex> guard(playthreadLock());
    // Refreshing one entry in place works only while the rest of the map still fits the list. A
    // missing scene, a changed number of scenes, trigger text, a trigger error or a mismatch of
    // row or id leads to a full rebuild.
    bool rebuild = !scene || static_cast<int64_t>(scenes.size()) != static_cast<int64_t>(map_.size());
    if (!rebuild) {
      const std::optional<std::string>& trigger = scene->trigger();
      if ((trigger && (trigger->find("<cue # from scene name>") != std::string::npos || !trigger->empty())) ||
          scene->triggerError())
        rebuild = true;
    }
    DSceneMapEntry* e = nullptr;
    if (!rebuild) {
      e = mutableEntryForRow(scene->sortIndex());
      rebuild = !e || e->uniqueID != scene->uniqueID() || e->tableIndex != scene->sortIndex() ||
                e->has(DSceneMapEntry::kNeedsRebuild);
    }
    if (rebuild) {
      initScenes(scenes);
    } else {
      // The pointer e must not be used after the sort, which may move another scene into that
      // slot.
      updateEntry(*e, *scene);
      sceneMapSort();
    }
  }
  // The guard's scope has ended by now, so the timing hook does not run under the lock taken
  // above.
  if (minMaxChanged_) {
    minMaxChanged_ = false;
    if (hooks_.calculateTimingRange) hooks_.calculateTimingRange(false);
  }
}

// Takes a position in sorted order, while entryForRow takes a row of the scene list; the two must
// not be mixed.
const DSceneMapEntry* DScenesPlaythread::mapEntryAt(int64_t position) const {
  if (position < 0 || position >= static_cast<int64_t>(map_.size())) return nullptr;
  return &map_[static_cast<size_t>(position)];
}

// Goes from list row to map position through sortIndices_. Rows outside the map give nullptr,
// which lets callers pass row + 1 or row - 1 without a check of their own.
const DSceneMapEntry* DScenesPlaythread::entryForRow(int64_t row) const {
  if (!rowInMap(row)) return nullptr;
  return &map_[static_cast<size_t>(sortIndices_[static_cast<size_t>(row)])];
}

DSceneMapEntry* DScenesPlaythread::mutableEntryForRow(int64_t row) {
  return const_cast<DSceneMapEntry*>(entryForRow(row));
}

// Compares the low 32 bits, because submasters keep their scene ids in 32 bits. The result is a
// list row, not a map position.
int64_t DScenesPlaythread::findSortIdxByUniqueID(uint64_t id) const {
  for (const DSceneMapEntry& e : map_)
    if (static_cast<uint32_t>(e.uniqueID) == static_cast<uint32_t>(id)) return e.tableIndex;
  return kSceneNotFound;
}

const DSceneMapEntry* DScenesPlaythread::sceneMapEntry(const DScene& scene) const {
  return entryForRow(scene.sortIndex());
}

const DSceneMapEntry* DScenesPlaythread::sceneMapEntryForUniqueID(uint64_t id) const {
  for (const DSceneMapEntry& e : map_)
    if (e.uniqueID == id) return &e;
  return nullptr;
}

const DSceneMapEntry* DScenesPlaythread::sceneMapEntryForTime(uint32_t packed) const {
  for (const DSceneMapEntry& e : map_) {
    // Invalid times sort after the valid ones, so the first invalid entry ends the search.
    if (TCValPackedIsInvalid(e.cueTime.packed)) break;
    if (e.cueTime.packed == packed) return &e;
  }
  return nullptr;
}

// Spec 0 stands for no cue number and must not match the scenes that have none. If several scenes
// share a number, the first in map order wins.
const DSceneMapEntry* DScenesPlaythread::sceneMapEntryForCueSpec(uint32_t spec, int) const {
  if (spec == 0) return nullptr;
  for (const DSceneMapEntry& e : map_)
    if (e.cueNum == spec) return &e;
  return nullptr;
}

TCVal DScenesPlaythread::nextTCVal(const DSceneMapEntry& entry) const {
  const DSceneMapEntry* next = mapEntryAt(entry.mapIndex + 1);
  return next ? next->cueTime : kTCValInvalid;
}

// ---- Recall and triggers ----

void DScenesPlaythread::postTriggered(const DSceneMapEntry& entry) {
  if (!hooks_.postNotification) return;
  Value info = Value::dictionary();
  info.set("NotificationType", Value(int64_t{kSceneTriggeredNotification}));
  info.set("SceneKey", Value(entry.key()));
  info.set("lastRecalledSceneKeyIncrement", Value(static_cast<int64_t>(previewSceneKeyIncrement_.load())));
  hooks_.postNotification(info);
}

void DScenesPlaythread::triggerScene(const DSceneMapEntry& entry) {
  const DSceneMapEntry copy = entry;  // the recall may rebuild the map
  if (hooks_.recallScene) hooks_.recallScene(copy.key(), kSceneListRecall);
  // Looks the scene up again so that the countdown uses its current data. If the scene is gone
  // after the recall, the countdown is stopped, but the notification still goes out from the copy.
  const DSceneMapEntry* now = sceneMapEntryForUniqueID(copy.uniqueID);
  if (now && now->has(DSceneMapEntry::kHasAutoFollow) && isAutoFollowEnabled())
    setupAutoFollow(*now, 1);
  else
    resetAutoFollow(1);
  postTriggered(copy);
}

// Returns a message for the sender: an error if the number is invalid or unknown, a confirmation
// after a recall, or nothing if the scene was already the preview.
std::optional<std::string> DScenesPlaythread::recallSceneByNumber(const std::string& text,
                                                                  int numFractionDigits) {
  const uint32_t spec =
      numFractionDigits == 2 ? CueSpecFromText(text) : ToCueSpecRaw16x16(text, numFractionDigits);
  if (spec == 0) return formatted("invalid clip number %@", text);
  std::lock_guard<std::recursive_mutex> guard(playthreadLock());
  const DSceneMapEntry* e = sceneMapEntryForCueSpec(spec, numFractionDigits);
  if (!e) return formatted("clip %@ not found", text);
  // Has to be read before triggerScene, as the recall can change the preview key and leave e
  // pointing at stale data.
  const bool wasPreview = e->uniqueID == previewSceneKey_;
  triggerScene(*e);
  if (wasPreview) return std::nullopt;
  return formatted("recall clip %@", text);
}

std::string DScenesPlaythread::oscMessage(const std::optional<std::string>& controlName,
                                          const std::vector<double>& values) {
  std::string text;
  // A control name wins over the values. An empty reply means that the scene was recalled but was
  // the preview already.
  if (controlName && !controlName->empty()) {
    text = *controlName;
  } else if (values.empty()) {
    return "no scene number found in message";
  } else {
    char buffer[64];
    // Two decimals match the digit count passed to recallSceneByNumber: 12.5 becomes "12.50".
    std::snprintf(buffer, sizeof buffer, "%0.2f", values[0]);
    text = buffer;
  }
  std::optional<std::string> result = recallSceneByNumber(text, 2);
  return result ? *result : std::string();
}

void DScenesPlaythread::midiControlParam(const Value& params) {
  const uint64_t id = params["SceneUniqueID"].uintValue(0);
  if (id == 0) return;
  std::lock_guard<std::recursive_mutex> guard(playthreadLock());
  if (const DSceneMapEntry* e = sceneMapEntryForUniqueID(id)) triggerScene(*e);
}

void DScenesPlaythread::setLastRecalledSceneKey(uint64_t id) {
  if (isRecallingPreviewToProgram_) {
    LogPrintf("ERROR: should not setPreviewSceneKey when recalling preview -> program\n");
    return;
  }
  {
    std::lock_guard<std::recursive_mutex> guard(playthreadLock());
    // Manual changes are not scenes of the list, so the last recalled scene, its loop position and
    // its media stay as they are.
    if (id == kManualChangeSceneID || id == kManualChangeMarkSceneID) return;
    // The increment counts changes of scene, so recalling the same scene again does not raise it.
    // The media number below is still refreshed, as the entry may have a new file.
    if (id != previewSceneKey_) {
      updateCurrentLoopIdx(1, id);
      previewSceneKey_ = id;
      previewSceneKeyIncrement_.fetch_add(1);
      previewSceneKeyMainThread_ = IsMainThread();
    }
    const DSceneMapEntry* e = sceneMapEntryForUniqueID(id);
    previewSceneMedia_ = e ? static_cast<uint16_t>(e->filenum) : 0;
    const bool wantsThumbnail =
        e && !e->has(DSceneMapEntry::kHasImage) && !e->has(DSceneMapEntry::kIsAudioClip);
    // Storing 0 also cancels an earlier request when the new scene has its own image, is an audio
    // clip or is not in the map.
    gPendingThumbnailFileNumber.store(wantsThumbnail ? previewSceneMedia_ : 0);
  }
  if (hooks_.isOutputtingFeedback && hooks_.isOutputtingFeedback()) sendOscFeedback();
}

// Reads the cue number under its own guard and calls the hooks after releasing it. A scene without
// a cue number sends nothing and leaves lastFeedbackCue_ alone, so the earlier clip gets its "0"
// once a numbered scene follows.
void DScenesPlaythread::sendOscFeedback() {
  uint32_t cue = 0;
  {
    std::lock_guard<std::recursive_mutex> guard(playthreadLock());
    if (const DSceneMapEntry* e = sceneMapEntryForUniqueID(previewSceneKey_)) cue = e->cueNum;
  }
  if (cue == 0 || !hooks_.sendOscNumber) return;
  const std::string text = StringFromCueSpec(cue);
  // The old clip is switched off before the new one is switched on; the same cue again sends no
  // "0".
  if (lastFeedbackCue_ != 0 && lastFeedbackCue_ != cue)
    hooks_.sendOscNumber("/zp/clip/" + StringFromCueSpec(lastFeedbackCue_), "0");
  hooks_.sendOscNumber("/zp/clip/" + text, "1");
  hooks_.sendOscNumber("/zp/clip", text);
  lastFeedbackCue_ = cue;
  if (hooks_.sendOscString) hooks_.sendOscString("/zp/previewclip", text);
}

// ---- Auto-follow ----

bool DScenesPlaythread::isAutoFollowEnabled() const {
  return (hooks_.timecodePlaying && hooks_.timecodePlaying()) || autofollowCheckboxEnabled_;
}

void DScenesPlaythread::setupAutoFollow(const DSceneMapEntry& entry, int n) {
  DSubmaster* s = sub(n);
  if (!s || n < 1) return;
  std::lock_guard<std::recursive_mutex> guard(playthreadLock());
  if (!rowInMap(entry.tableIndex)) return;
  // A scene that is already counting keeps its time left, so triggering it twice does not restart
  // the countdown.
  if (s->autoFollowUniqueID == entry.uniqueID && s->autoFollowSortIdx == entry.tableIndex &&
      s->autoFollowTimeLeft > 0)
    return;
  // The countdown starts from the submaster's own anchor if it has one, else from the play head,
  // else from zero.
  TCVal start = s->autoFollowCueTime;
  if (!timeIsValid(start)) {
    start = hooks_.safeReadPlayHeadTime ? hooks_.safeReadPlayHeadTime() : kTCValInvalid;
    if (!timeIsValid(start)) start = TCValFromSeconds(0);
  }
  s->autoFollowCueTime = start;
  s->autoFollowSortIdx = entry.tableIndex;
  s->autoFollowUniqueID = entry.uniqueID;
  s->autoFollowTimeLeft = entry.autoFollowSeconds;
}

void DScenesPlaythread::resetAutoFollow(int n) {
  DSubmaster* s = sub(n);
  if (!s) return;
  std::lock_guard<std::recursive_mutex> guard(playthreadLock());
  s->resetAutoFollow();
}

void DScenesPlaythread::setMayNeedAutofollowKickstart(int n) {
  if (DSubmaster* s = sub(n)) {
    std::lock_guard<std::recursive_mutex> guard(playthreadLock());
    s->mayNeedAutofollowKickstart = true;
  }
}

double DScenesPlaythread::autoFollowTimeLeft(int n) const {
  const DSubmaster* s = sub(n);
  return s ? s->autoFollowTimeLeft : 0;
}

void DScenesPlaythread::timecodeRestarting(double seconds) {
  std::lock_guard<std::recursive_mutex> guard(playthreadLock());
  // -1 means no restart is pending. A value of zero or more makes the next executeCueForTime check
  // the anchor as it does after a jump.
  unstableStartTime_ = -1;
  if (recallPreviousSceneOnTimecodeRestart_) unstableStartTime_ = seconds;
}

void DScenesPlaythread::executeCueForTime(const TCVal& t, uint32_t pbmode) {
  if (!timeIsValid(t) || !mapSorted_) return;
  DSubmaster& main = *submasters_[1];
  if ((pbmode & kTickJumpFlag) || main.mayNeedAutofollowKickstart || unstableStartTime_ >= 0) {
    std::lock_guard<std::recursive_mutex> guard(playthreadLock());
    // After a jump back the anchor moves to the new time and the time left stays. With the anchor
    // at 01:00:10:00 and a jump to 01:00:04:00, counting goes on from 01:00:04:00.
    if (main.autoFollowSortIdx != kSceneNotFound && t.packed < main.autoFollowCueTime.packed)
      main.autoFollowCueTime = t;
  }
  unstableStartTime_ = -1;
  for (int n = 1; n <= kSceneSubmasters; ++n) {
    // A sub that is off and fades nothing out has nothing to do this tick.
    const DSubmaster* s = submasters_[static_cast<size_t>(n)].get();
    if (s && !s->selected() && !(s->smartFadeOutCountdown() > 0)) continue;
    // Only submaster 1 follows the incoming timecode; the others get isPlaying false and run on
    // their own virtual clock.
    executeAutoFollow(t, pbmode, n == 1, n);
  }
}

void DScenesPlaythread::executeAutoFollow(const TCVal& time, uint32_t pbmode, bool isPlaying, int n) {
  (void)pbmode;
  // This runs for every sub on every tick: the sub straight from this
  // playback's table.
  if (n < 1 || n >= kSubmasterSlots) return;
  DSubmaster* sp = submasters_[static_cast<size_t>(n)].get();
  if (!sp) return;
  DSubmaster& s = *sp;
  if (!s.selected()) {
    float countdown = s.smartFadeOutCountdown();
    if (countdown > 0) {
      countdown -= static_cast<float>(gTickInterval.countdownMs / 1000.0);
      if (countdown <= 0) {
        // The countdown is zeroed before the hook runs, so the deselect is called once for each
        // fade and not again on the next tick.
        s.setSmartFadeOutCountdown(0);
        if (hooks_.stackSubmDeselect) hooks_.stackSubmDeselect(n, true);
      } else {
        s.setSmartFadeOutCountdown(countdown);
      }
    }
    return;
  }
  runSelectedAutoFollow(time, isPlaying, s, n);
}

void DScenesPlaythread::runSelectedAutoFollow(const TCVal& time, bool isPlaying, DSubmaster& s, int n) {
  auto tickSeconds = [] { return gTickInterval.countdownMs / 1000.0; };
  // A selected submaster is not fading out, so a countdown left from an earlier deselect is
  // dropped.
  s.setSmartFadeOutCountdown(0);
  TCVal t = time;
  if (!isPlaying || s.mayNeedAutofollowKickstart) {
    std::lock_guard<std::recursive_mutex> guard(playthreadLock());
    const bool kick = s.mayNeedAutofollowKickstart;
    s.mayNeedAutofollowKickstart = false;
    const bool counting = s.autoFollowSortIdx != kSceneNotFound;
    // A kickstart arms submaster 1 from the preview scene, but only if nothing is counting yet.
    if (kick && isPlaying && !counting) {
      const DSceneMapEntry* preview = sceneMapEntryForUniqueID(previewSceneKey_);
      if (preview && preview->has(DSceneMapEntry::kHasAutoFollow)) setupAutoFollow(*preview, n);
    }
    if (!isPlaying && counting) {
      if (!timeIsValid(s.autoFollowCueTime)) s.autoFollowCueTime = TCValFromSeconds(0);
      // The virtual clock advances by the real length of the tick, so the
      // countdown keeps time at any frame rate and frame division.
      t = s.autoFollowCueTime;
      // With the anchor at 10.00 s and a tick of 0.04 s, t becomes 10.04 s, and the code below
      // sees 0.04 s elapsed. Past midnight the time wraps to a smaller value and is re-anchored
      // there.
      TCValAddSecondsWrapped(t, tickSeconds());
      s.autoFollowVirtualTC = true;
    }
  }
  if (s.autoFollowSortIdx == kSceneNotFound || !timeIsValid(t) || !mapSorted_) return;

  std::unique_lock<std::recursive_mutex> guard(playthreadLock());
  int64_t row = s.autoFollowSortIdx;
  const DSceneMapEntry* current = entryForRow(row);
  // The list may have been edited since the last tick. The unique id decides: the row is looked up
  // again, and if the scene is gone the countdown ends.
  if (!current || current->uniqueID != s.autoFollowUniqueID) {
    const int64_t found = findSortIdxByUniqueID(s.autoFollowUniqueID);
    if (found == kSceneNotFound) {
      s.resetAutoFollow();
      return;
    }
    row = found;
  }
  s.autoFollowSortIdx = row;

  int64_t target = row;
  if (timeIsValid(s.autoFollowCueTime) && t.packed < s.autoFollowCueTime.packed) {
    s.autoFollowCueTime = t;  // timecode went back: re-anchor, keep the time left
  } else if (t.packed > s.autoFollowCueTime.packed) {
    double elapsed = t.seconds - s.autoFollowCueTime.seconds;
    // The anchor moves to t on each forward tick, so elapsed covers just the time since the
    // previous one.
    s.autoFollowCueTime = t;
    if (elapsed > 0) {
      if (s.autoFollowTimeLeft > elapsed + kCountdownEpsilon) {
        s.autoFollowTimeLeft -= elapsed;
      } else {
        // Skip through every scene the elapsed time covers, each at most
        // once, so that a ring of zero-length scenes cannot spin the tick.
        std::vector<bool> visited(map_.size(), false);
        visited[static_cast<size_t>(row)] = true;
        int64_t from = row;
        for (;;) {
          // With 1 s left, 5 s elapsed and next scenes of 2 s and 3 s, 4 s remain after the first
          // step. The 2 s scene is used up too, leaving 2 s, so the 3 s scene is the landing with
          // 1 s left. Only the landing scene is recalled, not those passed over.
          elapsed -= s.autoFollowTimeLeft;
          s.autoFollowTimeLeft = 0;
          const int64_t next = advance(true, from, n);
          const DSceneMapEntry* e = entryForRow(next);
          if (!e) {
            // Past the end of the list the countdown is reset below without a recall, so the last
            // scene stays up.
            target = kSceneNotFound;
            break;
          }
          if (visited[static_cast<size_t>(next)]) {
            // Round the ring once: stay on the last scene reached.
            const DSceneMapEntry* last = entryForRow(from);
            target = from;
            if (last) s.autoFollowUniqueID = last->uniqueID;
            break;
          }
          visited[static_cast<size_t>(next)] = true;
          target = next;
          if (!e->has(DSceneMapEntry::kHasAutoFollow)) break;
          s.autoFollowTimeLeft = e->autoFollowSeconds;
          s.autoFollowUniqueID = e->uniqueID;
          // When the elapsed time is exactly used up, even a zero-length scene is landed on and
          // recalled; its follow-up waits for a later tick.
          if (elapsed > 0 && elapsed + kCountdownEpsilon >= s.autoFollowTimeLeft) {
            from = next;
            continue;
          }
          if (elapsed > 0) s.autoFollowTimeLeft -= elapsed;
          break;
        }
      }
    }
  }
  if (target == s.autoFollowSortIdx) return;
  s.autoFollowSortIdx = target;
  const DSceneMapEntry* landing = entryForRow(target);
  if (!landing) {
    s.resetAutoFollow();
    return;
  }
  const DSceneMapEntry entry = *landing;
  if (entry.has(DSceneMapEntry::kHasAutoFollow)) {
    // The countdown is complete before the recall. If the recall leads back to setupAutoFollow for
    // this scene, it finds the scene counting and keeps the reduced time left.
    s.autoFollowSortIdx = entry.tableIndex;
    s.autoFollowUniqueID = entry.uniqueID;
    s.autoFollowCueTime = t;
  } else {
    s.resetAutoFollow();
  }
  recallInto(n, entry);
}

void DScenesPlaythread::recallInto(int n, const DSceneMapEntry& entry) {
  if (n == 1) {
    if (hooks_.recallScene) hooks_.recallScene(entry.key(), kSceneListRecall);
    postTriggered(entry);
    return;
  }
  // Directs the recall at submaster n, and the call with zeros afterwards ends that. The two must
  // stay paired around the hook, or later recalls would still be aimed at this submaster.
  SelectPlaybackForRecall(static_cast<uint32_t>(n), static_cast<uint32_t>(entry.uniqueID));
  if (hooks_.recallScene) hooks_.recallScene(entry.key(), kSubmasterSceneRecall);
  SelectPlaybackForRecall(0, 0);
  updateSubmaster(n, entry);
  BumpSubmasterChangeCount();
}

// ---- Links and loops ----

int64_t DScenesPlaythread::advance(bool forward, int64_t row, int n) {
  // Unlike findNext, this changes the loop counter and the link memory, so call it once for each
  // real step and not to look ahead.
  std::lock_guard<std::recursive_mutex> guard(playthreadLock());
  DSubmaster* s = sub(n);
  const DSceneMapEntry* e = entryForRow(row);
  if (!s || !e) return kSceneNotFound;
  if (!forward) {
    int64_t result = row - 1;
    // Going back after a counted link returns to the scene that made the jump. That memory serves
    // one step and is then cleared.
    if (s->prevLinkedSceneUniqueID != 0) {
      const int64_t linked = findSortIdxByUniqueID(s->prevLinkedSceneUniqueID);
      if (linked != kSceneNotFound) result = linked;
    }
    s->prevLinkedSceneUniqueID = 0;
    return result;
  }
  s->prevLinkedSceneUniqueID = 0;
  std::optional<int64_t> result;
  const int64_t linkRow =
      e->linkUniqueID ? findSortIdxByUniqueID(static_cast<uint64_t>(e->linkUniqueID)) : kSceneNotFound;
  if (linkRow != kSceneNotFound) {
    if (e->loopCount == 0) {
      result = linkRow;
    } else {
      // With row 5 linking to row 3 and a loop count of 2, the first pass sets the counter to 1
      // and the second to 2, both going to row 3. The third makes it 3 and falls through to row 6.
      // This needs updateCurrentLoopIdx to move currentLoopIdx along to row 5 in between, or the
      // count restarts.
      if (s->currentLoopIdx != row) s->loopCounter = 0;
      s->currentLoopIdx = linkRow;
      ++s->loopCounter;
      if (s->loopCounter <= e->loopCount) {
        result = linkRow;
        s->prevLinkedSceneUniqueID = e->uniqueID;
      }
    }
  }
  // The key is asked for on the main thread only; on other threads the link result stands.
  if (IsMainThread() && hooks_.optionKeyHeld && hooks_.optionKeyHeld()) {
    // Option skips the run of auto-follow scenes up to the next link.
    s->prevLinkedSceneUniqueID = 0;
    result = row + 1;
    int64_t r = row;
    while (const DSceneMapEntry* w = entryForRow(r)) {
      if (w->linkUniqueID != 0 || timeIsValid(w->cueTime)) {
        result = r + 1;
        break;
      }
      const DSceneMapEntry* next = entryForRow(r + 1);
      if (!next || next->autoFollowSeconds == 0) {
        result = row + 1;
        break;
      }
      ++r;
    }
  }
  // After the last scene this is a row outside the map, which entryForRow turns into nullptr for
  // the caller.
  return result ? *result : row + 1;
}

int64_t DScenesPlaythread::findNext(int64_t row, int n, bool forward) const {
  const DSubmaster* s = sub(n);
  const DSceneMapEntry* e = entryForRow(row);
  if (!s || !e) return kSceneNotFound;
  const int64_t linkRow =
      e->linkUniqueID ? findSortIdxByUniqueID(static_cast<uint64_t>(e->linkUniqueID)) : kSceneNotFound;
  if (linkRow != kSceneNotFound) {
    // Works out the pass that advance would count next, without storing it, so that both agree on
    // when the loop is used up.
    const uint32_t pass = s->currentLoopIdx == row ? s->loopCounter + 1 : 1;
    if (e->loopCount == 0 || pass <= e->loopCount) return linkRow;
  }
  return forward ? row + 1 : row - 1;
}

void DScenesPlaythread::resetLoopCounter(int n) {
  if (DSubmaster* s = sub(n)) {
    s->loopCounter = 0;
    // -1 matches no row, so the next counted link starts again at pass 1.
    s->currentLoopIdx = -1;
  }
}

// Follows the recalled scene through a running loop. Staying on the row or moving to the one after
// it keeps the count, while any other scene, or one not in the list, ends the loop.
void DScenesPlaythread::updateCurrentLoopIdx(int n, uint64_t sceneKey) {
  DSubmaster* s = sub(n);
  if (!s || s->loopCounter == 0) return;
  const int64_t row = findSortIdxByUniqueID(sceneKey);
  if (row == kSceneNotFound || !rowInMap(s->currentLoopIdx)) {
    resetLoopCounter(n);
  } else if (row == s->currentLoopIdx) {
    // still inside the loop
  } else if (row == s->currentLoopIdx + 1) {
    s->currentLoopIdx = row;
  } else {
    resetLoopCounter(n);
  }
}

bool DScenesPlaythread::isLoopStillActive(uint64_t id, uint32_t sceneLoopCount) const {
  if (sceneLoopCount == 0) return true;
  return id == previewSceneKey_ && sub(1)->loopCounter < sceneLoopCount;
}

// Walks back through the scenes whose auto-follow leads to this one, stopping at one without
// auto-follow or with its own cue time. If rows 3 and 4 follow after 2 s and 3 s and row 2 does
// not follow, row 5 gives row 3 and a delta of 5 s.
int64_t DScenesPlaythread::searchBackForLoopStart(int64_t row, double* afDelta) const {
  if (afDelta) *afDelta = 0;
  int64_t r = row;
  while (r > 0) {
    const DSceneMapEntry* before = entryForRow(r - 1);
    if (!before || !before->has(DSceneMapEntry::kHasAutoFollow) || timeIsValid(before->cueTime)) break;
    if (afDelta) *afDelta += before->autoFollowSeconds;
    --r;
  }
  return r;
}

// ---- Submasters ----

void DScenesPlaythread::updateSubmaster(int n, const DSceneMapEntry& entry) {
  DSubmaster* s = sub(n);
  if (!s) return;
  // Has to come before findNext, since it updates the loop position that findNext reads.
  s->setSceneUniqueID(static_cast<uint32_t>(entry.uniqueID));
  const DSceneMapEntry* next = entryForRow(findNext(entry.tableIndex, n, true));
  // At the end of the list the submaster's next scene is the current one, and its loop count
  // starts over.
  if (next)
    s->setNextSceneUniqueID(static_cast<uint32_t>(next->uniqueID), false);
  else
    s->setNextSceneUniqueID(static_cast<uint32_t>(entry.uniqueID), true);
}

void DScenesPlaythread::submasterGo(int n, int action) {
  std::lock_guard<std::recursive_mutex> guard(playthreadLock());
  privateSubmasterGo(n, action);
}

void DScenesPlaythread::privateSubmasterGo(int n, int action) {
  DSubmaster* s = sub(n);
  if (!s || n < 1) return;
  const DSceneMapEntry* target = nullptr;
  switch (action) {
    case 0:
      // Action 0 recalls the current scene again, 3 steps to the row that findNext gives, and 4
      // goes to the stored next scene. 100 does nothing at all, and other values only raise the
      // change count.
      target = sceneMapEntryForUniqueID(s->sceneUniqueID());
      if (!target) return;
      break;
    case 3: {
      const DSceneMapEntry* currentEntry = sceneMapEntryForUniqueID(s->sceneUniqueID());
      if (!currentEntry) return;
      target = entryForRow(findNext(currentEntry->tableIndex, n, false));
      if (!target) return;
      break;
    }
    case 4:
      target = sceneMapEntryForUniqueID(s->nextSceneUniqueID());
      // Without a next scene the auto-follow of submasters 2 and up is stopped, while submaster 1
      // keeps its countdown.
      if (!target) {
        if (n != 1) s->resetAutoFollow();
        BumpSubmasterChangeCount();
        return;
      }
      break;
    case 100:
      return;
    default:
      BumpSubmasterChangeCount();
      return;
  }
  // Copied because the recall hook below may rebuild the map that target points into.
  const DSceneMapEntry entry = *target;
  updateSubmaster(n, entry);
  // A submaster that is off just moves to the scene; nothing is recalled and its countdown is left
  // alone.
  if (s->selected()) {
    SelectPlaybackForRecall(static_cast<uint32_t>(n), static_cast<uint32_t>(entry.uniqueID));
    if (hooks_.recallScene) hooks_.recallScene(entry.key(), kSubmasterSceneRecall);
    SelectPlaybackForRecall(0, 0);
    if (entry.autoFollowSeconds != 0)
      setupAutoFollow(entry, n);
    else
      s->resetAutoFollow();
  }
  BumpSubmasterChangeCount();
}

}  // namespace zelo
