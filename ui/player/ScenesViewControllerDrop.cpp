// Drag and drop on the scene table: a scene row moves, cue values dragged
// from a fixture store into a scene (or make one), media files make scenes
// or replace the clips of existing ones.
#include <QEventLoop>
#include <QMimeData>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <filesystem>
#include <unistd.h>

#include "app/Alerts.h"
#include "app/PlaySide.h"
#include "core/KeyedArchive.h"
#include "core/TnLog.h"
#include "core/UndoManager.h"
#include "show/FixtureCell.h"
#include "show/Scene.h"
#include "show/ScenesPlaythread.h"
#include "show/ZvUndoManager.h"
#include "ui/player/ScenesViewController.h"

namespace zelo {

namespace {

// Rows and cue values share this one format; the number under ZvDragDataType tells them apart.
constexpr const char* kCueDragType = "ZvOConsoleCueData";
// Columns a scene drag never starts in: the loop and link sliders, the take.
constexpr int kLoopTimeColumn = 7, kLinkTimeColumn = 11, kTakeColumn = 12;

// The classes a drag dictionary holds beside the plain kinds.
const ArchiveClassRegistry& DragClasses() {
  // Built once on first use and kept until the program ends. DScene must be registered because a
  // row drag archives a whole scene object under SingleScene.
  static const ArchiveClassRegistry* registry = [] {
    auto* r = new ArchiveClassRegistry;
    r->registerClass("DScene", [](const Dictionary& keys) -> std::shared_ptr<const ArchivableObject> {
      return DScene::fromArchiveKeys(keys);
    });
    return r;
  }();
  return *registry;
}

// Gives the last part of the path, used for the questions and to find the old file name inside a
// scene's name.
std::string FileName(const std::string& path) { return std::filesystem::path(path).filename().string(); }

// Lets the main loop run for a while (the renderer takes the new clips).
void RunMainLoopFor(double seconds) {
  // A nested event loop: the caller waits, but other events are handled meanwhile and may change
  // the list. Callers must look up scenes again afterwards.
  QEventLoop loop;
  QTimer::singleShot(int(seconds * 1000), &loop, &QEventLoop::quit);
  loop.exec();
}

// Must stay equal to the constant of the same name in ScenesViewControllerApply.cpp, because
// updateScene compares against that one to decide whether to skip the readback.
constexpr int32_t kStoreCurrentValues = 20;

}  // namespace

// Packs the scene of the lowest row into the drag; further rows are not carried. A null result
// means that no drag starts, as for the slider and take columns.
std::unique_ptr<QMimeData> DScenesViewController::writeRowsForDrag(const std::set<int64_t>& rows,
                                                                  std::optional<int> column) {
  if (column && (*column == kLoopTimeColumn || *column == kLinkTimeColumn || *column == kTakeColumn)) return nullptr;
  if (rows.empty() || *rows.begin() < 0 || *rows.begin() >= static_cast<int64_t>(list_.count())) return nullptr;
  const std::shared_ptr<DScene> scene = sceneAtRow(*rows.begin());
  if (!scene) return nullptr;
  // The archive gets its own copy of the scene. On a drop only its key has to match, since the
  // scene must still be in this list.
  const Value drag = Value::dictionary(
      {{"SingleScene", Value(std::shared_ptr<const ArchivableObject>(std::make_shared<DScene>(*scene)))},
       {"ZvDragDataType", int64_t{kDragTypeScene}}});
  const std::optional<Data> archive = ArchivedDataFromObject(drag);
  if (!archive) return nullptr;
  auto mime = std::make_unique<QMimeData>();
  mime->setData(kCueDragType, QByteArray(reinterpret_cast<const char*>(archive->data()), qsizetype(archive->size())));
  return mime;
}

// Decodes dragged bytes into a dictionary, or returns nothing if the format is missing, the bytes
// are unreadable or the content is no dictionary. validateDrop passes no source; acceptDrop passes
// the name of the fixture the drag came from.
std::optional<Value> DScenesViewController::draggedDict(const QMimeData& data, const std::string& source) {
  if (!data.hasFormat(kCueDragType)) return std::nullopt;
  const QByteArray bytes = data.data(kCueDragType);
  std::optional<Value> dict = UnarchivedObjectFromData(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), size_t(bytes.size())), DragClasses());
  if (!dict || !dict->isDictionary()) return std::nullopt;
  // The source is the drag's, never the data's: dragged bytes cannot name
  // the cell that stores them.
  dict->remove("Source");
  if (!source.empty()) {
    std::string name = source;
    if (side_) {
      const std::shared_ptr<PlayFixture> program = side_->programFixture(), preview = side_->previewFixture();
      // A drag from the program fixture is entered under the preview fixture's name. The caller
      // can no longer recognise a program drag from the dictionary and has to compare the source
      // itself.
      if (program && preview && program->fixtureName() == source) name = preview->fixtureName();
    }
    dict->set("Source", Value(name));
  }
  return dict;
}

