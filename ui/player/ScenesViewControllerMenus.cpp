// The scene list's menu commands: the scene a command acts on, whether the
// menus' tagged items are enabled, the command of each tag (duplicate,
// reveal, side-car audio files, thumbnails, links, the timecode-restart
// preference, print), the locating and relinking of missing clips, the
// take column's button and the OSC status line. The widgets are
// ui/player/ScenesMenus; panels and questions go through the alert
// presenter.
#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <filesystem>
#include <unistd.h>

#include "app/Alerts.h"
#include "app/PlaySide.h"
#include "app/StatusLine.h"
#include "control/OscPrefs.h"
#include "core/StringFormat.h"
#include "core/StringPaths.h"
#include "core/TnLog.h"
#include "core/UndoManager.h"
#include "core/UserDefaults.h"
#include "show/FixtureCell.h"
#include "show/Scene.h"
#include "show/ScenesPlaythread.h"
#include "show/ZvUndoManager.h"
#include "ui/player/PlayerWindowController.h"
#include "ui/player/SceneEditRules.h"
#include "ui/player/ScenesViewController.h"
#include "ui/toolkit/DesktopService.h"

namespace zelo {

namespace fs = std::filesystem;

namespace {

constexpr const char* kRecallPreviousDefault = "kRecallPreviousSceneOnTimecodeRestart";
constexpr const char* kNoSceneText = "No preview clip(s) selected";
constexpr int32_t kStoreCurrentValues = 20;

std::string FileName(const std::string& path) { return fs::path(path).filename().string(); }

// Gives an empty string once there is nothing further up, because the parent of "/" is "/" itself.
// A loop that climbs with it therefore ends: "/a/b.mov", "/a", "/", then empty. A bare file name
// gives empty at once.
std::string ParentOf(const std::string& path) {
  const std::string parent = fs::path(path).parent_path().string();
  return parent == path ? std::string() : parent;
}

// The error-code form does not throw for a path that can't be examined; such a path counts as
// absent, as does an empty one.
bool Exists(const std::string& path) {
  std::error_code ec;
  return !path.empty() && fs::exists(path, ec);
}

bool IsFolder(const std::string& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

// True for a regular file that this process may read. A folder, a missing path and an unset path
// all give false.
bool ReadableFile(const std::optional<std::string>& path) {
  std::error_code ec;
  return path && fs::is_regular_file(*path, ec) && ::access(path->c_str(), R_OK) == 0;
}

std::vector<std::string> Sorted(const std::set<std::string>& s) { return {s.begin(), s.end()}; }

bool IsAudioFile(const std::string& path) { return AudioExtensions().count(PathExtensionLower(path)) != 0; }

// The search goes on behind the inserted text, so a replacement that contains the searched text is
// not replaced again: "a.mov" to "aa.mov" is done once per occurrence. An empty search text would
// match at each position and is turned away first.
void ReplaceAll(std::string& text, const std::string& what, const std::string& with) {
  if (what.empty()) return;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
    text.replace(at, what.size(), with);
}

// Lets the main loop run for a while (the renderer takes the new clips).
void RunMainLoopFor(double seconds) {
  // Without an application object there is no event loop to run, so the call returns at once and
  // nothing is waited for.
  if (!QCoreApplication::instance()) return;
  QEventLoop loop;
  // This is a nested loop: timers, input and queued events are handled before the call returns, so
  // a caller must expect the scenes and the selection to have changed. 0.2 seconds becomes 200 ms.
  QTimer::singleShot(int(seconds * 1000), &loop, &QEventLoop::quit);
  loop.exec();
}

void Warn(const std::string& text) {
  ShowStatusText(StatusText::colored(QString::fromStdString(text), StatusLine::kWarningColor));
  LogAtLevel(kLogInfo, "%@", text);
}

}  // namespace

// An installed hook takes the job first, then a Qt timer; with neither, the job runs before this
// call returns. Callers must be ready for both the immediate and the delayed case.
void DScenesViewController::runLater(double seconds, std::function<void()> job) {
  if (menuHooks_.later) {
    menuHooks_.later(seconds, std::move(job));
  } else if (QCoreApplication::instance()) {
    // The timer is tied to the application and not to this controller, so what the job captures
    // has to stay alive until it fires.
    QTimer::singleShot(int(seconds * 1000), QCoreApplication::instance(), std::move(job));
  } else {
    job();
  }
}

// ---- The target ----

void DScenesViewController::setRightClickedSceneKey(const std::optional<std::string>& key) {
  // A key that is no longer in the list is treated like no key at all and clears the target.
  const std::shared_ptr<DScene> scene = key ? list_.objectForKey(*key) : nullptr;
  const int64_t before = rightClickTargetRow_;
  if (scene) {
    rightClickedSceneKey_ = key;
    rightClickTargetRow_ = scene->sortIndex();
  } else {
    rightClickedSceneKey_.reset();
    rightClickTargetRow_ = kNotFound;
  }
  // The old and the new row are both redrawn, so the mark leaves one and appears on the other:
  // going from row 3 to row 5 redraws both, going from no row to row 5 redraws just row 5. An
  // unchanged row costs no redraw.
  if (before == rightClickTargetRow_) return;
  std::set<int64_t> rows;
  for (int64_t r : {before, rightClickTargetRow_})
    if (r != kNotFound) rows.insert(r);
  rowsNeedDisplay(rows, false);
}

// The right-clicked scene goes before the selection. If it has been deleted since the click, the
// lookup fails and the single selected scene is used; with none or several selected there may be
// no target, so callers test for null.
std::shared_ptr<DScene> DScenesViewController::targetScene() {
  if (rightClickedSceneKey_)
    if (std::shared_ptr<DScene> scene = list_.objectForKey(*rightClickedSceneKey_)) return scene;
  return firstAndOnlySelectedSceneInTable();
}

// Rebuilds the library from empty. The selection is saved before the reset and put back after the
// paths are added. The flag is raised just around the restore and then gets its earlier value
// back, so a caller that had already raised it keeps it raised.
void DScenesViewController::refreshMediaLibraryKeepingSelection(bool rightClickedWhileRestoring) {
  saveSelectionState();
  if (PlayerWindowController* window = PlayerWindowController::instance()) window->resetMediaLibAndClearProgram(false);
  addAllMediaLibPaths();
  const bool was = rightClickedSceneInProgress_;
  if (rightClickedWhileRestoring) rightClickedSceneInProgress_ = true;
  restoreSelectionState();
  rightClickedSceneInProgress_ = was;
}

// Drops the target of the previous menu, then picks the new one: the clicked row's scene for the
// table, the single selected scene for the gear button, and none for another source. A click below
// the rows gives null.
std::shared_ptr<DScene> DScenesViewController::beginContextMenu(MenuSource source, int64_t row) {
  setRightClickedSceneKey(std::nullopt);
  std::shared_ptr<DScene> target;
  if (source == MenuSource::kTable) {
    target = row == kNotFound ? nullptr : sceneAtRow(row);
    // Raised before the refresh below so that the selection restored there already counts as part
    // of a right click; it is lowered again before the return.
    rightClickedSceneInProgress_ = true;
  } else if (source == MenuSource::kGearButton) {
    target = firstAndOnlySelectedSceneInTable();
  }
  if (target) setRightClickedSceneKey(target->key());
  // A warned scene's files may be back: the library looks again.
  if (target && (target->text(DScene::kClipWarning) || target->text(DScene::kAudioPathWarning)))
    refreshMediaLibraryKeepingSelection(false);
  rightClickedSceneInProgress_ = false;
  return target;
}

// A scene in the list is not enough: the playthread must also hold an entry for it. The scene menu
// forgets any right click first, so there the selection alone decides.
bool DScenesViewController::menuNeedsUpdate(bool isSceneMenu) {
  if (isSceneMenu) setRightClickedSceneKey(std::nullopt);
  const std::shared_ptr<DScene> target = targetScene();
  return target && DScenesPlaythread::instance().sceneMapEntry(*target) != nullptr;
}

void DScenesViewController::menuAction(int tag) {
  // The target must be worked out before the right-click key is cleared below; afterwards the same
  // call would answer with the selected scene.
  const std::shared_ptr<DScene> target = targetScene();
  // The keys are compared because the target may be the selected scene, standing in for a clicked
  // one that is gone. In that case the command does not count as a right click.
  if (target && rightClickedSceneKey_ && target->key() == *rightClickedSceneKey_) rightClickedSceneInProgress_ = true;
  setRightClickedSceneKey(std::nullopt);
  privateMenuAction(tag, target);
  rightClickedSceneInProgress_ = false;
}

// A right click left over from an earlier context menu must not steer the main menu, so it is
// cleared and the command acts on the selection.
void DScenesViewController::mainMenuAction(int tag) {
  setRightClickedSceneKey(std::nullopt);
  menuAction(tag);
}

// ---- The commands ----

void DScenesViewController::privateMenuAction(int tag, const std::shared_ptr<DScene>& scene) {
  // The preference and the printing need no scene. They are handled first and return, so they work
  // with an empty selection and skip the engine update at the end.
  DScenesPlaythread& engine = DScenesPlaythread::instance();
  if (tag == kTagRecallPreviousOnRestart) {
    const bool on = !engine.recallPreviousSceneOnTimecodeRestart();
    if (!on) engine.setUnstableStartTime(-1.0);
    engine.setRecallPreviousSceneOnTimecodeRestart(on);
    // The engine has the new value already; this stores it for the next start, when there are
    // defaults to store it in.
    if (defaults_) {
      defaults_->set(kRecallPreviousDefault, Value(on));
      defaults_->synchronize();
    }
    const std::string text =
        StringWithFormat("Preference %@: Recall Previous Scene on Timecode Start/Restart", std::string(on ? "ON" : "OFF"));
    LogAtLevelAllowingFlood(kLogInfo, "%@", text);
    ShowStatusText(text);
    return;
  }
  if (tag == kTagPrintTable) {
    if (menuHooks_.printTable) menuHooks_.printTable();
    return;
  }
  if (!scene) {
    // With no scene, tags up to 159 tell the user on the status line. Higher tags leave just a log
    // entry, apart from the two named below, which go on with a null scene.
    if (tag <= 159) {
      ShowStatusText(StatusText::colored(QString::fromLatin1(kNoSceneText), StatusLine::kWarningColor));
      return;
    }
    // The menus' enabling is only as fresh as their last opening: key
    // equivalents and OSC fire items in between.
    if (tag != kTagShowOscPrefs && tag != kTagUpdatePreview) {
      LogAtLevel(kLogInfo, "Scene menu command %d: no scene to act on", tag);
      return;
    }
  }
  switch (tag) {
    case kTagDuplicateClip:
      duplicateScene(scene);
      break;
    case kTagRevealInFileViewer:
      revealInFileViewer(scene);
      break;
    case kTagLocateClip:
      // Leaves without the common steps below, because the relinking is handed to runLater and
      // brings its own updates.
      beginLocateClips(scene);
      return;
    case kTagSetSidecarAudio:
      setSidecarAudio(scene);
      break;
    case kTagRemoveSidecarAudio:
      removeSidecarAudio(scene);
      break;
    case kTagShowOscPrefs:
      showOscPrefs();
      break;
    case kTagClearThumbnail:
      scene->setImageData(std::nullopt);
      addSceneUndo(14, scene, std::nullopt);
      rowsNeedDisplay({scene->sortIndex()}, false);
      break;
    case kTagDeleteAndRescan:
      performDeleteScene(*scene, true);
      return;
    case kTagUpdatePreview:
      updatePreviewForScene(scene);
      break;
    case kTagChooseLink:
      beginChoosingLinkDestination(scene);
      break;
    case kTagRemoveLink:
      // Removing a link is done as a link choice that ends without a destination: the source scene
      // is noted first, then the choice is finished with no row.
      linkingFromSceneUniqueID_ = scene->uniqueID();
      finishChoosingLinkDestination(kNotFound);
      break;
    case kTagSelectAndRecall:
      selectSceneWithKey(scene->key(), true);
      break;
    default:
      break;
  }
  // The command may have run without a scene or taken the scene out of the list, so the engine is
  // told about it just when the list still has it.
  if (scene && list_.objectForKey(scene->key())) engine.update(scene.get(), list_.sortedScenes());
  cleanupMultiSelection();
}

void DScenesViewController::duplicateScene(const std::shared_ptr<DScene>& scene) {
  SetupMediaExtensionLists();
  if (!scene->clip() || scene->clip()->empty()) {
    Warn("Warning: the scene has no clip file to duplicate");
    return;
  }
  // The scene is recalled first unless the first selected row is already its row, for example when
  // a right click hit a scene outside the selection.
  if (table_.selectedRowIndexes.empty() || *table_.selectedRowIndexes.begin() != scene->sortIndex())
    recallScene(*scene);
  sceneInsertAnchor_ = scene->sortIndex();
  addSceneForFilePath(*scene->clip(), scene);
  updateAudioDuration(scene);
  updateClipWarning(scene);
}

// Clip and audio are looked up separately and shown together in one call, so one missing file
// doesn't stop the other from being shown. The note appears when neither gives a path, and it
// names the clip's path.
void DScenesViewController::revealInFileViewer(const std::shared_ptr<DScene>& scene) {
  std::vector<std::string> items;
  for (const std::optional<std::string>& path : {scene->clip(), scene->audioPath()}) {
    if (!path || path->empty()) continue;
    const std::string existing = ValidSubPath(*path);
    if (!existing.empty()) items.push_back(existing);
  }
  if (!items.empty()) {
    CurrentDesktopService().revealInFileViewer(items);
    return;
  }
  const std::string note = StringWithFormat("Note: file not found.  Path:\n%@", scene->clip().value_or(""));
  LogAtLevel(kLogInfo, "%@", note);
  if (menuHooks_.gearButtonNote) menuHooks_.gearButtonNote(note);
}

void DScenesViewController::setSidecarAudio(const std::shared_ptr<DScene>& scene) {
  SetupMediaExtensionLists();
  FileChoiceRequest request;
  request.message = "Select a sidecar audio file to play with clip";
  request.allowedTypes = Sorted(AudioExtensions());
  // The first path that leads anywhere sets the start folder, audio before clip. If "/m/a.wav" is
  // gone but "/m" exists, the panel opens at "/m" and the clip is not looked at.
  for (const std::optional<std::string>& path : {scene->audioPath(), scene->clip()}) {
    if (!path || !request.startFolder.empty()) continue;
    if (Exists(*path))
      request.startFolder = *path;
    else if (Exists(ParentOf(*path)))
      request.startFolder = ParentOf(*path);
  }
  const std::vector<std::string> chosen = CurrentAlertPresenter().runFileChoicePanel(request, nullptr);
  // Folders in the answer are passed over and the first file is taken. With no file the scene
  // stays as it was and no undo step is made.
  const auto file = std::find_if(chosen.begin(), chosen.end(), [](const std::string& p) { return !IsFolder(p); });
  if (file == chosen.end()) return;
  // The state has to be recorded before the first change, since the undo step added below goes
  // back to it.
  const Dictionary orig = scene->encodeKeys();
  updateMediaLibPath(scene->clip(), *file, scene->filenum(), scene);
  scene->setText(DScene::kAudioPath, *file);
  updateAudioDuration(scene);
  updateClipWarning(scene);
  reloadTable();  // the row is taller now
  addSceneUndo(14, scene, orig);
  DScenesPlaythread::instance().update(scene.get(), list_.sortedScenes());
  cleanupMultiSelection();
}

void DScenesViewController::removeSidecarAudio(const std::shared_ptr<DScene>& scene) {
  // Recorded before the path goes, so that undo also brings back the duration, frame rate and
  // length that are cleared for a still.
  const Dictionary orig = scene->encodeKeys();
  scene->setText(DScene::kAudioPath, std::nullopt);
  if (SceneClipIsStillImage(*scene)) {
    // A still ran for its audio's length; now it has none.
    scene->setUseAudioDuration(false);
    scene->setFileFPS_float(0);
    scene->setClipLengthFrames(0);
  }
  updateMediaLibPath(scene->clip(), std::nullopt, scene->filenum(), scene);
  updateClipWarning(scene);
  reloadTable();
  addSceneUndo(14, scene, orig);
  DScenesPlaythread::instance().update(scene.get(), list_.sortedScenes());
  cleanupMultiSelection();
}

void DScenesViewController::showOscPrefs() {
  // The hook may lead back here while the tab is being shown; the flag makes such an inner call
  // return at once instead of going round again.
  if (showingOscPrefs_) return;
  showingOscPrefs_ = true;
  if (menuHooks_.showOscPrefsTab) menuHooks_.showOscPrefsTab();
  showingOscPrefs_ = false;
}

void DScenesViewController::takeColumnClicked() {
  if (PlayerWindowController* window = PlayerWindowController::instance()) window->takeButtonPress(true);
}

// ---- Locating missing clips ----

void DScenesViewController::beginLocateClips(const std::shared_ptr<DScene>& target) {
  SetupMediaExtensionLists();
  // Climbs to the nearest place that still exists: for "/vol/show/a.mov" with just "/vol" left,
  // the panel starts at "/vol". It ends with an empty string if nothing is found.
  std::string start = target->clip().value_or("");
  while (!start.empty() && !Exists(start)) start = ParentOf(start);
  // The whole selection is relinked just when the target belongs to it. A right click on a scene
  // outside the selection acts on that scene alone.
  const bool multipleTargets = sceneSelectedUniqueIDs_.size() >= 2 && sceneSelectedUniqueIDs_.count(target->uniqueID());
  const bool warned = target->text(DScene::kClipWarning) || target->text(DScene::kAudioPathWarning);
  if (warned) refreshMediaLibraryKeepingSelection(false);
  // Read after the refresh, which may have found the files again; the panel's wording depends on
  // the state as it is now.
  const bool clipWarning = target->text(DScene::kClipWarning).has_value();

  FileChoiceRequest request;
  for (const std::set<std::string>* list : {&MovieExtensions(), &StillImageExtensions(), &AudioExtensions()})
    for (const std::string& ext : *list) request.allowedTypes.push_back(ext);
  // A single scene with both a clip and an audio file can have both replaced in one go, so it may
  // take several files too.
  request.allowsMultipleSelection = multipleTargets || (target->clip() && target->audioPath());
  if (multipleTargets)
    request.message = clipWarning ? "Locate missing clips" : "Select file(s) to replace selected clips";
  else
    request.message = clipWarning ? StringWithFormat("Locate missing clip '%@'", target->clip().value_or(""))
                                  : "Select file to replace selected clip";
  // The top folder has no parent and is not handed over as a start; the request then keeps its
  // empty start folder.
  if (!start.empty() && !ParentOf(start).empty()) request.startFolder = start;
  const std::vector<std::string> chosen = CurrentAlertPresenter().runFileChoicePanel(request, nullptr);

  // Comes before the test for chosen files, so the library is also refreshed when the panel was
  // left without a choice.
  if (warned) refreshMediaLibraryKeepingSelection(true);
  std::vector<std::string> files;
  for (const std::string& path : chosen)
    if (!IsFolder(path)) files.push_back(path);
  if (files.empty()) return;
  // The order here doesn't matter, since locateClips sorts by row.
  std::vector<std::shared_ptr<DScene>> targets{target};
  if (multipleTargets)
    for (std::shared_ptr<DScene>& s : multiSelectedScenes(target->uniqueID())) targets.push_back(std::move(s));
  // Files and scenes are captured by value. The shared pointers keep deleted scenes alive until
  // the job runs, which is why locateClips checks each one against the list.
  runLater(0.1, [this, files, targets] { locateClips(files, targets); });
}

// Links a scene to a new clip, a new audio file or both; an unset argument keeps the present path.
// replacedAny is shared by all relinks of one request: the first one does the opening steps, and
// locateClips closes them when it is true.
void DScenesViewController::relinkScene(const std::shared_ptr<DScene>& scene, const std::optional<std::string>& clip,
                                        const std::optional<std::string>& audio, bool& replacedAny) {
  if (!clip && !audio) return;
  const Dictionary orig = scene->encodeKeys();
  const std::string oldName = FileName(scene->clip().value_or(""));
  // Tested while the scene still has its old clip. A scene named "a.mov take 2" becomes "b.mov
  // take 2" when relinked to b.mov; a name without the old file name stays as it is.
  const bool nameHadOld = !oldName.empty() && scene->name() && scene->name()->find(oldName) != std::string::npos;
  const std::optional<std::string> newAudio = audio ? audio : scene->audioPath();
  const std::optional<std::string> newClip = clip ? clip : scene->clip();
  const int32_t filenum = addMediaLibPath(newClip, newAudio, -1, scene);
  scene->setText(DScene::kClip, newClip);
  scene->setText(DScene::kAudioPath, newAudio);
  scene->setFilenum(filenum);
  scene->setImageData(std::nullopt);
  updateImageDataAndAudio(scene);
  if (nameHadOld && newClip) {
    std::string name = *scene->name();
    ReplaceAll(name, oldName, FileName(*newClip));
    scene->setName(name);
  }
  if (!replacedAny) {
    // The first relink of the request opens its undo group; the decks let
    // go of their files while the library changes.
    if (UndoManager* undo = ZvUndoManager::applicationUndoManager()) undo->beginUndoGrouping();
    // Saved once per request and before the deselection, so that locateClips can restore what was
    // selected before the first relink moved the selection.
    saveSelectionState();
    if (PlayerWindowController* window = PlayerWindowController::instance()) window->setRescanInProgress(true);
    deselectRow();
    RunMainLoopFor(0.2);
  }
  selectRow(scene->sortIndex(), 0.2f, true, true);
  Value values;
  // The media number lives in two 8-bit values of the cue.
  FixtureCell::addEntryForUpdate(values, (filenum >> 8) & 0xFF, "Library");
  FixtureCell::addEntryForUpdate(values, filenum & 0xFF, "File");
  updateSceneFrames(scene, orig, updateScene(scene, kStoreCurrentValues, values, false), true);
  replacedAny = true;
}

// Handles the targets from top to bottom. A matching file name is normally linked without a
// question, a single chosen file is used for each target, and otherwise the user decides, once per
// scene or for all that remain. The closing steps run after the loop, also when it was cancelled.
void DScenesViewController::locateClips(const std::vector<std::string>& files,
                                        std::vector<std::shared_ptr<DScene>> targets) {
  SetupMediaExtensionLists();
  // Scenes deleted while the panel was open are passed over.
  targets.erase(std::remove_if(targets.begin(), targets.end(),
                               [this](const std::shared_ptr<DScene>& s) { return !s || list_.objectForKey(s->key()) != s; }),
                targets.end());
  if (files.empty() || targets.empty()) return;
  const std::shared_ptr<DScene> preview = previewScene();
  // Row order is what "Use Order of Selection" goes by: the target's place in this sorted list
  // picks the file.
  std::stable_sort(targets.begin(), targets.end(),
                   [](const auto& a, const auto& b) { return a->sortIndex() < b->sortIndex(); });

  // Compares file names alone, with case and without folders, so a clip moved to another folder is
  // still found. An unset path matches nothing.
  auto exactFor = [&files](const std::optional<std::string>& path) -> std::optional<std::string> {
    if (!path) return std::nullopt;
    const std::string name = FileName(*path);
    std::optional<std::string> found;
    for (const std::string& f : files)
      if (FileName(f) == name) found = f;  // the last one
    return found;
  };
  // A scene without a clip counts as missing, whereas one without audio does not, since audio is
  // optional.
  const bool anyMissing = std::any_of(targets.begin(), targets.end(), [](const auto& s) {
    return !ReadableFile(s->clip()) || (s->audioPath() && !ReadableFile(s->audioPath()));
  });
  // A match for either the clip or the audio is enough for a scene to count here.
  const bool allExact = std::all_of(targets.begin(), targets.end(),
                                    [&](const auto& s) { return exactFor(s->clip()) || exactFor(s->audioPath()); });
  // Nothing is missing and every name is there: even exact matches are asked.
  const bool askForExact = allExact && !anyMissing;

  enum Choice { kCancel, kSkip, kClosest, kOrder };
  bool applyToAll = false, useOrder = false, replacedAny = false;
  Choice lastChoice = kCancel;
  for (size_t i = 0; i < targets.size(); ++i) {
    const std::shared_ptr<DScene>& scene = targets[i];
    const std::optional<std::string> exactClip = exactFor(scene->clip()), exactAudio = exactFor(scene->audioPath());
    // Once an answer was applied to all, or the order of selection was used, matching names lose
    // this shortcut and go the same way as the others.
    if ((exactClip || exactAudio) && !applyToAll && !askForExact && !useOrder) {
      relinkScene(scene, exactClip, exactAudio, replacedAny);
      useOrder = false;
      continue;
    }
    // With one file there is nothing to choose between, so no question is asked. For a scene that
    // has both clip and audio, an audio file replaces the audio and the clip stays unless its name
    // matches; in the other cases the file becomes the clip.
    if (files.size() == 1) {
      const std::string& file = files.front();
      if (scene->audioPath() && scene->clip() && IsAudioFile(file))
        relinkScene(scene, exactClip, file, replacedAny);
      else
        relinkScene(scene, file, exactAudio, replacedAny);
      continue;
    }
    // Counts just when an answer was applied to all; otherwise the question below overwrites it.
    Choice choice = lastChoice;
    if (!applyToAll) {
      const std::string clipName = FileName(scene->clip().value_or(""));
      bool suppressed = false;
      const int answer =
          exactClip
              ? RunAppAlertWithSuppression("Replace?", StringWithFormat("Replace clip '%@'?", clipName),
                                           {"Cancel", "Skip This File", "Use Closest Match", "Use Order of Selection"},
                                           "Apply to All", suppressed)
              : RunAppAlertWithSuppression(
                    "No matching file", StringWithFormat("Note: an exact match was not found for clip '%@'", clipName),
                    {"Cancel", "Skip This File", "Use Closest Match", "Use Order of Selection"}, "Apply to All",
                    suppressed);
      applyToAll = suppressed;
      const int index = answer - kAlertFirstButton;
      // The buttons count from zero in the order given above, so 1 is skip, 2 closest and 3 order.
      // Button 0 and any unexpected answer cancel.
      choice = index == 1 ? kSkip : index == 2 ? kClosest : index == 3 ? kOrder : kCancel;
    }
    // Ends the loop but takes nothing back: scenes relinked so far stay relinked, and the closing
    // steps below still run for them.
    if (choice == kCancel) break;
    lastChoice = choice;
    if (choice == kSkip) {
      // Skipping concerns the clip; an audio file with a matching name is linked all the same.
      if (exactAudio) relinkScene(scene, std::nullopt, exactAudio, replacedAny);
    } else if (choice == kClosest) {
      const std::string current = scene->clip().value_or("");
      std::string clip = files.front();
      // A smaller result counts as closer. Whole paths are compared, and on a tie the file chosen
      // earlier stays.
      float best = CompareStrings(clip, current);
      for (const std::string& f : files)
        if (const float d = CompareStrings(f, current); d < best) best = d, clip = f;
      // The name match stands just when no chosen file has an audio extension. Otherwise the
      // closest audio file is taken, as the first one compared replaces this value.
      std::optional<std::string> audio = exactAudio;
      if (scene->audioPath()) {
        std::optional<float> bestAudio;
        for (const std::string& f : files) {
          if (!IsAudioFile(f)) continue;
          const float d = CompareStrings(f, *scene->audioPath());
          if (!bestAudio || d < *bestAudio) bestAudio = d, audio = f;
        }
      }
      relinkScene(scene, clip, audio, replacedAny);
    } else {
      // The index is the target's place, not a count of files used, so a skipped scene uses up its
      // file. When files run out the last one repeats: three targets and two files take files 0, 1
      // and 1.
      relinkScene(scene, files[std::min(i, files.size() - 1)], exactAudio, replacedAny);
      // From here on exact names are asked as well.
      useOrder = true;
    }
  }
  // Runs over the whole list even if nothing was relinked, as the chosen files are not the sole
  // concern of this pass.
  for (size_t row = 0; row < list_.count(); ++row) retryMediaLibPathForScene(list_.sceneAtRow(row));
  // Without a relink no undo group was opened, no selection saved and no rescan begun, so there is
  // nothing to close.
  if (!replacedAny) return;
  const bool was = rightClickedSceneInProgress_;
  rightClickedSceneInProgress_ = true;
  restoreSelectionState();
  rightClickedSceneInProgress_ = was;
  if (PlayerWindowController* window = PlayerWindowController::instance()) window->setRescanInProgress(false);
  // Being among the targets is enough, whichever answer the scene got.
  const bool previewRelinked =
      preview && std::any_of(targets.begin(), targets.end(), [&](const auto& s) { return s == preview; });
  if (previewRelinked && list_.objectForKey(preview->key()) == preview) {
    preview->setImageData(std::nullopt);
    const Dictionary orig = preview->encodeKeys();
    updateImageDataAndAudio(preview);
    addSceneUndo(14, preview, orig);
    DScenesPlaythread::instance().update(preview.get(), list_.sortedScenes());
  }
  deferredCoalesceUndo();
  // Closes the group that the first relinkScene opened. It comes last so that the preview's undo
  // step falls inside the group, and the early return above keeps opening and closing in pairs.
  if (UndoManager* undo = ZvUndoManager::applicationUndoManager()) undo->endUndoGrouping();
}

// ---- The OSC status line ----

void DScenesViewController::setOscStatus(const std::optional<std::string>& text) {
  if (!text) {
    // Hidden until the next status: the fading stops as well.
    oscLook_ = OscStatusLook::kHidden;
    oscStatusFlash_ = 0;
    return;
  }
  oscStatusText_ = "OSC status: " + *text;
  // The start time of the flash; the hiding branch above puts it back to zero.
  oscStatusFlash_ = now();
  oscStatusDefault_ = false;
  oscLook_ = OscStatusLook::kFlash;
}

void InstallSceneListOscStatus() {
  // The lambda captures nothing and asks for the controller at each status, so it holds no pointer
  // to it between calls.
  OscPrefs::setStatusLineHook(
      [](const std::optional<std::string>& text) { DScenesViewController::instance().setOscStatus(text); });
}

}  // namespace zelo
