// The scene list's thumbnails, missing-file warnings and audio lengths.
#include <QImage>
#include <QPainter>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <unistd.h>

#include "app/Alerts.h"
#include "app/PlaySide.h"
#include "app/ZeloPlayerController.h"
#include "core/ImageLoading.h"
#include "core/TnLog.h"
#include "core/UndoManager.h"
#include "media/ClipPaths.h"
#include "media/MediaFileRef.h"
#include "show/ZvUndoManager.h"
#include "show/FixtureCell.h"
#include "show/Scene.h"
#include "show/ScenesPlaythread.h"
#include "ui/player/PlayerWindowController.h"
#include "ui/player/ScenesViewController.h"
#include "ui/toolkit/Color.h"
#include "ui/toolkit/GraphicsContext.h"
#include "ui/toolkit/StringImages.h"

namespace zelo {

namespace {

bool Readable(const std::string& path) { return ::access(path.c_str(), R_OK) == 0; }

// The preview cell shows the scene's cue again (its picture changed).
void TellPreviewCell(PlaySide* side, const std::shared_ptr<DScene>& scene) {
  if (!side || !scene) return;
  if (const auto cell = std::dynamic_pointer_cast<FixtureCell>(side->previewFixture()))
    cell->sceneSelected(scene.get(), true, SceneClipIsStillImage(*scene));
}

RgbaImage RgbaOf(const QImage& picture) {
  const QImage rgba = picture.convertToFormat(QImage::Format_RGBA8888);
  RgbaImage out;
  out.width = rgba.width();
  out.height = rgba.height();
  out.pixels.resize(size_t(out.width) * size_t(out.height) * 4);
  for (int y = 0; y < out.height; ++y)
    std::memcpy(out.pixels.data() + size_t(y) * size_t(out.width) * 4, rgba.constScanLine(y), size_t(out.width) * 4);
  return out;
}

// The beamed notes, embossed in the default text colour on the dark stroke
// colour: one JPEG for every audio scene of the run.
const std::optional<Data>& AudioPicture() {
  static const std::optional<Data> jpeg = [] {
    const QImage notes = ImageWithString("\u266B", Color::defaultTextColor(), 60, true);
    QImage picture(notes.size(), QImage::Format_ARGB32_Premultiplied);
    picture.fill(ToQColor(Color::darkStrokeColor()));
    QPainter p(&picture);
    p.drawImage(0, 0, notes);
    p.end();
    return EncodeJpeg(RgbaOf(picture), DScene::kThumbnailJpegQuality);
  }();
  return jpeg;
}

}  // namespace

void DScenesViewController::retryMediaLibPathForScene(const std::shared_ptr<DScene>& scene) {
  if (!scene) return;
  const bool hadClipWarning = scene->text(DScene::kClipWarning).has_value();
  const bool hadAudioWarning = scene->text(DScene::kAudioPathWarning).has_value();
  // The library is told the paths again (a scene of the library's own media
  // names none: its files are the scan's).
  if (scene->clip() || scene->audioPath()) {
    if (!folderFileIndices_.count(scene->filenum())) {
      LogAtLevel(kLogError, "doh path %@ duplicate filenum %d", scene->clip().value_or("(null)"), scene->filenum());
      return;
    }
    updateMediaLibPath(scene->clip(), scene->audioPath(), scene->filenum(), scene);
  }
  updateClipWarning(scene);
  const bool cleared = (hadClipWarning && !scene->text(DScene::kClipWarning)) ||
                       (hadAudioWarning && !scene->text(DScene::kAudioPathWarning));
  if (cleared) {
    // A file that came back is opened again by the deck that shows it.
    DScenesPlaythread& engine = DScenesPlaythread::instance();
    if (scene->uniqueID() == engine.previewSceneUniqueID()) resetDeckLibFile(true);
    if (scene->uniqueID() == engine.programSceneUniqueID()) resetDeckLibFile(false);
  }
  cleanupMultiSelection();
}

void DScenesViewController::updateClipWarning(const std::shared_ptr<DScene>& scene) {
  if (!scene) return;
  auto check = [&](const std::optional<std::string>& path, DScene::TextField field, const char* text) {
    if (!path || path->empty() || Readable(*path)) {
      if (scene->text(field)) scene->setText(field, std::nullopt);
    } else if (scene->text(field) != std::optional<std::string>(text)) {
      scene->setText(field, std::string(text));
    }
  };
  check(scene->clip(), DScene::kClipWarning, "File\nMissing");
  check(scene->audioPath(), DScene::kAudioPathWarning, "Audio\nMissing");
  std::set<int64_t> rows = table_.warningRows;
  if (scene->text(DScene::kClipWarning) || scene->text(DScene::kAudioPathWarning))
    rows.insert(scene->sortIndex());
  else
    rows.erase(scene->sortIndex());
  setWarningRows(std::move(rows));
}

void DScenesViewController::updateAudioDuration(const std::shared_ptr<DScene>& scene) {
  if (!scene) return;
  scene->setUseAudioDuration(false);
  auto seconds = [this](const std::string& path) { return audioDuration_ ? audioDuration_(path) : 0.0; };
  std::optional<float> duration;
  if (SceneClipIsAudioFile(*scene))
    duration = static_cast<float>(seconds(*scene->clip()));
  else if (scene->audioPath() && SceneClipIsStillImage(*scene))
    duration = static_cast<float>(seconds(*scene->audioPath()));
  if (!duration) return;
  scene->setUseAudioDuration(true);
  scene->setFileFPS_float(30.0f);
  scene->setClipLengthFrames(static_cast<int32_t>(*duration * 30.0f));
}

void DScenesViewController::updateImageDataAndAudio(const std::shared_ptr<DScene>& scene) {
  if (!scene) return;
  if (SceneClipIsAudioFile(*scene)) {
    scene->setImageData(std::nullopt);
    scene->setImageData(AudioPicture());
    rowsNeedDisplay({scene->sortIndex()}, false);
    if (scene->uniqueID() == DScenesPlaythread::instance().previewSceneUniqueID()) TellPreviewCell(side_, scene);
  } else {
    scene->setImageData(std::nullopt);
    SetPendingThumbnailFileNumber(static_cast<uint16_t>(scene->filenum()));
  }
  updateAudioDuration(scene);
}

void DScenesViewController::updatePreviewForScene(std::shared_ptr<DScene> target) {
  if (!target) target = firstAndOnlySelectedSceneInTable();
  if (!target) return;
  const Dictionary archive = target->encodeKeys();
  updateImageDataAndAudio(target);
  addSceneUndo(14, target, archive);
  DScenesPlaythread::instance().update(target.get(), list_.sortedScenes());
  thumbnailUndoPending_ = true;
}

void DScenesViewController::playerSetImageData(const Value& delivery) {
  const Data* data = delivery["data"].asData();
  const int64_t number = delivery["filenum"].intValue(-1);
  if (!data || number < 0) {
    LogAtLevel(kLogError, "ERROR: thumbnail delivery without data or file number, ignored");
    return;
  }
  const uint16_t n = static_cast<uint16_t>(number);
  DScenesPlaythread& engine = DScenesPlaythread::instance();
  bool any = false;
  for (const std::string& key : std::vector<std::string>(list_.sortedKeys())) {
    const std::shared_ptr<DScene> s = list_.objectForKey(key);
    if (!s || static_cast<uint16_t>(s->filenum()) != n) continue;
    const Dictionary archive = s->encodeKeys();
    s->setImageData(*data);
    if (thumbnailUndoPending_) addSceneUndo(14, s, archive);
    rowsNeedDisplay({s->sortIndex()}, false);
    engine.update(s.get(), list_.sortedScenes());
    // The request ends with its delivery; one made for another file since
    // the renderer took this frame (a clip added meanwhile) stays.
    if (PendingThumbnailFileNumber() == n) SetPendingThumbnailFileNumber(0);
    thumbnailUndoPending_ = false;
    any = true;
    if (s->uniqueID() == engine.previewSceneUniqueID()) TellPreviewCell(side_, s);
  }
  if (!any) return;
  int width = 0, height = 0;
  ReadJpegFrameSize(std::span<const uint8_t>(data->data(), data->size()), width, height);
  LogAtLevel(kLogInfo, "thumbnail of file %d: %d x %d", int(n), width, height);
  // A thumbnail is show data: the working copy keeps it.
  if (showChanged_) showChanged_();
}

}  // namespace zelo

