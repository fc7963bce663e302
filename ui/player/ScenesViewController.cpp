/*
 * Keeps the scene list and the row sets its table draws, and turns clicks, playback notices and
 * cell edits into changes of both. Loading sanitizes the show data, builds the scenes, numbers
 * their rows and hands them to the play engine. A selection passes through the row sets to
 * selectRow, which recalls the scene through the play side under the play-thread lock and then
 * tells the player. An edit takes a snapshot for undo, changes the scene, updates the engine and
 * tidies the row sets. Row setters redraw what changed, and updateDisplay polls the player's
 * counters for the rest. The functions at the end wire these methods into the other parts' hooks.
 */
#include "ui/player/ScenesViewController.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>

#include "app/Alerts.h"
#include "app/PlaySide.h"
#include "app/PlaythreadLock.h"
#include "app/StatusLine.h"
#include "app/ZeloPlayerController.h"
#include "core/CueText.h"
#include "core/LogPrintf.h"
#include "core/StringFormat.h"
#include "core/TnLog.h"
#include "core/UndoManager.h"
#include "core/UserDefaults.h"
#include "platform/NotificationCenter.h"
#include "show/CueValueController.h"
#include "show/FixtureCell.h"
#include "show/SceneIDs.h"
#include "show/ShowDataValue.h"
#include "show/Scene.h"
#include "show/ScenesPlaythread.h"
#include "show/ZeloTimeCodeInput.h"
#include "show/ZvUndoManager.h"
#include "ui/player/PlayerSceneSelection.h"
#include "ui/player/SceneCells.h"
#include "ui/player/ScenesTableModel.h"