// Keeps local, readable files with a known movie, image or audio extension, in the order of the
// drag. That order later decides where new scenes go and which file replaces which clip.
std::vector<std::string> DScenesViewController::droppedMediaFiles(const QMimeData& data) {
  // Fills the extension sets that are searched below.
  SetupMediaExtensionLists();
  std::vector<std::string> files;
  for (const QUrl& url : data.urls()) {
    if (!url.isLocalFile()) continue;
    const std::string path = url.toLocalFile().toStdString();
    const std::string ext = PathExtensionLower(path);
    if (!MovieExtensions().count(ext) && !StillImageExtensions().count(ext) && !AudioExtensions().count(ext)) continue;
    if (std::filesystem::is_directory(path) || ::access(path.c_str(), R_OK) != 0) continue;
    files.push_back(path);
  }
  return files;
}

// Tells whether a drop may happen here without changing anything. File lists are judged first, by
// whether a usable file is left. Cue values must land on a row, a dragged scene between rows.
bool DScenesViewController::validateDrop(const QMimeData& data, int64_t row, DropOperation op) {
  if (data.hasUrls()) return !droppedMediaFiles(data).empty();
  const std::optional<Value> dict = draggedDict(data);
  if (!dict) return false;
  // A missing type becomes -1 and ends in the default branch.
  const int64_t type = (*dict)["ZvDragDataType"].intValue(-1);
  (void)row;
  switch (type) {
    case kDragTypeCueValues:
    case kDragTypeFixtureController:
      return op == DropOperation::kOnRow;
    case kDragTypeScene:
      return op == DropOperation::kAboveRow;
    case kDragTypeOtherValues:
    case kDragTypeUnused:
      return false;
    default:
      LogAtLevel(kLogWarning, "unrecognized source drag type %d", int(type));
      return false;
  }
}

namespace {
// The play mode of a direct recall into the preview deck.
constexpr uint32_t kRecallDirectPbMode = 32;
}  // namespace