namespace zelo {

namespace {
constexpr int32_t kFirstOwnFileNumber = 56320;
// Media kinds handed to the library with a path.
constexpr uint32_t kMediaKindMovie = 1, kMediaKindStill = 2, kMediaKindOther = 5;
}  // namespace

int32_t DScenesViewController::addMediaLibPath(const std::optional<std::string>& clip,
                                               const std::optional<std::string>& audio, int32_t filenum,
                                               const std::shared_ptr<DScene>& scene) {
  folderFileIndicesMade_ = true;
  int32_t n = filenum;
  if (n == -1) {
    n = kFirstOwnFileNumber;
    while (folderFileIndices_.count(n)) ++n;
  }
  if (folderFileIndices_.count(n))
    LogAtLevel(kLogError, "doh path %@ duplicate filenum %d", clip.value_or("(null)"), n);
  folderFileIndices_.insert(n);
  return updateMediaLibPath(clip, audio, n, scene);
}

int32_t DScenesViewController::updateMediaLibPath(const std::optional<std::string>& clip,
                                                  std::optional<std::string> audio, int32_t filenum,
                                                  const std::shared_ptr<DScene>& scene) {
  std::optional<std::string> path = clip;
  uint32_t kind = kMediaKindOther;
  if (path) {
    const std::string ext = PathExtensionLower(*path);
    if (AudioExtensions().count(ext)) {
      // An audio clip plays as the audio of its number, with no picture.
      if (scene && scene->audioPath()) scene->setText(DScene::kAudioPath, std::nullopt);
      audio = path;
      path.reset();
    } else if (MovieExtensions().count(ext)) {
      kind = kMediaKindMovie;
    } else if (StillImageExtensions().count(ext)) {
      kind = kMediaKindStill;
    }
  }
  if (!audio && scene) audio = scene->audioPath();
  Value paths = Value::dictionary();
  if (path) paths.set("path", Value(*path));
  if (audio) paths.set("audioPath", Value(*audio));
  SetMediaRecPaths(0, static_cast<MediaNumber>(filenum), paths, kind);
  DScenesPlaythread& engine = DScenesPlaythread::instance();
  if (scene && (scene->uniqueID() == engine.previewSceneUniqueID() || scene->uniqueID() == engine.programSceneUniqueID())) {
    RaiseSceneMediaPathChangeCount();
    resetDeckLibFile(true);
  }
  return filenum;
}

void DScenesViewController::addAllMediaLibPaths() {
  folderFileIndices_.clear();
  folderFileIndicesMade_ = true;
  for (size_t row = 0; row < list_.count(); ++row) {
    const std::shared_ptr<DScene> s = list_.sceneAtRow(row);
    if (!s) continue;
    if (s->clip() && s->filenum() != 0) {
      addMediaLibPath(s->clip(), s->audioPath(), s->filenum(), s);
      updateAudioDuration(s);
      updateClipWarning(s);
    } else if (s->clip()) {
      LogAtLevel(kLogError, "corrupt show data? clipPath %@ filenum %d theScene %@", *s->clip(), s->filenum(),
                 s->description());
    } else if (s->filenum() != 0) {
      // A scene of the library's own media: its number is in use.
      folderFileIndices_.insert(s->filenum());
    }
  }
}

std::shared_ptr<DScene> DScenesViewController::addSceneForFilePath(const std::string& path,
                                                                  const std::shared_ptr<DScene>& templateScene) {
  SetupMediaExtensionLists();
  const std::optional<std::string> audio = templateScene ? templateScene->audioPath() : std::nullopt;
  std::shared_ptr<DScene> scene;
  if (templateScene)
    scene = std::make_shared<DScene>(std::make_shared<Value>(*templateScene->becomeShowData()));
  else
    scene = std::make_shared<DScene>();
  const int32_t filenum = addMediaLibPath(path, audio, -1, nullptr);
  scene->setText(DScene::kClip, path);
  scene->setText(DScene::kAudioPath, audio);
  scene->setFilenum(filenum);
  scene->setName(std::filesystem::path(path).filename().string());
  if (const uint32_t cue = cueNumberForNewScene(); cue != 0) scene->setCueNum(cue);
  scene->setUniqueID(nextUniqueID());
  int64_t after = sceneInsertAnchor_;
  if (after == kNotFound) after = table_.selectedRowIndexes.empty() ? kNotFound : *table_.selectedRowIndexes.begin();
  sceneInsertAnchor_ = kNotFound;
  const int64_t count = static_cast<int64_t>(list_.count());
  scene->setSortIndex(after != kNotFound && after < count ? after + 1 : count);
  scene->setImageData(templateScene ? templateScene->imageData() : std::nullopt);

  UndoManager* undo = ZvUndoManager::applicationUndoManager();
  if (undo) undo->beginUndoGrouping();
  if (side_) scene->setText(DScene::kMaxtime, side_->updateScene(*scene, 20, Value(), true));
  insertScene(scene);
  updateClipWarning(scene);
  if (!scene->imageData())
    updateImageDataAndAudio(scene);
  else
    updateAudioDuration(scene);
  addSceneUndo(11, scene, std::nullopt);
  // The preview fixture goes to its defaults here and comes back with the
  // new scene's recall below: a play tick in between would find the preview
  // showing no media while the scene list still previews the last scene.
  std::lock_guard<std::recursive_mutex> previewUnchanged(DScenesPlaythread::instance().playthreadLock());
  Value values;
  if (!templateScene) {
    if (const auto cell = std::dynamic_pointer_cast<FixtureCell>(side_ ? side_->previewFixture() : nullptr))
      cell->goToDefaultState();
    FixtureCell::addEntryForUpdate(values, 221, "Effect 1");
    FixtureCell::addEntryForUpdate(values, 21, "Effect 2");
  }
  // The media number lives in two 8-bit values of the cue.
  FixtureCell::addEntryForUpdate(values, (filenum >> 8) & 0xFF, "Library");
  FixtureCell::addEntryForUpdate(values, filenum & 0xFF, "File");
  if (side_) updateSceneFrames(scene, std::nullopt, side_->updateScene(*scene, 20, values, true), false);
  deferredCoalesceUndo();
  if (undo) undo->endUndoGrouping();
  selectRow(scene->sortIndex(), 0.5f, false, true);
  return scene;
}

}  // namespace zelo