namespace zelo {

// ---- Extension lists ----

namespace {
// The three sets are function-local statics, so each is built at its first use whatever the
// start-up order. They are filled by SetupMediaExtensionLists and read through the getters below
// it.
std::set<std::string>& Movies() {
  static std::set<std::string> s;
  return s;
}
std::set<std::string>& Stills() {
  static std::set<std::string> s;
  return s;
}
std::set<std::string>& Audios() {
  static std::set<std::string> s;
  return s;
}
std::once_flag gExtensionsOnce;
}  // namespace

// The once flag lets several threads ask at the same time: one fills the sets and the others wait
// for it. The sets do not change afterwards, so the references the getters hand out stay valid.
// Extensions are lower case and without the dot, as PathExtensionLower returns them.
void SetupMediaExtensionLists() {
  std::call_once(gExtensionsOnce, [] {
    Movies() = {"mov", "mp4", "m4v", "avi", "mkv", "mpg", "mpeg", "mxf", "webm", "hap", "dv", "ts"};
    Stills() = {"jpg", "jpeg", "png", "tif", "tiff", "gif", "bmp", "tga", "psd", "exr", "heic", "webp"};
    Audios() = {"aac", "aif", "aiff", "aifc", "mp3", "m4a", "wav"};
  });
}
const std::set<std::string>& MovieExtensions() {
  SetupMediaExtensionLists();
  return Movies();
}
const std::set<std::string>& StillImageExtensions() {
  SetupMediaExtensionLists();
  return Stills();
}
const std::set<std::string>& AudioExtensions() {
  SetupMediaExtensionLists();
  return Audios();
}

// "clips/Intro.MOV" gives "mov". A path without a dot, or one ending in a dot, gives an empty
// text, which is in none of the extension sets.
std::string PathExtensionLower(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  const size_t dot = path.rfind('.');
  // A dot before the last slash belongs to a folder: in "/show.v2/intro" the dot is at 5 and the
  // slash at 8, so there is no extension.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  std::string ext = path.substr(dot + 1);
  // The cast to unsigned char is needed because tolower is undefined for the negative values that
  // bytes above 127 have where char is signed.
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

// Judges by the extension alone, without opening the file. A scene without a clip is not a still.
bool SceneClipIsStillImage(const DScene& scene) {
  return scene.clip() && StillImageExtensions().count(PathExtensionLower(*scene.clip())) != 0;
}

// ---- Names and ids ----

bool PunctuationFound(const std::string& text) {
  // Looks at one character, the first after leading spaces and tabs. A digit, an ASCII letter, a
  // comma, a hyphen or a period there answers false, as does blank text; anything else, including
  // the first byte of a non-ASCII letter, answers true.
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  if (i == text.size()) return false;
  const unsigned char c = static_cast<unsigned char>(text[i]);
  if (std::isdigit(c) || (c < 128 && std::isalpha(c)) || c == ',' || c == '-' || c == '.') return false;
  return true;
}

// Puts a bracket after a leading cue number: in "12 Intro" the digits end at k = 2, the rest is
// "Intro", and the result is "12) Intro". Formatting that again changes nothing, because the
// character at k is then a bracket and not a space.
std::string FormatSceneName(const std::string& name) {
  size_t k = 0;
  while (k < name.size() && (std::isdigit(static_cast<unsigned char>(name[k])) || name[k] == ',' || name[k] == '.'))
    ++k;
  // Names made up of digits, commas and periods, and the empty name, end here, so the next line
  // reads a real character at k.
  if (k == name.size()) return name;
  // Needs a number before the space and something after it: " Intro" has k = 0 and "12 " has
  // nothing left, so both stay as they are.
  if (name[k] != ' ' || k == 0 || k + 1 == name.size()) return name;
  const std::string rest = name.substr(k + 1);
  // A rest that opens with a sign, as in "12 (Intro)", is left alone, so no second mark is put
  // beside the first.
  if (PunctuationFound(rest)) return name;
  return name.substr(0, k) + ") " + rest;
}

// Gives the id that follows the counter, or nothing when the 64-bit counter wraps to 0, since 0
// stands for no scene throughout this code.
std::optional<uint64_t> NextUniqueIDAfter(uint64_t counter) {
  uint64_t next = counter + 1;
  if (next == 0) return std::nullopt;
  // The manual-change, blind and the ids reserved beside them never name a
  // new scene, whatever the loaded counter was.
  if (next >= kFirstReservedSceneID && next < kFirstIDAfterReserved) next = kFirstIDAfterReserved;
  return next;
}

namespace {

// Logs before the alert, so the reason is on record even if the alert cannot be answered. It must
// not return: nextUniqueID reads the optional right after calling it, and that optional is empty
// then.
[[noreturn]] void AbortSceneIdOverflow() {
  LogAtLevel(kLogError, "Whoa! Over 4 billion scenes served.  Sorry... can't continue.");
  RunAppAlert("Whoa!", "Over 4 billion scenes served.  Sorry... can't continue.", {"Abort"});
  std::abort();
}

// Store kinds of the cells' scene store: 20 stores every current value; 10
// stores none, so only the update dictionary's values are merged in.
constexpr int32_t kStoreCurrentValues = 20;
constexpr int32_t kStoreParamValuesOnly = 10;

constexpr const char* kCancelEditNote = "NOTE: cancelling edit due to switch to another clip";

// Null when there is no play side or when its preview fixture is of another kind, so callers test
// the result before using it.
std::shared_ptr<FixtureCell> PreviewCell(PlaySide* side) {
  return side ? std::dynamic_pointer_cast<FixtureCell>(side->previewFixture()) : nullptr;
}

// ---- Scene data from show files and content sync ----

// A value of the wrong kind is dropped (the scene keeps its default);
// numbers outside their range are clamped; long texts are cut. Each change
// is logged with the scene's entry key.
struct NumberRange {
  const char* key;
  double lo, hi;
};
// Both ends are allowed values. Switches such as loopEnable are numbers held to 0 and 1.
// SanitizeSceneData uses the ranges, while SceneDataKindsValid uses just the keys, so a key added
// here is checked by both.
constexpr NumberRange kSceneNumbers[] = {
    {"uniqueID", 0, 1.8e19},         {"sortIndex", 0, 4294967295.0},  {"linkUniqueID", 0, 4294967295.0},
    {"loopCount", 0, 4294967295.0},  {"linkEnable", 0, 1},            {"loopEnable", 0, 1},
    {"freeze", 0, 1},                {"useAudioDuration", 0, 1},      {"linkTime", -255, 255},
    {"loopTime", -255, 255},         {"fadeInTime", 0, 255},          {"fadeOutTime", 0, 255},
    {"clipLengthFrames", 0, 2147483647.0}, {"inFrameDmx", 0, 65535},  {"outFrameDmx", 0, 65535},
    {"filenum", 0, 65535},           {"playSpeed", -1000, 1000},      {"fileFPS_float", 0, 1000}};
// Keys whose value must be a text. "cueNum" is among them, which the cue check in
// SanitizeSceneData counts on.
constexpr const char* kSceneTexts[] = {"cueNum",  "name",       "comment", "maxtime",     "anchorTime",
                                       "anchorRelativeTime", "trigger", "autoFollowTime", "separator", "marker",
                                       "clip",    "audioPath",  "clipWarning", "audioPathWarning"};
// Counted in bytes of UTF-8, not in characters.
constexpr size_t kMaxSceneTextLength = 1024;

// Changes the dictionary in place and has to run before a DScene is built from it. Absent keys are
// left absent, and a value that is not a dictionary is left untouched.
void SanitizeSceneData(Value& scene, const std::string& entry) {
  Dictionary* d = scene.asDictionary();
  if (!d) return;
  for (const NumberRange& n : kSceneNumbers) {
    auto it = d->find(n.key);
    if (it == d->end()) continue;
    const std::optional<double> v = ShowDataDoubleOf(it->second);
    // Not-a-number has to be caught here: both comparisons of the range test below are false for
    // it, so it would pass as if it were in range.
    if (!v || !std::isfinite(*v)) {
      LogAtLevel(kLogError, "ScenesMain: scene '%@' value '%@' is not a number, ignored", entry, std::string(n.key));
      // The erase ends this iterator's life, so the loop goes straight on to the next key and
      // looks that up afresh.
      d->erase(it);
      continue;
    }
    if (*v < n.lo || *v > n.hi) {
      const double clamped = std::clamp(*v, n.lo, n.hi);
      LogAtLevel(kLogError, "ScenesMain: scene '%@' value '%@' out of range, set to %@", entry, std::string(n.key),
                 ShortestFloatText(static_cast<float>(clamped)));
      // The clamped number is stored as a text, without a fraction when it is whole: a linkTime of
      // -300 becomes "-255".
      it->second = Value(std::floor(clamped) == clamped ? std::to_string(static_cast<int64_t>(clamped))
                                                        : ShortestFloatText(static_cast<float>(clamped)));
    }
  }
  for (const char* key : kSceneTexts) {
    auto it = d->find(key);
    if (it == d->end()) continue;
    if (!it->second.isString()) {
      LogAtLevel(kLogError, "ScenesMain: scene '%@' value '%@' is not a text, ignored", entry, std::string(key));
      d->erase(it);
      continue;
    }
    const std::string& text = *it->second.asString();
    if (text.size() > kMaxSceneTextLength) {
      LogAtLevel(kLogError, "ScenesMain: scene '%@' text '%@' too long, cut", entry, std::string(key));
      // Byte 1024 is the first one dropped. If it continues a character, the cut moves back to
      // that character's first byte: a two-byte character at 1023 and 1024 moves the cut to 1023,
      // and 1023 bytes are kept.
      size_t cut = kMaxSceneTextLength;
      while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;  // whole characters
      it->second = Value(text.substr(0, cut));
    }
  }
  // Runs after the text loop, so a cue number still present is a text of limited length. An empty
  // one is allowed and means no number; a filled one that yields cue 0 is removed.
  if (auto cue = d->find("cueNum"); cue != d->end() && cue->second.isString()) {
    const std::string& text = *cue->second.asString();
    if (!text.empty() && CueSpecFromText(text) == 0) {
      LogAtLevel(kLogError, "ScenesMain: scene '%@' cue number '%@' out of range, cleared", entry, text);
      d->erase(cue);
    }
  }
  if (auto image = d->find("image"); image != d->end() && !image->second.isData()) {
    LogAtLevel(kLogError, "ScenesMain: scene '%@' image is not data, ignored", entry);
    d->erase(image);
  }
}

// Columns are compared by their identifier text, "5" to "11", which are the loop, freeze and link
// columns that setCellValue edits. No column gives false.
bool IsLoopOrLinkColumn(const std::optional<std::string>& column) {
  if (!column) return false;
  static const char* const kColumns[] = {"5", "6", "7", "8", "9", "10", "11"};
  return std::any_of(std::begin(kColumns), std::end(kColumns), [&](const char* c) { return *column == c; });
}

}  // namespace

// The checking counterpart of SanitizeSceneData: it changes nothing, and goes through all keys so
// that each wrong kind is logged rather than just the first. Ranges and text lengths are not
// looked at, so a loopTime of 900 passes here.
bool SceneDataKindsValid(const Value& scene, const std::string& origin) {
  const Dictionary* d = scene.asDictionary();
  if (!d) return false;
  bool valid = true;
  for (const NumberRange& n : kSceneNumbers) {
    const auto it = d->find(n.key);
    if (it == d->end()) continue;
    const std::optional<double> v = ShowDataDoubleOf(it->second);
    if (!v || !std::isfinite(*v)) {
      LogAtLevel(kLogError, "%@: scene value '%@' is not a number", origin, std::string(n.key));
      valid = false;
    }
  }
  for (const char* key : kSceneTexts) {
    const auto it = d->find(key);
    if (it != d->end() && !it->second.isString()) {
      LogAtLevel(kLogError, "%@: scene value '%@' is not a text", origin, std::string(key));
      valid = false;
    }
  }
  return valid;
}

// ---- Controller ----

DScenesViewController& DScenesViewController::instance() {
  static DScenesViewController controller;
  return controller;
}

// Puts the controller back to its starting values. As it is one shared object, state added to the
// class needs its line here too, or it carries over into the next use.
void DScenesViewController::reset() {
  defaults_ = nullptr;
  list_ = DSceneList();
  sceneShowData_ = Value();
  nextUniqueID_ = 1;
  folderFileIndices_.clear();
  folderFileIndicesMade_ = false;
  table_ = TableState();
  sceneSelectedUniqueIDs_.clear();
  selectionIsChanging_ = extendingSelection_ = false;
  clickNonSelectedRow_ = kNotFound;
  tempSelectedRows_.reset();
  tempSelectedUniqueID_ = 0;
  tempClickNonSelectedRow_ = kNotFound;
  rightClickedSceneInProgress_ = false;
  unsavedChanges_ = editButtonsEnabled_ = false;
  tempLastRecalledRow_ = kNotFound;
  flashScheduler_ = nullptr;
  applyEditsDataChanged_ = false;
  isPreviewScenesToBeEdited_ = false;
  scenesToBeEdited_.reset();
  abortEditingIncrement_ = 1;
  appliedEditToProgramScene_ = false;
  needsToRetakeProgram_ = false;
  blindSceneKey_.reset();
  sceneToRecall_.reset();
  manualUndoRefSceneKey_ = 0;
  undoEnabled_ = redoEnabled_ = undoInProgress_ = false;
  afTitle_ = "AF\nPaused";
  afOn_ = false;
  afEnabled_ = true;
  autoFollowState_ = 0;
  // Against a count of 0 or more from the player these differ, so the next updateDisplay refreshes
  // the program and take rows.
  programIncrement_ = takeManualIncrement_ = -1;
  checkFileExistsProgram_ = false;
  checkFileExistsPreview_ = false;
  // The largest value serves as "not seen yet", so the next updateDisplay rebuilds the submaster
  // rows.
  submasterIncrement_ = UINT64_MAX;
  for (SubmasterRow& r : submasterRows_) r = {};
  oscStatusText_.clear();
  oscLook_ = OscStatusLook::kHidden;
  oscStatusFlash_ = 0;
  oscStatusDefault_ = false;
  now_ = nullptr;
  links_.reset();
  linkingFromSceneUniqueID_ = 0;
  deferredCoalesceUndoBuffer_.reset();
  draggingVNumericTextField_ = false;
  endOfTurnScheduler_ = nullptr;
  deleteConfirmationEnabled_ = true;
  wrongDeleteKeyCount_ = 0;
  cutConfirmationEnabled_ = true;
  sceneInsertAnchor_ = kNotFound;
  thumbnailUndoPending_ = false;
  observeUndoManager(nullptr);
  // An undo in progress may still hold the play-thread lock. It is given back once, guarded by the
  // flag that is cleared next; a mutex must be unlocked by the thread that locked it, so reset
  // belongs on that thread.
  if (isUndoPlaythreadLocked_) DScenesPlaythread::instance().playthreadLock().unlock();
  isUndoPlaythreadLocked_ = isHandlingEndUndoNotify_ = false;
  resetMenusAndSearch();
}

// Seconds since the system clock's epoch, unless now_ supplies the time instead. The OSC status
// flash is measured with it.
double DScenesViewController::now() const {
  if (now_) return now_();
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The status line needs the application object, so without one the text goes to the log alone.
void DScenesViewController::showStatusText(const std::string& text) {
  if (QCoreApplication::instance()) ShowStatusText(StatusText::plain(QString::fromStdString(text)));
  LogPrintf("%s\n", text.c_str());
}

// Takes the saved switches from the defaults, which may be null. Switches are stored as the text
// "YES", and any other text counts as off.
void DScenesViewController::awakeFromNib(UserDefaults* defaults, bool oscEnabled) {
  defaults_ = defaults;
  nextUniqueID_ = 1;
  manualUndoRefSceneKey_ = 0;
  tempLastRecalledRow_ = kNotFound;
  selectionIsChanging_ = false;
  clickNonSelectedRow_ = kNotFound;
  if (defaults && defaults->contains("AutoApplyEdits"))
    autoApplyEdits_ = defaults->value("AutoApplyEdits").stringValue() == "YES";
  enableEditButtons(false);
  applyEditsDataChanged_ = false;
  // With no saved value the auto-follow state stays as it was, and the call after this block
  // passes that state to the engine, so the two agree either way.
  if (defaults && defaults->contains("AutoFollowCheckbox")) {
    afEnabled_ = true;
    afTitle_ = "AF";
    afOn_ = defaults->value("AutoFollowCheckbox").stringValue() == "YES";
    autoFollowState_ = afOn_ ? 1 : 0;
  }
  DScenesPlaythread::instance().setAutofollowCheckboxEnabled(afOn_);
  // The first key stands for the pair: when it is missing both search settings are written, and
  // once it exists neither is touched.
  if (defaults && !defaults->contains("toSearchByCueNumber")) {
    defaults->set("toSearchByCueNumber", Value(true));
    defaults->set("toSearchRecallsScene", Value(true));
  }
  oscLook_ = OscStatusLook::kHidden;
  if (oscEnabled) {
    oscStatusText_ = "OSC status: enabled, no messages received";
    oscLook_ = OscStatusLook::kDefault;
  }
  abortEditingIncrement_ = 1;
}

// ---- Loading ----

void DScenesViewController::setScenes(const Value& scenes, std::recursive_mutex* lock) {
  // Replaces the whole list. The lock comes first because everything later guards with it; then
  // the old program is released, the new scenes are built and numbered, the engine receives them,
  // and the table is reloaded last.
  DScenesPlaythread& engine = DScenesPlaythread::instance();
  if (lock) engine.setPlaythreadLock(lock);
  if (folderFileIndicesMade_ && list_.count() > 0) {
    // A show's scenes are here (a load empties the list first, so this is
    // that first step, and the start-up's load finds the list empty): the
    // decks let go of their clips (the program is cleared) while the media
    // library rescans, before the new scenes come in. The wait runs the
    // main loop, so the play-thread lock is not held for it.
    resetMediaLibAndClearProgram(true);
    engine.resetPreviewAndProgramSceneKeys();
  }
  // Held to the end, so the play thread does not see a half-filled list. The mutex is recursive,
  // so code called below may take it again on this thread.
  std::lock_guard<std::recursive_mutex> guard(engine.playthreadLock());
  list_.removeAllObjectsFromScenesDict();
  // Data that is not a dictionary becomes an empty one and loading goes on to an empty list. Null
  // is the ordinary "no scenes" case and is not logged.
  sceneShowData_ = scenes.isDictionary() ? scenes : Value(Dictionary{});
  if (!scenes.isDictionary() && !scenes.isNull())
    LogAtLevel(kLogError, "ScenesMain is not a dictionary: no scenes loaded");
  uint64_t largest = 0;
  if (Dictionary* entries = sceneShowData_.asDictionary()) {
    for (auto& [key, data] : *entries) {
      if (!data.isDictionary()) {
        LogAtLevel(kLogError, "ScenesMain: entry '%@' is not a scene dictionary, skipped", key);
        continue;
      }
      // Works on the kept show data itself, so sceneShowDataForSave later starts from the
      // corrected values.
      SanitizeSceneData(data, key);
      auto scene = std::make_shared<DScene>(std::make_shared<Value>(data));
      if (scene->uniqueID() == 0 || !scene->key().size()) {
        LogAtLevel(kLogError, "ScenesMain: entry '%@' has no unique id, skipped", key);
        continue;
      }
      // Scenes are filed under the key made from their unique id, not under the entry's name. When
      // two entries share an id, the first one met stays.
      if (list_.objectForKey(scene->key())) {
        LogAtLevel(kLogError, "ScenesMain: entry '%@' repeats unique id %@, skipped", key, scene->key());
        continue;
      }
      // Only the low 32 bits take part in the search for the highest id, so an id of 0x100000005
      // counts as 5.
      largest = std::max<uint64_t>(largest, scene->uniqueID() & 0xFFFFFFFFu);
      list_.setValueForKey(scene, scene->key());
    }
  }
  list_.reinitScenes();
  // Rows are numbered again from 0 in table order.
  const auto& sorted = list_.sortedScenes();
  // Sort indexes 0, 2 and 5 become 0, 1 and 2. Afterwards a scene's sort index is its row, which
  // rowOfScene and the program row depend on. Scenes already in place are not written to.
  for (size_t row = 0; row < sorted.size(); ++row)
    if (sorted[row]->sortIndex() != static_cast<int64_t>(row)) sorted[row]->setSortIndex(static_cast<int64_t>(row));
  SetupMediaExtensionLists();
  addAllMediaLibPaths();
  // nextUniqueID counts up before it answers: with a highest id of 7 this holds 8, and the next
  // new scene gets 9, unless that falls among the reserved ids.
  nextUniqueID_ = largest + 1;

  engine.initScenes(sorted);
  engine.resetPreviewAndProgramSceneKeys();
  // The old row numbers mean nothing in the new list, so the row sets are emptied before the table
  // reloads and reads them.
  setAnchorRows({});
  setTableSceneSelectedRows({});
  sceneSelectedUniqueIDs_.clear();
  setProgramRow(kNotFound);
  setTakeManualRow(kNotFound);
  setTableFlashRow(kNotFound);
  setWarningRows({});
  // heightOfRow fills these four sets again, row by row, when the table asks for the heights.
  table_.rowsWithSeparators.clear();
  table_.rowsWithLoop.clear();
  table_.rowsWithFreeze.clear();
  table_.rowsWithAudioSidecar.clear();
  cleanupMultiSelection();
  reloadTable();
  cleanupMultiSelection();
  // Counts the separators anew, because the scenes themselves have changed and not just the
  // selection.
  updateSeparatorButtons(true);
  engine.setRecallPreviousSceneOnTimecodeRestart(defaults_ && defaults_->boolValue("kRecallPreviousSceneOnTimecodeRestart"));
  engine.setUnstableStartTime(-1.0);
}

// Starts from the loaded dictionary and writes the current scenes over it by key, so entries that
// loading skipped are still in what is saved.
Value DScenesViewController::sceneShowDataForSave() {
  Value out = sceneShowData_.isDictionary() ? sceneShowData_ : Value(Dictionary{});
  if (Dictionary* d = out.asDictionary())
    for (const std::string& key : list_.sortedKeys())
      if (const std::shared_ptr<DScene> s = list_.objectForKey(key)) (*d)[key] = *s->becomeShowData();
  return out;
}

// Compares each scene with the cue values stored for it and writes corrections back through the
// play side. True means that at least one scene had values stored. The selection is dropped in
// either case, even when there is no preview cell.
bool DScenesViewController::repairSceneData() {
  bool repaired = false;
  const std::shared_ptr<FixtureCell> preview = PreviewCell(side_);
  if (preview) {
    for (size_t i = 0; i < list_.count(); ++i) {
      const std::shared_ptr<DScene> s = list_.objectForKey(list_.sortedKeys()[i]);
      if (!s) continue;
      const std::string desc = s->description();
      Value repair;  // null until a value needs repairing
      // A value the cell has no parameter for is neither read nor repaired.
      auto has = [&](const char* name) {
        // A failed lookup is an ordinary answer here, so its error text is not used.
        std::string error;
        return preview->getControllerByName(name, &error) != nullptr;
      };
      const int cueFilenum = preview->getFilenumForScene(*s);
      // The scene's file number is taken as right and the cue is made to follow it, not the other
      // way round.
      if (cueFilenum != s->filenum() && has("Library") && has("File")) {
        TnLog::log(kLogError, "PATCHING SOFTWARE BUG: mismatched filenum %d vs cueDataFilenum %d", s->filenum(),
                   cueFilenum);
        // The media number lives in two 8-bit values of the cue.
        FixtureCell::addEntryForUpdate(repair, (s->filenum() >> 8) & 0xFF, "Library");
        // For file number 515 the line above stores 2 and this one stores 3, as 2 * 256 + 3 = 515.
        FixtureCell::addEntryForUpdate(repair, s->filenum() & 0xFF, "File");
      }
      if (has("Effect 1")) {
        const int e1 = preview->getDmxValueForScene("Effect 1", *s);
        if (e1 != 221) {
          TnLog::log(kLogError, "PATCHING SOFTWARE BUG: repair 'Effect 1' %d should be 221 scene %@", e1, desc);
          FixtureCell::addEntryForUpdate(repair, 221, "Effect 1");
        }
      }
      if (has("Effect 2")) {
        const int e2 = preview->getDmxValueForScene("Effect 2", *s);
        if (e2 != 21) {
          TnLog::log(kLogError, "PATCHING SOFTWARE BUG: repair 'Effect 2' %d should be 21 scene %@", e2, desc);
          FixtureCell::addEntryForUpdate(repair, 21, "Effect 2");
        }
      }
      if (has("Effect 3")) {
        const int e3 = preview->getDmxValueForScene("Effect 3", *s);
        // Two values are accepted here, 0 and 25; any other is set to 25.
        if (e3 != 0 && e3 != 25) {
          TnLog::log(kLogError, "PATCHING SOFTWARE BUG: repair 'Effect 3' %d should be 25 scene %@", e3, desc);
          FixtureCell::addEntryForUpdate(repair, 25, "Effect 3");
        }
      }
      static const char* const kColours[] = {"FX2 Ctrl a", "FX2 Ctrl b", "FX2 Ctrl c", "FX2 Ctrl d",
                                             "FX2 Ctrl e"};
      // The colours are judged as a group. Once one parameter is missing, allThere stays false and
      // nothing more is read. Values of 0, 0, 90, 0, 0 are kept as they are, and just five zeros
      // lead to a repair.
      int colours[5];
      bool allThere = true, allZero = true;
      for (int c = 0; c < 5; ++c) {
        allThere = allThere && has(kColours[c]);
        colours[c] = allThere ? preview->getDmxValueForScene(kColours[c], *s) : 0;
        allZero = allZero && colours[c] == 0;
      }
      if (allThere && allZero)
        for (int c = 0; c < 5; ++c) {
          TnLog::log(kLogError, "PATCHING SOFTWARE BUG: repair color %d should be 127 scene %@", colours[c], desc);
          FixtureCell::addEntryForUpdate(repair, 127, kColours[c]);
        }
      // Starts as the scene's present text and is replaced by what updateScene returns when
      // something was repaired. The frame update below runs for each scene, repaired or not.
      std::string maxTime = s->maxtime().value_or("");
      if (!repair.isNull() && side_) {
        // A scene with a cue keeps its other values: only the repaired ones
        // are merged in. Without a cue the current values are stored with
        // them.
        const bool hasCue = preview->autoreleasedCopyScene(s->key()) != nullptr;
        maxTime = side_->updateScene(*s, hasCue ? kStoreParamValuesOnly : kStoreCurrentValues, repair, false);
        repaired = true;
      }
      // The clip fields follow the stored cue.
      updateSceneFrames(s, std::nullopt, maxTime, false, false);
    }
    // The cell was used to read and store the values of the scenes in turn, so it is put back to
    // its default state once at the end.
    preview->goToDefaultState();
    // The clip fields the check brought in line, in one pass.
    DScenesPlaythread::instance().update(nullptr, list_.sortedScenes());
    cleanupMultiSelection();
  }
  deselectRow();
  return repaired;
}

// Reports a mismatch but repairs nothing. An unknown key or a missing preview cell also answers
// false, so false alone does not prove that the numbers differ.
bool DScenesViewController::validateScene(const std::string& key) {
  const std::shared_ptr<DScene> s = list_.objectForKey(key);
  const std::shared_ptr<FixtureCell> preview = PreviewCell(side_);
  if (!s || !preview) return false;
  const int cueFilenum = preview->getFilenumForScene(*s);
  if (cueFilenum == s->filenum()) return true;
  TnLog::log(kLogError, "SOFTWARE BUG: mismatched filenum %d vs cueDataFilenum %d", s->filenum(), cueFilenum);
  return false;
}

// Stores the new id as the counter before returning it, so the next call starts from the id given
// out last.
uint64_t DScenesViewController::nextUniqueID() {
  const std::optional<uint64_t> next = NextUniqueIDAfter(nextUniqueID_);
  if (!next) AbortSceneIdOverflow();
  nextUniqueID_ = *next;
  return nextUniqueID_;
}

std::shared_ptr<DScene> DScenesViewController::sceneAtRow(int64_t row) {
  // Cast to an unsigned size, -1 would become a huge index, so negative rows are answered before
  // the cast.
  if (row < 0) return nullptr;
  return list_.sceneAtRow(static_cast<size_t>(row));
}

// Reads the row from the scene's sort index, so it is right only while the indexes match the table
// order. rowForUniqueID looks the row up in the list instead.
int64_t DScenesViewController::rowOfScene(const std::string& key) const {
  const std::shared_ptr<DScene> s = list_.objectForKey(key);
  return s ? s->sortIndex() : kNotFound;
}

int64_t DScenesViewController::rowForUniqueID(uint64_t id) {
  // Id 0 means no scene, so callers may pass an unset id and get kNotFound.
  if (id == 0) return kNotFound;
  const std::optional<std::string> key = DScene::keyFromUniqueID(id);
  if (!key) return kNotFound;
  const size_t row = list_.rowOfKey(*key);
  return row == std::string::npos ? kNotFound : static_cast<int64_t>(row);
}

// The engine holds the preview as an id. This is null when there is none or when the list has no
// scene under it.
std::shared_ptr<DScene> DScenesViewController::previewScene() const {
  const std::optional<std::string> key = DScene::keyFromUniqueID(DScenesPlaythread::instance().previewSceneUniqueID());
  return key ? list_.objectForKey(*key) : nullptr;
}

std::shared_ptr<DScene> DScenesViewController::programScene() const {
  const std::optional<std::string> key = DScene::keyFromUniqueID(DScenesPlaythread::instance().programSceneUniqueID());
  return key ? list_.objectForKey(*key) : nullptr;
}

// Run after scenes were changed, moved or reloaded, so that no row set keeps pointing at rows that
// now hold another scene or none.
void DScenesViewController::cleanupMultiSelection() {
  // The multi-selection keeps only rows that still hold a scene.
  std::set<int64_t> rows = table_.sceneSelectedRows;
  // The set goes through the filtering setter, which also rebuilds the matching ids: here the ids
  // follow the rows.
  setSceneSelectedRows(std::move(rows));
  // The program row follows the player's program; the warning rows the
  // scenes' warnings.
  const ZeloPlayerController* player = ZeloPlayerController::instance();
  // The engine may still hold a program id when the player is not running a program, so both are
  // asked before a row is coloured.
  const std::shared_ptr<DScene> program = player && player->isProgramActive() ? programScene() : nullptr;
  setProgramRow(program ? program->sortIndex() : kNotFound);
  // With no warning rows the scan over all scenes is skipped, so this brings existing warnings up
  // to date but does not raise the first one.
  if (!table_.warningRows.empty()) {
    std::set<int64_t> warnings;
    for (size_t row = 0; row < list_.count(); ++row)
      if (const std::shared_ptr<DScene> s = list_.sceneAtRow(row))
        if (s->text(DScene::kClipWarning) || s->text(DScene::kAudioPathWarning)) warnings.insert(int64_t(row));
    setWarningRows(std::move(warnings));
  }
}

// ---- Table selection ----

void DScenesViewController::setSelectedRows(std::vector<int64_t> rows) {
  // Sets the anchor, the table's own selection, and leaves the multi-selection alone. Duplicates
  // and the given order are lost in the set.
  setAnchorRows(std::set<int64_t>(rows.begin(), rows.end()));
}

std::vector<int64_t> DScenesViewController::selectedRows() const {
  return {table_.selectedRowIndexes.begin(), table_.selectedRowIndexes.end()};
}

// Goes by the anchor rows: with rows 3, 5 and 7 framed and 5 as the anchor, it returns the scene
// of row 5.
std::shared_ptr<DScene> DScenesViewController::firstAndOnlySelectedSceneInTable() {
  if (table_.selectedRowIndexes.size() != 1) return nullptr;
  return sceneAtRow(*table_.selectedRowIndexes.begin());
}

// Sets the multi-selection as rows and as unique ids together. Edits find their scenes by the ids,
// drawing goes by the rows, so both must describe the same scenes.
void DScenesViewController::setSceneSelectedRows(std::set<int64_t> rows) {
  std::set<uint64_t> ids;
  for (auto it = rows.begin(); it != rows.end();) {
    const std::shared_ptr<DScene> s = sceneAtRow(*it);
    if (s && s->uniqueID() != 0 && *it < static_cast<int64_t>(list_.count())) {
      ids.insert(s->uniqueID());
      ++it;
    } else {
      // Rows without a usable scene are dropped. Erase returns the next position, which keeps the
      // loop valid.
      it = rows.erase(it);
    }
  }
  sceneSelectedUniqueIDs_ = std::move(ids);
  setTableSceneSelectedRows(std::move(rows));
}

// The player and the preview cell each hold their own idea of the selected scene, so both are
// told. A null scene passes on that nothing is selected.
void DScenesViewController::previewSceneSelected(const std::shared_ptr<DScene>& scene, bool still) {
  if (ZeloPlayerController* player = ZeloPlayerController::instance())
    PlayerPreviewSceneSelected(*player, scene.get(), still);
  if (const std::shared_ptr<FixtureCell> preview = PreviewCell(side_)) preview->sceneSelected(scene.get(), true, still);
}

void DScenesViewController::scrollIfNeeded(int64_t row, bool always) {
  const int64_t first = table_.firstVisibleRow, count = table_.visibleRowCount;
  // Scrolls already at the last two visible rows, so that the following scene comes into view.
  // With first row 10 and 8 visible, row 16 scrolls (6 >= 6) and row 15 does not.
  const bool nearEnd = count >= 2 && row - first >= count - 2;
  // A right click holds the table still even when scrolling was asked for with `always`, as the
  // rows must not move under an open menu.
  if ((always || row < first || nearEnd) && !rightClickedSceneInProgress_) scrollRowToVisible(row);
}

// The common path for choosing a scene: flash, row sets, recall, scroll, then notice to the
// player. With `recall` false it shows a scene without running it, for playback that has already
// moved there or for a selection that is being extended.
void DScenesViewController::selectRow(int64_t row, float flashSeconds, bool alwaysScroll, bool recall) {
  DScenesPlaythread& engine = DScenesPlaythread::instance();
  std::shared_ptr<DScene> scene;
  bool still = false;
  if (row >= 0 && row < static_cast<int64_t>(list_.count())) {
    if (flashSeconds > 0) {
      table_.highlightNone = false;
      setFlashRow(row, flashSeconds);
    } else {
      table_.highlightNone = true;
    }
    // Extending a selection keeps the same scene in preview, so its unsaved manual changes are
    // kept.
    if (!extendingSelection_) discardManualEdits();
    // While a click is being worked out, selectionIndexesForProposedSelection sets both row sets
    // itself. Setting them here as well would undo its extended selection.
    if (!selectionIsChanging_) {
      // Choosing a row inside the multi-selection keeps it: with {3, 5, 7}, row 5 leaves all
      // three, while row 4 gives {4}.
      std::set<int64_t> rows = table_.sceneSelectedRows.count(row) ? table_.sceneSelectedRows : std::set<int64_t>{row};
      setSceneSelectedRows(std::move(rows));
      setAnchorRows({row});
    }
    enableEditButtons(true);
    if (recall) {
      // The lock covers the recall and is given back before scrolling and the notices to the
      // player.
      std::lock_guard<std::recursive_mutex> guard(engine.playthreadLock());
      recallSceneAtRow(row);
    }
    scrollIfNeeded(row, alwaysScroll);
    // Read after the recall, so it names the scene now in preview. With edits applied
    // automatically it stays 0.
    manualUndoRefSceneKey_ = 0;
    if (!isAutoApplyingEdits()) manualUndoRefSceneKey_ = engine.previewSceneKey();
    scene = sceneAtRow(row);
    if (scene) {
      if (scene->text(DScene::kClipWarning) || scene->text(DScene::kAudioPathWarning)) retryMediaLibPathForScene(scene);
      still = SceneClipIsStillImage(*scene);
    } else {
      engine.resetPreviewSceneKey();
    }
  } else {
    // A row outside the list clears the preview key but leaves the row sets alone. The player is
    // then told below that no scene is selected.
    engine.resetPreviewSceneKey();
  }
  previewSceneSelected(scene, still);
  updateTakeManualRow();
}

// False when no scene has that key, and nothing is changed then.
bool DScenesViewController::selectSceneWithKey(const std::string& key, bool recall) {
  const std::shared_ptr<DScene> scene = list_.objectForKey(key);
  if (!scene) return false;
  // Lowered before selectRow, because that goes on to discardManualEdits; the scene is already
  // playing and has no edits waiting.
  if (!recall) setUnsavedChanges(false);
  selectRow(scene->sortIndex(), 0.2f, false, recall);
  return true;
}

// Clears the multi-selection's rows and ids together, then stops auto-follow and the loop count so
// that neither acts for a scene no longer selected.
void DScenesViewController::deselectRow() {
  DScenesPlaythread& engine = DScenesPlaythread::instance();
  clickNonSelectedRow_ = kNotFound;
  setTableSceneSelectedRows({});
  sceneSelectedUniqueIDs_.clear();
  // During a click the anchor is set once at the end from the answer, so it is not touched here.
  if (!selectionIsChanging_) setAnchorRows({});
  engine.resetAutoFollow(1);
  engine.resetLoopCounter(1);
  enableEditButtons(false);
  if (ZeloPlayerController* player = ZeloPlayerController::instance())
    PlayerPreviewSceneSelected(*player, nullptr, false);
  updateTakeManualRow();
  engine.resetPreviewSceneKey();
}

// The anchor is remembered by unique id, so it is found again when its row has moved; the
// multi-selection is remembered by row number. restoreSelectionState uses both and then forgets
// them.
void DScenesViewController::saveSelectionState() {
  tempSelectedRows_ = table_.sceneSelectedRows;
  const std::shared_ptr<DScene> s = firstAndOnlySelectedSceneInTable();
  tempSelectedUniqueID_ = s ? s->uniqueID() : 0;
  tempClickNonSelectedRow_ = clickNonSelectedRow_;
}

void DScenesViewController::restoreSelectionState() {
  const std::set<int64_t> rows = tempSelectedRows_.value_or(std::set<int64_t>{});
  // Has to come before the scene is selected: selectRow keeps the multi-selection only when the
  // row it gets is already in it.
  setTableSceneSelectedRows(rows);
  if (tempSelectedUniqueID_ != 0)
    if (const std::optional<std::string> key = DScene::keyFromUniqueID(tempSelectedUniqueID_))
      selectSceneWithKey(*key, true);
  // Set again because selecting the scene can leave a different set behind, for instance when the
  // anchor was not among the saved rows.
  setTableSceneSelectedRows(rows);
  clickNonSelectedRow_ = tempClickNonSelectedRow_;
  tempSelectedRows_.reset();
  tempSelectedUniqueID_ = 0;
  tempClickNonSelectedRow_ = kNotFound;
}

// True when the click landed in a loop, freeze or link column, where it operates the cell and must
// not change the selection. A row outside the present selection is noted in clickNonSelectedRow_.
bool DScenesViewController::checkForLoopOrLink(const SelectionEvent& event, const std::set<int64_t>& current) {
  if (event.type == SelectionEvent::kOther || !IsLoopOrLinkColumn(event.column)) return false;
  if (!current.count(event.clickedRow)) clickNonSelectedRow_ = event.clickedRow;
  return true;
}

std::set<int64_t> DScenesViewController::selectionIndexesForProposedSelection(const std::set<int64_t>& proposed,
                                                                             const SelectionEvent& event) {
  // Decides what a click selects and returns the rows the table should select. The multi-selection
  // goes to sceneSelectedRows, while the answer is the anchor, normally one row. Plain clicks
  // recall their scene; extending the selection does not. Each way out goes through `finish`.
  clickNonSelectedRow_ = kNotFound;
  selectionIsChanging_ = true;
  extendingSelection_ = false;
  std::set<int64_t> answer = proposed;
  // Lowers both flags before the anchor is set; a flag left up would make later calls of selectRow
  // skip the row sets.
  auto finish = [&] {
    selectionIsChanging_ = false;
    extendingSelection_ = false;
    // The table selects what it is answered.
    setAnchorRows(answer);
    return answer;
  };
  if (proposed.empty()) {
    deselectRow();
    return finish();
  }
  std::set<int64_t>& r = table_.sceneSelectedRows;
  // A working copy, so that the old selection stays available for the loop and link check and the
  // setter can compare old with new.
  std::set<int64_t> rows = r;
  const int64_t p = *proposed.begin();
  int64_t row = p;
  bool selected = false;
  bool modifierClick = false;
  const bool mouseDownSelecting = table_.isLeftMouseDownSelecting && event.type == SelectionEvent::kLeftMouseDown;
  // The flag serves for one click. It is read above and lowered here, so that a later selection
  // change is not taken for a mouse click.
  table_.isLeftMouseDownSelecting = false;
  if (mouseDownSelecting && (event.command || event.shift)) {
    modifierClick = true;
    const std::set<int64_t> t = table_.selectedRowIndexes;
    if (event.command) {
      // A Command click on the anchor ends with `selected` false, so deselectRow below clears the
      // whole selection and not just this row.
      if (t.count(p)) {
        rows.erase(p);
        selected = false;
      } else {
        extendingSelection_ = true;
        // Adds or removes the clicked row while the anchor stays: with anchor 3 and rows {3},
        // clicking 6 gives {3, 6} and the answer {3}; clicking 6 again gives {3}.
        if (rows.count(p))
          rows.erase(p);
        else
          rows.insert(p);
        if (t.empty()) {
          row = p;
          answer = proposed;
        } else {
          row = *t.begin();
          answer = t;
        }
        selected = true;
      }
    } else {
      // Without an anchor there is nothing to extend from, so the clicked row becomes the anchor.
      // extendingSelection_ stays false, so its scene is recalled.
      if (t.empty()) {
        rows.insert(p);
        row = p;
        answer = proposed;
      } else {
        const int64_t anchor = *t.begin();
        extendingSelection_ = true;
        // A Shift click on the anchor itself shrinks the selection to that row.
        if (anchor == p) {
          rows = {p};
          row = p;
          answer = proposed;
        } else {
          if (anchor > p) {
            // Clicking above the anchor, inside the present range, shortens it: anchor 8, rows {5,
            // 6, 7, 8} and a click on 6 erase 5 to 8 and put back 6 to 8.
            if (!rows.empty() && *rows.begin() <= p) {
              const int64_t f = *rows.begin();
              for (int64_t i = f; i <= anchor; ++i) rows.erase(i);
              for (int64_t i = p; i <= anchor; ++i) rows.insert(i);
            } else {
              // The click lies above the whole selection, so the gap is filled: rows {5, 6, 7, 8}
              // and a click on 3 add 3 to 5, giving 3 to 8.
              const int64_t f = rows.empty() ? anchor : *rows.begin();
              for (int64_t i = p; i <= f; ++i) rows.insert(i);
            }
          } else {
            // Below the anchor the same two cases apply. With anchor 2 and rows {2, 3, 4}, a click
            // on 7 adds 4 to 7. With rows 2 to 7, a click on 4 erases 2 to 7 and puts back 2 to 4.
            if (!rows.empty() && *rows.rbegin() < p) {
              for (int64_t i = *rows.rbegin(); i <= p; ++i) rows.insert(i);
            } else {
              const int64_t l = rows.empty() ? anchor : *rows.rbegin();
              for (int64_t i = anchor; i <= l; ++i) rows.erase(i);
              for (int64_t i = anchor; i <= p; ++i) rows.insert(i);
            }
          }
          // The anchor does not move, so a further Shift click measures from the same row.
          row = anchor;
          answer = t;
        }
      }
      selected = true;
    }
  }
  if (!modifierClick) {
    // Returns before the row sets are touched and answers with the old anchor, so using a loop or
    // link cell neither selects nor recalls its row.
    if (checkForLoopOrLink(event, r)) {
      answer = table_.selectedRowIndexes;
      return finish();
    }
    rows = {p};
    row = p;
    answer = proposed;
    selected = true;
  }
  setSceneSelectedRows(std::move(rows));
  // The setter drops rows without a scene, so the row is looked for again before it is selected.
  if (selected && table_.sceneSelectedRows.count(row)) {
    if (extendingSelection_) {
      selectRow(row, 0.1f, false, false);
    } else {
      selectRow(row, 0.1f, false, true);
      // For the take column prepareForTakeColumnClick has this notice to the player, so it is not
      // sent a second time from here.
      if (!table_.isClickingTakeColumn)
        if (ZeloPlayerController* player = ZeloPlayerController::instance())
          if (const std::shared_ptr<DScene> s = sceneAtRow(row)) player->previewMouseClickSelect(s->uniqueID());
    }
  } else {
    // Reached by a Command click that removed the row, or when the row holds no scene. The emptied
    // answer makes the table's own selection follow.
    deselectRow();
    answer.clear();
  }
  return finish();
}

void DScenesViewController::prepareForTakeColumnClick(int64_t row) {
  ZeloPlayerController* player = ZeloPlayerController::instance();
  if (!player) return;
  // Cleared before the click is reported, so that the player starts without a clip chosen by an
  // earlier take. A row without a scene is reported as id 0.
  player->setTakeActionSpecificClip(0);
  const std::shared_ptr<DScene> s = sceneAtRow(row);
  player->previewMouseClickSelect(s ? s->uniqueID() : 0);
}

// Brings the table in line with a scene that playback has triggered. The notice is handled after
// the fact, so its counter is compared with the engine's before its key is believed.
void DScenesViewController::handleSceneTriggeredNotification(const Value& event) {
  DScenesPlaythread& engine = DScenesPlaythread::instance();
  std::optional<std::string> key;
  if (const std::string* text = event["SceneKey"].asString()) key = *text;
  const Value& increment = event["lastRecalledSceneKeyIncrement"];
  if (increment.isNumber() && static_cast<uint64_t>(increment.intValue()) == engine.previewSceneKeyIncrement()) {
    // Deselecting comes first; a key in the same notice can still select its scene below.
    if (!event["NullOutPreview"].isNull()) deselectRow();
  } else {
    // The playback has moved on since it posted this.
    std::lock_guard<std::recursive_mutex> guard(engine.playthreadLock());
    // With this flag set the notice is dropped and the selection stays. Otherwise the engine's
    // present key replaces the posted one, so the table goes to the scene in preview now.
    if (engine.previewSceneKeyMainThread()) {
      TnLog::logAllowingFlood(kLogInfo, "Note: ignoring stale playthread notification...");
      key.reset();
    } else {
      key = DScene::keyFromUniqueID(engine.previewSceneKey());
    }
  }
  // Without recall, because playback is already running the scene and a second recall would start
  // it again.
  if (key) selectSceneWithKey(*key, false);
  updateTakeManualRow();
}

void DScenesViewController::updateTakeManualRow() {
  const ZeloPlayerController* player = ZeloPlayerController::instance();
  // Without a player, or with no clip chosen, the id is 0 and the row becomes kNotFound, which
  // removes the take colour.
  const int64_t row = rowForUniqueID(player ? player->takeActionSpecificClip() : 0);
  if (row != table_.takeManualRow) setTakeManualRow(row);
}

// ---- Recall and advance ----

void DScenesViewController::recallSceneAtRow(int64_t row) {
  // Expects the caller to hold the play-thread lock, as selectRow does. The sorted keys are in row
  // order, so the row serves as the index.
  if (row < 0 || row >= static_cast<int64_t>(list_.count())) return;
  const std::string key = list_.sortedKeys()[static_cast<size_t>(row)];
  const std::shared_ptr<DScene> scene = list_.objectForKey(key);
  if (side_) side_->recallScene(std::optional<std::string>(key), nullptr, kSceneListRecall);
  DScenesPlaythread& engine = DScenesPlaythread::instance();
  if (scene) {
    const bool hasAutoFollow = scene->autoFollowTime() && !scene->autoFollowTime()->empty();
    // Three cases: a follow time with auto-follow on starts the count, no follow time stops a
    // running one, and a follow time with auto-follow off leaves the engine's count untouched.
    if (hasAutoFollow && autoFollowState() == 1) {
      if (const DSceneMapEntry* entry = engine.sceneMapEntry(*scene)) engine.setupAutoFollow(*entry, 1);
    } else if (!hasAutoFollow) {
      engine.resetAutoFollow(1);
    }
  }
  // Lets previewColumnClicked see that this row was just recalled, so that one click does not
  // recall it twice.
  tempLastRecalledRow_ = row;
}

void DScenesViewController::recallScene(const DScene& scene) {
  const size_t row = list_.rowOfKey(scene.key());
  if (row != std::string::npos) selectRow(static_cast<int64_t>(row), 0.2f, false, true);
}

// Moves from the anchor, or from the program row when nothing is selected. With neither it starts
// at the first row going forward and at the last going back.
void DScenesViewController::advance(bool forward) {
  tempLastRecalledRow_ = kNotFound;
  const int64_t count = static_cast<int64_t>(list_.count());
  int64_t start;
  if (table_.selectedRowIndexes.empty()) {
    if (table_.programRow != kNotFound) {
      start = table_.programRow;
    } else {
      if (count > 0) selectRow(forward ? 0 : count - 1, 0.2f, true, true);
      tempLastRecalledRow_ = kNotFound;
      return;
    }
  } else {
    start = *table_.selectedRowIndexes.begin();
  }
  int64_t target = start;
  // The multi-selection lives in the scene-selected rows; the anchor is one.
  if (table_.sceneSelectedRows.size() >= 2 && table_.sceneSelectedRows.count(start)) {
    // With two or more rows selected, either direction goes to the topmost of them.
    target = *table_.sceneSelectedRows.begin();
  } else {
    DScenesPlaythread& engine = DScenesPlaythread::instance();
    std::lock_guard<std::recursive_mutex> guard(engine.playthreadLock());
    // The engine chooses the row, as it knows the play order, and is asked under the lock.
    target = engine.advance(forward, start, 1);
  }
  // An answer outside the list leaves the selection as it is.
  if (target >= 0 && target < count) selectRow(target, 0.2f, true, true);
  // The recall has just noted its row. Clearing that lets a following click in the preview column
  // recall the scene again.
  tempLastRecalledRow_ = kNotFound;
}

void DScenesViewController::setFlashRow(int64_t row, float seconds) {
  // A row already flashing keeps its first timer, so calling this repeatedly does not lengthen the
  // flash.
  if (table_.flashRow == row) return;
  setTableFlashRow(row);
  auto fire = [this] { endFlash(); };
  if (flashScheduler_) {
    flashScheduler_(seconds, fire);
  } else if (QCoreApplication::instance()) {
    // 0.2 seconds become 200 milliseconds. With the application object as context, the timer does
    // not fire once that object is gone.
    QTimer::singleShot(static_cast<int>(seconds * 1000), QCoreApplication::instance(), fire);
  }
}

void DScenesViewController::endFlash() { setTableFlashRow(kNotFound); }

void DScenesViewController::setLastRecalledSceneKey(uint64_t id) {
  DScenesPlaythread::instance().setLastRecalledSceneKey(id);
}

uint64_t DScenesViewController::lastRecalledSceneKey() const {
  const uint64_t key = DScenesPlaythread::instance().previewSceneKey();
  // With no scene in preview the manual-change id stands in, so the undo records get an id that is
  // not a scene of the list.
  return key ? key : kManualChangeSceneID;
}

// ---- Edits in progress ----

std::optional<std::set<uint64_t>> DScenesViewController::scenesOfEdit(bool isPreview) const {
  // An edit reaches the whole multi-selection when the scene being edited belongs to it, else that
  // scene alone: with ids {4, 9} selected, editing 9 means both and editing 5 means {5}.
  const std::shared_ptr<DScene> s = isPreview ? previewScene() : programScene();
  if (!s) return std::nullopt;
  if (sceneSelectedUniqueIDs_.count(s->uniqueID())) return sceneSelectedUniqueIDs_;
  return std::set<uint64_t>{s->uniqueID()};
}

// Called when an edit begins; prepareForApplyEdits compares against this set at the end. The
// raised count is what the value editors read through their hook to notice that an edit was
// replaced.
void DScenesViewController::captureScenesToBeEdited(bool isPreview) {
  isPreviewScenesToBeEdited_ = isPreview;
  scenesToBeEdited_ = scenesOfEdit(isPreview);
  ++abortEditingIncrement_;
}

// True when the edit still aims at the scenes it began with. On false the edit has been abandoned
// here, with the lock released and the undo step aborted, so the caller must not store anything.
bool DScenesViewController::prepareForApplyEdits(bool isPreview) {
  ZvUndoManager::safePrepareForApplyEdits();
  const std::optional<std::set<uint64_t>> now = scenesOfEdit(isPreview);
  // If 4 and 9 were captured and only 9 is selected now, the sets differ and the edit is dropped.
  // Two empty answers do not count as equal.
  if (now && scenesToBeEdited_ && *now == *scenesToBeEdited_) return true;
  if (side_) side_->unlockPlaythreadApplyEdits();
  ZvUndoManager::safeAbortEdits();
  scenesToBeEdited_.reset();
  showStatusText(kCancelEditNote);
  return false;
}

// Follows the same rule as scenesOfEdit but returns the scenes themselves. The given scene is
// included in either case.
std::vector<std::shared_ptr<DScene>> DScenesViewController::selectedScenesToModify(
    const std::shared_ptr<DScene>& scene) {
  if (!scene) return {};
  if (!sceneSelectedUniqueIDs_.count(scene->uniqueID())) return {scene};
  return multiSelectedScenes();
}

// Scenes come in the order of their ids, not of their rows. An `except` of 0 leaves none out, and
// ids without a scene are logged and passed over.
std::vector<std::shared_ptr<DScene>> DScenesViewController::multiSelectedScenes(uint64_t except) const {
  std::vector<std::shared_ptr<DScene>> out;
  for (uint64_t id : sceneSelectedUniqueIDs_) {
    if (except != 0 && id == except) continue;
    const std::optional<std::string> key = DScene::keyFromUniqueID(id);
    std::shared_ptr<DScene> s = key ? list_.objectForKey(*key) : nullptr;
    if (!s) {
      LogAtLevel(kLogError, "Bad scene found in multiple selection");
      continue;
    }
    out.push_back(std::move(s));
  }
  return out;
}

void DScenesViewController::setFadeTime(int32_t fadeCode, bool isFadeOutTime, bool isPreview,
                                        const std::shared_ptr<DScene>& dragDropScene) {
  if (!isPreview) appliedEditToProgramScene_ = true;
  std::vector<std::shared_ptr<DScene>> targets;
  // A scene given by drag and drop is changed alone, whatever is selected, and without a flash.
  if (dragDropScene) {
    targets = {dragDropScene};
  } else if (const std::shared_ptr<DScene> s = isPreview ? previewScene() : programScene()) {
    targets = selectedScenesToModify(s);
    setFlashRow(s->sortIndex(), 0.2f);
  }
  DScenesPlaythread& engine = DScenesPlaythread::instance();
  for (const auto& scene : targets) {
    // The snapshot has to be taken before the setter, as it is what undo goes back to. Each scene
    // gets its own undo record.
    const Dictionary orig = scene->encodeKeys();
    if (isFadeOutTime)
      scene->setFadeOutTime(fadeCode);
    else
      scene->setFadeInTime(fadeCode);
    addSceneUndo(14, scene, orig);
    engine.update(scene.get(), list_.sortedScenes());
    cleanupMultiSelection();
  }
}

// Tidies the name before its editor opens, so "12 Intro" is edited as "12) Intro". Names that stay
// the same leave no undo record.
void DScenesViewController::beginEditingSceneNameAtRow(int64_t row) {
  const std::shared_ptr<DScene> s = sceneAtRow(row);
  if (!s || !s->name()) return;
  const std::string formatted = FormatSceneName(*s->name());
  if (formatted == *s->name()) return;
  const Dictionary orig = s->encodeKeys();
  s->setName(formatted);
  addSceneUndo(14, s, orig);
}

// Writes one edited cell into its scene, then the row sets, the engine, the undo record and, for
// the program scene, the player. Columns 0, 4 and those from 12 up are refused, and so is a row
// without a scene.
bool DScenesViewController::setCellValue(int64_t row, int column, const Value& value) {
  const std::shared_ptr<DScene> s = sceneAtRow(row);
  if (!s || column <= 0 || column == 4 || column >= 12) return false;
  const Dictionary orig = s->encodeKeys();
  // Text is read as far as it is a number: "12s" gives 12 and "abc" gives 0. Null counts as 0.
  auto number = [&]() -> double {
    if (value.isNull()) return 0;
    if (const std::string* t = value.asString()) return std::strtod(t->c_str(), nullptr);
    return value.doubleValue(0);
  };
  auto flag = [&] { return value.isBool() ? value.boolValue() : number() != 0; };
  // The fraction is cut toward zero before limiting: 3.9 gives 3, -3.9 gives -3 and 300 gives 255.
  auto clampTime = [](double v) {
    // Times are signed fade codes.
    return static_cast<int32_t>(std::clamp(std::trunc(v), -255.0, 255.0));
  };
  switch (column) {
    case 1:
      s->setCueNum(CueSpecFromText(value.stringValue()));
      break;
    case 2:
      s->setName(FormatSceneName(value.stringValue()));
      break;
    case 3:
      s->setText(DScene::kComment, value.stringValue());
      break;
    case 5:
      s->setLoopEnable(flag());
      break;
    // Columns 6 and 7 show the same loop time in two forms, as 10 and 11 do for the link time, so
    // each pair shares its setter.
    case 6:
    case 7:
      s->setLoopTime(clampTime(number()));
      break;
    case 8:
      s->setFreeze(flag());
      break;
    case 9:
      s->setLinkEnable(flag());
      break;
    case 10:
    case 11:
      s->setLinkTime(clampTime(number()));
      break;
    default:
      return false;
  }
  if ((column == 5 || column == 8) && observer_) observer_->tableNeedsDisplay();
  // Drawing reads these sets and not the scene, so they must follow the edit at once rather than
  // wait for heightOfRow to be asked again.
  auto keep = [row](std::set<int64_t>& rows, bool on) {
    if (on)
      rows.insert(row);
    else
      rows.erase(row);
  };
  keep(table_.rowsWithLoop, s->loopEnable());
  keep(table_.rowsWithFreeze, s->freeze());
  DScenesPlaythread& engine = DScenesPlaythread::instance();
  engine.update(s.get(), list_.sortedScenes());
  cleanupMultiSelection();
  addSceneUndo(14, s, orig);
  ZeloPlayerController* player = ZeloPlayerController::instance();
  // Changes to the scene on air must reach the player as well, since it was given the scene's
  // settings when the program began.
  const bool isProgram = player && player->isProgramActive() && engine.programSceneUniqueID() == s->uniqueID();
  if (isProgram && (column == 5 || column == 7 || column == 8 || column == 9 || column == 11))
    PlayerProgramSceneSelected(*player, s.get(), true, SceneClipIsStillImage(*s));
  // When the program scene now links on, nothing holds it by freeze or loop, and no scene waits in
  // preview, the next scene is put there for the link to go to.
  if ((column == 5 || column == 8 || column == 9) && s->linkEnable() && !s->freeze() && !s->loopEnable() &&
      engine.programSceneUniqueID() == s->uniqueID() && engine.previewSceneUniqueID() == 0)
    engine.previewNextScene();
  return true;
}

// ---- Undo ----

void DScenesViewController::setSceneToRecall(const std::shared_ptr<DScene>& scene) {
  // The reserved ids are not scenes of the list, so they are ignored and the earlier scene is
  // kept. Null does clear it.
  if (scene && (scene->uniqueID() == kManualChangeSceneID || scene->uniqueID() == kReservedSceneID1)) return;
  sceneToRecall_ = scene;
}

void DScenesViewController::updateUndoButtons() {
  const UndoManager* undo = ZvUndoManager::applicationUndoManager();
  undoEnabled_ = undo && undo->canUndo();
  redoEnabled_ = undo && undo->canRedo();
}

// ---- Auto-follow and the tick ----

void DScenesViewController::setIsPlaying(bool playing) {
  DScenesPlaythread& engine = DScenesPlaythread::instance();
  if (playing) {
    afTitle_ = "AF Play";
    afEnabled_ = false;
    afOn_ = true;
    autoFollowState_ = 1;
    engine.setMayNeedAutofollowKickstart(1);
  } else {
    afTitle_ = "AF\nPaused";
    afEnabled_ = true;
    afOn_ = false;
    autoFollowState_ = 0;
  }
  engine.setAutofollowCheckboxEnabled(afOn_);
}

void DScenesViewController::setAutoFollowCheckbox(bool on) {
  // Ignored while playing, when setIsPlaying has locked the checkbox.
  if (!afEnabled_) return;
  afOn_ = on;
  autoFollowState_ = on ? 1 : 0;
  DScenesPlaythread::instance().setAutofollowCheckboxEnabled(on);
}

void DScenesViewController::executeCueForTime(const TCVal& time, uint32_t pbmode, bool isPlaying) {
  DScenesPlaythread& engine = DScenesPlaythread::instance();
  // A jump or running timecode looks for the cue at that time. Standing still, only the
  // auto-follow counts go on, and those just while auto-follow is on.
  if ((pbmode & kTickJumpFlag) || isPlaying) {
    engine.executeCueForTime(time, pbmode);
  } else if (autoFollowState_.load(std::memory_order_relaxed) == 1) {
    for (int sub = 1; sub <= kSceneSubmasters; ++sub) engine.executeAutoFollow(time, pbmode, false, sub);
  }
}

void DScenesViewController::timecodeRestarting(double seconds) {
  DScenesPlaythread::instance().timecodeRestarting(seconds);
}

TCVal DScenesViewController::minTCVal() const { return DScenesPlaythread::instance().minTCVal(); }

TCVal DScenesViewController::maxTCVal() const { return DScenesPlaythread::instance().maxTCVal(); }

// ---- Display ----

DScenesViewController::SubmasterRow DScenesViewController::submasterRow(int sub) const {
  // Rows are kept for submasters 2 to 8 at index sub - 1, so submaster 2 is at index 1. Other
  // numbers get a default row.
  return sub >= 2 && sub <= 8 ? submasterRows_[sub - 1] : SubmasterRow{};
}

// Called again and again to bring the display up to date. It compares the player's counters with
// those seen last, so a pass without changes costs little.
void DScenesViewController::updateDisplay() {
  DScenesPlaythread& engine = DScenesPlaythread::instance();
  if (checkFileExistsPreview_) {
    // The preview deck reported a media error: its scene's paths are tried
    // again.
    checkFileExistsPreview_ = false;
    retryMediaLibPathForScene(previewScene());
  }
  // The program scene's retry waits for the deck's hand-shake, which runs
  // the main loop: it runs once the lock is given back.
  std::shared_ptr<DScene> retryProgram;
  {
    // The play tick writes what is read here.
    std::lock_guard<std::recursive_mutex> guard(engine.playthreadLock());
    if (ZeloPlayerController* player = ZeloPlayerController::instance()) {
      // Runs when the program changed or when a media error was reported for it. The flag is
      // copied and lowered first, so a report arriving later counts for the next pass.
      if (player->programIncrement() != programIncrement_ || checkFileExistsProgram_) {
        const bool flag = checkFileExistsProgram_;
        checkFileExistsProgram_ = false;
        programIncrement_ = player->programIncrement();
        std::shared_ptr<DScene> s = player->isProgramActive() ? programScene() : nullptr;
        bool still = false;
        if (s) {
          // The scene is tried again after a media error, or when it already carries a warning and
          // may have its file back by now.
          if (flag || s->text(DScene::kClipWarning) || s->text(DScene::kAudioPathWarning)) retryProgram = s;
          setProgramRow(s->sortIndex());
          still = SceneClipIsStillImage(*s);
        } else {
          setProgramRow(kNotFound);
        }
        PlayerProgramSceneSelected(*player, s.get(), false, still);
        if (side_)
          if (const auto program = std::dynamic_pointer_cast<FixtureCell>(side_->programFixture()))
            program->sceneSelected(s.get(), false, still);
      }
      // The take row has its own counter, as it can change while the program stays the same.
      if (player->takeManualIncrement() != takeManualIncrement_) {
        takeManualIncrement_ = player->takeManualIncrement();
        updateTakeManualRow();
      }
    }
    const uint64_t count = GetSubmasterChangeCount();
    if (count != submasterIncrement_) {
      submasterIncrement_ = count;
      // Rebuilds all seven rows after a change; a submaster that does not exist gets a default
      // row.
      for (int sub = 2; sub <= 8; ++sub) {
        const DSubmaster* s = DScenesPlaythread::sub(sub);
        submasterRows_[sub - 1] = s ? SubmasterRow{s->selected(), rowForUniqueID(s->sceneUniqueID())} : SubmasterRow{};
      }
    }
  }
  // Null when no retry is due.
  retryMediaLibPathForScene(retryProgram);
  if (oscStatusFlash_ != 0) {
    const double t = now();
    // For a flash stamped at 100.0 the look turns to default after 100.2 and dims after 105.0,
    // where the stamp is cleared and the timing ends. The longer time is tested first, so a late
    // pass goes straight to dim.
    if (t > oscStatusFlash_ + 5.0) {
      oscStatusFlash_ = 0;
      oscLook_ = OscStatusLook::kDim;
    } else if (t > oscStatusFlash_ + 0.2 && !oscStatusDefault_) {
      oscStatusDefault_ = true;
      oscLook_ = OscStatusLook::kDefault;
    }
  }
}

// Takes a clip's length and rate from playback into its scene. Reports for a file other than the
// scene's own are ignored, since the deck may still be showing the previous clip.
void DScenesViewController::updateSceneStats(const LayerProgress& progress, bool isPreview) {
  const std::shared_ptr<DScene> s = isPreview ? previewScene() : programScene();
  if (!s || progress.media != s->filenum()) return;
  float rate = progress.fileFPS_float;
  int32_t frames = static_cast<int32_t>(progress.fileFrameCount);
  if (rate == s->fileFPS_float() && frames == s->clipLengthFrames()) return;
  // A scene timed by its audio keeps the length it has; only an unset length is filled in, and not
  // from a report of 65535 frames.
  if (s->useAudioDuration() && (s->clipLengthFrames() != 0 || frames == 65535)) return;
  auto duration = [this](const std::string& path) { return audioDuration_ ? audioDuration_(path) : 0.0; };
  if (SceneClipIsAudioFile(*s)) {
    // Audio has no frames of its own, so it is counted at 30 a second: 12.5 seconds give 375
    // frames. Without a duration function the result is 0.
    frames = static_cast<int32_t>(duration(*s->clip()) * 30);
    // A still with an audio file beside it lasts as long as that audio, counted the same way.
    rate = 30;
  } else if (s->audioPath() && SceneClipIsStillImage(*s)) {
    frames = static_cast<int32_t>(duration(*s->audioPath()) * 30);
    rate = 30;
  }
  // Compared a second time because the audio branches may have arrived at the values already
  // stored.
  if (rate != s->fileFPS_float() || frames != s->clipLengthFrames()) {
    s->setFileFPS_float(rate);
    s->setClipLengthFrames(frames);
  }
  // The row shows the new duration.
  rowsNeedDisplay({s->sortIndex()}, false);
  DScenesPlaythread::instance().update(s.get(), list_.sortedScenes());
  cleanupMultiSelection();
}

// ---- The table's rows ----

void DScenesViewController::rowsNeedDisplay(const std::set<int64_t>& rows, bool grown) {
  // An empty set is not passed on, so the setters can call this without checking whether anything
  // changed.
  if (observer_ && !rows.empty()) observer_->tableRowsNeedDisplay(rows, grown);
}

void DScenesViewController::reloadTable() {
  ++table_.reloadCount;
  if (observer_) observer_->tableReloadData();
}

void DScenesViewController::scrollRowToVisible(int64_t row) {
  // Noted even when no view is attached.
  table_.scrolledToRow = row;
  if (observer_) observer_->tableScrollRowToVisible(row);
}

namespace {
// Sets a row field; the old and the new row (when rows) need drawing.
std::set<int64_t> SwapRow(int64_t& field, int64_t row) {
  std::set<int64_t> changed;
  if (field == row) return changed;
  if (field != DScenesViewController::kNotFound) changed.insert(field);
  field = row;
  if (row != DScenesViewController::kNotFound) changed.insert(row);
  return changed;
}
// The rows in one set but not the other, both ways.
std::set<int64_t> RowsThatDiffer(const std::set<int64_t>& a, const std::set<int64_t>& b) {
  // {1, 2} and {2, 4} give {1, 4}: the rows that lost or gained the state, while row 2 looks the
  // same and is not drawn again.
  std::set<int64_t> out;
  std::set_symmetric_difference(a.begin(), a.end(), b.begin(), b.end(), std::inserter(out, out.end()));
  return out;
}
}  // namespace

// Asks for the grown strip, because program and take rows are drawn a point beyond their edges and
// a plain strip would leave remains of the old colour.
void DScenesViewController::setProgramRow(int64_t row) { rowsNeedDisplay(SwapRow(table_.programRow, row), true); }

void DScenesViewController::setTakeManualRow(int64_t row) {
  rowsNeedDisplay(SwapRow(table_.takeManualRow, row), true);
}

void DScenesViewController::setLinkDestinationRow(int64_t row) {
  rowsNeedDisplay(SwapRow(table_.linkDestinationRow, row), false);
}

void DScenesViewController::setTableFlashRow(int64_t row) {
  if (table_.flashRow == row) return;
  // The multi-selection's frames follow the flash, so its rows redraw too.
  std::set<int64_t> rows = table_.sceneSelectedRows;
  if (table_.flashRow != kNotFound) rows.insert(table_.flashRow);
  if (row != kNotFound) rows.insert(row);
  // Stored before the rows are marked, so that a view drawing at once reads the new flash row.
  table_.flashRow = row;
  rowsNeedDisplay(rows, false);
}

void DScenesViewController::setIsChoosingLinkDestination(bool on) {
  table_.isChoosingLinkDestination = on;
  if (observer_) observer_->tableNeedsDisplay();
}

void DScenesViewController::setWarningRows(std::set<int64_t> rows) {
  if (rows == table_.warningRows) return;
  const std::set<int64_t> changed = RowsThatDiffer(table_.warningRows, rows);
  table_.warningRows = std::move(rows);
  rowsNeedDisplay(changed, false);
}

// Changes the rows alone and not the ids beside them. Callers that use it directly must keep
// sceneSelectedUniqueIDs_ in step, as deselectRow does.
void DScenesViewController::setTableSceneSelectedRows(std::set<int64_t> rows) {
  if (rows == table_.sceneSelectedRows) return;
  // Frames are drawn around two or more rows: going from one to two rows
  // (or back) redraws the row that stays as well.
  std::set<int64_t> changed = RowsThatDiffer(table_.sceneSelectedRows, rows);
  if ((table_.sceneSelectedRows.size() >= 2) != (rows.size() >= 2)) {
    changed.insert(table_.sceneSelectedRows.begin(), table_.sceneSelectedRows.end());
    changed.insert(rows.begin(), rows.end());
  }
  table_.sceneSelectedRows = std::move(rows);
  rowsNeedDisplay(changed, false);
}

void DScenesViewController::setAnchorRows(std::set<int64_t> rows) {
  // An unchanged anchor stops here, which spares the table a redraw and the buttons an update.
  if (rows == table_.selectedRowIndexes) return;
  std::set<int64_t> changed = RowsThatDiffer(table_.selectedRowIndexes, rows);
  table_.selectedRowIndexes = std::move(rows);
  rowsNeedDisplay(changed, false);
  // The table's selection changed.
  updateSeparatorButtons(false);
}

// The time left is shown in column 0 of the anchor row. When the anchor has moved, the row that
// showed it last is drawn too, or its old number would stay on screen.
void DScenesViewController::setAutoFollowTimeLeft(int32_t seconds) {
  table_.autoFollowTimeLeft = seconds;
  const int64_t selected = table_.selectedRowIndexes.empty() ? kNotFound : *table_.selectedRowIndexes.begin();
  if (observer_) {
    if (selected != kNotFound) observer_->tableCellNeedsDisplay(selected, 0);
    if (table_.autoFollowRow != selected && table_.autoFollowRow != kNotFound)
      observer_->tableCellNeedsDisplay(table_.autoFollowRow, 0);
  }
  table_.autoFollowRow = selected;
}

// ---- Data source ----

int DScenesViewController::heightOfRow(int64_t row, int baseHeight) {
  // Beside answering the height, this refreshes the row's place in four of the sets that drawing
  // reads, so they are current once the table has asked for its rows. A height of 2 bases at 22
  // points is 44.
  const std::shared_ptr<DScene> s = sceneAtRow(row);
  if (!s) return baseHeight;
  auto keep = [row](std::set<int64_t>& rows, bool on) {
    if (on)
      rows.insert(row);
    else
      rows.erase(row);
  };
  // Needs both a clip and an audio path; audio without a clip is not a strip below the row.
  keep(table_.rowsWithAudioSidecar, s->audioPath() && s->clip());
  keep(table_.rowsWithSeparators, s->text(DScene::kSeparator).has_value());
  keep(table_.rowsWithLoop, s->loopEnable());
  keep(table_.rowsWithFreeze, s->freeze());
  return SceneRowHeightInBases(*s) * baseHeight;
}

void DScenesViewController::previewColumnClicked(int64_t row, double pointX, double columnX) {
  // A click that changed the selection has recalled the scene already, so this acts just on a
  // further click on the selected row.
  if (!table_.selectedRowIndexes.count(row) || row == tempLastRecalledRow_) return;
  // The update button starts 18 points into the cell and is as wide as its picture. Clicks on it
  // are not meant as a recall.
  if (pointX - columnX >= 18 && pointX - columnX < 18 + CameraButtonPicture().deviceIndependentSize().width()) return;
  selectRow(row, 0.2f, false, true);
}

// Works out the tooltip, its colour and the button highlight for the place under the mouse.
// Outside the rows and columns all of them are cleared.
DScenesViewController::HoverInfo DScenesViewController::showMouseHoverInfo(int64_t row, std::optional<int> column,
                                                                           double pointX, double columnX) {
  if (!safeToDraw_) return hover_;
  if (row == kNotFound || !column || row < 0 || row >= static_cast<int64_t>(list_.count())) {
    hover_.contextualCursor = false;
    resetMouseHoverInfo();
    return hover_;
  }
  hover_.contextualCursor = true;
  const int64_t selected = table_.selectedRowIndexes.empty() ? kNotFound : *table_.selectedRowIndexes.begin();
  // The button exists in the selected row's preview cell alone, so the row and the column are
  // tested before the position.
  if (row == selected && *column == 0 && IsMouseOverUpdateButton(pointX, columnX)) {
    hover_.highlightPreviewButton = true;
    DScenePreviewCell::setHighlightingButton(true);
    hover_.toolTip = "Add/Update preview thumbnail using current preview.";
    hover_.yellow = false;
    if (observer_) observer_->tableCellNeedsDisplay(row, 0);
    return hover_;
  }
  const std::shared_ptr<DScene> s = sceneAtRow(row);
  const DSceneMapEntry* e = s ? DScenesPlaythread::instance().sceneMapEntry(*s) : nullptr;
  // Cues without a valid time have no order to break. When both warnings apply, the one about
  // order is shown.
  if (e && !TCValPackedIsInvalid(e->cueTime.packed) && (e->has(DSceneMapEntry::kOutOfOrder) || e->sameTimeOrdinal != 0)) {
    hover_.toolTip = e->has(DSceneMapEntry::kOutOfOrder)
                         ? "Timecode out of order.  Expect jumps."
                         : "Other scenes with the same timecode exist.  May yield unpredictable results.";
    hover_.yellow = true;
    return hover_;
  }
  resetMouseHoverInfo();
  return hover_;
}

void DScenesViewController::resetMouseHoverInfo() {
  // The cell is drawn again only if the button was lit, so moving the mouse over other cells
  // causes no drawing. The lit button was in the anchor's row.
  if (hover_.highlightPreviewButton) {
    hover_.highlightPreviewButton = false;
    DScenePreviewCell::setHighlightingButton(false);
    if (observer_ && !table_.selectedRowIndexes.empty())
      observer_->tableCellNeedsDisplay(*table_.selectedRowIndexes.begin(), 0);
  }
  hover_.toolTip.reset();
  hover_.yellow = false;
}

// With exactly one anchor row the button inserts or removes, depending on whether that scene has a
// separator. Changes of the selection pass false, which skips the search through all scenes and
// leaves itemsEnabled as it was.
void DScenesViewController::updateSeparatorButtons(bool recount) {
  SeparatorButtons& b = separatorButtons_;
  if (const std::shared_ptr<DScene> s = firstAndOnlySelectedSceneInTable()) {
    b.insertEnabled = true;
    b.insertRemoves = s->text(DScene::kSeparator).has_value();
    b.insertToolTip = b.insertRemoves ? "Remove Separator" : "Insert Separator";
  } else {
    b.insertEnabled = false;
    b.insertRemoves = false;
    b.insertToolTip = "Insert Separator";
  }
  if (recount) {
    const auto& scenes = list_.sortedScenes();
    anySeparators_ = std::any_of(scenes.begin(), scenes.end(),
                                 [](const auto& scene) { return scene->text(DScene::kSeparator).has_value(); });
    b.itemsEnabled = anySeparators_;
  }
}

// Raises a flag and does no work; the next updateDisplay tries the paths again.
void DScenesViewController::checkFileExists(bool isPreview) {
  if (isPreview)
    checkFileExistsPreview_ = true;
  else
    checkFileExistsProgram_ = true;
}

void DScenesViewController::forceReloadAndRedraw() {
  // Before the first load there is no dictionary and nothing to draw.
  if (!sceneShowData_.isDictionary()) return;
  DScenesPlaythread::instance().update(nullptr, list_.sortedScenes());
  // The rows are tidied before the reload, so that the table reads sets that fit the updated list.
  cleanupMultiSelection();
  reloadTable();
  cleanupMultiSelection();
}

std::string DScenesViewController::nameOfScene(const std::string& key) const {
  const std::shared_ptr<DScene> s = list_.objectForKey(key);
  // An unknown key and a scene without a name both give an empty text.
  return s ? s->name().value_or("") : std::string();
}

// ---- Start-up ----

void InstallSceneListController(PlaySide& side, ZeloTimeCodeInput* generator) {
  // Connects the list with the play side, the cue model, the engine and the timecode generator.
  // The hooks keep references to `side` and the pointer to `generator`, so both must live as long
  // as the hooks can be called. Without a generator the timecode part is left out.
  DScenesViewController& table = DScenesViewController::instance();
  table.setPlaySide(&side);
  // The OSC preferences show their status on the list's OSC line.
  InstallSceneListOscStatus();
  DScenesPlaythread& engine = DScenesPlaythread::instance();
  // The engine gets the application's own play-thread lock, so that the list and the play tick
  // exclude each other on one mutex.
  engine.setPlaythreadLock(&PlaythreadLock());

  side.editHooks([&table](PlayHooks& h) {
    h.firstAndOnlySelectedSceneInTable = [&table] { return table.firstAndOnlySelectedSceneInTable(); };
    h.isAutoApplyingEdits = [&table] { return table.isAutoApplyingEdits(); };
    h.sceneListApplyEdits = [&table](const std::optional<std::string>& name) { table.applyEdits(name); };
    h.setLastRecalledSceneKey = [&table](uint64_t key) { table.setLastRecalledSceneKey(key); };
    h.executeCueForTime = [&table](const TCVal& t, uint32_t mode, bool playing) {
      table.executeCueForTime(t, mode, playing);
    };
    h.timecodeRestarting = [&table](double s) { table.timecodeRestarting(s); };
  });

  // The cells' undo records and replays ask the list.
  EditCueModelHooks([&table](CueModelHooks& h) {
    h.setApplyEditsDataChanged = [&table] { table.setApplyEditsDataChanged(); };
    h.updateUndoButtons = [&table] { table.updateUndoButtons(); };
    h.manualUndoRefSceneKey = [&table] { return table.manualUndoRefSceneKey(); };
    h.setSceneToRecall = [&table](const std::shared_ptr<DScene>& scene) { table.setSceneToRecall(scene); };
    h.previewSceneKey = [] { return DScenesPlaythread::instance().previewSceneKey(); };
    h.programSceneKey = [] { return DScenesPlaythread::instance().programSceneKey(); };
    h.firstAndOnlySelectedSceneInTable = [&table] { return table.firstAndOnlySelectedSceneInTable(); };
    h.lastRecalledSceneKey = [&table] { return table.lastRecalledSceneKey(); };
    h.setLastRecalledSceneKey = [&table](uint64_t key) { table.setLastRecalledSceneKey(key); };
    h.setUndoInProgress = [&table](bool raised) { table.setUndoInProgress(raised); };
    // The value editors' gestures and the scene table's text cells.
    h.abortEditingIncrement = [&table] { return table.abortEditingIncrement(); };
    h.adjustCellFrame = [&table](const Rect2D& frame) { return table.adjustCellFrame(frame); };
  });

  engine.editHooks([&side, &table, generator](ScenesPlaythreadHooks& h) {
    // The engine's recalls go to the play side directly, past selectRow; the table learns of them
    // later through handleSceneTriggeredNotification.
    h.recallScene = [&side](const std::string& key, uint32_t mode) {
      side.recallScene(std::optional<std::string>(key), nullptr, mode);
    };
    h.stackSubmDeselect = [&side](int sub, bool finished) { return side.stackSubmDeselect(sub, finished); };
    h.safeReadPlayHeadTime = [&side] { return side.safeReadPlayHeadTime(); };
    h.calculateTimingRange = [&table, generator](bool) {
      // The scene list's range is the generator's chase window.
      if (generator) generator->allowChasing(false, false, table.minTCVal(), table.maxTCVal());
    };
    // The keyboard can be asked only when a GUI application exists, so that is tested first and
    // the answer is otherwise no.
    h.optionKeyHeld = [] {
      return QGuiApplication::instance() && (QGuiApplication::queryKeyboardModifiers() & Qt::AltModifier);
    };
    // Id 0 tells the engine that not exactly one scene is selected.
    h.firstAndOnlySelectedSceneID = [&table]() -> uint64_t {
      const std::shared_ptr<DScene> scene = table.firstAndOnlySelectedSceneInTable();
      return scene ? scene->uniqueID() : 0;
    };
    // The engine is named as the sender, while the generator's notices further down use the same
    // notification name with the generator as sender.
    h.postNotification = [](const Value& info) {
      NotificationCenter::defaultCenter().post(kConsoleFixtureControllerNotification, &DScenesPlaythread::instance(),
                                               info);
    };
    h.timecodePlaying = [generator] { return generator && generator->isPlaying(); };
  });

  if (generator) {
    TimeCodeHooks th;
    th.getPref = [&side](const std::string& key) { return side.getTimeCodePrefForKey(key); };
    th.setPref = [&side](const Value& value, const std::string& key) { side.setTimeCodePref(value, key); };
    th.sceneListSetIsPlaying = [&table](bool playing) { table.setIsPlaying(playing); };
    th.postConsoleNotification = [generator](int type) {
      Value info = Value::dictionary();
      info.set("NotificationType", Value(int64_t{type}));
      NotificationCenter::defaultCenter().post(kConsoleFixtureControllerNotification, generator, info);
    };
    generator->setHooks(std::move(th));
    // Sets the chase window once now; later changes of the scenes reach the generator through
    // calculateTimingRange.
    generator->allowChasing(false, false, table.minTCVal(), table.maxTCVal());
  }
}

// Separate from the installation above because it needs the player. It gives the player's window
// the clip statistics and the next and previous commands.
void InstallSceneListPlayerHooks(ZeloPlayerController& player) {
  DScenesViewController& table = DScenesViewController::instance();
  player.editWindowHooks([&table](PlayerWindowHooks& h) {
    h.updateSceneStats = [&table](const LayerProgressInfo& progress, bool isPreview) {
      table.updateSceneStats(progress, isPreview);
    };
    h.nextScene = [&table] { table.nextScene(); };
    h.previousScene = [&table] { table.previousScene(); };
  });
}

}  // namespace zelo