// Carries out a drop and reloads the table when it returns true. Files make new scenes above a row
// or replace clips on it; other data is handled by its drag type.
bool DScenesViewController::acceptDrop(const QMimeData& data, int64_t row, DropOperation op,
                                      const std::string& source) {
  const int64_t count = static_cast<int64_t>(list_.count());
  // row may equal count, which stands for the place below the last row.
  if (row < 0 || row > count) return false;
  if (data.hasUrls()) {
    const std::vector<std::string> files = droppedMediaFiles(data);
    if (files.empty()) return false;
    if (op == DropOperation::kAboveRow) {
      if (row < count && row > 0) selectRow(row - 1, 0.5f, false, true);
      // The anchor names the row before the gap: a drop above row 4 gives 3, and a drop at the top
      // keeps 0.
      setSceneInsertAnchor(row == 0 ? 0 : row - 1);
      std::set<int64_t> added;
      for (const std::string& path : files) {
        const std::shared_ptr<DScene> scene = addSceneForFilePath(path, nullptr);
        if (!scene) continue;
        added.insert(scene->sortIndex());
        // Each new scene becomes the anchor for the next file, so the scenes stand in the order of
        // the files.
        setSceneInsertAnchor(scene->sortIndex());
      }
      // Clears the anchor, so that it does not steer later insertions.
      setSceneInsertAnchor(kNotFound);
      // With a single new scene the selection is left as it is.
      if (added.size() >= 2) setSceneSelectedRows(added);
    } else {
      replaceClipsByFileDrop(files, row);
    }
    if (observer_) observer_->tableReloadData();
    return true;
  }

  std::optional<Value> dict = draggedDict(data, source);
  if (!dict) return false;
  const int64_t type = (*dict)["ZvDragDataType"].intValue(-1);
  bool fromProgram = false;
  // Compared with the source argument, because draggedDict has put the preview's name into the
  // dictionary in place of the program's.
  if (side_ && !source.empty())
    if (const std::shared_ptr<PlayFixture> program = side_->programFixture()) fromProgram = program->fixtureName() == source;
  std::shared_ptr<DScene> stored;
  switch (type) {
    case kDragTypeScene: {
      if (op != DropOperation::kAboveRow) return false;
      const std::shared_ptr<const ArchivableObject> object = (*dict)["SingleScene"].objectValue();
      const auto* dragged = dynamic_cast<const DScene*>(object.get());
      // The dragged object is a decoded copy, so the scene is identified by its key. A scene that
      // is not in this list is refused, as only moves are supported.
      if (!dragged || !list_.objectForKey(dragged->key())) {
        LogAtLevel(kLogError, "dropped clip is not in this clip list");
        return false;
      }
      moveScene(*dragged, row);
      break;
    }
    case kDragTypeCueValues:
    case kDragTypeFixtureController: {
      // On an existing row the values are merged into that scene. Above a row, or below the last
      // one, the else branch makes a new scene.
      if (op == DropOperation::kOnRow && row < count) {
        const std::shared_ptr<DScene> target = sceneAtRow(row);
        if (!target) return false;
        UndoManager* undo = ZvUndoManager::applicationUndoManager();
        // Fades, cue and clip fields become one undo step. No path between here and the end of the
        // group returns early, so the group is closed each time.
        if (undo) undo->beginUndoGrouping();
        if (const Value& fade = (*dict)["FadeInTime"]; fade.isNumber())
          setFadeTime(int32_t(fade.intValue(0)), false, false, target);
        if (const Value& fade = (*dict)["FadeOutTime"]; fade.isNumber())
          setFadeTime(int32_t(fade.intValue(0)), true, false, target);
        // Adds the target's own clip to the values, split into its two bytes: 0x0105 gives Library
        // 1 and File 5.
        FixtureCell::addEntryForUpdate(*dict, (target->filenum() >> 8) & 0xFF, "Library");
        FixtureCell::addEntryForUpdate(*dict, target->filenum() & 0xFF, "File");
        // The drag type itself serves as the store kind.
        const std::string text = updateScene(target, int32_t(type), *dict, false);
        updateSceneFrames(target, std::nullopt, text, true);
        deferredCoalesceUndo();
        if (undo) undo->endUndoGrouping();
        stored = target;
      } else {
        // The ID and row are set before the store, since the side is handed this scene to store
        // the cue for. Undo is recorded only after the insertion succeeded.
        auto scene = std::make_shared<DScene>();
        scene->setName("**");
        scene->setUniqueID(nextUniqueID());
        scene->setSortIndex(row);
        if (side_) scene->setText(DScene::kMaxtime, side_->updateScene(*scene, int32_t(type), *dict, true));
        if (!insertScene(scene)) return false;
        addSceneUndo(11, scene, std::nullopt);
        selectRow(scene->sortIndex(), 0.5f, false, true);
        AlertWithSuppression("Inserted Clip", "Note: A clip was inserted with current data for ALL fixtures/layers");
        stored = scene;
      }
      // Values dragged from the program deck into the preview scene: the
      // preview deck shows the scene as now stored.
      if (fromProgram && stored && stored == previewScene()) {
        recallSceneAtRow(stored->sortIndex());
        if (side_) side_->recallScene(std::optional<std::string>(stored->key()), nullptr, kRecallDirectPbMode);
        previewSceneSelected(stored, SceneClipIsStillImage(*stored));
      }
      break;
    }
    case kDragTypeOtherValues:
      return false;
    case kDragTypeUnused:
      break;
    default:
      LogAtLevel(kLogError, "ERROR: unrecognized source drag type %d", int(type));
      break;
  }
  if (observer_) observer_->tableReloadData();
  return true;
}