// ---- Adding from the open panel; the media library's hand-shake ----

namespace zelo {

void DScenesViewController::addScene() {
  SetupMediaExtensionLists();
  std::vector<std::string> types;
  for (const std::set<std::string>* list : {&MovieExtensions(), &StillImageExtensions(), &AudioExtensions()})
    types.insert(types.end(), list->begin(), list->end());
  FileChoiceRequest request;
  request.message = kAddScenePanelMessage;
  request.allowedTypes = types;
  request.allowsMultipleSelection = true;
  // The panel opens in the media folder, where the show's clips are kept.
  std::error_code missing;
  if (const std::string media = MediaRootPath(); !media.empty() && std::filesystem::is_directory(media, missing))
    request.startFolder = media;
  const std::vector<std::string> chosen = CurrentAlertPresenter().runFileChoicePanel(request, nullptr);
  for (const std::string& path : chosen) {
    // The panel offers clip files only; a folder or another file that came
    // through anyway makes no scene.
    std::error_code ec;
    const std::string ext = PathExtensionLower(path);
    if (path.empty() || std::filesystem::is_directory(path, ec) ||
        (!MovieExtensions().count(ext) && !StillImageExtensions().count(ext) && !AudioExtensions().count(ext))) {
      LogAtLevel(kLogWarning, "add clip: '%@' is no clip file, passed over", path);
      continue;
    }
    addSceneForFilePath(path, nullptr);
  }
  if (!chosen.empty()) reloadTable();
}

void DScenesViewController::resetMediaLibAndClearProgram(bool clearProgram) {
  if (PlayerWindowController* window = PlayerWindowController::instance())
    window->resetMediaLibAndClearProgram(clearProgram);
}

void DScenesViewController::setRescanInProgress(bool on) {
  if (PlayerWindowController* window = PlayerWindowController::instance()) window->setRescanInProgress(on);
}

void DScenesViewController::resetDeckLibFile(bool isPreview) {
  if (PlayerWindowController* window = PlayerWindowController::instance()) {
    // The window's hand-shake: the deck lets go of its file while the main
    // loop turns, and keeps off it while a rescan is under way.
    if (isPreview)
      window->setTempResetPreviewLibFile();
    else
      window->setTempResetProgramLibFile();
    return;
  }
  // Without the window the deck core takes it as a one-shot request: its
  // next tick lets go of the file, and no request stays held.
  if (ZeloPlayerController* player = ZeloPlayerController::instance()) {
    if (isPreview) {
      player->setTempResetPreviewLibFile(true);
      player->setTempResetPreviewLibFile(false);
    } else {
      player->setTempResetProgramLibFile(true);
      player->setTempResetProgramLibFile(false);
    }
  }
}

}  // namespace zelo