// Replaces the clips of existing scenes with the dropped files, asking the user for each scene
// unless an answer was set for all. A cancel ends the loop but keeps the replacements already
// made, which form one undo step.
void DScenesViewController::replaceClipsByFileDrop(const std::vector<std::string>& files, int64_t row) {
  const std::shared_ptr<DScene> preview = previewScene();
  const std::shared_ptr<DScene> dropped = sceneAtRow(row);
  if (!dropped || files.empty()) return;
  std::vector<std::shared_ptr<DScene>> targets;
  // Dropping on a member of a multi-selection means the whole selection. Otherwise the targets are
  // consecutive rows from the drop on, one for each file and no further than the end: three files
  // on row 4 of a list with six rows reach rows 4 and 5.
  if (sceneSelectedUniqueIDs_.size() >= 2 && sceneSelectedUniqueIDs_.count(dropped->uniqueID())) {
    targets = multiSelectedScenes();
  } else {
    std::set<int64_t> rows;
    for (int64_t r = row; r < static_cast<int64_t>(list_.count()) && rows.size() < files.size(); ++r) {
      if (const std::shared_ptr<DScene> s = sceneAtRow(r)) targets.push_back(s);
      rows.insert(r);
    }
    if (rows.size() >= 2) setSceneSelectedRows(rows);
  }
  // The files are matched by position below, so the targets must be in list order whatever order
  // the selection gave.
  std::stable_sort(targets.begin(), targets.end(),
                   [](const auto& a, const auto& b) { return a->sortIndex() < b->sortIndex(); });

  enum Answer { kCancel, kSkip, kClosest, kOrder };
  // Set once the user ticks "Apply to All"; it then answers for the remaining scenes, also if the
  // answer was to skip.
  std::optional<Answer> remembered;
  bool replaced = false, previewReplaced = false;
  UndoManager* undo = ZvUndoManager::applicationUndoManager();
  for (size_t i = 0; i < targets.size(); ++i) {
    const std::shared_ptr<DScene>& s = targets[i];
    const std::string oldName = FileName(s->clip().value_or(""));
    std::string file;
    if (files.size() == 1) {
      const int a = RunAppAlert("Replace?", "Replace clip '" + oldName + "'\nwith '" + FileName(files[0]) + "'?",
                                {"Cancel", "Replace"});
      // Cancel is the first button here, so Replace is the first button's code plus one. Any other
      // result ends the loop.
      if (a != kAlertFirstButton + 1) break;
      file = files[0];
    } else {
      Answer answer;
      if (remembered) {
        answer = *remembered;
      } else {
        // Shows the user which scene the question is about.
        selectRow(s->sortIndex(), 0.2f, true, true);
        bool applyToAll = false;
        const int a = RunAppAlertWithSuppression(
            "Replace?", "Replace clip '" + oldName + "'?",
            {"Cancel", "Skip This File", "Use Closest Match", "Use Order of Selection"}, "Apply to All", applyToAll);
        const int index = a - kAlertFirstButton;
        // The enumerators follow the buttons, and an unexpected result counts as Cancel.
        answer = index == 1 ? kSkip : index == 2 ? kClosest : index == 3 ? kOrder : kCancel;
        if (applyToAll) remembered = answer;
      }
      if (answer == kCancel) break;
      if (answer == kSkip) continue;
      if (answer == kClosest) {
        const std::string current = s->clip().value_or("");
        float best = 0;
        for (size_t f = 0; f < files.size(); ++f) {
          const float score = CompareStrings(files[f], current);
          // A lower score is a closer match: 0.4, 0.1 and 0.3 choose the second file. The first
          // file is taken whatever its score, so one is always chosen. Files are not used up and
          // may serve several scenes.
          if (f == 0 || score < best) best = score, file = files[f];
        }
      } else {
        // Paired by the scene's position, counting skipped scenes too. When files run out the last
        // one repeats: two files on four scenes give files 0, 1, 1, 1.
        file = files[std::min(i, files.size() - 1)];
      }
    }

    // Taken before the clip is touched; it is the undo state passed on at the end of this pass.
    const Dictionary orig = s->encodeKeys();
    const std::string oldClipName = oldName;
    // Decided while the old name is still in place. The test for an empty name is needed because
    // an empty text is found in any string.
    const bool nameHadFile = !oldClipName.empty() && s->name() && s->name()->find(oldClipName) != std::string::npos;
    // Done at the first real replacement only, so a cancel before it leaves neither a suspended
    // rescan nor an empty undo group.
    if (!replaced) {
      // The decks keep off their files until the replacements are done.
      setRescanInProgress(true);
      if (undo) undo->beginUndoGrouping();
      replaced = true;
    }
    const int32_t filenum = addMediaLibPath(file, s->audioPath(), -1, s);
    s->setText(DScene::kClip, file);
    s->setFilenum(filenum);
    s->setImageData(std::nullopt);
    updateAudioDuration(s);
    updateClipWarning(s);
    updateImageDataAndAudio(s);
    // Only the file name inside the scene's name changes: "1 - a.mov" becomes "1 - b.mov" when
    // b.mov replaces a.mov. Names without the old file name stay as the user set them.
    if (nameHadFile) {
      std::string name = *s->name();
      name.replace(name.find(oldClipName), oldClipName.size(), FileName(file));
      s->setName(name);
    }
    if (preview && s->uniqueID() == preview->uniqueID()) previewReplaced = true;
    selectRow(s->sortIndex(), 0.2f, true, true);
    Value values;
    FixtureCell::addEntryForUpdate(values, (filenum >> 8) & 0xFF, "Library");
    FixtureCell::addEntryForUpdate(values, filenum & 0xFF, "File");
    // With this kind updateScene does no readback, so the one forced call here records undo
    // against the archive from before the new clip.
    updateSceneFrames(s, orig, updateScene(s, kStoreCurrentValues, values, false), true);
  }
  // Runs for the whole list, even if the user cancelled before anything was replaced.
  for (size_t r = 0; r < list_.count(); ++r) retryMediaLibPathForScene(list_.sceneAtRow(r));
  if (!replaced) return;
  deselectRow();
  RunMainLoopFor(0.2);
  // The main loop has just run, so the preview scene is used only if the list still holds it.
  if (preview && list_.objectForKey(preview->key())) {
    selectRow(preview->sortIndex(), 0.2f, true, true);
    if (previewReplaced) {
      preview->setImageData(std::nullopt);
      const Dictionary orig = preview->encodeKeys();
      updateImageDataAndAudio(preview);
      addSceneUndo(14, preview, orig);
      DScenesPlaythread::instance().update(preview.get(), list_.sortedScenes());
    }
  }
  // Each path that suspended the rescan comes through here, cancelled ones included, so the flag
  // is reset and the undo group closed together.
  setRescanInProgress(false);
  deferredCoalesceUndo();
  if (undo) undo->endUndoGrouping();
}

}  // namespace zelo
